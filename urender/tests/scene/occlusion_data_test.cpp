// The depth copy's tests: the weighted share of a window of texels around a projected point that
// lies beyond the point, and the light volumes' shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "urender/scene/occlusion_data.h"

namespace {

// Identity projection: a point's x and y are its place on screen, z its depth.
matrix flat() {
    return matrix::identity();
}

} // namespace

TEST(occlusion_data, theWeightedShareOfTheWindowBehindThePointIsSeen) {
    occlusion_data d;
    EXPECT_EQ(d.visible_fraction(flat(), vec3f{0, 0, 0.5f}, 4.0f), 1.0f) << "no copy yet: all seen";
    // 8 x 4 texels: a wall at depth 0.3 over the left half, the far plane over the right.
    std::vector<float> depths(32);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            depths[y * 8 + x] = x < 4 ? 0.3f : 1.0f;
    ASSERT_TRUE(d.set(8, 4, depths.data()));
    // Radius 1 on 8 x 4: three columns of one row; the middle weighs 1, its neighbours 1/2.
    const struct {
        const char* what;
        vec3f at;
        float radius, seen;
    } cases[] = {
        {"beside the wall", {0.5f, 0, 0.5f}, 1, 1.0f},
        {"behind the wall", {-0.5f, 0, 0.5f}, 1, 0.0f},
        {"in front of the wall", {-0.5f, 0, 0.2f}, 1, 1.0f},
        {"at the wall's own depth", {-0.5f, 0, 0.3f}, 1, 0.0f},
        {"on its edge: the hidden column weighs half the middle", {0, 0, 0.5f}, 1, 0.75f},
        {"the window cut at the copy's border", {0.99f, 0, 0.5f}, 2, 1.0f},
        {"wholly off the copy", {3.0f, 0, 0.5f}, 1, 0.0f},
        {"no radius: the point's own texel", {-0.5f, 0, 0.5f}, 0, 0.0f},
        {"a wide window over both halves, rows above and below too", {0, 0, 0.5f}, 4, -1.0f},
    };
    for (const auto& k : cases) {
        const float f = occlusion_visible_fraction(d, k.at, k.radius, flat());
        if (k.seen >= 0.0f)
            EXPECT_FLOAT_EQ(f, k.seen) << k.what;
        else
            EXPECT_TRUE(f > 0.5f && f < 1.0f) << k.what << ": " << f;
    }

    // w = z: a source behind the eye is not in sight, whatever the copy holds.
    matrix persp = matrix::identity();
    persp.m[2][2] = 0.5f;
    persp.m[2][3] = 1.0f;
    persp.m[3][3] = 0.0f;
    EXPECT_EQ(d.visible_fraction(persp, vec3f{0.5f, 0, -1.0f}, 1.0f), 0.0f);
    EXPECT_GT(d.visible_fraction(persp, vec3f{0.5f, 0, 1.0f}, 1.0f), 0.0f) << "the same source before it";
    EXPECT_FALSE(d.set(0, 4, depths.data()));
    EXPECT_EQ(d.width(), 8u) << "a refused copy keeps the last";
    // A whole frame's depths are kept, far past 65535 of them.
    std::vector<float> frame(size_t(1280) * 720, 0.25f);
    frame.back() = 0.75f;
    ASSERT_TRUE(d.set(1280, 720, frame.data()));
    EXPECT_EQ(d.depth_at(1279, 719), 0.75f);
}

// A box shows only where a stored depth lies strictly beyond its nearest (widened) depth: the
// copy at exactly that depth hides it, a hair beyond lets it show; a box off the copy never shows.
TEST(occlusion_data, aBoxShowsOnlyBeforeTheStoredDepth) {
    const vec3f lo{-0.25f, -0.25f, 0.5f}, hi{0.25f, 0.25f, 0.7f};
    const float nearest = lo.z - 0.05f;
    const struct {
        const char* what;
        float stored;
        vec3f lo, hi;
        bool shows;
    } cases[] = {
        {"the copy at the box's nearest depth", nearest, lo, hi, false},
        {"the copy a hair beyond it", std::nextafter(nearest, 1.0f), lo, hi, true},
        {"the copy before the box", 0.2f, lo, hi, false},
        {"a box off the copy", 1.0f, {3.0f, 0.0f, 0.5f}, {3.5f, 0.5f, 0.7f}, false},
    };
    for (const auto& k : cases) {
        occlusion_data d;
        std::vector<float> depths(16 * 16, k.stored);
        ASSERT_TRUE(d.set(16, 16, depths.data()));
        EXPECT_EQ(occlusion_test_bounds(d, k.lo, k.hi, flat()), k.shows) << k.what;
    }
}

// The render thread replaces the copy (each time at another size) while water adds on the pool's
// workers test against it: a test reads one whole copy, the old or the new, never freed memory
// (the sanitizers watch the reads).
TEST(occlusion_data_mt, testsRunWhileTheCopyIsReplaced) {
    occlusion_data d;
    std::vector<float> near_depths(64 * 64, 0.0f), far_depths(32 * 32, 1.0f);
    ASSERT_TRUE(d.set(64, 64, near_depths.data()));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> done{0};
    std::vector<std::thread> testers;
    for (int t = 0; t < 3; ++t)
        testers.emplace_back([&] {
            const vec4f square[4] = {{-0.5f, -0.5f, 0.5f, 1},
                                     {0.5f, -0.5f, 0.5f, 1},
                                     {0.5f, 0.5f, 0.5f, 1},
                                     {-0.5f, 0.5f, 0.5f, 1}};
            while (!stop.load(std::memory_order_relaxed)) {
                (void)d.test_bounds({-0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, flat());
                (void)d.test_polygon(square, 4, flat());
                done.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (int i = 0; i < 200; ++i) {
        if (i & 1)
            ASSERT_TRUE(d.set(64, 64, near_depths.data()));
        else
            ASSERT_TRUE(d.set(32, 32, far_depths.data()));
    }
    while (done.load() < 100)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : testers)
        t.join();
    d.clear();
    EXPECT_TRUE(d.test_bounds({-0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, flat())) << "no copy: all seen";
}

namespace {

constexpr float vt_near = 0.1f, vt_far = 100.0f;
constexpr uint32_t vt_size = 24;

// The eye at the origin looking along +z; x and y over z span the picture.
matrix eye_projection() {
    matrix p{};
    p.m[0][0] = 1.0f, p.m[1][1] = 1.0f;
    p.m[2][2] = vt_far / (vt_far - vt_near), p.m[2][3] = 1.0f;
    p.m[3][2] = -vt_near * vt_far / (vt_far - vt_near);
    return p;
}
float depth_of(float z) {
    return vt_far / (vt_far - vt_near) * (1.0f - vt_near / z);
}

// Columns: the world's direction of the shape's x, y, z axes (scaled), then its origin.
matrix_43T volume_of(vec3f ax, vec3f ay, vec3f az, vec3f o) {
    matrix_43T v;
    const vec3f c[4] = {ax, ay, az, o};
    for (int k = 0; k < 4; ++k)
        v.m[0][k] = c[k].x, v.m[1][k] = c[k].y, v.m[2][k] = c[k].z;
    return v;
}

bool inside_shape(occlusion_data::volume_shape s, vec3f p) {
    switch (s) {
    case occlusion_data::volume_sphere:
        return dot(p, p) <= 0.25f;
    case occlusion_data::volume_cone:
        return p.z >= 0 && p.z <= 1 && p.x * p.x + p.y * p.y <= 0.25f * p.z * p.z;
    case occlusion_data::volume_face:
        return std::fabs(p.x) <= p.z && std::fabs(p.y) <= p.z && dot(p, p) <= 0.25f;
    default:
        return std::fabs(p.x) <= 0.5f && std::fabs(p.y) <= 0.5f && std::fabs(p.z) <= 0.5f;
    }
}

// The nearest depth at which the texel's ray meets the shape, found by marching (0: a miss).
float marched_z(occlusion_data::volume_shape s, const matrix_43T& v, uint32_t x, uint32_t y) {
    const float cx = (float(x) + 0.5f) * 2.0f / vt_size - 1.0f,
                cy = 1.0f - (float(y) + 0.5f) * 2.0f / vt_size;
    // The shape's own space: solve the 3 x 3 system by Cramer's rule.
    const vec3f a{v.m[0][0], v.m[1][0], v.m[2][0]}, b{v.m[0][1], v.m[1][1], v.m[2][1]},
        c{v.m[0][2], v.m[1][2], v.m[2][2]}, o{v.m[0][3], v.m[1][3], v.m[2][3]};
    const float det = dot(a, cross(b, c));
    for (float z = vt_near; z < 15.0f; z += 0.005f) {
        const vec3f q = vec3f{cx * z, cy * z, z} - o;
        const vec3f p{dot(q, cross(b, c)) / det, dot(a, cross(q, c)) / det, dot(a, cross(b, q)) / det};
        if (inside_shape(s, p)) return z;
    }
    return 0.0f;
}

} // namespace

// Each light shape stands before a wall that covers exactly its own outline, a little in front of
// the shape's nearest point along every texel's ray and far away elsewhere: the shape is hidden,
// though its bounding box shows beside it. One texel of that wall moved behind the shape lets it show.
TEST(occlusion_data, lightVolumesShowOnlyThroughTheirOwnShape) {
    const float h = 0.70710678f;
    const struct {
        const char* what;
        occlusion_data::volume_shape shape;
        matrix_43T v;
    } cases[] = {
        {"sphere", occlusion_data::volume_sphere,
         volume_of({3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {0.4f, 0.2f, 7})},
        {"cone seen from its apex", occlusion_data::volume_cone,
         volume_of({2, 0, 0}, {0, 2, 0}, {0, 0, 3}, {0, 0, 4})},
        {"cone seen from the side", occlusion_data::volume_cone,
         volume_of({0, 2, 0}, {0, 0, 2}, {4, 0, 0}, {-2, 0.3f, 6})},
        {"cone seen from beyond its base", occlusion_data::volume_cone,
         volume_of({2, 0, 0}, {0, 2, 0}, {0, 0, -3}, {0, 0, 9})},
        {"cube face", occlusion_data::volume_face, volume_of({4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {0, -0.5f, 5})},
        {"cube face turned", occlusion_data::volume_face,
         volume_of({0, 0, 4}, {0, 4, 0}, {-4, 0, 0}, {2, 0, 6})},
        {"box turned", occlusion_data::volume_box,
         volume_of({2 * h, 0, 2 * h}, {0, 2, 0}, {-3 * h, 0, 3 * h}, {0.5f, 0, 8})},
    };
    const matrix vp = eye_projection();
    for (const auto& k : cases) {
        std::vector<float> depths(vt_size * vt_size, depth_of(60.0f));
        uint32_t covered = 0, first = 0;
        for (uint32_t y = 0; y < vt_size; ++y)
            for (uint32_t x = 0; x < vt_size; ++x)
                if (const float z = marched_z(k.shape, k.v, x, y); z > 0.0f) {
                    depths[y * vt_size + x] = depth_of(z - 0.05f);
                    if (!covered++) first = y * vt_size + x;
                }
        ASSERT_GT(covered, 4u) << k.what;
        occlusion_data d;
        EXPECT_TRUE(d.test_volume(k.shape, k.v, vp)) << k.what << ": no copy yet";
        ASSERT_TRUE(d.set(vt_size, vt_size, depths.data()));
        EXPECT_FALSE(d.test_volume(k.shape, k.v, vp)) << k.what;
        vec3f lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (int c = 0; c < 8; ++c) {
            const vec3f p{c & 1 ? 0.5f : -0.5f, c & 2 ? 0.5f : -0.5f, c & 4 ? 1.0f : -0.5f};
            const vec3f w{k.v.m[0][0] * p.x + k.v.m[0][1] * p.y + k.v.m[0][2] * p.z + k.v.m[0][3],
                          k.v.m[1][0] * p.x + k.v.m[1][1] * p.y + k.v.m[1][2] * p.z + k.v.m[1][3],
                          k.v.m[2][0] * p.x + k.v.m[2][1] * p.y + k.v.m[2][2] * p.z + k.v.m[2][3]};
            lo = {std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)};
            hi = {std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)};
        }
        EXPECT_TRUE(d.test_bounds(lo, hi, vp)) << k.what << ": its bounding box shows";
        // The far texels beside the outline: the bounding box shows, the shape does not.
        depths[first] = depth_of(marched_z(k.shape, k.v, first % vt_size, first / vt_size) + 0.05f);
        ASSERT_TRUE(d.set(vt_size, vt_size, depths.data()));
        EXPECT_TRUE(d.test_volume(k.shape, k.v, vp)) << k.what << ": one texel behind the shape";
    }
}

// A volume around the eye: each ray starts inside it, so any texel with a stored depth above 0 lets
// it show; a shape wholly off the picture or behind the eye is hidden.
TEST(occlusion_data, lightVolumesAroundTheEyeAndOffThePicture) {
    const matrix vp = eye_projection();
    std::vector<float> zero(vt_size * vt_size, 0.0f), near(vt_size * vt_size, 0.0f);
    occlusion_data d;
    const matrix_43T around = volume_of({4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {0.3f, 0, 0.5f});
    ASSERT_TRUE(d.set(vt_size, vt_size, zero.data()));
    EXPECT_FALSE(d.test_volume(occlusion_data::volume_sphere, around, vp)) << "stored depth 0 everywhere";
    std::fill(near.begin(), near.end(), 0.0f);
    near[7 * vt_size + 9] = 1e-6f;
    ASSERT_TRUE(d.set(vt_size, vt_size, near.data()));
    EXPECT_TRUE(d.test_volume(occlusion_data::volume_sphere, around, vp)) << "one texel above 0";
    EXPECT_TRUE(d.test_volume(occlusion_data::volume_box, around, vp));
    std::vector<float> open(vt_size * vt_size, 1.0f);
    ASSERT_TRUE(d.set(vt_size, vt_size, open.data()));
    EXPECT_FALSE(d.test_volume(occlusion_data::volume_sphere,
                               volume_of({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {30, 0, 5}), vp))
        << "off the picture";
    EXPECT_FALSE(
        d.test_volume(occlusion_data::volume_box, volume_of({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -5}), vp))
        << "behind the eye";
}
