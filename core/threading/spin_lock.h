// Spin and owner locks on a 32-bit word.
//
// A spin lock is taken by compare-and-swap from 0 to -1 and released by storing 0; holders keep it
// for a few instructions only (queue links, counters, short vector edits). An owner lock stores the
// owning thread's id, so the owner may enter again; only the call that took it releases it.
#pragma once

#include "core/threading/lock_guard.h"
#include "platform/os/os_sync.h"
#include <atomic>
#include <cstdint>

// Contenders wait on plain reads, so the holder's release is not held up by a stream of failed
// exchanges on its cache line, and give the processor away now and then in case the holder was
// descheduled on it.
template <class Word> inline void spin_wait_while_held(const std::atomic<Word>& word) {
    for (uint32_t spins = 1; word.load(std::memory_order_relaxed) != 0; ++spins) {
        if ((spins & 63) == 0)
            plat::thread_offer_slice();
        else
            plat::cpu_relax();
    }
}
inline void spin_lock_take(std::atomic<int32_t>& word) {
    for (;;) {
        int32_t expected = 0;
        if (word.compare_exchange_weak(expected, -1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        spin_wait_while_held(word);
    }
}
inline bool spin_lock_try(std::atomic<int32_t>& word) {
    int32_t expected = 0;
    return word.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed);
}
inline void spin_lock_release(std::atomic<int32_t>& word) {
    word.store(0, std::memory_order_release);
}

struct spin_lock {
    std::atomic<int32_t> word{0};
    void lock() { spin_lock_take(word); }
    bool try_lock() { return spin_lock_try(word); }
    void unlock() { spin_lock_release(word); }
};

// Returns true when this call took the lock (and must release it), false when the caller already
// owned it.
inline bool owner_lock_take(std::atomic<uint32_t>& word) {
    const uint32_t me = plat::thread_current_id();
    if (word.load(std::memory_order_acquire) == me) return false;
    for (;;) {
        uint32_t expected = 0;
        if (word.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
        spin_wait_while_held(word);
    }
}
// The non-blocking form: false when another thread holds it; taken as for owner_lock_take.
inline bool owner_lock_try(std::atomic<uint32_t>& word, bool& taken) {
    const uint32_t me = plat::thread_current_id();
    taken = false;
    uint32_t expected = word.load(std::memory_order_acquire);
    if (expected == me) return true;
    expected = 0;
    taken = word.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed);
    return taken;
}
inline void owner_lock_release(std::atomic<uint32_t>& word, bool taken) {
    if (taken) word.store(0, std::memory_order_release);
}

// Scope form: releases only when it took the lock.
class owner_lock_scope {
  public:
    explicit owner_lock_scope(std::atomic<uint32_t>& w) : w_(w), taken_(owner_lock_take(w)) {}
    ~owner_lock_scope() { owner_lock_release(w_, taken_); }
    owner_lock_scope(const owner_lock_scope&) = delete;
    owner_lock_scope& operator=(const owner_lock_scope&) = delete;
    bool taken() const { return taken_; }

  private:
    std::atomic<uint32_t>& w_;
    bool taken_;
};
