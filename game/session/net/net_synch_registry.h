// The network session's synch entities: the replicated entities whose state the host sends, and
// for every (player slot, entity) pair an accumulated priority. Each update of a player ranks the
// entities by what they have accumulated (near, ahead of the view and important ones grow
// fastest); what is sent starts again from 0, so distant entities are sent eventually.
//
// Both tables sit under one spin lock and may be used from any thread; an entity's flags change
// outside it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"

class uobject;

class net_synch_registry {
  public:
    static constexpr uint32_t ordinary_limit = 255;

    struct ranked {
        uint16_t id = 0;
        weak_ref entity;
        float priority = 0;
    };

    ~net_synch_registry() { clear_synch_entities(); }

    // In a network game only: a replicated, replicable entity not being destroyed, with a priority
    // of 0 or more and no live parent (unless it stays replicated attached). One of priority at
    // most 1 waits out the level's first 5 frames and the 257th such is refused with a log line.
    // An entity already there keeps its entry and accumulators. Whether it is registered.
    bool add_synch_entity(uobject* e, bool network_game, uint32_t frames_since_start);
    // Clears the entity's flag; whether an entry went.
    bool remove_synch_entity(uobject* e);
    void clear_synch_entities();
    // A player joined: accumulators for every entity; the number of entities.
    uint32_t add_synch_slot(uint32_t slot);
    // Adds this update's share to the slot's accumulators and lists every entity, highest first.
    // position: the slot's; view: its entity's view direction (zero when it has none).
    void rank_synch_entities(uint32_t slot, const vec3f& position, const vec3f& view, u_vector<ranked>& out);
    // The sent entities start again from 0; the number given.
    uint32_t reset_synch_priorities(uint32_t slot, const ranked* sent, uint32_t count);

    // The registered ids, in id order.
    void ids(u_vector<uint16_t>& out);
    bool contains(uint16_t id);
    uint32_t size();
    // The slot's accumulated priority for the entity; negative when there is no such pair.
    float priority(uint32_t slot, uint16_t id);

  private:
    struct entity_entry {
        uint16_t id;
        weak_ref entity;
    };
    struct priority_entry {
        uint32_t key;
        float priority;
    };
    static uint32_t key(uint32_t slot, uint16_t id) { return (slot << 16) | id; }
    uint32_t entity_at(uint16_t id) const;
    uint32_t key_at(uint32_t k) const;
    bool insert_key(uint32_t k);

    spin_lock synch_lock_;
    u_vector<entity_entry> synch_entities_;
    u_vector<priority_entry> synch_priorities_;
    // Slots 0 up to this have accumulators.
    uint32_t slot_count_ = 0;
};
