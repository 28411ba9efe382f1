/*
 * Keeps one atomic 32-bit state and advances it by compare-exchange, so concurrent draws each take
 * a different step of the sequence. The range functions reduce those 15-bit draws modulo the span.
 * Relaxed ordering is enough for this word alone and orders no other memory.
 */
#include "core/math/engine_random.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_seed{0};
}

uint32_t engine_random_step() {
    // One step per draw even when brains draw from many workers at once.
    uint32_t old = g_seed.load(std::memory_order_relaxed), x = 0;
    do
        x = old * 214013u + 2531011u;
    while (!g_seed.compare_exchange_weak(old, x, std::memory_order_relaxed));
    // State 0 becomes 2531011, and 2531011 >> 16 answers 38.
    return (x >> 16) & 0x7FFFu;
}

void engine_random_steps(uint32_t* out, uint32_t count) {
    if (count == 0) return;
    uint32_t old = g_seed.load(std::memory_order_relaxed), x = 0;
    do {
        // A failed exchange reloads old, so the block restarts from it and overwrites out in full.
        x = old;
        for (uint32_t i = 0; i < count; ++i) {
            x = x * 214013u + 2531011u;
            out[i] = (x >> 16) & 0x7FFFu;
        }
    } while (!g_seed.compare_exchange_weak(old, x, std::memory_order_relaxed));
}

uint32_t engine_random_range(uint32_t a, uint32_t b) {
    if (b <= a) return a;
    const uint32_t span = b - a;
    const uint32_t r =
        span <= 0x8000u ? engine_random_step() : (engine_random_step() << 15) | engine_random_step();
    return a + r % span;
}

uint32_t engine_random_range_inclusive(uint32_t a, uint32_t b) {
    if (b < a) return a;
    // Only a = 0 with b = 0xFFFFFFFF gets here; b + 1 would wrap to 0 and look like an empty
    // range.
    if (b - a == 0xFFFFFFFFu)
        return (engine_random_step() << 17) ^ (engine_random_step() << 2) ^ engine_random_step();
    return engine_random_range(a, b + 1);
}

void engine_random_seed(uint32_t seed) {
    g_seed.store(seed, std::memory_order_relaxed);
}

uint32_t engine_random_state() {
    return g_seed.load(std::memory_order_relaxed);
}
