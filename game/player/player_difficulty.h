// The difficulty's way to the player, apart from the player classes so that the console commands
// reach it without the entity base.
#pragma once

#include <cstdint>

// Applies the difficulty to the loaded level's player at once; nothing without a level, without a
// player or while the level is busy.
void player_difficulty_apply(uint32_t difficulty);
