// What the entity pieces fuzz target and its seed writer share: a level of one registered class
// whose entities carry a configuration and a state, and the blocks of a game save made from it.
#pragma once

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/save/save_data.h"
#include "core/taskpool/taskpool.h"
#include "game/entity/uobject.h"
#include "game/level/igame_level.h"
#include "game/level/patch_base.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/entity_pieces.h"
#include "game/tests/test_entity.h"

namespace entity_pieces_fuzz {

struct entity : test_entity {
    uint32_t config = 0, state = 0;
    bool load_config(archive_stream& ar, uint16_t) override { return ar.read_u32(0, "config", config); }
    void save_config(archive_stream& ar) override { ar.write_u32(0, "config", config); }
    bool load_state(archive_stream& ar, uint16_t) override { return ar.read_u32(0, "state", state); }
    void save_state(archive_stream& ar) override { ar.write_u32(0, "state", state); }
};

inline uint32_t piece_class() {
    return make_clsid("FZ_PIECE");
}

using creator = one_block_creator<entity>;

// The manager, the class and a patch base recorded from `count` entities (every third changed,
// every fifth under a requested id), all made once per process.
struct level {
    server_entity_manager manager;
    igame_level object;
    taskpool pool;

    explicit level(uint32_t count) {
        g_entity_manager = &manager;
        g_level = &object;
        if (!object_factory_find(piece_class())) object_factory_register(game_new<creator>(8, piece_class()));
        for (uint32_t i = 0; i < count; ++i) {
            entity* e = manager
                            .spawn_entity(piece_class(), static_data_key_none, uint16_t(i + 1),
                                          entity_id_none, str_shared(""), str_shared(""), matrix_43T(),
                                          nullptr, 30, true, false, nullptr)
                            .get<entity>();
            if (!e) continue;
            e->config = 1000 + i;
            e->state = 7 * i;
            if (i % 3 != 0) e->state_flags |= uobject_sflag1;
            if (i % 5 == 0) e->state_flags |= uobject_spawned_copy;
        }
        manager.process_links();
        io().record_patch_base();
    }
    level_entity_io io() { return level_entity_io(manager, pool, object.patches, nullptr); }
    void clear() {
        manager.destroy_all();
        manager.process_destroy_queue();
    }
};

} // namespace entity_pieces_fuzz
