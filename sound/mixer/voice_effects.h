// The sample-level processing of a voice before it reaches the mix: biquad filters (the cookbook's
// low-pass, high-pass, peaking and shelves at 44100 Hz), the distance equaliser a preset's filter
// settings make, the five voice-effect chains, spreading a mono block over the eight output
// channels with linear resampling and two sends, the two-part gain of a stereo bus, and the music's
// crossfade envelope over 240 ms chunks. Nothing here allocates; every loop is over caller buffers.
#pragma once

#include <cstdint>

struct biquad {
    // b1/a0, b2/a0, -a1/a0, -a2/a0; the state; b0/a0.
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    float b0 = 1.0f;

    void low_pass(float hz, float q);
    void high_pass(float hz, float q);
    void peaking(float hz, float gain_db, float octaves);
    void low_shelf(float hz, float gain_db, float slope);
    void high_shelf(float hz, float gain_db, float slope);
    // Stores the six coefficients divided by a0 (an a0 of 0 leaves the filter a pass-through).
    void set(float b0, float b1, float b2, float a0, float a1, float a2);
    void clear_state() { x1 = x2 = y1 = y2 = 0.0f; }
    float step(float x) {
        const float y = b0 * x + c[0] * x1 + c[1] * x2 + c[2] * y1 + c[3] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // The gain at 0 Hz: (b0 + b1 + b2) / (a0 + a1 + a2) of the normalised form.
    float dc_gain() const;
};

// What a source's preset says of its distance filter, and the distance it is heard at.
struct distance_filter_params {
    float lsf_max_distance = 0.0f, lsf_freq = 0.0f, lsf_gain_limit = 0.0f, lsf_slope = 0.0f;
    float hsf_max_distance = 0.0f, hsf_freq = 0.0f, hsf_gain_limit = 0.0f, hsf_slope = 0.0f;
    float max_makeup_gain = 0.0f;
    float distance = 0.0f;
};

// A low shelf, two high shelves and a make-up gain that grow with the distance.
struct distance_eq {
    float gain = 1.0f;
    biquad low, high[2];

    // The coefficients for the distance (once per rendered block); the filters' state is kept.
    void set(const distance_filter_params& p);
    void run(float* samples, uint32_t count);
};

// One of the five built-in effect chains (types 1, 2, 5, 6, 7) over one or two planar channels.
class voice_effect {
  public:
    static constexpr uint32_t max_channels = 2;
    static constexpr uint32_t max_comb = 86;

    // Whether the type makes an effect (the others play untouched).
    static bool known_type(uint32_t type);
    // Clears every state and applies the type's settings; false (and no effect) for another type.
    bool create(uint32_t type, uint32_t channels);
    uint32_t type() const { return type_; }
    uint32_t channels() const { return channels_; }
    // Runs each channel's chain over its plane of `frames` samples, one plane after the other.
    void run(float* planar, uint32_t frames);

  private:
    struct comb {
        uint32_t length = 0, index = 0;
        float g = 0.0f;
        float ring[max_comb] = {};
        float step(float x);
    };
    struct channel {
        comb combs[2];
        biquad filters[4];
    };
    void apply_settings();

    uint32_t type_ = 0;
    uint32_t channels_ = 0;
    uint32_t comb_count_ = 0, filter_count_ = 0;
    float drive_ = 0.0f, gain_ = 1.0f;
    channel bank_[max_channels];
};

// A mono block of `count` samples over `n` frames of eight interleaved channels by `gains`, read
// with linear interpolation when count and n differ (the sample after the last one is read, so the
// input holds count + 1). With sends, send0[i] and send1[i] also get g0 and g1 times the sample.
void spread_mono(const float* in, uint32_t count, float* out, uint32_t n, const float gains[8]);
void spread_mono_sends(const float* in, uint32_t count, float* out, uint32_t n, const float gains[8],
                       float* send0, float* send1, float g0, float g1);

// A planar stereo buffer of `units` 8-float units: the first half of its floats times g0, the rest
// times g1; a gain within 1e-5 of 1 leaves its half, one under 1e-7 clears it.
void two_part_gain(float* data, uint32_t units, float g0, float g1);

// A crossfade's levels over one 240 ms chunk.
struct fade_envelope {
    static constexpr int64_t chunk_ns = 240000000;

    uint32_t active = 0;
    float t0 = 0.0f, t1 = 1.0f, l0 = 1.0f, l1 = 1.0f;

    // For a fade from a to b (nanoseconds) and the chunk starting at c; a fade of no length is a step.
    static fade_envelope make(int64_t a, int64_t b, int64_t c, bool fading_out);
    // The level at x in [0, 1] of the chunk.
    float level(float x) const;
    // count floats of interleaved stereo: each frame by the level (x gain, x the ramp from q0 to q1
    // over the chunk when ramp) replaced, or added onto out when mix.
    void apply(const float* in, float* out, uint32_t count, float gain, bool mix, bool ramp = false,
               float q0 = 1.0f, float q1 = 1.0f) const;
};
