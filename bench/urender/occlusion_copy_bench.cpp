// Occlusion tests of a frame's visible boxes against the depth copy: ours tests the 80 x 64 copy
// the lit frame reads back (a sixteenth of a 1280 x 1024 picture each way), the baseline the whole
// 1280 x 1024 depth. Both copies hold the same scene, a near wall over the left third and far
// ground beyond, so the answers agree wherever the boxes lie off the wall's edge. Counter: boxes
// that show.
#include "core/math/matrix.h"
#include "urender/scene/occlusion_data.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t box_count = 2000;

struct occlusion_scene {
    occlusion_data depth;
    matrix view_projection = matrix::identity();
    std::vector<vec3f> lo, hi;

    explicit occlusion_scene(uint32_t shrink) {
        const uint32_t w = 1280 / shrink, h = 1024 / shrink;
        std::vector<float> d(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                d[size_t(y) * w + x] = x < w / 3 ? 0.90f : 0.9995f;
        depth.set(w, h, d.data());
        // Looking down +z from the origin, 90 degrees wide, near 0.1, far 1000 (device depth 0..1).
        const float n = 0.1f, f = 1000.0f;
        matrix& p = view_projection;
        p = matrix{};
        p.m[0][0] = 1.0f, p.m[1][1] = 1.25f;
        p.m[2][2] = f / (f - n), p.m[2][3] = 1.0f, p.m[3][2] = -n * f / (f - n);
        // Crates strewn 5 to 60 m ahead, half of them behind the wall's depth.
        uint32_t seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / 16777216.0f;
        };
        for (uint32_t i = 0; i < box_count; ++i) {
            const float z = 5.0f + next() * 55.0f;
            const vec3f c{(next() * 2.0f - 1.0f) * z * 0.9f, (next() * 2.0f - 1.0f) * z * 0.7f, z};
            const float r = 0.3f + next() * 1.5f;
            lo.push_back(c - vec3f{r, r, r});
            hi.push_back(c + vec3f{r, r, r});
        }
    }
};

void run(benchmark::State& state, uint32_t shrink) {
    occlusion_scene s(shrink);
    uint32_t shown = 0;
    for (auto _ : state) {
        shown = 0;
        for (uint32_t i = 0; i < box_count; ++i)
            shown += s.depth.test_bounds(s.lo[i], s.hi[i], s.view_projection) ? 1u : 0u;
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = double(shown);
}

void occlusion_copy_ours(benchmark::State& state) {
    run(state, 16);
}
void occlusion_copy_baseline(benchmark::State& state) {
    run(state, 1);
}

BENCHMARK(occlusion_copy_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(occlusion_copy_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
