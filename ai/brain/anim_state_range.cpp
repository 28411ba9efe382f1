// How a thinking brain's NPC animates: the animation mode held in its range and following the
// mental state, the state switch that always sets the target action too, turning in place, and
// the six cover parameters the animation graph reads every frame.
#include <cfloat>
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "core/compression/half.h"
#include "core/math/angles.h"

namespace anim_range {

// Horizontal and vertical angles of a direction; a vertical one points straight up or down.
void angles_of(float x, float y, float z, float& yaw, float& pitch) {
    // A purely vertical direction has no heading, so yaw is 0 and pitch takes its sign from y
    // alone. Pitch is positive downward: y = 1 gives -pi/2, y = -1 gives pi/2, and a zero vector
    // gives 0 for both.
    if (x == 0.0f && z == 0.0f) {
        yaw = 0.0f;
        pitch = y == 0.0f ? 0.0f : (y > 0.0f ? -k_pi * 0.5f : k_pi * 0.5f);
        return;
    }
    // Yaw runs from +z toward +x, so (0, 0, 1) gives 0 and (1, 0, 0) gives pi/2.
    yaw = std::atan2(x, z);
    pitch = std::atan2(-y, std::sqrt(x * x + z * z));
}

// Also turns the FLT_MAX that cover_anim_params uses for "no distance" into 20, the largest value
// the graph sees.
float clamp20(float v) {
    return v < 0.0f ? 0.0f : (v > 20.0f ? 20.0f : v);
}

} // namespace anim_range

// 0xFF leaves an end of the range open. An inverted range collapses to its minimum: with min 2 and
// max 1, hi becomes 2 and every value comes out as 2.
uint8_t ai_brain_unit::clamp_anim_state(uint8_t v) const {
    const uint8_t lo = min_anim_state, hi = max_anim_state > min_anim_state ? max_anim_state : min_anim_state;
    if (lo != 0xFF && v < lo) v = lo;
    if (hi != 0xFF && v > hi) v = hi;
    return v;
}

// Both bounds are stored before the held state goes through its setter again, so the setter works
// with the new range.
void ai_brain_unit::set_anim_state_range(uint8_t min, uint8_t max) {
    min_anim_state = min;
    max_anim_state = max;
    set_anim_state_value(anim_state);
}

// 255 means the state has no mode of its own, and follow_mental_state then leaves the current one
// alone.
uint8_t ai_brain_unit::mode_of_mental_state(uint8_t state) {
    switch (state) {
    case mental_free:
    case mental_disturbed:
    case mental_light_alert:
        return 0;
    case mental_alert:
    case mental_uber_alert:
        return 1;
    case mental_danger:
        return 2;
    default:
        return 255;
    }
}

// Runs at the start of each update_anim_params. A player controller gets mode 2 whatever its
// mental state, and that is decided before the scripted check, so a script does not hold it back.
void ai_brain_unit::follow_mental_state() {
    if (kind() == brain_kind::player_controller) {
        set_anim_state_value(2);
        return;
    }
    if (owner() && owner()->ai_scripted()) return;
    const uint8_t mode = mode_of_mental_state(mental_state);
    if (mode != 255) set_anim_state_value(mode);
}

// Compares the translated name, not the one asked for. Returning true can mean that nothing had to
// be requested; otherwise the result is that of match_request.
bool ai_brain_unit::set_anim_state_named(const str_shared& asked, bool force) {
    const str_shared name = translate_anim_state(asked);
    if (!force && cur_action == name) return true;
    set_target_action(name);
    const bool changed = cur_action != target_action;
    // During this call cur_action still holds the outgoing state; it is overwritten only
    // afterwards.
    if (changed) on_anim_state_change(target_action, force);
    cur_action = target_action;
    // The sequence player plays the state (a request it already plays stays unless forced).
    return !changed && !force ? true : movement.match_request(cur_action, force);
}

// The direct route, without the name translation and the change hook of set_anim_state_named.
// cur_action takes the name even when match_request then returns false.
bool ai_brain_unit::request_anim_state(const str_shared& name, bool force, bool also_target) {
    if (also_target && (force || target_action != name)) target_action = name;
    cur_action = name;
    return movement.match_request(name, force);
}

bool ai_brain_unit::turn_in_place(float angle) {
    if (movement.goal.type != 0 || !can_turn_body) return false;
    const str_shared turn("turn");
    // A turn already under way counts as success and keeps its old face_yaw; the new angle is
    // dropped.
    if ((mem_flags & mem_turning) && target_action == turn) return true;
    if (!movement.jump_script.empty()) return false;
    if (!owner() || std::fabs(angle) < 0.001f) return false;
    // Only the wanted heading and the flag are set here; the turn state itself is requested in
    // start_turn.
    face_yaw = wrap_angle(owner()->ai_yaw() + angle);
    mem_flags |= mem_turning;
    return true;
}

// True means the NPC is able to turn, not that a turn began: an angle below min_turn_angle also
// returns true but requests nothing.
bool ai_brain_unit::start_turn(float angle) {
    ai_npc* npc = owner();
    static const str_shared turn("turn"), turn_yaw("turn_yaw");
    if (!npc || npc->ai_anim_param_index(turn_yaw.c_str()) == 0xFFFF || !npc->ai_can_play_state(turn.c_str()))
        return false;
    if (std::fabs(angle) >= min_turn_angle) {
        // The angle is written in degrees before the state is requested, so the turn starts with
        // its own angle: pi/2 becomes 90.
        npc->ai_set_anim_param(turn_yaw, angle * 180.0f / 3.14159265f);
        mem_flags |= mem_turning;
        request_anim_state(turn, true, true);
    }
    return true;
}

void ai_brain_unit::end_turn() {
    base_brain_unit::end_turn();
    static const str_shared turn("turn"), idle("idle");
    // Goes to idle only if the turn is still the current action, so a state requested in the
    // meantime is not replaced.
    if (cur_action == turn) request_anim_state(idle, false, true);
}

ai_brain_unit::cover_anim_values ai_brain_unit::cover_anim_params(float entering_now) const {
    using namespace anim_range;
    cover_anim_values out;
    float yaw_e = 0.0f, pitch_e = 0.0f, me_yaw = 0.0f;
    // FLT_MAX marks a distance that does not apply. Without a held cover or an owner all three
    // stay so and are reported as 20, with the angles at 0.
    float travel = FLT_MAX, d = FLT_MAX, entering = FLT_MAX;
    const cover_record* c = held_cover_record();
    ai_npc* npc = owner();
    if (c && npc) {
        const vec3f C = c->position;
        const normal16_vec n = normal16_unpack(c->direction);
        float yaw_n = 0.0f, pitch_n = 0.0f;
        angles_of(n.x, n.y, n.z, yaw_n, pitch_n);
        const vec3f* p = nullptr;
        vec3f seen;
        // The believed enemy position goes before the threat. With neither, the yaw and pitch to
        // the enemy stay 0.
        if (enemy.is_alive()) {
            seen = enemy_pos;
            p = &seen;
        } else if (threat_valid) {
            seen = threat.real;
            p = &seen;
        }
        if (p) {
            float yaw_v = 0.0f, pitch_v = 0.0f;
            angles_of(p->x - C.x, p->y - C.y, p->z - C.z, yaw_v, pitch_v);
            pitch_e = angle_diff_q16(pitch_v, pitch_n);
            yaw_e = angle_diff_q16(yaw_v, yaw_n);
        }
        // The cover a walk goes into: the target of the goal types that walk to covers.
        const uint8_t type = movement.goal.type;
        const weak_ref* goal_link = movement.goal.target[0].entity();
        const cover_record* g =
            (type == 1 || type == 5 || type == 6) && goal_link ? goal_link->get<cover_record>() : nullptr;
        const vec3f me = npc->ai_npc_position();
        const vec3f w{me.x - C.x, me.y - C.y, me.z - C.z};
        d = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
        if (type != 0 && g == c && !movement.goal.waypoints.empty()) {
            // What is left of the walk into the cover.
            float left = 0.0f;
            vec3f from = me;
            // Waypoints are stored with the next one last, so the walk is summed from the back,
            // horizontally only. From (0, 0) through a last entry (3, 0) to a first entry (3, 4)
            // in x and z, that is 3 + 4 = 7.
            for (size_t i = movement.goal.waypoints.size(); i-- > 0;) {
                const vec4f& q = movement.goal.waypoints[i].pos;
                left += std::sqrt((q.x - from.x) * (q.x - from.x) + (q.z - from.z) * (q.z - from.z));
                from = vec3f{q.x, q.y, q.z};
            }
            travel = left;
        }
        // Applies while standing or walking to a cover; on other moves it stays FLT_MAX. The
        // distance is to the held cover even if the goal is another one.
        if (g || type == 0) entering = d;
        const vec3f f = npc->ai_facing();
        const float facing = f.x == 0.0f && f.z == 0.0f ? 0.0f : std::atan2(f.x, f.z);
        me_yaw = facing - yaw_n;
        // Both angles lie within -pi to pi, so one correction is enough: 170 degrees minus -170 is
        // 340, which becomes -20.
        if (me_yaw >= k_pi)
            me_yaw -= k_two_pi;
        else if (me_yaw < -k_pi)
            me_yaw += k_two_pi;
        // Facing away past a right angle: which side of the cover the NPC stands on picks the end.
        if (me_yaw > k_pi * 0.5f && w.z * n.x < w.x * n.z)
            me_yaw = -3.0415928f;
        else if (me_yaw < -k_pi * 0.5f && w.z * n.x > w.x * n.z)
            me_yaw = 3.0415928f;
    }
    // An entering distance below 1 is reported as 0.001: 0.6 becomes 0.001, while 1.2 stays as it
    // is.
    if ((d > entering_now || d < 1.0f) && entering < 1.0f) entering = 0.001f;
    constexpr float deg = 180.0f / k_pi;
    out.cover_to_enemy_yaw = yaw_e * deg;
    out.cover_to_enemy_pitch = pitch_e * deg;
    out.me_to_cover_yaw = me_yaw * deg;
    out.cover_travel_dist = clamp20(travel);
    out.cover_to_me_dist = clamp20(d);
    out.cover_to_me_dist_entering = clamp20(entering);
    return out;
}

void ai_brain_unit::update_anim_params(float dt) {
    (void)dt;
    follow_mental_state();
    ai_npc* npc = owner();
    if (!npc) return;
    // Interned once: every brain writes them every frame.
    static const str_shared names[6] = {
        str_shared("cover_to_enemy_yaw"), str_shared("cover_to_enemy_pitch"),
        str_shared("me_to_cover_yaw"),    str_shared("cover_travel_dist"),
        str_shared("cover_to_me_dist"),   str_shared("cover_to_me_dist_entering")};
    // The graph's present entering value has to be read before the loop below overwrites it.
    const cover_anim_values v = cover_anim_params(npc->ai_anim_param(names[5]));
    // Paired with names by index, so the two lists must keep the same order.
    const float values[6] = {v.cover_to_enemy_yaw, v.cover_to_enemy_pitch, v.me_to_cover_yaw,
                             v.cover_travel_dist,  v.cover_to_me_dist,     v.cover_to_me_dist_entering};
    for (int i = 0; i < 6; ++i)
        npc->ai_set_anim_param(names[i], values[i]);
    update_enemy_anim_params();
}

void ai_brain_unit::update(uint32_t dt) {
    base_brain_unit::update(dt);
    flinch.tick();
    // Comes after the base update so that the parameters describe the state this tick has
    // produced.
    if (owner() && memory.all_components_set()) update_anim_params(float(dt) * 0.001f);
}

void ai_brain_unit::update_with_motion(uint32_t dt, const client_state& event, float speed, float yaw) {
    base_brain_unit::update_with_motion(dt, event, speed, yaw);
    if (owner() && memory.all_components_set()) update_anim_params(float(dt) * 0.001f);
}
