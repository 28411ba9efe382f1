/*
 * Keeps requests for particle effects in fixed rings and turns them into entities, either at once
 * or on a task pool. A request is stored first; a task then copies it under the lock, makes the
 * entity without the lock and writes the result back if the slot still holds that request. Effects
 * pushed out of a full ring are asked to stop and move to a ring of retired ones, which are
 * finished when that fills up too. Ready-made particle systems take a separate list with its own
 * lock. The services at the end carry the work out through the renderer's particle library and the
 * entity manager.
 */
#include "game/level/environment/level_particles.h"

#include <mutex>

#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "platform/os/os_sync.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/world_classes.h"
#include "urender/front/crender.h"

// Takes the oldest entry. The slot is blanked because a queued task may still point to it; the
// empty name tells run_task to leave it alone.
bool level_particle_ring::pop(level_particle_request& out) {
    if (count == 0) return false;
    out = static_cast<level_particle_request&&>(entries[head]);
    entries[head] = level_particle_request{};
    head = (head + 1) % capacity;
    --count;
    return true;
}

// There must be a free slot: a push into a full ring would overwrite the oldest entry. Slots never
// move, so the returned reference stays valid, though its content may be replaced later.
level_particle_request& level_particle_ring::push(level_particle_request&& r) {
    level_particle_request& slot = entries[tail];
    slot = static_cast<level_particle_request&&>(r);
    tail = (tail + 1) % capacity;
    ++count;
    return slot;
}

// Expects particle_lock to be held. The test is strict: with a limit of 10, a ring of 11 drops one
// entry and the following push brings it back to 11.
void level_particles::make_room(level_particle_services& s, level_particle_ring& ring) {
    level_particle_request old;
    while (ring.count > level_particle_ring::live_limit && ring.pop(old)) {
        // Nothing to stop: the effect has ended, or its entity was never made.
        if (!old.particles.is_alive()) continue;
        s.request_stop(old.particles);
        // The retired ring is full, so its oldest effect gets no more time to fade and is finished
        // outright.
        if (retired.count >= level_particle_ring::capacity) {
            level_particle_request gone;
            retired.pop(gone);
            if (gone.particles.is_alive()) s.finish(gone.particles);
        }
        retired.push(static_cast<level_particle_request&&>(old));
    }
}

// Only stores the request; run_task makes the entity. Null means that the name is empty or
// unknown, or that the effect is out of view.
level_particle_request* level_particles::spawn(level_particle_services& s, const matrix_43T& pose,
                                               const vec3f& offset, const str_shared& name,
                                               const weak_ref& attach, const str_shared& bone,
                                               uint32_t color) {
    uint32_t flags = 0;
    if (name.empty() || !s.effect_flags(name, flags)) return nullptr;
    // Effects with this flag skip the view test and go to the long-lived ring, the one that saved
    // games keep.
    const bool always = (flags & always_flag) != 0;
    if (!always && !s.visible({pose.m[0][3], pose.m[1][3], pose.m[2][3]}, cull_radius)) return nullptr;
    level_particle_request r;
    r.pose = pose;
    r.offset = offset;
    r.name = name;
    r.attach = attach;
    r.bone = bone;
    r.color = color;
    level_particle_ring& ring = always ? long_lived : normal;
    // Held over both steps, so no other thread can fill the room between making it and using it.
    lock_guard<spin_lock> hold(particle_lock);
    make_room(s, ring);
    return &ring.push(static_cast<level_particle_request&&>(r));
}

// May run on a worker while the game thread reuses the slot, so it works from a copy and looks at
// the slot again before storing the entity.
void level_particles::run_task(level_particle_services& s, level_particle_request* entry) {
    if (!entry) return;
    level_particle_request copy;
    {
        lock_guard<spin_lock> hold(particle_lock);
        // An empty name marks a slot that was popped; a living entity means the request was
        // already served.
        if (entry->name.empty() || entry->particles.is_alive()) return;
        copy = *entry;
    }
    // Made without the lock, as other threads would otherwise spin for as long as the entity takes
    // to build.
    const weak_ref made = s.make_particles(copy);
    if (!made.is_alive()) return;
    bool kept;
    {
        lock_guard<spin_lock> hold(particle_lock);
        // Reused while the entity was made: the entry is someone else's now.
        kept = !entry->particles.is_alive() && entry->name == copy.name;
        if (kept) entry->particles = made;
    }
    // The new entity has no slot to own it, so it is destroyed instead of playing on untracked.
    if (!kept) {
        s.discard(made);
        return;
    }
    if (copy.attach.is_alive() && !copy.bone.empty()) s.attach(made, copy.attach, copy.bone);
}

// Each slot gets one job for good, holding its address and this object's, so the object must stay
// where it is. The job's address is also the key by which finish_tasks cancels its tasks.
level_particles::level_particles() {
    for (uint32_t i = 0; i < level_particle_ring::capacity; ++i) {
        jobs_[0][i] = particle_job{this, &normal.entries[i]};
        jobs_[1][i] = particle_job{this, &long_lived.entries[i]};
    }
}

void level_particles::particle_task(void* p) {
    const particle_job& job = *static_cast<const particle_job*>(p);
    level_particles& self = *job.owner;
    self.run_task(*self.services_, job.entry);
    // Counted down last: finish_tasks takes zero to mean that no task touches this object any
    // more.
    self.queued_.fetch_sub(1, std::memory_order_acq_rel);
}

void level_particles::once_task(void* p) {
    level_particles& self = *static_cast<level_particles*>(p);
    self.run_once_task(*self.services_);
    self.queued_.fetch_sub(1, std::memory_order_acq_rel);
}

// Runs the request at once without a pool, or for an entry outside both rings, which has no job.
// The services are kept by address and must outlive the queued tasks.
void level_particles::queue_task(level_particle_services& s, level_particle_request* entry, taskpool* pool) {
    if (!entry) return;
    const bool in_normal = entry >= normal.entries && entry < normal.entries + level_particle_ring::capacity;
    const bool in_long =
        entry >= long_lived.entries && entry < long_lived.entries + level_particle_ring::capacity;
    if (!pool || !(in_normal || in_long)) {
        run_task(s, entry);
        return;
    }
    // Written only when they change: tasks already queued read them.
    if (services_ != &s) services_ = &s;
    if (pool_ != pool) pool_ = pool;
    particle_job& job = in_normal ? jobs_[0][entry - normal.entries] : jobs_[1][entry - long_lived.entries];
    // Counted before the push; a fast worker could otherwise count down first and wrap the
    // unsigned counter.
    queued_.fetch_add(1, std::memory_order_acq_rel);
    pool->push(task{&particle_task, &job});
}

// The tasks are not tied to a particular entry: each takes one from the list, so one task is
// needed per stored effect.
void level_particles::queue_once_task(level_particle_services& s, taskpool* pool) {
    if (!pool) {
        run_once_task(s);
        return;
    }
    // Written only when they change: tasks already queued read them.
    if (services_ != &s) services_ = &s;
    if (pool_ != pool) pool_ = pool;
    queued_.fetch_add(1, std::memory_order_acq_rel);
    pool->push(task{&once_task, this});
}

// Cancels what has not started and waits for the rest. A cancelled task never counts itself down,
// so that is done here: with 5 queued and 3 cancelled, the loop waits for 2.
void level_particles::finish_tasks() {
    if (!pool_) return;
    if (queued_.load(std::memory_order_acquire) != 0) {
        uint32_t taken = pool_->cancel_tasks(this);
        for (auto& ring : jobs_)
            for (particle_job& j : ring)
                taken += pool_->cancel_tasks(&j);
        if (taken) queued_.fetch_sub(taken, std::memory_order_acq_rel);
    }
    // Run queued work meanwhile: on a pool without workers nobody else would.
    while (queued_.load(std::memory_order_acquire) != 0)
        if (!pool_->run_one()) plat::cpu_relax();
}

void level_particles::save_long(level_particle_services& s, archive_stream& ar) {
    lock_guard<spin_lock> hold(particle_lock);
    // The count is needed before the records, so living entries are counted first and dead ones
    // skipped while writing: alive, dead, alive gives two records, from entries 0 and 2.
    uint32_t count = 0;
    for (uint32_t i = 0; i < long_lived.count; ++i)
        count += long_lived.at(i).particles.is_alive();
    uint32_t index = 0;
    io_array(ar, 0, "long_particles", "rec_%04d", count, [&](archive_stream& e, uint32_t) {
        while (!long_lived.at(index).particles.is_alive())
            ++index;
        level_particle_request& r = long_lived.at(index++);
        // 0xFFFF stands for no parent, and load_long reads it that way.
        uint16_t parent = r.attach.is_alive() ? s.id_of(r.attach) : uint16_t(0xFFFF);
        uint32_t life = uint32_t(s.lifetime_of(r.particles));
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
        // The parent is looked up by id at this point; if it is not alive, the effect plays
        // unattached.
        const weak_ref attach = parent != 0xFFFF ? s.entity_by_id(parent) : weak_ref();
        // As a new request: its entity is made again, so the effect plays after the load.
        run_task(s, spawn(s, r.pose, r.offset, r.name, attach, r.bone, r.color));
        // An effect that spawn refuses, such as an unknown name, is skipped without failing the
        // load.
        return true;
    });
}

bool level_particles::spawn_once(const matrix_43T& pose, ref_ptr<particle_effect> system) {
    if (!system) return false;
    lock_guard<spin_lock> hold(once_lock_);
    level_particle_once* r = once_.emplace_back();
    // No memory for another entry: the effect is not stored.
    if (!r) return false;
    r->pose = pose;
    r->system = static_cast<ref_ptr<particle_effect>&&>(system);
    return true;
}

// Takes the newest entry, one per call. It is moved out under the lock and adopted after it, and
// the local reference keeps the system alive during the call.
bool level_particles::run_once_task(level_particle_services& s) {
    level_particle_once r;
    {
        lock_guard<spin_lock> hold(once_lock_);
        if (once_.empty()) return false;
        r = static_cast<level_particle_once&&>(once_.back());
        once_.pop_back();
    }
    s.adopt_particles(r.pose, r.system.get());
    return true;
}

void level_particles::clear() {
    // Must come before the locks are taken, since the tasks it waits for take the same locks.
    finish_tasks();
    {
        lock_guard<spin_lock> hold(once_lock_);
        once_.clear();
    }
    lock_guard<spin_lock> hold(particle_lock);
    for (level_particle_ring* ring : {&normal, &long_lived, &retired}) {
        level_particle_request gone;
        while (ring->pop(gone)) {
        }
        ring->head = ring->tail = 0;
    }
}

namespace {

// Null when the object is gone and also when it is of another class, so callers need one test for
// both.
uobject_particles* particles_of(const weak_ref& w) {
    uobject* o = w.get<uobject>();
    return o ? uobject_cast<uobject_particles>(o) : nullptr;
}

// The pose's rotation rows carry the translation in their fourth components.
matrix from_pose(const matrix_43T& pose) {
    matrix m = matrix::identity();
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
            m.m[i][k] = pose.m[i][k];
        // The target matrix keeps its translation in the fourth row: a 5 in pose.m[0][3] lands in
        // m.m[3][0].
        m.m[3][i] = pose.m[i][3];
    }
    return m;
}

} // namespace

bool game_particle_services::effect_flags(const str_shared& name, uint32_t& flags) {
    const particles_library* lib = g_render ? g_render->particle_library() : nullptr;
    return lib && lib->find_effect(name, flags);
}

// Without a renderer or library nothing counts as visible.
bool game_particle_services::visible(const vec3f& centre, float radius) {
    const particles_library* lib = g_render ? g_render->particle_library() : nullptr;
    return lib && lib->in_cull_view(centre, radius);
}

void game_particle_services::request_stop(const weak_ref& particles) {
    if (uobject_particles* p = particles_of(particles)) p->stop_request = 1;
}

void game_particle_services::finish(const weak_ref& particles) {
    if (uobject_particles* p = particles_of(particles)) p->finish();
}

int32_t game_particle_services::lifetime_of(const weak_ref& particles) {
    const uobject_particles* p = particles_of(particles);
    return p ? p->lifetime : -1;
}

uint16_t game_particle_services::id_of(const weak_ref& entity) {
    const uobject* o = entity.get<uobject>();
    return o ? o->id : uint16_t(0xFFFF);
}

weak_ref game_particle_services::entity_by_id(uint16_t id) {
    return g_entity_manager ? g_entity_manager->get_by_id(id) : weak_ref();
}

// The entity is created at the identity pose and gets its real one from start(). If that fails it
// is destroyed again, so no idle entity stays behind.
weak_ref game_particle_services::make_particles(const level_particle_request& r) {
    if (!g_entity_manager) return weak_ref();
    const uint16_t id = g_entity_manager->allocate_high();
    const weak_ref made = g_entity_manager->spawn_entity(
        make_clsid("PARTICLES"), static_data_key_none, id, 0xFFFF, str_shared(""), str_shared(""),
        matrix_43T::identity(), nullptr, 0, false, false, nullptr);
    uobject_particles* p = particles_of(made);
    if (!p) return weak_ref();
    if (!p->start(from_pose(r.pose), r.offset, r.name, uint32_t(r.lifetime), r.color)) {
        g_entity_manager->request_destroy(p, false);
        return weak_ref();
    }
    return made;
}

void game_particle_services::discard(const weak_ref& particles) {
    if (uobject* o = particles.get<uobject>())
        if (g_entity_manager) g_entity_manager->request_destroy(o, false);
}

void game_particle_services::attach(const weak_ref& particles, const weak_ref& entity,
                                    const str_shared& bone) {
    // The attachment is queued by id, so both objects must still exist here to give theirs.
    const uobject* p = particles.get<uobject>();
    const uobject* e = entity.get<uobject>();
    if (p && e && g_entity_manager)
        g_entity_manager->queue_attach(p->id, e->id, bone, matrix_43T::identity(), false, false);
}

// Like make_particles, but the entity takes over a system that already exists, so its name comes
// from that system.
bool game_particle_services::adopt_particles(const matrix_43T& pose, particle_effect* system) {
    if (!g_entity_manager || !system) return false;
    const uint16_t id = g_entity_manager->allocate_high();
    const weak_ref made = g_entity_manager->spawn_entity(
        make_clsid("PARTICLES"), static_data_key_none, id, 0xFFFF, str_shared(""), str_shared(""),
        matrix_43T::identity(), nullptr, 0, false, false, nullptr);
    uobject_particles* p = particles_of(made);
    if (!p) return false;
    p->effect_name = system->name();
    p->attach(from_pose(pose), system, 0xFFFFFFFFu, 0xFFFFFFFFu);
    return true;
}
