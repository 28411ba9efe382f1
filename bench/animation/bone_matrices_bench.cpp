// 128 bones' model matrices from their local poses, parent first: the family's pass, each bone's
// case picked by table and its rotation normalised by the reciprocal square root estimate with one
// Newton step, against one function that tests its parent and its callback for every bone and
// normalises by 1 / std::sqrt.
#include <benchmark/benchmark.h>

#include <cmath>

#include "animation/skeleton/bone_matrices.h"
#include "core/math/matrix.h"

namespace {

constexpr uint32_t bones = 128;

struct scene {
    uint16_t parents[bones];
    bone_local_pose locals[bones];
    matrix out[bones];
    scene() {
        for (uint32_t b = 0; b < bones; ++b) {
            // A binary tree: every bone but the root has a parent before it.
            parents[b] = b == 0 ? uint16_t(0xFFFF) : uint16_t((b - 1) / 2);
            const float a = 0.05f * float(b);
            const float len = 1.0f + 0.01f * float(b % 7); // not unit: each bone normalises
            locals[b].q = {len * std::sin(a) * 0.6f, len * std::sin(a) * 0.8f, 0.0f, len * std::cos(a)};
            locals[b].t = {0.1f, 0.2f * float(b % 3), 0.0f, 0.0f};
        }
    }
};

// The straightforward form: the branches inside the per-bone work.
void baseline_pass(const uint16_t* parents, const bone_local_pose* locals, uint32_t n, matrix* out,
                   bone_matrix_callback* callback) {
    for (uint32_t b = 0; b < n; ++b) {
        const bone_local_pose& l = locals[b];
        const float len = std::sqrt(l.q.x * l.q.x + l.q.y * l.q.y + l.q.z * l.q.z + l.q.w * l.q.w);
        const float r = len > 0.0f ? 1.0f / len : 0.0f;
        const float x = l.q.x * r, y = l.q.y * r, z = l.q.z * r, w = len > 0.0f ? l.q.w * r : 1.0f;
        matrix m = {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0},
                     {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0},
                     {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0},
                     {l.t.x, l.t.y, l.t.z, 1}}};
        if (callback) callback->adjust(m, uint16_t(b), b);
        if (parents[b] < b)
            out[b] = matrix_mul(m, out[parents[b]]);
        else
            out[b] = m;
    }
}

void bone_matrices_ours(benchmark::State& state) {
    scene s;
    for (auto _ : state) {
        bone_matrices_from_locals(s.parents, s.locals, bones, s.out);
        benchmark::DoNotOptimize(s.out[bones - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * bones);
}

void bone_matrices_baseline(benchmark::State& state) {
    scene s;
    for (auto _ : state) {
        baseline_pass(s.parents, s.locals, bones, s.out, nullptr);
        benchmark::DoNotOptimize(s.out[bones - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * bones);
}

} // namespace

BENCHMARK(bone_matrices_ours);
BENCHMARK(bone_matrices_baseline);
