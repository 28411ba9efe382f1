// Command lookup by name: the console's sorted table (binary search under its lock) against a
// std::map of names under a mutex, over a table the size of the game's (about 600 commands), and
// a whole line through execute (normalise, echo, look up, run) for scale.
#include "core/console/cmd_base.h"
#include "core/console/console.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct bench_cmd : cmd_base {
    explicit bench_cmd(const char* n) : cmd_base(n, cmd_enabled) {}
    void execute(const char*) override { ++runs; }
    int runs = 0;
};

struct command_set {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<bench_cmd>> cmds;
    std::map<std::string, cmd_base*> by_name;
    command_set() {
        const char* prefixes[] = {"r_", "s_", "g_", "ai_", "stats_", "net_", "ph_", "ui_"};
        for (int i = 0; i < 600; ++i) {
            char n[64];
            snprintf(n, sizeof n, "%sbench_var_%03d", prefixes[i % 8], i * 7 % 600);
            names.emplace_back(n);
        }
        for (const std::string& n : names) {
            cmds.push_back(std::make_unique<bench_cmd>(n.c_str()));
            by_name[n] = cmds.back().get();
        }
    }
};

command_set& commands() {
    static command_set s;
    return s;
}

void console_find_ours(benchmark::State& state) {
    command_set& s = commands();
    console* c = console::instance();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c->find(s.names[i].c_str()));
        i = (i + 97) % s.names.size();
    }
}

void console_find_baseline(benchmark::State& state) {
    command_set& s = commands();
    std::recursive_mutex m;
    size_t i = 0;
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> g(m);
        const auto it = s.by_name.find(s.names[i]);
        benchmark::DoNotOptimize(it->second);
        i = (i + 97) % s.names.size();
    }
}

void console_execute_line(benchmark::State& state) {
    command_set& s = commands();
    console* c = console::instance();
    std::vector<std::string> lines;
    for (const std::string& n : s.names)
        lines.push_back("  " + n + "   42\tfoo ;rest");
    size_t i = 0;
    for (auto _ : state) {
        c->execute_line(lines[i].c_str());
        i = (i + 97) % lines.size();
    }
}

BENCHMARK(console_find_ours);
BENCHMARK(console_find_baseline);
BENCHMARK(console_execute_line);

} // namespace
