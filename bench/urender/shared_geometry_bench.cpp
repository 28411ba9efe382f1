// Static parts drawn through the render device on the GPU layer (llvmpipe, surfaceless).
//
// shared_geometry: 5,000 small static parts (a box each) as command words. ours: the parts live in
// the shared geometry buffers on the device, so one stream setting serves every draw and each draw
// names its range; baseline: each part in a vertex and index buffer of its own, set before each of
// its draws. Both end with the same read-back, so the GPU's work is in both.
#include "bench/urender/plain_pass.h"
#include "platform/gpu/gpu.h"
#include "urender/device/device_geometry.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/render_words.h"
#include "urender/front/crender.h"
#include "urender/models/geometry_group.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace gpu = plat::gpu;

namespace {

// The count matches the grid in box(), 100 columns by 50 rows, so a larger count would need more
// rows to keep the boxes on screen.
constexpr uint32_t part_count = 5000;
constexpr uint32_t box_vertices = 8, box_triangles = 12;

// The positions are already clip coordinates, so the pass needs no matrix or other constant and
// the command words carry none.
const char* const geo_vs_text = R"(#version 450
layout(location = 0) in vec3 position;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(position, 1.0); }
)";
const char* const geo_ps_text = R"(#version 450
layout(location = 0) out vec4 target;
void main() { target = vec4(0.4, 0.6, 0.2, 1.0); }
)";
const gpu::shader_binding geo_vs_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0}};

// Only p is read by the vertex shader. rest pads the vertex to 32 bytes, and that size is given to
// the device along with the input layout.
struct vertex32 {
    float p[3];
    float rest[5];
};

// Owns everything both cases draw. The constructor fills the shared buffers and the per-part ones
// from the same boxes, records a set of command words for each side, and runs each set once. ok
// turns true only as its last step, so an early return at any point leaves the cases to skip.
struct geometry_scene {
    dx11_backend& d = render_device();
    bool ok = false;
    // True only when this scene initialised the device. The destructor then shuts it down, and
    // otherwise leaves it to whoever started it.
    bool owns_device = false;
    effect fx;
    shader_instance si;
    pass_state_block block;
    gpu::input_layout* il = nullptr;
    device_geometry store;
    shared_geometry* geo = nullptr;
    std::vector<ref_ptr<geometry_group>> groups;
    // Part i has its vertex buffer at 2 * i and its index buffer at 2 * i + 1. The baseline's
    // words hold the addresses of these elements, so the vector must not grow once build_words()
    // has run.
    std::vector<gpu::buffer*> own; // baseline: vertex, index per part
    std::vector<uint32_t> ours_words;
    // Each inner vector is one complete command buffer, closed by its own end word.
    std::vector<std::vector<uint32_t>> base_buffers, ours_buffers;
    gpu::texture* readback = nullptr;

    // Places part i in a grid cell and numbers its corners by bits: 1 is right, 2 is up, 4 is far.
    // Part 250 is column 50, row 2, so x is 0.0 and y is -0.874, and its corner 5 lies at x +
    // 0.01, y, depth 0.6. The cells are 0.019 by 0.038 apart, so boxes 0.01 wide never overlap.
    static void box(uint32_t i, vertex32* v, uint16_t* idx) {
        const float x = -0.95f + 1.9f * float(i % 100) / 100.0f, y = -0.95f + 1.9f * float(i / 100) / 50.0f;
        for (uint32_t c = 0; c < 8; ++c)
            v[c] =
                vertex32{{x + (c & 1 ? 0.01f : 0.0f), y + (c & 2 ? 0.01f : 0.0f), c & 4 ? 0.6f : 0.4f}, {}};
        const uint16_t faces[36] = {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 2, 4, 2, 6, 4,
                                    1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 3, 7, 6};
        std::memcpy(idx, faces, sizeof faces);
    }

    geometry_scene() {
        if (!d.is_initialised()) {
            g_render_options.width = 64;
            g_render_options.height = 64;
            render_front_end()->apply_options();
            if (!d.init()) return;
            g_backend = &d;
            owns_device = true;
        }
        gpu::device* dev = d.gpu_device();
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {geo_vs_text, geo_vs_table, 1});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {geo_ps_text, nullptr, 0});
        const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0}};
        il = dev->create_input_layout(e, 1, vs);
        // The 1 is the layout number that streams() writes after its command word, so the two must
        // stay equal.
        d.set_input_layout(1, il, sizeof(vertex32));
        block = plain_pass(dev, vs, ps);
        // fx and si are members, not heap objects. The reference held here keeps their counts
        // above zero when other holders let go.
        fx.add_ref();
        si.add_ref();
        si.fx = &fx;
        shader_technique t;
        t.technique = fx.add_technique("b", block);
        si.techniques.push_back(t);
        // The creation references go only now, because the input layout, the pass and the
        // technique above are built from these objects.
        block.raster->release();
        block.depth->release();
        vs->release();
        ps->release();

        // Room for exactly 40,000 vertices and 180,000 indices, with nothing to spare: a bigger
        // box or more parts must raise these figures and those given to shared_geometry together.
        if (!store.create(d, part_count * box_vertices, part_count * box_triangles * 3)) return;
        geo = new shared_geometry(&store, part_count * box_vertices, part_count * box_triangles * 3);
        vertex32 v[box_vertices];
        uint16_t idx[box_triangles * 3];
        for (uint32_t i = 0; i < part_count; ++i) {
            box(i, v, idx);
            ref_ptr<geometry_group> g = geo->alloc_group(str_shared(nullptr));
            if (!g) return;
            g->vertex_count = box_vertices;
            g->triangle_count = box_triangles;
            if (!geo->write_vertices(*g, v) || !geo->write_indices(*g, idx) || !geo->append(g.get())) return;
            groups.push_back(g);
            own.push_back(d.create_vertex_buffer_immutable(sizeof v, v));
            own.push_back(d.create_index_buffer_immutable(sizeof idx, idx));
            // Both pointers are checked after both were pushed, so the list may end with a null
            // entry, which the destructor skips.
            if (!own[own.size() - 1] || !own[own.size() - 2]) return;
        }
        // Starting from the target's own description keeps size and format equal, as a
        // whole-resource copy requires. A staging texture may have no bind flags, hence the zero.
        gpu::texture_desc td = d.base_color_target()->target_view->tex()->desc;
        td.use = gpu::usage::staging;
        td.bind = 0;
        readback = dev->create_texture(td, nullptr);
        build_words();
        // llvmpipe compiles its shader variants on first use: once here, outside the timings.
        lock_guard<named_lock> lk(render_lock(render_lock_rbackend));
        run(ours_buffers);
        run(base_buffers);
        ok = true;
    }
    // Also runs after a constructor that returned early, hence the null checks. The order follows
    // the dependencies: the groups, the shared_geometry that allocated them, the store it points
    // to, and the device last.
    ~geometry_scene() {
        if (readback) readback->release();
        for (gpu::buffer* b : own)
            if (b) b->release();
        groups.clear();
        delete geo;
        store.release();
        if (il) il->release();
        if (owns_device) {
            d.destroy();
            g_backend = nullptr;
        }
    }

    // Clears b, so a finished buffer must have been copied to its list first. Every buffer begins
    // here and so sets its effect itself.
    static void start(std::vector<uint32_t>& b, const shader_instance* s) {
        b.clear();
        uint32_t h[2];
        b.push_back(rcmd_word(rcmd_set_effect));
        rcmd_put_handle(h, s);
        b.insert(b.end(), {h[0], h[1], 0});
    }
    // Appends six words: the command, the layout number and two handles of two words. The baseline
    // passes the address of a buffer pointer, not the buffer, so that pointer must stay in place
    // for as long as the words are executed.
    static void streams(std::vector<uint32_t>& b, const void* vertices, const void* indices) {
        uint32_t h[2];
        b.push_back(rcmd_word(rcmd_set_streams));
        b.push_back(1);
        rcmd_put_handle(h, vertices);
        b.insert(b.end(), {h[0], h[1]});
        rcmd_put_handle(h, indices);
        b.insert(b.end(), {h[0], h[1]});
    }
    // Appends five words. The base vertex is added to each index, so every part can use indices 0
    // to 7: with a base of 24 they read vertices 24 to 31.
    static void draw(std::vector<uint32_t>& b, uint32_t base_vertex, uint32_t first_index) {
        b.insert(b.end(), {rcmd_word(rcmd_draw_indexed), rcmd_pack_draw(rcmd_triangle_list, box_triangles),
                           base_vertex, box_vertices, first_index});
    }

    void build_words() {
        std::vector<uint32_t> b;
        // ours: the shared pair once per buffer, then ranges.
        start(b, &si);
        streams(b, store.vertex_slot(), store.index_slot());
        for (const ref_ptr<geometry_group>& g : groups) {
            // A draw takes five words and the end word one, so the margin of 8 leaves room for
            // both before the buffer is closed.
            if (b.size() + 8 >= rcmd_buffer_words) {
                b.push_back(rcmd_end_word);
                ours_buffers.push_back(b);
                start(b, &si);
                streams(b, store.vertex_slot(), store.index_slot());
            }
            draw(b, g->vertex_offset, g->index_offset);
        }
        b.push_back(rcmd_end_word);
        ours_buffers.push_back(b);
        // baseline: each part's own pair before its draw.
        start(b, &si);
        for (uint32_t i = 0; i < part_count; ++i) {
            // Here a part takes eleven words, six for the streams and five for the draw, plus one
            // for the end word, hence the wider margin.
            if (b.size() + 14 >= rcmd_buffer_words) {
                b.push_back(rcmd_end_word);
                base_buffers.push_back(b);
                start(b, &si);
            }
            streams(b, &own[2 * i], &own[2 * i + 1]);
            draw(b, 0, 0);
        }
        b.push_back(rcmd_end_word);
        base_buffers.push_back(b);
    }

    // Plays one set of buffers as a whole frame. The caller must hold the backend render lock, as
    // the constructor and the benchmark loop do.
    void run(const std::vector<std::vector<uint32_t>>& buffers) {
        d.begin_frame();
        render_resource* t[4] = {d.base_color_target(), nullptr, nullptr, nullptr};
        d.set_targets(t);
        for (const std::vector<uint32_t>& w : buffers)
            d.execute(w.data());
        d.end_frame();
        d.gpu_context()->copy_resource(readback, d.base_color_target()->target_view->tex());
    }
};

// Built on the first call and shared by both cases, so the setup is paid once and stays outside
// the timed loops.
geometry_scene& the_geometry_scene() {
    static geometry_scene s;
    return s;
}

void shared_geometry_case(benchmark::State& state, bool shared) {
    geometry_scene& s = the_geometry_scene();
    if (!s.ok) {
        state.SkipWithError("no device");
        return;
    }
    // Taken after the_geometry_scene() has returned, because the scene's constructor takes the
    // same lock during its first run.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    for (auto _ : state)
        s.run(shared ? s.ours_buffers : s.base_buffers);
    // Counts parts, not frames: one iteration adds 5,000 items, so the reported rate is parts
    // drawn per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * part_count);
}

void shared_geometry_ours(benchmark::State& state) {
    shared_geometry_case(state, true);
}
void shared_geometry_baseline(benchmark::State& state) {
    shared_geometry_case(state, false);
}

BENCHMARK(shared_geometry_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(shared_geometry_baseline)->Unit(benchmark::kMillisecond);

} // namespace
