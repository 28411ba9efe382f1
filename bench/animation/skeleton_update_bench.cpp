// One frame of 200 animated instances of a 60-bone skeleton, each playing a cross-fade of two
// whole-body motions: their bone updates deferred onto the task pool with four workers (the frame
// thread helping while it waits), against the same updates run in turn on one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "testing/anim_test_clock.h"
#include "animation/data/motion_writer.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "bench/animation/wave_motion.h"
#include "core/taskpool/taskpool.h"

namespace {

// One shared crowd serves both benchmarks, which differ only in the mode that set_mode writes into
// every instance. A frame advances the clock, updates each instance and drains the pool, so no
// task is left running when the matrices are read or the next frame starts. Every instance has its
// own owner object, and all owners share one pool and one gate counter, which must be back at zero
// after the last frame.
constexpr uint16_t bones = 60;
constexpr uint32_t frames = 90;
constexpr uint32_t instances = 200;

// Atomic because the clock may be read from pool workers; relaxed order is enough for a value that
// guards no other data.
std::atomic<uint32_t> g_now{1000};
uint32_t bench_clock() {
    return g_now.load(std::memory_order_relaxed);
}

void add_motion(skeleton& s, const char* name, float phase) {
    add_wave_motion(s, name, phase, bones, frames);
}

// Each instance an owner of its own: its lock word, the pool and a gate.
struct bench_owner final : skeleton_services {
    // A lock word per owner keeps instances from contending with each other for one lock.
    std::atomic<uint32_t> lock{0};
    taskpool* pool = nullptr;
    std::atomic<int32_t>* gate = nullptr;
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    bool forbids_deferral(const weak_ref&) override { return false; }
    bool owner_visible(const weak_ref&) override { return true; }
    bool owner_position(const weak_ref&, vec4f& out) override {
        out = {0, 0, 0, 1};
        return true;
    }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return pool; }
    // Each begin adds one, while an end may take off several at once. The count therefore balances
    // only when the ends add up to the number of begins.
    void task_begin() override { gate->fetch_add(1, std::memory_order_acq_rel); }
    void task_end(uint32_t n) override { gate->fetch_sub(int32_t(n), std::memory_order_acq_rel); }
    uint32_t clock_ms() override { return bench_clock(); }
    void motion_started(const weak_ref&) override {}
};

struct crowd {
    ref_ptr<skeleton> skel{new skeleton};
    taskpool pool;
    std::atomic<int32_t> gate{0};
    // Sized once and never grown: the instances keep pointers to these owners, and the atomic
    // inside makes an owner impossible to copy or move.
    std::vector<bench_owner> owners{instances};
    std::vector<skeleton_instance*> all;
    bool ok = true;

    crowd() {
        test_support::set_anim_clock(&bench_clock);
        for (uint16_t b = 0; b < bones; ++b) {
            char name[16];
            std::snprintf(name, sizeof name, "b%u", b);
            skel->add_bone(str_shared(name), b == 0 ? bone_none : uint16_t((b - 1) / 2),
                           {0.0f, 0.0f, 0.0f, 1.0f}, {0.1f, 0.0f, 0.0f, 0.0f});
        }
        add_motion(*skel, "walk", 0.0f);
        add_motion(*skel, "run", 1.0f);
        pool.start_workers(8); // four workers
        for (uint32_t i = 0; i < instances; ++i) {
            owners[i].pool = &pool;
            owners[i].gate = &gate;
            skeleton_instance* k = new skeleton_instance(skel.get());
            k->set_services(&owners[i]);
            simple_skeleton* sk = k->create_simple_skeleton();
            // The motion arguments 0 and 1 mean walk and run by the order of the add_motion calls
            // above, so changing that order changes what is played.
            playing_motion* a =
                sk ? sk->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f) : nullptr;
            playing_motion* b =
                sk ? sk->play(2, bone_none, 1, delegate(), 0, 1.0f, 1000.0f, 1000.0f) : nullptr;
            // One failure keeps ok false for good. The instance is still added to the list below,
            // so the destructor deletes it.
            ok = ok && a && b;
            if (a && b) {
                a->amount = 0.6f;
                b->amount = 0.4f;
                // Start times are spread out so the instances do not all sample the same keys:
                // instance 199 starts at 1.99 and 3.98.
                a->time_current = 0.01f * float(i);
                b->time_current = 0.02f * float(i);
            }
            all.push_back(k);
        }
    }
    ~crowd() {
        // Queued tasks may still use the instances, so the pool is emptied and its workers stopped
        // before any instance is deleted.
        pool.drain();
        pool.stop_workers();
        for (skeleton_instance* k : all)
            delete k;
    }
    void set_mode(uint8_t m) {
        // Only the low three bits hold the mode; the upper five are kept. m must not exceed 7, or
        // it would set bits outside the field.
        for (skeleton_instance* k : all)
            k->update_byte = uint8_t((k->update_byte & ~7u) | m);
    }
    // One frame: the clock moves on, every instance updates, the frame waits for the pool.
    void frame() {
        g_now.fetch_add(16, std::memory_order_relaxed);
        for (skeleton_instance* k : all)
            k->update();
        pool.drain();
    }
};

crowd& fixture() {
    static crowd c;
    return c;
}

void skeleton_update_ours(benchmark::State& state) {
    crowd& c = fixture();
    if (!c.ok) {
        state.SkipWithError("the crowd did not build");
        return;
    }
    // The crowd outlives each benchmark, so both set their mode explicitly and do not depend on
    // which ran first.
    c.set_mode(1);
    for (auto _ : state) {
        c.frame();
        // This read is in order only because frame() has drained the pool; before that a worker
        // could still be writing the matrix.
        benchmark::DoNotOptimize(c.all.back()->bone_matrix(bones - 1).m[3][0]);
    }
    if (c.gate.load() != 0) state.SkipWithError("the gate did not come back down");
    state.SetItemsProcessed(int64_t(state.iterations()) * instances);
}

void skeleton_update_baseline(benchmark::State& state) {
    crowd& c = fixture();
    if (!c.ok) {
        state.SkipWithError("the crowd did not build");
        return;
    }
    c.set_mode(0);
    for (auto _ : state) {
        c.frame();
        benchmark::DoNotOptimize(c.all.back()->bone_matrix(bones - 1).m[3][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * instances);
}

} // namespace

// Wall time is needed here because the CPU time of the benchmark thread would leave out the work
// done by the pool's workers.
BENCHMARK(skeleton_update_ours)->UseRealTime();
BENCHMARK(skeleton_update_baseline)->UseRealTime();
