/*
 * Builds a one-technique effect from inline GLSL and then records, frame by frame, a clear and a
 * turning triangle drawn with it. create makes the GPU objects, wraps them in an effect and a
 * shader instance, and registers the vertex layout under layout_id. record needs both, but falls
 * back to the clear alone while there is no instance. The colour and the corners depend only on
 * the arguments, so the same frame number gives the same picture. release must come before a
 * second create, which overwrites both held pointers.
 */
#include "urender/front/start_picture.h"

#include "core/log/log.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"

#include <cmath>

namespace gpu = plat::gpu;

namespace {

const char* const vs_text = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec3 colour;
layout(location = 0) out vec3 v_colour;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    v_colour = colour;
    gl_Position = vec4(position, 0.5, 1.0);
}
)";
const char* const ps_text = R"(#version 450
layout(location = 0) in vec3 v_colour;
layout(location = 0) out vec4 target;
void main() { target = vec4(v_colour, 1.0); }
)";
// The last number of each row equals the location of that input in vs_text, so the two have to
// change together.
const gpu::shader_binding vs_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                        {gpu::binding_kind::input, "COLOR", 0, 0, 1}};

} // namespace

bool start_picture::create(dx11_backend& device) {
    gpu::device* dev = device.gpu_device();
    if (!dev) return false;
    pass_state_block block;
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, vs_table, 2});
    gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, nullptr, 0});
    gpu::rasterizer_state* rs = nullptr;
    gpu::rasterizer_desc rd;
    rd.cull_mode = gpu::cull::none; // the triangle turns through both windings' screen sense
    rs = dev->create_rasterizer_state(rd);
    gpu::depth_stencil_desc dd;
    dd.depth_enable = false;
    gpu::depth_stencil_state* ds = dev->create_depth_stencil_state(dd);
    // Position fills bytes 0 to 7 and colour bytes 8 to 19, which makes 20 bytes a vertex. This
    // has to agree with stride and with the five floats per corner that record writes.
    const gpu::input_element elements[] = {{"POSITION", 0, gpu::format::r32g32_float, 0, 0, false, 0},
                                           {"COLOR", 0, gpu::format::r32g32b32_float, 0, 8, false, 0}};
    // The layout is made against the vertex shader, so it is skipped when that shader failed; the
    // null then fails the check below.
    gpu::input_layout* il = vs ? dev->create_input_layout(elements, 2, vs) : nullptr;
    bool ok = vs && ps && rs && ds && il;
    if (!ok) log_printf("! [render] start picture: %s", gpu::last_error());
    if (ok) {
        block.shaders[pass_vertex] = vs;
        block.shaders[pass_pixel] = ps;
        block.raster = rs;
        block.depth = ds;
        effect_ = new effect;
        effect_->add_ref();
        effect_technique* t = effect_->add_technique("picture", block);
        instance = new shader_instance;
        instance->add_ref();
        instance->fx = effect_;
        shader_technique st;
        st.name = str_shared("picture");
        st.technique = t;
        ok = t && instance->techniques.push_back(st);
        device.set_input_layout(layout_id, il, stride);
    }
    // Drops this method's own references on success and failure alike. The raw pointers must not
    // be used after this loop.
    for (gpu::object* o :
         {static_cast<gpu::object*>(vs), static_cast<gpu::object*>(ps), static_cast<gpu::object*>(rs),
          static_cast<gpu::object*>(ds), static_cast<gpu::object*>(il)})
        if (o) o->release();
    return ok;
}

// Nulling both pointers makes a second call harmless and turns record back to the plain clear.
void start_picture::release() {
    if (instance) instance->release();
    if (effect_) effect_->release();
    instance = nullptr;
    effect_ = nullptr;
}

// The phase rises one step every two frames and wraps after 512: frame 0 gives red 0.1, frame 510
// gives 0.4 and frame 512 drops back to 0.1. While loading, red stays at 0.1.
void start_picture::clear_colour(uint32_t frame, bool loading, float out[4]) {
    // A slow sweep of the red channel, so frames that advance show in a screenshot.
    const float phase = float((frame / 2) & 0xff) / 255.0f;
    out[0] = loading ? 0.1f : 0.1f + 0.3f * phase;
    out[1] = 0.12f;
    out[2] = 0.2f;
    out[3] = 1.0f;
}

// The triangle turns 0.02 radians a frame, about 314 frames for a full turn. A zero height counts
// as a square target, which avoids the division by zero.
void start_picture::corners(uint32_t frame, uint32_t w, uint32_t h, float out[6]) {
    const float angle = float(frame) * 0.02f;
    // Equal radii in pixels: the vertical extent follows the window's aspect.
    const float aspect = h ? float(w) / float(h) : 1.0f;
    for (int i = 0; i < 3; ++i) {
        // 2.0943951 radians is a third of a turn, so the corners lie evenly on the circle.
        const float a = angle + float(i) * 2.0943951f;
        // Only the longer side is scaled down, so the triangle stays inside the target. At 1920 x
        // 1080 the aspect is 1.778: the horizontal radius is 0.6 / 1.778 * 960 = 324 pixels and
        // the vertical one 0.6 * 540 = 324.
        out[i * 2 + 0] = 0.6f * std::cos(a) / (aspect > 1.0f ? aspect : 1.0f);
        out[i * 2 + 1] = 0.6f * std::sin(a) * (aspect < 1.0f ? aspect : 1.0f);
    }
}

void start_picture::record(render_cmd_list& list, uint32_t frame, bool loading, uint32_t w, uint32_t h) {
    texture* target = textures::instance().named("$base_rtv");
    // One command word and four handles of two words each: the colour target, then three left at
    // zero.
    uint32_t* t = list.reserve_words(9);
    t[0] = rcmd_word(rcmd_set_targets);
    rcmd_put_handle(t + 1, target);
    rcmd_put_handle(t + 3, uint64_t(0));
    rcmd_put_handle(t + 5, uint64_t(0));
    rcmd_put_handle(t + 7, uint64_t(0));
    float c[4];
    clear_colour(frame, loading, c);
    list.clear_color(c);
    // Checked after the clear, so a frame without an effect still shows the colour.
    if (!instance) return;
    list.set_effect(instance, nullptr);
    uint32_t first = 0;
    auto* v = static_cast<float*>(list.reserve_data(3, stride, &first));
    // Without room for the vertices the frame ends here, with the effect set but nothing drawn.
    if (!v) return;
    float xy[6];
    corners(frame, w, h, xy);
    const float colours[9] = {1.0f, 0.85f, 0.2f, 0.2f, 0.8f, 1.0f, 1.0f, 0.3f, 0.5f};
    for (int i = 0; i < 3; ++i) {
        v[i * 5 + 0] = xy[i * 2];
        v[i * 5 + 1] = xy[i * 2 + 1];
        std::memcpy(v + i * 5 + 2, colours + i * 3, 12);
    }
    // The vertices must be written before the commit; first then tells the draw where they start.
    list.commit_data(3, stride);
    list.set_streams(layout_id, list.dynamic_buffer_handle(), nullptr);
    list.draw(rcmd_triangle_list, first, 1);
}
