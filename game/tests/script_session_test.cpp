// Scripts in the running game: blocks queue on the game object's lists, and a queued activation
// survives a saved game into the script rebuilt by the load.
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "tools/contentc/script_graph.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/base_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compiles a one-block script in memory, serves it through the static-data lookup and follows the
// work its container puts on the game's two lists. In the first test an activation goes from an
// input to frame_calls, out to an archive, and back in once a second door carries the same script.
// In the second, a load leaves the making of links to update_callbacks. The fixture lends its own
// manager and game to the globals before each test.
int g_activations = 0;

struct session_action : base_action {
    void on_activate() override {
        // Counted in a global because the block goes away with its script, while the test still
        // reads the total afterwards.
        ++g_activations;
        base_action::on_activate();
    }
};

std::vector<uint8_t> g_script;
ref_ptr<memory_reader> lookup(const char* lowered) {
    if (std::string(lowered) != "content\\scripts\\session_test.bin") return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(g_script.data(), int32_t(g_script.size())));
}

struct script_session : ::testing::Test {
    entity_manager manager;
    cgame game;
    record_lookup_fn saved_lookup = nullptr;

    void SetUp() override {
        // SetUp runs before each test, but the static initialiser registers the class once per
        // process.
        static const bool registered = block_registry::instance().register_class(
            "test/session action", nullptr, new block_factory_of<session_action>);
        (void)registered;
        std::vector<content::script_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_scripts(
            "script \"session_test\" {\n block \"test/session action\" { }\n}\n", "test", {}, files, err))
            << err.text();
        g_script = files[0].bytes;
        saved_lookup = static_data_lookup();
        static_data_set_lookup(&lookup);
        g_entity_manager = &manager;
        g_game = &game;
        g_activations = 0;
    }
    void TearDown() override {
        // The globals point at fixture members, so they are cleared before those members are
        // destroyed.
        g_game = nullptr;
        g_entity_manager = nullptr;
        static_data_set_lookup(saved_lookup);
    }
    // The entity's one script, read from the compiled file.
    static session_action* add_script(test_entity& e) {
        auto* c = new vs_container(&e);
        c->name = "session_test";
        // EXPECT rather than ASSERT: a fatal assertion needs a function returning void. Callers
        // check for null instead.
        EXPECT_TRUE(e.add_script(c));
        EXPECT_TRUE(c->load_script_file("session_test", true, false));
        return c->block_count() == 1 ? static_cast<session_action*>(c->block_at(0)) : nullptr;
    }
};

TEST_F(script_session, queuedActivationIsSavedAndRunsOnceInTheRebuiltScript) {
    storage_ref storage(memory_writer::create());
    {
        test_entity door;
        door.add_ref();
        door.id = 12;
        door.name = "door_01";
        ASSERT_TRUE(manager.register_entity(&door, 12));
        session_action* a = add_script(door);
        ASSERT_NE(a, nullptr);
        a->activate_input.invoke();
        ASSERT_EQ(game.frame_calls().size(), 1u);
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
        // Saved while the door still lives, since unregistering it below empties the list.
        game.frame_calls().save(*w, 0);
        w->finish();
        manager.unregister_entity(&door, true);
    }
    // The dead script took its queued call along.
    EXPECT_EQ(game.frame_calls().size(), 0u);
    EXPECT_EQ(g_activations, 0);

    test_entity door;
    door.add_ref();
    // The same id, name and script as the first door, so the saved call can be matched to the new
    // objects. All of it stands before the load.
    door.id = 12;
    door.name = "door_01";
    ASSERT_TRUE(manager.register_entity(&door, 12));
    session_action* rebuilt = add_script(door);
    ASSERT_NE(rebuilt, nullptr);
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    ASSERT_TRUE(game.frame_calls().load(*r, 0));
    ASSERT_EQ(game.frame_calls().size(), 1u);
    game.frame_calls().run();
    EXPECT_EQ(g_activations, 1);
    // The first run used the entry up, so a second one leaves the count at 1.
    game.frame_calls().run();
    EXPECT_EQ(g_activations, 1);
    manager.unregister_entity(&door, true);
}

TEST_F(script_session, graphsQueueTheirLinksOnTheSecondList) {
    test_entity door;
    door.add_ref();
    door.id = 13;
    ASSERT_TRUE(manager.register_entity(&door, 13));
    auto* c = new vs_container(&door);
    ASSERT_TRUE(door.add_script(c));
    // Loaded directly because add_script passes true as the last argument. With false the load
    // queues one callback, and the links exist only after that list runs.
    ASSERT_TRUE(c->load_script_file("session_test", false, false));
    EXPECT_EQ(game.update_callbacks().size(), 1u);
    EXPECT_FALSE(c->links_made());
    game.update_callbacks().run();
    EXPECT_TRUE(c->links_made());
    manager.unregister_entity(&door, true);
}

} // namespace
