// spin_then_sleep_lock: a named critical section for locks held a few stores at a time.
//
// Unlike spin_lock (spin_lock.h), which only ever spins, a contender here spins for a while and
// then sleeps in the critical section until the holder leaves. While it spins it only reads a
// flag: trying the lock itself would pull the holder's cache line away on every try.
#pragma once

#include "platform/os/os_sync.h"

#include <atomic>

class spin_then_sleep_lock {
  public:
    static constexpr int spins = 200;
    explicit spin_then_sleep_lock(const char* name) : name_(name) {}
    spin_then_sleep_lock(const spin_then_sleep_lock&) = delete;
    spin_then_sleep_lock& operator=(const spin_then_sleep_lock&) = delete;
    void lock() {
        for (int i = 0; i < spins; ++i) {
            if (!held_.load(std::memory_order_relaxed) && try_lock()) return;
            plat::cpu_relax();
        }
        cs_.lock();
        held_.store(true, std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!cs_.try_lock()) return false;
        held_.store(true, std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        held_.store(false, std::memory_order_relaxed);
        cs_.unlock();
    }
    const char* name() const { return name_; }

  private:
    plat::critical_section cs_;
    std::atomic<bool> held_{false};
    const char* name_;
};
