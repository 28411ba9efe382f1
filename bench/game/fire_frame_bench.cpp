// The fire frame of a held weapon as one shot's work asks it: 8 pellets and 4 effects (flash,
// shot effect, shell and smoke) each ask where the muzzle is and which way it points.
//
// fire_frame_queries: ours computes the frame at most once a frame under the weapon's spin lock and
// answers the rest from it; the baseline computes it again for every query.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

constexpr int queries = 8 + 4;

struct held_rifle {
    ref_ptr<uobject> gun;
    weapon* w = nullptr;
    held_rifle() {
        object_factory_clear();
        register_class_families();
        gun = ref_ptr<uobject>(create_entity(make_clsid("WEAPON_AK_74")));
        w = gun ? uobject_cast<weapon>(gun.get()) : nullptr;
        if (w) w->world.m[3][1] = 1.5f;
    }
    ~held_rifle() {
        gun = nullptr;
        object_factory_clear();
    }
};

void fire_frame_queries_ours(benchmark::State& state) {
    held_rifle r;
    if (!r.w) {
        state.SkipWithError("no weapon class");
        return;
    }
    const uint32_t saved = g_engine.frame;
    for (auto _ : state) {
        ++g_engine.frame;
        float sum = 0.0f;
        for (int q = 0; q < queries; ++q)
            sum += r.w->fire_vector(0, true)->y + r.w->fire_vector(1, true)->z;
        benchmark::DoNotOptimize(sum);
    }
    g_engine.frame = saved;
    state.SetItemsProcessed(int64_t(state.iterations()) * queries);
}

void fire_frame_queries_baseline(benchmark::State& state) {
    held_rifle r;
    if (!r.w) {
        state.SkipWithError("no weapon class");
        return;
    }
    const uint32_t saved = g_engine.frame;
    for (auto _ : state) {
        ++g_engine.frame;
        float sum = 0.0f;
        for (int q = 0; q < queries; ++q) {
            // Every query starts from nothing: the frame is computed again under the lock.
            r.w->fire_frame_stamp = weapon::never_computed;
            r.w->compute_fire_frame(g_engine.frame);
            sum += r.w->fire_frame[0].y + r.w->fire_frame[1].z;
        }
        benchmark::DoNotOptimize(sum);
    }
    g_engine.frame = saved;
    state.SetItemsProcessed(int64_t(state.iterations()) * queries);
}

} // namespace

BENCHMARK(fire_frame_queries_ours);
BENCHMARK(fire_frame_queries_baseline);
