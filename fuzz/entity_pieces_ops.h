// What the entity pieces fuzz target and its seed writer share: a level of one registered class
// whose entities carry a configuration and a state, the blocks of a game save made from it, and
// the level's active chunk with its records.
#pragma once

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/save/save_data.h"
#include "core/taskpool/taskpool.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/level/patch_base.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "engine/shell/services/xbox_state.h"
#include "game/level/level_active_state.h"
#include "game/session/callback_list.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_tracks.h"
#include "urender/front/view_state.h"
#include "game/session/save/entity_pieces.h"
#include "game/session/save/game_save.h"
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

// The level's active chunk as the game reads it: records under the game's keys over the real
// owners that exist outside a running game (the two saved callback lists, a camera manager with an
// empty track library, the rich-presence values).
struct active_chunk {
    struct list_record final : active_state_record {
        callback_list list;
        bool io_active(archive_stream& ar, uint16_t) override {
            if (!ar.is_writer()) return list.load(ar, 0);
            list.save(ar, 0);
            return true;
        }
    };
    struct camera_record final : active_state_record {
        camera_manager* cameras = nullptr;
        bool io_active(archive_stream& ar, uint16_t version) override {
            if (!cameras) return false;
            if (!ar.is_writer()) return cameras->load_state(ar, version);
            cameras->save_state(ar);
            return true;
        }
    };
    struct presence_record final : active_state_record {
        int32_t location = 0, action = 0;
        bool io_active(archive_stream& ar, uint16_t) override {
            return xbox_state::io_rich_presence(ar, location, action);
        }
    };
    list_record lists[2];
    camera_record camera;
    presence_record presence;
    camera_track_library tracks;
    view_state view;
    level_active_records records;

    active_chunk() {
        camera.cameras = camera_manager::create(&view);
        if (camera.cameras) camera.cameras->set_library(&tracks);
        records.add(active_group::level, "callbacks_1", &lists[0]);
        records.add(active_group::level, "callbacks_3", &lists[1]);
        records.add(active_group::level, "camera_manager", &camera);
        records.add(active_group::level, "rich_presence", &presence);
    }
    ~active_chunk() { camera_manager::destroy(camera.cameras); }
    // Reads the header's active chunk as a load does; the number of records refused.
    uint32_t load(const storage_data_t* header) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!game_save_level_chunk(header, 1, &data, &size)) return 1;
        if (size == 0) return 0;
        ref_ptr<archive_stream> ar = archive_reader_create({}, data, size);
        return ar ? records.load(*ar, 30) : 1;
    }
};

} // namespace entity_pieces_fuzz
