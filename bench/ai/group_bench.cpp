// A squad's sharing pass: 32 members standing in a line with full stores share what they know along
// chains of neighbours, one sound-path query per neighbour pair, against comparing every member pair
// with its own path query and sharing each pair that stands close enough.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ai/groups/ai_group.h"
#include "ai/groups/group_memory.h"
#include "core/refs/ref_counted.h"

namespace {

// A level's openings: the way round through the nearest of sixteen doorways.
struct doorway_paths final : group_path_query {
    vec3f doors[16];
    doorway_paths() {
        for (int i = 0; i < 16; ++i)
            doors[i] = vec3f{float(i) * 4.0f, 0.0f, (i % 2) ? 3.0f : -3.0f};
    }
    float path_distance(uint16_t, uint16_t, const vec3f& a, const vec3f& b, float, float) const override {
        float best = 1e30f;
        for (const vec3f& d : doors) {
            const float ax = a.x - d.x, az = a.z - d.z, bx = b.x - d.x, bz = b.z - d.z;
            best = std::fmin(best, std::sqrt(ax * ax + az * az) + std::sqrt(bx * bx + bz * bz));
        }
        return best;
    }
};

struct squad {
    ref_object anchor[32];
    group_memory memory;
    share_entry entries[32];
    doorway_paths paths;
    squad() {
        for (uint32_t i = 0; i < 32; ++i)
            entries[i] = share_entry{1u << i, vec3f{float(i) * 1.5f, 0.0f, 0.0f}, 100, 100, 100, 0xFFFF};
        // Slot k of every store: what member k saw of its own object.
        auto fill = [&](auto& store) {
            for (uint32_t k = 0; k < 32; ++k) {
                store.records[k].obj.set_object(&anchor[k]);
                store.records[k].owner_mask = store.records[k].squad_mask = 1u << k;
                store.records[k].first_time = 0;
            }
        };
        fill(memory.visual1);
        fill(memory.sound1);
        fill(memory.hit1);
        fill(memory.visual2);
        fill(memory.sound2);
        fill(memory.hit2);
    }
};

squad& the_squad() {
    static squad s;
    return s;
}

void group_share_ours(benchmark::State& state) {
    squad& s = the_squad();
    for (auto _ : state) {
        share_entry e[32];
        for (uint32_t i = 0; i < 32; ++i)
            e[i] = s.entries[i];
        s.memory.share(e, 32, 10000, 10.0f, 15.0f, 20.0f, &s.paths);
        benchmark::DoNotOptimize(s.memory.visual1.records[0].squad_mask);
    }
}

// Every pair asks its own path and shares when it stands within each kind's range.
void group_share_baseline(benchmark::State& state) {
    squad& s = the_squad();
    for (auto _ : state) {
        s.memory.withdraw_shares();
        for (uint32_t i = 0; i < 32; ++i)
            for (uint32_t j = i + 1; j < 32; ++j) {
                const share_entry& a = s.entries[i];
                const share_entry& b = s.entries[j];
                const float d =
                    s.paths.path_distance(a.sector, b.sector, a.position, b.position, 20.001f, 0.3f);
                const uint32_t pair = a.bit | b.bit;
                if (d < 20.0f) s.memory.share_first_set(pair, 10000 - a.danger_delay);
                if (d < 15.0f) s.memory.share_second_set(pair, 10000 - a.uber_delay, true);
                if (d < 10.0f) s.memory.share_second_set(pair, 10000 - a.alert_delay, false);
            }
        benchmark::DoNotOptimize(s.memory.visual1.records[0].squad_mask);
    }
}

BENCHMARK(group_share_ours);
BENCHMARK(group_share_baseline);

} // namespace
