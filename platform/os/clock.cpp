// Clocks and processor facts.
#include "platform/os/os.h"

#include <cpuid.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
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

uint32_t processor_count() {
    // The affinity mask may name more processors than a default cpu_set_t holds; grow until the
    // kernel accepts the size.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            int n = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return n > 0 ? static_cast<uint32_t>(n) : 1u;
        }
        CPU_FREE(set);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

bool has_sse2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (d >> 26) & 1u;
}

size_t allocation_granularity() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096u;
}

} // namespace plat
