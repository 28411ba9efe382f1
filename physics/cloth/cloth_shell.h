// The cloth of a soft-body owner: the layer's cloth made from a cloth model at the owner's
// transform, fed impulses as two-frame accelerations, pinned by the model's pinned particles, and
// handed back to a soft mesh each frame (positions with normals at a 32-byte stride). A released
// cloth is parked in a cache and given to the next owner of the same model and settings, which
// saves building it again.
//
// Threads: the game thread, at the physics world's safe points; every call into the layer takes
// the scene's read or write lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "physics/descriptions/cloth_model.h"
#include "physics/world/hit_desc.h"
#include "platform/physics_sdk/px_sdk.h"

// Owner settings word.
enum cloth_setting : uint32_t {
    cloth_setting_group = 0x1F,
    cloth_setting_group_word = 0xFFFF, // the owner's whole collision group; the shell uses its low bits
    cloth_setting_self_collision = 0x10000,
    cloth_setting_no_collision = 0x20000,
    cloth_setting_gravity = 0x40000,
    cloth_setting_two_way = 0x80000,
    cloth_setting_pin = 0x100000,  // the model's pinned particles stay pinned in the scene
    cloth_setting_thin = 0x200000, // thickness 0.1 and the shorter reset distance
    cloth_setting_auto_constrain = 0x400000,
};

// Cloth flags word.
enum cloth_shell_flag : uint32_t {
    cloth_refresh = 0x1,
    cloth_was_sleeping = 0x2,
    cloth_bounds_given = 0x4,
    cloth_suspended = 0x8,
    cloth_sleep_pending = 0x10,
    cloth_wake_pending = 0x20,
    cloth_replace_pending = 0x40,
    cloth_pin_pending = 0x80,
    cloth_unpin_pending = 0x100,
    cloth_impulse_pending = 0x200,
    cloth_reset_pending = 0x400,
    cloth_suspend_pending = 0x800,
};

// What the render model's soft mesh takes and offers.
class cloth_soft_mesh {
  public:
    virtual ~cloth_soft_mesh() = default;
    // Current simulated positions (32-byte records) when it has them; null otherwise.
    virtual const cloth_vertex* simulated() const = 0;
    virtual void reset() = 0;
    virtual void take(const cloth_vertex* positions_normals, uint32_t vertex_count, const uint16_t* indices,
                      uint32_t index_count, const vec3f& min, const vec3f& max) = 0;
};

// The particle buffer's size: the vertex count, or that times the model's capacity scale, never
// below the vertex count (the buffer receives every vertex) nor above 65535.
uint32_t cloth_capacity(const cloth_model& m);
// Whether a cloth taken from the cache resets from the model (far from the camera, or the mesh has
// nothing to offer) rather than from the soft mesh.
bool cloth_reset_from_model(uint32_t settings, float distance_sq, bool mesh_has_state);
// Pins (weight 0) or frees the listed particles; freed ones take the first non-zero weight among
// all particles, 1 when there is none.
void cloth_pin(px::cloth_particle* particles, uint32_t count, const u_vector<uint16_t>& pinned, bool pin);

class cloth_shell {
  public:
    cloth_shell(uint32_t settings, float parameter, float second);

    ~cloth_shell();
    cloth_shell(const cloth_shell&) = delete;
    cloth_shell& operator=(const cloth_shell&) = delete;

    // Builds the cloth in the scene from the model (its cooked fabric given) at the transform.
    bool create(px::physics& sdk, px::scene& scene, const cloth_model& model, const uint8_t* fabric,
                size_t size, const matrix& owner, const u_vector<uint16_t>& pinned);
    // A hit's push on the particle it names (its bone word); past the particles it is ignored.
    void hit(const hit_desc& h);
    // One frame: render data to the soft mesh when something changed, then the pending actions.
    void update(uint32_t frame, cloth_soft_mesh& mesh);
    void wake_up() { flags |= cloth_wake_pending; }
    void put_to_sleep() { flags |= cloth_sleep_pending; }
    // Leaves the scene (parked) and comes back at a new owner's place (taken).
    void suspend();
    void reset(const matrix& owner, float camera_distance_sq, cloth_soft_mesh& mesh);

    uint32_t settings_word() const { return settings_; }
    float parameter() const { return parameter_; }
    // Kept for the creation description; the layer's cloth has no field for it.
    float second_parameter() const { return second_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t particle_count() const { return count_; }
    px::cloth* cloth() const { return cloth_; }
    const cloth_vertex* render_data() const { return buffer_.data(); }
    uint32_t pending_accelerations() const { return pending_.size(); }
    float impulse_divisor = 1.0f;
    uint32_t flags = 0;

  private:
    void place(const matrix& owner);
    void fetch();
    void pin(bool on);
    void apply_impulse(uint32_t frame);

    uint32_t settings_;
    float parameter_, second_;
    const cloth_model* model_ = nullptr;
    px::cloth* cloth_ = nullptr;
    px::scene* scene_ = nullptr;
    u_vector<cloth_vertex> buffer_;
    u_vector<uint16_t> indices_;
    u_vector<uint16_t> pinned_;
    uint32_t capacity_ = 0, count_ = 0;
    hit_desc impulse_;
    struct pending_acceleration {
        uint32_t frame, particle;
    };
    u_vector<pending_acceleration> pending_;
};

// Parked cloths by model and settings: both thin (any parameter), or equal words and parameters
// within 0.01.
class cloth_shell_cache {
  public:
    void park(cloth_shell* s, const cloth_model* model);
    cloth_shell* take(const cloth_model* model, uint32_t settings, float parameter);
    uint32_t size() const { return parked_.size(); }

  private:
    struct entry {
        cloth_shell* shell;
        const cloth_model* model;
    };
    u_vector<entry> parked_;
};
