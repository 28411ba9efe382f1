// NPC variables registered before the process entry.
#include "core/console/console_var.h"

CONSOLE_VAR(int32_t, nf_ultrashot, 0, 0, 1, cmd_var, "NPC fire: perfect shots on (1) or off (0)");
CONSOLE_VAR(int32_t, nf_ultrashot_time_coherence, 350, 0, 500, cmd_var,
            "NPC fire: time in ms a perfect shot stays coherent");
