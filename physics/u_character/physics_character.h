// iphysics_character: the kinematic body of an actor that walks, as the actor code drives it, and
// cnxph_character, its one implementation: an upright capsule moved by a character controller,
// sized from one of three boxes of the actor's parameter record, with the environment state, the
// ladder, and the mode of movement.
//
// Life: the creator stores the parameter record, asks for activation, and the physics world makes
// the controller at its next safe point (the activation queue). A saved state loaded meanwhile
// waits for that activation; a character deactivated before it drops the queued activation, and
// every later one.
//
// Threads: the actor code and the physics step both use a character; every public operation takes
// its own reader/writer spin lock (not re-entrant), and PhysX calls take the scene's locks after
// it. The locked movement entry points never wait for a simulation step: while the world's
// simulator may be stepping they keep the move for the frame's character jobs, which run it
// between two steps, and hand back what the last job's moves reported (landings, fall damage).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "physics/forces/bone_force_fields.h"
#include "physics/u_character/cct_types.h"
#include "physics/u_character/character_params.h"
#include "physics/world/physics_element.h"

class archive_stream;
class cnx_world_base;
class cphysics_shell;
class physics_element;
class physics_owner;

// Environment of a character (the "env" nibble).
enum : uint32_t {
    character_env_ground = 0,
    character_env_falling = 2,
    character_env_jumping = 3,
    character_env_ladder = 4,
};

// Flag bits of a character.
enum : uint32_t {
    character_pending_state = 1u << 16,
    character_force_fields_made = 1u << 17,
    character_activation_queued = 1u << 18,
    character_actor_exists = 1u << 19,
    character_deactivated_early = 1u << 20,
    character_interaction_pending = 1u << 21,
    character_reposition_pending = 1u << 22,
};

// Collision group of a character without a controller.
constexpr uint32_t character_group_none = 4;

// What a character asks of the game: the owner's position, entities by id, the clocks and the
// level's player, and the owner's say on how it walks and whom it meets. Installed by the game with
// the character's creator; the defaults answer as a world without a level.
class character_host {
  public:
    virtual ~character_host() = default;
    virtual vec3f owner_position(const physics_owner* owner) const = 0;
    // Null for an id that names no live entity (0xFFFF names none).
    virtual physics_owner* entity_by_id(uint16_t id) const = 0;
    virtual uint16_t entity_id(const physics_owner* entity) const = 0;

    // The engine's frame counter and millisecond game clock.
    virtual uint32_t frame() const { return 0; }
    virtual uint32_t game_ms() const { return 0; }
    // Whether a level runs, and its player (null without one).
    virtual bool level_exists() const { return false; }
    virtual const physics_owner* level_player() const { return nullptr; }
    virtual bool multiplayer() const { return false; }
    // The owner may change the velocity a walking step asks for.
    virtual void adjust_walk_velocity(physics_owner* owner, vec3f& velocity) const {
        (void)owner, (void)velocity;
    }
    // The owner's last word on whether its character meets another one.
    virtual bool filter_character_pair(physics_owner* owner, physics_owner* other, bool verdict) const {
        (void)owner, (void)other;
        return verdict;
    }
    // Two actors touched (the entity manager's touch queue).
    virtual void queue_touch(physics_owner* a, physics_owner* b) const { (void)a, (void)b; }
    // Game material ids: of a physics material, of an entity's physics description, and of
    // "default_object"; -1 when unknown.
    virtual int16_t material_id(const px::material* m) const {
        (void)m;
        return -1;
    }
    virtual int16_t owner_material_id(const physics_owner* owner) const {
        (void)owner;
        return -1;
    }
    virtual int16_t default_material_id() const { return -1; }
    // The material flags of an entity's physics description (0x20000: slippery).
    virtual uint32_t owner_material_flags(const physics_owner* owner) const {
        (void)owner;
        return 0;
    }
    // The owner rides a platform of its own (its platform link is alive and it does not refuse it).
    virtual bool owner_on_platform(const physics_owner* owner) const {
        (void)owner;
        return false;
    }
    // A platform entity's frame (rotation normalised, its position), read under its owner-thread
    // lock; false when it has none.
    virtual bool platform_pose(const physics_owner* platform, px::transform& out) const {
        (void)platform, (void)out;
        return false;
    }
    // The actors that make up an entity's physics: its shell's elements, or its static object.
    virtual uint32_t platform_actors(const physics_owner* part, px::rigid_actor** out,
                                     uint32_t capacity) const {
        (void)part, (void)out, (void)capacity;
        return 0;
    }
    // The camera's view position; false without a camera.
    virtual bool view_position(vec3f& out) const {
        (void)out;
        return false;
    }
    // What bone force fields ask of their owners' models and the view; null: no character has
    // bone fields.
    virtual const bone_field_host* bone_fields() const { return nullptr; }
};

// What a landing hands to the owner's hit handling: a fall of the given power (type 2).
struct character_hit {
    float power = 0.0f;
    uint16_t dir = 0, dir_local = 0; // both the up vector, packed
    uint16_t bone = 0xFFFF, material = 0xFFFF;
    uint8_t type = 0;
};
constexpr uint8_t character_hit_fall = 2;

// A move the actor code asked for, kept for the frame's character job.
struct character_move_request {
    enum : uint8_t { velocity, target, via, place, bone_fields };
    uint8_t kind = velocity;
    vec3f a{0, 0, 0}, b{0, 0, 0};
    float jump = 0.0f, dt = 0.0f;
    uint32_t serial = 0; // a placement's number: the last one kept answers the feet read
};

// What the job's moves reported since the actor code last asked: a landing, its fall speed and
// the fall's hit, each handed over once.
struct character_move_outcome {
    bool landed = false;
    float fall_speed = 0.0f;
    character_hit hit;
};

// One collision shape of a ridden object, copied at attachment: its geometry, its pose in the
// object's frame, and its group.
struct platform_shape {
    px::geometry geometry;
    px::transform pose;
    uint16_t group = 0;
};

// Slide states of the ground contact.
enum : uint8_t {
    slide_none = 0,
    slide_blocked = 1,
    slide_sliding = 2,
};

// The ground under a walking character: a normal smoothed over the hits its moves report, and the
// state of a slide down steep or slippery ground (or the short stop after a landing).
struct ground_contact {
    vec3f slide_dir{0, 0, 0};
    uint32_t slide_time = 0; // game ms of the last change of state
    uint8_t slide_state = slide_none;
    vec3f sample_a{0, 0, 0}, sample_b{0, 0, 0};
    vec3f accumulator{0, 1, 0};
    float movement = 0.0f;
    vec3f normal{0, 1, 0};
    uint8_t held = 0;
    uint8_t landed = 0;

    void reset() { *this = ground_contact(); }
    void add_normal(const vec3f& n) {
        if (!held) accumulator = accumulator + n;
    }
    void update_normal();
    // Changes the step's displacement d by the slide mode (0 none, 2 sliding) at game time now.
    void slide(uint32_t mode, const vec3f& dir, float dt, vec3f& d, float strength, bool replace,
               uint32_t now);
};

// Falling steeply: more than 2.6 down for every unit across.
bool too_steep(const vec3f& v);
// Fall damage of a landing at fall_speed: 0 below min + 0.001, else the share of the way from min
// to max, at most 10.
float crash_factor(float fall_speed, float crash_min, float crash_max);

class iphysics_character : public character_physics {
  public:
    ~iphysics_character() override = default;
    // The world's activation queue reaches the character here.
    void apply_pending_state() override {}

    virtual void deactivate() {}
    // Box i from the parameter record: centre - size to centre + size.
    void refresh_boxes();
    void deactivate_if_active() {
        if (is_active()) deactivate();
    }
    virtual void request_activation() { activate(); }
    // The dynamic state ("env", "old_env", "cur_box", "ladder", "moving_mode"). Loading fills the
    // pending state the next activation applies; false when the archive failed (nothing pending).
    virtual bool load_dynamic_state(archive_stream& ar);
    virtual bool save_dynamic_state(archive_stream& ar) const;
    virtual bool is_active() const { return false; }
    virtual void set_feet_position(const vec3f& p) { (void)p; }
    virtual vec3f get_feet_position() const { return {0, 0, 0}; }
    virtual vec3f get_last_velocity() const { return {0, 0, 0}; }
    virtual uint8_t get_moving_mode() const { return moving_mode_; }
    virtual void set_moving_mode(uint8_t mode) { moving_mode_ = mode; }
    virtual void set_collide_with_characters(bool on) { (void)on; }
    virtual bool collides_with_characters() const { return false; }
    virtual void set_collision_group(uint32_t group) { (void)group; }
    virtual uint32_t get_collision_group() const { return character_group_none; }
    virtual bool has_controller() const { return false; }
    virtual void activate() {}
    // One step with a desired velocity (jump: the upward speed asked for, 0 none). After it the
    // caller reads the landed flag, the fall speed, and the hit (type 2 means fall damage).
    virtual void move_velocity(const vec3f& velocity, float jump, float dt, bool apply, bool* landed,
                               float* fall_speed, character_hit* hit) {
        (void)velocity, (void)jump, (void)dt, (void)apply, (void)landed, (void)fall_speed, (void)hit;
    }
    // Moves the feet toward an absolute target within dt.
    virtual void move_to(const vec3f& target, float dt, bool* landed, float* fall_speed, character_hit* hit) {
        (void)target, (void)dt, (void)landed, (void)fall_speed, (void)hit;
    }
    virtual void add_push(const vec3f& v) { (void)v; }
    // After the frame's move: the bone force fields follow the bones.
    virtual void update_bone_force_fields() {}
    // A contact record exists and does not slide: a jump would be accepted.
    virtual bool has_clear_contact() const { return false; }
    // The ground's game material, point and normal; false without a controller or far from the
    // camera.
    virtual bool get_ground(int16_t& material, vec3f& point, vec3f& normal) {
        (void)material, (void)point, (void)normal;
        return false;
    }
    // Box changes: false when the headroom test refuses one (box 1 back to 0, or re-selecting the
    // current box); force skips the test.
    virtual bool set_box(uint32_t box, bool force) {
        (void)force;
        set_nibble(4, box > 2 ? 0 : box);
        return true;
    }
    bool set_box_default_offset(uint32_t box) { return set_box(box, false); }
    virtual bool can_stand() const { return true; }
    virtual void attach_ladder(physics_owner* ladder) { (void)ladder; }
    virtual void detach_ladder() {}
    // Two phases: the request puts the character on its owner and lets it move freely, the apply
    // frees it from what it overlaps and lets it walk again.
    virtual void request_reposition() {}
    virtual void apply_reposition() {}
    // The ray (unit direction) against the character's own capsule; the distance of the hit.
    virtual bool raycast_capsule(const vec3f& origin, const vec3f& direction, float max_distance,
                                 float& distance) const {
        (void)origin, (void)direction, (void)max_distance, (void)distance;
        return false;
    }
    // Riding an object that moves on its own: parts are the entities that make it up, the first
    // the platform itself.
    virtual void attach_platform(physics_owner* const* parts, uint32_t count) { (void)parts, (void)count; }
    virtual void detach_platform() {}
    virtual bool riding() const { return false; }
    // Moves the character from a towards b over dt seconds; the caller holds the world's lock.
    virtual void move_via(const vec3f& a, const vec3f& b, float dt) { (void)a, (void)b, (void)dt; }
    // move_via under the physics world's lock (without a world nothing steps: it runs as it is).
    void move_via_locked(cnx_world_base* world, const vec3f& a, const vec3f& b, float dt);
    // The body's mass (0: unknown, nothing can push it) and a push by a change of velocity.
    virtual float mass() const { return 0.0f; }
    virtual void push(const vec3f& velocity_change, float a, float b) {
        (void)velocity_change, (void)a, (void)b;
    }
    // The actor code's per-frame entry points. While the world's simulator may be stepping, the
    // move waits for the frame's character job and the outputs are those of the moves the last
    // job ran; otherwise it runs at once.
    void move_velocity_locked(cnx_world_base* world, const vec3f& velocity, float jump, float dt, int unused,
                              bool* landed, float* fall_speed, character_hit* hit);
    void move_to_locked(cnx_world_base* world, const vec3f& target, float dt, bool* landed, float* fall_speed,
                        character_hit* hit);
    // Places the feet as set_feet_position does, in order with the moves asked for before it. A
    // placement kept for the job is what the feet read answers until the job has placed the
    // controller: the owner reading its feet back the next frame stays where it was put.
    void set_position_locked(cnx_world_base* world, const vec3f& feet);
    // The bone force fields follow the bones after the frame's moves.
    void follow_bones_locked(cnx_world_base* world);
    // The frame's character job: the kept moves in the order they were asked for.
    void run_character_job() override;
    // Moves kept for the next job (tests and statistics).
    uint32_t queued_moves() const;

    // Where the last placement kept for the job puts the feet; false when none waits.
    bool pending_placement(vec3f& feet) const;

    uint32_t character_kind() const { return state_ & 0xFu; }
    uint32_t cur_box() const { return (state_ >> 4) & 0xFu; }
    uint32_t env() const { return (state_ >> 8) & 0xFu; }
    uint32_t old_env() const { return (state_ >> 12) & 0xFu; }
    uint32_t flags() const { return flags_.load(std::memory_order_acquire); }
    uint16_t pending_ladder_id() const { return pending_ladder_id_; }
    const vec4f& box_min(uint32_t i) const { return boxes_[i < 3 ? i : 0][0]; }
    const vec4f& box_max(uint32_t i) const { return boxes_[i < 3 ? i : 0][1]; }

    const character_physics_params* params = nullptr;

  protected:
    void set_nibble(uint32_t shift, uint32_t v) {
        state_ = uint16_t((state_ & ~(0xFu << shift)) | ((v & 0xFu) << shift));
    }
    // The saved values as the live state would write them.
    virtual uint16_t ladder_id_for_save() const { return 0xFFFF; }
    // The feet where the controller stands now, whatever placement waits for the job: the job's own
    // moves measure from there.
    virtual vec3f controller_feet() const { return get_feet_position(); }

    vec4f boxes_[3][2] = {};

  private:
    // False when the world runs the move at once (the caller does it).
    bool keep_for_job(cnx_world_base* world, const character_move_request& r);
    void run_move(const character_move_request& r, character_move_outcome& out);
    void take_outcome(bool* landed, float* fall_speed, character_hit* hit);
    // The job has placed the feet as placement number serial asked.
    void placement_done(uint32_t serial);
    mutable spin_lock moves_lock_;
    u_vector<character_move_request> moves_;
    character_move_outcome outcome_;
    // The last placement kept for the job (under moves_lock_; the flag lets a read with none
    // waiting skip the lock).
    std::atomic<bool> placement_waits_{false};
    uint32_t placement_serial_ = 0;
    vec3f placement_feet_{0, 0, 0};

  protected:
    uint16_t state_ = 0;
    uint16_t pending_ladder_id_ = 0xFFFF;
    std::atomic<uint32_t> flags_{0};
    uint8_t moving_mode_ = 0;
};

// A reader/writer spin lock: writers swap the writer word from 0 to -1, then wait for the readers
// to leave; readers count themselves in and step back while a writer holds the word.
class character_lock {
  public:
    void lock_write();
    void unlock_write() { writer_.store(0, std::memory_order_release); }
    void lock_read() const;
    void unlock_read() const { readers_.fetch_sub(1, std::memory_order_release); }

  private:
    std::atomic<int32_t> writer_{0};
    mutable std::atomic<int32_t> readers_{0};
};

class cnxph_character final : public iphysics_character {
  public:
    // Null when it cannot be allocated. The world gives the controller manager and the activation
    // queue; the host answers for the game's entities.
    static cnxph_character* create(uint32_t kind, physics_owner* owner, cnx_world_base* world,
                                   const character_host* host);
    ~cnxph_character() override;

    void deactivate() override;
    void request_activation() override;
    bool load_dynamic_state(archive_stream& ar) override;
    bool save_dynamic_state(archive_stream& ar) const override;
    bool is_active() const override;
    void set_feet_position(const vec3f& p) override;
    // A placement still waiting for the frame's job answers before the controller.
    vec3f get_feet_position() const override;
    vec3f get_last_velocity() const override { return last_velocity_; }
    void set_moving_mode(uint8_t mode) override;
    void set_collide_with_characters(bool on) override;
    bool collides_with_characters() const override;
    void set_collision_group(uint32_t group) override;
    uint32_t get_collision_group() const override;
    // A carried object's shell goes from the free group 1 to the carried group 7 (and back when
    // let go), so that the carrier does not collide with it; a shell of another group is left.
    void swap_owner_group_1_to_7(cphysics_shell* shell) { swap_owner_group(shell, 1, 7); }
    void swap_owner_group_7_to_1(cphysics_shell* shell) { swap_owner_group(shell, 7, 1); }
    bool has_controller() const override { return controller_ != nullptr; }
    void activate() override;
    void move_via(const vec3f& a, const vec3f& b, float dt) override;
    void move_velocity(const vec3f& velocity, float jump, float dt, bool apply, bool* landed,
                       float* fall_speed, character_hit* hit) override;
    void move_to(const vec3f& target, float dt, bool* landed, float* fall_speed, character_hit* hit) override;
    void add_push(const vec3f& v) override;
    bool has_clear_contact() const override;
    bool get_ground(int16_t& material, vec3f& point, vec3f& normal) override;
    bool set_box(uint32_t box, bool force) override;
    bool can_stand() const override;
    void attach_ladder(physics_owner* ladder) override;
    void detach_ladder() override;
    void request_reposition() override;
    void apply_reposition() override;
    bool raycast_capsule(const vec3f& origin, const vec3f& direction, float max_distance,
                         float& distance) const override;
    void attach_platform(physics_owner* const* parts, uint32_t count) override;
    void detach_platform() override;
    bool riding() const override { return platform_ != nullptr; }
    const u_vector<platform_shape>& platform_shapes() const { return platform_shapes_; }
    const vec3f& platform_local() const { return platform_local_; }
    void apply_pending_state() override { apply_pending(); }

    // Whether the capsule of box (its top raised by top, its bottom by bottom, moved by offset)
    // meets anything of the groups in mask that blocks: static actors, kinematic bodies and bodies
    // of mass 100 or more. The caller holds the character's lock.
    bool overlaps(uint32_t box, float top, float bottom, uint32_t mask, const vec3f& offset) const;

    // The world's activation: makes the controller unless deactivated meanwhile.
    void apply_pending();
    px::rigid_dynamic* get_controller_actor() const {
        return controller_ ? controller_->get_actor() : nullptr;
    }
    px::shape* get_shape() const;
    NxController* controller() const { return controller_; }
    physics_owner* ladder() const { return ladder_; }
    cct_callback* controller_callbacks() const;
    const ground_contact* contact() const { return contact_; }
    ground_contact* contact() { return contact_; }
    const weak_ref& last_touched() const { return last_touched_; }
    vec3f velocity() const { return velocity_; }
    float fall_speed() const { return fall_speed_; }
    float air_time() const { return air_time_; }
    int16_t ground_material_id() const { return ground_material_id_; }
    const vec3f& ground_point() const { return ground_point_; }
    const vec3f& ground_normal() const { return ground_normal_; }
    const px::material* ground_material() const { return ground_material_; }
    physics_owner* owner() const { return owner_; }
    // The character's job after its move: the bone force fields follow their bones, made the first
    // frame that wants them and gone without advanced physics or in mode 4.
    void update_bone_force_fields() override;
    const bone_force_fields& bone_fields() const { return bone_fields_; }

  private:
    void swap_owner_group(cphysics_shell* shell, uint8_t from, uint8_t to);
    class callbacks;
    cnxph_character(uint32_t kind, physics_owner* owner, cnx_world_base* world, const character_host* host);
    void apply_state(uint32_t env, uint32_t old_env, uint32_t box, uint16_t ladder_id, uint32_t mode);
    void select_box(uint32_t box);
    bool setup_controller();
    void drop_controller();
    // Its controller went without it (the level's physics went first): moves do nothing from here.
    void forget_controller();
    uint16_t ladder_id_for_save() const override;
    vec3f controller_feet() const override;

    // The movement step (all under the writer lock).
    void walk(const vec3f& v, float jump, float dt, bool apply, bool* landed, float* fall,
              character_hit* hit);
    vec3f walk_velocity(const vec3f& v, float jump, float dt);
    void air_velocity(const vec3f& v, float dt, vec3f& out);
    void move_displacement(vec3f d, uint32_t mask, float dt, bool jumping, bool update_env);
    void avoid_characters(vec3f& d, uint32_t& flags) const;
    void update_env(uint32_t flags, float dt, bool jumping);
    void update_velocity(const vec3f& now, const vec3f& before, float dt, bool zero_if_idle);
    void land(bool* landed, float* fall, character_hit* hit);
    void read_back_position();
    void remember_previous();
    bool walks_as_player() const;
    void set_ground(int16_t id, const vec3f& point, const vec3f& normal, const px::material* physics);
    void slide_step(float dt, vec3f& d);
    void probe_ground();
    void set_controller_position(const vec3f& centre);
    void teleport(const vec3f& feet);
    void unstick();
    void reset_env();
    // The capsule of box raised at its top and bottom, moved by offset from the feet.
    void capsule_for_box(uint32_t box, float top, float bottom, const vec3f& offset, px::geometry& g,
                         px::transform& pose) const;
    bool platform_frame(px::transform& out) const;
    void copy_platform_shapes(px::rigid_actor* actor, const px::transform& inverse);
    void platform_local_position();
    bool platform_overlaps(const px::geometry& capsule, const px::transform& pose, uint32_t mask) const;
    void platform_move(const vec3f& request, uint32_t& flags, uint32_t mask, vec3f& carry, vec3f& own);
    vec3f platform_sweep(vec3f d, uint32_t& flags, uint32_t mask, const vec3f& start,
                         const px::transform& frame);

    mutable character_lock lock_;
    callbacks* callbacks_ = nullptr;
    NxController* controller_ = nullptr;
    physics_owner* owner_;
    physics_owner* ladder_ = nullptr;
    cnx_world_base* world_;
    const character_host* host_;
    float capsule_height_ = 0.0f, capsule_radius_ = 0.0f;
    vec3f position_{0, 0, 0};
    vec3f last_velocity_{0, 0, 0};
    float air_time_ = 0.0f;
    vec3f velocity_{0, 0, 0};
    vec3f push_accum_{0, 0, 0}, push_prev_{0, 0, 0};
    vec3f move_request_{0, 0, 0};
    vec3f prev_position_{0, 0, 0};
    uint32_t prev_frame_ = 0;
    float fall_speed_ = 0.0f, down_speed_ = 0.0f, move_time_ = 0.0f;
    ground_contact* contact_ = nullptr;
    int16_t ground_material_id_ = -1;
    vec3f ground_point_{0, 0, 0}, ground_normal_{0, 1, 0};
    int32_t ground_frame_ = -1;
    const px::material* ground_material_ = nullptr;
    weak_ref last_touched_;
    // The face the capsule's shape carries as its user data.
    ref_ptr<physics_element> element_;
    physics_owner* platform_ = nullptr;
    u_vector<platform_shape> platform_shapes_;
    vec3f platform_local_{0, 0, 0}, platform_origin_{0, 0, 0}, platform_delta_{0, 0, 0};
    bone_force_fields bone_fields_{world_};
};
