// What a family's registration function uses: one creator per class id, made on the engine heap
// and handed to the object factory. A creator that cannot be made is not registered (one log
// line), and creating its class then finds no creator; a second creator for a taken id is deleted
// and the first one stays. Entity classes: entity_class_registration.h.
#pragma once

#include <cstdint>

#include "game/object/object_factory.h"

// Hands the creator to the factory (null: out of memory, logged).
void register_creator(object_creator* c, uint32_t id);

// A plain object made without parameters (the level, the game object, the HUD manager, the
// camera-track players).
void register_direct(uint32_t id, direct_creator::make_fn make);
