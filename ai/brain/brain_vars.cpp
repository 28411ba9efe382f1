#include "ai/brain/brain_vars.h"

#include "core/console/cmd_base.h"

float auto_aim_head = 0.7f;
float los_bonus = 1000.0f;
float visible_bonus = 5.0f;
float visible_strict_bonus = 2.0f;
float change_enemy = 10.0f;

namespace {

cmd_float auto_aim_head_cmd("auto_aim_head", &auto_aim_head, 0.0f, 1.0f, cmd_var);
cmd_float los_bonus_cmd("los_bonus", &los_bonus, 0.0f, 10000.0f, cmd_var);
cmd_float visible_bonus_cmd("visible_bonus", &visible_bonus, 0.0f, 1000.0f, cmd_var);
cmd_float visible_strict_bonus_cmd("visible_strict_bonus", &visible_strict_bonus, 0.0f, 1000.0f, cmd_var);
cmd_float change_enemy_cmd("change_enemy", &change_enemy, 1.0f, 10000.0f, cmd_var);

} // namespace
