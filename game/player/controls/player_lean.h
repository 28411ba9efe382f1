// The corner lean probe: rays fanned out of the eye find a vertical corner beside the view or an
// edge above it, and the state update turns what they found into the held weapon's lean, its
// weight and the camera's lean. Kept apart from the player so that it runs over any ray source.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

// Casts one ray: the hit distance (length when nothing is hit) and, on a hit, its point.
class lean_ray_source {
  public:
    virtual ~lean_ray_source() = default;
    virtual float cast(const vec3f& origin, const vec3f& dir, float length, vec3f& hit) = 0;
};

// One probe's search for the angle at which its rays just pass the corner.
struct lean_axis {
    float extra = 0.0f; // degrees added to the fan's spread
    float step = 0.0f;
    int8_t counter = 0; // steps taken in one direction, signed by direction
    bool found = false;
};

struct lean_probe_state {
    enum : uint8_t { side_none = 0, side_left = 1, side_right = 2, side_up = 3 };
    lean_axis axis[2]; // horizontal, vertical
    float measured = 0.0f;
    uint8_t found_side = side_none;
    // The two hits that bound the corner, the eye and a point one metre along the view.
    vec3f corner[2] = {}, eye = {}, eye_view = {};
    bool blocked = false, toggle[2] = {false, false};
    uint8_t key_side = side_none, current = side_none, requested = side_none;
};

struct lean_limits {
    float reach = 0.0f, margin = 0.0f;
    float lean_angle = 0.0f;                       // degrees the view is turned by while leaning
    float initial_step = 0.0f;                     // degrees
    float forward = 0.0f, sideways = 0.0f;         // how far the corner may lie ahead and aside
    float add_forward = 0.0f, add_sideways = 0.0f; // their widening while a lean runs
    float window_in = 0.0f, window_out = 0.0f;     // the wall's angle to the view, degrees
    float max_angle = 0.0f;                        // degrees
    bool no_weight_limit = false, squared_falloff = false;
};

// One probe along one axis (vertical: the fan tilts in pitch). yaw and pitch in radians; range is
// the aim range.
void lean_probe(lean_probe_state& s, bool vertical, const lean_limits& l, const vec3f& eye, float yaw,
                float pitch, float range, lean_ray_source& rays);

// What the state update asks of the held weapon, the hands and the camera.
struct lean_orders {
    enum kind : uint8_t { impossible, stop_requested, in_range, out_of_range };
    kind result = impossible;
    uint8_t start_side = lean_probe_state::side_none; // start the weapon's lean to this side
    uint8_t stop_side = lean_probe_state::side_none;  // end the weapon's lean of this side
    int8_t hands_lean = 0;                            // -1 left, +1 right
    bool hands_reset = false, stop_offsets = false;
    float weight = 0.0f, angle = 0.0f, amount = 0.0f;
    // In a running lean: the camera offset of the current side (negative: stopped).
    float offset = -1.0f;
};

// The state update after the frame's probe; weapon_state is the held weapon's state machine's.
lean_orders lean_update(lean_probe_state& s, const lean_limits& l, uint8_t weapon_state, bool automatic,
                        bool key_held);
