#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_services.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/shaders/shader_manager.h"
#include "urender/video/video_quad.h"

#include <cstring>
#include <new>

namespace gpu = plat::gpu;

namespace {

// The overlay's vertices keep to the top of the dynamic buffer, clear of the frame's.
constexpr uint32_t video_overlay_data_bytes = 0x20000;

// The overlay's recorder, on a backend of its own that never starts a thread: each of its submits
// executes at once on the video thread, inside the device lock the present holds.
render_cmd_list& video_overlay_commands() {
    static rbackend backend;
    static render_cmd_list list(backend, render_cmd_list::dynamic_bytes - video_overlay_data_bytes);
    return list;
}

} // namespace

// The GPU layer maps textures only through a CPU copy, so the frame is filled in memory and goes up
// with one update.
struct dx11_backend::video_context {
    uint32_t width = 0, height = 0;
    uint8_t* image = nullptr;
    gpu::texture* tex = nullptr;
    gpu::view* view = nullptr;
    gpu::buffer* vertices = nullptr;
    shader_instance* shader = nullptr;
    uint32_t technique = 0;
    gpu::input_layout* layout = nullptr;
};

uint32_t dx11_backend::video_width(const video_context* c) const {
    return c ? c->width : 0;
}
uint32_t dx11_backend::video_height(const video_context* c) const {
    return c ? c->height : 0;
}

dx11_backend::video_context* dx11_backend::create_video_context(uint32_t width, uint32_t height) {
    auto* c = new (std::nothrow) video_context;
    bool ok = c && dev_ && width && height;
    if (ok) {
        c->width = width;
        c->height = height;
        c->image = static_cast<uint8_t*>(
            global_heap::instance()->realloc(nullptr, size_t(width) * height * 4, 16, "video"));
        c->shader = shader_manager::instance().request("video", "", 0, -1, "video");
        const uint8_t t = c->shader ? c->shader->technique_by_name("normal") : shader_instance::no_technique;
        const effect_technique* technique =
            t == shader_instance::no_technique
                ? nullptr
                : static_cast<const effect_technique*>(c->shader->techniques[t].technique);
        c->technique = t;
        gpu::shader* vs = technique && !technique->passes.empty()
                              ? technique->passes[0].block.shaders[pass_vertex]
                              : nullptr;
        gpu::texture_desc d;
        d.width = width;
        d.height = height;
        d.fmt = gpu::format::r8g8b8a8_unorm;
        d.bind = gpu::bind_shader_resource;
        c->tex = dev_->create_texture(d, nullptr);
        c->view = c->tex ? dev_->create_view(gpu::view_kind::shader, c->tex, nullptr) : nullptr;
        c->vertices = create_vertex_buffer(sizeof(video_vertex) * 6);
        const gpu::input_element elements[] = {
            {"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0},
            {"TEXCOORD", 0, gpu::format::r32g32b32a32_float, 0, 12, false, 0},
            {"TEXCOORD", 1, gpu::format::r32_float, 0, 28, false, 0}};
        c->layout = vs ? dev_->create_input_layout(elements, 3, vs) : nullptr;
        ok = c->image && c->shader && vs && c->tex && c->view && c->vertices && c->layout;
    }
    if (!ok) {
        release_video_context(c);
        log_printf("!DX11: cannot create video context!");
        return nullptr;
    }
    return c;
}

void dx11_backend::release_video_context(video_context* c) {
    if (!c) return;
    for (gpu::object* o : {static_cast<gpu::object*>(c->layout), static_cast<gpu::object*>(c->vertices),
                           static_cast<gpu::object*>(c->view), static_cast<gpu::object*>(c->tex)})
        if (o) o->release();
    if (c->shader) c->shader->release();
    if (layout_at(video_layout_id) == c->layout) set_input_layout(video_layout_id, nullptr, 0);
    if (c->image) global_heap::instance()->realloc(c->image, 0, 0, "video");
    delete c;
}

uint32_t dx11_backend::present_video_frame(video_context* c, video_fill fill, void* fill_object,
                                           video_overlay overlay, void* overlay_object) {
    if (!c || !ctx_) return 0;
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    render_resource* targets[4] = {base_rtv_, nullptr, nullptr, nullptr};
    set_targets(targets);
    if (fill) fill(fill_object, c->image, c->width * 4);
    ctx_->update_subresource(c->tex, 0, nullptr, c->image, c->width * 4, c->width * c->height * 4);

    uint32_t w = 0, h = 0;
    back_buffer_size(&w, &h);
    const uint32_t r1 = engine_random_step(video_random);
    const uint32_t r2 = engine_random_step(video_random);
    video_vertex v[6];
    video_quad_vertices(video_quad_for(h ? float(w) / float(h) : 16.0f / 9.0f, r1, r2), v);
    ctx_->update_subresource(c->vertices, 0, nullptr, v, sizeof v, 0);

    set_input_layout(video_layout_id, c->layout, sizeof(video_vertex));
    set_streams(video_layout_id, c->vertices, nullptr);
    set_viewport(0, 0, w, h, 0.0f, 1.0f);
    set_effect(c->shader, c->technique);
    slots_[0][0] = c->view; // pixel slot 0
    counts_[0] = 1;
    dirty_ |= dirty_pass | dirty_slots;
    draw(4, 0, 2);

    // The overlay records through a command list of its own, executed here inside this lock: the
    // frame's thread may be filling the process-wide list meanwhile, without a lock, and the
    // overlay's words must neither land among its words nor hand its half-written buffer over.
    if (overlay) {
        render_cmd_list& list = video_overlay_commands();
        render_commands_scope scope(list);
        list.begin_cycle();
        uint8_t* rendering = render_rendering_flag();
        const uint8_t was_rendering = *rendering;
        *rendering = 1;
        uint32_t left = 0, third = 0;
        const bool three = video_overlay_third(w, h, left, third);
        list.set_viewport(0, 0, w, h, 0.0f, 1.0f);
        if (three) list.set_viewport(left, 0, third, h, 0.0f, 1.0f);
        overlay(overlay_object);
        if (three) list.set_viewport(0, 0, w, h, 0.0f, 1.0f);
        list.submit();
        *rendering = was_rendering;
    }

    drop_video_state();
    if (!swap_) return 1; // surfaceless: the frame stays in the colour target for read-back
    const uint32_t sync = render_front_end()->applied_options().vsync ? 1 : 0;
    if (swap_->present(sync, gpu::present_test) != gpu::present_ok) return 0;
    return swap_->present(sync, 0) == gpu::present_ok ? 1u : 0u;
}
