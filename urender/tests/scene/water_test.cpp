// Water surfaces: collection (clip, plane, mirror, the mirrored view and its flags, the frame's
// limit, the sector and announcement rules) and the recorded passes.
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/level_picture.h"
#include "urender/lighting/lighting_passes.h"
#include "urender/lighting/post_lighting.h"
#include "urender/models/visual.h"
#include "urender/scene/occlusion_data.h"
#include "urender/settings/render_size.h"
#include "urender/textures/textures.h"
#include "platform/gpu/gpu.h"
#include "urender/scene/scene_traversal.h"
#include "urender/scene/sectors.h"
#include "urender/scene/water.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace render_fake;

namespace water_test_cases {

struct water_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    water_surfaces water;
    water_view view;
    scene_setup scene;
    sector at;
    // A pond on y = 0 in front of a camera 2 above it, looking down +z.
    vec3f pond[4] = {{-2, 0, 2}, {2, 0, 2}, {2, 0, 6}, {-2, 0, 6}};

    void SetUp() override {
        list.store_viewport(0, 0, 640, 360);
        level_view lv;
        lv.eye = {0, 2, -5};
        lv.forward = {0, 0, 1};
        lv.up = {0, 1, 0};
        level_picture::camera(lv, 16.0f / 9.0f, view.view, view.projection);
        view.view_projection = matrix_mul(view.view, view.projection);
        view.camera = lv.eye;
        view.scene = &scene;
    }
    bool add(const water_params& p, const vec3f* corners = nullptr, const sector* s = nullptr) {
        water.announce();
        return water.add(s ? s : &at, corners ? corners : pond, p, view);
    }
    uint32_t count_op(uint32_t op) const {
        uint32_t n = 0;
        for (uint32_t i = 0; i < list.position(); ++i)
            n += list.buffer()[i] == rcmd_word(rcmd_opcode(op));
        return n;
    }
    // A depth copy of one depth everywhere, or of one depth on the left half and another on the right.
    static void fill(occlusion_data& d, float left, float right) {
        std::vector<float> depths(64 * 36);
        for (uint32_t y = 0; y < 36; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                depths[y * 64 + x] = x < 32 ? left : right;
        ASSERT_TRUE(d.set(64, 36, depths.data()));
    }
    // The words of the constant matrix of that number recorded last; false when none was.
    bool recorded_matrix(uint32_t number, matrix& out) const {
        bool found = false;
        const uint32_t* b = list.buffer();
        for (uint32_t i = 0; i + 1 < list.position(); ++i)
            if (b[i] == rcmd_word(rcmd_set_constant_matrix) && b[i + 1] == number) {
                std::memcpy(&out, b + i + 2, sizeof(matrix));
                found = true;
            }
        return found;
    }
};

TEST_F(water_fixture, aSurfaceFacesTheCameraAndMirrorsAcrossItsPlane) {
    water_params p;
    ASSERT_TRUE(add(p));
    EXPECT_EQ(water.pending(), 0u);
    ASSERT_EQ(water.count(), 1u);
    const water_entry& e = water.entry(0);
    EXPECT_NEAR(e.plane.x, 0.0f, 1e-5f);
    EXPECT_NEAR(e.plane.y, 1.0f, 1e-5f) << "the camera above lies on the positive side";
    EXPECT_NEAR(e.plane.w, 0.0f, 1e-5f);
    const vec3f m = transform_point({1, 3, 4}, e.mirror);
    EXPECT_NEAR(m.x, 1.0f, 1e-5f);
    EXPECT_NEAR(m.y, -3.0f, 1e-5f);
    EXPECT_NEAR(m.z, 4.0f, 1e-5f);
    EXPECT_FLOAT_EQ(e.inv_extent, 0.25f);
    EXPECT_EQ(e.mirrored, nullptr) << "no reflected geometry: no mirrored view";
    EXPECT_GE(e.polygon.count, 3u);

    // From below the plane turns round.
    water.reset();
    view.camera = {0, -2, -5};
    ASSERT_TRUE(add(p));
    EXPECT_NEAR(water.entry(0).plane.y, -1.0f, 1e-5f);
}

TEST_F(water_fixture, mirroredViewFlagsFollowReflectPlayer) {
    struct row {
        uint8_t player;
        uint32_t flags;
    };
    for (const row& r : {row{1, 0x1Cu}, row{0, 0x0Cu}}) {
        water.reset();
        water_params p;
        p.reflect_geometry = 1;
        p.reflect_player = r.player;
        ASSERT_TRUE(add(p));
        const water_entry& e = water.entry(0);
        ASSERT_NE(e.mirrored, nullptr);
        EXPECT_EQ(e.mirrored->flags, r.flags);
        EXPECT_EQ(e.mirrored->kind, uint32_t(view_reflection));
        EXPECT_EQ(e.mirrored->start_sector, &at);
        EXPECT_LT(e.mirrored->eye.y, 0.0f) << "the mirrored eye lies below the water";
        // What the mirrored view keeps lies above the water, inside the polygon's cone.
        EXPECT_TRUE(e.mirrored->view.sphere_test(e.mirrored->view, {0, 1, 8, 0.1f}));
        EXPECT_FALSE(e.mirrored->view.sphere_test(e.mirrored->view, {0, -1, 4, 0.1f}));
    }
}

TEST_F(water_fixture, surfacesThatAddNothing) {
    water_params p;
    const vec3f behind[4] = {{-2, 0, -8}, {2, 0, -8}, {2, 0, -12}, {-2, 0, -12}};
    const vec3f aside[4] = {{40, 0, 2}, {44, 0, 2}, {44, 0, 6}, {40, 0, 6}};
    // Seen exactly edge-on: the corners on one line leave no surface.
    const vec3f edge_on[4] = {{-2, 0, 3}, {-1, 0, 3}, {1, 0, 3}, {2, 0, 3}};
    EXPECT_FALSE(add(p, behind));
    EXPECT_FALSE(add(p, aside));
    EXPECT_FALSE(add(p, edge_on));
    water.announce();
    EXPECT_FALSE(water.add(nullptr, pond, p, view)) << "no sector";
    EXPECT_EQ(water.count(), 0u);
    EXPECT_EQ(water.pending(), 0u) << "every announcement was taken back";
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(add(p)) << i;
    EXPECT_FALSE(add(p)) << "the 17th surface of a frame";
    EXPECT_EQ(water.count(), 16u);
    water.reset();
    EXPECT_EQ(water.count(), 0u);
}

TEST_F(water_fixture, reflectionDistanceIsHeldAtTheSceneFar) {
    EXPECT_FLOAT_EQ(water_surfaces::reflection_far(500.0f, 300.0f), 300.0f);
    EXPECT_FLOAT_EQ(water_surfaces::reflection_far(50.0f, 300.0f), 50.0f);
}

TEST_F(water_fixture, passesRecordConstantsAndTriangles) {
    water_params p;
    p.color = {0.1f, 0.2f, 0.3f, 1.0f};
    p.opacity_near = 2.0f;
    p.transparency_depth = 4.0f;
    p.reflect_geometry = 1;
    ASSERT_TRUE(add(p));
    const uint32_t tris = water.entry(0).polygon.count - 2;
    water.render_reflections(list, nullptr, nullptr, view, 16, 0.0f);
    EXPECT_EQ(count_op(rcmd_draw), 2u) << "mask and zfill";
    EXPECT_EQ(count_op(rcmd_set_clip_planes), 1u) << "the reflection's clip plane";
    EXPECT_EQ(count_op(rcmd_clear_clip_planes), 1u);
    EXPECT_EQ(water.entry(0).mirrored, nullptr) << "the mirrored view is done with";
    // Constant 42: the near opacity held at 1, the reciprocal depth.
    const uint32_t* b = list.buffer();
    bool found = false;
    for (uint32_t i = 0; i + 5 < list.position(); ++i)
        if (b[i] == rcmd_word(rcmd_set_constant_vector) && b[i + 1] == 42) {
            EXPECT_FLOAT_EQ(rcmd_bits_float(b[i + 2]), 1.0f);
            EXPECT_FLOAT_EQ(rcmd_bits_float(b[i + 5]), 0.25f);
            found = true;
        }
    EXPECT_TRUE(found);
    for (uint32_t i = 0; i < list.position(); ++i)
        if (b[i] == rcmd_word(rcmd_draw)) {
            EXPECT_EQ(rcmd_draw_count(b[i + 1]), tris);
        }
    list.submit();
    water.draw_forward(list, nullptr, nullptr, 0.5f, view);
    water.draw_distort(list, nullptr);
    EXPECT_EQ(count_op(rcmd_draw), 2u) << "forward and distort";
}

// The surface is tested against the depth copy after it is clipped: only a copy that hides all of it
// leaves it out. A copy of the depth 0 hides everything, 1 nothing.
TEST_F(water_fixture, theDepthCopyDecidesWhetherASurfaceIsAdded) {
    const struct {
        const char* what;
        int copy; // 0: none, 1: the depths below
        float left, right;
        bool added;
    } cases[] = {{"no copy yet", 0, 0.0f, 0.0f, true},
                 {"a copy farther than the surface", 1, 1.0f, 1.0f, true},
                 {"a copy nearer everywhere", 1, 0.0f, 0.0f, false},
                 {"a copy nearer on one half only", 1, 0.0f, 1.0f, true}};
    for (const auto& k : cases) {
        water.reset();
        occlusion_data copy;
        if (k.copy) fill(copy, k.left, k.right);
        view.occlusion = &copy;
        view.occlusion_transform = view.view_projection;
        water_params p;
        EXPECT_EQ(add(p), k.added) << k.what;
        EXPECT_EQ(water.count(), k.added ? 1u : 0u) << k.what;
        EXPECT_EQ(water.pending(), 0u) << k.what;
    }
    view.occlusion = nullptr;
}

// The box test: a box reaching to the eye plane always shows, one off the copy never does, and
// otherwise a texel must hold a depth strictly beyond the box's nearest one.
TEST_F(water_fixture, theDepthCopysBoxTest) {
    const matrix& vp = view.view_projection;
    // The nearest depth of the box (0, 1, 5) +- 0.35 (0.3 and the test's margin).
    float c[4];
    const vec3f nearest{0.0f, 1.0f, 4.65f};
    for (int j = 0; j < 4; ++j)
        c[j] = nearest.x * vp.m[0][j] + nearest.y * vp.m[1][j] + nearest.z * vp.m[2][j] + vp.m[3][j];
    const float d = c[2] / c[3];
    ASSERT_GT(d, 0.0f);
    const vec3f lo{-0.3f, 0.7f, 4.7f}, hi{0.3f, 1.3f, 5.3f};
    const struct {
        const char* what;
        vec3f lo, hi;
        float depth;
        bool visible;
    } cases[] = {{"a copy beyond the box", lo, hi, d + 1e-4f, true},
                 {"a copy just short of the box", lo, hi, d - 1e-4f, false},
                 {"a box reaching behind the eye", {-0.3f, 0.7f, -6.0f}, hi, 0.0f, true},
                 {"a box off the copy", {40.0f, 0.7f, 4.7f}, {41.0f, 1.3f, 5.3f}, 1.0f, false}};
    for (const auto& k : cases) {
        occlusion_data copy;
        EXPECT_TRUE(copy.test_bounds(k.lo, k.hi, vp)) << k.what << ": without a copy everything shows";
        fill(copy, k.depth, k.depth);
        EXPECT_EQ(copy.test_bounds(k.lo, k.hi, vp), k.visible) << k.what;
    }
    occlusion_data copy;
    fill(copy, 1.0f, 1.0f);
    const vec4f pond4[4] = {{-2, 0, 2, 1}, {2, 0, 2, 1}, {2, 0, 6, 1}, {-2, 0, 6, 1}};
    EXPECT_TRUE(copy.test_polygon(pond4, 4, vp));
    EXPECT_FALSE(copy.test_polygon(pond4, 2, vp)) << "fewer than three points";
    vec4f many[17];
    for (int i = 0; i < 17; ++i)
        many[i] = {2.0f * std::cos(i * 0.3696f), 0.0f, 4.0f + 2.0f * std::sin(i * 0.3696f), 1.0f};
    EXPECT_FALSE(copy.test_polygon(many, 17, vp)) << "more than sixteen points";
    EXPECT_TRUE(copy.test_polygon(many, 16, vp));
}

// Which items of a mirrored view the reflection leaves out. The box stands above the water in
// front of the camera; its mirror image lies below the surface, in view.
TEST_F(water_fixture, mirroredItemsLeftOutByTheirOwnerTheViewAndTheDepthCopy) {
    ref_ptr<visual> box = create_visual(visual_static_part);
    ASSERT_TRUE(box);
    box->set_box(vec4f{-0.3f, 0.7f, 4.7f, 0}, vec4f{0.3f, 1.3f, 5.3f, 0});
    matrix_43T placed = matrix_43T::identity();
    vec4f plane{0, 1, 0, 0};
    const matrix mirror = reflection_matrix(plane);
    renderable takes, refuses;
    takes.flags.store(uint64_t(1) << 47);
    enum { none, far_copy, near_copy };
    const struct {
        const char* what;
        bool own_transform;
        renderable* owner;
        uint16_t draw_state;
        float limit;
        int copy;
        bool skipped;
    } cases[] = {
        {"placed, its owner takes no reflections", true, &refuses, 0, 100.0f, none, true},
        {"placed, its owner takes reflections", true, &takes, 0, 100.0f, far_copy, false},
        {"in view, a copy beyond it", false, nullptr, 0, 100.0f, far_copy, false},
        {"beyond the reflection's distance", false, nullptr, 0, 3.0f, none, true},
        {"hidden by the copy", false, nullptr, 0, 100.0f, near_copy, true},
        {"hidden by the copy, placed and taking reflections", true, &takes, 0, 100.0f, near_copy, true},
        {"hidden by the copy but drawn part by part", false, nullptr, 0xCDCD, 100.0f, near_copy, false},
        {"no copy yet", false, nullptr, 0, 100.0f, none, false},
    };
    for (const auto& k : cases) {
        occlusion_data copy;
        if (k.copy != none) fill(copy, k.copy == far_copy ? 1.0f : 0.0f, k.copy == far_copy ? 1.0f : 0.0f);
        water_view v = view;
        v.far_distance = 300.0f;
        v.occlusion = &copy;
        v.occlusion_transform = v.view_projection;
        u_vector<render_item> items;
        render_item it;
        it.v = box.get();
        it.owner = k.owner;
        it.transform = k.own_transform ? &placed : nullptr;
        it.draw_state = k.draw_state;
        ASSERT_TRUE(items.push_back(it));
        water_surfaces::skip_unreflected(items, mirror, k.limit, v);
        EXPECT_EQ(items[0].removed != 0, k.skipped) << k.what;
    }
}

// The forward pass: the screen matrix takes a screen point at a view depth back to that view
// point (with its depth axis turned), and the reflection matrix is the last projection scaled.
TEST_F(water_fixture, theForwardPassRecordsItsTwoMatrices) {
    water_params p;
    ASSERT_TRUE(add(p));
    view.previous_projection = view.projection;
    view.previous_projection.m[0][0] *= 0.5f;
    view.aspect = 16.0f / 9.0f;
    water.draw_forward(list, nullptr, nullptr, 0.5f, view);
    matrix screen, reflection;
    ASSERT_TRUE(recorded_matrix(water_surfaces::screen_matrix_constant, screen));
    ASSERT_TRUE(recorded_matrix(water_surfaces::reflection_matrix_constant, reflection));
    EXPECT_FLOAT_EQ(reflection.m[0][0], view.previous_projection.m[0][0] * 2.0f / (0.92f * view.aspect));
    EXPECT_FLOAT_EQ(reflection.m[1][1], view.previous_projection.m[1][1] * view.aspect);
    EXPECT_FLOAT_EQ(reflection.m[3][2], view.previous_projection.m[3][2]);
    const vec3f points[] = {{0.0f, 0.0f, 5.0f}, {1.5f, -0.5f, 3.0f}, {-2.0f, 1.0f, 20.0f}};
    for (const vec3f& q : points) {
        float c[4];
        const matrix& pr = view.projection;
        for (int j = 0; j < 4; ++j)
            c[j] = q.x * pr.m[0][j] + q.y * pr.m[1][j] + q.z * pr.m[2][j] + pr.m[3][j];
        const float u = (c[0] / c[3] + 1.0f) * 0.5f, vv = (1.0f - c[1] / c[3]) * 0.5f, z = c[2] / c[3];
        float o[4];
        for (int j = 0; j < 4; ++j)
            o[j] = u * screen.m[0][j] + vv * screen.m[1][j] + z * screen.m[2][j] + screen.m[3][j];
        EXPECT_NEAR(o[0] / o[3], q.x, 1e-3f);
        EXPECT_NEAR(o[1] / o[3], q.y, 1e-3f);
        EXPECT_NEAR(o[2] / o[3], -q.z, 1e-2f) << "the depth axis turned";
    }
    // Without surfaces the passes record nothing.
    water.reset();
    list.submit();
    water.draw_forward(list, nullptr, nullptr, 0.5f, view);
    water.draw_distort(list, nullptr);
    EXPECT_EQ(count_op(rcmd_draw), 0u);
    EXPECT_EQ(count_op(rcmd_set_constant_matrix), 0u);
}

// The water reads the lamp's rows: a frame whose viewer has no lamp blacks the colour out before
// the surfaces draw (the rows hold the last local light's by then); a frame with the lamp leaves
// its colour, and no surface records nothing.
TEST_F(water_fixture, theForwardPassBlacksOutTheLampsColourOnlyWithoutTheLamp) {
    struct lamp_case {
        bool lamp, surface;
        uint32_t zeroed_colours;
    };
    const lamp_case cases[] = {{false, true, 1}, {true, true, 0}, {false, false, 0}};
    for (const lamp_case& k : cases) {
        water.reset();
        list.submit();
        water_params p;
        if (k.surface) {
            ASSERT_TRUE(add(p));
        }
        lighting_water_inputs in;
        in.water = &water;
        in.viewer_lamp = k.lamp;
        in.view = view;
        lighting_passes passes;
        passes.forward_pass(list, in);
        uint32_t zeroed = 0, first_draw = list.position(), colour_at = list.position();
        const uint32_t* b = list.buffer();
        for (uint32_t i = 0; i + 5 < list.position(); ++i) {
            if (b[i] == rcmd_word(rcmd_draw) && first_draw == list.position()) first_draw = i;
            if (b[i] == rcmd_word(rcmd_set_constant_vector) && b[i + 1] == player_light_colour_row) {
                bool black = true;
                for (uint32_t c = 0; c < 4; ++c)
                    black = black && rcmd_bits_float(b[i + 2 + c]) == 0.0f;
                zeroed += black;
                colour_at = i;
            }
        }
        EXPECT_EQ(zeroed, k.zeroed_colours) << "lamp " << k.lamp << ", surface " << k.surface;
        if (k.zeroed_colours) {
            EXPECT_LT(colour_at, first_draw) << "blacked out before the surface draws";
        }
        EXPECT_EQ(count_op(rcmd_draw), k.surface ? 1u : 0u);
    }
}

// A clipped polygon of more than four points takes planar texture coordinates: a point keeps
// the coordinates of its place on the quad, whichever triangle it lies in.
TEST_F(water_fixture, longClippedPolygonsTakePlanarTextureCoordinates) {
    // A wide quad the sides of the view cut into more than four points.
    const vec3f wide[4] = {{-30, 0, 1}, {30, 0, 1}, {30, 0, 40}, {-30, 0, 40}};
    water_params p;
    ASSERT_TRUE(add(p, wide));
    const water_entry& e = water.entry(0);
    ASSERT_GT(e.polygon.count, 4u);
    water.draw_distort(list, nullptr);
    const uint32_t* b = list.buffer();
    uint32_t first = 0;
    for (uint32_t i = 0; i < list.position(); ++i)
        if (b[i] == rcmd_word(rcmd_draw)) first = b[i + 2];
    list.submit();
    const uint32_t n = 3 * (e.polygon.count - 2u);
    ASSERT_LE((first + n) * water_surfaces::vertex_stride, device.dynamic.bytes.size());
    std::vector<float> verts(5 * n);
    std::memcpy(verts.data(), device.dynamic.bytes.data() + first * water_surfaces::vertex_stride, 20 * n);
    for (uint32_t k = 0; k < n; ++k) {
        const float* o = verts.data() + 5 * k;
        EXPECT_NEAR(o[3], (o[0] + 30.0f) / 60.0f, 1e-4f) << k;
        EXPECT_NEAR(o[4], 1.0f - (o[2] - 1.0f) / 39.0f, 1e-4f) << k;
    }
}

// Before each of an entry's draws the backend points the water's two named textures at the entry's
// own texture and mask, looked up by the zone's names once; the next entry's draw points them at
// its own.
TEST_F(water_fixture, eachEntrysDrawsShowItsOwnTextureAndMask) {
    textures& t = textures::instance();
    const char* names[4] = {"water_test_ripples_a", "water_test_mask_a", "water_test_ripples_b",
                            "water_test_mask_b"};
    plat::gpu::view* views[4];
    for (int i = 0; i < 4; ++i) {
        views[i] = new plat::gpu::view();
        t.find(names[i])->set_shader_view(views[i]);
    }
    ref_ptr<texture> shown = t.find("$water_test"), shown_mask = t.find("$water_test_mask");
    static int lookups = 0;
    lookups = 0;
    water.set_textures(shown, shown_mask, [](const char* name) {
        ++lookups;
        return textures::instance().find(name);
    });
    for (int i = 0; i < 2; ++i) {
        water_params p;
        p.texture = str_shared(names[2 * i]);
        p.mask = str_shared(names[2 * i + 1]);
        ASSERT_TRUE(add(p));
    }
    // The bindings run in the order of the entries: once the buffer ran, the second entry's show.
    water.draw_forward(list, nullptr, nullptr, 0.5f, view);
    list.submit();
    EXPECT_EQ(shown->shader_view, views[2]);
    EXPECT_EQ(shown_mask->shader_view, views[3]);
    EXPECT_EQ(lookups, 4) << "two names of each entry";
    water.draw_distort(list, nullptr);
    EXPECT_EQ(lookups, 4) << "looked up once a frame";
    uint32_t calls = 0;
    for (uint32_t i = 0; i < list.position(); ++i)
        calls += list.buffer()[i] == rcmd_word(rcmd_call);
    EXPECT_EQ(calls, 2u) << "one binding before each entry's draw";
    list.submit();
    water.release();
    EXPECT_EQ(water.count(), 0u);
    for (int i = 0; i < 4; ++i) {
        t.find(names[i])->set_shader_view(nullptr);
        views[i]->release();
    }
    shown->set_shader_view(nullptr);
    shown_mask->set_shader_view(nullptr);
}

} // namespace water_test_cases
