#pragma once

// Instanced batches drawn through the render device on the GPU layer: 300 copies of one static part
// (a box in the shared geometry buffers) with their own transforms in the camera's main list, drawn
// by the grouping drawer in full shading. With the part's technique flagged "instancing" the copies
// go out as two instanced draws, each copy a 64-byte record that the vertex shader reads from its
// instance stream; without the flag the vertex shader reads the world from the shared constants
// (a world, a light constant, their upload and a draw per copy). Both draw the same boxes into the
// same 64 x 64 target. The benchmark times record(); the test checks the picture of each way.
#include "bench/urender/plain_pass.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "urender/device/device_geometry.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/front/level_picture.h"
#include "urender/models/geometry_group.h"
#include "urender/models/visual.h"
#include "urender/scene/render_lists.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/cbuffer_manager.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

#include <cstring>
#include <vector>

namespace instance_bench {

namespace gpu = plat::gpu;

constexpr uint32_t copies = 300;
constexpr uint32_t size = 64;
constexpr uint32_t layout_object = 3, layout_instanced = 7, stride = 32;

// The shared constants as the device's buffers hold them: buffer 0 rows 9-12 the world x view x
// projection, buffer 1 rows 6-9 the projection, buffer 11 row 0 the object's light (each row one
// column of the row-vector matrix).
const char* const object_vs_text = R"(#version 450
layout(location = 0) in vec3 position;
layout(std140) uniform cb_main_matrices0 { vec4 m0[13]; };
layout(std140) uniform cb_instance { vec4 entity_instance; vec4 sbody_params; };
layout(location = 0) out vec3 v_colour;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec4 p = vec4(position, 1.0);
    gl_Position = vec4(dot(p, m0[9]), dot(p, m0[10]), dot(p, m0[11]), dot(p, m0[12]));
    v_colour = vec3(0.4, 0.6, 0.2) + entity_instance.w * 0.1;
}
)";
// The instance record: rows 0-2 the transform x view, row 3 the light; then the projection.
const char* const instanced_vs_text = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 inst0;
layout(location = 2) in vec4 inst1;
layout(location = 3) in vec4 inst2;
layout(location = 4) in vec4 inst3;
layout(std140) uniform cb_main_matrices1 { vec4 m1[22]; };
layout(location = 0) out vec3 v_colour;
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec4 p = vec4(position, 1.0);
    vec4 v = vec4(dot(p, inst0), dot(p, inst1), dot(p, inst2), 1.0);
    gl_Position = vec4(dot(v, m1[6]), dot(v, m1[7]), dot(v, m1[8]), dot(v, m1[9]));
    v_colour = vec3(0.4, 0.6, 0.2) + inst3.w * 0.1;
}
)";
const char* const ps_text = R"(#version 450
layout(location = 0) in vec3 v_colour;
layout(location = 0) out vec4 target;
void main() { target = vec4(v_colour, 1.0); }
)";
const gpu::shader_binding object_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                            {gpu::binding_kind::block, "cb_main_matrices0", 0, 0, 0},
                                            {gpu::binding_kind::block, "cb_instance", 11, 0, 0}};
const gpu::shader_binding instanced_table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                               {gpu::binding_kind::input, "inst", 0, 0, 1},
                                               {gpu::binding_kind::input, "inst", 1, 0, 2},
                                               {gpu::binding_kind::input, "inst", 2, 0, 3},
                                               {gpu::binding_kind::input, "inst", 3, 0, 4},
                                               {gpu::binding_kind::block, "cb_main_matrices1", 1, 0, 0}};

struct vertex32 {
    float p[3];
    float rest[5];
};

struct instance_scene {
    dx11_backend& d = render_device();
    bool ok = false;
    bool owns_device = false;
    effect fx;
    shader_instance object_shader, instanced_shader;
    device_geometry store;
    shared_geometry* geo = nullptr;
    ref_ptr<geometry_group> box;
    ref_ptr<visual> object_part = create_visual(visual_static_part);
    ref_ptr<visual> instanced_part = create_visual(visual_static_part);
    std::vector<matrix_43T> transforms = std::vector<matrix_43T>(copies);
    matrix view = matrix::identity(), projection = matrix::identity();
    gpu::texture* readback = nullptr;

    bool make_technique(shader_instance& si, const char* name, const char* vs_text,
                        const gpu::shader_binding* table, uint32_t entries, bool instancing) {
        gpu::device* dev = d.gpu_device();
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, table, entries});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, nullptr, 0});
        pass_state_block block = plain_pass(dev, vs, ps);
        bool made = vs && ps && block.raster && block.depth;
        if (made) {
            // Each technique's own input layout, made against its vertex shader.
            if (instancing) {
                const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0},
                                                {"inst", 0, gpu::format::r32g32b32a32_float, 1, 0, true, 1},
                                                {"inst", 1, gpu::format::r32g32b32a32_float, 1, 16, true, 1},
                                                {"inst", 2, gpu::format::r32g32b32a32_float, 1, 32, true, 1},
                                                {"inst", 3, gpu::format::r32g32b32a32_float, 1, 48, true, 1}};
                gpu::input_layout* il = dev->create_input_layout(e, 5, vs);
                made = il != nullptr;
                d.set_input_layout(layout_instanced, il, stride);
                if (il) il->release();
            } else {
                const gpu::input_element e[] = {
                    {"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0}};
                gpu::input_layout* il = dev->create_input_layout(e, 1, vs);
                made = il != nullptr;
                d.set_input_layout(layout_object, il, stride);
                if (il) il->release();
            }
        }
        if (made) {
            si.add_ref();
            si.fx = &fx;
            shader_technique t;
            t.technique = fx.add_technique(name, block);
            t.flags = instancing ? 2 : 0;
            si.techniques.push_back(t);
        }
        for (gpu::object* o :
             {static_cast<gpu::object*>(vs), static_cast<gpu::object*>(ps),
              static_cast<gpu::object*>(block.raster), static_cast<gpu::object*>(block.depth)})
            if (o) o->release();
        return made;
    }

    instance_scene() {
        if (!d.is_initialised()) {
            g_render_options.width = size;
            g_render_options.height = size;
            render_front_end()->apply_options();
            if (!d.init()) return;
            g_backend = &d;
            owns_device = true;
        }
        {
            // The engine's constant buffers and the camera's places in them.
            lock_guard<named_lock> lk(render_lock(render_lock_rbackend));
            cbuffer_manager& cb = cbuffer_manager::instance();
            if (!cb.member_count() && !cb.start(d.gpu_device(), d.gpu_context(), 16)) return;
            static const char* const names[12] = {"m_W",   "m_V",         "m_P",        "m_iW",
                                                  "m_iV",  "m_iP",        "m_WV",       "m_VP",
                                                  "m_WVP", "surf_params", "surf_color", "m_iVP"};
            uint32_t loc[12];
            for (uint32_t i = 0; i < 12; ++i)
                loc[i] = cb.member_location(names[i]);
            d.set_constant_locations(loc);
        }
        fx.add_ref();
        if (!make_technique(object_shader, "object", object_vs_text, object_table, 3, false) ||
            !make_technique(instanced_shader, "instanced", instanced_vs_text, instanced_table, 6, true))
            return;

        // One box of 8 corners and 12 triangles in the shared buffers.
        if (!store.create(d, 1024, 1024)) return;
        geo = new shared_geometry(&store, 1024, 1024);
        box = geo->alloc_group(str_shared("bench box"));
        if (!box) return;
        vertex32 v[8];
        for (uint32_t c = 0; c < 8; ++c)
            v[c] = vertex32{{c & 1 ? 0.15f : -0.15f, c & 2 ? 0.15f : -0.15f, c & 4 ? 0.15f : -0.15f}, {}};
        const uint16_t faces[36] = {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 2, 4, 2, 6, 4,
                                    1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 3, 7, 6};
        box->vertex_count = 8;
        box->triangle_count = 12;
        box->vertex_format = layout_object;
        if (!geo->write_vertices(*box, v) || !geo->write_indices(*box, faces) || !geo->append(box.get()))
            return;
        for (ref_ptr<visual>* part : {&object_part, &instanced_part}) {
            auto* p = static_cast<static_part*>(part->get());
            p->vertex_format = layout_object;
            p->vertices = 8;
            p->triangles = 12;
            p->range = box;
        }
        object_part->shader = ref_ptr<shader_instance>(&object_shader);
        instanced_part->shader = ref_ptr<shader_instance>(&instanced_shader);
        // 20 x 15 boxes across the view, 10 m ahead, one at its middle; the corners stay clear.
        for (uint32_t i = 0; i < copies; ++i) {
            matrix_43T& t = transforms[i];
            std::memset(&t, 0, sizeof t);
            t.m[0][0] = t.m[1][1] = t.m[2][2] = 1.0f;
            t.m[0][3] = 0.4f * (float(i % 20) - 10.0f);
            t.m[1][3] = 0.4f * (float(i / 20) - 7.0f);
            t.m[2][3] = 10.0f;
        }
        level_view lv;
        lv.vertical_fov = 50.0f;
        level_picture::camera(lv, 1.0f, view, projection);

        gpu::texture_desc td = d.base_color_target()->target_view->tex()->desc;
        td.use = gpu::usage::staging;
        td.bind = 0;
        readback = d.gpu_device()->create_texture(td, nullptr);
        // llvmpipe compiles its shader variants on first use: once each here, outside the timings.
        ok = readback != nullptr;
        for (bool instancing : {true, false})
            if (ok) {
                start_frame();
                record(instancing);
                end_frame();
            }
    }
    ~instance_scene() {
        if (readback) readback->release();
        object_part.reset();
        instanced_part.reset();
        box.reset();
        delete geo;
        store.release();
        d.set_input_layout(layout_object, nullptr, 0);
        d.set_input_layout(layout_instanced, nullptr, 0);
        if (owns_device) {
            d.destroy();
            g_backend = nullptr;
        }
    }

    // The frame's recording side, kept from frame to frame as the front end keeps its own.
    rbackend backend; // serial: each buffer runs on the device as it is handed over
    render_cmd_list list{backend};
    list_drawer drawer{list};
    u_vector<render_item> items;

    // The frame's start: its targets and the clear, the same on both sides.
    void start_frame() {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.begin_frame();
        render_resource* t[4] = {d.base_color_target(), nullptr, nullptr, nullptr};
        d.set_targets(t);
        const float clear[4] = {0, 0, 0, 1};
        d.clear_color(clear);
    }

    // What the render thread spends issuing the 300 copies: the drawer's words, executed by the
    // device as each buffer is handed over.
    void record(bool instancing) {
        list.set_viewport(0, 0, size, size, 0.0f, 1.0f);
        list.set_view_matrix(view);
        list.set_projection_matrix(projection);
        drawer.render_mode = 0;
        drawer.normal_projection = drawer.near_projection = projection;
        drawer.shared_vertices = store.vertex_slot();
        drawer.shared_indices = store.index_slot();
        visual* part = instancing ? instanced_part.get() : object_part.get();
        for (uint32_t i = 0; i < copies; ++i) {
            render_item it;
            it.v = part;
            it.type = visual_static_part;
            it.batch_key = 40;
            it.transform = &transforms[i];
            it.metric = 1.0f;
            items.push_back(it);
        }
        drawer.draw_list_grouped(items);
        list.submit();
    }

    // Ends the frame, which rasterises it.
    void end_frame() {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.end_frame();
    }

    // Reads the finished picture back: true when the middle box shows and the corner stays clear.
    bool picture_shows_boxes() {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::context* ctx = d.gpu_context();
        ctx->copy_resource(readback, d.base_color_target()->target_view->tex());
        gpu::mapped m;
        if (!ctx->map(readback, 0, gpu::map_type::read, &m)) return false;
        // The middle box's centre, at the middle of the picture.
        const uint8_t* px = m.data;
        const uint8_t* mid = px + size_t(m.row_pitch) * (size / 2) + size_t(size / 2) * 4;
        const uint8_t* corner = px;
        const bool drawn = mid[1] > 100 && corner[1] < 20;
        ctx->unmap(readback, 0);
        return drawn;
    }
};

} // namespace instance_bench
