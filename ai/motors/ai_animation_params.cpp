// The movement controller's animation parameters: the values it writes into the NPC's graph, in
// the graph's units (degrees, param_clamped distances), and the rules that drive them toward targets.
#include <cfloat>
#include <cmath>

#include "ai/brain/base_brain_unit.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/motors/ai_animation.h"
#include "ai/motors/turn_control.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/math/quaternion.h"
#include "core/strings/name_tables.h"
#include "core/values/vs_value.h"

namespace anim_param_detail {

constexpr float param_pi = 3.14159265358979f;
// Callers work in radians; most setters multiply by this before writing, and the matching getters
// divide by it.
constexpr float param_to_degrees = 180.0f / param_pi;

// The graph's names, in the order of ai_animation::anim_param; the second name stands in when the
// graph lacks the first.
const char* const param_names[][2] = {
    {"aim_yaw", nullptr},
    {"aim_pitch", nullptr},
    {"look_yaw", nullptr},
    {"look_pitch", nullptr},
    {"enemy_dist_static", nullptr},
    {"enemy_dist_dynamic", "dist_to_enemy"},
    {"enemy_yaw", nullptr},
    {"enemy_yaw_dynamic", nullptr},
    {"cover_to_enemy_yaw", nullptr},
    {"cover_to_enemy_pitch", nullptr},
    {"me_to_cover_yaw", nullptr},
    {"cover_travel_dist", nullptr},
    {"cover_to_me_dist", nullptr},
    {"cover_to_me_dist_entering", nullptr},
    {"default_pos", nullptr},
    {"default_rot", nullptr},
    {"default_attp", nullptr},
    {"head_yaw", nullptr},
    {"head_pitch", nullptr},
    {"head_roll", nullptr},
    {"eye_yaw", nullptr},
    {"eye_pitch", nullptr},
    {"cover_pose", nullptr},
    {"cover_to_path_yaw", nullptr},
    {"crouch", nullptr},
    {"inside_cover", nullptr},
    {"cc_lean", nullptr},
    {"step", nullptr},
    {"weapon_type", nullptr},
    {"move_speed", nullptr},
    {"move_yaw", nullptr},
};
// Checks the number of rows, not their order. A new anim_param needs its row at the same position,
// or later parameters would be written under the wrong names.
static_assert(sizeof(param_names) / sizeof(param_names[0]) == ai_animation::anim_param_count);

// Limits v to 0..hi. FLT_MAX becomes hi, which init_anim_params relies on for "far away", and NaN
// fails both comparisons and becomes 0.
float param_clamped(float v, float hi) {
    return v > hi ? hi : (v > 0.0f ? v : 0.0f);
}

// Corrects by one turn at most, so the input must lie within -3 pi to 3 pi. The result is in [-pi,
// pi): 4.0 becomes about -2.283, and pi itself becomes -pi.
float param_wrap_pi(float d) {
    if (d >= param_pi) d -= 2.0f * param_pi;
    if (d < -param_pi) d += 2.0f * param_pi;
    return d;
}

} // namespace anim_param_detail

using namespace anim_param_detail;

// Covers a fraction of what is left: from 0 to 10 at rate 0.25 gives 2.5, then 4.375. A rate above
// 1 lands on the target instead of passing it, and the last 0.001 is closed at once so the
// approach ends.
float approach_value(float current, float target, float rate) {
    const float d = target - current;
    if (std::fabs(d) < 0.001f) return target;
    return std::fabs(d) < std::fabs(d * rate) ? current + d : current + d * rate;
}

// Moves at constant speed, in contrast to approach_value: from 0 to 1 at speed 2 and dt 0.1 gives
// 0.2, then 0.4. The final step lands exactly on the target.
float step_value(float current, float target, float speed, float dt) {
    const float d = target - current;
    const float most = speed * dt;
    if (std::fabs(d) < 0.001f || std::fabs(d) <= most) return target;
    return current + (d > 0.0f ? most : -most);
}

// Looks the names up on first use and again when the graph's parameter count changes, then answers
// from the params_ cache. 0xFFFF means there is no such parameter, and the readers and writers
// treat it as "do nothing" or 0.
uint16_t ai_animation::anim_param_index(anim_param p) {
    if (!npc_ || p >= anim_param_count) return 0xFFFF;
    const uint32_t count = npc_->ai_anim_param_count();
    if (!params_known_ || count != params_seen_) {
        for (int i = 0; i < anim_param_count; ++i) {
            params_[i] = npc_->ai_anim_param_index(param_names[i][0]);
            if (params_[i] == 0xFFFF && param_names[i][1])
                params_[i] = npc_->ai_anim_param_index(param_names[i][1]);
        }
        // Both marks must be set before init_anim_params: its setters come back into this method,
        // and without the marks they would start the lookup again without end.
        params_known_ = true;
        params_seen_ = count;
        // A graph without parameters has nothing to initialise. Once its count changes, the lookup
        // runs again and the defaults are written then.
        if (count) init_anim_params();
    }
    return params_[p];
}

// Runs from within anim_param_index, so the defaults go in as soon as a graph's names are resolved
// and before the value whose write caused the lookup.
void ai_animation::init_anim_params() {
    set_head_angles(0.0f, 0.0f, 0.0f);
    set_eye_angles(0.0f, 0.0f);
    // Weight 1 replaces the aim outright instead of mixing it with whatever the graph held.
    set_aim(0.0f, 0.0f, 1.0f);
    // The three FLT_MAX distances are cut to 20 in set_cover_params, the largest value these
    // parameters take.
    set_cover_params(0.0f, 0.0f, 0.0f, FLT_MAX, FLT_MAX, FLT_MAX);
    // 6: no cover pose.
    set_cover_pose(6.0f);
    set_cover_to_path_yaw(0.0f);
    set_posture(false, false);
}

void ai_animation::set_head_angles(float yaw, float pitch, float roll) {
    set_param(p_head_yaw, yaw * param_to_degrees);
    set_param(p_head_pitch, pitch * param_to_degrees);
    set_param(p_head_roll, roll * param_to_degrees);
}

// Undoes the conversion of set_head_angles. A parameter the graph lacks reads as 0, so the caller
// gets a level, forward head rather than an error.
void ai_animation::head_angles(float& yaw, float& pitch, float& roll) {
    yaw = anim_param_float(anim_param_index(p_head_yaw)) / param_to_degrees;
    pitch = anim_param_float(anim_param_index(p_head_pitch)) / param_to_degrees;
    roll = anim_param_float(anim_param_index(p_head_roll)) / param_to_degrees;
}

void ai_animation::set_eye_angles(float yaw, float pitch) {
    set_param(p_eye_yaw, yaw * param_to_degrees);
    set_param(p_eye_pitch, pitch * param_to_degrees);
}

// Reads what the graph holds now, in radians; a missing parameter gives 0.
void ai_animation::eye_angles(float& yaw, float& pitch) {
    yaw = anim_param_float(anim_param_index(p_eye_yaw)) / param_to_degrees;
    pitch = anim_param_float(anim_param_index(p_eye_pitch)) / param_to_degrees;
}

void ai_animation::set_cover_pose(float pose) {
    set_param(p_cover_pose, pose);
}

// A missing parameter reads as 0, which differs from the 6 that stands for no pose.
float ai_animation::cover_pose() {
    return anim_param_float(anim_param_index(p_cover_pose));
}

void ai_animation::set_cover_to_path_yaw(float radians) {
    set_param(p_cover_to_path_yaw, radians * param_to_degrees);
}

// The graph holds numbers, so the two flags are stored as 1 or 0; is_crouched reads its flag back
// against the midpoint 0.5.
void ai_animation::set_posture(bool crouch, bool inside_cover) {
    set_param(p_crouch, crouch ? 1.0f : 0.0f);
    set_param(p_inside_cover, inside_cover ? 1.0f : 0.0f);
}

bool ai_animation::is_crouched() {
    return anim_param_float(anim_param_index(p_crouch)) > 0.5f;
}

// Chooses the rate by whether the lean grows or shrinks in size. From 0.2 to 0.8 uses rate_out,
// from 0.8 to 0 uses rate_in, and a change of side at equal size, -0.5 to 0.5, counts as outward.
void ai_animation::approach_lean(float target, float rate_out, float rate_in) {
    const uint16_t index = anim_param_index(p_cc_lean);
    const float current = anim_param_float(index);
    if (std::fabs(target - current) < 0.001f) return;
    float rate = std::fabs(target) >= std::fabs(current) ? rate_out : rate_in;
    // The lower bound keeps a zero rate from freezing the lean short of its target; the upper
    // bound makes 1 a full step.
    rate = rate < 0.001f ? 0.001f : (rate > 1.0f ? 1.0f : rate);
    approach_anim_param(index, target, rate);
}

void ai_animation::set_step(float value) {
    set_param(p_step, value);
}

void ai_animation::set_weapon_type(float value) {
    set_param(p_weapon_type, value);
}

// The first write after a graph change also triggers the lookup and the defaults, and then lands
// on top of them. With no NPC or no slot the value is dropped silently.
void ai_animation::set_param(anim_param p, float value) {
    vs_value* v = npc_ ? npc_->ai_anim_param_slot(anim_param_index(p)) : nullptr;
    if (v) v->set_fp32(value);
}

// Takes a resolved index rather than an anim_param, so callers pass it through anim_param_index
// first. Missing values read as 0.
float ai_animation::anim_param_float(uint16_t index) const {
    vs_value* v = npc_ && index != 0xFFFF ? npc_->ai_anim_param_slot(index) : nullptr;
    return v ? v->as_fp32() : 0.0f;
}

// Returns a copy, so later changes to the slot do not reach the caller. A default value stands for
// a missing parameter.
vs_value ai_animation::anim_param_value(uint16_t index) const {
    vs_value* v = npc_ && index != 0xFFFF ? npc_->ai_anim_param_slot(index) : nullptr;
    return v ? *v : vs_value();
}

// True means that the index was valid, not that a slot was found and written.
bool ai_animation::approach_anim_param(uint16_t index, float target, float rate) {
    if (index == 0xFFFF) return false;
    vs_value* v = npc_ ? npc_->ai_anim_param_slot(index) : nullptr;
    if (v) v->set_fp32(approach_value(v->as_fp32(), target, rate));
    return true;
}

// Works in radians and goes the short way round. From 3.0 to -3.0 the raw difference of -6 wraps
// to about 0.283; at speed 12.566 and dt 0.01 the value moves to about 3.126, and a later step
// crosses over to the negative side.
void ai_animation::approach_angle_param(uint16_t index, float target, float speed, float dt) {
    vs_value* v = npc_ && index != 0xFFFF ? npc_->ai_anim_param_slot(index) : nullptr;
    if (!v) return;
    const float current = v->as_fp32();
    const float d = param_wrap_pi(target - current);
    // Covers the case where both angles are already equal or a full turn apart, and stores the
    // target as given.
    if (std::fabs(d) < 1e-7f) {
        v->set_fp32(target);
        return;
    }
    const float most = speed * dt;
    const float by = std::fabs(d) < most ? std::fabs(d) : most;
    v->set_fp32(param_wrap_pi(current + (d > 0.0f ? by : -by)));
}

// Speed eases in by a share of the remaining difference while yaw turns at a fixed rate. NaN or
// infinite input is refused, as it would stay in the graph and spoil each later step computed from
// it.
void ai_animation::update_move_params(float speed, float yaw) {
    if (!std::isfinite(speed) || !std::isfinite(yaw)) return;
    const float dt = frame_time > 0.0f ? frame_time : 0.0f;
    const float rate = dt * 10.0f;
    // A frame of 0.02 s closes 20% of the gap, and from 0.1 s upward the whole gap is closed in
    // one step.
    approach_anim_param(anim_param_index(p_move_speed), speed, rate > 1.0f ? 1.0f : rate);
    // The limit is about two full turns per second, so a half turn takes a quarter of a second.
    // The incoming yaw is wrapped first to stay within the range param_wrap_pi can handle.
    approach_angle_param(anim_param_index(p_move_yaw), param_wrap_pi(yaw), 12.566371f, dt);
}

// Looks the name up on each call, outside the params_ cache, so it also reaches parameters with no
// anim_param. False means nothing was written.
bool ai_animation::set_anim_param_by_name(const char* name, float value) {
    const uint16_t index = npc_ && name ? npc_->ai_anim_param_index(name) : uint16_t(0xFFFF);
    vs_value* v = index != 0xFFFF ? npc_->ai_anim_param_slot(index) : nullptr;
    if (!v) return false;
    v->set_fp32(value);
    return true;
}

// Distances are limited to 0..10, so 14 is written as 10. The two yaws are stored as passed, with
// no conversion from radians.
void ai_animation::set_enemy_params(float static_distance, float dynamic_distance, float yaw,
                                    float dynamic_yaw) {
    set_param(p_enemy_dist_static, param_clamped(static_distance, 10.0f));
    set_param(p_enemy_dist_dynamic, param_clamped(dynamic_distance, 10.0f));
    set_param(p_enemy_yaw, yaw);
    set_param(p_enemy_yaw_dynamic, dynamic_yaw);
}

// Angles arrive in radians and are stored in degrees; the three distances are limited to 0..20, so
// a negative distance is written as 0.
void ai_animation::set_cover_params(float enemy_yaw, float enemy_pitch, float me_to_cover_yaw, float travel,
                                    float distance, float entering) {
    set_param(p_cover_to_enemy_yaw, enemy_yaw * param_to_degrees);
    set_param(p_cover_to_enemy_pitch, enemy_pitch * param_to_degrees);
    set_param(p_me_to_cover_yaw, me_to_cover_yaw * param_to_degrees);
    set_param(p_cover_travel_dist, param_clamped(travel, 20.0f));
    set_param(p_cover_to_me_dist, param_clamped(distance, 20.0f));
    set_param(p_cover_to_me_dist_entering, param_clamped(entering, 20.0f));
}

// Returns the limited values: a distance set as 35 comes back as 20, so 20 has to be read as "20
// or more".
void ai_animation::cover_distances(float& travel, float& distance, float& entering) {
    travel = anim_param_float(anim_param_index(p_cover_travel_dist));
    distance = anim_param_float(anim_param_index(p_cover_to_me_dist));
    entering = anim_param_float(anim_param_index(p_cover_to_me_dist_entering));
}

// Sets aim and look to the same angles. A weight below 1 keeps part of the present aim: with 40
// degrees wanted, 20 in the graph and weight 0.25, the result is 25.
void ai_animation::set_aim(float yaw, float pitch, float weight) {
    float y = yaw * param_to_degrees, p = pitch * param_to_degrees;
    // Close to weight 1 the old aim is not read at all, so the new angles are written exactly.
    if (std::fabs(weight - 1.0f) >= 1e-5f) {
        y = weight * y + (1.0f - weight) * anim_param_float(anim_param_index(p_aim_yaw));
        p = weight * p + (1.0f - weight) * anim_param_float(anim_param_index(p_aim_pitch));
    }
    set_param(p_aim_yaw, y);
    set_param(p_look_yaw, y);
    set_param(p_aim_pitch, p);
    set_param(p_look_pitch, p);
}

// Reading the aim pair is enough after set_aim, which writes the look pair with the same values.
void ai_animation::aim_angles(float& yaw, float& pitch) {
    yaw = anim_param_float(anim_param_index(p_aim_yaw)) / param_to_degrees;
    pitch = anim_param_float(anim_param_index(p_aim_pitch)) / param_to_degrees;
}

// One source serves for both place and facing, which pose_from_sources later recognises and leaves
// free of the distance limit.
void ai_animation::set_default_pose(const vs_value& position, const vs_value& attach) {
    set_default_pose3(position, position, attach);
}

void ai_animation::set_default_pose3(const vs_value& position, const vs_value& rotation,
                                     const vs_value& attach) {
    // The two arrays are paired by index, so their order has to match.
    const anim_param which[3] = {p_default_pos, p_default_rot, p_default_attp};
    const vs_value* values[3] = {&position, &rotation, &attach};
    for (int i = 0; i < 3; ++i)
        if (vs_value* v = npc_ ? npc_->ai_anim_param_slot(anim_param_index(which[i])) : nullptr)
            *v = *values[i];
}

// Overwrites the three parameters with empty values and clears the flags of ideal, so neither the
// graph nor the placement still claims a pose.
void ai_animation::clear_default_pose() {
    const vs_value none;
    set_default_pose3(none, none, none);
    ideal.flags = 0;
}

// ---- placing the NPC --------------------------------------------------------------------------------

namespace anim_param_detail {

// An entity's or a cover's world transform.
bool source_transform(const ai_npc& npc, const vs_value& v, matrix& out) {
    const weak_ref* r = v.entity();
    if (!r || !r->is_alive()) return false;
    // The value's type decides how the reference is read: this type must hold a cover_record,
    // while type_entity goes through the NPC. Other types give no transform.
    if (v.type == vs_value::type_entity_other) {
        const cover_record* c = r->get<cover_record>();
        if (!c) return false;
        c->get_transform(out);
        return true;
    }
    return v.type == vs_value::type_entity && npc.ai_object_transform(*r, out);
}

// Three value types can carry the 16 option bits. For other types out is left alone, which is why
// callers start it at 0 and test the result.
bool attach_options(const vs_value& v, uint16_t& out) {
    switch (v.type) {
    case vs_value::type_small:
        out = v.small();
        return true;
    case vs_value::type_packed:
        out = v.packed_v16();
        return true;
    case vs_value::type_named_id:
        out = v.named_id();
        return true;
    default:
        return false;
    }
}

// Two values are one source when their references share a cell. Two values without references do
// not count as the same.
bool same_source(const vs_value& a, const vs_value& b) {
    const weak_ref* ra = a.entity();
    const weak_ref* rb = b.entity();
    return ra && rb && ra->cell() == rb->cell();
}

} // namespace anim_param_detail

// Combines the place of one source with the facing of another. The low option bits switch the
// rotation off (0x4) or turn it round (0x8), and the upper twelve hold a distance limit. False
// means that neither source could be resolved.
bool pose_from_sources(const ai_npc& npc, const vs_value& position, const vs_value& rotation,
                       const vs_value& attach, bool skip, matrix& out, bool& has_position,
                       bool& has_rotation) {
    // Identity to begin with, so an unresolved source does not feed undefined numbers into the
    // pose.
    matrix at = matrix::identity(), turn = matrix::identity();
    has_position = source_transform(npc, position, at);
    has_rotation = source_transform(npc, rotation, turn);
    if (!has_position && !has_rotation) return false;
    uint16_t options = 0;
    const bool with_options = attach_options(attach, options);
    if (with_options && (options & 0x4)) has_rotation = false;
    // The caller still learns which sources exist, but out is not written.
    if (skip) return true;
    out = matrix::identity();
    // Copies the whole matrix, including the rotation source's own place, which stays in effect
    // when there is no position source. With 0x8 rows 0 and 2 change sign, a half turn about the
    // vertical axis: forward (0, 0, 1) becomes (0, 0, -1).
    if (has_rotation) {
        out = turn;
        if (with_options && (options & 0x8))
            for (int r = 0; r < 3; r += 2)
                for (int k = 0; k < 3; ++k)
                    out.m[r][k] = -out.m[r][k];
    }
    // The position source's place (the rotation source's own when they are one).
    if (has_position)
        for (int k = 0; k < 3; ++k)
            out.m[3][k] = at.m[3][k];
    // Kept within the limit of the rotation source when the two differ.
    const float limit = with_options ? float(options >> 4) * 10.0f / 4095.0f : FLT_MAX;
    // Upper bits of 2048 give a limit of about 5.001. With the sources 8 apart, k is about 0.625
    // and the place is pulled in to 5.001 from the rotation source. The full 4095 means 10 and
    // still passes the test; without options FLT_MAX switches the limit off.
    if (has_position && has_rotation && !same_source(position, rotation) && limit <= 10.001f) {
        const float dx = at.m[3][0] - turn.m[3][0], dy = at.m[3][1] - turn.m[3][1],
                    dz = at.m[3][2] - turn.m[3][2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The second test prevents a division by zero when the limit is 0 and both sources stand
        // on one spot.
        if (d >= limit && d > 0.0f) {
            const float k = limit / d;
            out.m[3][0] = turn.m[3][0] + dx * k;
            out.m[3][1] = turn.m[3][1] + dy * k;
            out.m[3][2] = turn.m[3][2] + dz * k;
        }
    }
    return true;
}

// Fills the record from the sources, derives its blend flags from the options, and may move the
// NPC at once. place_default_pose and place_ideal_pose differ in the record they hand in.
void ai_animation::place_pose(p2p_placement& r, const vs_value& position, const vs_value& rotation,
                              const vs_value& attach) {
    if (!npc_) return;
    r.flags |= p2p_placement::computed;
    matrix m;
    bool with_position = false, with_rotation = false;
    // When neither source resolves, r keeps the position, rotation and has_ bits it came with.
    if (pose_from_sources(*npc_, position, rotation, attach, (r.flags & p2p_placement::skip_pose) != 0, m,
                          with_position, with_rotation)) {
        r.position = vec4f{m.m[3][0], m.m[3][1], m.m[3][2], 0.0f};
        r.rotation = quatf{0.0f, 0.0f, 0.0f, 1.0f};
        if (with_rotation) quat_from_matrix(r.rotation, m.m, 0.1f, 1.0f);
        // Replaces just the two has_ bits, leaving computed, skip_pose and the rest as they are.
        r.flags = (r.flags & ~uint32_t(p2p_placement::has_position | p2p_placement::has_rotation)) |
                  (with_position ? uint32_t(p2p_placement::has_position) : 0u) |
                  (with_rotation ? uint32_t(p2p_placement::has_rotation) : 0u);
    }
    r.weight = 1.0f;
    r.flags |= p2p_placement::applied | p2p_placement::from_current | p2p_placement::blend;
    r.flags &= ~uint32_t(p2p_placement::no_blend);
    uint16_t options = 0;
    // Without options the defaults set above stand. With them, a clear 0x1 drops from_current and
    // 0x2 alone decides blend: options of 0x2 give blend without from_current.
    if (anim_param_detail::attach_options(attach, options)) {
        if (!(options & 0x1)) r.flags &= ~uint32_t(p2p_placement::from_current | p2p_placement::no_blend);
        r.flags =
            (options & 0x2) ? (r.flags | p2p_placement::blend) : (r.flags & ~uint32_t(p2p_placement::blend));
    }
    // Snapped only when it stands about 0.316 m or more off.
    const vec3f at = npc_->ai_npc_position();
    const float dx = r.position.x - at.x, dy = r.position.y - at.y, dz = r.position.z - at.z;
    // The blend bit is needed as well, so options with 0x2 clear fill in the record but leave the
    // NPC where it stands.
    if ((r.flags & p2p_placement::has_position) && (r.flags & p2p_placement::blend) &&
        dx * dx + dy * dy + dz * dz >= 0.1f) {
        // The motor takes a yaw, not a full rotation, so the facing comes from the rotated forward
        // axis. If that axis points straight up or down it has no heading, and the present yaw
        // stays.
        float yaw = npc_->ai_yaw();
        if (r.flags & p2p_placement::has_rotation) {
            const vec4f f = quat_rotate(r.rotation, vec4f{0.0f, 0.0f, 1.0f, 0.0f});
            if (f.x != 0.0f || f.z != 0.0f) yaw = std::atan2(f.x, f.z);
        }
        npc_->ai_motor_move(vec3f{dx, dy, dz}, yaw);
    }
}

// The record is local and discarded, so the lasting effect is the possible move of the NPC; ideal
// is not touched.
void ai_animation::place_default_pose(const vs_value& position, const vs_value& rotation,
                                      const vs_value& attach) {
    p2p_placement r;
    place_pose(r, position, rotation, attach);
}

void ai_animation::place_ideal_pose(const vs_value& position, const vs_value& rotation,
                                    const vs_value& attach) {
    place_pose(ideal, position, rotation, attach);
}

void ai_animation::set_ideal_from_matrix(const matrix& m, bool from_current, bool blend, bool no_rotation,
                                         float value1, float value2) {
    // The start pose is written just for from_current; otherwise the earlier start values remain.
    // The rotation is about the vertical axis and uses the half angle: a yaw of pi/2 gives (0,
    // 0.707, 0, 0.707).
    if (from_current && npc_) {
        const vec3f at = npc_->ai_npc_position();
        const float yaw = npc_->ai_yaw();
        ideal.start_position = vec4f{at.x, at.y, at.z, 0.0f};
        ideal.start_rotation = quatf{0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)};
    }
    ideal.weight = 1.0f;
    ideal.target = m;
    ideal.start_time = npc_ ? npc_->ai_clock_ms() : 0;
    ideal.value1 = value1;
    ideal.value2 = value2;
    // Assigned as a whole, so bits from an earlier placement such as computed or applied do not
    // carry over. no_blend is set in both cases, and blend comes on top of it when asked for.
    ideal.flags = uint32_t(p2p_placement::has_position) |
                  (no_rotation ? 0u : uint32_t(p2p_placement::has_rotation)) |
                  (from_current ? uint32_t(p2p_placement::from_current) : 0u) |
                  (blend ? uint32_t(p2p_placement::blend | p2p_placement::no_blend)
                         : uint32_t(p2p_placement::no_blend));
}

// Takes the facing from target but the place from point, by replacing the translation row in a
// copy.
void ai_animation::set_p2p_move_ideal(const matrix& target, const vec3f& point, bool from_current, bool blend,
                                      bool align, float time1, float time2) {
    matrix m = target;
    m.m[3][0] = point.x;
    m.m[3][1] = point.y;
    m.m[3][2] = point.z;
    set_ideal_from_matrix(m, from_current, blend, align, time1, time2);
}

void ai_animation::finish_move_ideal(const vs_value& position, const vs_value& rotation,
                                     const vs_value& attach) {
    place_default_pose(position, rotation, attach);
}

// Unlike finish_move_ideal, this updates the stored ideal record, so its flags and pose remain for
// later use.
void ai_animation::finish_p2p_move_ideal(const vs_value& position, const vs_value& rotation,
                                         const vs_value& attach) {
    place_ideal_pose(position, rotation, attach);
}

// ---- motions by name ----------------------------------------------------------------------------------

bool ai_animation::play_motion(const str_shared& motion, const str_shared& part, bool keep_state,
                               uint16_t option, uint8_t mode, bool try_default_part, bool restart,
                               float value) {
    // A dead NPC is refused unless it is marked to keep animating.
    if (!npc_ || (!npc_->ai_npc_alive() && !npc_->ai_keeps_animating())) return false;
    uint16_t id = 0xFFFF;
    // An empty name is a valid request: it is looked up as a null string and may resolve to
    // 0xFFFF. A given name that resolves to 0xFFFF is refused.
    const bool named = !motion.is_null() && !motion.empty();
    if (!npc_->ai_motion_id(named ? motion : str_shared(), id)) return false;
    if (named && id == 0xFFFF) return false;
    return play_motion_id(id, false, part, keep_state, option, mode, try_default_part, restart, value,
                          motion);
}

bool ai_animation::play_motion_id(uint16_t id, bool name_given, const str_shared& part, bool keep_state,
                                  uint16_t option, uint8_t mode, bool try_default_part, bool restart,
                                  float value, const str_shared& name) {
    // name_given decides what 0xFFFF means: a failed lookup, which is refused, or a deliberate "no
    // motion", which is written to the slot.
    if (!npc_ || (id == 0xFFFF && name_given)) return false;
    uint16_t index =
        part.is_null() || part.empty() ? uint16_t(0xFFFF) : npc_->ai_anim_param_index(part.c_str());
    // An empty part name lands here too, so with try_default_part it plays on the first delta body
    // part.
    if (index == 0xFFFF && try_default_part) {
        log_printf("~G invalid parameter name, trying default [%s][%s]", name.is_null() ? "" : name.c_str(),
                   npc_->ai_npc_name());
        index = npc_->ai_anim_param_index((*delta_body_part_names())[0].c_str());
    }
    vs_value* slot = index != 0xFFFF ? npc_->ai_anim_param_slot(index) : nullptr;
    if (!slot) return false;
    // Only the low eight bits of option are kept: 0x1FF goes in as 0xFF.
    slot->set_packed(id, mode, uint16_t(option & 0xFFu), 1, value);
    // keep_state leaves the sequence and the brain's state alone, and restart has no effect with
    // it.
    if (!keep_state) {
        if (restart) npc_->ai_restart_animation();
        if (brain_) brain_->set_anim_state(str_shared("do_not_disturb"));
    }
    ++motions_played;
    return true;
}

bool ai_animation::play_cover_motion(const str_shared& motion, uint8_t mode, uint16_t option) {
    if (!npc_) return false;
    // The part is fixed to the first delta body part, and unlike play_motion there is no check for
    // a living NPC, no restart and no count in motions_played.
    const uint16_t index = npc_->ai_anim_param_index((*delta_body_part_names())[0].c_str());
    vs_value* slot = index != 0xFFFF ? npc_->ai_anim_param_slot(index) : nullptr;
    if (!slot) return false;
    uint16_t id = 0xFFFF;
    const bool named = !motion.is_null() && !motion.empty();
    // The motion is resolved before the slot is written, so an unknown name leaves the running
    // motion in place.
    if (!npc_->ai_motion_id(named ? motion : str_shared(), id) || (named && id == 0xFFFF)) return false;
    slot->set_packed(id, mode, uint16_t(option & 0xFFu), 0, 0.0f);
    if (brain_) brain_->set_anim_state(str_shared("do_not_disturb"));
    return true;
}

// True does not always mean that a request was started: it also covers an NPC with no live
// sequence and a request already current. False means that the start was refused.
bool ai_animation::match_request(const str_shared& name, bool force) {
    if (!npc_) return false;
    // A dying NPC still gets its requests; one that is neither alive nor dying is answered here
    // without starting anything.
    if (!npc_->ai_sequence_live() || (!npc_->ai_npc_alive() && !npc_->ai_npc_dying())) {
        if (current_) current_->reset_turn_rate();
        return true;
    }
    if (!force && npc_->ai_current_request() == name) return true;
    static const str_shared move("move");
    const bool single_player_walk = name == move && !npc_->ai_network_session();
    // The clipped list survives a plain "move" outside a network session, and any request while
    // animmove_mode is not 0. It is cleared before the start, so also when the start fails.
    if (!single_player_walk && animmove_mode == 0) clipped.clear();
    if (!npc_->ai_start_request(name, force)) {
        debug_msg("![%s] cannot match request [%s]", npc_name(), name.c_str() ? name.c_str() : "");
        return false;
    }
    // Recorded after a successful start, since request_on_way asks about this name.
    last_request = name;
    if (current_) current_->reset_turn_rate();
    return true;
}

bool ai_animation::request_on_way() const {
    return npc_ && !last_request.is_null() && npc_->ai_request_on_way(last_request);
}

// False in one case: the brain's state is "turn" and the default part still holds a motion. Any
// other state, or no brain, gives true.
bool ai_animation::is_turn_request() const {
    static const str_shared turn("turn");
    if (!brain_ || brain_->current_anim_state() != turn) return true;
    return is_idle_request();
}

// Idle is the answer whenever there is nothing to inspect: no NPC, no slot or a value that is not
// packed. A packed value is busy when it has a motion id and a non-zero extra byte.
bool ai_animation::is_idle_request() const {
    if (!npc_) return true;
    const uint16_t index = npc_->ai_anim_param_index((*delta_body_part_names())[0].c_str());
    const vs_value* slot = index != 0xFFFF ? npc_->ai_anim_param_slot(index) : nullptr;
    return !slot || slot->type != vs_value::type_packed || slot->packed_v16() == 0xFFFF ||
           slot->packed_v8_ext() == 0;
}

// ---- root motion
// -------------------------------------------------------------------------------------------

float ai_animation::root_motion_speed(float dt) {
    // Written as !(dt > 0) so that NaN is refused along with zero and negative times, before the
    // division below.
    if (!npc_ || npc_->ai_on_parent() || !(dt > 0.0f)) return 0.0f;
    root_motion_sample s;
    // The sample length is cut to whole milliseconds: 0.0167 s asks for 16.
    if (!npc_->ai_sample_root_motion(uint32_t(dt * 1000.0f), s)) return 0.0f;
    const vec3f& t = s.translation;
    return std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z) / dt;
}

float ai_animation::root_speed() {
    if (!npc_ || npc_->ai_on_parent()) return 0.0f;
    return npc_->ai_root_speed(frame_time);
}

float ai_animation::move_facing_value() const {
    return npc_ ? npc_->ai_move_facing_value() : 0.0f;
}

vec4f ai_animation::look_ahead_direction(float distance) const {
    return current_ ? current_->direction_along_path(distance) : vec4f{0.0f, 0.0f, 0.0f, 0.0f};
}

bool ai_animation::play_pump_state(uint32_t kind, const delegate& blend_started, const delegate& started,
                                   const delegate& finished) {
    // Just kinds 1 and 2 have a state; any other kind returns false without touching the
    // delegates.
    if (!npc_) return false;
    const char* name = kind == 1 ? "drezina_pump" : (kind == 2 ? "drezina_pump_ne_gonka" : nullptr);
    return name && npc_->ai_play_request_state(name, blend_started, started, finished);
}

// Turns the graph's root motion into one ground step. Bit 0x1 of flags updates cur_vel, 0x2 the
// turn and 0x4 the motor's speed. True means that the motor accepted the step.
bool ai_animation::auto_movement(uint32_t dt_ms, const weak_ref& target, move_step* request, uint32_t flags) {
    if (dt_ms == 0 || !npc_) return false;
    root_motion_sample s;
    const bool have = !npc_->ai_on_parent() && npc_->ai_sample_root_motion(dt_ms, s);
    // A step the graph holds by its event value is not the AI's to place.
    const bool held = (s.flags & 3u) && s.event_value && npc_->ai_graph_active();
    if (!have || held) {
        // Zeroed so that readers do not go on using the velocity of an earlier step.
        if (flags & 0x1u) cur_vel = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
        if ((flags & 0x4u) && current_) current_->set_move_speed(0.0f);
        return false;
    }
    const float yaw = npc_->ai_yaw();
    const float c = std::cos(yaw), sn = std::sin(yaw);
    const vec3f& t = s.translation;
    // Turns the sampled offset from the NPC's frame into the world by its yaw: at pi/2 a forward
    // offset (0, 0, 1) becomes (1, 0, 0), matching the atan2(x, z) used for headings.
    const vec3f world{t.x * c + t.z * sn, t.y, -t.x * sn + t.z * c};
    // Scales a step to one second: for 20 ms k is 50, so an offset of 0.03 means a speed of 1.5.
    // dt_ms is not 0 here.
    const float k = 1000.0f / float(dt_ms);
    if (!s.event_value) {
        if (flags & 0x1u) cur_vel = vec4f{world.x * k, world.y * k, world.z * k, 0.0f};
        const float len = std::sqrt(world.x * world.x + world.y * world.y + world.z * world.z);
        if ((flags & 0x4u) && current_) current_->set_move_speed(len * k);
        // A step with no horizontal part has no heading; atan2(0, 0) would turn the NPC towards
        // yaw 0.
        if ((flags & 0x2u) && current_ && (world.x != 0.0f || world.z != 0.0f))
            current_->set_turn(std::atan2(world.x, world.z), "auto_movement", float(dt_ms) * 0.001f, -2.0f);
    }
    // A planned step lands where the motor wants it.
    if (s.step && current_ && !(s.step->flags & (step_record::position_set | step_record::rotation_set))) {
        const vec3f p = npc_->ai_npc_position();
        current_->plan_step(step_pose{vec4f{p.x, p.y, p.z, 0.0f}, yaw}, *s.step);
        // The flags are tested again because plan_step may have set them; if it placed nothing,
        // there is no step to warp.
        if ((s.step->flags & (step_record::position_set | step_record::rotation_set)) &&
            !(s.event_value && npc_->ai_graph_active())) {
            npc_->ai_warp_step(*s.step);
            const uint32_t t_now = now();
            // Stops at the largest value instead of wrapping: near the end of the clock's range a
            // sum that wrapped would look long past.
            warp_time = t_now > 0xFFFFFFFFu - 100u ? 0xFFFFFFFFu : t_now + 100u;
        }
    }
    // Read again after the possible warp, so the target is measured from where the NPC stands now.
    const vec3f p = npc_->ai_npc_position();
    const vec4f to{p.x + world.x, p.y + world.y, p.z + world.z, 0.0f};
    const weak_ref aim = target.is_alive() ? target : goal.target_ref(0);
    const float new_yaw = wrap_diff(yaw + s.turn);
    // Averages horizontal travel over all steps so far, height left out: 6 units in 3000 ms give 2
    // per second. This happens before the motor check, so it counts without a motor too.
    speed_distance += std::sqrt(world.x * world.x + world.z * world.z);
    speed_time += dt_ms;
    if (speed_time > 0) speed_average = speed_distance / (float(speed_time) * 0.001f);
    if (!current_) return false;
    // Brain and motor must both agree to snapping; otherwise the flags are 0.
    const uint32_t snap =
        brain_ && brain_->may_snap_to_ground() && current_->snaps_to_ground() ? brain_->snap_flags() : 0;
    // Declared outside the if because request may point at it until the call below. A request from
    // the caller is passed on unchanged, so target matters just when there is none.
    move_step blank;
    if (!request) {
        blank.target_entity = aim;
        request = &blank;
    }
    return current_->move_ground_step(to, blocker(), new_yaw, snap, request, float(dt_ms) * 0.001f) == 0;
}

// ---- cover links
// -------------------------------------------------------------------------------------------

int32_t ai_animation::jump_link(uint16_t link, uint32_t flags) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    const ground::graph* g = m ? m->graph() : nullptr;
    const cover_manager* covers = g ? g->covers() : nullptr;
    // The index is checked against path_links(), and both ends must still resolve to covers, or
    // the result is -3.
    if (!covers || link >= covers->path_links().size()) return -3;
    const cover_path_link& l = covers->path_links()[link];
    cover_record* from = l.from.link.get<cover_record>();
    cover_record* to = l.to.link.get<cover_record>();
    if (!from || !to) return -3;
    // The record keeps its own share of its cell: the plan takes shares of its own.
    weak_ref f, t;
    f.assign(from->get_weak_link());
    t.assign(to->get_weak_link());
    const int32_t r = jump_between(f, t, flags);
    if (r == 0) jump_script.assign(1, link);
    return r;
}

// Replaces the whole link plan with a single hop, then tells the NPC to play it. The covers are
// checked first, so a -3 leaves the old plan untouched.
int32_t ai_animation::jump_between(const weak_ref& from, const weak_ref& to, uint32_t flags) {
    if (!npc_ || !from.is_alive() || !to.is_alive()) return -3;
    link_plan.clear();
    link_plan.push_back(link_hop{from, to});
    npc_->ai_play_hop(from, to, flags);
    return 0;
}
