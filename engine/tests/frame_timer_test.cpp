/*
 * Drives the frame timer with a clock that moves only when told to, so each expected time is
 * exact. In most tests one advance of the clock followed by one update stands for a frame, after
 * which the game clock, the unscaled clock and the listeners' input are compared. Tests that reach
 * sound or input point the engine's globals at local objects and put the old ones back at the end.
 */
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/shell/frame_timer.h"
#include "sound/manager/sound_manager.h"
#include "testing/fake_clock.h"
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct frame_timer_fixture : ::testing::Test {
    test_support::fake_clock clock; // 1 MHz
    frame_timer t;
    void SetUp() override {
        clock.set_seconds(5);
        // After init both the game clock and the unscaled clock read 1000000 ms, the base of the
        // expected times below.
        t.init(false, &test_support::fake_clock::counter, clock.frequency());
    }
    void advance_ms(uint64_t ms) {
        // The clock has to move first, since update measures the time passed since its last
        // reading.
        clock.advance_ms(ms);
        t.update();
    }
};

struct limiter_case {
    const char* name;
    int32_t target_fps;
    float average_fps;
    int32_t sleep_ms; // -1: no sleep
};
class frame_limiter : public ::testing::TestWithParam<limiter_case> {};
// The sleep callback captures nothing, so it reports through this global; -1 means it was not
// called.
int32_t g_slept = -1;

TEST_P(frame_limiter, sleepsTheDifferenceOfTheTruncatedFrameLengths) {
    test_support::fake_clock clock;
    frame_timer t;
    clock.set_seconds(5);
    // Without this reset a case that expects no sleep would see the value left by the case before.
    g_slept = -1;
    t.init(false, &test_support::fake_clock::counter, clock.frequency(),
           [](uint32_t ms) { g_slept = int32_t(ms); });
    t.target_fps = GetParam().target_fps;
    t.average_fps = GetParam().average_fps;
    clock.advance_ms(10);
    t.update();
    EXPECT_EQ(g_slept, GetParam().sleep_ms);
}
// The sleep is 1000 / target less 1000 / average, each cut to whole milliseconds: 16 - 8 = 8 for
// 60 at 120, and 33 - 1 = 32 for 30 at 1000. For 400 at 450 both are 2, so nothing is slept, while
// 1000 at 1500 gives 1 - 0 = 1.
INSTANTIATE_TEST_SUITE_P(cases, frame_limiter,
                         ::testing::Values(limiter_case{"sixtyAt120", 60, 120.0f, 8},
                                           limiter_case{"thirtyAt1000", 30, 1000.0f, 32},
                                           limiter_case{"atTarget", 60, 60.0f, -1},
                                           limiter_case{"belowTarget", 60, 45.0f, -1},
                                           limiter_case{"sameWholeMilliseconds", 400, 450.0f, -1},
                                           limiter_case{"underOneMillisecond", 1000, 1500.0f, 1}),
                         [](const ::testing::TestParamInfo<limiter_case>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(frame_timer_fixture, lastListenerSetsTheFactorOfTheNextFrame) {
    // Static, so that the captureless listener can reach it; cleared because it would outlive a
    // repeated run.
    static std::vector<float> seen;
    seen.clear();
    t.add_listener(nullptr, [](void*, float s) {
        seen.push_back(s);
        return 4.0f;
    });
    // Added second, so its answer replaces the 4.0 of the first one; the two are not multiplied.
    t.add_listener(&seen, [](void*, float) { return 0.5f; });
    advance_ms(100);
    // This frame ran at scale 1; the listeners' factor applies from the next one.
    EXPECT_EQ(t.game_ms, 1000100u);
    EXPECT_FLOAT_EQ(t.listener_factor, 0.5f);
    advance_ms(100);
    // The second frame of 100 ms runs at 0.5 and adds 50 ms.
    EXPECT_EQ(t.game_ms, 1000150u);
    t.remove_listener(&seen, [](void*, float) { return 0.5f; }); // another function: nothing goes
    EXPECT_EQ(t.listener_count(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FLOAT_EQ(seen[0], 0.1f);
    // A long frame reaches the listeners capped.
    advance_ms(3000);
    // Listeners are given seconds: the 3000 ms frame arrives as 0.2, not 3.0.
    EXPECT_FLOAT_EQ(seen.back(), 0.2f);
}

// A source that leaves inside its own call (a slow motion run back to 1) leaves the next one its
// turn in the same frame, and is not called again.
TEST_F(frame_timer_fixture, aListenerThatLeavesInItsCallLetsTheNextOneRun) {
    struct source {
        frame_timer* timer;
        int calls = 0;
        static float leave(void* o, float) {
            source& s = *static_cast<source*>(o);
            ++s.calls;
            // Removing itself here changes the listener list while update is still going through
            // it.
            s.timer->remove_listener(o, &leave);
            return 0.25f;
        }
        static float stay(void* o, float) {
            ++static_cast<source*>(o)->calls;
            return 0.75f;
        }
    } leaving{&t}, staying{&t};
    t.add_listener(&leaving, &source::leave);
    t.add_listener(&staying, &source::stay);
    advance_ms(100);
    advance_ms(100);
    EXPECT_EQ(leaving.calls, 1);
    // Two frames give two calls. A walk that stepped past the entry moving into the freed place
    // would miss this listener in the first frame and count 1.
    EXPECT_EQ(staying.calls, 2) << "the next source lost its turn";
    EXPECT_FLOAT_EQ(t.listener_factor, 0.75f);
    t.remove_listener(&staying, &source::stay);
}

TEST_F(frame_timer_fixture, pauseRequestPausesSoundAndRumbleOnce) {
    sound_manager sound;
    cinput input(input_settings{});
    sound_manager* old_sound = g_sound;
    cinput* old_input = g_input;
    g_sound = &sound;
    g_input = &input;
    t.pause_request = 1;
    advance_ms(16);
    EXPECT_TRUE(sound.paused());
    EXPECT_TRUE(input.rumble_paused());
    // The request is used up by the frame that serves it, so the next frame does not pause again.
    EXPECT_EQ(t.pause_request, 0);
    // Both objects live on this stack, so the globals must be restored before the test returns.
    // The checks above are EXPECTs, which carry on after a failure and still reach these lines.
    g_sound = old_sound;
    g_input = old_input;
}

// The platform counter counts from boot at its own rate; read days into a session its product
// with the timer's rate no longer fits 64 bits, yet the ticks must come out exact.
struct counter_case {
    const char* name;
    uint64_t hz;
    uint64_t seconds;
};
class timer_counter_rate : public ::testing::TestWithParam<counter_case> {};

TEST_P(timer_counter_rate, readsWholeAndHalfSecondsExactlyDaysIntoASession) {
    const uint64_t hz = GetParam().hz, secs = GetParam().seconds;
    EXPECT_EQ(timer_ticks_of(secs * hz, hz), secs * timer_frequency);
    EXPECT_EQ(timer_ticks_of(secs * hz + hz / 2, hz), secs * timer_frequency + timer_frequency / 2);
    // One frame of 16 ms read across those values.
    const uint64_t before = timer_ticks_of(secs * hz, hz);
    // Dividing by 1000 first gives a whole number of counts, 16000000 at 1 GHz. The difference
    // must be exact too, so rounding may not shift one reading against the other.
    EXPECT_EQ(timer_ticks_of(secs * hz + hz / 1000 * 16, hz) - before, timer_frequency / 1000 * 16);
}
// In the last case the counter already runs at the timer's own rate, so the conversion must return
// the count unchanged.
INSTANTIATE_TEST_SUITE_P(
    rates, timer_counter_rate,
    ::testing::Values(counter_case{"nanosecondsTwoDays", 1000000000ull, 2ull * 86400},
                      counter_case{"nanosecondsAYear", 1000000000ull, 365ull * 86400},
                      counter_case{"threeGigahertzTenDays", 3000000000ull, 10ull * 86400},
                      counter_case{"ownRateThirtyDays", timer_frequency, 30ull * 86400}),
    [](const ::testing::TestParamInfo<counter_case>& i) { return std::string(i.param.name); });

// Factors come from game code: nonsense must neither run the clock backwards nor past the cap.
struct scale_case {
    const char* name;
    float factor;
    uint32_t game_advance_ms;
};
// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class frame_timer_bad_scale : public frame_timer_fixture, public ::testing::WithParamInterface<scale_case> {};

TEST_P(frame_timer_bad_scale, keepsGameTimeBetweenStillAndTheCap) {
    t.set_factor_a(GetParam().factor);
    advance_ms(100);
    EXPECT_EQ(t.game_ms, 1000000u + GetParam().game_advance_ms);
    // The unscaled clock moves by the full 100 ms whatever the factor is.
    EXPECT_EQ(t.unscaled_ms, 1000100u);
    // A single step backwards while paused leaves both clocks where they are.
    t.paused = 1;
    t.engine_step = -50.0f;
    advance_ms(16);
    EXPECT_EQ(t.game_ms, 1000000u + GetParam().game_advance_ms);
    EXPECT_EQ(t.unscaled_ms, 1000100u);
    // The step is used up even though it moved neither clock.
    EXPECT_EQ(t.engine_step, 0.0f);
}
// Negative and NaN factors hold the game clock still, and 1e30 and infinity both stop at 200 ms
// for this frame, while 1.5 is within bounds and gives 150.
INSTANTIATE_TEST_SUITE_P(factors, frame_timer_bad_scale,
                         ::testing::Values(scale_case{"negative", -2.0f, 0}, scale_case{"notANumber", NAN, 0},
                                           scale_case{"huge", 1e30f, 200},
                                           scale_case{"infinite", INFINITY, 200},
                                           scale_case{"oneAndAHalf", 1.5f, 150}),
                         [](const ::testing::TestParamInfo<scale_case>& i) {
                             return std::string(i.param.name);
                         });

// Sound follows game speed: every factor change hands the combined scale over, except that a
// network session runs, and sounds, at 1.0.
struct combined_scale_case {
    const char* name;
    float a, b, user, slowmo;
    bool network;
    float scale;
    uint32_t game_advance_ms; // over a 100 ms frame
};
class frame_timer_scale : public frame_timer_fixture,
                          public ::testing::WithParamInterface<combined_scale_case> {};

TEST_P(frame_timer_scale, combinesTheFactorsForGameTimeAndSound) {
    const combined_scale_case& c = GetParam();
    sound_manager sound;
    sound_manager* old_sound = g_sound;
    g_sound = &sound;
    // These two are plain fields, so they are set before the factors: it is the setters that hand
    // the combined scale to the sound manager.
    t.network_session = c.network ? 1 : 0;
    t.sick_slowmo = c.slowmo;
    t.set_factor_a(c.a);
    t.set_factor_b(c.b);
    t.set_user_factor(c.user);
    EXPECT_FLOAT_EQ(t.time_scale(), c.scale);
    EXPECT_FLOAT_EQ(sound.time_scale(), c.scale);
    advance_ms(100);
    EXPECT_EQ(t.game_ms, 1000000u + c.game_advance_ms);
    t.reset_factors(true);
    // With the factors back at 1 the blend comes to 1 for any slow motion value, for example 1 *
    // 0.5 + 0.5.
    EXPECT_FLOAT_EQ(sound.time_scale(), c.network ? 1.0f : 1.0f * (1.0f - c.slowmo) + c.slowmo);
    g_sound = old_sound;
}
// The scale is a * b * user * (1 - slowmo) + slowmo. The second row gives 0.25 * 0.5 + 0.5 =
// 0.625, and its 62.5 ms are cut to 62. In the last row the product of 0.0625 is ignored for the
// network session.
INSTANTIATE_TEST_SUITE_P(
    cases, frame_timer_scale,
    ::testing::Values(
        combined_scale_case{"allFactorsMultiply", 0.5f, 0.5f, 2.0f, 0.0f, false, 0.5f, 50},
        combined_scale_case{"slowmoBlendsTowardsOne", 0.5f, 1.0f, 0.5f, 0.5f, false, 0.625f, 62},
        combined_scale_case{"fullSlowmoIsOne", 0.1f, 0.1f, 0.1f, 1.0f, false, 1.0f, 100},
        combined_scale_case{"networkSessionRunsAtOne", 0.25f, 0.5f, 0.5f, 0.0f, true, 1.0f, 100}),
    [](const ::testing::TestParamInfo<combined_scale_case>& i) { return std::string(i.param.name); });

// Calls queued through instance() therefore land in the global engine's timer, not in a timer that
// a test makes for itself.
TEST(frame_timer_queue, engineTimerHoldsTheDelayedCallQueue) {
    EXPECT_EQ(delayed_call_queue::instance(), &g_engine.timer.delayed_calls);
}

} // namespace
