/*
 * Moves and turns the NPC frame by frame and answers questions about the path it has left. The
 * state it works on sits mostly in the controller: the goal's waypoints, the target yaw, the
 * current velocity, the link plan and frame_time. That last value is a budget: a ground step or
 * link hop spends part of it and writes back the rest for whatever follows in the same frame. Body
 * movement goes out through ai_motor_move, except where an animation plays its own root motion.
 * Cover links run either as the jump mode, in a straight line, or through link_update, which plays
 * the planned hops until link_end settles the pose and map position.
 */
#include "ai/motors/ai_motor.h"

#include <cfloat>
#include <cmath>

#include "ai/brain/base_brain_unit.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/motors/ai_animation.h"
#include "ai/motors/turn_control.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/values/vs_value.h"

namespace {

float vel_length(const vec4f& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

// Reflects the velocity stored by the latest apply_step, so it is the speed of the last step, not
// one planned for the next.
float ai_motor::move_speed() const {
    return controller_ ? vel_length(controller_->cur_vel) : 0.0f;
}

vec4f ai_motor::velocity() const {
    return controller_ ? controller_->cur_vel : vec4f{0.0f, 0.0f, 0.0f, 0.0f};
}

bool ai_motor::is_moving() const {
    return move_speed() > 0.001f;
}

// Assumes the present speed is held: 6 units left at speed 1.5 give 4 seconds. A standing NPC gets
// FLT_MAX, so callers must expect that value rather than a real time.
float ai_motor::time_left() const {
    const float v = move_speed();
    if (v < 0.001f || !controller_ || !npc_) return FLT_MAX;
    return remaining_path_length() / v;
}

// Adds up horizontal distances from the NPC to the next waypoint at the back and on toward the
// final one at the front. It stops at the first point that is not plain ground, so anything beyond
// a link is not counted.
float ai_motor::remaining_path_length() const {
    if (!controller_ || !npc_) return 0.0f;
    const vec3f p3 = npc_->ai_npc_position();
    vec4f at{p3.x, p3.y, p3.z, 0.0f};
    float length = 0.0f;
    const waypoint_path& path = controller_->goal.waypoints;
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i].movement_type != waypoint::ground) break;
        length += horizontal_distance(at, path[i].pos);
        at = path[i].pos;
    }
    return length;
}

namespace {
bool through_link(const waypoint& w) {
    // A link waypoint with index 0xFFFF names no link and is treated like ground.
    return w.movement_type == waypoint::link && w.link_idx != 0xFFFF;
}
float distance3(const vec4f& a, const vec4f& b) {
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
} // namespace

// Tells whether the way ahead keeps to one heading, leaving out the last stretch of length tail.
// Values of point or heading at or above the unset limit mean not given; they are then taken from
// the next waypoint and from the direction to the one after it. A link anywhere on the path makes
// the answer false.
bool ai_motor::path_is_straight(float tail, float max_turn, vec4f point, float heading) const {
    constexpr float unset = 1.7014117e38f;
    if (!controller_) return false;
    const waypoint_path& path = controller_->goal.waypoints;
    if (path.empty()) return false;
    // The tail: from the final point back toward the next until less than 0.001 of it is left.
    size_t inner = path.size() - 1;
    float left = tail;
    for (size_t i = 0; i < path.size(); ++i) {
        if (through_link(path[i])) return false;
        if (i > 0) left -= distance3(path[i - 1].pos, path[i].pos);
        if (left < 0.001f) {
            // With a tail of 5 and segments of 3 and 4 counted from the final point, left runs 5,
            // 2, -2, so inner becomes 1 and the final point alone is left out. A tail of 0 keeps
            // the whole path; a tail longer than the path leaves just the next waypoint.
            inner = i > 0 ? i - 1 : 0;
            break;
        }
    }
    bool have_point = point.x < unset, have_heading = heading < unset;
    for (size_t i = path.size(); i-- > inner;) {
        const waypoint& w = path[i];
        if (through_link(w)) return false;
        if (!have_point) {
            point = w.pos;
            have_point = true;
            continue;
        }
        // Point stays fixed during the loop, so each waypoint is judged by its direction from that
        // one place, not by the bend between neighbouring segments.
        const float dx = w.pos.x - point.x, dz = w.pos.z - point.z;
        const float yaw = dx == 0.0f && dz == 0.0f ? 0.0f : std::atan2(dx, dz);
        if (!have_heading) {
            heading = yaw;
            have_heading = true;
            continue;
        }
        float d = heading - yaw;
        // Brings the difference back within half a turn: heading 3.0 against yaw -3.0 gives 6.0,
        // which becomes about -0.28 rather than looking like a large turn.
        if (d >= 3.1415927f)
            d -= 6.2831855f;
        else if (d < -3.1415927f)
            d += 6.2831855f;
        if (std::fabs(d) > max_turn) return false;
    }
    return true;
}

// Gives the direction from the NPC to a waypoint some way along the path. The distance is counted
// from the next waypoint, not from the NPC, and the aim is a whole waypoint, not a point between
// two. With segments of 2 and 3 ahead and a distance of 4, both are used up and the third waypoint
// is chosen. An empty path, or standing exactly on that waypoint, gives zero.
vec4f ai_motor::direction_along_path(float distance) const {
    const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
    if (!controller_ || !npc_) return zero;
    const waypoint_path& path = controller_->goal.waypoints;
    if (path.empty()) return zero;
    size_t i = path.size() - 1;
    while (distance > 0.0f && i > 0) {
        distance -= distance3(path[i].pos, path[i - 1].pos);
        --i;
    }
    const vec3f p3 = npc_->ai_npc_position();
    const vec4f d{path[i].pos.x - p3.x, path[i].pos.y - p3.y, path[i].pos.z - p3.z, path[i].pos.w};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len == 0.0f) return zero;
    return vec4f{d.x / len, d.y / len, d.z / len, d.w / len};
}

int32_t ai_motor::try_move_step(const move_step& r, bool transitioning) {
    const int32_t res = move(r, transitioning);
    // A negative result gives up the rest of the frame, so no further step spends that time.
    if (res < 0 && controller_) controller_->frame_time = 0.0f;
    return res;
}

bool ai_motor::set_param(const char* name, float value) const {
    if (!npc_) return false;
    const uint16_t i = npc_->ai_anim_param_index(name);
    vs_value* v = i != 0xFFFF ? npc_->ai_anim_param_slot(i) : nullptr;
    if (!v) return false;
    v->set_fp32(value);
    return true;
}

bool ai_motor::param(const char* name, float& out) const {
    out = 0.0f;
    if (!npc_) return false;
    const uint16_t i = npc_->ai_anim_param_index(name);
    if (i == 0xFFFF) return false;
    const vs_value* v = npc_->ai_anim_param_slot(i);
    // A known parameter without a slot still returns true, with out left at 0; set_param returns
    // false in that case.
    if (v) out = v->as_fp32();
    return true;
}

float ai_motor::body_yaw() const {
    return npc_ ? npc_->ai_yaw() : 0.0f;
}

// ---- the jump mode ----------------------------------------------------------------------------------

void ai_motor::jump_enter() {
    jump_mode_ = true;
}

int32_t ai_motor::jump_play(float dt) {
    // Needs a controller, which is dereferenced before any check. Returns -3 when the jump cannot
    // go on, 0 while links remain and 1 when the last one is finished.
    ai_animation& c = *controller_;
    const cover_manager* covers = c.level_covers();
    // The script is worked from the back: its last entry is the link being made now.
    const cover_link_record* l = c.jump_script.empty() ? nullptr : c.jump_link(c.jump_script.size() - 1);
    cover_record* dest = l && covers ? covers->record(l->to.id) : nullptr;
    if (!dest || !npc_) {
        c.jump_script.clear();
        return -3;
    }
    // Runs once per link, so both covers are locked a single time and unlocked again on arrival or
    // refusal.
    if (!c.jump_link_started) {
        c.lock_from_cover(*l);
        c.lock_to_cover(*l);
        // The link's motion plays over the way along it; a link the body cannot play is no way.
        if (brain_ && !brain_->play_link_action(*l, false, 1, true)) {
            c.unlock_from_cover();
            c.unlock_to_cover();
            c.jump_script.clear();
            return -3;
        }
        c.jump_link_started = true;
        ++c.jumps_started;
    }
    // The link is made along the straight line to its cover, over what lies between, at the NPC's
    // speed (at least a metre a second).
    const vec3f p = npc_->ai_npc_position();
    const vec3f d{dest->position.x - p.x, dest->position.y - p.y, dest->position.z - p.z};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float speed = std::fmax(brain_ ? brain_->movement_speed() : 1.0f, 1.0f);
    // Distance covered this frame. At speed 3 and dt 0.1 it is 0.3; with 1.2 to go, k below is
    // 0.25 and a quarter of the remaining way is made. A negative dt counts as 0.
    const float reach = speed * (dt > 0.0f ? dt : 0.0f);
    // Next to the cover the direction is too short to give a heading, so the NPC keeps its own
    // yaw.
    const float yaw = dist > 1e-4f ? std::atan2(d.x, d.z) : npc_->ai_yaw();
    if (dist > reach) {
        const float k = reach / dist;
        npc_->ai_motor_move(vec3f{d.x * k, d.y * k, d.z * k}, yaw);
        return 0;
    }
    npc_->ai_motor_move(d, yaw);
    c.jump_script.pop_back();
    c.unlock_from_cover();
    c.unlock_to_cover();
    // Clearing the flag makes the next call lock and start the following link. Time left after
    // arriving is not carried over to it.
    c.jump_link_started = false;
    return c.jump_script.empty() ? 1 : 0;
}

void ai_motor::jump_leave() {
    jump_mode_ = false;
}

// ---- turning ------------------------------------------------------------------------------------------

float ai_motor::yaw_error() const {
    if (!controller_) return 0.0f;
    const float body = wrap16(body_yaw());
    if (controller_->target_yaw == body) return 0.0f;
    return wrap_diff(controller_->target_yaw - body);
}

void ai_motor::turn_update(float dt, float rate) {
    if (!controller_ || !npc_) return;
    // Without a goal nobody else turns the NPC: the controller goes on turning it every frame.
    if (controller_->goal.type == 0) controller_->updated_yaw = true;
    if (controller_->animmove_mode != 0) return;
    if (brain_ && brain_->turn_takeover(yaw_error())) return;
    if (rate == -1.0f) rate = controller_->yaw_speed;
    const float current = wrap_fraction(body_yaw());
    // A rate of -1 has been replaced by the controller's stored yaw speed by now, so turn_step
    // gets a real rate.
    const float next = turn_step(rate, current, controller_->target_yaw, dt);
    set_body_yaw(next, controller_->turn_reason, false);
}

void ai_motor::reset_turn_rate() {
    if (!controller_ || !brain_) return;
    // While the brain marks a turn as running, its rate must not be replaced by the default.
    if (brain_->mem_flags & base_brain_unit::mem_turning) return;
    controller_->yaw_speed = brain_->default_turn_rate();
}

// Stores the target and turns toward it in the same frame. Two rates are special: -1 asks for the
// brain's default and -2 keeps the stored one. Any other value is stored and stays in force for
// later frames.
void ai_motor::set_turn(float angle, const char* tag, float dt, float rate) {
    if (!controller_) return;
    controller_->target_yaw = angle;
    controller_->turn_reason = tag;
    if (rate == -1.0f)
        reset_turn_rate();
    else if (rate != -2.0f)
        controller_->yaw_speed = rate;
    turn_update(dt, -1.0f);
}

// Sets the target and leaves the turning to a later turn_update, at whatever rate is stored.
// face_point_and_turn is the one that also turns at once.
void ai_motor::face_point(const vec4f& point, const char* tag, float offset) {
    if (!controller_ || !npc_) return;
    const vec3f p = npc_->ai_npc_position();
    float yaw = yaw_of(point.x - p.x, point.z - p.z);
    if (offset != 0.0f) yaw = wrap16(yaw + offset);
    controller_->target_yaw = yaw;
    controller_->turn_reason = tag;
}

void ai_motor::face_point_and_turn(const vec4f& point, const char* tag, float dt, float rate) {
    if (!npc_) return;
    const vec3f p = npc_->ai_npc_position();
    set_turn(yaw_of(point.x - p.x, point.z - p.z), tag, dt, rate);
}

// Facing and travel are given separately, so the body can look one way while moving another.
void ai_motor::turn_and_move_yaw(float facing_yaw, float move_yaw, float dt, const char* tag) {
    set_turn(facing_yaw, tag, dt, -1.0f);
    set_move_yaw(move_yaw, tag, false);
}

void ai_motor::set_body_yaw(float yaw, const char* tag, bool apply) {
    if (!npc_) return;
    // The brain can refuse the change. Once allowed, the turn is made as a move of zero length,
    // and skipped if the body already has that yaw.
    if (brain_ && !brain_->may_set_body_yaw(yaw, tag, apply)) return;
    if (yaw != wrap_fraction(body_yaw())) npc_->ai_motor_move(vec3f{0.0f, 0.0f, 0.0f}, yaw);
}

// ---- steps ----------------------------------------------------------------------------------------------

int32_t ai_motor::move(const move_step& r, bool transitioning) {
    return stand_step(r, transitioning);
}

int32_t ai_motor::stand_step(const move_step& r, bool transitioning) {
    const float dt = controller_ ? controller_->frame_time : 0.0f;
    float s = 0.0f;
    // For an NPC riding on a parent the new speed stays 0.
    if (controller_ && npc_ && !npc_->ai_on_parent())
        s = transitioning ? controller_->root_motion_speed(dt) : controller_->root_speed();
    // Uses the mean of the previous and the new speed: from 1 to 3 over 0.1 seconds the step is
    // 0.2. It must be worked out before apply_step overwrites the velocity that move_speed reads.
    const float step = (move_speed() + s) * 0.5f * dt;
    ++stats.stand_steps;
    return apply_step(r, s, step, transitioning);
}

// Carries out a step of the given length, but not beyond the distance requested, and leaves unused
// time in frame_time.
int32_t ai_motor::apply_step(const move_step& r, float s, float step, bool transitioning) {
    if (!controller_ || !npc_) return 0;
    // Written before any branch, so the speed queries see the new velocity even if the body does
    // not move here.
    controller_->cur_vel = vec4f{r.direction.x * s, r.direction.y * s, r.direction.z * s, 0.0f};
    if (controller_->animmove_mode != 0) {
        // An animation carries the NPC: its root motion plays for the frame instead.
        const uint32_t since = brain_ ? npc_->ai_clock_ms() - brain_->last_update : 0u;
        const uint32_t frame = uint32_t(controller_->frame_time * 1000.0f);
        controller_->frame_time = 0.0f;
        // Takes the longer of the time since the brain's last update and this frame: 50 ms against
        // 16 ms plays 50. The whole frame is spent, so frame_time was zeroed first.
        npc_->ai_play_root_motion(since > frame ? since : frame);
        return 0;
    }
    const float d = r.distance, t = controller_->frame_time;
    if (step > d) {
        // Returns the time not needed. With 0.2 to go, a step of 0.5 and 0.1 seconds, 0.06 seconds
        // remain and the statistics below are charged 0.04.
        controller_->frame_time = (1.0f - d / step) * t;
        step = d;
    } else {
        controller_->frame_time = 0.0f;
    }
    if (step > 0.0f) {
        npc_->ai_motor_move(vec3f{r.direction.x * step, r.direction.y * step, r.direction.z * step},
                            npc_->ai_yaw());
        stats.distance += step;
        stats.time += t - controller_->frame_time;
        return 0;
    }
    // No movement came out of the step, either for want of speed or because the distance was zero.
    // During a transition that is not reported.
    if (!transitioning && brain_) brain_->on_motor_stalled();
    return 0;
}

// ---- placing by root motion
// --------------------------------------------------------------------------------

int32_t ai_motor::move_ground_step(vec4f position, const weak_ref& blocker, float yaw, uint32_t snap_flags,
                                   const move_step* request, float dt) {
    (void)dt;
    if (!npc_) return 0;
    // True when the thing in the way is the very entity the request is heading for. The placement
    // below is still carried out; the -2 afterwards just tells the caller so.
    const bool blocked = request && request->target_entity.is_alive() && blocker.is_alive() &&
                         blocker.get() == request->target_entity.get();
    // Has to come before the offset is taken, because it may pull position back to what the map
    // allows.
    if (snap_flags != 0) ground_snap(position, snap_flags);
    const vec3f at = npc_->ai_npc_position();
    npc_->ai_motor_move(vec3f{position.x - at.x, position.y - at.y, position.z - at.z}, npc_->ai_yaw());
    // A yaw of -1 means keep the present one.
    if (yaw != -1.0f) set_body_yaw(yaw, "ai_motor::move_ground_step", true);
    return blocked ? -2 : 0;
}

// Traces from the NPC's map position to the wanted one and pulls position back to where the line
// ends if it is blocked. Without a graph or a map cell, position is left as it was.
void ai_motor::ground_snap(vec4f& position, uint32_t flags) {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    const ground::graph* g = m ? m->graph() : nullptr;
    if (!g) return;
    const map_position from = m->current_map_position();
    if (from.cell < 0) return;
    const vec3f to{position.x, position.y, position.z};
    map_position reached;
    // The map's soft obstacles (context 0) first; blocked, an object with a second shape tries the
    // hard ones alone (context 1), which a move may pass when only a soft one stood in its way.
    bool free = g->trace_to(from, to, reached, g->context(0), npc_->ai_path_shape(), nullptr, true, nullptr);
    if (reached.cell < 0) return;
    if (!free) {
        const plat::pathkit::shape* alt = npc_->ai_path_shape_alt();
        // The NPC's own second shape has priority; the map's is used when it has none.
        if (!alt) alt = m->second_shape();
        if (alt && g->context(1)) {
            // Overwrites both free and reached, so the second trace alone decides the result from
            // here on.
            free = g->trace_to(from, to, reached, g->context(1), alt, nullptr, true, nullptr);
            if (reached.cell < 0) return;
        }
    }
    const vec4f w = g->to_world(reached);
    if (!free) {
        const float dx = w.x - position.x, dy = w.y - position.y, dz = w.z - position.z;
        // Reports the squared distance lost, which must be measured before position is
        // overwritten.
        npc_->ai_snap_pullback(dx * dx + dy * dy + dz * dz);
        position = vec4f{w.x, w.y, w.z, position.w};
    }
    // Closes nine tenths of the height gap, so steps in the ground are smoothed: a position at 2.0
    // over ground at 1.0 ends at 1.1. After a pullback the heights already agree and this adds
    // nothing.
    if (brain_ && brain_->follows_height(flags)) position.y += (w.y - position.y) * 0.9f;
}

// ---- cover links ------------------------------------------------------------------------------------------

int32_t ai_motor::start_link(uint32_t flags) {
    if (!controller_) return 2;
    // Returns 0 although no plan was made here. If link_plan is still empty when the motion
    // finishes, link_hop_done ends the link with 1.
    if (brain_ && brain_->takes_link_over()) return 0;
    const waypoint* n = controller_->goal.next();
    if (!n || n->link_idx == 0xFFFF) return 2;
    // Of the waypoint's own flags, just no_groups is passed on.
    return controller_->jump_link(n->link_idx, flags | (n->flags & waypoint::no_groups));
}

// Plays the planned hops over the frame, cut into slices at the step events. Returns 1 when the
// link is over, 0 when it goes on next frame, -3 when there is no next event, or the nonzero
// result of start_link.
int32_t ai_motor::link_update() {
    if (!controller_ || !npc_) return 1;
    if (controller_->link_plan.empty()) {
        const int32_t r = start_link(0);
        if (r != 0) return r;
    }
    int32_t ms = int32_t(controller_->frame_time * 1000.0f);
    do {
        const uint32_t now = npc_->ai_clock_ms();
        // The clock stands at the end of the frame, so the unspent part starts ms before it. With
        // now at 1000 and 33 ms left, t0 is 967; an event at 980 gives a slice of 13 and the next
        // round starts at 980.
        const uint32_t t0 = now - uint32_t(ms);
        uint32_t at = 0;
        if (npc_->ai_next_step_event(t0, now, at) <= 0) return -3;
        const uint32_t slice = at > t0 ? at - t0 : 0;
        controller_->auto_movement(slice, weak_ref(), nullptr, 0x3);
        ms -= int32_t(slice);
        if (ms < 0) ms = 0;
        controller_->frame_time = float(ms) * 0.001f;
        // Checked after the slice has been moved, so a hop is closed from where its motion really
        // ended. Time still left goes to the next hop in the same frame.
        if (npc_->ai_motion_finished() && link_hop_done(false, slice) == 1) return 1;
    } while (controller_->frame_time >= 0.001f);
    // Less than a millisecond cannot be sliced and is dropped.
    controller_->frame_time = 0.0f;
    return 0;
}

// Closes the current hop, the last entry of the plan, and decides whether another follows: 0 to go
// on, 1 when the link is finished.
int32_t ai_motor::link_hop_done(bool aborted, uint32_t time_used) {
    if (!controller_ || !npc_) return 1;
    std::vector<ai_animation::link_hop>& plan = controller_->link_plan;
    movement_goal& goal = controller_->goal;
    const uint32_t now = npc_->ai_clock_ms();
    if (plan.empty()) return 1;
    if (!aborted) {
        // Copied because pop_back removes the entry, while hop.to is still needed further down.
        const ai_animation::link_hop hop = plan.back();
        // The link point held both covers for the hop.
        if (!goal.waypoints.empty() && goal.waypoints.back().movement_type == waypoint::link) {
            waypoint& w = goal.waypoints.back();
            w.lock2.unlock(w.lock2.reuse_delay(), now);
            w.lock.unlock(w.lock.reuse_delay(), now);
        }
        npc_->ai_arrived_at_cover(hop.to);
        plan.pop_back();
        const cover_record* end = hop.to.get<cover_record>();
        // The correction is left out in attack mode and when the hop used no time. A gap of 0.1 on
        // any one axis is enough to trigger it.
        if (!controller_->attack_mode && time_used > 0 && end) {
            // A hop that ends off its cover is put onto it.
            const vec3f p = npc_->ai_npc_position();
            const vec3f& c = end->position;
            if (std::fabs(p.x - c.x) >= 0.1f || std::fabs(p.y - c.y) >= 0.1f || std::fabs(p.z - c.z) >= 0.1f)
                npc_->ai_motor_move(vec3f{c.x - p.x, c.y - p.y, c.z - p.z}, npc_->ai_yaw());
        }
        if (!plan.empty() && !goal.waypoints.empty() && brain_) {
            const weak_ref named = brain_->named_cover();
            // The front entry is the last hop. If the whole plan leads to the cover the brain has
            // named, the rest is planned afresh from the cover just reached.
            if (named.is_alive() && plan.front().to.get() == named.get()) {
                plan.clear();
                // Plan refers to the controller's own list, which is looked at again after
                // jump_between. If it is still empty, the link ends below with 1.
                if (controller_->jump_between(hop.to, named, 0) == 0 && !plan.empty())
                    goal.retarget_next_cover(named.get<cover_record>());
            }
        }
    } else {
        // An aborted hop counts the NPC as back at the cover it left. The entry stays in the plan,
        // so the same hop can be played again if the brain allows it.
        npc_->ai_arrived_at_cover(plan.back().from);
    }
    if (!plan.empty()) {
        bool attack = false;
        if (!brain_ || brain_->may_start_hop(attack)) {
            controller_->attack_mode = attack;
            return 0;
        }
        // The brain refused the next hop, so the remaining ones are dropped and the link ends
        // here.
        plan.clear();
    }
    return 1;
}

void ai_motor::link_end() {
    if (!controller_ || !npc_) return;
    // The default motion is left out if the brain keeps the link's pose, or if a built-in task is
    // running and the path is complete.
    if (!(brain_ && brain_->keeps_link_pose()) &&
        (!(brain_ && brain_->builtin_task_current()) || !controller_->goal.path_completed()))
        npc_->ai_play_default_motion();
    controller_->clear_default_pose();
    // The hops moved the body without going through the ground step, so its map position is
    // brought up to date from where it now stands.
    if (ai_map_object* m = npc_->ai_map())
        m->update_position(npc_->ai_npc_position(), 0.0f, 1.0f, true, false);
}
