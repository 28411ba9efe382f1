// grade_volume: the 4,096-texel colour-grading build with a blend, a desaturation, a colour scale
// and an additive colour. ours: four bytes of a texel at once, unrolled by four texels; baseline:
// one byte at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "urender/textures/colorgrade.h"

namespace {

struct fixture {
    std::vector<uint8_t> previous, current, out;
    colorgrade::inputs in;
    fixture()
        : previous(colorgrade::table_bytes), current(colorgrade::table_bytes), out(colorgrade::table_bytes) {
        std::mt19937 rng(5);
        for (uint32_t i = 0; i < colorgrade::table_bytes; ++i)
            previous[i] = uint8_t(rng()), current[i] = uint8_t(rng());
        in.blend = 0.4f;
        in.desaturation = 0.3f;
        in.scale[0] = 1.1f;
        in.additive[2] = 0.05f;
    }
};

void grade_volume_ours(benchmark::State& state) {
    fixture f;
    for (auto _ : state) {
        colorgrade::build_table(f.previous.data(), f.current.data(), f.in, f.out.data());
        benchmark::DoNotOptimize(f.out.data());
    }
}

void grade_volume_baseline(benchmark::State& state) {
    fixture f;
    for (auto _ : state) {
        colorgrade::build_table_scalar(f.previous.data(), f.current.data(), f.in, f.out.data());
        benchmark::DoNotOptimize(f.out.data());
    }
}

} // namespace

BENCHMARK(grade_volume_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(grade_volume_baseline)->Unit(benchmark::kMicrosecond);
