// The engine object's save indicator, on-screen message and notification.
#include "core/console/font.h"
#include "core/log/log.h"
#include "testing/log_recorder.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/save_indicator.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The sprite pointers are made-up addresses: tests may compare them but must not dereference them.
struct icon_fixture : ::testing::Test {
    save_indicator icon;
    ui_sprite* sprites[2] = {reinterpret_cast<ui_sprite*>(0x1000), reinterpret_cast<ui_sprite*>(0x2000)};
    test_support::log_recorder log;
    // One save of the given length starting at t0, with frame checks every 100 ms afterwards;
    // answers when the icon went.
    uint32_t save_lasting(uint32_t t0, uint32_t length) {
        // The last argument of each call comes back in brackets in the log lines, which shows the
        // call that caused each one: 1 for the show, 2 for the end of the save, 3 for a check.
        icon.count(1, t0, 1);
        icon.show(sprites, 1.0f, t0, 1);
        icon.count(-1, t0 + length, 2);
        // The answer is the first check that finds the icon gone, so it is rounded up to the 100
        // ms grid counted from the end of the save. The loop has no other way out.
        for (uint32_t t = t0 + length;; t += 100) {
            icon.check(t, 3);
            if (!icon.visible()) return t;
        }
    }
};

TEST_F(icon_fixture, aShortSaveKeepsTheIconThreeSecondsFromItsStart) {
    // The 500 ms save cuts the time to live from 20000 to 3000, counted from the start at 10000.
    // The check at 13000 still finds the icon, as exactly 3000 ms have passed; the one at 13100
    // removes it.
    EXPECT_EQ(save_lasting(10000, 500), 13100u);
    const std::vector<std::string> want = {"ICON: show, ttl = 20000",
                                           "ICON: SHOW: [1] start:10000, ttl:20000",
                                           "ICON: HIDE-A: [2] elapsed: 500, ttl:20000",
                                           "ICON: case 1: 0..1000",
                                           "ICON: HIDE-B: [2] new ttl: 3000",
                                           "ICON: CLEAR: [3] elapsed:3100"};
    EXPECT_EQ(log.lines(), want);
    // These two values together are the state with no icon.
    EXPECT_EQ(icon.start(), 0xffffffffu);
    EXPECT_EQ(icon.expiry(), 0u);
}

TEST_F(icon_fixture, aLongSaveRemovesTheIconAtOnce) {
    // A time to live of 0 puts the expiry back at the start, so the very first check, made as the
    // save ends at 14000, already removes the icon.
    EXPECT_EQ(save_lasting(10000, 4000), 14000u);
    EXPECT_EQ(log.lines().at(3), "ICON: case 3: long save");
    EXPECT_EQ(log.lines().at(4), "ICON: HIDE-B: [2] new ttl: 0");
    log.clear();
    // The middle case also keeps three seconds from the start: 20000 + 3000 is reached at 23000
    // and passed at the 23100 check.
    EXPECT_EQ(save_lasting(20000, 1500), 23100u);
    EXPECT_EQ(log.lines().at(3), "ICON: case 2: 1000..3000");
}

TEST_F(icon_fixture, overlappingSavesKeepTheFirstStartAndTheIconWhileAnyRuns) {
    icon.count(1, 1000, 1);
    icon.show(sprites, 0.5f, 1000, 1);
    icon.count(1, 1200, 1);
    icon.show(sprites, 0.5f, 1200, 1); // a later show keeps the earlier start
    EXPECT_EQ(icon.start(), 1000u);
    // The limit follows the later show, 1200 + 20000, although the start stays at 1000.
    EXPECT_EQ(icon.expiry(), 21200u);
    icon.count(-1, 1300, 2);
    EXPECT_EQ(icon.expiry(), 21200u); // one still runs
    icon.count(-1, 5000, 2);
    // The length is taken from the first start: 5000 - 1000 is 4000 ms, a long save, so the expiry
    // falls back to the start itself.
    EXPECT_EQ(icon.expiry(), 1000u);
    icon.check(5000, 3);
    EXPECT_FALSE(icon.visible());
    EXPECT_EQ(icon.running(), 0);
}

TEST_F(icon_fixture, noSpriteOrADisabledIndicatorShowsNothing) {
    ui_sprite* none[2] = {nullptr, nullptr};
    icon.show(none, 1.0f, 100, 1);
    EXPECT_FALSE(icon.visible());
    icon.enabled = 0;
    icon.show(sprites, 1.0f, 100, 1);
    EXPECT_FALSE(icon.visible());
    // The request is logged before it is refused, hence one line for each show and no "SHOW:" line
    // after it.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ICON: show, ttl = 20000", "ICON: show, ttl = 20000"}));
    // Without an icon a finished save changes nothing.
    icon.count(1, 100, 1);
    icon.count(-1, 200, 1);
    EXPECT_EQ(log.lines().size(), 2u);
}

std::vector<std::pair<ui_sprite*, float>> g_drawn;

TEST_F(icon_fixture, drawingShowsBothSpritesUntilTheIconExpires) {
    icon.show(sprites, 0.5f, 1000, 1);
    g_drawn.clear();
    auto draw = [](ui_sprite* s, float f) { g_drawn.emplace_back(s, f); };
    icon.draw(2000, 2, draw);
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[0].first, sprites[0]);
    EXPECT_EQ(g_drawn[1].first, sprites[1]);
    EXPECT_EQ(g_drawn[0].second, 0.5f);
    g_drawn.clear();
    // The show at 1000 expires at 21000, and this draw comes 1 ms later.
    icon.draw(1000 + 20001, 3, draw); // the 20 s limit without any count
    EXPECT_TRUE(g_drawn.empty());
    // Half of 40 is 20, and the 20 taken off is split between both sides: x = 10 + 10, y = 20 +
    // 10.
    const sprite_rect r = shrink_about_centre(sprite_rect{10, 20, 40, 40}, 0.5f);
    EXPECT_EQ(r.x, 20.0f);
    EXPECT_EQ(r.y, 30.0f);
    EXPECT_EQ(r.w, 20.0f);
    EXPECT_EQ(r.h, 20.0f);
    const sprite_rect same = shrink_about_centre(sprite_rect{10, 20, 40, 40}, 1.0f);
    EXPECT_EQ(same.x, 10.0f);
    EXPECT_EQ(same.w, 40.0f);
}

// The count starts at 1 for the test's own hold, and release never deletes, so these pictures can
// live on the stack.
struct counted_picture : render_handle {
    int refs = 1;
    void add_ref() override { ++refs; }
    void release() override { --refs; }
};

TEST(on_screen_message, holdsOneReferenceAndExpiresOnGameTime) {
    cengine& e = g_engine;
    counted_picture first, second;
    message_text t{"$hint_use", 0xff, 7};
    e.timer.game_ms = 1000000;
    e.show_message(&first, 0.25f, 0.75f, 1.0f, 3, t, 5000);
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(e.message.expiry, 1005000u);
    EXPECT_EQ(e.message.text.flags, 7); // three bits
    EXPECT_EQ(e.message.alpha, 1.0f);
    e.show_message(&second, 0, 0, 0.5f, 0, message_text{"$other", 0, 0}, 0xffffffffu);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    // The largest duration is kept as it is and not added to the clock; 1000000 + 0xffffffff would
    // wrap to 999999, a time already past.
    EXPECT_EQ(e.message.expiry, 0xffffffffu);
    e.clear_message("$hint_use"); // not the one shown
    EXPECT_EQ(e.message.text.text, "$other");
    e.clear_message("$other");
    EXPECT_EQ(e.message.text.text, "");
    EXPECT_EQ(e.message.alpha, -1.0f);
    EXPECT_EQ(e.message.expiry, 0u);
    e.show_message(nullptr, 0, 0, 1, 0, t, 10);
    // The engine object is global and outlives this test, so it must have given up its reference
    // before the picture on the stack goes.
    EXPECT_EQ(second.refs, 1);
    // A null name clears whatever message is shown.
    e.clear_message(nullptr);
    EXPECT_EQ(e.message.text.text, "");
}

struct notify_case {
    const char* name;
    uint32_t lead, expiry, now, want;
};

class notification_table : public ::testing::TestWithParam<notify_case> {};

TEST_P(notification_table, extendsAsTheSaveGoesOn) {
    const notify_case& k = GetParam();
    // The whole record is replaced, so no case sees what the one before it left in the global
    // engine.
    g_engine.notification = notification_record{"$saving", k.lead, k.expiry};
    g_engine.extend_notification("$saving", k.now);
    EXPECT_EQ(g_engine.notification.expiry, k.want);
    EXPECT_EQ(g_engine.notification.lead, 0u);
    g_engine.notification.lead = 5;
    g_engine.extend_notification("$other", k.now); // another name: untouched
    EXPECT_EQ(g_engine.notification.lead, 5u);
}

// The wanted times work out as 1200 + (1200 - 1000) = 1400, lead + expiry = 100 + 1000 = 1100,
// 1300 + (1300 - 1000) = 1600, and 9000 + 500 = 9500, where the 8000 ms since the lead no longer
// count in full.
INSTANTIATE_TEST_SUITE_P(
    cases, notification_table,
    ::testing::Values(notify_case{"unsetExpirySoonAfterTheLead", 1000, 0xffffffffu, 1200, 1400},
                      notify_case{"sumWithinHalfASecond", 100, 1000, 900, 1100},
                      notify_case{"nowJustAfterTheLead", 1000, 5000, 1300, 1600},
                      notify_case{"longAfter", 1000, 200, 9000, 9500}),
    [](const ::testing::TestParamInfo<notify_case>& i) { return std::string(i.param.name); });

} // namespace
