/*
 * Carries out script blocks that act on the player: each finds a vs_player_target and calls a
 * command on it, and without a player it does little or nothing. Some blocks take the player from
 * the linked entity they are handed, others use the level player whatever is linked, so the choice
 * between vs_player_of and vs_level_player is part of each block's behaviour. Activation sets a
 * state and, where there is a way back, deactivation sends the neutral or opposite value. Civil
 * mode and slow motion differ in that they hand out pointers to themselves, which have to be
 * withdrawn before the block dies.
 */
#include "vs/blocks/actions/player/player_equipment_actions.h"

#include "core/containers/str_small.h"
#include "core/log/log.h"
#include "vs/blocks/engine_actions.h"

#include <cmath>
#include "vs/u_vs_core/vs_player_target.h"

namespace player_equipment_detail {

// The player's key path command of the gas mask and of the night vision.
constexpr uint32_t gasmask_command = 42;
constexpr uint32_t nightvision_command = 43;

// Collects one entity from a walk over a pin's targets. The walk may go on after the first live
// target, so seen keeps later ones from replacing it: for a dead entity, then A, then B, found is
// A.
struct first_live {
    weak_ref found;
    bool seen = false;
    void take(const weak_ref& e) {
        if (!seen && e.is_alive()) {
            found = e;
            seen = true;
        }
    }
};

// Runs the walk to its end and returns what the collector kept. The result is either a reference
// that was alive during the walk or an empty one, so callers can test it with empty() to fall back
// on a default.
weak_ref first_of(vs_block& b, const pin_output& pin) {
    first_live f;
    b.for_each_target(pin, delegate(&f, member_function<&first_live::take>()), false);
    return f.found;
}

} // namespace player_equipment_detail

// Two numberings meet here. The number in each row is the slot's id, while civil mode indexes its
// ticks and mask bits by row position. They agree up to "lighter" at 19; id 20 is not used, so
// "shield" has id 21 at position 20 and "no_slot" id 22 at position 21. Row order is also the
// order of the bools in an unkeyed civil mode section, so moving or inserting a row changes how
// stored data is read.
const vs_slot_name vs_slot_names[vs_slot_name_count] = {{"knife_slot", 0},
                                                        {"secondary_slot", 1},
                                                        {"primary_slot_1", 2},
                                                        {"grenade_slot", 3},
                                                        {"gasmask_slot", 4},
                                                        {"nightvision_slot", 5},
                                                        {"map_slot", 6},
                                                        {"medkit_slot", 7},
                                                        {"filter_slot", 8},
                                                        {"grenade_sticky", 9},
                                                        {"launcher_time", 10},
                                                        {"macheta", 11},
                                                        {"charger", 12},
                                                        {"grenade_flame_slot", 13},
                                                        {"claymore", 14},
                                                        {"heap", 15},
                                                        {"primary_slot_2", 16},
                                                        {"arrow_slot", 17},
                                                        {"c4", 18},
                                                        {"lighter", 19},
                                                        {"shield", 21},
                                                        {"no_slot", 22}};

// A missing entity service and a dead reference both give null, so callers need only one test
// before using the player.
vs_player_target* vs_player_of(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    return ents && entity.is_alive() ? ents->player_target(entity) : nullptr;
}

// Asks for the level player anew on each call instead of keeping a pointer, so a block never holds
// on to a player that has since been replaced.
vs_player_target* vs_level_player() {
    vs_entities* ents = vs_get_entities();
    return ents ? vs_player_of(ents->level_player()) : nullptr;
}

// ---- gas mask ------------------------------------------------------------------------------------

action_wear_gasmask::action_wear_gasmask()
    : change_filter_input(this, member_function<&action_wear_gasmask::on_change_filter>()) {}

NPC_ACTION_FIELDS_IO(action_wear_gasmask)

void action_wear_gasmask::enumerate_inputs(pin_visitor visit, void* user) {
    // The base inputs come first and "change filter" is added to them, so the block keeps the
    // inputs of a plain action.
    action::enumerate_inputs(visit, user);
    visit(user, &change_filter_input, "change filter");
}

void action_wear_gasmask::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    if (!p) return;
    // With check_on_wear set, a mask already on leaves the block without an end signal. Without
    // that flag the command is sent whatever the mask's state.
    if (flags.check_on_wear && p->vs_gasmask_worn()) return;
    if (flags.silent_mode)
        p->vs_gasmask_silent(true);
    else
        p->vs_inventory_command(player_equipment_detail::gasmask_command, true);
    finish_once();
}

void action_wear_gasmask::deactivate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    // Taking off sends the same key command with the same argument as putting on, so the worn test
    // is what gives it its direction: without it, deactivating with the mask off would send the
    // command to a player who has nothing to take off.
    if (!p || !p->vs_gasmask_worn()) return;
    if (flags.silent_mode)
        p->vs_gasmask_silent(false);
    else
        p->vs_inventory_command(player_equipment_detail::gasmask_command, true);
    finish_once();
}

void action_wear_gasmask::on_change_filter() {
    // Walks the targets with its own callback instead of activate_target, so a filter change
    // neither puts the mask on nor ends the block.
    for_each_target(target, delegate(this, member_function<&action_wear_gasmask::change_filter_of>()), false);
}

void action_wear_gasmask::change_filter_of(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    // A target without a worn mask is passed over silently; the others in the same walk still get
    // their change.
    if (p && p->vs_gasmask_worn()) p->vs_gasmask_change_filter();
}

NPC_ACTION_FIELDS_IO(action_gasmask_effect)

void action_gasmask_effect::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) {
        p->vs_gasmask_effect(gas_value);
        finish_once();
    }
}

void action_gasmask_effect::deactivate_target(const weak_ref& entity) {
    // -1 takes the place of gas_value to withdraw the effect, and unlike activation this sends no
    // end.
    if (vs_player_target* p = vs_player_of(entity)) p->vs_gasmask_effect(-1.0f);
}

NPC_ACTION_FIELDS_IO(action_gasmask_spend_speed)

void action_gasmask_spend_speed::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) {
        p->vs_gasmask_spend_speed(speed, blend);
        finish_once();
    }
}

void action_gasmask_spend_speed::deactivate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) {
        // Returns to a speed of 1 over the same blend that activation used, so a change that came
        // in gradually also leaves gradually.
        p->vs_gasmask_spend_speed(1.0f, blend);
        finish_once();
    }
}

NPC_ACTION_FIELDS_IO(action_gasmask_filter_limits)

void action_gasmask_filter_limits::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) {
        p->vs_set_filter_limits(max_filter_time, uint16_t(slot_max_num));
        finish_once();
    }
}

NPC_ACTION_FIELDS_IO(action_filters_spend)

void action_filters_spend::on_activate() {
    // Set before the base call, because activate_target reads spend and any target reached during
    // that call must already see the new value.
    spend = 1;
    action::on_activate();
}

void action_filters_spend::on_deactivate() {
    // Cleared before the base call for the same reason as in on_activate: activate_target passes
    // spend != 0 on to the player.
    spend = 0;
    action::on_deactivate();
}

void action_filters_spend::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) p->vs_set_filter_spending(spend != 0, indoor_mode);
}

// ---- night vision, suit, timer ---------------------------------------------------------------------

NPC_ACTION_FIELDS_IO(action_wear_nightvision)

void action_wear_nightvision::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    if (!p) return;
    if (flags.silent_mode)
        p->vs_nightvision_silent();
    else
        p->vs_inventory_command(player_equipment_detail::nightvision_command, true);
    finish_once();
}

action_wear_suit::action_wear_suit() : wear_input(this, member_function<&action_wear_suit::on_wear>()) {}

void action_wear_suit::load_props(archive_stream& ar, uint16_t version) {
    // The same field list serves loading, saving and copying, so a property added to it is handled
    // in all three.
    fields_io_pos_and_props(ar, version, *this);
}

void action_wear_suit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_wear_suit::copy_from(const action_wear_suit& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_wear_suit::enumerate_inputs(pin_visitor visit, void* user) {
    // The base inputs are not listed, so "wear" is the one way to trigger this block.
    visit(user, &wear_input, "wear");
}

void action_wear_suit::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &player, "player");
}

void action_wear_suit::on_wear() {
    const weak_ref linked = player_equipment_detail::first_of(*this, player);
    // A live entity linked to "player" takes precedence, even if it turns out to have no player
    // target: then p is null and nothing is worn. The level player stands in only when no live
    // entity is linked.
    vs_player_target* p = linked.is_alive() ? vs_player_of(linked) : vs_level_player();
    if (p) p->vs_wear_suit(suit_type);
}

NPC_ACTION_FIELDS_IO(action_start_timer)

void action_start_timer::activate_target(const weak_ref& entity) {
    // The wrist timer counts no time of its own: asking it to start changes nothing but the end.
    if (vs_player_of(entity)) finish_once();
}

// ---- weapons, slots, use -------------------------------------------------------------------------

void action_unlimited_ammo::on_activate() {
    // Calls base_action and not action, since the ammo setting goes to the level player and the
    // block's own targets play no part in it.
    base_action::on_activate();
    if (vs_player_target* p = vs_level_player()) {
        p->vs_set_unlimited_ammo(true);
        finish.signal();
    }
}

void action_unlimited_ammo::on_deactivate() {
    if (vs_player_target* p = vs_level_player()) p->vs_set_unlimited_ammo(false);
}

NPC_ACTION_FIELDS_IO(action_purge_ammo)

bool action_purge_ammo::types_io::read(archive_stream& ar, uint64_t key, const char* name) {
    // From version 20 on the types are stored as bytes, before that as 32-bit values, so the
    // version decides which array reader matches the data.
    if (version >= 20) {
        // The list is 16-bit counted in the game: a longer one is read past and refused whole.
        u_vector32<uint8_t> read;
        if (!ar.read_u8_array(key, name, read)) return false;
        // 65535 entries still pass and 65536 do not. The refusal returns true so that loading goes
        // on with the next value, and the list keeps what it held before.
        if (read.size() > 0xFFFFu) {
            log_printf("! actions/player/purge_ammo: %s %u too large", name ? name : "",
                       unsigned(read.size()));
            return true;
        }
        return t.v.assign(read.begin(), read.end());
    }
    // Old lists are narrowed to the low byte of each value, so 258 becomes 2. The target list is
    // cleared first, and a failed reserve is reported as a failed read.
    u_vector<uint32_t> wide;
    if (!ar.read_u32_array(key, name, wide)) return false;
    t.v.clear();
    if (!t.v.reserve(wide.size())) return false;
    for (uint32_t w : wide)
        t.v.push_back(uint8_t(w));
    return true;
}

void action_purge_ammo::types_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    // Writes the byte form only, which is the one read back for version 20 and later.
    ar.write_u8_array(key, name, t.v.begin(), t.v.size());
}

void action_purge_ammo::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    if (!p) return;
    // Each listed type is purged on its own, with the same "all" setting. An empty list purges
    // nothing but still ends the block.
    for (uint8_t type : ammo_types.v)
        p->vs_purge_ammo(type, all);
    finish_once();
}

action_check_slot::~action_check_slot() {
    empty_slot.reset();
    non_empty_slot.reset();
}

NPC_ACTION_FIELDS_IO(action_check_slot)

void action_check_slot::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &empty_slot, "empty slot");
    visit(user, &non_empty_slot, "non empty slot");
}

void action_check_slot::activate_target(const weak_ref& entity) {
    (void)entity;
    // Without a slot to ask about neither output fires. Otherwise one of the two fires for each
    // target handed over, so two targets give two signals about the same player.
    if (slot == vs_no_slot) return;
    // The target only sets the check off: the slot asked about is always the level player's.
    vs_player_target* p = vs_level_player();
    if (!p) return;
    if (p->vs_slot_filled(slot))
        non_empty_slot.signal();
    else
        empty_slot.signal();
}

NPC_ACTION_FIELDS_IO(action_active_slot)

void action_active_slot::on_activate() {
    base_action::on_activate();
    if (slot == vs_no_slot) return;
    // Only the first live target is used, as one player can follow just one selection. If that
    // entity is no player, later targets are not tried.
    if (vs_player_target* p = vs_player_of(player_equipment_detail::first_of(*this, target)))
        p->vs_select_slot(slot);
}

NPC_ACTION_FIELDS_IO(action_fastdrop_switcher)

void action_fastdrop_switcher::activate_target(const weak_ref& entity) {
    // A dead or empty target falls back on the level player, while a live entity that has no
    // player target ends the attempt without a fallback.
    vs_player_target* p = entity.is_alive() ? vs_player_of(entity) : vs_level_player();
    if (!p) return;
    p->vs_set_fast_drop(place, new_slot);
    finish_once();
}

void action_disable_all_use::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) {
        p->vs_disable_all_use(true);
        finish_once();
    }
}

void action_disable_all_use::deactivate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) {
        p->vs_disable_all_use(false);
        finish_once();
    }
}

NPC_ACTION_FIELDS_IO(action_doctor)

void action_doctor::on_activate() {
    base_action::on_activate();
    if (vs_player_target* p = vs_level_player()) {
        p->vs_doctor_boost(boost_time);
        finish.signal();
    }
}

// ---- hands, knife, wrist timer ---------------------------------------------------------------------

void action_subject_base::run(bool show, bool hands, bool knife, const weak_ref& player,
                              const weak_ref& hands_at, const weak_ref& knife_at) {
    const char* const who = show ? "action_show_subj" : "action_hide_subj";
    vs_entities* ents = vs_get_entities();
    // Only an empty reference is replaced by the level player. One that is set but dead stays as
    // it is and leads to the "player is absent" branch.
    vs_player_target* p = vs_player_of(player.empty() && ents ? ents->level_player() : player);
    if (!p) {
        // Showing without the hands asks for no player until the timer, which is the player's.
        if (show && !hands) return;
        log_printf("!G %s: player is absent", who);
        return;
    }
    // An entity linked by the script replaces the player's own part. The hands are looked up even
    // when they are not asked for, because the timer below needs them to hang on.
    const weak_ref h = hands_at.empty() ? p->vs_part(vs_player_part::hands) : hands_at;
    if (hands) {
        // Missing hands stop the whole run when they were asked for, so neither timer nor knife is
        // touched. When they were not asked for, the run goes on and just the hanging of the timer
        // is left out.
        if (!h.is_alive()) {
            log_printf("!G %s: hands are absent", who);
            return;
        }
        if (show)
            p->vs_show_subject(h);
        else
            p->vs_hide_subject(h);
    }
    // The timer hangs on the shown hands; hidden, it goes back with them.
    if (show || hands) {
        // Showing reaches this with or without the hands, hiding only with them: hiding the knife
        // alone leaves the timer where it is. A missing timer is logged but does not keep the
        // knife from being handled.
        const weak_ref t = p->vs_part(vs_player_part::timer);
        if (!t.is_alive())
            log_printf("!G %s: timer are absent", who);
        else if (show && h.is_alive())
            p->vs_hang_timer(t, h);
        else if (!show)
            p->vs_hide_subject(t);
    }
    if (!knife) return;
    // Reached only when the knife is asked for, and resolved like the hands: the linked entity if
    // there is one, else the player's own.
    const weak_ref k = knife_at.empty() ? p->vs_part(vs_player_part::knife) : knife_at;
    if (!k.is_alive()) {
        log_printf("!G %s: knife are absent", who);
        return;
    }
    if (show)
        p->vs_show_subject(k);
    else
        p->vs_hide_subject(k);
}

// Showing and hiding share this code, with Show fixed at compile time, so both blocks have the
// same fields and outputs and differ only in what run is told.
template <bool Show> void action_subj<Show>::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
template <bool Show> void action_subj<Show>::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
template <bool Show> void action_subj<Show>::copy_from(const action_subj& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

template <bool Show> void action_subj<Show>::enumerate_outputs(pin_visitor visit, void* user) {
    // The three pins are outputs the block reads from: they name the player, hands and knife to
    // act on, and an unlinked one means the default.
    base_action::enumerate_outputs(visit, user);
    visit(user, &player, "player");
    visit(user, &hands_out, "hands");
    visit(user, &knife_out, "knife");
}

template <bool Show> void action_subj<Show>::on_activate() {
    base_action::on_activate();
    using player_equipment_detail::first_of;
    // Each pin is cut down to its first live entity, or to an empty reference that makes run use
    // its default. The end below follows even if run gave up early and only logged.
    run(Show, hands, knife, first_of(*this, player), first_of(*this, hands_out), first_of(*this, knife_out));
    finish_once();
}

// The member templates are defined in this source file, so both variants have to be instantiated
// here for code elsewhere to link against them.
template class action_subj<true>;
template class action_subj<false>;

// ---- movement ------------------------------------------------------------------------------------

NPC_ACTION_FIELDS_IO(action_slow_stop)

void action_slow_stop::activate_target(const weak_ref& entity) {
    // 0xFFFF means no slow stop is asked for, so the player is left alone; any other value, 0
    // included, is passed on.
    if (stop_time == 0xFFFF) return;
    if (vs_player_target* p = vs_player_of(entity)) p->vs_slow_stop(stop_time);
}

void action_slow_stop::deactivate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) p->vs_end_slow_stop();
}

NPC_ACTION_FIELDS_IO(action_force_crouch)

void action_force_crouch::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) {
        p->vs_crouch(crouch);
        finish_once();
    }
}

void action_force_crouch::deactivate_target(const weak_ref& entity) {
    // Deactivation sends the opposite of the setting, not the stance the player had before: a
    // block with crouch set makes the player stand up, one with it cleared makes him crouch.
    if (vs_player_target* p = vs_player_of(entity)) p->vs_crouch(!crouch);
}

NPC_ACTION_FIELDS_IO(action_actor_movement)

vs_movement action_actor_movement::movement() const {
    // The pitch limits are kept apart from m as a pair, so they are merged into a copy here: x
    // goes to entry 0 and y to entry 1. Whatever m itself holds in those two entries is
    // overwritten.
    vs_movement out = m;
    out.cam_limit_pitch[0] = pitch.x;
    out.cam_limit_pitch[1] = pitch.y;
    return out;
}

void action_actor_movement::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) p->vs_set_movement(movement());
}

void action_actor_movement::deactivate_target(const weak_ref& entity) {
    // Hands over the same merged values as activation, so the player is told which settings to
    // undo. Changing the fields between the two calls would make them differ.
    if (vs_player_target* p = vs_player_of(entity)) p->vs_restore_movement(movement());
}

void action_random_controls::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) p->vs_scramble_controls(true);
}

void action_random_controls::deactivate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) p->vs_scramble_controls(false);
}

// ---- civil mode ------------------------------------------------------------------------------------

action_civil_mode::action_civil_mode() : done(this, member_function<&action_civil_mode::on_done>()) {}

action_civil_mode::~action_civil_mode() {
    // The player was given both this block and done when the mode was set. They are withdrawn
    // before anything else is torn down, because done is a member and a later call through it
    // would reach a dead block.
    if (vs_player_target* p = vs_level_player()) p->vs_forget_civil(this, done);
    activate_finished.reset();
    deactivate_finished.reset();
}

void action_civil_mode::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_civil_mode::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_civil_mode::copy_from(const action_civil_mode& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

bool action_civil_mode::slots_io::read(archive_stream& ar, uint64_t key, const char* name) {
    ref_ptr<archive_stream> s = ar.open_section(key, name);
    if (!s) return false;
    // Without keys the section is a plain run of bools, one for each row of the slot table and in
    // its order, so all of them have to be present and the first failed read ends the load.
    if (!(s->flags() & archive_stream::flag_keyed)) {
        for (uint32_t i = 0; i < vs_slot_name_count; ++i)
            if (!io(*s, vs_slot_names[i].name, v.ticked[i])) return false;
        return !ar.failed();
    }
    // Keyed values name their slot, so a hand-written section may list them in any order; the
    // section is the block's last value, so it runs while bools follow.
    str_small stored;
    // Both tests only look ahead: the loop needs another bool with a name, and the read in the
    // body is what moves on. Slots the section leaves out keep their value, and if a name comes
    // twice the later one counts.
    while (s->next_tag_is(0, archive_tag::boolean) && s->next_key_name(0, stored)) {
        uint32_t i = 0;
        while (i < vs_slot_name_count && stored.view() != vs_slot_names[i].name)
            ++i;
        // The search above stops at the row count when no name matches, so i is a valid index into
        // ticked only inside this branch.
        if (i < vs_slot_name_count) {
            if (!s->read_bool(0, vs_slot_names[i].name, v.ticked[i])) return false;
            continue;
        }
        log_printf("! civil mode: slot key '%s' names no slot, skipped", stored.c_str());
        bool skipped = false;
        // The value of an unknown slot still has to be read, otherwise the loop would see the same
        // key again and never move on.
        if (!s->read_bool(0, nullptr, skipped)) return false;
    }
    return !ar.failed();
}

void action_civil_mode::slots_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    // Writes a bool for every row, ticked or not, in table order, which is what the unkeyed read
    // relies on.
    ar.write_section(key, name);
    for (uint32_t i = 0; i < vs_slot_name_count; ++i) {
        bool t = v.ticked[i];
        io(ar, vs_slot_names[i].name, t);
    }
}

void action_civil_mode::enumerate_outputs(pin_visitor visit, void* user) {
    base_action::enumerate_outputs(visit, user);
    visit(user, &activate_finished, "activate finished");
    visit(user, &deactivate_finished, "deactivate finished");
}

vs_civil_mode action_civil_mode::mode() const {
    vs_civil_mode c;
    // The bit follows the list position: "shield" is bit 20, "no_slot" bit 21.
    for (uint32_t i = 0; i < vs_slot_name_count; ++i)
        if (slots.ticked[i]) c.slot_mask |= 1u << i;
    c.instant = flags.instant;
    c.allow_inventory_ui = flags.allow_inventory_ui;
    c.torchlight = flags.torchlight;
    // The pistol's and both firearms' slots.
    c.weapons_allowed = slots.ticked[1] || slots.ticked[2] || slots.ticked[16];
    return c;
}

void action_civil_mode::on_activate() {
    base_action::on_activate();
    // The player gets a pointer to the block and the done callback along with the settings, so
    // both must stay valid until vs_forget_civil is called. The end of the switch is not signalled
    // here.
    if (vs_player_target* p = vs_level_player()) p->vs_set_civil(true, mode(), done, this);
}

void action_civil_mode::on_deactivate() {
    vs_player_target* p = vs_level_player();
    if (!p) return;
    // Starts from the same settings as activation but forces the inventory back on and switches
    // off the instant change, whatever the block's flags say.
    vs_civil_mode off = mode();
    off.allow_inventory_ui = true;
    off.instant = false;
    p->vs_set_civil(false, off, done, this);
    // Fired right after the request, without waiting for done. With no level player the method has
    // already returned and nothing is signalled.
    deactivate_finished.signal();
}

void action_civil_mode::stop() {
    // Cuts the tie to the player without switching civil mode off: no vs_set_civil call is made
    // and no output fires.
    if (vs_player_target* p = vs_level_player()) p->vs_forget_civil(this, done);
}

// ---- sprint track, way point -----------------------------------------------------------------------

void action_disable_sprint_track::on_activate() {
    action::on_activate();
    if (vs_player_target* p = vs_level_player()) {
        p->vs_disable_sprint_track(true);
        finish_once();
    }
}

void action_disable_sprint_track::on_deactivate() {
    action::on_deactivate();
    if (vs_player_target* p = vs_level_player()) {
        p->vs_disable_sprint_track(false);
        finish_once();
    }
}

void action_way_point::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_level_player();
    if (!p) {
        log_printf("!G action_way_point: player is absent");
        return;
    }
    // The target is the place to mark, while the player who gets the mark is always the level
    // player. With several targets each call sets the way point again, so the last one handed over
    // stands.
    p->vs_set_way_point(entity);
    finish_once();
}

void action_way_point::deactivate_target(const weak_ref& entity) {
    (void)entity;
    vs_player_target* p = vs_level_player();
    if (!p) {
        log_printf("!G action_way_point: player is absent");
        return;
    }
    // An empty reference clears the way point, whichever target the call came for.
    p->vs_set_way_point(weak_ref());
    finish_once();
}

// ---- luminosity, slow motion -------------------------------------------------------------------------

NPC_ACTION_FIELDS_IO(action_luminocity_correction)

void action_luminocity_correction::on_activate() {
    base_action::on_activate();
    if (vs_player_target* p = vs_level_player()) {
        p->vs_set_luminosity_factor(coef);
        finish.signal();
    }
}

void action_luminocity_correction::on_deactivate() {
    // Goes back to a factor of 1, not to the one in force before the block, so it also overrides a
    // factor set by another such block.
    if (vs_player_target* p = vs_level_player()) p->vs_set_luminosity_factor(1.0f);
}

action_slowmo::action_slowmo()
    : activate_input(this, member_function<&action_slowmo::on_activate>()),
      deactivate_input(this, member_function<&action_slowmo::on_deactivate>()) {}

action_slowmo::~action_slowmo() {
    // The timer holds a bare pointer to this block, so a registered block has to be taken off
    // before its memory goes.
    unregister_source();
}

void action_slowmo::load_props(archive_stream& ar, uint16_t version) {
    // The flag says whether the timer holds this block now; the file overwrites it, so it is
    // taken first and the membership then follows what was stored.
    const bool in_timer = registered;
    fields_io_pos_and_props(ar, version, *this);
    // Writing does not change the flag, so there is no membership to bring in line.
    if (ar.is_writer()) return;
    // A current value below 0 stands for "value": kept as stored, so the block writes back what it
    // read, and taken as "value" when the timer first asks.
    // What was stored as registered is taken as a claim to be made again, not as a fact.
    const bool stored_registered = registered;
    // Puts back the true membership, because register_source and unregister_source both return
    // early on this flag. If the stored true stayed in place for a block the timer does not hold,
    // register_source would do nothing and the scale would never be stepped.
    registered = in_timer;
    // An active block starts easing from 1 again. An inactive one stored as registered was still
    // easing back, so it goes on from its stored current value. Any other block leaves the timer
    // if it was in it.
    if (active) {
        current_value = 1.0f;
        register_source();
    } else if (stored_registered) {
        register_source();
    } else {
        unregister_source();
    }
}

void action_slowmo::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_slowmo::copy_from(const action_slowmo& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
    // A copy is no source of the timer until it registers itself.
    registered = false;
}

void action_slowmo::enumerate_inputs(pin_visitor visit, void* user) {
    // Only these two inputs are offered. They are bound straight to on_activate and on_deactivate,
    // without the base ones.
    visit(user, &activate_input, "activate");
    visit(user, &deactivate_input, "deactivate");
}

void action_slowmo::on_activate() {
    active = true;
    // Easing starts at normal speed every time, so a second activation during the slowdown jumps
    // back to 1 first. The registration is then left as it is, since the block is already in the
    // timer.
    current_value = 1.0f;
    register_source();
}

void action_slowmo::on_deactivate() {
    // The block stays registered on purpose: step has to go on running to ease the time back, and
    // it takes the block off the timer once it is there.
    active = false;
}

void action_slowmo::register_source() {
    if (registered) return;
    registered = true;
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->add_time_scale(this, &action_slowmo::step_of);
    log_printf("* [slowmo] game time eases towards %.2f", double(active ? value : 1.0f));
}

void action_slowmo::unregister_source() {
    // Makes repeated calls harmless, which matters because step, loading and the destructor can
    // each get here. From step the call comes while the timer is still calling this block.
    if (!registered) return;
    registered = false;
    // Uses the same block and function pair that was added, since the pair identifies the source
    // to be removed.
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->remove_time_scale(this, &action_slowmo::step_of);
}

float action_slowmo::step(float x) {
    if (current_value < 0.0f) current_value = value;
    // The goal and its time depend on the direction: value over accrue while active, 1 over
    // falloff afterwards.
    const float b = active ? value : 1.0f;
    const float c = active ? accrue : falloff;
    if (std::fabs(b - current_value) > 0.001f) {
        // Covers the fraction x / c of what is left, so steps shrink near the goal. From 1 towards
        // 0.2 with accrue 2 and x 0.1, k is 0.05 and the result 0.96. A time of 0 jumps at once,
        // and the clamp keeps a long step from overshooting and a negative one from moving away.
        float k = c != 0.0f ? x / c : 1.0f;
        k = k < 0.0f ? 0.0f : k > 1.0f ? 1.0f : k;
        current_value += k * (b - current_value);
    } else {
        // Closing in by fractions never quite arrives, so the last 0.001 is taken in one go. The
        // test for 1 below is much tighter and depends on this exact value.
        current_value = b;
    }
    const float scale = current_value;
    if (!active && std::fabs(current_value - 1.0f) < 1e-5f) {
        unregister_source();
        log_printf("* [slowmo] game time back at 1");
    }
    return scale;
}

// A plain function the timer can call with an untyped pointer. The cast holds because registration
// passes this as an action_slowmo pointer.
float action_slowmo::step_of(void* block, float x) {
    return static_cast<action_slowmo*>(block)->step(x);
}
