// The level load's least form (the "G_LEVEL " object, its name and folder, the "level" file's
// chunk 11, the update counter), the offline network session, the camera track's run to its end
// callback, the benchmark's track and the saved-game load by name.
#include "core/archive/archive_stream.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/save/save_data.h"
#include "core/storage/storage_data.h"
#include "core/vfs/vfs.h"
#include "physics/world/cform_restrictor.h"
#include "physics/world/physics_world.h"
#include "physics/world/ray_queries.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/entity/cform_zone.h"
#include "game/entity/uobject.h"
#include "game/world/world_classes.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "game/session/save/save_files.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include "core/log/debug_backend.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

void put(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

bytes chunk(uint32_t id, const bytes& payload) {
    bytes b;
    put(b, id);
    put(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes s32(int32_t v) {
    bytes b;
    put(b, uint32_t(v));
    return b;
}

TEST(level_file, chunkElevenGivesTheLevelId) {
    bytes cut = chunk(11, s32(8));
    cut.resize(10);
    bytes past_end;
    put(past_end, 3);
    put(past_end, 1000);
    const struct {
        const char* what;
        bytes file;
        int32_t id;
    } cases[] = {
        {"chunk 11 alone", chunk(11, s32(42)), 42},
        {"after other chunks", chunk(2, bytes(5, 7)) + chunk(7, {}) + chunk(11, s32(-5)), -5},
        {"with more after its id", chunk(11, s32(9) + bytes(3, 1)) + chunk(4, bytes(2, 0)), 9},
        {"no chunk 11", chunk(2, s32(1)) + chunk(12, s32(3)), -1},
        {"chunk 11 shorter than its id", chunk(11, bytes(2, 1)), -1},
        {"chunk 11 cut off by the end", cut, -1},
        {"a chunk running past the end", past_end + chunk(11, s32(1)), -1},
        {"a header cut off", bytes(5, 0), -1},
        {"empty", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(level_file_id(c.file.data(), uint32_t(c.file.size())), c.id) << c.what;
}

// What the build's keyed level files hold for a list: the level's own file opens with its start
// properties (none in the demo), the added one is the entity section alone.
std::vector<uint8_t> yard_file_bytes(const u_vector<weak_ref>& list, bool level_bin) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed));
        if (level_bin) w->write_section(0, "startup");
        entity_manager::write_entities_params(*w, list);
        w->finish();
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// The level object and the entity manager over the packed demo content (the tests run in the build
// folder, below which the build packs it).
struct level_load : ::testing::Test {
    void SetUp() override {
        if (!object_factory_find(make_clsid("G_LEVEL "))) {
            register_class_families();
            registered = true;
        }
        demo.emplace();
        ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
        saved_entities = g_entity_manager;
        g_entity_manager = &manager;
        mismatches_before = archive_key_mismatches();
    }
    void TearDown() override {
        if (g_level) manager.unload();
        g_entity_manager = saved_entities;
        demo.reset();
        if (registered) object_factory_clear();
    }
    server_entity_manager manager;
    entity_manager* saved_entities = nullptr;
    uint32_t mismatches_before = 0;
    std::optional<test_support::content_root_scope> demo;
    bool registered = false;
    test_support::log_recorder log;
};

TEST_F(level_load, aLevelTakesItsNameFolderAndIdAndReplacesThePreviousOne) {
    manager.load_level("Ulmar\\000", nullptr);
    igame_level* first = g_level;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g_engine.level, static_cast<isession_level*>(first));
    EXPECT_EQ(first->name, "Ulmar\\000");
    EXPECT_EQ(first->folder, "content\\maps\\Ulmar\\000\\");
    EXPECT_STREQ(current_level_path.c_str(), "content\\maps\\Ulmar\\000\\");
    EXPECT_STREQ(debug_level_path(), current_level_path.c_str()) << "crash reports name the level";
    EXPECT_EQ(first->level_id, 0);
    EXPECT_TRUE(log.has_line("loading content\\maps\\Ulmar\\000\\level"));
    for (const char* phase : {" - connect", " - preload", " - level-desc"})
        EXPECT_TRUE(log.contains(phase)) << phase;

    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_EQ(g_level->name, "demo\\yard");
    EXPECT_EQ(g_level->level_id, 1);
    EXPECT_STREQ(current_level_path.c_str(), "content\\maps\\demo\\yard\\");
    EXPECT_STREQ(manager.level_name.c_str(), "demo\\yard");
}

// With a physics scene the yard's zone becomes a trigger actor there: switched on by its
// configuration, answering its own ray tests, and never in the way of the world's ray queries.
TEST_F(level_load, theYardsZoneIsATriggerActorOfTheSceneThatTheWorldsRaysPassThrough) {
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    const cform_zone* zone = static_cast<const cform_zone*>(manager.get_by_id(5).get<uobject>());
    ASSERT_TRUE(zone && zone->form());
    cform_restrictor& form = *zone->form();
    ASSERT_NE(form.actor(), nullptr);
    EXPECT_EQ(form.actor()->get_scene(), g_physics_world->main_scene());
    EXPECT_EQ(form.actor_shape_count(), 2u);
    EXPECT_TRUE(form.is_ray_testable());
    EXPECT_FALSE(form.is_obstacle());
    EXPECT_FALSE(log.contains("is not taken by a form")) << "no operation missed the zone's form";
    EXPECT_FALSE(log.contains("cannot be read"));

    // Through the sphere at (0, 1, 0) of radius 2.
    collision_ray ray;
    ray.origin = {-10, 1, 0};
    ray.dir = {1, 0, 0};
    ray.range = 20;
    ray.mask = 0x60000;
    ray_hit hit;
    EXPECT_FALSE(ray_query_nearest(ray, nullptr, hit, {}, {}));
    EXPECT_EQ(hit.distance, 20.0f);
    EXPECT_TRUE(form.ray_test(ray, {}));
    manager.unload();
    cnx_world_destroy();
}

// A level whose folder lacks "level" or "level.bin" is reported, goes no further and sends the game
// back to the menu level (which itself missing queues nothing).
TEST_F(level_load, aLevelWithoutItsFilesIsReportedAndReturnsToTheMenuLevel) {
    test_support::temp_folder tree("level-load");
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(tree.write("content/maps/nobin/level", std::string("\x0b\0\0\0\4\0\0\0\7\0\0\0", 12)));
    demo.reset();
    demo.emplace(tree.root());
    static std::vector<std::string> maps;
    maps.clear();
    console* c = console::instance();
    c->run_queue();
    cmd_base* real = c->find("change_map");
    cmd_func stand_in("change_map", [](const char* args) { maps.push_back(args ? args : ""); });
    const struct {
        const char* level;
        int32_t level_id;
        bool desc_read;
        bool returns;
    } cases[] = {
        {"nowhere\\000", -1, false, true}, {"nobin", 7, true, true}, {"Ulmar\\000", -1, false, false}};
    for (const auto& k : cases) {
        log.clear();
        maps.clear();
        manager.load_level(k.level, nullptr);
        c->run_queue();
        ASSERT_NE(g_level, nullptr);
        EXPECT_EQ(g_level->level_id, k.level_id) << k.level;
        EXPECT_TRUE(log.has_line(std::string("!Cannot find level [") + k.level + "]")) << k.level;
        EXPECT_EQ(log.contains(" - level-desc"), k.desc_read) << k.level;
        EXPECT_FALSE(log.contains(" - load dynamic bin")) << k.level;
        EXPECT_FALSE(log.contains(" - motions")) << k.level;
        EXPECT_EQ(maps, k.returns ? std::vector<std::string>{"Ulmar\\000"} : std::vector<std::string>{})
            << k.level;
    }
    c->remove(&stand_in);
    if (real) c->add(real);
}

TEST_F(level_load, theLevelNamedEmptyEndsItsPreloadWithoutNameOrFolder) {
    test_support::temp_folder tree("level-load");
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(tree.write("content/maps/empty/level", std::string("\x0b\0\0\0\4\0\0\0\3\0\0\0", 12)));
    demo.reset();
    demo.emplace(tree.root());
    igame_level* l = game_new<igame_level>(16);
    ASSERT_TRUE(l->preload("empty"));
    EXPECT_EQ(l->level_id, 3) << "its own folder's level file was read";
    EXPECT_EQ(l->name, "");
    EXPECT_EQ(l->folder, "content\\maps\\");
    EXPECT_TRUE(log.contains(" - mp_class_types"));
    delete l;
}

// A damaged file fails its own pass with one line naming it; what it read before the damage stays.
TEST_F(level_load, aDamagedEntityFileKeepsTheEntitiesReadBeforeIt) {
    ref_ptr<memory_reader> yard = vfs::instance()->read_file("content\\maps\\demo\\yard\\level.bin");
    ASSERT_TRUE(yard);
    // Where the yard's last record begins: the length of the file without it.
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    ASSERT_GE(g_level->entities.size(), 6u);
    u_vector<weak_ref> five;
    for (uint32_t i = 0; i < 5; ++i)
        five.push_back(g_level->entities[i]);
    const size_t last_record = yard_file_bytes(five, true).size();
    ASSERT_LT(last_record + 3, size_t(yard->size));
    test_support::temp_folder tree("level-load");
    ASSERT_TRUE(tree.ok());
    const std::string whole(reinterpret_cast<const char*>(yard->data), size_t(yard->size));
    ASSERT_TRUE(tree.write("content/maps/cut/level", std::string("\x0b\0\0\0\4\0\0\0\5\0\0\0", 12)));
    // Cut inside the last record's header.
    ASSERT_TRUE(tree.write("content/maps/cut/level.bin", whole.substr(0, last_record + 3)));
    demo.reset();
    demo.emplace(tree.root());
    log.clear();
    manager.load_level("cut", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_EQ(g_level->entities.size(), 5u);
    uint32_t reports = 0;
    for (const std::string& l : log.lines())
        reports += l.rfind("!G level file [", 0) == 0;
    EXPECT_EQ(reports, 1u);
    EXPECT_TRUE(log.has_line("!G level file [content\\maps\\cut\\level.bin] is damaged"));
    EXPECT_TRUE(log.contains(" - callbacks & patchbase")) << "the load goes on past a damaged file";
}

// The demo yard's entity files, keyed as the build compiled them, spawn whole when the level loads
// (the added file after the level's own) and are written back byte for byte.
TEST_F(level_load, theDemoYardSpawnsBothFilesWholeAndWritesThemBackAsBuilt) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_TRUE(log.has_line("loading entities of content\\maps\\demo\\yard\\level.bin"));
    EXPECT_TRUE(log.has_line("loading entities of content\\maps\\demo\\yard\\level.add.bin"));
    ASSERT_EQ(g_level->entities.size(), 9u);
    manager.process_links();
    uobject* crate = manager.get_by_id(1).get<uobject>();
    uobject* lamp = manager.get_by_id(2).get<uobject>();
    ASSERT_TRUE(crate && lamp);
    EXPECT_STREQ(crate->name.c_str(), "yard_crate");
    EXPECT_FALSE(crate->model) << "headless: no model is made, and its name is written back below";
    EXPECT_EQ(lamp->parent.get<uobject>(), crate);
    EXPECT_NE(manager.get_by_id(6).get<uobject>()->own_script, nullptr) << "its own script, without blocks";
    const cform_zone* zone = static_cast<const cform_zone*>(manager.get_by_id(5).get<uobject>());
    ASSERT_TRUE(zone && zone->form());
    EXPECT_EQ(zone->form()->shape_count(), 2u) << "a sphere and a box";
    base_zone* restrictor = uobject_cast<base_zone>(manager.get_by_id(5).get<uobject>());
    ASSERT_NE(restrictor, nullptr);
    EXPECT_EQ(restrictor->zone_type(), 3u);
    EXPECT_EQ(g_level->zones.zone_count(), 1u) << "the zone is registered under its type";
    centity* upper = uobject_cast<centity>(manager.find_by_name(str_shared("crate_a")).get<uobject>());
    centity* lower = uobject_cast<centity>(manager.find_by_name(str_shared("crate_b")).get<uobject>());
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->id, 20u);
    EXPECT_EQ(upper->entity_flags & entity_physics, entity_physics);
    EXPECT_EQ(upper->collision_group(), 1u);
    ASSERT_EQ(upper->ph_links.size(), 1u);
    EXPECT_EQ(upper->ph_links[0].other, lower->id) << "the upper crate hangs on the lower";
    EXPECT_TRUE(lower->ph_links.empty());
    uobject* added = g_level->entities[g_level->entities.size() - 1].get<uobject>();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added, manager.find_by_name(str_shared("yard_added_box")).get<uobject>());
    EXPECT_EQ(added->id, 100u);
    EXPECT_EQ(g_engine.load_kind, 0u) << "the load kind is back";
    EXPECT_EQ(archive_key_mismatches(), mismatches_before) << "every key and tag as the readers asked";

    const struct {
        const char* file;
        uint32_t first, count;
    } files[] = {{"content\\maps\\demo\\yard\\level.bin", 0, 8},
                 {"content\\maps\\demo\\yard\\level.add.bin", 8, 1}};
    for (const auto& f : files) {
        ref_ptr<memory_reader> built = vfs::instance()->read_file(f.file);
        ASSERT_TRUE(built) << f.file;
        u_vector<weak_ref> list;
        for (uint32_t i = f.first; i < f.first + f.count; ++i)
            list.push_back(g_level->entities[i]);
        const std::vector<uint8_t> back = yard_file_bytes(list, f.first == 0);
        ASSERT_EQ(back.size(), size_t(built->size)) << f.file;
        EXPECT_EQ(std::memcmp(back.data(), built->data, back.size()), 0) << f.file;
    }
}

// The percentage as it stands at each line the load logs, repeats dropped.
std::vector<uint32_t>* g_percents = nullptr;
void sample_percent(const char*) {
    if (!g_percents) return;
    const uint32_t p = g_engine.loading_percent.load();
    if (g_percents->empty() || g_percents->back() != p) g_percents->push_back(p);
}

// Whether `want` appears in `lines` in its order (other lines may sit between them), each line
// naming its phase at its end.
bool phases_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    size_t next = 0;
    for (const std::string& l : lines)
        if (next < want.size() && l.size() >= want[next].size() + 3 &&
            l.compare(l.size() - want[next].size() - 3, std::string::npos, " - " + want[next]) == 0)
            ++next;
    return next == want.size();
}

TEST_F(level_load, phasesAndPercentagesFollowTheLoadWithOrWithoutAnAddedFile) {
    static bool added = (log_add_listener(&sample_percent), true);
    (void)added;
    const struct {
        const char* level;
        uint32_t entity_passes;
        std::vector<uint32_t> percents;
    } cases[] = {
        {"demo\\yard", 2, {17, 34, 41, 55, 69, 67, 83}},
        {"demo\\shed", 1, {17, 34, 41, 55, 67, 83}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> percents;
        log.clear();
        g_percents = &percents;
        manager.load_level(c.level, nullptr);
        g_percents = nullptr;
        sample_percent(nullptr);
        percents.push_back(g_engine.loading_percent.load());
        if (percents.size() > 1 && percents[percents.size() - 2] == percents.back()) percents.pop_back();
        EXPECT_EQ(percents, c.percents) << c.level;
        std::vector<std::string> want = {
            "connect", "preload",  "level-desc", "render-misc",   "decals",
            "l-env",   "v-env",    "l-occ",      "hud",           "PhysX: data loading",
            "bullets", "speeches", "suit_types", "mp_class_types"};
        for (uint32_t i = 0; i < c.entity_passes; ++i)
            want.push_back("load dynamic bin");
        for (const char* p : {"motions", "skeleton+fx", "callbacks & patchbase"})
            want.push_back(p);
        const std::vector<std::string> lines = log.lines();
        EXPECT_TRUE(phases_in_order(lines, want)) << c.level;
        uint32_t passes = 0;
        for (const std::string& l : lines)
            passes += l.find(" - load dynamic bin") != std::string::npos;
        EXPECT_EQ(passes, c.entity_passes) << c.level;
    }
}

TEST_F(level_load, theUpdateCounterGrowsWhileTheGameRunsOrASaveLoads) {
    manager.load_level("demo\\yard", nullptr);
    igame_level* level = g_level;
    ASSERT_NE(level, nullptr);
    const struct {
        uint32_t state;
        uint32_t grows;
    } cases[] = {{engine_state_running, 1},
                 {engine_state_save_load, 1},
                 {engine_state_wait_key, 0},
                 {engine_state_map_load, 0},
                 {engine_state_startup, 0}};
    for (const auto& c : cases) {
        const uint32_t before = level->frames_since_start;
        level->frame_update(c.state);
        EXPECT_EQ(level->frames_since_start, before + c.grows) << "state " << c.state;
        EXPECT_EQ(level->frames_since_load, level->frames_since_start);
    }
}

TEST(level_name, anEmptyNameIsTheMapsFolder) {
    igame_level* l = game_new<igame_level>(16);
    l->set_name("");
    EXPECT_EQ(l->folder, "content\\maps\\");
    EXPECT_STREQ(current_level_path.c_str(), "content\\maps\\");
    delete l;
}

// ---- the network session ---------------------------------------------------------------------------

TEST(net_session_offline, opensWithoutAnAddressAndEndsWithResetZero) {
    net_session s;
    EXPECT_EQ(s.own_slot(), 0xFFFFFFFFu);
    test_support::log_recorder log;
    // Only this machine's games are joined.
    EXPECT_FALSE(s.open("10.0.0.1"));
    EXPECT_TRUE(log.has_line("[net] join refused: [10.0.0.1] is not a local address"));
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(g_engine.network, 0) << "a refused join leaves the game as it was";
    ASSERT_TRUE(s.open(nullptr));
    EXPECT_TRUE(s.is_offline());
    EXPECT_EQ(s.own_slot(), 0u);
    EXPECT_TRUE(s.open(nullptr)) << "an open session keeps going";
    s.reset(1);
    EXPECT_EQ(s.own_slot(), 0u) << "a restart keeps the session";
    s.reset(0);
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.own_slot(), 0xFFFFFFFFu);
}

// ---- camera tracks -----------------------------------------------------------------------------

int g_ends = 0;
void count_end(void*) {
    ++g_ends;
}

camera_track make_track(float start, float end, uint16_t flags) {
    camera_track t;
    t.time_start = start;
    t.time_end = end;
    t.flags = flags;
    return t;
}

TEST(camera_track_run, aTrackPlaysToItsEndAndALoopedOneWraps) {
    camera_track once = make_track(1.0f, 3.0f, 0);
    camera_track_player p;
    p.bind(&once);
    EXPECT_FLOAT_EQ(p.track_time, 1.0f);
    EXPECT_TRUE(p.update(5.0f)) << "an unstarted track keeps its clock";
    EXPECT_FLOAT_EQ(p.track_time, 1.0f);
    p.start_at(0.5f);
    EXPECT_FLOAT_EQ(p.track_time, 2.0f);
    EXPECT_TRUE(p.update(1.0f));
    EXPECT_FALSE(p.update(0.5f));
    EXPECT_FLOAT_EQ(p.track_time, 3.0f);
    EXPECT_NE(p.state & camera_track_player::state_finished, 0u);
    EXPECT_FALSE(p.is_started());

    camera_track looped = make_track(0.0f, 2.0f, camera_track_looped);
    camera_track_player l;
    l.bind(&looped);
    l.start_at(0.0f);
    EXPECT_TRUE(l.update(2.5f));
    EXPECT_FLOAT_EQ(l.track_time, 0.0f);
    EXPECT_EQ(l.state & camera_track_player::state_finished, 0u);
}

TEST(camera_track_run, theManagerRunsTheEndCallbackOnceWhenTheTrackIsSwept) {
    camera_track t = make_track(0.0f, 1.0f, 0);
    camera_manager* m = camera_manager::create();
    ASSERT_NE(m, nullptr);
    auto* p = game_new<camera_track_player>(8);
    p->bind(&t);
    p->start_at(0.0f);
    p->set_on_end(delegate(nullptr, function_address(&count_end)));
    ASSERT_TRUE(m->add(p));
    g_ends = 0;
    m->update(0.6f);
    EXPECT_EQ(g_ends, 0);
    EXPECT_EQ(m->playing_count(), 1u);
    m->update(0.6f);
    EXPECT_EQ(g_ends, 1);
    EXPECT_EQ(m->playing_count(), 0u);
    m->update(0.6f);
    EXPECT_EQ(g_ends, 1);
    camera_manager::destroy(m);
}

// ---- the game object's hooks -------------------------------------------------------------------------

int g_bench_ends = 0;
void bench_end() {
    ++g_bench_ends;
}

struct game_hooks : ::testing::Test {
    void SetUp() override {
        if (!object_factory_find(make_clsid("CAM_TRACK"))) {
            register_class_families();
            registered = true;
        }
        demo.emplace();
        saved_create = g_engine.object_create_cb;
        g_engine.object_create_cb = &create_object_by_class;
        saved_root = g_core.save_roots[0];
        g_core.save_roots[0] = user.root();
    }
    void TearDown() override {
        g_camera_tracks.free();
        g_engine.object_create_cb = saved_create;
        g_core.save_roots[0] = saved_root;
        demo.reset();
        if (registered) object_factory_clear();
    }
    cgame game;
    test_support::temp_folder user{"saves"};
    std::optional<test_support::content_root_scope> demo;
    std::string saved_root;
    void* (*saved_create)(uint32_t, uint32_t) = nullptr;
    bool registered = false;
};

TEST_F(game_hooks, theBenchmarkTrackComesFromTheLibraryAndEndsThroughTheCallback) {
    ASSERT_TRUE(game_libraries_load());
    ASSERT_NE(game.records.cameras, nullptr);
    EXPECT_FALSE(game.play_benchmark_track("levels_tracks\\nowhere_benchmark", &bench_end));
    ASSERT_TRUE(game.play_benchmark_track("levels_tracks\\yard_benchmark", &bench_end));
    EXPECT_EQ(game.records.cameras->playing_count(), 1u);
    // A second start finds the playing track.
    ASSERT_TRUE(game.play_benchmark_track("levels_tracks\\yard_benchmark", &bench_end));
    EXPECT_EQ(game.records.cameras->playing_count(), 1u);
    g_bench_ends = 0;
    game.records.cameras->update(2.9f);
    EXPECT_EQ(g_bench_ends, 0);
    game.records.cameras->update(0.2f);
    EXPECT_EQ(g_bench_ends, 1);
    EXPECT_EQ(game.records.cameras->playing_count(), 0u);
}

storage_ref buffer_of(const bytes& b) {
    storage_ref r(memory_writer::create());
    r->wb.write(b.data(), uint32_t(b.size()));
    return r;
}

TEST_F(game_hooks, aSavedGameLoadsByNameFromTheUserFolder) {
    ASSERT_TRUE(user.ok());
    save_data s;
    s.header.data = buffer_of({});
    write_save_header(s.header.data.get(), "demo\\yard", game.build_tag());
    s.state = save_state_filled;
    // One entity's chunk (size, id, state); no entity has the id, so nothing takes it.
    bytes entity;
    put(entity, 102);
    entity.push_back(7);
    entity.push_back(0);
    entity.insert(entity.end(), 100, 1);
    ASSERT_TRUE(s.add_chunk(buffer_of(entity), buffer_of(bytes(30, 2))));
    ASSERT_TRUE(save_pack(s, 0));
    ASSERT_TRUE(save_write_file(s, (user / "slot_1").c_str()));

    test_support::log_recorder log;
    ASSERT_TRUE(game.load_saved_game("slot_1", 0));
    EXPECT_EQ(game.records.save.packed.state, uint32_t(save_state_packed));
    EXPECT_TRUE(game.load_saved_game(nullptr, 0)) << "the save in memory loads again";

    EXPECT_FALSE(game.load_saved_game("missing", 0));
    EXPECT_TRUE(log.contains("saved game 'missing' cannot be read"));
    // A damaged container is refused and the current save stays.
    ASSERT_TRUE(user.write("slot_2", std::string("DEZP garbage that is no container")));
    EXPECT_FALSE(game.load_saved_game("slot_2", 0));
    EXPECT_EQ(game.records.save.packed.state, uint32_t(save_state_packed));
    EXPECT_FALSE(game.load_saved_game("../slot_1", 0)) << "names stay in the user folder";
}

} // namespace
