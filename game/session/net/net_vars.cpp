// Multiplayer variables registered before the process entry.
#include "core/console/console_var.h"

// Of the three variables here, this is the one with the cmd_var_saved flag; the other two carry
// plain cmd_var.
CONSOLE_VAR(int32_t, net_friendly_fire, 1, 0, 1, cmd_var_saved,
            "multiplayer: hits on team mates count (1) or not (0)");
CONSOLE_VAR(int32_t, mp_select_team, 0, 0, 4, cmd_var, "multiplayer: the team asked for");
CONSOLE_VAR(int32_t, mp_private_game, 0, 0, 1, cmd_var,
            "multiplayer: the hosted game is private (1) or public (0)");
