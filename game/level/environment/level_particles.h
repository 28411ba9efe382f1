// The level's own particle effects (footsteps, wall marks, track effects) in bounded rings: the
// normal ring, the long ring (effects that always play, saved with the game) and the retirement
// ring of effects pushed out of a full ring, which finish there. A ring holds at most 410 live
// effects; the retirement ring at most 512 finishing ones. Every ring edit is under one spin lock;
// entity creation happens outside it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "urender/particles/particle_effect.h"

class archive_stream;
class taskpool;

struct level_particle_request {
    matrix_43T pose{};
    vec3f offset{0, 0, 0};
    str_shared name;
    weak_ref attach;
    str_shared bone;
    weak_ref particles;
    int32_t lifetime = -1;
    uint32_t color = 0;
};

struct level_particle_ring {
    static constexpr uint32_t capacity = 512;
    static constexpr uint32_t live_limit = 409;
    level_particle_request entries[capacity];
    uint32_t head = 0, tail = 0, count = 0;

    level_particle_request& oldest() { return entries[head]; }
    // Takes the oldest out into `out` (moved); false when empty.
    bool pop(level_particle_request& out);
    // At the tail; the caller has made room.
    level_particle_request& push(level_particle_request&& r);
    level_particle_request& at(uint32_t i) { return entries[(head + i) % capacity]; }
};

// An effect already made and started, waiting for the entity that will carry it.
struct level_particle_once {
    matrix_43T pose{};
    ref_ptr<particle_effect> system;
};

// What the rings ask of the effects and the view; the level installs the game's.
class level_particle_services {
  public:
    virtual ~level_particle_services() = default;
    // False when the library has no effect of that name; flags gets its flags (4: always plays).
    virtual bool effect_flags(const str_shared& name, uint32_t& flags) = 0;
    // Whether a sphere at the point is in the culling view.
    virtual bool visible(const vec3f& centre, float radius) = 0;
    // A retired effect's entity: asked to stop at its next update.
    virtual void request_stop(const weak_ref& particles) = 0;
    // A finishing effect pushed out of the retirement ring: finish it unless it is about to go.
    virtual void finish(const weak_ref& particles) = 0;
    // The entity's current lifetime (-1 without one) and id for the saved form.
    virtual int32_t lifetime_of(const weak_ref& particles) = 0;
    virtual uint16_t id_of(const weak_ref& entity) = 0;
    virtual weak_ref entity_by_id(uint16_t id) = 0;
    // A started "PARTICLES" entity for the request; empty when none could be made or started (the
    // maker destroys what it made then).
    virtual weak_ref make_particles(const level_particle_request& r) = 0;
    // An entity the ring no longer wants (its entry was reused meanwhile).
    virtual void discard(const weak_ref& particles) = 0;
    // Hangs the effect on the entity's bone.
    virtual void attach(const weak_ref& particles, const weak_ref& entity, const str_shared& bone) = 0;
    // A new "PARTICLES" entity carrying the system at the pose for the system's own lifetime; false
    // when none could be made (the system is dropped with the record).
    virtual bool adopt_particles(const matrix_43T& pose, particle_effect* system) = 0;
};

// The game's: effects from the render front end's library, entities through the entity manager.
class game_particle_services : public level_particle_services {
  public:
    bool effect_flags(const str_shared& name, uint32_t& flags) override;
    bool visible(const vec3f& centre, float radius) override;
    void request_stop(const weak_ref& particles) override;
    void finish(const weak_ref& particles) override;
    int32_t lifetime_of(const weak_ref& particles) override;
    uint16_t id_of(const weak_ref& entity) override;
    weak_ref entity_by_id(uint16_t id) override;
    weak_ref make_particles(const level_particle_request& r) override;
    void discard(const weak_ref& particles) override;
    void attach(const weak_ref& particles, const weak_ref& entity, const str_shared& bone) override;
    bool adopt_particles(const matrix_43T& pose, particle_effect* system) override;
};

class level_particles {
  public:
    static constexpr uint32_t always_flag = 4;
    static constexpr float cull_radius = 10.0f;

    level_particles();
    level_particles(const level_particles&) = delete;
    level_particles& operator=(const level_particles&) = delete;
    // Queued tasks are taken back or waited for: none outlives the rings it reads.
    ~level_particles() { finish_tasks(); }

    // Puts a request in its ring; null when it is dropped (no name, no such effect, unseen). The
    // entry returned is the one the particle task fills.
    level_particle_request* spawn(level_particle_services& s, const matrix_43T& pose, const vec3f& offset,
                                  const str_shared& name, const weak_ref& attach, const str_shared& bone,
                                  uint32_t color);
    // The particle task of an entry spawn returned: makes its entity outside the lock and keeps it
    // unless the entry was reused meanwhile.
    void run_task(level_particle_services& s, level_particle_request* entry);
    // The particle task of the entry as a task of the pool (s must outlive it); without a pool it
    // runs here.
    void queue_task(level_particle_services& s, level_particle_request* entry, taskpool* pool);
    // The one-shot task likewise.
    void queue_once_task(level_particle_services& s, taskpool* pool);
    // Takes back the queued tasks and waits for the running ones (the level goes).
    void finish_tasks();
    uint32_t tasks_queued() const { return queued_.load(std::memory_order_acquire); }
    // The "long_particles" array of the saved game: every long effect whose entity lives.
    void save_long(level_particle_services& s, archive_stream& ar);
    // Spawns every saved long effect again; false when the archive failed.
    bool load_long(level_particle_services& s, archive_stream& ar);
    // Queues a made effect for its own entity; false without a system or memory.
    bool spawn_once(const matrix_43T& pose, ref_ptr<particle_effect> system);
    // The one-shot task: takes the newest record out and hands its system to a new entity; false
    // when the list was empty. Nothing of the record stays with the level.
    bool run_once_task(level_particle_services& s);
    uint32_t pending_once() const { return once_.size(); }
    void clear();

    spin_lock particle_lock;
    level_particle_ring normal, long_lived, retired;

  private:
    spin_lock once_lock_;
    u_vector<level_particle_once> once_;

    // A task's argument: one per slot of the two rings effects are spawned into, so that a task
    // is taken back by its entry.
    struct particle_job {
        level_particles* owner;
        level_particle_request* entry;
    };
    static void particle_task(void* job);
    static void once_task(void* owner);
    particle_job jobs_[2][level_particle_ring::capacity];
    level_particle_services* services_ = nullptr;
    taskpool* pool_ = nullptr;
    std::atomic<uint32_t> queued_{0};

    void make_room(level_particle_services& s, level_particle_ring& ring);
};
