// AI motor variables registered before the process entry: the response of the turning motors by
// alertness.
#include "core/console/console_var.h"

// Sets the tuning values of AI turning, a damping and a natural frequency for each of three
// alertness levels, plus a debug switch and three abort limits for movement.
CONSOLE_VAR(float, alert_speed_coef_l, 0.15915494f, 0.001f, 100.0f, cmd_var, "alert turning: damping");
CONSOLE_VAR(float, alert_speed_coef_w0, 1.5707964f, 0.001f, 100.0f, cmd_var,
            "alert turning: natural frequency");
CONSOLE_VAR(int32_t, cri_debug, 0, 0, 1, cmd_var, "AI motors: debug output on (1) or off (0)");
CONSOLE_VAR(float, danger_speed_coef_l, 0.25f, 0.001f, 100.0f, cmd_var, "danger turning: damping");
CONSOLE_VAR(float, danger_speed_coef_w0, 4.5f, 0.001f, 100.0f, cmd_var, "danger turning: natural frequency");
// The default pair equals that of the alert variables, so both levels are tuned alike until one is
// changed.
CONSOLE_VAR(float, free_speed_coef_l, 0.15915494f, 0.001f, 100.0f, cmd_var, "relaxed turning: damping");
CONSOLE_VAR(float, free_speed_coef_w0, 1.5707964f, 0.001f, 100.0f, cmd_var,
            "relaxed turning: natural frequency");
// The defaults of these three match search_limits in movement_goal.h: c 1024, d 64, s 1024.
CONSOLE_VAR(int32_t, cabort, 1024, 0, 100000, cmd_var, "AI movement: abort limit c");
CONSOLE_VAR(int32_t, dabort, 64, 0, 1000, cmd_var, "AI movement: abort limit d");
CONSOLE_VAR(int32_t, sabort, 1024, 0, 100000, cmd_var, "AI movement: abort limit s");
