// The first values of every entity's configuration: its name, the two flag bytes and its world
// matrix, in both directions. The configuration reads and writes them through this; a reader of a
// stored record that only needs where an entity stands (a saved game's probe) reads them alone.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;

struct entity_placement {
    str_shared name;
    uint8_t oflags = 0, sflags = 0;
    matrix pose = matrix::identity();
    bool scale_key = false; // the class can scale: its rows carry the editor's scale option
};
// False when the archive failed.
bool io_entity_placement(archive_stream& ar, entity_placement& p);
