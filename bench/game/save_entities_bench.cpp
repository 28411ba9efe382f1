// Writing a level's entities into a saved game: 10,000 entities, 90% of them level entities that
// have not changed since the level loaded.
//
// ours: the entity pieces on the task pool (batches of 128, unchanged entities as references).
// baseline: every entity's spawn record and state in full into one writer on one thread.
// Argument 0: a pool without workers (the saving thread runs the batches, as on a small machine);
// 1: the workers the engine starts on this machine.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "core/taskpool/taskpool.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/patch_base.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/entity_pieces.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr int entity_total = 10000;

// A configuration and a state of the size a prop's are.
struct saved_entity : uobject {
    float values[12] = {};
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    void save_config(archive_stream& ar) override {
        ar.write_stringz(0, "visual", str_shared("props\\crate_wooden_small"));
        for (float v : values)
            ar.write_fp32(0, "v", v);
        ar.write_u32(0, "flags", 0x1234);
    }
    void save_state(archive_stream& ar) override {
        for (int i = 0; i < 8; ++i)
            ar.write_fp32(0, "s", values[i]);
        ar.write_u8(0, "on", 1);
    }
};

struct level_fixture {
    server_entity_manager manager;
    std::vector<ref_ptr<saved_entity>> all;
    level_fixture() {
        for (int i = 0; i < entity_total; ++i) {
            ref_ptr<saved_entity> e(game_new<saved_entity>(alignof(saved_entity)));
            e->name = str_shared("crate");
            for (int k = 0; k < 12; ++k)
                e->values[k] = float(i * k);
            // Nine in ten stand as the level file placed them.
            if (i % 10 != 0) e->state_flags |= uobject_sflag1;
            manager.register_entity(e.get(), uint16_t(i + 1));
            e->patch_id = e->id;
            all.push_back(e);
        }
    }
    ~level_fixture() {
        for (ref_ptr<saved_entity>& e : all)
            manager.unregister_entity(e.get(), true);
    }
};

void save_entities_ours(benchmark::State& state) {
    level_fixture level;
    taskpool pool;
    if (state.range(0)) pool.start_workers(std::thread::hardware_concurrency());
    patch_base base;
    level_entity_io io(level.manager, pool, base, nullptr);
    for (auto _ : state) {
        u_vector32<save_chunk> pieces;
        io.save_entities(pieces);
        benchmark::DoNotOptimize(pieces.size());
    }
    pool.stop_workers();
}

void save_entities_baseline(benchmark::State& state) {
    level_fixture level;
    for (auto _ : state) {
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> ar = archive_writer_create(out.get(), 0x30);
        u_vector32<ref_ptr<uobject>> table;
        level.manager.numbered_entities(table);
        for (const ref_ptr<uobject>& e : table) {
            entity_manager::write_entity_record(e.get(), *ar);
            e->save_state(*ar);
        }
        ar->finish();
        benchmark::DoNotOptimize(out->content_length());
    }
}

BENCHMARK(save_entities_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(save_entities_baseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
