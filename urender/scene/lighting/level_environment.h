// What the renderer reads of the current level's environment. The level owns the environment and
// points g_level_environment at this record of it while it exists (null: no level); the renderer
// only reads it, on the recording thread.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

struct level_environment_colors {
    float ambient[3] = {0, 0, 0};
    float default_w = 0.0f; // the ambient constant's fourth value when none is given
    uint8_t set_flag = 0;   // 1: the second colour set applies
    vec4f first[3] = {};    // A, B, C of the first set
    vec4f second_ab = {};   // the second set's one vector, used as both A and B
    vec4f second_c = {};
};

extern const level_environment_colors* g_level_environment;
