/*
 * Implements script blocks that change player and team properties, hand out or test player
 * classes, and compare or rearrange the teams. Blocks with targets handle them one at a time in
 * activate_target, resolving the entity to a script target or a player slot; the others run when
 * an input delegate fires and walk the session's slots themselves. Slots, teams and classes are
 * reached through one installed session pointer, and without it none of them is read or changed.
 * Player values are written through the entity's own script target, team values through the
 * session. Results leave as signals on output pins.
 */
#include "vs/blocks/actions/net_prop_actions.h"

#include "vs/blocks/actions/net_team_actions.h"
#include "vs/blocks/triggers/navi_triggers.h"

#include <cstdio>
#include <new>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "core/math/engine_random.h"

#include <cmath>

namespace {

// Borrowed, not owned: installing another pointer just replaces this one, and the interface's
// protected destructor keeps it from being deleted through here. It is null until the game
// installs a session, so users test it before each use.
vs_net_props* g_net_props = nullptr;

// Folds three failures into one null result: no entity system, a dead or empty reference, and an
// entity without a script target. Callers need a single test.
vs_script_target* target_of(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    return ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
}

} // namespace

void vs_set_net_props(vs_net_props* p) {
    g_net_props = p;
}

vs_net_props* vs_get_net_props() {
    return g_net_props;
}

// Writes through each player's script target and not through the session, so the session serves
// only to find the players. For example, team 2 with idx -1, value 5 and add 1 adds 5 to the
// property of each player whose slot is in team 2.
void net_prop_for_team_players(const vs_container* script, uint8_t team, uint32_t prop, int32_t idx,
                               int32_t value, const str_shared& comment, int32_t add) {
    vs_net_props* s = vs_get_net_props();
    // A session is needed even for team 0, because the list of slots comes from it.
    if (!s || prop == net_prop_ref::none) return;
    const uint32_t count = s->slot_count();
    for (uint32_t slot = 0; slot < count; ++slot) {
        if (team != 0 && s->slot_team(slot) != team) continue;
        // A slot without a live player gives an empty reference, which target_of turns into null,
        // so vacant slots are passed over.
        if (vs_script_target* t = target_of(s->slot_player(slot)))
            t->vs_set_net_prop(script, prop, idx, value, comment, add);
    }
}

// An entity without a script target returns before finish_once, so such a target does not end the
// action by itself.
void action_net_prop::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    if (!t) return;
    // Index -1 addresses the whole value and the last argument 1 makes it an addition; the bit
    // blocks pass a bit index and 0 instead.
    t->vs_set_net_prop(owner_container(), prop.prop_id, -1, prop.delta, comments, 1);
    finish_once();
}

void action_net_prop::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop::save_props(archive_stream& ar) {
    // Saving goes through the same helper as loading, so both directions follow the one list in
    // fields(). A new setting belongs there and not in these two methods. Saving has no stored
    // version to hand on and passes 0.
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop::copy_from(const action_net_prop& o) {
    // The base part is copied separately because fields() lists only this class's own settings.
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_net_prop_bit::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    if (!t) return;
    // The modulo keeps the bit within 0 to 31: idx 40 becomes bit 8, and the unread default 255
    // becomes bit 31. The result is cast to signed because the parameter also takes -1 for the
    // whole value, which the modulo can never produce.
    t->vs_set_net_prop(owner_container(), prop.prop_id, int32_t(prop.idx % 32u), prop.value ? 1 : 0, comments,
                       0);
    finish_once();
}

void action_net_prop_bit::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop_bit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop_bit::copy_from(const action_net_prop_bit& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// The team filter applies to players only. A target that is not a player is changed whatever
// "_team" says, as long as it has a script target.
void action_zone_prop::activate_target(const weak_ref& entity) {
    vs_script_target* t = target_of(entity);
    if (!t) return;
    vs_entities* ents = vs_get_entities();
    if (team != 0 && ents && ents->is_player(entity)) {
        vs_net_props* s = vs_get_net_props();
        // A missing session is mapped to no_slot, so the test below returns on its first half and
        // never calls slot_team through a null pointer.
        const uint32_t slot = s ? s->slot_of(entity) : vs_net_props::no_slot;
        if (slot == vs_net_props::no_slot || s->slot_team(slot) != team) return;
    }
    t->vs_set_net_prop(owner_container(), prop.prop_id, -1, prop.delta, comments, 1);
    finish_once();
}

void action_zone_prop::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_zone_prop::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_zone_prop::copy_from(const action_zone_prop& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

namespace {

// The team of the entity's player slot; false for an entity without one.
bool slot_team_of(const weak_ref& entity, vs_net_props*& s, uint8_t& team) {
    s = vs_get_net_props();
    if (!s || !entity.is_alive()) return false;
    const uint32_t slot = s->slot_of(entity);
    if (slot == vs_net_props::no_slot) return false;
    team = s->slot_team(slot);
    return true;
}

} // namespace

// The target only selects the team. Two targets from the same team each add the delta, so with
// delta 5 that team gains 10 in one activation, if both are visited.
void action_team_prop::activate_target(const weak_ref& entity) {
    vs_net_props* s = nullptr;
    uint8_t team = 0;
    if (!slot_team_of(entity, s, team)) return;
    s->team_prop_add(team, prop.prop_id, prop.delta);
    finish_once();
}

void action_team_prop::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop::copy_from(const action_team_prop& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_team_prop_bit::activate_target(const weak_ref& entity) {
    vs_net_props* s = nullptr;
    uint8_t team = 0;
    if (!slot_team_of(entity, s, team)) return;
    // The index stays unsigned here: the team call has no whole-value form, so there is no -1 to
    // tell apart.
    s->team_prop_bit(team, prop.prop_id, prop.idx % 32u, prop.value);
    finish_once();
}

void action_team_prop_bit::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop_bit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop_bit::copy_from(const action_team_prop_bit& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// activate is pure virtual in this class, so the delegate bound here ends in the derived block's
// override. A new block without targets needs only to override activate to get its input.
net_prop_block::net_prop_block() : activate_input(this, member_function<&net_prop_block::activate>()) {}

void net_prop_block::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

// Outside a network game it returns before asking for storage and logs nothing. In one, both
// outcomes are logged, since the block has no output pin to report them.
void action_save_player_stats::activate() {
    vs_net_props* props = vs_get_net_props();
    if (!props || !props->network_game()) return;
    log_printf(props->store_player_stats() ? "* [vs] player stats stored"
                                           : "* [vs] player stats not stored: no remote storage");
}

void action_net_prop_players::activate() {
    // The missing session and the missing property are tested inside the helper, so neither is
    // tested here.
    net_prop_for_team_players(owner_container(), team, prop.prop_id, -1, prop.delta, comments, 1);
}

void action_net_prop_players::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop_players::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop_players::copy_from(const action_net_prop_players& o) {
    // These blocks have no targets or action state to copy, so the class id and the fields are the
    // whole copy.
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_net_prop_bit_players::activate() {
    net_prop_for_team_players(owner_container(), team, prop.prop_id, int32_t(prop.idx % 32u),
                              prop.value ? 1 : 0, comments, 0);
}

void action_net_prop_bit_players::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop_bit_players::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop_bit_players::copy_from(const action_net_prop_bit_players& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_team_prop2::activate() {
    // The team comes from the block's own setting and not from a target, so this works even when
    // that team has no players.
    if (vs_net_props* s = vs_get_net_props()) s->team_prop_add(team, prop.prop_id, prop.delta);
}

void action_team_prop2::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop2::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop2::copy_from(const action_team_prop2& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_team_prop2_bit::activate() {
    if (vs_net_props* s = vs_get_net_props())
        s->team_prop_bit(team, prop.prop_id, prop.idx % 32u, prop.value);
}

void action_team_prop2_bit::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop2_bit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop2_bit::copy_from(const action_team_prop2_bit& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// Each slot is handled in a fixed order: read the cost, clear both cost properties, then decide on
// the payment. Players who are not paid, because of their team, a negative cost or alive_only,
// still have their costs cleared.
void action_money_back::activate() {
    vs_net_props* s = vs_get_net_props();
    if (!s || !s->owns_state()) return;
    // Paying needs a real team and a money property; a pure reset needs neither. Failing here
    // leaves the costs untouched as well.
    if (!zeroize && (team == 0 || player_money_prop == net_prop_ref::none)) return;
    // Both cost properties must be set even though only one is read, because both are cleared
    // below.
    if (resp_cost_prop == net_prop_ref::none || resp_summ_prop == net_prop_ref::none) return;
    const vs_container* script = owner_container();
    const str_shared no_comment;
    const uint32_t count = s->slot_count();
    for (uint32_t slot = 0; slot < count; ++slot) {
        vs_script_target* t = target_of(s->slot_player(slot));
        if (!t) continue;
        // Must be read before the two writes below, which set this very property to 0; after them
        // every payment would be 0.
        const int32_t e = s->slot_value(slot, summ ? resp_summ_prop : resp_cost_prop);
        // Index -1 with add 0 assigns the whole value, so this is a reset and not an addition of
        // zero.
        t->vs_set_net_prop(script, resp_cost_prop, -1, 0, no_comment, 0);
        t->vs_set_net_prop(script, resp_summ_prop, -1, 0, no_comment, 0);
        if (zeroize || e < 0) continue;
        const bool dead = s->slot_dead(slot);
        if (alive_only && dead) continue;
        if (s->slot_team(slot) != team) continue;
        const float payback = dead ? dead_payback : alive_payback;
        // Adding 0.5 before truncating rounds to the nearest whole number; e is not negative here.
        // A dead player with cost 75 and payback 0.5 gives 37.5, then 38.0, and is paid 38; a
        // living one with payback 2.0 gets 150. The final 1 adds this to the money already held.
        t->vs_set_net_prop(script, player_money_prop, -1, int32_t(std::trunc(float(e) * payback + 0.5f)),
                           no_comment, 1);
    }
}

void action_money_back::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_money_back::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_money_back::copy_from(const action_money_back& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- classes, activity, teams --------------------------------------------------------------------

namespace {
// Borrowed like the session pointer, but needed only to name the output pins; the class checks
// compare ids and work without it.
vs_mp_classes* g_mp_classes = nullptr;
} // namespace

void vs_set_mp_classes(vs_mp_classes* c) {
    g_mp_classes = c;
}

vs_mp_classes* vs_get_mp_classes() {
    return g_mp_classes;
}

action_check_class::~action_check_class() {
    false_out.reset();
    true_out.reset();
}

// An entity whose class cannot be read fires neither pin, so "false" means a player of another
// class and not a failed lookup.
void action_check_class::activate_target(const weak_ref& entity) {
    vs_net_props* s = vs_get_net_props();
    uint32_t cls = 0;
    if (!s || !s->player_mp_class(entity, cls)) return;
    (cls == class_id ? true_out : false_out).signal();
}

// Only one target counts, since a single pin is to fire. The local collector keeps the first
// entity handed to it and ignores the later ones. If that first one has no class, nothing fires,
// even when a later target is a player.
void action_check_class_multi::check() {
    vs_net_props* s = vs_get_net_props();
    struct first_found {
        weak_ref found;
        void take(const weak_ref& e) {
            if (found.empty()) found = e;
        }
    } first;
    for_each_target(target, delegate(&first, member_function<&first_found::take>()), false);
    uint32_t cls = 0;
    if (!s || first.found.empty() || !s->player_mp_class(first.found, cls)) return;
    for (check_class_record* r : records)
        if (r->class_id == cls) {
            // Returning at once means that of two records with the same class id only the earlier
            // one ever fires. It also keeps the loop from touching the records again after the
            // signal.
            r->out.signal();
            return;
        }
}

// finish_once is called here and not in activate_target, so the action ends once after the base
// has run, whether or not any target accepted the class.
void action_set_class::on_activate() {
    action::on_activate();
    finish_once();
}

void action_set_class::activate_target(const weak_ref& entity) {
    if (vs_net_props* s = vs_get_net_props()) s->set_player_mp_class(entity, class_id);
}

void action_check_class::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &true_out, "true");
    visit(user, &false_out, "false");
}

void action_check_class::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_check_class::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_check_class::copy_from(const action_check_class& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

action_check_class_multi::action_check_class_multi()
    : activate_input(this, member_function<&action_check_class_multi::check>()) {
    // A new block starts with one record that has no class yet, so there is a pin to list before
    // anything is loaded.
    resize_records(1);
}

action_check_class_multi::~action_check_class_multi() {
    // The records are owned through raw pointers, so they must be deleted one by one before the
    // array that holds them is freed.
    target.reset();
    for (uint32_t i = records.size(); i-- > 0;)
        delete records[i];
    records.free();
}

// Shrinking deletes from the end, so the remaining records keep their ids and pins. Growing
// appends records with no class. False means memory ran out; records already appended stay, so the
// list is valid but may be shorter than asked.
bool action_check_class_multi::resize_records(uint32_t n) {
    if (n < records.size()) {
        for (uint32_t i = records.size(); i-- > n;)
            delete records[i];
        records.resize(n);
        return true;
    }
    // Room for the pointers is reserved before any record is made, so a failure here leaves the
    // list as it was.
    if (n > records.size() && !records.reserve(n)) return false;
    while (records.size() < n) {
        // The non-throwing form returns null on failure, which is reported through the result like
        // the failed reserve.
        check_class_record* r = new (std::nothrow) check_class_record;
        if (!r) return false;
        records.push_back(r);
    }
    return true;
}

void action_check_class_multi::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void action_check_class_multi::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    vs_mp_classes* classes = vs_get_mp_classes();
    // The names are looked up anew at each listing, so they follow the level installed at that
    // moment. Each is kept in its record so that the text passed to the visitor has an owner
    // beyond this loop.
    for (check_class_record* r : records) {
        // The level's name of the class; none without a level or for an id it does not hold.
        r->name = classes ? classes->mp_class_name(r->class_id) : str_shared();
        visit(user, &r->out, r->name.c_str() ? r->name.c_str() : "");
    }
}

// Done by hand because the number of ids varies. The same calls serve both directions: a writer
// stores its current count, a reader overwrites count and must check it before sizing anything.
void action_check_class_multi::io_records(archive_stream& ar) {
    io_pos(ar);
    uint32_t count = records.size();
    io(ar, "classes_count", count);
    // The count is checked before memory is requested for it, so an implausible number in the data
    // does not lead to a huge allocation. On refusal the ids are not read.
    if (!ar.is_writer() && !ar.failed() &&
        (!navi_count_fits(*this, ar, "classes_count", count, 0) || !resize_records(count)))
        return;
    for (uint32_t i = 0; i < records.size() && !ar.failed(); ++i) {
        // The longest key is "class " plus ten digits and the terminator, 17 characters, so 24 are
        // enough.
        char key[24];
        std::snprintf(key, sizeof key, "class %u", i);
        io(ar, key, records[i]->class_id);
    }
    // Reset to the actual size first, so a writer stores the same number twice and a reload needs
    // no second resize. When the numbers differ, say 2 and then 3, the two ids just read stay and
    // the third record has no class.
    count = records.size();
    io(ar, "new_classes_count", count);
    if (!ar.is_writer() && !ar.failed() && count != records.size() &&
        navi_count_fits(*this, ar, "new_classes_count", count, 0))
        resize_records(count);
}

void action_check_class_multi::load_props(archive_stream& ar, uint16_t version) {
    (void)version;
    io_records(ar);
}
void action_check_class_multi::save_props(archive_stream& ar) {
    io_records(ar);
}
void action_check_class_multi::copy_from(const action_check_class_multi& o) {
    // Only ids are copied; the pins and their connections stay with this block, and names are
    // filled in when the outputs are listed.
    if (&o == this) return;
    set_class_id(o.class_id());
    // When memory runs out, no id is copied, though the class id and some new records may already
    // be in place.
    if (!resize_records(o.records.size())) return;
    for (uint32_t i = 0; i < records.size(); ++i)
        records[i]->class_id = o.records[i]->class_id;
}

void action_set_class::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_set_class::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_set_class::copy_from(const action_set_class& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_set_mp_activity::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_set_mp_activity::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_set_mp_activity::copy_from(const action_set_mp_activity& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// The delegate is bound to the non-virtual check_now, which calls the virtual check. One input
// therefore serves the derived blocks too, each running its own comparison.
action_check_teams::action_check_teams()
    : check_input(this, member_function<&action_check_teams::check_now>()) {}

action_check_teams::~action_check_teams() {
    draw.reset();
    green.reset();
    red.reset();
}

void action_check_teams::check() {
    vs_net_props* s = vs_get_net_props();
    if (!s) return;
    // The smaller side is offered; equal sides are a draw.
    const uint32_t red_count = net_team_size(*s, 1), green_count = net_team_size(*s, 2);
    if (red_count == green_count)
        draw.signal();
    else
        (red_count < green_count ? red : green).signal();
}

// Fires two or three pins in a fixed order: the bigger side's verdict, the smaller side's name,
// then the asker's own side. Both counts are taken before the first signal, while the asker's team
// is read after the second.
void action_check_teams_ex::check() {
    vs_net_props* s = vs_get_net_props();
    if (!s) return;
    // Signed 64-bit values keep the subtraction below from wrapping: a side of 1 with max_delta 2
    // gives -1, not a huge unsigned number.
    const int64_t counts[2] = {net_team_size(*s, 1), net_team_size(*s, 2)};
    // Equal sides: red is the smaller.
    const uint32_t small = counts[1] < counts[0] ? 1u : 0u, big = 1u - small;
    pin_output* const names[2] = {&red, &green};
    pin_output* const denies[2] = {&red_deny, &green_deny};
    pin_output* const already[2] = {&red_already, &green_already};
    const int64_t delta = int64_t(max_delta);
    // With max_delta 2, red 3 and green 5 give 5 - 2 >= 3, so "green deny" fires and then "red".
    // With red 3 and green 4, 2 >= 3 fails, so "green" fires and then "red".
    if (counts[big] - delta >= counts[small] && counts[big] >= delta)
        denies[big]->signal();
    else
        names[big]->signal();
    names[small]->signal();
    struct first_found {
        weak_ref found;
        void take(const weak_ref& e) {
            if (found.empty()) found = e;
        }
    } asker;
    for_each_target(target, delegate(&asker, member_function<&first_found::take>()), false);
    const uint32_t slot = asker.found.empty() ? vs_net_props::no_slot : s->slot_of(asker.found);
    const uint8_t own = slot == vs_net_props::no_slot ? uint8_t(0) : s->slot_team(slot);
    // Teams other than 1 and 2 have no pin, and the test also keeps own - 1 within the table.
    if (own == 1 || own == 2) already[own - 1]->signal();
}

void action_check_teams_prop::check() {
    vs_net_props* s = vs_get_net_props();
    if (!s) return;
    // Values are compared, not player counts, and the higher one wins, whereas the base block
    // favours the smaller side. Two values of 0 are equal and fire the draw.
    const int32_t a = s->team_value(1, prop.prop_id), b = s->team_value(2, prop.prop_id);
    // The base's "draw" is never this class's.
    if (a == b)
        own_draw.signal();
    else
        (a > b ? red : green).signal();
}

void action_check_teams::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &check_input, "check");
}

void action_check_teams::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &red, net_team_name(1));
    visit(user, &green, net_team_name(2));
    visit(user, &draw, "draw");
}

void action_check_teams::copy_from(const action_check_teams& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

action_check_teams_ex::~action_check_teams_ex() {
    target.reset();
    green_already.reset();
    red_already.reset();
    green_deny.reset();
    red_deny.reset();
}

void action_check_teams_ex::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &red, "red");
    visit(user, &red_deny, "red deny");
    visit(user, &red_already, "red already");
    visit(user, &green, "green");
    visit(user, &green_deny, "green deny");
    visit(user, &green_already, "green already");
}

void action_check_teams_ex::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_check_teams_ex::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_check_teams_ex::copy_from(const action_check_teams_ex& o) {
    // fields() here hides the base's version, so the base copy must run for red, green and draw to
    // be included.
    action_check_teams::copy_from(o);
    fields_copy(*this, o);
}

action_change_teams::action_change_teams()
    : inverse_input(this, member_function<&action_change_teams::inverse>()),
      shuffle_input(this, member_function<&action_change_teams::shuffle>()) {}

action_change_teams::~action_change_teams() {
    on_end.reset();
}

// Each slot's new team depends only on its own old team, so slots can be changed in place, in any
// order. on_end fires even when there is no session or this machine does not own the state, so a
// script waiting on it still continues.
void action_change_teams::inverse() {
    vs_net_props* s = vs_get_net_props();
    if (s && s->owns_state())
        for (uint32_t i = 0, n = s->slot_count(); i < n; ++i) {
            const uint8_t team = s->slot_team(i);
            s->set_slot_team(i, team == 1 ? uint8_t(2) : team == 2 ? uint8_t(1) : uint8_t(0));
        }
    on_end.signal();
}

void action_change_teams::shuffle() {
    vs_net_props* s = vs_get_net_props();
    if (s && s->owns_state()) {
        u_vector<uint32_t> sides[2];
        const uint32_t n = s->slot_count();
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t team = s->slot_team(i);
            if (team == 1 || team == 2) sides[team - 1].push_back(i);
        }
        // The lists stay as they were dealt: a slot may change sides more than once.
        for (uint32_t i = 0; i < n && !sides[0].empty() && !sides[1].empty(); ++i) {
            if (engine_random_step() & 1u) continue;
            const uint32_t r = sides[0][engine_random_step() % sides[0].size()];
            const uint32_t g = sides[1][engine_random_step() % sides[1].size()];
            s->set_slot_team(r, 2);
            s->set_slot_team(g, 1);
        }
    }
    on_end.signal();
}

void action_change_teams::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &inverse_input, "inverse");
    visit(user, &shuffle_input, "shuffle");
}

void action_change_teams::copy_from(const action_change_teams& o) {
    // The block has no settings, so the class id is all there is to copy.
    set_class_id(o.class_id());
}

action_check_teams_prop::~action_check_teams_prop() {
    own_draw.reset();
}

void action_check_teams_prop::enumerate_outputs(pin_visitor visit, void* user) {
    // The base lists its pins first, so this block's own draw comes after them under the same
    // name. The two must be told apart by position or by pin, not by name.
    action_check_teams::enumerate_outputs(visit, user);
    visit(user, &own_draw, "draw");
}

void action_check_teams_prop::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_check_teams_prop::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_check_teams_prop::copy_from(const action_check_teams_prop& o) {
    action_check_teams::copy_from(o);
    fields_copy(*this, o);
}
