/*
 * Moves a character simulated by another peer one step towards its replicated state, then lets the
 * local frame run on the result. The frame update enters the network step only when the character
 * has a history of npc kind; that step clamps the elapsed time, gathers the character's fields
 * into a net_actor and changes the transform in place. A result other than 1 ends the frame before
 * the base class, movement or brain run. The brain is given the speed and direction measured from
 * the transform before and after the step.
 */
#include "game/npc/actor/net_actor_state.h"

#include <cmath>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "game/npc/npc_classes.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"

extern console_var<int32_t> net_log_actors;

namespace {
// Only an actor's history carries actor states; other kinds (the player's) drive themselves.
net_interpolator* actor_history(const base_npc& c) {
    return c.net_interp && c.net_interp->kind() == interp_kind::npc ? c.net_interp : nullptr;
}

constexpr float net_pi = 3.14159265f;
constexpr float two_pi = 6.28318531f;

float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
} // namespace

uint32_t apply_net_actor_state(net_actor& a, float dt, matrix& transform, net_interp::npc_state& previous,
                               net_interp::npc_state& current, int& extrapolated) {
    if (!a.history || dt < 1e-7f || a.attached || a.dead) return 0;
    // Returning 1 with the transform untouched lets base_npc::update carry on with its ordinary
    // frame.
    if (a.flags && (*a.flags & npc_flag_not_driven)) return 1;
    extrapolated = 1;
    if (!a.history->interpolate_net_state(&previous, &current, sizeof(net_interp::npc_state), extrapolated,
                                          0))
        return 0;

    const vec3f p0{transform.m[3][0], transform.m[3][1], transform.m[3][2]};
    vec3f p = p0;
    if (a.body) {
        a.body->set_moving_mode(extrapolated == 0 ? 1 : 0);
        if (a.body->has_controller()) {
            const vec3f target{current.position[0], current.position[1], current.position[2]};
            // Only an extrapolated state says where the body came from; otherwise it stands at the target.
            const vec3f start = extrapolated
                                    ? vec3f{previous.position[0], previous.position[1], previous.position[2]}
                                    : target;
            a.body->move_via_locked(g_physics_world, start, target, dt);
            const vec3f b = a.body->get_feet_position();
            // The feet position is approached, not copied: a 0.02 s step closes 0.2 of the gap,
            // and 0.1 s or more closes all of it. Without a controller p stays at p0 and the
            // character only turns.
            const float k = clamp01(dt * 10.0f);
            p = {p0.x + (b.x - p0.x) * k, p0.y + (b.y - p0.y) * k, p0.z + (b.z - p0.z) * k};
        }
    }

    float pitch = 0, yaw = 0, roll = 0;
    matrix::get_euler(pitch, yaw, roll, transform.m[0], transform.m[1], transform.m[2]);
    // The difference is wrapped so the turn takes the short way round: heading 3.0 and yaw -3.0
    // give 6.0, which becomes about -0.28. One correction is enough while both angles lie within a
    // single turn.
    float d = current.heading - yaw;
    if (d - net_pi >= 0.0f) d -= two_pi;
    if (d + net_pi < 0.0f) d += two_pi;
    const float y = net_interp::quantise_angle(yaw + clamp01(dt * 30.0f) * d);

    matrix43_set_angles(transform, pitch, y, roll);
    transform.m[3][0] = p.x;
    transform.m[3][1] = p.y;
    transform.m[3][2] = p.z;
    if (a.body_angles) *a.body_angles = {pitch, y, roll};
    // The head takes the received pitch at once, while the body keeps the pitch and roll it
    // already had.
    if (a.head_angles) *a.head_angles = {current.pitch, y, roll};
    return 1;
}

uint32_t apply_net_actor_state(base_npc& c, float dt, matrix& transform, net_interp::npc_state& previous,
                               net_interp::npc_state& current, int& extrapolated) {
    net_actor a;
    a.history = actor_history(c);
    a.attached = c.parent_bone != 0xFFFF && c.parent.is_alive();
    a.dead = c.is_dead();
    a.flags = &c.npc_flags;
    // Asked for before ph_body is read, so a body made by this call is already used in this step.
    c.create_ph_skeleton();
    a.body = c.ph_body;
    a.body_angles = &c.body_angles;
    a.head_angles = &c.head_angles;
    return apply_net_actor_state(a, dt, transform, previous, current, extrapolated);
}

uint32_t base_npc::net_update(uint32_t elapsed_ms, matrix& transform) {
    float dt = float(elapsed_ms) * 0.001f;
    // The lower bound also keeps the division by dt below away from zero: 0 ms counts as 0.002 s,
    // and 5000 ms as 1 s.
    dt = dt < 0.002f ? 0.002f : (dt > 1.0f ? 1.0f : dt);
    net_interp::npc_state previous{}, current{};
    int extrapolated = 0;
    const vec3f before{transform.m[3][0], transform.m[3][1], transform.m[3][2]};
    const uint32_t r = apply_net_actor_state(*this, dt, transform, previous, current, extrapolated);
    // The host's brain said what its NPC does: the client's brain shows it at the speed it moved,
    // its graph's move yaw the way it moved against the way it faces.
    if (r == 1 && brain && actor_history(*this)) {
        const float dx = transform.m[3][0] - before.x, dz = transform.m[3][2] - before.z;
        const float moved = std::sqrt(dx * dx + dz * dz);
        float yaw = 0.0f;
        // Below this distance the direction of travel would be noise, so the yaw stays 0.
        if (moved > 1e-4f) {
            yaw = std::atan2(dx, dz) - std::atan2(transform.m[2][0], transform.m[2][2]);
            yaw = std::remainder(yaw, 6.2831853f);
        }
        const client_state record{current.words[0], current.words[1]};
        brain->update_with_motion(elapsed_ms, record, moved / dt, yaw);
        if (!net_brain_replayed && net_log_actors.get() != 0)
            log_printf("* [net] actor %s replays the host's brain: task %u, part %u, mental code %u, %s",
                       name.c_str() ? name.c_str() : "", unsigned(record.task()), unsigned(record.part()),
                       unsigned(record.mental_code()), record.has_enemy() ? "an enemy" : "no enemy");
        net_brain_replayed = true;
    }
    return r;
}

void base_npc::update(uint32_t time, matrix& m) {
    if (actor_history(*this) && net_update(time, m) != 1) return;
    base_class::update(time, m);
    if (time != 0) {
        if (get_kinematics())
            update_movement(time);
        else
            update_brain(time);
        // The look turns the body toward what the brain watches.
        matrix turned = world;
        // The look works on a copy, so the owner's lock is held only while world is written.
        if (look_angles(turned, float(time) * 0.001f)) {
            owner_lock_scope hold(owner_thread);
            world = turned;
        }
        add_shell.update(world);
    }
    if (track_view.attending()) track_view.update_attention(get_view_position(), get_view_direction());
}
