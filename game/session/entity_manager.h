// The entity manager as the shell and saved data see it: a per-frame step, the destroy queue
// drained once per frame, and the live entities by id.
#pragma once

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "engine/session/game_session.h"
#include <cstdint>

class uobject;

class entity_manager : public isession_entities {
  public:
    // Entity updates and deferred destruction arrive with the entities themselves.
    void frame_step() override {}
    void process_destroy_queue() override {}

    // Files the entity under its id; false when the id is 0xFFFF or taken by another entity.
    bool add_entity(uobject* e);
    void remove_entity(uobject* e);
    // A counted reference to the live entity with that id; empty for unknown ids and for 0xFFFF.
    weak_ref get_by_id(uint16_t id);
    // The same as a plain pointer, for use at once on the calling thread. Ids of 256 and above
    // (network spawns) are refused while refuse_high_ids is set, as saved data may not name them.
    uobject* find_saved(uint16_t id);

    bool refuse_high_ids = false;

  private:
    spin_lock lock_;
    u_vector32<uobject*> by_id_;
};

extern entity_manager* g_entity_manager;
