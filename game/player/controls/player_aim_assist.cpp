// Aim assist: aiming with the pad (or striking with a melee weapon) picks the enemy nearest the
// view within a cone, which the HUD holds as the crosshair target with the aimed point in the
// enemy's own frame; the look step then turns the view onto it while the pick is fresh. The pick
// looks only at enemies the view sees: the first thing a ray to the enemy meets is the enemy.
#include <algorithm>
#include <cmath>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/player/player_class_params.h"
#include "game/session/ihud_manager.h"
#include "physics/world/queries/ray_queries.h"

extern console_var<float> auto_aim_border;
extern console_var<float> auto_aim_speed;
extern console_var<float> auto_aim_time;
extern console_var<int32_t> g_log_aim;

namespace {

constexpr uint32_t assist_ray_mask = 0x60000;

const char* assist_name(const uobject* o) {
    return o && o->name.c_str() ? o->name.c_str() : "";
}

// The cosine of the horizontal angle between a facing and the way to a point.
float flat_facing_cos(const matrix& world, const vec3f& point) {
    const float fx = world[2][0], fz = world[2][2];
    const float dx = point.x - world[3][0], dz = point.z - world[3][2];
    const float lf = std::sqrt(fx * fx + fz * fz), ld = std::sqrt(dx * dx + dz * dz);
    if (lf < 1e-6f || ld < 1e-6f) return 1.0f;
    return (fx * dx + fz * dz) / (lf * ld);
}

} // namespace

bool cplayer::aim_assist_fresh() const {
    const uint32_t now = g_engine.timer.game_ms;
    return now < aim_assist_time || float(now - aim_assist_time) < auto_aim_time.get();
}

float cplayer::aim_assist_border() const {
    return 2.0f * aim_assist_radius + auto_aim_speed.get();
}

void cplayer::aim_assist_pick(bool enable, bool melee) {
    aim_assist_active = 0;
    if (!enable || !is_alive() || !is_level_player()) return;
    const bool pad = g_input && g_input->pad_active();
    if (!pad && !melee) return;
    ihud_manager* hud = own_hud();
    if (!hud || !g_level) return;
    weak_ref held;
    vec3f held_point;
    if (hud->assisted_target(held, held_point) && held.get<uobject>() && held.get<uobject>()->is_alive())
        return;
    vec3f eye, dir;
    aim_ray(eye, dir);
    // The pick along the view: the live enemy of the smallest angle off it within the cone (its
    // distance from the axis at most the border times its distance along it), seen from the eyes.
    const float border = auto_aim_border.get();
    const weak_ref self = get_self_ref();
    uobject* best = nullptr;
    vec3f best_point{0, 0, 0};
    float best_slope = 0.0f;
    for (const weak_ref& r : g_level->entities) {
        uobject* o = r.get<uobject>();
        if (!o || o == this || !o->is_alive() || !uobject_cast<base_npc>(o) || !is_enemy(o)) continue;
        const vec3f c = o->get_center();
        const vec3f f = c - eye;
        const float along = f.x * dir.x + f.y * dir.y + f.z * dir.z;
        if (along <= 0.0f || along > aim_range) continue;
        const vec3f off = f - dir * along;
        const float slope = std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z) / along;
        if (slope > border || (best && slope >= best_slope)) continue;
        collision_ray ray;
        ray.origin = eye;
        ray.range = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
        if (ray.range < 1e-4f) continue;
        ray.dir = f * (1.0f / ray.range);
        ray.mask = assist_ray_mask;
        ray.mode = ray_single_sided;
        ray_hit h;
        if (ray_query_nearest_except(ray, nullptr, h, self) && h.form &&
            aim_target(h.form->owner.get<uobject>()).target != o)
            continue;
        best = o, best_point = c, best_slope = slope;
    }
    if (!best) {
        if (g_log_aim.get()) log_printf("* [player] aim assist finds no enemy%s", melee ? " to strike" : "");
        return;
    }
    aim_assist_radius = best->get_radius();
    if (melee) {
        const float reach = player_params ? player_params->melee_auto_aim_dist : 0.0f;
        const float dot = player_params ? player_params->melee_auto_aim_ang_dot : 0.0f;
        const vec3f d{best_point.x - world[3][0], best_point.y - world[3][1], best_point.z - world[3][2]};
        if (d.x * d.x + d.y * d.y + d.z * d.z > reach * reach || flat_facing_cos(world, best_point) <= dot) {
            if (g_log_aim.get())
                log_printf("* [player] aim assist: '%s' is out of the strike's reach", assist_name(best));
            return;
        }
    }
    aim_assist_active = 1;
    aim_assist_time = g_engine.timer.game_ms;
    matrix inv;
    if (!matrix_inverse(inv, best->world)) inv = matrix::identity();
    hud->set_crosshair_target(best->get_self_ref(), transform_point(best_point, inv));
    if (g_log_aim.get())
        log_printf("* [player] aim assist picks '%s' at %.2f m%s", assist_name(best),
                   double(length(best_point - eye)), melee ? " for the strike" : "");
}

bool cplayer::is_close_enemy(const uobject* target) const {
    if (!target || !target->is_alive() || !uobject_cast<base_npc>(const_cast<uobject*>(target))) return false;
    const vec3f c = target->get_center();
    const float dx = c.x - world[3][0], dy = c.y - world[3][1], dz = c.z - world[3][2];
    if (dx * dx + dy * dy + dz * dz > 400.0f) return false;
    if (flat_facing_cos(world, c) <= 0.5f) return false;
    return is_enemy(target);
}
