// The movement controller's ready-made requests that choose their destination on the AI map, its
// line and trace queries and the obstruction test every destination passes.
#include <cmath>

#include "ai/brain/base_brain_unit.h"
#include "ai/motors/ai_animation.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"

namespace {

constexpr float turn_half = 3.14159265358979f;

// Each call takes one step of the engine's random sequence, so adding, dropping or reordering
// calls shifts the values drawn afterwards.
float random_fraction() {
    return float(engine_random_step()) / 32767.0f;
}

// A yaw held to 1/65536 of a turn, in [-pi, pi).
float quantised_yaw(float yaw) {
    // floor rounds negative yaws down rather than toward zero, and the mask wraps the result into
    // one turn. For -pi/2 the quotient is -0.25, floor gives -16384 and the mask 49152; that
    // converts back to 4.712, and the subtraction below brings it to -1.571.
    const int32_t q = int32_t(std::floor(yaw / (2.0f * turn_half) * 65536.0f)) & 0xFFFF;
    float a = float(q) * (2.0f * turn_half / 65536.0f);
    if (a >= turn_half) a -= 2.0f * turn_half;
    return a;
}

} // namespace

// Compares heights alone, with one unit of slack either way, so a node on another floor above or
// below the point is refused. A missing map or a negative cell counts as no match.
bool ai_animation::height_matches(const vec4f& point, const map_position& node) const {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    if (!g || node.cell < 0) return false;
    return std::fabs(g->to_world(node).y - point.y) <= 1.0f;
}

// Fills node with a map position for point. A node that is already valid is kept without testing
// whether it is free; otherwise one is searched for, and moved if something stands on it. The name
// serves the log message alone.
bool ai_animation::resolve_on_map(const vec3f& point, map_position& node, const char* name) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    if (g && node.cell >= 0 && g->is_valid_position(node)) return true;
    const plat::pathkit::shape* s = npc_ ? npc_->ai_path_shape() : nullptr;
    if (!g || !s) {
        log_printf("!Object is not on AI map or AI map is invalid [%s]", npc_name());
        return false;
    }
    bool found = g->position_for_point(node, point, m->height_tolerance(), nullptr, s,
                                       m->search_range_factor(), nullptr, -1.0f) &&
                 node.cell >= 0;
    if (found && !g->is_free(node, nullptr, s, nullptr)) {
        debug_msg("~G [%s] object [%s]{%f;%f;%f} is obstructed [%d;%d;%d]", npc_name(), name ? name : "",
                  point.x, point.y, point.z, node.x, node.y, node.cell);
        // The search may come back with a negative cell, so found has to be worked out again from
        // the replacement.
        node = g->closest_free_position(node, nullptr, s, nullptr);
        found = node.cell >= 0;
    }
    // For an NPC whose brain is off the map this is true even when no cell was found, so a caller
    // must still check node.cell before using the node.
    return found || (brain_ && brain_->is_off_map());
}

// Replaces the current goal with a finished path. The path must hold at least one waypoint,
// because front() is read for the destination: waypoints are stored with the final point first and
// the next one at the back.
bool ai_animation::use_path(waypoint_path&& path, const weak_ref& target) {
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
    rebuild_max = rebuild_deadline = next_rebuild_time = rebuild_delay = 0;
    if (brain_) brain_->mem_flags &= ~base_brain_unit::mem_rebuild_pending;
    if (!goal.waypoints.empty()) {
        // This has to run while the old waypoints are still in the goal, since set_path replaces
        // them below. What it leaves in clipped is handed to the new goal by take_clipped.
        reclip(0.0f);
        prev_movement_action = goal.action;
        // With clipped points left over, an empty or "reset" action is recorded as "move", so the
        // previous movement has a moving action to go with them.
        if (!clipped.empty() && (!prev_movement_action.c_str() || !*prev_movement_action.c_str() ||
                                 prev_movement_action == str_shared("reset")))
            prev_movement_action = str_shared("move");
    }
    goal.reset_progress();
    goal.set_type(move_request::point, now());
    goal.set_path(static_cast<waypoint_path&&>(path));
    goal.position = goal.waypoints.front().pos;
    goal.position_set = true;
    goal.node = goal.waypoints.front().node;
    // A default that move_to_node overwrites after this call returns.
    goal.tolerance = default_tolerance();
    if (!goal.action.c_str() || !*goal.action.c_str()) goal.action = str_shared("move");
    goal.take_clipped(clipped);
    if (target.is_alive()) goal.target[0].assign_link(target, vs_value::type_entity);
    if (current_) current_->refresh();
    return true;
}

// Builds a ground path from where the next path may start, which path_start decides, and installs
// it through use_path. It fails for an NPC off the map, or when no ground leg can be built.
bool ai_animation::move_to_node(float tolerance, const map_position& node, const weak_ref& target) {
    vec4f start;
    map_position from;
    bool jump_pending = false;
    path_start(start, from, jump_pending);
    if (from.cell == -1) {
        debug_msg("~G trying to pathfind for object not on AI map [%s] {%f;%f;%f}", npc_name(), start.x,
                  start.y, start.z);
        return false;
    }
    if (brain_ && brain_->is_off_map()) return false;
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    const plat::pathkit::shape* s = npc_->ai_path_shape();
    if (!g || !s) return false;
    // A node the NPC cannot reach gives way to where it stands.
    const map_position to = m->is_reachable(from, node, false, true, nullptr) ? node : from;
    waypoint_path path;
    if (!ground_leg(start, from, to, path)) return false;
    const bool ok = use_path(static_cast<waypoint_path&&>(path), target);
    // Must follow use_path, which sets the goal's tolerance to the default.
    goal.tolerance = tolerance;
    return ok;
}

// Node starts with cell -1 and is passed on even if the object's place is not found; the
// reachability test in move_to_node then chooses between it and the NPC's own start.
bool ai_animation::move_to_object_node(float tolerance, const weak_ref& object, const weak_ref& target) {
    vec3f at, forward;
    map_position node{0, 0, -1};
    if (npc_ && npc_->ai_object_place(object, at, forward)) {
        ai_map_object* m = npc_->ai_map();
        ground::graph* g = m ? m->graph() : nullptr;
        const plat::pathkit::shape* s = npc_->ai_path_shape();
        if (g && s) ground_path::locate(*g, s, at, node);
    }
    return move_to_node(tolerance, node, target);
}

bool ai_animation::move_within(const weak_ref& object, float min, float max) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    if (!g) return false;
    const map_position here = m->current_map_position();
    if (!g->is_valid_position(here)) return false;
    // The random distance becomes the goal's tolerance; the destination itself stays the object's
    // own node. With min 2, max 6 and a fraction of 0.5 the tolerance is 4.
    const float tolerance = random_fraction() * (max - min) + min;
    // A dead reference makes the NPC's present node the destination, so the request still yields a
    // goal.
    if (!object.is_alive()) return move_to_node(tolerance, here, weak_ref());
    return move_to_object_node(tolerance, object, weak_ref());
}

// Looks for a free point at the given distance from center along direction, which must have unit
// length for distance to hold true. Out and node may be written even when the result is false, so
// they mean something on success alone.
bool ai_animation::random_point_test(const vec4f& center, vec4f& out, map_position& node,
                                     const vec4f& direction, float distance, float min, bool accept_any) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    const plat::pathkit::shape* s = npc_ ? npc_->ai_path_shape() : nullptr;
    if (!g || !s) return false;
    const map_position here = m->current_map_position();
    if (here.cell < 0) return false;
    auto candidate = [&](float d) {
        const vec3f aim{center.x + direction.x * d, center.y + direction.y * d, center.z + direction.z * d};
        // The trace starts at the NPC, not at center, and its result is ignored on purpose: a line
        // that stops short still leaves a node, which may do if its height fits.
        g->trace_to(here, aim, node, nullptr, s, nullptr, true, nullptr);
        return node.cell >= 0 && height_matches(center, node);
    };
    // A failed first aim is retried just beyond the minimum: with distance 8 and min 3 the second
    // aim lies at 3.5.
    if (!candidate(distance) && !candidate(min + 0.5f)) return false;
    node = g->closest_free_position(node, nullptr, s, nullptr);
    // Moving to the closest free position can land on another level, so the height is tested
    // again.
    if (node.cell < 0 || !height_matches(center, node)) return false;
    out = g->to_world(node);
    out.w = 0.0f;
    if (accept_any) return true;
    const float dx = out.x - center.x, dy = out.y - center.y, dz = out.z - center.z;
    // The point may have been cut short or shifted, so its real distance is checked, height
    // included. For min 3 the square must reach 10, about 3.16 units; the retry at 3.5 gives 12.25
    // and passes if it was not displaced.
    return dx * dx + dy * dy + dz * dz >= min * min + 1.0f;
}

// Works with two traces, NPC to center and then center to the offset point, so the result lies on
// ground that can be reached in a line from the object itself.
bool ai_animation::point_beside(const vec4f& center, vec4f& out, map_position& node, const vec4f& direction,
                                float distance) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    const plat::pathkit::shape* s = npc_ ? npc_->ai_path_shape() : nullptr;
    if (!g || !s) return false;
    const map_position here = m->current_map_position();
    if (here.cell < 0) return false;
    map_position at;
    g->trace_to(here, vec3f{center.x, center.y, center.z}, at, nullptr, s, nullptr, true, nullptr);
    if (at.cell < 0 || !height_matches(center, at)) return false;
    // The object's place must be where it stands: a wall between the two leaves the line short.
    const vec4f w = g->to_world(at);
    const float sx = w.x - center.x, sz = w.z - center.z;
    // Allows half a unit of horizontal error. An offset of 0.3 on both axes gives 0.18 and passes;
    // 0.4 on both gives 0.32 and fails.
    if (sx * sx + sz * sz > 0.25f) return false;
    const vec3f aim{center.x + direction.x * distance, center.y + direction.y * distance,
                    center.z + direction.z * distance};
    g->trace_to(at, aim, node, nullptr, s, nullptr, true, nullptr);
    if (node.cell < 0 || !height_matches(center, node)) return false;
    node = g->closest_free_position(node, nullptr, s, nullptr);
    if (node.cell < 0 || !height_matches(center, node)) return false;
    out = g->to_world(node);
    out.w = 0.0f;
    return true;
}

// Makes two tries, each with a fresh distance and yaw. The angle is the full width of the sector,
// centred on direction: an angle of 1.0 spreads the yaw by up to 0.5 to either side.
bool ai_animation::random_point_in_sector(const vec4f& center, vec4f& out, map_position& node, float min,
                                          float max, const vec4f& direction, float angle) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    if (!m || !m->graph() || !m->graph()->mesh()) return false;
    for (int i = 0; i < 2; ++i) {
        const float d = random_fraction() * (max - min) + min;
        const float yaw =
            quantised_yaw(std::atan2(direction.x, direction.z) + (random_fraction() - 0.5f) * angle);
        if (random_point_test(center, out, node, vec4f{std::sin(yaw), 0.0f, std::cos(yaw), 0.0f}, d, min,
                              false))
            return true;
    }
    return false;
}

namespace {

// The callers hand the request to set_goal and then release it, whether or not the goal was
// accepted.
move_request point_request(const vec4f& at, const map_position& node, const weak_ref& target) {
    move_request r;
    r.type = move_request::point;
    r.position = at;
    r.node = node;
    r.target0 = target;
    r.tolerance = -1.0f;
    return r;
}

} // namespace

bool ai_animation::move_near(const vec4f& center, const vec4f& direction, float distance, float min,
                             const weak_ref& target) {
    vec4f at;
    map_position node;
    if (!random_point_test(center, at, node, direction, distance, min, false)) return false;
    move_request r = point_request(at, node, target);
    const bool ok = set_goal(r, no_report);
    r.release();
    return ok;
}

// Goes to a random point of the sector around center. If none is found and fallback is set, it
// heads for node instead with a random tolerance between min and max.
bool ai_animation::move_in_sector(const vec4f& center, const map_position& node, float min, float max,
                                  const vec4f& direction, float angle, const weak_ref& target,
                                  bool fallback) {
    vec4f at;
    map_position found;
    if (!random_point_in_sector(center, at, found, min, max, direction, angle)) {
        // Drawn before the fallback test, so a failure uses up the same number of random steps
        // with or without a fallback.
        const float r = random_fraction();
        if (!fallback) return false;
        return move_to_node(r * (max - min) + min, node, weak_ref());
    }
    move_request r = point_request(at, found, target);
    const bool ok = set_goal(r, no_report);
    r.release();
    return ok;
}

// First tries the sector that points from position through the NPC, then judges the goal it got. A
// goal too near the NPC or on the wrong side of position is given up for up to six tries around
// threat.
bool ai_animation::move_away(const vec4f& position, const map_position& node, float min, float max,
                             float angle, const weak_ref& target, const vec4f& threat) {
    const vec4f p = npc_position();
    vec4f away{p.x - position.x, p.y - position.y, p.z - position.z, 0.0f};
    if (!move_in_sector(position, node, min, max, away, angle, target, true)) return false;
    // The goal is read back because move_in_sector may have taken its fallback and headed for node
    // rather than a point in the sector.
    const float gx = goal.position.x - p.x, gz = goal.position.z - p.z;
    const float side = (goal.position.x - position.x) * away.x + (goal.position.y - position.y) * away.y +
                       (goal.position.z - position.z) * away.z;
    // Accepts a goal at least 2 units from the NPC horizontally whose offset from position does
    // not point against the away direction.
    if (gx * gx + gz * gz >= 4.0f && side >= 0.0f) return true;
    // Round the threat instead, first on the away side, then on the other.
    for (int i = 0; i < 6; ++i) {
        // Tries 0 to 2 use the away side and 3 to 5 the opposite one. The yaw below varies by a
        // quarter turn either way, so each side covers a half circle.
        if (i == 3) away = vec4f{-away.x, -away.y, -away.z, 0.0f};
        const float yaw =
            quantised_yaw(std::atan2(away.x, away.z) + random_fraction() * turn_half - turn_half / 2.0f);
        const float d = random_fraction() * (max - min) + min;
        if (can_interrupt()) jump_script.clear();
        // The reset comes before the point is tested, so a try that finds nothing has already
        // reset the path state of the earlier goal.
        reset_path_state(true);
        clear_blocker();
        if (current_) current_->refresh();
        goal.changed = true;
        vec4f at;
        map_position found;
        if (!random_point_test(threat, at, found, vec4f{std::sin(yaw), 0.0f, std::cos(yaw), 0.0f}, d, min,
                               false))
            continue;
        const float ax = at.x - p.x, az = at.z - p.z;
        if (ax * ax + az * az < 4.0f) continue;
        move_request r = point_request(at, found, target);
        // The first point that passes settles the matter: if set_goal refuses it, no further try
        // is made.
        const bool ok = set_goal(r, no_report);
        r.release();
        return ok;
    }
    return false;
}

bool ai_animation::line_free_to_node(const map_position& node) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    if (!m || !m->graph()) return false;
    const map_position here = m->current_map_position();
    if (here.cell < 0) return false;
    return m->graph()->line_free(here, node, nullptr, npc_->ai_path_shape(), nullptr);
}

bool ai_animation::line_free_to_point(const vec3f& point, map_position& node) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    if (!m || !m->graph()) return false;
    const map_position here = m->current_map_position();
    if (here.cell < 0) return false;
    // Cleared so that a query which writes no cell reads as off the map. The early returns above
    // leave the caller's node untouched.
    node.cell = -1;
    return m->graph()->line_free_to(here, node, point, nullptr, npc_->ai_path_shape(), nullptr);
}

bool ai_animation::trace_from(const map_position& node, const vec3f& point, map_position& out) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    if (!m || !m->graph() || node.cell < 0) return false;
    return m->graph()->trace_to(node, point, out, nullptr, npc_->ai_path_shape(), nullptr, true, nullptr);
}

bool ai_animation::probe_to_point(const vec3f& point, map_position& out) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    if (!m) return false;
    // An NPC off the map has a negative cell, which trace_from turns down.
    return trace_from(m->current_map_position(), point, out);
}
