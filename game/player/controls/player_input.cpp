// The player's key actions: the movement keys set and clear the requested flags; the queued events
// are replayed once a frame, in their order.
#include "core/math/engine_random.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/player/player_classes.h"
#include "game/items/item_classes.h"
#include "game/items/item_parts.h"
#include "game/npc/actor/hands_request.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/weapons/weapon_classes.h"
#include "game/world/world_object_interfaces.h"

// Turns timed input events into movement request bits, HUD calls and inventory keys for the
// player. A press is offered to the HUD first, then to the level, a controllable parent, the
// ladder and the held item, then to the player's own keys, and last to the movement switch. A
// release handles the player's own keys before it goes down that same chain. Keys with both a tap
// and a long-press meaning work through the delayed call queue: the press queues the long action,
// and a release that still finds it queued counts as a tap. The press and release cases of such a
// key therefore have to be changed together.
extern console_var<int32_t> d_popup_delay;

namespace {

// These codes are matched against the action in each input event. held_item_action lists some of
// them as plain numbers (27, 30, 35, 67 and 68 are wpn_4, aim, use, rui and hui here), so
// renumbering has to be done in both places.
enum : uint32_t {
    action_forward = 1,
    action_back = 2,
    action_lstrafe = 3,
    action_rstrafe = 4,
    action_jump = 11,
    action_crouch = 12,
    action_crouch_toggle = 13,
    action_sprint = 14,
    action_sprint_toggle = 15,
    action_accel = 16,
    action_camera_first = 19,
    action_camera_look = 20,
    action_camera_free = 21,
    action_wpn_4 = 27,
    action_aim = 30,
    action_time = 33,
    action_wpn_light = 34,
    action_use = 35,
    action_drop = 37,
    action_map_key = 41,
    action_gasmask_key = 42,
    action_nightvision_key = 43,
    action_medkit = 44,
    action_wpn_next = 47,
    action_wpn_prev = 48,
    action_filter = 53,
    action_dynamite = 55,
    action_claymore = 61,
    action_c4 = 63,
    action_lighter = 66,
    action_rui = 67,
    action_hui = 68,
    action_popup_devices = 69,
    action_popup_weapons = 70,
    action_fastdrop_prev = 71,
    action_fastdrop_next = 72,
    action_golden_ammo = 73,
    action_normal_ammo = 74,
    action_pumping = 75,
    action_charger_key = 76,
    action_facepalm = 77,
};

// Tells whether the pad is active now. This is separate from the pad argument of the handlers,
// which comes from a bit in the single event; the two can differ, and the key cases test one or
// the other on purpose of their own branch.
bool pad_mode() {
    return g_input && g_input->pad_active();
}

// The keys scrambling replaces, in the order of the replacement list.
constexpr uint32_t scrambled_keys[6] = {action_forward, action_back, action_lstrafe,
                                        action_rstrafe, action_jump, action_crouch};

// A random number below n from the shared step, taking 15 more bits a step while n needs them.
uint32_t random_below(uint32_t n) {
    // n must not be zero, because of the final modulo; the shuffle passes 2 or more. For n = 6 one
    // step is enough, since 0x8000 already covers it; for n = 100000 a second step widens the
    // range to 2^30.
    uint64_t r = engine_random_step(), range = 0x8000;
    while (range < n) {
        r = (r << 15) | engine_random_step();
        range <<= 15;
    }
    return uint32_t(r % n);
}

} // namespace

// A repeated call with the same state returns at once, so the keys are shuffled only on the change
// from off to on. Switching off keeps the codes, because releases of keys pressed while scrambled
// still look them up.
void cplayer::scramble_controls(bool on) {
    if (flags0[7] == on) return;
    flags0[7] = on;
    if (!on) return;
    // The list is filled from the plain keys only the first time; later shuffles start from the
    // order the previous one left.
    if (scrambled_size == 0) {
        for (uint32_t i = 0; i < 6; ++i)
            scrambled_codes[i] = scrambled_keys[i];
        scrambled_size = 6;
    }
    // Swaps each entry with a random one at or before it, so the list stays a permutation and no
    // action is lost or doubled. From 1, 2, 3, 4, 11, 12, the step i = 1 with j = 0 gives 2, 1, 3,
    // 4, 11, 12: the forward key now means back.
    for (uint32_t i = 1; i < scrambled_size; ++i) {
        const uint32_t j = random_below(i + 1);
        const uint32_t t = scrambled_codes[i];
        scrambled_codes[i] = scrambled_codes[j];
        scrambled_codes[j] = t;
    }
}

// Finds the key's position in the plain list and returns the code at that position in the shuffled
// one; other actions come back unchanged. Presses are replaced while scrambling is on, but
// releases while replaced presses are still counted, so a key pressed under scrambling and let go
// after it ended clears the bit it set.
uint32_t cplayer::scrambled_action(uint32_t action, bool press) {
    if (press ? !flags0[7] : scrambled_presses == 0) return action;
    for (uint32_t i = 0; i < 6 && i < scrambled_size; ++i) {
        if (scrambled_keys[i] != action) continue;
        if (press)
            ++scrambled_presses;
        else
            --scrambled_presses;
        return scrambled_codes[i];
    }
    return action;
}

// ---- the quick actions ---------------------------------------------------------------------------

namespace {

// How long a quick-action key must be held for its long-press action.
constexpr uint32_t quick_hold_ms = 300;

// Queueing and cancelling both build their delegate here, so that the one given to remove matches
// the one that was added.
template <void (cplayer::*F)()> delegate quick_call(cplayer* p) {
    return make_member_delegate<F>(p, delegate::tag_entity);
}

// Saved games name the queued quick actions; the spelling is part of the saved format.
member_callback_registration quick_charger_cb("cplayer:action_charger",
                                              member_function<&cplayer::action_charger>(),
                                              callback_kind::entity);
member_callback_registration quick_gasmask_cb("cplayer:action_gasmask",
                                              member_function<&cplayer::action_gasmask>(),
                                              callback_kind::entity);
member_callback_registration quick_map_cb("cplayer:action_map", member_function<&cplayer::action_map>(),
                                          callback_kind::entity);
member_callback_registration quick_nightvision_cb("cplayer:action_nightvision",
                                                  member_function<&cplayer::action_nightvision>(),
                                                  callback_kind::entity);
member_callback_registration quick_devices_cb("cplayer:popup_devices_delay",
                                              member_function<&cplayer::popup_devices_delay>(),
                                              callback_kind::entity);
member_callback_registration quick_weapons_cb("cplayer:popup_weapons_delay",
                                              member_function<&cplayer::popup_weapons_delay>(),
                                              callback_kind::entity);
member_callback_registration quick_drop_cb("cplayer:show_fast_drop",
                                           member_function<&cplayer::show_fast_drop>(),
                                           callback_kind::entity);
member_callback_registration quick_throwing_cb("cplayer:show_throwing_wpn",
                                               member_function<&cplayer::show_throwing_wpn>(),
                                               callback_kind::entity);

// Removing the call before adding it keeps one entry per action and restarts its delay on a new
// press. The methods queued in this code all have a registration above; a newly queued one needs
// its own so that a saved game can name it.
template <void (cplayer::*F)()> void queue_quick(cplayer* p, uint32_t delay_ms) {
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        const delegate d = quick_call<F>(p);
        q->remove(d);
        q->add(d, g_engine.timer.game_ms + delay_ms);
    }
}

// True when the call was still queued: the key was let go before its long press.
template <void (cplayer::*F)()> bool cancel_quick(cplayer* p) {
    delayed_call_queue* q = delayed_call_queue::instance();
    return q && q->remove(quick_call<F>(p));
}

bool input_network_game() {
    return g_engine.network != 0;
}

} // namespace

// Gives null for a player that is not the level's, or when there is no game or HUD, so callers
// test the result before use.
ihud_manager* cplayer::own_hud() const {
    return is_level_player() && g_game ? g_game->hud : nullptr;
}

// False means that there is no inventory or that it did not take the key; the press and release
// handlers then go on to their next step.
bool cplayer::key_action(uint32_t code, bool pressed) {
    inventory* inv = get_inventory();
    return inv && inv->on_key_action(code, pressed);
}

// With a mask and a filter there is nothing to show. A mask without a filter notifies panel 4; no
// mask notifies panel 3, whatever the filter.
void cplayer::gasmask_hint(bool carried, bool filter) {
    if (carried && filter) return;
    if (ihud_manager* hud = own_hud()) hud->notify_item_panel(carried ? 4u : 3u, false);
}

// Shows the weapon and ammo boxes only for a change between ordinary hand kinds. Going from 2 to 3
// shows them; going from 22 or 11 to 2, or from 2 to 5, shows nothing.
void cplayer::notify_active_item(uint8_t old_kind, uint8_t new_kind, inventory_item*, inventory_item*) {
    ihud_manager* hud = own_hud();
    if (!hud) return;
    constexpr uint8_t no_kind = 22, quick_knife = 11;
    bool hands_kind = false;
    for (const uint8_t k : {0, 1, 2, 3, 9, 11, 13, 14, 16})
        hands_kind = hands_kind || new_kind == k;
    if (!hands_kind || old_kind == no_kind || old_kind == quick_knife || new_kind == quick_knife) return;
    hud->show_weapon_box();
    hud->show_ammo_box();
}

// Runs from the queue after a long press and directly from the charger key or the pad's popup
// button. If the inventory takes the key, the charger's own action starts, with 1 for the pad and
// 0 otherwise. If it refuses, the hint appears only for a charger that is carried and not in use.
void cplayer::action_charger() {
    inventory* inv = get_inventory();
    if (!inv) return;
    inventory_item* charger = inv->find_kind(charger_slot, true);
    if (inv->on_key_action(action_charger_key, true)) {
        if (charger) charger->start_kind_action(charger_slot, pad_mode() ? 1u : 0u);
        return;
    }
    if (charger && !charger->is_in_use())
        if (ihud_manager* hud = own_hud()) hud->show_charger_hint();
}

void cplayer::action_gasmask() {
    key_action(action_gasmask_key, true);
}

void cplayer::action_map() {
    key_action(action_map_key, true);
}

void cplayer::action_nightvision() {
    // Set before the key is sent, as in the press handler, so that whatever the inventory runs
    // inside that call already sees it.
    nightvision_asked = true;
    key_action(action_nightvision_key, true);
}

// The second stage of the popup, run once the delay is over. It asks again whether the popup can
// open, since that may have changed while the call waited.
void cplayer::popup_devices_delay() {
    ihud_manager* hud = own_hud();
    if (hud && hud->gpad_can_open()) hud->open_gpad_popup(false);
}

void cplayer::popup_weapons_delay() {
    ihud_manager* hud = own_hud();
    if (!hud) return;
    // On the pad the call with true was already made when the button went down; for the keyboard
    // both calls are made here, one after the other.
    if (!pad_mode()) hud->open_weapon_screen(true);
    hud->open_weapon_screen(false);
}

void cplayer::show_fast_drop() {
    if (ihud_manager* hud = own_hud()) hud->show_quick_drop(true);
}

// Makes the first call at once and leaves the second, with false, to the queue. A release within
// d_popup_delay cancels that second call and counts as a tap.
void cplayer::start_devices_popup() {
    if (ihud_manager* hud = own_hud()) hud->open_gpad_popup(true);
    queue_quick<&cplayer::popup_devices_delay>(this, uint32_t(d_popup_delay.get()));
}

void cplayer::start_weapons_popup() {
    ihud_manager* hud = own_hud();
    // With the screen already open nothing is queued, so its release is not taken for a tap.
    if (hud && hud->weapon_screen_open()) return;
    if (hud && pad_mode()) hud->open_weapon_screen(true);
    queue_quick<&cplayer::popup_weapons_delay>(this, uint32_t(d_popup_delay.get()));
}

void cplayer::use_medkit() {
    key_action(action_medkit, true);
    if (ihud_manager* hud = own_hud()) hud->touch_item_panel(0, false);
}

// With the mask worn, both forms of the call ask the hands item to wipe the glass. Without it only
// the false form acts, by sending the mask key; the tap of the devices key and the facepalm key
// pass true and then do nothing.
void cplayer::gasmask_key(bool pressed) {
    inventory* inv = get_inventory();
    if (inv && inv->gas_mask_worn()) {
        // The weapon in the hands wipes the glass, where it has the motion for it.
        if (inventory_item* w = inv->active_weapon() ? inv->hands_item(1, false, false) : nullptr)
            w->start_kind_action(gasmask_slot, 0);
        return;
    }
    if (!pressed) action_gasmask();
}

// ---- press and release ----------------------------------------------------------------------------

bool cplayer::dispatch_action(uint32_t action, uint32_t mode, uint32_t argument) {
    const bool press = mode == 1 || mode == 5;
    // A release of aim while the firearm holds its aim lock goes to the firearm alone.
    bool aim_locked = false;
    if (!press && action == action_aim)
        if (inventory_item* i = held_item(); i && i->is_aimed() && i->in_special_state()) aim_locked = true;
    if (!aim_locked && g_level && g_level->on_action(action, press ? 1u : 2u, argument, get_self_ref()))
        return true;
    if (!is_alive()) return false;
    if (controllable_interface* c = parent.is_alive() ? parent.get<uobject>()->as_controllable() : nullptr;
        c && c->action_hook(action, mode, argument))
        return true;
    if (ladder_interface* l = ladder_of(ladder); l && l->action_hook(action, press)) return true;
    // The hands lock stops presses only. Releases still reach the held item, so a key that was
    // down when the lock began can be let go.
    if (press)
        if (ihud_manager* hud = own_hud(); hud && hud->hands_lock() != 0) return false;
    return held_item_action(action, press);
}

bool cplayer::on_action_press(uint32_t action, uint32_t a, uint32_t b, bool pad) {
    ihud_manager* hud = own_hud();
    if (hud && !pad && hud->gpad_popup_open()) hud->gpad_translate_button(action, a, b, 0);
    if (hud && hud->on_key(action, 1)) {
        // The HUD took this key, so a weapon screen still waiting in the queue must not open
        // afterwards.
        cancel_quick<&cplayer::popup_weapons_delay>(this);
        return true;
    }
    if (hud && hud->panel_key(action, 1)) {
        // Drops every movement request when a panel takes a press. The release handler returns
        // early when the panel takes the release, so a bit left set here could stay set after its
        // key is up.
        move_state_target = move_state_tapped = 0;
        return true;
    }
    if (dispatch_action(action, pad ? 5u : 1u, b)) return true;
    inventory* inv = get_inventory();
    if (!is_alive() || (inv && inv->charger_only())) return false;
    const bool pad_on = pad_mode();
    // Cases that return end the press here; those that break go on to the movement switch, which
    // reports false for keys it does not list.
    switch (action) {
    case action_wpn_light:
        cancel_quick<&cplayer::popup_devices_delay>(this);
        if (pad_on)
            switch_torch();
        else
            queue_quick<&cplayer::action_charger>(this, quick_hold_ms);
        break;
    case action_map_key: {
        inventory_item* held = held_item();
        // The map waits for a long press only where a tap has another use: outside network games,
        // on the keyboard, with a held item that answers the lighter slot. In other cases it opens
        // at once, and the release then finds nothing to cancel.
        if (!input_network_game() && !pad_on && held && held->answers_action(lighter_slot))
            queue_quick<&cplayer::action_map>(this, quick_hold_ms);
        else
            key_action(action_map_key, true);
        return true;
    }
    case action_gasmask_key:
        if (pad_on)
            key_action(action_gasmask_key, true);
        else
            queue_quick<&cplayer::action_gasmask>(this, quick_hold_ms);
        return true;
    case action_nightvision_key: {
        inventory_item* held = held_item();
        // Refused with empty hands or while the held item is busy or in the middle of an action.
        if (!held || held->is_busy() || held->has_running_action()) return false;
        nightvision_asked = true;
        key_action(action_nightvision_key, true);
        return true;
    }
    case action_filter:
    case action_claymore:
    case action_c4:
        key_action(action, true);
        break;
    case action_dynamite:
        queue_quick<&cplayer::show_fast_drop>(this, quick_hold_ms);
        break;
    case action_lighter:
        // While the popup is open, a pad press of this key does not light the lighter.
        if (hud && hud->gpad_popup_open() && pad) break;
        cancel_quick<&cplayer::popup_devices_delay>(this);
        key_action(action_lighter, true);
        return true;
    case action_time:
        // The look at the wrist timer while the key is held: the weapon in the hands goes aside
        // for it.
        if (weapon* w = held_item() ? held_item()->item_weapon() : nullptr) w->holder_timer_begins();
        return true;
    case action_popup_devices:
        if (hud && hud->hands_lock() == 0) {
            if (hud->on_key(action, 1))
                hud->open_gpad_popup(true);
            else if (hud->gpad_can_open() && !pad)
                start_devices_popup();
        }
        break;
    case action_popup_weapons: {
        // The pad's popup button doubles as the charger key, as its release does; on the keyboard
        // the light key holds the charger and this key always opens the weapon screen.
        inventory_item* charger = pad_on && inv ? inv->find_kind(charger_slot, true) : nullptr;
        if (charger && charger->is_available()) {
            if (!charger->is_busy()) action_charger();
        } else if (hud && hud->hands_lock() == 0) {
            if (hud->gpad_popup_open())
                hud->open_weapon_screen(true);
            else if (hud->gpad_can_open() && !pad)
                start_weapons_popup();
        }
        break;
    }
    case action_charger_key:
        action_charger();
        break;
    case action_facepalm:
        gasmask_key(true);
        break;
    default:
        // Movement keys pass through here too, so an inventory that takes one keeps its request
        // bit from being set.
        if (key_action(action, true)) return true;
        // A pad's kit button doubles as the fourth weapon key outside the popup.
        if (action == action_medkit && pad_on && !(hud && hud->gpad_popup_open()))
            return dispatch_action(action_wpn_4, pad ? 5u : 1u, b);
        break;
    }
    // Replaced only after the keys above are handled, so scrambling changes what the movement
    // switch sees and leaves the item and HUD keys alone. With 11 in the first place, the forward
    // key jumps.
    action = scrambled_action(action, true);
    uint32_t& r = move_state_target;
    const uint32_t ladder_bit = ladder_linked() ? move_ladder : 0u;
    // A sprint blocked by damage waits for its time to pass.
    const bool sprint_blocked = flags0[sprint_damage_flag] && g_engine.timer.game_ms < sprint_damage_until;
    // A direction or jump let go within the frame of its press still counts for that frame.
    uint32_t& tapped = move_state_tapped;
    switch (action) {
    case action_forward:
        r |= move_forward | ladder_bit;
        tapped |= move_forward | ladder_bit;
        // The grab may drop the forward request again (taken on from above the ladder's top).
        if (!ladder_bit && in_ladder_zone()) enter_ladder_from_zone();
        return true;
    case action_back:
        r |= move_back | ladder_bit;
        tapped |= move_back | ladder_bit;
        return true;
    case action_lstrafe:
        r |= move_left;
        tapped |= move_left;
        return true;
    case action_rstrafe:
        r |= move_right;
        tapped |= move_right;
        return true;
    case action_jump:
        r |= move_jump;
        tapped |= move_jump;
        return true;
    case action_crouch:
        r |= move_crouch;
        return true;
    case action_crouch_toggle:
        // Each press flips the request, and the release has no case for this key, so the crouch
        // lasts until the next press.
        r ^= move_crouch;
        return true;
    case action_sprint:
        // The crouch request is dropped even when the sprint itself is blocked. With
        // sprint_damage_until at 5000, a press at 4900 only ends the crouch, while one at 5000
        // sprints and clears the damage flag.
        r &= ~move_crouch;
        if (sprint_blocked) return true;
        r |= move_sprint;
        flags0[sprint_damage_flag] = false;
        return true;
    case action_sprint_toggle:
        if (sprint_blocked) return true;
        r ^= move_sprint;
        flags0[sprint_damage_flag] = false;
        return true;
    case action_accel:
        r |= move_walk;
        return true;
    case action_camera_first:
    case action_camera_look:
    case action_camera_free:
        if (view_camera)
            view_camera->set_active(action == action_camera_first  ? camera_first_eye
                                    : action == action_camera_look ? camera_look
                                                                   : camera_free,
                                    0.0f, 0);
        return true;
    case action_use:
    case action_rui:
    case action_hui:
        on_use_pressed(action == action_rui, action == action_hui);
        return true;
    case action_drop:
        return true;
    // Reached after the inventory declined the key above, from the keyboard or from a pad with the
    // popup open; a pad outside the popup has already left through the fourth weapon key.
    case action_medkit:
        use_medkit();
        return true;
    case action_wpn_next:
    case action_wpn_prev:
        if (hud) action == action_wpn_next ? hud->ribbon_next() : hud->ribbon_prev();
        return true;
    case action_fastdrop_prev:
    case action_fastdrop_next:
        if (hud) hud->quick_step(action == action_fastdrop_next ? 1 : -1);
        return true;
    default:
        return false;
    }
}

bool cplayer::on_action_release(uint32_t action, uint32_t a, uint32_t b, bool pad) {
    ihud_manager* hud = own_hud();
    bool translated = false;
    // A press the popup translated is translated on its release too, even once it closed.
    if (hud && (hud->gpad_popup_open() || hud->gpad_has_remaps()))
        translated = hud->gpad_translate_button(action, a, b, 2);
    if (hud && hud->panel_key(action, 2)) return true;
    // A round type chosen in the popup gets its press sent here; the release follows on the normal
    // path below, so both halves are offered in order.
    if (translated && (action == action_golden_ammo || action == action_normal_ammo))
        dispatch_action(action, pad ? 5u : 1u, b);
    // For a dead player only the level's hook can still take the release; the request bits are
    // left as they are.
    if (!is_alive()) return dispatch_action(action, 2, b);
    const bool pad_on = pad_mode();
    switch (action) {
    case action_wpn_light:
        // A successful cancel means less than 300 ms passed, so the tap switches the torch. On the
        // pad the press already switched it, and nothing is left to do here.
        if (cancel_quick<&cplayer::action_charger>(this))
            switch_torch();
        else if (!pad_on)
            key_action(action_wpn_light, false);
        break;
    case action_map_key:
        // Let go before the long press: the tap lights the lighter.
        if (cancel_quick<&cplayer::action_map>(this))
            key_action(action_lighter, true);
        else
            key_action(action_map_key, false);
        break;
    case action_gasmask_key:
        // A tap wipes the glass if the mask is worn and otherwise sends the mask key, as the long
        // press would. Once the long press has run, only the release is passed on.
        if (cancel_quick<&cplayer::action_gasmask>(this))
            gasmask_key(false);
        else
            key_action(action_gasmask_key, false);
        break;
    case action_nightvision_key:
        break;
    case action_time:
        if (weapon* w = held_item() ? held_item()->item_weapon() : nullptr) w->holder_timer_ends();
        break;
    case action_dynamite:
        // The tap sends the press form to the inventory, because the press handler queued only the
        // long action. After a long press the quick drop is showing and is hidden instead.
        if (cancel_quick<&cplayer::show_fast_drop>(this))
            key_action(action_dynamite, true);
        else if (hud)
            hud->show_quick_drop(false);
        break;
    case action_popup_devices:
        if (pad) {
            key_action(action, false);
            break;
        }
        // Let go before the delay: the tap wipes the mask's glass. The popup is closed in both
        // cases, since its first stage opened with the press.
        if (cancel_quick<&cplayer::popup_devices_delay>(this)) gasmask_key(true);
        if (hud) hud->close_gpad_popup();
        break;
    case action_popup_weapons: {
        if (pad) {
            key_action(action, false);
            break;
        }
        // Cancelled before anything else, so the screen cannot open after the button is up,
        // whichever branch follows.
        const bool queued = cancel_quick<&cplayer::popup_weapons_delay>(this);
        if (pad_on && queued) {
            inventory* inv = get_inventory();
            inventory_item* charger = inv ? inv->find_kind(charger_slot, true) : nullptr;
            if (charger && charger->is_available()) {
                if (!charger->is_busy()) key_action(action_charger_key, false);
            } else if (hud) {
                // A quick tap on the pad without an available charger steps to the next weapon
                // instead of opening the screen.
                hud->ribbon_next();
            }
        }
        if (hud) hud->close_weapon_screen();
        break;
    }
    case action_pumping:
    case action_charger_key:
        // On the pad the release ends here and goes to neither the inventory nor the held item.
        if (pad_on) return true;
        if (key_action(action, false)) return true;
        break;
    default:
        if (key_action(action, false)) return true;
        break;
    }
    // Mapped back through the same list as the press, so the bit cleared below is the one the
    // press set.
    action = scrambled_action(action, false);
    if (dispatch_action(action, pad ? 6u : 2u, b)) return true;
    uint32_t& r = move_state_target;
    const uint32_t ladder_bit = ladder_linked() ? move_ladder : 0u;
    switch (action) {
    case action_forward:
        r &= ~(move_forward | ladder_bit);
        return true;
    case action_back:
        r &= ~(move_back | ladder_bit);
        return true;
    case action_lstrafe:
        r &= ~move_left;
        return true;
    case action_rstrafe:
        r &= ~move_right;
        return true;
    case action_jump:
        r &= ~move_jump;
        return true;
    case action_crouch:
        r &= ~move_crouch;
        return true;
    case action_sprint:
        // A pad keeps sprinting until the stick lets go.
        r &= ~move_passed;
        if (!pad_mode()) r &= ~move_sprint;
        return true;
    case action_accel:
        r &= ~move_walk;
        return true;
    case action_use:
    case action_rui:
    case action_hui:
        on_use_released(false, action == action_hui);
        return true;
    default:
        return false;
    }
}

bool cplayer::held_item_action(uint32_t action, bool press) {
    // Fire, aim and the held item's own keys go to its state machine (32, 73 and 74: the rifles'
    // change of the kind of rounds; 75 the air weapons' pump).
    switch (action) {
    case 27:
    case 29:
    case 30:
    case 31:
    case 32:
    case 35:
    case 67:
    case 68:
    case action_golden_ammo:
    case action_normal_ammo:
    case action_pumping:
        break;
    case action_time:
        // The charger in the hands brings its meter up on the wrist-look key; with anything else
        // the key stays the wrist timer's.
        if (!held_item() || !held_item()->item_charger()) return false;
        break;
    default:
        return false;
    }
    inventory_item* item = held_item();
    item_fsm* fsm = item ? item->item_state_machine() : nullptr;
    // Empty hands, or an item without a state machine, leave the action to the caller.
    if (!fsm) return false;
    const uint32_t flags = press ? 1u : 2u;
    const bool linked = fsm->pre_input(action, flags);
    // on_input stands first so that it runs even when pre_input has already taken the action; with
    // the operands swapped, a true linked would skip it.
    return fsm->on_input(action, flags, 0) || linked;
}

// Works from the front of the list and stops at the first event later than now, so an event behind
// it waits even if its own time has come. The time is read once, before the loop.
void cplayer::run_delayed_input() {
    u_vector<input_event>& list = input_events.current;
    const int32_t now = int32_t(g_engine.timer.game_ms);
    while (!list.empty() && list[0].time <= now) {
        // Copied and erased before it is handled, because erasing ends the life of the entry and
        // the handler may change the list.
        const input_event e = list[0];
        list.erase(0);
        // The top bit marks a pad event and the other 31 hold the action: 0x8000001E is action 30,
        // aim, from the pad.
        const uint32_t action = uint32_t(e.action) & 0x7FFFFFFFu;
        const bool pad = (uint32_t(e.action) & 0x80000000u) != 0;
        if (e.kind == 0)
            on_action_press(action, uint32_t(e.a), uint32_t(e.b), pad);
        else if (e.kind == 1)
            on_action_release(action, uint32_t(e.a), uint32_t(e.b), pad);
        else
            on_action_hold(action, uint32_t(e.a), uint32_t(e.b), pad);
    }
}
