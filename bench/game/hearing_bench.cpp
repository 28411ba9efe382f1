// Who hears a sound: 1,000 events among 2,000 hearers spread over a square kilometre, heard up to
// 50 m. Ours finds the candidates with the spatial database's box query around each sound; the
// baseline hands every hearer to every event. Both run the same hearing (distance, loudness,
// notices), so the difference is the search.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/physics/bench_rng.h"
#include "game/level/events/level_sound_events.h"
#include "physics/world/queries/spatial_db.h"

namespace {

// Both benchmarks go through run, which builds its world before timing starts and then passes each
// sound of one shared scene to hear_event. The two worlds answer with the same hearing distance
// and differ in how gather fills the candidate list. The notices counter is also a check:
// different values for the two would mean that the searches disagree.
constexpr int hearer_count = 2000, event_count = 1000;
constexpr float hearing_range = 50.0f;

struct hearer_proxy final : spatial_proxy {
    explicit hearer_proxy(uSpatialDB& db) { owner = &db; }
    hearing_candidate candidate;
};

struct source_record : ref_object {};

struct scene {
    std::vector<vec3f> hearers;
    std::vector<sound_event> events;
    scene() {
        // The fixed seed repeats the same scene in each run. Hearers are drawn before events from
        // one generator, so changing hearer_count also moves the sounds.
        bench_rng r{777};
        for (int i = 0; i < hearer_count; ++i)
            hearers.push_back({r.in(-500, 500), r.in(0, 10), r.in(-500, 500)});
        ref_ptr<ref_counted> src(new source_record);
        for (int i = 0; i < event_count; ++i) {
            sound_event e;
            e.source = src;
            e.a = e.b = {r.in(-500, 500), r.in(0, 10), r.in(-500, 500)};
            events.push_back(e);
        }
    }
};

const scene& data() {
    // Built on the first call, which comes from a world's constructor and so falls outside the
    // timed loop.
    static const scene s;
    return s;
}

struct counting_world : hearing_world {
    float hearing_distance(uint16_t) const override { return hearing_range; }
    void deliver(const hearing_notice&) override {}
};

struct db_world final : counting_world {
    uSpatialDB db;
    // Held by pointer so that a proxy keeps its address when the vector grows. Declared after db,
    // so the proxies are destroyed while db still exists.
    std::vector<std::unique_ptr<hearer_proxy>> proxies;
    db_world() {
        for (const vec3f& p : data().hearers) {
            proxies.push_back(std::make_unique<hearer_proxy>(db));
            hearer_proxy& h = *proxies.back();
            h.centre = p;
            h.radius = 0.5f;
            // gather passes the same 1024 to box_query, so the two values have to change together.
            h.flags.store(1024);
            h.candidate.position = p;
            h.insert();
        }
    }
    static bool add(void* user, spatial_proxy* p) {
        // The downcast holds because this world inserts nothing but hearer_proxy objects into db.
        static_cast<u_vector<hearing_candidate>*>(user)->push_back(static_cast<hearer_proxy*>(p)->candidate);
        return false;
    }
    void gather(const vec3f& centre, const vec3f& half, u_vector<hearing_candidate>& out) override {
        db.box_query({&out, &add}, 0, 1024, centre, half);
    }
};

struct every_world final : counting_world {
    std::vector<hearing_candidate> all;
    every_world() {
        for (const vec3f& p : data().hearers) {
            hearing_candidate c;
            c.position = p;
            all.push_back(c);
        }
    }
    void gather(const vec3f&, const vec3f&, u_vector<hearing_candidate>& out) override {
        for (const hearing_candidate& c : all)
            out.push_back(c);
    }
};

template <class World> void run(benchmark::State& state) {
    World w;
    u_vector<hearing_notice> out;
    uint64_t heard = 0;
    for (auto _ : state) {
        for (const sound_event& e : data().events) {
            // Without the clear, out.size() would count the notices of earlier events again.
            out.clear();
            hear_event(e, w, out);
            heard += out.size();
        }
    }
    benchmark::DoNotOptimize(heard);
    // heard grows over all iterations and the counter divides it by their number: three passes of
    // 500 notices give 1500 / 3 = 500.
    state.counters["notices"] = benchmark::Counter(double(heard), benchmark::Counter::kAvgIterations);
}

void hearing_ours(benchmark::State& state) {
    run<db_world>(state);
}
void hearing_baseline(benchmark::State& state) {
    run<every_world>(state);
}

BENCHMARK(hearing_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(hearing_baseline)->Unit(benchmark::kMillisecond);

} // namespace
