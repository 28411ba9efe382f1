// The lights of a frame through the light server's visit: 1,000 lights (half of them shadowed
// spots) over 200 m, a camera walking through them, 100 frames, four task-pool workers visiting
// slices of the lights. ours: light_server::visit (frame stamps, cached importance of far lights,
// occlusion tests of visible shadowed lights spaced 3 to 14 frames); baseline: a straightforward
// visit computing every test of every light every frame. Both test volumes against one depth copy
// and submit into the same lists. Counter: lights drawn a frame.
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "urender/lighting/light_server.h"
#include "urender/scene/occlusion_data.h"
#include "urender/shaders/shader_instance.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t light_count = 1000;
constexpr uint32_t frames = 100;
constexpr uint32_t workers = 4;

// A yard in a 256 x 144 depth copy: one near wall across a quarter of the view, open ground beyond.
struct bench_world : light_world {
    occlusion_data depth;
    matrix view_projection = matrix::identity();

    bench_world() {
        std::vector<float> d(256 * 144);
        for (uint32_t y = 0; y < 144; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                d[y * 256 + x] = x >= 96 && x < 160 ? 0.92f : 0.9995f;
        depth.set(256, 144, d.data());
    }
    shader_instance* find_light_shader(const char*, const char*) override {
        auto* s = new shader_instance();
        s->add_ref();
        return s;
    }
    bool has_sectors() override { return true; }
    uint16_t sector_at(const vec3f& p) override { return uint16_t(std::fabs(p.x) / 25.0f); }
    float path_distance(uint16_t, uint16_t, const vec3f& a, const vec3f& b, float, float) override {
        const vec3f d = a - b;
        return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 0.001f;
    }
    bool volume_visible(const light_instance& l, uint32_t, const matrix_43T&) override {
        const vec3f r{l.radius, l.radius, l.radius};
        return depth.test_bounds(l.centre - r, l.centre + r, view_projection);
    }
    vec4f ambient_term() override { return {1, 1, 1, 1}; }
    uint32_t game_clock_ms() override { return 0; }
};

struct scene {
    bench_world world;
    light_server server;
    taskpool pool;
    std::vector<render_light*> handles;
    std::vector<light_instance*> lights;

    scene() {
        server.set_world(&world);
        pool.start_workers(workers + 4);
        uint32_t seed = 12345;
        auto next = [&] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / 16777216.0f;
        };
        for (uint32_t i = 0; i < light_count; ++i) {
            render_light* h = render_light::create();
            const uint32_t type = i % 2 ? light_spot_shadowed : light_omni_normal;
            h->params.flags = (h->params.flags & ~light_flag_type_mask) | type;
            h->set_enabled(true);
            h->params.position = {next() * 200.0f - 100.0f, next() * 6.0f, next() * 200.0f - 100.0f};
            h->params.range = 3.0f + next() * 9.0f;
            handles.push_back(h);
        }
        server.update();
        for (render_light* h : handles)
            lights.push_back(h->instance);
    }
    ~scene() {
        for (render_light* h : handles)
            h->release();
        server.update();
        server.update();
        pool.stop_workers();
    }

    // A camera walking along x, looking along z.
    // Frame numbers run on over the repetitions: the lights' stamps and spacings stay honest.
    uint32_t number = 0;
    void begin_frame(uint32_t f) {
        light_frame& lf = server.frame();
        lf.number = ++number;
        lf.seconds = 0.033f;
        lf.camera = {-90.0f + float(f) * 1.8f, 1.7f, -20.0f};
        lf.camera_sector = world.sector_at(lf.camera);
        lod_inputs in;
        in.far_plane = 250.0f;
        server.lod() = render_lod_thresholds(in);
        matrix view, projection;
        matrix::build_view(view, lf.camera, {0, 0, 1}, {0, 1, 0});
        const float n = 0.1f, fa = 250.0f, h = 1.0f / std::tan(0.6f), w = h / (16.0f / 9.0f);
        projection = {{{w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, fa / (fa - n), 1}, {0, 0, -n * fa / (fa - n), 0}}};
        world.view_projection = matrix_mul(view, projection);
        server.clear_visible();
        server.reset_shadow_setups();
    }
};

// What a visit without the server's savings does: every test of every light every frame.
void baseline_visit(light_server& s, light_instance& l) {
    if (!l.params.enabled() || !l.shader) return;
    const float range = l.params.range;
    if (!(range >= 0.01f) || !std::isfinite(range)) return;
    const vec4f c = l.color(s);
    if (!(c.x + c.y + c.z + c.w >= 0.001f)) return;
    const vec3f to = l.centre - s.frame().camera;
    if (!(range / (to.x * to.x + to.y * to.y + to.z * to.z + 1e-5f) >= s.lod().discard)) return;
    if (light_type_shadowed(l.params.type()) && !s.world()->volume_visible(l, l.params.type(), l.volume))
        return;
    if (s.compute_importance(l) >= 0.001f) s.submit(l);
}

struct slice_job {
    scene* sc;
    uint32_t from, to;
    bool baseline;
    std::atomic<uint32_t>* left;
};

void run_slice(void* p) {
    auto* j = static_cast<slice_job*>(p);
    for (uint32_t i = j->from; i < j->to; ++i) {
        if (j->baseline)
            baseline_visit(j->sc->server, *j->sc->lights[i]);
        else
            j->sc->server.visit(*j->sc->lights[i]);
    }
    j->left->fetch_sub(1, std::memory_order_acq_rel);
}

void run_frames(benchmark::State& state, bool baseline) {
    scene sc;
    uint64_t drawn = 0, frames_run = 0;
    for (auto _ : state) {
        for (uint32_t f = 0; f < frames; ++f) {
            sc.begin_frame(f);
            std::atomic<uint32_t> left{workers};
            slice_job jobs[workers];
            for (uint32_t w = 0; w < workers; ++w) {
                jobs[w] = {&sc, light_count * w / workers, light_count * (w + 1) / workers, baseline, &left};
                sc.pool.push(task{&run_slice, &jobs[w]});
            }
            sc.pool.help_while([&] { return left.load(std::memory_order_acquire) > 0; });
            drawn += sc.server.lights_unshadowed().size() + sc.server.lights_shadowed().size();
            ++frames_run;
        }
    }
    state.counters["lights_drawn"] = frames_run ? double(drawn) / double(frames_run) : 0.0;
}

void light_visit_ours(benchmark::State& state) {
    run_frames(state, false);
}
void light_visit_baseline(benchmark::State& state) {
    run_frames(state, true);
}

} // namespace

BENCHMARK(light_visit_ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(light_visit_baseline)->UseRealTime()->Unit(benchmark::kMillisecond);
