/*
 * Keeps a list sorted by entity id, so that lookup, insertion and removal share one binary search.
 * add filters the entity first and sets its flag only once the entry is in; remove clears the flag
 * again. The entries hold weak references, so being listed does not keep an entity alive.
 */
#include "game/level/net_sync_list.h"

#include "core/log/log.h"
#include "game/entity/uobject.h"
#include "game/session/net/net_session.h"

uint32_t net_sync_list::lower_bound(uint16_t id) const {
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (entries_[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

bool net_sync_list::contains(uint16_t id) const {
    const uint32_t i = lower_bound(id);
    return i < entries_.size() && entries_[i].id == id;
}

bool net_sync_list::add(uobject* e, bool level_running) {
    if (!e || !g_net_session.running()) return false;
    if (e->is_local() || !e->is_replicable()) return false;
    if (!(e->state_flags & uobject_replicated) || (e->state_flags & uobject_destroying)) return false;
    const float priority = e->get_net_priority();
    if (priority < 0.0f || e->live_parent()) return false;
    // Comes before the limits, so offering a listed entity again succeeds even when the level is
    // stopped or the list is full.
    if (contains(e->id)) return true;
    if (priority <= 1.0f) {
        if (!level_running) return false;
        // With 255 entries one more ordinary entity fits; at 256 it is refused. Priorities above 1
        // skip this test.
        if (entries_.size() > ordinary_limit) {
            log_printf("!too many network synch entities [more than 256] [%s]",
                       e->name.c_str() ? e->name.c_str() : "");
            return false;
        }
    }
    entry n{e->id, weak_ref()};
    n.object.set_object(e);
    if (!entries_.insert(lower_bound(e->id), n)) return false;
    e->state_flags |= uobject_in_net_sync;
    return true;
}

void net_sync_list::remove(uobject* e) {
    if (!e) return;
    const uint32_t i = lower_bound(e->id);
    if (i < entries_.size() && entries_[i].id == e->id) entries_.erase(i);
    // Cleared even when the id was not listed.
    e->state_flags &= ~uint32_t(uobject_in_net_sync);
    if (entries_.empty()) entries_.free();
}

void net_sync_list::clear() {
    entries_.free();
}
