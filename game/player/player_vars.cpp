// Player control variables registered before the process entry: aiming help, pad and mouse
// response, pop-up delays. The player code reads them directly.
#include "core/console/console_var.h"

// Defines tuning values as global variables, one CONSOLE_VAR apiece giving the type, name,
// default, lower limit, upper limit, flag and help text. There is no logic here: the values act
// only through the code that reads the globals. On/off settings are int32_t with the range 0 to 1,
// while strengths and factors are floats. The pad presets are separate variables beside the live
// ones, so changing a live default leaves its preset counterpart as it was.
CONSOLE_VAR(int32_t, g_quick_hints, 1, 0, 1, cmd_var_saved, "quick hints shown (1) or not (0)");
CONSOLE_VAR(float, auto_aim_border, 0.22f, 0.0f, 1.0f, cmd_var_saved,
            "aim assist: border of the capture zone");
CONSOLE_VAR(float, auto_aim_speed, 15.0f, 0.0f, 100.0f, cmd_var, "aim assist: turning speed");
CONSOLE_VAR(float, auto_aim_time, 200.0f, 0.0f, 10000.0f, cmd_var, "aim assist: capture time in ms");
// The lower limit of 1 means this factor can't slow the player down, whereas speed_mul below goes
// down to 0.
CONSOLE_VAR(float, g_player_speed_scale, 1.25f, 1.0f, 2.0f, cmd_var, "player: movement speed factor");
CONSOLE_VAR(float, speed_mul, 1.0f, 0.0f, 100.0f, cmd_var, "player: speed multiplier");
CONSOLE_VAR(float, aim_assist, 1.0f, 0.0f, 1.0f, cmd_var_saved, "aim assist strength");
// The upper limit is the largest int32_t, so in effect the range only rules out negative delays.
CONSOLE_VAR(int32_t, d_popup_delay, 220, 0, 2147483647, cmd_var, "devices: pop-up delay in ms");
CONSOLE_VAR(int32_t, d_popup_delay_short_act, 110, 0, 2147483647, cmd_var,
            "devices: pop-up delay of a short press in ms");
CONSOLE_VAR(int32_t, inv_y_controller, 0, 0, 1, cmd_var_saved, "pad: vertical axis inverted (1) or not (0)");
// A lower limit of 1 keeps the boost from turning into a slowdown.
CONSOLE_VAR(float, joy_boost_max, 1.5f, 1.0f, 5.0f, cmd_var, "pad: largest turn boost");
CONSOLE_VAR(float, joy_boost_speed, 0.99f, 0.0f, 3.0f, cmd_var, "pad: turn boost rate");
CONSOLE_VAR(float, joy_sens_adhersion, 0.25f, 0.0f, 1.0f, cmd_var_saved, "pad: adhesion near targets");
CONSOLE_VAR(float, joy_sens_aiming_x, 0.45f, 0.01f, 1.0f, cmd_var_saved, "pad: sensitivity while aiming");
CONSOLE_VAR(float, joy_sens_frict, 0.4f, 0.0f, 1.0f, cmd_var_saved, "pad: friction near targets");
CONSOLE_VAR(float, joy_sens_linear, 0.0f, 0.0f, 1.0f, cmd_var_saved, "pad: linear part of the response");
CONSOLE_VAR(float, joy_sens_x, 0.5f, 0.1f, 1.0f, cmd_var_saved, "pad: horizontal sensitivity");
// Relative to joy_sens_x: with the defaults the vertical sensitivity is 0.5 * 0.748 = 0.374, and
// it moves along when the horizontal one changes.
CONSOLE_VAR(float, joy_sens_y_scale, 0.748f, 0.1f, 1.0f, cmd_var_saved,
            "pad: vertical sensitivity as a factor of the horizontal");
CONSOLE_VAR(float, joy_slowdown, 0.3f, 0.0f, 1.0f, cmd_var, "pad: slowdown near targets");
CONSOLE_VAR(float, joy_zone_boost, 0.7f, 0.0f, 1.0f, cmd_var, "pad: stick deflection where the boost starts");
CONSOLE_VAR(float, joy_zone_peak, 0.9f, 0.01f, 1.0f, cmd_var, "pad: stick deflection of full speed");
// By default the stick zones rise in order: slow 0.3, boost 0.7, peak 0.9. Their ranges overlap
// and are set separately, so keep that order when changing a default.
CONSOLE_VAR(float, joy_zone_slow, 0.3f, 0.0f, 0.99f, cmd_var, "pad: stick deflection of the slow zone");
CONSOLE_VAR(float, mouse_curve_coef, 70.0f, 0.0f, 200.0f, cmd_var_saved, "mouse: acceleration curve factor");
CONSOLE_VAR(int32_t, mouse_curve_num, 1, 0, 4, cmd_var_saved, "mouse: acceleration curve");
CONSOLE_VAR(float, mouse_inertion, 0.9f, 0.01f, 1.0f, cmd_var, "mouse: smoothing");
// The preset 0 defaults equal those of the live variables: 1.0, 0.22, 0.45 and 0.5. Change both
// together to keep them matching.
CONSOLE_VAR(float, preset0_aim_assist, 1.0f, 0.0f, 1.0f, cmd_var_saved, "pad preset 0: aim assist strength");
CONSOLE_VAR(float, preset0_auto_aim_border, 0.22f, 0.0f, 1.0f, cmd_var_saved,
            "pad preset 0: aim assist border");
CONSOLE_VAR(float, preset0_joy_sens_aiming_x, 0.45f, 0.01f, 1.0f, cmd_var_saved,
            "pad preset 0: sensitivity while aiming");
CONSOLE_VAR(float, preset0_joy_sens_x, 0.5f, 0.1f, 1.0f, cmd_var_saved,
            "pad preset 0: horizontal sensitivity");
CONSOLE_VAR(float, preset1_aim_assist, 1.0f, 0.0f, 1.0f, cmd_var_saved, "pad preset 1: aim assist strength");
CONSOLE_VAR(float, preset1_auto_aim_border, 0.25f, 0.0f, 1.0f, cmd_var_saved,
            "pad preset 1: aim assist border");
CONSOLE_VAR(float, preset1_joy_sens_aiming_x, 0.3f, 0.01f, 1.0f, cmd_var_saved,
            "pad preset 1: sensitivity while aiming");
CONSOLE_VAR(float, preset1_joy_sens_x, 0.4f, 0.1f, 1.0f, cmd_var_saved,
            "pad preset 1: horizontal sensitivity");
CONSOLE_VAR(float, sens, 0.4f, 0.1f, 2.0f, cmd_var_saved, "mouse sensitivity");
CONSOLE_VAR(float, sens_border, 0.5f, 0.1f, 2.0f, cmd_var_saved, "mouse sensitivity at the screen border");
CONSOLE_VAR(float, sick_mouse, 0.0f, 0.0f, 1.0f, cmd_var, "motion sickness: mouse smoothing");
// The sense is inverted compared with the two leaning switches below: the default 0 leaves the
// collision on.
CONSOLE_VAR(int32_t, g_disable_hud_fov_coll, 0, 0, 1, cmd_var,
            "player: collision of the HUD's field of view off (1) or on (0)");
CONSOLE_VAR(int32_t, g_enable_auto_lins, 0, 0, 1, cmd_var, "player: automatic leaning on (1) or off (0)");
CONSOLE_VAR(int32_t, g_enable_lins, 0, 0, 1, cmd_var, "player: leaning on (1) or off (0)");
CONSOLE_VAR(float, player_cross_angle, 0.8f, 0.3f, 10.0f, cmd_var, "player: crosshair angle");
