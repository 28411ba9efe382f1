#include "engine/session/modules.h"

// Constant-initialised, so a hook installed by any static initialiser is never overwritten.
constinit game_module g_game_module;
constinit ui_module g_ui_module;
