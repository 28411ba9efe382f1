/*
 * Keeps particle requests in fixed rings and limits how many stay live. spawn files a request as
 * normal or long-lived by its effect's flags; make_room first moves the oldest surplus into the
 * retired ring, asking each effect to stop. Long-lived effects are saved as records and come back
 * through spawn. particle_lock guards the rings: the ring methods and make_room take no lock
 * themselves and rely on the caller holding it.
 */
#include "game/level/level_particles.h"

#include <mutex>

#include "core/archive/archive_io.h"
#include "core/threading/lock_guard.h"

bool level_particle_ring::pop(level_particle_request& out) {
    if (count == 0) return false;
    out = static_cast<level_particle_request&&>(entries[head]);
    // Resetting the slot drops the strings and references it would otherwise hold until reused.
    entries[head] = level_particle_request{};
    head = (head + 1) % capacity;
    --count;
    return true;
}

// Does not check for a full ring, so the caller must have made room; the slot after the last is 0
// again.
level_particle_request& level_particle_ring::push(level_particle_request&& r) {
    level_particle_request& slot = entries[tail];
    slot = static_cast<level_particle_request&&>(r);
    tail = (tail + 1) % capacity;
    ++count;
    return slot;
}

void level_particles::make_room(level_particle_services& s, level_particle_ring& ring) {
    level_particle_request old;
    // Trims to live_limit before the push, so a ring holds at most live_limit + 1 requests
    // afterwards.
    while (ring.count > level_particle_ring::live_limit && ring.pop(old)) {
        // A request without a living effect has nothing to stop and just drops out.
        if (!old.particles.is_alive()) continue;
        s.request_stop(old.particles);
        // With the retired ring full, its oldest effect is finished at once to free a slot for
        // this one.
        if (retired.count >= level_particle_ring::capacity) {
            level_particle_request gone;
            retired.pop(gone);
            if (gone.particles.is_alive()) s.finish(gone.particles);
        }
        retired.push(static_cast<level_particle_request&&>(old));
    }
}

level_particle_request* level_particles::spawn(level_particle_services& s, const matrix_43T& pose,
                                               const vec3f& offset, const str_shared& name,
                                               const weak_ref& attach, const str_shared& bone,
                                               uint32_t color) {
    uint32_t flags = 0;
    if (name.empty() || !s.effect_flags(name, flags)) return nullptr;
    const bool always = (flags & always_flag) != 0;
    // Effects with always_flag skip the visibility test; for the others the position is the pose's
    // fourth column.
    if (!always && !s.visible({pose.m[0][3], pose.m[1][3], pose.m[2][3]}, cull_radius)) return nullptr;
    level_particle_request r;
    r.pose = pose;
    r.offset = offset;
    r.name = name;
    r.attach = attach;
    r.bone = bone;
    r.color = color;
    level_particle_ring& ring = always ? long_lived : normal;
    lock_guard<spin_lock> hold(particle_lock);
    make_room(s, ring);
    // The pointer leads into the ring itself and holds only until the slot is popped or reused.
    return &ring.push(static_cast<level_particle_request&&>(r));
}

void level_particles::save_long(level_particle_services& s, archive_stream& ar) {
    lock_guard<spin_lock> hold(particle_lock);
    // io_array needs the count up front, and the lambda then skips the same dead entries: alive,
    // dead, alive gives a count of 2, taken from positions 0 and 2.
    uint32_t count = 0;
    for (uint32_t i = 0; i < long_lived.count; ++i)
        count += long_lived.at(i).particles.is_alive();
    uint32_t index = 0;
    io_array(ar, 0, "long_particles", "rec_%04d", count, [&](archive_stream& e, uint32_t) {
        while (!long_lived.at(index).particles.is_alive())
            ++index;
        level_particle_request& r = long_lived.at(index++);
        uint16_t parent = r.attach.is_alive() ? s.id_of(r.attach) : uint16_t(0xFFFF);
        uint32_t life = uint32_t(s.lifetime_of(r.particles));
        // Each io call stands before "&& ok", so later fields are still written after a failure.
        bool ok = io(e, "m", r.pose);
        ok = io(e, "v", r.offset) && ok;
        ok = io(e, "n", r.name) && ok;
        ok = io(e, "p", parent) && ok;
        ok = io(e, "b", r.bone) && ok;
        ok = io(e, "t", life) && ok;
        return io(e, "ac", r.color) && ok;
    });
}

bool level_particles::load_long(level_particle_services& s, archive_stream& ar) {
    uint32_t count = 0;
    return io_array(ar, 0, "long_particles", "rec_%04d", count, [&](archive_stream& e, uint32_t) {
        level_particle_request r;
        uint16_t parent = 0xFFFF;
        uint32_t life = 0;
        bool ok = io(e, "m", r.pose);
        ok = io(e, "v", r.offset) && ok;
        ok = io(e, "n", r.name) && ok;
        ok = io(e, "p", parent) && ok;
        ok = io(e, "b", r.bone) && ok;
        // The saved lifetime is not used: the effect starts afresh.
        ok = io(e, "t", life) && ok;
        ok = io(e, "ac", r.color) && ok;
        if (!ok) return false;
        const weak_ref attach = parent != 0xFFFF ? s.entity_by_id(parent) : weak_ref();
        // Takes the lock for each record, as load_long holds none. A null result, such as for an
        // effect out of sight, does not fail the load.
        spawn(s, r.pose, r.offset, r.name, attach, r.bone, r.color);
        return true;
    });
}

// Drops the requests only; no effect is asked to stop or finish here.
void level_particles::clear() {
    lock_guard<spin_lock> hold(particle_lock);
    for (level_particle_ring* ring : {&normal, &long_lived, &retired}) {
        level_particle_request gone;
        while (ring->pop(gone)) {
        }
        ring->head = ring->tail = 0;
    }
}
