// The benchmark mode ("-benchmark <level>", "-openautomate"): a camera track plays through a level a
// given number of times ("-bench_runs <n>"), and each run logs its frame-rate figures. Main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum benchmark_state : uint32_t {
    bench_off = 0,
    bench_setup = 1,
    bench_start_run = 3,
    bench_start_track = 4,
    bench_measuring = 5,
    bench_run_finished = 6,
    bench_done = 7,
};

struct benchmark_data {
    // Back to the state before benchmark_init (the clocks stay).
    void reset() {
        state = bench_off;
        map_name.clear();
        runs = 1;
        run = 0;
        frames.clear();
        for (std::vector<float>& c : cpu)
            c.clear();
        previous = 0;
        end_pending.store(0);
    }
    uint32_t state = bench_off;
    std::string map_name;
    uint8_t runs = 1;
    uint8_t run = 0;
    std::vector<float> frames;
    // Per frame, beside `frames`: the processor time in seconds of the main thread, the secondary
    // thread and the render backend's thread (0 while the backend runs serially on the main thread).
    std::vector<float> cpu[3];
    uint64_t cpu_previous[3] = {};
    // The renderer's draw totals and the engine's frame number where the run's track started: its
    // draws, those of them instanced and the copies they drew.
    uint64_t draws_at_start[3] = {};
    uint32_t frame_at_start = 0;
    uint64_t previous = 0;
    // Set by the track's end callback, which runs where the camera manager updates; the main
    // thread's next step ends the run.
    std::atomic<uint8_t> end_pending{0};
    // The benchmark's clock in counter ticks and its frequency (the system's unless a test sets
    // another).
    uint64_t (*clock)() = nullptr;
    uint64_t (*clock_frequency)() = nullptr;
};

extern benchmark_data g_benchmark;

// Before the engine's objects exist: in benchmark mode, state 1.
void benchmark_init();
// The first thing of every frame step while the state is not 0.
void benchmark_step();
// The benchmark track's end callback (any thread): the next step logs the run's figures, queues
// "disconnect" and finishes the run.
void benchmark_track_end();
// The figures of one run over the frame lengths (the first and the last 4 left out); the line
// logged, at most 259 characters.
std::string benchmark_figures(const std::vector<float>& frames);
// The run's processor-time line: the median over the same frames of each thread's time, in ms.
std::string benchmark_cpu_figures(const std::vector<float>& main, const std::vector<float>& secondary,
                                  const std::vector<float>& render);
// The run's draw line: the draws a frame, the instanced ones among them and the copies each of
// those drew on average (zeros for a run without frames or instanced draws).
std::string benchmark_draw_figures(uint64_t draws, uint64_t instanced, uint64_t copies, uint32_t frames);
