// The delayed-call queue against a std::multimap under a mutex: queueing calls at scattered due
// times and running them all, and the per-frame check when nothing is due yet.
#include "core/delayed/delayed_call_queue.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace {

// Runs the same two templates over both queue types, which therefore need matching add(delegate,
// due) and run_due(now) methods. Each queued call bumps a counter, which is read after the loop so
// that the work stays observable. One template fills and drains a new queue per iteration, the
// other polls a filled queue whose calls lie in the future.
struct counter {
    uint64_t n = 0;
    void tick() { ++n; }
};

// Maps an index to a repeatable due time from 0 to 9999: 1 gives 5761, 2 gives 4226.
uint32_t scattered(uint32_t i) {
    return (i * 2654435761u) % 10000u;
}

struct baseline_queue {
    std::mutex m;
    std::multimap<uint32_t, delegate> calls;
    void add(const delegate& d, uint32_t due) {
        std::lock_guard<std::mutex> hold(m);
        calls.emplace(due, d);
    }
    void run_due(uint32_t now) {
        for (;;) {
            std::unique_lock<std::mutex> hold(m);
            // The comparison is strict: a call due exactly at now stays queued.
            if (calls.empty() || calls.begin()->first >= now) return;
            // Copied out because the erase destroys the stored delegate.
            const delegate d = calls.begin()->second;
            calls.erase(calls.begin());
            // Released before the call, so a callback may add to this queue without deadlocking on
            // the non-recursive mutex.
            hold.unlock();
            d.invoke();
        }
    }
};

template <class Q> void add_and_run(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    counter c;
    const delegate d = make_member_delegate<&counter::tick>(&c);
    for (auto _ : state) {
        Q q;
        for (uint32_t i = 0; i < n; ++i)
            q.add(d, scattered(i));
        // Due times stay below 10000, so this drains the queue.
        q.run_due(20000);
    }
    benchmark::DoNotOptimize(c.n);
    state.SetItemsProcessed(state.iterations() * n);
}

template <class Q> void idle_check(benchmark::State& state) {
    counter c;
    Q q;
    // Due times start at 100000, far beyond the 5000 polled below, so the queue keeps its size
    // throughout.
    for (uint32_t i = 0; i < uint32_t(state.range(0)); ++i)
        q.add(make_member_delegate<&counter::tick>(&c), 100000 + scattered(i));
    for (auto _ : state)
        q.run_due(5000);
    benchmark::DoNotOptimize(c.n);
}

void delayed_add_run_ours(benchmark::State& s) {
    add_and_run<delayed_call_queue>(s);
}
void delayed_add_run_baseline(benchmark::State& s) {
    add_and_run<baseline_queue>(s);
}
void delayed_idle_check_ours(benchmark::State& s) {
    idle_check<delayed_call_queue>(s);
}
void delayed_idle_check_baseline(benchmark::State& s) {
    idle_check<baseline_queue>(s);
}

BENCHMARK(delayed_add_run_ours)->Arg(64)->Arg(1024);
BENCHMARK(delayed_add_run_baseline)->Arg(64)->Arg(1024);
BENCHMARK(delayed_idle_check_ours)->Arg(1000);
BENCHMARK(delayed_idle_check_baseline)->Arg(1000);

} // namespace
