// The built-in AI scripts, one builder each: the parts in their running order with their values,
// then the preconditions that interrupt the script and those whose absence does.
#include "ai/scripts/builtin_scripts.h"

#include "ai/covers/cover_strategy.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/part_data_pack.h"

namespace {

// Wraps an unsigned number as a part value. The packed cover settings below travel this way too:
// whatever part_data_pack3 and part_data_pack_floats return is converted to the uint32_t parameter
// here, so a whole group of settings takes one value slot.
vs_value u32v(uint32_t v) {
    // The value starts empty and takes its type from the setter that fills it. A bare vs_value()
    // in the lists below is the same object with no setter called, and it marks a slot that
    // carries nothing.
    vs_value x;
    x.set_u32(v);
    return x;
}
// Kept apart from u32v because the setter decides the type of the stored value. boolv(true) goes
// through set_bool and u32v(1u) through set_u32, so exchanging one for the other in a part's value
// list changes what is stored even where the number looks the same.
vs_value boolv(bool v) {
    vs_value x;
    x.set_bool(v);
    return x;
}
// Makes a string value for a list that also carries other values. A part with nothing but a string
// goes through add_part_str instead; here the one user is scr_scary_lookaround, which needs a
// string and a number on the same part.
vs_value strv(const char* s) {
    vs_value x;
    // The characters go in as a str_shared, the same type the add_part_str calls pass, so an
    // action name has one form whichever way its part is added.
    x.set_string(str_shared(s));
    return x;
}
// A cover-choice strategy rides as a plain pointer (null: the brain's default).
vs_value ptrv(const void* p) {
    vs_value x;
    // The bytes handed over are those of the pointer, not of the object it points at: &p is the
    // address of the parameter and sizeof p the size of a pointer. The strategy object therefore
    // has to live as long as the script record that names it, and the record is a static. A null
    // pointer is stored like any other pointer, so ptrv(nullptr) is a filled slot and differs from
    // an empty vs_value().
    x.set_plain(5, &p, sizeof p);
    return x;
}
// Adds a part that needs more than the one or two numbers or the single string of the other
// adders. The array parameter is a reference to exactly four values, so each call writes four
// slots and fills the unused ones with vs_value(); a fifth value does not compile. The order of
// the slots is a contract with the part that reads them, since nothing here names them.
void add_values(ai_script& s, uint8_t part, const vs_value (&v)[4], bool enter, bool exit) {
    // add_part_values gives a pointer to the new part, or null when there is none to give. The
    // flags are set just in the first case; on null the script simply goes on without the part,
    // and the caller is not told.
    if (ai_part* p = s.add_part_values(part, v)) {
        // Both flags are written from the arguments each time, so the part does not depend on what
        // add_part_values left in them. The calls below pass false for both, which makes these
        // ordinary parts that run in their place in the list.
        p->on_enter = enter;
        p->on_exit = exit;
    }
}

// Stands still in four steps: stop, take the idle action, wait 5000, then part_wait_pvs. The list
// of interrupts is long because an idle NPC has to react to nearly anything: sounds, smells,
// threats, damage and requests to give way. Seeing an enemy is not in the list, while
// precond_enemy_appear is.
ai_script& scr_idle_stand() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    // The record is a function-local static, as in each builder below: its address stays the same
    // for the life of the program, which is what lets tasks hold a plain pointer to it. The
    // language guards its construction, but the filling that follows runs again on each call, so a
    // second call while tasks are reading the record would change it under them.
    static ai_script s;
    // reset comes first so that a repeated call starts from a fresh record instead of adding the
    // same parts twice. The number is the script's id and has to equal the builder's index in
    // builtin_script_builders; the name is the builder's own name as text.
    s.reset(1, "scr_idle_stand");
    // Parts run in the order they are added, so the sequence of these calls is the behaviour
    // itself. Moving a line is a change of behaviour, not a matter of layout.
    s.add_part_int(part_stop_moving, 0u);
    // Action names are plain text, so the compiler does not notice a misspelt one; copy them
    // exactly when adding a script.
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 5000u);
    s.add_part_int(part_wait_pvs, 0u);
    // Unlike the parts, the interrupts are a set: each call switches one precondition on, and the
    // order of the lines has no meaning. interrupts ends the script when a listed precondition
    // holds, neg_interrupts when a listed one does not.
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_hear_bullet_impact);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_hear_player);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_idle_interrupt);
    // Ends the stand when the thing to look at changes. scr_free_face_object, which turns the NPC
    // to its look target, lists the other twelve interrupts of this script but not this one, so a
    // further change of target does not break off the turn already under way.
    s.interrupts.set(precond_look_target_changed);
    return s;
}

// Follows a path that has to exist beforehand: there is no part here that asks for one. Compared
// with scr_idle_stand it reacts to seeing an enemy, but not to a threat heard or appearing, to the
// player being heard, to a request to give way or to an idle interrupt.
ai_script& scr_idle_walk() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(2, "scr_idle_walk");
    s.add_part_int(part_stop_moving, 1u);
    // Passes 9999 where the other scripts give part_walk_path a 0, so do not copy this line as the
    // usual form.
    s.add_part_int(part_walk_path, 9999u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_hear_bullet_impact);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_provoked);
    return s;
}

// Walks to a randomly chosen node. The search time is set before the search is requested, the
// search before the walk, and the walk before the wait for its end; each step uses what the one
// before it prepared.
ai_script& scr_idle_wander() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(3, "scr_idle_wander");
    // Has to precede the path request it applies to. scr_patrol_walk and scr_combat_patrol use the
    // same pair of 5000 and 15000, while scr_run_random pairs a shorter time with a larger
    // distance value, 1000 with 30000.
    s.add_part_int(part_set_route_search_time, 5000u);
    s.add_part_int(part_get_path_to_random_node, 15000u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// Takes the idle action, plays the wake sound, turns and takes the idle action again. Neither set
// of interrupts is touched, so no precondition breaks it off, damage included.
ai_script& scr_wake_angry() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(4, "scr_wake_angry");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_sound_wake, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    // Asks for the idle action a second time, after the turn, so the script ends in the same pose
    // it began with whatever the turn played.
    s.add_part_str(part_target_action, str_shared("idle"));
    return s;
}

// Turns to the ideal direction and ends at once, since no wait follows the idle action. The four
// interrupts leave out sounds and threats: an NPC that is turning towards something is not
// distracted by more of the same.
ai_script& scr_alert_face() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(5, "scr_alert_face");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_provoked);
    return s;
}

// Turns towards a threat in two stages: first to the place where the threat was noted, then, after
// a pause of 500, to a reasonable direction. If a part fails, for example because there is no
// threat to take a position from, the fail script takes over.
ai_script& scr_alert_face_threat() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(6, "scr_alert_face_threat");
    // The 7 is the id of scr_alert_nothreat, which stands idle for 5000. Script references in
    // these parts are bare numbers, so giving a script another id means finding each number that
    // names it. Setting it first means that it already holds when the later parts run.
    s.add_part_int(part_set_fail_scr, 7u);
    s.add_part_int(part_wait_random, 1000u);
    // Stores the position that part_face_saveposition below turns to, so it has to stay ahead of
    // that part. Since the position is saved, the turn aims at where the threat was at this step
    // even if the threat moves on during the stop and the wait for turning.
    s.add_part_int(part_store_threat_reactorigin_in_saveposition, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_saveposition, 0u);
    s.add_part_str(part_set_face_alert_action, str_shared("idle"));
    s.add_part_int(part_wait, 500u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_reasonable, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_provoked);
    return s;
}

// Where scr_alert_face_threat goes when it fails. It adds precond_threat_appear, which that script
// leaves out, so a new threat during these 5000 ends the stand and a new choice of script can be
// made.
ai_script& scr_alert_nothreat() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(7, "scr_alert_nothreat");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 5000u);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_provoked);
    return s;
}

// The long form of the alert stand, with a wait of 20000. scr_alert_stand_short has the same parts
// and the same eight interrupts and differs in the wait alone, so a change to one normally belongs
// in both.
ai_script& scr_alert_stand() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(8, "scr_alert_stand");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_reasonable, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 20000u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// Waits 1000 where scr_alert_stand waits 20000, a twentieth of the time, and is otherwise equal to
// it step by step.
ai_script& scr_alert_stand_short() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(9, "scr_alert_stand_short");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_reasonable, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 1000u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// Holds the NPC in place until something asks it to give way. That is the one interrupt, so
// neither damage nor the appearance of an enemy breaks the script off.
ai_script& scr_alert_nocombat() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(10, "scr_alert_nocombat");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    // part_wait_indefinite brings no end of its own, so a script that uses it depends on its
    // interrupts to be left. Taking precond_give_way away here would leave no way out by
    // precondition.
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_give_way);
    return s;
}

// Walks a path requested earlier. The parts equal those of scr_combat_walk, and the interrupts
// differ by one: precond_see_enemy ends this walk but not the combat one, where seeing the enemy
// is nothing new.
ai_script& scr_alert_walk() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(11, "scr_alert_walk");
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Goes to a threat with a changed aim state, checking on the way, and puts the aim state back when
// it leaves. It names no fail script, unlike scr_approach, which is the more cautious form of the
// same walk.
ai_script& scr_investigate_threat() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(12, "scr_investigate_threat");
    s.add_part_int(part_stop_moving, 0u);
    // Added without a value, while scr_approach gives the same part 2003. add_part and
    // add_part_int(…, 0u) are two different calls, and a part may tell an absent value from a
    // zero.
    s.add_part(part_get_path_to_threat);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    // Set before the walk begins so that the whole approach is made in this state. The exit part
    // at the end of the list is its counterpart and sets 0.
    s.add_part_int(part_aim_state, 3u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_move_to_threat_checked, 0u);
    s.add_part_int(part_stop_moving, 0u);
    // An exit part: it belongs to the end of the script rather than to its place in the order. It
    // undoes the aim state of 3 also when an interrupt such as precond_enemy_appear cuts the walk
    // short.
    s.add_part_int_exit(part_aim_state, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Approaches a threat after a short varying pause, and decides beforehand what comes next in both
// cases: id 14, scr_lookaround, on arrival and id 15, scr_lookaround_failover, on failure. The two
// end poses look alike, but the first has no time limit and the second waits 10000.
ai_script& scr_approach() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(13, "scr_approach");
    s.add_part_int(part_set_fail_scr, 15u);
    // Two numbers on one wait, 200 and 500, in place of the single number of a fixed wait. Other
    // waits that vary use the same form, with the smaller number first.
    s.add_part_int2(part_wait, 200u, 500u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_get_path_to_threat, 2003u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.add_part_int(part_aim_state, 3u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_move_to_threat_checked, 0u);
    s.add_part_int(part_stop_moving, 0u);
    // Hands over to scr_lookaround. It is the last ordinary part, after the stop, so the handover
    // happens just when the walk has been completed; a failure earlier goes to 15 instead.
    s.add_part_int(part_set_scr, 14u);
    // Leaves an aim state of 2, where scr_investigate_threat leaves 0. Both scripts that can
    // follow, 14 and 15, start by setting 0 themselves, so the 2 matters when an interrupt leads
    // somewhere else.
    s.add_part_int_exit(part_aim_state, 2u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// What an NPC does on reaching the place scr_approach led it to: it plays the alert_check action
// and then stays. With part_wait_indefinite at the end, the enemy and damage interrupts are what
// ends it.
ai_script& scr_lookaround() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(14, "scr_lookaround");
    s.add_part_int(part_aim_state, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_set_action, str_shared("alert_check"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The same parts and interrupts as scr_lookaround, except that the last wait is limited to 10000.
// As the fail script of scr_approach it must come to an end by itself, so that the NPC gets to
// choose again after a failed approach.
ai_script& scr_lookaround_failover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(15, "scr_lookaround_failover");
    s.add_part_int(part_aim_state, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_set_action, str_shared("alert_check"));
    s.add_part_int(part_wait, 10000u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Faces the enemy and then pauses for 300 to 500. It ends for a melee chance but does not list
// precond_can_range_attack or precond_enemy_dead, which scr_combat_face does; the pause is so
// short that the script is soon over anyway.
ai_script& scr_combat_face_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(16, "scr_combat_face_wait");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int2(part_wait, 300u, 500u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Turns to the enemy and ends as soon as the turn is done. It is also the fail script of
// scr_combat_patrol and scr_watchman_roar, which name it by its id, 17.
ai_script& scr_combat_face() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(17, "scr_combat_face");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Has the parts of scr_combat_face but ends just for sight, appearance or death of the enemy.
// Neither damage nor a chance to attack breaks it off, so the NPC keeps facing what it fears.
ai_script& scr_fear_face() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(18, "scr_fear_face");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    return s;
}

// An open-ended stand in combat. Nothing in the parts finishes it, so the eight interrupts cover
// each change that matters, among them both kinds of attack becoming possible and the idle
// interrupt.
ai_script& scr_combat_stand() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(19, "scr_combat_stand");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// The combat form of scr_alert_walk. The path must have been requested by an earlier script, since
// the first part already walks it.
ai_script& scr_combat_walk() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(20, "scr_combat_walk");
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Runs to the enemy and turns to face it on arrival. The chase ends by precondition when the enemy
// dies, disappears or cannot be reached, when it is too close, or when an attack has become
// possible. Damage is not among the reasons, so shooting at the NPC does not stop it.
ai_script& scr_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(21, "scr_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    // 33 is scr_standoff. Six chase scripts name it as their fail script (21, 52, 53, 65, 108 and
    // 242), so a path that cannot be found ends in standing and facing the enemy, not in an
    // immediate new attempt. A change to script 33 reaches all six.
    s.add_part_int(part_set_fail_scr, 33u);
    // The value is 18750 here and in the librarian and lurker chases, against 38000 for the
    // general monster chase and 138000 for scr_harpy_chase_enemy0.
    s.add_part_int(part_get_chase_path_to_enemy, 18750u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// Turns to the task's target instead of the enemy. scr_follow and scr_follow_get_close end by
// handing over to it under id 22, so it is also the closing pose of following a leader.
ai_script& scr_target_face() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(22, "scr_target_face");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_target, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// Runs to the target, not the enemy, yet its interrupts concern the enemy: an attack becoming
// possible, or the enemy dying or vanishing, takes precedence over reaching the target. It sets no
// fail script.
ai_script& scr_target_chase() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(23, "scr_target_chase");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_get_path_to_target, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// Stops and plays the flinch. No interrupts are set, so the flinch is played out even if more
// damage arrives while it runs.
ai_script& scr_small_flinch() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(24, "scr_small_flinch");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_small_flinch, 0u);
    return s;
}

// A flinch that is tied to the damage behind it. It ends when precond_heavy_damage no longer
// holds, when a flinch interrupt comes, or when the stronger precond_long_crit appears and
// scr_long_crit can take over.
ai_script& scr_big_flinch() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(25, "scr_big_flinch");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_big_flinch, 0u);
    s.interrupts.set(precond_flinch_interrupt);
    s.interrupts.set(precond_long_crit);
    // A negative interrupt, so the script ends as soon as heavy damage is not set. It must
    // therefore be chosen while the precondition holds; started without it, it would be
    // interrupted at the first check.
    s.neg_interrupts.set(precond_heavy_damage);
    return s;
}

// The same two parts as scr_big_flinch, tied to precond_long_crit alone: the script lasts no
// longer than that precondition. precond_long_crit interrupts the big flinch by its presence and
// this script by its absence, so the two hand over without overlap.
ai_script& scr_long_crit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(26, "scr_long_crit");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_big_flinch, 0u);
    s.neg_interrupts.set(precond_long_crit);
    return s;
}

// Runs to a distance from the enemy. It does not react to damage, since moving off is already the
// answer to it, but a chance to attack ends it.
ai_script& scr_back_away_from_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(27, "scr_back_away_from_enemy");
    // 58 is scr_hold_aloof, a second attempt at the same aim with other settings: it stores the
    // last position, passes 2003 to part_hold_aloof instead of 0, and walks where this script
    // runs.
    s.add_part_int(part_set_fail_scr, 58u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_hold_aloof, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// An attack framed by part_melee_jump_back, with 1 before it and 0 after it. The script registers
// no interrupts, so the closing call with 0 is not skipped because of a precondition.
ai_script& scr_melee_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(28, "scr_melee_attack");
    // Comes ahead of part_stop_moving, and its value differs from the second use at the end of the
    // list. The two calls form a pair: keep both or neither.
    s.add_part_int(part_melee_jump_back, 1u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_announce_attack, 1u);
    s.add_part_int(part_melee_attack, 0u);
    s.add_part_int(part_melee_jump_back, 0u);
    return s;
}

// A pause of 2000 between attacks and nothing else. It does not stop the NPC or set an action, so
// whatever it was doing before carries on, and no precondition shortens the wait.
ai_script& scr_melee_attack_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(29, "scr_melee_attack_wait");
    s.add_part_int(part_wait, 2000u);
    return s;
}

// Turns to the enemy, announces the attack and fires, in that order. The interrupts cover what
// makes a shot pointless: the enemy dead, a friend or an obstacle in the line, no ammunition.
ai_script& scr_range_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(30, "scr_range_attack");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_announce_attack, 1u);
    s.add_part_int(part_range_attack, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_weapon_blocked_by_friend);
    s.interrupts.set(precond_weapon_sight_occluded);
    s.interrupts.set(precond_no_ammo);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    // Ends the attack when the line of sight is lost. The ordinary interrupts react to something
    // appearing; this one needs the negative set because what matters is that a state stops
    // holding.
    s.neg_interrupts.set(precond_have_enemy_los);
    return s;
}

// Waits 1000 between shots. Distance and a chance to attack end the wait early, so the pause never
// holds the NPC back once it could act; damage does not end it.
ai_script& scr_range_attack_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(31, "scr_range_attack_wait");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 1000u);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_too_far_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// The turn and the attack as in scr_range_attack, without the announcement and without the checks
// for a friend or an obstacle in the way. A threat that is heard interrupts this one but not the
// plain range attack.
ai_script& scr_special_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(32, "scr_special_attack");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_special_attack, 0u);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_no_ammo);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_have_enemy_los);
    return s;
}

// Stands and keeps facing the enemy for 2000. As the common fail script of the chases it must not
// demand a path itself, and it contains no part that does. When the time is up the NPC can be
// given a new chase, so the 2000 also spaces out repeated attempts at an unreachable enemy.
ai_script& scr_standoff() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(33, "scr_standoff");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    // Waits and faces the enemy in one part, so the NPC goes on turning with an enemy that moves.
    // A part_face_enemy followed by part_wait would be two steps, one after the other.
    s.add_part_int(part_wait_face_enemy, 2000u);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// Turns first and then plays the arm action. There are no interrupts, so drawing the weapon is not
// left half done by a precondition. scr_disarm_weapon is the mirror image with one different
// action name.
ai_script& scr_arm_weapon() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(34, "scr_arm_weapon");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.add_part_str(part_set_action, str_shared("arm"));
    return s;
}

// Differs from scr_arm_weapon in the action name, disarm instead of arm; a change to the steps
// before the action belongs in both.
ai_script& scr_disarm_weapon() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(35, "scr_disarm_weapon");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.add_part_str(part_set_action, str_shared("disarm"));
    return s;
}

// Waits in place without a limit for an enemy to appear. Being hurt or provoked gives the ambush
// up as well; sounds do not, since they are not listed.
ai_script& scr_ambush() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(36, "scr_ambush");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_provoked);
    return s;
}

// A wait of 100 with ten interrupts, short enough that the state of the speech can be looked at
// again soon. The NPC is not told to stop, so it can speak while something else goes on.
ai_script& scr_wait_for_speak_finish() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(37, "scr_wait_for_speak_finish");
    s.add_part_int(part_wait, 100u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_hear_bullet_impact);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    s.interrupts.set(precond_provoked);
    return s;
}

// Leaves a place someone else needs. The outcome is fixed in the parts: 40, scr_move_away_end,
// after the run and 39, scr_move_away_fail, if no path is found. No interrupts are registered, so
// the NPC clears the way before it reacts to anything.
ai_script& scr_move_away() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(38, "scr_move_away");
    s.add_part_int(part_stop_moving, 1u);
    // Comes after the first stop but before the path request, the part most likely to need it. It
    // only has to be set ahead of whatever can fail.
    s.add_part_int(part_set_fail_scr, 39u);
    s.add_part_int(part_move_away_path, 2003u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // The handover is the last part, so it takes effect after the movement is over.
    s.add_part_int(part_set_scr, 40u);
    return s;
}

// Just stops. The attempt to move away has failed already, so it asks for no path, sets no fail
// script and ends at once.
ai_script& scr_move_away_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(39, "scr_move_away_fail");
    s.add_part_int(part_stop_moving, 0u);
    return s;
}

// Comes after a successful move away and turns the NPC in a reasonable direction. scr_move_away
// allows no interrupts, so this script makes up for it with thirteen, and it is the one place that
// listens to precond_hear_world.
ai_script& scr_move_away_end() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(40, "scr_move_away_end");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_reasonable, 0u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_hear_bullet_impact);
    s.interrupts.set(precond_hear_world);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_hear_player);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// Begins with the same four parts as scr_idle_wander and leaves out part_wait_pvs at the end. The
// interrupts are wider and include both attack preconditions, so a patrol can turn straight into
// an attack.
ai_script& scr_patrol_walk() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(41, "scr_patrol_walk");
    s.add_part_int(part_set_route_search_time, 5000u);
    s.add_part_int(part_get_path_to_random_node, 15000u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_hear_player);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    s.interrupts.set(precond_provoked);
    return s;
}

// Walks to a random node because something is in the way of a melee attack, and stops bothering
// once it is gone. If no path can be found it falls back to 17, scr_combat_face.
ai_script& scr_combat_patrol() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(42, "scr_combat_patrol");
    s.add_part_int(part_set_fail_scr, 17u);
    s.add_part_int(part_set_route_search_time, 5000u);
    s.add_part_int(part_get_path_to_random_node, 15000u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    // The reason for the walk, written as a negative interrupt: when
    // precond_monster_local_melee_obstruction no longer holds, the patrol ends in mid path. The
    // script therefore makes sense just while the obstruction exists.
    s.neg_interrupts.set(precond_monster_local_melee_obstruction);
    return s;
}

// Runs to a random node and lets nothing interrupt it. With a search time of 1000 it looks for a
// path for a shorter time than the walking scripts, which use 5000.
ai_script& scr_run_random() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(43, "scr_run_random");
    s.add_part_int(part_set_route_search_time, 1000u);
    s.add_part_int(part_get_path_to_random_node, 30000u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    return s;
}

// The general answer to a failed script: stop, take the idle action, wait 2000. Damage does not
// end it, while a chance to attack or a request to give way does. scr_aqua_monster_wander_medium
// and scr_cc_goto_last_pos_wait name it by its id, 44.
ai_script& scr_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(44, "scr_fail");
    // The fail script has a fail script of its own. 45, scr_fail_nostop, repeats these steps
    // without part_stop_moving, so a failure while stopping does not lead back to the same stop.
    // 45 itself sets none, and the chain ends there.
    s.add_part_int(part_set_fail_scr, 45u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_set_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 2000u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_give_way);
    return s;
}

// Has the remaining parts and the three interrupts of scr_fail, minus the stop. It must not gain a
// part_set_fail_scr that points back at 44, or the two would send each other round.
ai_script& scr_fail_nostop() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(45, "scr_fail_nostop");
    s.add_part_str(part_set_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 2000u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_give_way);
    return s;
}

// A quick recovery with a wait of 50 against the 2000 of scr_fail, and it ends on heavy damage.
// scr_cc_goto_last_pos uses it as its fail script, so the NPC is ready again almost at once in
// close combat.
ai_script& scr_fail_nowait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(46, "scr_fail_nowait");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_cc_wait, 50u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The wake sound without the turn that scr_wake_angry makes before and after it. Here too nothing
// interrupts, and the sound is the last part.
ai_script& scr_monster_wake_angry() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(47, "scr_monster_wake_angry");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_sound_wake, 0u);
    return s;
}

// Lies in wait, facing the enemy, for 99999000. The number stands in for waiting without end, so
// in practice the script is left through its two interrupts, seeing the enemy or the enemy
// appearing. Damage is not among them.
ai_script& scr_monster_wait_ambush() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(48, "scr_monster_wait_ambush");
    s.add_part_int(part_wait_face_enemy, 99999000u);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_enemy_appear);
    return s;
}

// Wanders, walks the path found, stops and waits for part_wait_pvs. It has no interrupts about
// attacking, since it is meant for a monster without a fight at hand. scr_monster_wander_fail and
// scr_aqua_monster_hide lead here by id 49.
ai_script& scr_monster_wander_medium() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(49, "scr_monster_wander_medium");
    s.add_part_int(part_stop_moving, 1u);
    // 3024 here, 4032 in scr_monster_wander_standoff, 2004 and 1003 in other wander scripts. The
    // number is a single setting that the part reads; keep it as it is when copying the script and
    // compare before changing it.
    s.add_part_int(part_wander, 3024u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The wandering of a monster that has an enemy it cannot get at. It adds the death of the enemy
// and both attack preconditions to the interrupts of scr_monster_wander_medium, so it goes over to
// the attack as soon as one is possible.
ai_script& scr_monster_wander_standoff() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(50, "scr_monster_wander_standoff");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wander, 4032u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Stops, waits for 1 and starts wandering again with 49. The tiny wait puts a step between a
// failed wander and the next one, so the two scripts do not follow each other with nothing in
// between.
ai_script& scr_monster_wander_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(51, "scr_monster_wander_fail");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait, 1u);
    s.add_part_int(part_set_scr, 49u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The general chase for monsters. It differs from scr_chase_enemy in its tolerance distance, in
// the longer path value of 38000 and in ending with part_face_ideal. Heavy damage ends it, and so
// does precond_cannot_attack. scr_aqua_male_small_turn2enemy goes on to this script by its id, 52.
ai_script& scr_monster_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(52, "scr_monster_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_fail_scr, 33u);
    // Set before the path is requested, so that the request is made with it. The values vary
    // widely between the scripts, from 4 in scr_follow_wait to 20000 in scr_watchman_chase_enemy.
    s.add_part_int(part_set_tolerance_distance, 1500u);
    s.add_part_int(part_get_chase_path_to_enemy, 38000u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cannot_attack);
    return s;
}

// A copy of scr_monster_chase_enemy with one difference: precond_heavy_damage is missing from the
// interrupts, so heavy hits do not stop this chase. The eight parts and their values are equal and
// should be changed together.
ai_script& scr_ameba_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(53, "scr_ameba_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_fail_scr, 33u);
    s.add_part_int(part_set_tolerance_distance, 1500u);
    s.add_part_int(part_get_chase_path_to_enemy, 38000u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_cannot_attack);
    return s;
}

// A leap as a ranged attack: action, leap, strike, a pause of 100, recovery after landing and a
// turn to the enemy. There are no interrupts, because breaking off in the middle would leave the
// monster without the landing steps that follow.
ai_script& scr_monster_range_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(54, "scr_monster_range_attack");
    s.add_part_str(part_set_action, str_shared("range_attack"));
    s.add_part_str(part_target_action, str_shared("monster_leap_strike"));
    s.add_part_int(part_range_attack, 0u);
    // The pause lies between the attack and part_monster_land_recover, so the recovery does not
    // begin in the same moment as the leap.
    s.add_part_int(part_wait, 100u);
    s.add_part_int(part_monster_land_recover, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    return s;
}

// Moves slowly at a distance from the enemy and starts itself again at the end. It has no
// part_stop_moving at the front, so one round runs into the next without a halt.
ai_script& scr_monster_approach() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(55, "scr_monster_approach");
    s.add_part_int(part_hold_aloof, 3004u);
    s.add_part_int(part_walk_path_slowly, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // 55 is the id of this very script, which makes it a loop. It is left by precondition: an
    // enemy that appears or dies, or one of the two negative interrupts below.
    s.add_part_int(part_set_scr, 55u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    // Together with the next line this states what must hold for the loop to go on: the monster
    // cannot attack, and it is within the idle angry range. As soon as one of the two is no longer
    // true the approach ends, so attacking becomes possible at once when precond_cannot_attack
    // clears.
    s.neg_interrupts.set(precond_cannot_attack);
    s.neg_interrupts.set(precond_in_idle_angry_range);
    return s;
}

// Moves about at random until a melee attack becomes possible. The parts just produce movement;
// the aim of the script is in its interrupts, where precond_can_melee_attack ends it.
ai_script& scr_monster_get_melee_conds() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(56, "scr_monster_get_melee_conds");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_get_path_to_random_node, 1000u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// Has the parts of scr_monster_get_melee_conds, with precond_have_enemy_los in place of the melee
// chance. The monster walks to random nodes close by until it sees the enemy, and it does not look
// for a place with a view on purpose.
ai_script& scr_monster_get_los_to_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(57, "scr_monster_get_los_to_enemy");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_get_path_to_random_node, 1000u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_have_enemy_los);
    return s;
}

// Keeps away from the enemy at walking pace. It serves as the second attempt for
// scr_back_away_from_enemy and as the fail script of scr_librarian_hiding_shortly, both by id 58.
ai_script& scr_hold_aloof() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(58, "scr_hold_aloof");
    s.add_part_int(part_stop_moving, 1u);
    // Stored before the path away is requested, while the NPC is still where it started. The other
    // scripts that keep a distance do it at the same point.
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_hold_aloof, 2003u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// A melee attack that can be broken off, unlike scr_melee_attack: by heavy damage, by the enemy
// dying or another appearing, and by the loss of the line of sight. It also does without the jump
// back before and after.
ai_script& scr_librarian_melee_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(59, "scr_librarian_melee_attack");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_announce_attack, 1u);
    s.add_part_int(part_melee_attack, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_have_enemy_los);
    return s;
}

// Runs to cover on another floor and goes on to scr_librarian_hiding. Enemies do not interrupt the
// run, just damage. When no cover is found it turns to 67, scr_librarian_hold_aloof.
ai_script& scr_librarian_hide() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(60, "scr_librarian_hide");
    s.add_part_int(part_set_fail_scr, 67u);
    s.add_part_int(part_stop_moving, 1u);
    // The four slots in order: a range of 1 to 20 packed with the number 6, the strategy that
    // picks among the candidates, the number 255, and a flag. The strategy is looked up by name
    // while the record is being built, so the cover strategies must be available before the
    // registry is first used.
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(1.0f, 20.0f, 6u)), ptrv(cover_strategy_default("other floor")),
                u32v(255u), boolv(true)},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // On to scr_librarian_hiding, which stays in the cover this script has locked and reached.
    s.add_part_int(part_set_scr, 61u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Waits in cover without a limit. It leaves when hurt, when precond_librarian_can_leave_hide_cover
// holds or when the librarian is able to attack again, and scr_librarian_return brings it back.
ai_script& scr_librarian_hiding() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(61, "scr_librarian_hiding");
    // The fail script and the script set at the end are both 64, scr_librarian_return. Whether the
    // wait fails or finishes, the librarian comes out in the same way.
    s.add_part_int(part_set_fail_scr, 64u);
    s.add_part_int2(part_monster_add_angry, 2000u, 4000u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_indefinite, 0u);
    s.add_part_int(part_set_scr, 64u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_librarian_can_leave_hide_cover);
    // As a negative interrupt this ends the hiding once precond_cannot_attack is no longer set. In
    // other words the librarian hides for as long as it cannot attack, and several of its scripts
    // below use the same test.
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// The limited form of scr_librarian_hiding: a fixed wait of 3000 and then a random one given 7000,
// in place of the wait without end. A chance to attack ends it. It goes on to 64 as well, but a
// failure leads to 58, scr_hold_aloof.
ai_script& scr_librarian_hiding_shortly() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(62, "scr_librarian_hiding_shortly");
    s.add_part_int(part_set_fail_scr, 58u);
    s.add_part_int2(part_monster_add_angry, 2000u, 4000u);
    s.add_part_int(part_stop_moving, 1u);
    // The fixed wait comes first and guarantees a minimum stay; the random wait after it varies
    // the moment of coming out.
    s.add_part_int(part_wait, 3000u);
    s.add_part_int(part_wait_random, 7000u);
    s.add_part_int(part_set_scr, 64u);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// Runs to a near cover, within 1 to 10 rather than the 1 to 20 of scr_librarian_hide, and then
// goes to scr_librarian_return instead of staying hidden. Light damage does not interrupt the
// escape; heavy damage does.
ai_script& scr_librarian_escape() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(63, "scr_librarian_escape");
    s.add_part_int(part_set_fail_scr, 67u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(1.0f, 10.0f, 3u)), ptrv(cover_strategy_default("nearest")), u32v(9u),
                vs_value()},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 64u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Comes out of hiding to a cover near the enemy. Three scripts lead here: the two forms of hiding
// and the escape. It sets no script for the time after, so the next one is chosen afresh.
ai_script& scr_librarian_return() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(64, "scr_librarian_return");
    s.add_part_int(part_set_fail_scr, 67u);
    // The fourth slot holds three floats packed into one number, where scr_librarian_hide puts a
    // flag and scr_librarian_escape leaves the slot empty. What the slot means thus depends on the
    // type of value in it. Three full floats do not fit into 32 bits, so the packed numbers cannot
    // keep their full precision.
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(1.0f, 10.0f, 4u)), ptrv(cover_strategy_default("nearenemy")), u32v(255u),
                u32v(part_data_pack_floats(1.0f, 3.0f, 2.0f))},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // Placed after the movement, so the anger is added once the librarian has arrived. Both hiding
    // scripts do it near their start instead, with the same range of 2000 to 4000.
    s.add_part_int2(part_monster_add_angry, 2000u, 4000u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The librarian's chase has the steps of scr_monster_chase_enemy with other values, a tolerance of
// 3500 and a path value of 18750, and also ends when the enemy disappears.
ai_script& scr_librarian_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(65, "scr_librarian_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_fail_scr, 33u);
    s.add_part_int(part_set_tolerance_distance, 3500u);
    s.add_part_int(part_get_chase_path_to_enemy, 18750u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cannot_attack);
    return s;
}

// Wanders in short stretches and begins again through its own id. precond_enemy_not_on_map is an
// interrupt here, so the loop gives way when the enemy leaves the map.
ai_script& scr_librarian_wander() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(66, "scr_librarian_wander");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wander, 1003u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_pvs, 0u);
    // 66 is this script. scr_librarian_hold_aloof names the same id as its fail script, so a
    // librarian that finds no path to the enemy ends up wandering here.
    s.add_part_int(part_set_scr, 66u);
    s.interrupts.set(precond_enemy_not_on_map);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Despite the name it moves along a path to the enemy: it asks for a chase path and walks 6 to 8
// of it slowly. After that it stops and goes on to 72, scr_librarian_idle_alerted. Four other
// librarian scripts count on it as their way out or come near it in the same chain, so its id, 67,
// should stay put.
ai_script& scr_librarian_hold_aloof() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(67, "scr_librarian_hold_aloof");
    s.add_part_int(part_set_fail_scr, 66u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_get_chase_path_to_enemy, 18750u);
    s.add_part_int2(part_slowly_walk_path_for_meters, 6u, 8u);
    s.add_part_int(part_stop_moving, 0u);
    // Uses part_librarian_set_scr where the other handovers use part_set_scr. The same part
    // appears in scr_librarian_idle_angry_face_enemy; the two parts have separate ids and are not
    // interchangeable by spelling alone.
    s.add_part_int(part_librarian_set_scr, 72u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// Approaches the enemy slowly and goes on to 71, scr_librarian_idle_very_angry. It is the one
// script with precond_enemy_moving among its interrupts, so an enemy that moves breaks the
// approach. A chance to hide or escape ends it too, which is how the librarian can change its mind
// on the way.
ai_script& scr_librarian_approach() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(68, "scr_librarian_approach");
    s.add_part_int(part_get_chase_path_to_enemy, 18750u);
    s.add_part_int(part_walk_path_slowly, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 71u);
    s.interrupts.set(precond_enemy_moving);
    s.interrupts.set(precond_enemy_not_on_map);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_librarian_can_hide);
    s.interrupts.set(precond_librarian_can_escape);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// Turns to the enemy before the librarian starts to threaten it. It ends when the turn is done, or
// earlier, when the enemy is already within the angry cone.
ai_script& scr_librarian_idle_angry_face_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(69, "scr_librarian_idle_angry_face_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_librarian_set_scr, 70u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    // The positive form of the test that the three idle scripts below use negatively. Entering the
    // cone ends this turn, and leaving the cone ends those, so together they keep the librarian
    // turned to the enemy: turn until it is inside, threaten until it is outside.
    s.interrupts.set(precond_in_idle_angry_cone);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// The middle step of a rising scale. scr_librarian_idle_alerted (72) leads here, and this script
// leads to scr_librarian_idle_very_angry (71), each after a part_special_attack of 10000. An enemy
// that stays in range and in the cone thus passes 72, 70 and 71 in turn.
ai_script& scr_librarian_idle_angry() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(70, "scr_librarian_idle_angry");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_special_attack, 10000u);
    s.add_part_int(part_set_scr, 71u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    // The three negative interrupts state what the threatening needs: no attack possible, the
    // enemy in the angry range and in the angry cone. When one of them stops holding, the scale is
    // left and the next script is chosen afresh.
    s.neg_interrupts.set(precond_cannot_attack);
    s.neg_interrupts.set(precond_in_idle_angry_range);
    s.neg_interrupts.set(precond_in_idle_angry_cone);
    return s;
}

// The top of the scale. It repeats itself and so keeps up the threat until something changes.
// Besides the interrupts of the two lower steps it lists precond_librarian_lost_game, which opens
// the way to scr_librarian_lost_game.
ai_script& scr_librarian_idle_very_angry() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(71, "scr_librarian_idle_very_angry");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_special_attack, 10000u);
    // 71 is this script, so the last step holds at the top instead of going back to 72 or 70.
    s.add_part_int(part_set_scr, 71u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_librarian_lost_game);
    s.neg_interrupts.set(precond_cannot_attack);
    s.neg_interrupts.set(precond_in_idle_angry_range);
    s.neg_interrupts.set(precond_in_idle_angry_cone);
    return s;
}

// The first step of the scale, reached from scr_librarian_hold_aloof. It has the same interrupts
// as scr_librarian_idle_angry and differs in its handover: this one goes to 70, that one to 71.
ai_script& scr_librarian_idle_alerted() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(72, "scr_librarian_idle_alerted");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_special_attack, 10000u);
    s.add_part_int(part_set_scr, 70u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_cannot_attack);
    s.neg_interrupts.set(precond_in_idle_angry_range);
    s.neg_interrupts.set(precond_in_idle_angry_cone);
    return s;
}

// The librarian gives way after losing the staring match. It plays a last special attack and goes
// on to 74, which takes it off. The death of the enemy does not interrupt it, while damage or the
// ability to attack does.
ai_script& scr_librarian_lost_game() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(73, "scr_librarian_lost_game");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_special_attack, 10000u);
    s.add_part_int(part_set_scr, 74u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// Withdraws in two stretches. First it turns and walks slowly to a cover around itself, then it
// walks to a cover on another floor and hides there through scr_librarian_hiding. It sets no fail
// script.
ai_script& scr_librarian_go_away() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(74, "scr_librarian_go_away");
    // The first stretch uses part_find_cover and the second part_find_lock_cover. The cover along
    // the way is just passed, while the final one is where the librarian stays and is searched for
    // with the locking part.
    add_values(s, part_find_cover,
               {u32v(part_data_pack3(1.0f, 20.0f, 3u)), ptrv(cover_strategy_default("around_self")),
                u32v(255u), boolv(true)},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    // Turns the librarian to its path before the slow walk. The second stretch leaves this out,
    // since the librarian is already on its way then.
    s.add_part_int(part_face_path, 0u);
    s.add_part_int(part_walk_path_slowly, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(1.0f, 20.0f, 6u)), ptrv(cover_strategy_default("other floor")),
                u32v(255u), boolv(true)},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_walk_path_slowly, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 61u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// One half of a harpy's circling. When it has reached its cover it goes to 80,
// scr_harpy_chase_enemy, and that script comes back to 75, so the two alternate without end. If no
// cover is found, 76, 77 and 79 are tried in that order. No precondition interrupts this script.
ai_script& scr_harpy_hide() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(75, "scr_harpy_hide");
    s.add_part_int(part_set_fail_scr, 76u);
    s.add_part_int(part_stop_moving, 0u);
    // The first slot holds a flag here, not the packed range of most cover searches, and the other
    // three slots are empty. scr_harpy_chase_enemy passes false in the same place, and that one
    // value is what sets the two searches apart.
    add_values(s, part_find_lock_cover, {boolv(true), vs_value(), vs_value(), vs_value()}, false, false);
    // Uses part_get_cover_by_cover_path where walking creatures use part_get_path_to_cover. The
    // harpy scripts and the nosalis scripts for walls take this way, so a script copied from one
    // kind to the other needs the matching part.
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 80u);
    return s;
}

// The first fallback of scr_harpy_hide. It searches by range, 0 to 1000, for the nearest cover,
// and on arrival goes back to 75 to begin the circle again from the new place. A failure leads on
// to 77.
ai_script& scr_harpy_hide1() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(76, "scr_harpy_hide1");
    s.add_part_int(part_set_fail_scr, 77u);
    s.add_part_int(part_stop_moving, 0u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 1000.0f, 6u)), ptrv(cover_strategy_default("nearest")), u32v(255u),
                boolv(true)},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 75u);
    return s;
}

// The second fallback. The range starts at 20 instead of 0, so covers right beside the harpy are
// left out, and the strategy is around_self. If this search fails too, the harpy stops looking and
// waits in 79.
ai_script& scr_harpy_hide2() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(77, "scr_harpy_hide2");
    s.add_part_int(part_set_fail_scr, 79u);
    s.add_part_int(part_stop_moving, 0u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(20.0f, 1000.0f, 6u)), ptrv(cover_strategy_default("around_self")),
                u32v(255u), boolv(true)},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 75u);
    return s;
}

// Stays hidden in the idle action until it is hurt or able to attack again. If it fails, it goes
// on to 80 and takes up the chase.
ai_script& scr_harpy_hiding() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(78, "scr_harpy_hiding");
    s.add_part_int(part_set_fail_scr, 80u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// The end of the chain of fallbacks, so it contains nothing that depends on a cover or a path. It
// waits a random time given as 5000 and sets no further script. scr_harpy_hiding has the same
// three preconditions but no time limit.
ai_script& scr_harpy_wait_in_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(79, "scr_harpy_wait_in_idle");
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_random, 5000u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_cannot_attack);
    return s;
}

// The other half of the circling: a cover search with false in the first slot, then back to 75.
// When no cover is found, 81 flies to the enemy along a chase path.
ai_script& scr_harpy_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(80, "scr_harpy_chase_enemy");
    s.add_part_int(part_set_fail_scr, 81u);
    s.add_part_int(part_stop_moving, 0u);
    add_values(s, part_find_lock_cover, {boolv(false), vs_value(), vs_value(), vs_value()}, false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 75u);
    return s;
}

// A chase without covers, used when the search of scr_harpy_chase_enemy fails. Its own fail script
// is 75, so a failure at this point starts the circle again. It names no next script for the case
// of success.
ai_script& scr_harpy_chase_enemy0() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(81, "scr_harpy_chase_enemy0");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_fail_scr, 75u);
    // 138000 is the largest value given to this part; the other chases pass 18750 or 38000.
    s.add_part_int(part_get_chase_path_to_enemy, 138000u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    return s;
}

// Moves from cover to cover and repeats itself. The range of 3 to 24 keeps each stretch moderate,
// and the minimum of 3 rules out the cover the harpy is already at when that one is nearer than 3.
ai_script& scr_harpy_wander_medium() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(82, "scr_harpy_wander_medium");
    s.add_part_int(part_set_fail_scr, 80u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(3.0f, 24.0f, 12u)), ptrv(cover_strategy_default("nearenemy")),
                u32v(255u), boolv(false)},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_pvs, 0u);
    // 82 is this script. Unlike the circling of 75 and 80 the loop can be left by precondition,
    // through the enemy appearing or damage.
    s.add_part_int(part_set_scr, 82u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// One half of the demon's movement. Both its fail script and its handover are 84, so it is tried
// once and scr_demon_wander_medium follows in either case. Nothing interrupts it.
ai_script& scr_demon_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(83, "scr_demon_chase_enemy");
    s.add_part_int(part_set_fail_scr, 84u);
    s.add_part_int(part_stop_moving, 0u);
    // The run follows the search directly, with no part in between that asks for a path, while the
    // harpy scripts put part_get_cover_by_cover_path there. Do not add it from those by habit: the
    // two demon scripts agree in leaving it out.
    add_values(s, part_find_lock_cover, {boolv(false), vs_value(), vs_value(), vs_value()}, false, false);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 84u);
    return s;
}

// Repeats itself as long as it succeeds and turns to 83, the chase, when it fails. As 83 always
// leads back here, the pair keeps going until the enemy appears or damage comes during this half.
ai_script& scr_demon_wander_medium() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(84, "scr_demon_wander_medium");
    s.add_part_int(part_set_fail_scr, 83u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover, {boolv(true), vs_value(), vs_value(), vs_value()}, false, false);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_pvs, 0u);
    s.add_part_int(part_set_scr, 84u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Keeps a distance like scr_hold_aloof, but gives part_hold_aloof a 0 and does not end for a
// chance to attack. scr_watchman_hold_aloof has the same parts and adds a change of the group role
// to the interrupts.
ai_script& scr_monster_hold_aloof() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(85, "scr_monster_hold_aloof");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_hold_aloof, 0u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    return s;
}

// Moves a short way along a path to the enemy instead of away from it, 1 to 3 with
// part_walk_path_for_meters, and faces ahead. If the path cannot be had, 85 keeps its distance in
// the usual way.
ai_script& scr_monster_hold_aloof_ex() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(86, "scr_monster_hold_aloof_ex");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_fail_scr, 85u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_set_tolerance_distance, 1500u);
    s.add_part_int(part_get_chase_path_to_enemy, 38000u);
    s.add_part_int2(part_walk_path_for_meters, 1u, 3u);
    // Gives part_wait_for_movement 1000, while the other scripts pass 0. Keep the value when the
    // steps are copied or rearranged.
    s.add_part_int(part_wait_for_movement, 1000u);
    s.add_part_int(part_face_ideal, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Plays the jumpback action as a script of its own. scr_melee_attack covers the same need with
// part_melee_jump_back inside the attack, and it cannot be interrupted, while this one ends on
// damage.
ai_script& scr_melee_jump_back() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(87, "scr_melee_jump_back");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_set_action, str_shared("jumpback"));
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// For an enemy that is not on the map, and so cannot be reached by a path: the monster wanders
// instead of standing still. scr_aqua_male_big_hold_aloof_not_on_map has the same content under
// its own id, so changes usually belong in both.
ai_script& scr_hold_aloof_not_on_map() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(88, "scr_hold_aloof_not_on_map");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_wander, 15040u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    // Ends the wandering when the enemy is on the map again. The precondition that is the reason
    // for the script is its negative interrupt, so the script does not outlive that reason.
    s.neg_interrupts.set(precond_enemy_not_on_map);
    return s;
}

// Stops with the value 2 and then carries out part_overpower_action twice, with 1 and with 0. When
// the clamp precondition holds, scr_monster_overpower_clamp can take over.
ai_script& scr_monster_overpower() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(89, "scr_monster_overpower");
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_overpower_action, 1u);
    s.add_part_int(part_overpower_action, 0u);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_overpower_clamp);
    return s;
}

// The two actions of scr_monster_overpower without the stop before them, as the monster is already
// at its victim. It leaves precond_overpower_clamp out of its interrupts, since it would otherwise
// be ended by the very state it is meant for.
ai_script& scr_monster_overpower_clamp() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(90, "scr_monster_overpower_clamp");
    s.add_part_int(part_overpower_action, 1u);
    s.add_part_int(part_overpower_action, 0u);
    s.interrupts.set(precond_enemy_dead);
    return s;
}

// Plays the strong flinch action. It can be ended by precond_overpower, so a chance to overpower
// the enemy is not missed, and by an idle interrupt, which scr_monster_jump_crit does not allow.
ai_script& scr_monster_crit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(91, "scr_monster_crit");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_set_action, str_shared("big_flinch_ex"));
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_idle_interrupt);
    s.interrupts.set(precond_overpower);
    return s;
}

// Has the five parts of scr_monster_crit and leaves precond_idle_interrupt out, so a hit taken in
// a jump is played out where the ordinary one may be cut short.
ai_script& scr_monster_jump_crit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(92, "scr_monster_jump_crit");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_set_action, str_shared("big_flinch_ex"));
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_overpower);
    return s;
}

// Built like scr_monster_overpower, with 4 instead of 1 for the first action and the same closing
// 0. Just the death of the enemy interrupts it.
ai_script& scr_monster_explosion_crit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(93, "scr_monster_explosion_crit");
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_overpower_action, 4u);
    s.add_part_int(part_overpower_action, 0u);
    s.interrupts.set(precond_enemy_dead);
    return s;
}

// Places the lurker in a lair: it finds a cover within 0 to 4, makes it the lair and moves there
// at once. 98, scr_lurker_change_lair, follows. Lurkers that come back from outside pass through
// here as well, since 99, 102 and 103 all end with this id.
ai_script& scr_lurker_init() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(94, "scr_lurker_init");
    // 102 is scr_lurker_escape. With no cover within reach the lurker runs to one farther off, and
    // from there it is sent here again.
    s.add_part_int(part_set_fail_scr, 102u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    add_values(s, part_find_cover,
               {u32v(part_data_pack3(0.0f, 4.0f, 6u)), ptrv(cover_strategy_default("nearest")), u32v(255u),
                vs_value()},
               false, false);
    // Takes up the cover found just before, and the teleport after it uses the same cover, so the
    // search, the lair and the teleport have to stay in this order.
    s.add_part_int(part_lurker_set_lair, 0u);
    s.add_part_int(part_teleport_to_cover, 0u);
    // An exit part, so the cover is given up when the script ends and not at this point in the
    // list. The lair set above is what remains.
    s.add_part_int_exit(part_clear_cover, 0u);
    s.add_part_int(part_set_scr, 98u);
    return s;
}

// The last stop for a lurker that finds neither a lair nor an escape: an idle wait of 1000, with
// no fail script and no handover. scr_lurker_change_lair and scr_lurker_escape both end here when
// they fail.
ai_script& scr_lurker_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(95, "scr_lurker_fail");
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 1000u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Waits in the lair without a limit. A change in the state of the group ends it, besides the enemy
// and damage, so lurkers of one group can act together.
ai_script& scr_lurker_hiding() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(96, "scr_lurker_hiding");
    // Locks the lair on entering, and the exit part below with 0 releases it. The pair frames the
    // whole script: because the release is an exit part, an interrupted wait does not leave the
    // lair locked.
    s.add_part_int_enter(part_lurker_lock_lair, 1u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.add_part_int_exit(part_lurker_lock_lair, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_state_changed);
    return s;
}

// Puts its head out and goes back: the lookout action, the look itself, then the lair action.
// Nothing can interrupt it, so the lurker is not left halfway out of its lair.
ai_script& scr_lurker_lookout() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(97, "scr_lurker_lookout");
    s.add_part_int_enter(part_lurker_lock_lair, 1u);
    s.add_part_int(part_lurker_set_lookout, 0u);
    s.add_part_str(part_target_action, str_shared("lookout"));
    // Waits for the action named in the line before it, so both must carry the same name. The lair
    // action below is paired in the same way.
    s.add_part_str(part_wait_for_action_finish, str_shared("lookout"));
    s.add_part_int(part_lurker_lookout, 0u);
    s.add_part_str(part_target_action, str_shared("lair"));
    s.add_part_str(part_wait_for_action_finish, str_shared("lair"));
    // Sets number 97, which scr_lurker_change_lair clears after it has moved the lurker. That
    // links the two scripts: having looked out is remembered until the lair has changed. This is a
    // number for part_precond_set, and that the script here also has id 97 is a coincidence.
    s.add_part_int(part_precond_set, 97u);
    s.add_part_int_exit(part_lurker_lock_lair, 0u);
    return s;
}

// Moves to another lair without being seen: it picks a lair, sets it and teleports. After that it
// clears number 97 and rests for a random time given as 5000. A failure leads to 95.
ai_script& scr_lurker_change_lair() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(98, "scr_lurker_change_lair");
    s.add_part_int(part_set_fail_scr, 95u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_lurker_change_lair, 0u);
    s.add_part_int(part_lurker_set_lair, 0u);
    s.add_part_int(part_teleport_to_cover, 0u);
    // Cleared after the teleport and not before. If the change of lair fails earlier, the number
    // stays set and the wish to change is not forgotten.
    s.add_part_int(part_precond_clear, 97u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_random, 5000u);
    s.add_part_int_exit(part_clear_cover, 0u);
    // Releases the lair on exit, although this script does not lock it at its start. A lock that
    // an earlier step has taken is thereby ended as well.
    s.add_part_int_exit(part_lurker_lock_lair, 0u);
    s.interrupts.set(precond_group_state_changed);
    return s;
}

// Changes lairs above ground: out along a randomly chosen path, across to a cover, and then 94
// makes a lair of it. The number 97 is set shortly before the handover, as scr_lurker_escape and
// scr_lurker_retreat also do.
ai_script& scr_lurker_lair_to_lair() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(99, "scr_lurker_lair_to_lair");
    s.add_part_int(part_set_fail_scr, 102u);
    s.add_part_int(part_stop_moving, 0u);
    // The strategy stands in the first slot here, while a cover search expects it in the second.
    // The slot order belongs to each part, so a list of values cannot be moved from one part to
    // another.
    add_values(s, part_lurker_climb_out_path,
               {ptrv(cover_strategy_default("random")), vs_value(), vs_value(), vs_value()}, false, false);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // The strategy pointer is null, so the default of the brain decides. scr_lurker_escape makes
    // the same search with the same range and number but names the strategy escape.
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 100.0f, 3u)), ptrv(nullptr), u32v(6u), vs_value()}, false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_cover, 3u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_precond_set, 97u);
    s.add_part_int(part_set_scr, 94u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Climbs out near the enemy, then chases it. The run comes in two stretches, one per path, and
// each has its own wait for the movement, so the chase path is requested from the place where the
// lurker has come out.
ai_script& scr_lurker_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(100, "scr_lurker_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    add_values(s, part_lurker_climb_out_path,
               {ptrv(cover_strategy_default("nearenemy")), vs_value(), vs_value(), vs_value()}, false, false);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // An exit part in the middle of the list, so its place between the two stretches does not say
    // when it acts. It goes with the end of the script, whether the chase succeeds or is
    // interrupted.
    s.add_part_int_exit(part_mem_clear, 16u);
    s.add_part_int(part_get_chase_path_to_enemy, 18750u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_state_changed);
    // The one interrupt that scr_lurker_nolair_chase_enemy does not share. The other eight are the
    // same in both chases and in scr_lurker_rechase_enemy.
    s.interrupts.set(precond_lurker_lookback_retreat);
    return s;
}

// Runs off first and then turns round for a second charge. Number 100 is set while it runs away
// and cleared when it has turned, so other code can tell the two halves apart.
ai_script& scr_lurker_rechase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(101, "scr_lurker_rechase_enemy");
    // Set on entering, so it holds from the very start of the script, before the first ordinary
    // part.
    s.add_part_int_enter(part_precond_set, 100u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_hold_aloof, 7009u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_lurker_turn_back, 0u);
    s.add_part_int(part_precond_clear, 100u);
    s.add_part_int(part_get_chase_path_to_enemy, 18750u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // Clears the same number again on exit. On a full run the clear in the middle has already done
    // it; this one is for a run that an interrupt ends during the first half, where the number
    // would otherwise stay set.
    s.add_part_int_exit(part_precond_clear, 100u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_state_changed);
    return s;
}

// Runs to a cover up to 100 away and becomes a lair lurker again through 94. It is the fail script
// of scr_lurker_init, so the two lead to each other: a failed start escapes, and a successful
// escape starts anew. A failure here goes to 95, which breaks that circle.
ai_script& scr_lurker_escape() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(102, "scr_lurker_escape");
    s.add_part_int(part_set_fail_scr, 95u);
    s.add_part_int(part_stop_moving, 0u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 100.0f, 3u)), ptrv(cover_strategy_default("escape")), u32v(6u),
                u32v(part_data_pack_floats(-1.0f, 1.0f, 1.0f))},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    // The 3 goes with the turn towards the cover, as in scr_lurker_lair_to_lair. It comes after
    // the path request and before the run, so the lurker turns before it sets off.
    s.add_part_int(part_face_cover, 3u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_precond_set, 97u);
    s.add_part_int(part_set_scr, 94u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Withdraws with a step of its own, part_lurker_retreat, and afterwards searches for a cover once
// more. The second search starts from wherever that step has brought it. After the run it sets
// number 97 and goes to 94, like the other ways back into a lair.
ai_script& scr_lurker_retreat() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(103, "scr_lurker_retreat");
    s.add_part_int(part_set_fail_scr, 102u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 100.0f, 3u)), ptrv(cover_strategy_default("escape")), boolv(false),
                u32v(part_data_pack_floats(-1.0f, 1.0f, 1.0f))},
               false, false);
    s.add_part_int(part_lurker_retreat, 0u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 100.0f, 3u)), ptrv(cover_strategy_default("escape")), u32v(6u),
                vs_value()},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_precond_set, 97u);
    // Clears number 98 on exit, a different one from the 97 set in the line before. The two are
    // easily mixed up, and just the 97 is meant to outlast the script.
    s.add_part_int_exit(part_precond_clear, 98u);
    s.add_part_int(part_set_scr, 94u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The chase of a lurker that has no lair to climb out of, so it begins with a turn to the enemy
// and then asks for the path directly. No fail script is set, as in scr_lurker_chase_enemy.
ai_script& scr_lurker_nolair_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(104, "scr_lurker_nolair_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_get_chase_path_to_enemy, 18750u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_state_changed);
    return s;
}

// Runs to the nearest cover and waits there under water. If it cannot get there it wanders with
// 49. The script lasts while precond_aqua_monster_hide holds, and that same precondition
// interrupts scr_aqua_monster_chase_enemy, so it ends the chase and carries the hiding.
ai_script& scr_aqua_monster_hide() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(105, "scr_aqua_monster_hide");
    s.add_part_int(part_set_fail_scr, 49u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(1.0f, 20.0f, 6u)), ptrv(cover_strategy_default("nearest")), u32v(255u),
                boolv(true)},
               false, false);
    // The one place where part_get_path_to_cover gets a 1; the other scripts pass 0. Keep the
    // difference when you bring the cover scripts into line with each other.
    s.add_part_int(part_get_path_to_cover, 1u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // Comes after the arrival and carries no value. The hiding itself takes place in this part,
    // which is left by an interrupt or when the part decides that it is done.
    s.add_part(part_aqua_monster_wait_in_hide);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_aqua_monster_hide);
    return s;
}

// The wandering of scr_monster_wander_medium with a setting of 2004 and a fail script, 44. A
// failure here thus gives a pause of 2000 before something else is tried.
ai_script& scr_aqua_monster_wander_medium() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(106, "scr_aqua_monster_wander_medium");
    s.add_part_int(part_set_fail_scr, 44u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wander, 2004u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Has the same parts as scr_monster_wander_medium and one more condition: it wanders just while
// the enemy is off the map and ends when it can be reached again.
ai_script& scr_aqua_boss_wander_medium() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(107, "scr_aqua_boss_wander_medium");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wander, 3024u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_enemy_not_on_map);
    return s;
}

// The chase of scr_monster_chase_enemy for the water creatures. It does not end when another enemy
// appears, but it does when the enemy disappears and when it is time to hide. After the run it
// turns to 111, the sprint attack.
ai_script& scr_aqua_monster_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(108, "scr_aqua_monster_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_fail_scr, 33u);
    s.add_part_int(part_set_tolerance_distance, 1500u);
    s.add_part_int(part_get_chase_path_to_enemy, 38000u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 111u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cannot_attack);
    s.interrupts.set(precond_aqua_monster_hide);
    return s;
}

// Faces the enemy and hisses at it. The script depends on precond_aqua_male_small_hissing and ends
// when that is no longer set or on heavy damage.
ai_script& scr_aqua_male_small_hissing() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(109, "scr_aqua_male_small_hissing");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part(part_monster_turn_to_target);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("hissing"));
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_aqua_male_small_hissing);
    return s;
}

// The same as the hissing above with another action. Both scripts depend on the one precondition,
// so it does not tell which of the two is to run; that choice is made before they start.
ai_script& scr_aqua_male_small_closedhissing() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(110, "scr_aqua_male_small_closedhissing");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part(part_monster_turn_to_target);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("closedhissing"));
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_aqua_male_small_hissing);
    return s;
}

// The last dash of scr_aqua_monster_chase_enemy, named there by id 111. The movement is in the
// attack_sprint action and not in a path, so no path is requested.
ai_script& scr_aqua_male_small_sprint_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(111, "scr_aqua_male_small_sprint_attack");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("attack_sprint"));
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Turns to the enemy and starts the general monster chase, 52. A chance for a melee attack ends
// the turn early, so the creature does not start running past an enemy beside it.
ai_script& scr_aqua_male_small_turn2enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(112, "scr_aqua_male_small_turn2enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part(part_monster_turn_to_target);
    s.add_part_int(part_set_scr, 52u);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Equal to scr_hold_aloof_not_on_map in parts, values and interrupts. It has an id of its own so
// that it can be chosen and changed separately.
ai_script& scr_aqua_male_big_hold_aloof_not_on_map() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(113, "scr_aqua_male_big_hold_aloof_not_on_map");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_wander, 15040u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_pvs, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.neg_interrupts.set(precond_enemy_not_on_map);
    return s;
}

// Turns to the enemy, plays the destroyall action and returns to idle. Damage does not stop it;
// just the death of the enemy or a chance for a melee attack does.
ai_script& scr_aqua_male_big_destroyall() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(114, "scr_aqua_male_big_destroyall");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part(part_monster_turn_to_target);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("destroyall"));
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_melee_attack);
    return s;
}

// Moves to a distance, turns and spits from the surface, then goes on to 116. When no place at a
// distance is found, 120 hides first and comes back to this script at its end. A need to hide ends
// it at any point.
ai_script& scr_aqua_female_sputum_hold_aloof() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(115, "scr_aqua_female_sputum_hold_aloof");
    s.add_part_int(part_set_fail_scr, 120u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_aqua_female_sputum_hold_aloof, 0u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // The creature stops once more after the walk, so the turn and the attack start from rest.
    s.add_part_int(part_stop_moving, 0u);
    s.add_part(part_monster_turn_to_target);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("surface_sputum"));
    s.add_part_int(part_set_scr, 116u);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_aqua_monster_hide);
    return s;
}

ai_script& scr_aqua_female_sputum() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(116, "scr_aqua_female_sputum");
    return s;
}

// Spits from the water and dives off to hide through 105 straight afterwards. The four steps
// before the handover are the ones the other spitting scripts use too: stop, turn, face, action.
ai_script& scr_aqua_female_water_sputum() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(117, "scr_aqua_female_water_sputum");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part(part_monster_turn_to_target);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("water_sputum"));
    s.add_part_int(part_set_scr, 105u);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Goes to a place suited for the attack, spits and passes to 119. That script comes back to this
// one, so attack and call alternate until an interrupt ends the exchange.
ai_script& scr_aqua_female_surface_sputum() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(118, "scr_aqua_female_surface_sputum");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_aqua_female_surface_sputum_prepare, 0u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part(part_monster_turn_to_target);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("surface_sputum"));
    s.add_part_int(part_set_scr, 119u);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    // This and the next line bound the distance on both sides. As soon as the enemy is too far or
    // too close for the attack, the exchange ends and another script can be chosen.
    s.interrupts.set(precond_enemy_too_far);
    s.interrupts.set(precond_enemy_too_close);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The pause between two attacks of scr_aqua_female_surface_sputum, filled with the wisle action.
// Just heavy damage interrupts it, so the distance checks wait until 118 runs again.
ai_script& scr_aqua_female_wisle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(119, "scr_aqua_female_wisle");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("wisle"));
    s.add_part_int(part_set_scr, 118u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Waits in idle for 2500 and a random time given as 1000, runs to the nearest cover and tries an
// attack from there. After that it goes back to 115. As 115 fails into this script, the creature
// alternates between hiding and looking for a place to attack from.
ai_script& scr_aqua_female_sputum_hide() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(120, "scr_aqua_female_sputum_hide");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 2500u);
    s.add_part_int(part_wait_random, 1000u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(1.0f, 20.0f, 6u)), ptrv(cover_strategy_default("nearest")), u32v(255u),
                boolv(true)},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // Added without a value, and placed after the arrival, so the attempt is made from the cover.
    // The handover after it follows when the part is done.
    s.add_part(part_aqua_female_try_sputum);
    s.add_part_int(part_set_scr, 115u);
    s.interrupts.set(precond_enemy_disappeared);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Repeats the attack from the coast through its own id for as long as precond_aqua_female_coast
// holds. Each round ends with the reset action, so the next one starts from the same pose.
ai_script& scr_aqua_female_coast() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(121, "scr_aqua_female_coast");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("coast_sputum"));
    s.add_part_str(part_target_action, str_shared("reset"));
    s.add_part_int(part_set_scr, 121u);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_aqua_female_coast);
    return s;
}

// Runs with the pack towards the enemy. A change of the group role ends it, because the group then
// expects something else of this monster. If no way is found it snarls from where it stands,
// through 124.
ai_script& scr_monster_group_approach() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(122, "scr_monster_group_approach");
    // The fail script is set by an enter part here, while most scripts set it with an ordinary
    // first part. That ties it to the start of the script and not to the running order.
    s.add_part_int_enter(part_set_fail_scr, 124u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_monster_group_approach, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_role_changed);
    return s;
}

// Circles the enemy and differs from scr_monster_group_approach in one part, the one that makes
// the path. The fail script, the run and the interrupts are the same, so the two can be kept in
// step.
ai_script& scr_monster_group_revolve() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(123, "scr_monster_group_revolve");
    s.add_part_int_enter(part_set_fail_scr, 124u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_monster_group_revolve, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_role_changed);
    return s;
}

// The fallback of the two group movements. It needs no path, just a turn to the enemy and the
// snarl action. It is over after the action, and the role may be taken up again.
ai_script& scr_monster_group_snarl() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(124, "scr_monster_group_snarl");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_set_action, str_shared("snarl"));
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_role_changed);
    return s;
}

// Plays the howl once. part_howl_end is an exit part, so the howl is reported as over also when
// heavy damage cuts it off.
ai_script& scr_play_howl() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(125, "scr_play_howl");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_set_action, str_shared("howl"));
    s.add_part_int_exit(part_howl_end, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Plays a set path from its start: find the start, get the path, follow it, face along it, stop
// and report the end. The report comes last, after the movement has finished. A failure goes to
// 128, which reports that instead.
ai_script& scr_play_path() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(126, "scr_play_path");
    s.add_part_int(part_set_fail_scr, 128u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_find_patrol_start, 0u);
    s.add_part_int(part_get_patrol_path, 0u);
    s.add_part_int(part_patrol_follow_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_face_path, 0u);
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_patrol_path_completed, 1u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The steps of scr_play_path without the first stop, so an NPC that is already on the path goes on
// without a halt. The remaining parts are the same and should be changed in both scripts.
ai_script& scr_play_path_continue() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(127, "scr_play_path_continue");
    s.add_part_int(part_set_fail_scr, 128u);
    s.add_part_int(part_find_patrol_start, 0u);
    s.add_part_int(part_get_patrol_path, 0u);
    s.add_part_int(part_patrol_follow_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_face_path, 0u);
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_patrol_path_completed, 1u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Stops, calls the fail callback and waits 1000. The wait keeps a path that cannot be played from
// being tried again at once.
ai_script& scr_play_path_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(128, "scr_play_path_fail");
    // The fail script is this script itself, 128. Should one of its own parts fail, it runs again
    // and does not fall back to one of the general scripts.
    s.add_part_int(part_set_fail_scr, 128u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_patrol_fail_callback, 0u);
    s.add_part_int(part_wait, 1000u);
    return s;
}

// Ends a path gently: it asks for a stop, waits until the movement is really over and just then
// reports the path as completed. scr_lead_soft_stop and scr_follow_soft_stop end leading and
// following by the same three steps.
ai_script& scr_soft_stop_play_path() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(129, "scr_soft_stop_play_path");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_patrol_path_completed, 1u);
    return s;
}

// The leader's part in a search. It faces the threat of the group, follows the search path, stops
// and looks about nervously. Then 133 goes on with the waiting. Just heavy damage interrupts it,
// so noises do not draw the group off its path.
ai_script& scr_search_play_path() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(130, "scr_search_play_path");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_group_threat, 0u);
    s.add_part_int(part_danger_activity, 5u);
    s.add_part_int(part_get_search_path, 0u);
    s.add_part_int(part_follow_search_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("alert_nervous"));
    // Used twice in a row with 0 and then 1, the same pair as in scr_search_walkaround. The two
    // values are two steps of one wait, so neither line is a duplicate of the other.
    s.add_part_int(part_search_wait, 0u);
    s.add_part_int(part_search_wait, 1u);
    s.add_part_int(part_set_scr, 133u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The part of those who follow in a search: they ask for a path to the leader and move to him.
// There is no handover, so the script has to be chosen again for each stretch.
ai_script& scr_search_follow() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(131, "scr_search_follow");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_follow_get_path_to_leader, 0u);
    s.add_part_int(part_follow_move_to_leader, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Goes to a waiting point and not to the leader himself, which keeps the followers from crowding
// round him. It runs the path with the ordinary part, while scr_search_follow has a special one
// for keeping up with the leader.
ai_script& scr_search_move_to_leader() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(132, "scr_search_move_to_leader");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_follow_get_path_to_waitpoint, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Waits nervously for 2000 at the end of a search path. Here an idle interrupt is allowed as well,
// which the moving search scripts leave out.
ai_script& scr_search_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(133, "scr_search_wait");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("alert_nervous"));
    s.add_part_int(part_wait, 2000u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// Looks round the place once: a walkaround path, then the same nervous wait as at the end of
// scr_search_play_path. The path is asked for with a plain 0, whereas scr_monster_walkaround gives
// the same part four values of a cover search.
ai_script& scr_search_walkaround() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(134, "scr_search_walkaround");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_get_walkaround_path, 0u);
    s.add_part_int(part_follow_search_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("alert_nervous"));
    s.add_part_int(part_search_wait, 0u);
    s.add_part_int(part_search_wait, 1u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Leads the player to the goal. A follower who lags behind or is lost interrupts the walk, and the
// pause and retrieve scripts below deal with that. It is also where scr_lead_speak_then_lead goes
// on, by id 135.
ai_script& scr_lead_player() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(135, "scr_lead_player");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_set_fail_scr, 136u);
    s.add_part_int(part_get_path_to_lead_goal, 0u);
    s.add_part_int(part_lead_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.interrupts.set(precond_lead_follower_lagging);
    s.interrupts.set(precond_lead_follower_lost);
    return s;
}

// Waits where it is when no path to the goal can be found. The one interrupt is the follower
// leaving his mark, since a new attempt makes sense when the situation has changed.
ai_script& scr_lead_player_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(136, "scr_lead_player_fail");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_set_action, str_shared("idle"));
    s.add_part_int(part_lead_retrieve_wait, 0u);
    s.interrupts.set(precond_lead_follower_moved_from_mark);
    return s;
}

// Waits for a lagging follower: it turns to him and gives him a fixed 5000 and a random time given
// as 5000 more. If he has still not come, 138 goes to fetch him.
ai_script& scr_lead_pause() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(137, "scr_lead_pause");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_set_action, str_shared("idle"));
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_lead_face_follower, 0u);
    s.add_part_int(part_wait, 5000u);
    s.add_part_int(part_wait_random, 5000u);
    s.add_part_int(part_set_scr, 138u);
    s.interrupts.set(precond_lead_follower_very_close);
    s.interrupts.set(precond_lead_follower_moving_towards_me);
    // The counterpart of precond_lead_follower_lagging, which ends scr_lead_player. Lagging leads
    // out of the walk into this pause, and no longer lagging leads out of the pause, so the two
    // preconditions steer the alternation.
    s.interrupts.set(precond_lead_follower_not_lagging);
    s.interrupts.set(precond_lead_follower_lost);
    return s;
}

// Goes back towards the follower until he is in range and then waits for him with 140. The
// fetching ends as soon as the follower is close or comes towards the leader by himself. Combat or
// an enemy ends it too, which scr_lead_player does not list.
ai_script& scr_lead_retrieve() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(138, "scr_lead_retrieve");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_lead_get_path_to_follower, 0u);
    s.add_part_int(part_lead_move_to_range, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_scr, 140u);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_lead_follower_very_close);
    s.interrupts.set(precond_lead_follower_moving_towards_me);
    return s;
}

// Fetches the follower like scr_lead_retrieve, but walks the path with part_lead_walk_path in
// place of part_lead_move_to_range. The other parts, the handover to 140 and the interrupts are
// equal.
ai_script& scr_lead_retrieve_force() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(139, "scr_lead_retrieve_force");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_lead_get_path_to_follower, 0u);
    s.add_part_int(part_lead_walk_path, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_scr, 140u);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_lead_follower_very_close);
    s.interrupts.set(precond_lead_follower_moving_towards_me);
    return s;
}

// Stands beside the follower and waits for him to move. Seven interrupts cover how he may behave:
// he comes closer, falls back, leaves his mark or is lost, or a fight begins. The script sets no
// successor, so these decide what is next.
ai_script& scr_lead_retrieve_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(140, "scr_lead_retrieve_wait");
    s.add_part_str(part_set_action, str_shared("idle"));
    s.add_part_int(part_lead_retrieve_wait, 0u);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_lead_follower_very_close);
    s.interrupts.set(precond_lead_follower_moving_towards_me);
    s.interrupts.set(precond_lead_follower_lagging);
    s.interrupts.set(precond_lead_follower_moved_from_mark);
    s.interrupts.set(precond_lead_follower_lost);
    return s;
}

// Reports that the goal has been reached with the follower. It stops and does nothing else, so
// there is nothing an interrupt could usefully cut off.
ai_script& scr_lead_succeed() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(141, "scr_lead_succeed");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_lead_succeed, 0u);
    return s;
}

// Ends the leading in the same gentle way as scr_soft_stop_play_path ends a path.
// part_stop_leading stands behind the wait for the movement, so the leading is not closed while
// the NPC is still walking.
ai_script& scr_lead_soft_stop() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(142, "scr_lead_soft_stop");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_leading, 1u);
    return s;
}

// Stands at the goal, faces it, reports the arrival and waits for the follower. There is no limit
// on the wait, so success, a lagging follower or a lost one must end it.
ai_script& scr_lead_await_success() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(143, "scr_lead_await_success");
    s.add_part_int(part_stop_moving, 1u);
    // Chooses the direction, and the two parts after it carry out the turn. part_face_ideal would
    // otherwise turn to whatever ideal direction an earlier script had left.
    s.add_part_int(part_lead_face_goal, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.add_part_int(part_lead_arrive, 0u);
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_lead_follower_lagging);
    s.interrupts.set(precond_lead_success);
    s.interrupts.set(precond_lead_follower_lost);
    return s;
}

// Goes to a waiting point, stops, and after 500 signals that it is waiting. The signal is given on
// arrival, not on the way. The follower coming very close ends the script at any step.
ai_script& scr_lead_wait_for_follower() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(144, "scr_lead_wait_for_follower");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_lead_get_path_to_waitpoint, 0u);
    s.add_part_int(part_lead_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait, 500u);
    s.add_part_int(part_lead_signal_wait, 0u);
    s.interrupts.set(precond_lead_follower_very_close);
    return s;
}

// Has the NPC wait where it stands: it turns to the follower, idles and waits another 2000. It is
// short, and it may be chosen again for as long as the follower stays away.
ai_script& scr_lead_wait_for_follower_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(145, "scr_lead_wait_for_follower_idle");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait, 500u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_lead_face_follower, 0u);
    s.add_part_str(part_set_action, str_shared("idle"));
    s.add_part_int(part_wait, 2000u);
    s.interrupts.set(precond_lead_follower_very_close);
    return s;
}

// A bare pause of 1000. Nothing stops the NPC or turns it, and no precondition shortens it.
ai_script& scr_lead_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(146, "scr_lead_wait");
    s.add_part_int(part_wait, 1000u);
    return s;
}

// Stops and goes on to lead with 135. The two interrupts are the same as in scr_lead_player, so a
// follower who is lost before the start is noticed before the NPC walks off.
ai_script& scr_lead_speak_then_lead() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(147, "scr_lead_speak_then_lead");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_scr, 135u);
    s.interrupts.set(precond_lead_follower_lagging);
    s.interrupts.set(precond_lead_follower_lost);
    return s;
}

// Follows the leader to where he is and then turns to the target with 22. Just being provoked ends
// it, so the NPC keeps following through damage and sounds as far as this script is concerned.
ai_script& scr_follow() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(148, "scr_follow");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_follow_get_path_to_leader, 0u);
    s.add_part_int(part_follow_move_to_leader, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // 22 is scr_target_face. The turn after the arrival is thus a script of its own, with its own
    // interrupts, such as an enemy appearing, which this script does not have.
    s.add_part_int(part_set_scr, 22u);
    s.interrupts.set(precond_provoked);
    return s;
}

// Goes to a waiting point near the leader. It marks the leader's position before it starts to run,
// and it ends when the leader leaves that mark, so it does not run to a point that is no longer of
// use.
ai_script& scr_follow_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(149, "scr_follow_wait");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_set_fail_scr, 150u);
    // A tolerance of 4, while the chases use 1500 and more. Following needs an exact arrival at
    // the waiting point, so do not take over the value of a chase here.
    s.add_part_int(part_set_tolerance_distance, 4u);
    s.add_part_int(part_follow_get_path_to_waitpoint, 0u);
    // Sets the mark that precond_follow_leader_moved_from_mark below refers to. It stands after
    // the path request and before the run, so movement of the leader during the run is measured
    // from the start of the run.
    s.add_part_int(part_follow_mark, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_follow_arrive_at_waitpoint, 0u);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_follow_leader_moved_from_mark);
    return s;
}

// Starts a follow delay of 1000 and nothing more. It keeps the NPC from asking for the next
// waiting point at once after a failed attempt.
ai_script& scr_follow_wait_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(150, "scr_follow_wait_fail");
    s.add_part_int(part_follow_delay, 1000u);
    return s;
}

// Stands beside the leader in two rounds, turning to him between them. It ends at once when the
// leader moves away, when a waiting point is found or when the follow delay has run out.
ai_script& scr_follow_idle_stand() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(151, "scr_follow_idle_stand");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    // The follow delay and the wait after it get the same number, 2500 here and 3000 in the second
    // round. As precond_follow_delay_expired is an interrupt, the delay can end the script at
    // about the time the wait would; change the numbers in pairs.
    s.add_part_int(part_follow_delay, 2500u);
    s.add_part_int(part_wait, 2500u);
    s.add_part_int(part_follow_face_leader, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_follow_delay, 3000u);
    s.add_part_int(part_wait, 3000u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_idle_interrupt);
    s.interrupts.set(precond_follow_leader_moved_from_mark);
    s.interrupts.set(precond_follow_delay_expired);
    s.interrupts.set(precond_follow_waitpoint_found);
    return s;
}

// Turns to the leader and goes on to the long stand, 151. The idle action is asked for before and
// after the turn, so the NPC does not stay in a turning pose.
ai_script& scr_follow_face_leader() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(152, "scr_follow_face_leader");
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_follow_face_leader, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_set_scr, 151u);
    s.interrupts.set(precond_provoked);
    return s;
}

// Lets the NPC come to rest and then closes the following. part_follow_completed must stay behind
// the wait for the movement, for the same reason as in the two other gentle stops.
ai_script& scr_follow_soft_stop() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(153, "scr_follow_soft_stop");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_follow_completed, 0u);
    return s;
}

// Turns to the leader and holds the NPC back for a follow delay of 2000. It is the fail script of
// scr_follow_move_away_end and needs no path.
ai_script& scr_follow_move_away_fail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(154, "scr_follow_move_away_fail");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_follow_face_leader, 0u);
    s.add_part_int(part_follow_delay, 2000u);
    return s;
}

// Does the same three things as its fail script, 154, but sets that script first. A failure
// therefore gets one more attempt at the same steps and, as 154 names no further script, not an
// endless number.
ai_script& scr_follow_move_away_end() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(155, "scr_follow_move_away_end");
    s.add_part_int(part_set_fail_scr, 154u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_follow_face_leader, 0u);
    s.add_part_int(part_follow_delay, 2000u);
    return s;
}

// Follows closer than scr_follow: part_follow_move_to_leader gets 1 instead of 0. It also ends
// when the leader leaves his mark, which the ordinary following does not, so a close approach is
// not continued to an old place.
ai_script& scr_follow_get_close() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(156, "scr_follow_get_close");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_follow_get_path_to_leader, 0u);
    s.add_part_int(part_follow_move_to_leader, 1u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 22u);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_follow_leader_moved_from_mark);
    return s;
}

// Stands at a fixed post and waits for something to shoot at. It clears the facing first and has
// the post's own idle part as its end. Sight of the enemy, attacks from outside its field and the
// need to turn or return all end it.
ai_script& scr_static_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(157, "scr_static_idle");
    s.add_part_int(part_face_none, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_str(part_play_sound, str_shared("sc_idle"));
    s.add_part_int(part_danger_activity, 6u);
    s.add_part_str(part_set_target_action, str_shared("static_idle"));
    s.add_part_int(part_static_idle, 0u);
    s.interrupts.set(precond_enemy_appear);
    // The presence of a line of sight ends this script, because the NPC can then attack. In
    // scr_static_idle_noammo the same precondition is in the negative set: without ammunition the
    // NPC stays for as long as it does see the enemy.
    s.interrupts.set(precond_have_enemy_los);
    s.interrupts.set(precond_not_facing_attack);
    s.interrupts.set(precond_combat_need_return);
    s.interrupts.set(precond_combat_need_turn);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_player_pushing);
    s.interrupts.set(precond_give_way);
    return s;
}

// The post without ammunition. It has the same seven parts and values as scr_static_idle, and the
// difference lies in one precondition that has changed sets.
ai_script& scr_static_idle_noammo() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(158, "scr_static_idle_noammo");
    s.add_part_int(part_face_none, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_str(part_play_sound, str_shared("sc_idle"));
    s.add_part_int(part_danger_activity, 6u);
    s.add_part_str(part_set_target_action, str_shared("static_idle"));
    s.add_part_int(part_static_idle, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_not_facing_attack);
    s.interrupts.set(precond_combat_need_return);
    s.interrupts.set(precond_combat_need_turn);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_player_pushing);
    s.interrupts.set(precond_give_way);
    s.neg_interrupts.set(precond_have_enemy_los);
    return s;
}

// Attacks from the post until the line of sight is lost, the ammunition runs out or the enemy is
// dead. It also gives way to a player who pushes, so the NPC does not block a passage while it
// fires.
ai_script& scr_static_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(159, "scr_static_attack");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_danger_activity, 7u);
    s.add_part_str(part_set_target_action, str_shared("static_idle"));
    s.add_part_int(part_static_attack, 0u);
    // An exit part that puts the weapon at rest. Each listed interrupt comes in the middle of the
    // firing, so the weapon is put to rest on the way out and not by a step at the end of the
    // order.
    s.add_part_int_exit(part_weapon_idle, 0u);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_combat_need_return);
    s.interrupts.set(precond_no_ammo);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_player_pushing);
    s.interrupts.set(precond_give_way);
    s.neg_interrupts.set(precond_have_enemy_los);
    return s;
}

// Reloads at the post and goes back to 157. Only heavy damage interrupts, so the reload is not
// broken off because an enemy comes into view.
ai_script& scr_static_reload() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(160, "scr_static_reload");
    // Set to 1 for the time of the reload and back to 0 by the exit part below. The two idle
    // scripts of the post call the same part with 0 at their start.
    s.add_part_int(part_face_none, 1u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_play_sound, str_shared("sc_reload"));
    s.add_part_int(part_danger_activity, 15u);
    s.add_part_int(part_static_reload, 0u);
    s.add_part_int(part_weapon_reload, 0u);
    // Back to scr_static_idle, the form with ammunition, which fits because the weapon has just
    // been loaded.
    s.add_part_int(part_set_scr, 157u);
    s.add_part_int_exit(part_face_none, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The reload without the two calls of part_face_none, so the facing stays as it was. The sound,
// the danger activity of 15, the reload and the handover are the same as in scr_static_reload.
ai_script& scr_static_reload_delta() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(161, "scr_static_reload_delta");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_play_sound, str_shared("sc_reload"));
    s.add_part_int(part_danger_activity, 15u);
    s.add_part_int(part_static_reload, 0u);
    s.add_part_int(part_weapon_reload, 0u);
    s.add_part_int(part_set_scr, 157u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Returns to the post and shoots on the way. The attack part stands between the start of the run
// and the wait for its end, so both go on at the same time; moved behind the wait, the NPC would
// run first and shoot afterwards.
ai_script& scr_static_return() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(162, "scr_static_return");
    s.add_part_int(part_face_none, 0u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_static_find_return_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_static_attack, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // Needed because the attack is begun during the run and may still be going on when the script
    // ends or is interrupted by an empty weapon.
    s.add_part_int_exit(part_weapon_idle, 0u);
    s.interrupts.set(precond_no_ammo);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Turns the NPC at its post. precond_combat_need_turn ends scr_static_idle when it holds and this
// script when it no longer holds, so the turn lasts just as long as it is needed. A line of sight
// to the enemy ends it earlier.
ai_script& scr_static_turn() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(163, "scr_static_turn");
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.interrupts.set(precond_have_enemy_los);
    s.interrupts.set(precond_heavy_damage);
    s.neg_interrupts.set(precond_combat_need_turn);
    return s;
}

// Finds a cover for the fight, runs to it and prepares the NPC for using it. No enemy precondition
// interrupts the run, as being in the open is the worst place to change one's mind; heavy damage
// does.
ai_script& scr_combat_goto_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(164, "scr_combat_goto_cover");
    // 167 is scr_combat_change_cover, which waits 50 and starts this script again. A failed search
    // is therefore repeated with a short pause between the attempts.
    s.add_part_int(part_set_fail_scr, 167u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_danger_activity, 8u);
    s.add_part_int(part_find_lock_combat_cover, 0u);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait, 1u);
    // Done after the arrival, so a pose chosen for the old place is not kept at the new one. The
    // scripts that end an attack or a lookout in cover do the same.
    s.add_part_int(part_invalidate_hc_pose, 0u);
    s.add_part_int(part_mem_set, 64u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The same as scr_combat_goto_cover at walking pace: part_walk_path takes the place of
// part_run_path. A failure leads to 167, and that script goes on to 164, so after a failed walk
// the NPC runs.
ai_script& scr_combat_walkto_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(165, "scr_combat_walkto_cover");
    s.add_part_int(part_set_fail_scr, 167u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_danger_activity, 8u);
    s.add_part_int(part_find_lock_combat_cover, 0u);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait, 1u);
    s.add_part_int(part_invalidate_hc_pose, 0u);
    s.add_part_int(part_mem_set, 64u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Runs to a cover that has been chosen already. It contains no search, so one has to be made
// before the script starts, and it goes directly to 172 after the arrival. A failure turns to 167,
// which begins with a new search.
ai_script& scr_combat_change_cover_ex() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(166, "scr_combat_change_cover_ex");
    s.add_part_int(part_set_fail_scr, 167u);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_mem_set, 64u);
    s.add_part_int(part_set_scr, 172u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The pause between two attempts to reach a cover: it stops the NPC, waits 50 and goes on to 164.
// Its fail script is 164 as well, so the result is the same either way. Without the wait, a place
// with no cover would make 164 and 167 follow each other with no break.
ai_script& scr_combat_change_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(167, "scr_combat_change_cover");
    s.add_part_int(part_set_fail_scr, 164u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_wait, 50u);
    s.add_part_int(part_set_scr, 164u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Changes from one cover to the next one already chosen, like scr_combat_change_cover_ex, but it
// stops first and sets no fail script. Both end by setting 64 in memory and going on to 172.
ai_script& scr_cover_goto_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(168, "scr_cover_goto_cover");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    // The scripts that bring an NPC into a cover set this same value, 64, on arrival. Keep it
    // ahead of the handover, since the next script starts from what has been noted here.
    s.add_part_int(part_mem_set, 64u);
    s.add_part_int(part_set_scr, 172u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Takes the cover pose and goes straight over to the attack, 180. It is interrupted by
// precond_combat_common, the collective precondition that most of the scripts in cover listen to.
ai_script& scr_cover_enter_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(169, "scr_cover_enter_cover");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_cover_action, 0u);
    s.add_part_int(part_set_scr, 180u);
    s.interrupts.set(precond_combat_common);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Leaves a cover on the way to another one. It starts to run 0 to 3 along the new path, plays the
// exit and waits for the movement. If that fails the NPC stays and attacks from where it is, with
// 180.
ai_script& scr_cover_exit_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(170, "scr_cover_exit_cover");
    s.add_part_int(part_set_fail_scr, 180u);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_danger_activity, 9u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int2(part_run_path_for_meters, 0u, 3u);
    // Comes after the start of the run and before the wait for its end, so leaving the cover and
    // moving off overlap. The position stored two lines earlier is that of the old cover.
    s.add_part_int(part_exit_cover, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 172u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Leaves the cover without having another one to go to: the path goes to a random node, given as
// 3000. For the rest it is scr_cover_exit_cover without the danger activity.
ai_script& scr_cover_exit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(171, "scr_cover_exit");
    s.add_part_int(part_set_fail_scr, 180u);
    s.add_part_int(part_get_path_to_random_node, 3000u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int2(part_run_path_for_meters, 0u, 3u);
    s.add_part_int(part_exit_cover, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 172u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The basic state in cover, which six other scripts lead back to by id 172. It takes the pose and
// ends when the cover changes, on heavy damage or for the common combat preconditions.
ai_script& scr_cover_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(172, "scr_cover_idle");
    // 174 waits 200 and returns here. If the pose cannot be taken, the two scripts alternate, and
    // the wait in 174 sets the pace of the attempts.
    s.add_part_int(part_set_fail_scr, 174u);
    s.add_part_int(part_stop_moving, 0u);
    // The number chooses what the NPC does in its cover. The scripts here pass 0 for staying and
    // entering, 1 with a reload, 2 for the lookout, 3 for the attack, 4 for the grenade and 5 for
    // the forced idle.
    s.add_part_int(part_cover_action, 0u);
    s.interrupts.set(precond_combat_common);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cover_changed);
    return s;
}

// Idles in cover without any interrupt, so the NPC finishes it even when the cover changes or
// damage comes. The part gets 5 instead of the usual 0.
ai_script& scr_cover_idle_force() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(173, "scr_cover_idle_force");
    s.add_part_int(part_set_fail_scr, 174u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_cover_action, 5u);
    // Clears 128 in memory on exit. As an exit part it also acts when the script fails into 174,
    // so the demand for a forced idle does not stay behind.
    s.add_part_int_exit(part_mem_clear, 128u);
    return s;
}

// The pause between two attempts of scr_cover_idle. Both ways out, the fail script and the
// handover, lead to 172. The 200 is the point of the script; without it the two would change over
// without a break.
ai_script& scr_cover_idle_woc() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(174, "scr_cover_idle_woc");
    s.add_part_int(part_set_fail_scr, 172u);
    s.add_part_int(part_wait, 200u);
    s.add_part_int(part_set_scr, 172u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Stays in cover for 500 before leaving it. It does not react to a change of the cover, since it
// is about to leave anyway, and no next script is set.
ai_script& scr_cover_wait_for_exit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(175, "scr_cover_wait_for_exit");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_cover_action, 0u);
    s.add_part_int(part_wait, 500u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Waits in cover for 3000 to 5000 and then returns to the idle state. Low ammunition ends it
// early, so the quiet moment can be used for a reload.
ai_script& scr_cover_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(176, "scr_cover_wait");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_cover_action, 0u);
    s.add_part_int2(part_wait, 3000u, 5000u);
    s.add_part_int(part_set_scr, 172u);
    s.interrupts.set(precond_low_ammo);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cover_changed);
    return s;
}

// Looks out of the cover for 3000 to 5000 and then draws back into the wait, 176. Seeing the enemy
// ends it, which is the success it hopes for. It also ends when the enemy cannot be attacked from
// this cover or this pose.
ai_script& scr_cover_lookout() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(177, "scr_cover_lookout");
    s.add_part_int(part_danger_activity, 10u);
    s.add_part_int(part_cover_action, 2u);
    s.add_part_int2(part_wait, 3000u, 5000u);
    // The lookout has used a pose of its own, and scr_cover_wait begins with a new one, so the old
    // one is dropped before the handover.
    s.add_part_int(part_invalidate_hc_pose, 0u);
    s.add_part_int(part_set_scr, 176u);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_combat_common);
    s.interrupts.set(precond_low_ammo);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cover_changed);
    s.interrupts.set(precond_cover_cannot_attack_enemy);
    s.interrupts.set(precond_cover_pose_cannot_attack_enemy);
    return s;
}

// Reloads behind cover. The weapon is reloaded after the cover action with 1, so the NPC is down
// before its weapon is out of use. Just heavy damage and a change of cover because of danger break
// it off; a plain change of cover does not.
ai_script& scr_cover_reload() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(178, "scr_cover_reload");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_danger_activity, 15u);
    s.add_part_int(part_cover_action, 1u);
    s.add_part_int(part_weapon_reload, 0u);
    s.add_part_int(part_wait, 1u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cover_changed_due_danger);
    return s;
}

// Reloads while it takes up the cover. It ends for precond_combat_common, which scr_cover_reload
// leaves out, and does not have the short wait at the end.
ai_script& scr_cover_enter_cover_reload() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(179, "scr_cover_enter_cover_reload");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_danger_activity, 15u);
    s.add_part_int(part_cover_action, 1u);
    s.add_part_int(part_weapon_reload, 0u);
    s.interrupts.set(precond_combat_common);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Fires from cover for 5000 to 10000. It ends when the weapon is empty, when the cover changes, or
// when the enemy cannot be attacked from the cover or the pose. scr_cover_enter_cover leads here,
// and the two scripts for leaving a cover come back here when they fail.
ai_script& scr_cover_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(180, "scr_cover_attack");
    s.add_part_int(part_cover_action, 3u);
    s.add_part_int2(part_attack_wait, 5000u, 10000u);
    s.add_part_int(part_invalidate_hc_pose, 0u);
    s.add_part_int_exit(part_weapon_idle, 0u);
    s.interrupts.set(precond_combat_common);
    // The attack ends at an empty weapon, precond_no_ammo, while the wait and the lookout end
    // already at precond_low_ammo. The NPC thus fires until nothing is left and reloads earlier
    // when it is not firing.
    s.interrupts.set(precond_no_ammo);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cover_changed);
    s.interrupts.set(precond_cover_cannot_attack_enemy);
    s.interrupts.set(precond_cover_pose_cannot_attack_enemy);
    s.interrupts.set(precond_cover_changed_due_danger);
    return s;
}

// Leaps out of the cover by means of an action and then leaves the cover state. part_exit_cover
// follows the action, and no interrupts are set that could separate the two.
ai_script& scr_cover_ambush() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(181, "scr_cover_ambush");
    s.add_part_str(part_set_action, str_shared("cca_ambush_cover"));
    s.add_part_int(part_exit_cover, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    return s;
}

// Throws a grenade out of the cover without being interrupted, since a throw broken off would not
// fit the notice that has already been given.
ai_script& scr_cover_throw_grenade() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(182, "scr_cover_throw_grenade");
    // Given before the throw itself and even before the stop. Anyone who counts the throws
    // therefore knows of it while the NPC is still preparing, and a second NPC can hold back in
    // time. scr_cc_throw_grenade does it at the same place.
    s.add_part_int(part_notify_grenade_thrown, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_danger_activity, 22u);
    s.add_part_int(part_cover_action, 4u);
    return s;
}

// Stays down with a danger activity of 21 while a grenade is near. No precondition ends it, so the
// wait has to be ended from elsewhere.
ai_script& scr_cover_hide_from_grenade() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(183, "scr_cover_hide_from_grenade");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_danger_activity, 21u);
    s.add_part_int(part_cover_action, 0u);
    // 4294967295 is the largest uint32_t, the same bits as minus one, so the wait has no usual
    // length. The part after it is reached when the wait is brought to an end.
    s.add_part_int(part_wait, 4294967295u);
    s.add_part_int(part_invalidate_hc_pose, 0u);
    return s;
}

// Walks towards the enemy in close combat until it is visible. precond_cc_enemy_vis ends the
// movement, and scr_cc_kneel_attack is the opposite, ending when that precondition is gone. If the
// enemy is not seen by the end of the path, 193 faces it.
ai_script& scr_cc_move_around() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(184, "scr_cc_move_around");
    // If there is no path to the enemy, 187 goes to the last known place instead. This script is
    // itself the fallback of scr_cc_move_around_ex, so the chain runs 185, 184, 187 and finally
    // 44.
    s.add_part_int(part_set_fail_scr, 187u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_aim_state, 1u);
    s.add_part_int(part_get_path_to_enemy, 0u);
    s.add_part_int(part_cc_move_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_set_scr, 193u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_enemy_vis);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    s.interrupts.set(precond_cc_can_throw_grenade);
    return s;
}

// A short move of 1 to 4 towards the place where the enemy was last known, in place of the whole
// way to the enemy. If it fails, 184 tries the full path. The five interrupts are the same in
// both.
ai_script& scr_cc_move_around_ex() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(185, "scr_cc_move_around_ex");
    s.add_part_int(part_set_fail_scr, 184u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_aim_state, 1u);
    s.add_part_int(part_get_path_to_enemy_lkp, 0u);
    s.add_part_int2(part_walk_path_for_meters, 1u, 4u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_set_scr, 193u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_enemy_vis);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    s.interrupts.set(precond_cc_can_throw_grenade);
    return s;
}

// Goes to the last position of the enemy and ends as soon as the enemy is strictly in view.
// Changed data about the enemy or a blocked last position end it as well, since the aim of the
// walk is then out of date. A failure costs just the 50 of scr_fail_nowait.
ai_script& scr_cc_goto_last_pos() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(186, "scr_cc_goto_last_pos");
    s.add_part_int(part_set_fail_scr, 46u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_cc_wait, 4294967295u);
    s.add_part_int(part_get_path_to_target, 0u);
    // A movement part whose value, 2, selects the way of moving, where the other scripts choose
    // between part_walk_path and part_run_path. scr_cc_goto_last_pos_wait uses the same value.
    s.add_part_int(part_move_path, 2u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_see_enemy_strict);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_lp_blocked);
    s.interrupts.set(precond_cc_enemy_data_changed);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    s.interrupts.set(precond_cc_can_throw_grenade);
    return s;
}

// Differs from scr_cc_goto_last_pos in two points: seeing the enemy does not end it, and a failure
// leads to 44 with its wait of 2000 instead of 46 with 50.
ai_script& scr_cc_goto_last_pos_wait() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(187, "scr_cc_goto_last_pos_wait");
    s.add_part_int(part_set_fail_scr, 44u);
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_cc_wait, 4294967295u);
    s.add_part_int(part_get_path_to_target, 0u);
    s.add_part_int(part_move_path, 2u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_lp_blocked);
    s.interrupts.set(precond_cc_enemy_data_changed);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    s.interrupts.set(precond_cc_can_throw_grenade);
    return s;
}

// Looks round when the enemy has been lost. It faces where the enemy should be, looks for 3000 to
// 5000, and then switches close combat off for some time.
ai_script& scr_cc_look_around() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(188, "scr_cc_look_around");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    // Stands between the idle action and the turn, so the turn starts after the action has really
    // begun and not while the old one is still running.
    s.add_part_int(part_wait_for_action_start, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("look_around"));
    s.add_part_int2(part_wait, 3000u, 5000u);
    // The 60000 is more than the 50000 of the wait that follows. Close combat is therefore still
    // off when the wait has run out, and the NPC does not go straight back to it.
    s.add_part_int(part_cc_disable, 60000u);
    s.add_part_int(part_wait, 50000u);
    s.interrupts.set(precond_see_enemy_strict);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    return s;
}

// The form for a failed attempt: it has its own look action, a single wait of 60000 and no
// switching off of close combat. The aim state is 0 during the look and goes back to 1 on exit, so
// an enemy that turns up is met with the weapon raised again.
ai_script& scr_cc_look_around_onfail() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(189, "scr_cc_look_around_onfail");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_aim_state, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_action_start, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("look_around_onfail"));
    s.add_part_int(part_wait, 60000u);
    s.add_part_int_exit(part_aim_state, 1u);
    s.interrupts.set(precond_see_enemy_strict);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    return s;
}

// Two short looks of 1000 to 2500 each, first with the ordinary action and then with the one for a
// failed attempt. It does not turn to the enemy and does not switch close combat off, so it suits
// a brief halt.
ai_script& scr_cc_look_around_ex() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(190, "scr_cc_look_around_ex");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_action_start, 0u);
    s.add_part_str(part_target_action, str_shared("look_around"));
    s.add_part_int2(part_wait, 1000u, 2500u);
    s.add_part_str(part_target_action, str_shared("look_around_onfail"));
    s.add_part_int2(part_wait, 1000u, 2500u);
    s.interrupts.set(precond_see_enemy_strict);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    return s;
}

// Attacks kneeling for as long as the enemy is visible. When precond_cc_enemy_vis stops holding
// the script ends, and the moving scripts can look for the enemy again.
ai_script& scr_cc_kneel_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(191, "scr_cc_kneel_attack");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_aim_state, 1u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    // Placed after the turn to the enemy and before the kneeling action, so the direction is taken
    // from the finished turn and is in force when the action starts.
    s.add_part_int(part_cc_set_kneel_yaw, 0u);
    s.add_part_str(part_set_action, str_shared("cc_kneel_attack"));
    s.add_part_int(part_cc_wait, 10000u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    s.interrupts.set(precond_cc_can_throw_grenade);
    s.neg_interrupts.set(precond_cc_enemy_vis);
    return s;
}

// Rams the enemy with a part that moves and plays the action together, then plays the finishing
// action. The two names belong together, and no interrupt can come between them.
ai_script& scr_cc_taran() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(192, "scr_cc_taran");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_cc_taran, str_shared("cc_taran"));
    s.add_part_str(part_set_action, str_shared("cc_taran_finish"));
    return s;
}

// Faces the enemy and holds the position for 1500. Both moving scripts of close combat end here,
// so an NPC that has arrived without seeing the enemy at least looks the right way.
ai_script& scr_cc_face_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(193, "scr_cc_face_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_aim_state, 1u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_action_start, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_cc_wait, 1500u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cc_dodging);
    s.interrupts.set(precond_cc_somersault);
    s.interrupts.set(precond_cc_can_throw_grenade);
    return s;
}

// Steps aside, and stores the place it came from first. Heavy damage can interrupt it, in contrast
// to the somersault and the ambush below, which always play to their end.
ai_script& scr_cc_dodging() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(194, "scr_cc_dodging");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_store_lastposition, 0u);
    // Listed before the action, but as an exit part it belongs to the end of the script: the aim
    // state is set to 1 after the dodge, not during it.
    s.add_part_int_exit(part_aim_state, 1u);
    s.add_part_str(part_combat_action, str_shared("cca_dodging"));
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Like the dodge with another action, but without storing the position and without an interrupt.
// It is the movement itself that gets the NPC away, so no path is asked for.
ai_script& scr_cc_somersault() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(195, "scr_cc_somersault");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int_exit(part_aim_state, 1u);
    s.add_part_str(part_combat_action, str_shared("cca_somersault"));
    return s;
}

// The same three steps as the somersault with the cca_ambush action. The scripts of close combat
// that move on a path list the dodge and the somersault as interrupts, but none for this one.
ai_script& scr_cc_ambush() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(196, "scr_cc_ambush");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int_exit(part_aim_state, 1u);
    s.add_part_str(part_combat_action, str_shared("cca_ambush"));
    return s;
}

// Lies wounded without a time limit. Heavy damage ends it, and a change of the cover does as well,
// so the wounded can be made to move when the place is no longer good.
ai_script& scr_wounded_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(197, "scr_wounded_idle");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("wounded_idle"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cover_changed);
    return s;
}

// Plays the strong fright: the danger activity, the direction and the action are chosen by parts
// made for it. part_scary_end is an ordinary part here and comes after the action, while in the
// next two scripts it is an exit part.
ai_script& scr_scary_uber_in() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(198, "scr_scary_uber_in");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_scary_danger_activity, 0u);
    s.add_part_int(part_scary_set_yaw, 0u);
    s.add_part_str(part_scary_set_action, str_shared("scary"));
    s.add_part_int(part_scary_end, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Has the parts of scr_scary_uber_in with the simpler action. part_scary_end is tied to the exit,
// so the fright is closed also when heavy damage breaks the script off.
ai_script& scr_scary_uber_out() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(199, "scr_scary_uber_out");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_scary_danger_activity, 0u);
    s.add_part_int(part_scary_set_yaw, 0u);
    s.add_part_str(part_scary_set_action, str_shared("scary_simple"));
    s.add_part_int_exit(part_scary_end, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The alert form of the fright, differing from scr_scary_uber_out in the action name alone. A
// change to the order of steps or to the exit belongs in both.
ai_script& scr_scary_alert() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(200, "scr_scary_alert");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_scary_danger_activity, 0u);
    s.add_part_int(part_scary_set_yaw, 0u);
    s.add_part_str(part_scary_set_action, str_shared("scary_alert"));
    s.add_part_int_exit(part_scary_end, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Looks about in fright and can be ended by an enemy as well as by damage, more easily than the
// other frights. Its exit part is part_scary_lookup_end, not part_scary_end, so the two ends must
// not be exchanged.
ai_script& scr_scary_lookaround() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(201, "scr_scary_lookaround");
    s.add_part_int(part_stop_moving, 0u);
    // Gives part_scary_set_action a second value, the number 1, besides the name. The single-value
    // adder has no room for it, which is why the action comes through add_values and strv.
    add_values(s, part_scary_set_action, {strv("scary_lookout"), u32v(1u), vs_value(), vs_value()}, false,
               false);
    s.add_part_int_exit(part_scary_lookup_end, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Turns to the source of the fear and waits for as long as part_scary_wait decides. The idle
// action is set before the turn and again after it. The end is reported by an exit part, so damage
// does not leave the danger state open.
ai_script& scr_scary_danger() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(202, "scr_scary_danger");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_danger_activity, 12u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait_for_action_start, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_scary_face_enemy, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_scary_wait, 0u);
    s.add_part_int_exit(part_scary_danger_end, 0u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The throw in close combat, without a cover: the NPC turns to the enemy itself, which
// scr_cover_throw_grenade leaves to the cover action. The notice at the start and the danger
// activity of 22 are the same in both.
ai_script& scr_cc_throw_grenade() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(203, "scr_cc_throw_grenade");
    s.add_part_int(part_notify_grenade_thrown, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_danger_activity, 22u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_set_action, str_shared("cc_throw_grenade"));
    return s;
}

// Holds the arahind blinded by light. It stays in the action without a limit and is ended by a
// change of its state or by heavy damage, so whatever ends the blinding has to change that state.
ai_script& scr_arahind_light_blinded() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(204, "scr_arahind_light_blinded");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_arahind_change_state, 1u);
    s.add_part_str(part_target_action, str_shared("arahind_blinded"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_arahind_state_changed);
    return s;
}

// Walks away from the light to a cover and repeats itself. The strategy is named nearest back dir,
// and the range of 1 to 100 lets it go far. The loop ends when the state of the arahind changes.
ai_script& scr_arahind_light_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(205, "scr_arahind_light_cover");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_arahind_change_state, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(1.0f, 100.0f, 6u)), ptrv(cover_strategy_default("nearest back dir")),
                u32v(255u), boolv(true)},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // 205 is this script. Each round searches anew, so the arahind goes on moving while the light
    // follows it.
    s.add_part_int(part_set_scr, 205u);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_arahind_state_changed);
    return s;
}

// The critical hit by light. Here the state is changed after the action has begun, where the two
// scripts above change it first. Heavy damage does not interrupt; just a change of state ends the
// wait.
ai_script& scr_arahind_light_crit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(206, "scr_arahind_light_crit");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_target_action, str_shared("arahind_critical"));
    s.add_part_int(part_wait_for_action_start, 0u);
    s.add_part_int(part_arahind_change_state, 1u);
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_arahind_state_changed);
    return s;
}

// Sets the state with the value 0 and ends. The other arahind scripts pass 1 to the same part, so
// the two values must not be mixed up when steps are copied.
ai_script& scr_arahind_change_state() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(207, "scr_arahind_change_state");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_arahind_change_state, 0u);
    return s;
}

// Stops the arahind and leaves the dying to part_arahind_die. No interrupt may bring it back from
// there, so none is set.
ai_script& scr_arahind_die() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(208, "scr_arahind_die");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_arahind_die, 0u);
    return s;
}

// Plays the standing up to its end and changes the state after it. As the blinded and critical
// scripts are ended by a change of state, the order keeps that change from being seen before the
// arahind is on its feet.
ai_script& scr_arahind_standup() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(209, "scr_arahind_standup");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_str(part_set_action, str_shared("arahind_standup"));
    s.add_part_int(part_arahind_change_state, 1u);
    return s;
}

// Turns a standing NPC to the thing it looks at, after a short pause of 300 to 500. Turning on the
// spot is allowed just for the time of the script.
ai_script& scr_free_face_object() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(210, "scr_free_face_object");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int2(part_wait, 300u, 500u);
    // Switched on after the pause and right before the turn that needs it. The exit part below
    // switches it off again, so none of the twelve interrupts leaves it switched on.
    s.add_part_int(part_enable_turn_on_place, 1u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_look_target, 0u);
    s.add_part_int_exit(part_enable_turn_on_place, 0u);
    s.interrupts.set(precond_smell);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_hear_bullet_impact);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_hear_player);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_give_way);
    s.interrupts.set(precond_provoked);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// Walks round near its place, idles for 1000 and snarls. The threat and the enemy interrupt it,
// light damage does not.
ai_script& scr_monster_walkaround() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(211, "scr_monster_walkaround");
    s.add_part_int(part_stop_moving, 0u);
    // The path part takes the four values of a cover search: a range of 1 to 100 with the number
    // 2, a strategy, 255 and a flag. scr_human_walkaround passes the same four, so the two walk
    // alike and differ in what they do at the end.
    add_values(s, part_get_walkaround_path,
               {u32v(part_data_pack3(1.0f, 100.0f, 2u)), ptrv(cover_strategy_default("nearest")), u32v(255u),
                boolv(true)},
               false, false);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 1000u);
    s.add_part_str(part_target_action, str_shared("snarl"));
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The human form of the walk: after the stop it looks about nervously for 1500. The walk itself
// and the interrupts equal those of scr_monster_walkaround.
ai_script& scr_human_walkaround() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(212, "scr_human_walkaround");
    s.add_part_int(part_stop_moving, 0u);
    add_values(s, part_get_walkaround_path,
               {u32v(part_data_pack3(1.0f, 100.0f, 2u)), ptrv(cover_strategy_default("nearest")), u32v(255u),
                boolv(true)},
               false, false);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("scary_nervous_uber_alert"));
    s.add_part_int(part_wait, 1500u);
    s.interrupts.set(precond_threat_appear);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Overpowers the victim: it stops, plays the action and then calls part_overpower_action with 1.
// The clamp precondition ends it in favour of scr_overpower_clamp, and an interrupt of its own
// exists for breaking it off.
ai_script& scr_overpower() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(213, "scr_overpower");
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_str(part_set_action, str_shared("overpower"));
    s.add_part_int(part_overpower_action, 1u);
    s.interrupts.set(precond_overpower_clamp);
    s.interrupts.set(precond_overpower_interrupt);
    return s;
}

// Holds the victim after scr_overpower. It does not list the clamp precondition, because that is
// the state it runs in, and it can be left by precond_overpower_interrupt.
ai_script& scr_overpower_clamp() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(214, "scr_overpower_clamp");
    // Here part_overpower_action gets a string, and two lines further a number. The same part
    // takes both, so the type of the value tells it what to do; neither call can be rewritten in
    // the form of the other.
    s.add_part_str(part_overpower_action, str_shared("overpower"));
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_overpower_action, 1u);
    s.interrupts.set(precond_overpower_interrupt);
    return s;
}

// An attack for an enemy that is too close for the usual one. The second part waits for the action
// started by the first, so both have to name melee_close.
ai_script& scr_too_close_in_melee() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(215, "scr_too_close_in_melee");
    s.add_part_str(part_target_action, str_shared("melee_close"));
    s.add_part_str(part_wait_for_action_finish, str_shared("melee_close"));
    return s;
}

// A ranged attack from the ground: it turns, plays the action and goes back to idle. Just heavy
// damage ends it, and it does not look at the line of sight during the attack.
ai_script& scr_nosalis_ground_range_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(216, "scr_nosalis_ground_range_attack");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_set_action, str_shared("ground_range_attack"));
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Leaves the ground for the covers on the walls in two stretches. The first run goes over the
// ground to a cover where the climb can begin, and the second leads on from cover to cover. The
// chain for failures is 218, 219, 220 and 221.
ai_script& scr_nosalis_2_cover() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(217, "scr_nosalis_2_cover");
    s.add_part_int(part_set_fail_scr, 218u);
    s.add_part_int(part_stop_moving, 2u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 30.0f, 21u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(7.0f, -0.1f, 0.5f))},
               false, false);
    // The first stretch uses part_get_path_to_cover, the second part_get_cover_by_cover_path. The
    // two parts do not replace each other: the way changes its kind at the cover between them.
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    // Gives up the first cover before the second search starts. Otherwise the nosalis would still
    // hold it while it looks for the next one.
    s.add_part_int(part_clear_cover, 0u);
    // Searches with 20 where the first search has 21, and with other packed factors, so it finds
    // another kind of place. The strategy is null in both, and the factors in the last slot do the
    // weighing.
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 30.0f, 20u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(1.0f, -0.2f, 1.0f))},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The second attempt, with a wider first search: 5 to 50 in place of 0 to 30. Covers nearer than
// 5, which the first attempt may have failed with, are left out. The second stretch is the same as
// in scr_nosalis_2_cover.
ai_script& scr_nosalis_2_cover2() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(218, "scr_nosalis_2_cover2");
    s.add_part_int(part_set_fail_scr, 219u);
    s.add_part_int(part_stop_moving, 2u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(5.0f, 50.0f, 21u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(7.0f, -0.1f, 0.5f))},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_clear_cover, 0u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 30.0f, 20u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(1.0f, -0.2f, 1.0f))},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The third attempt does without the stop on the way. It searches right away with the values of
// the second stretch, 0 to 30 and the number 20, but walks there on an ordinary path. If that
// fails too, 220 moves the nosalis to another place.
ai_script& scr_nosalis_2_cover3() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(219, "scr_nosalis_2_cover3");
    s.add_part_int(part_set_fail_scr, 220u);
    s.add_part_int(part_stop_moving, 2u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 30.0f, 20u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(1.0f, -0.2f, 1.0f))},
               false, false);
    s.add_part_int(part_get_path_to_cover, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Does not search for a cover but moves away, since the three attempts before have failed from
// this spot. From the new place 217 begins the chain again. If it cannot move away either, 221
// follows.
ai_script& scr_nosalis_2_cover4() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(220, "scr_nosalis_2_cover4");
    s.add_part_int(part_set_fail_scr, 221u);
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_move_away_path, 2005u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_set_scr, 217u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The end of the chain: it waits 5000 in idle and starts again with 217. It asks for no path, so
// it cannot fail for the reason the others do, and the long wait keeps the whole chain from
// running round at full speed.
ai_script& scr_nosalis_wander() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(221, "scr_nosalis_wander");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 5000u);
    s.add_part_int(part_set_scr, 217u);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Roars at the enemy from the ground. It does not stop or wait for a turn first, unlike
// scr_nosalis_ground_range_attack, and returns to idle after the action.
ai_script& scr_nosalis_ground_roar() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(222, "scr_nosalis_ground_roar");
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_set_action, str_shared("ground_roar"));
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The resting state on the wall and the fallback for seven nosalis scripts, which name it by id
// 223. It therefore asks for no path and no cover. precond_combat_cover and precond_sleep lead out
// of it to the attack and to the sleep.
ai_script& scr_wall_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(223, "scr_wall_idle");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.add_part_int(part_wait, 5000u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_combat_cover);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_idle_interrupt);
    s.interrupts.set(precond_sleep);
    return s;
}

// Moves along the walls to a cover 10 to 30 away. A failure goes to 225 with a wider range and
// then to 223, so the nosalis stays where it is when neither finds a place. The interrupts are the
// same six as in the idle on the wall.
ai_script& scr_nosalis_wall_wander() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(224, "scr_nosalis_wall_wander");
    s.add_part_int(part_set_fail_scr, 225u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(10.0f, 30.0f, 20u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(-1.0f, -1.0f, 2.0f))},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_combat_cover);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_idle_interrupt);
    s.interrupts.set(precond_sleep);
    return s;
}

// The second attempt at wandering on the wall. The range is opened to 0 to 100, so near covers are
// accepted as well, and the packed factors are different. After it there is just the idle state.
ai_script& scr_nosalis_wall_wander2() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(225, "scr_nosalis_wall_wander2");
    s.add_part_int(part_set_fail_scr, 223u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 100.0f, 20u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(1.0f, -1.0f, 1.0f))},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_combat_cover);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_idle_interrupt);
    s.interrupts.set(precond_sleep);
    return s;
}

// Moves on the wall to a cover 10 to 20 away that is judged by other factors than when it wanders.
// It ends when precond_combat_cover holds, which is what it is looking for: a place to fight from.
ai_script& scr_nosalis_2_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(226, "scr_nosalis_2_enemy");
    s.add_part_int(part_set_fail_scr, 227u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(10.0f, 20.0f, 20u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(1.0f, 1.0f, 0.0f))},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_combat_cover);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The second attempt to get near the enemy, with a range of 0 to 30 and otherwise the same values.
// If it fails, 228 follows, a script without any parts, so the next choice is made at once.
ai_script& scr_nosalis_2_enemy2() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(227, "scr_nosalis_2_enemy2");
    s.add_part_int(part_set_fail_scr, 228u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 30.0f, 20u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(1.0f, 1.0f, 0.0f))},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_combat_cover);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

ai_script& scr_nosalis_2_enemy_failed() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(228, "scr_nosalis_2_enemy_failed");
    return s;
}

// Attacks from the wall, resets the state and goes back to idle. The scripts for the ranged
// attack, the lookout and the roar have the same frame of five parts and differ in the action name
// alone.
ai_script& scr_nosalis_melee_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(229, "scr_nosalis_melee_attack");
    s.add_part_int(part_set_fail_scr, 223u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_set_action, str_shared("melee_attack"));
    // 4294967295 is the largest uint32_t. It is set after the action and before the idle, and the
    // five wall scripts that play an action all do so, so the state does not outlive the action.
    s.add_part_int(part_set_state, 4294967295u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The range_attack action in the frame of scr_nosalis_melee_attack. No check of the line of sight
// is made during it; light and heavy damage are the interrupts.
ai_script& scr_nosalis_range_attack() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(230, "scr_nosalis_range_attack");
    s.add_part_int(part_set_fail_scr, 223u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_set_action, str_shared("range_attack"));
    s.add_part_int(part_set_state, 4294967295u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The lookout on the wall, a single action with no wait after it. It can be broken off by damage,
// after which the part that resets the state is not reached through the order of the parts.
ai_script& scr_nosalis_lookout() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(231, "scr_nosalis_lookout");
    s.add_part_int(part_set_fail_scr, 223u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_set_action, str_shared("lookout"));
    s.add_part_int(part_set_state, 4294967295u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The roar on the wall, in the same frame as the attacks. scr_nosalis_ground_roar is the form for
// the ground, which turns to the enemy and does not touch the state.
ai_script& scr_nosalis_roar() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(232, "scr_nosalis_roar");
    s.add_part_int(part_set_fail_scr, 223u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_set_action, str_shared("roar"));
    s.add_part_int(part_set_state, 4294967295u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Turns on the wall with an action and not with the turning parts. It starts the action and waits
// for it by name, so both lines must name wounded_turn. Light damage does not interrupt the turn.
ai_script& scr_nosalis_turn() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(233, "scr_nosalis_turn");
    s.add_part_int(part_set_fail_scr, 223u);
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_str(part_target_action, str_shared("wounded_turn"));
    s.add_part_str(part_wait_for_action_finish, str_shared("wounded_turn"));
    s.add_part_int(part_set_state, 4294967295u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Looks for a place to sleep: the number in the search is 22, where wandering uses 20, and the
// range goes up to 100. The factors equal those of scr_nosalis_wall_wander. Without such a place
// the nosalis stays in the idle on the wall.
ai_script& scr_nosalis_2sleep() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(234, "scr_nosalis_2sleep");
    s.add_part_int(part_set_fail_scr, 223u);
    s.add_part_int(part_stop_moving, 1u);
    add_values(s, part_find_lock_cover,
               {u32v(part_data_pack3(0.0f, 100.0f, 22u)), ptrv(nullptr), u32v(255u),
                u32v(part_data_pack_floats(-1.0f, -1.0f, 2.0f))},
               false, false);
    s.add_part_int(part_get_cover_by_cover_path, 0u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_combat_cover);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Sleeps without a limit. The eleven interrupts are the senses that can wake it, among them light
// falling on it and seeing or hearing the player. Smell is not one of them.
ai_script& scr_nosalis_sleep() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(235, "scr_nosalis_sleep");
    s.add_part_int(part_set_fail_scr, 236u);
    s.add_part_str(part_target_action, str_shared("sleep"));
    s.add_part_int(part_wait_indefinite, 0u);
    s.interrupts.set(precond_hear_threat);
    s.interrupts.set(precond_hear_combat);
    s.interrupts.set(precond_hear_bullet_impact);
    s.interrupts.set(precond_see_enemy);
    s.interrupts.set(precond_see_player);
    s.interrupts.set(precond_hear_player);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    // Wakes the nosalis when light falls on it. It and precond_see_player are listed in this
    // script and in no other of the built-in ones.
    s.interrupts.set(precond_illuminated);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

ai_script& scr_nosalis_sleep_interrupt() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(236, "scr_nosalis_sleep_interrupt");
    return s;
}

// A hit on the wall, played as the small flinch. It does not stop the movement first and sets no
// interrupts.
ai_script& scr_nosalis_crit() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(237, "scr_nosalis_crit");
    s.add_part_str(part_set_action, str_shared("small_flinch"));
    return s;
}

// The hit that makes the nosalis fall, played as the big flinch. It differs from scr_nosalis_crit
// in the action alone.
ai_script& scr_nosalis_drop() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(238, "scr_nosalis_drop");
    s.add_part_str(part_set_action, str_shared("big_flinch"));
    return s;
}

// Takes the idle action and ends at once, without a wait. The next script can therefore be chosen
// immediately, and the interrupts matter for the short time the action takes. scr_watchman_idle
// has the same content.
ai_script& scr_nosach_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(239, "scr_nosach_idle");
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

// Snarls like scr_monster_group_snarl and then goes on to wander with 50, which the other one
// leaves open. The three interrupts are the same, with the change of the group role among them.
ai_script& scr_nosalis_wander_fail_snarl() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(240, "scr_nosalis_wander_fail_snarl");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_str(part_set_action, str_shared("snarl"));
    s.add_part_int(part_set_scr, 50u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_group_role_changed);
    return s;
}

// Keeps its distance like scr_monster_hold_aloof, but ends when its role in the group changes, so
// a watchman can go from waiting to attacking with its pack.
ai_script& scr_watchman_hold_aloof() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(241, "scr_watchman_hold_aloof");
    s.add_part_int(part_stop_moving, 1u);
    s.add_part_int(part_store_lastposition, 0u);
    s.add_part_int(part_hold_aloof, 0u);
    s.add_part_int(part_walk_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_group_role_changed);
    return s;
}

// The general monster chase with a much greater tolerance, 20000 against 1500, and one more
// interrupt, the change of the group state. When the path cannot be found it falls back to 33.
ai_script& scr_watchman_chase_enemy() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(242, "scr_watchman_chase_enemy");
    s.add_part_int(part_stop_moving, 0u);
    s.add_part_int(part_set_fail_scr, 33u);
    s.add_part_int(part_set_tolerance_distance, 20000u);
    s.add_part_int(part_get_chase_path_to_enemy, 38000u);
    s.add_part_int(part_run_path, 0u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_int(part_face_ideal, 0u);
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_enemy_unreachable);
    s.interrupts.set(precond_too_close_to_attack);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_cannot_attack);
    s.interrupts.set(precond_group_state_changed);
    return s;
}

// Roars at the enemy and sets the state to 1 when the roar is over. If it fails it just faces the
// enemy with 17. Damage ends it before the state is set, so the 1 stands for a completed roar.
ai_script& scr_watchman_roar() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(243, "scr_watchman_roar");
    s.add_part_int(part_set_fail_scr, 17u);
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_target_action, str_shared("roar"));
    // Without this wait the state would be set and the idle action asked for while the roar has
    // just begun. part_target_action starts an action; it does not wait for its end.
    s.add_part_str(part_wait_for_action_finish, str_shared("roar"));
    s.add_part_int(part_set_state, 1u);
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Calls for reinforcements after a jump. It sets the state at the end and not at the start, and it
// names no fail script, in contrast to the two variants below.
ai_script& scr_get_reinforcements0() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(244, "scr_get_reinforcements0");
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_wait_for_movement, 0u);
    s.add_part_str(part_target_action, str_shared("jump"));
    s.add_part_str(part_wait_for_action_finish, str_shared("jump"));
    // Two actions in a row, the lead-in and the call itself. They differ by the 0 at the end of
    // the name, so neither line is a repetition.
    s.add_part_str(part_set_action, str_shared("get_reinforcements0"));
    s.add_part_str(part_set_action, str_shared("get_reinforcements"));
    s.add_part_int(part_set_state, 666u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Jumps back from the enemy, turns to it and calls. The state is 2 during the call and 666 when
// the call is complete, so an interrupted call can be told from a finished one.
ai_script& scr_get_reinforcements() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(245, "scr_get_reinforcements");
    // 248 sets the state to 0. It is the fail script of each variant that changes the state at its
    // start, so a failed call does not leave the watchman in the state of calling.
    s.add_part_int(part_set_fail_scr, 248u);
    s.add_part_int(part_set_state, 2u);
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_str(part_target_action, str_shared("jumpback"));
    s.add_part_str(part_wait_for_action_finish, str_shared("jumpback"));
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_set_action, str_shared("get_reinforcements0"));
    s.add_part_str(part_set_action, str_shared("get_reinforcements"));
    s.add_part_int(part_set_state, 666u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// The call without the jump back, for a watchman that has room enough. The other parts, the states
// 2 and 666 and the fail script are those of scr_get_reinforcements.
ai_script& scr_get_reinforcements2() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(246, "scr_get_reinforcements2");
    s.add_part_int(part_set_fail_scr, 248u);
    s.add_part_int(part_set_state, 2u);
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_set_action, str_shared("get_reinforcements0"));
    s.add_part_str(part_set_action, str_shared("get_reinforcements"));
    s.add_part_int(part_set_state, 666u);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    return s;
}

// Shrinks back from the enemy and plays the fear action with the state at 3. Nothing interrupts
// it, and it does not set the state back at the end, so the 3 remains until another script changes
// it.
ai_script& scr_watchman_fear() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(247, "scr_watchman_fear");
    s.add_part_int(part_set_fail_scr, 248u);
    s.add_part_int(part_set_state, 3u);
    s.add_part_int(part_stop_moving, 2u);
    s.add_part_str(part_target_action, str_shared("jumpback"));
    s.add_part_int(part_face_enemy, 0u);
    s.add_part_int(part_wait_for_turning, 0u);
    s.add_part_str(part_target_action, str_shared("fear"));
    s.add_part_str(part_wait_for_action_finish, str_shared("fear"));
    return s;
}

// Sets the state to 0 and does nothing else. The scripts 245, 246 and 247 rely on it after a
// failure, so it must stay free of parts that could fail in turn.
ai_script& scr_watchman_default() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(248, "scr_watchman_default");
    s.add_part_int(part_set_state, 0u);
    return s;
}

// Dodges with an action and waits for its end. Just precond_overpower ends it, so a watchman that
// gets the chance to overpower its enemy does not finish the dodge first.
ai_script& scr_watchman_avoid() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(249, "scr_watchman_avoid");
    s.add_part_str(part_target_action, str_shared("avoid"));
    s.add_part_str(part_wait_for_action_finish, str_shared("avoid"));
    s.interrupts.set(precond_overpower);
    return s;
}

// Equal to scr_nosach_idle in its one part and its seven interrupts. It is the last of the
// scripts: with its id, 250, it takes the last slot of the table below.
ai_script& scr_watchman_idle() {
    using namespace ai_part_ids;
    using namespace ai_precond_ids;
    static ai_script s;
    s.reset(250, "scr_watchman_idle");
    s.add_part_str(part_target_action, str_shared("idle"));
    s.interrupts.set(precond_enemy_appear);
    s.interrupts.set(precond_enemy_dead);
    s.interrupts.set(precond_can_range_attack);
    s.interrupts.set(precond_can_melee_attack);
    s.interrupts.set(precond_light_damage);
    s.interrupts.set(precond_heavy_damage);
    s.interrupts.set(precond_idle_interrupt);
    return s;
}

} // namespace

// The builders indexed by script id: slot 0 is null because no script has that id, slot 1 builds
// id 1 and so on, with slot 33 giving scr_standoff. The order is checked by nothing, so a line in
// the wrong place builds a record whose id differs from its slot. One entry too many does not
// compile, while one missing leaves the last slot null. The lambdas capture nothing, so they
// convert to plain function pointers, and they turn the builder's reference into a pointer. No
// script is built until its entry is called.
ai_script* (*const builtin_script_builders[builtin_script_count + 1])() = {
    nullptr,
    [] { return &scr_idle_stand(); },
    [] { return &scr_idle_walk(); },
    [] { return &scr_idle_wander(); },
    [] { return &scr_wake_angry(); },
    [] { return &scr_alert_face(); },
    [] { return &scr_alert_face_threat(); },
    [] { return &scr_alert_nothreat(); },
    [] { return &scr_alert_stand(); },
    [] { return &scr_alert_stand_short(); },
    [] { return &scr_alert_nocombat(); },
    [] { return &scr_alert_walk(); },
    [] { return &scr_investigate_threat(); },
    [] { return &scr_approach(); },
    [] { return &scr_lookaround(); },
    [] { return &scr_lookaround_failover(); },
    [] { return &scr_combat_face_wait(); },
    [] { return &scr_combat_face(); },
    [] { return &scr_fear_face(); },
    [] { return &scr_combat_stand(); },
    [] { return &scr_combat_walk(); },
    [] { return &scr_chase_enemy(); },
    [] { return &scr_target_face(); },
    [] { return &scr_target_chase(); },
    [] { return &scr_small_flinch(); },
    [] { return &scr_big_flinch(); },
    [] { return &scr_long_crit(); },
    [] { return &scr_back_away_from_enemy(); },
    [] { return &scr_melee_attack(); },
    [] { return &scr_melee_attack_wait(); },
    [] { return &scr_range_attack(); },
    [] { return &scr_range_attack_wait(); },
    [] { return &scr_special_attack(); },
    [] { return &scr_standoff(); },
    [] { return &scr_arm_weapon(); },
    [] { return &scr_disarm_weapon(); },
    [] { return &scr_ambush(); },
    [] { return &scr_wait_for_speak_finish(); },
    [] { return &scr_move_away(); },
    [] { return &scr_move_away_fail(); },
    [] { return &scr_move_away_end(); },
    [] { return &scr_patrol_walk(); },
    [] { return &scr_combat_patrol(); },
    [] { return &scr_run_random(); },
    [] { return &scr_fail(); },
    [] { return &scr_fail_nostop(); },
    [] { return &scr_fail_nowait(); },
    [] { return &scr_monster_wake_angry(); },
    [] { return &scr_monster_wait_ambush(); },
    [] { return &scr_monster_wander_medium(); },
    [] { return &scr_monster_wander_standoff(); },
    [] { return &scr_monster_wander_fail(); },
    [] { return &scr_monster_chase_enemy(); },
    [] { return &scr_ameba_chase_enemy(); },
    [] { return &scr_monster_range_attack(); },
    [] { return &scr_monster_approach(); },
    [] { return &scr_monster_get_melee_conds(); },
    [] { return &scr_monster_get_los_to_enemy(); },
    [] { return &scr_hold_aloof(); },
    [] { return &scr_librarian_melee_attack(); },
    [] { return &scr_librarian_hide(); },
    [] { return &scr_librarian_hiding(); },
    [] { return &scr_librarian_hiding_shortly(); },
    [] { return &scr_librarian_escape(); },
    [] { return &scr_librarian_return(); },
    [] { return &scr_librarian_chase_enemy(); },
    [] { return &scr_librarian_wander(); },
    [] { return &scr_librarian_hold_aloof(); },
    [] { return &scr_librarian_approach(); },
    [] { return &scr_librarian_idle_angry_face_enemy(); },
    [] { return &scr_librarian_idle_angry(); },
    [] { return &scr_librarian_idle_very_angry(); },
    [] { return &scr_librarian_idle_alerted(); },
    [] { return &scr_librarian_lost_game(); },
    [] { return &scr_librarian_go_away(); },
    [] { return &scr_harpy_hide(); },
    [] { return &scr_harpy_hide1(); },
    [] { return &scr_harpy_hide2(); },
    [] { return &scr_harpy_hiding(); },
    [] { return &scr_harpy_wait_in_idle(); },
    [] { return &scr_harpy_chase_enemy(); },
    [] { return &scr_harpy_chase_enemy0(); },
    [] { return &scr_harpy_wander_medium(); },
    [] { return &scr_demon_chase_enemy(); },
    [] { return &scr_demon_wander_medium(); },
    [] { return &scr_monster_hold_aloof(); },
    [] { return &scr_monster_hold_aloof_ex(); },
    [] { return &scr_melee_jump_back(); },
    [] { return &scr_hold_aloof_not_on_map(); },
    [] { return &scr_monster_overpower(); },
    [] { return &scr_monster_overpower_clamp(); },
    [] { return &scr_monster_crit(); },
    [] { return &scr_monster_jump_crit(); },
    [] { return &scr_monster_explosion_crit(); },
    [] { return &scr_lurker_init(); },
    [] { return &scr_lurker_fail(); },
    [] { return &scr_lurker_hiding(); },
    [] { return &scr_lurker_lookout(); },
    [] { return &scr_lurker_change_lair(); },
    [] { return &scr_lurker_lair_to_lair(); },
    [] { return &scr_lurker_chase_enemy(); },
    [] { return &scr_lurker_rechase_enemy(); },
    [] { return &scr_lurker_escape(); },
    [] { return &scr_lurker_retreat(); },
    [] { return &scr_lurker_nolair_chase_enemy(); },
    [] { return &scr_aqua_monster_hide(); },
    [] { return &scr_aqua_monster_wander_medium(); },
    [] { return &scr_aqua_boss_wander_medium(); },
    [] { return &scr_aqua_monster_chase_enemy(); },
    [] { return &scr_aqua_male_small_hissing(); },
    [] { return &scr_aqua_male_small_closedhissing(); },
    [] { return &scr_aqua_male_small_sprint_attack(); },
    [] { return &scr_aqua_male_small_turn2enemy(); },
    [] { return &scr_aqua_male_big_hold_aloof_not_on_map(); },
    [] { return &scr_aqua_male_big_destroyall(); },
    [] { return &scr_aqua_female_sputum_hold_aloof(); },
    [] { return &scr_aqua_female_sputum(); },
    [] { return &scr_aqua_female_water_sputum(); },
    [] { return &scr_aqua_female_surface_sputum(); },
    [] { return &scr_aqua_female_wisle(); },
    [] { return &scr_aqua_female_sputum_hide(); },
    [] { return &scr_aqua_female_coast(); },
    [] { return &scr_monster_group_approach(); },
    [] { return &scr_monster_group_revolve(); },
    [] { return &scr_monster_group_snarl(); },
    [] { return &scr_play_howl(); },
    [] { return &scr_play_path(); },
    [] { return &scr_play_path_continue(); },
    [] { return &scr_play_path_fail(); },
    [] { return &scr_soft_stop_play_path(); },
    [] { return &scr_search_play_path(); },
    [] { return &scr_search_follow(); },
    [] { return &scr_search_move_to_leader(); },
    [] { return &scr_search_wait(); },
    [] { return &scr_search_walkaround(); },
    [] { return &scr_lead_player(); },
    [] { return &scr_lead_player_fail(); },
    [] { return &scr_lead_pause(); },
    [] { return &scr_lead_retrieve(); },
    [] { return &scr_lead_retrieve_force(); },
    [] { return &scr_lead_retrieve_wait(); },
    [] { return &scr_lead_succeed(); },
    [] { return &scr_lead_soft_stop(); },
    [] { return &scr_lead_await_success(); },
    [] { return &scr_lead_wait_for_follower(); },
    [] { return &scr_lead_wait_for_follower_idle(); },
    [] { return &scr_lead_wait(); },
    [] { return &scr_lead_speak_then_lead(); },
    [] { return &scr_follow(); },
    [] { return &scr_follow_wait(); },
    [] { return &scr_follow_wait_fail(); },
    [] { return &scr_follow_idle_stand(); },
    [] { return &scr_follow_face_leader(); },
    [] { return &scr_follow_soft_stop(); },
    [] { return &scr_follow_move_away_fail(); },
    [] { return &scr_follow_move_away_end(); },
    [] { return &scr_follow_get_close(); },
    [] { return &scr_static_idle(); },
    [] { return &scr_static_idle_noammo(); },
    [] { return &scr_static_attack(); },
    [] { return &scr_static_reload(); },
    [] { return &scr_static_reload_delta(); },
    [] { return &scr_static_return(); },
    [] { return &scr_static_turn(); },
    [] { return &scr_combat_goto_cover(); },
    [] { return &scr_combat_walkto_cover(); },
    [] { return &scr_combat_change_cover_ex(); },
    [] { return &scr_combat_change_cover(); },
    [] { return &scr_cover_goto_cover(); },
    [] { return &scr_cover_enter_cover(); },
    [] { return &scr_cover_exit_cover(); },
    [] { return &scr_cover_exit(); },
    [] { return &scr_cover_idle(); },
    [] { return &scr_cover_idle_force(); },
    [] { return &scr_cover_idle_woc(); },
    [] { return &scr_cover_wait_for_exit(); },
    [] { return &scr_cover_wait(); },
    [] { return &scr_cover_lookout(); },
    [] { return &scr_cover_reload(); },
    [] { return &scr_cover_enter_cover_reload(); },
    [] { return &scr_cover_attack(); },
    [] { return &scr_cover_ambush(); },
    [] { return &scr_cover_throw_grenade(); },
    [] { return &scr_cover_hide_from_grenade(); },
    [] { return &scr_cc_move_around(); },
    [] { return &scr_cc_move_around_ex(); },
    [] { return &scr_cc_goto_last_pos(); },
    [] { return &scr_cc_goto_last_pos_wait(); },
    [] { return &scr_cc_look_around(); },
    [] { return &scr_cc_look_around_onfail(); },
    [] { return &scr_cc_look_around_ex(); },
    [] { return &scr_cc_kneel_attack(); },
    [] { return &scr_cc_taran(); },
    [] { return &scr_cc_face_enemy(); },
    [] { return &scr_cc_dodging(); },
    [] { return &scr_cc_somersault(); },
    [] { return &scr_cc_ambush(); },
    [] { return &scr_wounded_idle(); },
    [] { return &scr_scary_uber_in(); },
    [] { return &scr_scary_uber_out(); },
    [] { return &scr_scary_alert(); },
    [] { return &scr_scary_lookaround(); },
    [] { return &scr_scary_danger(); },
    [] { return &scr_cc_throw_grenade(); },
    [] { return &scr_arahind_light_blinded(); },
    [] { return &scr_arahind_light_cover(); },
    [] { return &scr_arahind_light_crit(); },
    [] { return &scr_arahind_change_state(); },
    [] { return &scr_arahind_die(); },
    [] { return &scr_arahind_standup(); },
    [] { return &scr_free_face_object(); },
    [] { return &scr_monster_walkaround(); },
    [] { return &scr_human_walkaround(); },
    [] { return &scr_overpower(); },
    [] { return &scr_overpower_clamp(); },
    [] { return &scr_too_close_in_melee(); },
    [] { return &scr_nosalis_ground_range_attack(); },
    [] { return &scr_nosalis_2_cover(); },
    [] { return &scr_nosalis_2_cover2(); },
    [] { return &scr_nosalis_2_cover3(); },
    [] { return &scr_nosalis_2_cover4(); },
    [] { return &scr_nosalis_wander(); },
    [] { return &scr_nosalis_ground_roar(); },
    [] { return &scr_wall_idle(); },
    [] { return &scr_nosalis_wall_wander(); },
    [] { return &scr_nosalis_wall_wander2(); },
    [] { return &scr_nosalis_2_enemy(); },
    [] { return &scr_nosalis_2_enemy2(); },
    [] { return &scr_nosalis_2_enemy_failed(); },
    [] { return &scr_nosalis_melee_attack(); },
    [] { return &scr_nosalis_range_attack(); },
    [] { return &scr_nosalis_lookout(); },
    [] { return &scr_nosalis_roar(); },
    [] { return &scr_nosalis_turn(); },
    [] { return &scr_nosalis_2sleep(); },
    [] { return &scr_nosalis_sleep(); },
    [] { return &scr_nosalis_sleep_interrupt(); },
    [] { return &scr_nosalis_crit(); },
    [] { return &scr_nosalis_drop(); },
    [] { return &scr_nosach_idle(); },
    [] { return &scr_nosalis_wander_fail_snarl(); },
    [] { return &scr_watchman_hold_aloof(); },
    [] { return &scr_watchman_chase_enemy(); },
    [] { return &scr_watchman_roar(); },
    [] { return &scr_get_reinforcements0(); },
    [] { return &scr_get_reinforcements(); },
    [] { return &scr_get_reinforcements2(); },
    [] { return &scr_watchman_fear(); },
    [] { return &scr_watchman_default(); },
    [] { return &scr_watchman_avoid(); },
    [] { return &scr_watchman_idle(); },
};
