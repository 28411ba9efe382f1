// cphysics_shell: the physics body of one object — its elements (one rigid actor each, element 0
// the root that moves the owner), the joints that hold them together and the links to other shells.
//
// The shell lock guards the flags word, the element, joint and link lists and the fixed-bone list.
// Operations that change a body or a list take the write side, sums and queries the read side;
// the by-bone lookups take none and are called with it held. Actor calls take the actor scene's
// lock inside the shell lock, never the other way round. The game thread, the world's per-frame
// pass and the skeleton instance (as the bones' pose source) all reach a shell.
#pragma once

#include <atomic>
#include <cstdint>

#include "animation/skeleton/skeleton.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "physics/shells/shell_element.h"
#include "physics/shells/shell_lock.h"
#include "physics/shells/shell_owner.h"

class physics_services;
class archive_stream;
class NX_SDK_DESC;
struct shell_active_state;
struct hit_desc;
namespace px {
class physics;
class rigid_actor;
class scene;
class shape;
} // namespace px

// Where a shell's bodies are made.
struct shell_scene {
    px::physics* sdk = nullptr;
    px::scene* scene = nullptr;
};

enum : uint32_t {
    shell_from_visual = 0x1,
    shell_mode_kinematic = 0x8,
    shell_first_model = 0x10,
    shell_attached = 0x20,
    shell_counted = 0x40,
    shell_ragdoll_blend = 0x80,
    shell_ragdoll_limited = 0x100,
    shell_keep_elements = 0x200,
    shell_kind_4 = 0x400,
    shell_no_rebuild = 0x800,
    shell_breaking_blocked = 0x1000,
    shell_alive = 0x100000,
    shell_breakable_uncounted = 0x200000,
    // Its bodies sweep their moves (continuous collision); a rebuild keeps it so.
    shell_swept = 0x400000,
};

// A joint the shell owns; the key bone is the bone it was made for.
class shell_joint {
  public:
    virtual ~shell_joint() = default;
    virtual void set_owner(cphysics_shell* shell) = 0;
    // Lets go of the joint's bodies; the shell deletes it afterwards.
    virtual void release() = 0;
    virtual uint16_t key_bone() const = 0;
    // The physics model's six-axis joint, or null for any other.
    virtual class shell_d6_joint* as_d6() { return nullptr; }
    // Whether the joint ties that body (on either side).
    virtual bool holds_actor(const px::rigid_actor* actor) const {
        (void)actor;
        return false;
    }
};

class cnxph_fixed_joint;
class cnx_world_base;

struct shell_link {
    shell_joint* joint = nullptr;
    cphysics_shell* shell = nullptr;           // the shell that made the link (both copies)
    cphysics_shell* other = nullptr;           // the linked shell; null for a mover or a controller link
    movement_controller* controller = nullptr; // a controller link's other end
    uint16_t bone = 0xFFFF;
    uint16_t second_bone = 0xFFFF;
    float distance = 0.0f;
    uint32_t kind = 0; // 0 controller link, 1 shell to shell, 2 element mover
};

class cphysics_shell : public bone_pose_source {
  public:
    // services: the engine's clocks (frame number, milliseconds); null runs on a still clock.
    explicit cphysics_shell(const physics_services* services = nullptr);
    ~cphysics_shell() override;
    cphysics_shell(const cphysics_shell&) = delete;
    cphysics_shell& operator=(const cphysics_shell&) = delete;

    // ---- flags --------------------------------------------------------------------------------
    uint32_t set_flags(uint32_t mask);
    uint32_t clear_flags(uint32_t mask);
    uint32_t test_flags(uint32_t mask);

    // ---- building and tearing down ----------------------------------------------------------
    // Takes the element over (under the write lock); false when the list cannot grow.
    bool add_element(shell_element* e);
    void add_joint(shell_joint* j);
    // Releases and deletes every joint made for the bone; the others keep their order. The caller
    // holds the lock.
    void remove_joints_of_bone(uint16_t bone);
    bool add_link(const shell_link& l);
    // Removes the link at that place of the list (see remove_link of a record).
    void remove_link(uint32_t index);
    // The first matching record of this list (and for a shell link the other shell's copy) goes,
    // and its joint is released and deleted. The record is copied first: it may be one of ours.
    void remove_link(const shell_link& record);

    // ---- links and movers -------------------------------------------------------------------
    // A distance joint between our bone's body and the other shell's bone's body, kept within
    // 0.025 of the distance (negative: their distance now), listed in both shells. Null when
    // either bone has no body, for a link to ourselves, and for a pair already linked (the joint
    // already made is answered then).
    cnxph_fixed_joint* link_shells(uint16_t bone, cphysics_shell* other, uint16_t other_bone, float distance);
    cnxph_fixed_joint* link_to_controller(uint16_t bone, movement_controller* controller, float distance);
    // To the other object's shell when it has one, else to its controller; null with neither.
    cnxph_fixed_joint* link_to_object(uint16_t bone, const shell_link_target& other, uint16_t other_bone,
                                      float distance);
    void unlink(uint16_t bone, const shell_link_target& other, uint16_t other_bone);
    // False (a development message) when no such link exists.
    bool unlink_shell(uint16_t bone, cphysics_shell* other, uint16_t other_bone);
    bool unlink_controller(uint16_t bone, movement_controller* controller);
    const shell_link& link(uint32_t i) const { return links_[i]; }

    // A spherical joint from a kinematic anchor to the bone's body, listed as a kind-2 link. Always
    // answered; without a body for the bone it stays unconstructed (moving it does nothing).
    cnxph_fixed_joint* create_elem_mover(uint16_t bone);
    void move_elem_mover(cnxph_fixed_joint* mover, const matrix& pose);
    // A listed mover goes with its record; one not listed is released and deleted all the same.
    void remove_elem_mover(cnxph_fixed_joint* mover);
    // The world the bodies live in: a mover's anchor waits for its step, and it hears when the
    // shell is cleared (the process-wide world when not set).
    void set_world(cnx_world_base* world) { world_ = world; }
    cnx_world_base* world() const;

    // The body of the bone leaves the shell with its joints; without force only a body that also
    // carries other bones' shapes goes. The caller holds the lock (or runs at the world's safe
    // point). False when nothing was removed.
    bool remove_element(uint16_t bone, uint32_t force);
    // Floats the wet elements, unless they are almost still (average speed under 0.2).
    void water_step(float water_height);
    bool bone_pose(uint16_t bone, matrix& out);
    // The swing and twist limits loosen over [start, finish] (engine ms) after the object became a
    // ragdoll; false once finished. No joint of ours carries blend records, so it keeps the flags
    // and the answer.
    bool ragdoll_limit_blend(uint32_t start, uint32_t finish);
    // The blend's two factors at `now`: g over the whole span (limits), h over its second half
    // (stiffness), each in [0, 1].
    static void ragdoll_blend_factors(uint32_t start, uint32_t finish, uint32_t now, float& g, float& h);
    // The effect started where a piece breaks off; a shell that does not break keeps none.
    virtual void set_break_particles(const char* effect) { (void)effect; }
    // The effect started where an element is removed; null or empty for none.
    void set_death_particles(const char* effect) { death_particles_ = effect; }
    const char* death_particles() const { return death_particles_; }
    // Every body and joint goes; the shell stays alive and empty (flags exactly alive | no rebuild)
    // and its world forgets what it kept of it. The world's answer.
    virtual uint32_t clear();
    // One dynamic box around the owner's visual on the root bone (375 kg a cubic metre); the
    // serial goes to filter word 1 of its shape. False when no body could be made.
    bool build_from_visual_model(const shell_scene& where, uint32_t serial);
    // The bodies and joints of a physics model: its actors bound to the owner's bones by name,
    // merged per bone chain into one element each, and one six-axis joint per D6 description
    // between them (other joint kinds are skipped). `model_name` names the model in messages;
    // `second` is the visual's second model, walked (its joints unused) when the first gave
    // bodies. Mode: the bodies start kinematic; build flag: continuous collision; the serial goes
    // to filter word 1 of every shape. 0 when there is no model or no skeleton to bind it to
    // (the caller builds from the visual then), else 1, even when no element could be made.
    uint32_t build_from_physics_model(const shell_scene& where, const NX_SDK_DESC* model,
                                      const char* model_name, const NX_SDK_DESC* second, bool mode,
                                      bool build_flag, uint32_t serial);
    // Joints tied to the world keep their frames in the owner's model space until the elements
    // stand at their bones: then those frames move into the world. The caller holds the lock.
    void reanchor_joints();
    // A shape made for a bone of the physics model (shells that name shapes' bones keep it).
    virtual void on_shape_bone(px::shape& s, uint16_t bone) { (void)s, (void)bone; }
    // ---- attachment and hits -----------------------------------------------------------------
    // Carried by the owner: one element at least held fixed, every element on its bone.
    void attach_to_owner(const matrix& owner_xform);
    // Unless attachment leaves the elements alone (keep elements), the kinematic ones follow.
    void attach_to_owner_if_allowed(const matrix& owner_xform);
    // Fixed elements go free (kinematic when asked); without keep_kinematic the mode goes off.
    void detach_from_owner(bool keep_kinematic);
    // A hit becomes an impulse on the element of its bone; always false (the breakable shell
    // answers otherwise).
    virtual bool hit(const hit_desc& h);
    bool explosion_hit(const hit_desc& h);
    // The impulse on the bone's element (element 0 for no bone); that element, or null.
    shell_element* push_element(const vec3f& at, const vec3f& dir, float power, uint16_t bone);
    uint32_t last_attach_frame() const { return last_attach_frame_; }

    // ---- saved active state --------------------------------------------------------------
    // A plain shell never blocks breaking.
    virtual bool breaking_blocked() { return false; }
    // A force field's push at one of the shell's bones, for fields that ask shells to react: a
    // shell that breaks lets the bone go; a plain one does not break, so it keeps it.
    virtual void bone_reaction(uint16_t bone) { (void)bone; }
    // A plain shell does not break, so there is nothing to block.
    virtual void set_breaking_blocked(bool on) { (void)on; }
    // Shells asked for as breakable; they break like plain shells until breaking is built.
    bool is_breakable() const { return breakable_; }
    void set_breakable(bool on) { breakable_ = on; }
    // Writes each element's bone, impulse, bone pose, velocity, awake state and shape bones.
    // `step_pending`: a simulation step is running, so the bodies' own awake state is current.
    void save_active_state(archive_stream& ar, bool step_pending);
    // Reads the saved state into a new record (null when the archive failed; logged).
    void load_active_state(archive_stream& ar, uint16_t version, shell_active_state*& out,
                           bool owner_asleep = false);
    // A plain shell keeps nothing of it: the record is destroyed and the pointer cleared.
    virtual void apply_active_state(shell_active_state*& state) { drop_active_state(state); }
    void drop_active_state(shell_active_state*& state);

    // Fixes the element of the bone; false when no element has it.
    bool fix_bone(uint16_t bone);
    // Fixes every bone of the fixed-bone list, in order; the caller holds the lock.
    void fix_listed_bones();

    // ---- owner --------------------------------------------------------------------------------
    void bind_owner(shell_owner* owner);
    shell_owner* owner() const { return owner_; }
    bool has_visual() const { return owner_ && owner_->has_visual(); }
    skeleton_instance* owner_skeleton() const { return has_visual() ? owner_->owner_skeleton() : nullptr; }
    const physics_services* services() const { return services_; }
    uint32_t engine_ms() const;

    // ---- fan-outs over the elements -----------------------------------------------------------
    void set_filter_group(uint8_t group);
    uint8_t filter_group() const { return group_; }
    void set_filter_subgroup(uint16_t group);
    void set_material(px::material* m);
    // The physics world's material of that index on every element; false (logged) without one.
    bool set_material(uint8_t index);
    float mass();
    void set_mass(float total);
    void set_density(float density);
    void set_linear_velocity(const vec3f& v);
    // Adds the change to every simulated body's velocity (waking it).
    void change_velocity(const vec3f& dv);
    vec3f linear_velocity();
    vec3f velocity_at(const vec3f& point);
    // The vector is taken in each body's own frame.
    void set_angular_velocity(const vec3f& w);
    vec3f angular_velocity();
    void set_mode(bool kinematic);
    void wake_up();
    void put_to_sleep();
    void set_linear_damping(float d);
    void set_angular_damping(float d);

    // ---- by bone ------------------------------------------------------------------------------
    shell_element* element_for_bone(uint16_t bone) const;
    shell_element* element_with_bone_id(uint16_t bone) const;
    void fix(uint16_t bone);
    void unfix(uint16_t bone);
    void element_lin_vel(uint16_t bone, const vec3f& v);
    void element_ang_vel(uint16_t bone, const vec3f& w);
    // Bone 0xFFFF spreads the force over the elements by mass, so they all take the same
    // acceleration.
    void add_force(const vec3f& f, bool impulse, uint16_t bone, const vec3f* world_point);
    bool element_pose(uint16_t bone, matrix& out);
    bool has_elements();
    vec3f center();
    void add_fixed_bone(uint16_t bone);
    const u_vector<uint16_t>* fixed_bones() const { return fixed_bones_; }
    // Keeps the awake count in step with one element's state.
    void on_element_state(shell_element* e);
    // The world's report that an element's body woke or fell asleep: the element must still be one
    // of the shell's, under the shell's lock.
    void element_woke(shell_element* e);
    int32_t awake_count() const { return awake_.load(std::memory_order_acquire); }
    bool drives_visual();

    // ---- queries ------------------------------------------------------------------------------
    // The ray against the elements' cached shapes whose bone the owner's skeleton shows (every
    // bone without a skeleton), in element and shape order, each hit to the sink named by its
    // bone; with ray_any_hit in the ray's mode the first hit ends it. Whether anything was hit.
    bool shape_query(const collision_ray& ray, const ray_hit_sink& sink);

    // ---- per frame ----------------------------------------------------------------------------
    // Kinematic bodies follow the animation, the owner follows the root body, driven bones take
    // their bodies' poses. Returns the number of elements refreshed, or the owner's answer.
    uint32_t update(matrix& owner_xform);
    // After a step: each simulated body's pose to its element (the shell lock first, then the
    // scene's read lock per body; the caller holds neither). The number of bodies read.
    uint32_t take_simulated_poses();
    uint32_t teleport_to_owner(const matrix& owner_xform);
    bool get_bone_pose(uint16_t bone, matrix& out) override;

    // ---- lists, for tests and the world ------------------------------------------------------
    uint32_t element_count() const { return uint32_t(elements_.size()); }
    shell_element* element(uint32_t i) const { return elements_[i]; }
    uint32_t joint_count() const { return uint32_t(joints_.size()); }
    shell_joint* joint(uint32_t i) const { return joints_[i]; }
    uint32_t link_count() const { return uint32_t(links_.size()); }
    shell_lock& lock() { return lock_; }

    // Above it an element's accumulated impulse breaks it (breakable shells; 1 when new).
    float break_threshold() const { return break_threshold_; }
    void set_break_threshold(float t) { break_threshold_ = t; }

    // The bone a shape of the element stands for; shells whose shapes do not name bones answer
    // the element's own.
    virtual uint16_t shape_bone(const px::shape* s, uint16_t element_bone) const {
        (void)s;
        return element_bone;
    }

  protected:
    // The element's shapes are about to go with its actor.
    virtual void forget_shapes_of(shell_element& e) { (void)e; }
    // The element joins the list; the caller holds the write lock.
    bool add_element_unlocked(shell_element* e);
    float mass_unlocked() const;
    // The flags word; the caller holds the write lock.
    uint32_t& flags_unlocked() { return flags_; }
    float break_threshold_ = 1.0f;

  private:
    const physics_services* services_;
    shell_lock lock_;
    uint32_t flags_ = 0;
    uint32_t last_attach_frame_ = 0xFFFFFFFFu;
    uint8_t group_ = 0;
    uint8_t second_setting_ = 8;
    u_vector<shell_element*> elements_;
    u_vector<shell_joint*> joints_;
    u_vector<shell_link> links_;
    shell_owner* owner_ = nullptr;
    float scale_ = 1.0f;
    u_vector<uint16_t>* fixed_bones_ = nullptr;
    std::atomic<int32_t> awake_{0};
    bool breakable_ = false;
    cnx_world_base* world_ = nullptr;
    const char* death_particles_ = nullptr;
};

class weak_ref;
// The bone of a physics user object (a shell's body as the world's reports name it) mapped through
// the current skeleton variant of its owner's visual; 0xFFFF when the link is empty or dead, the
// body stands for no element, or its owner is gone or shows no visual.
uint16_t physics_user_bone(const weak_ref& user);
