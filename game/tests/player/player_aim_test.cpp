// The player's view step and use key: the HUD models' field-of-view factor near walls, the centre
// aim ray against a wall and the open sky, the use target picked among usable objects in view, and
// the use key's once-per-press rule with its ring of eight recently used objects.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "game/tests/level/recording_hud.h"
#include "physics/world/forms/cform.h"
#include "physics/world/physics_world.h"
#include "urender/front/view_state.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// An object the use key may use, counting what the player does to it.
struct use_probe : test_entity {
    bool usable = true, redirects = false;
    int starts = 0, ends = 0, redirected = 0, focus = 0;
    bool can_be_used_by(uobject*, uint32_t, bool& redirect) override {
        redirect = redirects;
        return usable;
    }
    bool accepts_use_by(uobject*, bool& secondary) override {
        secondary = false;
        return usable;
    }
    void on_use_start(uobject*) override { ++starts; }
    void on_use_end(uobject*) override { ++ends; }
    void on_redirected_use() override { ++redirected; }
    void on_focus_begin(uobject*, uint32_t) override { ++focus; }
    float use_distance_for(const uobject*) const override { return 2.0f; }
};

struct player_aim : game_test::factory_fixture {
    player_class_params params;
    player_ptr made;
    cplayer* p = nullptr;
    server_entity_manager manager;
    igame_level level;
    delayed_call_queue calls;
    delayed_call_queue* saved_calls = nullptr;

    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.network = 0;
        g_engine.timer.game_ms = 10000;
        g_entity_manager = &manager;
        g_level = &level;
        saved_calls = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&calls);
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        p->player_params = &params;
        level.set_player(p);
    }
    void TearDown() override {
        calls.clear();
        delayed_call_queue::set_instance(saved_calls);
        made.reset();
        manager.destroy_all();
        g_level = nullptr;
        g_entity_manager = nullptr;
        console::instance()->execute_line("g_disable_hud_fov_coll 0");
        console::instance()->execute_line("g_enable_lins 0");
        cplayer::hud_fov_factor = 1.0f;
        cplayer::hud_fov_smoothed = 1.2f;
        factory_fixture::TearDown();
    }
    use_probe* probe(uint16_t id, const vec3f& at) {
        use_probe* e = game_new<use_probe>(alignof(use_probe));
        e->world = matrix::identity();
        e->world.m[3][0] = at.x, e->world.m[3][1] = at.y, e->world.m[3][2] = at.z;
        EXPECT_TRUE(manager.register_entity(e, id));
        EXPECT_TRUE(manager.claim_low_id(id));
        return e;
    }
    // The frame steps that let a chosen target take over after the switch's delay.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            g_engine.timer.game_ms += 16;
            calls.run_due(g_engine.timer.game_ms);
            p->update_use_target(16);
        }
    }
    // The height the view looks from (the objects below stand in front of it, along +z).
    float eye() const {
        vec3f e, d;
        p->aim_ray(e, d);
        return e.y;
    }
};

// The first-person projection: the view's field of view times the HUD factor, the view's aspect
// and far plane over the near plane 0.1; every other entry 0.
TEST(player_projection, theFirstPersonProjectionTakesTheViewsFieldTimesTheHudFactor) {
    const struct {
        float fov, factor, aspect, far;
        float m00, m11;
    } cases[] = {
        {90.0f, 1.0f, 1.0f, 100.0f, 1.0f, 1.0f},
        {90.0f, 1.0f, 2.0f, 100.0f, 0.5f, 1.0f},
        {60.0f, 1.5f, 1.0f, 250.0f, 1.0f, 1.0f},
        {120.0f, 0.5f, 1.6f, 50.0f, 1.7320508f / 1.6f, 1.7320508f},
        {60.0f, 1.0f, 1.0f, 100.0f, 1.7320508f, 1.7320508f},
    };
    for (const auto& c : cases) {
        view_state v;
        v.vertical_fov = c.fov;
        v.aspect = c.aspect;
        v.far_distance = c.far;
        const matrix m = cplayer::first_person_projection(v, c.factor);
        EXPECT_NEAR(m[0][0], c.m00, 1e-5f) << c.fov << " x " << c.factor;
        EXPECT_NEAR(m[1][1], c.m11, 1e-5f) << c.fov << " x " << c.factor;
        EXPECT_NEAR(m[2][2], c.far / (c.far - 0.1f), 1e-5f);
        EXPECT_EQ(m[2][3], 1.0f);
        EXPECT_NEAR(m[3][2], -(0.1f * c.far / (c.far - 0.1f)), 1e-6f);
        int nonzero = 0;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                nonzero += m[r][k] != 0.0f;
        EXPECT_EQ(nonzero, 5) << "every other entry 0";
    }
}

TEST_F(player_aim, theHudFactorNarrowsNearAWallAndWidensAgainOverAFewFrames) {
    float factor = 1.0f, smoothed = 1.2f;
    for (int i = 0; i < 200; ++i)
        factor = cplayer::step_hud_fov(factor, smoothed, 0.3f, 0.016f);
    EXPECT_NEAR(factor, 0.6f, 1e-3f) << "0.3 m from the wall";
    int frames = 0;
    float last = factor;
    while (factor < 0.999f && frames < 200) {
        factor = cplayer::step_hud_fov(factor, smoothed, 2.0f, 0.016f);
        EXPECT_GE(factor, last) << "stepping back only widens";
        last = factor;
        ++frames;
    }
    EXPECT_GT(frames, 3) << "the way back is smoothed";
    EXPECT_LT(frames, 200);
    // Closer than 0.2 m the factor holds at 0.4, and a falling distance is followed at once.
    smoothed = 0.1f;
    EXPECT_NEAR(cplayer::step_hud_fov(1.0f, smoothed, 0.1f, 1.0f), 0.4f, 1e-5f);
}

TEST_F(player_aim, theCentreRayFindsTheWallAndTheSkyGivesNoPointAndTheWholeRange) {
    ASSERT_NE(cnx_world_create(), nullptr);
    cplayer::aim_range = 100.0f;
    p->aim_rays();
    EXPECT_EQ(p->aim_point.x, FLT_MAX) << "nothing hit: the sky";
    EXPECT_FLOAT_EQ(p->crosshair_distance, 100.0f);
    EXPECT_EQ(p->crosshair_state, 0u);
    EXPECT_FALSE(p->crosshair_target.is_alive());

    cform_static* wall = new cform_static;
    ASSERT_TRUE(wall->add_aabb({-5, -5, 4}, {5, 5, 6})); // ahead of a view looking along +z
    g_physics_world->set_level_form(wall);
    p->aim_rays();
    EXPECT_NEAR(p->aim_point.z, 4.0f, 1e-3f);
    EXPECT_NEAR(p->crosshair_distance, 4.0f, 1e-3f);
    EXPECT_EQ(p->crosshair_state, 0u) << "a wall is nobody";
    cnx_world_destroy();
}

// The player's debug lines: none without a level; the luminosity, health and stamina and the
// game's debug speed; the view's ray adds what it hits (a wall has no name), and with nothing
// in the way there is no fourth line.
TEST_F(player_aim, theDebugTextTellsTheBodyTheSpeedAndWhatTheViewHits) {
    char lines[5][cplayer::debug_line_size] = {};
    g_level = nullptr;
    EXPECT_EQ(p->write_debug_text(lines, 5), 0u) << "no level";
    g_level = &level;
    ASSERT_NE(cnx_world_create(), nullptr);
    p->health = 0.75f;
    p->stamina = 0.5f;
    g_engine.timer.user_factor = 0.25f;
    char lum[32];
    std::snprintf(lum, sizeof lum, "luminosity:     %1.2f", double(p->luminosity_of(false)));
    const struct {
        bool wall;
        uint32_t count;
    } cases[] = {{false, 3}, {true, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wall ? "a wall 4 m ahead" : "nothing ahead");
        if (c.wall) {
            cform_static* wall = new cform_static;
            ASSERT_TRUE(wall->add_aabb({-5, -5, 4}, {5, 5, 6}));
            g_physics_world->set_level_form(wall);
        }
        ASSERT_EQ(p->write_debug_text(lines, 5), c.count);
        EXPECT_STREQ(lines[0], lum);
        EXPECT_STREQ(lines[1], "health/stamina: 0.75/0.50");
        EXPECT_STREQ(lines[2], "slowmo:         0.25");
        if (c.wall) {
            EXPECT_STREQ(lines[3], "pickdist:  4.00m - ''");
        }
    }
    EXPECT_EQ(p->write_debug_text(lines, 2), 2u) << "no more lines than room";
    g_engine.timer.user_factor = 1.0f;
    cnx_world_destroy();
}

TEST_F(player_aim, theSwitchOffKeepsTheHudFactorAtOne) {
    p->crosshair_distance = 0.3f;
    console::instance()->execute_line("g_disable_hud_fov_coll 1");
    for (int i = 0; i < 50; ++i)
        p->view_step(0.016f);
    EXPECT_FLOAT_EQ(cplayer::hud_fov_factor, 1.0f);
}

TEST_F(player_aim, theLeanSwitchGivesEveryOtherFrameToTheProbesAndOffTheRaysRunEveryFrame) {
    ASSERT_NE(cnx_world_create(), nullptr);
    cplayer::aim_range = 100.0f;
    cform_static* wall = new cform_static;
    ASSERT_TRUE(wall->add_aabb({-5, -5, 4}, {5, 5, 6}));
    g_physics_world->set_level_form(wall);
    for (int lins : {0, 1}) {
        console::instance()->execute_line(lins ? "g_enable_lins 1" : "g_enable_lins 0");
        int rays = 0;
        cplayer::hud_fov_factor = 0.5f;
        p->crosshair_distance = 10.0f;
        for (int i = 0; i < 6; ++i) {
            p->aim_point = {-1, -1, -1};
            p->view_step(0.016f);
            rays += p->aim_point.z > 3.9f;
        }
        EXPECT_EQ(rays, lins ? 3 : 6) << "g_enable_lins " << lins;
        if (lins) {
            EXPECT_FLOAT_EQ(cplayer::hud_fov_factor, 1.0f) << "the probe replaces the HUD factor";
        }
    }
    cnx_world_destroy();
}

TEST_F(player_aim, theUseTargetIsTheObjectInViewAndSwitchesOnlyOnALaterFrame) {
    use_probe* ahead = probe(40, {0.0f, eye(), 1.0f});
    use_probe* behind = probe(41, {0.0f, eye(), -1.0f});
    use_probe* refused = probe(42, {0.0f, eye(), 0.8f});
    refused->usable = false;
    p->update_use_target(16);
    EXPECT_FALSE(p->use_target.is_alive()) << "the switch waits for its delayed call";
    frames(1);
    EXPECT_EQ(p->use_target.get<uobject>(), ahead);
    EXPECT_EQ(ahead->focus, 1);
    (void)behind;

    // Too far for its use distance: the target goes, again one call later.
    ahead->world.m[3][2] = 5.0f;
    p->update_use_target(16);
    EXPECT_EQ(p->use_target.get<uobject>(), ahead);
    frames(1);
    EXPECT_FALSE(p->use_target.is_alive());

    // A dead player finds nothing.
    ahead->world.m[3][2] = 1.0f;
    p->health = 0.0f;
    frames(3);
    EXPECT_FALSE(p->use_target.is_alive());
}

TEST_F(player_aim, eachObjectIsUsedOncePerPressAndTheRingHoldsEight) {
    use_probe* o[9];
    for (uint16_t i = 0; i < 9; ++i)
        o[i] = probe(uint16_t(50 + i), {0.0f, eye(), 1.0f});
    const auto use = [&](use_probe* t) {
        p->use_target.set_object(t);
        p->use_start(false, false);
        p->use_end(false, false, true, 0);
    };
    // A sweep over three: each once; back on the first in the same press, nothing.
    p->use_target.set_object(o[0]);
    p->on_use_pressed(false, false);
    p->use_end(false, false, true, 0);
    use(o[1]);
    use(o[2]);
    use(o[0]);
    EXPECT_EQ(o[0]->starts, 1);
    EXPECT_EQ(o[1]->starts, 1);
    EXPECT_EQ(o[2]->starts, 1);
    p->on_use_released(false, false);
    // A new press may take the first again.
    p->use_target.set_object(o[0]);
    p->on_use_pressed(false, false);
    EXPECT_EQ(o[0]->starts, 2);
    p->on_use_released(false, false);

    // Nine in one press: the ninth overwrites the oldest, which may be used again.
    for (use_probe* t : o)
        use(t);
    use(o[0]);
    EXPECT_EQ(o[0]->starts, 4);
    use(o[1]);
    EXPECT_EQ(o[1]->starts, 3) << "still in the ring";
    p->on_use_released(false, false);
}

TEST_F(player_aim, aRedirectedUseStaysOutOfTheRingAndABlockedPressDoesNothing) {
    use_probe* door = probe(60, {0.0f, eye(), 1.0f});
    door->redirects = true;
    p->use_target.set_object(door);
    p->on_use_pressed(false, false);
    EXPECT_EQ(door->redirected, 1);
    EXPECT_EQ(door->starts, 0);
    EXPECT_FALSE(p->use_target.is_alive()) << "the redirect drops the link at once";
    EXPECT_FALSE(p->is_recently_used(door));
    p->on_use_released(false, false);

    use_probe* box = probe(61, {0.0f, eye(), 1.0f});
    p->use_target.set_object(box);
    p->use_blocked = 1;
    p->on_use_pressed(false, false);
    EXPECT_EQ(box->starts, 0);
    p->use_blocked = 0;
    p->device_in_use = box->get_self_ref();
    p->on_use_pressed(false, false);
    EXPECT_EQ(box->starts, 0) << "a device in use blocks the key";
}

} // namespace

namespace {

// A HUD that holds the crosshair target it is given, as the game's does.
struct assist_hud final : test_support::quiet_hud {
    void set_crosshair_target(const weak_ref& t, const vec3f& local) override { target = t, point = local; }
    bool assisted_target(weak_ref& t, vec3f& p) const override {
        t = target, p = point;
        return target.is_alive();
    }
    weak_ref target;
    vec3f point{0, 0, 0};
};

} // namespace

// Aim assist without a pad: aiming picks nothing, a melee strike picks the enemy before the player
// within its reach; an enemy beyond the reach, behind a wall or outside the cone is not picked, and
// of two in the cone the one nearer the view's axis is.
TEST_F(player_aim, theAimAssistPicksAnEnemyForAMeleeStrikeWithinItsReachAndTheCone) {
    ASSERT_NE(cnx_world_create(), nullptr);
    assist_hud hud;
    cgame game;
    game.hud = &hud;
    cgame* const saved_game = g_game;
    g_game = &game;
    cplayer::aim_range = 100.0f;
    params.melee_auto_aim_dist = 2.0f;
    params.melee_auto_aim_ang_dot = 0.7f;
    p->health = 1.0f;
    p->friend_type = 1;
    const float y = eye();
    struct npc_at {
        float x, z;
        uint8_t friend_type;
    };
    const struct {
        const char* what;
        bool melee, wall;
        std::vector<npc_at> npcs;
        int picked; // index into npcs, -1 none
    } cases[] = {
        {"aiming with the mouse picks nothing", false, false, {{0.0f, 1.5f, 2}}, -1},
        {"a strike picks the enemy within its reach", true, false, {{0.0f, 1.5f, 2}}, 0},
        {"an enemy beyond the strike's reach is refused", true, false, {{0.0f, 3.0f, 2}}, -1},
        {"a friend is never picked", true, false, {{0.0f, 1.5f, 1}}, -1},
        {"outside the cone nothing is picked", true, false, {{1.0f, 1.5f, 2}}, -1},
        {"of two the one nearer the axis", true, false, {{0.2f, 1.5f, 2}, {0.05f, 1.8f, 2}}, 1},
        {"behind a wall nothing is picked", true, true, {{0.0f, 1.5f, 2}}, -1},
    };
    for (const auto& c : cases) {
        level.entities.clear();
        hud.target = weak_ref();
        cform_static* wall = nullptr;
        if (c.wall) {
            wall = new cform_static;
            ASSERT_TRUE(wall->add_aabb({-5, -5, 0.8f}, {5, 5, 1.0f}));
        }
        g_physics_world->set_level_form(wall);
        std::vector<player_ptr> npcs;
        for (const npc_at& n : c.npcs) {
            npcs.emplace_back(create_entity(make_clsid("HUMAN")));
            ASSERT_TRUE(npcs.back());
            centity* e = uobject_cast<centity>(npcs.back().get());
            ASSERT_NE(e, nullptr);
            e->health = 1.0f;
            e->friend_type = n.friend_type;
            e->world = matrix::identity();
            // Its centre at the eyes' height, so the cone looks along the level.
            const vec3f centre_offset = e->get_center();
            e->world.m[3][0] = n.x - centre_offset.x;
            e->world.m[3][1] = y - centre_offset.y;
            e->world.m[3][2] = n.z - centre_offset.z;
            level.entities.push_back(e->get_self_ref());
        }
        p->aim_assist_pick(true, c.melee);
        const uobject* expected = c.picked < 0 ? nullptr : npcs[size_t(c.picked)].get();
        EXPECT_EQ(hud.target.get<uobject>(), expected) << c.what;
        EXPECT_EQ(p->aim_assist_active, expected ? 1u : 0u) << c.what;
        if (expected) {
            EXPECT_EQ(p->aim_assist_time, g_engine.timer.game_ms) << c.what;
        }
        p->aim_assist_pick(false, false);
        EXPECT_EQ(p->aim_assist_active, 0u) << c.what << ": aiming stopped";
        level.entities.clear();
    }
    g_physics_world->set_level_form(nullptr);
    g_game = saved_game;
    cnx_world_destroy();
}

TEST_F(player_aim, theAimAssistIsFreshForItsTimeAndWhileTheClockIsBehindIt) {
    const struct {
        uint32_t picked, now;
        bool fresh;
    } cases[] = {
        {10000, 10000, true},  {10000, 10199, true}, {10000, 10200, false},
        {10000, 15000, false}, {10000, 9000, true},
    };
    for (const auto& c : cases) {
        p->aim_assist_time = c.picked;
        g_engine.timer.game_ms = c.now;
        EXPECT_EQ(p->aim_assist_fresh(), c.fresh) << c.picked << " at " << c.now;
    }
    p->aim_assist_radius = 0.5f;
    EXPECT_FLOAT_EQ(p->aim_assist_border(), 16.0f) << "twice the radius and the assist's speed";
}
