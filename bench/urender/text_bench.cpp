// Text output through the render device on the GPU layer (llvmpipe, surfaceless).
//
// text: 1,000 strings of 20 glyphs each frame. ours: the font queues them and draws them in
// batches of up to 340 glyphs; baseline: the same vertices written string by string, one draw per
// string, as text printers that draw at once do. Both record through the command list and execute
// on a device whose operations only add their arguments up and whose vertex buffer is memory: the
// engine's side of the work. Each case runs a second at least: the machine may be busy.
// text_gpu: the same on the GPU layer, ending with a read-back; llvmpipe's rasterising of the
// glyphs is most of that time, for both.
#include "core/files/memory_reader.h"
#include "bench/urender/plain_pass.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/fonts/cfont.h"
#include "urender/fonts/font_library.h"
#include "urender/front/crender.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/dynamic_vertex_buffer.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace gpu = plat::gpu;

// The device of the engine-side cases (summing_device.cpp).
backend_api* bench_summing_device();

namespace {

// The engine-side cases' device buffer: plain memory, so that every vertex reaches "device"
// storage as it would on a GPU (copied from the staging room, or written there directly).
class memory_dynamic_buffer final : public dynamic_vertex_buffer {
  public:
    // Allocated once at full size and never resized, so the address handed out by map_buffer()
    // stays the same.
    memory_dynamic_buffer() : bytes_(size_bytes) {}

  protected:
    // The flag is ignored: every mapping gives the same memory at once, with no waiting and no
    // fresh storage.
    uint8_t* map_buffer(bool) override { return bytes_.data(); }
    void unmap_buffer() override {}

  private:
    std::vector<uint8_t> bytes_;
};

// Together 20,000 glyphs, or 80,000 vertices, a frame.
constexpr uint32_t strings = 1000, glyphs_per_string = 20;

// Maps the 64 by 64 output to clip space: x = 48 becomes 48 / 32 - 1 = 0.5. Depth is fixed at 0.5,
// whatever z the vertex holds.
const char* const vs_text = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 uv;
layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_uv;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(position.xy / 32.0 - 1.0, 0.5, 1.0); v_color = color; v_uv = uv; }
)";
// Samples no texture but scales the colour by u, so the scene can draw without a font texture.
const char* const ps_text = R"(#version 450
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 target;
void main() { target = v_color * v_uv.x; }
)";
// The second number in each row is the shader location, so the rows must follow the locations
// declared in vs_text.
const gpu::shader_binding vs_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                        {gpu::binding_kind::input, "COLOR", 1, 0, 0},
                                        {gpu::binding_kind::input, "TEXCOORD", 2, 0, 0}};

// Serves as the font's host, so the font gets its command list and output size from the overrides
// below. The font's batches and draw_one() record into the same list, with the same glyph table
// and shader instance, so the two sides differ only in how they write and draw the vertices.
struct text_scene final : font_host {
    dx11_backend& d = render_device();
    bool ok = false;
    effect fx;
    shader_instance si;
    pass_state_block block;
    gpu::input_layout* il = nullptr;
    gpu::texture* readback = nullptr;
    rbackend* backend = nullptr;
    render_cmd_list* list = nullptr;
    ref_ptr<font_desc> desc;
    ref_ptr<cfont> font;
    std::vector<std::string> texts;

    text_scene() {
        // The size must be in the options before they are applied and the device is initialised
        // from them. It has to agree with output_size() and with the division in vs_text.
        g_render_options.width = 64;
        g_render_options.height = 64;
        render_front_end()->apply_options();
        if (!d.init()) return;
        g_backend = &d;
        gpu::device* dev = d.gpu_device();
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, vs_table, 3});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, nullptr, 0});
        // Position at 0, packed colour at 12 and texture coordinates at 16 make 24 bytes, the
        // stride given below and the six floats draw_one() writes per vertex.
        const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0},
                                        {"COLOR", 0, gpu::format::r8g8b8a8_unorm, 0, 12, false, 0},
                                        {"TEXCOORD", 0, gpu::format::r32g32_float, 0, 16, false, 0}};
        il = dev->create_input_layout(e, 3, vs);
        d.set_input_layout(font_vertex_layout, il, 24);
        block = plain_pass(dev, vs, ps);
        fx.add_ref();
        si.add_ref();
        si.fx = &fx;
        shader_technique t;
        // The baseline selects this technique by name through set_effect(), so the spelling must
        // match there.
        t.name = str_shared("normal");
        t.technique = fx.add_technique("normal", block);
        si.techniques.push_back(t);
        block.raster->release();
        block.depth->release();
        vs->release();
        ps->release();
        gpu::texture_desc tdesc = d.base_color_target()->target_view->tex()->desc;
        tdesc.use = gpu::usage::staging;
        tdesc.bind = 0;
        readback = dev->create_texture(tdesc, nullptr);

        desc = ref_ptr<font_desc>(new font_desc);
        desc->name = str_shared("bench");
        desc->line_height = 8.0f;
        // Glyph rectangles are in texels of a 256 by 256 sheet, and this scale turns them into
        // texture coordinates.
        desc->inv_scale = vec2f{1.0f / 256.0f, 1.0f / 256.0f};
        // Lays the glyphs out 32 to a row in cells of 8 texels: 'A' is 65, so column 1, row 2, at
        // (8, 16).
        for (uint32_t i = 0; i < 128; ++i)
            desc->glyphs.push_back(font_glyph{int16_t(i % 32 * 8), int16_t(i / 32 * 8), 6, 8, 0, 0, 1});
        // The slots are plain pointers to one shared instance, so each takes a reference of its
        // own.
        for (shader_instance*& e : desc->effects) {
            si.add_ref();
            e = &si;
        }
        font = ref_ptr<cfont>(new cfont(*this, desc.get()));
        // Each string starts one letter after the one before and wraps past 'Z': string 0 runs
        // from A to T, string 25 starts with Z, A, B.
        for (uint32_t s = 0; s < strings; ++s) {
            std::string t;
            for (uint32_t g = 0; g < glyphs_per_string; ++g)
                t.push_back(char('A' + (s + g) % 26));
            texts.push_back(t);
        }
        backend = new rbackend;
        list = new render_cmd_list(*backend);
        ok = true;
    }
    // The font goes before the description it was made from, and the list before the backend it
    // refers to. The device is destroyed last, after the objects created on it are released.
    ~text_scene() {
        font.reset();
        desc.reset();
        delete list;
        delete backend;
        if (readback) readback->release();
        if (il) il->release();
        d.destroy();
        g_backend = nullptr;
    }

    ref_ptr<memory_reader> read_file(const char*) override { return {}; }
    const char* language() override { return "us"; }
    ref_ptr<texture> texture_by_name(const char*) override { return {}; }
    shader_instance* shader_by_name(const char*, const char*) override { return nullptr; }
    void load_secondary_table(const char*) override {}
    void release_secondary_table() override {}
    // Valid only once the constructor has finished, because list is still null while the font is
    // being created.
    render_cmd_list& commands() override { return *list; }
    void output_size(float* w, float* h) override { *w = 64.0f, *h = 64.0f; }
    float horizontal_scale() override { return 1.0f; }
    uint32_t frame() override { return 0; }
    bool output_active() override { return true; }
    bool stereo_active() override { return false; }
    uint32_t char_for_index(uint32_t) override { return 0; }

    // Used by the GPU cases alone; the engine-side cases have no frame or target to set.
    void begin() {
        d.begin_frame();
        render_resource* t[4] = {d.base_color_target(), nullptr, nullptr, nullptr};
        d.set_targets(t);
    }
    // The recorded commands must be submitted while the frame is still open, and the copy then
    // takes the finished target.
    void end() {
        list->submit();
        d.end_frame();
        d.gpu_context()->copy_resource(readback, d.base_color_target()->target_view->tex());
    }

    // One string's quads, written and drawn on their own.
    void draw_one(const char* text, float x, float y) {
        // Receives the position of the reserved run in the dynamic buffer, counted in vertices,
        // which the draw needs as its base.
        uint32_t first = 0;
        const uint32_t count = uint32_t(std::strlen(text));
        auto* v = static_cast<float*>(list->reserve_data(count * 4, 24, &first));
        // When no room is given the string is dropped: nothing is committed or drawn.
        if (!v) return;
        const font_desc& f = *desc;
        uint32_t n = 0;
        for (const char* c = text; *c; ++c) {
            // The table has 128 entries, so the text must be plain ASCII. The cast keeps a
            // negative char from becoming a negative index.
            const font_glyph& g = f.glyphs[uint8_t(*c)];
            const float l = x + g.xoffset, r = l + g.width, tp = y + g.yoffset, b = tp + g.height;
            // A glyph at texel 8 with a width of 6 runs from u = 8 / 256 = 0.03125 to 14 / 256 =
            // 0.0546875.
            const float ul = g.x * f.inv_scale.x, vt = g.y * f.inv_scale.y;
            const float ur = ul + g.width * f.inv_scale.x, vb = vt + g.height * f.inv_scale.y;
            // Left bottom, left top, right bottom, right top: the shared quad index buffer relies
            // on a fixed corner order, so these rows can't be swapped freely.
            const float corners[4][4] = {{l, b, ul, vb}, {l, tp, ul, vt}, {r, b, ur, vb}, {r, tp, ur, vt}};
            const uint32_t colour = 0xFFFFFFFF;
            for (const auto& q : corners) {
                v[0] = q[0], v[1] = q[1], v[2] = 0.0f;
                // Copies the colour's bits unchanged into a float slot. An assignment would
                // convert the number and destroy the four packed bytes.
                std::memcpy(&v[3], &colour, 4);
                v[4] = q[2], v[5] = q[3];
                v += 6;
            }
            x += g.xadvance;
            n += 4;
        }
        // Must come before the draw that reads these vertices. n equals the reserved count, as
        // both count the characters up to the terminator.
        list->commit_data(n, 24);
        list->set_streams(font_vertex_layout, list->dynamic_buffer_handle(), list->quad_index_buffer());
        // Two triangles for every four vertices: 20 glyphs give 80 vertices and 40 triangles. The
        // quad indices start at 0 each time, and first moves them to this string's vertices.
        list->draw_indexed(4, first, n, 0, n / 2);
    }
};

text_scene& the_scene() {
    static text_scene s;
    return s;
}

// The engine-side form swaps the global backend for the summing device while the loop runs; the
// GPU form keeps the real one and wraps each iteration in a frame.
template <bool gpu_side> void run_ours(benchmark::State& state) {
    text_scene& s = the_scene();
    if (!s.ok) return state.SkipWithError("no device");
    // Read after the_scene(), whose constructor sets g_backend on the first call. Read earlier, it
    // could hold the value from before that.
    backend_api* device = g_backend;
    memory_dynamic_buffer memory;
    if (!gpu_side) {
        g_backend = bench_summing_device();
        g_backend->dynamic_vb = &memory;
    }
    for (auto _ : state) {
        if (gpu_side) s.begin();
        // print_at() only queues; the draw() after the loop turns the queue into batches. The
        // positions wrap to stay in the small target: string 123 goes to (3, 23).
        for (uint32_t i = 0; i < strings; ++i)
            s.font->print_at(float(i % 40), float(i % 50), "%s", s.texts[i].c_str());
        s.font->draw(0, false);
        if (gpu_side)
            s.end();
        else
            s.list->submit();
    }
    // memory is local to this function, so the device must let go of it before returning. This has
    // to precede the restore below, or it would clear the real device's buffer instead.
    if (!gpu_side) g_backend->dynamic_vb = nullptr;
    g_backend = device;
}

// Uses the same device swap as run_ours(), but each string gets its own reservation, stream
// setting and draw call.
template <bool gpu_side> void run_baseline(benchmark::State& state) {
    text_scene& s = the_scene();
    if (!s.ok) return state.SkipWithError("no device");
    backend_api* device = g_backend;
    memory_dynamic_buffer memory;
    if (!gpu_side) {
        g_backend = bench_summing_device();
        g_backend->dynamic_vb = &memory;
    }
    for (auto _ : state) {
        if (gpu_side) s.begin();
        // Set once a frame, not per string, so the baseline isn't charged for repeated effect
        // changes.
        s.list->set_effect(&s.si, "normal");
        // Room for the longest text plus its terminator; snprintf cuts off anything longer.
        char line[font_text_limit + 1];
        for (uint32_t i = 0; i < strings; ++i) {
            // Formatted like the font's own output, then drawn at once.
            std::snprintf(line, sizeof line, "%s", s.texts[i].c_str());
            s.draw_one(line, float(i % 40), float(i % 50));
        }
        if (gpu_side)
            s.end();
        else
            s.list->submit();
    }
    // Detached before the restore, for the same reason as in run_ours().
    if (!gpu_side) g_backend->dynamic_vb = nullptr;
    g_backend = device;
}

void text_ours(benchmark::State& state) {
    run_ours<false>(state);
}
void text_baseline(benchmark::State& state) {
    run_baseline<false>(state);
}
void text_gpu_ours(benchmark::State& state) {
    run_ours<true>(state);
}
void text_gpu_baseline(benchmark::State& state) {
    run_baseline<true>(state);
}

BENCHMARK(text_ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(text_baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(text_gpu_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(text_gpu_baseline)->Unit(benchmark::kMillisecond);

} // namespace
