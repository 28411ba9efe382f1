// The depth pre-pass: how far it reaches, and which entries of the main list it draws with their
// materials' depth technique.
#include "urender/lighting/zprepass.h"

#include <gtest/gtest.h>

#include "core/math/matrix.h"
#include "urender/models/visual.h"
#include "urender/shaders/shader_instance.h"

namespace {

// The wanted values fit k times range, held between half of range and the far plane: 0.3 * 100
// gives 30 and is raised to 50, 0.7 * 100 passes as 70, and 2 * 100 is cut to 150.
TEST(zprepass, theRangeFollowsTheFrameSizeWithinItsBounds) {
    const struct {
        float k, range, far, want;
    } rows[] = {
        {1.0f, 100.0f, 300.0f, 100.0f}, // as configured
        {2.0f, 100.0f, 150.0f, 150.0f}, // no further than the far plane
        {0.001f, 1.0f, 300.0f, 0.5f},   // never below half the console's range
        {0.3f, 100.0f, 300.0f, 50.0f},  {0.7f, 100.0f, 300.0f, 70.0f},
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ(zprepass_range(r.k, r.range, r.far), r.want) << r.k << " " << r.range << " " << r.far;
}

// Shaders with the zpass technique at index 1 (pass state 7) or without one.
ref_ptr<shader_instance> shader(bool zpass) {
    ref_ptr<shader_instance> s(new shader_instance);
    shader_technique normal, depth;
    normal.pass_state = 3;
    depth.pass_state = 7;
    s->techniques.push_back(normal);
    // pass_index holds positions in techniques, so slot 0 leads to the depth technique and slot 1
    // to the normal one. Without zpass slot 0 keeps its default, which the collector must take as
    // no depth technique.
    s->pass_index[1] = 0;
    if (zpass) {
        s->techniques.push_back(depth);
        s->pass_index[0] = 1;
    }
    return s;
}

// The box reaches one unit either way from z, so a part at 50 spans 49 to 51 and straddles a far
// plane at 50.
ref_ptr<visual> part_at(float z, ref_ptr<shader_instance> s) {
    ref_ptr<visual> v = create_visual(visual_static_part);
    v->set_box(vec4f{-1, -1, z - 1, 0}, vec4f{1, 1, z + 1, 0});
    v->shader = s;
    return v;
}

TEST(zprepass, nearOpaqueEntriesGoInWithTheirDepthTechnique) {
    matrix view;
    matrix::build_view(view, {0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    frustum far_plane;
    zprepass_far_plane(far_plane, view, 60.0f, 4.0f / 3.0f, 50.0f);
    const ref_ptr<shader_instance> depth = shader(true), none = shader(false);
    const ref_ptr<visual> near = part_at(10.0f, depth), across = part_at(50.0f, depth),
                          beyond = part_at(80.0f, depth), plain = part_at(10.0f, none),
                          uncovered = part_at(12.0f, depth), moved = part_at(200.0f, depth);
    // Has to equal the frame number passed to collect_zprepass, or this row would be drawn.
    uncovered->last_occluded_frame = 41; // the frame before this one
    matrix_43T back = matrix_43T::identity();
    back.m[2][3] = -190.0f; // from 200 to 10 units ahead
    // Only a non-null pointer is needed here. It addresses a matrix, so nothing may read an owner
    // through it.
    renderable* owner = reinterpret_cast<renderable*>(&back);
    struct row {
        visual* v;
        const matrix_43T* transform;
        renderable* owner;
        bool drawn;
        const char* what;
    } rows[] = {
        {near.get(), nullptr, nullptr, true, "near"},
        {across.get(), nullptr, nullptr, true, "across the far plane"},
        {beyond.get(), nullptr, nullptr, false, "beyond the far plane"},
        {plain.get(), nullptr, nullptr, false, "no depth technique"},
        {uncovered.get(), nullptr, nullptr, false, "occluded in the previous frame"},
        {moved.get(), &back, nullptr, true, "near through its transform"},
        {near.get(), nullptr, owner, false, "carried by an owner"},
    };
    u_vector<render_item> main;
    for (const row& r : rows) {
        render_item it;
        it.v = r.v;
        it.transform = r.transform;
        it.owner = r.owner;
        it.technique = 0;
        it.draw_state = 0x10;
        // A key is the pass state xored with the draw state: 3 ^ 0x10 = 0x13 here. The depth
        // technique must turn it into 7 ^ 0x10 = 0x17, so copying the entry unchanged is not
        // enough.
        it.batch_key = 3 ^ 0x10;
        main.push_back(it);
    }
    // A copy of the near entry, which would be drawn but for its removed mark.
    render_item removed = main[0];
    removed.removed = 1;
    main.push_back(removed);
    u_vector<render_item> out;
    ASSERT_TRUE(collect_zprepass(main.data(), main.size(), far_plane, 41, out));
    uint32_t at = 0;
    for (const row& r : rows) {
        // Skipped rows do not advance at, so the output has to keep the main list's order: near,
        // across, moved.
        if (!r.drawn) continue;
        ASSERT_LT(at, out.size()) << r.what;
        EXPECT_EQ(out[at].v, r.v) << r.what;
        EXPECT_EQ(out[at].transform, r.transform) << r.what;
        EXPECT_EQ(out[at].technique, 1u) << r.what;
        EXPECT_EQ(out[at].batch_key, 7u ^ 0x10u) << r.what;
        ++at;
    }
    EXPECT_EQ(out.size(), at) << "entries drawn that should not be";
}

} // namespace
