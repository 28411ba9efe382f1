// The console variables that the modules register before the process entry: each must be in the
// table from the start, with its kind, bounds, default and flags.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "testing/log_recorder.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One expected row. The bounds and the default are doubles so that integer and float variables fit
// one struct; the tests narrow them to int32_t or float, according to is_float. saved picks the
// expected flags word, 0x0B or 0x03, which differ in the bit 0x08.
struct var_case {
    const char* name;
    bool is_float;
    double min, max, def;
    bool saved;
};

// clang-format off
const var_case startup_vars[] = {
    {"dbg_time", false, 0, 1, 0, false},
    {"dbg_scheduler_rt", false, 0, 2, 0, false},
    {"r_dao_smooth", true, 0.01, 10, 1, false},
    {"ui_center", false, 0, 1, 1, false},
    {"ui_lod", false, 0, 2, 1, false},
    {"r_dao_enable", false, 0, 1, 1, false},
    {"r_gi", false, 0, 1, 1, false},
    {"r_sun_near_range", true, 1, 20, 6, false},
    {"r_sun_mid_range", true, 2, 50, 16, false},
    {"r_sun_ortho_offcenter", true, 0, 3, 2, false},
    {"r_sun_cop_initial_offs", true, 100, 3000, 1000, true},
    {"r_sun_ortho_initial_offs", true, 100, 3000, 750, true},
    {"r_sun_intracull", false, 0, 1, 1, false},
    {"r_zpass_range", true, 1, 500, 100, false},
    {"r_zpass_bias", false, -16, 16, 0, false},
    {"r_lmb_treshold", true, 0, 0.01, 0.0001, false},
    {"r_sun_specular", true, 0.5, 10, 1, false},
    {"r_sun_shafts", true, 0.001, 10, 0.333, false},
    {"r_mblur_threshold", true, 0.1, 10, 1, false},
    {"sick_mblur", true, 0, 1, 0, false},
    {"r_filter_dof_passes", false, 0, 100, 1, false},
    {"r_filter_bloom_passes", false, 0, 100, 1, false},
    {"r_filter_bloom_wide", false, 0, 100, 1, false},
    {"r_gi_snap_fwd", true, 0, 1, 0.33, false},
    {"r_gi_dbg_grid", false, 0, 1, 0, false},
    {"r_gi_pattern", false, 0, 4, 0, false},
    {"r_gi_volume", true, 0.5, 5, 1, true},
    {"r_dvd", false, 0, 1, 1, false},
    {"r_latt_factor", true, 0, 1, 0.96, false},
    {"r_lambient", true, 0, 3, 1, false},
    {"r_lshadowed", true, 0, 3, 1, false},
    {"r_ldesaturate", true, 0, 3, 0, false},
    {"r_lsrgb", false, 0, 1, 0, false},
    {"stats_overdraw", false, 0, 1, 1, false},
    {"s_hdr_lmin_top", true, 0, 1000, 85, false},
    {"s_hdr_release_speed", true, 0, 1000, 200, false},
    {"s_hdr_lsize", true, 0, 1000, 75, false},
    {"s_hdr_cutoff", true, 0, 1000, 10, false},
    {"s_master_headroom", true, 0, 1, 0.9, false},
    {"s_hdr_graph", false, 0, 1, 0, false},
    {"s_dbg_portals", false, 0, 1, 0, false},
    {"s_dbg_peak_meter", false, 0, 1, 0, false},
    {"s_occ_volume_power", true, 0, 1, 0.2, false},
    {"s_occ_lpf_power", true, 0, 1, 0.4, false},
    {"s_occ_lpf_dist", true, 0, 1000, 16, false},
    {"auto_aim_head", true, 0, 1, 0.7, false},
    {"los_bonus", true, 0, 10000, 1000, false},
    {"visible_bonus", true, 0, 1000, 5, false},
    {"visible_strict_bonus", true, 0, 1000, 2, false},
    {"change_enemy", true, 1, 10000, 10, false},
};
// clang-format on

// The animation module's start-up table, with the physics ones linked beside it (its render pair
// is in the table above; the network trace level lives with the game): the float ranges take a
// thousandth of slack on both sides, and only "ph_advanced_physX" is saved.
// clang-format off
const var_case animation_module_vars[] = {
    {"inertia", true, 0, 10000, 0, false},
    {"add_Q_inertia", true, 0, 10000, 0.1, false},
    {"damping", true, 0, 10000, 0, false},
    {"constr_x", true, 0, 10000, 0, false},
    {"constr_y", true, 0, 10000, 0, false},
    {"constr_z", true, 0, 10000, 0, false},
    {"ph_advanced_physX", false, 0, 1, 0, true},
    {"ph_step_fps", true, 5, 500, 30, false},
    {"ph_step_variable", false, 0, 1, 0, false},
    {"ph_step_maxsubdiv", false, 1, 16, 1, false},
    {"ph_max_step_per_frame", true, 0.05, 2, 1, false},
    {"ph_defaul_sleep_lvel", true, 0.15, 100, 0.2, false},
    {"ph_defaul_sleep_avel", true, 0.14, 100, 3, false},
    {"ph_dump_stats", false, 0, 1, 0, false},
    {"physx_connect_to_debugger", false, 0, 1, 0, false},
    {"ph_ragdoll_interp_start", false, 0, 10000, 0, false},
    {"ph_ragdoll_interp_fin", false, 0, 20000, 1500, false},
    {"ph_log_triggers", false, 0, 1, 0, false},
    {"ph_cct_mp_zone_near", true, 0, 2, 0.28, false},
    {"ph_cct_mp_zone_adder", true, 0, 1, 0.2, false},
};
// clang-format on

class startup_var : public ::testing::TestWithParam<var_case> {};

// Runs once for each row of both tables. After the lookup and the flags it splits by kind, then
// sends a value beyond the top through execute_line. The variable has to end at its default,
// because the console is one shared instance and other tests compare against that default.
TEST_P(startup_var, shouldBeRegisteredWithItsBoundsDefaultAndFlags) {
    const var_case& v = GetParam();
    console* c = console::instance();
    cmd_base* cmd = c->find(v.name);
    ASSERT_NE(cmd, nullptr) << v.name;
    // The whole word is compared, so an extra flag fails the row just as a missing one does.
    EXPECT_EQ(cmd->flags, v.saved ? 0x0B : 0x03);
    if (v.is_float) {
        // This settles the kind as well: a row marked float fails when the console has no float
        // variable of that name, and the assert ends the test before f is read.
        cmd_float* f = c->find_float(v.name);
        ASSERT_NE(f, nullptr);
        // 0.01 as a double is not the same number as 0.01f, so the expected side is rounded to
        // float first.
        EXPECT_FLOAT_EQ(f->min, float(v.min));
        EXPECT_FLOAT_EQ(f->max, float(v.max));
        EXPECT_FLOAT_EQ(*f->value, float(v.def));
        // The slack of a thousandth beyond the top, and not more.
        char line[128];
        const float def = *f->value;
        // For r_gi_volume this sends "r_gi_volume 5.0020", twice the slack above the top of 5, so
        // it must be refused. Four decimals keep the excess visible even in the smallest range,
        // where 0.01 becomes 0.0120.
        snprintf(line, sizeof line, "%s %.4f", v.name, v.max + 0.002);
        c->execute_line(line);
        EXPECT_FLOAT_EQ(*f->value, def);
    } else {
        // Comparing with the pointer from find shows that both lookups give the same object, and
        // so that the variable is an integer.
        ASSERT_EQ(c->find_int(v.name), cmd);
        EXPECT_EQ(c->value_of(v.name), int32_t(v.def));
        char info[cmd_text_size];
        cmd->info(info);
        char want[cmd_text_size];
        snprintf(want, sizeof want, "integer value in range [%d,%d]", int32_t(v.min), int32_t(v.max));
        EXPECT_STREQ(info, want);
        char line[128];
        // Integers get no slack: for ui_lod the line is "ui_lod 3" against a top of 2, and the
        // value has to stay at 1.
        snprintf(line, sizeof line, "%s %d", v.name, int32_t(v.max) + 1);
        c->execute_line(line);
        EXPECT_EQ(c->value_of(v.name), int32_t(v.def));
        // The lower bound itself is a legal value. This leaves the variable at its minimum, hence
        // the restoring line further down.
        snprintf(line, sizeof line, "%s %d", v.name, int32_t(v.min));
        c->execute_line(line);
        EXPECT_EQ(c->value_of(v.name), int32_t(v.min));
        snprintf(line, sizeof line, "%s %d", v.name, int32_t(v.def)); // as the tests after this one expect
        c->execute_line(line);
    }
}

TEST_P(startup_var, shouldCarryADescription) {
    const cmd_base* cmd = console::instance()->find(GetParam().name);
    ASSERT_NE(cmd, nullptr);
    EXPECT_STRNE(cmd->description(), "");
}

// The lambda names each case after its variable. Google Test wants such names unique within an
// instantiation and made of letters, digits and underscores, so a new row has to keep to that.
INSTANTIATE_TEST_SUITE_P(table, startup_var, ::testing::ValuesIn(startup_vars),
                         [](const ::testing::TestParamInfo<var_case>& i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(animation_module, startup_var, ::testing::ValuesIn(animation_module_vars),
                         [](const ::testing::TestParamInfo<var_case>& i) {
                             return std::string(i.param.name);
                         });

// Refused values keep the old one with both lines; the slack admits a value just past the top.
TEST(startup_vars, theAnimationModulesBoundsRefuseWithBothLinesAndTakeTheirEnds) {
    console* c = console::instance();
    std::vector<std::string> lines;
    {
        // The recorder lives only in this block, and its lines are copied out before it goes, so
        // the commands further down add nothing to the comparison.
        test_support::log_recorder log;
        c->execute("add_Q_inertia 20000");
        c->execute("ph_step_maxsubdiv 0");
        lines = log.lines();
    }
    // Each refusal makes three lines: the echo of the command, the complaint and the legal range,
    // with three decimals for a float and none for an integer.
    const std::vector<std::string> want = {"^add_Q_inertia 20000",
                                           "~ invalid syntax in call to 'add_Q_inertia'",
                                           "~ valid arguments: float value in range [0.000,10000.000]",
                                           "^ph_step_maxsubdiv 0",
                                           "~ invalid syntax in call to 'ph_step_maxsubdiv'",
                                           "~ valid arguments: integer value in range [1,16]"};
    EXPECT_EQ(lines, want);
    EXPECT_FLOAT_EQ(*c->find_float("add_Q_inertia")->value, 0.1f);
    EXPECT_EQ(c->value_of("ph_step_maxsubdiv"), 1);
    // Accepted, being less than a thousandth above 10000. Floats near 10000 lie about 0.00098
    // apart, so the literal in the check below is really 10000.0009765625.
    c->execute("add_Q_inertia 10000.0005");
    EXPECT_FLOAT_EQ(*c->find_float("add_Q_inertia")->value, 10000.0005f);
    c->execute("ph_step_maxsubdiv 16");
    EXPECT_EQ(c->value_of("ph_step_maxsubdiv"), 16);
    // Put the defaults back: the cases of startup_var read these same two variables and may run
    // after this test.
    c->execute("add_Q_inertia 0.1");
    c->execute("ph_step_maxsubdiv 1");
    test_support::log_recorder log;
    // The command is echoed and gives the same answer whether or not a word follows it.
    c->execute("ph_buoyancy_params");
    c->execute("ph_buoyancy_params crate");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"^ph_buoyancy_params", "! Need entity name as argument!",
                                        "^ph_buoyancy_params crate", "! Need entity name as argument!"}));
}

TEST(startup_vars, ofTheAnimationModulesTableOnlyTheAdvancedPhysicsIsSaved) {
    const std::string text = console::instance()->save_text();
    std::vector<std::string> saved;
    // The leading newline keeps "inertia" from being found inside "add_Q_inertia", and the
    // trailing space rejects longer names. rfind with position 0 is a starts-with test, for a name
    // on the very first line, which has no newline before it.
    for (const var_case& v : animation_module_vars)
        if (text.find(std::string("\n") + v.name + " ") != std::string::npos ||
            text.rfind(std::string(v.name) + " ", 0) == 0)
            saved.push_back(v.name);
    EXPECT_EQ(saved, (std::vector<std::string>{"ph_advanced_physX"}));
}

TEST(startup_vars, giVolumeOfSixIsRefusedWithBothLines) {
    std::vector<std::string> lines;
    {
        test_support::log_recorder log;
        console::instance()->execute("r_gi_volume 6");
        console::instance()->execute("r_zpass_bias -17");
        console::instance()->execute("r_dao_smooth 20");
        lines = log.lines();
    }
    const std::vector<std::string> want = {"^r_gi_volume 6",
                                           "~ invalid syntax in call to 'r_gi_volume'",
                                           "~ valid arguments: float value in range [0.500,5.000]",
                                           "^r_zpass_bias -17",
                                           "~ invalid syntax in call to 'r_zpass_bias'",
                                           "~ valid arguments: integer value in range [-16,16]",
                                           "^r_dao_smooth 20",
                                           "~ invalid syntax in call to 'r_dao_smooth'",
                                           "~ valid arguments: float value in range [0.010,10.000]"};
    EXPECT_EQ(lines, want);
    // The default survived the refusal, and a whole float reads back with its point but without
    // zeros.
    EXPECT_STREQ(console::instance()->status_of("r_gi_volume"), "1.");
}

TEST(startup_vars, onlyTheThreeMarkedOnesAreSaved) {
    const std::string text = console::instance()->save_text();
    std::vector<std::string> saved;
    // Both "r_gi" and "r_gi_volume" are in this table; the space after the name stops the first
    // from matching the line of the second.
    for (const var_case& v : startup_vars)
        if (text.find(std::string("\n") + v.name + " ") != std::string::npos ||
            text.rfind(std::string(v.name) + " ", 0) == 0)
            saved.push_back(v.name);
    // The names are collected in table order, so moving the rows changes the expected list.
    EXPECT_EQ(saved, (std::vector<std::string>{"r_sun_cop_initial_offs", "r_sun_ortho_initial_offs",
                                               "r_gi_volume"}));
    // Lines end in CR LF and whole floats keep a bare point. The numbers are the table defaults,
    // so a test that changes one of these three has to restore it.
    EXPECT_NE(text.find("r_sun_cop_initial_offs 1000.\r\n"), std::string::npos);
    EXPECT_NE(text.find("r_sun_ortho_initial_offs 750.\r\n"), std::string::npos);
    EXPECT_NE(text.find("r_gi_volume 1.\r\n"), std::string::npos);
}

} // namespace
