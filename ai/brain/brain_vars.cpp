// AI variables registered before the process entry: the head's weight as an aim point and the
// bonuses and threshold of the enemy choice. The brains read them directly, declaring the ones they
// read extern; only console lines and the configuration change them. Registered in this order.
#include "core/console/console_var.h"

CONSOLE_VAR(float, auto_aim_head, 0.7f, 0.0f, 1.0f, cmd_var, "aiming: weight of the head as the aim point");
CONSOLE_VAR(float, los_bonus, 1000.0f, 0.0f, 10000.0f, cmd_var,
            "enemy choice: taken off the cost of an enemy in line of sight");
CONSOLE_VAR(float, visible_bonus, 5.0f, 0.0f, 1000.0f, cmd_var,
            "enemy choice: taken off the cost of a visible enemy");
CONSOLE_VAR(float, visible_strict_bonus, 2.0f, 0.0f, 1000.0f, cmd_var,
            "enemy choice: taken off the cost of a strictly visible enemy");
CONSOLE_VAR(float, change_enemy, 10.0f, 1.0f, 10000.0f, cmd_var,
            "enemy choice: how much lower a new enemy's cost must be to replace the current one");
