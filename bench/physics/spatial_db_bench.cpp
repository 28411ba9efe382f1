// The spatial database against a linear scan and against Bullet's dynamic AABB tree, on one frame
// of 20,000 spheres (radius 0.5 to 4) over a kilometre: 200 rays of 150 m, 50 boxes of 40 m, then
// 2,000 objects moved and the tree brought up to date. Every side runs the same sphere tests, so
// the differences are the structures.
#include <benchmark/benchmark.h>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/physics/bench_rng.h"
#include "physics/world/queries/spatial_db.h"

namespace {

// Builds one scene from a fixed seed and puts it through the same frame on three structures: all
// rays, then all boxes, then all moves. The scene is shared and const, so each benchmark moves its
// own copy of the spheres and leaves the next one's start unchanged. Queries only add to a hit
// count, which is handed to DoNotOptimize at the end so that the work can't be dropped. Building
// the structures comes before the timed loop; bringing them up to date after the moves is inside
// it.
constexpr int object_count = 20000, ray_count = 200, box_count = 50, move_count = 2000;
constexpr float ray_length = 150.0f, box_half = 20.0f, margin = 1.0f;

struct scene_data {
    std::vector<vec4f> spheres; // centre, radius
    std::vector<vec3f> ray_origins, ray_dirs, box_centres;
    // Indices are drawn with replacement, so an object listed twice gets both its offsets in one
    // frame.
    std::vector<int> movers;
    std::vector<vec3f> offsets; // per frame, alternating sign so objects stay in the world
};

const scene_data& data() {
    static const scene_data d = [] {
        scene_data s;
        // One stream feeds the whole scene, and braced lists evaluate left to right, so the draw
        // order is fixed. An extra draw anywhere changes everything after it.
        bench_rng r{12345};
        for (int i = 0; i < object_count; ++i)
            s.spheres.push_back({r.in(-500, 500), r.in(0, 40), r.in(-500, 500), r.in(0.5f, 4.0f)});
        for (int i = 0; i < ray_count; ++i) {
            s.ray_origins.push_back({r.in(-500, 500), r.in(1, 30), r.in(-500, 500)});
            vec3f d{r.in(-1, 1), r.in(-0.1f, 0.1f), r.in(-1, 1)};
            // sphere_on_segment treats distances along the ray as metres, which holds only for a
            // direction of length 1.
            const float l = std::sqrt(dot(d, d));
            s.ray_dirs.push_back(d * (1.0f / l));
        }
        for (int i = 0; i < box_count; ++i)
            s.box_centres.push_back({r.in(-500, 500), r.in(0, 40), r.in(-500, 500)});
        for (int i = 0; i < move_count; ++i) {
            s.movers.push_back(int(r.next() * object_count));
            s.offsets.push_back({r.in(-3, 3), r.in(-0.5f, 0.5f), r.in(-3, 3)});
        }
        return s;
    }();
    return d;
}

// The database's own sphere test, repeated for the baselines.
bool sphere_on_segment(const vec3f& o, const vec3f& u, float L, const vec4f& s) {
    const vec3f d{o.x - s.x, o.y - s.y, o.z - s.z};
    // k is the squared distance from the origin to the centre, less the squared radius, so it is
    // negative when the ray starts inside the sphere.
    const float k = dot(d, d) - s.w * s.w;
    if (k < 0.0f) return true;
    // b is negative when the centre lies ahead. The line meets the sphere only if b * b reaches k,
    // which spares a square root.
    const float b = dot(d, u);
    if (b >= 0.0f || b * b < k) return false;
    // f is the same measure as k taken at the ray's end, and g at the point L behind the origin.
    // Here b is negative and k isn't, so g is positive and the sign of f * g is the sign of f. For
    // a centre 151 m straight ahead with radius 2, k is 22797 and f is -3: the end lies inside.
    const float f = L * L + k + 2.0f * b * L, g = L * L + k - 2.0f * b * L;
    if (f * g <= 0.0f) return true;
    // Both ends are outside by now, so the segment hits only if its nearest point to the centre
    // comes before its end. A centre at 10 m passes with -b = 10; one at 200 m fails, as 200 >=
    // 150.
    return !(g <= 0.0f || -b >= L);
}

// Compares the sphere's bounding cube with the box, so a sphere just off a corner counts without
// touching. With h = 20 about zero, a sphere at (21, 21, 21) of radius 1.5 counts, though the
// corner is 1.73 away. Exact contact counts too.
bool sphere_in_box(const vec4f& s, const vec3f& c, float h) {
    return !(s.x + s.w < c.x - h || s.x - s.w > c.x + h || s.y + s.w < c.y - h || s.y - s.w > c.y + h ||
             s.z + s.w < c.z - h || s.z - s.w > c.z + h);
}

// ---- ours ---------------------------------------------------------------------------------------

struct bench_proxy final : spatial_proxy {
    explicit bench_proxy(uSpatialDB& db) { owner = &db; }
};

struct ours_world {
    uSpatialDB db;
    // Declared after db, so the proxies are destroyed while their database still exists. Holding
    // them by pointer keeps each address fixed as the vector grows.
    std::vector<std::unique_ptr<bench_proxy>> proxies;
    std::vector<vec4f> spheres = data().spheres;
    ours_world() {
        for (const vec4f& s : spheres) {
            proxies.push_back(std::make_unique<bench_proxy>(db));
            bench_proxy& p = *proxies.back();
            p.centre = {s.x, s.y, s.z};
            p.radius = s.w;
            p.insert();
        }
    }
};

// user must point to a uint64_t, since the cast is unchecked.
bool count_one(void* user, spatial_proxy*) {
    ++*static_cast<uint64_t*>(user);
    return false;
}

void spatial_ours(benchmark::State& state) {
    ours_world w;
    const scene_data& d = data();
    uint64_t found = 0;
    float sign = 1.0f;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            const float o[4] = {d.ray_origins[i].x, d.ray_origins[i].y, d.ray_origins[i].z, 0};
            const float u[4] = {d.ray_dirs[i].x, d.ray_dirs[i].y, d.ray_dirs[i].z, 0};
            w.db.ray_query({&found, &count_one}, 0, 0, o, u, ray_length);
        }
        for (int i = 0; i < box_count; ++i)
            w.db.box_query({&found, &count_one}, 0, 0, d.box_centres[i], {box_half, box_half, box_half});
        for (int i = 0; i < move_count; ++i) {
            bench_proxy& p = *w.proxies[d.movers[i]];
            p.centre = p.centre + d.offsets[i] * sign;
            p.update_if_moved();
        }
        // Runs once after all the moves and inside the timed loop, so its cost belongs to the
        // frame.
        w.db.flush();
        // The next frame takes the offsets back: an object at x = 10 with offset 2 goes to 12,
        // then returns to 10, apart from rounding.
        sign = -sign;
    }
    benchmark::DoNotOptimize(found);
}

// ---- a linear scan ------------------------------------------------------------------------------

void spatial_scan_baseline(benchmark::State& state) {
    std::vector<vec4f> spheres = data().spheres;
    const scene_data& d = data();
    uint64_t found = 0;
    float sign = 1.0f;
    for (auto _ : state) {
        // Each frame costs 200 * 20,000 = 4 million ray tests, and the boxes below add another
        // million.
        for (int i = 0; i < ray_count; ++i)
            for (const vec4f& s : spheres)
                if (sphere_on_segment(d.ray_origins[i], d.ray_dirs[i], ray_length, s)) ++found;
        for (int i = 0; i < box_count; ++i)
            for (const vec4f& s : spheres)
                if (sphere_in_box(s, d.box_centres[i], box_half)) ++found;
        for (int i = 0; i < move_count; ++i) {
            vec4f& s = spheres[d.movers[i]];
            s.x += d.offsets[i].x * sign;
            s.y += d.offsets[i].y * sign;
            s.z += d.offsets[i].z * sign;
        }
        sign = -sign;
    }
    benchmark::DoNotOptimize(found);
}

// ---- Bullet's dynamic tree ----------------------------------------------------------------------

btDbvtVolume volume_of(const vec4f& s) {
    return btDbvtVolume::FromCR(btVector3(s.x, s.y, s.z), s.w);
}

// The tree reports leaves whose box the ray crosses. Process then tests the sphere itself, so the
// count means the same as in the scan.
struct ray_collector : btDbvt::ICollide {
    const std::vector<vec4f>* spheres;
    vec3f o, u;
    uint64_t* found;
    void Process(const btDbvtNode* leaf) override {
        // The leaf's data pointer holds the sphere's index, not an address. Index 0 is stored as a
        // null pointer, which is fine because it is never dereferenced.
        const vec4f& s = (*spheres)[size_t(reinterpret_cast<intptr_t>(leaf->data))];
        if (sphere_on_segment(o, u, ray_length, s)) ++*found;
    }
};

struct box_collector : btDbvt::ICollide {
    const std::vector<vec4f>* spheres;
    vec3f c;
    uint64_t* found;
    // A moved leaf can hold a box larger than its sphere, so the sphere is tested again here.
    void Process(const btDbvtNode* leaf) override {
        const vec4f& s = (*spheres)[size_t(reinterpret_cast<intptr_t>(leaf->data))];
        if (sphere_in_box(s, c, box_half)) ++*found;
    }
};

void spatial_dbvt_baseline(benchmark::State& state) {
    std::vector<vec4f> spheres = data().spheres;
    const scene_data& d = data();
    btDbvt tree;
    // leaves[i] is the node of sphere i. Updating a leaf keeps its node, so these pointers stay
    // good for the whole run.
    std::vector<btDbvtNode*> leaves;
    for (size_t i = 0; i < spheres.size(); ++i)
        leaves.push_back(tree.insert(volume_of(spheres[i]), reinterpret_cast<void*>(intptr_t(i))));
    uint64_t found = 0;
    float sign = 1.0f;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            ray_collector c;
            c.spheres = &spheres;
            c.o = d.ray_origins[i];
            c.u = d.ray_dirs[i];
            c.found = &found;
            // Bullet's ray test takes two end points, not a direction and a length.
            const vec3f e = c.o + c.u * ray_length;
            btDbvt::rayTest(tree.m_root, btVector3(c.o.x, c.o.y, c.o.z), btVector3(e.x, e.y, e.z), c);
        }
        for (int i = 0; i < box_count; ++i) {
            box_collector c;
            c.spheres = &spheres;
            c.c = d.box_centres[i];
            c.found = &found;
            const btVector3 bc(c.c.x, c.c.y, c.c.z);
            tree.collideTV(tree.m_root, btDbvtVolume::FromCE(bc, btVector3(box_half, box_half, box_half)), c);
        }
        for (int i = 0; i < move_count; ++i) {
            vec4f& s = spheres[d.movers[i]];
            s.x += d.offsets[i].x * sign;
            s.y += d.offsets[i].y * sign;
            s.z += d.offsets[i].z * sign;
            btDbvtVolume v = volume_of(s);
            // If the leaf's stored box still contains v, the tree is left alone; otherwise v is
            // grown by the margin and the leaf reinserted. On one axis, a sphere spanning 8 to 12
            // that moves to 8.5 to 12.5 is stored as 7.5 to 13.5, and the move back then costs no
            // reinsertion.
            tree.update(leaves[d.movers[i]], v, margin);
        }
        sign = -sign;
    }
    benchmark::DoNotOptimize(found);
}

// The same work as spatial_dbvt_ours, registered twice so that each baseline has a partner of its
// own name.
void spatial_scan_ours(benchmark::State& state) {
    spatial_ours(state);
}
void spatial_dbvt_ours(benchmark::State& state) {
    spatial_ours(state);
}

} // namespace

BENCHMARK(spatial_scan_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(spatial_scan_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(spatial_dbvt_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(spatial_dbvt_baseline)->Unit(benchmark::kMicrosecond);
