// The game object's per-frame lists against the plain containers one would write instead.
//
// callback_run: four threads queue 10,000 bound calls between them, then one run makes them all;
// the baseline queues std::function objects into a std::vector under a std::mutex and calls them.
// update_run: a run over 10,000 scheduled entities, all due, updated on this thread (no workers)
// and given their next due time; the baseline pops the due entities from a std::priority_queue,
// updates them and pushes them back with the same next due time.
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "engine/shell/update_lists.h"
#include "game/session/callback_list.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace {

// Both pairs repeat a frame-like cycle and count the calls made, so that the work can't be
// optimised away. In the callback pair, threads fill a list and are joined, and the benchmark
// thread then makes the calls. In the update pair, a private clock jumps 2000 per iteration,
// further than any next due time reaches, so every entity is due each time. The lists reach an
// entity's state and position through globally installed operations, which have to be in place
// before the first schedule and stay until the lists are gone.
constexpr int calls = 10000;
constexpr int adders = 4;

// The count needs no atomic: adders only queue calls, and the benchmark thread makes them after
// joining.
struct counter {
    uint64_t n = 0;
    void hit() { ++n; }
};

void callback_run_ours(benchmark::State& state) {
    callback_list list;
    // Sized once and never resized, so the pointers bound into queued calls stay valid.
    std::vector<counter> targets(adders);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < adders; ++t)
            threads.emplace_back([&list, &targets, t] {
                const delegate d = make_member_delegate<&counter::hit>(&targets[size_t(t)]);
                // Each of the 4 threads adds 2,500 calls; calls must divide evenly by adders or
                // the total falls short.
                for (int i = 0; i < calls / adders; ++i)
                    list.add(d);
            });
        for (std::thread& th : threads)
            th.join();
        list.run();
    }
    benchmark::DoNotOptimize(targets[0].n);
}

void callback_run_baseline(benchmark::State& state) {
    std::mutex m;
    std::vector<std::function<void()>> list;
    std::vector<counter> targets(adders);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < adders; ++t)
            threads.emplace_back([&, t] {
                counter* c = &targets[size_t(t)];
                for (int i = 0; i < calls / adders; ++i) {
                    std::lock_guard<std::mutex> g(m);
                    list.emplace_back([c] { c->hit(); });
                }
            });
        for (std::thread& th : threads)
            th.join();
        // The swap keeps the lock short and lets the calls run without it. It also leaves list
        // with no capacity, so the vector grows anew in each iteration.
        std::vector<std::function<void()>> running;
        {
            std::lock_guard<std::mutex> g(m);
            running.swap(list);
        }
        for (auto& f : running)
            f();
    }
    benchmark::DoNotOptimize(targets[0].n);
}

constexpr int entities = 10000;

// The benchmark's unique_ptr owns the entity, so dispose has nothing to do.
struct bench_entity : ref_counted {
    world_update_state st;
    vec3f pos{0, 0, 0};
    uint64_t updates = 0;
    void dispose(int) override {}
};

// The same next due time as the lists compute.
uint32_t next_due(const vec3f& p, uint32_t now) {
    const vec3f& v = g_engine.view.position;
    const float dx = p.x - v.x, dy = p.y - v.y, dz = p.z - v.z;
    float t = std::sqrt(dx * dx + dy * dy + dz * dz) * 0.002f;
    // The factor reaches 1 at about 500 units from the view, and everything beyond shares the
    // longest interval.
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    // Intervals run from 20 to 1000. At 250 units the factor is 0.5, which gives 20 + 490 = 510.
    const uint32_t interval = 20 + uint32_t(980.0f * t);
    // Up to a tenth of the interval is added at random, spreading out entities at equal distance:
    // 510 gets 0 to 51 more, and the largest sum is 1100.
    return now + interval + engine_random_step() % (interval * 10 / 100 + 1);
}

// The casts hold because only bench_entity objects are scheduled while these operations are
// installed.
struct bench_world_entities : world_entities {
    world_update_state* state(ref_counted* e) override { return &static_cast<bench_entity*>(e)->st; }
    void world_update(ref_counted* e, int32_t) override { ++static_cast<bench_entity*>(e)->updates; }
    vec3f position(ref_counted* e) override { return static_cast<bench_entity*>(e)->pos; }
};

void update_run_ours(benchmark::State& state) {
    // Null when nothing was installed; the getter is called only after the presence check.
    world_entities* saved = world_entities_present() ? &world_entities_installed() : nullptr;
    bench_world_entities ops;
    world_entities_install(&ops);
    std::vector<std::unique_ptr<bench_entity>> all;
    auto lists = std::make_unique<update_lists>();
    uint32_t now = 1000;
    for (int i = 0; i < entities; ++i) {
        all.push_back(std::make_unique<bench_entity>());
        all.back()->pos = {float(i % 1000), 0, 0};
        weak_ref link;
        link.set_object(all.back().get());
        lists->schedule(link, now);
    }
    for (auto _ : state) {
        now += 2000;
        lists->run(now, false, 0);
        g_engine.tasks.run_all();
    }
    benchmark::DoNotOptimize(all[0]->updates);
    // The lists are emptied and destroyed while ops is still installed; the earlier operations
    // then return before ops goes out of scope.
    lists->clear();
    lists.reset();
    world_entities_install(saved);
}

void update_run_baseline(benchmark::State& state) {
    struct item {
        uint32_t due;
        bench_entity* e;
        // Reversed on purpose: priority_queue puts the greatest item on top, so the earliest due
        // time has to compare greatest.
        bool operator<(const item& o) const { return due > o.due; }
    };
    std::vector<std::unique_ptr<bench_entity>> all;
    std::priority_queue<item> queue;
    uint32_t now = 1000;
    for (int i = 0; i < entities; ++i) {
        all.push_back(std::make_unique<bench_entity>());
        all.back()->pos = {float(i % 1000), 0, 0};
        queue.push({now + 1, all.back().get()});
    }
    // Updated items wait here until popping ends, so the heap only shrinks during a run.
    std::vector<item> again;
    for (auto _ : state) {
        now += 2000;
        // The cast matters, since an unsigned difference is never below zero. With now at 3000,
        // due 1001 gives -1999 and is taken, while due 3000 gives 0 and waits.
        while (!queue.empty() && int32_t(queue.top().due - now) < 0) {
            item it = queue.top();
            queue.pop();
            const int32_t elapsed = int32_t(now - it.e->st.last_update.load(std::memory_order_relaxed));
            it.e->st.last_update.store(now, std::memory_order_relaxed);
            if (elapsed != 0) ++it.e->updates;
            it.due = next_due(it.e->pos, now);
            again.push_back(it);
        }
        for (const item& it : again)
            queue.push(it);
        again.clear();
    }
    benchmark::DoNotOptimize(all[0]->updates);
}

} // namespace

// Wall time again covers the adder threads; the update pair below starts no threads and keeps the
// default CPU time.
BENCHMARK(callback_run_ours)->UseRealTime();
BENCHMARK(callback_run_baseline)->UseRealTime();
BENCHMARK(update_run_ours);
BENCHMARK(update_run_baseline);
