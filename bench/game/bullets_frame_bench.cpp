// One frame of bullets in flight over a level of a 50,000-triangle ground (5 x 5 tiles of 2,000
// triangles) and 500 boxes standing on it.
//
// bullets_frame/N: N bullets fired and flown one 20 m step each. Ours is the bullet manager's
// frame: the shots handed to it, its dispatch of one flight task a bullet to a pool of 4 workers,
// every surface along each step from the world's all-hits ray query, and the drain of the hit
// records; the baseline casts the same segments one after the other on one thread through
// Bullet's own btCollisionWorld::rayTest with an all-hits callback over the same triangles.
// Both report cpu_ms, the processor time of all their threads a frame.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <time.h>
#include <vector>

#include "core/taskpool/taskpool.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/weapons/bullets/bullet_desc.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_parts.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_world.h"

namespace {

// Processor time of every thread of the process: a loaded machine stretches the wall clock of the
// pool's frame, not the work its threads do.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds both become milliseconds: 2 s and 500,000,000 ns give 2,000 + 500 =
    // 2,500.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

constexpr int tiles = 5, quads_x = 40, quads_z = 25; // 2,000 triangles a tile
constexpr float tile_size = 16.0f, span = tiles * tile_size;
constexpr int box_count = 500;
constexpr float speed = 400.0f, frame_dt = 0.05f; // a 20 m step
// Shots are drawn once and picked by bullet number modulo this count, so a frame of up to 4,096
// bullets repeats none of them.
constexpr uint32_t shot_seeds = 4096;

// A linear congruential generator that wraps at 32 bits. The same seed and the same order of calls
// give the same scene, so an extra draw anywhere changes everything drawn after it.
struct rng {
    uint32_t s;
    float next() {
        s = s * 1664525u + 1013904223u;
        // The low 8 bits are dropped. The 24 left fit a float exactly, so the result runs from 0
        // to 16777215 / 16777216 and never reaches 1.
        return float(s >> 8) * (1.0f / 16777216.0f);
    }
    float in(float lo, float hi) { return lo + (hi - lo) * next(); }
};

// The 16-bit indices limit a part to 65,536 vertices. A ground tile needs 41 x 26 = 1,066, while
// all 25 tiles in one mesh would come to over 25,000 before the boxes.
struct mesh_part {
    std::vector<px::vec3> v;
    std::vector<uint16_t> idx;
};

struct scene_data {
    std::vector<mesh_part> parts; // the ground's tiles, then one mesh a box
    std::vector<vec3f> origins, dirs;
};

void add_box(std::vector<mesh_part>& parts, const vec3f& lo, const vec3f& hi) {
    mesh_part p;
    // The bits of i choose the corner: bit 0 the high x, bit 1 the high y, bit 2 the high z.
    // Corner 5 is (hi.x, lo.y, hi.z); the face table relies on this numbering.
    for (int i = 0; i < 8; ++i)
        p.v.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    // Outward faces, counter-clockwise seen from outside.
    const uint16_t f[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& t : f)
        p.idx.insert(p.idx.end(), {t[0], t[1], t[2]});
    parts.push_back(std::move(p));
}

const scene_data& data() {
    // Built on the first call and then shared, so both benchmarks fly the same shots over the same
    // triangles. Bullet's meshes also point straight into this memory, which must therefore stay
    // unchanged.
    static const scene_data d = [] {
        scene_data out;
        rng r{9091};
        const float sx = tile_size / quads_x, sz = tile_size / quads_z;
        for (int tz = 0; tz < tiles; ++tz)
            for (int tx = 0; tx < tiles; ++tx) {
                mesh_part t;
                // One more vertex than quads each way closes the tile's far edges. Each tile draws
                // its own heights, so two neighbours do not share the heights along their common
                // border.
                for (int z = 0; z <= quads_z; ++z)
                    for (int x = 0; x <= quads_x; ++x)
                        t.v.push_back({tx * tile_size + x * sx, r.in(0, 0.4f), tz * tile_size + z * sz});
                for (int z = 0; z < quads_z; ++z)
                    for (int x = 0; x < quads_x; ++x) {
                        // a is the quad's corner in this row and b the one in the next row. For z
                        // = 1, x = 2 they are 43 and 84, giving triangles (43, 84, 85) and (43,
                        // 85, 44), both facing up.
                        const uint16_t a = uint16_t(z * (quads_x + 1) + x), b = uint16_t(a + quads_x + 1);
                        t.idx.insert(t.idx.end(),
                                     {a, b, uint16_t(b + 1), a, uint16_t(b + 1), uint16_t(a + 1)});
                    }
                out.parts.push_back(std::move(t));
            }
        for (int i = 0; i < box_count; ++i) {
            // Braces evaluate the draws from left to right; a constructor call with parentheses
            // would leave their order to the compiler and could change the scene. Centres keep 2 m
            // from the border and half-widths stay within 1 m, so no box overhangs the ground.
            const vec3f c{r.in(2, span - 2), 0.0f, r.in(2, span - 2)};
            const vec3f h{r.in(0.3f, 1.0f), r.in(0.4f, 1.5f), r.in(0.3f, 1.0f)};
            add_box(out.parts, {c.x - h.x, 0.0f, c.z - h.z}, {c.x + h.x, 2.0f * h.y, c.z + h.z});
        }
        for (uint32_t i = 0; i < shot_seeds; ++i) {
            // The lowest origin, 0.8 m, is above the highest ground vertex at 0.4 m, so no shot
            // starts under the ground, though one may start inside a box.
            out.origins.push_back({r.in(0, span), r.in(0.8f, 2.5f), r.in(0, span)});
            vec3f v{r.in(-1, 1), r.in(-0.15f, 0.05f), r.in(-1, 1)};
            out.dirs.push_back(v * (1.0f / std::sqrt(dot(v, v))));
        }
        return out;
    }();
    return d;
}

struct level_services final : quiet_physics_services {
    uint32_t logical_processors() const override { return 2; }
    bool level_exists() const override { return true; }
    const char* current_level_path() const override { return "content\\maps\\bench\\"; }
    const char* level_name() const override { return "bench"; }
};

// Serves the form from memory: whatever name is asked for, the answer is a fresh copy of the same
// bytes.
struct one_file final : collision_form_files {
    u_vector32<uint8_t> bytes;
    bool read(const char*, bool, u_vector32<uint8_t>& out) override {
        out.clear();
        for (uint8_t b : bytes)
            out.push_back(b);
        return true;
    }
};

// The physics world with the scene as its level's static form, and a level for the flights.
struct flight_world {
    level_services services;
    one_file file;
    std::unique_ptr<cnx_world> world;
    // The two saved pointers are member initializers, so they are taken before the constructor
    // body replaces the globals.
    cnx_world_base* saved_world = g_physics_world;
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    flight_world() {
        collision_form_writer w(11);
        w.first_switch = level_form_first_switch;
        for (const mesh_part& p : data().parts) {
            const uint32_t tris = uint32_t(p.idx.size() / 3);
            // Cooking runs twice: with no buffer it returns the size needed, which sizes the
            // vector, and the second call fills it.
            std::vector<uint8_t> cooked(
                px::cook_triangle_mesh(p.v.data(), uint32_t(p.v.size()), p.idx.data(), tris, nullptr, 0));
            px::cook_triangle_mesh(p.v.data(), uint32_t(p.v.size()), p.idx.data(), tris, cooked.data(),
                                   cooked.size());
            w.add_named("", "", "ground", 0, 0, true, cooked.data(), uint32_t(cooked.size()));
        }
        w.finish(file.bytes);
        world = std::make_unique<cnx_world>(services);
        g_physics_world = world.get();
        world->init();
        // The form must be in place before create_scene: the bytes are finished and the file
        // source is set first.
        world->mesh_cache()->set_files(file);
        world->create_scene(false);
        g_level = level;
    }
    // The globals are put back around the teardown: g_level before its level is deleted,
    // g_physics_world only after the world is gone, so it still points at the world during release
    // and shutdown.
    ~flight_world() {
        g_level = saved_level;
        delete level;
        world->release_level(true, true);
        world->shutdown();
        world.reset();
        g_physics_world = saved_world;
    }
};

void bullets_frame_ours(benchmark::State& state) {
    const scene_data& d = data();
    const uint32_t n = uint32_t(state.range(0));
    flight_world fw;
    taskpool pool;
    pool.start_workers(8); // 4 workers
    bullet_manager m;
    weapon_bullet_params params;
    // Sets every value to 1 first, so the ones not named below hold a defined number.
    for (float& v : params.values)
        v = 1.0f;
    params.values[bullet::v_speed] = speed;
    params.values[bullet::v_fire_distance] = 1000.0f;
    params.values[bullet::v_fire_distance_min] = 0.0f;
    params.values[bullet::v_tracer_min_dist] = 0.0f;
    params.material = 0;
    params.bytes[0] = 5;
    bullet_desc desc;
    desc.k_power = desc.k_impulse = desc.k_power_falloff = desc.k_impulse_falloff = desc.k_speed = 1.0f;
    desc.k_head_coef = desc.k_fire_distance_min = desc.k_fire_distance_max = desc.k_fire_distance = 1.0f;
    desc.k_pierce = desc.k_tracer_scale_xy = desc.k_tracer_scale_z = desc.k_tracer_min_dist = 1.0f;
    bullet_frame frame;
    frame.dt = frame_dt;
    frame.view_position = {-100, 50, -100};
    frame.view_direction = {0, 1, 0};
    uint64_t records = 0;
    // Read after the scene, the pool and the parameters are set up, so cpu_ms covers the frames
    // and not the cooking of the meshes.
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        for (uint32_t i = 0; i < n; ++i)
            m.fire(d.origins[i % shot_seeds], d.dirs[i % shot_seeds], params, desc, weak_ref(), weak_ref(), 0,
                   true);
        m.dispatch_flights(pool, frame, default_bullet_rays());
        // The hits are taken only after the wait, when the flight tasks have finished. The clear
        // ends the round, so that the next frame starts from its own n shots.
        m.wait_flights(pool);
        records += m.take_hits().size();
        m.clear();
    }
    state.counters["cpu_ms"] = (process_cpu_ms() - cpu_start) / double(state.iterations());
    pool.stop_workers();
    state.counters["records"] = double(records) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void bullets_frame_baseline(benchmark::State& state) {
    const scene_data& d = data();
    const uint32_t n = uint32_t(state.range(0));
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    // Bullet owns none of these: a shape points at its array and an object at its shape. The
    // unique_ptrs keep the addresses fixed while the vectors grow.
    std::vector<std::unique_ptr<btTriangleIndexVertexArray>> arrays;
    std::vector<std::unique_ptr<btBvhTriangleMeshShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    for (const mesh_part& p : d.parts) {
        btIndexedMesh m;
        m.m_numTriangles = int(p.idx.size() / 3);
        m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(p.idx.data());
        m.m_triangleIndexStride = 3 * sizeof(uint16_t);
        m.m_numVertices = int(p.v.size());
        m.m_vertexBase = reinterpret_cast<const unsigned char*>(p.v.data());
        m.m_vertexStride = sizeof(px::vec3);
        m.m_indexType = PHY_SHORT;
        m.m_vertexType = PHY_FLOAT;
        arrays.push_back(std::make_unique<btTriangleIndexVertexArray>());
        // The index type is passed here as well because addIndexedMesh overwrites the mesh's own
        // m_indexType, with 32-bit integers by default.
        arrays.back()->addIndexedMesh(m, PHY_SHORT);
        shapes.push_back(std::make_unique<btBvhTriangleMeshShape>(arrays.back().get(), true));
        objects.push_back(std::make_unique<btCollisionObject>());
        objects.back()->setCollisionShape(shapes.back().get());
        world.addCollisionObject(objects.back().get());
    }
    world.updateAabbs();
    // The manager's query reaches a metre past the step.
    const float length = speed * frame_dt + 1.001f;
    uint64_t records = 0;
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        for (uint32_t i = 0; i < n; ++i) {
            const vec3f& o = d.origins[i % shot_seeds];
            const vec3f e = o + d.dirs[i % shot_seeds] * length;
            const btVector3 from(o.x, o.y, o.z), to(e.x, e.y, e.z);
            // The callback gathers hits, so each ray needs a new one. It does not shorten the ray
            // at a hit, so the query goes on to the far end.
            btCollisionWorld::AllHitsRayResultCallback cb(from, to);
            world.rayTest(from, to, cb);
            // Counts rays that hit something, not hits: a ray through both sides of a box adds 1.
            // The other benchmark's counter of the same name counts the records taken from the
            // manager.
            records += uint64_t(cb.m_hitFractions.size() ? 1 : 0);
        }
    }
    state.counters["cpu_ms"] = (process_cpu_ms() - cpu_start) / double(state.iterations());
    state.counters["records"] = double(records) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    // The objects vector is destroyed before the world, whose destructor still visits the objects
    // left in it, so they are taken out first.
    for (auto& o : objects)
        world.removeCollisionObject(o.get());
}

} // namespace

// Wall time is the measure because the flights run on the pool's threads, which the main thread's
// processor time would not include.
BENCHMARK(bullets_frame_ours)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bullets_frame_baseline)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
