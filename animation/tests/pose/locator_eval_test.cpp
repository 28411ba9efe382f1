#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/pose/pose_entry.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/quaternion.h"

namespace {

// Bone 0 at the origin, bone 1 one up; the locator (id 2) one forward of bone 1.
ref_ptr<skeleton> locator_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    matrix up = matrix::identity();
    up.m[3][1] = 1.0f;
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("hand", 0, up);
    s->add_locator("loc_hand", "hand", {0, 0, 0, 1}, {0, 0, 1, 0});
    return s;
}

pose_entry entry(uint16_t parent, quatf q, vec4f t, float w) {
    pose_entry e;
    e.parent_id = parent;
    e.rotation = q;
    e.translation = t;
    e.weight = w;
    return e;
}

const float r = std::sqrt(0.5f);
const quatf id{0, 0, 0, 1}, z90{0, 0, r, r};

} // namespace

TEST(locator_eval, entriesBlendAdditivesApplyByTheirShareAndReachModelSpace) {
    ref_ptr<skeleton> s = locator_skeleton();
    skeleton_instance inst(s.get());
    const uint16_t loc = inst.find_locator_id(str_shared("loc_hand"));
    ASSERT_EQ(loc, 2u);
    matrix shifted = matrix::identity();
    shifted.m[3][1] = 1.0f;
    const matrix model[2] = {matrix::identity(), shifted};
    struct row {
        const char* what;
        std::vector<pose_entry> base, additive;
        bool with_model;
        quatf q;
        vec3f t;
        float tol;
    };
    const row rows[] = {
        {"no base entry: the bind on the parent",
         {},
         {entry(1, z90, {5, 5, 5, 0}, 1)},
         false,
         id,
         {0, 1, 1},
         1e-6f},
        {"additive at the base's weight: all of it",
         {entry(1, id, {1, 0, 0, 0}, 0.5f)},
         {entry(1, z90, {0, 0, 2, 0}, 0.5f)},
         false,
         z90,
         {1, 1, 2},
         1e-5f},
        {"additive at half the base's weight: about half",
         {entry(1, id, {1, 0, 0, 0}, 0.5f)},
         {entry(1, z90, {0, 0, 2, 0}, 0.25f)},
         false,
         {0, 0, std::sin(0.3927f), std::cos(0.3927f)},
         {1, 1, 1},
         3e-3f},
        {"a base weight of 0 takes the whole additive",
         {entry(1, id, {1, 0, 0, 0}, 0.0f)},
         {entry(1, z90, {0, 0, 2, 0}, 0.3f)},
         false,
         z90,
         {1, 1, 2},
         1e-5f},
        {"an additive on another parent changes nothing",
         {entry(1, id, {1, 0, 0, 0}, 0.5f)},
         {entry(0, z90, {0, 0, 2, 0}, 0.5f)},
         false,
         id,
         {1, 1, 0},
         1e-6f},
        {"two base entries of one parent merge",
         {entry(1, id, {1, 0, 0, 0}, 0.5f), entry(1, id, {3, 0, 0, 0}, 0.5f)},
         {},
         false,
         id,
         {2, 1, 0},
         1e-5f},
        // Not normalised: (0, 0, 0, 2) weighs twice in the blend, about 29 degrees instead of 45.
        {"model-space entries pass the model matrices as they are",
         {entry(bone_none, {0, 0, 0, 2}, {0, 0, 0, 0}, 0.5f), entry(0, z90, {0, 0, 0, 0}, 0.5f)},
         {},
         true,
         {0, 0, 0.2528f, 0.9675f},
         {0, 0, 0},
         1e-3f},
        {"a parent past the matrices is brought up to date instead",
         {entry(loc, id, {1, 0, 0, 0}, 1.0f)},
         {},
         true,
         id,
         {1, 1, 1},
         1e-6f},
    };
    for (const row& c : rows) {
        pose_entry_list base, additive;
        for (const pose_entry& e : c.base)
            base.push_back(e);
        for (const pose_entry& e : c.additive)
            additive.push_back(e);
        matrix out;
        ASSERT_TRUE(
            inst.eval_locator_from_entries(c.with_model ? model : nullptr, 2, loc, base, additive, out))
            << c.what;
        quatf q;
        quat_from_matrix(q, out.m, 0.1f, 1.0f);
        if (q.w < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
        EXPECT_NEAR(q.x, c.q.x, c.tol) << c.what;
        EXPECT_NEAR(q.y, c.q.y, c.tol) << c.what;
        EXPECT_NEAR(q.z, c.q.z, c.tol) << c.what;
        EXPECT_NEAR(q.w, c.q.w, c.tol) << c.what;
        EXPECT_NEAR(out.m[3][0], c.t.x, 1e-5f) << c.what;
        EXPECT_NEAR(out.m[3][1], c.t.y, 1e-5f) << c.what;
        EXPECT_NEAR(out.m[3][2], c.t.z, 1e-5f) << c.what;
    }
    pose_entry_list none, empty;
    matrix out;
    EXPECT_FALSE(inst.eval_locator_from_entries(nullptr, 0, 7, none, empty, out));
}
