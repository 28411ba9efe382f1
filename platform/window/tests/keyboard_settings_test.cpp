// The keyboard repeat and double-click settings: the steps nearest to the X server's repeat rate,
// the answers when there is no display, and the values tests fix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/window/tests/x11_link.h"
#include "platform/window/window.h"
#include "testing/live_display.h"

namespace pw = plat::window;

namespace {

struct rate_case {
    uint32_t delay_ms, interval_ms, delay, speed;
};

// The repeat rate belongs to the X server, so it is read before the loop and put back after it.
TEST(keyboard_settings, theStepsNearestToTheServersRepeatRate) {
    wtest::x_link x;
    uint32_t old_delay = 0, old_interval = 0;
    if (!x.open() || !x.repeat_rate(&old_delay, &old_interval))
        LIVE_DISPLAY_MISSING() << "no X server with Xkb";
    // Delay steps lie 250 ms apart from 250 at 0: 660 is 90 from 750 but 160 from 500, hence 2.
    // Speeds are evenly spaced in interval, 400 ms at 0 to 33 ms at 31, about 11.8 ms a step: (400
    // - 250) / 11.8 is 12.7, hence 13.
    const rate_case cases[] = {{500, 33, 1, 31}, {250, 400, 0, 0}, {1000, 100, 3, 25}, {660, 250, 2, 13}};
    for (const rate_case& c : cases) {
        ASSERT_TRUE(x.set_repeat_rate(c.delay_ms, c.interval_ms));
        const pw::keyboard_settings k = pw::keyboard_repeat_settings();
        EXPECT_EQ(k.delay, c.delay) << c.delay_ms;
        EXPECT_EQ(k.speed, c.speed) << c.interval_ms;
    }
    x.set_repeat_rate(old_delay, old_interval);
}

TEST(keyboard_settings, withoutADisplayTheAnswersAreOneAndThirtyOneAndTestsMayFixThem) {
    const char* display = std::getenv("DISPLAY");
    // Copied, because changing the environment may invalidate the pointer getenv gave.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    pw::keyboard_settings k = pw::keyboard_repeat_settings();
    EXPECT_EQ(k.delay, 1u);
    EXPECT_EQ(k.speed, 31u);
    if (display) setenv("DISPLAY", saved.c_str(), 1);

    const pw::keyboard_settings fixed{3, 7};
    pw::set_keyboard_settings(&fixed);
    k = pw::keyboard_repeat_settings();
    EXPECT_EQ(k.delay, 3u);
    EXPECT_EQ(k.speed, 7u);
    pw::set_keyboard_settings(nullptr);

    EXPECT_EQ(pw::double_click_ms(), 500u);
    pw::set_double_click_ms(320);
    EXPECT_EQ(pw::double_click_ms(), 320u);
    // 500 is what the test found before its change, so later tests start from it again.
    pw::set_double_click_ms(500);
}

} // namespace
