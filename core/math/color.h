// Colour packing, colour animations and the bell-shaped random number.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

// Each channel -> trunc(x * 255 + 0.5) clamped to 0..255 (NaN gives 0); r in bits 24-31, g 16-23,
// b 8-15, a 0-7.
uint32_t color_to_u32(float r, float g, float b, float a);

struct color_key {
    int32_t frame;
    vec4f color; // r, g, b, a
};

// A named looping colour curve: keys over a period in frames, blended by its smooth type. Lights,
// the HUD and effects share the curves of the colour-animation library.
struct color_anim {
    enum mode : int { linear = 0, smooth = 1, hold = 2, cubic_mode = 3 };

    uint32_t length = 1000; // period in frames
    uint16_t smooth_type = linear;
    bool flag = false;
    u_vector<color_key> keys; // ascending frame
    str_shared name;

    // The colour at a time in frames (see the static form).
    vec4f evaluate(float frame) const {
        vec4f out;
        evaluate(out, frame, int32_t(length > 0x7FFFFFFFu ? 0x7FFFFFFFu : length), keys.data(),
                 keys.data() + keys.size(), smooth_type);
        return out;
    }
    uint32_t period() const { return length; }
    // Replaces the keys with these and sorts them by frame. False when out of memory (keys kept).
    bool set_keys(const color_key* first, uint32_t count);

    // The colour of a looping track (keys sorted by frame, period in frames) at time t in frames.
    // No keys or a period below 3 give white. Between two keys by mode: 1 smoothstep, 2 hold the
    // earlier key, 3 cubic Hermite, anything else linear; the track wraps from its last key to its
    // first.
    static void evaluate(vec4f& out, float t, int32_t period, const color_key* first, const color_key* end,
                         int interpolation);

    // Cubic Hermite between keys r and s at u in [0, 1], with the tangents made from the neighbours
    // prev and next (null when there is none: that tangent is 0).
    static void cubic(vec4f& out, const color_key* prev, const color_key& r, const color_key& s,
                      const color_key* next, float u);
};

// A bell-shaped random number (polar method) from a 32-bit LCG seed, which it steps.
float random_bell(uint32_t& seed);
// random_bell + 0.5, clamped to [0, 1].
float random_bell01(uint32_t& seed);
