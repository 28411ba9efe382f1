#include "urender/lighting/local_lights.h"

#include "core/math/matrix.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/lighting/shadow_atlas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

vec4f project(const vec3f& p, const matrix& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2],
            p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3]};
}

} // namespace

TEST(local_lights, desaturationGoesTowardsAndPastGrey) {
    const vec4f c{1.0f, 0.5f, 0.0f, 0.7f};
    const float grey = 0.3f + 0.24f;
    const struct {
        float d;
        vec4f want;
    } cases[] = {
        {0.0f, c},
        {1.0f, {grey, grey, grey, 0.7f}},
        {2.0f, {2 * grey - 1.0f, 2 * grey - 0.5f, 2 * grey, 0.7f}},
    };
    for (const auto& k : cases) {
        const vec4f got = adjust_light_color(c, k.d);
        EXPECT_NEAR(got.x, k.want.x, 1e-6f) << k.d;
        EXPECT_NEAR(got.y, k.want.y, 1e-6f) << k.d;
        EXPECT_NEAR(got.z, k.want.z, 1e-6f) << k.d;
        EXPECT_EQ(got.w, 0.7f);
    }
}

TEST(local_lights, atlasLookupLeavesTheSquaresRim) {
    // A 256-texel square at (0, 0) of a 1536 atlas: its inner 254 texels span the light's clip space.
    const matrix id = matrix::identity();
    const matrix m = light_atlas_lookup(id, id, 0, 0, 256, 1536);
    const vec4f left = project({-1.0f, 1.0f, 0.25f}, m), right = project({1.0f, -1.0f, 0.75f}, m);
    EXPECT_NEAR(left.x, 1.0f / 1536.0f, 1e-7f);
    EXPECT_NEAR(left.y, 1.0f / 1536.0f, 1e-7f);
    EXPECT_NEAR(right.x - left.x, 254.0f / 1536.0f, 1e-6f);
    EXPECT_NEAR(right.y - left.y, 254.0f / 1536.0f, 1e-6f);
    EXPECT_FLOAT_EQ(left.z, 0.25f);
    // A square further in moves by its place.
    const vec4f moved = project({-1.0f, 1.0f, 0.0f}, light_atlas_lookup(id, id, 512, 256, 256, 1536));
    EXPECT_NEAR(moved.x, 513.0f / 1536.0f, 1e-6f);
    EXPECT_NEAR(moved.y, 257.0f / 1536.0f, 1e-6f);
}

TEST(local_lights, shadowMapSizesAreEvenAndBounded) {
    for (uint32_t q = 0; q < 4; ++q)
        for (float imp : {0.0f, 0.013f, 0.37f, 0.5f, 0.999f, 1.0f, NAN})
            for (float dist : {0.5f, 7.0f, 300.0f}) {
                const uint16_t s = light_shadow_map_size(q, imp, 8.0f, dist, 1536);
                EXPECT_EQ(s % 2, 0);
                EXPECT_GE(s, 32);
                // A third of 1536 bounds every quality.
                EXPECT_LE(s, 512);
            }
    EXPECT_EQ(light_shadow_map_size(0, 1.0f, 8.0f, 1.0f, 1536), 512);
    EXPECT_EQ(light_shadow_map_size(3, 1.0f, 8.0f, 1.0f, 3072), 1024);
}

TEST(local_lights, projectionsMapTheShapeToClipSpace) {
    light_params p;
    p.flags = (p.flags & ~light_flag_type_mask) | light_spot_normal;
    p.position = {0.0f, 5.0f, 0.0f};
    p.direction = {0.0f, -1.0f, 0.0f};
    p.second_axis = {1.0f, 0.0f, 0.0f};
    p.range = 10.0f;
    p.cone_angle = 1.5707964f;
    matrix m;
    ASSERT_TRUE(light_projection(p, 0.0f, m));
    // Straight below at the range: the centre at depth 1; at 45 degrees the cone's edge.
    vec4f c = project({0.0f, -5.0f, 0.0f}, m);
    EXPECT_NEAR(c.x / c.w, 0.0f, 1e-5f);
    EXPECT_NEAR(c.z / c.w, 1.0f, 1e-4f);
    c = project({2.0f, 3.0f, 0.0f}, m);
    EXPECT_NEAR(std::fabs(c.x / c.w) + std::fabs(c.y / c.w), 1.0f, 1e-4f);
    // A directional box: half its width to each side.
    p.flags = (p.flags & ~light_flag_type_mask) | light_directional_shadowed;
    p.box_size = {4.0f, 4.0f};
    ASSERT_TRUE(light_projection(p, 0.0f, m));
    c = project({2.0f, 0.0f, 0.0f}, m);
    EXPECT_NEAR(std::fabs(c.x) + std::fabs(c.y), 1.0f, 1e-5f);
    EXPECT_NEAR(c.z, 0.5f, 1e-5f);
    // Records a light cannot be projected from.
    for (float bad : {0.0f, -1.0f, NAN}) {
        p.range = bad;
        EXPECT_FALSE(light_projection(p, 0.0f, m)) << bad;
    }
}

TEST(local_lights, theNearPlaneCutsAVolumeTheCameraIsIn) {
    const struct {
        vec3f eye;
        bool inside;
    } cases[] = {{{0, 0, 0}, true}, {{4.9f, 0, 0}, true}, {{5.15f, 0, 0}, true}, {{6.0f, 0, 0}, false}};
    for (const auto& k : cases)
        EXPECT_EQ(light_volume_touches_near_plane({0, 0, 0}, 5.0f, k.eye, 0.1f), k.inside) << k.eye.x;
}
