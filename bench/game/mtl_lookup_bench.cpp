// Resolving the contact of two surfaces from their names, as impact code does.
//
// mtl_lookup: 100,000 (name, name) lookups over 32 materials, each to the pair record. Ours finds
// both indices by name handle in the library's sorted map and takes the pair from its triangular
// table; the baseline hashes the texts in a std::unordered_map<std::string, uint16_t> and the index
// pair in a second unordered_map.
#include "core/archive/archive_stream.h"
#include "game/level/game_mtl_library.h"
#include "tools/contentc/typed_data.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// One benchmark compiles the text from source() in memory, loads it into the library through an
// archive reader and queries that; the other fills two hash maps from the same names. Both replay
// the indices of query_order, so they resolve the same pairs in the same order. All setup comes
// before the timed loops, and each loop sums record addresses so that the lookups can't be
// optimised away.
constexpr int material_count = 32;
constexpr int lookups = 100000;

std::string material_name(int i) {
    // 7919 shares no factor with 1000, so the numbers stay distinct for the 32 materials, and they
    // don't rise with the index: 0, 1, 2 give surface_0, surface_919, surface_838.
    return "surface_" + std::to_string(i * 7919 % 1000);
}

std::string source() {
    std::string s =
        "data \"scripts\\\\materials.bin\" {\ncommon : section {\nmarks_texture : texture, str_shared = "
        "\"m\"\nmarks_frame_width : u16 = 1\nmarks_frame_height : u16 = 1\n}\n"
        "materials : array \"rec_%04d\" {\n";
    for (int i = 0; i < material_count; ++i)
        s += "{\nname : name = \"" + material_name(i) +
             "\"\nph_friction : fp32 = 1\nph_damping : fp32 = 1\nph_spring : fp32 = 1\n"
             "cl_dmg_factor : fp32 = 1\nvs_transp_factor : fp32 = 0\n}\n";
    s += "}\npairs : array \"rec_%04d\" {\n";
    // Starting j at i writes each unordered pair once, a material with itself included: 32 * 33 /
    // 2 = 528 records.
    for (int i = 0; i < material_count; ++i)
        for (int j = i; j < material_count; ++j)
            s += "{\nmtl0 : stringz = \"" + material_name(i) + "\"\nmtl1 : stringz = \"" + material_name(j) +
                 "\"\nparticles : str_array16 = []\nsounds : sound = \"s\"\n"
                 "marks : tex_frame, u_vector<u16> = []\nmarks_size : fp32 = 0\naligned : bool = false\n"
                 "sticks : u8 = 0\n}\n";
    return s + "}\nbullets : array \"rec_%04d\" {\n}\nmelees : array \"rec_%04d\" {\n}\n"
               "steps : array \"rec_%04d\" {\n}\n}\n";
}

// The same pseudo-random sequence of name pairs for both sides.
std::vector<int> query_order() {
    // Two entries for each lookup: lookup k takes its names from 2k and 2k + 1.
    std::vector<int> q(2 * lookups);
    uint32_t x = 12345;
    for (int& v : q) {
        x = x * 1103515245u + 12345u;
        // The high half is used because the low bits of such a generator repeat after short
        // periods. Its 65,536 values divide evenly among 32 materials.
        v = int((x >> 16) % material_count);
    }
    return q;
}

void mtl_lookup_ours(benchmark::State& state) {
    std::vector<content::typed_data_file> files;
    content::error err;
    if (!content::compile_typed_data(source(), "bench", false, files, err)) {
        state.SkipWithError("the materials do not compile");
        return;
    }
    // The reader is given a bare pointer into files[0], so files has to stay alive and unchanged
    // while the library loads.
    ref_ptr<archive_stream> a =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    game_mtl_library lib;
    if (!a || !lib.load(*a)) {
        state.SkipWithError("the materials do not load");
        return;
    }
    // The handles are made once here, so the timed loop doesn't pay for turning text into
    // str_shared.
    std::vector<str_shared> names;
    for (int i = 0; i < material_count; ++i)
        names.push_back(str_shared(material_name(i).c_str()));
    const std::vector<int> q = query_order();
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (int k = 0; k < lookups; ++k) {
            const game_mtl_pair* p = lib.pair(lib.find(names[q[2 * k]]), lib.find(names[q[2 * k + 1]]));
            sum += reinterpret_cast<uintptr_t>(p);
        }
        benchmark::DoNotOptimize(sum);
    }
}

struct baseline_pair {
    int lower, higher;
};

void mtl_lookup_baseline(benchmark::State& state) {
    std::unordered_map<std::string, uint16_t> by_name;
    std::unordered_map<uint32_t, baseline_pair> pairs;
    std::vector<std::string> names;
    for (int i = 0; i < material_count; ++i) {
        names.push_back(material_name(i));
        by_name.emplace(names.back(), uint16_t(i));
    }
    // The key holds the lower index in its high half and the higher one in its low half, which is
    // why the lookup has to order its two indices first.
    for (int i = 0; i < material_count; ++i)
        for (int j = i; j < material_count; ++j)
            pairs.emplace(uint32_t(i) << 16 | uint32_t(j), baseline_pair{i, j});
    const std::vector<int> q = query_order();
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (int k = 0; k < lookups; ++k) {
            const auto a = by_name.find(names[q[2 * k]]);
            const auto b = by_name.find(names[q[2 * k + 1]]);
            if (a == by_name.end() || b == by_name.end()) continue;
            // A query may name the pair in either order: indices 5 and 3 become i = 3, j = 5 and
            // the key 3 * 65536 + 5 = 196613.
            const uint16_t i = a->second < b->second ? a->second : b->second;
            const uint16_t j = a->second < b->second ? b->second : a->second;
            const auto p = pairs.find(uint32_t(i) << 16 | j);
            sum += p == pairs.end() ? 0 : reinterpret_cast<uintptr_t>(&p->second);
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(mtl_lookup_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(mtl_lookup_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
