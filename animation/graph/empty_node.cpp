/*
 * Reports completion on each pass and calls an awaited phase or position due at once, so no caller
 * waits on a node without a timeline.
 */
#include "animation/graph/empty_node.h"

bool empty_delta_node::advance(void**, uint32_t, uint32_t&, uint32_t, uint32_t* finished,
                               const anim_context&) {
    // Overwrites the caller's value instead of adding bits.
    if (finished) *finished = 1;
    return false;
}

bool empty_delta_node::update(void**, uint32_t, uint32_t, const anim_context&, uint32_t* finished) {
    if (finished) *finished = 1;
    return false;
}

bool empty_delta_node::time_to_phase(void*, float, uint32_t now, uint32_t& due) {
    due = now;
    return true;
}

bool empty_delta_node::time_to_position(void*, float, uint32_t now, uint32_t& due) {
    due = now;
    return true;
}
