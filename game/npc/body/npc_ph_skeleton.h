// npc_ph_skeleton: what joins an actor to physics. While the actor lives it holds the actor's
// character physics and keeps a short history of where each physics bone has been; when the actor
// dies it turns the body into a ragdoll (the actor's physics shell at its current pose) and hands
// each ragdoll bone the speed the animation gave it, or lacking that history the character's.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "physics/u_character/character_params.h"
#include "physics/u_character/physics_character.h"

class archive_stream;
class cnx_world_base;
class cphysics_shell;
struct hit_desc;

// The actor class's physics block: the character record, then seven values.
struct ph_skeleton_params {
    character_physics_params character;
    float airr_ang_factor = 0.0f;
    float airr_lin_factor = 0.0f;
    float hinger_factor1 = 0.0f;
    float fatal_impulse_factor = 0.0f;
    float shot_up_factor = 0.0f;
    float after_death_velocity_factor = 0.0f;
    float jump_speed = 0.0f;
    // Reads or writes the block by the archive's direction; false when the archive failed.
    bool io(archive_stream& ar);
};

// What the skeleton asks of its actor (the NPC base answers it).
class ph_skeleton_owner {
  public:
    virtual ~ph_skeleton_owner() = default;
    virtual physics_owner* physics_self() = 0;
    virtual const char* name() const = 0;
    virtual const char* model_name() const = 0;
    virtual float health() const = 0;
    virtual bool reports_alive() const = 0;
    virtual bool reports_dying() const = 0;
    virtual uint32_t dying_mask() const = 0;
    virtual uint16_t dying_word() const = 0;
    virtual vec3f position() const = 0;
    virtual bool has_motion_controller() const = 0;
    virtual bool has_parent() const = 0;
    // The physics bones' world positions, in the model's physics-bone order; the count (which may
    // exceed capacity), or -1 without a bone list or skeleton instance.
    virtual int32_t physics_bone_positions(vec3f* out, uint32_t capacity) const = 0;
    // The shell: whether there is one, whether it drives the skeleton's bones, and making it (kind 1,
    // at the owner's rotation and the given position).
    virtual bool has_shell() const = 0;
    virtual bool shell_drives_bones() const = 0;
    virtual bool create_shell(const vec3f& at) = 0;
    virtual void release_shell() = 0;
    virtual void shell_set_element_velocity(uint32_t bone, const vec3f& v) = 0;
    virtual void shell_set_linear_velocity(const vec3f& v) = 0;
    virtual void shell_hit(const hit_desc& hit) = 0;
    virtual void start_death_animation(uint32_t mask) = 0;
    // The owner's answer to a fall (a type-2 hit without initiator).
    virtual void on_fall(float power) = 0;
    virtual uint16_t entity_id(const physics_owner* e) const = 0;
    virtual physics_owner* entity_by_id(uint16_t id) const = 0;
    // A push of a live attacker's hit on the body that is still a character: the power (0 to 300)
    // and the direction, scaled so that its horizontal part is a unit.
    virtual void add_hit_force(float power, const vec3f& direction) { (void)power, (void)direction; }
    // A platform was taken: the owner asks to be hung on it again at the next frame's start (the
    // call is saved with the game).
    virtual void queue_platform_reattach() {}
    // Hangs the owner on the platform's model.
    virtual void attach_to_platform(physics_owner* platform) { (void)platform; }
    // What a ride on the platform carries: the platform first, then its children that ride with
    // it; 0 when the platform cannot be ridden (no model with a skeleton here).
    virtual uint32_t platform_parts(physics_owner* platform, physics_owner** out, uint32_t capacity) {
        if (!capacity) return 0;
        out[0] = platform;
        return 1;
    }
    // The owner left its platform: its deferred action (kind 0) is queued.
    virtual void on_platform_left() {}
};

// Up to two samples of a physics bone's world position, with the engine time each was taken.
struct bone_track {
    vec3f position[2];
    uint32_t time[2] = {0, 0};
    uint16_t count = 0;
};

constexpr uint32_t ph_skeleton_max_bones = 32;

class npc_ph_skeleton {
  public:
    npc_ph_skeleton(uint32_t kind, ph_skeleton_owner* owner, cnx_world_base* world,
                    const character_host* host, const ph_skeleton_params* params);
    ~npc_ph_skeleton() { release(); }

    void bind();
    void release();
    void deactivate_physics();
    // ms: the frame's milliseconds; now: the engine's millisecond clock; frame: its frame counter.
    void update(uint32_t dt_ms, uint32_t now, uint32_t frame);
    void on_hit(const hit_desc& hit);
    void on_fatal_hit(const hit_desc& hit, uint32_t frame);
    void become_ragdoll(uint32_t frame);
    void suspend_physics();
    void recreate(bool create);
    // The actor was placed at p in frame.
    void placed(const vec3f& p, uint32_t frame) {
        placed_pos = p;
        placed_frame = int32_t(frame);
    }
    int32_t placement_frame() const { return placed_frame; }
    // The placement while it is fresh (this frame or the two before), else the character's feet.
    vec3f current_position(uint32_t frame) const;

    // An object attached to the owner, or let go: its shell (null when it has none) swaps between
    // the free and the carried group. 0 when there was no shell.
    uint32_t on_object_attached(cphysics_shell* shell);
    uint32_t on_object_detached(cphysics_shell* shell);

    void connect_to_platform(physics_owner* platform);
    void disconnect_from_platform();
    // The queued call of a platform connection: the owner goes onto the platform it still rides.
    void reattach_to_platform();
    physics_owner* platform() const { return platform_; }

    bool load(archive_stream& ar);
    bool save(archive_stream& ar) const;
    // The character's dynamic state, "_death_anim_on", "_platform" and "_connected2platform".
    bool io_dynamic(archive_stream& ar);

    cnxph_character* character() const { return phys.get(); }
    // The world the character moves in: its moves go through it so a step under way is not waited on.
    cnx_world_base* world() const { return world_; }
    const bone_track& bone(uint32_t i) const { return bones[i < ph_skeleton_max_bones ? i : 0]; }
    uint16_t bone_count = 0;
    bool death_anim_on = false;

  private:
    void make_character();
    vec3f death_velocity() const;

    ph_skeleton_owner* owner_;
    cnx_world_base* world_;
    const character_host* host_;
    const ph_skeleton_params* params_;
    uint32_t kind_;
    ref_ptr<cnxph_character> phys;
    vec3f placed_pos{0, 0, 0};
    int32_t placed_frame = -1;
    bone_track bones[ph_skeleton_max_bones];
    physics_owner* platform_ = nullptr;
};

// The body kind of an actor's character: 4 for an object flagged 0x10, else its own body kind.
inline uint32_t ph_skeleton_kind(uint32_t object_flags, uint32_t body_kind) {
    return (object_flags & 0x10u) ? 4u : body_kind;
}
