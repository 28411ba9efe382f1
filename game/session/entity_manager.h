// The entity manager as the shell and saved data see it: a per-frame step, the destroy queue
// drained once per frame, and the live entities by id.
#pragma once

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "engine/session/game_session.h"
#include <atomic>
#include <cstdint>

class uobject;

class entity_manager : public isession_entities {
  public:
    ~entity_manager() override;

    // Entity updates arrive with the entities themselves.
    void frame_step() override {}
    // Main thread, once per frame step: destroys the queued entities first in, first out, one lock
    // round each, so entities queued meanwhile (children of destroyed ones) go in the same call.
    void process_destroy_queue() override;

    // Queues the entity for destruction (null is ignored). While the level runs, outside a network
    // game, the level's player and, while a player exists, its hands and knife are refused with a
    // content error.
    void destroy(uobject* e);
    uint32_t destroy_queue_size();
    // Level teardown: every creator forgets its cached class parameters.
    void unload();
    // True in a network game (the protections of destroy do not apply then).
    bool network_game = false;

    // Files the entity under its id; false when the id is 0xFFFF or taken by another entity.
    bool add_entity(uobject* e);
    void remove_entity(uobject* e);
    // A counted reference to the live entity with that id; empty for unknown ids and for 0xFFFF.
    weak_ref get_by_id(uint16_t id);
    // The same as a plain pointer, for use at once on the calling thread. Ids of 256 and above
    // (network spawns) are refused while refuse_high_ids is set, as saved data may not name them.
    uobject* find_saved(uint16_t id);

    bool refuse_high_ids = false;

    // Outstanding jobs: the game's parallel work (update batches, cover strategy) counts itself
    // here before it is queued and ends the count when it finishes; the frame hook waits for none
    // to be left, running queued tasks meanwhile. Any thread.
    void task_begin() override { outstanding_.fetch_add(1, std::memory_order_acq_rel); }
    void task_end() override { outstanding_.fetch_sub(1, std::memory_order_acq_rel); }
    int32_t outstanding_tasks() const { return outstanding_.load(std::memory_order_acquire); }
    void action_wait_idle();

  private:
    std::atomic<int32_t> outstanding_{0};
    spin_lock lock_;
    u_vector32<uobject*> by_id_;
    u_vector32<weak_ref> destroy_list_;
};

extern entity_manager* g_entity_manager;
