// The demo content as the build packs it: its class-parameter records reach the object model
// through the packed tree's config.bin.
#include "core/archive/static_data.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/entity/entity_classes.h"
#include "game/object/class_ids.h"
#include "game/game_libinit.h"
#include "game/level/environment/environment_records.h"
#include "game/level/game_mtl_library.h"
#include "urender/particles/particle_file_library.h"
#include "game/level/environment/lightning.h"
#include "urender/scene/lighting/flare_library.h"
#include "game/object/object_factory.h"
#include "ai/scripts/ai_script_registry.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"
#include "game/object/game_alloc.h"
#include "game/level/igame_level.h"
#include "core/console/console.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "game/session/loading/loading_screen_settings.h"
#include "game/session/tables/game_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// Points at the config_records local of the running test. from_tree is handed to the lookup scope
// as a plain function and gets nothing but a path, so the records have to reach it through a
// global. Each test sets it before it installs the scope and clears it at its end, since the
// object dies with the test.
config_records* g_records = nullptr;

// Answers the record lookups of the code under test from the packed tree. The path is copied into
// a local writable buffer first; snprintf cuts a path that is too long instead of running past the
// end. While g_records is null the result is an empty reference, which a caller sees as a file
// that isn't there.
ref_ptr<memory_reader> from_tree(const char* lowered_path) {
    char path[static_data_path_bytes * 2];
    std::snprintf(path, sizeof path, "%s", lowered_path);
    return g_records ? g_records->open(path) : ref_ptr<memory_reader>();
}

// One row of the class table. text is both the class id's text and the name of the generated test,
// so it has to be unique among the rows and may hold only letters, digits and underscores, as
// googletest demands of parameter names.
struct demo_case {
    const char* text;
    const char* caption;
    bool visible_for_ai, block_ai_los, collideable;
    uint16_t spatial_flags;
};
class demo_content : public ::testing::TestWithParam<demo_case> {};

TEST_P(demo_content, recordedClassIsCreatedFromThePackedTree) {
    // The recorder is the first local, so it takes the messages of everything below it. Locals go
    // in reverse order: the factory scope ends first, then the lookup scope, then the records and
    // the tree that the lookup reads from. A new local that reads records belongs below lookup.
    const test_support::log_recorder log;
    // The tests run in the build folder; the build packs the demo content below it.
    vfs tree("content/demo/");
    // Without this check an unpacked tree would show up further down as missing records and
    // default values, which says little about the cause.
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    // Has to come after the factory scope and before the first create_entity: the class ids asked
    // for below are looked up among the classes registered here.
    register_class_families();

    const demo_case& c = GetParam();
    uobject* o = create_entity(make_clsid(c.text));
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->params, nullptr);
    EXPECT_STREQ(o->params->caption.c_str(), c.caption);
    // The parameter is compared with exactly 1 or 0, not just for being non-zero, so a stray value
    // such as 2 in the byte fails as well.
    EXPECT_EQ(o->params->visible_for_ai, c.visible_for_ai ? 1 : 0);
    EXPECT_EQ(o->params->block_ai_los, c.block_ai_los ? 1 : 0);
    EXPECT_EQ(o->params->collideable, c.collideable ? 1 : 0);
    EXPECT_EQ(o->spatial_flags(), c.spatial_flags);
    EXPECT_FALSE(log.contains("not found: defaults used")) << c.text;
    // Every record holds the keys its class reads, so none stops short.
    EXPECT_FALSE(log.contains("#!G class parameters")) << c.text;
    // o->params has a common base type, and static_cast checks nothing at run time. The cast to
    // centity_params therefore stands behind the comparison with the class text, as the lurker's
    // cast does further down. The float below is compared exactly: the record has to yield the
    // same fp32 as the literal 0.2f.
    if (std::strcmp(c.text, "O_PHYSICS") == 0) {
        const centity_params* p = static_cast<const centity_params*>(o->params);
        EXPECT_STREQ(p->collision_sound.c_str(), "physics\\wood_crate");
        EXPECT_EQ(p->collision_interval, 250u);
        EXPECT_EQ(p->attach_armor, 0.2f);
    }
    // The keyed item records and the lurker carry their slots and lair values.
    if (std::strcmp(c.text, "WEAPON_AK74") == 0) {
        // The slots are checked through the view the class uses: whole numbers in u32_params for
        // the rifle, fractions in fp32_params for the gas mask. Checking a slot through the other
        // view would not give these values.
        const inventory_item* item = uobject_cast<inventory_item>(o);
        EXPECT_EQ(item->item_block->item.u32_params[0], 30u);
        EXPECT_EQ(item->item_block->item.u32_params[1], 90u);
        EXPECT_EQ(item->item_block->item.u32_params[2], 2u);
        EXPECT_EQ(item->item_block->lead.control_inertion_factor, 0.8f);
        EXPECT_EQ(uobject_cast<weapon>(o)->weapon_params->cost, 1200u);
    }
    if (std::strcmp(c.text, "GASMASK") == 0) {
        const inventory_item* item = uobject_cast<inventory_item>(o);
        EXPECT_EQ(item->item_block->item.fp32_params[0], 120.0f);
        EXPECT_EQ(item->item_block->item.fp32_params[1], 300.0f);
        EXPECT_EQ(item->item_block->item.fp32_params[2], 0.5f);
        EXPECT_EQ(item->item_block->item.fp32_params[3], 1.0f);
    }
    if (std::strcmp(c.text, "LURKER") == 0) {
        const lurker_params* p = static_cast<const lurker_params*>(o->params);
        EXPECT_EQ(p->lookout_timeout, 5000u);
        EXPECT_EQ(p->change_lair_dist, 15.0f);
        EXPECT_EQ(p->nolair_attack_chance, 0.2f);
    }
    if (std::strcmp(c.text, "WEAPON_AK74") == 0 || std::strcmp(c.text, "GASMASK") == 0 ||
        std::strcmp(c.text, "LURKER") == 0) {
        EXPECT_FALSE(log.contains("#!G class parameters")) << "read whole";
        EXPECT_FALSE(log.contains("not found: defaults used"));
    }
    if (std::strcmp(c.text, "PLAYER") == 0) {
        const player_class_params* p = uobject_cast<cplayer>(o)->player_params;
        EXPECT_EQ(p->vision.range, 60.0f);
        EXPECT_EQ(p->vision.min_update_time, 200u);
        EXPECT_EQ(p->vision.surv_vis_threshold, 100.0f);
        EXPECT_EQ(p->npc.correct_hill_orient, 1u);
        // Read whole: the values after the vision and the arrays are the record's.
        EXPECT_EQ(p->ghost_max_time, 8000u);
        // The record's text is kept as its crc32. The length passed is the number of characters
        // without the closing zero, 5 for "money"; another length gives another key and the
        // comparison fails.
        EXPECT_EQ(p->sdata_money, crc32("money", 5));
        // The size is asserted, not just expected, because the lines below index the array; with
        // fewer than three sets the test must stop here rather than read past the end. The same
        // holds for the six balance sets.
        ASSERT_EQ(p->health_sets.size(), 3u);
        EXPECT_EQ(p->health_sets[0].threshold, 1.0f);
        EXPECT_STREQ(p->health_sets[1].track.c_str(), "player_hurt_shake");
        EXPECT_STREQ(p->health_sets[2].track.c_str(), "cam_shake_small");
        ASSERT_EQ(p->balance_sets.size(), 6u);
        EXPECT_TRUE(p->balance_sets[4].vorlan_mode);
        EXPECT_EQ(p->balance_sets[1].hit_power, 128u);
        EXPECT_STREQ(p->jump_end_track.c_str(), "cam_shake_small");
        EXPECT_STREQ(p->snd_heartbeat.name.c_str(), "player\\heartbeat");
        EXPECT_FALSE(log.contains("#!G class parameters"));
        EXPECT_FALSE(log.contains("not found: defaults used"));
    }
    // create_entity returned a plain pointer, so the object is destroyed by hand. This comes while
    // the factory, the lookup and the records are still in place, and before g_records is cleared.
    destroy_object(o);

    g_records = nullptr;
}
TEST(demo_typed_data, startUpFilesAreReadByName) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);

    ref_ptr<archive_stream> delay = typed_data_open("joystick_delay");
    ASSERT_TRUE(delay);
    // Starts at 0, which differs from the expected 200, so a read that leaves the variable alone
    // can't look like a good one.
    uint32_t ms = 0;
    EXPECT_TRUE(delay->read_u32(0, "joystick_delay", ms));
    EXPECT_EQ(ms, 200u);

    // Keyed, so that a missing section shows; its sprites are read whole by the UI's tests.
    ref_ptr<archive_stream> data = typed_data_open("gamedata");
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->flags() & archive_stream::flag_keyed);
    EXPECT_TRUE(data->next_key_is(0, "presets.controls_defaults"));
    data.reset();

    // The shipped control presets: every pair names a key of the input and an action of the game,
    // and the pad preset lines bind their rows.
    {
        // Has to be made before the game object: cgame reads its presets while it is constructed,
        // as nothing else is called before game.records.presets is used, and messages from that
        // time would otherwise be lost.
        test_support::log_recorder log;
        cgame game;
        EXPECT_FALSE(log.contains("controls_defaults")) << "the section is there and whole";
        const control_presets& p = game.records.presets;
        EXPECT_EQ(p.gamepad_count, 3u);
        EXPECT_EQ(p.popup_count, 3u);
        cinput input;
        // The action names are looked up in this table, so it is set before the first use of
        // named; a name absent from it gives 0, and the lambda takes 0 from either lookup as
        // unknown.
        input.set_action_table(game_action_table);
        auto named = [&](const key_action& b) {
            return input.key_by_name(b.key.c_str()) != 0 && input.action_by_name(b.action.c_str()) != 0;
        };
        for (const key_action_list* list :
             {&p.keyboard_defaults, &p.menu_pc, &p.menu_xbox, &p.gamepad[0], &p.gamepad[1], &p.gamepad[2]}) {
            EXPECT_FALSE(list->bindings.empty()) << list->name.c_str();
            for (const key_action& b : list->bindings)
                EXPECT_TRUE(named(b)) << b.key.c_str() << " " << b.action.c_str();
        }
        // A popup item binds two pairs, one for in and one for out. Each is put into a temporary
        // key_action so that the same lambda can check it, and both have to be known names.
        for (uint32_t r = 0; r < p.popup_count; ++r)
            for (const popup_item& it : p.popup[r].items)
                EXPECT_TRUE(named({it.key_in, it.action_in}) && named({it.key_out, it.action_out}))
                    << it.key_in.c_str() << " " << it.key_out.c_str();

        // The console commands below take no input or game argument and work on the globals, so
        // the test's own objects are installed there. The old pointers are put back before the
        // block ends, because input and game are destroyed with it.
        cinput* saved_input = g_input;
        igame_session* saved_game = g_engine.game;
        g_input = &input;
        g_engine.game = &game;
        uint32_t n = 0;
        // bindings returns the table itself, indexed by key, not a snapshot: the pointer is taken
        // once and the values are read again after each command. fire_key is a lambda for the same
        // reason, since a stored number would keep the binding of the first preset.
        const uint32_t* bound = input.bindings(&n);
        auto fire_key = [&] { return bound[input.key_by_name("x_right_trigger")]; };
        const uint32_t fire = input.action_by_name("wpn_fire");
        // The three rows have the indices 0 to 2, so 9 is brought down to 2, and the status shows
        // the value in use, not the one typed.
        console::instance()->execute_line("gamepad_preset 9"); // the last of three rows
        EXPECT_STREQ(console::instance()->status_of("gamepad_preset"), "2");
        EXPECT_EQ(bound[input.key_by_name("x_right_thumb")], input.action_by_name("crouch_toggle"));
        EXPECT_EQ(fire_key(), fire);
        // If 12 were taken as a whole number it would be brought down to 2 like the 9 before it.
        // The status "1" shows that only the first digit counts. This row also moves the fire
        // action from the right trigger to the right shoulder, so the two checks below can't pass
        // with the previous row's bindings.
        console::instance()->execute_line("gamepad_preset 12"); // its first digit
        EXPECT_STREQ(console::instance()->status_of("gamepad_preset"), "1");
        EXPECT_EQ(bound[input.key_by_name("x_right_shoulder")], fire);
        EXPECT_EQ(fire_key(), input.action_by_name("popup_weapons"));
        // Row 0 is set again so that the pad no longer has the bindings of row 1, and then the
        // keyboard command binds its own list. mouse0 firing shows that the list reached the same
        // table as the pad's bindings.
        console::instance()->execute_line("gamepad_preset 0");
        console::instance()->execute_line("keyboard_defaults");
        EXPECT_EQ(bound[input.key_by_name("mouse0")], fire);
        g_input = saved_input;
        g_engine.game = saved_game;
    }

    // The game object names the demo's achievements from their record.
    {
        cgame game;
        // The table has no separate count: it ends at the first row with a null name, and a null
        // table counts as empty. The loop also checks that each id equals its row's index, so an
        // achievement can be reached by id without a search. With three rows the loop stops at n =
        // 3.
        const achievement_row* t = game.achievement_table();
        uint32_t n = 0;
        for (; t && t[n].name; ++n)
            EXPECT_EQ(t[n].id, n) << t[n].name;
        EXPECT_EQ(n, 3u);
        if (t && t[0].name) {
            EXPECT_STREQ(t[0].name, "ACH_FIRST_STEPS");
        }
    }

    g_records = nullptr;
}

// The shipped materials: every pair of materials and a desc of every set for every material, so no
// contact of the demo plays nothing.
TEST(demo_typed_data, theLoadingScreenSettingsAndLevelRecordsReadWhole) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    {
        test_support::log_recorder log;
        loading_screen_settings s;
        EXPECT_TRUE(load_loading_settings(s));
        // The hint keys are looked up by number: 3 gives "hint_3", and 4, which has no hint, gives
        // an empty key rather than a failure or the last one again.
        EXPECT_STREQ(s.quick_load_hint.key(3).c_str(), "hint_3");
        EXPECT_TRUE(s.quick_load_hint.key(4).empty());
        EXPECT_EQ(s.typewriter.click_time, 100u);
        EXPECT_STREQ(s.save_complete_label.text_key.c_str(), "$save_complete");
        // The rows pair a level with the values its record has to give; boxes is compared with the
        // number of labels. In "Ulmar\\000" the first backslash escapes the second, so the name
        // holds a backslash and three zeros, not an octal escape that would end the string.
        const struct {
            const char* level;
            uint8_t mp_mode;
            const char* material;
            size_t boxes;
        } cases[] = {{"demo\\yard", 0, "t_base=ui\\loading_yard", 1},
                     {"demo\\shed", 0, "t_base=ui\\loading_shed/t_bump=ui\\loading_shed_progress", 0},
                     {"demo\\arena", 1, "t_base=ui\\loading_arena", 0},
                     {"Ulmar\\000", 0, "t_base=ui\\loading_menu", 1}};
        for (const auto& c : cases) {
            // Made anew for each level, so a label or a material read for the previous level can't
            // stand in for one that this level's record lacks.
            level_loading_screen l;
            EXPECT_TRUE(load_level_loading_screen(c.level, l)) << c.level;
            EXPECT_EQ(l.mp_mode, c.mp_mode) << c.level;
            EXPECT_STREQ(l.screen_material.c_str(), c.material) << c.level;
            EXPECT_EQ(l.labels.size(), c.boxes) << c.level;
        }
        // Taking the first line of an empty log would be out of range, but googletest evaluates
        // the streamed message only when the check fails, and then there is at least one line.
        EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    }
    g_records = nullptr;
}

// Checks the loaded table for gaps rather than for particular values. The material count is read
// from the file and the other sizes follow from it, so materials can be added to the demo without
// touching this test, as long as their pairs and descs are added too.
TEST(demo_typed_data, theMaterialsFileIsWhole) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    game_mtl_library lib;
    test_support::log_recorder log;
    EXPECT_TRUE(lib.load());
    EXPECT_FALSE(log.contains("materials.bin"));
    const uint32_t n = lib.material_count();
    EXPECT_GE(n, 4u);
    EXPECT_NE(lib.find(str_shared("default")), game_mtl_none);
    EXPECT_NE(lib.find(str_shared(game_mtl_library::default_material_name)), game_mtl_none);
    // A pair has no order and a material also meets itself, which gives n * (n + 1) / 2 slots: 10
    // for four materials. The loops below still ask in both orders, 16 lookups for those 10 slots,
    // so that pair(a, b) and pair(b, a) are both shown to find something.
    EXPECT_EQ(lib.pair_slots(), n * (n + 1) / 2);
    for (uint16_t a = 0; a < n; ++a)
        for (uint16_t b = 0; b < n; ++b)
            EXPECT_NE(lib.pair(a, b), nullptr) << a << "," << b;
    EXPECT_FALSE(lib.bullets().empty());
    EXPECT_FALSE(lib.melees().empty());
    EXPECT_FALSE(lib.steps().empty());
    // Desc i of a set has to belong to material i, so that a material's index can serve as the
    // index into descs. The size is asserted before the loop indexes the array. An ASSERT leaves
    // only the function it stands in, here the lambda, so a short bullet set still lets the melee
    // and step sets be checked.
    auto whole = [&](const auto& sets) {
        for (const auto& set : sets) {
            ASSERT_EQ(set.descs.size(), n) << set.name.c_str();
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(set.descs[i].material, lib.material_at(uint16_t(i))) << set.name.c_str();
        }
    };
    whole(lib.bullets());
    whole(lib.melees());
    whole(lib.steps());
    g_records = nullptr;
}

// Every particle effect the materials name for their impacts (pairs of surfaces, bullets and their
// exits) is a system of the shipped particle library, so each impact shows.
TEST(demo_typed_data, everyImpactParticleTheMaterialsNameIsInTheParticleLibrary) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    game_mtl_library lib;
    // Asserted, because without materials the loops below would have no names to check.
    ASSERT_TRUE(lib.load());
    // Without the game's colour animations the animators refuse themselves; the effects load.
    particle_file_library particles;
    test_support::log_recorder log;
    ref_ptr<memory_reader> file = tree.read_file(particle_file_library::file_path);
    ASSERT_TRUE(file) << "the particle library is not packed";
    ref_ptr<archive_stream> ar = archive_open(file);
    ASSERT_TRUE(ar);
    particles.load(*ar);
    uint32_t named = 0;
    // Looks up each particle name of one effect and counts it in named. where goes into the
    // message, so a missing system can be traced to the pairs or to the bullet set that names it;
    // an effect without particles adds nothing.
    const auto check = [&](const mtl_effect& e, const char* where) {
        for (uint16_t k = 0; k < e.particle_count; ++k) {
            ++named;
            EXPECT_NE(particles.find_system(e.particles[k]), nullptr)
                << where << ": " << e.particles[k].c_str();
        }
    };
    const uint32_t n = lib.material_count();
    // b starts at a, so each unordered pair is visited once: for four materials that is 10
    // lookups. Starting at 0 would check the effects of mixed pairs twice and raise named without
    // checking anything more.
    for (uint16_t a = 0; a < n; ++a)
        for (uint16_t b = a; b < n; ++b)
            if (const game_mtl_pair* p = lib.pair(a, b)) check(p->effect, "pair");
    for (const auto& set : lib.bullets())
        for (const bullet_mtl_desc& d : set.descs) {
            check(d.effect, set.name.c_str());
            check(d.back_effect, set.name.c_str());
        }
    // Guards against an empty pass: if the materials named no particles, check would never look
    // anything up and the test would succeed without showing anything.
    EXPECT_GT(named, n) << "the pairs and the bullets name their effects";
    g_records = nullptr;
}

// The shipped weather: both descriptions from the packed tree, the clear sky's sun flare among the
// shipped flares.
TEST(demo_typed_data, theEnvironmentsAndFlaresLoadWhole) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    test_support::log_recorder log;
    // The flares are loaded before the manager starts, because the services carry a pointer to
    // them. The manager is declared after the flares and the tree, so it is destroyed before
    // either of the objects it was given.
    flare_library flares;
    EXPECT_TRUE(flares.load());
    environment_manager m;
    environment_services services;
    services.files = &tree;
    services.flares = &flares;
    m.start(services, 1000);
    // The check takes in the whole log, the flares' load as well as the manager's start. The
    // message shows the last line, and falls back to an empty text because back() must not be
    // called on an empty list.
    EXPECT_FALSE(log.contains("!")) << (log.lines().empty() ? "" : log.lines().back());
    const environment_desc* clear = m.library.find(str_shared("clear"));
    const environment_desc* rain = m.library.find(str_shared("outdoor\\rain"));
    ASSERT_NE(clear, nullptr);
    ASSERT_NE(rain, nullptr);
    EXPECT_NE(flares.find(clear->params.flares), nullptr);
    EXPECT_FLOAT_EQ(clear->params.flares_dir.y, clear->params.sun_dir.y);
    EXPECT_FALSE(m.live().target_name.empty()) << "start shows a description";
    // The game's own lightning read its settings.
    const auto* bolts = static_cast<const environment::lightning*>(m.lightning);
    ASSERT_NE(bolts, nullptr);
    EXPECT_FALSE(bolts->top_texture.empty());
    EXPECT_GT(bolts->sky_factor, 0.0f);
    g_records = nullptr;
}

// Each row runs as a test of its own, with its own tree, records and factory. In these rows the
// expected spatial flags follow the three booleans: with all false they are 0, a row that is only
// collideable expects 0x80 (HEAP), and one that is also visible to the AI has 0x100 on top, so
// WEAPON_AK74 expects 0x180. Changing a boolean in a record therefore usually means changing its
// flags here too.
INSTANTIATE_TEST_SUITE_P(
    classes, demo_content,
    ::testing::Values(demo_case{"STATICPROP", "static prop", true, true, true, 0x1180},
                      demo_case{"EFFECT", "effect", false, false, false, 0},
                      demo_case{"O_PHYSICS", "physics object", true, false, true, 0x2180},
                      demo_case{"O_BASEZONE", "zone", false, false, false, 0},
                      demo_case{"PLAYER", "player", true, false, true, 0x2180},
                      demo_case{"STATICPROP_BREAKABLE", "breakable prop", true, false, true, 0x0180},
                      demo_case{"O_AIPOINT", "ai point", false, false, false, 0},
                      demo_case{"PATROL_POINT", "patrol point", false, false, false, 0},
                      demo_case{"PROXY", "proxy", false, false, false, 0},
                      demo_case{"VISUALSCRIPT", "visual script", false, false, false, 0},
                      demo_case{"EFFECTM", "multi-particle effect", false, false, false, 0},
                      demo_case{"WEAPON_AK74", "ak74", true, false, true, 0x180},
                      demo_case{"GASMASK", "gas mask", false, false, true, 0x80},
                      demo_case{"LURKER", "lurker", true, false, true, 0x2180},
                      demo_case{"PLAYER_TIMER", "player timer", false, false, false, 0},
                      demo_case{"PLAYER_TIMER_ULMAR", "player timer ulmar", false, false, false, 0},
                      demo_case{"O_WATERZONE", "water zone", false, false, false, 0},
                      demo_case{"PLAYERS_HANDS", "players hands", false, false, false, 0},
                      demo_case{"PLAYERS_KNIFE", "players knife", false, false, false, 0},
                      demo_case{"SOFT_ENTITY", "soft entity", true, false, true, 0x180},
                      demo_case{"FORCE_FIELD", "force field", false, false, false, 0},
                      demo_case{"TORCH", "torch", true, false, true, 0x2180},
                      demo_case{"HEAP", "heap", false, false, true, 0x80}),
    [](const ::testing::TestParamInfo<demo_case>& i) { return std::string(i.param.text); });

// The throwing knives' record (an older one, naming its ammunition class) reads whole: the flight
// the quick throw uses, the ammunition block under the class's key, the stab's reach.
TEST(demo_content_items, theRiflesUnderbarrelShotgunReadsItsShellsWhole) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();
    // Unlike the other tests, this one passes a second key besides the class id: the crc32 of a
    // name, with its length of 23 characters. If the name changes, the length has to change with
    // it, or the key is that of a cut text.
    uobject* o = create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), crc32("yard_player_ak_noobegun", 23));
    ASSERT_NE(o, nullptr);
    const weapon_item_noobegun* g = uobject_cast<weapon_item_noobegun>(o);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(log.contains("#!G class parameters"));
    ASSERT_NE(g->item_data(), nullptr);
    EXPECT_EQ(g->item_data()->attachment_id(), 13);
    EXPECT_FALSE(g->is_passive());
    ASSERT_NE(g->gun.params, nullptr) << "the record's shells reach the tube";
    EXPECT_EQ(g->gun.ammo_key(), crc32("ammo_shells", 11)) << "the shells the player carries";
    // The ammunition's key is kept in two places, in the tube and inside the ammunition block it
    // uses. They have to agree, or the tube would take one kind of round from the player and fire
    // it with the values of another.
    EXPECT_EQ(g->gun.params->ammo.ammo_key, g->gun.ammo_key());
    EXPECT_EQ(g->gun.params->ammo.buck_shot, 8);
    EXPECT_EQ(g->gun.params->ammo.k_power, 0.3f);
    destroy_object(o);
    g_records = nullptr;
}

// A knife is a weapon and its own ammunition, so its section holds a missile part, an ammunition
// part and the slot values. The checks take values from each of them, because a read that stops
// early would leave the later ones at their defaults.
TEST(demo_content_knives, theKnivesRecordCarriesItsFlightAndAmmunitionWhole) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();
    uobject* o = create_entity(make_clsid("WEAPON_DAGGER"));
    ASSERT_NE(o, nullptr);
    const dagger* d = uobject_cast<dagger>(o);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->own_params, nullptr);
    EXPECT_FALSE(log.contains("#!G class parameters"));
    // A reference into the object's own parameters, not a copy, so it must not be used after
    // destroy_object.
    const dagger_section& s = *d->own_params;
    EXPECT_TRUE(s.missile.can_attach);
    EXPECT_EQ(s.missile.msl_speed, 22.0f);
    EXPECT_EQ(s.missile.msl_power, 0.6f);
    EXPECT_EQ(s.missile.msl_fire_distance, 60.0f);
    EXPECT_EQ(s.missile.fade_impulse_coef, 1.0f);
    EXPECT_EQ(s.ammo_key, crc32("ammo_dagger", 11));
    EXPECT_EQ(s.ammo.ammo_key, s.ammo_key);
    EXPECT_EQ(s.ammo.k_power, 2.0f);
    EXPECT_STREQ(s.show_knife.c_str(), "show_knife");
    EXPECT_EQ(s.max_in_slot, 10u);
    EXPECT_EQ(s.melee_distance, 1.5f);
    destroy_object(o);
    g_records = nullptr;
}

// The crossbow's arrows read their item record and then their flight whole: they stick, fly 100 m
// at 90 m/s, sink 5 cm and are made of the table's "metal" (resolved when the table is there).
TEST(demo_content_arrows, theArrowsRecordCarriesItsFlightWhole) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();
    uobject* o = create_entity(make_clsid("HELSING_ARROW"));
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->params, nullptr);
    // from_entity takes a pointer to non-const parameters, while the object gives out a const one,
    // hence the const_cast. The test only reads through the result; the parameters should stay
    // unchanged.
    const arrow_params* p = arrow_params::from_entity(const_cast<uobject_params*>(o->params));
    EXPECT_FALSE(log.contains("#!G class parameters"));
    const missile_params& m = p->missile;
    EXPECT_TRUE(m.can_attach);
    EXPECT_EQ(m.msl_fire_distance, 100.0f);
    EXPECT_EQ(m.msl_speed, 90.0f);
    EXPECT_EQ(m.penetrate_depth, 0.05f);
    EXPECT_EQ(m.fade_impulse_coef, 1.0f) << "the last key before the material was read";
    EXPECT_EQ(p->item.slot_max_num, 20u) << "the item record before it";
    destroy_object(o);
    g_records = nullptr;
}

// The NPC kinds read their class records with the AI's combat block whole: two melee attacks on
// the player only, four hit-reaction presets whose degrees become radians, the distances after
// them. The first NPC's configuration builds the script registry; the next finds the same records.
TEST(demo_content_npcs, theNpcAndHumanRecordsCarryTheirCombatBlockWhole) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();

    // Kept across both passes of the loop. The first pass stores the script it finds, so its
    // comparison is with itself; the second pass compares the other kind's lookup with that stored
    // pointer, which fails if the registry was built again with new records.
    const ai_script* first_idle = nullptr;
    for (const char* kind : {"NPC", "HUMAN"}) {
        // Adds the kind to the message of each failure in this pass, as the checks below are the
        // same for both kinds and don't name it.
        SCOPED_TRACE(kind);
        uobject* o = create_entity(make_clsid(kind));
        ASSERT_NE(o, nullptr);
        base_npc* npc = uobject_cast<base_npc>(o);
        ASSERT_NE(npc, nullptr);
        ASSERT_NE(npc->class_block, nullptr);
        const npc_combat_params& c = npc->class_block->combat;
        ASSERT_EQ(c.melee_attacks.size(), 2u);
        EXPECT_STREQ(c.melee_attacks[0].key.c_str(), "melee_push");
        EXPECT_EQ(c.melee_attacks[0].is_moving, -1);
        EXPECT_EQ(c.melee_attacks[1].player_only, 1);
        EXPECT_STREQ(c.melee_attacks[1].action.c_str(), "melee_attack1");
        EXPECT_TRUE(c.melee_attacks[1].crit);
        ASSERT_EQ(c.delta_presets.size(), 4u);
        // The record's -90 and 90 degrees are minus and plus half pi in radians, 1.5707963. The
        // conversion rounds, so these two are compared with a small tolerance, while values taken
        // over unchanged are compared exactly.
        EXPECT_NEAR(c.delta_presets[1].hit_min_angle, -1.5707963f, 1e-6f);
        EXPECT_NEAR(c.delta_presets[1].hit_max_angle, 1.5707963f, 1e-6f);
        EXPECT_STREQ(c.delta_presets[1].motion.c_str(), "delta_big_flinch");
        EXPECT_TRUE(c.delta_presets[2].is_critical);
        EXPECT_EQ(c.delta_presets[3].preset, 4u);
        EXPECT_EQ(c.optimal_melee_dist, 1.5f);
        EXPECT_EQ(c.group_melee_dist, 2.0f);
        // Both are human kinds: they answer hits with their presets.
        EXPECT_TRUE(npc->ai_uses_delta_presets());
        // A hit from ahead at preset 0 takes either reaction, one from behind the small one, a
        // critical one the big one.
        str_shared motion;
        // The angles are in radians. 0.3 is about 17 degrees and lies within the 90 degrees either
        // side of the big flinch checked above, so both reactions fit. 2.5 is about 143 degrees
        // and lies outside it, which leaves the small one.
        EXPECT_TRUE(npc->hit_reaction_motion(motion, 0.3f, 0, false));
        EXPECT_TRUE(motion == str_shared("delta_small_flinch") || motion == str_shared("delta_big_flinch"));
        EXPECT_TRUE(npc->hit_reaction_motion(motion, 2.5f, 0, false));
        EXPECT_STREQ(motion.c_str(), "delta_small_flinch");
        // The same angle and preset as the call before, with only the critical flag changed, so
        // the different motion can come from nothing but that flag.
        EXPECT_TRUE(npc->hit_reaction_motion(motion, 2.5f, 0, true));
        EXPECT_STREQ(motion.c_str(), "delta_big_flinch");
        const ai_script_registry& r = ai_script_registry::instance();
        // The same size is expected in both passes: the second NPC must not add its scripts to the
        // registry again.
        EXPECT_EQ(r.size(), 250u);
        if (!first_idle) first_idle = r.find(1);
        EXPECT_EQ(r.find(1), first_idle);
        ASSERT_NE(first_idle, nullptr);
        EXPECT_STREQ(first_idle->name.c_str(), "scr_idle_stand");
        destroy_object(o);
    }
    EXPECT_FALSE(log.contains("#!G class parameters"));
    EXPECT_FALSE(log.contains("not found: defaults used"));
    g_records = nullptr;
}

// The shop and the hands ask any item its price and its weight in the hand without its class.
TEST(demo_content_items, costAndInertiaComeFromTheRecordsThroughTheItemInterface) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();
    struct item_case {
        const char* text;
        uint32_t cost;
        float inertia;
    };
    // The costs and weights differ from row to row, so a value taken from the wrong record shows.
    // The 0 of the gas mask is a real expectation, not a gap. The rifle's 1200 and 0.8 are the
    // values that the class test above finds directly in its weapon and lead parameters.
    const item_case cases[] = {{"MEDKIT", 150, 0.25f},
                               {"AMMO", 40, 0.1f},
                               {"WEAPON", 75, 0.5f},
                               {"WEAPON_AK74", 1200, 0.8f},
                               {"GASMASK", 0, 0.3f}};
    for (const item_case& c : cases) {
        uobject* o = create_entity(make_clsid(c.text));
        ASSERT_NE(o, nullptr) << c.text;
        const inventory_item* item = uobject_cast<inventory_item>(o);
        ASSERT_NE(item, nullptr) << c.text;
        // Bound to the interface type on purpose: the two calls below can use only what
        // item_interface offers, as the callers that don't know the item's class do.
        const item_interface& asked = *item;
        EXPECT_EQ(asked.get_cost(), c.cost) << c.text;
        EXPECT_EQ(asked.get_inertia_factor(), c.inertia) << c.text;
        destroy_object(o);
    }
    EXPECT_FALSE(log.contains("#!G class parameters")) << "read whole";
    EXPECT_FALSE(log.contains("not found: defaults used"));
    g_records = nullptr;
}

// The inventory places an item by its record's slot values; a record without them holds no slot.
TEST(demo_content_items, theYardsWeaponsNameTheirSlotsAndOlderRecordsNone) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();
    struct slot_case {
        const char* text;
        uint8_t slot, priority;
        uint32_t cost;
    };
    // WEAPON_AK_74 and WEAPON_AK74 are two classes with two records. The first names slot 2 with
    // priority 20; the second has no slot values, and 22 and 255 are what an item without a slot
    // reports. Its cost is still 1200, so the missing slot values don't upset the reading of the
    // rest.
    const slot_case cases[] = {
        {"WEAPON_REVOLVER", 1, 10, 1200}, {"WEAPON_AK_74", 2, 20, 1200}, {"WEAPON_AK74", 22, 255, 1200}};
    for (const slot_case& c : cases) {
        uobject* o = create_entity(make_clsid(c.text));
        ASSERT_NE(o, nullptr) << c.text;
        const inventory_item* item = uobject_cast<inventory_item>(o);
        ASSERT_NE(item, nullptr) << c.text;
        EXPECT_EQ(item->slot_kind(), c.slot) << c.text;
        EXPECT_EQ(item->priority(), c.priority) << c.text;
        EXPECT_EQ(item->slot_max_num(), 1u) << c.text;
        EXPECT_EQ(item->get_cost(), c.cost) << c.text << ": the values after the slot are read too";
        destroy_object(o);
    }
    EXPECT_FALSE(log.contains("#!G class parameters")) << "read whole";
    g_records = nullptr;
}

// The yard's rifle and revolver read their whole descriptions, and one shot of the rifle through
// its fire routine hands the bullet manager the weapon's values times the cartridge's.
TEST(demo_content_items, theYardsFirearmsFireTheirRecordsBulletsIntoTheBulletManager) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();
    // The weapons reach the bullet manager through g_level, so a level has to be in place before
    // the first shot. It is allocated here and deleted by this test, and the previous pointer is
    // kept to be put back.
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved = g_level;
    g_level = level;
    const struct {
        const char* text;
        float interval;
        uint32_t mag_size, chamber;
        const char* ammo;
        bool auto_reload;
        const char* dry_click;
        // The second shot sound: the golden rounds' (the revolver takes none).
        const char* golden_shot;
    } cases[] = {{"WEAPON_AK_74", 0.1f, 30, 1, "ammo_545", true, "weapons\\ak74\\empty",
                  "weapons\\ak74\\shoot_golden"},
                 {"WEAPON_REVOLVER", 0.25f, 6, 0, "ammo_revolver", false, "weapons\\revolver\\empty", ""}};
    // The AI hears a firearm's sounds by the game's sound types: shots, reloads, and the rest.
    u_vector<sound_type> sound_types;
    ASSERT_TRUE(load_game_table(sound_types, nullptr, "sound_type", false));
    // Finds a sound type's id by name in the loaded table, so the checks don't depend on the order
    // of its rows. An unknown name gives 0xFFFFFFFF. The lambda has no stated return type, so both
    // returns have to be of the same type, which is why the constant is unsigned.
    const auto sound_type_id = [&](const char* name) {
        for (const sound_type& t : sound_types)
            if (t.name == str_shared(name)) return t.id;
        return 0xFFFFFFFFu;
    };
    for (const auto& c : cases) {
        // Here the object is held by a reference, so there is no destroy_object call: it is let go
        // at the end of each pass, while the level still exists. w only borrows it and is null if
        // the class isn't a magazined weapon.
        ref_ptr<uobject> o(create_entity(make_clsid(c.text)));
        weapon_magazined_base* w = o ? uobject_cast<weapon_magazined_base>(o.get()) : nullptr;
        ASSERT_NE(w, nullptr) << c.text;
        ASSERT_NE(w->shoot.params, nullptr) << c.text;
        EXPECT_EQ(w->shoot_ai_type(), sound_type_id("st_shot")) << c.text;
        EXPECT_EQ(w->magazined_desc->snd_reload_ai_type, sound_type_id("st_weapon_reload")) << c.text;
        EXPECT_EQ(w->ignore_ai_type(), sound_type_id("st_weapon_empty")) << c.text;
        ASSERT_NE(w->magazined_desc, nullptr) << c.text;
        EXPECT_FLOAT_EQ(w->shoot.params->shooting.fire_interval, c.interval) << c.text;
        EXPECT_EQ(w->magazine_capacity(), c.mag_size) << c.text;
        EXPECT_EQ(w->chamber_capacity(), c.chamber) << c.text;
        EXPECT_EQ(w->magazined_desc->ammo_key, crc32(c.ammo, std::strlen(c.ammo))) << c.text;
        EXPECT_EQ(w->magazined_desc->auto_reload, c.auto_reload) << c.text;
        EXPECT_STREQ(w->magazined_desc->action_sounds[7].name.c_str(), c.dry_click) << c.text;
        const str_shared& golden_shot = w->magazined_desc->action_sounds[2].name;
        // EXPECT_STREQ tells a null pointer from an empty text, so an empty name is turned into ""
        // before the comparison. The revolver's row expects just that.
        EXPECT_STREQ(golden_shot.empty() ? "" : golden_shot.c_str(), c.golden_shot) << c.text;
        // The rifle's golden rounds: their class and twice the normal cartridge's power.
        if (const weapon_5_45* rifle = uobject_cast<weapon_5_45>(o.get())) {
            ASSERT_NE(rifle->golden_desc, nullptr) << c.text;
            EXPECT_EQ(rifle->golden_desc->gold_ammo_key, crc32("ammo_545_gold", 13)) << c.text;
            EXPECT_FLOAT_EQ(rifle->golden_desc->gold_bullet.k_power,
                            2.0f * rifle->golden_desc->default_bullet.k_power)
                << c.text;
        }
        // The description's delays and motions are the weapon's.
        EXPECT_EQ(w->delay_friend_on, 300u) << c.text;
        EXPECT_EQ(w->delay_friend_off, 200u) << c.text;
        EXPECT_FLOAT_EQ(w->time_before_long_idle, 20.0f) << c.text;
        EXPECT_EQ(w->shell_snd_delay, 300u) << c.text;
        EXPECT_STREQ(w->state_motion_name(3).c_str(), "anim_aim") << c.text;
        EXPECT_STREQ(w->state_motion_name(0).c_str(), "anim_idle") << c.text;
        EXPECT_STREQ(w->state_motion_name(12).c_str(), "anim_draw") << c.text;
        // The cartridge bones' names; the bones themselves are found on the first-person model,
        // which needs the renderer (the weapons' end-to-end run sees them shown).
        EXPECT_STREQ(w->magazined_desc->bone_patron_prefix.c_str(), "patron_") << c.text;
        // A printf format taking the prefix and a number: with "patron_" and 7 it gives
        // "patron_7". The order of the two arguments is fixed by this text, so the record and the
        // code that formats the name have to change together.
        EXPECT_STREQ(w->magazined_desc->s_bone_format.c_str(), "%s%d") << c.text;
        // The reload's four events, named as the first-person reload motions name them.
        using section = weapon_magazined_section;
        // The first element is written out as std::pair to fix the list's type; the bare braces
        // after it convert to that type. The bolt's event has to be there as a slot but without a
        // name, and a null c_str is turned into "" so that it compares equal.
        for (const auto& [e, name] : {std::pair{section::ev_clip_out, "clip_out"},
                                      {section::ev_shells_reload, "shells_reload"},
                                      {section::ev_clip_in, "clip_in"},
                                      {section::ev_finish_reload, "finish_reload"},
                                      {section::ev_bolt, ""}})
            EXPECT_EQ(std::string(w->magazined_desc->reload_events[e].c_str()
                                      ? w->magazined_desc->reload_events[e].c_str()
                                      : ""),
                      name)
                << c.text;
        EXPECT_TRUE(w->magazined_desc->hturn_lh_name.empty()) << c.text;
        // The record is read to its end: the reload motions (without a chamber the reload's
        // serves from empty too) and the first-person model's firearm values.
        EXPECT_TRUE(w->magazined_desc->hud_desc_loaded) << c.text;
        // The plain reload motion is the same for both weapons; the one from empty depends on the
        // chamber. The rifle has a chamber of 1 and expects "anim_reload_empty", the revolver has
        // 0 and expects "anim_reload" in both places.
        EXPECT_EQ(w->magazined_desc->motions[section::m_reload].base, str_shared("anim_reload")) << c.text;
        EXPECT_EQ(w->magazined_desc->motions[section::m_reload_empty].base,
                  str_shared(c.chamber ? "anim_reload_empty" : "anim_reload"))
            << c.text;
        EXPECT_EQ(w->magazined_desc->hud_desc.rangefinder_font_color, 0xFFFFFFFFu) << c.text;
        EXPECT_EQ(w->magazined_desc->weapon_items_spawner.size(),
                  std::strcmp(c.text, "WEAPON_AK_74") == 0 ? 1u : 0u)
            << c.text << ": the rifle carries its scope";
        // rfind with position 0 can match only at the very start, so the result is 0 just for
        // lines that begin with "#". A "#" later in a line is allowed.
        for (const std::string& line : log.lines())
            EXPECT_NE(line.rfind("#", 0), 0u) << c.text << ": " << line;
        // The configuration's load copies the default cartridge; here the class's own is taken.
        w->loaded_ammo = w->magazined_desc->default_bullet;
        // Five rounds are loaded so that the shot has one to use; the check after it expects 4,
        // which shows that exactly one round was spent.
        w->set_loaded(5, true);
        // The level is shared by both weapons, so the rifle's bullet would still be counted when
        // the revolver fires. Clearing first makes the one expected bullet this weapon's own.
        level->bullets.clear();
        w->fire(vec3f{0, 1.5f, 0}, vec3f{0, 0, 1}, vec3f{1, 0, 0}, 0);
        ASSERT_EQ(level->bullets.fired_count(), 1u) << c.text;
        // Value 0 is the weapon's power times the cartridge's k_power, and value 4 its speed times
        // k_speed. A power of zero on both sides would also compare equal, hence the separate
        // check that it is positive.
        const fired_bullet b = level->bullets.fired(0);
        const weapon_bullet_params& bp = w->shoot.params->shooting.bullet;
        EXPECT_FLOAT_EQ(b.values[0], bp.values[0] * w->loaded_ammo.k_power) << c.text;
        EXPECT_FLOAT_EQ(b.values[4], bp.values[4] * w->loaded_ammo.k_speed) << c.text;
        EXPECT_GT(b.values[0], 0.0f) << c.text;
        EXPECT_EQ(w->get_loaded(true), 4u) << c.text;
        // A tracer round's first flight, a frame's worth at 20 to 60 frames a second, carries it
        // past its tracer distance yet keeps it inside the view test (twice the radius from the
        // eye): so the player sees its own tracers.
        if (w->loaded_ammo.flags & ammo_params::flag_tracer) {
            ASSERT_TRUE(level->bullets.load_settings()) << "the demo's bullet settings";
            // The view test's reach is twice the tracer radius, so this needs the bullet settings,
            // which are loaded just above; before that the radius isn't the demo's.
            const float reach = 2.0f * level->bullets.settings().tracer_radius;
            for (const float fps : {20.0f, 60.0f}) {
                // Distance flown in one frame: at a speed of 900 it would be 45 at 20 frames a
                // second and 15 at 60. The fast rate thus tests the lower bound, the tracer
                // distance, and the slow rate the upper one, where one more unit is kept as a
                // margin.
                const float step = b.values[4] / fps;
                EXPECT_GT(step, b.values[12]) << c.text << " at " << fps;
                EXPECT_LT(step + 1.0f, reach) << c.text << " at " << fps;
            }
        }
    }
    EXPECT_FALSE(log.contains("#!G class parameters")) << "read whole";
    EXPECT_FALSE(log.contains("fires no rounds"));
    // The old level is put back before this one is deleted, so that g_level never points at a
    // deleted level. Both weapons are gone by now, released at the end of their pass.
    g_level = saved;
    delete level;
    g_records = nullptr;
}

// The yard's rifle fired on the roofed ramp top, whose zone echoes, is heard again 110 ms later;
// out on the open floor it is not.
TEST(demo_content_items, theYardsRifleEchoesOnlyOnTheRampTop) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    const game_test::factory_scope factory;
    register_class_families();
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved = g_level;
    g_level = level;
    ref_ptr<memory_reader> env = tree.read_file("content\\maps\\demo\\yard\\level.environment");
    ASSERT_TRUE(env) << "the yard's sound zones";
    ref_ptr<archive_stream> ar = archive_reader_create({}, env->data, uint32_t(env->size));
    // The reader is tested first, and && skips the load when there is none. The zones have to be
    // in the level before the rifle sounds, since they decide whether there is an echo.
    ASSERT_TRUE(ar && level->environment.load(*ar));
    delayed_call_queue queue;
    delayed_call_queue* saved_queue = delayed_call_queue::instance();
    // An echo is a call put off to later, so the test installs its own queue and counts what is
    // left in it. The queue is never run here: the check shows that an echo was ordered, not that
    // it is heard.
    delayed_call_queue::set_instance(&queue);
    ref_ptr<uobject> o(create_entity(make_clsid("WEAPON_AK_74")));
    weapon_magazined_base* w = o ? uobject_cast<weapon_magazined_base>(o.get()) : nullptr;
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->magazined_desc->action_sounds[3].name.c_str(), "weapons\\ak74\\shoot_echo");
    // The two positions are the only difference between the cases: the first lies in the echoing
    // zone on the ramp top and orders one echo, the second on the open floor and orders none.
    const struct {
        vec3f at;
        uint32_t echoes;
    } cases[] = {{{-10.5f, 1.5f, -4.5f}, 1u}, {{5.0f, 0.5f, 5.0f}, 0u}};
    for (const auto& c : cases) {
        queue.clear();
        w->world = matrix::identity();
        // The fourth row of the matrix holds the position. It has to be set before the sound is
        // played, because the zone is chosen by where the weapon is; the identity above removes
        // the previous case's position.
        w->world.m[3][0] = c.at.x, w->world.m[3][1] = c.at.y, w->world.m[3][2] = c.at.z;
        w->play_action_sound(1, 0, 0, 1, "magazined::shoot");
        EXPECT_EQ(queue.size(), c.echoes) << c.at.x;
    }
    // The order matters: the calls still waiting are dropped while the rifle lives, then the old
    // queue is put back before the local one is destroyed. The rifle is released while g_level
    // still points at its level, and only then is the level replaced and deleted.
    queue.clear();
    delayed_call_queue::set_instance(saved_queue);
    o = nullptr;
    g_level = saved;
    delete level;
    g_records = nullptr;
}

} // namespace
