// Where a stored entity stands, without making the entity: the values its configuration begins
// with, read and written through the same functions the classes' readers and writers use. The
// entity base's configuration begins with its name, the two flag bytes and its world matrix; a
// physical entity puts its health, stamina and dying mask before them, and the player its
// "reviving" flag before those. A probe of a saved game reads them alone.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;

struct entity_placement {
    str_shared name;
    uint8_t oflags = 0, sflags = 0;
    matrix pose = matrix::identity();
    bool scale_key = false;  // the class can scale: its rows carry the editor's scale option
    bool fully_dead = false; // a character's: its death is complete
};
// False when the archive failed.
bool io_entity_placement(archive_stream& ar, entity_placement& p);
// The physical entity's first values, before its base's.
bool io_centity_head(archive_stream& ar, float& health, float& stamina, uint32_t& dying_mask);
// A stored player's placement: its "reviving" flag, the physical entity's first values, then the
// entity base's placement. False when the archive failed.
bool read_player_placement(archive_stream& ar, entity_placement& p);
// The same at the front of an NPC's configuration, after the actor layer's death state.
bool read_npc_placement(archive_stream& ar, entity_placement& p);
