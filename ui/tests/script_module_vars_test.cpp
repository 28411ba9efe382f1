// The console variables the script module's start-up sets up, each declared in the module that reads
// it: defaults, ranges, and none of them written to the user configuration.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The numbers are doubles because one type has to carry both kinds of variable: 2147483647, the
// top of d_scroll_blink, is exact in a double, whereas a float would round it to 2147483648, which
// no longer fits the int32_t it is cast to.
struct script_var {
    const char* name;
    bool is_float;
    double def, min, max;
};

// clang-format off
const script_var vars[] = {
    {"cam_anim_box_factor", true, 0.03, 0, 1},   {"cam_anim_xz_factor", true, 0, 0, 2},
    {"cam_anim_y_factor", true, 0, 0, 1},        {"cam_show", false, 0, 0, 1},
    {"sick_camera", true, 0, 0, 1},              {"sit_down_speed", true, 5, 1, 10},
    {"g_disable_hud_fov_coll", false, 0, 0, 1},  {"g_enable_auto_lins", false, 0, 0, 1},
    {"g_enable_lins", false, 0, 0, 1},           {"player_cross_angle", true, 0.8, 0.3, 10},
    {"cabort", false, 1024, 0, 100000},          {"dabort", false, 64, 0, 1000},
    {"sabort", false, 1024, 0, 100000},          {"d_scroll_blink", false, 100, 0, 2147483647},
    {"ai_path_adjust_speed_on_immediate_turns", false, 1, 0, 1},
    {"ai_path_insert_pause_at_est_end", false, 1, 0, 1},
    {"ai_path_insert_pause_at_obstruction", false, 1, 0, 1},
    {"monster_ambush_dist", true, 30, 0, 1000},  {"ph_ce_sound_distance", true, 70, 10, 100},
    {"ph_ce_sound_maxvelocity", true, 50, 1, 100}, {"ph_ce_sound_minvelocity", true, 1, 0.1, 10},
};
// clang-format on

TEST(script_module_vars, holdTheirDefaultsAndRangesAndAreNeverSaved) {
    // Pins the row count, so that dropping a variable from the table fails here instead of quietly
    // shrinking the test.
    ASSERT_EQ(sizeof(vars) / sizeof(vars[0]), 21u);
    console* con = console::instance();
    const std::string saved = con->save_text();
    for (const script_var& v : vars) {
        cmd_base* c = con->find(v.name);
        ASSERT_NE(c, nullptr) << v.name;
        // Equality, not a bit test: any further flag beside cmd_var fails.
        EXPECT_EQ(c->flags, cmd_var) << v.name;
        // The trailing space ends the name, so a saved variable that merely starts with the same
        // letters does not match.
        EXPECT_EQ(saved.find(std::string(v.name) + " "), std::string::npos) << v.name;
        if (v.is_float) {
            cmd_float* f = con->find_float(v.name);
            ASSERT_NE(f, nullptr) << v.name;
            EXPECT_FLOAT_EQ(*f->value, float(v.def)) << v.name;
            EXPECT_FLOAT_EQ(f->min, float(v.min)) << v.name;
            EXPECT_FLOAT_EQ(f->max, float(v.max)) << v.name;
        } else {
            // The cast below is not checked at run time, so a float variable must be ruled out
            // first. A null result stays null through the cast and is caught before it is used.
            ASSERT_EQ(con->find_float(v.name), nullptr) << v.name;
            auto* i = static_cast<cmd_integer*>(con->find_int(v.name));
            ASSERT_NE(i, nullptr) << v.name;
            EXPECT_EQ(i->get(), int32_t(v.def)) << v.name;
            EXPECT_EQ(i->get_min(), int32_t(v.min)) << v.name;
            EXPECT_EQ(i->get_max(), int32_t(v.max)) << v.name;
        }
    }
}

// The console is one shared instance, so this test relies on sit_down_speed still being 5 when it
// starts. 11 lies above the maximum of 10 and leaves that 5 in place; 7.5 then shows the variable
// still takes a value within 1 to 10.
TEST(script_module_vars, aValueOutsideTheRangeIsRefusedAndTheOldOneKept) {
    test_support::log_recorder log;
    console::instance()->execute_line("sit_down_speed 11");
    EXPECT_TRUE(log.has_line("~ invalid syntax in call to 'sit_down_speed'"));
    EXPECT_FLOAT_EQ(*console::instance()->find_float("sit_down_speed")->value, 5.0f);
    console::instance()->execute_line("sit_down_speed 7.5");
    EXPECT_FLOAT_EQ(*console::instance()->find_float("sit_down_speed")->value, 7.5f);
    // Puts the default back, because the test of the defaults reads the same variable and may run
    // later in this process.
    console::instance()->execute_line("sit_down_speed 5");
}

} // namespace
