/*
 * Carries an NPC along a route to its goal. set_goal turns a request into a route through
 * prepare_goal, build_with_retry and build_path; update then spends each frame's time on that
 * route in move_update, which picks a walk, jump or flying step by the next waypoint and lets the
 * current motor do it. Routes lie goal end first, so the back of goal.waypoints is walked next,
 * while the kept stretch in clipped runs in walking order. A goal.type of 0 means idle, and
 * goal.changed tells a running step loop that its route is gone. attach must come before update,
 * which does nothing without an NPC.
 */
#include "ai/motors/ai_animation.h"

#include <cmath>
#include <cstring>

#include "ai/brain/base_brain_unit.h"
#include "ai/covers/cover_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"

// current_search_limits reads these at the moment a search asks for its limits, so a console
// change holds from the next search on.
extern console_var<int32_t> sabort, cabort, dabort;

namespace {

constexpr float pi = 3.14159265358979f;
// Given to clip as its lookahead_time; the motor's lookahead_distance makes a distance of it,
// which is how much of the old route is kept while a new one is sought.
constexpr float quarter_turn_lookahead = 0.785398f;
// About 0.985. A dot product of two unit directions below this means that they are more than ten
// degrees apart.
const float cos_10_degrees = std::cos(0.174533f);

bool is_name(const str_shared& s, const char* name) {
    return s.c_str() && std::strcmp(s.c_str(), name) == 0;
}
// A null string and an empty one both count as no action, so callers can test "none or reset" in
// one call.
bool empty_or(const str_shared& s, const char* name) {
    return !s.c_str() || !*s.c_str() || is_name(s, name);
}

vec4f to4(const vec3f& v) {
    return vec4f{v.x, v.y, v.z, 0.0f};
}

} // namespace

// ---- requests -------------------------------------------------------------------------------------------

move_request move_request::make(const vec4f& position, const map_position& node, str_shared& action,
                                float tolerance, const weak_ref& target0) {
    // The caller's action is moved into the request and then set to an empty string, so an action
    // passed in here must not be read again afterwards. Fields not named here keep the request's
    // defaults.
    move_request r;
    r.type = point;
    r.position = position;
    r.node = node;
    r.action = static_cast<str_shared&&>(action);
    action = str_shared();
    r.tolerance = tolerance;
    r.target0 = target0;
    return r;
}

void move_request::release() {
    target0.reset();
    target1.reset();
    action = str_shared();
}

// ---- life -------------------------------------------------------------------------------------------------

ai_animation::~ai_animation() {
    // The motors belong to this object, so they go with it.
    detach();
}

// A null motor or the one already running changes nothing. That keeps deactivate and activate
// paired: a motor is not activated twice in a row through here, and a missing secondary motor
// leaves the primary in charge.
void ai_animation::use_motor(ai_motor* m) {
    if (!m || m == current_) return;
    if (current_) current_->deactivate();
    current_ = m;
    if (current_) current_->activate();
}

// Binds the controller to an NPC and puts it in the idle state. The old motors are deleted first,
// then the brain makes the new pair; without a brain both stay null and the code below has to cope
// with a null current_.
void ai_animation::attach(ai_npc* npc) {
    detach();
    params_known_ = false;
    goal.init(this);
    goal.bind(npc);
    npc_ = npc;
    if (brain_) brain_->create_motors(npc, primary_, secondary_);
    use_motor(primary_);
    movement_type = no_movement;
    prev_movement_action = prev_arrival_action = str_shared();
    time_clipped = 0xFFFFFFFFu;
    // movement_type was set to no_movement a few lines above, so can_interrupt is true here and a
    // jump plan from before the attach does not survive it.
    if (can_interrupt()) jump_script.clear();
    reset_path_state(true);
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
    cur_vel = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    frame_time = 0.0f;
    speed_average = speed_distance = 0.0f;
    speed_time = 0;
    // Starts at the yaw the NPC already has, so that being attached does not by itself give it
    // somewhere to turn to.
    target_yaw = npc_ ? npc_->ai_yaw() : 0.0f;
    turn_reason = nullptr;
    yaw_speed = 0.0f;
    animmove_mode = 0;
    turn_motion = false;
}

// current_ points at one of the two motors, so it is cleared before they are deleted. It is not
// deactivated first, and npc_ and brain_ keep their values.
void ai_animation::detach() {
    current_ = nullptr;
    delete primary_;
    delete secondary_;
    primary_ = secondary_ = nullptr;
}

// Without an NPC the clock stands at 0; the times kept here are all on the NPC's clock in
// milliseconds.
uint32_t ai_animation::now() const {
    return npc_ ? npc_->ai_clock_ms() : 0;
}

const char* ai_animation::npc_name() const {
    return npc_ ? npc_->ai_npc_name() : "?";
}

vec4f ai_animation::npc_position() const {
    return npc_ ? to4(npc_->ai_npc_position()) : vec4f{0.0f, 0.0f, 0.0f, 0.0f};
}

float ai_animation::default_tolerance() const {
    return brain_ ? brain_->default_tolerance() : 1.0f;
}

bool ai_animation::can_interrupt() const {
    // No jump link is interruptible before the cover jumps plan them: a planned script holds.
    return movement_type != jump || jump_script.empty();
}

// Handed to the path builder as a function, not as values, so the builder can ask for the limits
// itself.
search_limits ai_animation::current_search_limits() {
    return search_limits{sabort, cabort, dabort};
}

// ---- the blocker ------------------------------------------------------------------------------------------

void ai_animation::report_blocker(weak_link* cell) {
    // The reference is made before the lock is taken, so the spin lock covers no more than the
    // hand-over.
    weak_ref r;
    r.assign(cell);
    lock_guard<spin_lock> hold(blocker_lock_);
    blocker_ = static_cast<weak_ref&&>(r);
}

weak_ref ai_animation::blocker() const {
    lock_guard<spin_lock> hold(blocker_lock_);
    return blocker_;
}

// Forgets the reported blocker together with all that the obstacle check remembers. Every change
// of goal passes here, so a wait or a failure count from one route does not hold back the next.
void ai_animation::clear_blocker() {
    // The old reference is moved out under the lock and released at the end of the function, after
    // the lock is gone, so the spin lock is not held during the release.
    weak_ref gone;
    {
        lock_guard<spin_lock> hold(blocker_lock_);
        gone = static_cast<weak_ref&&>(blocker_);
    }
    next_avoidance_time = 0;
    last_avoidance_pos = last_avoidance_dir = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    nav_failures = 0;
    last_nav_failure_time = 0xFFFFFFFFu;
}

// ---- the obstacle check ----------------------------------------------------------------------------------

int32_t ai_animation::avoidance_check(move_step& r, float t) {
    // Asks whether the step may be walked. 0 lets it go ahead; a negative state comes back only
    // when the brain's on_obstacle takes the matter up. An obstacle the brain declines is thus
    // walked at as if it were not there.
    r.avoidance_state = 0;
    r.avoidance_kind = 0;
    if (brain_ && brain_->may_avoid()) avoidance_fill(r, t);
    {
        // The report is used up by this check even when the brain may not avoid, so one report
        // counts for one step at most. gone is declared before the lock and so is destroyed after
        // it, which puts the release outside the spin lock.
        weak_ref gone;
        lock_guard<spin_lock> hold(blocker_lock_);
        gone = static_cast<weak_ref&&>(blocker_);
    }
    if (r.avoidance_state < 0 && brain_ && brain_->on_obstacle(r)) return r.avoidance_state;
    return 0;
}

// Fills the step's avoidance fields. A blocker reported from outside wins and is taken to stand
// right at the NPC, at distance 0; only without one is the way ahead traced.
void ai_animation::avoidance_fill(move_step& r, float t) {
    r.avoidance_state = r.avoidance_kind = 0;
    const weak_ref reported = blocker();
    if (reported.is_alive()) {
        r.avoidance_point = npc_position();
        r.avoidance_distance = 0.0f;
        r.blocker = reported;
        r.avoidance_kind = 2;
    } else {
        r.avoidance_kind = find_obstacle(r, t);
        if (r.avoidance_kind != 0) r.avoidance_state = -1;
    }
    // -2 says that the thing in the way is the very entity the step is going to, -1 that it is
    // something else. The brain can so tell having come up against its target from being
    // obstructed.
    if (r.blocker.is_alive()) r.avoidance_state = r.blocker.cell() == r.target_entity.cell() ? -2 : -1;
    last_avoidance_pos = r.target;
    last_avoidance_dir = r.direction;
}

// Traces from a node to a point and returns true when the way is free, with end equal to point.
// When blocked, end is the place reached and entity is emptied. Without a graph or a shape nothing
// can be traced and the way counts as free.
bool ai_animation::trace_with_dynamic(const map_position& node, const vec3f& point, vec3f& end,
                                      weak_ref& entity) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    const plat::pathkit::shape* s = npc_ ? npc_->ai_path_shape() : nullptr;
    end = point;
    if (!g || !s) return true;
    // The static map first, then the group's dynamic obstacles.
    plat::pathkit::context* const contexts[2] = {nullptr, m->region_context()};
    for (int i = 0; i < 2; ++i) {
        // The null context in the first slot is a real pass over the static map, so only the
        // second slot is skipped when there is no region context.
        if (i == 1 && !contexts[1]) break;
        map_position reached;
        void* with = nullptr;
        if (g->trace_to(node, point, reached, contexts[i], s, &with, true, nullptr)) continue;
        // Blocked: the reached node's place is where the way ends.
        const vec4f w = g->to_world(reached);
        end = vec3f{w.x, w.y, w.z};
        entity.reset();
        return false;
    }
    return true;
}

// Looks along the step's direction for something in the way: 0 for free, 1 when the way ends at a
// target that has to be reached, 2 for a true obstacle with its place and distance filled in.
// Standing, non-walking and off-map NPCs are not checked.
int32_t ai_animation::find_obstacle(move_step& r, float t) {
    if (r.movement_type != walk || r.speed == 0.0f || !npc_) return 0;
    ai_map_object* m = npc_->ai_map();
    const map_position node = m ? m->current_map_position() : map_position{0, 0, -1};
    if (node.cell < 0) return 0;
    const vec4f p = npc_position();
    vec3f end{0.0f, 0.0f, 0.0f};
    weak_ref entity;
    // The short trace covers what this frame can walk, and never reaches past the target. At speed
    // 1.5 and a frame of 0.04 s that is 0.06, or less if the target is nearer.
    float d = t * r.speed < r.distance ? t * r.speed : r.distance;
    bool free =
        trace_with_dynamic(node, vec3f{p.x + r.direction.x * d, p.y, p.z + r.direction.z * d}, end, entity);
    const uint32_t t_now = now();
    auto moved = [](const vec4f& a, const vec4f& b) {
        return std::fabs(a.x - b.x) > 0.001f || std::fabs(a.y - b.y) > 0.001f ||
               std::fabs(a.z - b.z) > 0.001f;
    };
    // The wait until the next long trace was set for one target and direction. If either has moved
    // by more than 0.001, the wait says nothing about the new way and is dropped.
    if (int32_t(next_avoidance_time - t_now) > 0 &&
        (moved(r.target, last_avoidance_pos) || moved(r.direction, last_avoidance_dir)))
        next_avoidance_time = 0;
    // Now and then a longer trace looks a full second ahead, at speed 1.5 up to 1.5 away, to see
    // an obstacle before it is touched. It runs only if the short trace was free, and not for a t
    // of 0.75 or more, where the short trace already looks nearly as far.
    if (t < 0.75f && free && int32_t(t_now - next_avoidance_time) >= 0) {
        d = r.speed < r.distance ? r.speed : r.distance;
        free = trace_with_dynamic(node, vec3f{p.x + r.direction.x * d, p.y, p.z + r.direction.z * d}, end,
                                  entity);
        if (free) {
            // The next long trace is due 500 to 1499 ms from now. The random part spreads the
            // costly traces of several NPCs over different frames; the sum is made in 64 bits and
            // capped so that it cannot wrap to an early time.
            const uint64_t at = uint64_t(t_now) + 500u + (engine_random_step() & 0x7FFFu) % 1000u;
            next_avoidance_time = at > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(at);
        }
    }
    if (free) return 0;
    const float ex = end.x - p.x, ey = end.y - p.y, ez = end.z - p.z;
    const float e = std::sqrt(ex * ex + ey * ey + ez * ez);
    // Flag 2 marks a target that has to be reached itself. If the trace ends no more than
    // reach_slack short of it, the thing hit is the target's own place, and the blocking gets the
    // milder kind 1 without a point or distance.
    if ((r.flags & 2) && r.distance <= e + reach_slack) return 1;
    r.avoidance_point = vec4f{end.x, end.y, end.z, 0.0f};
    r.avoidance_distance = e;
    r.blocker = entity;
    return 2;
}

// ---- goals
// ----------------------------------------------------------------------------------------------------

bool ai_animation::set_goal(const move_request& r, uint32_t flags) {
    // Replaces the goal and returns whether a route was found. The state of the old route is put
    // away first, because reset_path_state cuts a stretch from the old waypoints and notes the old
    // action, both of which prepare_goal overwrites.
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
    // A new route is walked as its own path part says: a turn held for the old one is over.
    turn_motion = false;
    if (!(flags & keep_state)) reset_path_state(!(flags & no_reclip));
    prepare_goal(r, flags);
    const bool ok = goal.type != 0;
    if (!ok && brain_) brain_->on_goal_failed();
    return ok;
}

// Copies the request into the goal, builds the route and settles what the NPC faces at the end. On
// failure goal.type is 0, which is what set_goal looks at.
void ai_animation::prepare_goal(const move_request& r, uint32_t flags) {
    if (!(flags & keep_state)) {
        goal.reset_progress();
    } else if (flags & forget_targets) {
        goal.target[0].reset();
        goal.target[1].reset();
        goal.target_offset = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    }
    // An empty action in the request keeps the goal's own, and "move" stands in when that is empty
    // too, so the goal always has an action to walk with.
    if (r.action.c_str() && *r.action.c_str())
        goal.action = r.action;
    else if (!goal.action.c_str() || !*goal.action.c_str())
        goal.action = str_shared("move");
    float tolerance = r.tolerance;
    // Two negative values are codes and not distances: -2 takes the depth of the NPC's box, or 0.5
    // without an NPC, and -1 the brain's default. A small tolerance below 0.1 is logged but still
    // used as given.
    if (tolerance == -2.0f)
        tolerance = npc_ ? npc_->ai_box_depth() : 0.5f;
    else if (tolerance == -1.0f)
        tolerance = default_tolerance();
    if (tolerance < 0.1f)
        debug_msg("~suspicious navigation goal tolerance specified [%s][%f]", npc_name(), tolerance);
    goal.tolerance = tolerance;
    goal.neighborhood = r.neighborhood;
    goal.set_type(uint8_t(r.type), now());
    goal.flags = flags;
    // Targets and enemies are the brain's; until it keeps them the request names the entity.
    const weak_ref entity = r.target0;
    // For a target or an enemy the request's position is an offset from the entity, and build_path
    // adds the entity's place to it. For the other types it is a place in the world, moved by
    // whatever offset the goal holds.
    if (r.type == move_request::target || r.type == move_request::enemy) {
        if (r.has_position()) goal.target_offset = r.position;
    } else {
        if (r.has_position()) {
            goal.position = vec4f{goal.target_offset.x + r.position.x, goal.target_offset.y + r.position.y,
                                  goal.target_offset.z + r.position.z, 0.0f};
            goal.position_set = true;
        }
        goal.node = r.node;
    }
    if (r.target0.is_alive())
        goal.target[0].assign_link(r.target0, r.target0_kind);
    else
        goal.target[0].reset();
    if (r.target1.is_alive())
        goal.target[1].assign_link(r.target1, r.target1_kind);
    else if (r.type == move_request::walkaround)
        goal.target[1].set_fp32(r.number);
    else
        goal.target[1].reset();
    goal.facing_target.reset();
    goal.facing_kind = 8;
    if (!build_with_retry(!(flags & no_report))) {
        goal.type = 0;
        return;
    }
    // build_patrol_path has set the final direction from the last point it reached, and the code
    // below would overwrite it.
    if (goal.type == move_request::patrol) return;
    vec3f place{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    if (entity.is_alive() && npc_ && npc_->ai_object_place(entity, place, forward) &&
        goal.type != move_request::via_covers) {
        goal.facing_target = entity;
        goal.facing_kind = r.target0_kind;
        return;
    }
    const vec4f p = npc_position();
    vec4f d{goal.position.x - p.x, goal.position.y - p.y, goal.position.z - p.z, 0.0f};
    const float sq = d.x * d.x + d.y * d.y + d.z * d.z;
    // Closer than about 0.03 the direction to the goal means nothing and its length cannot be
    // divided by, so a fixed unit direction along z is used.
    if (sq < 0.001f) {
        d = vec4f{0.0f, 0.0f, 1.0f, 0.0f};
    } else {
        const float inv = 1.0f / std::sqrt(sq);
        d = vec4f{d.x * inv, d.y * inv, d.z * inv, 0.0f};
    }
    goal.final_direction = d;
}

// Gives the place a new route has to start from. If a clipped stretch is kept, that is its far
// end, since the NPC walks the stretch first; otherwise it is where the NPC stands. The result is
// always true; callers learn of a place off the map from a node cell of -1.
bool ai_animation::path_start(vec4f& position, map_position& node, bool& jump_pending) {
    // A stretch older than clip_stale_ms no longer begins where the NPC is and is dropped. One
    // that starts with a jump is kept whatever its age, and 0xFFFFFFFF means that no time was
    // noted.
    if (!clipped.empty() && clipped.front().movement_type != jump && now() - time_clipped > clip_stale_ms &&
        time_clipped != 0xFFFFFFFFu)
        clipped.clear();
    jump_pending = !jump_script.empty();
    if (!clipped.empty()) {
        position = clipped.back().pos;
        node = clipped.back().node;
        return true;
    }
    position = npc_position();
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    node = m ? m->current_map_position() : map_position{0, 0, -1};
    return true;
}

// Finds a walking route to a plain position by first looking up its node on the map; it fails if
// the start is off the map or the position has no node.
bool ai_animation::leg(const vec4f& from, const map_position& from_node, const vec3f& to,
                       waypoint_path& out) {
    out.clear();
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    const plat::pathkit::shape* s = npc_ ? npc_->ai_path_shape() : nullptr;
    if (!g || !s || from_node.cell < 0) return false;
    (void)from;
    map_position goal_node;
    if (!ground_path::locate(*g, s, to, goal_node)) return false;
    return ground_leg(from, from_node, goal_node, out);
}

bool ai_animation::ground_leg(const vec4f& from, const map_position& from_node, const map_position& to,
                              waypoint_path& out) {
    const vec4f at = npc_ ? npc_->ai_map() && npc_->ai_map()->graph() ? npc_->ai_map()->graph()->to_world(to)
                                                                      : vec4f{0.0f, 0.0f, 0.0f, 0.0f}
                          : vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    if (!ground_path::build(goal, out, from, from_node, at, to, goal.tolerance, false, false,
                            &current_search_limits, false))
        return false;
    // The back is the point nearest to the start. It is dropped only when another remains, so a
    // route of one point keeps its goal. Success means at least one point, and callers use front()
    // without asking again.
    if (out.size() > 1) out.pop();
    return !out.empty();
}

// Routes to goal.position from the start path_start gives. The name serves resolve_on_map and is
// not stored. On success the goal's node is the resolved one, and on failure the goal keeps the
// node it had.
bool ai_animation::path_to_goal_point(const char* name) {
    vec4f start;
    map_position node;
    bool jump_pending = false;
    path_start(start, node, jump_pending);
    if (node.cell == -1) {
        debug_msg("~G trying to pathfind for object not on AI map [%s] {%f;%f;%f}", npc_name(), start.x,
                  start.y, start.z);
        return false;
    }
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    const plat::pathkit::shape* s = npc_->ai_path_shape();
    map_position goal_node = goal.node;
    if (!resolve_on_map(vec3f{goal.position.x, goal.position.y, goal.position.z}, goal_node, name) || !g ||
        !s)
        return false;
    waypoint_path path;
    if (npc_->ai_flies()) {
        // A flier goes from cover to cover: from the one near her to one near the goal, or the
        // one her brain names.
        if (!ground_path::build(goal, path, start, node, g->to_world(goal_node), goal_node, goal.tolerance,
                                true, false, &current_search_limits, false) ||
            path.empty())
            return false;
    } else if (!ground_leg(start, node, goal_node, path)) {
        return false;
    }
    goal.node = goal_node;
    // A goal that came with a node alone takes its position from the route's front, which is the
    // goal end. The arrival tests measure against goal.position, so it has to be set.
    if (!goal.position_set) {
        goal.position = path.front().pos;
        goal.position_set = true;
    }
    goal.set_path(static_cast<waypoint_path&&>(path));
    return true;
}

// Builds the route for the goal's type and then, whether or not that worked, gives the kept
// stretch to the goal and refreshes the motor. The entity of a target goal is looked up anew on
// each call, so a rebuild follows it to where it now stands.
bool ai_animation::build_path() {
    bool ok = false;
    vec3f place{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    switch (goal.type) {
    case move_request::target:
    case move_request::enemy:
        if (npc_ && goal.target_ref(0).is_alive() &&
            npc_->ai_object_place(goal.target_ref(0), place, forward)) {
            // An enemy's node comes from its position only when the goal allows the search.
            if (goal.type == move_request::enemy && !(goal.flags & compute_enemy_node)) break;
            // An enemy is not approached more tightly than the default tolerance, whatever the
            // request said.
            if (goal.type == move_request::enemy && goal.tolerance < default_tolerance())
                goal.tolerance = default_tolerance();
            goal.position = vec4f{goal.target_offset.x + place.x, goal.target_offset.y + place.y,
                                  goal.target_offset.z + place.z, 0.0f};
            goal.position_set = true;
            goal.node = map_position{0, 0, -1};
            // The brain places the goal in its squad's context, the target's own agent and its own
            // left out, so a target standing in its blocked area still has a free place beside it.
            if (brain_) {
                map_position hint{0, 0, -1};
                const vec3f at{goal.position.x, goal.position.y, goal.position.z};
                goal.node = brain_->goal_map_position(goal.target_ref(0), hint, at);
            }
            ok = path_to_goal_point(npc_->ai_npc_name());
        }
        break;
    case move_request::patrol:
        ok = build_patrol_path();
        break;
    case move_request::point:
        ok = path_to_goal_point("unknown point");
        break;
    case move_request::via_covers:
        ok = build_via_covers();
        break;
    case move_request::cover_to_cover:
        ok = build_cover_jump_path();
        break;
    case move_request::alert_cover:
        ok = build_alert_cover_path();
        break;
    case move_request::walkaround:
        ok = build_walkaround_path();
        break;
    case move_request::alert_search:
        ok = build_alert_search_path();
        break;
    default:
        ok = false;
        break;
    }
    goal.take_clipped(clipped);
    if (current_) current_->refresh();
    return ok;
}

// Builds the route, or tries again if an earlier try failed and rebuild_max allows it. The pending
// flag lives in the brain's mem_flags. False can mean "not yet" as well as "given up"; only the
// latter goes through fail.
bool ai_animation::build_with_retry(bool report) {
    const uint32_t t = now();
    bool retry = false;
    if (brain_ && (brain_->mem_flags & base_brain_unit::mem_rebuild_pending) && rebuild_max != 0) {
        goal.waypoints.clear();
        if (int32_t(t - rebuild_deadline) > 0) {
            fail(false);
            if (report && brain_) brain_->on_move_failed("cannot rebuild failed path: time is over");
            return false;
        }
        // Times are compared through a signed difference, which stays right when the millisecond
        // clock wraps.
        if (int32_t(next_rebuild_time - t) > 0) return false;
        retry = true;
    }
    if (build_path()) {
        if (brain_) brain_->mem_flags &= ~base_brain_unit::mem_rebuild_pending;
        if (report && brain_) brain_->on_path_built();
        return true;
    }
    if (rebuild_max == 0) {
        fail(false);
        if (report && brain_) brain_->on_move_failed("cannot rebuild failed path: attempts is over");
        return false;
    }
    // The deadline is set by the first failure alone; later ones only move the next try. With
    // rebuild_max 3000, rebuild_delay 500 and a first failure at 10000, the next try comes at
    // 10500 at the earliest, and a call after 13000 gives up.
    if (!retry) {
        if (brain_) brain_->mem_flags |= base_brain_unit::mem_rebuild_pending;
        rebuild_deadline = t + rebuild_max;
    }
    next_rebuild_time = t + rebuild_delay;
    return false;
}

// Builds the route to the same goal again while the NPC keeps walking a stretch of the old one.
// clip sets the goal's neighborhood to 0, so it is saved here and put back once the new route
// stands.
void ai_animation::rebuild_path(bool report) {
    const float neighborhood = goal.neighborhood;
    reclip(quarter_turn_lookahead);
    if (build_with_retry(report)) {
        goal.neighborhood = neighborhood;
        return;
    }
    clipped.clear();
    if (brain_) brain_->on_goal_failed();
}

// Shifts the goal without a new request. During a jump nothing is changed and true is returned, as
// the jump has to end where it was planned to.
bool ai_animation::move_goal_to(const vec4f& position, const map_position& node) {
    if (movement_type == jump) return true;
    goal.position = vec4f{goal.target_offset.x + position.x, goal.target_offset.y + position.y,
                          goal.target_offset.z + position.z, 0.0f};
    goal.position_set = true;
    goal.node = node;
    return build_with_retry(false);
}

// Clears the retry times and the goal's progress. Since rebuild_max becomes 0 here, a goal set
// after this gets a single try unless someone allows more.
void ai_animation::reset_path_state(bool reclip_path) {
    rebuild_max = rebuild_deadline = next_rebuild_time = rebuild_delay = 0;
    if (brain_) brain_->mem_flags &= ~base_brain_unit::mem_rebuild_pending;
    // The stretch and the action are taken from the goal while it still has them, before
    // reset_progress. If something is left to walk and the old action was empty or "reset", "move"
    // replaces it, so the stretch has an action that walks.
    if (reclip_path && !goal.waypoints.empty()) {
        clip(0.0f);
        prev_movement_action = goal.action;
        if (!clipped.empty() && empty_or(prev_movement_action, "reset"))
            prev_movement_action = str_shared("move");
    }
    goal.reset_progress();
}

// Ends a move that failed. The goal's type and the movement type are read before stop, because
// stop may turn the goal into a stopping path or end it.
void ai_animation::fail(bool report_no_route) {
    if (report_no_route) {
        if (brain_) brain_->on_no_route();
    } else if (movement_type == walk && goal.type == move_request::target && brain_) {
        brain_->on_move_failed("move/pathfind failed");
    }
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
    stop(false);
}

void ai_animation::fail_with(const char* text, bool report_no_route) {
    fail(report_no_route);
    if (brain_) brain_->on_move_failed(text);
}

// Ends the move, softly if it can. With keep false, stopping_path first tries to swap the route
// for a short run-out, and if that works the goal lives on until its end. With keep true this is
// tried only while the brain is busy jumping on the map.
void ai_animation::stop(bool keep) {
    if (can_interrupt()) jump_script.clear();
    if (current_) current_->deactivate();
    const bool busy = brain_ && brain_->is_busy_jumping();
    if ((!keep || (busy && !(brain_ && brain_->is_off_map()))) && stopping_path()) return;
    if (goal.type == 0) return;
    drop_clip();
    // Past this point the move ends for good, so the jump plan goes even if can_interrupt said no
    // above.
    jump_script.clear();
    reset_path_state(false);
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
    finish_path(0);
}

// The one place where a goal comes to its end, reached or stopped. The waypoints are cleared
// before reset_path_state(true), so that call finds nothing to clip and no new stretch is made
// from a route that is over.
void ai_animation::finish_path(uint32_t how) {
    (void)how;
    clear_blocker();
    if (current_) current_->on_path_end();
    if (!goal.waypoints.empty()) goal.pop_waypoint();
    // The goal is done with its path: what is left of it is walked no more.
    goal.waypoints.clear();
    goal.type = 0;
    if (can_interrupt()) jump_script.clear();
    reset_path_state(true);
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
    // Told last, when the goal is idle and consistent, so that the brain can set a new goal from
    // within this call.
    if (brain_) brain_->on_path_end();
}

// drop_script throws the jump plan away even in the middle of a jump and also keeps the old route
// from being clipped; without it only an interruptible plan goes.
void ai_animation::clear_path(bool drop_clip_points, bool drop_script) {
    if (drop_clip_points) drop_clip();
    if (can_interrupt() || (drop_script && !jump_script.empty())) {
        jump_script.clear();
        link_plan.clear();
    }
    reset_path_state(!drop_script);
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
}

// ---- the frame
// ------------------------------------------------------------------------------------------------

void ai_animation::update(uint32_t dt) {
    // One frame. Movement comes before turning because a path that ends in move_update may set
    // target_yaw and updated_yaw, and the turn then starts in the same frame.
    if (!npc_) return;
    // The graph's parameters are looked up (and set to their starting values) once the model has them.
    anim_param_index(p_aim_yaw);
    if (npc_->ai_npc_alive() || npc_->ai_npc_dying()) move_update(dt);
    if (updated_yaw && current_) current_->turn_update(float(dt) * 0.001f, -1.0f);
}

// Zeroes the speed average with the rest, so that standing time does not lower the average of the
// next walk.
void ai_animation::idle_update() {
    if (current_) current_->deactivate();
    cur_vel = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    speed_average = speed_distance = 0.0f;
    speed_time = 0;
}

// For a walk to a target the brain hears twice: first the general failure, then the reason. The
// first is sent before stop, which may change the goal's type.
void ai_animation::fail_reason(const char* reason) {
    if (movement_type == walk && goal.type == move_request::target && brain_)
        brain_->on_move_failed("move/pathfind failed");
    clear_blocker();
    if (current_) current_->refresh();
    goal.changed = true;
    stop(false);
    if (brain_) brain_->on_move_failed(reason);
}

// Walks the route for one frame. A step's state of 2 or 1 goes on, 0 means the path is done, 3
// asks for a new way to the waypoint, and a negative one ends the move as failed, -3 as illegal
// and the others as blocked.
bool ai_animation::move_update(uint32_t dt) {
    if (goal.type == 0) {
        idle_update();
        return false;
    }
    // The five seconds run from the goal's start, not the turn's. Ending the turn keeps an NPC
    // whose turn does not finish from standing before its route for good.
    if (brain_ && (brain_->mem_flags & base_brain_unit::mem_turning) && animmove_mode != 1 &&
        animmove_mode != 2 && now() - goal.start_time > 5000) {
        brain_->end_turn();
        log_printf("[%s] 5 seconds turning", npc_name());
    }
    // A goal left with no action, "reset" or "idle" would have the body stand while it is moved,
    // so the last real movement action is used instead.
    if (prev_movement_action.c_str() && *prev_movement_action.c_str() &&
        !is_name(prev_movement_action, "reset") && !is_name(prev_movement_action, "idle") &&
        (empty_or(goal.action, "reset") || is_name(goal.action, "idle")))
        goal.action = prev_movement_action;
    const bool turning_first =
        turn_motion && brain_ && (brain_->mem_flags & base_brain_unit::mem_turning) != 0;
    // Something else moves or holds the body now. The goal and its route stay as they are, and
    // walking goes on once the reason has passed.
    if (npc_->ai_on_parent() || animmove_mode == 1 || animmove_mode == 2 || turning_first) {
        idle_update();
        return false;
    }
    const bool use_step_speed = true;
    frame_time = float(dt) * 0.001f;
    if (goal.waypoints.empty()) {
        log_printf("~[%s] move goal with no route!", npc_name());
        goal.reset_progress();
        fail_reason("no route");
        return false;
    }
    const vec4f before = npc_position();
    bool result = false;
    int32_t state = 2;
    goal.changed = false;
    uint32_t steps = 0;
    while (state >= 0) {
        if (goal.changed) break;
        // The motor takes the time it walks from frame_time, so one frame can pass several
        // waypoints; under a millisecond is not worth a step.
        if (!(frame_time > 0.0f) || frame_time < 0.001f) break;
        if (current_) current_->begin_step();
        const waypoint* next = goal.next();
        if (next && next->movement_type == walk) {
            state = walk_step(use_step_speed);
        } else if (next && next->movement_type == jump && !jump_script.empty()) {
            state = jump_step();
        } else if (next && next->movement_type == jump && next->link_idx == 0xFFFF && npc_->ai_flies()) {
            state = fly_step();
        } else if (next && next->movement_type == jump) {
            // A cover link: the hops' animations carry the NPC; once the plan is done the link
            // point is passed. A link point that names no link cannot be walked.
            int32_t r = set_movement_type(jump);
            if (r == 0) r = current_ ? current_->link_update() : -3;
            if (r == 1) goal.pop_waypoint();
            state = r == 0 || r == 1 ? 2 : -3;
        } else {
            // Cover jumps are planned by the cover jump paths: without a link there is nothing to
            // jump, and a path that is done leaves no movement.
            state = next ? -3 : 0;
            if (!next) movement_type = no_movement;
        }
        if (brain_) brain_->on_step();
        if (state == 0) result = true;
        if (state == 3) state = replan_to_waypoint(true) ? 2 : -3;
        // A step may use no time at all, for instance when it only passes a waypoint, so the time
        // check above cannot end every loop; this count does.
        if (++steps > max_steps) {
            // A walk stuck short of points it has already passed skips them and goes on next frame.
            const size_t before = goal.waypoints.size();
            if (next_movement_type() == walk) goal.skip_passed();
            if (goal.waypoints.size() < before) break;
            log_printf("!P [%s] motor cannot move by path", npc_name());
            state = -3;
        }
        if (state < 0 || goal.changed) break;
        if (next_movement_type() > 1) break;
        arrival_check(state);
        // A neighborhood is a wider ring in which the NPC may stop before its tolerance is met. It
        // is measured in all three axes, and 0 turns it off. stop(false) lets the NPC run out
        // along its route if it can.
        if (goal.neighborhood > 0.001f && !(brain_ && brain_->is_busy_jumping())) {
            const vec4f p = npc_position();
            const float dx = p.x - goal.position.x, dy = p.y - goal.position.y, dz = p.z - goal.position.z;
            if (std::sqrt(dx * dx + dy * dy + dz * dz) <= goal.neighborhood) stop(false);
        }
    }
    // The speed average over the frames of this goal.
    const vec4f after = npc_position();
    const float moved = horizontal_distance(before, after);
    speed_distance += moved;
    speed_time += dt;
    // Horizontal distance over time: 3 covered in 2000 ms gives 1.5 per second. The time test
    // avoids a division by 0 when dt is 0.
    if (speed_time > 0) speed_average = speed_distance / (float(speed_time) * 0.001f);
    if (state >= 0) return result;
    if (brain_) brain_->on_no_route();
    fail_reason(state == -3 ? "no route illegal" : "no route blocked");
    return result;
}

// ---- following waypoints
// -----------------------------------------------------------------------------------

uint8_t ai_animation::next_movement_type() const {
    const waypoint* n = goal.next();
    return n ? n->movement_type : uint8_t(no_movement);
}

// Makes movement_type that of the next waypoint, whatever argument is passed. The old mode is left
// before the new one is entered, and both motors hear of the change though only the current one
// acts on it. 0 means ready to step, and a route with no next waypoint gives -3.
int32_t ai_animation::set_movement_type(uint8_t) {
    const uint8_t type = next_movement_type();
    if (type == movement_type) return 0;
    if (primary_) primary_->on_mode_change(movement_type, type);
    if (secondary_) secondary_->on_mode_change(movement_type, type);
    if (movement_type == jump && current_) current_->link_end();
    if (movement_type == walk && current_) current_->leave_ground_mode();
    movement_type = type;
    if (type == walk) return current_ ? current_->enter_ground_mode() : 0;
    if (type == jump) return current_ ? current_->start_link(0) : -3;
    return -3;
}

// Does one walking step: passes a waypoint already reached, or else sets the animation, moves, and
// looks whether the new place reaches the waypoint. Passing a waypoint uses up the step, so the
// move itself comes with the next turn of the loop.
int32_t ai_animation::walk_step(bool use_step_speed) {
    (void)use_step_speed;
    const int32_t switched = set_movement_type(walk);
    if (switched != 0) return switched;
    int32_t state = 1;
    const vec4f p = npc_position();
    bool stop_flag = false;
    const waypoint* next = goal.next();
    if (!next) return 0;
    if (current_ && current_->arrival_test(p, next->pos, 0.0f, stop_flag)) {
        if (waypoint_distance(movement_type, p, next->pos) <= reach_slack) {
            do_move_update_waypoint(state, 0);
            return state;
        }
        // The motor says arrived though the next point is not within reach_slack. If the point
        // after it is, the NPC has gone past the corner and the corner is dropped, so that it does
        // not walk back.
        const waypoint* after = goal.cut_to_after_next();
        if (after && waypoint_distance(movement_type, p, after->pos) <= reach_slack) {
            goal.pop_waypoint();
            do_move_update_waypoint(state, 0);
            return state;
        }
    } else if (stop_flag) {
        return state;
    }
    if (brain_) {
        if (!goal.action.c_str() || !*goal.action.c_str()) goal.action = str_shared("move");
        // Set only when it differs, so that a running animation state is not set anew on each
        // step.
        if (!(brain_->current_anim_state() == goal.action)) brain_->set_anim_state(goal.action);
    }
    move_step r;
    make_step(*next, *next, brain_ ? brain_->movement_speed() : 1.5f, r);
    state = move_step_for(r);
    // reach_check may finish the whole path and keeps that state to itself; the loop then learns
    // of it from goal.changed, not from this 2.
    if (state == 1 && !goal.changed && reach_check(npc_position(), arrival_margin, true, true)) state = 2;
    return state;
}

// Checks for obstacles and then lets the motor walk. A negative result of the check is returned as
// it is and makes move_update fail the move.
int32_t ai_animation::move_step_for(move_step& r) {
    int32_t state = 1;
    if (goal.changed || !current_) return state;
    const int32_t blocked = avoidance_check(r, frame_time);
    if (blocked != 0) {
        // The brain took the blocking: the NPC stands, and the update fails the move.
        current_->deactivate();
        return blocked;
    }
    // Only ground steps are the motor's; the motor spends the frame time it walks.
    if (r.movement_type != walk) return 1;
    // True while the brain's animation state is not yet the goal's action; the motor is told so
    // that it can treat the step accordingly.
    const bool transitioning = brain_ && !(brain_->current_anim_state() == goal.action);
    // A failed step ends this update's steps.
    if (current_->try_move_step(r, transitioning) < 0) return 1;
    state = 1;
    arrival_check(state);
    return state;
}

// Looks whether the NPC is near enough to pass a point or to end the goal. The brain's own check
// goes first and, if it says yes, leaves the state untouched.
bool ai_animation::arrival_check(int32_t& state) {
    if (brain_ && brain_->check_arrival()) return true;
    const waypoint* next = goal.next();
    const vec4f p = npc_position();
    // An ordinary corner counts as passed within the depth of the NPC's box, which rounds the
    // route off. Fixed points, the final one and points with a live object are left out and have
    // to be truly reached.
    if (next && !(next->flags & (waypoint::fixed | waypoint::final_point)) && !next->object.is_alive() &&
        waypoint_distance(movement_type, p, next->pos) < (npc_ ? npc_->ai_box_depth() : 0.5f)) {
        goal.pop_waypoint();
        if (brain_) brain_->set_anim_state(goal.action);
        state = 2;
    }
    // The goal's end counts once its last leg is walked: a route may pass it, or start there.
    if (goal.type != 0 && goal.waypoints.size() <= 1 &&
        waypoint_distance(movement_type, p, goal.position) < goal.tolerance + arrival_margin) {
        finish_path(0);
        state = 0;
        return true;
    }
    return false;
}

// Tests the next waypoint from a given position with some slack, and passes it when reached.
// check_current adds a distance test to the motor's own answer; check_next also accepts the point
// after it. If the motor does not report arrival, its stop flag is the answer.
bool ai_animation::reach_check(const vec4f& position, float slack, bool check_current, bool check_next) {
    const waypoint* next = goal.next();
    if (!next || !current_) return false;
    bool stop_flag = false;
    if (!current_->arrival_test(position, next->pos, slack, stop_flag)) return stop_flag;
    const bool reached =
        check_current ? waypoint_distance(movement_type, position, next->pos) <= slack + reach_slack : true;
    int32_t state = 2;
    if (reached) {
        do_move_update_waypoint(state, 0);
        return true;
    }
    if (check_next) {
        const waypoint* after = goal.cut_to_after_next();
        if (after && waypoint_distance(movement_type, position, after->pos) <= slack + reach_slack) {
            goal.pop_waypoint();
            do_move_update_waypoint(state, 0);
            return true;
        }
    }
    return false;
}

// Passes a reached waypoint. An ordinary one is popped and the state becomes 2; at the final one,
// or with none left, the path is finished and the state becomes 0.
void ai_animation::do_move_update_waypoint(int32_t& state, uint32_t how) {
    const waypoint* next = goal.next();
    if (next && !(next->flags & waypoint::final_point)) {
        goal.pop_waypoint();
        state = 2;
        return;
    }
    // The path is complete: the NPC still turns to the goal's final direction when it is off it.
    const vec3f f = npc_ ? npc_->ai_facing() : vec3f{0.0f, 0.0f, 1.0f};
    float fl = std::sqrt(f.x * f.x + f.z * f.z);
    const vec4f d = goal.final_direction;
    float dl = std::sqrt(d.x * d.x + d.z * d.z);
    const float dot = (fl > 1e-6f && dl > 1e-6f) ? (f.x * d.x + f.z * d.z) / (fl * dl) : 0.0f;
    // Only the horizontal parts count. Facing (0, 1) in x and z with a final direction of (1, 0)
    // gives a dot product of 0, under 0.985, so target_yaw becomes atan2(1, 0), about 1.571. A
    // direction without length asks for no turn. This has to come before finish_path, which resets
    // the goal's progress.
    if (dl > 1e-6f && dot < cos_10_degrees) {
        target_yaw = std::atan2(d.x, d.z);
        turn_reason = "ai_animation::do_move_update_waypoint / path completed, but need turn";
        updated_yaw = true;
    }
    finish_path(how);
    state = 0;
}

// Fills in the step from the NPC's place to target, with wp giving the facing and the flags.
// frame_time has to be current, since it sets the step's length.
void ai_animation::make_step(const waypoint& wp, const waypoint& target, float speed, move_step& r) {
    r.movement_type = movement_type;
    r.target = target.pos;
    const vec4f p = npc_position();
    // A walk ignores height, so on a slope distance and direction are those seen from above.
    vec4f d{r.target.x - p.x, movement_type == walk ? 0.0f : r.target.y - p.y, r.target.z - p.z, 0.0f};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    r.distance = dist;
    r.direction =
        dist > 0.0f ? vec4f{d.x / dist, d.y / dist, d.z / dist, 0.0f} : vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    const float dx = wp.pos.x - p.x, dy = wp.pos.y - p.y, dz = wp.pos.z - p.z;
    r.flags = 0;
    // A waypoint with its own yaw turns the body only within 0.5 of it (0.25 is the square);
    // before that the NPC faces where it goes.
    if ((wp.flags & waypoint::yaw_fixed) && dx * dx + dy * dy + dz * dz <= 0.25f) {
        r.facing = vec4f{std::sin(wp.yaw), 0.0f, std::cos(wp.yaw), 0.0f};
        r.flags |= 4;
    } else {
        r.facing = r.direction;
    }
    r.speed = speed;
    const float len = speed * frame_time;
    // Never longer than the way left, so a step does not overshoot: speed 1.5 over 0.04 s is 0.06,
    // but with 0.02 to go it is 0.02.
    r.step_length = len < dist ? len : dist;
    vec3f place, forward;
    r.target_entity.reset();
    // avoidance_fill compares this entity with the blocker. Goals of other kinds name it only if
    // the entity has a place in the world.
    if ((goal.type == move_request::target || goal.type == move_request::enemy) &&
        goal.target_ref(0).is_alive())
        r.target_entity = goal.target_ref(0);
    else if (goal.target_ref(0).is_alive() && npc_ &&
             npc_->ai_object_place(goal.target_ref(0), place, forward))
        r.target_entity = goal.target_ref(0);
    const waypoint* after = goal.after_next();
    // Flag 2 marks a point that must be reached itself: a kept or final one, one with an object,
    // or the last before the way of moving changes, as where a jump begins. find_obstacle reads
    // it.
    if ((wp.flags & (waypoint::fixed | waypoint::final_point)) || wp.object.is_alive() ||
        (after && after->movement_type != wp.movement_type))
        r.flags |= 2;
    if (wp.flags & waypoint::motor_8) r.flags |= 8;
    if (wp.flags & waypoint::motor_40) r.flags |= 16;
}

// Copies the beginning of the route, up to the motor's lookahead distance, into clipped so that it
// can still be walked while the route is replaced. Returns the number of points; 0 if the brain
// uses no lookahead or the NPC is off the map. The goal's neighborhood is cleared on the way, even
// when nothing is clipped.
uint32_t ai_animation::clip(float lookahead_time) {
    if (can_interrupt()) jump_script.clear();
    clipped.clear();
    goal.neighborhood = 0.0f;
    if (goal.waypoints.empty() || !npc_) return 0;
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    const plat::pathkit::shape* s = npc_->ai_path_shape();
    vec4f start = npc_position();
    map_position start_node = m ? m->current_map_position() : map_position{0, 0, -1};
    float c = (brain_ && brain_->uses_lookahead() && current_) ? current_->lookahead_distance(lookahead_time)
                                                               : 0.0f;
    if (!(c > 0.01f) || start_node.cell < 0 || !g || !s) return 0;
    // Goes from the back of the route, the point walked next, towards the goal. With 2.0 to keep
    // and points 0.8 and then 3.0 apart, the first is copied whole, 1.2 remains, and the second
    // gives a new point 1.2 along its leg, which ends the stretch.
    for (size_t i = goal.waypoints.size(); i-- > 0 && c > 0.01f;) {
        const waypoint& wp = goal.waypoints[i];
        const float e = waypoint_distance(wp.movement_type, start, wp.pos);
        const bool partial = e > c + 0.001f;
        const float d = partial ? c : e;
        if (d < 0.01f) continue;
        const float dx = wp.pos.x - start.x, dz = wp.pos.z - start.z;
        const float h = std::sqrt(dx * dx + dz * dz);
        if (h <= 0.0f) continue;
        const vec3f aim{start.x + dx / h * d, wp.pos.y, start.z + dz / h * d};
        map_position traced;
        if (!g->trace_to(start_node, aim, traced, nullptr, s, nullptr, true, nullptr)) break;
        // A trace that comes back to the node it started from has gained no ground, so the stretch
        // ends with what it has.
        if (traced.cell < 0 || traced == start_node) break;
        const vec4f end = g->to_world(traced);
        const float ex = end.x - aim.x, ez = end.z - aim.z;
        // The map keeps whole millimetres: an end that only lost their fractions is the aimed one.
        if (std::sqrt(ex * ex + ez * ez) >= 0.003f) break;
        const float yaw = std::atan2(dx, dz);
        if (!partial && traced == wp.node) {
            // The copy gets flags of its own: fixed, so that it is not skipped or replanned,
            // without the marks of the point it came from.
            waypoint copy = wp;
            copy.flags = waypoint::fixed | waypoint::approach;
            clipped.push_back(copy);
            start = wp.pos;
            start_node = wp.node;
            c -= e;
            continue;
        }
        waypoint p;
        p.pos = vec4f{end.x, end.y, end.z, 0.0f};
        p.node = traced;
        p.yaw = yaw;
        p.flags = waypoint::fixed | waypoint::approach;
        clipped.push_back(p);
        break;
    }
    // Only the last point is final; rebuilt routes begin from it and a stopping path ends on it.
    if (!clipped.empty()) clipped.back().flags |= waypoint::final_point;
    return uint32_t(clipped.size());
}

// Cuts the stretch anew and notes when. The time is set only if something was clipped, so
// path_start does not judge the age of a stretch that is not there.
void ai_animation::reclip(float lookahead_time) {
    time_clipped = 0xFFFFFFFFu;
    clipped.clear();
    if (!goal.waypoints.empty() && clip(lookahead_time) > 0) time_clipped = now();
}

void ai_animation::drop_clip() {
    if (!clipped.empty() && clipped.front().movement_type == jump) return;
    clipped.clear();
}

// Finds a new way to the first point that must be kept and leaves the route beyond it alone. A
// next waypoint that is itself fixed cannot be gone round, so that returns false.
bool ai_animation::replan_to_waypoint(bool with_groups) {
    (void)with_groups;
    const waypoint* next = goal.next();
    if (!next || (next->flags & waypoint::fixed)) return false;
    reclip(quarter_turn_lookahead);
    // The stretch ends at the first point the path must keep.
    size_t target = 0;
    // If no point on the way has to be kept, target stays 0, the goal end. A point whose follower
    // is not a walk is kept too, because a jump has to begin there.
    for (size_t i = goal.waypoints.size(); i-- > 0;) {
        const waypoint& w = goal.waypoints[i];
        const bool following_not_walk = i > 0 && goal.waypoints[i - 1].movement_type != walk;
        if ((w.flags & (waypoint::fixed | waypoint::final_point)) || w.object.is_alive() ||
            following_not_walk) {
            target = i;
            break;
        }
    }
    vec4f start;
    map_position node;
    bool jump_pending = false;
    path_start(start, node, jump_pending);
    bool ok = false;
    waypoint_path path;
    if (node.cell == -1) {
        debug_msg("~G trying to pathfind for object not on AI map [%s] {%f;%f;%f}", npc_name(), start.x,
                  start.y, start.z);
    } else {
        const waypoint& t = goal.waypoints[target];
        ok = leg(start, node, vec3f{t.pos.x, t.pos.y, t.pos.z}, path);
    }
    if (ok) {
        // Cuts away all that lies nearer than the target. With a route G, C, B, A kept goal end
        // first, and C the target, the found path C, q, p gives G, C, q, p, and p is walked first.
        goal.waypoints.resize(target + 1);
        waypoint& t = goal.waypoints[target];
        if (t.movement_type != walk) {
            t.movement_type = walk;
            t.link_idx = 0xFFFF;
        }
        // The found path ends on the target itself: its corners before it go in front.
        for (size_t i = 1; i < path.size(); ++i) {
            // Only the goal end may carry the final mark; a corner with it would finish the whole
            // path there.
            path[i].flags &= uint16_t(~waypoint::final_point);
            goal.waypoints.push_back(path[i]);
        }
        goal.take_clipped(clipped);
        if (current_) current_->refresh();
        return true;
    }
    goal.take_clipped(clipped);
    debug_msg("!G [%d][%s] cannot refind path to waypoint :(", int32_t(now()), npc_name());
    clipped.clear();
    return false;
}

// Swaps the goal for a point goal at the end of the clipped stretch, so that the NPC runs out
// along its way and does not halt at once. False means that there is no such stretch or it may not
// be used, and the caller has to end the goal itself.
bool ai_animation::stopping_path() {
    if (clipped.empty()) reclip(0.0f);
    if (clipped.empty()) return false;
    // Without a movement action, old or new, there is no animation to walk the stretch with.
    if (empty_or(prev_movement_action, "reset") && empty_or(goal.action, "reset")) {
        clipped.clear();
        log_printf("~[%s] has a stopping path and no valid. Movement activity: %s (prev %s)", npc_name(),
                   goal.action.c_str() ? goal.action.c_str() : "",
                   prev_movement_action.c_str() ? prev_movement_action.c_str() : "");
        return false;
    }
    const bool busy = brain_ && brain_->is_busy_jumping();
    // An animation that moves the body or a part of the task would compete with the run-out, so
    // both rule it out, unless the NPC is busy jumping.
    if (busy || (animmove_mode == 0 && !(brain_ && brain_->task_has_part()))) {
        goal.waypoints.clear();
        goal.take_clipped(clipped);
        clipped.clear();
        // From here on the goal is an ordinary point goal; move_update walks it and ends it like
        // any other, with the old target no longer sought.
        goal.type = move_request::point;
        goal.tolerance = stopping_tolerance;
        goal.position = goal.waypoints.front().pos;
        goal.position_set = true;
        if (current_) current_->refresh();
        if (!prev_movement_action.c_str() || !*prev_movement_action.c_str())
            prev_movement_action = str_shared("reset");
        if (!prev_arrival_action.c_str() || !*prev_arrival_action.c_str())
            prev_arrival_action = str_shared("reset");
        if (!is_name(prev_movement_action, "reset")) goal.action = prev_movement_action;
        return true;
    }
    clipped.clear();
    return false;
}

// ---- path builders
// -----------------------------------------------------------------------------------------

bool ai_animation::finish_built_path(waypoint_path&& path) {
    // Noted before the path is moved away, since it cannot be asked afterwards. An empty path
    // leaves the goal's waypoints as they are, but the kept stretch is handed over either way.
    const bool some = !path.empty();
    if (some) goal.set_path(static_cast<waypoint_path&&>(path));
    goal.take_clipped(clipped);
    return some;
}

// Follows the linked patrol points and joins a walking leg to each into one route. A point that is
// off the map or cannot be reached ends the search, and the legs found up to then are still
// walked.
bool ai_animation::build_patrol_path() {
    goal.waypoints.clear();
    vec4f start;
    map_position node;
    bool jump_pending = false;
    path_start(start, node, jump_pending);
    if (node.cell == -1) {
        debug_msg("~G trying to pathfind for object not on AI map [%s] {%f;%f;%f}", npc_name(), start.x,
                  start.y, start.z);
        return false;
    }
    // The whole route goal end first, as the goal keeps it; legs are found in walking order.
    waypoint_path route;
    std::vector<weak_link*> visited;
    visited.reserve(10);
    weak_ref current = goal.target_ref(0);
    ai_patrol_point_info info, last;
    bool have_last = false;
    uint32_t points = 0;
    while (current.is_alive() && npc_->ai_patrol_point(current, info)) {
        uint16_t flags = 0;
        if (info.flags & 1u) flags |= waypoint::patrol_mark;
        if (info.min_wait_time || info.max_wait_time) flags |= waypoint::patrol_wait;
        if (info.approaching_accel > 0.001f) flags |= waypoint::patrol_accel;
        if (info.flags & 4u) flags |= waypoint::motor_8;
        if (info.flags & 8u) flags |= waypoint::motor_40;
        bool seen = false;
        // A route that loops is walked round once: for A, B, C and back to A, the second A ends
        // the search and C is the last point.
        for (weak_link* v : visited)
            seen = seen || v == current.cell();
        if (seen) {
            debug_msg("~circle path found [%s] !!", npc_name());
            break;
        }
        visited.push_back(current.cell());
        ++points;
        waypoint_path leg_points;
        ai_map_object* m = npc_->ai_map();
        ground::graph* g = m ? m->graph() : nullptr;
        const plat::pathkit::shape* s = npc_->ai_path_shape();
        map_position point_node;
        if (!g || !s || !resolve_on_map(info.position, point_node, info.name)) {
            debug_msg("~[%s] point [%s] is not on AI map", npc_name(), info.name);
            break;
        }
        if (!ground_leg(g->to_world(node), node, point_node, leg_points)) {
            debug_msg("~[%s] cannot find path to point [%s]", npc_name(), info.name);
            break;
        }
        waypoint& end = leg_points.front();
        // The leg's own final mark is removed, or do_move_update_waypoint would finish the path at
        // the first patrol point. Only the end of the whole route gets it back below.
        end.flags = uint16_t((end.flags & ~waypoint::final_point) | waypoint::patrol | flags);
        if (info.flags & 2u) {
            end.yaw = std::atan2(info.forward.x, info.forward.z);
            end.flags |= waypoint::yaw_fixed;
        }
        // A live object on the waypoint keeps arrival_check from passing it early, so patrol
        // points are walked up to and not rounded off.
        end.object = current;
        // Legs go in front of what was found so far (goal end first).
        leg_points.insert(leg_points.end(), route.begin(), route.end());
        route.swap(leg_points);
        node = route.front().node;
        // info is filled again for the next point even if that one cannot be reached; last keeps
        // the one whose leg is in the route, for the final direction.
        last = info;
        have_last = true;
        current = info.next;
    }
    if (!route.empty()) route.front().flags |= waypoint::final_point;
    if (!route.empty()) {
        goal.position = route.front().pos;
        goal.position_set = true;
    }
    const bool some = finish_built_path(static_cast<waypoint_path&&>(route));
    if (!some) debug_msg("~[%s] empty patrol path to [%s]", npc_name(), points ? info.name : "");
    if (have_last) {
        const float l = std::sqrt(last.forward.x * last.forward.x + last.forward.y * last.forward.y +
                                  last.forward.z * last.forward.z);
        if (l > 1e-6f)
            goal.final_direction = vec4f{last.forward.x / l, last.forward.y / l, last.forward.z / l, 0.0f};
    }
    return points > 0;
}

// ---- saved state ------------------------------------------------------------------------------------------

namespace {

// The controller's own saved fields after the goal's, their keys listed once for both directions:
// saving fills it from the controller, loading reads it whole and checks it before anything is
// taken over.
struct saved_movement {
    uint8_t movement_type = ai_animation::no_movement;
    waypoint_path clipped;
    str_shared prev_movement_action, prev_arrival_action;
    uint32_t rebuild_max = 0, rebuild_delay = 0, rebuild_deadline = 0, next_rebuild = 0;
    vec4f cur_vel{0.0f, 0.0f, 0.0f, 0.0f};
    bool attack_mode = false;
    float target_yaw = 0.0f, yaw_speed = 0.0f;
    uint32_t animmove_mode = 0;
    bool updated_yaw = false;
    u_vector<uint16_t> jump_script;

    // The two deadlines go through io_time_left with the present time t, so that they still fit
    // when the clock differs at loading.
    void io(archive_stream& ar, uint32_t t) {
        ::io(ar, "_movementtype", movement_type);
        io_waypoints(ar, "_clipped_waypoints", clipped);
        ::io(ar, "_prev_movement_action", prev_movement_action);
        ::io(ar, "_prev_arrival_action", prev_arrival_action);
        // The rebuild maximum and delay are durations; only the deadlines are times.
        ::io(ar, "_rebuild_max", rebuild_max);
        ::io(ar, "_rebuild_delay", rebuild_delay);
        ::io(ar, "_rebuild_deadline", io_time_left(rebuild_deadline, t));
        ::io(ar, "_next_rebuild", io_time_left(next_rebuild, t));
        ::io(ar, "_cur_vel", cur_vel);
        ::io(ar, "_attack_mode", attack_mode);
        ::io(ar, "_target_yaw", target_yaw);
        ::io(ar, "_yaw_speed", yaw_speed);
        ::io(ar, "_animmove_mode", animmove_mode);
        ::io(ar, "_updated_yaw", updated_yaw);
        ::io(ar, "_jump_script", jump_script);
    }
};

} // namespace

// Writes the goal, the controller's fields, both motors and then which motor runs. load_state
// reads in this same order, so a change here has to be made there too.
void ai_animation::save_state(archive_stream& ar) {
    const uint32_t t = now();
    goal.save(ar, t);
    saved_movement m;
    m.movement_type = movement_type;
    m.clipped = clipped;
    m.prev_movement_action = prev_movement_action;
    m.prev_arrival_action = prev_arrival_action;
    m.rebuild_max = rebuild_max;
    m.rebuild_delay = rebuild_delay;
    m.rebuild_deadline = rebuild_deadline;
    m.next_rebuild = next_rebuild_time;
    m.cur_vel = cur_vel;
    m.attack_mode = attack_mode;
    m.target_yaw = target_yaw;
    m.yaw_speed = yaw_speed;
    m.animmove_mode = animmove_mode;
    m.updated_yaw = updated_yaw;
    for (uint16_t l : jump_script)
        m.jump_script.push_back(l);
    m.io(ar, t);
    if (primary_) primary_->save_state(ar);
    if (secondary_) secondary_->save_state(ar);
    bool secondary_active = secondary_ && current_ == secondary_;
    ::io(ar, "_sec_motor_active", secondary_active);
}

// Reads everything into m first and takes it over only after the checks. If they fail, the
// controller is left idle with no route, clip or jump plan, and false is returned. The goal is the
// exception: it loads in place, so a failure has to empty it.
bool ai_animation::load_state(archive_stream& ar) {
    const uint32_t t = now();
    const bool goal_ok = goal.load(ar, t);
    saved_movement m;
    m.rebuild_deadline = m.next_rebuild = t;
    bool secondary_active = false;
    if (goal_ok) {
        m.io(ar, t);
        // A motor that cannot load marks the whole archive as failed, so the check below turns the
        // controller idle and does not leave it half restored.
        if (primary_ && !primary_->load_state(ar)) ar.fail("motor state");
        if (secondary_ && !secondary_->load_state(ar)) ar.fail("second motor state");
        ::io(ar, "_sec_motor_active", secondary_active);
    }
    // A goal type past the last known one would match no builder, and a yaw or tolerance that is
    // not a finite number would spoil every comparison made with it.
    if (!goal_ok || ar.failed() || goal.type > move_request::walkaround || !std::isfinite(m.target_yaw) ||
        !std::isfinite(goal.tolerance)) {
        goal.type = 0;
        goal.type_set = false;
        goal.waypoints.clear();
        clipped.clear();
        jump_script.clear();
        movement_type = no_movement;
        return false;
    }
    goal.changed = true;
    movement_type = m.movement_type;
    clipped = static_cast<waypoint_path&&>(m.clipped);
    // The stretch counts as cut at the moment of loading, so that path_start does not take it for
    // stale.
    time_clipped = clipped.empty() ? 0xFFFFFFFFu : t;
    prev_movement_action = m.prev_movement_action;
    prev_arrival_action = m.prev_arrival_action;
    rebuild_max = m.rebuild_max;
    rebuild_delay = m.rebuild_delay;
    rebuild_deadline = m.rebuild_deadline;
    next_rebuild_time = m.next_rebuild;
    cur_vel = m.cur_vel;
    attack_mode = m.attack_mode;
    target_yaw = m.target_yaw;
    yaw_speed = m.yaw_speed;
    animmove_mode = m.animmove_mode;
    updated_yaw = m.updated_yaw;
    if (secondary_active)
        use_secondary_motor();
    else
        use_primary_motor();
    // Jump links index the level's cover move links: a script naming one past them is not this
    // level's and goes whole. Before the map is bound nothing can be checked; the jump's own
    // look-up drops a script whose link is gone.
    jump_script.clear();
    const cover_manager* covers = level_covers();
    const uint32_t links = covers ? uint32_t(covers->move_links().size()) : 0xFFFFFFFFu;
    bool known = true;
    // One bad link drops the whole plan: with 10 links on the level, a script of 3 and 12 is not
    // cut down to 3 but emptied, as the remaining hops would no longer join up.
    for (uint16_t l : m.jump_script)
        known = known && l < links;
    if (known)
        for (uint16_t l : m.jump_script)
            jump_script.push_back(l);
    // A goal without a path has nothing to walk, and an idle controller nothing to jump.
    if (goal.type != 0 && goal.waypoints.empty()) goal.type = 0;
    if (goal.type == 0) jump_script.clear();
    return true;
}
