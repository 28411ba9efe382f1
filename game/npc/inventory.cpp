/*
 * Finds and counts the items an entity carries, moves them, and saves the small part of the hands'
 * state that needs keeping. There is no stock list of its own: the stock is the owner entity's
 * children, searched afresh for each question through a back pointer to the owner part. The owner
 * part owns the heap-made inventory and can swap it between the plain and the player's kind, so
 * each new one needs that pointer set before use. Moves and removals end as requests to the entity
 * layer.
 */
#include "game/npc/inventory.h"

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "game/devices/device_classes.h"
#include "game/items/item_classes.h"
#include "game/npc/hands_request.h"
#include "game/player/player_classes.h"
#include "game/player/player_inventory.h"

inventory::~inventory() {
    // Drops only the references. Destroying the remembered items themselves is done by reset, so
    // it must run first if they are to go too.
    keepsakes.free();
}

uobject* inventory::owner_entity() const {
    return owner_part ? owner_part->owner : nullptr;
}

void inventory::reset() {
    // Remembered items are the inventory's to destroy.
    for (weak_ref& r : keepsakes)
        if (uobject* o = r.get<uobject>()) uobject::defer_destroy(o);
    keepsakes.free();
}

bool inventory::load_config(archive_stream& ar) {
    return io(ar, "active_item", active_item);
}

void inventory::save_config(archive_stream& ar) {
    inventory_item* held = hands_item(0, false, false);
    // An item of a kind that doesn't belong in the hands is saved as none, which is the id 0xFFFF.
    if (held && !is_hands_kind(held->slot_kind())) held = nullptr;
    uint16_t id = held ? held->id : uint16_t(0xFFFF);
    io(ar, "active_item", id);
}

bool inventory::load_requests(archive_stream& ar) {
    // The values are read and thrown away. They still have to be read, because the item to spawn
    // follows them in the same stream.
    hands_request discarded;
    uint8_t fast = 255;
    const bool ok = discarded.io(ar);
    io(ar, "_fast_slot", fast);
    return ok && !ar.failed();
}

void inventory::save_requests(archive_stream& ar) {
    // A settled nothing: index 0 and zeros throughout.
    hands_request zero;
    zero.item = 0;
    zero.action = zero.gasmask = zero.nightvision = zero.charger = 0;
    zero.io(ar);
    uint8_t fast = 255;
    io(ar, "_fast_slot", fast);
}

uint32_t inventory::fitted_filter_value() {
    inventory_item* i = find_kind(4, true);
    gasmask* g = i ? i->item_gasmask() : nullptr;
    // Written as a negated comparison so that a NaN capacity also gives 0.
    if (!g || !(g->filter_capacity > 0.0f)) return 0;
    // Adding a half rounds to the nearest whole number: 12.4 gives 12, 12.6 gives 13, and 0.4
    // gives 0 through the test below.
    const float t = g->filter_time + 0.5f;
    if (!(t >= 1.0f)) return 0;
    // Converting a float that doesn't fit in 32 bits is undefined, so large values stop at the
    // maximum.
    return t >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(t);
}

uint32_t inventory::filter_supply() {
    const inventory_item* spare = find_kind(8, true);
    // Added in 64 bits so that the sum can't wrap before it is capped. Three spare filters and a
    // fitted value of 45 give 48.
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
    // The filter supply matters only if the caller asks for it; otherwise owning a usable mask is
    // enough.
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
    // Carried charges are checked first, then the remembered items, where references to objects
    // already gone are skipped.
    if (count_kind(c4_slot) != 0) return true;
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

// ---- item moves ---------------------------------------------------------------------------------

void inventory::move_item(const item_transfer& t, weak_ref& attach_entity, str_shared& attach_bone,
                          matrix_43T& attach_offset) {
    inventory_item* item = t.item;
    if (!item) return;
    // The parent is a weak reference and may be gone by now. The item then gets a deferred action
    // and no new place.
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
    // An item named as its own parent means "put it at t.transform"; queue_transfer_at sets this
    // up.
    if (parent == item) {
        m = t.transform;
        item->entity_flags |= 0x100u;
    } else {
        // Only the last row, the position, is taken from the parent. The item keeps its own
        // rotation and appears where the parent stands.
        matrix pm;
        parent->get_xform(pm);
        for (int c = 0; c < 4; ++c)
            m[3][c] = pm[3][c];
    }
    if (uobject* at = attach_entity.get<uobject>()) {
        uobject::request_attach_by_ids(item->id, at->id, attach_bone, attach_offset, false, false);
        // The attach request is used up here, so the same target can't catch a second item.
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
    // An empty reference keeps move_item out of its attach branch. A null item needs no test here,
    // as move_item returns on it.
    weak_ref none;
    str_shared bone;
    matrix_43T offset = matrix_43T::identity();
    move_item(t, none, bone, offset);
}

void inventory::queue_transfer_at(inventory_item* item, const matrix& transform) {
    if (!item) return;
    item_transfer t;
    t.item = item;
    t.parent.set_object(item);
    t.transform = transform;
    weak_ref none;
    str_shared bone;
    matrix_43T offset = matrix_43T::identity();
    move_item(t, none, bone, offset);
}

inventory_item* inventory::find_kind(uint8_t kind, bool usable_only) {
    if (kind >= slot_table_size) return nullptr;
    uobject* o = owner_entity();
    if (!o) return nullptr;
    // The search doesn't stop at the first match, so with several items of a kind the last child
    // in the list wins.
    inventory_item* found = nullptr;
    for (weak_ref& r : o->children) {
        inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>());
        if (i && i->slot_kind() == kind && (!usable_only || i->is_available())) found = i;
    }
    return found;
}

inventory_item* inventory::hands_item(uint8_t, bool, bool) {
    // The low five bits of state hold the kind in hand: a state of 0x45 looks for kind 5. The
    // three arguments play no part.
    return find_kind(uint8_t(state & 0x1Fu), false);
}

bool inventory::merge_into_stock(inventory_item* item, bool silent) {
    uobject* o = owner_entity();
    // A preset key of 0xFFFFFFFF never merges, or all items bearing it would count as one kind.
    if (!o || !item || item->preset_key() == 0xFFFFFFFFu) return false;
    bool carried = false;
    for (weak_ref& r : o->children) {
        uobject* c = r.get<uobject>();
        inventory_item* i = c ? uobject_cast<inventory_item>(c) : nullptr;
        carried =
            carried || (i && i != item && c->parent_bone == 0xFFFF && i->preset_key() == item->preset_key());
    }
    // The item is destroyed only after its transfer has succeeded. On a refusal it stays whole,
    // and take_item goes on to announce it as a new item.
    if (!carried || !item->item_transfer_to(o, false, false, 0xFFFFFFFFu, silent)) return false;
    uobject::defer_destroy(item);
    return true;
}

uint32_t inventory::take_item(inventory_item* item, bool quiet, bool restore) {
    if (!item) return 0;
    // Absorbed by a stack of the same kind the owner carries: nothing more to take.
    if (merge_into_stock(item, true)) return 1;
    if (owner_part) owner_part->notify_item_taken(item, quiet, restore);
    return 1;
}

void inventory::release_item(inventory_item* item, bool quiet) {
    (void)item, (void)quiet;
}

void inventory::report_busy(bool on) {
    if (owner_part) owner_part->notify_busy(on);
}

void inventory::hand_over(inventory& next) {
    // Only the owner goes across. The keepsakes stay behind, and their references are dropped when
    // replace deletes this inventory.
    next.owner_part = owner_part;
}

// ---- the owner part ---------------------------------------------------------------------------------

inventory_owner::inventory_owner(uobject* owner_entity) : owner(owner_entity) {
    // The allocation may fail, which is why the owner's methods test impl before using it.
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
    // Without an inventory there is nothing to read, and that counts as success.
    return impl ? impl->load_config(ar) : true;
}

void inventory_owner::save_config(archive_stream& ar) {
    if (impl) impl->save_config(ar);
}

bool inventory_owner::load_state(archive_stream& ar, uint16_t) {
    // A failure here is kept and returned at the end, so the two keys below are still asked for.
    const bool requests = impl ? impl->load_requests(ar) : true;
    str_shared name;
    uint32_t ammo = 0;
    io(ar, "_item_to_spawn", name);
    io(ar, "_ammo_in_box_to_spawn", ammo);
    if (ar.failed()) {
        log_printf("! inventory: the saved hands state of [%s] could not be read",
                   owner ? owner->name.c_str() : "");
        return false;
    }
    // Assigned only after the check, so a failed read leaves the old values standing.
    item_to_spawn = name;
    ammo_in_box_to_spawn = ammo;
    return requests;
}

void inventory_owner::save_state(archive_stream& ar) {
    if (impl) impl->save_requests(ar);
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
    // Takes ownership of next. Anything worth keeping must have been handed over already, since
    // the old inventory ends here.
    game_delete(impl);
    impl = next;
}

void inventory_owner::use_player_inventory() {
    if (impl && impl->is_player_inventory()) return;
    player_inventory* next = game_new<player_inventory>(alignof(player_inventory));
    // The new inventory is made before the old one is touched, so a failed allocation leaves the
    // current one working.
    if (!next) return;
    if (impl)
        next->take_over(*impl);
    else
        next->owner_part = this;
    replace(next);
}

void inventory_owner::use_plain_inventory() {
    // The mirror of use_player_inventory: an inventory that is already plain is kept with its
    // contents, so repeated calls cost nothing.
    if (impl && !impl->is_player_inventory()) return;
    inventory* next = game_new<inventory>(alignof(inventory));
    if (!next) return;
    if (impl)
        impl->hand_over(*next);
    else
        next->owner_part = this;
    replace(next);
}
