// Particle pools: the six physics particle systems that particle effects share, one per particle
// type. An effect takes a slot for each of its particles, reads the simulated motion back and
// gives the slot up; the pool batches the creations and releases and hands them to the physics
// layer once before every simulation sub-step, so the layer sees one call of each per step.
//
// Threads: effects add and release from any game thread; the step flushes. Both sides take the
// pool's writer lock, read-backs its reader side. Calls into the layer take the scene's locks.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "physics/shells/shell_lock.h"
#include "physics/world_objects/particle_presets.h"
#include "physics/world_objects/world_objects.h"
#include "platform/physics_sdk/px_sdk.h"

struct ph_particle_pool_desc {
    uint16_t group = 16; // 15 collides with itself, 16 does not
    float restitution = 0, static_friction = 0, dynamic_friction = 0, damping = 0;
    uint16_t max_particles = 0x3FFF;
    uint32_t gravity = 1, self_collision = 0;
    uint32_t count_constant = 8;
    float float_a = 2.0f;
    uint8_t type_byte = 0;
    float float_b = 6.0f;
    uint32_t correct_moving = 0;
    float stiffness = 0, viscosity = 0, density = 0;
    vec3f acceleration{0, 0, 0};
    float rbody_coll_distance = 0, particle_size = 1;
};
ph_particle_pool_desc particle_pool_desc(uint32_t type, const particle_type_preset& preset);
// The layer's particle description for a pool (gpu: the world simulates on the graphics processor).
particle_desc particle_pool_system_desc(const ph_particle_pool_desc& d, bool gpu);

// An effect's particle as the pool sees it. The handle's low 14 bits are the slot (0x3FFF: none);
// its top two bits are the effect's own.
struct pool_particle {
    vec3f position{0, 0, 0};
    vec3f velocity{0, 0, 0};
    vec3f velocity_change{0, 0, 0}; // summed over read-backs
    uint16_t motion[3] = {};        // the last read-back's move back to the old place, halves
    uint16_t handle = 0x3FFF;
};
constexpr uint16_t pool_no_slot = 0x3FFF;

enum pool_slot_flag : uint32_t { pool_slot_used = 0x1, pool_slot_created = 0x2, pool_slot_releasing = 0x4 };

// One slot is the layer's 28-byte record: position, velocity, flags.
using pool_slot = particle_point;

class ph_particle_pool {
  public:
    enum state_t : uint32_t { made = 0, live_state = 1, destroying = 3, reset_state = 4 };

    explicit ph_particle_pool(const ph_particle_pool_desc& d);
    ~ph_particle_pool();
    ph_particle_pool(const ph_particle_pool&) = delete;
    ph_particle_pool& operator=(const ph_particle_pool&) = delete;

    // A free slot for the particle when there is one; a full pool leaves the handle as it was.
    void add_particle(pool_particle& p);
    // The slot is free again at once when the layer never saw the particle, else after the next
    // flush; the handle becomes none either way.
    void release_particle(pool_particle& p);
    void read_back(pool_particle* particles, uint32_t count) const;

    // Makes the layer's system (a fluid for a type that collides with itself); only in state made.
    bool create_system(px::physics& sdk, px::scene& scene, bool gpu);
    // Before a sub-step: pending creations (within the pool's room) and releases go to the layer,
    // then the simulated motion comes back into the slots.
    void flush();
    // Out of the scene (the system released four steps on), every slot empty.
    void reset();

    uint32_t state() const { return state_; }
    uint32_t live() const { return live_; }
    uint32_t max_particles() const { return desc_.max_particles; }
    uint32_t free_hint() const { return free_hint_; }
    const pool_slot* slots() const { return slots_; }
    bool created(uint32_t slot) const {
        return slot < max_particles() && (slots_[slot].flags & pool_slot_created);
    }
    uint32_t pending_creations() const { return pending_create_.size(); }
    // The slot of the i-th pending creation, in the order they go to the layer.
    uint32_t pending_creation_slot(uint32_t i) const { return pending_create_[i].flags; }
    uint32_t pending_releases() const { return pending_release_.size(); }
    const ph_particle_pool_desc& desc() const { return desc_; }
    const cnx_particle_system* system() const { return system_; }
    shell_lock& lock() const { return lock_; }

  private:
    ph_particle_pool_desc desc_;
    uint32_t state_ = made;
    cnx_particle_system* system_ = nullptr;
    pool_slot* slots_ = nullptr;
    uint32_t live_ = 0;
    uint32_t free_hint_ = 0;
    u_vector<particle_point> pending_create_; // flags word: the slot
    u_vector<uint32_t> pending_release_;
    mutable shell_lock lock_;
};

// The world's six pools, made with a level's scenes and gone with it.
class particle_pools {
  public:
    ~particle_pools() { destroy(); }
    // presets: one per type, in type order.
    bool make(const particle_type_preset (&presets)[particle_pool_type_count]);
    // Systems for the pools still in state made (the first update after make).
    void create_systems(px::physics& sdk, px::scene& scene, bool gpu);
    void flush();
    void destroy();
    ph_particle_pool* pool(uint32_t type);
    uint32_t size() const { return pools_.size(); }

  private:
    spin_lock lock_;
    u_vector<ph_particle_pool*> pools_;
};
