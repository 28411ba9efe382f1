#include "game/game_module.h"

#include "ai/perception/ai_debug.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "game/object/game_alloc.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_physics_links.h"
#include "game/entity/entity_services.h"
#include "sound/manager/sound_manager.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "game/session/net/net_replication.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

// The session object ("server"/"connect"): the entity manager of a hosting or offline game.
bool create_entities(const char* address) {
    if (!g_net_session.open(address)) return false;
    if (!g_entity_manager) g_entity_manager = new server_entity_manager;
    g_entity_manager->physics_world_links = &entity_physics_links_object();
    g_engine.entities = g_entity_manager;
    return true;
}

// No state of its own: the game's objects are its globals' (the session, the manager, the factory).
class game_side final : public game_module {
  public:
    void libinit() override { ugame_libinit(); }
    void* create_object(uint32_t class_id, uint32_t key) override {
        return create_object_by_class(class_id, key);
    }
    void destroy_object(void* object) override { ::destroy_object(static_cast<uobject*>(object)); }
    void create_session() override {
        // The session is an object like any other: made by class through the engine's callback.
        g_game = static_cast<cgame*>(g_engine.object_create_cb(make_clsid("G_PERSIS"), 0xFFFFFFFFu));
        g_engine.game = g_game;
        // Sounds played at an object's place follow it.
        // Walls between the listener and a sound stand in its line of sight.
        if (g_sound) {
            g_sound->set_entity_frames(&uobject_sound_frames());
            g_sound->set_sight_query(&physics_sound_sight());
        }
        // Values the peers send pass the game's property rules.
        if (g_game) {
            g_net_session.set_prop_rules(&g_game->net_props_rules);
            g_net_session.set_join(&g_game->net_join);
        }
    }
    bool create_entities(const char* address) override { return ::create_entities(address); }
    void end_network_session(uint32_t keep) override { g_net_session.reset(keep); }
    uint32_t peer_slot() override { return g_net_session.own_slot(); }
    uint8_t level_network_mode(const char* name) override {
        if (!g_game || !name) return 0;
        for (const map_info& m : g_game->tables.map_list())
            if (str_iequal(m.map_name.c_str(), name)) return m.mp_mode;
        return 0;
    }
    void net_update() override {
        g_net_session.update(g_engine.tasks);
        net_serve_joined_players();
        // A map a server sent starts loading here, outside the session's step.
        if (g_game) g_game->net_join.run_pending_map();
    }
    void net_queue_poll() override { g_net_session.queue_poll(g_engine.tasks); }
    bool libraries_load() override { return game_libraries_load(); }
    void destroy_entities() override {
        // The level goes with the session object that holds its entities.
        if (g_entity_manager && g_level) g_entity_manager->unload();
        g_engine.entities = nullptr;
        delete g_entity_manager;
        g_entity_manager = nullptr;
    }
    void destroy_session() override {
        if (g_sound && g_sound->entity_frames() == &uobject_sound_frames())
            g_sound->set_entity_frames(nullptr);
        if (g_sound && g_sound->sight_query() == &physics_sound_sight()) g_sound->set_sight_query(nullptr);
        g_net_session.set_prop_rules(nullptr);
        g_net_session.set_join(nullptr);
        g_engine.game = nullptr;
        delete g_game;
        g_game = nullptr;
    }
    void libraries_clear() override {
        game_libraries_clear();
        object_factory_clear();
        // The script blocks are registered alongside the game's classes and go with them, after the
        // cached scripts made of them.
        vs_container::clear_prototypes();
        block_registry::instance().destroy_all();
        ai_debug_clear();
        // Every object, block and creator of the game is gone by now.
        if (const uint64_t live = game_alloc_live())
            log_printf("!G %llu game allocations outlive the game library",
                       static_cast<unsigned long long>(live));
    }
    bool ai_debug_set(uint32_t key, float value) override {
        ::ai_debug_set(key, value);
        return true;
    }
};

} // namespace

game_module& game_module_object() {
    static game_side side;
    return side;
}

void game_module_register() {
    modules_install_game(&game_module_object());
}

void game_level_set(igame_level* level) {
    g_level = level;
    g_engine.level = level;
}
