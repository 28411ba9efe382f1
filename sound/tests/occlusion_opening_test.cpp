// Sound openings: the square's edges and plane, openings of too few or too many vertices, the
// throughput fades scripts ask for, the reset and the renderer told what it culls by, and the
// throughputs a save keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_sector_query.h"
#include "sound/occlusion/occlusion_opening.h"
#include "testing/archive_bytes.h"

namespace {

// Three rows of four: the left 3 x 3 part turns and scales, the last column moves.
const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
// Counter-clockwise seen from +z, which is why the plane built from it faces +z; the opposite
// order would turn the normal round.
const vec3f square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST(occlusion_openings, aSquaresEdgesAndPlane) {
    occlusion_opening o;
    // Scales by 2 and moves to (4, -2, 1). The edges checked below keep the square's own
    // coordinates: the frame goes into the matrices and does not move the vertices.
    const float moved[3][4] = {{2, 0, 0, 4}, {0, 2, 0, -2}, {0, 0, 2, 1}};
    o.build(str_shared("door"), square, 4, moved, true);
    EXPECT_TRUE(o.closed());
    EXPECT_EQ(o.vertex_count(), 4u);
    EXPECT_FLOAT_EQ(o.edges[0].midpoint.x, 0.5f);
    EXPECT_FLOAT_EQ(o.edges[0].midpoint.y, 0.0f);
    EXPECT_FLOAT_EQ(o.edges[0].direction.x, 1.0f);
    EXPECT_FLOAT_EQ(o.edges[0].half_length, 0.5f);
    EXPECT_FLOAT_EQ(o.edges[3].direction.y, -1.0f) << "the last edge back to the first vertex";
    EXPECT_NEAR(o.normal.z, 1.0f, 1e-6f);
    EXPECT_NEAR(o.normal.x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(o.d, 0.0f);
    // to_local undoes to_world: the frame's origin goes back to 0.
    const float* r = o.to_local[0];
    // The inverse's first row is 0.5, 0, 0, -2, so this is 0.5 x 4 - 2 = 0.
    EXPECT_FLOAT_EQ(r[0] * 4 + r[1] * -2 + r[2] * 1 + r[3], 0.0f);
    EXPECT_FLOAT_EQ(o.to_local[0][0], 0.5f);
    EXPECT_FLOAT_EQ(o.smooth, 1.0f);
    EXPECT_EQ(o.geom_culling, 1u);
}

TEST(occlusion_openings, fewVerticesLeaveAZeroPlaneAndSevenIsTheMost) {
    // The first seven points lie in z = 0 and the last two do not, so a count of 9 has to stop at
    // seven.
    const vec3f many[9] = {{0, 0, 0}, {1, 0, 0},  {2, 1, 0}, {2, 2, 0}, {1, 3, 0},
                           {0, 3, 0}, {-1, 2, 0}, {5, 5, 5}, {6, 6, 6}};
    struct row {
        uint32_t count, kept;
        bool plane;
    } rows[] = {{0, 0, false}, {2, 2, false}, {3, 3, true}, {7, 7, true}, {9, 7, true}};
    for (const row& c : rows) {
        occlusion_opening o;
        o.build(str_shared("w"), many, c.count, identity, false);
        EXPECT_EQ(o.vertex_count(), c.kept) << c.count;
        EXPECT_EQ(o.normal.z != 0.0f, c.plane) << c.count;
        // Fewer than three vertices enclose no area to take a normal from, and dividing by its
        // zero length would give NaN.
        EXPECT_TRUE(std::isfinite(o.normal.x) && std::isfinite(o.d)) << c.count;
    }
    occlusion_opening two;
    two.build(str_shared("slit"), many, 2, identity, false);
    EXPECT_FLOAT_EQ(two.edges[1].direction.x, -1.0f) << "two vertices: there and back";
    occlusion_opening singular;
    // The 3 x 3 part is all zero, so its determinant is 0 and it has no inverse; to_local must
    // still hold finite numbers.
    const float flat[3][4] = {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}};
    singular.build(str_shared("s"), square, 4, flat, false);
    EXPECT_FLOAT_EQ(singular.to_local[1][1], 1.0f) << "a singular frame inverts to the identity";
}

// Keeps each call in order, so a test can check which openings were reported as well as their
// values.
struct recorded_portals final : sound_sector_query {
    std::vector<std::pair<uint16_t, float>> given;
    uint16_t sector_at(const vec3f&) override { return 0; }
    uint16_t sector_count() override { return 1; }
    void portal_value(uint16_t p, float v) override { given.emplace_back(p, v); }
};

// yard_door becomes opening 0 and window opening 1: the tests below read them by the order in
// which they were added.
struct openings : ::testing::Test {
    sound_manager sm;
    recorded_portals renderer;
    void SetUp() override {
        occlusion_opening o;
        o.build(str_shared("yard_door"), square, 4, identity, false);
        ASSERT_TRUE(sm.add_opening(o));
        o.build(str_shared("window"), square, 4, identity, false);
        ASSERT_TRUE(sm.add_opening(o));
        sm.set_sector_query(&renderer);
    }
    bool fade(const char* name, float value, float seconds, bool culling = true) {
        const str_shared n(name);
        return sm.set_portal_throughput(&n, value, seconds, culling);
    }
};

TEST_F(openings, fadesAreClampedToAMillisecondAndAThousandSeconds) {
    EXPECT_FALSE(fade("cellar", 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(sm.opening(0)->target, 1.0f) << "an unknown name changes nothing";
    struct row {
        // The speed is (target - smooth) / seconds, with seconds held to 0.001..1000 and the
        // target to 0..1. No step runs between the rows, so smooth stays at 1: 0.5 in -1 s gives
        // -0.5 / 0.001 = -500.
        float value, seconds, target, speed;
    } rows[] = {{0.0f, 0.0f, 0.0f, -1000.0f},
                {0.0f, 5000.0f, 0.0f, -0.001f},
                {-3.0f, 2.0f, 0.0f, -0.5f},
                {1.0f, 2.0f, 1.0f, 0.0f},
                {0.5f, -1.0f, 0.5f, -500.0f}};
    for (const row& r : rows) {
        ASSERT_TRUE(fade("yard_door", r.value, r.seconds));
        EXPECT_FLOAT_EQ(sm.opening(0)->target, r.target) << r.seconds;
        // The tolerance scales with the speed. For the row already at its target it is 0, so that
        // speed must be exactly 0.
        EXPECT_NEAR(sm.opening(0)->speed, r.speed, std::fabs(r.speed) * 1e-5f) << r.seconds;
    }
    ASSERT_TRUE(fade("yard_door", 0.0f, 2.0f, false));
    sm.step_portals(1.0f);
    EXPECT_FLOAT_EQ(sm.opening(0)->smooth, 0.5f);
    // At -0.5 a second, 1.5 s from 0.5 would end at -0.25. The step has to stop at the target and
    // clear the speed.
    sm.step_portals(1.5f);
    EXPECT_FLOAT_EQ(sm.opening(0)->smooth, 0.0f) << "stops exactly at its target";
    EXPECT_FLOAT_EQ(sm.opening(0)->speed, 0.0f);
    for (const auto& g : renderer.given)
        EXPECT_EQ(g.first, 1u) << "only the culling opening goes to the renderer";
    // yard_door stands at 0 with its culling off here, so the reset has both values to change.
    sm.reset_portal_throughputs();
    for (uint32_t i = 0; i < sm.opening_count(); ++i) {
        EXPECT_FLOAT_EQ(sm.opening(i)->smooth, 1.0f);
        EXPECT_EQ(sm.opening(i)->geom_culling, 1u);
    }
}

TEST_F(openings, aSaveKeepsEachThroughput) {
    // The speed is (0.25 - 1) / 4 = -0.1875, so one second later smooth is 0.8125: a fade caught
    // midway, with target, smooth and speed all different.
    ASSERT_TRUE(fade("window", 0.25f, 4.0f, false));
    sm.step_portals(1.0f);
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        archive_stream::flag_string_table, [&](archive_stream& w) { sm.save_state(w); });
    sound_manager back;
    occlusion_opening o;
    o.build(str_shared("yard_door"), square, 4, identity, false);
    back.add_opening(o);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    r->mute_failures();
    // A level holding fewer openings than the save takes the ones both hold, in order.
    const str_shared door("yard_door");
    // Moves the door away from the saved value first, so that reading 1 back shows that the load
    // wrote it.
    ASSERT_TRUE(back.set_portal_throughput(&door, 0.5f, 0.001f, true));
    back.step_portals(1.0f);
    ASSERT_TRUE(back.load_state(*r)) << "a level of one opening";
    ASSERT_EQ(back.opening_count(), 1u);
    EXPECT_FLOAT_EQ(back.opening(0)->target, 1.0f) << "the saved doorway, open";
    EXPECT_FLOAT_EQ(back.opening(0)->smooth, 1.0f);
    o.build(str_shared("window"), square, 4, identity, false);
    back.add_opening(o);
    recorded_portals seen;
    back.set_sector_query(&seen);
    r = test_support::archive_reader(bytes);
    ASSERT_TRUE(back.load_state(*r));
    EXPECT_FLOAT_EQ(back.opening(1)->target, 0.25f);
    EXPECT_FLOAT_EQ(back.opening(1)->smooth, sm.opening(1)->smooth);
    EXPECT_FLOAT_EQ(back.opening(1)->speed, sm.opening(1)->speed);
    EXPECT_EQ(back.opening(1)->geom_culling, 0u);
    // Unlike a step, a load reports both openings, culling or not: window stands at 0.8125 but is
    // given to the renderer as 1.
    ASSERT_EQ(seen.given.size(), 2u);
    EXPECT_FLOAT_EQ(seen.given[1].second, 1.0f) << "an opening the renderer does not cull by is open to it";
}

} // namespace
