// The string table against the map one would write instead.
//
// stable_fill: a table of 10,000 entries is cleared and filled again with the same key and text
// handles (what a language's table does when the render front end switches its font table); the
// baseline clears and refills a std::unordered_map<str_shared, str_shared> keyed by the handles'
// CRC-32.
#include "ui/text/stable.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int entries = 10000;

struct handles {
    std::vector<str_shared> keys, texts;
    handles() {
        for (int i = 0; i < entries; ++i) {
            keys.emplace_back(("menu_key_" + std::to_string(i)).c_str());
            texts.emplace_back(("Localised text number " + std::to_string(i)).c_str());
        }
    }
};

struct crc_hash {
    size_t operator()(const str_shared& s) const { return s.crc(); }
};

void stable_fill_ours(benchmark::State& state) {
    const handles h;
    stable* t = stable::create();
    for (int i = 0; i < entries; ++i)
        t->set(h.keys[size_t(i)], h.texts[size_t(i)]);
    for (auto _ : state) {
        t->clear();
        for (int i = 0; i < entries; ++i)
            t->set(h.keys[size_t(i)], h.texts[size_t(i)]);
        benchmark::DoNotOptimize(t->bucket(0));
    }
    stable::destroy(t);
}

void stable_fill_baseline(benchmark::State& state) {
    const handles h;
    std::unordered_map<str_shared, str_shared, crc_hash> map;
    for (int i = 0; i < entries; ++i)
        map.emplace(h.keys[size_t(i)], h.texts[size_t(i)]);
    for (auto _ : state) {
        map.clear();
        for (int i = 0; i < entries; ++i)
            map.emplace(h.keys[size_t(i)], h.texts[size_t(i)]);
        benchmark::DoNotOptimize(map.size());
    }
}

} // namespace

BENCHMARK(stable_fill_ours);
BENCHMARK(stable_fill_baseline);
