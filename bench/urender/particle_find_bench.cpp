// particle_find: 100,000 lookups of effects by name over a library of 2,000, with a skewed mix
// (a few names asked for most of the time, as the effects a level plays over and over). ours: the
// library's find, comparing name handles and moving every hit halfway toward the front; baseline:
// a plain scan in file order comparing the names' texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/strings/str_shared.h"
#include "urender/particles/particle_file_library.h"

namespace {

constexpr uint32_t effect_count = 2000;
constexpr uint32_t lookups = 100000;

struct fixture {
    particle_file_library lib;
    std::vector<str_shared> names;
    std::vector<std::string> texts;
    std::vector<const particle_system_desc*> records;
    std::vector<uint32_t> mix;

    fixture() {
        for (uint32_t i = 0; i < effect_count; ++i) {
            char n[32];
            std::snprintf(n, sizeof n, "fx\\effect_%04u", i);
            names.push_back(str_shared(n));
            texts.push_back(n);
            records.push_back(lib.add_system(names.back()));
        }
        // Geometric ranks over a shuffled order: the favourites lie anywhere in the file.
        std::mt19937 rng(7);
        std::vector<uint32_t> order(effect_count);
        for (uint32_t i = 0; i < effect_count; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::geometric_distribution<uint32_t> rank(0.05);
        for (uint32_t i = 0; i < lookups; ++i)
            mix.push_back(order[std::min<uint32_t>(rank(rng), effect_count - 1)]);
    }
};

fixture& shared() {
    static fixture f;
    return f;
}

void particle_find_ours(benchmark::State& state) {
    fixture& f = shared();
    // The asked strings come as handles, as archive values and visuals hold them.
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (uint32_t i : f.mix)
            sum += uintptr_t(f.lib.find_effect(f.names[i]));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * lookups);
}

void particle_find_baseline(benchmark::State& state) {
    fixture& f = shared();
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (uint32_t i : f.mix) {
            const char* want = f.texts[i].c_str();
            for (uint32_t k = 0; k < effect_count; ++k)
                if (!std::strcmp(f.texts[k].c_str(), want)) {
                    sum += uintptr_t(f.records[k]);
                    break;
                }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * lookups);
}

} // namespace

BENCHMARK(particle_find_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(particle_find_baseline)->Unit(benchmark::kMillisecond);
