// The frame step overlapping the game frame against the same frame stepped after the game's work:
// 200 bodies falling on a plane, 2 ms of game-side work per frame. Ours signals the simulator thread
// and does the work while the step runs; the baseline does the work, then steps synchronously.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "physics/world/physics_services.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"

namespace {

void game_work() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < end) {
    }
}

// A level of 200 boxes in a 10 x 20 grid of columns above a plane.
std::unique_ptr<cnx_world> make_level(quiet_physics_services& services) {
    auto w = std::make_unique<cnx_world>(services);
    w->init();
    w->create_scene(false);
    px::physics& sdk = *w->sdk();
    px::scene& scene = *w->main_scene();
    px::material* m = w->default_material(0);
    scene.lock_write();
    px::rigid_static* ground = sdk.create_rigid_static({px::quat{0, 0, 0.70710677f, 0.70710677f}, {0, 0, 0}});
    px::shape* plane = sdk.create_shape(px::geometry::make_plane(), &m, 1, true, 3);
    set_shape_group(*plane, 3);
    ground->attach_shape(*plane);
    scene.add_actor(*ground);
    for (int i = 0; i < 200; ++i) {
        px::rigid_dynamic* b =
            sdk.create_rigid_dynamic({{}, {float(i % 10) * 1.5f, 0.6f + float(i / 10) * 1.1f, 0}});
        px::shape* s = sdk.create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &m, 1, true, 3);
        set_shape_group(*s, 3);
        b->attach_shape(*s);
        b->set_mass(10.0f);
        scene.add_actor(*b);
    }
    scene.unlock_write();
    return w;
}

void frame_step_ours(benchmark::State& state) {
    quiet_physics_services services;
    std::unique_ptr<cnx_world> w = make_level(services);
    for (auto _ : state) {
        w->frame_update();
        game_work();
    }
    w->release_level(true, true);
}

void frame_step_baseline(benchmark::State& state) {
    quiet_physics_services services;
    std::unique_ptr<cnx_world> w = make_level(services);
    for (auto _ : state) {
        game_work();
        w->step_now();
    }
    w->release_level(true, true);
}

BENCHMARK(frame_step_ours)->Unit(benchmark::kMillisecond)->Iterations(120);
BENCHMARK(frame_step_baseline)->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace
