// The AI's small best-first searches: the region search over a 128-region connection table and the
// cover graph search over 512 linked covers, each with its 4096-bucket open list against the same
// search over std::priority_queue (for the covers the graph's own search over a heap).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <queue>
#include <vector>

#include "ai/covers/cover_graph.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"

namespace {

// A 16 x 8 grid of regions, each joined to its four neighbours through obstacle polygon 0.
struct region_grid {
    ground::graph graph;
    std::vector<region_connection> links;
    region_grid() {
        for (int32_t r = 0; r < 128; ++r) {
            const int32_t x = r % 16, y = r / 16;
            const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next)
                if (n[0] >= 0 && n[0] < 16 && n[1] >= 0 && n[1] < 8)
                    links.push_back(region_connection{r, 1, -1, n[1] * 16 + n[0], 0, -1});
        }
        std::vector<uint8_t> bytes;
        std::vector<uint8_t>* outs[3] = {&bytes, nullptr, nullptr};
        nav_map_manager::instance()->save_connections(links.data(), uint32_t(links.size()), outs);
        graph.load_connections(bytes.data(), bytes.size(), true);
    }
};

region_grid& grid() {
    static region_grid g;
    return g;
}

void region_search_ours(benchmark::State& state) {
    region_grid& g = grid();
    const uint32_t open[8] = {};
    for (auto _ : state)
        for (int32_t goal = 1; goal < 128; goal += 7)
            benchmark::DoNotOptimize(
                g.graph.find_connection_path(0, goal, 1, 1, open, nullptr, nullptr, nullptr));
}

// The same search: unit steps, at most 128 discovered regions, over a binary heap.
bool heap_region_search(const std::vector<region_connection>& links, int32_t a, int32_t b,
                        const uint32_t* polygons) {
    struct entry {
        float cost;
        int32_t region;
        bool operator<(const entry& o) const { return cost > o.cost; }
    };
    std::vector<float> best(512, -1.0f);
    std::vector<bool> closed(512, false);
    std::priority_queue<entry> open;
    open.push({0.0f, a});
    best[size_t(a)] = 0.0f;
    int32_t discovered = 1;
    while (!open.empty()) {
        const entry e = open.top();
        open.pop();
        if (closed[size_t(e.region)] || e.cost > best[size_t(e.region)]) continue;
        if (e.region == b) return true;
        closed[size_t(e.region)] = true;
        auto it = std::lower_bound(links.begin(), links.end(), std::make_pair(e.region, 1),
                                   [](const region_connection& c, const std::pair<int32_t, int32_t>& k) {
                                       return c.from_region != k.first ? c.from_region < k.first
                                                                       : c.shape_index < k.second;
                                   });
        for (; it != links.end() && it->from_region == e.region && it->shape_index == 1; ++it) {
            if (it->polygon >= 0 && it->polygon < 256 &&
                (polygons[it->polygon / 32] >> (it->polygon % 32)) & 1u)
                continue;
            const int32_t to = it->to_region;
            const float cost = e.cost + 1.0f;
            if (best[size_t(to)] >= 0.0f) {
                if (!closed[size_t(to)] && cost < best[size_t(to)]) {
                    best[size_t(to)] = cost;
                    open.push({cost, to});
                }
                continue;
            }
            if (discovered >= 128) continue;
            ++discovered;
            best[size_t(to)] = cost;
            open.push({cost, to});
        }
    }
    return false;
}

void region_search_baseline(benchmark::State& state) {
    region_grid& g = grid();
    const std::vector<region_connection>& links = g.graph.connections();
    const uint32_t open[8] = {};
    for (auto _ : state)
        for (int32_t goal = 1; goal < 128; goal += 7)
            benchmark::DoNotOptimize(heap_region_search(links, 0, goal, open));
}

// 512 covers in a 32 x 16 grid a metre apart, each linked to its four neighbours at cost 10.
struct cover_grid {
    cover_manager covers;
    cover_grid() {
        covers.reserve_covers(512);
        for (int32_t i = 0; i < 512; ++i)
            covers.add_cover()->position = {float(i % 32), 0.0f, float(i / 32)};
        for (int32_t i = 0; i < 512; ++i) {
            const int32_t x = i % 32, y = i / 32;
            const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next)
                if (n[0] >= 0 && n[0] < 32 && n[1] >= 0 && n[1] < 16) {
                    cover_link_record l;
                    l.from.load_id(uint16_t(i));
                    l.to.load_id(uint16_t(n[1] * 32 + n[0]));
                    l.cost = 10 + uint32_t((i * 7 + n[0]) % 5);
                    l.lnk_type = 1;
                    covers.move_links().push_back(static_cast<cover_link_record&&>(l));
                }
        }
        covers.links_changed();
        cover_table_set(covers.record(0), covers.count());
        covers.ensure_sorted();
    }
};

cover_grid& covers() {
    static cover_grid g;
    return g;
}

void cover_path_ours(benchmark::State& state) {
    cover_grid& g = covers();
    u_vector<const cover_link_record*> out;
    cover_path_query q;
    q.from = 0;
    for (auto _ : state)
        for (int32_t goal = 37; goal < 512; goal += 53) {
            q.to = goal;
            benchmark::DoNotOptimize(cover_graph::find_path(g.covers, q, out));
        }
}

void cover_path_baseline(benchmark::State& state) {
    cover_grid& g = covers();
    u_vector<const cover_link_record*> out;
    cover_path_query q;
    q.from = 0;
    for (auto _ : state)
        for (int32_t goal = 37; goal < 512; goal += 53) {
            q.to = goal;
            benchmark::DoNotOptimize(cover_graph::find_path_on_heap(g.covers, q, out));
        }
}

BENCHMARK(region_search_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(region_search_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(cover_path_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(cover_path_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
