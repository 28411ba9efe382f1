// What the game's session commands hold ("g_game_difficulty", "g_survival_mode", "name"): the
// values the local game was given, as the console set them.
#pragma once

#include <cstdint>

// 0..5: easy, medium, hard, then the same three again.
int32_t get_game_difficulty();
// What "g_game_difficulty <value>" does, for callers already inside a console command (a load
// that gives the saved difficulty back): the value is taken as unsigned and limited to 5.
void game_set_difficulty(int32_t value);
bool game_survival_mode();
const char* game_player_name();
