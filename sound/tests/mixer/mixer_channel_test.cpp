// A playing channel's frame step and mix: the line of sight moves the occlusion gain by ten a
// second and sets the obstruction by distance; a rate above one takes that many more source frames
// per output block, at most twice.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/tests/placed_voice.h"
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

using sound_test::placed_voice;

TEST(mixer_channel_step, aPlayingChannelAsksItsLineOfSightWhenUnsettledMovedOrRefreshed) {
    ref_ptr<placed_voice> voice(new placed_voice({4.0f, 0.0f, 0.0f}, 4.0f));
    mixer_channel c(0);
    c.positional = true;
    c.voice = voice;
    mixer_environment env;
    c.start(env); // settled and in sight, standing nowhere yet
    c.state = 3;
    mixer_ray_list rays;
    env.rays = &rays;
    struct row {
        const char* what;
        vec3f at;
        bool refresh;
        bool asks;
    };
    const row rows[] = {
        {"the first playing step asks where it stands", {4, 0, 0}, false, true},
        {"answered and still: no ask", {4, 0, 0}, false, false},
        {"moved under 10 cm: no ask", {4.05f, 0, 0}, false, false},
        {"moved 10 cm or more: asks", {4.2f, 0, 0}, false, true},
        {"the listener moved: asks though still", {4.2f, 0, 0}, true, true},
    };
    for (const row& r : rows) {
        voice->at = r.at;
        rays.count = 0;
        rays.refresh = r.refresh;
        c.frame_step(0.01f, env);
        ASSERT_EQ(rays.count, r.asks ? 1u : 0u) << r.what;
        if (!r.asks) continue;
        EXPECT_EQ(rays.entries[0].channel, &c);
        EXPECT_EQ(rays.entries[0].position.x, r.at.x);
        EXPECT_EQ(c.ray_wait, 1) << r.what;
        // An ask waiting for its answer is not asked again.
        rays.count = 0;
        rays.refresh = true;
        c.frame_step(0.01f, env);
        EXPECT_EQ(rays.count, 0u) << r.what;
        c.set_ray_result(0.0f);
        EXPECT_EQ(c.ray_result, 0.0f);
        EXPECT_EQ(c.ray_settled, 1);
    }
    // A full list drops the ask; the last answer stays and the next frame asks again.
    rays.count = mixer_ray_list::capacity;
    rays.refresh = true;
    c.frame_step(0.01f, env);
    EXPECT_EQ(rays.count, mixer_ray_list::capacity);
    EXPECT_EQ(c.ray_wait, 0);
    EXPECT_EQ(c.ray_result, 0.0f);
    rays.count = 0;
    c.frame_step(0.01f, env);
    EXPECT_EQ(rays.count, 1u);
    c.voice.reset();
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
