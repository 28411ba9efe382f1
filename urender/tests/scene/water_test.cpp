// Water surfaces: collection (clip, plane, mirror, the mirrored view and its flags, the frame's
// limit, the sector and announcement rules) and the recorded passes.
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/level_picture.h"
#include "urender/scene/scene_traversal.h"
#include "urender/scene/sectors.h"
#include "urender/scene/water.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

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

} // namespace water_test_cases
