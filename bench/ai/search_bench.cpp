// The AI's small best-first searches: the region search over a 128-region connection table and the
// cover graph search over 512 linked covers, each with its 4096-bucket open list against the same
// search over std::priority_queue (for the covers the graph's own search over a heap); the radius
// search of 2000 covers through the key index against a scan of the table with the same candidate
// test, and the combat covers' nearest cell by the sorted grid against a scan of every cell.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <queue>
#include <vector>

#include "ai/covers/cover_graph.h"
#include "ai/covers/cover_strategy.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/ref_counted.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "core/math/engine_random.h"

namespace {

// A 16 x 8 grid of regions, each joined to its four neighbours through obstacle polygon 0.
struct region_grid {
    ground::graph graph;
    std::vector<region_connection> links;
    region_grid() {
        // Region r sits at column r % 16 and row r / 16. Region 17 is at (1, 1) and gets links to
        // 16, 18, 1 and 33; region 0, in the corner, gets 1 and 16. The outer loop leaves the
        // links ordered by from_region.
        for (int32_t r = 0; r < 128; ++r) {
            const int32_t x = r % 16, y = r / 16;
            const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next)
                if (n[0] >= 0 && n[0] < 16 && n[1] >= 0 && n[1] < 8)
                    links.push_back(region_connection{r, 1, -1, n[1] * 16 + n[0], 0, -1});
        }
        // The links go through the manager's saved form and back, so the graph is filled by its
        // loader and not by hand. Of the three output slots, the first alone is given a buffer.
        std::vector<uint8_t> bytes;
        std::vector<uint8_t>* outs[3] = {&bytes, nullptr, nullptr};
        nav_map_manager::instance()->save_connections(links.data(), uint32_t(links.size()), outs);
        graph.load_connections(bytes.data(), bytes.size(), true);
    }
};

// Built on first use and shared by both region benchmarks. They call it ahead of their timed
// loops, so the building is not measured.
region_grid& grid() {
    static region_grid g;
    return g;
}

// Goals run 1, 8, 15 up to 127, so one iteration is 19 searches from region 0. The last goal is
// the opposite corner, 15 + 7 = 22 steps away.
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
    // The comparison is reversed because std::priority_queue pops its largest element, and the
    // search wants the cheapest entry first.
    struct entry {
        float cost;
        int32_t region;
        bool operator<(const entry& o) const { return cost > o.cost; }
    };
    // A cost of -1 means not discovered yet, which is why later tests ask for best >= 0. Both
    // arrays are indexed by region, so region numbers have to stay below 512.
    std::vector<float> best(512, -1.0f);
    std::vector<bool> closed(512, false);
    std::priority_queue<entry> open;
    open.push({0.0f, a});
    best[size_t(a)] = 0.0f;
    int32_t discovered = 1;
    while (!open.empty()) {
        const entry e = open.top();
        open.pop();
        // The heap can't lower the cost of an entry it already holds, so a cheaper route is pushed
        // as a second entry. The outdated one is recognised here, by its closed region or its
        // higher cost, and dropped.
        if (closed[size_t(e.region)] || e.cost > best[size_t(e.region)]) continue;
        if (e.region == b) return true;
        closed[size_t(e.region)] = true;
        // Jumps to the region's first link of shape 1. This relies on the links being sorted by
        // from_region and then shape_index; the loop after it stops at the first link that differs
        // in either.
        auto it = std::lower_bound(links.begin(), links.end(), std::make_pair(e.region, 1),
                                   [](const region_connection& c, const std::pair<int32_t, int32_t>& k) {
                                       return c.from_region != k.first ? c.from_region < k.first
                                                                       : c.shape_index < k.second;
                                   });
        for (; it != links.end() && it->from_region == e.region && it->shape_index == 1; ++it) {
            // One bit per polygon, 32 to a word: polygon 37 is bit 5 of word 1, and a set bit
            // closes the link. Polygon numbers outside 0 to 255 never close one.
            if (it->polygon >= 0 && it->polygon < 256 &&
                (polygons[it->polygon / 32] >> (it->polygon % 32)) & 1u)
                continue;
            const int32_t to = it->to_region;
            const float cost = e.cost + 1.0f;
            // A region already discovered can get a lower cost but doesn't count towards the limit
            // of 128 again.
            if (best[size_t(to)] >= 0.0f) {
                if (!closed[size_t(to)] && cost < best[size_t(to)]) {
                    best[size_t(to)] = cost;
                    open.push({cost, to});
                }
                continue;
            }
            // Goes on to the next link instead of ending the search, since regions discovered
            // earlier may still lead to the goal.
            if (discovered >= 128) continue;
            ++discovered;
            best[size_t(to)] = cost;
            open.push({cost, to});
        }
    }
    return false;
}

// Reads the links back from the loaded graph, so both searches walk the same table. The heap and
// the two arrays are allocated anew in each search, and that is part of the measured time.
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
        // Links name covers by index, so the covers are added first, in grid order. Cover 33 is at
        // (1, 1) and links to 32, 34, 1 and 65.
        for (int32_t i = 0; i < 512; ++i) {
            const int32_t x = i % 32, y = i / 32;
            const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next)
                if (n[0] >= 0 && n[0] < 32 && n[1] >= 0 && n[1] < 16) {
                    cover_link_record l;
                    l.from.load_id(uint16_t(i));
                    l.to.load_id(uint16_t(n[1] * 32 + n[0]));
                    // Costs vary from 10 to 14, so routes with equal numbers of steps can differ
                    // in price. For cover 33 the link to 32 costs 10 + 231 % 5 = 11 and the link
                    // to 34 costs 10 + 233 % 5 = 13.
                    l.cost = 10 + uint32_t((i * 7 + n[0]) % 5);
                    l.lnk_type = 1;
                    covers.move_links().push_back(static_cast<cover_link_record&&>(l));
                }
        }
        // Follows the last link, because the links were written straight into the manager's own
        // list. The cover table is then pointed at these records before the sort.
        covers.links_changed();
        cover_table_set(covers.record(0), covers.count());
        covers.ensure_sorted();
    }
};

cover_grid& covers() {
    static cover_grid g;
    return g;
}

// Goals run 37, 90 up to 461, so one iteration is nine searches from cover 0. Goal 37 is 6 links
// away and goal 461 is 27.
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

// An NPC that answers every test yes, standing nowhere in particular.
struct open_npc : ref_object, ai_npc {
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return true; }
    bool ai_reachable(const map_position&, const map_position&) const override { return true; }
    // The reference points at the NPC itself. The cast is needed because this getter is const
    // while the reference takes a plain pointer.
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<open_npc*>(this));
        return r;
    }
    vec3f ai_npc_position() const override { return {0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 0; }
};

// 2000 covers scattered over 200 x 200 m at heights 0 and 3, and 1000 search points among them.
struct scattered_covers {
    cover_manager covers;
    std::vector<vec3f> points;
    open_npc npc;
    scattered_covers() {
        covers.reserve_covers(2000);
        // A fixed seed gives the same covers and points in every run, so results from different
        // runs can be compared.
        uint32_t seed = 5;
        auto next = [&] { return float(engine_random_step(seed)) / 32767.0f; };
        for (int i = 0; i < 2000; ++i) {
            cover_record* c = covers.add_cover();
            // Values in braces are evaluated left to right, so x is drawn before z whatever the
            // compiler. Odd covers are at height 3, where a search from height 0 with radius 8
            // reaches sqrt(64 - 9), about 7.4 m, sideways.
            c->position = {next() * 200.0f - 100.0f, (i & 1) ? 3.0f : 0.0f, next() * 200.0f - 100.0f};
        }
        for (int i = 0; i < 1000; ++i)
            points.push_back({next() * 200.0f - 100.0f, 0.0f, next() * 200.0f - 100.0f});
    }
};

scattered_covers& scattered() {
    static scattered_covers s;
    return s;
}

// One iteration is 1000 searches. The strategy gets its context again before each one, here and in
// the scan, so that cost is on both sides.
void cover_radius_ours(benchmark::State& state) {
    scattered_covers& s = scattered();
    std::unique_ptr<cover_strategy> rule = make_cover_strategy("nearest");
    const cover_search_filter filter;
    for (auto _ : state)
        for (const vec3f& p : s.points) {
            rule->set_context(&s.npc, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 8.0f, 0);
            cover_record* found = nullptr;
            s.covers.find_best_in_radius(found, &s.npc, p, 8.0f, rule->callback(), filter);
            benchmark::DoNotOptimize(found);
        }
}

void cover_radius_baseline(benchmark::State& state) {
    scattered_covers& s = scattered();
    std::unique_ptr<cover_strategy> rule = make_cover_strategy("nearest");
    const cover_search_filter filter;
    const weak_ref self = s.npc.ai_self();
    for (auto _ : state)
        for (const vec3f& p : s.points) {
            rule->set_context(&s.npc, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 8.0f, 0);
            cover_record* found = nullptr;
            float best = -3.4028235e38f;
            for (uint32_t i = 0; i < s.covers.count(); ++i) {
                cover_record& c = *s.covers.record(uint16_t(i));
                const float dx = c.position.x - p.x, dy = c.position.y - p.y, dz = c.position.z - p.z;
                // Compares squares, 64 being the radius of 8 squared, and so needs no square root
                // for the 2000 covers.
                if (dx * dx + dy * dy + dz * dz > 64.0f) continue;
                // found and best carry the leader from one candidate to the next, so both start
                // fresh for each point. A true result ends the scan early.
                if (s.covers.try_candidate(c, found, best, &s.npc, &self, p, rule->callback(), 0, filter))
                    break;
            }
            benchmark::DoNotOptimize(found);
        }
}

// 2000 combat cover cells on a 200 x 200 m floor, sorted as the file keeps them.
struct combat_grid {
    cover_manager covers;
    std::vector<vec3f> points;
    combat_grid() {
        // Every cell below names cover 0, so the manager holds that one cover.
        covers.reserve_covers(1);
        covers.add_cover();
        cover_table_set(nullptr, 0);
        uint32_t seed = 9;
        auto next = [&] { return float(engine_random_step(seed)) / 32767.0f; };
        std::vector<combat_cover_cell> cells(2000);
        for (combat_cover_cell& c : cells) {
            c.x = next() * 200.0f - 100.0f;
            c.z = next() * 200.0f - 100.0f;
            // The cast cuts towards zero, so 3.7 gives 3 and -3.7 gives -3. These whole numbers
            // are the sort key below, major first and then minor.
            c.major = int16_t(c.x), c.minor = int16_t(c.z);
            c.cover = 0, c.combat = 0;
        }
        std::sort(cells.begin(), cells.end(), [](const combat_cover_cell& a, const combat_cover_cell& b) {
            return a.major != b.major ? a.major < b.major : a.minor < b.minor;
        });
        // The image is a 4-byte version, a 4-byte count, 2000 combat covers and then 2000 cells.
        // Its size and the two copy offsets must change together if this layout does.
        std::vector<uint8_t> file(8 + 2000 * (sizeof(combat_cover) + sizeof(combat_cover_cell)));
        const uint32_t version = 8, n = 2000;
        std::memcpy(file.data(), &version, 4);
        std::memcpy(file.data() + 4, &n, 4);
        std::vector<combat_cover> cc(2000);
        std::memcpy(file.data() + 8, cc.data(), cc.size() * sizeof(combat_cover));
        std::memcpy(file.data() + 8 + cc.size() * sizeof(combat_cover), cells.data(),
                    cells.size() * sizeof(combat_cover_cell));
        covers.load_combat_covers(file.data(), uint32_t(file.size()));
        for (int i = 0; i < 1000; ++i)
            points.push_back({next() * 200.0f - 100.0f, 0.0f, next() * 200.0f - 100.0f});
    }
};

combat_grid& combat() {
    static combat_grid g;
    return g;
}

void combat_near_ours(benchmark::State& state) {
    combat_grid& g = combat();
    for (auto _ : state)
        for (const vec3f& p : g.points) {
            weak_ref cover;
            const combat_cover* cc = nullptr;
            benchmark::DoNotOptimize(g.covers.find_combat_cover_near(p, 5.0f, 1.0f, cover, cc));
            benchmark::DoNotOptimize(cc);
        }
}

// Uses the same limits as the grid search, 25 being 5 squared and 1.0 the height difference. Both
// comparisons are strict, so a cell exactly 5 m away is not found and the first of two equal cells
// is kept.
void combat_near_baseline(benchmark::State& state) {
    combat_grid& g = combat();
    for (auto _ : state)
        for (const vec3f& p : g.points) {
            const combat_cover_cell* found = nullptr;
            float best = 25.0f;
            for (const combat_cover_cell& c : g.covers.combat_cells()) {
                if (!(std::fabs(c.y - p.y) < 1.0f)) continue;
                const float dx = c.x - p.x, dy = c.y - p.y, dz = c.z - p.z;
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < best) best = d2, found = &c;
            }
            benchmark::DoNotOptimize(found);
        }
}

// Times are for a whole iteration. With 1000 points in each of these first four, the microseconds
// printed read as nanoseconds per search. Benchmarks run in this order by default, so combat_grid
// clears the shared cover table before cover_grid sets it.
BENCHMARK(cover_radius_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(cover_radius_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(combat_near_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(combat_near_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(region_search_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(region_search_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(cover_path_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(cover_path_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
