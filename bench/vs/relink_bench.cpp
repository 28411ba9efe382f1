// A reference's entities changing in a script of 500 blocks: the container stops every block whose
// outputs reach the reference (two passes), rebuilds the reference's kept list and starts those
// blocks again. Ours asks each block through its pins in place; the baseline asks the same question
// by gathering a block's output pins, then each pin's linked blocks, into std::vector temporaries.
#include "vs/blocks/entity_ref_blocks.h"
#include "vs/u_vs_core/vs_block.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t block_total = 500;

// Three outputs and one input; it counts its stops and starts.
struct chain_block final : vs_block {
    pin_output out[3];
    delegate in{this, nullptr};
    uint64_t switches = 0;
    void start() override { ++switches; }
    void stop() override { ++switches; }
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &in, "in"); }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        visit(user, &out[0], "out-0");
        visit(user, &out[1], "out-1");
        visit(user, &out[2], "out-2");
    }
};

// Block 0 is the reference; every block links its first output to the next block and its second
// to the one after; every tenth block links its third output to the reference.
struct script {
    vs_container c{nullptr};
    entity_ref* ref = new entity_ref;
    std::vector<chain_block*> blocks;
    script() {
        c.add_block(ref);
        for (uint32_t i = 1; i < block_total; ++i) {
            blocks.push_back(new chain_block);
            c.add_block(blocks.back());
        }
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            if (i + 1 < blocks.size()) blocks[i]->out[0].push(&blocks[i + 1]->in);
            if (i + 2 < blocks.size()) blocks[i]->out[1].push(&blocks[i + 2]->in);
            if (i % 10 == 0) blocks[i]->out[2].push(&ref->connection);
        }
    }
};

void relink_container_ours(benchmark::State& state) {
    script s;
    for (auto _ : state)
        s.c.refresh_group(s.ref);
    benchmark::DoNotOptimize(s.blocks[0]->switches);
}

bool linked_with_temporaries(vs_block* b, const vs_block* other) {
    std::vector<pin_output*> pins;
    b->enumerate_outputs(
        [](void* u, void* pin, const char*) {
            static_cast<std::vector<pin_output*>*>(u)->push_back(static_cast<pin_output*>(pin));
        },
        &pins);
    for (pin_output* p : pins) {
        std::vector<vs_block*> reached;
        for (uint32_t i = 0; i < p->size(); ++i)
            reached.push_back(vs_block::linked_block(p->entry(i)));
        if (std::find(reached.begin(), reached.end(), other) != reached.end()) return true;
    }
    return false;
}

void relink_container_baseline(benchmark::State& state) {
    script s;
    for (auto _ : state) {
        auto linked = [&s](vs_block* b) { return b != s.ref && linked_with_temporaries(b, s.ref); };
        for (uint32_t i = 0; i < s.c.block_count(); ++i)
            if (linked(s.c.block_at(i))) s.c.block_at(i)->stop();
        for (uint32_t i = 0; i < s.c.block_count(); ++i)
            if (linked(s.c.block_at(i))) s.c.block_at(i)->stop();
        s.ref->rebuild();
        for (uint32_t i = 0; i < s.c.block_count(); ++i)
            if (linked(s.c.block_at(i))) s.c.block_at(i)->start();
    }
    benchmark::DoNotOptimize(s.blocks[0]->switches);
}

} // namespace

BENCHMARK(relink_container_ours);
BENCHMARK(relink_container_baseline);
