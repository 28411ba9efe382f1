#include "urender/lighting/local_lights.h"

#include "core/math/matrix.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/lighting/shadow_atlas.h"
#include "urender/settings/render_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(local_lights, triColourRowsTakeTheSecondFirstAndThirdScaled) {
    light_params p;
    p.flags |= light_flag_tricolour;
    p.second_colour = {0.0f, 0.6f, 0.0f};
    p.colour = {0.9f, 0.3f, 0.0f, 0.5f};
    p.third_colour = {0.0f, 0.0f, 1.2f};
    const float saved = r_specular;
    r_specular = 2.0f;
    const struct {
        const char* what;
        uint32_t flags, quality;
        vec4f scale;
        float desaturate;
        vec4f want[3];
    } cases[] = {
        // Below quality 3 the specular factor follows each colour's own brightness.
        {"plain", 0, 2, {1, 1, 1, 1}, 0.0f, {{0, 0.6f, 0, 0.4f}, {0.9f, 0.3f, 0, 0.8f}, {0, 0, 1.2f, 0.8f}}},
        // The frame's scale (animation, game light scale) reaches all three, alpha too.
        {"scaled",
         0,
         2,
         {0.5f, 1, 2, 0.5f},
         0.0f,
         {{0, 0.6f, 0, 0.4f}, {0.45f, 0.3f, 0, 0.5f}, {0, 0, 2.4f, 1.6f}}},
        // At quality 3 it is the setting itself, times the adjusted alpha when the light asks.
        {"quality 3", 0, 3, {1, 1, 1, 1}, 0.0f, {{0, 0.6f, 0, 2}, {0.9f, 0.3f, 0, 2}, {0, 0, 1.2f, 2}}},
        {"specular from alpha",
         light_flag_specular_alpha,
         3,
         {1, 1, 1, 0.5f},
         0.0f,
         {{0, 0.6f, 0, 1}, {0.9f, 0.3f, 0, 0.5f}, {0, 0, 1.2f, 1}}},
        // Grey by 0.3 r + 0.48 g + 0.22 b.
        {"desaturated",
         0,
         3,
         {1, 1, 1, 1},
         1.0f,
         {{0.288f, 0.288f, 0.288f, 2}, {0.414f, 0.414f, 0.414f, 2}, {0.264f, 0.264f, 0.264f, 2}}},
    };
    for (const auto& k : cases) {
        light_params q = p;
        q.flags |= k.flags;
        const light_tri_colours got = light_tri_colour_rows(q, k.scale, k.desaturate, k.quality);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got.rows[i].x, k.want[i].x, 1e-5f) << k.what << " row " << i;
            EXPECT_NEAR(got.rows[i].y, k.want[i].y, 1e-5f) << k.what << " row " << i;
            EXPECT_NEAR(got.rows[i].z, k.want[i].z, 1e-5f) << k.what << " row " << i;
            EXPECT_NEAR(got.rows[i].w, k.want[i].w, 1e-5f) << k.what << " row " << i;
        }
    }
    r_specular = saved;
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
    // A 50.625 degree view at 16:9 and a near plane at 0.1: its corners lie 0.1795 from the eye, so
    // a sphere of 5 is reached up to 5.05 + 0.1795.
    const struct {
        vec3f eye;
        float fov, aspect;
        bool inside;
    } cases[] = {{{0, 0, 0}, 50.625f, 16.0f / 9.0f, true},     {{4.9f, 0, 0}, 50.625f, 16.0f / 9.0f, true},
                 {{5.22f, 0, 0}, 50.625f, 16.0f / 9.0f, true}, {{5.24f, 0, 0}, 50.625f, 16.0f / 9.0f, false},
                 {{0, 6, 0}, 50.625f, 16.0f / 9.0f, false},    {{5.24f, 0, 0}, 120.0f, 2.0f, true}};
    for (const auto& k : cases)
        EXPECT_EQ(light_volume_touches_near_plane({0, 0, 0}, 5.0f, k.eye, 0.1f, k.fov, k.aspect), k.inside)
            << k.eye.x << " " << k.eye.y << " fov " << k.fov;
}

// Outside the volume the mask marks by its back faces alone and the front faces light; with the
// near plane inside, the front faces' mask unmarks what lies before the volume and the back faces light.
TEST(local_lights, aLightsPassesFollowTheNearPlaneAndTheView) {
    const struct {
        bool near, overdraw;
        std::vector<std::string> passes;
    } cases[] = {
        {false, false, {"mask_cw", "accum"}},
        {true, false, {"mask_cw", "mask_ccw", "accum_bf"}},
        {false, true, {"mask_cw", "overdraw"}},
        {true, true, {"mask_cw", "mask_ccw", "overdraw_bf"}},
    };
    for (const auto& k : cases) {
        const light_pass_list l = light_draw_passes(k.near, k.overdraw);
        std::vector<std::string> got(l.names, l.names + l.count);
        EXPECT_EQ(got, k.passes) << k.near << k.overdraw;
    }
}

namespace {

float plane_side(const vec4f& pl, const vec3f& p) {
    return pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w;
}

} // namespace

// The slices' shapes: the quad light's pyramid and the directional light's box, their planes facing
// out (the light's axis inside, a point past its range outside, every corner on the surface).
TEST(local_lights, sliceShapesBoundTheLight) {
    light_params quad;
    quad.flags = light_quad_shadowed;
    quad.position = {1, 2, 3};
    quad.direction = {0, -1, 0};
    quad.second_axis = {1, 0, 0};
    quad.range = 4;
    quad.cone_angle = 1.4f;
    light_params box = quad;
    box.flags = light_directional_shadowed;
    box.box_size = {2, 3};
    for (const light_params* p : {&quad, &box}) {
        light_slice_shape s;
        ASSERT_TRUE(light_slice_shape_of(*p, s));
        EXPECT_EQ(s.plane_count, p == &quad ? 4u : 6u);
        EXPECT_EQ(s.point_count, p == &quad ? 5u : 8u);
        const vec3f axis = p->position + vec3f{0, -1, 0} * (p->range * 0.5f);
        const vec3f beyond = p->position + vec3f{0, -1, 0} * (p->range * 1.5f);
        const vec3f aside = p->position + vec3f{0, -1, 0} * (p->range * 0.5f) + vec3f{0, 0, 3.5f};
        bool beyond_out = p == &quad, aside_out = false;
        for (uint32_t i = 0; i < s.plane_count; ++i) {
            EXPECT_LT(plane_side(s.planes[i], axis), 0.0f) << i;
            beyond_out |= plane_side(s.planes[i], beyond) > 0.0f;
            aside_out |= plane_side(s.planes[i], aside) > 0.0f;
            for (uint32_t k = 0; k < s.point_count; ++k)
                EXPECT_LE(plane_side(s.planes[i], s.points[k]), 1e-4f) << i << " " << k;
        }
        EXPECT_TRUE(beyond_out);
        EXPECT_TRUE(aside_out);
    }
    // The pyramid's far rectangle: tan(0.7) x 4 to either side of the axis.
    light_slice_shape s;
    ASSERT_TRUE(light_slice_shape_of(quad, s));
    EXPECT_NEAR(std::fabs(s.points[0].x - 1.0f), std::tan(0.7f) * 4.0f, 1e-4f);
    EXPECT_NEAR(s.points[0].y, -2.0f, 1e-5f);
    quad.range = NAN;
    EXPECT_FALSE(light_slice_shape_of(quad, s));
    box.box_size = {0, 3};
    EXPECT_FALSE(light_slice_shape_of(box, s));
}

// Slices start at the shape's nearest depth, or just past the near plane, 0.1 apart up to its far
// depth: a box behind the near plane gives none.
TEST(local_lights, slicesSpanTheShapesDepth) {
    light_params box;
    box.flags = light_directional_shadowed;
    box.direction = {0, 0, 1};
    box.second_axis = {1, 0, 0};
    box.box_size = {2, 2};
    const struct {
        const char* what;
        float from, depth;
        float z0;
        uint32_t count;
    } cases[] = {
        {"a span of 0.25", 5.0f, 0.25f, 5.0f, 3},
        {"a span of 1", 2.0f, 1.0f, 2.0f, 10},
        {"wholly behind the near plane", -5.0f, 4.0f, 0.101f, 0},
        {"reaching past it", -1.0f, 1.35f, 0.101f, 3},
        {"far past the quads one draw takes", 1.0f, 500.0f, 1.0f, light_slice_max},
    };
    for (const auto& k : cases) {
        box.position = {0, 0, k.from};
        box.range = k.depth;
        light_slice_shape s;
        ASSERT_TRUE(light_slice_shape_of(box, s)) << k.what;
        const light_slice_span span = light_slices_of(s, matrix::identity(), 0.1f);
        EXPECT_FLOAT_EQ(span.z0, k.z0) << k.what;
        EXPECT_EQ(span.count, k.count) << k.what;
        EXPECT_FLOAT_EQ(span.lo.x, -1.0f) << k.what;
        EXPECT_FLOAT_EQ(span.hi.y, 1.0f) << k.what;
    }
}

TEST(local_lights, aCubeFacesShadowReachesPastARightAngleByItsMargin) {
    // A face of a shadowed omni light looks down its axis over a right angle; its shadow's
    // projection is widened by the margin, so the face's own rim lies inside its map.
    light_params p;
    p.flags = (p.flags & ~light_flag_type_mask) | light_omni_shadowed;
    p.position = {0.0f, 0.0f, 0.0f};
    p.direction = {0.0f, 0.0f, 1.0f};
    p.second_axis = {1.0f, 0.0f, 0.0f};
    p.range = 10.0f;
    p.cone_angle = 1.5707964f;
    matrix m;
    ASSERT_TRUE(light_projection(p, light_cube_face_margin, m));
    const float half = (1.5707964f + 0.05759587f) * 0.5f;
    const vec4f edge = project({std::sin(half) * 5.0f, 0.0f, std::cos(half) * 5.0f}, m);
    EXPECT_NEAR(std::fabs(edge.x / edge.w) + std::fabs(edge.y / edge.w), 1.0f, 1e-4f);
    const vec4f rim = project({5.0f, 0.0f, 5.0f}, m);
    EXPECT_LT(std::fabs(rim.x / rim.w) + std::fabs(rim.y / rim.w), 0.98f) << "the face's own rim is inside";
}

TEST(local_lights, theSpecularFactorIsTheSettingAtTheTopQualityElseTheColoursShare) {
    const float saved = r_specular;
    r_specular = 0.8f;
    const vec4f c{0.6f, 0.3f, 0.9f, 0.5f};
    const struct {
        uint32_t quality;
        bool alpha;
        float want;
    } cases[] = {
        {3, false, 0.8f}, {3, true, 0.4f}, {2, false, 1.8f * 0.8f / 3.0f}, {0, true, 0.9f * 0.8f / 3.0f}};
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(light_specular_intensity(c, k.alpha, k.quality), k.want)
            << k.quality << " " << k.alpha;
    r_specular = saved;
}
