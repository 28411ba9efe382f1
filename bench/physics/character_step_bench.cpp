// The character's movement step (walk, ground, slope) for 32 characters on a 10,000-triangle level
// mesh, against Bullet's kinematic character controller with the same capsule, step height and
// slope limit over a triangle-mesh tree of the same mesh.
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "physics/u_character/cct_manager.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_element.h"
#include "physics/world/physics_world.h"
#include "platform/physics_sdk/px_math.h"
#include "testing/px_callbacks.h"

namespace {

// Times 32 characters walking 300 steps on one generated mesh, once with the engine's own
// controller and once with Bullet's. Both harnesses take the mesh, start points and walk
// velocities from the same helpers, so they differ only in the code under test. On the engine side
// a step moves each character and reads its ground, then advances the frame clock and runs the
// world's safe point, where queued state changes and the controller manager's work are carried
// out. On the Bullet side a step sets the walk directions, refreshes the broadphase and runs each
// controller's action. Building and tearing down either harness stays outside the timed part.
struct entity final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    vec3f at{0, 0, 0};
};

// Answers the characters' questions about their surroundings. The cast in owner_position holds
// only while each owner handed to a character is an `entity`. That entity's `at` keeps the start
// point for the whole run, since nothing here moves it along with the character.
struct host final : character_host {
    vec3f owner_position(const physics_owner* o) const override { return static_cast<const entity*>(o)->at; }
    physics_owner* entity_by_id(uint16_t) const override { return nullptr; }
    uint16_t entity_id(const physics_owner*) const override { return 0xFFFF; }
    uint32_t frame() const override { return frame_no; }
    uint32_t game_ms() const override { return ms; }
    bool view_position(vec3f& out) const override {
        out = {0, 2, 0};
        return true;
    }
    uint32_t frame_no = 1, ms = 0;
};

// The smallest world the characters can run in: it hands out a scene and a manager that it borrows
// from `ours`, and collects activation requests until the next safe point. The queue holds plain
// pointers, so a queued character has to stay alive until safe_point has emptied it.
struct bench_world final : cnx_world_base {
    px::scene* main_scene() const override { return scene; }
    cct_manager* controllers() const override { return manager; }
    void queue_activation(character_physics* c) override { queued.push_back(c); }
    // Pending character states are applied first, so that the flush and update after them already
    // work with the result. The loop walks `queued` directly, so nothing may be added to it while
    // states are being applied.
    void safe_point() {
        for (character_physics* c : queued)
            c->apply_pending_state();
        queued.clear();
        manager->flush_controllers();
        manager->update_controllers();
    }
    px::scene* scene = nullptr;
    cct_manager* manager = nullptr;
    std::vector<character_physics*> queued;
};

// 100 x 50 cells of rolling ground with a 30-degree bank along one side: 10,000 triangles.
void level_mesh(std::vector<px::vec3>& v, std::vector<uint16_t>& idx) {
    // 101 x 51 grid points give 5,151 vertices, so the highest index, 5,150, fits the 16-bit index
    // type. A finer grid has to stay within 65,536 vertices.
    const int nx = 100, nz = 50;
    const float cell = 0.8f;
    for (int z = 0; z <= nz; ++z)
        for (int x = 0; x <= nx; ++x) {
            // Centres the mesh on the origin: x runs from -40 to 40 and z from -20 to 20.
            const float wx = x * cell - nx * cell * 0.5f, wz = z * cell - nz * cell * 0.5f;
            float y = 0.15f * std::sin(wx * 0.7f) * std::cos(wz * 0.5f);
            // The bank begins at z = 10 and adds 5.77 units of height by the far edge at z = 20.
            if (wz > 10.0f) y += (wz - 10.0f) * 0.577f;
            v.push_back({wx, y, wz});
        }
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x) {
            // a and b are neighbours on row z, c and d the points behind them on row z + 1. The
            // first cell has a = 0, b = 1, c = 101, d = 102, giving triangles (0, 101, 1) and (1,
            // 101, 102). Both wind so that their normals point up; swapping two indices would turn
            // a face downwards.
            const uint16_t a = uint16_t(z * (nx + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + nx + 1),
                           d = uint16_t(c + 1);
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
}

// Eight columns and four rows, 6 units apart: character 0 starts at (-21, -9) and character 31 at
// (21, 9) in x and z. All start before the bank and 1 unit up, above the ripples of at most 0.15,
// so they first drop to the ground.
vec3f start_of(int i) {
    return {float(i % 8) * 6.0f - 21.0f, 1.0f, float(i / 8) * 6.0f - 9.0f};
}
// Each character walks its own circle at 3 units a second.
vec3f walk_of(int i, int step) {
    // The heading turns 0.02 rad a step, or 1.2 rad a second, which at speed 3 asks for a circle
    // of radius 2.5. The 300 steps turn it 6 rad, just short of a full circle. The character's
    // number shifts the phase, and the circles of the last row can lead onto the bank.
    const float a = step * 0.02f + float(i);
    return {3.0f * std::cos(a), 0.0f, 3.0f * std::sin(a)};
}
constexpr float step_dt = 1.0f / 60.0f;
constexpr int characters = 32, steps = 300;

struct ours {
    ours() {
        f = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        scene = sdk->create_scene(px::scene_desc(sdk->tolerances()));
        // The world must know its scene and manager before any character is created, because the
        // characters are given this world to work with.
        world.scene = scene;
        world.manager = manager = new cct_manager(scene);
        std::vector<px::vec3> v;
        std::vector<uint16_t> idx;
        level_mesh(v, idx);
        // Cooking runs twice: the call without a buffer gives the size, the second fills a buffer
        // of that size.
        const size_t size = px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(),
                                                   uint32_t(idx.size() / 3), nullptr, 0);
        std::vector<uint8_t> bytes(size);
        px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(), uint32_t(idx.size() / 3),
                               bytes.data(), size);
        mesh = sdk->create_triangle_mesh(bytes.data(), size);
        px::shape* s = sdk->create_shape(px::geometry::make_triangle_mesh(mesh), &mat, 1, true,
                                         px::shape_simulation | px::shape_scene_query);
        // The shape keeps only a plain pointer to this element, so the member reference has to
        // hold it for as long as the shape exists.
        level_face = ref_ptr<physics_element>(new physics_element(nullptr, nullptr));
        s->user_data = level_face.get();
        px_actor_desc d;
        d.shapes = &s;
        d.shape_count = 1;
        create_physx_actor(*scene, d, "level");
        params.box_size[0] = {0.3f, 0.9f, 0.3f};
        params.box_center[0] = {0, 0.9f, 0};
        params.box_size[1] = params.box_size[2] = params.box_size[0];
        params.box_center[1] = params.box_center[2] = params.box_center[0];
        params.mass = 80.0f;
        params.crash_vel_min = 5.0f;
        params.crash_vel_max = 15.0f;
        for (int i = 0; i < characters; ++i) {
            // Set before the character is created and activated, so that the host already reports
            // the start point to whatever asks for the owner's position.
            owners[i].at = start_of(i);
            cnxph_character* c = cnxph_character::create(0, &owners[i], &world, &hosts);
            c->params = &params;
            c->refresh_boxes();
            c->request_activation();
            made.push_back(ref_ptr<cnxph_character>(c));
        }
        // Applies the queued activations now, so the timed run starts with them done.
        world.safe_point();
    }
    // Takes things down in reverse order of dependence: characters before the manager, the scene
    // before the SDK, the foundation last. `level_face` goes only after this body, when the scene
    // whose shape points at it has been released.
    ~ours() {
        made.clear();
        release_manager(manager);
        scene->release();
        mesh->release();
        sdk->release();
        f->release();
    }
    void run() {
        for (int step = 0; step < steps; ++step) {
            for (int i = 0; i < characters; ++i) {
                bool landed = false;
                float fall = 0.0f;
                character_hit hit;
                made[i]->move_velocity_locked(&world, walk_of(i, step), 0.0f, step_dt, 0, &landed, &fall,
                                              &hit);
                int16_t m;
                vec3f p, n;
                made[i]->get_ground(m, p, n);
                benchmark::DoNotOptimize(n);
            }
            // The clock advances only after all 32 have moved, so every move of a step sees the
            // same frame number and time.
            hosts.frame_no++;
            hosts.ms += 16;
            world.safe_point();
        }
    }
    // The foundation is given these two objects, so they are members, which outlive its release in
    // the destructor.
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* f;
    px::physics* sdk;
    px::material* mat;
    px::scene* scene;
    px::triangle_mesh* mesh;
    cct_manager* manager;
    bench_world world;
    host hosts;
    entity owners[characters];
    character_physics_params params;
    ref_ptr<physics_element> level_face;
    std::vector<ref_ptr<cnxph_character>> made;
};

struct baseline {
    baseline() : dispatcher(&config), world(&dispatcher, &broadphase, &solver, &config) {
        // Bullet fills a ghost object's own pair cache through this callback; without it the
        // controllers would find no overlaps to push out of.
        broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghost_pairs);
        world.setGravity(btVector3(0, -9.81f, 0));
        std::vector<px::vec3> v;
        std::vector<uint16_t> idx;
        level_mesh(v, idx);
        for (size_t i = 0; i < idx.size(); i += 3) {
            const px::vec3 &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
            tris.addTriangle(btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z), btVector3(c.x, c.y, c.z));
        }
        // Builds its tree from the triangles at once and goes on referring to `tris`, so the mesh
        // must be filled beforehand and outlive the shape.
        level_shape = new btBvhTriangleMeshShape(&tris, true);
        level.setCollisionShape(level_shape);
        world.addCollisionObject(&level, btBroadphaseProxy::StaticFilter,
                                 btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
        for (int i = 0; i < characters; ++i) {
            auto* g = new btPairCachingGhostObject();
            btTransform t;
            t.setIdentity();
            const vec3f s = start_of(i);
            // Bullet places a capsule by its centre. Its full height is 1.2 + 2 x 0.3 = 1.8, so
            // 0.9 up puts the feet at the start point.
            t.setOrigin(btVector3(s.x, s.y + 0.9f, s.z));
            g->setWorldTransform(t);
            g->setCollisionShape(&capsule);
            g->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
            auto* k = new btKinematicCharacterController(g, &capsule, 0.5f, btVector3(0, 1, 0));
            k->setMaxSlope(btRadians(45.0f));
            k->setGravity(btVector3(0, -9.81f, 0));
            // The mask leaves out the character group, so the controllers never pair with one
            // another.
            world.addCollisionObject(g, btBroadphaseProxy::CharacterFilter,
                                     btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
            world.addAction(k);
            ghosts.push_back(g);
            controllers.push_back(k);
        }
    }
    // The world holds plain pointers to all of these, so each is taken out of it before being
    // deleted.
    ~baseline() {
        for (size_t i = 0; i < controllers.size(); ++i) {
            world.removeAction(controllers[i]);
            world.removeCollisionObject(ghosts[i]);
            delete controllers[i];
            delete ghosts[i];
        }
        world.removeCollisionObject(&level);
        delete level_shape;
    }
    void run() {
        for (int step = 0; step < steps; ++step) {
            for (int i = 0; i < characters; ++i) {
                // Bullet's walk direction is the displacement per step, not a velocity: 3 units a
                // second becomes 0.05 a step.
                const vec3f w = walk_of(i, step) * step_dt;
                controllers[i]->setWalkDirection(btVector3(w.x, w.y, w.z));
            }
            // The actions only: the same work as the character step, without a rigid-body solve.
            world.updateAabbs();
            // The ghosts moved in the previous step, so boxes and pairs are brought up to date
            // before the controllers read them.
            world.computeOverlappingPairs();
            for (int i = 0; i < characters; ++i) {
                controllers[i]->updateAction(&world, step_dt);
                benchmark::DoNotOptimize(controllers[i]->onGround());
            }
        }
    }
    // Order matters from here to `world`: it is constructed with the addresses of the four members
    // above it, which must be built before it and destroyed after it.
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world;
    btGhostPairCallback ghost_pairs;
    btTriangleMesh tris;
    btBvhTriangleMeshShape* level_shape = nullptr;
    btCollisionObject level;
    btCapsuleShape capsule{0.3f, 1.2f};
    std::vector<btPairCachingGhostObject*> ghosts;
    std::vector<btKinematicCharacterController*> controllers;
};

void character_step_ours(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh harness per iteration makes every run start from the same positions, not from
        // where the last one ended.
        state.PauseTiming();
        auto* w = new ours();
        state.ResumeTiming();
        w->run();
        state.PauseTiming();
        delete w;
        state.ResumeTiming();
    }
}
void character_step_baseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto* w = new baseline();
        state.ResumeTiming();
        w->run();
        state.PauseTiming();
        delete w;
        state.ResumeTiming();
    }
}
BENCHMARK(character_step_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(character_step_baseline)->Unit(benchmark::kMillisecond);

} // namespace
