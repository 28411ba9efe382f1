// A camera track library of named tracks installed for a test's scope: the entries kept in their
// names' code order (as the packer writes them), a camera manager playing from it in a game of its
// own, and the engine's object factory making the track players; all put back at the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/shell/cengine.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/session/game_records.h"

namespace game_test {

inline void* make_camera_track_player(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

struct camera_track_scene {
    camera_track_library lib;
    camera_manager cams;
    cgame game;
    cgame* saved_game = g_game;
    void* (*saved_create)(uint32_t, uint32_t) = g_engine.object_create_cb;
    bool filled = true; // every track went into the library

    camera_track_scene(std::initializer_list<const char*> names, float time_end) {
        std::vector<const char*> sorted(names);
        std::sort(sorted.begin(), sorted.end(),
                  [](const char* a, const char* b) { return str_shared(a).crc() < str_shared(b).crc(); });
        for (const char* name : sorted) {
            camera_track_entry e;
            e.track.name = str_shared(name);
            e.key = e.track.name.crc();
            e.track.time_end = time_end;
            filled = filled && lib.append_by_swap(e) != nullptr;
        }
        cams.set_library(&lib);
        g_game = &game;
        game.records.cameras = &cams;
        g_engine.object_create_cb = &make_camera_track_player;
    }
    ~camera_track_scene() {
        cams.stop_all();
        g_engine.object_create_cb = saved_create;
        game.records.cameras = nullptr;
        g_game = saved_game;
    }
    camera_track_scene(const camera_track_scene&) = delete;
    camera_track_scene& operator=(const camera_track_scene&) = delete;
};

} // namespace game_test
