// The eye record of characters as perception, hit reactions and the look logic read it.
//
// eye_record: 256 characters, each read by 8 readers a frame. Ours reads the record through its
// frame stamp, rebuilding it once per character and frame; the baseline rebuilds it at every read
// (the head's transform and the six rows under the character's lock).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "urender/models/render_model.h"

namespace {

constexpr int characters = 256;
constexpr int readers = 8;

struct bench_npc : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// A body whose head is a locator on a bone chain, so a rebuild walks the head's transform as a
// character's does.
struct head_model final : render_model {
    head_model() {
        sk = ref_ptr<skeleton>(new skeleton);
        sk->add_bone("root", bone_none, matrix::identity());
        sk->add_bone("spine", 0, matrix::identity());
        sk->add_bone("head", 1, matrix::identity());
        sk->add_locator(str_shared("loc_head"), str_shared("head"), vec4f{0.0f, 0.0f, 0.0f, 1.0f},
                        vec4f{0.0f, 0.12f, 0.05f, 1.0f});
        s = new skeleton_instance(sk.get());
    }
    ~head_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    skeleton_instance* s = nullptr;
    ref_ptr<skeleton> sk;
};

std::vector<std::unique_ptr<bench_npc>> make_characters() {
    std::vector<std::unique_ptr<bench_npc>> v;
    for (int i = 0; i < characters; ++i) {
        v.push_back(std::make_unique<bench_npc>());
        bench_npc& n = *v.back();
        n.world.m[3][0] = float(i);
        n.world.m[3][2] = float(i % 16);
        n.model = ref_ptr<render_model>(new head_model);
        n.head_locator = n.get_kinematics()->find_bone_id(str_shared("loc_head"));
    }
    return v;
}

// What a read costs without the stamp: the record made again from the head's transform.
vec4f rebuilt_eye(base_npc& n) {
    lock_guard<spin_lock> hold(n.eye_lock);
    matrix head;
    n.head_matrix(head);
    for (int r = 0; r < 3; ++r)
        n.eyes[r] = {head.m[r][0], head.m[r][1], head.m[r][2], 0.0f};
    n.eyes[3] = {n.world.m[3][0], n.world.m[3][1], n.world.m[3][2], 1.0f};
    n.eyes[4] = {head.m[3][0], head.m[3][1], head.m[3][2], 1.0f};
    n.eyes[5] = n.eyes[2];
    return n.eyes[4];
}

void eye_record_ours(benchmark::State& state) {
    auto npcs = make_characters();
    const uint32_t saved = g_engine.frame;
    for (auto _ : state) {
        ++g_engine.frame;
        float sum = 0.0f;
        for (auto& n : npcs)
            for (int r = 0; r < readers; ++r)
                sum += n->eye_row()->y;
        benchmark::DoNotOptimize(sum);
    }
    g_engine.frame = saved;
    state.SetItemsProcessed(int64_t(state.iterations()) * characters * readers);
}

void eye_record_baseline(benchmark::State& state) {
    auto npcs = make_characters();
    for (auto _ : state) {
        float sum = 0.0f;
        for (auto& n : npcs)
            for (int r = 0; r < readers; ++r)
                sum += rebuilt_eye(*n).y;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * characters * readers);
}

} // namespace

BENCHMARK(eye_record_ours);
BENCHMARK(eye_record_baseline);
