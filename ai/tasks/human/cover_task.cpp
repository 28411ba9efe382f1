// The cover task: when it holds control, the cover scripts it cycles through, its own parts and
// the cover it fights from.
#include "ai/tasks/human/cover_task.h"

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/cover_poses.h"
#include "core/archive/archive_io.h"
#include "core/math/engine_random.h"
#include "core/strings/name_tables.h"

#include <cstring>

namespace {
namespace S = ai_script_ids;
namespace P = ai_precond_ids;
namespace A = ai_part_ids;

// Adds without wrapping: a sum past the 32-bit end becomes 0xFFFFFFFF. With now at 0xFFFFFFF0 and
// ms at 0x20 only 0xF is left, so the clamp applies.
uint32_t add_clamped(uint32_t now, uint32_t ms) {
    return ms > 0xFFFFFFFFu - now ? 0xFFFFFFFFu : now + ms;
}

// An enemy beyond 85 degrees to either side can only be fired back at.
constexpr float side_yaw = 1.4835f;
// The enemy looks at this NPC within 25 degrees.
constexpr uint32_t scared_fire_window = 10000;
// The hide-from-grenade wait.
constexpr uint32_t endless_wait = 0xFFFFFFFFu;
constexpr uint32_t grenade_hold_end = 15000;
constexpr uint32_t quiet_after_shot = 2000;

// Reads a script value as unsigned. A signed -1 comes out as 0xFFFFFFFF and thus equals
// endless_wait; any other value type gives 0, an ordinary wait.
uint32_t u32_of(const vs_value& v) {
    uint32_t n = 0;
    if (v.type == vs_value::type_u32 || v.type == vs_value::type_s32) __builtin_memcpy(&n, v.payload, 4);
    return n;
}

} // namespace

// Preconditions are packed 32 to a word: id 37 would be bit 5 of word 1. Without a brain none
// holds.
bool cover_task::holds(uint32_t id) const {
    task_brain* b = brain();
    return b && ((b->task_preconds()[id >> 5] >> (id & 31)) & 1u);
}

void cover_task::raise(uint32_t id, bool on) {
    task_brain* b = brain();
    if (!b) return;
    uint32_t& w = b->task_preconds()[id >> 5];
    w = on ? w | (1u << (id & 31)) : w & ~(1u << (id & 31));
}

// Hands out a reference so that callers can set and clear bits in place. Without a brain it refers
// to dummy_mem, so those writes reach no brain state.
uint32_t& cover_task::mem() const {
    task_brain* b = brain();
    return b ? b->task_mem_flags() : dummy_mem;
}

uint32_t cover_task::draw_cooldown_end(uint32_t now) const {
    return add_clamped(now, engine_random_range(params.lookout_cooldown_min, params.lookout_cooldown_max));
}

// ---- control -----------------------------------------------------------------------------------

bool cover_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    if (dead || !host || !brain()) return false;
    // A forced idle takes control before the combat cover precondition is even looked at.
    // Otherwise the NPC must be entering a cover or be in one, which are the bits that
    // on_entering_cover() and on_cover_entered() set.
    const uint32_t m = mem();
    if (m & mem_idle_forced) return true;
    if (!holds(P::precond_combat_cover)) return false;
    return (m & (mem_entering | mem_in_cover)) != 0;
}

void cover_task::on_activate(brain_task* previous) {
    scripted_task::on_activate(previous);
    raise(P::precond_cover_scared, false);
    if (!host) return;
    if (host->ct_mental_state() == 50) host->ct_request_anim_state(2);
    const uint32_t now = host->ct_now();
    next_lookout_time = draw_cooldown_end(now);
    ambush_time = add_clamped(now, 1000);
}

void cover_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    // Clearing the in-cover bit here and the entering bit in release_cover() comes before the host
    // test, so neither is left behind for can_activate(). A forced idle bit stays set.
    mem() &= ~uint32_t(mem_in_cover);
    release_cover();
    if (!host) return;
    host->ct_reset_fire();
    host->ct_set_aim_mode(0, "cover_task::on_deactivate");
}

// Only sets bits in the next set and clears none, so a condition already raised there stays. These
// three come from this task's own tests.
void cover_task::carry_task_conditions(const uint32_t* old, uint32_t* next) {
    for (uint32_t id :
         {uint32_t(P::precond_cover_cannot_attack_enemy), uint32_t(P::precond_cover_pose_cannot_attack_enemy),
          uint32_t(P::precond_cover_scared)})
        if ((old[id >> 5] >> (id & 31)) & 1u) next[id >> 5] |= 1u << (id & 31);
}

// Compares the task's cover with the brain's and the animation's, then tests whether the selected
// pose reaches the enemy. The results go out as preconditions, which default_script_id() and
// map_script_id() read, and as fire_back, which current_pose() reads.
void cover_task::pre_update(uint32_t elapsed) {
    (void)elapsed;
    if (!host || !brain()) return;
    const uint16_t held = host->ct_held_cover();
    const bool has_cover = cover != no_cover && host->ct_cover_live(cover);
    if (!(mem() & mem_entering) && held != no_cover && has_cover) (void)host->ct_combat_cover_search();

    const uint16_t held_now = host->ct_held_cover();
    // All three ids must agree. A held cover of none also counts as a difference, while a task
    // without a live cover clears both flags.
    const bool differs = has_cover && (cover != held_now || host->ct_anim_cover() != held_now);
    if (differs) {
        raise(P::precond_cover_changed, true);
        if (holds(P::precond_danger_nearby)) raise(P::precond_cover_changed_due_danger, true);
    } else {
        raise(P::precond_cover_changed, false);
        raise(P::precond_cover_changed_due_danger, false);
    }

    const bool before = fire_back;
    raise(P::precond_cover_pose_cannot_attack_enemy, false);
    bool out_of_windows = false;
    float yaw = 0.0f, pitch = 0.0f;
    if ((host->ct_enemy_live() || host->ct_threat_valid()) && selected_pose < cover_poses::count) {
        host->ct_cover_to_enemy(yaw, pitch);
        if (cover_poses::fits(selected_pose, yaw, pitch)) {
            fire_back = false;
        } else {
            out_of_windows = true;
            raise(P::precond_cover_pose_cannot_attack_enemy, true);
        }
    }
    raise(P::precond_cover_cannot_attack_enemy, false);
    // No offered pose reaches the enemy. Beyond about 85 degrees to a side the NPC fires back, so
    // yaw 1.6 with a side pose lowers the pose flag again; yaw 0.2 with pitch 1.0 marks the whole
    // cover as unable to attack. If another pose does fit, only the pose flag stays up.
    if (out_of_windows && choose_pose(true, false) == no_pose) {
        fire_back = cover != no_cover && (yaw <= -side_yaw || yaw >= side_yaw);
        if (fire_back && cover_poses::window(selected_pose).side)
            raise(P::precond_cover_pose_cannot_attack_enemy, false);
        else if (!fire_back)
            raise(P::precond_cover_cannot_attack_enemy, true);
    }
    if (fire_back != before) (void)host->ct_set_fire_back(fire_back);
}

// ---- scripts -----------------------------------------------------------------------------------

uint8_t cover_task::default_script_id() {
    if (!host || !brain()) return S::scr_cover_idle;
    const uint32_t m = mem();
    const uint32_t now = host->ct_now();
    const uint8_t mental = host->ct_mental_state();
    // The tests run by rank and the first match wins: forced idle, scare, entering, a missing or
    // changed cover, wounds, grenade, ammunition, blocked attack, and last the mental state and
    // the lookout. Moving one changes which need is served first.
    if (m & mem_idle_forced) return S::scr_cover_idle_force;
    if (holds(P::precond_cover_scared)) {
        // The scare is used up here, so it yields one wait and not a series of them.
        raise(P::precond_cover_scared, false);
        return S::scr_cover_wait;
    }
    if (m & mem_entering) {
        if (host->ct_wounded()) return S::scr_wounded_idle;
        if (holds(P::precond_no_ammo)) return S::scr_cover_enter_cover_reload;
        if (mental == 30 || mental == 40 || holds(P::precond_combat_cover_restricted))
            return S::scr_cover_wait_for_exit;
        return S::scr_cover_enter_cover;
    }
    if (!(m & mem_in_cover) || cover == no_cover || !host->ct_cover_live(cover))
        return S::scr_cover_goto_cover;
    if (host->ct_path_has_waypoints()) return S::scr_cover_goto_cover;
    const uint16_t held = host->ct_held_cover();
    // With no held cover a search is tried first, and only its success sends the NPC out. If it
    // fails, the tests below go on with the present cover.
    if ((cover != held || host->ct_anim_cover() != cover) &&
        (held != no_cover || host->ct_combat_cover_search()))
        return S::scr_cover_exit_cover;
    if (host->ct_wounded()) return S::scr_wounded_idle;
    if (holds(P::precond_see_enemy) && host->ct_grenade_setup(cover)) return S::scr_cover_throw_grenade;
    if (holds(P::precond_low_ammo)) return S::scr_cover_reload;
    if (holds(P::precond_combat_cover_restricted) || holds(P::precond_cover_cannot_attack_enemy))
        return S::scr_cover_wait;
    if (holds(P::precond_cover_pose_cannot_attack_enemy)) {
        // Forgetting the pose makes the next current_pose() draw a new one for the present
        // direction.
        selected_pose = no_pose;
        return S::scr_cover_idle;
    }
    if (mental == 50) {
        // Coming from another script, the NPC attacks. After an attack it attacks again only if a
        // shot was fired within the last 2000 ms; otherwise an idle comes between.
        if (cur_scr_id != S::scr_cover_attack) return S::scr_cover_attack;
        return !host->ct_fired_within(quiet_after_shot) ? S::scr_cover_idle : S::scr_cover_attack;
    }
    if ((mental == 30 || mental == 40) && host->ct_threat_valid() &&
        now - host->ct_threat_level_time() < params.aim_while_lookout_timeout)
        return holds(P::precond_cover_changed) ? S::scr_cover_wait_for_exit : S::scr_cover_attack;
    // The lookout is due once the signed difference reaches 0. With now at 10000 and the time at
    // 12000 it is -2000, so the NPC idles; at 12000 the lookout is chosen and a new cooldown
    // drawn.
    if (int32_t(now - next_lookout_time) < 0) return S::scr_cover_idle;
    next_lookout_time = draw_cooldown_end(now);
    return S::scr_cover_lookout;
}

// Swaps a chosen script when the cover has changed. Idle, wait and lookout give way to any change,
// but reload, throw and attack only when the danger flag is up as well, so they are not broken off
// lightly.
uint8_t cover_task::map_script_id(uint8_t id) {
    switch (id) {
    case S::scr_cover_idle:
    case S::scr_cover_wait:
    case S::scr_cover_lookout:
        return holds(P::precond_cover_changed) ? uint8_t(S::scr_cover_wait_for_exit) : id;
    case S::scr_cover_reload:
    case S::scr_cover_throw_grenade:
        return holds(P::precond_cover_changed_due_danger) ? uint8_t(S::scr_cover_wait_for_exit) : id;
    case S::scr_cover_attack: {
        const uint32_t now = host ? host->ct_now() : 0;
        // An ambush_time of 0 means no ambush is armed. Taking the group action comes last in the
        // chain, so it is tried only when all the other conditions hold.
        if (ambush_time != 0 && int32_t(now - ambush_time) >= 0 && host && host->ct_enemy_watches() &&
            host->ct_group_action_available(2) && host->ct_take_group_action(2))
            return S::scr_cover_ambush;
        const bool danger = holds(P::precond_cover_changed_due_danger);
        if (holds(P::precond_cover_pose_cannot_attack_enemy) && !danger) return S::scr_cover_wait;
        return danger ? uint8_t(S::scr_cover_wait_for_exit) : id;
    }
    default:
        return id;
    }
}

// The scared test: an enemy looking this way that fired lately sends the NPC back into its cover,
// when the group lets one of its members do so now.
bool cover_task::enemy_attention_scared() {
    if (!host || (cur_scr_id != S::scr_cover_attack && cur_scr_id != S::scr_cover_lookout)) return false;
    if (!host->ct_enemy_watches() || !host->ct_group_action_available(1)) return false;
    // Taking the group action is again the last test, so an enemy that has not fired lately does
    // not use it up.
    if (!host->ct_enemy_fired_within(scared_fire_window) || !host->ct_take_group_action(1)) return false;
    raise(P::precond_cover_scared, true);
    return true;
}

// ---- parts -------------------------------------------------------------------------------------

bool cover_task::start_part(const ai_part& p) {
    const bool own =
        p.part == A::part_cover_action || p.part == A::part_attack_wait || p.part == A::part_exit_cover;
    if (own) tell(p.part, "starts");
    const uint8_t before = status();
    const bool taken = start_own_part(p);
    if (own && status() != before) tell_outcome(p.part);
    return taken;
}

void cover_task::tell_outcome(uint8_t part) {
    if (status() == done) tell(part, "completes");
    if (status() == failed) tell(part, "fails");
}

bool cover_task::start_own_part(const ai_part& p) {
    switch (p.part) {
    case A::part_wait:
        // The grenade hide waits without a time: only the grenade hold or firing back ends it.
        if (u32_of(p.data[0]) == endless_wait) return true;
        break;
    case A::part_store_lastposition: {
        float at[3], me[3];
        int32_t cell = -1;
        if (host && cover != no_cover && host->ct_cover_position(cover, at, cell)) {
            host->ct_position(me);
            const float dx = at[0] - me[0], dy = at[1] - me[1], dz = at[2] - me[2];
            // The cover's position is stored when the NPC is under 3 units from it, 9 being the
            // square. x and z are also passed on times 1000 as whole numbers: 12.5 becomes 12500.
            // Farther off, the base class handles the part.
            if (dx * dx + dy * dy + dz * dz < 9.0f) {
                host->ct_set_last_position(at, int32_t(at[0] * 1000.0f), int32_t(at[2] * 1000.0f), cell);
                part_done(this, false);
                return true;
            }
        }
        break;
    }
    case A::part_cover_action: {
        // Cleared first, so that a failed start does not leave the name of an earlier action for
        // net_state_index().
        cover_anim_state = str_shared();
        if (!host || cover == no_cover || !host->ct_cover_live(cover)) {
            part_failed(this, "cannot select HC pose (no cover)");
            return true;
        }
        const uint8_t action = uint8_t(u32_of(p.data[0]));
        const uint8_t pose = current_pose();
        if (pose == no_pose) {
            part_failed(this, "cannot select HC pose");
            return true;
        }
        cover_anim_state = str_shared(cover_poses::anim_state_of(pose, action));
        tell(p.part, "plays");
        // The cover action runs as a target action kept in inner_part, because update_own_part()
        // must hand the same part to the base class on later updates.
        inner_part = ai_part{};
        inner_part.part = A::part_target_action;
        inner_part.data[0].set_string(cover_anim_state);
        return scripted_task::start_part(inner_part);
    }
    case A::part_attack_wait: {
        // The script's own bounds are not used: the task's lookout range is.
        inner_part = ai_part{};
        inner_part.part = A::part_wait;
        inner_part.data[0].set_u32(engine_random_range(params.lookout_min, params.lookout_max));
        return scripted_task::start_part(inner_part);
    }
    case A::part_exit_cover:
        if (host && cover != no_cover) mem() &= ~uint32_t(mem_in_cover);
        return true;
    default:
        break;
    }
    return scripted_task::start_part(p);
}

bool cover_task::update_part(const ai_part& p) {
    const bool own =
        p.part == A::part_cover_action || p.part == A::part_attack_wait || p.part == A::part_exit_cover;
    const uint8_t before = status();
    const bool taken = update_own_part(p);
    if (own && status() != before) tell_outcome(p.part);
    return taken;
}

bool cover_task::update_own_part(const ai_part& p) {
    switch (p.part) {
    case A::part_wait:
        if (enemy_attention_scared()) {
            part_done(this, false);
            return true;
        }
        if (u32_of(p.data[0]) != endless_wait) break;
        if ((host && host->ct_grenade_hold_within(grenade_hold_end)) || fire_back) part_done(this, false);
        return true;
    case A::part_run_path_for_meters:
        if (host && host->ct_animmove_active()) return true;
        break;
    case A::part_cover_action: {
        if (!host || cover == no_cover || !host->ct_cover_live(cover)) {
            part_failed(this, "cannot select HC pose (no cover)");
            return true;
        }
        const uint8_t action = uint8_t(u32_of(p.data[0]));
        // The pose is worked out anew on each update that allows it, so the animation can follow
        // an enemy who moves. When no pose can be had, the last one stays set.
        if (host->ct_pose_change_allowed()) {
            const uint8_t pose = current_pose();
            if (pose != no_pose) host->ct_set_cover_anim(pose, action);
        }
        bool finished = false;
        // A throw ends when the grenade target is empty, not when the target action does; the
        // inner part is not updated meanwhile.
        if (is_throwing_grenade()) {
            finished = host->ct_grenade_target_empty();
        } else {
            // The target action's run says when the body has played it.
            scripted_task::update_part(inner_part);
            if (status() == failed) return true;
            finished = status() == done;
        }
        if (finished) {
            part_done(this, false);
            return true;
        }
        const uint16_t held = host->ct_held_cover();
        if (cover == host->ct_anim_cover() && cover == held) return true;
        // With another cover held the NPC leaves through the exit-cover script; with none held
        // scr_cover_exit is used instead.
        fail_scr_id = held != no_cover ? uint8_t(S::scr_cover_exit_cover) : uint8_t(S::scr_cover_exit);
        part_failed(this, "cover changed");
        return true;
    }
    case A::part_attack_wait: {
        if (!host) return true;
        // The drawn wait advances only while ct_fire_update() returns false, so the part can
        // outlast its drawn time. In that branch it also ends when no shot was fired for 2000 ms,
        // but this test counts only after the part's first 2000 ms, which leaves time for a first
        // shot.
        if (!host->ct_fire_update()) {
            scripted_task::update_part(inner_part);
            if (!host->ct_wounded()) host->ct_say(49);
            const uint32_t now = host->ct_now();
            if (!host->ct_fired_within(quiet_after_shot) && now - part_started() > quiet_after_shot)
                part_done(this, false);
            return true;
        }
        if (enemy_attention_scared()) {
            part_done(this, false);
            return true;
        }
        if (!host->ct_wounded()) host->ct_say(7);
        return true;
    }
    case A::part_exit_cover:
        if (!(mem() & mem_in_cover)) part_done(this, false);
        return true;
    default:
        break;
    }
    return scripted_task::update_part(p);
}

// ---- poses -------------------------------------------------------------------------------------

uint8_t cover_task::choose_pose(bool fitting_only, bool side_only) {
    if (!host || cover == no_cover || !host->ct_cover_live(cover)) return no_pose;
    float yaw = 0.0f, pitch = 0.0f;
    host->ct_cover_to_enemy(yaw, pitch);
    return cover_poses::choose(host->ct_cover_pose_mask(cover), yaw, pitch, fitting_only, side_only,
                               engine_random_step());
}

uint8_t cover_task::current_pose() {
    if (!host || cover == no_cover || !host->ct_cover_live(cover)) return no_pose;
    float yaw = 0.0f, pitch = 0.0f;
    host->ct_cover_to_enemy(yaw, pitch);
    // Unlike choose_pose(), this stores its result, so the window test in pre_update() works on
    // the pose in use.
    selected_pose = cover_poses::current(selected_pose, fire_back, host->ct_cover_pose_mask(cover), yaw,
                                         pitch, engine_random_step());
    return selected_pose;
}

void cover_task::invalidate_pose() {
    if (!fire_back || holds(P::precond_cover_pose_cannot_attack_enemy)) selected_pose = no_pose;
}

// ---- the cover ---------------------------------------------------------------------------------

bool cover_task::adopt_held_cover() {
    if (!host) return false;
    const uint16_t held = host->ct_held_cover();
    if (held == no_cover) return false;
    // The pose is reconsidered only when the cover really changed. The return value says that a
    // cover is held, also when it was the same one already.
    if (set_cover(held, true)) invalidate_pose();
    return true;
}

void cover_task::release_cover() {
    ambush_time = 0;
    mem() &= ~uint32_t(mem_entering);
    set_cover(no_cover, false);
}

// Changes the task's cover and, on a handover, possibly the animation's. Returns false when the id
// is the one already set, and then touches neither lock nor animation.
bool cover_task::set_cover(uint16_t id, bool hand_over) {
    if (id == cover) return false;
    const bool took = host && host->ct_lock_covers();
    if (host && hand_over && id != host->ct_anim_cover()) {
        const uint16_t anim = host->ct_anim_cover();
        float at[3], other[3], me[3];
        int32_t cell = -1;
        if (id != no_cover && anim != no_cover && host->ct_cover_position(id, at, cell) &&
            host->ct_cover_position(anim, other, cell)) {
            host->ct_position(me);
            auto d2 = [&](const float* q) {
                const float dx = q[0] - me[0], dy = q[1] - me[1], dz = q[2] - me[2];
                return dx * dx + dy * dy + dz * dz;
            };
            // The animation moves on only if the new cover is nearer to the NPC than the old:
            // squared distances of 4 against 9 hand over, 9 against 4 do not. In the second case
            // the animation keeps the old cover, and pre_update() raises the changed-cover flag.
            if (d2(at) < d2(other) && host->ct_place_anim_cover_point(id)) host->ct_set_anim_cover(id);
        } else {
            // Reached when either cover is none or a position cannot be had: there are no
            // distances to weigh, so the animation takes the id at once.
            host->ct_reset_anim_cover_params();
            host->ct_set_anim_cover(id);
            if (id == no_cover) mem() &= ~uint32_t(mem_entering);
        }
    }
    cover = id;
    if (took) host->ct_unlock_covers();
    return true;
}

void cover_task::on_entering_cover() {
    if (!host || (mem() & mem_in_cover) || cover == no_cover) return;
    ambush_time = add_clamped(host->ct_now(), 1000);
    // Rounds to the nearest pose by adding a half: 2.8 becomes 3.3 and is cut to 3. The range is
    // tested before the cast, as converting a float outside the target's range is undefined;
    // anything outside counts as no pose.
    const float pose = host->ct_anim_cover_pose() + 0.5f;
    selected_pose = pose >= 0.0f && pose < float(no_pose) ? uint8_t(pose) : no_pose;
    mem() |= mem_entering;
    if (task_brain* b = brain()) b->task_inner_state() |= 1u;
    host->ct_hurry_heavy_update(1000);
}

void cover_task::on_cover_entered() {
    if (!host) return;
    // Both bits change in one assignment, so there is no moment with neither of them set, in which
    // can_activate() would refuse.
    mem() = (mem() & ~uint32_t(mem_entering)) | mem_in_cover;
    host->ct_cover_entered();
}

void cover_task::on_cover_exited() {
    if (!host) return;
    const uint32_t m = mem();
    // A forced idle keeps the in-cover bit even when the exit is reported.
    if (!(m & mem_in_cover) || (m & mem_idle_forced)) return;
    host->ct_hurry_heavy_update(1000);
    mem() &= ~uint32_t(mem_in_cover);
}

// ---- configuration and state -------------------------------------------------------------------

bool cover_task::load_parameters(archive_stream& ar) {
    // Defaults come back before reading, so values of an earlier record cannot linger. A keyed
    // record that does not begin with the first key still loads: it leaves the defaults and
    // configured false, which save_parameters() relies on.
    params = cover_task_params{};
    configured = false;
    set_cover(no_cover, false);
    if ((ar.flags() & archive_stream::flag_keyed) && !ar.next_key_is(0, "enemy_seen_timeout")) return true;
    configured = true;
    ::io(ar, "enemy_seen_timeout", params.enemy_seen_timeout);
    ::io(ar, "lookout_min", params.lookout_min);
    ::io(ar, "lookout_max", params.lookout_max);
    ::io(ar, "aim_while_lookout_timeout", params.aim_while_lookout_timeout);
    ::io(ar, "lookout_cooldown_min", params.lookout_cooldown_min);
    ::io(ar, "lookout_cooldown_max", params.lookout_cooldown_max);
    return !ar.failed();
}

void cover_task::save_parameters(archive_stream& ar) {
    // A keyed record that gave no values gets none back.
    if ((ar.flags() & archive_stream::flag_keyed) && !configured) return;
    ::io(ar, "enemy_seen_timeout", params.enemy_seen_timeout);
    ::io(ar, "lookout_min", params.lookout_min);
    ::io(ar, "lookout_max", params.lookout_max);
    ::io(ar, "aim_while_lookout_timeout", params.aim_while_lookout_timeout);
    ::io(ar, "lookout_cooldown_min", params.lookout_cooldown_min);
    ::io(ar, "lookout_cooldown_max", params.lookout_cooldown_max);
    if (params.lookout_max < params.lookout_min + 1 && params.lookout_min < 0xFFFFFFFFu)
        params.lookout_max = params.lookout_min + 1;
    if (params.lookout_min > params.lookout_max - 1 && params.lookout_max > 0)
        params.lookout_min = params.lookout_max - 1;
}

void cover_task::set_parameters(uint32_t enemy_seen, uint32_t lookout_a, uint32_t lookout_b,
                                uint32_t cooldown_c, uint32_t cooldown_d, uint32_t aim_while_lookout) {
    // Sorts a pair and keeps the upper bound above the lower: 5000 and 3000 give 3000 to 5000, and
    // 3000 twice gives 3000 to 3001. Two values of 0xFFFFFFFF stay equal, as one more would wrap
    // to 0.
    auto order = [](uint32_t a, uint32_t b, uint32_t& lo, uint32_t& hi) {
        lo = a < b ? a : b;
        hi = a == b ? (a < 0xFFFFFFFFu ? a + 1 : a) : (a < b ? b : a);
    };
    configured = true;
    params.enemy_seen_timeout = enemy_seen;
    order(lookout_a, lookout_b, params.lookout_min, params.lookout_max);
    order(cooldown_c, cooldown_d, params.lookout_cooldown_min, params.lookout_cooldown_max);
    params.aim_while_lookout_timeout = aim_while_lookout;
}

bool cover_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    uint16_t id = no_cover;
    uint8_t pose = no_pose;
    ::io(ar, "_cover", id);
    ::io(ar, "_selected_pose", pose);
    // The values were read into locals, so a failed read leaves the task's cover and pose as they
    // were.
    if (ar.failed()) return false;
    // A cover past the level's table is none.
    if (id != no_cover && host && !host->ct_cover_live(id)) id = no_cover;
    cover = id;
    // The animation stood in the cover the task held; a fresh brain would otherwise see the two
    // differ and leave the cover on its first update. A save made while the animation was still
    // handing over from an old cover loads as arrived in the new one.
    if (id != no_cover && host) host->ct_set_anim_cover(id);
    // A pose number above none is taken as none.
    selected_pose = pose > no_pose ? no_pose : pose;
    return true;
}

void cover_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    uint16_t id = cover;
    uint8_t pose = selected_pose;
    ::io(ar, "_cover", id);
    ::io(ar, "_selected_pose", pose);
}

// ---- the client's replay -------------------------------------------------------------------------

bool cover_task::net_state_index(uint16_t& index) const {
    if (cover_anim_state.is_null() || !cover_anim_state.c_str()) return false;
    const int32_t i = anim_state_names()->find_crc(cover_anim_state);
    if (i < 0 || i > 0xFFFF) return false;
    index = uint16_t(i);
    return true;
}

bool cover_task::net_state_of(uint32_t index, str_shared& state, bool& reloads) {
    // The bound is tested on the unsigned index, before the cast to int32_t could turn a huge one
    // negative.
    if (index >= anim_state_names_count) return false;
    state = (*anim_state_names())[int32_t(index)];
    // Reloading is read from the name alone: reload_sit_left counts, idle_sit_left does not.
    reloads = state.c_str() && std::strstr(state.c_str(), "reload") != nullptr;
    return true;
}
