// The render console variables and commands: registration, bounds, the resolution and API locks,
// the supersampling and tessellation choosers, the display-mode listing and the options menu.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/containers/str_small.h"
#include "core/strings/str_shared.h"
#include "testing/log_recorder.h"
#include "urender/front/crender.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_services.h"
#include "urender/settings/render_options.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

using namespace render_fake;

namespace {

// What the game registers: the renderer finds it by name.
float g_supersample = 1.0f;
// Works on g_supersample through its address. The bounds 0.25 and 4 are what the supersampling
// test relies on: a factor of 0 is refused, and the message prints this range.
cmd_float r_supersample_cmd("r_supersample", &g_supersample, 0.25f, 4.0f, cmd_var_saved);

// Runs one console line and returns what it logged. The recorder has to exist before the line
// runs. The first entry is the echo of the line itself, marked with ^, so a command's own output
// starts at index 1.
std::vector<std::string> run(const char* line) {
    test_support::log_recorder log;
    console::instance()->execute_line(line);
    return log.lines();
}

const char* status(const char* name) {
    return console::instance()->status_of(name);
}

// One expected console variable. The kind decides which fields are checked: bounds count for f and
// i, the default for f, i and b, and a c row is checked for its presence and flags alone.
struct var_case {
    const char* name;
    char kind; // i integer, f float, b on/off bit, c custom
    // Doubles, so that one type serves every row: 2147483647 is exact in a double but not in a
    // float.
    double def, min, max;
    bool saved;
};

// clang-format off
const var_case render_vars[] = {
    {"r_res_hor", 'c', 1280, 720, 20480, true}, {"r_res_vert", 'c', 720, 480, 12800, true},
    {"r_enable_res_change", 'c', 0, 0, 0, false}, {"r_enum_resolutions", 'c', 0, 0, 0, false},
    {"r_enum_ssaa", 'c', 10, 0, 255, true}, {"r_ssaa_auto", 'f', 0, 0, 1, true},
    {"r_vsync", 'b', 0, 0, 0, true}, {"r_fullscreen", 'b', 1, 0, 0, true},
    {"r_api", 'c', 0, 0, 2, true}, {"r_enable_rapi_change", 'c', 0, 0, 0, false},
    {"r_quality_level", 'i', 3, 0, 3, true}, {"r_af_level", 'i', 0, 0, 1, true},
    {"r_blur_level", 'i', 1, 0, 1, true}, {"r_dx11_tess", 'i', 0, 0, 1, true},
    {"r_enum_tess", 'c', 0, 0, 3, false}, {"r_gamma", 'f', 1, 0.5, 1.5, true},
    {"r_texmipbias", 'f', 0, -3, 3, false}, {"r_safe_area", 'i', 0, 0, 1, false},
    {"r_video", 'c', 0, 0, 0, false}, {"r_shaders_reload", 'c', 0, 0, 0, false},
    {"r_mega_update", 'c', 0, 0, 0, false},
    {"r_sun", 'b', 1, 0, 0, false}, {"r_sun_focus", 'b', 1, 0, 0, false}, {"r_sun_tsm", 'b', 0, 0, 0, false},
    {"r_sun_tsm_projection", 'f', 0.4, 0.001, 0.8, false}, {"r_sun_tsm_bias", 'f', -0.05, -0.5, 0.5, false},
    {"r_sun_depth_far_scale", 'f', 1, 0.5, 1.5, false}, {"r_sun_depth_far_bias", 'f', -0.000001, -0.5, 0.5, false},
    {"r_sun_depth_near_scale", 'f', 1.00001, 0.5, 1.5, false},
    {"r_sun_depth_near_bias", 'f', -0.00004, -0.5, 0.5, false},
    {"r_smap_depth_scale", 'f', 1.00001, 0.5, 1.5, false}, {"r_smap_bias", 'f', -0.0001, -0.5, 0.5, false},
    {"r_lumscale_sun", 'f', 1, -1, 3, false}, {"r_lumscale_ao", 'f', 1, 0, 3, false},
    {"r_lumscale_amb", 'f', 1, 0, 3, false}, {"r_specular", 'f', 1, 0, 10, false},
    {"r_game_light_scale", 'f', 1, 0, 2, false}, {"r_lod_shadow_quality", 'f', 1, 0.001, 2, false},
    {"r_clouds", 'b', 1, 0, 0, false}, {"r_props", 'b', 1, 0, 0, false},
    {"r_bloom_kernel_scale", 'f', 0, 0.5, 2, false}, {"r_flares", 'f', 0.83, 0, 1, false},
    {"r_flare_area_min", 'f', 0.5, 0, 5, false}, {"r_flare_area_max", 'f', 11.81, 6, 16, false},
    {"r_lod", 'f', 1, 0.01, 100, false}, {"r_adaptive_ssa", 'i', 1, 0, 1, false},
    {"r_ssa_secondary_scale", 'f', 0.3333333, 0, 2, false}, {"r_glodswitch_1", 'f', 85.333336, 0, 1024, false},
    {"r_glodswitch_2", 'f', 42.666668, 0, 1024, false}, {"r_lod_pfade_start", 'f', 48, 32, 512, false},
    {"r_lod_pfade_end", 'f', 32, 16, 128, false}, {"r_lod_light_srange", 'f', 66, 10, 100, false},
    {"r_lod_light_urange", 'f', 125, 10, 200, false}, {"r_lod_discard", 'f', 4, 0, 16, false},
    {"r_lod_shader_range", 'f', 21.328, 5, 100, false}, {"r_view_distance", 'f', 100, 1, 10000, false},
    {"r_wmark_fade_visible", 'f', 0.1, 0.01, 1, false}, {"r_wmark_fade_hidden", 'f', 1, 0.01, 2, false},
    {"r_wmark_lifetime", 'f', 90, 5, 300, false}, {"r_wmark_rlimit", 'i', 256, 10, 1000, false},
    {"r_wmark_limit", 'i', 512, 32, 1024, false}, {"r_wmark_dynamic_limit", 'i', 512, 32, 1024, false},
    {"r_wmark_geom_shift", 'f', 0.0045, -0.1, 0.1, false}, {"r_wmark_zshift", 'f', 0.0000625, 0, 0.01, false},
    {"r_zbuffer4x", 'i', 2, 0, 2, false}, {"r_zbuffer4x_water", 'i', 1, 0, 1, false},
    {"r_zbuffer4x_debug", 'i', 0, 0, 1, false}, {"r_dbg_stereo_auto_separation", 'i', 1, 0, 1, false},
    {"r_dbg_stereo_separation_base", 'i', 0, 0, 2147483647, true},
    {"r_dbg_stereo_separation_zoom", 'i', 0, 0, 2147483647, true},
    {"r_dbg_texture_usage", 'i', 0, 0, 1, false}, {"r_dbg_flares_percentage", 'i', 0, 0, 1, false},
    {"rpts", 'f', 0.005, 0.000001, 0.1, false},
};
// clang-format on

class render_var : public ::testing::TestWithParam<var_case> {};

TEST_P(render_var, shouldBeRegisteredWithItsKindDefaultBoundsAndFlags) {
    const var_case& v = GetParam();
    console* c = console::instance();
    cmd_base* cmd = c->find(v.name);
    // Stops the test here for a missing name, since the lines below read through cmd.
    ASSERT_NE(cmd, nullptr);
    // strcmp returns 0 for equal strings, hence the negation. These two names are the ones
    // expected to carry the extra flag bit 0x04.
    const bool action = !strcmp(v.name, "r_enum_resolutions") || !strcmp(v.name, "r_mega_update");
    // The lines scripts issue themselves, which a script read from a save may still run.
    static const char* const script_safe[] = {"r_game_light_scale", "r_video",    "r_ssaa_auto",
                                              "r_quality_level",    "r_af_level", "r_dx11_tess",
                                              "r_mega_update"};
    bool safe = false;
    for (const char* n : script_safe)
        safe = safe || !strcmp(v.name, n);
    // Every row has 0x03, and saved ones add 0x08. So r_gamma expects 0x0B, r_enum_resolutions
    // 0x03 | 0x04 = 0x07, and r_mega_update 0x07 plus the script bit. The comparison is exact, so
    // an extra flag fails as well as a lacking one.
    EXPECT_EQ(cmd->flags, (v.saved ? 0x0B : 0x03) | (action ? 0x04 : 0) | (safe ? cmd_script_safe : 0))
        << v.name;
    if (v.kind == 'f') {
        cmd_float* f = c->find_float(v.name);
        ASSERT_NE(f, nullptr);
        // Reads the live value, not a stored default. Tests that change a variable listed here
        // therefore have to put its default back, since the suites may run in either order.
        // Default and bounds are independent: r_bloom_kernel_scale starts at 0, below its minimum
        // of 0.5.
        EXPECT_FLOAT_EQ(*f->value, float(v.def));
        EXPECT_FLOAT_EQ(f->min, float(v.min));
        EXPECT_FLOAT_EQ(f->max, float(v.max));
    } else if (v.kind == 'i') {
        // Casting a null pointer gives null again, so the check after the cast still catches a
        // name that is not an integer variable.
        auto* i = static_cast<cmd_integer*>(c->find_int(v.name));
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->get(), int32_t(v.def));
        EXPECT_EQ(i->get_min(), int32_t(v.min));
        EXPECT_EQ(i->get_max(), int32_t(v.max));
    } else if (v.kind == 'b') {
        // The bit sits somewhere inside a shared word, but value_of reports it as 0 or 1 whatever
        // its position.
        EXPECT_EQ(c->value_of(v.name), int32_t(v.def));
    }
}

// Names each case after its variable, so a failure shows which one it was. The test library wants
// unique names of letters, digits and underscores, so a variable may be listed only once.
INSTANTIATE_TEST_SUITE_P(table, render_var, ::testing::ValuesIn(render_vars),
                         [](const ::testing::TestParamInfo<var_case>& i) {
                             return std::string(i.param.name);
                         });

// Read before any test runs: the tests below switch bits of both words.
const uint32_t engine_flags_at_start = g_engine_flags;
// Initialized before main, so it keeps the starting word whatever the order of the tests.
const uint32_t feature_flags_at_start = g_render_feature_flags;

TEST(render_settings, sharedWordsStartAtTheirInitialValues) {
    EXPECT_EQ(engine_flags_at_start, 0x4004u);
    EXPECT_EQ(feature_flags_at_start, 0x63u);
}

TEST(render_settings, gammaOutsideItsRangeIsRefusedWithBothLines) {
    const float before = r_gamma;
    // The first entry is the echo. The two after it come from the refusal, which leaves the
    // variable as it was instead of clamping it.
    const std::vector<std::string> want = {"^r_gamma 2", "~ invalid syntax in call to 'r_gamma'",
                                           "~ valid arguments: float value in range [0.500,1.500]"};
    EXPECT_EQ(run("r_gamma 2"), want);
    EXPECT_EQ(r_gamma, before);
    // Slightly above the upper bound of 1.5 and still accepted, stored as typed: the check leaves
    // a small tolerance.
    run("r_gamma 1.5004");
    EXPECT_FLOAT_EQ(r_gamma, 1.5004f);
    // Back to the default, which the table of variables and the test of the saved text both
    // expect.
    run("r_gamma 1");
}

TEST(render_settings, sunOffClearsOnlyItsBit) {
    // Starts from the known word, so the exact results below do not depend on what ran before.
    g_render_feature_flags = render_feature_initial;
    run("r_sun off");
    // The sun is bit 0x01: 0x63 without it is 0x62, and the other bits stay.
    EXPECT_EQ(g_render_feature_flags, 0x62u);
    // A line without an argument changes nothing and logs the present value after a dash.
    EXPECT_EQ(run("r_sun"), (std::vector<std::string>{"^r_sun", "- r_sun off"}));
    run("r_sun on");
    EXPECT_EQ(g_render_feature_flags, 0x63u);
    // 1 is accepted as well as on. The bit is 0x10 of the engine word: 0x4004 becomes 0x4014, and
    // off brings it back.
    run("r_vsync 1");
    EXPECT_EQ(g_engine_flags, 0x4014u);
    run("r_vsync off");
    EXPECT_EQ(g_engine_flags, 0x4004u);
}

TEST(render_settings, resolutionTakesOneLinePerArmingClamped) {
    run("r_enable_res_change 1");
    run("r_res_hor 1920");
    // The first r_res_hor used up the arming for the width, so this one is ignored and 1920 stays.
    run("r_res_hor 2560");
    EXPECT_EQ(g_render_options.width, 1920);
    // One entry is the echo alone.
    EXPECT_EQ(run("r_res_hor 3000").size(), 1u); // dropped without a message
    run("r_enable_res_change 1");
    run("r_res_hor 2560");
    EXPECT_EQ(g_render_options.width, 2560);
    // One arming covers one line for the width and one for the height, so both lines below take
    // effect. Unlike r_gamma, these values are clamped, not refused: 100 rises to 720 and 99999
    // falls to 12800.
    run("r_enable_res_change 1");
    run("r_res_hor 100");
    run("r_res_vert 99999");
    EXPECT_EQ(g_render_options.width, 720);
    EXPECT_EQ(g_render_options.height, 12800);
    // Restores 1280 x 720, the resolution that the mode listing test expects to see as selected.
    run("r_enable_res_change 1");
    run("r_res_hor 1280");
    run("r_res_vert 720");
    EXPECT_STREQ(status("r_res_hor"), "1280");
}

TEST(render_settings, supersamplingChooserRunsTheFactor) {
    cmd_enum_ssaa* ssaa = render_enum_ssaa_command();
    // The codes are tenths of the factor: 5 stands for 0.5, 10 for 1 and 30 for 3. The chooser
    // does not write the factor itself but runs an r_supersample line, whose echo is entry 1 of
    // the log.
    auto lines = run("r_enum_ssaa 5");
    EXPECT_EQ(lines.at(1), "^r_supersample 0.5");
    EXPECT_FLOAT_EQ(g_supersample, 0.5f);
    EXPECT_EQ(ssaa->own, 5);
    lines = run("r_enum_ssaa 30");
    EXPECT_EQ(lines.at(1), "^r_supersample 3");
    EXPECT_STREQ(status("r_enum_ssaa"), "30");
    // Not a code: the current choice again.
    lines = run("r_enum_ssaa 7");
    // 7 is not among the choices, so the stored 30 is run again and the choice does not change.
    EXPECT_EQ(lines.at(1), "^r_supersample 3");
    EXPECT_EQ(ssaa->own, 30);
    // Automatic with r_ssaa_auto at 0: r_supersample refuses 0 and keeps its factor; the choice is 255.
    lines = run("r_enum_ssaa 255");
    const std::vector<std::string> want = {"^r_enum_ssaa 255", "^r_supersample 0",
                                           "~ invalid syntax in call to 'r_supersample'",
                                           "~ valid arguments: float value in range [0.250,4.000]"};
    EXPECT_EQ(lines, want);
    // The choice is recorded even though the line it ran was refused.
    EXPECT_EQ(ssaa->own, 255);
    EXPECT_FLOAT_EQ(g_supersample, 3.0f);
    // The status follows r_supersample once the automatic factor is not what it holds.
    EXPECT_STREQ(status("r_enum_ssaa"), "30");
    // Code 10 restores both the factor 1 and a choice that agrees with it.
    run("r_enum_ssaa 10");
    EXPECT_FLOAT_EQ(g_supersample, 1.0f);
}

TEST(render_settings, tessellationChooserSetsTheSwitchAndKeepsItsValue) {
    // The chooser passes on a plain switch: 3 becomes 1 and 0 stays 0. Its own value is not
    // updated, so the status still says 0 after a 3.
    auto lines = run("r_enum_tess 3");
    EXPECT_EQ(lines.at(1), "^r_dx11_tess 1");
    EXPECT_EQ(g_render_options.tessellation, 1);
    EXPECT_STREQ(status("r_enum_tess"), "0");
    run("r_enum_tess 0");
    EXPECT_EQ(g_render_options.tessellation, 0);
}

// A detector with a fixed answer, so the cap under test does not depend on the machine's graphics
// device.
int32_t level_one() {
    return 1;
}

TEST(render_settings, apiIsCappedAtTheDetectedLevelAndLockedUntilRearmed) {
    // The detector is global; the one found here is put back on the last line of the test.
    int32_t (*device_detector)() = render_api_detector();
    render_set_api_detector(nullptr);
    EXPECT_EQ(render_api_level(), 0); // no detector: a failed detection
    render_set_api_detector(&level_one);
    run("r_enable_rapi_change 1");
    // Level 2 is asked for and level 1 is detected, so 1 is stored. The accepted line also closes
    // the lock again, which is why the next one is ignored.
    run("r_api 2");
    EXPECT_EQ(r_api_value, 1);
    run("r_api 0");
    EXPECT_EQ(r_api_value, 1); // locked
    run("r_enable_rapi_change 1");
    // Below the range: clamped to 0, not refused.
    run("r_api -4");
    EXPECT_EQ(r_api_value, 0);
    u_vector<str_pair> tips;
    render_api_command()->fill_tips(tips);
    // The tips stop at the detected level: levels 0 and 1 are offered, and 2 is not.
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_STREQ(tips[1].second.c_str(), "$dx_10");
    // Forced from the command line: later lines change nothing.
    render_api_command()->force(1);
    run("r_enable_rapi_change 1");
    run("r_api 0");
    EXPECT_EQ(r_api_value, 1);
    // Without this reset, r_api would go on ignoring every later line. The value itself stays at
    // 1.
    render_api_command()->forced = 0;
    render_set_api_detector(device_detector);
}

TEST(render_settings, resolutionListingLogsTheModesAndTipsKeepWideOnes) {
    fake_backend device;
    device_scope scope(&device);
    device.modes = {{640, 480}, {1024, 768}, {3840, 1080}, {4800, 1200}, {5760, 1080}};
    render_front_end()->apply_options();
    // The listing logs every mode, even those the tips leave out, and ends with the selected
    // resolution, which need not be among them.
    const std::vector<std::string> want = {"^r_enum_resolutions", "Detected [5] resolutions:",
                                           "---[640]x[480]:",     "---[1024]x[768]:",
                                           "---[3840]x[1080]:",   "---[4800]x[1200]:",
                                           "---[5760]x[1080]:",   "Selected Resolution: [1280]x[720]:"};
    EXPECT_EQ(run("r_enum_resolutions"), want);
    u_vector<str_pair> tips;
    console::instance()->find("r_enum_resolutions")->fill_tips(tips);
    // The last mode, 5760 x 1080, is very wide, so only the three wide modes are offered and 640 x
    // 480 and 1024 x 768 drop out.
    ASSERT_EQ(tips.size(), 3u);
    EXPECT_STREQ(tips[0].first.c_str(), "3840X1080");
    EXPECT_STREQ(tips[2].second.c_str(), "5760X1080");
    // Without a very wide last mode every mode above 799 x 599 is offered.
    device.modes = {{640, 480}, {800, 600}, {1920, 1080}};
    // Emptied first, so that the count below speaks of the second call alone.
    tips.clear();
    console::instance()->find("r_enum_resolutions")->fill_tips(tips);
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_STREQ(tips[0].first.c_str(), "800X600");
    EXPECT_STREQ(status("r_enum_resolutions"), "1280X720");
}

TEST(render_settings, viewDistanceSetsItsTargetAndStopsTheBlend) {
    view_distance_record camera;
    // A blend under way: a speed and a target that differ from the distance, so a change to either
    // is visible.
    camera.speed = 5.0f;
    camera.target = 300.0f;
    // From here on the console writes into this local record, so it has to be detached again
    // before the test returns.
    render_set_view_record(&camera);
    EXPECT_EQ(run("r_view_distance"),
              (std::vector<std::string>{"^r_view_distance", "- r_view_distance 100."}));
    // Asking for the value does not disturb the blend.
    EXPECT_EQ(camera.speed, 5.0f);
    // An accepted value sets the target along with the distance and zeroes the speed. Otherwise
    // the blend would go on and carry the distance off toward the old target of 300.
    run("r_view_distance 250");
    EXPECT_EQ(camera.distance, 250.0f);
    EXPECT_EQ(camera.target, 250.0f);
    EXPECT_EQ(camera.speed, 0.0f);
    camera.speed = 2.0f;
    run("r_view_distance 0.5"); // refused: the blend goes on
    EXPECT_EQ(camera.speed, 2.0f);
    run("r_bloom_kernel_scale 1.25");
    EXPECT_EQ(camera.bloom_kernel_scale, 1.25f);
    // Set directly, because the console would refuse 0: the variable's range begins at 0.5
    // although its default is 0.
    r_bloom_kernel_scale = 0.0f;
    // Detaches the record; r_view_distance then reads its default of 100 again.
    render_set_view_record(nullptr);
    EXPECT_STREQ(status("r_view_distance"), "100.");
}

TEST(render_settings, shaderReloadKeepsAnyLengthAndFullUpdateRunsWithoutArgument) {
    const std::string long_name(3000, 'x');
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // run to finish with the pointer.
    run(("r_shaders_reload " + long_name).c_str());
    EXPECT_TRUE(render_shader_reload_pending());
    str_small text;
    // Taking the text also clears the pending mark, so one request is handed out once.
    render_take_shader_reload(text);
    EXPECT_EQ(text.length(), 3000u);
    EXPECT_FALSE(render_shader_reload_pending());
    // Zeroed before, so the 1 below comes from this command, and zeroed after, so no request is
    // left behind.
    g_mega_update_pending.store(0);
    run("r_mega_update");
    EXPECT_EQ(g_mega_update_pending.load(), 1);
    g_mega_update_pending.store(0);
}

TEST(render_settings, tokenVariablesOfferTheirTokens) {
    u_vector<str_pair> tips;
    console::instance()->find("r_quality_level")->fill_tips(tips);
    ASSERT_EQ(tips.size(), 4u);
    // In each pair the first text is the value to type and the second the token that names it.
    EXPECT_STREQ(tips[3].first.c_str(), "3");
    EXPECT_STREQ(tips[3].second.c_str(), "$very_high");
    tips.clear();
    console::instance()->find("r_enum_ssaa")->fill_tips(tips);
    ASSERT_EQ(tips.size(), 6u);
    // The automatic choice sits second in the list although its code is the largest, so the tips
    // are not sorted by value.
    EXPECT_STREQ(tips[1].first.c_str(), "255");
    EXPECT_STREQ(tips[1].second.c_str(), "$auto");
    EXPECT_STREQ(render_value_text(64), "64");
    // A value without a text gives an empty string and not null: 64 still has one, 65 does not,
    // and -1 and 255 do.
    EXPECT_STREQ(render_value_text(65), "");
    EXPECT_STREQ(render_value_text(-1), "-1");
    EXPECT_STREQ(render_value_text(255), "255");
}

TEST(render_settings, optionsMenuGetsFiveDescriptorsInOrder) {
    const u_vector<option_descriptor>& d = render_front_end()->option_descriptors();
    ASSERT_EQ(d.size(), 5u);
    const char* names[5] = {"r_quality_level", "r_af_level", "r_blur_level", "r_enum_ssaa", "r_enum_tess"};
    // The numbers of choices, in the same order as the names. The 4 and the 6 agree with the tips
    // that r_quality_level and r_enum_ssaa offer.
    const uint32_t counts[5] = {4, 2, 2, 6, 4};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(d[i].command, nullptr);
        EXPECT_STREQ(d[i].command->name, names[i]);
        EXPECT_EQ(d[i].choices.size(), counts[i]);
    }
    EXPECT_STREQ(d[3].choices[2].token, "ssaa_0.5x");
    // The value is the text passed to the command: 5 is the code that r_enum_ssaa turns into a
    // factor of 0.5, as the token says.
    EXPECT_STREQ(d[3].choices[2].value, "5");
    // Each call returns a reference to the same vector, so the reference held in d stays current.
    EXPECT_EQ(&render_front_end()->option_descriptors(), &d);
    cmd_integer *w = nullptr, *h = nullptr;
    // The two commands come back through the pointers passed in, width first.
    render_front_end()->resolution_variables(&w, &h);
    EXPECT_STREQ(w->name, "r_res_hor");
    EXPECT_STREQ(h->name, "r_res_vert");
}

TEST(render_settings, registeringAgainLeavesTheConsoleUnchanged) {
    // The commands are in the console already at this point, so both calls below register names
    // that exist.
    const uint32_t before = console::instance()->command_count();
    render_register_commands();
    render_register_commands();
    EXPECT_EQ(console::instance()->command_count(), before);
}

TEST(render_settings, savedVariablesAreWrittenBack) {
    // A whole float is written with a bare dot, as in 1., a switch as on or off, and each line
    // ends with a carriage return and a line feed. The values are live ones, so this relies on the
    // tests above having restored their defaults. For r_api only the name is looked for, since the
    // API test leaves it at 1.
    const std::string text = console::instance()->save_text();
    for (const char* want : {"r_gamma 1.\r\n", "r_vsync off\r\n", "r_fullscreen on\r\n",
                             "r_quality_level 3\r\n", "r_ssaa_auto 0.\r\n", "r_api "})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    // Not marked as saved in the table, so its name must not turn up anywhere in the text.
    EXPECT_EQ(text.find("r_texmipbias"), std::string::npos);
}

} // namespace
