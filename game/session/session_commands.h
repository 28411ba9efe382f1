// What the game's session commands hold ("g_game_difficulty", "g_survival_mode", "name"): the
// values the local game was given, as the console set them.
#pragma once

#include <cstdint>

// 0..5: easy, medium, hard, then the same three again.
int32_t game_difficulty();
bool game_survival_mode();
const char* game_player_name();
