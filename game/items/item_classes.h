// The carried-object classes on inventory_item: ammunition, the arrow, the loot heap, the player's
// map and the weapon attachments, with the layer views their blocks bind and the item presentation
// layer (hud_item_binding) that every item class but "AMMO" and "HELSING_ARROW" carries.
// The items' behaviour arrives with the item subsystem.
#pragma once

#include "game/entity/entity_classes.h"
#include "game/items/item_params.h"
#include "game/items/item_parts.h"
#include "game/weapons/weapon_parts.h"

// The item interface: what the holder and the inventory ask of a carried object. A hit reaching an
// item through it is the same hit as through the entity interface.
class item_interface {
  public:
    virtual bool item_hit(hit_desc& h) = 0;
    virtual bool is_held() const = 0;
    // Shared with the entity interface under the same names: a class implements each once, and
    // the same body runs whichever interface the caller holds.
    virtual void apply_class_params(const uobject_params* params) = 0;
    virtual void save_config(archive_stream& ar) = 0;
    virtual bool load_state(archive_stream& ar, uint16_t version) = 0;
    virtual void save_state(archive_stream& ar) = 0;
    // The names of the item's generic slots (item_params.h).
    virtual const item_slot_keys& slot_keys() const = 0;

  protected:
    ~item_interface() = default;
};

// The item-description interface: the texts and the icon the UI shows for the item.
class item_description_interface {
  public:
    virtual const inventory_item_section* item_description() const = 0;

  protected:
    ~item_description_interface() = default;
};

class inventory_item : public centity, public item_interface, public item_description_interface {
  public:
    static constexpr const char* class_name = "inventory_item";
    using base_class = centity;

    // The item's hit handler, which both interfaces reach.
    bool hit(hit_desc& h) override {
        ++hits_handled;
        return centity::hit(h);
    }
    bool item_hit(hit_desc& h) override { return hit(h); }

    void apply_class_params(const uobject_params* p) override { centity::apply_class_params(p); }
    void save_config(archive_stream& ar) override { centity::save_config(ar); }
    // The entity's state, then the item's dynamic values under its class's keys.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    const item_slot_keys& slot_keys() const override { return default_item_slot_keys; }
    // The key getters of the slots (index 0 is slot 1).
    const char* u32_param_key(uint32_t i) const { return i < 6 ? slot_keys().u32_keys[i] : ""; }
    const char* fp32_param_key(uint32_t i) const { return i < 6 ? slot_keys().fp32_keys[i] : ""; }
    const char* u32_param_caption(uint32_t i) const { return i < 6 ? slot_keys().u32_captions[i] : ""; }
    const char* fp32_param_caption(uint32_t i) const { return i < 6 ? slot_keys().fp32_captions[i] : ""; }
    const char* state_u32_key(uint32_t i) const { return i < 5 ? slot_keys().state_u32_keys[i] : ""; }
    const char* state_fp32_key(uint32_t i) const { return i < 5 ? slot_keys().state_fp32_keys[i] : ""; }
    const char* time_mark_key() const { return slot_keys().time_mark_key; }
    // The dynamic values of the slots, saved with the state.
    float state_fp32[5] = {0, 0, 0, 0, 0};
    uint32_t state_u32[5] = {0, 0, 0, 0, 0};
    uint32_t time_mark = 0;
    bool is_held() const override { return parent.is_alive(); }
    const inventory_item_section* item_description() const override { return item_params; }
    uint32_t hits_handled = 0;
    // What the item part itself says to the weapon's fire and aim queries; bit 3 of the item
    // flags holds the AK74 group's change and lighter answers back.
    virtual bool item_wants_fire() const { return false; }
    virtual bool item_is_aiming() const { return false; }
    uint8_t item_flags = 0;

    // The item-parameter block inside the class parameter block (the HUD item's source); the item
    // presentation layer answers it, plain items have none.
    virtual const hud_block* get_item_params_block() const { return nullptr; }
    // The same block for its HUD item's binding, which the item's animation part changes.
    virtual hud_block* hud_item_block() { return nullptr; }

    // Layer views: the whole block and the item section.
    inventory_item_params* item_block = nullptr;
    const inventory_item_section* item_params = nullptr;
};

// The presentation layer of an item class whose block is Block.
template <class Class, class Block> class hud_item_binding : public Class {
  public:
    // A binding layer, not a class: the type record is Class's.
    using bound_class = Class;
    const item_slot_keys& slot_keys() const override { return Block::slot_keys(); }
    const hud_block* get_item_params_block() const override {
        return const_cast<hud_item_binding*>(this)->hud_item_block();
    }
    // Classes with their own get_class_params_block reach the block through it.
    Block* own_block() const {
        auto* self = const_cast<hud_item_binding*>(this);
        if constexpr (requires(Class & c) { c.get_class_params_block(); })
            return static_cast<Block*>(self->get_class_params_block());
        else
            return static_cast<Block*>(self->item_block);
    }
    hud_block* hud_item_block() override {
        Block* b = own_block();
        return b ? &Block::hud_of(*b) : nullptr;
    }
    // The item section of item blocks, the weapon section of weapon blocks.
    const void* get_description() const override {
        Block* b = own_block();
        return b ? Block::description_of(*b) : Class::get_description();
    }
};

class ammo : public inventory_item {
  public:
    static constexpr const char* class_name = "ammo";
    using base_class = inventory_item;
};

class arrow : public inventory_item {
  public:
    static constexpr const char* class_name = "arrow";
    using base_class = inventory_item;
    weak_ref get_owner_ref() override {
        return missile.thrower.is_alive() ? missile.thrower : uobject::get_owner_ref();
    }
    missile_weapon missile{this};
};

class heap : public inventory_item {
  public:
    static constexpr const char* class_name = "heap";
    using base_class = inventory_item;
    const void* own_params = nullptr;
    item_anim anim{this};
    missile_weapon missile{this};
    item_fsm fsm{this};
};

class player_map : public inventory_item {
  public:
    static constexpr const char* class_name = "player_map";
    using base_class = inventory_item;
    item_anim anim{this};
    item_fsm fsm{this};
};

class weapon_item : public inventory_item {
  public:
    static constexpr const char* class_name = "weapon_item";
    using base_class = inventory_item;
    bool is_replicable() const override { return false; }
    // Released: the attachment link, the state machine, the animation.
    item_anim anim{this};
    item_fsm fsm{this};
    void* attachment_slot = nullptr;
    weak_ref attached_to;
};

class weapon_item_laser : public weapon_item {
  public:
    static constexpr const char* class_name = "weapon_item_laser";
    using base_class = weapon_item;
    const void* own_params = nullptr;
    void* laser_refs[4] = {nullptr, nullptr, nullptr, nullptr};
};

class weapon_item_noobetube : public weapon_item {
  public:
    static constexpr const char* class_name = "weapon_item_noobetube";
    using base_class = weapon_item;
    noobe_launcher launcher;
    uint8_t loaded = 0;
};

class weapon_item_noobegun : public weapon_item {
  public:
    static constexpr const char* class_name = "weapon_item_noobegun";
    using base_class = weapon_item;
    noobe_gun_part gun;
    uint8_t loaded = 0;
};

// ---- the bindings of item blocks ---------------------------------------------------------------

// "AMMO": the block and the uobject_params.
struct init_ammo {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        o->params = p;
        o->item_block = b;
    }
};
// The block, the uobject_params and the item section.
struct init_item {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_ammo::bind(o, b, p);
        o->item_params = b ? &b->item : nullptr;
    }
};
// The same and one section of the class ("HEAP", "WEAPON_ITEM_LASER").
struct init_item_with_section {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_item::bind(o, b, p);
        o->own_params = b ? &b->own : nullptr;
    }
};
