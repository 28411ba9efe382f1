// The registration of an entity class: its type record linked into the class tree first, then
// its creator (class_registration.h).
#pragma once

#include "game/object/class_creator.h"
#include "game/object/class_registration.h"
#include "game/object/net_final.h"

// An entity class: its final type with the replicated kind and mask, its block and binder.
template <class T, net_kind Kind, uint32_t Mask, class Block, class Init> void register_class(uint32_t id) {
    using final_type = net_final<T, Kind, Mask>;
    uobject_type_register(final_type::class_type());
    register_creator(game_new<class_creator<final_type, Block, Init>>(8, id), id);
}
