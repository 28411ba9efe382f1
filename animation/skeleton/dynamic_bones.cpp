/*
 * Steps a damped spring for each dynamic bone, with the matrix found in the instance as its
 * target. A step first moves the stored pose by the velocities of the step before, then limits it
 * in the parent's frame, and last renews the velocities from the remaining distance and writes the
 * pose back. States are matched to records by index, so a states list belongs to one instance and
 * its skeleton's record order. The animated matrices must be computed anew before each step, or a
 * bone would chase its own simulated pose.
 */
#include "animation/skeleton/dynamic_bones.h"

#include <algorithm>
#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/console/console_var.h"
#include "core/math/matrix_inverse.h"

// Floors of every dynamic bone's own values, for tuning in a running game.
CONSOLE_VAR(float, inertia, 0.0f, 0.0f, 10000.0f, cmd_var, "dynamic bones: least inertia");
CONSOLE_VAR(float, damping, 0.0f, 0.0f, 10000.0f, cmd_var, "dynamic bones: least damping");
CONSOLE_VAR(float, constr_x, 0.0f, 0.0f, 10000.0f, cmd_var, "dynamic bones: least x constraint");
CONSOLE_VAR(float, constr_y, 0.0f, 0.0f, 10000.0f, cmd_var, "dynamic bones: least y constraint");
CONSOLE_VAR(float, constr_z, 0.0f, 0.0f, 10000.0f, cmd_var, "dynamic bones: least z constraint");
// Not a floor like the others: it multiplies the rotational pull directly. At 0.1 the rotation is
// pulled a tenth as strongly as the position.
CONSOLE_VAR(float, add_Q_inertia, 0.1f, 0.0f, 10000.0f, cmd_var,
            "dynamic bones: exponent of the rotational pull");

namespace {

quatf normalised(const quatf& q) {
    const float d = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (d <= 0.0f) return {0.0f, 0.0f, 0.0f, 1.0f};
    return {q.x / d, q.y / d, q.z / d, q.w / d};
}

// rotation_scale works on a whole pose, so zero vectors fill the two other places and are dropped.
quatf scaled(const quatf& q, float k) {
    quatf r = q;
    vec4f p{0, 0, 0, 0}, e{0, 0, 0, 0};
    rotation_scale(r, p, e, k);
    return r;
}

void target_of(const matrix& m, quatf& q, vec4f& t) {
    q = {0.0f, 0.0f, 0.0f, 1.0f};
    quat_from_scaled_matrix(q, m.m, 0.1f);
    t = {m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
}

// w comes from a alone, so positions keep 1 and velocities 0.
vec4f add(const vec4f& a, const vec4f& b, float k) {
    return {a.x + k * b.x, a.y + k * b.y, a.z + k * b.z, a.w};
}

} // namespace

// A limit of 0 means free, not locked: value 5 around 2 gives 3 with c = 1 but stays 5 with c = 0.
float clamp_around(float value, float reference, float c) {
    if (!(c > 1e-7f)) return value;
    return std::clamp(value, reference - c, reference + c);
}

uint32_t dynamic_bones_update(skeleton_instance& inst, dynamic_bone_states& states, float dt,
                              dynamic_bone_reports* reports) {
    const skeleton* sk = inst.get_skeleton();
    if (!sk || sk->dynamic_bones().empty()) return 0;
    // A step past the floats or backwards in time moves nothing.
    dt = dt > 0.1f ? 0.1f : dt > 0.0f ? dt : 0.0f;
    const u_vector<dynamic_bone>& bones = sk->dynamic_bones();
    // Seeding from the current matrix makes a new bone start at rest on its target instead of
    // flying in from the origin.
    while (states.size() < bones.size()) {
        dynamic_bone_state* s = states.emplace_back();
        if (!s) return 1; // without room the rest stay as animated
        // size() already counts the new state, hence the -1. A record with a bad bone id still
        // gets its state, which keeps the indices of later ones aligned.
        const uint16_t id = bones[states.size() - 1].bone_id;
        if (id < sk->bone_count()) target_of(inst.bone_matrix(id), s->rotation, s->position);
    }
    for (uint32_t i = 0; i < bones.size(); ++i) {
        const dynamic_bone& r = bones[i];
        dynamic_bone_state& s = states[i];
        if (r.bone_id >= sk->bone_count()) continue;
        quatf aq;
        vec4f at;
        target_of(inst.bone_matrix(r.bone_id), aq, at);
        const float in = std::max(r.inertia, inertia.get());
        const float damp = std::max(r.damping, damping.get());
        // With neither inertia nor damping the bone follows the animation rigidly. Its matrix is
        // left alone and the velocities are cleared, so no old motion returns if the values are
        // raised later.
        if (std::fabs(in) < 0.001f && std::fabs(damp) < 0.001f) {
            s = dynamic_bone_state{};
            s.rotation = aq;
            s.position = at;
            if (reports) reports->push_back({uint16_t(i), 0.0f, 0.0f});
            continue;
        }
        // Advance by the velocities.
        s.rotation = normalised(quat_mul(scaled(s.spin, dt), s.rotation));
        s.position = add(s.position, s.velocity, dt);
        s.third = add(s.third, s.third_velocity, dt);
        // Keep the bone near its bind place in its parent's frame.
        const vec3f c{std::max(r.constraints.x, constr_x.get()), std::max(r.constraints.y, constr_y.get()),
                      std::max(r.constraints.z, constr_z.get())};
        const uint16_t parent = sk->bone_at(r.bone_id)->parent_id;
        matrix inv;
        // One non-zero limit is enough to enter, and clamp_around then leaves the axes without one
        // free. A root, or a parent whose matrix cannot be inverted, goes unconstrained.
        if (c.x * c.x + c.y * c.y + c.z * c.z > 1e-7f && parent < sk->bone_count() &&
            matrix_inverse(inv, inst.bone_matrix(parent))) {
            const matrix& p = inst.bone_matrix(parent);
            matrix m;
            matrix_from_quat(m, s.rotation, {s.position.x, s.position.y, s.position.z});
            // Multiplying by the parent's inverse on the right gives the pose in the parent's
            // frame, where the limits hold around the bind translation however the parent is
            // turned.
            matrix local = matrix_mul(m, inv);
            const vec4f& bind = sk->bone_at(r.bone_id)->t;
            const float lim[3] = {c.x, c.y, c.z}, centre[3] = {bind.x, bind.y, bind.z};
            for (int k = 0; k < 3; ++k)
                local.m[3][k] = clamp_around(local.m[3][k], centre[k], lim[k]);
            const matrix back = matrix_mul(local, p);
            target_of(back, s.rotation, s.position);
            s.third = {0, 0, 0, 0};
        }
        // The pull towards the target, then the damped velocities.
        quatf dq = normalised(quat_mul(aq, quat_conj(s.rotation)));
        vec4f dp{at.x - s.position.x, at.y - s.position.y, at.z - s.position.z, 0.0f};
        vec4f de{-s.third.x, -s.third.y, -s.third.z, 0.0f};
        // With dt = 0.02 and inertia 50, k is 1, so an offset of 1 unit adds 1 unit per second to
        // the velocity.
        const float k = std::clamp(dt * in, 0.0f, 10.0f);
        dq = scaled(scaled(dq, k), add_Q_inertia.get());
        dp = {dp.x * k, dp.y * k, dp.z * k, 0.0f};
        de = {de.x * k, de.y * k, de.z * k, 0.0f};
        // Held at 0 because strong damping over a long step would otherwise reverse the velocity:
        // dt = 0.1 with damping 20 gives 1 - 2 = -1.
        const float l = std::max(1.0f - dt * damp, 0.0f);
        s.spin = normalised(quat_mul(scaled(s.spin, l), dq));
        // The share l of the old velocity survives and the pull is added: l = 0.9, velocity 2 and
        // pull 1 give 2.8. The position uses this only in the next step.
        s.velocity = add(dp, s.velocity, l);
        s.third_velocity = add(de, s.third_velocity, l);
        s.rotation = normalised(s.rotation);
        matrix out;
        matrix_from_quat(out, s.rotation, {s.position.x, s.position.y, s.position.z});
        inst.set_bone_matrix(r.bone_id, out);
        if (reports) {
            // The absolute value treats q and -q as one rotation, and the min below keeps rounding
            // above 1 out of acos. A dot product of 0.7071 means 90 degrees.
            const float d = std::fabs(aq.x * s.rotation.x + aq.y * s.rotation.y + aq.z * s.rotation.z +
                                      aq.w * s.rotation.w);
            const float dx = at.x - s.position.x, dy = at.y - s.position.y, dz = at.z - s.position.z;
            reports->push_back(
                {uint16_t(i), 2.0f * std::acos(std::min(d, 1.0f)), std::sqrt(dx * dx + dy * dy + dz * dz)});
        }
    }
    return 1;
}
