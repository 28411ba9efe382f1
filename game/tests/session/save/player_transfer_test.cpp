// The player carried from one level into the next by a level load: which loads take it, the player
// file read when the game carries no state, a state made for another level, and the carried state
// released after every load.
#include "core/archive/archive_io.h"
#include "core/archive/entity_header.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "core/files/user_file.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/startup/core_globals.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/player_image.h"
#include "game/tests/test_entity.h"
#include "platform/os/os_files.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>
#include <string>

namespace {

// Loads levels through an entity manager and a cgame subclass, and checks what reaches the player
// from a file, a carried image or a saved game. The subclass creates a player with value 0 at
// stage 0 of a load, and its load_player then reads an image into that object, so a value still 0
// afterwards shows that nothing was taken over. The fixture points the global game, session,
// entity manager, campaign marker and user folder at its own objects and puts them back at the
// end. The first test stands apart: it calls the deciding function directly and restores the two
// globals it changes itself.
TEST(carried_player, isTakenOutsideNetworkGamesSavesTheMenuTheIntroAndTheFirstLevel) {
    const std::string marker = g_core.campaign_marker;
    // Both globals are copied before the loop, because the rows overwrite them and later tests in
    // the same process read them.
    const uint8_t network = g_engine.network;
    // The same level can give different answers: ulmar\l01_hunter is refused under the marker
    // Ulmar but takes the player under Tessik, so the first-level rule looks at the current
    // campaign. The Ulmar rows also show that the marker matches the level's folder regardless of
    // case.
    const struct {
        const char* campaign;
        const char* level;
        uint8_t network;
        bool from_save;
        bool takes;
    } cases[] = {
        {"Ulmar", "demo\\shed", 0, false, true},          {"Ulmar", "demo\\shed", 1, false, false},
        {"Ulmar", "demo\\shed", 0, true, false},          {"Ulmar", "Ulmar\\000", 0, false, false},
        {"Ulmar", "ulmar\\l00_intro", 0, false, false},   {"Ulmar", "ulmar\\l01_hunter", 0, false, false},
        {"Ulmar", "tessik\\l00_intro_1", 0, false, true}, {"Tessik", "tessik\\l00_intro_1", 0, false, false},
        {"Tessik", "ulmar\\l01_hunter", 0, false, true},
    };
    // The loop uses EXPECT and not ASSERT, so a failing row neither hides the rows after it nor
    // skips the restoring lines below.
    for (const auto& c : cases) {
        g_core.campaign_marker = c.campaign;
        g_engine.network = c.network;
        EXPECT_EQ(level_takes_carried_player(c.level, c.from_save), c.takes)
            << c.campaign << " " << c.level << " network " << int(c.network) << " save " << c.from_save;
    }
    g_core.campaign_marker = marker;
    g_engine.network = network;
}

// The player: one number of state, and the id pairs it was told of.
struct carried : test_entity {
    // Zero means "not loaded": the tests store 42 or 7, so a refused or skipped load can be told
    // from a successful one.
    uint32_t value = 0;
    std::vector<std::pair<uint16_t, uint16_t>> remapped;
    bool player_start_test() const override { return true; }
    // Appends and never clears, so a second call in the same load would show up as extra pairs
    // when a test compares the whole list.
    void remap_entity_ids(const uint16_t (*pairs)[2], uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            remapped.emplace_back(pairs[i][0], pairs[i][1]);
    }
    void save_state(archive_stream& ar) override { ar.write_u32(0, "value", value); }
    bool load_state(archive_stream& ar, uint16_t) override { return ar.read_u32(0, "value", value); }
};

// The test's own player image: the level's name, then the player's configuration and state. The
// game's image format is tested with the player chunk; here only how the level load carries it.
storage_ref test_image(const str_shared& level_name, uobject& player) {
    storage_ref image(memory_writer::create());
    if (!image) return {};
    ref_ptr<archive_stream> w = archive_writer_create(image.get(), 0);
    if (!w) return {};
    // io takes a reference it can also read into, as test_image_load does, so the const name needs
    // a copy that can be changed.
    str_shared name = level_name;
    io(*w, "level_name", name);
    io_section(*w, 0, "chunk_player_data");
    player.save_config(*w);
    player.save_state(*w);
    w->finish();
    // The failure flag is read after finish, so an error while finishing also gives an empty
    // reference instead of a broken image.
    return w->failed() ? storage_ref() : image;
}

// Reads the fields in the order test_image wrote them: name, section, configuration, state. The
// name is compared before the player is touched, so an image for demo\yard offered to demo\shed
// leaves value at 0.
bool test_image_load(const storage_data_t* image, const char* level_name, uobject* player) {
    ref_ptr<archive_stream> r =
        image ? archive_reader_create({}, image->bytes(), uint32_t(image->content_length()))
              : ref_ptr<archive_stream>();
    str_shared name;
    // A null image, an unreadable name, another level's name and a null player share this one log
    // line. The checks stop at the first that fails, so the null reader is never dereferenced. A
    // failure further down returns false without logging.
    if (!r || !io(*r, "level_name", name) || !str_iequal(name.c_str(), level_name ? level_name : "") ||
        !player) {
        log_printf("#!failed to load player - there's wrong level OR build version");
        return false;
    }
    archive_io_section data = io_section(*r, 0, "chunk_player_data");
    // The reader's own flag is checked last, so an error raised during either load still counts as
    // a failure.
    return data && player->load_config(*data, entity_list_version) &&
           player->load_state(*data, entity_list_version) && !r->failed();
}

// A game whose levels get a fresh player once their files are read, as the player's own record
// would give them.
struct player_game : cgame {
    carried* player = nullptr;
    carried* held = nullptr; // attached to the player
    // A saved game of this level that loads or not.
    std::string save_level;
    // Set to false to make load_saved_game report a save that cannot be read.
    bool save_loads = true;
    std::vector<std::string> saves_loaded;
    // With save_level empty the base class answers, so the tests without a saved game keep the
    // normal behaviour. The level pointer is optional and is written only when given.
    bool save_level_of(str_shared& name, str_shared* level) override {
        if (save_level.empty()) return cgame::save_level_of(name, level);
        if (level) *level = str_shared(save_level.c_str());
        return true;
    }
    // Needs stage 0 of on_level_load to have run, because that is where the level gets its player;
    // before it, player_entity would have nothing to fill.
    bool load_player(const storage_data_t* state) override {
        return g_level && test_image_load(state, g_level->name.c_str(), g_level->player_entity());
    }
    // Records the name and reads no save data. A null name becomes an empty string, since a
    // std::string cannot be built from null.
    bool load_saved_game(const char* name, uint32_t) override {
        saves_loaded.push_back(name ? name : "");
        return save_loads;
    }
    // Builds a tree of two entities, the player and one held object, once per load; other stages
    // return at once. Ids 300 and 301 are chosen above 255 so that a renumbering below 256 is
    // visible.
    void on_level_load(uint32_t stage) override {
        if (stage != 0 || !g_level || !g_entity_manager) return;
        player = game_new<carried>(alignof(carried));
        EXPECT_EQ(g_entity_manager->claim_high_id(300), 300u);
        EXPECT_TRUE(g_entity_manager->register_entity(player, 300));
        g_level->set_player(player);
        held = game_new<carried>(alignof(carried));
        EXPECT_EQ(g_entity_manager->claim_high_id(301), 301u);
        EXPECT_TRUE(g_entity_manager->register_entity(held, 301));
        // The link is made in both directions, parent and children, so the held object can be
        // reached from the player when the tree is renumbered.
        held->parent.set_object(player);
        weak_ref r;
        r.set_object(held);
        player->children.push_back(r);
    }
};

struct player_transfer : ::testing::Test {
    void SetUp() override {
        // Classes are registered only if the factory lacks them, and the flag lets TearDown clear
        // just what this fixture added.
        if (!object_factory_find(make_clsid("G_LEVEL "))) {
            register_class_families();
            registered = true;
        }
        demo.emplace();
        ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
        ASSERT_TRUE(home.ok());
        saved_folder = user_folder(1);
        user_folder_set(1, (home / "saves").c_str());
        ASSERT_TRUE(plat::make_dirs(user_folder(1)));
        saved_marker = g_core.campaign_marker;
        // The marker decides the results below: it makes ulmar\l01_hunter the first level and
        // turns slot_1 into Ulmar_slot_1.
        g_core.campaign_marker = "Ulmar";
        saved_entities = g_entity_manager;
        g_entity_manager = &manager;
        saved_session = g_engine.game;
        g_engine.game = &game;
        saved_game = g_game;
        g_game = &game;
    }
    void TearDown() override {
        // Entities and level go while the globals still point at this fixture's manager and game;
        // restoring the pointers first would run the unload against other objects.
        manager.destroy_all();
        if (g_level) manager.unload();
        g_game = saved_game;
        g_engine.game = saved_session;
        g_entity_manager = saved_entities;
        g_core.campaign_marker = saved_marker;
        user_folder_set(1, saved_folder.c_str());
        demo.reset();
        if (registered) object_factory_clear();
    }
    // The image of a player with that value, made for the level.
    static storage_ref image_for(const char* level, uint32_t value) {
        ref_ptr<carried> p(game_new<carried>(alignof(carried)));
        p->value = value;
        // The image holds the serialized data, so the temporary player can be released on return.
        return test_image(str_shared(level), *p);
    }

    server_entity_manager manager;
    player_game game;
    test_support::temp_folder home{"player-transfer"};
    test_support::log_recorder log;
    entity_manager* saved_entities = nullptr;
    igame_session* saved_session = nullptr;
    cgame* saved_game = nullptr;
    std::optional<test_support::content_root_scope> demo;
    std::string saved_folder, saved_marker;
    bool registered = false;
};

TEST_F(player_transfer, aLevelWithoutACarriedStateReadsItsPlayerFile) {
    storage_ref image = image_for("demo\\shed", 42);
    ASSERT_TRUE(image);
    // The request runs at once on this thread, so the file is in place before the load looks for
    // it.
    storage_write_request::run_now(storage_write_request::create(
        "demo_shed.player", "demo\\shed", image.get(), storage_write_request::mode_player));
    manager.load_level("demo\\shed", nullptr);
    EXPECT_TRUE(log.has_line("*SL: content_open: demo_shed.player [read]"));
    ASSERT_NE(game.player, nullptr);
    EXPECT_EQ(game.player->value, 42u);
    EXPECT_FALSE(game.records.stored_player_state) << "the carried state is released";
    EXPECT_FALSE(log.contains("failed to load player"));
}

TEST_F(player_transfer, aCarriedStateIsLoadedOnlyIntoItsOwnLevelAndReleasedAlways) {
    const struct {
        const char* made_for;
        const char* loaded;
        uint32_t value;
        bool fails;
    } cases[] = {
        {"demo\\shed", "demo\\shed", 7, false},
        {"demo\\yard", "demo\\shed", 0, true},
        {"demo\\shed", "Ulmar\\000", 0, false},
    };
    // The image is built anew for each row because the load releases the carried state. Row two is
    // offered and refused, so it logs; row three enters the menu level, which takes no player, so
    // value stays 0 without a log line.
    for (const auto& c : cases) {
        storage_ref image = image_for(c.made_for, 7);
        ASSERT_TRUE(image);
        game.set_player_state(image.get());
        log.clear();
        manager.load_level(c.loaded, nullptr);
        ASSERT_NE(game.player, nullptr) << c.loaded;
        EXPECT_EQ(game.player->value, c.value) << c.made_for << " into " << c.loaded;
        EXPECT_EQ(log.has_line("#!failed to load player - there's wrong level OR build version"), c.fails)
            << c.made_for << " into " << c.loaded;
        EXPECT_FALSE(log.contains("*SL: content_open: ")) << "a carried state needs no file";
        EXPECT_FALSE(game.records.stored_player_state) << c.made_for << " into " << c.loaded;
    }
}

// A saved game loads the level it names, that level's files (the save holds only what changed since
// them, the rest as references to their recordings) and then the campaign's save over them; a save
// that cannot be read ends the load there, with the level object left in place.
TEST_F(player_transfer, aSavedGameLoadsItsOwnLevelAndAFailedOneEndsTheLoad) {
    game.save_level = "demo\\shed";
    for (const bool loads : {true, false}) {
        game.save_loads = loads;
        game.saves_loaded.clear();
        log.clear();
        // The call names demo\yard while the save names demo\shed, so the level name checked below
        // can only have come from the save.
        manager.load_level("demo\\yard", "slot_1");
        ASSERT_NE(g_level, nullptr);
        EXPECT_EQ(g_level->name, "demo\\shed") << loads;
        EXPECT_EQ(game.saves_loaded, std::vector<std::string>{"Ulmar_slot_1"}) << loads;
        EXPECT_TRUE(log.contains(" - load dynamic bin")) << "the level's files under the save";
        EXPECT_TRUE(log.has_line("*SL: content_open: Ulmar_slot_1 [read]")) << loads;
        EXPECT_FALSE(log.contains(".player [read]")) << "a saved game carries no player";
        EXPECT_EQ(log.contains(" - callbacks & patchbase"), loads);
        EXPECT_EQ(log.has_line("! level: the saved game [slot_1] cannot be loaded"), !loads);
    }
}

// The campaign's first level starts with a fresh player whose tree takes network ids.
TEST_F(player_transfer, theFirstLevelRenumbersThePlayersTreeBelow256) {
    test_support::temp_folder tree("player-transfer-level");
    ASSERT_TRUE(tree.ok());
    // The explicit lengths here and below keep the embedded zero bytes; without them each string
    // would end at its first zero.
    ASSERT_TRUE(
        tree.write("content/maps/ulmar/l01_hunter/level", std::string("\x0b\0\0\0\4\0\0\0\3\0\0\0", 12)));
    // An empty entity list: the flags byte, version 30, no records.
    ASSERT_TRUE(tree.write("content/maps/ulmar/l01_hunter/level.bin", std::string("\x10\x1e\0\0\0\0\0", 7)));
    demo.reset();
    demo.emplace(tree.root());
    manager.load_level("ulmar\\l01_hunter", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_EQ(g_level->level_id, 3);
    ASSERT_TRUE(game.player && game.held);
    EXPECT_LT(game.player->id, 256u);
    EXPECT_LT(game.held->id, 256u);
    EXPECT_NE(game.player->id, game.held->id);
    // Looking up the new ids must give the same objects, which shows that the manager's table
    // moved along with the id fields.
    EXPECT_EQ(manager.get_by_id(game.player->id).get<uobject>(), game.player);
    EXPECT_EQ(manager.get_by_id(game.held->id).get<uobject>(), game.held);
    EXPECT_TRUE(manager.lookup(300).empty()) << "the old ids are free";
    EXPECT_EQ(game.held->parent.get<uobject>(), game.player);
    // Both entities must receive the identical list of old and new ids, player first, so each can
    // fix references to the other. The comparison covers order and length.
    const std::vector<std::pair<uint16_t, uint16_t>> pairs = {{300, game.player->id}, {301, game.held->id}};
    EXPECT_EQ(game.player->remapped, pairs);
    EXPECT_EQ(game.held->remapped, pairs);
    EXPECT_FALSE(log.contains("*SL: content_open: ")) << "the first level carries no player";
}

} // namespace
