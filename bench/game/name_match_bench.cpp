// Matching a name from content against the animation states, as the AI maps a requested state to
// its index.
//
// name_match: 10,000 lookups of names spread over the 302 animation states. Ours scans the table by
// handle identity (the names were interned once, as loaded content holds them); the baseline scans
// the same names' texts with strcmp.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/strings/name_tables.h"

namespace {

constexpr int lookups = 10000;

// The same pseudo-random sequence of state indices for both sides.
std::vector<int> query_order() {
    std::vector<int> q(lookups);
    uint32_t x = 2024;
    for (int& v : q) {
        x = x * 1103515245u + 12345u;
        v = int((x >> 16) % anim_state_names_count);
    }
    return q;
}

void name_match_ours(benchmark::State& state) {
    const name_table* t = anim_state_names();
    std::vector<str_shared> queries;
    for (int i : query_order())
        queries.push_back(str_shared((*t)[i].c_str()));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const str_shared& q : queries)
            sum += t->find(q);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * lookups);
}

void name_match_baseline(benchmark::State& state) {
    const name_table* t = anim_state_names();
    std::vector<const char*> texts;
    for (uint32_t i = 0; i < t->size; ++i)
        texts.push_back((*t)[int32_t(i)].c_str());
    std::vector<std::vector<char>> queries;
    for (int i : query_order()) {
        const char* s = (*t)[i].c_str();
        queries.emplace_back(s, s + std::strlen(s) + 1);
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::vector<char>& q : queries) {
            int64_t found = -1;
            for (size_t i = 0; i < texts.size(); ++i)
                if (std::strcmp(texts[i], q.data()) == 0) {
                    found = int64_t(i);
                    break;
                }
            sum += found;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * lookups);
}

BENCHMARK(name_match_ours);
BENCHMARK(name_match_baseline);

} // namespace
