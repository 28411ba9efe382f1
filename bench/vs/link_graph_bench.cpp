// Making the links of a loaded script: 1000 blocks of three outputs and two inputs, 3000 links,
// through the graph's pins against the same walk over pins and pin lists kept in std::vector. Both
// start each round from empty pins and the same pending links.
#include "vs/u_vs_core/vs_block.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t blocks = 1000, links = 3000;

std::vector<vs_link> link_list() {
    std::vector<vs_link> v;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < links; ++i) {
        x = x * 1103515245u + 12345u;
        const uint32_t s = (x >> 8) % blocks, t = (x >> 4) % blocks;
        v.push_back(vs_link{int16_t(s), int16_t((x >> 20) % 3), int16_t(t), int16_t((x >> 24) % 2)});
    }
    return v;
}

struct pin_block final : vs_block {
    pin_output out[3];
    delegate in[2];
    pin_block() { in[0] = in[1] = delegate(this, nullptr); }
    void enumerate_inputs(pin_visitor visit, void* user) override {
        visit(user, &in[0], "in-0");
        visit(user, &in[1], "in-1");
    }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        visit(user, &out[0], "out-0");
        visit(user, &out[1], "out-1");
        visit(user, &out[2], "out-2");
    }
};

// A load clears the links-made flag; the benchmark clears it the same way each round.
struct relinked_graph : vs_container {
    relinked_graph() : vs_container(nullptr) {}
    void relink() {
        links_made_ = 0;
        make_links(0);
    }
};

void link_graph_ours(benchmark::State& state) {
    const std::vector<vs_link> pending = link_list();
    relinked_graph g;
    std::vector<pin_block*> all;
    for (uint32_t i = 0; i < blocks; ++i) {
        all.push_back(new pin_block);
        g.add_block(all.back());
    }
    for (auto _ : state) {
        for (pin_block* b : all)
            for (pin_output& p : b->out)
                p.reset();
        for (const vs_link& l : pending)
            g.add_pending_link(l);
        g.relink();
        benchmark::DoNotOptimize(all[0]->out[0].size());
    }
}

// The same blocks with std::vector pins and std::vector enumeration lists.
struct std_block {
    std::vector<delegate*> out[3];
    delegate in[2];
    virtual ~std_block() = default;
    virtual void enumerate_inputs(std::vector<void*>& v) {
        v.push_back(&in[0]);
        v.push_back(&in[1]);
    }
    virtual void enumerate_outputs(std::vector<void*>& v) {
        for (auto& o : out)
            v.push_back(&o);
    }
};

void link_graph_baseline(benchmark::State& state) {
    const std::vector<vs_link> pending = link_list();
    std::vector<std_block*> all;
    for (uint32_t i = 0; i < blocks; ++i)
        all.push_back(new std_block);
    std::vector<vs_link> queued;
    for (auto _ : state) {
        for (std_block* b : all)
            for (auto& p : b->out)
                p = {};
        queued.assign(pending.begin(), pending.end());
        for (const vs_link& l : queued) {
            const uint32_t s = uint32_t(int32_t(l.source)), t = uint32_t(int32_t(l.target));
            if (s >= all.size() || t >= all.size()) continue;
            std::vector<void*> outs, ins;
            all[s]->enumerate_outputs(outs);
            all[t]->enumerate_inputs(ins);
            const uint32_t o = uint32_t(int32_t(l.output)), i = uint32_t(int32_t(l.input));
            if (o >= outs.size() || i >= ins.size()) continue;
            static_cast<std::vector<delegate*>*>(outs[o])->push_back(static_cast<delegate*>(ins[i]));
        }
        queued.clear();
        queued.shrink_to_fit();
        benchmark::DoNotOptimize(all[0]->out[0].size());
    }
    for (std_block* b : all)
        delete b;
}

} // namespace

BENCHMARK(link_graph_ours);
BENCHMARK(link_graph_baseline);
