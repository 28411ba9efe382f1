/*
 * Walks an NPC by whole animation steps and bends each one so that it lands where the path needs
 * it. In each move, steer_speed looks along the path from the step's start and writes speed,
 * angles and step type to the graph; the move then plays root motion from one step event to the
 * next. When a step is about to play, plan_step fixes its landing in pos_target and rot_target,
 * and on_movement_event updates mode, foot and passed waypoints. The flags tie these together,
 * with replan asking for a new landing and at_waypoint marking one on a waypoint. Paths are stored
 * backwards: index 0 is the end, the highest index comes next.
 */
#include "ai/motors/ai_step_planned_motor.h"

#include <cmath>
#include <cstring>

#include "ai/brain/base_brain_unit.h"
#include "ai/covers/cover_manager.h"
#include "ai/motors/ai_animation.h"
#include "ai/motors/turn_control.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"

namespace {

constexpr float pi8 = 0.39269909f;
constexpr float deg13 = 0.22689281f;
// This is 180 / pi. Angles are in radians except those sent to the graph as degrees and the limits
// they are compared with.
constexpr float to_deg = 180.0f * 0.31830987f;

uint32_t bits_of(float f) {
    // Copies the bytes because reading a float through an integer pointer is undefined behaviour.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

uint32_t hash_of(const vec4f& p) {
    // Works on exact bits, so even the smallest shift of a waypoint normally counts as a change.
    // steer_speed uses 0 for no target yet.
    return bits_of(p.x) ^ bits_of(p.y) ^ bits_of(p.z);
}

float hdist(const vec4f& a, const vec4f& b) {
    const float dx = b.x - a.x, dz = b.z - a.z;
    return std::sqrt(dx * dx + dz * dz);
}

float dist_sq3(const vec4f& a, const vec4f& b) {
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return dx * dx + dy * dy + dz * dz;
}

bool near_each_axis(const vec4f& a, const vec4f& b, float e) {
    // Tests a box, not a ball: with e = 0.1 an offset of 0.09 on all three axes passes, although
    // it is about 0.156 long.
    return std::fabs(a.x - b.x) <= e && std::fabs(a.y - b.y) <= e && std::fabs(a.z - b.z) <= e;
}

float yaw_to(const vec4f& from, const vec4f& to) {
    return yaw_of(to.x - from.x, to.z - from.z);
}

vec4f along(const vec4f& from, const vec4f& to, float k) {
    // The factor is not limited here; above 1 it runs past the end point, which face_along_path
    // relies on.
    return vec4f{from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k, from.z + (to.z - from.z) * k,
                 0.0f};
}

// The body rotation about the up axis the step ends with, as the sequence player takes it.
vec4f rotation_of(float yaw) {
    // The y part is negated, and yaw_of_rotation undoes exactly this sign: yaw 1 gives y = -0.479
    // and w = 0.878, and reading it back gives 2 * acos(0.878) = 1. Changing one of the two
    // mirrors every planned heading.
    return vec4f{0.0f, -std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)};
}

float yaw_of_rotation(const vec4f& q) {
    // Rounding can push w slightly past 1, where acos would return NaN.
    const float w = q.w > 1.0f ? 1.0f : (q.w < -1.0f ? -1.0f : q.w);
    return wrap_diff(q.y < 0.0f ? 2.0f * std::acos(w) : -2.0f * std::acos(w));
}

// The facing of a cover link: its from-cover's direction; false without the link.
// The cover a path link leaves from; null when the level has no such link.
const cover_record* link_from_cover(const ai_npc* npc, uint16_t link) {
    ai_map_object* m = npc ? npc->ai_map() : nullptr;
    const ground::graph* g = m ? m->graph() : nullptr;
    const cover_manager* covers = g ? g->covers() : nullptr;
    if (!covers || link >= covers->path_links().size()) return nullptr;
    return covers->path_links()[link].from.link.get<cover_record>();
}

bool link_yaw(const ai_npc* npc, uint16_t link, float& yaw) {
    const cover_record* c = link_from_cover(npc, link);
    // A direction of 0xFFFF counts as no facing. On false the yaw is left untouched, so callers
    // keep the heading they had.
    if (!c || c->direction == 0xFFFF) return false;
    matrix t;
    c->get_transform(t);
    yaw = yaw_of(t[2][0], t[2][2]);
    return true;
}

} // namespace

uint32_t ai_step_planned_motor::now() const {
    return npc_ ? npc_->ai_clock_ms() : 0;
}

vec4f ai_step_planned_motor::position() const {
    const vec3f p = npc_ ? npc_->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    return vec4f{p.x, p.y, p.z, 0.0f};
}

float ai_step_planned_motor::measured_speed() const {
    return controller_ ? controller_->speed_average : 0.0f;
}

bool ai_step_planned_motor::stance_left() const {
    return npc_ && npc_->ai_left_stance();
}

float ai_step_planned_motor::speed_of_type(uint8_t type) const {
    return npc_ ? npc_->ai_move_speed(type, 0, false) : 0.0f;
}

void ai_step_planned_motor::write(param_slot p, float v) const {
    // A graph that lacks the parameter is skipped silently, so the motor also runs with graphs
    // that know only some of them.
    if (!npc_ || params_[p] == 0xFFFF) return;
    if (vs_value* s = npc_->ai_anim_param_slot(params_[p])) s->set_fp32(v);
}

// Even bases stand for pairs chosen by the foot: base 0 is sent as 0 for a left step and 1 for a
// right one, and base 5 as 5 or 6. Base 4 and those from 7 up have no partner and go out
// unchanged.
void ai_step_planned_motor::set_move_type(float base) const {
    // The paired step types: the first of a pair for a left step.
    write(p_move_type, base < 7.0f && base != 4.0f && !left() ? base + 1.0f : base);
}

ai_motor* ai_step_planned_motor::bind(ai_npc* npc) {
    ai_motor::bind(npc);
    // The order must match the param_slot values, because write picks the index by slot.
    static const char* const names[param_slots] = {"move_type", "step_move_speed", "move_speed",
                                                   "lin_accel", "move_yaw_deg",    "body_yaw_deg"};
    for (uint32_t i = 0; i < param_slots; ++i)
        params_[i] = npc ? npc->ai_anim_param_index(names[i]) : 0xFFFF;
    // A motor in hold keeps its mode through reset, and then no idle step type is written over the
    // hold's type either.
    reset(false);
    if (mode != hold) {
        mode = idle;
        write(p_move_type, 7.0f);
    }
    if (controller_ && controller_->goal.waypoints.empty()) start_time = now();
    return this;
}

void ai_step_planned_motor::reset(bool write_params) {
    wp_target = -1;
    step_stamp = 0;
    passed = 0;
    flags = reset_flags;
    // A speed of -1 means not known yet; steer_speed turns it into 0 before using it.
    cur_speed = tgt_speed = -1.0f;
    cur_accel = 0.0f;
    step_length = reset_step;
    target_hash = previous_hash = 0;
    slow_start = 0;
    // A hold survives a reset: only set_hold, a final facing, its deadline or loading a saved
    // state takes the motor out of it.
    if (mode == hold) return;
    mode = idle;
    if (!write_params) return;
    write(p_move_type, 7.0f);
    if (controller_ && controller_->goal.waypoints.empty()) start_time = now();
}

float ai_step_planned_motor::stop_distance(float speed) const {
    // These states win over speed, so the short 0.2 m applies even to a fast NPC.
    if ((npc_ && npc_->ai_anim_state() == 2) || (brain_ && brain_->body_state() == 1)) return 0.2f;
    return speed >= 3.0f ? 1.333f : 0.5f;
}

// Moves a toward b by about k, adjusted so that whole equal changes end exactly on b. From 1 to 2
// with k = 0.3, the quotient 3.33 rounds to 3 and the result is 1.333.
float ai_step_planned_motor::speed_toward(float a, float b, float k) {
    const float d = std::fabs(b - a);
    // Must come first: it finishes the change and leaves only differences larger than k below, so
    // the rounded count is at least 1 and the division is sound.
    if (k + 0.001f > d) return b;
    if (k <= 1e-4f) return a;
    const float n = std::floor(d / k + 0.5f);
    return a + (b - a) / n;
}

// Turns from one yaw toward another by at most limit, taking the shorter way across the wrap: from
// 3.0 toward -3.0 the difference is +0.283, and a limit of 0.1 gives 3.1.
float ai_step_planned_motor::turn_limit(float from, float to, float limit) {
    float diff = wrap_diff(to - from);
    if (diff > limit) diff = limit;
    if (diff < -limit) diff = -limit;
    return wrap_diff(from + diff);
}

// Counts the steps up to a link, the one being planned included; l is the path left after its
// landing and step must be above 0. With equal marks either foot will do and l = 3.2 with step 1
// gives 4.
int32_t ai_step_planned_motor::steps_to_link(float l, float step, bool first_mark, bool second_mark,
                                             bool left_stance) {
    if (first_mark == second_mark) return int32_t(std::floor(l / step + 0.5f)) + 1;
    // With one mark the foot matters, so the count is made even when the stance matches the first
    // mark and odd when it does not: for l = 3.2 and step 1 that is 4 or 5.
    int32_t n = int32_t(std::floor(l / step)) + 1;
    const bool same = !left_stance == !first_mark;
    if ((n % 2 != 0) == same) ++n;
    return n;
}

// Chooses the point from which a link is entered: the waypoint walked just before it, which has
// the next higher index, else the from-cover, else the link's own position. True only when that
// point is within 0.01 of the from-cover on each axis; a bad index leaves land unchanged.
bool ai_step_planned_motor::link_landing(const waypoint_path& path, int32_t link, const vec3f* from_cover,
                                         vec4f& land) {
    const int32_t count = int32_t(path.size());
    if (link < 0 || link >= count) return false;
    const vec4f cover = from_cover ? vec4f{from_cover->x, from_cover->y, from_cover->z, 0.0f} : vec4f{};
    if (link + 1 < count)
        land = path[size_t(link + 1)].pos;
    else
        land = from_cover ? cover : path[size_t(link)].pos;
    return from_cover && near_each_axis(land, cover, 0.01f);
}

float ai_step_planned_motor::yaw_blend(float from, float to, float k) {
    // Blends along the shorter turn, with k = 0 keeping from and 1 reaching to; halfway between
    // 3.0 and -3.0 is about pi, not 0.
    return wrap_diff(from + k * wrap_diff(to - from));
}

float ai_step_planned_motor::reach_tolerance(float x) const {
    const vec4f p = position();
    // A planned landing is where the NPC is going to stand anyway, so its distance is added to the
    // tolerance. At 0.6 m from it and 1.5 m/s the result is 0.7 + 0.5 = 1.2 m, unless x is larger.
    const float base = (flags & replan) ? 0.1f : std::sqrt(dist_sq3(p, pos_target)) + 0.1f;
    const float v = controller_ ? std::sqrt(dist_sq3(vec4f{}, controller_->cur_vel)) : 0.0f;
    if (v < 0.2f) return x > base ? x : base;
    float s = 0.0f;
    if ((npc_ && npc_->ai_anim_state() == 2) || (brain_ && brain_->body_state() == 1))
        s = 0.2f;
    else
        s = v < 3.0f ? 0.5f : 1.333f;
    return x > base + s ? x : base + s;
}

int32_t ai_step_planned_motor::advance_passed(bool& any) {
    any = passed != 0;
    // The bound is taken once, while the controller's call may change passed itself. Only when it
    // did not are passed and wp_target lowered here, as both count from the next waypoint, which
    // has just gone. A waypoint that is not ground ends the loop and is left to the controller.
    for (int32_t n = passed; n > 0 && controller_; --n) {
        const waypoint* next = controller_->goal.next();
        if (!next || next->movement_type != waypoint::ground) break;
        const int32_t before = passed;
        int32_t state = 1;
        controller_->do_move_update_waypoint(state, 0);
        if (passed == before) {
            --wp_target;
            --passed;
        }
    }
    return 0;
}

void ai_step_planned_motor::set_hold(bool on) {
    if (on) {
        write(p_move_type, 8.0f);
        mode = hold;
        const uint32_t t = now();
        // Ten seconds ahead, held at the largest value near the end of the clock's range; a
        // wrapped deadline would already be over.
        hold_deadline = t > 0xFFFFFFFFu - 10000u ? 0xFFFFFFFFu : t + 10000u;
        return;
    }
    if (mode != hold) return;
    const bool empty = !controller_ || controller_->goal.waypoints.empty();
    // Chosen from the planned speed, before the next line replaces that with the measured one.
    mode = cur_speed <= 0.2f || empty ? idle : walking;
    cur_speed = measured_speed();
    if (stance_left())
        flags &= ~left_step;
    else
        flags |= left_step;
}

void ai_step_planned_motor::request_final_facing(bool at_once) {
    if (mode == idle) return;
    flags |= final_facing;
    // Without a request the graph gets new angles and a new step type, but the acceleration is
    // left alone.
    if (at_once) steer_speed(nullptr);
}

bool ai_step_planned_motor::face_along_path() {
    if (mode == idle || !controller_) return false;
    const waypoint_path& path = controller_->goal.waypoints;
    const vec4f p = position();
    if (!path.empty()) {
        face_target = path.front().pos;
    } else if ((flags & from_npc) || near_each_axis(pos_target, p, 0.1f)) {
        const vec3f f = npc_ ? npc_->ai_facing() : vec3f{0.0f, 0.0f, 1.0f};
        face_target = vec4f{p.x + 3.0f * f.x, p.y + 3.0f * f.y, p.z + 3.0f * f.z, 0.0f};
    } else {
        const float d = std::sqrt(dist_sq3(p, pos_target));
        // The factor 3 / d puts the point 3 m from the NPC whatever the landing's distance: at d =
        // 0.5 it is 6. A distance of zero has no direction and gives the NPC's own position.
        face_target = d > 0.0f ? along(p, pos_target, 3.0f / d) : p;
    }
    flags |= final_facing | face_target_set;
    return true;
}

bool ai_step_planned_motor::set_face_target(const vec4f& p) {
    if (mode == idle) return false;
    face_target = p;
    flags |= final_facing | face_target_set;
    return true;
}

void ai_step_planned_motor::clear_face_target() {
    // The flags must go first, since retarget returns at once while a face target is set.
    flags &= ~uint32_t(final_facing | face_target_set);
    retarget();
}

void ai_step_planned_motor::on_mode_change(uint8_t from, uint8_t to) {
    (void)from;
    if (to != 0) {
        start_time = 0;
        return;
    }
    // Comes before the measurements because it overwrites the speed and the foot flags read
    // afterwards.
    reset(true);
    start_time = now();
    cur_speed = measured_speed();
    if (stance_left())
        flags |= left_step;
    else
        flags &= ~left_step;
    // At 0.2 m/s or less the NPC counts as standing, and the graph keeps the idle type that reset
    // wrote.
    if (cur_speed <= 0.2f) {
        cur_speed = 0.0f;
        if (mode == idle) return;
    } else {
        const float lo = speed_of_type(1), hi = speed_of_type(5);
        if (cur_speed < lo) cur_speed = lo;
        // The upper limit applies only when it lies above the lower one; a missing speed reported
        // as 0 would otherwise stop a moving NPC.
        if (hi > lo && cur_speed > hi) cur_speed = hi;
    }
    // The graph belongs to the current motor: a ground walk's graph may blend by "move_yaw_deg" too.
    if (controller_ && controller_->current_motor() == this) steer_speed(nullptr);
}

void ai_step_planned_motor::on_movement_event(const str_shared& name) {
    if (name.is_null() || !controller_) return;
    const char* n = name.c_str();
    const bool idle2walk_l = !std::strcmp(n, "idle2walk_l"), idle2walk_r = !std::strcmp(n, "idle2walk_r");
    const bool walk_l = !std::strcmp(n, "walk2walk_l"), walk_r = !std::strcmp(n, "walk2walk_r");
    const bool plain_start = !std::strcmp(n, "idle2walk"), stop = !std::strcmp(n, "walk2idle");
    if (!(idle2walk_l || idle2walk_r || walk_l || walk_r || plain_start || stop)) return;
    const waypoint_path& path = controller_->goal.waypoints;
    const int32_t count = int32_t(path.size());
    // A plain start with a face target set leaves nothing to walk, so the whole path counts as
    // passed.
    if ((flags & face_target_set) && plain_start) {
        passed = count;
        wp_target = -1;
    } else if (wp_target != -1 && (wp_target != 0 || (flags & at_waypoint)) &&
               (plain_start || walk_r || walk_l)) {
        // A step that lands on its waypoint passes that one too: with wp_target 2 this makes 3
        // passed, otherwise 2.
        if (flags & at_waypoint) {
            passed = wp_target + 1;
            wp_target = -1;
        } else {
            passed = wp_target;
        }
    }
    // Set only after the passed count has been worked out from at_waypoint.
    flags |= reset_flags;
    // Walking goes on only if the next waypoint is on the ground and the path has more than the
    // passed points. Otherwise, and after a plain start, the motor falls back to idle.
    if (!path.empty() && path.back().movement_type == waypoint::ground && !plain_start && count > passed) {
        if (idle2walk_l || idle2walk_r) {
            mode = starting;
        } else if (walk_l || walk_r) {
            if (mode == hold) {
                cur_speed = measured_speed();
            } else {
                mode = walking;
                // The step that starts now is played at the speed steer_speed aimed for, which
                // becomes the base of the next change.
                cur_speed = tgt_speed;
            }
            // Each walking step uses up one of the two that slow_start_step reserves; until they
            // are gone steer_speed does not accelerate.
            if (slow_start > 0) --slow_start;
        } else {
            mode = stopping;
            write(p_move_type, 7.0f);
            cur_speed = 0.0f;
        }
        // A stop event names no foot, so the flag keeps the last one.
        if (idle2walk_l || walk_l) flags |= left_step;
        if (idle2walk_r || walk_r) flags &= ~left_step;
        return;
    }
    mode = idle;
    write(p_move_type, 7.0f);
}

int32_t ai_step_planned_motor::move(const move_step& r, bool transitioning) {
    (void)transitioning;
    if (!npc_ || !controller_) return 0;
    const int32_t s = steer_speed(&r);
    if (s != 0) return s;
    int32_t ms = int32_t(controller_->frame_time * 1000.0f);
    for (;;) {
        const uint32_t t = now();
        // The clock stands at the frame's end, so t0 is the start of the time still to be played.
        // For t = 1000 and 33 ms left it is 967; an event at 980 plays 13 ms, leaves 20 and makes
        // the next pass start at 980.
        const uint32_t t0 = t - uint32_t(ms);
        // A start time not before now is moved back to the start of this slice; plan_step would
        // otherwise refuse a step that began inside the frame as older than the walk.
        if (start_time != 0 && start_time >= t) start_time = t0;
        uint32_t at = 0;
        const int32_t e = npc_->ai_next_step_event(t0, t, at);
        if (e < 0) {
            log_printf("!is_scripted!!![%s]", npc_->ai_npc_name());
            return 2;
        }
        if (e == 0) return 2;
        const int32_t slice = at > t0 ? int32_t(at - t0) : 0;
        npc_->ai_play_root_motion(uint32_t(slice));
        ms -= slice;
        if (ms < 0) ms = 0;
        // Written back after each slice, so that whatever ends the loop, the controller sees only
        // the time not yet played.
        controller_->frame_time = float(ms) * 0.001f;
        if (controller_->frame_time < 0.001f) {
            controller_->frame_time = 0.0f;
            return 0;
        }
        // steer_speed cleared this flag before the loop, so finding it set means that the target
        // was chosen again while the slice played. The rest of the frame goes back to the
        // controller.
        if (flags & cut_short) return 2;
        // A slice that used nothing cannot end the frame: the next event lies past it.
        if (slice == 0) return 2;
    }
}

// Fits the target waypoint to a path that has changed. While a landing is still to be planned it
// searches from the NPC; with a fixed landing it tries to keep that landing and sets cut_short
// when it no longer fits.
void ai_step_planned_motor::retarget() {
    if ((flags & face_target_set) || !controller_) return;
    const waypoint_path& path = controller_->goal.waypoints;
    const int32_t count = int32_t(path.size());
    // Remembered here because the flag is cleared before the search that depends on it.
    const bool was_at = (flags & at_waypoint) != 0;
    wp_target = 0;
    passed = 0;
    flags &= ~at_waypoint;
    if (count == 0) return;
    if (flags & replan) {
        vec4f p = position();
        ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
        const map_position at = m ? m->current_map_position() : map_position{};
        // Map positions are whole millimetres in the plane, so 1500 becomes 1.5 m; the height
        // stays the NPC's own. A negative cell means no map position, and the NPC's is used.
        if (at.cell >= 0) p = vec4f{float(at.x) * 0.001f, p.y, float(at.y) * 0.001f, 0.0f};
        wp_target = count - int32_t(nearest_waypoint(p));
        flags |= cut_short;
        return;
    }
    flags &= ~uint32_t(at_waypoint | from_npc);
    if (was_at) {
        // The old landing was on a waypoint. If the new path still has that point, the step stays
        // as planned; the search runs from the next waypoint toward the end, so the earliest match
        // wins.
        for (int32_t i = count; i-- > 0;)
            if (near_each_axis(path[size_t(i)].pos, pos_target, 0.01f)) {
                wp_target = count - 1 - i;
                flags |= at_waypoint;
                return;
            }
    }
    const uint32_t b = nearest_waypoint(pos_target);
    wp_target = count - int32_t(b);
    const waypoint& w = path[b == 0 ? 0 : b - 1];
    const float d2 = dist_sq3(pos_target, w.pos);
    if (d2 > 0.001f) {
        const float len = std::sqrt(dist_sq3(step_origin, w.pos));
        if (len > 0.0f) {
            const float proj = ((pos_target.x - step_origin.x) * (w.pos.x - step_origin.x) +
                                (pos_target.z - step_origin.z) * (w.pos.z - step_origin.z)) /
                               len;
            // The landing still carries the step its full length toward the waypoint, give or take
            // 0.01, so it is kept without cutting the frame.
            if (proj >= step_length - 0.01f) return;
        }
    }
    if (d2 > 0.0f)
        flags |= cut_short;
    else
        flags |= at_waypoint;
}

// Searches from the current target toward the path's end for the ground segment closest to p and
// returns the path size less the index found, or 0 for an empty path. The waypoint at a segment's
// far end is chosen when p lies beside the segment, since the near one is already behind.
uint32_t ai_step_planned_motor::nearest_waypoint(const vec4f& p) const {
    if (!controller_) return 0;
    const waypoint_path& path = controller_->goal.waypoints;
    const int32_t count = int32_t(path.size());
    if (count == 0) return 0;
    int32_t ahead = wp_target >= 0 ? wp_target : passed;
    int32_t i = count - 1 - ahead;
    if (i < 0) i = 0;
    if (i > count - 1) i = count - 1;
    int32_t best = i;
    float best_d2 = dist_sq3(p, path[size_t(i)].pos);
    float walked = 0.0f;
    for (int32_t j = i; j > 0; --j) {
        const waypoint& a = path[size_t(j)];
        const waypoint& b = path[size_t(j - 1)];
        if (a.movement_type != waypoint::ground || b.movement_type != waypoint::ground) break;
        const float sx = b.pos.x - a.pos.x, sy = b.pos.y - a.pos.y, sz = b.pos.z - a.pos.z;
        const float len2 = sx * sx + sy * sy + sz * sz;
        // Adds squared lengths, so a single 5 m segment counts 25 and is examined, while one of 6
        // m counts 36 and ends the search.
        walked += len2;
        if (walked >= 30.0f) break;
        float t =
            len2 > 0.0f ? ((p.x - a.pos.x) * sx + (p.y - a.pos.y) * sy + (p.z - a.pos.z) * sz) / len2 : 0.0f;
        int32_t cand = j - 1;
        vec4f foot = b.pos;
        if (t <= 0.0f) {
            foot = a.pos;
            cand = j;
        } else if (t < 1.0f) {
            foot = vec4f{a.pos.x + sx * t, a.pos.y + sy * t, a.pos.z + sz * t, 0.0f};
        }
        const float d2 = dist_sq3(p, foot);
        if (d2 < best_d2) {
            // Being near is not enough across a wall: beyond a squared distance of 0.1 the NPC
            // needs a direct path to the waypoint's node.
            const bool reachable = d2 <= 0.1f || !npc_ || npc_->ai_direct_path(path[size_t(cand)].node);
            if (reachable) {
                best_d2 = d2;
                best = cand;
            }
        }
        // p lies practically on this segment, so later ones cannot be meaningfully closer, and a
        // path that crosses itself does not pull the target ahead.
        if (t > 0.0f && t < 1.0f && d2 <= 0.001f) break;
    }
    return uint32_t(count - best);
}

// The heading at the path's end, by priority: the goal's own direction, a fixed yaw on the last
// waypoint, the direction of the last segment, and at last the line from the NPC to the goal.
float ai_step_planned_motor::arrival_yaw() const {
    if (!controller_) return 0.0f;
    const movement_goal& goal = controller_->goal;
    const vec4f p = position();
    if (goal.flags & 0x10) {
        const vec4f d = goal.direction_at(p);
        return yaw_of(d.x, d.z);
    }
    const waypoint_path& path = goal.waypoints;
    if (!path.empty() && (path.front().flags & waypoint::yaw_fixed)) return path.front().yaw;
    if (path.size() >= 2) return yaw_to(path[1].pos, path[0].pos);
    return yaw_to(p, goal.position);
}

void ai_step_planned_motor::walking_type(float mv, float fv, bool path_facing) {
    // Angles are in degrees, mv for the travel and fv for the body. Type 0 serves small body
    // turns, travel that clearly parts from the body, and slow walks with a facing set by the
    // path. So mv = 30 with fv = 30 gives type 2, while mv = 30 with fv = -10 gives type 0.
    if (std::fabs(fv) < 6.666f ||
        (std::fabs(mv) >= 3.333f && (mv * fv <= 0.0f || std::fabs(mv) >= 90.0f) &&
         std::fabs(mv - fv) >= 6.666f) ||
        (path_facing && cur_speed < 3.6f)) {
        set_move_type(0.0f);
        if (!path_facing) flags |= waiting;
    } else {
        set_move_type(2.0f);
    }
}

// Starts a standing NPC at a fixed speed with no acceleration. steer_speed calls it after writing
// its own values, so these replace them. The type is written directly because 4 has no left and
// right variants.
void ai_step_planned_motor::slow_start_step(const move_step* r) {
    const float normal = brain_ ? brain_->movement_speed() : 0.0f;
    const float v = speed_of_type(normal >= 2.75f ? 3 : 1);
    cur_accel = 0.0f;
    slow_start = 2;
    tgt_speed = cur_speed = v;
    write(p_step_move_speed, v);
    if (r) {
        write(p_move_speed, v);
        write(p_lin_accel, 0.0f);
    }
    write(p_move_type, 4.0f);
}

// Prepares the next step and returns 0, 1 when there is nothing to walk, or 2 when an idle NPC
// cannot start from here. Without a request it refreshes the graph but neither accelerates, asks
// the brain for a facing nor clears cut_short.
int32_t ai_step_planned_motor::steer_speed(const move_step* r) {
    if (!controller_ || !npc_) return 1;
    const waypoint_path& path = controller_->goal.waypoints;
    const int32_t count = int32_t(path.size());
    if (count == 0) return 1;
    float heading = wrap16(npc_->ai_yaw());
    // 2. Which waypoint the step heads for; a target that moved is chosen again.
    int32_t d = count;
    // Equal bits mean the same target and end the loop. A different target is chosen again, unless
    // it is the waypoint just before the old one or the walk has not begun yet. Three passes bound
    // the work if retarget keeps changing its choice.
    for (int pass = 0; pass < 3; ++pass) {
        d = wp_target >= 0 && wp_target < count ? count - wp_target : count;
        if (flags & at_waypoint) --d;
        if (d < 0) d = 0;
        const int32_t ti = d >= count ? count - 1 : d;
        const uint32_t h = hash_of(path[size_t(ti)].pos);
        if (h == target_hash) break;
        const float v = std::sqrt(dist_sq3(vec4f{}, controller_->cur_vel));
        const bool changed = h != previous_hash && (target_hash != 0 || mode != idle || v > 0.2f);
        target_hash = h;
        previous_hash = ti + 1 < count ? hash_of(path[size_t(ti + 1)].pos) : 0;
        if (!changed) break;
        retarget();
    }
    if (d >= count) d = count - 1;
    // 3. Waypoints the step target has already passed.
    if (r && !(flags & replan) && d > 1) {
        while (d > 0 && path[size_t(d)].movement_type == waypoint::ground) {
            const vec4f& a = path[size_t(d)].pos;
            const vec4f& b = path[size_t(d - 1)].pos;
            const float len = hdist(a, b);
            if (len <= 0.0f) break;
            const float proj =
                ((pos_target.x - a.x) * (b.x - a.x) + (pos_target.z - a.z) * (b.z - a.z)) / len;
            // Moves on while the landing lies inside the next segment's reach: a segment from z =
            // 0 to z = 4 with the landing at z = 0.5 and a step of 0.8 projects to 0.5, so its
            // start is behind.
            if (proj <= 0.0f || proj > step_length) break;
            --d;
        }
    }
    // 4. Where the step starts.
    vec4f origin = pos_target;
    // Once a landing is fixed, the parameters describe the step after it, so position and heading
    // come from the landing and not from the NPC still on its way.
    if (flags & from_npc)
        origin = position();
    else
        heading = yaw_of_rotation(rot_target);
    const float o = heading;
    // 5. The speed wanted.
    const float g = npc_->ai_anim_speed_factor() * (brain_ ? brain_->step_acceleration() : 1.0f);
    const float normal = brain_ ? brain_->movement_speed() : 0.0f;
    if (cur_speed < 0.0f) cur_speed = 0.0f;
    tgt_speed = !r || slow_start != 0 ? cur_speed : speed_toward(cur_speed, normal, g);
    // 6. Walk the path from the target waypoint.
    const float step = step_length;
    bool path_facing = false, final = false;
    int32_t chosen = -1;
    vec4f target = origin;
    // What is left of the step after the path walked so far. With a step of 0.8, a waypoint 0.5 m
    // away leaves 0.3 and one 2 m away gives -1.2, meaning it lies that far past the step.
    float f = step;
    vec4f prev = origin;
    for (int32_t i = d; i >= 0 && f > -20.0f; --i) {
        const waypoint& w = path[size_t(i)];
        if (w.movement_type != waypoint::ground) {
            float ly = 0.0f;
            // A link ends the ground walk; its cover's facing is used only if no fixed yaw on the
            // way has claimed the heading.
            if (w.movement_type == waypoint::link && !path_facing && link_yaw(npc_, w.link_idx, ly)) {
                if (-f > step * lookahead) {
                    const float k = step / -(step * lookahead + f);
                    heading = yaw_blend(heading, ly, k < 1.0f ? k : 1.0f);
                } else {
                    heading = ly;
                }
                path_facing = true;
            }
            break;
        }
        const float seg = hdist(prev, w.pos);
        f -= seg;
        const bool last = i == 0;
        // A fixed yaw counts within 2 m of path, or within 6 m at below 3.6 m/s without motor_40.
        // Close to the path's end it is ignored, as the arrival heading takes over there.
        if ((w.flags & waypoint::yaw_fixed) && !last && f > step - 6.0f &&
            (f > step - 2.0f || (cur_speed < 3.6f && !(w.flags & waypoint::motor_40))) &&
            hdist(w.pos, path[0].pos) > min_step) {
            if (f > -(step * lookahead))
                heading = w.yaw;
            else
                heading = yaw_blend(heading, w.yaw, (f - step) / 6.0f + 1.0f);
            path_facing = true;
        }
        if (f >= 0.1f) {
            target = w.pos;
            chosen = i;
            if (!path_facing && !last) heading = w.yaw;
            prev = w.pos;
            // A patrol mark may not be stepped over: the walk ends here once it lies more than
            // min_step from the start.
            if ((w.flags & waypoint::patrol_mark) && f < step - min_step) break;
            continue;
        }
        chosen = i;
        if (step * lookahead > -f) {
            target = w.pos;
            if (!path_facing) heading = f >= -0.1f ? w.yaw : yaw_to(prev, w.pos);
        } else {
            // The share of the segment that the step covers: with 5 m of segment and f = -4.2 it
            // is 0.8 / 5 = 0.16. Beyond the lookahead the aim is this point, not the distant
            // waypoint.
            const float k = seg > 0.0f ? (seg + f) / seg : 1.0f;
            target = along(prev, w.pos, k < 0.0f ? 0.0f : k);
            if (!path_facing) heading = yaw_to(prev, w.pos);
        }
        break;
    }
    // 7. Without a chosen waypoint.
    bool close = false;
    if (chosen < 0) {
        if (mode == idle) {
            if (r && d < count && path[size_t(d)].movement_type != waypoint::ground) passed = count - d;
            return 2;
        }
        chosen = d > 0 ? d - 1 : 0;
        target = path[size_t(chosen)].pos;
    }
    close =
        (lookahead + 1.0f) * (lookahead + 1.0f) * step * step > dist_sq3(path[size_t(chosen)].pos, origin);
    // 9. The end of the path.
    if (close && chosen == 0) {
        // The arrival begins one step early so that the stop still fits: at a target speed of 1.5
        // and a step of 0.8 that is within 1.3 m of the end.
        const float sd = stop_distance(tgt_speed) + step;
        if (dist_sq3(path[0].pos, origin) <= sd * sd) {
            heading = arrival_yaw();
            final = true;
        }
        path_facing = (path[0].flags & waypoint::yaw_fixed) || path_facing;
    }
    // 10. A requested facing.
    if (flags & final_facing) final = true;
    if (flags & face_target_set) {
        // Measured from where the step will end, since the body stands there when it faces the
        // point.
        heading = yaw_to(target, face_target);
        path_facing = true;
    }
    // 11. Angles of the move and of the body against the step's start.
    const float mv = wrap_diff(yaw_to(origin, target) - o) * to_deg;
    const float fv = wrap_diff(heading - o) * to_deg;
    // 12. The facing override, the slow-down for turns, the acceleration.
    if (r) {
        if (!path_facing && brain_) {
            move_step copy = *r;
            if (brain_->override_move_facing(copy, controller_->frame_time))
                heading = turn_limit(o, yaw_of(copy.facing.x, copy.facing.z), pi8);
        }
        const float slowly = speed_of_type(3);
        // Either angle above 15 degrees lowers the aim to the speed of type 3, again by one change
        // per step.
        if (tgt_speed > slowly && (std::fabs(mv) > 15.0f || std::fabs(fv) > 15.0f))
            tgt_speed = speed_toward(cur_speed, slowly, g);
        // The acceleration that makes this speed change over the step's length: from 1 to 1.5 m/s
        // over 0.8 m it is 0.5 * 1 / 0.8 = 0.625. It may shift by only 0.5 * dt + 0.001 per call,
        // 0.026 for a 0.05 s frame, to keep the graph smooth.
        const float want = step > 0.0f ? (tgt_speed - cur_speed) * cur_speed / step : 0.0f;
        const float lim = 0.5f * controller_->frame_time + 0.001f;
        if (std::fabs(want - cur_accel) <= lim)
            cur_accel = want;
        else
            cur_accel += want > cur_accel ? lim : -lim;
    }
    // 13. The graph's parameters.
    write(p_move_yaw_deg, mv);
    write(p_step_move_speed, tgt_speed);
    write(p_body_yaw_deg, fv);
    if (r) {
        write(p_move_speed, tgt_speed);
        write(p_lin_accel, cur_accel);
    }
    flags &= ~waiting;
    // 14. The step type.
    const bool ground_target = path[size_t(d)].movement_type == waypoint::ground;
    // In the stopping mode no case applies, so the type written by the stop event stays.
    switch (mode) {
    case starting:
    case walking:
        if (final) {
            // Rate -2 keeps the turn rate already stored instead of the brain's default.
            set_turn(heading, "ai_step_planned_motor", controller_->frame_time, -2.0f);
            set_move_type(5.0f);
        } else {
            walking_type(mv, fv, path_facing);
        }
        break;
    case idle:
        if (!ground_target) break;
        {
            flags |= waiting;
            const float reach =
                (npc_->ai_anim_state() == 2 || (brain_ && brain_->body_state() == 1)) ? 0.2f : 0.5f;
            const vec4f p = position();
            const float to_wp = std::sqrt(dist_sq3(p, path[size_t(d)].pos));
            if (to_wp >= reach) {
                // The end is so close that one closing step reaches it, so no walk is started.
                if (d == 0 && to_wp < stop_distance(0.0f) + step)
                    set_move_type(5.0f);
                else if (cur_speed < 0.2f)
                    slow_start_step(r);
                else
                    set_move_type(0.0f);
            } else {
                // Within reach of the waypoint the idle NPC counts as there: it is reported as
                // passed, and the result tells whether path remains (2) or the end is reached (1).
                passed = count - d;
                if (d != 0 && path[size_t(d)].movement_type == waypoint::ground) {
                    if (cur_speed < 0.2f)
                        slow_start_step(r);
                    else
                        set_move_type(0.0f);
                }
                return d != 0 ? 2 : 1;
            }
        }
        break;
    case hold:
        if (final) {
            mode = idle;
            set_turn(heading, "ai_step_planned_motor", controller_->frame_time, -2.0f);
            // A hold gives way to a final facing at once, without waiting for its deadline.
            set_move_type(5.0f);
        } else if (now() < hold_deadline) {
            flags |= waiting;
        } else {
            cur_speed = measured_speed();
            if (stance_left())
                flags |= left_step;
            else
                flags &= ~left_step;
            mode = walking;
            walking_type(mv, fv, path_facing);
        }
        break;
    default:
        break;
    }
    // A call without a request leaves the flag, so a move still in its slice loop can see it.
    if (r) flags &= ~cut_short;
    return 0;
}

// ---- landing each step
// -------------------------------------------------------------------------------------

bool ai_step_planned_motor::plan_step(const step_pose& at, step_record& rec) {
    if (!controller_ || !npc_) return false;
    const waypoint_path& path = controller_->goal.waypoints;
    if (!(rec.flags & step_record::target_requested) || path.empty()) {
        // The step will play unbent, so no known landing remains and the next plan must start from
        // the NPC itself.
        flags |= replan | from_npc;
        return false;
    }
    auto give = [&]() {
        rec.target_pos = pos_target;
        rec.target_rot = rot_target;
        rec.flags |= step_record::position_set | step_record::rotation_set;
    };
    if (!(flags & replan)) {
        // The fixed landing belongs to one step, known by its start time. Asked again for that
        // step, the motor repeats it unchanged and lets steer_speed aim from the landing; another
        // step gets none.
        if (rec.stamp != step_stamp) return false;
        give();
        flags &= ~from_npc;
        return true;
    }
    // The same step from the same origin keeps its landing even when a new plan was asked for, so
    // it is not bent two ways while it plays.
    if (rec.stamp == step_stamp && near_each_axis(rec.origin, step_origin, 0.001f)) {
        give();
        return true;
    }
    // A step that began before the walk did is left as its animation has it.
    if (start_time != 0 && start_time > rec.stamp) return false;
    // The unwarped step: its root's move in its own frame, turned into the NPC's.
    const float ly = rec.start_yaw;
    const float dx = rec.end_pos.x - rec.start_pos.x, dy = rec.end_pos.y - rec.start_pos.y,
                dz = rec.end_pos.z - rec.start_pos.z;
    // A squared move under 0.001, about 3 cm, is no step and gives no useful direction.
    if (dx * dx + dy * dy + dz * dz < 0.001f) return false;
    // First takes the start yaw out of the root's move, then turns it by the NPC's yaw. With a
    // start yaw of pi/2 a move of 1 along x becomes 1 straight ahead, and at body yaw 0 that is 1
    // along z.
    const float c0 = std::cos(-ly), s0 = std::sin(-ly);
    const float lx = dx * c0 + dz * s0, lz = -dx * s0 + dz * c0;
    const float c1 = std::cos(at.yaw), s1 = std::sin(at.yaw);
    vec4f land{at.position.x + lx * c1 + lz * s1, at.position.y + dy, at.position.z - lx * s1 + lz * c1,
               0.0f};
    const float e0 = wrap_diff(at.yaw + (rec.end_yaw - rec.start_yaw));
    float step = std::sqrt(dist_sq3(land, rec.origin)) + 0.001f;
    const int32_t count = int32_t(path.size());
    int32_t first = count - 1 - (wp_target >= 0 ? wp_target : passed);
    if (first < 0) first = 0;
    if (first > count - 1) first = count - 1;
    // Walk the path: project the landing on each segment until it lies on one.
    float heading = e0;
    bool decided = false;
    int32_t chosen = -1;
    vec4f prev = rec.origin;
    float walked = 0.0f;
    for (int32_t i = first; i >= 0; --i) {
        const waypoint& w = path[size_t(i)];
        if (w.movement_type != waypoint::ground) {
            float y = 0.0f;
            if (w.movement_type == waypoint::link && link_yaw(npc_, w.link_idx, y)) {
                heading = y;
                decided = true;
            }
            break;
        }
        const float seg = hdist(prev, w.pos);
        walked += seg;
        chosen = i;
        // A waiting step ignores fixed yaws within 2 m of the path's end.
        if (i != 0 && (w.flags & waypoint::yaw_fixed) && hdist(w.pos, path[0].pos) > min_step &&
            (!(flags & waiting) || hdist(rec.origin, path[0].pos) > 2.0f) && walked < 6.0f &&
            (walked < 2.0f || (cur_speed < 3.6f && !(w.flags & waypoint::motor_40)))) {
            heading = walked < step ? w.yaw : yaw_blend(heading, w.yaw, 1.0f - walked / 6.0f);
            decided = true;
        } else if (!decided) {
            heading = yaw_to(prev, w.pos);
        }
        if ((w.flags & waypoint::patrol_mark) && hdist(rec.origin, w.pos) > min_step && walked <= step) {
            land = w.pos;
            break;
        }
        if (walked >= step) {
            // The landing on this segment, at the step's length from where the step starts.
            const float k = seg > 0.0f ? (seg - (walked - step)) / seg : 1.0f;
            land = along(prev, w.pos, k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k));
            // A sharp turn close to the segment's start, or a short rest of the segment, lands on a point.
            const float rest = seg * (1.0f - k);
            if ((std::fabs(wrap_diff(e0 - heading)) > deg13 && seg * k < step / 3.0f) || rest < step / 3.0f)
                land = k < 0.5f && i + 1 < count && i + 1 <= first ? prev : w.pos;
            break;
        }
        land = w.pos;
        prev = w.pos;
    }
    // Only the length used for later planning is limited; the landing found above stays. The lower
    // bound also keeps the divisions by step valid.
    step = step < min_step ? min_step : (step > max_step ? max_step : step);
    step_length = step;
    // The path starts with a link, so there is no ground to land on; replan stays set and the next
    // step tries again.
    if (chosen < 0) return false;
    if (mode == stopping) {
        if (flags & final_facing) {
            // A face target on the landing itself has no direction, so the heading from the walk
            // stands.
            if ((flags & face_target_set) && !near_each_axis(face_target, land, 0.001f))
                heading = yaw_to(land, face_target);
        } else {
            // A normal stop lands on the goal's position exactly, whatever the step's own length.
            land = controller_->goal.position;
            heading = arrival_yaw();
            // A fixed yaw on the last waypoint is final; the brain is consulted only without one.
            if (!(path.front().flags & waypoint::yaw_fixed) && brain_) {
                move_step q;
                q.target = land;
                q.flags = 0x80;
                q.speed = tgt_speed;
                if (brain_->override_move_facing(q, float(rec.duration_ms) * 0.001f))
                    heading = turn_limit(e0, yaw_of(q.facing.x, q.facing.z), pi8);
            }
            flags |= at_waypoint;
            set_turn(heading, "ai_step_planned_motor", 0.0f, -2.0f);
            chosen = 0;
        }
    } else {
        const waypoint& w = path[size_t(chosen)];
        if (near_each_axis(land, w.pos, 0.01f))
            flags |= at_waypoint;
        else
            flags &= ~at_waypoint;
        // A cover link ahead: equal steps up to its start.
        float l = hdist(land, w.pos);
        int32_t link = -1;
        for (int32_t i = chosen; i > 0 && l < 20.0f; --i) {
            if (path[size_t(i - 1)].movement_type == waypoint::link) {
                link = i - 1;
                break;
            }
            l += hdist(path[size_t(i)].pos, path[size_t(i - 1)].pos);
        }
        const float g = hdist(land, w.pos);
        if (link >= 0) {
            // Side marks are bits 3 and 4 of the link's from-cover.
            const cover_record* from = link_from_cover(npc_, path[size_t(link)].link_idx);
            const bool first_mark = from && (from->allowed_actions & 0x8u);
            const bool second_mark = from && (from->allowed_actions & 0x10u);
            // Spreads the way to the link over equal steps so that the last ends at its start.
            // With step 1 and 3.2 m left after the landing, 4 steps give a factor of 4.2 / 4 =
            // 1.05, and 5 steps give 0.84.
            const int32_t n = steps_to_link(l, step, first_mark, second_mark, stance_left());
            if (n < 2) {
                // Only a step that lands on the link's from-cover turns to the link; another
                // landing keeps the heading its walk gave it.
                float y = 0.0f;
                if (link_landing(path, link, from ? &from->position : nullptr, land) &&
                    link_yaw(npc_, path[size_t(link)].link_idx, y)) {
                    heading = y;
                    decided = true;
                }
                flags |= at_waypoint;
            } else {
                const float k = (step + l) / (float(n) * step);
                land = along(at.position, land, k);
            }
        } else if (g >= step) {
            // Turns in proportion to the way covered, so the heading is reached at the waypoint:
            // with a step of 1 and 3 m left, a quarter of the turn now.
            if (decided) heading = turn_limit(e0, yaw_blend(e0, heading, step / (step + g)), turn_pi);
        } else if (chosen != 0) {
            const bool next_special =
                chosen > 0 && path[size_t(chosen - 1)].movement_type != waypoint::ground;
            if ((w.flags & waypoint::patrol_mark) || next_special) {
                if (std::fabs(g - step) >= 0.1f * step)
                    land = along(at.position, w.pos, 0.5f);
                else {
                    land = w.pos;
                    flags |= at_waypoint;
                }
            }
        } else {
            const float stop = stop_distance(tgt_speed);
            // Leaves the stopping distance free for the stop that follows. With a step of 0.8, 0.3
            // m left and a stop of 0.5, the factor is 0.6 / 1.1 and the landing is 0.5 m short of
            // the end. If the whole way is shorter than the stop, it is halved.
            if (g < stop) {
                const float dd = g + step;
                land = along(at.position, w.pos, stop < dd ? (dd - stop) / dd : 0.5f);
            }
        }
        // A heading set by a link or a fixed yaw is not offered to the brain.
        if (!decided) {
            move_step q;
            q.target = w.pos;
            q.flags = 0x80;
            q.speed = tgt_speed;
            if (brain_ && brain_->override_move_facing(q, float(rec.duration_ms) * 0.001f))
                heading = turn_limit(e0, yaw_of(q.facing.x, q.facing.z), pi8);
            else
                heading = turn_limit(e0, heading, turn_pi);
        }
    }
    // Counted from the next waypoint, which is 0, so the number stays usable as the controller
    // removes passed waypoints and advance_passed lowers it.
    wp_target = count - chosen - 1;
    pos_target = land;
    step_origin = rec.origin;
    rot_target = rotation_of(heading);
    // Copies pos_target and rot_target into the record, so both must be set by now.
    give();
    step_stamp = rec.stamp;
    // Cleared last: every earlier exit leaves the request for a landing open.
    flags &= ~replan;
    ++planned_steps;
    return true;
}

// ---- saved state
// -------------------------------------------------------------------------------------------

void ai_step_planned_motor::save_state(archive_stream& ar) {
    const uint32_t t = now();
    vec3f p{pos_target.x, pos_target.y, pos_target.z};
    io(ar, "_pos_target", p);
    io(ar, "_rot_target", rot_target);
    // A target of -1 is stored as the largest unsigned value and turns back into -1 on loading.
    uint32_t w = uint32_t(wp_target);
    io(ar, "_wp_target", w);
    io(ar, "_cur_speed", cur_speed);
    io(ar, "_tgt_speed", tgt_speed);
    io(ar, "_cur_accel", cur_accel);
    io(ar, "_mode", mode);
    io(ar, "_flags", io_flags(flags));
    uint32_t st = start_time, mst = step_stamp;
    // Times are stored as ages against the clock, because the clock's value at loading need not
    // match the one at saving.
    io(ar, "start_time", io_time_age(st, t));
    io(ar, "mid_start_time", io_time_age(mst, t));
}

bool ai_step_planned_motor::load_state(archive_stream& ar) {
    const uint32_t t = now();
    // The unsaved fields start over; a hold in progress is replaced by the saved mode.
    mode = idle;
    reset(false);
    vec3f p{0.0f, 0.0f, 0.0f};
    vec4f rot{0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t w = 0xFFFFFFFFu, fl = reset_flags, st = 0, mst = 0;
    float cs = -1.0f, ts = -1.0f, ca = 0.0f;
    uint8_t m = idle;
    // The reads follow the order and names of save_state; the defaults above stand for an unset
    // state.
    io(ar, "_pos_target", p);
    io(ar, "_rot_target", rot);
    io(ar, "_wp_target", w);
    io(ar, "_cur_speed", cs);
    io(ar, "_tgt_speed", ts);
    io(ar, "_cur_accel", ca);
    io(ar, "_mode", m);
    // Older saves wrote the flags as a plain u32.
    if (ar.next_tag_is(0, archive_tag::u32))
        io(ar, "_flags", fl);
    else
        io(ar, "_flags", io_flags(fl));
    io(ar, "start_time", io_time_age(st, t));
    io(ar, "mid_start_time", io_time_age(mst, t));
    // The values were read into locals, so a failed read leaves the motor in its reset idle state
    // and not half loaded.
    if (ar.failed()) return false;
    pos_target = vec4f{p.x, p.y, p.z, 0.0f};
    rot_target = rot;
    const int32_t count = controller_ ? int32_t(controller_->goal.waypoints.size()) : 0;
    const int32_t wi = int32_t(w);
    // The path may differ from the saved one, so an index outside it becomes no target.
    wp_target = wi >= 0 && wi < count ? wi : -1;
    cur_speed = std::isfinite(cs) ? cs : -1.0f;
    tgt_speed = std::isfinite(ts) ? ts : -1.0f;
    cur_accel = std::isfinite(ca) ? ca : 0.0f;
    // An unknown mode number becomes idle, as the switch in steer_speed has no case for it.
    mode = m > hold ? uint8_t(idle) : m;
    flags = fl;
    start_time = st;
    step_stamp = mst;
    // The deadline is not saved, so a loaded hold gets a full ten seconds again.
    if (mode == hold) hold_deadline = t > 0xFFFFFFFFu - 10000u ? 0xFFFFFFFFu : t + 10000u;
    return true;
}
