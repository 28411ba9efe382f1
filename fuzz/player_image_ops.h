// What the player image fuzz target and its seed writer share: a level named "demo\yard" with the
// game's classes registered, a player and one entity it carries.
#pragma once

#include "core/save/save_data.h"
#include "game/level/igame_level.h"
#include "core/crc/crc32.h"
#include "game/game_libinit.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/player_image.h"
#include "game/session/save/save_files.h"

namespace player_image_fuzz {

struct level {
    server_entity_manager manager;
    igame_level object;

    level() {
        g_entity_manager = &manager;
        g_level = &object;
        object.name = "demo\\yard";
        if (!object_factory_find(make_clsid("PLAYER"))) register_class_families();
    }
    uobject* spawn(const char* cls, uint16_t id, uint16_t parent) {
        uobject* e = manager
                         .spawn_entity(make_clsid(cls), static_data_key_none, id, parent, str_shared(""),
                                       str_shared(""), matrix_43T(), nullptr, 30, true, false, nullptr)
                         .get<uobject>();
        manager.process_links();
        return e;
    }
    // The level's own player, as a fresh level has it.
    void place_player() {
        if (uobject* p = spawn("PLAYER", 10, entity_id_none)) object.set_player(p);
    }
    void clear() {
        object.set_player(nullptr);
        manager.destroy_all();
        manager.process_destroy_queue();
        object.item_list.clear();
    }
};

} // namespace player_image_fuzz
