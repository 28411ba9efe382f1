// The bounced-light volumes: the construct pattern, the merge's slot order, the boxes' placement
// in whole cells and the shift of the older slots.
#include "urender/lighting/gi_volumes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urender/tests/fake_backend.h"

namespace {

// Patterns 1 to 4 give variation pattern - 1 whatever the frame is. The rows with pattern 4 show
// it best, as frames 1 and 2 would give 1 and 2 by themselves. Pattern 0 follows the slot, the
// frame modulo 4: frame 6 gives 2 and frame 8 gives 0 again.
TEST(gi_volumes, patternForcesOneVariationAndZeroCyclesWithTheSlot) {
    struct row {
        int32_t pattern;
        uint32_t frame;
        uint32_t variation;
    };
    const row rows[] = {{1, 0, 0}, {2, 5, 1}, {3, 6, 2}, {4, 1, 3}, {4, 2, 3},
                        {0, 0, 0}, {0, 1, 1}, {0, 6, 2}, {0, 7, 3}, {0, 8, 0}};
    for (const row& r : rows)
        EXPECT_EQ(gi_construct_variation(r.pattern, gi_slot(r.frame)), r.variation)
            << "pattern " << r.pattern << ", frame " << r.frame;
}

TEST(gi_volumes, mergeNamesItsOwnSlotThenTheThreeOlderOnes) {
    // The names without a number take slot v, and those numbered 0, 1 and 2 take the slots one,
    // two and three frames older, counted backwards round the ring of four. For slot 1 these are
    // 0, 3 and 2.
    const char* want[4] = {
        "t_shr=$gi_r0/t_shg=$gi_g0/t_shb=$gi_b0/t_shr0=$gi_r3/t_shg0=$gi_g3/t_shb0=$gi_b3/"
        "t_shr1=$gi_r2/t_shg1=$gi_g2/t_shb1=$gi_b2/t_shr2=$gi_r1/t_shg2=$gi_g1/t_shb2=$gi_b1",
        "t_shr=$gi_r1/t_shg=$gi_g1/t_shb=$gi_b1/t_shr0=$gi_r0/t_shg0=$gi_g0/t_shb0=$gi_b0/"
        "t_shr1=$gi_r3/t_shg1=$gi_g3/t_shb1=$gi_b3/t_shr2=$gi_r2/t_shg2=$gi_g2/t_shb2=$gi_b2",
        "t_shr=$gi_r2/t_shg=$gi_g2/t_shb=$gi_b2/t_shr0=$gi_r1/t_shg0=$gi_g1/t_shb0=$gi_b1/"
        "t_shr1=$gi_r0/t_shg1=$gi_g0/t_shb1=$gi_b0/t_shr2=$gi_r3/t_shg2=$gi_g3/t_shb2=$gi_b3",
        "t_shr=$gi_r3/t_shg=$gi_g3/t_shb=$gi_b3/t_shr0=$gi_r2/t_shg0=$gi_g2/t_shb0=$gi_b2/"
        "t_shr1=$gi_r1/t_shg1=$gi_g1/t_shb1=$gi_b1/t_shr2=$gi_r0/t_shg2=$gi_g0/t_shb2=$gi_b0",
    };
    for (uint32_t v = 0; v < 4; ++v)
        EXPECT_EQ(gi_merge_defines(v), want[v]) << "slot " << v;
}

TEST(gi_volumes, boxesAreSnappedToCellsAheadOfTheCamera) {
    struct row {
        vec3f position, direction;
        float scale;
        float p_x, n_x, min_x, max_x, cell_x, size_x, size_y, size_z;
    };
    // In the first row p is 0.33 * 32 = 10.56 cells, and n is its floor, 10. The box starts at (10
    // - 15.5) * 1.5 = -8.25 and is 32 cells wide, so it ends at 39.75. In the last row -20 / 1.5 =
    // -13.33 goes down to -14, and (-14 - 15.5) * 1.5 = -44.25.
    const row rows[] = {
        // Looking along +x from the origin: the box reaches a third of its width ahead.
        {{0, 0, 0}, {1, 0, 0}, 1.0f, 10.56f, 10.0f, -8.25f, 39.75f, 1.5f, 48, 24, 48},
        // Twice the scale: 96 x 48 x 96 units of 3-unit cells.
        {{0, 0, 0}, {1, 0, 0}, 2.0f, 10.56f, 10.0f, -16.5f, 79.5f, 3.0f, 96, 48, 96},
        // Behind the origin the floor goes down, not towards zero.
        {{-20, 0, 0}, {0, 0, 1}, 1.0f, -13.3333f, -14.0f, -44.25f, 3.75f, 1.5f, 48, 24, 48},
    };
    for (const row& r : rows) {
        const gi_placement g = gi_place(r.position, r.direction, r.scale, 0.33f);
        EXPECT_NEAR(g.p.x, r.p_x, 1e-3f);
        // n is a whole number of cells and is compared exactly; p and the corners have a tolerance
        // for rounding.
        EXPECT_EQ(g.n.x, r.n_x);
        EXPECT_NEAR(g.box_min.x, r.min_x, 1e-4f);
        EXPECT_NEAR(g.box_max.x, r.max_x, 1e-4f);
        EXPECT_FLOAT_EQ(g.cell.x, r.cell_x);
        EXPECT_NEAR(g.box_max.x - g.box_min.x, r.size_x, 1e-4f);
        EXPECT_NEAR(g.box_max.y - g.box_min.y, r.size_y, 1e-4f);
        EXPECT_NEAR(g.box_max.z - g.box_min.z, r.size_z, 1e-4f);
        EXPECT_EQ(g.box_min.w, 0.0f);
        EXPECT_EQ(g.box_max.w, 0.0f);
    }
}

TEST(gi_volumes, aMoveWithinACellKeepsTheBoxAndACellMovesItByOne) {
    const gi_placement a = gi_place({0.1f, 0.2f, 0.3f}, {0, 0, 1}, 1.0f, 0.33f);
    // The step along z is shorter because the camera looks that way. There p is 0.2 + 10.56 =
    // 10.76 cells, and 0.3 more makes 10.96, still under 11. A step of 0.5 would give 11.09 and
    // move the box.
    for (const vec3f& step : {vec3f{0.5f, 0, 0}, vec3f{0, 0.5f, 0}, vec3f{0, 0, 0.3f}}) {
        const gi_placement b = gi_place(vec3f{0.1f, 0.2f, 0.3f} + step, {0, 0, 1}, 1.0f, 0.33f);
        EXPECT_EQ(b.box_min.x, a.box_min.x);
        EXPECT_EQ(b.box_min.y, a.box_min.y);
        EXPECT_EQ(b.box_min.z, a.box_min.z);
    }
    // 1.6 / 1.5 is just over 1, so x passes from cell 0 to cell 1.
    const gi_placement c = gi_place({1.6f, 0.2f, 0.3f}, {0, 0, 1}, 1.0f, 0.33f);
    EXPECT_FLOAT_EQ(c.box_min.x - a.box_min.x, 1.5f) << "one cell, never a part of one";
    // The older slot one cell to the left lies one texel's coordinate behind.
    const vec4f off = gi_slot_offset(c.box_min, a.box_min, c.cell);
    EXPECT_FLOAT_EQ(off.x, 1.0f / 32.0f);
    EXPECT_FLOAT_EQ(off.y, 0.0f);
    EXPECT_FLOAT_EQ(off.w, 0.0f);
}

// Without targets or effects (nothing made, or a device that failed them) nothing is drawn, yet
// the slots are placed frame by frame in their ring.
TEST(gi_volumes, withoutItsResourcesNothingIsDrawnAndTheRingStillTurns) {
    // Notes the names it is asked for and returns nothing, as a device would that fails each
    // resource. create still succeeds with this host.
    struct null_host final : gi_volume_host {
        std::vector<std::string> targets, effects;
        ref_ptr<texture> gi_target(const char* name, uint32_t, uint32_t, uint32_t, uint32_t) override {
            targets.emplace_back(name);
            return {};
        }
        shader_instance* gi_effect(const char* name, const char*) override {
            effects.emplace_back(name);
            return nullptr;
        }
    } host;
    gi_volumes gi;
    render_fake::fake_backend device;
    // An update before create must be accepted, and the construct after it reports that nothing
    // was drawn.
    gi.update(device, 0, {}, 1.0f, 0.33f);
    EXPECT_FALSE(gi.construct(device, 0, matrix::identity(), 0)) << "not made";
    ASSERT_TRUE(gi.create(host));
    ASSERT_TRUE(gi.create(host)) << "a second call makes nothing more";
    // Four slots of three colour targets, in slot order, and four more targets after them. As
    // create has run twice by now, a repeated request would make this list longer.
    const std::vector<std::string> want_targets = {"$gi_r0", "$gi_g0", "$gi_b0", "$gi_r1", "$gi_g1", "$gi_b1",
                                                   "$gi_r2", "$gi_g2", "$gi_b2", "$gi_r3", "$gi_g3", "$gi_b3",
                                                   "$gi_xa", "$gi_ra", "$gi_ga", "$gi_ba"};
    EXPECT_EQ(host.targets, want_targets);
    const std::vector<std::string> want_effects = {"gi_construct/variation=0",
                                                   "gi_construct/variation=1",
                                                   "gi_construct/variation=2",
                                                   "gi_construct/variation=3",
                                                   "gi_merge",
                                                   "gi_merge",
                                                   "gi_merge",
                                                   "gi_merge"};
    EXPECT_EQ(host.effects, want_effects);
    // Five frames are one more than the ring has slots, so the last one comes back to slot 0. The
    // camera moves 3 units a frame, which is two whole cells, so the snapping takes nothing off
    // the expected distance.
    for (uint32_t frame = 0; frame < 5; ++frame) {
        gi_camera cam;
        cam.position = {float(frame) * 3.0f, 0, 0};
        cam.direction = {1, 0, 0};
        gi.update(device, frame, cam, 1.0f, 0.33f);
        EXPECT_FALSE(gi.construct(device, frame, matrix::identity(), 0));
        // The variation and the box are advanced by the update even though the construct returned
        // false.
        EXPECT_EQ(gi.last_variation(), frame % 4);
        EXPECT_EQ(gi.box_min(frame).x, gi.current_min().x);
    }
    EXPECT_FLOAT_EQ(gi.box_min(2).x - gi.box_min(1).x, 3.0f) << "slot 2 was placed a frame after slot 1";
    // Frame 4 has the camera at x = 12. Without the refill slot 0 would still hold the box of
    // frame 0.
    EXPECT_FLOAT_EQ(gi.box_min(0).x, gi_place({12, 0, 0}, {1, 0, 0}, 1.0f, 0.33f).box_min.x)
        << "frame 4 refilled slot 0";
    // The counter counts finished constructs, not the five attempts.
    EXPECT_EQ(gi.constructs(), 0u);
    for (const std::string& c : device.calls())
        EXPECT_EQ(c.find("draw"), std::string::npos) << c;
}

} // namespace
