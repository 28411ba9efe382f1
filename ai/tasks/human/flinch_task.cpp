// The flinch task: which hits call for a reaction, the flinch state chosen for them, the slow-down
// after a hit and the hit direction it reports.
#include "ai/tasks/human/flinch_task.h"

#include <cmath>
#include <cstdio>

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/math/angles.h"

namespace {

namespace P = ai_precond_ids;

// Bits are packed 32 to a word: id 37 reads bit 5 of word 1. The id is not range-checked, so the
// set must have a word for it.
bool fl_holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}
void fl_clear(uint32_t* set, uint32_t id) {
    set[id >> 5] &= ~(1u << (id & 31));
}

float fl_clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The hit zones' flinch states, from the head (2) to the chest (8), plain and additive.
const char* const zone_states[7] = {"flinch_head",    "flinch_stomach",  "flinch_leftarm", "flinch_rightarm",
                                    "flinch_leftleg", "flinch_rightleg", "flinch_chest"};
// Both tables are indexed by zone - 2, so they must keep the same order; choose_state lets only
// zones 2 to 8 reach them.
const char* const zone_deltas[7] = {"delta_flinch_head",     "delta_flinch_stomach", "delta_flinch_leftarm",
                                    "delta_flinch_rightarm", "delta_flinch_leftleg", "delta_flinch_rightleg",
                                    "delta_flinch_chest"};

// Room for the names built from a body part's name; one per thread, as the game thread alone asks.
thread_local char flinch_built_name[2][96];

} // namespace

uint32_t flinch_task::now() const {
    task_brain* b = brain();
    return b ? b->task_now() : 0;
}

// tick() asks with big true, so light damage or a waiting critical delta is enough. can_activate()
// asks with big false, and then only the heavy condition counts.
bool flinch_task::should_react(bool big) const {
    task_brain* b = brain();
    if (!host || !b) return false;
    // The counts are compared for difference, not order, so several hits between two ticks get one
    // reaction.
    if (host->flinch_hit_count() == last_hit_count || !host->flinch_accepts_hit_animation()) return false;
    const uint32_t* set = b->task_preconds();
    if (!fl_holds(set, P::precond_heavy_damage))
        return (fl_holds(set, P::precond_light_damage) || fl_holds(set, P::precond_light_damage_restricted) ||
                next_delta_is_crit) &&
               big;
    // From here on the heavy condition is up. Restricted mode or a playing motion answers it at
    // once, ahead of the refusal, special attack and long-crit tests below.
    if (b->task_restricted() || host->flinch_motion_plays()) return true;
    if (!is_current()) {
        if (!next_delta_is_crit && host->flinch_refused()) return false;
        const brain_task* cur = owner ? owner->current() : nullptr;
        if (!cur) return false;
        // A special attack in progress is not broken off by a flinch.
        ai_task* t = const_cast<brain_task*>(cur)->as_ai_task();
        // The index is checked against the part list before current_part() is read.
        if (t && t->script() && t->part_index() < t->script()->parts.size() &&
            t->current_part().part == ai_part_ids::part_special_attack)
            return false;
        return true;
    }
    // While the flinch task itself is current, a further heavy hit is answered only for tick(),
    // and not at all during a long crit.
    return big && !fl_holds(set, P::precond_long_crit);
}

bool flinch_task::can_activate(bool restricted, bool dead) {
    task_brain* b = brain();
    if (dead || !b || !host) return false;
    // A flinch script once begun plays out (its own conditions end it).
    if (is_current() && script() && script_may_continue()) return true;
    uint32_t* set = b->task_preconds();
    if (!fl_holds(set, P::precond_heavy_damage) && !fl_holds(set, P::precond_long_crit)) return false;
    // A fresh hit that should_react() accepts is left to tick(), which answers it without the task
    // taking control. Activation is for damage it turns down, for instance a hit already counted
    // while the long crit is still up.
    if (should_react(false)) return false;
    // With no state to play, the heavy condition is dropped here, otherwise it would ask for
    // activation again on the next think. A long-crit condition stays up.
    if (!choose_state(true, false)) {
        fl_clear(set, P::precond_heavy_damage);
        host->flinch_reset_damage_times(false, true);
        return false;
    }
    // Tested last, so a blocked NPC in restricted mode keeps its damage conditions.
    return !(restricted && host->flinch_blocked());
}

void flinch_task::tick() {
    if (!should_react(true)) return;
    // brain() needs no null test here, since should_react() answers true only with a brain and a
    // host.
    const uint32_t* set = brain()->task_preconds();
    react(fl_holds(set, P::precond_heavy_damage), !is_current());
}

void flinch_task::update(uint32_t elapsed) {
    tick();
    if (is_current()) scripted_task::update(elapsed);
}

void flinch_task::react(bool heavy, bool not_current) {
    task_brain* b = brain();
    if (!host || !b) return;
    // Stays null when the NPC flinches by state and none can be chosen, so an earlier reaction's
    // name is not reported again.
    last_state = nullptr;
    bool played = false;
    if (host->flinch_by_state()) {
        if (const char* s = choose_state(heavy, true)) {
            host->flinch_set_hit_direction(host->flinch_hit_yaw(), "flinch_task, object().flinch_request");
            played = host->flinch_request(s);
            last_state = s;
        }
    } else {
        played = host->flinch_play_deltas(next_delta_is_crit);
        host->flinch_set_hit_direction(host->flinch_hit_yaw(), "flinch_task, npc->play_dhp_deltas");
        next_delta_is_crit = false;
        last_state = "dhp_deltas";
    }
    if (!played) host->flinch_reset_damage_times(true, heavy);
    // Stored even when nothing played; otherwise the same hit would be tried again on the next
    // tick.
    last_hit_count = host->flinch_hit_count();
    if (next_wounded) {
        host->flinch_set_wounded();
        next_wounded = false;
    }
    // While the task is current the conditions stay up, and update_part() clears them once the
    // flinch part is done.
    if (not_current) {
        uint32_t* set = b->task_preconds();
        fl_clear(set, P::precond_light_damage);
        fl_clear(set, P::precond_light_damage_restricted);
        if (heavy) fl_clear(set, P::precond_heavy_damage);
    }
}

// Tries the long crit first, then a state named after the body part, then the zone's state, then
// the general ones. A big hit may fall back to a small flinch, but a small one never grows into a
// big one. The result may point into a per-thread buffer that the next call overwrites, so use it
// before asking again.
const char* flinch_task::choose_state(bool big, bool delta) const {
    task_brain* b = brain();
    if (!host || !b) return nullptr;
    // At frame 100, hits of frames 99 and 100 pass and one of frame 98 does not. Adding to the hit
    // frame, rather than subtracting from the frame, also holds when the counter wraps.
    const uint32_t frame = host->flinch_frame(), hit = host->flinch_hit_frame();
    // Only the hit of this frame or the last one flinches.
    if (hit + 1 != frame && hit != frame && !host->flinch_allows_late()) return nullptr;
    if (fl_holds(b->task_preconds(), P::precond_long_crit) && host->flinch_can_play("long_crit"))
        return "long_crit";
    const char* chosen = nullptr;
    const char* name =
        big ? (delta ? "delta_big_flinch" : "big_flinch") : (delta ? "delta_small_flinch" : "small_flinch");
    hit_part_record part;
    const bool has_part = host->flinch_hit_part(part);
    if (!delta && has_part && !part.no_big_flinch) {
        // The prefix takes 11 characters, the name at most 80 and the end mark one: 92 of the 96
        // bytes.
        std::snprintf(flinch_built_name[0], sizeof flinch_built_name[0], "big_flinch_%.80s",
                      part.name ? part.name : "");
        if (host->flinch_can_play(flinch_built_name[0])) chosen = flinch_built_name[0];
    }
    if (!chosen) {
        const uint8_t zone = host->flinch_hit_zone();
        if (zone >= 2 && zone <= 8) name = delta ? zone_deltas[zone - 2] : zone_states[zone - 2];
        if (host->flinch_can_play(name)) {
            chosen = name;
        } else {
            const char* big_name = delta ? "delta_big_flinch" : "big_flinch";
            const char* small_name = delta ? "delta_small_flinch" : "small_flinch";
            if (big && host->flinch_can_play(big_name)) chosen = big_name;
            if (!chosen && host->flinch_can_play(small_name)) chosen = small_name;
        }
    }
    // "flinch_leftarm" becomes "wounded_flinch_leftarm" if the NPC can play it, else the plain
    // state stands. The second buffer is needed because chosen may point into the first. The
    // request stays up here; react() or start_part() uses it up.
    if (chosen && !delta && next_wounded) {
        std::snprintf(flinch_built_name[1], sizeof flinch_built_name[1], "wounded_%.80s", chosen);
        if (host->flinch_can_play(flinch_built_name[1])) chosen = flinch_built_name[1];
    }
    return chosen;
}

bool flinch_task::start_part(const ai_part& p) {
    if (p.part != ai_part_ids::part_small_flinch && p.part != ai_part_ids::part_big_flinch)
        return scripted_task::start_part(p);
    const bool taken = scripted_task::start_part(p);
    if (host) {
        if (host->flinch_wounded_mode()) host->flinch_wounded_hook();
        // The hit counts as answered once its flinch part starts, so tick() does not react to it a
        // second time.
        last_hit_count = host->flinch_hit_count();
        if (next_wounded) {
            host->flinch_set_wounded();
            next_wounded = false;
        }
    }
    return taken;
}

bool flinch_task::update_part(const ai_part& p) {
    const bool taken = scripted_task::update_part(p);
    const bool flinch = p.part == ai_part_ids::part_small_flinch || p.part == ai_part_ids::part_big_flinch;
    task_brain* b = brain();
    // The base update runs first because it may change the status tested here. A part that ends in
    // any status but done leaves the damage conditions up.
    if (flinch && b && status() == done) {
        uint32_t* set = b->task_preconds();
        fl_clear(set, P::precond_light_damage);
        fl_clear(set, P::precond_light_damage_restricted);
        fl_clear(set, P::precond_heavy_damage);
        if (p.part == ai_part_ids::part_big_flinch) last_flinch_time = now();
    }
    return taken;
}

// Choosing the script also changes conditions: the flinch interrupt is consumed, and a long crit
// takes the damage conditions with it while its own condition stays up.
uint8_t flinch_task::default_script_id() {
    task_brain* b = brain();
    if (!b) return ai_script_ids::scr_big_flinch;
    uint32_t* set = b->task_preconds();
    fl_clear(set, P::precond_flinch_interrupt);
    if (fl_holds(set, P::precond_long_crit)) {
        fl_clear(set, P::precond_light_damage);
        fl_clear(set, P::precond_light_damage_restricted);
        fl_clear(set, P::precond_heavy_damage);
        return ai_script_ids::scr_long_crit;
    }
    return ai_script_ids::scr_big_flinch;
}

// ---- slow-down ---------------------------------------------------------------------------------

void flinch_task::prepare_slowdown(bool enable, float current, float target, int64_t slowdown,
                                   int64_t speedup) {
    if (!enable) return;
    slow_start = now();
    cur_speed = current;
    // Besides marking the next deltas as critical, this lets should_react() accept a new hit for
    // tick() without any damage condition.
    next_delta_is_crit = enable;
    slowdown_interval = slowdown < 0 ? (host ? host->flinch_slowdown_param() : 0u) : uint32_t(slowdown);
    speedup_interval = speedup < 0 ? (host ? host->flinch_speedup_param() : 0u) : uint32_t(speedup);
    // With a walking speed of 1.4, an NPC moving at 3 slows to 1.4, while one moving at 1 gets 0.5
    // because walking is more than 0.1 faster.
    if (target < 0.001f) {
        target = host ? host->flinch_walk_speed() : 0.0f;
        if (target > current + 0.1f) target = 0.5f;
    }
    target_speed = target;
}

// Blends from cur_speed to target_speed, then from there to the asked speed s. With 200 ms down,
// 400 ms up, speeds 4 and 1 and s = 5, it gives 2.5 at 100 ms, 1 at 200 ms, 3 at 400 ms and plain
// s after 600 ms. A slow_start of 0 means no slow-down.
float flinch_task::modify_speed(float s) const {
    if (slow_start == 0) return s;
    const uint32_t t = now();
    if (t < slow_start) return s;
    const uint64_t since = uint64_t(t - slow_start);
    if (since > uint64_t(slowdown_interval) + speedup_interval) return s;
    // A zero interval is a phase already over.
    const float t1 = slowdown_interval ? fl_clamp01(float(since) / float(slowdown_interval)) : 1.0f;
    if (t1 < 1.0f) return (1.0f - t1) * cur_speed + t1 * target_speed;
    const float t2 =
        speedup_interval ? fl_clamp01(float(since - slowdown_interval) / float(speedup_interval)) : 1.0f;
    return (1.0f - t2) * target_speed + t2 * s;
}

// The window and the cap come from the host's parameters, not from the intervals
// prepare_slowdown() stored. The cap is constant throughout: a speed-up of 600 ms gives 5, so a
// rate of 8 becomes 5 and 3 stays 3.
float flinch_task::cap_turn_rate(float r) const {
    if (!host || slow_start == 0) return r;
    const uint32_t up = host->flinch_speedup_param();
    const uint64_t until = uint64_t(slow_start) + host->flinch_slowdown_param() + up;
    // No speed-up interval, no cap.
    if (up == 0 || uint64_t(now()) > until) return r;
    const float cap = 3000.0f / float(up);
    return r < cap ? r : cap;
}

float flinch_task::adjust_hit_yaw(float y, bool from_source) {
    if (!host) return y;
    if (from_source) {
        float d = host->flinch_hit_source_length();
        // The negated test also turns a NaN length into 8.
        if (!(d < 8.0f)) d = 8.0f;
        const float k = (15.0f - d) * host->flinch_die_hard_coef();
        // The yaw's vector of length k is shifted back by d * d before its angle is taken. With d
        // = 8 and a coefficient of 1, k is 7, and a yaw of 0 gives atan2(0, -57), which is pi.
        return std::atan2(k * std::sin(y), k * std::cos(y) - d * d);
    }
    hit_part_record part;
    if (!is_current() || !host->flinch_hit_part(part) || part.kind != 2) return y;
    // The part's yaw range is compared with the negated yaw; the final return turns the sign back.
    y = -y;
    if (!part.no_big_flinch && host->flinch_hit_source_length() > part.distance) {
        // Tries about 60 degrees to either side, the lower first, and clamps the yaw itself if
        // neither lies inside the range. For a range of 0.5 to 1.5 and a negated yaw of 0.2, -0.85
        // fails and 1.25 fits, so -1.25 is returned.
        const float a = wrap_angle(y - 1.05f), b = wrap_angle(y + 1.05f);
        if (a > part.yaw_min && a < part.yaw_max)
            y = a;
        else if (b > part.yaw_min && b < part.yaw_max)
            y = b;
        else
            y = y < part.yaw_min ? part.yaw_min : (y > part.yaw_max ? part.yaw_max : y);
    } else {
        // Draws from 16384 up turn one way and those below the other, which splits the range
        // evenly.
        y = float(host->flinch_random()) / 32767.0f > 0.5f ? wrap_angle(y - 1.05f) : wrap_angle(y + 1.05f);
    }
    return -y;
}

// ---- saved state -------------------------------------------------------------------------------

namespace {
// The saved fields, in their order: one list for the save and the load, so their keys never drift.
struct flinch_saved {
    uint32_t start = 0, down = 0, up = 0, last = 0;
    bool crit = false, wounded = false;
    float cur = 0.0f, target = -1.0f;
};
void io_fields(archive_stream& ar, flinch_saved& f) {
    io(ar, "_next_delta_slow_time", f.start);
    io(ar, "_next_delta_is_crit", f.crit);
    io(ar, "_next_delta_cur_speed", f.cur);
    io(ar, "_slowdown_interval", f.down);
    io(ar, "_speedup_interval", f.up);
    io(ar, "_next_delta_target_speed", f.target);
    io(ar, "_last_flinch_time", f.last);
    io(ar, "_next_wounded", f.wounded);
}
} // namespace

void flinch_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    flinch_saved f;
    f.start = slow_start, f.down = slowdown_interval, f.up = speedup_interval, f.last = last_flinch_time;
    f.crit = next_delta_is_crit, f.wounded = next_wounded;
    f.cur = cur_speed, f.target = target_speed;
    io_fields(ar, f);
}

bool flinch_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    flinch_saved f;
    // Read into a local first, so a failed archive leaves this class's own fields as they were;
    // the base class has loaded by then.
    io_fields(ar, f);
    if (ar.failed()) return false;
    slow_start = f.start;
    next_delta_is_crit = f.crit;
    // A NaN or infinite speed would spread through the blend in modify_speed(), so it is replaced
    // by the field's default.
    cur_speed = std::isfinite(f.cur) ? f.cur : 0.0f;
    slowdown_interval = f.down;
    speedup_interval = f.up;
    target_speed = std::isfinite(f.target) ? f.target : -1.0f;
    last_flinch_time = f.last;
    next_wounded = f.wounded;
    return true;
}
