// The entity manager against the obvious containers.
//
// lookup: random lookups by id among 2,000 entities while ids come and go (one entity leaves and
// another arrives under a fresh id every 64 lookups): the sorted table under its spin lock with the
// id pools, against an unordered_map under a std::mutex with a std::set of free ids. Both hand out
// a weak reference per lookup.
//
// queues: 4 producer threads queue 10,000 hits each, then one processing delivers them: the owner
// lock and swapped-out queue, against a mutex-guarded vector processed under its lock.
#include "game/entity/uobject/uobject.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Every pair does identical work on the same bench_entity, whose overrides do nothing but count
// hits, so the difference lies in the containers and locks. In the lookup pair ids[i] is the
// current id of all[i], and each swap has to change the table and ids together. In the queue pair
// the producers are joined before delivery begins, so filling and delivering never overlap. Strong
// references held by each benchmark keep its entities alive throughout.
struct bench_entity : uobject {
    int hits = 0;
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool hit(hit_desc&) override {
        ++hits;
        return true;
    }
};

constexpr int entities = 2000;
constexpr int churn_every = 64;

// Each entity is allocated at its own type's alignment, and the returned vector holds the owning
// references.
std::vector<ref_ptr<bench_entity>> make_entities() {
    std::vector<ref_ptr<bench_entity>> v;
    for (int i = 0; i < entities; ++i)
        v.emplace_back(game_new<bench_entity>(alignof(bench_entity)));
    return v;
}

void lookup_ours(benchmark::State& state) {
    server_entity_manager m;
    std::vector<ref_ptr<bench_entity>> all = make_entities();
    std::vector<uint16_t> ids;
    for (ref_ptr<bench_entity>& e : all) {
        const uint16_t id = m.allocate_high();
        m.register_entity(e.get(), id);
        ids.push_back(id);
    }
    // The fixed seed matches the baseline's, so both sides visit the same sequence of k and swap
    // at the same slots.
    std::mt19937 rng(7);
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t k = rng() % entities;
        weak_ref r = m.get_by_id(ids[k]);
        benchmark::DoNotOptimize(r.cell());
        // The counter is raised first, so the first swap follows the 64th lookup and hits the
        // entity just looked up.
        if (++n % churn_every == 0) {
            bench_entity* e = all[k].get();
            m.unregister_entity(e, true); // gives the id back
            // The stored id must be replaced here, or later lookups of k would ask for the id just
            // given back.
            ids[k] = m.allocate_high();
            m.register_entity(e, ids[k]);
        }
    }
    // Locals die in reverse order, so the references in all go before m; unregistering here
    // empties the table while every entity is still held.
    for (ref_ptr<bench_entity>& e : all)
        m.unregister_entity(e.get(), true);
}

void lookup_baseline(benchmark::State& state) {
    std::mutex lock;
    std::unordered_map<uint16_t, ref_ptr<bench_entity>> table;
    std::set<uint16_t> free_ids;
    // This fills the set with ids 256 to 65279, 65,024 in total, far more than the 2,000 in use.
    for (uint32_t id = 256; id < 65280; ++id)
        free_ids.insert(uint16_t(id));
    std::vector<ref_ptr<bench_entity>> all = make_entities();
    std::vector<uint16_t> ids;
    // Takes the lowest free id. The set must not be empty, and once the timed loop runs the caller
    // already holds the lock.
    auto take_id = [&] {
        const uint16_t id = *free_ids.begin();
        free_ids.erase(free_ids.begin());
        return id;
    };
    for (ref_ptr<bench_entity>& e : all) {
        const uint16_t id = take_id();
        table.emplace(id, e);
        ids.push_back(id);
    }
    std::mt19937 rng(7);
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t k = rng() % entities;
        // Declared outside the locked block so that only the search and the binding happen under
        // the mutex; an id not found leaves it unbound.
        weak_ref r;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = table.find(ids[k]);
            if (it != table.end()) r.set_object(it->second.get());
        }
        benchmark::DoNotOptimize(r.cell());
        if (++n % churn_every == 0) {
            std::lock_guard<std::mutex> hold(lock);
            table.erase(ids[k]);
            free_ids.insert(ids[k]);
            ids[k] = take_id();
            table.emplace(ids[k], all[k]);
        }
    }
}

constexpr int producers = 4;
constexpr int hits_each = 10000;

void queues_ours(benchmark::State& state) {
    entity_manager m;
    ref_ptr<bench_entity> target(game_new<bench_entity>(alignof(bench_entity)));
    weak_ref t;
    t.set_object(target.get());
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                const hit_desc h;
                for (int i = 0; i < hits_each; ++i)
                    m.queue_hit(t, h);
            });
        // All 40,000 hits are queued once the joins return, and the locals that the threads
        // captured by reference are still alive until then.
        for (std::thread& th : threads)
            th.join();
        m.process_notifications(true);
    }
    benchmark::DoNotOptimize(target->hits);
}

void queues_baseline(benchmark::State& state) {
    struct entry {
        weak_ref target;
        hit_desc hit;
    };
    std::mutex lock;
    std::vector<entry> queue;
    ref_ptr<bench_entity> target(game_new<bench_entity>(alignof(bench_entity)));
    weak_ref t;
    t.set_object(target.get());
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                const hit_desc h;
                for (int i = 0; i < hits_each; ++i) {
                    std::lock_guard<std::mutex> hold(lock);
                    queue.push_back(entry{t, h});
                }
            });
        for (std::thread& th : threads)
            th.join();
        std::lock_guard<std::mutex> hold(lock);
        // The weak reference is made strong for the length of the call; an entry whose entity is
        // gone is skipped.
        for (entry& e : queue)
            if (ref_ptr<bench_entity> x = e.target.lock<bench_entity>()) {
                // hit takes a non-const reference, so it gets a copy and the queued entry stays as
                // it was.
                hit_desc h = e.hit;
                x->hit(h);
            }
        // Clearing keeps the vector's capacity, so later iterations refill it without growing it
        // again.
        queue.clear();
    }
    benchmark::DoNotOptimize(target->hits);
}

BENCHMARK(lookup_ours);
BENCHMARK(lookup_baseline);
// Wall time is measured because the producers' work happens off the benchmark thread, whose CPU
// time alone would miss it.
BENCHMARK(queues_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(queues_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
