#include "game/items/item_parts.h"

#include "game/items/item_classes.h"
#include "core/archive/archive_io.h"
#include "game/object/object_factory.h"
#include "physics/shells/physics_shell.h"

// An item that goes without releasing keeps its class's ownership: the block's reference stays
// until release_hud_item runs for it, so only the own reference goes here.
item_anim::~item_anim() = default;

chud_item* item_anim::acquire_hud_item(void*) {
    hud_block* block = item ? item->hud_item_block() : nullptr;
    if (!block) return nullptr;
    uobject_params* view = const_cast<uobject_params*>(item->params);
    // The class's creator makes the HUD item of a block (one maker per class).
    object_creator* creator = object_factory_find(view->class_id);
    return block->binding.acquire(item, [&]() -> chud_item* {
        return creator ? static_cast<chud_item*>(creator->get_hud_item(nullptr, view)) : nullptr;
    });
}

void item_anim::release_hud_item(void*, chud_item*) {
    hud_block* block = item ? item->hud_item_block() : nullptr;
    if (block) block->binding.release();
}

void item_anim::ensure_visual(int) {
    if (visual) return;
    chud_item* hud = acquire_hud_item(nullptr);
    // Another entity of the class owns the HUD item (or none could be made): nothing to set up.
    if (!hud) return;
    visual.assign(hud);
}

void item_anim::release_visual() {
    if (!visual) return;
    release_hud_item(nullptr, visual.get());
    visual.reset();
}

bool item_anim::is_put_away() const {
    return item && item->is_put_away();
}

bool item_fsm::is_busy() const {
    const inventory_item* item = uobject_cast<inventory_item>(owner);
    return item && item->is_busy();
}

weak_ref item_anim::holder_ref() const {
    return item ? item->parent : weak_ref();
}

uint8_t missile_weapon::item_byte_value() const {
    const inventory_item* i = uobject_cast<inventory_item>(owner);
    return i ? i->byte_value() : uint8_t(255);
}

void missile_weapon::detach_shell() {
    cphysics_shell* shell = owner ? owner->get_physics_shell() : nullptr;
    if (shell) shell->set_filter_group(get_collision_group());
}

// ---- the item's dynamic values ---------------------------------------------------------------

namespace {
// The generic values: five fp32, five u32, then the state time relative to now.
template <class A> void io_item_values(A& ar, inventory_item& item, uint32_t now) {
    const item_slot_keys& keys = item.slot_keys();
    for (int i = 0; i < 5; ++i)
        io(ar, keys.state_fp32_keys[i], item.state_fp32[i]);
    for (int i = 0; i < 5; ++i)
        io(ar, keys.state_u32_keys[i], item.state_u32[i]);
    io(ar, keys.time_mark_key, io_time_age(item.time_mark, now));
}
} // namespace

bool inventory_item::load_state(archive_stream& ar, uint16_t version) {
    if (!io_item_state(ar)) return false;
    if (!centity::load_state(ar, version)) return false;
    io(ar, "_wish_spatial_register", wish_spatial_register);
    return !ar.failed();
}

void inventory_item::save_state(archive_stream& ar) {
    io_item_state(ar);
    centity::save_state(ar);
    io(ar, "_wish_spatial_register", wish_spatial_register);
}

bool inventory_item::io_item_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    const uint32_t now = g_engine.timer.game_ms;
    io(ar, "_condition", condition);
    if (!writing) condition = condition > 0.0f ? (condition < 1.0f ? condition : 1.0f) : 0.0f;
    uint8_t bits =
        uint8_t((active ? 1u : 0u) | (takeable ? 2u : 0u) | (flag_b2 ? 4u : 0u) | (flag_b6 ? 8u : 0u));
    if (io(ar, "flags0", io_bits8(bits)) && !writing) {
        active = bits & 1u;
        takeable = (bits >> 1) & 1u;
        flag_b2 = (bits >> 2) & 1u;
        flag_b6 = (bits >> 3) & 1u;
    }
    io(ar, "_item_place", item_place);
    // The time left of the just-cloned mark; 0 and none leave the mark as it is.
    uint32_t left = writing && just_cloned_until > now ? just_cloned_until - now : 0u;
    if (io(ar, "_just_cloned", left) && !writing && left != 0 && left != 0xFFFFFFFFu)
        just_cloned_until = now > 0xFFFFFFFFu - left ? 0xFFFFFFFFu : now + left;
    uint8_t slot = slot_kind();
    if (io(ar, "inv_slot", slot) && !writing) {
        if (force_slot)
            forced_slot = slot;
        else
            kind = slot;
    }
    io_item_values(ar, *this, now);
    io(ar, "flags_active", io_flags(flags_active));
    io(ar, "vec3f_active", vec_active);
    return !ar.failed();
}
