// A level's monster packs: 64 monsters in four groups of 16 round one enemy, 600 updates. Ours
// decides a member's role when its combat choice comes (its think step, every tenth update here,
// staggered over the pack); the baseline runs every member's attacker model and a fresh aggressor
// draw on every update.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ai/monsters/monster_group.h"
#include "core/math/engine_random.h"

namespace {

using namespace monster_pack;

// Only its address counts: it is the identity of the enemy all members share, and choose_aggressor
// is given the same one.
int prey = 0;

// The role is the only thing that changes during a run. Members stand still and the enemy is at
// the origin, so the length of pos is the distance and near and far can be set once.
struct member final : monster_attacker {
    vec3f pos{0.0f, 0.0f, 0.0f};
    uint8_t role = role_none;
    bool far = false, near = false;
    bool attacker_alive() const override { return true; }
    const void* attacker_enemy() const override { return &prey; }
    vec3f attacker_enemy_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    uint8_t attacker_role() const override { return role; }
    void set_attacker_role(uint8_t r) override { role = r; }
    uint8_t attacker_model() const override { return 1; }
    bool attacker_may_be_aggressor() const override { return true; }
    bool attacker_period_over() const override { return false; }
    bool attacker_far() const override { return far; }
    bool attacker_near() const override { return near; }
    vec3f attacker_position() const override { return pos; }
    vec3f attacker_destination() const override { return pos; }
    float attacker_enemy_distance() const override { return length(pos); }
    void set_back_attack() override {}
};

// lists points into m, so an object of this type must not be copied or moved: the copy's lists
// would still lead to the old members.
struct level_packs {
    static constexpr int groups = 4, per_group = 16;
    member m[groups][per_group];
    monster_attacker* lists[groups][per_group];
    level_packs() {
        for (int g = 0; g < groups; ++g)
            for (int i = 0; i < per_group; ++i) {
                // 0.3927 is about a sixteenth of a full turn, so 16 members go once round the
                // enemy; each further group is turned by one radian.
                const float a = float(i) * 0.3927f + float(g);
                // Distances run through 4, 6, 8, 10 and 12 m. Only those at 4 m are near and only
                // those at 12 m are far, as 10 m is not above the limit.
                const float d = 4.0f + float(i % 5) * 2.0f;
                m[g][i].pos = vec3f{std::sin(a) * d, 0.0f, std::cos(a) * d};
                m[g][i].near = d < 5.0f;
                m[g][i].far = d > 10.0f;
                lists[g][i] = &m[g][i];
            }
    }
    // The pack borrows the group's list and is valid only as long as this object.
    pack of(int g) {
        pack p;
        p.members = lists[g];
        p.count = per_group;
        return p;
    }
};

void monster_brain_update_ours(benchmark::State& state) {
    level_packs packs;
    // Both benchmarks seed alike, so they start from the same random sequence.
    engine_random_seed(1);
    for (auto _ : state) {
        for (int update = 0; update < 600; ++update)
            for (int g = 0; g < level_packs::groups; ++g) {
                const pack p = packs.of(g);
                // Each member runs on every tenth update, 60 times in 600. Update 0 takes members
                // 0 and 10, update 4 only member 6, so a group has one or two runs per update and
                // 3840 runs fall to an iteration.
                for (int i = 0; i < level_packs::per_group; ++i)
                    if ((update + i) % 10 == 0) run_attacker_model(packs.m[g][i], p);
            }
        benchmark::DoNotOptimize(packs.m[0][0].role);
    }
}
BENCHMARK(monster_brain_update_ours);

void monster_brain_update_baseline(benchmark::State& state) {
    level_packs packs;
    engine_random_seed(1);
    for (auto _ : state) {
        for (int update = 0; update < 600; ++update)
            for (int g = 0; g < level_packs::groups; ++g) {
                const pack p = packs.of(g);
                for (int i = 0; i < level_packs::per_group; ++i) {
                    run_attacker_model(packs.m[g][i], p);
                    // Drawn after each member's model and not once per group, which makes 64 model
                    // runs and 64 draws per update, 38400 of each per iteration.
                    choose_aggressor(p, &prey, false, "baseline");
                }
            }
        benchmark::DoNotOptimize(packs.m[0][0].role);
    }
}
BENCHMARK(monster_brain_update_baseline);

} // namespace
