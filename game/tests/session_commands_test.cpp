/*
 * Runs console commands through the one shared console and checks what each leaves in the game's
 * own values, in the network session and in the saved settings text. The commands act on globals,
 * chiefly g_level and g_net_session, so each test points these at its own objects and they are
 * reset afterwards. The difficulty command is also followed into a created player, its balance
 * sets and the saved net property. Two further tests check constant data: the player map's
 * transition table and a pair of rotation matrices.
 */
#include "ai/brain/brain_turns.h"
#include "core/console/console.h"
#include "engine/shell/services/leaderboard_glue.h"
#include "engine/startup/core_globals.h"
#include "game/devices/player_map_table.h"
#include "core/crc/crc32.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/net/net_session.h"
#include "game/session/session_commands.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

struct commands : ::testing::Test {
    console* c = console::instance();
    void TearDown() override {
        // The order matters. The level was a local of the test body and is already gone, and a
        // gameplay level would make the survival command refuse. While a network session runs, the
        // difficulty command leaves the game's own value alone, so the session is stopped before
        // the defaults are set.
        g_level = nullptr;
        g_net_session.set_running(false);
        c->execute("g_game_difficulty 1");
        c->execute("g_survival_mode 0");
    }
};

struct difficulty_case {
    const char* argument;
    int32_t stored;
};
class difficulty : public commands, public ::testing::WithParamInterface<difficulty_case> {};

TEST_P(difficulty, shouldEndInZeroToFive) {
    c->execute("g_game_difficulty %s", GetParam().argument);
    // The game's value, the session's copy and the console's status text must all show the same
    // clamped number.
    EXPECT_EQ(get_game_difficulty(), GetParam().stored);
    EXPECT_EQ(g_net_session.difficulty(), GetParam().stored);
    EXPECT_EQ(std::string(c->status_of("g_game_difficulty")), std::to_string(GetParam().stored));
}
// "-2" ends at 5 and not at 0, as its 32-bit unsigned reading 4294967294 would when clamped;
// "hard" has no digits and ends at 0.
INSTANTIATE_TEST_SUITE_P(arguments, difficulty,
                         ::testing::Values(difficulty_case{"9", 5}, difficulty_case{"3", 3},
                                           difficulty_case{"-2", 5}, difficulty_case{"hard", 0},
                                           difficulty_case{"0", 0}));

TEST_F(commands, aNetworkGameHandsTheSessionAClampedDifficultyAndKeepsItsOwn) {
    // Set before the session starts, so this is the game's own value. The later 40 is clamped to 5
    // for the session only, and the settings text still saves 2.
    c->execute("g_game_difficulty 2");
    g_net_session.set_running(true);
    c->execute("g_game_difficulty 40");
    EXPECT_EQ(g_net_session.difficulty(), 5) << "balance tables index with it";
    EXPECT_EQ(get_game_difficulty(), 5) << "every reader takes the session's";
    EXPECT_NE(c->save_text().find("g_game_difficulty 2\r\n"), std::string::npos);
}

TEST_F(commands, survivalModeCannotChangeOnAGameplayLevel) {
    igame_level level;
    level.name = "ulmar\\l01_hunter";
    g_level = &level;
    test_support::log_recorder log;
    c->execute("g_survival_mode 1");
    EXPECT_TRUE(log.has_line("!G Switch survival mode do not work properly in realtime!"));
    EXPECT_FALSE(game_survival_mode());
    // Gives the level a name that does not count as gameplay: empty when campaign_both is set,
    // otherwise the campaign marker followed by \000. The same command is then accepted.
    level.name = g_core.campaign_both ? "" : g_core.campaign_marker + "\\000";
    c->execute("g_survival_mode 1");
    EXPECT_TRUE(game_survival_mode());
    EXPECT_TRUE(g_net_session.survival_mode());
    EXPECT_NE(c->save_text().find("g_survival_mode 1\r\n"), std::string::npos);
}

TEST_F(commands, theNameKeepsItsCapitals) {
    c->execute("name PlayerOne");
    // These comparisons are case-sensitive, so lower-casing the argument on the way to the game,
    // the session or the saved text would fail.
    EXPECT_STREQ(game_player_name(), "PlayerOne");
    EXPECT_EQ(g_net_session.player_name(), "PlayerOne");
    EXPECT_NE(c->save_text().find("name PlayerOne\r\n"), std::string::npos);
}

TEST_F(commands, leaderboardTakesOnlyStartAndEndOfTheAddOnLevel) {
    igame_level level;
    level.name = "Tessik\\dlc_vantrel1";
    g_level = &level;
    // The counters run on through the whole test program, so the test compares with their values
    // at this point and not with zero.
    const uint32_t starts = leaderboard_starts(), ends = leaderboard_ends();
    // No argument, an unknown word, and "startx", which shows that beginning with "start" is not
    // enough.
    for (const char* other : {"leaderboard", "leaderboard begin", "leaderboard startx"})
        c->execute("%s", other);
    EXPECT_EQ(leaderboard_starts(), starts);
    c->execute("leaderboard start");
    c->execute("leaderboard end");
    EXPECT_EQ(leaderboard_starts(), starts + 1);
    EXPECT_EQ(leaderboard_ends(), ends + 1);
    // Shares the folder with the accepted level but is another map, so the start is not counted.
    level.name = "tessik\\l00_intro_1";
    c->execute("leaderboard start");
    EXPECT_EQ(leaderboard_starts(), starts + 1);
}

TEST(startup_constants, playerMapTransitions) {
    // Every state leaves with event 6 through animation 0 back to state 0.
    for (uint32_t s = 0; s < player_map_states; ++s)
        EXPECT_EQ(player_map_transitions[s][6], 0u);
    // A cell packs the animation in its low byte and the next state in its high byte. State 0 with
    // event 0 plays animation 7 and goes to state 1, so its cell is 7 | (1 << 8), or 263.
    EXPECT_EQ(player_map_animation(player_map_transitions[0][0]), 7u);
    EXPECT_EQ(player_map_next_state(player_map_transitions[0][0]), 1u);
    EXPECT_EQ(player_map_transitions[2][5], uint16_t(20 | (5 << 8)));
    EXPECT_EQ(player_map_transitions[5][4], uint16_t(23 | (4 << 8)));
    EXPECT_EQ(player_map_transitions[5][0], player_map_no_change);
    EXPECT_EQ(player_map_transitions[3][1], uint16_t(18 | (4 << 8)));
    int idle = 0;
    for (const auto& row : player_map_transitions)
        for (uint16_t cell : row)
            idle += cell == player_map_no_change;
    // The table has 42 cells. Six are the event 6 exits, one for each state, and 17 are other
    // transitions, which leaves 19 without a change. Adding or removing a transition means
    // changing the 17.
    EXPECT_EQ(idle, 42 - 6 - 17);
}

TEST(startup_constants, theTwoBrainTurnsAreThirtyFiveDegreesAboutTheVerticalAxis) {
    // 35 degrees times pi / 180 is 0.61086524 radians.
    const float c = std::cos(0.61086524f), s = std::sin(0.61086524f);
    const matrix& r = brain_turn_right_35;
    const matrix& l = brain_turn_left_35;
    // The two turns differ only in the signs of m[0][2] and m[2][0], so each undoes the other.
    EXPECT_FLOAT_EQ(r.m[0][0], c);
    EXPECT_FLOAT_EQ(r.m[0][2], -s);
    EXPECT_FLOAT_EQ(r.m[2][0], s);
    EXPECT_FLOAT_EQ(l.m[0][2], s);
    EXPECT_FLOAT_EQ(l.m[2][0], -s);
    EXPECT_FLOAT_EQ(l.m[1][1], 1.0f);
    EXPECT_FLOAT_EQ(l.m[3][3], 1.0f);
    EXPECT_FLOAT_EQ(r.m[3][0], 0.0f);
}

// The difficulty reaches the level's player: its balance set of the new difficulty counts at once,
// and its saved copy (net property 300) follows unless the level holds it or a network session
// takes the value alone. A save's properties bring the copy back through the command.
struct player_difficulty_case {
    const char* argument;
    bool held, network;
    int32_t balance; // the difficulty whose set counts after the command
    int32_t saved;   // property 300 after it, -1 for none
};
class player_difficulty : public game_test::factory_fixture,
                          public ::testing::WithParamInterface<player_difficulty_case> {};

TEST_P(player_difficulty, reachesTheLevelsPlayer) {
    const player_difficulty_case& k = GetParam();
    cgame game;
    cgame* const saved_game = g_game;
    // Set before the player is created and kept until the end, because the saved copy is looked
    // for in this game's net_props.
    g_game = &game;
    std::unique_ptr<uobject, game_test::entity_deleter> p(
        create_entity(make_clsid("PLAYER"), static_data_key_none));
    ASSERT_NE(p, nullptr);
    cplayer* player = uobject_cast<cplayer>(p.get());
    // Six sets whose loot factors name their difficulty.
    player_class_params params;
    for (uint16_t i = 0; i < 6; ++i) {
        balance_set b;
        // A loot factor of 104 can only come from set 4, so the factor read back names the set in
        // use.
        b.loot = uint16_t(100 + i);
        ASSERT_TRUE(params.balance_sets.push_back(b));
    }
    params.active_balance_sets = &params.balance_sets;
    player->player_params = &params;
    igame_level level;
    level.set_held(k.held);
    level.set_player(p.get());
    g_level = &level;
    g_net_session.set_running(k.network);
    console::instance()->execute("g_game_difficulty %s", k.argument);
    EXPECT_EQ(player->balance_factor(&balance_set::loot), 100 + k.balance);
    // A property that was never written is reported as -1, which keeps it apart from a saved
    // difficulty of 0.
    EXPECT_EQ(game.net_props.has(cplayer::saved_difficulty_prop) ? int32_t(game.net_props.value(300)) : -1,
              k.saved);
    g_net_session.set_running(false);
    if (k.saved >= 0) {
        // Changed without the player, then the saved copy read back.
        g_level = nullptr;
        // With no level set the command does not reach the player, so the property keeps the
        // earlier value while the game's difficulty becomes 0. Only the restore can then bring the
        // value back.
        console::instance()->execute("g_game_difficulty 0");
        player->restore_game_difficulty();
        EXPECT_EQ(get_game_difficulty(), k.saved) << "the saved copy comes back";
    }
    // `params` is destroyed before the player, so the player must let go of it first. The level is
    // cleared before the last command, which would otherwise reach a player without balance sets.
    player->player_params = nullptr;
    g_level = nullptr;
    console::instance()->execute("g_game_difficulty 1");
    g_game = saved_game;
}
// A held level and a running network session both still switch the balance set to 4 but write no
// property; "9" shows that the clamped 5 is what gets used and saved.
INSTANTIATE_TEST_SUITE_P(levels, player_difficulty,
                         ::testing::Values(player_difficulty_case{"4", false, false, 4, 4},
                                           player_difficulty_case{"9", false, false, 5, 5},
                                           player_difficulty_case{"4", true, false, 4, -1},
                                           player_difficulty_case{"4", false, true, 4, -1}));

} // namespace
