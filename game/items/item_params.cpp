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

void inventory_item_params::load_block(inventory_item_params& b, param_reader& r, uint16_t) {
    b.entity.load(r);
    param_reader slot = r.section("slot");
    slot.read_fp32("control_inertion_factor", b.lead.control_inertion_factor);
}

void ammo_params::load_block(ammo_params& b, param_reader& r, uint16_t version) {
    inventory_item_params::load_block(b, r, version);
    r.read_u32("cost", b.cost);
}
