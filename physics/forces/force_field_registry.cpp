/*
 * Ranks active fields by their distance from the camera and moves an oscillating vector through
 * its period. force_field_nearest reorders the reaches themselves, so a caller finds its fields
 * again by index. step carries the phase and the last half from call to call, and so depends on
 * being called in time order.
 */
#include "physics/forces/force_field_registry.h"

#include <cmath>

#include "core/containers/sort.h"
#include "core/math/engine_random.h"

force_field_reach force_field_reach_of(uint32_t index, const vec3f& min, const vec3f& max,
                                       const vec3f& camera) {
    const vec3f centre = (min + max) * 0.5f;
    // Half the box's diagonal: a box from (0,0,0) to (2,2,2) has radius 1.73, and a camera 4 from
    // its centre has a gap of 2.27.
    const float radius = length(max - centre);
    force_field_reach r;
    r.index = index;
    r.centre_distance = length(camera - centre);
    r.gap = std::fmax(r.centre_distance - radius, 0.0f);
    return r;
}

uint32_t force_field_nearest(force_field_reach* reaches, uint32_t count, uint32_t limit) {
    if (count <= limit) return count;
    shell_sort(reaches, count, [](const force_field_reach& a, const force_field_reach& b) {
        if (a.gap == 0 && b.gap == 0) return a.centre_distance < b.centre_distance;
        return a.gap < b.gap;
    });
    return limit;
}

void force_field_oscillation::step(float seconds, const vec4f& a, const vec4f& b, float half_period,
                                   uint32_t mode, uint32_t& random_state) {
    const float period = 2.0f * half_period;
    phase += seconds;
    if (phase >= period) phase -= period;
    const bool middle = phase > period * 0.25f && phase < period * 0.75f;
    const vec4f& current = middle ? a : b;
    const vec4f& other = middle ? b : a;
    switch (mode & 0x300) {
    case oscillation_square:
        value = current;
        break;
    case oscillation_random:
        // Draws on the step that crosses a quarter and holds the value until the next crossing.
        // Each component has its own draw, so the result need not lie on the line from A to B.
        if (middle != in_middle) {
            float* out = &value.x;
            const float* c = &current.x;
            const float* o = &other.x;
            for (int i = 0; i < 4; ++i)
                out[i] = c[i] + (o[i] - c[i]) * (float(engine_random_step(random_state)) / 32767.0f);
        }
        break;
    default: {
        const float quarter = period * 0.25f;
        const float from = phase < quarter ? phase + quarter
                           : middle        ? phase - quarter
                                           : phase - 3.0f * quarter;
        // A half period of 0 would divide by zero; f is then 0 and the value is B.
        const float f = half_period > 0 ? from / half_period : 0.0f;
        value = current + (other - current) * f;
        break;
    }
    }
    in_middle = middle;
}
