// Brains over frames: 64 characters in two squads whose stores are full of heard things, 100
// frames of 16 ms. Ours thinks on each brain's heavy update (every 100 to 499 ms); the baseline
// thinks (the memory's pass and its choices) every frame. The senses' jobs of the same crowd, a
// frame's 64 passes, run on four workers of the task pool (ours) against the same jobs run one
// after another on the frame's own thread (baseline).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/taskpool/taskpool.h"

namespace {

struct bench_clock final : ai_group_world {
    uint32_t now = 100000;
    uint32_t now_ms() const override { return now; }
};

struct bench_thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
};

struct bench_world final : memory_world {
    vec3f object_position(const weak_ref& o) const override {
        const bench_thing* t = o.get<bench_thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool is_enemy(const ai_npc&, const weak_ref&) const override { return true; }
};

struct bench_npc final : ai_npc {
    const bench_clock* clock = nullptr;
    const bench_world* world = nullptr;
    vec3f at{0.0f, 0.0f, 0.0f};
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return clock->now; }
    uint32_t ai_level_updates() const override { return 100; }
    const memory_world* ai_memory_world() const override { return world; }
};

constexpr uint32_t brain_count = 64;

struct crowd {
    bench_clock clock;
    bench_world world;
    ai_groups registry;
    bench_npc npc[brain_count];
    ai_brain_unit brain[brain_count];
    bench_thing things[64];
    crowd() {
        engine_random_seed(7);
        registry.set_world(&clock);
        for (uint32_t i = 0; i < 64; ++i)
            things[i].at = {float(i % 8) * 3.0f, 0.0f, float(i / 8) * 3.0f};
        for (uint32_t i = 0; i < brain_count; ++i) {
            npc[i].clock = &clock;
            npc[i].world = &world;
            npc[i].at = {float(i % 8), 0.0f, float(i / 8)};
            brain[i].attach(&npc[i]);
            brain[i].group_name = str_shared(i < 32 ? "north" : "south");
            brain[i].join_group(registry);
            brain[i].start_fresh(clock.now);
        }
        // Every member heard every thing, so the stores stay full for the whole run.
        for (uint32_t i = 0; i < brain_count; ++i)
            for (uint32_t k = 0; k < 16; ++k) {
                bench_thing& t = things[(i + k * 5) % 64];
                weak_ref r;
                r.set_object(&t);
                brain[i].memory.sound()->hear_object(r, nullptr, t.at, 0, 0xF0000000u, true, 3, 0.7f,
                                                     str_shared("bench"), true);
                brain[i].memory.sound()->hear_danger(r, nullptr, t.at, 0, 0xF0000000u, 3, 0.7f,
                                                     str_shared("bench"));
            }
    }
    ~crowd() {
        for (ai_brain_unit& b : brain)
            b.leave_group();
    }
};

crowd& the_crowd() {
    static std::unique_ptr<crowd> c(new crowd());
    return *c;
}

void brain_frame_ours(benchmark::State& state) {
    crowd& c = the_crowd();
    for (auto _ : state) {
        for (uint32_t f = 0; f < 100; ++f) {
            c.clock.now += 16;
            for (ai_brain_unit& b : c.brain)
                b.update(16);
        }
        benchmark::DoNotOptimize(c.brain[0].memory.updates);
    }
}

void brain_frame_baseline(benchmark::State& state) {
    crowd& c = the_crowd();
    for (auto _ : state) {
        for (uint32_t f = 0; f < 100; ++f) {
            c.clock.now += 16;
            for (ai_brain_unit& b : c.brain) {
                b.heavy_update(16);
                b.last_update = c.clock.now;
            }
        }
        benchmark::DoNotOptimize(c.brain[0].memory.updates);
    }
}

BENCHMARK(brain_frame_ours);
BENCHMARK(brain_frame_baseline);

struct frame_jobs final : ai_job_counter {
    std::atomic<int32_t> open{0};
    void job_begin() override { open.fetch_add(1, std::memory_order_acq_rel); }
    void job_end() override { open.fetch_sub(1, std::memory_order_acq_rel); }
};

// One count for both runs: the brains keep the counter their last queue gave them.
frame_jobs& the_jobs() {
    static frame_jobs jobs;
    return jobs;
}

void sensor_jobs_ours(benchmark::State& state) {
    crowd& c = the_crowd();
    taskpool pool;
    pool.start_workers(8); // four workers
    frame_jobs& jobs = the_jobs();
    for (auto _ : state) {
        c.clock.now += 16;
        for (ai_brain_unit& b : c.brain) {
            b.measure_update_interval(16);
            b.queue_sensor_update(pool, jobs);
        }
        // The frame's thread helps while it waits, as the game's frame does.
        pool.help_while([&] { return jobs.open.load(std::memory_order_acquire) != 0; });
        benchmark::DoNotOptimize(c.brain[0].mem_preconds[0]);
    }
    pool.stop_workers();
}

void sensor_jobs_baseline(benchmark::State& state) {
    crowd& c = the_crowd();
    frame_jobs& jobs = the_jobs();
    {
        // Queued once through a pool without workers, so each brain knows the counter.
        taskpool here;
        c.clock.now += 16;
        for (ai_brain_unit& b : c.brain) {
            b.measure_update_interval(16);
            b.queue_sensor_update(here, jobs);
        }
        here.drain();
    }
    for (auto _ : state) {
        c.clock.now += 16;
        for (ai_brain_unit& b : c.brain) {
            b.measure_update_interval(16);
            jobs.job_begin();
            base_brain_unit::sensor_job(&b);
        }
        benchmark::DoNotOptimize(c.brain[0].mem_preconds[0]);
    }
}

BENCHMARK(sensor_jobs_ours)->UseRealTime();
BENCHMARK(sensor_jobs_baseline)->UseRealTime();

} // namespace
