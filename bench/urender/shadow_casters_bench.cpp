// A shadowed light's caster list as its traversal ends, 100 frames: 2,000 casters of which the
// light has learned 600 are hidden behind the others. ours: shadow_caster_cache::merge (the hidden
// set sorted, one binary search a caster, the hidden ones left out of the list in one pass);
// baseline: the same outcome by a linear search of the hidden set per caster and an erase per
// hidden entry. Counter: casters left to draw a frame.
#include "urender/lighting/shadow_caster_cache.h"
#include "urender/models/visual.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

constexpr uint32_t caster_count = 2000;
constexpr uint32_t hidden_count = 600;
constexpr uint32_t frames = 100;

struct bench_caster final : visual {
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
};

// A query that is never drawn: the cache only holds it between its question and its answer.
class bench_query final : public gpu_query {
  public:
    uint32_t add_ref() override { return uint32_t(refs.fetch_add(1) + 1); }
    uint32_t release() override { return uint32_t(refs.fetch_sub(1) - 1); }
    std::atomic<int32_t> refs{1};
};

class bench_pool final : public query_object {
  public:
    ~bench_pool() override { shutdown_pool(); }
    bench_query queries[4];
    uint32_t made = 0;

  protected:
    gpu_query* create_query() override { return made < 4 ? &queries[made++] : nullptr; }
    uint32_t read_result(query_handle&) override { return 0; } // nothing of the candidate showed
};

struct caster_world {
    std::vector<ref_ptr<bench_caster>> visuals;
    std::vector<matrix_43T> transforms;
    caster_world() : transforms(caster_count, matrix_43T::identity()) {
        for (uint32_t i = 0; i < caster_count; ++i)
            visuals.emplace_back(new bench_caster);
    }
    void fill(u_vector<render_item>& list) {
        list.clear();
        for (uint32_t i = 0; i < caster_count; ++i) {
            render_item it;
            it.v = visuals[i].get();
            it.transform = &transforms[i];
            list.push_back(it);
        }
    }
    // Every third caster up to the count: spread through the list as walls hide props.
    bool hidden(uint32_t i) const { return i % 3 == 1 && i / 3 < hidden_count; }
};

void shadow_casters_ours(benchmark::State& state) {
    caster_world w;
    bench_pool pool;
    pool.setup_pool();
    shadow_caster_cache cache;
    u_vector<render_item> list;
    // Teach the cache its hidden casters: each is a frame's candidate whose predicate saw nothing.
    for (uint32_t i = 0; i < caster_count; ++i) {
        if (!w.hidden(i)) continue;
        w.fill(list);
        cache.set_frame(i);
        cache.merge(list);
        render_item entry;
        gpu_query* const* slot = nullptr;
        cache.query_candidate(&pool, entry, slot);
        cache.settle(&pool);
    }
    uint64_t drawn = 0;
    for (auto _ : state) {
        for (uint32_t f = 0; f < frames; ++f) {
            w.fill(list);
            cache.set_frame(caster_count + f * 7);
            cache.merge(list);
            drawn += list.size();
        }
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["drawn"] = double(drawn) / double(state.iterations() * frames);
}

void shadow_casters_baseline(benchmark::State& state) {
    caster_world w;
    std::vector<const visual*> hidden;
    for (uint32_t i = 0; i < caster_count; ++i)
        if (w.hidden(i)) hidden.push_back(w.visuals[i].get());
    u_vector<render_item> list;
    uint64_t drawn = 0;
    for (auto _ : state) {
        for (uint32_t f = 0; f < frames; ++f) {
            w.fill(list);
            for (uint32_t i = 0; i < list.size();) {
                bool found = false;
                for (const visual* h : hidden)
                    if (h == list[i].v) {
                        found = true;
                        break;
                    }
                if (found)
                    list.erase(i);
                else
                    ++i;
            }
            drawn += list.size();
        }
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["drawn"] = double(drawn) / double(state.iterations() * frames);
}

} // namespace

BENCHMARK(shadow_casters_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(shadow_casters_baseline)->Unit(benchmark::kMicrosecond);
