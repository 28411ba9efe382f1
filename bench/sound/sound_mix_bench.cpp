// One mixing block of 64 positional channels: ours pans through the speaker table once per block
// and resamples linearly, as the channels mix; the baseline does the same work but finds each
// sample's speaker gains with atan2, cos and sin. Both read the same decoded frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/mixer/mixer_channel.h"
#include "sound/mixer/panning_table.h"

namespace {

// Mixes 64 looping mono sources into one buffer of eight floats a frame. In ours, each channel
// pulls from its source, writes its own block and has that block added to the sum; the baseline
// reads, interpolates, pans and adds in one loop. Positions depend only on the channel number, so
// both sides place the voices alike. Sources keep their read position from one pass to the next.
constexpr uint32_t channels = 64;
constexpr uint32_t frames = 2048;
constexpr float rate = 1.1f; // every channel resamples

// Decoded mono frames, endlessly.
class tone_source final : public mixer_block_source {
  public:
    // The start may lie far past the buffer: seed 63 gives 61551. read() takes the remainder, so
    // that begins at sample 4207.
    explicit tone_source(uint32_t seed) : at_(seed * 977) {
        for (uint32_t i = 0; i < samples_.size(); ++i)
            samples_[i] = std::sin(float(i) * 0.0627f);
    }
    uint32_t read(float* out, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = samples_[(at_ + i) % samples_.size()];
        at_ = (at_ + n) % uint32_t(samples_.size());
        // Always delivers the full request, so a channel never reaches an end.
        return n;
    }
    uint32_t channels() const override { return 1; }
    uint16_t stored_level() const override { return 60000; }

  private:
    std::vector<float> samples_ = std::vector<float>(8192);
    uint32_t at_;
};

// Steps the angle by 0.41 radians a channel and varies the two radii separately, so neither
// direction nor distance is the same for all. Channel 0 sits at (3, 0.5, 0).
vec3f where(uint32_t i) {
    const float a = float(i) * 0.41f;
    return {std::cos(a) * (3.0f + float(i % 7)), 0.5f, std::sin(a) * (3.0f + float(i % 5))};
}

void channel_mix_ours(benchmark::State& state) {
    panning_table table;
    table.build(2);
    const panning_listener l;
    std::vector<tone_source> sources;
    std::vector<mixer_channel*> mix;
    // All sources are added before any address is taken below, since growing the vector would move
    // them.
    for (uint32_t i = 0; i < channels; ++i)
        sources.emplace_back(i);
    for (uint32_t i = 0; i < channels; ++i) {
        auto* c = new mixer_channel(i);
        c->set_block_frames(frames);
        c->source = &sources[i];
        c->positional = true;
        c->mix_rate = rate;
        mix.push_back(c);
    }
    std::vector<float> sum(size_t(frames) * 8);
    for (auto _ : state) {
        // Without this, each pass would add to the one before.
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (uint32_t i = 0; i < channels; ++i) {
            mixer_channel* c = mix[i];
            // Gains once per block, from the table.
            table.gains(l, where(i), c->out_gains);
            c->mix(false);
            // Relies on out_block holding at least frames * 8 = 16384 floats.
            for (size_t k = 0; k < sum.size(); ++k)
                sum[k] += c->out_block[k];
        }
        benchmark::DoNotOptimize(sum.data());
    }
    for (mixer_channel* c : mix) {
        // The sources belong to the vector, so the channel lets go of its pointer before it is
        // deleted.
        c->source = nullptr;
        delete c;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * channels * frames);
}

void channel_mix_baseline(benchmark::State& state) {
    std::vector<tone_source> sources;
    for (uint32_t i = 0; i < channels; ++i)
        sources.emplace_back(i);
    // 2048 * 1.1 is 2252.8, cut to 2252 source frames for each block.
    const uint32_t n = uint32_t(float(frames) * rate);
    std::vector<float> in(n + 1);
    std::vector<float> sum(size_t(frames) * 8);
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (uint32_t i = 0; i < channels; ++i) {
            sources[i].read(in.data(), n);
            // One extra sample for in[k + 1]. At this rate the last frame reads only up to
            // in[2251], but at a rate of 0.5 n would be 1024 and the last frame would read
            // in[1024].
            in[n] = 0.0f;
            const vec3f p = where(i);
            for (uint32_t f = 0; f < frames; ++f) {
                // Spreads n source frames evenly over the block: frame 10 gives 22520 / 2048 =
                // 10.996, so k is 10 and the result is almost all in[11].
                const float q = float(uint64_t(f) * n) / float(frames);
                const uint32_t k = uint32_t(q);
                const float t = q - float(k);
                const float s = in[k] * (1.0f - t) + in[k + 1] * t;
                // The direction's pan, found for every sample.
                const float angle = std::atan2(p.x, p.z);
                // Maps -90 to 90 degrees onto a quarter turn. Straight ahead gives 45 degrees and
                // 0.707 for each speaker; full right gives 0 and 1. The squares of the two gains
                // add up to 1.
                const float pan = (angle + 3.14159265f / 2) * 0.5f;
                float* o = sum.data() + size_t(f) * 8;
                o[0] += s * std::cos(pan);
                o[1] += s * std::sin(pan);
            }
        }
        benchmark::DoNotOptimize(sum.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * channels * frames);
}

BENCHMARK(channel_mix_ours);
BENCHMARK(channel_mix_baseline);

} // namespace
