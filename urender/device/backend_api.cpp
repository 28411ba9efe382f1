#include "urender/device/backend_api.h"

#include "core/log/log.h"
#include "core/refs/render_resource.h"
#include "urender/device/render_words.h"

#include <cstring>

backend_api* g_backend = nullptr;

namespace {

inline float f32(const uint32_t* p) {
    return rcmd_bits_float(*p);
}

template <class T> inline T* ptr(const uint32_t* p) {
    return reinterpret_cast<T*>(uintptr_t(rcmd_handle(p)));
}

inline const matrix& mat(const uint32_t* p) {
    return *reinterpret_cast<const matrix*>(p);
}
inline const float* floats(const uint32_t* p) {
    return reinterpret_cast<const float*>(p);
}

// The larger commands, each reading its payload at p.

// Recorders never write these: the word is reported and skipped.
void op_invalid(backend_api&, const uint32_t* p) {
    log_printf("! [render] invalid command word 0x%08x skipped", p[-1]);
}

void op_clear_color(backend_api& d, const uint32_t* p) {
    float c[4];
    std::memcpy(c, p, 16);
    d.clear_color(c);
}

void op_clear_depth(backend_api& d, const uint32_t* p) {
    d.clear_depth(f32(p), p[1] & 0xffu);
}

void op_set_targets(backend_api& d, const uint32_t* p) {
    render_resource* t[4];
    for (int i = 0; i < 4; ++i) {
        render_resource* r = ptr<render_resource>(p + 2 * i);
        // A target already being destroyed is bound as none; its increment is dropped with it.
        t[i] = (r && r->add_ref()) ? r : nullptr;
    }
    d.set_targets(t);
    for (render_resource* r : t)
        if (r) r->release();
}

void op_set_effect(backend_api& d, const uint32_t* p) {
    shader_instance* s = ptr<shader_instance>(p);
    if (const char* bytes = reinterpret_cast<const char*>(s))
        for (int off = 0; off < 384; off += 64)
            __builtin_prefetch(bytes + off);
    d.set_effect(s, p[2]);
}

void op_set_pass_data(backend_api& d, const uint32_t* p) {
    texture_binding_set* b = ptr<texture_binding_set>(p);
    const char* bytes = reinterpret_cast<const char*>(b);
    for (int off = 0; off < 256; off += 64)
        __builtin_prefetch(bytes + off);
    d.set_pass_data(b, f32(p + 2));
}

void op_bind_texture(backend_api& d, const uint32_t* p) {
    d.bind_texture(p[0], ptr<texture>(p + 2));
}

void op_set_clip_planes(backend_api& d, const uint32_t* p) {
    const uint32_t n = p[0];
    // The device constant has six rows: a longer list is cut there, and the cursor still moves past
    // every plane the command carries.
    vec4f planes[rcmd_max_clip_planes];
    const uint32_t used = n < rcmd_max_clip_planes ? n : rcmd_max_clip_planes;
    if (n > rcmd_max_clip_planes) log_printf("! [render] clip planes: %u given, %u used", n, used);
    std::memcpy(planes, p + 1, size_t(used) * sizeof(vec4f));
    d.set_clip_planes(used, planes);
}

void op_set_viewport(backend_api& d, const uint32_t* p) {
    d.set_viewport(p[0], p[1], p[2], p[3], f32(p + 4), f32(p + 5));
}

void op_set_bind_mode(backend_api& d, const uint32_t* p) {
    d.set_bind_mode(p[0], f32(p + 1));
}

void op_set_streams(backend_api& d, const uint32_t* p) {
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
}

void op_set_constant_vector(backend_api& d, const uint32_t* p) {
    float v[4];
    std::memcpy(v, p + 1, 16);
    d.set_constant_vector(p[0] & 0xffu, v);
}

void op_query_begin(backend_api& d, const uint32_t* p) {
    gpu_query* const* slot = ptr<gpu_query*>(p);
    if (slot && *slot) d.query_begin(*slot);
}

void op_query_end(backend_api& d, const uint32_t* p) {
    gpu_query* const* slot = ptr<gpu_query*>(p);
    if (slot && *slot) d.query_end(*slot);
}

void op_copy_to_readback(backend_api& d, const uint32_t* p) {
    device_object* view = ptr<device_object>(p);
    device_object* second = ptr<device_object>(p + 2);
    if (view) view->add_ref();
    if (second) second->add_ref();
    d.copy_to_readback(view);
    if (second) second->release();
    if (view) view->release();
}

void op_call(backend_api&, const uint32_t* p) {
    const uint64_t arg = rcmd_handle(p);
    if (rcmd_call_fn fn = reinterpret_cast<rcmd_call_fn>(uintptr_t(rcmd_handle(p + 2)))) fn(arg);
}

} // namespace

// Dispatch is one lookup in a table of all 44 opcodes, the jump repeated at the end of every command
// (threaded code): each command's jump is then predicted on its own, and the commands run inline.
// GCC's global common-subexpression pass folds the repeated jumps back into one shared jump (a
// switch in all but name), so it is off for this function.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-gcse", "no-crossjumping", "no-tree-tail-merge")))
#endif
void backend_api::execute(const uint32_t* buffer) {
    static void* const table[rcmd_opcode_count] = {
        &&end,           &&next,         &&clear_color, &&clear_depth, &&set_targets,  &&set_effect,
        &&set_pass_data, &&bind_texture, &&clip_planes, &&clear_clip,  &&viewport,     &&bind_mode,
        &&effect,        &&streams,      &&instanced,   &&indexed,     &&draw,         &&depth_triangle,
        &&phase,         &&world,        &&view,        &&projection,  &&const_matrix, &&const_vector,
        &&const_rows,    &&const_int,    &&query_begin, &&query_end,   &&mark_a,       &&mark_b,
        &&mark_c,        &&mark_d,       &&dispatch,    &&targets_uav, &&invalid,      &&invalid,
        &&readback,      &&next,         &&call,        &&invalid,     &&skip,         &&next,
        &&device_flag,   &&device_pair,
    };
    backend_api& d = *this;
    const uint32_t* p = buffer;
    uint32_t op;
    __builtin_prefetch(buffer);
    __builtin_prefetch(buffer + 8);

    // Each command advances by its payload size from the one table of them (render_words.h).
    constexpr auto fixed_words = [](rcmd_opcode o) constexpr {
        return size_t(rcmd_payload_words[o]);
    };
#define RCMD_NEXT(advance)                                                                                   \
    do {                                                                                                     \
        p += (advance);                                                                                      \
        op = *p++ - rcmd_base;                                                                               \
        __builtin_prefetch(p + 64);                                                                          \
        if (__builtin_expect(op >= rcmd_opcode_count, 0)) goto invalid;                                      \
        goto* table[op];                                                                                     \
    } while (0)

    RCMD_NEXT(0);
end:
    return;
next:
    RCMD_NEXT(0);
invalid:
    op_invalid(d, p);
    RCMD_NEXT(0);
clear_color:
    op_clear_color(d, p);
    RCMD_NEXT(fixed_words(rcmd_clear_color));
clear_depth:
    op_clear_depth(d, p);
    RCMD_NEXT(fixed_words(rcmd_clear_depth));
set_targets:
    op_set_targets(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_targets));
set_effect:
    op_set_effect(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_effect));
set_pass_data:
    op_set_pass_data(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_pass_data));
bind_texture:
    op_bind_texture(d, p);
    RCMD_NEXT(fixed_words(rcmd_bind_texture));
clip_planes:
    op_set_clip_planes(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_clip_planes) + 4 * size_t(p[0]));
clear_clip:
    d.set_clip_planes(0, nullptr);
    RCMD_NEXT(fixed_words(rcmd_clear_clip_planes));
viewport:
    op_set_viewport(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_viewport));
bind_mode:
    op_set_bind_mode(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_bind_mode));
effect:
    d.effect_word(p[0]);
    RCMD_NEXT(fixed_words(rcmd_effect_word));
streams:
    op_set_streams(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_streams));
instanced:
    d.draw_instanced(p[0], p[1], p[2], p[3], p[4], p[5]);
    RCMD_NEXT(fixed_words(rcmd_draw_instanced));
indexed:
    d.draw_indexed(rcmd_draw_topology(p[0]), p[1], p[2], p[3], rcmd_draw_count(p[0]));
    RCMD_NEXT(fixed_words(rcmd_draw_indexed));
draw:
    d.draw(rcmd_draw_topology(p[0]), p[1], rcmd_draw_count(p[0]));
    RCMD_NEXT(fixed_words(rcmd_draw));
depth_triangle:
    d.draw_depth_triangle(f32(p));
    RCMD_NEXT(fixed_words(rcmd_draw_depth_triangle));
phase:
    d.render_phase = p[0];
    RCMD_NEXT(fixed_words(rcmd_set_phase));
world:
    d.set_world_matrix43(floats(p));
    RCMD_NEXT(fixed_words(rcmd_set_world));
view:
    d.set_view_matrix(mat(p));
    RCMD_NEXT(fixed_words(rcmd_set_view));
projection:
    d.set_projection_matrix(mat(p));
    RCMD_NEXT(fixed_words(rcmd_set_projection));
const_matrix:
    d.set_constant_matrix(p[0] & 0xffu, mat(p + 1));
    RCMD_NEXT(fixed_words(rcmd_set_constant_matrix));
const_vector:
    op_set_constant_vector(d, p);
    RCMD_NEXT(fixed_words(rcmd_set_constant_vector));
const_rows:
    d.set_constant_rows(p[0] & 0xffu, floats(p + 2), p[1]);
    RCMD_NEXT(fixed_words(rcmd_set_constant_rows) + 4 * size_t(p[1]));
const_int:
    d.set_constant_int(p[0] & 0xffu, p[1]);
    RCMD_NEXT(fixed_words(rcmd_set_constant_int));
query_begin:
    op_query_begin(d, p);
    RCMD_NEXT(fixed_words(rcmd_query_begin));
query_end:
    op_query_end(d, p);
    RCMD_NEXT(fixed_words(rcmd_query_end));
mark_a:
    d.query_mark(0, p[0]);
    RCMD_NEXT(fixed_words(rcmd_query_mark_a));
mark_b:
    d.query_mark(1, p[0]);
    RCMD_NEXT(fixed_words(rcmd_query_mark_b));
mark_c:
    d.query_mark(2, p[0]);
    RCMD_NEXT(fixed_words(rcmd_query_mark_c));
mark_d:
    d.query_mark(3, 0);
    RCMD_NEXT(fixed_words(rcmd_query_mark_d));
dispatch:
    d.dispatch(p[0], p[1], p[2]);
    RCMD_NEXT(fixed_words(rcmd_dispatch));
targets_uav:
    d.set_targets_uav(ptr<const uav_binding>(p));
    RCMD_NEXT(fixed_words(rcmd_set_targets_uav));
readback:
    op_copy_to_readback(d, p);
    RCMD_NEXT(fixed_words(rcmd_copy_to_readback));
call:
    op_call(d, p);
    RCMD_NEXT(fixed_words(rcmd_call));
skip:
    RCMD_NEXT(fixed_words(rcmd_skip));
device_flag:
    d.device_flag(p[0] != 0);
    RCMD_NEXT(fixed_words(rcmd_device_flag));
device_pair:
    d.device_pair(f32(p), f32(p + 1));
    RCMD_NEXT(fixed_words(rcmd_device_pair));
#undef RCMD_NEXT
}
