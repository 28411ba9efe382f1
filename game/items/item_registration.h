// The registration of a carried item class (items, weapons, devices): the world item bound to its
// HUD item, which the creator makes beside it.
#pragma once

#include "game/items/chud_item.h"
#include "game/items/item_classes.h"
#include "game/object/entity_class_registration.h"

template <class T, class Block, net_kind Kind, uint32_t Mask, class Init, class Hud>
void register_item(uint32_t id) {
    using final_type = net_final<hud_item_binding<T, Block>, Kind, Mask>;
    uobject_type_register(final_type::class_type());
    register_creator(game_new<item_creator<final_type, Block, Init, Hud>>(8, id), id);
}
