// u_vector against std::vector: appending n elements to a fresh vector, and appending into storage
// that is already reserved. Both allocate from the global heap (operator new goes there too).
#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times push_back loops in pairs, the engine's container against std::vector with the same element
// type and the count taken from the benchmark argument. The fresh and small cases construct the
// vector inside the timed loop, so growth and destruction are part of the result. The reserved
// cases build it once outside and empty it on each pass. Handing data() to DoNotOptimize keeps the
// compiler from discarding the stores.
void push_back_ours(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        u_vector<uint32_t> v;
        for (int i = 0; i < n; ++i)
            v.push_back(uint32_t(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void push_back_baseline(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; ++i)
            v.push_back(uint32_t(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void push_back_reserved_ours(benchmark::State& state) {
    const int n = int(state.range(0));
    u_vector<uint32_t> v;
    v.reserve_exact(uint64_t(n));
    for (auto _ : state) {
        v.clear();
        for (int i = 0; i < n; ++i)
            v.push_back(uint32_t(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void push_back_reserved_baseline(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<uint32_t> v;
    v.reserve(size_t(n));
    for (auto _ : state) {
        // std::vector keeps its capacity on clear, so with n reserved above no push in the timed
        // loop allocates.
        v.clear();
        for (int i = 0; i < n; ++i)
            v.push_back(uint32_t(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Small vectors against a std::vector that reserves the same inline count up front.
void push_back_small_ours(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        u_small_vector<void*, 16> v;
        // The vector's own address is a convenient pointer value to store; nothing dereferences
        // it.
        for (int i = 0; i < n; ++i)
            v.push_back(&v);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void push_back_small_baseline(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::vector<void*> v;
        // Costs one heap allocation per iteration even for n = 12; for n = 40 the vector also has
        // to grow past 16.
        v.reserve(16);
        for (int i = 0; i < n; ++i)
            v.push_back(&v);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(push_back_ours)->Arg(16)->Arg(1000)->Arg(65535);
BENCHMARK(push_back_baseline)->Arg(16)->Arg(1000)->Arg(65535);
BENCHMARK(push_back_reserved_ours)->Arg(1000)->Arg(65535);
BENCHMARK(push_back_reserved_baseline)->Arg(1000)->Arg(65535);
// The two counts sit on either side of the inline 16: 12 elements fit, 40 do not, so both the
// inline path and the move to larger storage are timed.
BENCHMARK(push_back_small_ours)->Arg(12)->Arg(40);
BENCHMARK(push_back_small_baseline)->Arg(12)->Arg(40);
