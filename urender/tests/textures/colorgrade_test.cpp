/*
 * Runs the colour grade's table build on made-up tables and inputs, then its once-a-frame
 * scheduling. The table cases go through one helper that builds with the four-wide and the scalar
 * code and compares the two, so each checks both paths as well as its own numbers. The last case
 * works on the shared textures manager: it reads the frame last scheduled there, moves past it,
 * and sets the building flag by hand to stand for a build already running.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "urender/textures/colorgrade.h"
#include "urender/textures/textures.h"

namespace {

std::vector<uint8_t> filled(uint8_t b) {
    return std::vector<uint8_t>(colorgrade::table_bytes, b);
}

std::vector<uint8_t> built(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                           const colorgrade::inputs& in) {
    std::vector<uint8_t> out(colorgrade::table_bytes), ref(colorgrade::table_bytes);
    colorgrade::build_table(a.data(), b.data(), in, out.data());
    colorgrade::build_table_scalar(a.data(), b.data(), in, ref.data());
    EXPECT_EQ(out, ref) << "the four-wide build matches the one byte at a time";
    return out;
}

} // namespace

TEST(colorgrade, neutralInputsGiveBackTheTableThroughItsOffsetScales) {
    // A byte b is read as b * 2 / 255 - 1 and written back as offset * 127 + 127: 255 gives 1 and
    // so 254, while 128 gives 0.0039 and so 127.498, stored as 127.
    const struct { uint8_t in, out; } cases[] = {{255, 254}, {0, 0}, {128, 127}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> t = built(filled(c.in), filled(77), colorgrade::inputs{0.0f});
        // The odd stride moves on by one channel at each sample, so the four bytes of a texel are
        // covered in turn.
        for (uint32_t i = 0; i < colorgrade::table_bytes; i += 397)
            ASSERT_EQ(t[i], c.out) << int(c.in) << " at " << i;
    }
}

TEST(colorgrade, desaturationMakesGreyStereoBoostsTheScaleAndAnyInputsMatchTheScalarBuild) {
    // Offsets 0 everywhere (bytes 127.5 rounded): d = 1 turns each colour offset into L - c_k.
    colorgrade::inputs grey;
    grey.desaturation = 1.0f;
    const std::vector<uint8_t> g = built(filled(128), filled(128), grey);
    // Texel (15, 0, 0): its graded colour L is grey, so the three graded channels (c + offset) agree.
    const uint32_t at = 15 * 4;
    const float c[3] = {15.5f / 16, 0.5f / 16, 0.5f / 16};
    float graded[3];
    for (int k = 0; k < 3; ++k)
        graded[k] = c[k] + (float(g[at + k]) - 127.0f) / 127.0f;
    // One step of a stored byte is 1/127, about 0.008, so channels that agree before they are
    // stored stay within 0.01.
    EXPECT_NEAR(graded[0], graded[1], 0.01f);
    EXPECT_NEAR(graded[1], graded[2], 0.01f);

    colorgrade::inputs plain, boosted;
    boosted.stereo = true;
    const std::vector<uint8_t> p = built(filled(200), filled(200), plain);
    const std::vector<uint8_t> b = built(filled(200), filled(200), boosted);
    EXPECT_GT(b[at], p[at]) << "the colour scale times 1.25";
    EXPECT_EQ(b[at + 3], p[at + 3]) << "the fourth byte's scale stays 1";

    std::mt19937 rng(3);
    std::vector<uint8_t> a(colorgrade::table_bytes), z(colorgrade::table_bytes);
    for (uint32_t i = 0; i < colorgrade::table_bytes; ++i)
        a[i] = uint8_t(rng()), z[i] = uint8_t(rng());
    colorgrade::inputs odd;
    odd.blend = 0.37f;
    odd.additive[0] = 0.1f, odd.additive[2] = -0.2f;
    odd.weights[0] = 0.3f, odd.weights[1] = 0.59f, odd.weights[2] = 0.11f;
    odd.desaturation = 0.4f;
    odd.scale[1] = 1.7f;
    // The result is dropped, since the comparison inside built() is the check.
    built(a, z, odd);
}

TEST(colorgrade, oneScheduleAFrameAVideoHoldsTheBuildAndABuildRunningSkipsAnother) {
    textures& tx = textures::instance();
    const uint32_t frame = tx.grade_scheduled_frame + 1000u;
    colorgrade::schedule s;
    s.frame = frame;
    EXPECT_TRUE(colorgrade::schedule_build(tx, s, colorgrade::inputs{}));
    EXPECT_FALSE(colorgrade::schedule_build(tx, s, colorgrade::inputs{})) << "a second call in one frame";
    s.frame = frame + 1;
    s.video_holds = true;
    EXPECT_FALSE(colorgrade::schedule_build(tx, s, colorgrade::inputs{}));
    EXPECT_EQ(tx.grade_scheduled_frame, frame + 1) << "the frame still counts as scheduled";

    // A build while one runs leaves the flag to its owner.
    tx.grade_building.store(1);
    colorgrade::build_volume(&tx);
    EXPECT_EQ(tx.grade_building.load(), 1u);
    tx.grade_building.store(0);
    colorgrade::build_volume(&tx);
    EXPECT_EQ(tx.grade_building.load(), 0u);
}
