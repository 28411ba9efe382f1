/*
 * Draws level parts, placed objects and interface previews with small built-in shaders. Creation
 * builds one effect whose techniques share a camera block and an object block; the record calls
 * then append to a command list without touching the device. Camera and object values are parked
 * in slots, and the list carries calls that upload them when the backend runs it, ahead of the
 * draws that read them. A frame starts with a camera, which also takes an identity slot for the
 * level; objects follow, and a second camera with a lamp can join. Slots must stay alive and
 * unchanged until the list has run.
 */
#include "urender/front/level_picture.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/threading/named_lock.h"
#include "platform/gpu/gpu.h"
#include "urender/device/device_geometry.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/render_cmd_list.h"
#include "animation/skeleton/skeleton.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"
#include "urender/settings/render_names.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"

namespace gpu = plat::gpu;

namespace {

// The camera block: the view-projection (row vectors, so GLSL reads it as its transpose and
// multiplies from the left), the eye and the light's direction.
struct camera_block {
    // Field order and sizes mirror the level_camera block in the shader texts. Under std140 a mat4
    // takes 64 bytes and a vec4 16, so this is 64 + 4 * 16 + 64 = 192 bytes without padding. A new
    // field has to go to the same place in the three vertex shaders that declare the block.
    float view_projection[16];
    float eye[4];
    float light[4];
    float lamp_position[4]; // world; w 1 / reach^2
    float lamp_colour[4];   // black but where the parts draw over the lit image
    float lamp_cone[16];    // world to the lamp's clip space, its cone a unit circle in x, y over w
};
constexpr uint32_t camera_register = 13;
constexpr uint32_t object_register = 12;    // the stages have 14 block slots
constexpr uint32_t object_block_bytes = 80; // the world and the tint

// The lamp fades with the square of its remaining reach: with reach 10 lamp_position.w is 0.01,
// and at distance 5 the term is 1 - 25 * 0.01 = 0.75, squared 0.5625. The cone is at full strength
// up to 5/6 of its radius and falls to zero at the rim. The q.w test drops points behind the lamp.
// Fog at distance 100 is 0.5, halved again in the mix, so a quarter of the fog colour goes in.
const char* const vs_text = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 normal;
layout(std140) uniform level_camera {
    mat4 view_projection;
    vec4 eye;
    vec4 light;
    vec4 lamp_position;
    vec4 lamp_colour;
    mat4 lamp_cone;
};
// The viewer's lamp on a world point facing n: its fall-off by distance inside its soft-rimmed cone.
vec3 viewer_lamp(vec3 p, vec3 n) {
    vec3 to = lamp_position.xyz - p;
    float d2 = dot(to, to);
    float falloff = clamp(1.0 - d2 * lamp_position.w, 0.0, 1.0);
    vec4 q = lamp_cone * vec4(p, 1.0);
    if (q.w <= 0.0 || d2 < 1e-8) return vec3(0.0);
    float cone = clamp((1.0 - length(q.xy / q.w)) * 6.0, 0.0, 1.0);
    return lamp_colour.rgb * (falloff * falloff * cone * max(dot(n, to * inversesqrt(d2)), 0.0));
}
layout(std140) uniform level_object {
    mat4 world;
    vec4 tint;
};
layout(location = 0) out vec3 v_colour;
// Light w 1: the frame writes the screen targets, where this shading passes the lighting unlit.
layout(location = 1) flat out float v_gbuffer;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec3 p = (world * vec4(position, 1.0)).xyz;
    vec3 n = normalize(mat3(world) * (normal.xyz * 2.0 - 1.0));
    // Floors, ceilings and the two wall axes each get their own base colour.
    vec3 base = abs(n.y) > 0.7 ? (n.y > 0.0 ? vec3(0.45, 0.55, 0.35) : vec3(0.5, 0.5, 0.55))
              : abs(n.x) > abs(n.z) ? vec3(0.75, 0.55, 0.35) : vec3(0.4, 0.5, 0.75);
    base = mix(base, tint.rgb, tint.a);
    float lit = 0.35 + 0.65 * max(dot(n, -light.xyz), 0.0);
    float fog = clamp(length(p - eye.xyz) / 200.0, 0.0, 1.0);
    v_colour = mix(base * (lit + viewer_lamp(p, n)), vec3(0.55, 0.65, 0.8), fog * 0.5);
    v_gbuffer = light.w;
    gl_Position = view_projection * vec4(p, 1.0);
}
)";
// The same light over a soft model's vertices, whose normals are floats already.
const char* const soft_vs_text = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(std140) uniform level_camera {
    mat4 view_projection;
    vec4 eye;
    vec4 light;
    vec4 lamp_position;
    vec4 lamp_colour;
    mat4 lamp_cone;
};
// The viewer's lamp on a world point facing n: its fall-off by distance inside its soft-rimmed cone.
vec3 viewer_lamp(vec3 p, vec3 n) {
    vec3 to = lamp_position.xyz - p;
    float d2 = dot(to, to);
    float falloff = clamp(1.0 - d2 * lamp_position.w, 0.0, 1.0);
    vec4 q = lamp_cone * vec4(p, 1.0);
    if (q.w <= 0.0 || d2 < 1e-8) return vec3(0.0);
    float cone = clamp((1.0 - length(q.xy / q.w)) * 6.0, 0.0, 1.0);
    return lamp_colour.rgb * (falloff * falloff * cone * max(dot(n, to * inversesqrt(d2)), 0.0));
}
layout(std140) uniform level_object {
    mat4 world;
    vec4 tint;
};
layout(location = 0) out vec3 v_colour;
// Light w 1: the frame writes the screen targets, where this shading passes the lighting unlit.
layout(location = 1) flat out float v_gbuffer;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec3 p = (world * vec4(position, 1.0)).xyz;
    vec3 n = mat3(world) * normal;
    n = dot(n, n) > 1e-12 ? normalize(n) : vec3(0.0, 1.0, 0.0);
    // Cloth is seen from both sides: either side faces the light.
    float lit = 0.35 + 0.65 * abs(dot(n, -light.xyz));
    float fog = clamp(length(p - eye.xyz) / 200.0, 0.0, 1.0);
    v_colour = mix(tint.rgb * (lit + viewer_lamp(p, n) + viewer_lamp(p, -n)), vec3(0.55, 0.65, 0.8), fog * 0.5);
    v_gbuffer = light.w;
    gl_Position = view_projection * vec4(p, 1.0);
}
)";
// A skinned part carried by one bone: its positions and texture coordinates are 16-bit words of
// 1/2048 (metres in the bone's space); the world the part is drawn with is the bone's pose times the
// owner's placement. Tint w 1: the part's base texture is bound and colours it.
const char* const skinned_vs_text = R"(#version 450
layout(location = 0) in ivec4 position;
layout(location = 1) in vec4 normal;
layout(location = 2) in ivec2 texcoord;
layout(std140) uniform level_camera {
    mat4 view_projection;
    vec4 eye;
    vec4 light;
    vec4 lamp_position;
    vec4 lamp_colour;
    mat4 lamp_cone;
};
// The viewer's lamp on a world point facing n: its fall-off by distance inside its soft-rimmed cone.
vec3 viewer_lamp(vec3 p, vec3 n) {
    vec3 to = lamp_position.xyz - p;
    float d2 = dot(to, to);
    float falloff = clamp(1.0 - d2 * lamp_position.w, 0.0, 1.0);
    vec4 q = lamp_cone * vec4(p, 1.0);
    if (q.w <= 0.0 || d2 < 1e-8) return vec3(0.0);
    float cone = clamp((1.0 - length(q.xy / q.w)) * 6.0, 0.0, 1.0);
    return lamp_colour.rgb * (falloff * falloff * cone * max(dot(n, to * inversesqrt(d2)), 0.0));
}
layout(std140) uniform level_object {
    mat4 world;
    vec4 tint;
};
layout(location = 0) out vec3 v_colour;
// Light w 1: the frame writes the screen targets, where this shading passes the lighting unlit.
layout(location = 1) flat out float v_gbuffer;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out float v_fog;
layout(location = 4) flat out float v_textured;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec3 p = (world * vec4(vec3(position.xyz) * (1.0 / 2048.0), 1.0)).xyz;
    vec3 n = mat3(world) * (normal.xyz * 2.0 - 1.0);
    n = dot(n, n) > 1e-12 ? normalize(n) : vec3(0.0, 1.0, 0.0);
    float lit = 0.35 + 0.65 * max(dot(n, -light.xyz), 0.0);
    v_textured = tint.w;
    v_colour = (tint.w > 0.5 ? vec3(1.0) : tint.rgb) * (lit + viewer_lamp(p, n));
    v_fog = clamp(length(p - eye.xyz) / 200.0, 0.0, 1.0) * 0.5;
    v_uv = vec2(texcoord) * (1.0 / 2048.0);
    v_gbuffer = light.w;
    gl_Position = view_projection * vec4(p, 1.0);
}
)";
// A part drawn into the interface (a weapon's preview): its whole placement down to the clip space
// in the object's world, the part's bone included; its tint with its alpha, brighter where a face
// looks straight at the viewer. Static parts' positions are floats, skinned ones' 16-bit words.
const char* const ui_vs_text = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 normal;
layout(std140) uniform level_object {
    mat4 world;
    vec4 tint;
};
layout(location = 0) out vec4 v_colour;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec3 n = mat3(world) * (normal.xyz * 2.0 - 1.0);
    n = dot(n, n) > 1e-12 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    v_colour = vec4(tint.rgb * (0.55 + 0.45 * abs(n.z)), tint.a);
    gl_Position = world * vec4(position, 1.0);
}
)";
// Differs from the static preview shader in its integer positions: a stored 4096 becomes 4096 /
// 2048 = 2. The scale is applied here, so the matrix in the slot must not carry it.
const char* const ui_skinned_vs_text = R"(#version 450
layout(location = 0) in ivec4 position;
layout(location = 1) in vec4 normal;
layout(std140) uniform level_object {
    mat4 world;
    vec4 tint;
};
layout(location = 0) out vec4 v_colour;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec3 n = mat3(world) * (normal.xyz * 2.0 - 1.0);
    n = dot(n, n) > 1e-12 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    v_colour = vec4(tint.rgb * (0.55 + 0.45 * abs(n.z)), tint.a);
    gl_Position = world * vec4(vec3(position.xyz) * (1.0 / 2048.0), 1.0);
}
)";
// One table serves both preview vertex shaders, as they use the same names and locations. The
// camera block is absent because the object's matrix already ends in clip space.
const gpu::shader_binding ui_vs_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                           {gpu::binding_kind::input, "NORMAL", 0, 0, 1},
                                           {gpu::binding_kind::block, "level_object", object_register, 0, 0}};
const char* const ui_ps_text = R"(#version 450
layout(location = 0) in vec4 v_colour;
layout(location = 0) out vec4 target;
void main() {
    target = v_colour;
}
)";
// The skinned parts' colour: the base texture under the light, then the fog over both.
const char* const skinned_ps_text = R"(#version 450
layout(location = 0) in vec3 v_colour;
layout(location = 1) flat in float v_gbuffer;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in float v_fog;
layout(location = 4) flat in float v_textured;
uniform sampler2D base_map;
layout(location = 0) out vec4 target;
layout(location = 1) out vec4 normal_target;
layout(location = 2) out vec4 colour_target;
void main() {
    vec3 c = v_colour;
    if (v_textured > 0.5) c *= texture(base_map, v_uv).rgb;
    c = mix(c, vec3(0.55, 0.65, 0.8), v_fog);
    if (v_gbuffer > 0.5) {
        target = vec4(0.0);
        normal_target = vec4(0.0);
        colour_target = vec4(c, 1.0);
    } else {
        target = vec4(c, 1.0);
    }
}
)";
// The camera's light w picks the branch: 1 puts the colour into the third target and zeroes the
// first two, 0 writes the first target alone, which fits the single colour target that
// record_start binds.
const char* const ps_text = R"(#version 450
layout(location = 0) in vec3 v_colour;
layout(location = 1) flat in float v_gbuffer;
layout(location = 0) out vec4 target;
layout(location = 1) out vec4 normal_target;
layout(location = 2) out vec4 colour_target;
void main() {
    if (v_gbuffer > 0.5) {
        target = vec4(0.0);
        normal_target = vec4(0.0);
        colour_target = vec4(v_colour, 1.0);
    } else {
        target = vec4(v_colour, 1.0);
    }
}
)";
// The last number of an input entry is its location in the shader text. The entry count is passed
// by hand in create, 4 for this table, so a new entry needs that number changed too. The soft
// vertex shader shares the table because its names and locations match.
const gpu::shader_binding vs_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                        {gpu::binding_kind::input, "NORMAL", 0, 0, 1},
                                        {gpu::binding_kind::block, "level_camera", camera_register, 0, 0},
                                        {gpu::binding_kind::block, "level_object", object_register, 0, 0}};
const gpu::shader_binding skinned_vs_table[] = {
    {gpu::binding_kind::input, "POSITION", 0, 0, 0},
    {gpu::binding_kind::input, "NORMAL", 0, 0, 1},
    {gpu::binding_kind::input, "TEXCOORD", 0, 0, 2},
    {gpu::binding_kind::block, "level_camera", camera_register, 0, 0},
    {gpu::binding_kind::block, "level_object", object_register, 0, 0}};
// The surface shaders read their base texture at register t0 with the linear sampler (s2).
constexpr uint32_t base_register = 0, base_sampler = 2;
const gpu::shader_binding skinned_ps_table[] = {
    {gpu::binding_kind::texture_sampler, "base_map", base_register, base_sampler, 0}};

// A length of 1e-6 or less gives no usable direction, so the fallback is returned and the division
// never meets zero. A NaN length fails the comparison and ends there too.
vec3f unit(const vec3f& v, const vec3f& fallback) {
    const float l = length(v);
    return l > 1e-6f ? v * (1.0f / l) : fallback;
}

} // namespace

// Builds in two stages: device objects first, judged together by one ok flag, then the effect and
// its techniques. It starts with release, so a second call rebuilds from nothing, and a failure
// ends in release, so the members are empty again. The level, soft and skinned techniques are
// required; the two preview ones are optional and leave ok untouched.
bool level_picture::create(dx11_backend& device) {
    release();
    gpu::device* dev = device.gpu_device();
    if (!dev) return false;
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, vs_table, 4});
    gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, nullptr, 0});
    gpu::rasterizer_desc rd;
    rd.cull_mode = gpu::cull::none; // level faces are seen from both sides (walls, ledges)
    gpu::rasterizer_state* rs = dev->create_rasterizer_state(rd);
    gpu::depth_stencil_desc dd;
    gpu::depth_stencil_state* ds = dev->create_depth_stencil_state(dd);
    // The position fills bytes 0..11 and the packed normal 12..15. Unorm bytes reach the shader as
    // 0..1 and are spread there with * 2 - 1, so 255 becomes 1 and 0 becomes -1.
    const gpu::input_element elements[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0},
                                           {"NORMAL", 0, gpu::format::r8g8b8a8_unorm, 0, 12, false, 0}};
    gpu::input_layout* il = vs ? dev->create_input_layout(elements, 2, vs) : nullptr;
    gpu::shader* soft_vs = dev->create_shader(gpu::stage::vertex, {soft_vs_text, vs_table, 4});
    const gpu::input_element soft_elements[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0},
                                                {"NORMAL", 0, gpu::format::r32g32b32_float, 0, 16, false, 0}};
    gpu::input_layout* soft_il = soft_vs ? dev->create_input_layout(soft_elements, 2, soft_vs) : nullptr;
    gpu::shader* skinned_vs = dev->create_shader(gpu::stage::vertex, {skinned_vs_text, skinned_vs_table, 5});
    gpu::shader* skinned_ps = dev->create_shader(gpu::stage::pixel, {skinned_ps_text, skinned_ps_table, 1});
    // Four 16-bit words of position fill bytes 0..7 and the normal 8..11; the texture coordinates
    // start at byte 28, past 16 bytes that this shader does not read.
    const gpu::input_element skinned_elements[] = {
        {"POSITION", 0, gpu::format::r16g16b16a16_sint, 0, 0, false, 0},
        {"NORMAL", 0, gpu::format::r8g8b8a8_unorm, 0, 8, false, 0},
        {"TEXCOORD", 0, gpu::format::r16g16_sint, 0, 28, false, 0}};
    gpu::input_layout* skinned_il =
        skinned_vs ? dev->create_input_layout(skinned_elements, 3, skinned_vs) : nullptr;
    gpu::buffer_desc bd;
    bd.bytes = sizeof(camera_block);
    bd.bind = gpu::bind_constant;
    camera_block_ = dev->create_buffer(bd, nullptr);
    bd.bytes = object_block_bytes;
    object_block_ = dev->create_buffer(bd, nullptr);
    // The extra slot is for the identity world that a camera takes from the same array. A second
    // camera in the frame takes another, at the cost of one object. With nothrow a failed
    // allocation is a null that ok picks up.
    slots_ = new (std::nothrow) object_slot[max_objects + 1];
    device_ = &device;
    bool ok = vs && ps && rs && ds && il && soft_vs && soft_il && skinned_vs && skinned_ps && skinned_il &&
              camera_block_ && object_block_ && slots_;
    if (!ok) log_printf("! [render] level picture: %s", gpu::last_error());
    if (ok) {
        // One block is reused: between the add_technique calls the shaders are swapped while
        // raster, depth and constants stay. The order matters, as a technique is meant to get the
        // shaders set at the time of its call.
        pass_state_block block;
        block.shaders[pass_vertex] = vs;
        block.shaders[pass_pixel] = ps;
        block.raster = rs;
        block.depth = ds;
        block.constants[0] = {uint32_t(gpu::stage::vertex), camera_register, camera_block_};
        block.constants[1] = {uint32_t(gpu::stage::vertex), object_register, object_block_};
        block.constant_count = 2;
        effect_ = new effect;
        effect_->add_ref();
        effect_technique* t = effect_->add_technique("level", block);
        instance = new shader_instance;
        instance->add_ref();
        instance->fx = effect_;
        shader_technique st;
        st.name = str_shared("level");
        st.technique = t;
        // From here ok covers the techniques too. The later lines begin with ok &&, so a failed
        // step is not hidden by a later success.
        ok = t && instance->techniques.push_back(st);
        block.shaders[pass_vertex] = soft_vs;
        effect_technique* soft = effect_->add_technique("soft", block);
        shader_technique sst;
        sst.name = str_shared("soft");
        sst.technique = soft;
        ok = ok && soft && instance->techniques.push_back(sst);
        block.shaders[pass_vertex] = skinned_vs;
        block.shaders[pass_pixel] = skinned_ps;
        effect_technique* skinned = effect_->add_technique("skinned", block);
        shader_technique kst;
        kst.name = str_shared("skinned");
        kst.technique = skinned;
        ok = ok && skinned && instance->techniques.push_back(kst);
        // The interface's parts: over what is drawn, blended by their tint's alpha, no depth.
        gpu::shader* ui_vs = dev->create_shader(gpu::stage::vertex, {ui_vs_text, ui_vs_table, 3});
        gpu::shader* ui_skinned_vs =
            dev->create_shader(gpu::stage::vertex, {ui_skinned_vs_text, ui_vs_table, 3});
        gpu::shader* ui_ps = dev->create_shader(gpu::stage::pixel, {ui_ps_text, nullptr, 0});
        gpu::depth_stencil_desc none;
        none.depth_enable = false;
        gpu::depth_stencil_state* ui_ds = dev->create_depth_stencil_state(none);
        gpu::blend_desc bd_alpha;
        bd_alpha.targets[0].enable = true;
        bd_alpha.targets[0].src = gpu::blend::src_alpha;
        bd_alpha.targets[0].dest = gpu::blend::inv_src_alpha;
        bd_alpha.targets[0].dest_alpha = gpu::blend::inv_src_alpha;
        gpu::blend_state* ui_blend = dev->create_blend_state(bd_alpha);
        // Copied after the swap to the skinned shaders, so both shaders are replaced below. Raster
        // state and constant buffers carry over, the camera's included, although the preview
        // shaders do not read it.
        pass_state_block ui_block = block;
        ui_block.shaders[pass_pixel] = ui_ps;
        ui_block.depth = ui_ds;
        ui_block.blend = ui_blend;
        ui_block.shaders[pass_vertex] = ui_vs;
        effect_technique* ui =
            ui_vs && ui_ps && ui_ds && ui_blend ? effect_->add_technique("ui", ui_block) : nullptr;
        ui_block.shaders[pass_vertex] = ui_skinned_vs;
        effect_technique* ui_skinned =
            ui && ui_skinned_vs ? effect_->add_technique("ui_skinned", ui_block) : nullptr;
        for (gpu::object* o : {static_cast<gpu::object*>(ui_vs), static_cast<gpu::object*>(ui_skinned_vs),
                               static_cast<gpu::object*>(ui_ps), static_cast<gpu::object*>(ui_ds),
                               static_cast<gpu::object*>(ui_blend)})
            if (o) o->release();
        // Without them the pictures draw on; the previews draw nothing.
        if (ui && ui_skinned) {
            shader_technique ust, uskt;
            ust.name = str_shared("ui");
            ust.technique = ui;
            uskt.name = str_shared("ui_skinned");
            uskt.technique = ui_skinned;
            ui_ready_ = instance->techniques.push_back(ust) && instance->techniques.push_back(uskt);
        }
        device.set_input_layout(layout_id, il, stride);
        device.set_input_layout(soft_layout_id, soft_il, stride);
        device.set_input_layout(skinned_layout_id, skinned_il, stride);
    }
    // The creation references are dropped on success and failure alike, and objects that could not
    // be made are null and skipped. The two constant buffers are not in this list: the class keeps
    // them until release.
    for (gpu::object* o :
         {static_cast<gpu::object*>(vs), static_cast<gpu::object*>(ps), static_cast<gpu::object*>(rs),
          static_cast<gpu::object*>(ds), static_cast<gpu::object*>(il), static_cast<gpu::object*>(soft_vs),
          static_cast<gpu::object*>(soft_il), static_cast<gpu::object*>(skinned_vs),
          static_cast<gpu::object*>(skinned_ps), static_cast<gpu::object*>(skinned_il)})
        if (o) o->release();
    if (!ok) release();
    return ok;
}

// Gives back what the class holds and nulls the pointers, so a second call finds nothing left to
// free. Recorded lists hold addresses inside slots_, so a list that still has to run must be
// finished or dropped before this.
void level_picture::release() {
    if (instance) instance->release();
    if (effect_) effect_->release();
    if (camera_block_) camera_block_->release();
    if (object_block_) object_block_->release();
    delete[] slots_;
    instance = nullptr;
    effect_ = nullptr;
    camera_block_ = nullptr;
    object_block_ = nullptr;
    slots_ = nullptr;
    device_ = nullptr;
    used_ = 0;
    ui_ready_ = false;
}

// Builds row-vector view and projection matrices and replaces unusable input instead of failing: a
// zero direction looks along +z, an aspect not above zero counts as 1, a field of view outside
// 1..179 degrees becomes 50.625, and a far plane not beyond the near one moves to near + 1.
void level_picture::camera(const level_view& v, float aspect, matrix& view, matrix& projection) {
    const vec3f dir = unit(v.forward, vec3f{0.0f, 0.0f, 1.0f});
    vec3f up = unit(v.up, vec3f{0.0f, 1.0f, 0.0f});
    // An up vector almost parallel to the view leaves no side axis to build from. Looking straight
    // down with up (0, 1, 0) gives a dot of -1; since |dir.y| is then 1, the z axis is taken.
    if (std::fabs(dot(dir, up)) > 0.999f)
        up = std::fabs(dir.y) < 0.9f ? vec3f{0.0f, 1.0f, 0.0f} : vec3f{0.0f, 0.0f, 1.0f};
    matrix::build_view(view, v.eye, dir, up);
    const float fov = v.vertical_fov > 1.0f && v.vertical_fov < 179.0f ? v.vertical_fov : 50.625f;
    // Half the angle in radians: 90 degrees gives ys = 1 / tan(45 degrees) = 1, and an aspect of 2
    // then gives xs = 0.5.
    const float ys = 1.0f / std::tan(fov * 0.5f * 3.14159265f / 180.0f);
    const float xs = ys / (aspect > 0.0f ? aspect : 1.0f);
    const float n = v.near_plane > 0.0f ? v.near_plane : 0.1f;
    const float f = v.far_plane > n ? v.far_plane : n + 1.0f;
    std::memset(&projection, 0, sizeof projection);
    projection.m[0][0] = xs;
    projection.m[1][1] = ys;
    // Maps view depth to 0..1 after the divide by w, which m[2][3] sets to the view z. With n = 1
    // and f = 101 the two terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives 101 / 101 =
    // 1. The depth clear to 1 in record_start is therefore the far plane.
    projection.m[2][2] = f / (f - n);
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -n * f / (f - n);
}

// The shader texts use the same three numbers as their fog colour, so distant geometry fades
// towards the cleared background. A change here needs the same change there.
void level_picture::clear_colour(float out[4]) {
    // A sky tone that the start picture's sweep never reaches (its blue stays at 0.2).
    out[0] = 0.55f;
    out[1] = 0.65f;
    out[2] = 0.8f;
    out[3] = 1.0f;
}

// Records a frame of static level parts with the identity world. The answer counts the draws, not
// the models, since record_part may refuse some; 0 stands both for a failed start and for a frame
// with nothing drawable.
uint32_t level_picture::record(render_cmd_list& list, dx11_backend& device, const device_geometry& geometry,
                               const u_vector<ref_ptr<visual>>& models, const level_view& v, uint32_t w,
                               uint32_t h) {
    if (!record_start(list, device, geometry, v, w, h)) return 0;
    uint32_t draws = 0;
    for (const ref_ptr<visual>& m : models)
        if (record_part(list, geometry, m.get())) ++draws;
    return draws;
}

// With screen_targets the bound targets are left as they are and light w 1 sends the colours to
// the third one. Without it the base targets are bound and cleared ahead of the checks below, so a
// frame without an effect or vertices still records its clear although the answer is false.
bool level_picture::record_start(render_cmd_list& list, dx11_backend&, const device_geometry& geometry,
                                 const level_view& v, uint32_t w, uint32_t h, bool screen_targets) {
    if (!screen_targets) {
        texture* colour = textures::instance().named("$base_rtv");
        texture* depth = textures::instance().named("$base_dsv");
        // Nine words: the command, then four two-word handles, here one colour target, two empty
        // ones and the depth target.
        uint32_t* t = list.reserve_words(9);
        t[0] = rcmd_word(rcmd_set_targets);
        rcmd_put_handle(t + 1, colour);
        rcmd_put_handle(t + 3, uint64_t(0));
        rcmd_put_handle(t + 5, uint64_t(0));
        rcmd_put_handle(t + 7, depth);
        float c[4];
        clear_colour(c);
        uint32_t* cw = list.reserve_words(5);
        cw[0] = rcmd_word(rcmd_clear_color);
        std::memcpy(cw + 1, c, 16);
        uint32_t* dw = list.reserve_words(3);
        dw[0] = rcmd_word(rcmd_clear_depth);
        const float far_depth = 1.0f;
        std::memcpy(dw + 1, &far_depth, 4);
        dw[2] = 0;
    }
    if (!instance || !camera_block_ || !geometry.vertices()) return false;
    record_camera(list, geometry, v, w, h, screen_targets ? 1.0f : 0.0f, nullptr);
    return true;
}

// Adds a camera with a lamp to a frame already begun. It neither binds nor clears targets, so the
// caller has to set them up, and it needs a free slot because record_camera takes one for the
// identity world.
bool level_picture::record_forward(render_cmd_list& list, const device_geometry& geometry,
                                   const level_view& v, uint32_t w, uint32_t h, const level_lamp& lamp) {
    if (!instance || !camera_block_ || !geometry.vertices() || !slots_ || used_ >= max_objects + 1)
        return false;
    record_camera(list, geometry, v, w, h, 0.0f, &lamp);
    return true;
}

// The common tail of record_start and record_forward: fills the camera block, records its upload,
// selects the effect and the level's streams, and records an identity object, after which
// record_part can draw. The callers have already checked the instance, the camera buffer and the
// vertices.
void level_picture::record_camera(render_cmd_list& list, const device_geometry& geometry, const level_view& v,
                                  uint32_t w, uint32_t h, float light_w, const level_lamp* lamp) {
    matrix view, projection;
    camera(v, h ? float(w) / float(h) : 1.0f, view, projection);
    const matrix vp = matrix_mul(view, projection);
    camera_block cb;
    std::memset(&cb, 0, sizeof cb);
    std::memcpy(cb.view_projection, &vp, sizeof cb.view_projection);
    cb.eye[0] = v.eye.x, cb.eye[1] = v.eye.y, cb.eye[2] = v.eye.z, cb.eye[3] = 1.0f;
    const vec3f light = unit(vec3f{0.4f, -1.0f, 0.3f}, vec3f{0.0f, -1.0f, 0.0f});
    cb.light[0] = light.x, cb.light[1] = light.y, cb.light[2] = light.z;
    cb.light[3] = light_w;
    // Without a lamp its colour stays black and its cone matrix zero: every point lies behind it.
    if (lamp) {
        std::memcpy(cb.lamp_position, &lamp->position, sizeof cb.lamp_position);
        std::memcpy(cb.lamp_colour, &lamp->colour, sizeof cb.lamp_colour);
        std::memcpy(cb.lamp_cone, &lamp->cone, sizeof cb.lamp_cone);
    }
    // Written where the backend runs the frame, ahead of its draws: a write from this thread would
    // move the device's context here, and the driver finishes its queued work at each move. A
    // frame records two cameras (the scene's, then its first-person items'); four copies keep the
    // ones of a frame recorded before the backend ran the last.
    camera_slot& slot = cameras_[camera_next_++ & 3u];
    // The counter masked with 3 walks through slots 0, 1, 2, 3 and back to 0, so a fifth camera
    // recorded before the first has been uploaded would overwrite it.
    slot.owner = this;
    static_assert(sizeof slot.values == sizeof cb);
    std::memcpy(slot.values, &cb, sizeof cb);
    // Five words: the command, the slot's address as the argument, and the function that is to
    // receive it.
    uint32_t* call = list.reserve_words(5);
    call[0] = rcmd_word(rcmd_call);
    rcmd_put_handle(call + 1, uint64_t(uintptr_t(&slot)));
    rcmd_put_handle(call + 3, uint64_t(uintptr_t(&level_picture::write_camera)));

    list.set_effect(instance, nullptr);
    list.set_streams(layout_id, geometry.vertex_slot(), geometry.index_slot());
    // The slots of the last frame were read by its calls already.
    if (!lamp) used_ = 0;
    // The identity world for the level's own parts. For a frame's first camera it is slot 0; with
    // a lamp it lands behind the objects already recorded, whose slots still wait for their
    // upload.
    record_world(list, nullptr, false);
}

// Runs when the backend reaches the recorded call, and finds the picture through the slot's owner
// because the call carries a single argument. Without a device, buffer or context the upload is
// skipped.
void level_picture::write_camera(uint64_t slot) {
    const auto* s = reinterpret_cast<const camera_slot*>(uintptr_t(slot));
    level_picture* p = s->owner;
    if (!p || !p->device_ || !p->camera_block_) return;
    if (gpu::context* ctx = p->device_->gpu_context())
        ctx->update_subresource(p->camera_block_, 0, nullptr, s->values, 0, 0);
}

// The counterpart for one object. A single copy starting at world fills the 80-byte block, 64
// bytes of matrix and 16 of tint, so in the slot the tint has to lie directly behind the matrix.
void level_picture::write_object(uint64_t slot) {
    const auto* s = reinterpret_cast<const object_slot*>(uintptr_t(slot));
    level_picture* p = s->owner;
    if (!p || !p->device_ || !p->object_block_) return;
    if (gpu::context* ctx = p->device_->gpu_context())
        ctx->update_subresource(p->object_block_, 0, nullptr, s->world, 0, 0);
}

// Takes the next slot and records its upload; draws recorded afterwards use this world until the
// next such call. There is no bounds check here: callers test used_ beforehand or have just reset
// it.
void level_picture::record_world(render_cmd_list& list, const matrix_43T* transform, bool object) {
    object_slot& s = slots_[used_++];
    s.owner = this;
    // Row vectors (GLSL reads the transpose): the rows are the axes, the translation last.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            s.world[r * 4 + c] = r == c ? 1.0f : 0.0f;
    // The 3x4 source keeps its axes in columns and the slot in rows, so the indices are swapped:
    // the x translation in m[0][3] lands in world[12]. The fourth element of the rows keeps 0, 0,
    // 0, 1 from the identity.
    if (transform)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r)
                s.world[c * 4 + r] = transform->m[r][c];
    // The level shader mixes by the tint's alpha: 0 leaves the level its base colours, 0.6 makes
    // an object's colour 60 percent this tone.
    const float tint[4] = {0.85f, 0.35f, 0.2f, object ? 0.6f : 0.0f};
    std::memcpy(s.tint, tint, sizeof tint);
    uint32_t* w = list.reserve_words(5);
    w[0] = rcmd_word(rcmd_call);
    rcmd_put_handle(w + 1, uint64_t(uintptr_t(&s)));
    rcmd_put_handle(w + 3, uint64_t(uintptr_t(&level_picture::write_object)));
}

// Draws one static part at its own placement. The refusals come before record_world, so a rejected
// part uses no slot and adds nothing to the list. The object's world stays in force afterwards,
// which is why level parts belong ahead of the objects.
bool level_picture::record_object(render_cmd_list& list, const device_geometry& geometry, const visual* vis,
                                  const matrix_43T* transform) {
    if (!slots_ || used_ >= max_objects + 1) return false;
    if (!vis || vis->type_code() != visual_static_part) return false;
    const auto* part = static_cast<const static_part*>(vis);
    // A part read from its file draws only from its own range; without one its offsets name the
    // level's first vertices.
    if (!part->geometry || !part->triangles || part->vertex_format != 3 ||
        (!part->level_geometry && !part->range) ||
        uint64_t(part->first_vertex()) + part->vertices > geometry.vertex_capacity() ||
        uint64_t(part->first_index()) + uint64_t(part->triangles) * 3 > geometry.index_capacity())
        return false;
    record_world(list, transform, true);
    return record_part(list, geometry, vis);
}

// Returns the first technique's binding set if it puts a texture where the skinned pixel shader
// samples. The pixel stage's four bits of bind_code are compared with register + 1, so for
// register 0 they must be 1, and bits of 0 do not match. On null the caller draws with a flat
// tint.
const texture_binding_set* level_picture::base_texture_set(const visual* part) {
    const shader_instance* s = part ? part->shader.get() : nullptr;
    if (!s || s->techniques.empty()) return nullptr;
    const texture_binding_set* set = s->techniques[0].binding_set;
    if (!set) return nullptr;
    const uint32_t shift = 4 * uint32_t(gpu::stage::pixel);
    for (const texture_binding& b : set->bindings)
        if (b.tex && ((b.bind_code >> shift) & 0xFu) == base_register + 1) return set;
    return nullptr;
}

// Draws a part carried rigidly by one bone. The combined matrix goes through record_world, and the
// tint is then replaced in the slot. Effect and streams are set back at the end, because the level
// and object draws that may follow rely on them.
bool level_picture::record_skinned(render_cmd_list& list, const device_geometry& geometry, const visual* vis,
                                   const matrix_43T* transform, const matrix& bone) {
    if (!slots_ || used_ >= max_objects + 1) return false;
    if (!vis || vis->type_code() != visual_skinned_part) return false;
    const auto* part = static_cast<const skinned_part*>(vis);
    // Format 1 is the 16-bit layout of the skinned shader, which takes a single matrix, hence
    // exactly one bone. The range sums are made in 64 bits, so large offsets or counts cannot wrap
    // round and pass.
    if (!part->geometry || !part->triangles || part->vertex_format != 1 || !part->range ||
        part->bones.size() != 1 ||
        uint64_t(part->first_vertex()) + part->vertices > geometry.vertex_capacity() ||
        uint64_t(part->first_index()) + uint64_t(part->triangles) * 3 > geometry.index_capacity())
        return false;
    // The bone's pose (row vectors, the translation last) then the owner's placement.
    matrix placed = matrix::identity();
    if (transform)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r)
                placed.m[c][r] = transform->m[r][c];
    const matrix m = matrix_mul(bone, placed);
    // Back to the 3x4 form, because record_world takes that and turns it round again. The column
    // dropped here is 0, 0, 0, 1 as long as the bone's matrix is affine.
    matrix_43T world;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            world.m[r][c] = m.m[c][r];
    record_world(list, &world, true);
    const texture_binding_set* surface = base_texture_set(part);
    // record_world has moved used_ on, so its slot is the one before. Changing the tint now is in
    // time, as the upload happens when the list runs. A w of 1 lets the texture give the colour, 0
    // the tone set here.
    float* tint = slots_[used_ - 1].tint;
    tint[0] = 0.8f, tint[1] = 0.75f, tint[2] = 0.7f, tint[3] = surface ? 1.0f : 0.0f;
    list.set_effect(instance, "skinned");
    // The surface's own bindings put its base texture where the skinned technique reads it.
    if (surface) list.set_pass_data(surface, 20.0f);
    list.set_streams(skinned_layout_id, geometry.vertex_slot(), geometry.index_slot());
    list.draw_indexed(rcmd_triangle_list, part->first_vertex(), part->vertices, part->first_index(),
                      part->triangles);
    list.set_effect(instance, nullptr);
    list.set_streams(layout_id, geometry.vertex_slot(), geometry.index_slot());
    return true;
}

// Draws a static or skinned part with a matrix that leads straight to clip space, so it needs no
// camera. It fills the slot itself because clip is a full 4x4 matrix, whose fourth column the 3x4
// form of record_world could not carry. False means that no slot was used and nothing recorded.
bool level_picture::record_ui_part(render_cmd_list& list, const device_geometry& geometry, const visual* vis,
                                   const matrix& clip, const vec4f& colour) {
    if (!ui_ready_ || !slots_ || used_ >= max_objects + 1 || !vis) return false;
    const uint8_t type = vis->type_code();
    if (type != visual_static_part && type != visual_skinned_part) return false;
    const auto* part = static_cast<const static_part*>(vis);
    const bool skinned = type == visual_skinned_part;
    if (!part->geometry || !part->triangles || !part->range || part->vertex_format != (skinned ? 1u : 3u) ||
        uint64_t(part->first_vertex()) + part->vertices > geometry.vertex_capacity() ||
        uint64_t(part->first_index()) + uint64_t(part->triangles) * 3 > geometry.index_capacity())
        return false;
    matrix m = clip;
    if (skinned) {
        const auto* k = static_cast<const skinned_part*>(vis);
        // The pose comes from the part's owner. Without one there is no matrix to place the part
        // with, so it is refused.
        const skeleton_instance* pose = k->owner ? k->owner->get_skeleton() : nullptr;
        if (!pose || k->bones.size() != 1) return false;
        m = matrix_mul(pose->bone_matrix(k->bones[0]), clip);
    }
    object_slot& s = slots_[used_++];
    s.owner = this;
    // Row vectors: GLSL reads the transpose.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            s.world[r * 4 + c] = m.m[r][c];
    std::memcpy(s.tint, &colour, sizeof s.tint);
    uint32_t* w = list.reserve_words(5);
    w[0] = rcmd_word(rcmd_call);
    rcmd_put_handle(w + 1, uint64_t(uintptr_t(&s)));
    rcmd_put_handle(w + 3, uint64_t(uintptr_t(&level_picture::write_object)));
    list.set_effect(instance, skinned ? "ui_skinned" : "ui");
    list.set_streams(skinned ? skinned_layout_id : layout_id, geometry.vertex_slot(), geometry.index_slot());
    list.draw_indexed(rcmd_triangle_list, part->first_vertex(), part->vertices, part->first_index(),
                      part->triangles);
    list.set_effect(instance, nullptr);
    return true;
}

// Draws from the model's own buffers instead of the shared level geometry, then sets the shared
// effect and streams again for the parts that follow. A refused model uses no slot.
bool level_picture::record_soft(render_cmd_list& list, const device_geometry& geometry,
                                const soft_model& model, const matrix_43T* transform) {
    if (!slots_ || used_ >= max_objects + 1 || !model.has_buffers() || !model.has_data()) return false;
    // Only what the buffers hold is drawn: a count past its buffer's class is not.
    const uint64_t vertex_room = (uint64_t(2) << model.vertex_buffer.size_class) / 32;
    // Size class c stands for 2 << c bytes: class 10 is 2048 bytes, room for 64 vertices of 32
    // bytes or 1024 indices of 2 bytes.
    const uint64_t index_room = (uint64_t(2) << model.index_buffer.size_class) / 2;
    // Indices left over past a multiple of three are dropped: 100 indices make 33 triangles. With
    // fewer than three nothing is drawn.
    const uint32_t triangles = model.index_count / 3;
    if (model.vertex_count_now > vertex_room || model.index_count > index_room || !triangles) return false;
    // Taken before record_world moves used_ on, so this is the slot that call fills.
    object_slot& s = slots_[used_];
    record_world(list, transform, true);
    // set_streams is given the addresses of these fields. Kept in the slot instead of in locals,
    // they outlast this call and are still there when the list runs.
    s.streams[0] = model.vertex_buffer.buffer;
    s.streams[1] = model.index_buffer.buffer;
    list.set_effect(instance, "soft");
    list.set_streams(soft_layout_id, &s.streams[0], &s.streams[1]);
    list.draw_indexed(rcmd_triangle_list, 0, model.vertex_count_now, 0, triangles);
    list.set_effect(instance, nullptr);
    list.set_streams(layout_id, geometry.vertex_slot(), geometry.index_slot());
    return true;
}

// Draws with whatever effect, streams and object world the list has reached, so record_start or
// record_forward has to come first. It sets no state of its own, which keeps a level part down to
// one draw command. Format 3 is the float layout registered under layout_id.
bool level_picture::record_part(render_cmd_list& list, const device_geometry& geometry, const visual* vis) {
    if (!vis || vis->type_code() != visual_static_part) return false;
    const auto* part = static_cast<const static_part*>(vis);
    if (!part->geometry || !part->triangles || part->vertex_format != 3) return false;
    // A part whose range is not inside the buffers is never handed to the device.
    if (uint64_t(part->first_vertex()) + part->vertices > geometry.vertex_capacity() ||
        uint64_t(part->first_index()) + uint64_t(part->triangles) * 3 > geometry.index_capacity())
        return false;
    list.draw_indexed(rcmd_triangle_list, part->first_vertex(), part->vertices, part->first_index(),
                      part->triangles);
    return true;
}
