// A scripted NPC does not stop for a character in its way: it pushes it aside to a free point and
// walks on. And the weapon orders the brain hands to the gun in the NPC's hand.
#include <cmath>

#include "ai/brain/base_brain_unit.h"
#include "ai/motors/ai_motor.h"
#include "ai/navigation/ai_npc.h"
#include "core/math/engine_random.h"

namespace {

vec3f scaled(const vec3f& v, float f) {
    return vec3f{v.x * f, v.y * f, v.z * f};
}

} // namespace

bool base_brain_unit::on_obstacle(move_step& r) {
    ai_npc* npc = owner();
    if (npc && npc->ai_scripted()) {
        const vec3f d{r.direction.x, r.direction.y, r.direction.z};
        push_away(r.blocker, scaled(d, r.speed));
        // The step goes on: the blocker makes way.
        r.avoidance_state = 0;
        return true;
    }
    force_heavy_update();
    return false;
}

void base_brain_unit::on_movement_contact(const weak_ref& obstacle) {
    movement.report_blocker(obstacle.cell());
    push_moving_blocker(obstacle);
}

void base_brain_unit::push_moving_blocker(const weak_ref& blocker) {
    ai_npc* npc = owner();
    if (!npc || movement.goal.type == 0 || npc->ai_push_refused(blocker)) return;
    vec3f v{0.0f, 0.0f, 0.0f};
    if (!npc->ai_object_velocity(blocker, v)) v = vec3f{0.0f, 0.0f, 0.0f};
    push_away(blocker, v);
}

void base_brain_unit::push_away(const weak_ref& blocker, const vec3f& velocity) {
    ai_npc* npc = owner();
    if (!npc || !blocker.is_alive() || !can_push(blocker, velocity) || npc->ai_is_player(blocker)) return;
    ai_npc::push_subject self, other;
    if (!npc->ai_push_subject(npc->ai_self(), self) || !npc->ai_push_subject(blocker, other)) return;
    const vec3f d = other.position - self.position;
    vec3f own_velocity{0.0f, 0.0f, 0.0f};
    if (!npc->ai_object_velocity(npc->ai_self(), own_velocity)) own_velocity = vec3f{0.0f, 0.0f, 0.0f};
    float t = (length(own_velocity) - 1.0f) * 0.2f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float reach = self.max_extent * 0.5f + other.max_extent * 0.5f + other.push_distance + t;
    const float dist = length(d);
    if (dist >= reach) return;
    const vec3f n = dist > 0.0f ? scaled(d, 1.0f / dist) : vec3f{0.0f, 0.0f, 0.0f};
    const float ahead = dot(self.forward, n);
    const float facing = dot(other.forward, self.forward);
    // Straight ahead always; a little to the side only when the blocker does not walk our way.
    if (push_only_ahead() && !(ahead > 0.26f || (ahead > -0.2f && facing < 0.5f))) return;
    push_aside(blocker, self.position, velocity);
}

bool base_brain_unit::sends_back(const vec3f& pusher, const vec3f& blocker, const vec3f& to) {
    const vec3f move{to.x - blocker.x, 0.0f, to.z - blocker.z};
    const vec3f away{blocker.x - pusher.x, 0.0f, blocker.z - pusher.z};
    const float m = length(move), a = length(away);
    // A push too short to be made, or a blocker on top of us, goes nowhere in particular.
    if (m < 0.02f || a < 1e-4f) return false;
    return dot(move, away) < -0.7f * m * a;
}

void base_brain_unit::push_aside(const weak_ref& blocker, const vec3f& position, const vec3f& velocity) {
    ai_npc* npc = owner();
    if (!npc || !npc->ai_is_character(blocker) || npc->ai_being_pushed(blocker)) return;
    vec3f stand;
    if (!npc->ai_standing_point(blocker, stand)) return;
    ai_npc::push_subject self, other;
    if (!npc->ai_push_subject(npc->ai_self(), self) || !npc->ai_push_subject(blocker, other)) return;
    const float r = float(engine_random_step()) / 32767.0f;
    vec3f side{0.0f, 0.0f, 0.0f};
    bool have_side = false;
    if (dot(velocity, velocity) > 1e-5f) {
        // Across the blocker's way: the part of our offset to it that is not along its motion.
        const vec3f u = scaled(velocity, 1.0f / length(velocity));
        const vec3f p = other.position - position;
        const vec3f across = p - scaled(u, dot(p, u));
        const float l = length(across);
        if (l >= 1e-7f) {
            side = scaled(across, 1.0f / l);
            have_side = true;
        }
    }
    if (!have_side) {
        // A quarter turn of our facing, to the left or the right at random (x right, z forward).
        const vec3f f = self.forward;
        side = r > 0.5f ? vec3f{-f.z, 0.0f, f.x} : vec3f{f.z, 0.0f, -f.x};
        const float l = length(side);
        side = l > 0.0f ? scaled(side, 1.0f / l) : vec3f{1.0f, 0.0f, 0.0f};
    }
    float min_coef = 0.0f, max_coef = 0.0f;
    if (!npc->ai_push_coefs(min_coef, max_coef)) return;
    const float g = self.max_extent;
    const float max_push = g * max_coef, probe = g * min_coef;
    const vec4f centre{other.position.x, other.position.y, other.position.z, 0.0f};
    // Degenerate directions do not use up an attempt, but the draws are bounded all the same.
    for (int l = 0, draws = 0; l < 5 && draws < 32; ++draws) {
        const float spread = float(l) * 3.14159265f * 0.5f * 0.2f;
        const float a = (float(engine_random_step()) / 32767.0f * 2.0f - 1.0f) * spread;
        const float c = std::cos(a), s = std::sin(a);
        vec3f dir{side.x * c + side.z * s, 0.0f, -side.x * s + side.z * c};
        const float dl = length(dir);
        if (!(dl > 1e-6f)) continue;
        dir = scaled(dir, 1.0f / dl);
        ++l;
        vec4f at;
        map_position node;
        // Probed from where the blocker stands, not from us: see point_beside.
        if (!movement.point_beside(centre, at, node, vec4f{dir.x, 0.0f, dir.z, 0.0f}, probe)) continue;
        const vec3f to{at.x, at.y, at.z};
        if (length(to - other.position) > max_push) continue;
        // Where the map ends beside the blocker (a wall it leans on), the point found can lie back
        // at us: the blocker could not get there past us and would stand in our way for its whole
        // push. The other side is tried instead.
        if (sends_back(position, other.position, to)) {
            side = scaled(side, -1.0f);
            continue;
        }
        if (npc->ai_push_to(blocker, to, other.push_smooth)) ++pushes_given;
        return;
    }
}

bool base_brain_unit::fire_weapon(bool start, uint32_t burst_min, uint32_t burst_max, uint32_t pause_min,
                                  uint32_t pause_max, uint8_t mode) {
    ai_npc* npc = owner();
    if (!npc) return false;
    ai_npc::fire_order o;
    o.start = start;
    o.burst_min = burst_min;
    o.burst_max = burst_max;
    o.pause_min = pause_min;
    o.pause_max = pause_max;
    o.mode = mode;
    return npc->ai_fire_order(o);
}

bool base_brain_unit::recharge_weapon() {
    ai_npc* npc = owner();
    return npc && npc->ai_recharge_order();
}
