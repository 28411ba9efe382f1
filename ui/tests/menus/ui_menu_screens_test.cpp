// Menus read from their data and driven as the player drives them: the back keys, the focus by
// keys and stick, the quick hint, the child's dimming, the slide, the message menu, the registries
// and colour schemes of the manager, and the handlers that start a game or a chapter.
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/strings/str_shared.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "testing/log_recorder.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_icon.h"
#include "ui/controls/ui_list_box.h"
#include "ui/manager/menu_handlers.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"
#include "ui/menus/video_skip.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/triggers/event_triggers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ui_menu_screens_tests {

using control_test::base_keys;
using control_test::reader;
using control_test::test_env;

class named_level final : public isession_level {
  public:
    const std::string& level_name() const override { return name; }
    std::string name = "demo\\yard";
};

std::string button(const char* name, int x, int y, int tab, uint32_t flags = 0, uint32_t action = 0,
                   const char* click = "", uint32_t result = 0) {
    std::string keys = base_keys(name, x, y, 120, 40, "", flags);
    keys.replace(keys.find("tab_index : u8 = 1"), 18, "tab_index : u8 = " + std::to_string(tab));
    return "{\ntype : u32 = 3\n" + keys +
           "font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\nfont_size : u16 = 24\n"
           "caption : choose = \"$b\"\nsound : sound = \"\"\ndialog_result : u32 = " +
           std::to_string(result) +
           "\ndraw_shortcut : bool = false\nfont_text_color : color, u32 = 0xFFFFFFFF\n"
           "font_sym_color : color, u32 = 0xFFFFFFFF\nfont_symt_color : color, u32 = 0xFFFFFFFF\n"
           "font_text_size : fp32 = 24\nfont_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\n"
           "background_flags : u8 = 0\non_click : choose = \"" +
           click + "\"\non_click_args : stringz = \"\"\ncontext_action : u32 = " + std::to_string(action) +
           "\n}\n";
}

std::string menu(const char* name, const std::string& controls, uint32_t type = 0, uint32_t flags = 0) {
    return std::string("{\nmenu_name : stringz = \"") + name +
           "\"\non_activate : choose = \"\"\non_deactivate : choose = \"\"\non_confirm_close : choose = "
           "\"\"\n"
           "menu_type : u8 = " +
           std::to_string(type) + "\nmenu_flags : u32 = " + std::to_string(flags) +
           "\nfade_in_time : fp32 = 0\noffset : vec2f = 0 0\nforce_on_activate : bool = false\n"
           "controls : array \"rec_%04d\" {\n" +
           controls + "}\n}\n";
}

std::string menus_file(const std::string& menus) {
    return "menus : array \"rec_%04d\" {\n" + menus + "}\n";
}

// Three buttons in tab order 1, 2, 3 (the second passive where asked).
std::string three_buttons(uint32_t second_flags = 0) {
    return button("one", 100, 100, 1) + button("two", 100, 150, 2, second_flags) +
           button("three", 100, 200, 3);
}

struct screens : ::testing::Test {
    test_env env;
    control_test::table_scope table{{"$b", "B"}};
    named_level level;
    ui_manager m;
    void SetUp() override {
        g_engine.level = &level;
        g_engine.set_paused(false);
    }
    void TearDown() override {
        m.hide_all();
        g_engine.level = nullptr;
        g_engine.set_paused(false);
    }
    void load(const std::string& menus) {
        reader r(menus_file(menus));
        m.load_from(nullptr, r.ar.get());
    }
    ui_menu* open(const char* name) { return m.show_menu(str_shared(name)); }
    std::string focused(ui_menu* menu) const {
        return menu && menu->focused ? menu->focused->name.c_str() : "<none>";
    }
};

// ---- reading -------------------------------------------------------------------------------------

TEST_F(screens, aMenuThatFailsToReadIsDroppedAndTheRestLoad) {
    test_support::log_recorder log;
    // The second element lacks its type and flags.
    load(menu("first", three_buttons()) + "{\nmenu_name : stringz = \"broken\"\n}\n" + menu("third", ""));
    EXPECT_TRUE(log.has_line("! [ui] menu 1 of \"menus\" refused"));
    EXPECT_NE(m.find_menu(str_shared("first")), nullptr);
    EXPECT_EQ(m.find_menu(str_shared("broken")), nullptr);
    EXPECT_NE(m.find_menu(str_shared("third")), nullptr);
    EXPECT_EQ(m.find_menu(str_shared("first"))->controls.size(), 3u);
}

TEST_F(screens, colourSchemesAppendOnReloadTheFirstOfAnIdWinsAndThreeFollowsTheLevel) {
    const std::string schemes =
        "particles : section {\nname : particles, str_shared = \"\"\nselect_button : particles, str_shared = "
        "\"\"\n}\nline_segment : section {\n}\nfill_segment : section {\n}\nlist_box_nav_arrow : section "
        "{\n}\n"
        "wait_circle : section {\n}\ncredits : section {\n}\n"
        "menu_track : camera_track, str_shared = \"menu\\\\loop\"\n"
        "color_schemes : array \"rec_%04d\" {\n"
        "{\nbutton_enabled : vec4i = 1 2 3 255\nbutton_highlight : vec4i = 0 0 0 0\nbutton_selected : vec4i "
        "= 0 0 "
        "0 0\nbutton_disabled : vec4i = 0 0 0 0\nbind_label_color : vec4i = 0 0 0 0\nid : u8 = 1\n}\n"
        "{\nbutton_enabled : vec4i = 9 9 9 128\nbutton_highlight : vec4i = 0 0 0 0\nbutton_selected : vec4i "
        "= 0 0 "
        "0 0\nbutton_disabled : vec4i = 0 0 0 0\nbind_label_color : vec4i = 0 0 0 0\nid : u8 = 2\n}\n}\n";
    reader first(schemes), second(schemes);
    m.load_from(first.ar.get(), nullptr);
    m.load_from(second.ar.get(), nullptr);
    EXPECT_EQ(m.color_scheme_records(), 4u) << "a reload appends";
    EXPECT_STREQ(m.menu_track().c_str(), "menu\\loop") << "read past the sprites and the credits";
    ASSERT_NE(m.color_scheme(1), nullptr);
    EXPECT_EQ(m.color_scheme(1)[0], 0xFF010203u);
    struct row {
        const char* level;
        bool has_level;
        uint32_t want;
    };
    const std::string menu_level = campaign_start_folder();
    for (const row& r : {row{menu_level.c_str(), true, 0xFF010203u}, row{"demo\\yard", true, 0x80090909u},
                         row{"", false, 0u}}) {
        level.name = r.level;
        g_engine.level = r.has_level ? &level : nullptr;
        const uint32_t* c = m.color_scheme(3);
        EXPECT_EQ(c ? c[0] : 0u, r.want) << r.level;
    }
}

// ---- back keys -----------------------------------------------------------------------------------

TEST_F(screens, whichKeysCloseWhichMenu) {
    load(menu("plain", three_buttons()) + menu("no_back", three_buttons(), 0, menu_flag_no_back) +
         menu("leaderboard_signout", three_buttons()) + menu("child", three_buttons()) +
         menu("message_menu", button("btn_ok", 0, 0, 1) + button("btn_cancel", 0, 0, 2)));
    struct row {
        const char* menu;
        bool as_child, swap;
        uint32_t key;
        bool closes;
    };
    using namespace menu_keys;
    const row rows[] = {
        {"plain", false, false, escape, true},    {"plain", false, false, pad_b, true},
        {"plain", false, false, mouse1, true},    {"plain", false, false, start, true},
        {"plain", false, true, enter, true},      {"plain", false, true, escape, false},
        {"child", true, false, start, false},     {"child", true, false, mouse1, true},
        {"no_back", false, false, escape, false}, {"leaderboard_signout", false, false, escape, false},
    };
    for (const row& r : rows) {
        if (r.as_child) open("plain");
        ui_menu* menu = open(r.menu);
        ASSERT_NE(menu, nullptr) << r.menu;
        menu->swap_confirm_keys = r.swap;
        // No control takes the key.
        menu->set_focus(nullptr, true);
        menu->on_key_down(0, r.key, 0, 0);
        EXPECT_EQ(!menu->active, r.closes) << r.menu << " key " << r.key << (r.swap ? " swapped" : "");
        m.hide_all();
    }
    // The message menu closes by key only while one of its buttons is enabled.
    ui_menu* box = m.find_menu(str_shared("message_menu"));
    ASSERT_TRUE(m.show_message(choose_value(str_shared("$b")), nullptr, nullptr, str_shared(""), 0x4, false,
                               nullptr));
    box->set_focus(nullptr, true);
    box->on_key_down(0, escape, 0, 0);
    EXPECT_TRUE(box->active) << "btn_yes and btn_no are missing: nothing enabled closes it";
    m.hide_all();
    ASSERT_TRUE(m.show_message(choose_value(str_shared("$b")), nullptr, nullptr, str_shared(""), 0x2, false,
                               nullptr));
    box->set_focus(nullptr, true);
    box->on_key_down(0, escape, 0, 0);
    EXPECT_FALSE(box->active);
}

TEST_F(screens, aWithoutLevelMenuNeverClosesByKey) {
    load(menu("front", three_buttons(), 0, menu_flag_without_level));
    ui_menu* front = open("front");
    front->set_focus(nullptr, true);
    front->on_key_down(0, menu_keys::escape, 0, 0);
    EXPECT_TRUE(front->active);
}

// ---- focus ---------------------------------------------------------------------------------------

TEST_F(screens, focusFollowsTabOrderWithoutWrapAndSkipsPassiveControls) {
    load(menu("m", three_buttons(ui_control::flag_passive)));
    ui_menu* menu = open("m");
    EXPECT_EQ(focused(menu), "one") << "the first by tab order";
    using namespace menu_keys;
    struct step {
        uint32_t key;
        const char* then;
    };
    for (const step& s : {step{down, "three"}, step{down, "three"}, step{tab, "three"}, step{up, "one"},
                          step{left, "one"}, step{dpad_down, "three"}, step{dpad_up, "one"}}) {
        menu->on_key_down(0, s.key, 0, 0);
        EXPECT_EQ(focused(menu), s.then) << "key " << s.key;
    }
    // With shift held the arrows do not move the focus.
    menu->on_key_down(0, down, 1, 0);
    EXPECT_EQ(focused(menu), "one");
}

TEST_F(screens, backFromTheSecondOfTwoEqualTabIndicesGoesBeforeTheFirst) {
    load(menu("m", button("a", 0, 0, 1) + button("b", 0, 50, 2) + button("c", 0, 100, 2)));
    ui_menu* menu = open("m");
    menu->set_focus(menu->find_control(str_shared("c")), true);
    menu->focus_previous();
    EXPECT_EQ(focused(menu), "a");
}

TEST_F(screens, oneStickDeflectionMovesOnceUntilItComesBackToTheCentre) {
    load(menu("m", three_buttons()));
    ui_menu* menu = open("m");
    env.ms = 1000;
    menu->stick_time_ms = 0;
    menu->on_pad_axes(0.0f, -0.9f, 0, 0, 0, 0);
    EXPECT_EQ(focused(menu), "two");
    env.ms = 1500;
    menu->on_pad_axes(0.0f, -0.9f, 0, 0, 0, 0);
    EXPECT_EQ(focused(menu), "two") << "held: no second move";
    menu->on_pad_axes(0.0f, 0.0f, 0, 0, 0, 0);
    env.ms = 1550;
    menu->on_pad_axes(0.0f, -0.9f, 0, 0, 0, 0);
    EXPECT_EQ(focused(menu), "two") << "100 ms after the centre at the soonest";
    env.ms = 1600;
    menu->on_pad_axes(0.0f, -0.9f, 0, 0, 0, 0);
    EXPECT_EQ(focused(menu), "three");
}

TEST_F(screens, shortcutsPressTheButtonOfTheirContextActionAndSwappingTradesConfirmAndBack) {
    load(menu("m", button("plain", 0, 0, 1) + button("confirm", 0, 50, 2, 0, 1, "on_press")));
    ui_menu* menu = open("m");
    menu->set_focus(nullptr, true);
    menu->on_key_down(0, menu_keys::q, 0, 0);
    EXPECT_EQ(env.calls.size(), 0u) << "no button of action 3";
    menu->on_key_down(0, menu_keys::enter, 0, 0);
    EXPECT_EQ(env.calls.size(), 1u) << "Enter is shortcut 1";
    menu->swap_confirm_keys = true;
    menu->on_key_down(0, menu_keys::escape, 0, 0);
    EXPECT_EQ(env.calls.size(), 2u) << "swapped, Escape is shortcut 1";
    EXPECT_TRUE(menu->active);
    menu->on_key_down(0, menu_keys::enter, 0, 0);
    EXPECT_FALSE(menu->active) << "swapped, Enter closes";
}

TEST_F(screens, aQuickHintClosesOnlyOnUseAndIsNotShownWithoutQuickHints) {
    load(menu("hint", three_buttons(), 3, menu_flag_no_pause));
    ui_menu* hint = open("hint");
    ASSERT_NE(hint, nullptr);
    hint->set_focus(nullptr, true);
    hint->on_key_down(menu_keys::forward, 17, 0, 0);
    EXPECT_TRUE(hint->active);
    hint->on_key_down(menu_keys::use, 18, 0, 0);
    EXPECT_FALSE(hint->active);
    console::instance()->execute("g_quick_hints 0");
    EXPECT_EQ(open("hint"), nullptr);
    console::instance()->execute("g_quick_hints 1");
}

// ---- drawing and lifecycle -----------------------------------------------------------------------

TEST_F(screens, aChildDimsOrHidesItsParentByItsType) {
    std::string all = menu("parent", three_buttons());
    for (uint32_t t = 0; t <= 7; ++t)
        all += menu(("child_" + std::to_string(t)).c_str(), three_buttons(), t, menu_flag_no_pause);
    load(all);
    for (uint32_t t = 0; t <= 7; ++t) {
        if (t == 3) continue; // a quick hint is its own case
        ui_menu* parent = open("parent");
        ASSERT_NE(open(("child_" + std::to_string(t)).c_str()), nullptr);
        const float want = (t == 1 || t == 2 || t == 6) ? 0.5f : 0.0f;
        EXPECT_FLOAT_EQ(parent->draw_alpha(), want) << "child type " << t;
        m.hide_all();
    }
}

TEST_F(screens, aTopMenuSlidesFromMinusTwoToZeroInAThirdOfASecond) {
    load(menu("m", three_buttons()) + menu("c", three_buttons(), 0, menu_flag_no_pause));
    env.seconds = 10.0;
    ui_menu* menu = open("m");
    EXPECT_FLOAT_EQ(menu->slide_offset, -2.0f);
    env.seconds = 10.15;
    menu->update();
    EXPECT_NEAR(menu->slide_offset, -1.0f, 1e-3f);
    env.seconds = 10.31;
    menu->update();
    EXPECT_FLOAT_EQ(menu->slide_offset, 0.0f);
    EXPECT_FLOAT_EQ(open("c")->slide_offset, 0.0f) << "a child does not slide";
}

// A shell turn whose work takes the milliseconds listed (one per turn); the menu closes by Escape
// at the turn asked, or the program closes there.
struct scripted_frame final : ui_manager::modal_frame {
    test_env* env = nullptr;
    ui_menu* menu = nullptr;
    std::vector<uint32_t> work_ms;
    uint32_t close_at = 0;
    bool quit = false;
    uint64_t clock = 1000;
    uint32_t turns = 0, tasks = 0;
    std::vector<uint32_t> sleeps;
    uint64_t now_ms() override { return clock; }
    bool pump_input() override {
        ++turns;
        if (turns == close_at) {
            if (quit) return false;
            menu->on_key_down(0, menu_keys::escape, 0, 0);
        }
        return true;
    }
    void draw() override {
        const uint32_t w = work_ms[(turns - 1) % work_ms.size()];
        clock += w;
        env->seconds += 0.1;
    }
    void run_tasks() override { ++tasks; }
    void sleep_ms(uint32_t ms) override {
        sleeps.push_back(ms);
        clock += ms;
    }
};

TEST_F(screens, aModalMenuTurnsPacedFramesUntilItClosesAndEndsWithTheProgram) {
    load(menu("modal", three_buttons()));
    env.seconds = 10.0;
    scripted_frame f;
    f.env = &env;
    f.menu = m.find_menu(str_shared("modal"));
    f.work_ms = {4, 20, 15, 0};
    f.close_at = 5;
    m.run_modal_menu(str_shared("modal"), &f);
    EXPECT_FALSE(f.menu->active);
    EXPECT_EQ(f.turns, 5u);
    EXPECT_EQ(f.tasks, 10u) << "the tasks run twice a turn";
    // (16 - work) x 3 / 4, at least 1.
    EXPECT_EQ(f.sleeps, (std::vector<uint32_t>{9, 1, 1, 12, 9}));
    EXPECT_NEAR(f.menu->slide_offset, 0.0f, 1e-4f) << "the manager's update ran each turn";

    scripted_frame closed;
    closed.env = &env;
    closed.menu = f.menu;
    closed.work_ms = {1};
    closed.close_at = 2;
    closed.quit = true;
    m.run_modal_menu(str_shared("modal"), &closed);
    EXPECT_EQ(closed.turns, 2u);
    EXPECT_FALSE(closed.menu->active) << "closing the program closes the menu";
    EXPECT_EQ(m.current_menu(), nullptr);

    scripted_frame unused;
    m.run_modal_menu(str_shared("no_such_menu"), &unused);
    EXPECT_EQ(unused.turns, 0u);
}

TEST_F(screens, theResultFlagIsTrueOnlyForResultOne) {
    load(menu("message_menu", button("btn_ok", 300, 400, 1, 0, 1, "", 1) + button("btn_cancel", 500, 400, 2) +
                                  button("btn_yes", 0, 0, 3) + button("btn_no", 0, 0, 4)));
    for (uint32_t result : {0u, 1u, 2u}) {
        bool flag = result != 1;
        ASSERT_TRUE(m.show_message(choose_value(str_shared("$b")), nullptr, nullptr, str_shared(""), 3, false,
                                   &flag));
        m.current_menu()->result = result;
        m.current_menu()->deactivate(false);
        EXPECT_EQ(flag, result == 1) << result;
    }
}

TEST_F(screens, theMessageMenuEnablesTheButtonsOfTheMaskAndCentresALoneOk) {
    load(menu("message_menu", button("btn_ok", 300, 400, 1) + button("btn_cancel", 500, 400, 2) +
                                  button("btn_yes", 0, 0, 3) + button("btn_no", 0, 0, 4)));
    ui_menu* box = m.find_menu(str_shared("message_menu"));
    struct row {
        uint32_t buttons;
        float ok_x;
        bool enabled[4];
    };
    for (const row& r : {row{0, (1024.0f - 120.0f) / 2, {false, false, false, false}},
                         row{1, (1024.0f - 120.0f) / 2, {true, false, false, false}},
                         row{6, 300.0f, {false, true, true, false}}}) {
        ASSERT_TRUE(m.show_message(choose_value(str_shared("$b")), nullptr, nullptr, str_shared(""),
                                   r.buttons, false, nullptr));
        const char* names[] = {"btn_ok", "btn_cancel", "btn_yes", "btn_no"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(box->find_control(str_shared(names[i]))->is_enabled(), r.enabled[i])
                << r.buttons << names[i];
        EXPECT_FLOAT_EQ(box->find_control(str_shared("btn_ok"))->get_position().x, r.ok_x) << r.buttons;
        m.hide_all();
    }
}

TEST_F(screens, missingMenusAreLoggedAndPopupsListedTwiceGoTogether) {
    test_support::log_recorder log;
    load(menu("ui_popup", "", 1, menu_flag_no_pause));
    EXPECT_EQ(open("no_such_menu"), nullptr);
    EXPECT_TRUE(log.has_line("!G menu 'no_such_menu' is missing"));
    m.open_menu(str_shared("also_missing"));
    EXPECT_FALSE(log.contains("also_missing")) << "open_menu is silent";
    ASSERT_NE(m.push_popup(str_shared("ui_popup")), nullptr);
    m.push_popup(str_shared("ui_popup"));
    EXPECT_EQ(m.popup_count(), 1u) << "listed once by push";
    EXPECT_FALSE(log.contains("Activate menu [ui_popup]")) << "a pop-up opens quietly";
    m.remove_popup(str_shared("ui_popup"));
    EXPECT_EQ(m.popup_count(), 0u);
}

TEST_F(screens, aRegistryKeepsTheFirstEntryOfAName) {
    const str_shared name("back_cancel_handler");
    const ui_handler_entry* first = m.find_handler(name);
    ASSERT_NE(first, nullptr) << "the table registers it";
    const ui_handler_fn fn = first->fn;
    EXPECT_FALSE(m.add_handler(
        name, [](void*, ui_control*, const str_shared&) {}, nullptr));
    EXPECT_EQ(m.find_handler(name)->fn, fn);
    EXPECT_EQ(m.find_handler(str_shared("")), nullptr);
}

// ---- the way into a game -------------------------------------------------------------------------

// The handlers act on the manager the process shares.
struct ways_in : ::testing::Test {
    test_env env;
    control_test::table_scope table{{"$b", "B"}};
    named_level level;
    std::string campaign = g_core.campaign_marker;
    xbox_state* saved_xbox = g_xbox;
    xbox_state* x = xbox_state::create();
    void SetUp() override {
        g_engine.level = &level;
        g_xbox = x;
    }
    void TearDown() override {
        ui_manager::instance()->hide_all();
        ui_manager::destroy();
        g_engine.level = nullptr;
        g_engine.set_paused(false);
        g_core.campaign_marker = campaign;
        g_xbox = saved_xbox;
        xbox_state::destroy(x);
    }
    static void run(const char* handler, ui_control* from, const char* args) {
        const ui_handler_entry* h = ui_manager::instance()->find_handler(str_shared(handler));
        ASSERT_NE(h, nullptr) << handler;
        h->fn(h->user, from, str_shared(args));
    }
};

TEST_F(ways_in, theVersionedMenuNameFollowsTheCampaign) {
    test_support::log_recorder log;
    for (const char* marker : {"Ulmar", "tessik", ""}) {
        g_core.campaign_marker = marker;
        run("open_menu_handler_version", nullptr, "chapters_menu");
    }
    EXPECT_TRUE(log.has_line("!G menu 'chapters_menu_ulmar' is missing"));
    EXPECT_TRUE(log.has_line("!G menu 'chapters_menu_tessik' is missing"));
    EXPECT_TRUE(log.has_line("!G menu 'chapters_menu_' is missing"));
    const std::string long_name(300, 'a');
    run("open_menu_handler_version", nullptr, long_name.c_str());
    EXPECT_FALSE(log.contains("!G menu 'aaaa")) << "a cut name opens nothing";
}

TEST_F(ways_in, startingALevelQueuesTheIntroVideoTheMapAndThePlayerInOrder) {
    test_support::log_recorder log;
    g_core.campaign_marker = "tessik";
    menu_start_level("tessik\\l00_intro_1");
    console::instance()->run_queue();
    const std::vector<std::string> want = {"^r_video intro_dark async", "^change_map tessik\\l00_intro_1",
                                           "^save_player tessik\\l00_intro_1"};
    std::vector<std::string> got;
    for (const std::string& l : log.lines())
        if (!l.empty() && l[0] == '^') got.push_back(l);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), want);
}

// A script's receiver of one signal, listed with the level's signals.
struct signal_ear final : signal_listener {
    int heard = 0;
    str_shared signal_name() const override { return str_shared("new_game_start"); }
    void on_signal() override { ++heard; }
};

TEST_F(ways_in, aSurvivalThenDifficultyTwoLeavesTheSettingsPendingAndRaisesTheEvent) {
    igame_level* level = game_new<igame_level>(16);
    g_level = level;
    signal_ear ear;
    level->script_events.add_signal_listener(&ear);
    ui_manager* ui = ui_manager::instance();
    ui_menu* step1 = new ui_menu;
    step1->menu_name = "new_game_menu";
    ui_list_box* modes = new ui_list_box(step1);
    modes->name = "list_box";
    modes->add(str_shared("$b"), str_shared(""), str_shared("1"), 1);
    step1->controls.push_back(modes);
    ui_menu* step2 = new ui_menu;
    step2->menu_name = "new_game_step2";
    ui_list_box* levels = new ui_list_box(step2);
    levels->name = "list_box";
    for (const char* d : {"0", "1", "2"})
        levels->add(str_shared("$b"), str_shared(""), str_shared(d), 1);
    step2->controls.push_back(levels);
    ASSERT_TRUE(ui->add_menu(step1) && ui->add_menu(step2));
    ui->show_menu(str_shared("new_game_menu"));
    modes->rebuild_visible();
    modes->set_selection(0);
    run("survival_mode_handler", modes, "");
    EXPECT_EQ(ui->current_menu(), step2);
    EXPECT_EQ(x->pending_survival, 1);
    levels->rebuild_visible();
    levels->set_selection(2);
    run("start_game_handler", levels, "");
    EXPECT_EQ(x->pending_difficulty, 2);
    EXPECT_EQ(levels->execute_enabled, 0) << "a second click starts nothing";
    EXPECT_EQ(ear.heard, 1) << "the level's scripts hear the start as its signal";
    EXPECT_EQ(raise_level_menu_event("other"), 0u);
    level->script_events.remove_signal_listener(&ear);
    EXPECT_EQ(raise_level_menu_event("new_game_start"), 0u) << "a listener gone hears nothing";
    g_level = nullptr;
    delete level;
}

TEST_F(ways_in, chaptersListVideosAndReachedLevelsAndSelectTheLast) {
    ui_manager* ui = ui_manager::instance();
    ui_menu* chapters = new ui_menu;
    chapters->menu_name = "chapters_menu_ulmar";
    chapters->on_activate_name = "chapters_on_activate";
    ui_list_box* list = new ui_list_box(chapters);
    list->name = "list_box";
    for (const char* arg : {"$ulmar\\intro", "ulmar\\l01_hunter", "ulmar\\l02"})
        list->add(str_shared("$b"), str_shared(""), str_shared(arg), 1);
    chapters->controls.push_back(list);
    ASSERT_TRUE(ui->add_menu(chapters));
    ui->show_menu(str_shared("chapters_menu_ulmar"));
    ASSERT_EQ(list->visible_count(), 1u) << "no game: only the video";
    EXPECT_EQ(list->selected, 0);
}

TEST_F(ways_in, aChapterVideoIsPlayedAndALevelOverACheckpointAsksFirst) {
    test_support::log_recorder log;
    run("change_level_with_confirmation", nullptr, "$ulmar\\intro");
    console::instance()->run_queue();
    EXPECT_TRUE(log.has_line("^r_video ulmar\\intro"));
    run("change_level_with_confirmation", nullptr, "");
    console::instance()->run_queue();
    EXPECT_FALSE(log.contains("^change_map")) << "an empty level does nothing";
}

// ---- the chapter lists, the campaign chooser, the leaderboard --------------------------------------

// A menu of named controls built in place: buttons, icons and list boxes.
struct built_menu {
    ui_menu menu;
    template <class T> T* add(const char* name, uint8_t layer = 0) {
        T* c = new T(&menu);
        c->name = str_shared(name);
        c->layer = layer;
        c->set_visible(1);
        menu.controls.push_back(c);
        return c;
    }
    bool shown(const char* name) { return menu.find_control(str_shared(name))->is_visible() != 0; }
};

TEST_F(ways_in, theChapterButtonsSwitchBetweenTheStoryAndTheAddOnsList) {
    built_menu b;
    ui_list_box* story = b.add<ui_list_box>("list_box");
    ui_list_box* dlc = b.add<ui_list_box>("list_box_dlc");
    for (const char* n : {"btn_play", "btn_play_dlc", "btn_new_missions", "btn_main_story", "btn_other"})
        b.add<ui_dialog>(n);
    const struct {
        const char* from;
        bool story_shown;
        ui_list_box* focus;
    } steps[] = {
        {"btn_new_missions", false, dlc}, {"btn_other", false, dlc}, {"btn_main_story", true, story}};
    for (const auto& st : steps) {
        run("dlc_switch_chapters", b.menu.find_control(str_shared(st.from)), "");
        EXPECT_EQ(b.shown("list_box"), st.story_shown) << st.from;
        EXPECT_EQ(b.shown("list_box_dlc"), !st.story_shown) << st.from;
        EXPECT_EQ(b.shown("btn_play"), st.story_shown) << st.from;
        EXPECT_EQ(b.shown("btn_play_dlc"), !st.story_shown) << st.from;
        EXPECT_EQ(b.shown("btn_new_missions"), st.story_shown) << st.from;
        EXPECT_EQ(b.shown("btn_main_story"), !st.story_shown) << st.from;
        EXPECT_EQ(b.menu.focused, st.focus) << st.from;
    }
    EXPECT_EQ(dlc->execute_enabled, 1) << "the add-ons' items may be executed";
}

TEST_F(ways_in, theAddOnsChaptersAreListedOnceAndTheSecondCampaignOffersThem) {
    cgame game;
    cgame* saved_game = g_game;
    g_game = &game;
    const struct {
        uint8_t mode;
        const char* level;
        const char* caption;
    } maps[] = {{0, "tessik\\dlc_vantrel1", "$vantrel"},
                {1, "tessik\\dlc_arena", "$mp"},
                {0, "tessik\\l02_x", "$story"},
                {0, "tessik\\dlc_tower", "$tower"},
                {0, "tessik\\dlc_vantrel1", "$again"}};
    for (const auto& r : maps) {
        map_info mi;
        mi.mp_mode = r.mode;
        mi.map_name = str_shared(r.level);
        mi.caption = str_shared(r.caption);
        game.tables.maps.push_back(static_cast<map_info&&>(mi));
    }
    for (const char* campaign : {"Tessik", "Ulmar"}) {
        g_core.campaign_marker = campaign;
        built_menu b;
        b.menu.menu_name = str_shared("chapters_menu");
        b.menu.on_activate_name = str_shared("chapters_on_activate");
        b.add<ui_list_box>("list_box");
        ui_list_box* dlc = b.add<ui_list_box>("list_box_dlc");
        // The tower is listed by the menu data already, hidden, under a caption of its own.
        dlc->add(str_shared("$old"), str_shared(""), str_shared("tessik\\dlc_tower"), 0);
        ui_dialog* more = b.add<ui_dialog>("btn_new_missions");
        ui_dialog* story = b.add<ui_dialog>("btn_main_story");
        more->set_visible(0);
        ui_manager::instance()->call_menu_callback(str_shared("chapters_on_activate"), &b.menu);
        ASSERT_EQ(dlc->items.size(), 2u) << campaign << ": the tower kept, the add-on level added once";
        EXPECT_STREQ(dlc->items[0].argument.c_str(), "tessik\\dlc_tower");
        EXPECT_STREQ(dlc->items[0].caption.text.c_str(), "$tower");
        EXPECT_STREQ(dlc->items[1].argument.c_str(), "tessik\\dlc_vantrel1");
        EXPECT_STREQ(dlc->items[1].caption.text.c_str(), "$vantrel") << "the first record of a level";
        for (const ui_list_item& it : dlc->items)
            EXPECT_EQ(it.flags & ui_list_box::item_shown, ui_list_box::item_shown) << it.argument.c_str();
        EXPECT_EQ(dlc->items[1].value, -1);
        EXPECT_EQ(dlc->items[1].img_coord[2], 1024);
        EXPECT_EQ(dlc->visible_count(), 2u);
        EXPECT_FALSE(dlc->is_visible()) << "the story's list comes first";
        const bool second = std::string(campaign) == "Tessik";
        EXPECT_EQ(more->is_visible() != 0, second) << campaign;
        EXPECT_EQ(story->is_visible() != 0, !second) << campaign;
    }
    g_game = saved_game;
}

TEST_F(ways_in, theCampaignInFrontIsChosenAndTheSwitchButtonsSwapThePictures) {
    built_menu b;
    ui_icon* first = b.add<ui_icon>("icons_xul", 5);
    ui_icon* second = b.add<ui_icon>("icons_xvk", 9);
    ui_dialog* left = b.add<ui_dialog>("btn_switch_left");
    ui_dialog* right = b.add<ui_dialog>("btn_switch_right");
    run("switch_game", right, "");
    EXPECT_EQ(first->layer, 5) << "the second campaign is in front already";
    run("switch_game", left, "");
    EXPECT_EQ(first->layer, 9);
    EXPECT_EQ(second->layer, 5);
    EXPECT_EQ(b.menu.controls[b.menu.controls.size() - 1], first) << "sorted by layer again";
    run("choose_game", left, "");
    EXPECT_EQ(g_core.campaign_marker, "Ulmar");
    run("switch_game", right, "");
    EXPECT_EQ(second->layer, 9);
    run("choose_game", left, "");
    EXPECT_EQ(g_core.campaign_marker, "Tessik") << "the second picture in front";
}

TEST_F(ways_in, theLeaderboardAsksForItsRowsAndShowsTheAnswerWithoutAGame) {
    reader r(menus_file(menu("leaderboard", "") + menu("leaderboard_signout", "")));
    ui_manager* m = ui_manager::instance();
    m->load_from(nullptr, r.ar.get());
    ui_menu* board = m->find_menu(str_shared("leaderboard"));
    ASSERT_NE(board, nullptr);
    ui_list_box* list = new ui_list_box(board);
    list->name = str_shared("list_box");
    ui_text_control* hint = new ui_text_control(board);
    hint->name = str_shared("hint_desc");
    board->controls.push_back(list);
    board->controls.push_back(hint);
    ui_list_item stale;
    list->items.push_back(stale);
    board->on_activate_name = str_shared("leaderboard_on_activate");
    ASSERT_NE(m->show_menu(str_shared("leaderboard")), nullptr);
    // No game, no board: the answer is an empty list at once and the menu stops waiting.
    EXPECT_EQ(list->items.size(), 0u);
    EXPECT_TRUE(list->is_visible());
    EXPECT_FALSE(hint->is_visible());
    EXPECT_FALSE(board->waiting);
    EXPECT_TRUE(board->input_enabled);

    ui_menu* signout = m->find_menu(str_shared("leaderboard_signout"));
    ui_dialog* signin = new ui_dialog(signout);
    signin->name = str_shared("btn_signin");
    signin->local_position[0] = 100;
    signin->local_position[1] = 420;
    ui_dialog* cancel = new ui_dialog(signout);
    cancel->name = str_shared("btn_cancel");
    cancel->set_visible(0);
    signout->controls.push_back(signin);
    signout->controls.push_back(cancel);
    signout->on_activate_name = str_shared("leaderboard_signout_on_activate");
    m->hide_all();
    ASSERT_NE(m->show_menu(str_shared("leaderboard_signout")), nullptr);
    EXPECT_TRUE(cancel->is_visible());
    EXPECT_FLOAT_EQ(signin->get_position().x, 340.0f);
    EXPECT_FLOAT_EQ(signin->get_position().y, 420.0f) << "keeping its height";
    EXPECT_STREQ(signin->caption.text.c_str(), "$signin");
    EXPECT_EQ(signin->caption.small_field(), 2u);
}

TEST_F(ways_in, leavingTheFirstLanguageChoicePlaysTheCampaignsIntro) {
    for (const char* campaign : {"Ulmar", "Tessik"}) {
        test_support::log_recorder log;
        g_core.campaign_marker = campaign;
        ui_menu m;
        ui_manager::instance()->call_menu_callback(str_shared("select_lang_deactivate"), &m);
        EXPECT_TRUE(
            log.has_line(std::string(campaign) == "Tessik" ? "^r_video intro" : "^r_video ulmar\\intro"))
            << campaign;
    }
}

// ---- the video skip -------------------------------------------------------------------------------

struct skip_env final : video_skip::services {
    bool playing = true, pad = false, on_stack = false;
    uint32_t now = 1000, until = 0, skips = 0;
    bool video_playing() override { return playing; }
    void skip_video() override { ++skips; }
    bool pad_active() override { return pad; }
    void push(input_receiver*) override { on_stack = true; }
    void remove_if_top(input_receiver*) override { on_stack = false; }
    uint32_t now_ms() override { return now; }
    void set_deadline(uint32_t ms) override { until = ms; }
    uint32_t deadline() override { return until; }
};

TEST(video_skip, theFirstKeyArmsFiveSecondsAndTheSkipKeyInsideThemSkips) {
    const struct {
        const char* what;
        bool pad;
        uint32_t action, key, wait_ms;
        bool skipped;
    } rows[] = {
        {"A again at once", false, 0, video_skip::key_pad_a, 0, true},
        {"A again within the window", true, 0, video_skip::key_pad_a, 4999, true},
        {"A again past the window", true, 0, video_skip::key_pad_a, 5000, false},
        {"use without a pad", false, video_skip::action_use, 18, 100, true},
        {"use while the pad is active", true, video_skip::action_use, 18, 100, false},
        {"another key", false, 1, 17, 100, false},
    };
    for (const auto& r : rows) {
        skip_env env;
        env.pad = r.pad;
        video_skip v(&env);
        v.start();
        ASSERT_TRUE(env.on_stack) << r.what;
        v.on_input(r.action, r.key); // arms
        EXPECT_EQ(env.skips, 0u) << r.what << ": the first key only arms";
        EXPECT_EQ(env.until, 1000u + video_skip::window_ms) << r.what;
        env.now += r.wait_ms;
        v.on_input(r.action, r.key);
        EXPECT_EQ(env.skips, r.skipped ? 1u : 0u) << r.what;
        EXPECT_EQ(env.on_stack, !r.skipped) << r.what;
        if (!r.skipped) {
            EXPECT_EQ(env.until, env.now + video_skip::window_ms) << r.what << ": armed again";
        }
    }
}

TEST(video_skip, theReceiverLeavesOnceTheVideoIsOverOrTheModeIsReplaced) {
    skip_env env;
    video_skip v(&env);
    // Asked for by a queued line, the video starts a little after the mode.
    env.playing = false;
    v.start();
    for (uint32_t i = 0; i < video_skip::start_updates; ++i)
        v.update();
    EXPECT_TRUE(env.on_stack) << "waiting for the video to start";
    env.playing = true;
    v.update();
    EXPECT_TRUE(env.on_stack);
    env.playing = false;
    v.update();
    EXPECT_FALSE(env.on_stack) << "the video is over";
    // A video that never starts lets the stack go after the wait.
    v.start();
    for (uint32_t i = 0; i <= video_skip::start_updates; ++i)
        v.update();
    EXPECT_FALSE(env.on_stack);
    // A key with no video playing only takes the receiver away.
    v.start();
    v.on_input(0, video_skip::key_pad_a);
    EXPECT_FALSE(env.on_stack);
    EXPECT_EQ(env.until, 0u);
    // Replaced as the current input mode, it stops.
    ui_manager m;
    env.playing = true;
    m.set_input_mode(&v);
    EXPECT_TRUE(env.on_stack);
    m.set_input_mode(nullptr);
    EXPECT_FALSE(env.on_stack);
    EXPECT_EQ(m.input_mode(), nullptr);
}

TEST_F(ways_in, aChapterVideoMakesTheVideoSkipTheInputMode) {
    skip_env env;
    video_skip::services* saved = video_skip::install_services(&env);
    run("change_level_with_confirmation", nullptr, "$ulmar\\intro");
    EXPECT_EQ(ui_manager::instance()->input_mode(), &ui_manager::instance()->video_skipper);
    EXPECT_TRUE(env.on_stack);
    ui_manager::instance()->set_input_mode(nullptr);
    console::instance()->run_queue();
    video_skip::install_services(saved);
}

} // namespace ui_menu_screens_tests
