// The loudness window: spoken levels by the presets' distance law, the window's top following the
// loudness of what plays, and the gains it gives loud and quiet voices; the bound channels' window
// gains after the manager's volume step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/console/console_var.h"
#include "sound/manager/loudness_window.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_voice.h"
#include "sound/mixer/mixer_channel.h"

namespace {

// Tests the window in three stages: the level of one voice at a distance, the window stepped by
// hand with a summed energy and a time, and a sound manager that does both for its bound channels.
// Energy becomes loudness as 10 * log10, loudness moves the top, and a voice's gain is its
// distance in dB under that top. The manager tests play items through real requests, then set the
// channels' distance and level themselves before the frame they measure.
TEST(spoken_level, theDistanceLawAndTheVolumeTerm) {
    // Outside the base distance the level drops by 20 * rolloff * log10(d / b), so 8 against 4
    // gives 6.02 dB. Volume adds 20 * log10(volume), and a volume of 0, which has no logarithm,
    // takes off a fixed 1001 dB.
    struct row {
        float base, rolloff, distance, volume, expected;
    } rows[] = {
        {4.0f, 1.0f, 4.0f, 1.0f, 100.0f},            // at the base distance: the spl
        {4.0f, 1.0f, 8.0f, 1.0f, 100.0f - 6.0206f},  // twice as far: inverse distance
        {4.0f, 2.0f, 8.0f, 1.0f, 100.0f - 12.0412f}, // the rolloff scales the law
        {4.0f, 1.0f, 2.0f, 1.0f, 100.0f + 3.5218f},  // inside: |d - b| / b + 1 = 1.5
        {4.0f, 1.0f, 0.0f, 1.0f, 100.0f + 6.0206f},  // at the listener: at most +6.02 dB
        {4.0f, 1.0f, 4.0f, 0.5f, 100.0f - 6.0206f},
        {4.0f, 1.0f, 4.0f, 3.0f, 100.0f},           // volume clamped to 1
        {4.0f, 1.0f, 4.0f, 0.0f, 100.0f - 1001.0f}, // silent
    };
    for (const row& r : rows)
        EXPECT_NEAR(spoken_level(100.0f, r.base, r.rolloff, r.distance, r.volume), r.expected, 1e-3f)
            << r.base << " " << r.distance << " " << r.volume;
}

TEST(loudness_window_steps, withNothingPlayingTheTopRisesAtOnceTo85) {
    loudness_window w;
    EXPECT_FLOAT_EQ(w.top, 55.0f);
    EXPECT_FLOAT_EQ(w.bottom, 20.0f);
    w.step(0.001f, 0.016f);
    // The energy 0.001 stands for silence: 10 * log10(0.001) = -30. A plain 0 would have no finite
    // loudness.
    EXPECT_NEAR(w.loudness, -30.0f, 1e-4f);
    EXPECT_FLOAT_EQ(w.top, 85.0f);
    // After a step the bottom lies 75 under the top, 10 for 85 and 45 for 120; the starting pair
    // of 55 and 20 doesn't follow this.
    EXPECT_FLOAT_EQ(w.bottom, 10.0f);
    w.step(0.001f, 0.016f);
    EXPECT_FLOAT_EQ(w.top, 85.0f);
}

TEST(loudness_window_steps, afterLoudSoundsTheTopFallsAtMost200dBASecond) {
    loudness_window w;
    w.step(0.001f + 1e12f, 0.016f); // 120 dB
    EXPECT_NEAR(w.top, 120.0f, 1e-3f);
    EXPECT_NEAR(w.bottom, 45.0f, 1e-3f);
    // The fall is 200 times the step's time: 0.05 s takes 120 to 110 and 0.1 s takes it to 90. The
    // next 0.1 s would reach 70 but is held at 85.
    w.step(0.001f, 0.05f);
    EXPECT_NEAR(w.top, 110.0f, 1e-3f);
    w.step(0.001f, 0.1f);
    EXPECT_NEAR(w.top, 90.0f, 1e-3f);
    w.step(0.001f, 0.1f);
    EXPECT_FLOAT_EQ(w.top, 85.0f) << "never below the least top";
    // A step of no time at all still raises the top, since only the fall is limited by time.
    w.step(0.001f + 1e10f, 0.0f); // 100 dB: a louder one raises it at once
    EXPECT_NEAR(w.top, 100.0f, 1e-3f);
}

TEST(loudness_window_steps, gainsAreTheDistanceBelowTheTop) {
    loudness_window w;
    w.step(0.001f, 0.016f); // top 85
    EXPECT_FLOAT_EQ(w.positional_gain(85.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(w.positional_gain(100.0f, 0.0f), 1.0f) << "clamped";
    EXPECT_NEAR(w.positional_gain(65.0f, 0.0f), 0.1f, 1e-5f);
    // A quiet passage of the data (offset -20) lowers the gain by a fraction k of its offset.
    const float k = std::pow(3.0f, (65.0f - 20.0f - 85.0f) * 0.05f);
    // Here k = 3^(-40 / 20) = 1 / 9, so the offset counts for 20 / 9 = 2.2 dB on top of the 20 dB
    // under the top, and the gain is about 0.077 instead of 0.1.
    EXPECT_NEAR(w.positional_gain(65.0f, -20.0f), std::pow(10.0f, (k * -20.0f - 20.0f) * 0.05f), 1e-6f);
    EXPECT_FLOAT_EQ(w.non_positional_gain(0.5f), 0.5f);
    w.step(0.001f + 1e10f, 0.0f); // top 100
    // Non-positional sounds are measured from the least top of 85: with the top at 100 they lose
    // 15 dB, a factor of 10^-0.75.
    EXPECT_NEAR(w.non_positional_gain(0.5f), 0.5f * std::pow(10.0f, -0.75f), 1e-5f);
    EXPECT_NEAR(w.positional_gain(65.0f, 0.0f), std::pow(10.0f, -1.75f), 1e-6f);
}

class window_clock final : public sound_clock {
  public:
    uint64_t us = 5000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

struct window_voices : ::testing::Test {
    // Declared before the manager, which keeps its address, so the clock is built first and
    // destroyed last.
    window_clock clock;
    sound_manager sm{&clock};

    void SetUp() override {
        ASSERT_TRUE(sm.create_channels(4));
        sound_source_type_preset* p = sm.presets();
        p[1].set_spl(130);
        p[1].base_dist = 4.0f;
        p[1].rolloff_factor = 1.0f;
        p[2].set_spl(60);
        p[2].base_dist = 1.0f;
        p[2].rolloff_factor = 1.0f;
    }
    void TearDown() override { sm.shutdown(); }

    void add(const char* name, uint32_t preset, uint32_t spl_override = 255) {
        sound_entry_plain* p = sm.item_pool().create();
        p->set_name(str_shared(name));
        p->facts.bits = (1u << 29) | 441000;
        p->facts.rms_begin = 65000;
        // The override fills bits 2 to 9, the preset starts at bit 10 and the volume code at bit
        // 17. An override above 255 would spill into the preset number.
        p->flags = (sound_entry_plain::volume_code(1.0f) << 17) | (preset << 10) | (spl_override << 2);
        sm.add_item(p);
        p->release();
    }
    void play(sound_ref& ref, const char* name, const vec3f& at) {
        const str_shared n(name);
        sm.find_sound(&ref, &n);
        sound_params p;
        p.flags = sound_params::flag_position;
        p.position = at;
        ASSERT_TRUE(sm.play(ref, p));
        sm.service_requests();
    }
    mixer_channel* channel_of(const sound_ref& ref) {
        // Null means either that no voice has this handle or that its voice has no channel yet, so
        // callers run a frame first and then check.
        for (const ref_ptr<sound_voice>& v : sm.voices())
            if (v->handle() == ref.sound.get()) return v->channel;
        return nullptr;
    }
    void frame() {
        // The clock moves by the same 16 ms that both updates are given. Voices go first, so that
        // a channel bound in this frame is there for the volume step.
        clock.us += 16000;
        sm.update_voices(0.016f);
        sm.update_volumes(0.016f);
    }
};

TEST_F(window_voices, aLoudNearSoundLowersAQuietOne) {
    add("steps", 2);
    add("shot", 1);
    sound_ref quiet, loud;
    play(quiet, "steps", {0.0f, 0.0f, 1.0f});
    frame();
    mixer_channel* q = channel_of(quiet);
    ASSERT_NE(q, nullptr);
    // No mixer runs here to fill in these two values, so the test sets them and runs another frame
    // for the gain to follow.
    q->level_db = 0.0f;
    q->distance = 1.0f;
    frame();
    EXPECT_FLOAT_EQ(sm.window().top, 85.0f);
    EXPECT_NEAR(sm.channel_level(*q), 60.0f, 1e-3f) << "the preset's spl at its base distance";
    const float alone = q->hdr_gain;
    EXPECT_NEAR(alone, std::pow(10.0f, -25.0f * 0.05f), 1e-5f);

    play(loud, "shot", {0.0f, 0.0f, 4.0f});
    frame();
    mixer_channel* l = channel_of(loud);
    ASSERT_NE(l, nullptr);
    l->level_db = 0.0f;
    l->distance = 4.0f;
    frame();
    // The quiet voice's 10^6 adds next to nothing to the loud one's 10^13, so the sum stays at 130
    // dB.
    EXPECT_NEAR(sm.window().top, 130.0f, 0.01f);
    EXPECT_FLOAT_EQ(l->hdr_gain, 1.0f);
    EXPECT_NEAR(q->hdr_gain, std::pow(10.0f, -70.0f * 0.05f), 1e-6f) << "70 dB under the loud one";
    EXPECT_LT(q->hdr_gain, alone);
}

TEST_F(window_voices, anSplOverrideOf255TakesThePresets) {
    add("own", 2, 90);
    add("preset", 2);
    sound_ref a, b;
    play(a, "own", {0.0f, 0.0f, 1.0f});
    play(b, "preset", {0.0f, 0.0f, 1.0f});
    frame();
    mixer_channel* ca = channel_of(a);
    mixer_channel* cb = channel_of(b);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    ca->distance = cb->distance = 1.0f;
    EXPECT_NEAR(sm.channel_level(*ca), 90.0f, 1e-3f);
    EXPECT_NEAR(sm.channel_level(*cb), 60.0f, 1e-3f);
}

} // namespace
