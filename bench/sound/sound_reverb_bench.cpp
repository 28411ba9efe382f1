// The room reverb over 2048 stereo frames: the engine's network, stepped once per four frames with
// its output held, against the same fifteen-line network stepped for every frame (its lines four
// times longer for the same decay), both followed by the two filters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/environment/reverb_processor.h"
#include "sound/mixer/voice_effects.h"

namespace {

// Feeds the same sine block to two reverbs that work in place, so each pass first copies the input
// back. A block is planar: all frames of one channel, then all of the other. The delay lines and
// filters keep their state between passes, so later passes run on a network already filled with
// sound. The baseline network sizes its lines and gains once when built, and its process() then
// allocates nothing.
constexpr uint32_t frames = 2048;

std::vector<float> input() {
    std::vector<float> v(2 * frames);
    for (uint32_t i = 0; i < 2 * frames; ++i)
        v[i] = std::sin(float(i) * 0.03f) * 0.5f;
    return v;
}

void reverb_ours(benchmark::State& state) {
    reverb_processor r;
    r.init();
    r.configure(1.5f, 0.8f);
    const std::vector<float> in = input();
    std::vector<float> block(in.size());
    for (auto _ : state) {
        block = in;
        r.process(block.data(), frames);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

// The network at the full rate.
struct full_rate_network {
    static constexpr uint32_t lines = reverb_processor::lines;
    // One buffer for each channel, with all delay lines back to back; line j starts at offset[j]
    // in both.
    std::vector<float> memory[2];
    uint32_t offset[lines + 1] = {};
    uint32_t length[2][lines] = {};
    uint32_t position[2][lines] = {};
    float gain[2][lines] = {};
    float tap[lines] = {};
    biquad low[2], high[2];

    explicit full_rate_network(float time) {
        // The gain for one sample that adds up to a factor of 0.001, or 60 dB, after time seconds.
        const double base = std::pow(10.0, -3.0 / 44100.0 / double(time));
        uint32_t total = 0;
        for (uint32_t j = 0; j < lines; ++j) {
            offset[j] = total;
            uint32_t most = 0;
            for (uint32_t c = 0; c < 2; ++c) {
                length[c][j] = uint32_t(float(reverb_processor::primes[c][j]) * 16.0f * time);
                // A line's gain covers its whole length, so long and short lines die away at the
                // same rate. With time 1.5, a length of 4410 gives 10 to the power -0.2, about
                // 0.63.
                gain[c][j] = float(std::pow(base, double(length[c][j])));
                most = length[c][j] > most ? length[c][j] : most;
            }
            // The channels' lengths differ but their offsets are shared, so each slot takes the
            // longer of the two.
            total += most;
            const float t = float(j) / float(lines);
            tap[j] = 1.0f - t * t;
        }
        offset[lines] = total;
        memory[0].assign(total, 0.0f);
        memory[1].assign(total, 0.0f);
        for (uint32_t c = 0; c < 2; ++c) {
            low[c].low_pass(2000.0f, 0.8f);
            high[c].high_pass(300.0f, 0.8f);
        }
    }
    void process(float* block, uint32_t n) {
        float* plane[2] = {block, block + n};
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < 2; ++c) {
                const uint32_t o = 1 - c;
                float v[lines], taps = 0.0f;
                // All lines are read before any is written, because each new value below mixes
                // every v.
                for (uint32_t j = 0; j < lines; ++j) {
                    const float own = memory[c][offset[j] + position[c][j]];
                    const float other = memory[o][offset[j] + position[o][j]];
                    v[j] = own * gain[c][j];
                    taps += tap[j] * own + (1.0f - tap[j]) * other;
                }
                for (uint32_t j = 0; j < lines; ++j) {
                    float sum = 0.0f;
                    for (uint32_t k = 0; k < lines; ++k)
                        sum += reverb_processor::matrix(j, k) > 0 ? v[k] : -v[k];
                    // Overwrites the slot just read, so a value comes back after exactly
                    // length[c][j] steps. plane[c][i] is still the dry input here, which is why
                    // the output is stored only after this loop.
                    memory[c][offset[j] + position[c][j]] = sum * 0.25f + plane[c][i];
                    if (++position[c][j] >= length[c][j]) position[c][j] = 0;
                }
                plane[c][i] = taps * 0.2f;
            }
        // The filters run after the network, on its output only, with a separate pair for each
        // channel because each keeps a history.
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i)
                plane[c][i] = high[c].step(low[c].step(plane[c][i]));
    }
};

void reverb_baseline(benchmark::State& state) {
    // The same decay time that configure() gets in reverb_ours.
    full_rate_network r(1.5f);
    const std::vector<float> in = input();
    std::vector<float> block(in.size());
    for (auto _ : state) {
        block = in;
        r.process(block.data(), frames);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

} // namespace

BENCHMARK(reverb_ours);
BENCHMARK(reverb_baseline);
