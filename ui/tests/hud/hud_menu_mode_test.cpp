// The HUD's UI modes, cursor and menu mode, and the level's menu-mode switch with the UI's own
// receiver in front of the game's; the menus' class keys as the module reads them from the level.
#include "engine/input/cinput.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "core/containers/u_vector.h"
#include "game/level/level_tables.h"
#include "game/object/game_alloc.h"
#include "game/session/cgame.h"
#include "game/game_ui.h"
#include "ui/hud/hud_manager.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/menu_mode_receiver.h"
#include "ui/ui_module.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct counting_input : cinput {
    void request_release_all() override {
        ++releases;
        cinput::request_release_all();
    }
    void request_resync() override { ++resyncs; }
    int releases = 0, resyncs = 0;
};

struct hud_fixture : ::testing::Test {
    void SetUp() override {
        ui_module_register();
        saved_input = g_input;
        g_input = &input;
        game.hud = &hud;
        g_game = &game;
        level = game_new<igame_level>(16);
        g_level = level;
        g_engine.timer.real_ms = 5000;
        saved_window = g_engine.window;
    }
    void TearDown() override {
        g_level = nullptr;
        delete level;
        g_game = nullptr;
        g_input = saved_input;
        g_engine.window = saved_window;
        modules_install_ui(nullptr);
        game_ui_install(nullptr);
        ui_manager::destroy();
    }
    counting_input input;
    hud_manager hud;
    cgame game;
    igame_level* level = nullptr;
    cinput* saved_input = nullptr;
    main_window_record saved_window;
};

TEST_F(hud_fixture, uiModesAreCountedNotNested) {
    EXPECT_EQ(hud.ui_mode(), 0);
    EXPECT_EQ(hud.ui_mode_last(), 3);
    hud.set_ui_mode(1);
    EXPECT_EQ(hud.hud_disabled(), 1);
    EXPECT_EQ(input.releases, 1); // raised from 0: held keys released, devices resynchronised
    EXPECT_EQ(input.resyncs, 1);
    hud.set_ui_mode(1);
    EXPECT_EQ(hud.hud_disabled(), 2);
    EXPECT_EQ(input.releases, 1);
    hud.set_ui_mode(0);
    EXPECT_EQ(hud.hud_disabled(), 1);
    EXPECT_EQ(input.resyncs, 1);
    EXPECT_EQ(hud.ui_mode_last(), 1);
    hud.set_ui_mode(0);
    EXPECT_EQ(hud.hud_disabled(), 0);
    EXPECT_EQ(input.resyncs, 2); // lowered to 0: resynchronised only
    EXPECT_EQ(input.releases, 1);
    hud.restore_ui_mode(); // back to 0
    EXPECT_EQ(hud.ui_mode_last(), 3);
    hud.restore_ui_mode(); // mode 3: switched to, counted as nothing
    EXPECT_EQ(hud.ui_mode(), 3);
    EXPECT_EQ(hud.hud_disabled(), -1);
}

// While any UI mode holds the HUD the mouse leaves relative motion, so the system pointer the HUD's
// cursor follows moves; the last release gives relative motion back.
TEST_F(hud_fixture, uiModesFreeThePointerWhileTheyHoldTheHud) {
    EXPECT_FALSE(input.pointer_free());
    hud.set_ui_mode(1);
    EXPECT_TRUE(input.pointer_free());
    hud.set_ui_mode(2);
    hud.set_ui_mode(0);
    EXPECT_TRUE(input.pointer_free()) << "one hold is left";
    hud.set_ui_mode(0);
    EXPECT_FALSE(input.pointer_free());
    hud.set_ui_mode(7); // no such mode: the pointer stays as it is
    EXPECT_FALSE(input.pointer_free());
    hud.set_ui_mode(2);
    hud.reset(); // the level goes: every hold with it
    EXPECT_FALSE(input.pointer_free());
}

// The game reads the same count as the player's hands lock.
TEST_F(hud_fixture, theHandsLockIsTheUiModeCountAsTheGameSeesIt) {
    const ihud_manager& seen = hud;
    EXPECT_EQ(seen.hands_lock(), 0);
    hud.set_ui_mode(2);
    EXPECT_EQ(seen.hands_lock(), 1);
    hud.set_ui_mode(1);
    EXPECT_EQ(seen.hands_lock(), 2);
    hud.set_ui_mode(7); // no such mode: not counted
    EXPECT_EQ(seen.hands_lock(), 2);
    hud.set_ui_mode(0);
    hud.set_ui_mode(0);
    EXPECT_EQ(seen.hands_lock(), 0);
}

TEST_F(hud_fixture, cursorModeTakesTheLevelsInput) {
    hud.set_cursor(vec2f{10, 10});
    hud.set_ui_mode(1);
    EXPECT_EQ(hud.cursor_position().x, 512.0f); // centred
    EXPECT_EQ(hud.cursor_position().y, 384.0f);
    EXPECT_TRUE(input.is_top(&level->input));
    EXPECT_EQ(level->input.attached, 1);
    hud.set_ui_mode(2);
    EXPECT_TRUE(input.is_top(&level->input));
    hud.set_ui_mode(0);
    EXPECT_FALSE(input.is_top(&level->input));
    EXPECT_EQ(level->input.attached, 0);
}

TEST_F(hud_fixture, cursorMovesInTheVirtualSpaceAndStaysInside) {
    g_engine.window.width = 2048;
    g_engine.window.height = 1536;
    hud.move_cursor(200, -100, 0); // renderer pixels: half of that in the 1024 x 768 space
    EXPECT_FLOAT_EQ(hud.cursor_position().x, 612.0f);
    EXPECT_FLOAT_EQ(hud.cursor_position().y, 334.0f);
    hud.move_cursor(5000, 5000, 0);
    EXPECT_EQ(hud.cursor_position().x, 1024.0f);
    EXPECT_EQ(hud.cursor_position().y, 768.0f);
    hud.move_cursor(-9000, -9000, 0);
    EXPECT_EQ(hud.cursor_position().x, 0.0f);
    EXPECT_EQ(hud.cursor_position().y, 0.0f);
}

TEST_F(hud_fixture, cursorRayGoesThroughTheCursorInTheView) {
    vec3f o, d;
    EXPECT_FALSE(hud.cursor_ray(&o, &d)); // no view yet
    hud_manager::view v;
    v.position = vec3f{1, 2, 3};
    v.right = vec3f{0, 0, -1};
    v.up = vec3f{0, 1, 0};
    v.forward = vec3f{1, 0, 0};
    v.fov = 2.0f * std::atan(0.5f); // the view plane at distance 1 is 1 high
    v.aspect = 2.0f;
    hud.set_view(v);
    hud.set_cursor(vec2f{512, 384});
    ASSERT_TRUE(hud.cursor_ray(&o, &d));
    EXPECT_EQ(o.x, 1.0f);
    EXPECT_EQ(o.z, 3.0f);
    EXPECT_FLOAT_EQ(d.x, 1.0f);
    EXPECT_FLOAT_EQ(d.y, 0.0f);
    // The top right corner: half a unit up, one unit right (aspect 2), one ahead.
    hud.set_cursor(vec2f{1024, 0});
    ASSERT_TRUE(hud.cursor_ray(&o, &d));
    const float len = std::sqrt(1.0f + 0.25f + 1.0f);
    EXPECT_FLOAT_EQ(d.x, 1.0f / len);
    EXPECT_FLOAT_EQ(d.y, 0.5f / len);
    EXPECT_FLOAT_EQ(d.z, -1.0f / len);
}

TEST_F(hud_fixture, menuModeSwitchPutsTheUiReceiverInFront) {
    menu_mode_switch& s = level->menu_mode;
    ASSERT_NE(s.receiver(), nullptr); // made by the UI module
    level->input.attach();
    ui_manager* ui = ui_manager::instance();
    g_engine.timer.real_ms = 6000;
    s.enter(5, "weapons", false);
    EXPECT_TRUE(input.is_top(s.receiver()));
    EXPECT_TRUE(s.receiver()->attached());
    EXPECT_EQ(hud.ui_mode(), 2);
    EXPECT_TRUE(hud.menu_active());
    EXPECT_EQ(hud.menu_mode(), 5u);
    EXPECT_EQ(hud.menu_arguments(), "weapons");
    EXPECT_FALSE(ui->fade.towards_on);
    EXPECT_EQ(ui->fade.switched_ms, 6000u);
    hud.set_menu_state(7);
    EXPECT_EQ(s.menu_state(), 7);

    g_engine.timer.real_ms = 6500;
    s.leave();
    EXPECT_TRUE(ui->fade.towards_on);
    EXPECT_EQ(ui->fade.switched_ms, 6500u);
    EXPECT_FALSE(s.receiver()->attached());
    // UI mode 0 releases the level's capture as well: the game receiver went with it.
    EXPECT_EQ(input.top(), cinput::null_receiver());
    EXPECT_EQ(level->input.attached, 0);
    EXPECT_EQ(hud.ui_mode(), 0);
    EXPECT_FALSE(hud.menu_active());
    s.leave(); // not in menu mode: only the fade
    EXPECT_EQ(hud.ui_mode(), 0);
    EXPECT_EQ(hud.ui_mode_last(), 2);
}

TEST_F(hud_fixture, keptReceiverStaysOffTheStack) {
    menu_mode_switch& s = level->menu_mode;
    level->input.attach();
    s.enter(1, "", true);
    EXPECT_TRUE(s.receiver()->keep());
    EXPECT_TRUE(input.is_top(&level->input));
    EXPECT_EQ(hud.ui_mode(), 2);
    s.leave();
    EXPECT_EQ(input.top(), cinput::null_receiver()); // kept off: only the capture's receiver left
    EXPECT_EQ(hud.ui_mode(), 0);
}

TEST_F(hud_fixture, enteringAgainLeavesFirstAndNoIconsNamesTheMenu) {
    menu_mode_switch& s = level->menu_mode;
    s.enter(1, "a", false);
    const uint32_t count = input.receiver_count();
    s.enter_no_icons(3, "b");
    EXPECT_EQ(input.receiver_count(), count); // the old entry went before the new one came
    EXPECT_STREQ(hud.menu_name().c_str(), "no_icons");
    EXPECT_EQ(hud.menu_arguments(), "b");
    EXPECT_EQ(hud.ui_mode(), 2);
    EXPECT_EQ(hud.hud_disabled(), 1);
    s.leave();
    EXPECT_EQ(hud.hud_disabled(), 0);
}

TEST_F(hud_fixture, theLevelsDialogLabelsThePromptsWithItsAnswersUntilItCloses) {
    test_support::log_recorder log;
    level->dialog.start(str_shared("default_icons"), 4, str_shared("yard_yes"), str_shared("yard_no"), false,
                        false);
    hud_dialog_prompts& p = hud.prompts();
    EXPECT_TRUE(hud.menu_active());
    EXPECT_STREQ(p.profile_name.c_str(), "default_icons");
    EXPECT_EQ(p.mode_value, 4);
    EXPECT_EQ(p.switch_argument, 4);
    for (const prompt_profile* device : {&p.pc_profile, &p.xbox_profile}) {
        EXPECT_STREQ(device->confirm_label.caption.text.c_str(), "yard_yes");
        EXPECT_STREQ(device->cancel_label.caption.text.c_str(), "yard_no");
    }
    EXPECT_TRUE(log.contains("* [hud] dialog prompts 'default_icons': confirm '', cancel ''"))
        << "no table here";
    level->dialog.stop();
    EXPECT_FALSE(hud.menu_active());
    EXPECT_TRUE(p.pc_profile.confirm_label.caption.text.empty());
    EXPECT_EQ(hud.ui_mode(), 0);
}

TEST_F(hud_fixture, menuModeReceiverMovesTheCursor) {
    menu_mode_switch& s = level->menu_mode;
    g_engine.window.width = 1024;
    g_engine.window.height = 768;
    s.enter(1, "", false);
    s.receiver()->on_mouse_move(10, 20, 0, 0);
    EXPECT_FLOAT_EQ(hud.cursor_position().x, 522.0f);
    EXPECT_FLOAT_EQ(hud.cursor_position().y, 404.0f);
    s.leave();
}

TEST_F(hud_fixture, theMenusClassKeysAreTheLevelsPlayerClasses) {
    u_vector<mp_class_type>& classes = level->tables.class_type_table;
    ASSERT_TRUE(classes.resize(2));
    classes[0].net_props[0] = 5;
    classes[0].net_props[7] = 12;
    classes[1].net_props[3] = 40;
    struct key_case {
        uint32_t class_index, sub_index, key;
    };
    for (const key_case& c : {key_case{0, 0, 5}, key_case{0, 7, 12}, key_case{1, 3, 40}, key_case{1, 0, 0},
                              key_case{2, 0, 0xFFFFFFFFu}, key_case{0, 8, 0xFFFFFFFFu}})
        EXPECT_EQ(ui_manager::level_key(c.class_index, c.sub_index), c.key)
            << c.class_index << "/" << c.sub_index;
    g_level = nullptr;
    EXPECT_EQ(ui_manager::level_key(0, 0), 0xFFFFFFFFu) << "no level, no classes";
}

} // namespace
