// The game save as the game object writes it into a save_data and applies it to the level again.
//
// Header block: the save header (the level's name), then the chunks "chunk_level_dynamic" and
// "chunk_level_active" (u32 CRC-32 of the name, u32 size, payload; both empty until the level keeps
// properties of its own). Dynamic block: one chunk per numbered entity that is saved: u32 size of
// the rest, u16 entity id, the entity's dynamic state as an archive. The active block stays empty.
//
// Secondary thread (the game update or a saved-game load), while no entity updates.
#pragma once

#include <cstdint>

class entity_manager;
class str_shared;
struct save_data;
struct storage_data_t;

// Fills save (cleared first) for the level: header and chunks, state filled. False (logged) when
// memory runs out; save is then cleared.
bool game_save_make(save_data& save, entity_manager* entities, const char* level_name, const char* build);

// Reads the unpacked header's level into *level; false (logged) when the header is unreadable.
bool game_save_level(const storage_data_t* header, str_shared* level);

// Applies the unpacked dynamic block to the entities: each chunk to the entity of its id (chunks of
// entities that are gone are skipped). All or nothing: damaged framing applies nothing, and a chunk
// whose state does not read puts back the entities already read; both give false (logged).
bool game_save_apply(const storage_data_t* dynamic, entity_manager* entities);
