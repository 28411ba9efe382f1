// Taking 16 move records and giving them back, 100,000 rounds: the graph's process-wide record pool
// (a spin-locked free list that grows by pages) against one engine-heap allocation and free per
// record.
#include <benchmark/benchmark.h>

#include "animation/graph/move_ideal.h"
#include "core/memory/global_heap.h"

namespace {

constexpr int records = 16;
constexpr int rounds = 100000;

void move_record_pool_ours(benchmark::State& state) {
    move_ideal_pool& pool = move_ideal_pool::instance();
    move_ideal* held[records];
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (move_ideal*& p : held)
                p = pool.acquire();
            benchmark::DoNotOptimize(held);
            for (move_ideal*& p : held)
                pool.release(p);
        }
    }
}

void move_record_pool_baseline(benchmark::State& state) {
    void* held[records];
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (void*& p : held) {
                p = mem_alloc_aligned(sizeof(move_ideal), 16, "move_ideal");
                static_cast<move_ideal*>(p)->flags = 0;
            }
            benchmark::DoNotOptimize(held);
            for (void* p : held)
                mem_free(p);
        }
    }
}

} // namespace

BENCHMARK(move_record_pool_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(move_record_pool_baseline)->Unit(benchmark::kMillisecond);
