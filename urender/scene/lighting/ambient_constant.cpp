/*
 * Builds the ambient constant from the current environment, or from a default one when no level
 * has set it, and records it as a six-word command. Both entry points share the floored and scaled
 * base colour; the mixed one then adds the colour set.
 */
#include "urender/scene/lighting/ambient_constant.h"

#include "urender/device/render_cmd_list.h"
#include "urender/scene/lighting/level_environment.h"
#include "urender/settings/render_options.h"

#include <cmath>
#include <cstring>

namespace {

const level_environment_colors g_no_environment;

const level_environment_colors& environment() {
    return g_level_environment ? *g_level_environment : g_no_environment;
}

void ambient_colour(const level_environment_colors& e, float* rgb) {
    // The floor comes before the scale, and a channel that is not a number also becomes 0.001.
    for (int i = 0; i < 3; ++i)
        rgb[i] = (e.ambient[i] > 0.001f ? e.ambient[i] : 0.001f) * r_lumscale_amb;
}

void record(render_cmd_list& list, const float* v) {
    uint32_t* w = list.reserve_words(6);
    w[0] = rcmd_word(rcmd_set_constant_vector);
    w[1] = ambient_constant_number;
    std::memcpy(w + 2, v, 16);
}

} // namespace

float record_ambient_constant(render_cmd_list& list, float w) {
    const level_environment_colors& e = environment();
    float v[4];
    ambient_colour(e, v);
    if (!(w >= 0.0f)) w = e.default_w; // negative or NaN
    v[3] = w;
    record(list, v);
    return w;
}

void record_ambient_constant_mixed(render_cmd_list& list) {
    const level_environment_colors& e = environment();
    // With the flag set, A and B are the same colour and their halves add up to it: 0.4 there and
    // 0.2 in C add 0.45, unaffected by r_lumscale_amb.
    const vec4f& a = e.set_flag ? e.second_ab : e.first[0];
    const vec4f& b = e.set_flag ? e.second_ab : e.first[1];
    const vec4f& c = e.set_flag ? e.second_c : e.first[2];
    float v[4];
    ambient_colour(e, v);
    v[0] += 0.5f * a.x + 0.5f * b.x + 0.25f * c.x;
    v[1] += 0.5f * a.y + 0.5f * b.y + 0.25f * c.y;
    v[2] += 0.5f * a.z + 0.5f * b.z + 0.25f * c.z;
    v[3] = e.default_w;
    record(list, v);
}
