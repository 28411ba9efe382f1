/*
 * Records the constants shared by a frame's shaders into a command list as words: opcode, constant
 * number, then the data. write sets the matrices first and derives the values from one input
 * block. accumulated_ carries over from call to call, so calling write twice in a frame advances
 * it twice.
 */
#include "urender/scene/frame_constants.h"

#include "core/math/engine_random.h"
#include "urender/device/render_cmd_list.h"
#include "urender/scene/lighting/ambient_constant.h"

#include <cmath>
#include <cstring>

void record_shared_constant(render_cmd_list& list, uint32_t number, const vec4f& v) {
    uint32_t* w = list.reserve_words(6);
    w[0] = rcmd_word(rcmd_set_constant_vector);
    w[1] = number;
    std::memcpy(w + 2, &v, 16);
}

void record_shared_rows(render_cmd_list& list, uint32_t number, const vec4f* rows, uint32_t count) {
    // Three header words and four per row: a block of three rows takes 15.
    uint32_t* w = list.reserve_words(3 + 4 * count);
    w[0] = rcmd_word(rcmd_set_constant_rows);
    w[1] = number;
    w[2] = count;
    std::memcpy(w + 3, rows, 16 * count);
}

namespace {

// The engine's day in milliseconds: the shaders' clock restarts daily so its float keeps precision.
constexpr uint32_t fc_day_ms = 86400000u;

vec4f fc_row(const vec3f& v, float w) {
    return {v.x, v.y, v.z, w};
}

} // namespace

void frame_constants_writer::write(render_cmd_list& list, const frame_constant_inputs* in) {
    if (!in) return;
    const frame_environment_values& e = in->env;
    list.set_world(matrix::identity());
    list.set_view_matrix(in->view);
    list.set_projection_matrix(in->projection);

    const float s = in->frame_seconds;
    accumulated_ += double(e.envmap_weight) * 0.5 * double(s);
    const float noise = float(engine_random_step()) * (1.0f / 32767.0f);
    // The modulo is done on the integer, before the float conversion: 86401500 ms gives 1.5 s.
    record_shared_constant(list, fc_timers,
                           {float(in->engine_ms % fc_day_ms) * 0.001f, s, float(accumulated_), noise});

    const float iw = 1.0f / float(in->width ? in->width : 1);
    const float ih = 1.0f / float(in->height ? in->height : 1);
    record_shared_constant(list, fc_rtdim, {iw, ih, in->texel_offset * iw, in->texel_offset * ih});
    record_shared_constant(list, fc_eye_position, fc_row(in->eye, 1.0f));

    const float n = in->near_distance, f = in->far_distance;
    // x * z + y is 1 / n at z 0 and 1 / f at z 1, so its reciprocal is a distance: n 1 and f 100
    // give -0.99 and 1, and z 1 then yields 100.
    record_shared_constant(list, fc_depth_xform, {(n - f) / (f * n), 1.0f / n, f, 0.0f});

    const float a = e.fade_start, b = e.fade_end;
    const float g = 1.2f * in->fade_scale;
    // distance * y + x runs from 0 at a to 1 at b: for 10 and 30, x is -0.5 and y is 0.05, so 20
    // gives 0.5. a and b must differ.
    record_shared_constant(list, fc_fade_params, {-a / (b - a), 1.0f / (b - a), 1.0f / (g * g), 1.0f / f});

    record_shared_constant(list, fc_fog_color,
                           fc_row(e.override_colors ? e.alt_fog_color : e.fog_color, in->fog_value));
    record_shared_constant(list, fc_fog_height, fc_row(e.fog_height, 0.0f));
    const float k = in->envmap_intensity;
    record_shared_constant(
        list, fc_envmap_color,
        {in->envmap_color.x * k, in->envmap_color.y * k, in->envmap_color.z * k, e.envmap_weight});
    record_shared_rows(list, fc_sph_r, in->sh[0], 3);
    record_shared_rows(list, fc_sph_g, in->sh[1], 3);
    record_shared_rows(list, fc_sph_b, in->sh[2], 3);
    const vec3f& sky = e.override_colors ? e.alt_sky_color : e.sky_color;
    record_shared_constant(list, fc_sky_color, {2.0f * sky.x, 2.0f * sky.y, 2.0f * sky.z, e.sky_value});
    record_shared_constant(list, fc_clouds_dir,
                           fc_row(e.override_colors ? e.alt_fog_color : e.clouds_dir, -e.clouds_value));
    record_ambient_constant(list, -1.0f);

    const vec3f d = transform_dir(in->sun_direction, in->view);
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // The negative factor normalises and reverses the direction in one step: (0, 0, 2) gives (0,
    // 0, -1). A zero direction stays zero instead of dividing by zero.
    const float inv = len > 0.0f ? -1.0f / len : 0.0f;
    record_shared_constant(list, fc_sun_direction, {d.x * inv, d.y * inv, d.z * inv, 0.0f});
}
