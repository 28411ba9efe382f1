// One frame of a yard at 1280 x 720 on the GPU layer (llvmpipe, surfaceless): a floor and walls in
// one sector and 48 crates standing on it, seen from the middle of the yard. ours: the front end's
// scene frame (the traversal through the spatial database, the render lists, the level picture's
// draws, the submit and the wait for the backend); baseline: a naive loop that sets every state
// for each draw (targets, viewport, blend, depth, raster, shaders, layout, buffers, both constant
// blocks, the object's world written per draw). Both end with the same read-back.
#include "core/math/matrix.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "physics/world/queries/spatial_db.h"
#include "platform/gpu/gpu.h"
#include "testing/temp_folder.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/device/device_geometry.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/front/crender.h"
#include "urender/front/level_picture.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"
#include "urender/scene/scene_traversal.h"
#include "urender/scene/sectors.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gpu = plat::gpu;

namespace {

using bytes = std::vector<uint8_t>;
// Six rows of eight. The yard's check and the baseline's loop both count on it.
constexpr uint32_t crate_count = 48;

// Appends exactly sizeof(T) bytes, so the argument's type sets the width in the file: an index
// goes out as two bytes, a uint32_t as four. Callers cast literals for that reason.
template <class T> void put(bytes& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}
// One level vertex: position and a normal in unsigned bytes.
void vertex(bytes& out, float x, float y, float z, const float n[3]) {
    // A vertex is 32 bytes: position in 0 to 11, normal in 12 to 14, 255 in byte 15, and zeros in
    // the rest. Box divides by this size to count vertices.
    const size_t at = out.size();
    out.resize(at + 32, 0);
    const float p[3] = {x, y, z};
    std::memcpy(&out[at], p, 12);
    // Maps -1..1 to 0..255 and truncates: -1 gives 0, 0 gives 127 and 1 gives 255.
    for (int i = 0; i < 3; ++i)
        out[at + 12 + size_t(i)] = uint8_t((n[i] * 0.5f + 0.5f) * 255.0f);
    out[at + 15] = 255;
}
// An axis-aligned box's six faces, appended to the vertices and indices.
void box(bytes& v, std::vector<uint16_t>& ix, const float lo[3], const float hi[3]) {
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // The new face's indices start after the vertices already in v, which is how several
            // boxes share one buffer. Corners are not shared between faces because their normals
            // differ, so a box adds 24 vertices and 36 indices, and the 16-bit index limits v to
            // 65,536 vertices.
            const uint16_t base = uint16_t(v.size() / 32);
            float n[3] = {0, 0, 0};
            n[axis] = side ? 1.0f : -1.0f;
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            // Walks around the face: low-low, high u, both high, high w. Consecutive corners are
            // therefore neighbours, and the triangles 0 1 2 and 0 2 3 cover the rectangle.
            for (int k = 0; k < 4; ++k) {
                float p[3];
                p[axis] = side ? hi[axis] : lo[axis];
                p[u] = (k == 1 || k == 2) ? hi[u] : lo[u];
                p[w] = (k >= 2) ? hi[w] : lo[w];
                vertex(v, p[0], p[1], p[2], n);
            }
            for (uint16_t i : {0, 1, 2, 0, 2, 3})
                ix.push_back(uint16_t(base + i));
        }
}

// Fixed answers for what the renderer asks of its host: the engine is running and there is no task
// pool. It gives out the addresses of its two fields, so it has to exist for as long as it is
// installed.
struct bench_services : render_services {
    uint8_t rendering = 0;
    uint32_t after_load = 0;
    const char* command_line() override { return " "; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return render_engine_running; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &rendering; }
    uint32_t* frames_after_load() override { return &after_load; }
};

// The sector of every point: the yard has one.
struct one_sector final : sector_collision {
    // Reports a hit at distance 1 in sector 0 for any ray, which is the id of the single sector
    // chunk built in yard.
    bool ray(const vec3f&, const vec3f&, float, uint32_t, float* distance, uint16_t* id) override {
        *distance = 1.0f;
        *id = 0;
        return true;
    }
};

// r points at part and part at own, so a crate must stay at its address; placed holds them by
// unique_ptr and can grow without moving one.
struct crate : spatial_proxy {
    renderable r;
    renderable_part part;
    ref_ptr<visual> own; // each entity holds its own copy of a cached model
};

struct crates : render_object_source {
    renderable* renderable_of(spatial_proxy& e) override { return &static_cast<crate&>(e).r; }
};

// The renderer, level and crates that both frame benchmarks share, together with the level picture
// whose states the baseline borrows. Several members are installed in the renderer or in globals
// by address, and the destructor takes them out again.
struct yard {
    bench_services services;
    crender& r = *render_front_end();
    test_support::temp_folder folder{"orvel-frame-bench"};
    std::unique_ptr<vfs> fs;
    one_sector lookup;
    uSpatialDB db;
    uSpatialDB* saved_db = nullptr;
    crates source;
    ref_ptr<geometry_group> crate_range;
    ref_ptr<visual> crate_part;
    ref_ptr<shader_instance> sh{new shader_instance};
    std::vector<std::unique_ptr<crate>> placed;
    level_picture naive;
    gpu::texture* readback = nullptr;
    level_view view;
    bool ok = false;

    yard() {
        render_set_services(&services);
        g_render_options = render_options{};
        g_render_options.width = 1280;
        g_render_options.height = 720;
        r.apply_options();
        // An early return leaves ok false, but the object counts as constructed and its destructor
        // will still run. That is why the destructor has to cope with a yard that is only partly
        // built.
        if (!folder.ok() || !r.create_and_configure(nullptr)) return;
        // The level: the floor and four walls, one static part in one sector.
        bytes v, geometry, level, models, model, head(64, 0), ref, sectors_chunk, sub, rec;
        std::vector<uint16_t> ix;
        // A 40 x 40 floor with its top at y = 0 and four walls, 3 high and half a unit thick. Five
        // boxes make 120 vertices and 180 indices.
        const float parts[5][2][3] = {{{-20, -1, -20}, {20, 0, 20}},
                                      {{-20.5f, 0, -20.5f}, {-20, 3, 20.5f}},
                                      {{20, 0, -20.5f}, {20.5f, 3, 20.5f}},
                                      {{-20, 0, -20.5f}, {20, 3, -20}},
                                      {{-20, 0, 20}, {20, 3, 20.5f}}};
        for (const auto& p : parts)
            box(v, ix, p[0], p[1]);
        bytes indices;
        for (uint16_t i : ix)
            put(indices, i);
        // The vertices and indices go into a geometry file of their own; the level data only
        // refers to them through the mchunk_level_geometry chunk.
        chunk(geometry, 9, v);
        chunk(geometry, 10, indices);
        head[0] = 17;
        head[1] = visual_static_part;
        const float mn[3] = {-20.5f, -1, -20.5f}, mx[3] = {20.5f, 3, 20.5f};
        // The box is stored as two plain triples of floats, at bytes 4 and 16 of the 64-byte
        // header.
        std::memcpy(&head[4], mn, 12);
        std::memcpy(&head[16], mx, 12);
        chunk(model, mchunk_header, head);
        // Each word is written as uint32_t. The sizes are counts of vertices (120) and of single
        // indices (180), not bytes or triangles.
        for (uint32_t w : {3u, 0u, uint32_t(v.size() / 32), 0u, uint32_t(ix.size())})
            put(ref, w);
        chunk(model, mchunk_level_geometry, ref);
        chunk(models, 0, model);
        // The one sector names model 0, the only entry of the models chunk.
        put(rec, uint32_t(0));
        chunk(sub, 2, rec);
        chunk(sectors_chunk, 0, sub);
        chunk(level, 3, models);
        chunk(level, 8, sectors_chunk);
        vfx::content_tree tree;
        // The folder part of this path must equal the one given to load_level_data below, or the
        // geometry is not found.
        tree.add_file("content\\maps\\bench\\level.geom_pc", geometry, nullptr);
        vfx::tree_options o;
        std::string error;
        if (!tree.write(folder.root(), o, &error)) return;
        // The renderer's meshes keep using this file system until the destructor sets it back to
        // null.
        fs = std::make_unique<vfs>(folder.root().c_str());
        r.meshes().set_vfs(fs.get());
        r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\bench\\", "bench\\yard");
        if (!r.level_loaded()) return;
        r.level_data().level_sectors().set_collision(&lookup);

        // The crates: one part in the shared buffers, placed 48 times in rows across the yard.
        bytes cv;
        std::vector<uint16_t> cix;
        const float lo[3] = {-0.5f, 0, -0.5f}, hi[3] = {0.5f, 1, 0.5f};
        box(cv, cix, lo, hi);
        shared_geometry& g = r.geometry();
        crate_range = g.alloc_group(str_shared("bench crate"));
        if (!crate_range) return;
        // The write calls below receive a data pointer and no length, so these counts have to be
        // right first: 24 vertices and 12 triangles.
        crate_range->vertex_count = uint32_t(cv.size() / 32);
        crate_range->triangle_count = uint32_t(cix.size() / 3);
        crate_range->vertex_format = 3;
        if (!g.write_vertices(*crate_range, cv.data()) || !g.write_indices(*crate_range, cix.data()) ||
            !g.append(crate_range.get()))
            return;
        crate_part = create_visual(visual_static_part);
        auto* p = static_cast<static_part*>(crate_part.get());
        p->vertex_format = 3;
        p->vertices = crate_range->vertex_count;
        p->triangles = crate_range->triangle_count;
        p->range = crate_range;
        crate_part->set_box(vec4f{lo[0], lo[1], lo[2], 0}, vec4f{hi[0], hi[1], hi[2], 0});
        shader_technique t;
        sh->techniques.push_back(t);
        sh->pass_index[1] = 0;
        crate_part->shader = sh;
        // insert() on a crate names no database, so the yard's own is installed in the global
        // before the first crate is made; the previous one is kept for the destructor.
        saved_db = g_spatial_db;
        g_spatial_db = &db;
        for (uint32_t i = 0; i < crate_count; ++i) {
            auto c = std::make_unique<crate>();
            // x runs from -12 to 9 and z from 4 to 19, in front of the eye and inside the walls.
            // Crate 10 is in column 2 of row 1: x = -6, z = 7.
            const float x = -12.0f + 3.0f * float(i % 8), z = 4.0f + 3.0f * float(i / 8);
            c->flags = 1;
            // The sphere sits at half the crate's height, and 0.9 is just over the half diagonal
            // of a unit cube, 0.87. The transform below keeps y = 0 because the model's own box
            // starts at the floor.
            c->centre = {x, 0.5f, z};
            c->radius = 0.9f;
            c->part.transform = matrix_43T::identity();
            c->part.transform.m[0][3] = x, c->part.transform.m[2][3] = z;
            c->own = crate_part->clone();
            c->part.v = c->own.get();
            c->r.parts = &c->part;
            c->r.part_count = 1;
            c->insert();
            // Set after insert(), so the crate ends up in sector 0 whatever the insertion put
            // there.
            c->sector = 0;
            placed.push_back(std::move(c));
        }
        r.install_scene_objects(&source, nullptr);
        view.eye = {0, 1.7f, -10};
        view.forward = {0, -0.1f, 1};
        view.vertical_fov = 60.0f;
        r.set_view(view);
        dx11_backend& d = render_device();
        if (!naive.create(d)) return;
        gpu::texture_desc rd = d.base_color_target()->target_view->tex()->desc;
        rd.use = gpu::usage::staging;
        rd.bind = 0;
        readback = d.gpu_device()->create_texture(rd, nullptr);
        // llvmpipe compiles its shader variants on first use: once here, outside the timings.
        r.render(0);
        // The warm-up frame must have drawn all 48 crates and the level once. A yard that failed
        // to load or was culled in part is skipped instead of giving a time for less work than the
        // baseline's 49 draws.
        ok = readback && r.object_draws() == crate_count && r.level_draws() == 1;
    }
    // Undoes the setup in an order that matters: the object source goes before the crates it
    // reads, the crates go while their database is still installed, and the shared geometry is let
    // go before the renderer is destroyed. The file system and the services are removed last, once
    // nothing in the renderer can ask for them.
    ~yard() {
        r.install_scene_objects(nullptr, nullptr);
        placed.clear();
        g_spatial_db = saved_db;
        if (readback) readback->release();
        naive.release();
        crate_part.reset();
        crate_range.reset();
        r.level_data().level_sectors().set_collision(nullptr);
        r.destroy();
        r.meshes().set_vfs(nullptr);
        render_set_services(nullptr);
    }
    // Takes the backend lock itself, so it is for callers that do not hold it. Frame_baseline does
    // hold it and makes the same copy directly.
    void finish() {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        render_device().gpu_context()->copy_resource(readback,
                                                     render_device().base_color_target()->target_view->tex());
    }
};

yard& the_yard() {
    static yard y;
    return y;
}

void frame_ours(benchmark::State& state) {
    yard& y = the_yard();
    if (!y.ok) {
        state.SkipWithError("no device or no yard");
        return;
    }
    for (auto _ : state) {
        y.r.render(0);
        y.finish();
    }
    // The counts of the last frame, read after timing; for this scene 1 + 48.
    state.counters["draws"] = double(y.r.level_draws() + y.r.object_draws());
}

void frame_baseline(benchmark::State& state) {
    yard& y = the_yard();
    if (!y.ok) {
        state.SkipWithError("no device or no yard");
        return;
    }
    dx11_backend& d = render_device();
    // The states come from the first pass of the level picture's technique, created in yard for
    // this loop.
    const pass_state_block& b =
        static_cast<const effect_technique*>(y.naive.instance->techniques[0].technique)->passes[0].block;
    const device_geometry& store = y.r.geometry_storage_of_device();
    gpu::buffer* vb = store.vertices();
    gpu::buffer* ib = store.indices();
    gpu::input_layout* il = d.layout_at(level_picture::layout_id);
    const uint32_t stride = level_picture::stride, offset = 0;
    matrix view, projection;
    // The same view the renderer was given, with the aspect ratio of the 1280 x 720 target. It is
    // worked out once because the camera does not move.
    level_picture::camera(y.view, 1280.0f / 720.0f, view, projection);
    const matrix vp = matrix_mul(view, projection);
    // The byte layout of the first constant block: 16 + 4 + 4 floats, 96 bytes without gaps,
    // uploaded as it stands.
    struct camera_data {
        float vp[16], eye[4], light[4];
    } cam;
    std::memcpy(cam.vp, &vp, 64);
    const float eye[4] = {y.view.eye.x, y.view.eye.y, y.view.eye.z, 1}, light[4] = {0.36f, -0.9f, 0.27f, 0};
    std::memcpy(cam.eye, eye, 16);
    std::memcpy(cam.light, light, 16);
    const auto* level = static_cast<const static_part*>(y.r.meshes().level_models()[0].get());
    const auto* part = static_cast<const static_part*>(y.crate_part.get());
    for (auto _ : state) {
        // Taken anew in each iteration and held to its end, so its cost is inside the timing.
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.begin_frame();
        gpu::context* ctx = d.gpu_context();
        gpu::view* target = d.base_color_target()->target_view;
        texture* depth = d.base_depth_target();
        // The depth target may be missing; dv is then null, the depth clear is left out and the
        // draws run with colour only.
        gpu::view* dv = depth ? depth->target_view : nullptr;
        const float sky[4] = {0.55f, 0.65f, 0.8f, 1};
        ctx->clear_target(target, sky);
        if (dv) ctx->clear_depth_stencil(dv, 1, 1.0f, 0);
        // One round more than there are crates: 0 is the level and i is crate i - 1.
        for (uint32_t i = 0; i <= crate_count; ++i) {
            // Every state of the draw, sent whatever the last draw had; the world written per draw.
            ctx->forget_applied();
            ctx->set_targets(1, &target, dv);
            ctx->set_viewport({0, 0, 1280, 720, 0, 1});
            ctx->set_blend_state(b.blend, nullptr, 0xFFFFFFFF);
            ctx->set_depth_stencil_state(b.depth, b.stencil_ref);
            ctx->set_rasterizer_state(b.raster);
            ctx->set_shader(gpu::stage::vertex, b.shaders[pass_vertex]);
            ctx->set_shader(gpu::stage::pixel, b.shaders[pass_pixel]);
            ctx->set_topology(gpu::topology_triangles);
            ctx->set_input_layout(il);
            ctx->set_vertex_buffers(0, 1, &vb, &stride, &offset);
            ctx->set_index_buffer(ib, gpu::format::r16_uint, 0);
            // The camera is the same for all 49 draws and is still uploaded for each, since this
            // loop keeps no record of what was sent.
            ctx->update_subresource(b.constants[0].b, 0, nullptr, &cam, 0, 0);
            // A 4 x 4 identity followed by four more floats. The level uses it unchanged; a crate
            // replaces the translation, which lies in elements 12 to 14 here but in the fourth
            // column of matrix_43T.
            float object[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.85f, 0.35f, 0.2f, 0};
            const static_part* drawn = level;
            if (i) {
                const matrix_43T& t = y.placed[i - 1]->part.transform;
                object[12] = t.m[0][3], object[13] = t.m[1][3], object[14] = t.m[2][3];
                object[19] = 0.6f;
                drawn = part;
            }
            ctx->update_subresource(b.constants[1].b, 0, nullptr, object, 0, 0);
            // Binds each block at the stage and register the pass lists, so the loop does not
            // assume where the shaders expect them.
            for (uint32_t k = 0; k < b.constant_count; ++k)
                ctx->set_constant_buffers(gpu::stage(b.constants[k].stage), b.constants[k].reg, 1,
                                          &b.constants[k].b);
            // Level and crates live in the same two buffers. The part's first index and first
            // vertex select its range, and its 16-bit indices stay relative to its own first
            // vertex.
            ctx->draw_indexed(drawn->triangles * 3, drawn->first_index(), int32_t(drawn->first_vertex()));
        }
        ctx->flush();
        d.end_frame();
        // The read-back that finish() does for frame_ours, written out because the lock is already
        // held here.
        ctx->copy_resource(y.readback, target->tex());
    }
    state.counters["draws"] = double(crate_count + 1);
}

// Wall-clock time, because rendering also runs on threads other than this one, whose processor
// time the default measure would leave out.
BENCHMARK(frame_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frame_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
