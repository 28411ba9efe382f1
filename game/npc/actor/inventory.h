// The inventory of an actor that carries items. `inventory_owner` is a base of `human` and owns one
// implementation behind the `inventory` interface: the plain `inventory` (NPCs, remote players),
// which keeps no list and walks the owner's attached children, or `player_inventory` (the level's
// player), which keeps its own list and runs the hands. The level switches them when its player
// changes; the new implementation takes over the old one's state and serves the same owner part.
//
// Game update thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class archive_stream;
class inventory_item;
class inventory_owner;
class uobject;
class weapon;
class weapon_state_listener;
class dynamite;
struct item_transfer;
enum class left_hand_cue : uint8_t;

// The arguments of one hands run; callers set the few they need.
struct hands_update {
    uint8_t reselect = 0;
    uint8_t ended_kind = 255;
    uint8_t ended_flag = 0;
    uint8_t forget_return = 0;
    uint8_t choice_hint = 0;
    uint8_t choice_flag = 0;
    uint8_t force = 0;
    uint8_t instant_devices = 0;
    uint8_t no_wait = 0;
    uint8_t no_steps = 0;
    uint8_t poke_item = 0;
    uint8_t clear_waiting = 0;

    // What an item passes when its draw, holster or use has ended.
    static hands_update item_report(uint8_t kind) {
        hands_update u;
        u.ended_kind = kind;
        u.choice_flag = 1;
        u.no_wait = 1;
        u.poke_item = 1;
        return u;
    }
    // The delayed re-run.
    static hands_update rerun() {
        hands_update u;
        u.choice_hint = 1;
        u.choice_flag = 1;
        return u;
    }
};

class inventory {
  public:
    inventory() = default;
    virtual ~inventory();
    inventory(const inventory&) = delete;
    inventory& operator=(const inventory&) = delete;

    virtual bool is_player_inventory() const { return false; }
    // Remembered items are forgotten.
    virtual void reset();
    virtual bool load_config(archive_stream& ar);
    virtual void save_config(archive_stream& ar);
    // The plain form reads a hands state and drops it, and writes a zero one.
    virtual bool load_requests(archive_stream& ar);
    virtual void save_requests(archive_stream& ar);
    virtual void clear_requests() {}

    // The item in the hands: the child of the active kind (hands kinds only when asked).
    virtual inventory_item* hands_item(uint8_t hint = 0, bool fallback = false, bool lock_check = false);
    virtual uint8_t hands_kind() const { return state & 0x1Fu; }
    // The held item of a kind (usable only when asked); none for kinds without a slot.
    virtual inventory_item* find_kind(uint8_t kind, bool usable_only);
    // An item was attached to or left the owner.
    virtual uint32_t take_item(inventory_item* item, bool quiet, bool restore);
    // Whether the inventory would take count of the item into the slot hinted (0: any); the
    // carrying limits arrive with the ammunition transfer, until then every item fits.
    virtual bool add_check(const inventory_item* item, uint32_t count, uint8_t slot_hint) const {
        (void)item, (void)count, (void)slot_hint;
        return owner_part != nullptr;
    }
    virtual void release_item(inventory_item* item, bool quiet);
    // A stacked item whose preset the owner already carries moves into that item's stack (the
    // item's transfer); an absorbed item is destroyed. True when it was absorbed.
    bool merge_into_stock(inventory_item* item, bool silent);

    virtual bool hands_empty() const { return (state & 0x1Fu) == 22; }
    virtual bool gas_mask_worn() const { return (state & 0x20u) != 0; }
    virtual bool night_vision_on() const { return (state & 0x40u) != 0; }
    // Whole seconds left in the filter of the usable gas mask (kind 4), rounded; 0 without a mask,
    // without a mounted filter, or for a time that is no time.
    uint32_t fitted_filter_value();
    // The spare filter time of the first usable filter (kind 8) and the mounted filter's.
    uint32_t filter_supply();
    virtual bool quick_action_busy() const { return false; }
    // Waiting for a hands change (the player's hands answer; a plain inventory never waits).
    virtual bool hands_busy(bool pending_check, bool current_only) {
        return (void)pending_check, (void)current_only, false;
    }
    // The count an actor holds of a kind: the plain inventory keeps no counts. With firearms the
    // rounds loaded in them count too; the none marker answers -1 when nothing of the kind is held.
    virtual int32_t count_kind(uint8_t kind, bool with_firearms = false, bool none_marker = false) {
        (void)kind, (void)with_firearms, (void)none_marker;
        return 0;
    }
    // The count of the first usable item of a preset (all: of every one).
    virtual int32_t count_preset(uint32_t preset_key, bool all) { return (void)preset_key, (void)all, 0; }
    // The rounds held of an ammunition preset (skip left out); -1 when nothing of it is held.
    virtual int32_t count_ammo(uint32_t preset_key, bool with_firearms = false,
                               const inventory_item* skip = nullptr) {
        (void)preset_key, (void)with_firearms, (void)skip;
        return -1;
    }
    // Stacks held above what their slots allow are cut down to it.
    virtual void clamp_counts() {}
    // Rounds of an ammunition taken out of the weapons loaded with it, and cleared from the
    // weapons (when asked), boxes and items of its preset; one item of a preset set to a single.
    virtual void reduce_loaded_ammo(uint32_t ammo_key, uint32_t amount) { (void)ammo_key, (void)amount; }
    virtual void clear_ammo(uint32_t ammo_key, bool with_weapons) { (void)ammo_key, (void)with_weapons; }
    virtual void set_single(uint32_t preset_key) { (void)preset_key; }
    // The HUD shows the holder's items again.
    virtual void refresh_hud() {}
    // The item commands 1-6 to the first item of a kind (usable or not); false without one.
    virtual bool item_command(uint8_t kind, uint32_t command) { return (void)kind, (void)command, false; }
    // Ammunition from another entity: whether some of it would come, and taking it.
    virtual bool can_take_ammo(uobject* source) { return (void)source, false; }
    virtual void take_ammo(uobject* source) { (void)source; }
    // Devices set at once, without the hands' steps (a restored or forced state).
    virtual void set_gasmask_direct(bool on) { (void)on; }
    virtual void set_goggles_direct() {}
    // What the local player received, told to the other peers of a network game (amount 0:
    // nothing). The count, amount and flag forms also store the amount in the item's own field.
    virtual void report_received(inventory_item* item, uint32_t amount) { (void)item, (void)amount; }
    virtual void report_count_received(inventory_item* item, uint32_t amount) { (void)item, (void)amount; }
    virtual void report_amount_received(inventory_item* item, uint32_t amount) { (void)item, (void)amount; }
    virtual void report_flag_received(inventory_item* item, uint32_t amount) { (void)item, (void)amount; }
    // The counts of the usable items of the kind (255: the item's own) other than the item.
    virtual float sum_of_kind(const inventory_item* item, uint8_t kind);
    // How many more of the item may be carried, and the slot kind it goes under (255: none).
    struct room {
        uint32_t count = 0;
        uint8_t kind = 255;
    };
    // With firearms the rounds loaded in them count against the limit; skip is left out of it.
    room room_for(const inventory_item* item, uint32_t extra = 0, bool with_firearms = false,
                  const inventory_item* skip = nullptr);

    // ---- shared answers
    // The weapon in the hands; none for the quick kinds, the devices and the map.
    weapon* active_weapon();
    // The explosive to throw: grenade, then flame, then sticky.
    dynamite* grenade();
    // The state byte: the kind in bits 0-4 and the mask in bit 5; bits 6 and 7 kept.
    void set_state(uint8_t kind, bool gasmask_bit) {
        state = uint8_t((state & 0xC0u) | (kind & 0x1Fu) | (gasmask_bit ? 0x20u : 0u));
    }
    // A state byte received from the network; the local player's inventory keeps its own hands.
    virtual void read_hands_byte(uint8_t b);
    virtual uint8_t write_hands_byte(uint8_t b) const {
        (void)b;
        return state;
    }
    // The saved active item's id after entity ids moved: (old, new) pairs sorted by old id; an id
    // the pairs do not name stays.
    virtual void remap_saved_item(const uint16_t (*pairs)[2], uint32_t count);
    // The owner died: its best weapons fall (the best by kind, and a second of its rank).
    void drop_best_weapons();
    void pick_best_weapons(inventory_item*& best, inventory_item*& second);

    // ---- keepsakes: released items the inventory remembers, "keepsakes_count" of each kind.
    void add_keepsake(inventory_item* item);
    void remove_keepsake(const inventory_item* item);
    inventory_item* keepsake_of_kind(uint8_t kind);
    // 255: every keepsake is destroyed; another kind: the first of it is forgotten (it stays).
    void forget_keepsakes(uint8_t kind);

    // ---- guards: may the actor start a device or a quick action now? The first argument is the
    // civil check, which the plain inventory ignores (the gas mask takes needs filter first).
    virtual bool can_use_medkit(bool civil_check);
    virtual bool can_use_gasmask(bool needs_filter, bool civil_check);
    virtual bool can_use_lighter(bool civil_check) { return (void)civil_check, false; }
    virtual bool can_change_filter(bool civil_check);
    virtual bool can_use_nightvision(bool civil_check);
    virtual bool can_throw_grenade(bool civil_check) { return (void)civil_check, count_kind(3) != 0; }
    virtual bool can_throw_sticky(bool civil_check) { return (void)civil_check, count_kind(9) != 0; }
    virtual bool can_throw_flame(bool civil_check) { return (void)civil_check, count_kind(13) != 0; }
    virtual bool can_use_fast_knife(bool civil_check);
    virtual bool can_throw_knife(bool civil_check) { return (void)civil_check, count_kind(0) != 0; }
    virtual bool can_place_claymore(bool civil_check) { return (void)civil_check, count_kind(14) != 0; }
    virtual bool can_place_c4(bool civil_check);
    virtual bool can_use_heap(bool civil_check);
    virtual bool can_use_charger(bool civil_check);

    // ---- the left hand of a weapon: the cues of its first-person motion reach the item of the
    // weapon's left-hand slot (255: none). True when an item was told; the weapon itself is never
    // its own left-hand item.
    virtual bool left_hand_prepare_hud(uint8_t slot, weapon* w);
    virtual bool left_hand_prepare_hud_drop(uint8_t slot, weapon* w);
    virtual bool left_hand_hud_drop(uint8_t slot, weapon* w);
    virtual bool left_hand_hud_deactivate(uint8_t slot, weapon* w);
    virtual bool left_hand_special_on(uint8_t slot, weapon* w);
    virtual bool left_hand_special_off(uint8_t slot, weapon* w);
    bool tell_left_hand(left_hand_cue cue, uint8_t slot, weapon* w);

    // ---- civil mode: scripts restrict what the hands may hold (the plain inventory keeps none).
    virtual void set_civil(bool on, const delegate& callback, uint32_t flags, uint32_t unused1,
                           uint32_t unused2, const void* block) {
        (void)on, (void)callback, (void)flags, (void)unused1, (void)unused2, (void)block;
    }
    // Clears the block and callback references; the number of hands states the block was found in.
    virtual uint32_t forget_civil(const void* block, const delegate& callback) {
        return (void)block, (void)callback, 0u;
    }

    // ---- items leaving the actor; the plain inventory moves them at once.
    virtual void queue_transfer(inventory_item* item, const weak_ref& parent, uint8_t to_parent_bone);
    virtual void queue_transfer_at(inventory_item* item, const matrix& transform);
    virtual void set_transfer_parent(const weak_ref& entity, const str_shared& bone,
                                     const matrix_43T& offset) {
        (void)entity, (void)bone, (void)offset;
    }
    virtual bool charger_only() const { return false; }
    virtual bool fast_knife_requested() const { return false; }

    // ---- wishes: the player's hands keys and the scripts' requests by slot kind. The plain
    // inventory takes neither.
    virtual bool on_key_action(uint32_t code, bool pressed) { return (void)code, (void)pressed, false; }
    virtual bool use_kind(uint8_t kind, uint32_t a, uint32_t b) {
        return (void)kind, (void)a, (void)b, false;
    }

    virtual void update_hands(const hands_update& u) { (void)u; }
    virtual void run_when_idle() {}
    virtual void take_saved_weapon(bool no_run) { (void)no_run; }
    // The saved (or configured) active weapon is taken at the next poll, as after a load.
    virtual void await_saved_weapon() {}
    virtual void poll_saved_weapon() {}
    virtual void report_busy(bool on);

    // The implementation switch: the new one fills itself from the old one (take_over), or the old
    // one fills the next one (hand_over) before it goes.
    virtual void take_over(inventory& old) { (void)old; }
    virtual void hand_over(inventory& next);

    inventory_owner* owner_part = nullptr;
    uint8_t state = 22; // bits 0-4 the active kind (22 none), bit 5 mask worn, bit 6 goggles on
    u_vector<weak_ref> keepsakes;
    uint16_t active_item = 0xFFFF;
    // The quick-throw slot (kept by the player's inventory).
    virtual uint8_t fast_slot_value() const { return 255; }
    virtual void set_fast_slot(uint8_t) {}

  protected:
    uobject* owner_entity() const;
    // One item move through the entity manager's deferred queues: detached in place, attached to
    // the parent, or placed; an attach point that names an entity takes the move and is reset.
    static void move_item(const item_transfer& t, weak_ref& attach_entity, str_shared& attach_bone,
                          matrix_43T& attach_offset);
};

// The owner part. Its first operations run right after the base_npc operations of the same name.
class inventory_owner {
  public:
    explicit inventory_owner(uobject* owner_entity);
    virtual ~inventory_owner();
    inventory_owner(const inventory_owner&) = delete;
    inventory_owner& operator=(const inventory_owner&) = delete;

    void bind();
    void reset();
    bool load_config(archive_stream& ar);
    void save_config(archive_stream& ar);
    bool load_state(archive_stream& ar, uint16_t flags);
    void save_state(archive_stream& ar);
    void poll_saved_weapon();

    // What the inventories tell their owner; the player answers them.
    virtual void notify_firearm_taken() {}
    virtual void notify_item_kind(uint8_t kind) { (void)kind; }
    virtual void notify_busy(bool on) { (void)on; }
    virtual bool hands_locked() const { return false; }
    // Whether a medical kit would help: only the player answers.
    virtual bool can_be_healed() const { return false; }
    // The owner's index into the level's class records; -1 without one.
    virtual int32_t class_record_index() const { return -1; }
    virtual void notify_item_taken(inventory_item* item, bool quiet, bool restore) {
        (void)item, (void)quiet, (void)restore;
    }
    virtual void notify_active_item(uint8_t old_kind, uint8_t new_kind, inventory_item* old_item,
                                    inventory_item* new_item) {
        (void)old_kind, (void)new_kind, (void)old_item, (void)new_item;
    }
    virtual void notify_weapon_drawn() {}
    // The mask key found no mask to put on: whether one is carried and whether a filter is left.
    virtual void gasmask_hint(bool carried, bool filter) { (void)carried, (void)filter; }
    // Whether the owner may not take a weapon into action now (the quick knife and throw ask).
    virtual bool weapons_blocked() const { return false; }

    bool is_player() const;
    void use_player_inventory();
    void use_plain_inventory();
    inventory* get_inventory() const { return impl; }

    // Told (old, new) after every change of state of a weapon the owner holds; not owned.
    u_vector<weapon_state_listener*> weapon_state_listeners;
    uobject* owner;
    str_shared item_to_spawn;
    uint32_t ammo_in_box_to_spawn = 0;

  private:
    void replace(inventory* next);
    inventory* impl = nullptr; // owned
};
