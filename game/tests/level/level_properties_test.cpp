// The level's start properties: the "startup" section as a level file holds it, what each value
// changes, the start track, and the saved form.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/level/environment/environment_records.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/tests/level/recording_hud.h"
#include "tools/contentc/typed_data.h"
#include "urender/settings/render_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The factor is x raised to the number of counts, and it applies to the counter's own key alone;
// for another key it stays 1 whatever the count. After three counts of 132, x = 2 gives 2 * 2 * 2
// = 8 and x = 0.5 gives 0.125, while key 131 still gets 1.
TEST(bought_filters_counter, scalesByThePowerOfTheCountForItsKeyOnly) {
    bought_filters_counter c;
    EXPECT_EQ(c.key, 132u);
    EXPECT_FLOAT_EQ(c.factor(132, 2.0f), 1.0f) << "no filter yet";
    for (int i = 0; i < 3; ++i)
        c.count(132);
    // If this count were taken, n would be 4 and the first case below would give 16 instead of 8.
    c.count(7); // not its key
    const struct {
        uint32_t key;
        float x, want;
    } cases[] = {{132, 2.0f, 8.0f}, {132, 0.5f, 0.125f}, {131, 2.0f, 1.0f}, {0, 3.0f, 1.0f}};
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(c.factor(k.key, k.x), k.want) << k.key << " " << k.x;
    // Three counts are in already, so this loop adds 253 more and makes 256 in all, which brings n
    // back to 0 and the factor back to 1.
    for (int i = 3; i < 256; ++i)
        c.count(132);
    EXPECT_EQ(c.n, 0u) << "the count wraps after 255";
    EXPECT_FLOAT_EQ(c.factor(132, 2.0f), 1.0f);
}

// Takes the place of the engine's object factory while a test runs. Starting a track needs just
// this one class; a request for another class gets null.
void* make_track_player(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// Writes a level's startup section as typed-data text and compiles it to the bytes a level file
// holds. The track goes in as a plain value, while weapons must be ready-made array elements, each
// in its own braces. A backslash is escaped twice, once for C++ and once for the data text, so
// four here become one in the loaded name. The "after" byte behind the section lets load() see
// where reading stopped.
std::vector<uint8_t> startup(const std::string& track, const std::string& weapons = "") {
    std::vector<content::typed_data_file> files;
    content::error err;
    const std::string body =
        "startup : section {\n"
        "desc_0 : stringz = \"outdoor\\\\rain\"\ndesc_1 : stringz = \"outdoor\\\\rain\"\n"
        "desc_time_0 : s32 = 0\ndesc_time_1 : s32 = 1\nweight : fp32 = 1\nnext_desc : stringz = \"\"\n"
        "next_time : s32 = 0\ncolor_cube0 : choose = \"\"\ncolor_cube1 : choose = \"\"\n"
        "color_cube_time0 : s32 = 0\ncolor_cube_time1 : s32 = 0\n"
        "track : choose = \"" +
        track +
        "\"\nenvmap : choose = \"sky\\\\env\"\nenvmap_factor : color, vec4f = 1 0.5 0.25 0.75\n"
        "color_cube : choose = \"cc_rain\"\ndao_base : fp32 = 0.35\nview_distance : fp32 = 400\n"
        "next_level : choose = \"demo\\\\shed\"\nback_music : choose = \"music\\\\yard\"\n"
        "weapon_items_link : array \"rec_%04d\" {\n" +
        weapons + "}\nbought_filters_count : u8 = 3\n}\nafter : u8 = 9\n";
    EXPECT_TRUE(content::compile_typed_data("data \"maps\\\\x\\\\level.bin\" {\n" + body + "}\n", "fixture",
                                            true, files, err))
        << err.text();
    // A failed compile may leave no file, so the first one is not indexed blindly; the test has
    // already been marked as failed above.
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// Loading properties acts on globals: the current game, the object factory, the camera track
// library and the render view record. SetUp replaces or records them and TearDown puts them back,
// so that one test's level does not leak into the next.
struct properties : ::testing::Test {
    void SetUp() override {
        saved_game = g_game;
        g_game = &game;
        saved_create = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_track_player;
        camera_track_entry e;
        // The library finds a track by the CRC-32 of its name, taken over the 9 characters without
        // the terminator.
        e.key = crc32("cam_probe", 9);
        e.track.time_end = 5.0f;
        ASSERT_NE(g_camera_tracks.append_by_swap(e), nullptr);
        environment_desc* rain = environment_desc::create();
        rain->name = "outdoor\\rain";
        rain->params.set_defaults();
        // A value unlike the default, so that finding 123 in the live state shows that it came
        // from this description.
        rain->params.fog_distance = 123.0f;
        environment_desc_library& lib = game.records.environments->library;
        // The description has to go into the bucket its own name hashes to, or a lookup by name
        // would not find it.
        lib.buckets[environment_desc_library::bucket_of(rain->name)].emplace_back(rain);
        level = game_new<igame_level>(16);
        // Loading writes the view distance into this shared record, so its content is kept for
        // TearDown.
        saved_view = *render_view_record();
    }
    void TearDown() override {
        // Tracks are stopped first, while the level and the track library they were started from
        // still exist.
        if (camera_manager* c = game.records.cameras) c->stop_all();
        delete level;
        g_camera_tracks.free();
        g_engine.object_create_cb = saved_create;
        g_game = saved_game;
        *render_view_record() = saved_view;
    }
    // Succeeds only if the properties load, the byte right behind the section reads as 9 and no
    // key was read under a wrong name. A field skipped, read twice or read out of order therefore
    // fails here even if the values look right.
    bool load(igame_level& l, const std::vector<uint8_t>& bytes) {
        ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        if (!a || !l.load_properties(*a)) return false;
        uint8_t after = 0;
        return a->read_u8(0, "after", after) && after == 9 && a->key_mismatches() == 0;
    }
    // Counts the players of this name, so a track started twice shows as 2 rather than just as
    // playing.
    uint32_t playing(const char* name) {
        uint32_t n = 0;
        camera_manager* c = game.records.cameras;
        for (uint32_t i = 0; c && i < c->playing_count(); ++i)
            n += c->playing(i)->name == str_shared(name);
        return n;
    }
    cgame game;
    cgame* saved_game = nullptr;
    void* (*saved_create)(uint32_t, uint32_t) = nullptr;
    igame_level* level = nullptr;
    view_distance_record saved_view;
};

TEST_F(properties, theStartupKeysFollowTheEnvironmentsAndEachTakesEffect) {
    ASSERT_TRUE(load(*level, startup("cam_probe", "{\nitems : entity_link, uobject_link = 3\n}\n"
                                                  "{\nitems : entity_link, uobject_link = none\n}\n")));
    const environment_state& live = game.records.environments->live();
    EXPECT_STREQ(live.source_name.c_str(), "outdoor\\rain");
    EXPECT_FLOAT_EQ(live.current.fog_distance, 123.0f);
    EXPECT_STREQ(level->start_track.c_str(), "cam_probe");
    EXPECT_EQ(playing("cam_probe"), 1u);
    EXPECT_STREQ(level->envmap.c_str(), "sky\\env");
    EXPECT_FLOAT_EQ(level->envmap_factor.w, 0.75f);
    EXPECT_STREQ(level->color_cube.c_str(), "cc_rain");
    // The section leaves color_cube0 and color_cube1 empty, so both names here can only come from
    // the color_cube key.
    EXPECT_STREQ(game.records.environments->cube_names[1].c_str(), "cc_rain");
    EXPECT_STREQ(game.records.environments->cube_names[0].c_str(), "cc_rain") << "the first cube, unblended";
    EXPECT_FLOAT_EQ(level->dao_base, 0.35f);
    EXPECT_FLOAT_EQ(render_view_record()->distance, 400.0f);
    // The target is set together with the current distance, so the view starts at 400 instead of
    // moving there from an earlier value.
    EXPECT_FLOAT_EQ(render_view_record()->target, 400.0f);
    EXPECT_EQ(level->next_level, "demo\\shed");
    EXPECT_STREQ(level->back_music.c_str(), "music\\yard");
    ASSERT_EQ(level->weapon_items.size(), 2u);
    EXPECT_EQ(level->weapon_items[0].id, 3u);
    EXPECT_TRUE(level->weapon_items[0].valid);
    EXPECT_EQ(level->weapon_items[1].id, 0xFFFFu);
    EXPECT_FALSE(level->weapon_items[1].valid) << "an empty link keeps its place, invalid";
    EXPECT_EQ(level->bought_filters.n, 3u);
}

TEST_F(properties, aStartTrackStartsOnceAndOnlyWhenTheLibraryHasIt) {
    // An empty or unknown track name still lets the load succeed and merely starts nothing.
    // Loading the same level twice leaves one player, not two.
    const struct {
        const char* track;
        uint32_t loads, playing;
    } cases[] = {{"", 1, 0}, {"cam_missing", 1, 0}, {"cam_probe", 1, 1}, {"cam_probe", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " x" + std::to_string(c.loads));
        // The level and the camera manager are shared by the cases, so each begins with nothing
        // playing.
        game.records.cameras->stop_all();
        for (uint32_t i = 0; i < c.loads; ++i)
            ASSERT_TRUE(load(*level, startup(c.track)));
        EXPECT_EQ(game.records.cameras->playing_count(), c.playing);
    }
}

struct particle_count_hud final : test_support::quiet_hud {
    void particles_start(const str_shared& effect, uint8_t, bool) override {
        started.push_back(effect.c_str());
    }
    std::vector<std::string> started;
};

TEST_F(properties, theStartTracksFirstKeysFireWhenItStartsAndNotAgainAtItsFirstFrame) {
    particle_count_hud hud;
    game.hud = &hud;
    camera_track_entry e;
    e.key = crc32("cam_keys", 8);
    e.track.name = "cam_keys";
    e.track.time_end = 5.0f;
    // One key lies at the very start and one at 2 seconds, both inside the 5-second track, so each
    // can be seen to fire at its own moment.
    for (const auto& [n, t] : {std::pair{"fx_start", 0.0f}, std::pair{"fx_later", 2.0f}}) {
        track_particle_key* k = e.track.particles.emplace_back();
        ASSERT_NE(k, nullptr);
        k->name = n;
        k->time = t;
        k->bits = 0;
    }
    g_camera_tracks.free(); // the library is sorted by key: this track alone
    ASSERT_NE(g_camera_tracks.append_by_swap(e), nullptr);
    ASSERT_TRUE(load(*level, startup("cam_keys")));
    EXPECT_EQ(hud.started, std::vector<std::string>{"fx_start"}) << "the key at the start fires as it starts";
    ASSERT_EQ(playing("cam_keys"), 1u);
    camera_track_player* p = game.records.cameras->playing(0);
    EXPECT_TRUE(p->is_started());
    EXPECT_FLOAT_EQ(p->weight(), 1.0f) << "no fade-in";
    // Half a second passes the key at 0 again without reaching the one at 2, so a second
    // "fx_start" would show here.
    EXPECT_TRUE(p->update(0.5f));
    EXPECT_EQ(hud.started.size(), 1u) << "not doubled by the first frame";
    EXPECT_TRUE(p->update(2.0f));
    EXPECT_EQ(hud.started, (std::vector<std::string>{"fx_start", "fx_later"}));
    // The HUD is a local object: the track stops while it still exists, then the game lets go of
    // it.
    game.records.cameras->stop_all();
    game.hud = nullptr;
}

TEST_F(properties, theSavedFormRoundTripsWithTheSubsystemsCurrentValues) {
    ASSERT_TRUE(load(*level, startup("cam_probe", "{\nitems : entity_link, uobject_link = 7\n}\n")));
    // The level was loaded with 400. Reading back 250 shows that saving takes the distance from
    // the render record and not from the value loaded earlier.
    render_view_record()->distance = 250.0f; // the value as the game has it now
    ref_ptr<memory_archive> w = memory_archive::create(nullptr, true, 0x10);
    ASSERT_TRUE(level->save_properties(*w));
    ASSERT_TRUE(w->read_back());
    igame_level* back = game_new<igame_level>(16);
    // The first level's track is still playing; without this stop, the player counted below could
    // be that one instead of one started by the second load.
    game.records.cameras->stop_all();
    // A saved game's flat archive: its start properties are the archive itself.
    EXPECT_TRUE(back->load_properties(*w));
    EXPECT_STREQ(back->start_track.c_str(), "cam_probe");
    EXPECT_EQ(playing("cam_probe"), 1u);
    EXPECT_STREQ(back->envmap.c_str(), "sky\\env");
    EXPECT_STREQ(back->color_cube.c_str(), "cc_rain");
    EXPECT_FLOAT_EQ(back->dao_base, 0.35f);
    EXPECT_FLOAT_EQ(back->view_distance, 250.0f);
    EXPECT_EQ(back->next_level, "demo\\shed");
    // Entity 7 does not exist here: its link is saved as none, in its place.
    ASSERT_EQ(back->weapon_items.size(), 1u);
    EXPECT_EQ(back->weapon_items[0].id, 0xFFFFu);
    EXPECT_EQ(back->bought_filters.n, 3u);
    EXPECT_STREQ(game.records.environments->live().target_name.c_str(), "outdoor\\rain");
    delete back;
}

} // namespace
