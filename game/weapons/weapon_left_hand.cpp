// The weapon's left hand: the item held beside the weapon (a lighter, the mask's wipe) with its
// three-entry request queue, the swap to another device, and the holder's wrist-timer looks. The
// state machine's steps that reach these live in weapon_fsm.cpp.
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "game/devices/device_classes.h"
#include "game/npc/actor/hands_request.h"
#include "game/npc/actor/inventory.h"
#include "game/weapons/weapon_classes.h"
#include "game/weapons/weapon_fsm.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* name_of(const uobject& o) {
    return o.name.c_str() ? o.name.c_str() : "";
}

bool lh_in(uint8_t s, std::initializer_list<uint8_t> set) {
    for (uint8_t v : set)
        if (v == s) return true;
    return false;
}

} // namespace

// Slot 255 means that the left hand has no item assigned. A null answer can also come from a set
// slot whose item the holder doesn't have, which callers tell apart by special_slot.
inventory_item* weapon::left_hand_item() const {
    if (special_slot == 255 || !holder) return nullptr;
    return holder->find_kind(special_slot, false);
}

bool weapon::is_busy_with_special() const {
    return lh_in(fsm.state, {35, 36, 37, 38, 39, 40, 41, 43});
}

// The hand counts as in use while state and item disagree. In state 37 with the item still
// inactive, or in state 0 with it still active, the answer is true; in state 37 with an active
// item it is false. A slot set without an item to find also counts as in use.
bool weapon::left_hand_in_use() const {
    const inventory_item* i = left_hand_item();
    if (!i) return special_slot != 255;
    return is_busy_with_special() != i->is_active();
}

bool weapon::can_aim() const {
    return !lh_in(fsm.state, {12, 13, 42, 39, 40, 44}) && !left_hand_in_use();
}

void weapon::holder_hands_step() {
    if (holder) holder->update_hands(hands_update::item_report(255));
}

void weapon::request_input_reset() {
    if (g_input) g_input->request_reset();
}

// Turns a request for a slot into a target state, judged by the current state, and queues it for
// the swap. A false return leaves the target, the slot and the queue as they were.
bool weapon::use_left_hand(uint8_t slot) {
    if (!can_aim()) return false;
    const uint8_t s = fsm.state;
    // The mask, the filter and the charger come up even before a friend; the others only with the
    // weapon up.
    if (slot != 5 && slot != 8 && slot != 19 && (holder_wants_lowered() || lh_in(s, {1, 19, 20})))
        return false;
    if (is_aimed()) return false;
    const inventory_item* current = left_hand_item();
    const auto unusable = [&] { return !current || current->is_busy() || special_slot != slot; };
    uint8_t request = slot;
    switch (s) {
    // From rest the weapon goes to 37, or to 38 when it was already heading for 5, the same
    // pairing that case 5 uses.
    case 0:
        fsm.set_input_state(37, false);
        fsm.set_target_state(fsm.target() == 5 ? 38 : 37);
        special_slot = slot;
        break;
    case 1:
    case 31:
        fsm.set_target_state(37);
        special_slot = slot;
        break;
    case 5:
        if (current && (current->is_busy() || special_slot != slot)) return false;
        if (!current && slot == 255) return false;
        fsm.set_input_state(37, false);
        fsm.set_target_state(38);
        special_slot = slot;
        break;
    // Asking again for the item already out puts it away: the target becomes 0 and 255 is queued
    // instead of the slot. A missing or busy item, or another slot, refuses.
    case 37:
        if (special_slot == 255 || unusable()) return false;
        fsm.set_target_state(0);
        request = 255;
        break;
    // The same toggle for 38, going back to 5, or to 0 if 37 was already the target. It returns
    // before the push, so nothing is queued here.
    case 38:
        if (unusable()) return false;
        fsm.set_target_state(fsm.target() == 37 ? 0 : 5);
        return true;
    default:
        return false;
    }
    push_pending_switch(request);
    return true;
}

void weapon::request_left_hand_change(uint8_t slot) {
    clear_pending_switches();
    push_pending_switch(slot);
    fsm.set_target_state(58);
}

// In state 37 with a free item, the call for the current slot queues 255, so the queue then reads
// 255, slot: the old item goes before the new one comes. If that call refuses, the new slot stands
// alone in the queue.
void weapon::replace_left_hand_request(uint8_t slot) {
    clear_pending_switches();
    use_left_hand(special_slot);
    push_pending_switch(slot);
}

void weapon::finish_left_hand() {
    push_pending_switch(0xFF);
    if (inventory_item* i = left_hand_item()) {
        // A free item can be switched off at once. This branch sets neither state nor slot itself
        // and skips the settling below.
        if (!i->is_busy()) {
            i->item_deactivate();
            holder_hands_step();
            request_input_reset();
            return;
        }
        // A busy item ends its own action first; the weapon rests meanwhile.
        i->hands_stop();
    }
    // An input of 31 is kept as the resting state, and any other input falls back to 0. The input
    // is applied and the slot cleared before the switch, so the new state's entry action already
    // finds no left-hand item.
    const uint8_t rest = fsm.input() == 31 ? 31 : 0;
    fsm.set_input_state(rest, false);
    fsm.apply_input();
    special_slot = 255;
    fsm.switch_state(rest, 1);
    holder_hands_step();
}

// The old item is switched off before the queued one is switched on. State 57 is entered even when
// the queue asks for 255 or the holder lacks the item; special_slot isn't written here.
void weapon::swap_left_hand() {
    if (inventory_item* i = left_hand_item()) i->item_deactivate();
    const uint8_t requested = pending_left_hand_slot();
    if (inventory_item* next = requested != 255 && holder ? holder->find_kind(requested, false) : nullptr)
        next->item_activate();
    fsm.switch_state(57, 1);
}

void weapon::finish_left_hand_change() {
    const uint8_t requested = pending_left_hand_slot();
    const inventory_item* next = requested != 255 && holder ? holder->find_kind(requested, false) : nullptr;
    // Until the new item's hands are ready nothing is changed, so the call can be repeated. The
    // queue may be cleared only after this test, since it is what names the item being waited for.
    if (!next || !next->hands_ready()) return;
    special_slot = 255;
    clear_pending_switches();
    fsm.set_input_state(0, false);
    fsm.apply_input();
    fsm.switch_state(12, 1);
}

bool weapon::answers_action(uint32_t code) const {
    return code == c4_slot && holder && holder->find_kind(c4_slot, true);
}

bool weapon::start_kind_action(uint8_t kind, uint32_t argument) {
    // The charge goes straight to its own action and doesn't pass through the left hand's states
    // or queue.
    if (kind == c4_slot) return holder && c4_dynamite::charge_action(*holder, argument);
    // Without the item the left hand would wait in its state for nothing.
    if (kind != left_hand_lighter || !holder || !holder->find_kind(kind, false)) return false;
    return use_left_hand(kind);
}

void weapon::left_hand_item_stowed(const inventory_item* item) {
    if (!item || item != left_hand_item()) return;
    // States 35 and 36 count as busy in is_busy_with_special but are left out here, so an item
    // stowed during them doesn't force the weapon back to rest.
    if (lh_in(fsm.state, {37, 38, 39, 40, 41, 43})) left_hand_put_away();
}

void weapon::left_hand_put_away() {
    const uint8_t from = fsm.state;
    inventory_item* item = left_hand_item();
    if (hud_anim_debug.get() && item)
        log_printf("* [weapon] %s: left hand puts [%s] away", name_of(*this), name_of(*item));
    // The slot goes first: the item's own put-away tells this weapon again, which then has none.
    special_slot = 255;
    if (item) item->item_deactivate();
    // Left-hand states 35, 37, 39 and 43 become 0, while other values pass through. An input of 37
    // thus becomes 0 with its flag kept; an input of 38 survives this step and is turned into 5
    // below.
    const auto settle = [](uint8_t v) { return lh_in(v, {35, 37, 39, 43}) ? uint8_t(0) : v; };
    fsm.set_target_state(settle(fsm.target()));
    fsm.set_input_state(settle(fsm.input()), (fsm.input_state & item_fsm::input_flag) != 0);
    if (lh_in(fsm.input(), {36, 38, 40, 41})) {
        fsm.set_input_state(5, false);
        fsm.apply_input();
    }
    // Back at rest without the idle's entry action or a word to the listeners.
    fsm.item_fsm::switch_state(0, 1);
    if (hud_anim_debug.get() && from != 0)
        log_printf("* [weapon] %s: state %u (%s) -> 0 (%s)", name_of(*this), from, weapon_state_name(from),
                   weapon_state_name(0));
    if (!suppress_input_reset()) request_input_reset();
    holder_hands_step();
}

namespace {

bool tell_inventory(inventory& inv, uint32_t cue, uint8_t slot, weapon* w) {
    // The cue is the event's index in the weapon description, so these cases must keep the order
    // of the names there.
    switch (cue) {
    case 0:
        return inv.left_hand_prepare_hud(slot, w);
    case 1:
        return inv.left_hand_prepare_hud_drop(slot, w);
    case 2:
        return inv.left_hand_hud_drop(slot, w);
    case 3:
        return inv.left_hand_hud_deactivate(slot, w);
    case 4:
        return inv.left_hand_special_on(slot, w);
    default:
        return inv.left_hand_special_off(slot, w);
    }
}

} // namespace

bool weapon::relay_left_hand_event(const str_shared& event) {
    if (!holder || !weapon_params || !weapon_params->desc_loaded || !event.c_str() || !*event.c_str())
        return false;
    const weapon_desc_params& d = weapon_params->desc;
    for (uint32_t i = 0; i < weapon_desc_params::event_count; ++i) {
        // A cue the description leaves unnamed never matches.
        if (!d.events[i].c_str() || !*d.events[i].c_str() || !(d.events[i] == event)) continue;
        const inventory_item* item = left_hand_item();
        const bool told = tell_inventory(*holder, i, special_slot, this);
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: left hand cue \"%s\" %s [%s]", name_of(*this), event.c_str(),
                       told ? "told" : "finds no item for", item ? name_of(*item) : "");
        // A matching cue counts as relayed even if the inventory found no item for it. The first
        // match ends the search, so of two cues with the same name only the earlier one is sent.
        return true;
    }
    return false;
}

void weapon::on_hud_motion_event(const str_shared& event, float time) {
    inventory_item::on_hud_motion_event(event, time);
    relay_left_hand_event(event);
}

// The base decides first, and state 39 is entered only if it agrees.
bool weapon_magazined_base::special_item_active_a() {
    if (!weapon::special_item_active_a()) return false;
    fsm.switch_state(39, 1);
    return true;
}

bool weapon_magazined_base::special_item_active_b() {
    if (!weapon::special_item_active_b()) return false;
    // The lighter's face palm ends only by its motion's end: without one it would hold the weapon
    // and the lighter for good, so the weapon stays in its left-hand rest.
    if (state_motion_name(43).empty()) return false;
    fsm.switch_state(43, 1);
    return true;
}

// With the left hand at rest in 37 the look goes through 60 instead of 17, and holder_timer_ends
// then leads back to 37 rather than 0, so the item stays out. A call in any other state does
// nothing.
void weapon::holder_timer_begins() {
    const uint8_t s = fsm.state;
    if (s == 0 || s == 1)
        fsm.set_target_state(17);
    else if (s == 37)
        fsm.set_target_state(60);
}

void weapon::holder_timer_ends() {
    const uint8_t s = fsm.state;
    if (s == 16 || s == 17)
        fsm.set_target_state(0);
    else if (s == 59 || s == 60)
        fsm.set_target_state(37);
}

void weapon::holder_action_finished(uint32_t code) {
    // Code 2048 also resets the input to 0 while a special item is active. This comes before the
    // busy test, so it happens even when the motion isn't replayed.
    if (code == 2048 && special_item_active()) {
        fsm.set_input_state(0, false);
        accept_input();
    }
    if (subclass_busy()) return;
    const uint8_t s = fsm.state;
    if (s == 1 && (code == 15 || code == 2048))
        play_state_motion(false);
    else if (s == 0 && (code == 15 || code == 64 || code == 256 || code == 2048))
        play_state_motion(false);
}

// The current left-hand slot may be selected again unless a checked reload blocks it. For other
// slots the item in the left hand decides; with an empty hand, only slot 5 is refused, and only in
// states 16 to 18.
bool weapon::may_select_slot(uint8_t slot, bool check) const {
    if (check && is_reloading()) return false;
    if (slot == special_slot) return true;
    if (const inventory_item* i = left_hand_item()) return i->can_switch();
    return !(slot == 5 && lh_in(fsm.state, {16, 17, 18}));
}

void weapon::switch2_special_idle() {
    // The holder's inventory stands for the holder here: it is what has the item.
    if (inventory_item* item = left_hand_item()) {
        // The hand takes the item out as the weapon goes aside for it.
        if (!item->is_active()) {
            // Activation comes before the motion and may fail to take effect; the motion for 37 is
            // played either way.
            item->item_activate();
            if (hud_anim_debug.get())
                log_printf("* [weapon] %s: left hand takes [%s]%s", name_of(*this), name_of(*item),
                           item->is_active() ? "" : ", which stays off");
        }
        play_motion(state_motion_name(37), 37);
    } else
        special_item_missing();
    anim.ensure_visual(0);
}

void weapon::play_hide_motion() {
    play_motion(state_motion_name(13), 13);
}

// Firing stops before any hiding motion begins. An empty left hand plays motion 13; with an item
// it is 42, except that a timed hide whose target is 62 is played out as 62.
void weapon::switch2_hiding(bool timer) {
    stop_firing();
    if (has_hud_visual()) play_action_sound(6, ignore_ai_type(), 0, 1, "weapon::switch2_hiding");
    if (!left_hand_item()) return play_hide_motion();
    if (timer && fsm.target() == 62)
        anim.play_out(true, 62);
    else
        play_motion(state_motion_name(42), 42);
}
