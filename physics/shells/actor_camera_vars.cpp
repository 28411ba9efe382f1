// Actor camera variables registered before the process entry: how far the camera follows the
// character's animation, the sick-camera sway and the speed of sitting down. cam_show exists for the
// console only.
#include "core/console/console_var.h"

CONSOLE_VAR(float, cam_anim_box_factor, 0.03f, 0.0f, 1.0f, cmd_var, "actor camera: animation box factor");
CONSOLE_VAR(float, cam_anim_xz_factor, 0.0f, 0.0f, 2.0f, cmd_var,
            "actor camera: horizontal animation factor");
CONSOLE_VAR(float, cam_anim_y_factor, 0.0f, 0.0f, 1.0f, cmd_var, "actor camera: vertical animation factor");
CONSOLE_VAR(int32_t, cam_show, 0, 0, 1, cmd_var, "actor camera: shown (1) or not (0)");
CONSOLE_VAR(float, sick_camera, 0.0f, 0.0f, 1.0f, cmd_var, "actor camera: sickness sway");
CONSOLE_VAR(float, sit_down_speed, 5.0f, 1.0f, 10.0f, cmd_var, "actor camera: speed of sitting down");
