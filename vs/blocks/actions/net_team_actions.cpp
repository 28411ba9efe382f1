/*
 * Turns script activations into calls on the network session and reports the outcome through
 * output pins. The headquarters, ready, team change and interface clone blocks act only on the
 * machine whose session answers owns_state; the team test just reads, so it runs anywhere. Player
 * blocks first turn an entity into a slot number with slot_of, and no_slot stands for each reason
 * not to act. The headquarters block also keeps running state: its slots are sized while loading,
 * runtime_byte counts the captures, and the reuse times that bar a cover live behind the cover
 * choice hook.
 */
#include "vs/blocks/actions/net_team_actions.h"

#include <cstdio>
#include <new>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/spawn_point_search.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/triggers/navi_triggers.h"
#include "vs/u_vs_core/trigger_abstract.h"

// ---- respawn -----------------------------------------------------------------------------------------

void action_net_respawn::enumerate_outputs(pin_visitor visit, void* user) {
    // The base listing is not called, so these lines are the block's whole set of outputs and
    // their order.
    visit(user, &src, "src");
    visit(user, &pos, "pos");
    visit(user, &ok, "ok");
    visit(user, &fail, "fail");
    visit(user, &instead_of, "instead_of");
    visit(user, &parent, "parent");
    visit(user, &cloned, "cloned");
}

void action_net_respawn::load_props(archive_stream& ar, uint16_t version) {
    // The clone block's part comes first and the team part after it; save_props writes in the same
    // order, and the two must be changed together.
    action_clone::load_props(ar, version);
    io_respawn_team(ar, spare);
}

void action_net_respawn::save_props(archive_stream& ar) {
    action_clone::save_props(ar);
    io_respawn_team(ar, spare);
}

// ---- headquarters ------------------------------------------------------------------------------------

action_activate_hq::~action_activate_hq() {
    other.reset();
    evaluator.reset();
    // The vector holds plain pointers that this block owns, so each slot has to be deleted before
    // the array is freed.
    for (uint32_t i = slots.size(); i-- > 0;)
        delete slots[i];
    slots.free();
}

// Makes the slot list exactly n long. Slots live on the heap, so growing the vector moves pointers
// only, and the pins and name buffers handed to visitors keep their addresses. On a failed
// allocation it returns false and keeps the slots built so far, which is why the caller reads the
// real size afterwards.
bool action_activate_hq::resize_slots(uint32_t n) {
    if (n < slots.size()) {
        for (uint32_t i = slots.size(); i-- > n;)
            delete slots[i];
        slots.resize(n);
        return true;
    }
    // Room is reserved before any slot is created, so a slot just allocated has its place in the
    // vector waiting.
    if (n > slots.size() && !slots.reserve(n)) return false;
    while (slots.size() < n) {
        hq_cover_slot* s = new (std::nothrow) hq_cover_slot;
        if (!s) return false;
        // The number is the slot's index, taken before the push: the first slot gets "cover_0" and
        // "signal_0". The longest name, "signal_" with ten digits, needs 18 bytes and fits the 20.
        std::snprintf(s->names[0], sizeof s->names[0], "cover_%u", slots.size());
        std::snprintf(s->names[1], sizeof s->names[1], "signal_%u", slots.size());
        slots.push_back(s);
    }
    return true;
}

void action_activate_hq::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &evaluator, "evaluator");
    visit(user, &other, "other");
    for (hq_cover_slot* s : slots) {
        visit(user, &s->cover, s->names[0]);
        visit(user, &s->signal, s->names[1]);
    }
}

void action_activate_hq::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "cover_reuse_delay", cover_reuse_delay);
    io(ar, "covers_count", covers_count);
    // Only a good read resizes. When memory runs out the count falls back to the slots that exist,
    // so the capture count and the random draw work with real slots.
    if (!ar.is_writer() && !ar.failed() && !resize_slots(covers_count)) covers_count = uint8_t(slots.size());
    io(ar, "force_select", force_select);
    io(ar, "random_if_fail", random_if_fail);
}

void action_activate_hq::load_props(archive_stream& ar, uint16_t version) {
    (void)version;
    io_props(ar);
}

void action_activate_hq::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_activate_hq::copy_from(const action_activate_hq& o) {
    if (&o == this) return;
    base_action::copy_from(o);
    // The slots' pins take their links with the listed pins.
    resize_slots(o.slots.size());
    random_if_fail = o.random_if_fail;
    cover_reuse_delay = o.cover_reuse_delay;
    covers_count = o.covers_count;
    force_select = o.force_select;
    runtime_byte = o.runtime_byte;
}

// Answers true only for a slot in range, linked to a cover the hook knows, that nobody occupies
// and whose reuse time has come. The cover number is of use to the caller only when the answer is
// true.
bool action_activate_hq::slot_free(uint32_t slot, uint16_t& cover) {
    cover_choice_hook* h = vs_get_cover_choice_hook();
    spawn_cover_info c;
    if (!h || slot >= slots.size() || !spawn_cover_at(*this, slots[slot]->cover, cover) ||
        !h->cover_by_id(cover, c))
        return false;
    return !c.occupied && c.reuse_time <= h->cover_clock();
}

// Expects a valid slot index, as it indexes without a test: on_activate passes one that slot_free
// accepted or its own loop index.
void action_activate_hq::take_slot(uint32_t slot, uint16_t cover) {
    cover_choice_hook* h = vs_get_cover_choice_hook();
    if (h) {
        // The sum is made in 64 bits and capped. With a clock of 4294967000 and a delay of 180000,
        // a 32-bit sum would wrap to 179704 and the cover would look free at once.
        const uint64_t until = uint64_t(h->cover_clock()) + cover_reuse_delay;
        h->set_reuse_time(cover, until > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(until));
    }
    ++runtime_byte;
    log_printf("* [net] headquarters point %u taken: cover %u", slot, unsigned(cover));
    slots[slot]->signal.signal();
}

void action_activate_hq::on_activate() {
    action::on_activate();
    // The points and their reuse times are the host's: a client hears the captures but picks none.
    vs_net_props* props = vs_get_net_props();
    if (!props || !props->owns_state()) {
        finish_once();
        return;
    }
    cover_choice_hook* h = vs_get_cover_choice_hook();
    const uint32_t n = slots.size();
    if (runtime_byte >= covers_count) {
        // Every point was taken once: all of them come back.
        for (uint32_t i = 0; i < n && h; ++i) {
            uint16_t cover = 0xFFFF;
            // Setting the reuse time to the present clock meets the test in slot_free. An occupied
            // cover still counts as taken there.
            if (spawn_cover_at(*this, slots[i]->cover, cover)) h->set_reuse_time(cover, h->cover_clock());
        }
        runtime_byte = 0;
    }
    uint16_t cover = 0xFFFF;
    // A force_select at or past the slot count switches the forced choice off. The default 0
    // prefers the first slot whenever it is free.
    if (force_select < n && slot_free(force_select, cover)) {
        take_slot(force_select, cover);
        finish_once();
        return;
    }
    spawn_search_request r;
    r.team = 1;
    r.waive_group = true;
    uint16_t picked = 0xFFFF;
    // The search answers with a cover and not a slot, so the loop maps it back to the first slot
    // linked to that cover. A cover that no slot links falls through to "other".
    if (spawn_point_search(r, spawn_chooser_at(*this, evaluator), picked))
        for (uint32_t i = 0; i < n; ++i)
            if (spawn_cover_at(*this, slots[i]->cover, cover) && cover == picked) {
                take_slot(i, cover);
                finish_once();
                return;
            }
    // This fires before the random tries, so "other" can be followed by a slot's signal in the
    // same activation.
    other.signal();
    if (random_if_fail && covers_count)
        for (uint32_t tries = 0; tries < covers_count; ++tries) {
            // Draws may repeat, so the loop is bounded by the count: with 3 slots it tries at most
            // 3 times and may miss a free one.
            const uint32_t i = engine_random_step() % covers_count;
            if (slot_free(i, cover)) {
                take_slot(i, cover);
                break;
            }
        }
    finish_once();
}

void action_activate_hq::load_state(archive_stream& ar) {
    action::load_state(ar);
    // The capture count is saved so that a loaded game goes on with the same round of points.
    io(ar, "_used_covers", runtime_byte);
}

void action_activate_hq::save_state(archive_stream& ar) {
    action::save_state(ar);
    io(ar, "_used_covers", runtime_byte);
}

// ---- ready, team -----------------------------------------------------------------------------------------

void action_make_ready::on_activate() {
    action::on_activate();
    finish_once();
}

void action_make_ready::activate_target(const weak_ref& entity) {
    vs_net_props* s = vs_get_net_props();
    const uint32_t slot = s && s->owns_state() ? s->slot_of(entity) : vs_net_props::no_slot;
    // A slot other than no_slot proves that s is not null, because the line above yields no_slot
    // without a session.
    if (slot != vs_net_props::no_slot) s->make_ready(slot, remove_from_team);
}

void action_make_ready::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_make_ready::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_make_ready::copy_from(const action_make_ready& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_change_team::on_activate() {
    vs_net_props* s = vs_get_net_props();
    if (!current_player) {
        action::on_activate();
    } else {
        // Goes to base_action directly, past action's own activation, since the player comes from
        // the session here and not from the target pin.
        base_action::on_activate();
        if (s && s->owns_state()) s->set_slot_team(s->current_slot(), team);
    }
    finish_once();
}

void action_change_team::activate_target(const weak_ref& entity) {
    vs_net_props* s = vs_get_net_props();
    const uint32_t slot = s && s->owns_state() ? s->slot_of(entity) : vs_net_props::no_slot;
    if (slot != vs_net_props::no_slot) s->set_slot_team(slot, team);
}

void action_change_team::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_change_team::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_change_team::copy_from(const action_change_team& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

const char* net_team_name(uint32_t team) {
    static const char* const names[3] = {"none", "red", "green"};
    // An unknown team gives an empty string and not null, so the result can always be used as
    // text.
    return team < 3 ? names[team] : "";
}

action_check_team::~action_check_team() {
    for (uint32_t i = 3; i-- > 0;)
        team_out[i].reset();
}

void action_check_team::on_activate() {
    vs_net_props* s = vs_get_net_props();
    if (!current_player) {
        action::on_activate();
        return;
    }
    base_action::on_activate();
    const uint32_t slot = s ? s->current_slot() : vs_net_props::no_slot;
    // The current slot is checked against the slot count as well, because slot_team is about to be
    // asked with it.
    if (slot == vs_net_props::no_slot || slot >= s->slot_count()) return;
    const uint8_t team = s->slot_team(slot);
    if (team < 3) team_out[team].signal();
    finish_once();
}

void action_check_team::activate_target(const weak_ref& entity) {
    vs_net_props* s = vs_get_net_props();
    const uint32_t slot = s ? s->slot_of(entity) : vs_net_props::no_slot;
    if (slot == vs_net_props::no_slot) return;
    const uint8_t team = s->slot_team(slot);
    // A team number of 3 or more has no pin; the block then reports only its finish.
    if (team < 3) team_out[team].signal();
    finish_once();
}

void action_check_team::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    for (uint32_t i = 0; i < 3; ++i)
        visit(user, &team_out[i], net_team_name(i));
}

void action_check_team::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_check_team::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_check_team::copy_from(const action_check_team& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- interface clone ----------------------------------------------------------------------------------

action_ui_clone::action_ui_clone() : activate_input(this, member_function<&action_ui_clone::clone_now>()) {}

namespace {
// Collects the first non-empty reference of a target walk. Empty ones are passed over, so a later
// parent can still be taken.
struct first_parent {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
} // namespace

// Walks from parent to slot to class, then asks the session for the class's property of this
// subtype and the slot's value for it. A missing parent, slot or class ends in "fail"; a class
// without such a property goes on with value 0.
void action_ui_clone::clone_now() {
    vs_net_props* props = vs_get_net_props();
    if (!props || !props->owns_state()) return;
    first_parent f;
    for_each_target(parent, delegate(&f, member_function<&first_parent::take>()), false);
    const uint32_t slot = f.found.is_alive() ? props->slot_of(f.found) : vs_net_props::no_slot;
    uint32_t mp_class = 0;
    if (slot == vs_net_props::no_slot || !props->player_mp_class(f.found, mp_class)) {
        fail.signal();
        return;
    }
    const uint32_t prop = props->class_item_prop(mp_class, subtype);
    const int32_t value = prop == net_prop_ref::none ? 0 : props->slot_value(slot, prop);
    // The result is used as a count of what was made: zero means failure, anything else goes to
    // report_ok with the game time.
    if (props->ui_clone(mp_class, subtype, uint32_t(value), f.found) != 0)
        report_ok(vs_game_time());
    else
        fail.signal();
}

void action_ui_clone::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void action_ui_clone::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &parent, "parent");
    visit(user, &ok, "ok");
    visit(user, &fail, "fail");
    visit(user, &cloned, "cloned");
}

void action_ui_clone::load_props(archive_stream& ar, uint16_t version) {
    spawn_base::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_ui_clone::save_props(archive_stream& ar) {
    spawn_base::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void action_ui_clone::copy_from(const action_ui_clone& o) {
    spawn_base::copy_from(o);
    fields_copy(*this, o);
}
