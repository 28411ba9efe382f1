// The plants' decisions, apart from their entities so that each rule can be checked alone: the
// time draws, the lian's smoothed distance and attack test, the bone aim's yaw step and the
// biomass's choice of target.
#pragma once

#include <algorithm>
#include <cstdint>

namespace plant_rules {

// A draw in [a, b] ms, a + (r mod (b - a + 1)), in seconds. Bounds written the wrong way round
// take the lower one rather than dividing by zero (b = a - 1) or wrapping (b < a).
inline float draw_seconds(uint32_t a, uint32_t b, uint32_t r) {
    if (b < a) return float(a) * 0.001f;
    const uint64_t span = uint64_t(b) - uint64_t(a) + 1u;
    return float(uint64_t(a) + uint64_t(r) % span) * 0.001f;
}

// The distance the lian reacts to follows the real one at a drawn pace (u in [0, 1]) and never
// leaves [0, 50].
inline float smooth_distance(float current, float real, float u, float seconds) {
    const float s = std::clamp(seconds, 0.0f, 1.0f);
    current += (u * 1.5f + 0.5f) * s * (real - current);
    return std::clamp(current, 0.0f, 50.0f);
}

// Whether the lian lashes out: its cooldown over, the player nearer than its reach and on the
// lian's underside (negative along its Y axis).
inline bool lian_strikes(float cooldown, float distance, float min_distance, float height) {
    return cooldown == 0.0f && distance < min_distance && height < 0.0f;
}

inline float wrap_pi(float a) {
    constexpr float pi = 3.14159265f, two_pi = 6.28318531f;
    while (a >= pi)
        a -= two_pi;
    while (a < -pi)
        a += two_pi;
    return a;
}

// The bone aim's next yaw offset: toward the player's bearing delta, the less the farther it
// stands (nothing at "max_distance"), at the frame's pace.
inline float bone_yaw_step(float yaw, float delta, float distance, float max_distance, float seconds) {
    const float reach = max_distance > 0.0f ? 1.0f - distance / max_distance : 0.0f;
    return yaw + (wrap_pi(delta) * reach - yaw) * std::clamp(seconds, 0.0f, 1.0f);
}

inline bool in_band(float v, float lo, float hi) {
    return v >= lo && v <= hi;
}

// The biomass's target among one or two: 1 or 2 (0: none) and the state it asks for (255 one
// target, 2 both to one side, 3 one on each side or one level with the mass).
struct biomass_pick {
    int target = 0;
    int state = 0;
};
inline biomass_pick pick_biomass_target(float x, bool has_first, float x1, bool has_second, float x2) {
    if (!has_first) return {};
    if (!has_second) return {1, 255};
    if (x1 < x && x2 < x) return {x2 > x1 ? 2 : 1, 2};
    if (x1 > x && x2 > x) return {x2 < x1 ? 2 : 1, 2};
    const float d1 = x > x1 ? x - x1 : x1 - x, d2 = x > x2 ? x - x2 : x2 - x;
    return {d2 < d1 ? 2 : 1, 3};
}

} // namespace plant_rules
