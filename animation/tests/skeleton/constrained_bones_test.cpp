// Constrained bones: a follower takes the weighted blend of other bones, an aimed bone points one
// axis at the blended place with its roll from the blended orientation, and either pass rebuilds
// only the bone's direct children from their bind.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "animation/skeleton/procedural_bones.h"
#include "animation/skeleton/skeleton.h"

namespace {

const float half = std::sqrt(0.5f);

vec3f row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

void expect_near(vec3f a, vec3f b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// root -> a (1 along x, a quarter turn about z), root -> b (1 along y), root -> c (1 along z) ->
// c_child (1 along z) -> c_grand (1 along z).
struct constrained : ::testing::Test {
    ref_ptr<skeleton> skel{new skeleton};
    static constexpr uint16_t a = 1, b = 2, c = 3, child = 4, grand = 5;

    void SetUp() override {
        skel->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
        skel->add_bone("a", 0, {0, 0, half, half}, {1, 0, 0, 0});
        skel->add_bone("b", 0, {0, 0, 0, 1}, {0, 1, 0, 0});
        skel->add_bone("c", 0, {0, 0, 0, 1}, {0, 0, 1, 0});
        skel->add_bone("c_child", 3, {0, 0, 0, 1}, {0, 0, 1, 0});
        skel->add_bone("c_grand", 4, {0, 0, 0, 1}, {0, 0, 1, 0});
    }
    constrained_bone record(uint8_t axis, std::initializer_list<std::pair<const char*, float>> position,
                            std::initializer_list<std::pair<const char*, float>> orientation) const {
        constrained_bone r;
        r.bone = str_shared("c");
        r.axis = axis;
        for (const auto& [name, w] : position) {
            weighted_bone* e = r.position.bones.emplace_back();
            e->name = str_shared(name);
            e->weight = w;
        }
        for (const auto& [name, w] : orientation) {
            weighted_bone* e = r.orientation.bones.emplace_back();
            e->name = str_shared(name);
            e->weight = w;
        }
        r.bind(*skel);
        return r;
    }
};

TEST_F(constrained, aFollowerTakesTheBlendAndItsChildrenTheirBind) {
    skeleton_instance k(skel.get());
    matrix moved_grand = k.bone_matrix(grand);
    moved_grand.m[3][0] = 5.0f;
    k.set_bone_matrix(grand, moved_grand);
    const constrained_bone r = record(0, {{"a", 0.5f}, {"b", 0.5f}}, {{"a", 1.0f}});
    EXPECT_TRUE(k.apply_constrained_bones(&r, 1));
    expect_near(row(k.bone_matrix(c), 3), {0.5f, 0.5f, 0}, "halfway between a and b");
    expect_near(row(k.bone_matrix(c), 0), row(k.bone_matrix(a), 0), "turned as a");
    // The child hangs 1 along the follower's z, which is a's.
    expect_near(row(k.bone_matrix(child), 3), {0.5f, 0.5f, 1}, "the child under its new parent");
    EXPECT_EQ(k.bone_matrix(grand).m[3][0], 5.0f) << "the grandchild keeps its matrix";
    EXPECT_FALSE(k.apply_constrained_bones(nullptr, 0)) << "an empty list";
}

TEST_F(constrained, listsWithoutOtherBonesLeaveTheBoneAsAnimated) {
    const constrained_bone rows[] = {
        record(0, {}, {}),                             // both lists give the bone itself all of it
        record(0, {{"c", 1.0f}}, {{"c", 1.0f}}),       // named outright
        record(0, {{"a", 0.0009f}}, {{"b", 0.0005f}}), // too light to count
        record(2, {}, {}),
    };
    for (const constrained_bone& r : rows) {
        skeleton_instance k(skel.get());
        matrix odd = k.bone_matrix(c);
        odd.m[3][1] = 3.0f;
        k.set_bone_matrix(c, odd);
        k.apply_constrained_bones(&r, 1);
        k.aim_constrained_bones(&r, 1);
        EXPECT_EQ(k.bone_matrix(c).m[3][1], 3.0f) << int(r.axis);
    }
}

TEST_F(constrained, anAimedBonePointsItsAxisAtTheBlend) {
    struct row_case {
        const char* what;
        uint8_t axis;
        const char* target;
        int aimed_row;
    } rows[] = {{"axis 1 aims x", 1, "a", 0}, {"axis 2 aims y", 2, "b", 1}, {"axis 3 aims z", 3, "a", 2}};
    for (const row_case& r : rows) {
        skeleton_instance k(skel.get());
        const constrained_bone rec = record(r.axis, {{r.target, 1.0f}}, {{"b", 1.0f}});
        EXPECT_TRUE(k.aim_constrained_bones(&rec, 1));
        const matrix& m = k.bone_matrix(c);
        const vec3f to = row(k.bone_matrix(skel->find_bone(str_shared(r.target))), 3) - vec3f{0, 0, 1};
        expect_near(row(m, r.aimed_row), to * (1.0f / length(to)), r.what);
        expect_near(row(m, 3), {0, 0, 1}, "it stays where it is");
        // Right-handed and orthonormal.
        expect_near(cross(row(m, 0), row(m, 1)), row(m, 2), r.what);
        EXPECT_NEAR(length(row(m, 1)), 1.0f, 1e-5f) << r.what;
    }
}

TEST_F(constrained, aimingAlongTheOrientationsAxisAndAtItself) {
    skeleton_instance k(skel.get());
    // Aim x from c straight up z at c_child, the orientation unturned (its z is the aim): the roll
    // comes from its y.
    const matrix before = k.bone_matrix(c);
    matrix out;
    k.aim_frame(c, 1, {0, 0, 0, 1}, {0, 0, 2, 1}, out);
    expect_near(row(out, 0), {0, 0, 1}, "x along the aim");
    expect_near(row(out, 1), {0, 1, 0}, "y from the orientation's y");
    expect_near(row(out, 2), {-1, 0, 0}, "z completes the frame");
    // A target on the bone keeps its matrix.
    k.aim_frame(c, 1, {0, 0, 0, 1}, {0, 0, 1 + 5e-6f, 1}, out);
    for (int i = 0; i < 4; ++i)
        expect_near(row(out, i), row(before, i), "unchanged");
}

} // namespace
