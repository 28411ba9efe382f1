// Camera-track debugging, registered before the process entry.
#include "core/console/console_var.h"

CONSOLE_VAR(int32_t, dbg_cameratrack, 0, 0, 1, cmd_var, "camera tracks: debug output on (1) or off (0)");
