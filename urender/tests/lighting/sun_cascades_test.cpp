// The sun cascades' arithmetic: atlas sizes and quadrants by quality, the near cascades' texel
// lattice fixed to the world, a vertical sun, the far slice at least a unit deep, the far crop and
// the look-ups from view space.
#include "urender/lighting/sun_cascades.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "urender/models/visual.h"

namespace {

vec3f clip_of(const vec3f& p, const matrix& m) {
    const float x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
    const float y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
    const float z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2];
    const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
    return {x / w, y / w, z / w};
}

bool finite(const matrix& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// A camera at p looking along f (horizontal), 60 degrees high, 4:3.
sun_cascade_camera camera_at(const vec3f& p, const vec3f& f, float view_distance = 200.0f) {
    sun_cascade_camera c;
    c.position = p;
    c.forward = f;
    matrix::build_view(c.view, p, f, vec3f{0.0f, 1.0f, 0.0f});
    c.fov_degrees = 60.0f;
    c.aspect = 4.0f / 3.0f;
    c.view_distance = view_distance;
    return c;
}

// The sun as the light server keeps it: 500 units back along its direction from the camera.
sun_cascade_source sun_for(const sun_cascade_camera& c, const vec3f& d) {
    sun_cascade_source s;
    const float l = length(d);
    s.direction = d * (1.0f / l);
    s.position = c.position - s.direction * 500.0f;
    return s;
}

TEST(sun_cascades, atlasSizeAndQuadrantsFollowTheQuality) {
    struct row {
        uint32_t quality, size;
    };
    for (const row& r : {row{0, 1536}, row{1, 2048}, row{2, 2560}, row{3, 3072}}) {
        EXPECT_EQ(sun_atlas_size(r.quality), r.size);
        const uint32_t h = r.size / 2;
        const uint32_t want[3][2] = {{0, 0}, {h, 0}, {h, h}};
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t x = 9, y = 9;
            sun_cascade_quadrant(i, r.size, x, y);
            EXPECT_EQ(x, want[i][0]) << r.quality << " cascade " << i;
            EXPECT_EQ(y, want[i][1]) << r.quality << " cascade " << i;
        }
    }
}

// Wherever the camera goes, a world point lands on the same spot within its texel of the near
// cascades: the lattice is the world's, so shadows do not crawl as the camera moves. A still
// camera gives the very same matrix.
TEST(sun_cascades, nearCascadesKeepTheirTexelLatticeAsTheCameraMoves) {
    sun_cascade_ranges r;
    r.atlas_size = 1536;
    const float h = float(r.atlas_size) / 4.0f;
    const vec3f sun_dir{0.4f, -0.7f, 0.3f};
    const sun_cascade_camera still = camera_at({3.0f, 1.7f, 2.0f}, {0.0f, 0.0f, 1.0f});
    const std::vector<vec3f> points = {{3.0f, 0.0f, 6.0f}, {1.3f, 0.5f, 9.1f}, {5.7f, 1.0f, 4.4f}};
    for (uint32_t i = 0; i < 2; ++i) {
        const matrix a = sun_near_cascade(i, still, sun_for(still, sun_dir), r);
        const matrix again = sun_near_cascade(i, still, sun_for(still, sun_dir), r);
        EXPECT_EQ(std::memcmp(&a, &again, sizeof a), 0);
        for (const vec3f& move :
             {vec3f{0.013f, 0.0f, 0.0f}, vec3f{0.0f, 0.02f, 0.031f}, vec3f{0.7f, 0.0f, -0.4f}}) {
            const sun_cascade_camera moved = camera_at(still.position + move, still.forward);
            const matrix b = sun_near_cascade(i, moved, sun_for(moved, sun_dir), r);
            for (const vec3f& p : points) {
                const vec3f ca = clip_of(p, a), cb = clip_of(p, b);
                const float fa = ca.x * h + h, fb = cb.x * h + h;
                const float ga = -ca.y * h + h, gb = -cb.y * h + h;
                // Whole texels apart, whatever the move.
                EXPECT_NEAR(fa - fb, std::round(fa - fb), 2e-3f) << "cascade " << i;
                EXPECT_NEAR(ga - gb, std::round(ga - gb), 2e-3f) << "cascade " << i;
            }
        }
        // A move under a texel keeps every point in its texel.
        const sun_cascade_camera nudged =
            camera_at(still.position + vec3f{0.001f, 0.0f, 0.0f}, still.forward);
        const matrix n = sun_near_cascade(i, nudged, sun_for(nudged, sun_dir), r);
        for (const vec3f& p : points) {
            const vec3f ca = clip_of(p, a), cn = clip_of(p, n);
            EXPECT_NEAR(ca.x, cn.x, 1e-4f);
            EXPECT_NEAR(ca.y, cn.y, 1e-4f);
        }
    }
}

// The near cascade holds the first metres of the view, the middle one more of it, and both keep
// the point the camera looks at inside.
TEST(sun_cascades, nearCascadesHoldTheirRangeOfTheView) {
    sun_cascade_ranges r;
    const sun_cascade_camera c = camera_at({0.0f, 1.7f, 0.0f}, {1.0f, 0.0f, 0.0f});
    const sun_cascade_source s = sun_for(c, {0.3f, -1.0f, 0.2f});
    struct row {
        uint32_t cascade;
        float inside, outside;
    };
    for (const row& w : {row{0, 5.0f, 40.0f}, row{1, 15.0f, 80.0f}}) {
        const matrix m = sun_near_cascade(w.cascade, c, s, r);
        const vec3f in = clip_of({w.inside, 0.0f, 0.0f}, m), out = clip_of({w.outside, 0.0f, 0.0f}, m);
        EXPECT_LE(std::fabs(in.x), 1.0f) << w.cascade;
        EXPECT_LE(std::fabs(in.y), 1.0f) << w.cascade;
        EXPECT_GE(in.z, 0.0f) << w.cascade;
        EXPECT_LE(in.z, 1.0f) << w.cascade;
        EXPECT_GT(std::fmax(std::fabs(out.x), std::fabs(out.y)), 1.0f) << w.cascade;
    }
}

// A sun straight overhead leaves every cascade a usable basis (the up vector (0, 1, 0) would
// leave none), and the point under the camera inside each.
TEST(sun_cascades, aVerticalSunGivesFiniteCascades) {
    sun_cascade_ranges r;
    const sun_cascade_camera c = camera_at({2.0f, 1.7f, -3.0f}, {0.0f, 0.0f, 1.0f});
    const sun_cascade_source s = sun_for(c, {0.0f, -1.0f, 0.0f});
    const matrix m[3] = {sun_near_cascade(0, c, s, r), sun_near_cascade(1, c, s, r),
                         sun_far_cascade(c, s, r, nullptr)};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(finite(m[i])) << i;
        const vec3f p = clip_of(i < 2 ? vec3f{2.0f, 0.0f, 1.0f} : vec3f{2.0f, 0.0f, 30.0f}, m[i]);
        EXPECT_LE(std::fabs(p.x), 1.0f) << i;
        EXPECT_LE(std::fabs(p.y), 1.0f) << i;
    }
}

// From straight above, the far slice's depth along the view is the cascade's y: a view distance
// short of the mid range still gives a slice of one unit, from the mid range on.
TEST(sun_cascades, aShortViewDistanceLeavesTheFarSliceOneUnitDeep) {
    sun_cascade_ranges r;
    const sun_cascade_camera c = camera_at({0.0f, 1.7f, 0.0f}, {0.0f, 0.0f, 1.0f}, 5.0f);
    const sun_cascade_source s = sun_for(c, {0.0f, -1.0f, 0.0f});
    frustum casters;
    const matrix m = sun_far_cascade(c, s, r, &casters);
    ASSERT_TRUE(finite(m));
    struct row {
        float depth;
        bool inside;
    };
    for (const row& w : {row{15.5f, false}, row{16.05f, true}, row{16.95f, true}, row{17.5f, false}}) {
        const vec3f p = clip_of({0.0f, 0.0f, w.depth}, m);
        EXPECT_EQ(std::fabs(p.x) <= 1.0f && std::fabs(p.y) <= 1.0f, w.inside) << w.depth;
    }
    // The casters' volume holds the slice and what lies above it towards the sun, not what lies
    // beside it.
    ASSERT_GT(casters.count, 0u);
    const auto inside = [&](const vec3f& p) {
        for (uint32_t k = 0; k < casters.count; ++k) {
            const vec4f& q = casters.planes[k].plane;
            if (q.x * p.x + q.y * p.y + q.z * p.z + q.w > 1e-3f) return false;
        }
        return true;
    };
    EXPECT_TRUE(inside({0.0f, 1.7f, 16.5f}));
    EXPECT_TRUE(inside({0.0f, 40.0f, 16.5f}));
    EXPECT_FALSE(inside({0.0f, 1.7f, 30.0f}));
    EXPECT_FALSE(inside({40.0f, 1.7f, 16.5f}));
}

// The crop keeps x and y within [-1, 1] of the map: it narrows to the slice's first 20 units when
// no receiver lies beyond them, and never widens the map for receivers that cover more.
TEST(sun_cascades, theFarCropNarrowsButNeverWidens) {
    sun_cascade_ranges r;
    const sun_cascade_camera c = camera_at({0.0f, 1.7f, 0.0f}, {0.0f, 0.0f, 1.0f}, 300.0f);
    const sun_cascade_source s = sun_for(c, {0.5f, -0.8f, 0.3f});
    const matrix far = sun_far_cascade(c, s, r, nullptr);
    const aabb4 none{{3.4e38f, 3.4e38f, 3.4e38f, 0.0f}, {-3.4e38f, -3.4e38f, -3.4e38f, 0.0f}};
    const matrix near_only = sun_focus_far_cascade(far, c, r, none);
    // The first 20 units fill the cropped map: points there stay inside, one far beyond leaves it.
    for (float depth : {17.0f, 25.0f, 35.0f}) {
        const vec3f p = clip_of({0.0f, 0.0f, depth}, near_only);
        EXPECT_LE(std::fabs(p.x), 1.0f) << depth;
        EXPECT_LE(std::fabs(p.y), 1.0f) << depth;
    }
    const vec3f beyond = clip_of({0.0f, 0.0f, 250.0f}, near_only);
    EXPECT_GT(std::fmax(std::fabs(beyond.x), std::fabs(beyond.y)), 1.0f);
    EXPECT_LE(std::fabs(clip_of({0.0f, 0.0f, 250.0f}, far).x), 1.0f);
    // Receivers wider than the map: the crop clamps to it and leaves x and y as they were.
    const aabb4 wide{{-5.0f, -5.0f, 0.0f, 0.0f}, {5.0f, 5.0f, 1.0f, 0.0f}};
    const matrix same = sun_focus_far_cascade(far, c, r, wide);
    for (const vec3f& p : {vec3f{3.0f, 0.0f, 40.0f}, vec3f{-20.0f, 2.0f, 120.0f}}) {
        EXPECT_NEAR(clip_of(p, same).x, clip_of(p, far).x, 1e-3f);
        EXPECT_NEAR(clip_of(p, same).y, clip_of(p, far).y, 1e-3f);
    }
}

TEST(sun_cascades, casterDepthRangeOverTheBoxCorners) {
    const matrix id = matrix::identity();
    const vec4f empty = caster_depth_range(nullptr, 0, id, id);
    EXPECT_EQ(empty.x, 1e32f);
    EXPECT_EQ(empty.y, -1e32f);
    EXPECT_EQ(empty.z, 0.0f);
    EXPECT_EQ(empty.w, 1.0f);
    const aabb4 boxes[2] = {{{0, 0, 2, 0}, {1, 1, 3, 0}}, {{-1, -1, -4, 0}, {0, 0, 1, 0}}};
    matrix shift = matrix::identity();
    shift.m[3][2] = 10.0f; // the basis moves depths by 10
    const vec4f r = caster_depth_range(boxes, 2, id, shift);
    EXPECT_FLOAT_EQ(r.x, 6.0f);
    EXPECT_FLOAT_EQ(r.y, 13.0f);
}

// A view-space point goes through the inverse view and the cascade into texture coordinates
// (v down) and the scaled, offset depth; the far look-up is moved along the sun's direction.
TEST(sun_cascades, lookUpsMapViewSpaceToTheCascadesTextureCoordinates) {
    const sun_cascade_camera c = camera_at({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f});
    matrix inverse_view;
    ASSERT_TRUE(matrix_inverse(inverse_view, c.view));
    const matrix cascade = sun_ortho(-10.0f, 10.0f, -5.0f, 5.0f, 0.0f, 100.0f);
    const matrix l = sun_cascade_lookup(inverse_view, cascade, 1.5f, -0.25f);
    const vec3f world{6.0f, 0.0f, 50.0f};
    const vec3f view = transform_point(world, c.view);
    const vec3f clip = clip_of(world, cascade);
    const vec3f t = clip_of(view, l);
    EXPECT_NEAR(t.x, 0.5f * clip.x + 0.5f, 1e-5f);
    EXPECT_NEAR(t.y, 0.5f - 0.5f * clip.y, 1e-5f);
    EXPECT_NEAR(t.z, 1.5f * clip.z - 0.25f, 1e-5f);
    const vec3f towards{0.0f, 0.0f, 1.0f};
    const vec3f f = clip_of(view, sun_far_lookup(inverse_view, cascade, 1.0f, 0.0f, towards, -2.0f));
    const vec3f moved = clip_of(transform_point(view + towards * -2.0f, inverse_view), cascade);
    EXPECT_NEAR(f.z, moved.z, 1e-5f);
}

// The slice's corners in world space: the near face (bit 0 clear) at the clip depth -w plane, the
// far face at the view distance.
void slice_corners(const sun_cascade_camera& c, const sun_cascade_ranges& r, vec3f out[8]) {
    const float f = c.view_distance > r.mid_range + 1.0f ? c.view_distance : r.mid_range + 1.0f;
    matrix inv;
    ASSERT_TRUE(matrix_inverse(
        inv, matrix_mul(c.view, sun_slice_projection(c.fov_degrees, c.aspect, r.mid_range, f))));
    for (int i = 0; i < 8; ++i) {
        const float cx = i & 4 ? 1.0f : -1.0f, cy = i & 2 ? -1.0f : 1.0f, cz = i & 1 ? 1.0f : -1.0f;
        out[i] = clip_of({cx, cy, cz}, inv);
    }
}

// The warp puts the slice's near face at x = -1 and its far face at x = +1, every corner within the
// map; straight along or against the sun, or with a focus fraction that leaves no centre of
// projection, the orthographic map stays.
TEST(sun_cascades, theTrapezoidWarpsTheFarSliceIntoTheMap) {
    sun_cascade_ranges r;
    const aabb4 casters[2] = {{{-4, 0, 30, 0}, {4, 12, 38, 0}}, {{10, 0, 80, 0}, {14, 30, 90, 0}}};
    struct row {
        vec3f forward, sun;
    };
    const row rows[] = {{{0.0f, 0.0f, 1.0f}, {0.5f, -0.8f, 0.3f}},
                        {{0.6f, -0.2f, 0.77f}, {-0.3f, -0.9f, 0.1f}},
                        {{1.0f, 0.0f, 0.0f}, {0.0f, -0.7f, -0.7f}}};
    for (const row& w : rows) {
        const vec3f f = w.forward * (1.0f / length(w.forward));
        const sun_cascade_camera c = camera_at({2.0f, 1.7f, -1.0f}, f, 150.0f);
        matrix m = matrix::identity();
        ASSERT_TRUE(sun_trapezoid_far_cascade(c, w.sun, r, 0.4f, casters, 2, m));
        ASSERT_TRUE(finite(m));
        vec3f corners[8], near_c{0, 0, 0}, far_c{0, 0, 0};
        slice_corners(c, r, corners);
        float lo_x = 2.0f, hi_x = -2.0f, top_y = 0.0f;
        for (int i = 0; i < 8; ++i) {
            const vec3f p = clip_of(corners[i], m);
            EXPECT_LE(std::fabs(p.x), 1.0f + 1e-3f) << i;
            EXPECT_LE(std::fabs(p.y), 1.0f + 1e-3f) << i;
            lo_x = std::fmin(lo_x, p.x), hi_x = std::fmax(hi_x, p.x);
            top_y = std::fmax(top_y, std::fabs(p.y));
            (i & 1 ? far_c : near_c) = (i & 1 ? far_c : near_c) + corners[i] * 0.25f;
        }
        // Tight: the top line and the base touch the slice, and so do the side lines.
        EXPECT_NEAR(lo_x, -1.0f, 1e-3f);
        EXPECT_NEAR(hi_x, 1.0f, 1e-3f);
        EXPECT_NEAR(top_y, 1.0f, 1e-3f);
        EXPECT_LT(clip_of(near_c, m).x, -0.5f);
        EXPECT_GT(clip_of(far_c, m).x, 0.5f);
        // The slice's first 20 units along the view get more of the map than the plain
        // orthographic cascade gives them.
        const matrix ortho = sun_far_cascade(c, sun_for(c, w.sun), r, nullptr);
        const vec3f a = c.position + f * r.mid_range, b = c.position + f * (r.mid_range + 20.0f);
        const vec3f wa = clip_of(a, m), wb = clip_of(b, m), oa = clip_of(a, ortho), ob = clip_of(b, ortho);
        EXPECT_GT(std::hypot(wb.x - wa.x, wb.y - wa.y), 1.5f * std::hypot(ob.x - oa.x, ob.y - oa.y));
    }
    const sun_cascade_camera c = camera_at({0.0f, 1.7f, 0.0f}, {0.0f, 0.0f, 1.0f});
    const matrix keep = sun_ortho(-1, 1, -1, 1, 0, 1);
    for (const vec3f& sun : {vec3f{0.0f, -0.1f, -1.0f}, vec3f{0.0f, 0.05f, 1.0f}}) {
        matrix m = keep;
        EXPECT_FALSE(sun_trapezoid_far_cascade(c, sun, r, 0.4f, nullptr, 0, m));
        EXPECT_EQ(std::memcmp(&m, &keep, sizeof m), 0);
    }
    matrix m = keep;
    EXPECT_FALSE(sun_trapezoid_far_cascade(c, {0.5f, -0.8f, 0.3f}, r, 0.8f, nullptr, 0, m));
    EXPECT_EQ(std::memcmp(&m, &keep, sizeof m), 0);
}

// The shafts: strongest with the sun dead ahead, weaker towards the edge, none behind the camera
// or off the screen, and scaled by the console's strength and the environment's intensity.
TEST(sun_cascades, lightShaftsFollowTheSunsPlaceOnTheScreen) {
    const sun_cascade_camera c = camera_at({0.0f, 1.7f, 0.0f}, {0.0f, 0.0f, 1.0f});
    const matrix vp = matrix_mul(c.view, sun_slice_projection(60.0f, 4.0f / 3.0f, 0.1f, 1000.0f));
    const vec3f ahead{0.0f, 0.0f, -1.0f}; // travelling towards the camera: the sun in front of it
    const float full = sun_light_shafts_factor(c.position, c.forward, vp, ahead, 0.333f, 0.6f);
    EXPECT_NEAR(full, 0.333f * 0.6f, 1e-4f);
    const vec3f aside = vec3f{0.4f, 0.0f, -1.0f} * (1.0f / length(vec3f{0.4f, 0.0f, -1.0f}));
    const float weaker = sun_light_shafts_factor(c.position, c.forward, vp, aside, 0.333f, 0.6f);
    EXPECT_GT(weaker, 0.0f);
    EXPECT_LT(weaker, full);
    EXPECT_EQ(sun_light_shafts_factor(c.position, c.forward, vp, {0.0f, 0.0f, 1.0f}, 0.333f, 0.6f), 0.0f);
    EXPECT_EQ(sun_light_shafts_factor(c.position, c.forward, vp, vec3f{-0.8f, 0.0f, -0.6f}, 0.333f, 0.6f),
              0.0f);
    EXPECT_EQ(sun_light_shafts_factor(c.position, c.forward, vp, ahead, 0.333f, 0.0f), 0.0f);
}

// The clouds' shadow maps a point below the clouds to x / r and -y / r of the clouds' own axes,
// depth 0.5 at their plane, and drifts along x by the fraction of the phase.
TEST(sun_cascades, theCloudShadowProjectsAlongTheCloudsDirection) {
    const sun_cascade_camera c = camera_at({5.0f, 1.7f, 2.0f}, {0.0f, 0.0f, 1.0f});
    matrix inverse_view;
    ASSERT_TRUE(matrix_inverse(inverse_view, c.view));
    const vec3f down{0.0f, -1.0f, 0.0f};
    const matrix m0 = sun_cloud_shadow(inverse_view, down, 0.0f, 100.0f, 0.0);
    const matrix m1 = sun_cloud_shadow(inverse_view, down, 0.0f, 100.0f, 3.25);
    const vec3f world_a{0.0f, 0.0f, 0.0f}, world_b{50.0f, 0.0f, 0.0f}, world_c{0.0f, 10.0f, 0.0f};
    const vec3f a = clip_of(transform_point(world_a, c.view), m0);
    const vec3f b = clip_of(transform_point(world_b, c.view), m0);
    const vec3f h = clip_of(transform_point(world_c, c.view), m0);
    // Across the clouds' plane the map moves by half its width over half the extent.
    EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 0.5f, 1e-4f);
    // Height moves only the depth: 500 units below the clouds' origin at 0.5 + 0.0005 z.
    EXPECT_NEAR(h.x, a.x, 1e-4f);
    EXPECT_NEAR(h.y, a.y, 1e-4f);
    EXPECT_NEAR(a.z, 0.5f + 0.0005f * 500.0f, 1e-4f);
    EXPECT_NEAR(h.z - a.z, -0.0005f * 10.0f, 1e-4f);
    const vec3f drift = clip_of(transform_point(world_a, c.view), m1);
    EXPECT_NEAR(drift.x - a.x, 0.25f, 1e-4f);
    EXPECT_NEAR(drift.y, a.y, 1e-4f);
}

// The far cascade drops what lies wholly inside the middle one, its box placed by the entry's
// transform; what straddles the middle volume or lies outside stays. The receivers' box is the one
// of the entries reaching past the mid range.
TEST(sun_cascades, theFarCascadeSkipsTheMiddlesCastersAndFindsItsReceivers) {
    sun_cascade_ranges r;
    const sun_cascade_camera c = camera_at({0.0f, 1.7f, 0.0f}, {0.0f, 0.0f, 1.0f}, 200.0f);
    const sun_cascade_source s = sun_for(c, {0.3f, -0.8f, 0.2f});
    const matrix middle_m = sun_near_cascade(1, c, s, r);
    frustum middle;
    frustum::from_matrix(middle, middle_m, 0x1F);
    frustum::select_test(middle);
    ref_ptr<visual> unit = create_visual(visual_static_part);
    unit->set_box(vec4f{-0.5f, -0.5f, -0.5f, 0}, vec4f{0.5f, 0.5f, 0.5f, 0});
    ref_ptr<visual> long_wall = create_visual(visual_static_part);
    long_wall->set_box(vec4f{-1.0f, 0.0f, 0.0f, 0}, vec4f{1.0f, 3.0f, 120.0f, 0});
    const struct {
        vec3f at;
        visual* v;
        bool dropped;
        bool receiver;
    } rows[] = {
        {{0.0f, 0.5f, 10.0f}, unit.get(), true, false},     // inside the middle cascade
        {{0.0f, 0.5f, 150.0f}, unit.get(), false, true},    // beyond it, past the mid range
        {{0.0f, 0.0f, 5.0f}, long_wall.get(), false, true}, // from inside to far beyond
        {{400.0f, 0.5f, 10.0f}, unit.get(), false, false},  // off to the side, not past the range
    };
    std::vector<matrix_43T> placed(std::size(rows), matrix_43T::identity());
    u_vector<render_item> items;
    for (size_t i = 0; i < std::size(rows); ++i) {
        placed[i].m[0][3] = rows[i].at.x, placed[i].m[1][3] = rows[i].at.y, placed[i].m[2][3] = rows[i].at.z;
        render_item it;
        it.v = rows[i].v;
        it.transform = &placed[i];
        items.push_back(it);
    }
    const matrix far = sun_far_cascade(c, s, r, nullptr);
    const aabb4 receivers = sun_receiver_box(items.data(), items.size(), c.view, far, r.mid_range);
    vec3f lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < std::size(rows); ++i) {
        if (!rows[i].receiver) continue;
        const aabb4 b = sun_item_box(items[i]);
        for (int k = 0; k < 8; ++k) {
            const vec3f p = clip_of(
                {k & 1 ? b.max.x : b.min.x, k & 2 ? b.max.y : b.min.y, k & 4 ? b.max.z : b.min.z}, far);
            lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
            hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        }
    }
    EXPECT_NEAR(receivers.min.x, lo.x, 1e-4f);
    EXPECT_NEAR(receivers.max.y, hi.y, 1e-4f);
    EXPECT_NEAR(receivers.max.z, hi.z, 1e-4f);
    EXPECT_EQ(sun_intracull(items.data(), items.size(), middle), 1u);
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(items[i].removed != 0, rows[i].dropped) << i;
    const aabb4 none = sun_receiver_box(items.data(), 0, c.view, far, r.mid_range);
    EXPECT_GT(none.min.x, none.max.x);
}

} // namespace

namespace {

// A camera at (1, 2, 3) looking along +z (view space is the world moved by -eye), 90 degrees high,
// square, from 0.1 to 100 on a 640 x 512 render; the sun shining forward and down, 1 in 2, so that
// it stands ahead, half-way up the screen's upper half; cascades that only scale the world.
sun_constant_inputs one_camera() {
    sun_constant_inputs in;
    in.view = matrix::identity();
    in.view.m[3][0] = -1.0f, in.view.m[3][1] = -2.0f, in.view.m[3][2] = -3.0f;
    const float n = 0.1f, f = 100.0f;
    in.projection = matrix::identity();
    in.projection.m[2][2] = f / (f - n), in.projection.m[2][3] = 1.0f;
    in.projection.m[3][2] = -n * f / (f - n), in.projection.m[3][3] = 0.0f;
    in.eye = {1.0f, 2.0f, 3.0f};
    in.forward = {0.0f, 0.0f, 1.0f};
    in.far_plane = f;
    in.width = 640, in.height = 512;
    const float r5 = 1.0f / std::sqrt(5.0f);
    in.direction = {0.0f, -r5, -2.0f * r5};
    in.colour = {2.0f, 1.0f, 0.5f};
    in.quality = 2;
    in.specular = 1.5f, in.sun_specular = 0.5f;
    const float scales[3] = {0.5f, 0.25f, 0.1f};
    for (int i = 0; i < 3; ++i) {
        in.cascades[i] = matrix::identity();
        in.cascades[i].m[0][0] = in.cascades[i].m[1][1] = in.cascades[i].m[2][2] = scales[i];
    }
    in.near_scale = 2.0f, in.near_bias = -0.1f, in.far_scale = 3.0f, in.far_bias = 0.2f, in.tsm_bias = 0.5f;
    in.shafts = 1.0f, in.shafts_intensity = 0.7f;
    in.shafts_colour = {0.4f, 0.6f, 0.8f, 1.0f};
    in.cloud_direction = {0.0f, -1.0f, 0.0f};
    in.cloud_angle = 0.0f, in.cloud_extent = 10.0f, in.cloud_phase = 2.25;
    return in;
}

} // namespace

// Every row the sun writes for one camera, each worked out by hand from the camera, the sun and
// the settings: a row taking another's input, a near setting for the far cascade or the wrong
// way along the sun shows here.
TEST(sun_cascades, theFramesSunConstantsForOneCamera) {
    const sun_constant_inputs in = one_camera();
    const sun_constant_rows rows = sun_frame_constants(in);
    const float r5 = 1.0f / std::sqrt(5.0f);
    const struct {
        const char* what;
        vec4f got, want;
    } vectors[] = {
        // The point 500 back along the light, at x 0 and y / w 0.5: the texel centre's half-texel on.
        {"26 sun_position", rows.position, {0.50078125f, 0.2509765625f, 1.00077717f, 1.0f}},
        {"27 sun_direction", rows.direction, {0.0f, r5, 2.0f * r5, 0.0f}},
        // Below the top quality the specular takes the colour's mean: 1.5 x 3.5 / 3 x 0.5.
        {"28 sun_color", rows.colour, {2.0f, 1.0f, 0.5f, 0.875f}},
        {"35 Ldynamic_params", rows.params, {0.01f, 24.0f, 24.0f, 0.7f}},
        // sqrt(0.5) x 2 / sqrt(5) x 0.7 of the shafts' colour.
        {"50 lshafts_color", rows.shafts, {0.17708755f, 0.26563132f, 0.35417510f, 0.44271887f}},
    };
    for (const auto& v : vectors) {
        EXPECT_NEAR(v.got.x, v.want.x, 1e-5f) << v.what;
        EXPECT_NEAR(v.got.y, v.want.y, 1e-5f) << v.what;
        EXPECT_NEAR(v.got.z, v.want.z, 1e-5f) << v.what;
        EXPECT_NEAR(v.got.w, v.want.w, 1e-5f) << v.what;
    }
    // The matrices by where they take the view-space point (0.2, 0.4, 3), the world's (1.2, 2.4, 6).
    const vec3f p{0.2f, 0.4f, 3.0f};
    const struct {
        const char* what;
        const matrix& m;
        vec3f want;
    } matrices[] = {
        {"29 sun_shadow_near", rows.near, {0.8f, -0.1f, 5.9f}},
        {"30 sun_shadow_mid", rows.mid, {0.65f, 0.2f, 2.9f}},
        // Moved half a unit along the light before the far cascade, with its own depth scale.
        {"31 sun_shadow_far", rows.far, {0.56f, 0.39118034f, 1.86583592f}},
        // Straight down from 500 above, 10 units each way, shifted by the phase's quarter.
        {"37 m_shadow", rows.clouds, {0.13f, 0.6f, 0.7488f}},
    };
    for (const auto& m : matrices) {
        const vec3f t = clip_of(p, m.m);
        EXPECT_NEAR(t.x, m.want.x, 1e-5f) << m.what;
        EXPECT_NEAR(t.y, m.want.y, 1e-5f) << m.what;
        EXPECT_NEAR(t.z, m.want.z, 1e-5f) << m.what;
    }
    // The top quality takes the specular as set; a sun behind the camera gives no shafts, and its
    // screen point is the one away from it.
    sun_constant_inputs top = one_camera();
    top.quality = 3;
    EXPECT_FLOAT_EQ(sun_frame_constants(top).colour.w, 0.75f);
    sun_constant_inputs behind = one_camera();
    behind.direction = {0.0f, -r5, 2.0f * r5};
    const sun_constant_rows b = sun_frame_constants(behind);
    EXPECT_EQ(b.shafts.w, 0.0f);
    EXPECT_NEAR(b.position.y, 1.0f - 0.25f + 0.5f / 512.0f, 1e-5f);
}
