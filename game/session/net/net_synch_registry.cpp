/*
 * Keeps two sorted arrays, one of entities by id and one of accumulators by a combined slot and id
 * key, and finds everything in them by binary search. Registering an entity adds an accumulator
 * for each slot below the slot count, and adding a slot adds one for each entity, so either may
 * come first. A ranking pass raises the accumulators and copies the result out; the caller then
 * passes what it sent to the reset. The private search and insert helpers take no lock and rely on
 * their caller holding it.
 */
#include "game/session/net/net_synch_registry.h"

#include <cmath>
#include <mutex>

#include "core/containers/sort.h"
#include "core/log/log.h"
#include "game/entity/uobject/uobject.h"

// Lower bound: the first index whose id is not less than the one asked for, which is also where it
// would be inserted. With ids 3, 7, 9, asking for 7 gives 1, 8 gives 2 and 10 gives 3, the size.
// Callers must therefore check both the range and the id before using the entry.
uint32_t net_synch_registry::entity_at(uint16_t id) const {
    uint32_t lo = 0, hi = synch_entities_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (synch_entities_[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint32_t net_synch_registry::key_at(uint32_t k) const {
    uint32_t lo = 0, hi = synch_priorities_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (synch_priorities_[mid].key < k)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A key already present counts as success and keeps its accumulated priority; a new one starts at
// 0 in its sorted place.
bool net_synch_registry::insert_key(uint32_t k) {
    const uint32_t i = key_at(k);
    if (i < synch_priorities_.size() && synch_priorities_[i].key == k) return true;
    return synch_priorities_.insert(i, priority_entry{k, 0.0f});
}

bool net_synch_registry::add_synch_entity(uobject* e, bool network_game, uint32_t frames_since_start) {
    if (!e || !network_game) return false;
    if (e->is_local() || !e->is_replicable()) return false;
    if (!(e->state_flags & uobject_replicated) || (e->state_flags & uobject_destroying)) return false;
    const float x = e->get_net_priority();
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(x >= 0.0f)) return false;
    if (e->live_parent() && !e->synch_while_attached()) return false;
    if (x <= 1.0f) {
        if (frames_since_start < 5) return false;
        // The count is read in its own scope because contains takes the same lock.
        uint32_t n;
        {
            std::lock_guard<spin_lock> hold(synch_lock_);
            n = synch_entities_.size();
        }
        if (n > ordinary_limit && !contains(e->id)) {
            log_printf("!too many network synch entities [more than 256] [%s]",
                       e->name.c_str() ? e->name.c_str() : "");
            return false;
        }
    }
    e->state_flags |= uobject_in_net_sync;
    std::lock_guard<spin_lock> hold(synch_lock_);
    const uint32_t i = entity_at(e->id);
    if (i < synch_entities_.size() && synch_entities_[i].id == e->id) return true;
    entity_entry n{e->id, weak_ref()};
    n.entity.set_object(e);
    if (!synch_entities_.insert(i, static_cast<entity_entry&&>(n))) return false;
    for (uint32_t s = 0; s < slot_count_; ++s)
        if (!insert_key(key(s, e->id))) return false;
    return true;
}

bool net_synch_registry::remove_synch_entity(uobject* e) {
    if (!e || e->is_local() || !e->is_replicable()) return false;
    e->state_flags &= ~uint32_t(uobject_in_net_sync);
    std::lock_guard<spin_lock> hold(synch_lock_);
    const uint32_t i = entity_at(e->id);
    if (i >= synch_entities_.size() || synch_entities_[i].id != e->id) return false;
    // Erasing in place keeps the order the binary search depends on.
    synch_entities_.erase(i);
    for (uint32_t s = 0; s < slot_count_; ++s) {
        const uint32_t k = key(s, e->id);
        const uint32_t j = key_at(k);
        if (j < synch_priorities_.size() && synch_priorities_[j].key == k) synch_priorities_.erase(j);
    }
    return true;
}

void net_synch_registry::clear_synch_entities() {
    std::lock_guard<spin_lock> hold(synch_lock_);
    synch_entities_.free();
    synch_priorities_.free();
    // With the count back at 0, entities registered later get no accumulators until a slot is
    // added again.
    slot_count_ = 0;
}

uint32_t net_synch_registry::add_synch_slot(uint32_t slot) {
    std::lock_guard<spin_lock> hold(synch_lock_);
    // The slot occupies the upper 16 bits of the key, so slot 2 with id 5 gives 131077; a larger
    // slot would not fit.
    if (slot >= 0xFFFFu) return synch_entities_.size();
    if (slot + 1 > slot_count_) slot_count_ = slot + 1;
    for (const entity_entry& e : synch_entities_)
        insert_key(key(slot, e.id));
    return synch_entities_.size();
}

void net_synch_registry::rank_synch_entities(uint32_t slot, const vec3f& position, const vec3f& view,
                                             u_vector<ranked>& out) {
    {
        std::lock_guard<spin_lock> hold(synch_lock_);
        out.clear();
        if (!out.reserve(synch_entities_.size())) return;
        for (const entity_entry& s : synch_entities_) {
            uobject* e = s.entity.get<uobject>();
            float acc = 0.0f;
            const uint32_t k = key(slot, s.id);
            const uint32_t j = key_at(k);
            const bool has = j < synch_priorities_.size() && synch_priorities_[j].key == k;
            if (e) {
                const vec3f offset{e->world.m[3][0] - position.x, e->world.m[3][1] - position.y,
                                   e->world.m[3][2] - position.z};
                const float d = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
                // An entity exactly at the position has no direction; the zero vector avoids
                // dividing by 0 and gives a facing of 0.
                const vec3f u = d > 0.0f ? vec3f{offset.x / d, offset.y / d, offset.z / d} : vec3f{0, 0, 0};
                float facing = u.x * view.x + u.y * view.y + u.z * view.z;
                facing = facing < 0.0f ? 0.0f : (facing > 1.0f ? 1.0f : facing);
                // At priority 1 and distance 3, an entity straight ahead gains 0.5 and one to the
                // side or behind gains 0.25.
                float inc = e->get_net_priority() * std::sqrt(1.0f / (d + 1.0f)) * (facing + 1.0f) * 0.5f;
                // Also catches NaN, which would otherwise stay in the accumulator through every
                // later addition.
                if (!(inc > 0.0f)) inc = 0.0f;
                if (has) synch_priorities_[j].priority += inc;
            }
            // An entity whose weak reference no longer resolves gains nothing but is still listed
            // with its old total.
            if (has) acc = synch_priorities_[j].priority;
            out.push_back(ranked{s.id, s.entity, acc});
        }
    }
    // Sorting touches only the caller's list, so it runs after the lock is released.
    shell_sort(out.begin(), out.end(),
               [](const ranked& a, const ranked& b) { return a.priority > b.priority; });
}

uint32_t net_synch_registry::reset_synch_priorities(uint32_t slot, const ranked* sent, uint32_t count) {
    std::lock_guard<spin_lock> hold(synch_lock_);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = key(slot, sent[i].id);
        const uint32_t j = key_at(k);
        // Pairs removed since the ranking are skipped, yet the returned count still includes them.
        if (j < synch_priorities_.size() && synch_priorities_[j].key == k)
            synch_priorities_[j].priority = 0.0f;
    }
    return count;
}

void net_synch_registry::ids(u_vector<uint16_t>& out) {
    std::lock_guard<spin_lock> hold(synch_lock_);
    out.clear();
    if (!out.reserve(synch_entities_.size())) return;
    for (const entity_entry& e : synch_entities_)
        out.push_back(e.id);
}

bool net_synch_registry::contains(uint16_t id) {
    std::lock_guard<spin_lock> hold(synch_lock_);
    const uint32_t i = entity_at(id);
    return i < synch_entities_.size() && synch_entities_[i].id == id;
}

uint32_t net_synch_registry::size() {
    std::lock_guard<spin_lock> hold(synch_lock_);
    return synch_entities_.size();
}

float net_synch_registry::priority(uint32_t slot, uint16_t id) {
    std::lock_guard<spin_lock> hold(synch_lock_);
    const uint32_t k = key(slot, id);
    const uint32_t j = key_at(k);
    // Accumulators start at 0 and only grow or reset, so -1 cannot be mistaken for a stored value.
    return j < synch_priorities_.size() && synch_priorities_[j].key == k ? synch_priorities_[j].priority
                                                                         : -1.0f;
}
