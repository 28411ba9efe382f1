// A model drawn into a screen rectangle: the fit, "ui_center", optional parts, two passes and the
// projection put back.
#include "core/math/matrix.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/visual.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/visual_in_rect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace render_fake;

namespace visual_in_rect_test_cases {

// Runs the rectangle drawing against a fake device and checks it in two ways: by the numbers the
// fit returns and by the command words left in the list. Members are built in declaration order,
// each on the one before it: the device scope before the backend, then the list, then the drawer.
// The words are readable until `submit`, so a case that counts commands looks before submitting,
// and submits first to drop what an earlier draw recorded.
struct rect_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    list_drawer drawer{list};
    rect_camera cam;
    const vec4f lo{-1, -1, -1, 0}, hi{1, 1, 1, 0};
    void SetUp() override { list.store_viewport(0, 0, 640, 480); }
    // Compares every recorded word with the command's word and does not step over payloads, so a
    // count is exact only while no payload word has that same value.
    uint32_t count_op(uint32_t op) const {
        uint32_t n = 0;
        for (uint32_t i = 0; i < list.position(); ++i)
            n += list.buffer()[i] == rcmd_word(rcmd_opcode(op));
        return n;
    }
};

TEST_F(rect_fixture, theBoxFitsTheRectangleUnlessCentringIsOff) {
    const rect_fit fit = fit_box_in_rect(cam, lo, hi, 1.0f, false, 0.5f, 0.5f, true);
    EXPECT_FLOAT_EQ(fit.s, 0.5f) << "the box's height of 1 into 0.5";
    EXPECT_FLOAT_EQ(fit.cx, 1.0f / cam.aspect) << "placed one unit along the first axis";
    EXPECT_FLOAT_EQ(fit.cy, 0.0f);
    // Only the second and third half extents double, to 2, while the box stays centred on the
    // origin; the scale halves from 0.5 to 0.25 and the placement must not move.
    const rect_fit tall = fit_box_in_rect(cam, {-1, -2, -2, 0}, {1, 2, 2, 0}, 1.0f, false, 0.5f, 0.5f, true);
    EXPECT_FLOAT_EQ(tall.s, 0.25f) << "twice the height, half the scale";
    EXPECT_FLOAT_EQ(tall.cx, fit.cx);
    // The same box and rectangle as the first call, so the last argument alone accounts for the
    // scale of 1 and the zero offsets.
    const rect_fit off = fit_box_in_rect(cam, lo, hi, 1.0f, false, 0.5f, 0.5f, false);
    EXPECT_FLOAT_EQ(off.s, 1.0f);
    EXPECT_FLOAT_EQ(off.cx, 0.0f);
    EXPECT_FLOAT_EQ(off.cy, 0.0f);
}

TEST_F(rect_fixture, optionalPartsOffAreNotDrawnAndTheProjectionIsRestored) {
    ref_ptr<visual> model = create_visual(visual_hierarchy);
    auto* h = static_cast<hierarchy_model*>(model.get());
    ref_ptr<shader_instance> sh{new shader_instance};
    sh->techniques.push_back(shader_technique{});
    std::vector<ref_ptr<visual>> parts;
    for (int i = 0; i < 3; ++i) {
        ref_ptr<visual> p = create_visual(visual_static_part);
        auto* s = static_cast<static_part*>(p.get());
        s->vertex_format = 3;
        s->vertices = 4;
        s->triangles = 2;
        p->shader = sh;
        parts.push_back(p);
    }
    parts[1]->part_bit = 3;
    parts[2]->part_bit = 4;
    for (auto& p : parts)
        ASSERT_TRUE(h->add_child(p.get()));
    // Clears bit 3 alone, which turns off `parts[1]`; `parts[2]` on bit 4 stays on and `parts[0]`
    // keeps its default bit. Two parts drawn in two passes give the 4 expected below.
    h->enabled_parts = ~(1u << 3);
    matrix before = matrix::identity();
    // A mark that identity does not have: putting back a plain identity instead of the caller's
    // matrix would fail the check after the draw.
    before.m[2][3] = 0.5f;
    list.set_projection_matrix(before);
    matrix turned = matrix::identity();
    turned.m[3][0] = 3.0f;
    EXPECT_EQ(draw_visual_in_rect(list, drawer, cam, lo, hi, turned, 1.0f, false, *model, nullptr,
                                  {1, 0.5f, 0.25f, 1}, {0.1f, 0.2f, 0.5f, 0.5f}, 1.0f),
              4u)
        << "two parts in each pass";
    EXPECT_EQ(list.projection().m[2][3], 0.5f);

    // Without children: the colour, world, view and both projections, nothing drawn.
    list.submit();
    ref_ptr<visual> empty = create_visual(visual_hierarchy);
    EXPECT_EQ(draw_visual_in_rect(list, drawer, cam, lo, hi, matrix::identity(), 1.0f, false, *empty, nullptr,
                                  {1, 1, 1, 1}, {0, 0, 0.5f, 0.5f}, 1.0f),
              0u);
    EXPECT_EQ(count_op(rcmd_set_constant_vector), 1u);
    // One projection for each of the two passes and a third that puts the caller's back, recorded
    // even when there is nothing to draw.
    EXPECT_EQ(count_op(rcmd_set_projection), 3u);
    EXPECT_EQ(count_op(rcmd_draw_indexed), 0u);
    EXPECT_EQ(list.projection().m[2][3], 0.5f);
}

// The list's view is the camera's, so the projections hold the orthographic part alone: the box's
// centre lands on the rectangle's centre wherever the camera stands.
TEST_F(rect_fixture, theBoxsCentreLandsOnTheRectanglesCentreForACameraAwayFromTheOrigin) {
    cam.position = {2, 0, 0};
    cam.view = matrix::identity();
    // Position and view are set by hand and must agree: a camera at x = 2 with unturned axes moves
    // the world by -2.
    cam.view.m[3][0] = -2.0f;
    ref_ptr<visual> model = create_visual(visual_hierarchy);
    ref_ptr<visual> part = create_visual(visual_static_part);
    static_cast<static_part*>(part.get())->vertices = 4;
    static_cast<static_part*>(part.get())->triangles = 2;
    ASSERT_TRUE(static_cast<hierarchy_model*>(model.get())->add_child(part.get()));
    const vec4f rect{0.25f, -0.5f, 0.2f, 0.2f};
    draw_visual_in_rect(list, drawer, cam, lo, hi, matrix::identity(), 1.0f, false, *model, nullptr,
                        {1, 1, 1, 1}, rect, 1.0f);
    EXPECT_EQ(list.view().m[3][0], -2.0f) << "the camera's view stays the list's";
    // The box's centre: one unit along the camera's first axis from where it stands.
    const vec3f centre = transform_point(transform_point({3, 0, 0}, cam.view), matrix::identity());
    uint32_t checked = 0;
    // A projection takes 17 words, its command word and 16 floats, so the bound keeps the copy
    // inside the recorded part.
    for (uint32_t i = 0; i + 17 <= list.position() && checked < 2; ++i) {
        if (list.buffer()[i] != rcmd_word(rcmd_opcode(rcmd_set_projection))) continue;
        matrix p;
        std::memcpy(&p, list.buffer() + i + 1, sizeof p);
        if (p.m[0][0] == 1.0f && p.m[3][3] == 1.0f && p.m[2][2] == 1.0f) continue; // the fixture's own
        // In view space the centre is (3 - 2, 0, 0) = (1, 0, 0), and each pass must take it to x =
        // 0.25.
        const vec3f at = transform_point(centre, p);
        EXPECT_NEAR(at.x, rect.x, 0.002f) << "pass " << checked;
        // The rectangle's y runs against the projected y, so -0.5 in the rectangle is expected at
        // 0.5.
        EXPECT_NEAR(at.y, -rect.y, 0.002f) << "pass " << checked;
        ++checked;
    }
    // Without this count the case would pass even if the loop met no projection at all.
    EXPECT_EQ(checked, 2u) << "both passes' projections";
}

} // namespace visual_in_rect_test_cases
