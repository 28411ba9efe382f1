// register_game_classes: the game library's start-up registration of its 139 class ids, each with a
// creator of its own, in the class-id table's order. Runs once, on the main thread, before any
// object is created; the UI hands over the HUD manager's maker before it (hud_interface.h).
#pragma once

void register_game_classes();
