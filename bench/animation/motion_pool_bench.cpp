// Taking the storage of 16 playing-motion records and giving it back, 100,000 rounds: the pool
// against one engine-heap allocation and free per record (what the controllers did before). The
// taker constructs a record either way, so neither side does here.
#include <benchmark/benchmark.h>

#include "animation/resources/playing_motion_pool.h"
#include "animation/skeleton/simple_skeleton.h"
#include "core/memory/global_heap.h"

namespace {

constexpr int records = 16;
constexpr int rounds = 100000;

void motion_pool_ours(benchmark::State& state) {
    playing_motion_pool pool;
    void* held[records];
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (void*& p : held)
                p = pool.take();
            benchmark::DoNotOptimize(held);
            for (void* p : held)
                pool.give(p);
        }
    }
}

void motion_pool_baseline(benchmark::State& state) {
    void* held[records];
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (void*& p : held)
                p = mem_alloc_aligned(sizeof(playing_motion), 16, "playing_motion");
            benchmark::DoNotOptimize(held);
            for (void* p : held)
                mem_free(p);
        }
    }
}

} // namespace

BENCHMARK(motion_pool_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(motion_pool_baseline)->Unit(benchmark::kMillisecond);
