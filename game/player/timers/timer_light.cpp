/*
 * Runs the timer's glow as a single render light, held from switch_on until switch_off. The
 * parameter block is borrowed and read at each call: a changed colour or radius shows at the next
 * switch_on or change of look, a changed offset at the next place.
 */
#include "game/player/timers/timer_light.h"

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/matrix.h"
#include "game/object/param_reader.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"

namespace {

// Stands in while params is null: a white light of radius 0 with no offset.
const timer_light_params no_params;

// The light's fields once, for the class loader and the writer alike.
template <class A> void io_light(A& ar, timer_light_params& p) {
    io(ar, "light_offset", p.light_offset);
    io(ar, "light_scurve", p.light_scurve);
    io(ar, "light_color", io_color(p.light_color));
    io(ar, "light_radius", p.light_radius);
    io(ar, "light_color_active", io_color(p.light_color_active));
    io(ar, "light_radius_active", p.light_radius_active);
}

} // namespace

void timer_light_params::load(timer_light_params& p, param_reader& r, uint16_t) {
    io_light(r, p);
}

void timer_light_params::save(archive_stream& w) const {
    // io_light takes the block by non-const reference, so this const method passes a copy.
    timer_light_params out = *this;
    io_light(w, out);
}

// Defaulted here because the header only forward-declares render_light, and releasing the
// reference needs the full type.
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
    active = 0;
    l->set_falloff(p.light_scurve);
    // Has to come before place, which returns at once while the member is null.
    light = l;
    light->set_enabled(true);
    place(matrix::identity());
    return true;
}

void timer_light::switch_off() {
    if (!light || !light->params.enabled()) return;
    light->set_enabled(false);
    light.reset();
}

void timer_light::place(const matrix& parent) {
    if (!light) return;
    if (!light->params.enabled()) light->set_enabled(true);
    const skeleton_instance* k = light_skeleton();
    const matrix at = k ? matrix_mul(k->bone_matrix(k->root_bone()), parent) : parent;
    const timer_light_params& p = params ? *params : no_params;
    light->begin_edit();
    light->params.position = transform_point(p.light_offset, at);
    light->set_direction({0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f});
}

void timer_light::set_active(bool on) {
    // The cast gives 0 or 1, so active must hold exactly those values. A dark light leaves active
    // alone, so the same request still takes effect when it is repeated after the light is lit
    // again.
    if (uint8_t(on) == active || !light || !light->params.enabled()) return;
    const timer_light_params& p = params ? *params : no_params;
    light->set_color(on ? p.light_color_active : p.light_color);
    light->set_range(on ? p.light_radius_active : p.light_radius);
    active = on ? 1 : 0;
}
