// The player image: the player carried from one level into the next. A memory buffer that begins
// with the name of the level it is meant for, followed by the section "chunk_player_data" with the
// player's configuration and state. The game object keeps one as its stored player state, which
// the save writes beside the game's own data.
//
// Main thread (console commands).
#pragma once

#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"

class uobject;

// Null (logged) when memory runs out.
storage_ref player_image_make(const str_shared& level_name, uobject& player);
// The level name an image was made for; false when the image is not readable.
bool player_image_level(const storage_data_t* image, str_shared& level_name);

// Loads an image into the player of the level it names: the player's configuration, then its
// state. False when it was made for another level or is damaged ("#!failed to load player - there's
// wrong level OR build version"), or when the level has no player; the player is left as it was
// unless the damage lies inside its own record.
bool player_image_load(const storage_data_t* image, const char* level_name, uobject* player);

// Builds the image of the current level's player and makes it the game's stored player state.
void save_player_image(const str_shared& level_name);
// Builds the same image and drops it (the player's save runs, nothing is kept).
void write_player_image(const str_shared& level_name);
