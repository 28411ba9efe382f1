/*
 * Player state blocks that turn what the player or the game reports into output pin signals.
 * Typically start() joins one list of the watched player and keeps that player in "joined", the
 * list calls a notification or notice method back, and that method picks the pin; stop() and the
 * destructor leave the same list. The input, fire, distance and ladder triggers register with the
 * shared trigger sources instead. on_check() asks for the present state on demand, often through
 * the handler the list uses. Three classes also queue such a check on the frame list after a load,
 * and start() queues it again.
 */
#include "vs/blocks/triggers/player_state_triggers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/callbacks/member_callback_registry.h"
#include "core/console/cmd_string.h"
#include "core/console/console.h"
#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_call_lists.h"
#include "vs/u_vs_core/vs_player_target.h"

namespace {

// Saved games name the check inputs of these classes by these; the spellings are the saved format.
member_callback_registration reg_milestone("trigger_milestone:on_check",
                                           member_function<&trigger_milestone::on_check>(),
                                           callback_kind::block);
member_callback_registration reg_god_mode("trigger_god_mode:on_check",
                                          member_function<&trigger_god_mode::on_check>(),
                                          callback_kind::block);
member_callback_registration reg_active_item("trigger_active_item:on_check",
                                             member_function<&trigger_active_item::on_check>(),
                                             callback_kind::block);
member_callback_registration reg_player_busy("trigger_player_busy:on_check",
                                             member_function<&trigger_player_busy::on_check>(),
                                             callback_kind::block);
member_callback_registration reg_weapon_taking("trigger_weapon_taking:on_check",
                                               member_function<&trigger_weapon_taking::on_check>(),
                                               callback_kind::block);
member_callback_registration reg_gasmask_clear("trigger_gasmask_clear:on_check",
                                               member_function<&trigger_gasmask_clear::on_check>(),
                                               callback_kind::block);

} // namespace

void trigger_gasmask::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &target_out, "Target");
    visit(user, &begin, "Begin");
}

namespace player_state_detail {

// Target visitor that keeps the first live entity it is shown. Later ones are ignored even if they
// would suit the caller better, so the order of the links decides.
struct first_live {
    weak_ref found;
    void take(const weak_ref& e) {
        if (!found.is_alive() && e.is_alive()) found = e;
    }
};

// Joins the player's list, remembering whom; nothing without a player.
void join(weak_ref& joined, const weak_ref& player, vs_player_list list, player_listener* l) {
    vs_player_target* p = vs_player_of(player);
    // The player is remembered only when the list took the listener. After a refused join "joined"
    // stays as it was, so a later start() tries again instead of believing it is listed.
    if (p && p->vs_join(list, l)) joined = player;
}

// Works from the remembered player, not from the one the pins would give now, since links may have
// changed after the join. The link is reset even if that player is gone, which lets the next
// start() join afresh.
void leave(weak_ref& joined, vs_player_list list, player_listener* l) {
    if (vs_player_target* p = vs_player_of(joined)) p->vs_leave(list, l);
    joined.reset();
}

// The script's player: the level's (a network game's owner players join no such lists).
weak_ref script_player(const vs_block& b) {
    return trigger_player(b.owner_container(), false);
}

// The first player through the pin, else the level's.
weak_ref pinned_or_level_player(vs_block& b, const pin_output& pin) {
    first_live f;
    b.for_each_target(pin, delegate(&f, member_function<&first_live::take>()), false);
    // Only the first live entity is tested for being a player. If a live crate is linked before a
    // player, the crate is found, fails the test, and the level's player is used, not the linked
    // one.
    if (vs_player_of(f.found)) return f.found;
    vs_entities* ents = vs_get_entities();
    return ents ? ents->level_player() : weak_ref();
}

// Same contract as join() for the notice lists: "joined" changes only on success, and the list
// must be left with the same list id and listener.
void join_notice(weak_ref& joined, const weak_ref& player, vs_player_notice list, player_notice_listener* l) {
    vs_player_target* p = vs_player_of(player);
    if (p && p->vs_join_notice(list, l)) joined = player;
}

void leave_notice(weak_ref& joined, vs_player_notice list, player_notice_listener* l) {
    if (vs_player_target* p = vs_player_of(joined)) p->vs_leave_notice(list, l);
    joined.reset();
}

} // namespace player_state_detail

// The list is left before the pins are reset, so no report can reach a trigger whose outputs are
// already being torn down.
trigger_gasmask::~trigger_gasmask() {
    player_state_detail::leave(joined, vs_player_list::gas_mask, this);
    begin.reset();
    target_out.reset();
}

// Resolved anew at each call: start() uses it to choose whom to join and on_check() whom to ask,
// so a check may ask a newly linked player while the list is still that of the earlier one.
weak_ref trigger_gasmask::watched() {
    player_state_detail::first_live f;
    for_each_target(target_out, delegate(&f, member_function<&player_state_detail::first_live::take>()),
                    false);
    if (vs_player_of(f.found)) return f.found;
    vs_entities* ents = vs_get_entities();
    return ents ? ents->level_player() : weak_ref();
}

void trigger_gasmask::start() {
    // A live "joined" means the trigger is already listed, so repeated starts do not list it
    // twice. A link to a player who no longer exists does not block a new join.
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join(joined, watched(), vs_player_list::gas_mask, this);
}

void trigger_gasmask::stop() {
    player_state_detail::leave(joined, vs_player_list::gas_mask, this);
}

// The first report goes to "Begin" and the second to "Event", under one test. Both sides are
// turned into booleans first, so any nonzero value counts as worn: with trigger_on_wear 0 only a
// value of 0 signals, with trigger_on_wear 1 a value of 1 or 7 does.
void trigger_gasmask::first_notification(uint32_t value) {
    if (is_on() && (value != 0) == (trigger_on_wear != 0)) begin.signal();
}

void trigger_gasmask::second_notification(uint32_t value) {
    if (is_on() && (value != 0) == (trigger_on_wear != 0)) event.signal();
}

void trigger_gasmask::on_check() {
    vs_player_target* p = vs_player_of(watched());
    // The check takes the second report's path, so it can signal "Event" but not "Begin", and it
    // stays silent when the trigger is off or the mask's state is not the one asked for.
    if (p) second_notification(p->vs_gasmask_whole_and_worn() ? 1u : 0u);
}

trigger_nightvision::~trigger_nightvision() {
    player_state_detail::leave(joined, vs_player_list::night_vision, this);
}

void trigger_nightvision::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join(joined, player_state_detail::script_player(*this), vs_player_list::night_vision,
                              this);
}

void trigger_nightvision::stop() {
    player_state_detail::leave(joined, vs_player_list::night_vision, this);
}

void trigger_nightvision::second_notification(uint32_t value) {
    if (is_on() && (value != 0) == (trigger_on_wear != 0)) fire();
}

void trigger_nightvision::on_check() {
    vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
    bool on = false;
    // When the player gives no night vision state the check stays silent; it does not treat that
    // as switched off.
    if (p && p->vs_nightvision_state(on)) second_notification(on ? 1u : 0u);
}

// ---- input ------------------------------------------------------------------------------------------

trigger_input::trigger_input()
    : player_fields_trigger(true), check_input(this, member_function<&trigger_input::on_check>()) {}

trigger_input::~trigger_input() {
    // The class is named so that the call is plainly this class's own stop(), which is also what
    // runs for a virtual call made inside a destructor.
    trigger_input::stop();
}

weak_ref trigger_input::watched() {
    return player_state_detail::pinned_or_level_player(*this, target_out);
}

// The match is one way: a trigger set to action 35 also hears action 67, but a trigger set to 67
// does not hear 35.
bool trigger_input::watches(uint32_t a) const {
    return a == action || (a == 67 && action == 35);
}

void trigger_input::start() {
    if (!is_on() || listening) return;
    // "listening" takes the result of the registration, so a refused or impossible one is tried
    // again at the next start() and stop() does not remove what was not added.
    if (vs_trigger_sources* s = vs_get_trigger_sources()) listening = s->add_input_listener(this);
}

void trigger_input::stop() {
    if (listening)
        if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_input_listener(this);
    listening = false;
    // The pressed state is forgotten without signalling the end. A release that comes after a
    // restart is then ignored, because press() accepts a release only after a press.
    flags.pressed = 0;
}

// Handles a key that is already held when the trigger is switched on, for which no new press would
// be reported. The base activation runs first, and is_on() is read after it.
void trigger_input::activate() {
    player_fields_trigger::activate();
    if (!flags.check_on_activate || !is_on()) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !s->action_pressed(action)) return;
    // The key is marked as held even when nothing fires here, so the later release still signals
    // the end and a repeated press report does not fire a second time.
    flags.pressed = 1;
    if (flags.signal_on_activate) fire();
}

bool trigger_input::on_input(uint32_t a, uint32_t value, const weak_ref& player, bool flag) {
    // Three filters come before anything else: the trigger is on, the action is watched, and the
    // key belongs to the watched player. Failing one returns false, whatever allow_input says.
    if (!is_on() || !watches(a) || !vs_same_entity(player, watched())) return false;
    // The directional pad's trigger hears the menus' keys only while the HUD is in its menu mode.
    if (pad_table()) {
        vs_trigger_sources* s = vs_get_trigger_sources();
        if (!s || s->hud_ui_mode() != 1) return false;
    }
    // A flagged report does not change the pressed state or signal a pin; it only gets the same
    // answer as a handled one, true when allow_input is clear.
    if (flag) return !flags.allow_input;
    // Only values 1 (press) and 2 (release) of a network trigger go to the engine. For other
    // values or a local trigger ops stays null and the report is handled here.
    vs_engine_ops* ops = flags.network && (value == 1 || value == 2) ? vs_get_engine_ops() : nullptr;
    // An accepted post replaces the local handling, so one key does not signal twice;
    // net_entity_call() is the entry that applies a press or release for a given player. If the
    // engine is absent or refuses the event, press() runs at once.
    if (!ops || !ops->post_block_event(*this, player, value == 1)) press(value);
    return !flags.allow_input;
}

// Several players can hold the key, but the first one owns the press. If one player presses, a
// second press changes nothing and the second player's release is dropped at the test below; only
// the first one's release signals the end.
void trigger_input::net_entity_call(const weak_ref& player, bool flag) {
    if (flag) {
        // The owner is recorded before press(), which sets the flag this test reads. Afterwards
        // the condition would be false and the owner lost.
        if (!flags.pressed) net_presser = player;
        press(1);
        return;
    }
    // With no recorded owner, as after a press found at activation, a release by anyone is
    // accepted.
    if (flags.pressed && !net_presser.empty() && !vs_same_entity(player, net_presser)) return;
    net_presser.reset();
    press(2);
}

// A two-state latch: a press counts only when released and a release only when pressed, so the
// reports 1, 1, 2, 2 give one fire() and one end. Other values are ignored.
void trigger_input::press(uint32_t value) {
    if (value == 1 && !flags.pressed) {
        flags.pressed = 1;
        fire();
    } else if (value == 2 && flags.pressed) {
        flags.pressed = 0;
        end.signal();
    }
}

// Answers from the key's state at this moment and leaves the latch alone, so a check neither
// consumes nor creates a press. Without trigger sources the key counts as released and the end pin
// is signalled.
void trigger_input::on_check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s && s->action_pressed(action))
        fire();
    else
        end.signal();
}

void trigger_input::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_begin_end::enumerate_outputs(visit, user);
    visit(user, &target_out, "Target");
}

// Unpacks one stored byte: bit 0 allow_input, bit 1 network, bit 2 check_on_activate, bit 3
// signal_on_activate. For example 5 sets allow_input and check_on_activate. If the read fails, the
// flags keep their earlier values.
bool trigger_input::flags_io::read(archive_stream& ar, uint64_t key, const char* name) {
    uint8_t bits = 0;
    const bool ok = io(ar, key, name, io_bits8(bits));
    if (!ok) return false;
    f.allow_input = bits & 1;
    f.network = (bits >> 1) & 1;
    f.check_on_activate = (bits >> 2) & 1;
    f.signal_on_activate = (bits >> 3) & 1;
    return true;
}

// The bit order must match read(). The pressed state is not part of this byte, so it is not stored
// with the settings.
void trigger_input::flags_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    uint8_t bits = uint8_t((f.allow_input ? 1 : 0) | (f.network ? 2 : 0) | (f.check_on_activate ? 4 : 0) |
                           (f.signal_on_activate ? 8 : 0));
    io(ar, key, name, io_bits8(bits));
}

// ---- two-way checks ----------------------------------------------------------------------------------

void trigger_milestone::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &no_fire, "No Fire");
    visit(user, &is_fire, "Is Fire");
}

namespace player_state_detail {
// The one place that builds this delegate, so that the call queued after a load and the call
// cancelled later compare as the same one. A different tag or method in either place would leave
// the old entry queued.
delegate milestone_check(trigger_milestone* t) {
    return delegate(t, member_function<&trigger_milestone::on_check>()).tagged(delegate::tag_block);
}
} // namespace player_state_detail

trigger_milestone::~trigger_milestone() {
    // A queued check holds a plain pointer to this block, so it must be withdrawn before the
    // object goes, or the frame list would call into freed memory.
    vs_cancel_call(vs_call_lists::frame_list, player_state_detail::milestone_check(this));
    player_state_detail::leave(joined, vs_player_list::milestone, this);
    no_fire.reset();
    is_fire.reset();
}

void trigger_milestone::start() {
    if (!is_on()) return;
    // This step comes before the "joined" test, so the check is queued again even if the trigger
    // is already listed. The flag is cleared first, which makes it happen once for each load.
    if (check_after_load) {
        check_after_load = false;
        const delegate check = player_state_detail::milestone_check(this);
        // Cancelling before queuing leaves one entry whether or not the check queued by
        // load_state() survived; without it the pins could be signalled twice in one frame.
        vs_cancel_call(vs_call_lists::frame_list, check);
        vs_queue_call(vs_call_lists::frame_list, check);
    }
    if (joined.is_alive()) return;
    player_state_detail::join(joined, player_state_detail::script_player(*this), vs_player_list::milestone,
                              this);
}

void trigger_milestone::stop() {
    player_state_detail::leave(joined, vs_player_list::milestone, this);
}

// Unlike triggers with a wanted state, each report signals one of the two pins, nonzero choosing
// "Is Fire" and zero "No Fire".
void trigger_milestone::second_notification(uint32_t value) {
    if (!is_on()) return;
    if (value)
        is_fire.signal();
    else
        no_fire.signal();
}

void trigger_milestone::on_check() {
    if (vs_player_target* p = vs_player_of(player_state_detail::script_player(*this)))
        second_notification(p->vs_milestone() ? 1u : 0u);
}

void trigger_milestone::load_state(archive_stream& ar) {
    player_fields_trigger::load_state(ar);
    // Whether the trigger is on is known only after the base has read its state, so the base load
    // must stay first. A trigger saved as off queues nothing.
    if (!is_on()) return;
    check_after_load = true;
    vs_queue_call(vs_call_lists::frame_list, player_state_detail::milestone_check(this));
}

void trigger_god_mode::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &god_mode, "God mode");
    visit(user, &normal_mode, "Normal mode");
}

// This block joins no list in the code here; it answers only when asked. Without a player, or
// while off, neither pin is signalled, so silence does not mean normal mode.
void trigger_god_mode::on_check() {
    vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
    if (!p || !is_on()) return;
    if (p->vs_god_mode())
        god_mode.signal();
    else
        normal_mode.signal();
}

namespace player_state_detail {
// A check queued for the next frame, tagged as the block's so that it dies with it.
template <class T> delegate frame_check(T* t) {
    return delegate(t, member_function<&T::on_check>()).tagged(delegate::tag_block);
}
// Replaces a waiting check with a new one, so however often it is called one check per trigger is
// left in the frame list.
template <class T> void queue_check(T* t) {
    const delegate check = frame_check(t);
    vs_cancel_call(vs_call_lists::frame_list, check);
    vs_queue_call(vs_call_lists::frame_list, check);
}
// The start of a trigger loaded on: the load restores the frame list after the scripts, so the
// check queued by the load goes again.
template <class T> void requeue_after_load(T* t) {
    if (!t->check_after_load) return;
    t->check_after_load = false;
    queue_check(t);
}
} // namespace player_state_detail

trigger_gasmask_clear::~trigger_gasmask_clear() {
    // frame_check() gives the same target, method and tag as queue_check() used, which is what
    // lets the cancel find the entry before the block's memory goes.
    vs_cancel_call(vs_call_lists::frame_list, player_state_detail::frame_check(this));
    player_state_detail::leave(joined, vs_player_list::gasmask_clear, this);
    yes.reset();
    no.reset();
}

void trigger_gasmask_clear::start() {
    if (!is_on()) return;
    player_state_detail::requeue_after_load(this);
    if (joined.is_alive()) return;
    player_state_detail::join(joined, player_state_detail::script_player(*this),
                              vs_player_list::gasmask_clear, this);
}

void trigger_gasmask_clear::stop() {
    player_state_detail::leave(joined, vs_player_list::gasmask_clear, this);
}

void trigger_gasmask_clear::second_notification(uint32_t value) {
    if (!is_on()) return;
    if (value)
        yes.signal();
    else
        no.signal();
}

void trigger_gasmask_clear::on_check() {
    if (vs_player_of(player_state_detail::script_player(*this))) second_notification(0);
}

// The flag outlives this call on purpose: queue_check() queues the check now, and the flag tells
// the coming start() to queue it again through requeue_after_load().
void trigger_gasmask_clear::load_state(archive_stream& ar) {
    player_fields_trigger::load_state(ar);
    if (!is_on()) return;
    check_after_load = true;
    player_state_detail::queue_check(this);
}

void trigger_active_item::on_check() {
    vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
    if (!p || !is_on()) return;
    // The type is passed as unsigned, so a weapon_type of -1 reaches the player as 0xFFFFFFFF.
    if (p->vs_hands_item_is(uint32_t(weapon_type)))
        yes.signal();
    else
        no.signal();
}

trigger_weapon_taking::~trigger_weapon_taking() {
    vs_cancel_call(vs_call_lists::frame_list, player_state_detail::frame_check(this));
    player_state_detail::leave_notice(joined, vs_player_notice::weapon_taking, this);
    weapons.reset();
    fast_slot.reset();
    ammo.reset();
}

void trigger_weapon_taking::start() {
    if (!is_on()) return;
    player_state_detail::requeue_after_load(this);
    if (joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::weapon_taking, this);
}

void trigger_weapon_taking::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::weapon_taking, this);
}

// The op is an index into the table: 0 weapons, 1 fast slot, 2 ammo. The bounds test comes first
// in the condition, so a larger op cannot index past the three pins. A zero flag is silent, as
// there is no pin for "not taken".
void trigger_weapon_taking::notice_values(uint8_t op, uint32_t flag, uint32_t) {
    pin_output* const outs[3] = {&weapons, &fast_slot, &ammo};
    if (op < 3 && flag && is_on()) outs[op]->signal();
}

void trigger_weapon_taking::on_check() {
    // Only the weapons state can be asked for; the fast slot and ammo pins are signalled by
    // reports alone. If the weapons are not taken the flag is 0 and the check signals nothing.
    if (vs_player_target* p = vs_player_of(player_state_detail::script_player(*this)))
        notice_values(0, p->vs_weapons_taken() ? 1u : 0u, 0);
}

void trigger_weapon_taking::load_state(archive_stream& ar) {
    player_fields_trigger::load_state(ar);
    if (!is_on()) return;
    check_after_load = true;
    player_state_detail::queue_check(this);
}

void trigger_gasmask_clear::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &yes, "Yes");
    visit(user, &no, "No");
}

void trigger_active_item::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &yes, "Yes");
    visit(user, &no, "No");
}

trigger_player_busy::~trigger_player_busy() {
    player_state_detail::leave_notice(joined, vs_player_notice::busy, this);
}

void trigger_player_busy::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::busy, this);
}

void trigger_player_busy::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::busy, this);
}

// Two report forms share the pins: here the op itself carries the answer (2 busy, 3 free), while
// notice_values() uses op 1 with the answer in its flag. This form does not ask is_on(); it relies
// on the trigger being listed.
void trigger_player_busy::notice(uint8_t op) {
    if (op == 2) busy.signal();
    if (op == 3) free_out.signal();
}

void trigger_player_busy::notice_values(uint8_t op, uint32_t flag, uint32_t) {
    if (op != 1 || !is_on()) return;
    (flag ? busy : free_out).signal();
}

// One check can signal two pins in order, first busy or free, then interface enabled or disabled.
// The interface state is told only by a check, since no report handler here signals those two
// pins.
void trigger_player_busy::on_check() {
    vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
    if (!p) return;
    notice_values(1, p->vs_busy() ? 1u : 0u, 0);
    if (is_on()) (p->vs_ui_enabled() ? ui_enabled : ui_disabled).signal();
}

void trigger_player_busy::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &busy, "busy!");
    visit(user, &free_out, "free!");
    visit(user, &ui_disabled, "ui disabled");
    visit(user, &ui_enabled, "ui enabled");
}

void trigger_weapon_taking::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &weapons, "Weapons");
    visit(user, &fast_slot, "Fast Slot");
    visit(user, &ammo, "Ammo");
}

// ---- is fire ------------------------------------------------------------------------------------------

const char* const trigger_is_fire::weapon_names[weapon_count] = {
    "revolver", "revolver silencer", "uboynicheg", "duplet",           "tihar",        "helsing",
    "ubludok",  "ubludok silencer",  "AK 74",      "AK 74 silencer",   "2012",         "2012 silencer",
    "VSV",      "macheta",           "dagger",     "medved",           "flamethrower", "ventil",
    "ashot",    "ashot silencer",    "padonag",    "padonag silencer", "gatling",      "saiga",
    "tumak"};

trigger_is_fire::flag_array::flag_array() {
    // Each flag is one byte, so filling with 1 makes every weapon selected until the stored data
    // says otherwise.
    std::memset(flags, 1, sizeof flags);
}

// Copies primary to primary and secondary to secondary. The count is cut to weapon_count before it
// sizes the memcpy, so an oversized source count cannot write past the array. Flags past the
// copied count keep their old bytes, which start() ignores by testing the count.
void trigger_is_fire::fire_flags::copy_from(const fire_flags& o) {
    for (auto [d, s] : {std::pair{&primary, &o.primary}, std::pair{&secondary, &o.secondary}}) {
        d->count = s->count < weapon_count ? s->count : uint16_t(weapon_count);
        std::memcpy(d->flags, s->flags, d->count);
    }
}

trigger_is_fire::trigger_is_fire() = default;

trigger_is_fire::~trigger_is_fire() {
    stop();
    target_out.reset();
    arrays.primary.count = 0;
    arrays.secondary.count = 0;
}

void trigger_is_fire::start() {
    if (!is_on() || joined.is_alive()) return;
    vs_entities* ents = vs_get_entities();
    vs_trigger_sources* src = vs_get_trigger_sources();
    if (!ents || !src) return;
    // Visitor that wants a creature, not just a live entity: a linked object that is no character
    // is passed over and the search goes on to the next link.
    struct first_creature {
        vs_entities* ents;
        weak_ref found;
        void take(const weak_ref& e) {
            if (!found.is_alive() && e.is_alive() &&
                ents->character_of(e) != vs_entities::character_kind::none)
                found = e;
        }
    } f{ents, {}};
    for_each_target(target_out, delegate(&f, member_function<&first_creature::take>()), false);
    const weak_ref watched = f.found.is_alive() ? f.found : ents->level_player();
    // The masks and "joined" are set only after the registration succeeds. A refusal leaves the
    // trigger as stopped, free to try again.
    if (!src->add_fire_listener(watched, this)) return;
    joined = watched;
    primary_mask = secondary_mask = 0;
    // Weapon w becomes bit w of a mask, in the order of weapon_names: "duplet" is index 3, so its
    // bit is 8. The masks are built only here, so flags changed while the trigger is listed take
    // effect at the next start(). Indices must stay below 32 to fit the shift.
    for (uint32_t w = 0; w < weapon_count; ++w) {
        if (w < arrays.primary.count && arrays.primary.flags[w]) primary_mask |= 1u << w;
        if (w < arrays.secondary.count && arrays.secondary.flags[w]) secondary_mask |= 1u << w;
    }
}

void trigger_is_fire::stop() {
    // A dead creature's entry goes too: the list matches by cell.
    if (vs_trigger_sources* src = vs_get_trigger_sources()) src->remove_fire_listener(joined, this);
    joined.reset();
    // Empty masks go with the empty link: a stopped trigger selects no weapon until start()
    // rebuilds both from the flags.
    primary_mask = secondary_mask = 0;
}

void trigger_is_fire::on_fire() {
    if (is_on()) fire();
}

void trigger_is_fire::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &target_out, "Target");
}

// Each weapon has its own section named after it, holding a primary and a secondary flag. The
// weapon's name is therefore part of the stored format, and renaming one makes older data skip it.
bool trigger_is_fire::sections_io::read(archive_stream& ar, uint64_t key, const char*) {
    for (uint32_t w = 0; w < weapon_count; ++w) {
        const char* name = weapon_names[w];
        // A keyed file without the weapon's section keeps its flags.
        if (!ar.next_key_is(key, name)) continue;
        ref_ptr<archive_stream> s = ar.open_section(key, name);
        if (!s) return false;
        // The longest key is "secondary_revolver silencer", 27 characters and the terminator, so
        // 48 bytes leave room. A much longer weapon name would be cut by snprintf and no longer
        // match.
        char primary_key[48], secondary_key[48];
        std::snprintf(primary_key, sizeof primary_key, "primary_%s", name);
        std::snprintf(secondary_key, sizeof secondary_key, "secondary_%s", name);
        uint8_t& p = f.primary.flags[w];
        uint8_t& q = f.secondary.flags[w];
        // Primary is read before secondary, the order write() uses. A failure stops the whole
        // read, and the weapons handled before it keep their newly read flags.
        if (!io(*s, primary_key, io_bool_byte(p)) || !io(*s, secondary_key, io_bool_byte(q))) return false;
    }
    return !ar.failed();
}

void trigger_is_fire::sections_io::write(archive_stream& ar, uint64_t key, const char*) const {
    for (uint32_t w = 0; w < weapon_count; ++w) {
        const char* name = weapon_names[w];
        char primary_key[48], secondary_key[48];
        std::snprintf(primary_key, sizeof primary_key, "primary_%s", name);
        std::snprintf(secondary_key, sizeof secondary_key, "secondary_%s", name);
        ar.write_section(key, name);
        // Copies are taken because the io call works on a modifiable byte while this method is
        // const. All weapons are written, whatever the arrays' counts say.
        uint8_t p = f.primary.flags[w], q = f.secondary.flags[w];
        io(ar, primary_key, io_bool_byte(p));
        io(ar, secondary_key, io_bool_byte(q));
    }
}

// ---- the rest ------------------------------------------------------------------------------------------

trigger_charger::~trigger_charger() {
    player_state_detail::leave_notice(joined, vs_player_notice::charger, this);
    le_min.reset();
    gt_min.reset();
    le_max.reset();
    gt_max.reset();
}

void trigger_charger::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::charger, this);
}

void trigger_charger::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::charger, this);
}

// Signals crossings, not levels: a pin needs the old and new amounts on different sides of a
// limit. With min 2, going from 3 to 2 signals the first pin and staying at 2 signals nothing. The
// four tests are independent, so with min 2 and max 8 a jump from 1 to 10 passes both limits and
// signals two pins.
void trigger_charger::notice_amounts(uint8_t op, float before, float now) {
    if (op != 0 || !is_on()) return;
    if (now <= min && before > min) le_min.signal();
    if (now > min && before <= min) gt_min.signal();
    if (now >= max && before < max) le_max.signal();
    if (now < max && before >= max) gt_max.signal();
}

void trigger_charger::on_check() {
    // The check signals nothing by itself; it asks the player to tell the charger's state and
    // leaves the pins to the notice handler.
    if (vs_player_target* p = vs_player_of(player_state_detail::script_player(*this))) p->vs_tell_charger();
}

trigger_medkit::~trigger_medkit() {
    player_state_detail::leave_notice(joined, vs_player_notice::medkit, this);
}

void trigger_medkit::start() {
    if (!is_on() || joined.is_alive()) return;
    vs_entities* ents = vs_get_entities();
    if (ents) player_state_detail::join_notice(joined, ents->level_player(), vs_player_notice::medkit, this);
}

void trigger_medkit::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::medkit, this);
}

void trigger_medkit::notice_values(uint8_t op, uint32_t flag, uint32_t) {
    // Op 1 with a zero flag is ignored, as are all other ops, so only a positive report fires.
    if (op == 1 && flag && is_on()) fire();
}

trigger_in_flames::~trigger_in_flames() {
    player_state_detail::leave_notice(joined, vs_player_notice::flames, this);
}

void trigger_in_flames::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::flames, this);
}

void trigger_in_flames::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::flames, this);
}

void trigger_in_flames::notice(uint8_t op) {
    if (op == 0 && is_on()) fire();
}

trigger_nightvision_added::~trigger_nightvision_added() {
    player_state_detail::leave_notice(joined, vs_player_notice::night_vision, this);
}

void trigger_nightvision_added::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::night_vision, this);
}

void trigger_nightvision_added::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::night_vision, this);
}

void trigger_nightvision_added::notice(uint8_t op) {
    if (op == 0) fire();
}

void trigger_charger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &le_min, "<= min");
    visit(user, &gt_min, "> min");
    visit(user, &le_max, "<= max");
    visit(user, &gt_max, "> max");
}

trigger_torch::~trigger_torch() {
    player_state_detail::leave_notice(joined, vs_player_notice::torch, this);
    on.reset();
    off.reset();
    target_out.reset();
}

weak_ref trigger_torch::watched() {
    return player_state_detail::pinned_or_level_player(*this, target_out);
}

void trigger_torch::start() {
    if (!is_on() || joined.is_alive()) return;
    // The pinned player is resolved at this moment. Linking another player to the target while
    // listed has no effect on the list until the trigger is stopped and started again.
    player_state_detail::join_notice(joined, watched(), vs_player_notice::torch, this);
}

void trigger_torch::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::torch, this);
}

// Only op 1 carries the torch's state. Each such report signals a pin, even if the state is the
// same as last time, since no earlier value is kept.
void trigger_torch::notice_values(uint8_t op, uint32_t lit, uint32_t) {
    if (op != 1 || !is_on()) return;
    if (lit)
        on.signal();
    else
        off.signal();
}

void trigger_torch::on_check() {
    if (vs_player_target* p = vs_player_of(watched())) p->vs_tell_torch();
}

void trigger_torch::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &on, "on");
    visit(user, &off, "off");
    visit(user, &target_out, "target");
}

trigger_player_die::~trigger_player_die() {
    player_state_detail::leave_notice(joined, vs_player_notice::die, this);
    target_out.reset();
}

void trigger_player_die::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::pinned_or_level_player(*this, target_out),
                                     vs_player_notice::die, this);
}

void trigger_player_die::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::die, this);
}

// Filters run from cheap to specific. A death without a killer does not fire; npc_type 0 or -1
// accepts any killer at once; any other value needs a killer whose type can be read and is equal.
void trigger_player_die::notice_killed(const weak_ref& killer, uint8_t hit_type) {
    if (killer.empty()) return;
    if (npc_type == 0 || npc_type == -1) {
        fire();
        return;
    }
    vs_entities* e = vs_get_entities();
    uint32_t type = 0;
    // A killer whose type cannot be read is treated as a mismatch, so a trigger set to one type
    // stays silent when in doubt.
    if (!e || !e->npc_type_of(killer, type) || type != uint32_t(npc_type)) return;
    if (bullet_kill && hit_type != 5) return;
    fire();
}

void trigger_player_die::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &target_out, "Target");
}

trigger_low_ammo::~trigger_low_ammo() {
    player_state_detail::leave_notice(joined, vs_player_notice::low_ammo, this);
}

void trigger_low_ammo::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::low_ammo, this);
}

void trigger_low_ammo::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::low_ammo, this);
}

void trigger_low_ammo::notice(uint8_t op) {
    if (op == 0 && is_on()) fire();
}

trigger_out_of_filters::~trigger_out_of_filters() {
    trigger_out_of_filters::stop();
}

void trigger_out_of_filters::start() {
    if (!is_on() || joined.is_alive()) return;
    const weak_ref player = player_state_detail::script_player(*this);
    vs_player_target* p = vs_player_of(player);
    // The filter list has its own join and leave calls, but the rule is the same: the player is
    // remembered only if the join succeeded.
    if (p && p->vs_join_filters(this)) joined = player;
}

void trigger_out_of_filters::stop() {
    if (vs_player_target* p = vs_player_of(joined)) p->vs_leave_filters(this);
    joined.reset();
}

// Two amounts arrive and "filter" picks the one to watch: the fitted filter's or the supply's.
// Reports that come while the trigger is off change nothing, so the comparison later resumes from
// the last amount heard while on.
void trigger_out_of_filters::on_out_of_filters(uint32_t supply, uint32_t fitted) {
    if (!is_on()) return;
    // The fitted amount is kept whichever amount is watched, because on_check() has no player
    // query and works from this stored value.
    filter_time = fitted;
    const uint32_t value = filter ? fitted : supply;
    // Only a fall onto the border fires: the first report starts from above everything.
    if (last_time > value && value == border_time && last_time > border_time) fire();
    // Stored after the comparison, so each report is judged against the one before. With
    // border_time 60, going from 61 to 60 fires, a repeated 60 does not, and neither does 61 to
    // 59, since the amount must land on the border.
    last_time = value;
}

// Tests for being on the border now, not for a fall onto it, so repeated checks fire each time.
// Without "filter" it does nothing.
void trigger_out_of_filters::on_check() {
    if (filter && filter_time == border_time) fire();
}

trigger_ammo_absent::~trigger_ammo_absent() {
    player_state_detail::leave_notice(joined, vs_player_notice::ammo_absent, this);
    ammo_present.reset();
    no_weapon.reset();
}

void trigger_ammo_absent::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::ammo_absent, this);
}

void trigger_ammo_absent::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::ammo_absent, this);
}

// The limit itself counts as absent: with min_ammo_count 5, a count of 5 fires "Ammo absent" and 6
// signals "Ammo present".
void trigger_ammo_absent::tell(uint32_t count) {
    if (count > min_ammo_count)
        ammo_present.signal();
    else
        fire();
}

void trigger_ammo_absent::notice_values(uint8_t op, uint32_t carried, uint32_t in_weapon) {
    if (op != 0 || !is_on()) return;
    // "loaded" adds the rounds in the weapon to the carried ones. With a limit of 5, 4 carried and
    // 3 in the weapon, the sum 7 is present, but without "loaded" the 4 is absent.
    tell(loaded ? carried + in_weapon : carried);
}

void trigger_ammo_absent::on_check() {
    if (!is_on()) return;
    vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
    if (!p) return;
    uint32_t count = 0;
    // A failed query means there is no ammunition count to judge, so it gets its own pin instead
    // of being read as zero, which would look like absent ammunition. "loaded" is handed over so
    // the count is made on the same terms as in the reports.
    if (!p->vs_hands_ammo(loaded, count)) {
        no_weapon.signal();
        return;
    }
    tell(count);
}

void trigger_ammo_absent::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Ammo absent");
    visit(user, &ammo_present, "Ammo present");
    visit(user, &no_weapon, "No weapon");
}

trigger_money::~trigger_money() {
    player_state_detail::leave_notice(joined, vs_player_notice::money, this);
    bill_out.reset();
    spend_out.reset();
    check_fail.reset();
    check_ok.reset();
}

void trigger_money::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::money, this);
}

void trigger_money::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::money, this);
}

void trigger_money::notice_values(uint8_t op, uint32_t amount, uint32_t) {
    if (op != 0 || !is_on()) return;
    // The amount is signed although it travels as unsigned: 0xFFFFFFF6 is -10. A negative amount
    // leads to a test of the player's whole balance against bill_money and does not touch the
    // spend sum; the size of the change is not used.
    if (int32_t(amount) < 0) {
        vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
        if (p && p->vs_money() >= bill_money) {
            bill_signalled = true;
            bill_out.signal();
        }
        return;
    }
    // Zero and positive amounts add up across reports. With spend_money 100, reports of 60 and 50
    // bring the sum to 110, and the second one signals "Spend out".
    current_spend_money += amount;
    if (current_spend_money >= spend_money) {
        spend_signalled = true;
        spend_out.signal();
    }
}

void trigger_money::on_check() {
    // A money_check of 0 means that no check is set up, so neither pin is signalled; otherwise a
    // balance equal to the limit counts as enough.
    if (!is_on() || money_check == 0) return;
    vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
    if (!p) return;
    (p->vs_money() >= money_check ? check_ok : check_fail).signal();
}

void trigger_money::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &bill_out, "Bill out");
    visit(user, &spend_out, "Spend out");
    visit(user, &check_ok, "Money check ok");
    visit(user, &check_fail, "Money check fail");
}

// The start difficulty the player has not chosen yet: the default configuration's value.
cmd_string g_diff_start_cmd("g_diff_start", "-2", cmd_var);

void trigger_change_difficult::on_check() {
    // Read by name as text: the block holds no link to the variable.
    const char* text = console::instance()->status_of("g_diff_start");
    // A missing variable gives no text and no signal. The text is compared as a number, so the
    // block signals only while the value is still the -2 set as the default above.
    if (text && std::atoi(text) == -2) changed.signal();
}

void trigger_change_difficult::copy_from(const trigger_change_difficult& o) {
    // Without this guard a self copy would clear the block's own owner.
    if (&o == this) return;
    // The copy starts without an owner, so it is not taken for part of the source's container; the
    // class id and the declared fields are then taken over.
    set_owner(nullptr);
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

trigger_pneumo::~trigger_pneumo() {
    player_state_detail::leave_notice(joined, vs_player_notice::pneumo, this);
    railgun.reset();
    railgun_inside.reset();
    railgun_outside.reset();
    pneumo_hide.reset();
}

void trigger_pneumo::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::pneumo, this);
}

void trigger_pneumo::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::pneumo, this);
}

// The air-weapon slot of the player's inventory.
constexpr uint8_t pneumo_slot = 2;

// Ops 0 and 1 are passed straight to their pins. Op 2 only says that something must be looked up,
// so the player's slot is asked, and op 3 reports the hiding. Unknown ops are ignored.
void trigger_pneumo::notice(uint8_t op) {
    switch (op) {
    case 0:
        event.signal();
        return;
    case 1:
        railgun.signal();
        return;
    case 2: {
        if (!is_on()) return;
        vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
        bool is_railgun = false;
        // If there is no player or the slot gives no answer, neither the inside nor the outside
        // pin is signalled: "outside" means a slot that was read and holds no railgun.
        if (!p || !p->vs_slot_railgun(pneumo_slot, is_railgun)) return;
        if (is_railgun)
            railgun_inside.signal();
        else
            railgun_outside.signal();
        return;
    }
    case 3:
        if (is_on()) pneumo_hide.signal();
        return;
    default:
        return;
    }
}

void trigger_pneumo::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &railgun, "Railgun");
    visit(user, &railgun_inside, "Railgun Inside :)");
    visit(user, &railgun_outside, "Railgun Outside :)");
    visit(user, &pneumo_hide, "Pneumo Hide");
}

void trigger_object_is_close::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &object, "object");
    // The event pin appears to scripts as "in", which is why crossing() signals it on entry.
    visit(user, &event, "in");
    visit(user, &out, "out");
    visit(user, &target_out, "target");
}

// Works on squared distances, so no root is needed per object. With a distance of 5 the limit is
// 25: going from 36 to 16 signals "in" and from 16 to 36 "out". Landing on 25 signals nothing by
// itself; the next step off it does.
void trigger_object_is_close::crossing(float previous_sq, float now_sq) {
    const float t = distance_sq;
    // A squared distance cannot be negative, so a negative value marks an object without a
    // history. It passes either previous-side test, and a first measurement signals the side the
    // object is on.
    const bool unknown = previous_sq < 0.0f;
    if ((unknown || previous_sq <= t) && now_sq > t)
        out.signal();
    else if ((unknown || previous_sq >= t) && now_sq < t)
        event.signal();
}

trigger_object_is_close::~trigger_object_is_close() {
    unlist();
    out.reset();
    target_out.reset();
    object.reset();
}

void trigger_object_is_close::start() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // The timer list is not tied to a player, so a flag of its own, not a link, keeps the trigger
    // from being listed twice.
    if (!is_on() || listed_ || !s) return;
    s->add_game_timer_listener(this);
    listed_ = true;
}

void trigger_object_is_close::stop() {
    unlist();
    // Forgetting the distances makes every object new at the next start(), so its side is
    // signalled again. The destructor calls unlist() directly, as the list of distances goes with
    // the object.
    watched_.clear();
}

void trigger_object_is_close::unlist() {
    if (!listed_) return;
    // Cleared before the call and even when the sources are gone, so a second unlist() does
    // nothing.
    listed_ = false;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_game_timer_listener(this);
}

void trigger_object_is_close::on_game_time(uint32_t) {
    if (is_on()) measure();
}

void trigger_object_is_close::measure() {
    vs_entities* e = vs_get_entities();
    // The player's position is read once per tick into a member, because the visitor receives only
    // the entity. If it cannot be read the tick is skipped and the stored distances stay for the
    // next comparison.
    if (!e || !e->position_of(e->level_player(), player_at_)) return;
    for_each_target(object, delegate(this, member_function<&trigger_object_is_close::take>()), false);
}

void trigger_object_is_close::take(const weak_ref& entity) {
    vs_entities* e = vs_get_entities();
    float at[3];
    // An object without a position is passed over and keeps its last distance, so when it can be
    // measured again the change since then is judged as one step.
    if (!e || !e->position_of(entity, at)) return;
    float now_sq = 0.0f;
    for (int i = 0; i < 3; ++i)
        now_sq += (at[i] - player_at_[i]) * (at[i] - player_at_[i]);
    // Objects are matched by entity, not by link order, so relinking the pin does not mix up their
    // histories. The search is linear in the number of objects seen since the start.
    for (watched& w : watched_)
        if (vs_same_entity(w.entity, entity)) {
            const float previous = w.distance_sq;
            // The new distance is stored before the pins are signalled, and the method returns
            // right after, so nothing touches the list element once scripts have been told.
            w.distance_sq = now_sq;
            crossing(previous, now_sq);
            return;
        }
    // An object seen for the first time has no previous distance; one the list cannot hold is left
    // unmeasured, so that it never fires every frame.
    if (watched_.push_back(watched{entity, now_sq})) crossing(-1.0f, now_sq);
}

bool trigger_object_is_close::squared_io::read(archive_stream& ar, uint64_t key, const char* name) {
    float d = 0.0f;
    const bool ok = io(ar, key, name, d);
    // The property is stored as a plain distance but kept squared, so 5 becomes 25. The sign is
    // lost on the way: -5 also becomes 25. A failed read leaves the old limit.
    if (ok) v = d * d;
    return ok;
}

void trigger_object_is_close::squared_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    // Turns 25 back into 5 for storing. The test avoids the root of a negative value, which would
    // write a NaN; such a limit is stored as 0.
    float d = v > 0.0f ? __builtin_sqrtf(v) : 0.0f;
    io(ar, key, name, d);
}

trigger_player_on_ai_map::trigger_player_on_ai_map()
    : player_fields_trigger(true), check_input(this, member_function<&trigger_player_on_ai_map::on_check>()) {
}

trigger_player_on_ai_map::~trigger_player_on_ai_map() {
    player_state_detail::leave_notice(joined, vs_player_notice::on_ai_map, this);
}

void trigger_player_on_ai_map::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::on_ai_map, this);
}

void trigger_player_on_ai_map::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::on_ai_map, this);
}

// Ops 0 and 1 are answers, on the map and off it. Op 2 is a question: the player is asked and the
// op is replaced by the answer, so reports and on_check() share one ending. Without a player the
// question has no answer and nothing is signalled.
void trigger_player_on_ai_map::notice(uint8_t op) {
    if (op == 2) {
        vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
        if (!p) return;
        op = p->vs_off_ai_map() ? 1 : 0;
    }
    if (!is_on()) return;
    if (op == 0)
        fire();
    else if (op == 1)
        end.signal();
}

void trigger_player_on_ai_map::on_check() {
    notice(2);
}

trigger_player_can_lean::~trigger_player_can_lean() {
    player_state_detail::leave_notice(joined, vs_player_notice::can_lean, this);
    can_not.reset();
}

void trigger_player_can_lean::start() {
    if (!is_on() || joined.is_alive()) return;
    player_state_detail::join_notice(joined, player_state_detail::script_player(*this),
                                     vs_player_notice::can_lean, this);
}

void trigger_player_can_lean::stop() {
    player_state_detail::leave_notice(joined, vs_player_notice::can_lean, this);
}

// With "lean" 1, a change from 0 to 1 fires "can" and one from 1 to 0 signals "can not". With
// "lean" 4 any nonzero offer matches, so 0 to 2 fires as well.
void trigger_player_can_lean::offer(uint8_t before, uint8_t now, bool forced) {
    if (!is_on() || (!forced && before == now)) return;
    constexpr uint8_t all = 4;
    if (now != 0) {
        // When an offer appears the new value is matched; when it ends the new value is 0 and says
        // nothing about the side, so the branch below matches the old one.
        if (now == lean || lean == all) fire();
    } else if (before == lean || lean == all) {
        can_not.signal();
    }
}

void trigger_player_can_lean::notice_values(uint8_t op, uint32_t before, uint32_t now) {
    if (op == 0) offer(uint8_t(before), uint8_t(now), false);
}

void trigger_player_can_lean::on_check() {
    vs_player_target* p = vs_player_of(player_state_detail::script_player(*this));
    uint8_t before = 0, now = 0;
    // Two offers are read from the player, so the check needs no remembered value of its own.
    if (p && p->vs_lean_offers(before, now)) offer(before, now, false);
}

void trigger_player_can_lean::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "can");
    visit(user, &can_not, "can not");
}

trigger_players_state::~trigger_players_state() {
    trigger_players_state::stop();
    end.reset();
}

void trigger_players_state::start() {
    if (!is_on() || joined.is_alive()) return;
    const weak_ref player = player_state_detail::script_player(*this);
    vs_player_target* p = vs_player_of(player);
    if (p && p->vs_join_moves(this)) joined = player;
}

void trigger_players_state::stop() {
    if (vs_player_target* p = vs_player_of(joined)) p->vs_leave_moves(this);
    joined.reset();
}

// Counts how many watched bits are set before and after. With state_bits 6, going from 2 to 6
// raises the count from 1 to 2 and signals "begin", while swapping 2 for 4 keeps it at 1 and
// signals nothing. Bits outside the mask have no effect.
void trigger_players_state::on_move_state(uint8_t old_state, uint8_t new_state) {
    const int before = __builtin_popcount(old_state & state_bits),
              now = __builtin_popcount(new_state & state_bits);
    if (now > before)
        event.signal();
    else if (now < before)
        end.signal();
}

void trigger_players_state::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "begin");
    visit(user, &end, "end");
}

namespace {
// Keeps the first live entity and stays empty if there is none. The callers use that emptiness
// themselves: start() passes it on as the ladder, and on_ladder_event() replaces it with the
// level's player.
struct ladder_first_entity {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty() && e.is_alive()) found = e;
    }
};
} // namespace

trigger_ladder::~trigger_ladder() {
    trigger_ladder::stop();
}

void trigger_ladder::start() {
    // Leaves the old ladder first, so calling start() again moves the trigger to the ladder linked
    // now instead of being listed on both.
    stop();
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s) return;
    ladder_first_entity t;
    for_each_target(target, delegate(&t, member_function<&ladder_first_entity::take>()), false);
    // The ladder may be empty here, and the registration decides whether it accepts that. This is
    // why "joined_" is a flag of its own: an empty ladder link does not tell whether the trigger
    // is listed.
    if (s->add_ladder_listener(t.found, this)) {
        joined_ladder_ = t.found;
        joined_ = true;
    }
}

void trigger_ladder::stop() {
    if (!joined_) return;
    joined_ = false;
    // The ladder remembered at the join is used, since the pin may lead elsewhere by now and the
    // entry must be removed with the link it was added under.
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_ladder_listener(joined_ladder_, this);
    joined_ladder_.reset();
}

// The watched player is looked up at each event, so a change of the "player" pin counts at once,
// unlike a change of the ladder, which needs a new start().
void trigger_ladder::on_ladder_event(const weak_ref& who, uint8_t event) {
    if (!is_on()) return;
    ladder_first_entity watched;
    for_each_target(player_pin, delegate(&watched, member_function<&ladder_first_entity::take>()), false);
    if (watched.found.empty())
        if (vs_entities* e = vs_get_entities()) watched.found = e->level_player();
    if (!vs_same_entity(watched.found, who)) return;
    // The event number is the index of its pin. Number 5 has no pin and is held by a null so that
    // 6 still reaches "automoved"; numbers from 7 on are dropped by the bounds test below.
    pin_output* const outputs[7] = {&on_ladder, &off_ladder, &top_exit, &bottom_exit,
                                    &jump_exit, nullptr,     &automoved};
    if (event < 7 && outputs[event]) outputs[event]->signal();
}

void trigger_ladder::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &player_pin, "player");
    visit(user, &on_ladder, "on ladder");
    visit(user, &off_ladder, "off ladder");
    visit(user, &top_exit, "top exit");
    visit(user, &bottom_exit, "bottom exit");
    visit(user, &jump_exit, "jump exit");
    visit(user, &automoved, "automoved");
}
