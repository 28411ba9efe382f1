// The panning tables: rows by direction, constant-power pairs per speaker layout, and the gains of a
// position around a listener.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/mixer/panning_table.h"

namespace {

// Checks the path from a direction to speaker gains: a flat direction picks a row, a row holds one
// gain per output, and a listener with a position yields the final gains. Rows run from +z towards
// +x, 128 to a quarter turn, so (-1, -1) at 225 degrees lands on row 320. A table has to be built
// for a speaker count before its rows or gains are read.
TEST(panning_table, theFourDirectionsTakeTheirQuarterRows) {
    struct row {
        float x, z;
        uint32_t expected;
    } rows[] = {{0, 1, 0},  {1, 0, 128},         {0, -1, 256}, {-1, 0, 384},
                {1, 1, 64}, {-1, -1, 192 + 128}, {0, 0, 0}};
    for (const row& r : rows)
        EXPECT_EQ(panning_table::row_of(r.x, r.z), r.expected) << r.x << " " << r.z;
    EXPECT_NEAR(panning_table::angle_of(128), 3.14159265358979 / 2, 1e-9);
    EXPECT_NEAR(panning_table::angle_of(64), 3.14159265358979 / 4, 1e-9);
}

TEST(panning_table, stereoAheadIsHalfEachAndAboveIsEvenOverEveryOutput) {
    panning_table t;
    ASSERT_TRUE(t.build(2));
    const panning_listener l; // at the origin, looking along +z
    float g[8] = {};
    // The gains here add up to 1, unlike a table row, whose squares do.
    t.gains(l, {0, 0, 5}, g);
    EXPECT_NEAR(g[0], 0.5f, 1e-5f);
    EXPECT_NEAR(g[1], 0.5f, 1e-5f);
    t.gains(l, {5, 0, 0}, g);
    EXPECT_NEAR(g[0], 0.0f, 1e-5f) << "to the right";
    EXPECT_NEAR(g[1], 1.0f, 1e-5f);
    for (uint32_t speakers : {2u, 4u, 6u, 8u}) {
        panning_table s;
        ASSERT_TRUE(s.build(speakers));
        float up[8] = {};
        // Straight above, x and z are both 0 and give no direction, so the sound is shared out:
        // 0.25 each on four outputs.
        s.gains(l, {0, 3, 0}, up);
        for (uint32_t c = 0; c < s.channels; ++c)
            EXPECT_NEAR(up[c], 1.0f / float(s.channels), 1e-5f) << speakers << " " << c;
    }
}

TEST(panning_table, oddLayoutsBuildTheNextServedOneAndEveryRowKeepsItsPower) {
    struct row {
        uint32_t asked, built;
    } rows[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 6}, {6, 6}, {7, 8}, {8, 8}};
    for (const row& r : rows) {
        panning_table t;
        ASSERT_TRUE(t.build(r.asked));
        EXPECT_EQ(t.channels, r.built) << r.asked;
        // A stride of 17 visits rows at differing places within each quarter, not just the speaker
        // directions.
        for (uint32_t i = 0; i < panning_table::rows; i += 17) {
            float power = 0.0f;
            for (uint32_t c = 0; c < t.channels; ++c)
                power += t.row(i)[c] * t.row(i)[c];
            EXPECT_NEAR(power, 1.0f, 1e-5f) << r.asked << " row " << i;
        }
    }
    panning_table four;
    ASSERT_TRUE(four.build(4));
    // Row 256 is half a turn. Both back gains are 0.7071, whose squares add up to 1.
    EXPECT_NEAR(four.row(256)[2], std::cos(3.14159265f / 4), 1e-5f) << "behind: between the back speakers";
    EXPECT_NEAR(four.row(256)[3], std::sin(3.14159265f / 4), 1e-5f);
}

} // namespace
