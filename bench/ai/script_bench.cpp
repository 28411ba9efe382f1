// Script switches: 64 script tasks switching 10,000 times among the built-in scripts by id. Ours
// finds the record by id and points at it; the baseline's tasks copy the script's parts and values
// into a record of their own at every switch.
#include <benchmark/benchmark.h>

#include <vector>

#include "ai/scripts/ai_script_registry.h"
#include "ai/tasks/scripted_task.h"

namespace {

struct bench_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem = 0;
    uint8_t inner = 0;
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem; }
    uint8_t& task_inner_state() override { return inner; }
    uint32_t task_now() const override { return 100000; }
};

struct crowd {
    bench_brain brain[64];
    brain_task_list list[64];
    scripted_task task[64];
    crowd() {
        for (int i = 0; i < 64; ++i) {
            list[i].set_brain(&brain[i]);
            list[i].add(&task[i]);
            list[i].set_current_index(0);
        }
    }
};

// The id of switch n: every built-in script in turn, the tasks out of step.
uint8_t id_of_switch(uint32_t n, uint32_t task) {
    return uint8_t((n * 7u + task * 13u) % 250u + 1u);
}

void script_switch_ours(benchmark::State& state) {
    static crowd c;
    ai_script_registry::instance();
    for (auto _ : state) {
        for (uint32_t n = 0; n < 10000; ++n) {
            const uint32_t t = n & 63u;
            c.task[t].switch_script(id_of_switch(n, t));
        }
        benchmark::DoNotOptimize(c.task[0].script());
    }
}

void script_switch_baseline(benchmark::State& state) {
    static crowd c;
    static ai_script own[64];
    ai_script_registry& r = ai_script_registry::instance();
    for (auto _ : state) {
        for (uint32_t n = 0; n < 10000; ++n) {
            const uint32_t t = n & 63u;
            const ai_script* from = r.find(id_of_switch(n, t));
            ai_script& mine = own[t];
            mine.reset(from->id);
            mine.name = from->name;
            for (const ai_part& p : from->parts)
                mine.parts_push_back(p);
            mine.interrupts = from->interrupts;
            mine.neg_interrupts = from->neg_interrupts;
            c.task[t].set_script(&mine);
        }
        benchmark::DoNotOptimize(c.task[0].script());
    }
}

BENCHMARK(script_switch_ours);
BENCHMARK(script_switch_baseline);

} // namespace
