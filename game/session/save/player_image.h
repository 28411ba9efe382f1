// The player image: the player carried from one level into the next. A save header with the name
// of the level it is meant for, then the section "chunk_player_data": an archive of the player's
// tree (the player, then what hangs below it) as an entity list, then the u16 state version and the
// array "active_state" with each entity's state in the same order. Entities of "level.add.bin" and
// entities without an id, with everything below them, stay behind.
//
// Main thread (console commands) or the map load, while the world update is stopped.
#pragma once

#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"

class entity_manager;
class igame_level;
class memory_reader;

// Appends the player chunk. False with one line, nothing appended, when the level has no player
// ("! failed to save player - there's no player on level") or it is dead ("... - he's dead").
bool save_player_chunk(storage_data_t& w, igame_level& level);
// Reads the chunk at the reader: the carried entities are read whole first, then the level's own
// player is destroyed and the carried one takes its place. A carried loose item of a class the
// level's item list already holds is destroyed. False (one line) when the chunk is damaged: what
// it held goes again and the level keeps its own player.
bool load_player_chunk(memory_reader& r, igame_level& level, entity_manager& entities);

// The level's player as an image for the named level; null (logged) without a live player.
storage_ref player_image_make(const str_shared& level_name);
// The level name an image was made for; false when its header does not read.
bool player_image_level(const storage_data_t* image, str_shared& level_name);
// The carried player into the current level: false, with "#!failed to load player - there's wrong
// level OR build version", for an image of another level or an unreadable header.
bool load_player_image(const storage_data_t* image);

// Builds the image of the current level's player and makes it the game's stored player state; the
// write of the level's player file is queued (not in test runs).
void save_player_image(const str_shared& level_name);
// Builds the same image and drops it (the player's save runs, nothing is kept).
void write_player_image(const str_shared& level_name);
