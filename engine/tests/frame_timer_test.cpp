#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/shell/frame_timer.h"
#include "sound/manager/sound_manager.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A counter the test moves by hand, in ticks of 1 MHz.
uint64_t g_fake_now = 0;
uint64_t fake_counter() {
    return g_fake_now;
}
constexpr uint64_t fake_hz = 1000000;

struct frame_timer_fixture : ::testing::Test {
    frame_timer t;
    void SetUp() override {
        g_fake_now = 5 * fake_hz;
        t.init(false, &fake_counter, fake_hz);
    }
    void advance_ms(uint64_t ms) {
        g_fake_now += ms * fake_hz / 1000;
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
int32_t g_slept = -1;

TEST_P(frame_limiter, sleepsTheDifferenceOfTheTruncatedFrameLengths) {
    frame_timer t;
    g_fake_now = 5 * fake_hz;
    g_slept = -1;
    t.init(false, &fake_counter, fake_hz, [](uint32_t ms) { g_slept = int32_t(ms); });
    t.target_fps = GetParam().target_fps;
    t.average_fps = GetParam().average_fps;
    g_fake_now += fake_hz / 100;
    t.update();
    EXPECT_EQ(g_slept, GetParam().sleep_ms);
}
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
    static std::vector<float> seen;
    seen.clear();
    t.add_listener(nullptr, [](void*, float s) {
        seen.push_back(s);
        return 4.0f;
    });
    t.add_listener(&seen, [](void*, float) { return 0.5f; });
    advance_ms(100);
    // This frame ran at scale 1; the listeners' factor applies from the next one.
    EXPECT_EQ(t.game_ms, 1000100u);
    EXPECT_FLOAT_EQ(t.listener_factor, 0.5f);
    advance_ms(100);
    EXPECT_EQ(t.game_ms, 1000150u);
    t.remove_listener(&seen, [](void*, float) { return 0.5f; }); // another function: nothing goes
    EXPECT_EQ(t.listener_count(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FLOAT_EQ(seen[0], 0.1f);
    // A long frame reaches the listeners capped.
    advance_ms(3000);
    EXPECT_FLOAT_EQ(seen.back(), 0.2f);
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
    EXPECT_EQ(t.pause_request, 0);
    g_sound = old_sound;
    g_input = old_input;
}

TEST(frame_timer_queue, engineTimerHoldsTheDelayedCallQueue) {
    EXPECT_EQ(delayed_call_queue::instance(), &g_engine.timer.delayed_calls);
    EXPECT_NE(g_engine.run_delayed_calls, nullptr);
}

} // namespace
