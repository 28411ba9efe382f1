/*
 * Moves a walking NPC by sampling planned speed and heading profiles and passing the result to the
 * animation graph and the base motor's steps. The move method is the centre: it makes sure
 * profiles exist, samples them, turns body and legs through move_facing, travels at the graph's
 * root speed and stores the velocity the next plan starts from. Outside a sprint the profiles are
 * rebuilt for each moving step; during one they are kept and shortened by the time used. The wish
 * for a sprint lives in sprint_wanted_ until a plan consumes it, and sprinting_ tells whether one
 * is running.
 */
#include "ai/motors/ai_scripted_motor.h"

#include <cmath>

#include "ai/brain/base_brain_unit.h"
#include "ai/motors/ai_animation.h"
#include "ai/motors/turn_control.h"
#include "ai/navigation/ai_npc.h"
#include "core/console/console_var.h"

extern console_var<int32_t> ai_path_insert_pause_at_obstruction, ai_path_insert_pause_at_est_end;

namespace {

float speed_of(const vec4f& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Reciprocal square root refined by one Newton step, as the blend normalises.
vec4f unit_or_zero(const vec4f& v) {
    const float sq = v.x * v.x + v.y * v.y + v.z * v.z;
    // Written as a negated comparison so that a NaN length also gives the zero vector, not only a
    // zero one.
    if (!(sq > 0.0f)) return vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    float r = 1.0f / std::sqrt(sq);
    r = r * (1.5f - 0.5f * sq * r * r);
    return vec4f{v.x * r, v.y * r, v.z * r, 0.0f};
}

// Plain function for the planner's turn_rate callback. The pointer must have started as a
// base_brain_unit pointer, because the cast back from void adjusts nothing; fill_inputs sets
// callback and turn_user together.
float brain_turn_rate(const void* brain, float speed) {
    return static_cast<const base_brain_unit*>(brain)->turn_rate_at(speed);
}

} // namespace

ai_scripted_motor::~ai_scripted_motor() {
    planner.speed.release();
    planner.heading.release();
    interests.clear();
}

ai_motor* ai_scripted_motor::bind(ai_npc* npc) {
    ai_motor::bind(npc);
    // With sprinting_ false, the next moving step plans again before it samples, so profiles made
    // for an earlier NPC do not steer this one.
    stopped_ = sprint_wanted_ = sprinting_ = false;
    sprint_countdown_ = -1;
    return this;
}

void ai_scripted_motor::set_move_speed(float v) {
    set_param("move_speed", v);
}

float ai_scripted_motor::move_speed() const {
    if (!npc_) return 0.0f;
    float v = 0.0f;
    // A graph without the parameter cannot be read back, so the length of the controller's
    // velocity stands in.
    if (!param("move_speed", v)) return ai_motor::move_speed();
    return v;
}

float ai_scripted_motor::time_left() const {
    if (!planner.speed.empty()) return planner.speed.end_time();
    return ai_motor::time_left();
}

void ai_scripted_motor::set_sprint(bool on) {
    // The wish is dropped whichever way the call goes, even when the state is already right; the
    // graph is written only on a change.
    sprint_wanted_ = false;
    if (on == sprinting_) return;
    sprinting_ = on;
    set_param("sprinting", on ? 1.0f : 0.0f);
}

void ai_scripted_motor::deactivate() {
    // Repeated stops do nothing until begin_step clears the flag, so stops counts one per activity
    // and the speed is not written again.
    if (stopped_) return;
    stopped_ = true;
    sprint_wanted_ = sprinting_ = false;
    sprint_countdown_ = -1;
    planner.speed.release();
    planner.heading.release();
    ++stops;
    if (!brain_ || brain_->motor_may_stop()) set_move_speed(0.001f);
}

float ai_scripted_motor::reach_tolerance(float x) const {
    // A goal with a neighborhood widens the tolerance to at least half of it: 1.0 gives 0.5 for x
    // = 0.1, while x = 0.7 stays. This case returns first, so the 0.3 floor for speeds above 2 m/s
    // applies only to goals without one.
    if (controller_ && controller_->goal.type != 0 && controller_->goal.neighborhood != 0.0f) {
        const float half = controller_->goal.neighborhood * 0.5f;
        return x > half ? x : half;
    }
    if (controller_ && speed_of(controller_->cur_vel) > 2.0f && x < 0.3f) return 0.3f;
    return x;
}

// Needs both the NPC and the controller, which move checks before planning. The brain is optional;
// without it the speeds, the accelerations and the turn callback keep the defaults of
// profile_inputs.
void ai_scripted_motor::fill_inputs(const move_step& r, profile_inputs& in) const {
    const vec3f p = npc_->ai_npc_position();
    in.position = vec4f{p.x, p.y, p.z, 0.0f};
    in.start_speed = speed_of(controller_->cur_vel);
    in.body_yaw = wrap16(npc_->ai_yaw());
    in.eye_yaw = wrap16(npc_->ai_eye_yaw());
    in.move_yaw = wrap16(npc_->ai_move_yaw());
    if (brain_) {
        in.normal_speed = brain_->movement_speed();
        in.normal_accel = brain_->normal_accel();
        in.sprint_speed = brain_->sprint_speed();
        in.sprint_accel = brain_->sprint_accel();
        in.turn_rate = &brain_turn_rate;
        in.turn_user = brain_;
        in.sprint_allowed = brain_->may_sprint() && !brain_->in_close_combat();
    }
    const movement_goal& goal = controller_->goal;
    float fin = goal.wanted_speed(in.position);
    // A negative wanted speed counts as a full stop before the brain clamps it.
    if (fin < 0.0f) fin = 0.0f;
    in.final_speed = brain_ ? brain_->clamp_speed(fin, sprinting_) : fin;
    npc_->ai_strafe_coefs(in.strafe_coef, in.backward_coef, in.nostrafe_speed);
    in.pause_at_obstruction = ai_path_insert_pause_at_obstruction != 0;
    in.pause_at_est_end = ai_path_insert_pause_at_est_end != 0;
    // The reported state alone is not enough: the blocker must still exist, so an obstacle removed
    // in the meantime causes no braking.
    in.obstruction = r.avoidance_state == -1 && r.blocker.is_alive();
    in.obstruction_position = r.avoidance_point;
    in.stopping_distance = goal.stopping_dist;
    in.arrival_direction = goal.direction_at(in.position);
    // The planner gets a pointer to the goal's own waypoints, not a copy, so the path must stay
    // unchanged while the plan is made.
    in.path = &goal.waypoints;
    in.sprint_wanted = sprint_wanted_;
    vec3f v{0.0f, 0.0f, 0.0f};
    // Only an entity target runs; a cover link holds no object.
    const weak_ref t = goal.target[0].type == vs_value::type_entity ? goal.target_ref(0) : weak_ref();
    // Compares the squared speed, so 0.25 means 0.5 m/s: a target moving at (0.4, 0, 0.4) gives
    // 0.32 and counts as running, one at (0.3, 0, 0.3) gives 0.18 and does not.
    in.target_runs =
        t.is_alive() && npc_->ai_object_velocity(t, v) && v.x * v.x + v.y * v.y + v.z * v.z > 0.25f;
    in.has_stopping_motion = npc_->ai_has_stopping_motion();
}

bool ai_scripted_motor::plan_profiles(const move_step& r) {
    profile_inputs in;
    fill_inputs(r, in);
    // Cleared only after fill_inputs has copied it: a wish serves one plan, whether or not a
    // sprint comes of it.
    sprint_wanted_ = false;
    const bool ok = planner.plan(in);
    if (ok) ++stats.plans;
    if (ok && planner.sprint_started) {
        // Set to false first so that set_sprint does not return early and writes the graph
        // parameter even when a sprint was already running.
        sprinting_ = false;
        set_sprint(true);
        sprint_countdown_ = planner.sprint_points;
        ++stats.sprints;
    }
    return ok;
}

int32_t ai_scripted_motor::move(const move_step& r, bool transitioning) {
    if (!npc_ || !controller_) return 0;
    // Taken once at the start: apply_step spends the controller's frame time, while the profiles
    // are advanced further down by the frame as it began.
    const float dt = controller_->frame_time;
    if (r.step_length < 1e-5f) {
        move_facing(r);
        const int32_t res = stand_step(r, transitioning);
        set_move_speed(0.0625f);
        return res;
    }
    if (!sprint_wanted_ && ((r.flags & 8) || (brain_ && brain_->wants_sprint()))) sprint_wanted_ = true;
    if (sprinting_ && brain_ && !brain_->may_sprint()) stop_sprint();
    // A running sprint keeps its profiles as long as both have points; losing either one forces a
    // new plan.
    if (!sprinting_ || planner.speed.empty() || planner.heading.empty()) {
        if (!plan_profiles(r)) {
            move_facing(r);
            const int32_t res = stand_step(r, transitioning);
            set_move_speed(r.speed);
            return res;
        }
    }
    float d = 0.0f, v = 0.0f;
    planner.sample_speed(dt, d, v);
    if (brain_) v = brain_->clamp_speed(v, sprinting_);
    const profile_vector& sp = planner.speed;
    // A fixed speed at the first point, or one ahead that is lower than the present speed, ends
    // the sprint: 5 m/s before a point fixed at 2 ends it, 2 before 5 does not. The speed was
    // clamped above while the sprint still counted, so this frame uses that value.
    if (sp.size() >= 2 && ((sp[0].flags & profile_point::speed_fixed) ||
                           ((sp[1].flags & profile_point::speed_fixed) && sp[0].speed > sp[1].speed))) {
        sprint_wanted_ = false;
        if (sprinting_) {
            sprinting_ = false;
            set_param("sprinting", 0.0f);
        }
    }
    set_move_speed(v);
    note_step(v, r);
    if (sprinting_) {
        stats.sprint_time += dt;
        if (v > stats.sprint_top) stats.sprint_top = v;
    }
    move_step copy = r;
    const float rate = brain_ ? brain_->turn_rate_at(v) : 6.0f;
    const float yaw = planner.sample_heading(wrap16(npc_->ai_yaw()), dt, rate * dt);
    // Yaw is measured from the z axis toward x, hence sine in x and cosine in z. Only the copy
    // gets this facing; the step itself still follows the request.
    copy.facing = vec4f{std::sin(yaw), 0.0f, std::cos(yaw), 0.0f};
    move_facing(copy);
    float s, step;
    if (transitioning) {
        s = controller_->root_motion_speed(dt);
        step = s * dt;
    } else {
        s = controller_->root_speed();
        // A graph with no root speed yet must not freeze the NPC: the planned speed replaces it,
        // so 0 with v = 2 and dt = 0.05 gives a step of 0.1. If the step is still nothing, the
        // profile's own distance is used.
        if (s < 1e-7f) s = v;
        step = s * dt;
        if (std::fabs(step) < 1e-7f) step = d;
    }
    int32_t res = apply_step(r, s, step, transitioning);
    if (sprinting_ && res == 0) {
        const uint16_t before = planner.speed.size();
        const vec3f p = npc_->ai_npc_position();
        const vec4f at{p.x, p.y, p.z, 0.0f};
        profile_planner::advance(planner.speed, dt, at);
        const int32_t removed = int32_t(before) - int32_t(planner.speed.size());
        // Counts down by the profile points used up. With 3 left, removing one leaves 2; removing
        // two more ends the sprint, because 2 is not greater than 2.
        if (sprint_countdown_ > removed)
            sprint_countdown_ -= removed;
        else
            stop_sprint();
        profile_planner::advance(planner.heading, dt, at);
        if (planner.speed.empty()) res = 1;
    } else {
        stop_sprint();
    }
    // Stores the planned speed along the request's direction, not the root speed travelled;
    // fill_inputs reads it back as the next start speed.
    controller_->cur_vel = vec4f{r.direction.x * v, r.direction.y * v, r.direction.z * v, 0.0f};
    return res;
}

void ai_scripted_motor::note_step(float v, const move_step& r) {
    if (v > stats.top_speed) stats.top_speed = v;
    // A waypoint passed since the last step that is not the goal's end is a corner of the walk,
    // taken at the speed of the step that reached it.
    const movement_goal& goal = controller_->goal;
    // Must run before last_speed is overwritten, since the corner is charged with the speed of the
    // previous step.
    if (goal.progress > stats.progress && goal.waypoints.size() > 0) {
        ++stats.corners;
        if (stats.slowest_corner < 0.0f || stats.last_speed < stats.slowest_corner)
            stats.slowest_corner = stats.last_speed;
    }
    stats.progress = goal.progress;
    stats.last_speed = v;
    if (r.direction.x != 0.0f || r.direction.z != 0.0f)
        stats.last_leg_yaw = yaw_of(r.direction.x, r.direction.z);
}

// ---- facing while moving -------------------------------------------------------------------------------

float ai_scripted_motor::blend_interests(vec4f& u) {
    u = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    const uint32_t now = npc_ ? npc_->ai_clock_ms() : 0;
    interests.prune(now);
    float w = 0.0f;
    const vec3f c = npc_ ? npc_->ai_center() : vec3f{0.0f, 0.0f, 0.0f};
    look_item item;
    for (uint32_t i = 0; interests.item_at(i, item); ++i) {
        // The running direction starts at zero, so the first item with any weight gives its full
        // direction after normalising and only w tells how strong it is. Weights combine without
        // passing 1: two items of 0.5 give 1 - 0.5 * 0.5 = 0.75.
        const float b = item.weight(now);
        const vec4f v = unit_or_zero(vec4f{item.pos.x - c.x, item.pos.y - c.y, item.pos.z - c.z, 0.0f});
        u = unit_or_zero(vec4f{u.x + (v.x - u.x) * b, u.y + (v.y - u.y) * b, u.z + (v.z - u.z) * b, 0.0f});
        w = 1.0f - (1.0f - b) * (1.0f - w);
    }
    return w;
}

void ai_scripted_motor::move_facing(const move_step& r) {
    if (!npc_ || !controller_) return;
    const move_step copy = r;
    const float dt = controller_->frame_time;
    if (brain_ && brain_->override_move_facing(copy, dt)) return;
    const float move_yaw = yaw_of(copy.direction.x, copy.direction.z);
    const float offset = controller_->move_facing_value();
    // An index of 0xFFFF means the graph cannot turn the legs apart from the body. The body then
    // follows the travel itself, less the controller's offset, and the interests are not
    // consulted.
    if (npc_->ai_anim_param_index("move_yaw") == 0xFFFF) {
        set_turn(wrap16(move_yaw - offset), "ai_scripted_motor::move_facing 1", dt, -1.0f);
        return;
    }
    vec4f u;
    const float w = blend_interests(u);
    // The combined weight slides the facing toward the interests: facing (0, 0, 1), interest (1,
    // 0, 0) and weight 0.5 give a yaw of pi/4.
    const vec4f f0 = copy.facing;
    const vec4f f =
        unit_or_zero(vec4f{f0.x + (u.x - f0.x) * w, f0.y + (u.y - f0.y) * w, f0.z + (u.z - f0.z) * w, 0.0f});
    set_turn(yaw_of(f.x, f.z), "ai_scripted_motor::move_facing 2", dt, -1.0f);
    set_move_yaw(move_yaw, "ai_scripted_motor::move_facing 3", false);
}

void ai_scripted_motor::set_move_yaw(float yaw, const char* tag, bool relative) {
    (void)tag;
    if (!npc_) return;
    const float body = wrap16(npc_->ai_yaw());
    if (relative) yaw = wrap16(body + yaw);
    npc_->ai_set_move_yaw(yaw);
    set_param("rotation_speed", 0.0f);
    float cur = 0.0f;
    if (!param("move_yaw", cur)) return;
    // The graph's parameter is relative to the body and moves only part of the way per call, by
    // the shorter turn. Body 0.5, travel 0.9, current value 0 and k = 0.25 want 0.4 and write 0.1.
    const float wanted = wrap16(wrap_diff(yaw - body));
    const float d = wrap_diff(wanted - wrap16(cur));
    const float dt = controller_ ? controller_->frame_time : 0.0f;
    float k = brain_ ? brain_->move_yaw_factor(move_speed(), dt) : 6.0f * dt;
    // Without the cap a long frame would overshoot: 6 * 0.2 s is 1.2 of the difference.
    if (k > 1.0f) k = 1.0f;
    set_param("move_yaw", wrap16(cur + k * d));
}
