// First-person item variables registered before the process entry: inertia and turn lag of the held
// item.
#include "core/console/console_var.h"

CONSOLE_VAR(int32_t, hud_anim_debug, 0, 0, 1, cmd_var,
            "held items: animation debug output on (1) or off (0)");
// The range matches the three modes hud_inertia_step tells apart; at 2 it leaves both the
// direction and the view untouched.
CONSOLE_VAR(int32_t, hud_inertion, 1, 0, 2, cmd_var, "held items: inertia mode");
CONSOLE_VAR(int32_t, hud_inertion_anim, 1, 0, 1, cmd_var, "held items: animated inertia on (1) or off (0)");
// At 0 every step has zero length, so the inertial direction stops following.
CONSOLE_VAR(float, hud_inertion_dt_clamp, 0.045f, 0.0f, 1.0f, cmd_var,
            "held items: largest inertia time step in s");
CONSOLE_VAR(float, hud_inertion_pow, 10.0f, 0.1f, 100.0f, cmd_var, "held items: inertia power");
CONSOLE_VAR(float, hud_inertion_speed, 8.0f, 0.1f, 100.0f, cmd_var, "held items: inertia speed");
CONSOLE_VAR(float, hud_inertion_speed_aimed, 50.0f, 0.1f, 100.0f, cmd_var,
            "held items: inertia speed while aiming");
CONSOLE_VAR(float, hud_turn_clamp, 1.0f, 0.0f, 1.0f, cmd_var, "held items: turn lag limit");
CONSOLE_VAR(float, hud_turn_pos_coef, 1.0f, 0.0f, 100.0f, cmd_var, "held items: turn lag of the position");
// The lower bound stays above 0 for a reason: with an exponent of 0, a view at rest would give
// pow(0, 0) = 1 and so a turn value.
CONSOLE_VAR(float, hud_turn_pow, 1.0f, 0.001f, 100.0f, cmd_var, "held items: turn lag power");
CONSOLE_VAR(float, hud_turn_speed, 0.4f, 0.001f, 100.0f, cmd_var, "held items: turn lag speed");
// 0 keeps the full shift, 1 cancels it, and larger values push the items the opposite way.
CONSOLE_VAR(float, sick_hud, 0.33f, 0.0f, 200.0f, cmd_var, "motion sickness: held item sway");
CONSOLE_VAR(bool, r_hud_weapon, true, cmd_var_saved,
            "held items: the first-person weapon shown (on) or hidden (off)");
