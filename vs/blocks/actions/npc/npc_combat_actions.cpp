/*
 * Carries out the blocks that steer fighting: firing, choosing enemies, combat modes, damage
 * settings, weapon orders and scripted attacks. Settings are passed to the character in a single
 * call, and many blocks finish only if it accepts. Orders that end later hand the NPC a finish
 * call bound to the block and note the entity in "served", so that the call can be withdrawn
 * before the block goes away. Pins such as object, enemy and anchor work as sources of entities:
 * for_each_target feeds what they reach to a small collector that keeps the first one or two.
 * Where a block has a stored link as well, the pin is asked first.
 */
#include "vs/blocks/actions/npc/npc_combat_actions.h"

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <cmath>

namespace npc_combat_detail {

// Collector for for_each_target that keeps the first entity and ignores the rest. "seen" is
// separate because the first reference may itself be dead, which "found" alone could not tell from
// nothing having been reached.
struct first_entity {
    weak_ref found;
    bool seen = false;
    void take(const weak_ref& e) {
        if (!seen) found = e;
        seen = true;
    }
};

// Same idea for two. "seen" counts the entities past the second as well, though they are not
// stored; if fewer come, the remaining slots stay empty references.
struct first_two_entities {
    weak_ref found[2];
    uint32_t seen = 0;
    void take(const weak_ref& e) {
        if (seen < 2) found[seen] = e;
        ++seen;
    }
};

// Holds no state, so one instance serves a whole walk. Entities that have died are passed over
// before the lookup.
struct biomass_resetter {
    void take(const weak_ref& entity) {
        vs_entities* ents = vs_get_entities();
        if (vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr)
            t->vs_biomass_default_state();
    }
};

// Hit types 0..13, then 100..102, in the coefficients' order.
const char* const immunity_keys[action_immunities::coefficient_count] = {
    "burn",   "shock",       "collision", "wound",       "explosion",  "fire_wound",
    "ignore", "suffocation", "ph_shock",  "mul_by_mass", "radiation",  "trap",
    "water",  "suicide",     "lian_slap", "ultrasound",  "aqua_sputum"};

// Has static storage, so the pointer handed out by attack_types() stays valid for as long as the
// program runs. The count there is taken from the array, so a new pair needs no other change.
const action_attack_part::attack_type_name human_attack_types[] = {{"none", 0}, {"attack_knee", 1}};

} // namespace npc_combat_detail

// ---- open fire ------------------------------------------------------------------------------------

template <class F> void action_open_fire::fields(F& f) {
    f.pin(object);
    f.prop("target", fire_link, io_link);
    f.prop("min_queue_size", min_queue);
    // The wrapper for a maximum is given its minimum too, so the minimum has to be walked first;
    // in the other order it would see the value from before the load. The interval pair below
    // depends on the same order.
    f.prop("max_queue_size", max_queue, [this](uint32_t& v) {
        return npc_action_io::raised_max_io{v, min_queue};
    });
    f.prop("min_queue_interval", min_interval);
    f.prop("max_queue_interval", max_interval, [this](uint32_t& v) {
        return npc_action_io::raised_max_io{v, min_interval};
    });
    // Two flags share one stored byte. The second is reached only through the lambda here, hence
    // the separate value() that names it to the walkers.
    f.prop("flags0", instant, [this](uint8_t& v) { return io_split_bits8(v, ignore_ammo_flag); });
    f.value(ignore_ammo_flag);
}
NPC_ACTION_FIELDS_IO(action_open_fire)

void action_open_fire::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "subject");
    visit(user, &finish, "finish");
    visit(user, &object, "object");
}

// Tries the object pin, then the stored link, and gives an empty reference when neither yields
// anything. An entity reached by the pin wins even if it is dead, since only "seen" is tested;
// chosen_enemy below asks for a live one.
weak_ref action_open_fire::fire_target() {
    npc_combat_detail::first_entity first;
    for_each_target(object, delegate(&first, member_function<&npc_combat_detail::first_entity::take>()),
                    false);
    if (first.seen) return first.found;
    if (fire_link.resolve()) return fire_link.link;
    return weak_ref();
}

// Built anew at each call, so the target is the one the pin or link gives at the moment of firing
// or ceasing, not one kept from an earlier activation.
vs_fire_params action_open_fire::fire_params() {
    vs_fire_params p;
    p.target = fire_target();
    p.queue_min = min_queue;
    p.queue_max = max_queue;
    p.interval_min = min_interval;
    p.interval_max = max_interval;
    // The members are bytes, and any non-zero value counts as set; instant 1 with ignore_ammo_flag
    // 0 gives flag_instant alone.
    p.flags = uint8_t((instant ? vs_fire_params::flag_instant : 0) |
                      (ignore_ammo_flag ? vs_fire_params::flag_ignore_ammo : 0));
    return p;
}

void action_open_fire::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_fire(fire_params(), true, false)) finish_once();
}

void action_open_fire::deactivate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_fire(fire_params(), false, false);
}

void action_check_threat::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    // Noted before the order is given, so the entry exists even if the finish call should arrive
    // from within vs_check_threat.
    served.remember(entity);
    npc->vs_check_threat(npc_orders::finish_call(*this));
}

void action_check_threat::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    // Only a target this block gave the order to is stopped, so a check begun by another block
    // goes on. Afterwards the finish call is withdrawn, because it leads back to this block.
    if (!npc || !served.drop(entity)) return;
    npc->vs_check_threat_stop();
    npc->vs_withdraw_calls(this, sizeof(*this));
}

// ---- one shot, luminosity, friends, scripted ------------------------------------------------------

template <class F> void action_one_shot::fields(F& f) {
    // Three members share this byte, taken in the order ai_sound, skip_delta, disable_effects. The
    // two that the lambda captures are named again below for the walkers.
    f.prop("flags0", ai_sound, [this](uint8_t& v) { return io_split_bits8(v, skip_delta, disable_effects); });
    f.value(skip_delta);
    f.value(disable_effects);
}
NPC_ACTION_FIELDS_IO(action_one_shot)

void action_one_shot::activate_target(const weak_ref& entity) {
    // The entity here is the weapon, not the shooter; whoever holds it is found as its parent.
    vs_entities* ents = vs_get_entities();
    vs_script_target* weapon = ents ? ents->script_target(entity) : nullptr;
    if (!weapon) return;
    const weak_ref holder = ents->parent_of(entity);
    vs_script_target* h = holder.is_alive() ? ents->script_target(holder) : nullptr;
    // The flag is inverted on the way: skip_delta 0 asks for the gesture, anything else goes
    // without. It is set before the shot so that it already applies when the weapon fires. A
    // weapon without a character as its parent skips this step and still fires.
    if (vs_npc_target* npc = h ? h->as_character() : nullptr) npc->vs_set_shot_gesture(skip_delta == 0);
    weapon->vs_one_shot(ai_sound != 0, disable_effects != 0);
    finish_once();
}

template <class F> void action_luminocity::fields(F& f) {
    f.value(lower);
    f.value(upper);
    f.value(scale);
}
NPC_ACTION_FIELDS_IO(action_luminocity)

void action_luminocity::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_measure_luminosity(scale, lower, upper)) finish_once();
}

action_set_enemy::~action_set_enemy() {
    enemy_link.reset();
    point_link.reset();
    enemy.reset();
    failed.reset();
}

template <class F> void action_set_enemy::fields(F& f) {
    f.pin(failed);
    f.pin(enemy);
    f.prop("enemy", enemy_link, io_link);
    f.prop("point", point_link, io_link);
    f.prop("threat", threat);
    f.prop("lock", lock);
}
void action_set_enemy::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_set_enemy::save_props(archive_stream& ar) {
    // A threat is only a danger to look at: it is never the enemy a lock holds to.
    if (threat && lock) {
        log_printf("!G cannot lock a threat, 'lock' flag will be skipped");
        // Changes the block in memory and not just what is stored, so activations after a save run
        // without the lock too.
        lock = false;
    }
    fields_io_pos_and_props(ar, 0, *this);
}
void action_set_enemy::copy_from(const action_set_enemy& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_set_enemy::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &enemy, "enemy");
    visit(user, &failed, "failed");
}

// Takes the pin's first entity if it is alive, else the stored link. Only the first counts: when
// it is dead and a second one is alive, the link is still used.
weak_ref action_set_enemy::chosen_enemy() {
    npc_combat_detail::first_entity first;
    for_each_target(enemy, delegate(&first, member_function<&npc_combat_detail::first_entity::take>()),
                    false);
    if (first.seen && first.found.is_alive()) return first.found;
    if (enemy_link.resolve()) return enemy_link.link;
    return weak_ref();
}

void action_set_enemy::activate_target(const weak_ref& entity) {
    using answer = vs_script_target::enemy_answer;
    const weak_ref foe = chosen_enemy();
    // Without a point link the point is the enemy itself.
    const weak_ref at = point_link.resolve() ? point_link.link : foe;
    vs_entities* ents = vs_get_entities();
    // Both have to be alive: a dead point entity fails the block even when the enemy could be
    // used.
    if (!foe.is_alive() || !at.is_alive() || !ents) {
        log_printf("!G [set enemy] failed: no enemy");
        failed.signal();
        return;
    }
    vs_script_target* npc = entity.is_alive() ? ents->script_target(entity) : nullptr;
    // A dead or unknown entity is folded into no_brain, so it shares that answer's message and
    // output.
    const answer a = npc ? npc->vs_set_enemy(foe, at, threat, lock) : answer::no_brain;
    switch (a) {
    case answer::taken:
        // The mark is put on the enemy and not on the NPC; deactivate_target removes it there.
        if (vs_script_target* marked = ents->script_target(foe)) marked->vs_mark_scripted_enemy(true);
        finish.signal();
        return;
    case answer::no_brain:
        log_printf("!G [set enemy] failed: no or dead npc");
        break;
    case answer::not_enemy: {
        // The locals keep the names alive for the log call. Their text may be null, which must not
        // reach a %s, so an empty literal takes its place.
        const str_shared who = ents->name_of(foe), me = ents->name_of(entity);
        log_printf("!G [set enemy] failed: entity [%s] is not an enemy for [%s]",
                   who.c_str() ? who.c_str() : "", me.c_str() ? me.c_str() : "");
        break;
    }
    case answer::melee_locked:
        log_printf("!G [set enemy] failed: enemy is locked by melee attack VS");
        break;
    }
    // Reached by breaking out of the switch, while "taken" has already returned; each target
    // therefore signals exactly one of finish and failed.
    failed.signal();
}

// The entity plays no part, as the mark sits on the enemy, which is chosen again from the pin and
// the link. The enemy given to the NPC is not taken back here.
void action_set_enemy::deactivate_target(const weak_ref& entity) {
    (void)entity;
    vs_entities* ents = vs_get_entities();
    const weak_ref foe = chosen_enemy();
    if (vs_script_target* marked = ents && foe.is_alive() ? ents->script_target(foe) : nullptr)
        marked->vs_mark_scripted_enemy(false);
}

template <class F> void action_make_friend::fields(F& f) {
    f.prop("make_friend_type", make_friend_type);
}
NPC_ACTION_FIELDS_IO(action_make_friend)

void action_make_friend::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    if (t) t->vs_set_friend_type(make_friend_type);
    // Signalled for a target that could not be found as well, so the graph does not stall on a
    // dead entity.
    finish.signal();
}

template <class F> void action_make_scripted::fields(F& f) {
    f.prop("make_scripted", make_scripted);
}
NPC_ACTION_FIELDS_IO(action_make_scripted)

void action_make_scripted::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_set_scripted(make_scripted)) finish_once();
}

namespace {
// The one place that ties a switch to its setter, used for turning on and off alike; the result
// tells whether the character accepted. common_combat has no setter and answers true, so its block
// still finishes on a valid character. The switch has no default, which lets a compiler warn about
// an enumerator left out.
bool set_switch(vs_npc_target& c, npc_switch which, bool on) {
    switch (which) {
    case npc_switch::scripted_fire:
        return c.vs_set_scripted_fire(on);
    case npc_switch::freegun:
        return c.set_freegun_mode(on);
    case npc_switch::animated_gunmode:
        return c.set_animated_gunmode(on);
    case npc_switch::alert_search:
        return c.vs_allow_alert_search(on);
    case npc_switch::common_combat:
        return true;
    }
    return false;
}
} // namespace

template <npc_switch Which> void action_npc_switch<Which>::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && set_switch(*c, Which, true)) finish_once();
}

template <npc_switch Which> void action_npc_switch<Which>::deactivate_target(const weak_ref& entity) {
    // There is nothing to undo for common_combat, so even the lookup is skipped. No switch signals
    // finish on its deactivation.
    if (Which == npc_switch::common_combat) return;
    if (vs_npc_target* c = character_of(entity)) set_switch(*c, Which, false);
}

// The member templates are defined in this source file, so each switch in use has to be
// instantiated here; a new enumerator without its line would show up as an unresolved symbol when
// linking.
template class action_npc_switch<npc_switch::scripted_fire>;
template class action_npc_switch<npc_switch::freegun>;
template class action_npc_switch<npc_switch::animated_gunmode>;
template class action_npc_switch<npc_switch::alert_search>;
template class action_npc_switch<npc_switch::common_combat>;

// ---- static, cover and turn options -----------------------------------------------------------------

template <class F> void action_static_combat::fields(F& f) {
    f.prop("static_combat_flags", make_static_combat,
           [this](uint8_t& v) { return io_split_bits8(v, force_active_wo_enemy); });
    f.value(force_active_wo_enemy);
    // The preview model only helps the editor offer animation names.
    if constexpr (std::is_same_v<F, fields_props_walker>)
        npc_action_io::io_preview(f.archive(), "model", "dbg_skel");
    f.prop("static_idle", static_idle, io_animation_text);
    f.prop("static_attack", static_attack, io_animation_text);
    f.prop("static_reload_idle", static_reload_idle, io_animation_text);
}
NPC_ACTION_FIELDS_IO(action_static_combat)

void action_static_combat::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity))
        npc->vs_set_static_combat(static_idle, static_attack, static_reload_idle, force_active_wo_enemy != 0,
                                  make_static_combat != 0);
    // Signalled whether or not the target had a brain to take the mode.
    finish.signal();
}

// Clears the three animations and switches the mode off whatever make_static_combat says; only
// force_active_wo_enemy goes out as stored. A block with make_static_combat 0 thus sends "off" on
// both occasions.
void action_static_combat::deactivate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity))
        npc->vs_set_static_combat(str_shared(), str_shared(), str_shared(), force_active_wo_enemy != 0,
                                  false);
}

template <class F> void action_static_combat_anchor::fields(F& f) {
    f.pin(anchor);
    f.prop("radius", radius);
    f.prop("enemy_dist", enemy_dist);
}
NPC_ACTION_FIELDS_IO(action_static_combat_anchor)

void action_static_combat_anchor::activate_target(const weak_ref& entity) {
    npc_combat_detail::first_entity first;
    for_each_target(anchor, delegate(&first, member_function<&npc_combat_detail::first_entity::take>()),
                    false);
    // When the pin reaches nothing, the NPC is still called, with an empty reference as the anchor
    // and the two distances as stored.
    if (vs_npc_target* npc = npc_of(entity))
        npc->vs_set_static_anchor(first.seen ? first.found : weak_ref(), radius, enemy_dist);
    finish.signal();
}

void action_static_combat_anchor::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &anchor, "anchor");
}

template <class F> void action_cover_combat::fields(F& f) {
    f.prop("make_cover_combat", make_cover_combat, io_bool32);
}
NPC_ACTION_FIELDS_IO(action_cover_combat)

void action_cover_combat::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_cover_combat(make_cover_combat != 0)) finish_once();
}

void action_cover_combat::deactivate_target(const weak_ref& entity) {
    // Sends the opposite of the block's setting, not the NPC's earlier state: a block with
    // make_cover_combat 0 turns cover combat on when it is deactivated.
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_set_cover_combat(make_cover_combat == 0);
}

template <class F> void action_cover_task_params::fields(F& f) {
    f.prop("enemy_seen_timeout", enemy_seen_timeout);
    f.prop("lookout_min", lookout_min);
    f.prop("lookout_max", lookout_max);
    f.prop("aim_while_lookout_timeout", aim_while_lookout_timeout);
    f.prop("lookout_cooldown_min", lookout_cooldown_min);
    f.prop("lookout_cooldown_max", lookout_cooldown_max);
}
NPC_ACTION_FIELDS_IO(action_cover_task_params)

void action_cover_task_params::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc &&
        npc->vs_set_cover_task_params(enemy_seen_timeout, lookout_min, lookout_max, aim_while_lookout_timeout,
                                      lookout_cooldown_min, lookout_cooldown_max))
        finish_once();
}

template <class F> void action_no_combat::fields(F& f) {
    f.prop("make_no_combat", make_no_combat);
}
NPC_ACTION_FIELDS_IO(action_no_combat)

void action_no_combat::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_no_combat(make_no_combat)) finish_once();
}

template <class F> void action_set_turn_options::fields(F& f) {
    f.prop("can_turn_body", can_turn_body, io_bool32);
    f.prop("max_heading", max_heading, io_angle);
    f.prop("max_pitch", max_pitch, io_angle);
}
NPC_ACTION_FIELDS_IO(action_set_turn_options)

void action_set_turn_options::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity))
        npc->vs_set_turn_options(can_turn_body != 0, max_heading, max_pitch);
    else
        log_printf("!G cannot set turn options [entity has no brains] [%s]",
                   npc_orders::name_of(entity).c_str());
    // A target without a brain is only logged; the block finishes either way.
    finish_once();
}

// ---- immunities and permissions ----------------------------------------------------------------------

action_immunities::action_immunities() : action(true) {
    // One is the neutral coefficient, the same value that deactivation sends, so a block with no
    // edited entries changes nothing from that state.
    for (float& c : coefficients)
        c = 1.0f;
}

// Maps the sparse hit types onto the dense array: 0 to 13 are their own index, and 100 to 102
// follow at 14 to 16, so 101 gives element 15. Other types give null, which the caller has to
// test. The pointer leads into the block and lives no longer than it.
float* action_immunities::coefficient(uint32_t hit_type) {
    if (hit_type <= 13) return &coefficients[hit_type];
    if (hit_type >= 100 && hit_type <= 102) return &coefficients[14 + hit_type - 100];
    return nullptr;
}

template <class F> void action_immunities::fields(F& f) {
    // Key and coefficient are matched by index, so the key table must keep the order that
    // coefficient() assumes: entry 14, "lian_slap", belongs to hit type 100.
    for (uint32_t i = 0; i < coefficient_count; ++i)
        f.prop(npc_combat_detail::immunity_keys[i], coefficients[i]);
}
NPC_ACTION_FIELDS_IO(action_immunities)

void action_immunities::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_set_immunities(coefficients);
    finish_once();
}

void action_immunities::deactivate_target(const weak_ref& entity) {
    // The NPC is given neutral values rather than the ones it had before the activation, which are
    // not kept anywhere in the block.
    float ones[coefficient_count];
    for (float& c : ones)
        c = 1.0f;
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_set_immunities(ones);
}

void action_free2go::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_free_to_go(true)) finish_once();
}

// The release goes through finish_once as well, unlike that of action_cover_combat, which stays
// silent.
void action_free2go::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_free_to_go(false)) finish_once();
}

void action_forbid_melee_kill::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_forbid_melee_kill(true)) finish_once();
}

void action_forbid_melee_kill::deactivate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_forbid_melee_kill(false)) finish_once();
}

template <class F> void action_hit_power::fields(F& f) {
    f.prop("power", power);
}
NPC_ACTION_FIELDS_IO(action_hit_power)

void action_hit_power::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_set_hit_power(power)) finish_once();
}

template <class F> void action_npc_reload::fields(F& f) {
    f.prop("if_need", if_need);
}
NPC_ACTION_FIELDS_IO(action_npc_reload)

void action_npc_reload::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    // Finish is not signalled here: it comes through the callback once the NPC is done. A refused
    // reload signals nothing and leaves no entry, as there is no call to withdraw.
    if (npc && npc->reload_with_callback(if_need, npc_orders::finish_call(*this))) served.remember(entity);
}

template <class F> void action_allow_weapon_change::fields(F& f) {
    f.prop("allow", allow);
}
NPC_ACTION_FIELDS_IO(action_allow_weapon_change)

void action_allow_weapon_change::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->allow_weapon_change(allow);
    finish_once();
}

template <class F> void action_weapon_change::fields(F& f) {
    f.prop("ranged", ranged);
}
NPC_ACTION_FIELDS_IO(action_weapon_change)

void action_weapon_change::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    // Works like the reload: accepted orders finish through the callback, refused ones leave
    // neither a signal nor an entry.
    if (npc && npc->vs_weapon_change(ranged, npc_orders::finish_call(*this))) served.remember(entity);
}

NPC_ACTION_FIELDS_IO(action_anim_speed)

// ---- attack orders --------------------------------------------------------------------------------------

bool action_attack_part::load(archive_stream& ar) {
    io(ar, "_attack_type", attack_type);
    io(ar, "_set_enemy", set_enemy);
    return !ar.failed();
}
void action_attack_part::save(archive_stream& ar) {
    io(ar, "_attack_type", attack_type);
    io(ar, "_set_enemy", set_enemy);
}
void action_attack_part::copy_from(const action_attack_part& o) {
    // Keeps the pin from being assigned from its own range.
    if (&o == this) return;
    object.assign(o.object.begin(), o.object.end());
    attack_type = o.attack_type;
    set_enemy = o.set_enemy;
}

void action_human_action::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &object, "object");
    action::enumerate_outputs(visit, user);
}
void action_human_action::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    action_attack_part::load(ar);
}
void action_human_action::save_props(archive_stream& ar) {
    io_pos(ar);
    action_attack_part::save(ar);
}
// Each of the two bases copies its own part. "served" is left out, since the calls it stands for
// are bound to the other block.
void action_human_action::copy_from(const action_human_action& o) {
    base_action::copy_from(o);
    action_attack_part::copy_from(o);
}
action_human_action::~action_human_action() {
    // NPCs may still hold finish calls bound to this block, and these must be gone before its
    // memory is.
    served.withdraw_all(this, sizeof(*this));
}

// Gives the signed turn about the vertical from the NPC's heading to the object, in radians within
// [-pi, pi), the short way round; yaw runs from +z towards +x. With heading 3 and the object at
// yaw -3 the difference is -6: adding pi gives -2.858, one full turn makes it 3.425, and taking pi
// off leaves 0.283.
float action_human_action::facing_angle(const float (&npc)[3], float heading, const float (&object)[3]) {
    constexpr float pi = 3.14159265f, two_pi = 6.2831853f;
    const float dx = object[0] - npc[0], dz = object[2] - npc[2];
    // An object straight above, below or at the same spot has no direction on the ground; its yaw
    // is set to 0 instead of asking atan2.
    const float yaw = dx == 0.0f && dz == 0.0f ? 0.0f : std::atan2(dx, dz);
    float a = std::fmod(yaw - heading + pi, two_pi);
    // fmod keeps the sign of its first argument, so a negative remainder is lifted by one turn
    // before pi is taken off again.
    if (a < 0.0f) a += two_pi;
    a -= pi;
    // A tiny negative remainder plus a full turn can round up to the full turn, which would give
    // pi itself; -pi is the same direction and keeps the range half open.
    return a < pi ? a : -pi;
}

void action_human_action::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    vs_entities* ents = vs_get_entities();
    if (!npc || !ents) return;
    npc_combat_detail::first_entity first;
    for_each_target(object, delegate(&first, member_function<&npc_combat_detail::first_entity::take>()),
                    false);
    // With no live object there is nothing to attack, so the block leaves without an order and
    // without finishing.
    if (!first.found.is_alive()) return;
    float at[3], to[3], heading = 0.0f;
    // The arrays are filled only as far as this chain gets, so they may be read only when all
    // three lookups succeed. Otherwise the angle is 0, which stands for straight ahead.
    const bool placed = ents->position_of(entity, at) && ents->position_of(first.found, to) &&
                        ents->heading_of(entity, heading);
    const float angle = placed ? facing_angle(at, heading, to) : 0.0f;
    // The enemy is set before the action starts, as a locked enemy and not as a threat, with the
    // object serving as the point too. The answer is ignored, so the action goes out even if the
    // brain refuses the enemy.
    if (set_enemy)
        if (vs_script_target* t = ents->script_target(entity))
            t->vs_set_enemy(first.found, first.found, false, true);
    // Noted first, for a finish call that might already come during vs_action.
    served.remember(entity);
    npc->vs_action(attack_type, angle, npc_orders::finish_call(*this));
}

const action_attack_part::attack_type_name* action_human_action::attack_types(uint32_t& count) const {
    count = uint32_t(std::size(npc_combat_detail::human_attack_types));
    return npc_combat_detail::human_attack_types;
}

// ---- monster attacks ------------------------------------------------------------------------------------

action_biomass_attack::action_biomass_attack()
    : action(false), default_state_input(this, member_function<&action_biomass_attack::default_state>()) {}

action_biomass_attack::~action_biomass_attack() {
    attack_right.reset();
    attack_left.reset();
    attack_target.reset();
}

void action_biomass_attack::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &default_state_input, "default_state");
}
void action_biomass_attack::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &attack_target, "attack_target");
    visit(user, &attack_left, "attack_left");
    visit(user, &attack_right, "attack_right");
}
void action_biomass_attack::copy_from(const action_biomass_attack& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// The mass strikes at what "attack_target" reaches first and second; with nothing reached it
// stays as it is.
void action_biomass_attack::activate_target(const weak_ref& entity) {
    npc_combat_detail::first_two_entities two;
    for_each_target(attack_target,
                    delegate(&two, member_function<&npc_combat_detail::first_two_entities::take>()), false);
    // A dead first entity cancels the strike even if a second one is alive. The second may be
    // missing and is passed on as an empty reference.
    if (!two.found[0].is_alive()) return;
    vs_entities* ents = vs_get_entities();
    if (vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr)
        t->vs_biomass_attack(two.found[0], two.found[1], this);
}

// Runs from the "default_state" input, independently of an activation. It walks the target pin
// afresh, so it resets what the pin reaches now, which need not be what was ordered to attack.
void action_biomass_attack::default_state() {
    npc_combat_detail::biomass_resetter r;
    for_each_target(target, delegate(&r, member_function<&npc_combat_detail::biomass_resetter::take>()),
                    false);
}

action_broadened_lian_attack::action_broadened_lian_attack()
    : action(false),
      default_state_input(this, member_function<&action_broadened_lian_attack::default_state>()) {}

void action_broadened_lian_attack::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &default_state_input, "default_state");
}

void action_dark_make_angry::set_anger(const weak_ref& entity, float anger) {
    (void)anger;
    // No character of the game is a dark monster yet: the anger has no one to take it.
    (void)entity;
    debug_msg("!G failed to make angry non-dark npc [%s]", owner_name().c_str() ? owner_name().c_str() : "");
}

void action_dark_make_angry::activate_target(const weak_ref& entity) {
    set_anger(entity, 1.0f);
    // Does not depend on what set_anger achieved; deactivation signals the same pin, so a graph
    // wired to finish hears both.
    finish.signal();
}
void action_dark_make_angry::deactivate_target(const weak_ref& entity) {
    set_anger(entity, 0.0f);
    finish.signal();
}
