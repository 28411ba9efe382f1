// The game module's registration with the engine. The executable calls game_module_register once,
// before the process starts up; from then on the engine's start-up and shutdown drive the game
// through it, and the engine sees the game's objects only as its session interfaces.
#pragma once

class igame_level;

void game_module_register();
// Makes the level current for the game (g_level) and the engine (null: no level loaded).
void game_level_set(igame_level* level);
