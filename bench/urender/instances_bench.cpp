// instances: the scene of instance_scene.h, drawn with the instancing technique (ours) and with the
// per-copy one (baseline). The timing covers what the render thread spends issuing the copies: the
// drawer's words and the device's calls for them. The frame's start (targets and clear, the same on
// both sides) and its finish (its rasterising, which a GPU does apart from this thread) run with the
// timer paused. The picture each way draws is checked by urender's tests, not here: under the no-op
// driver nothing is rasterised, and that is the run whose figure the goal holds for.
#include "bench/urender/instance_scene.h"

#include <benchmark/benchmark.h>

namespace {

using instance_bench::instance_scene;

instance_scene& the_instance_scene() {
    static instance_scene s;
    return s;
}

void run(benchmark::State& state, bool instancing) {
    instance_scene& s = the_instance_scene();
    if (!s.ok) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        s.start_frame();
        state.ResumeTiming();
        s.record(instancing);
        state.PauseTiming();
        s.end_frame();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * instance_bench::copies);
}

void instances_ours(benchmark::State& state) {
    run(state, true);
}
void instances_baseline(benchmark::State& state) {
    run(state, false);
}

BENCHMARK(instances_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(instances_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
