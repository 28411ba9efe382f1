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
// it. The locked movement entry points take the physics world's lock ("NX locker") first, so a
// move waits while a simulation step runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "physics/u_character/cct_types.h"
#include "physics/u_character/character_params.h"
#include "physics/world/physics_element.h"

class archive_stream;
class cnx_world_base;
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

// What a character asks of the game about entities: the owner's position, and entities by id.
// Installed by the game with the character's creator.
class character_host {
  public:
    virtual ~character_host() = default;
    virtual vec3f owner_position(const physics_owner* owner) const = 0;
    // Null for an id that names no live entity (0xFFFF names none).
    virtual physics_owner* entity_by_id(uint16_t id) const = 0;
    virtual uint16_t entity_id(const physics_owner* entity) const = 0;
};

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
    // Moves the character from a towards b over dt seconds; the caller holds the world's lock.
    virtual void move_via(const vec3f& a, const vec3f& b, float dt) { (void)a, (void)b, (void)dt; }
    // move_via under the physics world's lock (without a world nothing steps: it runs as it is).
    void move_via_locked(cnx_world_base* world, const vec3f& a, const vec3f& b, float dt);
    // The body's mass (0: unknown, nothing can push it) and a push by a change of velocity.
    virtual float mass() const { return 0.0f; }
    virtual void push(const vec3f& velocity_change, float a, float b) {
        (void)velocity_change, (void)a, (void)b;
    }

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

    vec4f boxes_[3][2] = {};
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
    vec3f get_feet_position() const override;
    vec3f get_last_velocity() const override { return last_velocity_; }
    void set_moving_mode(uint8_t mode) override;
    void set_collide_with_characters(bool on) override;
    bool collides_with_characters() const override;
    void set_collision_group(uint32_t group) override;
    uint32_t get_collision_group() const override;
    bool has_controller() const override { return controller_ != nullptr; }
    void activate() override;
    void move_via(const vec3f& a, const vec3f& b, float dt) override;
    void apply_pending_state() override { apply_pending(); }

    // The world's activation: makes the controller unless deactivated meanwhile.
    void apply_pending();
    px::rigid_dynamic* get_controller_actor() const {
        return controller_ ? controller_->get_actor() : nullptr;
    }
    px::shape* get_shape() const;
    NxController* controller() const { return controller_; }
    physics_owner* ladder() const { return ladder_; }

  private:
    class callbacks;
    cnxph_character(uint32_t kind, physics_owner* owner, cnx_world_base* world, const character_host* host);
    void apply_state(uint32_t env, uint32_t old_env, uint32_t box, uint16_t ladder_id, uint32_t mode);
    void select_box(uint32_t box);
    bool setup_controller();
    void drop_controller();
    uint16_t ladder_id_for_save() const override;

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
};
