#include "game/game_module.h"

#include "ai/perception/ai_debug.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/object/game_alloc.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

void libinit() {
    ugame_libinit();
}

// The session object ("server"/"connect"): the entity manager of a hosting or offline game.
bool create_entities(const char* address) {
    if (!g_net_session.open(address)) return false;
    if (!g_entity_manager) g_entity_manager = new server_entity_manager;
    g_engine.entities = g_entity_manager;
    return true;
}

void end_network_session(uint32_t keep) {
    g_net_session.reset(keep);
}

uint32_t peer_slot() {
    return g_net_session.own_slot();
}

void net_update() {
    g_net_session.update(g_engine.tasks);
}

void net_queue_poll() {
    g_net_session.queue_poll(g_engine.tasks);
}

void create_session() {
    // The session is an object like any other: made by class through the engine's callback.
    g_game = static_cast<cgame*>(g_engine.object_create_cb(make_clsid("G_PERSIS"), 0xFFFFFFFFu));
    g_engine.game = g_game;
}

void destroy_engine_object(void* object) {
    destroy_object(static_cast<uobject*>(object));
}

void destroy_entities() {
    // The level goes with the session object that holds its entities.
    if (g_entity_manager && g_level) g_entity_manager->unload();
    g_engine.entities = nullptr;
    delete g_entity_manager;
    g_entity_manager = nullptr;
}

void destroy_session() {
    g_engine.game = nullptr;
    delete g_game;
    g_game = nullptr;
}

void libraries_clear() {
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

} // namespace

void game_module_register() {
    game_module m;
    m.libinit = &libinit;
    m.create_object = &create_object_by_class;
    m.destroy_object = &destroy_engine_object;
    m.create_session = &create_session;
    m.libraries_load = &game_libraries_load;
    m.destroy_entities = &destroy_entities;
    m.create_entities = &create_entities;
    m.end_network_session = &end_network_session;
    m.peer_slot = &peer_slot;
    m.net_update = &net_update;
    m.net_queue_poll = &net_queue_poll;
    m.destroy_session = &destroy_session;
    m.libraries_clear = &libraries_clear;
    m.ai_debug_set = &ai_debug_set;
    g_game_module = m;
}

void game_level_set(igame_level* level) {
    g_level = level;
    g_engine.level = level;
}
