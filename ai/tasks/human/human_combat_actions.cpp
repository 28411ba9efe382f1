// The human brain's combat actions: when one may begin, the squad's say over it, and what the
// body's start and end of it change.
#include <cmath>
#include <cstring>

#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/log/log.h"

namespace {
const str_shared& action_param_name() {
    static const str_shared n("combat_action");
    return n;
}
// The signed difference keeps the comparison right when the millisecond counter wraps: due
// 0xFFFFFFF0 and now 0x10 differ by 0x20, so the time is reached. It holds while the two times lie
// less than 2^31 ms apart.
bool action_time_reached(uint32_t due, uint32_t now) {
    return int32_t(now - due) >= 0;
}
// Saturates instead of wrapping, so a long delay near the end of the counter cannot turn into a
// small, already passed time: 0xFFFFFF00 plus 0x200 gives 0xFFFFFFFF.
uint32_t action_later(uint32_t now, uint32_t ms) {
    return ms > 0xFFFFFFFFu - now ? 0xFFFFFFFFu : now + ms;
}
} // namespace

// Slot 0 is the default cooldown. Without class params the result is 0, so the action is due again
// at once.
uint32_t human_brain_unit::action_cooldown(uint32_t index) const {
    return human_params && index < 8 ? human_params->cooldowns[index].own : 0u;
}

// The animation parameter is a float, so it is rounded; anything outside 1 to 7 reads as 0, no
// action. Callers may therefore index action_due with the result.
uint32_t human_brain_unit::action_param() const {
    const ai_npc* npc = owner();
    if (!npc) return 0;
    const long a = std::lround(npc->ai_anim_param(action_param_name()));
    return a >= 1 && a <= 7 ? uint32_t(a) : 0u;
}

void human_brain_unit::set_action_param(uint32_t index) {
    if (ai_npc* npc = owner()) npc->ai_set_anim_param(action_param_name(), float(index));
}

ai_group* human_brain_unit::squad() const {
    const brain_group* g = membership();
    return g ? g->group() : nullptr;
}

// On false, delay is left untouched, so callers set it to 0 first and pass the result along with
// it.
bool human_brain_unit::squad_delay(uint32_t index, uint32_t& delay) const {
    const ai_group* g = squad();
    if (!g || !g->members || index >= 8) return false;
    // The first living human of the squad sets the pace for all of them.
    for (uint32_t i = 0; i < g->members->size(); ++i) {
        const ai_group_member* m = (*g->members)[i].npc;
        if (!m || !m->member_alive()) continue;
        base_brain_unit* b = m->member_brain();
        ai_brain_unit* a = b ? b->as_ai_brain() : nullptr;
        // The kind check is what makes the downcast below valid.
        if (!a || a->kind() != brain_kind::human) continue;
        const human_class_params* h = static_cast<human_brain_unit*>(a)->human_params;
        if (!h) continue;
        delay = h->cooldowns[index].group;
        return true;
    }
    return false;
}

// Without a squad the answer is no, so can_start_action never succeeds for a human outside a
// group.
bool human_brain_unit::squad_allows_action(uint32_t index, uint32_t now) {
    ai_group* g = squad();
    uint32_t delay = 0;
    const bool has = squad_delay(index, delay);
    return g && g->action_cooldowns.try_start(index, now, has, delay);
}

void human_brain_unit::squad_action_ran(uint32_t index, uint32_t now) {
    ai_group* g = squad();
    uint32_t delay = 0;
    const bool has = squad_delay(index, delay);
    if (g) g->action_cooldowns.start(index, now, has, delay);
}

// Slot 0 is tested against zero, not against the clock: once can_start_action stamps it, this
// stays false until the slot is zeroed, even if the stamped time has passed.
bool human_brain_unit::actions_idle() const {
    return combat.combat_type != 0 && mental_state == mental_danger && action_due[0] == 0 && enemy_locked() &&
           enemy.is_alive();
}

// Checks only this human's own cooldown and the conditions of the action; the squad and
// actions_idle are consulted in can_start_action.
bool human_brain_unit::action_available(uint32_t index) const {
    const ai_npc* npc = owner();
    if (!npc || index == 0 || index > 7) return false;
    const uint32_t now = npc->ai_clock_ms();
    if (!action_time_reached(action_due[index], now)) return false;
    switch (index) {
    case ca_ambush_cover: {
        const bool forced = forced_cover.id != link_no_id && forced_cover.resolve();
        return !forced && combat.combat_type >= 2;
    }
    case ca_ambush:
        return combat.combat_type >= 2;
    case ca_somersault:
        return combat.combat_type == 2;
    case ca_to_close:
        // Each direction of the weapon change also waits for the other's cooldown, so a change
        // cannot be undone straight away.
        if (!action_time_reached(action_due[ca_to_ranged], now)) return false;
        [[fallthrough]];
    case ca_to_ranged: {
        if (index == ca_to_ranged && !action_time_reached(action_due[ca_to_close], now)) return false;
        if (mental_state != mental_danger) return false;
        // A change asked for but not yet played stays available, so the ask is not withdrawn.
        if (running_action == ca_to_ranged || running_action == ca_to_close) return false;
        const str_shared req = npc->ai_current_request();
        if (req.c_str() && std::strncmp(req.c_str(), "weapon_change", 13) == 0) return false;
        // Danger must have lasted this long: entered at 10000 with a timeout of 3000, the change
        // is available from 13000.
        const uint32_t calm = human_params ? human_params->weapon_change_danger_timeout : 0u;
        return now - mental_state_time >= calm;
    }
    default:
        return true;
    }
}

bool human_brain_unit::can_start_action(uint32_t index) {
    ai_npc* npc = owner();
    if (!npc || index == 0 || index > 7 || !actions_idle()) return false;
    const uint32_t now = npc->ai_clock_ms();
    // The squad is asked last, so an action still on its own cooldown never reaches the squad's
    // try_start.
    if (!action_time_reached(action_due[index], now) || !squad_allows_action(index, now)) return false;
    // Only the shared slot is stamped here. The action's own cooldown starts when the body reports
    // the start.
    action_due[0] = action_later(now, action_cooldown(0));
    set_action_param(index);
    if (g_log_combat)
        log_printf("* [ai] combat: %s begins combat action %u", npc->ai_npc_name(), unsigned(index));
    return true;
}

// Withdraws an ask only if it is for this action and the body has not begun it; a running action
// keeps its parameter.
void human_brain_unit::clear_action(uint32_t index) {
    const uint32_t held = action_param();
    if (held != 0 && held != running_action && held == index) set_action_param(0);
}

// Returns false only for names other than these four; a known event is consumed even when the
// human is dead or no action is set.
bool human_brain_unit::on_action_event(const char* name) {
    const bool started = std::strcmp(name, "combat_action_started") == 0;
    const bool ex = std::strcmp(name, "combat_action_ex_started") == 0;
    const bool finished = std::strcmp(name, "combat_action_finished") == 0;
    const bool failed = std::strcmp(name, "combat_action_failed") == 0;
    if (!started && !ex && !finished && !failed) return false;
    ai_npc* npc = owner();
    // The running action wins over the parameter, which may already hold a newer ask.
    const uint32_t a = running_action ? running_action : action_param();
    if (!npc || !npc->ai_npc_alive() || a == 0) return true;
    const uint32_t now = npc->ai_clock_ms();
    if (started || ex) {
        running_action = a;
        // Stamped at the start and again at the finish, so the cooldown finally counts from the
        // end: with 5000 ms, a start at 10000 gives 15000, and a finish at 12000 moves it to
        // 17000.
        action_due[a] = action_later(now, action_cooldown(a));
        squad_action_ran(a, now);
        action_pending_reload = false;
        switch (a) {
        case ca_ambush_cover:
            if (combat.combat_type == 2)
                down_time = action_later(now, 1200);
            else
                action_pending_reload = true;
            break;
        case ca_dodging:
            action_pending_reload = true;
            break;
        case ca_somersault:
            down_time = action_later(now, 1300);
            break;
        case ca_ambush:
            if (ex)
                down_time = action_later(now, 1200);
            else
                action_pending_reload = true;
            break;
        default:
            break;
        }
        if (action_pending_reload) reload_check(false);
    } else if (finished) {
        action_pending_reload = false;
        running_action = 0;
        stop_fire_queue();
        down_time = 0;
        set_action_param(0);
        action_due[a] = action_later(now, action_cooldown(a));
        squad_action_ran(a, now);
        if (a == ca_ambush_cover) ambush_cover_block = action_later(now, 5000);
        check_time = 0;
    } else {
        running_action = 0;
        set_action_param(0);
        // A failure costs the default cooldown, not the action's own, and the squad's slot is
        // reset.
        action_due[a] = action_later(now, action_cooldown(0));
        if (ai_group* g = squad()) g->action_cooldowns.reset(a);
        // A failed ambush cover leaves the decision to its own time; anything else is thought over soon.
        if (a != ca_ambush_cover) schedule_heavy_update(1000);
    }
    if (g_log_combat)
        log_printf("* [ai] combat: %s's combat action %u %s", npc->ai_npc_name(), unsigned(a),
                   finished ? "ends"
                   : failed ? "fails"
                            : "runs");
    return true;
}

// A running change is closed through the normal finish path, which stamps its own direction; a
// weapon taken otherwise puts both directions on cooldown.
void human_brain_unit::weapon_taken(uint32_t now) {
    if (running_action == ca_to_ranged || running_action == ca_to_close) {
        on_action_event("combat_action_finished");
    } else {
        action_due[ca_to_ranged] = action_due[ca_to_close] = action_later(now, action_cooldown(ca_to_ranged));
    }
    // Both ammo conditions are dropped on either path. The flags are packed 32 to a word: number
    // 37 would be bit 5 of word 1.
    for (uint32_t n : {uint32_t(ai_precond_ids::precond_low_ammo), uint32_t(ai_precond_ids::precond_no_ammo)})
        preconds[n >> 5] &= ~(1u << (n & 31));
}
