// color_anim: a colour that changes over frames, as flashes and lights play it. One colour per
// frame of its period; between frames the colour is blended, and times past the period wrap.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

struct color_anim {
    str_shared name;
    u_vector<vec4f> frames; // one colour per frame

    uint32_t period() const { return frames.size(); }
    // The colour at a time in frames; black without frames.
    vec4f evaluate(float frame) const;
};
