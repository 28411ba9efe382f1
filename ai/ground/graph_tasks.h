// Small routines the AI map and other game code share: angles quantised to 1/65536 of a turn, and
// the preparation of a kit object for every shape that NPCs use on the current map.
#pragma once

#include <cstdint>

#include "ai/ground/nav_map_manager.h"

// a quantised to 16 bits of a turn (truncated) and wrapped to [-pi, pi); angles a turn apart give
// the same value.
float angle_quantise(float a);

// Calls prepare_for on the object for the shape of every record of the current map that an NPC
// uses, in table order; nothing without a current map or before an NPC loads on it.
template <class Preparable> void for_each_used_shape(Preparable& object) {
    ground::graph* g = nav_map_manager::instance()->current_graph();
    if (!g) return;
    for (const ground::shape_record& r : g->shapes())
        if (r.used_by_npcs && r.shape) object.prepare_for(r.shape);
}
