// The level load's least form (the "G_LEVEL " object, its name and folder, the "level" file's
// chunk 11, the update counter), the offline network session, the camera track's run to its end
// callback, the benchmark's track and the saved-game load by name.
#include "testing/anim_test_clock.h"
#include "animation/data/sequence_set.h"
#include "animation/facial/facial_controller.h"
#include "animation/resources/facefx_platform_kit.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "animation/graph/anim_transition.h"
#include "animation/graph/double_node.h"
#include "animation/graph/sources/gesture_motion_node.h"
#include "animation/graph/two_input_node.h"
#include "animation/graph/forwarding_node.h"
#include "animation/graph/sources/locomotion_state_node.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/blenders/multi_blender_node.h"
#include "animation/graph/blenders/random_chooser_node.h"
#include "animation/graph/state_node.h"
#include "animation/graph/transitions/dg_transition_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/matrix_inverse.h"
#include "core/save/save_data.h"
#include "game/session/save/player_image.h"
#include "game/session/save/save_files.h"
#include "core/storage/storage_data.h"
#include "core/vfs/vfs.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/forms/cform_restrictor.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "physics/world/queries/spatial_db.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "platform/physics_sdk/px_sdk.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/entity/cform_zone.h"
#include "game/entity/uobject/uobject.h"
#include "game/world/world_classes.h"
#include "physics/cloth/cloth_service.h"
#include "physics/cloth/cloth_shell.h"
#include "game/game_libinit.h"
#include "game/level/environment/environment_records.h"
#include "animation/data/material_lookup.h"
#include "animation/data/motion.h"
#include "animation/data/motion_track.h"
#include "animation/playback/graph_animator.h"
#include "game/level/game_mtl_library.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/level/igame_level.h"
#include "game/entity/hud_sequence_player.h"
#include "game/items/chud_item.h"
#include "game/items/item_classes.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/cover_poses.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "game/npc/actor/actor_camera.h"
#include "game/devices/device_classes.h"
#include "game/session/color_anim.h"
#include "core/math/color.h"
#include "urender/scene/lighting/light_desc.h"
#include "game/player/inventory/player_inventory.h"
#include "game/game_commands.h"
#include "game/weapons/weapon_classes.h"
#include "game/session/physics_glue.h"
#include "game/entity/entity_physics_links.h"
#include "physics/shells/fixed_joint.h"
#include "urender/settings/render_services.h"
#include "game/session/uobject_session_services.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "core/refs/object_links.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/tests/level/recording_hud.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "game/session/save/save_files.h"
#include "game/weapons/bullets/bullet_desc.h"
#include "game/weapons/weapon_parts.h"
#include "urender/front/crender.h"
#include "urender/front/level_picture.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_names.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "urender/models/visual.h"
#include "game/entity/entity_classes.h"
#include "core/compression/half.h"
#include "game/npc/npc_classes.h"
#include "game/monsters/monster_classes.h"
#include "ai/monsters/harpy_brain.h"
#include "ai/monsters/nosalis_brain.h"
#include "ai/monsters/harpy_perches.h"
#include "ai/covers/cover_link_record.h"
#include "ai/motors/ai_step_planned_motor.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/groups/brain_group.h"
#include "ai/groups/human_squad.h"
#include "ai/brain/client_state.h"
#include "ai/brain/condition_set.h"
#include "core/math/engine_random.h"
#include "game/object/class_ids.h"
#include "game/weapons/bullets/hit_desc.h"
#include "testing/archive_bytes.h"
#include "game/session/vs_value_link_resolver.h"
#include "core/values/vs_value_links.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/sound_library_fixture.h"
#include "animation/model/model_resource.h"
#include "core/containers/sorted_pairs.h"
#include "testing/temp_folder.h"

#include "vs/registry/block_registry.h"
#include <atomic>
#include <string>
#include <set>
#include <vector>
#include <chrono>
#include <mutex>
#include <thread>
#include <type_traits>
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/logic/logic_services.h"

#include <gtest/gtest.h>

#include <cfloat>

#include <functional>

#include <algorithm>
#include <tuple>

#include <cmath>

#include "core/log/debug_backend.h"

#include <cmath>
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
// unhung: an entity the file hangs at a locator, which a headless load (no models) could not hang
// on its parent; it is written as the file has it (its parent's id and the locator in its header).
struct unhung_record {
    const uobject* entity = nullptr;
    uint16_t parent_id = 0xFFFF;
    const char* locator = "";
};
std::vector<uint8_t> yard_file_bytes(const u_vector<weak_ref>& list, bool level_bin,
                                     const std::vector<unhung_record>& unhung = {}) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed));
        if (unhung.empty()) {
            entity_manager::write_entities_params(*w, list);
        } else {
            // The writer's own layout, with those headers as the file gives them.
            w->write_section(0, "entities_params");
            entity_manager::write_list_version(*w);
            ref_ptr<archive_array> records = w->open_inline_array(0, "entities", "rec_%04d", list.size());
            for (uint32_t i = 0; records && i < list.size(); ++i) {
                uobject* e = list[i].get<uobject>();
                char name[16];
                std::snprintf(name, sizeof name, "rec_%04d", int(i));
                w->write_section(0, name);
                const unhung_record* u = nullptr;
                for (const unhung_record& r : unhung)
                    if (r.entity == e) u = &r;
                if (!u) {
                    entity_manager::write_entity_record(e, *w);
                    continue;
                }
                entity_header_t h;
                h.class_id = e->params->class_id;
                h.static_data_key = e->params->key;
                h.locator = str_shared(u->locator);
                h.id = e->id;
                h.parent_id = u->parent_id;
                write_entity_header(*w, h);
                e->save_config(*w);
            }
        }
        w->finish();
    }
    std::vector<uint8_t> out(storage->bytes(), storage->bytes() + storage->content_length());
    if (!level_bin) return out;
    // The level's own file opens with its start properties: those bytes as built, read through by
    // the level's reader, then the entities (past the writer's own flags byte).
    ref_ptr<memory_reader> built = vfs::instance()->read_file("content\\maps\\demo\\yard\\level.bin");
    ref_ptr<archive_stream> a = built ? archive_open(built) : ref_ptr<archive_stream>();
    if (!a || !g_level || !g_level->load_properties(*a)) return {};
    const size_t startup = size_t(built->size) - a->bytes_left(0);
    std::vector<uint8_t> whole(built->data, built->data + startup);
    whole.insert(whole.end(), out.begin() + 1, out.end());
    return whole;
}

// Effects that play from the moment they start, so that an entity's particles are live.
struct live_particles : particle_effect {
    explicit live_particles(const str_shared& n) : effect_name(n) {}
    str_shared effect_name;
    const str_shared& name() const override { return effect_name; }
    bool is_playing() const override { return true; }
    bool is_finished() const override { return false; }
    bool is_alive() const override { return true; }
    void start(const matrix&, const vec3f&, bool) override {}
    void restart(const matrix&) override {}
    void stop(uint32_t) override {}
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 0.5f; }
};
struct particle_maker : crender {
    std::vector<std::string> made;
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        made.push_back(name.c_str());
        return ref_ptr<particle_effect>(new live_particles(name));
    }
};

// The level object and the entity manager over the packed demo content (the tests run in the build
// folder, below which the build packs it).
struct level_load : ::testing::Test {
    void SetUp() override {
        if (!object_factory_find(make_clsid("G_LEVEL "))) {
            register_class_families();
            // The yard's entities carry scripts of their own, which read through the block classes.
            register_script_blocks();
            registered = true;
        }
        demo.emplace();
        ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
        // The class types read one limit per ammunition type of the game's tables.
        if (!g_game) {
            game.emplace();
            game->tables.load_all();
            g_game = &*game;
        }
        saved_entities = g_entity_manager;
        g_entity_manager = &manager;
        // Links resolve through the entity manager, as the game's start-up installs it.
        saved_links = object_links_entity_services();
        object_links_set_entity_services(&entity_manager_link_services());
        mismatches_before = archive_key_mismatches();
        world_before = g_physics_world;
    }
    void TearDown() override {
        if (g_level) manager.unload();
        // A world a test made goes with it: the next test finds the process as this one did.
        if (g_physics_world && g_physics_world != world_before) cnx_world_destroy();
        object_links_set_entity_services(saved_links);
        g_entity_manager = saved_entities;
        if (game) {
            g_game = nullptr;
            game.reset();
        }
        demo.reset();
        if (registered) object_factory_clear();
    }
    // The yard loaded, its player's hands holding the weapon the level gave (as the player's first
    // update does); the player's inventory, null when the level's player runs the plain one.
    player_inventory* load_yard_player() {
        manager.load_level("demo\\yard", nullptr);
        if (!g_level) return nullptr;
        manager.process_links();
        human* player = uobject_cast<human>(manager.get_by_id(10).get<uobject>());
        if (!player) return nullptr;
        player->poll_saved_weapon();
        inventory* inv = player->get_inventory();
        return inv && inv->is_player_inventory() ? static_cast<player_inventory*>(inv) : nullptr;
    }
    uobject* named(const char* n) { return manager.find_by_name(str_shared(n)).get<uobject>(); }
    // Two fighters of the built arena by name, each a human with its brain.
    void find_fighters(const char* const (&names)[2], human* (&fighters)[2], human_brain_unit* (&brains)[2]) {
        for (int i = 0; i < 2; ++i) {
            fighters[i] = uobject_cast<human>(named(names[i]));
            ASSERT_NE(fighters[i], nullptr) << names[i];
            brains[i] = fighters[i]->human_brain();
            ASSERT_NE(brains[i], nullptr) << names[i];
        }
    }
    server_entity_manager manager;
    entity_manager* saved_entities = nullptr;
    entity_link_services* saved_links = nullptr;
    uint32_t mismatches_before = 0;
    cnx_world_base* world_before = nullptr;
    std::optional<test_support::content_root_scope> demo;
    std::optional<cgame> game;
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

// A script asking the yard guard's posture hears its mental mode on the free/alert/danger scale and
// whether a death now would be quiet; a living guard is not "brought back" by a resurrection.
TEST_F(level_load, theYardGuardsPostureShowsItsModeAndDeathKindAndALivingOneIsNotResurrected) {
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    test_support::log_recorder log;
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    const weak_ref ref = manager.find_by_name(str_shared("yard_npc_guard"));
    auto* guard = uobject_cast<base_npc>(ref.get<uobject>());
    vs_trigger_sources* sources = vs_get_trigger_sources();
    ASSERT_TRUE(guard && guard->brain && sources);
    struct row {
        uint8_t mental, mode;
    } rows[] = {{base_brain_unit::mental_free, 0},   {base_brain_unit::mental_light_alert, 0},
                {base_brain_unit::mental_alert, 1},  {base_brain_unit::mental_uber_alert, 1},
                {base_brain_unit::mental_danger, 2}, {base_brain_unit::mental_invalid, 255}};
    for (const row& c : rows) {
        guard->brain->mental_state = c.mental;
        vs_npc_posture p;
        ASSERT_TRUE(sources->npc_posture(ref, p));
        EXPECT_EQ(p.mental, c.mode) << int(c.mental);
    }
    guard->brain->mental_state = base_brain_unit::mental_free;
    // Never hit, it would die quietly; hit just now in a fight older than its interval, loudly.
    const uint32_t saved_ms = g_engine.timer.game_ms;
    g_engine.timer.game_ms = 600000;
    vs_npc_posture quiet, loud;
    ASSERT_TRUE(sources->npc_posture(ref, quiet));
    EXPECT_TRUE(quiet.silent_death);
    const npc_combat_params* cp = guard->brain->combat_params();
    const uint32_t interval = cp ? cp->silent_death_interval : 0u;
    ASSERT_LT(interval, 500000u);
    guard->brain->last_hit.first_time = 600000 - interval - 1;
    guard->brain->last_hit.last_time = 600000;
    ASSERT_TRUE(sources->npc_posture(ref, loud));
    EXPECT_FALSE(loud.silent_death);
    guard->brain->last_hit.reset(0xFF);
    g_engine.timer.game_ms = saved_ms;
    // Alive, it keeps its health and nothing is said of it.
    const float health = guard->health;
    ASSERT_GT(health, 1.0f);
    EXPECT_FALSE(guard->vs_resurrect());
    EXPECT_EQ(guard->health, health);
    EXPECT_FALSE(log.contains("is brought back to life"));
}

// With a physics scene the yard's two crates get bodies of the default box that fall (headless, they
// show no model whose skeleton their physics model could bind to; the level's mesh reaches the
// scene only once the game hands the collision files to the world).
TEST_F(level_load, theYardsCratesGetBodiesThatFall) {
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    test_support::log_recorder log;
    // The shell's attachment complaint is a development message, not a log line.
    test_support::debug_msg_recorder said;
    manager.load_level("demo\\yard", nullptr);
    centity* crates[2] = {uobject_cast<centity>(manager.find_by_name(str_shared("crate_a")).get<uobject>()),
                          uobject_cast<centity>(manager.find_by_name(str_shared("crate_b")).get<uobject>())};
    float start[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(crates[i], nullptr);
        cphysics_shell* s = crates[i]->get_physics_shell();
        ASSERT_NE(s, nullptr) << i;
        ASSERT_EQ(s->element_count(), 1u);
        EXPECT_NEAR(s->mass(), 375.0f, 0.01f);
        px::scene_read_lock g(g_physics_world->main_scene());
        start[i] = s->element(0)->actor()->global_pose().p.y;
        matrix m;
        crates[i]->get_xform(m);
        EXPECT_FLOAT_EQ(start[i], m.m[3][1]) << "the body starts where its crate stands: " << i;
    }
    EXPECT_FALSE(log.contains("!G: Physics shell"));
    EXPECT_FALSE(said.contains("!G: Physics shell"));
    for (int f = 0; f < 30; ++f) {
        for (centity* c : crates)
            c->get_physics_shell()->wake_up();
        g_physics_world->step_now();
    }
    for (int i = 0; i < 2; ++i) {
        px::rigid_dynamic* body = crates[i]->get_physics_shell()->element(0)->actor()->as_dynamic();
        px::scene_read_lock g(g_physics_world->main_scene());
        EXPECT_LT(body->global_pose().p.y, start[i] - 0.5f) << i;
        EXPECT_LT(body->linear_velocity().y, -1.0f) << i;
    }
    // The configuration carries the shell's state, and loading it builds the shell again.
    centity& c = *crates[0];
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                    [&](archive_stream& w) { c.save_config(w); });
    c.destroy_physics_shell();
    ASSERT_EQ(c.get_physics_shell(), nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(c.load_config(*r, entity_list_version));
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(r->key_mismatches(), 0u);
    ASSERT_NE(c.get_physics_shell(), nullptr);
    EXPECT_EQ(c.get_physics_shell()->element_count(), 1u);
    EXPECT_FALSE(log.contains("!G: Physics shell"));
    EXPECT_FALSE(said.contains("!G: Physics shell"));
    EXPECT_FALSE(log.contains("saved state"));
    manager.unload();
    cnx_world_destroy();
}

TEST_F(level_load, theYardsFlagHangsItsClothWhereItStandsAndParksItWhenTheLevelGoes) {
    // The flag's cloth takes its render model's name.
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    auto* flag = uobject_cast<soft_entity>(manager.find_by_name(str_shared("yard_flag")).get<uobject>());
    ASSERT_NE(flag, nullptr);
    ASSERT_NE(flag->cloth(), nullptr) << "the flag's model names its cloth";
    ASSERT_NE(g_physics_world->active_cloths(), nullptr);
    EXPECT_EQ(g_physics_world->active_cloths()->size(), 1u);
    for (int f = 0; f < 5; ++f) {
        ++g_engine.frame;
        g_physics_world->frame_update();
    }
    const cloth_vertex* v = flag->cloth_mesh().simulated();
    ASSERT_NE(v, nullptr) << "the cloth handed its particles over";
    // The model's 5 x 4 sheet, centred on its bounds, hangs at the flag's place (19, 2.5, 6).
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 20; ++i) {
        EXPECT_NEAR(v[i].position.x, 19.0f, 1.0f) << i;
        EXPECT_NEAR(v[i].position.z, 6.0f, 1.0f) << i;
        lo = std::fmin(lo, v[i].position.y), hi = std::fmax(hi, v[i].position.y);
    }
    EXPECT_LT(lo, 2.5f);
    EXPECT_GT(hi, 2.5f);
    manager.unload();
    EXPECT_EQ(g_physics_world->active_cloths()->size(), 0u) << "the going flag took its cloth out";
    // The render side lets the level's models go before this manager goes.
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The yard's stretchy figure binds its model's five parameters and two sequences; handed the player,
// it reaches and its graph follows the player's distance and direction.
TEST_F(level_load, theYardsStretchyFigureReachesForThePlayerItIsHanded) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    auto* s = uobject_cast<stretchy_object>(manager.find_by_name(str_shared("yard_stretchy")).get<uobject>());
    uobject* p = manager.find_by_name(str_shared("yard_player")).get<uobject>();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s->id, 346u);
    for (uint16_t id : s->param_ids)
        ASSERT_LT(id, s->anim_params.size()) << "the model's graph has all five parameters";
    ASSERT_GE(s->idle_sequence, 0);
    ASSERT_GE(s->stretch_sequence, 0);
    EXPECT_NE(s->idle_sequence, s->stretch_sequence);
    EXPECT_EQ(s->motion_coll, 255) << "its graph has variants, so the configured 255 stays";
    EXPECT_EQ(s->sequence.current_seq, s->idle_sequence);
    EXPECT_FLOAT_EQ(s->anim_params[s->param_ids[0]].as_fp32(), 200.0f) << "nothing to reach for yet";
    EXPECT_EQ(s->get_physics_shell(), nullptr);

    const weak_ref player = p->get_self_ref();
    s->vs_stretchy_object(&player);
    EXPECT_EQ(s->sequence.current_seq, s->stretch_sequence);
    g_engine.timer.game_ms += 50;
    ++g_engine.frame;
    s->update(50, s->world);
    const vec3f d{p->world.m[3][0] - s->world.m[3][0], p->world.m[3][1] - s->world.m[3][1],
                  p->world.m[3][2] - s->world.m[3][2]};
    EXPECT_NEAR(s->anim_params[s->param_ids[0]].as_fp32(), std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z),
                1e-3f);
    const float yaw = s->anim_params[s->param_ids[1]].as_fp32();
    EXPECT_TRUE(yaw >= -70.0f && yaw <= 70.0f) << yaw;
    s->vs_stretchy_object(nullptr);
    EXPECT_EQ(s->sequence.current_seq, s->idle_sequence);

    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The yard's animated object plays its model's sequence set by name: the walk grid blends idle and
// walk by the speed with their phases together, a one-shot's end callback comes once, and the
// entity's state brings its channels back.
struct anim_npc_ends {
    int count = 0;
    void on_end(uint32_t) { ++count; }
};

struct motion_ends {
    int count = 0;
    void on_end() { ++count; }
};

TEST_F(level_load, theYardsAnimatedObjectPlaysItsSequencesByNameAndKeepsThemInItsState) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    test_support::log_recorder log;
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    auto* npc =
        uobject_cast<canimated_entity>(manager.find_by_name(str_shared("yard_anim_npc")).get<uobject>());
    ASSERT_NE(npc, nullptr);
    EXPECT_EQ(npc->id, 140u);
    skeleton_sequence* seq = npc->skeleton_adv;
    ASSERT_NE(seq, nullptr) << "made with the set at the configuration's load";
    EXPECT_FALSE(log.contains("Can't create sequence: "));
    EXPECT_STREQ(seq->set()->name.c_str(), "demo_npc");
    EXPECT_TRUE(seq->set()->from_file);
    const skeleton* skel = npc->skeleton->get_skeleton();
    const uint16_t speed = skel->find_param(str_shared("move_speed"));
    ASSERT_LT(speed, npc->anim_params.size());
    npc->anim_params[speed].set_fp32(0.75f);
    // Declared first, in file order, then the implicit ones. Stand's link names "wave", which the
    // wave motion's implicit sequence answers before any family would.
    EXPECT_EQ(seq->find_sequence(str_shared("stand")), 0u);
    const uint32_t walk = seq->find_sequence(str_shared("walk_grid"));
    const uint32_t wave0 = seq->find_sequence(str_shared("wave0")),
                   wave1 = seq->find_sequence(str_shared("wave1"));
    ASSERT_EQ(walk, 1u);
    ASSERT_NE(wave0, skeleton_sequence::none);
    ASSERT_NE(wave1, skeleton_sequence::none);
    ASSERT_EQ(seq->set()->links.size(), 1u);
    EXPECT_EQ(seq->set()->links[0].src, 0u);
    EXPECT_EQ(seq->set()->links[0].dst, seq->find_sequence(str_shared("wave")));

    auto frame = [&] {
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        npc->update(50, npc->world);
    };
    npc->sequence.play(int32_t(walk));
    ASSERT_EQ(npc->sequence.current_seq, int32_t(walk));
    ASSERT_NE(npc->sequence.current_blend, nullptr);
    for (int i = 0; i < 8; ++i)
        frame();
    seq_blend* b = seq->find_channel(0);
    ASSERT_NE(b, nullptr);
    float weight[2] = {0.0f, 0.0f}, phase[2] = {-1.0f, -2.0f};
    for (const motion_slot& s : b->slots) {
        if (!s.motion) continue;
        const int k = skel->motion_name(s.motion->m_id) == str_shared("walk") ? 1 : 0;
        weight[k] = s.motion->weight;
        phase[k] = s.motion->time_current / s.motion->length;
    }
    EXPECT_NEAR(weight[0], 0.5f * b->amount * b->amount * (3.0f - 2.0f * b->amount), 1e-4f) << "idle";
    EXPECT_NEAR(weight[1], weight[0], 1e-5f) << "walk";
    EXPECT_NEAR(phase[0], phase[1], 1e-3f) << "in step";
    EXPECT_GT(phase[0], 0.05f);

    // A wave on its own channel ends once, on the motion's end.
    anim_npc_ends ends;
    ASSERT_NE(seq->play(1, wave1, make_member_delegate<&anim_npc_ends::on_end>(&ends), 1.0f, false, 0.0f),
              nullptr);
    for (int i = 0; i < 40; ++i)
        frame();
    EXPECT_EQ(ends.count, 1);
    // By name, as the console asks: a one-shot wave takes channel 1 with the entity's own end
    // callback, which the saved state names; a name the set lacks plays nothing.
    EXPECT_FALSE(npc->play_sequence_by_name(str_shared("no_such_sequence")));
    ASSERT_TRUE(npc->play_sequence_by_name(str_shared("wave0")));
    frame();
    ASSERT_NE(seq->find_channel(1), nullptr);
    EXPECT_EQ(seq->find_channel(1)->seq_idx, wave0);
    EXPECT_EQ(npc->sequence.current_seq, int32_t(walk)) << "a one-shot leaves the player's sequence";

    // The entity's state keeps the walk's channel and its corners.
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { npc->save_state(w); });
    seq->stop_all();
    EXPECT_EQ(seq->find_channel(0), nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(npc->load_state(*r, 30));
    b = seq->find_channel(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->seq_idx, walk);
    uint32_t corners = 0;
    for (const motion_slot& s : b->slots)
        corners += s.motion != nullptr;
    EXPECT_EQ(corners, 2u);
    EXPECT_EQ(npc->sequence.current_seq, int32_t(walk)) << "the sequence player's own state";
    EXPECT_EQ(npc->sequence.current_blend, b);
    const seq_blend* wave = seq->find_channel(1);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->seq_idx, wave0);
    EXPECT_TRUE(wave->callback ==
                make_member_delegate<&canimated_entity::on_named_sequence_end>(npc, delegate::tag_entity))
        << "the end callback resolves by its registered name";
    EXPECT_FALSE(log.contains("!too many updates"));

    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The yard's bush idles on its model with its trigger sphere; a guard walking in rustles it aimed
// at the guard, and the rustle ends into an idle variant, also when a save came between.
// The yard's stations signal seats the crew on the mounted gun and locks it on the crate ahead: its
// bursts overheat it and it cools again, its crew using no rounds. The player seated on the
// hand-car drives it by its forward key; the yard's ride seats the player on the turning stand and
// the use lets it off. A save of the running gun loads back equal.
TEST_F(level_load, theYardsGunCrewOverheatsTheGunAndThePlayerDrivesTheHandCarByItsForwardKey) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* gun = uobject_cast<kulemet>(manager.get_by_id(328).get<uobject>());
    ASSERT_NE(gun, nullptr);
    ASSERT_NE(gun->section(), nullptr);
    EXPECT_TRUE(gun->section()->has_shooter);
    EXPECT_FLOAT_EQ(gun->section()->heat_level_cooled, 0.5f);
    EXPECT_NEAR(gun->section()->shooter.shooting.fire_interval, 0.15f, 1e-5f) << "400 rounds a minute";
    EXPECT_NE(gun->locator_firepoint, 0xFFFF);
    EXPECT_NE(gun->forward_locator, 0xFFFF);
    EXPECT_EQ(gun->cartridges.size(), 5u);
    EXPECT_EQ(gun->ammo, 100u);
    uobject* gunner = manager.get_by_id(329).get<uobject>();
    ASSERT_NE(gunner, nullptr);
    ASSERT_TRUE(gunner->parent.is_alive());
    EXPECT_EQ(gunner->parent.get<uobject>(), static_cast<uobject*>(gun));
    auto* pump_car = uobject_cast<drezina_hand>(manager.get_by_id(331).get<uobject>());
    ASSERT_NE(pump_car, nullptr);
    auto frame = [&] {
        g_engine.timer.frame_seconds = 0.05f;
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        g_level->frame_update(engine_state_running);
        // The gun's two steps as its update list would run them (this test runs no engine tasks,
        // and leaves the models' bounds alone: nothing here would take them up again).
        gun->update(50, gun->world);
        gun->update_post(50);
        pump_car->update(50, pump_car->world);
        pump_car->update_post(50);
        g_game->frame_calls().run();
        g_game->update_callbacks().run();
    };
    // The gun's gauge, on the gun, shows the barrel's heat on its needle's parameter.
    auto* gauge = uobject_cast<canimated_entity>(manager.get_by_id(333).get<uobject>());
    ASSERT_NE(gauge, nullptr);
    ASSERT_TRUE(gauge->parent.is_alive());
    EXPECT_EQ(gauge->parent.get<uobject>(), static_cast<uobject*>(gun));
    const skeleton* gauge_skeleton = gauge->skeleton ? gauge->skeleton->get_skeleton() : nullptr;
    ASSERT_NE(gauge_skeleton, nullptr);
    const uint16_t heat_param = gauge_skeleton->find_param(str_shared("temperature"));
    ASSERT_LT(heat_param, gauge->anim_params.size());
    float gauge_top = 0.0f;
    frame();
    log.clear();
    EXPECT_EQ(g_level->script_events.dispatch_signal(str_shared("yard_stations")), 1u);
    for (int f = 0; f < 200 && !log.contains("Signal: gun_hot - gun_cool"); ++f) {
        frame();
        const float shown = gauge->anim_params[heat_param].as_fp32();
        EXPECT_FLOAT_EQ(shown, gun->temperature_smooth) << "frame " << f;
        gauge_top = std::max(gauge_top, shown);
    }
    EXPECT_GT(gauge_top, gun->section()->heat_level_cooled) << "the needle rose with the heat";
    EXPECT_FALSE(log.contains("temperature gauge")) << "the gauge hangs on its gun";
    EXPECT_TRUE(log.contains("Signal: gun_fire - gun_hot"))
        << ::testing::PrintToString(log.lines()) << " crew state " << gun->state_npc << ", heat "
        << gun->temperature;
    EXPECT_TRUE(log.contains("Signal: gun_hot - gun_cool"));
    EXPECT_TRUE(gun->npc_link.is_alive()) << "the crew sits on the gun";
    EXPECT_EQ(gun->ammo, 100u) << "a crew uses no rounds";
    // The same signal seated the pumper on the pumped car and started its track: his pumping
    // alone carries it along.
    EXPECT_EQ(pump_car->npc_link.get<uobject>(), manager.get_by_id(332).get<uobject>());
    EXPECT_GT(pump_car->npc_speed, 0.0f);
    EXPECT_GT(pump_car->track_pos, 0.0f) << "speed " << pump_car->speed_;
    // The pumped car plays its motions one a body part: the track holds "default" on a channel
    // of its own.
    const skeleton* car_bones = pump_car->get_kinematics()->get_skeleton();
    ASSERT_EQ(pump_car->channels.size(), 1u);
    ASSERT_NE(pump_car->track_channel, nullptr);
    EXPECT_EQ(pump_car->channels[0].seq_idx, int32_t(pump_car->track_channel->m_id));
    EXPECT_EQ(pump_car->channels[0].channel, int32_t(pump_car->track_channel->channel));
    EXPECT_FALSE(log.contains("no block class has the id"));
    EXPECT_FALSE(log.contains("temperature gauge"));
    EXPECT_FALSE(log.contains("forward locator"));
    EXPECT_FALSE(log.contains("anim param")) << "the crews' bodies take what their stations write";
    // The belt's cartridges hide in name order once the rounds fall below the five shown.
    gun->ammo = 5;
    ASSERT_TRUE(gun->fire_once());
    const skeleton_instance* bones = gun->get_kinematics();
    ASSERT_NE(bones, nullptr);
    EXPECT_FALSE(bones->bone_visible(gun->cartridges[0]));
    EXPECT_TRUE(bones->bone_visible(gun->cartridges[1]));
    ASSERT_TRUE(gun->fire_once());
    EXPECT_FALSE(bones->bone_visible(gun->cartridges[1]));
    EXPECT_TRUE(bones->bone_visible(gun->cartridges[2]));

    // The player seated on the hand-car drives it forward by its own forward key: the car takes it
    // over (129, 130 with "show_hands"), the script's "do_next" puts it in neutral (81), forward
    // moves the lever (52) and the next "do_next" engages it (16).
    auto* car = uobject_cast<drezina_moto>(manager.get_by_id(325).get<uobject>());
    auto* player = uobject_cast<cplayer>(manager.get_by_id(10).get<uobject>());
    ASSERT_TRUE(car && player);
    ASSERT_NE(car->control(), nullptr) << "the script's driver-mode block bound the car";
    player->parent = car->get_self_ref();
    car->children.push_back(player->get_self_ref());
    station_mode& driver = *car->control();
    const bool held_before = player->held_item() != nullptr;
    driver.activate_target(car->get_self_ref());
    EXPECT_EQ(car->state, 129);
    ASSERT_NE(player->view_camera, nullptr);
    EXPECT_EQ(player->view_camera->active, camera_station) << "the rider looks through the station's camera";
    // The hands show only once the weapon the take-over put away is gone.
    inventory* hands = player->get_inventory();
    ASSERT_NE(hands, nullptr);
    for (int f = 0; f < 200 && car->state == 129; ++f) {
        hands->update_hands(hands_update{});
        frame();
        car->update_post(50);
    }
    EXPECT_EQ(car->state, 130);
    EXPECT_FALSE(player->hands_busy_any());
    EXPECT_EQ(player->held_item(), nullptr)
        << "no weapon in the hands for the ride (one before: " << held_before << ")";
    driver.on_do_next();
    EXPECT_EQ(car->state, 81);
    const float speed = car->speed_;
    EXPECT_TRUE(player->on_action_press(1, 0, 0, false));
    car->update_post(50);
    EXPECT_EQ(car->state, 52);
    driver.on_do_next();
    EXPECT_EQ(car->state, 16);
    car->update_post(50);
    EXPECT_GT(car->speed_, speed) << "forward speeds the car up";
    // Letting the rider off: "hide_hands", and the script's "do_next" gives the view back.
    car->attach_player(driver, false);
    EXPECT_EQ(car->state, 3);
    driver.on_do_next();
    EXPECT_EQ(car->state, 0);
    EXPECT_EQ(player->view_camera->active, camera_first_eye);
    // A script that goes mid-ride (its driver-mode block unbinds) lets the rider go at once with
    // his view and his hands back; the car is free for the next block.
    player_inventory* rider_hands = player->own_inventory();
    ASSERT_NE(rider_hands, nullptr);
    driver.activate_target(car->get_self_ref());
    ASSERT_EQ(car->state, 129);
    ASSERT_EQ(player->view_camera->active, camera_station);
    EXPECT_TRUE(rider_hands->pending.has_civil()) << "the ride put the weapon away";
    car->unbind_control(driver);
    EXPECT_EQ(car->state, 0);
    EXPECT_EQ(car->attached, 0);
    EXPECT_FALSE(car->player.is_alive());
    EXPECT_EQ(player->view_camera->active, camera_first_eye);
    EXPECT_FALSE(rider_hands->pending.has_civil());
    car->bind_control(driver);
    EXPECT_EQ(car->control(), &driver);
    car->children.pop_back();
    player->parent = weak_ref();

    // The crew let off its script target shoots at its own enemy while it has one, and stands
    // down once it has none.
    auto* crew = uobject_cast<base_npc>(gunner);
    ASSERT_TRUE(crew && crew->brain);
    gun->stop_npc_fire();
    ASSERT_EQ(gun->state_npc, uint32_t(kulemet::op_idle));
    const weak_ref crate = manager.get_by_id(330);
    ASSERT_TRUE(crate.is_alive());
    for (int f = 0; f < 200 && (gun->flags & kulemet::flag_overheated); ++f)
        gun->update_post(50);
    crew->brain->enemy = crate;
    gun->update_post(50);
    EXPECT_EQ(gun->state_npc, uint32_t(kulemet::op_enemy));
    EXPECT_EQ(gun->target.get<uobject>(), crate.get<uobject>());
    EXPECT_TRUE(gun->is_firing()) << "flags " << int(gun->flags);
    crew->brain->enemy = weak_ref();
    gun->update_post(50);
    EXPECT_EQ(gun->state_npc, uint32_t(kulemet::op_idle));
    EXPECT_FALSE(gun->is_firing());
    EXPECT_FALSE(gun->target.is_alive());

    // The player mans the gun in its crew's place: the rider's view turns it, never past its yaw
    // limit, and its pitch follows the view.
    gun->remove_npc();
    ASSERT_NE(gun->control(), nullptr) << "the script's gun-mode block bound the gun";
    station_mode& gun_mode = *gun->control();
    player->parent = gun->get_self_ref();
    gun->children.push_back(player->get_self_ref());
    gun_mode.activate_target(gun->get_self_ref());
    ASSERT_EQ(gun->state, 129);
    EXPECT_EQ(player->view_camera->active, camera_station);
    for (int f = 0; f < 200 && gun->state == 129; ++f) {
        hands->update_hands(hands_update{});
        frame();
    }
    EXPECT_EQ(gun->state, 130);
    gun_mode.on_do_next();
    ASSERT_EQ(gun->state, 81);
    EXPECT_NE(gun->flags & kulemet::flag_player_operates, 0);
    float forward_pitch = 0.0f, forward_yaw = 0.0f;
    gun->get_forward_angles(forward_pitch, forward_yaw);
    // The view a quarter turn to one side and a little down.
    const float view_yaw = forward_yaw - 1.5707963f, view_pitch = forward_pitch + 0.3f;
    player->view_camera->direction = {std::sin(view_yaw) * std::cos(view_pitch), -std::sin(view_pitch),
                                      std::cos(view_yaw) * std::cos(view_pitch), 0.0f};
    for (int f = 0; f < 60; ++f)
        gun->update_post(50);
    EXPECT_FLOAT_EQ(std::fabs(gun->yaw), gun->yaw_max) << "yaw " << gun->yaw;
    EXPECT_NEAR(gun->pitch, -0.3f * 180.0f / 3.1415926f, 0.5f);
    // The rider's view swings round the gun's horizontal pivot: it looks from behind the pivot
    // along its own direction, as far from it as the rider stands, whichever way it turns.
    {
        auto* cam = static_cast<station_camera_mode*>(player->view_camera->mode(camera_station));
        ASSERT_NE(cam, nullptr);
        const skeleton_instance* gk = gun->get_kinematics();
        ASSERT_NE(gk, nullptr);
        ASSERT_NE(gun->hpivot, 0xFFFF);
        const matrix hp = matrix_mul(gk->bone_matrix(gun->hpivot), gun->world);
        EXPECT_NEAR(cam->hpivot.x, hp.m[3][0], 1e-4f);
        EXPECT_NEAR(cam->hpivot.y, hp.m[3][1], 1e-4f);
        EXPECT_NEAR(cam->hpivot.z, hp.m[3][2], 1e-4f);
        EXPECT_GT(cam->vpivot.y, cam->hpivot.y) << "the vertical pivot sits on the horizontal one";
        EXPECT_FLOAT_EQ(cam->vpivot_dist, gun->vpivot_height);
        const float px = hp.m[3][0] - player->world.m[3][0], pz = hp.m[3][2] - player->world.m[3][2];
        EXPECT_NEAR(cam->hpivot_dist, std::sqrt(px * px + pz * pz), 1e-4f);
        for (const float turn : {0.0f, 1.0f, -2.0f}) {
            const vec3f head = player->head_angles;
            player->set_head_angles(head.x, head.y + turn, head.z);
            ASSERT_TRUE(player->view_camera->update(0.05f));
            const float hl =
                std::sqrt(cam->direction.x * cam->direction.x + cam->direction.z * cam->direction.z);
            ASSERT_GT(hl, 0.0f);
            const float ox = cam->hpivot.x - cam->position.x, oz = cam->hpivot.z - cam->position.z;
            // Ahead of the eye along the view, at the rider's reach (his eye sits a little off
            // his origin).
            EXPECT_NEAR(ox * cam->direction.z - oz * cam->direction.x, 0.0f, 1e-3f) << "turn " << turn;
            EXPECT_GT(ox * cam->direction.x + oz * cam->direction.z, 0.0f) << "turn " << turn;
            EXPECT_NEAR(std::sqrt(ox * ox + oz * oz), cam->hpivot_dist, 0.25f) << "turn " << turn;
        }
    }
    gun->attach_player(gun_mode, false);
    EXPECT_EQ(gun->state, 3);
    gun_mode.on_do_next();
    EXPECT_EQ(gun->state, 0);
    EXPECT_EQ(gun->flags & kulemet::flag_player_operates, 0);
    EXPECT_EQ(player->view_camera->active, camera_first_eye);
    {
        // The stand ridden next looks from the rider's own eye.
        const auto* cam = static_cast<const station_camera_mode*>(player->view_camera->mode(camera_station));
        EXPECT_EQ(cam->hpivot_dist, 0.0f);
        EXPECT_EQ(cam->vpivot_dist, 0.0f);
    }
    gun->children.pop_back();
    player->parent = weak_ref();

    // The crew warns of the player standing close behind the gun: once he has stood there the
    // whole wait, again after the next, and at once when he comes back after a wait ran out
    // while he was away; a wait he leaves before its end starts over.
    {
        motion_ends warned;
        delegate warn{&warned, member_function<&motion_ends::on_end>()};
        static_cast<kulemet_mode&>(gun_mode).gun_pins[size_t(kulemet::out::cannot_fire)].push(&warn);
        gun->cannot_fire_distance = 2.0f;
        gun->cannot_fire_time = 500;
        gun->cannot_fire_state = 0;
        float f_pitch = 0.0f, f_yaw = 0.0f;
        gun->get_forward_angles(f_pitch, f_yaw);
        const vec3f fwd{std::sin(f_yaw) * std::cos(f_pitch), -std::sin(f_pitch),
                        std::cos(f_yaw) * std::cos(f_pitch)};
        const matrix kept = player->world;
        auto stand = [&](float along) {
            for (int i = 0; i < 3; ++i)
                player->world.m[3][i] = gun->world.m[3][i] + (&fwd.x)[i] * along;
        };
        struct warn_step {
            uint32_t at;
            float along; // -1 close behind, -5 too far, 1 in front
            int told;
        };
        const warn_step steps[] = {{0, -1, 0},    {400, -1, 0},  {500, -1, 1},  {600, -1, 1},
                                   {1100, -1, 2}, {1200, 1, 2},  {1300, -1, 2}, {1800, -5, 2},
                                   {2500, -1, 3}, {2600, -1, 3}, {3000, -1, 3}};
        const uint32_t t0 = 100000;
        for (const warn_step& st : steps) {
            stand(st.along);
            gun->cannot_fire_step(t0 + st.at);
            EXPECT_EQ(warned.count, st.told) << "at " << st.at << " ms";
        }
        player->world = kept;
    }

    // The yard's ride: its signal hangs the player on the turning stand, whose mode block takes it
    // over a moment later; the script answers the hands with "do_next", and the use lets the player
    // off and takes it off the stand.
    auto* stand = uobject_cast<station_stand>(manager.get_by_id(326).get<uobject>());
    ASSERT_NE(stand, nullptr);
    ASSERT_NE(stand->control(), nullptr) << "the ride's mode block bound the stand";
    delayed_call_queue calls;
    delayed_call_queue* const previous_calls = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&calls);
    // Before the ride the strafe keys are the player's own.
    player->on_action_press(3, 0, 0, false);
    for (int f = 0; f < 2; ++f)
        stand->update_post(50);
    player->on_action_release(3, 0, 0, false);
    EXPECT_EQ(stand->yaw, 0.0f) << "an empty stand does not turn";
    log.clear();
    EXPECT_EQ(g_level->script_events.dispatch_signal(str_shared("yard_seat")), 1u);
    for (int f = 0; f < 100 && !log.contains("Signal: ride_on - ride_hands"); ++f) {
        frame();
        calls.run_due(vs_game_time());
        manager.process_links();
        hands->update_hands(hands_update{});
        stand->update_post(50);
    }
    EXPECT_TRUE(log.contains("Signal: ride_on - ride_hands")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(player->parent.get<uobject>(), static_cast<uobject*>(stand));
    EXPECT_EQ(stand->state, 81) << "the script's do_next answered the hands";
    EXPECT_EQ(player->view_camera->active, camera_station);
    // The rider's strafe keys turn the stand while held, one way and back the other (from the
    // frame after the hands showed, which switched the keys' triggers on).
    frame();
    player->on_action_press(3, 0, 0, false);
    for (int f = 0; f < 4; ++f)
        stand->update_post(50);
    player->on_action_release(3, 0, 0, false);
    const float turned = stand->yaw;
    EXPECT_NEAR(turned, 18.0f, 0.01f) << "90 degrees a second for 0.2 s";
    for (int f = 0; f < 4; ++f)
        stand->update_post(50);
    EXPECT_EQ(stand->yaw, turned) << "the key let go stops it";
    player->on_action_press(4, 0, 0, false);
    for (int f = 0; f < 2; ++f)
        stand->update_post(50);
    player->on_action_release(4, 0, 0, false);
    EXPECT_NEAR(stand->yaw, 9.0f, 0.01f);
    // The ride mirrors the stand's yaw onto the rider's hands: none while the plain suit's hands have
    // no model, the heavy suit's hands model takes it. (Not fatal: the queue above is this frame's.)
    uobject_link& arms_link = player->attached[player_hands];
    auto* arms = arms_link.resolve() ? uobject_cast<anim_object>(arms_link.link.get<uobject>()) : nullptr;
    EXPECT_NE(arms, nullptr);
    if (arms) {
        EXPECT_EQ(arms->anim_params.size(), 0u) << "hands without a model keep no values";
        player->set_suit(1);
        g_game->update_callbacks().run();
        const skeleton_instance* arms_kin = arms->get_kinematics();
        EXPECT_NE(arms_kin, nullptr) << "the heavy suit's hands model";
        const uint16_t yaw_at =
            arms_kin ? arms_kin->get_skeleton()->find_param(str_shared("kulemet_yaw")) : uint16_t(0xFFFF);
        EXPECT_NE(yaw_at, 0xFFFF);
        player->on_action_press(4, 0, 0, false);
        stand->update_post(50);
        player->on_action_release(4, 0, 0, false);
        EXPECT_NEAR(stand->yaw, 4.5f, 0.01f);
        EXPECT_LT(yaw_at, arms->anim_params.size());
        if (yaw_at < arms->anim_params.size()) {
            EXPECT_NEAR(arms->anim_params[yaw_at].as_fp32(), stand->yaw, 0.001f);
        }
        // The stand's frames play the mirrored value on the hands: their idle turns the chest half
        // as far as the stand has turned.
        const uint16_t spine =
            arms_kin ? arms_kin->get_skeleton()->find_bone(str_shared("spine")) : uint16_t(0xFFFF);
        ASSERT_NE(spine, 0xFFFF);
        auto chest_yaw = [&] {
            const matrix& m = arms_kin->bone_matrix(spine);
            return std::atan2(m.m[2][0], m.m[2][2]) * 57.29578f;
        };
        for (const float to : {49.5f, 4.5f}) {
            const uint32_t key = to > stand->yaw ? 3u : 4u;
            player->on_action_press(key, 0, 0, false);
            for (int f = 0; f < 10; ++f)
                stand->update_post(50);
            player->on_action_release(key, 0, 0, false);
            EXPECT_NEAR(stand->yaw, to, 0.01f);
            for (int f = 0; f < 6; ++f) {
                frame();
                stand->update(50, stand->world);
            }
            EXPECT_NEAR(chest_yaw(), to / 2.0f, 0.5f) << "the hands at a stand's turn of " << to;
        }
    }
    player->set_suit(0);
    g_game->update_callbacks().run();
    // The use, as the session hands the rider's use key on to the stand (no session runs here);
    // the host's check of that use takes the rider's.
    bool taken = false;
    EXPECT_TRUE(stand->shell_query(player, 0, &taken)) << "the host would drop the rider's use";
    EXPECT_TRUE(taken);
    stand->start_use(player);
    for (int f = 0; f < 20 && !log.contains("Signal: ride_hands - ride_off"); ++f) {
        frame();
        manager.process_links();
        stand->update_post(50);
    }
    EXPECT_TRUE(log.contains("Signal: ride_hands - ride_off")) << "state " << stand->state;
    for (int f = 0; f < 3; ++f) {
        frame();
        manager.process_links();
    }
    EXPECT_EQ(stand->state, 0);
    EXPECT_FALSE(stand->player.is_alive());
    EXPECT_EQ(player->view_camera->active, camera_first_eye);
    EXPECT_FALSE(player->parent.is_alive()) << "off the stand";
    EXPECT_FALSE(log.contains("player is not attached"));
    delayed_call_queue::set_instance(previous_calls);

    // A stroke played on the pumped car's deck takes "default" over from the track on a fresh
    // channel (the track blends out, and the car's run ends without its end); played again it
    // starts over on the same channel; its end is told once, and not at all once cancelled. An
    // unknown part or motion plays nothing.
    motion_ends ends;
    motion_descriptor stroke;
    stroke.motion = str_shared("pump_stroke");
    stroke.bone_part = str_shared("default");
    stroke.on_end = make_member_delegate<&motion_ends::on_end>(&ends);
    ASSERT_NE(car_bones->find_motion(stroke.motion), 0xFFFF) << "the car's stroke motion is packed";
    const int32_t track_no = pump_car->channels[0].channel;
    playing_motion* played = pump_car->play_motion(stroke, nullptr);
    ASSERT_NE(played, nullptr);
    EXPECT_GT(pump_car->channels[0].channel, track_no);
    EXPECT_EQ(pump_car->channels[0].seq_idx, int32_t(car_bones->find_motion(stroke.motion)));
    EXPECT_EQ(pump_car->track_channel, nullptr);
    const int32_t stroke_no = pump_car->channels[0].channel;
    for (int f = 0; f < 4; ++f)
        frame();
    EXPECT_EQ(ends.count, 0);
    ASSERT_GT(played->time_current, 0.0f);
    EXPECT_EQ(pump_car->play_motion(stroke, nullptr), played) << "the same motion starts over";
    EXPECT_EQ(played->time_current, 0.0f);
    EXPECT_EQ(pump_car->channels[0].channel, stroke_no);
    motion_descriptor unknown = stroke;
    unknown.bone_part = str_shared("no_such_part");
    EXPECT_EQ(pump_car->play_motion(unknown, nullptr), nullptr);
    unknown = stroke;
    unknown.motion = str_shared("no_such_motion");
    EXPECT_EQ(pump_car->play_motion(unknown, nullptr), nullptr);
    EXPECT_EQ(pump_car->channels[0].channel, stroke_no);
    for (int f = 0; f < 20 && ends.count == 0; ++f)
        frame();
    EXPECT_EQ(ends.count, 1) << "time " << played->time_current << " of " << played->length;
    for (int f = 0; f < 4; ++f)
        frame();
    EXPECT_EQ(ends.count, 1) << "told once";
    pump_car->play_motion(stroke, nullptr);
    pump_car->cancel_motion_callback(stroke.on_end);
    for (int f = 0; f < 20; ++f)
        frame();
    EXPECT_EQ(ends.count, 1) << "a cancelled callback is not called";
    pump_car->play_motion(stroke, nullptr);
    pump_car->remove_block_callbacks(stroke.on_end);
    EXPECT_TRUE(pump_car->channels[0].cb.empty()) << "a block's withdrawal reaches the car's cancel";
    // The parts' channels come back from a save, with a callback saved by its name.
    stroke.on_end = make_member_delegate<&drezina::on_anim_end>(pump_car, delegate::tag_entity);
    pump_car->play_motion(stroke, nullptr);
    const std::vector<uint8_t> car_saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { pump_car->save_state(w); });
    pump_car->channels[0] = drezina_hand::part_channel();
    ref_ptr<archive_stream> car_r = test_support::archive_reader(car_saved);
    ASSERT_TRUE(pump_car->load_state(*car_r, 30));
    EXPECT_EQ(pump_car->channels[0].channel, stroke_no);
    EXPECT_EQ(pump_car->channels[0].seq_idx, int32_t(car_bones->find_motion(stroke.motion)));
    EXPECT_TRUE(pump_car->channels[0].cb == stroke.on_end);

    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { gun->save_state(w); });
    const float temperature = gun->temperature;
    const uint32_t state_npc = gun->state_npc;
    gun->temperature = 0.0f;
    gun->state_npc = 0;
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(gun->load_state(*r, 30));
    EXPECT_EQ(gun->temperature, temperature);
    EXPECT_EQ(gun->state_npc, state_npc);
    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The spent arrow on the yard's ground lies at rest: the player may take it, and taken it joins the
// player's own arrows.
TEST_F(level_load, theYardsRestingArrowIsTakenIntoThePlayersArrows) {
    test_support::log_recorder log;
    manager.load_level("demo\\yard", nullptr);
    auto* floor = uobject_cast<arrow>(manager.get_by_id(347).get<uobject>());
    auto* own = uobject_cast<arrow>(manager.get_by_id(781).get<uobject>());
    uobject* player = manager.get_by_id(10).get<uobject>();
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(floor->parent.get<uobject>(), nullptr);
    EXPECT_FALSE(floor->missile.is_flying());
    EXPECT_EQ(floor->get_count(), 1u);
    EXPECT_EQ(own->get_count(), 12u);
    // The use key's path: asked, then used.
    bool secondary = true;
    ASSERT_TRUE(floor->accepts_use_by(player, secondary)) << "at rest the player may take it";
    floor->on_use_start(player);
    manager.process_links();
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_EQ(own->get_count(), 13u) << "it joined the player's arrows";
    EXPECT_FALSE(manager.get_by_id(347).is_alive()) << "the emptied arrow goes";
}

// The yard's patrol chain: each point hands a walker on to the next after two to four seconds at
// a walk, and the last ends the path.
TEST_F(level_load, theYardsPatrolChainLinksItsThreePointsWithTheirWaitsAndWalk) {
    test_support::log_recorder log;
    manager.load_level("demo\\yard", nullptr);
    patrol_point* points[3] = {};
    for (int i = 0; i < 3; ++i) {
        points[i] = uobject_cast<patrol_point>(manager.get_by_id(uint16_t(341 + i)).get<uobject>());
        ASSERT_NE(points[i], nullptr) << 341 + i;
        EXPECT_EQ(points[i]->min_wait_time, 2000u);
        EXPECT_EQ(points[i]->max_wait_time, 4000u);
        EXPECT_STREQ(points[i]->state.movement_type.c_str(), "walk");
    }
    for (int i = 0; i < 3; ++i) {
        weak_ref next;
        points[i]->pick_link(next);
        EXPECT_EQ(next.get<uobject>(), i < 2 ? static_cast<uobject*>(points[i + 1]) : nullptr) << 341 + i;
    }
    EXPECT_FALSE(log.contains("cannot be spawned"));
    EXPECT_FALSE(log.contains("is cut short"));
}

TEST_F(level_load, theYardsBushRustlesAtAGuardAndGoesBackToAnIdleVariantThroughASave) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    test_support::log_recorder log;
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    auto* b = uobject_cast<bush>(manager.get_by_id(337).get<uobject>());
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->skeleton_adv, nullptr);
    ASSERT_NE(b->trigger_form, nullptr);
    EXPECT_EQ(b->shell, nullptr);
    ASSERT_GE(b->idle_state, 0);
    ASSERT_GE(b->rustle_state, 0);
    ASSERT_GE(b->rustle_danger_state, 0);
    EXPECT_NE(b->idle_state, b->rustle_state);
    EXPECT_EQ(b->sequence.current_seq, b->idle_state);
    EXPECT_NE(uobject_cast<bush_zone>(manager.get_by_id(340).get<uobject>()), nullptr)
        << "the old bush zone loads";
    EXPECT_NE(uobject_cast<web_zone>(manager.get_by_id(339).get<uobject>()), nullptr)
        << "the old web zone loads";
    const skeleton* skel = b->skeleton->get_skeleton();
    auto param = [&](const char* name) {
        const uint16_t i = skel->find_param(str_shared(name));
        return i < b->anim_params.size() ? b->anim_params[i].as_fp32() : -1000.0f;
    };
    EXPECT_FLOAT_EQ(param("dist_to_obj"), 6.0f) << "its record's far distance";
    EXPECT_FLOAT_EQ(param("yaw_to_obj"), 0.0f);

    uobject* guard = manager.get_by_id(300).get<uobject>();
    ASSERT_NE(guard, nullptr);
    ASSERT_TRUE(guard->is_alive());
    b->on_deferred_notify(guard->get_self_ref(), 0);
    EXPECT_EQ(b->sequence.current_seq, b->rustle_state);
    float dist = 0.0f, yaw = 0.0f;
    const vec3f at{guard->world.m[3][0], guard->world.m[3][1], guard->world.m[3][2]};
    ASSERT_FALSE(bush::aim_at(b->world, at, 1.0f, dist, yaw));
    EXPECT_NEAR(param("dist_to_obj"), dist, 1e-4f);
    EXPECT_NEAR(param("yaw_to_obj"), yaw, 1e-3f);
    EXPECT_GT(dist, 1.0f);

    auto frame = [&] {
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        b->update(50, b->world);
    };
    frame();
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { b->save_state(w); });
    b->skeleton_adv->stop_all();
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(b->load_state(*r, 30));
    EXPECT_EQ(b->sequence.current_seq, b->rustle_state) << "the rustle goes on after loading";
    for (int i = 0; i < 40 && b->sequence.current_seq == b->rustle_state; ++i)
        frame();
    EXPECT_EQ(b->sequence.current_seq, b->idle_state) << "the rustle ends into the idle";
    const float variant = param("motions_id");
    EXPECT_TRUE(variant == 0.0f || variant == 1.0f || variant == 2.0f) << variant;
    EXPECT_FALSE(log.contains("Can't load mesh"));
    EXPECT_FALSE(log.contains("saved entity callback dropped"));

    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The yard's two flags hang their cloths only while the camera is near: the instanced one within
// 15.5 m, the plain one within 25 m; beyond 25 m both let them go.
TEST_F(level_load, theYardsClothsHangOnlyWhileTheCameraIsNear) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    const vec3f view_before = g_engine.view.position;
    g_engine.view.position = {0.0f, 0.0f, 0.0f};
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    auto* flag = uobject_cast<soft_entity>(manager.get_by_id(61).get<uobject>());
    auto* cloth = uobject_cast<soft_entity_inst>(manager.get_by_id(338).get<uobject>());
    ASSERT_NE(flag, nullptr);
    ASSERT_NE(cloth, nullptr);
    struct view_case {
        const char* what;
        vec3f camera;
        bool flag_hangs, cloth_hangs, cloth_near;
    } const cases[] = {
        {"the start, 19 m from both", {0, 0, 0}, true, false, true},
        {"20 m from the instanced one, 19 m from the flag", {37.08f, 2.5f, 0}, true, false, true},
        {"10 m from the instanced one", {18, 2.5f, 4}, true, true, true},
        {"in between again: each keeps what it has", {37.08f, 2.5f, 0}, true, true, true},
        {"26.5 m from the instanced one, 14.5 m from the flag", {18, 2.5f, 20.5f}, true, false, false},
        {"far from both", {60, 2.5f, 0}, false, false, false},
        {"back near both", {18.5f, 2.5f, 0}, true, true, true},
    };
    for (const view_case& c : cases) {
        g_engine.view.position = c.camera;
        flag->update_post(16);
        cloth->update_post(16);
        EXPECT_EQ(flag->cloth() != nullptr, c.flag_hangs) << c.what;
        EXPECT_EQ(cloth->cloth() != nullptr, c.cloth_hangs) << c.what;
        EXPECT_EQ((cloth->state_flags & uobject_active) != 0, c.cloth_near) << c.what << ": near";
    }
    EXPECT_EQ(g_physics_world->active_cloths()->size(), 2u);
    g_engine.view.position = view_before;

    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The yard's web swings at whoever walks in and slows the player inside it; a wound leaves it, a burn
// hit sets it alight (the player inside is let go at once), a save keeps it burnt, and it goes a
// minute after its burn has played.
TEST_F(level_load, theYardsWebSlowsThePlayerInsideThenBurnsAndGoesAfterItsDelay) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    struct queue_scope {
        delayed_call_queue* saved = delayed_call_queue::instance();
        delayed_call_queue queue;
        queue_scope() { delayed_call_queue::set_instance(&queue); }
        ~queue_scope() { delayed_call_queue::set_instance(saved); }
    } calls;
    test_support::log_recorder log;
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    auto* w = uobject_cast<web>(manager.get_by_id(336).get<uobject>());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->trigger);
    EXPECT_EQ(w->shell, nullptr) << "a web has no body";
    ASSERT_NE(w->own_params, nullptr);
    EXPECT_FLOAT_EQ(w->own_params->slow_speed_values, 0.4f);
    ASSERT_GE(w->idle_state, 0);
    ASSERT_GE(w->swing_state, 0);
    ASSERT_GE(w->burn_state, 0);
    ASSERT_NE(w->yaw_param, 0xFFFF);
    ASSERT_NE(w->light, nullptr);
    EXPECT_FALSE(w->light->params.enabled()) << "dark until it burns";
    EXPECT_EQ(w->sequence.current_seq, w->idle_state);
    auto frame = [&] {
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        w->update(50, w->world);
    };

    uobject* guard = manager.get_by_id(300).get<uobject>();
    auto* player = uobject_cast<cplayer>(manager.get_by_id(10).get<uobject>());
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(player, nullptr);
    w->on_deferred_notify(guard->get_self_ref(), 0);
    EXPECT_EQ(w->sequence.current_seq, w->swing_state) << "it swings at a guard";
    const vec3f at{guard->world.m[3][0], guard->world.m[3][1], guard->world.m[3][2]};
    EXPECT_NEAR(w->anim_params[w->yaw_param].as_fp32(), web::yaw_to(w->world, at), 1e-3f);
    EXPECT_FALSE(w->burned);
    EXPECT_FLOAT_EQ(player->speed_target.walk, 1.0f);
    w->on_deferred_notify(player->get_self_ref(), 0);
    EXPECT_FLOAT_EQ(player->speed_target.walk, 0.4f);
    EXPECT_FLOAT_EQ(player->speed_target.sprint, 0.4f);
    EXPECT_EQ(w->player_inside(), player);
    for (int i = 0; i < 40 && w->sequence.current_seq == w->swing_state; ++i)
        frame();
    EXPECT_EQ(w->sequence.current_seq, w->idle_state) << "the swing ends into the idle";

    hit_desc wound;
    wound.type = 2;
    wound.power = 1.0f;
    EXPECT_FALSE(w->hit(wound));
    EXPECT_FALSE(w->burned) << "a wound does not burn it";
    hit_desc fire;
    fire.type = 0;
    fire.power = 1.0f;
    EXPECT_TRUE(w->hit(fire));
    EXPECT_TRUE(w->burned);
    EXPECT_EQ(w->sequence.current_seq, w->burn_state);
    EXPECT_TRUE(w->light->params.enabled());
    EXPECT_FLOAT_EQ(player->speed_target.walk, 1.0f) << "the burning web lets the player go";

    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& s) { w->save_state(s); });
    w->burned = false;
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(w->load_state(*r, 30));
    EXPECT_TRUE(w->burned) << "a save keeps it burnt";
    EXPECT_EQ(w->sequence.current_seq, w->burn_state);

    for (int i = 0; i < 80 && w->light->params.enabled(); ++i)
        frame();
    EXPECT_FALSE(w->light->params.enabled()) << "the burn has played";
    const uint32_t burnt_at = g_engine.timer.game_ms;
    calls.queue.run_due(burnt_at + 59990);
    EXPECT_EQ(w->state_flags & uobject_destroying, 0u);
    calls.queue.run_due(burnt_at + 60001);
    EXPECT_NE(w->state_flags & uobject_destroying, 0u) << "removed a minute after its burn";
    EXPECT_FALSE(log.contains("has no motion"));
    EXPECT_FALSE(log.contains("cannot play"));

    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The yard's ice holds until it is cracked: then its cracked sheet shows, the crack motion gives
// way to the idle, and the player stepping on it is slowed until stepping off; a save keeps it
// cracked in looks too.
TEST_F(level_load, theYardsIceCracksThenSlowsThePlayerOnItAndStaysCrackedThroughASave) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    test_support::log_recorder log;
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    auto* ice = uobject_cast<breakable_ice>(manager.get_by_id(303).get<uobject>());
    ASSERT_NE(ice, nullptr);
    ASSERT_TRUE(ice->trigger);
    skeleton_instance* k = ice->get_kinematics();
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->simple(), nullptr);
    ASSERT_NE(ice->bone_solid_id, 0xFFFF);
    ASSERT_NE(ice->bone_cracked_id, 0xFFFF);
    EXPECT_FALSE(k->bone_visible(ice->bone_solid_id)) << "whole: the cracked sheet is hidden";
    EXPECT_TRUE(k->bone_visible(ice->bone_cracked_id));
    const skeleton* skel = k->get_skeleton();
    auto playing = [&]() -> std::string {
        const uint32_t n = k->simple()->playing_count();
        const playing_motion* m = n ? k->simple()->playing_at(n - 1) : nullptr;
        return m ? std::string(skel->motion_name(m->m_id).c_str()) : std::string();
    };
    auto* player = uobject_cast<cplayer>(manager.get_by_id(10).get<uobject>());
    ASSERT_NE(player, nullptr);
    ice->on_deferred_notify(player->get_self_ref(), 0);
    EXPECT_TRUE(ice->inside.empty()) << "whole ice does not track the player";
    EXPECT_FLOAT_EQ(player->speed_target.walk, 1.0f);

    // Cracked from ahead of its bone along its forward axis: the crack from behind.
    ice->crack(vec4f{ice->world.m[3][0], ice->world.m[3][1], ice->world.m[3][2] + 3.0f, 1.0f});
    EXPECT_TRUE(ice->cracked);
    EXPECT_TRUE(k->bone_visible(ice->bone_solid_id));
    EXPECT_FALSE(k->bone_visible(ice->bone_cracked_id));
    EXPECT_EQ(playing(), "crack_bwd");
    for (int i = 0; i < 20 && playing() == "crack_bwd"; ++i) {
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        // The entity's own steps and its skeleton's clock (the renderer's frame lists stay out).
        matrix m = ice->world;
        ice->update(50, m);
        ice->update_post(50);
        k->update();
    }
    EXPECT_EQ(playing(), "idle") << "the crack ends into the idle";

    ice->on_deferred_notify(player->get_self_ref(), 0);
    EXPECT_TRUE(ice->pushed);
    EXPECT_FLOAT_EQ(player->speed_target.walk, 0.4f);
    EXPECT_FLOAT_EQ(player->speed_target.sprint, 0.4f);
    EXPECT_EQ(playing(), "idle_down");

    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { ice->save_state(w); });
    k->set_bone_visible(ice->bone_solid_id, false);
    k->set_bone_visible(ice->bone_cracked_id, true);
    k->simple()->stop_all();
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(ice->load_state(*r, 30));
    EXPECT_TRUE(ice->cracked && ice->pushed);
    EXPECT_TRUE(k->bone_visible(ice->bone_solid_id)) << "loaded, it shows its cracks again";
    EXPECT_FALSE(k->bone_visible(ice->bone_cracked_id));
    EXPECT_EQ(playing(), "idle_down");

    ice->on_deferred_notify(player->get_self_ref(), 1);
    EXPECT_FALSE(ice->pushed);
    EXPECT_FLOAT_EQ(player->speed_target.walk, 1.0f);
    EXPECT_EQ(playing(), "idle");
    EXPECT_FALSE(log.contains("has no motion"));
    EXPECT_FALSE(log.contains("cannot play"));

    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The first-person weapons' sequence set: the rifle's HUD model reads it by its extra name, and a
// plan from raising the aim to lowering it walks through the held aim.
// The yard's rifle shoots while its holder moves slower than 4.3 metres a second by its
// first-person model's "move_speed", with rounds loaded, neither lowered before a friend nor in
// the left hand's fire-out; the burst cycle of a rifle that may not shoot fires nothing.
TEST_F(level_load, theYardsRifleShootsOnlyBelowItsRunningSpeedWithRoundsAndNotLowered) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    manager.load_level("demo\\yard", nullptr);
    auto* rifle = uobject_cast<weapon_magazined_base>(
        manager.find_by_name(str_shared("yard_player_ak_74")).get<uobject>());
    ASSERT_NE(rifle, nullptr);
    rifle->anim.resize_params();
    const str_shared speed("move_speed");
    const struct {
        const char* what;
        float move_speed;
        uint32_t loaded;
        uint8_t state;
        bool shoots;
    } cases[] = {
        {"walking", 4.29f, 5, 5, true}, {"running", 4.3f, 5, 5, false},
        {"standing", 0.0f, 5, 7, true}, {"empty", 0.0f, 0, 5, false},
        {"lowered", 0.0f, 5, 1, false}, {"in the fire-out", 0.0f, 5, 43, false},
    };
    for (const auto& c : cases) {
        rifle->anim.set_param(speed, c.move_speed);
        ASSERT_EQ(rifle->anim.get_param(speed), c.move_speed) << c.what << ": the model has the parameter";
        rifle->set_loaded(c.loaded, true);
        rifle->fsm.state = c.state;
        EXPECT_EQ(rifle->too_fast_to_shoot(), c.move_speed >= 4.3f) << c.what;
        EXPECT_EQ(rifle->can_shoot_now(), c.shoots) << c.what;
    }
    // Running, the held trigger fires no round; slowed down, it does.
    rifle->set_loaded(5, true);
    rifle->fsm.state = 5;
    rifle->fire_request = 1;
    rifle->shot_timer = 0.0f;
    rifle->anim.set_param(speed, 5.0f);
    rifle->update_post(16);
    EXPECT_EQ(rifle->ammo_count(), 5);
    rifle->anim.set_param(speed, 1.0f);
    rifle->update_post(16);
    EXPECT_EQ(rifle->ammo_count(), 4);
    rifle->fsm.state = 0;
    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

TEST_F(level_load, theRiflesFirstPersonModelPlansItsAimThroughTheHeldAim) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    test_support::log_recorder log;
    manager.load_level("demo\\yard", nullptr);
    auto* rifle =
        uobject_cast<inventory_item>(manager.find_by_name(str_shared("yard_player_ak_74")).get<uobject>());
    ASSERT_NE(rifle, nullptr);
    const hud_block* hud = rifle->hud_item_block();
    ASSERT_TRUE(hud && hud->visual.hud_visual);
    {
        skeleton_instance* k = hud->visual.hud_visual->get_skeleton();
        ASSERT_NE(k, nullptr);
        simple_skeleton* simple = k->create_simple_skeleton();
        skeleton_sequence* seq = simple ? simple->sequence() : nullptr;
        ASSERT_NE(seq, nullptr);
        EXPECT_FALSE(log.contains("Can't create sequence: "));
        EXPECT_STREQ(seq->set()->name.c_str(), "wpn_hud");
        EXPECT_TRUE(seq->set()->from_file);
        const int32_t in = int32_t(seq->find_sequence(str_shared("anim_aim_in"))),
                      held = int32_t(seq->find_sequence(str_shared("anim_aim"))),
                      out = int32_t(seq->find_sequence(str_shared("anim_aim_out")));
        EXPECT_EQ(in, 0);
        EXPECT_EQ(held, 1);
        EXPECT_EQ(out, 2);
        ASSERT_EQ(seq->set()->links.size(), 2u);
        EXPECT_NE(seq->find_sequence(str_shared("time_a")), skeleton_sequence::none) << "implicit";
        hud_sequence_player player(&k, nullptr);
        player.set_visual();
        player.play(in);
        EXPECT_EQ(player.current_seq, in);
        u_vector<plan_step> steps;
        player.play(out, 1.0f, false, &steps);
        // The raise is still the playing step: the plan goes on from it.
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].seq_idx, in);
        EXPECT_EQ(steps[1].seq_idx, held);
        EXPECT_FLOAT_EQ(steps[1].callback_offset, 0.1f);
        EXPECT_EQ(steps[2].seq_idx, out);
        EXPECT_EQ(player.current_seq, in) << "the raise plays on; the held aim starts from its end";
        seq->stop_all();
    }
    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The yard's characters share one skeleton: its graph is read once by the load's graph search, and
// the next level reads it no more.
TEST_F(level_load, theYardsLoadReadsItsCharactersGraphOnceForEveryLevelAfter) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    manager.load_level("demo\\yard", nullptr);
    EXPECT_EQ(anim.graph_reads(), 1u) << "one read for both characters";
    skeleton_instance* npc =
        anim.create_instance(str_shared("characters\\demo_npc"), nullptr, model_creation_desc());
    ASSERT_NE(npc, nullptr);
    state_node* root = anim.get_skeleton_graph(npc, false);
    ASSERT_NE(root, nullptr) << "the root the level load read";
    EXPECT_EQ(anim.graph_reads(), 1u);
    // Its states: "stand" (the entry), "move", a redirect to "stand", the death motion and the
    // detached "dead", then the two requests' transitions between standing and moving and the
    // death's from each; the two deaths of an overpowering kill and the ways into each from standing
    // and moving; then the stroll, its two stops, the way into it, the halt that picks a
    // stop and each stop's way back to standing; the source that performs what a parameter names
    // and the ways into it and out of it; the source that plays the body layer's request, the way
    // into it, and its two ways back (once played, or called off); then each weapon change's
    // motion, the way into it and the way back; the same for the two weapon changes the
    // combat actions ask for by the "combat_action" value; then the startle, the four scare
    // reactions' ways into it and its way back; the grenade's lob, its way in and back; the
    // overpowered reel, its ways in from standing, moving and each stop, and its way back; last the
    // hand-car's pump stroke, its way in and back; and the two melee blows' claw, each with its way
    // in and back.
    ASSERT_EQ(root->nodes().size(), 65u);
    EXPECT_TRUE(root->can_handle_request(nullptr, str_shared("overpower"), false)) << "the reel's";
    EXPECT_TRUE(root->can_handle_request(nullptr, str_shared("drezina_pump"), false)) << "the pump's";
    for (const char* death : {"die_hard_upper_body", "die_hard_lower_body"})
        EXPECT_TRUE(root->can_handle_request(nullptr, str_shared(death), false)) << death;
    state_node* stand = root->entry() ? root->entry()->as_state() : nullptr;
    ASSERT_NE(stand, nullptr);
    EXPECT_STREQ(stand->on_start().c_str(), "stand_start");
    auto* redir = static_cast<forwarding_node*>(root->nodes().at(2)->as_forwarding());
    ASSERT_NE(redir, nullptr);
    EXPECT_EQ(redir->process(), stand);
    state_node* dead = root->nodes().at(4)->as_state();
    ASSERT_NE(dead, nullptr);
    EXPECT_TRUE(dead->skip_start_stop());
    EXPECT_FALSE(dead->can_handle_request(nullptr, str_shared("die"), false));
    EXPECT_TRUE(root->can_handle_request(nullptr, str_shared("die"), false)) << "the death motion's";
    EXPECT_TRUE(root->can_handle_request(nullptr, str_shared("act"), false)) << "the body layer's request";
    for (const char* change : {"weapon_change_1_2", "weapon_change_2_1"})
        EXPECT_TRUE(root->can_handle_request(nullptr, str_shared(change), false)) << change;
    for (const char* scare : {"scary", "scary_simple", "scary_alert", "scary_lookout"})
        EXPECT_TRUE(root->can_handle_request(nullptr, str_shared(scare), false)) << scare;
    anim.destroy_instance(&npc);
    manager.load_level("demo\\shed", nullptr);
    skeleton_instance* again =
        anim.create_instance(str_shared("characters\\demo_npc"), nullptr, model_creation_desc());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(anim.get_skeleton_graph(again, false), root) << "the shed reads the graph no second time";
    EXPECT_EQ(anim.graph_reads(), 1u);
    anim.destroy_instance(&again);
    manager.unload();
    EXPECT_FALSE(log.contains("!A animation graph"));
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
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
    test_support::recording_hud hud;
    ihud_manager* saved_hud = g_game->hud;
    g_game->hud = &hud;
    ASSERT_TRUE(l->preload("empty"));
    g_game->hud = saved_hud;
    EXPECT_EQ(hud.calls, (std::vector<std::string>{"unload reset", "elements 0"}));
    EXPECT_EQ(l->level_id, 3) << "its own folder's level file was read";
    EXPECT_EQ(l->name, "");
    EXPECT_EQ(l->folder, "content\\maps\\");
    EXPECT_TRUE(log.contains(" - mp_class_types"));
    ASSERT_NE(vs_get_dialog_lookup(), nullptr) << "a preloaded level answers the scripts' dialogs";
    delete l;
    // Gone without its unload, the level takes its dialogs with it: the next level's preload must
    // not reach into this one's speech.
    EXPECT_EQ(vs_get_dialog_lookup(), nullptr);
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
    // As the game object's start-up does: the block zoo's script names its classes by id.
    register_script_blocks();
    // The game's materials, as its start-up reads them: the zones' step materials are found by name
    // and written back by name.
    ASSERT_TRUE(g_game_mtl_library.load());
    struct materials_scope {
        ~materials_scope() { g_game_mtl_library.clear(); }
    } materials;
    // And its colour animations, as the renderer's start-up reads them: the lamps' pulse.
    ASSERT_TRUE(g_color_anims.size() > 0 || g_color_anims.load_file());
    struct anims_scope {
        ~anims_scope() { g_color_anims.free(); }
    } anims;
    manager.load_level("demo\\yard", nullptr);
    EXPECT_FALSE(log.contains("Cannot find obstacle's step material"));
    ASSERT_NE(g_level, nullptr);
    EXPECT_TRUE(log.has_line("loading entities of content\\maps\\demo\\yard\\level.bin"));
    EXPECT_TRUE(log.has_line("loading entities of content\\maps\\demo\\yard\\level.add.bin"));
    ASSERT_EQ(g_level->entities.size(), 205u)
        << "the patrol chain's three points, the flamethrower's engine, the spent arrow, the delivery heap "
           "and "
           "its box, the master and slave lamps, the mounted gun, its "
           "gauge, its crew "
           "and the "
           "crate it shoots at, the pumped car and its crew, the ladder and "
           "its script, the ice and its script, the web and its script, the stretchy figure and its script, "
           "the instanced cloth, the bush and "
           "the old bush, heap and "
           "web zones, the texts' "
           "script and its "
           "sign board, "
           "the world script with its three "
           "crates and its marker, the firing "
           "zone, "
           "the news board and its "
           "script, the HUD tag and its script, the UI script, the player script, the "
           "shop's script, its zone and its two rifles, its customize point and price board, the shop "
           "rifle's "
           "silencers and sight, the ammunition trader's script, its zone, rounds, knife and filter, the "
           "guard's rifle and "
           "revolver, the worker's "
           "revolver, the "
           "updraft, the flag, the held effect, "
           "the pond and the crate over it, the block zoo's "
           "nine effects, the east hum, the doorway's, the crossings, the music's and the monster's "
           "scripts, the monster and its dynamite, the level "
           "script "
           "with its start zone and labelled marker, the signal chain's two scripts, the engine script's two "
           "effects, the orders' script, the five "
           "ammunition boxes (the golden rounds among them), the range's five pieces, twelve people (the "
           "range's target, the friend beside "
           "the stairs, the ramp's character, the two talking guards and two "
           "watchers and the blade friend among them), the blade friend's machete, the knife friend and "
           "its knives, the animated object, "
           "nine lamps (one of three colours, a glass one, a master and its "
           "slave), the sparks, the "
           "fountain, the "
           "vortex, the smoke, the updraft's dust, the player's seven devices, its dynamite, sticky and "
           "remote charges, claymores and shield, its machete, its knives, "
           "its shotgun and its shells, its crossbow arrows, "
           "and the "
           "placed explosion with its signal's script, the hand-car, the stand and their script, the armed "
           "claymore and the old claymore zone, the "
           "walker and the tone's walker "
           "join the yard; so do the floor's rounds, "
           "rifle and heap (its "
           "filter and dynamite), the scope, the laser sight, the underbarrel shotgun and the floor rifle's "
           "grenade tube, the flamethrower's engine, the player's "
           "purse, its way point and the "
           "rack's burst rifle "
           "drum shotgun, "
           "dynamite launcher, pneumatic rifle, overheating rifle, aimed-reload shotgun, bolt-lock rifle and "
           "open-bolt rifle, machete and knives, and the civil scene's script";
    manager.process_links();
    {
        // The slave, dark by its own record, copies its master's switch and pulse at its first
        // update.
        ::lamp* master =
            uobject_cast<::lamp>(manager.find_by_name(str_shared("yard_lamp_master")).get<uobject>());
        ::lamp* slave =
            uobject_cast<::lamp>(manager.find_by_name(str_shared("yard_lamp_slave")).get<uobject>());
        ASSERT_TRUE(master && slave && master->light && slave->light);
        EXPECT_TRUE(master->light->params.enabled());
        ASSERT_NE(master->light->params.animation, nullptr);
        EXPECT_STREQ(master->light->params.animation->name.c_str(), "lamp_pulse");
        EXPECT_TRUE(slave->master_pending);
        EXPECT_FALSE(slave->light->params.enabled());
        slave->update_post(g_engine.timer.game_ms);
        EXPECT_TRUE(slave->light->params.enabled());
        EXPECT_EQ(slave->light->params.animation, master->light->params.animation);
        master->vs_turn_light(0);
        EXPECT_FALSE(slave->light->params.enabled()) << "and follows each switch";
        master->vs_turn_light(1);
        EXPECT_TRUE(slave->light->params.enabled());
    }
    for (const char* name : {"yard_player_dynamite", "yard_blast"}) {
        // The player's dynamite and the placed explosion flash with the library's explosion flash,
        // lit for its 600 ms less two frames.
        uobject* o = manager.find_by_name(str_shared(name)).get<uobject>();
        const dynamite* d = uobject_cast<dynamite>(o);
        const explosion* e = uobject_cast<explosion>(o);
        const cexplosive* part = d ? &d->explosive : e ? &e->explosive : nullptr;
        ASSERT_NE(part, nullptr) << name;
        const color_anim* flash = part->light_animation();
        ASSERT_NE(flash, nullptr) << name;
        EXPECT_STREQ(flash->name.c_str(), "explosion_flash") << name;
        EXPECT_EQ(part->light_duration(), 566) << name;
    }
    uobject* crate = manager.get_by_id(1).get<uobject>();
    uobject* lamp = manager.get_by_id(2).get<uobject>();
    ASSERT_TRUE(crate && lamp);
    EXPECT_STREQ(crate->name.c_str(), "yard_crate");
    EXPECT_FALSE(crate->model) << "headless: no model is made, and its name is written back below";
    EXPECT_EQ(lamp->parent.get<uobject>(), crate);
    // The lamp's effect keys, read in their order: its hum, its glow started on the next update,
    // its labels.
    const uobject_effect* glow = uobject_cast<uobject_effect>(lamp);
    ASSERT_NE(glow, nullptr);
    EXPECT_STREQ(glow->sound.name.c_str(), "ambient\\lamp_hum");
    EXPECT_NEAR(glow->sound_volume, 0.8f, 2.0f / 255);
    EXPECT_STREQ(glow->particles_name.c_str(), "lamp_glow");
    EXPECT_EQ(glow->state_flags & uobject_effect::particles_local, uobject_effect::particles_local);
    ASSERT_EQ(glow->labels.size(), 2u);
    EXPECT_STREQ(glow->labels[1].c_str(), "yard_light");
    EXPECT_EQ(glow->script_lists, nullptr) << "both script lists are empty";
    uobject* npc = manager.find_by_name(str_shared("demo_npc")).get<uobject>();
    ASSERT_NE(npc, nullptr);
    EXPECT_EQ(npc->id, 70u);
    uobject* walker = manager.find_by_name(str_shared("demo_npc_walker")).get<uobject>();
    ASSERT_NE(walker, nullptr);
    EXPECT_EQ(walker->id, 71u);
    uobject* circler = manager.find_by_name(str_shared("yard_walker_effect")).get<uobject>();
    ASSERT_NE(circler, nullptr);
    EXPECT_EQ(circler->id, 120u);
    // The second walker carries its tone with it: the sound it plays at itself.
    const uobject_effect* toned =
        uobject_cast<uobject_effect>(manager.find_by_name(str_shared("yard_tone_walker")).get<uobject>());
    ASSERT_NE(toned, nullptr);
    EXPECT_EQ(toned->id, 206u);
    EXPECT_STREQ(toned->sound.name.c_str(), "ambient\\walker_tone");
    // The effect the standing character holds hangs at a locator of its model: headless there is
    // none, so it stays where its file puts it and says why.
    uobject* held = manager.find_by_name(str_shared("demo_npc_hand_effect")).get<uobject>();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->id, 72u);
    EXPECT_EQ(held->parent.get<uobject>(), nullptr);
    EXPECT_TRUE(log.has_line("!G cannot attach to object without model"));
    // So does the guard's rifle, slung at its hip's locator.
    uobject* slung = manager.find_by_name(str_shared("yard_guard_ak_74")).get<uobject>();
    ASSERT_NE(slung, nullptr);
    EXPECT_EQ(slung->id, 311u);
    EXPECT_FALSE(slung->on_parent_bone());
    EXPECT_NE(manager.get_by_id(6).get<uobject>()->own_script, nullptr) << "its own script, without blocks";
    const cform_zone* zone = static_cast<const cform_zone*>(manager.get_by_id(5).get<uobject>());
    ASSERT_TRUE(zone && zone->form());
    EXPECT_EQ(zone->form()->shape_count(), 2u) << "a sphere and a box";
    uobject* player = manager.get_by_id(10).get<uobject>();
    ASSERT_TRUE(uobject_is<cplayer>(player));
    EXPECT_EQ(g_level->player_entity(), player) << "the level's player is the one its file holds";
    EXPECT_EQ(g_level->view_entity(), player);
    // The ammunition boxes: two on the floor (the unset one at its minimum), three the player
    // carries (the rifle's golden rounds beside its normal ones).
    struct box_case {
        const char* name;
        uint32_t count;
        bool carried;
    };
    ammo* boxes[5] = {};
    const box_case box_cases[] = {{"yard_ammo_revolver", 12, false},
                                  {"yard_ammo_unset", 12, false},
                                  {"yard_player_ammo_545", 90, true},
                                  {"yard_player_ammo_revolver", 36, true},
                                  {"yard_player_ammo_545_gold", 30, true}};
    for (int i = 0; i < 5; ++i) {
        const box_case& c = box_cases[i];
        boxes[i] = uobject_cast<ammo>(manager.find_by_name(str_shared(c.name)).get<uobject>());
        ASSERT_NE(boxes[i], nullptr) << c.name;
        EXPECT_EQ(boxes[i]->get_count(), c.count) << c.name;
        EXPECT_EQ(boxes[i]->parent.get<uobject>() == player, c.carried) << c.name;
        ASSERT_NE(boxes[i]->record(), nullptr) << c.name;
        EXPECT_EQ(boxes[i]->record()->block.flags & ammo_params::flag_read, ammo_params::flag_read) << c.name;
    }
    // The classes the ammunition trader buys back say so in their slot block; a medkit's does not.
    for (const auto& [name, kind, sellable] :
         {std::tuple{"yard_trader_knife", 0, true}, std::tuple{"yard_trader_filter", 8, true},
          std::tuple{"yard_player_medkit", 7, false}}) {
        const inventory_item* it =
            uobject_cast<inventory_item>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_NE(it, nullptr) << name;
        EXPECT_EQ(it->slot_kind(), kind) << name;
        const inventory_item_section* d = it->item_description();
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ((d->flags & inventory_item_section::flag_sellable) != 0, sellable) << name;
    }
    // The player's firearms read their item configuration first: the rounds loaded under the
    // weapons' own key, the slot their class gives them.
    for (const auto& [name, loaded, slot] :
         {std::tuple{"yard_player_revolver", 6u, 1}, std::tuple{"yard_player_ak_74", 29u, 2}}) {
        const inventory_item* gun =
            uobject_cast<inventory_item>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_NE(gun, nullptr) << name;
        EXPECT_EQ(gun->config_u32[0], loaded) << name;
        EXPECT_EQ(gun->takeable, 1u) << name;
        EXPECT_EQ(gun->slot_kind(), slot) << name;
        // The configuration ends with the weapon's own word on difficulty: the rifle ignores it.
        const weapon* w = uobject_cast<weapon>(const_cast<inventory_item*>(gun));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->ignore_difficulty, slot == 2) << name;
        // Then the firearm's: the rifle fitted with its underbarrel shotgun only, its round in its
        // chamber beside the magazine's count.
        const auto* f = uobject_cast<weapon_magazined_base>(const_cast<weapon*>(w));
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->attachment_bits, slot == 2 ? weapon_magazined_base::attachment_mask(13) : 0u) << name;
        EXPECT_EQ(f->bullets_in_burrel, slot == 2 ? 1u : 0u) << name;
        EXPECT_EQ(f->get_loaded(true), slot == 2 ? 30u : 6u) << name;
    }
    EXPECT_EQ(boxes[2]->box_size(), 120u);
    EXPECT_EQ(boxes[2]->record()->block.flags & ammo_params::flag_tracer, ammo_params::flag_tracer);
    EXPECT_EQ(boxes[0]->compare(boxes[3]), 1) << "the same rounds, fewer in the floor box";
    EXPECT_EQ(boxes[0]->compare(boxes[2]), 0) << "other rounds";
    uobject* timer = manager.find_by_name(str_shared("yard_player_timer")).get<uobject>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->parent.get<uobject>(), player);
    // The player's links name its five worn entities and the heap beside it.
    cplayer* p = uobject_cast<cplayer>(player);
    const char* linked[player_attachment_count] = {"yard_player_hands", "yard_player_knife",
                                                   "yard_player_torch", "yard_player_heap",
                                                   "yard_player_timer", "yard_player_timer_ulmar"};
    for (uint32_t i = 0; i < player_attachment_count; ++i) {
        uobject* e = manager.find_by_name(str_shared(linked[i])).get<uobject>();
        ASSERT_NE(e, nullptr) << linked[i];
        EXPECT_EQ(p->attached[i].id, e->id) << linked[i];
        EXPECT_EQ(e->parent.get<uobject>(), i == player_heap ? nullptr : player) << linked[i];
    }
    // The player carries its revolver and rifle in its own inventory, and the wish its
    // configuration leaves draws the rifle: one run starts it, the rifle's end report settles it.
    auto* hands = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(hands && hands->is_player_inventory());
    auto* revolver =
        uobject_cast<inventory_item>(manager.find_by_name(str_shared("yard_player_revolver")).get<uobject>());
    auto* rifle =
        uobject_cast<inventory_item>(manager.find_by_name(str_shared("yard_player_ak_74")).get<uobject>());
    ASSERT_TRUE(revolver && rifle);
    EXPECT_EQ(revolver->id, 18u);
    EXPECT_EQ(rifle->id, 19u);
    EXPECT_EQ(rifle->parent.get<uobject>(), player);
    EXPECT_EQ(hands->find_kind(secondary_slot, false), revolver);
    EXPECT_EQ(hands->find_kind(primary_slot_1, false), rifle);
    EXPECT_TRUE(hands->pending.weapon_is(1, 1));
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
    // The small classes: a breakable barrel, a weighted chain of AI points, a proxy of both
    // crates, a script holder and a multi-particle effect.
    auto* barrel = uobject_cast<uobject_static_breakable>(manager.get_by_id(30).get<uobject>());
    ASSERT_NE(barrel, nullptr);
    EXPECT_FLOAT_EQ(barrel->health, 20.0f);
    EXPECT_STREQ(barrel->die_particles.c_str(), "barrel_splinters");
    EXPECT_EQ(barrel->die_model.get(), nullptr);
    auto* point_a = uobject_cast<ai_point>(manager.find_by_name(str_shared("yard_point_a")).get<uobject>());
    ASSERT_NE(point_a, nullptr);
    weak_ref next;
    point_a->pick_link(next);
    const uobject* picked = next.get<uobject>();
    ASSERT_NE(picked, nullptr);
    EXPECT_TRUE(picked->id == 32 || picked->id == 33) << picked->id;
    auto* crates = uobject_cast<proxy>(manager.get_by_id(34).get<uobject>());
    ASSERT_NE(crates, nullptr);
    ASSERT_EQ(crates->entities.size(), 2u);
    EXPECT_TRUE(crates->entities[0].resolve() && crates->entities[0].is(upper));
    EXPECT_TRUE(crates->entities[1].resolve() && crates->entities[1].is(lower));
    EXPECT_NE(uobject_cast<vs_holder>(manager.get_by_id(35).get<uobject>()), nullptr);
    EXPECT_NE(uobject_cast<uobject_effect_multi>(manager.get_by_id(36).get<uobject>()), nullptr);
    auto* updraft =
        uobject_cast<force_field>(manager.find_by_name(str_shared("yard_updraft")).get<uobject>());
    ASSERT_NE(updraft, nullptr);
    EXPECT_EQ(updraft->id, 60u);
    ASSERT_EQ(updraft->description.volumes.size(), 1u);
    EXPECT_EQ(updraft->description.volumes[0].radius, 2.0f);
    EXPECT_TRUE(updraft->description.active());
    EXPECT_EQ(updraft->description.params.kind(), 2);
    EXPECT_EQ(updraft->description.word() & (ff_rigid | ff_particles), uint32_t(ff_rigid | ff_particles));
    auto* flag = uobject_cast<soft_entity>(manager.find_by_name(str_shared("yard_flag")).get<uobject>());
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->id, 61u);
    EXPECT_EQ(flag->settings, 4u | cloth_setting_self_collision | cloth_setting_gravity | cloth_setting_pin);
    EXPECT_FLOAT_EQ(flag->attach_clg_factor, 0.02f);
    // The yard's people come from one template, each with its own name, place and side.
    const struct {
        const char* name;
        uint16_t id;
        uint32_t class_id;
        float x, z;
        uint8_t friend_type;
        float health;
    } people[] = {{"yard_npc_guard", 300, make_clsid("NPC"), 6.0f, 8.0f, 5, 2.0f},
                  {"yard_npc_worker", 301, make_clsid("HUMAN"), 12.0f, -12.0f, 0, 100.0f},
                  {"yard_npc_sentry", 302, make_clsid("NPC"), -14.0f, 10.0f, 0, 100.0f},
                  {"yard_npc_stairs", 115, make_clsid("HUMAN"), -5.0f, -9.7f, 0, 100.0f},
                  {"yard_npc_ramp", 116, make_clsid("HUMAN"), -11.0f, -7.0f, 0, 100.0f},
                  {"hud_range_target", 600, make_clsid("HUMAN"), -9.0f, 2.0f, 5, 100.0f}};
    for (const auto& who : people) {
        auto* n = uobject_cast<base_npc>(manager.find_by_name(str_shared(who.name)).get<uobject>());
        ASSERT_NE(n, nullptr) << who.name;
        EXPECT_EQ(n->id, who.id) << who.name;
        ASSERT_NE(n->params, nullptr) << who.name << ": its class record";
        EXPECT_EQ(n->params->class_id, who.class_id) << who.name;
        EXPECT_FLOAT_EQ(n->world.m[3][0], who.x) << who.name;
        EXPECT_FLOAT_EQ(n->world.m[3][2], who.z) << who.name;
        EXPECT_EQ(n->friend_type, who.friend_type) << who.name;
        EXPECT_FLOAT_EQ(n->health, who.health) << who.name;
        EXPECT_TRUE(n->ik_update) << who.name;
        EXPECT_FALSE(n->fully_dead) << who.name;
    }
    uobject* added = g_level->entities[g_level->entities.size() - 1].get<uobject>();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added, manager.find_by_name(str_shared("yard_added_box")).get<uobject>());
    EXPECT_EQ(added->id, 100u);
    EXPECT_EQ(g_engine.load_kind, 0u) << "the load kind is back";
    EXPECT_EQ(archive_key_mismatches(), mismatches_before) << "every key and tag as the readers asked";

    // The lamp: its sound, particles and labels as configured; its particles start with the
    // next update, and a save then writes them as playing again.
    uobject_effect* effect = uobject_cast<uobject_effect>(lamp);
    ASSERT_NE(effect, nullptr);
    EXPECT_STREQ(effect->sound.name.c_str(), "ambient\\lamp_hum");
    EXPECT_NEAR(effect->sound_volume, 0.8f, 2.0f / 255);
    EXPECT_STREQ(effect->particles_name.c_str(), "lamp_glow");
    EXPECT_EQ(effect->state_flags &
                  (uobject_effect::particles_local | uobject_effect::particles_position_only),
              uobject_effect::particles_local);
    ASSERT_EQ(effect->labels.size(), 2u);
    EXPECT_TRUE(effect->has_label(str_shared("yard_light")));
    EXPECT_FALSE(effect->state_flags & uobject_active) << "no model and no particles yet";
    EXPECT_EQ(effect->script_lists, nullptr) << "both script lists are empty";
    particle_maker particles;
    crender* saved_render = g_render;
    g_render = &particles;
    g_game->update_callbacks().run();
    g_render = saved_render;
    EXPECT_EQ(particles.made, (std::vector<std::string>{"lamp_glow", "yard_sparks", "yard_fountain",
                                                        "yard_vortex", "yard_smoke", "yard_updraft_dust"}))
        << "the lamp, the sparks, the fountain, the vortex, the smoke and the updraft's dust name particles";
    ASSERT_TRUE(effect->particles_visual);
    EXPECT_TRUE(effect->state_flags & uobject_active);

    const struct {
        const char* file;
        uint32_t first, count;
    } files[] = {{"content\\maps\\demo\\yard\\level.bin", 0, 204},
                 {"content\\maps\\demo\\yard\\level.add.bin", 204, 1}};
    for (const auto& f : files) {
        ref_ptr<memory_reader> built = vfs::instance()->read_file(f.file);
        ASSERT_TRUE(built) << f.file;
        u_vector<weak_ref> list;
        for (uint32_t i = f.first; i < f.first + f.count; ++i)
            list.push_back(g_level->entities[i]);
        // A level file keeps no script state (a save does): the block zoo's effect writes its
        // script reference alone, as the content compiler did.
        const uint8_t load_kind = g_engine.load_kind;
        g_engine.load_kind = 2;
        const std::vector<uint8_t> back =
            yard_file_bytes(list, f.first == 0,
                            f.first == 0 ? std::vector<unhung_record>{{held, uint16_t(npc->id), "loc_hand"},
                                                                      {slung, 300, "loc_sling"}}
                                         : std::vector<unhung_record>{});
        g_engine.load_kind = load_kind;
        ASSERT_EQ(back.size(), size_t(built->size)) << f.file;
        // The one box placed without a count writes the count it started with, its minimum (12).
        std::vector<uint8_t> expected(built->data, built->data + built->size);
        if (f.first == 0) {
            const uint8_t unset[] = {'b', 'o', 'x', '_', 'v', 'a', 'l',  'u',
                                     'e', 0,   'u', '1', '6', 0,   0xFF, 0xFF};
            // The dynamite's own "box_value" (none) stays as it was written.
            auto at = std::search(expected.begin(), expected.end(), std::begin(unset), std::end(unset));
            while (at != expected.end() && back[size_t(at - expected.begin()) + 14] == 0xFF)
                at = std::search(at + 1, expected.end(), std::begin(unset), std::end(unset));
            ASSERT_NE(at, expected.end()) << "the unset box's value";
            at[14] = 12;
            at[15] = 0;
        }
        // The range's four props and the sign collide by their models, which a headless load does not make:
        // their flags byte writes back without the collision bit, the crate's stand (group 0, so that the
        // crate rests on it) the props' default group, and nothing else differs.
        // The guard's rifle hangs at a locator of the guard's model, so headless it stays apart: the
        // guard's active item (311) writes as none and the rifle its own slot (2, not the ranged 16).
        uint32_t flag_bytes = 0, group_bytes = 0, unheld_bytes = 0, others = 0;
        for (size_t i = 0; i < back.size(); ++i) {
            if (back[i] == expected[i]) continue;
            if (expected[i] == 5 && back[i] == 4)
                ++flag_bytes;
            else if (expected[i] == 0 && back[i] == 4)
                ++group_bytes;
            else if (((expected[i] == 0x37 || expected[i] == 0x01) && back[i] == 0xFF) ||
                     (expected[i] == 16 && back[i] == 2))
                ++unheld_bytes;
            else
                ++others;
        }
        EXPECT_EQ(flag_bytes, f.first == 0 ? 5u : 0u) << f.file;
        EXPECT_EQ(group_bytes, f.first == 0 ? 1u : 0u) << f.file;
        EXPECT_EQ(unheld_bytes, f.first == 0 ? 3u : 0u) << f.file;
        EXPECT_EQ(others, 0u) << f.file;
    }
    // Once written back, taking the floor box: its rounds go into the player's box of the same class.
    test_support::recording_hud hud;
    ihud_manager* saved_hud = g_game->hud;
    g_game->hud = &hud;
    EXPECT_EQ(boxes[0]->transfer_to(player, 12, false), 1u);
    g_game->hud = saved_hud;
    EXPECT_TRUE(boxes[0]->merged);
    EXPECT_EQ(boxes[3]->get_count(), 48u);
    EXPECT_EQ(hud.ammo_taken_notices, 1u) << "the player sees the rounds it took";
    // Merging the unset floor box into the rifle box.
    EXPECT_TRUE(boxes[2]->merge_from(boxes[1]));
    EXPECT_EQ(boxes[2]->get_count(), 102u);
    EXPECT_EQ(boxes[1]->get_count(), 0u);
    // The player takes the floor box again with rounds in it: the inventory's take moves them into
    // its rifle box and the taken box goes.
    boxes[1]->set_count(5);
    weak_ref to_player;
    to_player.set_object(player);
    boxes[1]->set_parent(to_player, 0);
    EXPECT_TRUE(boxes[1]->merged);
    EXPECT_EQ(boxes[2]->get_count(), 107u);
    EXPECT_EQ(hands->find_preset(boxes[2]->preset_key(), false), boxes[2]) << "the kept box stays listed";
    // The player drops its revolver rounds (headless there is no model, so the request a detach
    // makes is made here): the box enters the spatial database two post-updates later, not at once.
    uSpatialDB db;
    struct db_scope {
        uSpatialDB* saved = g_spatial_db;
        ~db_scope() { g_spatial_db = saved; }
    } db_installed;
    g_spatial_db = &db;
    ASSERT_FALSE(boxes[3]->in_spatial_db());
    boxes[3]->set_parent(weak_ref(), 0);
    EXPECT_EQ(boxes[3]->parent.get<uobject>(), nullptr);
    boxes[3]->enter_spatial_db(manager.get_by_id(10));
    EXPECT_EQ(boxes[3]->wish_spatial_register, 2u);
    EXPECT_FALSE(boxes[3]->in_spatial_db());
    boxes[3]->update_post(0);
    EXPECT_FALSE(boxes[3]->in_spatial_db()) << "one post-update";
    boxes[3]->update_post(0);
    EXPECT_TRUE(boxes[3]->in_spatial_db()) << "two post-updates";
    EXPECT_EQ(boxes[3]->wish_spatial_register, 0u);
    // Let go by anyone else, a box enters at once.
    boxes[2]->set_parent(weak_ref(), 0);
    ASSERT_FALSE(boxes[2]->in_spatial_db());
    boxes[2]->enter_spatial_db(manager.get_by_id(1));
    EXPECT_TRUE(boxes[2]->in_spatial_db());
    EXPECT_EQ(boxes[2]->wish_spatial_register, 0u);
    boxes[2]->remove(false);
    boxes[3]->remove(false);
    // Written back with empty hands; now the configured wish draws the rifle.
    hands->update_hands(hands_update{});
    EXPECT_TRUE(hands->current_request().weapon_is(1, 0));
    ASSERT_TRUE(rifle->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_TRUE(hands->current_request().weapon_is(1, 1));
    EXPECT_EQ(hands->hands_item(), rifle);
}

// The yard starts in its own weather: its startup names the rain, which the game object's
// environments hold, and its view distance and next level take effect.
// A yard NPC's saved state carries its angles, AI position, script-given immunities and the
// script container that locks it, its running request and its actor camera; another NPC of the
// yard takes them all from that record, making the camera it lacked.
TEST_F(level_load, aYardNpcsStateWithImmunitiesAndLockReadsBackIntoAnother) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    auto* sentry = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_sentry")).get<uobject>());
    ASSERT_TRUE(guard && sentry);
    // Both read their whole class records and the template's brain values: a body to stand in the
    // world, the AI's combat values in the brain, and no own scripts, so the brain stays idle.
    for (base_npc* n : {guard, sentry}) {
        ASSERT_NE(n->skeleton_params(), nullptr) << n->name.c_str();
        EXPECT_EQ(n->skeleton_params()->character.box_size[0].y, 0.9f);
        ASSERT_NE(n->brain, nullptr);
        EXPECT_EQ(n->brain->combat_params(), &n->class_block->combat);
        EXPECT_EQ(n->brain->movement_type, 2);
        EXPECT_TRUE(n->brain->can_turn_body);
        EXPECT_STREQ(n->brain->target_action.c_str(), "idle");
        EXPECT_STREQ(n->npc_params->tuning.bone_head.c_str(), "head");
    }
    vs_container* lock = manager.get_by_id(6).get<uobject>()->own_script;
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(lock->owner_index(), 0xFFFF) << "the prop's own script is in its list";
    guard->set_lock_vs(lock);
    float types[14];
    for (int i = 0; i < 14; ++i)
        types[i] = 1.0f - 0.05f * float(i);
    const float special[3] = {0.0f, 0.5f, 2.0f};
    guard->set_vs_immunities(types, special);
    guard->set_head_angles(0.0f, 0.75f, 0.0f);
    guard->set_body_angles(0.0f, -2.0f, 0.0f);
    guard->ai_pos = {6.0f, 0.0f, 8.5f};
    guard->anim_speed_coef = 1.25f;
    for (const uint8_t flags : {uint8_t(archive_stream::flag_unsized),
                                uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> saved =
            test_support::archive_bytes(flags, [&](archive_stream& w) { guard->save_state(w); });
        ref_ptr<archive_stream> r = test_support::archive_reader(saved);
        ASSERT_TRUE(r && sentry->load_state(*r, 30));
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(sentry->lock_vs(), lock);
        float v = 0.0f;
        ASSERT_TRUE(sentry->vs_immunity(12, v));
        EXPECT_FLOAT_EQ(v, 0.4f);
        ASSERT_TRUE(sentry->vs_immunity(102, v));
        EXPECT_EQ(v, 2.0f);
        EXPECT_FLOAT_EQ(sentry->head_angles.y, 0.75f);
        EXPECT_FLOAT_EQ(sentry->body_angles.y, -2.0f);
        EXPECT_FLOAT_EQ(sentry->ai_pos.z, 8.5f);
        EXPECT_EQ(sentry->anim_speed_coef, 1.25f);
        sentry->clear_lock_vs();
    }
    // An animation parameter naming an entity keeps naming it across the save, found by its id;
    // an id nothing answers to reads as an empty link.
    {
        vs_value_link_resolver* const before = vs_value_links.load();
        install_vs_value_links();
        ASSERT_TRUE(guard->anim_params.resize(2));
        weak_ref to_sentry;
        to_sentry.set_object(static_cast<uobject*>(sentry));
        guard->anim_params[0].assign_link(to_sentry, vs_value::type_entity);
        guard->anim_params[1].assign_link(weak_ref(), vs_value::type_entity);
        const std::vector<uint8_t> saved = test_support::archive_bytes(
            uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { guard->save_state(w); });
        ref_ptr<archive_stream> r = test_support::archive_reader(saved);
        ASSERT_TRUE(r && sentry->load_state(*r, 30));
        ASSERT_EQ(sentry->anim_params.size(), 2u);
        EXPECT_EQ(sentry->anim_params[0].entity()->get<uobject>(), static_cast<uobject*>(sentry));
        EXPECT_EQ(sentry->anim_params[1].type, vs_value::type_entity);
        EXPECT_EQ(sentry->anim_params[1].entity()->get<uobject>(), nullptr);
        vs_value_links.store(before);
        ASSERT_TRUE(guard->anim_params.resize(0));
        sentry->clear_lock_vs();
    }
    // The configuration load that a level's spawn runs forgets the script's immunities.
    const std::vector<uint8_t> config = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { guard->save_config(w); });
    ref_ptr<archive_stream> c = test_support::archive_reader(config);
    ASSERT_TRUE(c && sentry->load_config(*c, 30));
    float v = 0.0f;
    EXPECT_FALSE(sentry->vs_immunity(0, v));
    EXPECT_EQ(sentry->lock_vs(), nullptr);
    EXPECT_TRUE(sentry->ik_update);

    // Bit 3 of the flags says an actor camera's state follows: the reader makes the camera first
    // and both the camera and its companion come back as they were.
    guard->clear_lock_vs();
    EXPECT_FALSE(sentry->has_actor_camera());
    actor_camera* cam = guard->create_actor_camera();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(guard->create_actor_camera(), cam) << "made once";
    EXPECT_EQ(cam->active, int32_t(camera_look));
    // The class's descriptions mark the first-eye camera alone.
    ASSERT_NE(cam->mode(camera_first_eye), nullptr);
    EXPECT_TRUE(cam->mode(camera_first_eye)->first_eye());
    EXPECT_FALSE(cam->mode(camera_free)->first_eye());
    cam->set_active(camera_station, 0.0f, 0);
    cam->height_fixed = 1.55f;
    guard->actor_cam_owner->look = {0.1f, -0.2f, 0.0f};
    // A weapon taken links the first-eye view to the actor's angle offset and enables it; taken by
    // an actor without a camera it links nothing.
    auto* rifle = uobject_cast<weapon>(manager.find_by_name(str_shared("yard_floor_ak_74")).get<uobject>());
    ASSERT_NE(rifle, nullptr);
    auto* first = static_cast<tracking_camera_mode*>(cam->mode(camera_first_eye));
    rifle->set_parent(sentry->get_self_ref(), 0);
    EXPECT_FALSE(sentry->has_actor_camera());
    EXPECT_EQ(first->tracked, nullptr);
    EXPECT_FALSE(cam->angle_offset.enabled);
    rifle->set_parent(guard->get_self_ref(), 0);
    EXPECT_EQ(first->tracked, &cam->angle_offset.view);
    EXPECT_TRUE(cam->angle_offset.enabled);
    rifle->set_parent(weak_ref(), 0);
    manager.process_links();
    // The camera's angle offset comes first, right after the flags.
    cam->angle_offset.view = {0.3f, -0.4f, 0.05f, 0.06f};
    guard->requests.name = str_shared("demo_wave");
    guard->requests.begin0_reached = 1;
    for (const uint8_t flags : {uint8_t(archive_stream::flag_unsized),
                                uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> saved =
            test_support::archive_bytes(flags, [&](archive_stream& w) { guard->save_state(w); });
        ref_ptr<archive_stream> r = test_support::archive_reader(saved);
        ASSERT_TRUE(r && sentry->load_state(*r, 30));
        EXPECT_EQ(r->bytes_left(0), 0u);
        ASSERT_TRUE(sentry->has_actor_camera());
        EXPECT_EQ(sentry->actor_cam->active, int32_t(camera_station));
        EXPECT_FLOAT_EQ(sentry->actor_cam->height_fixed, 1.55f);
        EXPECT_FLOAT_EQ(sentry->actor_cam_owner->look.y, -0.2f);
        EXPECT_TRUE(sentry->actor_cam->angle_offset.enabled);
        EXPECT_FLOAT_EQ(sentry->actor_cam->angle_offset.horizontal(), -0.4f);
        EXPECT_FLOAT_EQ(sentry->actor_cam->angle_offset.view.last_first, 0.05f) << "old vertical";
        EXPECT_STREQ(sentry->requests.name.c_str(), "demo_wave");
        EXPECT_EQ(sentry->requests.begin0_reached, 1);
        EXPECT_EQ(sentry->requests.end_reached, 0);
    }
    sentry->release_actor_camera_set();
    EXPECT_FALSE(sentry->has_actor_camera());
    guard->release_actor_camera_set();
    guard->requests.name = str_shared();
    guard->requests.begin0_reached = 0;
}

// The yard's armed people: the guard holds its rifle with the revolver stowed, the worker its lone
// revolver; script orders install the guard's fire script at the player, build its walk to a yard
// cover and start its patrol path task from an AI point.
TEST_F(level_load, theYardsHumansHoldTheirWeaponsAndTakeScriptOrders) {
    // With the characters' models: the guard's rifle hangs at a locator of its model.
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    struct restore {
        crender* render;
        anim_resource_manager* anim_was;
        anim_resource_manager& anim;
        server_entity_manager& manager;
        ~restore() {
            manager.unload();
            g_render = render;
            anim_set_manager(anim_was);
            render_front_end()->meshes().keep_models(u_vector<str_shared>());
            render_front_end()->meshes().destroy_pending();
            anim.purge(false);
        }
    } restored{saved_render, saved_anim, anim, manager};
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* guard = uobject_cast<human>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    auto* worker = uobject_cast<human>(manager.find_by_name(str_shared("yard_npc_worker")).get<uobject>());
    ASSERT_TRUE(guard && worker);
    uobject* rifle = manager.find_by_name(str_shared("yard_guard_ak_74")).get<uobject>();
    uobject* revolver = manager.find_by_name(str_shared("yard_guard_revolver")).get<uobject>();
    ASSERT_TRUE(rifle && revolver);
    EXPECT_FALSE(guard->weapon_change_disabled);
    EXPECT_EQ(guard->weapon_mode(), human::ranged_kind);
    EXPECT_EQ(guard->active_item(), uobject_cast<inventory_item>(rifle));
    EXPECT_TRUE(rifle->on_parent_bone()) << "slung at its hip";
    EXPECT_EQ(guard->attach_pose(revolver), 2u);
    EXPECT_TRUE(worker->weapon_change_disabled) << "one weapon: nothing to change to";
    const uobject* held = worker->active_item();
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held->name.c_str(), "yard_worker_revolver");
    uint32_t alarm = 0;
    ASSERT_TRUE(guard->get_property(str_shared("alarm"), alarm));
    EXPECT_EQ(alarm, 5u);
    ASSERT_NE(guard->human_block_params, nullptr);
    EXPECT_EQ(guard->human_block_params->wounded_lie_time, 5000u);
    EXPECT_STREQ(guard->human_block_params->using_action.c_str(), "talk");

    human::fire_order fire;
    fire.target = manager.find_by_name(str_shared("yard_player"));
    ASSERT_TRUE(fire.target.is_alive());
    ASSERT_TRUE(guard->vs_fire(fire, true, false));
    human_brain_unit* b = guard->human_brain();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->script_task.script(), &guard->fire_script);
    EXPECT_STREQ(guard->fire_script.name.c_str(), "yard_player");

    npc_goto_order go;
    ASSERT_GT(g_level->covers.count(), 0u);
    go.cover = 0;
    go.tolerance = 0.5f;
    guard->vs_goto_target(go, delegate(), delegate());
    const ai_script& walk = guard->script_slots[base_npc::goto_script_slot];
    EXPECT_EQ(b->script_task.script(), &walk) << "the walk replaces the fire script";
    ASSERT_GE(walk.parts.size(), 4u);
    EXPECT_EQ(walk.parts[1].part, ai_part_ids::part_set_lock_cover);
    EXPECT_EQ(walk.parts[2].part, ai_part_ids::part_get_path_to_cover);

    // Between two covers of its body's shape, the walk along the cover paths; cut off, it stops.
    uint16_t walls[2] = {0xFFFF, 0xFFFF};
    for (uint16_t i = 0, n = 0; i < g_level->covers.count() && n < 2; ++i) {
        const cover_record* c = g_level->covers.record(i);
        const cover_type* t = c ? g_level->covers.type_of(*c) : nullptr;
        if (t && t->shape == guard->ai_cover_shape()) walls[n++] = i;
    }
    ASSERT_NE(walls[1], 0xFFFF) << "two covers the guard's body fits";
    npc_cover_path_order run;
    run.completion_callback = true;
    guard->vs_play_cover_path(run, delegate(), delegate(), walls[0], walls[1]);
    const ai_script& along = guard->script_slots[base_npc::cover_path_script_slot];
    EXPECT_EQ(b->script_task.script(), &along);
    ASSERT_GE(along.parts.size(), 5u);
    EXPECT_EQ(along.parts[2].part, ai_part_ids::part_get_cover_path);
    EXPECT_EQ(along.parts[4].part, ai_part_ids::part_set_path_completed_callback);
    // Entering the far cover at the end: its part carries the cover as a link.
    run.enter_end = true;
    guard->vs_play_cover_path(run, delegate(), delegate(), walls[0], walls[1]);
    const ai_part* enter = nullptr;
    for (const ai_part& p : along.parts)
        if (p.part == ai_part_ids::part_enter_cover) enter = &p;
    ASSERT_NE(enter, nullptr);
    ASSERT_EQ(enter->data[0].type, vs_value::type_entity_other);
    ASSERT_NE(enter->data[0].entity(), nullptr);
    EXPECT_EQ(enter->data[0].entity()->get<cover_record>(), g_level->covers.record(walls[1]));
    guard->vs_play_cover_path_detach(run, delegate());
    ASSERT_EQ(along.parts.size(), 2u);
    EXPECT_EQ(along.parts[0].part, ai_part_ids::part_stop_moving);

    // The extended walk over the yard's covers (none stands on a ground graph: the yard has no AI
    // map) against the part lists it must build, in order, with the parts a stopping order marks
    // as taken on entering.
    cover_record* door[2] = {g_level->covers.record(0), g_level->covers.record(1)};
    ASSERT_TRUE(door[0] && door[1]);
    ASSERT_EQ(g_level->covers.type_of(*door[0])->shape, guard->ai_cover_shape());
    ASSERT_EQ(g_level->covers.type_of(*door[1])->shape, guard->ai_cover_shape());
    namespace P = ai_part_ids;
    struct want {
        uint8_t part;
        uint32_t a, b;
        bool enter, exit;
    };
    constexpr uint32_t any = 0xFFFFFFFEu, none = 0xFFFFFFFFu;
    const auto parts_are = [&](const ai_script& sc, std::initializer_list<want> w, const char* what) {
        ASSERT_EQ(sc.parts.size(), w.size()) << what;
        uint32_t i = 0;
        for (const want& x : w) {
            const ai_part& p = sc.parts[i];
            EXPECT_EQ(p.part, x.part) << what << " part " << i;
            if (x.a != any) {
                EXPECT_EQ(p.data[0].as_u32(), x.a) << what << " part " << i;
            }
            if (x.b != any) {
                EXPECT_EQ(p.data[1].as_u32(), x.b) << what << " part " << i;
            }
            EXPECT_EQ(p.on_enter, x.enter) << what << " part " << i;
            EXPECT_EQ(p.on_exit, x.exit) << what << " part " << i;
            ++i;
        }
    };
    {
        // Linked from one doorway cover to the other: along the links, no way onto the ground.
        npc_cover_path_order ex;
        ex.completion_callback = true;
        ex.stop_mode2 = true;
        guard->vs_play_cover_path_ex(ex, delegate(), delegate(), 0, 1);
        EXPECT_EQ(b->script_task.script(), &along);
        EXPECT_STREQ(along.name.c_str(), "vs_play_cover_path_ex");
        parts_are(along,
                  {{P::part_set_scr_failed_callback, any, any, true, false},
                   {P::part_stop_moving, 2, any, true, false},
                   {P::part_set_cover_route_mode, 1, any, false, false},
                   {P::part_get_cover_path_ex, 0, 1, true, false},
                   {P::part_run_path, 0, any, true, false},
                   {P::part_set_path_completed_callback, any, any, true, false},
                   {P::part_wait_for_movement, 0, any, false, false},
                   {P::part_set_cover_route_mode, none, any, false, true},
                   {P::part_set_path_completed_callback, any, any, false, true}},
                  "linked");
        // No link back and no ground cover to walk from: nothing starts.
        test_support::log_recorder log;
        guard->vs_fire(fire, true, false);
        guard->vs_play_cover_path_ex(npc_cover_path_order{}, delegate(), delegate(), 1, 0);
        EXPECT_TRUE(log.contains("!cover_path_ex[on ground] : cannot find ground cover"));
        EXPECT_EQ(b->script_task.script(), &guard->fire_script);
    }
    {
        // The west doorway cover on a ground graph: a walk without a start cover goes there first;
        // from the east one, which has no link to the west, it first takes the way out.
        const int32_t cells[2] = {door[0]->ground_cell, door[1]->ground_cell};
        door[0]->ground_cell = 7;
        guard->vs_play_cover_path_ex(npc_cover_path_order{}, delegate(), delegate(), link_no_id, 1);
        parts_are(along,
                  {{P::part_set_scr_failed_callback, any, any, false, false},
                   {P::part_stop_moving, 1, any, false, false},
                   {P::part_set_lock_cover, 0, 0, false, false},
                   {P::part_get_path_to_cover, 0, any, false, false},
                   {P::part_run_path, 0, any, false, false},
                   {P::part_wait_for_movement, 0, any, false, false},
                   {P::part_set_cover_route_mode, 1, any, false, false},
                   {P::part_get_cover_path_ex, 0, 1, false, false},
                   {P::part_run_path, 0, any, false, false},
                   {P::part_wait_for_movement, 0, any, false, false},
                   {P::part_set_cover_route_mode, none, any, false, true},
                   {P::part_call_callback, any, any, false, false},
                   {P::part_set_path_completed_callback, any, any, false, true}},
                  "onto the ground");
        guard->vs_play_cover_path_ex(npc_cover_path_order{}, delegate(), delegate(), 1, 0);
        ASSERT_GE(along.parts.size(), 7u);
        EXPECT_EQ(along.parts[2].part, P::part_set_cover_route_mode);
        EXPECT_EQ(along.parts[3].part, P::part_get_cover_path_ex) << "out of the east cover first";
        EXPECT_EQ(along.parts[3].data[0].as_u32(), 1u);
        EXPECT_EQ(along.parts[3].data[1].as_u32(), 0u);
        EXPECT_EQ(along.parts[6].part, P::part_set_cover_route_mode);
        EXPECT_EQ(along.parts[6].data[0].as_u32(), none);
        EXPECT_FALSE(along.parts[6].on_exit) << "the way out's own end of the route mode";
        // A start cover far from every ground cover has no way out: nothing starts.
        {
            const vec3f kept = door[1]->position;
            door[1]->position = vec3f{500.0f, 0.0f, 500.0f};
            test_support::log_recorder log;
            guard->vs_fire(fire, true, false);
            guard->vs_play_cover_path_ex(npc_cover_path_order{}, delegate(), delegate(), 1, 0);
            door[1]->position = kept;
            EXPECT_TRUE(log.contains("!cover_path_ex[not on ground] : cannot find ground cover to out"));
            EXPECT_EQ(b->script_task.script(), &guard->fire_script);
        }
        // Both on the ground graph: the plain walk, part for part.
        door[1]->ground_cell = 8;
        npc_cover_path_order both;
        both.enter_end = true;
        guard->vs_play_cover_path(both, delegate(), delegate(), 0, 1);
        std::vector<std::pair<uint8_t, bool>> plain;
        for (const ai_part& p : along.parts)
            plain.emplace_back(p.part, p.on_exit);
        const std::string plain_name = along.name.c_str();
        guard->vs_play_cover_path_ex(both, delegate(), delegate(), 0, 1);
        std::vector<std::pair<uint8_t, bool>> extended;
        for (const ai_part& p : along.parts)
            extended.emplace_back(p.part, p.on_exit);
        EXPECT_EQ(extended, plain);
        EXPECT_EQ(plain_name, along.name.c_str());
        guard->vs_play_cover_path_ex_detach(both, delegate());
        ASSERT_EQ(along.parts.size(), 2u);
        EXPECT_EQ(along.parts[0].part, P::part_stop_moving);
        door[0]->ground_cell = cells[0];
        door[1]->ground_cell = cells[1];
    }

    npc_path_order path;
    path.start = manager.get_by_id(31);
    ASSERT_TRUE(path.start.is_alive());
    ASSERT_TRUE(guard->vs_play_path(path, delegate(), delegate()));
    EXPECT_TRUE(b->path_task.playing());
    EXPECT_EQ(b->path_task.starts, 1u);
    EXPECT_EQ(b->script_task.script(), nullptr);

    // The yard chain's first point asks a walk of whoever starts there: a path played from it at
    // the point's own state walks.
    uobject* first = manager.get_by_id(341).get<uobject>();
    ASSERT_NE(first, nullptr);
    const npc_state_request* asked = first->vs_patrol_state();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(guard->vs_patrol_state(), nullptr) << "only a patrol point asks a state";
    npc_path_order chain;
    chain.start = manager.get_by_id(341);
    chain.movement = asked->movement_type;
    ASSERT_TRUE(guard->vs_play_path(chain, delegate(), delegate()));
    EXPECT_EQ(b->path_task.request.first.get<uobject>(), first);
    EXPECT_EQ(b->path_task.request.movement_type, 2u) << "a walk";
}

TEST_F(level_load, theYardsStartPropertiesShowItsWeather) {
    cgame game;
    game.tables.load_all();
    cgame* saved_game = g_game;
    g_game = &game;
    const view_distance_record saved_view = *render_view_record();
    environment_services services;
    services.files = vfs::instance();
    game.records.environments->start(services, g_engine.timer.game_ms);
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_FALSE(log.contains("!G environment"));
    const environment_state& live = game.records.environments->live();
    EXPECT_STREQ(live.source_name.c_str(), "outdoor\\rain");
    EXPECT_STREQ(live.target_name.c_str(), "outdoor\\rain");
    EXPECT_STREQ(game.records.environments->cube_names[1].c_str(), g_level->color_cube.c_str());
    EXPECT_FALSE(g_level->color_cube.empty());
    EXPECT_FLOAT_EQ(render_view_record()->distance, g_level->view_distance);
    EXPECT_GT(g_level->view_distance, 0.0f);
    EXPECT_EQ(g_level->next_level, "demo\\shed");
    EXPECT_EQ(archive_key_mismatches(), mismatches_before) << "every startup key and tag as the reader asked";
    manager.unload();
    game.records.environments->shutdown();
    *render_view_record() = saved_view;
    g_game = saved_game;
}

// The yard's sound zones and painted ground come with its folder: the zone on the ramp's top lies
// over the outdoor yard, and the painted east floor brings rain over the clear default.
TEST_F(level_load, theYardsZonesAndPaintedGroundFollowTheCamera) {
    cgame game;
    game.tables.load_all();
    cgame* saved_game = g_game;
    g_game = &game;
    environment_services services;
    services.files = vfs::instance();
    game.records.environments->start(services, g_engine.timer.game_ms);
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_FALSE(log.contains("!G Invalid"));
    level_environment& env = g_level->environment;
    ASSERT_EQ(env.zone_count(), 2u);
    EXPECT_EQ(env.zone_at({-10.5f, 1.7f, -4.5f}), 1);
    EXPECT_EQ(env.zone_at({-15, 1.7f, 0}), 0);
    EXPECT_TRUE(env.is_outdoor_at({-15, 1.7f, 0}));
    EXPECT_FALSE(env.is_outdoor_at({-10.5f, 1.7f, -4.5f}));
    ASSERT_NE(env.visual.mesh(), nullptr);
    env.update({-15, 1.7f, 0}, game.records.environments, 1000);
    EXPECT_EQ(env.current_zone(), 0);
    EXPECT_STREQ(game.records.environments->live().target_name.c_str(), "clear");
    env.update({10, 1.7f, 0}, game.records.environments, 2000);
    ASSERT_TRUE(game.records.environments->live().pending);
    EXPECT_STREQ(game.records.environments->live().pending->name.c_str(), "outdoor\\rain");
    // The script block's layer switch reaches the loaded level's zone.
    ASSERT_NE(vs_get_engine_ops(), nullptr);
    vs_get_engine_ops()->set_zone_layer(str_shared("yard"), str_shared("storm"));
    EXPECT_EQ(env.zone(0).current_layer, 1);
    // What NPCs hear is quietened by the zone's current layer, at the sound and at the hearer.
    EXPECT_FLOAT_EQ(g_level->hearing.suppression({-15, 1.7f, 0}), 0.7f);
    EXPECT_FLOAT_EQ(g_level->hearing.suppression({-10.5f, 1.7f, -4.5f}), 0.5f);
    EXPECT_FLOAT_EQ(g_level->hearing.suppression({100, 1.7f, 100}), 1.0f);
    // And carries as far as the game's sound type of its kind says.
    ASSERT_NE(game.tables.sound_type_at(0), nullptr) << "the demo's sound types";
    EXPECT_EQ(g_level->hearing.hearing_distance(0), game.tables.sound_type_range(0));
    manager.unload(); // the level and its environment go
    game.records.environments->shutdown();
    g_game = saved_game;
}

// The percentage as it stands at each line the load logs, repeats dropped.
// Heard by the program's one log, from every thread that logs: samples only while a load of this
// test runs, one thread at a time.
std::atomic<std::vector<uint32_t>*> g_percents{nullptr};
std::mutex g_percents_lock;
void sample_percent(const char*) {
    std::lock_guard<std::mutex> g(g_percents_lock);
    std::vector<uint32_t>* out = g_percents.load();
    if (!out) return;
    const uint32_t p = g_engine.loading_percent.load();
    if (out->empty() || out->back() != p) out->push_back(p);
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
        {
            std::lock_guard<std::mutex> g(g_percents_lock);
            g_percents = nullptr;
        }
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

// The campaign's first level starts the game with its own player, whose tree moves to the network
// ids below 256, the player first.
TEST_F(level_load, theFirstLevelsPlayerAndItsTimerMoveToNetworkIds) {
    manager.load_level("ulmar\\l01_hunter", nullptr);
    ASSERT_NE(g_level, nullptr);
    EXPECT_EQ(g_level->level_id, 3);
    uobject* player = g_level->player_entity();
    ASSERT_TRUE(uobject_is<cplayer>(player));
    EXPECT_STREQ(player->name.c_str(), "hunter_player");
    uobject* timer = manager.find_by_name(str_shared("hunter_player_timer")).get<uobject>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->parent.get<uobject>(), player);
    EXPECT_EQ(player->id, 0u);
    EXPECT_LT(timer->id, 256u);
    EXPECT_NE(timer->id, player->id);
    EXPECT_EQ(manager.get_by_id(300).get<uobject>(), nullptr) << "the stored ids are given back";
    EXPECT_EQ(manager.get_by_id(301).get<uobject>(), nullptr);
    EXPECT_EQ(manager.get_by_id(timer->id).get<uobject>(), timer);
}

// The patcher runs once the post-load step is done, records the level's entities under their ids,
// and the level's unload lets the recordings go.
TEST_F(level_load, thePatchBaseIsRecordedAfterThePostLoadStepAndEmptiedOnUnload) {
    manager.load_level("demo\\yard", nullptr);
    igame_level* level = g_level;
    ASSERT_NE(level, nullptr);
    const std::vector<std::string> lines = log.lines();
    size_t skeletons = lines.size(), patcher = lines.size(), done = lines.size(), patchers = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(" - skeleton+fx") != std::string::npos) skeletons = i;
        if (lines[i].find("* patcher-begin") != std::string::npos) patcher = i, ++patchers;
        if (lines[i].find(" - callbacks & patchbase") != std::string::npos) done = i;
    }
    EXPECT_EQ(patchers, 1u) << "a load without a saved game records once";
    EXPECT_LT(skeletons, patcher);
    EXPECT_LT(patcher, done);
    // The crates (the one by the start and the mounted gun's target) and the barrel are marked
    // restorable; the zone, the interests and the lamp are not.
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < level->patches.count(); ++i)
        ids.push_back(level->patches.at(i).id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 6, 330}));
    const uint32_t recorded = level->patches.count();
    EXPECT_EQ(level->patch(), recorded) << "a second run still walks every entity";
    EXPECT_EQ(level->patches.count(), recorded) << "and keeps the first recordings";
    level->unload();
    EXPECT_EQ(level->patches.count(), 0u);
}

// The running game destroys a level's entities before the level unloads; a caller that unloads
// the level first leaves the entities' shells empty (their bodies went with the scene), and the
// entities' release afterwards touches none of them.
TEST_F(level_load, aLevelUnloadedBeforeItsEntitiesLeavesTheirShellsWithoutBodies) {
    ASSERT_NE(cnx_world_create(), nullptr);
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    centity* crate = uobject_cast<centity>(manager.find_by_name(str_shared("crate_b")).get<uobject>());
    ASSERT_NE(crate, nullptr);
    cphysics_shell* shell = crate->get_physics_shell();
    ASSERT_NE(shell, nullptr);
    ASSERT_GT(shell->element_count(), 0u);
    g_level->unload();
    EXPECT_EQ(shell->element_count(), 0u);
    manager.unload();
    EXPECT_EQ(g_level, nullptr);
}

TEST_F(level_load, theYardsPreloadReadsItsTablesAndItsUnloadCleansThePhysicsUp) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    const level_tables& t = g_level->tables;
    ASSERT_EQ(t.suit_type_table.size(), 2u);
    EXPECT_EQ(t.suit_type_table[0].sound_kinds[13], 3u) << "loud landing falls back to landing, twice";
    ASSERT_EQ(t.class_type_table.size(), 1u);
    const mp_class_type& c = t.class_type_table[0];
    EXPECT_STREQ(c.name.c_str(), "class_single");
    ASSERT_EQ(c.max_amounts.size(), 3u);
    EXPECT_EQ(c.max_amounts[2], 180);
    EXPECT_FLOAT_EQ(c.immunities[2], 0.5f);
    EXPECT_EQ(c.net_props[7], 7u);
    EXPECT_EQ(c.ranks[3].size(), 1u);
    EXPECT_STREQ(t.class_type_names()[0].name, "none") << "the entry for no class comes before the classes";
    EXPECT_STREQ(t.class_type_names()[1].name, "class_single");
    EXPECT_EQ(t.spawn_lists[0].size(), 0u) << "single play reads no spawn lists";
    EXPECT_EQ(t.ui_data_by_id(2, 1), 20);
    EXPECT_EQ(archive_key_mismatches(), mismatches_before);
    bool data_line = false;
    for (const std::string& l : log.lines())
        data_line = data_line || l.rfind("* [PhysX] data loading: ", 0) == 0;
    EXPECT_TRUE(data_line);
    log.clear();
    manager.unload();
    EXPECT_TRUE(log.contains("* [PhysX] cleanup: "));
    EXPECT_TRUE(log.contains(" - PhysX: cleanup"));
}

TEST_F(level_load, levelEntitiesKeepTheirIdsAsPatchIdsAndTheGroupsWriteOpenEndedLists) {
    manager.load_level("demo\\yard", nullptr);
    igame_level* level = g_level;
    ASSERT_NE(level, nullptr);
    uint32_t with_id = 0;
    for (const weak_ref& r : level->entities)
        if (uobject* e = r.get<uobject>()) {
            EXPECT_EQ(e->patch_id, e->id) << e->name.c_str();
            with_id += e->id != 0xFFFF && e->level_file_group() == -1;
        }
    ASSERT_GT(with_id, 0u);

    // The group's list is open-ended and read to its end.
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        level->write_group_array(*w, -1);
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
    uint16_t version = 0;
    ref_ptr<archive_stream> section = entity_manager::read_list_version(*r, version);
    ASSERT_TRUE(section);
    ref_ptr<archive_array> records = section->open_array(0, "entities", "rec_%04d");
    ASSERT_TRUE(records);
    EXPECT_EQ(records->count(), archive_array::open_ended_count);
    EXPECT_EQ(g_engine.load_kind, 0u);

    // An empty list still counts its pass; a spawn stream of no records reports its own phase.
    const uint32_t before = g_engine.loading_percent.load();
    const u_vector<weak_ref> none;
    storage_ref empty(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(empty.get(), 0x11);
        entity_manager::write_entities_params(*w, none);
    }
    ref_ptr<archive_stream> e = archive_reader_create({}, empty->bytes(), uint32_t(empty->content_length()));
    const uint32_t listed = level->entities.size();
    EXPECT_TRUE(level->load_entities(*e, level_add_file));
    EXPECT_EQ(g_engine.loading_percent.load(), before + 14);
    EXPECT_EQ(level->entities.size(), listed);
    storage_ref stream(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(stream.get(), 0x10);
        entity_manager::write_list_version(*w);
    }
    ref_ptr<archive_stream> s =
        archive_reader_create({}, stream->bytes(), uint32_t(stream->content_length()));
    log.clear();
    EXPECT_TRUE(level->load_spawn_stream(*s));
    EXPECT_TRUE(log.contains(" - load save bin add"));
}

// A group's states read back into its entities whole, to the last byte; a reader that runs out of
// data stops without failing.
TEST_F(level_load, aGroupsStatesReadBackIntoItsEntitiesWhole) {
    manager.load_level("demo\\yard", nullptr);
    igame_level* level = g_level;
    ASSERT_NE(level, nullptr);
    auto states = [&](int32_t group) {
        storage_ref st(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
            level->write_group_states(*w, group);
        }
        return std::string(reinterpret_cast<const char*>(st->bytes()), size_t(st->content_length()));
    };
    for (int32_t group : {-1, 0}) {
        const std::string first = states(group);
        ref_ptr<archive_stream> r =
            archive_reader_create({}, reinterpret_cast<const uint8_t*>(first.data()), uint32_t(first.size()));
        EXPECT_TRUE(level->io_group_states(*r, save_header_version, group)) << group;
        EXPECT_EQ(r->bytes_left(0), 0u) << group;
        EXPECT_FALSE(r->failed()) << group;
    }
    const std::string whole = states(-1);
    ASSERT_GT(whole.size(), 8u);
    ref_ptr<archive_stream> cut =
        archive_reader_create({}, reinterpret_cast<const uint8_t*>(whole.data()), 1);
    EXPECT_TRUE(level->io_group_states(*cut, save_header_version, -1));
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
    // Three seconds of flight and two held at the end.
    game.records.cameras->update(4.9f);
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

namespace {

// The NPC's state loaded from bytes and saved again.
std::vector<uint8_t> resaved_after_load(base_npc& npc, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    if (!r || !npc.load_state(*r, 30)) return {};
    return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                       [&](archive_stream& w) { npc.save_state(w); });
}

// A manager that writes down the calls a level load makes, next to the phases of the log.
struct recording_manager : anim_resource_manager {
    std::vector<std::string>* calls = nullptr;
    const test_support::log_recorder* log = nullptr;
    // Each call with the phases logged before it.
    void note(const char* what) {
        if (!calls) return;
        std::string phases;
        for (const std::string& l : log->lines())
            for (const char* p : {" - connect", " - motions", " - skeleton+fx"})
                if (l.find(p) != std::string::npos) phases += p + 3, phases += ' ';
        calls->push_back(phases + what);
    }
    void clear_requests() override { note("clear"), anim_resource_manager::clear_requests(); }
    void clear_graph_names() override { note("clear graph names"); }
    void gather_requests() override { note("gather"), anim_resource_manager::gather_requests(); }
    void release_unused() override { note("release"), anim_resource_manager::release_unused(); }
    void flush_requests(bool unload_others) override {
        note(unload_others ? "flush unloading" : "flush");
        anim_resource_manager::flush_requests(unload_others);
    }
    void release_unused_and_preload_facefx() override { note("release+fx"); }
};

} // namespace

TEST_F(level_load, theLevelLoadClearsGathersFlushesAndWaitsForItsMotionsInOrder) {
    recording_manager anim;
    std::vector<std::string> calls;
    anim.calls = &calls;
    anim.log = &log;
    anim_resource_manager* before = anim_manager();
    anim_set_manager(&anim);
    manager.load_level("demo\\yard", nullptr);
    anim_set_manager(before);
    EXPECT_EQ(calls, (std::vector<std::string>{"connect clear", "connect clear graph names", "connect gather",
                                               "connect release", "connect flush unloading",
                                               "connect motions release+fx"}));
}

// A water zone placed under the yard's lower crate: the crate's body falls into it, floats (its
// gravity goes) and the crate hears of it as a body in water through its shell's reports.
TEST_F(level_load, aCrateFallingIntoAWaterZoneFloatsAndCountsItsBodyInWater) {
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    centity* crate = uobject_cast<centity>(manager.find_by_name(str_shared("crate_b")).get<uobject>());
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(crate->get_physics_shell(), nullptr);
    matrix at;
    crate->get_xform(at);
    ref_ptr<uobject> z(create_entity(make_clsid("O_WATERZONE"), static_data_key_none));
    ASSERT_TRUE(z);
    z->name = str_shared("pond");
    matrix m = matrix::identity();
    m.m[3][0] = at.m[3][0];
    m.m[3][1] = at.m[3][1] - 1.7f; // the top 0.7 m below the crate's centre
    m.m[3][2] = at.m[3][2];
    z->set_transform(m, 0);
    const std::vector<uint8_t> config = test_support::archive_bytes(0, [&](archive_stream& w) {
        z->uobject::save_config(w);
        w.write_stringz(0, "label", "pond");
        ref_ptr<archive_array> a = w.open_inline_array(0, "shapes", "shape_%02d", 1);
        w.write_section(0, "shape_00");
        w.write_u32(0, "type", zone_shape_box);
        w.write_section(0, "box");
        w.write_pose(0, "", matrix::identity());
        w.write_vec3f(0, "h_size", vec3f{4, 1, 4});
        const char* const names[8] = {"flags0", "flags0_1"};
        const bool bits[8] = {true, false};
        w.write_bool8(0, names, bits);
        w.write_tagged_string(0, "step_gmtrl", archive_string_kind::material, str_shared(""));
        w.write_u8(0, "dynamic_mode", 0);
        w.write_u8(0, "zone_type", 0);
    });
    ref_ptr<archive_stream> r = test_support::archive_reader(config);
    ASSERT_TRUE(z->load_config(*r, 2));
    waterzone* pond = uobject_cast<waterzone>(z.get());
    ASSERT_NE(pond, nullptr);
    EXPECT_NEAR(pond->water_level(), at.m[3][1] - 0.7f, 1e-4f);
    pond->update_form(true, true); // placed as a spawned zone is
    pond->set_active(true);
    // Lighter than water by the world's measure of the body (375 kg reads as denser).
    crate->get_physics_shell()->element(0)->set_mass(200.0f);
    px::rigid_actor* body = crate->get_physics_shell()->element(0)->actor();
    bool floating = false;
    for (int f = 0; f < 90 && !floating; ++f) {
        crate->get_physics_shell()->wake_up();
        g_physics_world->step_now();
        floating = crate->bodies_in_water() != 0;
    }
    EXPECT_TRUE(floating) << "the crate heard its body enter the water";
    EXPECT_EQ(crate->bodies_in_water(), 1u);
    {
        px::scene_read_lock g(g_physics_world->main_scene());
        EXPECT_TRUE(body->actor_flags() & px::actor_disable_gravity) << "it floats";
    }
    z->destroy();
    z.reset();
    manager.unload();
}

// The yard's own pond: "crate_water", placed above it, falls in, floats (its gravity goes) and
// hears of its body in water; it stays up at the surface instead of lying on the pond's floor.
TEST_F(level_load, theYardsWaterCrateFallsIntoItsPondAndFloats) {
    // A world of the game's services: the level's load makes its scene with the level's mesh; the
    // render side gives the crate its model, which names the crate's light body.
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    cnx_world_destroy();
    ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
    const float saved_frame = g_engine.timer.frame_seconds;
    g_engine.timer.frame_seconds = 1.0f / 60.0f; // each synchronous step one sub-step long
    // The pond splashes by the pair of the crate's wood and its water.
    ASSERT_TRUE(g_game_mtl_library.load());
    struct materials_scope {
        ~materials_scope() { g_game_mtl_library.clear(); }
    } materials;
    manager.load_level("demo\\yard", nullptr);
    centity* crate = uobject_cast<centity>(manager.find_by_name(str_shared("crate_water")).get<uobject>());
    waterzone* pond = uobject_cast<waterzone>(manager.find_by_name(str_shared("yard_pond")).get<uobject>());
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(pond, nullptr);
    EXPECT_NEAR(pond->water_level(), 1.0f, 1e-4f);
    ASSERT_NE(crate->get_physics_shell(), nullptr);
    EXPECT_EQ(crate->bodies_in_water(), 0u) << "it starts in the air";
    px::rigid_actor* body = crate->get_physics_shell()->element(0)->actor();
    bool floating = false;
    int frames = 0;
    for (; frames < 240 && !floating; ++frames) {
        g_physics_world->step_now();
        floating = crate->bodies_in_water() != 0;
    }
    ASSERT_TRUE(floating) << "the crate heard its body enter the pond";
    EXPECT_EQ(pond->splashes, 1u) << "its wood struck the water once";
    for (int f = 0; f < 120; ++f)
        g_physics_world->step_now();
    const uint32_t splashed = pond->splashes;
    // The pond's own hits: only a part of a live entity with a model splashes; a bone its skeleton
    // lacks splashes with the default material's pair.
    const struct {
        const char* what;
        uint8_t type;
        uint16_t bone;
        float health;
        uint32_t splashes; // since the crate settled
    } hits[] = {{"a part of the crate", 2, 0, 100.0f, 1},
                {"another kind of hit", 1, 0, 100.0f, 1},
                {"no bone", 2, 0xFFFF, 100.0f, 1},
                {"a dead crate", 2, 0, 0.0f, 1},
                {"a bone past its skeleton", 2, 200, 100.0f, 2}};
    const float health = crate->health;
    for (const auto& c : hits) {
        hit_desc h;
        h.type = c.type;
        h.bone = c.bone;
        h.initiator = crate->get_self_ref();
        h.point[0] = -12.0f, h.point[1] = 1.0f, h.point[2] = -16.0f;
        crate->health = c.health;
        EXPECT_TRUE(pond->hit(h)) << c.what;
        EXPECT_EQ(pond->splashes - splashed, c.splashes) << c.what;
    }
    crate->health = health;
    EXPECT_EQ(crate->bodies_in_water(), 1u);
    px::transform at;
    {
        px::scene_read_lock g(g_physics_world->main_scene());
        EXPECT_TRUE(body->actor_flags() & px::actor_disable_gravity) << "it floats";
        at = body->global_pose();
    }
    EXPECT_NEAR(at.p.x, -12.0f, 2.0f) << "it stays over the pond";
    EXPECT_NEAR(at.p.z, -16.0f, 2.0f);
    EXPECT_GT(at.p.y, 0.6f) << "held up by the water, not lying on the floor";
    EXPECT_LT(at.p.y, 2.0f);
    manager.unload();
    g_engine.timer.frame_seconds = saved_frame;
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
}

// The yard's updraft (60) is built in the world's scene when the yard loads; scripts switch it over
// by what the built field does (2), off (1) and on (0), its description's active bit following.
TEST_F(level_load, theYardsUpdraftIsBuiltAndScriptsSwitchItOver) {
    test_support::log_recorder lines;
    cnx_world_destroy();
    ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
    manager.load_level("demo\\yard", nullptr);
    auto* updraft = uobject_cast<force_field>(manager.get_by_id(60).get<uobject>());
    ASSERT_NE(updraft, nullptr);
    ASSERT_NE(updraft->field, nullptr) << "built when it spawned";
    EXPECT_TRUE(updraft->description.active()) << std::hex << updraft->description.word();
    EXPECT_TRUE(updraft->is_active());
    const struct {
        uint32_t mode;
        bool on;
    } steps[] = {{2, false}, {2, true}, {1, false}, {0, true}};
    for (const auto& s : steps) {
        updraft->vs_set_active(s.mode);
        EXPECT_EQ(updraft->is_active(), s.on) << s.mode;
        EXPECT_EQ(updraft->description.active(), s.on) << s.mode;
    }
    EXPECT_TRUE(lines.has_line("* [force field] yard_updraft: switched off by mode 2, field inactive"));
    manager.unload();
    cnx_world_destroy();
}

// The yard's pond lies in the west room with its surface at y = 1. Every frame of the level takes
// that surface with the sector under its middle, and every render frame is handed it (announced,
// then added) whether or not a level frame ran since: a pond in no sector goes as 0xFFFF and is
// logged once, until it is in one again. A zone that leaves takes its surface with it at once.
TEST_F(level_load, theYardsPondHandsItsSurfaceToTheRendererEveryFrame) {
    struct recording_render : crender {
        uint16_t sector = 0;
        uint32_t announced = 0;
        std::vector<std::pair<uint16_t, std::vector<vec3f>>> added;
        uint16_t sector_at(const vec4f& sphere) const override {
            return std::fabs(sphere.x + 12.0f) < 1e-4f && std::fabs(sphere.z + 16.0f) < 1e-4f &&
                           std::fabs(sphere.y - 1.0f) < 1e-4f
                       ? sector
                       : uint16_t(0xEEEE);
        }
        void announce_water_plane() override { ++announced; }
        void add_water_plane(uint16_t s, const vec3f* corners, const water_params& p) override {
            added.push_back({s, std::vector<vec3f>(corners, corners + 4)});
            opacity = p.opacity_near;
        }
        float opacity = 0.0f;
    };
    test_support::log_recorder log;
    crender* saved_render = g_render;
    recording_render render;
    g_render = &render;
    ASSERT_TRUE(g_game_mtl_library.load());
    struct materials_scope {
        ~materials_scope() { g_game_mtl_library.clear(); }
    } materials;
    manager.load_level("demo\\yard", nullptr);
    auto* pond = uobject_cast<waterzone>(manager.find_by_name(str_shared("yard_pond")).get<uobject>());
    ASSERT_NE(pond, nullptr);
    EXPECT_FLOAT_EQ(pond->water_level(), 1.0f);
    // Its look: a dark green-blue, partly seen through (the file's density 0.6), on no mirrored
    // scene; its material the materials file's water.
    EXPECT_FLOAT_EQ(pond->surface.color.y, 0.16f);
    EXPECT_FLOAT_EQ(pond->surface.opacity_near, 0.45f);
    EXPECT_NEAR(pond->surface.density, 0.4f, 1e-6f);
    EXPECT_EQ(pond->surface.reflect_geometry, 0u);
    EXPECT_NE(pond->material, game_mtl_none);
    EXPECT_EQ(pond->material, g_game_mtl_library.find(str_shared("water")));
    ASSERT_NE(g_level, nullptr);
    EXPECT_EQ(g_level->water_surface_count(), 1u);
    const vec3f want[4] = {{-14, 1, -18}, {-10, 1, -18}, {-10, 1, -14}, {-14, 1, -14}};
    EXPECT_EQ(g_level->hand_water_surfaces(render), 0u) << "no level frame has taken the surface yet";
    const struct {
        uint16_t sector;
        uint16_t added;
        size_t lines;     // "out of sector structure" lines so far
        bool level_frame; // a level frame ran before the render frame
    } frames[] = {{0, 0, 0, true},  {0xFFFF, 0xFFFF, 1, true}, {0xFFFF, 0xFFFF, 1, true}, {0, 0, 1, true},
                  {0, 0, 1, false}, {0, 0, 1, false},          {0xFFFF, 0xFFFF, 2, true}};
    uint32_t n = 0;
    for (const auto& f : frames) {
        render.sector = f.sector;
        if (f.level_frame) {
            ++g_engine.frame;
            g_level->frame_update(engine_state_running);
        }
        EXPECT_EQ(render.announced, n) << "the level's frame adds nothing itself, frame " << n + 1;
        EXPECT_EQ(g_level->hand_water_surfaces(render), 1u);
        ++n;
        EXPECT_EQ(render.announced, n) << "frame " << n;
        ASSERT_EQ(render.added.size(), n) << "each announcement is added, in or out of a sector";
        EXPECT_EQ(render.added.back().first, f.added) << "frame " << n;
        EXPECT_FLOAT_EQ(render.opacity, 0.45f) << "the surface goes with its look, frame " << n;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(render.added.back().second[i].x, want[i].x, 1e-4f) << i;
            EXPECT_NEAR(render.added.back().second[i].y, want[i].y, 1e-4f) << i;
            EXPECT_NEAR(render.added.back().second[i].z, want[i].z, 1e-4f) << i;
        }
        size_t lines = 0;
        for (const std::string& l : log.lines())
            lines += l == "! water [yard_pond] out of sector structure";
        EXPECT_EQ(lines, f.lines) << "frame " << n;
    }
    // A second level frame within one engine frame places nothing: the look goes in no sector and
    // without corners.
    render.sector = 0;
    g_level->frame_update(engine_state_running);
    ASSERT_EQ(g_level->hand_water_surfaces(render), 1u);
    EXPECT_EQ(render.added.back().first, 0xFFFFu);
    EXPECT_FLOAT_EQ(render.added.back().second[0].x, 0.0f);
    EXPECT_FLOAT_EQ(render.opacity, 0.45f);
    ++g_engine.frame;
    g_level->frame_update(engine_state_running);
    ASSERT_EQ(g_level->hand_water_surfaces(render), 1u);
    EXPECT_EQ(render.added.back().first, 0u) << "the next engine frame places it again";
    g_level->unregister_water_surface(pond);
    EXPECT_EQ(g_level->hand_water_surfaces(render), 0u) << "the surface outlived its zone";
    manager.unload();
    g_render = saved_render;
}

// Both yard characters show their model's meshes (one part on every limb bone, so a pose shows)
// and breathe: their start-up motion "idle" plays through the model's simple skeleton and moves
// the spine within half a second.
TEST_F(level_load, theYardsCharactersShowAPartOnEveryLimbBoneAndBreatheFromTheirStartUpMotion) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    static uint32_t anim_now = 1000;
    anim_now = 1000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    for (const char* name : {"demo_npc", "demo_npc_walker"}) {
        SCOPED_TRACE(name);
        uobject* npc = manager.find_by_name(str_shared(name)).get<uobject>();
        ASSERT_TRUE(npc && npc->model);
        EXPECT_TRUE(uobject_is<uobject_effect>(npc));
        EXPECT_NE(npc->state_flags & uobject_active, 0u) << "an entity with a model takes part in the views";
        visual* v = npc->model->as_visual();
        ASSERT_NE(v, nullptr) << "the model and both its mesh files were read";
        skeleton_instance* k = npc->model->get_skeleton();
        ASSERT_NE(k, nullptr);
        std::vector<bool> covered(k->get_skeleton()->bone_count(), false);
        const hierarchy_model* h = static_cast<const hierarchy_model*>(v);
        for (uint32_t i = 0; i < h->child_count(); ++i)
            if (h->child(i)->type_code() == visual_skinned_part)
                for (uint16_t b : static_cast<const skinned_part*>(h->child(i))->bones)
                    if (b < covered.size()) covered[b] = true;
        for (uint16_t b = 1; b < covered.size(); ++b)
            EXPECT_TRUE(covered[b]) << "no part on " << k->get_skeleton()->bone_at(b)->name.c_str();
        ASSERT_NE(k->simple(), nullptr) << "a model with motions plays them through a simple skeleton";
    }
    // The start-up motions start on the next game update; the motion's first use starts its read.
    g_game->update_callbacks().run();
    for (const char* name : {"demo_npc", "demo_npc_walker"}) {
        SCOPED_TRACE(name);
        skeleton_instance* k = manager.find_by_name(str_shared(name)).get<uobject>()->model->get_skeleton();
        const uint16_t idle = k->get_skeleton()->find_motion(str_shared("idle"));
        ASSERT_NE(idle, bone_none);
        for (int i = 0; i < 5000 && !k->get_skeleton()->get_motion(idle); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        simple_skeleton* player = k->simple();
        ASSERT_TRUE(player->is_active()) << "idle plays";
        const playing_motion* m =
            player->find_motion_on_channel(1, k->get_skeleton()->find_bone_part(str_shared("default")));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->m_id, idle);
        EXPECT_NE(m->flags & pm_looped, 0) << "looped: it breathes on";
        const uint16_t spine = k->find_bone_id(str_shared("spine"));
        player->update_tracks(anim_now);
        player->update_pose();
        const matrix before = k->bone_matrix(spine);
        player->update_tracks(anim_now + 500);
        player->update_pose();
        float moved = 0.0f;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                moved += std::fabs(k->bone_matrix(spine).m[r][c] - before.m[r][c]);
        EXPECT_GT(moved, 0.005f) << "the spine moves with the breath";
    }
    test_support::set_anim_clock(nullptr);
    manager.unload();
    // The render side lets the level's models go before this manager goes.
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    anim.purge(false);
    anim_set_manager(saved_anim);
    g_render = saved_render;
}

// The yard's first character waving its right arm: its own update runs the driven pass after the
// pose, so the left hand (driven by the right arm's turn, through the "twist_hand" twister) keeps its
// bind at the wave's first frame and has turned a quarter half a second in, the arm past the
// horizontal; the wave's arm itself stays as the wave posed it.
TEST_F(level_load, theYardsCharacterTwistsItsLeftHandAsItsRightArmWaves) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    static uint32_t anim_now = 1000;
    anim_now = 1000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    g_game->update_callbacks().run();
    uobject* npc = manager.find_by_name(str_shared("demo_npc")).get<uobject>();
    ASSERT_TRUE(npc && npc->model);
    skeleton_instance* k = npc->model->get_skeleton();
    ASSERT_TRUE(k && k->simple());
    const skeleton& s = *k->get_skeleton();
    const uint16_t wave = s.find_motion(str_shared("wave")), upper = s.find_bone_part(str_shared("upper"));
    ASSERT_NE(wave, bone_none);
    for (int i = 0;
         i < 5000 && (!s.get_motion(wave) || !s.get_motion(s.find_motion(str_shared("twist_hand")))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    playing_motion* pm = k->simple()->play(2, upper, wave, delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(pm, nullptr);
    const uint16_t arm = s.find_bone(str_shared("arm_r")), arm_l = s.find_bone(str_shared("arm_l"));
    const skeleton::bone& h = *s.bone_at(s.find_bone(str_shared("hand_l")));
    auto turn = [](const matrix& a, const matrix& b) {
        float d = 0.0f;
        for (int r = 0; r < 3; ++r)
            d += a.m[r][0] * b.m[r][0] + a.m[r][1] * b.m[r][1] + a.m[r][2] * b.m[r][2];
        return std::acos(std::clamp((d - 1.0f) * 0.5f, -1.0f, 1.0f));
    };
    const struct { float time, twist; } cases[] = {{0.0f, 0.0f}, {0.5f, 1.5707963f}};
    float raised = 0.0f;
    for (const auto& c : cases) {
        pm->time_current = c.time;
        ++anim_now;
        k->update_now("test");
        const matrix bind = matrix_mul(bone_local_matrix(h.q, h.t), k->bone_matrix(arm_l));
        EXPECT_NEAR(turn(k->bone_matrix(s.find_bone(str_shared("hand_l"))), bind), c.twist, 0.03f)
            << "the hand at " << c.time;
        raised = std::max(raised, turn(k->bone_matrix(arm), s.bone_at(arm)->rest));
    }
    EXPECT_GT(raised, 1.0f) << "the wave raised the arm";
    test_support::set_anim_clock(nullptr);
    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    anim.purge(false);
    anim_set_manager(saved_anim);
    g_render = saved_render;
}

TEST_F(level_load, theYardsCharacterGetsItsSkeletonInstanceThroughTheRenderSide) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim; // the process's file system and records
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    uobject* npc = manager.find_by_name(str_shared("demo_npc")).get<uobject>();
    ASSERT_NE(npc, nullptr);
    ASSERT_TRUE(npc->model);
    const skeleton_instance* inst = npc->model->get_skeleton();
    ASSERT_NE(inst, nullptr) << "the skinned model got its instance";
    EXPECT_STREQ(inst->get_skeleton()->name().c_str(), "demo_npc");
    EXPECT_NE(inst->preset(), nullptr);
    // The second character walks: its motion comes from the packed tree and moves its legs.
    uobject* walker = manager.find_by_name(str_shared("demo_npc_walker")).get<uobject>();
    ASSERT_TRUE(walker && walker->model);
    skeleton_instance* legs = walker->model->get_skeleton();
    ASSERT_NE(legs, nullptr);
    EXPECT_NE(legs, inst);
    simple_skeleton* player = legs->create_simple_skeleton();
    ASSERT_NE(player, nullptr);
    const uint16_t thigh = legs->find_bone_id(str_shared("thigh_l"));
    ASSERT_NE(thigh, bone_none);
    const matrix bind = legs->bone_matrix(thigh);
    const uint16_t walk = legs->get_skeleton()->find_motion(str_shared("walk"));
    // Its first use starts the motion's read; the pose waits for it.
    for (int i = 0; i < 5000 && !legs->get_skeleton()->get_motion(walk); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(legs->get_skeleton()->get_motion(walk), nullptr);
    // The start brings the tracks up to the animation clock: it reads the times this test steps.
    static uint32_t anim_now = 1000;
    anim_now = 1000;
    test_support::set_anim_clock([]() { return anim_now; });
    player->update_tracks(1000);
    ASSERT_NE(player->play(1, bone_none, walk, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    anim_now = 1170;
    player->update_tracks(1170);
    player->update_pose();
    float moved = 0.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            moved += std::fabs(legs->bone_matrix(thigh).m[r][c] - bind.m[r][c]);
    test_support::set_anim_clock(nullptr);
    EXPECT_GT(moved, 0.05f) << "the thigh swings";
    uobject* crate = manager.find_by_name(str_shared("yard_crate")).get<uobject>();
    ASSERT_TRUE(crate && crate->model);
    EXPECT_EQ(crate->model->get_skeleton(), nullptr) << "no model file: a plain model";
    // The linked crates show a skinned model of one bone, which their shells drive.
    for (const char* name : {"crate_a", "crate_b"}) {
        centity* c = uobject_cast<centity>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_TRUE(c && c->model) << name;
        const skeleton_instance* k = c->model->get_skeleton();
        ASSERT_NE(k, nullptr) << name;
        EXPECT_STREQ(k->get_skeleton()->name().c_str(), "yard_phys_crate");
        cphysics_shell* s = c->get_physics_shell();
        ASSERT_NE(s, nullptr) << name;
        ASSERT_EQ(s->element_count(), 1u);
        EXPECT_EQ(s->element(0)->bone_id(), 0u) << "the root bone";
        EXPECT_NEAR(s->mass(), 375.0f, 0.01f) << "the physics model's metre box of 375 kg";
        EXPECT_EQ(s->test_flags(shell_from_visual), 0u) << "from the physics model, not the visual's box";
        EXPECT_NE(s->test_flags(shell_first_model), 0u);
        EXPECT_EQ(c->shell_skeleton_src, k->get_skeleton()->crc());
    }
    // The standing character holds an effect at its hand's locator: it is placed there, follows the
    // character, and is written back hanging at the locator.
    uobject* held = manager.find_by_name(str_shared("demo_npc_hand_effect")).get<uobject>();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->parent.get<uobject>(), npc);
    const uint16_t hand = inst->find_locator_id(str_shared("loc_hand"));
    ASSERT_NE(hand, bone_none);
    EXPECT_EQ(held->parent_bone, hand);
    EXPECT_STREQ(held->get_parent_bone_name().c_str(), "loc_hand");
    matrix hand_model;
    ASSERT_TRUE(inst->locator_xform(hand, hand_model));
    for (float step : {0.0f, 1.5f}) {
        {
            owner_lock_scope hold(npc->owner_thread);
            npc->world.m[3][0] += step;
        }
        held->update(0, held->world);
        const matrix want = matrix_mul(hand_model, npc->world);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(held->world.m[3][c], want.m[3][c], 1e-4f) << step << " " << c;
    }
    EXPECT_NEAR(held->world.m[3][1], 1.55f, 1e-3f) << "at the hand, not at the character's feet";
    {
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
        ASSERT_TRUE(w);
        entity_manager::write_entity_record(held, *w);
        w->finish();
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        entity_header_t h;
        ASSERT_TRUE(r && read_entity_header(*r, entity_list_version, 0, h));
        EXPECT_STREQ(h.locator.c_str(), "loc_hand");
        EXPECT_EQ(h.parent_id, npc->id);
    }
    for (const char* bad : {"Can't create model: ", "!A Invalid format version.",
                            "!G Can't load hit factors preset", "doesn't match Model"})
        for (const std::string& l : log.lines())
            EXPECT_EQ(l.find(bad), std::string::npos) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    // The render side keeps the models it read for the next level; a next level that keeps none
    // lets them go, as this one's manager must see before it goes.
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    // The level's entities and their models are gone: nothing is held any more.
    test_support::log_recorder quiet;
    anim.purge(false);
    EXPECT_TRUE(quiet.lines().empty()) << quiet.lines()[0];
}

// The player's rifle shoots the yard's guard dead: each hit that takes health shows the player a
// mark, the death asks the graph for its motion, which holds the body up while it falls, the HUD
// hears of the death, and at the motion's end the body becomes a ragdoll lying in its shell that
// falls onto the yard's floor; a saved state brings the corpse back fully dead in its shell.
TEST_F(level_load, thePlayersRifleShootsTheYardsGuardIntoARagdollThatASaveKeeps) {
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    uobject* player = g_level->player_entity();
    ASSERT_TRUE(guard && player);
    // The player's side is one the guard (side 5) is hostile to: a fire wound from a side-less
    // initiator would be friendly fire.
    EXPECT_EQ(uobject_cast<centity>(player)->friend_type, 1);
    test_support::recording_hud hud;
    ihud_manager* saved_hud = g_game->hud;
    g_game->hud = &hud;
    // The eyes sit at the head's locator, rebuilt once a frame however many read them.
    const uint32_t frame_before = g_engine.frame;
    g_engine.frame = frame_before + 1000;
    const uint32_t updates = guard->eye_updates;
    for (int reader = 0; reader < 8; ++reader) {
        const vec4f* eye = guard->eye_row();
        EXPECT_NEAR(eye->x, 6.0f, 1e-3f);
        EXPECT_NEAR(eye->y, 1.77f, 1e-3f) << "loc_head, 0.12 m above the head bone";
        EXPECT_NEAR(eye->z, 8.05f, 1e-3f);
    }
    EXPECT_EQ(guard->eye_updates, updates + 1);
    g_engine.frame = frame_before;
    // A standing NPC's body follows it each frame.
    guard->update_post(16);
    ASSERT_NE(guard->ph_skeleton, nullptr);
    ASSERT_NE(guard->ph_body, nullptr);
    EXPECT_EQ(guard->get_physics_shell(), nullptr);
    uint32_t shots = 0;
    while (guard->is_alive() && shots < 20) {
        hit_desc h;
        h.initiator = player->get_self_ref();
        h.power = 30.0f;
        h.impulse = 500.0f;
        h.type = 5; // fire_wound
        h.source_class = class_id::weapon_ak_74;
        h.direction = normal16_pack(0.0f, 0.0f, 1.0f);
        ASSERT_TRUE(guard->hit(h));
        ++shots;
        if (guard->is_alive()) {
            EXPECT_LE(h.impulse, 200.0f) << "the class bounds a living body's push";
        }
        manager.run_deaths();
    }
    EXPECT_FALSE(guard->is_alive());
    EXPECT_EQ(guard->hit_marks, shots) << "every shot that took health marked";
    EXPECT_EQ(hud.deaths_heard, 1u);
    EXPECT_TRUE(log.has_line("NPC [yard_npc_guard] death motion [die] requested: playing"));
    EXPECT_TRUE(log.has_line("NPC [yard_npc_guard] dies: its body waits for the death motion"));
    EXPECT_EQ(guard->get_physics_shell(), nullptr) << "the motion holds the body while it plays";
    EXPECT_FALSE(guard->fully_dead);
    EXPECT_NE(guard->dying_mask, 0u);
    // Two seconds of frames: the fall plays out, its end hands the body to the ragdoll, which
    // lies on the floor and stays one.
    skeleton_instance* kin = guard->get_kinematics();
    ASSERT_NE(kin, nullptr);
    int frames_to_ragdoll = -1;
    for (int i = 0; i < 120; ++i) {
        anim_now += 16;
        if (!guard->get_physics_shell()) kin->update_now("test");
        g_physics_world->step_now();
        guard->update_post(16);
        if (frames_to_ragdoll < 0 && guard->get_physics_shell()) frames_to_ragdoll = i;
    }
    test_support::set_anim_clock(nullptr);
    EXPECT_TRUE(log.has_line("NPC [yard_npc_guard] death motion complete"));
    EXPECT_GT(frames_to_ragdoll, 30) << "the fall plays before the ragdoll takes the body";
    ASSERT_NE(guard->get_physics_shell(), nullptr);
    EXPECT_TRUE(guard->fully_dead);
    EXPECT_EQ(guard->dying_mask, 0u);
    EXPECT_NE(guard->get_physics_shell(), nullptr);
    EXPECT_GT(guard->world.m[3][1], -0.5f) << "the floor holds the body";
    EXPECT_LT(guard->world.m[3][1], 1.0f);
    EXPECT_NEAR(guard->world.m[3][0], 6.0f, 1.5f) << "where it stood";
    EXPECT_NEAR(guard->world.m[3][2], 8.0f, 1.5f);
    // The class's death motion is named by its path, which the skeleton resolves to the motion;
    // the graph that runs this body plays its deaths from its own states, so the skeleton's call
    // once the ragdoll drives the bones plays nothing more.
    ASSERT_NE(guard->get_kinematics(), nullptr);
    const skeleton* sk = guard->get_kinematics()->get_skeleton();
    EXPECT_STREQ(guard->npc_params->tuning.death_init_anim.c_str(), "demo_npc/die");
    EXPECT_EQ(sk->find_motion(guard->npc_params->tuning.death_init_anim), sk->find_motion(str_shared("die")));
    EXPECT_NE(sk->find_motion(str_shared("die")), bone_none);
    // An overpowering kill throws the body by the zone of the bone it struck: the chest, head and
    // arms fling the upper body, the hips and legs knock the legs away; the root names no zone,
    // and a rifle's bullet overpowers nobody from afar. Each death and every head-shot gesture of
    // the brain's table is a motion of the demo character.
    ASSERT_NE(guard->brain, nullptr);
    const vec3f far_away{guard->world.m[3][0] + 40.0f, guard->world.m[3][1], guard->world.m[3][2]};
    struct zone_row {
        const char* bone;
        uint32_t weapon;
        const char* state;
    } zone_rows[] = {{"spine", class_id::weapon_gatling, "die_hard_upper_body"},
                     {"head", class_id::weapon_gatling, "die_hard_upper_body"},
                     {"hand_r", class_id::weapon_gatling, "die_hard_upper_body"},
                     {"pelvis", class_id::weapon_gatling, "die_hard_lower_body"},
                     {"shin_l", class_id::weapon_gatling, "die_hard_lower_body"},
                     {"root", class_id::weapon_gatling, nullptr},
                     {"spine", class_id::weapon_ak74, nullptr}};
    for (const zone_row& r : zone_rows) {
        const uint16_t bone = sk->find_bone(str_shared(r.bone));
        ASSERT_NE(bone, bone_none) << r.bone;
        const char* chosen = nullptr;
        EXPECT_EQ(guard->brain->die_hard_motion(r.weapon, far_away, bone, chosen), r.state != nullptr)
            << r.bone;
        if (r.state) {
            EXPECT_STREQ(chosen, r.state) << r.bone;
        }
    }
    for (int degrees = -180; degrees < 180; degrees += 45) {
        str_shared gesture;
        ASSERT_TRUE(guard->brain_headshot_gesture(float(degrees) + 1.0f, gesture)) << degrees;
        EXPECT_NE(sk->find_motion(gesture), bone_none) << gesture.c_str();
    }
    guard->start_death_animation(guard->dying_mask);
    EXPECT_EQ(guard->death_animations_played, 0u);
    EXPECT_FALSE(log.contains("death animation for NPC not found"));
    // The corpse goes through a save (configuration, then state) and comes back as one.
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            guard->save_config(w);
            guard->save_state(w);
        });
    guard->destroy_physics_shell();
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(r && guard->load_config(*r, 30) && guard->load_state(*r, 30));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_TRUE(guard->fully_dead);
    EXPECT_EQ(guard->health, -1.0f);
    EXPECT_NE(guard->get_physics_shell(), nullptr) << "a loaded corpse lies in its shell";
    // Brought back by a script, the body leaves its shell for a live character again, with the
    // least health a living one has.
    EXPECT_TRUE(guard->vs_resurrect());
    EXPECT_EQ(guard->health, 1.0f);
    EXPECT_TRUE(log.has_line("NPC [yard_npc_guard] is brought back to life, health 1.0"));
    EXPECT_FALSE(guard->fully_dead);
    EXPECT_EQ(guard->get_physics_shell(), nullptr);
    ASSERT_NE(guard->ph_body, nullptr);
    EXPECT_TRUE(guard->ph_body->is_active());
    guard->update_post(16);
    EXPECT_EQ(guard->get_physics_shell(), nullptr) << "the living stay out of the ragdoll";
    // Standing again, it dies once more: a gatling's bullet in the chest overpowers it, and the
    // kill a host confirms (which names no weapon) throws its upper body, as the gatling's own
    // killing hit would.
    hit_desc reel;
    reel.initiator = player->get_self_ref();
    reel.power = 0.5f;
    reel.type = 5;
    reel.source_class = class_id::weapon_gatling;
    reel.bone = sk->find_bone(str_shared("spine"));
    reel.direction = normal16_pack(0.0f, 0.0f, 1.0f);
    ASSERT_TRUE(guard->hit(reel));
    ASSERT_TRUE(guard->is_alive());
    hit_desc kill = reel;
    kill.power = 1000.0f;
    kill.source_class = 0;
    kill.flags = hit_flag_damage_gate | hit_flag_kill;
    guard->hit(kill);
    manager.run_deaths();
    EXPECT_FALSE(guard->is_alive());
    EXPECT_TRUE(log.has_line("NPC [yard_npc_guard] death motion [die_hard_upper_body] requested: playing"));
    // Brought back once more and running, a rifle's bullet in the head kills it: the head snaps away
    // from the shot by the brain's table, a motion of the demo character.
    EXPECT_TRUE(guard->vs_resurrect());
    ASSERT_NE(guard->ph_body, nullptr);
    const vec3f feet = guard->ph_body->get_feet_position();
    guard->ph_body->move_via(feet, vec3f{feet.x, feet.y, feet.z + 0.15f}, 0.05f);
    const vec3f running = guard->ph_body->get_last_velocity();
    ASSERT_GT(running.x * running.x + running.z * running.z, 2.25f) << "a body faster than 1.5 m/s";
    const uint32_t gestures = guard->gestures_played;
    hit_desc head_shot = reel;
    head_shot.power = 1000.0f;
    head_shot.source_class = class_id::weapon_ak_74;
    head_shot.bone = sk->find_bone(str_shared("head"));
    guard->hit(head_shot);
    manager.run_deaths();
    EXPECT_FALSE(guard->is_alive());
    EXPECT_EQ(guard->gestures_played, gestures + 1) << "the head-shot snap";
    g_game->hud = saved_hud;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// The demo character's feet name the step set of the game's material library, and the library's
// step sounds are bound to the sound library's items when it is read after "sounds.bin" (as the
// game reads it): a yard NPC's step finds the floor's row and has a sound to play.
TEST_F(level_load, theDemoCharactersFeetStepWithTheLibrarysBootsAndTheirSoundsAreBound) {
    sound_test::open_library_sounds sounds;
    sound_manager* saved_sound = g_sound;
    g_sound = &sounds;
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_TRUE(g_game_mtl_library.load());
    const game_material_lookup* saved_lookup = anim_material_lookup();
    anim_set_material_lookup(&g_game_mtl_library.names());
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->get_kinematics() && guard->get_kinematics()->model());
    const model_resource* res = guard->get_kinematics()->model();
    const skeleton* sk = guard->get_kinematics()->get_skeleton();
    const auto& sets = g_game_mtl_library.steps();
    for (const str_shared& bone :
         {guard->npc_params->tuning.limb_bones[0], guard->npc_params->tuning.limb_bones[1]}) {
        const uint16_t id = sk->find_bone(bone);
        ASSERT_NE(id, 0xFFFF) << bone.c_str();
        const uint16_t set = pair_table_find(res->steps.base.data(), res->steps.base.size(), id);
        ASSERT_LT(set, sets.size()) << bone.c_str() << " names a step set the library lacks";
        EXPECT_STREQ(sets[set].name.c_str(), "boots");
        for (const auto& row : sets[set].descs) {
            for (const mtl_effect& e : row.effects) {
                if (!e.sound.name.is_null() && !e.sound.name.empty()) {
                    EXPECT_TRUE(e.sound.item.is_alive()) << e.sound.name.c_str() << " is not bound";
                }
            }
        }
    }
    manager.unload();
    anim_set_material_lookup(saved_lookup);
    g_game_mtl_library.clear();
    g_sound = saved_sound;
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    anim.purge(false);
}

// A game saved while the guard falls keeps the fall where it was: the loaded guard is still dying,
// held by its death motion, which plays on from the saved place to its end, and only then does the
// ragdoll take the body.
TEST_F(level_load, aGameSavedMidFallLoadsTheFallAndEndsItInTheRagdoll) {
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->get_kinematics());
    auto frames = [&](int n) {
        for (int i = 0; i < n && !guard->get_physics_shell(); ++i) {
            anim_now += 16;
            guard->get_kinematics()->update_now("test");
            g_physics_world->step_now();
            guard->update_post(16);
        }
    };
    frames(4);
    guard->die(weak_ref());
    manager.run_deaths();
    ASSERT_TRUE(log.has_line("NPC [yard_npc_guard] death motion [die] requested: playing"));
    frames(20); // a third of the fall
    ASSERT_EQ(guard->get_physics_shell(), nullptr);
    ASSERT_FALSE(guard->fully_dead);
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            guard->save_config(w);
            guard->save_state(w);
        });
    // The rest of the fall as it would have gone, for the load to match.
    int unsaved = 0;
    for (; unsaved < 120 && !guard->get_physics_shell(); ++unsaved)
        frames(1);
    ASSERT_NE(guard->get_physics_shell(), nullptr);
    guard->destroy_physics_shell();
    log.clear();
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(r && guard->load_config(*r, 30) && guard->load_state(*r, 30));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_FALSE(guard->fully_dead);
    EXPECT_NE(guard->dying_mask, 0u) << "the loaded fall still holds the body";
    EXPECT_EQ(guard->get_physics_shell(), nullptr);
    int loaded = 0;
    for (; loaded < 120 && !guard->get_physics_shell(); ++loaded)
        frames(1);
    EXPECT_TRUE(log.has_line("NPC [yard_npc_guard] death motion complete"));
    ASSERT_NE(guard->get_physics_shell(), nullptr) << "the fall ended in the ragdoll";
    EXPECT_NEAR(loaded, unsaved, 3) << "the fall went on from where it was saved";
    guard->update_post(16);
    EXPECT_TRUE(guard->fully_dead);
    EXPECT_EQ(guard->dying_mask, 0u);
    test_support::set_anim_clock(nullptr);
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// A living character takes the bullet rays on its bones' shapes: a ray at the range's target's
// chest meets its spine, one at its head its head, one passing beside it nothing. The player's
// rifle rounds hurt the hostile target and kill the guard; once a character lies in its ragdoll
// the shell's bodies answer instead.
TEST_F(level_load, bulletRaysMeetALivingCharacterOnItsBonesAndTheDeadOnItsRagdoll) {
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    // A dead character's death motion plays out (two seconds at most) before its ragdoll takes it.
    auto play_out_death = [](base_npc* npc) {
        for (int i = 0; i < 120 && !npc->get_physics_shell(); ++i) {
            anim_now += 16;
            if (skeleton_instance* k = npc->get_kinematics()) k->update_now("test");
            npc->update_post(16);
        }
    };
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    // The bones' surfaces are the game materials the model names.
    ASSERT_TRUE(g_game_mtl_library.load());
    const game_material_lookup* saved_lookup = anim_material_lookup();
    anim_set_material_lookup(&g_game_mtl_library.names());
    struct materials_scope {
        const game_material_lookup* lookup;
        ~materials_scope() {
            anim_set_material_lookup(lookup);
            g_game_mtl_library.clear();
        }
    } materials{saved_lookup};
    uSpatialDB db;
    struct db_scope {
        uSpatialDB* saved = g_spatial_db;
        ~db_scope() { g_spatial_db = saved; }
    } db_installed;
    g_spatial_db = &db;
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* target =
        uobject_cast<base_npc>(manager.find_by_name(str_shared("hud_range_target")).get<uobject>());
    ASSERT_NE(target, nullptr);
    // Entities enter the database over their first post-updates.
    for (int i = 0; i < 3; ++i) {
        target->update_post(16);
        db.update();
    }
    ASSERT_TRUE(target->in_spatial_db());
    ASSERT_NE(target->collision_form(), nullptr);
    EXPECT_TRUE(target->collision_form()->accepts_query()) << "linked to the model's shapes";
    const skeleton* sk = target->get_kinematics()->get_skeleton();
    const vec3f at{target->world.m[3][0], target->world.m[3][1], target->world.m[3][2]};
    struct ray_case {
        float side, height;
        const char* bone; // null: the ray meets nothing of the character
    } cases[] = {{0.0f, 1.2f, "spine"}, {0.0f, 1.65f, "head"}, {0.0f, 0.8f, "pelvis"}, {0.6f, 1.0f, nullptr}};
    for (const ray_case& c : cases) {
        u_vector<flight_hit> out;
        default_bullet_rays().query(vec3f{at.x + c.side, c.height, at.z - 3.0f}, vec3f{0, 0, 1}, 6.0f, false,
                                    weak_ref(), out);
        const flight_hit* first = nullptr;
        for (const flight_hit& h : out)
            if (h.object.get<uobject>() == target && (!first || h.distance < first->distance)) first = &h;
        if (!c.bone) {
            EXPECT_EQ(first, nullptr) << "a ray " << c.side << " m beside the character";
            continue;
        }
        ASSERT_NE(first, nullptr) << c.bone;
        EXPECT_EQ(first->element, int32_t(sk->find_bone(str_shared(c.bone)))) << c.bone;
        EXPECT_GT(first->distance, 2.6f) << c.bone;
        EXPECT_LT(first->normal.z, -0.9f)
            << c.bone << ": the entry faces the ray in the world, the body turned to it";
        EXPECT_LT(first->distance, 3.0f) << c.bone;
        bool is_object = false;
        EXPECT_NE(default_bullet_rays().surface_material(*first, is_object), 0xFFFF) << c.bone;
        EXPECT_TRUE(is_object);
    }
    // The scripts' question about the character the player aims at goes along the player's view
    // ray: the first character it meets, of any class or of the one asked, never one behind it.
    {
        auto* player = uobject_cast<cplayer>(manager.get_by_id(10).get<uobject>());
        ASSERT_TRUE(player && target->params);
        vs_entities* entities = vs_get_entities();
        ASSERT_NE(entities, nullptr);
        const matrix kept = player->world;
        // No frame has placed the view camera: the ray starts at the standing eye.
        actor_camera* camera = player->view_camera;
        player->view_camera = nullptr;
        // Three metres short of the target along z, its eyes at the target's chest.
        auto stand = [&](float dir) {
            player->world = matrix::identity();
            player->world.m[2][2] = dir;
            player->world.m[0][0] = dir;
            player->world.m[3][0] = at.x;
            player->world.m[3][1] = 1.2f - player->eye_height();
            player->world.m[3][2] = at.z - 3.0f;
        };
        const uint32_t kind = target->params->class_id;
        const struct {
            float dir;
            uint32_t type;
            bool found;
        } rows[] = {{1.0f, 0xFFFFFFFFu, true},
                    {1.0f, kind, true},
                    {1.0f, kind + 1, false},
                    {-1.0f, 0xFFFFFFFFu, false}};
        for (const auto& r : rows) {
            stand(r.dir);
            const weak_ref found =
                entities->related_entity(player->get_self_ref(), vs_entities::relation::target, r.type);
            EXPECT_EQ(found.get<uobject>(), r.found ? target : nullptr) << r.dir << " " << r.type;
        }
        EXPECT_TRUE(
            entities->related_entity(target->get_self_ref(), vs_entities::relation::target, 0xFFFFFFFFu)
                .empty())
            << "only a player aims";
        player->world = kept;
        player->view_camera = camera;
    }
    // The player's rifle rounds, flown by the level's bullet manager from 3 m in front of each
    // character at its chest and delivered at the next notifications: the hostile target takes
    // hits that mark, the guard dies of them into its ragdoll.
    uobject* player = g_level->player_entity();
    uobject* rifle = manager.find_by_name(str_shared("yard_player_ak_74")).get<uobject>();
    ASSERT_TRUE(player && rifle);
    weapon_bullet_params params;
    for (float& v : params.values)
        v = 1.0f;
    bullet_desc round;
    round.k_power = 0.45f;
    round.k_impulse = 1.2f;
    round.k_power_falloff = 0.5f;
    round.k_impulse_falloff = 0.5f;
    round.k_speed = 715.0f;
    round.k_head_coef = 2.0f;
    round.k_fire_distance_max = 600.0f;
    round.k_fire_distance = 600.0f;
    round.k_pierce = 1.0f;
    round.k_tracer_min_dist = 5.0f;
    auto shoot = [&](base_npc* npc) {
        const vec3f from{npc->world.m[3][0], 1.1f, npc->world.m[3][2] - 3.0f};
        g_level->bullets.fire(from, vec3f{0, 0, 1}, params, round, player->get_self_ref(),
                              rifle->get_self_ref(), 0, false);
        taskpool pool;
        bullet_frame frame;
        frame.dt = 0.1f;
        frame.view_position = {from.x + 50.0f, from.y, from.z}; // no tracer to wait for
        g_level->bullets.dispatch_flights(pool, frame, default_bullet_rays());
        g_level->bullets.wait_flights(pool);
        g_level->bullets.process_hits();

        manager.process_notifications(true);
    };
    const float target_health = target->health;
    const uint32_t target_marks = target->hit_marks;
    shoot(target);
    EXPECT_LT(target->health, target_health) << "the player's side is the target's enemy";
    EXPECT_EQ(target->hit_marks, target_marks + 1);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_NE(guard, nullptr);
    for (int i = 0; i < 3; ++i) {
        guard->update_post(16);
        db.update();
    }
    uint32_t rounds = 0;
    while (guard->is_alive() && rounds < 20) {
        shoot(guard);
        ++rounds;
    }
    EXPECT_FALSE(guard->is_alive()) << rounds << " rounds";
    EXPECT_GE(rounds, 2u) << "the guard takes a few hits";
    EXPECT_EQ(guard->hit_marks, rounds);
    EXPECT_TRUE(log.has_line("NPC [yard_npc_guard] dies: its body waits for the death motion"));
    play_out_death(guard);
    ASSERT_NE(guard->get_physics_shell(), nullptr);
    EXPECT_NE(guard->collision_form(), nullptr) << "rays meet the corpse on its ragdoll";
    // Blood thrown behind a hit character lands on a wall 1 m behind the hit point,
    // never on the character itself, and on nothing when the wall is farther than the guard's
    // 1.5 m; a material pair without marks draws nothing from the generator.
    {
        struct recording_render : crender {
            struct call {
                uint16_t frame;
                vec4f point, normal;
                float size, rotation;
                bool aligned, on_object;
            };
            std::vector<call> calls;
            bool add_wallmark(uint16_t frame, const vec4f& point, const vec4f& normal, float size,
                              bool aligned, wallmark_target* target, uint16_t, float rotation,
                              const vec4f&) override {
                calls.push_back({frame, point, normal, size, rotation, aligned, target != nullptr});
                return true;
            }
        } marks;
        crender* level_render = g_render;
        g_render = &marks;
        // The level's own mesh came before the level here: the dividing wall's east face stands in.
        ref_ptr<cform> level_form(const_cast<cform*>(g_physics_world->level_form()));
        cform_static* wall = new cform_static;
        EXPECT_TRUE(wall->add_aabb({0, 0, 1}, {0.25f, 3, 20}));
        g_physics_world->set_level_form(wall);
        bullet_manager& bullets = g_level->bullets;
        const uint16_t saved_death = bullets.settings().death_wallmark_material;
        bullets.settings().death_wallmark_material = g_game_mtl_library.find(str_shared("default"));
        struct splash_case {
            vec3f at, direction;
            const char* death_material;
            bool lands;
        } splashes[] = {{{1.25f, 1.1f, 8.0f}, {-1, 0, 0}, "default", true},
                        {{guard->world.m[3][0], 1.1f, 8.0f}, {1, 0, 0}, "default", false},
                        {{1.25f, 1.1f, 8.0f}, {-1, 0, 0}, "flesh", false}};
        for (const splash_case& c : splashes) {
            marks.calls.clear();
            bullets.settings().death_wallmark_material =
                g_game_mtl_library.find(str_shared(c.death_material));
            bullet_hit r;
            r.shot.direction = c.direction;
            r.shot.wm_size = 0.1f;
            r.hit_object = guard->get_self_ref();
            r.entry.position = c.at;
            const uint32_t random = bullets.effects_random;
            const uint32_t placed = bullets.splash_wall_blood(r);
            EXPECT_EQ(placed, marks.calls.size());
            if (!c.lands) {
                EXPECT_EQ(placed, 0u) << c.death_material << " from x " << c.at.x;
                if (std::string(c.death_material) == "flesh") {
                    EXPECT_EQ(bullets.effects_random, random);
                }
                continue;
            }
            EXPECT_GE(placed, 1u);
            EXPECT_LE(placed, 3u);
            for (const auto& m : marks.calls) {
                EXPECT_EQ(m.frame, marks.calls[0].frame) << "one mark id for the splash";
                EXPECT_NEAR(m.point.x, 0.25f, 1e-3f) << "on the wall's face";
                EXPECT_GT(m.normal.x, 0.99f);
                EXPECT_FLOAT_EQ(m.size, (2.0f * 0.1f + 0.12f) * 0.5f);
                EXPECT_FALSE(m.aligned);
                EXPECT_FLOAT_EQ(m.rotation, 3.1415927f);
                EXPECT_FALSE(m.on_object) << "the static wall takes the mark";
            }
        }
        // A pair whose stored count says nine marks draws from the eight it holds.
        {
            bullets.settings().death_wallmark_material = g_game_mtl_library.find(str_shared("default"));
            bullet_hit r;
            r.shot.direction = {-1, 0, 0};
            r.shot.wm_size = 0.1f;
            r.hit_object = guard->get_self_ref();
            r.entry.position = {1.25f, 1.1f, 8.0f};
            auto* pair = const_cast<bullet_mtl_desc*>(
                bullet_material_pair(r.shot.material, bullets.settings().death_wallmark_material));
            ASSERT_NE(pair, nullptr);
            const mtl_marks kept = pair->marks;
            pair->marks.frame_count = 9;
            for (uint16_t i = 0; i < mtl_marks::max_frames; ++i)
                pair->marks.frames[i] = uint16_t(100 + i);
            uint32_t placed = 0;
            for (uint32_t seed = 0; seed < 40; ++seed) {
                marks.calls.clear();
                bullets.effects_random = seed;
                placed += bullets.splash_wall_blood(r);
                for (const auto& m : marks.calls) {
                    EXPECT_GE(m.frame, 100u) << seed;
                    EXPECT_LT(m.frame, 108u) << seed;
                }
            }
            EXPECT_GT(placed, 0u);
            pair->marks = kept;
        }
        bullets.settings().death_wallmark_material = saved_death;
        g_physics_world->set_level_form(level_form.get());
        g_render = level_render;
    }
    // Dead, the character lies in its ragdoll: the rays meet the shell's bodies.
    target->die(weak_ref());
    manager.run_deaths();
    play_out_death(target);
    ASSERT_NE(target->get_physics_shell(), nullptr);
    EXPECT_NE(target->collision_form(), nullptr);
    EXPECT_FALSE(log.contains("does not exists"));
    EXPECT_FALSE(log.contains("doesn't have GAME material")) << "every bone of the model names one";
    test_support::set_anim_clock(nullptr);
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// The stairs' character stands across the edge of the first two steps with a live body, its floor
// adaptation starting from the first step's height; it belongs to no squad, does not move and its brain stays
// idle.
TEST_F(level_load, theStairsCharacterStandsOnItsStepWithALiveBody) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    uobject* o = manager.get_by_id(115).get<uobject>();
    auto* stairs = o ? uobject_cast<base_npc>(o) : nullptr;
    ASSERT_NE(stairs, nullptr);
    EXPECT_STREQ(stairs->name.c_str(), "yard_npc_stairs");
    ASSERT_NE(stairs->params, nullptr);
    EXPECT_EQ(stairs->params->class_id, make_clsid("HUMAN"));
    ASSERT_NE(stairs->brain, nullptr);
    EXPECT_FALSE(stairs->is_walking() || stairs->is_running());
    EXPECT_STREQ(stairs->brain->target_action.c_str(), "idle");
    EXPECT_FLOAT_EQ(stairs->terrain.floor_height, 0.2f) << "the adaptation starts where it stands";
    for (int i = 0; i < 30; ++i) {
        g_physics_world->step_now();
        stairs->update_post(16);
    }
    ASSERT_NE(stairs->ph_body, nullptr);
    EXPECT_TRUE(stairs->ph_body->is_active());
    EXPECT_EQ(stairs->get_physics_shell(), nullptr);
    EXPECT_NEAR(stairs->world.m[3][1], 0.2f, 1e-3f);
    EXPECT_NEAR(stairs->world.m[3][2], -9.7f, 1e-3f);
    EXPECT_TRUE(stairs->is_alive());
    EXPECT_FALSE(log.contains("[yard_npc_stairs]")) << "nothing to say about it";
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

TEST_F(level_load, theYardsNpcsRunTheirGraphThroughAnAnimatorThatASavedStateBringsBack) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    std::vector<base_npc*> npcs;
    for (const char* name : {"yard_npc_guard", "yard_npc_worker", "yard_npc_sentry"}) {
        auto* npc = uobject_cast<base_npc>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_NE(npc, nullptr) << name;
        ASSERT_NE(npc->animator(), nullptr) << name << " runs its graph";
        EXPECT_TRUE(npc->animator()->active_flag());
        EXPECT_EQ(npc->animator()->param_values_ptr(), &npc->anim_params);
        EXPECT_EQ(npc->anim_params.size(), npc->get_kinematics()->get_skeleton()->params().size())
            << "one value per parameter of the skeleton";
        npcs.push_back(npc);
    }
    // The standing props of the same model keep playing their motions.
    for (const char* name : {"demo_npc", "demo_npc_walker"}) {
        uobject* prop = manager.find_by_name(str_shared(name)).get<uobject>();
        ASSERT_TRUE(prop && prop->model && prop->model->get_skeleton()) << name;
        EXPECT_EQ(prop->model->get_skeleton()->as_graph_animator(), nullptr) << name;
    }
    base_npc* guard = npcs[0];
    skeleton_instance* k = guard->get_kinematics();
    // The parameters the movement writes reach the graph's values by name.
    const uint16_t speed = guard->anim_param_index(str_shared("move_speed"));
    ASSERT_EQ(speed, 0u);
    EXPECT_EQ(guard->anim_param_index(str_shared("no_such_param")), 0xFFFF);
    EXPECT_TRUE(guard->set_anim_param_float(speed, 1.5f));
    EXPECT_FALSE(guard->set_anim_param_float(uint16_t(guard->anim_params.size()), 1.0f)) << "past the values";
    EXPECT_FLOAT_EQ(guard->anim_params[speed].as_fp32(), 1.5f);
    for (uint32_t t = 5033; t <= 5200; t += 33) {
        anim_now = t;
        k->update_now("test");
    }
    graph_animator* g = guard->animator();
    EXPECT_TRUE(g->has_instance());
    EXPECT_EQ(g->last_track_time(), anim_now);
    EXPECT_GT(g->track_steps(), 0u);
    EXPECT_GT(guard->anim_events.heard, 0u) << "the entry state's start is told by name";
    EXPECT_TRUE(log.contains("NPC [yard_npc_guard] animation event [stand_start]"));
    // Standing plays "idle": the bones it turns, the legs bent under the lowered hips among them,
    // take its sample at the graph's time (each bone's pose relative to its parent's; the head
    // swings on as a dynamic bone after the graph's pose).
    const skeleton* sk = k->get_skeleton();
    auto local_turn = [&](uint16_t b, float(&local)[3][3]) {
        // Rigid matrices: the parent's inverse is its transposed rotation.
        const matrix& pm = k->bone_matrix(sk->bone_at(b)->parent_id);
        const matrix& bm = k->bone_matrix(b);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                local[r][c] = bm.m[r][0] * pm.m[c][0] + bm.m[r][1] * pm.m[c][1] + bm.m[r][2] * pm.m[c][2];
    };
    const motion* idle = sk->get_motion(sk->find_motion(str_shared("idle")));
    ASSERT_NE(idle, nullptr);
    float phase = 0.0f;
    ASSERT_TRUE(g->current_phase(phase));
    const float at = phase * idle->length();
    EXPECT_GT(at, 0.1f);
    for (const char* name : {"spine", "arm_l", "thigh_l", "shin_r"}) {
        const uint16_t b = k->find_bone_id(str_shared(name));
        ASSERT_NE(b, bone_none) << name;
        const matrix& bm = k->bone_matrix(b);
        float local[3][3];
        local_turn(b, local);
        const quatf want = sample_rotation_track(idle->bone_track(b, 0), at, quatf{0, 0, 0, 1});
        const matrix expected = bone_local_matrix({want.x, want.y, want.z, want.w}, {0, 0, 0, 0});
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(local[r][c], expected.m[r][c], 1e-4f) << name << " " << r << c;
        const matrix& bind = sk->bone_at(b)->rest;
        float moved = 0.0f;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                moved = std::fmax(moved, std::fabs(bm.m[r][c] - bind.m[r][c]));
        EXPECT_GT(moved, 1e-4f) << name << " stands in its bind";
    }
    // The hand's locator goes with the turned arm: away from where the bind holds it.
    const uint16_t loc = k->find_locator_id(str_shared("loc_hand"));
    ASSERT_NE(loc, bone_none);
    matrix at_hand;
    ASSERT_TRUE(g->evaluate_locator(loc, at_hand));
    const uint16_t hand = k->find_bone_id(str_shared("hand_l"));
    const matrix expected = matrix_mul(sk->locator_at(loc)->offset, k->bone_matrix(hand));
    const matrix bind_at = matrix_mul(sk->locator_at(loc)->offset, sk->bone_at(hand)->rest);
    float off_bind = 0.0f;
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at_hand.m[3][c], expected.m[3][c], 1e-5f);
        off_bind = std::fmax(off_bind, std::fabs(at_hand.m[3][c] - bind_at.m[3][c]));
    }
    EXPECT_GT(off_bind, 1e-4f) << "the hand's locator stays where the bind holds it";
    // The state goes through a save: active again, with its graph instance and its times; once
    // loaded, saves give the same bytes (the first load makes the brain's heavy update due at once).
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { guard->save_state(w); });
    g->deactivate();
    g->reset();
    EXPECT_FALSE(g->has_instance());
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(r && guard->load_state(*r, 30));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(guard->animator(), g);
    EXPECT_TRUE(g->active_flag());
    EXPECT_TRUE(g->has_instance());
    EXPECT_EQ(g->last_track_time(), anim_now);
    const std::vector<uint8_t> again = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { guard->save_state(w); });
    EXPECT_EQ(resaved_after_load(*guard, again), again);
    // Another NPC of the yard reads the same state.
    ref_ptr<archive_stream> r2 = test_support::archive_reader(saved);
    ASSERT_TRUE(r2 && npcs[2]->load_state(*r2, 30));
    EXPECT_TRUE(npcs[2]->animator()->has_instance());
    test_support::set_anim_clock(nullptr);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// A walk over the ground that ends asks the graph to stand, and the graph keeps one request: a reel
// the brain asked for in the same frame (an NPC overpowered as its walk ends) must keep its place,
// while a walk the brain asked nothing else of still stops.
TEST_F(level_load, aWalksEndLeavesTheBrainsReelToTheGraphAndStopsOtherwise) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->brain && guard->animator() && guard->request_view);
    skeleton_instance* k = guard->get_kinematics();
    graph_animator* g = guard->animator();
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            anim_now += 33;
            k->update_now("test");
        }
    };
    struct walk_end_case {
        const char* brain_asks;  // the brain's request as the walk ends; null: nothing since the walk
        const char* graph_holds; // the request the graph carries after the walk's end
        const char* event;       // what the body then tells
    };
    const walk_end_case cases[] = {
        {"overpower", "overpower", "NPC [yard_npc_guard] animation event [overpower_fallen]"},
        {nullptr, "stop", "NPC [yard_npc_guard] animation event [stand_start]"},
    };
    for (const walk_end_case& c : cases) {
        SCOPED_TRACE(c.brain_asks ? c.brain_asks : "nothing");
        frames(60);
        log.clear();
        // Walking: the ground walk's own request, the brain's last one its walk state.
        ASSERT_TRUE(guard->request_view->run_request(str_shared("walk"), 1.0f, delegate(), delegate(),
                                                     delegate(), 0, 0));
        guard->ground_walk = true;
        guard->brain->movement.last_request = str_shared("move");
        frames(30);
        ASSERT_EQ(guard->brain->movement.goal.type, 0u) << "the walk's goal is over";
        if (c.brain_asks) {
            ASSERT_TRUE(guard->brain->movement.match_request(str_shared(c.brain_asks), true));
        }
        guard->follow_ground_walk();
        EXPECT_FALSE(guard->ground_walk);
        EXPECT_TRUE(g->request_on_way(str_shared(c.graph_holds)));
        frames(20);
        EXPECT_TRUE(log.contains(c.event));
    }
    test_support::set_anim_clock(nullptr);
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// Off the step walk, the speed the motor takes through a transition is the root motion of what the
// graph plays over the slice: next to nothing standing, about the walk's pace strolling.
TEST_F(level_load, theGuardsRootMotionSpeedIsThatOfTheMotionHisGraphPlays) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->brain && guard->animator() && guard->request_view);
    ASSERT_FALSE(guard->step_walk.active());
    skeleton_instance* k = guard->get_kinematics();
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            anim_now += 33;
            k->update_now("test");
        }
    };
    ai_animation& c = guard->brain->movement;
    struct speed_case {
        const char* request; // null: standing as the level starts
        float min, max;      // m/s over a tenth of a second
    };
    const speed_case cases[] = {{nullptr, 0.0f, 0.05f}, {"stroll", 0.7f, 2.5f}};
    for (const speed_case& sc : cases) {
        SCOPED_TRACE(sc.request ? sc.request : "standing");
        if (sc.request) {
            ASSERT_TRUE(guard->request_view->run_request(str_shared(sc.request), 1.0f, delegate(), delegate(),
                                                         delegate(), 0, 0));
        }
        frames(30);
        const float v = c.root_motion_speed(0.1f);
        EXPECT_GE(v, sc.min);
        EXPECT_LE(v, sc.max);
        EXPECT_EQ(c.root_motion_speed(0.0f), 0.0f) << "no slice, no speed";
    }
    test_support::set_anim_clock(nullptr);
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// The guard drawn on the GPU layer (EGL surfaceless) from 2 m ahead, each limb part at its bone: in
// its bind pose and again after 20 frames of its graph, whose breath turns its spine and arms.
TEST_F(level_load, theYardGuardsPictureChangesFromItsBindPoseToItsGraphsPose) {
    constexpr int32_t side = 192;
    crender& r = *render_front_end();
    g_render_options.width = side;
    g_render_options.height = side;
    r.apply_options();
    // The device first: the parts the level's models read then go to its buffers.
    ASSERT_TRUE(r.create_and_configure(nullptr));
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = &r;
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->model && guard->animator());
    skeleton_instance* k = guard->get_kinematics();
    const skeleton* sk = k->get_skeleton();
    std::vector<const skinned_part*> parts;
    const auto* h = static_cast<const hierarchy_model*>(guard->model->as_visual());
    ASSERT_NE(h, nullptr);
    for (uint32_t i = 0; i < h->child_count(); ++i)
        if (h->child(i)->type_code() == visual_skinned_part)
            parts.push_back(static_cast<const skinned_part*>(h->child(i)));
    ASSERT_GE(parts.size(), sk->bone_count() - 1u) << "a part on every limb bone";
    const vec3f at{guard->world.m[3][0], guard->world.m[3][1], guard->world.m[3][2]};
    const vec3f ahead{guard->world.m[2][0], guard->world.m[2][1], guard->world.m[2][2]};
    // Each part at the given model-space bone matrices, placed by the guard's world; RGBA rows.
    auto picture = [&](const std::function<matrix(uint16_t)>& bone) {
        dx11_backend& d = render_device();
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            d.begin_frame();
        }
        level_picture pic;
        EXPECT_TRUE(pic.create(d));
        level_view v;
        v.eye = {at.x + ahead.x * 2.0f, 1.0f, at.z + ahead.z * 2.0f};
        v.forward = {-ahead.x, 0.0f, -ahead.z};
        EXPECT_TRUE(pic.record_start(render_commands(), d, r.geometry_storage_of_device(), v, side, side));
        uint32_t drawn = 0;
        for (const skinned_part* p : parts)
            drawn += pic.record_skinned(render_commands(), r.geometry_storage_of_device(), p, nullptr,
                                        matrix_mul(bone(p->bones[0]), guard->world));
        EXPECT_EQ(drawn, parts.size());
        render_commands().submit();
        render_backend().flush_and_wait();
        std::vector<uint8_t> out;
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            plat::gpu::texture* t = d.base_color_target()->target_view->tex();
            plat::gpu::texture_desc desc = t->desc;
            desc.levels = desc.slices = 1;
            desc.use = plat::gpu::usage::staging;
            desc.bind = 0;
            plat::gpu::texture* copy = d.gpu_device()->create_texture(desc, nullptr);
            d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
            plat::gpu::mapped m;
            if (d.gpu_context()->map(copy, 0, plat::gpu::map_type::read, &m)) {
                for (uint32_t y = 0; y < desc.height; ++y)
                    out.insert(out.end(), m.data + size_t(y) * m.row_pitch,
                               m.data + size_t(y) * m.row_pitch + desc.width * 4);
                d.gpu_context()->unmap(copy, 0);
            }
            copy->release();
        }
        pic.release();
        return out;
    };
    const std::vector<uint8_t> bind = picture([&](uint16_t b) { return sk->bone_at(b)->rest; });
    for (uint32_t frame = 1; frame <= 20; ++frame) {
        anim_now = 5000 + frame * 33;
        k->update_now("test");
    }
    const std::vector<uint8_t> posed = picture([&](uint16_t b) { return k->bone_matrix(b); });
    ASSERT_EQ(bind.size(), size_t(side) * side * 4);
    ASSERT_EQ(posed.size(), bind.size());
    float clear[4];
    level_picture::clear_colour(clear);
    auto is_clear = [&](const uint8_t* px) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(px[i]) - int(std::lround(clear[i] * 255.0f))) > 3) return false;
        return true;
    };
    uint32_t body = 0, moved = 0;
    for (size_t i = 0; i < bind.size(); i += 4) {
        body += !is_clear(&bind[i]);
        moved += std::memcmp(&bind[i], &posed[i], 3) != 0;
    }
    EXPECT_GT(body, uint32_t(side) * side / 50) << "the guard fills part of the picture";
    EXPECT_GE(moved, 8u) << "the graph's pose draws as the bind pose";
    EXPECT_TRUE(is_clear(&bind[0]) && is_clear(&posed[0])) << "the guard stands off the picture's corner";
    test_support::set_anim_clock(nullptr);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    r.meshes().keep_models(u_vector<str_shared>());
    r.meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
    r.destroy();
    g_render_options = render_options{};
    r.apply_options();
}

// The node the yard's standing NPC plays inside its graph's entry state, and that node's record.
struct standing_source {
    anim_node* node = nullptr;
    void* record = nullptr;
};
standing_source standing_of(base_npc& npc) {
    auto* root = static_cast<state_instance*>(npc.animator()->root_instance());
    if (!root || !root->source || !root->source->as_state() || !root->source_instance) return {};
    // Standing plays its breath and waves in a state of their own, under the gesture layer (and the
    // right hand's follower over that).
    auto* stand = static_cast<state_instance*>(root->source_instance);
    anim_node* top = stand->source;
    void* top_instance = stand->source_instance;
    if (top && top->as_forwarding() && top_instance) {
        auto* f = static_cast<forward_instance*>(top_instance);
        top = f->source;
        top_instance = f->source_instance;
    }
    if (!top || !top->as_double() || !top_instance) return {};
    auto* breathing = static_cast<state_instance*>(static_cast<two_input_instance*>(top_instance)->first);
    if (!breathing) return {};
    return {breathing->source, breathing->source_instance};
}

// The state standing breathes and waves in.
state_node* breathing_of(state_node* stand) {
    anim_node* top = stand ? stand->entry() : nullptr;
    if (top && top->as_forwarding()) top = static_cast<forwarding_node*>(top)->process();
    auto* layer = top ? static_cast<double_node*>(top->as_double()) : nullptr;
    return layer && layer->first_link() ? layer->first_link()->as_state() : nullptr;
}

TEST_F(level_load, aYardNpcAskedToWalkBlendsItsWalksBySpeedAndHeadingAndStopsAgain) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->animator());
    skeleton_instance* k = guard->get_kinematics();
    graph_animator* g = guard->animator();
    state_node* root = g->graph();
    auto step_to = [&](uint32_t end) {
        for (; anim_now < end;) {
            anim_now += 33;
            k->update_now("test");
        }
    };
    step_to(5200);
    auto* ri = static_cast<state_instance*>(g->root_instance());
    ASSERT_NE(ri, nullptr);
    ASSERT_EQ(ri->source, root->entry()) << "standing first";
    state_node* move = nullptr;
    for (anim_node* n : root->nodes().nodes())
        if (n->factory_record() && std::string(n->factory_record()->key_name) == "state/locomotion state")
            move = n->as_state();
    ASSERT_NE(move, nullptr);
    // The blend plays under the legs' locks: the state's locomotion link names it.
    auto* moving = static_cast<multi_blender_node*>(static_cast<locomotion_state_node*>(move)->loco_link());
    ASSERT_NE(moving, nullptr);
    ASSERT_EQ(moving->part().count(), 7u);
    const uint16_t speed = guard->anim_param_index(str_shared("move_speed"));
    const uint16_t yaw = guard->anim_param_index(str_shared("move_yaw_deg"));
    ASSERT_NE(yaw, 0xFFFF);
    ASSERT_TRUE(guard->set_anim_param_float(speed, 1.0f));
    ASSERT_TRUE(guard->set_anim_param_float(yaw, 45.0f));
    // The fade into moving takes its pace from the motion "move_motion" names: the walk's accrue
    // of 6 a second, not the stored 4.
    ASSERT_TRUE(
        guard->set_anim_param_motion(guard->anim_param_index(str_shared("move_motion")), str_shared("walk")));
    const motion* walk_motion =
        k->get_skeleton()->get_motion(k->get_skeleton()->find_motion(str_shared("walk")));
    ASSERT_NE(walk_motion, nullptr);
    EXPECT_FLOAT_EQ(walk_motion->accrue, 6.0f);
    std::vector<float> fade;
    // The request goes the entity's way: the three stages come back through its callbacks.
    // Looped: the end comes when the first cycle of moving has played.
    EXPECT_NE(guard->requests.start(str_shared("walk"), 1), 0);
    std::vector<std::string> stages;
    for (int i = 0; i < 120 && stages.size() < 3; ++i) {
        step_to(anim_now + 33);
        auto* now_in = static_cast<state_instance*>(g->root_instance());
        if (now_in->source && now_in->source->as_transition())
            fade.push_back(static_cast<transition_instance*>(now_in->source_instance)->amount);
        if (guard->requests.begin0_reached && stages.empty()) stages.push_back("begin0");
        if (guard->requests.begin1_reached && stages.size() == 1) stages.push_back("begin1");
        if (guard->requests.end_reached && stages.size() == 2) stages.push_back("end");
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"begin0", "begin1", "end"}));
    ASSERT_GE(fade.size(), 3u) << ::testing::PrintToString(fade);
    EXPECT_NEAR(fade[2] - fade[1], 6.0f * 0.033f, 1e-4f) << ::testing::PrintToString(fade);
    EXPECT_LE(fade.size(), 6u) << "a sixth of a second";
    ri = static_cast<state_instance*>(g->root_instance());
    ASSERT_EQ(ri->source, move) << "the request crossed into moving";
    auto* mi = static_cast<state_instance*>(ri->source_instance);
    // Under the legs' locks, the blend is their first input.
    ASSERT_TRUE(mi && mi->source == move->entry() && mi->source_instance);
    auto* held = static_cast<two_input_instance*>(mi->source_instance);
    auto* blend = static_cast<multi_blender_instance*>(held->first);
    ASSERT_TRUE(blend && blend->valid);
    // (1 m/s, 45 degrees) is the point (0.7071, -0.7071): past the edge from the forward walk's key
    // (1.4, 0) to the left walk's (0, -1.4), inside the triangle they make with the run's (3, 0).
    // Its weights solve P - walk = u (run - walk) + v (left - walk).
    const float px = std::cos(-3.1415927f / 4.0f), pz = std::sin(-3.1415927f / 4.0f);
    const float v = pz / -1.4f, u = (px - 1.4f + 1.4f * v) / 1.6f;
    const int want_key[3] = {1, 5, 2};
    const float want[3] = {1.0f - u - v, u, v};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(blend->choice.key[c], want_key[c]) << c;
        EXPECT_NEAR(blend->choice.weight[c], want[c], 1e-4f) << c;
        EXPECT_TRUE(blend->choice.active[c]) << c;
    }
    EXPECT_EQ(blend->choice.key[3], -1);

    // Slower straight ahead the guard is halfway between standing and the walk.
    ASSERT_TRUE(guard->set_anim_param_float(speed, 0.7f));
    ASSERT_TRUE(guard->set_anim_param_float(yaw, 0.0f));
    step_to(anim_now + 66);
    blend = static_cast<multi_blender_instance*>(held->first);
    EXPECT_NEAR(blend->choice.weight[0], 0.5f, 1e-5f);
    EXPECT_NEAR(blend->choice.weight[1], 0.5f, 1e-5f);
    EXPECT_EQ(blend->active_mask, 3u) << "standing and the walk";
    EXPECT_TRUE(log.contains("NPC [yard_npc_guard] animation event [walk_begin]"));
    EXPECT_TRUE(log.contains("NPC [yard_npc_guard] animation event [move_start]"));
    // Movement code reads the moving tree's motions without playing them.
    loco_tables tables;
    ASSERT_TRUE(g->query_locomotion(str_shared("1"), tables));
    std::vector<std::string> motions;
    for (const loco_motion_record& r : tables.motions) {
        auto* iface = static_cast<motion_source_interface*>(r.source->as_motion_source2());
        motions.push_back(k->get_skeleton()->motion_name(iface->motion_id()).c_str());
        EXPECT_GT(r.duration, 0.5f);
    }
    std::sort(motions.begin(), motions.end());
    EXPECT_EQ(motions, (std::vector<std::string>{"idle", "run", "sprint", "walk", "walk_back", "walk_left",
                                                 "walk_right"}));
    EXPECT_EQ(tables.link_index, -1) << "the multi blender is no one-parameter blender";
    loco_tables none;
    EXPECT_FALSE(g->query_locomotion(str_shared("2"), none));
    // "stop" brings it back to standing.
    EXPECT_NE(guard->requests.start(str_shared("stop"), 0), 0);
    for (int i = 0; i < 120 && static_cast<state_instance*>(g->root_instance())->source != root->entry(); ++i)
        step_to(anim_now + 33);
    EXPECT_EQ(static_cast<state_instance*>(g->root_instance())->source, root->entry());
    EXPECT_TRUE(log.contains("NPC [yard_npc_guard] animation event [stop_begin]"));
    test_support::set_anim_clock(nullptr);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

TEST_F(level_load, theYardsStandingNpcsFadeIntoAWaveAndBackThroughTheirGraphs) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->animator());
    skeleton_instance* k = guard->get_kinematics();
    state_node* stand = breathing_of(guard->animator()->graph()->entry()->as_state());
    ASSERT_NE(stand, nullptr);
    anim_node* idle = stand->entry();
    // What the guard plays, each change once, and the fade's amount every 250 ms while it fades in.
    std::vector<std::string> plays;
    std::vector<float> fade_in;
    std::vector<uint8_t> mid_fade;
    float saved_amount = 0.0f;
    uint32_t fade_began = 0;
    // One breath (2 s), the fade in, the wave (1.5 s), the fade out, and a while of breath again.
    for (uint32_t t = 5050; t <= 10000; t += 50) {
        anim_now = t;
        k->update_now("test");
        const standing_source s = standing_of(*guard);
        ASSERT_NE(s.node, nullptr) << t;
        transition_node* fading = nullptr;
        if (anim_transition* tr = s.node->as_transition())
            fading = static_cast<transition_node*>(tr->own_node());
        std::string now = s.node == idle        ? "idle"
                          : fading              ? "fade"
                          : s.node->as_double() ? "idle + wave"
                                                : "?";
        if (fading) now += fading->to_node(nullptr) == idle ? " out" : " in";
        if (plays.empty() || plays.back() != now) {
            plays.push_back(now);
            if (now == "fade in") fade_began = t;
        }
        if (now == "fade in" && (t - fade_began) % 250 == 0)
            fade_in.push_back(static_cast<transition_instance*>(s.record)->amount);
        if (now == "fade in" && mid_fade.empty() &&
            static_cast<transition_instance*>(s.record)->amount >= 0.25f) {
            saved_amount = static_cast<transition_instance*>(s.record)->amount;
            mid_fade = test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                                   [&](archive_stream& w) { guard->save_state(w); });
        }
    }
    ASSERT_GE(plays.size(), 5u) << ::testing::PrintToString(plays);
    EXPECT_EQ(std::vector<std::string>(plays.begin(), plays.begin() + 5),
              (std::vector<std::string>{"idle", "fade in", "idle + wave", "fade out", "idle"}));
    // Speed 2: half the way each 250 ms.
    ASSERT_GE(fade_in.size(), 2u);
    EXPECT_GT(fade_in[0], 0.0f);
    EXPECT_NEAR(fade_in[1] - fade_in[0], 0.5f, 1e-4f);
    // The two transitions tell their starts and ends, the wave its own begin (as the fade in starts
    // it) and end (as the fade out stops it), each once and in that order.
    std::vector<std::string> told;
    for (const std::string& l : log.lines())
        if (l.rfind("NPC [yard_npc_guard] animation event [wave_", 0) == 0)
            told.push_back(l.substr(std::strlen("NPC [yard_npc_guard] animation event [")));
    EXPECT_EQ(told, (std::vector<std::string>{"wave_begin]", "wave_start]", "wave_faded_in]", "wave_back]",
                                              "wave_end]", "wave_faded_out]"}));
    // Saved in mid-fade: loaded, the blend stands where it stood with both its ends, and once loaded
    // saves the same bytes.
    ASSERT_FALSE(mid_fade.empty());
    graph_animator* g = guard->animator();
    g->deactivate();
    g->reset();
    ref_ptr<archive_stream> r = test_support::archive_reader(mid_fade);
    ASSERT_TRUE(r && guard->load_state(*r, 30));
    const standing_source back = standing_of(*guard);
    ASSERT_TRUE(back.node && back.node->as_transition());
    auto* blend = static_cast<transition_instance*>(back.record);
    EXPECT_FLOAT_EQ(blend->amount, saved_amount);
    EXPECT_EQ(blend->from_node, idle);
    EXPECT_NE(blend->to_node, nullptr);
    EXPECT_TRUE(blend->first && blend->second) << "both ends restored";
    const std::vector<uint8_t> again = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { guard->save_state(w); });
    EXPECT_EQ(resaved_after_load(*guard, again), again);
    // Its "gesture" parameter naming the wave, asked "gesture", it layers the wave over standing;
    // saved while the gesture plays, it loads with the gesture in its slot and saves the same bytes.
    g->activate();
    ASSERT_TRUE(
        guard->set_anim_param_motion(guard->anim_param_index(str_shared("gesture")), str_shared("wave")));
    EXPECT_TRUE(g->request(str_shared("gesture"), 0.0f, delegate(), delegate(), delegate(), 0, 0));
    auto gesture_of_guard = [&]() -> gesture_instance* {
        auto* root = static_cast<state_instance*>(g->root_instance());
        auto* stand = root ? static_cast<state_instance*>(root->source_instance) : nullptr;
        auto* layer = stand ? static_cast<two_input_instance*>(stand->source_instance) : nullptr;
        return layer ? static_cast<gesture_instance*>(layer->second) : nullptr;
    };
    for (uint32_t t = anim_now + 33, end = anim_now + 200; t <= end; t += 33) {
        anim_now = t;
        k->update_now("test");
    }
    gesture_instance* playing = gesture_of_guard();
    ASSERT_NE(playing, nullptr);
    ASSERT_NE(playing->slots[0], nullptr) << "the wave plays in the first gesture slot";
    const std::vector<uint8_t> gesturing = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { guard->save_state(w); });
    g->deactivate();
    g->reset();
    r = test_support::archive_reader(gesturing);
    ASSERT_TRUE(r && guard->load_state(*r, 30));
    ASSERT_NE(gesture_of_guard(), nullptr);
    EXPECT_NE(gesture_of_guard()->slots[0], nullptr) << "the gesture loads in its slot";
    const std::vector<uint8_t> resaved = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { guard->save_state(w); });
    EXPECT_EQ(resaved, gesturing);
    test_support::set_anim_clock(nullptr);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// Standing, a yard NPC idles on a random pick between its breath and its look about, picked anew as
// each has played: over twenty picks it never plays one twice running, and plays both.
TEST_F(level_load, aYardNpcsIdlePicksNeverPlayOneIdleTwiceRunning) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->animator());
    skeleton_instance* k = guard->get_kinematics();
    state_node* breathing = breathing_of(guard->animator()->graph()->entry()->as_state());
    ASSERT_NE(breathing, nullptr);
    anim_node* entry = breathing->entry();
    ASSERT_TRUE(entry && entry->as_forwarding() && entry->child_list());
    auto* chooser = static_cast<random_chooser_node*>(entry);
    const random_choice& choice = chooser->choice();
    ASSERT_EQ(choice.sources.size(), 2u);
    EXPECT_EQ(choice.random, 1u) << "the pick is random";
    EXPECT_EQ(choice.once, 0u) << "picked anew as each has played";
    EXPECT_EQ(choice.fade, 5000u);
    const skeleton* sk = k->get_skeleton();
    auto motion_of = [&](anim_node* n) -> std::string {
        auto* iface = n ? static_cast<motion_source_interface*>(n->as_motion_source2()) : nullptr;
        return iface ? sk->motion_name(iface->motion_id()).c_str() : "?";
    };
    std::vector<std::string> sources = {motion_of(choice.sources[0]), motion_of(choice.sources[1])};
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<std::string>{"idle", "idle_look"}));
    // The guard's own skeleton plays the chooser on a record of its own.
    anim_instance_storage storage;
    anim_context ctx;
    ctx.skeleton_desc = k->get_skeleton();
    ctx.skeleton_res = k->model();
    ctx.model = k;
    ctx.storage = &storage;
    uint32_t now = 5000;
    ctx.now_ms = now;
    void* slot = nullptr;
    chooser->start_instance(&slot, now, ctx, str_shared());
    ASSERT_NE(slot, nullptr);
    std::vector<std::string> picks = {motion_of(static_cast<random_chooser_instance*>(slot)->source)};
    // Each idle lasts two seconds: twenty picks within a minute of steps.
    for (int step = 0; step < 1800 && picks.size() < 20; ++step, now += 33) {
        ctx.now_ms = now + 33;
        uint32_t finished = 0;
        chooser->update(&slot, now, now + 33, ctx, &finished);
        if (finished) picks.push_back(motion_of(static_cast<random_chooser_instance*>(slot)->source));
    }
    ASSERT_EQ(picks.size(), 20u) << "the idles end and are picked anew";
    for (size_t i = 1; i < picks.size(); ++i)
        EXPECT_NE(picks[i], picks[i - 1]) << "pick " << i << ": " << ::testing::PrintToString(picks);
    EXPECT_NE(std::find(picks.begin(), picks.end(), "idle_look"), picks.end());
    EXPECT_NE(std::find(picks.begin(), picks.end(), "idle"), picks.end());
    // Saved and loaded, the chooser plays the same pick with the same round of picks behind it, and
    // saves the same bytes again.
    auto* ci = static_cast<random_chooser_instance*>(slot);
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        0x11, [&](archive_stream& w) { chooser->save_instance_state(slot, breathing, w, ctx); });
    void* back = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(saved);
    ASSERT_TRUE(rd && chooser->load_instance_state(&back, breathing, *rd, 0, ctx));
    auto* bi = static_cast<random_chooser_instance*>(back);
    ASSERT_NE(bi, nullptr);
    EXPECT_EQ(bi->source, ci->source);
    EXPECT_NE(bi->source_instance, nullptr);
    EXPECT_EQ(bi->mask, ci->mask);
    EXPECT_EQ(test_support::archive_bytes(
                  0x11, [&](archive_stream& w) { chooser->save_instance_state(back, breathing, w, ctx); }),
              saved);
    chooser->stop_instance(&back, now, ctx, true);
    chooser->stop_instance(&slot, now, ctx, true);
    EXPECT_EQ(storage.instance_bytes, 0);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    anim.purge(false);
}

// Played by its own animator, the guard's idles go on with their round across its waves: the
// chooser entered again after a wave never repeats the idle it played before.
TEST_F(level_load, aYardNpcsIdlePicksGoOnAcrossItsWaves) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    // The yard's characters of one graph: their choosers' pick times are shared, their rounds not.
    std::vector<std::string> names;
    std::vector<skeleton_instance*> bodies;
    for (const char* name : {"yard_npc_guard", "yard_npc_worker", "yard_npc_sentry", "yard_npc_stairs"}) {
        auto* npc = uobject_cast<base_npc>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_TRUE(npc && npc->animator()) << name;
        names.push_back(name);
        bodies.push_back(npc->get_kinematics());
    }
    console::instance()->execute("anim_log_picks 1");
    // Each body is stepped alone, so the pick lines its step logs are its own.
    std::vector<std::vector<std::string>> seq(bodies.size());
    std::vector<int> picks(bodies.size(), 0), waves(bodies.size(), 0);
    std::vector<std::string> faults;
    log.clear();
    static const std::string pick = "* [anim] chooser of characters\\demo_npc picks [";
    for (int i = 0; i < 3000 && (*std::min_element(picks.begin(), picks.end()) < 20 ||
                                 *std::min_element(waves.begin(), waves.end()) < 3);
         ++i) {
        anim_now += 33;
        for (size_t b = 0; b < bodies.size(); ++b) {
            bodies[b]->update_now("test");
            // The pick that follows a wave's start is the chooser's, entered again after the wave.
            const std::string wave_start = "NPC [" + names[b] + "] animation event [wave_start]";
            for (const std::string& l : log.lines()) {
                if (l.rfind(pick, 0) == 0) {
                    seq[b].push_back(l.substr(pick.size(), l.size() - pick.size() - 1));
                    ++picks[b];
                } else if (l == wave_start) {
                    seq[b].push_back("|wave|");
                    ++waves[b];
                } else if (l.rfind("!A ", 0) == 0) {
                    faults.push_back(l);
                }
            }
            log.clear();
        }
    }
    console::instance()->execute("anim_log_picks 0");
    EXPECT_EQ(faults, std::vector<std::string>());
    for (size_t b = 0; b < bodies.size(); ++b) {
        ASSERT_GE(picks[b], 20) << names[b] << " " << ::testing::PrintToString(seq[b]);
        ASSERT_GE(waves[b], 3) << names[b] << " " << ::testing::PrintToString(seq[b]);
        std::string last;
        int across = 0;
        bool after_wave = false;
        for (const std::string& e : seq[b]) {
            if (e == "|wave|") {
                after_wave = true;
                continue;
            }
            EXPECT_TRUE(e == "idle" || e == "idle_look") << e;
            EXPECT_NE(e, last) << names[b] << " " << ::testing::PrintToString(seq[b]);
            if (after_wave && !last.empty()) ++across;
            after_wave = false;
            last = e;
        }
        EXPECT_GE(across, 3) << names[b] << " picks right after a wave: " << ::testing::PrintToString(seq[b]);
    }
    test_support::set_anim_clock(nullptr);
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// Asked for a gesture that its "gesture" parameter names, a standing NPC layers the wave over its
// breath, and the wave's begin and end reach its named listener, in that order, while the breath
// still plays alone under it.
TEST_F(level_load, aYardNpcsGesturedWaveTellsItsBeginAndEndOverItsBreath) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->animator());
    skeleton_instance* k = guard->get_kinematics();
    graph_animator* g = guard->animator();
    // Between the graph and the guard's listener: the motion events' names, passed on as they came.
    struct tap final : anim_step_listener {
        npc_anim_events* to = nullptr;
        std::vector<std::string> names;
        void on_timed_event(const anim_timed_event& e) override { to->on_timed_event(e); }
        void on_fired_name(const str_shared& name) override { to->on_fired_name(name); }
        void on_motion_name(const str_shared& name, uint32_t value) override {
            if (name.c_str()) names.emplace_back(name.c_str());
            to->on_motion_name(name, value);
        }
    } heard;
    heard.to = &guard->anim_events;
    g->set_listeners(k->event_listener, &heard);
    state_node* stand = breathing_of(g->graph()->entry()->as_state());
    ASSERT_NE(stand, nullptr);
    anim_node* idle = stand->entry();
    auto step_to = [&](uint32_t end) {
        for (; anim_now < end;) {
            anim_now += 33;
            k->update_now("test");
            // The breath's own wave comes at the end of its first breath, after the gesture's.
            ASSERT_EQ(standing_of(*guard).node, idle) << anim_now;
        }
    };
    step_to(5100);
    ASSERT_TRUE(
        guard->set_anim_param_motion(guard->anim_param_index(str_shared("gesture")), str_shared("wave")));
    EXPECT_TRUE(g->request(str_shared("gesture"), 0.0f, delegate(), delegate(), delegate(), 0, 0));
    step_to(5300);
    auto* root = static_cast<state_instance*>(g->root_instance());
    auto* layer = static_cast<two_input_instance*>(
        static_cast<state_instance*>(root->source_instance)->source_instance);
    ASSERT_TRUE(layer && layer->second);
    EXPECT_NE(static_cast<gesture_instance*>(layer->second)->slots[0], nullptr)
        << "the wave plays as a gesture";
    step_to(6800);
    std::vector<std::string> waves;
    for (const std::string& n : heard.names)
        if (n.rfind("wave_", 0) == 0) waves.push_back(n);
    EXPECT_EQ(waves, (std::vector<std::string>{"wave_begin", "wave_end"}));
    g->set_listeners(k->event_listener, &guard->anim_events);
    test_support::set_anim_clock(nullptr);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// The motion events of a walking NPC reach its receiver: each foot once a cycle of the walk, the
// left and the right in turn, and none while it stands and breathes.
TEST_F(level_load, aYardNpcStrollingTellsEachFootOnceACycleOfItsWalk) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->animator());
    skeleton_instance* k = guard->get_kinematics();
    graph_animator* g = guard->animator();
    // Between the graph and the guard: each event's value and when it came, passed on as it was.
    struct tap final : motion_event_receiver {
        base_npc* npc = nullptr;
        std::vector<std::pair<uint32_t, uint32_t>> heard;
        void on_motion_event(uint32_t event, uint32_t argument) override {
            heard.emplace_back(event, anim_now);
            npc->on_motion_event(event, argument);
        }
    } feet;
    feet.npc = guard;
    k->event_listener = &feet;
    g->set_listeners(&feet, &guard->anim_events);
    auto step_to = [&](uint32_t end) {
        for (; anim_now < end;) {
            anim_now += 33;
            k->update_now("test");
        }
    };
    step_to(7000);
    for (const auto& e : feet.heard)
        EXPECT_TRUE(e.first != 16 && e.first != 32) << "a step at " << e.second << " while standing";
    const skeleton* sk = k->get_skeleton();
    const motion* walk = sk->get_motion(sk->find_motion(str_shared("walk")));
    ASSERT_NE(walk, nullptr);
    const float cycle_ms = walk->length() * 1000.0f;
    ASSERT_GT(cycle_ms, 500.0f);
    EXPECT_NE(guard->requests.start(str_shared("stroll"), 0), 0);
    step_to(anim_now + 1000);
    ASSERT_TRUE(log.contains("NPC [yard_npc_guard] animation event [stroll_faded_in]"));
    feet.heard.clear();
    step_to(anim_now + uint32_t(cycle_ms * 4.5f));
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    for (const auto& e : feet.heard)
        if (e.first == 16 || e.first == 32) steps.push_back(e);
    ASSERT_GE(steps.size(), 8u) << "two steps a cycle over four cycles and a half";
    EXPECT_LE(steps.size(), 10u);
    for (size_t i = 1; i < steps.size(); ++i) {
        EXPECT_NE(steps[i].first, steps[i - 1].first) << "one foot twice running at " << steps[i].second;
        if (i >= 2) {
            // A step's 33 ms either side: the event comes in the step that reaches it.
            const float gap = float(steps[i].second - steps[i - 2].second);
            EXPECT_NEAR(gap, cycle_ms, 34.0f) << "foot " << steps[i].first << " at " << steps[i].second;
        }
    }
    k->event_listener = static_cast<motion_event_receiver*>(guard);
    g->set_listeners(k->event_listener, &guard->anim_events);
    test_support::set_anim_clock(nullptr);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// The yard's stairs and ramp characters over the built yard and its physics scene, posed frame by
// frame as the game poses the characters it sees: what their ground probes report and where their
// soles come to rest.
struct yard_feet {
    base_npc* npc = nullptr;
    skeleton_instance* body = nullptr;
    // Where each sole stands (world y) after the last pose.
    float sole(int foot) const {
        static const str_shared names[2] = {str_shared("loc_foot_l"), str_shared("loc_foot_r")};
        matrix at;
        if (!body->static_locator_xform(body->find_locator_id(names[foot]), at)) return -1.0f;
        return matrix_mul(at, npc->world).m[3][1];
    }
    // How far the sole's up axis leans from the vertical, in radians.
    float sole_tilt(int foot) const {
        static const str_shared names[2] = {str_shared("loc_foot_l"), str_shared("loc_foot_r")};
        matrix at;
        if (!body->static_locator_xform(body->find_locator_id(names[foot]), at)) return -1.0f;
        const matrix m = matrix_mul(at, npc->world);
        const float y = m.m[1][1], h = std::sqrt(m.m[1][0] * m.m[1][0] + m.m[1][2] * m.m[1][2]);
        return std::atan2(h, y);
    }
    // One pose of a character seen in the frame before, its standing feet asked for as its
    // update asks for them.
    void pose() {
        npc->on_visible_frame(g_engine.frame - 1);
        npc->refresh_foot_rules();
        body->update_now("test");
    }
};

struct level_load_feet : level_load {
    uint32_t game_ms_before = 0, frame_ms_before = 0;
    crender* saved_render = nullptr;
    anim_resource_manager* saved_anim = nullptr;
    std::optional<anim_resource_manager> anim;
    yard_feet stairs, ramp;
    bool load_with_faces = false;
    const char* level = "demo\\yard";
    void load() {
        saved_render = g_render;
        saved_anim = anim_manager();
        anim.emplace();
        if (load_with_faces) {
            anim_resource_context ctx = anim->context();
            ctx.facefx = &facefx_platform_kit::process();
            anim->set_context(ctx);
            anim->set_speech_language(str_shared("us"));
        }
        g_render = render_front_end();
        anim_set_manager(&*anim);
        // The game's physics services: the level's preload makes the scene, whose level form
        // then holds the yard's built collision.
        ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
        // The game's clock drives the animation, as in play (the skeletons ask the game's services).
        game_ms_before = g_engine.timer.game_ms;
        frame_ms_before = g_engine.timer.frame_ms;
        g_engine.timer.game_ms = 5000;
        g_engine.timer.frame_ms = 33;
        manager.load_level(level, nullptr);
        ASSERT_NE(g_level, nullptr);
        manager.process_links();
        if (std::strcmp(level, "demo\\yard") != 0) return;
        for (auto [at, name] : {std::pair{&stairs, "yard_npc_stairs"}, std::pair{&ramp, "yard_npc_ramp"}}) {
            at->npc = uobject_cast<base_npc>(manager.find_by_name(str_shared(name)).get<uobject>());
            ASSERT_TRUE(at->npc && at->npc->animator()) << name;
            at->body = at->npc->get_kinematics();
        }
    }
    void next_frame() {
        g_engine.timer.game_ms += 33;
        ++g_engine.frame;
    }
    void unload() {
        manager.unload();
        g_engine.timer.game_ms = game_ms_before;
        g_engine.timer.frame_ms = frame_ms_before;
        g_render = saved_render;
        anim_set_manager(saved_anim);
        render_front_end()->meshes().keep_models(u_vector<str_shared>());
        render_front_end()->meshes().destroy_pending();
        cnx_world_destroy();
        anim->purge(false);
    }
};

// Standing across the first two steps, the stairs character's feet find the steps' tops (0.2 and 0.4)
// and its soles rest on them; on the ramp (1 m over 6 m along +z) the probes report its slope, and
// its soles, set down on the flat, turn level at the smoothing's pace.
TEST_F(level_load_feet, theStairsAndRampCharactersFeetRestOnTheYardsSurfaces) {
    load();
    if (HasFatalFailure()) return;
    // At rest: over the last second the soles move by less than a centimetre.
    float lowest[2] = {1e9f, 1e9f}, highest[2] = {-1e9f, -1e9f};
    for (int i = 0; i < 90; ++i) {
        next_frame();
        stairs.pose();
        ramp.pose();
        for (int f = 0; f < 2 && i >= 60; ++f) {
            lowest[f] = std::min(lowest[f], stairs.sole(f));
            highest[f] = std::max(highest[f], stairs.sole(f));
        }
    }
    for (int f = 0; f < 2; ++f)
        EXPECT_LT(highest[f] - lowest[f], 0.01f) << f;
    const ik_terrain_state& st = stairs.npc->terrain;
    EXPECT_NEAR(st.floor_low, 0.2f, 0.01f);
    EXPECT_NEAR(st.floor_high, 0.4f, 0.01f);
    // The stand's bent knees leave each leg room to reach its step: the soles rest on the steps'
    // tops, and on the ramp (rising from z -10) at its height where they stand, none hovering.
    const float soles[2] = {stairs.sole(0), stairs.sole(1)};
    EXPECT_NEAR(std::min(soles[0], soles[1]), 0.2f, 0.002f) << soles[0] << " " << soles[1];
    EXPECT_NEAR(std::max(soles[0], soles[1]), 0.4f, 0.002f) << soles[0] << " " << soles[1];
    for (int f = 0; f < 2; ++f) {
        static const str_shared names[2] = {str_shared("loc_foot_l"), str_shared("loc_foot_r")};
        matrix at;
        ASSERT_TRUE(ramp.body->static_locator_xform(ramp.body->find_locator_id(names[f]), at));
        const matrix m = matrix_mul(at, ramp.npc->world);
        EXPECT_NEAR(m.m[3][1], (m.m[3][2] + 10.0f) / 6.0f, 0.002f) << "ramp foot " << f;
    }
    const float len = std::sqrt(36.0f + 1.0f);
    const vec3f slope{0.0f, 6.0f / len, -1.0f / len};
    const vec3f n = ramp.npc->terrain.floor_normal;
    EXPECT_NEAR(n.x, slope.x, 0.01f);
    EXPECT_NEAR(n.y, slope.y, 0.01f);
    EXPECT_NEAR(n.z, slope.z, 0.01f);
    // Its soles lie along the slope; set down on the flat floor after a 200 ms pause (no lock
    // outlives it), they turn level over time: 200/330 of the way at once, then a tenth of what is
    // left in each 33 ms frame.
    const float tilt = std::atan2(1.0f, 6.0f);
    for (int f = 0; f < 2; ++f)
        EXPECT_NEAR(ramp.sole_tilt(f), tilt, 0.01f) << f;
    ramp.npc->world.m[3][1] = 0.0f;
    ramp.npc->world.m[3][2] = -12.0f;
    g_engine.timer.game_ms += 200;
    ++g_engine.frame;
    ramp.pose();
    float left[2] = {ramp.sole_tilt(0), ramp.sole_tilt(1)};
    for (int f = 0; f < 2; ++f)
        EXPECT_NEAR(left[f] / tilt, 1.0f - 200.0f / 330.0f, 0.02f) << f;
    for (int i = 0; i < 5; ++i) {
        next_frame();
        ramp.pose();
        for (int f = 0; f < 2; ++f) {
            const float now = ramp.sole_tilt(f);
            EXPECT_NEAR(now / left[f], 0.9f, 0.01f) << f << " frame " << i;
            left[f] = now;
        }
    }
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    unload();
}

// The characters' ground probes run on workers as the game's deferred pose updates do: 200 probing
// updates on four threads, the physics world stepped between the rounds, report what one thread
// reports.
// Breathing in view, the guard keeps its right wrist on the pistol grip of the rifle slung in front
// of it; the worker, whose revolver hangs on no bone, keeps its right hand where its breath puts it.
TEST_F(level_load_feet, theGuardsRightHandHoldsThePistolGripOfItsSlungRifle) {
    load();
    if (HasFatalFailure()) return;
    std::vector<yard_feet> who;
    for (const char* name : {"yard_npc_guard", "yard_npc_worker"}) {
        auto* npc = uobject_cast<base_npc>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_TRUE(npc && npc->animator()) << name;
        who.push_back(yard_feet{npc, npc->get_kinematics()});
    }
    uobject* rifle = manager.find_by_name(str_shared("yard_guard_ak_74")).get<uobject>();
    ASSERT_NE(rifle, nullptr);
    ASSERT_TRUE(rifle->on_parent_bone());
    const uint16_t palm = who[0].body->find_bone_id(str_shared("hand_r"));
    ASSERT_NE(palm, 0xFFFF);
    auto palm_at = [&](const yard_feet& f) {
        const matrix m = matrix_mul(f.body->bone_matrices()[palm], f.npc->world);
        return vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
    };
    float worst = 0.0f;
    vec3f grip{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 60; ++i) {
        next_frame();
        for (yard_feet& f : who)
            f.pose();
        // The rifle follows the hand after the pose, as its own update does in play.
        matrix m;
        rifle->update(g_engine.timer.game_ms, m);
        quatf q;
        ASSERT_TRUE(who[0].npc->ik_attach_target(str_shared("weapon_right"), q, grip));
        if (i >= 30) worst = std::max(worst, length(palm_at(who[0]) - grip));
    }
    EXPECT_LT(worst, 0.01f) << "the palm stays on the grip as the breath sways the rifle";
    // In the body's own space the guard's palm has left the side, where the worker's hangs, for the
    // grip in front of the chest.
    auto in_body = [&](const yard_feet& f) {
        const matrix& m = f.body->bone_matrices()[palm];
        return vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
    };
    const vec3f held = in_body(who[0]), hanging = in_body(who[1]);
    EXPECT_GT(length(held - hanging), 0.15f);
    EXPECT_GT(held.z, hanging.z + 0.15f) << "forward";
    quatf q;
    vec3f none;
    EXPECT_FALSE(who[1].npc->ik_attach_target(str_shared("weapon_right"), q, none)) << "a stowed revolver";
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    unload();
}

// Walking on the flat, each foot its walk sets down stays where it came down, within 5 mm along
// the floor, while the body passes over it, until its step's window closes and lets it go; also when frames
// come 150 or 180 ms apart, as on a loaded machine, and whichever way the body faces (leant to
// the floor, the body's frame came out mirrored and the held foot turned half round).
TEST_F(level_load_feet, aWalkingCharactersPlantedFootStaysWhereItCameDown) {
    load();
    if (HasFatalFailure()) return;
    auto* npc = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_friend_dummy")).get<uobject>());
    ASSERT_TRUE(npc && npc->animator());
    yard_feet f{npc, npc->get_kinematics()};
    for (int i = 0; i < 30; ++i) {
        next_frame();
        f.pose();
    }
    ASSERT_TRUE(npc->set_anim_param_float(npc->anim_param_index(str_shared("move_speed")), 1.4f));
    ASSERT_TRUE(
        npc->set_anim_param_motion(npc->anim_param_index(str_shared("move_motion")), str_shared("walk")));
    ASSERT_NE(npc->requests.start(str_shared("walk"), 1), 0);
    static const str_shared names[2] = {str_shared("loc_foot_l"), str_shared("loc_foot_r")};
    const vec3f start{npc->world.m[3][0], npc->world.m[3][1], npc->world.m[3][2]};
    float walked = 0.0f;
    // The body carried along its forward axis at the pace asked of the graph, as its motor carries
    // it, and leant to the floor its feet report as its movement update leans it.
    float pace = 1.4f;
    auto carry = [&](uint32_t ms) {
        const float d = pace * float(ms) * 0.001f;
        matrix next = npc->world;
        for (int c = 0; c < 3; ++c)
            next.m[3][c] += npc->world.m[2][c] * d;
        npc->apply_terrain(float(ms) * 0.001f, npc->world, next);
        npc->world = next;
        walked += d;
    };
    // Faster, the walk blends with the run, whose feet come down with the walk's and stay as long.
    struct walk_case {
        float heading_deg;
        uint32_t frame_ms;
        float pace = 1.4f;
    };
    for (const walk_case& wc :
         {walk_case{0.0f, 33u}, walk_case{0.0f, 150u}, walk_case{0.0f, 180u}, walk_case{180.0f, 150u},
          walk_case{180.0f, 33u}, walk_case{90.0f, 150u}, walk_case{0.0f, 33u, 1.5f},
          walk_case{90.0f, 33u, 2.2f}, walk_case{0.0f, 33u, 2.6f}, walk_case{180.0f, 150u, 2.8f},
          walk_case{0.0f, 33u, 3.0f}}) {
        pace = wc.pace;
        ASSERT_TRUE(npc->set_anim_param_float(npc->anim_param_index(str_shared("move_speed")), pace));
        npc->name_move_motion(pace);
        const float h = wc.heading_deg * 3.14159265f / 180.0f;
        const vec3f at{npc->world.m[3][0], npc->world.m[3][1], npc->world.m[3][2]};
        matrix::set_euler(npc->world, 0.0f, h, 0.0f);
        for (int c = 0; c < 3; ++c)
            npc->world.m[3][c] = (&at.x)[c];
        const uint32_t frame_ms = wc.frame_ms;
        // A second into the walk first: the feet set down before the turn go.
        for (int i = 0; i < 30; ++i) {
            carry(33);
            next_frame();
            f.pose();
        }
        struct hold {
            bool held = false;
            vec3f at{};
            uint32_t frames = 0;
        } holds[2];
        float worst = 0.0f, settle = 0.0f;
        uint32_t let_go = 0, longest = 0;
        // Four seconds of walking.
        for (uint32_t t = 0; t < 4000; t += frame_ms) {
            carry(frame_ms);
            g_engine.timer.game_ms += frame_ms;
            g_engine.timer.frame_ms = frame_ms;
            ++g_engine.frame;
            f.pose();
            for (int k = 0; k < 2; ++k) {
                bool held = false;
                for (const ik_chain_state& st : npc->animator()->ik_targets())
                    if (st.chain == k && st.locked && st.lock_valid && st.total_weight > 0.001f) held = true;
                matrix loc;
                ASSERT_TRUE(f.body->static_locator_xform(f.body->find_locator_id(names[k]), loc));
                const matrix m = matrix_mul(loc, npc->world);
                const vec3f sole{m.m[3][0], m.m[3][1], m.m[3][2]};
                hold& hd = holds[k];
                if (held && !hd.held) {
                    hd = hold{true, sole, 0};
                } else if (held) {
                    worst = std::max(worst, std::hypot(sole.x - hd.at.x, sole.z - hd.at.z));
                    settle = std::max(settle, std::fabs(sole.y - hd.at.y));
                    longest = std::max(longest, ++hd.frames);
                } else if (hd.held) {
                    hd.held = false;
                    ++let_go;
                }
            }
        }
        const std::string what = std::to_string(frame_ms) + " ms frames facing " +
                                 std::to_string(int(wc.heading_deg)) + " degrees at " + std::to_string(pace) +
                                 " m/s";
        EXPECT_LT(worst, 0.005f) << what;
        // Set down, the sole may still settle onto the floor by the height's smoothing.
        EXPECT_LT(settle, 0.01f) << what;
        EXPECT_GE(longest, 1u) << what << ": a foot held over the next frame";
        EXPECT_GE(let_go, 4u) << what << ": the steps let their feet go";
    }
    const vec3f end{npc->world.m[3][0], npc->world.m[3][1], npc->world.m[3][2]};
    EXPECT_GT(walked, 25.0f);
    EXPECT_GT(length(end - start), 5.0f);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    unload();
}

// The arena's walker, asked to run from the west room's south wall through the doorway and back
// south in the east room (12.5 m, the path turning twice about the doorway's east edge), walks it
// on its ground motor: slower at the corners than on its legs, never above its run speed, and it
// stops within the goal's tolerance and margin, its body facing along the last leg.
TEST_F(level_load_feet, theArenaWalkerRunsRoundTheDoorwaySlowerAtItsCornersAndEndsFacingAlongItsLastLeg) {
    level = "demo\\arena";
    load();
    if (HasFatalFailure()) return;
    auto* walker = uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_walker")).get<uobject>());
    ASSERT_TRUE(walker && walker->brain);
    ai_animation& c = walker->brain->movement;
    // Where its steps leave it in the end-to-end run, by the south wall.
    walker->world.m[3][0] = -2.0f;
    walker->world.m[3][2] = -8.5f;
    move_request r;
    r.type = move_request::point;
    r.position = vec4f{1.5f, 0.0f, -5.0f, 0.0f};
    r.tolerance = 0.5f;
    walker->brain->set_movement_type(4);
    ASSERT_TRUE(c.set_goal(r, 0));
    const float run = walker->ai_move_speed(4, 0, false);
    float top = 0.0f, by_doorway = 99.0f, walked = 0.0f, last_leg = 0.0f;
    vec3f was = walker->ai_npc_position();
    for (uint32_t frame = 0; frame < 600 && (frame == 0 || c.goal.type != 0); ++frame) {
        next_frame();
        walker->update_movement(33);
        if (frame == 0) {
            // The path as planned, its last point first: the heading of its last leg.
            ASSERT_GE(c.goal.waypoints.size(), 3u);
            const vec4f& to = c.goal.waypoints[0].pos;
            const vec4f& from = c.goal.waypoints[1].pos;
            last_leg = std::atan2(to.x - from.x, to.z - from.z);
        }
        ASSERT_EQ(c.current_motor(), c.primary_motor()) << "the ground motor walks it";
        const vec3f at = walker->ai_npc_position();
        const float v = std::hypot(at.x - was.x, at.z - was.z) / 0.033f;
        walked += v * 0.033f;
        was = at;
        top = std::fmax(top, v);
        if (std::hypot(at.x, at.z + 0.6f) < 1.5f) by_doorway = std::fmin(by_doorway, v);
    }
    ASSERT_EQ(c.goal.type, 0) << "still walking at " << was.x << " " << was.z;
    EXPECT_GT(walked, 12.0f);
    EXPECT_GT(top, run - 0.1f) << "it runs on its legs";
    EXPECT_LE(top, run * 1.01f) << "never above its run speed";
    EXPECT_LT(by_doorway, top - 0.2f) << "slower at the doorway's corners";
    const motor_walk_stats& st = c.current_motor()->stats;
    EXPECT_GE(st.corners, 2u);
    EXPECT_LT(st.slowest_corner, st.top_speed - 0.2f);
    EXPECT_LE(st.top_speed, run + 1e-3f);
    EXPECT_LT(std::hypot(was.x - r.position.x, was.z - r.position.z), r.tolerance + 0.1f);
    float off = std::fabs(walker->ai_yaw() - last_leg);
    off = std::fmin(off, 6.2831853f - off);
    EXPECT_LT(off, 0.2f) << walker->ai_yaw() << " along " << last_leg;
    for (const std::string& l : log.lines()) {
        EXPECT_NE(l.rfind("!P [", 0), 0u) << l;
        EXPECT_NE(l.rfind("!is_scripted!!!", 0), 0u) << l;
    }
    unload();
}

// Walking by its steps, the arena's walker keeps its step motor through its movement's save: loaded
// back over a motor set to rest, the step motor is current again with the mode, waypoint target,
// speeds, targets and start time it had.
TEST_F(level_load_feet, theArenaWalkersStepMotorComesBackFromItsSavedMovement) {
    level = "demo\\arena";
    load();
    if (HasFatalFailure()) return;
    auto* walker = uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_walker")).get<uobject>());
    ASSERT_TRUE(walker && walker->brain);
    ai_animation& c = walker->brain->movement;
    move_request r;
    r.type = move_request::point;
    r.position = vec4f{-2.0f, 0.0f, -8.5f, 0.0f};
    r.tolerance = 0.5f;
    ASSERT_TRUE(c.set_goal(r, 0));
    ASSERT_TRUE(walker->set_off_by_steps());
    ASSERT_TRUE(c.secondary_motor() && c.secondary_motor()->plans_steps())
        << "a human's second motor plans steps";
    auto* steps = static_cast<ai_step_planned_motor*>(c.secondary_motor());
    for (uint32_t frame = 0; frame < 90; ++frame) {
        next_frame();
        walker->update_movement(33);
        if (c.current_motor() == steps && steps->mode == ai_step_planned_motor::walking &&
            steps->wp_target >= 0)
            break;
    }
    ASSERT_EQ(c.current_motor(), steps) << "walking by its steps";
    ASSERT_EQ(steps->mode, ai_step_planned_motor::walking);
    struct fields {
        uint8_t mode;
        int32_t wp_target;
        float cur_speed, tgt_speed;
        vec4f pos_target;
        uint32_t start_time;
    };
    const fields was{steps->mode,      steps->wp_target,  steps->cur_speed,
                     steps->tgt_speed, steps->pos_target, steps->start_time};
    const size_t points = c.goal.waypoints.size();
    ASSERT_GT(points, 0u);
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { c.save_state(w); });
    c.use_primary_motor();
    steps->mode = ai_step_planned_motor::idle;
    steps->wp_target = -1;
    steps->cur_speed = steps->tgt_speed = -1.0f;
    steps->pos_target = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    steps->start_time = 1;
    ref_ptr<archive_stream> back = test_support::archive_reader(saved);
    ASSERT_TRUE(back);
    ASSERT_TRUE(c.load_state(*back));
    EXPECT_EQ(c.current_motor(), steps) << "the step motor is current again";
    EXPECT_EQ(steps->mode, was.mode);
    EXPECT_EQ(steps->wp_target, was.wp_target);
    EXPECT_FLOAT_EQ(steps->cur_speed, was.cur_speed);
    EXPECT_FLOAT_EQ(steps->tgt_speed, was.tgt_speed);
    EXPECT_FLOAT_EQ(steps->pos_target.x, was.pos_target.x);
    EXPECT_FLOAT_EQ(steps->pos_target.z, was.pos_target.z);
    EXPECT_EQ(steps->start_time, was.start_time);
    EXPECT_EQ(c.goal.waypoints.size(), points);
    unload();
}

// The yard's characters get their faces at set-up; the stairs character saying "Default\hello"
// plays the actor's "hello" with it and, the line over, hears its end from the game's frame.
TEST_F(level_load_feet, theYardsCharactersSpeakWithTheirFacesAndHearTheirLinesEnd) {
    // The manager makes the faces with this platform's kit, as the engine's start-up has it.
    struct queue_scope {
        delayed_call_queue* saved = delayed_call_queue::instance();
        delayed_call_queue queue;
        queue_scope() { delayed_call_queue::set_instance(&queue); }
        ~queue_scope() { delayed_call_queue::set_instance(saved); }
    } calls;
    delayed_call_queue& queue = calls.queue;
    load_with_faces = true;
    load();
    if (HasFatalFailure()) return;
    for (const char* name : {"yard_npc_guard", "yard_npc_worker", "yard_npc_stairs"}) {
        auto* npc = uobject_cast<base_npc>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_TRUE(npc && npc->get_kinematics()) << name;
        EXPECT_NE(npc->get_kinematics()->get_facial_controller(), nullptr) << name;
    }
    facial_controller* face = stairs.body->get_facial_controller();
    ASSERT_NE(face, nullptr);
    console::instance()->execute("anim_log_faces 1");
    for (int i = 0; i < 5; ++i) {
        next_frame();
        stairs.pose();
    }
    // No sound library here: the line is named, and plays silent.
    ASSERT_TRUE(stairs.npc->say(str_shared("Default\\hello"), str_shared()));
    EXPECT_EQ(face->animation_name(), str_shared("hello"));
    // Seen from 2 m, through the game's view: the face runs in full.
    struct services_scope {
        uobject_services* saved = uobject_get_services();
        services_scope() { uobject_set_services(&uobject_session_services()); }
        ~services_scope() { uobject_set_services(saved); }
    } seen;
    const auto view_before = g_engine.view.position;
    g_engine.view.position = {stairs.npc->world.m[3][0] + 2.0f, stairs.npc->world.m[3][1] + 1.6f,
                              stairs.npc->world.m[3][2]};
    skeleton_instance& k = *stairs.body;
    const skeleton& sk = *k.get_skeleton();
    const uint16_t head = k.find_bone_id(str_shared("head")), eyes = k.find_bone_id(str_shared("loc_head"));
    ASSERT_NE(head, 0xFFFF);
    ASSERT_NE(eyes, 0xFFFF);
    const uint16_t neck = sk.bone_at(head)->parent_id;
    ASSERT_LT(neck, sk.bone_count());
    // The angle between two rotations (the upper 3 x 3 of rigid matrices), in degrees.
    auto turn = [](const matrix& a, const matrix& b) {
        float d = 0.0f;
        for (int r = 0; r < 3; ++r)
            d += a.m[r][0] * b.m[r][0] + a.m[r][1] * b.m[r][1] + a.m[r][2] * b.m[r][2];
        return std::acos(std::clamp((d - 1.0f) * 0.5f, -1.0f, 1.0f)) * 57.29578f;
    };
    auto inverse = [](const matrix& m) {
        matrix out = matrix::identity();
        EXPECT_TRUE(matrix_inverse(out, m));
        return out;
    };
    bool heard = false;
    float most_apart = 0.0f, most_record = 0.0f, most_local = 0.0f;
    uint32_t compared = 0;
    for (int i = 0; i < 60 && !heard; ++i) {
        next_frame();
        stairs.pose();
        // The eyes' locator ("loc_head", a facial one), asked each frame as the character's sight
        // asks it, is computed over the pose before the face: the head nods away from it.
        matrix asked, on_face;
        if (k.locator_xform(eyes, asked) && k.static_locator_xform(eyes, on_face) && face->is_busy()) {
            most_apart = std::max(most_apart, turn(asked, on_face));
            // The face's record applied on the head's animated pose (the locator's bone under it)
            // turns the head away from it as far as the record turns.
            const matrix offset = inverse(sk.locator_at(eyes)->offset);
            const matrix animated = matrix_mul(matrix_mul(offset, asked), inverse(k.bone_matrices()[neck]));
            quatf q{0.0f, 0.0f, 0.0f, 1.0f};
            quat_from_scaled_matrix(q, animated.m, 0.1f);
            const quatf before = pose_normalize_fast(q);
            vec4f t{animated.m[3][0], animated.m[3][1], animated.m[3][2], 0.0f};
            face->apply_bone(head, q, t);
            q = pose_normalize_fast(q);
            const float c = std::fabs(q.x * before.x + q.y * before.y + q.z * before.z + q.w * before.w);
            most_record = std::max(most_record, 2.0f * std::acos(std::min(c, 1.0f)) * 57.29578f);
            // The head's local pose at the end of the update is that record on the animated pose:
            // the spring after the face writes the head's model matrix alone.
            const quatf posed = pose_normalize_fast(stairs.npc->animator()->output_pose()[head].rotation);
            const float side =
                posed.x * q.x + posed.y * q.y + posed.z * q.z + posed.w * q.w < 0.0f ? -1.0f : 1.0f;
            // (The first ask marks the eyes' locator, computed then over the finished bones; the
            // poses after it compute it before the face.)
            if (compared > 0)
                for (float d :
                     {posed.x - side * q.x, posed.y - side * q.y, posed.z - side * q.z, posed.w - side * q.w})
                    most_local = std::max(most_local, std::fabs(d));
            ++compared;
        }
        queue.run_due(g_engine.timer.game_ms + 1);
        heard = log.has_line("NPC [yard_npc_stairs] hears its speech end");
    }
    EXPECT_TRUE(heard);
    g_engine.view.position = view_before;
    EXPECT_GT(compared, 10u);
    // The nod reaches the drawn head through its spring (the demo's head is a dynamic bone, run
    // after the face), so its model matrix lags the record; its local pose holds it.
    EXPECT_GT(most_record, 5.0f) << "the record's nod";
    EXPECT_LT(most_local, 1e-3f) << "the head's local pose against the record on its animated pose";
    // The game's own measure of the same, told as the line ends.
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                  return l.find("speech [Default\\hello] over") != std::string::npos &&
                         l.find("its bones' poses within 0.000") != std::string::npos;
              }));
    console::instance()->execute("anim_log_faces 0");
    EXPECT_GT(most_apart, 3.0f) << "the head nods under the eyes' locator";
    EXPECT_FALSE(face->is_busy());
    unload();
}

struct level_load_feet_mt : level_load_feet {};

TEST_F(level_load_feet_mt, probingUpdatesOnFourWorkersReportWhatOneThreadReports) {
    load();
    if (HasFatalFailure()) return;
    std::vector<yard_feet> all = {stairs, ramp};
    for (const char* name : {"yard_npc_guard", "yard_npc_worker"}) {
        auto* npc = uobject_cast<base_npc>(manager.find_by_name(str_shared(name)).get<uobject>());
        ASSERT_TRUE(npc && npc->animator()) << name;
        all.push_back(yard_feet{npc, npc->get_kinematics()});
    }
    for (int i = 0; i < 30; ++i) {
        next_frame();
        for (yard_feet& f : all)
            f.pose();
    }
    for (int round = 0; round < 50; ++round) {
        next_frame();
        std::vector<std::thread> workers;
        for (yard_feet& f : all)
            workers.emplace_back([&f]() { f.pose(); });
        for (std::thread& w : workers)
            w.join();
        g_physics_world->step_now();
    }
    EXPECT_NEAR(stairs.npc->terrain.floor_low, 0.2f, 0.01f);
    EXPECT_NEAR(stairs.npc->terrain.floor_high, 0.4f, 0.01f);
    EXPECT_NEAR(ramp.npc->terrain.floor_normal.y, 6.0f / std::sqrt(37.0f), 0.01f);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    unload();
}

// Strolling, a yard NPC asked to "halt" takes the stop whose join costs least (its entry time at the
// transition's time rate plus the join's own cost), waits for its walk to reach that join's frame
// and enters the stop at the join's frame of the stop.
TEST_F(level_load, aYardNpcHaltsOnTheCheapestJoinAtItsWalksFrame) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    static uint32_t anim_now = 5000;
    anim_now = 5000;
    test_support::set_anim_clock([]() { return anim_now; });
    manager.load_level("demo\\yard", nullptr);
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(guard && guard->animator());
    skeleton_instance* k = guard->get_kinematics();
    graph_animator* g = guard->animator();
    state_node* root = g->graph();
    auto step = [&]() {
        anim_now += 33;
        k->update_now("test");
    };
    // The halt and its two stops, and every join's cost by the transition's own rate.
    anim_node* halt_node = nullptr;
    for (anim_node* n : root->transitions())
        if (n->as_transition() &&
            static_cast<transition_node*>(n)->conditions().request_cond == str_shared("halt"))
            halt_node = n;
    ASSERT_NE(halt_node, nullptr);
    auto* halt = static_cast<dg_transition_node*>(halt_node);
    const skeleton* sk = k->get_skeleton();
    auto motion_of = [&](anim_node* n) -> std::string {
        auto* iface = n ? static_cast<motion_source_interface*>(n->as_motion_source2()) : nullptr;
        return iface ? sk->motion_name(iface->motion_id()).c_str() : "?";
    };
    ASSERT_EQ(halt->targets().size(), 2u);
    ASSERT_EQ(halt->tables().size(), 2u);
    struct join {
        std::string stop;
        uint16_t from_frame, to_frame;
        float cost;
    };
    std::vector<join> joins;
    for (uint32_t s = 0; s < 2; ++s)
        for (const trans_candidate& c : halt->tables()[s])
            joins.push_back({motion_of(halt->targets()[s]), c.from_frame, c.to_frame,
                             float(c.to_frame) / 30.0f * halt->time_mul() + c.distance});
    ASSERT_EQ(joins.size(), 4u) << "two joins for each stop";
    const join* cheapest = &joins[0];
    for (const join& j : joins)
        if (j.cost < cheapest->cost) cheapest = &j;
    for (const join& j : joins)
        if (&j != cheapest) {
            EXPECT_GT(j.cost, cheapest->cost + 0.01f) << j.stop << " " << j.from_frame;
        }
    EXPECT_EQ(cheapest->stop, "stop_r") << "the right foot's stop";

    EXPECT_NE(guard->requests.start(str_shared("stroll"), 0), 0);
    for (int i = 0; i < 60; ++i)
        step();
    ASSERT_TRUE(log.contains("NPC [yard_npc_guard] animation event [stroll_faded_in]"));
    auto* ri = static_cast<state_instance*>(g->root_instance());
    anim_node* stroll = ri->source;
    ASSERT_TRUE(stroll && !stroll->as_transition());
    ASSERT_EQ(motion_of(stroll), "walk");
    const motion* walk = sk->get_motion(sk->find_motion(str_shared("walk")));
    ASSERT_NE(walk, nullptr);
    // Asked to halt, the guard walks on until the join, then blends into the stop it entered there.
    EXPECT_NE(guard->requests.start(str_shared("halt"), 0), 0);
    anim_context ctx;
    ctx.skeleton_desc = k->get_skeleton();
    ctx.model = k;
    float walk_at = -1.0f, stop_at = -1.0f;
    std::string entered;
    for (int i = 0; i < 120 && entered.empty(); ++i) {
        step();
        ri = static_cast<state_instance*>(g->root_instance());
        if (ri->source != halt_node) continue;
        auto* blend = static_cast<dg_transition_instance*>(ri->source_instance);
        ASSERT_TRUE(blend && blend->first && blend->second);
        ASSERT_NE(halt->chosen(blend), nullptr);
        entered = motion_of(blend->to_node);
        ASSERT_TRUE(stroll->current_time(blend->first, ctx, walk_at));
        ASSERT_TRUE(blend->to_node->current_time(blend->second, ctx, stop_at));
        EXPECT_EQ(halt->chosen(blend)->from_frame, cheapest->from_frame);
        EXPECT_EQ(halt->chosen(blend)->to_frame, cheapest->to_frame);
    }
    ASSERT_EQ(entered, cheapest->stop);
    // Both have played on from the join by the rest of the step: the walk as far past the join's
    // frame (its time taken over its loop) as the stop past its entry frame.
    const float past_walk =
        std::fmod(walk_at - cheapest->from_frame / 30.0f + walk->length(), walk->length());
    const float past_stop = stop_at - cheapest->to_frame / 30.0f;
    EXPECT_GE(past_stop, -0.001f) << stop_at;
    EXPECT_LE(past_stop, 0.034f) << stop_at;
    EXPECT_NEAR(past_walk, past_stop, 0.002f) << walk_at;
    for (int i = 0; i < 90; ++i)
        step();
    EXPECT_TRUE(log.contains("NPC [yard_npc_guard] animation event [stopped_right]"));
    EXPECT_FALSE(log.contains("NPC [yard_npc_guard] animation event [stopped_left]"));
    test_support::set_anim_clock(nullptr);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!A ", 0), 0u) << l;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

namespace {

// The menu level's path walker: a new game sends its script from "b" to the opposite "d" of the
// ring, along one of the two paths of two edges.
TEST_F(level_load, theMenuLevelsScriptWalksAPathWhenTheGameStartsAnew) {
    // As the game object's start-up does.
    register_script_blocks();
    manager.load_level("Ulmar\\000", nullptr);
    ASSERT_NE(g_level, nullptr);
    // Both entities are read whole: a record short of its class's keys stops the level's list.
    for (const std::string& l : log.lines())
        EXPECT_FALSE(l.rfind("!G ", 0) == 0 && l.find("damaged") != std::string::npos) << l;
    EXPECT_EQ(archive_key_mismatches(), mismatches_before);
    // The block zoo's scripts read every block they list.
    EXPECT_FALSE(log.contains("! script")) << ::testing::PrintToString(log.lines());
    // The path walker's trigger, the logic chain's, the named script's, the block zoo's eight and the
    // menus', in entity order, each followed by its script's cached copy, kept for further entities that name
    // it: it lists its trigger too, but is never linked, so it passes nothing on (the lines below
    // show one walk each).
    ASSERT_EQ(g_level->save_info_listeners().size(), 24u) << ::testing::PrintToString(log.lines());
    // The scripts come from the entities' script lists and start as they load: no entity has run an
    // update yet, as while the intro video holds the level back.
    for (const auto& [id, name] :
         {std::pair{110, "menu_paths"}, std::pair{111, "menu_logic"}, std::pair{112, "menu_named_scripts"}}) {
        uobject* e = manager.get_by_id(uint16_t(id)).get<uobject>();
        ASSERT_NE(e, nullptr) << name;
        EXPECT_STREQ(e->name.c_str(), name);
    }
    log.clear();
    // The level's fifth frame queues its start-game callback, the game's level start: on the menu
    // level, with the save folder listed, the save-info blocks hear that the game starts anew.
    const std::string saved_marker = g_core.campaign_marker;
    const uint32_t saved_both = g_core.campaign_both;
    g_core.campaign_marker = "Ulmar";
    g_core.campaign_both = 0;
    g_game->from_dashboard = false;
    for (int f = 0; f < 5; ++f)
        g_level->frame_update(engine_state_running);
    g_game->update_callbacks().run();
    g_core.campaign_marker = saved_marker;
    g_core.campaign_both = saved_both;
    std::vector<std::string> lines, zoo;
    // The block zoo's scripts walk their own paths #3; their lines are checked apart.
    for (const std::string& l : log.lines())
        if (l == "Path: 3" || l.rfind("Signal: zoo", 0) == 0)
            zoo.push_back(l);
        else if (l.rfind("Path: ", 0) == 0 || l.rfind("Signal: ", 0) == 0)
            lines.push_back(l);
    EXPECT_EQ(zoo, (std::vector<std::string>{
                       "Path: 3", "Signal: zoo1a - zoo1b", "Path: 3", "Signal: zoo2a - zoo2b", "Path: 3",
                       "Signal: zoo3a - zoo3b", "Path: 3", "Signal: zoo5k - zoo5l", "Path: 3",
                       "Signal: zoo6a - zoo6b", "Path: 3", "Signal: zoo7a - zoo7b", "Path: 3",
                       "Signal: zoo8a - zoo8b", "Path: 3", "Signal: zoo9a - zoo9b"}));
    // The chain's delay, counter, switch and locker pass the start on at once to its own path.
    const std::vector<std::string> via_a{"Path: 0",       "Signal: a - b", "Signal: a - d", "Path: 1",
                                         "Signal: a - b", "Path: 2",       "Signal: x - y"};
    const std::vector<std::string> via_c{"Path: 0",       "Signal: b - c", "Signal: c - d", "Path: 1",
                                         "Signal: a - b", "Path: 2",       "Signal: x - y"};
    EXPECT_TRUE(lines == via_a || lines == via_c) << ::testing::PrintToString(lines);
    // The locker passes once: a second start of the chain reaches no path.
    log.clear();
    g_game->notify_save_info(false);
    lines.clear();
    for (const std::string& l : log.lines())
        if (l.rfind("Path: 1", 0) == 0) lines.push_back(l);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(log.lines());
    // The block zoo's logic waits for its signal: its hub, gate, locker (a frame later) and switch
    // pass it on to its own path.
    EXPECT_FALSE(log.contains("Signal: zoo4a - zoo4b"));
    delayed_call_queue calls;
    delayed_call_queue* const previous_calls = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&calls);
    EXPECT_EQ(g_level->script_events.dispatch_signal(str_shared("zoo4")), 1u)
        << "the zoo logic hears its signal";
    // The gate evaluates from the queue of delayed calls, the locker passes from the next frames.
    for (int f = 0; f < 4 && !log.contains("Signal: zoo4a - zoo4b"); ++f) {
        calls.run_due(vs_game_time() + 1u);
        g_game->frame_calls().run();
        g_game->update_callbacks().run();
    }
    delayed_call_queue::set_instance(previous_calls);
    EXPECT_TRUE(log.has_line("Signal: zoo4a - zoo4b")) << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("! script")) << ::testing::PrintToString(log.lines());
    manager.unload();
    EXPECT_EQ(g_level, nullptr);
}

// The upper crate's "ph_links" record ties its shell to the lower crate's, once the session's
// links are installed and processed.
TEST_F(level_load, theYardsUpperCrateHangsOnTheLowerByADistanceJoint) {
    ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
    manager.physics_world_links = &entity_physics_links_object();
    manager.load_level("demo\\yard", nullptr);
    manager.process_links();
    centity* upper = uobject_cast<centity>(manager.find_by_name(str_shared("crate_a")).get<uobject>());
    centity* lower = uobject_cast<centity>(manager.find_by_name(str_shared("crate_b")).get<uobject>());
    ASSERT_TRUE(upper && lower);
    cphysics_shell* a = upper->get_physics_shell();
    cphysics_shell* b = lower->get_physics_shell();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->link_count(), 1u);
    ASSERT_EQ(b->link_count(), 1u) << "both shells list the link";
    const shell_link& l = a->link(0);
    EXPECT_EQ(l.kind, 1u);
    EXPECT_EQ(l.shell, a);
    EXPECT_EQ(l.other, b);
    ASSERT_NE(l.joint, nullptr);
    EXPECT_TRUE(static_cast<cnxph_fixed_joint*>(l.joint)->constructed());
    manager.physics_world_links = nullptr;
}

// The yard's player carries its devices: a mask, a kit and the map run through its own hands over
// the revolver and the rifle, and a dropped revolver leaves through the queue once it is put away.
TEST_F(level_load, theYardPlayersHandsRunItsOwnDevicesAndDropTheRevolverThroughTheQueue) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    EXPECT_FALSE(log.contains("! inventory:"));
    cplayer* p = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(p, nullptr);
    auto* hands = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(hands && hands->is_player_inventory());
    delayed_call_queue calls;
    hands->calls = &calls;
    struct calls_scope {
        player_inventory* inv;
        ~calls_scope() { inv->calls = nullptr; }
    } scope{hands};
    const auto item = [&](const char* name) {
        return uobject_cast<inventory_item>(manager.find_by_name(str_shared(name)).get<uobject>());
    };
    inventory_item* revolver = item("yard_player_revolver");
    inventory_item* rifle = item("yard_player_ak_74");
    inventory_item* mask = item("yard_player_gasmask");
    inventory_item* kit = item("yard_player_medkit");
    ASSERT_TRUE(revolver && rifle && mask && kit);
    const struct {
        const char* name;
        uint8_t kind;
    } devices[] = {{"yard_player_gasmask", gasmask_slot}, {"yard_player_filter", filter_slot},
                   {"yard_player_medkit", medkit_slot},   {"yard_player_nightvision", nightvision_slot},
                   {"yard_player_charger", charger_slot}, {"yard_player_map", map_slot},
                   {"yard_player_lighter", lighter_slot}};
    for (const auto& d : devices) {
        inventory_item* i = item(d.name);
        ASSERT_NE(i, nullptr) << d.name;
        EXPECT_EQ(i->slot_kind(), d.kind) << d.name;
        EXPECT_EQ(hands->find_kind(d.kind, false), i) << d.name << ": carried";
    }
    // The kit's ampoules are their class's to fill; here they are set as a started game would
    // have them. The mask's mounted filter comes from its configuration: 120 s left of 300.
    kit->set_count(3);
    gasmask* worn = mask->item_gasmask();
    ASSERT_NE(worn, nullptr);
    EXPECT_FLOAT_EQ(worn->filter_capacity, 300.0f);
    EXPECT_FLOAT_EQ(worn->filter_time, 120.0f);
    // Its record reads whole: the device's motions, then the mask's own keys to the glass stages.
    EXPECT_EQ(std::string(worn->keys().dress_anim.c_str()), "gasmask_dress");
    ASSERT_NE(worn->mask_keys(), nullptr);
    EXPECT_EQ(worn->mask_keys()->health_sets.size(), 4u);
    EXPECT_EQ(worn->max_filter_time(), 300.0f);
    const auto settle = [&](uint16_t index) {
        hands_request s;
        s.item = index;
        s.action = 1;
        hands->history_count = 0;
        for (int i = 0; i < 3; ++i)
            hands->push_request(s);
        hands->pending = s;
    };
    const uint32_t now = g_engine.timer.game_ms;
    // The mask over the rifle: put away, the mask on, worn; the rifle comes back.
    settle(1);
    EXPECT_TRUE(hands->can_use_gasmask(true, true)) << "its filter has time left";
    hands->pending.gasmask = 1;
    hands->update_hands(hands_update{});
    EXPECT_TRUE(hands->current_request().weapon_is(1, 5));
    ASSERT_TRUE(rifle->deliver_hands_report(now));
    EXPECT_EQ(hands->current_request().gasmask, 0);
    EXPECT_EQ(hands->hands_item(), mask);
    // The mask dresses through its motion: the hands hear of it once the motion has ended.
    EXPECT_EQ(worn->fsm.state, device::st_dressing);
    EXPECT_FALSE(mask->deliver_hands_report(now)) << "the dress motion is still under way";
    g_engine.timer.game_ms = now + 200;
    worn->anim.update(g_engine.timer.game_ms);
    EXPECT_EQ(worn->fsm.state, device::st_worn);
    ASSERT_TRUE(mask->deliver_hands_report(g_engine.timer.game_ms));
    g_engine.timer.game_ms = now;
    EXPECT_EQ(hands->current_request().gasmask, 1);
    calls.run_due(now + 1000);
    EXPECT_EQ(hands->current_request().item, 1);
    EXPECT_EQ(hands->current_request().action, 0) << "the rifle is drawn again";
    // The kit, hurt, from the revolver: the revolver goes, the kit starts.
    settle(0);
    p->health = 0.5f;
    hands->pending.medkit = 1;
    hands->update_hands(hands_update{});
    EXPECT_TRUE(hands->current_request().weapon_is(0, 5));
    ASSERT_TRUE(revolver->deliver_hands_report(now));
    EXPECT_EQ(hands->current_request().medkit, 1);
    EXPECT_EQ(hands->hands_item(), kit);
    p->health = 1.0f;
    // A throw from the rifle: the rifle goes down and is the item the hands come back to; once it
    // is down the stick of dynamite comes into the hands.
    inventory_item* dynamite = item("yard_player_dynamite");
    ASSERT_NE(dynamite, nullptr);
    settle(1);
    hands->pending.dynamite = 1;
    hands->update_hands(hands_update{});
    EXPECT_TRUE(hands->current_request().weapon_is(1, 5));
    EXPECT_EQ(hands->pending.return_item, rifle);
    ASSERT_TRUE(rifle->deliver_hands_report(now));
    EXPECT_EQ(hands->current_request().dynamite, 1);
    EXPECT_EQ(hands->hands_item(), dynamite);
    hands->pending.dynamite = 0;
    hands->pending.return_item = nullptr;
    // After a load the saved weapon's kind chooses the index: the revolver 0, the rifle 1, and the
    // quick-throw check follows 512 ms later.
    struct saved_case {
        uint16_t id;
        uint16_t index;
    };
    for (const saved_case c : {saved_case{revolver->id, 0}, saved_case{rifle->id, 1}, saved_case{0xFFFF, 1},
                               saved_case{mask->id, 1}}) {
        settle(2);
        hands->active_item = c.id;
        hands->take_saved_weapon(true);
        EXPECT_TRUE(hands->pending.weapon_is(c.index, 1)) << c.id;
    }
    bool checks = false;
    for (const auto& e : calls.entries())
        checks = checks || e.due == g_engine.timer.game_ms + 512;
    EXPECT_TRUE(checks) << "the quick-throw check is queued";
    // The revolver dropped while in the hands: it waits, is put away, then moves out.
    settle(0);
    hands->queue_transfer(revolver, weak_ref(), 0);
    hands->update_hands(hands_update{});
    EXPECT_TRUE(hands->current_request().weapon_is(0, 5));
    EXPECT_EQ(hands->pending.transfers.size(), 1u);
    hands->update_hands(hands_update{});
    EXPECT_EQ(hands->pending.transfers.size(), 0u) << "the move went to the entity manager";
    manager.process_pending();
    EXPECT_EQ(revolver->parent.get<uobject>(), nullptr) << "detached where it was";
    EXPECT_EQ(hands->find_kind(secondary_slot, false), nullptr);
    // The hands do not stay on the way out with a weapon that is gone: the rifle serves the wish.
    EXPECT_EQ(hands->current_request().item, 1) << "action " << int(hands->current_request().action);
    EXPECT_EQ(hands->current_request().action, 0);
}

// The quick throw of a knife from the rifle: the rifle goes down, one knife leaves the hand and
// flies, and once the throw's motion has reported the rifle comes up again. The stack's last knife
// flies itself, out of the hands while its throw still runs: the hands must not wait for a report
// from an item that left them.
TEST_F(level_load, theYardPlayersQuickKnifeThrowBringsTheRifleBackEvenForTheLastKnife) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    cplayer* p = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(p, nullptr);
    auto* hands = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(hands && hands->is_player_inventory());
    delayed_call_queue calls;
    hands->calls = &calls;
    struct calls_scope {
        player_inventory* inv;
        ~calls_scope() { inv->calls = nullptr; }
    } scope{hands};
    const auto item = [&](const char* name) {
        return uobject_cast<inventory_item>(manager.find_by_name(str_shared(name)).get<uobject>());
    };
    inventory_item* rifle = item("yard_player_ak_74");
    inventory_item* knives = item("yard_player_knives");
    ASSERT_TRUE(rifle && knives);
    for (const uint32_t count : {5u, 1u}) {
        SCOPED_TRACE(count);
        knives->set_count(count);
        hands_request s;
        s.item = 1;
        s.action = 1;
        hands->history_count = 0;
        for (int i = 0; i < 3; ++i)
            hands->push_request(s);
        hands->pending = s;
        p->health = 1.0f;
        const uint32_t now = g_engine.timer.game_ms;
        hands->pending.drop_knife = 1;
        hands->update_hands(hands_update{});
        ASSERT_TRUE(hands->current_request().weapon_is(1, 5)) << "the rifle goes down first";
        ASSERT_TRUE(rifle->deliver_hands_report(now));
        EXPECT_EQ(hands->current_request().drop_knife, 1);
        // A copy of one knife flies from a stack; the last knife flies itself.
        EXPECT_EQ(knives->get_count(), count > 1 ? count - 1u : 1u);
        // The thrown knife leaves the hands through the queue and the entity manager.
        hands->update_hands(hands_update{});
        manager.process_pending();
        hands->update_hands(hands_update{});
        manager.process_pending();
        // The throw's motion ends: the stack's own report, when it is still carried.
        for (uint32_t t = now; t <= now + 3000; t += 100)
            if (knives->parent.get<uobject>() == p) knives->deliver_hands_report(t);
        calls.run_due(now + 5000);
        manager.process_pending();
        EXPECT_EQ(knives->parent.get<uobject>() == p, count > 1) << "the last knife left the hands";
        EXPECT_EQ(hands->current_request().drop_knife, 0) << "the quick throw ended";
        EXPECT_EQ(hands->current_request().item, 1);
        EXPECT_EQ(hands->current_request().action, 0) << "the rifle is drawn again";
        // The knife in flight sticks in the level's own form while the rifle comes up; the draw
        // ends all the same and the hands settle on the rifle.
        dagger* flying = nullptr;
        u_vector32<ref_ptr<uobject>> all;
        ASSERT_TRUE(manager.numbered_entities(all));
        for (const ref_ptr<uobject>& r : all)
            if (dagger* d = r ? uobject_cast<dagger>(r.get()) : nullptr; d && d->missile.flying == 1)
                flying = d;
        ASSERT_NE(flying, nullptr) << "a knife flies";
        EXPECT_EQ(flying == knives, count == 1);
        flying->stick(vec3f{0.0f, 0.0f, 1.0f}, vec3f{0.0f, -1.0f, 0.0f}, weak_ref());
        EXPECT_EQ(flying->missile.thrown_state, 9);
        ASSERT_TRUE(rifle->deliver_hands_report(now + 5000));
        EXPECT_TRUE(hands->current_request().weapon_is(1, 1)) << "the rifle is up";
        EXPECT_EQ(hands->hands_item(), rifle);
        EXPECT_FALSE(rifle->has_running_action());
    }
}

// Knives move only into a stack of their own class, preset and slot: the rack's knives, forced into the
// rifle's slot, keep their three rather than vanish into the rifle the player carries there, while
// the trader's knife joins the player's own stack of the knife slot.
TEST_F(level_load, takenKnivesJoinOnlyAStackOfTheirOwnPresetAndSlot) {
    ASSERT_NE(load_yard_player(), nullptr);
    uobject* player = manager.get_by_id(10).get<uobject>();
    dagger* own = uobject_cast<dagger>(named("yard_player_knives"));
    inventory_item* rifle = uobject_cast<inventory_item>(named("yard_player_ak_74"));
    ASSERT_TRUE(player && own && rifle);
    own->set_count(3);
    struct take_case {
        const char* name;
        bool absorbed;
        uint32_t left, own_after;
    };
    for (const take_case& c :
         {take_case{"yard_rack_knives", false, 3, 3}, take_case{"yard_trader_knife", true, 0, 4}}) {
        SCOPED_TRACE(c.name);
        dagger* taken = uobject_cast<dagger>(named(c.name));
        ASSERT_NE(taken, nullptr);
        ASSERT_EQ(taken->preset_key(), own->preset_key());
        const uint32_t rifle_count = rifle->get_count();
        EXPECT_EQ(taken->item_transfer_to(player, false, false, 0xFFFFFFFFu, true), c.absorbed);
        EXPECT_EQ(taken->get_count(), c.left);
        EXPECT_EQ(own->get_count(), c.own_after);
        EXPECT_EQ(rifle->get_count(), rifle_count) << "the rifle in the same slot keeps its own count";
    }
}

// A loose knife is offered to the player's use key only while the player's own stack of the same
// kind is below the slot's limit: the yard's five knives are a full slot, one fewer is not.
TEST_F(level_load, aLooseKnifeIsRefusedToAPlayerWhoseStackFillsTheSlot) {
    ASSERT_NE(load_yard_player(), nullptr);
    uobject* player = manager.get_by_id(10).get<uobject>();
    dagger* own = uobject_cast<dagger>(named("yard_player_knives"));
    dagger* loose = uobject_cast<dagger>(named("yard_trader_knife"));
    ASSERT_TRUE(player && own && loose);
    ASSERT_EQ(own->slot_kind(), loose->slot_kind());
    ASSERT_EQ(own->get_count(), 5u);
    const uint32_t limit = loose->slot_max_num();
    ASSERT_GT(limit, 1u);
    for (const auto& [count, offered] :
         {std::pair{limit, false}, std::pair{limit + 1, false}, std::pair{limit - 1, true}}) {
        SCOPED_TRACE(count);
        own->set_count(count);
        bool secondary = true;
        EXPECT_EQ(loose->accepts_use_by(player, secondary), offered);
    }
}

// The yard player's knives in the hands, with their own record and no first-person model: fire
// held and let go winds one up and throws it (a copy leaves the stack of five through the throw
// the level runs at once alone), back to rest; aim stabs once with the knives' block, a bullet of
// their "melee_power" from the player's aim.
TEST_F(level_load, theYardPlayersKnivesInTheHandsThrowFromTheWindUpAndStab) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    cplayer* p = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(p, nullptr);
    dagger* knives =
        uobject_cast<dagger>(manager.find_by_name(str_shared("yard_player_knives")).get<uobject>());
    ASSERT_NE(knives, nullptr);
    ASSERT_NE(knives->own_params, nullptr) << "the knives' record";
    EXPECT_FLOAT_EQ(knives->own_params->melee_power, 0.8f);
    ASSERT_EQ(knives->get_count(), 5u);
    knives->fsm.item_fsm::switch_state(0, 1);
    knives->fsm.set_target_state(0);
    knives->fsm.on_input(29, 1, 0);
    knives->fsm.update_transitions();
    EXPECT_EQ(knives->fsm.state, 3) << "wound up and held";
    knives->fsm.on_input(29, 0, 0);
    knives->fsm.update_transitions();
    EXPECT_EQ(knives->fsm.state, 0) << "thrown and back at rest";
    EXPECT_EQ(knives->throws, 1u);
    EXPECT_EQ(knives->get_count(), 4u) << "a copy of one knife flies";
    const uint32_t before = g_level->bullets.fired_count();
    knives->fsm.on_input(30, 1, 0);
    knives->fsm.on_input(30, 0, 0);
    knives->fsm.update_transitions();
    EXPECT_EQ(knives->fsm.state, 0) << "the blow and its follow-through ended";
    EXPECT_EQ(knives->stabs, 1u);
    EXPECT_EQ(g_level->bullets.fired_count(), before + 1u) << "one stab, one bullet";
    EXPECT_EQ(knives->get_count(), 4u) << "a stab throws nothing";
    manager.process_pending();
}

// Drawn in first person, the knives stand in the hand on their model's knife bone; a throw takes the
// knife out of the hand, the throw motion's cue brings the next one up, and once the last has
// flown the hand stays empty.
TEST_F(level_load, theYardPlayersKnivesShowInTheFirstPersonHandUntilTheLastIsThrown) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    struct restore {
        crender* r;
        anim_resource_manager* a;
        ~restore() {
            render_front_end()->meshes().keep_models(u_vector<str_shared>());
            render_front_end()->frame_pool().run_deferred_destroys();
            g_render = r;
            anim_set_manager(a);
        }
    } restore_render{saved_render, saved_anim};
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    dagger* knives =
        uobject_cast<dagger>(manager.find_by_name(str_shared("yard_player_knives")).get<uobject>());
    ASSERT_NE(knives, nullptr);
    ASSERT_NE(knives->own_params, nullptr);
    const uint16_t bone = knives->own_params->knife_bone;
    ASSERT_NE(bone, 0xFFFF) << "the record's knife bone on the knives' model";
    EXPECT_EQ(knives->state_motion_name(4), str_shared("anim_knife_throw"));
    knives->set_count(2);
    knives->fsm.item_fsm::switch_state(0, 1);
    knives->fsm.set_target_state(0);
    knives->anim.visual_wanted = true;
    knives->anim.ensure_visual(0);
    dagger_hud_item* hand = knives->knife_model();
    ASSERT_NE(hand, nullptr) << "the knives' first-person model";
    ASSERT_NE(hand->instance, nullptr);
    const auto shown = [&] { return hand->instance->bone_visible(bone); };
    EXPECT_TRUE(shown()) << "drawn with knives in the stack";
    EXPECT_EQ(hand->visible_knives, 2u);
    const str_shared throw_cue = knives->own_params->event_throwing_hit,
                     show_cue = knives->own_params->show_knife;
    struct step {
        const char* what;
        const str_shared& cue;
        uint32_t count;
        bool bone_shown;
    } steps[] = {
        {"the first of two thrown", throw_cue, 1, false},
        {"the next brought up", show_cue, 1, true},
        {"the last thrown", throw_cue, 1, false},
        {"nothing left to bring up", show_cue, 1, false},
    };
    for (const step& st : steps) {
        knives->on_hud_motion_event(st.cue, 0.0f);
        EXPECT_EQ(knives->get_count(), st.count) << st.what;
        EXPECT_EQ(shown(), st.bone_shown) << st.what;
    }
    EXPECT_EQ(knives->throws, 2u);
    EXPECT_EQ(hand->visible_knives, 0u);
    // The model has a motion of its own for every blow, the stab from the wound-up pose too, each
    // lasting a while: a blow strikes at its motion's cue, not when it starts.
    const hud_visual_params* hp = knives->anim.hud_params();
    ASSERT_TRUE(hp && hp->hud_visual);
    for (const char* blow : {"anim_attack_0_0", "anim_attack_0_1", "anim_attack_1_0", "anim_attack_1_1",
                             "anim_attack_2_0", "anim_attack_aim"}) {
        uint32_t ms = 0;
        EXPECT_TRUE(request_duration(hp->hud_visual.get(), str_shared(blow), 1.0f, ms)) << blow;
        EXPECT_GT(ms, 100u) << blow;
    }
    ASSERT_FALSE(knives->own_params->event_melee_hit.empty());
    knives->fsm.on_input(30, 1, 0);
    knives->fsm.on_input(30, 0, 0);
    knives->fsm.update_transitions();
    EXPECT_EQ(knives->fsm.state, 67);
    EXPECT_EQ(knives->stabs, 0u) << "the blow's motion has not reached its strike";
    knives->on_hud_motion_event(knives->own_params->event_melee_hit, 0.0f);
    EXPECT_EQ(knives->stabs, 1u);
    knives->anim.visual_wanted = false;
    knives->anim.release_visual();
    manager.process_pending();
    manager.unload();
    anim.purge(false);
}

// The yard's player takes its hands keys through its input queue, on the game clock, whether they
// are pushed to it or come through the level's input receiver as the running game's keyboard
// sends them: "1" the revolver, "2" the rifle, "g" tapped the mask, "q" the kit for the hurt, "c"
// a stick of dynamite thrown, "m" held the map.
TEST_F(level_load, theYardPlayersKeysReachItsHandsThroughTheInputQueue) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    cplayer* p = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(p, nullptr);
    auto* hands = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(hands && hands->is_player_inventory());
    delayed_call_queue calls;
    delayed_call_queue* const saved_calls = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&calls);
    hands->calls = &calls;
    struct calls_scope {
        player_inventory* inv;
        delayed_call_queue* saved;
        ~calls_scope() {
            inv->calls = nullptr;
            delayed_call_queue::set_instance(saved);
        }
    } scope{hands, saved_calls};
    // The hands at rest with the weapon index in them: every request and no motion under way.
    inventory_item* const weapons[2] = {
        uobject_cast<inventory_item>(manager.find_by_name(str_shared("yard_player_revolver")).get<uobject>()),
        uobject_cast<inventory_item>(manager.find_by_name(str_shared("yard_player_ak_74")).get<uobject>())};
    ASSERT_TRUE(weapons[0] && weapons[1]);
    const auto settle = [&](uint16_t index) {
        hands_request s;
        s.item = index;
        s.action = 1;
        hands->history_count = 0;
        for (int i = 0; i < 3; ++i)
            hands->push_request(s);
        hands->pending = s;
        for (inventory_item* w : weapons)
            w->hands_motion = 0;
    };
    // The level's receiver passes keys on once the level has run its first updates.
    g_level->frames_since_load = level_input_start_updates;
    bool via_level = false;
    // A key pressed and let go hold_ms later, each replayed when the clock reaches it.
    const auto key = [&](uint32_t action, uint32_t hold_ms) {
        const uint32_t t = g_engine.timer.game_ms;
        if (via_level)
            g_level->input_handler.on_key_down(action, 0, 0, 0);
        else
            p->input_events.push_press(action, 0, 0, 0, t);
        p->input_events.flush();
        p->run_delayed_input();
        g_engine.timer.game_ms = t + hold_ms;
        calls.run_due(g_engine.timer.game_ms + 1);
        if (via_level)
            g_level->input_handler.on_key_up(action, 0, 0, 0);
        else
            p->input_events.push_release(action, 0, 0, 0, g_engine.timer.game_ms);
        p->input_events.flush();
        p->run_delayed_input();
    };
    p->health = 1.0f;
    const struct {
        const char* what;
        uint16_t from;
        uint32_t action, hold_ms;
        std::function<bool(const hands_request& wish, const hands_request& now)> expect;
    } cases[] = {
        {"\"1\" draws the revolver", 1, 25, 0,
         [](const hands_request& w, const hands_request& c) {
             return w.weapon_is(0, 1) && c.weapon_is(1, 5);
         }},
        {"\"2\" draws the rifle", 0, 26, 0,
         [](const hands_request& w, const hands_request& c) {
             return w.weapon_is(1, 1) && c.weapon_is(0, 5);
         }},
        {"\"g\" tapped puts the mask on", 1, 42, 50,
         [](const hands_request& w, const hands_request& c) { return w.gasmask == 1 && c.weapon_is(1, 5); }},
        {"\"c\" throws one of the player's sticks of dynamite", 1, 55, 50,
         [](const hands_request& w, const hands_request& c) { return (w.dynamite == 1 || c.dynamite == 1); }},
        {"\"m\" held takes the map", 1, 41, 600,
         [](const hands_request& w, const hands_request& c) { return w.item == 3 && c.weapon_is(1, 5); }},
    };
    for (const bool level_route : {false, true}) {
        via_level = level_route;
        for (const auto& c : cases) {
            settle(c.from);
            key(c.action, c.hold_ms);
            EXPECT_TRUE(c.expect(hands->pending, hands->current_request()))
                << c.what << (level_route ? ", through the level's receiver" : "");
        }
    }
    // The kit only for the hurt, with its ampoules as a started game has them.
    inventory_item* kit =
        uobject_cast<inventory_item>(manager.find_by_name(str_shared("yard_player_medkit")).get<uobject>());
    ASSERT_NE(kit, nullptr);
    kit->set_count(3);
    settle(1);
    key(44, 0);
    EXPECT_EQ(hands->pending.medkit, 0) << "unhurt";
    p->health = 0.5f;
    key(44, 0);
    EXPECT_EQ(hands->pending.medkit, 1) << "hurt";
    EXPECT_TRUE(hands->current_request().weapon_is(1, 5));
    p->health = 1.0f;
}

} // namespace

// The yard's player picks up what lies beside its start: the floor's rifle rounds go into its own
// box, the second rifle into the second rifle's place (the hands asked to draw it), the heap's
// dynamite up to the stack's size; its money is its purse's count.
TEST_F(level_load, theYardsPlayerTakesRoundsASecondRifleAndLootAndCountsItsMoney) {
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr) << "the level's player keeps the player's inventory";
    human* player = uobject_cast<human>(manager.get_by_id(10).get<uobject>());
    auto* own_box = uobject_cast<ammo>(named("yard_player_ammo_545"));
    auto* floor_box = uobject_cast<ammo>(named("yard_floor_ammo_545"));
    ASSERT_TRUE(own_box && floor_box);
    ASSERT_EQ(own_box->get_count(), 90u);
    ASSERT_EQ(floor_box->get_count(), 20u);
    EXPECT_EQ(inv->count_ammo(own_box->preset_key()), 90);

    // Money first: the purse alone, then a spend and a gain.
    auto* purse = uobject_cast<ammo>(named("yard_player_money"));
    ASSERT_NE(purse, nullptr);
    EXPECT_EQ(inv->money_item(), purse);
    EXPECT_EQ(inv->money(), 250u);
    // The player's spend listeners hear a spending, by its reason's slot, and never a gain.
    struct spend_listener final : player_notice_listener {
        void notice_spend(const int32_t (&r)[4], uint32_t kind) override {
            heard.push_back({r[0], r[1], r[2], r[3], int32_t(kind)});
        }
        std::vector<std::vector<int32_t>> heard;
    } spends;
    cplayer* yard_player = uobject_cast<cplayer>(player);
    ASSERT_NE(yard_player, nullptr);
    yard_player->add_notice_listener(cplayer::notice_gold_spend, &spends);
    inv->change_money(-100, 2);
    EXPECT_EQ(inv->money(), 150u);
    inv->change_money(30);
    EXPECT_EQ(inv->money(), 180u);
    EXPECT_EQ(spends.heard, (std::vector<std::vector<int32_t>>{{0, 0, 100, 0, 2}}));
    yard_player->remove_notice_listener(cplayer::notice_gold_spend, &spends);

    uobject::request_attach_by_ids(floor_box->id, player->id, str_shared(), matrix_43T::identity(), false,
                                   false);
    manager.process_links();
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_EQ(own_box->get_count(), 110u) << "the floor's rounds went into the player's box";
    EXPECT_EQ(named("yard_floor_ammo_545"), nullptr) << "the emptied floor box goes";
    // Rounds offered past the room the player's class leaves (120 of this kind): the rest returns.
    auto* unset_box = uobject_cast<ammo>(named("yard_ammo_unset"));
    ASSERT_NE(unset_box, nullptr);
    EXPECT_EQ(inv->take_ammo_amount(unset_box, 30), 20u);
    EXPECT_EQ(own_box->get_count(), 120u);
    EXPECT_EQ(inv->take_ammo_amount(unset_box, 30), 30u) << "no room left";
    EXPECT_EQ(inv->take_ammo_amount(nullptr, 30), 30u);

    // The player carries its shotgun in the second long gun's place: it puts it down first.
    auto* shotgun = uobject_cast<inventory_item>(named("yard_player_duplet"));
    ASSERT_NE(shotgun, nullptr);
    shotgun->set_parent(weak_ref(), 0);
    manager.process_links();
    auto* rifle = uobject_cast<inventory_item>(named("yard_floor_ak_74"));
    ASSERT_NE(rifle, nullptr);
    // Placed with golden rounds: they are loaded, and its shots fly with the golden block.
    const weapon_5_45* golden_rifle = uobject_cast<weapon_5_45>(rifle);
    ASSERT_NE(golden_rifle, nullptr);
    EXPECT_EQ(golden_rifle->golden.golden_ammo, golden_ammo_state::ga_golden);
    EXPECT_EQ(golden_rifle->loaded_ammo.ammo_key, crc32("ammo_545_gold", 13));
    EXPECT_EQ(uobject_cast<weapon_5_45>(named("yard_player_ak_74"))->golden.golden_ammo,
              golden_ammo_state::ga_normal);
    uobject::request_attach_by_ids(rifle->id, player->id, str_shared(), matrix_43T::identity(), false, false);
    manager.process_links();
    EXPECT_EQ(rifle->parent.get<uobject>(), player);
    EXPECT_EQ(rifle->slot_kind(), primary_slot_2) << "the first rifle's place is taken";
    EXPECT_EQ(inv->find_kind(primary_slot_2, true), rifle);
    EXPECT_EQ(inv->find_kind(primary_slot_1, true), named("yard_player_ak_74"));
    EXPECT_EQ(inv->pending.item, 2u) << "the hands go to the rifle picked up";

    uobject* heap = named("yard_loot_heap");
    uobject* dynamite = named("yard_loot_dynamite");
    ASSERT_TRUE(heap && dynamite);
    ASSERT_EQ(dynamite->parent.get<uobject>(), heap);
    player_inventory::loot_summary loot;
    ASSERT_TRUE(inv->collect_loot(heap, loot));
    const auto* sticks = loot.of_kind(grenade_slot);
    ASSERT_NE(sticks, nullptr);
    EXPECT_EQ(sticks->item.get<uobject>(), dynamite);
    EXPECT_EQ(sticks->count, 2u) << "three carried of a stack of five, two offered";
    EXPECT_EQ(loot.of_kind(filter_slot)->item.get<uobject>(), named("yard_loot_filter"));
    uobject::request_attach_by_ids(dynamite->id, player->id, str_shared(), matrix_43T::identity(), false,
                                   false);
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_EQ(inv->count_kind(grenade_slot), 5) << "the heap's sticks joined the player's stack";
}

// The floor rifle carries a grenade tube with a stick in it. Taken by the player, "wpn_4" makes the
// tube the rifle's shot: a pull launches a stick made from the player's dynamite, which flies at
// the tube's speed with the rifle's class and the tube's contact delay, and the stack is not spent
// again; the empty tube then loads the next stick from the stack and a pull with nothing launches
// nothing.
TEST_F(level_load, theFloorRiflesGrenadeTubeLaunchesThePlayersDynamite) {
    const uint32_t saved_ms = g_engine.timer.game_ms;
    struct queue_scope {
        delayed_call_queue* saved = delayed_call_queue::instance();
        delayed_call_queue queue;
        queue_scope() { delayed_call_queue::set_instance(&queue); }
        ~queue_scope() { delayed_call_queue::set_instance(saved); }
    } calls;
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr);
    human* player = uobject_cast<human>(manager.get_by_id(10).get<uobject>());
    auto* shotgun = uobject_cast<inventory_item>(named("yard_player_duplet"));
    auto* rifle = uobject_cast<weapon_magazined_base>(named("yard_floor_ak_74"));
    auto* tube = uobject_cast<weapon_item_noobetube>(named("yard_floor_ak_noobetube"));
    ASSERT_TRUE(player && shotgun && rifle && tube);
    // The level lists the tube's kind: the items check the first frame runs keeps it on the rifle
    // (an unlisted kind is thrown off).
    rifle->e_check_weapon_items();
    manager.process_links();
    manager.process_destroy_queue();
    ASSERT_EQ(named("yard_floor_ak_noobetube"), tube);
    EXPECT_EQ(rifle->underbarrel_item(), tube) << "the items check kept the tube";
    shotgun->set_parent(weak_ref(), 0);
    manager.process_links();
    uobject::request_attach_by_ids(rifle->id, player->id, str_shared(), matrix_43T::identity(), false, false);
    manager.process_links();
    ASSERT_EQ(rifle->parent.get<uobject>(), player);
    EXPECT_TRUE(rifle->noobe_tube_attached());
    EXPECT_TRUE(rifle->underbarrel_fitted());
    EXPECT_EQ(rifle->underbarrel_item(), tube);
    ASSERT_NE(tube->launcher.launcher_params, nullptr);
    EXPECT_EQ(tube->launcher.ammo_key(), crc32("WEAPON_DYNAMITE", 15));
    EXPECT_EQ(tube->launcher.rounds_loaded, 1u);
    dynamite* stock = nullptr;
    for (const weak_ref& c : player->children)
        if (dynamite* d = uobject_cast<dynamite>(c.get<uobject>());
            d && d->params && d->params->class_id == tube->launcher.ammo_key())
            stock = d;
    ASSERT_NE(stock, nullptr);
    const uint32_t carried = stock->missile.stack_count;
    ASSERT_GE(carried, 1u);

    rifle->fsm.state = 0;
    EXPECT_TRUE(rifle->own_input(weapon_magazined_base::action_underbarrel, true));
    g_engine.timer.game_ms = 5000;
    for (int i = 0; i < 10 && rifle->fsm.state != weapon_state::e_noobe_idle; ++i) {
        g_engine.timer.game_ms += 16;
        rifle->update(16, rifle->world);
        rifle->update_post(16);
    }
    ASSERT_EQ(rifle->fsm.state, weapon_state::e_noobe_idle);
    EXPECT_TRUE(tube->mode_on()) << "the mode makes the tube the active item, not a shotgun";
    ASSERT_TRUE(rifle->in_launcher_mode());
    EXPECT_EQ(rifle->active_underbarrel(), tube);
    auto* golden_rifle = uobject_cast<weapon_5_45>(rifle);
    ASSERT_NE(golden_rifle, nullptr);
    ASSERT_TRUE(golden_rifle->golden.golden_shots()) << "placed with golden rounds";
    EXPECT_EQ(rifle->shot_action(), 1u) << "the tube's launch sounds as no golden round";

    auto thrown_sticks = [&]() {
        std::vector<dynamite*> out;
        for (uint32_t id = 0; id < 0xFFFF; ++id) {
            dynamite* d = uobject_cast<dynamite>(manager.lookup(uint16_t(id)).get<uobject>());
            if (d && d->launched) out.push_back(d);
        }
        return out;
    };
    ASSERT_TRUE(thrown_sticks().empty());
    const int32_t own_rounds = rifle->ammo_count();
    const vec3f from{-8.0f, 1.5f, -7.0f}, ahead{0.0f, 0.0f, 1.0f}, side{1.0f, 0.0f, 0.0f};
    g_engine.timer.game_ms = 10000;
    rifle->fire(from, ahead, side, 0);
    EXPECT_EQ(tube->launcher.rounds_loaded, 0u);
    EXPECT_FALSE(tube->launcher.fired_dynamite);
    EXPECT_EQ(rifle->ammo_count(), own_rounds) << "the rifle's own rounds stay";
    EXPECT_EQ(stock->missile.stack_count, carried) << "the loaded stick left the stack at its reload";
    std::vector<dynamite*> flying = thrown_sticks();
    ASSERT_EQ(flying.size(), 1u);
    EXPECT_NE(flying[0], stock);
    EXPECT_EQ(flying[0]->missile.stack_count, 1u);
    EXPECT_EQ(flying[0]->explosive.weapon_clsid, rifle->params->class_id);
    EXPECT_EQ(flying[0]->launch_timer, 10200u) << "the tube's contact delay";
    EXPECT_NEAR(length(flying[0]->release_velocity), 20.0f, 1e-3f);
    // Lit for the tube's delay: it blows when that has run, as the rifle's.
    EXPECT_FALSE(flying[0]->explosive.exploded) << "at once";
    const uint32_t blows_at = flying[0]->explosive.explode_time;
    EXPECT_GT(blows_at, 12900u);
    EXPECT_LT(blows_at, 13000u);
    g_engine.timer.game_ms = blows_at - 1;
    calls.queue.run_due(blows_at - 1);
    EXPECT_FALSE(flying[0]->explosive.exploded);
    g_engine.timer.game_ms = blows_at + 1;
    calls.queue.run_due(blows_at + 1);
    EXPECT_TRUE(flying[0]->explosive.exploded);

    // Empty, the tube loads the next stick from the stack; without a first-person model it fills
    // from nothing, so the model's rule is asked for through the shells' path with the stack.
    const struct {
        const char* what;
        uint32_t stack;
        bool loads;
    } reloads[] = {{"a stick carried", 2, true}, {"none carried", 0, false}};
    for (const auto& c : reloads) {
        tube->launcher.rounds_loaded = 0;
        stock->set_count(c.stack);
        EXPECT_EQ(rifle->underbarrel_reserve(), c.stack) << c.what;
        EXPECT_EQ(rifle->can_reload_underbarrel(), c.loads || !rifle->has_hud_visual()) << c.what;
    }
    // A pull with an empty tube launches nothing.
    rifle->fire(from, ahead, side, 0);
    EXPECT_EQ(thrown_sticks().size(), 1u);

    // The rifle's toggle in the mode asks the tube for its other type, the sticky charges, when
    // the player carries them; the next reload changes to it before it loads.
    auto* rifle_5_45 = uobject_cast<weapon_5_45>(rifle);
    ASSERT_NE(rifle_5_45, nullptr);
    dynamite* sticky = nullptr;
    for (const weak_ref& c : player->children)
        if (dynamite* d = uobject_cast<dynamite>(c.get<uobject>());
            d && d->params && d->params->class_id == crc32("WEAPON_STICKY_DYNAMITE", 22))
            sticky = d;
    ASSERT_NE(sticky, nullptr);
    stock->set_count(carried);
    const struct {
        const char* what;
        uint32_t sticky_carried;
        bool exchanges;
    } toggles[] = {{"no sticky charge carried", 0, false}, {"sticky charges carried", 2, true}};
    for (const auto& c : toggles) {
        sticky->set_count(c.sticky_carried);
        EXPECT_TRUE(rifle->own_input(weapon_5_45::action_toggle, true)) << c.what;
        EXPECT_EQ(rifle_5_45->golden.is_noob_special_reload, c.exchanges) << c.what;
        EXPECT_EQ(tube->launcher.ammo_type, 0u) << c.what << ": the type waits for the reload";
    }
    ASSERT_TRUE(rifle->start_underbarrel_reload());
    for (int i = 0; i < 10 && rifle->fsm.state != weapon_state::e_noobe_idle; ++i) {
        g_engine.timer.game_ms += 16;
        rifle->update(16, rifle->world);
        rifle->update_post(16);
    }
    ASSERT_EQ(rifle->fsm.state, weapon_state::e_noobe_idle);
    EXPECT_EQ(tube->launcher.ammo_type, 1u);
    EXPECT_EQ(tube->launcher.ammo_key(), crc32("WEAPON_STICKY_DYNAMITE", 22));
    EXPECT_EQ(tube->launcher.rounds_loaded, 1u);
    EXPECT_FALSE(rifle_5_45->golden.is_noob_special_reload);
    rifle->fire(from, ahead, side, 0);
    flying = thrown_sticks();
    ASSERT_EQ(flying.size(), 2u);
    EXPECT_EQ(
        std::count_if(flying.begin(), flying.end(),
                      [&](const dynamite* d) { return d->params->class_id == sticky->params->class_id; }),
        1)
        << "the tube launched a sticky charge";
    // A loaded round whose stack the player no longer carries stays in the tube: nothing flies.
    tube->launcher.rounds_loaded = 1;
    sticky->set_parent(weak_ref(), 0);
    manager.process_links();
    rifle->fire(from, ahead, side, 0);
    EXPECT_EQ(tube->launcher.rounds_loaded, 1u) << "no stick made, no round spent";
    EXPECT_EQ(thrown_sticks().size(), 2u);
    g_engine.timer.game_ms = saved_ms;
}

// The yard's delivery heap switches its sphere on where it lies. The player standing in it takes
// its rifle rounds 299 ms after that, and each interval later what has been put into it since;
// nothing between the ticks, nothing once he has left, and the emptied heap keeps running.
TEST_F(level_load, theYardsDeliveryHeapHandsItsRoundsToThePlayerInItsSphereOnItsTimer) {
    const uint32_t start = g_engine.timer.game_ms;
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr);
    uobject* player = manager.get_by_id(10).get<uobject>();
    heap* h = uobject_cast<heap>(manager.get_by_id(260).get<uobject>());
    auto* box = uobject_cast<ammo>(manager.get_by_id(252).get<uobject>());
    auto* heap_box = uobject_cast<ammo>(manager.get_by_id(254).get<uobject>());
    auto* floor_box = uobject_cast<ammo>(named("yard_floor_ammo_545"));
    ASSERT_TRUE(player && h && box && heap_box && floor_box);
    EXPECT_EQ(h->name, str_shared("yard_heap_delivery"));
    EXPECT_EQ(h->heap_type, 2u);
    EXPECT_EQ(h->auto_delivery_timer, 1000u);
    ASSERT_TRUE(h->sphere_on()) << "switched on by the level";
    EXPECT_EQ(h->next_delivery, start + heap::first_delivery_ms);
    ASSERT_EQ(box->get_count(), 90u);
    ASSERT_EQ(heap_box->get_count(), 10u);
    auto at = [&](uint32_t t) {
        g_engine.timer.game_ms = t;
        h->update(0, h->world);
        manager.process_pending();
        manager.process_destroy_queue();
    };
    h->on_deferred_notify(player->get_self_ref(), 0); // the sphere's enter report
    h->on_deferred_notify(player->get_self_ref(), 0); // told twice: one leave report still counts
    human* taker = uobject_cast<human>(player);
    ASSERT_NE(taker, nullptr);
    // The taker's line is said only by a tick that handed something over.
    const struct {
        uint32_t at;
        bool refill, leave, enter;
        uint32_t rounds;
        bool said;
        const char* what;
    } steps[] = {
        {298, false, false, false, 90, false, "before the first tick"},
        {299, false, false, false, 100, true, "the first tick"},
        {300, true, false, false, 100, false, "between the ticks"},
        {1298, false, false, false, 100, false, "a millisecond before the second"},
        {1299, false, true, false, 100, false, "gone out of the sphere"},
        {2299, false, false, true, 120, true, "back in, what was put in fills the box to its 120"},
        {3299, false, false, false, 120, false, "a full box: the tick hands nothing"},
    };
    for (const auto& s : steps) {
        if (s.refill) {
            uobject::request_attach_by_ids(floor_box->id, h->id, str_shared(), matrix_43T::identity(), false,
                                           false);
            manager.process_links();
        }
        if (s.leave) h->on_deferred_notify(player->get_self_ref(), 1);
        if (s.enter) h->on_deferred_notify(player->get_self_ref(), 0);
        taker->danger_activities[0].name = str_shared();
        at(start + s.at);
        EXPECT_EQ(box->get_count(), s.rounds) << s.what;
        EXPECT_EQ(taker->danger_activities[0].name == str_shared("loot_taken"), s.said) << s.what;
    }
    EXPECT_EQ(manager.get_by_id(260).get<uobject>(), h) << "an emptied delivery heap stays";
    EXPECT_TRUE(h->sphere_on());
    g_engine.timer.game_ms = start;
}

// A delivery heap placed anew after its configuration built its sphere (a heap dropped or set down
// later): its update sees it away from the sphere and the sphere follows it on the game thread, so
// the ray down through the new place finds it and the one through the old place does not.
TEST_F(level_load, aDeliveryHeapsSphereFollowsTheHeapWhenItIsPlacedLater) {
    ASSERT_NE(load_yard_player(), nullptr);
    heap* h = uobject_cast<heap>(manager.get_by_id(260).get<uobject>());
    ASSERT_TRUE(h && h->sphere_on());
    const vec3f old_at{h->world.m[3][0], h->world.m[3][1], h->world.m[3][2]};
    const auto hits_below = [&](const vec3f& p) {
        collision_ray r;
        r.origin = vec3f{p.x + h->sphere.x, p.y + h->sphere.y + 20.0f, p.z + h->sphere.z};
        r.dir = vec3f{0.0f, -1.0f, 0.0f};
        r.range = 40.0f;
        uint32_t n = 0;
        ray_hit_sink sink{&n, [](void* c, const ray_hit&) { ++*static_cast<uint32_t*>(c); }};
        h->trigger_form->ray_test(r, sink);
        return n;
    };
    ASSERT_GT(hits_below(old_at), 0u) << "the sphere stands where the heap was configured";
    const vec3f new_at{old_at.x + 30.0f, old_at.y, old_at.z - 20.0f};
    h->world.m[3][0] = new_at.x, h->world.m[3][2] = new_at.z;
    h->update(0, h->world);
    EXPECT_GT(hits_below(old_at), 0u) << "the worker's update only posts the move";
    h->update(0, h->world);
    manager.process_pending();
    EXPECT_EQ(hits_below(old_at), 0u);
    EXPECT_GT(hits_below(new_at), 0u) << "the sphere followed the heap";
    EXPECT_FALSE(h->move_posted.load());
    h->update(0, h->world);
    EXPECT_FALSE(h->move_posted.load()) << "standing still posts nothing more";
}

// A money drop is taken by walking into its sphere, never through the use key: it pays its money
// once to a player, so a second entrant of the same frame gets nothing, and goes; a character
// without a purse walking in leaves it lying with its money.
TEST_F(level_load, aMoneyDropPaysOnceToWhoeverWalksInAndIsNeverOfferedToTheUseKey) {
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr);
    uobject* player = manager.get_by_id(10).get<uobject>();
    heap* drop = uobject_cast<heap>(named("yard_loot_heap"));
    ASSERT_TRUE(player && drop);
    bool secondary = true;
    EXPECT_TRUE(drop->accepts_use_by(player, secondary)) << "a plain heap is offered";
    drop->heap_type = 1;
    drop->money_stor = 40;
    drop->sphere = vec4f{0.0f, 0.0f, 0.0f, 1.0f};
    drop->start_sphere(g_engine.timer.game_ms);
    ASSERT_TRUE(drop->sphere_on());
    EXPECT_FALSE(drop->accepts_use_by(player, secondary)) << "a money drop is not";
    const int32_t before = inv->money();
    uobject* guard = named("yard_npc_guard");
    ASSERT_NE(guard, nullptr);
    drop->on_deferred_notify(guard->get_self_ref(), 0);
    manager.process_links();
    manager.process_destroy_queue();
    ASSERT_EQ(named("yard_loot_heap"), drop) << "a character without a purse leaves the drop";
    EXPECT_EQ(drop->money_stor, 40u);
    drop->on_deferred_notify(player->get_self_ref(), 0);
    EXPECT_EQ(inv->money(), before + 40);
    EXPECT_EQ(drop->money_stor, 0u);
    drop->state_flags &= ~uint32_t(uobject_destroying); // as if its destruction were still queued
    drop->on_deferred_notify(player->get_self_ref(), 0);
    EXPECT_EQ(inv->money(), before + 40) << "paid once";
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_EQ(named("yard_loot_heap"), nullptr) << "a money drop goes after a use";
}

// Using the yard's loot heap takes what fits of it, not the heap: its two sticks join the player's
// stack and the full filter stock takes no time, so the heap stays with its filter and is not ready
// for a second. With nothing left but sticky, flame and launcher dynamite it goes after a use; a money
// drop goes once paid; a dying heap gives nothing more.
TEST_F(level_load, theYardsLootHeapGivesWhatFitsAndGoesOnceEmpty) {
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr);
    human* player = uobject_cast<human>(manager.get_by_id(10).get<uobject>());
    heap* h = uobject_cast<heap>(named("yard_loot_heap"));
    ASSERT_TRUE(player && h);
    EXPECT_EQ(h->dynamite, 2u) << "the level's configuration";
    EXPECT_EQ(h->filter, 600u) << "the level's configuration";
    ASSERT_EQ(inv->count_kind(grenade_slot), 3);
    auto settle = [&] {
        manager.process_links();
        manager.process_destroy_queue();
    };
    h->start_use(nullptr);
    settle();
    EXPECT_EQ(h->dynamite, 2u) << "a use without a taker";
    EXPECT_EQ(h->take_timer, 0u);

    h->start_use(player);
    settle();
    EXPECT_EQ(inv->count_kind(grenade_slot), 5) << "the heap's sticks joined the player's stack";
    EXPECT_EQ(player->danger_activities[0].name, str_shared("loot_taken")) << "the taker says its line";
    EXPECT_EQ(h->dynamite, 0u);
    EXPECT_EQ(h->filter, 600u) << "the full stock took no filter time";
    EXPECT_EQ(h->take_timer, g_engine.timer.game_ms + 1000u);
    ASSERT_EQ(named("yard_loot_heap"), h) << "filter time left: the heap stays";
    EXPECT_EQ(named("yard_loot_filter")->parent.get<uobject>(), h);

    h->filter = 0;
    h->sdynamite = h->fdynamite = h->ldynamite = 1;
    h->start_use(player);
    settle();
    EXPECT_EQ(named("yard_loot_heap"), nullptr) << "only dynamite a taker does not look at: empty";

    heap* drop = uobject_cast<heap>(named("yard_player_heap"));
    ASSERT_NE(drop, nullptr);
    drop->filter = 600;
    drop->heap_type = 1;
    drop->state_flags |= uobject_destroying;
    drop->start_use(player);
    EXPECT_EQ(drop->take_timer, 0u) << "a dying heap is not used";
    drop->state_flags &= ~uint32_t(uobject_destroying);
    drop->start_use(player);
    settle();
    EXPECT_EQ(named("yard_player_heap"), nullptr) << "a money drop goes after a use";
    EXPECT_EQ(player->danger_activities[0].name, str_shared("money_taken")) << "its own line for money";
}

// The yard's player's filter stock is full (600 s of 600): the heap's filter is refused until there
// is a minute of room, then gives only the room left and goes; an empty kit is refused outright.
TEST_F(level_load, theYardsPlayerTakesTheHeapsFilterOnlyIntoTheRoomItsStockHasLeft) {
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr);
    human* player = uobject_cast<human>(manager.get_by_id(10).get<uobject>());
    auto* stock = uobject_cast<filter>(named("yard_player_filter"));
    auto* loot = uobject_cast<filter>(named("yard_loot_filter"));
    ASSERT_TRUE(player && stock && loot);
    ASSERT_EQ(stock->capacity(), 600.0f);
    ASSERT_EQ(stock->amount_left, 600.0f);
    EXPECT_TRUE(loot->refuses_taker(player)) << "no room";
    stock->add_time(-50.0f);
    EXPECT_TRUE(loot->refuses_taker(player)) << "less than a minute of room";
    stock->add_time(-50.0f);
    EXPECT_FALSE(loot->refuses_taker(player)) << "100 s of room";
    uobject::request_attach_by_ids(loot->id, player->id, str_shared(), matrix_43T::identity(), false, false);
    manager.process_links();
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_EQ(stock->amount_left, 600.0f) << "the room, not the filter's 600 s";
    EXPECT_EQ(named("yard_loot_filter"), nullptr) << "the emptied filter goes";
    EXPECT_EQ(inv->find_kind(filter_slot, false), stock);

    // The trader's filter fits into the time the stock lacks of its capacity, which is less than
    // the player's record allows (900 s).
    auto* offer = uobject_cast<filter>(named("yard_trader_filter"));
    ASSERT_NE(offer, nullptr);
    struct fit {
        float held;
        uint32_t room;
    };
    for (const fit& c : {fit{600.0f, 0}, fit{599.0f, 1}, fit{480.0f, 120}, fit{0.0f, 600}}) {
        stock->amount_left = c.held;
        const inventory::room r = inv->room_for(offer);
        EXPECT_EQ(r.count, c.room) << c.held << " s held";
        if (c.room) {
            EXPECT_EQ(r.kind, filter_slot) << c.held << " s held";
        }
    }

    auto* kit = uobject_cast<medkit>(named("yard_player_medkit"));
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->get_count(), 3u) << "its configuration's ampoules";
    EXPECT_FALSE(kit->refuses_taker(player));
    kit->set_count(0);
    EXPECT_TRUE(kit->refuses_taker(player));
    EXPECT_FALSE(kit->activate());
}

// The yard's player's counts and money beyond its boxes: its firearms' loaded rounds count when
// asked, rounds for its rifle come from another entity's box, unlimited ammunition leaves the purse
// alone, spending past the purse takes the money rounds a rifle holds, a box above its room is cut
// down to it, and the mask put on directly goes on without steps.
TEST_F(level_load, theYardsPlayerCountsLoadedRoundsTakesAmmunitionAndSpendsMoneyRounds) {
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr);
    auto* own_box = uobject_cast<ammo>(named("yard_player_ammo_545"));
    auto* rifle = uobject_cast<weapon_magazined_base>(named("yard_player_ak_74"));
    auto* purse = uobject_cast<ammo>(named("yard_player_money"));
    ASSERT_TRUE(own_box && rifle && purse);
    ASSERT_EQ(rifle->ammo_key, own_box->preset_key());
    const int32_t loaded = int32_t(rifle->get_loaded(true));
    ASSERT_GT(loaded, 0);
    const uint32_t key = own_box->preset_key();
    const struct {
        const char* what;
        int32_t got, expected;
    } counts[] = {
        {"the box", inv->count_ammo(key), 90},
        {"the box and the rifle's rounds", inv->count_ammo(key, true), 90 + loaded},
        {"the rifle's rounds, the box left out", inv->count_ammo(key, true, own_box), loaded},
        {"a preset nothing holds", inv->count_ammo(0x5EEDu, true), -1},
        {"the first box of the preset", inv->count_preset(key, false), 90},
        {"every box of the preset", inv->count_preset(key, true), 90},
        {"the dynamite", inv->count_kind(grenade_slot), 3},
        {"the claymores", inv->count_kind(claymore_slot), 2},
        {"a kind not held", inv->count_kind(grenade_flame_slot), 0},
        {"a kind not held, marked", inv->count_kind(grenade_flame_slot, false, true), -1},
    };
    for (const auto& c : counts)
        EXPECT_EQ(c.got, c.expected) << c.what;

    // Rounds for the rifle in another entity's box: offered, then taken up to the room left.
    auto* floor_box = uobject_cast<ammo>(named("yard_floor_ammo_545"));
    uobject* heap = named("yard_loot_heap");
    ASSERT_TRUE(floor_box && heap);
    EXPECT_FALSE(inv->can_take_ammo(heap)) << "no rifle rounds on the heap yet";
    uobject::request_attach_by_ids(floor_box->id, heap->id, str_shared(), matrix_43T::identity(), false,
                                   false);
    manager.process_links();
    ASSERT_EQ(floor_box->parent.get<uobject>(), heap);
    player_inventory::matching_ammo found;
    ASSERT_TRUE(inv->find_matching_ammo(heap, found));
    EXPECT_EQ(found.second, floor_box);
    EXPECT_TRUE(inv->can_take_ammo(heap));
    inv->take_ammo(heap);
    EXPECT_EQ(own_box->get_count(), 110u);
    EXPECT_EQ(floor_box->get_count(), 0u);

    // Unlimited ammunition: a fixed fortune, and the purse neither pays nor receives.
    const uint32_t options = game_options;
    game_options |= game_option_unlimited_ammo;
    EXPECT_EQ(inv->money(), player_inventory::unlimited_money);
    inv->change_money(-100);
    inv->change_money(40);
    EXPECT_EQ(purse->get_count(), 250u);
    EXPECT_TRUE(rifle->unlimited_ammo_now()) << "the player's rifle fires without using rounds";
    game_options = options;
    EXPECT_FALSE(rifle->unlimited_ammo_now());

    // Spending past the purse takes the rest from money rounds loaded in the rifle (the revolver,
    // kind 1, holds none).
    rifle->ammo_key = purse->preset_key();
    rifle->set_loaded(40);
    EXPECT_EQ(inv->money(), 290u);
    inv->change_money(-270);
    EXPECT_EQ(purse->get_count(), 0u);
    EXPECT_EQ(rifle->get_loaded(true), 20u);
    EXPECT_EQ(inv->money(), 20u);
    rifle->ammo_key = key;

    // A box above what the player may carry of it is cut down to its room, the rifle's rounds
    // counted against the limit (120 of this kind).
    own_box->set_count(500);
    inv->clamp_counts();
    EXPECT_EQ(own_box->get_count(), 120u - rifle->get_loaded(true));

    // Rounds in bulk: taken out of the rifle, then its preset cleared from the boxes, then from
    // the weapons too; a stack set to a single one.
    const uint32_t in_rifle = rifle->get_loaded(true);
    inv->reduce_loaded_ammo(key, 5);
    EXPECT_EQ(rifle->get_loaded(true), in_rifle - 5);
    inv->clear_ammo(key, false);
    EXPECT_EQ(own_box->get_count(), 0u);
    EXPECT_EQ(rifle->get_loaded(true), in_rifle - 5) << "the weapons keep theirs";
    inv->clear_ammo(key, true);
    EXPECT_EQ(rifle->get_loaded(true), 0u);
    purse->set_count(250);
    inv->set_single(purse->preset_key());
    EXPECT_EQ(purse->get_count(), 1u);

    // Item commands go to a held kind only.
    EXPECT_FALSE(inv->item_command(255, 1));
    EXPECT_FALSE(inv->item_command(grenade_flame_slot, 1));
    EXPECT_TRUE(inv->item_command(grenade_slot, 3));

    // The mask straight on, and asked again while worn nothing runs.
    inv->set_gasmask_direct(true);
    EXPECT_TRUE(inv->gas_mask_worn());
    const uint16_t states = inv->history_count;
    inv->set_gasmask_direct(true);
    EXPECT_EQ(inv->history_count, states);
    inv->set_gasmask_direct(false);
    EXPECT_FALSE(inv->gas_mask_worn());
}

// The yard's player carried with its rifle's scope: into a level that holds a scope of the preset
// already the carried one is not made twice; the level's own stays in its list.
TEST_F(level_load, aCarriedScopeIsNotMadeTwiceWhereTheLevelHoldsOne) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    uobject* scope = manager.find_by_name(str_shared("yard_ak_scope")).get<uobject>();
    ASSERT_NE(scope, nullptr);
    // The scope, then the laser sight and the underbarrel shotgun, then the shop rifle's silencer,
    // sight and long silencer, the floor rifle's grenade tube and the flamethrower's engine.
    ASSERT_EQ(g_level->weapon_items.size(), 8u);
    ASSERT_TRUE(g_level->weapon_items[0].resolve());
    EXPECT_EQ(g_level->weapon_items[0].link.get<uobject>(), scope);
    storage_ref image = player_image_make(str_shared(g_level->name.c_str()));
    ASSERT_TRUE(image);
    console::instance()->execute("g_log_player 1");
    const bool loaded = load_player_image(image.get());
    console::instance()->execute("g_log_player 0");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(log.contains(" yard_player_ak_74 ")) << "the rifle came along";
    EXPECT_TRUE(log.contains(" yard_ak_scope")) << "and its scope with it";
    manager.process_links();
    manager.process_destroy_queue();
    uint32_t scopes = 0;
    for (const weak_ref& w : g_level->entities)
        if (uobject* e = w.get<uobject>(); e && e->is_alive() && e->name == str_shared("yard_ak_scope"))
            ++scopes;
    EXPECT_EQ(scopes, 1u) << "the carried copy went";
    ASSERT_EQ(g_level->weapon_items.size(), 8u);
    ASSERT_TRUE(g_level->weapon_items[0].resolve());
    EXPECT_EQ(g_level->weapon_items[0].link.get<uobject>(), scope) << "the level keeps its own";
}

// The sentry's attached objects hang on its model's bones under their request's key: a second
// attach under a key replaces the first, detach queues that key's object, and requests without a
// class or a place, or of the entity base's kind, make nothing. A teleport moves the living only.
TEST_F(level_load, theYardsSentryHangsObjectsOnItsBonesByKeyAndTeleportsWhileAlive) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* sentry = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_sentry")).get<uobject>());
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    ASSERT_TRUE(sentry && guard && sentry->model.get() && sentry->get_kinematics());
    sentry->get_kinematics()->update_now("test");
    base_npc::attach_request r;
    r.key = 1;
    r.object_class = str_shared("STATICPROP");
    r.visual = str_shared("props\\yard_flag");
    base_npc::attach_place hand;
    hand.bone = str_shared("hand_r");
    uobject* first = sentry->attach_object(r, hand);
    ASSERT_NE(first, nullptr);
    manager.process_links();
    EXPECT_EQ(first->parent.get<uobject>(), sentry) << "hung on the sentry";
    ASSERT_TRUE(first->model.get() != nullptr) << "with the model asked for";
    // At the hand, where the sentry's own locator query puts it, not at its feet (-14, 0, 10).
    matrix at_hand;
    ASSERT_TRUE(sentry->get_locator_xform("hand_r", at_hand));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(first->world.m[3][i], at_hand.m[3][i], 1e-3f) << i;
    EXPECT_GT(first->world.m[3][1], 0.2f);
    const float rows[3] = {length(vec3f{first->world.m[0][0], first->world.m[0][1], first->world.m[0][2]}),
                           length(vec3f{first->world.m[1][0], first->world.m[1][1], first->world.m[1][2]}),
                           length(vec3f{first->world.m[2][0], first->world.m[2][1], first->world.m[2][2]})};
    for (float l : rows)
        EXPECT_NEAR(l, 1.0f, 1e-4f);
    const weak_ref first_link = first->get_self_ref();
    uobject* again = sentry->attach_object(r, hand);
    ASSERT_NE(again, nullptr);
    r.key = 2;
    ASSERT_NE(sentry->attach_object(r, hand), nullptr);
    EXPECT_EQ(sentry->owned.size(), 2u) << "one object per key";
    manager.process_destroy_queue();
    EXPECT_FALSE(first_link.is_alive()) << "the key's earlier object went";
    struct refused {
        uint32_t flags;
        const char* cls;
        const char* bone;
    } cases[] = {{1, "STATICPROP", "hand_r"},
                 {0, "", "hand_r"},
                 {0, "STATICPROP", ""},
                 {0, "NO_SUCH_CLASS", "hand_r"}};
    for (const refused& c : cases) {
        base_npc::attach_request q;
        q.flags = c.flags;
        q.key = 9;
        q.object_class = str_shared(c.cls);
        base_npc::attach_place p;
        p.bone = str_shared(c.bone);
        EXPECT_EQ(sentry->attach_object(q, p), nullptr) << c.flags << c.cls << c.bone;
    }
    EXPECT_EQ(sentry->owned.size(), 2u);
    r.key = 1;
    EXPECT_EQ(sentry->detach_object(r), 1u);
    EXPECT_EQ(sentry->owned.size(), 1u);
    EXPECT_EQ(sentry->owned[0].key, 2u);
    // A teleport takes the living there, body and all; the dead stay.
    matrix to = sentry->world;
    to.m[3][0] = -10.0f;
    to.m[3][2] = 6.0f;
    sentry->on_teleport(to, 0);
    EXPECT_FLOAT_EQ(sentry->world.m[3][0], -10.0f);
    EXPECT_FLOAT_EQ(sentry->world.m[3][2], 6.0f);
    ASSERT_NE(sentry->ph_body, nullptr);
    EXPECT_NEAR(sentry->ph_body->get_feet_position().x, -10.0f, 0.05f);
    guard->health = 0.0f;
    const float guard_x = guard->world.m[3][0];
    guard->on_teleport(to, 0);
    EXPECT_EQ(guard->world.m[3][0], guard_x);
    guard->health = 100.0f;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    cnx_world_destroy();
    anim.purge(false);
}

// The guard's cover events reach its own cover list with its brain and the level's cover
// listeners with the cover its lock holds and the event's code; a cover taken is the reached one.
// Two characters bound in one act remember each other until the act is let go.
TEST_F(level_load, theGuardsCoverEventsReachTheLevelsListenersAndAnInteractionBindsTwoMemories) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    auto* sentry = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_sentry")).get<uobject>());
    ASSERT_TRUE(guard && sentry && guard->brain && sentry->brain);
    ASSERT_GT(g_level->covers.count(), 0u);
    struct heard_cover final : cover_listener, base_npc::event_listener {
        void on_cover_reached(const weak_ref& c, void* context, const weak_ref& e) override {
            cover = c.get<cover_record>();
            const auto* r = static_cast<const base_npc::cover_event_record*>(context);
            code = r ? r->code : 255;
            lock = r ? r->lock : nullptr;
            entity = e.get<uobject>();
        }
        void on_npc_event(base_npc&, base_npc::event_list, const base_npc::npc_event& e) override {
            own_code = e.code;
            own_record = e.record;
        }
        const cover_record* cover = nullptr;
        const cover_lock* lock = nullptr;
        const uobject* entity = nullptr;
        uint8_t code = 0, own_code = 0;
        const void* own_record = nullptr;
    } heard;
    g_level->covers.add_listener(&heard);
    guard->listen(base_npc::event_list::cover, &heard);
    cover_record* c = g_level->covers.record(0);
    ASSERT_NE(c, nullptr);
    weak_ref self = guard->ai_self();
    ASSERT_TRUE(guard->brain->held_cover.lock(c, self, 0, false, 0));
    for (const uint8_t code : {uint8_t(7), base_npc::cover_event_reached}) {
        guard->notify_cover_event(code, &guard->brain->held_cover);
        EXPECT_EQ(heard.code, code);
        EXPECT_EQ(heard.cover, c) << "the cover the record's lock holds";
        EXPECT_EQ(heard.lock, &guard->brain->held_cover);
        EXPECT_EQ(heard.entity, guard);
        EXPECT_EQ(heard.own_code, code);
        EXPECT_EQ(heard.own_record, guard->brain);
    }
    // The cover-reached callback is the reached event of the held cover.
    heard.code = 0;
    guard->on_cover_reached(0);
    EXPECT_EQ(heard.code, base_npc::cover_event_reached);
    EXPECT_EQ(heard.cover, c);
    guard->unlisten(base_npc::event_list::cover, &heard);
    g_level->covers.remove_listener(&heard);
    guard->brain->held_cover.unlock(0, 0);

    // The yard's characters are configured without a memory: nothing binds into it.
    const int act = 0;
    EXPECT_FALSE(guard->brain->memory.all_components_set());
    EXPECT_FALSE(guard->attach_interaction(sentry, vec3f{}, 1000, false, false, &act));
    EXPECT_TRUE(sentry->interactions.empty());
    manager.unload();
    // An act that binds two of the arena's: the first one's memory holds the other, both keep
    // the record.
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_npc_west_a")).get<uobject>());
    sentry = uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_npc_west_b")).get<uobject>());
    ASSERT_TRUE(guard && sentry && guard->brain);
    const weak_ref sentry_link = sentry->get_self_ref();
    ASSERT_TRUE(guard->brain->memory.all_components_set());
    {
        EXPECT_FALSE(guard->knows_object(sentry_link, 1));
        const vec3f at{sentry->world.m[3][0], sentry->world.m[3][1], sentry->world.m[3][2]};
        ASSERT_TRUE(guard->attach_interaction(sentry, at, 0, false, false, &act));
        EXPECT_TRUE(guard->knows_object(sentry_link, 1));
        ASSERT_EQ(guard->interactions.size(), 1u);
        ASSERT_EQ(sentry->interactions.size(), 1u);
        EXPECT_EQ(sentry->interactions[0], &act);
        EXPECT_TRUE(guard->detach_interaction(sentry, &act));
        EXPECT_TRUE(guard->interactions.empty());
        EXPECT_TRUE(sentry->interactions.empty());
        EXPECT_FALSE(guard->detach_interaction(sentry, &act)) << "once";
        // The dead know nothing.
        guard->health = 0.0f;
        EXPECT_FALSE(guard->knows_object(sentry_link, 0));
        EXPECT_FALSE(guard->remembers_object(sentry_link));
        guard->health = 100.0f;
    }
    EXPECT_FALSE(guard->attach_interaction(guard, vec3f{}, 1000, false, false, &act)) << "never with itself";
    manager.unload();
}

// In a network game a peer's copy of another's forced hit shows at the struck bone: the flesh's
// bullet impact plays for the guard hit by the sentry, and not outside a network game, for an
// unforced hit, a hit without a bone, one the local player dealt or one from where the guard stands.
TEST_F(level_load, aForcedHitOnTheGuardInANetworkGameShowsItsImpactAtTheBone) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_TRUE(g_game_mtl_library.load());
    struct materials_scope {
        ~materials_scope() { g_game_mtl_library.clear(); }
    } materials;
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* guard = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    auto* sentry = uobject_cast<base_npc>(manager.find_by_name(str_shared("yard_npc_sentry")).get<uobject>());
    uobject* player = g_level->player_entity();
    ASSERT_TRUE(guard && sentry && player && guard->get_kinematics());
    const uint16_t flesh = g_game_mtl_library.find(str_shared("flesh"));
    ASSERT_NE(flesh, 0xFFFF);
    const uint16_t head = guard->get_kinematics()->find_bone_id(str_shared("head"));
    ASSERT_NE(head, 0xFFFF);
    struct row {
        bool network, forced, has_bone, by_player, from_feet;
        bool shown;
    } rows[] = {{true, true, true, false, false, true},   {false, true, true, false, false, false},
                {true, false, true, false, false, false}, {true, true, false, false, false, false},
                {true, true, true, true, false, false},   {true, true, true, false, true, false}};
    const bool saved_network = g_engine.network;
    const matrix sentry_world = sentry->world;
    for (const row& r : rows) {
        g_engine.network = r.network;
        sentry->world = sentry_world;
        if (r.from_feet) {
            for (int i = 0; i < 3; ++i)
                sentry->world.m[3][i] = guard->world.m[3][i];
        }
        hit_desc h;
        h.initiator = (r.by_player ? player : static_cast<uobject*>(sentry))->get_self_ref();
        h.flags = r.forced ? hit_flag_damage_gate : 0;
        h.bone = r.has_bone ? head : 0xFFFF;
        h.material = flesh;
        const uint32_t before = guard->remote_impacts;
        EXPECT_EQ(guard->play_remote_impact(h), r.shown)
            << r.network << r.forced << r.has_bone << r.by_player << r.from_feet;
        EXPECT_EQ(guard->remote_impacts, before + (r.shown ? 1u : 0u));
    }
    sentry->world = sentry_world;
    // The hit itself shows it before anything else of the hit is weighed.
    g_engine.network = true;
    hit_desc h;
    h.initiator = sentry->get_self_ref();
    h.flags = hit_flag_damage_gate;
    h.bone = head;
    h.material = flesh;
    h.power = 1.0f;
    const uint32_t before = guard->remote_impacts;
    guard->hit(h);
    EXPECT_EQ(guard->remote_impacts, before + 1);
    g_engine.network = saved_network;
    manager.unload();
    g_render = saved_render;
    anim_set_manager(saved_anim);
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    anim.purge(false);
}

// The yard's rifle names the scope as its default item. The items check copies the level's listed
// scope onto it once; a copy hung with the replace flag sends the one of its class away, without
// it both stay; the last taken off leaves the list empty and only its own key off the leaving list;
// a level that lists no scope takes the rifle's and says the level must be saved again.
TEST_F(level_load, aFirearmTakesItsDefaultItemsFromTheLevelsListAndKeepsOnlyWhatItLists) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* rifle = uobject_cast<weapon_magazined_base>(named("yard_player_ak_74"));
    uobject* listed = named("yard_ak_scope");
    ASSERT_NE(rifle, nullptr);
    ASSERT_NE(listed, nullptr);
    auto* listed_item = uobject_cast<weapon_item>(listed);
    ASSERT_NE(listed_item, nullptr);
    const uint32_t key = listed_item->preset_key();
    for (uint32_t i = rifle->weapon_item_count(); i-- > 0;)
        if (weapon_item* w = rifle->weapon_item_at(i)) w->set_parent(weak_ref(), 0);
    ASSERT_EQ(rifle->weapon_item_count(), 0u);

    rifle->e_check_weapon_items();
    manager.process_links();
    ASSERT_EQ(rifle->weapon_item_count(), 1u);
    weapon_item* first = rifle->weapon_item_at(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, listed_item) << "the level's own stays in its list, a copy hangs on the rifle";
    EXPECT_EQ(first->preset_key(), key);
    EXPECT_EQ(first->live_parent().get(), rifle);
    EXPECT_TRUE(rifle->pending_items_a.empty());
    EXPECT_TRUE(rifle->items_settled);
    rifle->e_check_weapon_items();
    manager.process_links();
    EXPECT_EQ(rifle->weapon_item_count(), 1u) << "a second check makes no second copy";
    EXPECT_FALSE(log.contains("# please save your level!"));

    // Another copy: hung plainly both stay; with the replace flag the others of its class go.
    auto copy_of = [&](uobject* tmpl) -> weapon_item* {
        const entity_manager::clone_triple t{tmpl->id, manager.allocate_low(), 0xFFFF};
        u_vector<weak_ref> made;
        if (!manager.clone_tree(&t, 1, nullptr, &made, true) || made.empty()) return nullptr;
        manager.process_links();
        return uobject_cast<weapon_item>(made[0].get<uobject>());
    };
    auto going = [](const uobject* o) { return (o->state_flags & uobject_destroying) != 0; };
    weapon_item* second = copy_of(listed);
    ASSERT_NE(second, nullptr);
    second->set_parent(rifle->get_self_ref(), 0);
    EXPECT_EQ(rifle->weapon_item_count(), 2u);
    EXPECT_FALSE(going(first));
    weapon_item* third = copy_of(listed);
    ASSERT_NE(third, nullptr);
    third->set_parent(rifle->get_self_ref(), 0x10);
    EXPECT_TRUE(going(first) && going(second)) << "the replace flag sends the others away";
    EXPECT_FALSE(going(third));
    manager.process_links();
    manager.process_destroy_queue();
    ASSERT_EQ(rifle->weapon_item_count(), 1u);
    EXPECT_EQ(rifle->weapon_item_at(0), third);

    // Taking the last off: the list empty, its own key off the leaving list, another key kept.
    rifle->pending_items_b.push_back(key);
    rifle->pending_items_b.push_back(17);
    rifle->pending_items_a.push_back(key);
    third->set_parent(weak_ref(), 0);
    EXPECT_EQ(rifle->weapon_item_count(), 0u);
    ASSERT_EQ(rifle->pending_items_b.size(), 1u);
    EXPECT_EQ(rifle->pending_items_b[0], 17u);
    EXPECT_EQ(rifle->pending_items_a.size(), 1u) << "the attaching list is not the detach's";
    rifle->pending_items_a.free();
    rifle->pending_items_b.free();
    third->set_parent(rifle->get_self_ref(), 0);
    ASSERT_EQ(rifle->weapon_item_count(), 1u);

    // The level no longer lists a scope: the check takes the rifle's away and makes none.
    g_level->weapon_items.free();
    rifle->e_check_weapon_items();
    EXPECT_TRUE(going(third));
    ASSERT_EQ(rifle->pending_items_b.size(), 1u);
    EXPECT_EQ(rifle->pending_items_b[0], key);
    EXPECT_FALSE(rifle->items_settled);
    EXPECT_TRUE(log.contains("# please save your level!"));
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_EQ(rifle->weapon_item_count(), 0u);
    EXPECT_TRUE(rifle->pending_items_b.empty()) << "it left as expected";
    EXPECT_TRUE(rifle->items_settled);
}

// A change of the attachments runs the items check 64 ms later; changes within that time push it
// on, so a burst of them runs one check, which brings the scope.
TEST_F(level_load, aBurstOfAttachmentChangesRunsOneItemsCheck64msAfterTheLast) {
    delayed_call_queue calls;
    delayed_call_queue* const previous_calls = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&calls);
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* rifle = uobject_cast<weapon_magazined_base>(named("yard_player_ak_74"));
    ASSERT_NE(rifle, nullptr);
    calls.clear();
    for (uint32_t i = rifle->weapon_item_count(); i-- > 0;)
        if (weapon_item* w = rifle->weapon_item_at(i)) w->set_parent(weak_ref(), 0);
    const uint32_t start = g_engine.timer.game_ms;
    for (uint32_t t : {0u, 30u, 60u}) {
        g_engine.timer.game_ms = start + t;
        rifle->set_attachment_word(rifle->attachment_bits);
    }
    EXPECT_EQ(calls.size(), 1u) << "one check waits";
    struct step {
        uint32_t at;
        uint32_t items;
    };
    for (const step s : {step{60 + 63, 0}, step{60 + 65, 1}, step{60 + 200, 1}}) {
        calls.run_due(start + s.at);
        manager.process_links();
        EXPECT_EQ(rifle->weapon_item_count(), s.items) << "at " << s.at << " ms";
    }
    EXPECT_EQ(calls.size(), 0u);
    g_engine.timer.game_ms = start;
    delayed_call_queue::set_instance(previous_calls);
    ASSERT_EQ(rifle->weapon_item_count(), 1u);
    EXPECT_EQ(rifle->weapon_item_at(0)->name, str_shared("yard_ak_scope"));
}

// The arena's packs: their members found by name, each brain loaded with its class's monster
// block, then set on the arena's east NPC as both pack tests hunt it.
template <class Brain>
void find_arena_pack(server_entity_manager& manager, const char* const (&names)[3], Brain* (&brains)[3]) {
    for (int i = 0; i < 3; ++i) {
        auto* m = uobject_cast<monster>(manager.find_by_name(str_shared(names[i])).get<uobject>());
        ASSERT_NE(m, nullptr) << names[i];
        if constexpr (std::is_same_v<Brain, nosalis_brain_unit>)
            brains[i] = nosalis_brain_unit::of(m->brain);
        else
            brains[i] = m->monster_brain();
        ASSERT_NE(brains[i], nullptr) << names[i];
        ASSERT_EQ(brains[i]->monster_params, m->monster_block);
    }
}

// Gives every member the prey as its enemy, far from the group, with the random sequence seeded
// so the draw of the aggressor is the same each run.
template <class Brain>
void set_pack_on_prey(server_entity_manager& manager, Brain* const (&brains)[3], base_npc** prey_out) {
    base_npc* prey =
        uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_npc_east")).get<uobject>());
    ASSERT_NE(prey, nullptr);
    const vec3f at{prey->world.m[3][0], prey->world.m[3][1], prey->world.m[3][2]};
    engine_random_seed(4242);
    for (Brain* b : brains) {
        b->enemy = prey->get_self_ref();
        b->enemy_pos = at;
        condition_set::raise(b->preconds, ai_precond_ids::precond_monster_in_group_far_from_enemy);
    }
    if (prey_out) *prey_out = prey;
}

template <class Brain> int pack_roles(Brain* const (&brains)[3], uint8_t role) {
    int n = 0;
    for (Brain* b : brains)
        n += b->attack_role == role;
    return n;
}

// The index of the member that attacks, -1 when none does.
template <class Brain> int pack_aggressor(Brain* const (&brains)[3]) {
    for (int i = 0; i < 3; ++i)
        if (brains[i]->attack_role == monster_pack::role_aggressor) return i;
    return -1;
}

// The arena's pack of three loads its class's monster block into its brains and hunts as one
// group: given an enemy 20 m off (beyond the ring), one is drawn to attack while the others wait
// on the ring, each role logged as the class asks; when the aggressor's period is over another
// takes over and the first goes back to the ring.
TEST_F(level_load, theArenasPackDrawsOneAggressorAndTheOthersWaitOnTheRing) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    monster_brain_unit* brains[3] = {};
    const char* const names[3] = {"arena_dark_a", "arena_dark_b", "arena_dark_c"};
    ASSERT_NO_FATAL_FAILURE(find_arena_pack(manager, names, brains));
    const monster_class_params& m = *brains[0]->monster_params;
    EXPECT_TRUE(m.group_behavior && m.dbg_show_role);
    EXPECT_FLOAT_EQ(m.orbit_radius, 6.0f);
    EXPECT_NEAR(m.approach_delta, 0.5235988f, 1e-6f) << "degrees in the record, radians here";
    EXPECT_NEAR(m.revolve_delta_max, 0.7853982f, 1e-6f);
    EXPECT_STREQ(m.throw_weapon_locator.c_str(), "loc_forward");
    EXPECT_EQ(brains[0]->group_model(), 1);
    EXPECT_FLOAT_EQ(brains[0]->orbit_radius(), 6.0f);
    EXPECT_FLOAT_EQ(brains[0]->stand_lin_vel, 0.5f) << "the placement's speeds";
    ASSERT_TRUE(brains[0]->membership() && brains[0]->membership()->group());
    EXPECT_EQ(brains[0]->membership()->group()->member_count(), 3u);
    EXPECT_EQ(brains[1]->membership()->group(), brains[0]->membership()->group());

    // Without an enemy every member idles.
    for (monster_brain_unit* b : brains)
        b->update_group_behavior();
    for (monster_brain_unit* b : brains)
        EXPECT_EQ(b->attack_role, monster_pack::role_idle);
    EXPECT_TRUE(log.has_line("* [ai] arena_dark_b: attack role 1"));

    ASSERT_NO_FATAL_FAILURE(set_pack_on_prey(manager, brains, nullptr));
    for (monster_brain_unit* b : brains)
        ASSERT_GT(length(b->enemy_pos - b->attacker_position()), 6.0f + 1.0f + 3.0f);
    auto roles = [&](uint8_t role) { return pack_roles(brains, role); };
    for (monster_brain_unit* b : brains)
        b->update_group_behavior();
    ASSERT_EQ(roles(monster_pack::role_aggressor), 1);
    EXPECT_EQ(roles(monster_pack::role_waiting), 2);
    const int first = pack_aggressor(brains);
    ASSERT_NE(first, -1);
    EXPECT_TRUE(log.has_line(std::string("* [ai] ") + names[first] + ": attack role 3"));
    EXPECT_TRUE(log.has_line(std::string("* [ai] ") + names[(first + 1) % 3] + ": attack role 2"));
    EXPECT_FALSE(brains[first]->aggressor_period_over());

    brains[first]->overfight_due = 0;
    ASSERT_TRUE(brains[first]->aggressor_period_over());
    brains[first]->update_group_behavior();
    EXPECT_EQ(brains[first]->attack_role, monster_pack::role_waiting);
    EXPECT_EQ(roles(monster_pack::role_aggressor), 1) << "another took over";
    manager.unload();
}

// The arena's nosalis pack: each loads a nosalis brain with its class's monster block, the three
// share a pack of their own kind and idle without an enemy; given one, one attacks; a hit opens the
// aggressor's crit, in which it gives up its turn to another member and is not drawn again, and
// which ends at its think once the record's 0.8 s have passed.
struct arena_packs : level_load {};

TEST_F(arena_packs, theArenasNosalisPackTakesTurnsAndACritHoldsItsMemberBack) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    nosalis_brain_unit* brains[3] = {};
    const char* const names[3] = {"arena_nosalis_a", "arena_nosalis_b", "arena_nosalis_c"};
    ASSERT_NO_FATAL_FAILURE(find_arena_pack(manager, names, brains));
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(brains[i]->pack(), nullptr) << names[i];
    EXPECT_EQ(brains[0]->monster_params->crit_cooldown, 800u);
    EXPECT_EQ(brains[1]->pack(), brains[0]->pack());
    EXPECT_EQ(brains[0]->pack()->member_count(), 3u);
    for (nosalis_brain_unit* b : brains)
        b->update_group_behavior();
    for (nosalis_brain_unit* b : brains)
        EXPECT_EQ(b->attack_role, monster_pack::role_idle);
    EXPECT_TRUE(log.has_line("* [ai] arena_nosalis_c: attack role 1"));

    base_npc* prey = nullptr;
    ASSERT_NO_FATAL_FAILURE(set_pack_on_prey(manager, brains, &prey));
    for (nosalis_brain_unit* b : brains)
        b->update_group_behavior();
    ASSERT_EQ(pack_roles(brains, monster_pack::role_aggressor), 1);
    const int first = pack_aggressor(brains);
    nosalis_brain_unit& a = *brains[first];

    ai_brain_unit::hit_info h;
    h.power = 1.0f;
    h.attacker = prey->get_self_ref();
    h.attacker_known = true;
    a.on_brain_hit(h);
    ASSERT_TRUE(a.in_crit());
    EXPECT_TRUE(condition_set::test(a.preconds, ai_precond_ids::precond_crit));
    EXPECT_FALSE(a.attacker_candidate_gate()) << "in crit it is not drawn to attack";
    ASSERT_NE(a.combat_task, nullptr);
    EXPECT_EQ(a.combat_task->default_script_id(), ai_script_ids::scr_monster_crit);
    // Its period over while in crit, it gives the attack up and another member takes its turn.
    a.overfight_due = 0;
    a.update_group_behavior();
    EXPECT_NE(a.attack_role, monster_pack::role_aggressor);
    int next = -1;
    for (int i = 0; i < 3; ++i)
        if (i != first && brains[i]->attack_role == monster_pack::role_aggressor) next = i;
    EXPECT_NE(next, -1) << "another member attacks in its turn";
    const uint32_t before = g_engine.timer.game_ms;
    g_engine.timer.game_ms = before + 800;
    a.heavy_update(100);
    EXPECT_FALSE(a.in_crit());
    EXPECT_FALSE(condition_set::test(a.preconds, ai_precond_ids::precond_crit));
    EXPECT_TRUE(a.attacker_candidate_gate());
    g_engine.timer.game_ms = before;
    manager.unload();
}

// The arena's pack turned on the player by its signal ("arena_darks"): the script gives each member
// the player as its locked enemy, each brain takes him at its own think, and the pack draws one
// aggressor while the other two wait on the ring. A member that takes the enemy after another
// already attacks knows its own distance to him as it chooses: it finds itself far off like the
// aggressor and waits rather than attacking beside it.
struct arena_monsters : level_load {};

TEST_F(arena_monsters, thePackSetOnThePlayerBySignalDrawsOneAggressorAndTwoOnTheRing) {
    // As the game object's start-up does.
    register_script_blocks();
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    uobject* player = g_level->player_entity();
    ASSERT_NE(player, nullptr);
    const char* names[3] = {"arena_dark_a", "arena_dark_b", "arena_dark_c"};
    monster_brain_unit* brains[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto* m = uobject_cast<monster>(manager.find_by_name(str_shared(names[i])).get<uobject>());
        ASSERT_NE(m, nullptr) << names[i];
        brains[i] = m->monster_brain();
        ASSERT_NE(brains[i], nullptr) << names[i];
        ASSERT_TRUE(brains[i]->memory.all_components_set()) << names[i] << " has no memory to hold an enemy";
        brains[i]->update_group_behavior();
        EXPECT_EQ(brains[i]->attack_role, monster_pack::role_idle) << names[i];
    }
    log.clear();
    auto frame = [&] {
        g_level->frame_update(engine_state_running);
        g_game->frame_calls().run();
        g_game->update_callbacks().run();
    };
    // The scripts' triggers link at the next frame; the signal's chain goes on a step a frame.
    frame();
    EXPECT_EQ(g_level->script_events.dispatch_signal(str_shared("arena_darks")), 1u);
    auto all_given = [&] {
        for (monster_brain_unit* b : brains)
            if (!b->memory.enemies() ||
                b->memory.enemies()->locked_enemy.cell() != player->get_self_ref().cell())
                return false;
        return true;
    };
    for (int f = 0; f < 40 && !all_given(); ++f)
        frame();
    ASSERT_TRUE(all_given()) << "the signal did not give every member the player as its enemy";
    EXPECT_FALSE(log.contains("[set enemy] failed")) << ::testing::PrintToString(log.lines());
    auto sighted = [&] {
        for (monster_brain_unit* b : brains)
            if (!b->memory.vision()->vision_enabled) return false;
        return true;
    };
    for (int f = 0; f < 5 && !sighted(); ++f)
        frame();
    EXPECT_TRUE(sighted()) << "the chain's last step opens the pack's eyes";
    const vec3f at{player->world.m[3][0], player->world.m[3][1], player->world.m[3][2]};
    engine_random_seed(77);
    for (int i = 0; i < 3; ++i) {
        monster_brain_unit& b = *brains[i];
        // The member's think takes its locked enemy, its combat task draws the role, and the end of
        // the think places it against the enemy.
        b.enemy = b.memory.enemies()->locked_enemy;
        b.enemy_pos = at;
        ASSERT_GT(length(at - b.attacker_position()), 6.0f + 1.0f + 3.0f) << "the player is beyond the ring";
        b.update_group_behavior();
        b.update_ring_conditions();
        EXPECT_TRUE(b.attacker_far()) << names[i];
    }
    int aggressors = 0, waiting = 0;
    for (monster_brain_unit* b : brains) {
        aggressors += b->attack_role == monster_pack::role_aggressor;
        waiting += b->attack_role == monster_pack::role_waiting;
    }
    EXPECT_EQ(aggressors, 1);
    EXPECT_EQ(waiting, 2);
    EXPECT_TRUE(log.has_line("* [ai] arena_dark_a: attack role 3")) << "the first to think attacks";
    EXPECT_TRUE(log.has_line("* [ai] arena_dark_b: attack role 2"));
    EXPECT_TRUE(log.has_line("* [ai] arena_dark_c: attack role 2"));
    manager.unload();
}

// The arena's pack finds the player by its own sight: the signal "arena_darks_sight" gives the sides
// and opens the pack's eyes, naming no enemy; the player standing in view across the west room, each
// member's sight takes him, its memory makes him its enemy, and within 10 s the pack draws one
// aggressor and two on the ring.
// The arena's small male water monster reads his record's water block and his placement's head
// and water level; his first update reads the head's health, and a save made while he climbs
// out of the water in a climb crit loads back into the climb back in, with the damage it held.
TEST_F(arena_monsters, theSmallWaterMaleWatchesHisHeadAndKeepsHisClimbThroughASave) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* male =
        uobject_cast<aqua_male_small>(manager.find_by_name(str_shared("arena_aqua_small")).get<uobject>());
    ASSERT_NE(male, nullptr);
    ASSERT_NE(male->male_block, nullptr);
    EXPECT_FLOAT_EQ(male->male_block->water.crit_headshot, 999.0f);
    EXPECT_FLOAT_EQ(male->water_level, 0.8f);
    EXPECT_EQ(male->crit_state, water_monster_component::crit_none);
    EXPECT_FLOAT_EQ(male->health_mark, male->health);
    EXPECT_TRUE(male->on_map);
    for (const std::string& l : log.lines())
        if (l.find("aqua") != std::string::npos) {
            EXPECT_TRUE(l[0] != '!' && l.rfind("#!", 0) != 0) << l;
        }
    EXPECT_FLOAT_EQ(male->head_health, water_monster_component::head_health_unread);
    male->update(50, male->world);
    EXPECT_FLOAT_EQ(male->head_health, 40.0f) << "the head entity's health";

    male->set_crit_state(water_monster_component::crit_leaving_water);
    male->climb_crit_playing = true;
    male->climb_damage_buffer = 15.0f;
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { male->save_state(w); });
    male->set_crit_state(water_monster_component::crit_none);
    male->climb_crit_playing = false;
    male->climb_damage_buffer = 0.0f;
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(r && male->load_state(*r, 0xFFFF));
    EXPECT_EQ(male->crit_state, water_monster_component::crit_entering_water);
    EXPECT_EQ(male->water_mode, aqua_male_small::crossing);
    EXPECT_TRUE(male->climb_crit_playing);
    EXPECT_FLOAT_EQ(male->climb_damage_buffer, 15.0f);
    EXPECT_FLOAT_EQ(male->head_health, 40.0f);
    manager.unload();
}

TEST_F(arena_monsters, thePackFindsThePlayerInItsSightAndDrawsItsRoles) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    // The sight gathers what it may see from the spatial database.
    uSpatialDB db;
    struct db_scope {
        uSpatialDB* saved = g_spatial_db;
        ~db_scope() { g_spatial_db = saved; }
    } db_installed;
    g_spatial_db = &db;
    // Whatever fails below, the level goes before the stand-ins it drew with.
    struct restore {
        anim_resource_manager& anim;
        crender* render;
        anim_resource_manager* previous;
        server_entity_manager& manager;
        ~restore() {
            manager.unload();
            render_front_end()->meshes().keep_models(u_vector<str_shared>());
            render_front_end()->meshes().destroy_pending();
            render_front_end()->frame_pool().run_deferred_destroys();
            cnx_world_destroy();
            anim.purge(false);
            g_render = render;
            anim_set_manager(previous);
        }
    } restored{anim, saved_render, saved_anim, manager};
    register_script_blocks();
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* player = uobject_cast<base_npc>(g_level->player_entity());
    ASSERT_NE(player, nullptr);
    const char* names[3] = {"arena_dark_a", "arena_dark_b", "arena_dark_c"};
    monster* pack[3] = {};
    for (int i = 0; i < 3; ++i) {
        pack[i] = uobject_cast<monster>(manager.find_by_name(str_shared(names[i])).get<uobject>());
        ASSERT_TRUE(pack[i] && pack[i]->monster_brain()) << names[i];
        ASSERT_TRUE(pack[i]->monster_brain()->memory.all_components_set()) << names[i];
        EXPECT_FALSE(pack[i]->monster_brain()->memory.vision()->vision_enabled) << names[i] << " blind";
    }
    // Of the level's characters only the player takes a side against the pack's.
    for (uint32_t id = 0; id < 0xFFFF; ++id) {
        auto* c = uobject_cast<centity>(manager.get_by_id(uint16_t(id)).get<uobject>());
        if (c && c != player && std::find(pack, pack + 3, c) == pack + 3) c->friend_type = 0;
    }
    auto frame = [&] {
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        g_level->frame_update(engine_state_running);
        g_game->frame_calls().run();
        g_game->update_callbacks().run();
        for (monster* m : pack)
            m->update(50, m->world);
        g_engine.tasks.run_all();
        player->update_post(50);
        for (monster* m : pack)
            m->update_post(50);
        db.update();
    };
    // The scripts' triggers link at the next frame; the signal's chain goes on a step a frame.
    frame();
    EXPECT_EQ(g_level->script_events.dispatch_signal(str_shared("arena_darks_sight")), 1u);
    auto opened = [&] {
        for (monster* m : pack)
            if (m->friend_type != 3 || !m->monster_brain()->memory.vision()->vision_enabled) return false;
        return player->friend_type == 1;
    };
    for (int f = 0; f < 40 && !opened(); ++f)
        frame();
    ASSERT_TRUE(opened()) << "the signal gave the sides and the sight";
    // 5 m ahead of the pack, which faces east.
    matrix at = player->world;
    at.m[3][0] = -10.0f;
    at.m[3][1] = 0.0f;
    at.m[3][2] = -1.5f;
    player->on_teleport(at, 0);
    const ref_counted* self = player->get_self_ref().get<ref_counted>();
    auto found = [&] {
        int n = 0;
        for (monster* m : pack)
            n += m->monster_brain()->enemy.get<ref_counted>() == self;
        return n;
    };
    auto roles = [&](uint8_t role) {
        int n = 0;
        for (monster* m : pack)
            n += m->monster_brain()->attack_role == role;
        return n;
    };
    auto drawn = [&] {
        return found() == 3 && roles(monster_pack::role_aggressor) == 1 &&
               roles(monster_pack::role_waiting) == 2;
    };
    engine_random_seed(53);
    log.clear();
    // 10 s at 50 ms a frame.
    int frames = 0;
    for (; frames < 200 && !drawn(); ++frames)
        frame();
    EXPECT_EQ(found(), 3) << "the members that took the player by sight, after " << frames << " frames";
    EXPECT_EQ(roles(monster_pack::role_aggressor), 1);
    EXPECT_EQ(roles(monster_pack::role_waiting), 2);
    for (int i = 0; i < 3; ++i) {
        monster_brain_unit& b = *pack[i]->monster_brain();
        EXPECT_NE(b.memory.enemies()->locked_enemy.get<ref_counted>(), self)
            << names[i] << ": no script named him";
        EXPECT_TRUE(log.has_line(std::string("* [ai] ") + names[i] + ": attack role " +
                                 std::to_string(b.attack_role)))
            << names[i];
    }
}

// The arena's plants hang under the west gallery with their class sections and the motions of
// their model; the lian, idle while the player is far, lashes out once the player stands under
// it (its striking shell woken, carried by the bones), rests when the lash ends (the shell
// asleep), and hides from a hit above its hide damage until its drawn time has passed under the
// hide.
TEST_F(level_load, theArenasLianLashesAtThePlayerUnderItAndHidesFromAHardHit) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    auto* l = uobject_cast<lian>(manager.find_by_name(str_shared("arena_lian")).get<uobject>());
    auto* w =
        uobject_cast<broadened_lian>(manager.find_by_name(str_shared("arena_broad_lian")).get<uobject>());
    uobject* player = g_level->player_entity();
    ASSERT_TRUE(l && w && player);
    ASSERT_NE(l->block(), nullptr);
    EXPECT_FLOAT_EQ(l->block()->min_distance, 1.5f);
    EXPECT_FLOAT_EQ(l->block()->hide_damage, 20.0f);
    EXPECT_EQ(l->block()->max_hide_time, 3000u);
    EXPECT_STREQ(l->block()->bone_rotation.c_str(), "head");
    ASSERT_NE(w->block(), nullptr);
    EXPECT_FLOAT_EQ(w->block()->max_yaw, 60.0f);
    for (uint16_t m : {l->idle_motion, l->attack_motion, l->hide_motion, w->hide_idle_motion, w->show_motion})
        EXPECT_NE(m, 0xFFFF) << "the model has every motion the plants play";
    EXPECT_EQ(l->state, 0);
    EXPECT_EQ(l->current_motion, l->idle_motion);
    // The striking shell of the model's second physics model: a body on the stem and one on the
    // head, carried by the bones.
    cphysics_shell* strike = l->add_shell.shell();
    ASSERT_NE(strike, nullptr);
    ASSERT_EQ(strike->element_count(), 2u);
    EXPECT_TRUE(l->add_shell.enabled());
    shell_element* head = strike->element_for_bone(l->get_kinematics()->find_bone_id(str_shared("head")));
    ASSERT_NE(head, nullptr);
    auto carried = [&] {
        for (uint32_t i = 0; i < strike->element_count(); ++i)
            if (!strike->element(i)->test_flags(element_kinematic_request)) return false;
        return true;
    };
    EXPECT_TRUE(carried());

    engine_random_seed(31);
    auto frames = [&](int n, auto&& until) {
        for (int i = 0; i < n; ++i) {
            if (until()) return true;
            g_engine.timer.game_ms += 50;
            ++g_engine.frame;
            l->update(50, l->world);
        }
        return until();
    };
    // Far from the player it stays idle.
    EXPECT_FALSE(frames(40, [&] { return l->state != 0; }));
    player->world.m[3][0] = l->world.m[3][0];
    player->world.m[3][1] = 0.025f;
    player->world.m[3][2] = l->world.m[3][2] + 0.4f;
    ASSERT_TRUE(frames(200, [&] { return l->state == 1; })) << "no lash at the player under it";
    EXPECT_TRUE(l->bone_aim);
    ASSERT_TRUE(frames(100, [&] { return l->cooldown > 0.0f; })) << "the lash did not end";
    EXPECT_GE(l->cooldown, 0.45f);
    EXPECT_LE(l->cooldown, 1.0f);
    ASSERT_TRUE(frames(100, [&] { return l->state == 0; }));
    // Off between lashes, the shell stays where it was; the next lash wakes it, still carried by
    // the bones (not a ragdoll of its own), and it follows the plant again.
    EXPECT_FALSE(l->add_shell.enabled());
    const float head_x = head->actor_pose().m[3][0];
    l->world.m[3][0] += 0.3f;
    frames(1, [] { return false; });
    EXPECT_NEAR(head->actor_pose().m[3][0], head_x, 1e-4f) << "a sleeping shell moved";
    ASSERT_TRUE(frames(100, [&] { return l->state == 1; })) << "no second lash";
    EXPECT_TRUE(l->add_shell.enabled());
    EXPECT_TRUE(carried());
    frames(1, [] { return false; });
    EXPECT_NEAR(head->actor_pose().m[3][0], head_x + 0.3f, 0.05f) << "the woken shell did not follow";
    ASSERT_TRUE(frames(100, [&] { return l->state == 0; }));

    hit_desc h;
    h.power = 30.0f;
    ASSERT_TRUE(l->hit(h));
    EXPECT_GE(l->hide_time, 2.0f);
    ASSERT_TRUE(frames(2, [&] { return l->state == 2; }));
    // At 50 ms a frame the drawn 2 to 3 s pass in 40 to 60 frames under the hide.
    EXPECT_FALSE(frames(38, [&] { return l->state != 2; }));
    EXPECT_TRUE(frames(30, [&] { return l->state != 2; }));
    manager.unload();
    render_front_end()->meshes().keep_models(u_vector<str_shared>());
    render_front_end()->meshes().destroy_pending();
    render_front_end()->frame_pool().run_deferred_destroys();
    cnx_world_destroy();
    anim.purge(false);
    g_render = saved_render;
    anim_set_manager(saved_anim);
}

// The arena's west pair as host and client of one NPC: the host's brain packs its task, its uber
// alert and its enemy into the replicated words, the enemy at most once in 150 ms; a client brain
// takes the record: it looks at the enemy the host names, takes the host's task and, from the next
// record, its mental state.
TEST_F(level_load, theArenasHostBrainTellsAClientBrainItsTaskAlarmAndEnemy) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    base_npc* host =
        uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_npc_west_a")).get<uobject>());
    base_npc* client =
        uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_npc_west_b")).get<uobject>());
    uobject* foe = manager.find_by_name(str_shared("arena_npc_east")).get<uobject>();
    ASSERT_TRUE(host && client && foe && host->brain && client->brain);
    ai_brain_unit& h = *host->brain;
    ai_brain_unit& c = *client->brain;
    h.enemy = foe->get_self_ref();
    h.mental_state = base_brain_unit::mental_uber_alert;
    h.next_enemy_send = 0;
    h.tasks.update(0, false, false);
    const uint16_t foe_id = host->ai_entity_id(foe->get_self_ref());
    ASSERT_NE(foe_id, 0xFFFF);

    // The replicated state's presets, then the host's words.
    uint32_t w0 = 0, w1 = 0xFFFF0000u;
    host->brain_net_words(w0, w1);
    const client_state first{w0, w1};
    EXPECT_EQ(first.mental_code(), 2u) << "uber alert";
    ASSERT_TRUE(first.has_enemy());
    EXPECT_EQ(first.value(), foe_id);
    const uint32_t task = h.tasks.current_index();
    EXPECT_EQ(first.task(), task < 31 ? task : 31u);
    // Within 150 ms the enemy is not sent again.
    uint32_t v0 = w0, v1 = w1;
    host->brain_net_words(v0, v1);
    const client_state second{v0, v1};
    EXPECT_FALSE(second.has_enemy());
    EXPECT_EQ(second.mental_code(), 2u);

    ASSERT_NE(c.mental_state, base_brain_unit::mental_uber_alert);
    c.update_with_motion(16, first, 0.0f, 0.0f);
    EXPECT_EQ(c.client_look.cell(), foe->get_self_ref().cell())
        << "the client looks where the host's NPC does";
    if (first.task() < c.tasks.size()) {
        EXPECT_EQ(c.tasks.current_index(), first.task());
    }
    c.update_with_motion(16, second, 0.0f, 0.0f);
    EXPECT_EQ(c.mental_state, base_brain_unit::mental_uber_alert);

    // A fast body's head shot throws the head by its brain's table: by the side the shot came
    // from, none on a border.
    struct row {
        float degrees;
        const char* gesture;
    } rows[] = {{0.0f, "delta_headshot_danger_rifle_regdoll_fwd_0"},
                {90.0f, "delta_headshot_danger_rifle_regdoll_right_0"},
                {-170.0f, "delta_headshot_danger_rifle_regdoll_bwd_0"},
                {-22.0f, nullptr}};
    for (const row& r : rows) {
        str_shared g;
        EXPECT_EQ(host->brain_headshot_gesture(r.degrees, g), r.gesture != nullptr) << r.degrees;
        if (r.gesture) {
            EXPECT_STREQ(g.c_str(), r.gesture) << r.degrees;
        }
    }
    manager.unload();
}

// The arena's cover pair over the built level and the game's cover queue: with the player in
// view of both in uber alert, each locks a combat cover of its own within 10 s, and seated in it
// its cover task takes over, runs its cover scripts and draws a pose whose windows hold the
// player's direction.
TEST_F(level_load, theArenasCoverPairLockACoverEachAndFightFromItAtThePlayer) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    const char* const names[2] = {"arena_cover_a", "arena_cover_b"};
    human* fighters[2] = {};
    human_brain_unit* brains[2] = {};
    ASSERT_NO_FATAL_FAILURE(find_fighters(names, fighters, brains));
    {
        // A combat cover the search may hand out is a spot a human's shape stands on: one too near
        // a wall is locked and never reached.
        const ground::graph* g = fighters[0]->ai_map()->graph();
        ASSERT_TRUE(g && g->covers());
        for (const combat_cover& cc : g->covers()->combat_covers()) {
            const cover_record* c = g->covers()->record(cc.cover);
            ASSERT_NE(c, nullptr);
            const map_position node{int32_t(c->position.x * 1000.0f), int32_t(c->position.z * 1000.0f),
                                    c->ground_cell};
            EXPECT_TRUE(g->is_valid_position(node) &&
                        g->is_free(node, nullptr, fighters[0]->ai_path_shape(), nullptr))
                << "cover " << c->id;
        }
    }
    const uint8_t saved_log = g_log_combat;
    g_log_combat = 1;
    uobject* foe = named("arena_player");
    ASSERT_NE(foe, nullptr);
    const vec3f at{foe->world.m[3][0], foe->world.m[3][1], foe->world.m[3][2]};
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(brains[i]->combat.cc_flags & human_combat_config::cc_cover_enabled) << names[i];
        EXPECT_EQ(brains[i]->combat.behaviour_type, 0u) << names[i];
        ai_map_object* m = fighters[i]->ai_map();
        ASSERT_TRUE(m && m->is_on_map()) << names[i];
        m->update_from_owner();
        human_brain_unit* b = brains[i];
        ASSERT_TRUE(b->memory.all_components_set()) << names[i];
        b->enemy = foe->get_self_ref();
        b->enemy_pos = at;
        b->mem_flags |= base_brain_unit::mem_enemy_locked;
        b->mental_state = base_brain_unit::mental_uber_alert;
        condition_set::raise(b->preconds, ai_precond_ids::precond_see_enemy);
    }
    const uint32_t start = g_engine.timer.game_ms;
    bool locked = false;
    for (uint32_t t = 0; t < 10000 && !locked; t += 16) {
        g_engine.timer.game_ms = start + t;
        for (human_brain_unit* b : brains)
            b->periodic_check();
        g_game->cover_searches.update(g_engine.timer.game_ms, game_cover_search_world());
        locked = true;
        for (human_brain_unit* b : brains)
            locked = locked && b->held_cover.holds() && b->find_set_lock_state == 0;
    }
    ASSERT_TRUE(locked) << "search states " << int(brains[0]->find_set_lock_state) << ", "
                        << int(brains[1]->find_set_lock_state);
    EXPECT_NE(brains[0]->cover.id, brains[1]->cover.id) << "one cover each";
    for (int i = 0; i < 2; ++i) {
        human_brain_unit* b = brains[i];
        EXPECT_TRUE(log.contains(std::string("* [ai] combat: ") + names[i] + " locks cover arena_"))
            << names[i];
        EXPECT_EQ(b->cover_task_.cover_id(), b->cover.id) << names[i];
        // Seated in its cover (as its walk's last part marks it) the cover task takes over.
        b->mem_flags |= cover_task::mem_in_cover;
    }
    for (uint32_t t = 0; t < 320; t += 16) {
        g_engine.timer.game_ms += 16;
        for (human_brain_unit* b : brains) {
            b->enemy_pos = at;
            b->tasks.update(16, false, false);
        }
    }
    for (int i = 0; i < 2; ++i) {
        human_brain_unit* b = brains[i];
        EXPECT_EQ(b->tasks.current(), &b->cover_task_) << names[i];
        EXPECT_GE(b->cover_task_.cur_scr_id, ai_script_ids::scr_cover_goto_cover) << names[i];
        EXPECT_LE(b->cover_task_.cur_scr_id, ai_script_ids::scr_cover_hide_from_grenade) << names[i];
        // The pose it leans out in reaches the player from where its cover stands.
        const uint8_t pose = b->cover_task_.current_pose();
        ASSERT_LT(pose, cover_task::no_pose) << names[i];
        float yaw = 0.0f, pitch = 0.0f;
        b->cover_task_.host->ct_cover_to_enemy(yaw, pitch);
        EXPECT_TRUE(cover_poses::fits(pose, yaw, pitch))
            << names[i] << ": pose " << int(pose) << ", yaw " << yaw << ", pitch " << pitch;
        // Saved and read back, it is in its cover still, with its pose.
        const uint16_t cover = b->cover.id;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                        [&](archive_stream& w) { b->save_state(w); });
        b->cover_task_.cover = cover_task::no_cover;
        b->cover_task_.selected_pose = cover_task::no_pose;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && b->load_state(*r)) << names[i];
        EXPECT_TRUE(b->held_cover.holds()) << names[i];
        EXPECT_EQ(b->cover.id, cover) << names[i];
        EXPECT_EQ(b->cover_task_.cover_id(), cover) << names[i];
        EXPECT_EQ(b->cover_task_.selected_pose, pose) << names[i];
    }
    g_log_combat = saved_log;
    manager.unload();
}

// The arena's two fighters over the built level and the game's cover queue: with the east
// character locked as the enemy of both in uber alert, the cover fighter's check raises cover combat,
// queues its search and, once the queue gives it its turn, locks a cover of the arena's; the open
// fighter, whose covers are off, fights in the open. Both brains' saved states read back whole.
TEST_F(level_load, theArenasFightersChooseTheirFightAndKeepItThroughTheirSavedState) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    const uint8_t saved_log = g_log_combat;
    g_log_combat = 1;
    const char* const names[2] = {"arena_fighter_a", "arena_fighter_b"};
    human* fighters[2] = {};
    human_brain_unit* brains[2] = {};
    ASSERT_NO_FATAL_FAILURE(find_fighters(names, fighters, brains));
    // The placements' configuration: the first may take covers, the second not.
    EXPECT_TRUE(brains[0]->combat.cc_flags & human_combat_config::cc_cover_enabled);
    EXPECT_FALSE(brains[1]->combat.cc_flags & human_combat_config::cc_cover_enabled);
    EXPECT_FLOAT_EQ(brains[0]->combat.cover_min_dist, 2.0f);
    EXPECT_EQ(brains[0]->combat.timeout_min, 4000u);

    // The arena's player comes with a session; the east character is whom the fighters of the
    // running game take for their enemy.
    uobject* foe = manager.find_by_name(str_shared("arena_npc_east")).get<uobject>();
    ASSERT_NE(foe, nullptr);
    const vec3f at{foe->world.m[3][0], foe->world.m[3][1], foe->world.m[3][2]};
    // Where each stands on the AI map, as their first update finds it.
    for (human* f : fighters) {
        ai_map_object* m = f->ai_map();
        ASSERT_TRUE(m && m->is_on_map());
        m->update_from_owner();
    }
    for (human_brain_unit* b : brains) {
        ASSERT_TRUE(b->memory.all_components_set());
        b->enemy = foe->get_self_ref();
        b->enemy_pos = at;
        b->mem_flags |= base_brain_unit::mem_enemy_locked;
        b->mental_state = base_brain_unit::mental_uber_alert;
        condition_set::raise(b->preconds, ai_precond_ids::precond_see_enemy);
    }
    namespace P = ai_precond_ids;
    const uint32_t start = g_engine.timer.game_ms;
    bool locked = false;
    // Frames of 16 ms for at most 10 s: each brain's periodic check, then the queue's turn.
    for (uint32_t t = 0; t < 10000 && !locked; t += 16) {
        g_engine.timer.game_ms = start + t;
        for (human_brain_unit* b : brains)
            b->periodic_check();
        g_game->cover_searches.update(g_engine.timer.game_ms, game_cover_search_world());
        locked = brains[0]->held_cover.holds() && brains[0]->find_set_lock_state == 0;
    }
    ASSERT_TRUE(locked) << "the cover fighter locked no cover: search state "
                        << int(brains[0]->find_set_lock_state);
    EXPECT_TRUE(condition_set::test(brains[0]->preconds, P::precond_combat_cover));
    EXPECT_FALSE(condition_set::test(brains[0]->preconds, P::precond_combat_common));
    EXPECT_EQ(brains[0]->queued_searches_run, 1u) << "the search went through the game's queue, once";
    EXPECT_TRUE(log.has_line("* [ai] combat: arena_fighter_a decides \"cover: alert\""));
    EXPECT_TRUE(
        log.has_line("* [ai] combat: arena_fighter_a's cover search takes its turn in the level's queue"));
    // The arena has combat covers: the search judges them against its enemy with the behaviour
    // type of its mode (searching in uber alert) and takes the best one of them.
    EXPECT_TRUE(log.contains("* [ai] combat: arena_fighter_a's cover search by \"combat\" finds arena_"));
    EXPECT_TRUE(log.contains("* [ai] combat: arena_fighter_a locks cover arena_"));
    {
        const combat_cover_evaluator& ev = brains[0]->search_evaluator;
        EXPECT_EQ(ev.enemy().cell(), foe->get_self_ref().cell());
        EXPECT_EQ(ev.object().cell(), fighters[0]->get_self_ref().cell());
        EXPECT_GE(ev.self_region(), 0);
        const cover_manager* covers = fighters[0]->ai_map()->graph()->covers();
        const combat_cover* cc = nullptr;
        ASSERT_TRUE(covers->combat_cover_of(covers->record(brains[0]->cover.id), cc))
            << "the locked cover is one of the level's combat covers";
        EXPECT_NE(cc->positions, 0u);
    }
    EXPECT_EQ(brains[0]->cover_task_.cover_id(), brains[0]->cover.id);
    // Arrived there (as its walk's last part marks it), the cover fighter's cover task takes over
    // from the walk and runs the cover scripts with the arena's own lookout values.
    EXPECT_EQ(brains[0]->cover_task_.params.lookout_min, 1500u);
    EXPECT_EQ(brains[0]->cover_task_.params.lookout_cooldown_max, 5000u);
    brains[0]->mem_flags |= cover_task::mem_in_cover;
    for (uint32_t t = 0; t < 160; t += 16) {
        g_engine.timer.game_ms += 16;
        brains[0]->tasks.update(16, false, false);
    }
    EXPECT_EQ(brains[0]->tasks.current(), &brains[0]->cover_task_);
    EXPECT_GE(brains[0]->cover_task_.cur_scr_id, ai_script_ids::scr_cover_goto_cover);
    EXPECT_LE(brains[0]->cover_task_.cur_scr_id, ai_script_ids::scr_cover_hide_from_grenade);
    EXPECT_TRUE(condition_set::test(brains[1]->preconds, P::precond_combat_common));
    EXPECT_FALSE(condition_set::test(brains[1]->preconds, P::precond_combat_cover));
    EXPECT_TRUE(log.has_line("* [ai] combat: arena_fighter_b decides \"common: cover disabled\""));
    EXPECT_FALSE(brains[1]->held_cover.holds());

    // Each brain's state, keyed as a save writes it, reads back whole into a brain that has moved
    // on: its combat times, search state, wounds and cover come back. (The common brain starts a
    // loaded brain calm and thinking at once, so its own bytes differ by design.)
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    for (int i = 0; i < 2; ++i) {
        human_brain_unit* b = brains[i];
        const uint16_t cover = b->cover.id;
        const uint32_t cover_timeout = b->cover_timeout, check_time = b->check_time,
                       failed = b->cover_find_failed;
        const uint8_t search_state = b->find_set_lock_state;
        const uint16_t task_cover = b->cover_task_.cover_id();
        const uint8_t pose = b->cover_task_.selected_pose;
        const uint8_t task_script = b->cover_task_.cur_scr_id;
        const weak_ref ev_enemy = b->search_evaluator.enemy();
        const vec3f ev_point = b->search_evaluator.enemy_point();
        const int32_t ev_region = b->search_evaluator.self_region();
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { b->save_state(w); });
        ASSERT_FALSE(bytes.empty()) << names[i];
        b->cover_task_.cover = cover_task::no_cover;
        b->cover_task_.selected_pose = 3;
        b->cover_task_.cur_scr_id = 0;
        b->wounded = 5;
        b->check_time = 1;
        b->cover_timeout = 7;
        b->cover_find_failed = 9;
        b->step_based_motor = 3;
        b->find_set_lock_state = 1;
        b->search_evaluator.setup(weak_ref(), weak_ref(), vec3f{0, 0, 0}, map_position{}, nullptr, nullptr);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && b->load_state(*r)) << names[i];
        EXPECT_EQ(r->bytes_left(0), 0u) << names[i];
        EXPECT_EQ(b->wounded, 0) << names[i];
        EXPECT_EQ(b->step_based_motor, 0) << names[i];
        EXPECT_EQ(b->find_set_lock_state, search_state) << names[i];
        // A time still to come comes back; one that has passed (or was never set) keeps the field.
        EXPECT_EQ(b->cover_timeout, cover_timeout > g_engine.timer.game_ms ? cover_timeout : 7u) << names[i];
        EXPECT_EQ(b->check_time, check_time > g_engine.timer.game_ms ? check_time : 1u) << names[i];
        EXPECT_EQ(b->cover_find_failed, failed > g_engine.timer.game_ms ? failed : 9u) << names[i];
        EXPECT_EQ(b->held_cover.holds(), i == 0) << names[i];
        EXPECT_EQ(b->cover.id, cover) << names[i];
        // The fight from the cover comes back with it: the cover task's cover, pose and script.
        EXPECT_EQ(b->cover_task_.cover_id(), task_cover) << names[i];
        EXPECT_EQ(b->cover_task_.selected_pose, pose) << names[i];
        EXPECT_EQ(b->cover_task_.cur_scr_id, task_script) << names[i];
        // The search's judge comes back set up for the same enemy, from the same place.
        EXPECT_EQ(b->search_evaluator.enemy().cell(), ev_enemy.cell()) << names[i];
        EXPECT_EQ(b->search_evaluator.enemy_point().x, ev_point.x) << names[i];
        EXPECT_EQ(b->search_evaluator.enemy_point().z, ev_point.z) << names[i];
        EXPECT_EQ(b->search_evaluator.self_region(), ev_region) << names[i];
    }
    EXPECT_GT(brains[0]->cover_timeout, g_engine.timer.game_ms) << "the held cover's time runs on";
    EXPECT_TRUE(log.has_line("* [ai] combat: arena_fighter_a loads holding cover " +
                             std::to_string(brains[0]->cover.id) + ", search state 0"));
    EXPECT_TRUE(log.has_line("* [ai] combat: arena_fighter_b loads holding no cover, search state 0"));
    // Its enemy dead, a brain thinks in its next update rather than at its time.
    auto* east = uobject_cast<base_npc>(foe);
    ASSERT_NE(east, nullptr);
    EXPECT_EQ(fighters[1]->ai_enemy(), east);
    const float health = east->health;
    for (const bool dead : {false, true}) {
        east->health = dead ? 0.0f : health;
        brains[1]->heavy_update_time = g_engine.timer.game_ms + 60000;
        brains[1]->last_heavy_update_time = 1;
        g_engine.timer.game_ms += 16;
        brains[1]->update(16);
        EXPECT_EQ(brains[1]->last_heavy_update_time, dead ? g_engine.timer.game_ms : 1u) << dead;
    }
    east->health = health;
    g_log_combat = saved_log;
    g_engine.timer.game_ms = start;
    manager.unload();
}

// The arena's two open fighters share a squad: each fighting the east character in the open, the
// rifleman learns that its unarmed mate stands on its blocked side, and once the mate stands on
// its other side the line is clear again.
TEST_F(level_load, theArenasOpenFightersKeepOutOfEachOthersLineOfFire) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    const uint8_t saved_log = g_log_combat;
    g_log_combat = 1;
    const char* const names[2] = {"arena_fighter_b", "arena_fighter_c"};
    human* fighters[2] = {};
    human_brain_unit* brains[2] = {};
    ASSERT_NO_FATAL_FAILURE(find_fighters(names, fighters, brains));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(brains[i]->combat.cc_flags & human_combat_config::cc_cover_enabled) << names[i];
        ai_map_object* m = fighters[i]->ai_map();
        ASSERT_TRUE(m && m->is_on_map()) << names[i];
        m->update_from_owner();
    }
    uobject* foe = manager.find_by_name(str_shared("arena_npc_east")).get<uobject>();
    ASSERT_NE(foe, nullptr);
    const vec3f at{foe->world.m[3][0], foe->world.m[3][1], foe->world.m[3][2]};
    for (human_brain_unit* b : brains) {
        b->enemy = foe->get_self_ref();
        b->enemy_pos = at;
        b->mem_flags |= base_brain_unit::mem_enemy_locked;
        b->mental_state = base_brain_unit::mental_uber_alert;
        condition_set::raise(b->preconds, ai_precond_ids::precond_see_enemy);
    }
    const uint32_t start = g_engine.timer.game_ms;
    for (uint32_t t = 0; t < 2000; t += 16) {
        g_engine.timer.game_ms = start + t;
        for (human_brain_unit* b : brains) {
            b->periodic_check();
            b->tasks.update(16, false, false);
        }
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(
            log.has_line(std::string("* [ai] combat: ") + names[i] + " decides \"common: cover disabled\""));
        ASSERT_EQ(brains[i]->tasks.current(), &brains[i]->common_combat) << names[i] << " fights in the open";
    }
    ai_group* g = brains[0]->squad();
    ASSERT_NE(g, nullptr);
    human_group* squad = g->as_human_group();
    ASSERT_NE(squad, nullptr) << "the fighters' squad is a squad of humans";
    // Where they stand: the rifleman 13 0 -5, its mate 2 m north of it, the east character at
    // 8 0 -3; then the mate 2 m south of the rifleman, on the side away from the line.
    struct row {
        vec3f mate;
        int8_t verdict;
        const char* line;
    } rows[] = {{{13.0f, 0.0f, -3.0f},
                 1,
                 "* [ai] combat: arena_fighter_b's line of fire is blocked by arena_fighter_c"},
                {{13.0f, 0.0f, -7.0f}, 0, "* [ai] combat: arena_fighter_b's line of fire is clear"}};
    for (const row& r : rows) {
        fighters[0]->world.m[3][0] = 13.0f, fighters[0]->world.m[3][1] = 0.0f,
        fighters[0]->world.m[3][2] = -5.0f;
        fighters[1]->world.m[3][0] = r.mate.x, fighters[1]->world.m[3][1] = r.mate.y,
        fighters[1]->world.m[3][2] = r.mate.z;
        brains[0]->enemy_pos = at;
        squad->check_lines_of_fire();
        EXPECT_EQ(brains[0]->squad_line_of_fire.load(), r.verdict) << r.line;
        EXPECT_TRUE(log.has_line(r.line)) << r.line;
    }
    g_log_combat = saved_log;
    g_engine.timer.game_ms = start;
    manager.unload();
}

// The arena's gunner fights only from its post: given the player for its enemy, its decision
// raises static combat, whose task turns it to the player where it stands; put 3 m off its anchor
// with nobody holding it there, it walks back within its radius.
TEST_F(level_load_feet, theArenasGunnerHoldsItsAnchorAndTurnsToItsEnemy) {
    level = "demo\\arena";
    load();
    if (HasFatalFailure()) return;
    const uint8_t saved_log = g_log_combat;
    g_log_combat = 1;
    auto* gunner = uobject_cast<human>(manager.find_by_name(str_shared("arena_gunner")).get<uobject>());
    ASSERT_NE(gunner, nullptr);
    human_brain_unit* b = gunner->human_brain();
    ASSERT_NE(b, nullptr);
    const uobject* anchor = manager.find_by_name(str_shared("arena_anchor")).get<uobject>();
    ASSERT_NE(anchor, nullptr);
    EXPECT_TRUE(b->combat.hold_position);
    EXPECT_EQ(b->combat.anchor, 413u);
    EXPECT_FLOAT_EQ(b->combat.radius, 1.5f);
    constexpr uint8_t from_its_place =
        human_combat_config::flag_static_allowed | human_combat_config::flag_static_option;
    EXPECT_EQ(b->combat.flags & from_its_place, from_its_place) << "enemy or not";
    const vec3f post{anchor->world.m[3][0], anchor->world.m[3][1], anchor->world.m[3][2]};
    uobject* player = manager.find_by_name(str_shared("arena_player")).get<uobject>();
    ASSERT_NE(player, nullptr);
    ai_map_object* m = gunner->ai_map();
    ASSERT_TRUE(m && m->is_on_map());
    // The player due north-east of the post, 5 m off: well off the gunner's westward facing.
    vec3f foe{post.x + 3.0f, 0.0f, post.z + 4.0f};
    // Sides that make them enemies: of no side, the gunner would fight nobody.
    gunner->friend_type = 2;
    auto* side = uobject_cast<centity>(player);
    ASSERT_NE(side, nullptr);
    side->friend_type = 1;
    player->world.m[3][0] = foe.x;
    player->world.m[3][1] = foe.y;
    player->world.m[3][2] = foe.z;
    b->memory.add_memory(foe, player->get_self_ref(), false, true, 1.0f);
    auto hold_enemy = [&] {
        b->enemy = player->get_self_ref();
        b->enemy_pos = foe;
        b->mem_flags |= base_brain_unit::mem_enemy_locked;
        b->mental_state = base_brain_unit::mental_uber_alert;
        condition_set::raise(b->preconds, ai_precond_ids::precond_see_enemy);
    };
    auto off_post = [&] {
        const vec3f at = gunner->ai_npc_position();
        return std::hypot(at.x - post.x, at.z - post.z);
    };
    auto run = [&](uint32_t frames, auto done) {
        for (uint32_t f = 0; f < frames; ++f) {
            next_frame();
            m->update_from_owner();
            hold_enemy();
            b->periodic_check();
            b->tasks.update(33, false, false);
            gunner->update_movement(33);
            if (done()) return true;
        }
        return false;
    };
    const float to_foe = std::atan2(foe.x - post.x, foe.z - post.z);
    auto yaw_off = [&] {
        float d = std::fabs(gunner->ai_yaw() - to_foe);
        d = std::fmod(d, 6.2831853f);
        return std::fmin(d, 6.2831853f - d);
    };
    ASSERT_GT(yaw_off(), 1.0f) << "it starts facing away";
    float farthest = 0.0f;
    const bool turned = run(300, [&] {
        farthest = std::fmax(farthest, off_post());
        return b->tasks.current() == &b->static_combat && yaw_off() < 0.3f;
    });
    ASSERT_TRUE(turned) << "current task " << (b->tasks.current() ? b->tasks.current()->name() : "none")
                        << ", yaw off by " << yaw_off();
    EXPECT_TRUE(log.contains("* [ai] combat: arena_gunner turns to its enemy (ai::part_static_"));
    EXPECT_LT(farthest, 0.5f) << "it fought where it stood";

    // Moved 3 m south, with its enemy now past the 10 m within which it may be held away: it goes
    // back to its post.
    gunner->world.m[3][2] = post.z - 3.0f;
    ASSERT_GT(off_post(), 2.9f);
    foe = vec3f{14.0f, 0.0f, -8.0f};
    player->world.m[3][0] = foe.x;
    player->world.m[3][2] = foe.z;
    ASSERT_GT(std::hypot(foe.x - gunner->ai_npc_position().x, foe.z - gunner->ai_npc_position().z), 10.5f);
    bool walked = false;
    float step = 0.0f, was = off_post();
    const bool back = run(450, [&] {
        walked |=
            b->movement.goal.type != 0 && b->static_combat.cur_scr_id == ai_script_ids::scr_static_return;
        step = std::fmax(step, std::fabs(was - off_post()));
        was = off_post();
        return off_post() < b->combat.radius;
    });
    EXPECT_TRUE(back) << "still " << off_post() << " m off its post";
    EXPECT_TRUE(walked) << "its return script walks it there";
    EXPECT_LT(step, 0.25f) << "a walk, not a jump";
    EXPECT_EQ(b->tasks.current(), &b->static_combat);
    g_log_combat = saved_log;
    unload();
}

// A search the arena's cover fighter leads reaches the level's alert-search listeners of that
// fighter, itself the initiator: its beginning as a begin, each run ending as an end; the other
// fighter's listener hears nothing of it.
TEST_F(level_load, aFightersSearchBeginningAndEndingReachItsAlertSearchListeners) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    human* fighters[2] = {
        uobject_cast<human>(manager.find_by_name(str_shared("arena_fighter_a")).get<uobject>()),
        uobject_cast<human>(manager.find_by_name(str_shared("arena_fighter_b")).get<uobject>())};
    ASSERT_TRUE(fighters[0] && fighters[1] && fighters[0]->human_brain());
    struct heard final : entity_event_listener {
        int begins = 0, ends = 0;
        const void* initiator = nullptr;
        void entity_event_begin(const weak_ref& who) override {
            ++begins;
            initiator = who.get<uobject>();
        }
        void entity_event_end(const weak_ref& who) override {
            ++ends;
            initiator = who.get<uobject>();
        }
    } ear[2];
    weak_ref self[2];
    for (int i = 0; i < 2; ++i) {
        self[i].set_object(static_cast<spatial_object*>(fighters[i]));
        g_level->script_events.add_entity_event_listener(self[i], entity_event_kind::npc_alert_search,
                                                         &ear[i]);
    }
    human_brain_unit& b = *fighters[0]->human_brain();
    b.search_side.sr_search_begin();
    EXPECT_EQ(ear[0].begins, 1);
    EXPECT_EQ(ear[0].ends, 0);
    EXPECT_EQ(ear[0].initiator, fighters[0]);
    b.search_side.sr_search_end();
    b.search_side.sr_search_end();
    EXPECT_EQ(ear[0].ends, 2);
    EXPECT_EQ(ear[1].begins + ear[1].ends, 0) << "the other fighter's listener";
    for (int i = 0; i < 2; ++i)
        g_level->script_events.remove_entity_event_listener(self[i], entity_event_kind::npc_alert_search,
                                                            &ear[i]);
    b.search_side.sr_search_begin();
    EXPECT_EQ(ear[0].begins, 1) << "a listener gone hears nothing";
    manager.unload();
}

// The aim rays over the built yard's own collision mesh (the scene made once the level is there,
// as the game does): the player's centre ray along the view meets the yard's walls and its floor
// where they stand and, looking up, nothing: the open sky at the aim's whole range.
TEST_F(level_load, theAimRaysMeetTheYardsWallsAndFloorAndTheOpenSky) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    cplayer* p = uobject_cast<cplayer>(g_level->player_entity());
    ASSERT_NE(p, nullptr);
    cplayer::aim_range = 100.0f;
    const struct {
        const char* what;
        vec3f from, towards;
        bool hits;
        float nearest, farthest;
    } cases[] = {
        {"the west wall", {-7, 1.7f, -6}, {-1, 0, 0}, true, 12.95f, 13.05f},
        {"the north wall", {-7, 1.7f, -6}, {0, 0, 1}, true, 25.95f, 26.05f},
        {"the dividing wall", {-7, 1.7f, -6}, {1, 0, 0}, true, 6.7f, 6.8f},
        {"the floor", {-7, 1.7f, -6}, {0, -1, 0}, true, 1.65f, 1.75f},
        {"the sky", {-7, 1.7f, -6}, {0, 1, 0}, false, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // The view the rays start from is the player's camera.
        ASSERT_NE(p->view_camera, nullptr);
        const vec3f d = c.towards * (1.0f / length(c.towards));
        p->view_camera->position = {c.from.x, c.from.y, c.from.z, 1.0f};
        p->view_camera->direction = {d.x, d.y, d.z, 0.0f};
        ASSERT_NE(p->view_camera->active_mode(), nullptr);
        p->aim_rays();
        if (c.hits) {
            EXPECT_NE(p->aim_point.x, FLT_MAX) << c.what;
            const float at = length(p->aim_point - c.from);
            EXPECT_GE(at, c.nearest) << c.what;
            EXPECT_LE(at, c.farthest) << c.what;
        } else {
            EXPECT_EQ(p->aim_point.x, FLT_MAX) << c.what;
            EXPECT_FLOAT_EQ(p->crosshair_distance, cplayer::aim_range) << c.what;
        }
        EXPECT_EQ(p->crosshair_state, 0u) << c.what << ": nobody there";
    }
    manager.unload();
    cnx_world_destroy();
}

// The arena's lone monsters over the built level: the harpy finds the perch she stands at, her
// searches over the arena's cover graph lead perch to perch, and her cover parts take, lock and
// give back her perches.
struct arena_lone_monsters : level_load {};

TEST_F(arena_lone_monsters, theHarpyFindsHerPerchAndFliesPerchToPerchOverTheArenasCovers) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* body = uobject_cast<harpy>(manager.find_by_name(str_shared("arena_harpy")).get<uobject>());
    ASSERT_TRUE(body && body->harpy_brain());
    harpy_brain_unit& h = *body->harpy_brain();
    cover_manager& covers = g_level->covers;
    auto perch = [&](const char* n) { return covers.find_by_name(str_shared(n)); };
    cover_record* a = perch("arena_harpy_perch_a");
    cover_record* b = perch("arena_harpy_perch_b");
    cover_record* c = perch("arena_harpy_perch_c");
    cover_record* d = perch("arena_harpy_perch_d");
    cover_record* e = perch("arena_harpy_perch_e");
    cover_record* area = perch("arena_harpy_area");
    ASSERT_TRUE(a && b && c && d && e && area);
    ASSERT_TRUE(covers.type_of(*a) && covers.type_of(*area));
    EXPECT_EQ(covers.type_of(*a)->kind, harpy_perches::perch_kind);
    EXPECT_EQ(covers.type_of(*area)->kind, harpy_perches::area_kind);
    EXPECT_EQ(covers.type_of(*a)->shape, body->ai_cover_shape()) << "made for her";
    EXPECT_NE(covers.type_of(*a)->shape, 0) << "and for no walker";
    EXPECT_EQ(b->allowed_actions & 0x20, 0x20) << "a flying perch";
    EXPECT_LT(a->radius_m(), 0.001f) << "a point cover: a move out of it may be a crit";

    // She stands at perch a; left out, nothing else lies within 2 m of her.
    ASSERT_TRUE(h.refind_current_cover());
    EXPECT_EQ(h.current_cover(), a);
    EXPECT_FALSE(h.refind_current_cover(a->id));
    EXPECT_EQ(h.current_cover(), nullptr);
    ASSERT_TRUE(h.refind_current_cover());

    // The graph leads from a round the wall to the perch nearest the target.
    EXPECT_EQ(h.graph_perch(a, d->position), d);
    EXPECT_EQ(h.graph_perch(a, e->position), e);
    EXPECT_EQ(h.graph_perch(e, a->position), a);

    // Her parts: the chase without an enemy fails by her friend type.
    struct chase_case {
        uint8_t friend_type;
        const char* reason;
    };
    for (const chase_case& k : {chase_case{0, "part_get_path_to_enemy: enemy is unreachable or not exist"},
                                chase_case{1, "part_get_chase_path_to_enemy: no enemy - no route"}}) {
        body->friend_type = k.friend_type;
        ai_task t;
        ai_part p;
        p.part = ai_part_ids::part_get_chase_path_to_enemy;
        EXPECT_TRUE(h.part_start(t, p));
        EXPECT_EQ(t.status(), ai_task::failed);
        EXPECT_STREQ(t.last_failure(), k.reason);
    }
    body->friend_type = 0;

    // Without a held cover the path part has nowhere to go.
    {
        ai_task t;
        ai_part p;
        p.part = ai_part_ids::part_get_path_to_cover;
        p.data[0].set_u32(0);
        EXPECT_TRUE(h.part_start(t, p));
        EXPECT_STREQ(t.last_failure(), "empty cover");
    }
    // Find and lock by the graph toward where she is: a neighbour of a, held and locked by her.
    const weak_ref self = body->ai_self();
    const uint32_t now = body->ai_clock_ms();
    {
        ai_task t;
        ai_part p;
        p.part = ai_part_ids::part_find_lock_cover;
        p.data[0].set_bool(true);
        EXPECT_TRUE(h.part_start(t, p));
        ASSERT_EQ(t.status(), ai_task::done) << t.last_failure();
        cover_record* held = h.held_cover_record();
        EXPECT_TRUE(held == b || held == c) << (held ? held->id : 0xFFFF);
        ASSERT_TRUE(held);
        EXPECT_FALSE(held->free_for(nullptr, now)) << "locked";
        EXPECT_TRUE(held->free_for(&self, now)) << "by her";
    }
    // Set and lock perch d: the one held before waits a second before anyone may take it.
    cover_record* before = h.held_cover_record();
    {
        ai_task t;
        ai_part p;
        p.part = ai_part_ids::part_set_lock_cover;
        weak_ref link;
        link.assign(d->get_weak_link());
        p.data[0].assign_link(link, vs_value::type_entity_other);
        p.data[1].set_bool(true);
        EXPECT_TRUE(h.part_start(t, p));
        EXPECT_EQ(t.status(), ai_task::done) << t.last_failure();
        EXPECT_EQ(h.held_cover_record(), d);
        ASSERT_TRUE(before);
        EXPECT_FALSE(before->free_for(nullptr, now + 999));
        EXPECT_TRUE(before->free_for(nullptr, now + 1000));
    }
    {
        ai_task t;
        ai_part p;
        p.part = ai_part_ids::part_set_lock_cover;
        EXPECT_TRUE(h.part_start(t, p));
        EXPECT_STREQ(t.last_failure(), "cannot find cover_node");
    }
    // Another's lock on the perch the search settles on: the part says so and holds nothing.
    {
        ai_task t;
        ai_part p;
        p.part = ai_part_ids::part_find_lock_cover;
        p.data[0].set_bool(true);
        cover_record* target = h.graph_perch(a, body->ai_npc_position());
        ASSERT_TRUE(target);
        auto* other =
            uobject_cast<base_npc>(manager.find_by_name(str_shared("arena_darkchild")).get<uobject>());
        ASSERT_TRUE(other);
        const weak_ref them = other->ai_self();
        ASSERT_TRUE(h.release_cover(0));
        ASSERT_TRUE(target->lock_owner(them));
        EXPECT_TRUE(h.part_start(t, p));
        EXPECT_STREQ(t.last_failure(), "cover node is already locked by someone else");
        EXPECT_EQ(h.held_cover_record(), nullptr);
        EXPECT_TRUE(target->unlock_owner(them, 0, now));
    }

    // Flights along a link: the target becomes her current perch; inside the window heavy damage
    // opened, the move out of a point perch plays as the crit, once a window.
    EXPECT_EQ(h.cover_crit_window, 2000u) << "the class's window";
    auto flight = [](cover_record* from, cover_record* to) {
        cover_link_record l;
        cover_link_bind(l.from, from);
        cover_link_bind(l.to, to);
        l.move_action = str_shared("idle");
        l.move_action_add = str_shared("idle");
        return l;
    };
    h.cover_crit_time = body->ai_clock_ms();
    h.cover_crit_active = false;
    const uint32_t crits = h.cover_crits;
    h.play_link_action(flight(a, c), false, 1, true);
    EXPECT_EQ(h.cover_crits, crits + 1);
    EXPECT_EQ(h.current_cover(), c);
    EXPECT_EQ(h.current_index, c->id);
    h.play_link_action(flight(c, a), false, 1, true);
    EXPECT_EQ(h.cover_crits, crits + 1) << "once a window";
    EXPECT_EQ(h.current_cover(), a);
    EXPECT_EQ(h.previous_index, c->id);

    // Perch e moved off the AI map: with no perch she is at, she cannot take it; at perch a she
    // may (the map is asked only of a flight from nowhere).
    {
        const vec3f kept = e->position;
        e->position = vec3f{500.0f, 0.0f, 500.0f};
        weak_ref link;
        link.assign(e->get_weak_link());
        auto set_lock = [&] {
            ai_task t;
            ai_part p;
            p.part = ai_part_ids::part_set_lock_cover;
            p.data[0].assign_link(link, vs_value::type_entity_other);
            p.data[1].set_bool(true);
            EXPECT_TRUE(h.part_start(t, p));
            return std::string(t.status() == ai_task::failed ? t.last_failure() : "");
        };
        h.set_current_cover(nullptr);
        EXPECT_EQ(set_lock(), "cover is not on AI map");
        h.set_current_cover(a);
        EXPECT_EQ(set_lock(), "");
        EXPECT_EQ(h.held_cover_record(), e);
        e->position = kept;
    }
    manager.unload();
}

// With no perch she can reach near her goal, the cover path asks her for where to fly on from
// the perch she leaves: without target or enemy, a walk along her perch links from it, never back
// onto it; she is at that perch meanwhile. Nothing to leave from: nowhere.
TEST_F(arena_lone_monsters, theHarpyNamesAPerchHerLinksLeadToWhenNoneLiesNearHerGoal) {
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* body = uobject_cast<harpy>(manager.find_by_name(str_shared("arena_harpy")).get<uobject>());
    ASSERT_TRUE(body && body->harpy_brain());
    harpy_brain_unit& h = *body->harpy_brain();
    cover_manager& covers = g_level->covers;
    cover_record* c = covers.find_by_name(str_shared("arena_harpy_perch_c"));
    cover_record* d = covers.find_by_name(str_shared("arena_harpy_perch_d"));
    ASSERT_TRUE(c && d);
    EXPECT_EQ(body->ai_flier_destination(nullptr), nullptr);
    std::set<const cover_record*> seen;
    for (int i = 0; i < 40; ++i) {
        cover_record* next = body->ai_flier_destination(d);
        ASSERT_NE(next, nullptr) << "d's one perch link leads to c";
        EXPECT_NE(next, d);
        ASSERT_TRUE(covers.type_of(*next));
        EXPECT_EQ(covers.type_of(*next)->kind, harpy_perches::perch_kind);
        EXPECT_EQ(h.current_cover(), d);
        seen.insert(next);
    }
    EXPECT_TRUE(seen.count(c)) << "one hop: c";
    EXPECT_GT(seen.size(), 1u) << "more hops go past c";
    manager.unload();
}

TEST_F(arena_lone_monsters, theHarpyInDangerFliesPerchToPerchByHerOwnTask) {
    crender* saved_render = g_render;
    anim_resource_manager* saved_anim = anim_manager();
    anim_resource_manager anim;
    g_render = render_front_end();
    anim_set_manager(&anim);
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    uSpatialDB db;
    struct db_scope {
        uSpatialDB* saved = g_spatial_db;
        ~db_scope() { g_spatial_db = saved; }
    } db_installed;
    g_spatial_db = &db;
    struct restore {
        anim_resource_manager& anim;
        crender* render;
        anim_resource_manager* previous;
        server_entity_manager& manager;
        ~restore() {
            manager.unload();
            render_front_end()->meshes().keep_models(u_vector<str_shared>());
            render_front_end()->meshes().destroy_pending();
            render_front_end()->frame_pool().run_deferred_destroys();
            cnx_world_destroy();
            anim.purge(false);
            g_render = render;
            anim_set_manager(previous);
        }
    } restored{anim, saved_render, saved_anim, manager};
    register_script_blocks();
    manager.load_level("demo\\arena", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* player = uobject_cast<base_npc>(g_level->player_entity());
    auto* body = uobject_cast<harpy>(manager.find_by_name(str_shared("arena_harpy")).get<uobject>());
    ASSERT_TRUE(player && body && body->harpy_brain());
    harpy_brain_unit& h = *body->harpy_brain();
    monster_combat_task* task = h.combat_task;
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->map_script_id(ai_script_ids::scr_monster_chase_enemy),
              ai_script_ids::scr_harpy_chase_enemy)
        << "her own task chooses her scripts";
    cover_record* start = g_level->covers.find_by_name(str_shared("arena_harpy_perch_a"));
    ASSERT_TRUE(start);
    // The player is her enemy, known where he stands: under the west gallery, within 10 m of her
    // perches, so that her chase seeks the perch nearest him she can fly to.
    {
        matrix m = player->world;
        m.m[3][0] = -15.0f, m.m[3][1] = 0.025f, m.m[3][2] = 3.9f;
        player->set_transform(m, 1);
    }
    body->friend_type = 3;
    player->friend_type = 1;
    const weak_ref prey = player->get_self_ref();
    h.memory.add_memory(player->ai_npc_position(), prey, false, true, 1.0f);
    auto frame = [&] {
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        g_level->frame_update(engine_state_running);
        g_game->frame_calls().run();
        g_game->update_callbacks().run();
        body->update(50, body->world);
        g_engine.tasks.run_all();
        player->update_post(50);
        body->update_post(50);
        db.update();
    };
    // Within two seconds she is in danger, and her own scripts, not the walkers' chase, take her
    // from the perch she stands at toward another the cover graph leads to.
    std::set<uint8_t> scripts;
    cover_record* aimed = nullptr;
    for (int f = 0; f < 40 && !aimed; ++f) {
        frame();
        scripts.insert(task->cur_scr_id);
        cover_record* held = h.held_cover_record();
        if (held && h.current_cover() == start && held != start) aimed = held;
    }
    EXPECT_EQ(h.mental_state, base_brain_unit::mental_danger);
    EXPECT_TRUE(scripts.count(ai_script_ids::scr_harpy_chase_enemy)) << "her flight toward her prey";
    EXPECT_FALSE(scripts.count(ai_script_ids::scr_monster_chase_enemy));
    EXPECT_FALSE(scripts.count(ai_script_ids::scr_harpy_chase_enemy0)) << "her way to that perch was found";
    ASSERT_NE(aimed, nullptr) << "a perch held beyond the one she stands at";
    EXPECT_EQ(g_level->covers.type_of(*aimed)->kind, harpy_perches::perch_kind);
    // Her chase takes the perch nearest him she can fly to: e, by way of b (the area cover before
    // the wall, which he is not in, is closed to her).
    EXPECT_EQ(aimed, g_level->covers.find_by_name(str_shared("arena_harpy_perch_e"))) << aimed->id;
    // Saved a few frames into the flight and loaded back over herself, she flies on to the perch
    // she held, from where she was.
    const vec3f set_out = body->ai_npc_position();
    for (int f = 0; f < 60 && length(body->ai_npc_position() - set_out) < 0.3f; ++f)
        frame();
    ASSERT_GE(length(body->ai_npc_position() - set_out), 0.3f) << "she never took off";
    ASSERT_NE(h.current_cover(), aimed) << "saved before she landed";
    const vec3f saved_at = body->ai_npc_position();
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { body->save_state(w); });
    // What the load must bring back is taken from her first: her flight and the perch she holds.
    h.movement.stop(false);
    h.movement.clear_path(false, false);
    ASSERT_TRUE(h.release_cover(0));
    ASSERT_EQ(h.held_cover_record(), nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(r && body->load_state(*r, 30));
    EXPECT_EQ(r->bytes_left(0), 0u);
    manager.process_links();
    EXPECT_LT(length(body->ai_npc_position() - saved_at), 0.01f) << "in the air where she was saved";
    EXPECT_EQ(h.held_cover_record(), aimed) << "the perch she flies to";
    // She flies there, lands on it, and sets out again from it for another perch.
    bool landed = false, left_again = false;
    float flown = 0.0f;
    vec3f last = body->ai_npc_position();
    for (int f = 0; f < 400 && !left_again; ++f) {
        frame();
        const vec3f q = body->ai_npc_position();
        flown += length(q - last);
        last = q;
        if (!landed && h.current_cover() == aimed) {
            landed = true;
            EXPECT_LT(length(q - aimed->position), 0.2f) << "on the perch she aimed at";
        }
        cover_record* next = h.held_cover_record();
        if (landed && next && next != aimed && h.current_cover() == aimed) left_again = true;
    }
    EXPECT_TRUE(landed) << "her flight ended on the perch she held";
    EXPECT_TRUE(left_again) << "she holds the next perch from there";
    EXPECT_GT(flown, 1.0f);

    // With him back at his start, 20 m and more from every perch, her chase has none to take;
    // the walk over the graph still leads somewhere.
    {
        matrix m = player->world;
        m.m[3][0] = 15.0f, m.m[3][1] = 0.0f, m.m[3][2] = 9.0f;
        player->set_transform(m, 1);
    }
    frame();
    ASSERT_TRUE(h.enemy.is_alive());
    struct search_case {
        bool by_graph;
        const char* failure;
    };
    for (const search_case& k : {search_case{false, "cover not found"}, search_case{true, nullptr}}) {
        ai_task t;
        ai_part p;
        p.part = ai_part_ids::part_find_lock_cover;
        p.data[0].set_bool(k.by_graph);
        EXPECT_TRUE(h.part_start(t, p));
        if (k.failure)
            EXPECT_STREQ(t.last_failure(), k.failure);
        else
            EXPECT_EQ(t.status(), ai_task::done) << t.last_failure();
    }
}

// What the trade blocks ask of the yard's player: the shop's rifle weighed by its slot and price
// (its class's record in the game's item table) against the rifle carried there and refused for
// want of room (the deal's "toomany"), a claymore taken into its stack at the next safe point, and
// the revolver's slot hung on a crate.
TEST_F(level_load, theYardsPlayerWeighsTakesAndGivesUpItemsForTheTradeBlocks) {
    player_inventory* inv = load_yard_player();
    ASSERT_NE(inv, nullptr);
    cplayer* player = uobject_cast<cplayer>(manager.get_by_id(10).get<uobject>());
    inventory_item* rifle = uobject_cast<inventory_item>(named("shop_rifle"));
    inventory_item* claymore = uobject_cast<inventory_item>(named("yard_claymore"));
    inventory_item* revolver = uobject_cast<inventory_item>(named("yard_player_revolver"));
    uobject* crate = named("yard_crate");
    ASSERT_TRUE(player && rifle && claymore && revolver && crate);
    vs_trade_item offered, mine, none;
    ASSERT_TRUE(player->vs_trade_item_of(rifle->get_self_ref(), offered));
    EXPECT_EQ(offered.slot, 2u);
    EXPECT_EQ(offered.price, rifle->trade_value());
    EXPECT_FALSE(player->vs_trade_item_of(crate->get_self_ref(), none)) << "a crate is no item";
    const inventory_item* own = inv->find_kind(2, false);
    ASSERT_NE(own, nullptr) << "the player starts with a rifle";
    ASSERT_TRUE(player->vs_item_in_slot(2, mine));
    EXPECT_EQ(mine.price, own->trade_value());
    // Both rifles' classes name their records in the game's item table, which price them.
    ASSERT_TRUE(rifle->item_description() && own->item_description());
    EXPECT_EQ(rifle->item_description()->id, rifle->class_id()) << "the shop's rifle names no priced record";
    EXPECT_NE(own->item_description()->id, 0u) << "the player's rifle names no priced record";
    EXPECT_FALSE(player->vs_item_in_slot(22, mine)) << "nothing is carried in no slot";
    // Both rifle places are taken: no room, and a forced take is refused as well.
    EXPECT_FALSE(player->vs_can_take(rifle->get_self_ref()));
    EXPECT_FALSE(player->vs_take_item(rifle->get_self_ref(), true, false));
    // The claymore joins the player's stack once the links are processed.
    EXPECT_TRUE(player->vs_can_take(claymore->get_self_ref()));
    const int32_t claymores = inv->count_kind(14);
    ASSERT_TRUE(player->vs_take_item(claymore->get_self_ref(), true, false));
    EXPECT_EQ(inv->count_kind(14), claymores) << "the take waits for the safe point";
    manager.process_links();
    EXPECT_EQ(inv->count_kind(14), claymores + 1);
    // The revolver's slot goes to the crate, hung on it.
    weak_ref moved;
    EXPECT_TRUE(player->vs_move_slot_content(1, 1, true, true, crate->get_self_ref(), moved));
    EXPECT_EQ(moved.get<uobject>(), revolver);
    manager.process_links();
    EXPECT_EQ(revolver->parent.get<uobject>(), crate);
    EXPECT_EQ(inv->find_kind(1, false), nullptr) << "the revolver left its slot";
}

// What the appearance blocks ask of the yard's pushed crate: without a renderer it has no model,
// so a bone switch finds none; its ambient occlusion's target is taken at once or left to blend;
// its blink shows, then goes with the script's ask.
TEST_F(level_load, theYardsCrateTakesItsOcclusionAndBlinksForScripts) {
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    uobject* crate = named("yard_push_crate");
    ASSERT_NE(crate, nullptr);
    str_shared model;
    EXPECT_EQ(crate->vs_show_bone(str_shared("root"), false, model),
              vs_script_target::bone_show_answer::no_model);
    auto dao = [&](int shift) { return uint32_t((crate->render_word() >> shift) & 0xFFFFu); };
    const uint32_t current = dao(8);
    ASSERT_TRUE(crate->vs_set_dao(32767, false, true));
    EXPECT_EQ(dao(28), 32767u);
    EXPECT_EQ(dao(8), current) << "a blended value stays where it was";
    EXPECT_NE(crate->render_word() & (1ull << 24), 0u) << "it follows its target";
    crate->vs_set_dao(1000, true, false);
    EXPECT_EQ(dao(8), 1000u);
    EXPECT_EQ(crate->render_word() & (1ull << 24), 0u);
    crate->vs_script_blink(true, false);
    EXPECT_NE(crate->render_word() & (1ull << 27), 0u);
    crate->vs_script_blink(false, false);
    EXPECT_EQ(crate->render_word() & ((1ull << 27) | (1ull << 45)), 0u);
    manager.unload();
}

// The cover the yard guard's own search takes against the player is one of the yard's list (none
// without a threat), and the orders script's signal has the barrel refuse the brain's settings by
// name. The guard's walks end in its brain's update, which the game runs: the shell's run sees them.
TEST_F(level_load, theYardGuardsSearchFindsACoverAgainstThePlayerAndTheBarrelRefusesOrders) {
    register_script_blocks();
    manager.load_level("demo\\yard", nullptr);
    ASSERT_NE(g_level, nullptr);
    manager.process_links();
    auto* guard = uobject_cast<human>(manager.find_by_name(str_shared("yard_npc_guard")).get<uobject>());
    uobject* player = g_level->player_entity();
    ASSERT_TRUE(guard && player);
    const uint16_t best = guard->vs_best_cover(player->get_self_ref());
    ASSERT_NE(best, link_no_id) << "the guard's search finds no cover against the player";
    ASSERT_NE(g_level->covers.record(best), nullptr);
    EXPECT_EQ(guard->vs_best_cover(weak_ref()), link_no_id) << "no enemy, no target: no threat to hide from";
    // A script's nearest-cover chooser searches only as far as its own block's maximum distance:
    // the door's east cover, 7.8 m from the guard, within 10 m, nothing within 5.
    cover_evaluator nearest(cover_strategy_kind::nearest);
    nearest.nearest.dir_coef = 0.0f, nearest.nearest.direct_path_coef = 0.0f;
    for (const auto& [reach, cover] : {std::pair<float, const char*>{10.0f, "door_east"}, {5.0f, nullptr}}) {
        nearest.nearest.max_distance = reach;
        const uint16_t id = guard->vs_choose_cover(nearest, weak_ref(), 0.0f, 30.0f, 0);
        const char* taken = id == link_no_id ? nullptr : "(unnamed)";
        for (const cover_name_entry& e : g_level->covers.names())
            if (id != link_no_id && e.id == id) taken = e.name.c_str();
        EXPECT_STREQ(taken, cover) << "within " << reach << " m";
    }
    test_support::log_recorder log;
    auto frame = [&] {
        g_level->frame_update(engine_state_running);
        g_game->frame_calls().run();
        g_game->update_callbacks().run();
    };
    frame();
    EXPECT_EQ(g_level->script_events.dispatch_signal(str_shared("yard_orders")), 1u);
    for (int f = 0; f < 10 && !log.contains("yard orders: set enemy failed"); ++f)
        frame();
    for (const char* line : {"!G cannot set min/max movement type on object without brains [yard_barrel]",
                             "!G cannot set body state on object without brains [yard_barrel]"})
        EXPECT_TRUE(log.contains(line)) << line << ": " << ::testing::PrintToString(log.lines());
    manager.unload();
}

// Characters whose controllers meet in a move reach their entities through the game's character
// host: the pair waits in the manager's touch queue under a pending flag of its own (a save, which
// waits for queued notices, never waits for touches), nothing is told at once, and the next notifications
// tell the one walked into who walked into it. A touch naming an NPC its brain walks (not a player)
// the mover waits too, but is not passed on: its motor's steps feel its contacts, and the
// controller names it the mover of every touch it is in, whichever way it goes. Without a manager,
// or with an owner missing, the pair is dropped.
TEST_F(level_load, charactersWhoseControllersMeetAreQueuedAndToldAtTheNextNotifications) {
    ASSERT_NE(load_yard_player(), nullptr);
    base_npc* player = uobject_cast<base_npc>(manager.get_by_id(10).get<uobject>());
    base_npc* guard = uobject_cast<base_npc>(named("yard_npc_guard"));
    base_npc* worker = uobject_cast<base_npc>(named("yard_npc_worker"));
    ASSERT_TRUE(player && guard && worker);
    ASSERT_TRUE(guard->brain && worker->brain);
    const character_host& host = game_character_host();
    manager.process_notifications(true);
    // The guard holds the player for its enemy: its brain takes the contact as an enemy's, and it
    // remembers no walker.
    ASSERT_TRUE(guard->is_enemy(player));
    const struct {
        const char* what;
        base_npc* mover;
        base_npc* walked_into;
        base_npc* remembered;
    } cases[] = {{"the player walks into the worker", player, worker, player},
                 {"the player walks into the guard", player, guard, nullptr},
                 {"the worker is named the mover against the guard", worker, guard, nullptr},
                 {"the guard is named the mover against the player", guard, player, nullptr}};
    for (const auto& c : cases) {
        c.walked_into->last_movement_hit.reset();
        ASSERT_FALSE(manager.touches_pending()) << c.what;
        host.queue_touch(c.mover->physics_self(), c.walked_into->physics_self());
        EXPECT_TRUE(manager.touches_pending()) << c.what << ": queued";
        EXPECT_FALSE(manager.notifications_dirty()) << c.what << ": a save is not held back for it";
        EXPECT_EQ(c.walked_into->last_movement_hit.get<uobject>(), nullptr) << c.what << ": not told at once";
        manager.process_notifications(true);
        EXPECT_FALSE(manager.touches_pending()) << c.what << ": drained";
        EXPECT_EQ(c.walked_into->last_movement_hit.get<uobject>(), c.remembered) << c.what;
    }
    guard->last_movement_hit.reset();
    host.queue_touch(player->physics_self(), nullptr);
    host.queue_touch(nullptr, guard->physics_self());
    EXPECT_FALSE(manager.touches_pending()) << "a pair without both owners";
    entity_manager* const was = g_entity_manager;
    g_entity_manager = nullptr;
    host.queue_touch(player->physics_self(), guard->physics_self());
    g_entity_manager = was;
    EXPECT_FALSE(manager.touches_pending()) << "no manager, no pair";
    manager.process_notifications(true);
    EXPECT_EQ(guard->last_movement_hit.get<uobject>(), nullptr);
}
