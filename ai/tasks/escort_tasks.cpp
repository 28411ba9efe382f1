/*
 * Runs two escort behaviours as scripted tasks: one takes an NPC ahead of a follower to a goal,
 * the other keeps an NPC close to a leader. In both, pre_update measures distance and sight
 * through the host and writes the answers as precondition bits into the brain's set.
 * default_script_id picks a script from those bits, and start_part and update_part carry out its
 * parts, closing them with part_done or part_failed. start or load_state must have filled in the
 * links before can_activate can say yes. Outputs and the finish signal reach the block that
 * started the task through the brain's callback queue.
 */
#include "ai/tasks/escort_tasks.h"

#include <cmath>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/patrol_path_task.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"
#include "vs/u_vs_core/vs_npc_target.h"

namespace {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;

// The id splits into a word and a bit: id 70 is bit 6 of word 2. The set has five words, so ids
// must stay below 160. Without a brain nothing holds. The cast is there because task_preconds is
// not const; this function only reads.
bool esc_holds(const task_brain* b, uint32_t id) {
    return b && ((const_cast<task_brain*>(b)->task_preconds()[id >> 5] >> (id & 31)) & 1u);
}
// Writes straight into the brain's current set, so a later esc_holds in the same step already sees
// the new value. pre_update depends on that, which makes the order of its blocks matter.
void esc_put(task_brain* b, uint32_t id, bool on) {
    if (!b) return;
    uint32_t& w = b->task_preconds()[id >> 5];
    w = on ? (w | (1u << (id & 31))) : (w & ~(1u << (id & 31)));
}
// Adds in 64 bits and stops at the largest time. With now at 0xFFFFFFF0, a delay of 100 gives
// 0xFFFFFFFF; a wrapped sum of 84 would look like a time long past.
uint32_t esc_after(uint32_t now, uint32_t ms) {
    const uint64_t t = uint64_t(now) + ms;
    return t > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(t);
}
// A value in [a, b] by the engine's random step; a when the range is empty.
float esc_roll(float a, float b) {
    // The random step is drawn before the range is tested, so an empty range uses up a draw too
    // and the engine's sequence does not depend on the configured distances.
    const float r = float(engine_random_step()) / 32767.0f;
    return b > a ? a + r * (b - a) : a;
}
// The second argument is a width, not an upper end: (2000, 1000) draws from 2000 up to 3000.
uint32_t esc_roll_ms(uint32_t base, uint32_t width) {
    return base + engine_random_range(0, width);
}
float esc_dist3(const vec3f& a, const vec3f& b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}
// Leaves out the height. Callers that care about floors compare y themselves.
float esc_dist2(const vec3f& a, const vec3f& b) {
    const float x = a.x - b.x, z = a.z - b.z;
    return std::sqrt(x * x + z * z);
}
// Resolves before asking whether the link is alive, so it takes the link by non-const reference.
// pre_update and default_script_id look at the link alone and rely on start, can_activate or a
// load having resolved it.
bool esc_live(uobject_link& l) {
    return l.resolve() && l.link.is_alive();
}
// Values that are not 32-bit integers read as 0, so a part with other data behaves as if its
// number were 0. An unsigned value above 0x7FFFFFFF comes out negative.
int32_t esc_part_number(const vs_value& v) {
    int32_t n = 0;
    if (v.type == vs_value::type_u32 || v.type == vs_value::type_s32) __builtin_memcpy(&n, v.payload, 4);
    return n;
}

// Timers as milliseconds left: 0 stays 0, a passed time is -1; a loaded 1..0xFFFFFFFE counts from
// now, 0 and 0xFFFFFFFF leave the field as it was.
void esc_io_timer(archive_stream& ar, const char* key, uint32_t& t, uint32_t now) {
    uint32_t left = 0;
    // Time left is stored because the clock may differ after a load: at 5000 a timer set to 7500
    // is written as 2500, and loading it at 100 sets it to 2600. A timer equal to now counts as
    // passed.
    if (ar.is_writer()) left = t == 0 ? 0u : (t > now ? t - now : 0xFFFFFFFFu);
    io(ar, key, left);
    // A writer leaves before the timer is touched; the save_state methods rely on this when they
    // pass fields of a const task.
    if (ar.is_writer() || ar.failed()) return;
    if (left != 0 && left != 0xFFFFFFFFu) t = esc_after(now, left);
}

// The block is not called from here. The brain runs the queue after the current task's update, so
// a handler that starts or resets a task does not change it in the middle of a part.
void esc_queue_output(task_brain* b, vs_escort_block* block, const char* output) {
    if (!b || !block) return;
    const delegate d = block->escort_output(output);
    if (!d.empty()) b->task_queue_callback(d);
}
void esc_queue_finish(task_brain* b, vs_escort_block* block) {
    if (!b || !block) return;
    const delegate d = block->escort_finish();
    if (!d.empty()) b->task_queue_callback(d);
}

} // namespace

// Stands in for a wait point that has no place. Being the NPC's own position, it gives a distance
// of 0, so the scripts treat the NPC as having arrived.
vec3f escort_fallback_point(const escort_host& h) {
    return h.escort_npc_position();
}

// ---- lead ---------------------------------------------------------------------------------------

bool lead_task::start(const lead_params& c, vs_escort_block* by) {
    // A repeated start by the block that is already leading succeeds without changing anything,
    // which keeps the running timers and the drawn distances. A null block gets no such shortcut
    // and starts afresh.
    if (by && by == block && leading()) return true;
    // Resolving changes links and the caller's parameters are const, so the test runs on a copy.
    // config is written only once follower and goal are both live; a refused start leaves the
    // present lead as it was.
    lead_params in;
    in.copy_from(c);
    if (!esc_live(in.follower) || !esc_live(in.goal_point)) return false;
    config.copy_from(in);
    (void)config.next_point.resolve();
    (void)config.wait_point.resolve();
    ++starts;
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    // -1 means that no facing is wanted, and part_lead_face_goal skips the turn when it finds it.
    goal_yaw = -1.0f;
    if (config.flags & exact_rotation) {
        vec3f at, fwd{0.0f, 0.0f, 0.0f};
        if (host) (void)host->escort_place(config.goal_point.link, at, fwd);
        // The yaw is measured from +z towards +x: a forward of (0, 0, 1) gives 0 and (1, 0, 0)
        // gives about 1.571. A forward without a horizontal part gives 0.
        goal_yaw = fwd.x == 0.0f && fwd.z == 0.0f ? 0.0f : std::atan2(fwd.x, fwd.z);
    }
    next_lead_idle = lost_timer = lost_los_timer = 0;
    // A maximum of 0 turns the wait distance off, whatever the minimum says. Otherwise one value
    // is drawn and stored in both ends, so the range has collapsed for the rest of the lead and a
    // save keeps the drawn value.
    if (config.wait_distance_max != 0.0f) {
        config.wait_distance_min = config.wait_distance_max =
            esc_roll(config.wait_distance_min, config.wait_distance_max);
    } else {
        config.wait_distance_min = config.wait_distance_max = 0.0f;
    }
    // Each end gets its default separately: 0 and 6 become the range 4 to 6, while 6 and 0 become
    // 6 to 4, which is empty and yields 6.
    if (config.lead_distance_min == 0.0f) config.lead_distance_min = 4.0f;
    if (config.lead_distance_max == 0.0f) config.lead_distance_max = 4.0f;
    const float l = esc_roll(config.lead_distance_min, config.lead_distance_max);
    config.lead_distance_min = config.lead_distance_max = l;
    // The retrieve distance has to stay at least 1.5 above the lead distance. With a lead distance
    // of 4 the floor is 5.5, so a configured 5 is raised to 5.5.
    const float floor = l + 1.5f;
    if (config.retrieve_distance_min == 0.0f) config.retrieve_distance_min = floor;
    if (config.retrieve_distance_max == 0.0f) config.retrieve_distance_max = floor;
    float r = esc_roll(config.retrieve_distance_min, config.retrieve_distance_max);
    // Written as a negated comparison so that a NaN, which compares false with everything, also
    // ends up at the floor.
    if (!(r > floor)) r = floor;
    config.retrieve_distance_min = config.retrieve_distance_max = r;
    // 0 switches off the success distance in pre_update's success test, leaving the other two ways
    // to succeed.
    if (std::isnan(config.success_distance)) config.success_distance = 0.0f;
    goto_waitpoint = resume_leading = false;
    block = by;
    next_lead_idle = esc_after(now, 10000);
    // -1 means no mark is set; the moved-from-mark condition cannot hold until
    // part_lead_retrieve_wait sets one.
    mark_tolerance = -1.0f;
    return true;
}

void lead_task::reset(const void* by) {
    // While the goal is alive, only the block that started the lead may end it; a call naming
    // another block is ignored. A null caller ends it in any case.
    if (by && config.goal_point.link.is_alive() && by != static_cast<const void*>(block)) return;
    // Dropping the links is what ends the lead, because can_activate needs both follower and goal
    // alive.
    config.follower.reset();
    config.goal_point.reset();
    config.next_point.reset();
    config.wait_point.reset();
    block = nullptr;
}

// The flag is read only when default_script_id chooses a script, so a reselection is forced;
// without it the running script would go on and the change would show later.
void lead_task::set_goto_waitpoint(bool on) {
    goto_waitpoint = on;
    if (host) host->escort_force_reselect();
}
void lead_task::set_resume(bool on) {
    resume_leading = on;
    if (host) host->escort_force_reselect();
}
void lead_task::set_ignore_combat(bool on) {
    config.flags = on ? (config.flags | ignore_combat) : (config.flags & ~uint32_t(ignore_combat));
    if (host) host->escort_force_reselect();
}
void lead_task::soft_stop() {
    // Switches scripts instead of clearing the links, so the task stays willing and the block
    // stays known until a part calls reset.
    switch_script(S::scr_lead_soft_stop);
}

// The output is kept and logged even when no block is there to hear it, as after a load.
void lead_task::fire(const char* output) {
    last_output = output;
    if (host) host->escort_log(output);
    esc_queue_output(brain(), block, output);
}

bool lead_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    task_brain* b = brain();
    if (dead || !host || !esc_live(config.goal_point) || !esc_live(config.follower)) return false;
    if (!host->escort_alive(config.follower.link) || host->escort_blocked()) return false;
    // Damage makes the task give up control, even with ignore_combat set.
    if (esc_holds(b, P::precond_light_damage) || esc_holds(b, P::precond_heavy_damage)) return false;
    // An enemy takes the NPC away from the escort unless combat is ignored or the host's motion is
    // still busy; in the latter case the task holds on until the motion ends.
    return !host->escort_has_enemy() || (config.flags & ignore_combat) || host->escort_motion_busy();
}

void lead_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    // Clears the path after the base has shut its script down, so the next task does not inherit a
    // walk to the escort's goal.
    if (host) host->escort_clear_path();
}

void lead_task::pre_update(uint32_t elapsed) {
    (void)elapsed;
    task_brain* b = brain();
    if (!b || !host || !config.goal_point.link.is_alive()) return;
    const uint32_t now = b->task_now();
    // Read before any bit is rewritten: comparing it with the bit at the end turns a lasting state
    // into one output per change.
    const bool was_lost = esc_holds(b, P::precond_lead_follower_lost);
    vec3f f, fwd;
    // If the follower is gone or has no place, the whole block is skipped and the bits keep their
    // last values, so no lost or found output is fired either.
    const bool follower = config.follower.link.is_alive() && host->escort_place(config.follower.link, f, fwd);
    if (follower) {
        esc_put(b, P::precond_lead_follower_very_close, false);
        esc_put(b, P::precond_lead_follower_moving_towards_me, false);
        const vec3f s = host->escort_npc_position();
        vec3f t, g;
        // Progress is measured towards next_point while it lives, otherwise towards the goal.
        // Without a place for either, the NPC's own position is used; its distance is 0, so the
        // follower cannot count as closer.
        const weak_ref& tr =
            config.next_point.link.is_alive() ? config.next_point.link : config.goal_point.link;
        if (!host->escort_place(tr, t, fwd)) t = s;
        // Both must be within 4 of the target's height, otherwise a follower on another floor
        // could pass for being ahead. On the same level, an NPC 10 away and a follower 7 away sets
        // the bit.
        esc_put(b, P::precond_lead_follower_closer_to_goal,
                std::fabs(s.y - t.y) < 4.0f && std::fabs(f.y - t.y) < 4.0f &&
                    esc_dist2(s, t) > esc_dist2(f, t));
        const float L = lead_distance();
        const float d = esc_dist3(s, f);
        bool ahead = esc_holds(b, P::precond_lead_follower_closer_to_goal);
        // While leading, the path decides who is ahead instead of the straight line, which
        // misjudges a winding route: the path point near the follower must lie more than 2 from
        // the NPC.
        if (cur_scr_id == S::scr_lead_player) {
            vec3f near;
            ahead = host->escort_path_point_near(f, near) && esc_dist2(near, s) > 2.0f;
        }
        // With a lead distance of 4, the follower lags beyond 16 unless it is ahead.
        bool lagging = d > 4.0f * L && !ahead;
        if (d < 4.0f * L) {
            vec3f v;
            if (host->escort_velocity(config.follower.link, v)) {
                const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                const vec3f to{s.x - f.x, s.y - f.y, s.z - f.z};
                const float tl = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
                // The follower must be faster than 3 and head within 60 degrees of the NPC. A
                // velocity of (4, 0, 0) with the NPC at offset (3, 0, 4) gives 12 / (4 * 5) = 0.6
                // and passes. The test on tl avoids dividing by zero when both stand on one spot.
                if (len > 3.0f && tl > 0.0f && (v.x * to.x + v.y * to.y + v.z * to.z) / (len * tl) > 0.5f) {
                    esc_put(b, P::precond_lead_follower_moving_towards_me, true);
                    lagging = false;
                }
            }
        }
        // The two bits are kept as opposites, here and in the sight test below; scripts may be
        // interrupted by either, so change them together.
        esc_put(b, P::precond_lead_follower_not_lagging, !lagging);
        esc_put(b, P::precond_lead_follower_lagging, lagging);
        if (!lagging && d < L) esc_put(b, P::precond_lead_follower_very_close, true);
        if (host->escort_sight(config.follower.link)) {
            esc_put(b, P::precond_lead_have_follower_los, true);
            lost_los_timer = 0;
        } else {
            esc_put(b, P::precond_lead_have_follower_los, false);
            // The timer is started again for as long as the follower is closer to the goal, so one
            // who has run ahead around a corner is not taken for lagging merely because it is
            // unseen.
            if (lost_los_timer == 0 || esc_holds(b, P::precond_lead_follower_closer_to_goal)) {
                lost_los_timer = esc_after(now, esc_roll_ms(2000, 1000));
            } else if (now >= lost_los_timer) {
                // Two to three seconds without sight make even a nearby follower lag. Sight lost
                // at 10000 with a draw of 2500 sets the bit from 12500 on.
                esc_put(b, P::precond_lead_follower_not_lagging, false);
                esc_put(b, P::precond_lead_follower_lagging, true);
            }
        }
        // Must come after the sight test, which may have just set the lagging bit. Lagging has to
        // last three to four seconds without a break to become lost, so a nearby follower who
        // slips out of sight is lost after about five to seven.
        if (esc_holds(b, P::precond_lead_follower_lagging)) {
            if (lost_timer == 0) lost_timer = esc_after(now, esc_roll_ms(3000, 1000));
            if (now >= lost_timer) esc_put(b, P::precond_lead_follower_lost, true);
        } else {
            lost_timer = 0;
            esc_put(b, P::precond_lead_follower_lost, false);
        }
        // With no_def_success the success bit is neither set nor cleared here.
        if (!(config.flags & no_def_success)) {
            esc_put(b, P::precond_lead_success, false);
            // The NPC itself must be at the goal, within 4 on the ground and less than 4 in
            // height. Then the follower must be closer to the goal, very close to the NPC, or
            // inside the success distance.
            if (host->escort_place(config.goal_point.link, g, fwd) && std::fabs(s.y - g.y) < 4.0f &&
                esc_dist2(s, g) <= 4.0f) {
                if (esc_holds(b, P::precond_lead_follower_closer_to_goal) ||
                    esc_holds(b, P::precond_lead_follower_very_close) ||
                    (config.success_distance != 0.0f && esc_dist2(f, s) < config.success_distance))
                    esc_put(b, P::precond_lead_success, true);
            }
        }
        const vec3f m{mark.x, mark.y, mark.z};
        esc_put(b, P::precond_lead_follower_moved_from_mark,
                mark_tolerance != -1.0f && esc_dist3(f, m) > mark_tolerance);
    }
    // Stands outside the follower block and compares with was_lost, so each change is reported
    // once and not on every step.
    const bool lost = esc_holds(b, P::precond_lead_follower_lost);
    if (lost && !was_lost) fire("follower lost");
    if (!lost && was_lost) fire("follower found");
}

void lead_task::carry_task_conditions(const uint32_t* old, uint32_t* next) {
    // A script change starts a new condition set. Without the lost bit in it, the next pre_update
    // would see was_lost as false and fire "follower lost" a second time for the same loss.
    const uint32_t id = P::precond_lead_follower_lost;
    if ((old[id >> 5] >> (id & 31)) & 1u) next[id >> 5] |= 1u << (id & 31);
}

// The order of the tests is the priority: goal out of range, success, wait point, lost, lagging,
// arrived, and only then leading on. The call also changes state, dropping the mark and using up
// the wait and resume flags, so it is no mere query.
uint8_t lead_task::default_script_id() {
    task_brain* b = brain();
    if (!host) return fail_default;
    const vec3f s = host->escort_npc_position();
    vec3f g, f, fwd;
    const bool goal = config.goal_point.link.is_alive() && host->escort_place(config.goal_point.link, g, fwd);
    if (goal && esc_dist3(s, g) > config.max_distance) return S::scr_lead_wait;
    if (esc_holds(b, P::precond_lead_success)) return S::scr_lead_succeed;
    // Every new choice past this point forgets the old mark; part_lead_retrieve_wait sets a fresh
    // one if the chosen script needs it.
    mark_tolerance = -1.0f;
    const bool follower = config.follower.link.is_alive() && host->escort_place(config.follower.link, f, fwd);
    if (config.wait_point.link.is_alive() && goto_waitpoint) {
        vec3f w;
        if (!host->escort_place(config.wait_point.link, w, fwd)) w = escort_fallback_point(*host);
        // The wait ends when the follower has come very close during the waiting script, is inside
        // the wait distance, or a resume was asked for. Both flags are cleared together so that an
        // old resume cannot cut short a later wait point.
        if ((cur_scr_id == S::scr_lead_wait_for_follower &&
             esc_holds(b, P::precond_lead_follower_very_close)) ||
            (follower && config.wait_distance_min != 0.0f && esc_dist3(f, s) < config.wait_distance_min) ||
            resume_leading) {
            goto_waitpoint = resume_leading = false;
            return S::scr_wait_for_speak_finish;
        }
        // Within 0.5 the NPC counts as standing at the wait point and simply waits; farther away
        // it gets the script that goes there.
        return esc_dist3(s, w) > 0.5f ? uint8_t(S::scr_lead_wait_for_follower) : uint8_t(S::scr_lead_wait);
    }
    const float R = retrieve_distance();
    if (esc_holds(b, P::precond_lead_follower_lost)) {
        if (config.flags & retrieve_follower) {
            const float dy = follower ? std::fabs(f.y - s.y) : 0.0f;
            // A height difference of at least R counts by itself, otherwise the ground distance
            // does. With R at 5.5, a follower 6 above and 2 aside gives 6 and is fetched, though
            // the flat distance alone would count as near.
            const float d = dy >= R ? dy : (follower ? esc_dist2(s, f) : 0.0f);
            if (d > config.max_distance) return S::scr_lead_wait_for_follower_idle;
            mark_tolerance = -1.0f;
            return d <= R ? uint8_t(S::scr_lead_retrieve_force) : uint8_t(S::scr_lead_retrieve);
        }
        // A lost follower who is closer to the goal does not stop the NPC: the choice falls
        // through to the tests below and it can lead on.
        if (!esc_holds(b, P::precond_lead_follower_closer_to_goal)) return S::scr_lead_wait_for_follower_idle;
    }
    // Lagging but not yet lost: an NPC that retrieves pauses first, one that does not waits idle.
    if (esc_holds(b, P::precond_lead_follower_lagging) &&
        !esc_holds(b, P::precond_lead_follower_very_close) &&
        !esc_holds(b, P::precond_lead_follower_closer_to_goal))
        return (config.flags & retrieve_follower) ? uint8_t(S::scr_lead_pause)
                                                  : uint8_t(S::scr_lead_wait_for_follower_idle);
    // Success was ruled out above, so the NPC has arrived while the follower has not, and it waits
    // at the goal.
    if (goal && esc_dist3(s, g) <= 4.0f) return S::scr_lead_await_success;
    return S::scr_lead_player;
}

uint8_t lead_task::fail_script_id() const {
    // Replaces only the default answer; a specific script chosen by the base is kept.
    const uint8_t id = scripted_task::fail_script_id();
    return id == fail_default ? uint8_t(S::scr_lead_wait) : id;
}

bool lead_task::goal_on(const weak_ref& o, bool wait_point, uint32_t flags, const char* reason) {
    vec3f fallback{0.0f, 0.0f, 0.0f};
    if (host) fallback = escort_fallback_point(*host);
    // The fallback goes along only for wait points, so any other object gets no substitute
    // position.
    const bool ok = host && host->escort_set_goal(o, wait_point ? &fallback : nullptr, flags);
    if (ok)
        part_done(this, false);
    else
        part_failed(this, reason);
    // True means the part was taken, not that a path exists; the outcome has already been told
    // through part_done or part_failed.
    return true;
}

bool lead_task::start_part(const ai_part& p) {
    using namespace ai_part_ids;
    task_brain* b = brain();
    switch (p.part) {
    case part_get_path_to_lead_goal:
        return goal_on(config.goal_point.link, false, config.flags & exact_rotation,
                       "ai::part_get_path_to_lead_goal: NO PATH");
    case part_lead_get_path_to_waitpoint:
        return goal_on(config.wait_point.link, true, 0, "ai::part_lead_get_path_to_waitpoint: NO PATH");
    case part_lead_get_path_to_follower:
        return goal_on(config.follower.link, false, 0, "ai::part_lead_get_path_to_follower: NO PATH");
    case part_stop_leading: {
        // reset clears the block, so it is remembered first for the finish signal. Passing the
        // task's own block satisfies the ownership test in reset. Only part data of 1 sends the
        // signal; otherwise the lead ends silently.
        vs_escort_block* was = block;
        reset(block);
        if (esc_part_number(p.data[0]) == 1) esc_queue_finish(b, was);
        part_done(this, false);
        return true;
    }
    case part_lead_face_goal:
        if (goal_yaw != -1.0f && host) host->escort_set_target_yaw(goal_yaw, "ai::part_lead_face_goal");
        part_done(this, false);
        return true;
    case part_lead_arrive:
        part_done(this, false);
        return true;
    case part_lead_succeed: {
        // fire cannot be used here, since the nested stop clears the block before the output is
        // queued.
        vs_escort_block* was = block;
        ai_part stop;
        stop.part = part_stop_leading;
        stop.data[0].set_u32(1);
        // Queues the finish signal first and the output after it. Callbacks run newest first, so
        // the block hears "succeed" before the finish. The nested part also calls part_done, which
        // is why it is not called again here.
        start_part(stop);
        last_output = "succeed";
        if (host) host->escort_log("succeed");
        esc_queue_output(b, was, "succeed");
        return true;
    }
    case part_lead_signal_wait:
        fire("wait");
        part_done(this, false);
        return true;
    case part_lead_face_follower: {
        vec3f f, fwd;
        if (host && host->escort_place(config.follower.link, f, fwd))
            host->escort_face_point(f, "ai::part_lead_face_follower");
        part_done(this, false);
        return true;
    }
    case part_lead_move_to_range:
    case part_lead_walk_path:
    case part_lead_retrieve_wait:
    case part_stop_moving:
        // These parts share one routine for starting and updating; adding one here means adding it
        // to update_part as well.
        return run_own_part(p, true);
    default:
        return scripted_task::start_part(p);
    }
}

bool lead_task::update_part(const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_lead_move_to_range:
    case part_lead_walk_path:
    case part_lead_retrieve_wait:
    case part_stop_moving:
        return run_own_part(p, false);
    default:
        return scripted_task::update_part(p);
    }
}

bool lead_task::run_own_part(const ai_part& p, bool first) {
    using namespace ai_part_ids;
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    // Hands a substitute part to the base's start or update, whichever stage the real part is in.
    // The base's part_done then finishes the real part.
    auto run = [&](const ai_part& sub) {
        return first ? scripted_task::start_part(sub) : scripted_task::update_part(sub);
    };
    switch (p.part) {
    case part_lead_move_to_range: {
        const float R = retrieve_distance();
        ai_part sub;
        sub.part = part_move_to_goal_range;
        // The range is passed in thousandths: 5.5 becomes 5500.
        sub.data[0].set_u32(uint32_t(R * 1000.0f));
        run(sub);
        vec3f g;
        // The base may have finished the part in the call above, so the status is checked before
        // any movement is set.
        if (status() != done && host && host->escort_goal_position(g)) {
            const vec3f s = host->escort_npc_position();
            const float dy = std::fabs(g.y - s.y);
            const bool flat = dy < R;
            const float d = flat ? esc_dist2(g, s) : dy;
            if (d > R) {
                // On one level and at least 4 * R away the type is 2 even with an enemy: for R of
                // 5.5, that is from 22 on. Nearer, or when height decides, an enemy raises it to
                // 4.
                host->escort_set_movement_type(flat && d >= 4.0f * R ? 2
                                                                     : (host->escort_has_enemy() ? 4 : 2));
                host->escort_direction_to_saved_target();
            }
        }
        return true;
    }
    case part_lead_retrieve_wait: {
        vec3f f, fwd;
        // The mark is taken only at the start. Taking it again on each update would move it along
        // with the follower, and the moved-from-mark condition would never hold.
        if (first && host && host->escort_place(config.follower.link, f, fwd)) {
            mark = vec4f{f.x, f.y, f.z, 1.0f};
            mark_tolerance = 1.5f;
        }
        ai_part sub;
        sub.part = part_wait_indefinite;
        sub.data[0].set_u32(0);
        return run(sub);
    }
    case part_lead_walk_path: {
        ai_part sub;
        sub.part = part_move_to_goal_range;
        // A range of 0 goes on to the goal itself instead of stopping short of it.
        sub.data[0].set_u32(0);
        run(sub);
        const bool leading_script = cur_scr_id == S::scr_lead_player || cur_scr_id == S::scr_lead_retrieve ||
                                    cur_scr_id == S::scr_lead_wait_for_follower ||
                                    cur_scr_id == S::scr_lead_speak_then_lead;
        // The run flag counts only in the four scripts named above; other scripts using this part
        // get type 2. The qualified name is needed because the local lambda run hides the flag.
        if (host) host->escort_set_movement_type((config.flags & lead_task::run) && leading_script ? 4 : 2);
        if (!first && cur_scr_id == S::scr_lead_player && status() != done && now >= next_lead_idle && host &&
            !host->escort_speaking())
            next_lead_idle = esc_after(now, esc_roll_ms(10000, 5000));
        return true;
    }
    case part_stop_moving: {
        // A pause with data 1 turns along the path and leaves the saved target alone at first,
        // taking it up only if the base part has to be started.
        const bool pause = cur_scr_id == S::scr_lead_pause && esc_part_number(p.data[0]) == 1;
        if (first) {
            vec3f t;
            bool held = false;
            // The saved target is asked for only when this is no pause, and t is used only when
            // that call filled it in; keep the order of the condition.
            if (host)
                held = pause || !host->escort_saved_target(t) ? host->escort_face_along_path()
                                                              : host->escort_set_face_target(t);
            // If the host has begun a turn, the base part is not started yet; update_part waits
            // for the turn instead.
            if (held) return true;
            scripted_task::start_part(p);
            if (pause && host) host->escort_direction_to_saved_target();
            return true;
        }
        // Until the NPC faces its target, a movement wait is run in place of the stop. After that
        // the real part gets its updates.
        if (host && !host->escort_is_facing_target()) {
            ai_part sub;
            sub.part = part_wait_for_movement;
            sub.data[0].set_u32(0);
            return scripted_task::update_part(sub);
        }
        return scripted_task::update_part(p);
    }
    default:
        return false;
    }
}

bool lead_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    // Read only to match what save_state wrote; the value is not used.
    bool has_action = false;
    io(ar, "_action_lead", has_action);
    // The block that started the lead is the level script's: a loaded lead reports to nobody.
    block = nullptr;
    float* distances[] = {&config.wait_distance_min,     &config.wait_distance_max,
                          &config.lead_distance_min,     &config.lead_distance_max,
                          &config.retrieve_distance_min, &config.retrieve_distance_max,
                          &config.success_distance};
    const char* keys[] = {"wait_distance_min", "wait_distance_max",     "lead_distance_min",
                          "lead_distance_max", "retrieve_distance_min", "retrieve_distance_max",
                          "success_distance"};
    // Keys and distances are paired by index, and save_state holds the same two lists; change all
    // four together.
    for (int i = 0; i < 7; ++i)
        io(ar, keys[i], *distances[i]);
    esc_io_timer(ar, "_next_lead_idle", next_lead_idle, now);
    esc_io_timer(ar, "_lost_timer", lost_timer, now);
    esc_io_timer(ar, "_lost_los_timer", lost_los_timer, now);
    io(ar, "_goal_yaw", goal_yaw);
    io(ar, "_goto_waitpoint", goto_waitpoint);
    io(ar, "_resume_leading", resume_leading);
    // The links are read into locals and reach config only after the stream proved good, so a
    // failed load does not replace follower or goal. Distances and timers have been written by
    // then.
    weak_ref follower, goal;
    io_patrol_link(ar, "follower", follower);
    io_patrol_link(ar, "goal_point", goal);
    if (ar.failed()) return false;
    config.follower.set(follower.get<ref_counted>());
    config.goal_point.set(goal.get<ref_counted>());
    // The mark is not part of the saved state, so a loaded lead starts without one.
    mark_tolerance = -1.0f;
    return true;
}

void lead_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    // io serves both directions and takes non-const references; on a writer the fields are only
    // read.
    lead_task& me = const_cast<lead_task&>(*this);
    bool has_action = block != nullptr;
    io(ar, "_action_lead", has_action);
    float* distances[] = {&me.config.wait_distance_min,     &me.config.wait_distance_max,
                          &me.config.lead_distance_min,     &me.config.lead_distance_max,
                          &me.config.retrieve_distance_min, &me.config.retrieve_distance_max,
                          &me.config.success_distance};
    const char* keys[] = {"wait_distance_min", "wait_distance_max",     "lead_distance_min",
                          "lead_distance_max", "retrieve_distance_min", "retrieve_distance_max",
                          "success_distance"};
    for (int i = 0; i < 7; ++i)
        io(ar, keys[i], *distances[i]);
    esc_io_timer(ar, "_next_lead_idle", me.next_lead_idle, now);
    esc_io_timer(ar, "_lost_timer", me.lost_timer, now);
    esc_io_timer(ar, "_lost_los_timer", me.lost_los_timer, now);
    io(ar, "_goal_yaw", me.goal_yaw);
    io(ar, "_goto_waitpoint", me.goto_waitpoint);
    io(ar, "_resume_leading", me.resume_leading);
    weak_ref follower = config.follower.link, goal = config.goal_point.link;
    io_patrol_link(ar, "follower", follower);
    io_patrol_link(ar, "goal_point", goal);
}

// ---- follow -------------------------------------------------------------------------------------

bool follow_task::start(const follow_params& c, vs_escort_block* by) {
    // As with the lead, the test runs on a copy, so a refused start leaves the present follow
    // alone.
    follow_params in;
    in.copy_from(c);
    if (!esc_live(in.leader)) return false;
    config.copy_from(in);
    (void)config.wait_point.resolve();
    ++starts;
    // Must come first, because the near and far defaults derive from it. All zeros give follow 4,
    // near 2.5 and far 12; a follow distance of 1 gives near 0, as fmax keeps it from going
    // negative.
    if (config.follow_distance_min == 0.0f) config.follow_distance_min = 4.0f;
    if (config.follow_distance_max == 0.0f) config.follow_distance_max = 4.0f;
    if (config.near_distance_min == 0.0f)
        config.near_distance_min = std::fmax(config.follow_distance_min - 1.5f, 0.0f);
    if (config.near_distance_max == 0.0f)
        config.near_distance_max = std::fmax(config.follow_distance_max - 1.5f, 0.0f);
    if (config.far_distance_min == 0.0f) config.far_distance_min = 3.0f * config.follow_distance_min;
    if (config.far_distance_max == 0.0f) config.far_distance_max = 3.0f * config.follow_distance_max;
    goto_waitpoint = resume_following = false;
    block = by;
    mark_tolerance = -1.0f;
    // Lets the first turn to the leader ignore the pause between turns.
    first_facing = (config.flags & should_follow_face) != 0;
    // A next_roll of 0 makes the first pre_update draw the three working distances at once.
    leader_visible = leader_near = next_roll = 0;
    // 255 matches neither 2 nor 4, so the first update of the move is sure to pass its type to the
    // host.
    movement_type = 255;
    cannot_reach = false;
    return true;
}

void follow_task::release() {
    // The block is cleared before the signal is queued, so a second release finds none and does
    // not report the finish twice.
    vs_escort_block* was = block;
    config.leader.reset();
    config.wait_point.reset();
    block = nullptr;
    esc_queue_finish(brain(), was);
}

void follow_task::set_goto_waitpoint(bool on) {
    goto_waitpoint = on;
    if (host) host->escort_force_reselect();
}
void follow_task::set_resume(bool on) {
    resume_following = on;
    if (host) host->escort_force_reselect();
}
void follow_task::set_ignore_combat(bool on) {
    config.flags = on ? (config.flags | ignore_combat) : (config.flags & ~uint32_t(ignore_combat));
    if (host) host->escort_force_reselect();
}
void follow_task::set_follow_face(bool on) {
    // No reselection is forced, unlike in the setters above: the flag is read when
    // part_follow_face_leader starts.
    config.flags = on ? (config.flags | should_follow_face) : (config.flags & ~uint32_t(should_follow_face));
}
void follow_task::soft_stop() {
    switch_script(S::scr_follow_soft_stop);
}

void follow_task::fire(const char* output) {
    last_output = output;
    if (host) host->escort_log(output);
    esc_queue_output(brain(), block, output);
}

void follow_task::mark_leader() {
    vec3f l, fwd;
    // Without a place for the leader the old mark stays. A new one allows the leader 1.5 of ground
    // movement before pre_update reports that it moved.
    if (!host || !host->escort_place(config.leader.link, l, fwd)) return;
    mark = vec4f{l.x, l.y, l.z, 1.0f};
    mark_tolerance = 1.5f;
}

bool follow_task::within(float a, bool sight) const {
    vec3f l, fwd;
    if (!host || !host->escort_place(config.leader.link, l, fwd)) return false;
    const vec3f s = host->escort_npc_position();
    const float x = l.x - s.x, z = l.z - s.z, g = x * x + z * z;
    // The small addition keeps a leader standing exactly on the radius inside.
    const float r2 = (a + 0.001f) * (a + 0.001f);
    if (g > r2) return false;
    const float q = r2 / 4.0f;
    // The height allowance grows from 1 right at the leader to 2 at half the radius and beyond.
    // For a radius of 4 and a ground distance of 1, g / q is about 1/4, so heights must differ by
    // less than about 1.25.
    const float grow = q > 0.0f ? std::fmin(1.0f, g / q) : 1.0f;
    if (std::fabs(s.y - l.y) >= 1.0f + grow) return false;
    return !sight || host->escort_sight(config.leader.link);
}

bool follow_task::reach(float d, bool sight) const {
    // The host's tolerance widens the distance, with 1.5 standing in when there is no host.
    return within(d + (host ? host->escort_reach_tolerance(1.5f) : 1.5f), sight);
}

// Tells whether walking to the leader is worthwhile now; default_script_id and map_script_id both
// ask it, so the choice and its replacement agree.
bool follow_task::approach() const {
    task_brain* b = brain();
    // A leader found unreachable is not tried again until pre_update lifts the flag.
    if (cannot_reach || !host) return false;
    vec3f l, fwd;
    if (!host->escort_place(config.leader.link, l, fwd)) return false;
    const vec3f s = host->escort_npc_position();
    const float d = esc_dist3(s, l);
    if (d > config.max_distance) return false;
    if (!esc_holds(b, P::precond_follow_leader_away) && esc_holds(b, P::precond_follow_leader_visible))
        return false;
    const uint32_t now = b ? b->task_now() : 0;
    // The delay after a failed path holds the NPC back, unless the leader has moved from its mark
    // and a new search may turn out differently.
    if (delay_end != 0 && now < delay_end && !esc_holds(b, P::precond_follow_leader_moved_from_mark))
        return false;
    // The leader must be beyond the near distance plus the tolerance, which spares the NPC a walk
    // that would end almost as soon as it began.
    return d > near_distance + host->escort_reach_tolerance(2.0f);
}

bool follow_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    task_brain* b = brain();
    // The same rules as for the lead, except that one link, the leader, has to be alive.
    if (dead || !host || !esc_live(config.leader) || !host->escort_alive(config.leader.link)) return false;
    if (host->escort_blocked()) return false;
    if (esc_holds(b, P::precond_light_damage) || esc_holds(b, P::precond_heavy_damage)) return false;
    return !host->escort_has_enemy() || (config.flags & ignore_combat) || host->escort_motion_busy();
}

void follow_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    if (host) host->escort_clear_path();
}

void follow_task::pre_update(uint32_t elapsed) {
    (void)elapsed;
    task_brain* b = brain();
    if (!b || !host || !config.leader.link.is_alive()) return;
    const uint32_t now = b->task_now();
    // Taken before the bits are rewritten, for the outputs at the end.
    const bool was_far = esc_holds(b, P::precond_follow_leader_far),
               was_away = esc_holds(b, P::precond_follow_leader_away),
               was_near = esc_holds(b, P::precond_follow_leader_near);
    if (delay_end != 0 && now >= delay_end) {
        esc_put(b, P::precond_follow_delay_expired, true);
        leader_visible = esc_after(now, esc_roll_ms(4000, 2000));
    }
    vec3f l, fwd;
    // The mark works once: when the leader has moved more than 1.5 over the ground it is dropped,
    // and the unreachable verdict goes with it.
    if (mark_tolerance != -1.0f && host->escort_place(config.leader.link, l, fwd)) {
        if (esc_dist2(l, vec3f{mark.x, mark.y, mark.z}) > mark_tolerance) {
            mark_tolerance = -1.0f;
            esc_put(b, P::precond_follow_leader_moved_from_mark, true);
            cannot_reach = false;
        }
    }
    // cannot_reach lasts only as long as a mark, for without one nothing could show that the
    // leader moved. fail_script_id therefore sets a mark when a path part fails.
    if (mark_tolerance == -1.0f) cannot_reach = false;
    // The working distances are drawn anew every four to six seconds. This must precede the reach
    // tests below, which use them.
    if (next_roll == 0 || now >= next_roll) {
        follow_distance = esc_roll(config.follow_distance_min, config.follow_distance_max);
        near_distance = esc_roll(config.near_distance_min, config.near_distance_max);
        far_distance = esc_roll(config.far_distance_min, config.far_distance_max);
        next_roll = esc_after(now, esc_roll_ms(4000, 2000));
    }
    esc_put(b, P::precond_follow_leader_far, !reach(far_distance, false));
    // leader_near is set once on entering the follow distance and cleared on leaving it;
    // default_script_id does not move closer before it passes. Delays of 2000 and 5000 give two to
    // five seconds, and a maximum below the minimum gives exactly the minimum.
    if (reach(follow_distance, false)) {
        esc_put(b, P::precond_follow_leader_away, false);
        // The delay draws only when its range is not empty.
        if (leader_near == 0)
            leader_near =
                esc_after(now, config.near_delay_min +
                                   engine_random_range(0, config.near_delay_max > config.near_delay_min
                                                              ? config.near_delay_max - config.near_delay_min
                                                              : 0));
    } else {
        esc_put(b, P::precond_follow_leader_away, true);
        leader_near = 0;
    }
    esc_put(b, P::precond_follow_leader_near, reach(near_distance, false));
    if (host->escort_sight(config.leader.link)) {
        esc_put(b, P::precond_follow_leader_visible, true);
        leader_visible = esc_after(now, esc_roll_ms(4000, 2000));
    } else {
        esc_put(b, P::precond_follow_leader_visible, false);
    }
    // At most one of these two outputs is fired per step, and only on a change. "leader near" is
    // tested separately and may come along with "leader OK".
    if (esc_holds(b, P::precond_follow_leader_far) && !was_far)
        fire("leader far");
    else if (!esc_holds(b, P::precond_follow_leader_away) && was_away)
        fire("leader OK");
    if (esc_holds(b, P::precond_follow_leader_near) && !was_near) fire("leader near");
}

void follow_task::carry_task_conditions(const uint32_t* old, uint32_t* next) {
    // pre_update compares these three with their former values. If a script change lost them,
    // "leader far" and "leader near" would be fired again, and "leader OK" would be missed.
    for (uint32_t id : {uint32_t(P::precond_follow_leader_far), uint32_t(P::precond_follow_leader_away),
                        uint32_t(P::precond_follow_leader_near)})
        if ((old[id >> 5] >> (id & 31)) & 1u) next[id >> 5] |= 1u << (id & 31);
}

uint8_t follow_task::default_script_id() {
    task_brain* b = brain();
    if (!host || !config.leader.link.is_alive() || !host->escort_alive(config.leader.link)) {
        // Without a living leader the follow is over: the links are dropped and the block gets its
        // finish signal.
        release();
        return fail_default;
    }
    // Making room for a pushing player comes before everything else, including a wait point.
    if (host->escort_is_player(config.leader.link) && esc_holds(b, P::precond_player_pushing))
        return S::scr_move_away;
    const vec3f s = host->escort_npc_position();
    vec3f w, fwd;
    if (config.wait_point.link.is_alive() && goto_waitpoint) {
        // One resume ends one wait; both flags are cleared so that neither affects the next wait
        // point.
        if (resume_following) {
            goto_waitpoint = resume_following = false;
            return S::scr_wait_for_speak_finish;
        }
        if (!host->escort_place(config.wait_point.link, w, fwd)) w = escort_fallback_point(*host);
        return esc_dist3(s, w) > 0.5f ? uint8_t(S::scr_follow_wait) : uint8_t(S::scr_lead_wait);
    }
    const bool hurt = esc_holds(b, P::precond_light_damage) || esc_holds(b, P::precond_heavy_damage);
    const bool away_or_unseen =
        esc_holds(b, P::precond_follow_leader_away) || !esc_holds(b, P::precond_follow_leader_visible);
    // With an enemy or fresh damage the NPC turns to its leader only if that leader is away or
    // unseen. scr_target_face is an intermediate answer: map_script_id makes it scr_follow or
    // scr_follow_face_leader.
    if ((!host->escort_has_enemy() && !hurt) || away_or_unseen) {
        if (approach() || first_facing) return S::scr_target_face;
    }
    if (esc_holds(b, P::precond_follow_leader_moved_from_mark)) mark_leader();
    const uint32_t now = b ? b->task_now() : 0;
    // Getting closer is meant for the band between near + 1.5 and the follow distance. Near 2.5
    // and follow 6 leave the band from 4 to 6, each end widened by the tolerance; the defaults 2.5
    // and 4 leave none, so the NPC stands.
    if (esc_holds(b, P::precond_follow_leader_far) || esc_holds(b, P::precond_follow_leader_away) ||
        esc_holds(b, P::precond_follow_leader_near) || now < leader_near ||
        reach(near_distance + 1.5f, false))
        return S::scr_idle_stand;
    // Holds off the next approach for 300 to 600 ms, as now < leader_near is tested above.
    leader_near = esc_after(now, esc_roll_ms(300, 300));
    return S::scr_follow_get_close;
}

// Swaps general scripts for the follow's own. The standing scripts give way to walking when the
// leader is away or unseen and approach agrees; otherwise the alert and combat stands are kept as
// they are.
uint8_t follow_task::map_script_id(uint8_t id) {
    task_brain* b = brain();
    const bool away_or_unseen =
        esc_holds(b, P::precond_follow_leader_away) || !esc_holds(b, P::precond_follow_leader_visible);
    switch (id) {
    case S::scr_idle_stand:
        return approach() && away_or_unseen ? uint8_t(S::scr_follow) : uint8_t(S::scr_follow_idle_stand);
    case S::scr_alert_stand:
    case S::scr_alert_stand_short:
    case S::scr_combat_stand:
        return approach() && away_or_unseen ? uint8_t(S::scr_follow) : id;
    case S::scr_target_face:
        if (approach() && away_or_unseen) return S::scr_follow;
        // Sets a mark only if there is none, so an existing one goes on measuring from where the
        // leader first stood.
        if (mark_tolerance == -1.0f) mark_leader();
        return S::scr_follow_face_leader;
    case S::scr_target_chase:
        return S::scr_follow;
    case S::scr_move_away_fail:
        return S::scr_follow_move_away_fail;
    case S::scr_move_away_end:
        return S::scr_follow_move_away_end;
    default:
        return id;
    }
}

uint8_t follow_task::fail_script_id() const {
    using namespace ai_part_ids;
    // The index is checked first because current_part requires it to lie inside the script.
    if (script() && part_index() < script()->parts.size()) {
        const uint32_t part = current_part().part;
        if (part == part_follow_get_path_to_leader || part == part_follow_move_to_leader) {
            // The signature is const, yet the failure must be remembered: the mark and a delay of
            // one to three seconds keep approach from trying the same path again at once.
            follow_task& me = const_cast<follow_task&>(*this);
            me.mark_leader();
            task_brain* b = brain();
            me.delay_end = esc_after(b ? b->task_now() : 0, esc_roll_ms(1000, 2000));
        }
    }
    return scripted_task::fail_script_id();
}

bool follow_task::goal_on(const weak_ref& o, bool wait_point) {
    vec3f fallback{0.0f, 0.0f, 0.0f};
    if (host) fallback = escort_fallback_point(*host);
    // Unlike the lead's goal_on this one reports the result and leaves part_done to the caller,
    // because the path to a leader still has to pass a height check.
    return host && host->escort_set_goal(o, wait_point ? &fallback : nullptr, 0);
}

bool follow_task::start_part(const ai_part& p) {
    using namespace ai_part_ids;
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    const bool leader = host && config.leader.link.is_alive();
    switch (p.part) {
    case part_follow_get_path_to_leader:
        if (!leader) {
            part_failed(this, "part_follow_get_path_to_leader : no leader");
            return true;
        }
        // Only marks the leader; the path is searched in update_part, so the part stays open.
        mark_leader();
        return true;
    case part_follow_move_to_leader: {
        if (!leader) {
            part_failed(this, "part_follow_move_to_leader : no leader");
            return true;
        }
        vec3f l, fwd;
        (void)host->escort_place(config.leader.link, l, fwd);
        // Already close enough: done before a path is asked for, since a missing one would
        // otherwise count as a failure.
        if (esc_dist3(host->escort_npc_position(), l) < host->escort_reach_tolerance(2.0f)) {
            part_done(this, false);
            return true;
        }
        if (!host->escort_has_path()) {
            part_failed(this, "part_follow_move_to_leader : no route");
            return true;
        }
        host->escort_goal_moves();
        // Forgets the type of an earlier walk, so the first update sets it afresh.
        movement_type = 255;
        return true;
    }
    case part_follow_get_path_to_waitpoint:
        if (goal_on(config.wait_point.link, true))
            part_done(this, false);
        else
            part_failed(this, "ai::part_follow_get_path_to_waitpoint: NO PATH");
        return true;
    case part_follow_arrive_at_waitpoint:
        fire("wait");
        part_done(this, false);
        return true;
    case part_follow_begin_stand_at_waitpoint:
        // Takes a mark only with the leader in reach and in sight and none set yet.
        if (mark_tolerance == -1.0f && reach(follow_distance, true)) mark_leader();
        part_done(this, false);
        return true;
    case part_follow_mark:
        if (!leader) {
            part_failed(this, "part_follow_mark : no leader");
            return true;
        }
        mark_leader();
        part_done(this, false);
        return true;
    case part_follow_delay:
        // Part data of -1 becomes the largest unsigned number, and esc_after then stops at the
        // latest time instead of wrapping round.
        delay_end = esc_after(now, uint32_t(esc_part_number(p.data[0])));
        part_done(this, false);
        return true;
    case part_follow_face_leader: {
        if (!(config.flags & should_follow_face) || !leader) {
            part_done(this, false);
            return true;
        }
        vec3f at, fwd;
        // With an enemy present the NPC looks the leader's way, at a point one forward vector
        // ahead of it. Otherwise it looks at the leader itself, with three to twelve seconds
        // between turns except for the first.
        if (host->escort_has_enemy()) {
            vec3f eye;
            if (!host->escort_place(config.leader.link, eye, fwd)) eye = host->escort_npc_position();
            at = vec3f{eye.x + fwd.x, eye.y + fwd.y, eye.z + fwd.z};
        } else {
            if (!first_facing && now < next_facing) {
                part_done(this, false);
                return true;
            }
            const uint32_t next = esc_after(now, esc_roll_ms(3000, 9000));
            // The time only moves forward, so a shorter draw cannot bring the next turn closer.
            if (next_facing < next) next_facing = next;
            (void)host->escort_place(config.leader.link, at, fwd);
        }
        first_facing = false;
        // Already facing well enough finishes the part here; otherwise the turn begins and
        // update_part sees it through.
        if (host->escort_facing(at, 0.70710677f)) {
            host->escort_faced(at, "ai::part_follow_face_leader");
            part_done(this, false);
            return true;
        }
        host->escort_turn_to(at, "ai::part_follow_face_leader");
        return true;
    }
    case part_follow_completed:
        release();
        part_done(this, false);
        return true;
    default:
        return scripted_task::start_part(p);
    }
}

bool follow_task::update_part(const ai_part& p) {
    using namespace ai_part_ids;
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    switch (p.part) {
    case part_follow_get_path_to_leader: {
        if (part_stage > 2 || !host) return true;
        vec3f l, fwd, g;
        if (!host->escort_place(config.leader.link, l, fwd)) {
            part_failed(this, "part_follow_get_path_to_leader : no leader");
            return true;
        }
        if (goal_on(config.leader.link, false)) {
            // A path may end on another floor than the leader's. If the goal lies more than 2
            // above or below, the part fails rather than walk to the wrong level.
            if (host->escort_goal_position(g) && std::fabs(g.y - l.y) <= 2.0f)
                part_done(this, false);
            else
                part_failed(this, "cannot move to leader: goal pos is too high");
        } else {
            // No path at all: approach stays quiet for two to five seconds unless the leader
            // leaves its mark.
            delay_end = esc_after(now, esc_roll_ms(2000, 3000));
            part_failed(this, "cannot get path to leader");
        }
        return true;
    }
    case part_follow_move_to_leader: {
        vec3f l, fwd, g;
        if (!host || !config.leader.link.is_alive() || !host->escort_place(config.leader.link, l, fwd)) {
            part_failed(this, "part_follow_move_to_leader : no leader");
            return true;
        }
        // Part data of 1 walks up to the near distance, anything else stops at the follow
        // distance.
        const float d = esc_part_number(p.data[0]) == 1 ? near_distance : follow_distance;
        // The path is gone, so the walk is over. In reach, the leader is marked anew; short of it,
        // a delay of 250 to 750 ms precedes the next try. The part counts as done either way.
        if (!host->escort_has_path()) {
            if (reach(d, true)) {
                mark_leader();
                cannot_reach = false;
            } else {
                delay_end = esc_after(now, esc_roll_ms(250, 500));
            }
            part_done(this, false);
            return true;
        }
        if (reach(d, true)) {
            // If the host does not turn the NPC along its path, the movement is stopped and told
            // whether the leader still moves at 3 or faster.
            if (!host->escort_face_along_path()) {
                vec3f v{0.0f, 0.0f, 0.0f};
                (void)host->escort_velocity(config.leader.link, v);
                host->escort_stop_movement(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) >= 3.0f);
            }
            mark_leader();
            part_done(this, false);
            return true;
        }
        // The leader has gone more than 3.75 from where the path ends, so the goal is moved after
        // it, but not while a motion mode is on. If that fails, cannot_reach stops approach from
        // starting the same walk again.
        if (host->escort_goal_position(g) && esc_dist3(g, l) > 3.75f && !host->escort_motion_mode()) {
            if (!host->escort_move_goal(config.leader.link)) {
                cannot_reach = true;
                part_failed(this, "part_follow_move_to_leader : no route");
                return true;
            }
            // The moved goal needs its own height check, because the one made when the path was
            // first found no longer applies.
            if (host->escort_goal_position(g) && std::fabs(g.y - l.y) >= 2.0f) {
                cannot_reach = true;
                part_failed(this, "cannot move to leader: goal pos to high");
                return true;
            }
        }
        // Type 4 is kept until the part ends, which prevents switching back and forth near the
        // limit. It is chosen for a goal at least 10 away, an enemy, or a leader out of sight; a
        // visible leader with a goal 6 away and no enemy gives 2.
        if (movement_type != 4) {
            const vec3f s = host->escort_npc_position();
            const bool far_goal = host->escort_goal_position(g) && esc_dist2(g, s) >= 10.0f;
            const uint8_t type =
                far_goal || host->escort_has_enemy() || !host->escort_sight(config.leader.link) ? 4 : 2;
            if (type != movement_type) {
                movement_type = type;
                host->escort_set_movement_type(type);
            }
        }
        return true;
    }
    case part_follow_face_leader: {
        // The base knows nothing of the leader part, so the turn begun in start_part is finished
        // as an ordinary facing part.
        ai_part sub;
        sub.part = part_face_reasonable;
        return scripted_task::update_part(sub);
    }
    case part_wait_for_movement: {
        vec3f w, fwd;
        // On the way to the wait point its forward direction is passed on at each update, so a
        // point that turns meanwhile is still matched on arrival.
        if (cur_scr_id == S::scr_follow_wait && host && host->escort_place(config.wait_point.link, w, fwd))
            host->escort_set_final_direction(fwd);
        return scripted_task::update_part(p);
    }
    default:
        return scripted_task::update_part(p);
    }
}

bool follow_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    bool has_action = false;
    io(ar, "_action_follow", has_action);
    // A loaded follow has no block, so its outputs are only logged and its end is reported to
    // nobody.
    block = nullptr;
    io(ar, "follow_distance_min", config.follow_distance_min);
    io(ar, "follow_distance_max", config.follow_distance_max);
    io(ar, "near_distance_min", config.near_distance_min);
    io(ar, "near_distance_max", config.near_distance_max);
    io(ar, "far_distance_min", config.far_distance_min);
    io(ar, "far_distance_max", config.far_distance_max);
    esc_io_timer(ar, "_leader_visible", leader_visible, now);
    esc_io_timer(ar, "_leader_near", leader_near, now);
    esc_io_timer(ar, "_next_dist_update", next_roll, now);
    io(ar, "_goto_waitpoint", goto_waitpoint);
    io(ar, "_resume_following", resume_following);
    io(ar, "_first_facing", first_facing);
    // Unlike the lead, the follow saves its mark as a position and a tolerance, so a leader who
    // moves after the load is still noticed.
    vec3f at{mark.x, mark.y, mark.z};
    io(ar, "_pos", at);
    io(ar, "_tolerance", mark_tolerance);
    weak_ref leader;
    io_patrol_link(ar, "leader", leader);
    if (ar.failed()) return false;
    // Position and leader are taken over only from a good stream; the distances, timers and flags
    // above were written directly.
    mark = vec4f{at.x, at.y, at.z, 1.0f};
    config.leader.set(leader.get<ref_counted>());
    return true;
}

// Writes the same keys in the same order as load_state reads them; a new field belongs in both.
void follow_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    follow_task& me = const_cast<follow_task&>(*this);
    bool has_action = block != nullptr;
    io(ar, "_action_follow", has_action);
    io(ar, "follow_distance_min", me.config.follow_distance_min);
    io(ar, "follow_distance_max", me.config.follow_distance_max);
    io(ar, "near_distance_min", me.config.near_distance_min);
    io(ar, "near_distance_max", me.config.near_distance_max);
    io(ar, "far_distance_min", me.config.far_distance_min);
    io(ar, "far_distance_max", me.config.far_distance_max);
    esc_io_timer(ar, "_leader_visible", me.leader_visible, now);
    esc_io_timer(ar, "_leader_near", me.leader_near, now);
    esc_io_timer(ar, "_next_dist_update", me.next_roll, now);
    io(ar, "_goto_waitpoint", me.goto_waitpoint);
    io(ar, "_resume_following", me.resume_following);
    io(ar, "_first_facing", me.first_facing);
    vec3f at{mark.x, mark.y, mark.z};
    io(ar, "_pos", at);
    io(ar, "_tolerance", me.mark_tolerance);
    // A copy, because io_patrol_link may write to the link it is given and the task is const here.
    weak_ref leader = config.leader.link;
    io_patrol_link(ar, "leader", leader);
}
