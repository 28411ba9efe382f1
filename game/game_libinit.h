// Game library start-up: registers the game's console commands and key-binding commands, then the
// game's classes with the object factory. Logs "*** ugame_libinit".
#pragma once

void ugame_libinit();
// Every class family's registration in its fixed order (class_families.h): the 139 class ids, each
// with a creator of its own. The UI hands over the HUD manager's maker before it.
void register_class_families();
// Loads "anims.bin" under "content\anims\" (camera tracks); a missing file loads nothing.
bool game_libraries_load();
void game_libraries_clear();
// The game library's version text; its CRC-32 is the build id of crash reports.
const char* build_version();
