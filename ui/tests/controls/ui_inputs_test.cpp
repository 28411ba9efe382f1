// Progress selectors, timers and sound holders, key-bind and bind controls, and the edit box.
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_edit_box.h"
#include "core/console/cmd_string.h"
#include "core/console/console.h"
#include "ui/controls/options/ui_key_bind.h"
#include "ui/controls/ui_progress.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_timer.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"
#include "ui/text/text_ref.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ui_inputs_tests {

using control_test::control_fixture;
using control_test::table_scope;
using control_test::test_env;
using control_test::test_menu;

class values final : public ui_option_item {
  public:
    explicit values(uint8_t n) : count(n) {}
    void apply() override { ++applies; }
    void refresh() override {}
    void revert() override {}
    uint8_t value_count() override { return count; }
    uint8_t current_index() override { return index; }
    void next() override { index = uint8_t((index + 1) % count); }
    void previous() override { index = uint8_t((index + count - 1) % count); }
    void set_index(uint8_t i) override { index = i; }
    choose_value value_text() override { return choose_value(str_shared("$v")); }
    str_shared value_string() override { return str_shared(std::to_string(index + 2).c_str()); }
    bool pending() override { return false; }
    uint8_t count, index = 0;
    uint32_t applies = 0;
};

struct inputs : control_fixture {
    table_scope table{{"$volume", "Volume"}, {"$v", "7"}};
    template <class T> void text_setup(T& c, float x, float y, float w, float h) {
        c.name = str_shared("c");
        c.set_position(vec2f{x, y});
        c.set_size(w, h);
        c.font_name = str_shared("regular");
        c.bind_font();
        c.font_size = 20.0f / 768.0f;
    }
    // A selector of n values over the span 160 .. 340 (arrows 10 wide at 150 and 340).
    void progress_setup(ui_progress_selector& p, values& v) {
        text_setup(p, 0.0f, 100.0f, 400.0f, 20.0f);
        p.caption = choose_value(str_shared("$volume"));
        p.indent = 150.0f, p.width = 200.0f;
        p.left_arrow.set_size_xy(10.0f, 20.0f);
        p.right_arrow.set_size_xy(10.0f, 20.0f);
        p.option = &v;
        p.option_name = str_shared("volume");
    }
};

// ---- progress selectors --------------------------------------------------------------------------

TEST_F(inputs, segmentsFillOnePerStepOfTheIndex) {
    for (uint8_t index : {0, 1, 9}) {
        values v(10);
        v.index = index;
        ui_progress_selector p(&menu);
        progress_setup(p, v);
        p.segment.sprite.bind_resources(str_shared("ui\\t"), str_shared("ui_base"), p.segment.tex_rect,
                                        str_shared(""));
        p.segment.sprite.flags |= ui_sprite::flag_force_ready;
        renderer.clear();
        p.draw(1.0f);
        EXPECT_EQ(renderer.count, uint32_t(index)) << "index " << int(index);
        // (200 - 20 - 11) / 11 rounded up.
        EXPECT_FLOAT_EQ(p.segment.size.x, 16.0f);
        EXPECT_FLOAT_EQ(p.right_arrow.get_position().x, 150.0f + 10.0f + 1.0f + 10.0f * 16.0f + 1.0f)
            << "after the last slot, drawn or not";
    }
}

TEST_F(inputs, aHeldKeyOrStickStepsAtOnceThenEveryTwoHundredMilliseconds) {
    values v(10);
    ui_progress_selector p(&menu);
    progress_setup(p, v);
    env.ms = 1000;
    EXPECT_TRUE(p.on_key_down(0, ui_keys::right, 0, 0));
    EXPECT_EQ(v.index, 1);
    const struct {
        uint32_t ms;
        uint8_t index;
    } held[] = {{1100, 1}, {1200, 1}, {1201, 2}, {1300, 2}, {1402, 3}};
    for (const auto& k : held) {
        env.ms = k.ms;
        EXPECT_FALSE(p.on_key_repeat(0, ui_keys::right, 0, 0));
        EXPECT_EQ(v.index, k.index) << k.ms;
    }
    env.ms = 1500;
    EXPECT_TRUE(p.on_stick(vec4f{0.5f, 0.0f, 0.0f, 0.0f})) << "too soon: held, no step";
    EXPECT_EQ(v.index, 3);
    env.ms = 1700;
    EXPECT_TRUE(p.on_stick(vec4f{-0.5f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(v.index, 2);
    env.ms = 2000;
    EXPECT_FALSE(p.on_stick(vec4f{0.0f, 0.9f, 0.0f, 0.0f})) << "a vertical tilt never steps";
    EXPECT_FALSE(p.on_stick(vec4f{0.1f, -0.9f, 0.0f, 0.0f}));
    EXPECT_EQ(v.index, 2);
    EXPECT_FALSE(p.on_stick(vec4f{0.1f, 0.1f, 0.0f, 0.0f}));
}

TEST_F(inputs, aClickOrADragOnTheSpanPicksTheValueUnderThePointer) {
    values v(10);
    ui_captioned_progress p(&menu);
    progress_setup(p, v);
    p.draw(1.0f); // the caption's hit rectangle
    p.set_size(400.0f, 20.0f);
    // The span starts at 160 and is 180 wide; the offset is (180 - 8) / 24 units.
    const float off = (180.0f - 10.0f + 2.0f) * 0.5f / 12.0f;
    env.cursor = vec2f{160.0f + 85.0f - off, 110.0f};
    EXPECT_TRUE(p.on_key_down(0, ui_keys::mouse0, 0, 0));
    EXPECT_EQ(v.index, 5);
    EXPECT_STREQ(p.caption.text.c_str(), "volume(7)") << "the captioned form rewrites its caption";
    env.cursor = vec2f{340.0f - off - 0.5f, 110.0f};
    p.on_key_down(0, ui_keys::mouse0, 0, 0);
    EXPECT_EQ(v.index, 9) << "the span's right end is the last value";
    env.cursor = vec2f{20.0f, 110.0f};
    EXPECT_TRUE(p.on_key_down(0, ui_keys::mouse0, 0, 0)) << "outside the span: handled, unchanged";
    EXPECT_EQ(v.index, 9);
    // Moving without the button changes nothing; with bit 0x10 it drags.
    env.cursor = vec2f{160.0f + 30.0f - off, 110.0f};
    EXPECT_TRUE(p.on_mouse(vec4f{0, 0, 0, 0}));
    EXPECT_EQ(v.index, 9);
    p.on_mouse(vec4f{0, 0, float(0x10), 0});
    EXPECT_EQ(v.index, 2);
    env.cursor = vec2f{160.0f + 66.0f - off, 110.0f};
    p.on_mouse(vec4f{0, 0, float(0x10), 0});
    EXPECT_EQ(v.index, 4);
    p.caption = choose_value(str_shared("$volume"));
    EXPECT_TRUE(p.update());
    EXPECT_STREQ(p.caption.text.c_str(), "volume(6)") << "after activation too, with the value it has then";
}

TEST_F(inputs, aBareBarDrawsTheOutlineAndTheFillOnly) {
    values v(4);
    v.index = 2;
    ui_progress_selector p(&menu);
    progress_setup(p, v);
    p.set_size(200.0f, 20.0f);
    p.style = 3;
    p.segment.sprite.bind_resources(str_shared("ui\\t"), str_shared("ui_base"), p.segment.tex_rect,
                                    str_shared(""));
    p.segment.sprite.flags |= ui_sprite::flag_force_ready;
    renderer.clear();
    p.draw(1.0f);
    EXPECT_EQ(env.lines.size(), 4u);
    ASSERT_EQ(env.rects.size(), 1u);
    EXPECT_FLOAT_EQ(env.rects[0].x, 151.0f);
    EXPECT_FLOAT_EQ(env.rects[0].w, 2.0f * 198.0f / 4.0f);
    EXPECT_EQ(env.rects[0].colour, 0xFFA6A6A6u);
    EXPECT_EQ(renderer.count, 0u) << "no knob";
    EXPECT_EQ(env.regular.prints.size(), 1u) << "the caption";
    p.style = 2;
    renderer.clear();
    p.draw(1.0f);
    EXPECT_EQ(renderer.count, 1u) << "the knob at the fill's end";
}

// ---- timers and sounds ---------------------------------------------------------------------------

TEST_F(inputs, aTimerFiresOnceAfterItsTimeOrEveryPeriodWithoutDrift) {
    env.handler_name = "tick";
    ui_timer once(&menu);
    once.time = 2.5f;
    once.handler = str_shared("tick");
    env.ms = 10000;
    ASSERT_TRUE(once.update());
    EXPECT_EQ(env.countdown_due, 12500);
    for (uint32_t t : {11000u, 12499u, 12500u, 13000u, 20000u}) {
        env.ms = t;
        once.tick();
    }
    EXPECT_EQ(env.calls.size(), 1u);
    EXPECT_EQ(once.due_ms, -1);

    env.calls.clear();
    ui_timer loop(&menu);
    loop.time = 1.0f, loop.looped = 1;
    loop.handler = str_shared("tick");
    env.ms = 0;
    loop.update();
    // Ticks 16 ms apart, one of them 300 ms late: due times count from the tick that fired.
    uint32_t fired_at[8] = {}, n = 0;
    for (uint32_t i = 0, t = 0; t <= 5000; ++i) {
        t += i == 120 ? 300 : 16;
        env.ms = t;
        const size_t before = env.calls.size();
        loop.tick();
        if (env.calls.size() > before && n < 8) fired_at[n++] = env.ms;
    }
    ASSERT_GE(n, 4u);
    EXPECT_EQ(fired_at[0], 1008u);
    EXPECT_GE(fired_at[2] - fired_at[1], 1000u);
    for (uint32_t i = 1; i < n; ++i)
        EXPECT_LE(fired_at[i] - fired_at[i - 1], 1016u + 300u) << i;
    EXPECT_LE(n, 5u);

    env.calls.clear();
    ui_timer hidden(&menu);
    hidden.time = 1.0f;
    hidden.handler = str_shared("tick");
    env.ms = 0;
    hidden.update();
    hidden.visible = 0;
    env.ms = 1500;
    hidden.tick();
    EXPECT_TRUE(env.calls.empty());
    hidden.visible = 1;
    env.ms = 4000;
    hidden.tick();
    EXPECT_EQ(env.calls.size(), 1u) << "at the first tick after it shows";
}

TEST_F(inputs, aSoundHolderPlaysOnceFadesOutAndStopsWithItsMenu) {
    ui_sound s(&menu);
    s.sound.name = str_shared("menu_theme");
    s.volume = 0.25f, s.accrue = 0.75f, s.falloff = 2.0f, s.looped = 1;
    s.play(true);
    s.play(true);
    EXPECT_EQ(env.plays, 1u);
    EXPECT_EQ(env.last_params.flags, 67u);
    EXPECT_FLOAT_EQ(env.last_params.fade_in, 0.75f);
    ASSERT_TRUE(s.sound.sound);
    EXPECT_FLOAT_EQ(s.sound.sound->volume, 0.25f);
    ref_ptr<sound_instance> first(s.sound.sound.get());
    s.play(false);
    EXPECT_FLOAT_EQ(first->fade_out_seconds, 2.0f);
    s.looped = 0;
    s.play(true);
    EXPECT_EQ(env.plays, 2u);
    EXPECT_EQ(env.last_params.flags, 66u);
    ref_ptr<sound_instance> second(s.sound.sound.get());
    s.on_menu_deactivate();
    EXPECT_FALSE(second->playing);
    EXPECT_LT(second->fade_out_seconds, 0.0f) << "at once, no fade";
    EXPECT_FALSE(s.sound.sound);
}

// ---- key binds -----------------------------------------------------------------------------------

class fake_binding final : public ui_binding {
  public:
    void refresh() override { ++refreshes; }
    choose_value key_text() override {
        choose_value c(str_shared(key.c_str()));
        c.set_small_field(6);
        return c;
    }
    void set_key(const str_shared& name) override { key = name.c_str(); }
    std::string key = "kW";
    uint32_t refreshes = 0;
};

TEST_F(inputs, aKeyBindCapturesTheNextKeyAndAsksWhenItIsTaken) {
    fake_binding forward, back;
    env.bindings = {{"forward", &forward}, {"back", &back}};
    env.key_holders = {{17, &forward}, {31, &back}};
    const struct {
        uint32_t key;
        bool used;
        const char* bound;
        size_t messages;
    } after_capture[] = {
        {ui_keys::escape, true, "kW", 0},
        {ui_keys::pad_a, false, "kW", 0}, // a pad button goes on to the menu
        {70, false, "kW", 0},             // kSCROLL
        {17, true, "kW", 0},              // the key it already has
        {30, true, "key30", 0},           // a free key
        {31, true, "kW", 1},              // another action's key: asked first
    };
    for (const auto& k : after_capture) {
        forward.key = "kW";
        env.messages.clear();
        ui_key_bind b(&menu);
        text_setup(b, 100.0f, 100.0f, 300.0f, 20.0f);
        b.caption = choose_value(str_shared("$volume"));
        b.bind = str_shared("forward");
        b.indent = 200.0f;
        env.cursor = vec2f{110.0f, 110.0f};
        b.draw(1.0f);
        ASSERT_TRUE(b.on_key_down(0, ui_keys::mouse0, 0, 0));
        EXPECT_TRUE(b.holds_focus());
        env.regular.prints.clear();
        b.draw(1.0f);
        ASSERT_EQ(env.regular.prints.size(), 2u);
        EXPECT_EQ(env.regular.prints[1].text, "???") << "while capturing";
        EXPECT_FLOAT_EQ(env.regular.prints[1].x, 300.0f);
        EXPECT_EQ(b.on_key_down(0, k.key, 0, 0), k.used) << k.key;
        EXPECT_FALSE(b.holds_focus());
        EXPECT_EQ(forward.key, k.bound) << k.key;
        ASSERT_EQ(env.messages.size(), k.messages) << k.key;
        if (k.messages) {
            EXPECT_EQ(env.messages[0], "$key_already_defined/3");
            env.message_done(env.message_user, 0);
            EXPECT_EQ(forward.key, "key31") << "the answer takes the key";
        }
        env.regular.prints.clear();
        b.draw(1.0f);
        ASSERT_EQ(env.regular.prints.size(), 2u);
        EXPECT_EQ(env.regular.prints[1].text, forward.key) << "the key shown again";
    }
    ui_key_bind idle(&menu);
    EXPECT_FALSE(idle.on_key_down(0, ui_keys::space, 0, 0)) << "only activation keys start a capture";
    EXPECT_TRUE(idle.on_key_down(0, ui_keys::enter, 0, 0));
    idle.on_blur();
    EXPECT_FALSE(idle.holds_focus()) << "leaving ends the capture";
}

TEST_F(inputs, aBindLabelShowsTheKeyInTheSchemesFifthColourAndNothingWithoutABinding) {
    fake_binding use;
    env.bindings = {{"use", &use}};
    env.scheme_index = 3;
    env.scheme.colors[4] = 0xFF00FF00u;
    ui_bind b(&menu);
    text_setup(b, 50.0f, 60.0f, 100.0f, 20.0f);
    b.color_scheme = 3;
    b.bind = str_shared("use");
    ASSERT_TRUE(b.update());
    b.draw(1.0f);
    ASSERT_EQ(env.regular.prints.size(), 1u);
    EXPECT_EQ(env.regular.prints[0].text, "kW");
    EXPECT_EQ(env.regular.prints[0].colour, 0xFF00FF00u);
    EXPECT_EQ(use.refreshes, 1u);
    b.bind = str_shared("jump");
    env.regular.prints.clear();
    b.draw(1.0f);
    EXPECT_TRUE(env.regular.prints.empty());
}

// ---- the edit box --------------------------------------------------------------------------------

struct edit_fixture {
    ui_edit_box e;
    explicit edit_fixture(test_menu& m, uint32_t max = 64) : e(&m) {
        e.name = str_shared("name");
        e.set_position(vec2f{100.0f, 100.0f});
        e.set_size(100.0f, 20.0f);
        e.font_name = str_shared("regular");
        e.bind_font();
        e.font_size = 20.0f / 768.0f;
        e.max_length = max;
        e.blink_time = 0.5f;
    }
    void type(std::initializer_list<uint32_t> keys, uint32_t mods = 0) {
        for (uint32_t k : keys)
            e.on_key_down(0, k, mods, 0);
    }
};

TEST_F(inputs, typingFollowsTheKeysModesAndLimit) {
    constexpr uint32_t k1 = 2, kA = 30, kB = 48, kBACK = 14, kLBRACKET = 26, kNUMPAD1 = 79;
    const struct {
        bool numeric;
        uint32_t max;
        std::vector<uint32_t> keys;
        uint32_t mods;
        const char* text;
    } cases[] = {
        {false, 64, {kA, kB, k1}, 0, "ab1"},
        {false, 64, {kA, k1}, 1, "A!"},
        {false, 64, {kLBRACKET, kNUMPAD1}, 0, ""},
        {true, 64, {kA, k1}, 0, "1"},
        {true, 64, {k1}, 1, ""},
        {false, 2, {kA, kB, k1}, 0, "ab"},
        {false, 0, {kA}, 0, ""},
        {false, 64, {kBACK, kA, kBACK, kBACK}, 0, ""},
    };
    for (const auto& k : cases) {
        edit_fixture f(menu, k.max);
        f.e.numeric = k.numeric;
        ASSERT_TRUE(f.e.on_key_down(0, ui_keys::enter, 0, 0)) << "starts editing";
        for (uint32_t key : k.keys)
            EXPECT_TRUE(f.e.on_key_down(0, key, k.mods, 0)) << "used while editing";
        EXPECT_STREQ(f.e.text(), k.text);
        EXPECT_EQ(f.e.length, std::strlen(k.text));
        EXPECT_STREQ(f.e.caption.text.c_str(), k.text) << "the caption follows";
    }
    edit_fixture f(menu);
    f.e.on_key_down(0, ui_keys::enter, 0, 0);
    EXPECT_FALSE(f.e.on_key_down(0, ui_keys::tab, 0, 0)) << "the menu moves on";
    EXPECT_FALSE(f.e.holds_focus());
    EXPECT_FALSE(f.e.on_key_down(0, kA, 0, 0)) << "not editing: not used";
}

TEST_F(inputs, aFocusOnlySelectsReturnEditsAndConfirmsIntoTheBoxsVariable) {
    constexpr uint32_t kA = 30, kB = 48, kBACK = 14;
    cmd_string player_name("t_edit_player_name", "noname");
    console::instance()->add(&player_name);
    edit_fixture f(menu);
    f.e.command = str_shared("t_edit_player_name");
    ASSERT_TRUE(f.e.update());
    EXPECT_STREQ(f.e.text(), "noname") << "the box shows its variable";
    f.e.on_focus(true);
    EXPECT_FALSE(f.e.holds_focus()) << "a focus moved here does not edit";
    EXPECT_FALSE(f.e.on_key_down(0, ui_keys::tab, 0, 0)) << "the menu moves on";
    EXPECT_TRUE(f.e.on_key_down(0, ui_keys::enter, 0, 0));
    EXPECT_TRUE(f.e.holds_focus());
    f.type({kBACK, kBACK, kBACK, kBACK, kBACK, kBACK, kA, kB});
    EXPECT_STREQ(player_name.get().c_str(), "noname") << "nothing is stored while typing";
    f.e.on_key_down(0, ui_keys::escape, 0, 0);
    EXPECT_STREQ(player_name.get().c_str(), "noname") << "Escape leaves the text unconfirmed";
    f.e.on_key_down(0, ui_keys::enter, 0, 0);
    f.type({kA});
    f.e.on_key_down(0, ui_keys::enter, 0, 0);
    EXPECT_FALSE(f.e.holds_focus());
    EXPECT_STREQ(player_name.get().c_str(), "aba") << "Return stores the name";
    ASSERT_TRUE(f.e.update());
    EXPECT_STREQ(f.e.text(), "aba");
    console::instance()->remove(&player_name);
}

TEST_F(inputs, aWideTextShowsItsEndBehindDotsAndPasswordsShowStars) {
    edit_fixture f(menu);
    f.e.set_caption(choose_value(str_shared("abcdefghijklmnop")));
    f.e.draw(1.0f);
    // 100 pixels less the cursor's 10 and the dots' 30: six characters.
    EXPECT_STREQ(f.e.shown(), "...klmnop");
    f.e.password = 1;
    f.e.draw(1.0f);
    EXPECT_STREQ(f.e.shown(), "...******");
    f.e.set_caption(choose_value(str_shared("abc")));
    f.e.draw(1.0f);
    EXPECT_STREQ(f.e.shown(), "***");
    ASSERT_FALSE(env.lines.empty());
    EXPECT_FLOAT_EQ(env.lines.back().width, 1.0f) << "not selected: a thin frame";
}

TEST_F(inputs, theCursorBlinksOnlyWhileSelectedAndEditing) {
    edit_fixture f(menu);
    f.e.set_caption(choose_value(str_shared("ab")));
    env.seconds = 10.0;
    f.e.draw(1.0f);
    EXPECT_STREQ(f.e.shown(), "ab");
    f.e.on_focus(true);
    f.e.on_key_down(0, ui_keys::enter, 0, 0);
    const struct {
        double t;
        const char* shown;
    } blink[] = {{10.2, "abI"}, {10.4, "abI"}, {10.6, "ab"}, {11.0, "ab"}, {11.2, "abI"}};
    for (const auto& k : blink) {
        env.seconds = k.t;
        f.e.draw(1.0f);
        EXPECT_STREQ(f.e.shown(), k.shown) << k.t;
    }
    EXPECT_FLOAT_EQ(env.lines.back().width, 3.0f);
    f.e.on_key_down(0, ui_keys::escape, 0, 0);
    for (double t : {11.8, 12.4}) {
        env.seconds = t;
        f.e.draw(1.0f);
        EXPECT_STREQ(f.e.shown(), "ab") << "selected, not editing";
    }
}

TEST_F(inputs, thePadsTextIsCutToTheLimitAndFiltered) {
    static char pad[1024];
    std::memset(pad, '7', sizeof pad); // no terminator of its own
    pad[3] = 'x';
    env.pad_text = pad;
    edit_fixture f(menu, 5000);
    f.e.numeric = 1;
    f.e.on_key_down(0, ui_keys::pad_a, 0, 0);
    // 1023 characters fit the buffer with its terminator; the "x" among them is filtered out.
    EXPECT_EQ(f.e.length, 1022u);
    EXPECT_EQ(std::strlen(f.e.text()), 1022u);
    EXPECT_EQ(std::strchr(f.e.text(), 'x'), nullptr);
    edit_fixture small(menu, 4);
    small.e.on_key_down(0, ui_keys::pad_a, 0, 0);
    EXPECT_STREQ(small.e.text(), "777x");
    env.pad_text = nullptr;
    small.e.on_key_down(0, ui_keys::pad_a, 0, 0);
    EXPECT_STREQ(small.e.text(), "777x") << "no pad input: the text stays";
}

} // namespace ui_inputs_tests
