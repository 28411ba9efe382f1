/*
 * Holds the current beams in one unsorted list, matched by the owner's link cell and the id. Each
 * submit first drops ended beams, then overwrites the matching record or appends one. Every public
 * method takes the spin lock itself, so none may be called with it held. Reads do not check
 * lifetimes: count and find can still report an ended beam until the next expire.
 */
#include "game/level/light_rays.h"

#include "core/threading/lock_guard.h"

void level_light_rays::submit(const weak_ref& owner, int32_t id, const matrix& frame, float length,
                              const str_shared& visual, uint32_t now_ms, uint32_t lifetime_ms) {
    if (!owner.cell()) return;
    // Runs before the lock below because expire takes the same lock.
    expire(now_ms);
    lock_guard<spin_lock> g(lock_);
    light_ray_record* r = nullptr;
    for (light_ray_record& x : rays_)
        if (x.owner.cell() == owner.cell() && x.id == id) r = &x;
    if (!r) {
        r = rays_.push_back(light_ray_record{});
        if (!r) return;
        r->owner = owner;
        r->id = id;
    }
    r->frame = frame;
    r->length = length;
    r->visual = visual;
    // May wrap past zero: 0xFFFFFF00 plus a lifetime of 0x200 gives 0x100. At 0xFFFFFFF0 the
    // signed difference in expire is negative and the beam stays; at 0x100 it is 0 and the beam
    // goes.
    r->until_ms = now_ms + lifetime_ms;
}

uint32_t level_light_rays::remove(const weak_ref& owner, int32_t id) {
    lock_guard<spin_lock> g(lock_);
    uint32_t kept = 0, gone = 0;
    for (uint32_t i = 0; i < rays_.size(); ++i) {
        const bool match = rays_[i].owner.cell() == owner.cell() && (id == -1 || rays_[i].id == id);
        if (match) {
            ++gone;
            continue;
        }
        // Compacts in place and keeps the order; the leftover tail is popped below.
        if (kept != i) rays_[kept] = rays_[i];
        ++kept;
    }
    while (rays_.size() > kept)
        rays_.pop_back();
    return gone;
}

void level_light_rays::expire(uint32_t now_ms) {
    lock_guard<spin_lock> g(lock_);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < rays_.size(); ++i) {
        // Wrapping time: a lifetime ended when now is at or past its end.
        if (int32_t(now_ms - rays_[i].until_ms) >= 0 || !rays_[i].owner.is_alive()) continue;
        if (kept != i) rays_[kept] = rays_[i];
        ++kept;
    }
    while (rays_.size() > kept)
        rays_.pop_back();
}

void level_light_rays::clear() {
    lock_guard<spin_lock> g(lock_);
    rays_.clear();
}

uint32_t level_light_rays::count() const {
    lock_guard<spin_lock> g(lock_);
    return rays_.size();
}

bool level_light_rays::find(const weak_ref& owner, int32_t id, light_ray_record& out) const {
    lock_guard<spin_lock> g(lock_);
    for (const light_ray_record& x : rays_)
        if (x.owner.cell() == owner.cell() && x.id == id) {
            out = x;
            return true;
        }
    return false;
}
