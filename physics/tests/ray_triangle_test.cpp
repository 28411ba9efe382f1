/*
 * Runs ray_triangle_intersect against one fixed triangle and checks the verdict together with
 * which outputs were written. The outputs are preset to a marker, so the stage of a rejection can
 * be read from them: a parallel ray leaves all three, a bad u leaves v and t, a bad v leaves only
 * t.
 */
#include "physics/world/queries/ray_triangle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Must be a value no case produces. A NaN would not do, because EXPECT_FLOAT_EQ does not find it
// equal to itself.
constexpr float untouched = 99.0f;

struct ray_case {
    const char* what;
    vec3f origin, dir;
    bool hit;
    // Expected outputs; `untouched` where the test must not have written.
    float u, v, t;
};

class ray_triangle_cases : public testing::TestWithParam<ray_case> {};

// The unit right triangle in the z = 0 plane, its fourth components noise the test must ignore.
const ray_triangle_corners unit{{0, 0, 0, 7}, {1, 0, 0, -3}, {0, 1, 0, 5}};

TEST_P(ray_triangle_cases, shouldWriteOnlyWhatTheTestReached) {
    const ray_case& c = GetParam();
    float u = untouched, v = untouched, t = untouched;
    EXPECT_EQ(ray_triangle_intersect(unit, c.origin, c.dir, u, v, t), c.hit);
    EXPECT_FLOAT_EQ(u, c.u);
    EXPECT_FLOAT_EQ(v, c.v);
    EXPECT_FLOAT_EQ(t, c.t);
}

// A negative t still counts as a hit, so callers must check the sign themselves. The back face row
// gives 0.5 because a distance of 1 is divided by a direction of length 2.
INSTANTIATE_TEST_SUITE_P(
    ray_triangle, ray_triangle_cases,
    testing::Values(
        ray_case{"front hit", {0.25f, 0.5f, 2}, {0, 0, -1}, true, 0.25f, 0.5f, 2},
        ray_case{"back face hits too", {0.25f, 0.25f, -1}, {0, 0, 2}, true, 0.25f, 0.25f, 0.5f},
        ray_case{"plane behind the origin", {0.25f, 0.25f, -1}, {0, 0, -1}, true, 0.25f, 0.25f, -1},
        ray_case{"on the edge from B to C", {0.5f, 0.5f, 1}, {0, 0, -1}, true, 0.5f, 0.5f, 1},
        ray_case{
            "parallel to the plane", {0.25f, 0.25f, 1}, {1, 0, 0}, false, untouched, untouched, untouched},
        ray_case{"u just above 1", {1.0001f, 0, 1}, {0, 0, -1}, false, 1.0001f, untouched, untouched},
        ray_case{"u below 0", {-0.5f, 0.25f, 1}, {0, 0, -1}, false, -0.5f, untouched, untouched},
        ray_case{"u + v above 1", {0.6f, 0.6f, 1}, {0, 0, -1}, false, 0.6f, 0.6f, untouched}),
    [](const testing::TestParamInfo<ray_case>& info) {
        std::string n;
        // Test names may hold only letters, digits and underscores and must be unique: "u + v
        // above 1" becomes "u___v_above_1". The cast keeps negative chars out of isalnum, where
        // they are undefined.
        for (const char* p = info.param.what; *p; ++p)
            n += std::isalnum(uint8_t(*p)) ? *p : '_';
        return n;
    });

TEST(ray_triangle, unnormalisedDirectionScalesT) {
    float u = 0, v = 0, t = 0;
    ASSERT_TRUE(ray_triangle_intersect(unit, {0.25f, 0.25f, 4}, {0, 0, -4}, u, v, t));
    EXPECT_FLOAT_EQ(t, 1.0f);
}

} // namespace
