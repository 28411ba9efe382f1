// The per-block voice mix and the distance equaliser. voice_mix: 64 voices' blocks of 2048
// eight-channel frames summed as the manager mixes (the first voice copied, the others added four
// floats at a time) against a scalar loop that zeroes the sum and adds sample by sample.
// biquad_chain: the equaliser's three shelves over 2048 frames with coefficients once a block,
// against the same shelves recomputed for every sample (as a distance that moves each sample would).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/mixer/mix_buffer.h"
#include "sound/mixer/voice_effects.h"

namespace {

constexpr uint32_t voices = 64;
constexpr uint32_t frames = 2048;

std::vector<mix_buffer*> voice_blocks() {
    std::vector<mix_buffer*> v;
    for (uint32_t i = 0; i < voices; ++i) {
        auto* b = new mix_buffer;
        b->reserve(frames);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < 8; ++c)
                b->frame(f)[c] = std::sin(float(f * (i + 1) + c) * 0.01f);
        v.push_back(b);
    }
    return v;
}

void voice_mix_ours(benchmark::State& state) {
    std::vector<mix_buffer*> in = voice_blocks();
    mix_buffer sum;
    sum.reserve(frames);
    for (auto _ : state) {
        sum.copy_from(*in[0]);
        for (uint32_t i = 1; i < voices; ++i)
            sum.accumulate(*in[i]);
        benchmark::DoNotOptimize(sum.data);
        benchmark::ClobberMemory();
    }
    for (mix_buffer* b : in)
        delete b;
    state.SetItemsProcessed(int64_t(state.iterations()) * voices * frames);
}

void voice_mix_baseline(benchmark::State& state) {
    std::vector<mix_buffer*> in = voice_blocks();
    std::vector<float> sum(size_t(frames) * 8);
    volatile uint32_t channel_count = 8; // the device's, read per sample
    for (auto _ : state) {
        for (float& s : sum)
            s = 0.0f;
        for (uint32_t i = 0; i < voices; ++i)
            for (uint32_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < channel_count; ++c)
                    sum[size_t(f) * 8 + c] += in[i]->frame(f)[c];
        benchmark::DoNotOptimize(sum.data());
        benchmark::ClobberMemory();
    }
    for (mix_buffer* b : in)
        delete b;
    state.SetItemsProcessed(int64_t(state.iterations()) * voices * frames);
}

const distance_filter_params far_params{60.0f,   300.0f, -10.0f, 1.0f, 80.0f,
                                        4000.0f, -18.0f, 1.0f,   6.0f, 40.0f};

std::vector<float> tone() {
    std::vector<float> s(frames);
    for (uint32_t i = 0; i < frames; ++i)
        s[i] = std::sin(float(i) * 0.05f);
    return s;
}

void biquad_chain_ours(benchmark::State& state) {
    std::vector<float> s = tone();
    distance_eq eq;
    for (auto _ : state) {
        eq.set(far_params);
        eq.run(s.data(), frames);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void biquad_chain_baseline(benchmark::State& state) {
    std::vector<float> s = tone();
    distance_eq eq;
    for (auto _ : state) {
        for (uint32_t i = 0; i < frames; ++i) {
            eq.set(far_params);
            eq.run(&s[i], 1);
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

BENCHMARK(voice_mix_ours);
BENCHMARK(voice_mix_baseline);
BENCHMARK(biquad_chain_ours);
BENCHMARK(biquad_chain_baseline);

} // namespace
