// dynamic_bones: bones that follow their animated pose with lag and overshoot, like a damped
// spring (hanging gear, straps, tails). The pass runs after an update has computed the bone
// matrices; each dynamic bone keeps a simulated pose and its velocities in model space.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"

class skeleton_instance;

struct dynamic_bone_state {
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f position{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f third{0.0f, 0.0f, 0.0f, 0.0f};
    quatf spin{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f velocity{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f third_velocity{0.0f, 0.0f, 0.0f, 0.0f};
};
using dynamic_bone_states = u_small_vector<dynamic_bone_state, 16>;

// The value kept within +-c of the reference when c is above 1e-7, else as it is.
float clamp_around(float value, float reference, float c);

// How far one dynamic bone's simulated pose lies from its animated one after a step, for the
// diagnostic log: the angle between their rotations (radians) and the distance between their
// positions (metres).
struct dynamic_bone_report {
    uint16_t record;
    float angle, distance;
};
using dynamic_bone_reports = u_small_vector<dynamic_bone_report, 4>;

// One step of dt seconds (limited to 0..0.1) over the instance's bone matrices: 0, with nothing
// done, when the skeleton has no dynamic bones, else 1. A state is made for each new dynamic bone
// from its current matrix.
uint32_t dynamic_bones_update(skeleton_instance& inst, dynamic_bone_states& states, float dt,
                              dynamic_bone_reports* reports = nullptr);
