// Static props: the collision parameters of every configuration version, the fixed sector, the
// rest after one update. Static breakables: hits, the one deferred death, the die model or the
// removal, the detached scripts of the saved state.
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <limits>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/entity/entity_services.h"
#include "game/world/world_classes.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/spatial_db.h"
#include "testing/archive_bytes.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"

namespace {

using entity_ptr = ref_ptr<uobject>;

// Makes a model for every name but those that start with "missing".
struct model_maker : crender {
    std::vector<std::string> made;
    ref_ptr<render_model> model_with_modificators(const char* name, uint32_t) override {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A null or empty name gives no model either.
        if (!name || !*name || std::string(name).rfind("missing", 0) == 0) return {};
        made.push_back(name);
        ref_ptr<render_model> m(new render_model);
        m->name = str_shared(name);
        return m;
    }
};

// Installs a manager, level, physics world, spatial database and renderer of its own behind the
// globals that the props use. The entities made by a test are owned here, so tests can work with
// raw pointers.
struct props : game_test::factory_fixture {
    model_maker render;
    crender* saved_render = nullptr;
    server_entity_manager manager;
    igame_level level;
    cnx_world_base world;
    cnx_world_base* saved_world = nullptr;
    uSpatialDB db;
    uSpatialDB* saved_db = nullptr;
    // Holds the references that keep the pointers returned by make valid. Clearing it can end
    // those objects.
    std::vector<entity_ptr> held;

    void SetUp() override {
        factory_fixture::SetUp();
        g_entity_manager = &manager;
        g_level = &level;
        saved_world = g_physics_world;
        g_physics_world = &world;
        saved_db = g_spatial_db;
        g_spatial_db = &db;
        saved_render = g_render;
        g_render = &render;
    }
    void TearDown() override {
        // The order matters: the references go first, then the manager destroys what it holds,
        // both while the globals still point at this fixture's world and database. Restoring the
        // globals earlier would leave the entities being torn down against the wrong ones.
        held.clear();
        manager.destroy_all();
        g_physics_world = saved_world;
        g_spatial_db = saved_db;
        g_render = saved_render;
        g_level = nullptr;
        g_entity_manager = nullptr;
        factory_fixture::TearDown();
    }
    // The id 0xFFFF means that the entity is not registered with the manager; the tests of hits
    // and of death pass a real one. A class that is not a T gives null, which is why callers
    // assert on the result.
    template <class T> T* make(const char* cls, const char* name, bool with_model, uint16_t id = 0xFFFF) {
        entity_ptr e(create_entity(make_clsid(cls), static_data_key_none));
        EXPECT_TRUE(e);
        // EXPECT does not stop the function, so the null case has to leave by itself.
        if (!e) return nullptr;
        e->name = str_shared(name);
        if (with_model) e->model = render.model_with_modificators("props\\barrel", 1);
        if (id != 0xFFFF) {
            EXPECT_TRUE(manager.register_entity(e.get(), id));
            EXPECT_TRUE(manager.claim_low_id(id));
        }
        held.push_back(e);
        return uobject_cast<T>(e.get());
    }
};

// The prop's own part of a configuration, after the entity base's.
std::vector<uint8_t> prop_config(uobject& o, uint8_t flags, uint8_t group) {
    // The base's part comes first because loading reads it before the prop's own keys. The bytes
    // carry no version number, so the same form can be loaded as version 15, 20 or 30 to compare
    // the readings.
    return test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
        o.uobject::save_config(w);
        uint8_t f = flags;
        io(w, "flags", io_bits8(f));
        w.write_u8(0, "collision_group", group);
    });
}

// The caller supplies the version. A null reader counts as a failed load.
bool load(uobject& o, const std::vector<uint8_t>& bytes, uint16_t version) {
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    return r && o.load_config(*r, version);
}

// One row of the table: what is loaded, then what the prop must report, then what it must write
// back. The group expected is checked even where no collision is made.
struct collision_case {
    const char* name;
    uint16_t version;
    uint8_t flags, group;
    bool model;
    bool made;
    bool collide, flag2;
    uint8_t group_used;
    uint8_t saved_flags; // the version-24 form
};

// The fixture comes first among the bases and the parameter interface second, as the parameterised
// tests need both.
class prop_collision : public props, public ::testing::WithParamInterface<collision_case> {};

TEST_P(prop_collision, readsTheVersionsFormAndSavesTheNewOne) {
    const collision_case& c = GetParam();
    static_prop* p = make<static_prop>("STATICPROP", "prop", c.model);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(load(*p, prop_config(*p, c.flags, c.group), c.version));
    // Both start as true, so a false in the table can be met only if the call writes its outputs,
    // also when it answers that nothing was made.
    bool collide = true, flag2 = true;
    uint8_t group = 0;
    EXPECT_EQ(p->collision_params(collide, group, flag2), c.made);
    EXPECT_EQ(collide, c.collide);
    EXPECT_EQ(flag2, c.flag2);
    EXPECT_EQ(group, c.group_used);
    // The controlled bit and the collidable bit follow whether collision was made, whereas the
    // active bit checked below is expected in every case.
    EXPECT_EQ((p->state_flags & uobject_controlled) != 0, c.made);
    EXPECT_EQ((p->spatial_flags() & spatial_collidable) != 0, c.made);
    EXPECT_NE(p->state_flags & uobject_active, 0u);

    const std::vector<uint8_t> saved = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { p->save_config(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(r);
    // Reading the base's part into the same object moves the reader on to the prop's own two keys,
    // which are then checked one by one.
    ASSERT_TRUE(p->uobject::load_config(*r, 30));
    uint8_t flags = 0xFF, g = 0;
    ASSERT_TRUE(io(*r, "flags", io_bits8(flags)));
    ASSERT_TRUE(io(*r, "collision_group", g));
    EXPECT_EQ(flags, c.saved_flags);
    EXPECT_EQ(g, c.group_used);
}

// Bit 0 asks for collision. Flags 0x5 set bits 0 and 2: version 20 takes flag2 as true and saves
// 0x1, while version 30 takes it as false and saves 0x5. Version 15 ignores the stored group 9 and
// uses 0. Flags 0x4 with group 4 are the defaults and make nothing, but group 3 is enough to make
// collision even with bit 0 clear. Without a model the loaded values are dropped, so the defaults
// 0x4 and 4 are saved in place of 0x1 and 7.
INSTANTIATE_TEST_SUITE_P(
    versions, prop_collision,
    ::testing::Values(
        // bit 2 is flag2 itself before version 24, its negation from then on
        collision_case{"v20Bit2IsFlag2", 20, 0x5, 7, true, true, true, true, 7, 0x1},
        collision_case{"v30Bit2IsNoFlag2", 30, 0x5, 7, true, true, true, false, 7, 0x5},
        collision_case{"v30NoBit2IsFlag2", 30, 0x1, 7, true, true, true, true, 7, 0x1},
        collision_case{"v15UsesGroup0", 15, 0x1, 9, true, true, true, false, 0, 0x5},
        collision_case{"defaultsMakeNothing", 30, 0x4, 4, true, false, false, false, 4, 0x4},
        collision_case{"noModelMakesNothing", 30, 0x1, 7, false, false, false, false, 4, 0x4},
        collision_case{"groupAloneMakesOne", 30, 0x4, 3, true, true, false, false, 3, 0x4}),
    [](const ::testing::TestParamInfo<collision_case>& i) { return std::string(i.param.name); });

TEST_F(props, withoutAPhysicsWorldNothingIsCreated) {
    // The fixture puts the earlier world back in TearDown, so this null does not outlast the test.
    g_physics_world = nullptr;
    static_prop* p = make<static_prop>("STATICPROP", "prop", true);
    ASSERT_NE(p, nullptr);
    // These values would make collision if a world were there. Without one the load still succeeds
    // and the prop simply has no controller.
    ASSERT_TRUE(load(*p, prop_config(*p, 0x1, 4), 30));
    EXPECT_EQ(p->controller.get(), nullptr);
    EXPECT_EQ(p->state_flags & uobject_controlled, 0u);
}

TEST_F(props, aFixedSectorIsSectorZeroKeptAndThePropRestsInTheDatabase) {
    static_prop* p = make<static_prop>("STATICPROP", "prop", true);
    ASSERT_NE(p, nullptr);
    // A sector other than 0 is set first, so that the 0 read back must come from loading.
    p->set_sector_id(5);
    // Bit 1 asks for the fixed sector. Bit 2 with group 4 keeps the collision at its defaults, so
    // none is made here.
    ASSERT_TRUE(load(*p, prop_config(*p, 0x2 | 0x4, 4), 30));
    EXPECT_EQ(p->sector_id(), 0u);
    EXPECT_NE(p->state_flags & uobject_keep_sector, 0u);
    EXPECT_NE(p->state_flags & static_prop::fixed_sector, 0u);
    EXPECT_NE(p->spatial_flags() & spatial_oflag4, 0u);
    p->insert();
    // Both marks are raised by hand so that the update can be seen to clear them.
    p->wants_timed_updates = 1;
    p->on_frame_list = 1;
    ASSERT_TRUE(p->in_spatial_db());
    p->update_post(0);
    db.flush();
    EXPECT_TRUE(p->in_spatial_db());
    // The counter starts at bit 13, hence the shift; 7 is three bits all set. The prop rests but
    // stays in the database.
    EXPECT_EQ((p->state_flags & uobject_rest_counter) >> 13, 7u);
    EXPECT_EQ(p->wants_timed_updates, 0u);
    EXPECT_EQ(p->on_frame_list, 0u);
    p->destroy();
}

TEST_F(props, theBreakableIsAStaticProp) {
    // Made as plain uobject, so the helper's own cast says nothing about the class and the
    // question is left to uobject_is.
    EXPECT_TRUE(uobject_is<static_prop>(make<uobject>("STATICPROP_BREAKABLE", "b", false)));
    EXPECT_FALSE(uobject_is<static_prop>(make<uobject>("O_AIPOINT", "p", false)));
}

// ---- hits -------------------------------------------------------------------------------------------

struct hit_case {
    const char* name;
    float health, power;
    uint16_t flags;
    // What is left after the one hit, which is not always health minus power.
    float health_after;
    bool result;
};

class breakable_hits : public props, public ::testing::WithParamInterface<hit_case> {};

// The health is set directly and one hit is given, so each row stands alone. The answer of hit is
// checked apart from the damage, since a hit can be accepted and still take nothing.
TEST_P(breakable_hits, damageOnlyPastTheGateAndBelowAThousand) {
    const hit_case& c = GetParam();
    auto* b = make<uobject_static_breakable>("STATICPROP_BREAKABLE", "barrel", true, 30);
    ASSERT_NE(b, nullptr);
    b->health = c.health;
    hit_desc h;
    h.power = c.power;
    h.flags = c.flags;
    EXPECT_EQ(b->hit(h), c.result);
    EXPECT_FLOAT_EQ(b->health, c.health_after);
}

// A power of 0.04 takes nothing by itself, but with the gate flag it gives 10 - 0.04 = 9.96; a
// power of 0.5 needs no flag. At 1000 health a hit of 50 is accepted without loss. A lethal hit, 1
// - 5, stops at 0.01 and does not go to -4. The local-only hit and the one whose power is not a
// number return false and leave the health alone, the latter even with the gate flag set.
INSTANTIATE_TEST_SUITE_P(
    cases, breakable_hits,
    ::testing::Values(hit_case{"weakHitDoesNothing", 10.0f, 0.04f, 0, 10.0f, true},
                      hit_case{"gatedWeakHitDamages", 10.0f, 0.04f, hit_flag_damage_gate, 9.96f, true},
                      hit_case{"strongHitDamages", 10.0f, 0.5f, 0, 9.5f, true},
                      hit_case{"aThousandIsIndestructible", 1000.0f, 50.0f, 0, 1000.0f, true},
                      hit_case{"localOnlyIsRefused", 10.0f, 5.0f, hit_flag_local_only, 10.0f, false},
                      hit_case{"lethalHoldsAtOneHundredth", 1.0f, 5.0f, 0, 0.01f, true},
                      hit_case{"powerWithoutANumberIsDropped", 10.0f, std::numeric_limits<float>::quiet_NaN(),
                               hit_flag_damage_gate, 10.0f, false}),
    [](const ::testing::TestParamInfo<hit_case>& i) { return std::string(i.param.name); });

// Keeps what it plays.
struct keeping_sounds : sound_test::open_library_sounds {
    // Holding references keeps the sound instances alive for inspection after the play call has
    // returned.
    std::vector<ref_ptr<sound_instance>> played;
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        // The library manager plays first and a refusal is passed on unrecorded, so the list
        // counts sounds that did start.
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.push_back(ref.sound);
        return true;
    }
};

// Adds the game object, whose removal list the tests run by hand, and a sound manager that
// records. Both are installed after the base fixture and taken out before it.
struct breakable_death : props {
    cgame game;
    keeping_sounds sounds;
    sound_manager* saved_sound = nullptr;
    void SetUp() override {
        props::SetUp();
        g_game = &game;
        saved_sound = g_sound;
        g_sound = &sounds;
    }
    void TearDown() override {
        g_sound = saved_sound;
        g_game = nullptr;
        props::TearDown();
    }
};

TEST_F(breakable_death, withoutDieModelItDiesOnceAndIsRemovedNextFrame) {
    auto* b = make<uobject_static_breakable>("STATICPROP_BREAKABLE", "barrel", true, 30);
    ASSERT_NE(b, nullptr);
    b->health = 1.0f;
    b->die_sound = str_shared("props\\barrel_break");
    b->die_sound_type = 6;
    b->create_collision(true, 4, false);
    // A weak link does not keep the entity alive, so it can tell whether the object is gone at the
    // end, when the raw pointer may no longer be used.
    const weak_ref link = b->get_self_ref();
    // Either hit would be lethal alone. The second arrives while the death is still waiting and
    // must not queue another, which the single die sound confirms.
    for (int i = 0; i < 2; ++i) {
        hit_desc h;
        h.power = 5.0f;
        b->hit(h);
    }
    EXPECT_FLOAT_EQ(b->health, 0.01f) << "held until the deferred death";
    // The deferred death runs in this step and not inside hit. It moves the health from the held
    // 0.01 to -1, which is what marks the entity dead.
    manager.process_notifications(true);
    EXPECT_FLOAT_EQ(b->health, -1.0f);
    EXPECT_FALSE(b->is_alive());
    ASSERT_EQ(sounds.played.size(), 1u) << "the die sound, once";
    const auto* anchor = static_cast<const sound_anchor*>(sounds.played[0]->placement.get());
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor->value(), 6u) << "anchored with the die sound type";
    EXPECT_STREQ(anchor->caller_tag(), "uobject_static_breakable::die")
        << "what a hearer learns of its source";
    EXPECT_TRUE(link.is_alive()) << "removed at the next frame's removal step";
    // Removal takes two stages. This one marks the entity as being destroyed; the object itself
    // ends once the fixture's reference is dropped and the destroy queue has run.
    game.process_removal_list();
    EXPECT_NE(b->state_flags & uobject_destroying, 0u);
    held.clear();
    manager.process_destroy_queue();
    EXPECT_FALSE(link.is_alive());
}

TEST_F(breakable_death, aDieModelKeepsCollidingWithTheSameGroup) {
    auto* b = make<uobject_static_breakable>("STATICPROP_BREAKABLE", "barrel", true, 30);
    ASSERT_NE(b, nullptr);
    b->health = 1.0f;
    // Group 9 differs from the default 4, so finding it again after the death shows that it was
    // carried over to the die model.
    b->create_collision(true, 9, false);
    ref_ptr<render_model> broken(new render_model);
    b->die_model = broken;
    // Called directly, so the model is exchanged at once with no notification step in between.
    b->die(weak_ref());
    EXPECT_EQ(b->model.get(), broken.get());
    // The outputs start at the opposite of what is expected, so an unwritten one would fail.
    bool collide = false, flag2 = true;
    uint8_t group = 0;
    EXPECT_TRUE(b->collision_params(collide, group, flag2));
    EXPECT_TRUE(collide);
    EXPECT_EQ(group, 9u);
    EXPECT_FALSE(flag2);
    EXPECT_NE(b->state_flags & uobject_controlled, 0u);
    game.process_removal_list();
    EXPECT_EQ(b->state_flags & uobject_destroying, 0u) << "not on the removal list";
}

TEST_F(props, breakableConfigurationRoundTripsAndAMissingDieModelIsLogged) {
    auto* b = make<uobject_static_breakable>("STATICPROP_BREAKABLE", "barrel", true);
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
            // The health stands before the base's part, and the prop's flags and group follow it.
            // The bytes are written key by key so that the loader is held to this layout and not
            // merely to its own writer.
            w.write_fp32(0, "health", 25.0f);
            b->uobject::save_config(w);
            uint8_t f = 0x1;
            io(w, "flags", io_bits8(f));
            w.write_u8(0, "collision_group", 6);
            w.write_tagged_string(0, "die_model", archive_string_kind::ref_model,
                                  str_shared("missing\\barrel_broken"));
            w.write_tagged_string(0, "die_sound", archive_string_kind::choose, str_shared("barrel_break"));
            w.write_u8(0, "die_sound_type", 3);
            w.write_tagged_string(0, "die_particles", archive_string_kind::particles,
                                  str_shared("splinters"));
            w.write_bool(0, "die_particles_ignore_rotation", true);
            w.write_bool(0, "block_ai_los", true);
            vs_ref_list::save(w, vs_ref_list(), "commons_vs");
            // A marker behind the last key. Reading it correctly after the load shows that the
            // loader consumed its own keys and stopped there.
            w.write_u32(0, "after", 0xC0FFEEu);
        });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(b->load_config(*r, 30));
    uint32_t after = 0;
    EXPECT_TRUE(r->read_u32(0, "after", after));
    EXPECT_EQ(after, 0xC0FFEEu);
    EXPECT_FLOAT_EQ(b->health, 25.0f);
    EXPECT_EQ(b->die_sound_type, 3u);
    EXPECT_STREQ(b->die_particles.c_str(), "splinters");
    EXPECT_EQ(b->ignore_rotation, 1u);
    EXPECT_NE(b->spatial_flags() & spatial_block_ai_los, 0u);
    // The name begins with the prefix that the test renderer refuses, so there is no model. That
    // does not fail the load: it is logged, and the prop goes on without one.
    EXPECT_EQ(b->die_model.get(), nullptr);
    EXPECT_EQ(logged("die model [missing\\barrel_broken] cannot be loaded"), 1);

    const std::vector<uint8_t> saved = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { b->save_config(w); });
    auto* copy = make<uobject_static_breakable>("STATICPROP_BREAKABLE", "copy", true);
    r = test_support::archive_reader(saved);
    ASSERT_TRUE(copy->load_config(*r, 30));
    // No mismatches means that the writer and the reader agree on the keys.
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_FLOAT_EQ(copy->health, 25.0f);
    EXPECT_STREQ(copy->die_sound.c_str(), "barrel_break");
    // The name is saved from its own field, so it survives even though no model was ever loaded
    // for it.
    EXPECT_STREQ(copy->die_model_name.c_str(), "missing\\barrel_broken");
    bool collide = false, flag2 = true;
    uint8_t group = 0;
    EXPECT_TRUE(copy->collision_params(collide, group, flag2));
    EXPECT_EQ(group, 6u);
}

// Both breakables keep the die model's name as text whatever their key options, and the advanced
// one's second piece spends its own value and declines the death asked through it.
TEST_F(props, theAdvancedBreakableAnswersItsOwnKeyOptionsAndSecondPiece) {
    // Pairs a class with the key options it must answer. The loop below then runs the same round
    // trip for both, since the options must not change the saved name.
    struct options_case {
        const char* text;
        uint32_t options;
    };
    for (const options_case& c :
         {options_case{"STATICPROP_BREAKABLE", 0u}, options_case{"BREAKABLE_ADVANCED", 0x20000u}}) {
        auto* b = make<uobject_static_breakable>(c.text, "crate", true);
        ASSERT_NE(b, nullptr) << c.text;
        EXPECT_EQ(b->die_model_key_options(), c.options) << c.text;
        // Again a name the test renderer refuses, so the text compared after loading cannot have
        // been taken from a model.
        b->die_model_name = str_shared("missing\\crate_broken");
        b->health = 40.0f;
        const std::vector<uint8_t> saved = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& w) { b->save_config(w); });
        auto* copy = make<uobject_static_breakable>(c.text, "copy", true);
        ref_ptr<archive_stream> r = test_support::archive_reader(saved);
        ASSERT_TRUE(copy->load_config(*r, 30)) << c.text;
        EXPECT_EQ(r->key_mismatches(), 0u) << c.text;
        EXPECT_STREQ(copy->die_model_name.c_str(), "missing\\crate_broken") << c.text;
        EXPECT_FLOAT_EQ(copy->health, 40.0f) << c.text;
    }

    auto* a = make<breakable_advanced>("BREAKABLE_ADVANCED", "pillar", true);
    ASSERT_NE(a, nullptr);
    a->health = 30.0f;
    breakable_piece& piece = a->piece;
    // The piece gets 10 while its owner has 30, so spending from the wrong one would be noticed.
    piece.set_health(10.0f);
    hit_desc h;
    h.power = 4.0f;
    EXPECT_FLOAT_EQ(piece.apply_hit(h), 6.0f);
    // The 6 left by the hit minus 6.5 gives -0.5. The piece has no floor, unlike the breakable
    // itself, which holds at 0.01 after a lethal hit.
    EXPECT_FLOAT_EQ(piece.apply_damage(6.5f), -0.5f);
    // A true answer here does not mean that the owner died, as the checks below show.
    EXPECT_TRUE(piece.die_of_hit(h));
    EXPECT_FLOAT_EQ(a->health, 30.0f) << "the piece has a value of its own";
    EXPECT_TRUE(a->is_alive());
    // Bound to the health base so that the call goes through that interface, as it would for code
    // that knows nothing of the breakable.
    breakable_health& health = *a;
    health.die_of_hit(h);
    EXPECT_TRUE(a->is_alive()) << "its death through the health part leaves it standing";
}

TEST_F(props, removedScriptsOfTheSavedStateRoundTrip) {
    auto* b = make<uobject_static_breakable>("STATICPROP_BREAKABLE", "barrel", true);
    ASSERT_NE(b, nullptr);
    b->script_lists = new vs_attachment_lists;
    // A detached entry with a name and no script behind it; the name is what has to come back.
    b->script_lists->detached.push_back(vs_ref_entry{str_shared("gone"), str_shared(""), nullptr});
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { b->save_state(w); });
    auto* copy = make<uobject_static_breakable>("STATICPROP_BREAKABLE", "copy", true);
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(copy->load_state(*r, 30));
    // The copy started without lists, so loading has to create them when the saved state holds a
    // detached script.
    ASSERT_NE(copy->script_lists, nullptr);
    ASSERT_EQ(copy->script_lists->detached.size(), 1u);
    EXPECT_STREQ(copy->script_lists->detached[0].name.c_str(), "gone");
    vs_ref_list listed;
    copy->list_script_refs(listed);
    // The entity's own entry is listed although nothing was attached to it, so one detached script
    // gives two, and the container count has to agree with that.
    EXPECT_EQ(listed.size(), 2u) << "the own entry, then the detached one";
    EXPECT_EQ(copy->vs_container_count(), 2u) << "numbered as listed";
    // Gives up the lists and leaves the pointer null, so code that uses it afterwards has to check
    // it first.
    copy->release_script_list();
    EXPECT_EQ(copy->script_lists, nullptr);
}

} // namespace
