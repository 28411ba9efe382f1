// Weapon variables registered before the process entry.
#include "core/console/console_var.h"
#include "core/console/cmd_base.h"

CONSOLE_VAR(int32_t, dbg_macheta, 0, 0, 1, cmd_var, "machete: debug output on (1) or off (0)");

// Laser sights shown (On) or not (Off).
int32_t g_laser = 1;
namespace {
cmd_integer_labels g_laser_command("g_laser", &g_laser, 0, 1, cmd_labels_off_on, cmd_var_saved);
} // namespace

// Rangefinder shown (On) or not (Off).
int32_t g_rangefinder = 0;
namespace {
cmd_integer_labels g_rangefinder_command("g_rangefinder", &g_rangefinder, 0, 1, cmd_labels_off_on,
                                         cmd_var_saved);
} // namespace
