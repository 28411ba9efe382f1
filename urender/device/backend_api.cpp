#include "urender/device/backend_api.h"

#include "core/log/log.h"
#include "core/refs/render_resource.h"
#include "urender/device/render_words.h"

#include <cstring>

backend_api* g_backend = nullptr;

namespace {

// Each handler reads its payload at p, calls the device and returns the cursor past the payload.
using handler = const uint32_t* (*)(backend_api& d, const uint32_t* p);

inline float f32(const uint32_t* p) { return rcmd_bits_float(*p); }

template <class T> inline T* ptr(const uint32_t* p) {
    return reinterpret_cast<T*>(uintptr_t(rcmd_handle(p)));
}

inline const matrix& mat(const uint32_t* p) { return *reinterpret_cast<const matrix*>(p); }
inline const float* floats(const uint32_t* p) { return reinterpret_cast<const float*>(p); }

const uint32_t* op_nothing(backend_api&, const uint32_t* p) { return p; }

// Recorders never write these: the word is reported and skipped.
const uint32_t* op_invalid(backend_api&, const uint32_t* p) {
    log_printf("! [render] invalid command word 0x%08x skipped", p[-1]);
    return p;
}

const uint32_t* op_clear_color(backend_api& d, const uint32_t* p) {
    float c[4];
    std::memcpy(c, p, 16);
    d.clear_color(c);
    return p + 4;
}

const uint32_t* op_clear_depth(backend_api& d, const uint32_t* p) {
    d.clear_depth(f32(p), p[1] & 0xffu);
    return p + 2;
}

const uint32_t* op_set_targets(backend_api& d, const uint32_t* p) {
    render_resource* t[4];
    for (int i = 0; i < 4; ++i) {
        render_resource* r = ptr<render_resource>(p + 2 * i);
        // A target already being destroyed is bound as none; its increment is dropped with it.
        t[i] = (r && r->add_ref()) ? r : nullptr;
    }
    d.set_targets(t);
    for (render_resource* r : t)
        if (r) r->release();
    return p + 8;
}

const uint32_t* op_set_effect(backend_api& d, const uint32_t* p) {
    shader_instance* s = ptr<shader_instance>(p);
    const char* bytes = reinterpret_cast<const char*>(s);
    for (int off = 0; off < 384; off += 64)
        __builtin_prefetch(bytes + off);
    d.set_effect(s, p[2]);
    return p + 3;
}

const uint32_t* op_set_pass_data(backend_api& d, const uint32_t* p) {
    texture_binding_set* b = ptr<texture_binding_set>(p);
    const char* bytes = reinterpret_cast<const char*>(b);
    for (int off = 0; off < 256; off += 64)
        __builtin_prefetch(bytes + off);
    d.set_pass_data(b, f32(p + 2));
    return p + 3;
}

const uint32_t* op_bind_texture(backend_api& d, const uint32_t* p) {
    d.bind_texture(p[0], ptr<texture>(p + 2));
    return p + 4;
}

const uint32_t* op_set_clip_planes(backend_api& d, const uint32_t* p) {
    const uint32_t n = p[0];
    // The device constant has six rows: a longer list is cut there, and the cursor still moves past
    // every plane the command carries.
    vec4f planes[rcmd_max_clip_planes];
    const uint32_t used = n < rcmd_max_clip_planes ? n : rcmd_max_clip_planes;
    if (n > rcmd_max_clip_planes) log_printf("! [render] clip planes: %u given, %u used", n, used);
    std::memcpy(planes, p + 1, size_t(used) * sizeof(vec4f));
    d.set_clip_planes(used, planes);
    return p + 1 + 4 * size_t(n);
}

const uint32_t* op_clear_clip_planes(backend_api& d, const uint32_t* p) {
    d.set_clip_planes(0, nullptr);
    return p;
}

const uint32_t* op_set_viewport(backend_api& d, const uint32_t* p) {
    d.set_viewport(p[0], p[1], p[2], p[3], f32(p + 4), f32(p + 5));
    return p + 6;
}

const uint32_t* op_set_bind_mode(backend_api& d, const uint32_t* p) {
    d.set_bind_mode(p[0], f32(p + 1));
    return p + 2;
}

const uint32_t* op_effect_word(backend_api& d, const uint32_t* p) {
    d.effect_word(p[0]);
    return p + 1;
}

const uint32_t* op_set_streams(backend_api& d, const uint32_t* p) {
    // Stream handles are buffer slots (one-element buffer arrays): the dynamic buffer's member, the
    // quad index buffer's member, a geometry group's pair.
    device_object* const* vs = ptr<device_object* const>(p + 1);
    device_object* const* is = ptr<device_object* const>(p + 3);
    device_object* vb = vs ? *vs : nullptr;
    device_object* ib = is ? *is : nullptr;
    if (vb) vb->add_ref();
    if (ib) ib->add_ref();
    d.set_streams(p[0], vb, ib);
    if (ib) ib->release();
    if (vb) vb->release();
    return p + 5;
}

const uint32_t* op_draw_instanced(backend_api& d, const uint32_t* p) {
    d.draw_instanced(p[0], p[1], p[2], p[3], p[4], p[5]);
    return p + 6;
}

const uint32_t* op_draw_indexed(backend_api& d, const uint32_t* p) {
    d.draw_indexed(rcmd_draw_topology(p[0]), p[1], p[2], p[3], rcmd_draw_count(p[0]));
    return p + 4;
}

const uint32_t* op_draw(backend_api& d, const uint32_t* p) {
    d.draw(rcmd_draw_topology(p[0]), p[1], rcmd_draw_count(p[0]));
    return p + 2;
}

const uint32_t* op_draw_depth_triangle(backend_api& d, const uint32_t* p) {
    d.draw_depth_triangle(f32(p));
    return p + 1;
}

const uint32_t* op_set_phase(backend_api& d, const uint32_t* p) {
    d.render_phase = p[0];
    return p + 1;
}

const uint32_t* op_set_world(backend_api& d, const uint32_t* p) {
    d.set_world_matrix43(floats(p));
    return p + 12;
}

const uint32_t* op_set_view(backend_api& d, const uint32_t* p) {
    d.set_view_matrix(mat(p));
    return p + 16;
}

const uint32_t* op_set_projection(backend_api& d, const uint32_t* p) {
    d.set_projection_matrix(mat(p));
    return p + 16;
}

const uint32_t* op_set_constant_matrix(backend_api& d, const uint32_t* p) {
    d.set_constant_matrix(p[0] & 0xffu, mat(p + 1));
    return p + 17;
}

const uint32_t* op_set_constant_vector(backend_api& d, const uint32_t* p) {
    float v[4];
    std::memcpy(v, p + 1, 16);
    d.set_constant_vector(p[0] & 0xffu, v);
    return p + 5;
}

const uint32_t* op_set_constant_rows(backend_api& d, const uint32_t* p) {
    const uint32_t n = p[1];
    d.set_constant_rows(p[0] & 0xffu, floats(p + 2), n);
    return p + 2 + 4 * size_t(n);
}

const uint32_t* op_set_constant_int(backend_api& d, const uint32_t* p) {
    d.set_constant_int(p[0] & 0xffu, p[1]);
    return p + 2;
}

const uint32_t* op_query_begin(backend_api& d, const uint32_t* p) {
    gpu_query* const* slot = ptr<gpu_query*>(p);
    if (slot && *slot) d.query_begin(*slot);
    return p + 2;
}

const uint32_t* op_query_end(backend_api& d, const uint32_t* p) {
    gpu_query* const* slot = ptr<gpu_query*>(p);
    if (slot && *slot) d.query_end(*slot);
    return p + 2;
}

template <uint32_t which> const uint32_t* op_query_mark(backend_api& d, const uint32_t* p) {
    d.query_mark(which, p[0]);
    return p + 1;
}

const uint32_t* op_query_mark_d(backend_api& d, const uint32_t* p) {
    d.query_mark(3, 0);
    return p;
}

const uint32_t* op_dispatch(backend_api& d, const uint32_t* p) {
    d.dispatch(p[0], p[1], p[2]);
    return p + 3;
}

const uint32_t* op_set_targets_uav(backend_api& d, const uint32_t* p) {
    d.set_targets_uav(ptr<const uav_binding>(p));
    return p + 2;
}

const uint32_t* op_copy_to_readback(backend_api& d, const uint32_t* p) {
    device_object* view = ptr<device_object>(p);
    device_object* second = ptr<device_object>(p + 2);
    if (view) view->add_ref();
    if (second) second->add_ref();
    d.copy_to_readback(view);
    if (second) second->release();
    if (view) view->release();
    return p + 4;
}

const uint32_t* op_call(backend_api&, const uint32_t* p) {
    const uint64_t arg = rcmd_handle(p);
    if (rcmd_call_fn fn = reinterpret_cast<rcmd_call_fn>(uintptr_t(rcmd_handle(p + 2)))) fn(arg);
    return p + 4;
}

const uint32_t* op_skip(backend_api&, const uint32_t* p) { return p + 2; }

const uint32_t* op_device_flag(backend_api& d, const uint32_t* p) {
    d.device_flag(p[0] != 0);
    return p + 1;
}

const uint32_t* op_device_pair(backend_api& d, const uint32_t* p) {
    d.device_pair(f32(p), f32(p + 1));
    return p + 2;
}

// Opcode 0 never reaches the table: the loop returns on it.
constexpr handler table[rcmd_opcode_count] = {
    op_nothing,              // 0 end
    op_nothing,              // 1 pad
    op_clear_color,          // 2
    op_clear_depth,          // 3
    op_set_targets,          // 4
    op_set_effect,           // 5
    op_set_pass_data,        // 6
    op_bind_texture,         // 7
    op_set_clip_planes,      // 8
    op_clear_clip_planes,    // 9
    op_set_viewport,         // 10
    op_set_bind_mode,        // 11
    op_effect_word,          // 12
    op_set_streams,          // 13
    op_draw_instanced,       // 14
    op_draw_indexed,         // 15
    op_draw,                 // 16
    op_draw_depth_triangle,  // 17
    op_set_phase,            // 18
    op_set_world,            // 19
    op_set_view,             // 20
    op_set_projection,       // 21
    op_set_constant_matrix,  // 22
    op_set_constant_vector,  // 23
    op_set_constant_rows,    // 24
    op_set_constant_int,     // 25
    op_query_begin,          // 26
    op_query_end,            // 27
    op_query_mark<0>,        // 28
    op_query_mark<1>,        // 29
    op_query_mark<2>,        // 30
    op_query_mark_d,         // 31
    op_dispatch,             // 32
    op_set_targets_uav,      // 33
    op_invalid,              // 34
    op_invalid,              // 35
    op_copy_to_readback,     // 36
    op_nothing,              // 37 nop
    op_call,                 // 38
    op_invalid,              // 39
    op_skip,                 // 40
    op_nothing,              // 41 nop
    op_device_flag,          // 42
    op_device_pair,          // 43
};

} // namespace

void backend_api::execute(const uint32_t* buffer) {
    __builtin_prefetch(buffer);
    __builtin_prefetch(buffer + 8);
    const uint32_t* p = buffer;
    for (;;) {
        const uint32_t op = *p++ - rcmd_base;
        __builtin_prefetch(p + 64);
        if (op == rcmd_end) return;
        if (op >= rcmd_opcode_count) {
            p = op_invalid(*this, p);
            continue;
        }
        p = table[op](*this, p);
    }
}
