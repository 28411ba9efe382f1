// The wall crawler's cover choice over 2000 linked wall covers: 1000 choices by the bounded walk
// against an unbounded Dijkstra over std::priority_queue that scores every reachable cover with the
// same rule and link costs.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <queue>
#include <vector>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/covers/nosalis_cover_choice.h"
#include "core/compression/half.h"

namespace {

// 40 x 50 wall covers half a metre apart on a wall facing +z, each linked to its four neighbours.
struct crawler_wall {
    // A cover's id is y * w + x, from 0 to 1999, which fits the 16-bit ids.
    static constexpr uint16_t w = 40, h = 50;
    cover_manager covers;
    // Covers are added first, in id order, then their type, then the links that name them by id.
    // The link index, the table and the sort are brought up to date only after that.
    crawler_wall() {
        covers.reserve_covers(w * h);
        for (uint16_t y = 0; y < h; ++y)
            for (uint16_t x = 0; x < w; ++x) {
                cover_record* c = covers.add_cover();
                c->position = {float(x) * 0.5f, float(y) * 0.5f, 0.0f};
                c->cover_type = 0;
                c->direction = normal16_pack(0.0f, 0.0f, 1.0f);
            }
        cover_type t;
        t.kind = nosalis_cover_kind::wall;
        covers.edit_types().push_back(t);
        for (uint16_t y = 0; y < h; ++y)
            for (uint16_t x = 0; x < w; ++x) {
                // Plain int, so that x - 1 at the left edge is -1 and fails the range test instead
                // of wrapping to 65535.
                const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto& n : next) {
                    if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
                    cover_link_record l;
                    // For x = 3, y = 2 the id is 83, with neighbours 82, 84, 43 and 123. Each pair
                    // is linked both ways, since the other cover adds its own link back.
                    l.from.load_id(uint16_t(y * w + x));
                    l.to.load_id(uint16_t(n[1] * w + n[0]));
                    l.cost = 10;
                    covers.move_links().push_back(static_cast<cover_link_record&&>(l));
                }
            }
        covers.links_changed();
        cover_table_set(covers.record(0), covers.count());
        covers.ensure_sorted();
    }
};

crawler_wall& wall() {
    static crawler_wall g;
    return g;
}

// Makes a new rule for each choice, so nothing a search leaves in it reaches the next one. The
// start cover is both the current cover and the position.
nosalis_cover_strategy rule_from(crawler_wall& g, int32_t start) {
    nosalis_cover_strategy s;
    nosalis_choice_context c;
    c.covers = &g.covers;
    c.current = start;
    c.position = g.covers.record(uint16_t(start))->position;
    s.set_choice(c);
    s.set_band(0.0f, 0.0f);
    return s;
}

// Every reachable cover scored, the best kept: what the bound saves.
cover_record* score_everything(cover_manager& covers, nosalis_cover_strategy& rule,
                               const nosalis_search_args& a) {
    struct entry {
        float cost;
        int32_t cover, parent;
        // Reversed on purpose: std::priority_queue gives the largest entry first, and this makes
        // the cheapest one the largest.
        bool operator<(const entry& o) const { return cost > o.cost; }
    };
    std::vector<float> cost(covers.count(), FLT_MAX);
    std::vector<int32_t> parent(covers.count(), -1);
    std::vector<bool> done(covers.count(), false);
    std::priority_queue<entry> open;
    open.push({0.0f, a.start, -1});
    cost[size_t(a.start)] = 0.0f;
    const u_vector<cover_link_record>& links = covers.move_links();
    cover_record* best = nullptr;
    float best_score = -FLT_MAX;
    while (!open.empty()) {
        const entry e = open.top();
        open.pop();
        // A cover is pushed again whenever a cheaper way to it turns up. The cheapest entry comes
        // out first, and the older ones are dropped here.
        if (done[size_t(e.cover)]) continue;
        done[size_t(e.cover)] = true;
        cover_record* c = covers.record(uint16_t(e.cover));
        const vec3f d = c->position - a.position;
        const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        float score = 0.0f;
        bool stop = false;
        // The strict comparison keeps the first of equal scores, the one that is cheaper to reach.
        // The value of stop is not read, so the walk goes on; if no cover is accepted, best stays
        // null.
        if (rule.evaluate(*c, d, dist, score, stop) && score > best_score) best_score = score, best = c;
        // The start has parent -1 and so no previous cover to judge the direction by.
        const cover_record* prev = e.parent >= 0 ? covers.record(uint16_t(e.parent)) : nullptr;
        uint32_t lo = 0, hi = 0;
        covers.move_links_from(c->id, lo, hi);
        for (uint32_t i = lo; i < hi; ++i) {
            if (links[i].cost > 999999u) continue;
            cover_record* t = covers.record(links[i].to.id);
            float k = e.cost + 1.0f;
            // A route over 2000 covers has at most 1999 steps of cost 1, so a single wrong-way
            // step costs more than any route without one.
            if (nosalis_wrong_way(prev, *c, *t, a.state, a.forward)) k += 10000.0f;
            if (k < cost[t->id]) {
                cost[t->id] = k;
                open.push({k, int32_t(t->id), e.cover});
            }
        }
    }
    return best;
}

template <bool Bounded> void nosalis_cover_search_run(benchmark::State& state) {
    crawler_wall& g = wall();
    for (auto _ : state)
        for (int32_t i = 0; i < 1000; ++i) {
            // 7919 and 2000 share no factor, so the 1000 starts are all different and spread over
            // the wall: 0, 1919, 1838 and so on.
            const int32_t start = (i * 7919) % int32_t(g.covers.count());
            nosalis_cover_strategy s = rule_from(g, start);
            nosalis_search_args a;
            a.start = start;
            a.state = 2;
            // The wall spans 19.5 by 24.5 m, so this point is near its middle and 5 m out in
            // front.
            a.position = {10.0f, 12.0f, 5.0f};
            // The flag is known at compile time, so both versions share the same loop, and the
            // making of the rule is timed in both.
            if (Bounded)
                benchmark::DoNotOptimize(nosalis_cover_search::run(g.covers, s, a));
            else
                benchmark::DoNotOptimize(score_everything(g.covers, s, a));
        }
}

void nosalis_cover_search_ours(benchmark::State& state) {
    nosalis_cover_search_run<true>(state);
}
void nosalis_cover_search_baseline(benchmark::State& state) {
    nosalis_cover_search_run<false>(state);
}

} // namespace

BENCHMARK(nosalis_cover_search_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(nosalis_cover_search_baseline)->Unit(benchmark::kMillisecond);
