/*
 * Chooses the script a monster runs next. The group role decides first: with no role or the
 * aggressor's, the choice falls to the mental state, while idle and waiting members get scripts of
 * their own. The choosers may answer with generic combat ids, which translate_script turns into
 * monster scripts, using the brain's conditions and the distance to the enemy. Choosing is more
 * than a query: it updates the NPC's bit in the group's danger mask, refreshes the group behaviour
 * and clears conditions it has answered. Deactivation takes back the bit and the role.
 */
#include "ai/groups/brain_group.h"
#include "ai/brain/condition_set.h"
#include "ai/monsters/monster_brains.h"
#include "ai/scripts/npc_combat_params.h"
#include "ai/tasks/monster_combat_task.h"
#include "core/math/engine_random.h"

namespace {

using namespace ai_script_ids;
using namespace ai_precond_ids;

// A step of 8192 gives 0.25. Callers compare with a strict less-than, so that draw misses a
// probability of 0.25 and meets one of 0.3.
float draw_unit() {
    return float(engine_random_step()) / 32768.0f;
}

} // namespace

// ---- monster_task --------------------------------------------------------------------------------

const char* monster_task::name_of_script(uint8_t id) {
    switch (id) {
    case scr_chase_enemy:
        return "chase enemy";
    case scr_back_away_from_enemy:
        return "back away from enemy";
    case scr_melee_attack:
        return "melee attack";
    case scr_range_attack:
        return "range attack";
    default:
        return "combat idle";
    }
}

bool monster_task::network_game() const {
    const ai_npc* o = unit ? unit->owner() : nullptr;
    return o && o->ai_network_session();
}

// The bit is the NPC's place in the member list: index 3 owns bit value 8. An NPC without a group
// or member list is left out silently.
void monster_task::update_danger_mask(bool danger) {
    brain_group* link = unit ? unit->membership() : nullptr;
    ai_group* g = link ? link->group() : nullptr;
    if (!g || !g->members) return;
    const int32_t i = g->members->index_of(&link->member());
    // A negative index means the NPC is not listed. From 32 on the mask has no bit for it, and the
    // shift below would be undefined.
    if (i < 0 || i >= 32) return;
    const uint32_t bit = 1u << uint32_t(i);
    const bool set = (g->members->member_mask & bit) != 0;
    // Leaving here when nothing flips keeps the changed field untouched by repeated calls with the
    // same state.
    if (danger == set) return;
    if (danger)
        g->members->member_mask |= bit;
    else
        g->members->member_mask &= ~bit;
    g->members->changed = 0;
}

void monster_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    update_danger_mask(false);
}

void monster_task::after_script_change(const ai_script* next) {
    scripted_task::after_script_change(next);
    if (unit && unit->held_cover_record() && unit->held_cover_mode == 0) unit->release_cover(0);
}

uint8_t monster_task::choose_script_by_mental_state() {
    if (!unit) return fail_default;
    const uint8_t state = unit->mental_state;
    // Runs ahead of the switch so that each state, listed or not, sets or clears the bit.
    update_danger_mask(state == base_brain_unit::mental_danger);
    switch (state) {
    case 10:
        return scr_alert_stand_short;
    case 20:
    case 30:
    case 40:
        return scr_alert_face_threat;
    case 50:
        if (network_game() && !unit->look_object_alive(unit->enemy)) return scr_human_walkaround;
        return scr_combat_face_wait;
    case 0: {
        const ai_look_manager& l = unit->look;
        // A script's interest in an object: the look's own list names it.
        const bool interest = l.synthetic.size() > 0 && unit->look_object_alive(l.look_target);
        return interest ? scr_free_face_object : scr_idle_stand;
    }
    default:
        return scr_idle_stand;
    }
}

// ---- monster_combat_task -----------------------------------------------------------------------

monster_brain_unit* monster_combat_task::monster() const {
    return unit ? unit->as_monster_brain() : nullptr;
}

// False without a brain, so a caller reads a missing brain as a condition that is not met.
bool monster_combat_task::holds(uint32_t precond) const {
    return unit && condition_set::test(unit->preconds, precond);
}

const char* monster_combat_task::name() const {
    switch (cur_scr_id) {
    case scr_melee_attack:
        return "melee attack";
    case scr_combat_patrol:
        return "combat patrol";
    case scr_monster_wake_angry:
        return "wake";
    case scr_monster_wander_medium:
        return "wander";
    case scr_monster_wander_standoff:
        return "move aloof";
    case scr_monster_chase_enemy:
        return "chase enemy";
    case scr_monster_range_attack:
        return "range attack";
    case scr_monster_get_melee_conds:
        return "establish melee";
    case scr_monster_get_los_to_enemy:
        return "get LOS to enemy";
    case scr_hold_aloof:
        return "hold aloof";
    default:
        return monster_task::name();
    }
}

void monster_combat_task::on_deactivate(brain_task* next) {
    monster_task::on_deactivate(next);
    if (unit) unit->set_attack_role(monster_pack::role_none);
}

// Goes by the script that is current when the failure is handled, so cur_scr_id must still name
// the failed one.
uint8_t monster_combat_task::fail_script_id() const {
    if (cur_scr_id == scr_monster_wander_medium) return scr_monster_wander_fail;
    if (cur_scr_id == scr_hold_aloof || cur_scr_id == scr_hold_aloof_not_on_map)
        return scr_monster_group_snarl;
    return scripted_task::fail_script_id();
}

// The condition is read from the enemy's own brain, not this one. A dead enemy, or one without an
// AI brain, leaves the id as given.
uint8_t monster_combat_task::hold_aloof_script(uint8_t id) const {
    const ai_npc* o = unit ? unit->owner() : nullptr;
    base_brain_unit* b = o && unit->enemy.is_alive() ? o->ai_brain_of(unit->enemy) : nullptr;
    ai_brain_unit* theirs = b ? b->as_ai_brain() : nullptr;
    if (theirs && condition_set::test(theirs->preconds, precond_not_on_map)) return scr_hold_aloof_not_on_map;
    return id;
}

uint8_t monster_combat_task::choose_script_by_role() {
    monster_brain_unit* m = monster();
    if (!m) return choose_script_by_mental_state();
    // Read before the group update, which may hand out a new role; the waiting case needs to know
    // whether this NPC was the aggressor until now.
    const uint8_t before = m->attack_role;
    m->update_group_behavior();
    // Cleared after the update, so a role change raised by that call also counts as answered by
    // this choice.
    condition_set::clear(m->preconds, precond_group_role_changed);
    switch (m->attack_role) {
    case monster_pack::role_none:
    case monster_pack::role_aggressor:
        return choose_script_by_mental_state();
    case monster_pack::role_idle:
        if (!m->threat_valid) return network_game() ? scr_monster_walkaround : scr_idle_stand;
        // With a live threat the two scripts take turns: after facing the threat comes a
        // walkaround, and after that the threat is faced again.
        if (m->look_object_alive(m->threat.obj))
            return cur_scr_id == scr_alert_face_threat ? scr_monster_walkaround : scr_alert_face_threat;
        return network_game() ? scr_monster_walkaround : scr_alert_nothreat;
    case monster_pack::role_waiting: {
        // Distance goes before chance: a far member closes in, and a near one or a former
        // aggressor holds aloof. Just the members in between draw between snarling and circling.
        if (holds(precond_monster_in_group_far_from_enemy)) return scr_monster_group_approach;
        if (before == monster_pack::role_aggressor || holds(precond_monster_in_group_near_enemy))
            return hold_aloof_script(scr_monster_hold_aloof);
        const float snarl = m->monster_params ? m->monster_params->snarl_probability : 0.0f;
        return draw_unit() < snarl ? scr_monster_group_snarl : scr_monster_group_revolve;
    }
    default:
        return scr_none;
    }
}

// Needs a bound brain, since unit is dereferenced at once; translate_script checks it before
// calling. The tests run from the most immediate case to the plain chase, so their order matters.
uint8_t monster_combat_task::chase_script() {
    ai_brain_unit& b = *unit;
    if (holds(precond_can_melee_attack))
        return holds(precond_have_enemy_los) ? scr_melee_attack : scr_monster_get_los_to_enemy;
    if (!b.look_object_alive(b.enemy)) return scr_combat_patrol;
    // An obstruction breaks off a chase that is already running. If that chase has failed, the
    // tests below decide instead.
    if (holds(precond_monster_local_melee_obstruction) && status() != failed &&
        cur_scr_id == scr_monster_chase_enemy)
        return scr_combat_patrol;
    ai_npc* o = b.owner();
    const vec3f me = o ? o->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    const vec3f d = me - b.enemy_pos;
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    // The limit is on the squared distance, so 0.5 means about 0.71 units.
    if (!b.enemy_node_valid && d2 < 0.5f) return scr_monster_get_melee_conds;
    // The 0 is a mere probe: only the off-map answer matters here, and other results are dropped.
    if (hold_aloof_script(0) == scr_hold_aloof_not_on_map) {
        const float snarl =
            monster() && monster()->monster_params ? monster()->monster_params->snarl_probability : 0.0f;
        // The draw comes last, so no random step is used up when the NPC cannot play the snarl.
        if (o && o->ai_can_play_state("snarl") && draw_unit() < snarl) return scr_monster_group_snarl;
        return scr_hold_aloof_not_on_map;
    }
    if (holds(precond_too_far_to_attack)) {
        float reach = 1.5f;
        if (const npc_combat_params* c = b.combat_params()) {
            reach = c->optimal_melee_dist;
            if (o && o->ai_is_player(b.enemy)) reach += c->player_melee_dist_plus;
        }
        // Catches an enemy marked too far although it stands at the edge of reach. With the
        // default 1.5 the limit is 1.55 squared, 2.4025: an enemy 1.5 away (2.25) gets the melee
        // set-up, one 1.6 away (2.56) is chased.
        if (d2 < (reach + 0.05f) * (reach + 0.05f)) return scr_monster_get_melee_conds;
    }
    return scr_monster_chase_enemy;
}

// Ids that are not listed pass through unchanged, among them the monster scripts the choosers
// return directly.
uint8_t monster_combat_task::translate_script(uint8_t id) {
    if (!unit) return id;
    switch (id) {
    case scr_wake_angry:
        return scr_monster_wake_angry;
    case scr_range_attack:
        return scr_monster_range_attack;
    case scr_standoff:
        return scr_monster_wander_standoff;
    case scr_back_away_from_enemy:
        return hold_aloof_script(scr_hold_aloof);
    case scr_combat_face_wait:
    case scr_combat_face:
        // Being too close is enough on its own, even with no live enemy.
        if ((unit->look_object_alive(unit->enemy) && unit->is_remembered(unit->enemy)) ||
            holds(precond_too_close_to_attack))
            return hold_aloof_script(scr_hold_aloof);
        return chase_script();
    case scr_chase_enemy:
        return chase_script();
    case scr_melee_attack:
        return holds(precond_have_enemy_los) ? scr_melee_attack : scr_monster_get_los_to_enemy;
    default:
        return id;
    }
}

uint8_t monster_combat_task::choose_script_by_mental_state() {
    if (!unit) return fail_default;
    const uint8_t state = unit->mental_state;
    switch (state) {
    case 0:
    case 10:
    case 20:
        if (network_game()) {
            // Returning here skips the base chooser, which normally updates the mask, so each
            // early return in this method has to do it itself.
            update_danger_mask(false);
            return scr_monster_walkaround;
        }
        return monster_task::choose_script_by_mental_state();
    case 30:
    case 40:
        if (holds(precond_enemy_disappeared) || holds(precond_enemy_dead) ||
            holds(precond_enemy_unreachable)) {
            // Just the unreachable condition is used up, so it does not send the monster wandering
            // again until it is raised anew. The other two stay set.
            condition_set::clear(unit->preconds, precond_enemy_unreachable);
            update_danger_mask(false);
            return scr_monster_wander_medium;
        }
        if (network_game()) {
            update_danger_mask(false);
            return scr_monster_walkaround;
        }
        return monster_task::choose_script_by_mental_state();
    case 50:
        if (holds(precond_enemy_disappeared) || holds(precond_enemy_unreachable)) {
            // The monster wanders but is still in the danger state, so its bit stays set for the
            // group.
            update_danger_mask(true);
            return scr_monster_wander_medium;
        }
        // Written only while sight is lost and the target lives; at other times the last object
        // stays remembered.
        if (!holds(precond_have_enemy_los) && unit->look_object_alive(unit->target))
            remembered = unit->target;
        // Same test as the base chooser's for this state, made earlier so that the monster
        // walkaround is returned and not the human one.
        if (network_game() && !unit->look_object_alive(unit->enemy)) {
            update_danger_mask(true);
            return scr_monster_walkaround;
        }
        return monster_task::choose_script_by_mental_state();
    default:
        return monster_task::choose_script_by_mental_state();
    }
}
