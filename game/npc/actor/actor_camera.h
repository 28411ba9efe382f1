// actor_camera: the view of an actor that can be looked through. Six camera modes of which one is
// active, the blend from the previous mode into it, the eye height (smoothed as the body crouches
// or stands), and the attachment of the view to a bone of another entity, announced once when the
// view arrives and once when it returns.
#pragma once

class delayed_call_queue;

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "game/npc/actor/camera_angle_offset.h"
#include "game/npc/actor/camera_modes.h"

class archive_stream;
class iphysics_character;

// What the camera asks of its actor (the NPC base answers it).
class actor_camera_owner {
  public:
    virtual ~actor_camera_owner() = default;
    virtual const char* camera_owner_name() const = 0;
    virtual bool camera_owner_alive() const = 0;
    virtual bool camera_owner_has_parent() const = 0;
    // The actor's character physics (its current box gives the natural eye height), or null.
    virtual const iphysics_character* camera_character() const = 0;
    virtual float camera_height_factor() const = 0;
    // The camera bone's model-space position; its world eye and orientation (for a dead body).
    virtual vec3f camera_bone_position() const = 0;
    virtual void camera_bone_world(vec3f& position, vec3f& forward, vec3f& angles) const = 0;
    // The actor's world transform applied to a point of its model space.
    virtual vec3f camera_to_world(const vec3f& p) const = 0;
    // The offset that keeps the view where it is when attached to bone of entity.
    virtual matrix camera_attach_offset(const void* entity, uint16_t bone) const = 0;
    virtual vec3f head_angles() const = 0;
    virtual void set_head_angles(const vec3f& angles) = 0;
    virtual vec3f body_angles() const = 0;
    virtual void set_body_angles(const vec3f& angles) = 0;
    // The look controller's share of the frame's angle changes.
    virtual void look_deltas(float yaw, float pitch, float roll) = 0;
    virtual float frame_seconds() const = 0;
    // The look input the actor has gathered and not yet turned (pitch, yaw in radians), with the
    // inertia the view meets it with (0 turns at once) and, for modes other than the first eye,
    // the angles a mode's limits count from (false: the actor's own head). Actors without look
    // input answer nothing pending.
    virtual void pending_look(float& pitch, float& yaw, float& inertia) const {
        pitch = yaw = 0.0f;
        inertia = 0.0f;
    }
    virtual bool look_reference(vec3f& angles) const { return (void)angles, false; }
    // The share of the pending angles the view turned by.
    virtual void consume_look(float pitch, float yaw) { (void)pitch, (void)yaw; }
};

enum : int32_t {
    camera_first_eye = 0,
    camera_ladder = 1,
    camera_look = 2,
    camera_free = 3,
    camera_station = 4,
    camera_locked = 5,
    camera_mode_count = 6,
};

class actor_camera {
  public:
    explicit actor_camera(actor_camera_owner* owner) : owner_(owner) {}
    ~actor_camera();
    actor_camera(const actor_camera&) = delete;
    actor_camera& operator=(const actor_camera&) = delete;

    // The six modes from their parameter blocks (index order); nothing when they exist. False
    // when the heap has no room (no modes then).
    bool create_modes(const camera_mode_params* const params[camera_mode_count]);
    void set_active(int32_t index, float speed, uint32_t flag);
    bool attach(const void* entity, uint16_t bone, const matrix* offset, float speed, bool hold,
                float hold_value, delegate on_attached, bool exclusive, const void* source,
                const char* source_name, float weight);
    void detach(float speed, bool restore_angles, delegate on_detached, const void* source,
                const char* source_name);
    bool update(float dt);
    // The share of pending look input a view turns by over dt seconds under an inertia: 1 without
    // inertia, less the more inertia; an inertia of 1 or more would never turn and counts as 0.99.
    static float look_share(float inertia, float dt);
    // The pending look of the owner turns angles (pitch, yaw, roll) within the mode's limits;
    // what turned is consumed.
    void apply_look(camera_mode& m, vec3f& angles, float dt);
    float natural_height() const;
    void fix_height(bool on) { height_fixed = on ? natural_height() : 0.0f; }
    void use_station_camera(const void* target, const void* data, float value);
    void set_station_limits(const vec3f& a, const vec3f& b, float value, uint32_t flags);
    // The pivots the station camera looks from round (world positions; distances 0: none).
    void set_pivots(const vec3f& h, const vec3f& v, float h_dist, float v_dist) {
        if (camera_mode* m = modes_[camera_station])
            static_cast<station_camera_mode*>(m)->set_pivots(h, v, h_dist, v_dist);
    }
    // Takes any queued call of the two notices off the queue (the engine's when none is given): a
    // camera that goes away leaves no call behind.
    void cancel_notices(delayed_call_queue* queue = nullptr) const;
    void reset_active_time() {
        if (camera_mode* m = active_mode()) m->time = 0.0f;
    }
    // Reads or writes the saved state by the archive's direction; loading forgets the exclusive
    // source. False when the archive failed. Without `station_pivots` the station mode holds only
    // its base state (the older layout).
    bool io(archive_stream& ar, bool station_pivots = true);

    // A weapon taken: the first-eye mode turns the view by the actor's angle offset, enabled. A
    // load of the camera drops the link until the next weapon.
    void link_angle_offset();

    camera_mode* mode(int32_t i) const { return i >= 0 && i < camera_mode_count ? modes_[i] : nullptr; }
    camera_mode* active_mode() const { return mode(active); }

    vec4f position{0, 0, 0, 0}, direction{0, 0, 1, 0}, normal{0, 1, 0, 0};
    int32_t active = 0;
    float cam_velocity = 0.0f, height_fixed = 0.0f;
    int32_t third_person = 0;
    vec3f prev_dir{0, 0, 1};
    float prev_height = 0.0f, blend_weight = 1.0f, amount = 1.0f, speed = 0.0f;
    bool attached = false, attach_exclusive = false;
    const void* attach_source = nullptr;
    const char* attach_source_name = "";
    delegate on_attached, on_detached;
    // The actor's angle offset, made with the camera; its state is saved by the actor.
    actor_camera_angle_offset angle_offset;

  private:
    float natural_height_free() const;
    actor_camera_owner* owner_;
    camera_mode* modes_[camera_mode_count] = {};
};
