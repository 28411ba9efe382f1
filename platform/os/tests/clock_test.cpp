/*
 * Checks the clocks against each other across a real sleep, and the processor queries against the
 * affinity mask and page size the system reports.
 */
#include "platform/os/os_clock.h"
#include "platform/os/os_system.h"
#include "platform/os/os_threads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

namespace {

TEST(clock, counterMillisecondsAndTscAdvanceTogether) {
    ASSERT_EQ(plat::counter_frequency(), 1000000000u);
    uint64_t c0 = plat::counter();
    uint32_t m0 = plat::milliseconds();
    uint64_t t0 = plat::timestamp_counter();
    uint64_t prev = c0;
    for (int i = 0; i < 1000; ++i) {
        uint64_t c = plat::counter();
        ASSERT_GE(c, prev);
        prev = c;
    }
    plat::thread_yield(25);
    uint64_t c1 = plat::counter();
    uint32_t m1 = plat::milliseconds();
    uint64_t t1 = plat::timestamp_counter();
    uint64_t counter_ms = (c1 - c0) * 1000 / plat::counter_frequency();
    // Unsigned subtraction keeps the difference right even if the 32-bit value wraps between the
    // readings.
    uint32_t clock_ms = m1 - m0;
    EXPECT_GE(counter_ms, 25u);
    // Both read one clock; they differ only by the truncation of each reading.
    EXPECT_LE(counter_ms, static_cast<uint64_t>(clock_ms) + 1);
    // From 10.9 ms to 36.0 ms the counter's difference truncates to 25, while the truncated
    // readings give 36 - 10 = 26.
    EXPECT_LE(clock_ms, counter_ms + 1);
    EXPECT_GT(t1, t0);
}

TEST(processor, countFollowsTheThreadsAffinity) {
    EXPECT_GE(plat::processor_count(), 1u);
    uint32_t pinned_count = 0;
    // Pinning applies to the calling thread, so a throwaway thread takes it and the test runner's
    // own affinity stays unchanged.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        // If pinning is refused, pinned_count stays 0 and the expectation below fails.
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0)
            pinned_count = plat::processor_count();
    }).join();
    EXPECT_EQ(pinned_count, 1u);
}

TEST(processor, featuresAndGranularity) {
    EXPECT_TRUE(plat::has_sse2()) << "every x86-64 processor has SSE2";
    size_t g = plat::allocation_granularity();
    EXPECT_EQ(g, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0.
    EXPECT_EQ(g & (g - 1), 0u);
}

} // namespace
