// Render size, clip-plane words and the view utilities.
#include <gtest/gtest.h>

#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/settings/render_size.h"

#include <cstring>

namespace {

// The two commands fill exactly 13 words: the viewport takes an opcode and six values (words 0 to
// 6), the constant an opcode, its number and four floats (words 7 to 12). The floats begin with
// the reciprocals of the size, 1 / 1280 = 0.00078125 and 1 / 720 = 0.00138889.
TEST(render_size, setRecordsTheViewportAndThePixelSizeConstant) {
    rbackend backend;
    render_cmd_list list(backend);
    set_render_size(list, 1280, 720);
    EXPECT_EQ(render_width(), 1280u);
    const uint32_t* w = list.buffer();
    ASSERT_EQ(list.position(), 13u);
    EXPECT_EQ(w[0], rcmd_word(rcmd_set_viewport));
    EXPECT_EQ(w[3], 1280u);
    EXPECT_EQ(w[4], 720u);
    EXPECT_EQ(rcmd_bits_float(w[5]), 0.0f);
    EXPECT_EQ(rcmd_bits_float(w[6]), 1.0f);
    EXPECT_EQ(w[7], rcmd_word(rcmd_set_constant_vector));
    EXPECT_EQ(w[8], 14u);
    EXPECT_FLOAT_EQ(rcmd_bits_float(w[9]), 0.00078125f);
    EXPECT_FLOAT_EQ(rcmd_bits_float(w[10]), 0.0013888889f);
    EXPECT_EQ(rcmd_bits_float(w[11]), 0.0f);
    EXPECT_EQ(list.viewport()[2], 1280u);
    // No planes: the single clear word.
    record_clip_planes(list, 0, nullptr);
    EXPECT_EQ(list.buffer()[13], rcmd_word(rcmd_clear_clip_planes));
    const vec4f p{0, 0, 1, 2};
    // One plane takes six words: opcode at 14, count at 15, then x, y, z and w, so word 19 holds
    // the plane's w of 2.
    record_clip_planes(list, 1, &p);
    EXPECT_EQ(list.buffer()[14], rcmd_word(rcmd_set_clip_planes));
    EXPECT_EQ(list.buffer()[15], 1u);
    EXPECT_EQ(rcmd_bits_float(list.buffer()[19]), 2.0f);
}

TEST(render_size, reflectionRotationAndFade) {
    // The plane is normalised in place: dividing by its length 2 gives y = 2. Mirroring in it maps
    // y to 4 - y, hence the -1 and the 4 in the translation row.
    vec4f plane{0, 2, 0, -4};
    const matrix m = reflection_matrix(plane);
    EXPECT_NEAR(plane.y, 1.0f, 1e-5f);
    EXPECT_NEAR(plane.w, -2.0f, 1e-5f);
    const float want[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((&m.m[0][0])[i], want[i], 1e-4f) << i;
    const matrix r = rotation_about_axis({0, 0, 1}, 1.5707964f);
    EXPECT_NEAR(r.m[0][1], 1.0f, 1e-6f); // x goes to y with row vectors
    EXPECT_NEAR(r.m[1][0], -1.0f, 1e-6f);
    const struct {
        float x;
        uint32_t mode;
        float want;
    } cases[] = {{15, 1, 0.5f}, {15, 2, 0.5f}, {12, 1, 0.896f}, {12, 2, 0.104f}, {30, 0, 1.0f}, {5, 1, 1.0f}};
    // At 12 the fraction is 0.2, and 3 x 0.04 - 2 x 0.008 = 0.104; mode 2 rises with it and mode 1
    // gives the complement, 0.896.
    for (const auto& c : cases)
        EXPECT_NEAR(smooth_fade(10, 20, c.x, c.mode), c.want, 1e-5f) << c.x << " mode " << c.mode;
}

} // namespace
