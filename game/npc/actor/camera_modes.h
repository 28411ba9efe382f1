// The camera modes an actor is looked through: a camera with its eye position, direction and up
// vector, an attachment to a bone of another entity, a blend value and a time value. The actor's
// camera set (actor_camera) owns six of them and switches between them.
//
// These are the least forms the actor camera needs: every mode looks from the eye it is given
// along the angles it is given; the first-eye parameter marks the modes that look from the camera
// bone of a dead body.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class archive_stream;

// A camera's parameter block ("actor_firsteye_cam", ...): what the modes read of it.
struct camera_mode_params {
    bool first_eye = false;
};

// The turn a mode allows (radians, low and high): yaw and pitch, the soft margins inside them and
// how softly the view meets them. The defaults leave the view free.
struct camera_limits {
    vec2f yaw{-3.14159265f, 3.14159265f};
    vec2f soft_yaw{0.0f, 0.0f};
    vec2f pitch{-1.57079633f, 1.57079633f};
    vec2f soft_pitch{0.0f, 0.0f};
    float softness = 0.0f;
};

class camera_mode {
  public:
    virtual ~camera_mode() = default;
    virtual void initialise(const camera_mode_params* p) { params = p; }
    virtual void enter(camera_mode* from, uint32_t flag);
    virtual void leave(int32_t to, float speed, uint32_t flag) { (void)to, (void)speed, (void)flag; }
    // Looks from eye along angles (pitch, yaw, roll); delta receives the change the mode makes to
    // the angles (none here).
    virtual void update(const vec3f& angles, const vec3f& eye, vec3f& delta);
    // The view's step each frame: a mode may correct the angles first (the camera set gives them
    // back to the actor afterwards), then looks through them.
    virtual void update_view(vec3f& angles, const vec3f& eye, vec3f& delta) { update(angles, eye, delta); }
    // An empty entity or bone 0xFFFF detaches.
    virtual void attach(const void* entity, uint16_t bone, const matrix& offset);
    // The mode's own saved state, read or written by the archive's direction.
    virtual bool io_state(archive_stream& ar);

    // New limits, reached over blend seconds (at once below 0.001 s); a softness below 0 takes the
    // mode's own.
    void set_limits(vec2f yaw, vec2f soft_yaw, vec2f pitch, vec2f soft_pitch, float softness, float blend);
    // The mode's own limits at once.
    void reset_limits() {
        limits = limits_from = limits_to = default_limits;
        limits_blend = limits_elapsed = 0.0f;
    }
    // A running blend of the limits moves on by dt seconds.
    void step_limits(float dt);

    bool attached() const { return target != nullptr && bone != 0xFFFF; }
    bool first_eye() const { return params && params->first_eye; }

    const camera_mode_params* params = nullptr;
    vec3f position{0, 0, 0}, direction{0, 0, 1}, up{0, 1, 0};
    const void* target = nullptr;
    uint16_t bone = 0xFFFF;
    matrix offset = matrix::identity();
    float blend = 0.0f, time = 0.0f;
    camera_limits default_limits, limits, limits_from, limits_to;
    float limits_blend = 0.0f, limits_elapsed = 0.0f;
};

class actor_base_camera : public camera_mode {};
class first_eye_camera final : public actor_base_camera {};

// What a tracking mode follows: two angles the object turns by (radians) and the pair the mode
// last saw, which only the mode writes.
struct tracked_angles {
    float first = 0.0f, second = 0.0f;
    float last_first = 0.0f, last_second = 0.0f;
};

// The first-eye mode that also turns the view with a tracked object: each update the view's first
// two angles lose what the object turned since the last one. It does not own the object, nor save
// it: a load drops it.
class tracking_camera_mode final : public actor_base_camera {
  public:
    void update_view(vec3f& angles, const vec3f& eye, vec3f& delta) override;
    bool io_state(archive_stream& ar) override;
    // The view's first two angles lose the object's turn since the last call; the last seen pair
    // becomes the object's.
    static void track(tracked_angles& object, vec3f& angles);
    tracked_angles* tracked = nullptr;
};
class look_camera : public camera_mode {};
class free_camera final : public look_camera {};

// Looks at a target it is handed, within the limits set for it.
class station_camera_mode final : public actor_base_camera {
  public:
    void set_target(const void* t, const void* d, float v, float w) {
        station_target = t, station_data = d, station_value = v, station_weight = w;
    }
    void set_limits(const vec3f& a, const vec3f& b, float v, uint32_t f) {
        limit_a = a, limit_b = b, limit_value = v, limit_flags = f;
    }
    // The yaw the horizontal step looked at, relative to the reference, in steps of 1/65536 turn.
    void note_yaw(float yaw_out, float reference);
    // The vertical step narrows the pitch limits as the last yaw nears the yaw limit o: by
    // k^pitch_factor with k = 1 - min(|last yaw| / o, 1 - min_ratio); the weight is k squared.
    // Without a yaw limit or the side factor the limits stay and the weight is 1.
    vec2f vertical_pitch(const vec2f& pitch, const vec2f& yaw, float pitch_factor, float min_ratio,
                         float& weight) const;
    // After attach: the position turns round the pivots by their distances (none: untouched).
    void correct_pivot(vec3f& pos, const vec3f& dir, const vec3f& actor) const;
    // Looks as every mode does, then from round the pivots a mounted gun hands it.
    void update_view(vec3f& angles, const vec3f& eye, vec3f& delta) override;
    // The base's state, then the last yaw, the side factor and the pivots.
    bool io_state(archive_stream& ar) override { return io_state(ar, true); }
    // Without `pivots` only the base's state, as saves made before the pivots were kept hold it;
    // the station's own values then load as a rider who has left the gun.
    bool io_state(archive_stream& ar, bool pivots);
    void set_pivots(const vec3f& h, const vec3f& v, float h_dist, float v_dist) {
        hpivot = h, vpivot = v, hpivot_dist = h_dist, vpivot_dist = v_dist;
    }
    float last_yaw = 0.0f;
    bool side_factor = false;
    vec3f hpivot{0, 0, 0}, vpivot{0, 0, 0};
    float hpivot_dist = 0.0f, vpivot_dist = 0.0f;
    const void* station_target = nullptr;
    const void* station_data = nullptr;
    float station_value = 0.0f, station_weight = 0.0f;
    vec3f limit_a{0, 0, 0}, limit_b{0, 0, 0};
    float limit_value = 0.0f;
    uint32_t limit_flags = 0;
};
