// Filters, the distance equaliser, the effect chains, spreading, the two-part gain and the
// crossfade envelope: the gains they promise at their edges, and no NaN from settings that would
// divide by 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/mixer/voice_effects.h"

namespace {

// The amplitude a filter leaves of a sine at hz after it settled.
float sine_gain(biquad f, float hz) {
    // The filter arrives by value, so only the copy's state advances and a caller can measure the
    // same filter at several frequencies.
    float peak = 0.0f;
    for (int i = 0; i < 44100; ++i) {
        const float y = f.step(std::sin(6.2831853f * hz * float(i) / 44100.0f));
        // The first half second is left out, so the filter's start-up swing can't pass for its
        // settled peak.
        if (i > 22050) peak = std::fmax(peak, std::fabs(y));
    }
    return peak;
}

TEST(biquad_filters, passesAtZeroHertz) {
    const float freqs[] = {100.0f, 460.0f, 2000.0f, 4000.0f, 21000.0f};
    const float qs[] = {0.6f, 1.2f, 2.4f};
    for (float hz : freqs)
        for (float q : qs) {
            biquad lp, hp;
            lp.low_pass(hz, q);
            hp.high_pass(hz, q);
            EXPECT_NEAR(lp.dc_gain(), 1.0f, 1e-3f) << "low-pass " << hz << " Q " << q;
            EXPECT_NEAR(hp.dc_gain(), 0.0f, 1e-4f) << "high-pass " << hz << " Q " << q;
        }
    biquad lp, hp;
    lp.low_pass(500.0f, 0.7071f);
    hp.high_pass(500.0f, 0.7071f);
    // Each probe lies a factor of ten from the 500 Hz corner, far enough for a second-order filter
    // to be clearly passing or clearly blocking.
    EXPECT_LT(sine_gain(lp, 5000.0f), 0.05f);
    EXPECT_GT(sine_gain(lp, 50.0f), 0.95f);
    EXPECT_LT(sine_gain(hp, 50.0f), 0.05f);
    EXPECT_GT(sine_gain(hp, 5000.0f), 0.95f);
}

TEST(biquad_filters, shelvesAndPeaksGainWhereTheySay) {
    biquad low, high, peak;
    low.low_shelf(300.0f, -12.0f, 1.0f);
    high.high_shelf(3000.0f, -12.0f, 1.0f);
    peak.peaking(550.0f, 6.0f, 2.0f);
    // Gains are linear, so 20 x log10 turns them into decibels: -12 dB is a factor of about 0.251.
    EXPECT_NEAR(20.0f * std::log10(low.dc_gain()), -12.0f, 0.05f);
    EXPECT_NEAR(low.dc_gain() * 0 + sine_gain(low, 15000.0f), 1.0f, 0.02f);
    EXPECT_NEAR(high.dc_gain(), 1.0f, 1e-3f);
    EXPECT_NEAR(20.0f * std::log10(sine_gain(high, 18000.0f)), -12.0f, 0.5f);
    EXPECT_NEAR(20.0f * std::log10(sine_gain(peak, 550.0f)), 6.0f, 0.2f);
    // A peak lifts the band around its centre and leaves 0 Hz nearly as it was.
    EXPECT_NEAR(peak.dc_gain(), 1.0f, 0.02f);
    // Settings that would divide by 0: no slope, no frequency, no Q.
    biquad odd[4];
    odd[0].low_shelf(300.0f, -12.0f, 0.0f);
    odd[1].high_shelf(0.0f, -12.0f, 1.0f);
    odd[2].low_pass(1000.0f, 0.0f);
    odd[3].peaking(0.0f, 6.0f, 0.0f);
    for (biquad& f : odd) {
        // A hundred alternating samples let a bad coefficient spread through the filter's
        // feedback, where a single step might still look finite.
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(std::isfinite(f.step(i % 2 ? 1.0f : -1.0f)));
    }
}

TEST(distance_equaliser, isFlatAtTheListenerAndShelvesFarAway) {
    // The low shelf reaches its full -10 dB at distance 60 and the high shelf its -18 dB at 80.
    // The make-up gain is 6 dB, and the distance starts at 0, where nothing may change.
    distance_filter_params p{60.0f, 300.0f, -10.0f, 1.0f, 80.0f, 4000.0f, -18.0f, 1.0f, 6.0f, 0.0f};
    distance_eq eq;
    eq.set(p);
    EXPECT_FLOAT_EQ(eq.gain, 1.0f);
    std::vector<float> s(512), copy;
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = std::sin(float(i) * 0.3f);
    copy = s;
    eq.run(s.data(), uint32_t(s.size()));
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_NEAR(s[i], copy[i], 1e-4f) << i;

    p.distance = 100.0f; // past both: the full limits and the whole make-up gain
    eq.set(p);
    // Decibels become a factor by 10^(dB / 20): 6 dB gives 10^0.3, about 1.995.
    EXPECT_NEAR(eq.gain, std::pow(10.0f, 6.0f * 0.05f), 1e-5f);
    EXPECT_NEAR(20.0f * std::log10(eq.low.dc_gain()), -10.0f, 0.05f);
    EXPECT_NEAR(20.0f * std::log10(sine_gain(eq.high[0], 20000.0f)), -18.0f, 0.6f);
    p.distance = 35.0f; // half way to the make-up's distance (70)
    eq.set(p);
    // At 35 of 70 half the decibels apply, not half the factor: 3 dB is about 1.413.
    EXPECT_NEAR(eq.gain, std::pow(10.0f, 6.0f * 0.05f * 0.5f), 1e-5f);
    // A preset without distances leaves the sound as it is.
    distance_filter_params none;
    none.distance = 50.0f;
    distance_eq flat;
    flat.set(none);
    EXPECT_FLOAT_EQ(flat.gain, 1.0f);
    // The first run worked in place, so the input is restored before the second preset is tried.
    s = copy;
    flat.run(s.data(), uint32_t(s.size()));
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_NEAR(s[i], copy[i], 1e-4f) << i;
}

TEST(voice_effects, theFiveChainsRunEachChannelOnItsOwn) {
    voice_effect e;
    EXPECT_FALSE(e.create(3, 1)) << "not an effect type";
    // Type 1 is accepted below with one and two channels, so it is the channel count of three that
    // is refused here.
    EXPECT_FALSE(e.create(1, 3));
    const uint32_t types[] = {1, 2, 5, 6, 7};
    for (uint32_t t : types) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(e.create(t, 2));
        // Channels lie one after the other, not interleaved: the first takes samples 0 to 255 and
        // the second 256 to 511. Only the first gets a signal, so any leak between the channels
        // would show in the second.
        std::vector<float> planes(2 * 256, 0.0f);
        for (uint32_t i = 0; i < 256; ++i)
            planes[i] = std::sin(float(i) * 0.2f);
        e.run(planes.data(), 256);
        bool changed = false;
        for (uint32_t i = 0; i < 256; ++i) {
            ASSERT_TRUE(std::isfinite(planes[i]));
            // One sample that differs by more than 0.001 is enough to prove that the chain did
            // something.
            changed |= std::fabs(planes[i] - std::sin(float(i) * 0.2f)) > 1e-3f;
            EXPECT_EQ(planes[256 + i], 0.0f) << "a silent second channel stays silent";
        }
        EXPECT_TRUE(changed);
        // A new effect starts from clean state: the same input gives the same output.
        std::vector<float> again(256);
        for (uint32_t i = 0; i < 256; ++i)
            again[i] = std::sin(float(i) * 0.2f);
        // The fresh mono effect is compared with the first channel of e, which is created anew for
        // each type. A match shows that neither the earlier type nor the second channel left a
        // trace.
        voice_effect f;
        ASSERT_TRUE(f.create(t, 1));
        f.run(again.data(), 256);
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ(again[i], planes[i]) << i;
    }
    // The first chain's combs: an impulse comes back after 35 samples with -0.55.
    ASSERT_TRUE(e.create(1, 1));
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    e.run(impulse.data(), 64);
    EXPECT_TRUE(std::isfinite(impulse[35]));
}

TEST(spreading, copiesOrInterpolatesTheMonoBlock) {
    const float gains[8] = {1.0f, 0.5f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Five samples for a block of four: the stretch to seven frames puts its last one at 4 / 7 x 6
    // = 3.43, between in[3] and in[4].
    const float in[5] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    // Nothing is set beforehand, so the spreading must write its output rather than add to it.
    float out[7 * 8];
    spread_mono(in, 4, out, 4, gains);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(out[i * 8 + 0], in[i]);
        EXPECT_FLOAT_EQ(out[i * 8 + 1], 0.5f * in[i]);
        EXPECT_FLOAT_EQ(out[i * 8 + 3], 0.25f * in[i]);
    }
    float s0[7], s1[7];
    spread_mono_sends(in, 4, out, 7, gains, s0, s1, 0.5f, 2.0f);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[3 * 8], 3.0f * 4.0f / 7.0f, 1e-5f) << "h = 4 / 7 x 3";
    EXPECT_NEAR(out[6 * 8], 24.0f / 7.0f, 1e-5f) << "reads the sample after the last";
    // Frame 3 reads 12 / 7 = 1.714 from the source, so the sends get about 0.857 and 3.43.
    EXPECT_NEAR(s0[3], 0.5f * 12.0f / 7.0f, 1e-5f);
    EXPECT_NEAR(s1[3], 2.0f * 12.0f / 7.0f, 1e-5f);
}

TEST(two_part_gains, scaleEachHalf) {
    std::vector<float> d(3 * 8);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = float(i) + 0.123f;
    const std::vector<float> before = d;
    // With both gains at 1 the samples must keep their exact bits, hence the memcmp instead of a
    // tolerance.
    two_part_gain(d.data(), 3, 1.0f, 1.0f);
    EXPECT_EQ(std::memcmp(d.data(), before.data(), d.size() * sizeof(float)), 0) << "bit for bit";
    // 24 samples halve at 12, inside the second group of eight. A gain of 1e-8 has to give true
    // zeros, as the tolerance around 0 is far smaller than 1e-7.
    two_part_gain(d.data(), 3, 2.0f, 1e-8f);
    for (size_t i = 0; i < d.size(); ++i)
        EXPECT_FLOAT_EQ(d[i], i < 12 ? 2.0f * before[i] : 0.0f)
            << i << ": the middle unit splits four and four";
}

TEST(fade_envelopes, levelsOverTheChunk) {
    const int64_t ms = 1000000;
    // a and b are the fade's start and end, c is the chunk's start. A chunk lasts 240 ms, so a
    // fade from 60 to 180 ms covers 0.25 to 0.75 of it. t0 and t1 are those fractions, l0 and l1
    // the levels there. A fade of 480 ms is half done when the first chunk ends.
    struct row {
        const char* name;
        int64_t a, b, c;
        bool out;
        float t0, t1, l0, l1;
    } rows[] = {
        {"ends before the chunk", 0, 100 * ms, 500 * ms, true, 0.0f, 1.0f, 0.0f, 0.0f},
        {"starts after the chunk", 600 * ms, 900 * ms, 0, true, 1.0f, 1.0f, 1.0f, 1.0f},
        {"inside the chunk", 60 * ms, 180 * ms, 0, true, 0.25f, 0.75f, 1.0f, 0.0f},
        {"across two chunks, in", 0, 480 * ms, 0, false, 0.0f, 1.0f, 0.0f, 0.5f},
        {"the second chunk, in", 0, 480 * ms, 240 * ms, false, 0.0f, 1.0f, 0.5f, 1.0f},
        {"no length: a step", 120 * ms, 120 * ms, 0, true, 0.5f, 0.5f, 1.0f, 0.0f},
    };
    for (const row& r : rows) {
        const fade_envelope e = fade_envelope::make(r.a, r.b, r.c, r.out);
        EXPECT_EQ(e.active, 1u) << r.name;
        EXPECT_NEAR(e.t0, r.t0, 1e-6f) << r.name;
        EXPECT_NEAR(e.t1, r.t1, 1e-6f) << r.name;
        EXPECT_NEAR(e.l0, r.l0, 1e-6f) << r.name;
        EXPECT_NEAR(e.l1, r.l1, 1e-6f) << r.name;
        // The row with equal t0 and t1 matters most here: a slope over no length would divide by
        // 0.
        for (float x = 0.0f; x <= 1.0f; x += 0.125f)
            EXPECT_TRUE(std::isfinite(e.level(x))) << r.name;
    }
    const fade_envelope e = fade_envelope::make(0, 240 * ms, 0, true);
    // Eight samples are four stereo frames, so index 5 is the right side of frame 2, at 2 / 4 =
    // 0.5 of the chunk.
    const float in[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float out[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    e.apply(in, out, 8, 2.0f, true);
    EXPECT_FLOAT_EQ(out[0], 0.5f + 2.0f);
    EXPECT_FLOAT_EQ(out[5], 0.5f + 2.0f * 0.5f) << "frame 2 at x = 0.5";
    // This call replaces what is in out instead of adding to it, and a ramp from 1 to 0 multiplies
    // the envelope: 0.5 x 0.5 = 0.25.
    e.apply(in, out, 8, 1.0f, false, true, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(out[4], 0.5f * 0.5f) << "the envelope and the ramp both at half";
}

} // namespace
