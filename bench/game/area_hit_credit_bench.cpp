// A blast's rays crediting the objects they pass.
//
// area_hit_credit: 2,000 targets of one blast, 256 rays each passing 16 objects (one in eight of
// them no target of the blast). Ours finds each passed object among the targets kept sorted by
// identity with the queue's binary search; the baseline scans the target list for it, as an
// unsorted list would need. Both count a reached target with the same atomic increment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/weapons/bullets/area_hits.h"

namespace {

constexpr uint32_t targets = 2000, rays = 256, passed_per_ray = 16;

struct blast_fixture {
    std::vector<uint64_t> keys; // ascending, as the queue keeps its targets
    std::unique_ptr<std::atomic<int32_t>[]> reached { new std::atomic<int32_t>[ targets ] };
    std::vector<uint64_t> passed; // rays x passed_per_ray object identities
    blast_fixture() {
        uint32_t s = 7;
        auto next = [&s] { return s = s * 1664525u + 1013904223u; };
        // Identities spread like the addresses of entities' link cells.
        uint64_t at = 0x7f0000000000ull;
        for (uint32_t i = 0; i < targets; ++i) {
            at += 16 + (next() >> 24) * 16;
            keys.push_back(at);
        }
        for (uint32_t r = 0; r < rays * passed_per_ray; ++r) {
            const uint32_t v = next();
            // One in eight is a wall or a prop outside the blast's list.
            passed.push_back((v >> 29) == 0 ? keys[(v >> 8) % targets] + 8 : keys[(v >> 8) % targets]);
        }
        for (uint32_t i = 0; i < targets; ++i)
            reached[i].store(0, std::memory_order_relaxed);
    }
    int32_t total() const {
        int32_t n = 0;
        for (uint32_t i = 0; i < targets; ++i)
            n += reached[i].load(std::memory_order_relaxed);
        return n;
    }
};

int32_t linear_find(const uint64_t* keys, uint32_t count, uint64_t key) {
    for (uint32_t i = 0; i < count; ++i)
        if (keys[i] == key) return int32_t(i);
    return -1;
}

template <class Find> void credit(benchmark::State& state, Find find) {
    blast_fixture f;
    for (auto _ : state) {
        for (const uint64_t o : f.passed) {
            const int32_t k = find(f.keys.data(), uint32_t(f.keys.size()), o);
            if (k >= 0) f.reached[uint32_t(k)].fetch_add(1, std::memory_order_acq_rel);
        }
        benchmark::ClobberMemory();
    }
    state.counters["credited"] = double(f.total()) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.passed.size()));
}

void area_hit_credit_ours(benchmark::State& state) {
    credit(state, &area_hit_queue::find_target);
}

void area_hit_credit_baseline(benchmark::State& state) {
    credit(state, &linear_find);
}

} // namespace

BENCHMARK(area_hit_credit_ours);
BENCHMARK(area_hit_credit_baseline);
