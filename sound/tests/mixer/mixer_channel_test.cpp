// A playing channel's frame step and mix: the line of sight moves the occlusion gain by ten a
// second and sets the obstruction by distance; a rate above one takes that many more source frames
// per output block, at most twice.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/mixer/mixer_channel.h"

namespace {

// Counts what the mix reads: one mono ramp of frame numbers.
class counting_source final : public mixer_block_source {
  public:
    uint32_t read(float* out, uint32_t frames) override {
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = float(taken + i);
        taken += frames;
        return frames;
    }
    uint32_t channels() const override { return 1; }
    uint16_t stored_level() const override { return 0; }
    uint32_t taken = 0;
};

TEST(mixer_channel_step, theLineOfSightMovesOcclusionAndSetsObstructionByDistance) {
    struct row {
        float ray, distance, occlusion_from;
        float steps[3]; // the occlusion gain after each 10 ms step
        float obstruction;
    };
    const row rows[] = {
        {0.0f, 4.0f, 0.8f, {0.9f, 1.0f, 1.0f}, 0.7f},  // sight lost: up to 1 in 0.02 s
        {1.0f, 4.0f, 1.0f, {0.9f, 0.8f, 0.8f}, 1.0f},  // in sight: down to 0.8, no obstruction
        {0.0f, 16.0f, 1.0f, {1.0f, 1.0f, 1.0f}, 1.0f}, // at 16 m and beyond nothing obstructs
        {0.0f, 0.0f, 1.0f, {1.0f, 1.0f, 1.0f}, 0.6f},  // at the listener the most
        {0.5f, 8.0f, 0.9f, {0.9f, 0.9f, 0.9f}, 0.9f},  // half: 1 - 0.5 x 0.4 x 0.5
    };
    mixer_environment env;
    for (const row& r : rows) {
        mixer_channel c(0);
        c.positional = true;
        c.state = 3;
        c.ray_result = r.ray;
        c.distance = r.distance;
        c.occlusion_gain = r.occlusion_from;
        for (float expected : r.steps) {
            c.frame_step(0.01f, env);
            EXPECT_NEAR(c.occlusion_gain, expected, 1e-5f) << r.ray << " " << r.distance;
        }
        EXPECT_NEAR(c.obstruction_gain, r.obstruction, 1e-5f) << r.ray << " " << r.distance;
        EXPECT_EQ(c.state.load(), 3u);
    }
}

TEST(mixer_channel_mix, aFasterRateTakesMoreFramesPerBlockAtMostTwice) {
    struct row {
        float rate;
        uint32_t taken;
    };
    const row rows[] = {{1.0f, 64}, {2.0f, 128}, {1.5f, 96}, {3.0f, 128}, {0.5f, 32}};
    for (const row& r : rows) {
        mixer_channel c(0);
        ASSERT_TRUE(c.set_block_frames(64));
        counting_source src;
        c.source = &src;
        c.positional = true;
        c.rate = r.rate;
        c.initialized = 1;
        c.update_params();
        c.out_gains[0] = 1.0f;
        c.state = 3;
        ASSERT_TRUE(c.mix(false));
        EXPECT_EQ(src.taken, r.taken) << r.rate;
        EXPECT_EQ(c.frames_mixed(), r.taken) << "the play position moves by what was read";
        // The block spreads what it read over the output frames (the last one leans towards the
        // next block's first frame).
        EXPECT_NEAR(c.out_block[62 * 8], float(r.taken) * 62.0f / 64.0f, 1e-3f) << r.rate;
    }
}

} // namespace
