// The game-shell command set: its rows and flags, the configuration files and where they may come
// from, the platform state's lines, "help" and "pause".
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "ai/perception/ai_debug.h"
#include "engine/tests/fake_modules.h"
#include "engine/commands/debug_switches.h"
#include "engine/commands/state_lines.h"
#include "engine/commands/video_settings.h"
#include "engine/input/cinput.h"
#include "core/containers/u_vector.h"
#include "core/console/cmd_string.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "engine/tests/command_stand_in.h"
#include "core/files/user_file.h"
#include "platform/os/os_files.h"
#include "testing/log_recorder.h"
#include "urender/front/crender.h"
#include "urender/settings/render_options.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A command name and the exact flag byte it must carry. The flags are compared as a whole, so an
// extra bit in the registered command fails the row just as a lacking one does.
struct row {
    const char* name;
    uint8_t flags;
};
// Short names keep each table row on one line. A row combines them with a bitwise or, and the
// order they are written in has no effect on the value.
constexpr uint8_t E = cmd_enabled, L = cmd_lower_case, A = cmd_empty_args, S = cmd_save, X = cmd_script_safe;

// The rows this shell registers so far; the remaining session, saving, video, statistics and
// preset commands join the table as they arrive.
const row shell_rows[] = {
    {"quit", E | L | A},
    {"quit_menu", E | L | A},
    {"mainmenu", E | L | A},
    {"hidemenu", E | L | A},
    {"notification", E | L | A},
    {"server", E | L | A},
    {"connect", E | L | A},
    {"disconnect", E | L | A},
    {"map", E | L},
    {"add_save_cb", E | L | A},
    {"gamesave", E | L | A | X},
    {"gameload", E | L | A | X},
    {"continue", E | L | A},
    {"new_game", E | L | A},
    {"change_map", E | L},
    {"change_map_cl", E | L},
    {"restart", E | L | A},
    {"host", E | L},
    {"join", E | L},
    {"join_xbox", E | L | A},
    {"stop_video", E | L | A},
    {"skip_video", E | L | A},
    {"environment", E | L},
    {"r_texnostreaming", E | L},
    {"r_base_fov", E | L | S},
    {"r_reset", E | L | A | S},
    {"gamepad_preset", E | L | A | S},
    {"gamepad_preset_mp", E | L | A | S},
    {"popup_preset", E | L | A | S},
    {"_gamepad_preset_sens", E | L | A | S},
    {"keyboard_defaults", E | L | A},
    {"vibration", E | L | A | S},
    {"ps3_profiler_graph", E | L | A},
    {"stats", E | L | S},
    {"st_sounds", E | L | S},
    {"st_particles", E | L | S},
    {"st_physics", E | L | S},
    {"st_profiler", E | L | S},
    {"st_tracks", E | L | S},
    {"st_motions_hud", E | L | S},
    {"st_net_props", E | L | S},
    {"net_stats", E | L | S},
    {"fps", E | L | S},
    {"invert_y_axis", E | L | S},
    {"vok_debug", E | L},
    {"ai_dbg_feel_vision", E | L},
    {"ai_dbg_feel_vision_ex", E | L},
    {"vorlan_mode_game", E | L | S},
    {"xbox_state_data", E | L | A | S},
    {"xbox_net_data", E | L | A | S},
    {"config_save", E | L | A},
    {"config_save_exit", E | L | A},
    {"config_load", E | L},
    {"help", E | L | A},
    {"pause", E | L | A},
};

class shell_row_test : public testing::TestWithParam<row> {};

// The lookup goes through the one console of the process, so a row passes when the command
// registered itself under that exact name before the tests ran. A null result has to end the test
// here, because the next lines read through the pointer.
TEST_P(shell_row_test, isRegisteredWithItsFlags) {
    cmd_base* c = console::instance()->find(GetParam().name);
    ASSERT_NE(c, nullptr) << GetParam().name;
    EXPECT_EQ(c->flags, GetParam().flags) << GetParam().name;
    EXPECT_TRUE(c->is_enabled());
}

// The command name becomes the test's name, so a failure names the command instead of a row
// number. googletest accepts letters, digits and underscores there and wants each name once, which
// means a duplicate row in the table breaks the instantiation.
INSTANTIATE_TEST_SUITE_P(game_shell, shell_row_test, testing::ValuesIn(shell_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends the first save root to a temporary folder for the length of one test, so that
// configuration files are read and written there and not in the real user folder. The root is a
// process-wide value, hence the saved copy and its return in TearDown.
struct shell_fixture : ::testing::Test {
    test_support::temp_folder user{"orvel-user"};
    test_support::temp_folder content{"orvel-content"};
    std::string saved_user;
    std::string saved_root;
    int runs = 0;
    void SetUp() override {
        saved_user = g_core.save_roots[0];
        g_core.save_roots[0] = user.root();
    }
    void TearDown() override { g_core.save_roots[0] = saved_user; }
    // The name is appended straight to root(), which therefore has to end in a separator. The
    // ASSERT returns from this helper alone: if the write fails, the failure is recorded but the
    // calling test goes on without the file.
    void write_user(const char* name, const std::string& text) {
        ASSERT_TRUE(plat::write_file_atomic(user.root() + name, text.data(), text.size()));
    }
};

TEST_F(shell_fixture, configLoadNamesTheCfgFileAndRunsEveryLineTheLastOneToo) {
    // The text holds the awkward cases together: a CRLF ending, blank lines with both kinds of
    // ending, a leading space, and a last line without any ending. Two commands should come out,
    // and the second is echoed as "^r_quality_level 1" with its leading space gone.
    write_user("settings.cfg", "r_af_level 2\r\n\r\n\n r_quality_level 1");
    test_support::log_recorder log;
    // The argument says .txt while the file on disk is settings.cfg, so this passes only when the
    // extension given is replaced by .cfg. The later run without an extension has to reach the
    // same file.
    console::instance()->execute("config_load settings.txt");
    EXPECT_TRUE(log.has_line("^r_af_level 2"));
    EXPECT_TRUE(log.has_line("^r_quality_level 1"));
    EXPECT_FALSE(log.has_line("*SL: content_open: settings.cfg [read]"))
        << "no platform state: local file only";
    // Dropping the recorded lines matters here: the echoes of the first run would otherwise
    // satisfy the check on the second.
    log.clear();
    console::instance()->execute("config_load settings");
    EXPECT_TRUE(log.has_line("^r_quality_level 1"));
}

// With the platform state the read holds its io_lock while the file's lines run (a storage write
// of another thread waits), and is logged whichever way the file is found, also when nowhere.
TEST_F(shell_fixture, configLoadWithThePlatformStateHoldsItsLockAndLogsTheRead) {
    // The probe's lambda has no captures, and statics can be reached without any. They outlive one
    // run of the test, so they are zeroed separately on the next line, which keeps the counts
    // right when the test is repeated in one process.
    static int probes = 0, free_elsewhere = 0;
    probes = free_elsewhere = 0;
    cmd_func probe("probe_io_lock", [](const char*) {
        ++probes;
        // The try is made from a second thread because the running thread is the one expected to
        // hold the lock, and a try by the holder would not tell what others see. A successful try
        // is undone at once so that the probe leaves the lock as it found it.
        std::thread other([] {
            if (g_xbox->io_lock.try_lock()) {
                ++free_elsewhere;
                g_xbox->io_lock.unlock();
            }
        });
        // Joining before the probe returns makes the answer belong to the moment when the file's
        // line is still running, and lets the test read the counters without a race.
        other.join();
    });
    write_user("settings.cfg", "probe_io_lock");
    // The global is swapped for a state of this test's own. At the end that state is destroyed
    // through the global before the old pointer goes back, since no other pointer to it is kept.
    xbox_state* saved = g_xbox;
    g_xbox = xbox_state::create();
    ASSERT_NE(g_xbox, nullptr);
    // The first line finds settings.cfg and runs the probe in it; the second names a file that
    // does not exist. Both must be logged, but just one can run the probe, which is why the count
    // expected after the loop is 1 and not 2.
    for (const char* line : {"config_load settings", "config_load nowhere"}) {
        SCOPED_TRACE(line);
        test_support::log_recorder log;
        console::instance()->execute("%s", line);
        EXPECT_TRUE(log.contains("*SL: content_open: ")) << "logged on every branch";
    }
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(free_elsewhere, 0) << "another thread could take the lock while the file ran";
    EXPECT_TRUE(g_xbox->io_lock.try_lock()) << "given back after the read";
    g_xbox->io_lock.unlock();
    xbox_state::destroy(g_xbox);
    g_xbox = saved;
}

TEST_F(shell_fixture, configLoadOpensNothingOutsideTheContentAndTheUserFolder) {
    // A file beside the user folder, reachable only by climbing out of it (named in lower case, as
    // the command lower-cases its argument).
    const std::string parent = user.path().substr(0, user.path().rfind('/'));
    // path() has no trailing separator, so the part after the last '/' is the folder's own name.
    // For a folder "/tmp/abc" the parent is "/tmp", the leaf is "abc-outside" and the file becomes
    // "/tmp/abc-outside.cfg", next to the folder and not in it.
    std::string leaf = user.path().substr(parent.size() + 1) + "-outside";
    // std::tolower is undefined for negative values, and a plain char may be negative, so each
    // character passes through unsigned char first.
    for (char& ch : leaf)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string outside = parent + "/" + leaf + ".cfg";
    // 14 is the length of the text in bytes: ten for the name, one for the space, one for the
    // digit and two for the line ending. It has to follow any change to the string.
    ASSERT_TRUE(plat::write_file_atomic(outside, "r_af_level 3\r\n", 14));
    test_support::log_recorder log;
    // Three ways out of the folder: a climb with a forward slash, a climb with a backslash, and an
    // absolute path. None carries an extension, as the command supplies .cfg itself. The refusal
    // has to be reported and the file's line must not be echoed.
    for (const std::string& name : {"../" + leaf, "..\\" + leaf, parent + "/" + leaf}) {
        log.clear();
        console::instance()->execute("config_load %s", name.c_str());
        EXPECT_TRUE(log.has_line("~ Cannot open config file.")) << name;
        EXPECT_FALSE(log.has_line("^r_af_level 3")) << name;
    }
    // The file lies beside the temporary folder, so it is removed by hand. The checks in the loop
    // are EXPECTs, which do not leave the test, so this line is reached even when one of them
    // fails.
    std::remove(outside.c_str());
}

TEST_F(shell_fixture, saveIsRefusedInBenchmarkMode) {
    test_support::log_recorder log;
    g_engine.benchmark = 1;
    console::instance()->execute("config_save bench.cfg");
    // Benchmark mode is switched back right after the command, before anything is checked, because
    // the engine object is shared by all tests of the process.
    g_engine.benchmark = 0;
    EXPECT_TRUE(log.has_line("cmd_save_cfg::execute: save disabled by benchmark."));
    EXPECT_FALSE(plat::file_exists(user.root() + "bench.cfg"));
}

// "config_save" goes through the game's storage queue in place of a configuration write still
// waiting there; "config_save_exit" writes at once unless the platform state blocks saving.
TEST_F(shell_fixture, configSaveQueuesInPlaceAndTheExitSaveHonoursABlock) {
    // Stands in for the game's storage queue by noting each request's file name and its replace
    // flag. Taking a request means owning it: the name is copied out first, then the request is
    // destroyed, and true tells the caller that it was accepted.
    struct queueing : fake_session {
        std::vector<std::pair<std::string, bool>> queued;
        bool queue_storage_request(storage_write_request* r, bool replace) override {
            queued.emplace_back(r->file_name().c_str(), replace);
            storage_write_request::destroy(r);
            return true;
        }
    } game;
    igame_session* saved_game = g_engine.game;
    xbox_state* saved_xbox = g_xbox;
    g_engine.game = &game;
    g_xbox = xbox_state::create();
    ASSERT_NE(g_xbox, nullptr);
    console::instance()->execute("config_save one.cfg");
    console::instance()->execute("config_save two.cfg");
    // This queue records without replacing anything, so both requests appear. What is checked is
    // that each save asks for replacement, including the first, when nothing is waiting yet.
    EXPECT_EQ(game.queued, (std::vector<std::pair<std::string, bool>>{{"one.cfg", true}, {"two.cfg", true}}));
    EXPECT_FALSE(plat::file_exists(user.root() + "one.cfg")) << "the queue writes it, not the command";

    test_support::log_recorder log;
    g_xbox->saving_blocked = 1;
    console::instance()->execute("config_save_exit blocked.cfg");
    EXPECT_FALSE(plat::file_exists(user.root() + "blocked.cfg"));
    EXPECT_TRUE(log.has_line("~ config_save_exit: saving is blocked; 'blocked.cfg' is not written"));
    g_xbox->saving_blocked = 0;
    // The immediate write is looked for under user folder 0, which is set separately from the save
    // root the fixture swaps. It is pointed at the temporary folder for this one command and put
    // back here, since TearDown does not know about it.
    const std::string saved_folder = user_folder(0);
    user_folder_set(0, user.root().c_str());
    console::instance()->execute("config_save_exit open.cfg");
    EXPECT_TRUE(plat::file_exists(user.root() + "open.cfg"));
    user_folder_set(0, saved_folder.c_str());
    // The count stays at the two requests from the config_save lines: neither the blocked exit
    // save nor the one that wrote its file added a third.
    EXPECT_EQ(game.queued.size(), 2u) << "the exit save is never queued";

    cmd_base* change = console::instance()->find("change_storage");
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(change->is_enabled());
    console::instance()->execute("change_storage");
    // The command's result is a request flag in the platform state, so the test can read it
    // without any storage actually being changed.
    EXPECT_EQ(g_xbox->storage_change_requested, 1);

    xbox_state::destroy(g_xbox);
    g_xbox = saved_xbox;
    // The recording game is a local object. The engine's pointer has to leave it before the test
    // returns, or later commands would call into a dead object.
    g_engine.game = saved_game;
}

TEST(game_shell, stateLinesRoundTripThroughTheSavedConfiguration) {
    // The lists live on the stack and the commands reach them through the global pointer, which is
    // why it is cleared on the last line of the test.
    saved_state_lists lists;
    g_saved_state_lists = &lists;
    console* c = console::instance();
    // Numbers are hexadecimal. The first group is a set: 1f, 3, 3, a becomes 3, a, 1f, sorted with
    // the repeat dropped. The second maps keys to 32-bit signed values: ffffffff reads as -1, and
    // key 10, given as 5 and then 7, keeps 7.
    c->execute_line("xbox_state_data (1f,3,3,a)(10=5,2=ffffffff,10=7)");
    c->execute_line("xbox_net_data (4=1,1=2)");
    ASSERT_EQ(lists.unlocked.size(), 3u);
    EXPECT_EQ(lists.unlocked[0].key, 3);
    EXPECT_EQ(lists.unlocked[2].key, 0x1f);
    ASSERT_EQ(lists.stats.size(), 2u);
    EXPECT_EQ(lists.stats[0].key, 2u);
    EXPECT_EQ(lists.stats[0].value, -1);
    EXPECT_EQ(lists.stats[1].value, 7); // the last value of a repeated key
    std::string saved;
    // save appends to the string it is given, so two calls build the text of a configuration file
    // with both lines in it, each ending in CRLF.
    c->find("xbox_state_data")->save(saved);
    c->find("xbox_net_data")->save(saved);
    EXPECT_EQ(saved, "xbox_state_data (3,a,1f)(2=ffffffff,10=7)\r\nxbox_net_data (1=2,4=1)\r\n");

    // Read back over other values: the same lists again.
    c->execute_line("xbox_state_data (5)(6=6)");
    const size_t first_end = saved.find("\r\n");
    c->execute_line(saved.substr(0, first_end).c_str());
    // Cuts out the second line without its ending. The 4 stands for the two CRLF pairs: the first
    // line is 41 characters and the whole text 68, so 68 - 41 - 4 leaves the 23 characters of
    // "xbox_net_data (1=2,4=1)".
    c->execute_line(saved.substr(first_end + 2, saved.size() - first_end - 4).c_str());
    std::string again;
    c->find("xbox_state_data")->save(again);
    c->find("xbox_net_data")->save(again);
    EXPECT_EQ(again, saved);
    g_saved_state_lists = nullptr;
}

// A state line with something wrong in it, or nothing after the name, and the line that saving
// gives afterwards.
struct misfit_case {
    const char* line;
    const char* saved; // what is kept
};

class state_line_misfit : public testing::TestWithParam<misfit_case> {};

// Reading goes from left to right and keeps what it took before the misfit; the rest of the line
// is dropped, including a well-formed second group. The saved text shows exactly how far it came.
TEST_P(state_line_misfit, readingStopsQuietlyAtTheFirstMisfit) {
    saved_state_lists lists;
    g_saved_state_lists = &lists;
    test_support::log_recorder log;
    console::instance()->execute_line(GetParam().line);
    std::string saved;
    console::instance()->find("xbox_state_data")->save(saved);
    EXPECT_EQ(saved, GetParam().saved);
    // Echoes of executed lines begin with '^'. Any other first character would mean that the
    // reader complained, which it must not do for a damaged line.
    for (const std::string& l : log.lines())
        EXPECT_EQ(l[0], '^') << l; // nothing but the echo
    g_saved_state_lists = nullptr;
}

// Where reading stops: "zz" is not a hexadecimal number, 10000 has five digits in a key and
// 123456789 nine in a value, and 6 lacks its "=value". In each case the entries before stay, so
// (5=1,6) keeps 5=1. Without the opening bracket, or with an empty first entry, nothing is kept.
INSTANTIATE_TEST_SUITE_P(
    game_shell, state_line_misfit,
    testing::Values(misfit_case{"xbox_state_data", "xbox_state_data ()()\r\n"},
                    misfit_case{"xbox_state_data (1,2,zz)(1=1)", "xbox_state_data (1,2)()\r\n"},
                    misfit_case{"xbox_state_data (1,10000)(1=1)", "xbox_state_data (1)()\r\n"},
                    misfit_case{"xbox_state_data (1)(5=123456789,6=1)", "xbox_state_data (1)()\r\n"},
                    misfit_case{"xbox_state_data (1)(5=1,6)", "xbox_state_data (1)(5=1)\r\n"},
                    misfit_case{"xbox_state_data 1,2)(5=1)", "xbox_state_data ()()\r\n"},
                    misfit_case{"xbox_state_data (,)(5=1)", "xbox_state_data ()()\r\n"}));

TEST(game_shell, withoutThePlatformStateTheLinesSaveAndReadNothing) {
    g_saved_state_lists = nullptr;
    console::instance()->execute_line("xbox_state_data (1)(2=3)");
    std::string saved;
    console::instance()->find("xbox_state_data")->save(saved);
    console::instance()->find("xbox_net_data")->save(saved);
    // Empty lists would still save as "()()". Without any lists there is no line at all, so the
    // configuration file does not gain one that would wipe real values when read back.
    EXPECT_EQ(saved, "");
}

TEST(game_shell, pauseTogglesAndSwitches) {
    test_support::log_recorder log;
    console* c = console::instance();
    // The paused state belongs to the shared engine, so the test sets its own starting point. The
    // bare command is then run twice: once to pause and once to undo it.
    g_engine.set_paused(false);
    c->execute_line("pause");
    EXPECT_TRUE(g_engine.is_paused());
    c->execute_line("pause");
    EXPECT_FALSE(g_engine.is_paused());
    struct step {
        const char* line;
        bool paused;
    };
    // The order counts. Each step asks for the opposite of what the one before left, starting from
    // unpaused, so every expected state is a change that the line itself must have made. The last
    // shows that an unknown word pauses a running game.
    for (const step s : {step{"pause on", true}, step{"pause 0", false}, step{"pause 1", true},
                         step{"pause off", false}, step{"pause maybe", true}}) {
        log.clear();
        c->execute_line(s.line);
        EXPECT_EQ(g_engine.is_paused(), s.paused) << s.line;
        EXPECT_TRUE(log.has_line(s.paused ? "pause is on" : "pause is off")) << s.line;
    }
    g_engine.set_paused(false);
}

TEST(game_shell, helpListsEveryCommandInNameOrder) {
    // Two commands made to land at the ends of the list. '_' sorts before the lower-case letters,
    // so the double underscore puts one ahead of names such as "_gamepad_preset_sens", and "zz"
    // puts the other last. They exist until the test returns.
    int32_t value = 1;
    cmd_integer late("zz_help_probe", &value, 0, 1);
    cmd_func early("__help_probe_", [](const char*) {});
    test_support::log_recorder log;
    console::instance()->execute_line("help");
    const auto lines = log.lines();
    // Five lines are the least possible: the echo, the upper rule, the two probes and the lower
    // rule. The check comes first because the code below indexes from both ends.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "- ---------------------------------------------");
    EXPECT_EQ(lines.back(), "- ---------------------------------------------");
    std::vector<std::string> names;
    // Starts after the echo and the upper rule and stops before the closing rule. A command's name
    // runs up to the first space of its line.
    for (size_t i = 2; i + 1 < lines.size(); ++i)
        names.push_back(lines[i].substr(0, lines[i].find(' ')));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "__help_probe_");
    // Shows the column layout. The name is 13 characters and is padded by 27 to a width of 40,
    // then comes a space, a status column of 8 that is blank here, and the argument text in
    // brackets.
    EXPECT_EQ(lines[2],
              "__help_probe_" + std::string(27, ' ') + " " + std::string(8, ' ') + "() : no arguments");
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 13), "zz_help_probe");
    // The integer command's current value, 1, shows up in brackets before the colon.
    EXPECT_NE(lines[lines.size() - 2].find("(1) : "), std::string::npos) << lines[lines.size() - 2];
}

// ---- the menu commands ------------------------------------------------------------------------

// What the UI module is asked, in order ("open <name>", "hide", "load").
std::vector<std::string> g_menu_calls;

// The menus as the UI module is asked for them; the close is watched only where a test asks.
struct menu_watch : fake_ui_module {
    bool watch_close = false;
    void open_menu(const char* name) override { g_menu_calls.push_back(std::string("open ") + name); }
    void hide_menus() override { g_menu_calls.push_back("hide"); }
    void menus_load() override { g_menu_calls.push_back("load"); }
    void reset_notification() override { g_menu_calls.push_back("reset notification"); }
    void show_notification(const char* text) override { g_menu_calls.push_back(std::string("show ") + text); }
    void close_menus() override {
        if (watch_close) g_menu_calls.push_back("close");
    }
};

struct menu_command_fixture : ::testing::Test {
    // Declared before the scope that installs it, so it is destroyed after the scope. The other
    // order would leave the installed module pointing at a dead object for a moment.
    menu_watch ui;
    ui_module_scope scope{&ui};
    void SetUp() override { g_menu_calls.clear(); }
    // Tests open the console, and it is shared, so it is closed again here even when a check
    // failed midway.
    void TearDown() override { console::instance()->hide(); }
};

// A console line and the calls the UI module must then receive, in order and with nothing extra.
struct menu_line_case {
    const char* line;
    std::vector<std::string> calls;
};

TEST_F(menu_command_fixture, eachLineHidesTheConsoleAndAsksTheUiManager) {
    const menu_line_case cases[] = {
        {"mainmenu", {"open default"}},
        {"mainmenu new_game_menu", {"open new_game_menu"}},
        // Only the first word names the menu; the argument arrives lower-cased.
        {"mainmenu   Default_MP  extra words", {"open default_mp"}},
        {"hidemenu", {"hide"}},
        {"hidemenu anything", {"hide"}},
        // The notification starts over and shows the text; the menus are left alone.
        {"notification", {"reset notification", "show not_implemented_yet"}},
        {"notification storage_lost", {"reset notification", "show storage_lost"}},
    };
    for (const menu_line_case& c : cases) {
        g_menu_calls.clear();
        // The console is opened before each line. Otherwise the check that it is hidden would
        // already hold from the line before and would prove nothing about this one.
        console::instance()->show();
        console::instance()->execute_line(c.line);
        EXPECT_EQ(g_menu_calls, c.calls) << c.line;
        EXPECT_FALSE(console::instance()->visible) << c.line;
    }
}

TEST_F(menu_command_fixture, aMainmenuOfMoreThan32WordsStillOpensTheFirst) {
    // One word plus forty generated ones, w0 to w39, gives 41 arguments, well past 32. The surplus
    // must not disturb the first word, which alone chooses the menu.
    std::string line = "mainmenu first";
    for (int i = 0; i < 40; ++i)
        line += " w" + std::to_string(i);
    console::instance()->execute_line(line.c_str());
    EXPECT_EQ(g_menu_calls, std::vector<std::string>{"open first"});
}

// ---- session commands over the menus ---------------------------------------------------------------

struct session_line_case {
    std::string line; // owned: some are built from the campaign's folder
    std::vector<std::string> calls;
};

TEST_F(menu_command_fixture, hostJoinAndRestartRunTheSessionLinesTheyStandFor) {
    ui.watch_close = true;
    // The start folder comes from the campaign's data and is not written into the test. It must
    // not be empty: "host " with nothing after it would be a different case.
    const std::string menu = campaign_start_folder();
    ASSERT_FALSE(menu.empty());
    // The command lower-cases its argument, so a typed name comes back in lower case in the map
    // line. "host 000" takes the folder from the campaign itself, and there the original spelling
    // is expected.
    std::string lower_menu = menu;
    for (char& ch : lower_menu)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    std::vector<std::string> lines;
    const session_line_case cases[] = {
        {"host demo\\yard", {"close", "disconnect "}},
        // The menu level (lower-cased by the command) is loaded again under its own spelling.
        {"host " + menu, {"close", "disconnect ", "map " + lower_menu}},
        {"host 000", {"close", "disconnect ", "map " + menu}},
        {"host " + menu + "\\", {"close", "disconnect ", "map " + lower_menu}},
        // A name refused as a level still ends the session; it only loads nothing.
        {"host ..\\" + menu, {"close", "disconnect "}},
        {"join 10.0.0.7", {"disconnect ", "connect 10.0.0.7"}},
        {"join_xbox 3 ulmar\\l01", {"disconnect "}},
        {"restart", {}}, // no level
    };
    for (const session_line_case& c : cases) {
        // These take the place of the real commands for one pass of the loop and write what they
        // are called with into the list. A name is followed by a space even without an argument,
        // which explains the expected "disconnect ".
        stand_in disconnect("disconnect", lines), connect("connect", lines), map("map", lines);
        g_menu_calls.clear();
        lines.clear();
        console::instance()->execute_line(c.line.c_str());
        std::vector<std::string> all = g_menu_calls;
        // Menu calls and console lines are collected in two lists and joined with the menus first.
        // The place of "close" ahead of "disconnect" in the expected values comes from this join;
        // the order within each list is the real one.
        all.insert(all.end(), lines.begin(), lines.end());
        EXPECT_EQ(all, c.calls) << c.line;
    }
}

// A loaded level with capitals in its name. They show whether restart passes the level's own
// spelling on or a lower-cased copy.
class named_level : public isession_level {
  public:
    const std::string& level_name() const override { return name; }
    std::string name = "Demo\\Yard";
};

// Does nothing on update. It is there so that the engine has a running session for "disconnect" to
// end.
class idle_entities : public isession_entities {
  public:
    void idle_update() override {}
    void process_destroy_queue() override {}
};

TEST_F(menu_command_fixture, restartChangesToTheLoadedLevelAndDisconnectClosesTheMenus) {
    named_level level;
    std::vector<std::string> lines;
    {
        stand_in change("change_map", lines);
        g_engine.level = &level;
        console::instance()->execute_line("restart");
        g_engine.level = nullptr;
    }
    EXPECT_EQ(lines, std::vector<std::string>{"change_map Demo\\Yard"});

    ui.watch_close = true;
    idle_entities session;
    g_engine.entities = &session;
    console::instance()->execute_line("disconnect");
    g_engine.entities = nullptr;
    EXPECT_EQ(g_menu_calls, std::vector<std::string>{"close"});
}

// ---- the video player ---------------------------------------------------------------------------

class video_render : public crender {
  public:
    void stop_video() override { calls.push_back("stop"); }
    void skip_video() override { calls.push_back("skip"); }
    void reset() override { calls.push_back("reset"); }
    std::vector<std::string> calls;
};

TEST(game_shell, videoLinesReachTheRenderer) {
    console::instance()->execute_line("stop_video"); // no renderer: nothing
    console::instance()->execute_line("r_reset");
    video_render r;
    crender* saved = g_render;
    g_render = &r;
    console::instance()->execute_line("skip_video");
    // The extra word has no effect: the renderer gets the same plain stop.
    console::instance()->execute_line("stop_video now");
    console::instance()->execute_line("r_reset"); // no device started: nothing to reset
    EXPECT_EQ(r.calls, (std::vector<std::string>{"skip", "stop"}));

    // Once the device has started (headless, at a small size), the line resets it.
    const render_options saved_options = g_render_options;
    g_render_options.width = 64;
    g_render_options.height = 48;
    // The outcome is kept and asserted further down. An ASSERT here would leave the test with the
    // global renderer pointing at a local object and the options still at 64 by 48.
    const bool started = r.create_and_configure(nullptr);
    if (started) console::instance()->execute_line("r_reset");
    r.destroy();
    g_render = saved;
    g_render_options = saved_options;
    ASSERT_TRUE(started);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"skip", "stop", "reset"}));
}

TEST(game_shell, theVideoSnapshotTellsAChangeAndRestorePutsTheNineValuesBack) {
    // r_supersample is supplied by the test as a variable of its own, so the snapshot finds it by
    // its command name. 1.5 and 1.25 are exact in binary, so the value returned through the text
    // "1.500000" can be compared for equality.
    float supersample = 1.5f;
    cmd_float supersample_cmd("r_supersample", &supersample, 0.25f, 4.0f, cmd_var_saved);
    const render_options saved = g_render_options;
    const uint32_t saved_flags = g_engine_flags;
    const int32_t saved_api = r_api_value;
    // Armed as at start-up, whatever an earlier test's lines used up.
    console::instance()->execute_line("r_enable_res_change 1");
    console::instance()->execute_line("r_enable_rapi_change 1");
    render_options& o = g_render_options;
    o.height = 900, o.width = 1600, o.quality = 2, o.af_level = 1, o.blur_level = 0, o.tessellation = 1;
    r_api_value = 0;
    g_engine_flags |= engine_flag_vsync;
    video_settings_snapshot();
    EXPECT_FALSE(video_settings_changed());
    // Any one of the nine tells.
    for (int32_t* v :
         {&o.height, &o.width, &o.quality, &r_api_value, &o.af_level, &o.blur_level, &o.tessellation}) {
        *v ^= 1;
        // Each value has its lowest bit flipped, is checked, and is flipped back, so just one
        // differs at a time: quality goes from 2 to 3 and returns to 2 before the next is tried.
        EXPECT_TRUE(video_settings_changed());
        *v ^= 1;
    }
    supersample = 1.25f;
    EXPECT_TRUE(video_settings_changed());
    g_engine_flags &= ~engine_flag_vsync;
    EXPECT_TRUE(video_settings_changed());

    // The player's new choice, which locks the resolution and the API until they are unlocked.
    console* c = console::instance();
    for (const char* line : {"r_res_vert 720", "r_res_hor 1280", "r_quality_level 0", "r_af_level 0",
                             "r_blur_level 1", "r_dx11_tess 0", "r_api 1"})
        c->execute_line(line);
    // Makes sure the new resolution was really taken. Had it been refused, the width would still
    // be 1600 and the restore would seem to work without doing anything.
    ASSERT_EQ(o.width, 1280);
    test_support::log_recorder log;
    video_settings_restore();
    std::vector<std::string> ran;
    for (const std::string& l : log.lines())
        if (l.rfind("^", 0) == 0) ran.push_back(l);
    // The restore works by running console lines, and their order matters: the two unlocking lines
    // come first, because the player's choice has just locked the resolution and the API, and the
    // lines after them would be refused.
    EXPECT_EQ(ran, (std::vector<std::string>{"^r_enable_rapi_change 1", "^r_enable_res_change 1",
                                             "^r_res_vert 900", "^r_res_hor 1600", "^r_quality_level 2",
                                             "^r_supersample 1.500000", "^r_api 0", "^r_af_level 1",
                                             "^r_blur_level 0", "^r_dx11_tess 1", "^r_vsync 1"}));
    EXPECT_FALSE(video_settings_changed());
    EXPECT_EQ(o.width, 1600);
    EXPECT_EQ(o.height, 900);
    EXPECT_EQ(supersample, 1.5f);
    EXPECT_TRUE(g_engine_flags & engine_flag_vsync);
    g_render_options = saved;
    g_engine_flags = saved_flags;
    r_api_value = saved_api;
}

// ---- the pad ------------------------------------------------------------------------------------

class rumble_input : public cinput {
  public:
    void set_rumble_test(bool on) override {
        tests.push_back(on);
        cinput::set_rumble_test(on);
    }
    std::vector<bool> tests;
};

struct vibration_case {
    const char* line;
    float scale;
    const char* status;
};

uint64_t g_input_ms = 0;
// The test's clock: time stands still until g_input_ms is moved, so the one-second limit can be
// checked to the millisecond without waiting.
uint64_t input_ms() {
    return g_input_ms;
}

TEST(game_shell, vibrationSetsTheRumbleStrengthAndLetsThePlayerFeelIt) {
    cmd_base* c = console::instance()->find("vibration");
    ASSERT_NE(c, nullptr);
    console::instance()->execute_line("vibration 0"); // no input object: nothing
    rumble_input input;
    g_input_ms = 5000;
    input.set_clock(&input_ms, 1000); // a tick a millisecond
    cinput* saved = g_input;
    g_input = &input;
    // The steps 0 to 3 stand for the strengths 0, 0.5, 0.75 and 1. In "2x" the first character
    // decides, which shows because the line before had left the strength at 1.0.
    const vibration_case cases[] = {
        {"vibration 0", 0.0f, "0"},  {"vibration 1", 0.5f, "1"},   {"vibration 2", 0.75f, "2"},
        {"vibration 3", 1.0f, "3"},  {"vibration 2x", 0.75f, "2"}, {"vibration 7", 0.75f, "2"},
        {"vibration x", 0.75f, "2"}, // a letter keeps the strength, yet the test rumble runs
    };
    for (const vibration_case& v : cases) {
        input.tests.clear();
        console::instance()->execute_line(v.line);
        EXPECT_EQ(input.rumble_scale(), v.scale) << v.line;
        char status[cmd_text_size];
        c->status(status);
        EXPECT_STREQ(status, v.status) << v.line;
        // The test rumble lasts a second: the input update ends it once that is over.
        EXPECT_EQ(input.tests, std::vector<bool>{true}) << v.line;
        // Probes both sides of the limit: after 999 ms the rumble still runs, and one more
        // millisecond ends it. The clock is not reset between lines, so the first case starts at
        // 5000, the next at 6000, and each measures from its own start.
        g_input_ms += 999;
        input.update();
        EXPECT_EQ(input.tests, std::vector<bool>{true}) << v.line;
        EXPECT_TRUE(input.rumble_test()) << v.line;
        g_input_ms += 1;
        input.update();
        EXPECT_EQ(input.tests, (std::vector<bool>{true, false})) << v.line;
        input.update();
        EXPECT_EQ(input.tests, (std::vector<bool>{true, false})) << v.line; // ended once
    }
    // Strengths set from elsewhere are shown by the nearest step.
    for (const auto& [scale, shown] : {std::pair{0.3f, "1"}, std::pair{0.51f, "2"}, std::pair{0.9f, "3"}}) {
        // In these samples the step shown is the lowest whose strength reaches the scale: 0.3 lies
        // under 0.5 and shows 1, 0.51 is just past 0.5 and already shows 2, and 0.9 shows 3.
        input.set_rumble_scale(scale);
        char status[cmd_text_size];
        c->status(status);
        EXPECT_STREQ(status, shown) << scale;
    }
    std::string saved_line;
    input.set_rumble_scale(0.5f);
    c->save(saved_line);
    EXPECT_EQ(saved_line, "vibration 1\r\n");
    // Not live (a configuration file is running): the strength changes without a test rumble.
    input.tests.clear();
    // Running a configuration file must not shake the pad, so with live off the strength goes to
    // 1.0 while the list of test rumbles stays empty.
    input.set_live(false);
    console::instance()->execute_line("vibration 3");
    EXPECT_EQ(input.rumble_scale(), 1.0f);
    EXPECT_TRUE(input.tests.empty());
    g_input = saved;
}

TEST(game_shell, invertYAxisTurnsBitNineOfTheEngineFlagsAlone) {
    const uint32_t saved = g_engine_flags;
    console::instance()->execute_line("invert_y_axis on");
    // Compared against the flags found at the start, so a switch that disturbed any neighbouring
    // bit would fail. 0x200 is 1 shifted left by nine.
    EXPECT_EQ(g_engine_flags, saved | 0x200u);
    console::instance()->execute_line("invert_y_axis off");
    EXPECT_EQ(g_engine_flags, saved & ~0x200u);
    g_engine_flags = saved;
}

// ---- statistics and debug switches ----------------------------------------------------------------

struct switch_row {
    const char* name;
    uint32_t* word;
    // set and clear differ for the statistics pages. Turning st_sounds on sets 9, its own bit 8
    // and the display bit 1; turning it off clears 8 alone, so the display and other pages stay.
    uint32_t test, set, clear;
};

// Every switch over a word: what "on" sets from nothing, what "off" clears from everything, and
// which bits make it read "on".
const switch_row switch_rows[] = {
    {"stats", &g_engine_flags, 1, 1, 1},
    {"st_sounds", &g_engine_flags, 8, 9, 8},
    {"st_particles", &g_engine_flags, 128, 129, 128},
    {"st_physics", &g_engine_flags, 0x40000, 0x40001, 0x40000},
    {"st_profiler", &g_engine_flags, 0x80000, 0x80001, 0x80000},
    {"st_tracks", &g_engine_flags, 0x100000, 0x100001, 0x100000},
    {"st_motions_hud", &g_engine_flags, 0x200000, 0x200001, 0x200000},
    {"st_net_props", &g_engine_flags, 0x400000, 0x400001, 0x400000},
    {"net_stats", &g_engine_flags, 0x4000, 0x4000, 0x4000},
    {"fps", &g_engine_flags, 4096, 4096, 4096},
    {"vok_debug", &g_engine_flags, 2048, 2048, 2048},
    {"invert_y_axis", &g_engine_flags, 512, 512, 512},
    {"r_texnostreaming", &g_engine_flags, 32, 32, 32},
    {"ai_dbg_feel_vision", &g_ai_debug_flags, 1, 1, 1},
    {"ai_dbg_feel_vision_ex", &g_ai_debug_flags, 2, 2, 2},
    {"vorlan_mode_game", &g_vorlan_mode, 1, 1, 1},
};

class switch_row_test : public testing::TestWithParam<switch_row> {};

// Starting from all zeros shows every bit that "on" adds, and starting from all ones shows every
// bit that "off" takes away. The third part sets the test bits alone: for st_sounds the value 8
// reads "on" although bit 1 is not set.
TEST_P(switch_row_test, turnsItsOwnBitsAndReadsBackItsTestBits) {
    const switch_row& r = GetParam();
    cmd_base* c = console::instance()->find(r.name);
    ASSERT_NE(c, nullptr);
    const uint32_t saved = *r.word;
    char status[cmd_text_size];
    *r.word = 0;
    console::instance()->execute_line((std::string(r.name) + " on").c_str());
    EXPECT_EQ(*r.word, r.set);
    c->status(status);
    EXPECT_STREQ(status, "on");
    *r.word = 0xFFFFFFFFu;
    console::instance()->execute_line((std::string(r.name) + " 0").c_str());
    EXPECT_EQ(*r.word, ~r.clear);
    c->status(status);
    EXPECT_STREQ(status, "off");
    *r.word = r.test;
    c->status(status);
    EXPECT_STREQ(status, "on");
    // A word left alone by a line the switch does not take.
    *r.word = r.test;
    console::instance()->execute_line((std::string(r.name) + " maybe").c_str());
    EXPECT_EQ(*r.word, r.test);
    *r.word = saved;
}

INSTANTIATE_TEST_SUITE_P(game_shell, switch_row_test, testing::ValuesIn(switch_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(game_shell, theSwitchesBitsAreTheOnesTheirHeaderNames) {
    // The hidden bit of the profiler graph starts the sum because its command is not a row of the
    // table, yet the bit counts among the switches.
    uint32_t owned = engine_flag_profiler_graph_hidden;
    for (const switch_row& r : switch_rows) {
        // The one switch on a render setting's bit: the loaders' no-streaming bit.
        if (std::string(r.name) == "r_texnostreaming") {
            EXPECT_EQ(r.set | r.clear | r.test, uint32_t(engine_flag_loading));
            continue;
        }
        if (r.word == &g_engine_flags) owned |= r.set | r.clear | r.test;
    }
    // Equality works in both directions: a table row with a bit the header's mask does not have
    // fails, and so does a bit in the mask that no row uses.
    EXPECT_EQ(owned, uint32_t(engine_flags_switches));
    // None of them is a render setting's bit.
    EXPECT_EQ(owned &
                  (engine_flag_fullscreen | engine_flag_vsync | engine_flag_loading | engine_flag_streaming),
              0u);
}

struct switch_step {
    const char* line;
    uint32_t flags; // the statistics bits after the line
};

TEST(game_shell, aStatisticsPageOutlivesTheDisplayBeingTurnedOff) {
    const uint32_t saved = g_engine_flags;
    g_engine_flags = 0;
    const switch_step steps[] = {
        {"st_sounds on", 9}, {"stats off", 8},         {"stats on", 9},       {"st_sounds off", 1},
        {"st_sounds 1", 9},  {"st_particles 1", 0x89}, {"st_particles 0", 9}, {"stats 0", 8},
    };
    for (const switch_step& s : steps) {
        // The steps build on each other. "stats off" leaves 8, so the sound page is remembered,
        // and "stats on" brings back 9. With particles added the value is 0x89, that is 128 + 8 +
        // 1, and dropping them returns to 9.
        console::instance()->execute_line(s.line);
        EXPECT_EQ(g_engine_flags, s.flags) << s.line;
    }
    g_engine_flags = saved;
}

TEST(game_shell, aSwitchWithoutArgumentTellsItsState) {
    const uint32_t saved = g_engine_flags;
    test_support::log_recorder log;
    g_engine_flags = 0;
    console::instance()->execute_line("net_stats");
    EXPECT_TRUE(log.has_line("- net_stats off"));
    console::instance()->execute_line("net_stats on");
    // Removes the lines recorded so far, so the state found next must come from the bare command
    // that follows and not from the switching line.
    log.clear();
    console::instance()->execute_line("net_stats");
    EXPECT_TRUE(log.has_line("- net_stats on"));
    g_engine_flags = saved;
}

TEST(game_shell, theStatisticsSwitchesAreSavedAndTheDebugOnesAreNot) {
    const uint32_t saved = g_engine_flags;
    // Both bits are set, so each switch has an "on" to save. Only the line for fps may appear; the
    // debug switch adds nothing even while it is on.
    g_engine_flags = engine_flag_fps | engine_flag_vok_debug;
    std::string text;
    console::instance()->find("fps")->save(text);
    console::instance()->find("vok_debug")->save(text);
    console::instance()->find("ai_dbg_feel_vision")->save(text);
    EXPECT_EQ(text, "fps on\r\n");
    g_engine_flags = saved;
}

struct profiler_case {
    const char* line;
    std::vector<std::string> lines; // the lines it runs, in order
    // Setting up the graph clears the hidden bit and turns on the profiler page with the display;
    // hiding it leaves the hidden bit alone.
    uint32_t flags;                 // bit 1 and the profiler page's bits afterwards
    const char* status;
};

TEST(game_shell, theProfilerGraphIsSetUpOrHiddenInOneLine) {
    cmd_base* c = console::instance()->find("ps3_profiler_graph");
    ASSERT_NE(c, nullptr);
    const uint32_t saved = g_engine_flags;
    constexpr uint32_t page = engine_flag_st_profiler | engine_flag_stats;
    const profiler_case cases[] = {
        {"ps3_profiler_graph", {}, engine_flag_profiler_graph_hidden, "0"},
        {"ps3_profiler_graph 1",
         {"profiler_graph_clear ", "profiler_graph_rect 450,50,1200,200", "profiler_graph 1",
          "profiler_graph_append 0,1,0xff00ff00"},
         page,
         "1"},
        {"ps3_profiler_graph 0",
         {"profiler_graph_clear ", "profiler_graph 0"},
         engine_flag_profiler_graph_hidden,
         "0"},
        {"ps3_profiler_graph on", // any text but "0" shows it
         {"profiler_graph_clear ", "profiler_graph_rect 450,50,1200,200", "profiler_graph 1",
          "profiler_graph_append 0,1,0xff00ff00"},
         page,
         "1"},
    };
    for (const profiler_case& p : cases) {
        std::vector<std::string> lines;
        stand_in clear("profiler_graph_clear", lines), graph("profiler_graph", lines),
            rect("profiler_graph_rect", lines), append("profiler_graph_append", lines);
        // Every case starts with the graph hidden. The bare command must leave it so, reporting
        // "0" without running a single line.
        g_engine_flags = engine_flag_profiler_graph_hidden;
        console::instance()->execute_line(p.line);
        EXPECT_EQ(lines, p.lines) << p.line;
        EXPECT_EQ(g_engine_flags, p.flags) << p.line;
        char status[cmd_text_size];
        c->status(status);
        EXPECT_STREQ(status, p.status) << p.line;
    }
    g_engine_flags = saved;
    console::instance()->execute_line("ps3_profiler_graph 0");
    EXPECT_TRUE(c->is_enabled());
}

TEST(game_shell, theAiDebugSwitchesHandBothKeysToTheAi) {
    const uint32_t saved = g_ai_debug_flags;
    g_ai_debug_flags = 0;
    ai_debug_clear();
    // Without the AI the switches still turn.
    console::instance()->execute_line("ai_dbg_feel_vision on");
    EXPECT_EQ(g_ai_debug_flags, 1u);
    EXPECT_EQ(ai_debug_count(), 0u);
    struct with_ai : game_module {
        // The leading :: picks the free function that stores the value. Without it the call would
        // find this method again and recurse.
        bool ai_debug_set(uint32_t key, float value) override {
            ::ai_debug_set(key, value);
            return true;
        }
    } game;
    // Held by pointer so that the module can be withdrawn before the end of the test, ahead of the
    // clean-up of the stored keys.
    auto scope = std::make_unique<game_module_scope>(&game);
    struct ai_step {
        const char* line;
        float key0, key1;
    };
    for (const ai_step s :
         {ai_step{"ai_dbg_feel_vision_ex on", 1.0f, 2.0f}, ai_step{"ai_dbg_feel_vision off", 0.0f, 2.0f},
          ai_step{"ai_dbg_feel_vision_ex 0", 0.0f, 0.0f}, ai_step{"ai_dbg_feel_vision 1", 1.0f, 0.0f}}) {
        // Each line hands over both keys, whichever switch it turns. A key carries its masked bit
        // as a number, 1 or 0 for the first and 2 or 0 for the second. The flags go 3, 2, 0, 1,
        // and the first step already includes the bit turned on before the AI was there.
        console::instance()->execute_line(s.line);
        // -1 is a value no switch produces, so a key left unwritten would show.
        float v0 = -1.0f, v1 = -1.0f;
        ASSERT_TRUE(ai_debug_get(0, &v0)) << s.line;
        ASSERT_TRUE(ai_debug_get(1, &v1)) << s.line;
        EXPECT_EQ(v0, s.key0) << s.line;
        EXPECT_EQ(v1, s.key1) << s.line;
    }
    EXPECT_EQ(ai_debug_count(), 2u);
    scope.reset();
    ai_debug_clear();
    g_ai_debug_flags = saved;
}

// ---- the input presets ----------------------------------------------------------------------------

const input_name preset_actions[] = {{"", 0},       {"fire", 1}, {"jump", 2},
                                     {"crouch", 3}, {"use", 4},  {nullptr, 0}};

// A game object with pad presets of one binding each (row r binds "x_a" to action r + 1), pop-up
// presets that are only counted, and keyboard defaults.
class preset_game : public quiet_session {
  public:
    uint32_t pad_preset_count() const override { return uint32_t(pad.size()); }
    uint32_t popup_preset_count() const override { return popups; }
    // Hands out a pointer into the vector, valid until pad changes. A row past the end gives a
    // null pointer and a count of 0, so a caller can rely on the count alone.
    const key_action* pad_preset(uint32_t row, uint32_t* count) const override {
        *count = row < pad.size() ? 1 : 0;
        return row < pad.size() ? &pad[row] : nullptr;
    }
    const key_action* keyboard_defaults(uint32_t* count) const override {
        *count = uint32_t(keys.size());
        return keys.data();
    }
    std::vector<key_action> pad;
    uint32_t popups = 0;
    std::vector<key_action> keys;
};

constexpr uint32_t key_x_a = 267, key_x_b = 268, key_a = 30, key_s = 31, key_d = 32;

struct preset_fixture : ::testing::Test {
    cinput input;
    preset_game game;
    // The member initialisers run when the fixture is built, before SetUp installs the test's own
    // objects, so these two hold the pointers that TearDown has to bring back.
    cinput* saved_input = g_input;
    igame_session* saved_game = g_engine.game;
    void SetUp() override {
        input.set_action_table(preset_actions);
        g_input = &input;
        g_engine.game = &game;
        // Three rows, all for the same key: row 0 fires, row 1 jumps, row 2 crouches. The action
        // bound to that key therefore tells which row was applied, as 1, 2 or 3.
        for (const char* action : {"fire", "jump", "crouch"})
            game.pad.push_back(key_action{str_shared("x_a"), str_shared(action)});
    }
    // The preset commands outlive the fixture and remember their row, so each is set to "0" for
    // the next test. The cast is unchecked and relies on these four being string commands.
    void TearDown() override {
        g_input = saved_input;
        g_engine.game = saved_game;
        for (const char* name :
             {"gamepad_preset", "gamepad_preset_mp", "popup_preset", "_gamepad_preset_sens"})
            static_cast<cmd_string*>(console::instance()->find(name))->set("0");
    }
    std::string stored(const char* name) {
        char buf[cmd_text_size];
        console::instance()->find(name)->status(buf);
        return buf;
    }
    // The bindings are an array indexed by key code. The count is fetched but not compared, so the
    // key has to be one the input object knows.
    uint32_t bound(uint32_t key) {
        uint32_t n = 0;
        return input.bindings(&n)[key];
    }
};

struct pad_preset_case {
    const char* line;
    const char* stored;
    uint32_t action; // bound to x_a afterwards
};

TEST_F(preset_fixture, aPadPresetIsChosenByItsFirstDigitAndClampedToTheTable) {
    const pad_preset_case cases[] = {
        {"gamepad_preset 1", "1", 2}, {"gamepad_preset 9", "2", 3},  {"gamepad_preset 12", "1", 2},
        {"gamepad_preset 0", "0", 1}, {"gamepad_preset -1", "2", 3}, // '-' is below '0': the last row
        {"gamepad_preset x", "2", 3}, {"gamepad_preset 1", "1", 2},
    };
    for (const pad_preset_case& c : cases) {
        // Unbinding first makes the check mean something: a line that stored its row but bound
        // nothing would leave 0, not the action of the case before.
        input.bind(key_x_a, 0);
        console::instance()->execute_line(c.line);
        EXPECT_EQ(stored("gamepad_preset"), c.stored) << c.line;
        EXPECT_EQ(bound(key_x_a), c.action) << c.line;
    }
    // An empty argument applies the stored row again.
    input.bind(key_x_a, 0);
    // Called on the command itself, past the console's own handling of lines. Row 1 was stored
    // last, so action 2 has to come back.
    console::instance()->find("gamepad_preset")->execute("");
    EXPECT_EQ(bound(key_x_a), 2u);
    std::string saved;
    console::instance()->find("gamepad_preset")->save(saved);
    EXPECT_EQ(saved, "gamepad_preset 1\r\n");
}

// The network game's row is kept apart from the single-player one; the level start's bare
// "gamepad_preset_mp" binds its stored row again.
TEST_F(preset_fixture, theNetworkPadPresetKeepsItsOwnRow) {
    console::instance()->execute_line("gamepad_preset 1");
    console::instance()->execute_line("gamepad_preset_mp 9");
    EXPECT_EQ(stored("gamepad_preset"), "1");
    EXPECT_EQ(stored("gamepad_preset_mp"), "2");
    input.bind(key_x_a, 0);
    // Both commands bind the same key, so the later one wins. Running them bare shows that each
    // still has its own row: 2 gives action 3, then 1 gives action 2.
    console::instance()->execute_line("gamepad_preset_mp");
    EXPECT_EQ(bound(key_x_a), 3u);
    console::instance()->execute_line("gamepad_preset");
    EXPECT_EQ(bound(key_x_a), 2u);
}

TEST_F(preset_fixture, withoutRowsOrInputAPadPresetBindsNothing) {
    // With no rows there is no last row to clamp to, so the 4 is stored as typed.
    game.pad.clear();
    console::instance()->execute_line("gamepad_preset 4");
    EXPECT_EQ(stored("gamepad_preset"), "4"); // only the value is kept
    EXPECT_EQ(bound(key_x_a), 0u);
    g_input = nullptr;
    console::instance()->execute_line("gamepad_preset 2");
    EXPECT_EQ(stored("gamepad_preset"), "4"); // nothing at all happens
}

TEST_F(preset_fixture, aPopUpPresetIsOnlyStoredClamped) {
    // Three presets make 2 the highest row, so 9 becomes 2, and "12" counts as 1. The bare line at
    // the end keeps the stored 1.
    game.popups = 3;
    for (const auto& [line, kept] : {std::pair{"popup_preset 9", "2"}, std::pair{"popup_preset 1", "1"},
                                     std::pair{"popup_preset 12", "1"}, std::pair{"popup_preset", "1"}}) {
        console::instance()->execute_line(line);
        EXPECT_EQ(stored("popup_preset"), kept) << line;
    }
    EXPECT_EQ(bound(key_x_a), 0u);
}

TEST_F(preset_fixture, theTipsNameEveryRowFromOne) {
    game.popups = 2;
    u_vector<str_pair> pad, popup;
    console::instance()->find("gamepad_preset")->fill_tips(pad);
    console::instance()->find("popup_preset")->fill_tips(popup);
    // The first half of a tip is the argument to type and counts from 0; the second is the label
    // and counts from one, so row 2 is shown as "$3".
    ASSERT_EQ(pad.size(), 3u);
    EXPECT_STREQ(pad[0].first.c_str(), "0");
    EXPECT_STREQ(pad[0].second.c_str(), "$1");
    EXPECT_STREQ(pad[2].first.c_str(), "2");
    EXPECT_STREQ(pad[2].second.c_str(), "$3");
    EXPECT_EQ(popup.size(), 2u);
}

TEST_F(preset_fixture, keyboardDefaultsMoveEachActionBackToItsKeyAndLeaveThePadAlone) {
    game.keys = {key_action{str_shared("kA"), str_shared("fire")},
                 key_action{str_shared("kS"), str_shared("jump")}};
    // Sets up the conflicts: fire sits on a foreign key and on the pad, and its default key is
    // taken by action 4. Afterwards fire is on its default key in place of action 4, the foreign
    // key is free, and the pad binding is untouched.
    input.bind(key_d, 1);   // fire on another key
    input.bind(key_x_b, 1); // and on the pad
    input.bind(key_a, 4);   // the default key held another action
    console::instance()->execute_line("keyboard_defaults");
    EXPECT_EQ(bound(key_a), 1u);
    EXPECT_EQ(bound(key_s), 2u);
    EXPECT_EQ(bound(key_d), 0u);
    EXPECT_EQ(bound(key_x_b), 1u);
    g_engine.game = nullptr; // no tables: nothing
    input.bind(key_d, 3);
    console::instance()->execute_line("keyboard_defaults");
    EXPECT_EQ(bound(key_d), 3u);
}

TEST_F(preset_fixture, startUpAppliesTheDefaultPadPresetAndStrengthWithoutATestRumble) {
    // The strength and the row are first moved away from the defaults, so that the 0.75 and row 0
    // found afterwards must come from the start-up call.
    input.set_rumble_scale(1.0f);
    console::instance()->execute_line("gamepad_preset 2");
    input.bind(key_x_a, 0);
    default_bindings_run();
    EXPECT_EQ(stored("gamepad_preset"), "0");
    EXPECT_EQ(bound(key_x_a), 1u);
    EXPECT_EQ(input.rumble_scale(), 0.75f);
    EXPECT_FALSE(input.rumble_test());
    // Live must be on again when the call returns. If it stayed off, later vibration commands
    // would change the strength without letting the player feel it.
    EXPECT_TRUE(input.live());
}

// The aiming variables of the game, here for the test.
struct aiming_var {
    // The command keeps the address of value, so an object of this type must stay where it was
    // built. The array below constructs its elements in place, and value is declared before cmd so
    // that it is set first.
    explicit aiming_var(const char* name, float v) : value(v), cmd(name, &value, 0.0f, 1.0f, cmd_var_saved) {}
    float value;
    cmd_float cmd;
};

std::string g_current_menu;

TEST_F(preset_fixture, anAimingPresetSwitchesTheVariablesOnlyFromTheSensitivityMenu) {
    // Indices used below: 0 to 3 are the variables in use, 4 to 7 the copies of preset 0, 8 to 11
    // those of preset 1, each in the same order of four.
    aiming_var vars[] = {
        aiming_var("aim_assist", 0.9f),          aiming_var("auto_aim_border", 0.2f),
        aiming_var("joy_sens_x", 0.6f),          aiming_var("joy_sens_aiming_x", 0.4f),
        aiming_var("preset0_aim_assist", 1.0f),  aiming_var("preset0_auto_aim_border", 0.22f),
        aiming_var("preset0_joy_sens_x", 0.5f),  aiming_var("preset0_joy_sens_aiming_x", 0.45f),
        aiming_var("preset1_aim_assist", 0.75f), aiming_var("preset1_auto_aim_border", 0.25f),
        aiming_var("preset1_joy_sens_x", 0.4f),  aiming_var("preset1_joy_sens_aiming_x", 0.3f),
    };
    struct named_menu : fake_ui_module {
        const char* current_menu_name() override {
            // An empty name is reported as null, the answer when no menu is open, so the command
            // has to cope with that before comparing names.
            return g_current_menu.empty() ? nullptr : g_current_menu.c_str();
        }
    } ui;
    ui_module_scope scope(&ui);
    test_support::log_recorder log;
    // Not under the menu: the value is stored (5 is not a preset: 1) and no variable moves.
    for (const char* menu : {"", "options_menu", "gamepad_sens"}) {
        // "gamepad_sens" is the beginning of the right menu's name. It must not match, so the
        // whole name has to be compared.
        g_current_menu = menu;
        log.clear();
        console::instance()->execute_line("_gamepad_preset_sens 5");
        EXPECT_EQ(stored("_gamepad_preset_sens"), "1") << menu;
        EXPECT_EQ(vars[0].value, 0.9f) << menu;
        EXPECT_EQ(log.lines().size(), 1u) << menu; // the echo alone
    }
    g_current_menu = "gamepad_sensetivity_menu_pc";
    log.clear();
    console::instance()->execute_line("_gamepad_preset_sens 1");
    std::vector<std::string> ran;
    for (const std::string& l : log.lines())
        ran.push_back(l.substr(1));
    // The values in use are copied to preset 0 before those of preset 1 are loaded. In the
    // opposite order the player's tuning would be overwritten before it was kept. The fixed
    // settings, starting with auto_aim_time, follow the loaded variables.
    const std::vector<std::string> to_one = {
        "_gamepad_preset_sens 1",
        "preset0_aim_assist 0.900000",
        "preset0_auto_aim_border 0.200000",
        "preset0_joy_sens_x 0.600000",
        "preset0_joy_sens_aiming_x 0.400000",
        "aim_assist 0.750000",
        "auto_aim_border 0.250000",
        "joy_sens_x 0.400000",
        "joy_sens_aiming_x 0.300000",
        "auto_aim_time 500",
    };
    // More lines may follow the ten compared here. The size is checked first because the
    // comparison takes an iterator that far into the list.
    ASSERT_GE(ran.size(), to_one.size());
    EXPECT_EQ(std::vector<std::string>(ran.begin(), ran.begin() + long(to_one.size())), to_one);
    EXPECT_TRUE(log.has_line("^joy_zone_slow 0.17"));
    EXPECT_EQ(vars[0].value, 0.75f);
    EXPECT_EQ(vars[4].value, 0.9f); // the tuning left behind is kept in preset 0's copy

    // And back: preset 1's copies keep what it had, preset 0's return.
    vars[0].value = 0.8f;
    log.clear();
    console::instance()->execute_line("_gamepad_preset_sens 0");
    EXPECT_EQ(stored("_gamepad_preset_sens"), "0");
    EXPECT_EQ(vars[8].value, 0.8f);
    // 0.9 is the tuning that was kept on leaving preset 0, not the 1.0 its copy began with;
    // likewise index 3 returns as 0.4 and not 0.45.
    EXPECT_EQ(vars[0].value, 0.9f);
    EXPECT_EQ(vars[3].value, 0.4f);
    EXPECT_TRUE(log.has_line("^auto_aim_time 200"));
    EXPECT_TRUE(log.has_line("^joy_zone_slow 0.3"));
    // An empty argument applies the stored preset again.
    vars[0].value = 0.1f;
    console::instance()->find("_gamepad_preset_sens")->execute("");
    EXPECT_EQ(vars[0].value, 0.9f);
    // The menu name is a global that the local module reads, so it is emptied for whatever runs
    // next.
    g_current_menu.clear();
}

} // namespace
