/*
 * Signals output pins from the game mode, the level's mental state, a held weapon's state, invalid
 * cover and AI preconditions. Properties and clones go through each class's fields() list, while
 * the enumerate methods give the pins their names and places. The mental-state and weapon triggers
 * put themselves into listener lists behind vs_trigger_sources, keep a record of having joined,
 * and use that record to leave before they die. A mental-state change reaches its pin through the
 * frame call list; the weapon trigger and the checker signal within the call that reports or asks.
 */
#include "vs/blocks/triggers/game_triggers.h"

#include "core/callbacks/member_callback_registry.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/actions/npc/npc_orders.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace {
// Saved games name the queued notification by this; the spelling is part of the saved format.
member_callback_registration reg_level_mental("trigger_level_mental:signal",
                                              member_function<&trigger_level_mental::on_signal>(),
                                              callback_kind::block);
} // namespace

// ---- game mode -------------------------------------------------------------------------------------

trigger_game_mode::~trigger_game_mode() {
    // The decrement sits in the test so that the unsigned index runs 6 down to 0 and stops without
    // wrapping.
    for (uint32_t i = mode_count; i-- > 0;)
        modes[i].reset();
}

void trigger_game_mode::enumerate_outputs(pin_visitor visit, void* user) {
    static const char* const names[mode_count] = {
        "Single", "Deathmatch", "Team deathmatch", "Cooperative", "Siege", "Capture points", "Survival"};
    // Links count pins by their place in this list, so the modes hold places 0 to 6 and "Event"
    // place 7. A mode inserted in the middle would shift the links of those after it.
    for (uint32_t i = 0; i < mode_count; ++i)
        visit(user, &modes[i], names[i]);
    visit(user, &event, "Event");
}

void trigger_game_mode::activate() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // No sources counts as mode 0, and a mode of 7 or more is folded to 0 below, which keeps the
    // index inside modes: 6 signals "Survival", 9 signals "Single".
    const uint8_t mode = s ? s->game_mode() : 0;
    modes[mode < mode_count ? mode : 0].signal();
}

void trigger_game_mode::copy_from(const trigger_game_mode& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- level mental ------------------------------------------------------------------------------------

trigger_level_mental::trigger_level_mental()
    : check_input(this, member_function<&trigger_level_mental::check>()) {}

trigger_level_mental::~trigger_level_mental() {
    stop();
    // stop() leaves the listener list but not the call queue, so a signal queued earlier must be
    // withdrawn here or it would run on a destroyed block.
    vs_cancel_call(vs_call_lists::frame_list, signal_call());
    unlisted.reset();
}

// Both the queueing in on_level_mental and the cancelling in the destructor build their delegate
// here, so the two agree in object, method and tag.
delegate trigger_level_mental::signal_call() {
    return delegate(this, member_function<&trigger_level_mental::on_signal>()).tagged(delegate::tag_block);
}

void trigger_level_mental::start() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // listed_ prevents a second registration. If the source refuses, it stays false and a later
    // start() tries again.
    if (!is_on() || listed_ || !s || !s->level_exists()) return;
    listed_ = s->add_level_mental_listener(this);
}

void trigger_level_mental::stop() {
    if (!listed_) return;
    // Cleared even when the sources are already gone, so a second stop(), such as the
    // destructor's, does nothing.
    listed_ = false;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_level_mental_listener(this);
}

void trigger_level_mental::on_level_mental(uint8_t old_state, uint8_t new_state) {
    if (!is_on() || mental_border == 255 || new_state != mental_border) return;
    // A repeated report is not an entry: with mental_border 2, a change from 1 to 2 queues the
    // signal and a report of 2 to 2 does not.
    if (old_state != 255 && old_state == new_state) return;
    // The outputs start from the frame list and not inside the level's notification. A stop() in
    // between leaves the queued call in place.
    vs_queue_call(vs_call_lists::frame_list, signal_call());
}

// Compares the present state with no history, so repeated checks in the same state call fire()
// each time, without the frame queue.
void trigger_level_mental::check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s && s->level_mental_state() == mental_border) fire();
}

void trigger_level_mental::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &check_input, "check");
}

void trigger_level_mental::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_level_mental::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_level_mental::copy_from(const trigger_level_mental& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- missing saves -----------------------------------------------------------------------------------

void trigger_load_no_available::copy_from(const trigger_load_no_available& o) {
    copy_base(o);
    // copy_base brings the source's class flag with it, so the clearing has to come after it.
    set_class_flag(false);
}

// ---- weapon state ------------------------------------------------------------------------------------

trigger_weapon_state::trigger_weapon_state()
    : check_input(this, member_function<&trigger_weapon_state::check>()) {}

trigger_weapon_state::~trigger_weapon_state() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // Holders that have died are skipped; the living ones must drop this listener before its
    // memory goes.
    for (const weak_ref& h : holders_)
        if (s && h.is_alive()) s->remove_weapon_state_listener(h, this);
    holders_.free();
    end.reset();
    target.reset();
}

// Refs are compared by cell, so a target reached twice joins once. It is recorded only after the
// source accepts it, so holders_ lists actual registrations and a refused entity can be tried
// again later.
void trigger_weapon_state::attach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    for (const weak_ref& h : holders_)
        if (h.cell() == entity.cell()) return;
    if (s && s->add_weapon_state_listener(entity, this)) holders_.push_back(entity);
}

void trigger_weapon_state::detach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    for (uint32_t i = 0; i < holders_.size(); ++i) {
        if (holders_[i].cell() != entity.cell()) continue;
        if (s) s->remove_weapon_state_listener(entity, this);
        // The record goes even when there are no sources to tell. attach_target keeps entries
        // unique, so the search can end at the first match.
        holders_.erase(i);
        return;
    }
}

// With weapon_state 3, a change from 3 to 5 signals "End", 5 to 3 signals "Begin", and 1 to 2
// signals nothing.
void trigger_weapon_state::on_weapon_state(uint8_t old_state, uint8_t new_state) {
    if (old_state == weapon_state)
        end.signal();
    else if (new_state == weapon_state)
        event.signal();
}

void trigger_weapon_state::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "Begin");
    visit(user, &end, "End");
}

void trigger_weapon_state::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_weapon_state::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_weapon_state::copy_from(const trigger_weapon_state& o) {
    copy_base(o);
    // holders_ is not part of fields(), so the source's registrations are not taken over; the
    // clone gets its own through attach_target.
    fields_copy(*this, o);
}

// ---- cover invalid -----------------------------------------------------------------------------------

trigger_cover_invalid::~trigger_cover_invalid() {
    target.reset();
}

void trigger_cover_invalid::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &target, "target");
}

void trigger_cover_invalid::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_cover_invalid::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_cover_invalid::copy_from(const trigger_cover_invalid& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- precondition checker ----------------------------------------------------------------------------

precond_checker::precond_checker() : process_input(this, member_function<&precond_checker::process>()) {}

precond_checker::~precond_checker() {
    not_matched.reset();
    matched.reset();
    target.reset();
}

void precond_checker::process() {
    // The answers are taken first: what the outputs start may change the targets' sets.
    struct answers {
        uint32_t id;
        u_vector<uint8_t> matched;
        void take(const weak_ref& e) {
            // Entities for which character_of gives null add no answer, and so cause no signal
            // later.
            if (vs_npc_target* npc = character_of(e)) matched.push_back(npc->vs_has_precondition(id) ? 1 : 0);
        }
    } a{precond, {}};
    // The collector lives on the stack; it is filled during this call and read straight after it.
    for_each_target(target, delegate(&a, member_function<&answers::take>()), false);
    // One signal per answer in visiting order: answers 1, 0, 1 give matched, not_matched, matched.
    for (uint8_t m : a.matched)
        (m ? matched : not_matched).signal();
}

void precond_checker::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &process_input, "process");
}

void precond_checker::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &matched, "matched");
    visit(user, &not_matched, "not_matched");
}

void precond_checker::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void precond_checker::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void precond_checker::copy_from(const precond_checker& o) {
    // The class id is set by hand here, where the triggers above use copy_base.
    set_class_id(o.class_id());
    fields_copy(*this, o);
}
