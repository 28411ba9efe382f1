// The hands keys of the level's player: each handler checks whether its wish is possible now and
// writes it into the pending request; the hands machine then carries it out. Scripts ask for an
// item by slot kind through use_kind.
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/cgame.h"

namespace {

// Codes compared with the one on_key_action receives. A new code needs a case in known_key as well
// as in handle, otherwise its key does nothing.
enum : uint32_t {
    key_wpn_2 = 25,
    key_wpn_3 = 26,
    key_wpn_light = 34,
    key_map = 41,
    key_gasmask = 42,
    key_nightvision = 43,
    key_medkit = 44,
    key_inventory = 46,
    key_filter = 53,
    key_wpn_dynamite = 55,
    key_wpn_fast_knife = 56,
    key_wpn_claymore = 61,
    key_heap = 62,
    key_wpn_c4 = 63,
    key_special = 64,
    key_lighter = 66,
    key_charger = 76,
};

bool key_pad_active() {
    return g_input && g_input->pad_active();
}

bool key_network_game() {
    return g_engine.network != 0;
}

} // namespace

void player_inventory::push_weapon_key(uint16_t index) {
    // The list holds at most 0xFFFF entries, and a press beyond that, or one for which no storage
    // can be had, is silently not recorded. An index already in the list is added again.
    if (weapon_key_order.size() >= 0xFFFFu) return;
    // Grows by half its capacity, as the other hands lists do.
    if (weapon_key_order.size() == weapon_key_order.capacity()) {
        const uint32_t cap = weapon_key_order.capacity();
        // Capacity 4 grows to 6. Halving 0 or 1 adds nothing, so those grow by one instead, and
        // the result is cut to 0xFFFF.
        uint32_t next = cap + (cap >> 1);
        if (next <= cap) next = cap + 1;
        if (next > 0xFFFFu) next = 0xFFFFu;
        if (!weapon_key_order.reserve_exact(next)) return;
    }
    weapon_key_order.push_back(index);
}

void player_inventory::remove_weapon_key(uint16_t index) {
    for (uint32_t i = 0; i < weapon_key_order.size(); ++i)
        if (weapon_key_order[i] == index) {
            // The last entry fills the hole, so the remaining entries may change order: removing 0
            // from 0, 1, 2 leaves 2, 1. Only the first match goes, so an index pushed twice stays
            // in once, and an index that is absent changes nothing.
            weapon_key_order[i] = weapon_key_order[weapon_key_order.size() - 1];
            weapon_key_order.pop_back();
            return;
        }
}

// The common gate of the quick actions: the current request is idle, no item is incoming, no
// transfer is queued, and the hands are either empty or hold an item that runs no action and can
// be switched.
bool player_inventory::free_for_quick_action() {
    if (!current_request().is_idle() || pending.incoming_item) return false;
    pending.lock_transfers();
    // The transfer list is read only between the lock and the unlock. The answer is kept in a
    // local so that the lock is released before the early return.
    const bool queued = !pending.transfers.empty();
    pending.unlock_transfers();
    if (queued) return false;
    inventory_item* i = hands_item();
    return !i || (!i->has_running_action() && i->can_switch());
}

namespace {

// One key's view of the inventory: the current state C, the pending request P and the shared
// checks the handlers combine.
struct key_context {
    // All three members are references, so a write to p lands directly in the inventory's pending
    // request. A handler returns true to have its caller run the hands update. It returns false
    // when it refused, and also when the weapon or item in the hands plays the action itself and
    // nothing was written to p.
    player_inventory& inv;
    const hands_request& c;
    hands_request& p;

    bool allows(uint32_t bit) const { return inv.current_allows(bit); }
    bool busy() const { return inv.quick_action_busy(); }
    bool held(uint8_t kind) const { return inv.find_kind(kind, true) != nullptr; }
    bool item_idle() {
        inventory_item* i = inv.hands_item();
        return !i || !i->has_running_action();
    }
    // The weapon in the hands as an item, or none.
    inventory_item* weapon_item() { return inv.active_weapon() ? inv.hands_item(1, false, false) : nullptr; }
    // With the pad active and the charger at 1, taking a weapon or the map also asks for charger
    // state 5, the same value a second press of the charger key writes.
    void charger_rule() {
        if (key_pad_active() && c.charger_is(1)) p.charger = 5;
    }
    // Writes the wish without checking that the item is held or allowed, so callers check first.
    bool take(uint16_t index) {
        p.item = index;
        p.action = 1;
        return true;
    }
    // A firearm by index: its kind must be held.
    bool take_weapon(uint16_t index, bool pressed) {
        // The key order is updated before any check, so a press that is refused below is still
        // recorded. Index 0 is not recorded here; network_weapon_key and weapon_cycle push it
        // themselves.
        if (index == 1 || index == 2) {
            if (pressed)
                inv.push_weapon_key(index);
            else
                inv.remove_weapon_key(index);
        }
        if (!pressed) return false;
        if (index == 2 && key_network_game()) return false;
        if (!held(kind_of_index(index))) return false;
        charger_rule();
        return take(index);
    }
    // The weapon of the second history entry, in a network game's toggle.
    bool take_history() {
        // With fewer than two entries h becomes 0xFFFF, which skips the held check and ends as
        // index 1. An h of 3 must be held as 3 and also ends as index 1, while 0, 1 and 2 are
        // asked for as they are.
        const uint16_t h =
            inv.history_count >= 2 ? inv.history[inv.history_count - 2].item : uint16_t(0xFFFF);
        if (h <= 3 && !held(kind_of_index(h))) return false;
        p.action = 1;
        p.item = h > 2 ? 1 : h;
        return true;
    }

    bool medkit() {
        if (!allows(0x80) || busy() || !inv.can_use_medkit(false) || !inv.free_for_quick_action())
            return false;
        p.medkit = 1;
        return true;
    }
    bool gasmask() {
        if (busy() || !allows(0x10) || !inv.free_for_quick_action()) return false;
        // The key acts on two states only: a mask at 1 is asked to go to 5, and one at 255 to 1.
        // Any other state refuses the key.
        if (c.gasmask == 1) {
            p.gasmask = 5;
            return true;
        }
        if (c.gasmask != 255) return false;
        if (inv.can_use_gasmask(true, true)) {
            p.gasmask = 1;
            if (inv.owner_part) inv.owner_part->gasmask_hint(true, true);
            return true;
        }
        // The refusal still reports to the owner which part is there: whether a mask is held and
        // whether the filter supply is above zero.
        if (inv.owner_part) inv.owner_part->gasmask_hint(held(gasmask_slot), inv.filter_supply() != 0);
        return false;
    }
    bool nightvision() {
        if (!item_idle() || busy() || !allows(0x20) || !c.is_idle()) return false;
        if (inventory_item* w = weapon_item(); w && w->in_special_state()) return false;
        // States 4 and 1 swap with each press. From 255 the wish is written by
        // night_vision_allowed, which is why its result can be returned directly.
        if (c.nightvision == 4) {
            p.nightvision = 1;
            return true;
        }
        if (c.nightvision == 1) {
            p.nightvision = 4;
            return true;
        }
        // Goggles carried but not worn are put on first.
        if (c.nightvision == 255) return inv.night_vision_allowed();
        return false;
    }
    bool filter() {
        if (!allows(0x10) || !inv.can_change_filter(true) || !c.is_idle() || busy()) return false;
        inventory_item* w = weapon_item();
        // The weapon plays the change itself where it has the action.
        if (w && w->answers_action(filter_slot) && !w->in_special_state() &&
            w->start_kind_action(filter_slot, 0))
            return true;
        // Reached when no weapon is active, when the weapon lacks the filter action or is in its
        // special state, and when it refused to start. The hands machine then gets the change as
        // an ordinary request.
        p.filter = 1;
        return true;
    }
    bool map() {
        if (busy() || !allows(0x40) || !inv.free_for_quick_action()) return false;
        // A press with the map already in the hands asks for action 5 on index 3, and clears the
        // listed one-shot wishes so that they are not carried along with it.
        if (c.weapon_is(3, 1)) {
            p.item = 3;
            p.action = 5;
            p.filter = p.dynamite = p.fast_knife = p.drop_knife = p.claymore = p.heap = 0;
            return true;
        }
        if (!held(map_slot)) return false;
        charger_rule();
        return take(3);
    }
    // Works as a hold key. A press starts the charger, or asks for 5 when it is already at 1; a
    // release asks for 5 whenever the current state is not 255. The release does not test for an
    // idle request, so it also counts while the hands are occupied.
    bool charger(bool pressed) {
        if (pressed) {
            if (!c.is_idle()) return false;
            if (c.charger_is(1)) {
                p.charger = 5;
                return true;
            }
            if (inv.can_use_charger(true) && allows(0x1000)) {
                p.charger = 1;
                return true;
            }
            return false;
        }
        if (c.charger != 255) {
            p.charger = 5;
            return true;
        }
        // Here the current state is still 255, so the hands have not taken up the press. The wish
        // is withdrawn by setting 1 back to 255, but only while the mask and goggles wishes are at
        // rest values and no one-shot is pending.
        const bool settled = (p.gasmask == 1 || p.gasmask == 255) &&
                             (p.nightvision == 1 || p.nightvision == 4 || p.nightvision == 255) &&
                             !p.any_one_shot();
        if (p.charger == 1 && settled) {
            p.charger = 255;
            return true;
        }
        return false;
    }
    bool fast_knife() {
        if (!inv.free_for_quick_action()) return false;
        if (inv.owner_part && inv.owner_part->weapons_blocked()) return false;
        if (!item_idle() || !allows(0x800) || busy() || !held(macheta_slot)) return false;
        p.fast_knife = 1;
        return true;
    }
    bool heap() {
        if (!inv.can_use_heap(true) || busy() || !c.is_idle()) return false;
        p.heap = 1;
        return true;
    }
    // Never reports a change: the weapon plays the charge.
    bool c4() {
        if (!allows(0x40000) || !c.is_idle() || !inv.can_place_c4(true) || busy()) return false;
        inventory_item* w = weapon_item();
        if (!w) return false;
        // A keepsake of the c4 kind starts the action with second argument 1 and without asking
        // answers_action. Otherwise the weapon must answer the action, and it gets 0.
        if (inv.keepsake_of_kind(c4_slot))
            w->start_kind_action(c4_slot, 1);
        else if (w->answers_action(c4_slot))
            w->start_kind_action(c4_slot, 0);
        return false;
    }
    bool lighter() {
        if (busy() || !inv.can_use_lighter(true)) return false;
        // The item's pending action is cleared before the lighter action starts. Empty hands do
        // nothing, and the result is false either way because p is not touched.
        if (inventory_item* i = inv.hands_item()) {
            i->clear_pending_action();
            i->start_kind_action(lighter_slot, 0);
        }
        return false;
    }
    bool throw_checks(uint8_t k) {
        return c.is_idle() && (k == 255 || k == 3 || k == 9 || k == 13) && !busy() && inv.can_throw(k);
    }
    bool knife_checks(uint8_t k) {
        return allows(0x1) && c.is_idle() && (k == 0 || k == 255) && !busy() && inv.can_throw_knife(true);
    }
    // The claymore key and use_kind pass 255, and quick_throw passes the fast slot. Only 255 and
    // 14 get through.
    bool claymore(uint8_t k) {
        if (!c.is_idle() || !allows(0x4000) || !inv.can_place_claymore(true) || busy() ||
            (k != 255 && k != 14))
            return false;
        p.claymore = 1;
        return true;
    }
    // Tries throwing, then the knife, then the claymore, for the kind in the fast slot. Where the
    // active weapon answers that kind it plays the throw itself and false is returned; otherwise a
    // one-shot is set in p for the hands machine. For example, k = 3 starts action 3 on an
    // answering weapon, but sets p.dynamite when the weapon does not answer it.
    bool quick_throw() {
        const uint8_t k = inv.fast_slot;
        if (inv.owner_part && inv.owner_part->weapons_blocked()) return false;
        if (!inv.free_for_quick_action()) return false;
        if (inventory_item* w = weapon_item()) {
            if (w->in_special_state()) return false;
            if (w->answers_action(k)) {
                // throw_checks comes first and accepts 255 too, so with 255 the knife is reached
                // only when can_throw refuses. The claymore is still a request in p, hence the one
                // true in this branch; c4 is the last resort.
                if (throw_checks(k))
                    w->start_kind_action(k, 0);
                else if (knife_checks(k))
                    w->start_kind_action(0, 0);
                else if (!claymore(k))
                    return c4();
                else
                    return true;
                return false;
            }
        }
        if (throw_checks(k)) {
            p.dynamite = 1;
            return true;
        }
        if (knife_checks(k)) {
            p.drop_knife = 1;
            return true;
        }
        return claymore(k);
    }

    bool special(bool pressed) {
        if (g_game && g_game->vorlan_mode()) return false;
        // In a network game the key tries the heap first and then c4, which starts its action on
        // the weapon and returns false. Elsewhere it is the weapon key of index 2, and the release
        // must pass through to take it out of the key order.
        if (key_network_game()) return pressed && (heap() || c4());
        if (!item_idle()) return false;
        return take_weapon(2, pressed);
    }

    // "wpn_2" and "wpn_3" in a network game: each toggles between its weapon and the one before.
    bool network_weapon_key(uint32_t code, bool pressed) {
        // A press of either key may have recorded 0 or 1, depending on what was in the hands, so a
        // release removes both.
        if (!pressed) {
            inv.remove_weapon_key(0);
            inv.remove_weapon_key(1);
            return false;
        }
        if (code == key_wpn_2) {
            // The pending weapon is asked before the current one, so a second press made before
            // the hands have caught up toggles from the weapon already asked for. The comma
            // records the key first and then returns the result of take_history.
            if (p.weapon_is(0, 1) && allows(0x4)) return inv.push_weapon_key(0), take_history();
            if (c.weapon_is(0, 1) && allows(0x4)) return inv.push_weapon_key(1), take_history();
            if (!allows(0x2)) return false;
            inv.push_weapon_key(0);
            return held(secondary_slot) && take(0);
        }
        if ((p.weapon_is(1, 1) || c.weapon_is(1, 1)) && allows(0x2)) {
            inv.push_weapon_key(0);
            return held(secondary_slot) && take(0);
        }
        if (!allows(0x4)) return false;
        inv.push_weapon_key(1);
        return take_history();
    }

    // One candidate of the weapon cycle: its kind held and, with a bit, the bit allowed.
    bool cycle_to(uint16_t index, uint32_t bit) {
        if (!held(kind_of_index(index)) || (bit && !allows(bit))) return false;
        return take(index);
    }
    // Steps from 1 to 2 to 0 and back to 1, passing over weapons that are not held or not
    // permitted. With 1 pending and 2 not held, the press takes 0. The key order records the first
    // candidate, whichever one is taken.
    bool weapon_cycle(bool pressed) {
        if (!item_idle()) return false;
        // The press recorded one of the three indices, and the release does not know which, so all
        // are removed.
        if (!pressed) {
            inv.remove_weapon_key(2);
            inv.remove_weapon_key(1);
            inv.remove_weapon_key(0);
            return false;
        }
        if (p.weapon_is(1, 1)) {
            inv.push_weapon_key(2);
            return cycle_to(2, 0x10000) || cycle_to(0, 0x2);
        }
        if (p.weapon_is(2, 1) && allows(0x2)) {
            inv.push_weapon_key(0);
            return cycle_to(0, 0) || cycle_to(1, 0);
        }
        if (p.weapon_is(0, 1) && allows(0x4)) {
            inv.push_weapon_key(1);
            return cycle_to(1, 0) || cycle_to(2, 0);
        }
        // The pending request did not settle the step, so the current weapon does: anything but 1
        // leads to 1 first, and 1 leads to 2.
        if (!c.weapon_is(1, 1)) {
            inv.push_weapon_key(1);
            return cycle_to(1, 0x4) || cycle_to(2, 0x10000) || cycle_to(0, 0x2);
        }
        inv.push_weapon_key(2);
        return cycle_to(2, 0x10000) || cycle_to(0, 0x2) || cycle_to(1, 0x4);
    }

    // Releases matter only to the weapon keys, the cycle, the charger and the special key. For the
    // others the pressed test comes first, so a release never runs their checks.
    bool handle(uint32_t code, bool pressed) {
        switch (code) {
        case key_wpn_2:
        case key_wpn_3:
            if (key_network_game()) return network_weapon_key(code, pressed);
            if (!item_idle()) return false;
            return take_weapon(code == key_wpn_2 ? 0 : 1, pressed);
        case key_wpn_light:
        case key_charger:
            return charger(pressed);
        case key_map:
            return pressed && map();
        case key_gasmask:
            return pressed && gasmask();
        case key_nightvision:
            return pressed && nightvision();
        case key_medkit:
            return pressed && medkit();
        case key_inventory:
            return weapon_cycle(pressed);
        case key_filter:
            return pressed && filter();
        case key_wpn_dynamite:
            return pressed && quick_throw();
        case key_wpn_fast_knife:
            return pressed && fast_knife();
        case key_heap:
            return pressed && heap();
        case key_wpn_claymore:
            return pressed && claymore(255);
        case key_wpn_c4:
            return pressed && c4();
        case key_special:
            return special(pressed);
        case key_lighter:
            return pressed && lighter();
        default:
            return false;
        }
    }
};

// Must list the same codes as handle: on_key_action drops a code that is missing here before
// handle sees it.
bool known_key(uint32_t code) {
    switch (code) {
    case key_wpn_2:
    case key_wpn_3:
    case key_wpn_light:
    case key_map:
    case key_gasmask:
    case key_nightvision:
    case key_medkit:
    case key_inventory:
    case key_filter:
    case key_wpn_dynamite:
    case key_wpn_fast_knife:
    case key_heap:
    case key_wpn_claymore:
    case key_wpn_c4:
    case key_special:
    case key_lighter:
    case key_charger:
        return true;
    default:
        return false;
    }
}

} // namespace

bool player_inventory::on_key_action(uint32_t code, bool pressed) {
    if (owner_part && owner_part->hands_locked()) return false;
    // The thing in the hands may hold the keys back while it still has an amount.
    const uint8_t kind = current_request().hands_kind();
    // An item with a count of zero does not hold the keys back, nor do hands without a kind.
    if (kind != no_slot && kind != 255)
        if (inventory_item* i = find_kind(kind, false); i && i->get_count() != 0 && !i->accepts_key_actions())
            return false;
    if (!known_key(code)) return false;
    key_context k{*this, current_request(), pending};
    if (!k.handle(code, pressed)) return false;
    // Runs only after a handler reported a change. Actions that the weapon plays itself have
    // already returned above.
    update_if_idle(0, 255, 1, 0, 1, 0, 0);
    return true;
}

// Works without on_key_action's lock and hands checks. Here a selects putting the gas mask on or
// off, and a nonzero b selects the forced update; kinds not listed return false.
bool player_inventory::use_kind(uint8_t kind, uint32_t a, uint32_t b) {
    (void)a;
    key_context k{*this, current_request(), pending};
    bool done = false;
    switch (kind) {
    case secondary_slot:
        done = k.take_weapon(0, true);
        break;
    case primary_slot_1:
        done = k.take_weapon(1, true);
        break;
    case primary_slot_2:
        done = k.take_weapon(2, true);
        break;
    case gasmask_slot:
        // The wish is written only from the matching state, on from 255 and off from 1. The call
        // counts as done even when neither applies, so the update still runs and true is returned.
        if (a) {
            if (current_request().gasmask == 255 && can_use_gasmask(true, false)) pending.gasmask = 1;
        } else if (current_request().gasmask == 1 && find_kind(gasmask_slot, true)) {
            pending.gasmask = 255;
        }
        done = true;
        break;
    case claymore_slot:
        done = k.claymore(255);
        break;
    case heap_slot:
        if (can_use_heap(true) && !quick_action_busy() && current_request().is_idle()) {
            pending.heap = 1;
            done = true;
        }
        break;
    case knife_slot:
    case grenade_slot:
    case grenade_sticky:
    case grenade_flame_slot:
        // Nothing is written for these kinds, yet they count as done and the update runs on the
        // pending request as it stands.
        done = true;
        break;
    default:
        return false;
    }
    if (!done) return false;
    if (b) {
        hands_update u;
        u.force = uint8_t(b);
        u.choice_flag = 1;
        update_hands(u);
    } else {
        update_if_idle(0, 255, 1, 0, 0, 0, 0);
    }
    return true;
}

bool player_inventory::wear_gasmask_now(bool on) {
    if (on) {
        // Putting on needs state 255 and taking off needs state 1, so repeating a call whose
        // change has taken effect returns false. Taking off writes 255 directly, where the key
        // writes 5.
        if (current_request().gasmask != 255 || !can_use_gasmask(true, false)) return false;
        pending.gasmask = 1;
    } else {
        if (current_request().gasmask != 1 || !find_kind(gasmask_slot, true)) return false;
        pending.gasmask = 255;
    }
    // The devices' steps at once: the mask goes on or off without its motions.
    update_if_idle(0, 255, 1, 1, 1, 0, 0);
    return true;
}

bool player_inventory::switch_nightvision_now() {
    key_context k{*this, current_request(), pending};
    // Goes through the key's handler, so the key's own checks apply, but not the lock and hands
    // checks of on_key_action.
    if (!k.handle(key_nightvision, true)) return false;
    update_if_idle(0, 255, 1, 1, 1, 0, 0);
    return true;
}

// More than a query: on success it also writes the goggles wish, 4, into the pending request. The
// nightvision handler relies on this when the goggles are at 255.
bool player_inventory::night_vision_allowed() {
    if (quick_action_busy() || !current_allows(0x20) || !current_request().is_idle()) return false;
    if (current_request().nightvision != 255 || !can_use_nightvision(true)) return false;
    pending.nightvision = 4;
    return true;
}
