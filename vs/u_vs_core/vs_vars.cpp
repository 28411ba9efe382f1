// Script-module variables registered before the process entry: the collision sounds of
// script-driven objects read the ph_ce_sound values; the path and ambush values exist for the
// console only.
#include "core/console/console_var.h"

CONSOLE_VAR(int32_t, ai_path_adjust_speed_on_immediate_turns, 1, 0, 1, cmd_var,
            "AI paths: speed adjusted on immediate turns (1) or not (0)");
CONSOLE_VAR(int32_t, ai_path_insert_pause_at_est_end, 1, 0, 1, cmd_var,
            "AI paths: pause inserted at the estimated end (1) or not (0)");
CONSOLE_VAR(int32_t, ai_path_insert_pause_at_obstruction, 1, 0, 1, cmd_var,
            "AI paths: pause inserted at an obstruction (1) or not (0)");
CONSOLE_VAR(float, monster_ambush_dist, 30.0f, 0.0f, 1000.0f, cmd_var, "monsters: ambush distance");
CONSOLE_VAR(float, ph_ce_sound_distance, 70.0f, 10.0f, 100.0f, cmd_var, "collision sounds: audible distance");
CONSOLE_VAR(float, ph_ce_sound_maxvelocity, 50.0f, 1.0f, 100.0f, cmd_var,
            "collision sounds: loudest at this speed");
CONSOLE_VAR(float, ph_ce_sound_minvelocity, 1.0f, 0.1f, 10.0f, cmd_var,
            "collision sounds: silent below this speed");
