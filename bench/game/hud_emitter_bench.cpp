// hud_emitter: 10,000 updates of a first-person effect within one game-clock value (the HUD
// re-posing its bones many times while the clock stands). Ours follows through hud_emitter, which
// moves the emitter once and then only compares the clock; the baseline moves the emitter on every
// update. The effect stands in for a played instance: each move turns the transform into the
// instance's row form and re-places its 64 source points, as the played effects re-place their
// source when their emitter moves.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/math/matrix.h"
#include "core/strings/str_shared.h"
#include "game/items/hud_emitter.h"
#include "urender/particles/particle_effect.h"

namespace {

class moved_effect final : public particle_effect {
  public:
    moved_effect() {
        for (uint32_t i = 0; i < points; ++i)
            local[i] = vec3f{float(i % 4) * 0.01f, float(i / 4 % 4) * 0.01f, float(i / 16) * 0.01f};
    }
    const str_shared& name() const override { return name_; }
    bool is_playing() const override { return playing; }
    bool is_finished() const override { return !playing; }
    bool is_alive() const override { return playing; }
    void start(const matrix& at, const vec3f&, bool) override {
        playing = true;
        place(at);
    }
    void restart(const matrix& at) override { place(at); }
    void stop(uint32_t) override { playing = false; }
    void set_emitter(const matrix& at, const vec3f&, const vec3f&, bool) override { place(at); }
    float radius() const override { return 0.1f; }

    static constexpr uint32_t points = 64;
    vec3f local[points];
    vec3f world[points];
    float rows[3][4] = {};
    bool playing = false;

  private:
    void place(const matrix& m) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                rows[r][c] = m.m[c][r];
        for (uint32_t i = 0; i < points; ++i) {
            const vec3f p = local[i];
            world[i] = vec3f{rows[0][0] * p.x + rows[0][1] * p.y + rows[0][2] * p.z + rows[0][3],
                             rows[1][0] * p.x + rows[1][1] * p.y + rows[1][2] * p.z + rows[1][3],
                             rows[2][0] * p.x + rows[2][1] * p.y + rows[2][2] * p.z + rows[2][3]};
        }
        benchmark::DoNotOptimize(world);
    }
    str_shared name_;
};

constexpr uint32_t updates = 10000;

// The effect transform of each update: the bone's pose wobbles a little between poses.
matrix pose(uint32_t i) {
    matrix m = matrix::identity();
    m.m[3][0] = 0.2f + float(i & 7) * 0.0001f;
    m.m[3][1] = -0.1f;
    m.m[3][2] = 0.4f;
    return m;
}

void hud_emitter_ours(benchmark::State& state) {
    ref_ptr<particle_effect> e(new moved_effect());
    hud_emitter em;
    em.set_effect(e);
    em.start(pose(0), 1000);
    uint32_t clock = 1000;
    for (auto _ : state) {
        ++clock; // one game-clock value per iteration
        for (uint32_t i = 0; i < updates; ++i)
            benchmark::DoNotOptimize(em.follow(pose(i), clock));
    }
    if (em.moves() != uint32_t(state.iterations()))
        state.SkipWithError("moved more than once per clock value");
}

void hud_emitter_baseline(benchmark::State& state) {
    ref_ptr<particle_effect> e(new moved_effect());
    e->start(pose(0), vec3f{0.0f, 0.0f, 0.0f}, false);
    for (auto _ : state) {
        for (uint32_t i = 0; i < updates; ++i)
            if (e->is_alive())
                e->set_emitter(pose(i), vec3f{1.0f, 1.0f, 1.0f}, vec3f{0.0f, 0.0f, 0.0f}, true);
    }
}

} // namespace

BENCHMARK(hud_emitter_ours);
BENCHMARK(hud_emitter_baseline);
