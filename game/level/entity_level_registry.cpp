/*
 * Keeps a list of NPC entries with a level each and tells the listeners when the highest level
 * changes. Updating, setting and removing share one sweep under the owner lock, which drops
 * invalid entries, applies the change and works out the maximum anew. Adding appends an entry and
 * then runs that same sweep.
 */
#include "game/level/entity_level_registry.h"

#include "core/threading/spin_lock.h"
#include "game/entity/uobject/uobject.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"

bool entity_level_registry::valid(const uobject* npc) {
    const base_npc* n = npc ? uobject_cast<base_npc>(npc) : nullptr;
    return n && n->is_alive() && (n->base_npc_flags & 1u) != 0;
}

void entity_level_registry::remove_listener(entity_level_listener* l) {
    for (uint32_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i] == l) {
            listeners_.erase(i);
            return;
        }
}

bool entity_level_registry::pass(op what, const uobject* npc, uint8_t level, bool notify) {
    const entity_manager* m = manager_ ? manager_ : g_entity_manager;
    // While the manager clears, nothing is touched and the answer is true for whatever NPC was
    // asked about.
    if (m && m->clearing()) return true;
    const bool taken = owner_lock_take(owner_);
    bool found = false;
    uint8_t highest = 0;
    for (uint32_t i = 0; i < entries_.size();) {
        const uobject* o = entries_[i].npc.get<uobject>();
        const bool mine = o && o == npc;
        const bool ok = valid(o);
        if (!ok || (mine && what == op::remove)) {
            // Only a valid entry counts as found; a dead one just goes.
            found = found || (mine && ok);
            // The last entry takes the place and is looked at next.
            if (i + 1 != entries_.size()) entries_[i] = static_cast<entry&&>(entries_.back());
            entries_.pop_back();
            continue;
        }
        if (mine) {
            found = true;
            if (what == op::set_level) entries_[i].level = level;
        }
        if (entries_[i].level > highest) highest = entries_[i].level;
        ++i;
    }
    highest_ = highest;
    // A quiet pass moves highest_ but not notified_, so the change is still owed: a quiet rise
    // from 0 to 3 followed by a notifying pass gives the listeners (0, 3).
    if (notify && highest != notified_) {
        const uint8_t previous = notified_;
        notified_ = highest;
        owner_lock_release(owner_, taken);
        // Listeners may come back into the registry, so they run with the lock free.
        for (uint32_t i = 0; i < listeners_.size(); ++i)
            listeners_[i]->on_level_changed(previous, highest);
    } else {
        owner_lock_release(owner_, taken);
    }
    return found;
}

bool entity_level_registry::update(const uobject* npc, bool notify) {
    return pass(op::update, npc, 0, notify);
}

bool entity_level_registry::set_level(const uobject* npc, uint8_t level, bool notify) {
    return pass(op::set_level, npc, level, notify);
}

bool entity_level_registry::remove(const uobject* npc, bool notify) {
    return pass(op::remove, npc, 0, notify);
}

bool entity_level_registry::add(uobject* npc, uint8_t level) {
    {
        owner_lock_scope hold(owner_);
        entry e;
        e.npc.set_object(npc);
        e.level = level;
        if (!entries_.push_back(static_cast<entry&&>(e))) return false;
    }
    // Runs after the scope has let the lock go; called inside it, the pass would reach the
    // listeners with the lock still held.
    return update(npc, true);
}
