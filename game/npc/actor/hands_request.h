// hands_request: one state of an actor's hands (what is held and in which phase, the worn devices,
// the quick actions, the civil blocks and the item moves waiting for the hands). The player's
// inventory keeps the current state as the newest of a short history and the wished one as its
// pending request; the plain inventory reads and writes the same saved form.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class archive_stream;
class inventory_item;

// Slot kinds of carried items: a u8 of the item; 22 and above name no slot.
enum slot_kind : uint8_t {
    knife_slot = 0,
    secondary_slot = 1,
    primary_slot_1 = 2,
    grenade_slot = 3,
    gasmask_slot = 4,
    nightvision_slot = 5,
    map_slot = 6,
    medkit_slot = 7,
    filter_slot = 8,
    grenade_sticky = 9,
    launcher_time = 10,
    macheta_slot = 11,
    charger_slot = 12,
    grenade_flame_slot = 13,
    claymore_slot = 14,
    heap_slot = 15,
    primary_slot_2 = 16,
    arrow_slot = 17,
    c4_slot = 18,
    lighter_slot = 19,
    shield_slot = 21,
    no_slot = 22,
};
constexpr uint32_t slot_table_size = 22;

// The kinds that can be the thing in the hands.
inline bool is_hands_kind(uint32_t k) {
    return k == 0 || k == 1 || k == 2 || k == 3 || k == 9 || k == 11 || k == 13 || k == 14 || k == 16;
}
inline bool is_firearm_kind(uint32_t k) {
    return k == 1 || k == 2 || k == 16;
}
// Weapon index (0-2 the firearms, 3 the map) to slot kind and back; none gives no_slot / 0xFFFF.
inline uint8_t kind_of_index(uint32_t index) {
    static constexpr uint8_t kinds[4] = {secondary_slot, primary_slot_1, primary_slot_2, map_slot};
    return index < 4 ? kinds[index] : uint8_t(no_slot);
}
inline uint16_t index_of_kind(uint32_t kind) {
    switch (kind) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 16:
        return 2;
    case 6:
        return 3;
    default:
        return 0xFFFF;
    }
}
// The civil bit of a slot kind.
uint32_t hands_kind_bit(uint32_t kind);

// One civil block: called back once it has taken effect; bit n of flags allows slot kind n.
struct civil_request {
    delegate callback;
    const void* block = nullptr;
    uint32_t flags = 0;
};

// One move of an item out of the player, run once the item has left the hands: to the parent's
// carry bone, next to the parent, or (parent = the item itself) into the world at the transform.
struct item_transfer {
    matrix transform = matrix::identity();
    weak_ref parent;
    inventory_item* item = nullptr;
    uint8_t to_parent_bone = 0;
    // Set down in the place of an item that lay still: it rests there as that one did.
    bool rest = false;
};

struct hands_request {
    uint16_t item = 0xFFFF; // weapon index, 0xFFFF none
    uint8_t action = 255;   // 255 holstered, 0 drawing, 1 in the hands, 5 holstering
    u_vector<civil_request> civil;
    uint8_t gasmask = 255; // 255 off, 0 putting on, 1 worn, 5 taking off
    uint8_t nightvision =
        255; // 255 off, 0 putting on, 4 worn off, 2 switching on, 1 on, 3 switching off, 5 taking off
    uint8_t charger = 255; // 255 away, 0 taking, 1 in the hands, 5 putting away
    uint8_t dynamite = 0, fast_knife = 0, drop_knife = 0, filter = 0, medkit = 0, claymore = 0, heap = 0;
    inventory_item* incoming_item = nullptr;
    inventory_item* return_item = nullptr;
    // Item moves waiting for their items to leave the hands; guarded by transfers_lock (taken by
    // swapping 0 for -1), since other threads may queue moves.
    u_small_vector<item_transfer, 4> transfers;
    int32_t transfers_lock = 0;
    void lock_transfers();
    void unlock_transfers() { __atomic_store_n(&transfers_lock, 0, __ATOMIC_RELEASE); }

    hands_request() = default;
    hands_request(const hands_request& o) { *this = o; }
    hands_request& operator=(const hands_request& o);

    void reset();
    bool any_one_shot() const {
        return dynamite || fast_knife || drop_knife || filter || medkit || claymore || heap;
    }
    // Nothing in the hands: no weapon, holstered.
    void empty_hands() {
        item = 0xFFFF;
        action = 255;
    }
    void clear_one_shots() { dynamite = fast_knife = drop_knife = filter = medkit = claymore = heap = 0; }
    // gasmask 1/255, goggles 1/4/255, no one-shot.
    bool is_stable() const {
        return (gasmask == 1 || gasmask == 255) &&
               (nightvision == 1 || nightvision == 4 || nightvision == 255) && !any_one_shot();
    }
    bool is_clear() const { return is_stable() && charger == 255; }
    bool is_empty_hands() const { return item == 0xFFFF && action == 255 && is_clear(); }
    bool charger_is(uint8_t c) const { return charger == c && is_stable(); }
    bool weapon_is(uint16_t k, uint8_t s) const { return item == k && action == s && is_clear(); }
    bool is_idle() const;
    // The slot kind of what the hands hold.
    uint8_t hands_kind() const;
    // Same hands state: fields, civil flags, incoming item and the transfer queue's items.
    bool same_as(const hands_request& o) const;
    // The last civil block's flags; none when there is no block.
    bool has_civil() const { return !civil.empty(); }
    uint32_t last_civil_flags() const { return civil.empty() ? 0xFFFFFFFFu : civil.back().flags; }
    // The last block exists and lacks the bit (a state without blocks forbids nothing).
    bool civil_forbids(uint32_t bit) const { return !civil.empty() && !(civil.back().flags & bit); }
    // The map in the hands or being put away, the rest clear.
    bool map_in_hands() const { return item == 3 && (action == 1 || action == 5) && is_clear(); }

    // The saved form, key by key; the civil blocks with their callbacks, blocks and flags.
    bool io(archive_stream& ar);
};

// The quick items, kept out of the weapon choice; without the flag the devices and the map too.
inline bool is_quick_item_kind(uint32_t k, bool flag) {
    if (k == 0 || k == 3 || k == 7 || k == 8 || k == 9 || k == 11 || k == 13 || k == 15) return true;
    return !flag && (k == 4 || k == 5 || k == 6);
}

// One-shot hands kinds stop the hands state machine until their item reports the end.
inline bool is_one_shot_kind(uint32_t k) {
    return k == 0 || k == 3 || k == 7 || k == 8 || k == 9 || k == 11 || k == 13 || k == 15;
}
