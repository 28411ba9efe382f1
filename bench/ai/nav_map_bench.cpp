// The AI map's paths and lines over the arena as contentc navmesh builds it, human shape: ours
// (ground::graph, which also maps every corner back to a base cell and tests the legs against the
// context) against plain Detour on the same radius mesh (findPath and findStraightPath; raycast).
#include <benchmark/benchmark.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "tools/contentc/nav_mesh_source.h"

namespace {

struct arena_host final : nav_map_host {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string level_folder() const override { return "content\\maps\\demo\\arena\\"; }
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    }
    std::vector<float> inner_shape_radii() const override { return {0.3f, 0.5f, 1.2f}; }
    int32_t inner_shape_index(int32_t t) const override { return t >= 0 && t < 3 ? t : -1; }
};

struct arena {
    arena_host host;
    ground::graph* graph = nullptr;
    const plat::pathkit::shape* human = nullptr;
    std::vector<std::pair<map_position, map_position>> pairs;

    arena() {
        const std::string src = ORVEL_DEMO_SOURCES "/navmesh/arena.txt";
        std::ifstream in(src);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<content::nav_mesh_file> built;
        content::error err;
        if (!content::compile_nav_meshes(text.str(), src, built, err) || built.empty()) return;
        const std::string f = host.level_folder() + "nav_map";
        host.files[f + ".bin"] = built[0].mesh;
        host.files[f + ".obstacles.pc"] = built[0].obstacles;
        host.files[f + ".connections.pc"] = built[0].connections;
        g_nav_map_host.store(&host);
        graph = nav_map_manager::instance()->create_graph();
        human = graph && graph->shapes().size() > 1 ? graph->shapes()[1].shape : nullptr;
        // 1000 fixed pairs of floor positions, both rooms.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int32_t> x(-15500, 15500), y(-9500, 9500);
        while (human && pairs.size() < 1000) {
            map_position a, b;
            const vec3f pa{float(x(rng)) * 0.001f, 0.0f, float(y(rng)) * 0.001f};
            const vec3f pb{float(x(rng)) * 0.001f, 0.0f, float(y(rng)) * 0.001f};
            if (!graph->position_for_point(a, pa, 0.3f, nullptr, human, 1.0f, nullptr, -1.0f) ||
                !graph->position_for_point(b, pb, 0.3f, nullptr, human, 1.0f, nullptr, -1.0f) ||
                !graph->is_free(a, nullptr, human, nullptr) || !graph->is_free(b, nullptr, human, nullptr))
                continue;
            pairs.push_back({a, b});
        }
    }
};

arena& the_arena() {
    static arena a;
    return a;
}

void nav_path_ours(benchmark::State& state) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    for (auto _ : state) {
        size_t corners = 0;
        for (const auto& p : a.pairs)
            corners += a.graph->find_path(a.human, nullptr, p.first, p.second, 0, 0, nullptr).size();
        benchmark::DoNotOptimize(corners);
    }
}

// Detour on the human radius mesh: nearest polygons, the polygon path and its corners.
void nav_path_baseline(benchmark::State& state) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    const dtNavMesh* nav = static_cast<const dtNavMesh*>(a.graph->mesh()->detour_mesh(a.human));
    dtNavMeshQuery* q = dtAllocNavMeshQuery();
    q->init(nav, 4096);
    dtQueryFilter f;
    const float ext[3] = {0.1f, 0.6f, 0.1f};
    std::vector<dtPolyRef> polys(1024);
    std::vector<float> corners(1024 * 3);
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& p : a.pairs) {
            const float s[3] = {float(p.first.x) * 0.001f, 0.0f, float(p.first.y) * 0.001f};
            const float e[3] = {float(p.second.x) * 0.001f, 0.0f, float(p.second.y) * 0.001f};
            dtPolyRef sr = 0, er = 0;
            float sp[3], ep[3];
            q->findNearestPoly(s, ext, &f, &sr, sp);
            q->findNearestPoly(e, ext, &f, &er, ep);
            int n = 0, count = 0;
            q->findPath(sr, er, sp, ep, &f, polys.data(), &n, 1024);
            q->findStraightPath(sp, ep, polys.data(), n, corners.data(), nullptr, nullptr, &count, 1024);
            total += size_t(count);
        }
        benchmark::DoNotOptimize(total);
    }
    dtFreeNavMeshQuery(q);
}

void nav_line_ours(benchmark::State& state) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    for (auto _ : state) {
        size_t free = 0;
        for (const auto& p : a.pairs)
            free += a.graph->line_free(p.first, p.second, nullptr, a.human, nullptr);
        benchmark::DoNotOptimize(free);
    }
}

void nav_line_baseline(benchmark::State& state) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    const dtNavMesh* nav = static_cast<const dtNavMesh*>(a.graph->mesh()->detour_mesh(a.human));
    dtNavMeshQuery* q = dtAllocNavMeshQuery();
    q->init(nav, 4096);
    dtQueryFilter f;
    const float ext[3] = {0.1f, 0.6f, 0.1f};
    for (auto _ : state) {
        size_t free = 0;
        for (const auto& p : a.pairs) {
            const float s[3] = {float(p.first.x) * 0.001f, 0.0f, float(p.first.y) * 0.001f};
            const float e[3] = {float(p.second.x) * 0.001f, 0.0f, float(p.second.y) * 0.001f};
            dtPolyRef sr = 0;
            float sp[3];
            q->findNearestPoly(s, ext, &f, &sr, sp);
            float t = 0.0f, normal[3];
            dtPolyRef path[256];
            int n = 0;
            q->raycast(sr, sp, e, &f, &t, normal, path, &n, 256);
            free += t >= 1.0f;
        }
        benchmark::DoNotOptimize(free);
    }
    dtFreeNavMeshQuery(q);
}

BENCHMARK(nav_path_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_path_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_line_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_line_baseline)->Unit(benchmark::kMillisecond);

} // namespace
