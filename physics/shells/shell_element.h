// shell_element: one rigid body of a physics shell, bound to one bone of the owner's skeleton.
//
// The element keeps the actor's last known pose, the bone's model-space matrix and the bone's frame
// relative to the actor (bone world = bone offset x actor pose, row vectors), the stored linear
// velocity, a 16-bit accumulated impulse and its flags. Every call on the actor takes the actor
// scene's read or write lock for itself; the element has no lock of its own and is reached under
// its shell's lock.
#pragma once

#include "physics/world/physics_element.h"
#include "physics/world/queries/shape_ray.h"

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "physics/world/queries/shape_ray.h"
#include "platform/physics_sdk/px_sdk.h"

class cphysics_shell;

class shell_element;

// One shape of an element's actor as it stood at the last pose change: frozen for queries that
// must not take the scene lock, with the bone it stands for, its user data and the element that
// user data names (null for a shape that names none).
struct shape_record {
    shape_ray_record shape;
    void* user_data = nullptr;
    shell_element* element = nullptr;
    uint16_t bone = 0xFFFF;
};

enum : uint32_t {
    element_wake_on_live = 0x4,
    element_kinematic_request = 0x8,
    element_push_report = 0x80,
    element_pushed = 0x100,
    element_fixed = 0x4000,
    element_fix_blocked = 0x8000,
    element_counted_awake = 0x10000,
    element_buoyant = 0x20000,
    element_simulated = 0x40000,
    element_visual_bound = 0x80000,
};

class shell_element {
  public:
    shell_element();
    ~shell_element();
    shell_element(const shell_element&) = delete;
    shell_element& operator=(const shell_element&) = delete;

    // ---- binding and life ---------------------------------------------------------------------
    void bind(px::rigid_actor* actor, uint16_t bone, const matrix& bone_matrix);
    // Unmarks the bone in the owner's skeleton, releases the actor and drops out of the shell's
    // awake count; the flags become 0.
    void release_actor();
    px::rigid_actor* actor() const { return actor_; }
    uint16_t bone_id() const { return bone_; }
    void set_bone_id(uint16_t b) { bone_ = b; }
    cphysics_shell* owner() const { return owner_; }
    void set_owner(cphysics_shell* s) { owner_ = s; }
    // Whether every shape stands for the element's own bone, as the shell names the shapes' bones.
    bool all_shapes_on_bone() const;
    // The body's record for the physics world's reports, named after the shell's owner: the user
    // data of every shape the actor has now. Made once the element has an actor and an owner that
    // the world may name; null before.
    void publish_body();
    physics_element* world_body() const { return body_.get(); }

    uint32_t flags() const { return flags_; }
    void set_flags(uint32_t m) { flags_ |= m; }
    void clear_flags(uint32_t m) { flags_ &= ~m; }
    uint32_t test_flags(uint32_t m) const { return flags_ & m; }

    // ---- filters and materials ----------------------------------------------------------------
    void set_filter_group(uint32_t group);
    void set_filter_subgroup(uint32_t group);
    void set_material(px::material* m);

    // The game material its impacts name (0xFFFF none) and the hit type they deal.
    uint16_t game_material() const { return game_material_; }
    void set_game_material(uint16_t m) { game_material_ = m; }
    uint8_t hit_type() const { return hit_type_; }
    void set_hit_type(uint8_t t) { hit_type_ = t; }

    // ---- mass ---------------------------------------------------------------------------------
    float mass() const;
    void set_mass(float m);
    // Above 0: the mass of the shapes' volume at that density; otherwise mass 0.
    void set_density(float density);
    // The centre of mass in world space (the actor's position; zero without an actor).
    vec3f center_of_mass() const;

    // ---- velocities ---------------------------------------------------------------------------
    void set_linear_velocity(const vec3f& v);
    const vec3f& linear_velocity() const { return velocity_; }
    void set_linear_velocity_stored(const vec3f& v) { velocity_ = v; }
    vec3f velocity_at(const vec3f& world_point) const;
    void set_angular_velocity(const vec3f& w);
    vec3f angular_velocity() const;
    void estimate_velocity(const vec3f& old_pos, const vec3f& new_pos);

    // ---- kinematic, fixed, sleeping -----------------------------------------------------------
    bool is_dynamic() const { return actor_ && actor_->as_dynamic(); }
    bool is_fixed() const;
    // The kinematic switch under both requests: the body leaves (on) or joins the simulation and
    // the shell recounts it.
    void make_kinematic(bool on);
    // A request of the object's; a frozen body ignores it.
    void set_kinematic(bool on);
    // Held kinematic by its shell (unless freezing is refused); unfreezing lets it go, kinematic
    // still when asked, and wakes it.
    void freeze();
    void unfreeze(bool stay_kinematic);
    bool is_awake() const;
    bool is_counted_awake() const { return (flags_ & element_counted_awake) != 0; }
    void wake_up();
    void put_to_sleep();
    void enable_gravity(bool on);
    bool gravity_enabled() const;

    // ---- forces -------------------------------------------------------------------------------
    void add_force(const vec3f& f, bool impulse, const vec3f* world_point);
    void add_impulse_at_offset(const vec3f& offset, const vec3f& dir, float scale);
    void set_linear_damping(float d);
    void set_angular_damping(float d);
    void add_accumulated_impulse(float amount);
    void reset_accumulated_impulse() { store_accumulated_impulse(0.0f); }
    float accumulated_impulse() const { return float(impulse_); }
    // Pushes a body in water of that surface height up, from its centre and its box's corners.
    void buoyancy_step(float water_height);
    void buoyancy_push(float water_height, const vec3f& point, float factor);

    // ---- poses --------------------------------------------------------------------------------
    // Follows the bone under the object matrix; simulated bodies move only when forced.
    void move_to_bone(const matrix& object, bool forced);
    void snap_to_owner();
    // Places the actor so that the bone lands on the world matrix; moves under 0.001 are skipped.
    void move_to(const matrix& bone_world, bool forced);
    void teleport_to_bone(const matrix& bone_matrix, const matrix& object);
    void set_offset(const matrix& bone_world);
    // Physics places the bone: the bone matrix follows the body when they disagree.
    void sync_bone_matrix();
    // After a simulation step: the body's new pose, and whether to estimate the velocity.
    void on_simulated(const px::transform& pose, bool estimate);
    void set_visual_bound(bool on);
    matrix bone_matrix() const { return bone_matrix_; }
    const matrix& actor_pose() const { return actor_pose_; }
    const matrix& bone_offset() const { return bone_offset_; }
    // The bone's world matrix as the body has it.
    matrix bone_world() const;

    // ---- ray records -----------------------------------------------------------------------------
    // The actor's shapes, in its order, at the element's current pose (a kinematic target counts
    // as reached). Refreshed after every pose change; empty without an actor.
    void refresh_ray_records();
    const u_vector<shape_record>& ray_records() const { return shapes_; }

  private:
    void store_accumulated_impulse(float value);
    const char* owner_name() const;
    const char* bone_name() const;

    uint32_t flags_ = 0;
    uint16_t impulse_ = 0;
    uint16_t bone_ = 0xFFFF;
    uint16_t game_material_ = 0xFFFF;
    uint8_t hit_type_ = 2;
    cphysics_shell* owner_ = nullptr;
    vec3f velocity_{0, 0, 0};
    px::rigid_actor* actor_ = nullptr;
    ref_ptr<physics_element> body_;
    uint32_t velocity_ms_ = 0;
    matrix actor_pose_;
    matrix bone_offset_;
    matrix bone_matrix_;
    u_vector<shape_record> shapes_;
};

// The live shell element behind a shape (through its user data), or null.
shell_element* shell_element_of(const px::shape* shape);
