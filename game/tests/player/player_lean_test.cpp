// The corner lean probe over walls given as planes: the open finds nothing, a flat wall sends the
// extra angle searching and restarting, a wall edge beside the view is found and becomes a lean
// whose weight falls with the distance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/player/controls/player_lean.h"

namespace {

// Walls z = depth in front of an eye at the origin looking along +z, each over an x interval.
struct wall_rays final : lean_ray_source {
    struct wall {
        float depth, x0, x1;
    };
    std::vector<wall> walls;
    float cast(const vec3f& o, const vec3f& d, float length, vec3f& hit) override {
        float best = length;
        for (const wall& w : walls) {
            if (d.z <= 0.0f) continue;
            const float t = (w.depth - o.z) / d.z;
            const float x = o.x + d.x * t;
            if (t > 0.0f && t < best && x >= w.x0 && x <= w.x1) {
                best = t;
                hit = o + d * t;
            }
        }
        return best;
    }
};

lean_limits demo_limits() {
    lean_limits l;
    l.reach = 0.7f;
    l.margin = 0.1f;
    l.lean_angle = 15.0f;
    l.initial_step = 0.05f;
    l.forward = 0.5f;
    l.sideways = 0.4f;
    l.add_forward = 0.1f;
    l.add_sideways = 0.1f;
    l.window_in = 14.0f;
    l.window_out = 28.0f;
    l.max_angle = 28.0f;
    return l;
}

void probe(lean_probe_state& s, wall_rays& rays, int times, bool vertical = false) {
    for (int i = 0; i < times; ++i)
        lean_probe(s, vertical, demo_limits(), {0, 0, 0}, 0.0f, 0.0f, 100.0f, rays);
}

TEST(lean_probe, inTheOpenNothingIsFoundAndNoLeanIsPossible) {
    wall_rays open;
    open.walls.push_back({5.0f, -10.0f, 10.0f}); // beyond the reach
    for (bool vertical : {false, true}) {
        lean_probe_state s;
        probe(s, open, 4, vertical);
        EXPECT_FALSE(s.axis[0].found || s.axis[1].found);
        EXPECT_EQ(s.axis[vertical].extra, 0.0f) << "no search without a wall in reach";
        EXPECT_FALSE(s.blocked);
        const lean_orders o = lean_update(s, demo_limits(), 0, true, false);
        EXPECT_EQ(o.result, lean_orders::impossible);
        EXPECT_EQ(o.start_side, lean_probe_state::side_none);
    }
}

TEST(lean_probe, aFlatWallSearchesAtMostFiveStepsOneWayBeforeStartingOver) {
    wall_rays flat;
    flat.walls.push_back({0.5f, -10.0f, 10.0f});
    lean_probe_state s;
    std::vector<int> counters;
    for (int i = 0; i < 8; ++i) {
        probe(s, flat, 1);
        counters.push_back(s.axis[0].counter);
    }
    EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 2}));
    EXPECT_NEAR(s.axis[0].extra, 8 * 0.05f, 1e-4f) << "the angle keeps growing; only the step starts over";
    EXPECT_FALSE(s.axis[0].found);
    EXPECT_NEAR(s.measured, 0.5f, 1e-3f) << "the wall's distance along its normal";
    EXPECT_TRUE(s.blocked);
    // Blocked ahead with nothing found: the requested lean stops.
    s.requested = lean_probe_state::side_left;
    const lean_orders o = lean_update(s, demo_limits(), 0, true, false);
    EXPECT_EQ(o.result, lean_orders::stop_requested);
    EXPECT_EQ(o.stop_side, lean_probe_state::side_left);
}

TEST(lean_probe, aCoarseStepHalvesWhenTheSearchTurns) {
    // A wall close enough to grow, then gone: the search turns back with half the step.
    wall_rays rays;
    rays.walls.push_back({0.5f, -10.0f, 10.0f});
    lean_probe_state s;
    lean_limits l = demo_limits();
    l.initial_step = 2.0f;
    lean_probe(s, false, l, {0, 0, 0}, 0.0f, 0.0f, 100.0f, rays);
    lean_probe(s, false, l, {0, 0, 0}, 0.0f, 0.0f, 100.0f, rays);
    EXPECT_FLOAT_EQ(s.axis[0].extra, 4.0f);
    // Now the outer rays run their full length beside a short wall right ahead: the search shrinks.
    rays.walls = {{0.5f, -0.02f, 0.02f}};
    lean_probe(s, false, l, {0, 0, 0}, 0.0f, 0.0f, 100.0f, rays);
    EXPECT_FLOAT_EQ(s.axis[0].step, 1.0f);
    EXPECT_FLOAT_EQ(s.axis[0].extra, 3.0f);
    EXPECT_EQ(s.axis[0].counter, -1);
}

// A wall 0.3 m ahead whose edge lies just left of the view: the left inner ray hits it, the left
// outer one passes the edge.
wall_rays edge_ahead(float depth) {
    wall_rays r;
    r.walls.push_back({depth, -depth * std::tan(9.5f * 3.14159265f / 180.0f), 10.0f});
    return r;
}

TEST(lean_probe, aWallEdgeBesideTheViewIsFoundAndLeansTheWeaponToIt) {
    struct row {
        uint8_t weapon_state;
        bool automatic;
        uint8_t start, current;
        int8_t hands;
        bool stop_offsets;
        float weight;
    };
    // 0.3 m of a forward limit of 0.5, widened to 0.6 while a lean runs (24).
    const row rows[] = {
        {0, true, lean_probe_state::side_left, lean_probe_state::side_left, -1, false, 0.6f},
        {24, true, lean_probe_state::side_left, lean_probe_state::side_left, -1, false, 0.5f},
        // Without the automatic lean the key must name the side; none is held.
        {0, false, lean_probe_state::side_none, lean_probe_state::side_none, 0, false, 0.6f},
        // A busy weapon does not start a lean; state 8 stops the camera's.
        {5, true, lean_probe_state::side_none, lean_probe_state::side_none, 0, false, 0.6f},
        {8, true, lean_probe_state::side_none, lean_probe_state::side_none, 0, true, 0.6f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.weapon_state));
        wall_rays rays = edge_ahead(0.3f);
        lean_probe_state s;
        probe(s, rays, 1);
        ASSERT_TRUE(s.axis[0].found);
        EXPECT_EQ(s.found_side, lean_probe_state::side_left);
        EXPECT_EQ(s.axis[0].extra, 0.0f);
        const lean_orders o = lean_update(s, demo_limits(), r.weapon_state, r.automatic, false);
        EXPECT_EQ(o.result, lean_orders::in_range);
        EXPECT_NEAR(o.weight, r.weight, 1e-3f);
        EXPECT_NEAR(o.angle, 9.0f, 0.05f) << "the corner's angle off the view";
        EXPECT_EQ(o.start_side, r.start);
        EXPECT_EQ(s.current, r.current);
        EXPECT_EQ(o.hands_lean, r.hands);
        EXPECT_EQ(o.stop_offsets, r.stop_offsets);
    }
}

TEST(lean_probe, aCornerPastTheLimitsEndsTheLeanAndForgetsIt) {
    wall_rays rays = edge_ahead(0.3f);
    lean_probe_state s;
    probe(s, rays, 1);
    lean_limits l = demo_limits();
    ASSERT_EQ(lean_update(s, l, 0, true, false).start_side, lean_probe_state::side_left);
    // The same corner past a shorter forward limit: out of range.
    l.forward = 0.2f;
    l.add_forward = 0.0f;
    lean_orders o = lean_update(s, l, 24, false, true);
    EXPECT_EQ(o.result, lean_orders::out_of_range);
    EXPECT_EQ(o.stop_side, lean_probe_state::side_none) << "the held key keeps the lean";
    EXPECT_TRUE(s.axis[0].found);
    o = lean_update(s, l, 24, true, false);
    EXPECT_EQ(o.stop_side, lean_probe_state::side_left);
    EXPECT_TRUE(o.stop_offsets && o.hands_reset);
    EXPECT_FALSE(s.axis[0].found || s.axis[1].found);
    EXPECT_EQ(s.current, lean_probe_state::side_none);
    EXPECT_EQ(s.requested, lean_probe_state::side_none);
}

TEST(lean_probe, theSquaredFalloffAndTheNoLimitOptionShapeTheWeight) {
    struct row {
        bool squared, no_limit;
        float weight;
    };
    const row rows[] = {{false, false, 0.6f}, {true, false, 0.36f}, {false, true, 1.0f}};
    for (const row& r : rows) {
        wall_rays rays = edge_ahead(0.3f);
        lean_probe_state s;
        probe(s, rays, 1);
        lean_limits l = demo_limits();
        l.squared_falloff = r.squared;
        l.no_weight_limit = r.no_limit;
        EXPECT_NEAR(lean_update(s, l, 0, true, false).weight, r.weight, 1e-3f) << r.squared << r.no_limit;
    }
}

} // namespace
