// Small objects the physics world owns: the bottom plane under every level (a body that falls off
// the level comes to rest on it), the world's particle systems (what the particle renderer reads
// and what force fields push), and the queue of hits the world draws from contacts.
//
// Threads: the world makes and steps them at its safe points; every call into the physics layer
// takes the scene's read or write lock. A particle system's records are guarded by its own
// reader/writer lock; the renderer reads through the reader side.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "physics/shells/shell_lock.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_element.h"
#include "platform/physics_sdk/px_sdk.h"

// ---- the bottom plane -------------------------------------------------------------------------

class cnx_bottom_plane : public ref_object {
  public:
    // A plane facing up, 5 below the lowest point of the world (scene query and simulation shape,
    // collision group 0 with every group in its mask); null actor when the layer refuses.
    cnx_bottom_plane(px::physics& sdk, px::scene& scene, px::material& material, float lowest_y);
    ~cnx_bottom_plane() override;
    px::rigid_actor* actor() const { return actor_; }
    px::shape* shape() const { return shape_; }
    float height() const { return height_; }
    // What the plane's shape points back to.
    physics_element* element() const { return element_.get(); }

  private:
    px::scene& scene_;
    px::rigid_actor* actor_ = nullptr;
    px::shape* shape_ = nullptr;
    ref_ptr<physics_element> element_;
    float height_ = 0;
};

// ---- particle systems -------------------------------------------------------------------------

// What a particle system is made from.
struct particle_desc {
    uint32_t max_particles = 0;
    float size = 1;
    float motion_numerator = 0;
    float offset_numerator = 0;
    float stiffness = 0;
    float viscosity = 0;
    vec3f external_acceleration{0, 0, 0};
    float mass_numerator = 0;
    uint32_t kind = 0; // 1: a fluid
    float damping = 0;
    float restitution[2] = {};
    float dynamic_friction[2] = {};
    uint32_t flags = 0; // particle_no_gravity, particle_on_gpu
    float static_friction[2] = {};
    px::filter_data filter;
};
enum particle_desc_flag : uint32_t { particle_no_gravity = 0x2, particle_on_gpu = 0x10 };

// Read by the layer with a stride of 28 bytes: no padding.
struct particle_point {
    vec3f position;
    vec3f velocity;
    uint32_t flags; // particle_slot_used, particle_visible; a pending creation's slot index
};
static_assert(sizeof(particle_point) == 28);
enum particle_point_flag : uint32_t { particle_slot_used = 0x1, particle_visible = 0x2 };

class cnx_particle_system {
  public:
    enum state_t : uint32_t { made = 0, alive = 1, releasing = 3, released = 4 };

    explicit cnx_particle_system(const particle_desc& params);
    virtual ~cnx_particle_system();
    cnx_particle_system(const cnx_particle_system&) = delete;
    cnx_particle_system& operator=(const cnx_particle_system&) = delete;

    // The layer's system (a fluid for kind 1) set up from the description and added to the scene.
    bool create_actor(px::physics& sdk, px::scene& scene, const particle_desc& d);
    // count particles from pending records whose flags word holds the slot; count on success, else
    // 0 (the records stay pending).
    uint32_t create_particles(const particle_point* records, uint32_t count);
    // Positions (and velocities when the layer keeps them) of every valid particle into its slot.
    void read_back(bool wanted);
    // Out of the scene now, released by the world four steps on.
    void queue_release();

    static void pack_velocity(const vec3f& v, uint16_t (&out)[3]);
    // The cap on a particle's motion in one step.
    static float max_motion_distance(const particle_desc& d);

    // The renderer's view.
    const particle_point* records() const { return records_; }
    const vec3f* velocities() const { return records_ ? &records_[0].velocity : nullptr; }
    uint16_t max_particles() const { return max_; }
    uint32_t live() const { return live_; }
    static constexpr uint32_t stride = sizeof(particle_point);
    bool visible(uint32_t i) const { return i < max_ && (records_[i].flags & particle_visible); }
    uint32_t lock_read() const {
        lock_.lock_read();
        return 0;
    }
    void unlock_read() const { lock_.unlock_read(); }

    px::particle_system* actor() const { return actor_; }
    uint32_t state() const { return state_; }

  private:
    particle_desc params_;
    uint16_t max_ = 0;
    particle_point* records_ = nullptr;
    uint32_t live_ = 0;
    uint32_t state_ = made;
    px::particle_system* actor_ = nullptr;
    px::scene* scene_ = nullptr;
    u_vector<particle_point> pending_create_, pending_update_;
    mutable shell_lock lock_;
};

// ---- hits drawn from contacts -----------------------------------------------------------------

struct world_hit_record {
    hit_desc hit;
    float value = 0;
    uint16_t id = 0xFFFF;
    uint16_t key = 0xFFFF; // the sort key
    weak_ref second;
};

struct world_hit_queued : world_hit_record {
    uint32_t queued_ms = 0;
};

// Appends a copy; false (the record dropped) when the queue holds 65535 records or cannot grow.
bool world_hit_append(u_vector<world_hit_record>& queue, const world_hit_record& r);
bool world_hit_append(u_vector<world_hit_queued>& queue, const world_hit_queued& r);
// In place, by key, ascending.
void world_hit_sort(u_vector<world_hit_record>& queue);
