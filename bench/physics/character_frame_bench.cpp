// One game frame of 16 walking characters while the simulator steps 500 falling boxes (about a
// millisecond a step here; 200 take 0.45 ms, too short to show what overlap gains), on a world with
// a task pool of four workers. Each character's update does its share of the frame's other game
// work (1 ms in all, about the step's length), then asks for its move. Ours keeps the moves for
// the next frame step's character jobs, so the whole frame's work overlaps the step; the baseline
// takes each move under the step's lock, as a move that changes the simulation from the game
// thread would, so the frame stops at the first move until the step is over and does the rest of
// its work after it.
//
// Neither side can take less than the game work itself, so besides the frame the pair reports
// `beyond_work_ms`, the frame's time outside that work (the step's wait, the moves, the frame
// update): the part of the frame the moves' handling decides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "core/taskpool/taskpool.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_services.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"

namespace {

constexpr int characters = 16;
constexpr int boxes = 500;

// Busy for `length`; returns the time it took (longer when the thread was preempted).
std::chrono::nanoseconds game_work(std::chrono::microseconds length) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + length;
    auto now = start;
    while (now < end)
        now = std::chrono::steady_clock::now();
    return now - start;
}

// Each timed frame's time outside its game work, in ms per frame.
struct beyond_work {
    void frame_begins() { start = std::chrono::steady_clock::now(); }
    void frame_ends() {
        beyond += std::chrono::steady_clock::now() - start - work;
        work = {};
    }
    void report(benchmark::State& state) const {
        state.counters["beyond_work_ms"] = double(beyond.count()) * 1e-6 / double(state.iterations());
    }
    std::chrono::steady_clock::time_point start;
    std::chrono::nanoseconds work{0};
    std::chrono::nanoseconds beyond{0};
};

struct walker final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
};

struct walker_host final : character_host {
    vec3f owner_position(const physics_owner*) const override { return {0, 0, 0}; }
    physics_owner* entity_by_id(uint16_t) const override { return nullptr; }
    uint16_t entity_id(const physics_owner*) const override { return 0xFFFF; }
};

struct pooled_services final : quiet_physics_services {
    taskpool* tasks() const override { return pool; }
    taskpool* pool = nullptr;
};

struct level {
    level() {
        // Four workers: the pool leaves four of the eight processors to the engine's threads.
        pool.start_workers(8);
        services.pool = &pool;
        world = std::make_unique<cnx_world>(services);
        world->init();
        world->create_scene(false);
        px::physics& sdk = *world->sdk();
        px::scene& scene = *world->main_scene();
        px::material* m = world->default_material(0);
        {
            px::scene_write_lock g(&scene);
            // The floor meets the characters (group 0) and the boxes (group 3 meets everything).
            px::rigid_static* floor = sdk.create_rigid_static({{}, {0, -0.5f, 0}});
            px::shape* top = sdk.create_shape(px::geometry::make_box({100, 0.5f, 100}), &m, 1, true, 3);
            set_shape_group(*top, 0);
            floor->attach_shape(*top);
            scene.add_actor(*floor);
            for (int i = 0; i < boxes; ++i) {
                px::rigid_dynamic* b =
                    sdk.create_rigid_dynamic({{}, {float(i % 10) * 1.5f, 0.6f + float(i / 10) * 1.1f, 20}});
                px::shape* s = sdk.create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &m, 1, true, 3);
                set_shape_group(*s, 3);
                b->attach_shape(*s);
                b->set_mass(10.0f);
                scene.add_actor(*b);
            }
        }
        params.box_size[0] = {0.3f, 0.9f, 0.3f};
        params.box_center[0] = {0, 0.9f, 0};
        for (int i = 0; i < characters; ++i) {
            cnxph_character* c = cnxph_character::create(0, &owners.emplace_back(), world.get(), &host);
            c->params = &params;
            c->refresh_boxes();
            c->set_feet_position({float(i % 4) * 3.0f, 0.05f, float(i / 4) * 3.0f});
            c->request_activation();
            made.push_back(ref_ptr<cnxph_character>(c));
        }
        for (int f = 0; f < 4; ++f)
            world->frame_update();
    }
    ~level() {
        made.clear();
        world->release_level(true, true);
        world->shutdown();
        world.reset();
        pool.stop_workers();
    }
    // Walks in small circles, so the characters stay on their part of the floor.
    static vec3f walk_of(int i, int frame) {
        const float a = float(frame + i * 7) * 0.05f;
        return {std::cos(a), 0, std::sin(a)};
    }

    taskpool pool;
    pooled_services services;
    std::unique_ptr<cnx_world> world;
    walker_host host;
    character_physics_params params;
    std::deque<walker> owners;
    std::vector<ref_ptr<cnxph_character>> made;
};

const std::chrono::microseconds share{1000 / characters};
constexpr float frame_dt = 1.0f / 60.0f;

void character_frame_ours(benchmark::State& state) {
    level l;
    int frame = 0;
    beyond_work t;
    for (auto _ : state) {
        t.frame_begins();
        l.world->frame_update();
        for (int i = 0; i < characters; ++i) {
            t.work += game_work(share);
            bool landed = false;
            float fall = 0.0f;
            character_hit hit;
            l.made[i]->move_velocity_locked(l.world.get(), level::walk_of(i, frame), 0.0f, frame_dt, 0,
                                            &landed, &fall, &hit);
        }
        t.frame_ends();
        ++frame;
    }
    t.report(state);
}

void character_frame_baseline(benchmark::State& state) {
    level l;
    int frame = 0;
    beyond_work t;
    for (auto _ : state) {
        t.frame_begins();
        l.world->frame_update();
        for (int i = 0; i < characters; ++i) {
            t.work += game_work(share);
            bool landed = false;
            float fall = 0.0f;
            character_hit hit;
            lock_guard<named_lock> g(l.world->lock());
            l.made[i]->move_velocity(level::walk_of(i, frame), 0.0f, frame_dt, true, &landed, &fall, &hit);
        }
        t.frame_ends();
        ++frame;
    }
    t.report(state);
}

BENCHMARK(character_frame_ours)->Unit(benchmark::kMillisecond)->Iterations(120);
BENCHMARK(character_frame_baseline)->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace
