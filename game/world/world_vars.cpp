// World object debugging, registered before the process entry.
#include "core/console/console_var.h"

CONSOLE_VAR(int32_t, dbg_flower, 0, 0, 1, cmd_var, "flowers: debug output on (1) or off (0)");
