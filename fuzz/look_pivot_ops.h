// What the look pivot fuzz target and its seed writer share: the world a saved pivot is read
// against (an entity with id 12 whose model has the bones "root" and "head" and the locator "eye"),
// and the first input byte that picks the reader.
#pragma once

#include "animation/skeleton/skeleton.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"

#include <cstdint>

namespace look_pivot_fuzz {

enum reader : uint8_t { look_state, zoom_state, fixed_state, look_config, zoom_config, reader_count };

struct carrier_entity : uobject {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

struct skinned_model : render_model {
    skeleton_instance* s = nullptr;
    ~skinned_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

struct world {
    entity_manager manager;
    igame_level level;
    carrier_entity* carrier = nullptr;

    world() {
        g_entity_manager = &manager;
        g_level = &level;
        g_engine.timer.game_ms = 500000;
        g_engine.timer.frame_seconds = 0.02f;
        ref_ptr<skeleton> k(new skeleton);
        matrix head = matrix::identity();
        head[3][1] = 1.5f;
        k->add_bone(str_shared("root"), bone_none, matrix::identity());
        k->add_bone(str_shared("head"), 0, head);
        k->add_locator(str_shared("eye"), 1, matrix::identity());
        skinned_model* m = new skinned_model;
        m->name = "carrier";
        m->s = new skeleton_instance(k.get());
        carrier = game_new<carrier_entity>(alignof(carrier_entity));
        carrier->model = ref_ptr<render_model>(m);
        manager.register_entity(carrier, 12);
    }
};

} // namespace look_pivot_fuzz
