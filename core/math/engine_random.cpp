#include "core/math/engine_random.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_seed{0};
}

uint32_t engine_random_step() {
    const uint32_t x = g_seed.load(std::memory_order_relaxed) * 214013u + 2531011u;
    g_seed.store(x, std::memory_order_relaxed);
    return (x >> 16) & 0x7FFFu;
}

void engine_random_seed(uint32_t seed) {
    g_seed.store(seed, std::memory_order_relaxed);
}

uint32_t engine_random_state() {
    return g_seed.load(std::memory_order_relaxed);
}
