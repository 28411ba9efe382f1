// What the game state fuzz target and its seed writer share: the entities saved callbacks are bound
// to, described by id on save and found again by id on load (ids 0 to 15 exist).
#pragma once

#include "core/callbacks/callback_ref.h"

#include <cstdint>

namespace game_state_fuzz {

struct entity {
    uint16_t id = 0;
};

struct entities : callback_entity_source {
    entity all[16];
    entities() {
        for (uint16_t i = 0; i < 16; ++i)
            all[i].id = i;
    }
    bool describe_entity(const void* e, uint16_t& id, str_shared& name) override {
        id = static_cast<const entity*>(e)->id;
        name = "fuzz_entity";
        return true;
    }
    void* find_entity(uint16_t id) override { return id < 16 ? &all[id] : nullptr; }
};

} // namespace game_state_fuzz
