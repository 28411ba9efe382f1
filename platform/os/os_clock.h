// platform/os: clocks and counters. Callable from any thread.
#pragma once

#include <cstdint>

namespace plat {

uint64_t counter();           // high-resolution monotonic counter
uint64_t counter_frequency(); // its ticks per second
uint32_t milliseconds();      // monotonic millisecond clock (wraps after 49 days)
uint64_t timestamp_counter(); // the processor's time-stamp counter (rdtsc)

} // namespace plat
