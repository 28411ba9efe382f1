// Creating an entity by class id with its class parameters already cached, against constructing
// the same class directly and binding the same block: the factory's lookup, the cache lookup under
// its lock and the virtual creation steps are what the pair compares.
#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/object/class_ids.h"
#include "game/game_libinit.h"
#include "game/object/net_final.h"
#include "game/object/object_factory.h"

#include <benchmark/benchmark.h>

namespace {

struct factory {
    factory() {
        object_factory_clear();
        register_class_families();
        // The first creation reads (no record: defaults) and caches the block.
        destroy_object(create_entity(class_id::o_entity));
    }
    ~factory() { object_factory_clear(); }
};

void create_and_init_ours(benchmark::State& state) {
    factory f;
    for (auto _ : state) {
        uobject* o = create_entity(class_id::o_entity);
        benchmark::DoNotOptimize(o);
        destroy_object(o);
    }
}

void create_and_init_baseline(benchmark::State& state) {
    factory f;
    using entity = net_final<centity, net_kind::position, 0x2000>;
    const class_params_key k{class_id::o_entity, static_data_key_none};
    uobject_params* params = object_factory_find(class_id::o_entity)->get_class_params(&k);
    for (auto _ : state) {
        entity* o = game_new<entity>(16);
        o->post_construct();
        o->params = params;
        o->apply_class_params(params);
        benchmark::DoNotOptimize(o);
        destroy_object(o);
    }
}

BENCHMARK(create_and_init_ours);
BENCHMARK(create_and_init_baseline);

} // namespace
