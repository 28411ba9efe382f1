/*
 * Runs two particle effects, the lighter and the burn, on a weapon's first-person model. Starting
 * one resolves its bone, places its emitter there and marks its slot lit. From then on the
 * per-frame update moves the emitter with the posed bone, and the draw pass adds its model while
 * its particles live. The lit flag gates all of this, so a stopped slot is neither moved nor
 * drawn.
 */
#include "game/items/dynamite_hud_item.h"

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/attach_point.h"
#include "game/items/explosive_params.h"
#include "game/items/hud_item_list.h"
#include "urender/front/crender.h"
#include "urender/particles/particle_effect.h"

extern console_var<int32_t> hud_anim_debug;

namespace {
vec3f effect_row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}
void set_effect_row(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z;
}
} // namespace

dynamite_hud_item::~dynamite_hud_item() {
    lighter.free.stop();
    burn.free.stop();
}

void dynamite_hud_item::destroy_visual() {
    stop_all();
    weapon_hud_item::destroy_visual();
}

// The bone's matrix is applied first, then the item's world transform. The fallback returns the
// world transform with its axes in their usual order.
matrix dynamite_hud_item::effect_transform(uint16_t bone) const {
    matrix local;
    if (!instance || bone == 0xFFFF || !attach_point_xform(instance, bone, local)) return world_transform;
    // The fourth column is set to 0, 0, 0, 1 so that the product stays a plain affine transform.
    for (int r = 0; r < 3; ++r)
        local.m[r][3] = 0.0f;
    local.m[3][3] = 1.0f;
    const matrix m = matrix_mul(local, world_transform);
    matrix out = m;
    // Rows 1, 2, 0 of the product become rows 0, 1, 2. This cyclic shift keeps the handedness, and
    // row 3, the position, stays as it was.
    set_effect_row(out, 0, effect_row(m, 1));
    set_effect_row(out, 1, effect_row(m, 2));
    set_effect_row(out, 2, effect_row(m, 0));
    return out;
}

void dynamite_hud_item::start_effect(effect_slot& e, const char* what, const str_shared& bone,
                                     const str_shared& particles, uint32_t now) {
    e.bone = instance && !bone.empty() ? attach_point_id(instance, bone) : uint16_t(0xFFFF);
    // The same effect is kept: only another name makes a new one.
    if (!particles.empty() && (!e.free.effect() || e.free.effect()->name() != particles))
        e.free.set_effect(g_render ? g_render->create_particles(particles) : ref_ptr<particle_effect>());
    else if (particles.empty())
        e.free.set_effect(ref_ptr<particle_effect>());
    e.at = effect_transform(e.bone);
    e.free.start(e.at, now);
    e.last_moved = effect_row(e.at, 3);
    // Set even when there are no particles, so a repeated start is ignored until a stop.
    e.lit = true;
    e.told_move = false;
    if (hud_anim_debug.get()) {
        const vec3f p = effect_row(e.at, 3);
        log_printf("* [hud] dynamite %s started at %.2f %.2f %.2f%s", what, double(p.x), double(p.y),
                   double(p.z), e.free.effect() ? "" : " (no particles)");
    }
}

void dynamite_hud_item::update_effect(effect_slot& e, const char* what, uint32_t now) {
    if (!e.lit) return;
    e.at = effect_transform(e.bone);
    if (!e.free.follow(e.at, now)) return;
    const vec3f p = effect_row(e.at, 3), d = p - e.last_moved;
    e.last_moved = p;
    // The limit is a squared distance: 1e-8 means a step of 0.0001. Steps are measured from the
    // previous follow, not from the start, so a slow drift may never be told.
    if (e.told_move || d.x * d.x + d.y * d.y + d.z * d.z < 1e-8f) return;
    e.told_move = true;
    if (hud_anim_debug.get())
        log_printf("* [hud] dynamite %s moved with the hand to %.2f %.2f %.2f", what, double(p.x),
                   double(p.y), double(p.z));
}

void dynamite_hud_item::update_matrices() {
    // The base class goes first, so the effects are placed after its own matrix update.
    weapon_hud_item::update_matrices();
    const uint32_t now = g_engine.timer.game_ms;
    update_effect(lighter, "lighter", now);
    update_effect(burn, "burn", now);
}

void dynamite_hud_item::collect_visuals(hud_visual_list& list) {
    weapon_hud_item::collect_visuals(list);
    for (effect_slot* e : {&lighter, &burn}) {
        particle_effect* p = e->free.effect();
        if (!e->lit || !p || !p->is_alive()) continue;
        // The emitter was already placed in world space, hence the identity.
        if (render_model* drawn = p->drawn_model()) list.push(matrix::identity(), drawn);
    }
}

void dynamite_hud_item::start_lighter(const dynamite_hud_desc* d, uint32_t now) {
    // While lit, a different description has no effect; stop first to change it.
    if (!d || lighter.lit) return;
    start_effect(lighter, "lighter", d->lighter.bone, d->lighter.particles, now);
}

void dynamite_hud_item::stop_lighter() {
    if (!lighter.lit) return;
    lighter.lit = false;
    lighter.free.stop();
}

void dynamite_hud_item::start_burn(const dynamite_hud_desc* d, uint32_t now) {
    if (!d || burn.lit) return;
    start_effect(burn, "burn", d->burn.bone, d->burn.particles, now);
}

void dynamite_hud_item::stop_burn() {
    if (!burn.lit) return;
    burn.lit = false;
    burn.free.stop();
}

void dynamite_hud_item::stop_all() {
    stop_lighter();
    stop_burn();
}
