// Evaluating a long envelope as a playing track does, with a clock that only runs forward.
//
// envelope_eval: 1,000 TCB keys a tenth of a second apart, evaluated at 8,000 times running from the
// first key to the last; ours keeps the segment of the last call as its search start, the baseline
// finds each segment with std::upper_bound over the key times and then evaluates the same segment.
#include "game/session/camera/envelope.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int key_count = 1000;
constexpr int steps = 8000;
constexpr float key_spacing = 0.1f;

envelope make_envelope() {
    envelope e;
    e.keys.reserve(key_count);
    for (int i = 0; i < key_count; ++i) {
        envelope_key k;
        k.time = float(i) * key_spacing;
        k.value = std::sin(float(i) * 0.37f) * 10.0f;
        k.tension = 0.25f;
        k.bias = -0.1f;
        e.keys.push_back(k);
    }
    return e;
}

void run(benchmark::State& state, bool cached) {
    envelope e = make_envelope();
    const float end = float(key_count - 1) * key_spacing;
    const float dt = end / float(steps);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int s = 0; s < steps; ++s) {
            const float t = float(s) * dt;
            if (!cached) {
                envelope_key* first = e.keys.begin();
                envelope_key* it = std::upper_bound(
                    first, e.keys.end(), t, [](float v, const envelope_key& k) { return v < k.time; });
                const long i = std::max(0L, long(it - first) - 1);
                e.cached_key = uint16_t(std::min<long>(i, key_count - 2));
            }
            sum += e.evaluate(t, 0.0f);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * steps);
}

void envelope_eval_ours(benchmark::State& state) {
    run(state, true);
}

void envelope_eval_baseline(benchmark::State& state) {
    run(state, false);
}

} // namespace

BENCHMARK(envelope_eval_ours);
BENCHMARK(envelope_eval_baseline);
