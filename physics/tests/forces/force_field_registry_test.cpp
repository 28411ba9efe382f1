#include <gtest/gtest.h>

#include <vector>

#include "physics/forces/force_field_registry.h"

namespace {

std::vector<uint32_t> applied(std::vector<force_field_reach> r) {
    const uint32_t n = force_field_nearest(r.data(), uint32_t(r.size()));
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(r[i].index);
    return out;
}

TEST(force_field_nearest, thirteenFieldsLeaveOutTheFarthestByGap) {
    std::vector<force_field_reach> r;
    for (uint32_t i = 0; i < 13; ++i) // field 4 lies farthest away
        r.push_back(force_field_reach_of(i, {i == 4 ? 100.0f : float(i), 0, 0},
                                         {i == 4 ? 101.0f : float(i) + 1, 1, 1}, {0, 0, 0}));
    const std::vector<uint32_t> a = applied(r);
    ASSERT_EQ(a.size(), 12u);
    for (uint32_t i : a)
        EXPECT_NE(i, 4u);
    r.pop_back();
    EXPECT_EQ(applied(r), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))
        << "twelve all push, in list order";
}

TEST(force_field_nearest, fieldsAroundTheCameraGoByTheirCentres) {
    std::vector<force_field_reach> r;
    // Two big fields hold the camera at the origin: the one centred 3 away before the one 5 away.
    r.push_back(force_field_reach_of(0, {-5, -10, -10}, {15, 10, 10}, {0, 0, 0}));
    r.push_back(force_field_reach_of(1, {-7, -10, -10}, {13, 10, 10}, {0, 0, 0}));
    EXPECT_EQ(r[0].gap, 0.0f);
    EXPECT_EQ(r[1].gap, 0.0f);
    for (uint32_t i = 2; i < 13; ++i)
        r.push_back(force_field_reach_of(i, {50.0f + float(i), 0, 0}, {51.0f + float(i), 1, 1}, {0, 0, 0}));
    const std::vector<uint32_t> a = applied(r);
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(a[1], 0u);
    EXPECT_EQ(a.back(), 11u) << "the last field, 12, is the farthest";
}

TEST(force_field_oscillation, squareWaveIsAInTheMiddleHalfAndBOutside) {
    const vec4f a{1, 2, 3, 4}, b{-1, -2, -3, -4};
    struct {
        float phase;
        bool is_a;
    } cases[] = {{0.0f, false}, {0.5f, false}, {0.51f, true}, {1.0f, true},
                 {1.49f, true}, {1.5f, false}, {1.9f, false}};
    for (const auto& c : cases) {
        force_field_oscillation o;
        uint32_t seed = 1;
        o.step(c.phase, a, b, 1.0f, oscillation_square, seed);
        EXPECT_EQ(o.value.x, c.is_a ? a.x : b.x) << c.phase;
        EXPECT_EQ(o.value.w, c.is_a ? a.w : b.w) << c.phase;
        EXPECT_EQ(o.in_middle, c.is_a) << c.phase;
    }
    force_field_oscillation wrap;
    uint32_t seed = 1;
    wrap.step(2.25f, a, b, 1.0f, oscillation_square, seed);
    EXPECT_FLOAT_EQ(wrap.phase, 0.25f) << "a whole period comes off";
}

TEST(force_field_oscillation, triangleWaveRampsBetweenTheEnds) {
    const vec4f a{2, 0, 0, 0}, b{-2, 4, 0, 0};
    struct {
        float phase, x, y;
    } cases[] = {{0.0f, 0, 2}, {0.49f, 1.96f, 0.04f}, {1.0f, 0, 2}, {1.5f, -2, 4}, {1.75f, -1, 3}};
    for (uint32_t mode : {0x200u, 0x300u})
        for (const auto& c : cases) {
            force_field_oscillation o;
            uint32_t seed = 1;
            o.step(c.phase, a, b, 1.0f, mode, seed);
            EXPECT_NEAR(o.value.x, c.x, 1e-5f) << c.phase;
            EXPECT_NEAR(o.value.y, c.y, 1e-5f) << c.phase;
        }
}

TEST(force_field_oscillation, randomModeDrawsBetweenTheEndsOnlyWhenCrossingAQuarter) {
    const vec4f a{0, 0, 0, 0}, b{10, 20, 30, 40};
    force_field_oscillation o;
    uint32_t seed = 5;
    o.step(0.6f, a, b, 1.0f, oscillation_random, seed);
    const vec4f drawn = o.value;
    EXPECT_GE(drawn.x, 0.0f);
    EXPECT_LE(drawn.x, 10.0f);
    EXPECT_LE(drawn.w, 40.0f);
    EXPECT_NE(drawn.x / 10, drawn.y / 20) << "each component draws anew";
    o.step(0.2f, a, b, 1.0f, oscillation_random, seed);
    EXPECT_EQ(o.value.x, drawn.x) << "still in the middle half: no new draw";
    o.step(0.8f, a, b, 1.0f, oscillation_random, seed);
    EXPECT_NE(o.value.x, drawn.x);
}

} // namespace
