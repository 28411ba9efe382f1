// The turn-around view: straight up for its last two steps, else a turn about the vertical by the
// share of the count run down; the matrices and planes follow the new axes.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/matrix.h"
#include "urender/front/view_state.h"

namespace {

struct turn_case {
    uint32_t a, n;
    vec3f direction, normal;
};

class view_turn : public ::testing::TestWithParam<turn_case> {};

TEST_P(view_turn, theDirectionFollowsTheCounter) {
    const turn_case& c = GetParam();
    view_state v;
    v.position = {1.0f, 2.0f, 3.0f};
    v.projection = matrix::identity();
    v.turn_around(c.a, c.n);
    EXPECT_NEAR(v.direction.x, c.direction.x, 1e-5f);
    EXPECT_NEAR(v.direction.y, c.direction.y, 1e-5f);
    EXPECT_NEAR(v.direction.z, c.direction.z, 1e-5f);
    EXPECT_NEAR(v.normal.x, c.normal.x, 1e-6f);
    EXPECT_NEAR(v.normal.y, c.normal.y, 1e-6f);
    EXPECT_NEAR(dot(v.right, v.direction), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(v.right, v.normal), 0.0f, 1e-5f);
    // The eye goes to the origin, looking down the view's z.
    const vec3f eye = transform_point(v.position, v.view_matrix);
    EXPECT_NEAR(length(eye), 0.0f, 1e-5f);
    const vec3f ahead = transform_point(v.position + v.direction, v.view_matrix);
    EXPECT_NEAR(ahead.z, 1.0f, 1e-5f);
    EXPECT_EQ(v.planes.count, 6u);
}

INSTANTIATE_TEST_SUITE_P(steps, view_turn,
                         ::testing::Values(turn_case{1, 10, {0, 1, 0}, {1, 0, 0}},
                                           turn_case{2, 10, {0, 1, 0}, {1, 0, 0}},
                                           turn_case{10, 10, {0, 0, 1}, {0, 1, 0}},
                                           turn_case{4, 10, {1, 0, 0}, {0, 1, 0}},
                                           turn_case{6, 10, {0, 0, -1}, {0, 1, 0}},
                                           // A count of two or less has no turn to share out: it looks up.
                                           turn_case{5, 2, {0, 1, 0}, {1, 0, 0}}));

} // namespace
