#include "game/level/igame_level.h"

#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/log/debug_backend.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "platform/os/os_files.h"
#include "game/entity/uobject.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/entity_pieces.h"

#include <cstdio>
#include <cstring>

igame_level* g_level = nullptr;
entity_manager* g_entity_manager = nullptr;

void igame_level::set_input_capture(uint8_t hud_ui_mode) {
    if (hud_ui_mode == 1)
        input.attach();
    else if (hud_ui_mode == 0)
        input.detach();
    console::instance()->hide();
}

uobject* igame_level::player_entity() const {
    return player.get<uobject>();
}

uint32_t igame_level::record_patch_base() {
    if (!g_entity_manager) return 0;
    return level_entity_io(*g_entity_manager, g_engine.tasks, patches, player_entity()).record_patch_base();
}

void igame_level::set_player(uobject* e) {
    player.set_object(e);
}

void igame_level::operator delete(void* p) {
    game_free(p);
}

void igame_level::add_save_info_listener(save_info_listener* l) {
    if (!l) return;
    for (save_info_listener* x : save_info_)
        if (x == l) return;
    save_info_.push_back(l);
}

void igame_level::remove_save_info_listener(save_info_listener* l) {
    for (uint32_t i = 0; i < save_info_.size(); ++i)
        if (save_info_[i] == l) {
            save_info_.erase(i);
            return;
        }
}

str_shared current_level_path;

int32_t level_file_id(const uint8_t* bytes, uint32_t size) {
    if (!bytes) return -1;
    uint64_t pos = 0;
    while (pos + 8 <= size) {
        uint32_t id, length;
        std::memcpy(&id, bytes + pos, 4);
        std::memcpy(&length, bytes + pos + 4, 4);
        if (id == 11) {
            if (length < 4 || pos + 12 > size) return -1;
            int32_t v;
            std::memcpy(&v, bytes + pos + 8, 4);
            return v;
        }
        pos += 8 + uint64_t(length);
    }
    return -1;
}

void igame_level::set_name(const char* level_name) {
    name = level_name ? level_name : "";
    char buf[260];
    if (name.empty())
        snprintf(buf, sizeof buf, "content\\maps\\");
    else
        snprintf(buf, sizeof buf, "content\\maps\\%s\\", name.c_str());
    folder = buf;
    current_level_path = str_shared(buf);
    debug_set_level_path(buf);
}

bool igame_level::load_description(const char* level_name) {
    set_name(level_name);
    const std::string path = folder + "level";
    log_printf("loading %s%s", folder.c_str(), "level");
    vfs* v = vfs::instance();
    ref_ptr<memory_reader> r = v ? v->read_file(path.c_str()) : ref_ptr<memory_reader>();
    std::string loose;
    if (!r && !(v && plat::read_file(v->host_path(path.c_str()), &loose))) {
        level_id = -1;
        log_printf("!Cannot find level [%s]", name.c_str());
        return false;
    }
    if (r)
        level_id = level_file_id(r->data, uint32_t(r->size > 0 ? r->size : 0));
    else
        level_id = level_file_id(reinterpret_cast<const uint8_t*>(loose.data()), uint32_t(loose.size()));
    loader_progress("level-desc");
    return true;
}

bool igame_level::load_entity_file() {
    entities.clear();
    const std::string path = folder + level_entity_file;
    vfs* v = vfs::instance();
    ref_ptr<memory_reader> r = v ? v->read_file(path.c_str()) : ref_ptr<memory_reader>();
    std::string loose; // outlives the archive over it
    if (!r && !(v && plat::read_file(v->host_path(path.c_str()), &loose))) return true;
    log_printf("loading %s", path.c_str());
    ref_ptr<archive_stream> ar =
        r ? archive_open(r)
          : archive_reader_create({}, reinterpret_cast<const uint8_t*>(loose.data()), uint32_t(loose.size()));
    bool ok = ar && g_entity_manager;
    if (ok) {
        const uint8_t kind = g_engine.load_kind;
        g_engine.load_kind = 2;
        ok = g_entity_manager->load_entities_params(*ar, &entities);
        g_engine.load_kind = kind;
    }
    if (!ok) log_printf("!G level [%s]: its entity list is damaged", name.c_str());
    return ok;
}

void igame_level::frame_update(uint32_t engine_state) {
    if (engine_state == engine_state_running || engine_state == engine_state_save_load) {
        ++frames_since_start;
        ++frames_since_load;
    }
}
