/*
 * Drives property changes from the script entry point down to the stored value. A change goes
 * through a target that says which store to use: the game's own in single player, or the slot of
 * the changing player in a network game. The rules then name, limit or refuse it, the store marks
 * real changes, and a trace line may be written. Small rule sets and recorders replace the game's
 * tables and files, so results can be compared exactly. Several tests swap process-wide state,
 * such as g_game, the user folder and the global session's rules, and put it back at the end
 * because the replacements are locals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/files/user_file.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"
#include "game/session/net/net_prop_store.h"
#include "game/session/net/net_props.h"
#include "game/session/net/net_session.h"
#include "game/tests/test_entity.h"
#include "platform/os/os_files.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

// Keeps a copy of each line, since the text passed in belongs to the caller.
struct recording_trace : net_prop_trace {
    std::vector<std::string> lines;
    void write_line(const char* line) override { lines.push_back(line); }
};

// Only four names are given; the other 28 pointers are null, so a bit from 4 up has no name.
const char* const flag_bits[32] = {"b0", "b1", "b2", "hard_mode"};

// Names property 7 and its bits, traces only property 7 at level 1, and caps property 9 at 100.
struct named_rules : net_prop_rules {
    const char* prop_name(uint32_t prop) const override { return prop == 7 ? "flags" : "score"; }
    const char* const* bit_names(uint32_t prop) const override { return prop == 7 ? flag_bits : nullptr; }
    bool trace_filter(uint32_t prop, int32_t, int32_t) const override { return prop == 7; }
    // Sees the value about to be stored, not the amount added: adding 1 to 100 asks about 101 and
    // gets 100 back.
    uint32_t check_value(uint32_t prop, uint32_t value) const override {
        return prop == 9 && value > 100 ? 100 : value;
    }
};

// ---- the store ----------------------------------------------------------------------------------

struct store_case {
    const char* what;
    uint32_t start;
    // A nonzero add adds value as a signed amount and overrides bit. Otherwise bit -1 stores value
    // whole, and a bit from 0 to 31 is set when value is nonzero and cleared when it is 0.
    int32_t add, bit, value; // as set_net_prop takes them
    uint32_t expected;
};

class net_prop_store_ops : public ::testing::TestWithParam<store_case> {};

TEST_P(net_prop_store_ops, appliesTheChangeAndMarksOnlyARealOne) {
    const store_case& c = GetParam();
    net_prop_store s;
    recording_trace trace;
    net_prop_target t;
    t.single = &s;
    s.set(nullptr, 7, c.start);
    // Storing the start value marks the property too, so the marks are cleared to leave just what
    // the tested change does.
    s.clear_changed();
    test_entity e;
    // The call answers true even for rows that leave the value as it was. Whether anything really
    // changed is told by changed() and pending().
    ASSERT_TRUE(net_prop_change(t, &e, "test", 7, c.bit, c.value, str_shared("e"), c.add)) << c.what;
    EXPECT_EQ(s.value(7), c.expected) << c.what;
    EXPECT_EQ(s.changed(7), c.expected != c.start) << c.what;
    EXPECT_EQ(s.pending(), c.expected != c.start ? 1u : 0u) << c.what;
}

// 3 - 5 is -2, kept as 0xFFFFFFFE. Bit 3 set in 0x1 gives 0x9, with 7 counting merely as nonzero,
// and cleared in 0xF gives 0x7. Bit 40 is not reduced to bit 8: the 5 stays.
INSTANTIATE_TEST_SUITE_P(table, net_prop_store_ops,
                         ::testing::Values(store_case{"add -5 subtracts", 12, 1, -1, -5, 7},
                                           store_case{"add ignores the bit", 12, 1, 3, 2, 14},
                                           store_case{"add below zero wraps", 3, 1, -1, -5, 0xFFFFFFFEu},
                                           store_case{"set", 12, 0, -1, 40, 40},
                                           store_case{"the same value is no change", 40, 0, -1, 40, 40},
                                           store_case{"bit 3 with 7 sets it", 0x1, 0, 3, 7, 0x9},
                                           store_case{"bit 3 with 0 clears it", 0xF, 0, 3, 0, 0x7},
                                           store_case{"a bit past 31 changes nothing", 5, 0, 40, 1, 5}));

TEST(net_prop_store, passesValuesThroughTheCheckAndRefusesFarNumbers) {
    named_rules rules;
    net_prop_store s;
    EXPECT_TRUE(s.set(&rules, 9, 500));
    EXPECT_EQ(s.value(9), 100u);
    EXPECT_FALSE(s.add(&rules, 9, 1)); // capped again: no real change
    // Counts changed properties: 9 is the one marked here.
    EXPECT_EQ(s.pending(), 1u);
    // Setting property 9 may have made room for the lower numbers as well; 8 must not look changed
    // because of that.
    EXPECT_FALSE(s.has(8) && s.changed(8));
    test_support::log_recorder log;
    // max_props is the first number past the limit. It is refused with a log line, and reading it
    // gives 0 instead of failing.
    EXPECT_FALSE(s.set(nullptr, net_prop_store::max_props, 1));
    EXPECT_TRUE(log.contains("net_prop: property"));
    EXPECT_EQ(s.value(net_prop_store::max_props), 0u);
}

// ---- choosing the store and the trace -----------------------------------------------------------

struct net_props_fixture : ::testing::Test {
    named_rules rules;
    net_prop_store single;
    recording_trace trace;
    test_entity player, other;
    net_prop_target t;
    // The target holds plain pointers to the fixture's members, so a test can alter rules, stores
    // or lock between two calls and the next call sees it. Level 2 traces every property, without
    // asking the filter.
    void SetUp() override {
        player.id = 10;
        other.id = 21;
        single.player_name = str_shared("Anna");
        t.rules = &rules;
        t.single = &single;
        t.player = &player;
        t.frame = 77;
        t.trace_level = 2;
        t.trace = &trace;
    }
};

TEST_F(net_props_fixture, singlePlayerTracesANonPlayerChangeWithoutOwner) {
    ASSERT_TRUE(net_prop_change(t, &other, "menu_net_props", 7, 3, 7, str_shared("crate"), 0));
    EXPECT_EQ(single.value(7), 0x8u);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0], "[77] net_prop(menu_net_props/crate) [flags/hard_mode][7]=[-1] -> [???]\n");

    ASSERT_TRUE(
        net_prop_change(t, &player, "cplayer::save_game_difficulty", 300, -1, 2, str_shared("actor"), 0));
    // With no bit given, the part after the slash stays empty.
    EXPECT_EQ(trace.lines.back(),
              "[77] net_prop(cplayer::save_game_difficulty/actor) [score/][2]=[2] -> [Anna]\n");
}

TEST_F(net_props_fixture, namesInTheLineAreDataNotAFormat) {
    ASSERT_TRUE(net_prop_change(t, &player, "%s%n%d", 1, -1, 5, str_shared("%x"), 0));
    // Used as a format, %s and %n would read and write through arguments that do not exist, so the
    // names have to reach the line as plain text.
    EXPECT_EQ(trace.lines.back(), "[77] net_prop(%s%n%d/%x) [score/][5]=[5] -> [Anna]\n");
}

TEST_F(net_props_fixture, traceLevelsAndTheLock) {
    // Level 1 asks the rules' filter, which lets through property 7 and not 8. Level 0 writes
    // nothing, yet the change itself still happens.
    t.trace_level = 1;
    net_prop_change(t, &player, "l", 8, -1, 1, str_shared("p"), 0); // the filter refuses 8
    net_prop_change(t, &player, "l", 7, 0, 1, str_shared("p"), 0);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_NE(trace.lines[0].find("[flags/b0]"), std::string::npos);
    t.trace_level = 0;
    net_prop_change(t, &player, "l", 7, 1, 1, str_shared("p"), 0);
    EXPECT_EQ(trace.lines.size(), 1u);
    // Bit 0 was set while traced and bit 1 while untraced: 1 + 2 = 3.
    EXPECT_EQ(single.value(7), 0x3u);

    t.trace_level = 2;
    t.locked = true;
    // Cleared so that the 0 from pending() below proves the locked call marked nothing.
    single.clear_changed();
    EXPECT_FALSE(net_prop_change(t, &player, "l", 7, -1, 99, str_shared("p"), 0));
    EXPECT_EQ(single.value(7), 0x3u);
    EXPECT_EQ(single.pending(), 0u);
    EXPECT_EQ(trace.lines.size(), 1u);
}

TEST_F(net_props_fixture, aNetworkGameChangesOnlyThePlayerEntrysStore) {
    net_session session;
    // Opening without an address relies on the engine not being in a network game already.
    ASSERT_EQ(g_engine.network, 0);
    ASSERT_TRUE(session.open(nullptr)); // offline: one entry, ours
    // The slot is found through the entity id, so the player must be bound before a change can
    // reach slot 0's store.
    ASSERT_TRUE(session.bind_player(0, player.id));
    session.slot_props(0)->player_name = str_shared("host");
    t.network = true;
    t.session = &session;
    // With no single-player store to fall back on, the value can land nowhere but in the session's
    // slot.
    t.single = nullptr;
    EXPECT_TRUE(net_prop_change(t, &player, "s", 4, -1, 6, str_shared("p"), 1));
    EXPECT_EQ(session.slot_props(0)->value(4), 6u);
    EXPECT_EQ(trace.lines.back(), "[77] net_prop(s/p) [score/][6]=[6] -> [host]\n");
    // Entity 21 is bound to no slot and the next call has no entity at all. Both are refused
    // without touching the store or writing a line.
    EXPECT_FALSE(net_prop_change(t, &other, "s", 4, -1, 6, str_shared("o"), 1));
    EXPECT_FALSE(net_prop_change(t, nullptr, "s", 4, -1, 6, str_shared(""), 1));
    EXPECT_EQ(session.slot_props(0)->value(4), 6u);
    EXPECT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(session.slot_of(99), net_session::no_slot);
    // Unbinds the player while t still points to the session, so the last call finds no slot for
    // entity 10.
    session.reset(0);
    // Without its slot (a client waiting for one, or no session) the machine changes nothing.
    EXPECT_FALSE(net_prop_change(t, &player, "s", 4, -1, 6, str_shared("p"), 1));
}

TEST(net_props, theEntryPointUsesTheGamesStoreAndTheConsoleBoundsTheTraceLevel) {
    cgame game;
    cgame* const saved = g_game;
    // The entry point takes its store, table and lock from g_game, so a local game replaces it
    // until the saved pointer is put back.
    g_game = &game;
    // Properties 0 to 5, taking any value.
    for (int i = 0; i < 6; ++i) {
        // The table's length bounds the numbers accepted, so changing property 5 below takes six
        // entries.
        ASSERT_TRUE(game.tables.net_prop_table.emplace_back());
        game.tables.net_prop_table[uint32_t(i)].bitwise = true;
    }
    test_entity e;
    uobject::set_net_prop(&e, "script", 5, -1, 3, str_shared("e"), 0);
    uobject::set_net_prop(&e, "script", 5, -1, -5, str_shared("e"), 1);
    // 3 + (-5) wraps to the unsigned form of -2. The locked call that follows must leave exactly
    // this value.
    EXPECT_EQ(game.net_props.value(5), uint32_t(-2));
    game.net_props_locked = true;
    uobject::set_net_prop(&e, "script", 5, -1, 9, str_shared("e"), 0);
    EXPECT_EQ(game.net_props.value(5), uint32_t(-2));
    g_game = saved;

    test_support::log_recorder log;
    console::instance()->execute_line("net_props_dbg 3");
    EXPECT_TRUE(log.has_line("~ invalid syntax in call to 'net_props_dbg'"));
    // 3 is outside the range of the setting: the command is rejected as a whole, not clamped, and
    // the level keeps its 0.
    EXPECT_EQ(int32_t(net_props_dbg), 0);
}

TEST(net_prop_trace_file, opensOnceInTheUserFolderTruncatesAndFlushesEveryLine) {
    test_support::temp_folder home;
    ASSERT_TRUE(home.ok());
    // Kept as a string of its own, because the folder setting is overwritten on the next line.
    const std::string saved = user_folder(0);
    user_folder_set(0, home.path().c_str());
    // Old text in the file shows that opening truncates: none of it may appear in what is read
    // back.
    ASSERT_TRUE(home.write("net_props.txt", "old contents\n"));
    {
        net_prop_trace_file f;
        f.write_line("one\n");
        f.write_line("two %s\n");
        ASSERT_TRUE(f.is_open());
        std::string text;
        // Read while f is still alive, so the text can be there only if each line was flushed. The
        // %s comes back unchanged, as the line is not a format.
        ASSERT_TRUE(plat::read_file(home / "net_props.txt", &text));
        EXPECT_EQ(text, "one\ntwo %s\n"); // flushed while still open
    }
    {
        // A folder that cannot hold the file: the one open fails and is not tried again.
        ASSERT_TRUE(home.write("blocker", "x"));
        // The folder now names an ordinary file, so no file can be created beneath it.
        user_folder_set(0, (home / "blocker").c_str());
        net_prop_trace_file f;
        f.write_line("lost\n");
        EXPECT_FALSE(f.is_open());
        // The folder is usable again, so a second attempt would succeed. That f stays closed shows
        // the failure is remembered.
        user_folder_set(0, home.path().c_str());
        f.write_line("lost too\n");
        EXPECT_FALSE(f.is_open());
    }
    user_folder_set(0, saved.c_str());
}

} // namespace

namespace {

// A table of three properties (0 to 2).
struct three_rules : net_prop_rules {
    // The last valid index, not a count: 0, 1 and 2 are accepted and 3 is the first refused.
    uint32_t last_index() const override { return 2; }
};

// Keeps the new value of each notification in order, so a test can check both the values and that
// a refused change sent none.
struct value_watcher : net_session::value_listener {
    int32_t index;
    std::vector<uint32_t> seen;
    explicit value_watcher(int32_t i) : index(i) {}
    int32_t watched_index() const override { return index; }
    void on_value(uint32_t, uint32_t, uint32_t now) override { seen.push_back(now); }
};

} // namespace

TEST(net_props, numbersOutsideTheTableAreRefusedWithALineButTheSavedDifficultyIsKept) {
    struct number_case {
        uint32_t prop;
        bool changed;
        bool line;
    };
    // 3 is the first number past the table. 0xFFFFFFFF means no property and is refused silently.
    // The saved difficulty is accepted by name, whatever the table's length.
    const number_case cases[] = {
        {2, true, false},
        {3, false, true},
        {4095, false, true},
        {0xFFFFFFFFu, false, false}, // no property: nothing to say
        {net_prop_saved_difficulty, true, false},
    };
    three_rules rules;
    for (const number_case& c : cases) {
        // A fresh store and log for each row: the count then reflects one change, and an earlier
        // row's line cannot satisfy a later check.
        net_prop_store store;
        net_prop_target t;
        t.rules = &rules;
        t.single = &store;
        test_entity e;
        test_support::log_recorder log;
        EXPECT_EQ(net_prop_change(t, &e, "yard", c.prop, -1, 5, str_shared("e"), 0), c.changed) << c.prop;
        EXPECT_EQ(store.value(c.prop), c.changed ? 5u : 0u) << c.prop;
        // A store grows just far enough to hold the number, to prop + 1 entries: 3 after setting
        // property 2.
        EXPECT_EQ(store.count(), c.changed ? c.prop + 1 : 0u) << "a refused number grows nothing: " << c.prop;
        const std::string line = "!NET PROP [" + std::to_string(c.prop) +
                                 "] is not in the property table, "
                                 "not changed (yard)";
        EXPECT_EQ(log.contains(line.c_str()), c.line) << c.prop;
    }
}

TEST(net_session_values, listenersOfNumbersOutsideTheTableAreRefusedAndTeamChangesNeedTheGamesOwner) {
    three_rules rules;
    net_session session;
    // The rules must be in place before a listener is added, since adding checks the watched index
    // against the table.
    session.set_prop_rules(&rules);
    value_watcher in_table(1), outside(40), none(-1);
    {
        test_support::log_recorder log;
        EXPECT_TRUE(session.add_team_value_listener(&in_table));
        EXPECT_FALSE(session.add_team_value_listener(&outside));
        EXPECT_FALSE(session.add_slot_value_listener(&outside));
        EXPECT_FALSE(session.add_team_value_listener(&none));
        int refused = 0;
        for (const std::string& l : log.lines())
            refused += l == "!NET PROP listener of property [40] refused: outside the table";
        // One line from the team list and one from the slot list, both for index 40.
        EXPECT_EQ(refused, 2);
    }
    // Outside a network game the team operations change nothing.
    EXPECT_FALSE(session.team_prop_add(1, 1, 5));
    // Team values can be changed only while the session counts as running; the same add was
    // refused just before.
    session.set_running(true);
    EXPECT_TRUE(session.team_prop_add(1, 1, 5));
    EXPECT_TRUE(session.team_prop_add(1, 1, -1));
    // The team call reduces the bit modulo 32, so 33 is bit 1, unlike the bit 40 that
    // net_prop_change ignores.
    EXPECT_TRUE(session.team_prop_bit(1, 1, 33, true)); // bit 1
    EXPECT_FALSE(session.team_prop_bit(1, 1, 1, true)) << "already set";
    EXPECT_TRUE(session.team_prop_bit(1, 1, 2, false));
    EXPECT_FALSE(session.team_prop_add(1, 0xFFFFFFFFu, 5));
    EXPECT_FALSE(session.team_prop_add(1, 40, 5));
    EXPECT_EQ(session.team_props(1)->value(1), 2u);
    // The steps are 0 + 5 = 5, 5 - 1 = 4, bit 1 set gives 6, bit 2 cleared gives 2. The repeated
    // bit and the two refused numbers send nothing.
    EXPECT_EQ(in_table.seen, (std::vector<uint32_t>{5, 4, 6, 2}));
    // The watcher is declared after the session and so destroyed before it; it has to leave the
    // list first.
    session.remove_team_value_listener(&in_table);
    session.set_running(false);
}

namespace {

// A script's property trigger as the session's tables see it: the teams it was told of.
struct prop_trigger_stub final : net_prop_listener {
    uint32_t prop;
    std::vector<uint8_t> told;
    explicit prop_trigger_stub(uint32_t p) : prop(p) {}
    uint32_t watched_prop() const override { return prop; }
    // Only the team is kept; the two values are ignored, so the tests compare who was told and how
    // often.
    void prop_changed(uint32_t team, int32_t, int32_t) override { told.push_back(uint8_t(team)); }
};

} // namespace

TEST(net_session_values, scriptPropertyTriggersHearTheirTeamsValueWhileListedAndNoPropertyIsNeverListed) {
    vs_trigger_sources* sources = vs_get_trigger_sources();
    ASSERT_NE(sources, nullptr);
    three_rules rules;
    // The global session outlives this test while the rules and stubs are locals, so the old rules
    // are saved here and everything is taken back out by the end.
    const net_prop_rules* had = g_net_session.prop_rules();
    g_net_session.set_prop_rules(&rules);
    g_net_session.set_running(true);
    prop_trigger_stub watched(1), other(2), none(0xFFFFFFFFu);
    sources->add_team_prop_listener(&watched);
    // Added twice on purpose: a second entry would make the change below be told twice.
    sources->add_team_prop_listener(&watched);
    sources->add_team_prop_listener(&other);
    sources->add_team_prop_listener(&none);
    sources->add_player_prop_listener(&none);
    EXPECT_TRUE(g_net_session.team_prop_add(2, 1, 5));
    EXPECT_EQ(watched.told, std::vector<uint8_t>{2}) << "listed once, told of its team";
    // The other stub watches property 2, so a change to property 1 must pass it by.
    EXPECT_TRUE(other.told.empty());
    sources->remove_team_prop_listener(&watched);
    // This stub was never listed, its number meaning no property. Removing it must do nothing, so
    // a trigger can be removed without knowing whether it was taken.
    sources->remove_team_prop_listener(&none);
    EXPECT_TRUE(g_net_session.team_prop_add(1, 1, 5));
    EXPECT_EQ(watched.told.size(), 1u) << "a removed trigger hears nothing";
    sources->remove_team_prop_listener(&other);
    sources->remove_player_prop_listener(&none);
    g_net_session.set_running(false);
    g_net_session.set_prop_rules(had);
}
