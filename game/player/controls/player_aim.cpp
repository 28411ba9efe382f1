// The player's view step: the field-of-view factor of the HUD models, the aim rays that find what
// the crosshair points at, and the crosshair state the HUD colours it by.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/ihud_manager.h"
#include "game/weapons/weapon_classes.h"
#include "urender/settings/render_services.h"
#include "physics/world/queries/ray_queries.h"
#include "urender/front/crender.h"
#include "urender/front/view_state.h"

CONSOLE_VAR(int32_t, g_log_aim, 0, 0, 1, cmd_var,
            "player: log the crosshair's target and state, the use target and each use (1) or not (0)");
extern console_var<float> player_cross_angle;
extern console_var<int32_t> g_disable_hud_fov_coll;
extern console_var<int32_t> g_enable_lins;
extern console_var<int32_t> g_enable_auto_lins;

// These two start in balance: a smoothed distance of 1.2 is clamped to 0.5 in step_hud_fov(), and
// twice that is the factor 1.0. Being static, they are shared by all players.
float cplayer::hud_fov_factor = 1.0f;
float cplayer::hud_fov_smoothed = 1.2f;
// Holds until the first view_step(), which sets it from the view distance.
float cplayer::aim_range = 100.0f;

namespace {

constexpr float max_aim_range = 150.0f;
constexpr uint32_t aim_mask = 0x60000;
// The held weapon hears the aim distance in millimetres.
constexpr float aim_distance_factor = 1000.0f;

// Yaw turns from +z towards +x and a positive pitch looks down, so yaw 0 and pitch 0 give (0, 0,
// 1). Code that turns a direction back into angles must use atan2(x, z) and asin(-y) to match.
vec3f aim_direction(float yaw, float pitch) {
    return {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

// Never returns null, so the result can go straight to a %s.
const char* name_of(const uobject* o) {
    return o && o->name.c_str() ? o->name.c_str() : "";
}

} // namespace

// Perspective matrix for row vectors, with depth 0 at the near plane and 1 at the far one; the far
// distance must be above 0.1. fov_factor scales the angle, not its tangent: 90 degrees at factor
// 0.5 gives 45 degrees, t = tan(22.5°) = 0.414 and m[1][1] = 2.414.
matrix cplayer::first_person_projection(const view_state& view, float fov_factor) {
    constexpr float near = 0.1f;
    const float t = std::tan(view.vertical_fov * fov_factor * 3.14159265f * (1.0f / 180.0f) * 0.5f);
    const float aspect = view.aspect > 0.0f ? view.aspect : 1.0f;
    const float far = view.far_distance;
    matrix m{};
    m[0][0] = (1.0f / t) / aspect;
    m[1][1] = 1.0f / t;
    m[2][2] = far / (far - near);
    m[2][3] = 1.0f;
    m[3][2] = -(near * far / (far - near));
    return m;
}

// Eases the factor towards twice the distance, within 0.4 to 1.0. From rest at 1.2, with distance
// 0.4 and dt 0.02, k is 0.2 and smoothed goes 1.04, 0.912 and so on; it drops below 0.5 on the
// tenth step, and only then does the factor leave 1.0.
float cplayer::step_hud_fov(float factor, float& smoothed, float distance, float dt) {
    // The clamp keeps a long frame from overshooting: from dt 0.1 upwards the new distance is
    // taken at once.
    const float k = std::clamp(10.0f * dt, 0.0f, 1.0f);
    const float d = std::min(distance, 1.2f);
    smoothed = d * k + smoothed * (1.0f - k);
    const float f = std::clamp(smoothed, 0.2f, 0.5f);
    const float half = factor * 0.5f;
    // A falling distance narrows at once; a rising one widens through a second smoothing.
    return 2.0f * (f > half ? k * f + half * (1.0f - k) : f);
}

// aim_range has to be set first, because both branches at the end cast with it. The field of view
// uses crosshair_distance from an earlier pick, as this step's rays run after it.
void cplayer::view_step(float dt) {
    if (!is_level_player()) return;
    const view_distance_record* distance = render_view_record();
    const float far = distance ? distance->distance : g_engine.view.far_distance;
    aim_range = std::clamp(far, 0.0f, max_aim_range);
    // hud_fov_smoothed is not touched here, so the easing later resumes from where it was left.
    if (g_disable_hud_fov_coll.get() || g_enable_lins.get())
        hud_fov_factor = 1.0f;
    else
        hud_fov_factor = step_hud_fov(hud_fov_factor, hud_fov_smoothed, crosshair_distance, dt);
    if (g_enable_lins.get())
        lean_frame(aim_range);
    else
        aim_rays();
}

namespace {

// The lean probes' rays: the nearest hit of static geometry (and of entities with the mask
// flag), the player and all it carries left out.
struct player_lean_rays final : lean_ray_source {
    // Must be set before the first cast(), which dereferences it, and the weak_ref it points at
    // has to outlive the probe.
    const weak_ref* self = nullptr;
    uint32_t mask = ray_mask_static_forms;
    float cast(const vec3f& origin, const vec3f& dir, float length, vec3f& hit) override {
        collision_ray r;
        r.origin = origin;
        r.dir = dir;
        r.range = length;
        r.mask = mask;
        r.mode = ray_entry_only;
        ray_hit h;
        // A miss reports the full length and leaves hit unwritten, so the returned distance has to
        // be looked at before the point is used.
        if (!ray_query_nearest_except(r, nullptr, h, *self)) return length;
        hit = origin + dir * h.distance;
        return h.distance;
    }
};

const char* lean_result_name(lean_orders::kind k) {
    switch (k) {
    case lean_orders::impossible:
        return "impossible";
    case lean_orders::stop_requested:
        return "stopped";
    case lean_orders::in_range:
        return "in range";
    case lean_orders::out_of_range:
        return "out of range";
    }
    return "";
}

} // namespace

// Gathers the limits anew at each call, so changed settings take effect on the next frame. The
// angles are converted from radians to degrees; without player_params the lean angle is 0.
lean_limits cplayer::lean_limits_now() const {
    constexpr float to_deg = 180.0f / 3.14159265f;
    lean_limits l;
    l.reach = lean_reach;
    l.margin = lean[7];
    l.lean_angle = (player_params ? player_params->lean_angle : 0.0f) * to_deg;
    l.initial_step = lean[3];
    l.forward = lean[0];
    l.sideways = lean[1];
    l.add_forward = lean[6];
    l.add_sideways = lean[7];
    l.window_in = lean[5] * to_deg;
    l.window_out = lean[4] * to_deg;
    l.max_angle = lean[8] * to_deg;
    l.no_weight_limit = ignore_factor;
    l.squared_falloff = use_sqr;
    return l;
}

// Splits the ray work over two frames: one call casts the aim rays, the next probes for a corner.
// On a probing frame the crosshair therefore keeps its last target and distance, while the lean
// itself is still updated on each call with a weapon in hand.
void cplayer::lean_frame(float range) {
    weapon* w = active_weapon();
    // A script's held lean stands for the lean key.
    corner_lean.key_side = lean_allowed;
    const bool rays = !corner_lean.toggle[0];
    if (!rays) {
        const bool crouched = (move_state & 0x10u) != 0;
        const bool vertical = crouched && corner_lean.toggle[1];
        // Crouched, the probing frames take turns between the sideways and the vertical axis.
        // Standing clears the flag, so only the sideways axis is probed and the next crouch starts
        // with it too.
        corner_lean.toggle[1] = crouched && !corner_lean.toggle[1];
        // An axis whose corner is already found is not probed again while it stays found.
        if (w && !corner_lean.axis[vertical ? 1 : 0].found) {
            vec3f eye, dir;
            aim_ray(eye, dir);
            const weak_ref self = get_self_ref();
            player_lean_rays source;
            source.self = &self;
            if (check_static) source.mask = aim_mask;
            // The same yaw and pitch convention as aim_direction(). The clamp guards asin()
            // against a component that rounding pushed just past 1, which would give a NaN.
            lean_probe(corner_lean, vertical, lean_limits_now(), eye, std::atan2(dir.x, dir.z),
                       std::asin(std::clamp(-dir.y, -1.0f, 1.0f)), range, source);
        }
    } else {
        aim_rays();
    }
    // Flipped even with no weapon in hand, so the aim rays keep their turn every other frame.
    corner_lean.toggle[0] = !corner_lean.toggle[0];
    if (w) {
        // The corner found is judged from where the eyes are now: a player who walked or was put
        // away from it is out of its reach, and the lean ends.
        if (corner_lean.axis[0].found || corner_lean.axis[1].found) {
            vec3f eye, dir;
            aim_ray(eye, dir);
            corner_lean.eye = eye;
            corner_lean.eye_view = eye + dir;
        }
        const uint8_t state = w->item_state_machine() ? w->item_state_machine()->current_state() : 0;
        apply_lean_orders(lean_update(corner_lean, lean_limits_now(), state, g_enable_auto_lins.get() != 0,
                                      corner_lean.key_side != lean_probe_state::side_none),
                          *w);
    }
}

// Carries out the orders on the weapon first and then publishes the new state, so listeners are
// told once the weapon has already been ordered.
void cplayer::apply_lean_orders(const lean_orders& o, weapon& w) {
    switch (o.result) {
    case lean_orders::impossible:
        w.lean_unavailable();
        break;
    case lean_orders::stop_requested:
        if (o.stop_side != lean_probe_state::side_none) w.end_lean();
        break;
    case lean_orders::in_range:
        w.lean_motion(o.weight, o.angle);
        if (o.start_side != lean_probe_state::side_none) w.request_lean_idle(o.start_side);
        break;
    case lean_orders::out_of_range:
        if (o.stop_side != lean_probe_state::side_none) w.end_lean();
        break;
    }
    lean_state = corner_lean.current;
    if (lean_target != corner_lean.requested) {
        // Kept in a local because lean_target is overwritten before the listeners are told, and
        // they need both the old and the new side.
        const uint8_t before = lean_target;
        lean_offered_before = before;
        lean_target = corner_lean.requested;
        if (g_log_aim.get())
            log_printf("* [player] lean offered %u after %u", unsigned(lean_target), unsigned(before));
        notify_can_lean(before, lean_target);
    }
    if (o.result == lean_orders::in_range) notify_lean_amount(corner_lean.current, o.amount);
    if (int32_t(o.result) != lean_logged && g_log_aim.get())
        log_printf("* [player] lean %s", lean_result_name(o.result));
    // Updated whether or not logging is on, so the log shows changes of result and not one line
    // per frame.
    lean_logged = int32_t(o.result);
}

// Casts one ray and stores the answer in the job. It runs on a task thread for the side rays and
// directly on the caller's thread for the centre ray.
void cplayer::aim_job::run(void* arg) {
    aim_job& j = *static_cast<aim_job*>(arg);
    ray_hit h;
    j.hit = ray_query_nearest_except(j.ray, nullptr, h, *j.self) && h.form;
    j.distance = h.distance;
    if (j.hit) j.hit_entity = h.form->owner;
    // Has to be the last access to the job: once the count reaches zero aim_rays() may return, and
    // the jobs are on its stack. The release order here pairs with the acquire load of the waiting
    // side, which makes the results visible there.
    j.pending->fetch_sub(1, std::memory_order_acq_rel);
}

cplayer::aim_answer cplayer::aim_target(uobject* hit) const {
    aim_answer a;
    uobject* target = nullptr;
    // Climbs from the entity that was hit through its parents until one names an aim target. At
    // most 16 levels are tried, so a very long or circular chain ends too.
    for (uint32_t depth = 0; hit && depth < 16 && !target; ++depth, hit = hit->parent.get<uobject>())
        target = hit->aim_target_entity();
    // A target that is this player or is dead gives an empty answer; the search does not go on to
    // parents further up.
    if (!target || target == this || !target->is_alive()) return a;
    a.target = target;
    a.enemy = is_enemy(target);
    a.friendly = is_friend(target);
    a.player = uobject_cast<cplayer>(target) != nullptr;
    return a;
}

void cplayer::crosshair_update(const aim_answer& a, float distance) {
    // 1 is an enemy, 2 a friend and 0 anything else; an enemy wins if both are set.
    uint32_t state = a.enemy ? 1u : a.friendly ? 2u : 0u;
    // In a network game another player shows as neutral, but aim_at_enemy and the target given to
    // the HUD below still follow a.enemy.
    if (a.player && g_engine.network) state = 0;
    aim_at_enemy = a.enemy;
    // A target whose mark is 0 counts as 10 m away whatever the ray measured. That is beyond the
    // 1.2 cap in step_hud_fov(), so such a target up close does not narrow the HUD models.
    crosshair_distance = a.target && a.target->aim_mark() == 0 ? 10.0f : distance;
    // Compared before the members are overwritten. Distance is not part of it, so moving nearer to
    // the same target logs nothing.
    const bool changed = state != crosshair_state || crosshair_target.get<uobject>() != a.target;
    crosshair_state = state;
    if (a.target)
        crosshair_target.set_object(a.target);
    else
        crosshair_target.reset();
    if (ihud_manager* hud = own_hud()) {
        hud->set_target_kind(state);
        hud->set_aim_depth(crosshair_distance);
        if (a.enemy && a.target) {
            // The point along the view at the crosshair's distance, in the target's own frame.
            const vec3f p = aim_origin + aim_dir * crosshair_distance;
            matrix inv;
            // A world matrix that cannot be inverted leaves the point in world coordinates.
            if (!matrix_inverse(inv, a.target->world)) inv = matrix::identity();
            hud->set_crosshair_target(a.target->get_self_ref(), transform_point(p, inv));
        } else if (!(aim_assist_active && aim_assist_fresh())) {
            // A fresh assisted pick stays the target while the view turns onto it.
            hud->set_crosshair_target(weak_ref(), vec3f{0, 0, 0});
        }
    }
    if (changed && g_log_aim.get())
        log_printf("* [player] crosshair %u '%s' at %.2f m", state, name_of(a.target),
                   double(crosshair_distance));
}

void cplayer::weapon_aim_distance(uint32_t value) {
    if (weapon* w = active_weapon()) w->aim_distance = value;
}

// Fills all five entries of out: the centre ray, then two pitched and two turned by the cross
// angle, which is set in degrees. At 2 degrees, a is 0.035 rad, so with a level view the outer
// rays land about 0.35 m off the centre at 10 m.
void cplayer::aim_ray_set(const vec3f& eye, const vec3f& dir, collision_ray out[5]) {
    const float yaw = std::atan2(dir.x, dir.z);
    const float pitch = std::asin(std::clamp(-dir.y, -1.0f, 1.0f));
    const float a = player_cross_angle.get() * 3.14159265f / 180.0f;
    const float turns[5][2] = {{0.0f, 0.0f}, {0.0f, a}, {0.0f, -a}, {a, 0.0f}, {-a, 0.0f}};
    for (int i = 0; i < 5; ++i) {
        collision_ray& r = out[i];
        r = collision_ray();
        r.origin = eye;
        r.dir = aim_direction(yaw + turns[i][0], pitch + turns[i][1]);
        r.range = aim_range;
        r.mask = aim_mask;
        r.mode = ray_single_sided;
    }
}

void cplayer::aim_rays() {
    // While a video plays nothing is cast, and the crosshair, aim point and target stay as last
    // found.
    if (g_render && g_render->video_in_progress()) return;
    vec3f eye, dir;
    aim_ray(eye, dir);
    collision_ray rays[5];
    aim_ray_set(eye, dir, rays);
    std::atomic<int32_t> pending{0};
    aim_job centre;
    const weak_ref self = get_self_ref();
    centre.self = &self;
    centre.ray = rays[0];
    centre.pending = &pending;
    aim_job side[4];
    ihud_manager* hud = own_hud();
    const uint32_t drawn = hud ? hud->drawn_frame() : 0;
    // The side rays are spent only while the HUD is being drawn. In frame 100 a HUD last drawn in
    // frame 99 or 100 qualifies, one from frame 98 does not; 0 also covers having no HUD.
    const bool sides = drawn != 0 && drawn + 1 >= g_engine.frame;
    if (sides) {
        // Counted before the push, so the counter never shows fewer jobs than are still
        // unfinished.
        pending.fetch_add(4, std::memory_order_relaxed);
        for (int i = 0; i < 4; ++i) {
            // Copied before the centre job runs, so each side job starts with an empty result but
            // shares self and pending.
            side[i] = centre;
            side[i].ray = rays[i + 1];
            g_engine.tasks.push(task{&aim_job::run, &side[i]}, task_urgent);
        }
    }
    // run() lowers the counter for the centre job as well, so it is counted like the others.
    pending.fetch_add(1, std::memory_order_relaxed);
    aim_job::run(&centre);
    aim_origin = centre.ray.origin;
    aim_dir = centre.ray.dir;
    aim_length = centre.ray.range;
    // FLT_MAX in all three components marks that nothing was hit; test for it before using the
    // point.
    aim_point = centre.hit ? aim_origin + aim_dir * centre.distance : vec3f{FLT_MAX, FLT_MAX, FLT_MAX};
    // 2.5 m becomes 2500. Negative values are cut off first, as converting one to unsigned is
    // undefined.
    weapon_aim_distance(uint32_t(std::max(0.0f, centre.distance * aim_distance_factor)));
    aim_answer best = centre.hit ? aim_target(centre.hit_entity.get<uobject>()) : aim_answer{};
    float distance = centre.distance;
    // The side jobs live on this stack: nothing returns before they have ended.
    g_engine.tasks.help_while([&] { return pending.load(std::memory_order_acquire) > 0; });
    // The side rays count only when the centre found no target, and then the nearest one with a
    // target wins. With a wall at 5 m and targets at 12 and 8 m the pick is the one at 8: the wall
    // gives no target and does not lower nearest. At equal distances the earlier ray stays.
    if (sides && !best.target) {
        float nearest = aim_range;
        for (aim_job& j : side) {
            if (!j.hit || !(j.distance < nearest)) continue;
            const aim_answer a = aim_target(j.hit_entity.get<uobject>());
            if (!a.target) continue;
            best = a;
            nearest = distance = j.distance;
        }
    }
    crosshair_update(best, distance);
    // The target listeners hear every pick, nothing under the aim too: that is how a held target
    // is let go.
    if (!notice_lists[notice_has_target].empty()) {
        // Left empty when nothing was picked, and sent all the same.
        weak_ref target;
        if (best.target) target.set_object(best.target);
        notify_target(target);
    }
}
