/*
 * Turns constant tables of vertex elements into the device's input layouts, one table entry per
 * format id. The build walks the table in order, finds the technique's vertex shader, creates a
 * layout from the element list and hands it to the device together with the stride. An entry
 * without a technique reuses the layout of the entry before it, so table order is part of the
 * data. Release walks the same table and clears the same ids. The tables are constant, and the
 * layouts themselves are kept by the device.
 */
#include "urender/shaders/input_layouts.h"

#include "core/log/log.h"
#include "platform/gpu/fx.h"
#include "urender/device/dx11_backend.h"
#include "urender/shaders/effect.h"

namespace gpu = plat::gpu;
using f = gpu::format;

namespace {

// Offsets are written by hand and must follow the format sizes: the position takes 8 bytes as four
// 16-bit integers, the five 4-byte elements run from 8 to 24, and the last 4 bytes at 28 bring the
// vertex to 32.
const vertex_element model_skinned[] = {
    {"POSITION", 0, f::r16g16b16a16_sint, 0, false}, {"NORMAL", 0, f::r8g8b8a8_unorm, 8, false},
    {"TANGENT", 0, f::r8g8b8a8_unorm, 12, false},    {"BINORMAL", 0, f::r8g8b8a8_unorm, 16, false},
    {"BONES", 0, f::r8g8b8a8_uint, 20, false},       {"WEIGHTS", 0, f::r8g8b8a8_unorm, 24, false},
    {"TEXCOORD", 0, f::r16g16_sint, 28, false}};
const vertex_element layout_static[] = {{"POSITION", 0, f::r32g32b32_float, 0, false},
                                        {"NORMAL", 0, f::r8g8b8a8_unorm, 12, false},
                                        {"TANGENT", 0, f::r8g8b8a8_unorm, 16, false},
                                        {"BINORMAL", 0, f::r8g8b8a8_unorm, 20, false},
                                        {"TEXCOORD", 0, f::r32g32_float, 24, false}};
// Matches layout_static up to byte 24. The texture coordinate is four 16-bit integers here instead
// of two floats; both take 8 bytes, so the stride is 32 either way.
const vertex_element level[] = {{"POSITION", 0, f::r32g32b32_float, 0, false},
                                {"NORMAL", 0, f::r8g8b8a8_unorm, 12, false},
                                {"TANGENT", 0, f::r8g8b8a8_unorm, 16, false},
                                {"BINORMAL", 0, f::r8g8b8a8_unorm, 20, false},
                                {"TEXCOORD", 0, f::r16g16b16a16_sint, 24, false}};
// The first seven elements repeat model_skinned. The xform offsets start again at 0 because they
// count within the instance buffer, not the vertex: four rows of 16 bytes make 64 bytes per
// instance.
const vertex_element i_model_skinned[] = {
    {"POSITION", 0, f::r16g16b16a16_sint, 0, false}, {"NORMAL", 0, f::r8g8b8a8_unorm, 8, false},
    {"TANGENT", 0, f::r8g8b8a8_unorm, 12, false},    {"BINORMAL", 0, f::r8g8b8a8_unorm, 16, false},
    {"BONES", 0, f::r8g8b8a8_uint, 20, false},       {"WEIGHTS", 0, f::r8g8b8a8_unorm, 24, false},
    {"TEXCOORD", 0, f::r16g16_sint, 28, false},      {"xform", 0, f::r32g32b32a32_float, 0, true},
    {"xform", 1, f::r32g32b32a32_float, 16, true},   {"xform", 2, f::r32g32b32a32_float, 32, true},
    {"xform", 3, f::r32g32b32a32_float, 48, true}};
const vertex_element i_static[] = {
    {"POSITION", 0, f::r32g32b32_float, 0, false}, {"NORMAL", 0, f::r8g8b8a8_unorm, 12, false},
    {"TANGENT", 0, f::r8g8b8a8_unorm, 16, false},  {"BINORMAL", 0, f::r8g8b8a8_unorm, 20, false},
    {"TEXCOORD", 0, f::r32g32_float, 24, false},   {"inst", 0, f::r32g32b32a32_float, 0, true},
    {"inst", 1, f::r32g32b32a32_float, 16, true},  {"inst", 2, f::r32g32b32a32_float, 32, true},
    {"inst", 3, f::r32g32b32a32_float, 48, true}};
const vertex_element v_xyz[] = {{"POSITION", 0, f::r32g32b32_float, 0, false}};
const vertex_element v_xyzc[] = {{"POSITION", 0, f::r32g32b32_float, 0, false},
                                 {"COLOR", 0, f::r8g8b8a8_unorm, 12, false}};
const vertex_element v_xyzt[] = {{"POSITION", 0, f::r32g32b32_float, 0, false},
                                 {"TEXCOORD", 0, f::r32g32_float, 12, false}};
const vertex_element v_xyzct[] = {{"POSITION", 0, f::r32g32b32_float, 0, false},
                                  {"COLOR", 0, f::r8g8b8a8_unorm, 12, false},
                                  {"TEXCOORD", 0, f::r32g32_float, 16, false}};
const vertex_element v_xfct[] = {{"POSITION", 0, f::r32g32b32a32_float, 0, false},
                                 {"COLOR", 0, f::r8g8b8a8_unorm, 16, false},
                                 {"TEXCOORD", 0, f::r32g32_float, 20, false}};
const vertex_element v_p4t4[] = {{"POSITION", 0, f::r32g32b32a32_float, 0, false},
                                 {"TEXCOORD", 0, f::r32g32b32a32_float, 16, false}};
// Nine four-float elements of 16 bytes each give a stride of 144, the largest in these tables.
const vertex_element v_xft8[] = {
    {"POSITION", 0, f::r32g32b32a32_float, 0, false},  {"TEXCOORD", 0, f::r32g32b32a32_float, 16, false},
    {"TEXCOORD", 1, f::r32g32b32a32_float, 32, false}, {"TEXCOORD", 2, f::r32g32b32a32_float, 48, false},
    {"TEXCOORD", 3, f::r32g32b32a32_float, 64, false}, {"TEXCOORD", 4, f::r32g32b32a32_float, 80, false},
    {"TEXCOORD", 5, f::r32g32b32a32_float, 96, false}, {"TEXCOORD", 6, f::r32g32b32a32_float, 112, false},
    {"TEXCOORD", 7, f::r32g32b32a32_float, 128, false}};
// The vertex is a single 32-bit integer, so the stride is 4. All other data comes per instance and
// is packed without gaps: the last element starts at 60 and ends at 64.
const vertex_element particle[] = {
    {"TEXCOORD", 0, f::r32_uint, 0, false},       {"inst", 0, f::r32g32b32a32_float, 0, true},
    {"inst", 1, f::r32g32b32a32_float, 16, true}, {"inst", 2, f::r16g16b16a16_unorm, 32, true},
    {"inst", 3, f::r16g16_unorm, 40, true},       {"inst", 4, f::r16g16_uint, 44, true},
    {"inst", 5, f::r16g16b16a16_unorm, 48, true}, {"inst", 6, f::r8g8b8a8_unorm, 56, true},
    {"inst", 7, f::r8g8b8a8_unorm, 60, true}};
// AUX fills the 4 bytes between the two float vectors: 12 + 4 + 12 + 4 = 32.
const vertex_element soft_vertex[] = {{"POSITION", 0, f::r32g32b32_float, 0, false},
                                      {"AUX", 0, f::r8g8b8a8_unorm, 12, false},
                                      {"NORMAL", 0, f::r32g32b32_float, 16, false},
                                      {"TEXCOORD", 0, f::r16g16_sint, 28, false}};

// The element count comes from sizeof, so the list must be an array name; a pointer would compile
// and give a wrong count.
#define FORMAT(id, name, list)                                                                               \
    { id, name, list, sizeof list / sizeof list[0] }
// An entry with a null technique must directly follow the entry whose layout it shares. It still
// names its element list, because its stride is computed from that list.
const vertex_format formats[] = {
    FORMAT(1, "layout_technique__v_model_skinned", model_skinned),
    FORMAT(2, "layout_technique__layout_static", layout_static),
    FORMAT(3, "layout_technique__v_level", level),
    FORMAT(4, nullptr, level),
    FORMAT(5, "layout_technique__i_model_skinned", i_model_skinned),
    FORMAT(6, nullptr, i_model_skinned),
    FORMAT(7, "layout_technique__i_static", i_static),
    FORMAT(8, "layout_technique__layout_v_XYZ", v_xyz),
    FORMAT(9, "layout_technique__layout_v_XYZC", v_xyzc),
    FORMAT(10, "layout_technique__layout_v_XYZT", v_xyzt),
    FORMAT(11, "layout_technique__layout_v_XYZCT", v_xyzct),
    FORMAT(13, "layout_technique__layout_v_XFCT", v_xfct),
    FORMAT(14, "layout_technique__layout_v_P4T4", v_p4t4),
    FORMAT(15, "layout_technique__layout_v_XFT8", v_xft8),
    FORMAT(16, "layout_technique__particle", particle),
    FORMAT(17, "layout_technique__soft_vertex", soft_vertex),
};
#undef FORMAT

} // namespace

uint32_t vertex_format_count() {
    return sizeof formats / sizeof formats[0];
}
// The argument is a position in the table, not a format id: id 12 has no entry, so position 11
// holds id 13. A position past the end yields the first entry, never an invalid reference.
const vertex_format& vertex_format_at(uint32_t i) {
    return formats[i < vertex_format_count() ? i : 0];
}

uint32_t vertex_format_stride(const vertex_format& fmt) {
    uint32_t stride = 0;
    // Instance elements live in another buffer with a stride of its own and are left out. For
    // i_static the five vertex elements give 12 + 4 + 4 + 4 + 8 = 32, and the 64 bytes of inst are
    // not counted.
    for (uint32_t i = 0; i < fmt.count; ++i)
        if (!fmt.elements[i].per_instance) stride += gpu::format_bytes(fmt.elements[i].fmt);
    return stride;
}

void input_layouts_build(dx11_backend& device, effect* layouts) {
    gpu::device* dev = device.gpu_device();
    // Holds this loop's own reference to the last layout until the next entry has had the chance
    // to share it.
    gpu::input_layout* previous = nullptr;
    for (uint32_t i = 0; i < vertex_format_count(); ++i) {
        const vertex_format& fmt = formats[i];
        gpu::input_layout* layout = nullptr;
        // The added reference balances the release of previous further down. Without it that
        // release would drop the one reference the loop goes on using. If the entry before got no
        // layout, this one gets none either.
        if (!fmt.technique) {
            layout = previous;
            if (layout) layout->add_ref();
        } else if (dev && layouts && layouts->fx) {
            // Each lookup may come back null, and the null is carried on to vs, so a missing
            // technique, pass or shader ends in a null layout without a log line.
            gpu::fx_technique* t = layouts->fx->technique_by_name(fmt.technique);
            gpu::fx_pass* p = t ? t->pass(0) : nullptr;
            gpu::shader* vs = p ? p->vertex_shader() : nullptr;
            // The longest table, i_model_skinned, has 11 elements, so 16 slots take each list
            // whole.
            gpu::input_element e[16];
            for (uint32_t k = 0; k < fmt.count && k < 16; ++k) {
                const vertex_element& v = fmt.elements[k];
                e[k] = {v.semantic,
                        v.index,
                        v.fmt,
                        v.per_instance ? 1u : 0u,
                        v.offset,
                        v.per_instance,
                        v.per_instance ? 1u : 0u};
            }
            // Direct3D checks the elements against the input signature of a compiled vertex
            // shader, so there is nothing to create without vs. Only a failed creation is logged.
            layout = vs ? dev->create_input_layout(e, fmt.count, vs) : nullptr;
            if (vs && !layout)
                log_printf("! [render] input layout '%s': %s", fmt.technique, gpu::last_error());
        }
        // Runs for null layouts too, so the id still gets its stride and loses any layout set by
        // an earlier build.
        device.set_input_layout(fmt.id, layout, vertex_format_stride(fmt));
        if (previous) previous->release();
        previous = layout;
    }
    // The reference to the last entry's layout has no following pass to release it.
    if (previous) previous->release();
}

void input_layouts_release(dx11_backend& device) {
    for (uint32_t i = 0; i < vertex_format_count(); ++i)
        device.set_input_layout(formats[i].id, nullptr, 0);
}
