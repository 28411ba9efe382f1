/*
 * Runs the player's hands as a state machine over the list of carried items. The newest entry of
 * history is the state the hands are in, and pending is the wish they work toward. update_hands
 * copies both, settles what has ended, trims the wish with normalize_request, takes a step, lets
 * the items act on it and records the result with push_request. When an item refuses or a step
 * needs time, rerun_hands is put in the delayed call queue and goes through the same path again.
 * After a load, load_requests must come first: it leaves waiting_state at 1, on which
 * poll_saved_weapon chooses the weapon.
 */
#include "game/player/inventory/player_inventory.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/item_classes.h"
#include "game/session/entities/entity_manager.h"

CONSOLE_VAR(int32_t, g_log_hands, 0, 0, 1, cmd_var,
            "player: log each step of the player's hands, the items that leave them and the civil blocks (1) "
            "or not (0)");

namespace {

// The shortest wait before a queued re-run in schedule_retry, and the exact wait in run_when_idle.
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
    // The relation is not symmetric: a wish for kind 1 may be served by kind 3, but a wish for 3
    // is not served by 1, and 6 accepts 12 while 12 accepts only itself. A kind in none of these
    // groups matches nothing, not even itself, so 7 against 7 gives false.
    if (in(a, {0, 11})) return in(b, {0, 11});
    if (in(a, {1, 2, 16})) return in(b, {1, 2, 16, 3, 9, 13});
    if (in(a, {3, 9, 13})) return in(b, {3, 9, 13});
    if (a == 6) return b == 6 || b == 12;
    if (a == 12) return b == 12;
    return false;
}

// One hands state as the log shows it; the civil part is the last block's flags.
void describe_state(const hands_request& r, char* out, size_t n) {
    // Each running quick action gets its own bit, so dynamite together with a medkit shows as
    // 0x11.
    const uint32_t quick = (r.dynamite ? 0x1u : 0u) | (r.fast_knife ? 0x2u : 0u) |
                           (r.drop_knife ? 0x4u : 0u) | (r.filter ? 0x8u : 0u) | (r.medkit ? 0x10u : 0u) |
                           (r.claymore ? 0x20u : 0u) | (r.heap ? 0x40u : 0u);
    char civil[16] = "none";
    if (r.has_civil()) std::snprintf(civil, sizeof civil, "0x%08X", r.last_civil_flags());
    std::snprintf(out, n, "weapon %d action %u, mask %u, goggles %u, charger %u, quick 0x%02X, civil %s",
                  r.item == 0xFFFF ? -1 : int(r.item), unsigned(r.action), unsigned(r.gasmask),
                  unsigned(r.nightvision), unsigned(r.charger), quick, civil);
}

} // namespace

const char* player_inventory::owner_name() const {
    const uobject* o = owner_entity();
    return o && !o->name.is_null() ? o->name.c_str() : "player";
}

// Must be called after the new state is recorded, since the right side is read from
// current_request while the left side was written out beforehand. If the step was held back
// without being recorded, both sides show the same state.
void player_inventory::log_step(const char* from, const step_outcome& out) const {
    char b[160];
    describe_state(current_request(), b, sizeof b);
    log_printf("* [hands] %s: %s -> %s, retry %u%s%s", owner_name(), from, b, unsigned(out.retry),
               out.report ? ", report" : "", out.drawn ? ", drawn" : "");
}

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
    run_current.reset();
    run_wish.reset();
    // Only items that still name this inventory are let go; one that another inventory has taken
    // over keeps its new holder.
    for (inventory_item* i : items)
        if (i && i->holder == this) i->holder = nullptr;
    items.free();
}

// A queue set on this inventory goes before the shared one. The result can be null, so callers
// test it before use.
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
    fast_slot = 3;
}

bool player_inventory::load_config(archive_stream& ar) {
    const bool ok = inventory::load_config(ar);
    // Entries already in the history stay; only the missing ones are filled, so three states exist
    // before the first push_request and it replaces or shifts from then on.
    while (history_count < 3)
        history[history_count++].reset();
    pending.reset();
    set_weapon_request(pending, 1);
    // 255 is not among the kinds check_fast_slot accepts, so that check will pick the first usable
    // throwable instead of keeping this value.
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
    // A weapon that was being drawn or put away is saved as held. The devices follow the same
    // idea: goggles being put on (0) or switched off (3) are saved as worn but off (4), being
    // switched on (2) as on (1), and being taken off (5) as absent (255).
    s.action = s.item == 0xFFFF ? 255 : 1;
    if (s.gasmask == 0)
        s.gasmask = 1;
    else if (s.gasmask == 5)
        s.gasmask = 255;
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
    // The state, the quick-throw kind and the re-run mode are read back in this same order by
    // load_requests.
    s.io(ar);
    io(ar, "_fast_slot", fast_slot);
    io(ar, "_fsm_update_mode", rerun_when_idle);
}

bool player_inventory::load_requests(archive_stream& ar) {
    // Everything is read into locals first, so a failed read returns with the inventory unchanged.
    // Each io call stands before "&& ok" so that it still runs after an earlier one has failed.
    hands_request loaded;
    uint8_t fast = fast_slot, mode = 0;
    bool ok = loaded.io(ar);
    ok = io(ar, "_fast_slot", fast) && ok;
    ok = io(ar, "_fsm_update_mode", mode) && ok;
    if (!ok || ar.failed()) return false;
    pending = loaded;
    if (!pad_active()) pending.charger = 255;
    // A copy is normalized to learn which devices the loaded state can really have; flag 0 leaves
    // the civil blocks out of it. Only its gas mask and goggles are used, to mark the kinds that
    // must come back before waiting_state returns to 0.
    hands_request copy = pending;
    normalize_request(copy, 0, 0, 0);
    waiting_set = 0;
    if (copy.gasmask == 1) waiting_set |= 1u << gasmask_slot;
    if (copy.nightvision == 1 || copy.nightvision == 4) waiting_set |= 1u << nightvision_slot;
    fast_slot = fast;
    rerun_when_idle = mode;
    slot_table_valid = 0;
    // State 1 means loaded with the weapon not yet chosen; poll_saved_weapon acts on it.
    waiting_state = 1;
    if (g_log_hands.get()) {
        char state[160], blocks[96] = "";
        describe_state(pending, state, sizeof state);
        size_t at = 0;
        // An entry takes at most 11 characters, a space and ten for the number, plus the
        // terminator, so the test on 12 free bytes keeps snprintf from cutting one short. The 96
        // bytes hold eight blocks; further ones are left out of the log.
        for (uint32_t i = 0; i < pending.civil.size() && at + 12 < sizeof blocks; ++i)
            at += size_t(std::snprintf(blocks + at, sizeof blocks - at, "%s0x%08X", i ? " " : "",
                                       pending.civil[i].flags));
        log_printf("* [hands] %s: loaded %s, civil blocks [%s]", owner_name(), state, blocks);
    }
    return true;
}

void player_inventory::clear_requests() {
    for (hands_request& h : history)
        h.civil.free();
    pending.civil.free();
}

// ---- the item list ------------------------------------------------------------------------------

void player_inventory::rebuild_slot_table() {
    // The table keeps one item per kind, and with several of a kind the last in the list wins. It
    // is only a cache: code that changes items clears slot_table_valid, and find_kind rebuilds it
    // on the next lookup.
    for (inventory_item*& e : slot_table)
        e = nullptr;
    for (inventory_item* i : items) {
        // Kinds past the table (22, 255 and anything a record names beyond it) have no slot.
        const uint8_t k = i ? i->slot_kind() : uint8_t(no_slot);
        if (k < slot_table_size) slot_table[k] = i;
    }
    slot_table_valid = 1;
}

inventory_item* player_inventory::find_kind(uint8_t kind, bool usable_only) {
    if (kind >= slot_table_size) return nullptr;
    if (!slot_table_valid) rebuild_slot_table();
    inventory_item* i = slot_table[kind];
    // The usable test applies to the one item in the table. pick_kind walks the whole list instead
    // and so finds a usable item behind an unusable one of the same kind.
    return i && (!usable_only || i->is_available()) ? i : nullptr;
}

// The first item with this preset decides: if it is not usable the answer is null, even when a
// later item has the same preset. find_class works the same way.
inventory_item* player_inventory::find_preset(uint32_t preset_key, bool usable_only) const {
    for (inventory_item* i : items)
        if (i && i->preset_key() == preset_key) return !usable_only || i->is_available() ? i : nullptr;
    return nullptr;
}

inventory_item* player_inventory::find_class(uint32_t class_id, bool usable_only) const {
    for (inventory_item* i : items)
        if (i && i->class_id() == class_id) return !usable_only || i->is_available() ? i : nullptr;
    return nullptr;
}

// Walks the owner's children and not the item list, so an item attached to the owner counts even
// when it is not listed. schedule_retry uses the result so that the hands run again when the
// slowest action is due to be over.
uint32_t player_inventory::longest_action_time() const {
    const uobject* o = owner_entity();
    if (!o) return 0;
    const uint32_t now = clock();
    uint32_t longest = 0;
    for (const weak_ref& r : o->children) {
        const inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>());
        const uint32_t t = i ? i->remaining_action_time(now) : 0u;
        if (t > longest) longest = t;
    }
    return longest;
}

void player_inventory::clamp_counts() {
    for (inventory_item* i : items) {
        if (!i || !uobject_cast<ammo>(static_cast<uobject*>(i))) continue;
        const uint32_t n = i->get_count();
        // The count is cleared before room_for is asked, or the item's own rounds would take up
        // the room being measured. With 120 rounds and room for 90 the item ends at 90; with 30
        // rounds it gets its 30 back.
        i->set_count(0);
        // Rounds loaded in the firearms count against what may be carried.
        const uint32_t fits = room_for(i, 0, true).count;
        i->set_count(fits < n ? fits : n);
    }
}

bool player_inventory::item_command(uint8_t kind, uint32_t command) {
    if (kind == 255 || command < 1 || command > 6) return false;
    inventory_item* i = find_kind(kind, false);
    if (!i) return false;
    i->on_item_command(command);
    return true;
}

// Asking for a mask that cannot be used has the same effect as taking it off, since both reach the
// branch that wishes 255. With no_steps the whole wish is taken over in one run instead of step by
// step.
void player_inventory::set_gasmask_direct(bool on) {
    if (on && can_use_gasmask(false, false)) {
        if (current_request().gasmask == 1) return;
        pending.gasmask = 1;
    } else {
        pending.gasmask = 255;
    }
    hands_update u;
    u.choice_flag = 1;
    u.no_steps = 1;
    u.no_wait = on ? 0 : 1;
    update_hands(u);
}

void player_inventory::set_goggles_direct() {
    inventory_item* goggles = find_kind(nightvision_slot, true);
    if (!goggles) return;
    // The goggles go on switched off (4).
    pending.nightvision = 4;
    const nightvision* n = goggles->item_nightvision();
    hands_update u;
    u.choice_flag = 1;
    u.no_steps = 1;
    u.no_wait = n && n->in_special_state() ? 1 : 0;
    update_hands(u);
}

void player_inventory::release_item(inventory_item* item, bool quiet) {
    if (!item || item->holder != this) return;
    inventory_item* in_hands = hands_item();
    // Let go by the entity manager, the item is off its parent already and no longer counts as
    // usable: the kind the hands hold names it then.
    const hands_request& now = current_request();
    if (!in_hands && item->slot_kind() != no_slot && now.hands_kind() == item->slot_kind() &&
        (now.action != 255 || index_of_kind(item->slot_kind()) == 0xFFFF))
        in_hands = item;
    item->kind = item->class_slot();
    for (uint32_t i = 0; i < items.size(); ++i)
        if (items[i] == item) {
            items.erase(i);
            break;
        }
    // The table may still point at the item that has just left the list, so the next find_kind has
    // to rebuild it.
    slot_table_valid = 0;
    // Let go in play, the item is remembered; a quiet move (a level change, a load) is not.
    if (!quiet) add_keepsake(item);
    item->hands_stop();
    item->holder = nullptr;
    // A move queued for the item goes with it: the queue never names an item the list lost.
    pending.lock_transfers();
    // Goes from the end because erase moves later entries down: if entries 1 and 2 both name the
    // item, erasing 1 on the way up would move the other into its place and skip it.
    for (uint32_t i = pending.transfers.size(); i-- > 0;)
        if (pending.transfers[i].item == item) pending.transfers.erase(i);
    pending.unlock_transfers();
    for (hands_request& h : history)
        for (uint32_t i = h.transfers.size(); i-- > 0;)
            if (h.transfers[i].item == item) h.transfers.erase(i);
    // Nor does a wish name it, however it left: a destroyed item leaves quietly, and the hands'
    // next choice would read the item the wish still named (the weapon to come back to).
    for (hands_request* r : {&pending, &run_current, &run_wish}) {
        if (r->incoming_item == item) r->incoming_item = nullptr;
        if (r->return_item == item) r->return_item = nullptr;
    }
    for (hands_request& h : history) {
        if (h.incoming_item == item) h.incoming_item = nullptr;
        if (h.return_item == item) h.return_item = nullptr;
    }
    if (quiet) return;
    // The freed place goes to an item that waits for one.
    inventory_item* incoming = pending.incoming_item;
    if (incoming) take_item(incoming, false, false);
    if (incoming) return;
    if (item->slot_kind() == gasmask_slot) pending.gasmask = 255;
    if (item->slot_kind() == nightvision_slot) pending.nightvision = 255;
    // A wish for the weapon that left, with no other of its kind to serve it, is chosen anew in the
    // wish itself: a later run would else read the lost weapon's index and settle on a kind only
    // compatible with it (a grenade beside a rifle), which no step draws, and the hands wait for ever.
    if (pending.item <= 3 && kind_of_index(pending.item) == item->slot_kind() &&
        !pick_kind(item->slot_kind())) {
        inventory_item* next = next_weapon(nullptr, true, false);
        const uint16_t index = next ? index_of_kind(next->slot_kind()) : uint16_t(0xFFFF);
        // Only indices 0 to 3 name a weapon; anything else, including no next weapon at all,
        // becomes the empty-hands wish of item 0xFFFF with action 255.
        if (index <= 3) {
            pending.item = index;
            pending.action = 1;
        } else {
            pending.item = 0xFFFF;
            pending.action = 255;
        }
    }
    uobject* o = owner_entity();
    const centity* body = o ? uobject_cast<centity>(o) : nullptr;
    // Only the loss of the item in the hands of a living owner starts a run; any other loss just
    // leaves the changed wish for the next one.
    if (item == in_hands && body && body->is_alive()) {
        hands_update u;
        u.choice_flag = 1;
        // A wish for the weapon that left, with no other of its kind to serve it, is chosen anew:
        // else the hands would draw a weapon that is not there and wait for it for ever.
        if (pending.item <= 3 && kind_of_index(pending.item) == item->slot_kind() &&
            !pick_kind(item->slot_kind()))
            u.reselect = 1;
        update_hands(u);
    }
}

void player_inventory::take_over(inventory& old) {
    hands_request none;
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
            // Children fixed to a bone are not taken into the list; only those with parent_bone at
            // 0xFFFF are.
            if (!i || c->parent_bone != 0xFFFF) continue;
            bool listed = false;
            for (inventory_item* e : items)
                listed = listed || e == i;
            // An item that cannot be added to the list keeps the holder it had.
            if (!listed && !items.push_back(i)) continue;
            i->holder = this;
            if (!(i->entity_flags & 0x200u)) slot_table_valid = 0;
        }
    fast_slot = old.fast_slot_value();
    waiting_state = 0;
    active_item = old.active_item;
}

void player_inventory::hand_over(inventory& next) {
    next.owner_part = owner_part;
    keepsakes.swap(next.keepsakes);
    if (uobject* o = owner_entity())
        for (weak_ref& r : o->children)
            if (inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>())) {
                // The holder is cleared before the next inventory takes the item; release_item on
                // this inventory then returns at once for it, because it acts only on items it
                // holds.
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
    // While the weapon index stays the same, a full history has its newest entry replaced, so mask
    // or goggles steps do not push out the earlier weapons that hands_item falls back on. From
    // items 0, 1, 2, a new state with item 2 leaves 0, 1, 2, while one with item 1 gives 1, 2, 1.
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

void player_inventory::set_weapon_request(hands_request& s, uint16_t index) {
    // Any index above 2 becomes 1, including 3 and the 0xFFFF of a kind without an index. A caller
    // that needs index 3 has to write it afterwards, as normalize_request does.
    s.item = index > 2 ? 1 : index;
    s.action = 1;
}

// Looks at both the current state and the wish, so an action counts as busy from the moment it is
// asked for. The charger counts only without a pad, and the filter does not count.
bool player_inventory::quick_action_busy() const {
    const hands_request& c = current_request();
    for (const hands_request* s : {&c, &pending}) {
        if (s->fast_knife || s->drop_knife || s->dynamite || s->heap || s->claymore || s->medkit) return true;
        if (s->charger_is(1) && !pad_active()) return true;
    }
    return false;
}

// Prefers the first usable item that reports its hands ready and otherwise returns the first
// usable one, so list order settles ties.
inventory_item* player_inventory::pick_kind(uint8_t kind) {
    inventory_item* usable = nullptr;
    for (inventory_item* i : items) {
        if (!i || i->slot_kind() != kind || !i->is_available()) continue;
        if (i->hands_ready()) return i;
        if (!usable) usable = i;
    }
    return usable;
}

// The first wish that matches decides alone: with medkit at 1 and no usable kit the answer is
// null, even if the weapon index names a rifle that is there. With hands_kinds_only, a match on
// the filter, medkit, heap, mask, goggles or charger also gives null.
inventory_item* player_inventory::find_best_candidate(const hands_request& s, bool hands_kinds_only,
                                                      bool devices_off) {
    // The quick actions and devices decide first, in this order; the weapon index after them.
    const bool h = hands_kinds_only;
    if (!devices_off) {
        if (s.filter == 1) return h ? nullptr : pick_kind(filter_slot);
        if (s.medkit == 1) return h ? nullptr : pick_kind(medkit_slot);
        if (s.claymore == 1) return pick_kind(claymore_slot);
        if (s.heap == 1) return h ? nullptr : pick_kind(heap_slot);
        if (s.dynamite == 1) {
            // A chosen quick-throw kind is never swapped for another explosive.
            if (fast_slot == 3 || fast_slot == 9 || fast_slot == 13) return pick_kind(fast_slot);
            for (uint8_t k : {grenade_slot, grenade_sticky, grenade_flame_slot})
                if (inventory_item* i = pick_kind(k)) return i;
            return nullptr;
        }
        if (s.fast_knife == 1) return pick_kind(macheta_slot);
        if (s.drop_knife == 1) return pick_kind(knife_slot);
        // Only the moves 0 (putting on) and 5 (taking off) bring the mask into the hands. A mask
        // settled at 1 or 255 is passed over, so the goggles, the charger or the weapon can be the
        // answer.
        if (s.gasmask == 0 || s.gasmask == 5) return h ? nullptr : pick_kind(gasmask_slot);
        const uint8_t nv = s.nightvision;
        if (nv == 0 || nv == 2 || nv == 3 || nv == 5) return h ? nullptr : pick_kind(nightvision_slot);
        if (s.charger == 0 || s.charger == 1 || s.charger == 5) return h ? nullptr : pick_kind(charger_slot);
    }
    if (s.action == 255 || s.item > 3) return nullptr;
    inventory_item* i = pick_kind(kind_of_index(s.item));
    return i && h && !is_hands_kind(i->slot_kind()) ? nullptr : i;
}

inventory_item* player_inventory::hands_item(uint8_t, bool fallback, bool lock_check) {
    if (lock_check && owner_part && owner_part->hands_locked()) return nullptr;
    inventory_item* i = find_best_candidate(current_request(), false);
    // The newest entry was tried just above, so the search back begins at the one before it: with
    // three entries it tries 1 and then 0.
    for (int h = int(history_count) - 2; !i && fallback && h >= 0; --h)
        i = find_best_candidate(history[h], false);
    return i;
}

inventory_item* player_inventory::other_of_kind(const inventory_item* item) {
    if (!item) return nullptr;
    for (inventory_item* i : items)
        if (i && i != item && i->is_available() && i->slot_kind() == item->slot_kind()) return i;
    return nullptr;
}

// The choices run in order: the weapon to come back to, the one state s asks for, another item of
// the kind in the hands, one of equal priority, the highest priority, and at last what the hands
// already hold. keep skips the two that look for a sibling of the held item.
inventory_item* player_inventory::next_weapon(const hands_request* s, bool civil, bool keep) {
    if (pending.return_item) return pending.return_item;
    const auto allowed = [&](uint8_t kind) {
        if (!civil) return true;
        const uint32_t bit = hands_kind_bit(kind);
        // A kind is ruled out only when the current state and the wish both forbid it, so a block
        // that the wish lifts no longer counts, nor does one that the wish is only about to bring.
        return !(current_request().civil_forbids(bit) && pending.civil_forbids(bit));
    };
    if (s && !s->is_empty_hands())
        if (inventory_item* q = find_best_candidate(*s, false))
            for (inventory_item* i : items)
                if (i && i->is_available() && i->slot_kind() == q->slot_kind()) return i;
    inventory_item* r = hands_item();
    if (r && !keep) {
        const uint8_t rk = r->slot_kind();
        for (inventory_item* i : items)
            if (i && i != r && i->is_available() && i->slot_kind() == rk && is_hands_kind(rk) && allowed(rk))
                return i;
        if (r->priority() != 255)
            for (inventory_item* i : items)
                if (i && i != r && i->is_available() && i->priority() == r->priority() &&
                    is_hands_kind(i->slot_kind()) && allowed(i->slot_kind()))
                    return i;
    }
    if (!items.empty()) {
        inventory_item* best = nullptr;
        uint32_t best_priority = 0;
        for (inventory_item* i : items) {
            if (!i || !i->is_available() || i->priority() == 255) continue;
            const uint8_t k = i->slot_kind();
            if (!is_hands_kind(k) || is_quick_item_kind(k, false) || !allowed(k)) continue;
            // An item must beat priority 0; the first wins ties.
            if (i->priority() > best_priority) {
                best = i;
                best_priority = i->priority();
            }
        }
        // The held item takes part in the search, so a weaker one never replaces it here: holding
        // priority 7 with a 3 in the list, best is the held item and the code goes on to the end,
        // where it may be returned.
        if (best && best != r) return best;
    }
    if (current_request().map_in_hands()) return nullptr;
    if (r && is_quick_item_kind(r->slot_kind(), false)) return nullptr;
    return r;
}

// Returns true both when the state is taken and when nothing is to be done now, as with a firearm
// that must keep the hands; in that case s is not recorded. False means an item refused to leave,
// and update_hands then asks for a retry.
bool player_inventory::apply_checked(const hands_request& s, bool instant_devices, bool no_wait,
                                     bool no_steps, bool poke_item) {
    if (s.same_as(current_request())) return true;
    inventory_item* old_item = hands_item();
    const uint8_t old_kind = hands_kind();
    if (!no_wait && old_item && is_firearm_kind(old_kind) && old_item->must_keep_hands() && !instant_devices)
        return true;
    // Must run before push_request, because it compares s with the current state and asks
    // hands_item for the item still held. Once s was recorded, both would already describe the new
    // state.
    if (!start_state_actions(s, instant_devices, no_steps, poke_item)) return false;
    push_request(s);
    if (owner_part) owner_part->notify_active_item(old_kind, hands_kind(), old_item, hands_item());
    return true;
}

// The forced path, on which no item can refuse. The state is recorded first, so the second
// hands_item call names the new item, and the two items are then switched without their normal
// leave and enter.
void player_inventory::apply_direct(const hands_request& s) {
    if (s.same_as(current_request())) return;
    inventory_item* old_item = hands_item();
    const uint8_t old_kind = hands_kind();
    push_request(s);
    inventory_item* new_item = hands_item();
    if (new_item != old_item) {
        if (old_item) old_item->hands_leave_now();
        if (new_item) new_item->hands_enter_now();
    }
    if (owner_part) owner_part->notify_active_item(old_kind, hands_kind(), old_item, new_item);
}

// Clears the ended action in both r and the wish; left in the wish, it would start again on the
// next run. Returns whether anything was settled.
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
        // Taking off is complete only if both the state and the wish are still at 5. If the wish
        // has gone back to 1 in the meantime, nothing is settled and the coming steps follow the
        // new wish.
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
        bool cleared = false;
        if (flag) {
            r.dynamite = p.dynamite = 0;
            r.drop_knife = p.drop_knife = 0;
            cleared = true;
        }
        if ((c.nightvision == 2 || c.nightvision == 4) && r.has_civil() && !(r.last_civil_flags() & 0x20u))
            p.nightvision = 4;
        return cleared;
    }
    default:
        return false;
    }
}

// Trims a wish to what the items and guards allow. Only the start of an action is checked, so one
// already running is not broken off, and a refused start takes back the current value. flag adds
// the civil blocks to the checks, reselect forces a new weapon choice and hint is passed to
// next_weapon as keep.
void player_inventory::normalize_request(hands_request& p, uint8_t reselect, uint8_t hint, uint8_t flag) {
    const hands_request& c = current_request();
    const auto request_forbids = [&](uint32_t bit) { return flag && p.civil_forbids(bit); };
    // 1. The heap.
    if (c.heap != 1 && p.heap == 1 && !can_use_heap(flag)) p.heap = c.heap;
    // 2. The gas mask.
    if (!can_use_gasmask(false, flag) && (c.gasmask == 1 || c.gasmask == 255) && p.gasmask == 1)
        p.gasmask = 255;
    // 3. The goggles: without them nothing; forbidden, worn but off.
    if (!can_use_nightvision(false))
        p.nightvision = 255;
    else if (flag && !can_use_nightvision(true) &&
             (c.nightvision == 255 || c.nightvision == 1 || c.nightvision == 4) &&
             (p.nightvision == 1 || p.nightvision == 4))
        p.nightvision = 4;
    // 4. The quick actions the guards or the wish's own block refuse.
    const struct {
        uint8_t hands_request::*field;
        uint32_t bit;
        bool (player_inventory::*guard)(bool);
    } quick[] = {{&hands_request::filter, 0x10u, &player_inventory::can_change_filter},
                 {&hands_request::medkit, 0x80u, &player_inventory::can_use_medkit},
                 {&hands_request::fast_knife, 0x800u, &player_inventory::can_use_fast_knife},
                 {&hands_request::drop_knife, 0x1u, &player_inventory::can_throw_knife},
                 {&hands_request::claymore, 0x4000u, &player_inventory::can_place_claymore}};
    // With the medkit at 0 now and 1 in the wish, a refusal by can_use_medkit puts the wish back
    // to 0. p is often a copy of pending, which is why the kit is cleared in pending as well.
    for (const auto& q : quick)
        if (c.*q.field != 1 && p.*q.field == 1 && (!(this->*q.guard)(false) || request_forbids(q.bit))) {
            p.*q.field = c.*q.field;
            // A refused kit does not start later by itself.
            if (q.field == &hands_request::medkit) pending.medkit = 0;
        }
    // 5. The charger.
    if (c.charger == 255 && c.is_stable()) {
        if (p.charger == 5 && p.is_stable()) p.charger = 255;
        if (p.charger == 1 && (p.gasmask == 1 || p.gasmask == 255) &&
            (p.nightvision == 1 || p.nightvision == 4 || p.nightvision == 255) && !p.any_one_shot() &&
            (!can_use_charger(false) || request_forbids(0x1000u)))
            p.charger = 255;
    }
    // 6. With a pad, other hands wishes win over the charger.
    if (pad_active() && p.charger == 1 && !request_forbids(0x1000u) &&
        (((p.nightvision == 1 || p.nightvision == 4) && p.nightvision != c.nightvision) || p.medkit ||
         p.filter))
        p.charger = 255;
    // 7. A throw needs one throwable its guard and the wish's block allow.
    if (c.dynamite != 1 && p.dynamite == 1) {
        const bool any = (can_throw_grenade(false) && !request_forbids(0x8u)) ||
                         (can_throw_sticky(false) && !request_forbids(0x200u)) ||
                         (can_throw_flame(false) && !request_forbids(0x2000u));
        if (!any) p.dynamite = c.dynamite;
    }
    // 8. The weapon.
    if (reselect || p.is_empty_hands()) {
        if (inventory_item* w = next_weapon(nullptr, flag != 0, hint != 0)) {
            set_weapon_request(p, index_of_kind(w->slot_kind()));
            // Written again because set_weapon_request turns an index above 2 into 1.
            p.item = index_of_kind(w->slot_kind());
            p.action = 1;
        } else {
            p.empty_hands();
        }
        return;
    }
    if (p.item == c.item) return;
    inventory_item* found = nullptr;
    if (p.item <= 3) {
        const uint8_t want = kind_of_index(p.item);
        // Asks only whether the kind is carried, not whether it is usable. If it is not carried,
        // the last compatible item in the list stands in, and p.item is then set to that item's
        // own index.
        found = find_kind(want, false);
        if (!found)
            for (inventory_item* i : items)
                if (i && kinds_compatible(want, i->slot_kind())) found = i;
    }
    if (found) {
        p.item = index_of_kind(found->slot_kind());
        if (p.item == 0xFFFF) p.action = 1;
    } else if (c.item <= 2) {
        p.item = c.item;
        p.action = 1;
    } else {
        p.empty_hands();
    }
}

// Makes the items act out state s while current_request still gives the old one. In s, a 0 in
// action, mask, goggles or charger means entering and a 5 means leaving. It returns false only
// when the item refuses to leave, and update_hands then tries again later.
bool player_inventory::start_state_actions(const hands_request& s, bool instant, bool direct, bool poke) {
    const hands_request& c = current_request();
    if (instant || direct) {
        bool happened = false;
        if (inventory_item* mask = pick_kind(gasmask_slot)) {
            if (s.gasmask == 1) {
                mask->hands_enter_now();
                clear_waiting(gasmask_slot);
                happened = true;
            } else if (s.gasmask == 255) {
                mask->hands_leave_now();
                happened = true;
            }
        }
        if (inventory_item* goggles = pick_kind(nightvision_slot)) {
            if (s.nightvision == 1 && c.nightvision != 3) {
                goggles->item_activate();
                happened = true;
            } else if (s.nightvision == 4 && c.nightvision != 2) {
                goggles->item_deactivate();
                happened = true;
            }
        }
        // A direct change that moved a device is finished here without touching the weapon; an
        // instant one goes on to the item in the hands.
        if (happened && !instant) return true;
    }
    inventory_item* item = find_best_candidate(s, false);
    inventory_item* active = hands_item();
    if (poke && active) {
        active->hands_stop();
        active = nullptr;
    }
    // With no item to move there is nothing to wait for, so the state may be recorded as it is.
    if (!item) return true;
    if (s.dynamite || s.fast_knife || s.drop_knife || s.claymore) {
        item->hands_use();
        return true;
    }
    // Passes only when nothing is entering and no medkit, filter or heap is in use. What remains
    // is goggles switching, something leaving, or a settled state that needs no action: action 5
    // calls hands_leave, action 1 with the rest settled just returns, and action 0 goes past this
    // block to hands_enter.
    if (s.action && s.gasmask && s.nightvision && s.charger && !s.medkit && !s.filter && !s.heap) {
        if (s.nightvision == 2 || s.nightvision == 3) {
            // The goggles switch themselves; an item in the hands lets them when it takes the
            // goggles' action as its own.
            if (!active || active->answers_action(nightvision_slot) || active != item) {
                if (s.nightvision == 2)
                    item->item_activate();
                else
                    item->item_deactivate();
            }
            return true;
        }
        if (s.action != 5 && s.gasmask != 5 && s.nightvision != 5 && s.charger != 5) return true;
        if (item->refuses_leave(s.action, s.gasmask)) return false;
        item->hands_leave();
        return true;
    }
    item->hands_enter(s.action, waiting_state == 2);
    return true;
}

// ---- the state machine --------------------------------------------------------------------------

void player_inventory::update_hands(const hands_update& u) {
    // Both working copies are members, so release_item can clear an item from them when it leaves
    // during a run. After the new state has been applied neither is read again here, since an item
    // may have run the hands anew and overwritten them.
    hands_request& w = run_current;
    w = current_request();
    action_ended(w, u.ended_kind, u.ended_flag);
    hands_request& p = run_wish;
    p = pending;
    // As long as a quick action other than the one just ended fills the hands, no step is taken;
    // the call that reports its end through ended_kind lets the run go on.
    if (is_one_shot_kind(w.hands_kind())) return;

    step_outcome out;
    if (u.force) {
        w = p;
    } else {
        normalize_request(p, u.reselect, u.choice_hint, u.choice_flag);
        if (p.same_as(current_request())) {
            if (u.poke_item)
                if (inventory_item* active = hands_item()) active->hands_poked();
            retry_scheduled = 0;
            return;
        }
        const bool locked = owner_part && owner_part->hands_locked();
        // With locked hands or no_steps the whole wish becomes the next state at once; otherwise w
        // starts as the current state and choose_step moves it on.
        if (locked || u.no_steps) w = p;
        // The retry queued earlier belongs to the previous step; this run queues its own at the
        // end if it still needs one.
        cancel_retry();
        if (u.forget_return) pending.return_item = nullptr;
        uint8_t transfer_kind = 255;
        pending.lock_transfers();
        if (!pending.transfers.empty() && pending.transfers[0].item)
            transfer_kind = pending.transfers[0].item->slot_kind();
        pending.unlock_transfers();
        if (!locked && !u.no_steps) choose_step(w, p, transfer_kind, u.reselect, u.instant_devices, out);
        // Civil mode takes effect at once.
        if (out.no_civil)
            w.civil.clear();
        else
            w.civil.assign(p.civil.begin(), p.civil.end());
        if (u.no_steps || u.instant_devices) {
            if (p.gasmask == 1 || p.gasmask == 255) w.gasmask = p.gasmask;
            if (p.nightvision == 4) w.nightvision = 4;
        }
    }

    // The step changed nothing. A report then ends the wait for the devices of a loaded state and
    // fires the civil callback, and no retry is queued.
    if (w.same_as(current_request())) {
        if (out.report && civil_allows_hands()) {
            waiting_set = 0;
            waiting_state = 0;
            fire_civil_callback();
        }
        if (transfer_ready()) run_transfer();
        retry_scheduled = 0;
        return;
    }
    // The state left, for the log; written before the items run, since they may run the hands again.
    char from[160];
    const bool logging = g_log_hands.get() != 0;
    if (logging) describe_state(current_request(), from, sizeof from);
    if (u.force) {
        apply_direct(w);
    } else if (!apply_checked(w, u.instant_devices, u.no_wait, u.no_steps, u.poke_item)) {
        // A refused step would otherwise not be tried again, so code 1 is set unless choose_step
        // already asked for a retry of its own.
        if (out.retry == 0) out.retry = 1;
        if (u.clear_waiting) clear_waiting(u.ended_kind);
    }
    if (logging) log_step(from, out);
    if (out.report && civil_allows_hands()) fire_civil_callback();
    if (transfer_ready()) run_transfer();
    if (out.drawn && owner_part) owner_part->notify_weapon_drawn();
    schedule_retry(out.retry);
}

// Runs the hands only when the current state is idle and the held item, if there is one, can be
// switched; otherwise the request is dropped and not queued.
void player_inventory::update_if_idle(uint8_t reselect, uint8_t ended_kind, uint8_t choice_flag,
                                      uint8_t instant_devices, uint8_t no_wait, uint8_t no_steps,
                                      uint8_t poke_item) {
    if (!current_request().is_idle()) return;
    if (inventory_item* active = hands_item(); active && !active->can_switch()) return;
    hands_update u;
    u.reselect = reselect;
    u.ended_kind = ended_kind;
    u.choice_flag = choice_flag;
    u.instant_devices = instant_devices;
    u.no_wait = no_wait;
    u.no_steps = no_steps;
    u.poke_item = poke_item;
    update_hands(u);
}

// ---- re-runs ------------------------------------------------------------------------------------

void player_inventory::rerun_hands() {
    // Cleared before the run because the queued call has now been used up, and the run may
    // schedule the next one and set the flag again.
    retry_scheduled = 0;
    update_hands(hands_update::rerun());
}

void player_inventory::schedule_retry(uint8_t code) {
    // Code 2 leaves the re-run to run_when_idle, code 1 queues it by time, and any other code
    // means no retry.
    if (code == 2) {
        rerun_when_idle = 2;
        return;
    }
    if (code != 1) return;
    const uint32_t now = clock();
    const uint32_t longest = longest_action_time();
    delayed_call_queue* q = queue();
    if (!q) return;
    const delegate d = make_member_delegate<&player_inventory::rerun_hands>(this);
    // Removing the old call first keeps at most one re-run in the queue.
    q->remove(d);
    // Waits for the longest running action but never less than the minimum: 200 ms left gives 324,
    // 900 ms left gives 900.
    q->add(d, now + (longest > min_rerun_ms ? longest : min_rerun_ms));
    retry_scheduled = 1;
}

void player_inventory::cancel_retry() {
    if (delayed_call_queue* q = queue())
        q->remove(make_member_delegate<&player_inventory::rerun_hands>(this));
    retry_scheduled = 0;
}

void player_inventory::run_when_idle() {
    // Only mode 2 is served, and it is cleared at once, so repeated calls queue one re-run. The
    // mode is saved with the state, so a re-run still waited for is not lost by a load.
    if (rerun_when_idle != 2) return;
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
    // The wait is over when the last kind has been cleared: from 0x30, clearing kind 4 leaves 0x20
    // and the state as it was, and clearing kind 5 then sets the state to 0.
    waiting_set &= ~(1u << kind);
    if (!waiting_set) waiting_state = 0;
}

void player_inventory::take_saved_weapon(bool no_run) {
    inventory_item* saved = nullptr;
    if (active_item != 0xFFFF && g_entity_manager)
        saved = uobject_cast<inventory_item>(g_entity_manager->get_by_id(active_item).get<uobject>());
    if (saved && saved->slot_kind() != primary_slot_1) {
        const uint8_t k = saved->slot_kind();
        pending.action = 1;
        // Maps the saved item's kind to a weapon index: the second primary to 2, the secondary to
        // 0, anything else to 1. No saved item, or one of the first primary kind, gives index 1
        // through the other branch.
        pending.item = k == primary_slot_2 ? 2 : (k == secondary_slot ? 0 : 1);
    } else {
        set_weapon_request(pending, 1);
    }
    // Leaves state 1, so the poll does not choose the weapon twice. It is set before the run below
    // because start_state_actions tells the entering item whether the state is 2, that is, whether
    // loaded devices are still awaited.
    waiting_state = waiting_set ? 2 : 0;
    if (delayed_call_queue* q = queue()) {
        const delegate d = make_member_delegate<&player_inventory::check_fast_slot>(this);
        q->remove(d);
        q->add(d, clock() + fast_slot_check_ms);
    }
    if (!no_run) update_if_idle(0, 255, 1, 0, 0, 0, 0);
    // The firearms are told of the load even when no_run holds the hands back.
    for (inventory_item* i : items)
        if (i && is_firearm_kind(i->slot_kind()) && i->is_available()) i->notify_after_load();
}

void player_inventory::check_fast_slot() {
    const auto throwable = [](uint32_t k) {
        return k == 0 || k == 3 || k == 9 || k == 13 || k == 14 || k == 18;
    };
    // A throwable kind already chosen is kept without checking that such an item is carried; only
    // another value, such as the 255 from load_config, is replaced by the first usable throwable
    // in the list.
    if (throwable(fast_slot)) return;
    for (inventory_item* i : items)
        if (i && i->is_available() && throwable(i->slot_kind())) {
            fast_slot = i->slot_kind();
            return;
        }
}

void player_inventory::poll_saved_weapon() {
    // Acts once per load: load_requests sets state 1 and take_saved_weapon moves it to 0 or 2,
    // after which further calls do nothing.
    if (waiting_state == 1) take_saved_weapon(false);
}
