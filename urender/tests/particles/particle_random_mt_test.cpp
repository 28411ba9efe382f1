#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "urender/particles/particle_domain.h"

// Ticks of many instances draw at once: every draw is one step of the sequence, none lost or
// repeated.
TEST(particle_random_mt, drawsFromManyThreadsEachTakeTheirOwnStep) {
    const int32_t saved = particle_random_state();
    set_particle_random_state(1);
    constexpr int threads = 4, per_thread = 5000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([] {
            for (int i = 0; i < per_thread; ++i)
                (void)particle_random();
        });
    for (std::thread& t : pool)
        t.join();
    int32_t x = 1;
    for (int i = 0; i < threads * per_thread; ++i)
        x = int32_t(uint32_t(x) * 214013u + 2531011u);
    EXPECT_EQ(particle_random_state(), x);
    set_particle_random_state(saved);
}
