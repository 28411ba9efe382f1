/*
 * Answers what an actor carries by walking the children of the owner entity, and passes moves and
 * destruction on to the entity system. An inventory_owner holds one inventory, which points back
 * at it; without that link the searches find nothing. The plain inventory knows its hands only as
 * a state byte, so it saves a fixed hands request and discards the one it loads. Keepsakes are
 * weak references to remembered items, held apart from the carried ones. When the owner swaps
 * inventories, the new one takes what it needs before the old one is deleted.
 */
#include "game/npc/actor/inventory.h"

#include <algorithm>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "game/devices/device_classes.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/hands_request.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"

inventory::~inventory() {
    // This frees only the list of references; the remembered items live on unless reset was called
    // first.
    keepsakes.free();
}

uobject* inventory::owner_entity() const {
    return owner_part ? owner_part->owner : nullptr;
}

void inventory::reset() {
    // Remembered items are the inventory's to destroy.
    forget_keepsakes(255);
}

// ---- keepsakes ------------------------------------------------------------------------------------

namespace {
// Gives none for an item that has died since it was remembered, so callers test the result.
inventory_item* keepsake_item(weak_ref& r) {
    return uobject_cast<inventory_item>(r.get<uobject>());
}
// Both parts are needed: an item whose parent has gone counts as loose even while its bone number
// is still set.
bool bone_attached(const uobject* c) {
    return c->parent_bone != 0xFFFF && c->parent.is_alive();
}
} // namespace

void inventory::add_keepsake(inventory_item* item) {
    if (!item) return;
    const uint32_t k = item->keepsakes_count();
    if (k == 0) return;
    uint32_t same = 0;
    int32_t first = -1;
    // Walking backwards lets an erase shift only entries already visited. Once this pass is over
    // each entry resolves to an item, which is why the next loop uses them without a test.
    for (uint32_t i = keepsakes.size(); i-- > 0;)
        if (!keepsake_item(keepsakes[i])) keepsakes.erase(i);
    for (uint32_t i = 0; i < keepsakes.size(); ++i)
        if (keepsake_item(keepsakes[i])->slot_kind() == item->slot_kind()) {
            if (first < 0) first = int32_t(i);
            ++same;
        }
    // The list is in order of arrival, so the first of the kind is the oldest. With a count of 2
    // and two already kept, the oldest is destroyed and the new one goes to the end.
    if (same >= k && first >= 0) {
        uobject::defer_destroy(keepsake_item(keepsakes[uint32_t(first)]));
        keepsakes.erase(uint32_t(first));
    }
    weak_ref r;
    r.set_object(static_cast<uobject*>(item));
    keepsakes.push_back(r);
}

// Forgets the item without destroying it. The return right after the erase ends the walk before
// the shifted list is read again.
void inventory::remove_keepsake(const inventory_item* item) {
    for (uint32_t i = 0; i < keepsakes.size(); ++i)
        if (keepsake_item(keepsakes[i]) == item) {
            keepsakes.erase(i);
            return;
        }
}

inventory_item* inventory::keepsake_of_kind(uint8_t kind) {
    for (weak_ref& r : keepsakes)
        if (inventory_item* i = keepsake_item(r); i && i->slot_kind() == kind) return i;
    return nullptr;
}

// The two forms differ: 255 destroys the remembered items and empties the list, while a given kind
// only drops its oldest entry and leaves that item alive.
void inventory::forget_keepsakes(uint8_t kind) {
    if (kind == 255) {
        for (weak_ref& r : keepsakes)
            if (inventory_item* i = keepsake_item(r)) uobject::defer_destroy(i);
        keepsakes.free();
        return;
    }
    for (uint32_t i = 0; i < keepsakes.size(); ++i)
        if (inventory_item* it = keepsake_item(keepsakes[i]); it && it->slot_kind() == kind) {
            keepsakes.erase(i);
            return;
        }
}

// ---- limits -------------------------------------------------------------------------------------

float inventory::sum_of_kind(const inventory_item* item, uint8_t kind) {
    // 255 asks for the item's own kind. The item itself is left out of the sum, as are unavailable
    // items and those hanging on a bone, so the result is what is held besides it.
    if (kind == 255) kind = item ? item->slot_kind() : uint8_t(no_slot);
    uobject* o = owner_entity();
    if (!o) return 0.0f;
    float sum = 0.0f;
    for (weak_ref& r : o->children) {
        uobject* c = r.get<uobject>();
        inventory_item* i = c ? uobject_cast<inventory_item>(c) : nullptr;
        if (i && i != item && !bone_attached(c) && i->is_available() && i->slot_kind() == kind)
            sum += float(i->get_count());
    }
    return sum;
}

// Works in three steps: settle which slot kind the item would go to, count what is held there plus
// extra, and take that from the limit for the kind. Returning r early means no room was found, so
// its defaults have to read as none.
inventory::room inventory::room_for(const inventory_item* item, uint32_t extra, bool with_firearms,
                                    const inventory_item* skip) {
    room r;
    if (!item) return r;
    // An index of -1 stands for no class. The size test also keeps an index past the loaded table
    // from being used.
    const int32_t d = owner_part ? owner_part->class_record_index() : -1;
    const mp_class_type* record = d >= 0 && g_level && uint32_t(d) < g_level->tables.class_type_table.size()
                                      ? &g_level->tables.class_record(uint32_t(d))
                                      : nullptr;
    const bool vm = record && record->vorlan_mode;
    uint8_t kind = item->slot_kind();
    const uint32_t h = item->slot_max_num();
    // The held amount is a float sum, so the limit is lowered a little and "above l" means full:
    // with a slot size of 1, one held item already exceeds 0.99999.
    const float l = float(h) - 0.00001f;
    // In vorlan_mode primary_slot_2 counts as holding one whatever is carried, so with a slot size
    // of 1 it is never offered as the free slot.
    const auto held = [&](uint8_t k) { return vm && k == primary_slot_2 ? 1.0f : sum_of_kind(item, k); };
    const bool is_ammo = uobject_cast<ammo>(const_cast<inventory_item*>(item)) != nullptr;
    if (!is_ammo && held(kind) > l) {
        // With the network flag set a full kind is refused outright. Otherwise a firearm may move
        // to another firearm slot in the order of its table: a full primary_slot_1 tries
        // primary_slot_2, then secondary_slot. Kinds without a table get no room.
        if (g_engine.network) return r;
        const uint8_t* order = nullptr;
        static const uint8_t after_rifle[] = {primary_slot_2, secondary_slot};
        static const uint8_t after_second[] = {primary_slot_1, secondary_slot};
        static const uint8_t after_pistol[] = {primary_slot_1, primary_slot_2};
        if (kind == primary_slot_1) order = after_rifle;
        if (kind == primary_slot_2) order = after_second;
        if (kind == secondary_slot) order = after_pistol;
        if (!order) return r;
        uint8_t free_kind = 255;
        for (int i = 0; i < 2 && free_kind == 255; ++i)
            if (!(held(order[i]) > l)) free_kind = order[i];
        if (free_kind == 255) return r;
        kind = free_kind;
    }
    if (kind == 255) kind = no_slot;
    r.kind = kind;
    // Ammunition is counted by its preset key and anything else by slot kind; skip has an effect
    // only for ammunition.
    const int32_t m =
        is_ammo ? count_ammo(item->preset_key(), with_firearms, skip) : count_kind(kind, with_firearms);
    // The sum is made in 64 bits, so a large extra can't wrap round and look like free room.
    const int64_t n = m == -1 && extra == 0 ? 0 : int64_t(extra) + m;
    if (!record) {
        // Without a class record only the slot's size limits; more held than it allows leaves
        // no room rather than a count that wraps.
        r.count = int64_t(h) > n ? uint32_t(int64_t(h) - n) : 0u;
        return r;
    }
    constexpr int64_t unlimited = 999999999;
    // A slot size of 0xFFFFFFFF means no limit and is replaced by the same figure that caps the
    // final count.
    const int64_t slot_limit = h == 0xFFFFFFFFu ? unlimited : int64_t(h);
    // The class record's limits by kind, in the record's order of restriction keys.
    int64_t limit = slot_limit;
    const auto restriction = [&](uint32_t i) { return int64_t(record->restrictions[i]); };
    if (is_ammo) {
        const uint32_t type = static_cast<const ammo*>(item)->kind_of();
        // An ammunition type past the end of the record's table falls back to the slot's limit
        // instead of reading outside it.
        limit = type < record->max_amounts.size() ? record->max_amounts[type] : slot_limit;
    } else {
        switch (kind) {
        case knife_slot:
            limit = restriction(5);
            break;
        case grenade_slot:
            limit = restriction(0);
            break;
        case grenade_sticky:
            limit = restriction(1);
            break;
        case grenade_flame_slot:
            limit = restriction(2);
            break;
        case launcher_time:
            limit = restriction(3);
            break;
        case arrow_slot:
            limit = restriction(4);
            break;
        case medkit_slot:
            limit = restriction(6);
            break;
        case filter_slot: {
            // A filter stock holds no more time than its capacity, whatever the record allows;
            // a record that sets no limit leaves the capacity alone.
            limit = restriction(7);
            const filter* f = const_cast<inventory_item*>(item)->item_filter();
            const int64_t capacity = f && f->item_params ? int64_t(f->capacity()) : -1;
            if (capacity >= 0 && (limit < 0 || capacity < limit)) limit = capacity;
            break;
        }
        case claymore_slot:
            limit = restriction(8);
            break;
        case c4_slot:
            limit = restriction(9);
            break;
        case heap_slot:
            limit = unlimited;
            break;
        default:
            break;
        }
    }
    // A negative limit in the record means that none is set, so the slot's size decides.
    if (limit < 0) limit = slot_limit;
    // With a limit of 4 and 1 held there is room for 3; with 6 held the difference is -2 and the
    // room is 0, not a huge unsigned number.
    const int64_t c = limit - n;
    r.count = uint32_t(c < 0 ? 0 : (c > unlimited ? unlimited : c));
    return r;
}

// ---- shared answers -------------------------------------------------------------------------------

weapon* inventory::active_weapon() {
    inventory_item* i = hands_item(1, false, false);
    if (!i) return nullptr;
    // The argument 1 above asks for hands kinds only. Of those the knives and grenades are turned
    // away here, which leaves the firearm slots and claymore_slot for item_weapon to answer.
    switch (i->slot_kind()) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 13:
    case 15:
        return nullptr;
    default:
        return i->item_weapon();
    }
}

dynamite* inventory::grenade() {
    // The order decides: an item in grenade_slot wins over the other two kinds, and the first kind
    // found ends the search.
    for (uint8_t k : {grenade_slot, grenade_flame_slot, grenade_sticky})
        if (inventory_item* i = find_kind(k, true)) return i->item_dynamite();
    return nullptr;
}

void inventory::remap_saved_item(const uint16_t (*pairs)[2], uint32_t count) {
    if (active_item == 0xFFFF || !pairs) return;
    const uint16_t(*end)[2] = pairs + count;
    // The binary search needs the pairs sorted by their first id. With {3, 10} and {7, 12} an
    // active item of 7 becomes 12, while 5 lands on the second pair, doesn't match it and stays as
    // it is.
    const uint16_t(*at)[2] = std::lower_bound(pairs, end, active_item,
                                              [](const uint16_t(&p)[2], uint16_t id) { return p[0] < id; });
    if (at != end && (*at)[0] == active_item) active_item = (*at)[1];
}

void inventory::read_hands_byte(uint8_t b) {
    const uint8_t old = state;
    // The low five bits are the slot kind in the hands and 0x20 tells whether the gas mask is on.
    // Going from 0x01 to 0x21 puts the mask on and leaves the held item alone.
    const uint8_t c = old & 0x1Fu, k = b & 0x1Fu;
    // Kinds past the table name nothing a peer could hold: such a byte changes nothing.
    if (k >= slot_table_size && k != no_slot) return;
    // Stored before the items are told, so hands_item already answers with the new kind if it is
    // asked from inside their handlers.
    state = b;
    if ((old ^ b) & 0x20u) {
        inventory_item* mask = find_kind(gasmask_slot, true);
        if (b & 0x20u) {
            if (mask)
                mask->hands_enter_now();
            else
                log_printf("network: can't activate gasmask!");
        } else if (mask) {
            mask->hands_leave_now();
        }
    }
    // gasmask_slot in the low bits on either side is no change of the held item, so nobody is
    // told. For other changes the old item leaves before the new one enters, and the owner hears
    // last. no_slot lies past the table and finds no item, so emptying the hands only makes the
    // old one leave.
    if (c != gasmask_slot && k != gasmask_slot && c != k) {
        inventory_item* before = c < slot_table_size ? find_kind(c, true) : nullptr;
        inventory_item* after = k < slot_table_size ? find_kind(k, true) : nullptr;
        if (before) before->hands_leave_now();
        if (after) after->hands_enter_now();
        if (owner_part) owner_part->notify_active_item(c, k, before, after);
    }
}

void inventory::drop_best_weapons() {
    inventory_item *best = nullptr, *second = nullptr;
    // Both are picked before either is passed on, so the walk over the owner's children is
    // finished by then.
    pick_best_weapons(best, second);
    for (inventory_item* i : {best, second})
        if (i) uobject::defer_action(i);
}

void inventory::pick_best_weapons(inventory_item*& best, inventory_item*& second) {
    best = second = nullptr;
    uobject* o = owner_entity();
    if (!o) return;
    const auto priority = [](uint8_t k) {
        switch (k) {
        case secondary_slot:
            return 2;
        case primary_slot_1:
        case primary_slot_2:
            return 3;
        case grenade_slot:
            return 1;
        default:
            return 0;
        }
    };
    int best_priority = 0;
    for (weak_ref& r : o->children) {
        uobject* c = r.get<uobject>();
        inventory_item* i = c ? uobject_cast<inventory_item>(c) : nullptr;
        if (!i || bone_attached(c) || !i->is_holder_attachable()) continue;
        const int p = priority(i->slot_kind());
        // The first loose item is taken whatever its priority, so best can be an item of priority
        // 0. A better one clears second, because second only ever holds an item of the same
        // priority as best.
        if (!best || p > best_priority) {
            best = i;
            best_priority = p;
            second = nullptr;
        } else if (p == best_priority) {
            // Later equals overwrite earlier ones: with three primary weapons A, B and C in that
            // order, best is A and second is C. A pistol beside a single rifle is not reported as
            // second.
            second = i;
        }
    }
}

bool inventory::load_config(archive_stream& ar) {
    return io(ar, "active_item", active_item);
}

void inventory::save_config(archive_stream& ar) {
    // The key is written from what the hands hold now, not from the active_item member. A kind
    // outside is_hands_kind, the map for instance, is saved as 0xFFFF.
    inventory_item* held = hands_item(0, false, false);
    if (held && !is_hands_kind(held->slot_kind())) held = nullptr;
    uint16_t id = held ? held->id : uint16_t(0xFFFF);
    io(ar, "active_item", id);
}

bool inventory::load_requests(archive_stream& ar) {
    // The request is read in full only to move the archive past it; nothing of it reaches this
    // inventory.
    hands_request discarded;
    uint8_t fast = 255;
    const bool ok = discarded.io(ar);
    io(ar, "_fast_slot", fast);
    return ok && !ar.failed();
}

void inventory::save_requests(archive_stream& ar) {
    // A settled nothing: index 0 and zeros throughout.
    hands_request zero;
    // A new request starts with 0xFFFF and 255 in these five fields, so they need setting; the
    // one-shots are already 0 and the lists empty.
    zero.item = 0;
    zero.action = zero.gasmask = zero.nightvision = zero.charger = 0;
    zero.io(ar);
    uint8_t fast = 255;
    io(ar, "_fast_slot", fast);
}

uint32_t inventory::fitted_filter_value() {
    inventory_item* i = find_kind(4, true);
    gasmask* g = i ? i->item_gasmask() : nullptr;
    if (!g || !(g->filter_capacity > 0.0f)) return 0;
    // Adding a half rounds to the nearest whole: 12.4 gives 12, 0.5 gives 1 and 0.3 gives 0.
    const float t = g->filter_time + 0.5f;
    if (!(t >= 1.0f)) return 0;
    // A float too large for the integer must be caught before the cast, whose result would be
    // undefined.
    return t >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(t);
}

uint32_t inventory::filter_supply() {
    const inventory_item* spare = find_kind(8, true);
    // Added in 64 bits and then capped, so a huge spare stock plus the fitted filter can't wrap to
    // a small number.
    const uint64_t sum = uint64_t(spare ? spare->get_count() : 0u) + fitted_filter_value();
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

// ---- guards -------------------------------------------------------------------------------------

namespace {
bool usable_with_amount(inventory& inv, uint8_t kind) {
    const inventory_item* i = inv.find_kind(kind, true);
    return i && i->get_count() != 0;
}
} // namespace

bool inventory::can_use_medkit(bool) {
    return usable_with_amount(*this, medkit_slot) && owner_part && owner_part->can_be_healed();
}
bool inventory::can_use_gasmask(bool needs_filter, bool) {
    // A spare or the fitted filter will do, but a fitted one with less than half a unit left
    // rounds to 0 and does not count.
    return find_kind(gasmask_slot, true) && (!needs_filter || filter_supply() != 0);
}
bool inventory::can_change_filter(bool) {
    return gas_mask_worn() && count_kind(filter_slot) != 0;
}
bool inventory::can_use_nightvision(bool) {
    return find_kind(nightvision_slot, true) != nullptr;
}
bool inventory::can_use_fast_knife(bool) {
    return find_kind(macheta_slot, true) != nullptr;
}
bool inventory::can_place_c4(bool) {
    if (count_kind(c4_slot) != 0) return true;
    // A remembered item of this kind is enough even when none is carried.
    for (weak_ref& r : keepsakes)
        if (inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>()))
            if (i->slot_kind() == c4_slot) return true;
    return false;
}
bool inventory::can_use_heap(bool) {
    return usable_with_amount(*this, heap_slot);
}
bool inventory::can_use_charger(bool) {
    return usable_with_amount(*this, charger_slot);
}

// ---- the left hand of a weapon ------------------------------------------------------------------

bool inventory::tell_left_hand(left_hand_cue cue, uint8_t slot, weapon* w) {
    // Returns whether a cue was delivered. Slot 255 names no left-hand item, and the weapon itself
    // is never cued as its own left hand. The search also accepts an unavailable item, so it still
    // gets its cue.
    if (slot == 255 || !w) return false;
    inventory_item* item = find_kind(slot, false);
    if (!item || item == static_cast<inventory_item*>(w)) return false;
    item->on_left_hand_cue(cue, *w);
    return true;
}

bool inventory::left_hand_prepare_hud(uint8_t slot, weapon* w) {
    return tell_left_hand(left_hand_cue::prepare_hud, slot, w);
}

bool inventory::left_hand_prepare_hud_drop(uint8_t slot, weapon* w) {
    return tell_left_hand(left_hand_cue::prepare_hud_drop, slot, w);
}

bool inventory::left_hand_hud_drop(uint8_t slot, weapon* w) {
    return tell_left_hand(left_hand_cue::hud_drop, slot, w);
}

bool inventory::left_hand_hud_deactivate(uint8_t slot, weapon* w) {
    return tell_left_hand(left_hand_cue::hud_deactivate, slot, w);
}

bool inventory::left_hand_special_on(uint8_t slot, weapon* w) {
    return tell_left_hand(left_hand_cue::special_on, slot, w);
}

bool inventory::left_hand_special_off(uint8_t slot, weapon* w) {
    return tell_left_hand(left_hand_cue::special_off, slot, w);
}

// ---- item moves ---------------------------------------------------------------------------------

void inventory::move_item(const item_transfer& t, weak_ref& attach_entity, str_shared& attach_bone,
                          matrix_43T& attach_offset) {
    // The parent decides the outcome: none hands the item to defer_action, the bone flag hangs it
    // on the parent, the item itself means the world at the given transform, and any other entity
    // means the world at that entity's position.
    inventory_item* item = t.item;
    if (!item) return;
    uobject* parent = t.parent.get<uobject>();
    if (!parent) {
        uobject::defer_action(item);
        return;
    }
    if (t.to_parent_bone) {
        // The parent's model names no carry bone of its own: the item hangs at the parent's root.
        uobject::request_attach_by_ids(item->id, parent->id, str_shared(), item->attach_offset, false, false);
        return;
    }
    matrix m;
    item->get_xform(m);
    if (parent == item) {
        m = t.transform;
        item->entity_flags |= 0x100u;
    } else {
        matrix pm;
        parent->get_xform(pm);
        // Only the position row comes from the parent; the item keeps its own orientation.
        for (int c = 0; c < 4; ++c)
            m[3][c] = pm[3][c];
    }
    // A waiting attachment takes the place of the detach. It is cleared once used, so the next
    // item moved is not hung there as well.
    if (uobject* at = attach_entity.get<uobject>()) {
        uobject::request_attach_by_ids(item->id, at->id, attach_bone, attach_offset, false, false);
        attach_entity.reset();
        attach_bone = str_shared();
        attach_offset = matrix_43T::identity();
        return;
    }
    uobject::request_detach(item, m);
}

void inventory::queue_transfer(inventory_item* item, const weak_ref& parent, uint8_t to_parent_bone) {
    // Nothing here waits for hands: the move is queued with the entity manager at once.
    item_transfer t;
    t.item = item;
    t.parent = parent;
    t.to_parent_bone = to_parent_bone;
    weak_ref none;
    str_shared bone;
    matrix_43T offset = matrix_43T::identity();
    move_item(t, none, bone, offset);
}

void inventory::queue_transfer_at(inventory_item* item, const matrix& transform) {
    if (!item) return;
    item_transfer t;
    t.item = item;
    // Naming the item as its own parent is how move_item recognises a move to the given transform.
    t.parent.set_object(item);
    t.transform = transform;
    weak_ref none;
    str_shared bone;
    matrix_43T offset = matrix_43T::identity();
    move_item(t, none, bone, offset);
}

inventory_item* inventory::find_kind(uint8_t kind, bool usable_only) {
    // This also answers for 255 and no_slot, which callers may pass when they have no kind.
    if (kind >= slot_table_size) return nullptr;
    uobject* o = owner_entity();
    if (!o) return nullptr;
    for (weak_ref& r : o->children) {
        inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>());
        // The first of the kind decides: an unusable one gives none when only usable ones count.
        if (i && i->slot_kind() == kind) return !usable_only || i->is_available() ? i : nullptr;
    }
    return nullptr;
}

inventory_item* inventory::hands_item(uint8_t hands_kinds_only, bool, bool) {
    uobject* o = owner_entity();
    const uint8_t k = state & 0x1Fu;
    if (!o || (hands_kinds_only && !is_hands_kind(k))) return nullptr;
    for (weak_ref& r : o->children) {
        inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>());
        // Unlike find_kind, an unavailable item is passed over and the search goes on to the next
        // of the same kind. The last two arguments have no effect here.
        if (i && i->is_available() && i->slot_kind() == k) return i;
    }
    return nullptr;
}

bool inventory::merge_into_stock(inventory_item* item, bool silent) {
    uobject* o = owner_entity();
    // A key of 0xFFFFFFFF can't identify a stock, so such items are never merged.
    if (!o || !item || item->preset_key() == 0xFFFFFFFFu) return false;
    bool carried = false;
    for (weak_ref& r : o->children) {
        uobject* c = r.get<uobject>();
        inventory_item* i = c ? uobject_cast<inventory_item>(c) : nullptr;
        // An item hanging on a bone is no stock to merge into, and neither is the item itself when
        // it is already among the children.
        carried =
            carried || (i && i != item && c->parent_bone == 0xFFFF && i->preset_key() == item->preset_key());
    }
    // The transfer is tried only when a matching stock is carried. If it fails the item stays
    // whole and is left to the caller; only after it succeeds is the emptied item destroyed.
    if (!carried || !item->item_transfer_to(o, false, false, 0xFFFFFFFFu, silent)) return false;
    uobject::defer_destroy(item);
    return true;
}

// Returns 0 only for no item. A 1 may also mean that the item was merged and is due for
// destruction, in which case the owner gets no notice, so callers should not go on using the item
// on the strength of it.
uint32_t inventory::take_item(inventory_item* item, bool quiet, bool restore) {
    if (!item) return 0;
    // Absorbed by a stack of the same kind the owner carries: nothing more to take.
    if (merge_into_stock(item, true)) return 1;
    if (owner_part) owner_part->notify_item_taken(item, quiet, restore);
    return 1;
}

void inventory::release_item(inventory_item* item, bool keep) {
    if (!item) return;
    if (!keep) add_keepsake(item);
    // The test keeps the link of an item that another inventory has already taken over.
    if (item->holder == this) item->holder = nullptr;
}

void inventory::report_busy(bool on) {
    if (owner_part) owner_part->notify_busy(on);
}

void inventory::hand_over(inventory& next) {
    // This form passes on only the link to the owner part; the state byte, the active item and the
    // keepsakes stay with the old inventory.
    next.owner_part = owner_part;
}

// ---- the owner part ---------------------------------------------------------------------------------

inventory_owner::inventory_owner(uobject* owner_entity) : owner(owner_entity) {
    // The allocation can fail and leave impl null, so the methods below test it before calling
    // into it.
    impl = game_new<inventory>(alignof(inventory));
    if (impl) impl->owner_part = this;
}

inventory_owner::~inventory_owner() {
    game_delete(impl);
    impl = nullptr;
    item_to_spawn.release();
}

void inventory_owner::bind() {
    if (impl) impl->owner_part = this;
}

void inventory_owner::reset() {
    if (impl) impl->reset();
    bind();
}

bool inventory_owner::load_config(archive_stream& ar) {
    return impl ? impl->load_config(ar) : true;
}

void inventory_owner::save_config(archive_stream& ar) {
    if (impl) impl->save_config(ar);
}

bool inventory_owner::load_state(archive_stream& ar, uint16_t) {
    bool requests = impl ? impl->load_requests(ar) : true;
    // A player's saved requests always carry the player's form (see save_state): a player that is
    // not the level's here, a remote one say, drops the byte its plain inventory has no use for.
    if (impl && is_player() && !impl->is_player_inventory()) {
        uint8_t mode = 0;
        // The read stands left of the && so that it happens even when the requests failed;
        // otherwise the byte would be left unread before the next keys.
        requests = io(ar, "_fsm_update_mode", mode) && requests;
    }
    str_shared name;
    uint32_t ammo = 0;
    io(ar, "_item_to_spawn", name);
    io(ar, "_ammo_in_box_to_spawn", ammo);
    if (ar.failed()) {
        log_printf("! inventory: the saved hands state of [%s] could not be read",
                   owner ? owner->name.c_str() : "");
        return false;
    }
    // The members are set only after the archive is known to be good, so a failed read leaves the
    // old values. Requests that failed on their own still let these two through and show in the
    // result.
    item_to_spawn = name;
    ammo_in_box_to_spawn = ammo;
    return requests;
}

void inventory_owner::save_state(archive_stream& ar) {
    if (impl) impl->save_requests(ar);
    // Whether a player is the level's one changes between machines and runs (a host's quick-save
    // read by its client, a network level played alone and loaded hosting), so its saved form
    // follows its class rather than the inventory it runs now.
    if (impl && is_player() && !impl->is_player_inventory()) {
        // The condition has to match the one in load_state, or the two sides would disagree on
        // whether this key exists.
        uint8_t mode = 0;
        io(ar, "_fsm_update_mode", mode);
    }
    io(ar, "_item_to_spawn", item_to_spawn);
    io(ar, "_ammo_in_box_to_spawn", ammo_in_box_to_spawn);
}

void inventory_owner::poll_saved_weapon() {
    if (impl) impl->poll_saved_weapon();
}

bool inventory_owner::is_player() const {
    return owner && uobject_is<cplayer>(owner);
}

void inventory_owner::replace(inventory* next) {
    // Takes ownership of next and deletes the old inventory at once, so anything to be carried
    // over must have been copied by then.
    game_delete(impl);
    impl = next;
}

void inventory_owner::use_player_inventory() {
    if (impl && impl->is_player_inventory()) return;
    player_inventory* next = game_new<player_inventory>(alignof(player_inventory));
    // When the allocation fails the present inventory stays in use.
    if (!next) return;
    if (impl)
        next->take_over(*impl);
    else
        next->owner_part = this;
    replace(next);
}

void inventory_owner::use_plain_inventory() {
    // A missing inventory passes this test, so the call also creates one where there was none.
    if (impl && !impl->is_player_inventory()) return;
    inventory* next = game_new<inventory>(alignof(inventory));
    if (!next) return;
    if (impl)
        impl->hand_over(*next);
    else
        next->owner_part = this;
    replace(next);
}
