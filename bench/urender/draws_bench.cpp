// Draws through the render device on the GPU layer (llvmpipe, surfaceless).
//
// draws: 10,000 small draws as command words (set_effect, bind_texture, draw) over four pass blocks
// and eight textures, in runs as a sorted render list gives them. ours: the device's executor with
// its state filtering (and the GPU layer's own); baseline: the same draws applying every state to
// the GPU layer per draw with nothing filtered. Both end with the same read-back, so the GPU's work
// is in both. Counter: GL calls per draw.
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/render_words.h"
#include "urender/front/crender.h"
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

// Also the divisor of the gl_calls_per_draw counter in both benchmarks.
constexpr uint32_t draw_count = 10000;

// Positions arrive already in clip space and the depth is constant, so the draws need no constant
// buffers.
const char* const vs_text = R"(#version 450
layout(location = 0) in vec2 position;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(position, 0.5, 1.0); }
)";
// Fetches texel (0, 0) without filtering, so each triangle has the one colour of its texture.
const char* const ps_text = R"(#version 450
layout(location = 0) out vec4 target;
uniform sampler2D t_base;
void main() { target = texelFetch(t_base, ivec2(0, 0), 0); }
)";
const gpu::shader_binding vs_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0}};
const gpu::shader_binding ps_table[] = {{gpu::binding_kind::texture_sampler, "t_base", 0, 0, 0}};

// Everything both benchmarks draw with: the device, four pass blocks, eight textures and the
// prepared command buffers. ok turns true at the end of the constructor, so a device that fails to
// initialise leaves it false and the benchmarks skip.
struct scene {
    dx11_backend& d = render_device();
    bool ok = false;
    effect fx[4];
    shader_instance si[4];
    texture tex[8];
    gpu::buffer* vb = nullptr;
    gpu::input_layout* il = nullptr;
    pass_state_block blocks[4];
    std::vector<std::vector<uint32_t>> buffers;
    gpu::texture* readback = nullptr;

    scene() {
        // The target's size. Draws_baseline spells out the same 64 x 64 in its viewport, so the
        // two have to change together.
        g_render_options.width = 64;
        g_render_options.height = 64;
        render_front_end()->apply_options();
        if (!d.init()) return;
        g_backend = &d;
        gpu::device* dev = d.gpu_device();
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, vs_table, 1});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, ps_table, 1});
        const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32_float, 0, 0, false, 0}};
        il = dev->create_input_layout(e, 1, vs);
        // Registers the layout under id 1 with a stride of 8 bytes, two floats. The set_streams
        // command in build_words names this id.
        d.set_input_layout(1, il, 8);
        // 0.2 wide and high in a clip space of 2, which on 64 pixels is about 6 x 6, so little of
        // the time goes into filling pixels.
        const float tri[6] = {-0.1f, -0.1f, 0.1f, -0.1f, 0.0f, 0.1f};
        vb = d.create_vertex_buffer_immutable(sizeof tri, tri);
        for (uint32_t i = 0; i < 4; ++i) {
            gpu::rasterizer_desc rd;
            // The four blocks share their shaders and depth settings. The depth bias of 0 to 3 is
            // what makes each rasterizer state different, so a change of block is a real change of
            // state.
            rd.cull_mode = i & 1 ? gpu::cull::none : gpu::cull::back;
            rd.depth_bias = int32_t(i);
            gpu::depth_stencil_desc dd;
            dd.depth_enable = false;
            blocks[i].raster = dev->create_rasterizer_state(rd);
            blocks[i].depth = dev->create_depth_stencil_state(dd);
            blocks[i].shaders[pass_vertex] = vs;
            blocks[i].shaders[pass_pixel] = ps;
            // Effects and instances are members of this object and not heap allocations. The extra
            // reference, which the scene does not give back, stands for its own hold on them.
            fx[i].add_ref();
            si[i].add_ref();
            si[i].fx = &fx[i];
            shader_technique t;
            t.technique = fx[i].add_technique("b", blocks[i]);
            si[i].techniques.push_back(t);
            // The creation references are given up here while draws_baseline goes on using the
            // pointers in blocks, so it relies on the technique made above to hold the states.
            blocks[i].raster->release();
            blocks[i].depth->release();
        }
        for (uint32_t i = 0; i < 8; ++i) {
            tex[i].add_ref();
            uint8_t px[16 * 4];
            // Fills each texture with its own byte value, 0, 30, up to 210, over 4 x 4 texels of
            // four bytes.
            std::memset(px, int(i * 30), sizeof px);
            gpu::view* v = d.create_texture(2, texture_size{4, 4, 1, 0}, px);
            tex[i].set_shader_view(v);
            v->release();
        }
        vs->release();
        ps->release();
        // Starts from the target's own description so that size and format match for the copy,
        // then turns it into a staging texture with no bind flags.
        gpu::texture_desc rd = d.base_color_target()->target_view->tex()->desc;
        rd.use = gpu::usage::staging;
        rd.bind = 0;
        readback = dev->create_texture(rd, nullptr);
        build_words();
        // llvmpipe compiles its shader variants on first use: once here, outside the timings.
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        // The command buffers contain no set_targets, so the target has to be set before they are
        // executed.
        targets();
        for (const std::vector<uint32_t>& w : buffers)
            d.execute(w.data());
        finish();
        ok = true;
    }
    // Gives back what the scene took from the device (read-back, texture views, vertex buffer,
    // layout) before the device itself is destroyed.
    ~scene() {
        if (readback) readback->release();
        for (texture& t : tex)
            t.set_shader_view(nullptr);
        if (vb) vb->release();
        if (il) il->release();
        d.destroy();
        g_backend = nullptr;
    }

    // Runs of 16 draws share a pass block, runs of 4 a texture.
    static uint32_t block_of(uint32_t i) { return (i / 16) % 4; }
    // Draw 20 uses block 1 and texture 5. Over 10,000 draws this makes 625 runs of one block and
    // 2,500 runs of one texture, the repetition that state filtering can save on.
    static uint32_t texture_of(uint32_t i) { return (i / 4) % 8; }

    void build_words() {
        std::vector<uint32_t> b;
        // Each buffer opens by setting its own streams, so it does not depend on the one executed
        // before it. The last two words are a null handle, as these draws have no indices.
        auto start = [&] {
            b.clear();
            b.push_back(rcmd_word(rcmd_set_streams));
            b.push_back(1);
            uint32_t h[2];
            // Records the address of the member vb, not the buffer it points to. The scene must
            // therefore stay where it is as long as the words are used, which the static in
            // the_scene ensures.
            rcmd_put_handle(h, &vb);
            b.push_back(h[0]);
            b.push_back(h[1]);
            b.push_back(0);
            b.push_back(0);
        };
        start();
        for (uint32_t i = 0; i < draw_count; ++i) {
            // A draw is 12 words (4 for the effect, 5 for the texture, 3 for the draw) and the end
            // word makes 13. Adding a command to the loop means raising this number.
            if (b.size() + 13 >= rcmd_buffer_words) {
                b.push_back(rcmd_end_word);
                buffers.push_back(b);
                start();
            }
            uint32_t h[2];
            b.push_back(rcmd_word(rcmd_set_effect));
            // Unlike the stream slots, these handles are the addresses of the objects themselves:
            // the executor does not go through a slot to reach an instance or a texture.
            rcmd_put_handle(h, &si[block_of(i)]);
            b.insert(b.end(), {h[0], h[1], 0});
            b.push_back(rcmd_word(rcmd_bind_texture));
            rcmd_put_handle(h, &tex[texture_of(i)]);
            // The second word is filler that keeps the handle at the third and fourth operands,
            // where the executor looks for it.
            b.insert(b.end(), {0x1u, 0u, h[0], h[1]});
            b.push_back(rcmd_word(rcmd_draw));
            // Counts primitives, so 1 here is the same triangle that the baseline draws as 3
            // vertices.
            b.push_back(rcmd_pack_draw(rcmd_triangle_list, 1));
            b.push_back(0);
        }
        b.push_back(rcmd_end_word);
        buffers.push_back(b);
    }

    void targets() {
        render_resource* t[4] = {d.base_color_target(), nullptr, nullptr, nullptr};
        d.set_targets(t);
    }

    void finish() { d.gpu_context()->copy_resource(readback, d.base_color_target()->target_view->tex()); }
};

// Built on the first call, ahead of the caller's timed loop, and shared by both benchmarks. It is
// destroyed at program exit.
scene& the_scene() {
    static scene s;
    return s;
}

void draws_ours(benchmark::State& state) {
    scene& s = the_scene();
    if (!s.ok) {
        state.SkipWithError("no device");
        return;
    }
    // Held for the whole benchmark, so taking the lock is not part of the timing.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    gpu::context* ctx = s.d.gpu_context();
    uint64_t calls = 0, iterations = 0;
    for (auto _ : state) {
        s.d.begin_frame();
        s.targets();
        // Reset after the targets are set and read before end_frame, so the counter covers the
        // command buffers alone. The frame calls and the read-back are still part of the measured
        // time.
        ctx->reset_counters();
        for (const std::vector<uint32_t>& b : s.buffers)
            s.d.execute(b.data());
        calls += ctx->counters().calls;
        ++iterations;
        s.d.end_frame();
        s.finish();
    }
    // calls adds up over all iterations, hence the division by iterations times draws.
    state.counters["gl_calls_per_draw"] = double(calls) / double(iterations * draw_count);
}

void draws_baseline(benchmark::State& state) {
    scene& s = the_scene();
    if (!s.ok) {
        state.SkipWithError("no device");
        return;
    }
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    gpu::context* ctx = s.d.gpu_context();
    gpu::view* target = s.d.base_color_target()->target_view;
    uint64_t calls = 0, iterations = 0;
    // Eight bytes for the two floats of a position, the same stride the scene registers with its
    // layout.
    const uint32_t stride = 8, offset = 0;
    for (auto _ : state) {
        s.d.begin_frame();
        ctx->reset_counters();
        for (uint32_t i = 0; i < draw_count; ++i) {
            // Every state of the draw, sent whatever the last draw had.
            ctx->forget_applied();
            const pass_state_block& b = s.blocks[scene::block_of(i)];
            // The target is set again for each draw and counted with it, whereas draws_ours sets
            // it once before its counter starts.
            ctx->set_targets(1, &target, nullptr);
            ctx->set_viewport({0, 0, 64, 64, 0, 1});
            ctx->set_blend_state(b.blend, nullptr, 0xFFFFFFFF);
            ctx->set_depth_stencil_state(b.depth, b.stencil_ref);
            ctx->set_rasterizer_state(b.raster);
            ctx->set_shader(gpu::stage::vertex, b.shaders[pass_vertex]);
            ctx->set_shader(gpu::stage::pixel, b.shaders[pass_pixel]);
            ctx->set_topology(gpu::topology_triangles);
            ctx->set_input_layout(s.il);
            ctx->set_vertex_buffers(0, 1, &s.vb, &stride, &offset);
            // Taken straight from the texture, at pixel slot 0, without passing through the
            // device's bind_texture.
            gpu::view* v = s.tex[scene::texture_of(i)].shader_view;
            ctx->set_shader_views(gpu::stage::pixel, 0, 1, &v);
            ctx->draw(3, 0);
        }
        calls += ctx->counters().calls;
        ++iterations;
        s.d.end_frame();
        s.finish();
    }
    state.counters["gl_calls_per_draw"] = double(calls) / double(iterations * draw_count);
}

BENCHMARK(draws_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(draws_baseline)->Unit(benchmark::kMillisecond);

} // namespace
