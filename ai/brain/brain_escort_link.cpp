/*
 * Answers an escort task's questions about its NPC and passes the task's movement and facing
 * orders on. Spatial queries go through brain.owner(), which may be null while the brain is not
 * bound to an NPC, so they fall back to a neutral answer instead of failing hard. Goals and paths
 * live in brain.movement, where a goal type of 0 means there is no goal. Facing orders go to
 * brain.face_yaw and to the current motor, which may also be absent.
 */
#include "ai/brain/brain_escort_link.h"

#include <cmath>
#include <cstring>

#include "ai/motors/ai_motor.h"
#include "ai/navigation/ai_npc.h"
#include "core/log/log.h"

vec3f brain_escort_link::escort_npc_position() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}

// Needs both a bound NPC and a living entity. When either is missing, position and forward are
// left as the caller had them, so they may only be read after a true result.
bool brain_escort_link::escort_place(const weak_ref& o, vec3f& position, vec3f& forward) const {
    const ai_npc* npc = brain.owner();
    return npc && o.is_alive() && npc->ai_object_place(o, position, forward);
}

bool brain_escort_link::escort_alive(const weak_ref& o) const {
    // A brain not yet bound to its NPC knows only that the entity is there.
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_object_alive(o) : o.is_alive();
}

bool brain_escort_link::escort_is_player(const weak_ref& o) const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_is_player(o);
}

bool brain_escort_link::escort_velocity(const weak_ref& o, vec3f& out) const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_object_velocity(o, out);
}

// Sight counts in both directions. The brain's own vision is asked first, and only if that fails
// is a line traced from the other one's eyes to the NPC's.
bool brain_escort_link::escort_sight(const weak_ref& o) const {
    const ai_npc* npc = brain.owner();
    if (!npc || !o.is_alive()) return false;
    if (brain.look_visible(o)) return true;
    // The other one's side: a clear line between the two pairs of eyes.
    vec3f from, to;
    // Without both eye points there is no line to test, so the answer is "not seen".
    if (!npc->ai_eye_point(o, from) || !npc->ai_eye_point(npc->ai_self(), to)) return false;
    weak_ref blocker;
    return npc->ai_line_clear(from, to, npc->ai_self(), blocker);
}

bool brain_escort_link::escort_has_enemy() const {
    return brain.enemy.is_alive();
}

bool brain_escort_link::escort_motion_busy() const {
    return !brain.movement.can_interrupt();
}

// The motor may adjust the tolerance x to what it can really achieve; with no motor x comes back
// unchanged.
float brain_escort_link::escort_reach_tolerance(float x) const {
    const ai_motor* m = brain.movement.current_motor();
    return m ? m->reach_tolerance(x) : x;
}

// The entity's present place wins over the fallback, which is used only when the place cannot be
// had. With neither, the current goal stays untouched and the result is false.
bool brain_escort_link::escort_set_goal(const weak_ref& o, const vec3f* fallback, uint32_t flags) {
    vec3f at, forward;
    if (!escort_place(o, at, forward)) {
        if (!fallback) return false;
        at = *fallback;
    }
    move_request r;
    r.type = move_request::point;
    r.position = vec4f{at.x, at.y, at.z, 0.0f};
    r.tolerance = -1.0f;
    // The entity is named as target even when the position came from the fallback.
    r.target0 = o;
    return brain.movement.set_goal(r, flags);
}

bool brain_escort_link::escort_goal_position(vec3f& out) const {
    if (brain.movement.goal.type == 0) return false;
    const vec4f& g = brain.movement.goal.position;
    out = vec3f{g.x, g.y, g.z};
    return true;
}

// A goal can exist before it has waypoints, so both are checked.
bool brain_escort_link::escort_has_path() const {
    return brain.movement.goal.type != 0 && !brain.movement.goal.waypoints.empty();
}

// Shifts the existing goal to where the entity is now instead of building a new request. There is
// no fallback here: an entity without a place leaves the goal where it was.
bool brain_escort_link::escort_move_goal(const weak_ref& o) {
    vec3f at, forward;
    if (!escort_place(o, at, forward)) return false;
    return brain.movement.move_goal_to(vec4f{at.x, at.y, at.z, 0.0f}, map_position{0, 0, -1});
}

void brain_escort_link::escort_stop_movement(bool fast) {
    (void)fast;
    brain.movement.stop(false);
}

void brain_escort_link::escort_clear_path() {
    brain.movement.clear_path(false, false);
}

void brain_escort_link::escort_goal_moves() {
    brain.movement.goal.action = str_shared("move");
}

bool brain_escort_link::escort_face_along_path() {
    ai_motor* m = brain.movement.current_motor();
    return m && m->face_along_path();
}

bool brain_escort_link::escort_set_face_target(const vec3f& p) {
    ai_motor* m = brain.movement.current_motor();
    return m && m->set_face_target(vec4f{p.x, p.y, p.z, 1.0f});
}

bool brain_escort_link::escort_is_facing_target() const {
    const ai_motor* m = brain.movement.current_motor();
    // No motor, or one that does not plan steps, counts as already facing, so a task waiting for
    // the turn to finish is not held up by it.
    return !m || m->is_facing_target() || !m->plans_steps();
}

void brain_escort_link::escort_face_point(const vec3f& p, const char* tag) {
    const vec3f me = escort_npc_position();
    // Yaw is measured from +z towards +x: a point straight along +x gives pi/2, one along +z gives
    // 0.
    escort_set_target_yaw(std::atan2(p.x - me.x, p.z - me.z), tag);
    // The motor records the target and its reason; the body follows in the next frames.
    if (ai_motor* m = brain.movement.current_motor()) m->face_point(vec4f{p.x, p.y, p.z, 1.0f}, tag, 0.0f);
}

void brain_escort_link::escort_set_target_yaw(float yaw, const char* tag) {
    (void)tag;
    brain.face_yaw = yaw;
}

// The comparison is strict, and a larger limit means a narrower cone: 0.5 accepts directions less
// than 60 degrees off.
bool brain_escort_link::escort_facing(const vec3f& p, float cos_limit) const {
    vec3f dir;
    return brain.facing_cos(p, dir, true) > cos_limit;
}

void brain_escort_link::escort_turn_to(const vec3f& p, const char* tag) {
    const vec3f me = escort_npc_position();
    escort_set_target_yaw(std::atan2(p.x - me.x, p.z - me.z), tag);
    // Starts the turn this frame (one frame's step at the motor's own rate); the part's update goes on.
    if (ai_motor* m = brain.movement.current_motor())
        m->face_point_and_turn(vec4f{p.x, p.y, p.z, 1.0f}, tag, 0.016f, -1.0f);
    log_facing(p, tag, "turns toward");
}

void brain_escort_link::escort_faced(const vec3f& p, const char* tag) {
    log_facing(p, tag, "already faces");
}

void brain_escort_link::log_facing(const vec3f& p, const char* tag, const char* what) const {
    const ai_npc* npc = brain.owner();
    if (!npc || !ai_brain_unit::log_scripts()) return;
    // A leading "ai::" is cut off for the log, so "ai::lead" prints as "lead"; a null tag prints
    // as "-".
    const char* part = tag && std::strncmp(tag, "ai::", 4) == 0 ? tag + 4 : (tag ? tag : "-");
    log_printf("* [ai] script: %s %s %s %.1f %.1f %.1f", npc->ai_npc_name(), part, what, double(p.x),
               double(p.y), double(p.z));
}

void brain_escort_link::escort_set_movement_type(uint8_t type) {
    brain.set_movement_type(type);
}

void brain_escort_link::escort_force_reselect() {
    // Sets one bit and keeps the other inner_state bits as they are.
    brain.inner_state |= 1u;
}

bool brain_escort_link::escort_speaking() const {
    const ai_npc* npc = brain.owner();
    // Breathing also plays as a sound scheme, so it is ruled out explicitly; otherwise a panting
    // NPC would count as talking.
    return npc && npc->ai_scheme_playing(nullptr) && !npc->ai_breath_playing();
}

void brain_escort_link::escort_set_final_direction(const vec3f& d) {
    brain.movement.goal.final_direction = vec4f{d.x, d.y, d.z, 0.0f};
}

bool brain_escort_link::escort_saved_target(vec3f& out) const {
    vec3f forward;
    return escort_place(brain.target, out, forward);
}

void brain_escort_link::escort_direction_to_saved_target() {
    // With no living target the goal keeps the direction it already had.
    if (brain.target.is_alive()) brain.movement.goal.set_direction_target(brain.target);
}

// Finds the point of the remaining path closest to p by projecting p onto each segment. With the
// NPC at the origin, the next waypoint at (10,0,0) and p at (4,0,3), t is 40/100 = 0.4, the
// candidate is (4,0,0) and its squared distance is 9.
bool brain_escort_link::escort_path_point_near(const vec3f& p, vec3f& out) const {
    const auto& w = brain.movement.goal.waypoints;
    if (brain.movement.goal.type == 0 || w.empty()) return false;
    // From the NPC through the points still ahead (the last element is the next one).
    vec3f a = escort_npc_position();
    float best = 3.4e38f;
    // Testing before decrementing lets the unsigned index reach 0 without wrapping round.
    for (size_t i = w.size(); i-- > 0;) {
        const vec3f b{w[i].pos.x, w[i].pos.y, w[i].pos.z};
        const vec3f ab{b.x - a.x, b.y - a.y, b.z - a.z}, ap{p.x - a.x, p.y - a.y, p.z - a.z};
        const float len2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
        // Two points in the same place give a zero length; t = 0 avoids the division and uses the
        // segment's start.
        float t = len2 > 0.0f ? (ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / len2 : 0.0f;
        // Clamping keeps the candidate on the segment itself, so a p beyond either end maps to
        // that end.
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const vec3f q{a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t};
        const float d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z);
        // The strict comparison means that, on a tie, the segment reached earlier along the path
        // wins.
        if (d < best) {
            best = d;
            out = q;
        }
        a = b;
    }
    return true;
}

void brain_escort_link::escort_log(const char* what) {
    const ai_npc* npc = brain.owner();
    if (npc) log_printf("* [ai] escort: %s fires \"%s\"", npc->ai_npc_name(), what);
}
