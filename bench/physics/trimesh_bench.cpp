// The level's zone mesh: 20,000 welded ground triangles (100 x 100 quads with a rolling height)
// hit by 10,000 rays, half straight down and half in random directions, keeping the nearest hit,
// against Bullet's bounding-volume-tree mesh ray cast keeping the closest; and the welding of
// 10,000 triangles through the grid builder against a hash map over quantised corners.
#include <benchmark/benchmark.h>

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bench/physics/bench_rng.h"
#include "physics/world/forms/mesh_builders.h"
#include "physics/world/forms/trimesh.h"

namespace {

// Generates the ground and the rays once, then times two pairs of cases on them. Both ray cases
// weld the soup with the same grid builder before timing starts, so the two casters get the same
// triangles. The weld cases rebuild their mesh on every pass, containers included. The hits and
// vertices counters show whether the two sides of a pair did equal work.
constexpr int quads = 100;
constexpr float cell = 0.64f, ray_length = 40.0f;
constexpr int ray_count = 10000;

// Stays within 0.5 of zero, inside the -1 to 1 that the builder's box allows for y.
float height(int x, int z) {
    return 0.3f * std::sin(x * 0.37f) + 0.2f * std::cos(z * 0.23f);
}

// Triangle soup of the ground, three corners a triangle.
const std::vector<vec3f>& soup() {
    static const std::vector<vec3f> s = [] {
        std::vector<vec3f> out;
        // A corner shared by several triangles is computed from the same integers each time, so
        // its copies are identical and weld exactly.
        auto p = [](int x, int z) { return vec3f{x * cell, height(x, z), z * cell}; };
        // Each quad is split along the diagonal from (x, z) to (x + 1, z + 1), with both halves
        // wound so that their normals point up. That makes 60,000 corners.
        for (int z = 0; z < quads; ++z)
            for (int x = 0; x < quads; ++x)
                out.insert(out.end(),
                           {p(x, z), p(x, z + 1), p(x + 1, z + 1), p(x, z), p(x + 1, z + 1), p(x + 1, z)});
        return out;
    }();
    return s;
}

struct rays {
    std::vector<vec3f> origins, dirs;
};

const rays& ray_set() {
    static const rays r = [] {
        rays out;
        bench_rng g{4242};
        const float span = quads * cell;
        for (int i = 0; i < ray_count; ++i) {
            out.origins.push_back({g.in(0, span), g.in(2, 12), g.in(0, span)});
            vec3f d{0, -1, 0};
            // Odd rays get a random direction. Some of those point upwards or leave past the edge
            // of the ground, so fewer than 10,000 hits a pass is normal.
            if (i & 1) {
                d = {g.in(-1, 1), g.in(-1, 0.2f), g.in(-1, 1)};
                d = d * (1.0f / std::sqrt(dot(d, d)));
            }
            out.dirs.push_back(d);
        }
        return out;
    }();
    return r;
}

// The far side is the same product, quads * cell, that gives the last corner its position, so that
// corner lies on the boundary and not past it.
const vec3f box_min{0, -1, 0}, box_max{quads * cell, 1, quads*cell};

void trimesh_query_ours(benchmark::State& state) {
    const std::vector<vec3f>& s = soup();
    grid_mesh_builder b(box_min, box_max, 5000, 5000);
    for (size_t k = 0; k < s.size(); k += 3)
        b.add_triangle(s[k], s[k + 1], s[k + 2], 0, 1);
    // Declared after the builder whose arrays it is built from, so those arrays outlive it.
    trimesh mesh;
    mesh.build(b.vertices(), b.vertex_count(), b.triangles(), b.triangle_count());
    const rays& r = ray_set();
    trimesh_query q;
    q.ray_flags = trimesh_ray_nearest;
    uint32_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            const vec3f& o = r.origins[i];
            const vec3f& d = r.dirs[i];
            trimesh_ray_query(q, mesh, {o.x, o.y, o.z, 0}, {d.x, d.y, d.z, 0}, ray_length);
            // The query object is reused for each ray, so its results must be read before the next
            // call. A ray adds at most one, however many results it has.
            hits += q.results.empty() ? 0 : 1;
        }
    }
    benchmark::DoNotOptimize(hits);
    // hits adds up over all passes; dividing by the iterations gives hits per pass, whatever
    // number of passes the library chose.
    state.counters["hits"] = double(hits) / double(state.iterations());
}

struct closest_hit final : btTriangleRaycastCallback {
    bool hit = false;
    closest_hit(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
    // Can run several times for one ray as nearer triangles turn up, hence a flag and not a count.
    // After a report at 0.6, a triangle at 0.8 is no longer reported.
    btScalar reportHit(const btVector3&, btScalar fraction, int, int) override {
        hit = true;
        return fraction; // the cast goes on only with nearer hits
    }
};

void trimesh_query_baseline(benchmark::State& state) {
    const std::vector<vec3f>& s = soup();
    grid_mesh_builder b(box_min, box_max, 5000, 5000);
    for (size_t k = 0; k < s.size(); k += 3)
        b.add_triangle(s[k], s[k + 1], s[k + 2], 0, 1);
    std::vector<int> idx;
    for (uint32_t t = 0; t < b.triangle_count(); ++t)
        idx.insert(idx.end(), {int(b.triangles()[t].i0), int(b.triangles()[t].i1), int(b.triangles()[t].i2)});
    // Bullet keeps these pointers and copies nothing, so idx and b must outlive the shape. Passing
    // &x with a stride of sizeof(vec3f) needs x, y and z to lie together as btScalar.
    btTriangleIndexVertexArray array(int(b.triangle_count()), idx.data(), 3 * sizeof(int),
                                     int(b.vertex_count()), const_cast<btScalar*>(&b.vertices()[0].x),
                                     sizeof(vec3f));
    // The constructor builds the tree, outside the timed loop; true asks for quantised node
    // bounds.
    btBvhTriangleMeshShape shape(&array, true);
    const rays& r = ray_set();
    uint32_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            const vec3f& o = r.origins[i];
            const vec3f e = o + r.dirs[i] * ray_length;
            const btVector3 from(o.x, o.y, o.z), to(e.x, e.y, e.z);
            // The callback carries the nearest fraction found so far, so each ray needs a fresh
            // one.
            closest_hit cb(from, to);
            shape.performRaycast(&cb, from, to);
            hits += cb.hit ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = double(hits) / double(state.iterations());
}

// The first half of the soup, 50 rows of quads. These have 101 * 51 = 5151 distinct corners.
constexpr size_t weld_triangles = 10000;

void mesh_weld_ours(benchmark::State& state) {
    const std::vector<vec3f>& s = soup();
    uint32_t vertices = 0;
    for (auto _ : state) {
        grid_mesh_builder b(box_min, box_max, 5000, 5000);
        for (size_t k = 0; k < weld_triangles * 3; k += 3)
            b.add_triangle(s[k], s[k + 1], s[k + 2], 0, 1);
        vertices = b.vertex_count();
        benchmark::DoNotOptimize(b.triangles());
    }
    state.counters["vertices"] = vertices;
}

// A corner in whole millimetres. Points weld when all three rounded values agree: 0.6401 and
// 0.6404 both give 640, but 0.6406 gives 641.
struct corner_key {
    int32_t x, y, z;
    bool operator==(const corner_key&) const = default;
};
struct corner_hash {
    size_t operator()(const corner_key& k) const {
        // Going through uint32_t makes negative coordinates wrap in a defined way before the wide
        // multiplication. Different keys may share a hash; operator== then tells them apart.
        return (uint64_t(uint32_t(k.x)) * 73856093u) ^ (uint64_t(uint32_t(k.y)) * 19349663u) ^
               (uint64_t(uint32_t(k.z)) * 83492791u);
    }
};

void mesh_weld_baseline(benchmark::State& state) {
    const std::vector<vec3f>& s = soup();
    uint32_t vertices = 0;
    for (auto _ : state) {
        std::unordered_map<corner_key, uint32_t, corner_hash> index;
        index.reserve(5000);
        std::vector<vec3f> verts;
        std::vector<mesh_triangle> tris;
        verts.reserve(5000);
        tris.reserve(5000);
        auto weld = [&](const vec3f& p) {
            const corner_key k{int32_t(std::lround(p.x * 1000)), int32_t(std::lround(p.y * 1000)),
                               int32_t(std::lround(p.z * 1000))};
            // Offers the next free index, which emplace ignores if the key is already there. The
            // first quad's triangles come out as 0, 1, 2 and 0, 2, 3: only one of the second
            // triangle's corners is new.
            auto [it, fresh] = index.emplace(k, uint32_t(verts.size()));
            if (fresh) verts.push_back(p);
            return it->second;
        };
        for (size_t k = 0; k < weld_triangles * 3; k += 3) {
            // Separate declarations run in order, so vertices are numbered in corner order.
            const uint32_t a = weld(s[k]), b = weld(s[k + 1]), c = weld(s[k + 2]);
            tris.push_back({a, b, c, mesh_attribute(0, 1)});
        }
        vertices = uint32_t(verts.size());
        benchmark::DoNotOptimize(tris.data());
    }
    state.counters["vertices"] = vertices;
}

} // namespace

BENCHMARK(trimesh_query_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(trimesh_query_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(mesh_weld_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(mesh_weld_baseline)->Unit(benchmark::kMillisecond);
