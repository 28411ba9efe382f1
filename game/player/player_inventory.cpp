/*
 * Keeps the player's items and moves the hands towards what is wished for. Wishes collect in
 * pending; update_hands copies them, lets normalize_request strip what cannot be had, takes one
 * transition with choose_step and hands the result to apply_checked, which starts the item's
 * motion and then records the new request. Changes that take several transitions go on when an
 * item reports its end or when a delayed call runs rerun_hands. The slot table is an index over
 * the item list, so code that changes the list marks it stale. After a load, load_requests parks
 * the wishes and poll_saved_weapon later picks the weapon.
 */
#include "game/player/player_inventory.h"

#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/session/entities/entity_manager.h"

namespace {

// Lower bound of the re-run delay; schedule_retry waits longer when an item's motion ends later
// than this.
constexpr uint32_t min_rerun_ms = 324;
constexpr uint32_t fast_slot_check_ms = 512;

bool pad_active() {
    return g_input && g_input->pad_active();
}

// Kinds of one family: a wish for one may be served by another.
bool kinds_compatible(uint32_t a, uint32_t b) {
    auto in = [](uint32_t k, std::initializer_list<uint32_t> set) {
        for (uint32_t s : set)
            if (s == k) return true;
        return false;
    };
    // The relation runs one way: a wish for 1 accepts 3, while a wish for 3 does not accept 1, and
    // 6 accepts 12 but not the reverse. A kind outside these groups matches nothing, not even
    // itself, so callers look for the exact kind first.
    if (in(a, {0, 11})) return in(b, {0, 11});
    if (in(a, {1, 2, 16})) return in(b, {1, 2, 16, 3, 9, 13});
    if (in(a, {3, 9, 13})) return in(b, {3, 9, 13});
    if (a == 6) return b == 6 || b == 12;
    if (a == 12) return b == 12;
    return false;
}

// Actions as the steps use them: 0 is a draw under way, 1 is drawn, 5 is a holster under way, 255
// is no weapon out. A wish asks for 1, and choose_step passes through 0 on the way.
void draw(hands_request& w, uint16_t k) {
    w.item = k;
    w.action = 0;
}
// The index stays, so find_best_candidate still finds the leaving weapon while it is being put
// away.
void holster(hands_request& w) {
    w.action = 5;
}
// Devices and one-shot flags are untouched; a caller that wants those gone as well clears them
// itself.
void clear_hands(hands_request& w) {
    w.item = 0xFFFF;
    w.action = 255;
}

} // namespace

player_inventory::player_inventory() {
    attach_offset = matrix_43T::identity();
}

player_inventory::~player_inventory() {
    cancel_retry();
    // The quick-throw check and any other call bound to this inventory go with it.
    if (delayed_call_queue* q = queue()) q->remove_object(this);
    attach_bone.release();
    attach_entity.reset();
    weapon_key_order.free();
    pending.reset();
    for (hands_request& h : history)
        h.reset();
    // The items outlive the inventory, so their back pointers are cleared. One whose holder is
    // already another inventory keeps it.
    for (inventory_item* i : items)
        if (i && i->holder == this) i->holder = nullptr;
    items.free();
}

// A queue set in calls takes precedence over the shared instance. The result can be null, and the
// callers test for that.
delayed_call_queue* player_inventory::queue() const {
    return calls ? calls : delayed_call_queue::instance();
}
uint32_t player_inventory::clock() const {
    return now_ms ? now_ms() : g_engine.timer.game_ms;
}

void player_inventory::reset() {
    inventory::reset();
    // A destroyed actor's hands run no more.
    cancel_retry();
    if (delayed_call_queue* q = queue()) q->remove_object(this);
    for (hands_request& h : history)
        h.reset();
    pending.reset();
    weapon_key_order.free();
    rerun_when_idle = 0;
    // With 3, a dynamite wish looks for kind 3 alone. The 255 set by load_config lets
    // find_best_candidate try the explosives in turn.
    fast_slot = 3;
}

bool player_inventory::load_config(archive_stream& ar) {
    const bool ok = inventory::load_config(ar);
    // Fills the history up to three entries so that there is a current request to read before the
    // first push. Entries already counted keep their content.
    while (history_count < 3)
        history[history_count++].reset();
    pending.reset();
    // The default wish is weapon index 1, drawn. Nothing moves until update_hands runs.
    set_weapon_request(pending, 1);
    fast_slot = 255;
    waiting_state = 0;
    rerun_when_idle = 0;
    waiting_set = 0;
    retry_scheduled = 0;
    slot_table_valid = 0;
    attach_entity.reset();
    attach_offset = matrix_43T::identity();
    attach_bone = str_shared();
    return ok;
}

void player_inventory::save_requests(archive_stream& ar) {
    // The current state with every transition at its end; quick actions are never saved.
    hands_request s = current_request();
    // A weapon caught halfway is saved as drawn: index 2 with action 5 goes out as index 2 with
    // action 1. A load therefore does not wait for the end of a motion that is no longer running.
    s.action = s.item == 0xFFFF ? 255 : 1;
    if (s.gasmask == 0)
        s.gasmask = 1;
    else if (s.gasmask == 5)
        s.gasmask = 255;
    // The resting values are 1, 4 and 255. A change under way is saved as the one it leads to: 0
    // and 3 become 4, 2 becomes 1, 5 becomes 255.
    if (s.nightvision == 0 || s.nightvision == 3)
        s.nightvision = 4;
    else if (s.nightvision == 2)
        s.nightvision = 1;
    else if (s.nightvision == 5)
        s.nightvision = 255;
    s.clear_one_shots();
    if (s.charger == 0)
        s.charger = 1;
    else if (s.charger == 5)
        s.charger = 255;
    // The request, the fast slot and the re-run mode must stay in this order, which load_requests
    // repeats.
    s.io(ar);
    io(ar, "_fast_slot", fast_slot);
    io(ar, "_fsm_update_mode", rerun_when_idle);
}

bool player_inventory::load_requests(archive_stream& ar) {
    // Everything is read into locals first, so a failed read returns with the members unchanged.
    hands_request loaded;
    uint8_t fast = fast_slot, mode = 0;
    bool ok = loaded.io(ar);
    // The read stands before "&& ok" so that it is still made after an earlier one has failed.
    ok = io(ar, "_fast_slot", fast) && ok;
    ok = io(ar, "_fsm_update_mode", mode) && ok;
    if (!ok || ar.failed()) return false;
    pending = loaded;
    // Without an active pad a saved charger wish is dropped.
    if (!pad_active()) pending.charger = 255;
    // The copy is normalized just to learn which devices remain wished for; pending keeps the wish
    // as loaded. The last argument of 0 switches the civil mode checks off.
    hands_request copy = pending;
    normalize_request(copy, 0, 0, 0);
    waiting_set = 0;
    // One bit per item kind still to be waited for; clear_waiting takes the bits out again.
    if (copy.gasmask == 1) waiting_set |= 1u << gasmask_slot;
    if (copy.nightvision == 1 || copy.nightvision == 4) waiting_set |= 1u << nightvision_slot;
    fast_slot = fast;
    rerun_when_idle = mode;
    slot_table_valid = 0;
    // 1 asks poll_saved_weapon to choose the weapon. That leaves 2 while waiting_set has bits, or
    // 0 when there is nothing to wait for.
    waiting_state = 1;
    return true;
}

// Frees the civil mode lists alone; the weapon, device and quick-action wishes stay as they are.
void player_inventory::clear_requests() {
    for (hands_request& h : history)
        h.civil.free();
    pending.civil.free();
}

// ---- the item list ------------------------------------------------------------------------------

void player_inventory::rebuild_slot_table() {
    for (inventory_item*& e : slot_table)
        e = nullptr;
    for (inventory_item* i : items) {
        // Kinds past the table (22, 255 and anything a record names beyond it) have no slot.
        const uint8_t k = i ? i->slot_kind() : uint8_t(no_slot);
        // The table has one entry per kind, so of two items of one kind the later in the list is
        // found.
        if (k < slot_table_size) slot_table[k] = i;
    }
    slot_table_valid = 1;
}

inventory_item* player_inventory::find_kind(uint8_t kind, bool usable_only) {
    if (kind >= slot_table_size) return nullptr;
    // Rebuilt on first use after a change, so several changes in a row cost one pass over the
    // items.
    if (!slot_table_valid) rebuild_slot_table();
    inventory_item* i = slot_table[kind];
    // With usable_only, an unavailable item in the entry gives null; the list is not searched for
    // another of its kind.
    return i && (!usable_only || i->is_available()) ? i : nullptr;
}

inventory_item* player_inventory::find_preset(uint32_t preset_key, bool usable_only) const {
    // The first item with the key decides: if it is unavailable and usable_only is set, the answer
    // is null without looking further.
    for (inventory_item* i : items)
        if (i && i->preset_key() == preset_key) return !usable_only || i->is_available() ? i : nullptr;
    return nullptr;
}

uint32_t player_inventory::take_item(inventory_item* item, bool quiet, bool restore) {
    if (!item) return 0;
    // An item already in the list is neither merged nor added twice, but it still gets its holder
    // and the notifications below.
    bool listed = false;
    for (inventory_item* i : items)
        listed = listed || i == item;
    // A stack the player already carries a stack of goes into that one, and the taken one goes.
    if (!listed && merge_into_stock(item, quiet || restore)) {
        if (!quiet && owner_part) owner_part->notify_item_kind(item->slot_kind());
        return 1;
    }
    // The holder is set after the list has accepted the item. If the list cannot grow, 0 is
    // returned and the item is unchanged by this step.
    if (!listed && !items.push_back(item)) return 0;
    item->holder = this;
    // An item with entity flag 0x200 does not make the table stale, so find_kind may not see it
    // until something else does.
    if (!(item->entity_flags & 0x200u)) slot_table_valid = 0;
    if (owner_part) {
        if (!quiet) {
            owner_part->notify_item_kind(item->slot_kind());
            if (is_firearm_kind(item->slot_kind())) owner_part->notify_firearm_taken();
        }
        owner_part->notify_item_taken(item, quiet, restore);
    }
    // The item has arrived, so release_item must not take it in again when the next place becomes
    // free.
    if (pending.incoming_item == item) pending.incoming_item = nullptr;
    return 1;
}

void player_inventory::release_item(inventory_item* item, bool quiet) {
    if (!item || item->holder != this) return;
    // Read before the item leaves the list: afterwards find_kind no longer returns it, and the
    // test for an update further down would miss it.
    inventory_item* in_hands = hands_item();
    item->kind = item->class_slot();
    for (uint32_t i = 0; i < items.size(); ++i)
        if (items[i] == item) {
            items.erase(i);
            break;
        }
    // The table may still point at the item just removed.
    slot_table_valid = 0;
    item->hands_stop();
    item->holder = nullptr;
    // A quiet release ends here: no waiting item moves in, the wishes stay and the hands are not
    // updated.
    if (quiet) return;
    if (pending.incoming_item == item) pending.incoming_item = nullptr;
    // The freed place goes to an item that waits for one.
    inventory_item* incoming = pending.incoming_item;
    if (incoming) take_item(incoming, false, false);
    if (pending.return_item == item) pending.return_item = nullptr;
    if (incoming) return;
    // 255 withdraws the wish for a device that has just gone, so the hands do not try to put it on
    // or take it off.
    if (item->slot_kind() == gasmask_slot) pending.gasmask = 255;
    if (item->slot_kind() == nightvision_slot) pending.nightvision = 255;
    uobject* o = owner_entity();
    const centity* body = o ? uobject_cast<centity>(o) : nullptr;
    // The hands need a new choice just when they lost what they held, and just for a living owner.
    // With choice_flag set, normalize_request applies the civil mode limits to that choice.
    if (item == in_hands && body && body->is_alive()) {
        hands_update u;
        u.choice_flag = 1;
        update_hands(u);
    }
}

void player_inventory::take_over(inventory& old) {
    hands_request none;
    // Marks the takeover as under way; it goes back to 0 once the items are adopted.
    waiting_state = 255;
    slot_table_valid = 0;
    owner_part = old.owner_part;
    while (history_count < 3)
        history[history_count++] = none;
    pending = none;
    set_weapon_request(pending, 1);
    if (uobject* o = owner_entity())
        for (weak_ref& r : o->children) {
            uobject* c = r.get<uobject>();
            inventory_item* i = c ? uobject_cast<inventory_item>(c) : nullptr;
            // Items are adopted from the owner's children, not from the old inventory's list.
            // Children with a parent bone are left out.
            if (!i || c->parent_bone != 0xFFFF) continue;
            bool listed = false;
            for (inventory_item* e : items)
                listed = listed || e == i;
            // An item the list has no room for is skipped before its holder is set, so it does not
            // point at an inventory that does not list it.
            if (!listed && !items.push_back(i)) continue;
            i->holder = this;
            if (!(i->entity_flags & 0x200u)) slot_table_valid = 0;
        }
    fast_slot = old.fast_slot_value();
    waiting_state = 0;
    // take_saved_weapon looks this id up later to choose the weapon.
    active_item = old.active_item;
}

void player_inventory::hand_over(inventory& next) {
    next.owner_part = owner_part;
    keepsakes.swap(next.keepsakes);
    if (uobject* o = owner_entity())
        for (weak_ref& r : o->children)
            if (inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>())) {
                // The item stops and lets go of this inventory before the next one takes it, so a
                // refused item is left without a holder.
                i->hands_stop();
                i->holder = nullptr;
                next.take_item(i, true, false);
            }
    // Listed items that hang elsewhere must not point at an inventory about to go.
    for (inventory_item* i : items)
        if (i && i->holder == this) i->holder = nullptr;
    items.clear();
    slot_table_valid = 0;
    next.active_item = active_item;
    next.set_fast_slot(fast_slot);
}

// ---- hands states -------------------------------------------------------------------------------

void player_inventory::push_request(const hands_request& s) {
    // Below three entries a request is appended. At three, one with the same weapon index replaces
    // the newest, so a draw running from 0 to 1 does not push older weapons out; another index
    // drops the oldest. Indices 0, 1, 2 become 1, 2, 0 when 0 is pushed.
    if (history_count == 3) {
        if (s.item == history[2].item) {
            history[2] = s;
            return;
        }
        history[0] = history[1];
        history[1] = history[2];
        history_count = 2;
    }
    history[history_count++] = s;
}

// Indices above 2 fall back to 1, which covers 3 and the 0xFFFF of a kind without an index. Action
// 1 is the goal of the wish, not the start of the draw.
void player_inventory::set_weapon_request(hands_request& s, uint16_t index) {
    s.item = index > 2 ? 1 : index;
    s.action = 1;
}

bool player_inventory::quick_action_busy() const {
    const hands_request& c = current_request();
    // Both requests are checked, so an action that is wished for but has not begun counts as busy
    // too.
    for (const hands_request* s : {&c, &pending}) {
        if (s->fast_knife || s->drop_knife || s->dynamite || s->heap || s->claymore || s->medkit) return true;
        // With a pad the charger does not count, in line with normalize_request, where other
        // wishes push it aside.
        if (s->charger_is(1) && !pad_active()) return true;
    }
    return false;
}

inventory_item* player_inventory::find_best_candidate(const hands_request& s, bool hands_kinds_only) {
    // The quick actions and devices decide first, in this order; the weapon index after them.
    const bool h = hands_kinds_only;
    // The first field that is set ends the search: if its item is not carried the result is null,
    // and the weapon is not offered in its place. With hands_kinds_only, the actions and devices
    // marked by h give null as well.
    if (s.filter == 1) return h ? nullptr : find_kind(filter_slot, false);
    if (s.medkit == 1) return h ? nullptr : find_kind(medkit_slot, false);
    if (s.claymore == 1) return find_kind(claymore_slot, false);
    if (s.heap == 1) return h ? nullptr : find_kind(heap_slot, false);
    if (s.dynamite == 1) {
        // A chosen quick-throw kind is never swapped for another explosive.
        if (fast_slot == 3 || fast_slot == 9 || fast_slot == 13) return find_kind(fast_slot, false);
        for (uint8_t k : {grenade_slot, grenade_sticky, grenade_flame_slot})
            if (inventory_item* i = find_kind(k, false)) return i;
        return nullptr;
    }
    if (s.fast_knife == 1) return find_kind(macheta_slot, false);
    if (s.drop_knife == 1) return find_kind(knife_slot, false);
    // A mask takes the hands just while it goes on (0) or comes off (5). Once worn, the search
    // goes on to the weapon.
    if (s.gasmask == 0 || s.gasmask == 5) return h ? nullptr : find_kind(gasmask_slot, false);
    const uint8_t nv = s.nightvision;
    if (nv == 0 || nv == 2 || nv == 3 || nv == 5) return h ? nullptr : find_kind(nightvision_slot, false);
    if (s.charger == 0 || s.charger == 1 || s.charger == 5)
        return h ? nullptr : find_kind(charger_slot, false);
    // Index 3 passes here although set_weapon_request stops at 2; 0xFFFF ends the search.
    if (s.action == 255 || s.item > 3) return nullptr;
    inventory_item* i = find_kind(kind_of_index(s.item), false);
    return i && h && !is_hands_kind(i->slot_kind()) ? nullptr : i;
}

inventory_item* player_inventory::hands_item(uint8_t, bool fallback, bool lock_check) {
    if (lock_check && owner_part && owner_part->hands_locked()) return nullptr;
    inventory_item* i = find_best_candidate(current_request(), false);
    // Goes back from the request before the current one to the oldest: with three entries h is 1,
    // then 0; with one it starts at -1 and the loop does not run. The cast to int makes that
    // negative start possible.
    for (int h = int(history_count) - 2; !i && fallback && h >= 0; --h)
        i = find_best_candidate(history[h], false);
    return i;
}

inventory_item* player_inventory::next_weapon() {
    // The order is the preference when the hands must choose for themselves. Availability is not
    // asked, so an unusable weapon counts too.
    for (uint8_t k : {primary_slot_1, secondary_slot, primary_slot_2})
        if (inventory_item* i = find_kind(k, false)) return i;
    return nullptr;
}

bool player_inventory::apply_checked(const hands_request& s, bool instant_devices, bool no_wait,
                                     bool no_steps, bool poke_item) {
    // Being there already counts as success, so the caller sets no retry for it.
    if (s.same_as(current_request())) return true;
    // Item and kind are worked out from the current request, so they must be read before
    // push_request replaces it.
    inventory_item* old_item = hands_item();
    const uint8_t old_kind = hands_kind();
    // A firearm that must keep the hands stops the change. The result is still true, so
    // update_hands does not treat it as a refusal and adds no retry of its own.
    if (!no_wait && old_item && is_firearm_kind(old_kind) && old_item->must_keep_hands() && !instant_devices)
        return true;
    // Runs before the push: it still needs the old state to find the active item, and a refusal
    // must leave the history unchanged.
    if (!start_state_actions(s, instant_devices, no_steps, poke_item)) return false;
    push_request(s);
    if (owner_part) owner_part->notify_active_item(old_kind, hands_kind(), old_item, hands_item());
    return true;
}

void player_inventory::apply_direct(const hands_request& s) {
    if (s.same_as(current_request())) return;
    inventory_item* old_item = hands_item();
    const uint8_t old_kind = hands_kind();
    push_request(s);
    inventory_item* new_item = hands_item();
    // No item is asked whether it agrees and no step is awaited. If both states give the same
    // item, it gets neither call.
    if (new_item != old_item) {
        if (old_item) old_item->hands_leave_now();
        if (new_item) new_item->hands_enter_now();
    }
    if (owner_part) owner_part->notify_active_item(old_kind, hands_kind(), old_item, new_item);
}

// Clears the ended action in the working request and in pending; if it stayed in pending, the next
// update would start it again. True means something was cleared.
bool player_inventory::action_ended(hands_request& r, uint8_t kind, uint8_t flag) {
    hands_request& p = pending;
    const hands_request& c = current_request();
    switch (kind) {
    case 0:
        r.drop_knife = p.drop_knife = 0;
        return true;
    case 3:
    case 9:
    case 13:
        r.dynamite = p.dynamite = 0;
        return true;
    case 4:
        // The mask counts as off just when both requests still say 5. If the wish changed to 1 in
        // the meantime, nothing is cleared and the new wish stands.
        if (c.gasmask != 5 || p.gasmask != 5) return false;
        r.gasmask = p.gasmask = 255;
        return true;
    case 5:
        if (c.nightvision != 5 || p.nightvision != 5) return false;
        r.nightvision = p.nightvision = 255;
        return true;
    case 7:
        r.medkit = p.medkit = 0;
        return true;
    case 8:
        r.filter = p.filter = 0;
        return true;
    case 11:
        r.fast_knife = p.fast_knife = 0;
        return true;
    case 12:
        if (!c.charger_is(5) || !p.charger_is(5)) return false;
        r.charger = p.charger = 255;
        return true;
    case 14:
        r.claymore = p.claymore = 0;
        return true;
    case 15:
        r.heap = p.heap = 0;
        return true;
    case 255: {
        // 255 is the call without an ended item; its flag drops a dynamite and a knife action
        // together.
        bool cleared = false;
        if (flag) {
            r.dynamite = p.dynamite = 0;
            r.drop_knife = p.drop_knife = 0;
            cleared = true;
        }
        // Changes pending alone. update_hands copies pending afterwards, so the value counts in
        // the same run.
        if ((c.nightvision == 2 || c.nightvision == 4) && r.has_civil() && !(r.last_civil_flags() & 0x20u))
            p.nightvision = 4;
        return cleared;
    }
    default:
        return false;
    }
}

void player_inventory::normalize_request(hands_request& p, uint8_t reselect, uint8_t, uint8_t flag) {
    // The item guards let everything pass until the device and quick-action items answer them;
    // civil mode still forbids what its last block lacks.
    const hands_request& c = current_request();
    const auto request_forbids = [&](uint32_t bit) {
        // A bit is refused just when the caller set flag, civil mode is on and its last block
        // lacks the bit. Without civil mode nothing is refused.
        return flag && p.has_civil() && !(p.last_civil_flags() & bit);
    };
    const auto current_forbids = [&](uint32_t bit) {
        return flag && c.has_civil() && !(c.last_civil_flags() & bit);
    };
    if (request_forbids(0x10u) && (c.gasmask == 1 || c.gasmask == 255) && p.gasmask == 1) p.gasmask = 255;
    if (current_forbids(0x20u) && (c.nightvision == 255 || c.nightvision == 1 || c.nightvision == 4) &&
        (p.nightvision == 1 || p.nightvision == 4))
        p.nightvision = 4;
    // The bits are 1 shifted by the kind action_ended uses: the medkit's 7 gives 0x80, the
    // claymore's 14 gives 0x4000. The filter goes by 0x10, the bit also tested for the mask.
    const struct {
        uint8_t hands_request::*field;
        uint32_t bit;
    } quick[] = {{&hands_request::filter, 0x10u},
                 {&hands_request::medkit, 0x80u},
                 {&hands_request::fast_knife, 0x800u},
                 {&hands_request::drop_knife, 0x1u},
                 {&hands_request::claymore, 0x4000u}};
    // An action that is already running is let through; a refused one returns to its current
    // value.
    for (const auto& q : quick)
        if (c.*q.field != 1 && p.*q.field == 1 && request_forbids(q.bit)) {
            p.*q.field = c.*q.field;
            // A refused kit does not start later by itself.
            if (q.field == &hands_request::medkit) pending.medkit = 0;
        }
    if (c.charger == 255 && c.is_stable()) {
        // The charger is already gone, so there is nothing to put away.
        if (p.charger == 5 && p.is_stable()) p.charger = 255;
        if (p.charger == 1 && (p.gasmask == 1 || p.gasmask == 255) &&
            (p.nightvision == 1 || p.nightvision == 4 || p.nightvision == 255) && !p.any_one_shot() &&
            request_forbids(0x1000u))
            p.charger = 255;
    }
    // With a pad, other hands wishes win over the charger.
    if (pad_active() && p.charger == 1 && !request_forbids(0x1000u) &&
        (((p.nightvision == 1 || p.nightvision == 4) && p.nightvision != c.nightvision) || p.medkit ||
         p.filter))
        p.charger = 255;
    // 0x8, 0x200 and 0x2000 belong to kinds 3, 9 and 13. Dynamite is refused just when the block
    // lacks all three, since one permitted explosive is enough.
    if (c.dynamite != 1 && p.dynamite == 1 && request_forbids(0x8u) && request_forbids(0x200u) &&
        request_forbids(0x2000u))
        p.dynamite = c.dynamite;
    // A wish for empty hands turns into the first weapon next_weapon finds; the hands go empty
    // when it finds none.
    if (reselect || p.is_empty_hands()) {
        if (inventory_item* w = next_weapon())
            set_weapon_request(p, index_of_kind(w->slot_kind()));
        else
            clear_hands(p);
        return;
    }
    // With the weapon unchanged no search is made, so only the fields above can differ.
    if (p.item == c.item) return;
    inventory_item* found = nullptr;
    if (p.item <= 3) {
        const uint8_t want = kind_of_index(p.item);
        found = find_kind(want, false);
        // Without the exact kind a related one will do. The loop does not stop at a match, so the
        // last fitting item in the list is taken.
        if (!found)
            for (inventory_item* i : items)
                if (i && kinds_compatible(want, i->slot_kind())) found = i;
    }
    if (found) {
        // The wish now names what was really found. A kind without an index leaves 0xFFFF here.
        p.item = index_of_kind(found->slot_kind());
        if (p.item == 0xFFFF) p.action = 1;
    } else if (c.item <= 2) {
        // Nothing suitable is carried, so the hands stay with the current weapon.
        p.item = c.item;
        p.action = 1;
    } else {
        clear_hands(p);
    }
}

bool player_inventory::start_state_actions(const hands_request& s, bool, bool, bool poke) {
    // The item is the one the new request needs, while hands_item below still answers for the old
    // request, since the push comes later.
    inventory_item* item = find_best_candidate(s, false);
    if (poke)
        if (inventory_item* active = hands_item(); active && active != item) active->hands_stop();
    // Without an item there is no motion to start, and the step is allowed.
    if (!item) return true;
    if (s.dynamite || s.fast_knife || s.drop_knife || s.claymore) {
        item->hands_use();
        return true;
    }
    // A 0 in one of these four fields means something is coming in, and medkit, filter and heap
    // also use the enter motion at the end. What passes this test is at rest or leaving.
    if (s.action && s.gasmask && s.nightvision && s.charger && !s.medkit && !s.filter && !s.heap) {
        // These two night vision changes start no motion of the item here.
        if (s.nightvision == 2 || s.nightvision == 3) return true;
        // No field is 5, so nothing leaves and the new state is one of rest.
        if (s.action != 5 && s.gasmask != 5 && s.nightvision != 5 && s.charger != 5) return true;
        // The item may refuse to go. False makes update_hands keep the old state and try again
        // later.
        if (item->refuses_leave(s.action, s.gasmask)) return false;
        item->hands_leave();
        return true;
    }
    // The second argument tells the item that the hands are still waiting for devices from a load.
    item->hands_enter(s.action, waiting_state == 2);
    return true;
}

// ---- the state machine --------------------------------------------------------------------------

void player_inventory::choose_step(hands_request& w, const hands_request& p, uint8_t transfer_kind,
                                   uint8_t reselect, uint8_t& retry, bool& report, bool& drawn) {
    const auto allows = [&](uint32_t bit) { return !p.has_civil() || (p.last_civil_flags() & bit); };
    // Moves w one step towards the weapon p wants. From weapon 0 to weapon 1, index and action go
    // from 0, 1 to 0, 5 (holster), then 1, 0 (draw), then 1, 1 (drawn), one step a run. report
    // says the civil callback may be due; retry 1 asks for a timed re-run.
    for (uint16_t k = 0; k < 3; ++k) {
        if (!p.weapon_is(k, 1)) continue;
        // Draw weapon k.
        const uint8_t kind = kind_of_index(k);
        const bool allowed = allows(hands_kind_bit(kind));
        // A weapon that is first in line to be transferred is put away instead of being drawn or
        // kept.
        const bool moving_out = transfer_kind == kind;
        if (w.is_empty_hands() || w.weapon_is(k, 255)) {
            if (allowed)
                draw(w, k);
            else
                report = true;
        } else if (w.weapon_is(k, 0)) {
            // The draw turns back if the weapon is no longer allowed or is about to leave.
            if (!allowed || moving_out) {
                holster(w);
            } else {
                w.action = 1;
                drawn = true;
            }
        } else if (w.weapon_is(k, 1)) {
            if (!allowed || moving_out)
                holster(w);
            else
                report = true;
        } else if (w.weapon_is(k, 5)) {
            if (allowed) {
                // A holster under way is reversed directly, without emptying the hands first.
                draw(w, k);
            } else {
                clear_hands(w);
                report = true;
            }
        } else if (w.item <= 2 && w.is_clear() && (w.action == 0 || w.action == 1)) {
            // The change from a drawn index 1 to index 2 also gets a timed re-run.
            if (k == 2 && w.item == 1 && w.action == 1) retry = 1;
            holster(w);
        } else if (w.item <= 2 && w.is_clear() && (w.action == 5 || w.action == 255)) {
            // The old weapon is away by now, so the new one can start; if it is not allowed the
            // hands end up empty.
            if (allowed)
                draw(w, k);
            else
                clear_hands(w);
            report = true;
        } else if (w.item == 3 && w.is_clear() && (w.action == 0 || w.action == 1)) {
            holster(w);
        } else if (w.item == 3 && w.is_clear() && w.action == 5) {
            if (allowed)
                draw(w, k);
            else
                clear_hands(w);
            report = k != 1 || (p.has_civil() && !(p.last_civil_flags() & 0x40u));
        } else if (w.gasmask == 0 || w.gasmask == 5 || w.nightvision == 0 || w.nightvision == 5) {
            // A device in transition finishes together with the draw.
            const bool on = w.gasmask == 0 || w.nightvision == 0;
            // If the weapon is not allowed, a device coming off leaves the hands empty, while one
            // going on leaves the weapon fields as they were.
            if (allowed)
                draw(w, k);
            else if (!on)
                clear_hands(w);
            if (w.gasmask == 0)
                w.gasmask = 1;
            else if (w.gasmask == 5)
                w.gasmask = 255;
            else if (w.nightvision == 0)
                w.nightvision = 4;
            else
                w.nightvision = 255;
            report = k == 2;
        } else if (w.any_one_shot()) {
            w.clear_one_shots();
            if (allowed) draw(w, k);
            report = true;
        } else if (w.charger == 1 || w.charger == 5) {
            // The charger goes in two runs, 1 to 5 and then 5 to 255, with a timed re-run after
            // each.
            w.charger = w.charger == 1 ? 5 : 255;
            retry = 1;
            report = true;
        } else if (w.weapon_is(3, 255) && allowed) {
            draw(w, k);
        }
        return;
    }
    if (p.is_empty_hands()) {
        // Hands emptied.
        if (w.item != 0xFFFF && w.is_clear() && (w.action == 0 || w.action == 1)) {
            // A reselect empties the hands in one go; otherwise the weapon is holstered now and
            // cleared in a later run.
            if (reselect) {
                clear_hands(w);
                w.clear_one_shots();
                w.charger = 255;
            } else {
                holster(w);
            }
        } else if (w.item != 0xFFFF && w.is_clear() && w.action == 5) {
            clear_hands(w);
            w.clear_one_shots();
            w.charger = 255;
            report = true;
        } else if (w.any_one_shot()) {
            uint8_t* order[] = {&w.medkit,     &w.dynamite,   &w.claymore, &w.heap,
                                &w.fast_knife, &w.drop_knife, &w.filter};
            // One flag is dropped per run, the first one set in this order.
            for (uint8_t* f : order)
                if (*f) {
                    *f = 0;
                    break;
                }
            report = true;
        } else if (w.charger == 1) {
            w.charger = 5;
            report = true;
        } else if (w.gasmask == 1 && reselect) {
            w.gasmask = 255;
        }
    }
}

void player_inventory::update_hands(const hands_update& u) {
    hands_request w = current_request();
    action_ended(w, u.ended_kind, u.ended_flag);
    // Read after action_ended, which may have changed pending.
    hands_request p = pending;
    // A one-shot action keeps the hands until its end is reported: action_ended then clears it in
    // w and this test lets the run go on.
    if (is_one_shot_kind(w.hands_kind())) return;

    uint8_t retry = 0;
    bool report = false, drawn = false;
    if (u.force) {
        // A forced update skips the checks and the steps and takes the wish as it stands, through
        // apply_direct.
        w = p;
    } else {
        // Works on the copy, so a weapon that cannot be had now stays wished for in pending and
        // may be chosen in a later run.
        normalize_request(p, u.reselect, u.choice_hint, u.choice_flag);
        if (p.same_as(current_request())) {
            if (u.poke_item)
                if (inventory_item* active = hands_item()) active->hands_poked();
            retry_scheduled = 0;
            return;
        }
        const bool locked = owner_part && owner_part->hands_locked();
        // With locked hands, or when no steps are wanted, the whole wish is taken at once instead
        // of one transition.
        if (locked || u.no_steps) w = p;
        // This run does the work of the scheduled one; schedule_retry at the end sets a new call
        // if it is still needed.
        cancel_retry();
        if (u.forget_return) pending.return_item = nullptr;
        uint8_t transfer_kind = 255;
        {
            // The lock is taken by changing 0 to -1. A failed exchange writes the value it found
            // into expected, so that must go back to 0 before the next try. The lock is held just
            // long enough to read the first transfer's kind.
            int32_t expected = 0;
            while (!__atomic_compare_exchange_n(&pending.transfers_lock, &expected, -1, false,
                                                __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                expected = 0;
            if (!pending.transfers.empty() && pending.transfers[0])
                transfer_kind = pending.transfers[0]->slot_kind();
            __atomic_store_n(&pending.transfers_lock, 0, __ATOMIC_RELEASE);
        }
        if (!locked && !u.no_steps) choose_step(w, p, transfer_kind, u.reselect, retry, report, drawn);
        // Civil mode takes effect at once.
        w.civil.assign(p.civil.begin(), p.civil.end());
        if (u.no_steps || u.instant_devices) {
            // Just the resting values 1 and 255 are copied, so the mask jumps to its end state
            // without the 0 or 5 in between.
            if (p.gasmask == 1 || p.gasmask == 255) w.gasmask = p.gasmask;
            if (p.nightvision == 4) w.nightvision = 4;
        }
    }

    const auto civil_allows_hands = [&]() {
        const uint8_t k = w.hands_kind();
        if (k == no_slot) return true;
        const hands_request& c = current_request();
        // A weapon index that is current but put away passes, whatever the civil block says.
        if (c.item == index_of_kind(k) && c.action == 255) return true;
        if (!p.has_civil()) return true;
        return (p.last_civil_flags() & hands_kind_bit(k)) != 0;
    };
    const auto fire_civil_callback = [&]() {
        if (pending.civil.empty()) return;
        // Moved out of the list before the call, so it runs once even if the callback leads back
        // into update_hands.
        delegate d = pending.civil.back().callback;
        pending.civil.back().callback = delegate();
        if (!d.empty()) d.invoke();
    };

    // No step is left to take. If that was reported as settled, the wait after a load ends as
    // well.
    if (w.same_as(current_request())) {
        if (report && civil_allows_hands()) {
            waiting_set = 0;
            waiting_state = 0;
            fire_civil_callback();
        }
        retry_scheduled = 0;
        return;
    }
    if (u.force) {
        apply_direct(w);
    } else if (!apply_checked(w, u.instant_devices, u.no_wait, u.no_steps, u.poke_item)) {
        // A refused step would otherwise be lost, so it gets at least the timed re-run.
        if (retry == 0) retry = 1;
        if (u.clear_waiting) clear_waiting(u.ended_kind);
    }
    // Called after the request was handed on, so the callback finds the outcome of this run in the
    // history.
    if (report && civil_allows_hands()) fire_civil_callback();
    if (drawn && owner_part) owner_part->notify_weapon_drawn();
    schedule_retry(retry);
}

// ---- re-runs ------------------------------------------------------------------------------------

void player_inventory::rerun_hands() {
    retry_scheduled = 0;
    update_hands(hands_update::rerun());
}

void player_inventory::schedule_retry(uint8_t code) {
    // Code 2 leaves a mark for run_when_idle instead of a timed call; code 0 does nothing.
    if (code == 2) {
        rerun_when_idle = 2;
        return;
    }
    if (code != 1) return;
    const uint32_t now = clock();
    uint32_t longest = 0;
    // Finds the motion that reports last. Testing due > now first keeps the unsigned difference
    // from wrapping for reports already past.
    for (inventory_item* i : items)
        if (i && i->hands_motion && i->hands_report_due > now && i->hands_report_due - now > longest)
            longest = i->hands_report_due - now;
    delayed_call_queue* q = queue();
    if (!q) return;
    const delegate d = make_member_delegate<&player_inventory::rerun_hands>(this);
    // Removing an equal call first leaves one re-run in the queue. With now at 1000 and reports
    // due at 1200 and 1500 it runs at 1500; with 1200 alone the 200 left are below the minimum, so
    // it runs at 1324.
    q->remove(d);
    q->add(d, now + (longest > min_rerun_ms ? longest : min_rerun_ms));
    retry_scheduled = 1;
}

void player_inventory::cancel_retry() {
    // The call is found by an equal delegate built again, so no handle to it has to be stored.
    if (delayed_call_queue* q = queue())
        q->remove(make_member_delegate<&player_inventory::rerun_hands>(this));
    retry_scheduled = 0;
}

void player_inventory::run_when_idle() {
    if (rerun_when_idle != 2) return;
    // Cleared first, so one mark gives one re-run.
    rerun_when_idle = 0;
    if (delayed_call_queue* q = queue()) {
        const delegate d = make_member_delegate<&player_inventory::rerun_hands>(this);
        q->remove(d);
        q->add(d, clock() + min_rerun_ms);
        retry_scheduled = 1;
    }
}

void player_inventory::clear_waiting(uint32_t kind) {
    // The set has one bit per kind up to 31; larger kinds wait for nothing.
    if (kind > 31) return;
    waiting_set &= ~(1u << kind);
    // The wait ends with the last kind taken out of the set.
    if (!waiting_set) waiting_state = 0;
}

void player_inventory::take_saved_weapon(bool no_run) {
    inventory_item* saved = nullptr;
    if (active_item != 0xFFFF && g_entity_manager)
        saved = uobject_cast<inventory_item>(g_entity_manager->get_by_id(active_item).get<uobject>());
    // Weapon index 1 is the answer for primary_slot_1, for no saved item and, through the last
    // case below, for kinds other than the two named there.
    if (saved && saved->slot_kind() != primary_slot_1) {
        const uint8_t k = saved->slot_kind();
        pending.action = 1;
        pending.item = k == primary_slot_2 ? 2 : (k == secondary_slot ? 0 : 1);
    } else {
        set_weapon_request(pending, 1);
    }
    // 2 while loaded devices are still to be waited for. Either value ends state 1, so
    // poll_saved_weapon does not come here again until the next load.
    waiting_state = waiting_set ? 2 : 0;
    if (delayed_call_queue* q = queue()) {
        const delegate d = make_member_delegate<&player_inventory::check_fast_slot>(this);
        // Replaces a check still in the queue, so repeated calls leave one.
        q->remove(d);
        q->add(d, clock() + fast_slot_check_ms);
    }
    if (!no_run) {
        // Only while the hands are at rest and the item in them may change.
        inventory_item* active = hands_item();
        if (current_request().is_idle() && !(active && active->hands_motion)) {
            hands_update u;
            u.choice_flag = 1;
            update_hands(u);
        }
    }
    for (inventory_item* i : items)
        if (i && is_firearm_kind(i->slot_kind()) && i->is_available()) i->notify_after_load();
}

void player_inventory::check_fast_slot() {
    const auto throwable = [](uint32_t k) {
        return k == 0 || k == 3 || k == 9 || k == 13 || k == 14 || k == 18;
    };
    // A fast slot with one of these kinds is kept, even if no such item is carried.
    if (throwable(fast_slot)) return;
    for (inventory_item* i : items)
        if (i && i->is_available() && throwable(i->slot_kind())) {
            // The first available item in list order decides. For 0, 14 and 18 find_best_candidate
            // still tries the explosives in turn, since it goes by the fast slot just for 3, 9 and
            // 13.
            fast_slot = i->slot_kind();
            return;
        }
}

void player_inventory::poll_saved_weapon() {
    if (waiting_state == 1) take_saved_weapon(false);
}
