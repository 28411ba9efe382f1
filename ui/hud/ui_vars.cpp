// User-interface variables registered before the process entry.
#include "core/console/console_var.h"
#include "core/console/cmd_base.h"

CONSOLE_VAR(int32_t, dbg_safe_area, 0, 0, 1, cmd_var, "safe-area frame shown (1) or not (0)");
CONSOLE_VAR(int32_t, show_game_ui, 1, 0, 1, cmd_var_saved, "the in-game interface shown (1) or hidden (0)");

// Subtitles shown (On) or not (Off).
int32_t show_subtitles_value = 1;
namespace {
cmd_integer_labels show_subtitles_command("_show_subtitles", &show_subtitles_value, 0, 1, cmd_labels_off_on,
                                          cmd_var_saved);
} // namespace
