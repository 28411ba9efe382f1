// The light server's and the scene's occlusion tests against the small depth copy a lit frame reads
// back (80 x 45 for a 1280 x 720 picture): 10,000 tests a run, half of them crates' boxes, half
// light volumes (omni lights' spheres), as the light server asks for its shadowed lights. Ours is
// the copy's rectangle walk that stops at the first texel the box shows through, and for the lights
// the same walk casting each texel's ray into the sphere; the baseline scans every texel the
// bounding box covers with float compares before it answers. Both see a near wall over the left
// third and far ground beyond. Counter: tests that answer visible (the sphere's own shape may hide
// a light whose bounding box shows).
#include "core/math/matrix.h"
#include "urender/scene/occlusion_data.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t test_count = 10000;
constexpr uint32_t copy_w = 80, copy_h = 45;

struct occlusion_scene {
    occlusion_data depth;
    std::vector<float> depths;
    matrix view_projection = matrix::identity();
    std::vector<vec3f> lo, hi;
    std::vector<matrix_43T> volume;

    occlusion_scene() : depths(size_t(copy_w) * copy_h) {
        for (uint32_t y = 0; y < copy_h; ++y)
            for (uint32_t x = 0; x < copy_w; ++x)
                depths[size_t(y) * copy_w + x] = x < copy_w / 3 ? 0.90f : 0.9995f;
        depth.set(copy_w, copy_h, depths.data());
        const float n = 0.1f, f = 1000.0f;
        matrix& p = view_projection;
        p = matrix{};
        p.m[0][0] = 1.0f, p.m[1][1] = 16.0f / 9.0f;
        p.m[2][2] = f / (f - n), p.m[2][3] = 1.0f, p.m[3][2] = -n * f / (f - n);
        uint32_t seed = 54321;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / 16777216.0f;
        };
        for (uint32_t i = 0; i < test_count; ++i) {
            const float z = 3.0f + next() * 60.0f;
            const vec3f c{(next() * 2.0f - 1.0f) * z * 0.9f, (next() * 2.0f - 1.0f) * z * 0.5f, z};
            // Crates of up to a metre and a half, lights of 2 to 12 m of range.
            const float r = (i & 1) ? 2.0f + next() * 10.0f : 0.3f + next() * 1.2f;
            lo.push_back(c - vec3f{r, r, r});
            hi.push_back(c + vec3f{r, r, r});
            // The unit sphere's transform: radius 0.5 scaled to r.
            matrix_43T v{};
            v.m[0][0] = v.m[1][1] = v.m[2][2] = 2.0f * r;
            v.m[0][3] = c.x, v.m[1][3] = c.y, v.m[2][3] = c.z;
            volume.push_back(v);
        }
    }

    // Every covered texel compared, the answer given only after the scan.
    bool scan(const vec3f& l, const vec3f& h) const {
        const vec3f a = l - vec3f{0.05f, 0.05f, 0.05f}, b = h + vec3f{0.05f, 0.05f, 0.05f};
        float min_x = 3.4e38f, min_y = 3.4e38f, min_z = 3.4e38f, max_x = -3.4e38f, max_y = -3.4e38f;
        const matrix& m = view_projection;
        for (int k = 0; k < 8; ++k) {
            const vec3f p{k & 1 ? b.x : a.x, k & 2 ? b.y : a.y, k & 4 ? b.z : a.z};
            const float cx = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
            const float cy = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
            const float cz = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2];
            const float cw = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
            if (!(cw >= 0.001f)) return true;
            min_x = std::fmin(min_x, cx / cw), max_x = std::fmax(max_x, cx / cw);
            min_y = std::fmin(min_y, cy / cw), max_y = std::fmax(max_y, cy / cw);
            min_z = std::fmin(min_z, cz / cw);
        }
        uint32_t shown = 0;
        for (uint32_t y = 0; y < copy_h; ++y)
            for (uint32_t x = 0; x < copy_w; ++x) {
                const float u = (float(x) + 0.5f) / float(copy_w) * 2.0f - 1.0f;
                const float v = 1.0f - (float(y) + 0.5f) / float(copy_h) * 2.0f;
                const bool covered = u >= min_x - 1.0f / copy_w && u <= max_x + 1.0f / copy_w &&
                                     v >= min_y - 1.0f / copy_h && v <= max_y + 1.0f / copy_h;
                shown += covered && min_z < depths[size_t(y) * copy_w + x] ? 1u : 0u;
            }
        return shown > 0;
    }
};

const occlusion_scene& scene() {
    static const occlusion_scene s;
    return s;
}

void occlusion_test_ours(benchmark::State& state) {
    const occlusion_scene& s = scene();
    uint32_t shown = 0;
    for (auto _ : state) {
        shown = 0;
        for (uint32_t i = 0; i < test_count; ++i)
            shown += ((i & 1) ? occlusion_test_sphere(s.depth, s.volume[i], s.view_projection)
                              : s.depth.test_bounds(s.lo[i], s.hi[i], s.view_projection))
                         ? 1u
                         : 0u;
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = double(shown);
}

void occlusion_test_baseline(benchmark::State& state) {
    const occlusion_scene& s = scene();
    uint32_t shown = 0;
    for (auto _ : state) {
        shown = 0;
        for (uint32_t i = 0; i < test_count; ++i)
            shown += s.scan(s.lo[i], s.hi[i]) ? 1u : 0u;
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = double(shown);
}

BENCHMARK(occlusion_test_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(occlusion_test_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
