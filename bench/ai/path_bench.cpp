// The movement goal's path building over the arena as contentc navmesh builds it, human shape:
// converting kit results (flat stretches of the floors and the stairs up to the gallery) into
// waypoints with the 10-entry inline line-trace collector, against the same conversion whose
// collector is a heap vector made for each segment; and the obstacle filter asked about 500 objects
// (each twice in a row, as the kit asks of an agent it meets along two edges; the standard test
// the game's: alive, near the camera, of the team and not of the squad) in one query, with its
// one-entry cache and its cap, against the same test without either.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/motors/movement_goal.h"
#include "ai/navigation/ai_entity.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "tools/contentc/nav_mesh_source.h"
#include "testing/test_paths.h"

namespace path_bench {

struct host final : nav_map_host {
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

struct walker final : ai_npc, ai_entity {
    ai_map_object* map = nullptr;
    const plat::pathkit::shape* shape = nullptr;
    ai_kit_slots kit;
    uint8_t ai_cover_shape() const override { return 1; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return true; }
    bool ai_reachable(const map_position&, const map_position&) const override { return true; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return {0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 1000; }
    ai_map_object* ai_map() const override { return map; }
    const plat::pathkit::shape* ai_path_shape() const override { return shape; }
    // The standard test as the game's NPCs answer it: the object lives, stands within 100 m of
    // the camera and is of the team but not of the squad (a look through the squad's 32 members).
    struct object_state {
        float health = 1.0f;
        vec3f at{0.0f, 0.0f, 0.0f};
        uint8_t team = 1;
    };
    const void* squad[32] = {};
    vec3f camera{0.0f, 1.7f, 0.0f};
    bool ai_path_blocker(const void* object) const override {
        const object_state* o = static_cast<const object_state*>(object);
        if (!(o->health > 0.0f)) return false;
        const float dx = o->at.x - camera.x, dy = o->at.y - camera.y, dz = o->at.z - camera.z;
        if (dx * dx + dy * dy + dz * dz > 100.0f * 100.0f || o->team != 1) return false;
        for (const void* m : squad)
            if (m == object) return false;
        return true;
    }

    bool ai_alive() const override { return true; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return {0.0f, 0.0f, 0.0f}; }
    vec3f ai_velocity() const override { return {0.0f, 0.0f, 0.0f}; }
    void ai_shape_types(int32_t& first, int32_t& second) const override { first = 1, second = -1; }
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph&, plat::pathkit::obstacle_set*,
                                     plat::pathkit::obstacle_set*, plat::pathkit::obstacle_set*,
                                     const map_position&) override {}
    bool ai_has_personal_obstacles() const override { return false; }
    bool ai_personal_obstacles_active() const override { return false; }
    const char* ai_name() const override { return "walker"; }
    uint32_t ai_now_ms() const override { return 1000; }
    ai_kit_slots& ai_kit() override { return kit; }
    void* ai_user_data() override { return this; }
};

// The arena's map with a goal bound to a walker on it, and kit results across its floors and up
// its stairs.
struct arena {
    host files;
    ground::graph* graph = nullptr;
    ai_map_object map;
    walker npc;
    movement_goal goal;
    std::vector<std::vector<map_position>> results;

    map_position at(float x, float y, float z) {
        map_position m;
        ground_path::locate(*graph, npc.shape, vec3f{x, y, z}, m);
        return m;
    }
    arena() {
        const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/arena.txt";
        std::ifstream in(src);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<content::nav_mesh_file> built;
        content::error err;
        if (!content::compile_nav_meshes(text.str(), src, built, err) || built.empty()) return;
        const std::string f = files.level_folder() + "nav_map";
        files.files[f + ".bin"] = built[0].mesh;
        files.files[f + ".obstacles.pc"] = built[0].obstacles;
        files.files[f + ".connections.pc"] = built[0].connections;
        g_nav_map_host.store(&files);
        graph = nav_map_manager::instance()->create_graph();
        if (!graph || graph->shapes().size() < 2) return;
        npc.shape = graph->shapes()[1].shape;
        map.bind(&npc, graph);
        npc.map = &map;
        goal.bind(&npc);
        // Corners of the floors' walks, and the walk from the west floor up to the gallery.
        const float flat[][6] = {{-14, 0, -8, -8, 0, -8},  {-8, 0, -8, -1, 0, 0},  {-1, 0, 0, 4, 0, 1.5f},
                                 {4, 0, 1.5f, 9, 0, 1.5f}, {9, 0, 1.5f, 14, 0, 9}, {-3, 0, 8, -3, 0, -8}};
        for (const auto& s : flat)
            results.push_back({at(s[0], s[1], s[2]), at(s[3], s[4], s[5])});
        results.push_back({at(-8, 0, 7), at(-9.8f, 0, 7), at(-14.5f, 2.5f, 7)});
        for (const auto& r : results)
            for (const map_position& p : r)
                if (p.cell < 0) results.clear();
    }
};
arena& the_arena() {
    static arena a;
    return a;
}

// The conversion as it was made before the inline collector: a heap vector of the collector's
// size for each segment's trace.
void convert_with_heap_collector(arena& a, waypoint_path& out, const std::vector<map_position>& r) {
    const ground::graph& g = *a.graph;
    for (size_t i = 0; i < r.size(); ++i) {
        waypoint w = waypoint::from_node(r[i], g);
        if (i > 0 && !out.empty()) {
            ground_path::trace_collector trace;
            std::vector<map_position> heap;
            heap.reserve(ground_path::trace_collector::inline_count);
            ground_path::line_trace(g, out.back().node, w.node, trace);
            for (uint32_t e = 0; e < trace.count; ++e)
                heap.push_back(trace[e]);
            size_t first = 0, last = heap.size();
            while (first < last && heap[first] == trace.from)
                ++first;
            while (last > first && heap[last - 1] == trace.to)
                --last;
            if (first < last) {
                out.push(waypoint::from_node(heap[first], g));
                for (size_t e = first + 1; e < last; ++e) {
                    const vec4f p = g.to_world(heap[e]);
                    const float before = out.size() >= 2 ? out[out.size() - 2].pos.y : out.back().pos.y;
                    if (std::fabs(p.y - before) >= 0.1f || std::fabs(p.y - out.back().pos.y) >= 0.1f)
                        out.push(waypoint::from_node(heap[e], g));
                    else
                        out.back() = waypoint::from_node(heap[e], g);
                }
            }
        }
        out.push(static_cast<waypoint&&>(w));
    }
    ground_path::finish(a.goal, out, vec4f{});
}

void ground_convert_ours(benchmark::State& state) {
    arena& a = the_arena();
    if (a.results.empty()) {
        state.SkipWithError("no arena map");
        return;
    }
    std::vector<int32_t> none(8, -1);
    waypoint_path out;
    size_t points = 0;
    for (auto _ : state) {
        for (const auto& r : a.results) {
            out.clear();
            ground_path::convert(a.goal, out, vec4f{}, r.data(), none.data(), uint32_t(r.size()), true,
                                 false);
            points += out.size();
        }
    }
    benchmark::DoNotOptimize(points);
}
BENCHMARK(ground_convert_ours);

void ground_convert_baseline(benchmark::State& state) {
    arena& a = the_arena();
    if (a.results.empty()) {
        state.SkipWithError("no arena map");
        return;
    }
    waypoint_path out;
    size_t points = 0;
    for (auto _ : state) {
        for (const auto& r : a.results) {
            out.clear();
            convert_with_heap_collector(a, out, r);
            points += out.size();
        }
    }
    benchmark::DoNotOptimize(points);
}
BENCHMARK(ground_convert_baseline);

// 500 agents of 500 objects; the kit meets each along two edges, so it asks twice in a row.
struct crowd {
    std::vector<plat::pathkit::agent*> agents;
    std::vector<walker::object_state> objects = std::vector<walker::object_state>(500);
    crowd() {
        arena& a = the_arena();
        if (!a.graph || !a.npc.shape) return;
        const map_position p = a.at(-8, 0, 7);
        for (int i = 0; i < 500; ++i) {
            plat::pathkit::agent* ag = a.graph->mesh()->place_agent(a.npc.shape, p.kit());
            objects[size_t(i)].at = vec3f{float(i % 20), 0.0f, float(i / 20)};
            objects[size_t(i)].team = uint8_t(1 + (i & 1));
            ag->user_data = &objects[size_t(i)];
            agents.push_back(ag);
        }
    }
};
crowd& the_crowd() {
    static crowd c;
    return c;
}

void obstacle_filter_ours(benchmark::State& state) {
    arena& a = the_arena();
    crowd& c = the_crowd();
    if (c.agents.empty()) {
        state.SkipWithError("no arena map");
        return;
    }
    uint32_t blocked = 0;
    for (auto _ : state) {
        const ground::kit_callback cb = a.goal.obstacle_filter(false);
        for (const plat::pathkit::agent* ag : c.agents) {
            blocked += cb.accepts(ag);
            blocked += cb.accepts(ag);
        }
    }
    benchmark::DoNotOptimize(blocked);
}
BENCHMARK(obstacle_filter_ours);

void obstacle_filter_baseline(benchmark::State& state) {
    arena& a = the_arena();
    crowd& c = the_crowd();
    if (c.agents.empty()) {
        state.SkipWithError("no arena map");
        return;
    }
    a.goal.obstacle_filter(false);
    const path_obstacle_filter& f = a.goal.obstacles;
    // The same answers with neither cache nor cap: every ask runs the whole test.
    auto test = [&](const plat::pathkit::agent* ag) {
        const void* o = ag->user_data;
        if (o == f.self || o == f.target || o == f.enemy) return false;
        return f.npc->ai_path_blocker(o);
    };
    uint32_t blocked = 0;
    for (auto _ : state) {
        for (const plat::pathkit::agent* ag : c.agents) {
            blocked += test(ag);
            blocked += test(ag);
        }
    }
    benchmark::DoNotOptimize(blocked);
}
BENCHMARK(obstacle_filter_baseline);

} // namespace path_bench
