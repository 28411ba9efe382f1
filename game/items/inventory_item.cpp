// The item part of inventory_item: its per-object configuration, its wear and its copies.
#include "core/archive/archive_io.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/weapons/hit_desc.h"

namespace {

uint32_t saturating_add(uint32_t now, uint32_t ms) {
    return now > 0xFFFFFFFFu - ms ? 0xFFFFFFFFu : now + ms;
}

} // namespace

bool inventory_item::load_item_config(archive_stream& ar) {
    bp_flags_c = 0;
    state_u32[0] = state_u32[1] = 0;
    state_u32[2] = state_u32[3] = state_u32[4] = 0xFFFFFFFFu;
    time_mark = 0xFFFFFFFFu;
    flags_active = 0;
    vec_active = vec3f{0.0f, 0.0f, 0.0f};
    io(ar, "item_place", item_place);
    uint8_t bits = 0;
    if (io(ar, "flags0", io_bits8(bits))) {
        active = bits & 1u;
        takeable = (bits >> 1) & 1u;
        flag_b2 = (bits >> 2) & 1u;
        owner_flag_b3 = (bits >> 3) & 1u;
        pending_activation = (bits >> 4) & 1u;
        force_slot = ((bits >> 5) & 1u) != 0;
        flag_b6 = (bits >> 6) & 1u;
    }
    io(ar, "trade_weight", trade_weight);
    kind = class_slot();
    for (int i = 0; i < 6; ++i)
        io(ar, fp32_param_key(uint32_t(i)), config_fp32[i]);
    for (int i = 0; i < 6; ++i)
        io(ar, u32_param_key(uint32_t(i)), config_u32[i]);
    io(ar, "bp_flags_c", io_flags(bp_flags_c));
    // Always read; the slot only when the flag says so.
    uint8_t forced = 22;
    if (io(ar, "ui_force_slot_id", forced) && force_slot) forced_slot = forced;
    return !ar.failed();
}

void inventory_item::save_item_config(archive_stream& ar) {
    io(ar, "item_place", item_place);
    uint8_t bits = uint8_t(active | takeable << 1 | flag_b2 << 2 | owner_flag_b3 << 3 |
                           pending_activation << 4 | (force_slot ? 1 : 0) << 5 | flag_b6 << 6);
    io(ar, "flags0", io_bits8(bits));
    io(ar, "trade_weight", trade_weight);
    for (int i = 0; i < 6; ++i)
        io(ar, fp32_param_key(uint32_t(i)), config_fp32[i]);
    for (int i = 0; i < 6; ++i)
        io(ar, u32_param_key(uint32_t(i)), config_u32[i]);
    io(ar, "bp_flags_c", io_flags(bp_flags_c));
    uint8_t slot = slot_kind();
    io(ar, "ui_force_slot_id", slot);
}

void inventory_item::enter_spatial_db(const weak_ref& former_parent) {
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    const uobject* requester = former_parent.get<uobject>();
    if ((!player && !requester) || (requester && requester == player)) {
        wish_spatial_register = 2;
        return;
    }
    centity::enter_spatial_db(former_parent);
}

void inventory_item::update_post(uint32_t time) {
    centity::update_post(time);
    if (parent.get<uobject>() || wish_spatial_register == 0) return;
    if (--wish_spatial_register == 0) insert();
}

bool inventory_item::hit(hit_desc& h) {
    ++hits_handled;
    if (!centity::hit(h)) return false;
    return apply_hit(h.power);
}

bool inventory_item::apply_hit(float power) {
    if (item_params && (item_params->flags & inventory_item_section::flag_breakable)) add_condition(-power);
    return true;
}

void inventory_item::add_condition(float amount) {
    const float c = condition + amount;
    condition = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
}

void inventory_item::on_copied(const uobject* source, uint32_t now_ms) {
    if (!source) return;
    if (pending_activation) {
        on_copy_activate(1);
        takeable = 1;
        pending_activation = 0;
    }
    just_cloned_until = saturating_add(now_ms, 1000u);
}

void inventory_item::on_copy_made(uint32_t now_ms) {
    force_slot = false;
    copied_until = saturating_add(now_ms, 1000u);
    if (pending_activation) {
        pending_activation = 0;
        set_count(1);
    }
}
