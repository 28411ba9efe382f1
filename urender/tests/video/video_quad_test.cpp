/*
 * Checks the video quad's arithmetic without a device: how it fits an aspect ratio, how the random
 * draws enter its vertices, and where an overlay goes on three screens.
 */
#include <gtest/gtest.h>

#include "urender/video/video_quad.h"

TEST(video_quad, fitsTheAspectRelativeToSixteenByNine) {
    const struct {
        const char* what;
        // The first expected number is the aspect divided by 16:9, so 4:3 gives 0.75 and three
        // screens give 3.
        float aspect, s, s3, f, e, g, h;
    } rows[] = {
        {"16:9", 16.0f / 9.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f},
        {"4:3", 4.0f / 3.0f, 0.75f, 0.0f, 0.875f, 1.142857f, 0.0f, 1.0f},
        {"three 16:9 screens", 16.0f / 3.0f, 3.0f, 1.0f, 3.0f, 1.0f, 0.0f, 1.0f},
    };
    for (const auto& r : rows) {
        const video_quad_values q = video_quad_for(r.aspect, 0, 0);
        EXPECT_NEAR(q.s, r.s, 1e-5f) << r.what;
        EXPECT_NEAR(q.s3, r.s3, 1e-5f) << r.what;
        EXPECT_NEAR(q.f, r.f, 1e-5f) << r.what;
        EXPECT_NEAR(q.e, r.e, 1e-5f) << r.what;
        EXPECT_NEAR(q.g, r.g, 1e-5f) << r.what;
        EXPECT_NEAR(q.h, r.h, 1e-5f) << r.what;
    }
}

TEST(video_quad, noiseAndRandomComeFromTheTwoDraws) {
    const video_quad_values lo = video_quad_for(16.0f / 9.0f, 0, 0);
    const video_quad_values hi = video_quad_for(16.0f / 9.0f, 32767, 32767);
    EXPECT_NEAR(lo.noise, 0.1f + 1.0f, 1e-5f);
    // Floats near 1025 lie about 0.00012 apart, so this tolerance has to be wider than the one for
    // 1.1 above.
    EXPECT_NEAR(hi.noise, 0.1f + 1025.0f, 1e-3f);
    EXPECT_FLOAT_EQ(hi.random, 1.0f);
    video_vertex v[6];
    video_quad_vertices(hi, v);
    EXPECT_EQ(v[0].x, -1.0f);
    EXPECT_EQ(v[2].y, 1.0f);
    EXPECT_EQ(v[5].y, -1.0f);
    // Noise, depth and the right edge are the same on all six vertices.
    for (const video_vertex& c : v) {
        EXPECT_EQ(c.z, 1.0f);
        EXPECT_EQ(c.noise, hi.noise);
        EXPECT_EQ(c.right, hi.h);
    }
}

TEST(video_quad, theOverlayTakesTheMiddleOfThreeScreens) {
    uint32_t left = 0, w = 0;
    EXPECT_FALSE(video_overlay_third(1920, 1080, left, w));
    // A height of zero gives no ratio and must be refused.
    EXPECT_FALSE(video_overlay_third(1920, 0, left, w));
    ASSERT_TRUE(video_overlay_third(5760, 1080, left, w));
    EXPECT_EQ(left, 1920u);
    EXPECT_EQ(w, 1920u);
}
