// The depth copy's visibility test: the share of a square of texels around a projected point that
// lies no nearer than the point.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "urender/scene/occlusion_data.h"

namespace {

// Identity projection: a point's x and y are its place on screen, z its depth.
matrix flat() {
    return matrix::identity();
}

} // namespace

TEST(occlusion_data, theShareOfTheSquareNotInFrontOfThePointIsSeen) {
    occlusion_data d;
    EXPECT_EQ(d.depth_visibility_test(flat(), vec3f{0, 0, 0.5f}, 4.0f), 1.0f) << "no copy yet: all seen";
    // 8 x 4 texels: a wall at depth 0.3 over the left half, the far plane over the right.
    std::vector<float> depths(32);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            depths[y * 8 + x] = x < 4 ? 0.3f : 1.0f;
    ASSERT_TRUE(d.set(8, 4, depths.data()));
    const struct {
        const char* what;
        vec3f at;
        float area, seen;
    } cases[] = {
        {"beside the wall", {0.5f, 0, 0.5f}, 1, 1.0f},
        {"behind the wall", {-0.5f, 0, 0.5f}, 1, 0.0f},
        {"in front of the wall", {-0.5f, 0, 0.2f}, 1, 1.0f},
        {"on its edge: one column of three hidden", {0, 0, 0.5f}, 1, 2.0f / 3.0f},
        {"the square cut at the copy's border", {0.99f, 0, 0.5f}, 2, 1.0f},
        {"wholly off the copy", {3.0f, 0, 0.5f}, 1, 0.0f},
        {"no area: the point's own texel", {-0.5f, 0, 0.5f}, 0, 0.0f},
    };
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(d.depth_visibility_test(flat(), k.at, k.area), k.seen) << k.what;

    // w = z: a point behind the eye is not judged by the copy.
    matrix persp = matrix::identity();
    persp.m[2][3] = 1.0f;
    persp.m[3][3] = 0.0f;
    EXPECT_EQ(d.depth_visibility_test(persp, vec3f{-0.5f, 0, -1.0f}, 1.0f), 1.0f);
    EXPECT_FALSE(d.set(0, 4, depths.data()));
    EXPECT_EQ(d.width(), 8u) << "a refused copy keeps the last";
    // A whole frame's depths are kept, far past 65535 of them.
    std::vector<float> frame(size_t(1280) * 720, 0.25f);
    frame.back() = 0.75f;
    ASSERT_TRUE(d.set(1280, 720, frame.data()));
    EXPECT_EQ(d.depth_at(1279, 719), 0.75f);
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
