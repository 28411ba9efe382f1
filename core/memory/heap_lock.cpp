#include "core/memory/heap_lock.h"

namespace {
inline void spin_pause() {
    __builtin_ia32_pause();
}
} // namespace

void heap_lock::lock_slow() {
    // Spin first: the holder is normally out within a few hundred cycles, and sleeping costs
    // two system calls and a context switch.
    for (int i = 0; i < 200; ++i) {
        for (int k = 0; k < (i < 16 ? 1 : 8); ++k)
            spin_pause();
        uint32_t v = state_.load(std::memory_order_relaxed);
        if (v == 0) {
            uint32_t expected = 0;
            if (state_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
        }
    }
    // Sleep. Whoever takes the lock from here marks it 2 so that its unlock wakes the next sleeper.
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        state_.wait(2, std::memory_order_relaxed);
}
