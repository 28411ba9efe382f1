// turbulence_noise: the fractal noise gradient of 10,000 particles with 4 octaves, as the
// turbulence action needs it (three forward differences and the point itself per octave). ours:
// the turbulence kernel's path, the four sample points in one pass of the four-lane noise per
// octave; baseline: four scalar noise calls per octave.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/math/vec_types.h"
#include "urender/particles/particle_shaping_actions.h"

namespace {

constexpr uint32_t particle_count = 10000;
constexpr uint32_t octaves = 4;
constexpr float epsilon = 0.01f;

std::vector<vec3f> points() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-20.0f, 20.0f);
    std::vector<vec3f> p(particle_count);
    for (vec3f& q : p)
        q = {d(rng), d(rng), d(rng)};
    return p;
}

void turbulence_noise_ours(benchmark::State& state) {
    const std::vector<vec3f> p = points();
    for (auto _ : state) {
        float total = 0.0f;
        for (const vec3f& q : p) {
            const vec3f g = turbulence_gradient(q, epsilon, 1.0f, octaves);
            total += g.x + g.y + g.z;
        }
        benchmark::DoNotOptimize(total);
    }
}

void turbulence_noise_baseline(benchmark::State& state) {
    const std::vector<vec3f> p = points();
    for (auto _ : state) {
        float total = 0.0f;
        for (const vec3f& q : p) {
            float sum[4] = {0, 0, 0, 0}, f = 1.0f;
            for (uint32_t o = 0; o < octaves; ++o) {
                sum[0] += gradient_noise((q.x + epsilon) * f, q.y * f, q.z * f) / f;
                sum[1] += gradient_noise(q.x * f, (q.y + epsilon) * f, q.z * f) / f;
                sum[2] += gradient_noise(q.x * f, q.y * f, (q.z + epsilon) * f) / f;
                sum[3] += gradient_noise(q.x * f, q.y * f, q.z * f) / f;
                f *= 2.059f;
            }
            total += sum[0] + sum[1] + sum[2] - 3.0f * sum[3];
        }
        benchmark::DoNotOptimize(total);
    }
}

} // namespace

BENCHMARK(turbulence_noise_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(turbulence_noise_baseline)->Unit(benchmark::kMillisecond);
