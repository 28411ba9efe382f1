// Small routines the AI map and other game code share: angles quantised to 1/65536 of a turn, and
// the preparation of a kit object for every shape that NPCs use on the current map.
#pragma once

#include <atomic>
#include <cstdint>

#include "ai/ground/nav_map_manager.h"
#include "core/taskpool/taskpool.h"

// a quantised to 16 bits of a turn (truncated) and wrapped to [-pi, pi); angles a turn apart give
// the same value.
float angle_quantise(float a);

// Puts the task at the head of the pool's normal ring, so it runs before everything queued there,
// counted in pending (raised now; the task lowers it when it ends). On a full ring the caller runs
// queued tasks until there is room.
void push_urgent_task(taskpool& pool, std::atomic<int32_t>& pending, task t);

// Calls prepare_for on the object for the shape of every record of the current map that an NPC
// uses, in table order; nothing without a current map or before an NPC loads on it. The apply step's
// refresh jobs pass the graph they run for.
template <class Preparable> void for_each_used_shape(const ground::graph& g, Preparable& object) {
    for (const ground::shape_record& r : g.shapes())
        if (r.used_by_npcs && r.shape) object.prepare_for(r.shape);
}
template <class Preparable> void for_each_used_shape(Preparable& object) {
    if (ground::graph* g = nav_map_manager::instance()->current_graph()) for_each_used_shape(*g, object);
}
