// One frame of 1000 animators over a 30-node graph of nested states and motion sources: each
// animator's step (first pass, second pass, root extraction) and its pose recording. Ours runs the
// step as the animators do, the first pass packing each animator's records into one arena; the
// baseline runs the same code with the packing skipped, the records left where the heap put them
// as the animators started and started again among their entities' other allocations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/data/motion_writer.h"
#include "animation/graph/anim_graph.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/state_node.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "core/memory/global_heap.h"

namespace {

constexpr uint32_t animators = 1000;
constexpr uint32_t depth = 5;             // nested states on the active path
constexpr uint32_t sources_per_state = 5; // 5 states and 25 sources: 30 nodes

motion* walking(uint32_t frames, float phase) {
    motion_desc d;
    d.bone_count = 8;
    d.frame_count = frames;
    d.flags = motion_flag_looped;
    d.accrue = d.falloff = 4.0f;
    for (uint16_t b = 1; b < 8; ++b) {
        motion_bone_desc bd;
        bd.bone = b;
        bd.rotation.kind = track_constant;
        bd.rotation.comps = 4;
        for (float v : {0.0f, 0.1f * phase, 0.0f, 1.0f})
            bd.rotation.values.push_back(v);
        d.bones.push_back(static_cast<motion_bone_desc&&>(bd));
    }
    d.has_root = true;
    d.root_translation.kind = track_float_keys;
    d.root_translation.comps = 3;
    for (float t : {0.0f, 0.5f, 1.0f, 1.5f}) {
        d.root_translation.times.push_back(t);
        for (float v : {0.0f, 0.0f, 1.4f * t})
            d.root_translation.values.push_back(v);
    }
    d.events.push_back(motion_event{0.25f, str_shared("step_l"), 1});
    d.events.push_back(motion_event{0.75f, str_shared("step_r"), 2});
    u_vector32<uint8_t> bytes;
    if (!motion_write(d, bytes)) return nullptr;
    return motion::load(bytes.data(), bytes.size(), "bench");
}

const char* name(const char* prefix, uint32_t i) {
    static char text[16];
    std::snprintf(text, sizeof text, "%s%u", prefix, unsigned(i));
    return text;
}

struct world {
    ref_ptr<skeleton> skel{new skeleton};
    state_node* root = nullptr;
    world() {
        skel->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
        for (uint16_t b = 1; b < 8; ++b)
            skel->add_bone(str_shared(name("b", b)), uint16_t(b - 1), {0, 0, 0, 1}, {0, 0.1f, 0, 0});
        skel->create_motion_set();
        for (uint32_t m = 0; m < 4; ++m)
            skel->motions()->add(str_shared(name("m", m)), walking(30 + m * 6, float(m)));
        // Each state holds its sources and the next state; the innermost plays its first source.
        state_node* outer = nullptr;
        for (uint32_t level = 0; level < depth; ++level) {
            auto* s = new state_node;
            motion_source_node* first = nullptr;
            for (uint32_t k = 0; k < sources_per_state; ++k) {
                auto* src = new motion_source_node;
                src->set_motion(uint16_t((level + k) % 4), str_shared("m"));
                src->set_flags(source_looped | source_root_wanted, 0);
                s->nodes().add(src);
                if (!first) first = src;
            }
            if (!outer) {
                root = s;
            } else {
                outer->nodes().add(s);
                outer->set_entry(s);
            }
            if (level + 1 == depth) s->set_entry(first);
            outer = s;
        }
    }
    ~world() { destroy_anim_graph(root); }
};

struct crowd {
    world w;
    std::vector<anim_graph_state> states{animators};
    std::vector<std::unique_ptr<pose_program>> programs;
    uint32_t now = 1000;
    bool pack;

    explicit crowd(bool packed) : pack(packed) {
        for (uint32_t i = 0; i < animators; ++i)
            programs.push_back(std::make_unique<pose_program>());
        // The animators start over four frames, as a level's characters come into view, each
        // beside the other allocations of its entity (kept until the end).
        for (uint32_t f = 1; f <= 4; ++f)
            step(f, true);
        // Then the states change a while: characters in a shuffled order start their graphs again
        // (the stand-in for entering new states), each beside a new allocation of its entity.
        uint32_t seed = 12345;
        std::vector<uint32_t> order(animators);
        for (uint32_t round = 0; round < 3; ++round) {
            for (uint32_t i = 0; i < animators; ++i)
                order[i] = i;
            for (uint32_t i = animators - 1; i > 0; --i) {
                seed = seed * 1664525u + 1013904223u;
                std::swap(order[i], order[(seed >> 8) % (i + 1)]);
            }
            for (uint32_t k = 0; k < animators / 2; ++k) {
                anim_graph_state& st = states[order[k]];
                anim_graph_stop(w.root, st, now, context());
                if (!pack) start(st, now);
                neighbours.push_back(mem_alloc_aligned(64 + 32 * (order[k] % 8), 16, "entity"));
            }
            step();
        }
    }
    // The baseline's start: the records where the heap puts them, never packed by a step.
    void start(anim_graph_state& st, uint32_t at) {
        anim_context c = context();
        c.storage = &st.storage;
        w.root->start_instance(&st.storage.root, at, c, str_shared());
        st.storage.arena_valid = 1;
    }
    anim_context context() const {
        anim_context c;
        c.skeleton_desc = w.skel.get();
        c.now_ms = now;
        return c;
    }
    // One frame of the animators started by the given frame (i % 4 below it).
    void step(uint32_t started = 4, bool starting = false) {
        const uint32_t from = now;
        now += 33;
        const anim_bone_mask all = anim_bone_mask::first(8);
        for (uint32_t i = 0; i < animators; ++i) {
            if (i % 4 >= started) continue;
            anim_graph_state& st = states[i];
            if (!pack) {
                // The baseline's records stay where the heap put them: the step sees its arena as
                // current.
                if (!st.storage.root) start(st, from);
                st.storage.arena_valid = 1;
            }
            uint32_t to = now;
            anim_graph_step(w.root, st, from, to, context(), nullptr);
            pose_program& p = *programs[i];
            p.clear();
            p.record_set_mask(all);
            if (st.storage.root) w.root->evaluate_pose(st.storage.root, all, context(), p);
            benchmark::DoNotOptimize(p.size());
            if (starting && i % 4 == started - 1) neighbours.push_back(mem_alloc_aligned(384, 16, "entity"));
        }
    }
    ~crowd() {
        for (anim_graph_state& st : states)
            anim_graph_stop(w.root, st, now, context());
        for (void* p : neighbours)
            mem_free(p);
    }
    std::vector<void*> neighbours;
};

void run(benchmark::State& state, bool packed) {
    crowd c(packed);
    for (auto _ : state)
        c.step();
    state.SetItemsProcessed(int64_t(state.iterations()) * animators);
}

void graph_step_ours(benchmark::State& state) {
    run(state, true);
}

void graph_step_baseline(benchmark::State& state) {
    run(state, false);
}

} // namespace

BENCHMARK(graph_step_ours);
BENCHMARK(graph_step_baseline);
