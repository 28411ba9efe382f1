// The save and load commands against a recording game session: "gamesave", "gameload" in place
// and across levels, "new_game" and the automatic save of "add_save_cb".
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/files/user_file.h"
#include "core/taskpool/taskpool.h"
#include "core/vfs/vfs.h"
#include "engine/commands/save_commands.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/shell/secondary_thread.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "engine/tests/command_stand_in.h"
#include "engine/tests/fake_modules.h"
#include "platform/os/os_files.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Names its saves "file:<name>" and answers their levels from a table.
struct recording_game : fake_session {
    std::vector<std::string> saves;
    std::map<std::string, std::string> levels;
    std::vector<std::string> loads;
    uint32_t quick_drops = 0;
    // A null name is recorded as text, since building a std::string from a null pointer is
    // undefined, and so a wrong call shows up in the comparison.
    void save(const char* name) override { saves.push_back(name ? name : "(null)"); }
    // The name is rewritten before the lookup, so the caller gets "file:<name>" even when the
    // answer is false. An empty name becomes "auto_save" first: "gameload" with no argument ends
    // as "file:auto_save", and a save missing from the table, such as "unknown", still loads as
    // "file:unknown".
    bool save_level_of(str_shared& name, str_shared* level) override {
        const std::string n = name.empty() ? "auto_save" : name.c_str();
        name = str_shared(("file:" + n).c_str());
        auto it = levels.find(n);
        if (it == levels.end()) return false;
        *level = str_shared(it->second.c_str());
        return true;
    }
    // The names recorded here are the ones save_level_of rewrote, which is why the expected
    // in-place loads carry the "file:" prefix. A null name stands as "(memory)".
    bool load_saved_game(const char* name, uint32_t) override {
        loads.push_back(name ? name : "(memory)");
        return true;
    }
    void drop_quick_save() override { ++quick_drops; }
    uint32_t value_reloads = 0;
    void reload_net_values() override { ++value_reloads; }
};

// The update count is a plain field, so a test can place a level on either side of a limit without
// running any game updates.
struct counted_level : isession_level {
    const std::string& level_name() const override { return name; }
    uint32_t update_count() const override { return updates; }
    std::string name;
    uint32_t updates = 0;
};

struct loading_entities : fake_entities {
    counted_level level;
    std::vector<std::string> loads;
    // The loaded level becomes the engine's current one with its count back at zero. A test that
    // wants an older level must therefore set the count after the load, as start_on does.
    void load_level(const char* name, const char*) override {
        loads.push_back(name);
        level.name = name;
        level.updates = 0;
        g_engine.level = &level;
    }
};

// One object serves the whole fixture because the engine and the level pointer refer into it. Its
// record of loads outlives a test, so SetUp and the cases clear it.
loading_entities g_entities;

// The fakes' loads leave their pause reasons behind; the game's own level start would pop them.
void drop_pauses() {
    // A round pops each reason once, and a reason may have been pushed several times, so the
    // rounds repeat until the engine runs. The limit of 64 ends the loop when a pause is held
    // under a reason that is not in this list.
    for (int i = 0; i < 64 && g_engine.is_paused(); ++i)
        for (const char* r : {"loader", "qloader", "cengine::loader*"})
            g_engine.pop_pause(r);
}

bool save_file_exists(const char* name) {
    return plat::file_exists(std::string(user_folder(1)) + name);
}

// The game's session object as "gameload" makes and ends it.
struct save_game : game_module {
    bool create_entities(const char*) override {
        g_engine.entities = &g_entities;
        return true;
    }
    // The level lives inside the entities object, so both pointers go together.
    void destroy_entities() override {
        g_engine.entities = nullptr;
        g_engine.level = nullptr;
    }
    // Slot 0 while entities exist and all bits set otherwise, so the answer follows
    // create_entities and destroy_entities without a state of its own.
    uint32_t peer_slot() override { return g_engine.entities ? 0u : 0xFFFFFFFFu; }
};

// The packed demo content (two playable levels and the menu level), the secondary thread running
// the loads, the platform state and a save folder.
class save_commands : public ::testing::Test {
  protected:
    save_game session_game;
    // The globals are put in place before the secondary thread starts, as its loads work on them.
    // The old folder and campaign marker are read before they are overwritten, because TearDown
    // writes them back.
    void SetUp() override {
        // Whatever an earlier test left behind: no pause, no queued level, no turn's switch, no network.
        drop_pauses();
        drop_queued_level_lines();
        g_engine.switch_to_running.store(0);
        g_engine.network = 0;
        ASSERT_TRUE(tree.ok());
        demo.emplace();
        ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
        saved_folder = user_folder(1);
        user_folder_set(1, (tree / "saves").c_str());
        ASSERT_TRUE(plat::make_dirs(user_folder(1)));
        saved_marker = g_core.campaign_marker;
        saved_both = g_core.campaign_both;
        // The marker prefixes the save files on disk: the new-game test writes "Ulmar_auto_save"
        // and expects that very file to be deleted.
        g_core.campaign_marker = "Ulmar";
        g_core.campaign_both = 0;
        // A name that is not empty stands for saves that have been listed. Tests blank it to get
        // the state in which a load has to wait.
        game.save_profile_name = str_shared("profile");
        g_engine.game = &game;
        g_engine.level = nullptr;
        g_engine.entities = nullptr;
        g_engine.pending_load_mode = 0;
        g_entities.loads.clear();
        modules_install_game(&session_game);
        g_xbox = xbox_state::create();
        ASSERT_NE(g_xbox, nullptr);
        g_engine.test_mode = 1; // no loading screen stays open after a map load
        map_loader_install();
        g_engine.tasks.start_workers(2);
        secondary_start();
        // Lines queued during the setup run now, so they cannot turn up among the lines a test
        // collects.
        console::instance()->run_queue();
    }
    void TearDown() override {
        // The secondary thread stops first, so that no load is running while the level, the
        // entities and the platform state are taken away.
        secondary_stop();
        if (g_loader.screen) loading_screen_open(nullptr);
        drop_pauses();
        console::instance()->run_queue();
        xbox_state::destroy(g_xbox);
        g_xbox = nullptr;
        g_engine.game = nullptr;
        g_engine.level = nullptr;
        g_engine.entities = nullptr;
        g_engine.test_mode = 0;
        g_engine.state.store(engine_state_running);
        // The module is a member of the fixture and dies with it, so the engine must not keep its
        // address.
        modules_install_game(nullptr);
        g_core.campaign_marker = saved_marker;
        g_core.campaign_both = saved_both;
        user_folder_set(1, saved_folder.c_str());
        // The content root goes last, after the thread and the commands that could read from it
        // have finished.
        demo.reset();
    }
    // A level loaded as "change_map" would, left running.
    void start_on(const char* level, uint32_t updates) {
        console::instance()->execute("change_map %s", level);
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_NE(g_engine.level, nullptr);
        if (g_loader.screen) loading_screen_open(nullptr);
        g_entities.level.updates = updates;
        // The load made by this helper is forgotten, so a test sees just the loads its own command
        // causes.
        g_entities.loads.clear();
    }
    // The lines queued meanwhile, as the stand-ins of their commands record them.
    std::vector<std::string> run_queued(std::initializer_list<const char*> commands) {
        std::vector<std::string> lines;
        std::vector<std::unique_ptr<stand_in>> stand_ins;
        for (const char* c : commands)
            stand_ins.push_back(std::make_unique<stand_in>(c, lines));
        console::instance()->run_queue();
        return lines;
    }

    recording_game game;
    test_support::temp_folder tree{"save-commands"};
    std::optional<test_support::content_root_scope> demo;
    std::string saved_folder, saved_marker;
    uint32_t saved_both = 0;
};

TEST_F(save_commands, gamesaveWithoutANameSavesTheAutomaticSave) {
    console::instance()->execute_line("gamesave");
    console::instance()->execute_line("gamesave slot_3");
    // The command itself supplies "auto_save" when it has no argument; the session would record
    // "(null)" if a null pointer were passed on.
    EXPECT_EQ(game.saves, (std::vector<std::string>{"auto_save", "slot_3"}));
}

// A "gameload" or "continue" from user.cfg or the command line comes before the saves are listed:
// it waits, said in the log, and runs once the listing has come.
TEST_F(save_commands, aLoadBeforeTheSavesAreListedRunsOnceTheyAre) {
    for (const char* line : {"gameload here", "gameload", "continue"}) {
        SCOPED_TRACE(line);
        game.save_profile_name = str_shared();
        test_support::log_recorder log;
        console::instance()->execute_line(line);
        EXPECT_TRUE(log.has_line(std::string("* ") + line + " waits until the saves are listed"));
        EXPECT_TRUE(game.loads.empty());
        // The listing is announced while the profile name is still empty, which must not release
        // the waiting line.
        saves_listed(&game);
        EXPECT_TRUE(run_queued({"gameload", "continue"}).empty()) << "still unlisted: nothing runs";
        game.save_profile_name = str_shared("profile");
        saves_listed(&game);
        // (The stand-ins record the command, a blank and its argument.)
        const std::string recorded = std::strchr(line, ' ') ? line : std::string(line) + " ";
        EXPECT_EQ(run_queued({"gameload", "continue"}), std::vector<std::string>{recorded});
        // A second announcement finds nothing waiting, because the first one used the line up.
        saves_listed(&game);
        EXPECT_TRUE(run_queued({"gameload", "continue"}).empty()) << "run once";
    }
}

// The three lists tell the outcomes apart: a load in place fills only the first, a reload of the
// running level only the second, and a change of level the second and third. With all three empty
// the command did nothing or was refused.
struct gameload_case {
    const char* what;
    const char* line;
    const char* current; // the running level, null for none
    uint32_t updates;
    std::vector<std::string> loads;     // in-place loads
    std::vector<std::string> map_loads; // levels loaded
    std::vector<std::string> queued;    // lines queued for the next frame
    bool notification_4;
};

TEST_F(save_commands, gameloadLoadsInPlaceOrLoadsTheSavesLevelFirst) {
    // "unknown" is left out on purpose, so that save_level_of fails for it. "shouting" names the
    // yard in capitals, and the last three levels cannot be loaded: one is absent, one climbs out
    // of the content and one carries an extra word.
    game.levels = {{"here", "demo\\yard"},     {"there", "demo\\shed"},   {"auto_save", "demo\\shed"},
                   {"shouting", "DEMO\\YARD"}, {"gone", "demo\\nowhere"}, {"hostile", "..\\..\\etc"},
                   {"typed", "demo\\shed /x"}};
    // For "gameload there" on the yard, the shed is loaded first and the same line is queued
    // again; by then the running level matches the save. For "shouting" the spelling differs from
    // the running level: with 5 updates the yard is loaded afresh, with 4 nothing happens, and in
    // neither case is the line queued again.
    const gameload_case cases[] = {
        {"a save of this level", "gameload here", "demo\\yard", 20, {"file:here"}, {}, {}, false},
        {"no argument", "gameload", "demo\\yard", 20, {"file:auto_save"}, {}, {}, false},
        {"a save whose level cannot be named",
         "gameload unknown",
         "demo\\yard",
         20,
         {"file:unknown"},
         {},
         {},
         false},
        {"another level", "gameload there", "demo\\yard", 20, {}, {"demo\\shed"}, {"gameload there"}, false},
        {"from no level", "gameload there", nullptr, 0, {}, {"demo\\shed"}, {"gameload there"}, false},
        {"this level spelt otherwise, settled",
         "gameload shouting",
         "demo\\yard",
         5,
         {},
         {"demo\\yard"},
         {},
         false},
        {"this level spelt otherwise, fresh", "gameload shouting", "demo\\yard", 4, {}, {}, {}, false},
        {"a level not in the content", "gameload gone", "demo\\yard", 20, {}, {}, {}, true},
        {"a level name that is no name", "gameload hostile", "demo\\yard", 20, {}, {}, {}, true},
        {"a level name with blanks", "gameload typed", "demo\\yard", 20, {}, {}, {}, true},
    };
    for (const gameload_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.current)
            start_on(c.current, c.updates);
        else
            console::instance()->execute("disconnect");
        // Cleared for the branch without a level too, as "disconnect" does not pass through
        // start_on.
        g_entities.loads.clear();
        g_xbox->pending.clear();
        game.loads.clear();
        game.quick_drops = 0;
        console::instance()->execute_line(c.line);
        if (g_loader.screen) loading_screen_open(nullptr);
        EXPECT_EQ(game.loads, c.loads);
        EXPECT_EQ(g_entities.loads, c.map_loads);
        EXPECT_EQ(game.quick_drops, c.queued.empty() ? 0u : 1u) << "the quick-save goes with a level change";
        EXPECT_EQ(run_queued({"gameload"}), c.queued);
        EXPECT_EQ(g_xbox->has_notification(4), c.notification_4);
        EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running));
        drop_pauses();
    }
}

// From the menu level the save travels as an argument of "change_map", unlike the other level
// changes, which load the level at once and then repeat "gameload".
TEST_F(save_commands, gameloadFromTheMenuLevelChangesToTheSavesLevelWithTheSave) {
    game.levels = {{"there", "demo\\shed"}};
    start_on("000", 20);
    ASSERT_EQ(g_engine.level->level_name(), campaign_start_folder());
    // start_on clears the record of levels only, so the session's own record is cleared here.
    game.loads.clear();
    console::instance()->execute_line("gameload there");
    EXPECT_TRUE(game.loads.empty()) << "nothing is read before the level is there";
    EXPECT_TRUE(g_entities.loads.empty());
    EXPECT_EQ(run_queued({"change_map", "gameload"}),
              std::vector<std::string>{"change_map demo\\shed -save there"});
    drop_pauses();
}

TEST_F(save_commands, gameloadNeedsASaveLocationAndKeepsAPendingReturnToTheMenu) {
    game.levels = {{"gone", "demo\\nowhere"}, {"auto_save", "demo\\shed"}};
    start_on("demo\\yard", 20);
    // "gone" pushes notice 4 when the saves are listed. With an empty profile name the command
    // stops earlier, so neither a notice nor a load appears.
    game.save_profile_name = str_shared();
    console::instance()->execute_line("gameload gone");
    EXPECT_TRUE(g_xbox->pending.empty());
    EXPECT_TRUE(game.loads.empty());

    game.save_profile_name = str_shared("profile");
    // A return to the menu already pending (3) or this very notice (4): nothing is pushed again.
    for (const uint32_t held : {3u, 4u}) {
        g_xbox->pending.clear();
        g_xbox->push_notification(held);
        console::instance()->execute_line("gameload gone");
        EXPECT_EQ(std::vector<uint32_t>(g_xbox->pending.begin(), g_xbox->pending.end()),
                  std::vector<uint32_t>{held})
            << held;
        EXPECT_TRUE(game.loads.empty()) << held;
    }

    // An automatic save's level loads marked as such; 255 reads as an ordinary load.
    g_engine.pending_load_mode = 255;
    console::instance()->execute_line("gameload auto_save");
    EXPECT_EQ(g_engine.pending_load_mode, 1u);
    run_queued({"gameload"});
}

// This is a plain test without the fixture, since the fixture's SetUp starts the very thread that
// has to be absent.
TEST(gameload_early, isRefusedBeforeTheSecondaryThreadRuns) {
    ASSERT_EQ(g_engine.secondary_thread_id.load(), 0u);
    recording_game game;
    game.save_profile_name = str_shared("profile");
    game.levels = {{"there", "demo\\shed"}};
    g_engine.game = &game;
    test_support::log_recorder log;
    for (const char* line : {"gameload", "gameload there"})
        console::instance()->execute_line(line);
    // The session is a local object, so the engine lets go of it before the checks.
    g_engine.game = nullptr;
    EXPECT_TRUE(game.loads.empty());
    const std::vector<std::string> lines = log.lines();
    // One refusal for each of the two lines: the form without a name is turned away just as the
    // named one is.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "! gameload: nothing can load before the game runs"), 2);
}

// "acts" decides nearly every expectation: either the saves, counters and profile name are all
// cleared and the level is queued, or nothing at all is touched.
struct new_game_case {
    const char* what;
    const char* line;
    bool notification_11;
    bool acts;
    std::vector<std::string> queued;
    // 255 means that no choice is waiting; the difficulty is then left alone while the survival
    // setting is still applied.
    uint8_t difficulty = 2; // what the menu chose
};

TEST_F(save_commands, newGameDeletesTheSavesOnlyWhenItCanStartTheLevel) {
    const new_game_case cases[] = {
        {"a level and a video",
         "new_game demo\\yard intro",
         false,
         true,
         {"r_video intro async", "change_map demo\\yard"}},
        {"a level alone", "new_game demo\\shed", false, true, {"change_map demo\\shed"}},
        {"the menu level", "new_game 000", false, true, {"change_map 000"}},
        {"while the corrupt-save notice is pending", "new_game demo\\yard", true, false, {}},
        {"no level", "new_game", false, false, {}},
        {"a level not in the content", "new_game demo\\nowhere intro", false, false, {}},
        {"a name that is no level", "new_game ..\\saves", false, false, {}},
        {"no difficulty chosen since the last new game",
         "new_game demo\\shed",
         false,
         true,
         {"change_map demo\\shed"},
         255},
    };
    for (const new_game_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, because a case that acts deletes both files.
        ASSERT_TRUE(tree.write("saves/Ulmar_auto_save", "x"));
        ASSERT_TRUE(tree.write("saves/Ulmar_demo_yard.player", "x"));
        // Three entries of different kinds: starting a game removes the automatic save and the
        // player file and keeps the configuration, so 3 becomes 1.
        g_xbox->storage_done.clear();
        g_xbox->storage_done.push_back(save_entry{str_shared("Ulmar_auto_save"), {}, 1, 0, save_kind_auto});
        g_xbox->storage_done.push_back(
            save_entry{str_shared("Ulmar_demo_yard.player"), {}, 1, 1, save_kind_player});
        g_xbox->storage_done.push_back(save_entry{str_shared("user.cfg"), {}, 1, 0, save_kind_config});
        g_xbox->net_counters.clear();
        g_xbox->net_counters.push_back(counter_pair{4, 1});
        g_xbox->pending.clear();
        if (c.notification_11) g_xbox->push_notification(11);
        g_xbox->pending_difficulty = c.difficulty;
        g_xbox->pending_survival = 1;
        game.save_profile_name = str_shared("profile");
        // The session is shared by the cases and its count only grows, so each case compares
        // against the value at its start.
        const uint32_t reloads = game.value_reloads;
        std::vector<std::string> executed;
        {
            stand_in difficulty("g_game_difficulty", executed), survival("g_survival_mode", executed);
            console::instance()->execute_line(c.line);
        }
        EXPECT_EQ(run_queued({"r_video", "change_map"}), c.queued);
        EXPECT_EQ(save_file_exists("Ulmar_auto_save"), !c.acts);
        EXPECT_EQ(save_file_exists("Ulmar_demo_yard.player"), !c.acts);
        EXPECT_EQ(g_xbox->storage_done.size(), c.acts ? 1u : 3u) << "the configuration stays";
        EXPECT_EQ(g_xbox->net_counters.empty(), c.acts);
        EXPECT_EQ(game.value_reloads - reloads, c.acts ? 1u : 0u) << "the session's values start again";
        EXPECT_EQ(game.save_profile_name.empty(), c.acts);
        std::vector<std::string> lines = {"g_survival_mode 1"};
        // The difficulty comes before the survival mode. A choice of 2 gives "g_game_difficulty 2"
        // and then "g_survival_mode 1"; 255 gives the second line alone.
        if (c.difficulty != 255)
            lines.insert(lines.begin(), "g_game_difficulty " + std::to_string(c.difficulty));
        EXPECT_EQ(executed, c.acts ? lines : std::vector<std::string>{});
        // The choice is used up by a new game that starts, and kept by one that is refused.
        EXPECT_EQ(g_xbox->pending_difficulty, c.acts ? 255u : c.difficulty);
    }
}

// ---- the automatic save --------------------------------------------------------------------------

TEST(auto_save, isScheduledAMillisecondAheadOnTheFixedObjectWithItsTags) {
    // A private queue takes the place of the shared one, so exactly the two calls made here are
    // counted. The old one is put back before the first ASSERT, which could otherwise return with
    // the instance pointing at a dead local.
    delayed_call_queue q;
    delayed_call_queue* previous = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&q);
    const uint32_t now = g_engine.timer.game_ms;
    // The console command and the direct call are two ways to the same entry, so the loop below
    // expects identical values from both.
    console::instance()->execute_line("add_save_cb");
    schedule_auto_save();
    delayed_call_queue::set_instance(previous);
    ASSERT_EQ(q.size(), 2u);
    for (const delayed_call_queue::entry& e : q.entries()) {
        EXPECT_EQ(e.due, now + 1);
        EXPECT_EQ(e.call, auto_save_delegate());
        EXPECT_EQ(e.call.tags(), delegate::tag_entity | delegate::tag_block);
    }
    const member_callback_registry& r = member_callback_registry::instance();
    const char* name = "deferred_save:exec";
    // The delegate's function can also be found by the checksum of its name, so changing that text
    // changes the key it is registered under.
    EXPECT_EQ(r.find(crc32(name, std::strlen(name))), auto_save_delegate().function);
}

struct auto_save_case {
    const char* what;
    const char* level; // null: none loaded
    std::vector<std::string> saves;
};

// Each game update runs the due calls and then counts itself, as the secondary thread does.
TEST(auto_save, savesAfterTheLevelsTenthUpdateAndNeverOnTheMenuLevel) {
    // Kept in a string of its own because the table below holds only a pointer to its characters.
    const std::string menu = campaign_start_folder();
    const auto_save_case cases[] = {
        {"a playable level", "demo\\yard", {"auto_save"}},
        {"the menu level", menu.c_str(), {}},
        {"no level", nullptr, {}},
    };
    for (const auto_save_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Session, level and queue are new for each case, so the update count starts at zero and
        // no call is carried over.
        recording_game game;
        counted_level level;
        level.name = c.level ? c.level : "";
        g_engine.game = &game;
        g_engine.level = c.level ? &level : nullptr;
        delayed_call_queue q;
        delayed_call_queue* previous = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&q);
        const uint32_t saved_ms = g_engine.timer.game_ms;
        schedule_auto_save();
        uint32_t saved_at = 0;
        // The first turn runs with 0 updates counted, so the count reads 10 on the eleventh turn,
        // where the save is due. Fourteen turns leave three more, in which a second save would
        // show up in the record.
        for (uint32_t update = 1; update <= 14; ++update) {
            // Each step of 16 ms passes the due time of a call scheduled 1 ms ahead, so it is the
            // update count and not the clock that holds the save back.
            g_engine.timer.game_ms += 16;
            q.run_due(g_engine.timer.game_ms);
            // Read before the count goes up, so it holds the number of updates completed when the
            // save was made. The zero test keeps the first such value.
            if (!game.saves.empty() && saved_at == 0) saved_at = level.updates;
            ++level.updates;
        }
        delayed_call_queue::set_instance(previous);
        g_engine.timer.game_ms = saved_ms;
        g_engine.game = nullptr;
        g_engine.level = nullptr;
        EXPECT_EQ(game.saves, c.saves);
        if (!c.saves.empty()) {
            EXPECT_EQ(saved_at, 10u) << "the save waits for ten updates";
        }
        // This holds for the menu level and for no level as well: the call gives up there and does
        // not stay in the queue waiting for a level.
        EXPECT_EQ(q.size(), 0u) << "nothing left scheduled";
    }
}

} // namespace
