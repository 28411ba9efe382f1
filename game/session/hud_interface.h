// The HUD manager's maker. The HUD lives in the UI module, above the game: the UI hands over its
// maker before the game's classes are registered (hud_manager_set_maker), so the factory makes the
// HUD manager ("HUD_MNGR") without the game knowing its class. Without a maker (no UI linked)
// creating "HUD_MNGR" gives null.
#pragma once

#include "game/session/ihud_manager.h"

// The maker allocates the HUD manager from the engine heap (16-byte aligned), constructs it and
// runs its post_construct; null when it cannot.
using hud_manager_maker = ihud_manager* (*)();
void hud_manager_set_maker(hud_manager_maker make);
hud_manager_maker hud_manager_get_maker();

// The HUD's flag word, kept here so the game can set it before the HUD exists: bit 0 lets the HUD
// manager show its HUD items. The game library's start-up sets bits 0 and 1.
extern uint32_t hud_flags;
