// The graph path block's search for every simple route of an exact length (up to its 32 results),
// over 16 vertices and 32 edges (a ring and its chords four apart), from vertex 0 to vertex 7 for
// lengths 3 to 8. Timed against a depth-first search over std::vector<std::vector<int>> that keeps
// its routes in a std::set, with the same cap.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "vs/blocks/graph_path_action.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t vertex_count = 16;
constexpr uint32_t from = 0, to = 7;

// The edges as pairs (lower, higher), in the block's pair order.
std::vector<std::pair<uint32_t, uint32_t>> demo_edges() {
    std::vector<uint32_t> bits(vertex_count, 0);
    for (uint32_t i = 0; i < vertex_count; ++i)
        for (uint32_t step : {1u, 4u}) {
            const uint32_t j = (i + step) % vertex_count;
            const uint32_t a = i < j ? i : j, b = i < j ? j : i;
            bits[a] |= 1u << b;
        }
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t a = 0; a < vertex_count; ++a)
        for (uint32_t b = a + 1; b < vertex_count; ++b)
            if ((bits[a] >> b) & 1u) edges.emplace_back(a, b);
    return edges;
}

// The block, read from a record as a script file holds it.
struct loaded_block {
    storage_ref storage{memory_writer::create()};
    graph_path_action block;
    loaded_block() {
        std::vector<uint32_t> bits(vertex_count, 0);
        for (const auto& [a, b] : demo_edges())
            bits[a] |= 1u << b;
        ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
        vs_block::save_default_pos(*w);
        for (const char* key : {"path_length_0", "path_length_1", "path_length_2", "path_length_3"}) {
            uint8_t length = 0;
            io(*w, key, length);
        }
        uint32_t count = vertex_count;
        io(*w, "vertices_count", count);
        io_array(*w, 0, "vertices", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            char name[16];
            std::snprintf(name, sizeof name, "v%u", i);
            io(rec, "name", str_shared(name));
            uint32_t e = bits[i];
            io(rec, "edges", io_flags(e));
            return true;
        });
        w->finish();
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        block.load_props(*r, 20);
    }
};

void graph_path_ours(benchmark::State& state) {
    loaded_block g;
    if (g.block.edge_count() != 32) state.SkipWithError("the graph did not load with its 32 edges");
    const uint32_t length = uint32_t(state.range(0));
    u_vector<uint32_t> results;
    for (auto _ : state) {
        results.clear();
        g.block.graph_path_exact(from, to, length, 0, 0, results, 1u << from);
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["routes"] = double(results.size());
}

// The plain search: adjacency lists of (neighbour, edge index), routes as edge-index lists.
struct plain_graph {
    std::vector<std::vector<std::pair<int, int>>> adjacent;
    plain_graph() : adjacent(vertex_count) {
        const auto edges = demo_edges();
        for (size_t i = 0; i < edges.size(); ++i) {
            adjacent[edges[i].first].emplace_back(int(edges[i].second), int(i));
            adjacent[edges[i].second].emplace_back(int(edges[i].first), int(i));
        }
    }
    void search(int current, int target, int left, std::vector<int>& route, std::vector<bool>& visited,
                std::set<std::vector<int>>& routes) const {
        if (left == 0 || routes.size() >= graph_path_action::max_results) return;
        for (const auto& [w, e] : adjacent[size_t(current)]) {
            if (visited[size_t(w)]) continue;
            route.push_back(e);
            if (w == target) {
                if (left == 1) routes.insert(route);
            } else {
                visited[size_t(w)] = true;
                search(w, target, left - 1, route, visited, routes);
                visited[size_t(w)] = false;
            }
            route.pop_back();
            if (routes.size() >= graph_path_action::max_results) return;
        }
    }
};

void graph_path_baseline(benchmark::State& state) {
    const plain_graph g;
    const int length = int(state.range(0));
    std::set<std::vector<int>> routes;
    for (auto _ : state) {
        routes.clear();
        std::vector<int> route;
        std::vector<bool> visited(vertex_count, false);
        visited[from] = true;
        g.search(int(from), int(to), length, route, visited, routes);
        benchmark::DoNotOptimize(routes.size());
    }
    state.counters["routes"] = double(routes.size());
}

BENCHMARK(graph_path_ours)->DenseRange(3, 8);
BENCHMARK(graph_path_baseline)->DenseRange(3, 8);

} // namespace
