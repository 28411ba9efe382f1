// Small frame helpers the world's reacting objects (bush, web, ice) share: where something stands
// as an object's own frame sees it, and which sequence of its model acts a state.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/math/angles.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "game/entity/hud_sequence_player.h"

// The matrix's translation (its fourth row).
inline vec3f frame_origin(const matrix& m) {
    return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

// The degrees the object turns, about its up axis, from its forward axis to the direction from
// `from` to `at`, in its own frame (its rotation taken as orthonormal). A point on `from` has no
// direction and counts as straight ahead.
inline float frame_angle_deg(const matrix& m, const vec3f& from, const vec3f& at) {
    const vec3f e = at - from;
    const float d = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    const vec3f v = d > 0.0f ? e * (1.0f / d) : vec3f{0.0f, 0.0f, 0.0f};
    auto local_heading = [&m](const vec3f& w) {
        const float x = w.x * m.m[0][0] + w.y * m.m[0][1] + w.z * m.m[0][2];
        const float z = w.x * m.m[2][0] + w.y * m.m[2][1] + w.z * m.m[2][2];
        return x == 0.0f && z == 0.0f ? 0.0f : std::atan2(x, z);
    };
    const float h = local_heading(v);
    const float h0 = local_heading({m.m[2][0], m.m[2][1], m.m[2][2]});
    return angle_diff_q16(h, h0) * 180.0f * 0.31830987f;
}

// The model's sequence of an animation state: the one acting it, else the one of its name.
inline int32_t frame_state_sequence(const hud_sequence_player& p, const str_shared& state) {
    const int32_t by_action = p.find_sequence_by_action(state);
    return by_action >= 0 ? by_action : p.find_sequence(state);
}
