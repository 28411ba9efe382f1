// What the entity state fuzz target and its seed writer share: the motion state target's entity
// (an animated model with a simple skeleton) with an own script, whose dynamic state and script
// references are saved and loaded.
#pragma once

#include "vs/u_vs_core/vs_block.h"

#include "motion_state_ops.h"

namespace entity_state_fuzz {

struct entity : motion_state_fuzz::entity {
    entity() {
        own_script = new vs_container(this);
        id = 21;
    }
};

} // namespace entity_state_fuzz
