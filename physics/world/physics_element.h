// The least forms of what the physics world needs of physics shells and of the character
// controller until they arrive: a physics element (one rigid body of an object's physics, the
// user data of its actor and shapes), the character-physics object, the physics pair list, the
// trigger dispatcher and the sleep/wake handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/threading/spin_lock.h"
#include "physics/world/physics_services.h"
#include "platform/physics_sdk/px_sdk.h"

// Element flags the world reads and writes.
enum : uint32_t {
    element_sleep_timer = 128,   // a sleep timer runs
    element_restart_timer = 256, // restart the sleep timer
    element_in_water = 0x20000,  // entered a water zone and floats
    element_in_use = 0x80000,    // still in use: deferred releases keep it
};

// Shell flag: the shell sleeps after 7 s instead of 15 s.
constexpr uint32_t shell_quick_sleep = 0x40;

// One rigid body of an object's physics. Its actor's user data points at it. Threads: flags from any
// thread; the pose update and the sleep operation on the game-update thread.
class character_physics;
class shell_element;

class physics_element : public ref_object {
  public:
    physics_element(px::rigid_actor* actor, physics_owner* owner) : actor_(actor), owner_(owner) {}
    px::rigid_actor* actor() const { return actor_; }
    physics_owner* owner() const { return owner_; }
    void set_flags(uint32_t f) { flags_.fetch_or(f, std::memory_order_acq_rel); }
    void clear_flags(uint32_t f) { flags_.fetch_and(~f, std::memory_order_acq_rel); }
    bool test_flags(uint32_t f) const { return (flags_.load(std::memory_order_acquire) & f) != 0; }
    // The flags of the shell the element belongs to (shell_quick_sleep among them).
    uint32_t shell_flags = 0;
    // The pose the last active-transform pass handed over, and whether that pass was a heavy one.
    virtual void update_pose(const px::transform& pose, bool heavy) {
        pose_ = pose;
        heavy_ = heavy;
        ++pose_updates;
    }
    // The character whose capsule this element stands for; null for every other element.
    virtual character_physics* character() const { return nullptr; }
    // Whether the object behind the element is held by a live link to another (a joint, a rope): a
    // character walking into it leaves the push to the world, which moves the linked bodies together.
    virtual bool has_live_link() const { return false; }
    // Puts the actor to sleep unless it is kinematic or asleep already (under the scene's write lock).
    virtual void go_to_sleep();
    // The body woke up or fell asleep (on the game thread, once the step's reports are handed out).
    virtual void wake_changed() {}
    // The entity behind the body, as the reports name it; empty when it has none.
    virtual weak_ref owner_entity() const { return owner_ ? owner_->owner_link() : weak_ref(); }
    // ---- what the contact impacts ask of the body ----
    // A body of a physics shell: its bone, its game material (0xFFFF none) and the hit type its
    // impacts deal.
    virtual bool is_shell_body() const { return false; }
    // The shell element the body stands for; null for every other body.
    virtual shell_element* shell_element_view() const { return nullptr; }
    virtual uint16_t body_bone() const { return 0xFFFF; }
    virtual uint8_t body_hit_type() const { return 2; }
    // The game material of the body, or of the static mesh part it stands for; 0xFFFF unknown.
    virtual uint16_t body_material() const { return 0xFFFF; }
    // A part of a static collision mesh (a level's or a model's).
    virtual bool is_static_form() const { return false; }
    // A body that stands for a whole object to the impacts (a character's capsule).
    virtual bool is_object_proxy() const { return character() != nullptr; }
    // The world's floor of last resort: shell bodies that touch it leave their shells.
    virtual bool is_bottom_plane() const { return false; }
    // Takes the body out of its shell with the shell's removal effects; false when it is in none.
    virtual bool leave_shell() { return false; }
    // ---- floating ----
    // What the body floats with: its shell (compared, never reached through this), or itself.
    virtual const void* shell_identity() const { return this; }
    // Whether the body still belongs to what it floated with.
    virtual bool body_alive() const { return true; }
    // The body entered (on) or left water.
    virtual void set_in_water(bool on) { (void)on; }
    // Once a frame while floating: the water pushes the bodies of the shell (from a task-pool
    // thread, under the shell's own lock).
    virtual void apply_water(float water_value) { (void)water_value; }
    const px::transform& pose() const { return pose_; }
    bool last_update_heavy() const { return heavy_; }
    uint32_t pose_updates = 0;
    // The writer side of the element's shell lock, held for a pose update.
    spin_lock shell_lock;

  private:
    px::rigid_actor* actor_;
    physics_owner* owner_;
    std::atomic<uint32_t> flags_{0};
    px::transform pose_;
    bool heavy_ = false;
};

// The character-physics object: applies its queued state change once per frame.
class character_physics : public ref_object {
  public:
    virtual void apply_pending_state() = 0;
    // The frame's character job: the moves the actor code asked for since the last job, then the
    // bone force fields. Runs between two steps, on any thread; each character only once a frame.
    virtual void run_character_job() {}
};

// The handler of trigger events (enter 0, leave 1): by default the trigger's owner hears of it.
class trigger_dispatcher {
  public:
    virtual ~trigger_dispatcher() = default;
    virtual void dispatch(physics_owner* trigger, physics_owner* other, uint32_t kind) {
        if (trigger) trigger->on_trigger(other, kind);
    }
};

// The handler of sleep and wake notices of elements.
class sleep_wake_handler {
  public:
    virtual ~sleep_wake_handler() = default;
    virtual void notice(physics_element& element) { element.wake_changed(); }
};

// One side of a physics pair: the condition or the action of an interaction an entity takes part
// in. Both are owned by their pair and given back through destroy (which deletes by default).
class physics_pair_side {
  public:
    virtual bool finished() = 0;
    virtual bool matches(const void* object) {
        (void)object;
        return false;
    }
    virtual void notice(void* a, void* b) { (void)a, (void)b; }
    virtual void destroy() { delete this; }

  protected:
    virtual ~physics_pair_side() = default;
};

class physics_pair_condition : public physics_pair_side {
  public:
    // Whether the action steps this frame.
    virtual bool holds() = 0;
};

class physics_pair_action : public physics_pair_side {
  public:
    virtual void step(float dt) = 0;
};

struct physics_pair {
    physics_pair_condition* condition = nullptr;
    physics_pair_action* action = nullptr; // may be absent: a condition that only watches
};

// The action first (cleared before it goes), then the condition, then the pair itself.
void physics_pair_destroy(physics_pair* p);

// The world's pairs, updated once per engine frame: finished pairs go, the others step their action
// while their condition holds. Every operation runs under the list's spin lock, so a pair's own
// operations must not reach the list.
class physics_pair_list {
  public:
    ~physics_pair_list() { clear(); }
    // Takes both over; false (both destroyed) when the list cannot grow or there is no condition.
    bool add(physics_pair_condition* condition, physics_pair_action* action);
    // Every pair whose action or condition (asked in that order) matches goes; the rest keep their
    // order. The number removed.
    uint32_t remove_matching(const void* object);
    void clear();
    // Once per frame number: a second call with the same frame does nothing.
    void update(uint32_t frame, float dt);
    void broadcast(void* a, void* b);
    uint32_t size() const { return pairs_.size(); }

  private:
    u_vector<physics_pair*> pairs_;
    uint32_t stamp_ = 0xFFFFFFFFu;
    spin_lock lock_;
};

// The SDK-side description of an actor made from a physics description: the body members count
// only for kind 1 (dynamic).
struct px_actor_desc {
    uint32_t kind = 0; // 0 static, 1 dynamic
    px::transform pose;
    uint8_t actor_flags = 0;
    void* user_data = nullptr;
    // Shapes already made, attached in order.
    px::shape* const* shapes = nullptr;
    uint32_t shape_count = 0;
    // Above 0 it is the mass; otherwise the mass follows from the density over the shapes.
    float mass = 1.0f;
    float density = 0.0f;
    float angular_damping = 0.05f, linear_damping = 0.0f;
    // Carried for the description's sake: the layer has no angular speed limit.
    float max_angular_velocity = 0.0f;
    px::vec3 angular_velocity, linear_velocity;
    uint8_t body_flags = 0; // px::rigid_body_flag bits
    // Only its translation, the centre of mass, is read; the layer keeps the centre at the origin.
    matrix mass_local_pose = matrix::identity();
    // 0 or less starts the body asleep unless it is kinematic; the default is the SDK's own.
    float wake_up_counter = 0.4f;
};

// Creates the actor, attaches the shapes and adds it to the scene under its write lock. Null when
// the SDK refuses; the shapes are then left to the caller.
px::rigid_actor* create_physx_actor(px::scene& scene, const px_actor_desc& desc, const char* name);
