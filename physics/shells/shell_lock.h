// shell_lock: the writer word and reader count that guard a physics shell's flags and lists.
//
// Writers take the word from 0 to -1 by compare-and-swap, then wait for the readers to drain;
// readers count themselves in and step back while a writer holds the word. No owner and no
// re-entry: an operation holding the write side never calls another locking operation of the same
// shell. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threading/spin_lock.h"

class shell_lock {
  public:
    void lock_write() {
        int32_t expected = 0;
        while (!writer_.compare_exchange_weak(expected, -1, std::memory_order_acquire))
            expected = 0;
        while (readers_.load(std::memory_order_acquire) != 0)
            plat::cpu_relax();
    }
    void unlock_write() { writer_.store(0, std::memory_order_release); }
    void lock_read() {
        readers_.fetch_add(1, std::memory_order_acquire);
        while (writer_.load(std::memory_order_acquire) != 0) {
            readers_.fetch_sub(1, std::memory_order_release);
            while (writer_.load(std::memory_order_acquire) != 0)
                plat::cpu_relax();
            readers_.fetch_add(1, std::memory_order_acquire);
        }
    }
    void unlock_read() { readers_.fetch_sub(1, std::memory_order_release); }
    bool write_held() const { return writer_.load(std::memory_order_acquire) != 0; }

  private:
    std::atomic<int32_t> writer_{0};
    std::atomic<uint32_t> readers_{0};
};

struct shell_write_guard {
    explicit shell_write_guard(shell_lock& l) : lock(l) { lock.lock_write(); }
    ~shell_write_guard() { lock.unlock_write(); }
    shell_lock& lock;
};
struct shell_read_guard {
    explicit shell_read_guard(shell_lock& l) : lock(l) { lock.lock_read(); }
    ~shell_read_guard() { lock.unlock_read(); }
    shell_lock& lock;
};
