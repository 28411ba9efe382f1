#include "game/items/item_params.h"

#include "game/game_ui.h"
#include "game/object/param_reader.h"

item_icon::item_icon() {
    if (game_ui* ui = game_ui_installed()) sprite = ui->create_sprite();
}

item_icon::~item_icon() {
    game_ui* ui = game_ui_installed();
    if (sprite && ui) ui->destroy_sprite(sprite);
    sprite = nullptr;
}

inventory_item_params* inventory_item_params::from_entity_section(uobject_params* p) {
    // The entity section sits at a fixed place behind the leading part.
    return reinterpret_cast<inventory_item_params*>(reinterpret_cast<char*>(p) -
                                                    offsetof(inventory_item_params, entity));
}

#define NO_CAPTIONS_6                                                                                        \
    { "", "", "", "", "", "" }
#define NO_KEYS_5                                                                                            \
    { "", "", "", "", "" }
const item_slot_keys default_item_slot_keys = {
    {"p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    NO_CAPTIONS_6,
    NO_CAPTIONS_6,
    NO_KEYS_5,
    "",
    NO_KEYS_5,
};
const item_slot_keys weapon_item_slot_keys = {
    {"ammo_loaded", "ammo_balance", "ammunition", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    {"Weapon\\Ammo Loaded", "Weapon\\Ammo Balance", "Weapon\\Ammunition", "", "", ""},
    NO_CAPTIONS_6,
    NO_KEYS_5,
    "",
    NO_KEYS_5,
};
// "LAST_STATE" is the one dynamic key in capitals without the underscore; "vs_effect" has no
// caption.
const item_slot_keys gasmask_item_slot_keys = {
    {"p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"current_time", "total_time", "hit_force", "vs_effect", "p5_fp32", "p6_fp32"},
    NO_CAPTIONS_6,
    {"Gas-Mask\\Current time", "Gas-Mask\\Total time", "Gas-Mask\\Hit Force", "", "", ""},
    {"LAST_STATE", "", "", "", ""},
    "_take_off_timemark",
    NO_KEYS_5,
};
const item_slot_keys medkit_item_slot_keys = {
    {"ampulas_num", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    {"Medkit\\Ampulas", "", "", "", "", ""},
    NO_CAPTIONS_6,
    {"", "_used_amp", "", "", ""},
    "",
    NO_KEYS_5,
};
const item_slot_keys charger_item_slot_keys = {
    {"p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
    {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"},
    NO_CAPTIONS_6,
    NO_CAPTIONS_6,
    NO_KEYS_5,
    "",
    {"_voltage", "", "", "", ""},
};
#undef NO_CAPTIONS_6
#undef NO_KEYS_5

void inventory_item_section::load_slots(inventory_item_section& s, param_reader& r,
                                        const item_slot_keys& keys) {
    for (int i = 0; i < 6; ++i)
        r.read_fp32_at(keys.fp32_keys[i], s.fp32_params[i]);
    for (int i = 0; i < 6; ++i)
        r.read_u32_at(keys.u32_keys[i], s.u32_params[i]);
}

void inventory_item_params::load_block(inventory_item_params& b, param_reader& r, uint16_t,
                                       const item_slot_keys& keys) {
    b.entity.load(r);
    param_reader slot = r.section("slot");
    slot.read_fp32("control_inertion_factor", b.lead.control_inertion_factor);
    // Where the inventory keeps the item. Keyed records name these values; a record written
    // before them keeps the defaults.
    archive_stream* a = slot.archive();
    if (a && slot.ok() && (a->flags() & archive_stream::flag_keyed) && a->next_key_is(0, "slot")) {
        slot.read_u8("slot", b.item.slot);
        slot.read_u8("priority", b.item.priority);
        slot.read_u32("slot_max_num", b.item.slot_max_num);
        slot.read_u32("keepsakes_count", b.item.keepsakes_count);
    }
    inventory_item_section::load_slots(b.item, r, keys);
}

void ammo_params::load_block(ammo_params& b, param_reader& r, uint16_t version) {
    inventory_item_params::load_block(b, r, version);
    r.read_u32("cost", b.cost);
}
