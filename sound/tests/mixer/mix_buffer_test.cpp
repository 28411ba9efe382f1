// Mix buffers: their gains at the edges, the stretch to the device's block and the conversion to
// 16-bit PCM, rounded for eight channels and truncated for the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "sound/mixer/mix_buffer.h"

namespace {

// Fills buffers with samples that differ by frame and channel, so a value read back shows which
// frame and channel it came from. The gain and stretch tests start from this ramp, while the PCM
// test sets its own samples. Buffers are reserved before the fill, because the fill runs over the
// buffer's own frame count.
void fill(mix_buffer& b, float base) {
    for (uint32_t i = 0; i < b.frames; ++i)
        for (uint32_t c = 0; c < 8; ++c)
            b.frame(i)[c] = base + float(i) + 0.1f * float(c);
}

TEST(mix_buffers, scaleKeepsNearOneAndZeroesNearZero) {
    mix_buffer b;
    ASSERT_TRUE(b.reserve(4));
    fill(b, 1.0f);
    b.scale(1.00001f);
    // The fill left 1 + 2 + 0.3 = 3.3 here. A real multiply by 1.00001 would give 3.300033,
    // outside the tolerance, so the gain has to be skipped.
    EXPECT_FLOAT_EQ(b.frame(2)[3], 3.3f);
    b.scale(2.0f);
    EXPECT_FLOAT_EQ(b.frame(2)[3], 6.6f);
    b.scale(1e-8f);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t c = 0; c < 8; ++c)
            EXPECT_EQ(b.frame(i)[c], 0.0f);
    mix_buffer s;
    ASSERT_TRUE(s.reserve(4));
    fill(s, 1.0f);
    // Frame 1 of s holds 2, so even 2e-8 added would fail the exact comparison with 0.
    b.add_scaled(s, 1e-8f);
    EXPECT_EQ(b.frame(1)[0], 0.0f);
    b.add_scaled(s, 0.5f);
    EXPECT_FLOAT_EQ(b.frame(1)[0], 1.0f);
}

TEST(mix_buffers, stretchInterpolatesAndKeepsTheEnds) {
    mix_buffer src, dst;
    ASSERT_TRUE(src.reserve(4));
    ASSERT_TRUE(dst.reserve(7));
    fill(src, 10.0f);
    src.stretch(dst, 4, 7);
    EXPECT_EQ(dst.frames, 7u);
    EXPECT_FLOAT_EQ(dst.frame(0)[2], src.frame(0)[2]);
    // Frame 3: p = 4 / 7 x 3 = 1.714, between source frames 1 and 2 at 0.714.
    const float f = 12.0f / 7.0f - 1.0f;
    EXPECT_NEAR(dst.frame(3)[5], src.frame(1)[5] * (1.0f - f) + src.frame(2)[5] * f, 1e-4f);
    // 4 / 7 x 6 = 3.43 lies past the last source frame, 3, whose value is held.
    EXPECT_FLOAT_EQ(dst.frame(6)[7], src.frame(3)[7]);
}

TEST(mix_buffers, toPcmByChannelCount) {
    mix_buffer b;
    ASSERT_TRUE(b.reserve(3));
    // 0.5 x 32767 = 16383.5, which tells truncation (16383) from rounding (16384).
    const float samples[3] = {1.5f, -1.5f, 0.5f};
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t c = 0; c < 8; ++c)
            b.frame(i)[c] = c == 0 ? samples[i] : float(c) * 0.01f;
    struct row {
        uint32_t channels;
        int16_t first[3]; // channel 0 of each frame
    } rows[] = {
        {2, {32767, -32767, 16383}},
        {8, {32767, -32767, 16384}},
        {1, {32767, -32767, 16383}},
        {6, {32767, -32767, 16383}},
    };
    for (const row& r : rows) {
        int16_t out[3 * 8] = {};
        b.to_pcm(out, r.channels, 3);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(out[i * r.channels], r.first[i]) << r.channels << " channels, frame " << i;
        if (r.channels > 1) {
            EXPECT_EQ(out[1], r.channels == 8 ? int16_t(328) : int16_t(327)) << "channel 1 beside it";
        }
    }
    b.frame(0)[0] = std::nanf("");
    int16_t out[2];
    b.to_pcm(out, 2, 1);
    EXPECT_EQ(out[0], -32767) << "NaN clamps";
}

} // namespace
