// The HUD particle queue's render side while other threads start effects.
//
// hud_particles_render: 64 playing entries submitted for a pass while a writer thread keeps
// starting effects on the same queue; ours reads the copy the frame's prepare made without the
// lock, the baseline holds the queue's lock through the submit, as a queue without its render copy
// would, and so waits for the writer and makes it wait.
#include "ui/hud/hud_particles.h"

#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "game/session/tables/game_table_records.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

class still_effect final : public particle_effect {
  public:
    explicit still_effect(const str_shared& n) : name_(n) {}
    const str_shared& name() const override { return name_; }
    bool is_playing() const override { return true; }
    bool is_finished() const override { return false; }
    bool is_alive() const override { return true; }
    void start(const matrix&, const vec3f&, bool) override {}
    void restart(const matrix&) override {}
    void stop(uint32_t) override {}
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 1.0f; }

  private:
    str_shared name_;
};

class source final : public hud_particle_source {
  public:
    uint32_t particle_clock_ms() override { return 1000; }
    ref_ptr<particle_effect> create_particles(const str_shared& n) override {
        return ref_ptr<particle_effect>(new still_effect(n));
    }
    const hud_particles_type* particle_kind(uint32_t) override { return nullptr; }
    bool owner_position(const weak_ref&, vec3f&) override { return false; }
};

// Adds what it is handed up, as a renderer's submission list would take it.
class sum_sink final : public hud_particle_sink {
  public:
    void set_effect_transform(particle_effect&, const matrix_43T& at) override { sum += at[0][3]; }
    void submit(particle_effect&, uint32_t pass, const matrix_43T& at) override {
        sum += at[2][3] + float(pass);
    }
    bool visible(particle_effect&, const matrix_43T&) override { return true; }
    float sum = 0.0f;
};

struct queue_under_writes {
    source src;
    hud_particles queue{1};
    hud_particle_view view;
    spin_lock outer; // the baseline's lock over the queue
    std::atomic<bool> stop{false};
    std::thread writer;
    explicit queue_under_writes(bool baseline) {
        queue.set_source(&src);
        const str_shared name("hud\\blood");
        for (int i = 0; i < 64; ++i)
            queue.start(name, 1, 1, 0, 0, nullptr, weak_ref(), view);
        queue.update(view);
        queue.prepare();
        writer = std::thread([this, baseline, name] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (baseline) {
                    lock_guard<spin_lock> g(outer);
                    queue.start(name, 1, 1, 0, 100000, nullptr, weak_ref(), view);
                } else {
                    queue.start(name, 1, 1, 0, 100000, nullptr, weak_ref(), view);
                }
                // The waiting starts are dropped now and then, as a level reset does; the render
                // copy keeps its 64.
                if (queue.count() > 2000) queue.clear();
            }
        });
    }
    ~queue_under_writes() {
        stop.store(true);
        writer.join();
    }
};

void hud_particles_render_ours(benchmark::State& state) {
    queue_under_writes q(false);
    sum_sink sink;
    for (auto _ : state) {
        q.queue.submit(3, q.view, sink);
        benchmark::DoNotOptimize(sink.sum);
    }
}

void hud_particles_render_baseline(benchmark::State& state) {
    queue_under_writes q(true);
    sum_sink sink;
    for (auto _ : state) {
        lock_guard<spin_lock> g(q.outer);
        q.queue.submit(3, q.view, sink);
        benchmark::DoNotOptimize(sink.sum);
    }
}

} // namespace

BENCHMARK(hud_particles_render_ours);
BENCHMARK(hud_particles_render_baseline);
