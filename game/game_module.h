// The game module's registration with the engine. The executable calls game_module_register once,
// before the process starts up; from then on the engine's start-up and shutdown drive the game
// through it, and the engine sees the game's objects only as its session interfaces.
#pragma once

class game_module;
class igame_level;

void game_module_register();
// The game's side of the engine's game module, as game_module_register installs it.
game_module& game_module_object();
// Makes the level current for the game (g_level) and the engine (null: no level loaded).
void game_level_set(igame_level* level);
