// Which way an NPC faces while it walks (its step's own facing, a full-body look, or its enemy
// within a distance band), what it remembers when a melee attack starts, and the enemy distance
// and yaw animation parameters it feeds every frame.
#include <cmath>
#include <cstring>

#include "ai/brain/ai_brain_unit.h"
#include "ai/ground/graph_tasks.h"
#include "ai/motors/ai_motor.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_script.h"
#include "core/math/angles.h"

namespace {

// Radians from +z towards +x, so (1,0) gives pi/2. The zero vector is answered with 0 explicitly,
// because atan2 would give pi for a negative zero z.
float yaw_of(float x, float z) {
    return x == 0.0f && z == 0.0f ? 0.0f : std::atan2(x, z);
}

// Distance on the ground plane; a difference in height does not count.
float horizontal(const vec3f& a, const vec3f& b) {
    const float x = a.x - b.x, z = a.z - b.z;
    return std::sqrt(x * x + z * z);
}

} // namespace

// The motor gets two yaws, the one to look along and the one to move along, so an NPC can walk one
// way while facing another. A step with a fixed facing leaves the motor alone.
void ai_brain_unit::apply_facing(const move_step& r, float dt, const char* reason) {
    if (r.flags & step_fixed_facing) return;
    if (ai_motor* m = movement.current_motor())
        m->turn_and_move_yaw(yaw_of(r.facing.x, r.facing.z), yaw_of(r.direction.x, r.direction.z), dt,
                             reason);
}

// Returns true once the facing of this step is settled. The order is the priority: the step's own
// facing, then the current task, then a full-body look; false leaves the choice to the caller.
bool ai_brain_unit::override_move_facing(const move_step& r, float dt) {
    if (r.flags & step_own_facing) {
        if (r.flags & step_fixed_facing) return true;
        apply_facing(r, dt, "base_brain_unit::override_move_facing");
        return true;
    }
    // The current task may face something of its own while the NPC walks.
    if (brain_task* cur = tasks.current()) {
        if (ai_task* t = cur->as_ai_task()) {
            // The task gets a copy because it may rewrite the step, while r must reach the look
            // below unchanged.
            move_step step = r;
            if (t->on_move_facing(step, dt)) return true;
        }
    }
    // A full-body look turns the whole body, unless the look is held.
    if (look.aim != aim_full_body || (look.flags & 3u) || !owner()) return false;
    const vec3f here = owner()->ai_npc_position();
    const vec3f d{look.view_target.x - here.x, 0.0f, look.view_target.z - here.z};
    move_step step = r;
    // Equal near and far limits leave no blending band: closer than 100 the body turns fully to
    // the look, from 100 on this returns false.
    return face_yaw_within(step, yaw_of(d.x, d.z), std::sqrt(d.x * d.x + d.z * d.z), 100.0f, 100.0f, dt,
                           "base_brain_unit::override_move_facing2 - full body look");
}

// Up to near the NPC faces yaw fully, between near and far it blends towards its walking
// direction, and from far on the step is not touched. With near 2, far 6 and distance 3 the weight
// is 1 - 1/4 = 0.75, so a walking yaw of 0 and a wanted yaw of 1 give 0.75.
bool ai_brain_unit::face_yaw_within(move_step& r, float yaw, float distance, float near, float far, float dt,
                                    const char* reason) {
    // This also protects the division below: a distance under far and over near implies that far -
    // near is positive.
    if (distance >= far) return false;
    if (distance > near) {
        const float move_yaw = yaw_of(r.direction.x, r.direction.z);
        float y = move_yaw + angle_diff_q16(yaw, move_yaw) * (1.0f - (distance - near) / (far - near));
        // On the turn's 16-bit grid, as the motors keep their yaws.
        yaw = angle_quantise(y);
    }
    // The inverse of yaw_of, with sine in x and cosine in z. The step itself is changed, so the
    // caller sees the chosen facing too.
    r.facing = vec4f{std::sin(yaw), 0.0f, std::cos(yaw), 0.0f};
    apply_facing(r, dt, reason);
    return true;
}

bool ai_brain_unit::face_point_within(move_step& r, const vec3f& point, float near, float far, float dt,
                                      const char* reason) {
    if (!owner()) return false;
    const vec3f here = owner()->ai_npc_position();
    return face_yaw_within(r, yaw_of(point.x - here.x, point.z - here.z), horizontal(point, here), near, far,
                           dt, reason);
}

// The same band as face_yaw_within, but aimed at the remembered enemy_pos and blended with
// wrap_angle, without rounding to the 16-bit grid.
bool ai_brain_unit::face_enemy_within(move_step& r, float near, float far, float dt, const char* reason) {
    if (!enemy.is_alive() || !owner()) return false;
    const vec3f here = owner()->ai_npc_position();
    const vec3f d = enemy_pos - here;
    const float h = std::sqrt(d.x * d.x + d.z * d.z);
    if (far <= h) return false;
    float yaw = yaw_of(d.x, d.z);
    if (h >= near && far > near) {
        const float move_yaw = yaw_of(r.direction.x, r.direction.z);
        yaw = wrap_angle(move_yaw + wrap_angle(yaw - move_yaw) * (1.0f - (h - near) / (far - near)));
    }
    r.facing = vec4f{std::sin(yaw), 0.0f, std::cos(yaw), 0.0f};
    apply_facing(r, dt, reason);
    return true;
}

// A melee attack starts only with this script and a living enemy. Any other script, or none, ends
// it and sets the chain back to 0, so melee_chain counts attacks that follow each other directly.
void ai_brain_unit::on_script_set(const char* name) {
    ai_npc* npc = owner();
    if (npc && name && std::strcmp(name, "scr_melee_attack") == 0 && enemy.is_alive()) {
        const vec3f f = npc->ai_facing();
        melee_active = true;
        melee_yaw_mine = yaw_of(f.x, f.z);
        // yaw_to works in degrees here, while the stored melee yaws are radians.
        melee_yaw_enemy = yaw_to(enemy, false) * (k_pi / 180.0f);
        melee_pos_mine = npc->ai_npc_position();
        // Kept beside melee_dist_enemy because the two are measured differently; enemy_anim_params
        // uses this one to cancel the starting offset.
        melee_dist_xform = memory.all_components_set()
                               ? horizontal(memory.world().object_position(enemy), melee_pos_mine)
                               : 0.0f;
        ++melee_chain;
        melee_dist_enemy = distance_to(enemy, false);
        return;
    }
    melee_active = false;
    melee_chain = 0;
}

void ai_brain_unit::task_link::task_script_set(const ai_script* s) {
    // A missing or nameless script is passed as null, which ends a running melee attack.
    brain.on_script_set(s && !s->name.is_null() ? s->name.c_str() : nullptr);
}

// Starts from where the enemy was last strictly seen, shifts that point 0.5 towards its current
// position, then raises it by 1.5. With the two points 2 apart, the offset is scaled by 0.25.
vec3f ai_brain_unit::strict_aim_point() {
    vec3f p = last_enemy_visible_strict_pos;
    if (enemy.is_alive()) {
        const vec3f d = enemy_position() - p;
        const float l = length(d);
        // The length check avoids dividing by zero when both points coincide.
        if (l > 1e-7f) p = p + d * (0.5f / l);
    }
    return p + vec3f{0.0f, 1.5f, 0.0f};
}

float ai_brain_unit::reach_test(const weak_ref& o, const vec3f& point, float range, bool& vertical,
                                bool& can_move) {
    // Cleared before the early return, so both flags are valid even without an NPC.
    vertical = can_move = false;
    const ai_npc* npc = owner();
    if (!npc) return 0.0f;
    const vec3f here = npc->ai_npc_position();
    float v = horizontal(point, here);
    // A height gap of at least range makes v the signed height difference instead of the ground
    // distance: with range 2 and a point 3 above, v is 3.
    if (std::fabs(point.y - here.y) >= range) {
        vertical = true;
        v = point.y - here.y;
    }
    const vec3f at = memory.all_components_set() && o.is_alive() ? memory.world().object_position(o) : point;
    // The live position takes over when the point is within range, or when the object has moved
    // more than half the range away from it.
    if (range > v || length(at - point) > range * 0.5f) {
        v = horizontal(at, here);
        // A jump crit holds this back: on_anim_event sets the timer 1000 ms ahead at its start and
        // to 0 at its end.
        can_move = in_jump_timer <= npc->ai_clock_ms();
    }
    return v;
}

// Returns default values when there is no NPC, no living enemy or no complete memory. The static
// values are tied to the start of a melee attack, the dynamic ones to the present moment.
ai_brain_unit::enemy_anim_values ai_brain_unit::enemy_anim_params() {
    enemy_anim_values out;
    ai_npc* npc = owner();
    if (!npc || !enemy.is_alive() || !memory.all_components_set()) return out;
    const float dist = distance_to(enemy, false);
    float yaw = yaw_to(enemy, false);
    const vec3f f = npc->ai_facing();
    float own_yaw = yaw_of(f.x, f.z);
    const vec3f here = npc->ai_npc_position();
    const vec3f actual = memory.world().object_position(enemy);
    out.dynamic_yaw = angle_diff_q16(yaw_of(actual.x - here.x, actual.z - here.z), own_yaw) * (180.0f / k_pi);
    out.static_dist = out.dynamic_dist = dist;
    if (melee_active) {
        // Measured from where the attack started, with the turn made since.
        if (melee_yaw_mine * own_yaw < 0.0f && std::fabs(own_yaw - melee_yaw_mine) > k_pi)
            own_yaw += melee_yaw_mine > 0.0f ? k_two_pi : -k_two_pi;
        // The unwrapping above keeps this turn short across the pi seam. From 3.0 to -3.0 the raw
        // difference is -6.0; adding two pi makes own_yaw about 3.28, a turn of 0.28 radians or
        // some 16 degrees.
        yaw += (own_yaw - melee_yaw_mine) * (180.0f / k_pi);
        // Only the enemy's movement changes this, not the NPC's own. If the attack began with 2.0
        // measured between positions and 1.8 by distance_to, an enemy now 2.5 from the starting
        // place gives 2.3.
        out.static_dist = horizontal(melee_pos_mine, actual) - melee_dist_xform + melee_dist_enemy;
    }
    out.yaw = yaw;
    return out;
}

void ai_brain_unit::update_enemy_anim_params() {
    const enemy_anim_values v = enemy_anim_params();
    movement.set_enemy_params(v.static_dist, v.dynamic_dist, v.yaw, v.dynamic_yaw);
}
