// Contact impacts of 50 crates rattling on a floor, 100 contact points each a frame (5,000), as the
// world delivers them: ours merges them per crate and material and keeps a pair quiet for 400 ms;
// the baseline delivers every contact as a hit and a handler call (the crates take every impact
// unmerged). Both queue the same contacts; only the frame's delivery is timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/physics/bench_rng.h"
#include "core/threading/lock_guard.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"

namespace {

// Feeds contacts straight into cnx_world::contact_point and times only dispatch_impacts. yard
// builds the world, the floor and the crates, and plugs in two recorders: answers collects hits
// sent to entities, pair_sounds collects handler calls. run drives both benchmarks, and the one
// difference between them is the flag it passes down to answers::every. Time comes from a counter
// that run advances by hand, so the results of merging do not depend on how fast the machine is.
constexpr int crate_count = 50;
constexpr int points_per_crate = 100;

// The clock stands still except when run adds to now, so all the contacts of one frame carry the
// same time.
struct clock_services final : quiet_physics_services {
    uint32_t engine_ms() const override { return now; }
    uint32_t now = 1000;
};

struct entity final : ref_object {};

struct crate_owner final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    weak_ref owner_link() const override { return link; }
    weak_ref link;
};

// Serves for both sides of a contact: the floor flag turns the same class into either a static
// form without a bone or a shell body on bone 0.
struct crate_body final : physics_element {
    crate_body(px::rigid_actor* a, physics_owner* o, uint16_t m, bool floor)
        : physics_element(a, o), material(m), floor(floor) {}
    bool is_shell_body() const override { return !floor; }
    uint16_t body_bone() const override { return floor ? 0xFFFF : 0; }
    uint16_t body_material() const override { return material; }
    bool is_static_form() const override { return floor; }
    uint16_t material;
    bool floor;
};

// The entity manager's hit queue and the game's pair sounds, as far as delivery costs.
struct answers final : impact_entities {
    bool accepts_impact_from(const weak_ref&, const weak_ref& from) const override {
        // With every set, only impacts with an empty source link are accepted. The floor is made
        // without an owner and so has no link to offer, while each crate's owner links to an
        // entity.
        return every && from.empty();
    }
    void notify_manager(const weak_ref& e, const pending_impact& i) const override {
        // The interface method is const, hence the mutable lock and vector. The lock keeps
        // simultaneous calls from corrupting the vector as it grows.
        lock_guard<spin_lock> g(lock);
        hits.push_back({e, i.hit});
    }
    bool camera_position(vec3f& out) const override {
        out = {0, 0, 0};
        return true;
    }
    bool every = false;
    mutable spin_lock lock;
    struct queued {
        weak_ref to;
        hit_desc hit;
    };
    mutable std::vector<queued> hits;
};

struct pair_sounds final : impact_handler {
    void on_impact(float speed, uint16_t second, uint16_t first, const vec3f& p, const vec3f& n) override {
        // The second material comes before the first in the arguments, and call declares its
        // fields in that same order. Reordering either one alone would swap the two without a
        // compile error, as both are uint16_t.
        played.push_back({speed, second, first, p, n});
    }
    struct call {
        float speed;
        uint16_t second, first;
        vec3f p, n;
    };
    std::vector<call> played;
};

struct yard {
    explicit yard(bool every) {
        world = std::make_unique<cnx_world>(services);
        world->init();
        world->create_scene(false);
        check.every = every;
        world->set_impact_entities(&check);
        world->set_impact_handler(&sounds);
        // Room for 5,000 entries, one per contact, is set aside here. clear() keeps the capacity,
        // so recording up to that many in a frame never reallocates inside the timed part.
        check.hits.reserve(crate_count * points_per_crate);
        sounds.played.reserve(crate_count * points_per_crate);
        px::physics& sdk = *world->sdk();
        px::material* m = world->default_material(0);
        // Attaches a half-metre-extent box to the actor, adds it to the scene under the write lock
        // and wraps it in a crate_body. The bodies vector keeps the reference, so the raw pointer
        // handed back is valid for as long as that entry stays.
        auto make = [&](px::rigid_actor* a, physics_owner* o, uint16_t material, bool is_floor) {
            px::shape* s = sdk.create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &m, 1, true, 3);
            set_shape_group(*s, 3);
            a->attach_shape(*s);
            world->main_scene()->lock_write();
            world->main_scene()->add_actor(*a);
            world->main_scene()->unlock_write();
            bodies.emplace_back(new crate_body(a, o, material, is_floor));
            s->user_data = bodies.back().get();
            return static_cast<crate_body*>(bodies.back().get());
        };
        floor = make(sdk.create_rigid_static({}), nullptr, 1, true);
        for (int i = 0; i < crate_count; ++i) {
            px::rigid_dynamic* d =
                sdk.create_rigid_dynamic({{}, {float(i % 10) * 1.5f, 0.5f, float(i / 10) * 1.5f}});
            d->set_mass(30.0f);
            entities.push_back(std::make_unique<entity>());
            owners.push_back(std::make_unique<crate_owner>());
            // The link is weak, so it does not keep the entity alive. The entities vector does
            // that.
            owners.back()->link.set_object(entities.back().get());
            // Crates cycle through materials 2, 3 and 4 while the floor has 1: crate 0 gets 2,
            // crate 4 gets 3, crate 5 gets 4.
            crates.push_back(make(d, owners.back().get(), uint16_t(2 + i % 3), false));
        }
        bench_rng rng{7};
        // One flat array holds the points crate by crate, so point 5 of crate 2 is entry 205. The
        // fixed seed gives both benchmarks the same points.
        for (int i = 0; i < crate_count * points_per_crate; ++i)
            points.push_back({rng.in(-0.5f, 0.5f), 0.0f, rng.in(-0.5f, 0.5f)});
    }
    // One frame's contacts: every crate struck by the floor at its points.
    void queue_frame() {
        for (int c = 0; c < crate_count; ++c)
            for (int p = 0; p < points_per_crate; ++p)
                world->contact_point(floor, crates[size_t(c)], {0, 0, 0}, {0, -7.0f, 0},
                                     points[size_t(c * points_per_crate + p)], {0, 1, 0}, false);
    }

    // Declared ahead of world, which is constructed on it, so that it is destroyed later.
    clock_services services;
    std::unique_ptr<cnx_world> world;
    answers check;
    pair_sounds sounds;
    std::vector<ref_ptr<physics_element>> bodies;
    std::vector<std::unique_ptr<entity>> entities;
    std::vector<std::unique_ptr<crate_owner>> owners;
    crate_body* floor = nullptr;
    std::vector<crate_body*> crates;
    std::vector<vec3f> points;
};

void run(benchmark::State& state, bool every) {
    yard y(every);
    uint64_t delivered = 0;
    for (auto _ : state) {
        // Queueing the contacts, emptying the recorders and moving the clock all happen with the
        // timer stopped.
        state.PauseTiming();
        y.queue_frame();
        y.check.hits.clear();
        y.sounds.played.clear();
        // At 16 ms a frame, a quiet time of 400 ms spans 25 frames, so handler calls are not
        // spread evenly over the frames and the counter below reports an average.
        y.services.now += 16;
        state.ResumeTiming();
        y.world->dispatch_impacts();
        delivered += y.sounds.played.size();
    }
    state.counters["handler_calls_per_frame"] = double(delivered) / double(state.iterations());
    // Members are destroyed in reverse order, so sounds goes before world. Detaching it here keeps
    // the world from holding a pointer to a dead handler.
    y.world->set_impact_handler(nullptr);
}

void impact_merge_ours(benchmark::State& state) {
    run(state, false);
}

void impact_merge_baseline(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(impact_merge_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(impact_merge_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
