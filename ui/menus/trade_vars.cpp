// Shop interface variables registered before the process entry.
#include "core/console/console_var.h"

CONSOLE_VAR(int32_t, d_scroll_blink, 100, 0, 2147483647, cmd_var,
            "shop: blink time of the scroll arrows in ms");
