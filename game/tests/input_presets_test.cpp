// The game object's control presets as the input preset commands read them.
#include "core/console/cmd_string.h"
#include "core/console/console.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"

#include <gtest/gtest.h>

namespace {

key_action pair(const char* key, const char* action) {
    return key_action{str_shared(key), str_shared(action)};
}

// Builds a game object with known presets and makes it and a private input the global ones. The
// old globals are read during construction, before SetUp replaces them, and must be put back
// because both objects die with the fixture.
struct presets_fixture : ::testing::Test {
    cgame game;
    cinput input;
    cinput* saved_input = g_input;
    igame_session* saved_game = g_engine.game;
    void SetUp() override {
        control_presets& p = game.records.presets;
        // Only the presets set here count, whatever records the game object found.
        p.clear();
        p.gamepad[0].bindings.push_back(pair("x_a", "jump"));
        p.gamepad[1].bindings.push_back(pair("x_a", "crouch"));
        p.gamepad[1].bindings.push_back(pair("x_b", "jump"));
        p.gamepad_count = 2;
        p.popup_count = 1;
        p.keyboard_defaults.bindings.push_back(pair("kSPACE", "jump"));
        // Without the game's table, action names such as "jump" could not be resolved by this
        // input.
        input.set_action_table(game_action_table);
        g_input = &input;
        g_engine.game = &game;
    }
    void TearDown() override {
        g_input = saved_input;
        g_engine.game = saved_game;
        // The command outlives the test, so the value set by a line such as "gamepad_preset 7" is
        // put back to 0.
        if (cmd_base* c = console::instance()->find("gamepad_preset")) static_cast<cmd_string*>(c)->set("0");
    }
    uint32_t bound(const char* key) {
        uint32_t n = 0;
        return input.bindings(&n)[input.key_by_name(key)];
    }
};

TEST_F(presets_fixture, theTablesAreTheRecordsPresets) {
    const igame_session& s = game;
    EXPECT_EQ(s.pad_preset_count(), 2u);
    EXPECT_EQ(s.popup_preset_count(), 1u);
    // Starts at a value no lookup here returns, so a count left unwritten would be noticed.
    uint32_t n = 9;
    const key_action* row = s.pad_preset(1, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(row[1].key.c_str(), "x_b");
    EXPECT_EQ(s.pad_preset(2, &n), nullptr); // past the table
    EXPECT_EQ(n, 0u);
    const key_action* keys = s.keyboard_defaults(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(keys[0].action.c_str(), "jump");
}

TEST_F(presets_fixture, aPadPresetLineBindsTheRowsKeysToTheGamesActions) {
    ASSERT_NE(console::instance()->find("gamepad_preset"), nullptr);
    // Only rows 0 and 1 exist; 7 ends up on the last one, where x_a means "crouch" and not row 0's
    // "jump".
    console::instance()->execute_line("gamepad_preset 7");
    EXPECT_EQ(bound("x_a"), input.action_by_name("crouch"));
    EXPECT_EQ(bound("x_b"), input.action_by_name("jump"));
    // Rules out that the checks above passed merely because both sides were 0.
    EXPECT_NE(input.action_by_name("crouch"), 0u);
    console::instance()->execute_line("keyboard_defaults");
    EXPECT_EQ(bound("kSPACE"), input.action_by_name("jump"));
}

} // namespace
