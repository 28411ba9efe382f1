#include "core/console/console.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "engine/shell/frame_timer.h"
#include "engine/startup/core_globals.h"
#include "platform/os/os.h"
#include "sound/manager/sound_manager.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string>* g_lines = nullptr;
void capture(const char* line) {
    if (g_lines) g_lines->push_back(line);
}

struct log_capture {
    std::vector<std::string> lines;
    log_capture() {
        static bool added = false;
        if (!added) log_add_listener(&capture), added = true;
        g_lines = &lines;
    }
    ~log_capture() { g_lines = nullptr; }
    bool has(const std::string& s) const {
        for (const auto& l : lines)
            if (l == s) return true;
        return false;
    }
};

std::string temp_dir() {
    char tmpl[] = "/tmp/orvel-shell-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? std::string(d) + "/" : std::string();
}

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
        command_case{"\"x\" -OpenAutomate", "  -openautomate "},
        command_case{"", " -map 000"}, command_case{"\"unterminated", " -map 000"},
        // Without quotes the first word is not a program path and stays.
        command_case{"orvel -map 000", " orvel -map 000 "},
        // "-map" must stand as a word with blanks around it.
        command_case{"\"x\" -mapx", " -map 000"}));

TEST(command_line, longTextIsBoundedByTheCache) {
    std::string raw = "\"x\" -map ";
    raw += std::string(10000, 'a');
    const std::string c = command_line_normalise(raw.c_str());
    EXPECT_LT(c.size(), 4096u);
    EXPECT_EQ(c.rfind("  -map a", 0), 0u);
}

struct registry_fixture : ::testing::Test {
    std::string dir = temp_dir();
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

TEST(pause_stack, lastPopResumesAndUnknownPopChangesNothing) {
    log_capture log;
    g_sound = sound_manager_object();
    g_engine.push_pause("loader");
    g_engine.push_pause("loader");
    EXPECT_TRUE(g_engine.is_paused());
    EXPECT_TRUE(g_sound->paused());
    g_engine.pop_pause("never-pushed");
    EXPECT_TRUE(log.has("~~~> POP PAUSE - REASON [never-pushed]"));
    EXPECT_TRUE(g_engine.is_paused());
    g_engine.pop_pause("loader");
    EXPECT_TRUE(g_engine.is_paused());
    EXPECT_TRUE(g_sound->paused());
    g_engine.pop_pause("loader");
    EXPECT_FALSE(g_engine.is_paused());
    EXPECT_FALSE(g_sound->paused());
    EXPECT_TRUE(log.has("~~~> PUSH PAUSE - REASON [loader]"));
}

TEST(language, switchingToTheCurrentLanguageSaysNothing) {
    log_capture log;
    g_engine.language = "us";
    g_engine.set_language("us");
    EXPECT_TRUE(log.lines.empty());
    g_engine.set_language("xx");
    EXPECT_TRUE(log.has("Unsupported language: xx"));
    EXPECT_EQ(g_engine.language, "us");
}

// A counter the test moves by hand, in ticks of 1 MHz.
uint64_t g_fake_now = 0;
uint64_t fake_counter() { return g_fake_now; }
constexpr uint64_t fake_hz = 1000000;

struct timer_fixture : ::testing::Test {
    frame_timer t;
    void SetUp() override {
        g_fake_now = 5 * fake_hz;
        t.init(false, &fake_counter, fake_hz);
        t.target_fps = 1000;
    }
    void advance_ms(uint64_t ms) {
        g_fake_now += ms * fake_hz / 1000;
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
    t.init(true, &fake_counter, fake_hz);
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
    g_fake_now = 10ull * 86400 * fake_hz;
    t.init(false, &fake_counter, fake_hz);
    const uint64_t week_ms = 7ull * 86400 * 1000;
    for (uint64_t done = 0; done < week_ms; done += 150) advance_ms(150);
    EXPECT_NEAR(t.game_seconds, 1000.0 + double(week_ms) / 1000.0, 1e-3);
    EXPECT_EQ(t.game_ms, uint32_t(1000000ull + week_ms));
    EXPECT_EQ(t.unscaled_ms, uint32_t(1000000ull + week_ms));
}

TEST(frame_timer_factors, userFactorStepsFollowTheirLadder) {
    frame_timer t;
    t.init(false, &fake_counter, fake_hz);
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
    for (int i = 0; i < 100; ++i) t.user_factor_faster();
    EXPECT_FLOAT_EQ(t.user_factor, 10.0f);
    t.user_factor = 3.0f;
    t.user_factor_slower();
    EXPECT_FLOAT_EQ(t.user_factor, 1.0f);
}

struct user_folder_fixture : ::testing::Test {
    std::string dir = temp_dir();
    std::string saved;
    void SetUp() override {
        saved = g_core.save_roots[0];
        g_core.save_roots[0] = dir;
    }
    void TearDown() override { g_core.save_roots[0] = saved; }
};

TEST_F(user_folder_fixture, userPathsStayInsideTheUserFolder) {
    EXPECT_EQ(user_file_path("user.cfg"), dir + "user.cfg");
    EXPECT_EQ(user_file_path("saves\\slot1.player"), dir + "saves/slot1.player");
    EXPECT_EQ(user_file_path("saves//a"), dir + "saves/a");
    for (const char* bad : {"../user.cfg", "a/../../b", "..\\x", ".", "", "a\x01" "b", "a\nb"})
        EXPECT_EQ(user_file_path(bad), "") << bad;
}

TEST_F(user_folder_fixture, missingCfgFileFallsBackToUserCfg) {
    log_capture log;
    command_line_set_raw("\"x\" -map 000 -cfg nothere.cfg");
    config_run(false);
    EXPECT_STREQ(console::instance()->config_name, "user.cfg");
    EXPECT_TRUE(log.has("^config_load user.cfg"));
    EXPECT_TRUE(log.has("~ Cannot open config file."));

    ASSERT_TRUE(plat::write_file_atomic(dir + "mine.cfg", "r_quality_level 1\r\n", 19));
    command_line_set_raw("\"x\" -map 000 -cfg mine.cfg");
    config_run(false);
    EXPECT_STREQ(console::instance()->config_name, "mine.cfg");
    EXPECT_TRUE(log.has("^r_quality_level 1"));
    command_line_set_raw("");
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
    EXPECT_EQ(text.find("r_enable_res_change"), std::string::npos);  // not a saved variable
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

}  // namespace
