/*
 * Keeps one render light glowing at a model's root bone and moves its settings in and out of
 * archives. switch_on makes the light and gives it the normal look, place moves it with the
 * parent, and set_active swaps between the two looks. All three fall back to a default block when
 * params is null, and the last two do nothing without a light.
 */
#include "game/player/timer_light.h"

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/math/matrix.h"
#include "game/object/param_reader.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"

namespace {

const timer_light_params no_params;

bool read_colour(param_reader& r, const char* key, vec4f& out) {
    return r.read_block(key, [&](archive_stream& a) { return a.read_color_vec4f(0, key, out); });
}

} // namespace

void timer_light_params::load(timer_light_params& p, param_reader& r, uint16_t) {
    r.read_vec3f("light_offset", p.light_offset);
    r.read_u8("light_scurve", p.light_scurve);
    read_colour(r, "light_color", p.light_color);
    r.read_fp32("light_radius", p.light_radius);
    read_colour(r, "light_color_active", p.light_color_active);
    r.read_fp32("light_radius_active", p.light_radius_active);
}

void timer_light_params::save(archive_stream& w) const {
    w.write_vec3f(0, "light_offset", light_offset);
    w.write_u8(0, "light_scurve", light_scurve);
    w.write_color_vec4f(0, "light_color", light_color);
    w.write_fp32(0, "light_radius", light_radius);
    w.write_color_vec4f(0, "light_color_active", light_color_active);
    w.write_fp32(0, "light_radius_active", light_radius_active);
}

timer_light::~timer_light() = default;

bool timer_light::switch_on() {
    render_light* made = g_render ? g_render->create_light() : render_light::create();
    if (!made) return false;
    ref_ptr<render_light> l = ref_ptr<render_light>::adopt(made);
    const timer_light_params& p = params ? *params : no_params;
    l->begin_edit();
    // A plain omni light.
    l->params.flags = (l->params.flags & ~0xEu) | 1u;
    l->set_range(p.light_radius);
    l->set_color(p.light_color);
    // The normal look was just applied, so active has to say so: a 1 left from an earlier light
    // would make set_active(true) return early and keep the normal colour.
    active = 0;
    l->set_falloff(p.light_scurve);
    light = l;
    light->set_enabled(true);
    place(matrix::identity());
    return true;
}

void timer_light::switch_off() {
    // A light that is already dark stays held, and the next place lights it again.
    if (!light || !light->params.enabled()) return;
    light->set_enabled(false);
    light.reset();
}

void timer_light::place(const matrix& parent) {
    if (!light) return;
    if (!light->params.enabled()) light->set_enabled(true);
    const skeleton_instance* k = light_skeleton();
    // The bone's matrix goes first, then the parent's, so the offset counts in the root bone's
    // frame. Without a skeleton, an offset of (0, 1, 0) under a parent moved to (10, 0, 5) gives
    // (10, 1, 5).
    const matrix at = k ? matrix_mul(k->bone_matrix(k->root_bone()), parent) : parent;
    const timer_light_params& p = params ? *params : no_params;
    light->begin_edit();
    light->params.position = transform_point(p.light_offset, at);
    light->set_direction({0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f});
}

void timer_light::set_active(bool on) {
    if (uint8_t(on) == active || !light || !light->params.enabled()) return;
    const timer_light_params& p = params ? *params : no_params;
    light->set_color(on ? p.light_color_active : p.light_color);
    light->set_range(on ? p.light_radius_active : p.light_radius);
    active = on ? 1 : 0;
}
