// The skeleton instance's own bone operations: enabled bones, the rest pose, subtree refreshes,
// secondary matrices, binding, cloning and the face.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/facial/facial_controller.h"
#include "animation/skeleton/skeleton.h"

namespace {

vec4f axis_angle(float x, float y, float z, float a) {
    const float s = std::sin(a / 2);
    return {x * s, y * s, z * s, std::cos(a / 2)};
}

// root - spine - arm, and hand under spine; a locator on the arm, one on that locator, one on
// nothing, and an aux bone on the second locator.
ref_ptr<skeleton> small_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, axis_angle(0, 1, 0, 0.5f), {1, 0, 0, 0});
    s->add_bone("spine", 0, axis_angle(1, 0, 0, -0.3f), {0, 1, 0, 0});
    s->add_bone("arm", 1, axis_angle(0, 0, 1, 1.2f), {0.5f, 0, 0, 0});
    s->add_bone("hand", 1, axis_angle(0, 0, 1, -0.7f), {-0.5f, 0, 0.2f, 0});
    s->add_locator("loc_arm", str_shared("arm"), axis_angle(0, 1, 0, 0.4f), {0, 0.3f, 0, 0});
    s->add_locator("loc_tip", str_shared("loc_arm"), {0, 0, 0, 1}, {0, 0, 1, 0});
    s->add_locator("loc_free", str_shared(), {0, 0, 0, 1}, {2, 0, 0, 0});
    s->add_aux_bone("aux_tip", str_shared("loc_tip"), matrix::identity());
    return s;
}

void expect_matrix(const matrix& got, const matrix& want, float tol, const char* what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got.m[r][c], want.m[r][c], tol) << what << " [" << r << "][" << c << "]";
}

matrix translated(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

struct test_face final : facial_controller {
    bool is_busy(bool*) override { return false; }
    uint32_t update(bool) override { return 0; }
    void* get_sound() override { return nullptr; }
    vec4f speech_position() override { return {}; }
};

facial_controller* make_face(skeleton_instance&, void* made) {
    ++*static_cast<int*>(made);
    return new test_face;
}
facial_controller* fail_face(skeleton_instance&, void* made) {
    ++*static_cast<int*>(made);
    return nullptr;
}

} // namespace

TEST(instance_bones, enabledBonesAnswerForTheirLocatorsAndAChainToNothingCannotBeSwitched) {
    ref_ptr<skeleton> s = small_skeleton();
    skeleton_instance inst(s.get());
    const uint16_t spine = 1, arm = 2, hand = 3;
    const uint16_t loc_tip = s->find_locator(str_shared("loc_tip"));
    const uint16_t loc_free = s->find_locator(str_shared("loc_free"));
    const uint16_t aux = s->find_aux_bone(str_shared("aux_tip"));
    for (uint16_t id : {uint16_t(0), spine, arm, hand, loc_tip, loc_free, aux})
        EXPECT_TRUE(inst.is_enabled(id)) << id;

    // An aux bone two locators down switches the arm, and only the arm.
    EXPECT_TRUE(inst.set_enabled(aux, false, false));
    EXPECT_FALSE(inst.is_enabled(arm));
    EXPECT_FALSE(inst.is_enabled(loc_tip));
    EXPECT_TRUE(inst.is_enabled(spine));

    EXPECT_FALSE(inst.set_enabled(loc_free, false, true)) << "its chain reaches no bone";
    EXPECT_TRUE(inst.is_enabled(loc_free));
    for (uint16_t b : {uint16_t(0), spine, hand})
        EXPECT_TRUE(inst.is_enabled(b)) << "nothing changed: " << b;

    // Recursive reaches both children of the spine; switching on again brings the arm back.
    EXPECT_TRUE(inst.set_bone_enabled(spine, false, true));
    EXPECT_FALSE(inst.is_enabled(hand));
    EXPECT_TRUE(inst.set_enabled(spine, true, true));
    for (uint16_t b : {spine, arm, hand})
        EXPECT_TRUE(inst.is_enabled(b)) << b;
    EXPECT_FALSE(inst.set_bone_enabled(bone_none, false, false));

    // A reset enables every bone again.
    inst.set_bone_enabled(0, false, true);
    inst.reset();
    for (uint16_t b : {uint16_t(0), spine, arm, hand})
        EXPECT_TRUE(inst.is_enabled(b)) << b;
}

TEST(instance_bones, restMatricesComposeTheBindsDownFromTheRootAndUpToIt) {
    ref_ptr<skeleton> s = small_skeleton();
    skeleton_instance inst(s.get());
    u_vector<matrix> bones, locators;
    ASSERT_TRUE(inst.rest_bone_matrices(bones));
    ASSERT_EQ(bones.size(), 4u);
    for (uint16_t b = 0; b < 4; ++b) {
        expect_matrix(bones[b], s->bone_at(b)->rest, 1e-5f, "the model bind");
        expect_matrix(inst.rest_bone_matrix(b), bones[b], 1e-5f, "one bone up to the root");
    }
    expect_matrix(inst.rest_bone_matrix(bone_none), matrix::identity(), 0.0f, "unknown bone");

    ASSERT_TRUE(inst.rest_locator_matrices(locators));
    ASSERT_EQ(locators.size(), 3u);
    const matrix arm_loc =
        matrix_mul(bone_local_matrix(axis_angle(0, 1, 0, 0.4f), {0, 0.3f, 0, 0}), bones[2]);
    expect_matrix(locators[0], arm_loc, 1e-5f, "on its bone");
    expect_matrix(locators[1], matrix_mul(translated(0, 0, 1), arm_loc), 1e-5f, "on its locator");
    expect_matrix(locators[2], translated(2, 0, 0), 1e-6f, "on nothing");
}

TEST(instance_bones, aSubtreeRefreshRecomposesEveryDescendantUnderItsMovedBone) {
    ref_ptr<skeleton> s = small_skeleton();
    skeleton_instance inst(s.get());
    const matrix root_before = inst.bone_matrix(0);
    // The spine moves; its children still hold their old places until the refresh.
    const matrix moved = translated(0, 5, 0);
    inst.set_bone_matrix(1, moved);
    bone_local_pose locals[4];
    locals[2] = {{0, 0, 0, 2}, {1, 0, 0, 0}}; // unnormalised: the refresh normalises
    locals[3] = {{0, 0, 0, 1}, {0, 0, 3, 0}};
    inst.refresh_subtree(1, locals);
    expect_matrix(inst.bone_matrix(2), matrix_mul(translated(1, 0, 0), moved), 1e-6f, "arm");
    expect_matrix(inst.bone_matrix(3), matrix_mul(translated(0, 0, 3), moved), 1e-6f, "hand");
    expect_matrix(inst.bone_matrix(0), root_before, 0.0f, "the ancestors stay");
    // Without locals the binds are used.
    inst.refresh_subtree(1);
    const skeleton::bone& arm = *s->bone_at(2);
    expect_matrix(inst.bone_matrix(2), matrix_mul(bone_local_matrix(arm.q, arm.t), moved), 1e-5f, "arm bind");
}

TEST(instance_bones, secondaryMatricesKeepThePreviousAndEaseOnlyFromAPlacedOne) {
    ref_ptr<skeleton> s = small_skeleton();
    skeleton_instance inst(s.get());
    // The inverse bind times the model bind is the identity; a bone moved by (0, 2, 0) in model
    // space gives a skinning matrix that moves it so.
    auto skin = [&](uint16_t b) {
        matrix out[4];
        inst.build_skinning(out, 4);
        return out[b];
    };
    EXPECT_FALSE(inst.set_secondary_wanted(200, true));
    ASSERT_TRUE(inst.set_secondary_wanted(2, true));
    EXPECT_FALSE(inst.previous_secondary_set(2));

    struct step {
        float lift;   // the arm's model matrix raised by this much before the update
        uint8_t rate; // smoothing rate (255: none)
        bool wanted;
        float want_cur_y;  // the current secondary matrix's translation y, skinned bind at 0
        float want_prev_y; // the previous one's
        bool identity;     // both identity (left the set)
        const char* what;
    };
    // Smoothing at rate 10 and dt 0.05 eases by half.
    const step steps[] = {
        {2.0f, 10, true, 2.0f, 2.0f, false, "first: from the identity at once, the unset previous too"},
        {4.0f, 10, true, 3.0f, 2.0f, false, "placed: halfway toward the new one"},
        {4.0f, 255, true, 4.0f, 3.0f, false, "no smoothing: the new one"},
        {4.0f, 255, false, 0.0f, 0.0f, true, "left the set: identity in both"},
        {6.0f, 10, true, 6.0f, 0.0f, false, "wanted again from the identity: at once"},
    };
    const matrix bind = inst.bone_matrix(2);
    for (const step& st : steps) {
        matrix m = bind;
        m.m[3][1] += st.lift;
        inst.set_bone_matrix(2, m);
        inst.set_smoothing_rate(st.rate);
        inst.set_secondary_wanted(2, st.wanted);
        inst.update_secondary_matrices(0.05f);
        const matrix want = skin(2);
        const matrix& cur = inst.secondary_matrix(2);
        const matrix& prev = inst.previous_secondary_matrix(2);
        if (st.identity) {
            expect_matrix(cur, matrix::identity(), 0.0f, st.what);
            expect_matrix(prev, matrix::identity(), 0.0f, st.what);
            continue;
        }
        // The skinned rest of the bone is at the origin of its own frame: the lift shows in y.
        const float skin_y = want.m[3][1] - st.lift;
        EXPECT_NEAR(cur.m[3][1] - skin_y, st.want_cur_y, 1e-4f) << st.what;
        if (st.want_cur_y == st.lift) expect_matrix(cur, want, 1e-5f, st.what);
        EXPECT_NEAR(prev.m[3][1] - skin_y, st.want_prev_y, 1e-4f) << st.what;
    }
}

TEST(instance_bones, aSecondBindReusesTheStorageAndResetsEveryMatrix) {
    ref_ptr<skeleton> s = small_skeleton();
    skeleton_instance inst(s.get());
    matrix* storage = inst.bone_matrices();
    inst.set_bone_matrix(1, translated(9, 9, 9));
    inst.set_bone_enabled(2, false, false);
    inst.set_smoothing_rate(20);
    inst.set_secondary_wanted(3, true);
    inst.update_secondary_matrices(0.1f);
    ASSERT_TRUE(inst.previous_secondary_set(3));

    inst.bind();
    EXPECT_EQ(inst.bone_matrices(), storage);
    for (uint16_t b = 0; b < 4; ++b) {
        expect_matrix(inst.bone_matrix(b), s->bone_at(b)->rest, 0.0f, "the rest pose");
        expect_matrix(inst.secondary_matrix(b), matrix::identity(), 0.0f, "secondary");
        EXPECT_FALSE(inst.previous_secondary_set(b)) << b;
        EXPECT_TRUE(inst.is_enabled(b)) << b;
    }
    EXPECT_EQ(inst.smoothing_rate(), 255);
    EXPECT_EQ(inst.current_update_frame(), -1);
    // Nothing is wanted after a bind: an update leaves the secondary matrices alone.
    inst.update_secondary_matrices(0.1f);
    EXPECT_FALSE(inst.previous_secondary_set(3));
}

TEST(instance_bones, aCloneSharesTheSkeletonAndStartsFromTheRest) {
    ref_ptr<skeleton> s = small_skeleton();
    skeleton_instance inst(s.get());
    inst.set_bone_matrix(0, translated(3, 0, 0));
    inst.set_bone_enabled(1, false, false);
    skeleton_instance* c = inst.clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_skeleton(), s.get());
    expect_matrix(c->bone_matrix(0), s->bone_at(0)->rest, 0.0f, "the clone's root");
    EXPECT_TRUE(c->is_enabled(1));
    EXPECT_EQ(c->controller(), nullptr);
    delete c;
}

TEST(instance_bones, aFaceIsMadeOnlyForASkeletonThatNamesOne) {
    int made = 0;
    ref_ptr<skeleton> plain = small_skeleton();
    skeleton_instance a(plain.get());
    EXPECT_FALSE(a.create_facial(make_face, &made));
    EXPECT_EQ(made, 0) << "not even asked";
    EXPECT_EQ(a.get_facial_controller(), nullptr);

    ref_ptr<skeleton> faced = small_skeleton();
    faced->set_facefx(str_shared("demo_face"));
    skeleton_instance b(faced.get());
    EXPECT_FALSE(b.create_facial(fail_face, &made));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(b.get_facial_controller(), nullptr);
    EXPECT_TRUE(b.create_facial(make_face, &made));
    EXPECT_NE(b.get_facial_controller(), nullptr);
}
