// What a family's registration function uses: one creator per class id, made on the engine heap
// and handed to the object factory, the class's type record linked into the class tree first. A
// creator that cannot be made is not registered (one log line), and creating its class then
// finds no creator; a second creator for a taken id is deleted and the first one stays.
#pragma once

#include "game/object/class_creator.h"
#include "game/object/net_final.h"

// Hands the creator to the factory (null: out of memory, logged).
void register_creator(object_creator* c, uint32_t id);

// A plain object made without parameters (the level, the game object, the HUD manager, the
// camera-track players).
void register_direct(uint32_t id, direct_creator::make_fn make);

// An entity class: its final type with the replicated kind and mask, its block and binder.
template <class T, net_kind Kind, uint32_t Mask, class Block, class Init> void register_class(uint32_t id) {
    using final_type = net_final<T, Kind, Mask>;
    uobject_type_register(final_type::class_type());
    register_creator(game_new<class_creator<final_type, Block, Init>>(8, id), id);
}
