// Per-frame entity work against the plain code one would write instead.
//
// visual_batches: 10,000 visual records applied by the frame's 313 batch jobs (argument: workers;
// the waiting thread helps); the baseline runs the batches' loop over the same records (entity
// link checked, model box asked, record applied) once on this thread, without tasks.
// net_interpolator: one entity's states at 30 Hz and a query every 16 ms frame, for ten seconds;
// the baseline keeps the samples in a std::deque, finds the pair by std::lower_bound on every
// query and blends the same way, without a cache.
#include "core/math/matrix.h"
#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "engine/shell/update_lists.h"
#include "engine/shell/visual_record.h"
#include "game/object/net_interpolator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t records = 10000;

struct bench_visual : render_resource {
    void dispose(int) override {}
};
struct bench_entity : ref_counted {
    void dispose(int) override {}
    entity_visual_state st;
    vec4f box[2] = {{-1, -2, -3, 0}, {1, 2, 3, 0}};
    ~bench_entity() override { visual_transforms::destroy(st.transforms); }
};

// The operations as the game installs them: the state and the model's box are the entity's own.
struct bench_ops : world_entities {
    entity_visual_state* visual(ref_counted* e) override { return &static_cast<bench_entity*>(e)->st; }
    const vec4f* model_box(ref_counted* e) override { return static_cast<bench_entity*>(e)->box; }
} g_bench_ops;

struct visual_world {
    std::vector<std::unique_ptr<bench_visual>> visuals;
    std::vector<std::unique_ptr<bench_entity>> entities;
    std::vector<matrix> places;
    std::vector<visual_record> list; // as posted: each with its entity's state
    visual_world() {
        places.resize(records);
        for (uint32_t i = 0; i < records; ++i) {
            visuals.push_back(std::make_unique<bench_visual>());
            entities.push_back(std::make_unique<bench_entity>());
            matrix::set_euler(places[i], 0.0f, float(i) * 0.001f, 0.0f);
            places[i].m[3][0] = float(i);
            places[i].m[3][3] = 1.0f;
        }
        list.reserve(records);
        for (uint32_t i = 0; i < records; ++i) {
            visual_record& r = list.emplace_back();
            r.entity.set_object(entities[i].get());
            r.state = &entities[i]->st;
            r.push(&places[i], visuals[i].get());
        }
        // Every entity's transforms exist before the timing, made in record order for both
        // sides: otherwise each side's first frame would lay them out in its own order, and the
        // order in which a thread meets them decides what the prefetchers can do.
        for (visual_record& r : list)
            r.apply(*r.state, nullptr);
    }
    ~visual_world() {
        list.clear();
        entities.clear();
    }
};

void visual_batches_ours(benchmark::State& state) {
    world_entities* saved = world_entities_present() ? &world_entities_installed() : nullptr;
    world_entities_install(&g_bench_ops);
    {
        visual_world w;
        update_lists& u = g_engine.world_lists;
        u.clear();
        for (const visual_record& r : w.list)
            u.post_visual(r);
        if (state.range(0) > 0) g_engine.tasks.start_workers(uint32_t(state.range(0)) + 4);
        for (auto _ : state) {
            u.end_frame();
            u.wait_visual_batches();
        }
        g_engine.tasks.stop_workers();
        u.clear();
    }
    world_entities_install(saved);
    state.SetItemsProcessed(int64_t(state.iterations()) * records);
}

// The batch's own loop over every record: the link checked, the box asked, the record applied.
void visual_batches_baseline(benchmark::State& state) {
    world_entities* saved = world_entities_present() ? &world_entities_installed() : nullptr;
    world_entities_install(&g_bench_ops);
    {
        visual_world w;
        for (auto _ : state) {
            world_entities& ents = world_entities_installed();
            for (const visual_record& r : w.list) {
                ref_counted* e = r.entity.get<ref_counted>();
                if (!e || !r.state) continue;
                r.apply(*r.state, ents.model_box(e));
            }
            benchmark::ClobberMemory();
        }
    }
    world_entities_install(saved);
    state.SetItemsProcessed(int64_t(state.iterations()) * records);
}

BENCHMARK(visual_batches_ours)->Arg(0)->Arg(4)->UseRealTime();
// The same arguments as ours (unused: one thread) so that each worker count has its pair.
BENCHMARK(visual_batches_baseline)->Arg(0)->Arg(4)->UseRealTime();

// ---- replicated state interpolation ------------------------------------------------------------

using net_interp::npc_state;
constexpr uint32_t frames = 625; // ten seconds of 16 ms frames

npc_state state_at(uint32_t t) {
    npc_state s{};
    s.position[0] = float(t) * 0.01f;
    s.heading = float(t % 600) * 0.01f - 3.0f;
    return s;
}

void net_interpolator_ours(benchmark::State& state) {
    float sum = 0;
    for (auto _ : state) {
        net_interpolator_of<npc_state> h(interp_kind::npc);
        uint32_t next_push = 1000;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint32_t now = 1000 + f * 16;
            while (next_push <= now) {
                h.push_sample(state_at(next_push), next_push, now);
                next_push += 33;
            }
            npc_state from{}, s{};
            int ex = 0;
            if (h.interpolate_net_state(&from, &s, sizeof s, ex, now - 50)) sum += s.position[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

float blend_angle_plain(float a, float b, float t) {
    float d = b - a;
    if (d >= 3.14159265f) d -= 6.28318531f;
    if (d < -3.14159265f) d += 6.28318531f;
    return net_interp::quantise_angle(a + d * t);
}

void net_interpolator_baseline(benchmark::State& state) {
    struct sample {
        uint32_t time;
        npc_state s;
    };
    float sum = 0;
    for (auto _ : state) {
        std::deque<sample> h; // oldest first
        uint32_t next_push = 1000;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint32_t now = 1000 + f * 16;
            while (next_push <= now) {
                const auto at = std::upper_bound(h.begin(), h.end(), next_push,
                                                 [](uint32_t t, const sample& x) { return t < x.time; });
                h.insert(at, sample{next_push, state_at(next_push)});
                while (h.size() > 2 && h.front().time <= now - 110)
                    h.pop_front();
                next_push += 33;
            }
            const uint32_t t = now - 50;
            auto hi = std::lower_bound(h.begin(), h.end(), t,
                                       [](const sample& x, uint32_t v) { return x.time < v; });
            npc_state r{};
            if (hi == h.end()) {
                r = h.back().s;
            } else if (hi == h.begin() || hi->time == t) {
                r = hi->s;
            } else {
                const sample& lo = *(hi - 1);
                const float k = float(t - lo.time) / float(hi->time - lo.time);
                for (int i = 0; i < 4; ++i)
                    r.position[i] = lo.s.position[i] + (hi->s.position[i] - lo.s.position[i]) * k;
                r.heading = blend_angle_plain(lo.s.heading, hi->s.heading, k);
                r.pitch = blend_angle_plain(lo.s.pitch, hi->s.pitch, k);
            }
            sum += r.position[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

BENCHMARK(net_interpolator_ours);
BENCHMARK(net_interpolator_baseline);

} // namespace
