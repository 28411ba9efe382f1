// Character controllers: the geometry cache against gathering afresh before every move, and the
// capsule sweep over cached triangles against Bullet's convex sweep over a triangle-mesh tree.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "physics/u_character/cct_manager.h"
#include "physics/u_character/controller.h"
#include "physics/world/physics_element.h"
#include "platform/physics_sdk/px_math.h"
#include "testing/px_callbacks.h"

namespace {

struct plain_callback final : cct_callback {
    void on_shape_hit(const cct_shape_hit&) override {}
    void on_controller_hit(NxController*, NxController*) override {}
    // A linear search by actor. The terrain, the boxes and a null actor match no controller and
    // give null, so a controller is recognised only once it has been added to the list.
    NxController* get_other_controller(px::shape*, px::rigid_actor* actor) override {
        for (NxController* c : all)
            if (actor && c->get_actor() == actor) return c;
        return nullptr;
    }
    NxController* get_own_controller() override { return nullptr; }
    bool filter_pair(NxController*, uint32_t) override { return true; }
    void push_from_shape(px::shape*) override {}
    px::rigid_actor* create_actor(px::scene& s, const px_actor_desc& d, const char* name) override {
        return create_physx_actor(s, d, name);
    }
    // The caller's pointer is cleared after the release, so a second call with it does nothing.
    void release_actor(px::rigid_actor** a) override {
        if (*a) (*a)->release();
        *a = nullptr;
    }
    std::vector<NxController*> all;
};

// A rolling terrain of n x n cells, two triangles a cell, cell size `cell`.
void terrain(int n, float cell, std::vector<px::vec3>& v, std::vector<uint16_t>& idx) {
    // The grid is centred on the origin: 70 cells of 1 run from -35 to 35. Indices count from 0,
    // so the vertex list must be empty on entry.
    const float half = n * cell * 0.5f;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) {
            const float wx = x * cell - half, wz = z * cell - half;
            v.push_back({wx, 0.15f * std::sin(wx * 0.7f) * std::cos(wz * 0.5f), wz});
        }
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            // With n = 70, the cell at x 0, z 1 has corners 71, 72, 142 and 143 and gives
            // triangles (71, 142, 72) and (72, 142, 143), both wound to face up. The indices are
            // 16 bits wide, so n may be at most 255, where the last vertex is 65,535.
            const uint16_t a = uint16_t(z * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1),
                           d = uint16_t(c + 1);
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
}

struct walking_world {
    walking_world() {
        f = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        scene = sdk->create_scene(px::scene_desc(sdk->tolerances()));
        manager = new cct_manager(scene);
        std::vector<px::vec3> v;
        std::vector<uint16_t> idx;
        terrain(70, 1.0f, v, idx); // 9,800 triangles
        // The mesh is cooked twice: the first call has no buffer and only returns the size, the
        // second fills a buffer of that size from the same input.
        const size_t size = px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(),
                                                   uint32_t(idx.size() / 3), nullptr, 0);
        std::vector<uint8_t> bytes(size);
        px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(), uint32_t(idx.size() / 3),
                               bytes.data(), size);
        mesh = sdk->create_triangle_mesh(bytes.data(), size);
        add(px::geometry::make_triangle_mesh(mesh), {0, 0, 0}, 0, false);
        for (int i = 0; i < 50; ++i) // bodies scattered over the terrain, heavy enough to block
            add(px::geometry::make_box({0.4f, 0.4f, 0.4f}),
                {float(i % 10) * 6 - 27, 0.6f, float(i / 10) * 10 - 22}, 200, true);
        // Eight columns 5 apart and four rows 8 apart: controller 31 starts at x 17, z 9, well
        // inside the terrain.
        for (int i = 0; i < 32; ++i) {
            cct_desc d;
            d.position = {float(i % 8) * 5 - 18, 1.2f, float(i / 8) * 8 - 15};
            d.radius = 0.3f;
            d.height = 1.2f;
            d.contact_offset = 0.025f;
            // The controllers are given the address of a member, so a walking_world must stay
            // where it was built.
            d.callback = &cb;
            NxController* c = manager->create_controller(scene, d, true);
            cb.all.push_back(c);
        }
        manager->flush_controllers();
    }
    // Objects are released against the order of their creation: the manager with its controllers
    // before the scene, and the foundation last, since everything else was made from it.
    ~walking_world() {
        release_manager(manager);
        scene->release();
        mesh->release();
        sdk->release();
        f->release();
    }
    void add(const px::geometry& g, const px::vec3& at, float mass, bool dynamic) {
        // The scene query flag is what lets queries find the shape; without it the controllers
        // would gather nothing to stand on or bump into.
        px::shape* s = sdk->create_shape(g, &mat, 1, true, px::shape_simulation | px::shape_scene_query);
        px::filter_data fd;
        fd.word0 = 1;
        s->set_simulation_filter(fd);
        px_actor_desc d;
        d.kind = dynamic ? 1 : 0;
        d.pose.p = at;
        d.mass = mass;
        d.actor_flags = px::actor_disable_gravity;
        d.shapes = &s;
        d.shape_count = 1;
        create_physx_actor(*scene, d, "body");
    }
    // 300 steps of every controller walking its own circle.
    void walk(bool invalidate) {
        for (int step = 0; step < 300; ++step) {
            for (size_t i = 0; i < cb.all.size(); ++i) {
                // Each step turns the heading by 0.02 radians and moves 0.05 along it, a circle of
                // radius 0.05 / 0.02 = 2.5 when nothing blocks the way. The 300 steps turn 6
                // radians, just under a full circle, and adding i gives each controller its own
                // heading.
                const float a = step * 0.02f + float(i);
                // The constant downward part presses the controller onto the ground, as no falling
                // speed is kept between steps.
                const vec3f d{0.05f * std::cos(a), -0.1f, 0.05f * std::sin(a)};
                const vec3f up{0, 1, 0};
                uint32_t flags = 0;
                // This is the only difference between the two sides: with the cache dropped, the
                // move has to gather its geometry again.
                if (invalidate) cb.all[i]->invalidate_cache();
                cb.all[i]->move(d, 0xFFFFFFFFu, 1e-6f, flags, 1.0f, &up);
            }
            manager->update_controllers();
        }
    }
    // The foundation is given the allocator and the error callback, and as members they outlive
    // the destructor's body, where it is released.
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* f;
    px::physics* sdk;
    px::material* mat;
    px::scene* scene;
    px::triangle_mesh* mesh;
    cct_manager* manager;
    plain_callback cb;
};

void cct_cache_ours(benchmark::State& state) {
    // The world is built outside the timed loop and kept through it, so each iteration goes on
    // from where the controllers last stood.
    walking_world w;
    for (auto _ : state)
        w.walk(false);
}
void cct_cache_baseline(benchmark::State& state) {
    walking_world w;
    for (auto _ : state)
        w.walk(true);
}
BENCHMARK(cct_cache_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(cct_cache_baseline)->Unit(benchmark::kMillisecond);

// 5,000 triangles and sweeps of a standing capsule over a step's length, from spread start points.
struct sweep_case {
    sweep_case() {
        std::vector<px::vec3> v;
        std::vector<uint16_t> idx;
        terrain(50, 0.5f, v, idx); // 5,000 triangles over 25 x 25
        for (size_t i = 0; i < idx.size(); i += 3)
            tris.push_back({{v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]}});
        // Bullet gets the same triangles in the same order, so both sides sweep against identical
        // ground.
        for (const px::triangle& t : tris)
            mesh.addTriangle(btVector3(t.v[0].x, t.v[0].y, t.v[0].z), btVector3(t.v[1].x, t.v[1].y, t.v[1].z),
                             btVector3(t.v[2].x, t.v[2].y, t.v[2].z));
        // Starts run from -9 to 8.5 on both axes, inside the terrain's 12.5. At height 0.95 the
        // capsule, 0.9 from centre to tip, has its lowest point at 0.05.
        for (int i = 0; i < 64; ++i)
            starts.push_back({float(i % 8) * 2.5f - 9, 0.95f, float(i / 8) * 2.5f - 9});
    }
    std::vector<px::triangle> tris;
    btTriangleMesh mesh;
    std::vector<px::vec3> starts;
};
// The unit direction falls by about 0.43 per unit, so a sweep of 0.6 sinks about 0.26. The lowest
// point ends near -0.21, under the deepest ground at -0.15, so a sweep has terrain in its way.
const px::vec3 sweep_dir = px::normalized({1, -0.5f, 0.3f});
constexpr float sweep_length = 0.6f;

void capsule_sweep_ours(benchmark::State& state) {
    sweep_case c;
    const px::geometry cap = px::geometry::make_capsule(0.3f, 0.6f);
    // A quarter turn about z: the capsule's own axis is x, and this stands it upright.
    const px::quat upright{0, 0, 0.70710677f, 0.70710677f};
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        px::sweep_hit h;
        // The mask wraps the counter over the 64 starts and holds only while their number is 64.
        hits += px::sweep_capsule_triangles(sweep_dir, sweep_length, cap, {upright, c.starts[i++ & 63]},
                                            c.tris.data(), uint32_t(c.tris.size()), 0, &h);
        benchmark::DoNotOptimize(h);
    }
    // A total over all iterations, so divide by the iteration count before comparing it with the
    // other side.
    state.counters["hits"] = double(hits);
}
void capsule_sweep_baseline(benchmark::State& state) {
    sweep_case c;
    btBvhTriangleMeshShape shape(&c.mesh, true);
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    btCollisionObject obj;
    obj.setCollisionShape(&shape);
    world.addCollisionObject(&obj);
    // Bullet takes the whole distance between the cap centres, 1.2, where the other side gives
    // half of it, 0.6. Its capsule already stands along y, so the transforms need no rotation.
    btCapsuleShape cap(0.3f, 1.2f);
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const px::vec3 s = c.starts[i++ & 63];
        const btVector3 a(s.x, s.y, s.z);
        const btVector3 b = a + btVector3(sweep_dir.x, sweep_dir.y, sweep_dir.z) * sweep_length;
        btTransform from, to;
        from.setIdentity();
        to.setIdentity();
        from.setOrigin(a);
        to.setOrigin(b);
        // The callback keeps the closest hit found so far, so each sweep needs a new one.
        btCollisionWorld::ClosestConvexResultCallback cb(a, b);
        world.convexSweepTest(&cap, from, to, cb);
        hits += cb.hasHit();
        benchmark::DoNotOptimize(cb.m_closestHitFraction);
    }
    state.counters["hits"] = double(hits);
    // The object is destroyed before the world, being declared after it, so it is taken out first
    // and the world is not left with a dangling pointer.
    world.removeCollisionObject(&obj);
}
BENCHMARK(capsule_sweep_ours);
BENCHMARK(capsule_sweep_baseline);

} // namespace
