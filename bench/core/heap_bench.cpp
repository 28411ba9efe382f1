// The global heap against two allocators in the same run, on the same allocation patterns: the C
// library's malloc/free (`<case>_baseline`) and mimalloc (`<case>_vs_mimalloc_baseline`, paired
// with `<case>_vs_mimalloc_ours`, the same code as `<case>_ours`, so that every pair is compared
// by the ratio tool). The pattern: 80% of the blocks 16-256 bytes, 18% 256 bytes-4 KiB, 2% 4-64
// KiB, a fixed number of them alive, each step freeing one at random and allocating its
// replacement.
//
// The glibc baseline calls malloc and free directly (operator new is the engine's heap here).
// mimalloc is loaded at run time and called through mi_malloc/mi_free, so it replaces nobody's
// malloc; without the library its cases are skipped.
#include "core/memory/global_heap.h"
#include "platform/os/os_memory.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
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
    static bool ready(benchmark::State&) { return true; }
    static void* alloc(size_t n) { return global_heap::instance()->realloc(nullptr, n, 0, nullptr); }
    static void release(void* p) { global_heap::instance()->realloc(p, 0, 0, nullptr); }
};

struct libc_calls {
    static bool ready(benchmark::State&) { return true; }
    static void* alloc(size_t n) { return std::malloc(n); }
    static void release(void* p) { std::free(p); }
};

// mimalloc's entry points, looked up once in a privately loaded copy of the library.
struct mimalloc_api {
    void* (*malloc)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
    void (*collect)(bool) = nullptr;
};

const mimalloc_api& mimalloc() {
    static const mimalloc_api api = [] {
        mimalloc_api a;
        void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libmimalloc.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return a;
        a.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
        a.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
        a.collect = reinterpret_cast<void (*)(bool)>(dlsym(lib, "mi_collect"));
        if (!a.malloc || !a.free || !a.collect) a = mimalloc_api{};
        return a;
    }();
    return api;
}

struct mimalloc_calls {
    static bool ready(benchmark::State& state) {
        if (mimalloc().malloc) return true;
        state.SkipWithError("libmimalloc is not installed (scripts/setup)");
        return false;
    }
    static void* alloc(size_t n) { return mimalloc().malloc(n); }
    static void release(void* p) { mimalloc().free(p); }
};

template <class calls> void replace_pattern(benchmark::State& state) {
    if (!calls::ready(state)) return;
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
void heap_pattern_vs_mimalloc_ours(benchmark::State& state) {
    replace_pattern<heap_calls>(state);
}
void heap_pattern_vs_mimalloc_baseline(benchmark::State& state) {
    replace_pattern<mimalloc_calls>(state);
}
BENCHMARK(heap_pattern_ours)->Arg(10000)->Arg(64);
BENCHMARK(heap_pattern_baseline)->Arg(10000)->Arg(64);
BENCHMARK(heap_pattern_vs_mimalloc_ours)->Arg(10000)->Arg(64);
BENCHMARK(heap_pattern_vs_mimalloc_baseline)->Arg(10000)->Arg(64);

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
    if (!calls::ready(state)) return;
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
void heap_churn_latency_vs_mimalloc_ours(benchmark::State& state) {
    churn_latency<heap_calls>(state);
}
void heap_churn_latency_vs_mimalloc_baseline(benchmark::State& state) {
    churn_latency<mimalloc_calls>(state);
}
BENCHMARK(heap_churn_latency_ours)->Arg(64)->Iterations(2000000);
BENCHMARK(heap_churn_latency_baseline)->Arg(64)->Iterations(2000000);
BENCHMARK(heap_churn_latency_vs_mimalloc_ours)->Arg(64)->Iterations(2000000);
BENCHMARK(heap_churn_latency_vs_mimalloc_baseline)->Arg(64)->Iterations(2000000);

// Every thread churns its own 64 blocks through the one heap; the aggregate rate is the counter
// "ops_per_s" (summed over the threads).
template <class calls> void threads_churn(benchmark::State& state) {
    if (!calls::ready(state)) return;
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
void heap_threads_vs_mimalloc_ours(benchmark::State& state) {
    threads_churn<heap_calls>(state);
}
void heap_threads_vs_mimalloc_baseline(benchmark::State& state) {
    threads_churn<mimalloc_calls>(state);
}
BENCHMARK(heap_threads_ours)->Threads(8)->UseRealTime();
BENCHMARK(heap_threads_baseline)->Threads(8)->UseRealTime();
BENCHMARK(heap_threads_vs_mimalloc_ours)->Threads(8)->UseRealTime();
BENCHMARK(heap_threads_vs_mimalloc_baseline)->Threads(8)->UseRealTime();

// A producer allocates, a consumer on another thread frees (the task pool's and the I/O queue's
// hand-over): the benchmark's thread allocates blocks of the pattern's sizes and passes them
// through a ring to a consumer thread that frees them. The ring is published in runs of 32 blocks,
// so that what is measured is the allocator, not the ring. Time per block handed over.
struct alignas(64) handover_ring {
    static constexpr uint32_t slots = 1024;
    static constexpr uint32_t run = 32;
    alignas(64) std::atomic<uint32_t> head{0}; // written by the producer
    alignas(64) std::atomic<uint32_t> tail{0}; // written by the consumer
    alignas(64) std::atomic<bool> done{false};
    alignas(64) void* block[slots];
};

inline void relax() {
    _mm_pause();
}

template <class calls> void producer_consumer(benchmark::State& state) {
    if (!calls::ready(state)) return;
    const pattern pat = make_pattern(64, 4242);
    handover_ring* ring = new handover_ring;
    std::thread consumer([ring] {
        uint32_t tail = 0;
        for (;;) {
            const uint32_t head = ring->head.load(std::memory_order_acquire);
            if (head == tail) {
                if (ring->done.load(std::memory_order_acquire) &&
                    ring->head.load(std::memory_order_acquire) == tail)
                    break;
                relax();
                continue;
            }
            while (tail != head) {
                calls::release(ring->block[tail % handover_ring::slots]);
                ++tail;
            }
            ring->tail.store(tail, std::memory_order_release);
        }
    });
    uint32_t head = 0, tail = 0, i = 0;
    for (auto _ : state) {
        while (head - tail == handover_ring::slots) {
            relax();
            tail = ring->tail.load(std::memory_order_acquire);
        }
        auto* p = static_cast<unsigned char*>(calls::alloc(pat.size[i]));
        p[0] = 1;
        ring->block[head % handover_ring::slots] = p;
        if (++head % handover_ring::run == 0) ring->head.store(head, std::memory_order_release);
        i = (i + 1) & (steps - 1);
    }
    ring->head.store(head, std::memory_order_release);
    ring->done.store(true, std::memory_order_release);
    consumer.join();
    delete ring;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void heap_producer_consumer_ours(benchmark::State& state) {
    producer_consumer<heap_calls>(state);
}
void heap_producer_consumer_baseline(benchmark::State& state) {
    producer_consumer<libc_calls>(state);
}
void heap_producer_consumer_vs_mimalloc_ours(benchmark::State& state) {
    producer_consumer<heap_calls>(state);
}
void heap_producer_consumer_vs_mimalloc_baseline(benchmark::State& state) {
    producer_consumer<mimalloc_calls>(state);
}
BENCHMARK(heap_producer_consumer_ours)->UseRealTime();
BENCHMARK(heap_producer_consumer_baseline)->UseRealTime();
BENCHMARK(heap_producer_consumer_vs_mimalloc_ours)->UseRealTime();
BENCHMARK(heap_producer_consumer_vs_mimalloc_baseline)->UseRealTime();

// Resident memory after the 10,000-live pattern: each allocator builds it, runs 200,000 steps and
// is measured by the growth of the process's resident size, its blocks still alive. The heap gives
// its free pages back first and mimalloc collects, so each starts from what it really needs; run
// this case alone (its filter) so that no earlier case has warmed either of them. Counters: the
// live bytes asked for, each allocator's resident bytes, and ours over mimalloc's for the resident
// size and for the overhead (resident minus live). Every block is written whole, as its user would.
uint64_t resident_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long total = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &total, &resident);
    std::fclose(f);
    return got == 2 ? uint64_t(resident) * plat::page_size() : 0;
}

template <class calls> uint64_t resident_after_pattern(const pattern& pat, uint64_t* live_bytes) {
    const uint32_t live = uint32_t(pat.initial.size());
    std::vector<void*> blocks(live);
    std::vector<uint32_t> sizes(pat.initial);
    const uint64_t before = resident_bytes();
    for (uint32_t i = 0; i < live; ++i) {
        blocks[i] = calls::alloc(sizes[i]);
        std::memset(blocks[i], 1, sizes[i]);
    }
    for (uint32_t n = 0; n < 200000; ++n) {
        const uint32_t i = n & (steps - 1);
        const uint32_t k = pat.slot[i];
        calls::release(blocks[k]);
        void* p = calls::alloc(pat.size[i]);
        std::memset(p, 1, pat.size[i]);
        blocks[k] = p;
        sizes[k] = pat.size[i];
    }
    const uint64_t after = resident_bytes();
    uint64_t sum = 0;
    for (uint32_t s : sizes)
        sum += s;
    *live_bytes = sum;
    for (void* p : blocks)
        calls::release(p);
    return after > before ? after - before : 0;
}

void heap_resident_after_pattern(benchmark::State& state) {
    if (!mimalloc_calls::ready(state)) return;
    const pattern pat = make_pattern(10000, 12345);
    uint64_t live = 0, ours = 0, theirs = 0;
    for (auto _ : state) {
        memory_compact();
        ours = resident_after_pattern<heap_calls>(pat, &live);
        mimalloc().collect(true);
        theirs = resident_after_pattern<mimalloc_calls>(pat, &live);
        mimalloc().collect(true);
    }
    state.counters["live_bytes"] = double(live);
    state.counters["ours_resident"] = double(ours);
    state.counters["mimalloc_resident"] = double(theirs);
    state.counters["resident_ratio"] = theirs ? double(ours) / double(theirs) : 0.0;
    state.counters["overhead_ratio"] =
        theirs > live ? (double(ours) - double(live)) / (double(theirs) - double(live)) : 0.0;
}
BENCHMARK(heap_resident_after_pattern)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
