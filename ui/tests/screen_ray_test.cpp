// The view ray through a point of the screen.
#include "ui/text/screen_ray.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(screen_ray, pointsOfTheViewportGiveTheirNormalisedDirections) {
    const vec3f fwd{0, 0, 1}, up{0, 1, 0}, right{1, 0, 0};
    const float r2 = std::sqrt(0.5f);
    const struct {
        int32_t x, y;
        uint32_t w, h;
        float aspect, fov, distance, sx, sy;
        vec3f want;
    } cases[] = {
        {320, 240, 640, 480, 1.333f, 70, 1, 1, 1, {0, 0, 1}}, // the centre looks ahead
        {320, 0, 640, 480, 1, 90, 1, 1, 1, {0, r2, r2}},      // top centre at 90 degrees: ahead and up
        {640, 240, 640, 480, 1, 90, 3, 1, 1, {r2, 0, r2}},    // the right edge; distance cancels
        {320, 480, 640, 480, 1, 90, 1, 1, 1, {0, -r2, r2}},   // screen y grows downwards
        {160, 120, 640, 480, 1, 90, 1, 2, 2, {0, 0, 1}},      // scaled onto the centre
        {0, 240, 640, 480, 2, 90, 1, 1, 1, {-2 / std::sqrt(5.0f), 0, 1 / std::sqrt(5.0f)}}, // stretched
    };
    for (const auto& c : cases) {
        vec3f out{9, 9, 9};
        ASSERT_TRUE(screen_point_to_dir(out, c.x, c.y, fwd, up, right, c.w, c.h, c.aspect, c.fov, c.distance,
                                        c.sx, c.sy));
        EXPECT_NEAR(out.x, c.want.x, 1e-5f) << c.x << "," << c.y;
        EXPECT_NEAR(out.y, c.want.y, 1e-5f) << c.x << "," << c.y;
        EXPECT_NEAR(out.z, c.want.z, 1e-5f) << c.x << "," << c.y;
    }
    // An empty viewport answers false and leaves the direction alone.
    for (uint32_t w : {0u, 640u}) {
        vec3f out{9, 8, 7};
        EXPECT_FALSE(screen_point_to_dir(out, 1, 1, fwd, up, right, w, w ? 0u : 480u, 1, 90, 1, 1, 1));
        EXPECT_EQ(out.x, 9.0f);
        EXPECT_EQ(out.z, 7.0f);
    }
}

TEST(screen_ray, theCameraRayStartsAtTheViewAndPassesThroughThePixel) {
    view_state view;
    view.position = vec3f{1, 2, 3};
    view.direction = vec3f{0, 0, 1};
    view.normal = vec3f{0, 1, 0};
    view.right = vec3f{1, 0, 0};
    view.vertical_fov = 90.0f;
    const float r2 = std::sqrt(0.5f);
    vec3f origin{9, 9, 9}, dir{9, 9, 9};
    // The window's aspect stands in for the view's -1: the right edge at 90 degrees is 45 degrees
    // off only on a square screen.
    screen_to_world_ray(origin, dir, vec2f{400, 200}, view, 400, 400);
    EXPECT_NEAR(origin.y, 2.0f, 1e-6f);
    EXPECT_NEAR(dir.x, r2, 1e-5f);
    EXPECT_NEAR(dir.z, r2, 1e-5f);
    // No width: along the view; no height: nothing at all.
    screen_to_world_ray(origin, dir, vec2f{400, 0}, view, 0, 400);
    EXPECT_EQ(dir.z, 1.0f);
    origin = dir = vec3f{9, 9, 9};
    screen_to_world_ray(origin, dir, vec2f{400, 0}, view, 400, 0);
    EXPECT_EQ(origin.x, 9.0f);
    EXPECT_EQ(dir.x, 9.0f);
}
