// The look: 200 characters over 60 frames of 16 ms, 150 of them beyond 15 m of the camera with no
// enemy. Ours skips the far ones and rebuilds the lists every 500 to 1499 ms; the baseline runs the
// whole update, lists and choice included, for every character every frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ai/look/ai_look_manager.h"
#include "core/refs/ref_counted.h"

namespace {

struct seen : ref_object {
    vec3f at{0.0f, 1.6f, 0.0f};
};

// All owners read the crowd's clock through now, which must be set before a look manager updates.
struct owner final : look_owner {
    uint32_t* now = nullptr;
    seen self;
    vec3f at{0.0f, 0.0f, 0.0f};
    float camera_sq = 0.0f;
    uint32_t look_now() const override { return *now; }
    weak_ref look_self() const override {
        weak_ref r;
        r.set_object(const_cast<seen*>(&self));
        return r;
    }
    vec3f look_position() const override { return at; }
    vec3f look_eye_point() const override { return {at.x, at.y + 1.6f, at.z}; }
    vec3f look_forward() const override { return {0.0f, 0.0f, 1.0f}; }
    float look_camera_distance_sq() const override { return camera_sq; }
    // A ref whose object is gone gives the origin instead of a null access.
    vec3f look_point_of(const weak_ref& o) const override {
        const seen* t = o.get<seen>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
};

// The managers keep pointers to the owners and the owners one to now, so a crowd must stay where
// it was built. looks comes last and is therefore destroyed first.
struct crowd {
    uint32_t now = 100000;
    owner owners[200];
    std::vector<std::unique_ptr<ai_look_manager>> looks;
    crowd() {
        for (uint32_t i = 0; i < 200; ++i) {
            owners[i].now = &now;
            owners[i].at = {float(i % 20), 0.0f, float(i / 20) * 3.0f};
            // Squared metres: 400 is 20 m, beyond the 15 m limit (225), and 25 is 5 m, within it.
            owners[i].camera_sq = i < 150 ? 400.0f : 25.0f;
            looks.push_back(std::make_unique<ai_look_manager>(&owners[i]));
        }
    }
};

void run_looks(benchmark::State& state, bool ours) {
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from a fresh crowd, built and freed with the timer paused, so no
        // lists or goals carry over.
        auto c = std::make_unique<crowd>();
        if (!ours)
            for (owner& o : c->owners)
                o.camera_sq = 0.0f;
        state.ResumeTiming();
        for (uint32_t f = 0; f < 60; ++f) {
            c->now += 16;
            for (auto& l : c->looks) {
                // Clearing the time before each update makes the lists due again every frame.
                if (!ours) l->light_update = 0;
                l->update(16);
            }
        }
        // Character 199 is one of the 50 near ones, so its goal is worked out in both runs.
        benchmark::DoNotOptimize(c->looks[199]->goal_head.yaw);
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
}

void look_update_ours(benchmark::State& state) {
    run_looks(state, true);
}
void look_update_baseline(benchmark::State& state) {
    run_looks(state, false);
}

} // namespace

BENCHMARK(look_update_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(look_update_baseline)->Unit(benchmark::kMillisecond);
