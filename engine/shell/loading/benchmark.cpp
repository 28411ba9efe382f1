/*
 * Drives a benchmark as a state machine that benchmark_step advances by at most one stage a call,
 * with everything it remembers held in g_benchmark. A run goes from queueing the level, through
 * waiting for it and starting its camera track, to collecting a wall time and three processor
 * times a step. The track's callback only raises a flag; the next measuring step sees it, logs the
 * figures and clears the lists. The machine then starts over until the run count is met, or stops
 * early when the level name or the track is lacking.
 */
#include "engine/shell/loading/benchmark.h"

#include "core/console/console.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "urender/device/rbackend.h"
#include "urender/front/crender.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

benchmark_data g_benchmark;

namespace {

// The first and the last frames of a run are its start and its end, not the level's.
constexpr size_t edge_frames = 4;

// The clock and its frequency are replaced separately, so a caller that sets one must set the
// other, or seconds_since divides ticks by a foreign rate.
uint64_t now() {
    return g_benchmark.clock ? g_benchmark.clock() : plat::counter();
}

double seconds_since(uint64_t then) {
    const uint64_t f =
        g_benchmark.clock_frequency ? g_benchmark.clock_frequency() : plat::counter_frequency();
    return f ? double(now() - then) / double(f) : 0.0;
}

// Words are split at spaces alone, so an opening quote stays attached: "-benchmark with a quote
// before it matches, at 11 characters against 10, but with a closing quote too it does not.
bool is_word(const std::string& w, const char* option) {
    return w == option ||
           (w.size() == strlen(option) + 1 && w[0] == '"' && w.compare(1, std::string::npos, option) == 0);
}

// The leaf of a level path: after its last separator.
std::string leaf_of(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Processor time of the three threads a frame runs on, in nanoseconds.
void cpu_sample(uint64_t out[3]) {
    // With no main thread id recorded, the calling thread is sampled instead.
    out[0] =
        plat::thread_cpu_ns(g_engine.main_thread_id ? g_engine.main_thread_id : plat::thread_current_id());
    out[1] = plat::thread_cpu_ns(g_engine.secondary_thread_id.load());
    out[2] = plat::thread_cpu_ns(render_backend().thread_id());
}

// One frame's processor times since the last sample.
void cpu_frame(benchmark_data& b) {
    uint64_t now_ns[3];
    cpu_sample(now_ns);
    for (int i = 0; i < 3; ++i) {
        // A thread that started or ended meanwhile has no difference to give.
        const uint64_t d =
            now_ns[i] >= b.cpu_previous[i] && b.cpu_previous[i] ? now_ns[i] - b.cpu_previous[i] : 0;
        // A zero is stored rather than skipped, which keeps each list as long as `frames`, so both
        // drop the same frames at the edges.
        b.cpu[i].push_back(float(double(d) * 1e-9));
        b.cpu_previous[i] = now_ns[i];
    }
}

// The median of the frames between the edges, in ms; 0 when there are none.
double median_ms(const std::vector<float>& frames) {
    // Eight frames or fewer leave nothing between the edges; nine leave one.
    if (frames.size() <= 2 * edge_frames) return 0.0;
    std::vector<float> v(frames.begin() + edge_frames, frames.end() - edge_frames);
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    double m = v[mid];
    // nth_element leaves nothing larger before mid, so the largest value there is the lower middle
    // one. For 1, 2, 3 and 4 ms, v[2] is 3, the largest before it is 2, and the median is 2.5.
    if (v.size() % 2 == 0) m = (m + *std::max_element(v.begin(), v.begin() + mid)) / 2.0;
    return m * 1000.0;
}

void read_parameters() {
    log_printf("Initialize BENCH...\n Detected core params:");
    std::vector<std::string> words;
    const char* p = command_line();
    while (*p) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        if (p > start) words.emplace_back(start, size_t(p - start));
    }
    g_benchmark.runs = 1;
    for (size_t i = 0; i < words.size(); ++i) {
        // An option that ends the command line has no value to take, so it is just logged like any
        // other word.
        const bool last = i + 1 == words.size();
        if (is_word(words[i], "-benchmark") && !last) {
            g_benchmark.map_name = words[++i];
            log_printf("[%d]: %s", int(i), g_benchmark.map_name.c_str());
        } else if (is_word(words[i], "-bench_runs") && !last) {
            // The run count has eight bits: 300 is held at 255, where a plain cast would give 44.
            const unsigned long n = strtoul(words[++i].c_str(), nullptr, 10);
            // 0 or no number would never meet the run count: one run.
            g_benchmark.runs = uint8_t(n == 0 ? 1 : (n > 255 ? 255 : n));
        } else {
            log_printf("[%d]: %s", int(i), words[i].c_str());
        }
    }
}

} // namespace

void benchmark_init() {
    // Outside benchmark mode the state stays bench_off, for which benchmark_step does nothing.
    if (!g_engine.benchmark) return;
    g_benchmark.state = bench_setup;
    log_printf("BENCH enabled!");
}

// The average is frames over total time, not the mean of the single rates. If 0.01 s and 0.03 s
// are left between the edges, it is 2 / 0.04 = 50 fps, with a minimum of 33.3 from the longest
// frame and a maximum of 100 from the shortest.
std::string benchmark_figures(const std::vector<float>& frames) {
    double total = 0.0;
    float longest = 0.0f, shortest = 0.0f;
    int32_t count = 0;
    if (frames.size() > 2 * edge_frames) {
        count = int32_t(frames.size() - 2 * edge_frames);
        for (size_t i = edge_frames; i < frames.size() - edge_frames; ++i) {
            const float f = frames[i];
            total += f;
            if (i == edge_frames || f > longest) longest = f;
            if (i == edge_frames || f < shortest) shortest = f;
        }
    }
    // A run too short to measure reports zeros rather than divisions by zero.
    const double avg = total > 0.0 ? count / total : 0.0;
    const double min_fps = longest > 0.0f ? 1.0 / longest : 0.0;
    const double max_fps = shortest > 0.0f ? 1.0 / shortest : 0.0;
    char line[260];
    snprintf(line, sizeof line,
             "BENCH total time [%f], total frames [%d], average fps [%f], min fps [%f], max fps [%f]", total,
             count, avg, min_fps, max_fps);
    return line;
}

std::string benchmark_cpu_figures(const std::vector<float>& main, const std::vector<float>& secondary,
                                  const std::vector<float>& render) {
    char line[200];
    snprintf(line, sizeof line, "BENCH cpu main %f ms, secondary %f ms, render %f ms per frame",
             median_ms(main), median_ms(secondary), median_ms(render));
    return line;
}

std::string benchmark_draw_figures(uint64_t draws, uint64_t instanced, uint64_t copies, uint32_t frames) {
    char line[200];
    snprintf(line, sizeof line, "BENCH draws %.1f per frame, %.1f of them instanced with %.1f copies each",
             frames ? double(draws) / frames : 0.0, frames ? double(instanced) / frames : 0.0,
             instanced ? double(copies) / double(instanced) : 0.0);
    return line;
}

void benchmark_track_end() {
    g_benchmark.end_pending.store(1);
}

namespace {
// These are running totals, so a run's share is the difference between two samples.
void draw_sample(uint64_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (!g_render) return;
    const draw_statistics& d = g_render->draw_totals();
    out[0] = uint64_t(d.draws[0]) + d.draws[1];
    out[1] = d.instanced_draws;
    out[2] = d.copies;
}

void end_run() {
    // The run's last frame, so that a run's log and its picture belong together.
    char shot[32];
    snprintf(shot, sizeof shot, "bench_%d", int(g_benchmark.run));
    if (g_render && g_render->device_started()) g_render->write_screenshot(shot);
    log_printf("%s", benchmark_figures(g_benchmark.frames).c_str());
    log_printf("%s",
               benchmark_cpu_figures(g_benchmark.cpu[0], g_benchmark.cpu[1], g_benchmark.cpu[2]).c_str());
    uint64_t d[3];
    draw_sample(d);
    const uint64_t* s = g_benchmark.draws_at_start;
    log_printf("%s", benchmark_draw_figures(d[0] - s[0], d[1] - s[1], d[2] - s[2],
                                            g_engine.frame - g_benchmark.frame_at_start)
                         .c_str());
    // Cleared only after the figures are logged. The step that called this still adds its own
    // frame, so a later run's lists begin with that entry and the 0 from bench_start_run; both
    // fall within the four frames left out.
    g_benchmark.frames.clear();
    for (std::vector<float>& c : g_benchmark.cpu)
        c.clear();
    console::instance()->queue("disconnect");
    g_benchmark.state = bench_run_finished;
}
} // namespace

void benchmark_step() {
    benchmark_data& b = g_benchmark;
    switch (b.state) {
    case bench_setup:
        read_parameters();
        if (b.map_name.empty()) {
            log_printf("! BENCH: no level given (-benchmark <level>); nothing to measure");
            b.state = bench_done;
            return;
        }
        b.state = bench_start_run;
        break;
    case bench_start_run:
        console::instance()->queue("server");
        console::instance()->queue("change_map %s", b.map_name.c_str());
        b.frames.push_back(0.0f);
        for (std::vector<float>& c : b.cpu)
            c.push_back(0.0f);
        b.state = bench_start_track;
        break;
    case bench_start_track: {
        // The level loads over many steps; until it runs, each step returns here without recording
        // a frame.
        if (!g_engine.level || g_engine.state.load() != engine_state_running) return;
        // A map name of dir\Arena gives levels_tracks\arena_benchmark.
        std::string track = "levels_tracks\\" + leaf_of(b.map_name) + "_benchmark";
        for (char& c : track)
            c = ascii_lower(c);
        if (!g_engine.game || !g_engine.game->play_benchmark_track(track.c_str(), &benchmark_track_end)) {
            log_printf("! BENCH: no camera track '%s'; nothing to measure", track.c_str());
            b.state = bench_done;
            return;
        }
        // Counted once the track has started, so the first run is 1, which also numbers its
        // screenshot. The baselines below are taken at this point to keep loading out of the
        // figures.
        ++b.run;
        b.previous = now();
        cpu_sample(b.cpu_previous);
        draw_sample(b.draws_at_start);
        b.frame_at_start = g_engine.frame;
        b.state = bench_measuring;
        break;
    }
    case bench_measuring:
        // The track ended between two steps: this step is the finished run's.
        if (b.end_pending.exchange(0)) end_run();
        [[fallthrough]];
    case bench_run_finished:
        b.frames.push_back(float(seconds_since(b.previous)));
        b.previous = now();
        cpu_frame(b);
        // While measuring goes on the state is left alone; only a run that end_run has just closed
        // leads to the next run or to the end.
        if (b.state == bench_run_finished) b.state = b.run == b.runs ? bench_done : bench_start_run;
        break;
    default:
        break;
    }
}
