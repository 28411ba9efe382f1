/*
 * Runs the pack's mode changes from events collected between updates. Members and their scripts
 * raise bits in flags; pack_update reads them, moves the mode and hands the result out through
 * distribute. The timers are absolute clock times, and the class values of the first member set
 * the times and radii for the whole pack. At most one caller is remembered, until it dies or the
 * reinforcements are requested.
 */
#include "ai/monsters/watch_group.h"

#include "ai/monsters/watchman_brain.h"

namespace {

// The sum stops at the end of the clock: 4294967000 plus 1000 gives 4294967295, as a wrapped 704
// would already count as past.
uint32_t pack_due(uint32_t now, uint32_t ms) {
    const uint64_t s = uint64_t(now) + ms;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

} // namespace

watch_member* watch_group::member_at(uint32_t i) const {
    if (!members || i >= members->size()) return nullptr;
    const ai_group_member* m = (*members)[i].npc;
    base_brain_unit* b = m ? m->member_brain() : nullptr;
    return b ? b->as_watchman_brain() : nullptr;
}

const watchman_class_params* watch_group::first_params() const {
    const watch_member* m = member_at(0);
    return m ? m->watch_params() : nullptr;
}

void watch_group::on_member_died(const watch_member* m, bool enemy_near_member) {
    flags |= member_died;
    if (m && m == caller) {
        flags |= caller_died;
        caller = nullptr;
    }
    if (enemy_near_member) flags |= enemy_near;
}

bool watch_group::claim_call(watch_member* m) {
    if (now() < reinforcement_cooldown || caller) return false;
    caller = m;
    return true;
}

bool watch_group::roar_running() const {
    return roar_timer != 0 && now() < roar_timer;
}

void watch_group::refresh_fear() {
    const watchman_class_params* p = first_params();
    if (!p) return;
    const uint32_t t = now();
    // The difference is unsigned, so a timer still ahead wraps to a huge value and is normally
    // moved too; one that passed less than fear_start_time ago stays.
    if (uint32_t(t - fear_timer) >= p->fear_start_time) fear_timer = pack_due(t, p->fear_start_time);
}

void watch_group::pack_update() {
    if (!members || !members->size()) return;
    const watchman_class_params* p = first_params();
    if (!p) return;
    const uint32_t t = now();
    // Fear needs both a death near the enemy and a fear timer that has run out, and it is judged
    // before the roar below can rearm that timer.
    bool fear = (flags & enemy_near) && fear_timer && t >= fear_timer;
    if (mode == mode_fear && fear_timer && t >= fear_timer) {
        // The fear is over: back to the plain circle (the flags wait for the next update).
        mode = mode_default;
        radius = p->default_orbit_radius;
        fear_timer = 0;
        distribute(false);
        return;
    }
    if (!flags) return;
    if (mode == mode_fear && (flags & caller_died) && !caller) {
        for (uint32_t i = 0; i < members->size(); ++i) {
            watch_member* m = member_at(i);
            // The enemy test comes first because accepting the call changes the member.
            if (m && m->watch_has_enemy() && m->try_call_reinforcements(false)) {
                caller = m;
                break;
            }
        }
    }
    if (mode != mode_fear && (flags & roar_started)) fear_timer = pack_due(t, p->fear_start_time);
    if (flags & reinforcements) {
        reinforcement_cooldown = pack_due(t, p->get_reinforcements_cooldown);
        caller = nullptr;
        listeners.each(
            [](monster_state_report& l) { l.on_monster_state(weak_ref(), state_get_reinforcements); });
    }
    if (fear) {
        flags = 0;
        mode = mode_fear;
        radius = p->fear_orbit_radius;
        fear_timer = pack_due(t, p->fear_time);
        // A caller is chosen as the modes go out only when none calls and the cooldown is over.
        fear = !caller && (!reinforcement_cooldown || t >= reinforcement_cooldown);
        distribute(fear);
        return;
    }
    // Flags are used up here even when the mode stays, so an enemy_near that came before the timer
    // was due does not count later.
    const uint32_t had = flags;
    flags = 0;
    if (!(had & member_died)) return;
    // A loss in fear turns the pack aggressive only once no member is in the fear mode itself.
    if (mode == mode_fear)
        for (uint32_t i = 0; i < members->size(); ++i)
            if (const watch_member* m = member_at(i); m && m->watch_group_model() == mode_fear) return;
    mode = mode_aggressive;
    roar_timer = pack_due(t, p->roar_start_time);
    radius = p->aggressive_orbit_radius;
    distribute(false);
}

void watch_group::distribute(bool choose_caller) {
    const uint32_t n = members->size();
    // Each entry gets the middle of its share of 100: four members get 12.5, 37.5, 62.5 and 87.5.
    // Skipped entries still use up their share.
    const float step = 100.0f / float(n);
    float v = step * 0.5f;
    for (uint32_t i = 0; i < n; ++i, v += step) {
        watch_member* m = member_at(i);
        if (!m || !m->watch_has_enemy()) continue;
        m->apply_group_mode(mode, radius, v);
        // The mode goes out before the question, since a watchman accepts the call only in the
        // fear mode.
        if (choose_caller && m->try_call_reinforcements(false)) {
            caller = m;
            choose_caller = false;
        }
    }
}
