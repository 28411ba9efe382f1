// The throwing knife's stick and its saved state: what it struck decides how it is held, and only a
// stuck or resting knife comes back from a save; in the hands its wind-up and throw, its stabs and
// its fast throw by the inputs.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/items/item_params.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"
#include "physics/world/forms/cform.h"
#include "physics/world/physics_world.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "vs/blocks/weapon_state_listener.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

struct knife_scene {
    entity_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    entity_box board{create_entity(make_clsid("STATICPROP"))};
    dagger* d = knife ? uobject_cast<dagger>(knife.get()) : nullptr;
};

} // namespace

// Struck into an entity it holds on to it (8); into the level's own form it is pinned (9). Either
// way it stops flying where it struck, short of the surface, and may be taken again.
TEST_F(factory_fixture, aKnifeSticksInWhatItStruckShortOfTheSurface) {
    struct stick_case {
        bool entity;
        uint8_t state;
    };
    for (const stick_case& c : {stick_case{true, 8}, stick_case{false, 9}}) {
        SCOPED_TRACE(c.entity);
        knife_scene s;
        ASSERT_NE(s.d, nullptr);
        ASSERT_TRUE(s.board);
        s.d->missile.flying = 1;
        weak_ref in;
        if (c.entity) in.set_object(s.board.get());
        s.d->stick(vec3f{1.0f, 2.0f, 3.0f}, vec3f{0.0f, 0.0f, 1.0f}, in);
        EXPECT_EQ(s.d->missile.thrown_state, c.state);
        EXPECT_EQ(s.d->missile.flying, 0);
        EXPECT_EQ(s.d->missile.is_stuck(), c.entity);
        EXPECT_EQ(s.d->missile.target.get<uobject>(), c.entity ? s.board.get() : nullptr);
        EXPECT_LT(s.d->world.m[3][2], 3.0f) << "the point is held in front of the surface";
        EXPECT_FLOAT_EQ(s.d->world.m[2][2], 1.0f) << "the blade points along the flight";
        bool second = false;
        EXPECT_EQ(s.d->accepts_use_by(nullptr, second), false) << "no taker, no use";
    }
}

// The thrown state through a save: stuck (8, 9) comes back, in flight (5) lies still; an entity
// the save names that is not there any more leaves the knife pinned rather than holding nothing.
TEST_F(factory_fixture, aSavedKnifeComesBackStuckOrLyingStill) {
    struct save_case {
        uint8_t saved, loaded;
        bool flying;
    };
    for (const save_case& c :
         {save_case{8, 9, false}, save_case{9, 9, false}, save_case{5, 0, true}, save_case{0, 0, false}}) {
        SCOPED_TRACE(int(c.saved));
        knife_scene s, back;
        ASSERT_NE(s.d, nullptr);
        ASSERT_NE(back.d, nullptr);
        s.d->missile.thrown_state = c.saved;
        s.d->missile.flying = c.flying ? 1 : 0;
        if (c.saved == 8) s.d->missile.target.set_object(s.board.get());
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& a) { s.d->save_state(a); });
        ref_ptr<archive_stream> a = test_support::archive_reader(bytes);
        ASSERT_TRUE(back.d->load_state(*a, 30));
        EXPECT_EQ(back.d->missile.thrown_state, c.loaded);
        EXPECT_EQ(back.d->missile.flying, 0);
    }
}

// The knives' keys travel whole in both forms, the ammunition class as its key; an impulse factor
// of 0 or less (a pinning hit's endless impulse) reads as 1 with one content line, and a material
// the table does not hold is none.
TEST(dagger_desc, theKeysTravelWholeAndANonPositiveImpulseFactorReadsAsOne) {
    for (const float fade : {2.0f, 0.0f, -3.0f}) {
        dagger_section s;
        s.missile.using_action = str_shared("use_knife");
        s.missile.can_attach = true;
        s.missile.msl_power = 0.6f;
        s.missile.msl_impulse = 40.0f;
        s.missile.msl_fire_distance = 60.0f;
        s.missile.msl_speed = 22.0f;
        s.missile.throw_ang_vel = {1.0f, 2.0f, 3.0f};
        s.missile.penetrate_depth = 0.02f;
        s.missile.fade_impulse_coef = fade;
        s.ammo_key = 0x1234u;
        s.ammo.k_power = 2.5f;
        s.melee_distance = 1.5f;
        s.track_fast = str_shared("knife_fast");
        s.fly_parts = str_shared("knife_trail");
        for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
            const std::vector<uint8_t> bytes =
                test_support::archive_bytes(flags, [&](archive_stream& a) { dagger_section::save(s, a); });
            const test_support::log_recorder log;
            dagger_section back;
            back.missile.material = 5;
            param_reader r(test_support::archive_reader(bytes), "knives");
            dagger_section::load(back, r, 27);
            EXPECT_TRUE(r.ok()) << fade << " stopped at " << (r.stopped_at() ?: "");
            EXPECT_EQ(back.missile.fade_impulse_coef, fade > 0.0f ? fade : 1.0f);
            EXPECT_EQ(log.lines().size(), fade > 0.0f ? 0u : 1u) << fade;
            EXPECT_EQ(back.missile.material, 0xFFFF);
            EXPECT_EQ(back.missile.using_action, s.missile.using_action);
            EXPECT_TRUE(back.missile.can_attach);
            EXPECT_FLOAT_EQ(back.missile.msl_power, 0.6f);
            EXPECT_FLOAT_EQ(back.missile.msl_speed, 22.0f);
            EXPECT_FLOAT_EQ(back.missile.throw_ang_vel.z, 3.0f);
            EXPECT_FLOAT_EQ(back.missile.penetrate_depth, 0.02f);
            EXPECT_FLOAT_EQ(back.missile.pin_reach, 1.0f);
            // A record of the current version stores the ammunition class as its key.
            EXPECT_EQ(back.ammo_key, 0x1234u);
            EXPECT_EQ(back.ammo.ammo_key, 0x1234u);
            EXPECT_FLOAT_EQ(back.ammo.k_power, 2.5f);
            EXPECT_FLOAT_EQ(back.melee_distance, 1.5f);
            EXPECT_EQ(back.track_fast, s.track_fast);
            EXPECT_EQ(back.fly_parts, s.fly_parts);
        }
    }
}

// A knife whose step would take it farther from where it was thrown than its class's reach (from
// 9.9 m, a step of 0.2 m crosses the 10 m), or still flying when its stop falls due, ends its
// flight where it is, without a step along that frame's path, and its hit multiplier goes back to
// 1; within the reach and the time it flies on.
TEST_F(factory_fixture, aKnifePastItsReachOrItsTimeStopsWithoutItsLastStep) {
    struct reach_case {
        float from_throw;
        uint32_t later_ms;
        bool flies_on;
    };
    const uint32_t saved_clock = g_engine.timer.game_ms;
    for (const reach_case& c : {reach_case{9.5f, 2999, true}, reach_case{10.5f, 10, false},
                                reach_case{9.9f, 10, false}, reach_case{5.0f, 3000, false}}) {
        SCOPED_TRACE(c.from_throw);
        knife_scene s;
        ASSERT_NE(s.d, nullptr);
        dagger_section desc;
        desc.missile.msl_fire_distance = 10.0f;
        s.d->own_params = &desc;
        g_engine.timer.game_ms = 1000;
        matrix at = matrix::identity();
        s.d->launch_from(weak_ref(), at, 20.0f);
        s.d->missile.hit_coef = 2.0f;
        at.m[3][2] = c.from_throw;
        s.d->set_transform(at, 0);
        g_engine.timer.game_ms = 1000 + c.later_ms;
        EXPECT_FALSE(s.d->fly(0.01f));
        EXPECT_EQ(s.d->missile.flying, c.flies_on ? 1 : 0);
        EXPECT_EQ(s.d->missile.thrown_state, c.flies_on ? 5 : 0);
        EXPECT_EQ(s.d->missile.hit_coef, c.flies_on ? 2.0f : 1.0f);
        EXPECT_EQ(s.d->missile.timer, c.flies_on ? 4000u : 0u);
        if (c.flies_on)
            EXPECT_GT(s.d->world.m[3][2], c.from_throw) << "a step along the flight";
        else
            EXPECT_EQ(s.d->world.m[3][2], c.from_throw) << "no step past the reach";
    }
    g_engine.timer.game_ms = saved_clock;
}

// A wall the knife's material does not stick in, 2 m ahead of the throw: the step that carries it
// 2.5 m on strikes the wall, and the knife comes to rest just before the struck point, not at the
// step's end past it, still and no longer thrown.
TEST_F(factory_fixture, aKnifeTheSurfaceDoesNotHoldRestsJustBeforeIt) {
    const uint32_t saved_clock = g_engine.timer.game_ms;
    ASSERT_NE(cnx_world_create(), nullptr);
    cform_static* wall = new cform_static;
    ASSERT_TRUE(wall->add_aabb({-5.0f, -5.0f, 2.0f}, {5.0f, 5.0f, 3.0f}));
    g_physics_world->set_level_form(wall);
    {
        knife_scene s;
        ASSERT_NE(s.d, nullptr);
        dagger_section desc;
        desc.missile.msl_fire_distance = 10.0f;
        desc.missile.can_attach = true;
        s.d->own_params = &desc;
        g_engine.timer.game_ms = 1000;
        s.d->launch_from(weak_ref(), matrix::identity(), 20.0f);
        const test_support::log_recorder log;
        EXPECT_TRUE(s.d->fly(0.125f));
        EXPECT_EQ(s.d->missile.thrown_state, 0);
        EXPECT_EQ(s.d->missile.flying, 0);
        EXPECT_NEAR(s.d->world.m[3][2], 1.98f, 1e-3f) << "before the wall, not in it";
        EXPECT_NEAR(s.d->world.m[2][2], 1.0f, 1e-3f) << "still facing its flight";
        EXPECT_EQ(length(s.d->velocity), 0.0f);
        EXPECT_TRUE(log.contains("struck 'level' and fell at 0.00 "));
    }
    cnx_world_destroy();
    g_engine.timer.game_ms = saved_clock;
}

namespace {

using states = std::vector<std::pair<uint8_t, uint8_t>>;

// A knife stack in the level player's hands without a first-person model: each motion's events and
// end come as soon as it starts, but the wound-up pose holds. Without a session the replicated
// throw runs at once; the last knife of the stack is the one that leaves.
struct hands_scene : weapon_state_listener {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    dagger_section desc;
    shooter_params params;
    ref_ptr<uobject> knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    ref_ptr<uobject> holder{create_entity(make_clsid("PLAYER"))};
    dagger* d = knife ? uobject_cast<dagger>(knife.get()) : nullptr;
    states seen;

    hands_scene() {
        g_level = level;
        if (!d || !holder) return;
        level->set_player(holder.get());
        desc.event_throwing_hit = str_shared("throw_hit");
        desc.event_melee_hit = str_shared("melee_hit");
        desc.melee_power = 0.8f;
        desc.melee_distance = 1.5f;
        desc.ammo.buck_shot = 1;
        desc.ammo.k_power = 1.0f;
        d->own_params = &desc;
        d->shoot.params = &params;
        d->set_count(1);
        weak_ref to;
        to.set_object(holder.get());
        knife->set_parent(to, 0);
        d->fsm.item_fsm::switch_state(0, 1);
        d->fsm.set_target_state(0);
        d->state_listeners.push_back(this);
    }
    ~hands_scene() {
        if (d) d->state_listeners.clear();
        if (knife) knife->set_parent(weak_ref(), 0);
        level->set_player(nullptr);
        knife = nullptr;
        holder = nullptr;
        g_level = saved_level;
        delete level;
    }
    void on_weapon_state(uint8_t from, uint8_t to) override { seen.push_back({from, to}); }
    bool ready() const { return d && holder; }
    uint32_t stabs() const { return level->bullets.fired_count(); }
    uint32_t throws_sent() const { return d->throws; }
    void input(uint32_t action, bool pressed) {
        d->fsm.on_input(action, pressed ? 1u : 0u, 0);
        d->fsm.update_transitions();
    }
};

} // namespace

// Fire held winds the knife up (2, then the held pose 3) and its release throws it (4, the throw
// sent once) back to rest; let go during the wind-up, the knife comes down without a throw. Aim
// stabs: from rest the combo by how often it is pressed during the first blow, from the wind-up one
// stab (72); each blow strikes once with the knife's block. Reload is swallowed.
TEST_F(factory_fixture, fireWindsUpAndThrowsAimStabsInACombo) {
    const struct {
        const char* what;
        uint8_t from;
        std::vector<std::pair<uint32_t, bool>> inputs;
        states seen;
        uint32_t stabs, throws;
    } cases[] = {
        {"fire held, then let go", 0, {{29, true}, {29, false}}, {{2, 3}, {0, 2}, {4, 0}, {3, 4}}, 0, 1},
        {"fire let go while winding up", 2, {{29, false}}, {{2, 0}}, 0, 0},
        {"aim once", 0, {{30, true}, {30, false}}, {{68, 0}, {67, 68}, {0, 67}}, 1, 0},
        {"aim from the wind-up", 3, {{30, true}}, {{72, 0}, {3, 72}}, 1, 0},
        {"reload at rest", 0, {{31, true}, {31, false}}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        hands_scene sc;
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.d->fsm.item_fsm::switch_state(c.from, 1);
        sc.d->fsm.set_target_state(c.from);
        for (const auto& [action, pressed] : c.inputs)
            sc.input(action, pressed);
        EXPECT_EQ(sc.seen, c.seen) << c.what;
        EXPECT_EQ(sc.d->fsm.state, 0) << c.what;
        EXPECT_EQ(sc.stabs(), c.stabs) << c.what;
        EXPECT_EQ(sc.throws_sent(), c.throws) << c.what;
    }
    // The first blow under way takes up to two more presses, each queuing the next blow.
    const struct {
        uint32_t presses;
        states after;
        uint32_t stabs;
    } combo[] = {
        {0, {{68, 0}, {67, 68}}, 0},
        {1, {{70, 0}, {69, 70}, {67, 69}}, 1},
        {2, {{71, 0}, {69, 71}, {67, 69}}, 2},
        {3, {{71, 0}, {69, 71}, {67, 69}}, 2},
    };
    for (const auto& c : combo) {
        hands_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.d->fsm.item_fsm::switch_state(67, 1);
        sc.d->fsm.set_target_state(67);
        for (uint32_t i = 0; i < c.presses; ++i) {
            sc.d->fsm.on_input(30, 1, 0);
            sc.d->fsm.on_input(30, 0, 0);
        }
        sc.d->on_motion_end(67);
        EXPECT_EQ(sc.seen, c.after) << c.presses << " presses during the first blow";
        EXPECT_EQ(sc.stabs(), c.stabs) << c.presses;
        EXPECT_EQ(sc.d->fsm.state, 0) << c.presses;
    }
}

// Lowered before a friend, the knife neither winds up nor stabs, and a wind-up under way comes down
// at once; the machine is asked to lower it (1).
TEST_F(factory_fixture, aLoweredKnifeIgnoresFireAndAimAndComesDownFromTheWindUp) {
    struct lowered_case {
        uint8_t from;
        uint32_t action;
        uint8_t state;
    };
    for (const lowered_case& c :
         {lowered_case{0, 29, 0}, lowered_case{0, 30, 0}, lowered_case{3, 30, 0}, lowered_case{2, 29, 0}}) {
        hands_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.d->fsm.item_fsm::switch_state(c.from, 1);
        sc.d->fsm.set_target_state(c.from);
        cplayer* p = uobject_cast<cplayer>(sc.holder.get());
        ASSERT_NE(p, nullptr);
        p->weapon_lowered = true;
        sc.d->fsm.on_input(c.action, c.from == 2 ? 0u : 1u, 0);
        EXPECT_EQ(sc.d->fsm.state, c.state) << int(c.from) << " " << c.action;
        EXPECT_EQ(sc.stabs(), 0u);
        EXPECT_EQ(sc.throws_sent(), 0u);
        sc.d->fsm.update_transitions();
        EXPECT_EQ(sc.d->fsm.target(), 1) << "lowered before the friend";
        p->weapon_lowered = false;
    }
}

// The quick throw is the fast throw: it sends the knife in hand and ends hidden (14).
// A knife that leaves the hand tells its thrower that an item of its kind was used, at the game
// time, and that it threw; a hand without a knife left throws nothing and tells nothing.
TEST_F(factory_fixture, aThrownKnifeTellsItsThrowerItWasUsedAndThrown) {
    const uint32_t saved_clock = g_engine.timer.game_ms;
    const struct {
        uint32_t count;
        uint32_t thrown;
    } cases[] = {{1, 1}, {3, 1}, {0, 0}};
    for (const auto& c : cases) {
        hands_scene sc;
        ASSERT_TRUE(sc.ready());
        cplayer* p = uobject_cast<cplayer>(sc.holder.get());
        ASSERT_NE(p, nullptr);
        sc.d->missile.stack_count = c.count;
        g_engine.timer.game_ms = 7000;
        sc.d->fast();
        EXPECT_EQ(p->items_thrown, c.thrown) << c.count << " knives";
        EXPECT_EQ(p->used_item_kind, c.thrown ? sc.d->slot_kind() : 0xFF) << c.count << " knives";
        EXPECT_EQ(p->used_item_time, c.thrown ? 7000u : 0u) << c.count << " knives";
    }
    g_engine.timer.game_ms = saved_clock;
}

TEST_F(factory_fixture, theFastThrowSendsTheKnifeAndEndsHidden) {
    hands_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.d->hands_use();
    EXPECT_EQ(sc.d->fsm.state, 14);
    EXPECT_EQ(sc.throws_sent(), 1u);
    ASSERT_FALSE(sc.seen.empty());
    EXPECT_EQ(sc.seen.front(), std::make_pair(uint8_t(29), uint8_t(14)));
    EXPECT_EQ(sc.seen.back(), std::make_pair(uint8_t(0), uint8_t(29)));
}
