// zoom_pivot: the third-person view pivot. It places the view behind the pivot point at a distance
// the user zooms, turns with the movement actions, and pulls the view in front of whatever stands
// behind the pivot (a ray query that ignores the owner and everything attached under it).
// fixed_pivot keeps a captured position and view direction, turned only by the same input offsets.
#pragma once

#include <cstdint>

#include "game/entity/placement/look_pivot.h"

struct collision_ray;
class ray_entity;

// look_limits with the zoom range ("lim_zoom": minimum and maximum distance) and the distance per
// second of a held zoom key ("zoom_speed").
struct zoom_limits : look_limits {
    vec2f zoom_range{0, 0};
    float zoom_speed = 0.0f;

    bool load_config(archive_stream& ar);
    void save_config(archive_stream& ar) const;

  protected:
    static bool io_config(archive_stream& ar, zoom_limits& z);
};

// The game's action codes the pivot answers.
enum : uint32_t {
    pivot_action_left = 5,
    pivot_action_right = 6,
    pivot_action_up = 7,
    pivot_action_down = 8,
    pivot_action_zoom_in = 22,
    pivot_action_zoom_out = 23,
    pivot_action_respawn = 59,
};

class zoom_pivot : public look_pivot {
  public:
    zoom_pivot(uobject* owner, const zoom_limits* limits) : look_pivot(owner, limits) {}

    ~zoom_pivot() override;
    void reset_angles() override;
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) const override;
    void copy_from(const look_pivot& other, bool all) override;
    // value 0 on a zoom action zooms by the held-key speed over the frame.
    void on_action(uint32_t action, float value) override;
    // The view behind pivot_point; base_angles are not used.
    bool compute(const vec3f& angles, const vec3f& pivot_point, const vec3f& base_angles) override;

    // The limits the pivot was made with (limits is only ever set to a zoom_limits here).
    const zoom_limits* zlimits() const { return static_cast<const zoom_limits*>(limits); }

    float prev_dist = 0.0f; // "_prev_dist": the smoothed distance in use
    float dist = 0.0f;      // "_dist": the wanted distance
    float yaw_offset = 0.0f;
    float pitch_offset = 0.0f;

  protected:
    static bool io_state(archive_stream& ar, zoom_pivot& p);
};

class fixed_pivot : public zoom_pivot {
  public:
    using zoom_pivot::zoom_pivot;

    void copy_from(const look_pivot& other, bool all) override;
    bool compute(const vec3f& angles, const vec3f& pivot_point, const vec3f& base_angles) override;

    vec3f anchor{0, 0, 0};
    float captured_yaw = 0.0f;
    float captured_pitch = 0.0f;
};

// The ray filter of the view query: accepts every entity but the owner and those whose topmost
// ancestor is the owner (all of them without an owner). user: the owner; entity: the candidate (both
// uobjects).
bool zoom_pivot_accepts(void* user, const collision_ray& ray, ray_entity* entity);
