// Sound debug switches registered before the process entry.
#include "core/console/console_var.h"

CONSOLE_VAR(int32_t, snd_dbg_volume, 0, 0, 1, cmd_var, "debug display of sound volumes shown (1) or not (0)");
CONSOLE_VAR(int32_t, debug_sound, 0, 0, 1, cmd_var, "sound debug output on (1) or off (0)");
