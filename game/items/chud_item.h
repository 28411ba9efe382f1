// The first-person (HUD) items: the model object that shows an item or weapon in the player's
// hands. There is at most one per class parameter block: made on first need from the block, found
// again through a weak link kept in the block, owned by one entity of the class at a time.
//
// chud_item is counted with a weak link of its own; a HUD item that nobody references is destroyed
// by the next release of a reference to it, or with its block.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"
#include "game/object/game_alloc.h"

class chud_item : public ref_counted {
  public:
    // source: the item or weapon section of the block the item is made from.
    explicit chud_item(const void* source_section) : source(source_section) {}
    ~chud_item() override = default;
    void dispose(int flags) override;
    static void operator delete(void* p) { game_free(p); }

    // Brings the item's animation back to its start.
    virtual void reset_animation() { ++animation_resets; }

    const void* source;
    // The block's HUD description section (model, bones, animations).
    const void* description = nullptr;
    uint32_t animation_resets = 0;
    uint8_t laser = 0; // the laser sight shows on the model
};

// The HUD item of weapons, and of magazine-fed weapons on it.
class weapon_hud_item : public chud_item {
  public:
    using chud_item::chud_item;
};
class magazined_hud_item : public weapon_hud_item {
  public:
    using weapon_hud_item::weapon_hud_item;
};

// A class's own HUD item on one of the above; the classes bring their behaviour with them.
template <class Base, int Tag> class class_hud_item : public Base {
  public:
    using Base::Base;
};

// The HUD item section of item blocks: the description the HUD item takes its model, bones and
// animations from, and the three fields that bind the block's HUD item.
struct hud_binding {
    ref_ptr<chud_item> hud_item_ref; // held while one entity of the class owns the HUD item
    weak_ref hud_item_link;          // reads empty once the HUD item died
    weak_ref hud_owner_link;         // the owning entity

    hud_binding() = default;
    hud_binding(const hud_binding&) = delete;
    hud_binding& operator=(const hud_binding&) = delete;
    // The block goes: an owned HUD item is released, and one that nobody references any more is
    // destroyed with it (nothing else would ever release it).
    ~hud_binding();

    // The live HUD item, else a new one from make (null when it cannot be made: the link stays
    // empty). No reference is added for the caller.
    template <class F> chud_item* get_hud_item(F&& make) {
        if (weak_link** f = hud_item_link.target())
            return static_cast<chud_item*>(ref_counted::from_link_field(f));
        chud_item* item = make();
        if (!item) return nullptr;
        hud_item_link.set_object(item);
        return item;
    }

    // Ownership by one entity: the HUD item from get (another's ownership: null), counted in
    // hud_item_ref, the owner's link in hud_owner_link.
    template <class Get> chud_item* acquire(ref_counted* owner, Get&& get) {
        if (hud_item_ref) return nullptr;
        chud_item* item = get();
        if (!item) return nullptr;
        hud_item_ref.assign(item); // a dying item leaves the reference empty
        if (!hud_item_ref) return nullptr;
        hud_owner_link.set_object(owner);
        return item;
    }
    // Clears what is set: the reference (the item dies with its last one) and the owner's link. A
    // dead owner's link reads empty, but its reference stays until this runs.
    void release() {
        hud_item_ref.reset();
        if (hud_owner_link.cell()) hud_owner_link.reset();
    }
    bool owned() const { return bool(hud_item_ref); }
};

struct hud_description_section {
    static void load(hud_description_section&, class param_reader&, uint32_t first_value, uint16_t version);
};

struct hud_block {
    hud_description_section description;
    hud_binding binding;
};

// The HUD item maker of a class: allocates the item (16-byte aligned), builds it from the block's
// source section, points it at the block's description and resets its animation. Null when the
// heap is exhausted.
template <class H> struct hud_maker {
    template <class Block> static chud_item* make(Block& b) {
        H* item = game_new<H>(16, Block::hud_source(b));
        if (!item) return nullptr;
        item->description = &Block::hud_of(b).description;
        item->reset_animation();
        return item;
    }
};
