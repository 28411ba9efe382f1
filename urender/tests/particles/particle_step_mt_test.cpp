#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/math/frustum.h"
#include "core/taskpool/taskpool.h"
#include "urender/particles/particle_actions.h"
#include "urender/particles/particle_file_library.h"

namespace {

// Playing instances of one small emitting effect, ticked wherever the camera looks.
struct step_library {
    particle_file_library lib;
    std::vector<particle_system_instance*> instances;
    std::vector<std::vector<particle_record>> arrays;

    explicit step_library(uint32_t count, uint32_t capacity = 8) {
        particle_system_desc* e = lib.add_system(str_shared("fx"));
        e->max_particles = capacity;
        e->particle_life_time = 500;
        auto* s = new particle_action_source();
        s->particle_rate = 60.0f;
        particle_action* list[] = {s};
        EXPECT_TRUE(e->compile(list, 1));
        delete s;
        arrays.resize(2 * count);
        for (uint32_t k = 0; k < count; ++k) {
            particle_system_instance* i = lib.create_instance();
            arrays[2 * k].resize(capacity);
            arrays[2 * k + 1].resize(capacity);
            i->desc = e;
            i->particles[0] = arrays[2 * k].data();
            i->particles[1] = arrays[2 * k + 1].data();
            i->max_particles = capacity;
            i->skip_events = 1;
            i->start_flag = 1;
            i->clock_flag = 1;
            i->start_time = lib.clock_a();
            i->previous_time = i->start_time - 1;
            i->active = 1;
            instances.push_back(i);
        }
    }
    ~step_library() {
        lib.purge();
        for (particle_system_instance* i : instances) {
            i->particles[0] = i->particles[1] = nullptr;
            lib.release_instance(i);
        }
        lib.purge();
        lib.set_tasks(nullptr);
    }
    void step(bool serial) { lib.step(frustum{}, {0, 0, 0, 1}, {0, 0, 1, 0}, 33, 33, serial); }
};

std::atomic<uint64_t> g_step_clock{0};
// Every reading a tenth of a millisecond later: a job's slice holds three readings after its first.
uint64_t stepping_clock() {
    return g_step_clock.fetch_add(100) + 100;
}

} // namespace

// A job takes due instances until its slice of the injected clock is over, then hands the rest to
// a fresh job: ten instances at three a slice give three jobs that ran out and every one ticked.
TEST(particle_step_jobs, aJobYieldsOnceItsSliceIsOver) {
    taskpool pool; // no workers: the jobs run on this thread while the library waits for them
    step_library s(10);
    s.lib.set_tasks(&pool);
    s.lib.set_job_clock(&stepping_clock);
    s.step(false);
    s.lib.purge();
    EXPECT_EQ(s.lib.step_ticks(), 10u);
    EXPECT_EQ(s.lib.jobs_requeued(), 3u);
    for (const particle_system_instance* i : s.instances)
        EXPECT_EQ(i->steps_l, 1u);
}

// A serial step right after a parallel one (the HUD's after the frame's) waits for the parallel
// jobs before it changes the list they read, helping the pool: every instance ticks in both.
TEST(particle_step_mt, aSerialStepAfterAParallelOneMeetsNoRunningJob) {
    taskpool pool;
    pool.start_workers(7); // three workers
    {
        step_library s(64);
        s.lib.set_tasks(&pool);
        for (int frame = 0; frame < 20; ++frame) {
            s.step(false);
            s.step(true);
            ASSERT_EQ(s.lib.last_step_ticks(), 64u) << "the parallel step's jobs all ended first";
            ASSERT_EQ(s.lib.step_ticks(), 64u) << "frame " << frame;
        }
        s.lib.purge();
        for (const particle_system_instance* i : s.instances) {
            EXPECT_EQ(i->steps_l, 40u);
            EXPECT_GT(i->count, 0u);
        }
    }
    pool.stop_workers();
}
