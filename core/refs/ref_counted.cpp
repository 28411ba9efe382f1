/*
 * Carries out destruction and weak upgrades for counted objects: a claim turns count 0 into the
 * negative dying marker, dispose follows, and the base destructor empties the weak cell under the
 * guard that an upgrade also holds.
 */
#include "core/refs/ref_counted.h"

#include "core/threading/spin_lock.h"

ref_counted::~ref_counted() {
    weak_link::detach(header_.link, header_.link_owner);
}

bool ref_counted::try_destroy() {
    if (!header_.try_claim()) return false;
    dispose(1);
    return true;
}

bool ref_counted::try_destroy_v0() {
    if (!header_.try_claim()) return false;
    dispose(0);
    return true;
}

bool refcounted_destroy_if_unused(ref_counted* obj) {
    std::atomic<int32_t>& c = obj->header().count;
    if (c.load(std::memory_order_relaxed) != 0) return false;
    c.store(ref_dying, std::memory_order_relaxed);
    obj->dispose(1);
    return true;
}

ref_counted* weak_link_lock_counted(weak_link* cell) {
    ref_counted* result = nullptr;
    spin_lock_take(cell->guard);
    if (weak_link** field = cell->target_field()) {
        ref_counted* obj = ref_counted::from_link_field(field);
        std::atomic<int32_t>& c = obj->header().count;
        int32_t n = c.load(std::memory_order_relaxed);
        // A failed exchange reloads n, so the loop ends with the count raised, say from 2 to 3, or
        // with n at 0 or below.
        while (n > 0 &&
               !c.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        }
        if (n > 0) result = obj;
    }
    spin_lock_release(cell->guard);
    return result;
}
