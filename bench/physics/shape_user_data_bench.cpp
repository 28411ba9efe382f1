// 10,000 takes and gives of shapes' user data: the pool against the global heap's alloc and free.
#include <benchmark/benchmark.h>

#include <new>

#include "core/memory/global_heap.h"
#include "physics/shells/shape_user_data.h"

namespace {

// Turns over a ring of 16 records: each round gives back what its slot holds and puts a new record
// there, so no more than 16 are out at once. The ring stays filled from one iteration to the next
// and is emptied after the timed loop.
constexpr int rounds = 10000;
constexpr int held = 16;

void shape_user_data_ours(benchmark::State& state) {
    shape_user_data_pool pool;
    shape_user_data* out[held] = {};
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            // A reference, so the new record replaces the old one in the ring. Round 16 returns to
            // slot 0, and on the very first lap the slots are still null.
            shape_user_data*& slot = out[i % held];
            pool.give_back(slot);
            slot = pool.take();
        }
        benchmark::DoNotOptimize(out);
    }
    for (shape_user_data*& p : out)
        pool.give_back(p);
}

void shape_user_data_baseline(benchmark::State& state) {
    shape_user_data* out[held] = {};
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            shape_user_data*& slot = out[i % held];
            if (slot) {
                slot->~shape_user_data();
                mem_free(slot);
            }
            // The heap hands out raw memory, so the record is constructed in place, and its
            // destructor has to be called by hand before mem_free.
            slot = new (mem_alloc(sizeof(shape_user_data))) shape_user_data();
        }
        benchmark::DoNotOptimize(out);
    }
    for (shape_user_data*& p : out)
        if (p) {
            p->~shape_user_data();
            mem_free(p);
        }
}

} // namespace

BENCHMARK(shape_user_data_ours);
BENCHMARK(shape_user_data_baseline);
