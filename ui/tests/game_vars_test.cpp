// Every console variable of the game's start-up, as the configuration files and the menus rely on
// them: kind, default, bounds, saved or not, and the argument lower-cased. The user-interface
// module's tests see every module's variables, since it links all of them.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>

namespace {

// The kind picks the checks a row gets. A real row is read through find_float and its fields;
// integer and labels rows both go through find_int and the info text, and labels rows must also
// offer the two tips Off and On.
enum class kind { integer, real, labels };
struct var_case {
    // Serves both as the console lookup key and as the suffix of the generated test's name, so a
    // name may appear only once in the table and may hold only letters, digits and underscores.
    const char* name;
    kind k;
    // Doubles hold both kinds without loss where it matters: 2147483647 converts back to int32_t
    // exactly, and the fractional values are narrowed to float before they are compared.
    double def, min, max;
    // Adds 0x08 to the expected flags, turning 0x03 into 0x0B.
    bool saved;
};

// clang-format off
const var_case game_vars[] = {
    {"snd_dbg_volume", kind::integer, 0, 0, 1, false},
    {"dbg_safe_area", kind::integer, 0, 0, 1, false},
    {"show_game_ui", kind::integer, 1, 0, 1, true},
    {"_show_subtitles", kind::labels, 1, 0, 1, true},
    {"engine_step", kind::real, 0, 0, 1000, false},
    {"target_fps", kind::integer, 1000, 1, 1000, false},
    {"sick_slowmo", kind::real, 0, 0, 1, false},
    {"debug_sound", kind::integer, 0, 0, 1, false},
    {"net_friendly_fire", kind::integer, 1, 0, 1, true},
    {"r_supersample", kind::real, 1, 0.25, 4, true},
    {"mp_select_team", kind::integer, 0, 0, 4, false},
    {"mp_private_game", kind::integer, 0, 0, 1, false},
    {"g_quick_hints", kind::integer, 1, 0, 1, true},
    {"auto_aim_border", kind::real, 0.22, 0, 1, true},
    {"auto_aim_speed", kind::real, 15, 0, 100, false},
    {"auto_aim_time", kind::real, 200, 0, 10000, false},
    {"g_player_speed_scale", kind::real, 1.25, 1, 2, false},
    {"speed_mul", kind::real, 1, 0, 100, false},
    {"dbg_cameratrack", kind::integer, 0, 0, 1, false},
    {"ikt_clamp_height", kind::real, 0.005, 0, 1, false},
    {"ikt_contact_time", kind::integer, 200, 0, 1000, false},
    {"ikt_dis", kind::integer, 0, 0, 1, false},
    {"ikt_down_speed", kind::real, 2, 0, 10, false},
    {"ikt_floor_smooth", kind::real, 0.6, 0, 1, false},
    {"ikt_show_dbg", kind::integer, 0, 0, 1, false},
    {"ikt_slope_comp", kind::real, 2, 0, 20, false},
    {"ikt_smooth", kind::integer, 0, 0, 1, false},
    {"ikt_up_speed", kind::real, 1, 0, 10, false},
    {"hud_anim_debug", kind::integer, 0, 0, 1, false},
    {"aim_assist", kind::real, 1, 0, 1, true},
    {"d_popup_delay", kind::integer, 220, 0, 2147483647, false},
    {"d_popup_delay_short_act", kind::integer, 110, 0, 2147483647, false},
    {"inv_y_controller", kind::integer, 0, 0, 1, true},
    {"joy_boost_max", kind::real, 1.5, 1, 5, false},
    {"joy_boost_speed", kind::real, 0.99, 0, 3, false},
    {"joy_sens_adhersion", kind::real, 0.25, 0, 1, true},
    {"joy_sens_aiming_x", kind::real, 0.45, 0.01, 1, true},
    {"joy_sens_frict", kind::real, 0.4, 0, 1, true},
    {"joy_sens_linear", kind::real, 0, 0, 1, true},
    {"joy_sens_x", kind::real, 0.5, 0.1, 1, true},
    {"joy_sens_y_scale", kind::real, 0.748, 0.1, 1, true},
    {"joy_slowdown", kind::real, 0.3, 0, 1, false},
    {"joy_zone_boost", kind::real, 0.7, 0, 1, false},
    {"joy_zone_peak", kind::real, 0.9, 0.01, 1, false},
    {"joy_zone_slow", kind::real, 0.3, 0, 0.99, false},
    {"mouse_curve_coef", kind::real, 70, 0, 200, true},
    {"mouse_curve_num", kind::integer, 1, 0, 4, true},
    {"mouse_inertion", kind::real, 0.9, 0.01, 1, false},
    {"preset0_aim_assist", kind::real, 1, 0, 1, true},
    {"preset0_auto_aim_border", kind::real, 0.22, 0, 1, true},
    {"preset0_joy_sens_aiming_x", kind::real, 0.45, 0.01, 1, true},
    {"preset0_joy_sens_x", kind::real, 0.5, 0.1, 1, true},
    {"preset1_aim_assist", kind::real, 1, 0, 1, true},
    {"preset1_auto_aim_border", kind::real, 0.25, 0, 1, true},
    {"preset1_joy_sens_aiming_x", kind::real, 0.3, 0.01, 1, true},
    {"preset1_joy_sens_x", kind::real, 0.4, 0.1, 1, true},
    {"sens", kind::real, 0.4, 0.1, 2, true},
    {"sens_border", kind::real, 0.5, 0.1, 2, true},
    {"sick_mouse", kind::real, 0, 0, 1, false},
    {"hud_inertion", kind::integer, 1, 0, 2, false},
    {"hud_inertion_anim", kind::integer, 1, 0, 1, false},
    {"hud_inertion_dt_clamp", kind::real, 0.045, 0, 1, false},
    {"hud_inertion_pow", kind::real, 10, 0.1, 100, false},
    {"hud_inertion_speed", kind::real, 8, 0.1, 100, false},
    {"hud_inertion_speed_aimed", kind::real, 50, 0.1, 100, false},
    {"hud_turn_clamp", kind::real, 1, 0, 1, false},
    {"hud_turn_pos_coef", kind::real, 1, 0, 100, false},
    {"hud_turn_pow", kind::real, 1, 0.001, 100, false},
    {"hud_turn_speed", kind::real, 0.4, 0.001, 100, false},
    {"sick_hud", kind::real, 0.33, 0, 200, false},
    {"g_laser", kind::labels, 1, 0, 1, true},
    {"g_rangefinder", kind::labels, 0, 0, 1, true},
    {"dbg_macheta", kind::integer, 0, 0, 1, false},
    {"alert_speed_coef_l", kind::real, 0.15915494, 0.001, 100, false},
    {"alert_speed_coef_w0", kind::real, 1.5707964, 0.001, 100, false},
    {"cri_debug", kind::integer, 0, 0, 1, false},
    {"danger_speed_coef_l", kind::real, 0.25, 0.001, 100, false},
    {"danger_speed_coef_w0", kind::real, 4.5, 0.001, 100, false},
    {"free_speed_coef_l", kind::real, 0.15915494, 0.001, 100, false},
    {"free_speed_coef_w0", kind::real, 1.5707964, 0.001, 100, false},
    {"nf_ultrashot", kind::integer, 0, 0, 1, false},
    {"nf_ultrashot_time_coherence", kind::integer, 350, 0, 500, false},
    {"dbg_flower", kind::integer, 0, 0, 1, false},
};
// clang-format on

class game_var : public ::testing::TestWithParam<var_case> {};

// Runs once per table row against the one shared console. The default is checked by reading the
// current value, so a test that changes one of these variables earlier in the same process and
// doesn't restore it makes that row fail.
TEST_P(game_var, shouldHaveItsKindDefaultBoundsAndFlags) {
    const var_case& v = GetParam();
    console* c = console::instance();
    cmd_base* cmd = c->find(v.name);
    // Stops the row here when the name is not registered, because the checks below dereference
    // cmd.
    ASSERT_NE(cmd, nullptr) << v.name;
    // r_supersample is one of the lines scripts issue themselves, which a script read from a save may
    // still run.
    const uint8_t safe = strcmp(v.name, "r_supersample") == 0 ? cmd_script_safe : 0;
    // The whole flag byte is compared, so an extra flag fails as surely as a missing one. An
    // unsaved row such as engine_step expects exactly 0x03, a saved one such as sens 0x0B, and
    // r_supersample 0x0B with cmd_script_safe added.
    EXPECT_EQ(cmd->flags, (v.saved ? 0x0B : 0x03) | safe) << "enabled, lower-cased, saved as marked";
    if (v.k == kind::real) {
        cmd_float* f = c->find_float(v.name);
        ASSERT_NE(f, nullptr);
        EXPECT_FLOAT_EQ(f->min, float(v.min));
        EXPECT_FLOAT_EQ(f->max, float(v.max));
        EXPECT_FLOAT_EQ(*f->value, float(v.def));
        // Real rows end here; the info text, the refused value and the tips are checked for the
        // other two kinds.
        return;
    }
    // The typed lookup must give the same object as the plain one. This holds for labels rows too,
    // so a labelled variable has to remain reachable as an integer.
    ASSERT_EQ(c->find_int(v.name), cmd);
    EXPECT_EQ(c->value_of(v.name), int32_t(v.def));
    char info[cmd_text_size];
    cmd->info(info);
    char want[cmd_text_size];
    // Integer bounds are checked through the text the command prints: target_fps must report
    // "integer value in range [1,1000]". Rewording that message breaks every integer and labels
    // row.
    snprintf(want, sizeof want, "integer value in range [%d,%d]", int32_t(v.min), int32_t(v.max));
    EXPECT_STREQ(info, want);
    // Out of range is refused and keeps the default.
    char line[128];
    // The cast to long long comes before the addition, so the largest bound doesn't overflow:
    // d_popup_delay gets the line "d_popup_delay 2147483648".
    snprintf(line, sizeof line, "%s %lld", v.name, (long long)v.max + 1);
    c->execute_line(line);
    // Refused means left alone, not clamped: snd_dbg_volume given 2 must still read 0, where
    // clamping would give 1. It also leaves the shared console as it was for later tests.
    EXPECT_EQ(c->value_of(v.name), int32_t(v.def));
    if (v.k == kind::labels) {
        u_vector<str_pair> tips;
        // Asserted rather than expected, since the lines below index both entries. The tips come
        // in value order, with the value's text in first and its label in second.
        ASSERT_EQ(cmd->fill_tips(tips), 2u);
        EXPECT_STREQ(tips[0].second.c_str(), "Off");
        EXPECT_STREQ(tips[1].second.c_str(), "On");
        EXPECT_STREQ(tips[1].first.c_str(), "1");
    }
}

// Makes one separately named test per row, so a failure names its variable and a single row can be
// run with a filter.
INSTANTIATE_TEST_SUITE_P(table, game_var, ::testing::ValuesIn(game_vars),
                         [](const ::testing::TestParamInfo<var_case>& i) {
                             std::string n = i.param.name;
                             // A leading underscore gets a "u" in front, so _show_subtitles runs
                             // as u_show_subtitles; other names pass unchanged.
                             return n[0] == '_' ? "u" + n : n;
                         });

TEST(game_commands, onlyTheNameKeepsTheCaseOfItsArgument) {
    for (const char* n : {"g_game_difficulty", "g_survival_mode"}) {
        const cmd_base* cmd = console::instance()->find(n);
        ASSERT_NE(cmd, nullptr) << n;
        // The same value as a saved row of the table: enabled, lower-cased and saved.
        EXPECT_EQ(cmd->flags, 0x0B) << n;
    }
    const cmd_base* name = console::instance()->find("name");
    ASSERT_NE(name, nullptr);
    // 0x0B without the 0x02 bit that lower-cases the argument, so a player's name is saved with
    // its capitals.
    EXPECT_EQ(name->flags, 0x09);
    const cmd_base* lb = console::instance()->find("leaderboard");
    ASSERT_NE(lb, nullptr);
    // The mask looks at two flags only: empty arguments must be accepted and the command must not
    // be saved. Its other flags can change without failing this test.
    EXPECT_EQ(lb->flags & (cmd_save | cmd_empty_args), cmd_empty_args);
}

} // namespace
