// Where an NPC's sight tests and aims at a body: inside the body's box, whether the box comes from
// a model or, for a body without one (the player seen from outside), from its character box.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/perception/vision_world.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject_type.h"
#include "game/npc/npc_classes.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "urender/models/render_model.h"

namespace {

struct boxed_npc : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    const ph_skeleton_params* skeleton_params() const override { return &block; }
    const uobject_type& type_record() const override { return uobject_type_of<base_npc>(); }
    ph_skeleton_params block;
};

// A standing body 1.8 m tall, feet at its origin, at (5, 0, -2): every test point and the aim
// point lie above the floor and within the body, never around its feet.
TEST(npc_sight, pointsOnABodyWithoutAModelLieInsideItsCharacterBox) {
    ASSERT_TRUE(uobject_type_register(uobject_type_of<base_npc>()));
    boxed_npc watcher, body;
    body.block.character.box_center[0] = {0.0f, 0.9f, 0.0f};
    body.block.character.box_size[0] = {0.3f, 0.9f, 0.3f};
    body.world.m[3][0] = 5.0f;
    body.world.m[3][2] = -2.0f;
    const vision_world* w = watcher.ai_vision_world();
    ASSERT_NE(w, nullptr);
    const weak_ref o = body.get_self_ref();
    const vec3f directions[] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0},
                                {-1, 0, 0}, {0, 0, 1}, {0.577f, -0.577f, 0.577f}};
    for (const vec3f& d : directions) {
        for (bool strict : {false, true}) {
            vec3f at{0, 0, 0};
            ASSERT_TRUE(w->pose_point(o, d, strict, nullptr, at));
            EXPECT_GT(at.y, 0.0f) << d.x << " " << d.y << " " << d.z << ": under the floor";
            EXPECT_LT(at.y, 1.8f);
            EXPECT_LE(std::fabs(at.x - 5.0f), 0.3f);
            EXPECT_LE(std::fabs(at.z + 2.0f), 0.3f);
        }
    }
    // Checked where the body was last seen: the same box around that origin.
    const vec3f there{-3.0f, 2.0f, 1.0f};
    vec3f at{0, 0, 0};
    ASSERT_TRUE(w->pose_point(o, vec3f{0, -1, 0}, false, &there, at));
    EXPECT_NEAR(at.y, 2.0f + 0.9f - 0.72f, 1e-4f);
    EXPECT_NEAR(at.x, -3.0f, 1e-4f);
    const vec3f aim = w->visual_reference_point(o);
    EXPECT_NEAR(aim.x, 5.0f, 1e-4f);
    EXPECT_NEAR(aim.y, 0.9f, 1e-4f);
    EXPECT_NEAR(aim.z, -2.0f, 1e-4f);
}

// A model without a head locator looks from the top centre of its box, carried by the body's
// transform (here a half turn, so the box's forward offset lands behind); without a model the eyes
// are the body's own place. Both say no head was found, and every read of a frame shares one
// rebuild.
TEST(npc_sight, withoutAHeadLocatorTheEyesSitAtTheBoxsTopCentre) {
    const uint32_t saved = g_engine.frame;
    boxed_npc n;
    n.world.m[0][0] = -1.0f;
    n.world.m[2][2] = -1.0f;
    n.world.m[3][0] = 10.0f;
    n.world.m[3][2] = 5.0f;
    matrix head;
    EXPECT_FALSE(n.head_matrix(head));
    EXPECT_EQ(head.m[3][0], 10.0f);
    EXPECT_EQ(head.m[3][1], 0.0f);
    EXPECT_EQ(head.m[3][2], 5.0f);
    struct plain_model final : render_model {};
    n.model = ref_ptr<render_model>(new plain_model);
    n.model->box_min = {-0.5f, 0.0f, -0.3f, 0.0f};
    n.model->box_max = {0.5f, 1.8f, 0.7f, 0.0f};
    EXPECT_FALSE(n.head_matrix(head));
    EXPECT_NEAR(head.m[3][0], 10.0f, 1e-5f);
    EXPECT_NEAR(head.m[3][1], 1.8f, 1e-5f);
    EXPECT_NEAR(head.m[3][2], 4.8f, 1e-5f);
    EXPECT_EQ(head.m[2][2], -1.0f) << "the head faces the body's way";
    g_engine.frame = 90;
    const uint32_t before = n.eye_updates;
    for (int reader = 0; reader < 8; ++reader) {
        const vec4f* eye = reader % 2 ? n.eye_row() : n.body_row();
        ASSERT_NE(eye, nullptr);
    }
    EXPECT_EQ(n.eye_updates, before + 1);
    EXPECT_NEAR(n.eye_row()->y, 1.8f, 1e-5f);
    g_engine.frame = 91;
    n.eye_row();
    EXPECT_EQ(n.eye_updates, before + 2) << "the next frame rebuilds";
    g_engine.frame = saved;
}

// Only a living enemy jumps the ray queue: a friend, a side-less body (the player who takes no
// side), an enemy that died, a sight of type 5 (against everyone) and one of no side at all.
TEST(npc_sight, onlyALivingEnemyIsTestedFirst) {
    ASSERT_TRUE(uobject_type_register(uobject_type_of<base_npc>()));
    struct row {
        uint8_t watcher_side, other_side;
        float other_health;
        bool urgent;
    };
    const row rows[] = {
        {1, 2, 1.0f, true},  {1, 1, 1.0f, false}, {1, 0, 1.0f, false},
        {1, 2, 0.0f, false}, {5, 5, 1.0f, true},  {0, 2, 1.0f, false},
    };
    for (const row& r : rows) {
        boxed_npc watcher, other;
        watcher.friend_type = r.watcher_side;
        other.friend_type = r.other_side;
        other.health = r.other_health;
        uint8_t age = 7;
        EXPECT_EQ(watcher.ai_vision_world()->check_priority(watcher, other.get_self_ref(), age), r.urgent)
            << int(r.watcher_side) << " against " << int(r.other_side) << " of health " << r.other_health;
        EXPECT_EQ(age, 7) << "the age stays the pass's";
    }
    boxed_npc watcher;
    watcher.friend_type = 1;
    uint8_t age = 0;
    EXPECT_FALSE(watcher.ai_vision_world()->check_priority(watcher, weak_ref(), age)) << "a gone object";
}

} // namespace
