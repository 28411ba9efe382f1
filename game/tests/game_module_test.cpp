#include "ai/perception/ai_debug.h"
#include "core/crc/crc32.h"
#include "testing/log_recorder.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "vs/registry/block_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct created {
    uint32_t class_id, key;
};
std::vector<created> g_created;

// The engine's callback as the start-up installs it, watched on its way to the factory.
void* watched_create(uint32_t class_id, uint32_t key) {
    g_created.push_back({class_id, key});
    return modules_game().create_object(class_id, key);
}

struct test_block : block_factory {
    vs_block* create() override { return nullptr; }
    vs_block* clone(const vs_block*) override { return nullptr; }
};

// The hooks in the order the start-up and the shutdown run them: the game's objects reach the
// engine as its interfaces and leave it with them.
TEST(game_module, startUpAndShutdownKeepTheGameAndTheEngineInStep) {
    game_module_register();
    test_support::log_recorder log;
    modules_game().libinit();
    // The entity manager is the session object: "server" makes it, not the library's start-up.
    EXPECT_EQ(g_entity_manager, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"*** ugame_libinit"});
    EXPECT_EQ(modules_game().peer_slot(), 0xFFFFFFFFu);
    ASSERT_TRUE(modules_game().create_entities(nullptr));
    ASSERT_NE(g_entity_manager, nullptr);
    EXPECT_EQ(g_engine.entities, static_cast<isession_entities*>(g_entity_manager));
    EXPECT_EQ(modules_game().peer_slot(), 0u);
    ASSERT_NE(object_factory_find(make_clsid("G_PERSIS")), nullptr);

    EXPECT_EQ(&modules_game(), &game_module_object());
    g_engine.object_create_cb = &watched_create;
    g_created.clear();
    modules_game().create_session();
    g_engine.object_create_cb = nullptr;
    ASSERT_EQ(g_created.size(), 1u);
    EXPECT_EQ(g_created[0].class_id, make_clsid("G_PERSIS"));
    EXPECT_EQ(g_created[0].key, 0xFFFFFFFFu);
    ASSERT_NE(g_game, nullptr);
    EXPECT_EQ(g_engine.game, static_cast<igame_session*>(g_game));
    EXPECT_STREQ(g_game->build_tag(), "PC_2013_05_14");

    // The registry owns what it holds and frees it with the library.
    ASSERT_TRUE(block_registry::instance().insert(7, new test_block).inserted);
    modules_game().destroy_entities();
    EXPECT_EQ(g_entity_manager, nullptr);
    EXPECT_EQ(g_engine.entities, nullptr);
    modules_game().end_network_session(0);
    EXPECT_EQ(modules_game().peer_slot(), 0xFFFFFFFFu);
    g_engine.game->shutdown();
    modules_game().destroy_session();
    EXPECT_EQ(g_game, nullptr);
    EXPECT_EQ(g_engine.game, nullptr);
    // The AI's debug settings are there for the switches and go with the library.
    ASSERT_TRUE(modules_game().ai_debug_set(1, 2.0f));
    float v = 0;
    EXPECT_TRUE(ai_debug_get(1, &v));
    EXPECT_EQ(v, 2.0f);
    modules_game().libraries_clear();
    EXPECT_EQ(ai_debug_count(), 0u);
    EXPECT_EQ(object_factory_count(), 0u);
    EXPECT_EQ(block_registry::instance().size(), 0u);
    modules_install_game(nullptr);
}

TEST(game_module, levelIsSetForTheGameAndTheEngineTogether) {
    igame_level level;
    level.name = "l01_hunter";
    game_level_set(&level);
    EXPECT_EQ(g_level, &level);
    ASSERT_EQ(g_engine.level, static_cast<isession_level*>(&level));
    EXPECT_EQ(g_engine.level->level_name(), "l01_hunter");
    game_level_set(nullptr);
    EXPECT_EQ(g_level, nullptr);
    EXPECT_EQ(g_engine.level, nullptr);
}

} // namespace
