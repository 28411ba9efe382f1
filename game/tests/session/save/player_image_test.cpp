// The player images of "save_player" and "save_only_player": for which level they are made, what
// the game keeps, and the level without a player.
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/strings/str_shared.h"
#include "game/game_commands.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/cgame.h"
#include "game/session/save/player_image.h"
#include "game/tests/game_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Makes a game and a level current, so that the commands can be run as console lines and judged by
// the image left in the game's records.
struct player_image_fixture : game_test::factory_fixture {
    cgame game;
    igame_level* level = nullptr;
    void SetUp() override {
        factory_fixture::SetUp();
        register_game_commands();
        g_game = &game;
        level = game_new<igame_level>(16);
        level->name = "demo\\yard";
        game_level_set(level);
    }
    void TearDown() override {
        // The global is cleared before the level is deleted, so it never points to freed memory,
        // and g_game stays set until the level is gone.
        game_level_set(nullptr);
        delete level;
        g_game = nullptr;
        factory_fixture::TearDown();
    }
    std::string stored_level() const {
        str_shared name;
        if (!player_image_level(game.records.stored_player_state.get(), name)) return "<none>";
        return name.c_str() ? name.c_str() : "";
    }
};

TEST_F(player_image_fixture, savePlayerKeepsAnImageForTheNamedOrTheCurrentLevel) {
    entity_ptr player(create_entity(make_clsid("PLAYER")));
    ASSERT_NE(player, nullptr);
    level->set_player(player.get());
    console* c = console::instance();

    c->execute_line("save_player");
    EXPECT_EQ(stored_level(), "demo\\yard");
    // Holding the first image keeps its address from being reused, so the later comparison proves
    // that a new image was made.
    const storage_ref first = game.records.stored_player_state;
    // The argument arrives lower-cased, as level names do.
    c->execute_line("save_player Ulmar\\L02_Next");
    EXPECT_EQ(stored_level(), "ulmar\\l02_next");
    EXPECT_NE(game.records.stored_player_state.get(), first.get());

    // Built and dropped: the kept image stays the last one "save_player" made.
    const storage_data_t* kept = game.records.stored_player_state.get();
    c->execute_line("save_only_player elsewhere");
    EXPECT_EQ(game.records.stored_player_state.get(), kept);
    // This command leaves nothing in the records, so the missing error line is the sign that it
    // found the player.
    EXPECT_FALSE(log.contains("cannot find player"));
    // The test owns the player and frees it on return, before TearDown, so the level must drop its
    // pointer here.
    level->set_player(nullptr);
}

TEST_F(player_image_fixture, withoutAPlayerNothingIsKept) {
    entity_ptr flower(create_entity(make_clsid("FLOWER")));
    ASSERT_NE(flower, nullptr);
    console* c = console::instance();
    // An entity of another class must be treated like no player at all. The cast gives both list
    // elements the same type, which the loop's braced list needs.
    for (uobject* as_player : {static_cast<uobject*>(nullptr), flower.get()}) {
        level->set_player(as_player);
        for (const char* line : {"save_player", "save_only_player x"}) {
            // Without this, the line logged by an earlier round would satisfy the check.
            log.clear();
            c->execute_line(line);
            EXPECT_TRUE(log.has_line("!G save player: cannot find player")) << line;
            EXPECT_EQ(stored_level(), "<none>") << line;
        }
    }
    level->set_player(nullptr);
    // Without a level the commands do nothing at all.
    game_level_set(nullptr);
    log.clear();
    c->execute_line("save_player");
    EXPECT_FALSE(log.contains("cannot find player"));
    // Put back so that TearDown starts from the state SetUp left.
    game_level_set(level);
}

} // namespace
