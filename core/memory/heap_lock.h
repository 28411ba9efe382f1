// A small lock for the allocators: spins briefly (most critical sections of the heap are a few tens
// of nanoseconds), then sleeps in the kernel until the holder leaves. Not re-entrant. Constant-
// initialised, so it works before and after every static constructor and destructor of the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threading/lock_guard.h"

class heap_lock {
  public:
    constexpr heap_lock() = default;
    heap_lock(const heap_lock&) = delete;
    heap_lock& operator=(const heap_lock&) = delete;

    void lock() {
        uint32_t expected = 0;
        if (state_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lock_slow();
    }
    bool try_lock() {
        uint32_t expected = 0;
        return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock() {
        // 2 means somebody may be asleep on the word.
        if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
    }

  private:
    void lock_slow();

    // 0 free, 1 held, 2 held with possible sleepers.
    std::atomic<uint32_t> state_{0};
};

using heap_lock_guard = lock_guard<heap_lock>;
