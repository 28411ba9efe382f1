// What the physics world's field list decides each step beside the fields themselves: which of the
// active fields push (the twelve nearest the camera, so a level full of fields costs no more than
// twelve), how an oscillating field's vector moves between its two ends, and when a timed field
// is over.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

constexpr uint32_t force_fields_applied = 12;

// An active field's distance from the camera: the gap is what lies between the camera and the
// sphere around the field's bounds (0 inside it).
struct force_field_reach {
    uint32_t index = 0;
    float gap = 0;
    float centre_distance = 0;
};
force_field_reach force_field_reach_of(uint32_t index, const vec3f& min, const vec3f& max,
                                       const vec3f& camera);
// Orders the reaches so the first `limit` are the fields to apply and answers how many apply:
// every one in list order when they fit, else the nearest by gap, the ones around the camera by
// their centres' distance.
uint32_t force_field_nearest(force_field_reach* reaches, uint32_t count,
                             uint32_t limit = force_fields_applied);

enum force_field_oscillation_mode : uint32_t {
    oscillation_square = 0,
    oscillation_random = 0x100,
    oscillation_triangle = 0x200, // 0x300 too
};

// An oscillating field's vector: over a period of twice the half period it is A in the middle
// half and B outside it (square), a random point between them drawn as the phase crosses a
// quarter (random), or a ramp reaching A at a quarter and B at three quarters (triangle).
struct force_field_oscillation {
    float phase = 0;
    vec4f value{0, 0, 0, 0};
    bool in_middle = false;

    void step(float seconds, const vec4f& a, const vec4f& b, float half_period, uint32_t mode,
              uint32_t& random_state);
};

// A timed field acts until the first step that starts at or after its expiry.
inline bool force_field_expired(uint32_t now_ms, uint32_t expiry_ms) {
    return now_ms >= expiry_ms;
}
