// Melee reach: an NPC with six attacks within five degrees of each other and one box, all wanting
// their reach measured. Ours runs the brain's reach query once, its five rays shared by the six;
// the baseline measures each attack with a query of its own. The rays meet a yard of 256 boxes
// through a slab test, the cost a ray of the world's query has in a room.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_groups.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/npc_combat_params.h"
#include "core/refs/ref_counted.h"

namespace reach_bench {

struct body : ref_object {};

// Plays both the NPC and the world its memory asks, so the brain gets position, facing, foe and
// rays from this one object. Position, facing and time are constants, which gives every iteration
// the same work.
struct boxes_npc final : ai_npc, memory_world {
    body self, foe;
    vec3f lo[256], hi[256];
    boxes_npc() {
        for (int i = 0; i < 256; ++i) {
            // A 16 by 16 grid in steps of 2: i = 8 gives x = 0, z = 2, the box straight ahead of
            // the NPC at the origin, and i = 17 gives x = -14, z = 4.
            const float x = float(i % 16) * 2.0f - 16.0f, z = float(i / 16) * 2.0f + 2.0f;
            lo[i] = vec3f{x, 0.0f, z};
            hi[i] = vec3f{x + 0.5f, 1.0f, z + 0.5f};
        }
    }
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return link(self); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 100000; }
    const memory_world* ai_memory_world() const override { return this; }
    // Whatever reference is asked about stands here, inside box 8 and 2.2 ahead, which is within
    // the attacks' distance of 3.0.
    vec3f object_position(const weak_ref&) const override { return vec3f{0.0f, 0.5f, 2.2f}; }
    static weak_ref link(const body& b) {
        weak_ref r;
        r.set_object(const_cast<body*>(&b));
        return r;
    }
    // Keeps the nearest entry over all boxes. A ray from (0, 0.5, 0) along +z with length 3 enters
    // box 8 at 2 and leaves at 2.5, so the distance is 2. On a miss out stays untouched.
    bool ai_reach_ray(const vec3f& o, const vec3f& d, float length, reach_hit& out) const override {
        float best = length;
        bool any = false;
        for (int i = 0; i < 256; ++i) {
            // Starting t0 at 0 drops boxes behind the origin, and starting t1 at the best hit so
            // far drops boxes farther than it.
            float t0 = 0.0f, t1 = best;
            const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
            const float l[3] = {lo[i].x, lo[i].y, lo[i].z}, h[3] = {hi[i].x, hi[i].y, hi[i].z};
            bool in = true;
            for (int k = 0; k < 3 && in; ++k) {
                // A ray nearly parallel to this pair of planes would divide by almost zero, so it
                // passes on its origin lying between them.
                if (std::fabs(dd[k]) < 1e-8f) {
                    in = oo[k] >= l[k] && oo[k] <= h[k];
                    continue;
                }
                float a = (l[k] - oo[k]) / dd[k], b = (h[k] - oo[k]) / dd[k];
                if (a > b) std::swap(a, b);
                t0 = a > t0 ? a : t0;
                t1 = b < t1 ? b : t1;
                in = t0 <= t1;
            }
            if (in && t0 < best) {
                best = t0;
                any = true;
            }
        }
        if (!any) return false;
        out.object = link(foe);
        out.distance = best;
        return true;
    }
};

struct clock_world final : ai_group_world {
    uint32_t now_ms() const override { return 100000; }
};

struct fixture {
    clock_world clock;
    ai_groups registry;
    boxes_npc npc;
    ai_brain_unit brain;
    npc_combat_params params;
    fixture() {
        registry.set_world(&clock);
        brain.attach(&npc);
        brain.group_name = str_shared("bench");
        brain.join_group(registry);
        for (int i = 0; i < 6; ++i) {
            melee_attack* a = params.melee_attacks.emplace_back();
            a->initial_dist = a->melee_dist = 3.0f;
            a->min_dot_yaw = 0.5f;
            a->min_dot_pitch = -1.0f;
            a->pick_yaw = float(i) * 0.01f; // within 5 degrees of each other
            a->min = vec3f{1.0f, 1.0f, 1.0f};
            a->max = vec3f{1.0f, 1.0f, 1.0f};
            a->probability = 1.0f;
        }
        brain.set_combat_params(&params);
        brain.enemy = boxes_npc::link(npc.foe);
    }
    // Runs before any member is destroyed, so the registry and the foe still exist while the brain
    // lets go of them.
    ~fixture() {
        brain.enemy.reset();
        brain.leave_group();
    }
    // Marks one attack, or all six when only is negative, as due at 100000, the time both
    // benchmarks pass to the query. The rest get the largest time there is.
    void want(int only) {
        for (int i = 0; i < 6; ++i)
            brain.attacks[uint32_t(i)].query_time = only < 0 || only == i ? 100000u : 0xFFFFFFFFu;
    }
};

void reach_query_ours(benchmark::State& state) {
    static fixture f;
    for (auto _ : state) {
        f.want(-1);
        benchmark::DoNotOptimize(f.brain.run_reach_query(100000));
    }
}

// One iteration makes six queries and measures the same six attacks as one iteration of the shared
// query, so the two times compare directly.
void reach_query_baseline(benchmark::State& state) {
    static fixture f;
    for (auto _ : state) {
        for (int i = 0; i < 6; ++i) {
            f.want(i);
            benchmark::DoNotOptimize(f.brain.run_reach_query(100000));
        }
    }
}

BENCHMARK(reach_query_ours);
BENCHMARK(reach_query_baseline);

} // namespace reach_bench
