// AI variables registered before the process entry: the head's weight as an aim point and the
// bonuses and threshold of the enemy choice. The brains read them directly; only console lines and
// the configuration change them.
#pragma once

extern float auto_aim_head;
extern float los_bonus;
extern float visible_bonus;
extern float visible_strict_bonus;
extern float change_enemy;
