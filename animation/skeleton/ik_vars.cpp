// Foot inverse-kinematics variables registered before the process entry.
#include "core/console/console_var.h"

// The numbers are the starting value, then the lower and upper limits: 0.005 within 0 to 1 here.
CONSOLE_VAR(float, ikt_clamp_height, 0.005f, 0.0f, 1.0f, cmd_var,
            "foot IK: height change below which feet keep still");
CONSOLE_VAR(int32_t, ikt_contact_time, 200, 0, 1000, cmd_var, "foot IK: ground contact time in ms");
// Works the other way round from ikt_show_dbg and ikt_smooth: here 0 is the active state.
CONSOLE_VAR(int32_t, ikt_dis, 0, 0, 1, cmd_var, "foot IK: disabled (1) or on (0)");
CONSOLE_VAR(float, ikt_down_speed, 2.0f, 0.0f, 10.0f, cmd_var, "foot IK: downward speed");
CONSOLE_VAR(float, ikt_floor_smooth, 0.6f, 0.0f, 1.0f, cmd_var, "foot IK: floor smoothing");
CONSOLE_VAR(int32_t, ikt_show_dbg, 0, 0, 1, cmd_var, "foot IK: debug display shown (1) or not (0)");
CONSOLE_VAR(float, ikt_slope_comp, 2.0f, 0.0f, 20.0f, cmd_var, "foot IK: slope compensation");
CONSOLE_VAR(int32_t, ikt_smooth, 0, 0, 1, cmd_var, "foot IK: smoothing on (1) or off (0)");
// Starts at half of ikt_down_speed, under the same limits.
CONSOLE_VAR(float, ikt_up_speed, 1.0f, 0.0f, 10.0f, cmd_var, "foot IK: upward speed");
