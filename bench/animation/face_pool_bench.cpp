// The face kit's typical allocations, 100,000 rounds: each round takes one block of every size the
// kit asks for most (8 to 312 bytes) and gives them back in the order a frame's temporaries go,
// through the block pools against one engine-heap allocation and free each.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "animation/resources/facefx_pools.h"
#include "core/memory/global_heap.h"

namespace {

constexpr int rounds = 100000;
constexpr size_t sizes[] = {8, 12, 16, 32, 56, 64, 80, 96, 312, 8, 12, 16};
constexpr int per_round = int(sizeof sizes / sizeof sizes[0]);

void face_pool_ours(benchmark::State& state) {
    facefx_pools pools;
    void* held[per_round];
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < per_round; ++i)
                held[i] = pools.alloc(sizes[i]);
            benchmark::DoNotOptimize(held);
            for (int i = per_round - 1; i >= 0; --i)
                pools.free(held[i], sizes[i]);
        }
    }
}

void face_pool_baseline(benchmark::State& state) {
    void* held[per_round];
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < per_round; ++i)
                held[i] = mem_alloc(sizes[i], "facefx");
            benchmark::DoNotOptimize(held);
            for (int i = per_round - 1; i >= 0; --i)
                mem_free(held[i]);
        }
    }
}

} // namespace

BENCHMARK(face_pool_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(face_pool_baseline)->Unit(benchmark::kMillisecond);
