/*
 * Feeds timed samples to a net_interpolator_of and checks what it answers for a chosen time: a
 * blend of two samples, a run past the newest, or a stored state as it is. Answers come through
 * interpolate_net_state into the caller's buffers; the history tests look instead at which samples
 * stay, in what order, and whether they are still held inline. push_sample takes a state, its time
 * and the current time. The current time drives the trimming, so tests that need old samples to
 * stay pass 0 for it.
 */
#include "game/tests/scoped_net_clock.h"
#include "game/object/net_interpolator.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <memory>

#include "core/containers/element_alloc.h"

using namespace net_interp;

namespace {
using npc_interp = net_interpolator_of<npc_state>;
using pos_interp = net_interpolator_of<position_state>;

npc_state npc_at(float x, float y, float heading = 0.0f) {
    npc_state s{};
    s.position[0] = x;
    s.position[1] = y;
    s.heading = heading;
    s.words[0] = uint32_t(int32_t(x)); // negative places too, without an out-of-range cast
    return s;
}
position_state pos_at(float x) {
    position_state s{};
    s.position[0] = x;
    return s;
}

struct query_result {
    bool ok;
    int flag;
    npc_state from, state;
};
// The states start at -1 and the flag at -7, values no pushed sample or expected result has, so
// anything left unwritten shows. The refused blend case depends on it: both positions must still
// read -1 while the flag reads 1.
query_result query(npc_interp& h, uint32_t time) {
    query_result r{};
    r.from = r.state = npc_at(-1.0f, -1.0f); // the caller's own values
    r.flag = -7;
    r.ok = h.interpolate_net_state(&r.from, &r.state, sizeof(npc_state), r.flag, time);
    return r;
}

struct blend_case {
    uint32_t newer_time;
    uint32_t query;
    bool ok;
    int flag;
    float x, y;   // the blended position
    // Tells which sample the answer starts from: x 0 of the older one while the time lies between
    // the two, the newer one's x from its own time on.
    float from_x; // the start state's position
};
class npc_blend : public ::testing::TestWithParam<blend_case> {};

// Samples at 1000 (x 0, y 0) and at the newer time (x = newer - 1000, y = 10).
TEST_P(npc_blend, answersTheStateAtTheTime) {
    const blend_case& c = GetParam();
    npc_interp h(interp_kind::npc);
    ASSERT_TRUE(h.push_sample(npc_at(0, 0), 1000, 1000));
    // x grows by 1 per millisecond, so a blended x reads as the milliseconds since 1000: a query
    // at 1130 gives 130. A height carried on in the same way would read 13 there, not the expected
    // 10.
    ASSERT_TRUE(h.push_sample(npc_at(float(c.newer_time - 1000), 10), c.newer_time, c.newer_time));
    const query_result r = query(h, c.query);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_NEAR(r.state.position[0], c.x, 1e-3f);
    EXPECT_NEAR(r.state.position[1], c.y, 1e-3f);
    EXPECT_NEAR(r.from.position[0], c.from_x, 1e-3f);
}
// The time used stops 500 ms past the newer sample, so 2099 counts as 1600, only 600 ms after the
// older one, and is answered. With the newer sample at 1600, 2050 is below that stop and counts in
// full, 1050 ms after the older one, and is refused.
INSTANTIATE_TEST_SUITE_P(
    cases, npc_blend,
    ::testing::Values(blend_case{1100, 1050, true, 0, 50, 5, 0},     // t = 0.5
                      blend_case{1100, 1100, true, 0, 100, 10, 100}, // the newer state
                      blend_case{1100, 1125, true, 0, 100, 10, 100}, // below the 26 ms window
                      blend_case{1100, 1130, true, 1, 130, 10, 100}, // t = 1.3, height of the newer
                      blend_case{1100, 1600, true, 1, 600, 10, 100}, // t = 6.0
                      blend_case{1100, 2099, true, 1, 600, 10, 100}, // the target stays at 1600
                      blend_case{1100, 2100, true, 0, 100, 10, 100}, // outside the window: snaps
                      blend_case{1600, 1650, true, 1, 650, 10, 600}, // t = 650 / 600
                      blend_case{1600, 2050, false, 1, -1, -1, -1}), // 1050 ms after the older
    [](const ::testing::TestParamInfo<blend_case>& i) {
        // Test names must be unique and hold only letters, digits and underscores; the pair of
        // times differs in every case.
        return "newer" + std::to_string(i.param.newer_time) + "_at" + std::to_string(i.param.query);
    });

TEST(net_interpolator, theWindowStartsOneMillisecondPastTheNewestForItemsOnly) {
    struct kind_case {
        interp_kind kind;
        int flag;
        float x;
    };
    for (const kind_case& c :
         {kind_case{interp_kind::item, 1, 101.0f}, kind_case{interp_kind::world_object, 0, 100.0f}}) {
        // Both kinds get the same samples and a time 1 ms past the newest. The item already runs
        // on, t = 101 / 100, giving x 101; the world object still answers the newest state with
        // flag 0.
        pos_interp h(c.kind);
        h.push_sample(pos_at(0), 1000, 1000);
        h.push_sample(pos_at(100), 1100, 1100);
        position_state from = pos_at(-1), s = pos_at(-1);
        int flag = -1;
        ASSERT_TRUE(h.interpolate_net_state(&from, &s, sizeof s, flag, 1101));
        EXPECT_EQ(flag, c.flag);
        EXPECT_NEAR(s.position[0], c.x, 1e-3f);
    }
}

TEST(net_interpolator, oneSampleAnswersItselfAndOldQueriesTheOldest) {
    npc_interp one(interp_kind::npc);
    one.push_sample(npc_at(5, 5), 1000, 1000);
    for (uint32_t t : {900u, 1000u, 1500u}) {
        const query_result r = query(one, t);
        ASSERT_TRUE(r.ok) << t;
        EXPECT_EQ(r.flag, 0) << t;
        EXPECT_EQ(r.state.position[0], 5.0f) << t;
    }
    npc_interp three(interp_kind::npc);
    // With a current time of 1200 the sample at 1000 would be trimmed and the query at 900 would
    // find 1100 as the oldest.
    for (uint32_t t : {1000u, 1100u, 1200u})
        three.push_sample(npc_at(float(t), 0), t, 0);
    const query_result r = query(three, 900);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.state.position[0], 1000.0f);
    EXPECT_EQ(r.flag, 0);
}

TEST(net_interpolator, aRepeatedTimeAnswersFromTheCache) {
    npc_interp h(interp_kind::npc);
    h.push_sample(npc_at(0, 0), 1000, 1000);
    h.push_sample(npc_at(100, 0), 1100, 1100);
    // The answer is kept together with its time, and a later push does not discard it. A new
    // sample therefore shows only once a different time is asked for.
    EXPECT_NEAR(query(h, 1050).state.position[0], 50.0f, 1e-3f);
    h.push_sample(npc_at(999, 0), 1050, 1100); // would answer 999 if searched again
    EXPECT_NEAR(query(h, 1050).state.position[0], 50.0f, 1e-3f);
    // A new time searches again and finds the samples at 1050 and 1100: t = 1 / 50, so 999 - 0.02
    // * 899 = 981.02.
    EXPECT_NEAR(query(h, 1051).state.position[0], 981.02f, 1e-2f);
    // A null state buffer copies nothing but still reports the result.
    int flag = -1;
    EXPECT_TRUE(h.interpolate_net_state(nullptr, nullptr, 0, flag, 1051));
}

TEST(net_interpolator, headingsBlendAlongTheShorterArc) {
    npc_interp h(interp_kind::npc);
    h.push_sample(npc_at(0, 0, 3.0f), 1000, 1000);
    h.push_sample(npc_at(0, 0, -3.0f), 1100, 1100);
    const query_result r = query(h, 1050);
    ASSERT_TRUE(r.ok);
    // From 3.0 up through pi to -3.0 is about 0.283, against 6.0 the other way. Half of the short
    // arc ends at pi itself, where rounding may give either sign, hence the absolute value.
    EXPECT_NEAR(std::fabs(r.state.heading), 3.14159f, 2e-3f) << "through pi, not through 0";
    EXPECT_LT(r.state.heading, 3.14159265f);
    // Quantised to 16 bits a turn, wrapped to [-pi, pi); negative angles wrap through a signed value.
    EXPECT_FLOAT_EQ(quantise_angle(3.14159265f), -3.14159265f);
    // One step of the 16 bits is 2 pi / 65536, just under 0.0001, so the tolerance allows one
    // step.
    EXPECT_NEAR(quantise_angle(-1.0f), -1.0f, 1e-4f);
}

// ---- the history -------------------------------------------------------------------------------

TEST(net_interpolator_history, keepsSamplesNewestFirstAndALaterOneFirstAtAnEqualTime) {
    npc_interp h(interp_kind::npc);
    h.push_sample(npc_at(1, 0), 1000, 0);
    h.push_sample(npc_at(2, 0), 1200, 0);
    h.push_sample(npc_at(3, 0), 1100, 0);
    h.push_sample(npc_at(4, 0), 1100, 0);
    ASSERT_EQ(h.sample_count(), 4u);
    // The third push goes between the two already there, and the fourth goes in front of the third
    // because it has the same time.
    const uint32_t times[] = {1200, 1100, 1100, 1000};
    const float xs[] = {2, 4, 3, 1};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(h.sample_time(i), times[i]) << i;
        EXPECT_EQ(h.sample_state(i).position[0], xs[i]) << i;
    }
}

// In the first case the last push has now = 500, so samples after 390 stay: 395 to 500 in steps of
// 5 is 22. In the second only 1000 is young enough, and 500 stays as the second newest. In the
// third now ends at exactly 110 and all 21 stay.
TEST(net_interpolator_history, dropsSamplesOlderThan110MillisecondsButKeepsTwo) {
    struct trim_case {
        uint32_t step, last, now_lag;
        uint32_t expected;
    };
    // Every step ms from 0 to last, pushed with now = time + now_lag.
    for (const trim_case& c : {trim_case{5, 500, 0, 22},     // 395 to 500: later than now - 110
                               trim_case{500, 1000, 0, 2},   // older than 110 ms, the two newest stay
                               trim_case{5, 100, 10, 21}}) { // now <= 110 never trims
        pos_interp h(interp_kind::world_object);
        uint32_t now = 0;
        for (uint32_t t = 0; t <= c.last; t += c.step) {
            now = t + c.now_lag;
            ASSERT_TRUE(h.push_sample(pos_at(float(t)), t, now));
        }
        EXPECT_EQ(h.sample_count(), c.expected) << c.step << " ms";
        // now - 110 is unsigned and would wrap for a smaller now. The case that ends with two
        // samples is left out because one of them is older than the limit.
        if (now > 110 && c.expected > 2) {
            for (uint32_t i = 0; i < h.sample_count(); ++i)
                EXPECT_GT(h.sample_time(i), now - 110);
        }
    }
}

TEST(net_interpolator_history, growsToTheHeapPastTenAndResetReturnsInline) {
    npc_interp h(interp_kind::npc);
    for (uint32_t i = 0; i < 10; ++i)
        h.push_sample(npc_at(0, 0), 1000 + i, 0);
    EXPECT_TRUE(h.samples_inline());
    h.push_sample(npc_at(0, 0), 2000, 0);
    EXPECT_FALSE(h.samples_inline());
    h.reset();
    EXPECT_TRUE(h.samples_inline());
    EXPECT_EQ(h.sample_count(), 0u);
}

std::atomic<uint32_t> g_container_allocs{0};
// Answers false each time, so it counts the requests without asking for one to fail.
bool count_allocs(size_t) {
    g_container_allocs.fetch_add(1, std::memory_order_relaxed);
    return false;
}

TEST(net_interpolator_history, thirtyHertzPushesAndFrameQueriesAllocateNothing) {
    npc_interp h(interp_kind::npc);
    g_container_allocs = 0;
    container_set_alloc_fail(&count_allocs);
    // At 33 ms a step no more than four samples are younger than 110 ms (ages 0, 33, 66 and 99),
    // well within the ten inline places.
    for (uint32_t t = 1000; t < 11000; t += 33) {
        h.push_sample(npc_at(float(t), 0), t, t);
        query_result r = query(h, t - 50);
        (void)r;
    }
    // The hook is global to the process, so it is taken out before anything else can allocate
    // under it.
    container_set_alloc_fail(nullptr);
    EXPECT_EQ(g_container_allocs.load(), 0u);
    EXPECT_TRUE(h.samples_inline());
}

TEST(net_interpolator_history, aFloodOfStatesIsCappedKeepingTheNewest) {
    npc_interp h(interp_kind::npc);
    // 2000 states of one entity inside 100 ms: all younger than 110 ms.
    for (uint32_t i = 0; i < 2000; ++i)
        ASSERT_TRUE(h.push_sample(npc_at(float(i), 0), 10000 + i / 20, 10000 + i / 20));
    ASSERT_EQ(h.sample_count(), net_interpolator::max_samples);
    EXPECT_EQ(h.sample_state(0).position[0], 1999.0f) << "the newest stays";
    EXPECT_EQ(h.sample_state(1).position[0], 1998.0f);
    // Twenty states share each millisecond. Index 63 holds state 1999 - 63 = 1936, and 1936 / 20 =
    // 96, so its time is 10096.
    EXPECT_EQ(h.sample_time(63), 10000u + (1999 - 63) / 20) << "the oldest went first";
    // A late sample older than the kept ones is dropped again at once.
    h.push_sample(npc_at(-5, 0), 10000, 10099);
    EXPECT_EQ(h.sample_count(), net_interpolator::max_samples);
    // At 10099 the late sample is only 99 ms old, so it is the cap that removes it, not its age.
    EXPECT_NE(h.sample_state(63).position[0], -5.0f);
}

TEST(net_interpolator, theDefaultTimeIsTheClockLess50) {
    // Static, so that the lambda can read it without a capture.
    static uint32_t now = 0;
    scoped_net_clock clock([] { return now; });
    npc_interp h(interp_kind::npc);
    h.push_sample(npc_at(0, 0), 1000, 1000);
    h.push_sample(npc_at(100, 0), 1100, 1100);
    now = 1100;
    // A time of 0 asks for the default: 1100 - 50 = 1050, halfway between the samples.
    EXPECT_NEAR(query(h, 0).state.position[0], 50.0f, 1e-3f);
}
} // namespace
