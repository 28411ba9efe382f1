// Instanced batches.
//
// instances: 300 copies of one static part with their own transforms in the camera's main list,
// drawn by the grouping drawer in full shading and the words executed on a device that only adds
// its arguments up. ours: the part's technique is flagged "instancing" (two instanced draws, each
// instance a 64-byte record of the frame's data); baseline: the same technique without the flag
// (a world, a light constant and a draw per copy).
#include "urender/device/backend_api.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/models/visual.h"
#include "urender/scene/render_lists.h"
#include "urender/shaders/shader_instance.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

backend_api* bench_summing_device();
uint64_t bench_device_sum();

namespace {

constexpr uint32_t copies = 300;

struct instance_scene {
    ref_ptr<shader_instance> sh{new shader_instance};
    ref_ptr<visual> part = create_visual(visual_static_part);
    std::vector<matrix_43T> transforms = std::vector<matrix_43T>(copies);

    explicit instance_scene(bool instancing) {
        shader_technique t;
        t.pass_state = 40;
        t.flags = instancing ? 2 : 0;
        sh->techniques.push_back(t);
        auto* p = static_cast<static_part*>(part.get());
        p->vertex_format = 3;
        p->vertices = 24;
        p->triangles = 12;
        part->shader = sh;
        for (uint32_t i = 0; i < copies; ++i) {
            std::memset(&transforms[i], 0, sizeof(matrix_43T));
            transforms[i].m[0][0] = transforms[i].m[1][1] = transforms[i].m[2][2] = 1.0f;
            transforms[i].m[0][3] = float(i);
        }
    }
    void fill(u_vector<render_item>& items) {
        for (uint32_t i = 0; i < copies; ++i) {
            render_item it;
            it.v = part.get();
            it.type = visual_static_part;
            it.batch_key = 40;
            it.transform = &transforms[i];
            it.metric = 1.0f;
            items.push_back(it);
        }
    }
};

void run(benchmark::State& state, bool instancing) {
    instance_scene s(instancing);
    rbackend backend; // serial, no device
    render_cmd_list list(backend);
    backend_api* d = bench_summing_device();
    std::vector<uint32_t> words(rcmd_buffer_words + 1);
    u_vector<render_item> items;
    // The frame's drawer, kept from frame to frame.
    list_drawer drawer(list);
    drawer.render_mode = 0;
    for (auto _ : state) {
        s.fill(items);
        drawer.draw_list_grouped(items);
        std::memcpy(words.data(), list.buffer(), list.position() * 4);
        words[list.position()] = rcmd_end_word;
        d->execute(words.data());
        benchmark::DoNotOptimize(bench_device_sum());
        list.submit();
    }
    state.SetItemsProcessed(state.iterations() * copies);
}

void instances_ours(benchmark::State& state) {
    run(state, true);
}
void instances_baseline(benchmark::State& state) {
    run(state, false);
}

BENCHMARK(instances_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(instances_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
