// Human brains fighting: 64 brains among 128 covers, the player in view of all, 600 updates of
// 16 ms. Ours decides at each brain's check times (its heavy updates, 100 to 499 ms apart) and
// searches covers only through the level's search queue, one NPC a frame; the baseline has every
// NPC decide and score every cover at every update. Both run every brain's task pre-updates.
#include <benchmark/benchmark.h>

#include <memory>

#include "ai/groups/ai_groups.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_search_queue.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/archive/archive_io.h"
#include "core/compression/half.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

namespace {

// One benchmark iteration plays 600 updates of 16 ms, so 9.6 s of game time.
constexpr uint32_t brain_count = 64, cover_count = 128, updates = 600;

// One clock for the group registry, all the NPCs and the cover queue. Time moves only when a
// benchmark adds 16, so nothing here depends on the machine's own clock.
struct bench_clock final : ai_group_world {
    uint32_t now = 100000;
    uint32_t now_ms() const override { return now; }
};

struct bench_thing : ref_object {};

// Refs are built afresh on each call. run_cover_choice relies on two refs to the same thing having
// the same cell.
weak_ref ref_of(bench_thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Answers the brain's questions with constants: each cover passes the test and each place is
// reachable, so neither check thins out the candidates. The three pointers are borrowed from the
// squad and must be set before the brain is used, since ai_clock_ms reads through clock without a
// test.
struct bench_npc final : ai_npc {
    const bench_clock* clock = nullptr;
    ai_map_object* map = nullptr;
    cover_search_queue* queue = nullptr;
    bench_thing self;
    vec3f at{0.0f, 0.0f, 0.0f};
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return true; }
    // ref_of needs a non-const thing while this method is const. The cast is legal because the
    // NPCs live in a squad that is not itself const.
    weak_ref ai_self() const override { return ref_of(const_cast<bench_thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return clock->now; }
    ai_map_object* ai_map() const override { return map; }
    cover_search_queue* ai_cover_search_queue() const override { return queue; }
};

struct squad;

// Leads from the queue back to the brains. s has to be set before the first queue.update, and
// run_cover_choice is defined below squad because it needs squad's members.
struct queue_world final : cover_search_world {
    squad* s = nullptr;
    bool entity_alive(const weak_ref& o) const override { return o.is_alive(); }
    void run_cover_choice(const weak_ref& o) override;
};

// Members are destroyed in reverse order of declaration, so the brains go before the NPCs, queue,
// map, graph, covers and registry they work with. Keep the brains below those when adding members.
struct squad {
    bench_clock clock;
    ai_groups registry;
    cover_manager covers;
    ground::graph graph;
    ai_map_object map;
    cover_search_queue queue;
    queue_world world;
    bench_thing player;
    bench_npc npc[brain_count];
    human_brain_unit brain[brain_count];
    // Zero is below the starting clock, so every brain is due at its first update; the random gaps
    // spread them out after that.
    uint32_t heavy_due[brain_count] = {};
    // State of the draws for the check times alone, kept apart from the engine's shared random
    // numbers so that the brains' own draws don't shift the schedule.
    uint32_t seed = 11;

    squad() {
        engine_random_seed(7);
        registry.set_world(&clock);
        covers.reserve_covers(cover_count);
        // Covers over 40 x 40 m, the squad among them and the player 30 m to the north.
        uint32_t s = 3;
        // Dividing by 32767 scales a draw to 0 to 1, which the loop below stretches to -20 to 20
        // m: a draw of 16384 gives about 0.5 and so a coordinate close to 0.
        auto next = [&] { return float(engine_random_step(s)) / 32767.0f; };
        for (uint32_t i = 0; i < cover_count; ++i) {
            cover_record* c = covers.add_cover();
            // Braced values are evaluated left to right, so x takes the first draw and z the
            // second, and the layout is the same on each run.
            c->position = {next() * 40.0f - 20.0f, 0.0f, next() * 40.0f - 20.0f};
            c->cover_type = 0;
            c->direction = normal16_pack(0.0f, 0.0f, 1.0f); // facing the player
        }
        // One type of cover, low walls of the squad's body shape.
        const std::vector<uint8_t> types =
            test_support::archive_bytes(archive_stream::flag_keyed, [](archive_stream& w) {
                // Only cover_type gets a record; the inner and link lists are written with a count
                // of zero.
                uint32_t none = 0, n = 1;
                io_array(w, 0, "cover_inner_type", "rec_%04d", none,
                         [](archive_stream&, uint32_t) { return true; });
                io_array(w, 0, "cover_type", "rec_%04d", n, [](archive_stream& r, uint32_t) {
                    str_shared name("low wall"), model("models\\low");
                    // Must match the cover_type of 0 given to each cover above.
                    io(r, "id", uint32_t(0));
                    io(r, "name", name);
                    io(r, "type", uint32_t(0x102));
                    io(r, "aabb_min", vec3f{0, 0, 0});
                    io(r, "aabb_max", vec3f{1, 1, 1});
                    // The same shape that ai_cover_shape returns for each NPC.
                    io(r, "shape", uint8_t(0));
                    io(r, "icon", uint8_t(0));
                    io(r, "model", model);
                    io(r, "g2g", false);
                    return io(r, "radius", uint8_t(1));
                });
                io_array(w, 0, "link_inner_type", "rec_%04d", none,
                         [](archive_stream&, uint32_t) { return true; });
            });
        if (ref_ptr<archive_stream> ar = test_support::archive_reader(types)) covers.read_types(*ar);
        // Links the chain a brain follows to the covers: its NPC's map, then the graph, then the
        // cover manager. The destructor undoes the links in the opposite order.
        graph.set_covers(&covers);
        map.bind(nullptr, &graph);
        world.s = this;
        for (uint32_t i = 0; i < brain_count; ++i) {
            npc[i].clock = &clock;
            npc[i].map = &map;
            npc[i].queue = &queue;
            // An 8 by 8 grid with 4 m steps, from -16 to 12 on both axes: NPC 10 has column 2 and
            // row 1 and stands at x -8, z -12.
            npc[i].at = {float(i % 8) * 4.0f - 16.0f, 0.0f, float(i / 8) * 4.0f - 16.0f};
            human_brain_unit& b = brain[i];
            b.attach(&npc[i]);
            // join_group takes only the registry, so the name has to be in place before the call.
            b.group_name = str_shared("squad");
            b.join_group(registry);
            b.start_fresh(clock.now);
            // Assigned, not or-ed in, so cover is the only combat option left on.
            b.combat.cc_flags = human_combat_config::cc_cover_enabled;
            b.combat.cover_min_dist = 2.0f;
            b.combat.common_max_dist = 10.0f;
            // The lowest finite float, so no finite cover weight falls under the minimum.
            b.combat.min_cover_weight = -FLT_MAX;
            b.mental_state = base_brain_unit::mental_danger;
            // The player in view: a locked enemy that is seen.
            b.enemy = ref_of(player);
            b.enemy_pos = {0.0f, 0.0f, 30.0f};
            b.mem_flags |= base_brain_unit::mem_enemy_locked;
            constexpr uint32_t see = ai_precond_ids::precond_see_enemy;
            // The id picks a 32-bit word with its upper bits and a bit in it with its lower five:
            // an id of 37 would be bit 5 of word 1.
            b.preconds[see >> 5] |= 1u << (see & 31);
        }
    }
    ~squad() {
        for (human_brain_unit& b : brain) {
            // Covers are given back and groups left while the cover manager and the registry still
            // exist and the map is still bound.
            b.release_cover(0);
            b.leave_group();
        }
        map.bind(nullptr, nullptr);
        graph.set_covers(nullptr);
    }
    // The brains' heavy updates fall 100 to 499 ms apart.
    bool heavy_due_now(uint32_t i) {
        // Tests and reschedules in one go, so call it once per brain and update. At clock 100016 a
        // draw of 750 gives 100016 + 100 + 350 = 100466; with steps of 16 ms the brain is next
        // served at 100480.
        if (clock.now < heavy_due[i]) return false;
        heavy_due[i] = clock.now + 100 + engine_random_step(seed) % 400;
        return true;
    }
};

// The queue knows only the NPC's ref, so the brain is found by comparing cells with each NPC's
// self. A ref that matches none does nothing.
void queue_world::run_cover_choice(const weak_ref& o) {
    for (uint32_t i = 0; i < brain_count; ++i)
        if (o.cell() == ref_of(s->npc[i].self).cell()) s->brain[i].run_deferred_cover_choice();
}

// Built at the first call and shared by both benchmarks, so the clock, the held covers and the
// brains' state carry over from one to the next.
squad& the_squad() {
    static std::unique_ptr<squad> s(new squad());
    return *s;
}

// Every update each brain's tasks take their pre-update, current or not (the scare's detection,
// the open fight's stance, being overpowered), as the brain's task list runs them.
void pre_update_tasks(human_brain_unit& b) {
    for (uint32_t t = 0; t < b.tasks.size(); ++t)
        b.tasks[t]->pre_update(16);
}

uint32_t covers_held(const squad& s) {
    uint32_t n = 0;
    for (const human_brain_unit& b : s.brain)
        n += b.held_cover.holds() ? 1u : 0u;
    return n;
}

void human_brain_update_ours(benchmark::State& state) {
    squad& s = the_squad();
    for (auto _ : state) {
        for (uint32_t f = 0; f < updates; ++f) {
            s.clock.now += 16;
            // The queue runs before the brains, so a search asked for during this update waits for
            // a later one.
            s.queue.update(s.clock.now, s.world);
            for (uint32_t i = 0; i < brain_count; ++i) {
                pre_update_tasks(s.brain[i]);
                if (s.heavy_due_now(i)) s.brain[i].periodic_check();
            }
        }
        benchmark::DoNotOptimize(s.brain[0].check_time);
    }
    // Counted after the loop, so it costs no measured time. It is the state at the end, not a sum
    // over the updates.
    state.counters["covers_held"] = double(covers_held(s));
}

void human_brain_update_baseline(benchmark::State& state) {
    squad& s = the_squad();
    for (auto _ : state) {
        for (uint32_t f = 0; f < updates; ++f) {
            s.clock.now += 16;
            for (human_brain_unit& b : s.brain) {
                pre_update_tasks(b);
                const char* text = "";
                uint32_t interval = 0;
                // Decision, search and taking the cover are called directly and in this order,
                // past both the queue and the check times. The texts and the interval are outputs
                // that nobody reads here.
                b.run_combat_mode_decision(text, interval);
                b.cover_search_job();
                const char* reason = "";
                b.finish_find_set_lock_cover(reason);
            }
        }
        benchmark::DoNotOptimize(s.brain[0].check_time);
    }
    state.counters["covers_held"] = double(covers_held(s));
}

} // namespace

BENCHMARK(human_brain_update_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(human_brain_update_baseline)->Unit(benchmark::kMillisecond);
