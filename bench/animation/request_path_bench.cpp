// Requests on a state of 128 transitions over 40 nodes: finding the transitions a request names
// and the path of transitions that leads from the playing node to them. Ours is the state's own
// search: a binary search of the name's CRC over the sorted transitions, then a level-by-level
// search over the precomputed lists of transitions entering each node. The baseline finds the
// same transitions by comparing every transition's name and searches breadth-first by scanning
// every transition for those entering each node it reaches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"

namespace {

constexpr uint32_t node_count = 40;
constexpr uint32_t transition_count = 128;
constexpr uint32_t request_names = 16;

struct graph {
    state_node state;
    std::vector<anim_node*> nodes;
    std::vector<transition_node*> edges;
    std::vector<str_shared> names;
    anim_instance_storage st;
    anim_context ctx;
    void* inst = nullptr;

    graph() {
        ctx.storage = &st;
        for (uint32_t i = 0; i < node_count; ++i) {
            nodes.push_back(new state_node());
            state.nodes().add(nodes.back());
        }
        for (uint32_t i = 0; i < request_names; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "req%u", unsigned(i));
            names.push_back(str_shared(text));
        }
        // A ring through every node (so every node is reachable) and chords by a fixed sequence;
        // one transition in four answers a request.
        uint32_t seed = 7;
        for (uint32_t i = 0; i < transition_count; ++i) {
            uint32_t from = i % node_count, to = (from + 1) % node_count;
            if (i >= node_count) {
                seed = seed * 1664525u + 1013904223u;
                from = (seed >> 8) % node_count;
                to = (seed >> 20) % node_count;
                if (to == from) to = (to + 7) % node_count;
            }
            auto* t = new transition_node();
            t->set_force(false, 1);
            if (i % 4 == 3) t->conditions().request_cond = names[(i / 4) % request_names];
            state.nodes().add(t);
            state.nodes().link(t, "from", nodes[from]);
            state.nodes().link(t, "to", nodes[to]);
            edges.push_back(t);
        }
        u_vector<anim_node*> list;
        for (transition_node* t : edges)
            list.push_back(t);
        state.set_transitions(list);
        state.set_entry(nodes[0]);
        state.start_instance(&inst, 0, ctx, str_shared());
    }
    ~graph() {
        if (inst) state.stop_instance(&inst, 0, ctx, true);
    }
};

// The baseline: names compared one by one, the graph searched breadth-first backwards from the
// named transitions by scanning every transition for those entering the node reached.
uint32_t baseline_path(const graph& g, const str_shared& name, std::vector<uint16_t>& level) {
    const uint32_t n = uint32_t(g.edges.size());
    level.assign(n, 0);
    std::vector<uint32_t> frontier, next;
    for (uint32_t i = 0; i < n; ++i)
        if (g.edges[i]->request_name() == name) {
            level[i] = 1;
            frontier.push_back(i);
        }
    anim_node* start = g.nodes[0];
    for (uint16_t depth = 1; !frontier.empty(); ++depth) {
        for (uint32_t i : frontier)
            if (g.edges[i]->from_node() == start) return depth;
        next.clear();
        for (uint32_t i : frontier) {
            anim_node* leaves = g.edges[i]->from_node();
            for (uint32_t k = 0; k < n; ++k)
                if (!level[k] && g.edges[k]->to_node(nullptr) == leaves) {
                    level[k] = uint16_t(depth + 1);
                    next.push_back(k);
                }
        }
        frontier.swap(next);
    }
    return 0;
}

void request_path_ours(benchmark::State& state) {
    graph g;
    uint32_t k = 0, found = 0;
    for (auto _ : state) {
        const str_shared& name = g.names[k++ % request_names];
        found += g.state.handle_request(g.inst, g.ctx, name, 0.0f, delegate(), delegate(), delegate(), 0, 0);
        benchmark::DoNotOptimize(found);
    }
    if (!found) state.SkipWithError("no request found a path");
}

void request_path_baseline(benchmark::State& state) {
    graph g;
    std::vector<uint16_t> level;
    uint32_t k = 0, found = 0;
    for (auto _ : state) {
        const str_shared& name = g.names[k++ % request_names];
        found += baseline_path(g, name, level) != 0;
        benchmark::DoNotOptimize(found);
    }
    if (!found) state.SkipWithError("no request found a path");
}

} // namespace

BENCHMARK(request_path_ours);
BENCHMARK(request_path_baseline);
