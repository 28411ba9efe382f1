// What the physical state fuzz target and its seed writer share: a physical entity of its own class
// (the final layer's three operations filled in the simplest way) watching two objects for
// proximity, and the first byte of an input, which picks what reads the rest: 0 the entity's
// dynamic state, 1 an animation request's record.
#pragma once

#include "game/entity/entity_classes.h"
#include "game/entity/uobject/uobject_request.h"

namespace physical_state_fuzz {

struct entity : centity {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

struct watcher : proximity_watcher {
    float threshold_sq() const override { return 4.0f; }
    void on_crossed(float, float) override {}
};

// The entity with its two watched objects (ids 21 and 22).
struct scene {
    entity e;
    entity near_one, far_one;
    watcher w;
    scene() {
        near_one.id = 21;
        far_one.id = 22;
        e.add_proximity(&w, near_one.get_self_ref());
        e.add_proximity(&w, far_one.get_self_ref());
    }
};

} // namespace physical_state_fuzz
