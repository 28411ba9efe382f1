// The game save as the game object writes it into a save_data and applies it to the level again.
//
// Header block: the save header (the level's name), then the chunks "chunk_level_dynamic" and
// "chunk_level_active" (u32 CRC-32 of the name, u32 size, an archive of the level's own state), in
// that order right behind the header. Dynamic and active blocks: the entity pieces, one pair per
// 128 entities (entity_pieces.h); unchanged level entities are references to the patch base.
//
// Secondary thread (the game update or a saved-game load), while no entity updates.
#pragma once

#include <cstdint>

class entity_manager;
class igame_level;
class str_shared;
class uobject;
struct save_data;
struct storage_data_t;

// Fills save (cleared first) for the level: header and chunks, state filled. False (logged) when
// memory runs out; save is then cleared. The level (may be null) gives the patch base and player.
bool game_save_make(save_data& save, entity_manager* entities, igame_level* level, const char* level_name,
                    const char* build);

// Reads the unpacked header's level into *level; false (logged) when the header is unreadable.
bool game_save_level(const storage_data_t* header, str_shared* level);

// The level's start properties and dynamic state the header's first level chunk carries, back
// into the level once its saved entities exist (a save without them leaves it as it is). False
// when the header or the chunk is damaged.
bool game_save_level_properties(const storage_data_t* header, igame_level* level);

// The payload of the level chunk at index (0 "chunk_level_dynamic", 1 "chunk_level_active") behind
// the unpacked header's save header, the chunks taken in order; an empty payload when the save
// ends before it. False when the header or a chunk's size is damaged.
bool game_save_level_chunk(const storage_data_t* header, uint32_t index, const uint8_t** data,
                           uint32_t* size);

// The level's active state the header's second level chunk carries, back into the level once its
// saved entities exist: each record by its key, a damaged one refused alone. The number refused
// (1 when the header or the chunk's framing is damaged); a save without the chunk gives 0.
uint32_t game_save_level_active(const storage_data_t* header, igame_level* level);

// The player a loaded save gives the level: outside network games the first player
// (own_player_first); in one, the player under the own peer slot's entity id, and none
// (own_player_none) while the slot has none, so a joining peer never takes another's, the host's
// included.
constexpr int32_t own_player_first = -1;
constexpr int32_t own_player_none = -2;
int32_t game_save_own_player_id();
uobject* game_save_own_player(entity_manager& entities, int32_t own_id);

// Whether both unpacked blocks read whole (a damaged one is logged once); nothing changes.
bool game_save_readable(const storage_data_t* dynamic, const storage_data_t* active, entity_manager* entities,
                        igame_level* level);

// Replaces the level's entities with the unpacked blocks' ones. Both blocks are walked first: a
// damaged one (logged once) changes nothing and gives false.
bool game_save_apply(const storage_data_t* dynamic, const storage_data_t* active, entity_manager* entities,
                     igame_level* level, int32_t own_player = game_save_own_player_id());
