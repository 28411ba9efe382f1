// Clocks and counters.
#include "platform/os/os_clock.h"

#include <time.h>
#include <x86intrin.h>

namespace plat {

uint64_t counter() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t counter_frequency() {
    return 1000000000ull;
}

uint32_t milliseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Truncated to 32 bits on purpose: callers compare by unsigned difference across the wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000ull +
                                 static_cast<uint64_t>(t.tv_nsec) / 1000000ull);
}

uint64_t timestamp_counter() {
    return __rdtsc();
}

} // namespace plat
