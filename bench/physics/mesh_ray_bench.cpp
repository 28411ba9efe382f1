// Rays against the level's static mesh: a 20,000-triangle ground of 16 parts (4 x 4 tiles of 1,250
// triangles) hit by 10,000 rays, half straight down and half in random directions, through the
// world's nearest-hit query (static forms, entry only) against Bullet's closest-hit ray test over
// bounding-volume-tree meshes of the same parts.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/physics/bench_rng.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"

namespace {

// Casts the same rays at the same triangles through two libraries and counts the hits, with only
// the ray loops timed. data() generates the tiles and rays once for both. mesh_ray_ours cooks each
// tile, writes them all into a form file held in memory and queries a world set up on that file,
// while mesh_ray_baseline hands Bullet pointers to the very same vertex and index arrays. Each
// reports hits per iteration, so the two counters can be compared to see whether the libraries
// agree.
constexpr int tiles = 4, quads = 25; // 25 x 25 quads of two triangles a tile: 1,250
constexpr float tile_size = 16.0f, ray_length = 40.0f;
constexpr int ray_count = 10000;

struct tile {
    std::vector<px::vec3> v;
    std::vector<uint16_t> idx;
};

struct ground {
    std::vector<tile> parts;
    std::vector<vec3f> origins, dirs;
};

const ground& data() {
    // Built on the first call, before either benchmark enters its loop, and kept until the program
    // exits. Bullet's meshes point into these arrays, so they must not be changed or moved while a
    // benchmark runs.
    static const ground g = [] {
        ground out;
        bench_rng r{4242};
        const float step = tile_size / quads;
        for (int tz = 0; tz < tiles; ++tz)
            for (int tx = 0; tx < tiles; ++tx) {
                tile t;
                // A tile has 26 x 26 = 676 vertices, 16 / 25 = 0.64 apart, with heights from 0 to
                // 0.6. Each tile draws its own heights, border included.
                for (int z = 0; z <= quads; ++z)
                    for (int x = 0; x <= quads; ++x)
                        t.v.push_back({tx * tile_size + x * step, r.in(0, 0.6f), tz * tile_size + z * step});
                for (int z = 0; z < quads; ++z)
                    for (int x = 0; x < quads; ++x) {
                        // a is the vertex at column x of row z, and b the one below it in the next
                        // row. For z = 1, x = 2 that gives a = 28 and b = 54, hence triangles 28,
                        // 54, 55 and 28, 55, 29. Both wind so that their normals point up. The
                        // highest index is 675, which fits in 16 bits.
                        const uint16_t a = uint16_t(z * (quads + 1) + x), b = uint16_t(a + quads + 1);
                        t.idx.insert(t.idx.end(),
                                     {a, b, uint16_t(b + 1), a, uint16_t(b + 1), uint16_t(a + 1)});
                    }
                out.parts.push_back(std::move(t));
            }
        const float span = tiles * tile_size;
        for (int i = 0; i < ray_count; ++i) {
            // Rays start at least 2 above zero while the ground reaches 0.6 at most, so no ray
            // begins below the surface. With a length of 40, the vertical ones can cross the whole
            // height.
            out.origins.push_back({r.in(0, span), r.in(2, 12), r.in(0, span)});
            vec3f d{0, -1, 0};
            if (i & 1) {
                d = {r.in(-1, 1), r.in(-1, 0.2f), r.in(-1, 1)};
                // Scaled to length 1 so that ray_length is a true distance on both sides. The
                // baseline multiplies the direction by it to find the end point.
                d = d * (1.0f / std::sqrt(dot(d, d)));
            }
            out.dirs.push_back(d);
        }
        return out;
    }();
    return g;
}

struct level_services final : quiet_physics_services {
    uint32_t logical_processors() const override { return 2; }
    bool level_exists() const override { return true; }
    const char* current_level_path() const override { return "content\\maps\\bench\\"; }
    const char* level_name() const override { return "bench"; }
};

// Ignores the path and answers each read with the same bytes, so a level can be loaded without
// touching the disk.
struct one_file final : collision_form_files {
    u_vector32<uint8_t> bytes;
    bool read(const char*, bool, u_vector32<uint8_t>& out) override {
        out.clear();
        for (uint8_t b : bytes)
            out.push_back(b);
        return true;
    }
};

void mesh_ray_ours(benchmark::State& state) {
    const ground& g = data();
    level_services services;
    one_file file;
    collision_form_writer w(11);
    w.first_switch = level_form_first_switch;
    for (const tile& t : g.parts) {
        // Cooking takes two calls: the first, with no buffer, returns the size that the vector is
        // created with, and the second writes into it. Both need the same arguments or the size
        // will not match.
        std::vector<uint8_t> cooked(px::cook_triangle_mesh(t.v.data(), uint32_t(t.v.size()), t.idx.data(),
                                                           uint32_t(t.idx.size() / 3), nullptr, 0));
        px::cook_triangle_mesh(t.v.data(), uint32_t(t.v.size()), t.idx.data(), uint32_t(t.idx.size() / 3),
                               cooked.data(), cooked.size());
        w.add_named("", "", "ground", 0, 0, true, cooked.data(), uint32_t(cooked.size()));
    }
    w.finish(file.bytes);
    auto world = std::make_unique<cnx_world>(services);
    cnx_world_base* saved = g_physics_world;
    // ray_query_nearest takes no world argument, so this one is installed as the global world, and
    // the previous pointer is kept for the end.
    g_physics_world = world.get();
    world->init();
    // The file source is set before create_scene, so that anything read from then on comes from
    // memory.
    world->mesh_cache()->set_files(file);
    world->create_scene(false);
    uint32_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            collision_ray r;
            r.origin = g.origins[i];
            r.dir = g.dirs[i];
            r.range = ray_length;
            r.mask = ray_mask_static_forms;
            r.mode = ray_entry_only;
            ray_hit h;
            hits += ray_query_nearest(r, nullptr, h, {}, {}) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = double(hits) / double(state.iterations());
    world->release_level(true, true);
    world->shutdown();
    // The world is destroyed while the global still points to it, and the saved pointer is put
    // back only after that.
    world.reset();
    g_physics_world = saved;
}

void mesh_ray_baseline(benchmark::State& state) {
    const ground& g = data();
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    // Bullet stores plain pointers to the mesh arrays, shapes and objects, so these vectors own
    // them for the whole run. They are declared after world and die before it, which is why the
    // objects are removed from it at the end.
    std::vector<std::unique_ptr<btTriangleIndexVertexArray>> arrays;
    std::vector<std::unique_ptr<btBvhTriangleMeshShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    for (const tile& t : g.parts) {
        btIndexedMesh m;
        m.m_numTriangles = int(t.idx.size() / 3);
        m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(t.idx.data());
        m.m_triangleIndexStride = 3 * sizeof(uint16_t);
        m.m_numVertices = int(t.v.size());
        m.m_vertexBase = reinterpret_cast<const unsigned char*>(t.v.data());
        m.m_vertexStride = sizeof(px::vec3);
        m.m_indexType = PHY_SHORT;
        m.m_vertexType = PHY_FLOAT;
        arrays.push_back(std::make_unique<btTriangleIndexVertexArray>());
        // The index type has to be given here too: addIndexedMesh overwrites the one in m with its
        // argument, whose default is 32-bit, and the 16-bit indices would be misread.
        arrays.back()->addIndexedMesh(m, PHY_SHORT);
        shapes.push_back(std::make_unique<btBvhTriangleMeshShape>(arrays.back().get(), true));
        objects.push_back(std::make_unique<btCollisionObject>());
        objects.back()->setCollisionShape(shapes.back().get());
        world.addCollisionObject(objects.back().get());
    }
    world.updateAabbs();
    uint32_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            const vec3f& o = g.origins[i];
            const vec3f e = o + g.dirs[i] * ray_length;
            const btVector3 from(o.x, o.y, o.z), to(e.x, e.y, e.z);
            // The callback remembers the closest hit found so far, so each ray needs a new one.
            btCollisionWorld::ClosestRayResultCallback cb(from, to);
            world.rayTest(from, to, cb);
            hits += cb.hasHit() ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = double(hits) / double(state.iterations());
    for (auto& o : objects)
        world.removeCollisionObject(o.get());
}

} // namespace

BENCHMARK(mesh_ray_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(mesh_ray_baseline)->Unit(benchmark::kMillisecond);
