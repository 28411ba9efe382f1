// The level's net-synchronised list: the replicated entities of a network game whose state the
// session sends, by entity id. An entity is offered whenever it may have become eligible (it came
// loose from its parent, for one) and the list takes it only when its conditions hold; a taken entity
// carries state flag 0x8 until it leaves. The peers' relevance lists arrive with the session.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"

class uobject;

class net_sync_list {
  public:
    static constexpr uint32_t ordinary_limit = 255;

    ~net_sync_list() { entries_.free(); }
    // In a network game only: an entity that is not local, is replicable, is replicated (0x4) and not
    // being destroyed (0x200), has a net priority of 0 or more and no live parent. An ordinary entity
    // (priority at most 1) is taken only while the level runs and the list holds at most 255 entries
    // ("!too many network synch entities [more than 256] [%s]"). Taken once, in id order.
    bool add(uobject* e, bool level_running);
    // Takes the entity out by its id and clears its flag 0x8.
    void remove(uobject* e);
    bool contains(uint16_t id) const;
    uint32_t size() const { return entries_.size(); }
    // The id of the i-th entry, in id order.
    uint16_t id_at(uint32_t i) const { return entries_[i].id; }
    void clear();

  private:
    struct entry {
        uint16_t id;
        weak_ref object;
    };
    uint32_t lower_bound(uint16_t id) const;
    u_vector<entry> entries_;
};
