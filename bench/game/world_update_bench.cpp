// The world update of 10,000 entities in batches of eight, nine in ten of them standing still:
// ours lets the still ones count their rest and keep their node and registration, the baseline runs
// the same update with the registration cleared before every entity, so that each one moves its
// node, records its registration and asks for its sector every time. Both post their visuals and
// run the frame's tasks.
#include "engine/shell/cengine.h"
#include "core/taskpool/taskpool.h"
#include "game/entity/uobject/uobject.h"
#include "game/object/game_alloc.h"
#include "physics/world/physics_world.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct bench_entity : uobject {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

constexpr int entities = 10000;
constexpr int moving_every = 10; // one in ten moves every frame

struct world {
    uSpatialDB db;
    uSpatialDB* saved_db;
    std::vector<ref_ptr<bench_entity>> all;
    std::vector<update_lists::batch_entry> pairs;

    world() : saved_db(g_spatial_db) {
        g_spatial_db = &db;
        uobject_bind_world_updates();
        ref_ptr<render_model> shape(new render_model);
        shape->radius = 0.8f;
        for (int i = 0; i < entities; ++i) {
            ref_ptr<bench_entity> e(game_new<bench_entity>(alignof(bench_entity)));
            e->model = shape;
            e->state_flags |= uobject_active;
            e->world.m[3][0] = float(i % 100) * 4.0f;
            e->world.m[3][2] = float(i / 100) * 4.0f;
            e->insert();
            update_lists::batch_entry b;
            b.link = e->get_self_ref();
            b.elapsed = 16;
            pairs.push_back(b);
            all.push_back(e);
        }
        frame(false); // everything registered once
    }
    ~world() {
        g_engine.world_lists.clear();
        all.clear();
        g_spatial_db = saved_db;
    }

    uint32_t now = 1000;

    void frame(bool clear_registrations) {
        // The lists' run starts the frame: it empties the visual lists the last frame applied.
        g_engine.world_lists.run(now += 16, false, 5);
        for (int i = 0; i < entities; i += moving_every)
            all[i]->world.m[3][1] += 0.5f;
        if (clear_registrations)
            for (const ref_ptr<bench_entity>& e : all)
                e->clear_registration();
        for (size_t i = 0; i < pairs.size(); i += update_lists::batch_entries)
            uobject::world_update_batch(&pairs[i]);
        g_engine.tasks.run_all();
        g_engine.world_lists.end_frame();
        g_engine.world_lists.wait_visual_batches();
        db.flush();
    }
};

void world_update_ours(benchmark::State& state) {
    world w;
    for (auto _ : state)
        w.frame(false);
    state.SetItemsProcessed(state.iterations() * entities);
}

void world_update_baseline(benchmark::State& state) {
    world w;
    for (auto _ : state)
        w.frame(true);
    state.SetItemsProcessed(state.iterations() * entities);
}

BENCHMARK(world_update_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(world_update_baseline)->Unit(benchmark::kMillisecond);

} // namespace
