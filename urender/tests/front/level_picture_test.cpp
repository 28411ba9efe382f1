// The level's picture on the GPU layer (EGL surfaceless): static parts written into the shared
// geometry buffers reach the device and draw from the view given; compaction moves the device copy
// too; parts outside the buffers are not drawn; props with surface shaders of their own draw with them,
// in the main list and the forward one; the depth read-back and a lamp's flare over it. The camera's matrices
// by a table of points.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "animation/data/skinned_vertex.h"
#include "animation/tests/model/model_fixture.h"
#include "core/console/console.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/front/level_picture.h"
#include "urender/front/start_picture.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"
#include "physics/world/queries/spatial_db.h"
#include "core/archive/archive_stream.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/render/shader_package.h"
#include "tools/contentc/typed_data.h"
#include "urender/models/shader_binding.h"
#include "urender/shaders/shader_key.h"
#include "tools/contentc/render/model_source.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/scene/lighting/flare_draw.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/frame_constants.h"
#include "urender/scene/lighting/sun_walks.h"
#include "urender/textures/textures.h"
#include "urender/textures/colorgrade.h"
#include "urender/lighting/screen_pass_set.h"
#include "core/compression/half.h"
#include "urender/scene/lighting/flare_library.h"
#include "urender/scene/occlusion_data.h"
#include "urender/scene/wallmarks.h"
#include "urender/tests/bone_mark_object.h"
#include "urender/shaders/cbuffer_manager.h"
#include "urender/scene/render_shader_source.h"
#include "urender/scene/scene_traversal.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/shaders/shader_manager.h"
#include "urender/shaders/shader_start.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/textures/texture.h"
#include "testing/test_paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gpu = plat::gpu;

namespace {

// Every point lies in the level's second sector (id 1), where the tests' cameras stand.
struct in_sector_one final : sector_collision {
    bool ray(const vec3f&, const vec3f&, float, uint32_t, float* distance, uint16_t* id) override {
        *distance = 1.0f;
        *id = 1;
        return true;
    }
};

constexpr int32_t W = 64, H = 48;

struct picture_services : render_services {
    uint8_t rendering = 0;
    uint32_t after_load = 0;
    uint32_t processors = 0; // fewer than 4: the backend runs serially
    const char* command_line() override { return " "; }
    uint32_t processor_word() override { return processors << 2; }
    uint32_t engine_state() override { return render_engine_running; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &rendering; }
    uint32_t* frames_after_load() override { return &after_load; }
    std::vector<std::string> joins;
    void frame_join(const char* label) override { joins.push_back(label); }
};

// One level vertex: position, normal in unsigned bytes, the rest as the level compiler leaves it.
void put_vertex(std::vector<uint8_t>& out, float x, float y, float z, const uint8_t normal[3]) {
    const float p[3] = {x, y, z};
    const size_t at = out.size();
    out.resize(at + 32, 0);
    std::memcpy(&out[at], p, 12);
    out[at + 12] = normal[0], out[at + 13] = normal[1], out[at + 14] = normal[2], out[at + 15] = 255;
}

// A square facing the eye at depth z (its normal towards -z), half-size s, into the buffers.
ref_ptr<geometry_group> add_wall_to(crender& r, const char* name, float z, float s) {
    shared_geometry& g = r.geometry();
    ref_ptr<geometry_group> b = g.alloc_group(str_shared(name));
    if (!b) return b;
    const uint8_t toward_eye[3] = {128, 128, 0};
    std::vector<uint8_t> v;
    put_vertex(v, -s, -s, z, toward_eye);
    put_vertex(v, s, -s, z, toward_eye);
    put_vertex(v, s, s, z, toward_eye);
    put_vertex(v, -s, s, z, toward_eye);
    const uint16_t ix[6] = {0, 1, 2, 0, 2, 3};
    b->vertex_count = 4;
    b->triangle_count = 2;
    b->vertex_format = 3;
    if (!g.write_vertices(*b, v.data()) || !g.write_indices(*b, ix) || !g.append(b.get())) return {};
    return b;
}

template <class T> void put(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
void chunk(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

struct level_picture_fixture : ::testing::Test {
    picture_services services;
    crender& r = *render_front_end();

    void SetUp() override {
        render_set_services(&services);
        g_render_options = render_options{};
        g_render_options.width = W;
        g_render_options.height = H;
        r.apply_options();
    }
    void TearDown() override {
        r.destroy();
        render_set_services(nullptr);
        g_render_options = render_options{};
        r.apply_options();
    }

    ref_ptr<geometry_group> add_wall(const char* name, float z, float s) {
        return add_wall_to(r, name, z, s);
    }
    // Two sectors over one wall at 5 m (4 m square, facing the eye), no portal between them, loaded
    // as "demo\\<name>" from a content tree the fixture keeps for the test.
    void load_two_sectors_over_a_wall(const std::string& name) {
        std::vector<uint8_t> geometry, vertices, indices, level, models, model, head(64, 0), ref,
            sectors_chunk, sub, rec;
        const uint8_t toward_eye[3] = {128, 128, 0};
        const float corners[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
        for (const auto& c : corners)
            put_vertex(vertices, c[0], c[1], 5.0f, toward_eye);
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            put(indices, i);
        chunk(geometry, 9, vertices);
        chunk(geometry, 10, indices);
        head[0] = 17;
        head[1] = visual_static_part;
        const float mn[3] = {-2, -2, 5}, mx[3] = {2, 2, 5};
        std::memcpy(&head[4], mn, 12);
        std::memcpy(&head[16], mx, 12);
        chunk(model, mchunk_header, head);
        for (uint32_t w : {3u, 0u, 4u, 0u, 6u})
            put(ref, w);
        chunk(model, mchunk_level_geometry, ref);
        for (uint32_t i = 0; i < 2; ++i) {
            chunk(models, i, model);
            rec.clear();
            sub.clear();
            put(rec, i);
            chunk(sub, 2, rec);
            chunk(sectors_chunk, i, sub);
        }
        chunk(level, 3, models);
        chunk(level, 8, sectors_chunk);
        const std::string folder = "content\\maps\\" + name + "\\";
        level_files.reset(new model_fixture::content({{folder + "level.geom_pc", geometry}}));

        ASSERT_TRUE(r.create_and_configure(nullptr));
        r.meshes().set_vfs(level_files->fs.get());
        r.load_level_data(level.data(), uint32_t(level.size()), folder.c_str(), ("demo\\" + name).c_str());
        ASSERT_TRUE(r.level_loaded());
    }
    // Destroyed after TearDown's device release, which stops every read of it.
    std::unique_ptr<model_fixture::content> level_files;

    static ref_ptr<visual> part_of(const geometry_group& b) {
        ref_ptr<visual> v = create_visual(visual_static_part);
        auto* p = static_cast<static_part*>(v.get());
        p->vertex_format = 3;
        p->vertex_offset = b.vertex_offset;
        p->index_offset = b.index_offset;
        p->vertices = b.vertex_count;
        p->triangles = b.triangle_count;
        p->level_geometry = true;
        return v;
    }

    // Draws the models from the eye at the origin looking down +z; the pixels, RGBA rows from the top.
    std::vector<uint8_t> draw(const u_vector<ref_ptr<visual>>& models, uint32_t* draws) {
        dx11_backend& d = render_device();
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            d.begin_frame();
        }
        level_picture pic;
        EXPECT_TRUE(pic.create(d));
        level_view v;
        v.vertical_fov = 90.0f;
        *draws = pic.record(render_commands(), d, r.geometry_storage_of_device(), models, v, W, H);
        render_commands().submit();
        render_backend().flush_and_wait();
        std::vector<uint8_t> out = read_back();
        pic.release();
        return out;
    }
    static std::vector<uint8_t> read_back() {
        dx11_backend& d = render_device();
        std::vector<uint8_t> out;
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::texture* t = d.base_color_target()->target_view->tex();
        gpu::texture_desc s = t->desc;
        s.levels = s.slices = 1;
        s.use = gpu::usage::staging;
        s.bind = 0;
        gpu::texture* copy = d.gpu_device()->create_texture(s, nullptr);
        d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
        gpu::mapped m;
        if (d.gpu_context()->map(copy, 0, gpu::map_type::read, &m)) {
            for (uint32_t y = 0; y < s.height; ++y)
                out.insert(out.end(), m.data + size_t(y) * m.row_pitch,
                           m.data + size_t(y) * m.row_pitch + s.width * 4);
            d.gpu_context()->unmap(copy, 0);
        }
        copy->release();
        return out;
    }
    static bool near(const uint8_t* p, const float rgb[3]) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(p[i]) - int(std::lround(rgb[i] * 255.0f))) > 3) return false;
        return true;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
        return &px[(size_t(y) * W + x) * 4];
    }
};

TEST_F(level_picture_fixture, aWallInTheBuffersDrawsOverTheSkyAndFollowsACompaction) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    float sky[4];
    level_picture::clear_colour(sky);
    // A first range that dies, so the wall's range moves down when the buffers are compacted.
    ref_ptr<geometry_group> dead = add_wall("dead", 50.0f, 0.1f);
    ref_ptr<geometry_group> wall = add_wall("wall", 5.0f, 2.0f);
    ASSERT_TRUE(dead && wall);
    ASSERT_GT(wall->vertex_offset, 0u);

    u_vector<ref_ptr<visual>> models;
    models.push_back(part_of(*wall));
    uint32_t draws = 0;
    std::vector<uint8_t> px = draw(models, &draws);
    ASSERT_EQ(px.size(), size_t(W) * H * 4);
    EXPECT_EQ(draws, 1u);
    // The wall covers the middle of a 90-degree view at 5 m with a half-size of 2 m (0.4 of the
    // half-height); the corners stay sky.
    EXPECT_FALSE(near(at(px, W / 2, H / 2), sky));
    EXPECT_TRUE(near(at(px, 0, 0), sky));
    EXPECT_TRUE(near(at(px, W - 1, H - 1), sky));
    const uint8_t wall_colour[3] = {at(px, W / 2, H / 2)[0], at(px, W / 2, H / 2)[1],
                                    at(px, W / 2, H / 2)[2]};
    // The face looks at the eye along z: the blue of the z-facing walls leads.
    EXPECT_GT(wall_colour[2], wall_colour[0]);

    dead.reset();
    r.geometry().compact();
    ASSERT_EQ(wall->vertex_offset, 0u);
    models.clear();
    models.push_back(part_of(*wall));
    px = draw(models, &draws);
    ASSERT_EQ(px.size(), size_t(W) * H * 4);
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(std::memcmp(at(px, W / 2, H / 2), wall_colour, 3), 0) << "the moved range lost its vertices";
}

// A skinned part carried by one bone draws from its skinned vertices at the bone's pose: the same
// square in the bone's space lands at the middle under a resting bone and 3 m to the right under a
// bone moved that far, where a draw of the part as a static one would not.
TEST_F(level_picture_fixture, aOneBoneSkinnedPartDrawsAtItsBonesPose) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    float sky[4];
    level_picture::clear_colour(sky);
    shared_geometry& g = r.geometry();
    ref_ptr<geometry_group> b = g.alloc_group(str_shared("limb"));
    ASSERT_TRUE(b);
    const uint8_t toward_eye[3] = {128, 128, 0};
    std::vector<uint8_t> flat, skinned(4 * skinned_vertex::bytes);
    const float s = 1.0f, z = 5.0f;
    put_vertex(flat, -s, -s, z, toward_eye);
    put_vertex(flat, s, -s, z, toward_eye);
    put_vertex(flat, s, s, z, toward_eye);
    put_vertex(flat, -s, s, z, toward_eye);
    for (int i = 0; i < 4; ++i)
        skinned_vertex::from_static(&flat[size_t(i) * 32], 0, &skinned[size_t(i) * skinned_vertex::bytes]);
    const uint16_t ix[6] = {0, 1, 2, 0, 2, 3};
    b->vertex_count = 4;
    b->triangle_count = 2;
    b->vertex_format = 1;
    ASSERT_TRUE(g.write_vertices(*b, skinned.data()) && g.write_indices(*b, ix) && g.append(b.get()));
    ref_ptr<visual> v = create_visual(visual_skinned_part);
    auto* part = static_cast<skinned_part*>(v.get());
    part->vertex_format = 1;
    part->range = b;
    part->vertex_offset = b->vertex_offset;
    part->index_offset = b->index_offset;
    part->vertices = 4;
    part->triangles = 2;
    part->geometry = true;
    part->bones.push_back(0);
    // A 90-degree vertical view: x / z across the half-height, the half-width that much wider.
    const int right = W / 2 + int(3.0f / z * (float(H) / W) * (W / 2));
    const struct {
        float x;
        bool middle, right;
    } cases[] = {{0.0f, true, false}, {3.0f, false, true}};
    for (const auto& c : cases) {
        dx11_backend& d = render_device();
        {
            lock_guard<named_lock> hold(render_lock(render_lock_rbackend));
            d.begin_frame();
        }
        level_picture pic;
        ASSERT_TRUE(pic.create(d));
        level_view view;
        view.vertical_fov = 90.0f;
        ASSERT_TRUE(pic.record_start(render_commands(), d, r.geometry_storage_of_device(), view, W, H));
        matrix bone = matrix::identity();
        bone.m[3][0] = c.x;
        EXPECT_TRUE(
            pic.record_skinned(render_commands(), r.geometry_storage_of_device(), v.get(), nullptr, bone));
        render_commands().submit();
        render_backend().flush_and_wait();
        std::vector<uint8_t> px = read_back();
        pic.release();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        EXPECT_EQ(!near(at(px, W / 2, H / 2), sky), c.middle) << "bone at x " << c.x;
        EXPECT_EQ(!near(at(px, right, H / 2), sky), c.right) << "bone at x " << c.x;
    }
    // Only skinned parts of format 1 with a range go this way.
    part->vertex_format = 3;
    level_picture pic;
    ASSERT_TRUE(pic.create(render_device()));
    EXPECT_FALSE(pic.record_skinned(render_commands(), r.geometry_storage_of_device(), v.get(), nullptr,
                                    matrix::identity()));
    pic.release();
}

// A skinned part (the player's first-person items, the characters) shows its base texture: a square
// whose left half samples the texture's left column and its right half the right column shows those
// two colours, swapped when the texture is; a part whose surface binds nothing at the surface shaders'
// base register draws in the picture's one plain tone on both sides.
TEST_F(level_picture_fixture, aSkinnedPartShowsItsBaseTexture) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    shared_geometry& g = r.geometry();
    ref_ptr<geometry_group> b = g.alloc_group(str_shared("textured limb"));
    ASSERT_TRUE(b);
    const uint8_t toward_eye[3] = {128, 128, 0};
    std::vector<uint8_t> flat, skinned(4 * skinned_vertex::bytes);
    const float s = 2.0f, z = 2.5f;
    const float corners[4][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}};
    for (const auto& c : corners) {
        put_vertex(flat, c[0], c[1], z, toward_eye);
        const float uv[2] = {c[0] < 0 ? 0.0f : 1.0f, c[1] < 0 ? 1.0f : 0.0f};
        std::memcpy(&flat[flat.size() - 8], uv, sizeof uv);
    }
    for (int i = 0; i < 4; ++i)
        skinned_vertex::from_static(&flat[size_t(i) * 32], 0, &skinned[size_t(i) * skinned_vertex::bytes]);
    const uint16_t ix[6] = {0, 1, 2, 0, 2, 3};
    b->vertex_count = 4;
    b->triangle_count = 2;
    b->vertex_format = 1;
    ASSERT_TRUE(g.write_vertices(*b, skinned.data()) && g.write_indices(*b, ix) && g.append(b.get()));
    ref_ptr<visual> v = create_visual(visual_skinned_part);
    auto* part = static_cast<skinned_part*>(v.get());
    part->vertex_format = 1;
    part->range = b;
    part->vertex_offset = b->vertex_offset;
    part->index_offset = b->index_offset;
    part->vertices = 4;
    part->triangles = 2;
    part->geometry = true;
    part->bones.push_back(0);

    // Texels in the file order (blue, green, red, alpha), 2 x 2, both rows alike.
    const uint8_t green[4] = {0, 255, 0, 255}, red[4] = {0, 0, 255, 255};
    struct textured_case {
        const char* what;
        const uint8_t* left;
        const uint8_t* right;
        uint32_t bind_code;          // where the surface binds the texture: pixel stage t0 is 0x1
        int left_leads, right_leads; // the channel that leads on each side, -1: the plain tone
    };
    const textured_case cases[] = {
        {"green | red", green, red, 0x1u, 1, 0},
        {"red | green", red, green, 0x1u, 0, 1},
        {"bound at the pixel stage's t1", green, red, 0x2u, -1, -1},
        {"bound at the vertex stage alone", green, red, 0x10u, -1, -1},
    };
    // A quarter of the square's width in from either edge: the middle of a texel's half.
    const int half_width = int(s / z * (float(H) / W) * (W / 2));
    const int left_x = W / 2 - half_width / 2, right_x = W / 2 + half_width / 2;
    for (const textured_case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t texels[16];
        for (int row = 0; row < 2; ++row) {
            std::memcpy(texels + row * 8, c.left, 4);
            std::memcpy(texels + row * 8 + 4, c.right, 4);
        }
        auto* tex = new texture;
        tex->add_ref();
        tex->flags |= texture::flag_load_started;
        ASSERT_TRUE(tex->create_with_desc(2, 2, 2, 1, texels));
        auto* set = new texture_binding_set;
        set->add_ref();
        ASSERT_TRUE(set->add(c.bind_code, tex));
        auto* surface = new shader_instance;
        surface->add_ref();
        shader_technique t;
        t.name = str_shared("normal");
        t.binding_set = set;
        ASSERT_TRUE(surface->techniques.push_back(t));
        part->shader = ref_ptr<shader_instance>(surface);

        dx11_backend& d = render_device();
        {
            lock_guard<named_lock> hold(render_lock(render_lock_rbackend));
            d.begin_frame();
        }
        level_picture pic;
        ASSERT_TRUE(pic.create(d));
        level_view view;
        view.vertical_fov = 90.0f;
        ASSERT_TRUE(pic.record_start(render_commands(), d, r.geometry_storage_of_device(), view, W, H));
        EXPECT_TRUE(pic.record_skinned(render_commands(), r.geometry_storage_of_device(), v.get(), nullptr,
                                       matrix::identity()));
        render_commands().submit();
        render_backend().flush_and_wait();
        std::vector<uint8_t> px = read_back();
        pic.release();
        part->shader.reset();
        surface->release();
        tex->release();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        const uint8_t* l = at(px, left_x, H / 2);
        const uint8_t* rt = at(px, right_x, H / 2);
        const auto leads = [](const uint8_t* p, int ch) {
            return int(p[ch]) > 60 && int(p[ch]) > 3 * int(p[ch == 0 ? 1 : 0]) && int(p[ch]) > 3 * int(p[2]);
        };
        if (c.left_leads >= 0) {
            EXPECT_TRUE(leads(l, c.left_leads)) << int(l[0]) << " " << int(l[1]) << " " << int(l[2]);
            EXPECT_TRUE(leads(rt, c.right_leads)) << int(rt[0]) << " " << int(rt[1]) << " " << int(rt[2]);
        } else {
            // The plain tone: warm, the same on both sides.
            EXPECT_GT(int(l[0]), int(l[2])) << int(l[0]) << " " << int(l[1]) << " " << int(l[2]);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(int(l[ch]), int(rt[ch]), 2);
        }
    }
}

TEST_F(level_picture_fixture, partsOutsideTheBuffersOrWithoutLevelGeometryAreNotDrawn) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    float sky[4];
    level_picture::clear_colour(sky);
    ref_ptr<geometry_group> wall = add_wall("wall", 5.0f, 2.0f);
    ASSERT_TRUE(wall);
    struct bad_case {
        const char* what;
        uint32_t vertex_offset, index_offset, vertices, triangles, format;
        bool geometry;
    };
    const uint32_t past_v = crender::geometry_vertices, past_i = crender::geometry_indices;
    const bad_case cases[] = {
        {"vertices past the buffer", past_v - 2, wall->index_offset, 4, 2, 3, true},
        {"indices past the buffer", wall->vertex_offset, past_i - 3, 4, 2, 3, true},
        {"offset near the top of u32", 0xFFFFFFF0u, wall->index_offset, 0x20, 2, 3, true},
        {"another vertex format", wall->vertex_offset, wall->index_offset, 4, 2, 1, true},
        {"no geometry", wall->vertex_offset, wall->index_offset, 4, 2, 3, false},
        {"no triangles", wall->vertex_offset, wall->index_offset, 4, 0, 3, true},
    };
    for (const bad_case& c : cases) {
        u_vector<ref_ptr<visual>> models;
        ref_ptr<visual> v = part_of(*wall);
        auto* p = static_cast<static_part*>(v.get());
        p->vertex_offset = c.vertex_offset;
        p->index_offset = c.index_offset;
        p->vertices = c.vertices;
        p->triangles = c.triangles;
        p->vertex_format = c.format;
        p->geometry = c.geometry;
        models.push_back(v);
        models.push_back(ref_ptr<visual>()); // a refused model keeps its place in the table
        uint32_t draws = 7;
        const std::vector<uint8_t> px = draw(models, &draws);
        ASSERT_EQ(px.size(), size_t(W) * H * 4) << c.what;
        EXPECT_EQ(draws, 0u) << c.what;
        EXPECT_TRUE(near(at(px, W / 2, H / 2), sky)) << c.what;
    }
}

TEST_F(level_picture_fixture, aLoadedLevelsFramesDrawItsPartsThroughTheSceneFrameOthersTheStartPicture) {
    // The level file: one sector whose static part is the whole geometry file, a wall at 5 m.
    std::vector<uint8_t> geometry, vertices, indices, level, models, model, head(64, 0), ref, sectors_chunk,
        sub, rec;
    const uint8_t toward_eye[3] = {128, 128, 0};
    const float corners[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    for (const auto& c : corners)
        put_vertex(vertices, c[0], c[1], 5.0f, toward_eye);
    for (uint16_t i : {0, 1, 2, 0, 2, 3})
        put(indices, i);
    chunk(geometry, 9, vertices);
    chunk(geometry, 10, indices);
    head[0] = 17;
    head[1] = visual_static_part;
    const float mn[3] = {-2, -2, 5}, mx[3] = {2, 2, 5};
    std::memcpy(&head[4], mn, 12);
    std::memcpy(&head[16], mx, 12);
    chunk(model, mchunk_header, head);
    for (uint32_t w : {3u, 0u, 4u, 0u, 6u})
        put(ref, w);
    chunk(model, mchunk_level_geometry, ref);
    // Two sectors, each a part over the same wall; no portal joins them.
    for (uint32_t i = 0; i < 2; ++i) {
        chunk(models, i, model);
        rec.clear();
        sub.clear();
        put(rec, i);
        chunk(sub, 2, rec);
        chunk(sectors_chunk, i, sub);
    }
    chunk(level, 3, models);
    chunk(level, 8, sectors_chunk);
    model_fixture::content tree({{"content\\maps\\wall\\level.geom_pc", geometry}});

    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    float sky[4];
    level_picture::clear_colour(sky);
    const uint64_t shown = r.frames_presented();

    r.render(0);
    EXPECT_EQ(r.level_draws(), 0u) << "no level yet";
    EXPECT_EQ(services.joins, std::vector<std::string>{"crender::render/0"}) << "a frame without a scene";
    // Wall marks live with the level's render data: none is taken before it is loaded.
    const vec4f mark_at{0.0f, 0.0f, 5.0f, 1.0f}, facing{0.0f, 0.0f, -1.0f, 0.0f}, no_param{0, 0, 0, 0};
    EXPECT_FALSE(r.add_wallmark(0, mark_at, facing, 0.5f, false, nullptr, 0, 0.0f, no_param));
    EXPECT_EQ(r.wallmarks().static_count(), 0u);
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\wall\\", "demo\\wall");
    ASSERT_TRUE(r.level_loaded());
    EXPECT_TRUE(r.add_wallmark(0, mark_at, facing, 0.5f, false, nullptr, 0, 0.0f, no_param));
    EXPECT_EQ(r.wallmarks().static_count(), 1u);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    EXPECT_EQ(r.level_draws(), 2u) << "no sector is known: every part";
    EXPECT_EQ(render_device().binding_mode, 1u) << "the wall marks' mode, the frame's last";
    // Once the camera's sector is found, only what the portal walk reaches from it draws.
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    r.render(0);
    ASSERT_NE(r.level_data().level_sectors().camera_sector(), nullptr);
    EXPECT_EQ(r.level_data().level_sectors().camera_sector()->id, 1u);
    EXPECT_EQ(r.level_draws(), 1u);
    ASSERT_EQ(services.joins.size(), 3u) << "one join a frame";
    EXPECT_EQ(services.joins.back(), "crender::render/2") << "the scene frame's own";
    r.level_data().level_sectors().set_collision(nullptr);
    std::vector<uint8_t> px = read_back();
    ASSERT_EQ(px.size(), size_t(W) * H * 4);
    EXPECT_TRUE(near(at(px, 0, 0), sky));
    EXPECT_FALSE(near(at(px, W / 2, H / 2), sky)) << "the wall from the level's geometry file";
    // Turned away, the same level shows only sky.
    v.forward = {0.0f, 0.0f, -1.0f};
    r.set_view(v);
    r.render(0);
    px = read_back();
    EXPECT_TRUE(near(at(px, W / 2, H / 2), sky));

    // A loading frame, and any frame once the level is gone, is the start picture.
    for (bool unloaded : {false, true}) {
        if (unloaded) {
            r.unload_level_data();
            EXPECT_EQ(r.wallmarks().static_count(), 0u);
            EXPECT_FALSE(r.add_wallmark(0, mark_at, facing, 0.5f, false, nullptr, 0, 0.0f, no_param));
        }
        const uint32_t frame = uint32_t(r.frames_rendered());
        r.render(unloaded ? 0 : -1);
        EXPECT_EQ(r.level_draws(), 0u) << unloaded;
        float clear[4];
        start_picture::clear_colour(frame, !unloaded, clear);
        px = read_back();
        EXPECT_TRUE(near(at(px, 0, 0), clear)) << unloaded;
    }
    EXPECT_EQ(r.frames_presented(), shown + 6);
    r.meshes().set_vfs(nullptr);
}

// One entry of the spatial database: a prop of one part.
struct prop_entry : spatial_proxy {
    renderable r;
    renderable_part part;
};

struct prop_source : render_object_source {
    uint32_t frames = 0, water_asks = 0;
    renderable* renderable_of(spatial_proxy& e) override { return &static_cast<prop_entry&>(e).r; }
    void begin_views() override { ++frames; }
    void add_water_surfaces() override { ++water_asks; }
};

// Hides what lies past z 4, as a depth read-back behind a wall would.
struct wall_occlusion : occlusion_test {
    bool visible(const vec3f& centre, const vec3f&) override { return centre.z < 4.0f; }
};

TEST_F(level_picture_fixture, propsTheMainViewFiledDrawPlacedAndTheRestDoNot) {
    // Two sectors over the same wall at 5 m, no portal between them; the camera is in sector 1.
    ASSERT_NO_FATAL_FAILURE(load_two_sectors_over_a_wall("props"));
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    const std::vector<uint8_t> bare = read_back();
    ASSERT_EQ(bare.size(), size_t(W) * H * 4);

    // The prop: a square of half-size 0.5 facing the eye, from the shared buffers.
    ref_ptr<geometry_group> square = add_wall("prop", 0.0f, 0.5f);
    ASSERT_TRUE(square);
    ref_ptr<visual> prop = part_of(*square);
    prop->set_box(vec4f{-0.5f, -0.5f, 0.0f, 0}, vec4f{0.5f, 0.5f, 0.0f, 0});
    ref_ptr<shader_instance> sh(new shader_instance);
    shader_technique normal;
    sh->techniques.push_back(normal);
    sh->pass_index[1] = 0;
    prop->shader = sh;

    uSpatialDB* saved_db = g_spatial_db;
    const struct {
        const char* what;
        vec3f at;
        uint16_t sector;
        bool occlusion;
        uint32_t drawn;
    } cases[] = {
        {"ahead, in the camera's sector", {0, 0, 3}, 1, false, 1},
        {"behind the camera", {0, 0, -3}, 1, false, 0},
        {"in a sector the view does not reach", {0, 0, 3}, 0, false, 0},
        {"hidden by the occlusion test", {0, 0, 4.5f}, 1, true, 0},
        {"in front of what the occlusion test hides", {0, 0, 3}, 1, true, 1},
    };
    for (const auto& k : cases) {
        uSpatialDB db;
        g_spatial_db = &db;
        prop_source source;
        wall_occlusion occlusion;
        {
            prop_entry e;
            e.flags = 1;
            e.centre = k.at;
            e.radius = 0.75f;
            e.part.transform = matrix_43T::identity();
            e.part.transform.m[0][3] = k.at.x, e.part.transform.m[1][3] = k.at.y,
            e.part.transform.m[2][3] = k.at.z;
            e.part.v = prop.get();
            e.r.parts = &e.part;
            e.r.part_count = 1;
            e.insert();
            e.sector = k.sector; // an insert forgets the sector
            r.install_scene_objects(&source, k.occlusion ? &occlusion : nullptr);
            r.render(0);
            r.install_scene_objects(nullptr, nullptr);
            EXPECT_EQ(source.frames, 1u) << k.what;
            EXPECT_EQ(source.water_asks, 1u) << k.what << ": the surfaces are asked for once a frame";
            EXPECT_EQ(r.level_draws(), 1u) << k.what;
            EXPECT_EQ(r.object_draws(), k.drawn) << k.what;
            const std::vector<uint8_t> px = read_back();
            ASSERT_EQ(px.size(), bare.size()) << k.what;
            // The prop covers the middle (0.5 m at 3 m: a sixth of the half-height) in its own tone.
            EXPECT_EQ(std::memcmp(at(px, W / 2, H / 2), at(bare, W / 2, H / 2), 3) != 0, k.drawn != 0)
                << k.what;
            EXPECT_EQ(std::memcmp(at(px, 2, H / 2), at(bare, 2, H / 2), 3), 0)
                << k.what << ": the rest unchanged";
        }
        g_spatial_db = saved_db;
    }
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The first-person items a source hands the main view, in the near state, never culled.
struct first_person_source : prop_source {
    crender* r = nullptr;
    visual* item = nullptr;
    matrix_43T transform = matrix_43T::identity();
    bool near = true;
    spatial_proxy camera;
    spatial_proxy* camera_entity(ref_ptr<ref_counted>&) override { return &camera; }
    void add_level_visuals(render_context& c, const vec4f&) override {
        if (item) r->collect_object(c, item, transform, near, true);
    }
};

TEST_F(level_picture_fixture, aFirstPersonItemBehindTheWallStillDrawsInFrontOfIt) {
    // The wall at 5 m fills the view; the item stands at 6 m, past it, as a held weapon pushed into
    // a wall reaches through it. In the near sliver of the depth range it covers the wall; at the
    // scene's depths the wall hides it.
    ASSERT_NO_FATAL_FAILURE(load_two_sectors_over_a_wall("first_person"));
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    const std::vector<uint8_t> bare = read_back();
    ASSERT_EQ(bare.size(), size_t(W) * H * 4);
    ref_ptr<geometry_group> square = add_wall("item", 0.0f, 0.5f);
    ASSERT_TRUE(square);
    ref_ptr<visual> item = part_of(*square);
    item->set_box(vec4f{-0.5f, -0.5f, 0.0f, 0}, vec4f{0.5f, 0.5f, 0.0f, 0});
    ref_ptr<shader_instance> sh(new shader_instance);
    sh->techniques.push_back(shader_technique());
    sh->pass_index[1] = 0;
    item->shader = sh;
    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;
    for (const bool near : {true, false}) {
        SCOPED_TRACE(near ? "near" : "in the scene");
        first_person_source source;
        source.r = &r;
        source.item = item.get();
        source.near = near;
        source.transform.m[2][3] = 6.0f;
        r.install_scene_objects(&source, nullptr);
        r.set_camera_entity(false);
        r.render(0);
        r.install_scene_objects(nullptr, nullptr);
        EXPECT_EQ(r.object_draws(), 1u) << "drawn either way";
        const std::vector<uint8_t> px = read_back();
        ASSERT_EQ(px.size(), bare.size());
        EXPECT_EQ(std::memcmp(at(px, W / 2, H / 2), at(bare, W / 2, H / 2), 3) != 0, near);
        EXPECT_EQ(std::memcmp(at(px, 2, H / 2), at(bare, 2, H / 2), 3), 0) << "the rest unchanged";
    }
    g_spatial_db = saved_db;
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

TEST(level_picture_camera, pointsLandWhereTheViewPutsThem) {
    struct point_case {
        const char* what;
        level_view view;
        vec3f point;
        float x, y, depth; // clip x / w, y / w, z / w; NAN: not checked
    };
    level_view ahead;
    ahead.vertical_fov = 90.0f;
    ahead.far_plane = 100.0f;
    level_view moved = ahead;
    moved.eye = {10.0f, 2.0f, -3.0f};
    moved.forward = {1.0f, 0.0f, 0.0f};
    level_view degenerate = ahead;
    degenerate.forward = {0.0f, 0.0f, 0.0f};
    level_view up_along = ahead;
    up_along.forward = {0.0f, 1.0f, 0.0f};
    const point_case cases[] = {
        {"straight ahead", ahead, {0.0f, 0.0f, 5.0f}, 0.0f, 0.0f, NAN},
        {"on the near plane", ahead, {0.0f, 0.0f, 0.1f}, 0.0f, 0.0f, 0.0f},
        {"on the far plane", ahead, {0.0f, 0.0f, 100.0f}, 0.0f, 0.0f, 1.0f},
        // 45 degrees up at 90 degrees of view is the top edge; right at the aspect's width, the right edge.
        {"the top edge", ahead, {0.0f, 5.0f, 5.0f}, 0.0f, 1.0f, NAN},
        {"the right edge", ahead, {5.0f * float(W) / float(H), 0.0f, 5.0f}, 1.0f, 0.0f, NAN},
        {"a moved eye looking along +x", moved, {15.0f, 2.0f, -3.0f}, 0.0f, 0.0f, NAN},
        {"its left is +z", moved, {15.0f, 2.0f, 0.0f}, -0.6f * float(H) / float(W) / 1.0f, 0.0f, NAN},
        {"a zero direction looks down +z", degenerate, {0.0f, 0.0f, 5.0f}, 0.0f, 0.0f, NAN},
        {"looking up the up vector still has an up", up_along, {0.0f, 5.0f, 0.0f}, 0.0f, 0.0f, NAN},
    };
    for (const point_case& c : cases) {
        matrix view, projection;
        level_picture::camera(c.view, float(W) / float(H), view, projection);
        const matrix vp = matrix_mul(view, projection);
        float clip[4];
        const float p[4] = {c.point.x, c.point.y, c.point.z, 1.0f};
        for (int col = 0; col < 4; ++col) {
            clip[col] = 0.0f;
            for (int row = 0; row < 4; ++row)
                clip[col] += p[row] * vp.m[row][col];
        }
        ASSERT_GT(clip[3], 0.0f) << c.what;
        EXPECT_NEAR(clip[0] / clip[3], c.x, 1e-4f) << c.what;
        EXPECT_NEAR(clip[1] / clip[3], c.y, 1e-4f) << c.what;
        if (!std::isnan(c.depth)) {
            EXPECT_NEAR(clip[2] / clip[3], c.depth, 1e-4f) << c.what;
        }
    }
}

} // namespace

namespace {

// The level of the props test: two sectors over one wall at 5 m; level bytes and "level.geom_pc".
void two_sector_wall(std::vector<uint8_t>& level, std::vector<uint8_t>& geometry) {
    std::vector<uint8_t> vertices, indices, models, model, head(64, 0), ref, sectors_chunk, sub, rec;
    const uint8_t toward_eye[3] = {128, 128, 0};
    const float corners[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    for (const auto& c : corners)
        put_vertex(vertices, c[0], c[1], 5.0f, toward_eye);
    for (uint16_t i : {0, 1, 2, 0, 2, 3})
        put(indices, i);
    chunk(geometry, 9, vertices);
    chunk(geometry, 10, indices);
    head[0] = 17;
    head[1] = visual_static_part;
    const float mn[3] = {-2, -2, 5}, mx[3] = {2, 2, 5};
    std::memcpy(&head[4], mn, 12);
    std::memcpy(&head[16], mx, 12);
    chunk(model, mchunk_header, head);
    for (uint32_t w : {3u, 0u, 4u, 0u, 6u})
        put(ref, w);
    chunk(model, mchunk_level_geometry, ref);
    for (uint32_t i = 0; i < 2; ++i) {
        chunk(models, i, model);
        rec.clear();
        sub.clear();
        put(rec, i);
        chunk(sub, 2, rec);
        chunk(sectors_chunk, i, sub);
    }
    chunk(level, 3, models);
    chunk(level, 8, sectors_chunk);
}

// A surface shader of the prop's own: its vertices straight to the screen (half-size 0.5 covers the
// middle half) in one flat colour, for the main list's technique or the forward one.
struct flat_surface {
    ref_ptr<effect> fx;
    ref_ptr<shader_instance> instance;
    bool make(dx11_backend& d, bool forward, const float rgb[3]) {
        gpu::device* dev = d.gpu_device();
        char ps_text[256];
        std::snprintf(ps_text, sizeof ps_text,
                      "#version 450\nlayout(location = 0) out vec4 target;\n"
                      "void main() { target = vec4(%f, %f, %f, 1.0); }\n",
                      rgb[0], rgb[1], rgb[2]);
        const char* vs_text = "#version 450\nlayout(location = 0) in vec3 position;\n"
                              "out gl_PerVertex { vec4 gl_Position; };\n"
                              "void main() { gl_Position = vec4(position.xy, 0.25, 1.0); }\n";
        const gpu::shader_binding table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0}};
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, table, 1});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, nullptr, 0});
        gpu::depth_stencil_desc dd;
        dd.depth_enable = false;
        gpu::depth_stencil_state* ds = dev->create_depth_stencil_state(dd);
        gpu::rasterizer_desc rd;
        rd.cull_mode = gpu::cull::none;
        gpu::rasterizer_state* rs = dev->create_rasterizer_state(rd);
        // The level's vertex format, where the device has none from the main effects.
        if (!d.layout_at(3) && vs) {
            const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0}};
            if (gpu::input_layout* il = dev->create_input_layout(e, 1, vs)) {
                d.set_input_layout(3, il, 32);
                il->release();
            }
        }
        const bool ok = vs && ps && ds && rs;
        if (ok) {
            pass_state_block b;
            b.shaders[pass_vertex] = vs;
            b.shaders[pass_pixel] = ps;
            b.depth = ds;
            b.raster = rs;
            fx = ref_ptr<effect>(new effect);
            effect_technique* t = fx->add_technique(forward ? "forward" : "normal", b);
            instance = ref_ptr<shader_instance>(new shader_instance);
            instance->fx = fx.get();
            shader_technique st;
            st.name = str_shared(forward ? "forward" : "normal");
            st.technique = t;
            instance->techniques.push_back(st);
            instance->pass_index[forward ? 6 : 1] = 0;
            // The main list's surface takes the same look far away ("simple").
            if (!forward) {
                st.name = str_shared("simple");
                instance->techniques.push_back(st);
                instance->pass_index[2] = 1;
            }
        }
        for (gpu::object* o : {static_cast<gpu::object*>(vs), static_cast<gpu::object*>(ps),
                               static_cast<gpu::object*>(ds), static_cast<gpu::object*>(rs)})
            if (o) o->release();
        return ok;
    }
};

} // namespace

TEST_F(level_picture_fixture, committedLightsAreVisitedByTheMainViewInFrontOfTheCamera) {
    // Two sectors over a wall at 5 m; the camera is in sector 1 looking down +z.
    ASSERT_NO_FATAL_FAILURE(load_two_sectors_over_a_wall("lights"));
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    uSpatialDB* saved_db = g_spatial_db;
    const struct {
        const char* what;
        vec3f at;
        bool enabled;
        bool listed;
    } cases[] = {
        {"ahead of the camera", {0, 0, 3}, true, true},
        {"behind the camera", {0, 0, -8}, true, false},
        {"ahead, switched off", {0, 0, 3}, false, false},
    };
    for (const auto& k : cases) {
        uSpatialDB db;
        g_spatial_db = &db;
        render_light* h = r.create_light();
        ASSERT_NE(h, nullptr);
        h->params.flags = (h->params.flags & ~light_flag_type_mask) | light_omni_normal;
        h->set_enabled(k.enabled);
        h->params.position = k.at;
        h->params.range = 1.0f;
        // The frame begin applies the commit; the frame's traversal visits the light.
        r.prepare_frame(20000);
        r.wait_prepare();
        ASSERT_NE(h->instance, nullptr) << k.what;
        EXPECT_EQ(h->instance->registered(), k.enabled) << k.what;
        r.render(0);
        const auto& listed = r.lights()->lights_unshadowed();
        bool found = false;
        for (light_instance* l : listed)
            found = found || l == h->instance;
        // Visited by the main view's traversal; listed once the light has its accumulation shader.
        EXPECT_EQ(h->instance->last_visited.load() == r.lights()->frame().number, k.listed) << k.what;
        EXPECT_EQ(found, k.listed && h->instance->shader != nullptr) << k.what;
        h->release();
        r.prepare_frame(20000);
        r.wait_prepare();
        r.prepare_frame(20000);
        r.wait_prepare();
        g_spatial_db = saved_db;
    }
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

TEST_F(level_picture_fixture, propsWithSurfaceShadersOfTheirOwnDrawWithThemInTheMainAndForwardLists) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\props\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\props\\", "demo\\props");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);

    ref_ptr<geometry_group> square = add_wall("own_prop", 0.0f, 0.5f);
    ASSERT_TRUE(square);
    ref_ptr<visual> prop = part_of(*square);
    prop->set_box(vec4f{-0.5f, -0.5f, 0.0f, 0}, vec4f{0.5f, 0.5f, 0.0f, 0});
    uSpatialDB* saved_db = g_spatial_db;
    const float magenta[3] = {1.0f, 0.0f, 1.0f}, green[3] = {0.0f, 1.0f, 0.0f};
    const struct {
        const char* what;
        bool forward;
        const float* colour;
    } cases[] = {{"the main list's technique", false, magenta}, {"only a forward technique", true, green}};
    for (const auto& k : cases) {
        flat_surface surface;
        ASSERT_TRUE(surface.make(render_device(), k.forward, k.colour)) << k.what;
        prop->shader = surface.instance;
        uSpatialDB db;
        g_spatial_db = &db;
        prop_source source;
        prop_entry e;
        e.flags = 1;
        e.centre = {0, 0, 3};
        e.radius = 0.75f;
        e.part.transform = matrix_43T::identity();
        e.part.transform.m[2][3] = 3.0f;
        e.part.v = prop.get();
        e.r.parts = &e.part;
        e.r.part_count = 1;
        e.insert();
        e.sector = 1;
        r.install_scene_objects(&source, nullptr);
        r.render(0);
        r.install_scene_objects(nullptr, nullptr);
        EXPECT_EQ(r.level_draws(), 1u) << k.what;
        const std::vector<uint8_t> px = read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4) << k.what;
        // The flat colour over the middle half, where the level picture's would be shaded.
        EXPECT_TRUE(near(at(px, W / 2, H / 2), k.colour)) << k.what;
        EXPECT_TRUE(near(at(px, W / 2 - W / 5, H / 2 + H / 5), k.colour)) << k.what;
        EXPECT_FALSE(near(at(px, 2, H / 2), k.colour)) << k.what << ": the rest is the wall";
        if (!k.forward) {
            EXPECT_EQ(r.object_draws(), 1u) << k.what;
        }
        g_spatial_db = saved_db;
    }
    prop->shader = ref_ptr<shader_instance>();
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// A level part whose surface shader has the camera's techniques is left to the list drawer and
// shows that shader's colour; one without them (only a forward technique) is drawn by the picture.
TEST_F(level_picture_fixture, levelPartsDrawThroughTheirSurfaceShadersWhereTheyHaveTheCamerasTechniques) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\surfaces\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\surfaces\\", "demo\\surfaces");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    const sector* room = r.level_data().level_sectors().sector_by_id(1);
    ASSERT_TRUE(room && room->geometry);
    // The camera's collector sizes parts by their spheres; the fixture's header gives none.
    room->geometry->center = vec3f{0.0f, 0.0f, 5.0f};
    room->geometry->radius = 2.9f;
    const float orange[3] = {1.0f, 0.5f, 0.0f};
    const struct {
        const char* what;
        bool forward;
        uint32_t surface_draws;
    } cases[] = {{"normal and simple: the list drawer", false, 1}, {"forward only: the picture", true, 0}};
    for (const auto& k : cases) {
        flat_surface surface;
        ASSERT_TRUE(surface.make(render_device(), k.forward, orange)) << k.what;
        room->geometry->shader = surface.instance;
        r.render(0);
        EXPECT_EQ(r.level_draws(), 1u) << k.what;
        EXPECT_EQ(r.level_surface_draws(), k.surface_draws) << k.what;
        const std::vector<uint8_t> px = read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4) << k.what;
        // (The forward technique draws the part again after the frame's passes, as its list asks.)
        if (!k.forward) {
            EXPECT_TRUE(near(at(px, W / 2, H / 2), orange)) << k.what;
        }
        EXPECT_EQ(at(px, W / 2, H / 2)[3], 255) << k.what << ": drawn whole";
        room->geometry->shader = ref_ptr<shader_instance>();
    }
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

TEST_F(level_picture_fixture, theDepthReadBackHidesWhatLiesBehindTheLevelsWall) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\props\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\props\\", "demo\\props");
    ASSERT_TRUE(r.level_loaded());
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    ASSERT_EQ(r.level_draws(), 2u);
    occlusion_data d;
    ASSERT_TRUE(d.refresh(render_device()));
    ASSERT_EQ(d.width(), uint32_t(W));
    ASSERT_EQ(d.height(), uint32_t(H));
    const matrix& vp = r.frame().view_projection;
    // The wall at 5 m covers the middle (half-size 2 m: 40 % of the half-height at 5 m).
    EXPECT_FLOAT_EQ(d.visible_fraction(vp, vec3f{0, 0, 3}, 2.0f), 1.0f) << "in front of the wall";
    EXPECT_FLOAT_EQ(d.visible_fraction(vp, vec3f{0, 0, 8}, 2.0f), 0.0f) << "behind it";
    EXPECT_FLOAT_EQ(d.visible_fraction(vp, vec3f{6, 0, 8}, 2.0f), 1.0f) << "beside it, over the sky";
    // The read-backs take turns in two staging copies: the second and third read the same wall.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(d.refresh(render_device()));
        EXPECT_FLOAT_EQ(d.visible_fraction(vp, vec3f{0, 0, 8}, 2.0f), 0.0f) << "read-back " << i + 2;
        EXPECT_FLOAT_EQ(d.visible_fraction(vp, vec3f{0, 0, 3}, 2.0f), 1.0f) << "read-back " << i + 2;
    }
    // A read-back queued before a clear reads nothing: its depth is of a scene that is gone.
    const uint32_t before = d.generation();
    d.clear();
    EXPECT_FALSE(d.refresh_for(render_device(), before));
    EXPECT_EQ(d.width(), 0u);
    EXPECT_FLOAT_EQ(d.visible_fraction(vp, vec3f{0, 0, 8}, 2.0f), 1.0f) << "no copy: all seen";
    ASSERT_TRUE(d.refresh_for(render_device(), d.generation()));
    EXPECT_FLOAT_EQ(d.visible_fraction(vp, vec3f{0, 0, 8}, 2.0f), 0.0f) << "behind it again";
    r.meshes().set_vfs(nullptr);
}

namespace {

// The flare set's shader: sprite corners through this fixture's camera (eye at the origin looking
// down +z, 90 degrees, 4:3) in their vertex colour.
struct flare_surface final : render_shader_source {
    ref_ptr<effect> fx;
    ref_ptr<shader_instance> instance;
    bool make(dx11_backend& d) {
        gpu::device* dev = d.gpu_device();
        const char* vs_text =
            "#version 450\nlayout(location = 0) in vec3 position;\n"
            "layout(location = 1) in vec4 colour;\n"
            "layout(location = 0) out vec4 v_colour;\n"
            "out gl_PerVertex { vec4 gl_Position; };\n"
            "void main() { v_colour = colour;\n"
            "  gl_Position = vec4(0.75 * position.x, position.y, 0.5 * position.z, position.z); }\n";
        const char* ps_text = "#version 450\nlayout(location = 0) in vec4 v_colour;\n"
                              "layout(location = 0) out vec4 target;\n"
                              "void main() { target = vec4(v_colour.rgb, 1.0); }\n";
        const gpu::shader_binding table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                             {gpu::binding_kind::input, "COLOR", 0, 0, 1}};
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, table, 2});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, nullptr, 0});
        gpu::depth_stencil_desc dd;
        dd.depth_enable = false;
        gpu::depth_stencil_state* ds = dev->create_depth_stencil_state(dd);
        gpu::rasterizer_desc rd;
        rd.cull_mode = gpu::cull::none;
        gpu::rasterizer_state* rs = dev->create_rasterizer_state(rd);
        if (vs) {
            const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0},
                                            {"COLOR", 0, gpu::format::b8g8r8a8_unorm, 0, 12, false, 0}};
            if (gpu::input_layout* il = dev->create_input_layout(e, 2, vs)) {
                d.set_input_layout(11, il, uint32_t(sizeof(flare_vertex)));
                il->release();
            }
        }
        const bool ok = vs && ps && ds && rs && d.layout_at(11);
        if (ok) {
            pass_state_block b;
            b.shaders[pass_vertex] = vs;
            b.shaders[pass_pixel] = ps;
            b.depth = ds;
            b.raster = rs;
            fx = ref_ptr<effect>(new effect);
            shader_technique st;
            st.name = str_shared("normal");
            st.technique = fx->add_technique("normal", b);
            instance = ref_ptr<shader_instance>(new shader_instance);
            instance->fx = fx.get();
            instance->techniques.push_back(st);
        }
        for (gpu::object* o : {static_cast<gpu::object*>(vs), static_cast<gpu::object*>(ps),
                               static_cast<gpu::object*>(ds), static_cast<gpu::object*>(rs)})
            if (o) o->release();
        return ok;
    }
    ref_ptr<ref_counted> make_shader(const char*, const char*, const char*) override {
        return ref_ptr<ref_counted>(instance.get());
    }
};

// "lamp": one element over the source at full strength, no fades in time or distance; "big" the same
// element many times over, more than the command list's staging range holds.
std::vector<uint8_t> lamp_flares() {
    const std::string element =
        "{\nflags0 : bool8 = 1\n"
        "caption : stringz = \"glow\"\ncolor : color, vec4f = 1 0.5 0.25 1\nsize : vec2f = 0.2 0.2\n"
        "offset : vec2f = 0 0\nposition : fp32 = 1\nrotation : angle, fp32 = 0\nsize_to_src : fp32 = 0\n"
        "fade_to_src : u8 = 0\nfade_to_src_start : fp32 = 0\nfade_to_src_end : fp32 = 1\ncone_fade : u8 = 0\n"
        "cone_fade_start : angle, fp32 = 0\ncone_fade_end : angle, fp32 = 1\ntf_columns : u8 = 1\n"
        "tf_rows : u8 = 1\ntf_num : u8 = 0\n}\n";
    auto desc = [&](const char* name, uint32_t elements) {
        std::string d =
            std::string("{\nname : stringz = \"") + name +
            "\"\n"
            "description : stringz = \"\"\ntexture_name : texture, str_shared = \"fx\\\\flare\"\n"
            "shader_name : shader, str_shared = \"effects\\\\flare\"\nfade_in_time : fp32 = 0\n"
            "fade_out_time : fp32 = 0\nfade_to_camera : angle, fp32 = 1.0471975512\n"
            "distance_fade : u8 = 0\ndistance_fade_start : fp32 = 10\ndistance_fade_end : fp32 = 100\n"
            "occ_scale : fp32 = 1\ncull_distance : fp32 = 500\nelements : array \"element_%02d\" {\n";
        for (uint32_t i = 0; i < elements; ++i)
            d += element;
        return d + "}\n}\n";
    };
    const std::string text = "data \"scripts\\\\flares.bin\" {\ndescriptions : array \"rec_%04d\" {\n" +
                             desc("lamp", 1) + desc("big", 400) + "}\n}\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(text, "fixture", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

} // namespace

TEST_F(level_picture_fixture, aLampsFlareGlowsOverItUnlessTheWallHidesIt) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\props\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\props\\", "demo\\props");
    ASSERT_TRUE(r.level_loaded());
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    flare_surface surface;
    ASSERT_TRUE(surface.make(render_device()));
    flare_library lib(&surface);
    const std::vector<uint8_t> bytes = lamp_flares();
    ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(a && lib.load(*a));
    r.render(0);
    const std::vector<uint8_t> bare = read_back();
    const float glow[3] = {1.0f, 0.5f, 0.25f};
    ASSERT_FALSE(near(at(bare, W / 2, H / 2), glow));

    // The lamp a little right of the view's centre; its glow (0.2 at one metre) is drawn there.
    const struct {
        const char* what;
        const char* flare;
        float z;
        bool glows;
    } cases[] = {{"before the wall", "lamp", 3.0f, true},
                 {"behind the wall", "lamp", 8.0f, false},
                 {"400 elements, straight into the device's buffer", "big", 3.0f, true}};
    r.set_flare_set(&lib);
    for (const auto& k : cases) {
        ref_ptr<flare_instance> lamp = lib.create_instance(str_shared(k.flare));
        ASSERT_TRUE(lamp);
        lamp->position = {0.25f * k.z, 0.0f, k.z, 1.0f};
        lamp->direction = {0.0f, 0.0f, -1.0f, 0.0f};
        r.render(0);
        const std::vector<uint8_t> px = read_back();
        // x = 0.75 x 0.25 in clip space: 59 % of the width.
        const int x = int(W * (0.5f + 0.5f * 0.1875f));
        EXPECT_EQ(near(at(px, x, H / 2), glow), k.glows) << k.what;
        EXPECT_FALSE(near(at(px, 2, H / 2), glow)) << k.what << ": only over the lamp";
        lamp->visible = false;
        r.render(0);
        lamp = ref_ptr<flare_instance>();
        for (int i = 0; i < 2; ++i)
            r.render(0); // the set lets the released lamp go
    }
    r.set_flare_set(nullptr);
    r.meshes().set_vfs(nullptr);
}

namespace {

// "level.portals" of one square portal across the view at z 2, joining the two sectors.
std::vector<uint8_t> portal_at_two() {
    std::vector<uint8_t> f, version, p;
    put(version, uint32_t(2));
    chunk(f, 0xFFFF, version);
    put(p, uint32_t(4));
    for (vec3f q : {vec3f{-1, -1, 2}, vec3f{1, -1, 2}, vec3f{1, 1, 2}, vec3f{-1, 1, 2}})
        put(p, q);
    p.insert(p.end(), {'d', 'o', 'o', 'r', 0});
    put(p, uint32_t(1));
    chunk(f, 0, p);
    return f;
}

// Room B (sector 0) lies beyond the portal plane, room A (sector 1) before it.
struct rooms_by_depth final : sector_collision {
    bool ray(const vec3f& o, const vec3f&, float, uint32_t, float* distance, uint16_t* id) override {
        *distance = 0.5f;
        *id = o.z > 2.0f ? 0 : 1;
        return true;
    }
};

} // namespace

TEST_F(level_picture_fixture, throughThePortalRoomBsPropShowsUntilThePortalCloses) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\rooms\\level.geom_pc", geometry},
                                 {"content\\maps\\rooms\\level.portals", portal_at_two()}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\rooms\\", "demo\\rooms");
    ASSERT_TRUE(r.level_loaded());
    EXPECT_EQ(r.portals_linked(), 0u) << "linked by the first frame";
    rooms_by_depth rooms;
    r.level_data().level_sectors().set_collision(&rooms);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    const std::vector<uint8_t> bare = read_back();
    ASSERT_EQ(bare.size(), size_t(W) * H * 4);
    ASSERT_NE(r.level_data().level_sectors().camera_sector(), nullptr);
    EXPECT_EQ(r.level_data().level_sectors().camera_sector()->id, 1u);
    EXPECT_EQ(r.level_draws(), 2u) << "room A and, through the portal, room B";

    EXPECT_EQ(r.portals_linked(), 1u);
    u_vector<portal_copy> copies;
    ASSERT_EQ(r.copy_portals(copies), 1u);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].vertex_count, 4u);
    EXPECT_FLOAT_EQ(copies[0].vertices[2].z, 2.0f);
    EXPECT_STREQ(copies[0].name.c_str(), "door");
    EXPECT_EQ(copies[0].file_flag, 1u);
    EXPECT_EQ(std::min(copies[0].front_sector, copies[0].back_sector), 0u);
    EXPECT_EQ(std::max(copies[0].front_sector, copies[0].back_sector), 1u);

    ref_ptr<geometry_group> square = add_wall("prop", 0.0f, 0.5f);
    ASSERT_TRUE(square);
    ref_ptr<visual> prop = part_of(*square);
    prop->set_box(vec4f{-0.5f, -0.5f, 0.0f, 0}, vec4f{0.5f, 0.5f, 0.0f, 0});
    ref_ptr<shader_instance> sh(new shader_instance);
    shader_technique normal;
    sh->techniques.push_back(normal);
    sh->pass_index[1] = 0;
    prop->shader = sh;

    uSpatialDB* saved_db = g_spatial_db;
    for (float factor : {1.0f, 0.0f}) {
        SCOPED_TRACE(factor);
        r.set_portal_factor(0, factor);
        uSpatialDB db;
        g_spatial_db = &db;
        prop_source source;
        prop_entry e;
        e.flags = 1;
        e.centre = {0, 0, 3};
        e.radius = 0.75f;
        e.part.transform = matrix_43T::identity();
        e.part.transform.m[2][3] = 3.0f;
        e.part.v = prop.get();
        e.r.parts = &e.part;
        e.r.part_count = 1;
        e.insert();
        e.sector = 0; // room B
        r.install_scene_objects(&source, nullptr);
        r.render(0);
        r.install_scene_objects(nullptr, nullptr);
        const bool open = factor > 0.0f;
        EXPECT_EQ(r.level_draws(), open ? 2u : 1u);
        EXPECT_EQ(r.object_draws(), open ? 1u : 0u);
        const std::vector<uint8_t> px = read_back();
        ASSERT_EQ(px.size(), bare.size());
        // Read back, the prop is its own tone in the middle; closed, the middle is room A's wall alone.
        int differing = 0;
        for (int c = 0; c < 3; ++c)
            differing += std::abs(int(at(px, W / 2, H / 2)[c]) - int(at(bare, W / 2, H / 2)[c])) > 3;
        EXPECT_EQ(differing > 0, open);
        g_spatial_db = saved_db;
    }
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

namespace {

// The engine's constant buffers and the camera's places in them, as the main effects' load gives
// them (this test has no shader package).
void start_camera_constants(dx11_backend& d) {
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    cbuffer_manager& cb = cbuffer_manager::instance();
    if (!cb.member_count()) cb.start(d.gpu_device(), d.gpu_context(), 16);
    static const char* const names[12] = {"m_W",  "m_V",  "m_P",   "m_iW",        "m_iV",       "m_iP",
                                          "m_WV", "m_VP", "m_WVP", "surf_params", "surf_color", "m_iVP"};
    uint32_t loc[12];
    for (uint32_t i = 0; i < 12; ++i)
        loc[i] = cb.member_location(names[i]);
    d.set_constant_locations(loc);
}

// An effect of one technique of that name: positions placed by the shared camera constants (world
// x view x projection in rows 9 to 12 of the first block) in one flat colour; the wall marks' and
// the models' vertices both start with their position. Drawn into the lit frame's three screen
// targets, it writes its colour to the colour target and an unlit normal (the merge shows the colour
// as it is): a target a pixel shader leaves unwritten holds whatever the rasteriser had there.
struct camera_surface {
    ref_ptr<effect> fx;
    ref_ptr<shader_instance> instance;
    bool make(dx11_backend& d, const char* technique, const float rgb[3]) {
        gpu::device* dev = d.gpu_device();
        char ps_text[512];
        std::snprintf(ps_text, sizeof ps_text,
                      "#version 450\nlayout(location = 0) out vec4 target;\n"
                      "layout(location = 1) out vec4 normal;\nlayout(location = 2) out vec4 colour;\n"
                      "void main() { target = vec4(%f, %f, %f, 1.0); normal = vec4(0.0);\n"
                      "  colour = target; }\n",
                      rgb[0], rgb[1], rgb[2]);
        const char* vs_text =
            "#version 450\nlayout(location = 0) in vec3 position;\n"
            "layout(std140) uniform cb_main_matrices0 { vec4 m0[13]; };\n"
            "out gl_PerVertex { vec4 gl_Position; };\n"
            "void main() { vec4 p = vec4(position, 1.0);\n"
            "  gl_Position = vec4(dot(p, m0[9]), dot(p, m0[10]), dot(p, m0[11]), dot(p, m0[12])); }\n";
        const gpu::shader_binding table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0},
                                             {gpu::binding_kind::block, "cb_main_matrices0", 0, 0, 0}};
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, table, 2});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_text, nullptr, 0});
        gpu::depth_stencil_desc dd;
        dd.depth_enable = false;
        gpu::depth_stencil_state* ds = dev->create_depth_stencil_state(dd);
        gpu::rasterizer_desc rd;
        rd.cull_mode = gpu::cull::none;
        gpu::rasterizer_state* rs = dev->create_rasterizer_state(rd);
        if (!d.layout_at(wallmark_manager::layout_static) && vs) {
            const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0}};
            if (gpu::input_layout* il = dev->create_input_layout(e, 1, vs)) {
                d.set_input_layout(wallmark_manager::layout_static, il, 32);
                il->release();
            }
        }
        const bool ok = vs && ps && ds && rs;
        if (ok) {
            pass_state_block b;
            b.shaders[pass_vertex] = vs;
            b.shaders[pass_pixel] = ps;
            b.depth = ds;
            b.raster = rs;
            fx = ref_ptr<effect>(new effect);
            effect_technique* t = fx->add_technique(technique, b);
            instance = ref_ptr<shader_instance>(new shader_instance);
            instance->fx = fx.get();
            shader_technique st;
            st.name = str_shared(technique);
            st.technique = t;
            instance->techniques.push_back(st);
        }
        for (gpu::object* o : {static_cast<gpu::object*>(vs), static_cast<gpu::object*>(ps),
                               static_cast<gpu::object*>(ds), static_cast<gpu::object*>(rs)})
            if (o) o->release();
        return ok;
    }
};

} // namespace

// A static wall mark shot into the middle of a wall facing the eye draws over the wall where it
// was made and nowhere else: the wall shows round it and the sky past the wall's edge.
TEST_F(level_picture_fixture, aStaticWallMarkDrawsOnTheWallWhereItWasMade) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    float sky[4];
    level_picture::clear_colour(sky);
    ref_ptr<geometry_group> wall = add_wall("marked_wall", 5.0f, 4.0f);
    ASSERT_TRUE(wall);
    u_vector<ref_ptr<visual>> models;
    models.push_back(part_of(*wall));
    uint32_t draws = 0;
    const std::vector<uint8_t> before = draw(models, &draws);
    ASSERT_EQ(before.size(), size_t(W) * H * 4);
    const float red[3] = {1.0f, 0.0f, 0.0f};
    ASSERT_FALSE(near(at(before, W / 2, H / 2), red));

    start_camera_constants(render_device());
    camera_surface surface;
    ASSERT_TRUE(surface.make(render_device(), "wstatic", red));
    wallmark_manager marks;
    marks.set_atlas(256, 256, 64, 64);
    ASSERT_TRUE(marks.add(0, vec4f{0, 0, 5, 1}, vec4f{0, 0, -1, 0}, 2.0f, false, nullptr, 0, 0.0f,
                          vec4f{0, 0, 0, 0}));
    // The wall's picture again, then the mark over it in the same frame, through the same camera.
    dx11_backend& d = render_device();
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.begin_frame();
    }
    level_picture pic;
    ASSERT_TRUE(pic.create(d));
    level_view v;
    v.vertical_fov = 90.0f;
    render_cmd_list& list = render_commands();
    ASSERT_EQ(pic.record(list, d, r.geometry_storage_of_device(), models, v, W, H), 1u);
    matrix view, projection;
    level_picture::camera(v, float(W) / float(H), view, projection);
    list.set_view_matrix(view);
    list.set_projection_matrix(projection);
    wallmark_view wv;
    wv.camera = v.eye;
    wv.view_matrix = view;
    EXPECT_EQ(marks.draw(list, wv, surface.instance.get()), 1u);
    list.submit();
    render_backend().flush_and_wait();
    const std::vector<uint8_t> px = read_back();
    pic.release();
    ASSERT_EQ(px.size(), size_t(W) * H * 4);
    EXPECT_TRUE(near(at(px, W / 2, H / 2), red)) << "the mark at the point it was made";
    EXPECT_TRUE(near(at(px, W / 2 + 1, H / 2 - 1), red));
    EXPECT_EQ(std::memcmp(at(px, W / 2 + 14, H / 2), at(before, W / 2 + 14, H / 2), 3), 0)
        << "the wall beside the mark is as it was";
    EXPECT_TRUE(near(at(px, 0, 0), sky)) << "past the wall's edge";
}

namespace {

constexpr int32_t rect_size = 256;

struct rect_picture_fixture : ::testing::Test {
    picture_services services;
    crender& r = *render_front_end();
    void SetUp() override {
        render_set_services(&services);
        g_render_options = render_options{};
        g_render_options.width = rect_size;
        g_render_options.height = rect_size;
        r.apply_options();
    }
    void TearDown() override {
        r.destroy();
        render_set_services(nullptr);
        g_render_options = render_options{};
        r.apply_options();
    }
};

} // namespace

// A crate (a unit box standing on its base) drawn into the 128 x 128 rectangle of the lower right
// quarter of the screen (its place in clip units, its size as the fraction of the screen): seen
// square on, it fills that rectangle, and nothing of it lies outside.
TEST_F(rect_picture_fixture, aCrateDrawnIntoARectangleStaysInsideIt) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.set_view(level_view{});
    r.set_ui_target(float(rect_size), float(rect_size));
    r.render(0); // the frame's size
    shared_geometry& g = r.geometry();
    ref_ptr<geometry_group> box = g.alloc_group(str_shared("rect_crate"));
    ASSERT_TRUE(box);
    std::vector<uint8_t> v;
    const uint8_t up[3] = {128, 255, 128};
    for (uint32_t c = 0; c < 8; ++c)
        put_vertex(v, c & 1 ? 0.5f : -0.5f, c & 2 ? 1.0f : 0.0f, c & 4 ? 0.5f : -0.5f, up);
    const uint16_t faces[36] = {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 2, 4, 2, 6, 4,
                                1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 3, 7, 6};
    box->vertex_count = 8;
    box->triangle_count = 12;
    box->vertex_format = 3;
    ASSERT_TRUE(g.write_vertices(*box, v.data()) && g.write_indices(*box, faces) && g.append(box.get()));
    ref_ptr<visual> part = create_visual(visual_static_part);
    auto* p = static_cast<static_part*>(part.get());
    p->vertex_format = 3;
    p->vertices = 8;
    p->triangles = 12;
    p->range = box;
    ref_ptr<visual> crate = create_visual(visual_hierarchy);
    ASSERT_TRUE(static_cast<hierarchy_model*>(crate.get())->add_child(part.get()));
    const float green[3] = {0.0f, 1.0f, 0.0f};
    start_camera_constants(render_device());
    camera_surface surface;
    ASSERT_TRUE(surface.make(render_device(), "normal", green));

    dx11_backend& d = render_device();
    {
        lock_guard<named_lock> lk(render_lock(render_lock_rbackend));
        d.begin_frame();
    }
    level_picture pic;
    ASSERT_TRUE(pic.create(d));
    render_cmd_list& list = render_commands();
    ASSERT_TRUE(
        pic.record_start(list, d, r.geometry_storage_of_device(), level_view{}, rect_size, rect_size));
    // The overlay's viewport, which the near draw state records again with its depth range.
    list.set_viewport(0, 0, rect_size, rect_size, 0.0f, 1.0f);
    r.draw_visual_in_rect(vec4f{-0.5f, 0.0f, -0.5f, 0}, vec4f{0.5f, 1.0f, 0.5f, 0}, matrix::identity(), 1.0f,
                          false, *crate, surface.instance.get(), vec4f{1, 1, 1, 1},
                          vec4f{0.5f, 0.5f, 0.5f, 0.5f}, 1.0f);
    list.submit();
    render_backend().flush_and_wait();
    std::vector<uint8_t> px = level_picture_fixture::read_back();
    pic.release();
    ASSERT_EQ(px.size(), size_t(rect_size) * rect_size * 4);
    auto is_crate = [&](int x, int y) {
        const uint8_t* c = &px[(size_t(y) * rect_size + x) * 4];
        return c[0] < 8 && c[1] > 247 && c[2] < 8;
    };
    // Clip (0.5, -0.5) is the middle of the lower right quarter; the rectangle spans 128 pixels.
    EXPECT_TRUE(is_crate(192, 192)) << "the crate in the middle of its rectangle";
    int lo_x = rect_size, lo_y = rect_size, hi_x = -1, hi_y = -1, count = 0;
    for (int y = 0; y < rect_size; ++y)
        for (int x = 0; x < rect_size; ++x)
            if (is_crate(x, y)) {
                lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
                lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
                ++count;
            }
    EXPECT_GE(lo_x, 126);
    EXPECT_GE(lo_y, 126);
    EXPECT_LE(lo_x, 130) << "the crate reaches the rectangle's left edge";
    EXPECT_LE(lo_y, 130);
    EXPECT_GE(hi_x, 252);
    EXPECT_GE(hi_y, 252);
    EXPECT_GT(count, 128 * 128 * 8 / 10) << "and fills it";
    EXPECT_FALSE(is_crate(64, 64));
    EXPECT_FALSE(is_crate(64, 192));
    EXPECT_FALSE(is_crate(192, 64));
}

namespace {

// The front end with the demo's shader package, as the content build makes it: the water surfaces
// draw with the demo's "water" effect.
struct water_picture_fixture : ::testing::Test {
    test_support::temp_folder folder{"orvel-water-picture"};
    std::unique_ptr<test_support::content_root_scope> root;
    picture_services services;
    crender& r = *render_front_end();

    void SetUp() override {
        const std::string src = ORVEL_DEMO_SHADERS;
        std::ifstream f(src + "/shaders.pf", std::ios::binary);
        std::stringstream text;
        text << f.rdbuf();
        std::vector<std::string> keys;
        std::string why;
        ASSERT_TRUE(content::shader_list_keys(text.str(), &keys, &why)) << why;
        std::vector<uint8_t> package;
        ASSERT_TRUE(content::shader_package_bytes(src, keys, 3, 0, &package, &why)) << why;
        vfx::content_tree tree;
        ASSERT_TRUE(tree.add_file("content\\shaders\\shaders.dx11_vhigh_notess", package, &why)) << why;
        ASSERT_TRUE(tree.write(folder.root(), vfx::tree_options{}, &why)) << why;
        root = std::make_unique<test_support::content_root_scope>(folder.root());
        render_set_services(&services);
        shaders_install_device_start();
        g_render_options = render_options{};
        g_render_options.width = W;
        g_render_options.height = H;
        g_render_options.api = 2;
        r.apply_options();
        shader_manager::instance().load_package();
    }
    void TearDown() override {
        r.destroy();
        render_device().set_start_services(nullptr);
        render_set_services(nullptr);
        g_render_options = render_options{};
        r.apply_options();
        root.reset();
        shader_manager::instance().load_package();
    }
};

} // namespace

// A box stands above a water quad that reflects geometry: the mirrored view draws the box again
// where its mirror image lies below the surface; without reflections nothing is drawn there.
TEST_F(water_picture_fixture, aWaterQuadMirrorsTheBoxAboveIt) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\water\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\water\\", "demo\\water");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.eye = {0.0f, 1.0f, 0.0f};
    v.forward = {0.0f, -0.35f, 1.0f};
    v.vertical_fov = 90.0f;
    r.set_view(v);

    // The box: a part of the shared buffers in one flat red, placed by its world.
    shared_geometry& g = r.geometry();
    ref_ptr<geometry_group> range = g.alloc_group(str_shared("water_box"));
    ASSERT_TRUE(range);
    std::vector<uint8_t> vertices;
    const uint8_t up[3] = {128, 255, 128};
    for (uint32_t c = 0; c < 8; ++c)
        put_vertex(vertices, c & 1 ? 0.3f : -0.3f, c & 2 ? 0.3f : -0.3f, c & 4 ? 0.3f : -0.3f, up);
    const uint16_t faces[36] = {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 2, 4, 2, 6, 4,
                                1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 3, 7, 6};
    range->vertex_count = 8;
    range->triangle_count = 12;
    range->vertex_format = 3;
    ASSERT_TRUE(g.write_vertices(*range, vertices.data()) && g.write_indices(*range, faces) &&
                g.append(range.get()));
    ref_ptr<visual> box = create_visual(visual_static_part);
    auto* p = static_cast<static_part*>(box.get());
    p->vertex_format = 3;
    p->vertices = 8;
    p->triangles = 12;
    p->range = range;
    box->set_box(vec4f{-0.3f, -0.3f, -0.3f, 0}, vec4f{0.3f, 0.3f, 0.3f, 0});
    const float red[3] = {1.0f, 0.0f, 0.0f};
    camera_surface surface;
    ASSERT_TRUE(surface.make(render_device(), "normal", red));
    surface.instance->pass_index[1] = 0; // the camera's views
    surface.instance->pass_index[3] = 0; // the mirrored ones
    box->shader = surface.instance;

    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;
    prop_source source;
    prop_entry e;
    e.flags = 1;
    e.centre = {0.0f, 0.8f, 4.0f};
    e.radius = 0.6f;
    e.part.transform = matrix_43T::identity();
    e.part.transform.m[1][3] = 0.8f;
    e.part.transform.m[2][3] = 4.0f;
    e.part.v = box.get();
    e.r.parts = &e.part;
    e.r.part_count = 1;
    e.insert();
    e.sector = 1;
    r.install_scene_objects(&source, nullptr);
    r.render(0);

    // Where the mirror image of the box's middle lies in the picture.
    const matrix& vp = r.frame().view_projection;
    const vec3f m{0.0f, -0.8f, 4.0f};
    float c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = m.x * vp.m[0][k] + m.y * vp.m[1][k] + m.z * vp.m[2][k] + vp.m[3][k];
    ASSERT_GT(c[3], 0.0f);
    const int x = int((c[0] / c[3] * 0.5f + 0.5f) * W), y = int((0.5f - c[1] / c[3] * 0.5f) * H);
    ASSERT_TRUE(x >= 0 && x < W && y >= 0 && y < H) << x << ", " << y;
    float b[4];
    for (int k = 0; k < 4; ++k)
        b[k] = 0.8f * vp.m[1][k] + 4.0f * vp.m[2][k] + vp.m[3][k];
    const int box_y = int((0.5f - b[1] / b[3] * 0.5f) * H);
    ASSERT_LT(box_y, y - 4) << "the box lies higher in the picture than its mirror image";

    const vec3f corners[4] = {{-3, 0, 1.5f}, {3, 0, 1.5f}, {3, 0, 6}, {-3, 0, 6}};
    const struct {
        const char* what;
        uint8_t reflects;
        bool takes_reflections, mirrored;
    } cases[] = {{"the box's mirror image", 1, true, true},
                 // Tested against the depth read back from the frame before, where the reflection
                 // was drawn behind the surface.
                 {"the box's mirror image, the frame after", 1, true, true},
                 {"a surface that reflects no geometry", 0, true, false},
                 {"a placed object that takes no reflections", 1, false, false}};
    for (const auto& k : cases) {
        const uint8_t reflects = k.reflects;
        e.r.flags = k.takes_reflections ? uint64_t(1) << 47 : 0;
        water_params wp;
        wp.reflect_geometry = reflects;
        wp.rdist_lim = 100.0f;
        wp.color = {0.1f, 0.3f, 0.5f, 1.0f};
        r.announce_water_plane();
        r.add_water_plane(1, corners, wp);
        ASSERT_EQ(r.water().count(), 1u) << "the quad faces the camera below it";
        EXPECT_EQ(r.water().entry(0).mirrored != nullptr, reflects != 0);
        r.render(0);
        EXPECT_EQ(r.water().count(), 0u) << "the frame lets its surfaces go";
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        EXPECT_EQ(level_picture_fixture::near(&px[(size_t(y) * W + x) * 4], red), k.mirrored)
            << k.what << " at " << x << ", " << y;
        EXPECT_TRUE(level_picture_fixture::near(&px[(size_t(box_y) * W + x) * 4], red))
            << k.what << ": the box";
    }
    r.install_scene_objects(nullptr, nullptr);
    g_spatial_db = saved_db;
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// A level frame that draws water stays in flight like any other: the surfaces' textures, which its
// commands bind where they run, are held past it instead of the frame waiting for its own commands.
struct water_picture_mt : water_picture_fixture {};

TEST_F(water_picture_mt, aFrameWithWaterReturnsWhileItsCommandsWait) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\water\\level.geom_pc", geometry}});
    services.processors = 8;
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ASSERT_FALSE(render_backend().serial());
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\water\\", "demo\\water");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.eye = {0.0f, 1.0f, 0.0f};
    v.forward = {0.0f, -0.35f, 1.0f};
    v.vertical_fov = 90.0f;
    r.set_view(v);
    const vec3f corners[4] = {{-3, 0, 1.5f}, {3, 0, 1.5f}, {3, 0, 6}, {-3, 0, 6}};
    water_params wp;
    wp.color = {0.1f, 0.3f, 0.5f, 1.0f};
    // The first frame with water makes the water's effects on the device.
    r.announce_water_plane();
    r.add_water_plane(1, corners, wp);
    r.render(0);
    r.wait_frame_in_flight();
    const uint64_t before = r.frames_presented();

    named_lock& device = render_lock(render_lock_rbackend);
    std::atomic<bool> held{false}, release{false}, returned{false};
    std::thread holder([&] {
        device.lock();
        held = true;
        while (!release)
            std::this_thread::yield();
        device.unlock();
    });
    while (!held)
        std::this_thread::yield();
    uint32_t surfaces = 0;
    std::thread framer([&] {
        r.announce_water_plane();
        r.add_water_plane(1, corners, wp);
        surfaces = r.water().count();
        r.render(0);
        returned = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool in_flight = returned && r.frames_presented() == before;
    release = true;
    holder.join();
    framer.join();
    EXPECT_EQ(surfaces, 1u);
    EXPECT_TRUE(in_flight) << "the frame with water waited for its own commands";
    EXPECT_EQ(r.water().count(), 0u) << "the frame lets its surfaces go";
    r.wait_frame_in_flight();
    EXPECT_EQ(r.frames_presented(), before + 1);
    r.render(0);
    r.wait_frame_in_flight();
    EXPECT_EQ(r.frames_presented(), before + 2) << "the next frame runs as before";
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The forward pass lays the zone's colour over the scene at its near opacity where the surface is
// seen: over the wall's part below the water, not over the wall standing in front of the water
// behind it, nor above the surface. The next frame, tested against the depth read back from this
// one, draws it again; so does a third, whose surface the scene's source hands at its start, as
// the level does.
TEST_F(water_picture_fixture, theForwardPassTintsWhereTheSurfaceIsSeen) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\water\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\water\\", "demo\\water");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.eye = {0.0f, 1.0f, 0.0f};
    v.forward = {0.0f, -0.35f, 1.0f};
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    const std::vector<uint8_t> before = level_picture_fixture::read_back();
    ASSERT_EQ(before.size(), size_t(W) * H * 4);

    const matrix& vp = r.frame().view_projection;
    const auto pixel = [&](const vec3f& p, int& x, int& y) {
        float c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = p.x * vp.m[0][k] + p.y * vp.m[1][k] + p.z * vp.m[2][k] + vp.m[3][k];
        x = int((c[0] / c[3] * 0.5f + 0.5f) * W);
        y = int((0.5f - c[1] / c[3] * 0.5f) * H);
        return c[3] > 0.0f && x >= 0 && x < W && y >= 0 && y < H;
    };
    // The wall stands at z = 5 from -2 to 2; the water lies at y = 0 from z = 1.5 to 12.
    const struct {
        const char* what;
        vec3f at;
        bool tinted;
    } spots[] = {{"the wall's part under the water", {0.0f, -0.6f, 5.0f}, true},
                 {"the water before the wall", {1.0f, 0.0f, 2.5f}, true},
                 {"the wall in front of the water behind it", {0.0f, 0.3f, 5.0f}, false},
                 {"the wall above the water", {-1.0f, 1.5f, 5.0f}, false}};
    const vec3f corners[4] = {{-3, 0, 1.5f}, {3, 0, 1.5f}, {3, 0, 12}, {-3, 0, 12}};
    const float blue[3] = {0.0f, 0.0f, 1.0f};
    struct handing_source final : render_object_source {
        crender* front = nullptr;
        const vec3f* corners = nullptr;
        water_params wp;
        uint32_t drawn = 0;
        renderable* renderable_of(spatial_proxy&) override { return nullptr; }
        void add_water_surfaces() override {
            front->announce_water_plane();
            front->add_water_plane(1, corners, wp);
            drawn = front->water().count();
        }
    } source;
    for (int frame = 0; frame < 3; ++frame) {
        water_params wp;
        wp.color = {blue[0], blue[1], blue[2], 1.0f};
        wp.opacity_near = 0.5f;
        wp.rdist_lim = 100.0f;
        if (frame < 2) {
            r.announce_water_plane();
            r.add_water_plane(1, corners, wp);
            ASSERT_EQ(r.water().count(), 1u) << "frame " << frame << ": the surface is seen";
            r.render(0);
        } else {
            source.front = &r;
            source.corners = corners;
            source.wp = wp;
            r.install_scene_objects(&source, nullptr);
            r.render(0);
            r.install_scene_objects(nullptr, nullptr);
            ASSERT_EQ(source.drawn, 1u) << "the surface the source handed is seen";
        }
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), before.size());
        for (const auto& k : spots) {
            int x = 0, y = 0;
            ASSERT_TRUE(pixel(k.at, x, y)) << k.what;
            const uint8_t* was = level_picture_fixture::at(before, x, y);
            float want[3];
            for (int i = 0; i < 3; ++i)
                want[i] =
                    k.tinted ? (float(was[i]) / 255.0f) * 0.5f + blue[i] * 0.5f : float(was[i]) / 255.0f;
            const uint8_t* got = level_picture_fixture::at(px, x, y);
            EXPECT_TRUE(level_picture_fixture::near(got, want))
                << "frame " << frame << ", " << k.what << " at " << x << ", " << y << ": " << int(got[0])
                << " " << int(got[1]) << " " << int(got[2]) << " (was " << int(was[0]) << " " << int(was[1])
                << " " << int(was[2]) << ")";
        }
    }
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The demo's wall-mark effects, as the front end asks for them: both techniques the marks draw with,
// each made on the device with its shaders.
TEST_F(water_picture_fixture, theDemosWallMarkEffectsMakeBothTechniquesOnTheDevice) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    for (const char* key : {"effects\\wallmark", "effects\\wallmark_debug"}) {
        shader_instance* s = r.shader_by_name(key, "t_base=fx\\wallmarks", 0, -1, "unknown");
        ASSERT_NE(s, nullptr) << key;
        for (const char* name : {"wstatic", "wdynamic"}) {
            const uint8_t i = s->technique_by_name(name);
            ASSERT_NE(i, shader_instance::no_technique) << key << " " << name;
            const auto* t = static_cast<const effect_technique*>(s->techniques[i].technique);
            ASSERT_TRUE(t && !t->passes.empty()) << key << " " << name;
            EXPECT_NE(t->passes[0].block.shaders[pass_vertex], nullptr) << key << " " << name;
            EXPECT_NE(t->passes[0].block.shaders[pass_pixel], nullptr) << key << " " << name;
        }
        s->release();
    }
}

// A mark on a bone, drawn with the demo's effect, lies on the surface behind its camera-facing quad:
// at the wall's right edge it shows its atlas frame on the wall inside its square, and nothing on
// the sky past the edge, nor on the wall where the quad reaches past the square. A static mark
// beside it shows the other frame of the atlas.
TEST_F(water_picture_fixture, aBoneMarkLiesOnTheWallBehindItsQuadAndNowhereElse) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ref_ptr<geometry_group> wall = add_wall_to(r, "bone_mark_wall", 3.0f, 4.0f);
    ASSERT_TRUE(wall);
    u_vector<ref_ptr<visual>> models;
    models.push_back(level_picture_fixture::part_of(*wall));
    // Two frames of 4 x 4 side by side: red, then green (texels as blue, green, red, alpha).
    uint8_t texels[8 * 4 * 4];
    for (int i = 0; i < 8 * 4; ++i) {
        const bool green = (i % 8) >= 4;
        texels[i * 4 + 0] = 0, texels[i * 4 + 1] = green ? 255 : 0;
        texels[i * 4 + 2] = green ? 0 : 255, texels[i * 4 + 3] = 255;
    }
    ref_ptr<texture> atlas = r.texture_with_params("$bone_mark_atlas", 2, 8, 4, 1, texels);
    ASSERT_TRUE(atlas && atlas->shader_view);
    shader_instance* effect =
        r.shader_by_name("effects\\wallmark", "t_base=$bone_mark_atlas", 0, -1, "unknown");
    ASSERT_NE(effect, nullptr);

    bone_mark_fixture::bone_object object;
    bone_mark_fixture::one_object objects;
    objects.o = &object;
    wallmark_manager marks;
    marks.set_objects(&objects);
    marks.set_atlas(8, 4, 4, 4);
    ASSERT_TRUE(marks.add(0x0001, {4, 0, 3, 1}, {0, 0, -1, 0}, 3.0f, false, &object, 0, 0.0f, {0, 0, 0, 0}));
    ASSERT_EQ(marks.dynamic_count(), 1u);
    const float h = marks.dynamic_mark(0).size * 0.5f;
    // A static mark of the first frame lower on the wall, through the same effect.
    ASSERT_TRUE(
        marks.add(0x0000, {1.5f, -1.5f, 3, 1}, {0, 0, -1, 0}, 1.0f, false, nullptr, 0, 0.0f, {0, 0, 0, 0}));

    // The eye looks down +z from x = 3: the wall fills the left, the sky lies past its edge x = 4.
    level_view v;
    v.eye = {3.0f, 0.0f, 0.0f};
    v.vertical_fov = 90.0f;
    matrix view, projection;
    level_picture::camera(v, float(W) / float(H), view, projection);
    const matrix vp = matrix_mul(view, projection);
    auto pixel = [&](float x, float y) {
        float c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = x * vp.m[0][k] + y * vp.m[1][k] + 3.0f * vp.m[2][k] + vp.m[3][k];
        const int px = int((c[0] / c[3] * 0.5f + 0.5f) * W), py = int((0.5f - c[1] / c[3] * 0.5f) * H);
        EXPECT_TRUE(px >= 0 && px < W && py >= 0 && py < H) << px << ", " << py;
        return std::make_pair(std::clamp(px, 0, W - 1), std::clamp(py, 0, H - 1));
    };
    auto frame = [&](bool with_mark) {
        dx11_backend& d = render_device();
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            d.begin_frame();
        }
        level_picture pic;
        EXPECT_TRUE(pic.create(d));
        render_cmd_list& list = render_commands();
        EXPECT_EQ(pic.record(list, d, r.geometry_storage_of_device(), models, v, W, H), 1u);
        list.set_view_matrix(view);
        list.set_projection_matrix(projection);
        if (with_mark) {
            wallmark_view wv;
            wv.camera = v.eye;
            wv.view_matrix = view;
            EXPECT_EQ(marks.draw(list, wv, effect), 1u);
            EXPECT_EQ(marks.dynamic_drawn(), 1u);
        }
        list.submit();
        render_backend().flush_and_wait();
        std::vector<uint8_t> px = level_picture_fixture::read_back();
        pic.release();
        return px;
    };
    const std::vector<uint8_t> before = frame(false);
    const std::vector<uint8_t> after = frame(true);
    ASSERT_EQ(before.size(), size_t(W) * H * 4);
    ASSERT_EQ(after.size(), before.size());
    auto at = [&](const std::vector<uint8_t>& px, std::pair<int, int> p) {
        return &px[(size_t(p.second) * W + p.first) * 4];
    };
    const float green[3] = {0.0f, 1.0f, 0.0f}, red[3] = {1.0f, 0.0f, 0.0f};
    float sky[4];
    level_picture::clear_colour(sky);
    const auto on_wall = pixel(4.0f - 0.5f * h, 0.0f), past_edge = pixel(4.0f + 0.5f * h, 0.0f),
               quad_corner = pixel(4.0f - 0.5f * h, 1.5f * h);
    ASSERT_FALSE(level_picture_fixture::near(at(before, on_wall), green));
    EXPECT_TRUE(level_picture_fixture::near(at(after, on_wall), green)) << "the second frame on the wall";
    EXPECT_TRUE(level_picture_fixture::near(at(after, past_edge), sky)) << "nothing on the sky";
    EXPECT_EQ(std::memcmp(at(after, quad_corner), at(before, quad_corner), 3), 0)
        << "the wall where the quad reaches past the mark's square is as it was";
    EXPECT_TRUE(level_picture_fixture::near(at(after, pixel(1.5f, -1.5f)), red))
        << "the static mark's first frame";
    effect->release();
}

// In a lit frame the first-person items stay out of the scene's passes and draw over the merged
// image in the near sliver: the item past the wall still covers it, shaded (not the black of a
// surface nothing lit), and counted as drawn over the image; an item of the scene is hidden.
TEST_F(water_picture_fixture, aFirstPersonItemDrawsOverTheLitImageShadedAndInFrontOfTheWall) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\fp\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ASSERT_NE(r.screen_passes(), nullptr);
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\fp\\", "demo\\fp");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    const std::vector<uint8_t> bare = level_picture_fixture::read_back();
    ASSERT_EQ(bare.size(), size_t(W) * H * 4);
    ref_ptr<geometry_group> square = add_wall_to(r, "item", 0.0f, 0.5f);
    ASSERT_TRUE(square);
    ref_ptr<visual> item = level_picture_fixture::part_of(*square);
    item->set_box(vec4f{-0.5f, -0.5f, 0.0f, 0}, vec4f{0.5f, 0.5f, 0.0f, 0});
    ref_ptr<shader_instance> sh(new shader_instance);
    sh->techniques.push_back(shader_technique());
    sh->pass_index[1] = 0;
    item->shader = sh;
    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;
    for (const bool near : {true, false}) {
        SCOPED_TRACE(near ? "near" : "in the scene");
        first_person_source source;
        source.r = &r;
        source.item = item.get();
        source.near = near;
        source.transform.m[2][3] = 6.0f;
        r.install_scene_objects(&source, nullptr);
        r.set_camera_entity(false);
        // Two frames each, as the sunlit wall's test draws them.
        const uint32_t drawn = r.first_person_draws(), frames = r.first_person_frames();
        r.render(0);
        r.render(0);
        r.install_scene_objects(nullptr, nullptr);
        EXPECT_EQ(r.first_person_draws(), drawn + (near ? 2u : 0u));
        EXPECT_EQ(r.first_person_frames(), frames + (near ? 2u : 0u));
        EXPECT_EQ(r.object_draws(), 1u) << "drawn either way";
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), bare.size());
        const uint8_t* c = level_picture_fixture::at(px, W / 2, H / 2);
        EXPECT_EQ(std::memcmp(c, level_picture_fixture::at(bare, W / 2, H / 2), 3) != 0, near);
        if (near) {
            EXPECT_GT(int(c[0]) + c[1] + c[2], 60) << "shaded, not black";
        }
        EXPECT_EQ(std::memcmp(level_picture_fixture::at(px, 2, H / 2),
                              level_picture_fixture::at(bare, 2, H / 2), 3),
                  0)
            << "the rest unchanged";
    }
    g_spatial_db = saved_db;
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The lit frame: a wall drawn through the demo's level shader takes the environment's sun, which
// falls on it at 45 degrees; with "r_sun off" only the ambient light is left (none here) and the
// wall is darker. The sky the level leaves clear passes the lighting unchanged either way, and a shader
// reload keeps the frame lit.
TEST_F(water_picture_fixture, aSurfaceUnderTheSunIsBrighterThanWithoutItAndTheBackgroundStaysUnlit) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\lit\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ASSERT_NE(r.screen_passes(), nullptr);
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\lit\\", "demo\\lit");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    const sector* room = r.level_data().level_sectors().sector_by_id(1);
    ASSERT_TRUE(room && room->geometry);
    room->geometry->center = vec3f{0.0f, 0.0f, 5.0f};
    room->geometry->radius = 2.9f;
    shader_instance* made = r.shader_by_name("deffer_level", "t_base=noise", 0, -1, "unknown");
    ASSERT_NE(made, nullptr);
    room->geometry->shader = ref_ptr<shader_instance>(made);
    made->release();
    struct sun_environment final : frame_environment_source {
        bool frame_environment(frame_environment_values& out, vec3f& sun) override {
            out.sun_color = {1.0f, 1.0f, 1.0f};
            sun = {0.0f, -0.70710678f, 0.70710678f}; // down and away from the eye, onto the wall
            return true;
        }
    } environment;
    r.install_frame_environment(&environment);
    const uint32_t flags = g_render_feature_flags;
    const auto luminance = [&](const std::vector<uint8_t>& px, uint32_t x, uint32_t y) {
        const uint8_t* p = level_picture_fixture::at(px, int(x), int(y));
        return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    };
    float wall[2] = {}, corner[2] = {};
    for (const bool sun : {true, false}) {
        g_render_feature_flags = sun ? (flags | render_feature_sun) : (flags & ~uint32_t(render_feature_sun));
        r.render(0);
        r.render(0);
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        wall[sun ? 0 : 1] = luminance(px, W / 2, H / 2);
        corner[sun ? 0 : 1] = luminance(px, 0, 0);
        // The wall went into the depth first: its attributes still land on the same depths.
        EXPECT_GT(r.zprepass_items(), 0u);
    }
    // No ambient light is given here: without the sun the wall is dark.
    EXPECT_GT(wall[0], wall[1] + 8.0f) << "sunlit " << wall[0] << ", without the sun " << wall[1];
    EXPECT_NEAR(corner[0], corner[1], 1.0f) << "the background takes no light";
    g_render_feature_flags = flags | render_feature_sun;
    // A sunlit frame draws the three cascades and fills the bounced light's volumes once; with
    // r_gi 0 the cascades still draw but no volume is filled.
    for (const int gi : {1, 0}) {
        console::instance()->execute_line(gi ? "r_gi 1" : "r_gi 0");
        const uint32_t cascades = r.cascades_drawn(), calls = r.gi_calls();
        r.render(0);
        EXPECT_EQ(r.cascades_drawn(), cascades + 3) << "r_gi " << gi;
        EXPECT_EQ(r.gi_calls(), calls + uint32_t(gi)) << "r_gi " << gi;
    }
    console::instance()->execute_line("r_gi 1");
    // The shaders rebuilt from the fixture's package, as a changed setting does.
    g_render_options.api = 2;
    r.apply_settings();
    ASSERT_TRUE(r.combiners_due());
    r.render(0);
    const std::vector<uint8_t> px = level_picture_fixture::read_back();
    ASSERT_EQ(px.size(), size_t(W) * H * 4);
    EXPECT_NEAR(luminance(px, W / 2, H / 2), wall[0], 3.0f) << "the frame after a shader reload";
    g_render_feature_flags = flags;
    r.install_frame_environment(nullptr);
    room->geometry->shader = ref_ptr<shader_instance>();
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

namespace {

// A floor over the whole level and three boxes standing on it far apart along x, box i of edge
// sizes[i] centred on x = xs[i], z = 0; level bytes and "level.geom_pc".
void floor_and_boxes(std::vector<uint8_t>& level, std::vector<uint8_t>& geometry, const float xs[3],
                     const float sizes[3]) {
    std::vector<uint8_t> vertices, indices, models, model, head(64, 0), ref, sectors_chunk, sub, rec;
    uint16_t n = 0;
    const auto quad = [&](const float c[4][3], const uint8_t normal[3]) {
        for (int k = 0; k < 4; ++k)
            put_vertex(vertices, c[k][0], c[k][1], c[k][2], normal);
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            put(indices, uint16_t(n + i));
        n = uint16_t(n + 4);
    };
    const uint8_t up[3] = {128, 255, 128}, px[3] = {255, 128, 128}, nx[3] = {0, 128, 128},
                  pz[3] = {128, 128, 255}, nz[3] = {128, 128, 0};
    const float floor[4][3] = {{-400, 0, -400}, {-400, 0, 400}, {1000, 0, 400}, {1000, 0, -400}};
    quad(floor, up);
    for (int b = 0; b < 3; ++b) {
        const float h = sizes[b] * 0.5f, x0 = xs[b] - h, x1 = xs[b] + h, s = sizes[b];
        const float top[4][3] = {{x0, s, -h}, {x0, s, h}, {x1, s, h}, {x1, s, -h}};
        const float right[4][3] = {{x1, 0, -h}, {x1, s, -h}, {x1, s, h}, {x1, 0, h}};
        const float left[4][3] = {{x0, 0, h}, {x0, s, h}, {x0, s, -h}, {x0, 0, -h}};
        const float front[4][3] = {{x0, 0, -h}, {x0, s, -h}, {x1, s, -h}, {x1, 0, -h}};
        const float back[4][3] = {{x1, 0, h}, {x1, s, h}, {x0, s, h}, {x0, 0, h}};
        quad(top, up), quad(right, px), quad(left, nx), quad(front, nz), quad(back, pz);
    }
    chunk(geometry, 9, vertices);
    chunk(geometry, 10, indices);
    head[0] = 17;
    head[1] = visual_static_part;
    const float mn[3] = {-400, 0, -400}, mx[3] = {1000, 100, 400};
    std::memcpy(&head[4], mn, 12);
    std::memcpy(&head[16], mx, 12);
    chunk(model, mchunk_header, head);
    for (uint32_t w : {3u, 0u, uint32_t(n), 0u, uint32_t(indices.size() / 2)})
        put(ref, w);
    chunk(model, mchunk_level_geometry, ref);
    for (uint32_t i = 0; i < 2; ++i) {
        chunk(models, i, model);
        rec.clear();
        sub.clear();
        put(rec, i);
        chunk(sub, 2, rec);
        chunk(sectors_chunk, i, sub);
    }
    chunk(level, 3, models);
    chunk(level, 8, sectors_chunk);
}

} // namespace

// Under a sun falling at 45 degrees from the side, each box throws its shadow onto the floor on
// its far side: seen from near, middle and far off (so that the shadow lies in the near, middle and
// far cascade in turn), the floor there is at least 30 % darker than the floor on its sunlit side.
TEST_F(water_picture_fixture, aBoxOnTheFloorThrowsTheSunsShadowInEachCascade) {
    const float xs[3] = {0.0f, 300.0f, 600.0f}, distances[3] = {8.0f, 40.0f, 150.0f};
    float sizes[3];
    for (int i = 0; i < 3; ++i)
        sizes[i] = distances[i] / 4.0f;
    std::vector<uint8_t> level, geometry;
    floor_and_boxes(level, geometry, xs, sizes);
    model_fixture::content tree({{"content\\maps\\boxes\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\boxes\\", "demo\\boxes");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    const sector* room = r.level_data().level_sectors().sector_by_id(1);
    ASSERT_TRUE(room && room->geometry);
    room->geometry->center = vec3f{300.0f, 0.0f, 0.0f};
    room->geometry->radius = 1200.0f;
    shader_instance* made = r.shader_by_name("deffer_level", "t_base=noise", 0, -1, "unknown");
    ASSERT_NE(made, nullptr);
    room->geometry->shader = ref_ptr<shader_instance>(made);
    made->release();
    struct side_sun final : frame_environment_source {
        bool frame_environment(frame_environment_values& out, vec3f& sun) override {
            out.sun_color = {1.0f, 1.0f, 1.0f};
            sun = {0.70710678f, -0.70710678f, 0.0f}; // towards +x, down at 45 degrees
            return true;
        }
    } environment;
    r.install_frame_environment(&environment);
    const uint32_t flags = g_render_feature_flags;
    g_render_feature_flags = flags | render_feature_sun;
    const auto luminance = [&](const std::vector<uint8_t>& px, int x, int y) {
        const uint8_t* p = level_picture_fixture::at(px, x, y);
        return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    };
    for (int i = 0; i < 3; ++i) {
        const float d = distances[i], s = sizes[i];
        level_view v;
        v.eye = {xs[i], d * 0.5f, -d};
        const vec3f at{xs[i] + s, 0.0f, 0.0f};
        v.forward = at - v.eye;
        v.far_plane = 400.0f;
        v.vertical_fov = 50.625f;
        r.set_view(v);
        r.render(0);
        r.render(0);
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        matrix view, projection;
        level_picture::camera(v, float(W) / float(H), view, projection);
        const matrix vp = matrix_mul(view, projection);
        const auto pixel = [&](const vec3f& w, int& x, int& y) {
            const vec4f c{w.x * vp.m[0][0] + w.y * vp.m[1][0] + w.z * vp.m[2][0] + vp.m[3][0],
                          w.x * vp.m[0][1] + w.y * vp.m[1][1] + w.z * vp.m[2][1] + vp.m[3][1], 0.0f,
                          w.x * vp.m[0][3] + w.y * vp.m[1][3] + w.z * vp.m[2][3] + vp.m[3][3]};
            x = int((c.x / c.w * 0.5f + 0.5f) * float(W));
            y = int((0.5f - c.y / c.w * 0.5f) * float(H));
        };
        // The shadow's middle (the box's height away from its sunless face) and the sunlit floor
        // as far from its other face.
        const vec3f shade_at{xs[i] + s, 0.0f, 0.0f}, lit_at{xs[i] - s, 0.0f, 0.0f};
        int sx, sy, lx, ly;
        pixel(shade_at, sx, sy);
        pixel(lit_at, lx, ly);
        ASSERT_TRUE(sx >= 0 && sx < W && sy >= 0 && sy < H && lx >= 0 && lx < W && ly >= 0 && ly < H)
            << "distance " << d;
        // The cascade the shadow's look-up takes: the first that holds the point.
        int held = -1;
        for (int k = 0; k < 3 && held < 0; ++k) {
            const matrix& m = r.sun_cascades().matrices[k];
            const vec4f c{shade_at.x * m.m[0][0] + shade_at.z * m.m[2][0] + m.m[3][0],
                          shade_at.x * m.m[0][1] + shade_at.z * m.m[2][1] + m.m[3][1],
                          shade_at.x * m.m[0][2] + shade_at.z * m.m[2][2] + m.m[3][2],
                          shade_at.x * m.m[0][3] + shade_at.z * m.m[2][3] + m.m[3][3]};
            if (c.w > 0.0f && std::fabs(c.x / c.w) <= 1.0f && std::fabs(c.y / c.w) <= 1.0f &&
                c.z / c.w <= 1.0f)
                held = k;
        }
        EXPECT_EQ(held, i) << "distance " << d;
        const float shade = luminance(px, sx, sy), lit = luminance(px, lx, ly);
        EXPECT_LE(shade, 0.7f * lit) << "distance " << d << ": shadow " << shade << " at " << sx << "," << sy
                                     << ", sunlit " << lit << " at " << lx << "," << ly;
    }
    g_render_feature_flags = flags;
    r.install_frame_environment(nullptr);
    room->geometry->shader = ref_ptr<shader_instance>();
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// A shadowed omni lamp 1.5 m over the floor beside a box, with no sun and no ambient light: the
// floor under it is lit brightest, dimmer halfway to its reach and dark past it; on the box's far
// side the floor lies in the box's shadow, darker than the floor as far from the lamp on its near
// side; and without the lamp the floor is dark everywhere.
TEST_F(water_picture_fixture, anOmniLampLightsADiscFallingOffWithItsReachAndTheBoxShadowsIt) {
    const float xs[3] = {0.0f, 300.0f, 600.0f}, sizes[3] = {1.0f, 1.0f, 1.0f};
    std::vector<uint8_t> level, geometry;
    floor_and_boxes(level, geometry, xs, sizes);
    model_fixture::content tree({{"content\\maps\\lamp\\level.geom_pc", geometry}});
    // At quality 2: at the top quality this fixture's frames show nothing lit within some twenty
    // metres of the camera once the velocity stage has run, the sun's light neither (not found yet).
    g_render_options.quality = 2;
    r.apply_options();
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\lamp\\", "demo\\lamp");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    const sector* room = r.level_data().level_sectors().sector_by_id(1);
    ASSERT_TRUE(room && room->geometry);
    room->geometry->center = vec3f{300.0f, 0.0f, 0.0f};
    room->geometry->radius = 1200.0f;
    shader_instance* made = r.shader_by_name("deffer_level", "t_base=noise", 0, -1, "unknown");
    ASSERT_NE(made, nullptr);
    room->geometry->shader = ref_ptr<shader_instance>(made);
    made->release();
    // The frame's constants (the screen's size the lights read their surfaces by) come with the
    // environment; its sun is off.
    struct no_sun final : frame_environment_source {
        bool frame_environment(frame_environment_values& out, vec3f& sun) override {
            out.sun_color = {0.0f, 0.0f, 0.0f};
            sun = {0.0f, -1.0f, 0.0f};
            return true;
        }
    } environment;
    r.install_frame_environment(&environment);
    const uint32_t flags = g_render_feature_flags;
    g_render_feature_flags = flags & ~uint32_t(render_feature_sun);
    level_view v;
    v.eye = {-3.0f, 9.0f, -7.0f};
    v.forward = vec3f{-3.0f, 0.0f, 0.0f} - v.eye;
    v.far_plane = 100.0f;
    v.vertical_fov = 70.0f;
    r.set_view(v);
    matrix view, projection;
    level_picture::camera(v, float(W) / float(H), view, projection);
    const matrix vp = matrix_mul(view, projection);
    // The mean luminance of the 3 x 3 pixels about a floor point (the noise texture varies).
    const auto floor_at = [&](const std::vector<uint8_t>& px, const vec3f& w) {
        const float cx = w.x * vp.m[0][0] + w.y * vp.m[1][0] + w.z * vp.m[2][0] + vp.m[3][0];
        const float cy = w.x * vp.m[0][1] + w.y * vp.m[1][1] + w.z * vp.m[2][1] + vp.m[3][1];
        const float cw = w.x * vp.m[0][3] + w.y * vp.m[1][3] + w.z * vp.m[2][3] + vp.m[3][3];
        const int x = int((cx / cw * 0.5f + 0.5f) * float(W)), y = int((0.5f - cy / cw * 0.5f) * float(H));
        EXPECT_TRUE(x >= 1 && x < W - 1 && y >= 1 && y < H - 1) << w.x << " " << w.z;
        float sum = 0.0f;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const uint8_t* p =
                    level_picture_fixture::at(px, std::clamp(x + dx, 0, W - 1), std::clamp(y + dy, 0, H - 1));
                sum += 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
            }
        return sum / 9.0f;
    };
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            r.prepare_frame(20000);
            r.wait_prepare();
            r.render(0);
        }
    };
    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;
    render_light* lamp = r.create_light();
    ASSERT_NE(lamp, nullptr);
    lamp->begin_edit();
    lamp->params.flags = (lamp->params.flags & ~(light_flag_type_mask | light_flag_face_mask)) |
                         light_omni_shadowed | (0x3fu << light_flag_face_shift);
    lamp->params.position = {-2.0f, 1.5f, 0.0f};
    lamp->params.colour = {2.0f, 2.0f, 2.0f, 1.0f};
    lamp->set_range(8.0f);
    lamp->set_enabled(true);
    // The first frame applies the commit and picks the lamp's shader; the later ones draw it.
    const uint32_t draws = r.light_draws(), pages = r.light_pages();
    frames(3);
    const std::vector<uint8_t> lit = level_picture_fixture::read_back();
    ASSERT_EQ(lit.size(), size_t(W) * H * 4);
    EXPECT_GT(r.light_draws(), draws) << "the lamp's cube faces were drawn";
    EXPECT_GT(r.light_pages(), pages) << "their shadows took an atlas page";
    const float foot = floor_at(lit, {-2.0f, 0.0f, -1.0f}), half = floor_at(lit, {-6.0f, 0.0f, 0.0f});
    const float past = floor_at(lit, {-11.5f, 0.0f, 0.0f});
    const float shadow = floor_at(lit, {2.5f, 0.0f, 0.0f}), open = floor_at(lit, {-6.5f, 0.0f, 0.0f});
    lamp->set_enabled(false);
    frames(3);
    const std::vector<uint8_t> dark = level_picture_fixture::read_back();
    ASSERT_EQ(dark.size(), size_t(W) * H * 4);
    EXPECT_GT(foot, 1.5f * half + 4.0f) << "under the lamp " << foot << ", halfway to its reach " << half;
    EXPECT_GT(half, past + 4.0f) << "halfway " << half << ", past its reach " << past;
    EXPECT_NEAR(past, floor_at(dark, {-11.5f, 0.0f, 0.0f}), 2.0f) << "past the reach as without the lamp";
    EXPECT_GT(open, 3.0f) << "the floor as far from the lamp as the shadow, on the box's near side";
    EXPECT_LE(shadow, 0.5f * open) << "behind the box " << shadow << ", as far on its near side " << open;
    EXPECT_LE(floor_at(dark, {-2.0f, 0.0f, -1.0f}), 4.0f) << "without the lamp the floor is dark";
    lamp->release();
    frames(2);
    // Without a shadowed lamp no page is filled and the accumulation stage is entered once a frame,
    // for the unshadowed lamps, which draw there.
    render_light* plain = r.create_light();
    ASSERT_NE(plain, nullptr);
    plain->begin_edit();
    plain->params.flags =
        (plain->params.flags & ~(light_flag_type_mask | light_flag_face_mask)) | light_omni_normal;
    plain->params.position = {-2.0f, 1.5f, 0.0f};
    plain->params.colour = {2.0f, 2.0f, 2.0f, 1.0f};
    plain->set_range(8.0f);
    plain->set_enabled(true);
    frames(1);
    const uint32_t drawn = r.light_draws(), paged = r.light_pages(), stages = r.light_stages();
    frames(2);
    EXPECT_EQ(r.light_draws() - drawn, 2u) << "the unshadowed lamp, once a frame";
    EXPECT_EQ(r.light_pages(), paged) << "no page";
    EXPECT_EQ(r.light_stages() - stages, 2u) << "the stage once a frame";
    plain->set_enabled(false);
    plain->release();
    frames(1);
    g_spatial_db = saved_db;
    g_render_feature_flags = flags;
    r.install_frame_environment(nullptr);
    room->geometry->shader = ref_ptr<shader_instance>();
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// A lamp of three colours over, beside and under the floor, with no sun and no ambient light: the
// floor takes the first colour (red) where it faces the lamp above it, the second (green) where the
// lamp lies just over it, edge-on, and the third (blue) where the lamp lies below it, turned away.
TEST_F(water_picture_fixture, aLampOfThreeColoursShadesTheFloorByHowItTurnsToTheLamp) {
    const float xs[3] = {300.0f, 600.0f, 900.0f}, sizes[3] = {1.0f, 1.0f, 1.0f};
    std::vector<uint8_t> level, geometry;
    floor_and_boxes(level, geometry, xs, sizes);
    model_fixture::content tree({{"content\\maps\\tri\\level.geom_pc", geometry}});
    // Quality 2, as the omni lamp's picture above.
    g_render_options.quality = 2;
    r.apply_options();
    ASSERT_TRUE(r.create_and_configure(nullptr));
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\tri\\", "demo\\tri");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    const sector* room = r.level_data().level_sectors().sector_by_id(1);
    ASSERT_TRUE(room && room->geometry);
    room->geometry->center = vec3f{300.0f, 0.0f, 0.0f};
    room->geometry->radius = 1200.0f;
    shader_instance* made = r.shader_by_name("deffer_level", "t_base=noise", 0, -1, "unknown");
    ASSERT_NE(made, nullptr);
    room->geometry->shader = ref_ptr<shader_instance>(made);
    made->release();
    struct no_sun final : frame_environment_source {
        bool frame_environment(frame_environment_values& out, vec3f& sun) override {
            out.sun_color = {0.0f, 0.0f, 0.0f};
            sun = {0.0f, -1.0f, 0.0f};
            return true;
        }
    } environment;
    r.install_frame_environment(&environment);
    const uint32_t flags = g_render_feature_flags;
    g_render_feature_flags = flags & ~uint32_t(render_feature_sun);
    level_view v;
    v.eye = {0.0f, 8.0f, -6.0f};
    v.forward = vec3f{0.0f, 0.0f, 0.0f} - v.eye;
    v.far_plane = 100.0f;
    v.vertical_fov = 70.0f;
    r.set_view(v);
    matrix view, projection;
    level_picture::camera(v, float(W) / float(H), view, projection);
    const matrix vp = matrix_mul(view, projection);
    // The mean colour of the 5 x 5 pixels about a floor point.
    const auto colour_at = [&](const std::vector<uint8_t>& px, const vec3f& w) {
        const float cx = w.x * vp.m[0][0] + w.y * vp.m[1][0] + w.z * vp.m[2][0] + vp.m[3][0];
        const float cy = w.x * vp.m[0][1] + w.y * vp.m[1][1] + w.z * vp.m[2][1] + vp.m[3][1];
        const float cw = w.x * vp.m[0][3] + w.y * vp.m[1][3] + w.z * vp.m[2][3] + vp.m[3][3];
        const int x = int((cx / cw * 0.5f + 0.5f) * float(W)), y = int((0.5f - cy / cw * 0.5f) * float(H));
        EXPECT_TRUE(x >= 2 && x < W - 2 && y >= 2 && y < H - 2) << w.x << " " << w.z;
        vec3f sum{0.0f, 0.0f, 0.0f};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const uint8_t* p =
                    level_picture_fixture::at(px, std::clamp(x + dx, 0, W - 1), std::clamp(y + dy, 0, H - 1));
                sum = sum + vec3f{float(p[0]), float(p[1]), float(p[2])};
            }
        return sum * (1.0f / 25.0f);
    };
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            r.prepare_frame(20000);
            r.wait_prepare();
            r.render(0);
        }
    };
    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;
    render_light* lamp = r.create_light();
    ASSERT_NE(lamp, nullptr);
    lamp->begin_edit();
    lamp->params.flags =
        (lamp->params.flags & ~light_flag_type_mask) | light_omni_normal | light_flag_tricolour;
    lamp->params.colour = {2.0f, 0.0f, 0.0f, 1.0f};
    lamp->params.second_colour = {0.0f, 2.0f, 0.0f};
    lamp->params.third_colour = {0.0f, 0.0f, 2.0f};
    lamp->set_range(6.0f);
    const struct {
        const char* what;
        vec3f lamp, floor;
        int channel; // the one that stands out
    } cases[] = {
        {"facing the lamp above", {0.0f, 1.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0},
        {"edge-on to the lamp just over it", {0.0f, 0.05f, 0.0f}, {1.5f, 0.0f, 0.0f}, 1},
        {"turned away from the lamp below", {0.0f, -1.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, 2},
    };
    for (const auto& k : cases) {
        lamp->begin_edit();
        lamp->params.position = k.lamp;
        lamp->set_enabled(true);
        // The first frame applies the commit (and picks the shader); the later ones draw it.
        frames(3);
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        const vec3f c = colour_at(px, k.floor);
        const float* ch = &c.x;
        const float others = std::max(ch[(k.channel + 1) % 3], ch[(k.channel + 2) % 3]);
        EXPECT_GT(ch[k.channel], 2.0f * others + 8.0f) << k.what << ": " << c.x << " " << c.y << " " << c.z;
    }
    // A variant the shader package does not hold leaves the light without its effect: it draws
    // nothing, masks included.
    lamp->begin_edit();
    lamp->params.flags = (lamp->params.flags & ~light_flag_type_mask) | light_halfomni_ambient;
    lamp->params.position = {0.0f, 1.5f, 0.0f};
    frames(1);
    const uint32_t draws = r.light_draws();
    frames(2);
    EXPECT_EQ(r.light_draws(), draws) << "a light without its effect was drawn";
    const vec3f none = colour_at(level_picture_fixture::read_back(), {0.0f, 0.0f, 0.0f});
    EXPECT_LE(none.x + none.y + none.z, 12.0f) << "a light without its effect lit the floor";
    lamp->set_enabled(false);
    frames(3);
    const vec3f dark = colour_at(level_picture_fixture::read_back(), {0.0f, 0.0f, 0.0f});
    EXPECT_LE(dark.x + dark.y + dark.z, 12.0f) << "without the lamp the floor is dark";
    lamp->release();
    frames(2);
    g_spatial_db = saved_db;
    g_render_feature_flags = flags;
    r.install_frame_environment(nullptr);
    room->geometry->shader = ref_ptr<shader_instance>();
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The frame's final merge: each common variant of the demo's "combine" is made on the device with
// both shaders of "combine_post"; a scene frame runs the pass last, which keeps the lit picture as
// it is until the gas mask is on, and then lays the mask's texture over it by its alpha.
TEST_F(water_picture_fixture, theCombineVariantsBuildOnTheDeviceAndTheFrameMergesTheGasMask) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\combine\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    // The gas mask's texture: half-transparent green.
    ref_ptr<texture> mask = r.texture_with_size("$hud_gasmask", 2, 8, 8, 1);
    ASSERT_TRUE(mask && mask->target_view);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        const float green[4] = {0.0f, 1.0f, 0.0f, 0.5f};
        render_device().gpu_context()->clear_target(mask->target_view, green);
    }

    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\combine\\", "demo\\combine");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.eye = {0.0f, 1.0f, 0.0f};
    v.forward = {0.0f, 0.0f, 1.0f};
    v.vertical_fov = 90.0f;
    r.set_view(v);
    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;

    combine_variants& c = r.combine();
    for (const bool gi : {true, false})
        for (uint32_t i = 0; i < 4; ++i) {
            c.debug_mode = 0;
            c.gi_enabled = gi;
            c.sun_lit = true;
            c.select((i & 1) != 0, (i & 2) != 0);
            const std::string what = c.description((i & 1) != 0, (i & 2) != 0);
            shader_instance* s = c.current();
            ASSERT_NE(s, nullptr) << what;
            EXPECT_EQ(c.current_description(), what);
            const uint8_t t = s->technique_by_name("combine_post");
            ASSERT_NE(t, shader_instance::no_technique) << what;
            const auto* fx = static_cast<const effect_technique*>(s->techniques[t].technique);
            ASSERT_TRUE(fx && !fx->passes.empty()) << what;
            EXPECT_NE(fx->passes[0].block.shaders[pass_vertex], nullptr) << what;
            EXPECT_NE(fx->passes[0].block.shaders[pass_pixel], nullptr) << what;
            const uint8_t vels = s->technique_by_name("mblur_vels");
            ASSERT_NE(vels, shader_instance::no_technique) << what;
            const auto* vfx = static_cast<const effect_technique*>(s->techniques[vels].technique);
            ASSERT_TRUE(vfx && !vfx->passes.empty()) << what;
            EXPECT_NE(vfx->passes[0].block.shaders[pass_pixel], nullptr) << what;
        }
    EXPECT_EQ(c.cache_size(), 8u);

    const uint32_t velocity_frames = r.velocity_frames();
    r.render(0);
    ASSERT_EQ(r.applied_options().quality, 3);
    EXPECT_EQ(r.velocity_frames(), velocity_frames + 1u) << "the top quality writes the camera's velocities";
    EXPECT_FLOAT_EQ(r.motion_blur_values().blur.x, 0.0f) << "motion blur is off by default";
    EXPECT_EQ(c.current_description(), "combine/pm_final=1/nogi=1");
    const std::vector<uint8_t> plain = level_picture_fixture::read_back();
    ASSERT_EQ(plain.size(), size_t(W) * H * 4);
    r.render(0);
    EXPECT_EQ(level_picture_fixture::read_back(), plain) << "the plain merge keeps the picture";

    r.post_inputs().gasmask = 1.0f; // the mask at full weight
    r.post_inputs().gasmask_amount = 1.0f;
    r.render(0);
    EXPECT_EQ(c.current_description(), "combine/use_gasmask=1/pm_final=1/nogi=1");
    const std::vector<uint8_t> masked = level_picture_fixture::read_back();
    ASSERT_EQ(masked.size(), plain.size());
    for (const size_t at : {size_t(H / 2) * W + W / 2, size_t(0), size_t(W) * H - 1}) {
        const uint8_t* p = &plain[at * 4];
        const float expected[3] = {p[0] / 255.0f * 0.5f, p[1] / 255.0f * 0.5f + 0.5f, p[2] / 255.0f * 0.5f};
        EXPECT_TRUE(level_picture_fixture::near(&masked[at * 4], expected))
            << at << ": " << int(masked[at * 4]) << " " << int(masked[at * 4 + 1]) << " "
            << int(masked[at * 4 + 2]);
    }
    r.post_inputs() = combine_pass_inputs{};

    g_spatial_db = saved_db;
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The worn mask's glass comes by name: "$hud_gasmask" shows the texture the game names for it, and
// the front end's mask value alone switches the merge's mask variant on.
TEST_F(water_picture_fixture, theMaskTextureShowsTheNamedGlassAndTheMaskValueAloneLaysItOver) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\combine\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ref_ptr<texture> glass = r.texture_with_size("fx\\test_glass", 2, 8, 8, 1);
    ASSERT_TRUE(glass && glass->target_view);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        const float green[4] = {0.0f, 1.0f, 0.0f, 0.5f};
        render_device().gpu_context()->clear_target(glass->target_view, green);
    }
    EXPECT_FALSE(r.assign_texture_by_name("$hud_gasmask", "")) << "no glass named";
    EXPECT_FALSE(r.assign_texture_by_name("", "fx\\test_glass"));
    EXPECT_TRUE(r.assign_texture_by_name("$hud_gasmask", "fx\\test_glass"));

    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\combine\\", "demo\\combine");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.eye = {0.0f, 1.0f, 0.0f};
    v.forward = {0.0f, 0.0f, 1.0f};
    v.vertical_fov = 90.0f;
    r.set_view(v);
    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;

    r.render(0);
    const std::vector<uint8_t> plain = level_picture_fixture::read_back();
    ASSERT_EQ(plain.size(), size_t(W) * H * 4);
    r.post_inputs().gasmask = 1.0f;
    r.render(0);
    EXPECT_EQ(r.combine().current_description(), "combine/use_gasmask=1/pm_final=1/nogi=1");
    const std::vector<uint8_t> masked = level_picture_fixture::read_back();
    ASSERT_EQ(masked.size(), plain.size());
    const size_t at = size_t(H / 2) * W + W / 2;
    const uint8_t* p = &plain[at * 4];
    const float expected[3] = {p[0] / 255.0f * 0.5f, p[1] / 255.0f * 0.5f + 0.5f, p[2] / 255.0f * 0.5f};
    EXPECT_TRUE(level_picture_fixture::near(&masked[at * 4], expected))
        << int(masked[at * 4]) << " " << int(masked[at * 4 + 1]) << " " << int(masked[at * 4 + 2]);
    r.post_inputs() = combine_pass_inputs{};

    g_spatial_db = saved_db;
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The merge over a known picture: each input image filled with one colour, the final variants
// drawn over a grey frame. The lit image gains the three bloom levels, the lens dirt each bloom
// lights up, and under the gas mask the mask's colour by its alpha; the occlusion was the
// combine's, so what drew over the lit image after it (the held items) keeps its shade.
TEST_F(water_picture_fixture, theMergeAddsBloomAndLensDirtAndLaysTheMaskOverButTakesNoOcclusion) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    struct image {
        const char* name;
        float rgba[4];
    };
    const struct {
        const char* what;
        bool mask;
        image ao, b1, b2, b3, dirt, gm;
        float expected[3];
    } cases[] = {
        {"black images change nothing", false, {}, {}, {}, {}, {}, {}, {0.4f, 0.4f, 0.4f}},
        {"half occluded: left to the combine",
         false,
         {"", {0.5f, 0.5f, 0.5f, 1}},
         {},
         {},
         {},
         {},
         {},
         {0.4f, 0.4f, 0.4f}},
        {"the bloom adds, the depth-of-field sources beside it do not",
         false,
         {},
         {"", {0.2f, 0, 0, 1}},
         {"", {0, 0.1f, 0, 1}},
         {"", {0, 0, 0.3f, 1}},
         {},
         {},
         {0.4f, 0.4f, 0.7f}},
        {"lens dirt where bloom lights it",
         false,
         {},
         {},
         {},
         {"", {0.1f, 0.1f, 0.1f, 1}},
         {"", {1, 0, 0.5f, 1}},
         {},
         {0.6f, 0.5f, 0.55f}},
        {"the mask over the picture, the occlusion left alone",
         true,
         {"", {0.5f, 0.5f, 0.5f, 1}},
         {},
         {},
         {},
         {},
         {"", {0, 1, 0, 0.5f}},
         {0.2f, 0.7f, 0.2f}},
    };
    // The first bloom level is every effect's default binding of its slot: the chain's own image.
    const char* const names[6] = {"$test_ao", "$blm1", "$test_b2", "$test_b3", "$test_dirt", "$test_gm"};
    std::vector<ref_ptr<texture>> images;
    for (const char* n : names) {
        images.push_back(r.texture_with_size(n, 2, 8, 8, 1));
        ASSERT_TRUE(images.back() && images.back()->target_view) << n;
    }
    const std::string bindings = "/t_ssao=$test_ao/t_bloom=$blm1/t_bloom_n=$test_b2/t_bloom_b=$test_b3"
                                 "/t_lensdirt=$test_dirt/t_gm_base=$test_gm";
    shader_instance* plain =
        r.shader_by_name("combine/pm_final=1/nogi=1", bindings.c_str(), 0, -1, "unknown");
    shader_instance* masked =
        r.shader_by_name("combine/use_gasmask=1/pm_final=1/nogi=1", bindings.c_str(), 0, -1, "unknown");
    ASSERT_TRUE(plain && masked);
    for (const auto& k : cases) {
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            const image* fill[6] = {&k.ao, &k.b1, &k.b2, &k.b3, &k.dirt, &k.gm};
            for (int i = 0; i < 6; ++i)
                render_device().gpu_context()->clear_target(images[size_t(i)]->target_view, fill[i]->rgba);
        }
        render_cmd_list& list = render_commands();
        record_lighting_targets(list, textures::instance().named("$base_rtv"), nullptr, nullptr,
                                textures::instance().named("$base_dsv"));
        list.set_viewport(0, 0, W, H, 0.0f, 1.0f);
        uint32_t* w = list.reserve_words(5);
        w[0] = rcmd_word(rcmd_clear_color);
        const float grey[4] = {0.4f, 0.4f, 0.4f, 1.0f};
        std::memcpy(w + 1, grey, 16);
        record_shared_constant(list, fc_pp_gasmask, {0.0f, 0.0f, 0.0f, 1.0f}); // the mask at full weight
        list.set_effect(k.mask ? masked : plain, "combine_post");
        list.draw_fullscreen_triangle();
        r.flush_and_wait();
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        for (const size_t at : {size_t(0), size_t(H / 2) * W + W / 2, size_t(W) * H - 1})
            EXPECT_TRUE(level_picture_fixture::near(&px[at * 4], k.expected))
                << k.what << " at " << at << ": " << int(px[at * 4]) << " " << int(px[at * 4 + 1]) << " "
                << int(px[at * 4 + 2]);
    }
    plain->release();
    masked->release();
}

// The combine lights the attribute images and takes the scene's occlusion there, before the
// post-lighting stage draws over its image: a lit pixel keeps (ambient + accumulated) x colour x
// what the occlusion leaves, one that shaded itself (normal w 0) its colour x the same.
TEST_F(water_picture_fixture, theCombineTakesTheOcclusionFromLitAndSelfShadedPixels) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    screen_pass_set* set = r.screen_passes();
    ASSERT_NE(set, nullptr);
    r.render(0); // a frame takes the screen's size
    const struct {
        const char* what;
        float normal_w, occlusion;
        float expected[3];
    } cases[] = {
        {"lit, open", 1.0f, 0.0f, {0.4f, 0.3f, 0.2f}},
        {"lit, half occluded", 1.0f, 0.5f, {0.2f, 0.15f, 0.1f}},
        {"self-shaded, open", 0.0f, 0.0f, {0.8f, 0.6f, 0.4f}},
        {"self-shaded, three quarters occluded", 0.0f, 0.75f, {0.2f, 0.15f, 0.1f}},
    };
    // The attribute images are the screen targets the combine reads by default; the occlusion
    // a test image of its own.
    texture* const attributes[3] = {set->target("$nrm"), set->target("$clr"), set->target("$acc")};
    for (texture* t : attributes)
        ASSERT_TRUE(t && t->target_view);
    ref_ptr<texture> ao_image = r.texture_with_size("$test_ao", 2, 8, 8, 1);
    ASSERT_TRUE(ao_image && ao_image->target_view);
    shader_instance* fx = r.shader_by_name("combine/pm_final=1/nogi=1", "/t_ssao=$test_ao", 0, -1, "unknown");
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(fx->technique_by_name("combine"), shader_instance::no_technique);
    for (const auto& k : cases) {
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            const float normal[4] = {0.0f, 0.0f, 1.0f, k.normal_w}, colour[4] = {0.8f, 0.6f, 0.4f, 1.0f},
                        accum[4] = {0.2f, 0.2f, 0.2f, 0.0f},
                        ao[4] = {k.occlusion, k.occlusion, k.occlusion, 1.0f};
            const float* fill[3] = {normal, colour, accum};
            for (int i = 0; i < 3; ++i)
                render_device().gpu_context()->clear_target(attributes[i]->target_view, fill[i]);
            render_device().gpu_context()->clear_target(ao_image->target_view, ao);
        }
        render_cmd_list& list = render_commands();
        record_lighting_targets(list, textures::instance().named("$base_rtv"), nullptr, nullptr,
                                textures::instance().named("$base_dsv"));
        list.set_viewport(0, 0, W, H, 0.0f, 1.0f);
        record_shared_constant(list, fc_ambient, {0.3f, 0.3f, 0.3f, 1.0f});
        list.set_effect(fx, "combine");
        list.draw_fullscreen_triangle();
        r.flush_and_wait();
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        for (const size_t at : {size_t(0), size_t(H / 2) * W + W / 2, size_t(W) * H - 1})
            EXPECT_TRUE(level_picture_fixture::near(&px[at * 4], k.expected))
                << k.what << " at " << at << ": " << int(px[at * 4]) << " " << int(px[at * 4 + 1]) << " "
                << int(px[at * 4 + 2]);
    }
    fx->release();
}

namespace {

// The lit image "$tmp0" (half floats) black but for one 4 x 4 block of `value`, which the bloom
// images a quarter of the size take as one pixel.
void fill_lit_image_with_one_bright_block(texture* lit, int32_t bx, int32_t by, float value) {
    std::vector<uint16_t> texels(size_t(W) * H * 4, float_to_half(0.0f));
    for (int32_t y = by; y < by + 4; ++y)
        for (int32_t x = bx; x < bx + 4; ++x)
            for (int32_t k = 0; k < 4; ++k)
                texels[(size_t(y) * W + x) * 4 + size_t(k)] = float_to_half(k == 3 ? 1.0f : value);
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    render_device().gpu_context()->update_subresource(lit->target_view->tex(), 0, nullptr, texels.data(),
                                                      W * 8, 0);
}

float pixel_luminance(const std::vector<uint8_t>& px, int32_t x, int32_t y) {
    const uint8_t* p = level_picture_fixture::at(px, x, y);
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

} // namespace

// The bloom chain over a lit image with one bright block, then the merge adding the bloom image
// over a black frame: the bloom blur spreads the block's glow into the pixels around it, the wide
// pyramid past them, and the build alone keeps it on the block.
TEST_F(water_picture_fixture, theBloomChainSpreadsABrightPixelIntoItsNeighbours) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    screen_pass_set* set = r.screen_passes();
    ASSERT_NE(set, nullptr);
    set->refresh_effects();
    ASSERT_NE(set->bloom_effect(), nullptr) << "the demo's bloom effect";
    texture* lit = set->target("$tmp0");
    ASSERT_TRUE(lit && lit->target_view);
    ref_ptr<texture> black = r.texture_with_size("$test_black", 2, 8, 8, 1);
    ASSERT_TRUE(black && black->target_view);
    shader_instance* merge =
        r.shader_by_name("combine/pm_final=1/nogi=1",
                         "/t_ssao=$test_black/t_bloom_b=$blm3/t_lensdirt=$test_black", 0, -1, "unknown");
    ASSERT_NE(merge, nullptr);
    // The frame's constants give the filters their texel steps.
    struct no_environment final : frame_environment_source {
        bool frame_environment(frame_environment_values&, vec3f&) override { return true; }
    } environment;
    r.install_frame_environment(&environment);
    r.render(0); // a frame takes the screen's size
    // The glow summed over a ring 8 to 14 pixels from the block's centre and over everything
    // past 16: the blur reaches the ring, only the wide pyramid reaches past it.
    const struct {
        const char* what;
        int32_t dof, bloom, wide;
        uint32_t steps;
        bool ring, beyond;
    } cases[] = {
        {"the build alone keeps the glow on its pixel", 0, 0, 0, 1, false, false},
        {"the depth-of-field blur leaves the bloom as built", 3, 0, 0, 13, false, false},
        {"the blur spreads it into the ring", 0, 1, 0, 3, true, false},
        {"the pyramid alone spreads it wide", 0, 0, 1, 10, true, true},
        {"the defaults: blur and pyramid", 1, 1, 1, 16, true, true},
    };
    constexpr int32_t bx = 28, by = 20; // the bloom images' pixel (7, 5)
    for (const auto& c : cases) {
        {
            const float zero[4] = {0, 0, 0, 0};
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            render_device().gpu_context()->clear_target(black->target_view, zero);
            for (const char* n : {"$blm1", "$blm2", "$blm3", "$blmt", "$bx2", "$bx4", "$bx8", "$bx16"})
                if (texture* t = textures::instance().named(n); t && t->target_view)
                    render_device().gpu_context()->clear_target(t->target_view, zero);
        }
        fill_lit_image_with_one_bright_block(lit, bx, by, 8.0f);
        r.write_frame_constants();
        EXPECT_EQ(set->record_bloom_chain(c.dof, c.bloom, c.wide), c.steps) << c.what;
        render_cmd_list& list = render_commands();
        record_lighting_targets(list, textures::instance().named("$base_rtv"), nullptr, nullptr,
                                textures::instance().named("$base_dsv"));
        list.set_viewport(0, 0, W, H, 0.0f, 1.0f);
        uint32_t* w = list.reserve_words(5);
        w[0] = rcmd_word(rcmd_clear_color);
        const float dark[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(w + 1, dark, 16);
        list.set_effect(merge, "combine_post");
        list.draw_fullscreen_triangle();
        r.flush_and_wait();
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        float ring = 0.0f, beyond = 0.0f;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const float d = std::hypot(float(x) + 0.5f - float(bx + 2), float(y) + 0.5f - float(by + 2));
                if (d >= 8.0f && d < 14.0f) ring += pixel_luminance(px, x, y);
                if (d >= 16.0f) beyond += pixel_luminance(px, x, y);
            }
        EXPECT_GT(pixel_luminance(px, bx + 1, by + 1), 20.0f) << c.what << ": the block glows";
        if (c.ring)
            EXPECT_GT(ring, 150.0f) << c.what;
        else
            EXPECT_LT(ring, 30.0f) << c.what;
        if (c.beyond)
            EXPECT_GT(beyond, 150.0f) << c.what;
        else
            EXPECT_LT(beyond, 30.0f) << c.what;
    }
    r.install_frame_environment(nullptr);
    merge->release();
}

// The final resolve through the grading volume built from a table: a neutral table keeps the
// picture's colour, one whose offsets swap red and blue swaps them in the image.
TEST_F(water_picture_fixture, theResolveGradesThePictureThroughTheVolumeBuiltFromTheTable) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    screen_pass_set* set = r.screen_passes();
    ASSERT_NE(set, nullptr);
    texture* lit = set->target("$tmp0");
    texture* volume = textures::instance().named("$grd");
    ASSERT_TRUE(lit && lit->target_view && volume && volume->shader_view);
    shader_instance* resolve = r.shader_by_name(
        "combine/pm_final=1/nogi=1", "/t_grade=$grd/t_image_nomsaa_srcdof=$tmp0", 0, -1, "unknown");
    ASSERT_NE(resolve, nullptr);
    // A table byte b stands for the offset b x 2/255 - 1 from the texel's coordinate, byte 0 along
    // x (the blue axis) and byte 2 along z (the red one).
    const auto table = [](bool swap) {
        std::vector<uint8_t> t(colorgrade::table_bytes);
        for (int32_t z = 0; z < 16; ++z)
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    const float blue = (float(x) + 0.5f) / 16, red = (float(z) + 0.5f) / 16;
                    const float offset[4] = {swap ? red - blue : 0.0f, 0.0f, swap ? blue - red : 0.0f, 0.0f};
                    for (int32_t k = 0; k < 4; ++k)
                        t[size_t(((z * 16 + y) * 16 + x) * 4 + k)] =
                            uint8_t(std::lround((offset[k] + 1.0f) * 127.5f));
                }
        return t;
    };
    const float colour[4] = {0.8f, 0.45f, 0.15f, 1.0f};
    const struct {
        const char* what;
        bool swap;
        float expected[3];
    } cases[] = {
        {"a neutral table keeps the colour", false, {0.8f, 0.45f, 0.15f}},
        {"the swapping table swaps red and blue", true, {0.15f, 0.45f, 0.8f}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> grade = table(c.swap);
        std::vector<uint8_t> staged(colorgrade::table_bytes);
        colorgrade::build_table(grade.data(), grade.data(), colorgrade::inputs{}, staged.data());
        render_device().update_texture_level(volume->shader_view, 0, 0, staged.data());
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            render_device().gpu_context()->clear_target(lit->target_view, colour);
        }
        render_cmd_list& list = render_commands();
        record_lighting_targets(list, textures::instance().named("$base_rtv"), nullptr, nullptr,
                                textures::instance().named("$base_dsv"));
        list.set_viewport(0, 0, W, H, 0.0f, 1.0f);
        list.set_effect(resolve, "resolve_fxaa");
        list.draw_fullscreen_triangle();
        r.flush_and_wait();
        const std::vector<uint8_t> px = level_picture_fixture::read_back();
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        for (const size_t at : {size_t(0), size_t(H / 2) * W + W / 2, size_t(W) * H - 1})
            for (int32_t k = 0; k < 3; ++k)
                EXPECT_NEAR(px[at * 4 + size_t(k)], c.expected[k] * 255.0f, 5.0f)
                    << c.what << " at " << at << ", channel " << k;
    }
    // The neutral grade back for the tests after.
    const std::vector<uint8_t> neutral = table(false);
    std::vector<uint8_t> staged(colorgrade::table_bytes);
    colorgrade::build_table(neutral.data(), neutral.data(), colorgrade::inputs{}, staged.data());
    render_device().update_texture_level(volume->shader_view, 0, 0, staged.data());
    resolve->release();
}

// The common variants and "ssao" are made by the first merge after start-up and again after a
// shader reload, the debug mode of the frame kept; the occlusion the frame draws takes nothing
// away, so the merged picture is the lit one.
TEST_F(water_picture_fixture, theFirstMergeAfterStartOrReloadPrefetchesTheCombinersAndSsao) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\combine\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    EXPECT_TRUE(r.combiners_due());
    EXPECT_EQ(r.combine().cache_size(), 0u) << "nothing is made while the device starts";
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\combine\\", "demo\\combine");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.eye = {0.0f, 1.0f, 0.0f};
    v.forward = {0.0f, 0.0f, 1.0f};
    v.vertical_fov = 90.0f;
    r.set_view(v);
    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;

    for (const int32_t mode : {0, 9}) {
        test_support::log_recorder log;
        r.render(mode);
        const std::vector<std::string> lines = log.lines();
        const auto before = std::find(lines.begin(), lines.end(), "*** recompile_combiner_prefetch:before");
        const auto after = std::find(lines.begin(), lines.end(), "*** recompile_combiner_prefetch:after");
        ASSERT_TRUE(before != lines.end() && after != lines.end() && before < after) << mode;
        EXPECT_TRUE(log.contains("* [shader] combiners compiled in ")) << mode;
        EXPECT_FALSE(r.combiners_due());
        // The four final variants (no sun: without global illumination); the package has no
        // normals view, so that frame merges nothing and keeps asking.
        EXPECT_EQ(r.combine().cache_size(), 4u) << mode;
        EXPECT_EQ(r.combine().debug_mode, mode);
        EXPECT_EQ(r.combine().current_description(), mode == 9 ? "" : "combine/pm_final=1/nogi=1");
        shader_instance* ssao = r.combine().ssao();
        ASSERT_NE(ssao, nullptr) << mode;
        EXPECT_NE(ssao->technique_by_name("nssao"), shader_instance::no_technique);
        log.clear();
        r.render(mode);
        EXPECT_FALSE(log.contains("recompile_combiner_prefetch")) << "once per shader set";
        // The shaders are rebuilt (from the package the fixture made): the next merge makes the
        // variants again.
        g_render_options.api = 2;
        r.apply_settings();
        EXPECT_TRUE(r.combiners_due());
        EXPECT_EQ(r.combine().cache_size(), 0u);
    }
    r.render(0);
    const std::vector<uint8_t> merged = level_picture_fixture::read_back();
    ASSERT_NE(r.post()->ssao_image(), nullptr);
    const float sky[3] = {0.55f, 0.65f, 0.8f};
    EXPECT_TRUE(level_picture_fixture::near(&merged[0], sky)) << "the corner shows the sky, untouched";

    // The game's part: asked once a frame, its camera entity's pulse drives the overlay colour
    // (rate 0.33 holds the pulse still: alpha 0.66, a third of the colour on the first frame).
    struct camera_source final : render_object_source {
        spatial_proxy camera;
        renderable* renderable_of(spatial_proxy&) override { return nullptr; }
        spatial_proxy* camera_entity(ref_ptr<ref_counted>&) override { return &camera; }
    } objects;
    struct game_part final : combine_input_source {
        uint32_t asked = 0;
        spatial_proxy* seen = nullptr;
        vec3f ambient_colour() override {
            ++asked;
            return {0.2f, 0.2f, 0.2f};
        }
        bool camera_values(spatial_proxy& camera, combine_camera_entity& out) override {
            seen = &camera;
            out.pulse_rate = 0.33f;
            out.colour = {1.0f, 0.5f, 0.0f};
            return true;
        }
    } game;
    r.install_scene_objects(&objects, nullptr);
    r.set_camera_entity(false);
    r.install_post_inputs(&game);
    r.render(0);
    EXPECT_EQ(game.asked, 1u);
    EXPECT_EQ(game.seen, &objects.camera);
    const uint32_t overlay = r.post_pulse().overlay_colour;
    EXPECT_EQ(overlay >> 24, 168u);
    EXPECT_EQ(overlay >> 16 & 0xFF, 85u);
    EXPECT_EQ(overlay >> 8 & 0xFF, 42u);
    EXPECT_EQ(overlay & 0xFF, 0u);
    r.install_post_inputs(nullptr);
    r.install_scene_objects(nullptr, nullptr);

    // The copied view's camera effects: depth of field, the post-process vector and the tint.
    view_state published;
    for (uint32_t i = 0; i < camera_effects::count; ++i)
        published.effects.values[i] = float(i);
    r.copy_view(published);
    const combine_pass_inputs& in = r.post_inputs();
    EXPECT_EQ(in.dof_near, 0.0f);
    EXPECT_EQ(in.dof_focus, 1.0f);
    EXPECT_EQ(in.dof_far, 2.0f);
    EXPECT_EQ(in.pp_vector.x, 13.0f);
    EXPECT_EQ(in.pp_vector.z, 15.0f);
    EXPECT_EQ(in.tint.x, 17.0f);
    EXPECT_EQ(in.tint.w, 20.0f);
    r.post_inputs() = combine_pass_inputs{};

    g_spatial_db = saved_db;
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

// The frame's environment-map constants come from the texture manager: its colour times its
// intensity, and the red, green and blue irradiance rows of its result block.
TEST_F(water_picture_fixture, theFrameConstantsTakeTheTextureManagersEnvironmentMap) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    struct game_environment final : frame_environment_source {
        bool frame_environment(frame_environment_values& out, vec3f&) override {
            out.envmap_weight = 0.75f;
            return true;
        }
    } env;
    r.install_frame_environment(&env);
    r.set_envmap(str_shared("sky\\envmap"), vec4f{0.5f, 0.25f, 1.0f, 0.0f}, 2.0f);
    render_cmd_list& list = render_commands();
    list.submit();
    r.write_frame_constants();
    const uint32_t* w = list.buffer();
    const uint32_t end = list.position();
    bool colour = false, rows[3] = {};
    for (uint32_t i = 0; i + 2 < end; ++i) {
        if (w[i] == rcmd_word(rcmd_set_constant_vector) && w[i + 1] == fc_envmap_color) {
            float v[4];
            std::memcpy(v, w + i + 2, 16);
            EXPECT_FLOAT_EQ(v[0], 1.0f);
            EXPECT_FLOAT_EQ(v[1], 0.5f);
            EXPECT_FLOAT_EQ(v[2], 2.0f);
            EXPECT_FLOAT_EQ(v[3], 0.75f);
            colour = true;
        }
        for (uint32_t c = 0; c < 3; ++c)
            if (w[i] == rcmd_word(rcmd_set_constant_rows) && w[i + 1] == fc_sph_r + c && w[i + 2] == 3) {
                EXPECT_EQ(std::memcmp(w + i + 3, textures::instance().irradiance(2, c), 48), 0) << c;
                rows[c] = true;
            }
    }
    EXPECT_TRUE(colour && rows[0] && rows[1] && rows[2]);
    list.submit();
    r.install_frame_environment(nullptr);
    r.set_envmap(str_shared(""), vec4f{1.0f, 1.0f, 1.0f, 0.0f}, 1.0f);
}

namespace {

// A cloth's hand-over as the soft model takes it: 32-byte vertices, the position first and the
// normal as three floats at byte 16.
struct soft_vertex {
    float p[3];
    float w;
    float n[3];
    uint32_t tags;
};
static_assert(sizeof(soft_vertex) == 32);

TEST_F(level_picture_fixture, aSoftModelsHandedOverMeshDrawsFromItsOwnBuffersEachFrame) {
    std::vector<uint8_t> level, geometry;
    two_sector_wall(level, geometry);
    model_fixture::content tree({{"content\\maps\\props\\level.geom_pc", geometry}});
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ASSERT_NE(r.soft_buffers(), nullptr);
    r.meshes().set_vfs(tree.fs.get());
    r.load_level_data(level.data(), uint32_t(level.size()), "content\\maps\\props\\", "demo\\props");
    ASSERT_TRUE(r.level_loaded());
    in_sector_one lookup;
    r.level_data().level_sectors().set_collision(&lookup);
    level_view v;
    v.vertical_fov = 90.0f;
    r.set_view(v);
    r.render(0);
    const std::vector<uint8_t> bare = read_back();
    ASSERT_EQ(bare.size(), size_t(W) * H * 4);

    ref_ptr<visual> flag_visual = create_visual(visual_soft);
    auto& flag = *static_cast<soft_model*>(flag_visual.get());
    flag.name = str_shared("yard_flag");
    flag.set_box(vec4f{-0.5f, -0.5f, 0, 0}, vec4f{0.5f, 0.5f, 0, 0});
    ref_ptr<shader_instance> sh(new shader_instance);
    sh->techniques.push_back(shader_technique{});
    sh->pass_index[1] = 0;
    flag.shader = sh;
    // The buffers asked for are made at the next frame's start.
    flag.request_buffers(*r.soft_buffers(), 6, 4, false);
    EXPECT_FALSE(flag.has_buffers());

    uSpatialDB* saved_db = g_spatial_db;
    uSpatialDB db;
    g_spatial_db = &db;
    prop_source source;
    prop_entry e;
    e.flags = 1;
    e.centre = {0, 0, 3};
    e.radius = 0.75f;
    e.part.transform = matrix_43T::identity();
    e.part.transform.m[2][3] = 3.0f;
    e.part.v = &flag;
    e.r.parts = &e.part;
    e.r.part_count = 1;
    e.insert();
    e.sector = 1;
    r.install_scene_objects(&source, nullptr);
    auto frame = [&] {
        r.render(0);
        return read_back();
    };
    // A square of half-size s at x offset dx, its normals towards the eye.
    auto hand_over = [&](float dx, float s) {
        const float corners[4][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}};
        soft_vertex vs[4] = {};
        for (int i = 0; i < 4; ++i) {
            vs[i].p[0] = corners[i][0] + dx, vs[i].p[1] = corners[i][1];
            vs[i].n[2] = -1.0f;
        }
        const uint16_t ix[6] = {0, 1, 2, 0, 2, 3};
        return flag.update(vs, 4, ix, 6, vec4f{dx - s, -s, 0, 0}, vec4f{dx + s, s, 0, 0});
    };

    std::vector<uint8_t> px = frame();
    EXPECT_EQ(r.soft_draws(), 0u) << "no buffers yet";
    flag.request_buffers(*r.soft_buffers(), 6, 4, false);
    ASSERT_TRUE(flag.has_buffers());
    px = frame();
    EXPECT_EQ(r.soft_draws(), 0u) << "buffers with zero counts draw nothing";
    EXPECT_EQ(std::memcmp(at(px, W / 2, H / 2), at(bare, W / 2, H / 2), 3), 0);

    ASSERT_TRUE(hand_over(0.0f, 0.5f));
    px = frame();
    EXPECT_EQ(r.soft_draws(), 1u);
    EXPECT_EQ(flag.uploads, 1u);
    // The cloth covers the middle in the objects' warm tone, lit from its side; the rest is the wall.
    const uint8_t* mid = at(px, W / 2, H / 2);
    EXPECT_GT(int(mid[0]), int(mid[2]) + 40) << int(mid[0]) << " " << int(mid[1]) << " " << int(mid[2]);
    EXPECT_EQ(std::memcmp(at(px, 2, H / 2), at(bare, 2, H / 2), 3), 0);
    // The box follows the hand-over.
    EXPECT_FLOAT_EQ(flag.box_max.x, 0.5f);

    // The next hand-over (moved to the left of the view, wider) replaces the first on the device.
    ASSERT_TRUE(hand_over(-1.0f, 0.4f));
    px = frame();
    EXPECT_EQ(r.soft_draws(), 1u);
    EXPECT_EQ(flag.uploads, 2u);
    EXPECT_EQ(std::memcmp(at(px, W / 2 + W / 8, H / 2), at(bare, W / 2 + W / 8, H / 2), 3), 0)
        << "the old square's right half is gone";
    EXPECT_NE(std::memcmp(at(px, W / 2 - W / 6, H / 2), at(bare, W / 2 - W / 6, H / 2), 3), 0)
        << "the new square is drawn";
    // Frames without a hand-over draw the last one again without an upload.
    px = frame();
    EXPECT_EQ(r.soft_draws(), 1u);
    EXPECT_EQ(flag.uploads, 2u);

    // After the manager's reset (a level unload) the model's buffers are gone: nothing is drawn.
    r.soft_buffers()->reset();
    px = frame();
    EXPECT_EQ(r.soft_draws(), 0u);
    EXPECT_EQ(std::memcmp(at(px, W / 2 - W / 6, H / 2), at(bare, W / 2 - W / 6, H / 2), 3), 0);

    r.install_scene_objects(nullptr, nullptr);
    g_spatial_db = saved_db;
    r.level_data().level_sectors().set_collision(nullptr);
    r.meshes().set_vfs(nullptr);
}

} // namespace

namespace {

std::string demo_text(const std::string& file) {
    std::ifstream in(std::string(ORVEL_DEMO_SHADERS) + "/../" + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The front end's models get their parts' shader instances from the background bindings, with the
// demo's package, its substitutions and the crate as the content compiler writes it.
TEST_F(level_picture_fixture, modelsAreHandedOutWithTheirPartsShadersBound) {
    test_support::temp_folder folder{"orvel-model-binding"};
    std::vector<std::string> keys;
    std::string why;
    ASSERT_TRUE(content::shader_list_keys(demo_text("shaders/shaders.pf"), &keys, &why)) << why;
    std::vector<uint8_t> package;
    ASSERT_TRUE(content::shader_package_bytes(ORVEL_DEMO_SHADERS, keys, 3, 0, &package, &why)) << why;
    vfx::content_tree tree;
    ASSERT_TRUE(tree.add_file("content\\shaders\\shaders.dx11_vhigh_notess", package, &why)) << why;
    std::vector<content::model_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_models(demo_text("models/yard_props.txt"), "yard_props.txt", files, err))
        << err.message;
    for (const content::model_file& f : files)
        ASSERT_TRUE(tree.add_file("content\\meshes\\" + f.name + ".model", f.bytes, &why)) << why;
    ASSERT_TRUE(tree.write(folder.root(), vfx::tree_options{}, &why)) << why;
    test_support::content_root_scope root(folder.root());
    std::vector<content::typed_data_file> data;
    ASSERT_TRUE(content::compile_typed_data(demo_text("data/keyed/render_subst_all.txt"), "subst.txt", true,
                                            data, err));
    // The device's start makes the package's effects, as the shell's start-up installs it.
    shaders_install_device_start();
    g_render_options.api = 2;
    r.apply_options();
    shader_manager::instance().load_package();
    ASSERT_TRUE(r.create_and_configure(nullptr));
    // (The device's start reads the substitutions of the content, which this tree does not hold.)
    ASSERT_TRUE(shader_manager::instance().substitutions().load_bytes(data[0].bytes.data(),
                                                                      uint32_t(data[0].bytes.size())));
    ASSERT_NE(r.binder(), nullptr);
    vfs fs(folder.root().c_str());
    r.meshes().set_vfs(&fs);
    ref_ptr<render_model> m = r.model_with_modificators("props\\yard_crate@painted", 1);
    ASSERT_TRUE(m);
    visual* v = m->as_visual();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(r.binder()->pending(), 0u) << "handed out once every binding ran";
    auto* h = static_cast<hierarchy_model*>(v);
    ASSERT_EQ(h->child_count(), 2u);
    std::vector<visual*> parts = {h->child(0), h->child(1),
                                  static_cast<hierarchy_model*>(h->lod(0))->child(0)};
    for (visual* p : parts) {
        ASSERT_TRUE(p->shader) << p->name.c_str();
        // The instance the material rules give the part's surface with the static kind.
        shader_instance* want = resolve_material_shader(p->shader_name.c_str(), p->textures.c_str(), "static",
                                                        "props\\yard_crate");
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(p->shader.get(), want) << p->name.c_str();
        EXPECT_NE(p->shader->pass_index[1], shader_instance::no_technique) << "it has a normal pass";
        want->release();
    }
    // A second request of the same model finds its parts bound: nothing more is queued.
    ref_ptr<render_model> again = r.model_with_modificators("props\\yard_crate@painted", 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(r.binder()->pending(), 0u);
    m.reset();
    again.reset();
    r.meshes().set_vfs(nullptr);
    r.destroy();
    render_device().set_start_services(nullptr);
    shader_manager::instance().substitutions().clear();
    shader_manager::instance().load_package();
}

} // namespace
