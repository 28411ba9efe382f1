// look_pivot: the view point of a physical entity, the player or an NPC: a position, direction and
// normal that is free or hangs on an attach point of another entity at an offset, with hard and
// soft limits for turning the view in yaw and pitch and a timed blend between two sets of limits.
// look_limits is the owner's configured block of limits.
//
// The owner allocates the pivot, calls update every frame and saves it in its dynamic state. Times
// are the game clock's milliseconds, the frame time its seconds (the engine's frame timer).
//
// Threads: a pivot belongs to its owner and is used under the owner's update only.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class archive_stream;
class uobject;

// One set of limits: (min, max) pairs in radians and the exponent of the slow-down toward a hard
// border inside the soft range.
struct look_angles {
    vec2f pitch{0, 0};
    vec2f yaw{0, 0};
    vec2f soft_pitch{0, 0};
    vec2f soft_yaw{0, 0};
    float factor = 0.0f;
};

struct look_limits {
    float limit_factor = 0.0f;
    vec2f yaw_limit{0, 0};
    vec2f pitch_limit{0, 0};
    vec2f roll_limit{0, 0};
    uint8_t yaw_limited = 0;
    uint8_t pitch_limited = 0;
    uint8_t roll_limited = 0;
    uint8_t first_eye = 0;

    // "lim_yaw", "lim_pitch", "lim_roll", "first_eye", "limit_factor". A short or damaged
    // configuration changes nothing and answers false.
    bool load_config(archive_stream& ar);
    void save_config(archive_stream& ar) const;

  protected:
    // The configuration's fields, written from or read into l.
    static bool io_config(archive_stream& ar, look_limits& l);
};

class look_pivot {
  public:
    // owner and limits may be null (limits then read as all zero).
    look_pivot(uobject* owner, const look_limits* limits);
    look_pivot(const look_pivot&) = default;
    look_pivot& operator=(const look_pivot&) = default;

    virtual ~look_pivot();
    // The configured limits, at once.
    virtual void reset_angles();
    // A short or damaged state leaves the pivot as it was and answers false.
    virtual bool load_state(archive_stream& ar);
    virtual void save_state(archive_stream& ar) const;
    // The frame; with all also the attachment and the use-rotation weight.
    virtual void copy_from(const look_pivot& other, bool all);
    virtual void spare_op() {}
    // Input actions (code, value); the free pivot takes none.
    virtual void on_action(uint32_t action, float value) {
        (void)action;
        (void)value;
    }
    // angle: absolute; speed: its angular speed (both updated); base: what the limits are relative
    // to; step: the time fraction of this turn.
    virtual void turn_pitch(float& angle, float& speed, float base, float step);
    virtual void turn_yaw(float& angle, float& speed, float base, float step);
    // The frame from the view angles and position relative to the base angles; false (nothing
    // changed) when the attach point cannot be placed.
    virtual bool compute(const vec3f& angles, const vec3f& position, const vec3f& base_angles);

    void set_target_angles(const vec2f& yaw, const vec2f& soft_yaw, const vec2f& pitch,
                           const vec2f& soft_pitch, float factor, float blend_seconds);
    // compute, then the frame becomes the last frame.
    bool update(const vec3f& angles, const vec3f& position, const vec3f& base_angles);
    // 0 at the blend's start, 1 at and after its finish (and without a blend).
    float blend_progress() const;
    float current_factor() const;
    // The limits as they stand in the blend.
    look_angles current_angles() const;

    weak_ref owner;
    vec3f position{0, 0, 0};
    vec3f last_position{0, 0, 0};
    vec3f direction{0, 0, 1};
    vec3f last_direction{0, 0, 1};
    vec3f normal{0, 1, 0};
    vec3f last_normal{0, 1, 0};
    look_angles start_angles;
    look_angles target_angles;
    uint32_t blend_start = 0;
    uint32_t blend_finish = 0;
    matrix attach_offset;
    weak_ref attach_entity; // empty: a free pivot
    uint16_t attach_point = 0xFFFF;
    float use_rotation = 0.0f;
    float use_rotation_target = 0.0f;
    float use_rotation_speed = 0.0f;
    const look_limits* limits = nullptr;

  protected:
    // The state's fields, written from or read into p; false when the archive failed.
    static bool io_state(archive_stream& ar, look_pivot& p);
    void turn(float& angle, float& speed, float base, float step, const vec2f& hard, const vec2f& soft,
              bool limited) const;
};
