// The HUD as the game holds it. The HUD lives in the UI module, above the game: the factory makes
// the HUD manager ("HUD_MNGR") through the installed user interface (game/game_ui.h) without the
// game knowing its class; without one (no UI linked) creating "HUD_MNGR" gives null.
#pragma once

#include "game/session/ihud_manager.h"

// The HUD's flag word, kept here so the game can set it before the HUD exists: bit 0 lets the HUD
// manager show its HUD items. The game library's start-up sets bits 0 and 1.
extern uint32_t hud_flags;
