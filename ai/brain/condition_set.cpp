/*
 * Names the precondition bits that sensing recomputes and the ones that outlive a rebuild, and
 * moves the latter from an old set to a new one. The lists are walked until a zero byte, so id 0
 * cannot be listed and the arrays must keep their final 0. carry first copies the lasting bits and
 * then lowers five events in the target, so its result depends on what the target already held.
 */
#include "ai/brain/condition_set.h"

#include "ai/scripts/ai_ids.h"

namespace condition_set {

using namespace ai_precond_ids;

// An id may stand here and in persistent_list as well: precond_see_enemy is both recomputed and
// carried, while precond_can_range_attack is listed here alone and carry leaves it behind. The
// order of the entries has no effect.
const uint8_t sensor_list[] = {precond_illuminated,
                               precond_fake_illuminated,
                               precond_threat_uber_appear,
                               precond_see_threat,
                               precond_hear_threat,
                               precond_threat_appear,
                               precond_threat_lost,
                               precond_have_enemy_los,
                               precond_see_enemy,
                               precond_see_enemy_strict,
                               precond_see_player,
                               precond_hear_player,
                               precond_lost_player,
                               precond_enemy_appear,
                               precond_enemy_lost,
                               precond_enemy_disappeared,
                               precond_enemy_unreachable,
                               precond_enemy_dead,
                               precond_enemy_facing_me,
                               precond_enemy_moving,
                               precond_behind_enemy,
                               precond_close_combat,
                               precond_need_jump_back,
                               precond_player_pushing,
                               precond_can_range_attack,
                               precond_can_melee_attack,
                               precond_too_close_to_attack,
                               precond_too_far_to_attack,
                               precond_not_facing_attack,
                               precond_weapon_blocked_by_friend,
                               precond_weapon_has_los,
                               precond_weapon_aimed,
                               precond_weapon_sight_occluded,
                               precond_enemy_is_really_close,
                               precond_enemy_not_on_map,
                               precond_danger_nearby,
                               0};

// precond_low_ammo and precond_no_ammo are here but not in sensor_list, so clearing by that list
// leaves them raised. An id added here must fit a byte, and one of 160 or more would be ignored by
// test and raise.
const uint8_t persistent_list[] = {precond_see_threat,
                                   precond_hear_threat,
                                   precond_see_enemy,
                                   precond_see_enemy_strict,
                                   precond_see_player,
                                   precond_hear_player,
                                   precond_lost_player,
                                   precond_enemy_disappeared,
                                   precond_have_enemy_los,
                                   precond_enemy_hidden,
                                   precond_close_combat,
                                   precond_low_ammo,
                                   precond_no_ammo,
                                   precond_heavy_damage,
                                   precond_flinch_interrupt,
                                   precond_player_pushing,
                                   precond_in_pvs,
                                   precond_being_aimed,
                                   precond_illuminated,
                                   precond_fake_illuminated,
                                   precond_cover_is_invalid,
                                   precond_cover_changed,
                                   precond_cover_changed_due_danger,
                                   precond_aqua_monster_hide,
                                   precond_overpower,
                                   precond_overpower_interrupt,
                                   precond_avoid,
                                   precond_long_crit,
                                   precond_too_close_in_melee,
                                   0};

// Adds to the target without emptying it: a lasting bit raised in to but not in from stays raised.
// Id 37, for instance, is read from and written to bit 5 of word 1.
void carry(const uint32_t* from, uint32_t* to) {
    for (const uint8_t* p = persistent_list; *p; ++p)
        if (test(from, *p)) raise(to, *p);
    // None of these five is in persistent_list, so the clearing acts on events the target already
    // had raised before the call. The closing 0 stops clear_list.
    static constexpr uint8_t events[] = {precond_threat_appear,      precond_threat_lost,
                                         precond_threat_uber_appear, precond_enemy_appear,
                                         precond_enemy_lost,         0};
    clear_list(to, events);
}

} // namespace condition_set
