// The game object's saves over the two playable demo levels: "gamesave" asks, the game update
// serialises and publishes, the storage request writes the save folder's file; the save names its
// level and loads back in place on it (and on no other), and a damaged save applies nothing.
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/async/async_queue.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/files/user_file.h"
#include "core/refs/object_links.h"
#include "core/save/save_data.h"
#include "core/vfs/vfs.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "engine/tests/command_stand_in.h"
#include "game/level/igame_level.h"
#include "game/level/level_active_state.h"
#include "game/npc/actor/actor_camera.h"
#include "game/npc/actor/camera_modes.h"
#include "game/object/game_alloc.h"
#include "game/game_commands.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/items/item_classes.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/cgame.h"
#include "game/session/session_commands.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/camera/camera_view.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/physics_glue.h"
#include "physics/world/physics_world.h"
#include "game/session/save/entity_pieces.h"
#include "game/session/save/game_save.h"
#include "game/session/save/player_image.h"
#include "game/session/save/save_files.h"
#include "game/tests/test_entity.h"
#include "platform/os/os_files.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "game/tests/level/recording_hud.h"
#include "vs/blocks/player_notice_listener.h"
#include "vs/registry/block_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Its dynamic state is two numbers, read one after the other as entities do; it notes what the
// engine said was being read or written.
struct counter_entity : test_entity {
    uint32_t value = 0;
    uint32_t extra = 0;
    uint8_t kind_seen = 0xFF;
    uint32_t flow_seen = 0xFF; // the game's save and load state while the state was read
    bool alive = true;
    bool is_alive() const override { return alive; }
    void save_state(archive_stream& ar) override {
        kind_seen = g_engine.load_kind;
        ar.write_u32(0, "value", value);
        ar.write_u32(0, "extra", extra);
    }
    bool load_state(archive_stream& ar, uint16_t) override {
        kind_seen = g_engine.load_kind;
        if (g_engine.game) flow_seen = g_engine.game->save_request;
        return ar.read_u32(0, "value", value) && ar.read_u32(0, "extra", extra);
    }
};

// Camera track players for the engine's object creation (defined with the tracks' tests below).
void* make_track_player(uint32_t class_id, uint32_t);

// A save re-creates the entities it holds, so they are made through the factory.
using counter_creator = one_block_creator<counter_entity>;
const uint32_t counter_class = make_clsid("TEST_CNTR");

struct game_saves : ::testing::Test {
    void SetUp() override {
        if (!object_factory_find(make_clsid("G_LEVEL "))) {
            register_class_families();
            // The yard's entities carry scripts of their own, which read through the block classes.
            register_script_blocks();
            registered = true;
        }
        if (!object_factory_find(counter_class)) {
            ASSERT_TRUE(object_factory_register(game_new<counter_creator>(8, counter_class)));
        }
        demo.emplace();
        ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
        ASSERT_TRUE(home.ok());
        saved_folder = user_folder(1);
        user_folder_set(1, (home / "saves").c_str());
        ASSERT_TRUE(plat::make_dirs(user_folder(1)));
        saved_marker = g_core.campaign_marker;
        g_core.campaign_marker = "Ulmar";
        saved_entities = g_entity_manager;
        g_entity_manager = &manager;
        saved_game = g_engine.game;
        g_engine.game = &game;
        pauses = g_engine.pause_count();
    }
    void TearDown() override {
        manager.destroy_all();
        if (g_level) manager.unload();
        // A load holds the game paused until the map loader ends it, and no map loader runs here.
        for (size_t n = g_engine.pause_count(); n > pauses; n = g_engine.pause_count()) {
            g_engine.pop_pause("gameload");
            if (g_engine.pause_count() == n) break;
        }
        EXPECT_EQ(g_engine.pause_count(), pauses) << "a pause other than the load's was left";
        g_engine.game = saved_game;
        g_entity_manager = saved_entities;
        g_core.campaign_marker = saved_marker;
        user_folder_set(1, saved_folder.c_str());
        demo.reset();
        if (registered) object_factory_clear();
    }
    counter_entity* spawn(uint16_t id, uint32_t value) {
        weak_ref r =
            manager.spawn_entity(counter_class, static_data_key_none, id, entity_id_none, str_shared(""),
                                 str_shared(""), matrix_43T(), nullptr, 30, true, false, nullptr);
        counter_entity* e = r.get<counter_entity>();
        EXPECT_NE(e, nullptr);
        if (e) e->value = value;
        // As the frame does before the game update saves.
        manager.process_links();
        return e;
    }
    // A load re-creates the entities: the one now under the id.
    counter_entity* at(uint16_t id) { return manager.lookup(id).get<counter_entity>(); }
    // What the game update and the platform update do with a requested save.
    void run_save() {
        ASSERT_EQ(game.save_request, 1u);
        game.save_request = 2;
        game.serialise_save();
        publish();
        while (io_request* r = game.take_deferred_save())
            storage_write_request::run_now(static_cast<storage_write_request*>(r));
    }
    // The written checkpoint through its safe zone: the game update lets it go once 5000 ms of
    // game time have passed, and the next main-thread frame publishes it.
    void publish() {
        ASSERT_EQ(game.save_request, 3u);
        g_engine.timer.game_ms += cgame::save_safe_zone_ms - 1;
        game.save_safe_zone_step();
        ASSERT_EQ(game.save_request, 3u) << "still inside the safe zone";
        g_engine.timer.game_ms += 1;
        game.save_safe_zone_step();
        ASSERT_EQ(game.save_request, 4u);
        game.write_checkpoint();
        EXPECT_EQ(game.save_request, 0u);
    }
    bool saved(const char* file) const { return plat::file_exists(std::string(user_folder(1)) + file); }

    server_entity_manager manager;
    cgame game;
    test_support::temp_folder home{"game-saves"};
    test_support::log_recorder log;
    entity_manager* saved_entities = nullptr;
    igame_session* saved_game = nullptr;
    size_t pauses = 0;
    std::optional<test_support::content_root_scope> demo;
    std::string saved_folder, saved_marker;
    bool registered = false;
};

TEST_F(game_saves, aSaveNamesItsLevelAndLoadsBackInPlaceOnlyThere) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_GT(manager.entity_count(), 0u) << "the yard's own entities are saved too";
    spawn(200, 42);
    console::instance()->execute_line("gamesave");
    console::instance()->execute_line("gamesave slot_1");
    EXPECT_TRUE(log.has_line(
        "!saving of checkpoint [Ulmar_slot_1] skipped due to acting saving to checkpoint [Ulmar_auto_save]"));

    // Until its write has run the save in memory answers for its name.
    game.save_request = 2;
    game.serialise_save();
    publish();
    str_shared name("auto_save"), level;
    EXPECT_TRUE(game.save_level_of(name, &level));
    EXPECT_STREQ(name.c_str(), "Ulmar_auto_save");
    EXPECT_STREQ(level.c_str(), "demo\\yard");
    EXPECT_FALSE(saved("Ulmar_auto_save"));
    EXPECT_FALSE(game.save_profile_name.empty());
    EXPECT_STREQ(game.continue_name.c_str(), "Ulmar_auto_save");
    while (io_request* r = game.take_deferred_save())
        storage_write_request::run_now(static_cast<storage_write_request*>(r));
    ASSERT_TRUE(saved("Ulmar_auto_save"));

    // A second save of the other level, named. A level change takes the level's entities along.
    manager.load_level("demo\\shed", nullptr);
    ASSERT_NE(g_level, nullptr);
    counter_entity* e = spawn(200, 7);
    game.save("slot_1");
    run_save();
    EXPECT_EQ(e->kind_seen, 2u) << "written as saved-game data";
    EXPECT_STREQ(game.continue_name.c_str(), "Ulmar_auto_save") << "a named save is not continued from";
    ASSERT_TRUE(saved("Ulmar_slot_1"));

    // Another game object knows both only from the save folder.
    cgame fresh;
    for (const auto& [asked, file, expected] : {std::tuple{"", "Ulmar_auto_save", "demo\\yard"},
                                                std::tuple{"slot_1", "Ulmar_slot_1", "demo\\shed"}}) {
        str_shared n(asked), l;
        EXPECT_TRUE(fresh.save_level_of(n, &l)) << asked;
        EXPECT_STREQ(n.c_str(), file);
        EXPECT_STREQ(l.c_str(), expected);
    }
    str_shared missing("missing"), none;
    EXPECT_FALSE(fresh.save_level_of(missing, &none));

    // On the other level the yard's save is refused and changes nothing.
    log.clear();
    EXPECT_FALSE(game.load_saved_game("Ulmar_auto_save", 0));
    EXPECT_TRUE(log.contains("the save is of level 'demo\\yard'"));
    EXPECT_EQ(e->value, 7u);

    manager.load_level("demo\\yard", nullptr);
    e = spawn(200, 7);
    g_level->frames_since_load = 12;
    log.clear();
    const uint32_t yard_entities = manager.entity_count();
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 42u) << "the entity's state comes back";
    EXPECT_EQ(manager.entity_count(), yard_entities)
        << "the yard's own entities come back from the patch base";
    EXPECT_FALSE(log.contains("! Failed to load save")) << "the level's own entities read back";
    EXPECT_EQ(at(200)->kind_seen, 2u) << "read as saved-game data";
    EXPECT_EQ(g_engine.load_kind, 0u);
    EXPECT_EQ(g_level->frames_since_load, 0u) << "the automatic save waits for ten updates again";
    at(200)->value = 9;
    EXPECT_TRUE(game.load_saved_game(nullptr, 0)) << "and again from the save in memory";
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 42u);
}

TEST_F(game_saves, aLoadGivesTheLevelBackTheStartPropertiesItWasSavedWith) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    ASSERT_EQ(g_level->next_level, "demo\\shed") << "from the yard's startup";
    const str_shared track = g_level->start_track;
    g_level->dao_base = 0.125f;
    game.save("slot_2");
    run_save();

    g_level->next_level = "changed";
    g_level->dao_base = 0.75f;
    g_level->start_track = str_shared("");
    ASSERT_TRUE(game.load_saved_game(nullptr, 0));
    EXPECT_EQ(g_level->next_level, "demo\\shed");
    EXPECT_FLOAT_EQ(g_level->dao_base, 0.125f);
    EXPECT_EQ(g_level->start_track, track);
}

TEST_F(game_saves, aLoadGivesTheYardsCoversBackTheirHolders) {
    // Covers name their holders by entity id, as the game's start-up has it.
    struct session_links {
        entity_link_services* saved = object_links_entity_services();
        session_links() { object_links_set_entity_services(&entity_manager_link_services()); }
        ~session_links() { object_links_set_entity_services(saved); }
    } links;
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    ASSERT_EQ(g_level->covers.count(), 4u) << "the yard's covers file";
    EXPECT_TRUE(g_level->covers.move_links_sorted() && g_level->covers.path_links_resolved())
        << "bound once installed";
    ASSERT_NE(g_level->covers.find_by_name(str_shared("ledge")), nullptr);
    spawn(200, 1);
    ASSERT_TRUE(g_level->covers.record(1)->lock_owner(manager.lookup(200)));
    game.save("slot_3");
    run_save();

    g_level->covers.record(1)->unlock_owner(manager.lookup(200), 0, g_engine.timer.game_ms);
    ASSERT_TRUE(game.load_saved_game(nullptr, 0));
    const cover_record* held = g_level->covers.record(1);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(held->owner.get<counter_entity>(), at(200)) << "the re-created entity holds it again";
    EXPECT_EQ(held->lock_count, 1);
    EXPECT_FALSE(g_level->covers.record(0)->owner.is_alive());
    EXPECT_FALSE(log.contains("covers are damaged"));
}

// The player's hands across a save of the yard: they come back settled, the saved weapon is taken
// again once the level runs, and a wish for the revolver then changes weapons in three runs.
TEST_F(game_saves, thePlayersHandsComeBackSettledAndTakeTheSavedWeaponAgain) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    struct yard_hands {
        player_inventory* hands = nullptr;
        inventory_item* revolver = nullptr;
        inventory_item* rifle = nullptr;
    };
    auto find = [&] {
        yard_hands y;
        if (human* p = uobject_cast<human>(g_level->player_entity()))
            if (p->get_inventory() && p->get_inventory()->is_player_inventory())
                y.hands = static_cast<player_inventory*>(p->get_inventory());
        y.revolver = uobject_cast<inventory_item>(
            manager.find_by_name(str_shared("yard_player_revolver")).get<uobject>());
        y.rifle = uobject_cast<inventory_item>(
            manager.find_by_name(str_shared("yard_player_ak_74")).get<uobject>());
        return y;
    };
    yard_hands y = find();
    ASSERT_TRUE(y.hands && y.revolver && y.rifle);
    y.hands->update_hands(hands_update{});
    ASSERT_TRUE(y.rifle->deliver_hands_report(g_engine.timer.game_ms));
    ASSERT_TRUE(y.hands->current_request().weapon_is(1, 1));
    // Saved in the middle of holstering: the save folds it to the rifle in the hands.
    y.hands->set_weapon_request(y.hands->pending, 0);
    y.hands->update_hands(hands_update{});
    ASSERT_TRUE(y.hands->current_request().weapon_is(1, 5));
    game.save("");
    run_save();
    ASSERT_TRUE(saved("Ulmar_auto_save"));

    log.clear();
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    EXPECT_FALSE(log.contains("! Failed to load save"));
    EXPECT_FALSE(log.contains("! inventory:"));
    y = find();
    ASSERT_TRUE(y.hands && y.revolver && y.rifle);
    EXPECT_TRUE(y.hands->pending.weapon_is(1, 1)) << "settled: the rifle in the hands";
    EXPECT_EQ(y.hands->waiting_state, 1);
    EXPECT_EQ(y.hands->find_kind(secondary_slot, false), y.revolver);
    EXPECT_EQ(y.hands->find_kind(primary_slot_1, false), y.rifle);
    y.hands->poll_saved_weapon();
    EXPECT_EQ(y.hands->waiting_state, 0);
    EXPECT_TRUE(y.hands->current_request().weapon_is(1, 0));
    ASSERT_TRUE(y.rifle->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_TRUE(y.hands->current_request().weapon_is(1, 1));

    y.hands->set_weapon_request(y.hands->pending, 0);
    y.hands->update_hands(hands_update{});
    EXPECT_TRUE(y.hands->current_request().weapon_is(1, 5));
    ASSERT_TRUE(y.rifle->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_TRUE(y.hands->current_request().weapon_is(0, 0));
    ASSERT_TRUE(y.revolver->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_TRUE(y.hands->current_request().weapon_is(0, 1));
    EXPECT_EQ(y.hands->hands_item(), y.revolver);
}

// The network join: the host's running level as a saved-game image, loaded by a joining peer over
// the same level only; bytes that are no whole saved game change nothing.
TEST_F(game_saves, aJoiningPeerLoadsTheHostsQuickSaveOverTheSameLevelOnly) {
    u_vector32<uint8_t> image;
    EXPECT_FALSE(game.net_quick_save(image)) << "no level";
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    spawn(200, 42);
    ASSERT_TRUE(game.net_quick_save(image));
    ASSERT_GT(image.size(), 0u);
    at(200)->value = 7;
    const uint8_t junk[] = {'D', 'E', 'Z', 'P', 0, 0, 0, 0};
    struct {
        const char* name;
        const uint8_t* bytes;
        size_t size;
    } const bad[] = {{"no container", junk, sizeof junk},
                     {"cut in half", image.data(), image.size() / 2},
                     {"empty", image.data(), 0}};
    for (const auto& b : bad) {
        EXPECT_FALSE(game.net_apply_quick_save(b.bytes, b.size)) << b.name;
        ASSERT_NE(at(200), nullptr) << b.name;
        EXPECT_EQ(at(200)->value, 7u) << b.name;
    }
    ASSERT_TRUE(game.net_apply_quick_save(image.data(), image.size()));
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 42u) << "the host's state";

    manager.load_level("demo\\shed", nullptr);
    spawn(200, 5);
    EXPECT_FALSE(game.net_apply_quick_save(image.data(), image.size())) << "another level";
    EXPECT_EQ(at(200)->value, 5u);
}

// Writes wait in the storage queue behind the game: each still writes the save it was made for,
// under its own name, whatever was saved or loaded meanwhile.
TEST_F(game_saves, aWaitingWriteKeepsItsOwnNameAndContent) {
    const auto serialise = [&](const char* name) {
        game.save(name);
        ASSERT_EQ(game.save_request, 1u) << name;
        game.save_request = 2;
        game.serialise_save();
        publish();
    };
    const auto write_all = [&] {
        while (io_request* r = game.take_deferred_save())
            storage_write_request::run_now(static_cast<storage_write_request*>(r));
    };
    // Two saves before either is written: both files, each of its own level.
    manager.load_level("demo\\yard", nullptr);
    serialise("slot_1");
    manager.load_level("demo\\shed", nullptr);
    serialise("slot_2");
    write_all();
    cgame fresh;
    for (const auto& [asked, expected] :
         {std::tuple{"slot_1", "demo\\yard"}, std::tuple{"slot_2", "demo\\shed"}}) {
        str_shared n(asked), l;
        EXPECT_TRUE(fresh.save_level_of(n, &l)) << asked;
        EXPECT_STREQ(l.c_str(), expected) << asked;
    }

    // A save, then a load of another save before the write: the file holds the first.
    counter_entity* e = spawn(200, 5);
    serialise("b");
    write_all();
    e->value = 6;
    serialise("a");
    ASSERT_TRUE(game.load_saved_game("Ulmar_b", 0));
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 5u);
    write_all();
    ASSERT_TRUE(game.load_saved_game("Ulmar_a", 0));
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 6u) << "the file of a holds what was saved as a";
}

TEST_F(game_saves, noSaveIsAskedForInABenchmarkOrWithoutALevel) {
    game.save("auto_save");
    EXPECT_EQ(game.save_request, 0u);
    manager.load_level("demo\\yard", nullptr);
    g_engine.benchmark = 1;
    game.save("auto_save");
    g_engine.benchmark = 0;
    EXPECT_EQ(game.save_request, 0u);
}

TEST_F(game_saves, aSaveNameThatIsNoPlainFileNameIsRefusedWithOneLine) {
    manager.load_level("demo\\yard", nullptr);
    const std::string longest(save_name_max, 'a');
    for (const std::string& bad : {longest + "a", std::string("../x"), std::string("a/b"),
                                   std::string("a\\b"), std::string("c:x"), std::string("a..b")}) {
        log.clear();
        game.save(bad.c_str());
        EXPECT_EQ(game.save_request, 0u) << bad;
        str_shared name(bad.c_str()), level;
        EXPECT_FALSE(game.save_level_of(name, &level)) << bad;
        EXPECT_FALSE(game.load_saved_game(("Ulmar_" + bad).c_str(), 0)) << bad;
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("! save name '", 0) == 0; }),
                  3)
            << "once for each of the three calls: " << bad;
    }
    game.save(longest.c_str());
    EXPECT_EQ(game.save_request, 1u) << "64 characters are fine";
}

TEST_F(game_saves, aSaveWaitsForQueuedLinksAndADeadPlayerAsksForNone) {
    manager.load_level("demo\\yard", nullptr);
    counter_entity* player = spawn(200, 1);
    g_level->set_player(player);
    player->alive = false;
    game.save("");
    EXPECT_EQ(game.save_request, 0u) << "a dead player";
    player->alive = true;
    game.save("");
    ASSERT_EQ(game.save_request, 1u);
    manager.queue_set_parent(200, entity_id_none, false);
    game.save_request = 2;
    game.serialise_save();
    EXPECT_EQ(game.save_request, 1u) << "asked again at the next update";
    EXPECT_TRUE(log.contains("! cannot save @ time "));
    EXPECT_TRUE(log.contains("[def-act: exist] [net-evt: none, 0]"));
    EXPECT_FALSE(saved("Ulmar_auto_save"));
    manager.process_links();
    run_save();
    EXPECT_TRUE(saved("Ulmar_auto_save"));
    g_level->set_player(nullptr);
}

TEST_F(game_saves, aMapLoadWithASaveBringsItInAndEndsItsPauseThreeFramesLater) {
    cgame* before = g_game;
    g_game = &game;
    manager.load_level("demo\\yard", nullptr);
    spawn(200, 42);
    game.save("");
    run_save();
    ASSERT_TRUE(saved("Ulmar_auto_save"));
    manager.load_level("demo\\yard", nullptr);
    EXPECT_EQ(at(200), nullptr) << "a fresh yard";
    log.clear();
    manager.load_level("demo\\yard", "auto_save");
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 42u);
    EXPECT_TRUE(log.has_line("*SL: content_open: Ulmar_auto_save [read]"));
    EXPECT_TRUE(log.has_line("igame::internal_load - Ulmar_auto_save"));
    EXPECT_TRUE(log.has_line("~~~> PUSH PAUSE - REASON [gameload]"));
    EXPECT_FALSE(log.contains("! Failed to load save"));
    for (int frame = 1; frame <= 3; ++frame) {
        EXPECT_FALSE(log.has_line("~~~> POP PAUSE - REASON [gameload]")) << frame;
        game.on_frame_begin();
    }
    EXPECT_TRUE(log.has_line("~~~> POP PAUSE - REASON [gameload]"));

    // A save that is not there: the pause ends at once and the yard stays as it loaded.
    log.clear();
    manager.load_level("demo\\yard", "missing");
    EXPECT_TRUE(log.has_line("~~~> POP PAUSE - REASON [gameload]"));
    EXPECT_NE(g_level, nullptr);
    g_game = before;
}

// A load passes "load requested" while it reads, finishes at once and ends its pause on the
// third frame after; a failed one ends at once. While a load ends no checkpoint is taken, and a
// checkpoint of the state it replaced is dropped.
TEST_F(game_saves, aLoadPassesItsStatesAndEndsItsPauseOnTheThirdFrame) {
    manager.load_level("demo\\yard", nullptr);
    spawn(200, 42);
    game.save("");
    run_save();
    ASSERT_TRUE(saved("Ulmar_auto_save"));
    const auto pauses = [&](const char* verb) {
        const std::string line = std::string("~~~> ") + verb + " PAUSE - REASON [gameload]";
        uint32_t n = 0;
        for (const std::string& l : log.lines())
            n += l == line;
        return n;
    };

    // A checkpoint waiting for its safe zone when the load begins.
    spawn(201, 5);
    game.save("slot_2");
    game.save_request = save_flow_compressing;
    game.serialise_save();
    ASSERT_EQ(game.save_request, uint32_t(save_flow_safe_zone));
    log.clear();
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->flow_seen, uint32_t(save_flow_load_requested));
    EXPECT_EQ(game.save_request, uint32_t(save_flow_load_ending));
    EXPECT_EQ(pauses("PUSH"), 1u);
    game.save("slot_3");
    EXPECT_TRUE(
        log.has_line("!saving of checkpoint [Ulmar_slot_3] skipped due to a saved game being loaded"));
    for (int frame = 1; frame <= 3; ++frame) {
        EXPECT_EQ(pauses("POP"), 0u) << frame;
        EXPECT_EQ(game.save_request, uint32_t(save_flow_load_ending)) << frame;
        game.on_frame_begin();
    }
    EXPECT_EQ(pauses("POP"), 1u);
    EXPECT_EQ(game.save_request, uint32_t(save_flow_idle));
    g_engine.timer.game_ms += cgame::save_safe_zone_ms;
    game.save_safe_zone_step();
    game.on_frame_begin();
    EXPECT_FALSE(saved("Ulmar_slot_2")) << "the dropped checkpoint is never stored";
    EXPECT_EQ(game.take_deferred_save(), nullptr);

    // A second load while the first still ends takes its pause over: one pop for two pushes.
    log.clear();
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    for (int frame = 1; frame <= 3; ++frame)
        game.on_frame_begin();
    EXPECT_EQ(pauses("PUSH"), 2u);
    EXPECT_EQ(pauses("POP"), 2u);

    // A load left to finish on the main thread: one step finishes it, three more end it.
    log.clear();
    g_engine.push_pause("gameload");
    game.save_request = save_flow_load_finishing;
    game.on_frame_begin();
    EXPECT_EQ(game.save_request, uint32_t(save_flow_load_ending));
    for (int frame = 1; frame <= 3; ++frame)
        game.on_frame_begin();
    EXPECT_EQ(game.save_request, uint32_t(save_flow_idle));
    EXPECT_EQ(pauses("POP"), 1u);

    // A save that is not there: back to idle at once, the pause popped.
    log.clear();
    EXPECT_FALSE(game.load_saved_game("Ulmar_missing", 0));
    EXPECT_EQ(game.save_request, uint32_t(save_flow_idle));
    EXPECT_EQ(pauses("PUSH"), 1u);
    EXPECT_EQ(pauses("POP"), 1u);
}

// The loading screen holds the keys while it shows: the frames it draws are not the frames the
// loaded game settles in, so play is let go only three frames after it has closed (a key pressed
// once the pause ends reaches the game, not the screen).
TEST_F(game_saves, aLoadEndsItsPauseOnlyAfterTheLoadingScreenHasClosed) {
    manager.load_level("demo\\yard", nullptr);
    spawn(200, 42);
    game.save("");
    run_save();
    ASSERT_TRUE(saved("Ulmar_auto_save"));
    const uint32_t before = g_engine.state.load();
    for (const uint32_t holding : {uint32_t(engine_state_wait_key), uint32_t(engine_state_save_load),
                                   uint32_t(engine_state_map_load)}) {
        log.clear();
        ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
        g_engine.state.store(holding);
        for (int frame = 1; frame <= 10; ++frame)
            game.on_frame_begin();
        EXPECT_FALSE(log.has_line("~~~> POP PAUSE - REASON [gameload]")) << holding;
        EXPECT_EQ(game.save_request, uint32_t(save_flow_load_ending)) << holding;
        g_engine.state.store(engine_state_running);
        for (int frame = 1; frame <= 2; ++frame)
            game.on_frame_begin();
        EXPECT_FALSE(log.has_line("~~~> POP PAUSE - REASON [gameload]")) << holding;
        game.on_frame_begin();
        EXPECT_TRUE(log.has_line("~~~> POP PAUSE - REASON [gameload]")) << holding;
        EXPECT_EQ(game.save_request, uint32_t(save_flow_idle)) << holding;
    }
    g_engine.state.store(before);
}

// A save known only from the save folder is touched for its header; the save in memory is not.
TEST_F(game_saves, aSaveOnlyOnDiskIsTouchedForItsHeader) {
    manager.load_level("demo\\yard", nullptr);
    spawn(200, 42);
    game.save("");
    run_save();
    log.clear();
    str_shared published("auto_save"), level;
    ASSERT_TRUE(game.save_level_of(published, &level));
    EXPECT_FALSE(log.contains("*SL: touch ")) << "the save in memory answers";
    cgame fresh;
    str_shared on_disk("auto_save"), missing("slot_7"), found;
    ASSERT_TRUE(fresh.save_level_of(on_disk, &found));
    EXPECT_STREQ(found.c_str(), "demo\\yard");
    str_shared none;
    EXPECT_FALSE(fresh.save_level_of(missing, &none));
    std::vector<std::string> touched;
    for (const std::string& l : log.lines())
        if (l.rfind("*SL: touch ", 0) == 0) touched.push_back(l);
    EXPECT_EQ(touched,
              (std::vector<std::string>{"*SL: touch name(Ulmar_auto_save) data(-) mname() gamesave(+)",
                                        "*SL: touch name(Ulmar_slot_7) data(-) mname() gamesave(+)"}));
    EXPECT_TRUE(log.has_line("*SL: content_open: Ulmar_slot_7 [read]"));
}

// "save_player" also writes the level's player file: a level change drops the state held in
// memory, and the next level reads its player from the file. Test runs write no file.
TEST_F(game_saves, aLevelChangeAfterSavePlayerReadsThePlayerFromItsFile) {
    register_game_commands();
    cgame* before = g_game;
    g_game = &game;
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level->player_entity(), nullptr);
    const int32_t test_mode = g_engine.test_mode;
    g_engine.test_mode = -1;
    console::instance()->execute_line("save_player demo\\shed");
    EXPECT_TRUE(game.records.stored_player_state);
    EXPECT_EQ(game.deferred_count(), 0u) << "a test run writes no file";
    g_engine.test_mode = 0;
    console::instance()->execute_line("save_player demo\\shed");
    g_engine.test_mode = test_mode;
    ASSERT_EQ(game.deferred_count(), 1u);
    while (io_request* r = game.take_deferred_save())
        storage_write_request::run_now(static_cast<storage_write_request*>(r));
    EXPECT_TRUE(saved("demo_shed.player"));

    game.drop_pending_state(); // as the level change's disconnect does
    log.clear();
    manager.load_level("demo\\shed", nullptr);
    EXPECT_TRUE(log.has_line("*SL: content_open: demo_shed.player [read]"));
    EXPECT_FALSE(log.contains("failed to load player"));
    uobject* player = g_level->player_entity();
    ASSERT_TRUE(uobject_is<cplayer>(player));
    EXPECT_STREQ(player->name.c_str(), "yard_player");
    uobject* timer = manager.find_by_name(str_shared("yard_player_timer")).get<uobject>();
    ASSERT_NE(timer, nullptr) << "the player's tree came along";
    EXPECT_EQ(timer->parent.get<uobject>(), player);
    g_game = before;
}

TEST_F(game_saves, theCarriedPlayerComesIntoTheLevelItWasMadeForAndIsCarriedNoFurther) {
    cgame* before = g_game;
    g_game = &game;
    manager.load_level("demo\\yard", nullptr);
    // The yard's own player.
    uobject* player = g_level->player_entity();
    ASSERT_TRUE(uobject_is<cplayer>(player));
    EXPECT_EQ(player, manager.lookup(10).get<uobject>());
    save_player_image(str_shared("demo\\shed"));
    ASSERT_TRUE(game.records.stored_player_state);
    g_level->set_player(nullptr);

    manager.load_level("demo\\shed", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_NE(g_level->player_entity(), nullptr) << "the carried player";
    EXPECT_NE(manager.lookup(10).get<uobject>(), nullptr);
    EXPECT_FALSE(game.records.stored_player_state) << "carried no further";

    // An image made for another level is refused there, and dropped all the same.
    save_player_image(str_shared("demo\\yard"));
    g_level->set_player(nullptr);
    log.clear();
    manager.load_level("demo\\shed", nullptr);
    EXPECT_TRUE(log.has_line("#!failed to load player - there's wrong level OR build version"));
    EXPECT_FALSE(game.records.stored_player_state);
    g_game = before;
}

TEST_F(game_saves, loadingTheSaveJustPublishedReadsNoFile) {
    manager.load_level("demo\\yard", nullptr);
    spawn(200, 42);
    game.save("");
    run_save();
    ASSERT_TRUE(saved("Ulmar_auto_save"));
    ASSERT_TRUE(plat::path_remove((std::string(user_folder(1)) + "Ulmar_auto_save").c_str()));
    at(200)->value = 1;
    log.clear();
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    EXPECT_FALSE(log.contains("cannot be read"));
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 42u);
    EXPECT_FALSE(game.load_saved_game("Ulmar_slot_9", 0)) << "another name is read from its file";
}

TEST_F(game_saves, aCheckpointWaitsForItsSafeZoneAndIsDroppedWhenSavingIsDisabled) {
    manager.load_level("demo\\yard", nullptr);
    counter_entity* player = spawn(200, 1);
    g_level->set_player(player);
    const struct {
        const char* what;
        bool disabled, dead;
        uint32_t after;
    } rows[] = {
        {"a live player", false, false, 4},
        {"saving disabled", true, false, 0},
        {"a player who died meanwhile", false, true, 3},
    };
    for (const auto& r : rows) {
        game.save_request = 0;
        game.save_disabled = 0;
        player->alive = true;
        game.save("");
        ASSERT_EQ(game.save_request, 1u) << r.what;
        game.save_request = 2;
        game.serialise_save();
        ASSERT_EQ(game.save_request, 3u) << r.what;
        game.save("slot_1");
        EXPECT_TRUE(log.contains("!saving of checkpoint [Ulmar_slot_1] skipped")) << r.what;
        game.save_disabled = r.disabled ? 1 : 0;
        player->alive = !r.dead;
        g_engine.timer.game_ms += cgame::save_safe_zone_ms;
        game.save_safe_zone_step();
        EXPECT_EQ(game.save_request, r.after) << r.what;
        game.write_checkpoint();
        EXPECT_EQ(game.save_request, r.after == 4 ? 0u : r.after) << r.what;
    }
    EXPECT_FALSE(saved("Ulmar_auto_save")) << "nothing written before the storage step";
    player->alive = true;
    game.save_disabled = 0;
    g_level->set_player(nullptr);
}

TEST_F(game_saves, aSaveWithABadHeaderSendsThePlayerBackToTheMenuOnce) {
    xbox_state* saved_xbox = g_xbox;
    g_xbox = xbox_state::create();
    ASSERT_NE(g_xbox, nullptr);
    manager.load_level("demo\\yard", nullptr);
    save_data bad;
    storage_ref header(memory_writer::create());
    write_save_header(header.get(), "demo\\yard", "PC_2013_05_14");
    header->data[0] ^= 0x5A; // the level's CRC no longer matches its text
    bad.header.data = header;
    bad.state = save_state_filled;
    storage_ref file(memory_writer::create());
    ASSERT_TRUE(save_pack(bad, 0) && save_write_memory(bad, file.get()));
    storage_write_request::run_now(
        storage_write_request::create_packed("Ulmar_broken", "demo\\yard", file.get()));
    ASSERT_TRUE(saved("Ulmar_broken"));
    spawn(200, 9);
    log.clear();
    // As the secondary thread's saved-game load leaves it.
    const uint32_t state = g_engine.state.load();
    g_engine.state.store(engine_state_save_load);
    EXPECT_FALSE(game.load_saved_game("Ulmar_broken", 0));
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running)) << "the game runs on until the menu";
    g_engine.state.store(state);
    EXPECT_TRUE(log.has_line("! Failed to load save : there is wrong build version/save is corrupted"));
    EXPECT_TRUE(g_xbox->has_notification(4));
    ASSERT_NE(at(200), nullptr) << "the level stays as it was";
    EXPECT_EQ(at(200)->value, 9u);
    xbox_state::destroy(g_xbox);
    g_xbox = saved_xbox;
}

TEST_F(game_saves, aLoadInPlaceGivesTheLevelItsReCreatedPlayer) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_EQ(g_level->player_entity(), manager.lookup(10).get<uobject>()) << "the yard's own player";
    game.save("");
    run_save();
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    uobject* back = g_level->player_entity();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back, manager.lookup(10).get<uobject>());
    EXPECT_TRUE(uobject_is<cplayer>(back));
    g_level->set_player(nullptr);
}

// The yard's player walked somewhere, saved, walked on: the load puts it back where it was saved,
// and its new controller starts there.
TEST_F(game_saves, aLoadPutsTheWalkedPlayerBackWhereItWasSaved) {
    ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    const float frame_s = g_engine.timer.frame_seconds;
    g_engine.timer.frame_seconds = 0.05f;
    // The physics world steps only while the engine runs unpaused.
    const auto was_paused = g_engine.paused;
    g_engine.paused = 0;
    auto player = [] { return uobject_cast<cplayer>(g_level->player_entity()); };
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            g_engine.timer.game_ms += 50;
            ++g_engine.frame;
            manager.flush_player_input();
            if (cplayer* p = player()) p->update(50, p->world);
            g_level->frame_update(engine_state_running);
            g_physics_world->frame_update();
            // As the game's frame does: the world's notices reach their entities, so a save
            // finds the queues empty.
            manager.process_notifications(false);
        }
    };
    ASSERT_NE(player(), nullptr);
    const float start_z = player()->world[3][2];
    frames(6);
    g_level->input_handler.on_key_down(1, 0x57, 0, 0); // forward
    frames(20);
    const float saved_z = player()->world[3][2];
    EXPECT_GT(saved_z, start_z + 2.0f) << "walked";
    game.save("");
    run_save();
    frames(20);
    ASSERT_GT(player()->world[3][2], saved_z + 2.0f);
    g_level->input_handler.on_key_up(1, 0x57, 0, 0);
    frames(2);
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    EXPECT_FALSE(log.contains("! Failed to load save"));
    ASSERT_NE(player(), nullptr);
    EXPECT_NEAR(player()->world[3][2], saved_z, 1e-3f);
    // The load's own pause ends a few game frames later (tested above); the world steps again.
    g_engine.paused = 0;
    // The saved state keeps the walk's speed: the loaded player brakes from it, released keys
    // bringing it to rest a short way on.
    frames(12);
    const float rest_z = player()->world[3][2];
    EXPECT_NEAR(rest_z, saved_z, 1.0f) << "the new controller stands where the save left it";
    frames(6);
    EXPECT_NEAR(player()->world[3][2], rest_z, 0.05f) << "and comes to rest there";
    EXPECT_NEAR(player()->world[3][1], 0.0f, 0.05f);
    g_engine.timer.frame_seconds = frame_s;
    g_engine.paused = was_paused;
    manager.destroy_all();
    manager.unload();
    cnx_world_destroy();
}

// The yard's player under the yard's own class record and tracks: wounds take it through the
// health bands' tracks into slow motion, a lethal one kills it (its death listeners, the HUD's
// fade values, the game's death handler), and "continue" brings it back alive from the automatic
// save with the health and stamina it was saved with.
TEST_F(game_saves, theYardsPlayerIsHurtSlowedKilledAndContinuesFromItsAutomaticSave) {
    struct session_links {
        entity_link_services* saved = object_links_entity_services();
        session_links() { object_links_set_entity_services(&entity_manager_link_services()); }
        ~session_links() { object_links_set_entity_services(saved); }
    } links;
    struct death_listener final : player_notice_listener {
        int deaths = 0;
        void notice_entity(const weak_ref&) override { ++deaths; }
    } heard;
    struct fading_hud final : test_support::quiet_hud {
        int updates = 0;
        void on_player_update(bool, cplayer*) override { ++updates; }
    } hud;
    void* (*saved_create)(uint32_t, uint32_t) = g_engine.object_create_cb;
    g_engine.object_create_cb = &make_track_player;
    camera_track_library tracks;
    ASSERT_TRUE(anims_library_load_file(tracks, *vfs::instance()));
    cgame* saved_game_object = g_game;
    g_game = &game;
    ihud_manager* saved_hud = game.hud;
    game.hud = &hud;
    camera_manager* cameras = game.records.cameras;
    ASSERT_NE(cameras, nullptr);
    cameras->set_library(&tracks);
    ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    const float frame_s = g_engine.timer.frame_seconds;
    g_engine.timer.frame_seconds = 0.05f;
    const auto was_paused = g_engine.paused;
    g_engine.paused = 0;
    auto player = [] { return uobject_cast<cplayer>(g_level->player_entity()); };
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            g_engine.timer.game_ms += 50;
            ++g_engine.frame;
            manager.flush_player_input();
            if (cplayer* p = player()) p->update(50, p->world);
            g_level->frame_update(engine_state_running);
            g_physics_world->frame_update();
            manager.process_notifications(false);
        }
    };
    auto wound = [&](float power, float& before) {
        cplayer* p = player();
        before = p->health;
        hit_desc h;
        h.initiator = manager.lookup(300);
        h.power = power;
        h.type = 3;
        h.flags = 0x4; // unscaled: the bands are crossed where the test says
        p->hit(h);
        frames(2);
    };
    cplayer* p = player();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->player_params, nullptr);
    const player_class_params& pp = *p->player_params;
    ASSERT_EQ(pp.health_sets.size(), 3u) << "the yard's PLAYER record";
    ASSERT_FALSE(pp.slowmo_camera_track.empty());
    ASSERT_NE(manager.lookup(300).get<uobject>(), nullptr) << "the yard's armed friend deals the wounds";
    frames(4);
    p->health = 0.9f;
    p->stamina = 0.4f;
    game.save("");
    run_save();
    const float saved_health = 0.9f, saved_stamina = 0.4f;

    float before = 0.0f;
    wound(0.4f, before);
    EXPECT_LT(p->health, before);
    const health_set* mid = pp.find_health_set(p->health);
    ASSERT_NE(mid, nullptr);
    ASSERT_FALSE(mid->track.empty());
    EXPECT_NE(cameras->find_track(mid->track), nullptr) << "the band's track plays: " << mid->track.c_str();
    EXPECT_EQ(g_engine.timer.factor_a, 1.0f) << "above the slow motion's border";
    wound(p->health - pp.slowmo_health * 0.5f, before);
    const health_set* low = pp.find_health_set(p->health);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(low, mid);
    EXPECT_NE(cameras->find_track(low->track), nullptr) << "the lower band's track plays";
    EXPECT_EQ(cameras->find_track(mid->track), nullptr) << "the band left ends its track";
    EXPECT_LT(g_engine.timer.factor_a, 1.0f) << "near death the game slows";
    EXPECT_NE(cameras->find_track(pp.slowmo_camera_track), nullptr);

    p->add_notice_listener(cplayer::notice_die, &heard);
    hud.fade_values[0] = hud.fade_values[1] = 0.5f;
    const int updates = hud.updates;
    log.clear();
    wound(5.0f, before);
    // The death itself runs on the task pool the frame hands it to: a slow machine takes longer.
    for (int i = 0; i < 400 && p->is_alive(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frames(1);
    }
    EXPECT_FALSE(p->is_alive());
    EXPECT_EQ(heard.deaths, 1) << "the death listeners hear it once";
    EXPECT_EQ(hud.fade_values[0], 0.0f);
    EXPECT_EQ(hud.fade_values[1], 0.0f);
    EXPECT_GT(hud.updates, updates) << "the HUD is told of the dead player";
    EXPECT_TRUE(log.contains("* [game] player [")) << "the game's death handler";
    EXPECT_EQ(cameras->find_track(low->track), nullptr) << "death ends the band's track";
    p->remove_notice_listener(cplayer::notice_die, &heard);
    frames(4);

    std::vector<std::string> lines;
    {
        stand_in gameload("gameload", lines);
        console::instance()->execute_line("continue");
    }
    ASSERT_EQ(lines, std::vector<std::string>{"gameload auto_save"});
    ASSERT_TRUE(game.load_saved_game("Ulmar_auto_save", 0));
    EXPECT_FALSE(log.contains("! Failed to load save"));
    p = player();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->is_alive());
    EXPECT_NEAR(p->health, saved_health, 1e-5f);
    EXPECT_NEAR(p->stamina, saved_stamina, 1e-5f);

    cameras->stop_all();
    g_engine.timer.set_factor_a(1.0f);
    g_engine.timer.frame_seconds = frame_s;
    g_engine.paused = was_paused;
    manager.destroy_all();
    manager.unload();
    cnx_world_destroy();
    cameras->set_library(nullptr);
    game.hud = saved_hud;
    g_game = saved_game_object;
    g_engine.object_create_cb = saved_create;
}

TEST_F(game_saves, continueNeedsSomethingSaved) {
    std::vector<std::string> lines;
    stand_in gameload("gameload", lines);
    game.continue_game();
    EXPECT_TRUE(log.has_line("!P: invalid continue"));
    EXPECT_TRUE(lines.empty());
    manager.load_level("demo\\yard", nullptr);
    game.save("");
    run_save();
    console::instance()->execute_line("continue");
    EXPECT_EQ(lines, std::vector<std::string>{"gameload auto_save"});
}

TEST_F(game_saves, theQuickSaveGoesWhenDropped) {
    storage_ref data(memory_writer::create());
    game.set_quick_save(data.get());
    EXPECT_TRUE(game.has_quick_save());
    game.drop_quick_save();
    EXPECT_FALSE(game.has_quick_save());
}

// The blocks are walked whole before anything is replaced: a damaged dynamic or active block, even
// one whose first pieces read well, changes no entity.
TEST_F(game_saves, aDamagedBlockAppliesNothing) {
    spawn(3, 1);
    spawn(4, 2);
    save_data good;
    at(3)->value = 50;
    at(4)->value = 60;
    ASSERT_TRUE(game_save_make(good, &manager, nullptr, "demo\\yard", game.build_tag()));
    ASSERT_EQ(good.chunks.size(), 1u) << "one pair for up to 128 entities";
    const storage_data_t* d = good.chunks[0].dynamic.get();
    const storage_data_t* a = good.chunks[0].active.get();
    const std::string dyn(reinterpret_cast<const char*>(d->bytes()), d->content_length());
    const std::string act(reinterpret_cast<const char*>(a->bytes()), a->content_length());
    const struct {
        const char* what;
        std::string dynamic, active;
        bool ok;
    } cases[] = {
        {"whole", dyn, act, true},
        {"a dynamic block cut short", dyn.substr(0, dyn.size() - 1), act, false},
        {"a second dynamic piece cut short", dyn + dyn.substr(0, dyn.size() - 2), act, false},
        {"an active block cut short", dyn, act.substr(0, act.size() - 3), false},
        {"an active piece without its size", dyn, act + std::string("\x01\x00\x00\x00\x05", 5), false},
    };
    for (const auto& c : cases) {
        at(3)->value = 1;
        at(4)->value = 2;
        storage_ref db(memory_writer::create()), ab(memory_writer::create());
        db->wb.write(c.dynamic.data(), uint32_t(c.dynamic.size()));
        ab->wb.write(c.active.data(), uint32_t(c.active.size()));
        EXPECT_EQ(game_save_apply(db.get(), ab.get(), &manager, nullptr), c.ok) << c.what;
        ASSERT_NE(at(3), nullptr) << c.what;
        ASSERT_NE(at(4), nullptr) << c.what;
        EXPECT_EQ(at(3)->value, c.ok ? 50u : 1u) << c.what;
        EXPECT_EQ(at(4)->value, c.ok ? 60u : 2u) << c.what;
    }
}

} // namespace

namespace {

// Under the thread sanitizer: the game update writes and packs checkpoints while the main thread
// publishes them and runs their writes, and a third thread asks for the save in memory.
struct game_saves_mt : game_saves {};

TEST_F(game_saves_mt, checkpointsAreWrittenPublishedAndStoredAcrossThreads) {
    manager.load_level("demo\\yard", nullptr);
    spawn(200, 5);
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    constexpr int rounds = 6;
    std::thread update([&] {
        for (int i = 0; i < rounds; ++i) {
            while (game.save_request != 1 && !done.load())
                std::this_thread::yield();
            if (done.load()) return;
            game.save_request = 2;
            game.serialise_save();
            g_engine.timer.game_ms += cgame::save_safe_zone_ms;
            game.save_safe_zone_step();
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            str_shared name("auto_save"), level;
            if (game.save_level_of(name, &level)) {
                EXPECT_STREQ(level.c_str(), "demo\\yard");
            }
        }
    });
    for (int i = 0; i < rounds; ++i) {
        game.save("");
        // The main thread's frames until this checkpoint is published and its write has run.
        while (game.save_request != 0)
            game.write_checkpoint();
        while (io_request* r = game.take_deferred_save())
            storage_write_request::run_now(static_cast<storage_write_request*>(r));
        ++published;
    }
    done.store(true);
    update.join();
    reader.join();
    EXPECT_EQ(published.load(), rounds);
    EXPECT_TRUE(saved("Ulmar_auto_save"));
}

} // namespace

// ---- the level's active state and the load in place ------------------------------------------------

namespace {

void* make_track_player(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// The keys the save's "chunk_level_active" holds, in order.
std::vector<std::string> active_keys(const save_data& save) {
    std::vector<std::string> keys;
    storage_ref header;
    uint32_t at = 0;
    if (!save.header.data) return keys;
    header = save.header.data;
    if (!read_save_header_bytes(header->bytes(), header->content_length(), nullptr, &at)) return keys;
    uint32_t size = 0;
    std::memcpy(&size, header->bytes() + at + 4, 4);
    at += 8 + size; // past "chunk_level_dynamic"
    uint32_t id = 0;
    std::memcpy(&id, header->bytes() + at, 4);
    std::memcpy(&size, header->bytes() + at + 4, 4);
    EXPECT_EQ(id, crc32_text("chunk_level_active"));
    if (size == 0) return keys;
    ref_ptr<archive_stream> ar = archive_reader_create({}, header->bytes() + at + 8, size);
    uint32_t count = 0;
    if (!ar || !ar->read_u32(0, "records", count)) return keys;
    for (uint32_t i = 0; i < count; ++i) {
        str_shared key;
        u_vector32<uint8_t> data;
        if (!ar->read_stringz(0, "key", key) || !ar->read_u8_array(0, "data", data)) break;
        EXPECT_GT(data.size(), 0u) << key.c_str();
        keys.push_back(key.c_str());
    }
    return keys;
}

} // namespace

TEST_F(game_saves, theLevelsActiveStateComesBackRecordByRecord) {
    struct session_links {
        entity_link_services* saved = object_links_entity_services();
        session_links() { object_links_set_entity_services(&entity_manager_link_services()); }
        ~session_links() { object_links_set_entity_services(saved); }
    } links;
    void* (*saved_create)(uint32_t, uint32_t) = g_engine.object_create_cb;
    g_engine.object_create_cb = &make_track_player;
    camera_track_library tracks;
    camera_track_entry entry;
    entry.track.name = str_shared("s8_track");
    entry.key = entry.track.name.crc();
    entry.track.time_end = 10.0f;
    entry.track.flags = 0x8;
    ASSERT_NE(tracks.append_by_swap(entry), nullptr);
    cgame* saved_game_object = g_game;
    g_game = &game;
    camera_manager* cameras = game.records.cameras;
    ASSERT_NE(cameras, nullptr);
    cameras->set_library(&tracks);
    const view_distance_record saved_view = g_camera_view;

    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    cplayer* player = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(player, nullptr);
    ASSERT_NE(cameras->start_track(str_shared("s8_track"), false, 0.25f, weak_ref(), 0, 0.0f), nullptr);
    cameras->locked = true;
    g_camera_view.distance = 321.0f;
    player->camera.prev_height = 1.25f;
    // The level's first frame runs what its characters queued for the game's start.
    game.callbacks(3).run();
    const delegate d1 = make_member_delegate<&uobject::on_request_end>(player, delegate::tag_entity);
    ASSERT_TRUE(game.callbacks(1).add(d1));
    ASSERT_TRUE(game.callbacks(3).add(d1));
    ASSERT_TRUE(game.callbacks(3).add(d1));
    // Set while the player exists, the difficulty is the player's saved copy too.
    console::instance()->execute("g_game_difficulty 4");
    ASSERT_TRUE(game_save_make(game.records.save.packed, g_entity_manager, g_level, "demo\\yard", "x"));
    EXPECT_EQ(active_keys(game.records.save.packed),
              (std::vector<std::string>{"callbacks_1", "callbacks_3", "camera_manager", "player_camera",
                                        "rich_presence", "net_props", "ai_groups"}));
    game.records.save.packed.clear();
    console::instance()->execute_line("gamesave s8");
    run_save();

    // Everything changes; the load gives each back as it was saved.
    cameras->stop_all();
    cameras->locked = false;
    g_camera_view.distance = 50.0f;
    player->camera.prev_height = 9.0f;
    game.callbacks(1).clear();
    game.callbacks(3).clear();
    console::instance()->execute("g_game_difficulty 0");
    log.clear();
    ASSERT_TRUE(game.load_saved_game("Ulmar_s8", 0));
    EXPECT_EQ(get_game_difficulty(), 4) << "the save's difficulty is back before the player runs";
    EXPECT_FALSE(log.contains("active record")) << "no record is refused or unknown";
    ASSERT_EQ(cameras->playing_count(), 1u);
    EXPECT_STREQ(cameras->playing(0)->name.c_str(), "s8_track");
    EXPECT_TRUE(cameras->locked);
    EXPECT_FLOAT_EQ(g_camera_view.distance, 321.0f);
    cplayer* back = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->camera.prev_height, 1.25f) << "the player's view camera";
    const delegate d2 = make_member_delegate<&uobject::on_request_end>(back, delegate::tag_entity);
    EXPECT_EQ(game.callbacks(1).size(), 1u);
    EXPECT_EQ(game.callbacks(3).size(), 2u);
    EXPECT_TRUE(game.callbacks(1).contains(d2)) << "bound to the re-created player";

    cameras->stop_all();
    game.callbacks(1).clear();
    game.callbacks(3).clear();
    cameras->set_library(nullptr);
    g_camera_view = saved_view;
    g_engine.object_create_cb = saved_create;
    console::instance()->execute("g_game_difficulty 1");
    g_game = saved_game_object;
}

// A save made before the station mode kept its last yaw and pivots holds the player's camera
// without them, and one made before the angle offset joined the record holds the camera alone: each
// loads, nothing refused, with the camera's values and the modes after the station's intact (the
// oldest rider off the gun, the running game's offset kept). Today's record keeps them all.
TEST_F(game_saves, thePlayersCameraSavedWithoutTheStationPivotsLoads) {
    cgame* saved_game_object = g_game;
    g_game = &game;
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    cplayer* player = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(player, nullptr);
    actor_camera& cam = player->camera;
    auto* station = static_cast<station_camera_mode*>(cam.mode(camera_station));
    camera_mode* after = cam.mode(camera_station + 1);
    ASSERT_NE(station, nullptr);
    ASSERT_NE(after, nullptr);

    struct layout {
        const char* what;
        bool pivots, offset;
        float hpivot_dist, last_yaw;
    };
    const layout layouts[] = {{"oldest", false, false, 0.0f, 0.0f},
                              {"pivots", true, false, 1.75f, -0.5f},
                              {"today", true, true, 1.75f, -0.5f}};
    for (const layout& l : layouts) {
        cam.angle_offset.enabled = true;
        cam.set_pivots({1, 2, 3}, {1, 2.5f, 3}, 1.75f, 0.1f);
        station->last_yaw = -0.5f;
        cam.prev_height = 1.25f;
        after->blend = 0.375f;
        storage_ref record(memory_writer::create());
        ref_ptr<archive_stream> own = archive_writer_create(record.get(), level_active_records::record_form);
        ASSERT_TRUE(own);
        if (l.offset) cam.angle_offset.save_state(*own);
        ASSERT_TRUE(cam.io(*own, l.pivots)) << l.what;
        own->finish();
        storage_ref chunk(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(chunk.get(), 0x10);
        ASSERT_TRUE(w);
        w->write_u32(0, "records", 1);
        w->write_stringz(0, "key", "player_camera");
        w->write_u8_array(0, "data", record->bytes(), record->content_length());
        w->finish();

        // A rider on a gun in the running game, its offset off.
        cam.angle_offset.enabled = false;
        cam.set_pivots({9, 9, 9}, {9, 9, 9}, 5.0f, 5.0f);
        station->last_yaw = 2.0f;
        cam.prev_height = 9.0f;
        after->blend = 1.0f;
        test_support::log_recorder log;
        ref_ptr<archive_stream> r = archive_reader_create({}, chunk->bytes(), chunk->content_length());
        ASSERT_TRUE(r);
        EXPECT_EQ(game.active_records.load(*r, 0), 0u) << l.what;
        EXPECT_FALSE(log.contains("damaged")) << l.what;
        EXPECT_FLOAT_EQ(cam.prev_height, 1.25f) << l.what;
        EXPECT_FLOAT_EQ(after->blend, 0.375f) << l.what << ": the mode after the station's";
        EXPECT_EQ(station->hpivot_dist, l.hpivot_dist) << l.what;
        EXPECT_EQ(station->vpivot.y, l.pivots ? 2.5f : 0.0f) << l.what;
        EXPECT_EQ(station->last_yaw, l.last_yaw) << l.what;
        EXPECT_EQ(cam.angle_offset.enabled, l.offset) << l.what << ": the offset is read only from today's";
    }
    g_game = saved_game_object;
}

namespace {

// Every step of a load in place, in the order it was taken: the game's physics reset and level
// unload, the level's own steps (through the step trace) and the physics world's two operations.
std::vector<std::string>* g_load_steps = nullptr;

void note_step(const char* step) {
    if (g_load_steps) g_load_steps->push_back(step);
}

struct recording_game : cgame {
    void on_physics_reset(bool with_callbacks) override {
        note_step(with_callbacks ? "physics_reset(1)" : "physics_reset(0)");
        cgame::on_physics_reset(with_callbacks);
    }
    void on_level_unload() override {
        note_step("level_unload");
        cgame::on_level_unload();
    }
};

struct recording_world : cnx_world_base {
    void release_level(bool forms, bool flush) override {
        note_step("release_level");
        cnx_world_base::release_level(forms, flush);
    }
    void finish_step() override { note_step("finish_step"); }
    void process_queues() override {
        // The one after the entities went finds none left.
        const bool none = g_entity_manager && g_entity_manager->entity_count() == 0;
        note_step(none ? "process_queues(none left)" : "process_queues");
    }
};

} // namespace

// What the animation manager was told to read ahead (names, and requests that hold their
// skeletons) is dropped by a load in place, which has no flush after it; inside a map load it
// stays for the loader's flush.
TEST_F(game_saves, aLoadInPlaceDropsTheMotionsAnnouncedUnflushed) {
    anim_resource_manager anim;
    anim_resource_manager* saved_anim = anim_manager();
    anim_set_manager(&anim);
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    spawn(200, 42);
    game.save("slot_6");
    ASSERT_EQ(game.save_request, 1u);
    game.save_request = 2;
    game.serialise_save();
    g_engine.timer.game_ms += cgame::save_safe_zone_ms;
    game.save_safe_zone_step();
    game.write_checkpoint();
    ref_ptr<skeleton> rig = anim.get_skeleton(str_shared("demo_npc"), nullptr, anim_flag_shared);
    ASSERT_TRUE(rig) << "the demo character's skeleton";
    const str_shared name("s8_announced");
    struct load_case {
        const char* what;
        bool in_map_load, dropped;
    };
    for (const load_case& c : {load_case{"in place", false, true}, load_case{"in a map load", true, false}}) {
        anim.drop_caches();
        const int refs = rig->ref_count();
        anim.request_motion_name(name);
        anim.request_motion(rig.get(), 0);
        ASSERT_EQ(rig->ref_count(), refs + 1) << c.what << ": the request holds the skeleton";
        const uint32_t state = g_engine.state.load();
        if (c.in_map_load) g_engine.state.store(engine_state_map_load);
        EXPECT_TRUE(game.load_saved_game(nullptr, 0)) << c.what;
        g_engine.state.store(state);
        const auto& names = anim.requests().pending_names();
        bool kept = false;
        for (uint32_t i = 0; i < names.size(); ++i)
            kept = kept || names[i] == name;
        bool holds = false;
        for (uint32_t i = 0; i < anim.requests().requests().size(); ++i)
            holds = holds || anim.requests().requests()[i].owner.get() == rig.get();
        EXPECT_EQ(kept, !c.dropped) << c.what;
        EXPECT_EQ(holds, !c.dropped) << c.what;
        if (c.dropped) {
            EXPECT_TRUE(names.empty()) << c.what;
            EXPECT_TRUE(anim.requests().requests().empty()) << c.what;
        }
    }
    anim.drop_caches();
    manager.destroy_all();
    if (g_level) manager.unload();
    anim_set_manager(saved_anim);
}

TEST_F(game_saves, aLoadInPlaceResetsTheRunningLevelInOrderFirst) {
    recording_game recording;
    g_engine.game = &recording;
    cgame* saved_game_object = g_game;
    g_game = &recording;
    recording_world world;
    cnx_world_base* saved_world = g_physics_world;
    g_physics_world = &world;
    std::vector<std::string> steps;
    void (*saved_trace)(const char*) = cgame::step_trace;
    cgame::step_trace = &note_step;

    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    spawn(200, 42);
    recording.save("slot_5");
    ASSERT_EQ(recording.save_request, 1u);
    recording.save_request = 2;
    recording.serialise_save();
    g_engine.timer.game_ms += cgame::save_safe_zone_ms;
    recording.save_safe_zone_step();
    recording.write_checkpoint();

    // The level as a player leaves it: a view target, a locked camera.
    g_level->view_target = 17;
    camera_manager* cameras = recording.records.cameras;
    ASSERT_NE(cameras, nullptr);
    cameras->locked = true;
    cameras->published.volume = 0.25f;
    g_load_steps = &steps;
    ASSERT_TRUE(recording.load_saved_game(nullptr, 0));
    g_load_steps = nullptr;
    // Only the steps of the load itself, up to the physics' release of the entities that went.
    std::vector<std::string> load;
    for (const std::string& s : steps) {
        if (s == "reset_view" || s == "reset_runtime" || s.rfind("physics_reset", 0) == 0 ||
            s == "level_unload" || s == "release_level" || s == "finish_step" ||
            s == "process_queues(none left)")
            load.push_back(s);
        if (s == "process_queues(none left)") break;
    }
    // The level's physics stays: its collision forms are the level's, not the save's.
    EXPECT_EQ(load, (std::vector<std::string>{"reset_view", "physics_reset(1)", "level_unload",
                                              "reset_runtime", "finish_step", "process_queues(none left)"}));
    EXPECT_EQ(g_level->view_target, 0xFFFF) << "the view target went with the view reset";
    EXPECT_FALSE(cameras->locked) << "no lock of the level that was";
    EXPECT_EQ(cameras->playing_count(), 0u);
    EXPECT_FLOAT_EQ(cameras->published.volume, 1.0f) << "no effect of the level that was";
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 42u);

    // A map load with a save brings it into a fresh level: none of these run.
    steps.clear();
    g_load_steps = &steps;
    const uint32_t state = g_engine.state.load();
    g_engine.state.store(engine_state_map_load);
    EXPECT_TRUE(recording.load_saved_game(nullptr, 0));
    g_engine.state.store(state);
    g_load_steps = nullptr;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "reset_view"), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "finish_step"), 0);

    cgame::step_trace = saved_trace;
    g_physics_world = saved_world;
    manager.destroy_all();
    if (g_level) manager.unload();
    g_engine.game = &game;
    g_game = saved_game_object;
}

// A save of a network game holds every peer's player: a peer's load gives the level its own slot's
// player and no other, none while its slot has none; outside a network game the first is taken.
TEST_F(game_saves, aLoadAdoptsOnlyThePlayerThePeerOwns) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    uobject* host = g_level->player_entity();
    ASSERT_TRUE(uobject_is<cplayer>(host));
    const uint16_t host_id = host->id;
    // A second peer's player, made from the yard player's own record.
    ref_ptr<memory_archive> record = memory_archive::create(nullptr, true, archive_stream::flag_unsized);
    ASSERT_TRUE(record);
    entity_manager::write_entity_record(host, *record);
    ASSERT_TRUE(record->read_back());
    weak_ref second_ref = manager.spawn_record(*record, 30, false, 30);
    manager.process_links();
    ASSERT_TRUE(uobject_is<cplayer>(second_ref.get<uobject>()));
    const uint16_t second_id = second_ref.get<uobject>()->id;
    ASSERT_NE(second_id, host_id);
    save_data save;
    ASSERT_TRUE(game_save_make(save, &manager, g_level, "demo\\yard", "x"));
    ASSERT_TRUE(save_pack(save, 0));
    storage_ref header, dynamic, active;
    ASSERT_TRUE(save_unpack(save, &header, &dynamic, &active, false));

    const struct {
        const char* name;
        int32_t own;
        int32_t expected; // -1: no player
    } cases[] = {{"the joining peer's own", second_id, second_id},
                 {"the host's own", host_id, host_id},
                 {"a slot without a player yet", own_player_none, -1},
                 {"a slot whose player the save lacks", 77, -1},
                 {"outside a network game", own_player_first, host_id < second_id ? host_id : second_id}};
    const uint8_t network = g_engine.network;
    for (const auto& c : cases) {
        g_level->set_player(nullptr);
        // In a network game a spawned player claims no level slot: the load decides.
        g_engine.network = c.own == own_player_first ? 0 : 1;
        const bool applied = game_save_apply(dynamic.get(), active.get(), &manager, g_level, c.own);
        g_engine.network = network;
        ASSERT_TRUE(applied) << c.name;
        uobject* adopted = g_level->player_entity();
        if (c.expected < 0) {
            EXPECT_EQ(adopted, nullptr) << c.name;
        } else {
            ASSERT_NE(adopted, nullptr) << c.name;
            EXPECT_EQ(adopted->id, uint16_t(c.expected)) << c.name;
        }
        EXPECT_TRUE(uobject_is<cplayer>(manager.lookup(host_id).get<uobject>()))
            << c.name << ": both came back";
        EXPECT_TRUE(uobject_is<cplayer>(manager.lookup(second_id).get<uobject>())) << c.name;
    }
}

// The checkpoint's packing runs on the I/O process thread: the game thread only hands the filled
// save over; the completion on the main thread queues the safe-zone call, made once when the zone
// is left.
static std::atomic<int> g_packs_on_caller{0}, g_packs_elsewhere{0};
static std::thread::id g_caller;

TEST_F(game_saves_mt, theCheckpointIsPackedOnAnIoThreadAndItsSafeZoneCalledOnce) {
    async_queue* saved_async = g_async;
    async_queue* io = async_queue::create();
    ASSERT_NE(io, nullptr);
    io->start_threads();
    g_async = io;
    delayed_call_queue* saved_calls = delayed_call_queue::instance();
    delayed_call_queue calls;
    delayed_call_queue::set_instance(&calls);
    void (*saved_trace)(const char*) = cgame::step_trace;
    g_caller = std::this_thread::get_id();
    g_packs_on_caller = 0;
    g_packs_elsewhere = 0;
    cgame::step_trace = [](const char* step) {
        if (std::strcmp(step, "checkpoint pack") != 0) return;
        (std::this_thread::get_id() == g_caller ? g_packs_on_caller : g_packs_elsewhere).fetch_add(1);
    };

    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    spawn(200, 42);
    // The level's own calls (the firearms' items checks) are not the save's.
    calls.clear();
    game.save("slot_io");
    game.save_request = 2;
    game.serialise_save();
    // Handed over: the game thread packed nothing and the checkpoint is not ready yet.
    EXPECT_EQ(g_packs_on_caller.load(), 0);
    // The main thread's frames until the packed checkpoint comes back (bounded by the test's
    // time limit, not by a count).
    while (game.save_request == 2u) {
        io->dispatch_completed(8);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(game.save_request, 3u);
    EXPECT_EQ(g_packs_elsewhere.load(), 1) << "packed once, on an I/O thread";
    EXPECT_EQ(g_packs_on_caller.load(), 0);
    ASSERT_EQ(calls.size(), 1u) << "one safe-zone call queued";
    const uint32_t due = calls.entries()[0].due;
    EXPECT_EQ(due, g_engine.timer.game_ms + cgame::save_safe_zone_ms);
    calls.run_due(due - 1);
    EXPECT_EQ(game.save_request, 3u) << "inside the safe zone";
    g_engine.timer.game_ms = due;
    calls.run_due(due + 1);
    EXPECT_EQ(game.save_request, 4u);
    EXPECT_EQ(calls.size(), 0u) << "called once";
    game.write_checkpoint();
    while (io_request* r = game.take_deferred_save())
        storage_write_request::run_now(static_cast<storage_write_request*>(r));
    ASSERT_TRUE(saved("Ulmar_slot_io"));
    at(200)->value = 1;
    ASSERT_TRUE(game.load_saved_game("Ulmar_slot_io", 0));
    ASSERT_NE(at(200), nullptr);
    EXPECT_EQ(at(200)->value, 42u) << "the save packed on the I/O thread reads back";

    // A load while the packing is under way: the packed checkpoint is dropped when it comes back.
    game.save("slot_io2");
    game.save_request = 2;
    game.serialise_save();
    game.begin_load();
    io->stop_threads();
    EXPECT_EQ(game.save_request, uint32_t(save_flow_load_requested)) << "the load's state stays";
    game.end_load(false);

    cgame::step_trace = saved_trace;
    delayed_call_queue::set_instance(saved_calls);
    g_async = saved_async;
    delete io;
}

// The yard's "level.add.bin" entity belongs to its file, not to saves: a save holds it in neither
// piece, and every load brings it back from its file.
TEST_F(game_saves, anEntityOfTheAddedFileTravelsInNoSaveAndComesBackFromItsFile) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    uobject* added = manager.find_by_name(str_shared("yard_added_box")).get<uobject>();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->level_file_group(), 0);
    uobject* crate = manager.find_by_name(str_shared("yard_crate")).get<uobject>();
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->level_file_group(), -1);
    u_vector32<ref_ptr<uobject>> all;
    ASSERT_TRUE(manager.numbered_entities(all));
    uint32_t of_level_bin = 0;
    for (const ref_ptr<uobject>& e : all)
        if (!e->has_no_id() && e->level_file_group() == -1) ++of_level_bin;
    ASSERT_LT(of_level_bin, all.size()) << "the added file's entity is counted apart";
    {
        level_entity_io io(manager, g_engine.tasks, g_level->patches, g_level->player_entity());
        u_vector32<save_chunk> pieces;
        ASSERT_TRUE(io.save_entities(pieces));
        EXPECT_EQ(io.stats().dynamic_failed + io.stats().dynamic_zero, of_level_bin)
            << "every entity of level.bin, none of level.add.bin";
    }
    const uint32_t count = manager.entity_count();
    game.save("slot_add");
    run_save();
    ASSERT_TRUE(game.load_saved_game("Ulmar_slot_add", 0));
    EXPECT_EQ(manager.entity_count(), count);
    added = manager.find_by_name(str_shared("yard_added_box")).get<uobject>();
    ASSERT_NE(added, nullptr) << "spawned from its file again";
    EXPECT_EQ(added->level_file_group(), 0);
    EXPECT_FLOAT_EQ(added->world.m[3][0], 2.0f);
}
