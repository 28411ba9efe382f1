// The map loader, its loading screens, the benchmark and the map and session commands, against
// fakes of the game's session, entities and level.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "core/vfs/vfs.h"
#include "engine/input/cinput.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/session/modules.h"
#include "engine/shell/loading/benchmark.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "urender/front/crender.h"
#include "engine/shell/secondary_thread.h"
#include "engine/startup/core_globals.h"
#include "engine/tests/fake_modules.h"
#include "platform/window/window.h"
#include "engine/tests/command_stand_in.h"
#include "testing/content_root_scope.h"
#include "platform/os/tests/os_test_support.h"
#include "platform/online/online.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace {

// The loader's time in these tests: SetUp points g_loader.clock_ms at fake_ms, so time stands
// still until a test adds to this, and a limit can be met to the millisecond.
uint32_t g_now = 0;
uint32_t fake_ms() {
    return g_now;
}
// The benchmark's clock. It is not set back between tests, which is harmless because the expected
// figures come from differences between readings, not from the readings themselves.
uint64_t g_ticks = 0;
uint64_t fake_ticks() {
    return g_ticks;
}
// At 1000 ticks a second a step of 20 ticks is 0.02 s, so frames 20 ticks apart measure as 50
// frames a second.
uint64_t fake_frequency() {
    return 1000; // ticks are milliseconds
}

// The fields without a recording purpose are answers a test sets before it acts: waits, load_ok
// and have_track are what the loader and the benchmark get back from the game. The rest record
// what was asked of it.
struct loader_game : fake_session {
    bool waits = true;
    bool load_ok = false;
    // A start value no load produces: a load with a name stores that name, and one with a null
    // name stores an empty string, so "(none)" means the game was never asked.
    std::string saved_name = "(none)";
    bool have_track = true;
    std::string track;
    void (*on_end)() = nullptr;
    uint32_t starts = 0;
    bool level_waits_for_key() const override { return waits; }
    // Written by whichever thread runs the load. The test that looks at it and at the thread name
    // does so after saved_game_load_start has returned.
    uint32_t state_while_loading = 0;
    std::string thread_while_loading;
    bool load_saved_game(const char* name, uint32_t) override {
        state_while_loading = g_engine.state.load();
        thread_while_loading = thread_name();
        saved_name = name ? name : "";
        return load_ok;
    }
    // Keeps the end callback instead of calling it, so a test decides when the track is over by
    // calling on_end itself. on_end stays null until a track has been asked for.
    bool play_benchmark_track(const char* name, void (*end)()) override {
        track = name;
        on_end = end;
        return have_track;
    }
    bool start_level() override {
        ++starts;
        return false;
    }
    // What the network session is told, in order.
    std::vector<std::string> net_words;
    void map_load_started(const char* name) override { net_words.push_back(std::string("map ") + name); }
    void level_running() override { net_words.push_back("runs"); }
    // The columns the loading screen's texts were limited to while it drew.
    std::vector<std::pair<uint32_t, uint32_t>> text_columns;
    void draw_loading_screen() override {
        text_columns.emplace_back(g_engine.text_output.left, g_engine.text_output.width);
    }
};

struct loader_entities : fake_entities {
    fake_level level;
    std::vector<std::string> loads;
    // Publishes its own level member as the engine's level, as a finished load does. Code that
    // asks whether a level is loaded therefore sees one from here until destroy_entities or a
    // fixture clears the pointer.
    void load_level(const char* name, const char*) override {
        loads.push_back(name);
        level.name = name;
        g_engine.level = &level;
    }
};

// One object for the whole process, so that g_engine.level can point into it whatever fixture is
// alive. Its list of loads would carry over from test to test, hence the clear in SetUp.
loader_entities g_entities;
// All bits set stands for no session. create_entities moves it to 0, and ending the session with
// keep 0 moves it back; with any other keep value the slot survives, which is how a level change
// holds on to its session.
uint32_t g_peer_slot = 0xFFFFFFFFu;
// The keep argument of each end_network_session call, in order. An empty list proves that a
// command refused before it disconnected anything.
std::vector<uint32_t> g_session_ends;

// The game's session object as the loader's commands make and end it.
struct loader_module : game_module {
    bool create_entities(const char*) override {
        g_engine.entities = &g_entities;
        g_peer_slot = 0;
        return true;
    }
    // The level goes together with the entities that own it, so no test sees a level without a
    // session after a disconnect.
    void destroy_entities() override {
        g_engine.entities = nullptr;
        g_engine.level = nullptr;
    }
    void end_network_session(uint32_t keep) override {
        g_session_ends.push_back(keep);
        if (keep == 0) g_peer_slot = 0xFFFFFFFFu;
    }
    uint32_t peer_slot() override { return client ? 1u : g_peer_slot; }
    bool client = false; // a network client's slot whatever the session says
};

class map_loader_test : public ::testing::Test {
  protected:
    loader_module session_game;
    // Much of what is set here is process-wide, so each test starts from the same point: running,
    // no level, no entities, no session, no fade, neither benchmark nor test mode. Fixtures
    // derived from this one call it first and then change what they need.
    void SetUp() override {
        g_now = 100000;
        g_loader.clock_ms = &fake_ms;
        g_engine.game = &game;
        g_engine.level = nullptr;
        g_engine.entities = nullptr;
        g_engine.benchmark = 0;
        g_engine.test_mode = 0;
        g_engine.fade[0] = g_engine.fade[1] = 0;
        g_engine.state.store(engine_state_running);
        g_entities.loads.clear();
        g_session_ends.clear();
        g_peer_slot = 0xFFFFFFFFu;
        modules_install_game(&session_game);
    }
    // An open screen is closed first, while the fake clock and the fake game are still installed.
    // Both the game and the module are members of the fixture and die with it, so the engine's
    // pointers to them must be cleared here.
    void TearDown() override {
        if (g_loader.screen) loading_screen_open(nullptr);
        g_loader.clock_ms = nullptr;
        g_engine.game = nullptr;
        g_engine.level = nullptr;
        g_engine.entities = nullptr;
        g_engine.state.store(engine_state_running);
        modules_install_game(nullptr);
    }
    // Opens the single-player screen as a load of `load_ms` would.
    void open_after_load(uint32_t load_ms) {
        g_loader.load_start_ms = g_now;
        g_now += load_ms;
        loading_screen_open(new sp_loading_screen);
    }
    loader_game game;
};

// ---- loading screens -------------------------------------------------------------------------

struct screen_case {
    // The rows fix the minimum time from both sides. After a 300 ms load the screen stays at 999
    // ms and closes at 1000 ms. A long load counts towards it: after 70 s the screen may close at
    // once, while 59 s plus 500 ms is still too short.
    const char* what;
    uint32_t load_ms;
    uint32_t after_open_ms;
    bool closes;
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring a
// second testing::Test base.
class loading_screen_time : public map_loader_test, public ::testing::WithParamInterface<screen_case> {};

TEST_P(loading_screen_time, closesOnlyAfterItsMinimumTime) {
    const screen_case c = GetParam();
    open_after_load(c.load_ms);
    ASSERT_NE(g_loader.screen, nullptr);
    // Opening a screen is enough to take the engine out of the running state; nothing else has run
    // here.
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_wait_key));
    // Auto-continue does not shorten the minimum time.
    g_loader.screen->auto_continue = 1;
    g_now += c.after_open_ms;
    loading_screen_frame();
    EXPECT_EQ(g_loader.screen == nullptr, c.closes) << c.what;
    // Screen and state change together: while the screen stays the engine keeps waiting for a key,
    // and the frame that closes it also sets the engine running.
    EXPECT_EQ(g_engine.state.load(), uint32_t(c.closes ? engine_state_running : engine_state_wait_key))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(cases, loading_screen_time,
                         ::testing::Values(screen_case{"a 300 ms load at once", 300, 0, false},
                                           screen_case{"a 300 ms load after 999 ms", 300, 999, false},
                                           screen_case{"a 300 ms load after 1000 ms", 300, 1000, true},
                                           screen_case{"a 59 s load after 500 ms", 59000, 500, false},
                                           screen_case{"a 70 s load at once", 70000, 0, true}));

// A hold works in two places: it makes the screen ignore keys, and it stops a screen that already
// has its key from closing. The test raises it once before the key and once after to show both.
TEST_F(map_loader_test, aScreenWaitingForAKeyStaysUntilOneIsPressedAndWhileHeld) {
    open_after_load(300);
    sp_loading_screen* s = static_cast<sp_loading_screen*>(g_loader.screen);
    EXPECT_EQ(s->auto_continue, 0);
    // Well past the 1000 ms that a short load needs, so from here on the missing key and the hold
    // are what keep the screen open.
    g_now += 2000;
    loading_screen_frame();
    ASSERT_EQ(g_loader.screen, s);
    g_loader.holds.store(1);
    s->on_key_down(0, 30, 0, 0);
    EXPECT_EQ(s->auto_continue, 0) << "a held screen takes no key";
    g_loader.holds.store(0);
    s->on_key_down(0, 30, 0, 0);
    EXPECT_EQ(s->auto_continue, 1);
    // The key has been taken by now, so without this hold the next frame would close the screen.
    g_loader.holds.store(1);
    loading_screen_frame();
    EXPECT_EQ(g_loader.screen, s);
    g_loader.holds.store(0);
    loading_screen_frame();
    EXPECT_EQ(g_loader.screen, nullptr);
    EXPECT_EQ(game.starts, 1u);
}

// The key press alone is tested: it sets auto_continue, and no frame runs that would close the
// screen. before_minimum presses with no time gone since the opening.
struct key_case {
    uint32_t key;
    bool before_minimum;
    bool continues;
};

class loading_screen_keys : public map_loader_test, public ::testing::WithParamInterface<key_case> {};

TEST_P(loading_screen_keys, keysThatContinue) {
    const key_case c = GetParam();
    open_after_load(300);
    // The minimum time for a 300 ms load. Key 30 is in the table twice to show that the same key
    // does nothing before this moment and continues after it.
    if (!c.before_minimum) g_now += 1000;
    g_loader.screen->on_key_down(0, c.key, 0, 0);
    EXPECT_EQ(g_loader.screen->auto_continue, c.continues ? 1 : 0) << "key " << c.key;
}

// Keys 219 and 220 do not continue even though their minimum time is over, so their rows are about
// the key and not about the time.
INSTANTIATE_TEST_SUITE_P(cases, loading_screen_keys,
                         ::testing::Values(key_case{219, false, false}, key_case{220, false, false},
                                           key_case{30, true, false}, key_case{30, false, true},
                                           key_case{237, false, true}, key_case{key_mouse0, false, true},
                                           key_case{key_pad_a, false, true},
                                           key_case{key_pad_start, false, true},
                                           // No pad in use: any key at all.
                                           key_case{key_pad_x, false, true}));

TEST_F(map_loader_test, theVideoSkipWindowOpensWithTheScreenForFiveSeconds) {
    // The loader's record outlives a test, and an earlier screen may have left a window open. Zero
    // lies before the fake clock's 100000, so no hint is due until this test opens a screen.
    g_loader.video_skip_until_ms.store(0);
    EXPECT_FALSE(loader_skip_hint_due());
    open_after_load(10);
    EXPECT_TRUE(loader_skip_hint_due());
    // The end is exclusive: 4999 ms after the opening the hint is still due, at exactly 5000 ms it
    // is not.
    g_now += 4999;
    EXPECT_TRUE(loader_skip_hint_due());
    g_now += 1;
    EXPECT_FALSE(loader_skip_hint_due());
}

// A width of 0 means no limit. 1920 by 1080 is less than three times as wide as high and gives {0,
// 0}; 5760 by 1080 is more than that, so the texts start at 5760 / 3 = 1920 and are 1920 wide.
TEST_F(map_loader_test, aScreenThreeTimesAsWideAsHighKeepsTheLoadingTextsToItsMiddleThird) {
    // A copy of the whole record, put back at the end, because the window's size is shared with
    // the tests that follow.
    const main_window_record window = g_engine.window;
    g_engine.state.store(engine_state_map_load);
    for (uint32_t width : {1920u, 5760u}) {
        g_engine.window.width = width;
        g_engine.window.height = 1080;
        loading_screen_draw_frame();
    }
    const std::vector<std::pair<uint32_t, uint32_t>> want{{0, 0}, {1920, 1920}};
    EXPECT_EQ(game.text_columns, want);
    EXPECT_EQ(g_engine.text_output.width, 0u) << "the whole width again after the texts";
    g_engine.window = window;
}

TEST_F(map_loader_test, benchmarkModeContinuesWithoutAKey) {
    // Set before the screen opens: the check comes straight after the opening, with no key pressed
    // and no frame run, so the opening itself must have taken the flag into account.
    g_engine.benchmark = 1;
    open_after_load(10);
    EXPECT_EQ(g_loader.screen->auto_continue, 1);
}

// load_finish does not wait for anything: the clock stands still after the opening and no key
// arrives, yet the screen is gone when it returns. The minimum time and the key belong to
// loading_screen_frame.
TEST_F(map_loader_test, loadFinishClosesTheScreenAndMarksThePlatformStateReady) {
    xbox_state* state = xbox_state::create();
    ASSERT_NE(state, nullptr);
    g_xbox = state;
    // Made before the screen opens, because the pause is pushed by the opening and popped by the
    // closing, and both lines are looked for below.
    test_support::log_recorder log;
    open_after_load(10);
    // Cleared first, so that the 1 checked below can come from load_finish alone.
    game.map_loaded.store(0);
    load_finish();
    EXPECT_EQ(game.map_loaded.load(), 1) << "the level is taken up: the game's byte says so";
    EXPECT_EQ(g_loader.screen, nullptr);
    EXPECT_EQ(state->ready, 1);
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running));
    EXPECT_TRUE(log.has_line("~~~> PUSH PAUSE - REASON [cengine::loader*]"));
    EXPECT_TRUE(log.has_line("~~~> POP PAUSE - REASON [cengine::loader*]"));
    xbox_state::destroy(state);
}

TEST(loader_pump, aQuitTakenOffTheQueueBesideAVideoBecomesAQueuedQuit) {
    // Static because a lambda without captures can still reach it; the explicit zero below is
    // needed when the test is repeated in one process, as the initial value is set just once.
    static uint32_t quits;
    quits = 0;
    console* c = console::instance();
    cmd_base* real = c->find("quit");
    cmd_func stand_in("quit", [](const char*) { ++quits; });
    // Runs whatever earlier tests left in the queue, so that the later run_queue has nothing but
    // the quit to run.
    c->run_queue();
    const uint32_t before = c->queued();
    plat::window::post_quit();
    loader_drop_message();
    plat::window::message m;
    EXPECT_FALSE(plat::window::poll_message(&m)) << "the message was taken";
    EXPECT_EQ(c->queued(), before + 1);
    c->run_queue();
    EXPECT_EQ(quits, 1u);
    c->remove(&stand_in);
    if (real) c->add(real);
}

// The rows fit three quarters of what is left of 16 ms, rounded down and at least 1. 4 ms of work
// leaves 12, which gives 9; 14 ms leaves 2, which gives 1.5 and so 1. Work of 20 ms, past the 16,
// still sleeps 1 ms instead of wrapping below zero.
TEST(loader_pump, sleepsForWhatIsLeftOfASixteenthOfASecond) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 12}, {1, 11}, {4, 9}, {14, 1},
                                                   {15, 1}, {16, 1}, {20, 1}};
    for (const auto& [work, sleep] : cases)
        EXPECT_EQ(loader_pump_sleep_ms(work), sleep) << work << " ms of work";
}

// ---- saved-game load -------------------------------------------------------------------------

TEST_F(map_loader_test, aFailedSavedGameLoadReturnsToPlayFadedOut) {
    // saved_game_load_run is called directly, so the load runs on the test's own thread and needs
    // no secondary thread. SetUp cleared both fade values, so the two 100s come from the failed
    // load.
    g_loader.saved_game_name = "slot_1";
    game.load_ok = false;
    saved_game_load_run();
    EXPECT_EQ(game.saved_name, "slot_1");
    EXPECT_EQ(g_loader.screen, nullptr);
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running));
    EXPECT_EQ(g_engine.fade[0], 100u);
    EXPECT_EQ(g_engine.fade[1], 100u);
}

// For a connected game can_close answers yes at once, with no key pressed, although the fake level
// asks for one. The minimum time still applies, which is why the clock moves by 1000 ms before the
// frame that closes the screen.
TEST_F(map_loader_test, aConnectedNetworkGameClosesItsScreenWithoutAKey) {
    game.load_ok = true;
    g_engine.network = 1;
    g_peer_slot = 1;
    g_loader.load_start_ms = g_now;
    saved_game_load_run();
    ASSERT_NE(g_loader.screen, nullptr);
    EXPECT_TRUE(g_loader.screen->can_close());
    g_now += 1000;
    loading_screen_frame();
    EXPECT_EQ(g_loader.screen, nullptr);
    // The fixture does not touch this flag, so the test clears it for those that follow.
    g_engine.network = 0;
}

TEST_F(map_loader_test, aSavedGameLoadRunsInStateFourOnTheSecondaryThreadThenWaitsForAKey) {
    test_support::log_recorder log;
    game.load_ok = true;
    // Zeroed so that the two values of 6 can only have been set by the load that starts below.
    g_engine.warmup_frames = g_engine.warmup_total = 0;
    map_loader_install();
    g_engine.tasks.start_workers(2);
    // The load is carried out by this thread, so it has to be running before
    // saved_game_load_start. That call returns when the load is over, which lets the checks follow
    // without any waiting.
    secondary_start();
    saved_game_load_start("slot_2", nullptr, 0);
    EXPECT_EQ(g_engine.warmup_frames, 6u) << "the renderer's warm-up starts over with the load";
    EXPECT_EQ(g_engine.warmup_total, 6u);
    EXPECT_EQ(game.saved_name, "slot_2");
    EXPECT_EQ(game.state_while_loading, uint32_t(engine_state_save_load));
    EXPECT_EQ(game.thread_while_loading, "zAdered :: Secondary");
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_wait_key));
    EXPECT_NE(g_loader.screen, nullptr);
    EXPECT_TRUE(log.has_line("~~~> PUSH PAUSE - REASON [qloader]"));
    // The screen still waits for its key, so the test closes it and takes off the pause logged
    // above by hand. The thread is stopped before the fixture withdraws the fake game it works on.
    loading_screen_open(nullptr);
    g_engine.pop_pause("qloader");
    secondary_stop();
}

// ---- map loads and the session commands ----------------------------------------------------------

class session_commands : public map_loader_test {
  protected:
    // The base SetUp comes first so that the fakes are in place before the secondary thread
    // starts. The level file is written before the content root is pointed at the folder, and the
    // root before any command looks for a level.
    void SetUp() override {
        map_loader_test::SetUp();
        ASSERT_TRUE(tree.ok());
        // The explicit length of 12 matters: the data holds zero bytes, and without it the string
        // would end at the first of them.
        ASSERT_TRUE(
            tree.write("content/maps/test/lvl/level", std::string("\x0b\0\0\0\x04\0\0\0\x07\0\0\0", 12)));
        root.emplace(tree.root());
        // With no key to wait for, a map command has finished its load and started the level by
        // the time it returns, so the tests can check results straight after execute.
        game.waits = false;
        g_engine.test_mode = 1; // no loading screen stays open
        map_loader_install();
        g_engine.tasks.start_workers(2);
        secondary_start();
    }
    // The thread stops first, as it works on the fakes and the folder that are taken away below.
    // The base TearDown comes last because it clears the game pointers.
    void TearDown() override {
        secondary_stop();
        // A cancelled load leaves the switch back to running for a thread turn that no frame gives
        // now, and may queue the menu level.
        g_engine.switch_to_running.store(0);
        // A line left in the queue would run in a later test that calls run_queue.
        drop_queued_level_lines();
        root.reset();
        g_engine.test_mode = 0;
        // A loop, because a test may leave more than one pause pushed and the count is
        // process-wide.
        while (g_engine.is_paused())
            g_engine.pop_pause("loader");
        map_loader_test::TearDown();
    }
    test_support::temp_folder tree{"loader"};
    // Optional because the scope can be built only once the folder has its level. It is declared
    // after the folder, so it would also go first if it were not reset by hand.
    std::optional<test_support::content_root_scope> root;
};

TEST_F(session_commands, mapLoadsALevelAsTheServerAndLogsTheLoad) {
    test_support::log_recorder log;
    console::instance()->execute("map test\\lvl");
    // Comparing the whole list also proves that the level was loaded just once.
    ASSERT_EQ(g_entities.loads, std::vector<std::string>{"test\\lvl"});
    EXPECT_EQ(g_engine.entities, &g_entities) << "map makes the session";
    EXPECT_EQ(g_engine.level, &g_entities.level);
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running));
    EXPECT_EQ(g_loader.screen, nullptr);
    EXPECT_EQ(game.starts, 1u);
    EXPECT_TRUE(log.has_line("~~~> PUSH PAUSE - REASON [loader]"));
    EXPECT_TRUE(log.contains("* [loader] map loaded in "));
    EXPECT_TRUE(log.contains(" - maploader_resources"));
}

// A test run starts with the level's render resources resident: what the load asked for by part
// and the rest whole, streamed until nothing is left, before the run's first frame.
TEST_F(session_commands, aTestRunMakesTheRenderResourcesResidentOnceTheLevelIsIn) {
    struct counting_streamer final : resource_streamer {
        uint32_t parts = 0, rests = 0, steps = 0;
        void stream_parts(render_resource*, const uint16_t*, uint32_t n) override { parts += n; }
        void stream_rest_whole(const render_resource* const*, uint32_t) override { ++rests; }
        // True for the first two calls and false from the third on, so the loader's loop makes
        // three calls before it learns that nothing is left. The fourth call expected below is the
        // extra one after the loop.
        bool stream_step() override { return ++steps < 3; }
    } streamer;
    struct plain_resource final : render_resource {};
    // Never destroyed: a front end's destructor resets the process-wide resource destroyer.
    static crender* front = new crender;
    // The renderer pointer is put back right after the command and before the checks, so a failed
    // check cannot leave the test's front end installed.
    crender* saved = g_render;
    g_render = front;
    ASSERT_TRUE(front->resources().add_streamer(&streamer));
    ref_ptr<plain_resource> r(new plain_resource);
    // One part is asked for in advance, which is the 1 expected in parts. Without a pending
    // request the test could not tell parts that were asked for from the rest.
    ASSERT_TRUE(front->resources().request_part(&streamer, r.get(), 7));
    console::instance()->execute("map test\\lvl");
    g_render = saved;
    // The front end is static and lives on, while the streamer is a local of this test, so it has
    // to be taken out before the test ends.
    front->resources().remove_streamer(&streamer);
    ASSERT_EQ(g_entities.loads, std::vector<std::string>{"test\\lvl"});
    EXPECT_EQ(streamer.parts, 1u);
    EXPECT_EQ(streamer.rests, 1u);
    EXPECT_EQ(streamer.steps, 4u) << "until it had nothing left, then once more";
    EXPECT_EQ(front->resources().pending_count(), 0u);
}

// The platform services' answers keep arriving while a level loads: every loading turn runs their
// callbacks.
TEST_F(map_loader_test, aLoadingTurnDeliversThePlatformServicesAnswers) {
    // The services start with a temporary data folder and with ORVEL_ONLINE unset. The guard is
    // made before the variables change so that it can put both back.
    test_support::temp_folder home{"orvel-loader-online"};
    os_test::env_guard env{{"XDG_DATA_HOME", "ORVEL_ONLINE"}};
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    unsetenv("ORVEL_ONLINE");
    ASSERT_TRUE(online_start());
    struct recorder : plat::online::callback_holder {
        int got = 0;
        void run(const void*) override { ++got; }
    } r;
    plat::online::register_callback(&r, plat::online::cb_user_stats_received);
    ASSERT_TRUE(plat::online::request_current_stats());
    // The request does not call back by itself: its answer stays undelivered until the loader
    // takes a turn.
    EXPECT_EQ(r.got, 0);
    loader_pump();
    EXPECT_EQ(r.got, 1);
    // The holder is a local object, so it must be unregistered before it goes out of scope.
    plat::online::unregister_callback(&r);
    online_stop();
}

// The network session learns the map as its load starts and that it runs once the load is done.
TEST_F(session_commands, theSessionHearsTheMapNameAndThenThatTheLevelRuns) {
    game.net_words.clear();
    console::instance()->execute("map test\\lvl");
    EXPECT_EQ(game.net_words, (std::vector<std::string>{"map test\\lvl", "runs"}));
}

// map refuses when a level is loaded and leaves the session alone; change_map ends the session
// with keep 1 and then loads. The count of loads tells them apart: still 1 after the second map, 2
// after change_map.
TEST_F(session_commands, mapOnALoadedLevelIsRefusedAndChangeMapDisconnectsFirst) {
    console::instance()->execute("map test\\lvl");
    ASSERT_EQ(g_entities.loads.size(), 1u);
    test_support::log_recorder log;
    console::instance()->execute("map test\\lvl");
    EXPECT_TRUE(log.has_line("!P error: please disconnect/unload first"));
    EXPECT_EQ(g_entities.loads.size(), 1u);
    // Without the clear the refusal logged for map would still be found, and the next check would
    // fail.
    log.clear();
    console::instance()->execute("change_map test\\lvl");
    EXPECT_FALSE(log.has_line("!P error: please disconnect/unload first"));
    EXPECT_EQ(g_entities.loads.size(), 2u);
    EXPECT_EQ(g_session_ends, std::vector<uint32_t>{1u}) << "change_map keeps the session (disconnect 1)";
}

// The name is checked before anything is torn down. g_session_ends is not cleared between the
// rows, so each row also shows that none before it disconnected.
TEST_F(session_commands, aRefusedLevelNameChangesNothing) {
    console::instance()->execute("map test\\lvl");
    ASSERT_EQ(g_entities.loads.size(), 1u);
    const char* rows[][2] = {
        {"change_map ..\\test\\lvl", "! level name refused: '..\\test\\lvl'"},
        {"change_map test\\nowhere", "! level 'test\\nowhere' is not in the content"},
        {"change_map test/lvl", "! level name refused: 'test/lvl'"},
        // A server's names are checked alike.
        {"change_map_cl ..\\test\\lvl", "! level name refused: '..\\test\\lvl'"},
        {"change_map_cl test\\nowhere", "! level 'test\\nowhere' is not in the content"}};
    for (const auto& [line, message] : rows) {
        test_support::log_recorder log;
        // execute takes a format string, so the line is passed as an argument and its text is not
        // read as a format.
        console::instance()->execute("%s", line);
        EXPECT_TRUE(log.has_line(message)) << line;
        EXPECT_TRUE(g_session_ends.empty()) << line << ": no disconnect";
        EXPECT_EQ(g_engine.level, &g_entities.level) << line;
    }
    console::instance()->execute("change_map_cl test\\lvl");
    EXPECT_EQ(g_session_ends, std::vector<uint32_t>{1u}) << "a level of the content is changed to";
    EXPECT_EQ(g_entities.loads.size(), 2u);
    // The last part needs a state without a session, to show that map checks the name before it
    // creates one. The list of ends is cleared because this disconnect has just added to it.
    console::instance()->execute("disconnect");
    g_session_ends.clear();
    test_support::log_recorder log;
    console::instance()->execute("map test\\l:vl");
    EXPECT_TRUE(log.has_line("! level name refused: 'test\\l:vl'"));
    EXPECT_EQ(g_engine.entities, nullptr) << "no session made for a refused name";
    EXPECT_EQ(g_entities.loads.size(), 2u);
}

// A network client follows the server's levels: its own change_map may only go back to the menu
// level, which with both campaigns installed is the empty path.
TEST_F(session_commands, aClientChangesOnlyToTheMenuLevel) {
    // A second level in the content, so that the menu level can be changed to when the campaign
    // marker is "test".
    ASSERT_TRUE(tree.write("content/maps/test/000/level", std::string("\x0b\0\0\0\x04\0\0\0\x07\0\0\0", 12)));
    const std::string saved_marker = g_core.campaign_marker;
    const bool saved_both = g_core.campaign_both;
    // Makes peer_slot answer 1 whatever the session does. Without it, the server command in the
    // loop would leave slot 0, which is the server's own.
    session_game.client = true;
    g_engine.network = 1;
    // What counts as the menu level depends on both. Without it, the name is "test\000", built
    // from the marker set below; with it, "000" alone stands for the menu level. An ordinary level
    // is refused in either setting.
    struct row {
        bool both;
        const char* line;
        bool changes;
    } rows[] = {
        {false, "change_map test\\lvl", false},
        {false, "change_map test\\000", true},
        {true, "change_map test\\lvl", false},
        {true, "change_map 000", true},
    };
    g_core.campaign_marker = "test";
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        g_core.campaign_both = r.both;
        // A fresh session for each row, since change_map needs one to end. The list is cleared
        // after this, so it holds just what the row's own line ended: one entry for a change, none
        // for a refusal.
        console::instance()->execute("server");
        g_session_ends.clear();
        console::instance()->execute("%s", r.line);
        EXPECT_EQ(g_session_ends.size(), r.changes ? 1u : 0u);
        console::instance()->execute("disconnect");
    }
    g_engine.network = 0;
    session_game.client = false;
    g_core.campaign_both = saved_both;
    g_core.campaign_marker = saved_marker;
    g_session_ends.clear();
}

TEST_F(session_commands, aSecondDisconnectFindsNoSession) {
    console::instance()->execute("server");
    ASSERT_EQ(g_engine.entities, &g_entities);
    test_support::log_recorder log;
    console::instance()->execute("disconnect");
    EXPECT_EQ(g_engine.entities, nullptr);
    EXPECT_TRUE(log.contains("* disconnected in "));
    EXPECT_FALSE(log.has_line("Client already disconnected!"));
    console::instance()->execute("disconnect");
    EXPECT_TRUE(log.has_line("Client already disconnected!"));
    // A single entry of 0: the first disconnect ended the session without keeping it, and the
    // second one stopped before it reached the game.
    EXPECT_EQ(g_session_ends, std::vector<uint32_t>{0u});
}

TEST_F(session_commands, aMissingLevelIsCancelledAtOnceAndQueuesTheMenuLevel) {
    test_support::log_recorder log;
    // The queue may already hold lines, so the test compares against this count. The cancelled
    // load adds one line when the campaign has a start folder and none when that folder's name is
    // empty.
    const uint32_t queued = console::instance()->queued();
    // In test mode a level that is missing is not waited for, so the command returns at once. With
    // test mode off the same line would wait for the level or a cancel.
    console::instance()->execute("map nowhere\\lvl");
    EXPECT_TRUE(g_entities.loads.empty());
    EXPECT_TRUE(log.contains("! [loader] level 'nowhere\\lvl' is not in the content"));
    EXPECT_TRUE(log.has_line("~~~> POP PAUSE - REASON [loader]"));
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running));
    EXPECT_EQ(console::instance()->queued(), queued + (campaign_start_folder().empty() ? 0u : 1u));
    // The menu level itself missing queues nothing: it would ask for itself forever.
    const std::string menu = campaign_start_folder();
    if (!menu.empty()) {
        const uint32_t before = console::instance()->queued();
        // map refuses while something is still loaded, so the state is cleared before the menu
        // level is asked for.
        console::instance()->execute("disconnect");
        console::instance()->execute("map %s", menu.c_str());
        EXPECT_EQ(console::instance()->queued(), before);
    }
}

// A wait whose watching thread the system refuses still ends: a cancel at once, an arrival on the
// loader's own turns. In a child whose address space has no room for another thread's stack.
TEST_F(map_loader_test, aWaitWithoutItsWatchingThreadEndsOnCancelAndOnArrival) {
    test_support::temp_folder tree{"nothread"};
    test_support::content_root_scope root(tree.root());
    const pid_t pid = fork();
    // The child reports through its exit code, as a failed check in it would not reach the parent:
    // 10 is the limit, 11 and 12 the cancelled wait, 13 the writing of the file, 14 the wait for
    // the level that is there. _exit skips the test framework's clean-up, which belongs to the
    // parent.
    if (pid == 0) {
        alarm(20); // a hang ends the child rather than the test
        // The first number in statm is the size of the address space in pages. The limit is that
        // size plus 4 MiB: enough for small allocations, but not for a thread stack of the usual 8
        // MiB.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (4u << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        // Set before the wait begins, so the wait has to notice it by itself. It is cleared again
        // before the second wait, which would otherwise end as cancelled too.
        g_engine.load_cancel_request.store(1);
        if (loader_wait_for_level("test\\never")) _exit(11);
        if (g_loader.download_running.load() != 0) _exit(12);
        g_engine.load_cancel_request.store(0);
        if (!tree.write("content/maps/test/late/level", std::string("\x0b\0\0\0\x04\0\0\0\x07\0\0\0", 12)))
            _exit(13);
        if (!loader_wait_for_level("test\\late")) _exit(14);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // If the alarm ends the child, it dies by a signal and has no exit code. This check tells a
    // hang from a wrong result.
    ASSERT_TRUE(WIFEXITED(status)) << "the wait hung: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An attended run waits for a level the content does not hold yet: the wait ends when the level
// arrives, or with the player's cancel, which queues the menu level. The watching thread has ended
// either way. Both threads act whenever the wait is reached, so the order cannot matter.
// The download wait runs a thread of its own beside the secondary thread: a thread suite.
class session_commands_mt : public session_commands {};

// Until the wait has taken a turn of its loop (ten seconds at most: then the act comes anyway), so
// the act meets the wait in progress however slow the machine.
void wait_until_the_wait_turns() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // pump_turns is above zero only while a wait is taking turns and is back at 0 once it has
    // ended. The check for 0 after the first wait is what lets the same helper work for the
    // second.
    while (g_loader.pump_turns.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
}

TEST_F(session_commands_mt, aLevelNotYetInTheContentIsWaitedForUntilItArrivesOrTheWaitIsCancelled) {
    test_support::log_recorder log;
    // The helper thread starts before the wait because the wait blocks this thread until the level
    // is there. It is joined before the checks, so nothing is being written when they run.
    std::thread arrive([this] {
        wait_until_the_wait_turns();
        tree.write("content/maps/test/late/level", std::string("\x0b\0\0\0\x04\0\0\0\x07\0\0\0", 12));
    });
    EXPECT_TRUE(loader_wait_for_level("test\\late"));
    arrive.join();
    EXPECT_EQ(g_loader.download_running.load(), 0);
    EXPECT_EQ(g_loader.pump_turns.load(), 0u);
    EXPECT_TRUE(log.has_line("* [loader] level 'test\\late' is not in the content yet; waiting for it"));

    // Plays an attended run: with test mode on, the missing level would be cancelled at once and
    // there would be no wait for the other thread to cancel. It goes back on before the checks.
    g_engine.test_mode = 0;
    const uint32_t queued = console::instance()->queued();
    std::thread cancel([] {
        wait_until_the_wait_turns();
        g_engine.load_cancel_request.store(1);
    });
    console::instance()->execute("map nowhere\\lvl");
    cancel.join();
    g_engine.test_mode = 1;
    EXPECT_TRUE(g_entities.loads.empty());
    EXPECT_TRUE(log.has_line("* [loader] the wait for level 'nowhere\\lvl' was cancelled"));
    EXPECT_FALSE(log.contains("is not in the content; load cancelled")) << "it was waited for";
    EXPECT_EQ(g_loader.download_running.load(), 0);
    // The wait uses the request up. Left set, it would cancel the next load as well.
    EXPECT_EQ(g_engine.load_cancel_request.load(), 0);
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running));
    EXPECT_EQ(console::instance()->queued(), queued + (campaign_start_folder().empty() ? 0u : 1u));
}

TEST_F(map_loader_test, mapBeforeTheSecondaryThreadRunsWaitsForTheFirstFrame) {
    // This fixture starts no secondary thread, and the id of 0 is what tells the loader so. The
    // command then keeps the name aside instead of loading.
    ASSERT_EQ(g_engine.secondary_thread_id.load(), 0u);
    const uint32_t queued = console::instance()->queued();
    console::instance()->execute("map \\test\\lvl");
    EXPECT_TRUE(g_entities.loads.empty());
    EXPECT_EQ(g_engine.entities, nullptr);
    EXPECT_EQ(console::instance()->queued(), queued) << "nothing queued that would run again at once";
    map_queue_waiting(); // no thread yet: it keeps waiting
    EXPECT_EQ(console::instance()->queued(), queued);
    // Once the thread runs, the start-up queues the line for the first frame; here it goes to a
    // stand-in.
    static std::vector<std::string> lines;
    console* c = console::instance();
    cmd_base* real = c->find("map");
    cmd_func stand_in("map", [](const char* a) { lines.push_back(a); });
    // Only the id is set, with no thread behind it, so that map_queue_waiting takes the thread for
    // running. It goes back to 0 at once, before anything could rely on the thread.
    g_engine.secondary_thread_id.store(1);
    map_queue_waiting();
    g_engine.secondary_thread_id.store(0);
    EXPECT_EQ(console::instance()->queued(), queued + 1);
    c->run_queue();
    // The kept name has been normalised: the command was given a leading backslash and the queued
    // line has none.
    EXPECT_EQ(lines.back(), "test\\lvl");
    map_queue_waiting(); // taken: nothing more
    EXPECT_EQ(console::instance()->queued(), 0u);
    c->remove(&stand_in);
    if (real) c->add(real);
}

TEST(map_name, isNormalisedAndTheMenuLevelStandsFor000) {
    // Leading, trailing and doubled backslashes go, and the name ends at the first space, so the
    // rest of a command line is dropped. Nothing but backslashes gives an empty name.
    const std::pair<const char*, std::string> cases[] = {
        {"\\ulmar\\\\l01_hunter\\", "ulmar\\l01_hunter"},
        {"ulmar\\l01 extra words", "ulmar\\l01"},
        {"\\\\\\", ""},
        {"000", campaign_start_folder()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(map_name_normalise(in), out) << in;
}

TEST(level_names, resolveAgainstTheContentFoldersWithoutRegardToCase) {
    // Points the content root at the demo content for the length of the test. The check below
    // fails with a clear message when that content is absent, before the lookups would fail one by
    // one.
    test_support::content_root_scope demo;
    ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
    // The answer takes its spelling from the content, upper case included. A name that matches
    // nothing comes back unchanged, so an error can still show what was asked for.
    EXPECT_EQ(resolve_level_name("ulmar\\000"), "Ulmar\\000");
    EXPECT_EQ(resolve_level_name("DEMO\\Yard"), "demo\\yard");
    EXPECT_EQ(resolve_level_name("nowhere\\000"), "nowhere\\000");
    EXPECT_TRUE(level_available(resolve_level_name("ulmar\\000").c_str()));
    EXPECT_FALSE(level_available("ulmar\\000")) << "the tree's own lookups are exact";
}

TEST(level_names, outsideTextBecomesALevelNameOnlyInTheLevelForm) {
    test_support::content_root_scope demo;
    ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
    // Two separate questions: whether the text has the form of a level name, and whether such a
    // level is in the content. "Level_2" has the form but is not there, so it is well formed and
    // still not acceptable.
    struct row {
        const char* name;
        bool well_formed, acceptable;
    };
    // 201 letters that would each be allowed, so this row is refused for its length. The string
    // has to outlive the table, which keeps a pointer into it.
    const std::string long_name(201, 'a');
    const row rows[] = {
        {"demo\\yard", true, true},       {"DEMO\\Yard", true, true},     {"Level_2", true, false},
        {"..\\demo\\yard", false, false}, {"demo/yard", false, false},    {"c:\\demo", false, false},
        {"demo\\\\yard", false, false},   {"\\demo\\yard", false, false}, {"demo\\", false, false},
        {"demo\\ya\nrd", false, false},   {"demo yard", false, false},    {long_name.c_str(), false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(level_name_well_formed(r.name), r.well_formed) << r.name;
        test_support::log_recorder log;
        std::string out = "untouched";
        EXPECT_EQ(level_name_acceptable(r.name, &out), r.acceptable) << r.name;
        // Both acceptable rows end up as "demo\yard", the spelling of the content, even when asked
        // for as "DEMO\Yard". On a refusal the caller's string is left as it was.
        if (r.acceptable)
            EXPECT_EQ(out, "demo\\yard");
        else {
            EXPECT_EQ(out, "untouched");
            EXPECT_EQ(log.lines().size(), 1u) << r.name << ": one line says why";
        }
        // With the last argument false the content is not consulted, so the answer depends on the
        // form alone. The output may be null. This call comes after the count of log lines, so
        // what it logs is not included.
        EXPECT_EQ(level_name_acceptable(r.name, nullptr, false), r.well_formed) << r.name;
    }
}

// ---- benchmark ---------------------------------------------------------------------------------

TEST(benchmark, figuresLeaveOutTheFirstAndLastFourFrames) {
    // Four frames are dropped at each end, which leaves 0.5, 0.25 and 0.25 s. That is 1 s for 3
    // frames, so 3 on average; the longest frame gives the minimum of 1 / 0.5 = 2 and the shortest
    // the maximum of 1 / 0.25 = 4.
    std::vector<float> frames = {9, 9, 9, 9, 0.5f, 0.25f, 0.25f, 9, 9, 9, 9};
    EXPECT_EQ(benchmark_figures(frames),
              "BENCH total time [1.000000], total frames [3], average fps [3.000000], "
              "min fps [2.000000], max fps [4.000000]");
    // Eight frames are all edge frames, so nothing is left to divide by and the figures are zeros.
    // The empty list below goes further: its length is less than the eight that are dropped.
    frames.assign(8, 0.1f);
    EXPECT_EQ(benchmark_figures(frames),
              "BENCH total time [0.000000], total frames [0], average fps [0.000000], "
              "min fps [0.000000], max fps [0.000000]");
    frames.clear();
    EXPECT_EQ(benchmark_figures(frames).find("total frames [0]") != std::string::npos, true);
}

TEST(benchmark, cpuFiguresAreMediansOverTheFramesTheFiguresCount) {
    // Odd and even middles; the edge frames' large values would move any mean.
    const std::vector<float> main = {9, 9, 9, 9, 0.001f, 0.003f, 0.002f, 9, 9, 9, 9};
    // Each list is trimmed by its own length; this one has a frame more than main. The middle of
    // 1, 2, 3 ms is 2, and for the four values here it is the mean of 2 and 3 ms, 2.5.
    const std::vector<float> secondary = {9, 9, 9, 9, 0.004f, 0.001f, 0.003f, 0.002f, 9, 9, 9, 9};
    const std::vector<float> render(11, 0.0f);
    EXPECT_EQ(benchmark_cpu_figures(main, secondary, render),
              "BENCH cpu main 2.000000 ms, secondary 2.500000 ms, render 0.000000 ms per frame");
    EXPECT_EQ(benchmark_cpu_figures(std::vector<float>(8, 0.1f), {}, {}),
              "BENCH cpu main 0.000000 ms, secondary 0.000000 ms, render 0.000000 ms per frame");
}

TEST(benchmark, drawFiguresAreAveragesAndARunWithoutFramesOrCopiesGivesZeros) {
    struct row {
        uint64_t draws, instanced, copies;
        uint32_t frames;
        const char* line;
    };
    // Draws and instanced draws are divided by the frames, but copies by the instanced draws: 6000
    // / 300 = 20, not 60 a frame. The last row has no frames and still reports 9 / 3 = 3 copies.
    const row rows[] = {
        {3000, 300, 6000, 100, "BENCH draws 30.0 per frame, 3.0 of them instanced with 20.0 copies each"},
        {50, 0, 0, 4, "BENCH draws 12.5 per frame, 0.0 of them instanced with 0.0 copies each"},
        {7, 3, 9, 0, "BENCH draws 0.0 per frame, 0.0 of them instanced with 3.0 copies each"},
    };
    for (const row& r : rows)
        EXPECT_EQ(benchmark_draw_figures(r.draws, r.instanced, r.copies, r.frames), r.line);
}

class benchmark_run : public map_loader_test {
  protected:
    // The reset comes before the clocks are set, so each test starts the benchmark's state machine
    // from its beginning and on the fake clock.
    void SetUp() override {
        map_loader_test::SetUp();
        g_benchmark.reset();
        g_benchmark.clock = &fake_ticks;
        g_benchmark.clock_frequency = &fake_frequency;
        g_engine.benchmark = 1;
    }
    void TearDown() override {
        // The command line is process-wide, so the options of one test must not be seen by the
        // next.
        command_line_set_raw("");
        g_benchmark.reset();
        g_benchmark.clock = nullptr;
        g_benchmark.clock_frequency = nullptr;
        g_engine.benchmark = 0;
        map_loader_test::TearDown();
    }
    // Reads the options and takes the first step. Afterwards the state is bench_start_run when a
    // level was named and bench_done when none was.
    void start(const char* command) {
        command_line_set_raw(command);
        benchmark_init();
        benchmark_step();
    }
    // Tests put this into g_engine.level by hand to play the part of a finished load, since no map
    // command is carried out here.
    fake_level level;
};

struct runs_case {
    const char* command;
    uint8_t runs;
    const char* map;
};

class benchmark_words : public benchmark_run, public ::testing::WithParamInterface<runs_case> {};

TEST_P(benchmark_words, theCommandLineGivesTheLevelAndTheRuns) {
    const runs_case c = GetParam();
    test_support::log_recorder log;
    start(c.command);
    EXPECT_TRUE(log.has_line("BENCH enabled!"));
    // The log keeps the message's two lines apart.
    EXPECT_TRUE(log.has_line("Initialize BENCH..."));
    EXPECT_TRUE(log.has_line(" Detected core params:"));
    EXPECT_EQ(g_benchmark.map_name, c.map) << c.command;
    EXPECT_EQ(g_benchmark.runs, c.runs) << c.command;
    // An empty level name in the row means that there is nothing to run, so the benchmark ends on
    // its first step.
    EXPECT_EQ(g_benchmark.state, uint32_t(*c.map ? bench_start_run : bench_done)) << c.command;
}

// A run count that is zero, not a number or absent becomes 1, and 300 is held at 255, the most
// that the 8-bit count can carry. Quotation marks around the words, even unbalanced ones, do not
// get in the way.
INSTANTIATE_TEST_SUITE_P(
    cases, benchmark_words,
    ::testing::Values(runs_case{"-openautomate -benchmark demo\\yard", 1, "demo\\yard"},
                      runs_case{"-openautomate -benchmark demo\\yard -bench_runs 2", 2, "demo\\yard"},
                      runs_case{"-openautomate -benchmark demo\\yard -bench_runs 0", 1, "demo\\yard"},
                      runs_case{"-openautomate -benchmark demo\\yard -bench_runs many", 1, "demo\\yard"},
                      runs_case{"-openautomate -benchmark demo\\yard -bench_runs 300", 255, "demo\\yard"},
                      runs_case{"-openautomate -benchmark demo\\yard -bench_runs", 1, "demo\\yard"},
                      runs_case{"-i \"-openautomate\" \"-benchmark demo\\yard", 1, "demo\\yard"},
                      // At the end of the line the option has no value: no level, nothing to run.
                      runs_case{"-openautomate -benchmark", 1, ""}));

TEST_F(benchmark_run, theWordsAreLoggedWithTheirIndex) {
    test_support::log_recorder log;
    // The value after -bench_runs is not logged but still takes up a number: the words are counted
    // 0 to 5, [4] is missing from the log and the last one is [5].
    start("-openautomate -benchmark demo\\yard -bench_runs 2 -benchmark");
    EXPECT_TRUE(log.has_line("[0]: -openautomate"));
    EXPECT_TRUE(log.has_line("[2]: demo\\yard"));
    EXPECT_FALSE(log.has_line("[4]: 2"));
    EXPECT_TRUE(log.has_line("[5]: -benchmark"));
}

TEST_F(benchmark_run, twoRunsLogTwoFiguresThenStop) {
    test_support::log_recorder log;
    start("-openautomate -benchmark demo\\yard -bench_runs 2");
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(g_benchmark.state, uint32_t(bench_start_run));
        benchmark_step();
        ASSERT_EQ(g_benchmark.state, uint32_t(bench_start_track));
        benchmark_step();
        // The step repeats without harm until a level is there, so the benchmark can be stepped
        // each frame while the load goes on.
        EXPECT_EQ(g_benchmark.state, uint32_t(bench_start_track)) << "no level loaded yet";
        g_engine.level = &level;
        benchmark_step();
        ASSERT_EQ(g_benchmark.state, uint32_t(bench_measuring));
        // The track's name is made from the last part of the level's name: "demo\yard" asks for
        // "yard_benchmark".
        EXPECT_EQ(game.track, "levels_tracks\\yard_benchmark");
        // Twelve frames are more than the eight that the figures leave out, so some remain to be
        // measured, each 20 ticks long.
        for (int f = 0; f < 12; ++f) {
            g_ticks += 20;
            benchmark_step();
        }
        // The callback only marks the end of the track; the step after it writes the figures and
        // moves on to the next run or to bench_done.
        game.on_end();
        g_ticks += 20;
        benchmark_step();
        // With the level gone the second run has to wait for its own load, as the first one did.
        g_engine.level = nullptr;
    }
    EXPECT_EQ(g_benchmark.state, uint32_t(bench_done));
    uint32_t lines = 0, cpu_lines = 0;
    bool after_figures = false;
    for (const std::string& l : log.lines()) {
        // Each run's processor-time line comes right after its figures.
        if (l.rfind("BENCH cpu main ", 0) == 0) {
            EXPECT_TRUE(after_figures) << l;
            ++cpu_lines;
        }
        // Remembers whether this line held the figures, for the check made on the next line. It is
        // set after that check, so the flag read there is about the line before.
        after_figures = l.rfind("BENCH total time [", 0) == 0;
        if (after_figures) {
            ++lines;
            // Compares only the first digits, which leaves room for rounding in the last ones.
            EXPECT_NE(l.find("average fps [50.0000"), std::string::npos) << l;
        }
    }
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(cpu_lines, 2u);
    // bench_done is final: another step starts no third run.
    benchmark_step();
    EXPECT_EQ(g_benchmark.state, uint32_t(bench_done));
}

TEST_F(benchmark_run, aLevelWithoutItsTrackEndsTheBenchmark) {
    test_support::log_recorder log;
    start("-openautomate -benchmark demo\\yard");
    // The game has no such track, so the step that finds the level loaded ends the benchmark
    // instead of measuring a run that would never get its end callback.
    game.have_track = false;
    benchmark_step();
    g_engine.level = &level;
    benchmark_step();
    EXPECT_EQ(g_benchmark.state, uint32_t(bench_done));
    EXPECT_TRUE(log.contains("no camera track 'levels_tracks\\yard_benchmark'"));
}

} // namespace
