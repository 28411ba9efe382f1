#include "testing/io_file_function.h"
#include "animation/resources/anim_resource_manager.h"
#include "core/async/async_queue.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/files/user_file.h"
#include "core/threading/thread.h"
#include "core/log/log.h"
#include "core/taskpool/taskpool.h"
#include "core/vfs/vfs.h"
#include "tools/vfxpack/vfx_writer.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/console_glue.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/shell/secondary_thread.h"
#include "engine/tests/fake_modules.h"
#include <algorithm>
#include <atomic>
#include "engine/shell/frame_timer.h"
#include "engine/startup/core_globals.h"
#include "engine/window/main_window.h"
#include "platform/os/key_store.h"
#include "platform/os/os_files.h"
#include "platform/window/window.h"
#include "sound/manager/sound_manager.h"
#include "testing/fake_clock.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct command_case {
    const char* raw;
    const char* cache;
};

class command_line_test : public ::testing::TestWithParam<command_case> {};

TEST_P(command_line_test, normalisesAsTheShellExpects) {
    EXPECT_EQ(command_line_normalise(GetParam().raw), GetParam().cache);
}

INSTANTIATE_TEST_SUITE_P(
    cases, command_line_test,
    ::testing::Values(
        // Only a configuration file: everything is replaced by the default map.
        command_case{"\"C:\\Games\\orvel.exe\" -cfg my.cfg", " -map 000"},
        // A map and test mode: kept whole, lower-cased, the quoted path with blanks skipped.
        command_case{"\"C:\\Program Files\\Orvel Nivra\\orvel.exe\" -map L01_Hunter -test",
                     "  -map l01_hunter -test "},
        command_case{"\"x\" -OpenAutomate", "  -openautomate "}, command_case{"", " -map 000"},
        command_case{"\"unterminated", " -map 000"},
        // Without quotes the first word is not a program path and stays.
        command_case{"orvel -map 000", " orvel -map 000 "},
        // "-map" must stand as a word with blanks around it, and so must "-openautomate".
        command_case{"\"x\" -mapx", " -map 000"}, command_case{"\"x\" x-map y", " -map 000"},
        command_case{"\"x\" x-openautomate", " -map 000"},
        command_case{"\"x\" \"-openautomate\"", "  \"-openautomate\" "}));

TEST(command_line, longTextIsBoundedByTheCache) {
    std::string raw = "\"x\" -map ";
    raw += std::string(10000, 'a');
    const std::string c = command_line_normalise(raw.c_str());
    EXPECT_LT(c.size(), 4096u);
    EXPECT_EQ(c.rfind("  -map a", 0), 0u);
}

struct start_flags_case {
    const char* name;
    const char* raw;
    int32_t test_mode, benchmark;
};

class start_flags_test : public ::testing::TestWithParam<start_flags_case> {};

TEST_P(start_flags_test, readsTestAndBenchmarkModeFromTheCache) {
    command_line_set_raw(GetParam().raw);
    read_start_flags();
    EXPECT_EQ(g_engine.test_mode, GetParam().test_mode);
    EXPECT_EQ(g_engine.benchmark, GetParam().benchmark);
    command_line_set_raw("");
    g_engine.test_mode = 0;
    g_engine.benchmark = 0;
}

INSTANTIATE_TEST_SUITE_P(
    cases, start_flags_test,
    ::testing::Values(start_flags_case{"mapAndTest", "\"x\" -map l01 -TEST", -1, 0},
                      start_flags_case{"testAsPartOfAWord", "\"x\" -map l01 -tester", 0, 0},
                      start_flags_case{"openAutomate", "\"x\" -openautomate", 0, 1},
                      start_flags_case{"benchmarkBesideAMap", "\"x\" -map 000 -benchmark", 0, 1},
                      // Without a map the line is replaced whole, the option with it.
                      start_flags_case{"benchmarkAloneIsDropped", "\"x\" -benchmark -test", 0, 0}),
    [](const ::testing::TestParamInfo<start_flags_case>& i) { return std::string(i.param.name); });

std::vector<std::string> g_map_calls, g_server_calls;
void record_map(const char* args) {
    g_map_calls.emplace_back(args);
}
void record_server(const char* args) {
    g_server_calls.emplace_back(args);
}

TEST(command_line, mapAndServerTextIsQueuedAndRunsInALaterFrame) {
    // The stand-ins replace the shell's own commands, which come back at the end for later tests.
    cmd_base* real_map = console::instance()->find("map");
    cmd_base* real_server = console::instance()->find("server");
    cmd_func map("map", &record_map, cmd_enabled);
    cmd_func server("server", &record_server, cmd_enabled);
    g_map_calls.clear();
    g_server_calls.clear();
    command_line_set_raw("\"C:\\Orvel Nivra\\orvel.exe\" -map L01 -test -server lan;quit");
    queue_start_lines(command_line());
    EXPECT_TRUE(g_map_calls.empty()); // nothing runs before the frame
    console::instance()->run_queue();
    EXPECT_EQ(g_map_calls, std::vector<std::string>{"l01 -test -server lan"});
    EXPECT_EQ(g_server_calls, std::vector<std::string>{"lan"});
    // The default line queues the default map only.
    command_line_set_raw("\"x\" -cfg my.cfg");
    queue_start_lines(command_line());
    console::instance()->run_queue();
    EXPECT_EQ(g_map_calls.back(), "000");
    EXPECT_EQ(g_server_calls.size(), 1u);
    // Inside another word "-server" is no option.
    command_line_set_raw("\"x\" -map l02 x-server lan");
    queue_start_lines(command_line());
    console::instance()->run_queue();
    EXPECT_EQ(g_map_calls.back(), "l02 x-server lan");
    EXPECT_EQ(g_server_calls.size(), 1u);
    command_line_set_raw("");
    console::instance()->remove(&map);
    console::instance()->remove(&server);
    if (real_map) console::instance()->add(real_map);
    if (real_server) console::instance()->add(real_server);
}

struct registry_fixture : ::testing::Test {
    test_support::temp_folder folder{"orvel-shell"};
    std::string dir = folder.root();
    void SetUp() override { plat::key_store_set_file(dir + "registry"); }
};

TEST_F(registry_fixture, badQuitIsReadOnlyAsADword) {
    EXPECT_EQ(bad_quit_read(), 0u);
    bad_quit_write(1);
    EXPECT_EQ(bad_quit_read(), 1u);
    bad_quit_write(0);
    EXPECT_EQ(bad_quit_read(), 0u);
    EXPECT_EQ(plat::key_store_type(registry_key, "BadQuit"), plat::key_value_type::missing);
    // A value of another type means no prompt.
    ASSERT_TRUE(plat::key_store_write_string(registry_key, "BadQuit", "1"));
    EXPECT_EQ(bad_quit_read(), 0u);
}

// A crash marker that cannot be stored (the store's folder is a file) is said in the log: the next
// start after a crash would otherwise not offer safe mode, without a word why.
TEST_F(registry_fixture, aMarkerThatCannotBeStoredIsLogged) {
    ASSERT_TRUE(plat::write_file_atomic(dir + "blocked", "x", 1));
    plat::key_store_set_file(dir + "blocked/registry");
    test_support::log_recorder log;
    bad_quit_write(1);
    EXPECT_TRUE(log.has_line("! crash marker BadQuit cannot be stored in the key store '" + dir +
                             "blocked/registry'"));
    EXPECT_EQ(bad_quit_read(), 0u);
    plat::key_store_set_file(dir + "registry");
}

std::vector<std::string> g_boxes;
plat::window::box_answer g_box_answer = plat::window::box_answer::no;
plat::window::box_answer answer_box(const char* caption, const char* text,
                                    plat::window::box_buttons buttons) {
    g_boxes.push_back(std::string(caption) + "|" + text +
                      (buttons == plat::window::box_buttons::yes_no ? "|yes_no" : "|ok"));
    return g_box_answer;
}

struct safe_mode_case {
    const char* name;
    bool bad_quit;
    plat::window::box_answer answer;
    bool asked, applied;
};

class safe_mode_test : public registry_fixture, public ::testing::WithParamInterface<safe_mode_case> {};

TEST_P(safe_mode_test, asksOnlyAfterAnUncleanRunAndAppliesOnYes) {
    const safe_mode_case& k = GetParam();
    console* c = console::instance();
    // The resolution takes one line per arming, as at start-up.
    c->execute("r_enable_res_change 1");
    c->execute("r_res_hor 2560");
    c->execute("r_res_vert 1600");
    c->execute("r_quality_level 3");
    c->execute("r_af_level 1");
    if (k.bad_quit) bad_quit_write(1);
    g_boxes.clear();
    g_box_answer = k.answer;
    plat::window::set_box_responder(&answer_box);
    const bool applied = safe_mode_prompt();
    plat::window::set_box_responder(nullptr);
    EXPECT_EQ(applied, k.applied);
    if (k.asked)
        EXPECT_EQ(g_boxes,
                  std::vector<std::string>{"Orvel Nivra|Previous launch was unsuccessful.\nWould you like to "
                                           "start in safe mode?|yes_no"});
    else
        EXPECT_TRUE(g_boxes.empty());
    EXPECT_STREQ(c->status_of("r_res_hor"), k.applied ? "1280" : "2560");
    EXPECT_STREQ(c->status_of("r_res_vert"), k.applied ? "720" : "1600");
    EXPECT_STREQ(c->status_of("r_quality_level"), k.applied ? "0" : "3");
    EXPECT_STREQ(c->status_of("r_af_level"), k.applied ? "0" : "1");
    EXPECT_EQ(bad_quit_read(), 1u); // this run is marked until it quits cleanly
    plat::key_store_set_file("");
}

INSTANTIATE_TEST_SUITE_P(
    cases, safe_mode_test,
    ::testing::Values(safe_mode_case{"cleanLastRun", false, plat::window::box_answer::yes, false, false},
                      safe_mode_case{"uncleanYes", true, plat::window::box_answer::yes, true, true},
                      safe_mode_case{"uncleanNo", true, plat::window::box_answer::no, true, false}),
    [](const ::testing::TestParamInfo<safe_mode_case>& i) { return std::string(i.param.name); });

TEST(pause_stack, lastPopResumesAndUnknownPopChangesNothing) {
    test_support::log_recorder log;
    g_sound = sound_manager_object();
    g_engine.push_pause("loader");
    g_engine.push_pause("loader");
    EXPECT_TRUE(g_engine.is_paused());
    EXPECT_TRUE(g_sound->paused());
    g_engine.pop_pause("never-pushed");
    EXPECT_TRUE(log.has_line("~~~> POP PAUSE - REASON [never-pushed]"));
    EXPECT_TRUE(g_engine.is_paused());
    g_engine.pop_pause("loader");
    EXPECT_TRUE(g_engine.is_paused());
    EXPECT_TRUE(g_sound->paused());
    g_engine.pop_pause("loader");
    EXPECT_FALSE(g_engine.is_paused());
    EXPECT_FALSE(g_sound->paused());
    EXPECT_TRUE(log.has_line("~~~> PUSH PAUSE - REASON [loader]"));
}

TEST(language, switchingToTheCurrentLanguageSaysNothing) {
    test_support::log_recorder log;
    g_engine.language = "us";
    g_engine.set_text_language("us");
    EXPECT_TRUE(log.lines().empty());
    g_engine.set_text_language("xx");
    EXPECT_TRUE(log.has_line("Unsupported language: xx"));
    EXPECT_EQ(g_engine.language, "us");
}

bool fake_language_files(const char* path, io_bytes** out, uint32_t* unpacked) {
    if (std::string(path) != "content\\localization\\stable_ru.lng" &&
        std::string(path) != "content\\localization\\stable_jp.lng")
        return false;
    *out = io_bytes::create(4);
    memcpy((*out)->data(), "TEXT", 4);
    *unpacked = 0;
    return true;
}

// A switch goes through the I/O threads and lands in a later frame, or at once for a waiter.
TEST(language, switchLoadsTheTableOnTheIoThreadsAndSwapsItInAFrame) {
    test_support::log_recorder log;
    test_support::set_io_file_reader(&fake_language_files);
    g_async = async_queue::create();
    g_async->start_threads();
    g_engine.languages = {{0, "us", 1}, {0, "ru", 1}, {0, "jp", 1}, {0, "de", 0}};
    g_engine.language = "us";
    modules_ui().subtitles_create();
    // Speech follows the text language, and the animation side hears of it.
    g_sound = sound_manager_object();
    anim_resource_manager anim;
    g_sound->bind_animation(&anim);
    anim.clear_sequences();

    g_engine.set_text_language("de"); // disabled
    EXPECT_TRUE(log.has_line("Unsupported language: de"));
    EXPECT_STREQ(g_sound->language()->c_str(), "us");
    g_engine.set_text_language("ru");
    EXPECT_EQ(g_engine.language, "ru");
    EXPECT_EQ(g_engine.language_changed, 1);
    EXPECT_STREQ(g_sound->language()->c_str(), "ru");
    EXPECT_TRUE(anim.speech_language_changed());
    while (!g_engine.pending_stable.load())
        thread_yield(0);
    g_engine.install_pending_stable();
    ASSERT_NE(fake_ui::current(), nullptr);
    EXPECT_EQ(fake_ui::current()->name, "ru");
    EXPECT_TRUE(fake_ui::current()->loaded);
    EXPECT_EQ(g_engine.language_changed, 0);
    EXPECT_EQ(fake_ui::resets(), 1u);
    EXPECT_EQ(g_engine.japanese, 0);

    // Speech that cannot be in the new text language keeps its own.
    u_vector<str_shared> spoken;
    spoken.push_back(str_shared("ru"));
    g_sound->set_supported_languages(spoken);
    log.clear();
    g_engine.set_text_language("jp");
    g_engine.wait_pending_stable();
    EXPECT_STREQ(g_sound->language()->c_str(), "ru");
    EXPECT_FALSE(log.has_line("Unsupported language: jp"));
    g_sound->set_supported_languages(u_vector<str_shared>());
    g_sound->set_language("us");
    g_sound->apply_language();
    g_sound->bind_animation(nullptr);
    EXPECT_EQ(fake_ui::current()->name, "jp");
    EXPECT_EQ(g_engine.japanese, 1);
    EXPECT_EQ(fake_ui::resets(), 2u);
    g_engine.wait_pending_stable(); // nothing under way: returns at once

    g_async->stop_threads();
    delete g_async;
    g_async = nullptr;
    test_support::set_io_file_reader(nullptr);
    modules_ui().subtitles_destroy();
    modules_ui().table_install(nullptr);
    g_engine.languages.clear();
    g_engine.language = "us";
    g_engine.japanese = 0;
}

struct timer_fixture : ::testing::Test {
    test_support::fake_clock clock; // 1 MHz
    frame_timer t;
    void SetUp() override {
        clock.set_seconds(5);
        t.init(false, &test_support::fake_clock::counter, clock.frequency());
        t.target_fps = 1000;
    }
    void advance_ms(uint64_t ms) {
        clock.advance_ms(ms);
        t.update();
    }
};

TEST_F(timer_fixture, clocksStartAtOneThousandSeconds) {
    EXPECT_EQ(t.game_ms, 1000000u);
    EXPECT_EQ(t.unscaled_ms, 1000000u);
    EXPECT_DOUBLE_EQ(t.game_seconds, 1000.0);
    // The first update may come in the same tick: no division by a zero frame.
    t.update();
    EXPECT_TRUE(std::isfinite(t.average_fps));
    EXPECT_EQ(t.game_ms, 1000000u);
}

TEST_F(timer_fixture, aLongFrameAdvancesGameTimeByTheCapOnly) {
    advance_ms(3000);
    EXPECT_EQ(t.game_ms, 1000000u + 200u);
    EXPECT_EQ(t.unscaled_ms, 1000000u + 3000u);
    EXPECT_EQ(t.frame_ms, 200u);
}

TEST_F(timer_fixture, benchmarkModeRaisesTheCap) {
    t.init(true, &test_support::fake_clock::counter, clock.frequency());
    advance_ms(3000);
    EXPECT_EQ(t.game_ms, 1000000u + 3000u);
}

TEST_F(timer_fixture, pausedClocksMoveOnlyBySingleSteps) {
    static float received[4];
    static int calls = 0;
    calls = 0;
    t.add_listener(nullptr, [](void*, float s) {
        if (calls < 4) received[calls++] = s;
        return 1.0f;
    });
    t.paused = 1;
    t.engine_step = 100.0f;
    advance_ms(16);
    EXPECT_EQ(t.game_ms, 1000100u);
    EXPECT_EQ(t.unscaled_ms, 1000100u);
    EXPECT_EQ(t.engine_step, 0.0f);
    advance_ms(16);
    EXPECT_EQ(t.game_ms, 1000100u);
    ASSERT_EQ(calls, 2);
    EXPECT_FLOAT_EQ(received[0], 0.1f);
    EXPECT_FLOAT_EQ(received[1], 0.0f);
    EXPECT_TRUE(std::isfinite(t.average_fps));
}

TEST_F(timer_fixture, timeScaleSlowsGameTime) {
    t.set_user_factor(0.5f);
    advance_ms(100);
    EXPECT_EQ(t.game_ms, 1000050u);
    EXPECT_EQ(t.unscaled_ms, 1000100u);
    t.sick_slowmo = 1.0f;
    EXPECT_FLOAT_EQ(t.time_scale(), 1.0f);
}

TEST_F(timer_fixture, arithmeticHoldsDaysIntoASession) {
    // Ten days of counter before the timer starts, then a week of 50 ms frames in big strides.
    clock.set_seconds(10ull * 86400);
    t.init(false, &test_support::fake_clock::counter, clock.frequency());
    const uint64_t week_ms = 7ull * 86400 * 1000;
    for (uint64_t done = 0; done < week_ms; done += 150)
        advance_ms(150);
    EXPECT_NEAR(t.game_seconds, 1000.0 + double(week_ms) / 1000.0, 1e-3);
    EXPECT_EQ(t.game_ms, uint32_t(1000000ull + week_ms));
    EXPECT_EQ(t.unscaled_ms, uint32_t(1000000ull + week_ms));
}

TEST(frame_timer_factors, userFactorStepsFollowTheirLadder) {
    test_support::fake_clock clock;
    frame_timer t;
    t.init(false, &test_support::fake_clock::counter, clock.frequency());
    const float slower[] = {0.75f, 0.5f, 0.25f, 0.12f, 0.06f, 0.03f, 0.01f, 0.01f};
    for (float want : slower) {
        t.user_factor_slower();
        EXPECT_FLOAT_EQ(t.user_factor, want);
    }
    const float faster[] = {0.03f, 0.06f, 0.12f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (float want : faster) {
        t.user_factor_faster();
        EXPECT_FLOAT_EQ(t.user_factor, want);
    }
    for (int i = 0; i < 100; ++i)
        t.user_factor_faster();
    EXPECT_FLOAT_EQ(t.user_factor, 10.0f);
    t.user_factor = 3.0f;
    t.user_factor_slower();
    EXPECT_FLOAT_EQ(t.user_factor, 1.0f);
}

struct user_folder_fixture : ::testing::Test {
    test_support::temp_folder folder{"orvel-shell"};
    std::string dir = folder.root();
    std::string saved;
    void SetUp() override {
        saved = g_core.save_roots[0];
        g_core.save_roots[0] = dir;
        user_folder_set(0, dir.c_str());
    }
    void TearDown() override {
        g_core.save_roots[0] = saved;
        user_folder_set(0, saved.c_str());
    }
};

TEST_F(user_folder_fixture, userPathsStayInsideTheUserFolder) {
    EXPECT_EQ(user_file_path("user.cfg"), dir + "user.cfg");
    EXPECT_EQ(user_file_path("saves\\slot1.player"), dir + "saves/slot1.player");
    EXPECT_EQ(user_file_path("saves//a"), dir + "saves/a");
    for (const char* bad : {"../user.cfg", "a/../../b", "..\\x", ".", "",
                            "a\x01"
                            "b",
                            "a\nb"})
        EXPECT_EQ(user_file_path(bad), "") << bad;
}

TEST_F(user_folder_fixture, missingCfgFileFallsBackToUserCfg) {
    test_support::log_recorder log;
    command_line_set_raw("\"x\" -map 000 -cfg nothere.cfg");
    config_run(false);
    EXPECT_STREQ(console::instance()->config_name, "user.cfg");
    EXPECT_TRUE(log.has_line("^config_load user.cfg"));
    EXPECT_TRUE(log.has_line("~ Cannot open config file."));

    ASSERT_TRUE(plat::write_file_atomic(dir + "mine.cfg", "r_quality_level 1\r\n", 19));
    command_line_set_raw("\"x\" -map 000 -cfg mine.cfg");
    config_run(false);
    EXPECT_STREQ(console::instance()->config_name, "mine.cfg");
    EXPECT_TRUE(log.has_line("^r_quality_level 1"));
    // "-cfg" is a whole word: inside another word it names nothing.
    command_line_set_raw("\"x\" -map 000 x-cfg mine.cfg");
    config_run(false);
    EXPECT_STREQ(console::instance()->config_name, "user.cfg");
    command_line_set_raw("");
}

// Start-up reads the user configuration twice: a first run's missing file is reported by the first
// read only. A file that appears before the second read is run by it, and a load typed later
// reports the miss again.
TEST_F(user_folder_fixture, startUpReportsAMissingUserConfigurationOnce) {
    auto misses = [](const test_support::log_recorder& log) {
        size_t n = 0;
        for (const std::string& l : log.lines())
            n += l == "~ Cannot open config file.";
        return n;
    };
    command_line_set_raw("\"x\" -map 000");
    std::remove((dir + "user.cfg").c_str());
    {
        test_support::log_recorder log;
        config_run(false);
        config_run(false, true);
        EXPECT_EQ(misses(log), 1u);
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "^config_load user.cfg"), 2);
        console::instance()->execute("config_load user.cfg");
        EXPECT_EQ(misses(log), 2u) << "a load of the user's own asking is always answered";
    }
    {
        test_support::log_recorder log;
        config_run(false);
        ASSERT_TRUE(plat::write_file_atomic(dir + "user.cfg", "r_quality_level 2\r\n", 19));
        config_run(false, true);
        EXPECT_EQ(misses(log), 1u);
        EXPECT_TRUE(log.has_line("^r_quality_level 2"));
    }
    {
        // Found by the first read and gone by the second: that miss is news.
        test_support::log_recorder log;
        config_run(false);
        std::remove((dir + "user.cfg").c_str());
        config_run(false, true);
        EXPECT_EQ(misses(log), 1u);
    }
    command_line_set_raw("");
}

// A configuration that loads itself, directly or through another file, stops at the nesting limit
// once, and every file still runs the lines after its load.
TEST_F(user_folder_fixture, configFilesThatLoadEachOtherStopAtTheNestingLimit) {
    struct loop_case {
        const char* first;
        const char* second; // null: the first file loads itself
    };
    for (const loop_case& k : {loop_case{"self.cfg", nullptr}, loop_case{"ping.cfg", "pong.cfg"}}) {
        const std::string first_text =
            std::string("config_load ") + (k.second ? k.second : k.first) + "\r\nr_af_level 2\r\n";
        ASSERT_TRUE(plat::write_file_atomic(dir + k.first, first_text.data(), first_text.size()));
        if (k.second) {
            const std::string second_text = std::string("config_load ") + k.first + "\r\nr_af_level 2\r\n";
            ASSERT_TRUE(plat::write_file_atomic(dir + k.second, second_text.data(), second_text.size()));
        }
        // Twice: the limit counts the files open now, not every file loaded before.
        for (int run = 0; run < 2; ++run) {
            test_support::log_recorder log;
            console::instance()->execute("config_load %s", k.first);
            size_t refused = 0, rest = 0;
            for (const std::string& l : log.lines()) {
                refused += l.rfind("! config_load ", 0) == 0;
                rest += l == "^r_af_level 2";
            }
            EXPECT_EQ(refused, 1u) << k.first;
            EXPECT_EQ(rest, 16u) << k.first;
            // Sixteen files are open when the first file's name comes round again.
            EXPECT_TRUE(log.has_line(std::string("! config_load ") + k.first +
                                     ": configuration files nested deeper than 16; the file is not loaded"));
        }
    }
}

TEST_F(user_folder_fixture, configSaveWritesSavedCommandsInNameOrder) {
    console::instance()->execute("r_quality_level 2");
    console::instance()->execute("config_save test_out");
    std::string text;
    ASSERT_TRUE(plat::read_file(dir + "test_out", &text));
    const size_t af = text.find("r_af_level "), q = text.find("r_quality_level 2\r\n");
    ASSERT_NE(af, std::string::npos);
    ASSERT_NE(q, std::string::npos);
    EXPECT_LT(af, q);
    EXPECT_EQ(text.find("r_enable_res_change"), std::string::npos); // not a saved variable
}

// The window's close request and the typed command end the same way: configuration saved, the
// crash marker deleted, the quit message posted for the main loop.
TEST_F(user_folder_fixture, quitSavesClearsTheMarkerAndPostsTheQuitMessage) {
    plat::key_store_set_file(dir + "registry");
    bad_quit_write(1);
    console::instance()->execute("r_quality_level 1");
    plat::window::message m;
    while (plat::window::poll_message(&m)) {
    }
    console::instance()->execute("quit");
    EXPECT_EQ(bad_quit_read(), 0u);
    EXPECT_EQ(plat::key_store_type(registry_key, "BadQuit"), plat::key_value_type::missing);
    std::string text;
    ASSERT_TRUE(plat::read_file(dir + "user.cfg", &text));
    EXPECT_NE(text.find("r_quality_level 1\r\n"), std::string::npos);
    ASSERT_TRUE(plat::window::poll_message(&m));
    EXPECT_EQ(m.type, plat::window::msg_type::quit);
    EXPECT_FALSE(main_window_dispatch(m)); // the loop ends on it

    // In benchmark mode the configuration is left alone.
    ASSERT_TRUE(plat::write_file_atomic(dir + "user.cfg", "x", 1));
    bad_quit_write(1);
    g_engine.benchmark = 1;
    console::instance()->execute("quit");
    g_engine.benchmark = 0;
    ASSERT_TRUE(plat::read_file(dir + "user.cfg", &text));
    EXPECT_EQ(text, "x");
    EXPECT_EQ(bad_quit_read(), 0u);
    ASSERT_TRUE(plat::window::poll_message(&m));
    EXPECT_EQ(m.type, plat::window::msg_type::quit);
    plat::key_store_set_file("");
}

// While a map load waits, Escape and pad B on the open console ask the load to give up, as they do
// on the game's receiver; in any other state they ask nothing.
TEST(console_glue, escapeOrPadBOnTheConsoleCancelsAWaitingMapLoad) {
    console* c = console::instance();
    console_glue_install();
    const uint32_t saved_state = g_engine.state.load();
    struct key_case {
        uint32_t state, key;
        uint8_t cancel;
    };
    const key_case cases[] = {{engine_state_map_load, 1, 1},
                              {engine_state_map_load, 268, 1},
                              {engine_state_map_load, 30, 0},
                              {engine_state_running, 1, 0},
                              {engine_state_wait_key, 268, 0}};
    for (const key_case& k : cases) {
        g_engine.load_cancel_request.store(0);
        g_engine.state.store(k.state);
        c->show();
        c->on_key_down(0, k.key, 0, 0);
        EXPECT_EQ(g_engine.load_cancel_request.load(), k.cancel) << "state " << k.state << " key " << k.key;
        c->hide();
    }
    g_engine.load_cancel_request.store(0);
    g_engine.state.store(saved_state);
    c->set_services(nullptr);
    c->init();
}

// The console reads the level and the engine clock through the engine; its key repeat runs on the
// game update.
TEST(console_glue, escapeClosesOnlyWithALevelAndRepeatFollowsTheEngineClock) {
    console* c = console::instance();
    console_glue_install();
    c->show();
    c->on_key_down(0, 1, 0, 0); // Escape, no level
    EXPECT_EQ(c->visible, 1);
    g_engine.timer.real_ms = 5000;
    c->tick();
    c->on_key_down(0, 30, 0, 0); // "a"
    for (int i = 0; i < 4; ++i) {
        g_engine.timer.real_ms += 100;
        c->tick();
    }
    EXPECT_EQ(c->repeat_due(), 1);
    c->on_key_hold(0, 30, 0);
    EXPECT_EQ(c->input_text(), "aa");
    fake_level level;
    g_engine.level = &level;
    c->on_key_down(0, 1, 0, 0);
    g_engine.level = nullptr;
    EXPECT_EQ(c->visible, 0);
    c->set_services(nullptr);
    c->init();
}

struct campaign_case {
    const char* name;
    bool ulmar, tessik;
    const char* marker;
    uint32_t both;
    const char* start_folder;
};

class campaign_probe_test : public ::testing::TestWithParam<campaign_case> {};

TEST_P(campaign_probe_test, findsTheInstalledCampaignsByTheirFirstLevel) {
    const campaign_case& k = GetParam();
    const test_support::temp_folder folder("orvel-shell");
    ASSERT_TRUE(folder.ok());
    const std::string root = folder.root();
    // The probe looks into the packed content, so the fixture is a packed tree.
    vfx::content_tree tree;
    std::string error;
    ASSERT_TRUE(tree.add_file("content\\scripts\\readme.txt", {'x'}, &error)) << error;
    if (k.ulmar) {
        ASSERT_TRUE(tree.add_file("content\\maps\\Ulmar\\000\\level\\README", {'u'}, &error)) << error;
    }
    if (k.tessik) {
        ASSERT_TRUE(tree.add_file("content\\maps\\Tessik\\000\\level\\README", {'t'}, &error)) << error;
    }
    ASSERT_TRUE(tree.write(root, vfx::tree_options{}, &error)) << error;
    {
        test_support::content_root_scope scope(root);
        campaign_probe();
    }
    EXPECT_EQ(g_core.campaign_marker, k.marker);
    EXPECT_EQ(g_core.campaign_both, k.both);
    EXPECT_EQ(campaign_start_folder(), k.start_folder);
    g_core.campaign_marker = "Ulmar";
    g_core.campaign_both = 0;
}

INSTANTIATE_TEST_SUITE_P(
    cases, campaign_probe_test,
    ::testing::Values(campaign_case{"neither", false, false, "Ulmar", 0, "Ulmar\\000"},
                      campaign_case{"ulmarOnly", true, false, "Ulmar", 0, "Ulmar\\000"},
                      campaign_case{"tessikOnly", false, true, "Tessik", 0, "Tessik\\000"},
                      campaign_case{"both", true, true, "ul_te", 1, ""}),
    [](const ::testing::TestParamInfo<campaign_case>& i) { return std::string(i.param.name); });

TEST(frame_step, anUnreadyEngineOnlySleeps) {
    ASSERT_EQ(g_engine.engine_ready.load(), 0);
    const uint32_t frame = g_engine.frame;
    console::instance()->queue("t_never_run");
    frame_step();
    EXPECT_EQ(g_engine.frame, frame);
    EXPECT_EQ(console::instance()->queued(), 1u); // the console waits too
    console::instance()->run_queue();
}

// Counts the frames' render phases.
struct render_counting_session : fake_session {
    std::atomic<uint32_t> frames{0};
    void phase_done(const char* name) override {
        fake_session::phase_done(name);
        if (std::strncmp(name, "crender::render/", 16) == 0) frames.fetch_add(1);
    }
};

std::atomic<uint32_t> g_frame_of_queued_line{0};
void record_frame(const char*) {
    g_frame_of_queued_line = g_engine.frame;
}

// A ready engine: per frame the queued console lines run, the game object's hooks run on both
// threads, and the frame's render phase ends once.
TEST(frame_step, aReadyFrameRunsTheConsoleTheGameAndOneSceneTask) {
    render_counting_session game;
    cmd_func probe("t_frame_probe", &record_frame, cmd_enabled | cmd_empty_args);
    g_engine.game = &game;
    g_engine.state.store(engine_state_startup);
    g_engine.tasks.start_workers(2);
    secondary_start();
    g_engine.engine_ready.store(1);
    const uint32_t first = g_engine.frame;
    console::instance()->queue("t_frame_probe");
    for (int i = 0; i < 3; ++i)
        frame_step();
    g_engine.engine_ready.store(0);
    secondary_stop();
    g_engine.game = nullptr;
    EXPECT_EQ(g_engine.frame, first + 3);
    EXPECT_EQ(g_frame_of_queued_line.load(), first + 1);
    EXPECT_EQ(game.frames.load(), 3u);
    EXPECT_EQ(game.main_frames(), 3u);
    EXPECT_EQ(game.game_frames(), 3u);
    EXPECT_EQ(g_engine.secondary_idle.load(), 1);
}

// The entities' part of the frame step: the destroy queue every frame, the step only outside a
// running level (a running level steps its entities in the game update).
struct entity_frame_case {
    const char* name;
    uint32_t state;
    bool level;
    uint32_t steps;
};
class entity_frame_test : public ::testing::TestWithParam<entity_frame_case> {};

TEST_P(entity_frame_test, stepsTheEntitiesOnlyOutsideARunningLevel) {
    const entity_frame_case& k = GetParam();
    fake_entities entities;
    fake_level level;
    g_engine.entities = &entities;
    g_engine.level = k.level ? &level : nullptr;
    g_engine.state.store(k.state);
    secondary_start();
    g_engine.engine_ready.store(1);
    for (int i = 0; i < 2; ++i)
        frame_step();
    g_engine.engine_ready.store(0);
    secondary_stop();
    g_engine.entities = nullptr;
    g_engine.level = nullptr;
    g_engine.state.store(engine_state_running);
    EXPECT_EQ(entities.steps, k.steps);
    EXPECT_EQ(entities.destroy_queue_runs, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, entity_frame_test,
    ::testing::Values(entity_frame_case{"runningLevel", engine_state_running, true, 0},
                      entity_frame_case{"runningWithoutLevel", engine_state_running, false, 2},
                      entity_frame_case{"startupWithLevel", engine_state_startup, true, 2},
                      entity_frame_case{"mapLoadWithLevel", engine_state_map_load, true, 2}),
    [](const ::testing::TestParamInfo<entity_frame_case>& i) { return std::string(i.param.name); });

// The session's update runs in every frame; its receive poll is queued only in a network game, and
// after the update, so that the next frame's update handles what it took.
TEST(frame_step, aNetworkGameQueuesTheReceivePollAfterTheUpdateAndLoadingTurnsToo) {
    static std::vector<char> calls;
    struct network_game : game_module {
        void net_update() override { calls.push_back('u'); }
        void net_queue_poll() override { calls.push_back('p'); }
    } game;
    game_module_scope scope(&game);
    for (const uint8_t network : {uint8_t(0), uint8_t(2)}) {
        calls.clear();
        g_engine.network = network;
        secondary_start();
        g_engine.engine_ready.store(1);
        for (int i = 0; i < 2; ++i)
            frame_step();
        g_engine.engine_ready.store(0);
        secondary_stop();
        const std::vector<char> expected =
            network ? std::vector<char>{'u', 'p', 'u', 'p'} : std::vector<char>{'u', 'u'};
        EXPECT_EQ(calls, expected) << int(network);
        // A loading turn serves the session the same way, outside network games not at all.
        calls.clear();
        loader_pump();
        EXPECT_EQ(calls, (network ? std::vector<char>{'u', 'p'} : std::vector<char>{})) << int(network);
    }
    g_engine.network = 0;
}

TEST(test_mode, runsTheNextLevelEveryTenSecondsAndEndsWithoutALevel) {
    test_support::log_recorder log;
    cengine& e = g_engine;
    e.timer.game_ms = 1000000;
    e.test_mode = -1;
    test_mode_step();
    EXPECT_EQ(e.test_mode, 1010000);
    e.timer.game_ms = 1010000; // not yet passed
    test_mode_step();
    EXPECT_EQ(e.test_mode, 1010000);
    fake_level level;
    level.name = "l01_hunter";
    g_engine.level = &level;
    e.timer.game_ms = 1010001;
    test_mode_step();
    EXPECT_EQ(e.test_mode, -1);
    EXPECT_TRUE(log.has_line("^memstat"));
    EXPECT_EQ(console::instance()->queued(), 1u);
    console::instance()->run_queue();
    EXPECT_TRUE(log.has_line("^nextlevel"));
    test_mode_step(); // re-armed on the next frame
    EXPECT_EQ(e.test_mode, 1020001);
    g_engine.level = nullptr;
    e.timer.game_ms = 1030000;
    test_mode_step();
    EXPECT_EQ(e.test_mode, 0);
    test_mode_step(); // off stays off
    EXPECT_EQ(e.test_mode, 0);
}

TEST(campaign, startFolderFollowsTheMarker) {
    g_core.campaign_marker = "Ulmar";
    g_core.campaign_both = 0;
    EXPECT_EQ(campaign_start_folder(), "Ulmar\\000");
    g_core.campaign_marker = "ul_te";
    g_core.campaign_both = 1;
    EXPECT_EQ(campaign_start_folder(), "");
    g_core.campaign_both = 0;
    g_core.campaign_marker = "Ulmar";
}

// Console arguments arrive lower-cased, the loader's names as the content spells them.
TEST(campaign, theMenuLevelIsKnownWhateverTheCaseAndNeverWithBothCampaigns) {
    g_core.campaign_marker = "Ulmar";
    g_core.campaign_both = 0;
    EXPECT_TRUE(is_menu_level("Ulmar\\000"));
    EXPECT_TRUE(is_menu_level("ulmar\\000"));
    EXPECT_FALSE(is_menu_level("ulmar\\001"));
    EXPECT_FALSE(is_menu_level("ulmar"));
    EXPECT_FALSE(is_menu_level(""));
    g_core.campaign_both = 1;
    EXPECT_FALSE(is_menu_level(""));
    EXPECT_FALSE(is_menu_level("ulmar\\000"));
    g_core.campaign_both = 0;
}

} // namespace
