#include <gtest/gtest.h>

#include <cmath>

#include "core/math/vec_types.h"
#include "engine/shell/cengine.h"
#include "game/npc/body/ik_terrain.h"
#include "game/npc/npc_classes.h"

namespace {

uint32_t test_now = 1000;
uint32_t test_clock() {
    return test_now;
}

struct terrain_npc : base_npc {
    terrain_npc() {
        clock = &test_clock;
        health = 100.0f;
        cur_vis_frame = g_engine.frame - 1; // seen last frame
        world = matrix::identity();
        ik_terrain_reset();
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    vec3f terrain_velocity() const override { return velocity; }
    vec3f map_floor_normal() const override { return normal; }
    vec3f velocity{0, 0, 0};
    vec3f normal{0, 1, 0};
};

ik_terrain_tuning wide_band() {
    ik_terrain_tuning t;
    t.clamp_height = 1.0f; // out of the way where a case looks at the rate
    return t;
}

// A contact of (low, high) reported now, with a push a.
void contact(terrain_npc& n, float low, float high, float push_a) {
    n.set_contact(low, high);
    n.activate_push(push_a, 0.0f);
}

// Each row: the contact, the body's speed and push, and the height the new transform gets from y
// 0 with the NPC at height 0 (dt 0.1, smoothing 0.6 over a floor starting at 0).
TEST(npc_terrain, aFreshContactMovesTheHeightAtItsRateWithinTheBand) {
    struct row {
        const char* what;
        float low, high, speed, push_a, clamp;
        float y;
    } rows[] = {
        // floor 0.4 smoothed: 0.16; d 0.16 x up 1; k = ((1.5)^2-1)/(1 x 0.1) = 12.5 -> 10; rise 0.16;
        // change half of it
        {"rising toward the floor", 0.4f, 0.4f, 1.0f, 0.5f, 1.0f, 0.08f},
        // sinking is twice as fast: d -0.16 x 2 -> rise -0.32, half
        {"sinking toward the floor", -0.4f, -0.4f, 1.0f, 0.5f, 1.0f, -0.16f},
        // standing with a push: an infinite quotient clamped to 10
        {"standing with a push", 0.4f, 0.4f, 0.0f, 0.5f, 1.0f, 0.08f},
        // standing without a push: 0/0 is no rate, never a NaN
        {"standing without a push", 0.4f, 0.4f, 0.0f, 0.0f, 1.0f, 0.0f},
        // floors 2 apart: limit 0, nothing toward the floor
        {"floors two apart", 0.0f, 2.0f, 1.0f, 0.5f, 1.0f, 0.0f},
        // the default band of 0.005 around the NPC's height
        {"the clamp band", 0.4f, 0.4f, 1.0f, 0.5f, 0.005f, 0.005f},
        {"the clamp band below", -0.4f, -0.4f, 1.0f, 0.5f, 0.005f, -0.005f},
    };
    for (const row& r : rows) {
        terrain_npc n;
        n.velocity = {r.speed, 0.0f, 0.0f};
        contact(n, r.low, r.high, r.push_a);
        ik_terrain_tuning t = wide_band();
        t.clamp_height = r.clamp;
        float y = 0.0f;
        EXPECT_EQ(n.ik_terrain_height(0.1f, y, 0.0f, t), 1u) << r.what;
        EXPECT_FALSE(std::isnan(y)) << r.what;
        EXPECT_NEAR(y, r.y, 1e-5f) << r.what;
        EXPECT_EQ(n.terrain.push_b, 1.0f) << r.what;
    }
}

// The slope term comes after the band, from the map's normal and the horizontal speed.
TEST(npc_terrain, theSlopeTermIsAddedPastTheBand) {
    terrain_npc n;
    n.velocity = {3.0f, 5.0f, 4.0f}; // horizontal speed 5
    n.normal = {0.6f, 0.8f, 0.0f};
    contact(n, 0.0f, 0.0f, 0.0f);
    ik_terrain_tuning t;
    float y = 0.0f;
    n.ik_terrain_height(0.1f, y, 0.0f, t);
    EXPECT_NEAR(y, 0.2f * 2.0f * 5.0f * 0.1f, 1e-5f); // (1 - 0.8) x 2 x 5 x 0.1
}

// Without a contact within 200 ms, or while IK is held back, the floor follows the transform and
// the last step fades by dt x 0.5; a dead NPC is left alone.
TEST(npc_terrain, staleContactsSuspensionAndDeathLeaveTheFloorToTheTransform) {
    terrain_npc n;
    n.velocity = {1.0f, 0.0f, 0.0f};
    contact(n, 0.4f, 0.4f, 0.5f);
    float y = 0.0f;
    n.ik_terrain_height(0.1f, y, 0.0f, wide_band());
    ASSERT_NEAR(n.terrain.step, 0.08f, 1e-5f);

    test_now += 201; // the contact is now older than 200 ms
    y = 1.0f;
    EXPECT_EQ(n.ik_terrain_height(0.5f, y, 0.0f, wide_band()), 1u);
    EXPECT_NEAR(n.terrain.step, 0.02f, 1e-6f); // 0.08 x 0.5 x 0.5
    EXPECT_EQ(n.terrain.floor_height, 1.0f);
    EXPECT_NEAR(y, 1.02f, 1e-6f);

    n.ik_update = false; // IK not allowed: suspended
    y = 2.0f;
    EXPECT_EQ(n.ik_terrain_height(0.5f, y, 0.0f, wide_band()), 0u);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(n.terrain.floor_height, 2.0f);
    EXPECT_NEAR(n.terrain.step, 0.005f, 1e-6f);

    terrain_npc dead;
    contact(dead, 0.4f, 0.4f, 0.5f);
    dead.health = 0.0f;
    y = 0.0f;
    EXPECT_EQ(dead.ik_terrain_height(0.1f, y, 0.0f, wide_band()), 0u);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(dead.terrain.push_b, 0.0f);

    // A stamp of 200 ms or less is no contact, even at the start of the game.
    test_now = 150;
    terrain_npc early;
    contact(early, 0.4f, 0.4f, 0.5f);
    EXPECT_FALSE(early.ik_contact_fresh());
    test_now = 1000;
}

TEST(npc_terrain, settingInactiveStampsTheTimeAndAResetClearsAll) {
    terrain_npc n;
    test_now = 4000;
    n.set_active(0);
    EXPECT_EQ(n.terrain.inactive_since, 4000u);
    test_now = 5000;
    n.set_active(1);
    EXPECT_EQ(n.terrain.inactive_since, 4000u);
    contact(n, 1.0f, 2.0f, 0.5f);
    n.world.m[3][1] = 3.0f;
    n.ik_terrain_reset();
    EXPECT_EQ(n.terrain.floor_height, 3.0f);
    EXPECT_EQ(n.terrain.contact_time, 0u);
    EXPECT_EQ(n.terrain.active, 0u);
    EXPECT_EQ(n.terrain.push_a, 0.0f);
    test_now = 1000;
}

// The tilt moves the up axis a speed-given share toward the floor's normal and rebuilds an
// orthonormal frame around it, keeping the position; without a fresh contact nothing changes.
TEST(npc_terrain, theTiltLeansTheUpAxisTowardTheFloorsNormal) {
    terrain_npc n;
    n.velocity = {0.0f, 0.0f, 0.0f}; // the least share, 0.05
    n.set_contact(0.0f, 0.0f);
    n.set_floor_normal({1.0f, 0.0f, 0.0f});
    matrix old_m = matrix::identity();
    matrix m = matrix::identity();
    m.m[3][0] = 5.0f;
    n.ik_terrain_orient(old_m, m, {1, 1, 1}, 0.1f);
    const float len = std::sqrt(0.05f * 0.05f + 0.95f * 0.95f);
    EXPECT_NEAR(m.m[1][0], 0.05f / len, 1e-5f);
    EXPECT_NEAR(m.m[1][1], 0.95f / len, 1e-5f);
    const vec3f r{m.m[0][0], m.m[0][1], m.m[0][2]}, u{m.m[1][0], m.m[1][1], m.m[1][2]},
        f{m.m[2][0], m.m[2][1], m.m[2][2]};
    EXPECT_NEAR(dot(r, u), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(f, u), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(f, f), 1.0f, 1e-5f);
    EXPECT_EQ(m.m[3][0], 5.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);

    // A scaled transform keeps its scale on each axis.
    matrix big = matrix::identity();
    for (int i = 0; i < 3; ++i)
        big.m[i][i] = 2.0f;
    n.ik_terrain_orient(old_m, big, {2, 2, 2}, 0.1f);
    EXPECT_NEAR(big.m[1][0] * big.m[1][0] + big.m[1][1] * big.m[1][1] + big.m[1][2] * big.m[1][2], 4.0f,
                1e-4f);

    test_now += 500;
    matrix kept = matrix::identity();
    n.ik_terrain_orient(old_m, kept, {1, 1, 1}, 0.1f);
    EXPECT_EQ(kept.m[1][0], 0.0f);
    test_now = 1000;
}

// Whichever way the body faces and whatever floor it leans to, the rebuilt frame keeps its
// handedness and its heading: a frame built the other way round mirrored the body along its side.
TEST(npc_terrain, theTiltKeepsTheBodysHandednessAndHeading) {
    struct tilt_case {
        float heading_deg;
        vec3f normal;
    };
    for (const tilt_case& c : {tilt_case{0.0f, {0.0f, 1.0f, 0.0f}}, tilt_case{180.0f, {0.0f, 1.0f, 0.0f}},
                               tilt_case{90.0f, {0.0f, 1.0f, 0.0f}}, tilt_case{-135.0f, {0.3f, 0.954f, 0.0f}},
                               tilt_case{180.0f, {0.0f, 0.986f, -0.164f}}}) {
        terrain_npc n;
        n.velocity = {1.5f, 0.0f, 0.0f};
        n.set_contact(0.0f, 0.0f);
        n.set_floor_normal(c.normal);
        const float h = c.heading_deg * 3.14159265f / 180.0f;
        matrix old_m = matrix::identity();
        matrix::set_euler(old_m, 0.0f, h, 0.0f);
        matrix m = old_m;
        n.ik_terrain_orient(old_m, m, {1, 1, 1}, 0.1f);
        const vec3f r{m.m[0][0], m.m[0][1], m.m[0][2]}, u{m.m[1][0], m.m[1][1], m.m[1][2]},
            f{m.m[2][0], m.m[2][1], m.m[2][2]};
        EXPECT_NEAR(dot(r, cross(u, f)), 1.0f, 1e-4f) << c.heading_deg << " degrees";
        // The forward axis turns within the vertical plane of the old one: the heading holds.
        const float flat = std::hypot(f.x, f.z);
        EXPECT_NEAR((f.x * old_m.m[2][0] + f.z * old_m.m[2][2]) / flat, 1.0f, 1e-5f)
            << c.heading_deg << " degrees";
        EXPECT_GT(dot(r, vec3f{old_m.m[0][0], old_m.m[0][1], old_m.m[0][2]}), 0.9f)
            << c.heading_deg << " degrees";
    }
}

// A pending AI position and body heading become the transform once, keeping the axes' lengths;
// the corrected height is taken only while the adaptation is active.
TEST(npc_terrain, pendingMovesAndTheActiveHeightReachTheTransform) {
    terrain_npc n;
    for (int i = 0; i < 3; ++i)
        n.world.m[i][i] = 2.0f;
    n.ai_pos = {1.0f, 2.0f, 3.0f};
    n.body_angles = {0.3f, 3.14159265f / 2.0f, 0.2f};
    n.ai_pos_changed = n.body_angles_changed = true;
    n.apply_pending_move();
    EXPECT_FALSE(n.ai_pos_changed || n.body_angles_changed);
    EXPECT_EQ(n.world.m[3][0], 1.0f);
    EXPECT_EQ(n.world.m[3][2], 3.0f);
    EXPECT_NEAR(n.world.m[2][0], 2.0f, 1e-5f) << "facing +x, still twice as long";
    EXPECT_NEAR(n.world.m[2][2], 0.0f, 1e-5f);
    EXPECT_NEAR(n.world.m[0][2], -2.0f, 1e-5f);
    EXPECT_EQ(n.world.m[1][1], 2.0f);

    terrain_npc m;
    m.velocity = {1.0f, 0.0f, 0.0f};
    m.set_contact(0.4f, 0.4f);
    matrix next = m.world;
    m.apply_terrain(0.1f, m.world, next);
    EXPECT_EQ(next.m[3][1], 0.0f) << "not active: the height stays";
    m.activate_push(0.5f, 0.0f);
    m.apply_terrain(0.1f, m.world, next);
    EXPECT_NEAR(next.m[3][1], 0.005f, 1e-6f) << "active: corrected within the band";
}

} // namespace
