// Buttons and option controls: the dialog button's activation, pointer, caption, shortcut, number
// and click; move groups; arrow and value selectors; check boxes; sliders.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "sound/manager/sound_ref.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/controls/ui_control_factory.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_move_group.h"
#include "ui/controls/options/ui_option.h"
#include "ui/controls/ui_slider.h"
#include "ui/controls/ui_space.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"
#include "ui/text/text_ref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ui_buttons_tests {

using control_test::base_keys;
using control_test::compile;
using control_test::control_fixture;
using control_test::reader;
using control_test::round_trip;
using control_test::table_scope;
using control_test::test_env;
using control_test::test_menu;

// Cuts the keys from "group_name" to the end, so keys that followed it would be lost as well. When
// the word is absent, find() gives npos and the whole string comes back.
std::string without_group(std::string keys) {
    return keys.substr(0, keys.find("group_name"));
}

std::string dialog_keys(const char* caption = "$k") {
    return std::string("font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\n"
                       "font_size : u16 = 24\ncaption : choose = \"") +
           caption +
           "\"\nsound : sound = \"ui_click\"\ndialog_result : u32 = 7\ndraw_shortcut : bool = false\n"
           "font_text_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
           "font_symt_color : color, u32 = 0xFFFFFFFF\nfont_text_size : fp32 = 24\n"
           "font_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\nbackground_flags : u8 = 2\n"
           "on_click : choose = \"on_press\"\non_click_args : stringz = \"go\"\ncontext_action : u32 = 2\n";
}

// Keys of one picture section. The four backslashes in the texture name leave two in the text that
// is compiled, since C++ takes one of each pair itself.
std::string icon_keys(const char* name, int w, int h) {
    return base_keys(name, 0, 0, w, h) +
           "texture : stringz = \"ui\\\\t\"\nshader : stringz = \"ui_base\"\ntechnics : stringz = \"\"\n"
           "tex_rect : vec4i = 0 0 16 16\ncolor : color, u32 = 0xFFFFFFFF\nscale : u32 = 1\n"
           "force_ready : bool = true\nicon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\n"
           "rotate : fp32 = 0\nfading_speed : fp32 = 0\nfaded_color : color, u32 = 0\n";
}

// Ends in a newline, as each key builder here does, so that the strings can be joined with + and
// nothing between them.
std::string option_keys(const char* option) {
    return std::string("option : stringz = \"") + option + "\"\non_value_changed : stringz = \"on_press\"\n";
}

// Wraps the keys in an unnamed record with the type number first. No newline is added before the
// closing brace, so keys must end in one.
std::string record(uint32_t type, const std::string& keys) {
    return "{\ntype : u32 = " + std::to_string(type) + "\n" + keys + "}\n";
}

// One menu of every class here.
std::string fixture_menu() {
    // The order of the records matters: the loading test expects types 3, 4, 5, 19 and 20 at list
    // positions 0 to 4 and casts each control by its position.
    return "controls : array \"rec_%04d\" {\n" +
           record(3, base_keys("button", 100, 100, 200, 30) + dialog_keys()) +
           record(4, base_keys("check", 100, 140, 300, 30) + dialog_keys() + option_keys("subtitles") +
                         "checked_item : section {\n" + icon_keys("on", 20, 20) +
                         "}\nunchecked_item : section {\n" + icon_keys("off", 20, 20) +
                         "}\nindent : fp32 = 200\n") +
           record(
               5,
               base_keys("value", 100, 180, 300, 30) + dialog_keys() + option_keys("quality") +
                   "left_arrow : section {\n" + icon_keys("l", 10, 20) + "}\nright_arrow : section {\n" +
                   icon_keys("r", 10, 20) +
                   "}\nindent : fp32 = 150\nwidth : fp32 = 100\nunsel_arrow_color : color, u32 = "
                   "0xFF808080\nsel_arrow_color : color, u32 = 0xFFFFFF00\nencoded_value : bool = true\n") +
           // A group names no group of its own.
           record(19, without_group(base_keys("group", 50, 50, 400, 300)) +
                          "particles_select : bool = false\nmarkers : bool = true\nmover : bool = true\n"
                          "interval : fp32 = 10\nauto_layout : bool = true\nrotation : s32 = 0\n"
                          "mover_speed : fp32 = 100\nmover_start : fp32 = 0\n"
                          "disabled_marker_color : color, u32 = 0\nnormal_marker_color : color, u32 = 0\n"
                          "selected_marker_color : color, u32 = 0\nhighlight_marker_color : color, u32 = 0\n"
                          "background_color : color, u32 = 0x80FF0000\ndont_draw_grid : bool = false\n"
                          "draw_enumeration : bool = true\n") +
           record(20, base_keys("slider", 0, 0, 20, 100) + "left_arrow : section {\n" +
                          icon_keys("up", 20, 10) + "}\nright_arrow : section {\n" +
                          icon_keys("down", 20, 10) + "}\nslider : section {\n" + icon_keys("thumb", 20, 5) +
                          "}\nmin : u32 = 0\nmax : u32 = 78\ncurrent : u32 = 39\nsteps : u32 = 10\n"
                          "orientation : bool = true\n") +
           "}\n";
}

// The input's side: the pad switch and the names of keys (one of them outside the table's
// characters in every layout).
class keys_env final : public text_env {
  public:
    // Installs itself for as long as it lives. The destructor puts back nullptr and not an earlier
    // environment, so two of these must not overlap in time.
    keys_env() { text_env_install(this); }
    ~keys_env() { text_env_install(nullptr); }
    bool pad_active() override { return pad; }
    // Writes 16-bit characters and a closing zero without knowing the size of out; the longest
    // name here, "Left", needs five places. Codes other than escape, left and tab give an empty
    // name. Tab gives a single character, 0x4E2D, and then the empty n adds nothing.
    void key_display_name(uint32_t code, bool active_layout, uint16_t* out) override {
        (void)active_layout;
        const char* n = code == ui_keys::escape ? "Esc" : code == ui_keys::left ? "Left" : "";
        uint32_t i = 0;
        if (code == ui_keys::tab) out[i++] = 0x4E2D;
        for (; *n; ++n)
            out[i++] = uint16_t(*n);
        out[i] = 0;
    }
    bool pad = false;
};

// An option item of n values; applying and refreshing are counted.
class fake_option final : public ui_option_item {
  public:
    // The item starts at index 0 with both counters at zero, so a test can compare applies and
    // refreshes with exact numbers.
    explicit fake_option(uint8_t n) : count(n) {}
    void apply() override { ++applies; }
    void refresh() override { ++refreshes; }
    void revert() override {}
    uint8_t value_count() override { return count; }
    uint8_t current_index() override { return index; }
    // Wraps at the end: with 3 values, index 2 goes to (2 + 1) % 3 = 0. The test of count keeps an
    // item without values from dividing by zero.
    void next() override { index = count ? uint8_t((index + 1) % count) : 0; }
    // Adds count before subtracting so that the sum does not fall below zero: with 3 values, index
    // 0 goes to (0 + 3 - 1) % 3 = 2.
    void previous() override { index = count ? uint8_t((index + count - 1) % count) : 0; }
    void set_index(uint8_t i) override { index = i; }
    choose_value value_text() override {
        // Only index 0 has a text of its own; index 1 and anything above it share "$v1", which the
        // table turns into "high".
        choose_value v(str_shared(index == 0 ? "$v0" : "$v1"));
        return v;
    }
    bool pending() override { return false; }
    uint8_t count, index = 0;
    uint32_t applies = 0, refreshes = 0;
};

struct buttons : control_fixture {
    // Captions in the tests are keys of this table, so a caption of "$k" is printed as "Play". The
    // text of "$long" is 19 characters, enough to need more than one line in the narrow caption of
    // the check box test.
    table_scope table{{"$k", "Play"}, {"$v0", "low"}, {"$v1", "high"}, {"$long", "aaaa bbbb cccc dddd"}};
    keys_env keys;
    // A button of the regular font at (x, y), w x h.
    void make(ui_dialog& b, float x, float y, float w, float h, const char* caption = "$k") {
        b.name = str_shared("b");
        // Both positions are set because they serve different tests. set_position() gives the
        // place on screen for a button without a group. When layout() joins a group, the local
        // position is counted from the group's: (10, 20) in a group at (50, 100) puts the button's
        // top at 120.
        b.local_position[0] = int32_t(x), b.local_position[1] = int32_t(y);
        b.set_position(vec2f{x, y});
        b.set_size(w, h);
        b.font_name = str_shared("regular");
        // bind_font() takes no name, so font_name has to be set before the call.
        b.bind_font();
        // Font sizes are held as a fraction of a 768-pixel height, here 24 / 768 = 0.03125.
        b.font_size = 24.0f / 768.0f;
        b.caption = choose_value(str_shared(caption));
        b.on_click = str_shared("on_press");
        b.on_click_args = str_shared("go");
        b.dialog_result = 7;
    }
};

// ---- the factory ---------------------------------------------------------------------------------

TEST_F(buttons, aMenuOfEveryClassLoadsItsKeysAndSavesThemBack) {
    reader r(fixture_menu());
    u_vector<ui_control*> list;
    // Created before the load so that it catches what loading logs; a line with "! " in it would
    // fail the check below.
    test_support::log_recorder log;
    // An ASSERT and not an EXPECT, since everything after it indexes list from 0 to 4.
    ASSERT_EQ(ui_load_controls(&menu, "options", list, *r), 5u);
    EXPECT_FALSE(log.contains("! "));
    const uint8_t ids[] = {3, 4, 5, 19, 20};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(list[i]->type_id(), ids[i]) << i;
        // Declared before back, so it is destroyed after it and the stream does not outlive the
        // storage it was made with.
        storage_ref out;
        ref_ptr<archive_stream> back;
        // The list holds base pointers, and each case casts to the class that belongs to the id,
        // so round_trip() is called with the concrete type.
        switch (ids[i]) {
        case 3:
            back = round_trip(*static_cast<ui_dialog*>(list[i]), out);
            break;
        case 4:
            back = round_trip(*static_cast<ui_check_box*>(list[i]), out);
            break;
        case 5:
            back = round_trip(*static_cast<ui_value_selector*>(list[i]), out);
            break;
        case 19:
            back = round_trip(*static_cast<ui_move_group*>(list[i]), out);
            break;
        default:
            back = round_trip(*static_cast<ui_slider*>(list[i]), out);
            break;
        }
        // A fresh control from the factory reads what the first one wrote, which shows that the
        // saved form is complete enough to load without the source text.
        ui_control* again = ui_control_factory_create(&menu, ids[i]);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->load(*back)) << "type " << int(ids[i]) << " reads what it wrote";
        EXPECT_EQ(again->name, list[i]->name);
        ui_control_destroy(again);
    }
    auto* b = static_cast<ui_dialog*>(list[0]);
    EXPECT_FLOAT_EQ(b->text_size, 0.03125f) << "font_text_size 24 is kept as a fraction";
    EXPECT_EQ(b->dialog_result, 7u);
    EXPECT_EQ(b->context_action, 2u);
    EXPECT_STREQ(b->on_click_args.c_str(), "go");
    {
        // Written back whole: read again it is the same fraction.
        storage_ref out;
        ref_ptr<archive_stream> back = round_trip(*b, out);
        // A second load catches an error of scale that one load would hide: if the fraction
        // 0.03125 were saved as it stands and divided by 768 again on reading, the size would come
        // out far smaller.
        ui_dialog again(&menu);
        ASSERT_TRUE(again.load(*back));
        EXPECT_FLOAT_EQ(again.text_size, 0.03125f);
        EXPECT_STREQ(again.sound.name.c_str(), "ui_click");
    }
    auto* v = static_cast<ui_value_selector*>(list[2]);
    EXPECT_FLOAT_EQ(v->indent, 150.0f);
    EXPECT_EQ(v->left_arrow.get_color(), 0xFF808080u) << "the arrows start unselected";
    EXPECT_EQ(v->encoded_value, 1);
    // An option name that the menu does not know is not a loading error: the control is still
    // created and its option pointer stays null.
    EXPECT_EQ(v->option, nullptr) << "the options menu has no \"quality\"";
    auto* g = static_cast<ui_move_group*>(list[3]);
    EXPECT_EQ(g->draw_enumeration, 1);
    EXPECT_FLOAT_EQ(g->interval, 10.0f);
    auto* s = static_cast<ui_slider*>(list[4]);
    EXPECT_EQ(s->max, 78u);
    EXPECT_EQ(s->orientation, 1);
    // The loaded controls belong to the caller, so the test destroys them itself.
    for (ui_control* c : list)
        ui_control_destroy(c);
}

// ---- the dialog button ---------------------------------------------------------------------------

TEST_F(buttons, aPressWritesTheResultAndCallsTheHandlerByKeyOrByAClickInside) {
    // The button covers x 100 to 300 and y 100 to 130, so (150, 110) hits it and (350, 110) is to
    // its right. The other cases put the cursor at (0, 0), outside the button, to show that keys
    // and actions do not depend on the pointer. The last action_use case differs from the first
    // one only in the menu flag, which turns the action off.
    const struct {
        uint32_t action, key;
        bool pad;
        uint32_t menu_flags;
        vec2f cursor;
        bool used;
    } cases[] = {
        {0, ui_keys::mouse0, false, 0, {150, 110}, true},  // inside
        {0, ui_keys::mouse0, false, 0, {350, 110}, false}, // outside
        {0, ui_keys::enter, false, 0, {0, 0}, true},
        {0, ui_keys::numpad_enter, false, 0, {0, 0}, true},
        {0, ui_keys::pad_a, true, 0, {0, 0}, true},
        {ui_keys::action_menu_ok, 1, false, 0, {0, 0}, true},
        {ui_keys::action_use, 99, false, 0, {0, 0}, true}, // keyboard and mouse
        {ui_keys::action_use, 99, true, 0, {0, 0}, false}, // the pad
        {ui_keys::action_use, 99, false, 0x10000, {0, 0}, false},
        {0, ui_keys::space, false, 0, {0, 0}, false},
    };
    for (const auto& k : cases) {
        // A new button for each case, while the menu and the environment are shared; that is why
        // result, flags, calls, pad and cursor are set again below.
        ui_dialog b(&menu);
        make(b, 100, 100, 200, 30);
        env.pad = k.pad, env.cursor = k.cursor;
        menu.flags = k.menu_flags, menu.result = 0;
        env.calls.clear();
        EXPECT_EQ(b.on_key_down(k.action, k.key, 0, 0), k.used) << k.action << "/" << k.key;
        // The result is written only by a press that was used; otherwise the 0 set above must
        // remain.
        EXPECT_EQ(menu.result, k.used ? 7u : 0u) << k.action << "/" << k.key;
        ASSERT_EQ(env.calls.size(), k.used ? 1u : 0u) << k.action << "/" << k.key;
        if (k.used) {
            EXPECT_EQ(env.calls[0].from, &b);
            EXPECT_EQ(env.calls[0].args, "go");
        }
    }
    ui_dialog unknown(&menu);
    make(unknown, 100, 100, 200, 30);
    // The handler is looked up by name. A name that is not found must cost only the call: the key
    // still counts as used and the result is still written.
    unknown.on_click = str_shared("no_such_handler");
    menu.result = 0;
    env.calls.clear();
    EXPECT_TRUE(unknown.on_key_down(0, ui_keys::enter, 0, 0)) << "an unknown handler is still a press";
    EXPECT_EQ(menu.result, 7u);
    EXPECT_TRUE(env.calls.empty());
}

TEST_F(buttons, inRowModeTheWholeRowOfTheGroupIsClickable) {
    ui_move_group g(&menu);
    g.name = str_shared("rows");
    g.set_position(vec2f{50.0f, 100.0f});
    g.set_size(500.0f, 200.0f);
    g.interval = 40.0f;
    ui_dialog b(&menu);
    make(b, 10, 20, 100, 24);
    b.group_name = str_shared("rows");
    // The group is found by its name among the menu's controls, so both must be in this list
    // before layout() is called.
    menu.controls = {&g, &b};
    b.layout();
    ASSERT_EQ(b.group, &g);
    // Layout puts the button at x 60 to 160. The group spans 50 to 550, so x 500 is outside the
    // button and inside the row.
    env.cursor = vec2f{500.0f, 130.0f}; // right of the text, inside the row
    EXPECT_FALSE(b.is_pointer_over()) << "without the row flag only the control counts";
    b.flags |= ui_dialog::flag_row;
    float r[4];
    // The row takes its left and right from the group and its height from the interval. It is
    // centred on the button: the interval of 40 exceeds the height of 24 by 16, so the row starts
    // 8 above the button's top of 120 and runs from 112 to 152.
    b.get_rect(r);
    EXPECT_FLOAT_EQ(r[0], 50.0f);
    EXPECT_FLOAT_EQ(r[2], 550.0f);
    EXPECT_FLOAT_EQ(r[1], 120.0f - (40.0f - 24.0f) * 0.5f);
    EXPECT_FLOAT_EQ(r[3], r[1] + 40.0f);
    EXPECT_TRUE(b.is_pointer_over());
    // Exactly on the left edge, to fix that the comparison is strict.
    env.cursor = vec2f{50.0f, 130.0f};
    EXPECT_FALSE(b.is_pointer_over()) << "the row's edges are outside";
}

TEST_F(buttons, aButtonWithoutCaptionDrawsOnlyInAMenuThatAsks) {
    ui_dialog b(&menu);
    make(b, 100, 100, 200, 30, "");
    // The flush counter tells the two empty cases apart: without the menu flag draw() leaves
    // before touching the font, while with it the font is flushed though nothing was printed.
    b.draw(1.0f);
    EXPECT_TRUE(env.regular.prints.empty());
    EXPECT_EQ(env.regular.flushes, 0u);
    menu.flags = ui_dialog::menu_flag_draw_empty;
    b.draw(1.0f);
    EXPECT_GT(env.regular.flushes, 0u) << "drawn, with nothing to print";
    b.caption = choose_value(str_shared("$k"));
    env.regular.prints.clear();
    // Alpha 0 with a caption present and the menu flag still set, so the colour alone is what
    // stops the printing.
    b.font_color = 0x00FFFFFFu;
    b.draw(1.0f);
    EXPECT_TRUE(env.regular.prints.empty()) << "a transparent colour draws nothing";
}

TEST_F(buttons, theColourFollowsTheSchemeByState) {
    // The environment knows a single scheme, number 3. Its entries are used by state: 0 for a
    // normal button, 2 for a selected one and 3 for a disabled one.
    env.scheme_index = 3;
    env.scheme.colors[0] = 0xFF000001u, env.scheme.colors[2] = 0xFF000003u,
    env.scheme.colors[3] = 0xFF000004u;
    ui_dialog b(&menu);
    make(b, 0, 0, 10, 10);
    b.color_scheme = 3;
    b.set_selected(1);
    EXPECT_EQ(b.font_color, 0xFF000003u);
    b.set_selected(0);
    EXPECT_EQ(b.font_color, 0xFF000001u);
    b.set_enabled(0);
    EXPECT_EQ(b.font_color, 0xFF000004u);
    // Scheme 9 does not exist here. Enabling the button would otherwise give entry 0, so the
    // disabled colour that remains shows that a failed lookup changes nothing.
    b.color_scheme = 9;
    b.set_enabled(1);
    EXPECT_EQ(b.font_color, 0xFF000004u) << "no scheme keeps the colour";
}

TEST_F(buttons, theShortcutShowsTheKeysNameOrThePadsGlyph) {
    // The pad decides between a glyph and a key name in brackets. An action with no binding on the
    // current side gives an empty text: action 5 has a key but no glyph. The question marks are
    // escaped because two of them before a closing bracket form a trigraph in older C++.
    const struct {
        uint32_t action;
        bool pad;
        const char* text;
    } cases[] = {
        {2, false, "(Esc)"}, {2, true, "<xpad_b>"},  {1, true, "<xpad_a>"},
        {5, true, ""},       {5, false, "(Left)"},   {0, false, ""},
        {7, false, ""},      {4, false, "(\?\?\?)"}, // a name the table cannot show in any layout
    };
    for (const auto& k : cases) {
        ui_dialog b(&menu);
        b.context_action = k.action;
        // The pad switch is kept twice, once in the controls' environment and once in the text
        // side's, and the two must agree.
        env.pad = keys.pad = k.pad;
        const str_shared t = b.shortcut_text();
        EXPECT_STREQ(t.empty() ? "" : t.c_str(), k.text) << k.action << " pad " << k.pad;
    }
}

TEST_F(buttons, theShortcutIsDrawnJustLeftOfTheCaptionWhichMovesRightForIt) {
    ui_dialog b(&menu);
    make(b, 100, 100, 300, 30);
    b.context_action = 2;
    // The shortcut has sizes of its own, apart from the caption's font_size. They are made equal
    // so that the widths below come out at 10 pixels a character for both texts.
    b.text_size = b.sym_size = b.symt_size = 24.0f / 768.0f;
    b.draw(1.0f);
    ASSERT_EQ(env.regular.prints.size(), 1u);
    // The caption's place without a shortcut, 100, is the base for the shifts measured below.
    const float plain_x = env.regular.prints[0].x;
    EXPECT_FLOAT_EQ(plain_x, 100.0f);
    env.regular.prints.clear();
    b.draw_shortcut = 1;
    b.draw(1.0f);
    ASSERT_EQ(env.regular.prints.size(), 2u);
    // The caption is printed first and the shortcut second; the indexes rely on that order.
    const auto& caption = env.regular.prints[0];
    const auto& shortcut = env.regular.prints[1];
    EXPECT_EQ(caption.text, "Play");
    EXPECT_EQ(shortcut.text, "(Esc)");
    // Half the shortcut and its 8-pixel gap: (50 + 8) / 2.
    EXPECT_NEAR(caption.x, plain_x + 29.0f, 0.5f);
    // "(Esc)" is five characters, or 50 pixels. With the caption at 129 the shortcut runs from 75
    // to 125.
    EXPECT_NEAR(shortcut.x + 50.0f, caption.x - 4.0f, 0.5f) << "it ends four pixels left of the caption";
    // With the caption at 129 the rectangle starts at 100 and ends at 169, the 40 being the four
    // characters of "Play".
    EXPECT_NEAR(b.hit_rect[0], caption.x - 29.0f, 0.5f) << "the hit rectangle covers both";
    EXPECT_NEAR(b.hit_rect[2], caption.x + 40.0f, 0.5f);
    env.regular.prints.clear();
    menu.in_activation = true;
    b.draw(1.0f);
    EXPECT_EQ(env.regular.prints.size(), 1u) << "no shortcut while the menu activates";
}

TEST_F(buttons, aNumberedGroupCountsTheEnabledButtonsBeforeEach) {
    ui_move_group g(&menu);
    g.name = str_shared("list");
    g.draw_enumeration = 1;
    ui_dialog b[4] = {ui_dialog(&menu), ui_dialog(&menu), ui_dialog(&menu), ui_dialog(&menu)};
    menu.controls = {&g};
    for (int i = 0; i < 4; ++i) {
        make(b[i], 100, float(100 + 40 * i), 200, 30);
        b[i].group_name = str_shared("list");
        menu.controls.push_back(&b[i]);
    }
    // layout() is what joins a button to its group, so it runs only after the group and the
    // buttons are all in the menu's list.
    for (ui_dialog& d : b)
        d.layout();
    // Written to the field directly and after the layout, so the button is still a member of the
    // group when the numbers are counted.
    b[1].enabled = 0;
    // The second button is disabled and is skipped by the count: the first, third and fourth get
    // 1, 2 and 3. The disabled one gets 4, one past the three enabled ones.
    const char* expected[4] = {"1", "4", "2", "3"};
    for (int i = 0; i < 4; ++i) {
        env.regular.prints.clear();
        b[i].draw_list_number(1.0f);
        ASSERT_EQ(env.regular.prints.size(), 1u) << i;
        EXPECT_EQ(env.regular.prints[0].text, expected[i]) << i;
        EXPECT_FLOAT_EQ(env.regular.prints[0].x, 100.0f) << "it ends at the button's left edge";
        // The alignment is left in the font by the last print; with value 1 the x given is where
        // the text ends.
        EXPECT_EQ(env.regular.halign, 1);
    }
    g.draw_enumeration = 0;
    env.regular.prints.clear();
    b[0].draw_list_number(1.0f);
    EXPECT_TRUE(env.regular.prints.empty());
}

TEST_F(buttons, aClickDoesNotOverlapItselfAndStopsWithTheMenu) {
    ui_dialog b(&menu);
    b.sound.name = str_shared("ui_click");
    b.play_click_sound();
    b.play_click_sound();
    EXPECT_EQ(env.plays, 1u) << "the first click still plays";
    ASSERT_TRUE(b.sound.sound);
    // Stands in for the sound running out. The button keeps its instance and starts a new one only
    // when the old one has finished.
    b.sound.sound->state = sound_instance::state_finished;
    b.play_click_sound();
    EXPECT_EQ(env.plays, 2u);
    // A second reference keeps the instance alive after the button drops its own, so that its
    // playing flag can still be read.
    ref_ptr<sound_instance> playing(b.sound.sound.get());
    b.on_menu_deactivate();
    EXPECT_FALSE(b.sound.sound);
    EXPECT_FALSE(playing->playing) << "a playing click stops with the menu";
    ui_dialog silent(&menu);
    silent.play_click_sound();
    EXPECT_EQ(env.plays, 2u) << "no sound, no click";
}

TEST_F(buttons, theSelectionBarAndTheUnderlineFollowTheRow) {
    ui_move_group g(&menu);
    g.name = str_shared("rows");
    g.background_color = 0x80FF0000u;
    g.interval = 40.0f;
    g.set_size(400.0f, 200.0f);
    ui_dialog b(&menu);
    make(b, 100, 100, 200, 24);
    b.group_name = str_shared("rows");
    menu.controls = {&g, &b};
    b.layout();
    b.draw_background(1.0f);
    EXPECT_TRUE(env.lines.empty()) << "neither selected nor underlined";
    // The field is set directly, because the bar depends on selected and not on the colour change
    // that set_selected() makes.
    b.selected = 1;
    b.draw_background(0.5f);
    ASSERT_EQ(env.lines.size(), 1u);
    EXPECT_FLOAT_EQ(env.lines[0].from.x, 100.0f - 12.0f);
    EXPECT_FLOAT_EQ(env.lines[0].to.x, 300.0f + 12.0f);
    EXPECT_EQ(env.lines[0].colour, 0x40FF0000u);
    b.selected = 0;
    b.flags |= ui_dialog::flag_underlined;
    env.lines.clear();
    b.draw_background(1.0f);
    ASSERT_EQ(env.lines.size(), 1u);
    // The underline lies 3 pixels below the button, at y 127. Its alpha is a fifth of full, 51,
    // and does not come from the 0x80 of the group's background.
    EXPECT_FLOAT_EQ(env.lines[0].from.y, 100.0f + 24.0f + 3.0f);
    EXPECT_FLOAT_EQ(env.lines[0].width, 3.0f);
    EXPECT_EQ(env.lines[0].colour >> 24, uint32_t(255 * 0.2f));
}

// ---- move groups ---------------------------------------------------------------------------------

struct group_fixture {
    // A group at (100, 50) with n buttons that the fixture owns. The buttons are on the heap
    // because their number is known only at run time; the menu's list holds the same pointers
    // without owning them.
    test_menu& menu;
    ui_move_group g;
    std::vector<ui_dialog*> members;
    group_fixture(test_menu& m, uint32_t n, float speed) : menu(m), g(&m) {
        g.name = str_shared("g");
        g.set_position(vec2f{100.0f, 50.0f});
        g.mover = 1;
        g.mover_speed = speed;
        g.interval = 10.0f;
        // This number appears in the log line that ends a slide, which the tests match in full.
        g.tab_index = 4;
        menu.controls = {&g};
        for (uint32_t i = 0; i < n; ++i) {
            ui_dialog* d = new ui_dialog(&m);
            d->name = str_shared(("m" + std::to_string(i)).c_str());
            // Tab order runs against the order of creation: with n = 3, m0 gets 3, m1 gets 2 and
            // m2 gets 1. A layout that used creation order would therefore be noticed.
            d->tab_index = uint8_t(n - i);
            d->flags = ui_dialog::flag_row;
            d->group_name = str_shared("g");
            // Added before layout(), and after the group, so that the group can be found by name.
            menu.controls.push_back(d);
            members.push_back(d);
            d->layout();
        }
    }
    // The buttons are deleted in the body, while g still exists, since members are destroyed only
    // after it. The menu's list is then cleared because its pointers no longer lead anywhere.
    ~group_fixture() {
        for (ui_dialog* d : members)
            delete d;
        menu.controls.clear();
    }
};

TEST_F(buttons, aSlideEndsOnTheTargetsAndSaysSoOnce) {
    test_support::log_recorder log;
    group_fixture f(menu, 2, 100.0f);
    // Keeps the stacking of rows out of the test, so that only the slide moves the buttons.
    f.g.auto_layout = 0;
    for (ui_dialog* d : f.members)
        d->set_position(vec2f{0.0f, d->get_position().y}); // start left of the places
    // The slide is timed from the clock at update(), so the start time is set first. At 100 pixels
    // a second, half a second brings a button from 0 to 50.
    env.seconds = 1.0;
    ASSERT_TRUE(f.g.update());
    EXPECT_EQ(f.g.moving, 1);
    env.seconds = 1.5;
    f.g.tick();
    EXPECT_FLOAT_EQ(f.members[0]->get_position().x, 50.0f);
    EXPECT_EQ(f.g.moving, 1);
    // After 1.5 seconds the distance would be 150, past the target at 100, so the button has to be
    // held at the target.
    env.seconds = 2.5;
    f.g.tick();
    EXPECT_FLOAT_EQ(f.members[0]->get_position().x, 100.0f) << "put exactly on the target";
    EXPECT_EQ(f.g.moving, 0);
    // One more tick after the end. The count below would be 2 if a finished slide reported itself
    // again.
    f.g.tick();
    int n = 0;
    for (const std::string& l : log.lines())
        n += l == "Move group control [4] is finished";
    EXPECT_EQ(n, 1);
}

TEST_F(buttons, slideEdgeCases) {
    {
        // No members: nothing starts, and a slide started earlier ends at the first tick.
        test_support::log_recorder log;
        group_fixture f(menu, 0, 100.0f);
        // update() succeeds on an empty group, but moving stays 0 because there is nothing to
        // slide.
        EXPECT_TRUE(f.g.update());
        EXPECT_EQ(f.g.moving, 0);
        // Set by hand, since update() does not start a slide here. With no member left to wait
        // for, the tick has to end it and log the line.
        f.g.moving = 1;
        f.g.tick();
        EXPECT_EQ(f.g.moving, 0);
        EXPECT_TRUE(log.has_line("Move group control [4] is finished"));
    }
    {
        // Speed 0: a member at its target never arrives; one left of it is put on it.
        group_fixture f(menu, 2, 0.0f);
        f.g.update();
        // Moved off its target after update(), so that one member sits on the target and the other
        // is left of it.
        f.members[1]->set_position(vec2f{20.0f, 0.0f});
        // The time passed has no effect on the distance at speed 0, so three ticks show a lasting
        // state and not just a slow slide.
        for (double t : {1.0, 2.0, 3.0}) {
            env.seconds = t;
            f.g.tick();
        }
        EXPECT_EQ(f.g.moving, 1);
        EXPECT_FLOAT_EQ(f.members[1]->get_position().x, 100.0f);
        // Hidden, the one at its target neither moves nor keeps the slide.
        f.members[0]->visible = 0;
        f.g.tick();
        EXPECT_EQ(f.g.moving, 1) << "the other still sits on its target";
        f.members[1]->visible = 0;
        // Hidden members are passed over, so with both hidden none holds the slide open and it
        // ends.
        f.g.tick();
        EXPECT_EQ(f.g.moving, 0);
    }
}

TEST_F(buttons, autoLayoutStacksTheRowsInTabOrder) {
    group_fixture f(menu, 3, 10.0f);
    // Without the mover, update() puts the rows in place at once and no tick is needed.
    f.g.mover = 0;
    ui_icon other(&menu); // not a button: left where it is
    other.group_name = str_shared("g");
    menu.controls.push_back(&other);
    other.layout();
    // Set after layout(), which places the control itself and would overwrite an earlier position.
    other.set_position(vec2f{7.0f, 7.0f});
    ASSERT_TRUE(f.g.update());
    // Tab order is the reverse of creation here.
    EXPECT_FLOAT_EQ(f.members[2]->get_position().y, 50.0f);
    // Each row is one interval of 10 below the one before, starting at the group's own y of 50:
    // 50, 60, 70.
    EXPECT_FLOAT_EQ(f.members[1]->get_position().y, 60.0f);
    EXPECT_FLOAT_EQ(f.members[0]->get_position().y, 70.0f);
    EXPECT_FLOAT_EQ(f.members[0]->get_position().x, 100.0f);
    EXPECT_FLOAT_EQ(other.get_position().y, 7.0f);
    // The members do not share the layer: the first takes the group's and the next is one higher,
    // here 10 and 11.
    f.g.set_layer(10);
    EXPECT_EQ(f.g.members()[0]->layer, 10);
    EXPECT_EQ(f.g.members()[1]->layer, 11);
    f.g.set_visible(0);
    EXPECT_EQ(f.members[0]->visible, 0);
    // Takes the icon out of the group while both still exist; as the later local, it is destroyed
    // before f.
    other.leave_group();
}

TEST_F(buttons, aGroupTurnsItsMembersAboutItsOwnPosition) {
    ui_move_group g(&menu);
    g.set_position(vec2f{100.0f, 50.0f});
    g.rotation = 90;
    // With the identity for the menu, the result holds the group's own turn and nothing else.
    menu.transform = matrix::identity();
    const matrix m = g.get_transform();
    // (100, 60) is 10 below the group: a quarter turn takes it 10 to the left.
    const float x = 100.0f * m[0][0] + 60.0f * m[1][0] + m[3][0];
    // The point is multiplied as a row vector, so the translation is read from the fourth row,
    // m[3].
    const float y = 100.0f * m[0][1] + 60.0f * m[1][1] + m[3][1];
    EXPECT_NEAR(x, 90.0f, 1e-3f);
    EXPECT_NEAR(y, 50.0f, 1e-3f);
}

TEST_F(buttons, aGroupThatGoesFirstLeavesItsMembersWithoutAGroup) {
    // On the heap, so that the test can delete it while the button is still alive.
    auto* g = new ui_move_group(&menu);
    g->name = str_shared("g");
    ui_dialog d(&menu);
    d.group_name = str_shared("g");
    menu.controls = {g, &d};
    d.layout();
    ASSERT_EQ(d.group, g);
    // Repeating the layout must not add the button to the member list a second time.
    d.layout();
    EXPECT_EQ(g->members().size(), 1u) << "joined once";
    // A group that goes away clears the pointer in its members; without that, d would keep the
    // address of a deleted group.
    delete g;
    EXPECT_EQ(d.group, nullptr);
}

// ---- option selectors ----------------------------------------------------------------------------

struct selector_fixture {
    // A selector wired to a fake option without going through a menu's options. The selector holds
    // only a pointer to the item, which the fixture owns.
    ui_value_selector s;
    fake_option option;
    selector_fixture(test_menu& m, uint8_t values) : s(&m), option(values) {
        s.name = str_shared("sel");
        s.set_position(vec2f{100.0f, 100.0f});
        s.set_size(300.0f, 20.0f);
        // These fix the arrows that the tests aim at. The left one starts at 100 + 150 = 250 and
        // the right one ends 100 further, at 350. With pictures 10 wide they cover 250 to 260 and
        // 340 to 350.
        s.indent = 150.0f, s.width = 100.0f;
        s.left_arrow.set_size_xy(10.0f, 20.0f);
        s.right_arrow.set_size_xy(10.0f, 20.0f);
        s.font_name = str_shared("regular");
        s.bind_font();
        s.font_size = 20.0f / 768.0f;
        s.caption = choose_value(str_shared("$k"));
        s.on_value_changed = str_shared("on_press");
        s.sound.name = str_shared("ui_click");
        s.option = &option;
    }
};

TEST_F(buttons, arrowsAndKeysStepTheOptionAndWrapAround) {
    // There are three values, so stepping right from 2 gives 0 and stepping left from 0 gives 2.
    // The strafe actions come with unrelated key codes to show that the action alone is enough. A
    // click between the arrows is not used and leaves the value as it was.
    const struct {
        uint8_t start;
        uint32_t action, key;
        vec2f cursor;
        bool used;
        uint8_t after;
    } cases[] = {
        {2, 0, ui_keys::right, {0, 0}, true, 0},           {0, 0, ui_keys::left, {0, 0}, true, 2},
        {1, 0, ui_keys::pad_dpad_right, {0, 0}, true, 2},  {1, 0, ui_keys::pad_dpad_left, {0, 0}, true, 0},
        {1, ui_keys::action_rstrafe, 17, {0, 0}, true, 2}, {1, ui_keys::action_lstrafe, 32, {0, 0}, true, 0},
        {1, 0, ui_keys::mouse0, {255, 110}, true, 0},  // on the left arrow
        {1, 0, ui_keys::mouse0, {345, 110}, true, 2},  // on the right arrow
        {1, 0, ui_keys::mouse0, {300, 110}, false, 1}, // between them
        {1, 0, ui_keys::enter, {0, 0}, false, 1},
    };
    for (const auto& k : cases) {
        selector_fixture f(menu, 3);
        f.option.index = k.start;
        env.cursor = k.cursor;
        env.calls.clear();
        EXPECT_EQ(f.s.on_key_down(k.action, k.key, 0, 0), k.used) << k.action << "/" << k.key;
        EXPECT_EQ(f.option.index, k.after) << k.action << "/" << k.key;
        // A used key steps the option, applies it, marks the change and calls the handler, each
        // once. An unused key does none of these.
        EXPECT_EQ(f.option.applies, k.used ? 1u : 0u);
        EXPECT_EQ(f.s.changed, k.used ? 1 : 0);
        EXPECT_EQ(env.calls.size(), k.used ? 1u : 0u) << "the value-changed handler";
    }
}

TEST_F(buttons, aSelectorClicksOnlyForTwoValuesOrMoreAndActivationClearsTheChange) {
    selector_fixture one(menu, 1);
    // The key counts as used even though stepping a single value leads back to the same index.
    EXPECT_TRUE(one.s.on_key_down(0, ui_keys::right, 0, 0));
    EXPECT_EQ(env.plays, 0u) << "a single value steps silently";
    selector_fixture two(menu, 2);
    EXPECT_TRUE(two.s.on_key_down(0, ui_keys::right, 0, 0));
    EXPECT_EQ(env.plays, 1u);
    EXPECT_EQ(two.s.changed, 1);
    // update() clears the change mark that the key press set and refreshes the option, so an edit
    // starts from the option's present value.
    EXPECT_TRUE(two.s.update());
    EXPECT_EQ(two.s.changed, 0);
    EXPECT_EQ(two.option.refreshes, 1u) << "activation starts an edit";
    // A language switch waiting: the option took the key, nothing else happens.
    class taking final : public ui_option_item {
      public:
        // Claims whatever input it is offered. With apply() counted, the test can tell a key taken
        // by the option from an ordinary step.
        bool offer_input(uint32_t, uint32_t) override { return true; }
        void apply() override { ++applies; }
        void refresh() override {}
        void revert() override {}
        uint8_t value_count() override { return 2; }
        uint8_t current_index() override { return 0; }
        void next() override {}
        void previous() override {}
        void set_index(uint8_t) override {}
        choose_value value_text() override { return choose_value(); }
        bool pending() override { return false; }
        uint32_t applies = 0;
    } takes;
    two.s.option = &takes;
    env.reload_pending = true;
    EXPECT_TRUE(two.s.on_key_down(0, ui_keys::right, 0, 0));
    EXPECT_EQ(takes.applies, 0u);
    // Without an option nothing is stepped and no key is used.
    two.s.option = nullptr;
    EXPECT_FALSE(two.s.on_key_down(0, ui_keys::right, 0, 0));
}

TEST_F(buttons, hoverColoursTheArrowUnderThePointerUntilTheNextDraw) {
    selector_fixture f(menu, 3);
    f.s.unsel_arrow_color = 0xFF808080u, f.s.sel_arrow_color = 0xFFFFFF00u;
    env.cursor = vec2f{255.0f, 110.0f};
    // The pointer comes from the environment's cursor; the vector passed in is all zeros. The
    // return value says whether an arrow is under the pointer.
    EXPECT_TRUE(f.s.on_mouse(vec4f{0, 0, 0, 0}));
    EXPECT_EQ(f.s.hovered, &f.s.left_arrow);
    EXPECT_EQ(f.s.left_arrow.get_color(), 0xFFFFFF00u);
    env.cursor = vec2f{300.0f, 110.0f};
    EXPECT_FALSE(f.s.on_mouse(vec4f{0, 0, 0, 0}));
    EXPECT_EQ(f.s.left_arrow.get_color(), 0xFF808080u);
    EXPECT_EQ(f.s.right_arrow.get_color(), 0xFF808080u);
    f.s.font_color = 0xFF123456u;
    // draw() gives both arrows the font colour, so a hover colour has to be set again by a later
    // on_mouse().
    f.s.draw(1.0f);
    EXPECT_EQ(f.s.left_arrow.get_color(), 0xFF123456u) << "drawn in the text colour";
}

TEST_F(buttons, theValueTextIsCentredBetweenTheArrows) {
    // Runs through the alignments of the caption to show that none of them moves the value text.
    for (uint8_t h : {0, 1, 2}) {
        selector_fixture f(menu, 2);
        f.option.index = 1;
        f.s.h_alignment = h;
        env.regular.prints.clear();
        f.s.draw(1.0f);
        // back() on an empty vector is undefined, so the test stops here if nothing was printed.
        ASSERT_FALSE(env.regular.prints.empty());
        // The value is printed after the caption, which makes it the last entry.
        const auto& value = env.regular.prints.back();
        EXPECT_EQ(value.text, "high");
        // Left arrow 250..260, right arrow 340..350: the middle of 260 and 340.
        EXPECT_FLOAT_EQ(value.x, 300.0f) << int(h);
        EXPECT_EQ(env.regular.halign, 2);
    }
}

// ---- check boxes ---------------------------------------------------------------------------------

struct check_fixture {
    // A check box covering 100 to 400 by 100 to 130 with 20-pixel items. It has no
    // on_value_changed handler, so a toggle shows only in the option, the sound and the drawing.
    ui_check_box c;
    fake_option option;
    check_fixture(test_menu& m, uint8_t values) : c(&m), option(values) {
        c.name = str_shared("check");
        c.set_position(vec2f{100.0f, 100.0f});
        c.set_size(300.0f, 30.0f);
        c.checked_item.set_size_xy(20.0f, 20.0f);
        c.unchecked_item.set_size_xy(20.0f, 20.0f);
        c.font_name = str_shared("regular");
        c.bind_font();
        c.font_size = 20.0f / 768.0f;
        c.caption = choose_value(str_shared("$k"));
        c.sound.name = str_shared("ui_click");
        c.option = &option;
    }
};

TEST_F(buttons, aCheckBoxTogglesOnItsKeysAndOnAClickOverIt) {
    const struct {
        uint32_t action, key;
        vec2f cursor;
        bool toggles;
    } cases[] = {
        {0, ui_keys::space, {0, 0}, true},          {0, ui_keys::enter, {0, 0}, true},
        {0, ui_keys::numpad_enter, {0, 0}, true},   {0, ui_keys::pad_a, {0, 0}, true},
        {ui_keys::action_menu_ok, 5, {0, 0}, true}, {ui_keys::action_use, 5, {0, 0}, true},
        {0, ui_keys::mouse0, {305, 115}, true}, // on the item
        {0, ui_keys::mouse0, {150, 110}, true}, // on the control
        {0, ui_keys::mouse0, {700, 500}, false},    {0, ui_keys::right, {0, 0}, false},
    };
    for (const auto& k : cases) {
        check_fixture f(menu, 2);
        f.c.draw(1.0f); // places the item
        env.cursor = k.cursor;
        // The environment lives through all the cases and its count keeps growing, so each case
        // compares only the difference.
        const uint32_t plays = env.plays;
        EXPECT_EQ(f.c.on_key_down(k.action, k.key, 0, 0), k.toggles) << k.action << "/" << k.key;
        // The option has two values and starts at 0, so one toggle takes it to 1.
        EXPECT_EQ(f.option.index, k.toggles ? 1 : 0) << k.action << "/" << k.key;
        EXPECT_EQ(env.plays - plays, k.toggles ? 1u : 0u);
    }
}

TEST_F(buttons, threeValuesCycleAndOnlyTheSecondShowsChecked) {
    check_fixture f(menu, 3);
    // From index 0 the presses give 1, 2, 0 and 1, and only index 1 counts as checked.
    const uint8_t checked[] = {1, 0, 0, 1};
    for (uint8_t want : checked) {
        f.c.on_key_down(0, ui_keys::space, 0, 0);
        // checked is brought up to date by draw(), so the test draws before reading it.
        f.c.draw(1.0f);
        EXPECT_EQ(f.c.checked, want) << int(f.option.index);
    }
    // Taken away while checked is 1, so the 0 after the next draw shows that a missing option
    // clears the mark.
    f.c.option = nullptr;
    EXPECT_FALSE(f.c.on_key_down(0, ui_keys::space, 0, 0)) << "no option, no toggle";
    f.c.draw(1.0f);
    EXPECT_EQ(f.c.checked, 0);
}

TEST_F(buttons, theCaptionWrapsBeforeTheItemAndKeepsItsAlphaWhileTheItemFades) {
    check_fixture f(menu, 2);
    f.c.caption = choose_value(str_shared("$long"));
    f.c.indent = 110.0f; // 90 pixels for the caption: "aaaa bbbb " is 100
    f.c.font_color = 0xC0FFFFFFu;
    f.c.draw(0.5f);
    ASSERT_GE(env.regular.prints.size(), 2u);
    // The right end of the longest line, counted from the control's left edge at 100, with 10
    // pixels a character.
    float widest = 0.0f;
    for (const auto& p : env.regular.prints)
        widest = std::max(widest, p.x + 10.0f * float(p.text.size()) - 100.0f);
    EXPECT_LE(widest, 90.0f + 10.0f) << "each line ends before the item (a trailing space aside)";
    EXPECT_GT(env.regular.prints.back().y, env.regular.prints.front().y) << "more than one line";
    for (const auto& p : env.regular.prints)
        EXPECT_EQ(p.colour, 0xC0FFFFFFu) << "the caption's own alpha";
    // Half of 255 is cut down to 127, or 0x7F. The fade reaches the item only and not the caption.
    EXPECT_EQ(f.c.shown_item().get_color(), 0x7FFFFFFFu) << "the item at half the fade";
    // The item starts at 100 + 110 = 210 and is centred in the height: 100 + (30 - 20) / 2 = 105.
    EXPECT_FLOAT_EQ(f.c.shown_item().get_position().x, 210.0f);
    EXPECT_FLOAT_EQ(f.c.shown_item().get_position().y, 105.0f);
}

// ---- sliders -------------------------------------------------------------------------------------

struct slider_fixture {
    // Min is left at its default. The range of 78 suits the 100-pixel height: 80 remain between
    // two turned arrows of 10, and a pixel less at each end gives one pixel per unit.
    ui_slider s;
    explicit slider_fixture(test_menu& m) : s(&m) {
        s.set_position(vec2f{0.0f, 0.0f});
        s.set_size(20.0f, 100.0f);
        // Horizontal pictures: 10 wide, 20 high; the thumb 5 x 20.
        s.left_arrow.set_size_xy(10.0f, 20.0f);
        s.right_arrow.set_size_xy(10.0f, 20.0f);
        s.thumb.set_size_xy(5.0f, 20.0f);
        s.max = 78, s.current = 39, s.steps = 10;
    }
};

TEST_F(buttons, aVerticalSliderTurnsItsPicturesOnceAndPlacesTheThumbByUnits) {
    slider_fixture f(menu);
    f.s.orientation = 1;
    f.s.draw(1.0f);
    // The picture was 10 wide and 20 high, so a height of 10 shows that width and height have
    // changed places.
    EXPECT_FLOAT_EQ(f.s.left_arrow.size.y, 10.0f) << "turned";
    // The thumb's lowest place is 11, just past the arrow, and 39 units of one pixel bring it to
    // 50. Its height is the 10 steps at the same scale.
    EXPECT_FLOAT_EQ(f.s.thumb.get_position().y, 50.0f);
    EXPECT_FLOAT_EQ(f.s.thumb.size.y, 10.0f);
    EXPECT_FLOAT_EQ(f.s.right_arrow.get_position().y, 90.0f);
    // Turning swaps the stored sizes, so a second turn would bring the height back to 20.
    f.s.draw(1.0f);
    EXPECT_FLOAT_EQ(f.s.left_arrow.size.y, 10.0f) << "not turned again";
    // A range of zero must not be divided by: the thumb goes to its first place with no height.
    f.s.max = 0;
    f.s.draw(1.0f);
    EXPECT_FLOAT_EQ(f.s.thumb.get_position().y, 11.0f) << "no range: at the top";
    EXPECT_FLOAT_EQ(f.s.thumb.size.y, 0.0f);
}

TEST_F(buttons, aHorizontalSliderNeverMovesItsThumb) {
    slider_fixture f(menu);
    // An odd place that no computation would give, so that any movement of the thumb is noticed.
    f.s.thumb.set_position(vec2f{3.0f, 4.0f});
    for (uint32_t c : {0u, 39u, 70u}) {
        f.s.current = c;
        f.s.draw(1.0f);
        EXPECT_FLOAT_EQ(f.s.thumb.get_position().x, 3.0f);
        EXPECT_FLOAT_EQ(f.s.thumb.size.x, 5.0f);
    }
    // The right arrow is still placed: the control is 20 wide and the picture 10, so it starts at
    // 10.
    EXPECT_FLOAT_EQ(f.s.right_arrow.get_position().x, 10.0f);
    EXPECT_FLOAT_EQ(f.s.left_arrow.size.x, 10.0f) << "pictures as made";
}

} // namespace ui_buttons_tests
