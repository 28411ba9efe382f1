/*
 * Finds the first record of a name by binary search, then walks forward while the name stays the
 * same. depth_ counts the dispatches running inside one another; while it is above zero the table
 * neither grows nor shrinks, so subscribing and unsubscribing leave work that the outermost
 * dispatch settles. The public methods that change or dispatch take the owner lock, and the
 * private ones rely on it being held.
 */
#include "game/level/events/level_event_subscriptions.h"

#include "core/containers/sort.h"
#include "core/threading/spin_lock.h"
#include "game/entity/uobject/uobject.h"

namespace {

// Orders by the address of the pool entry, not by spelling, so it must stay the order lower_bound
// searches by.
bool before(const level_event_record& a, const level_event_record& b) {
    return a.name.entry() < b.name.entry();
}

bool is_ancestor_or_self(const uobject* a, const uobject* b) {
    // Parent chains are short; the bound keeps a damaged chain from looping.
    for (uint32_t depth = 0; b && depth < 256; ++depth) {
        if (a == b) return true;
        b = b->parent.get<uobject>();
    }
    return false;
}

bool tree_test(const uobject* a, const uobject* b, uint32_t depth) {
    // A null object, at the top or among the children, answers false; the depth bound ends the
    // descent if the child links form a loop.
    if (!a || !b || depth > 64) return false;
    if (is_ancestor_or_self(a, b) || is_ancestor_or_self(b, a)) return true;
    for (const weak_ref& c : b->children)
        if (tree_test(a, c.get<uobject>(), depth + 1)) return true;
    return false;
}

} // namespace

bool in_one_attachment_tree(const uobject* a, const uobject* b) {
    return tree_test(a, b, 0);
}

// Returns the first index whose entry is not below name, or size() when there is none. With
// entries 10, 20, 20, 30 and name 20, hi falls to 2 and then 1, lo rises to 1, and 1 is returned.
uint32_t level_event_subscriptions::lower_bound(const str_entry* name) const {
    uint32_t lo = 0, hi = uint32_t(records_.size());
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (records_[mid].name.entry() < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void level_event_subscriptions::subscribe(const str_shared& name, const delegate& call, uobject* filter) {
    owner_lock_scope hold(owner_);
    level_event_record r{name, call, filter};
    if (depth_) {
        pending_.push_back(static_cast<level_event_record&&>(r));
        return;
    }
    // Inserting at the lower bound puts a new record before the older ones of its name, so the
    // newest is called first.
    records_.insert(lower_bound(name.entry()), r);
}

bool level_event_subscriptions::unsubscribe(const str_shared& name, const delegate& call) {
    owner_lock_scope hold(owner_);
    for (uint32_t i = lower_bound(name.entry()); i < records_.size() && records_[i].name == name; ++i) {
        if (!(records_[i].call == call)) continue;
        if (depth_) {
            // The record keeps its name, so the table stays sorted and searchable until the sweep.
            records_[i].call.clear();
            removed_ = true;
        } else {
            records_.erase(i);
        }
        return true;
    }
    // A subscription made during the running dispatch has not joined the table yet.
    for (uint32_t i = 0; i < pending_.size(); ++i)
        if (pending_[i].name == name && pending_[i].call == call) {
            pending_.erase(i);
            return true;
        }
    return false;
}

void level_event_subscriptions::dispatch_by_name(const str_shared& name, uobject* sender, uint32_t mode) {
    owner_lock_scope hold(owner_);
    const uint32_t first = lower_bound(name.entry());
    if (first < records_.size() && records_[first].name == name) dispatch_run(first, sender, mode);
}

void level_event_subscriptions::dispatch_by_crc(uint32_t name_crc, uobject* sender, uint32_t mode) {
    owner_lock_scope hold(owner_);
    // The table is not ordered by CRC, so this search is linear.
    for (uint32_t i = 0; i < records_.size(); ++i)
        if (records_[i].name.crc() == name_crc && !records_[i].name.empty()) {
            // The records of one name lie together; the first found starts them.
            dispatch_run(i, sender, mode);
            return;
        }
}

void level_event_subscriptions::dispatch_run(uint32_t first, uobject* sender, uint32_t mode) {
    ++depth_;
    const str_shared name = records_[first].name;
    // Subscriptions wait in the pending list and removals only clear, so the indices hold.
    for (uint32_t i = first; i < records_.size() && records_[i].name == name; ++i) {
        const level_event_record& r = records_[i];
        if (r.call.empty()) continue;
        const bool accepted =
            !r.filter || r.filter == sender || (mode != 0 && in_one_attachment_tree(r.filter, sender));
        if (accepted) r.call.invoke();
    }
    // A nested dispatch takes depth_ from 1 to 2 and back to 1, and returns here; only the
    // outermost reaches the clean-up.
    if (--depth_) return;
    if (removed_) {
        // Going backwards, an erase shifts only records already checked.
        for (uint32_t i = uint32_t(records_.size()); i-- > 0;)
            if (records_[i].call.empty()) records_.erase(i);
        removed_ = false;
    }
    if (pending_.size()) {
        shell_sort(pending_.begin(), pending_.end(), before);
        for (level_event_record& r : pending_)
            records_.insert(lower_bound(r.name.entry()), r);
        pending_.clear();
    }
}

void level_event_subscriptions::clear_pending() {
    owner_lock_scope hold(owner_);
    pending_.clear();
}
