// Task pool: what queueing and running a task costs against calling it inline, and whether more
// workers keep the aggregate throughput up (they must not lose it to lock traffic or wake-ups).
#include "core/taskpool/taskpool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

void empty_task(void*) {}

// The pool starts logical_processors - 4 workers.
constexpr uint32_t processors_for(int workers) {
    return uint32_t(workers) + 4;
}

constexpr int batch = 1024;

// Pushes a batch of empty tasks and drains: the pushing thread helps, like the main thread does
// while it waits for the frame.
void run_batches(benchmark::State& state, int workers) {
    taskpool pool;
    pool.start_workers(processors_for(workers));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            pool.push(task{&empty_task, &pool});
        pool.drain();
    }
    pool.stop_workers();
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

void taskpool_empty_task_ours(benchmark::State& state) {
    run_batches(state, int(state.range(0)));
}

// The same calls made inline, through a pointer the compiler cannot see through.
void taskpool_empty_task_baseline(benchmark::State& state) {
    void (*volatile fn)(void*) = &empty_task;
    int dummy = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            fn(&dummy);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

BENCHMARK(taskpool_empty_task_ours)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(taskpool_empty_task_baseline)->Arg(1)->UseRealTime();

// Four workers against one on the same empty tasks: the pool's own cost only, so lock traffic and
// wake-ups that more workers bring show here undiluted. Ours / baseline must stay at or below 1.
void taskpool_empty_workers_ours(benchmark::State& state) {
    run_batches(state, int(state.range(0)));
}

void taskpool_empty_workers_baseline(benchmark::State& state) {
    run_batches(state, 1);
}

BENCHMARK(taskpool_empty_workers_ours)->Arg(4)->UseRealTime();
BENCHMARK(taskpool_empty_workers_baseline)->Arg(4)->UseRealTime();

// Four workers against one on the same batches of short jobs (about a microsecond of arithmetic,
// like one batch of visual records): ours / baseline must stay at or below 1.
void short_job(void* arg) {
    uint64_t x = reinterpret_cast<uintptr_t>(arg) | 1;
    for (int i = 0; i < 300; ++i)
        x = x * 6364136223846793005ull + 1442695040888963407ull;
    benchmark::DoNotOptimize(x);
}

void run_job_batches(benchmark::State& state, int workers) {
    taskpool pool;
    pool.start_workers(processors_for(workers));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            pool.push(task{&short_job, reinterpret_cast<void*>(uintptr_t(i))});
        pool.drain();
    }
    pool.stop_workers();
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

void taskpool_workers_ours(benchmark::State& state) {
    run_job_batches(state, int(state.range(0)));
}

void taskpool_workers_baseline(benchmark::State& state) {
    run_job_batches(state, 1);
}

BENCHMARK(taskpool_workers_ours)->Arg(4)->UseRealTime();
BENCHMARK(taskpool_workers_baseline)->Arg(4)->UseRealTime();

// One task's whole trip through an idle pool, against handing the same call to an idle thread of
// our own: the pusher waits (without helping) until a worker has woken, run it and said so. The
// pool's queueing, wake-up and batch bookkeeping must cost at most twice a bare hand-over.
void signal_done(void* done) {
    static_cast<semaphore*>(done)->release();
}

void taskpool_one_task_ours(benchmark::State& state) {
    taskpool pool;
    pool.start_workers(processors_for(1));
    semaphore done;
    for (auto _ : state) {
        pool.push(task{&signal_done, &done});
        done.wait();
    }
    pool.stop_workers();
}

void taskpool_one_task_baseline(benchmark::State& state) {
    semaphore go, done;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (;;) {
            go.wait();
            if (stop.load(std::memory_order_relaxed)) return;
            void (*volatile fn)(void*) = &signal_done;
            fn(&done);
        }
    });
    for (auto _ : state) {
        go.release();
        done.wait();
    }
    stop.store(true, std::memory_order_relaxed);
    go.release();
    worker.join();
}

BENCHMARK(taskpool_one_task_ours)->UseRealTime();
BENCHMARK(taskpool_one_task_baseline)->UseRealTime();

} // namespace
