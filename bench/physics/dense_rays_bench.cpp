// Nearest-hit rays through a dense field of entities: 16,000 sphere-shaped props (the stress level
// at eight times its contents) in the spatial database of a 64 m x 64 m x 8 m room, hit by 4,000
// rays of 60 m in random directions. Ours is the world's nearest-hit query, which leaves untested
// what lies beyond the hit it holds; the baseline answers the same from the full list of hits along
// each ray (every candidate's form tested).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/physics/bench_rng.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "physics/world/queries/spatial_db.h"

namespace {

constexpr int prop_count = 16000, ray_count = 4000;
constexpr float ray_length = 60.0f;

// A ball: the entry into it along the ray, as far as the range reaches.
struct ball_form final : cform {
    ball_form() : cform(kind_static) {}
    vec3f c{0, 0, 0};
    float r = 1;
    static inline uint64_t tests = 0; // forms tested, for the per-ray counter
    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override {
        ++tests;
        const vec3f d = ray.origin - c;
        const float b = dot(d, ray.dir), k = dot(d, d) - r * r;
        const float disc = b * b - k;
        if (disc < 0.0f) return false;
        const float t = -b - std::sqrt(disc);
        if (t <= 0.0f || t > ray.range) return false;
        ray_hit h;
        h.form = this;
        h.distance = t;
        h.index = 0;
        if (!sink.empty()) sink.fn(sink.context, h);
        return true;
    }
    bool box_query(const collision_box&, const ray_hit_sink&) const override { return false; }
    uint32_t actor_shape_count() const override { return 0; }
    bool accepts_query() const override { return true; }
    bool is_ray_testable() const override { return true; }
};

struct prop final : ref_object, spatial_proxy, ray_entity {
    prop(uSpatialDB& db, const vec3f& at, float r) : form(new ball_form) {
        owner = &db;
        centre = at;
        radius = r;
        flags = 0x80;
        form->c = at;
        form->r = r;
    }
    ref_ptr<ball_form> form;
    ray_entity* ray_target() override { return this; }
    const cform* ray_form() const override { return form.get(); }
    ray_entity* ray_root() override { return this; }
    const ref_counted* ray_identity() const override { return this; }
    bool ray_children(bool (*)(void*, ray_entity&), void*) override { return false; }
    bool ray_world_box(vec3f& min, vec3f& max) const override {
        min = centre - vec3f{radius, radius, radius};
        max = centre + vec3f{radius, radius, radius};
        return true;
    }
};

struct field {
    uSpatialDB db;
    std::vector<ref_ptr<prop>> props;
    std::vector<collision_ray> rays;
    uSpatialDB* saved = nullptr;

    field() {
        bench_rng g{777};
        for (int i = 0; i < prop_count; ++i) {
            props.push_back(
                ref_ptr<prop>(new prop(db, {g.in(-32, 32), g.in(0, 8), g.in(-32, 32)}, g.in(0.3f, 1.0f))));
            props.back()->insert();
        }
        db.flush();
        for (int i = 0; i < ray_count; ++i) {
            collision_ray r;
            r.origin = {g.in(-32, 32), g.in(0.5f, 7.5f), g.in(-32, 32)};
            const float a = g.in(0, 6.2831853f), e = g.in(-0.3f, 0.3f);
            r.dir = {std::cos(a) * std::cos(e), std::sin(e), std::sin(a) * std::cos(e)};
            r.range = ray_length;
            r.mask = ray_mask_static_forms;
            rays.push_back(r);
        }
        saved = g_spatial_db;
        g_spatial_db = &db;
    }
    ~field() {
        g_spatial_db = saved;
        props.clear();
    }
};

struct nearest_of_all {
    float least;
    static void take(void* self, const ray_hit& h) {
        float& l = static_cast<nearest_of_all*>(self)->least;
        if (h.distance < l) l = h.distance;
    }
};

void dense_rays_ours(benchmark::State& state) {
    field f;
    ball_form::tests = 0;
    for (auto _ : state) {
        float sum = 0;
        for (const collision_ray& r : f.rays) {
            ray_hit h;
            ray_query_nearest(r, nullptr, h, {}, {});
            sum += h.distance;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["forms_per_ray"] = double(ball_form::tests) / double(state.iterations() * ray_count);
}

void dense_rays_baseline(benchmark::State& state) {
    field f;
    ball_form::tests = 0;
    for (auto _ : state) {
        float sum = 0;
        for (const collision_ray& r : f.rays) {
            nearest_of_all n{r.range};
            ray_query_each(r, {&n, &nearest_of_all::take}, {});
            sum += n.least;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["forms_per_ray"] = double(ball_form::tests) / double(state.iterations() * ray_count);
}

} // namespace

BENCHMARK(dense_rays_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(dense_rays_baseline)->Unit(benchmark::kMillisecond);
