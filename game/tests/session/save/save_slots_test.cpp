// What the platform state and the storage layer take from the game object: the achievement table
// of the game data, the campaign's save files and their headers, the save-slot list rebuilt from
// the stored entries with its first-profile check, and the pending storage requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "core/archive/static_data.h"
#include "core/console/console.h"
#include "core/files/user_file.h"
#include "core/save/save_data.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "core/archive/archive_stream.h"
#include "engine/startup/core_globals.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/save/save_files.h"
#include "game/tests/game_test_support.h"
#include "platform/os/os_files.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/typed_data.h"

namespace {

using strings = std::vector<std::string>;

// The game object with both user folders in a private folder and the second campaign current.
struct save_slots : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(home.ok());
        saved_campaign = g_core.campaign_marker;
        g_core.campaign_marker = "Tessik";
        for (int i = 0; i < 2; ++i) {
            saved_folder[i] = user_folder(i);
            user_folder_set(i, (home / (i ? "docs" : "local")).c_str());
            ASSERT_TRUE(plat::make_dirs(user_folder(i)));
        }
        saved_game = g_engine.game;
        saved_steam = g_engine.steam;
        g_engine.steam = 0;
        game = new cgame;
        g_engine.game = game;
    }
    void TearDown() override {
        g_engine.game = saved_game;
        delete game;
        g_engine.steam = saved_steam;
        for (int i = 0; i < 2; ++i)
            user_folder_set(i, saved_folder[i].c_str());
        g_core.campaign_marker = saved_campaign;
    }
    std::string docs(const char* name) const { return std::string(user_folder(1)) + name; }

    // A player image as the game stores it: the header, then the player's chunk.
    storage_ref player_image(const char* level, uint16_t version = save_header_version) {
        storage_ref b(memory_writer::create());
        write_save_header(b.get(), level, game->build_tag());
        if (version != save_header_version) {
            std::memcpy(b->data + b->content_length() - 2, &version, 2);
        }
        b->wb.write("chunk_player_data", 17);
        return b;
    }
    // A game save of the level in the game object's current save, packed.
    void pack_game_save(const char* level) {
        save_data& s = game->records.save.packed;
        s.clear();
        s.header.data = player_image(level);
        s.state = save_state_filled;
        ASSERT_TRUE(save_pack(s, 0));
    }
    std::string entry_names(const u_vector<str_shared>& names) {
        std::string out;
        for (const str_shared& n : names)
            out += std::string(n.c_str()) + ";";
        return out;
    }

    test_support::temp_folder home{"orvel-save-slots"};
    cgame* game = nullptr;
    igame_session* saved_game = nullptr;
    uint8_t saved_steam = 0;
    std::string saved_campaign, saved_folder[2];
};

// ---- the achievement table --------------------------------------------------------------------

std::vector<uint8_t> compiled(const std::string& body) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\achievement_types.bin\" {\n" + body + "}\n",
                                            "fixture", true, files, err))
        << err.text();
    return files.empty() ? std::vector<uint8_t>{} : files[0].bytes;
}

std::string record(const char* name, uint32_t id, uint32_t trophy) {
    return std::string("{\nname : stringz = \"") + name + "\"\nid : u32 = " + std::to_string(id) +
           "\ntrophy_id : u32 = " + std::to_string(trophy) + "\n}\n";
}

TEST_F(save_slots, theAchievementTableIsTheGameDatasInIdOrderWithoutUnusableRecords) {
    game_test::record_store store;
    store.put("content\\scripts\\achievement_types.bin",
              compiled("achievement_types : array \"rec_%04d\" {\n" + record("ACH_LATE", 9, 3) +
                       record("ACH_EARLY", 2, 1) + record("ACH_NONE", 0xFFFF, 4) + record("", 5, 5) +
                       record("ACH_ZERO", 0, 2) + "}\n"));
    test_support::log_recorder log;
    cgame g;
    const achievement_row* t = g.achievement_table();
    ASSERT_NE(t, nullptr);
    strings got;
    for (; t->name; ++t)
        got.push_back(std::string(t->name) + "=" + std::to_string(t->id));
    // 0xFFFF is the platform state's "no achievement"; a row without a name could never be sent.
    EXPECT_EQ(got, (strings{"ACH_ZERO=0", "ACH_EARLY=2", "ACH_LATE=9"}));
    EXPECT_TRUE(log.contains("ACH_NONE"));
    ASSERT_EQ(g.achievements.records().size(), 3u);
    EXPECT_EQ(g.achievements.records()[2].trophy_id, 3u);
}

TEST_F(save_slots, withoutTheDataThereIsNoAchievementTable) {
    game_test::record_store store; // serves nothing
    test_support::log_recorder log;
    cgame g;
    EXPECT_EQ(g.achievement_table(), nullptr);
    EXPECT_TRUE(log.contains("achievement_types: no record"));
}

// ---- save files and their headers -------------------------------------------------------------

TEST_F(save_slots, headersOfBothKindsOfSavedFileAreReadAndDamagedOnesAreNot) {
    // Written by the storage layer's own writers, as the game's saves are.
    storage_write(str_shared("tessik_l01_cave.player"), str_shared(), player_image("tessik\\l01_cave").get(),
                  storage_write_request::mode_named);
    pack_game_save("tessik\\l02_fort");
    storage_write(str_shared("Tessik_auto_save"), str_shared(), nullptr, storage_write_request::mode_packed);
    storage_write(str_shared("Tessik_future"), str_shared(), player_image("tessik\\l03", 31).get(),
                  storage_write_request::mode_named);
    ASSERT_TRUE(plat::file_exists(docs("Tessik_auto_save")));

    std::string bytes;
    ASSERT_TRUE(plat::read_file(docs("tessik_l01_cave.player"), &bytes));
    // A flipped byte in the level's name: the file's trailer no longer matches.
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x20;
    ASSERT_TRUE(plat::write_file_atomic(docs("Tessik_flipped"), flipped.data(), flipped.size()));
    ASSERT_TRUE(plat::write_file_atomic(docs("Tessik_short"), bytes.data(), 6));
    ASSERT_TRUE(plat::write_file_atomic(docs("Tessik_other"), "levl and more", 13));

    struct row {
        const char* file;
        int32_t result;
        const char* level;
        int32_t header_value;
    };
    const row rows[] = {
        {"tessik_l01_cave.player", 1, "tessik\\l01_cave", 1},
        {"Tessik_auto_save", 1, "tessik\\l02_fort", 0},
        {"Tessik_future", 0, "", -1},  // a version above 30
        {"Tessik_flipped", 0, "", -1}, // damaged on disk
        {"Tessik_short", 0, "", -1},
        {"Tessik_other", 0, "", -1}, // neither container nor record
        {"Tessik_missing", 0, "", -1},
    };
    test_support::log_recorder log;
    for (const row& r : rows) {
        str_shared level;
        int32_t header = -1;
        EXPECT_EQ(game->read_save_header(r.file, &level, &header), r.result) << r.file;
        EXPECT_EQ(header, r.header_value) << r.file;
        EXPECT_STREQ(level.empty() ? "" : level.c_str(), r.level) << r.file;
    }
}

TEST_F(save_slots, aGameSaveTheStorageLayerWroteLoadsByName) {
    pack_game_save("tessik\\l02_fort");
    storage_write(str_shared("Tessik_slot1"), str_shared(), nullptr, storage_write_request::mode_packed);
    game->records.save.packed.clear();
    const size_t pauses = g_engine.pause_count();
    ASSERT_TRUE(game->load_saved_game("Tessik_slot1", 0));
    // The load holds the game paused until the map loader ends it; no map loads here.
    EXPECT_EQ(g_engine.pause_count(), pauses + 1);
    g_engine.pop_pause("gameload");
    EXPECT_EQ(game->records.save.packed.state, uint32_t(save_state_packed));
    str_shared level;
    storage_ref header;
    ASSERT_TRUE(save_unpack(game->records.save.packed, &header, nullptr, nullptr, true));
    ASSERT_TRUE(read_save_header_bytes(header->bytes(), header->content_length(), &level));
    EXPECT_STREQ(level.c_str(), "tessik\\l02_fort");
}

// Once the save folder is readable: on a level the campaign's auto-save is what counts (a readable
// one is announced once, else the level is saved), elsewhere the user's configuration is read.
TEST_F(save_slots, aReadableSaveFolderKeepsTheLevelsProgressAndElsewhereReadsTheConfiguration) {
    xbox_state* saved_xbox = g_xbox;
    g_xbox = xbox_state::create();
    ASSERT_NE(g_xbox, nullptr);
    igame_level* saved_level = g_level;
    struct restore_t {
        xbox_state* saved;
        igame_level* level;
        ~restore_t() {
            xbox_state::destroy(g_xbox);
            g_xbox = saved;
            g_level = level;
        }
    } restore{saved_xbox, saved_level};
    igame_level level;
    level.name = "tessik\\l02_fort";
    g_level = &level;
    EXPECT_FALSE(game->load_user_config()) << "no auto-save yet";
    EXPECT_EQ(game->save_request, 1u) << "the level is saved";
    EXPECT_FALSE(g_xbox->has_notification(22));
    EXPECT_FALSE(game->user_config_loaded);
    game->save_request = 0;

    pack_game_save("tessik\\l02_fort");
    storage_write(str_shared("Tessik_auto_save"), str_shared(), nullptr, storage_write_request::mode_packed);
    EXPECT_FALSE(game->load_user_config());
    EXPECT_EQ(game->save_request, 0u) << "a readable auto-save is kept";
    EXPECT_TRUE(g_xbox->has_notification(22));
    game->load_user_config();
    uint32_t notices = 0;
    while (g_xbox->take_notification(22))
        ++notices;
    EXPECT_EQ(notices, 1u) << "announced once";

    test_support::log_recorder log;
    level.name = "tessik\\000";
    EXPECT_TRUE(game->load_user_config()) << "the menu level reads the configuration";
    EXPECT_TRUE(game->user_config_loaded);
    EXPECT_EQ(level.config_state, 1u);
    EXPECT_TRUE(log.contains("content_open: user.cfg [read]"));
    EXPECT_EQ(game->save_request, 0u);
}

TEST_F(save_slots, aHeaderIsCheckedAgainstItsOwnTexts) {
    storage_ref b = player_image("tessik\\l04");
    str_shared level;
    ASSERT_TRUE(read_save_header_bytes(b->bytes(), b->content_length(), &level));
    EXPECT_STREQ(level.c_str(), "tessik\\l04");
    std::vector<uint8_t> copy(b->bytes(), b->bytes() + b->content_length());
    copy[4] = 'T'; // the level's text no longer has the stored CRC
    EXPECT_FALSE(read_save_header_bytes(copy.data(), uint32_t(copy.size()), &level));
    // Cut inside the build text: its end is missing.
    EXPECT_FALSE(read_save_header_bytes(b->bytes(), 4 + 11 + 4 + 3, &level));
    EXPECT_FALSE(read_save_header_bytes(b->bytes(), 2, &level));
}

TEST_F(save_slots, theCampaignsSavesAreListedWithTheConfigurationFirstAndNotTheAutoSave) {
    for (const char* n : {"Tessik_slot1", "tessik_l01_cave.player", "Tessik_auto_save", "ulmar_l01_x.player",
                          "Tessik_", "notes.txt", "Tessik_slot2.tmp.77.1"})
        ASSERT_TRUE(plat::write_file_atomic(docs(n), "x", 1)) << n;
    u_vector<str_shared> names;
    game->list_save_names(names);
    strings got;
    for (const str_shared& n : names)
        got.push_back(n.c_str());
    std::sort(got.begin(), got.end());
    // The enumeration adds the automatic save itself; files being written are not saves yet.
    EXPECT_EQ(got, (strings{"Tessik_slot1", "tessik_l01_cave.player"}));

    const char* config = console::instance()->config_name;
    ASSERT_TRUE(plat::write_file_atomic(std::string(user_folder(0)) + config, "x", 1));
    names.clear();
    game->list_save_names(names);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[0].c_str(), config);
}

TEST_F(save_slots, playerFileNamesAndTheirLevels) {
    EXPECT_STREQ(player_file_name("ulmar\\l01_hunter").c_str(), "ulmar_l01_hunter.player");
    EXPECT_STREQ(campaign_save_name("").c_str(), "Tessik_auto_save");
    EXPECT_STREQ(campaign_save_name("slot3").c_str(), "Tessik_slot3");
}

// ---- the save-slot list and the first-profile check -------------------------------------------

save_entry stored(const char* name, uint32_t kind, int32_t result = 1) {
    save_entry e;
    e.file_name = name;
    e.kind = kind;
    e.result = result;
    return e;
}

// The storage layer hands its listing over on the main thread with the list locked: nothing of the
// game changes there; the next game frame reads it, once per delivery.
TEST_F(save_slots, theStoredListingIsReadAtTheNextGameFrameOncePerDelivery) {
    u_vector<save_entry> entries;
    entries.push_back(stored("Tessik_auto_save", save_kind_auto));
    entries.push_back(stored("Tessik_slot1", save_kind_player));
    game->take_storage_entries(entries, true);
    entries.clear();
    EXPECT_TRUE(game->continue_name.empty()) << "not inside the hand-off";
    const std::string config = std::string(user_folder(0)) + console::instance()->config_name;
    EXPECT_EQ(game->deferred_count(), 0u);
    game->on_frame();
    EXPECT_STREQ(game->continue_name.c_str(), "Tessik_auto_save");
    // No configuration was listed: a fresh one waits in the game's storage queue like every
    // "config_save", written by the frame.
    auto write_queued = [&] {
        while (io_request* r = game->take_deferred_save())
            storage_write_request::run_now(static_cast<storage_write_request*>(r));
    };
    EXPECT_EQ(game->deferred_count(), 1u);
    write_queued();
    EXPECT_TRUE(plat::file_exists(config));
    ASSERT_TRUE(plat::path_remove(config.c_str()));
    game->on_frame();
    write_queued();
    EXPECT_FALSE(plat::file_exists(config)) << "once per delivery";

    // With the configuration listed, nothing is written.
    entries.push_back(stored("Tessik_auto_save", save_kind_auto));
    entries.push_back(stored(console::instance()->config_name, save_kind_config));
    game->take_storage_entries(entries, true);
    game->on_frame();
    EXPECT_EQ(game->deferred_count(), 0u);

    // Deleted saves rebuild the slots alone: no configuration is written for them.
    u_vector<save_entry> after_delete;
    after_delete.push_back(stored("Tessik_auto_save", save_kind_auto));
    game->continue_name = str_shared();
    game->take_storage_entries(after_delete, false);
    game->on_frame();
    EXPECT_STREQ(game->continue_name.c_str(), "Tessik_auto_save");
    EXPECT_EQ(game->deferred_count(), 0u);

    // Without an automatic save there is nothing to continue.
    u_vector<save_entry> none;
    game->take_storage_entries(none, true);
    game->on_frame();
    EXPECT_TRUE(game->continue_name.empty());
    EXPECT_TRUE(game->available_levels.empty());
}

// ---- the platform's values in the game state ----------------------------------------------------

TEST_F(save_slots, theRichPresenceTravelsWithTheGameStateOutsideNetworkGames) {
    xbox_state* saved_xbox = g_xbox;
    g_xbox = xbox_state::create();
    ASSERT_NE(g_xbox, nullptr);
    struct restore_t {
        xbox_state* saved;
        ~restore_t() {
            xbox_state::destroy(g_xbox);
            g_xbox = saved;
            g_engine.network = 0;
        }
    } restore{saved_xbox};
    auto saved_length = [&](uint8_t network, int32_t* location, int32_t* action) {
        g_engine.network = network;
        g_xbox->rich_presence_location = 5;
        g_xbox->rich_presence_action = -3;
        storage_ref storage(memory_writer::create());
        auto w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        game->save_state(*w, 0);
        w->finish();
        g_xbox->rich_presence_location = 0;
        g_xbox->rich_presence_action = 0;
        auto r = archive_reader_create({}, storage->bytes(), storage->content_length());
        EXPECT_TRUE(game->load_state(*r, 0));
        *location = g_xbox->rich_presence_location;
        *action = g_xbox->rich_presence_action;
        return storage->content_length();
    };
    int32_t location = 0, action = 0;
    const uint32_t single = saved_length(0, &location, &action);
    EXPECT_EQ(location, 5);
    EXPECT_EQ(action, -3);
    const uint32_t network = saved_length(1, &location, &action);
    EXPECT_EQ(location, 0) << "a network game carries no presence";
    EXPECT_EQ(action, 0);
    EXPECT_LT(network, single);
}

// ---- pending storage requests -----------------------------------------------------------------

struct request_count {
    static inline int32_t live = 0;
    void (*saved)(int32_t) = storage_write_request::count_hook;
    request_count() {
        live = 0;
        storage_write_request::count_hook = [](int32_t d) { live += d; };
    }
    ~request_count() { storage_write_request::count_hook = saved; }
};

storage_write_request* request(const char* name, uint32_t mode, bool with_data = true) {
    storage_ref data(with_data ? memory_writer::create() : nullptr);
    return storage_write_request::create(name, "", data.get(), mode);
}

std::string take_all(cgame& g) {
    std::string out;
    while (io_request* r = g.take_deferred_save()) {
        out += std::string(static_cast<storage_write_request*>(r)->file_name().c_str()) + ";";
        delete r;
    }
    return out;
}

TEST_F(save_slots, atMostFourRequestsWaitAndReplacingDropsThoseOfTheSameMode) {
    request_count count;
    using w = storage_write_request;
    for (const char* n : {"a", "b", "c", "d", "e"})
        game->queue_storage_request(request(n, w::mode_player), false);
    EXPECT_EQ(game->deferred_count(), 4u);
    EXPECT_EQ(request_count::live, 4) << "the oldest was deleted";
    game->queue_storage_request(request("cfg", w::mode_config), false);
    game->queue_storage_request(request("cfg2", w::mode_config), true);
    EXPECT_EQ(take_all(*game), "c;d;e;cfg2;");
    EXPECT_EQ(request_count::live, 0);

    game->queue_storage_request(request("p1", w::mode_player), false);
    game->queue_storage_request(request("n1", w::mode_named), false);
    game->queue_storage_request(request("p2", w::mode_player), true);
    EXPECT_EQ(take_all(*game), "n1;p2;");
}

TEST_F(save_slots, aPackedSaveRequestWithoutAPackedSaveIsDroppedAndRefreshWaitsForRequests) {
    request_count count;
    using w = storage_write_request;
    EXPECT_TRUE(game->can_refresh_profile());
    game->queue_storage_request(request("Tessik_auto_save", w::mode_packed, false), false);
    game->queue_storage_request(request("Tessik_slot", w::mode_named), false);
    EXPECT_FALSE(game->can_refresh_profile()) << "the folder would be listed before they reach it";
    EXPECT_EQ(take_all(*game), "Tessik_slot;");
    EXPECT_EQ(request_count::live, 0);

    pack_game_save("tessik\\l02_fort");
    game->queue_storage_request(request("Tessik_auto_save", w::mode_packed, false), false);
    EXPECT_EQ(take_all(*game), "Tessik_auto_save;");

    EXPECT_TRUE(game->can_refresh_profile());
    game->save_request = 1;
    EXPECT_FALSE(game->can_refresh_profile());
    game->save_request = 0;

    // The game object's end deletes what still waits.
    game->queue_storage_request(request("late", w::mode_named), false);
    g_engine.game = saved_game;
    delete game;
    game = new cgame;
    g_engine.game = game;
    EXPECT_EQ(request_count::live, 0);
}

// Under the thread sanitizer: three threads queue requests (some replacing their mode's, some that
// can never run) while the main thread's frame takes them. Every request is taken once or deleted by
// the queue, each thread's requests come out in the order they went in, and no more than four wait.
struct save_slots_mt : save_slots {};

TEST_F(save_slots_mt, requestsQueuedFromSeveralThreadsAreTakenOnceInOrder) {
    static std::atomic<int32_t> live{0};
    void (*saved_hook)(int32_t) = storage_write_request::count_hook;
    storage_write_request::count_hook = [](int32_t d) { live.fetch_add(d); };
    using w = storage_write_request;
    constexpr int producers = 3, each = 300;
    std::atomic<int> running{producers};
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t)
        threads.emplace_back([&, t] {
            const uint32_t modes[3] = {w::mode_player, w::mode_named, w::mode_config};
            for (int i = 0; i < each; ++i) {
                const std::string name = std::to_string(t) + ":" + std::to_string(i);
                // Every seventh is a stored-save write with no save to store: it can never run.
                const bool dead = i % 7 == 6;
                game->queue_storage_request(request(name.c_str(), dead ? w::mode_packed : modes[t], !dead),
                                            i % 5 == 4);
            }
            running.fetch_sub(1);
        });
    std::vector<std::string> taken;
    uint32_t most_waiting = 0;
    const auto take = [&] {
        most_waiting = std::max(most_waiting, game->deferred_count());
        while (io_request* r = game->take_deferred_save()) {
            taken.emplace_back(static_cast<storage_write_request*>(r)->file_name().c_str());
            delete r;
        }
    };
    while (running.load() != 0)
        take();
    for (std::thread& t : threads)
        t.join();
    take();
    EXPECT_LE(most_waiting, 4u);
    EXPECT_EQ(live.load(), 0) << "every request was taken or deleted, none twice";
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size());
    int last[producers] = {-1, -1, -1};
    for (const std::string& n : taken) {
        const int t = std::stoi(n.substr(0, n.find(':')));
        const int i = std::stoi(n.substr(n.find(':') + 1));
        EXPECT_NE(i % 7, 6) << n << ": a request that cannot run is never handed out";
        EXPECT_GT(i, last[t]) << n;
        last[t] = i;
    }
    EXPECT_FALSE(taken.empty());
    storage_write_request::count_hook = saved_hook;
}

} // namespace
