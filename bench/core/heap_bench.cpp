// The global heap against the C library's malloc/free, on the same allocation pattern in the same
// run: 80% of the blocks 16-256 bytes, 18% 256 bytes-4 KiB, 2% 4-64 KiB, a fixed number of them
// alive, each step freeing one at random and allocating its replacement.
//
// The baseline calls glibc's malloc and free directly (operator new is the engine's heap here).
#include "core/memory/global_heap.h"

#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr uint32_t steps = 1u << 16; // length of the pattern, replayed cyclically

struct pattern {
    std::vector<uint32_t> slot; // which live block is replaced at each step
    std::vector<uint32_t> size; // and the size of its replacement
    std::vector<uint32_t> initial;
};

uint32_t draw_size(std::mt19937& rng) {
    const uint32_t r = rng() % 100;
    if (r < 80) return 16 + rng() % (256 - 16 + 1);
    if (r < 98) return 256 + rng() % (4096 - 256 + 1);
    return 4096 + rng() % (65536 - 4096 + 1);
}

pattern make_pattern(uint32_t live, uint32_t seed) {
    std::mt19937 rng(seed);
    pattern p;
    p.slot.resize(steps);
    p.size.resize(steps);
    p.initial.resize(live);
    for (uint32_t& s : p.initial)
        s = draw_size(rng);
    for (uint32_t i = 0; i < steps; ++i) {
        p.slot[i] = rng() % live;
        p.size[i] = draw_size(rng);
    }
    return p;
}

struct heap_calls {
    static void* alloc(size_t n) { return global_heap::instance()->realloc(nullptr, n, 0, nullptr); }
    static void release(void* p) { global_heap::instance()->realloc(p, 0, 0, nullptr); }
};

struct libc_calls {
    static void* alloc(size_t n) { return std::malloc(n); }
    static void release(void* p) { std::free(p); }
};

template <class calls> void replace_pattern(benchmark::State& state) {
    const uint32_t live = uint32_t(state.range(0));
    const pattern pat = make_pattern(live, 12345);
    std::vector<void*> blocks(live);
    for (uint32_t i = 0; i < live; ++i)
        blocks[i] = calls::alloc(pat.initial[i]);
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t k = pat.slot[i];
        calls::release(blocks[k]);
        auto* p = static_cast<unsigned char*>(calls::alloc(pat.size[i]));
        p[0] = 1;
        blocks[k] = p;
        i = (i + 1) & (steps - 1);
    }
    for (void* p : blocks)
        calls::release(p);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}

void heap_pattern_ours(benchmark::State& state) {
    replace_pattern<heap_calls>(state);
}
void heap_pattern_baseline(benchmark::State& state) {
    replace_pattern<libc_calls>(state);
}
BENCHMARK(heap_pattern_ours)->Arg(10000)->Arg(64);
BENCHMARK(heap_pattern_baseline)->Arg(10000)->Arg(64);

// Ticks of the time-stamp counter per nanosecond, measured once against the steady clock.
double tsc_per_ns() {
    static const double rate = [] {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t c0 = __rdtsc();
        for (;;) {
            const auto t1 = std::chrono::steady_clock::now();
            if (t1 - t0 >= std::chrono::milliseconds(20)) {
                const double ns =
                    double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
                return double(__rdtsc() - c0) / ns;
            }
        }
    }();
    return rate;
}

// Latency of every single call on the churn (64 live blocks); p50, p99.99 and the worst as counters.
template <class calls> void churn_latency(benchmark::State& state) {
    const uint32_t live = uint32_t(state.range(0));
    const pattern pat = make_pattern(live, 777);
    std::vector<void*> blocks(live);
    for (uint32_t i = 0; i < live; ++i)
        blocks[i] = calls::alloc(pat.initial[i]);
    std::vector<uint32_t> samples;
    samples.reserve(size_t(state.max_iterations) * 2);
    uint32_t i = 0;
    unsigned aux;
    for (auto _ : state) {
        const uint32_t k = pat.slot[i];
        const uint64_t t0 = __rdtscp(&aux);
        calls::release(blocks[k]);
        const uint64_t t1 = __rdtscp(&aux);
        auto* p = static_cast<unsigned char*>(calls::alloc(pat.size[i]));
        const uint64_t t2 = __rdtscp(&aux);
        p[0] = 1;
        blocks[k] = p;
        samples.push_back(uint32_t(std::min<uint64_t>(t1 - t0, 0xffffffffu)));
        samples.push_back(uint32_t(std::min<uint64_t>(t2 - t1, 0xffffffffu)));
        i = (i + 1) & (steps - 1);
    }
    for (void* p : blocks)
        calls::release(p);
    if (samples.empty()) return;
    const double scale = 1.0 / tsc_per_ns();
    auto quantile = [&](double q) {
        const size_t at = std::min(samples.size() - 1, size_t(q * double(samples.size())));
        std::nth_element(samples.begin(), samples.begin() + at, samples.end());
        return double(samples[at]) * scale;
    };
    state.counters["p50_ns"] = quantile(0.5);
    state.counters["p99.99_ns"] = quantile(0.9999);
    state.counters["max_ns"] = double(*std::max_element(samples.begin(), samples.end())) * scale;
    state.SetItemsProcessed(int64_t(samples.size()));
}

void heap_churn_latency_ours(benchmark::State& state) {
    churn_latency<heap_calls>(state);
}
void heap_churn_latency_baseline(benchmark::State& state) {
    churn_latency<libc_calls>(state);
}
BENCHMARK(heap_churn_latency_ours)->Arg(64)->Iterations(2000000);
BENCHMARK(heap_churn_latency_baseline)->Arg(64)->Iterations(2000000);

// Every thread churns its own 64 blocks through the one heap; the aggregate rate is the counter
// "ops_per_s" (summed over the threads).
template <class calls> void threads_churn(benchmark::State& state) {
    constexpr uint32_t live = 64;
    const pattern pat = make_pattern(live, 1000 + uint32_t(state.thread_index()));
    void* blocks[live];
    for (uint32_t i = 0; i < live; ++i)
        blocks[i] = calls::alloc(pat.initial[i]);
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t k = pat.slot[i];
        calls::release(blocks[k]);
        auto* p = static_cast<unsigned char*>(calls::alloc(pat.size[i]));
        p[0] = 1;
        blocks[k] = p;
        i = (i + 1) & (steps - 1);
    }
    for (void* p : blocks)
        calls::release(p);
    state.counters["ops_per_s"] =
        benchmark::Counter(double(state.iterations()) * 2, benchmark::Counter::kIsRate);
}

void heap_threads_ours(benchmark::State& state) {
    threads_churn<heap_calls>(state);
}
void heap_threads_baseline(benchmark::State& state) {
    threads_churn<libc_calls>(state);
}
BENCHMARK(heap_threads_ours)->Threads(8)->UseRealTime();
BENCHMARK(heap_threads_baseline)->Threads(8)->UseRealTime();

} // namespace
