// The AI map's paths and lines over the arena as contentc navmesh builds it, human shape: ours
// (ground::graph, which also maps every corner back to a base cell and tests the legs against the
// context) against plain Detour on the same radius mesh (findPath and findStraightPath; raycast);
// the same paths among 50 agents against Detour on a mesh rebuilt with them as boxes; one apply
// step of 200 moving agents with its refresh jobs on four workers against every refresh on the
// applying thread, and one of 200 agents new to the map, whose blocked areas are made; 100 idle
// map objects updated each frame, with the millimetre skip against a projection every time; and
// 100 movement controllers walking 20 m arena paths for 200 frames, building their paths once
// against re-planning through the kit every frame.
#include <benchmark/benchmark.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ai/brain/base_brain_unit.h"
#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_entity.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/taskpool/taskpool.h"
#include "platform/pathkit/build/pathkit_builder.h"
#include "tools/contentc/collision_form.h"
#include "tools/contentc/nav_mesh_source.h"
#include "testing/test_paths.h"

namespace {

// Serves the map files from memory: arena puts the compiled navmesh into files and the graph's
// loader gets it back through read_file, so no built map has to lie on disk.
struct arena_host final : nav_map_host {
    // Keyed by the whole path, folder included. The constructor of arena builds its keys from
    // level_folder(), so changing the folder changes both sides together.
    std::map<std::string, std::vector<uint8_t>> files;
    std::string level_folder() const override { return "content\\maps\\demo\\arena\\"; }
    // An unknown path returns false and leaves out as it was. A hit copies the bytes, so the
    // stored file can be read again.
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    }
    // Metres, in the same order as the radii crowded gives to build_meshes. Index 1, the 0.5 m
    // shape, is the one used as human in this file, so the two lists must be changed together.
    std::vector<float> inner_shape_radii() const override { return {0.3f, 0.5f, 1.2f}; }
    // Types 0 to 2 are their own index and anything else gives -1. The owners below answer type 1
    // for both uses, which lands on the human shape.
    int32_t inner_shape_index(int32_t t) const override { return t >= 0 && t < 3 ? t : -1; }
};

// The map shared by the benchmarks here. When any step of loading fails, human stays null and
// pairs stays empty, so a benchmark has to test human before it touches the graph.
struct arena {
    arena_host host;
    ground::graph* graph = nullptr;
    const plat::pathkit::shape* human = nullptr;
    // Start and end of each query. Coordinates are whole millimetres, and the map's y is the
    // world's z.
    std::vector<std::pair<map_position, map_position>> pairs;

    arena() {
        const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/arena.txt";
        std::ifstream in(src);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<content::nav_mesh_file> built;
        content::error err;
        // Leaving here keeps graph and human null, which the benchmarks turn into SkipWithError
        // instead of a crash or a time for an empty map.
        if (!content::compile_nav_meshes(text.str(), src, built, err) || built.empty()) return;
        const std::string f = host.level_folder() + "nav_map";
        host.files[f + ".bin"] = built[0].mesh;
        host.files[f + ".obstacles.pc"] = built[0].obstacles;
        host.files[f + ".connections.pc"] = built[0].connections;
        // The host must be stored before create_graph, which needs it to get at the files filled
        // in above. The address stays good because the_arena keeps this object in a static.
        g_nav_map_host.store(&host);
        graph = nav_map_manager::instance()->create_graph();
        // The size test covers index 1, and the null test on graph comes first so that a failed
        // load never reaches shapes().
        human = graph && graph->shapes().size() > 1 ? graph->shapes()[1].shape : nullptr;
        // 1000 fixed pairs of floor positions, both rooms.
        std::mt19937 rng(7);
        // Millimetres, so x spans 31 m and y 19 m around the origin. A draw of x = -9000, y = 4500
        // becomes the world point (-9.0, 0, 4.5).
        std::uniform_int_distribution<int32_t> x(-15500, 15500), y(-9500, 9500);
        // Rejected draws are simply drawn again, so the loop ends only with 1000 good pairs. A
        // null human skips it, since no draw could be accepted without a shape.
        while (human && pairs.size() < 1000) {
            map_position a, b;
            // Braces evaluate their items from left to right, so x is drawn before z on each
            // compiler. Function arguments would not promise that order.
            const vec3f pa{float(x(rng)) * 0.001f, 0.0f, float(y(rng)) * 0.001f};
            const vec3f pb{float(x(rng)) * 0.001f, 0.0f, float(y(rng)) * 0.001f};
            // Both ends must project onto the map and be free for the human shape. Otherwise some
            // pairs would measure a query that gives up at its first test.
            if (!graph->position_for_point(a, pa, 0.3f, nullptr, human, 1.0f, nullptr, -1.0f) ||
                !graph->position_for_point(b, pb, 0.3f, nullptr, human, 1.0f, nullptr, -1.0f) ||
                !graph->is_free(a, nullptr, human, nullptr) || !graph->is_free(b, nullptr, human, nullptr))
                continue;
            pairs.push_back({a, b});
        }
    }
};

// Built on the first call and kept for the run. The benchmarks call this before their timed loop,
// so compiling the navmesh is not in the times.
arena& the_arena() {
    static arena a;
    return a;
}

// One iteration answers the whole list of pairs. Summing the corner counts uses each result, so
// the compiler can't drop the searches.
void nav_path_ours(benchmark::State& state) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    for (auto _ : state) {
        size_t corners = 0;
        // The context is null here, where nav_path_agents_ours passes context(4) for the same
        // pairs.
        for (const auto& p : a.pairs)
            corners += a.graph->find_path(a.human, nullptr, p.first, p.second, 0, 0, nullptr).size();
        benchmark::DoNotOptimize(corners);
    }
}

// Detour on the human radius mesh: nearest polygons, the polygon path and its corners.
void nav_path_baseline(benchmark::State& state) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    // This is the mesh held by the graph itself for the human shape, so both sides search the same
    // polygons and differ only in the work around them.
    const dtNavMesh* nav = static_cast<const dtNavMesh*>(a.graph->mesh()->detour_mesh(a.human));
    dtNavMeshQuery* q = dtAllocNavMeshQuery();
    // 4096 is the size of the search's node pool. The query is allocated before the loop and freed
    // after it, so neither is timed.
    q->init(nav, 4096);
    dtQueryFilter f;
    // Half extents of the search box: 0.1 m to the sides and 0.6 m up and down. The query points
    // are given height 0, so the vertical reach is what finds floor that lies a little above or
    // below.
    const float ext[3] = {0.1f, 0.6f, 0.1f};
    // The buffers are made once and reused. Their sizes must keep up with the limit of 1024 passed
    // to findPath and findStraightPath, with three floats for each corner.
    std::vector<dtPolyRef> polys(1024);
    std::vector<float> corners(1024 * 3);
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& p : a.pairs) {
            // Back from millimetres to metres, with the map's y going to Detour's z: (-9000, 4500)
            // becomes (-9.0, 0, 4.5).
            const float s[3] = {float(p.first.x) * 0.001f, 0.0f, float(p.first.y) * 0.001f};
            const float e[3] = {float(p.second.x) * 0.001f, 0.0f, float(p.second.y) * 0.001f};
            // Cleared for each pair, as n and count are below. A lookup that finds no polygon
            // leaves a zero reference, findPath refuses it, and the pair adds no corners instead
            // of those of the pair before.
            dtPolyRef sr = 0, er = 0;
            float sp[3], ep[3];
            q->findNearestPoly(s, ext, &f, &sr, sp);
            q->findNearestPoly(e, ext, &f, &er, ep);
            int n = 0, count = 0;
            q->findPath(sr, er, sp, ep, &f, polys.data(), &n, 1024);
            // Takes the snapped points sp and ep, which lie on the polygons just found, and not
            // the raw s and e.
            q->findStraightPath(sp, ep, polys.data(), n, corners.data(), nullptr, nullptr, &count, 1024);
            total += size_t(count);
        }
        benchmark::DoNotOptimize(total);
    }
    dtFreeNavMeshQuery(q);
}

// Counts the pairs whose straight line is free. Each answer adds 0 or 1, so the sum depends on the
// result of each line test.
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

// Only the start is looked up, because a Detour raycast begins in a known polygon and walks across
// edges towards the end point by itself.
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
            // The ray sets t to the fraction of the way at which it hits a wall, or to FLT_MAX
            // when it reaches the end. Starting from 0 makes a ray that fails outright count as
            // blocked.
            float t = 0.0f, normal[3];
            dtPolyRef path[256];
            int n = 0;
            q->raycast(sr, sp, e, &f, &t, normal, path, &n, 256);
            // With t = 0.4 a wall stops the line at 40 percent of its length and nothing is added;
            // FLT_MAX passes the test and adds one.
            free += t >= 1.0f;
        }
        benchmark::DoNotOptimize(free);
    }
    dtFreeNavMeshQuery(q);
}

// 50 agents of the human shape on free floor, in set 3 (context 4), and the arena's geometry with a
// box where each stands, for Detour.
struct crowded {
    std::vector<plat::pathkit::agent*> agents;
    // Kept as a member because the streams below point into its buffers. Being declared before
    // detour_mesh, it is also destroyed after it.
    plat::pathkit::build_output rebuilt;
    std::unique_ptr<plat::pathkit::mesh> detour_mesh;
    std::unique_ptr<plat::pathkit::root> kit;
    // Set only by the last step of the constructor, so a true value means that the agents stand on
    // the map and the rebuilt mesh has its human collision loaded.
    bool ready = false;

    // Each agent is placed on the graph and, in the same pass, added as a box to the build input.
    // The mesh is built only after the last one, so both sides plan around the same 50 spots.
    explicit crowded(arena& a) {
        if (!a.human) return;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int32_t> x(-15000, 15000), y(-9000, 9000);
        const int32_t r = a.human->radius();
        plat::pathkit::build_input in;
        const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/geometry/arena.txt";
        std::ifstream f(src);
        std::stringstream text;
        text << f.rdbuf();
        std::vector<content::collision_form_file> forms;
        content::error err;
        if (!content::compile_collision_forms(text.str(), src, forms, err)) return;
        for (const content::collision_form_file& form : forms) {
            // Forms that are not part of the level are left out, so only level geometry and the
            // agents' boxes go into the rebuilt mesh.
            if (!form.level) continue;
            for (const content::render_geometry_part& p : form.render_parts) {
                // Must be taken before the insert. Each part's indices start from 0, so they are
                // moved past the vertices already there: with 24 vertices in the input, index 5
                // becomes 29.
                const int32_t base = int32_t(in.vertices.size() / 3);
                in.vertices.insert(in.vertices.end(), p.positions.begin(), p.positions.end());
                for (uint16_t i : p.indices)
                    in.triangles.push_back(base + int32_t(i));
            }
        }
        // Runs until 50 agents stand. The free test asks context(4), the same context
        // nav_path_agents_ours plans with.
        while (agents.size() < 50) {
            map_position m;
            const vec3f p{float(x(rng)) * 0.001f, 0.0f, float(y(rng)) * 0.001f};
            if (!a.graph->position_for_point(m, p, 0.3f, nullptr, a.human, 1.0f, nullptr, -1.0f) ||
                !a.graph->is_free(m, a.graph->context(4), a.human, nullptr))
                continue;
            plat::pathkit::agent* ag = a.graph->mesh()->place_agent(a.human, m.kit());
            a.graph->set(3)->add(ag);
            agents.push_back(ag);
            // The kit's height is in millimetres and the builder works in metres. The box starts
            // at the floor under the agent and rises 2 m.
            const float h = a.graph->mesh()->height(m.kit()) * 0.001f;
            // A square of twice the radius on each side: with r = 500, an agent at x = 2000 fills
            // 1.5 to 2.5 m.
            plat::pathkit::add_box(in, float(m.x - r) * 0.001f, h, float(m.y - r) * 0.001f,
                                   float(m.x + r) * 0.001f, h + 2.0f, float(m.y + r) * 0.001f);
        }
        in.radii = {0.3f, 0.5f, 1.2f};
        std::string why;
        if (!plat::pathkit::build_meshes(in, rebuilt, why)) return;
        // A root and mesh of its own, so loading the rebuilt map leaves the arena's graph as it
        // is.
        kit = std::make_unique<plat::pathkit::root>(nullptr);
        plat::pathkit::stream st{rebuilt.base.data(), rebuilt.base.size(), 0};
        detour_mesh = kit->load_mesh(st);
        if (!detour_mesh) return;
        // Index 1 follows the order of in.radii and is the 0.5 m mesh. It has to be the one that
        // belongs to a.human, the shape it is loaded for.
        plat::pathkit::stream cs{rebuilt.collision[1].data(), rebuilt.collision[1].size(), 0};
        ready = detour_mesh->load_collision(a.human, cs);
    }
};

// The argument builds the arena first when it does not exist yet, so the benchmarks may run in any
// order or be filtered.
crowded& the_crowd() {
    static crowded c(the_arena());
    return c;
}

void nav_path_agents_ours(benchmark::State& state) {
    arena& a = the_arena();
    crowded& c = the_crowd();
    // This also covers a missing arena: without human the constructor of crowded returns at once
    // and ready stays false.
    if (!c.ready) return state.SkipWithError("no crowded arena");
    for (auto _ : state) {
        size_t corners = 0;
        for (const auto& p : a.pairs)
            corners +=
                a.graph->find_path(a.human, a.graph->context(4), p.first, p.second, 0, 0, nullptr).size();
        benchmark::DoNotOptimize(corners);
    }
}

void nav_path_agents_baseline(benchmark::State& state) {
    arena& a = the_arena();
    crowded& c = the_crowd();
    if (!c.ready) return state.SkipWithError("no crowded arena");
    // The boxes are already cut out of this mesh, so the plain filter is enough. The cost of
    // rebuilding it for the agents is not in this time.
    const dtNavMesh* nav = static_cast<const dtNavMesh*>(c.detour_mesh->detour_mesh(a.human));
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

// 200 agents of the three shapes in set 3, every shape in use by NPCs; each iteration queues a move
// of every agent and applies.
struct movers {
    std::vector<plat::pathkit::agent*> agents;
    // Two entries for each agent, at i * 2 and i * 2 + 1, which are the ends of its pair.
    std::vector<map_position> spots;
    explicit movers(arena& a) {
        if (!a.human) return;
        for (ground::shape_record& r : a.graph->shapes())
            r.used_by_npcs = 1;
        for (size_t i = 0; i < 200; ++i) {
            // A loaded arena has 1000 pairs, so the first 200 always exist here.
            const auto& p = a.pairs[i];
            const plat::pathkit::shape* s = a.graph->shapes()[i % a.graph->shapes().size()].shape;
            plat::pathkit::agent* ag = a.graph->mesh()->place_agent(s, p.first.kit());
            a.graph->set(2)->add(ag);
            agents.push_back(ag);
            spots.push_back(p.first);
            spots.push_back(p.second);
        }
    }
};

// Both the queueing and the apply are timed. A null pool leaves the refreshes to the applying
// thread.
void apply_moves(benchmark::State& state, taskpool* pool) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    // Static, so the two benchmarks and their repeated runs share one set of 200 agents instead of
    // adding more to the map on each call.
    static movers m(a);
    size_t turn = 0;
    for (auto _ : state) {
        ++turn;
        // The low bit of turn picks the spot: agent 3 goes to spots[7] on odd turns and to
        // spots[6] on even ones. From one iteration to the next, each agent has a real move to
        // apply.
        for (size_t i = 0; i < m.agents.size(); ++i)
            a.graph->queue_agent_move(m.agents[i], m.spots[i * 2 + (turn & 1)]);
        benchmark::DoNotOptimize(a.graph->apply_changes(false, pool));
    }
}

void nav_apply_ours(benchmark::State& state) {
    // Workers start before the timed loop and stop after it, so the cost of the threads themselves
    // stays out of the result.
    taskpool pool;
    pool.start_workers(8); // four workers
    apply_moves(state, &pool);
    pool.stop_workers();
}

void nav_apply_baseline(benchmark::State& state) {
    apply_moves(state, nullptr);
}

// 200 agents new to the map each iteration, touched and applied: each has its blocked area to make
// for the three shapes, on 4 workers against the applying thread alone.
void apply_fresh(benchmark::State& state, taskpool* pool) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    // Repeated here and not left to movers, which does not exist when only the fresh benchmarks
    // are run.
    for (ground::shape_record& r : a.graph->shapes())
        r.used_by_npcs = 1;
    std::vector<plat::pathkit::agent*> fresh;
    for (auto _ : state) {
        // Placing and queueing are off the clock, unlike in apply_moves. Only the apply that makes
        // the areas is measured.
        state.PauseTiming();
        fresh.clear();
        for (size_t i = 0; i < 200; ++i) {
            const plat::pathkit::shape* s = a.graph->shapes()[i % a.graph->shapes().size()].shape;
            fresh.push_back(a.graph->mesh()->place_agent(s, a.pairs[i].second.kit()));
            a.graph->queue_touched(fresh.back());
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(a.graph->apply_changes(false, pool));
        state.PauseTiming();
        // Destroyed each time so that the next iteration again meets agents without areas. Kept
        // agents would also pile up on the map by 200 for each iteration.
        for (plat::pathkit::agent* ag : fresh)
            a.graph->mesh()->destroy(ag);
        state.ResumeTiming();
    }
}

void nav_apply_fresh_ours(benchmark::State& state) {
    taskpool pool;
    pool.start_workers(8); // four workers
    apply_fresh(state, &pool);
    pool.stop_workers();
}

void nav_apply_fresh_baseline(benchmark::State& state) {
    apply_fresh(state, nullptr);
}

// An owner standing still on the arena floor, human shape for both uses.
struct idle_owner final : ai_entity {
    vec3f at{0.0f, 0.0f, 0.0f};
    ai_kit_slots kit;
    bool ai_alive() const override { return true; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return at; }
    vec3f ai_velocity() const override { return {0.0f, 0.0f, 0.0f}; }
    void ai_shape_types(int32_t& first, int32_t& second) const override { first = second = 1; }
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph&, plat::pathkit::obstacle_set*,
                                     plat::pathkit::obstacle_set*, plat::pathkit::obstacle_set*,
                                     const map_position&) override {}
    bool ai_has_personal_obstacles() const override { return false; }
    bool ai_personal_obstacles_active() const override { return false; }
    const char* ai_name() const override { return "idle"; }
    uint32_t ai_now_ms() const override { return 0; }
    ai_kit_slots& ai_kit() override { return kit; }
    void* ai_user_data() override { return this; }
};

// owners[i] belongs to objects[i]. An owner that can't be bound is dropped with its object, which
// keeps the indices equal; owners is declared first and so outlives the objects that were bound to
// it.
struct idle_crowd {
    std::vector<std::unique_ptr<idle_owner>> owners;
    std::vector<std::unique_ptr<ai_map_object>> objects;
    explicit idle_crowd(arena& a) {
        for (size_t i = 0; objects.size() < 100 && i < a.pairs.size(); ++i) {
            auto o = std::make_unique<idle_owner>();
            const vec4f w = a.graph->to_world(a.pairs[i].first);
            o->at = {w.x, w.y, w.z};
            auto m = std::make_unique<ai_map_object>();
            if (!m->bind(o.get(), a.graph)) continue;
            owners.push_back(std::move(o));
            objects.push_back(std::move(m));
        }
        // Applies what the binding queued, so that it is not charged to the first timed updates.
        a.graph->apply_changes();
    }
};

// Both ways walk the same static crowd. With skip the object decides for itself whether its owner
// moved; without it the same position is projected each time.
void nav_map_idle(benchmark::State& state, bool skip) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    static idle_crowd crowd(a);
    for (auto _ : state) {
        for (size_t i = 0; i < crowd.objects.size(); ++i)
            if (skip)
                crowd.objects[i]->update_from_owner();
            else
                crowd.objects[i]->project_position(crowd.owners[i]->at, 1.0f, 1.0f, false, false);
        if (!skip) {
            // The queued moves are the apply step's, not this loop's.
            state.PauseTiming();
            a.graph->apply_changes();
            state.ResumeTiming();
        }
    }
}

void map_idle_ours(benchmark::State& state) {
    nav_map_idle(state, true);
}

void map_idle_baseline(benchmark::State& state) {
    nav_map_idle(state, false);
}

// ---- walkers
// ------------------------------------------------------------------------------------------------

struct walker final : ai_npc, ai_entity {
    vec3f at{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    uint32_t now = 0;
    ai_kit_slots kit;
    ai_map_object* map = nullptr;
    const plat::pathkit::shape* shape = nullptr;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return false; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return at; }
    // Yaw 0 looks along +z and a quarter turn along +x, the (sin, cos) order that the ground motor
    // uses for its headings.
    vec3f ai_facing() const override { return {std::sin(yaw), 0.0f, std::cos(yaw)}; }
    uint32_t ai_clock_ms() const override { return now; }
    ai_map_object* ai_map() const override { return map; }
    const plat::pathkit::shape* ai_path_shape() const override { return shape; }
    float ai_yaw() const override { return yaw; }
    // The vector is a displacement and is added, while the yaw is a new value and replaces the
    // old. One 33 ms frame at 3.5 m/s adds about 0.116 m.
    void ai_motor_move(const vec3f& d, float y) override {
        at = vec3f{at.x + d.x, at.y + d.y, at.z + d.z};
        yaw = y;
    }
    bool ai_alive() const override { return true; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return at; }
    vec3f ai_velocity() const override { return {0.0f, 0.0f, 0.0f}; }
    void ai_shape_types(int32_t& first, int32_t& second) const override { first = second = 1; }
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph&, plat::pathkit::obstacle_set*,
                                     plat::pathkit::obstacle_set*, plat::pathkit::obstacle_set*,
                                     const map_position&) override {}
    bool ai_has_personal_obstacles() const override { return false; }
    bool ai_personal_obstacles_active() const override { return false; }
    const char* ai_name() const override { return "walker"; }
    uint32_t ai_now_ms() const override { return now; }
    ai_kit_slots& ai_kit() override { return kit; }
    void* ai_user_data() override { return this; }
};

// They run: 6.6 s at 3.5 m/s covers the 20 m.
struct walker_brain final : base_brain_unit {
    float movement_speed() const override { return 3.5f; }
};

// Three lists with one index for each walker. Members point at one another through get(), which
// stays valid when the unique_ptrs are moved into the lists.
struct walkers {
    std::vector<std::unique_ptr<walker>> npcs;
    std::vector<std::unique_ptr<ai_map_object>> objects;
    std::vector<std::unique_ptr<walker_brain>> brains;
    explicit walkers(arena& a) {
        for (int i = 0; i < 100; ++i) {
            auto n = std::make_unique<walker>();
            n->shape = a.human;
            auto m = std::make_unique<ai_map_object>();
            // Set before bind, so that a position asked of the owner during binding is already the
            // start.
            n->at = start(i);
            if (!m->bind(n.get(), a.graph)) continue;
            // Must come before attach, so the movement finds a map when it asks the walker for
            // one.
            n->map = m.get();
            auto b = std::make_unique<walker_brain>();
            b->movement.attach(n.get());
            npcs.push_back(std::move(n));
            objects.push_back(std::move(m));
            brains.push_back(std::move(b));
        }
        a.graph->apply_changes();
    }
    // West room to east floor through the doorway, 17 to 25 m.
    static vec3f start(int i) { return {-9.0f, 0.0f, -8.0f + 0.16f * float(i)}; }
    // The z is mirrored, so the walkers cross: number 0 goes from z = -8 to 8, number 99 from 7.84
    // to -7.84, and number 50 straight along z = 0.
    static move_request goal(int i) {
        move_request r;
        r.type = move_request::point;
        r.position = vec4f{8.0f, 0.0f, 8.0f - 0.16f * float(i), 0.0f};
        r.tolerance = 0.5f;
        return r;
    }
};

void move_walk(benchmark::State& state, bool replan) {
    arena& a = the_arena();
    if (!a.human) return state.SkipWithError("no arena map");
    static walkers w(a);
    // start and goal are chosen by list index. A walker that failed to bind would shift those
    // after it, so a short list is refused.
    if (w.npcs.size() < 100) return state.SkipWithError("walkers off the map");
    size_t set = 0, arrived = 0;
    for (auto _ : state) {
        // Cleared in each iteration, so the counters below tell about the last one and don't grow
        // with the number of iterations.
        set = arrived = 0;
        for (size_t i = 0; i < w.npcs.size(); ++i) {
            // Back to the start before set_goal, because the new walk has to begin there. The
            // clock is not set back: it keeps rising across iterations.
            w.npcs[i]->at = walkers::start(int(i));
            set += w.brains[i]->movement.set_goal(walkers::goal(int(i)), 0);
        }
        size_t walking = 0;
        // 200 frames of 33 ms are 6.6 s, or 23.1 m at full speed. Walker 0's goal is 23.3 m away
        // in a straight line with 0.5 m of tolerance, which leaves little for corners.
        for (int f = 0; f < 200; ++f)
            for (size_t i = 0; i < w.npcs.size(); ++i) {
                // The clock moves by the same 33 ms that update is given, and before it, so the
                // two measures of time agree.
                w.npcs[i]->now += 33;
                ai_animation& c = w.brains[i]->movement;
                // Type 0 means that no goal is left. Only walkers still on their way plan again;
                // one that has arrived would otherwise be sent off once more.
                if (replan && c.goal.type != 0) c.set_goal(walkers::goal(int(i)), 0);
                c.update(33);
                walking += c.goal.type != 0;
            }
        for (size_t i = 0; i < w.npcs.size(); ++i)
            arrived += w.brains[i]->movement.goal.type == 0;
        benchmark::DoNotOptimize(walking);
    }
    // Every walker takes its goal, and most arrive.
    state.counters["goals"] = double(set);
    state.counters["arrived"] = double(arrived);
}

void move_update_ours(benchmark::State& state) {
    move_walk(state, false);
}

void move_update_baseline(benchmark::State& state) {
    move_walk(state, true);
}

// An iteration is the whole batch of 1000 pairs, so a result of 5 ms means 5 microseconds for one
// path.
BENCHMARK(nav_path_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_path_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_line_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_line_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_path_agents_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_path_agents_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(nav_apply_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(nav_apply_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(nav_apply_fresh_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(nav_apply_fresh_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_idle_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_idle_baseline)->Unit(benchmark::kMicrosecond);
// One iteration is 100 walkers times 200 frames, 20,000 updates, so 20 ms would be 1 microsecond
// for each update.
BENCHMARK(move_update_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(move_update_baseline)->Unit(benchmark::kMillisecond);

} // namespace
