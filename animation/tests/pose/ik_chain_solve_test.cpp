// Two-bone chains: the solve's reach and knee, a model matrix back to a local pose, the lazily
// filled model matrices, and the capture and restore that keep a chain's end where the base pose
// put it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/pose/ik_chain_solve.h"
#include "animation/skeleton/skeleton.h"

namespace {

matrix at(vec3f p, const quatf& q = {0, 0, 0, 1}) {
    matrix m;
    matrix_from_quat(m, q, p);
    return m;
}

vec3f pos(const matrix& m) {
    return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

quatf about_z(float degrees) {
    const float h = degrees * 3.14159265f / 360.0f;
    return {0.0f, 0.0f, std::sin(h), std::cos(h)};
}

void expect_near(vec3f a, vec3f b, float tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(two_bone_solve, reachKneeAndRefusals) {
    // Bones of 1 and 1 (or 1 and 0.5) along x from the origin, the knee pointed to +y.
    struct row {
        const char* what;
        float lower;
        vec3f target;
        bool solves;
        vec3f end, knee;
    } rows[] = {
        {"equal bones and a target at 1: the knee sqrt(0.75) toward the pole",
         1.0f,
         {1, 0, 0},
         true,
         {1, 0, 0},
         {0.5f, std::sqrt(0.75f), 0}},
        {"a target out of reach is taken almost straight",
         1.0f,
         {5, 0, 0},
         true,
         {1.9996f, 0, 0},
         {0.9998f, 0.02f, 0}},
        {"a target too close is pushed out",
         0.5f,
         {0.1f, 0, 0},
         true,
         {0.505f, 0, 0},
         {0.5f + 0.0025f / 1.01f, 0, 0}},
        {"a target at the root has no direction", 1.0f, {0, 0, 0}, false, {2, 0, 0}, {1, 0, 0}},
    };
    for (const row& r : rows) {
        matrix root = at({0, 0, 0}), middle = at({1, 0, 0}), end = at({1 + r.lower, 0, 0});
        EXPECT_EQ(solve_two_bone(root, middle, end, r.target, {0, 1, 0}), r.solves) << r.what;
        expect_near(pos(end), r.end, 2e-3f, r.what);
        if (r.solves && r.knee.y > 0.1f) expect_near(pos(middle), r.knee, 1e-4f, r.what);
        if (!r.solves) continue;
        // The bones keep their lengths and point at their children.
        EXPECT_NEAR(length(pos(middle)), 1.0f, 1e-4f) << r.what;
        EXPECT_NEAR(length(pos(end) - pos(middle)), r.lower, 1e-3f) << r.what;
        const vec3f x{root.m[0][0], root.m[0][1], root.m[0][2]};
        expect_near(x, pos(middle) * (1.0f / length(pos(middle))), 1e-4f, r.what);
    }
}

TEST(two_bone_solve, keepingTheBendAndAStraightChain) {
    // Bent toward -z: a new target keeps the knee on that side.
    matrix root = at({0, 0, 0}), middle = at({0.6f, 0, -0.8f}), end = at({1.2f, 0, 0});
    ASSERT_TRUE(solve_two_bone_keep_bend(root, middle, end, {1.5f, 0, 0}));
    EXPECT_LT(pos(middle).z, -0.1f);
    EXPECT_NEAR(pos(middle).y, 0.0f, 1e-5f);
    expect_near(pos(end), {1.5f, 0, 0}, 1e-4f, "the end on the target");
    matrix r2 = at({0, 0, 0}), m2 = at({1, 0, 0}), e2 = at({2, 0, 0});
    EXPECT_FALSE(solve_two_bone_keep_bend(r2, m2, e2, {1, 0, 0})) << "a straight chain stays as animated";
    expect_near(pos(m2), {1, 0, 0}, 0.0f, "unchanged");
}

TEST(two_bone_solve, aModelMatrixBackToItsLocalPose) {
    const matrix parent = at({1, 2, 3}, about_z(40));
    const pose_triple local{about_z(-25), {0.5f, -1.0f, 0.25f, 0.0f}, {0, 0, 0, 0}};
    const matrix model = matrix_mul(at(xyz(local.translation), local.rotation), parent);
    pose_triple back;
    back.third = {7, 7, 7, 0};
    local_from_model(model, &parent, back);
    expect_near(xyz(back.translation), xyz(local.translation), 1e-5f, "translation in the parent's frame");
    EXPECT_NEAR(std::fabs(back.rotation.z), std::fabs(local.rotation.z), 1e-5f);
    EXPECT_NEAR(std::fabs(back.rotation.w), std::fabs(local.rotation.w), 1e-5f);
    EXPECT_EQ(back.third.x, 7.0f) << "the third vector is left alone";
    local_from_model(model, nullptr, back);
    expect_near(xyz(back.translation), pos(model), 1e-6f, "a root's translation is its position");
}

// pelvis -> thigh -> shin -> foot, with toes under the foot and an arm off the pelvis; chain 0 is
// the leg (knee toward +z), chain 1 the same leg without knee direction, chain 2 the arm.
struct leg : ::testing::Test {
    ref_ptr<skeleton> skel{new skeleton};
    std::vector<uint8_t> parents;
    anim_bone_mask all;
    static constexpr uint16_t pelvis = 0, thigh = 1, shin = 2, foot = 3, toes = 4, arm = 5, hand = 6, tip = 7;

    void SetUp() override {
        const vec4f unit{0, 0, 0, 1};
        skel->add_bone("pelvis", bone_none, unit, {0, 1, 0, 0});
        skel->add_bone("thigh", pelvis, unit, {0.1f, 0, 0, 0});
        skel->add_bone("shin", thigh, unit, {0, -0.5f, 0, 0});
        skel->add_bone("foot", shin, unit, {0, -0.5f, 0, 0});
        skel->add_bone("toes", foot, unit, {0, 0, 0.1f, 0});
        skel->add_bone("arm", pelvis, unit, {-0.2f, 0.5f, 0, 0});
        skel->add_bone("hand", arm, unit, {-0.3f, 0, 0, 0});
        skel->add_bone("tip", hand, unit, {-0.3f, 0, 0, 0});
        skeleton::ik_chain c;
        c.b0 = thigh;
        c.b1 = shin;
        c.b2 = foot;
        c.knee_dir = {0, 0, 1, 0};
        c.name = str_shared("leg");
        ASSERT_TRUE(skel->add_ik_chain(c));
        c.knee_dir = {0, 0, 0, 0};
        c.name = str_shared("leg_bent");
        ASSERT_TRUE(skel->add_ik_chain(c));
        c.b0 = arm;
        c.b1 = hand;
        c.b2 = tip;
        c.name = str_shared("arm");
        ASSERT_TRUE(skel->add_ik_chain(c));
        for (uint16_t b = 0; b < skel->bone_count(); ++b) {
            const uint16_t p = skel->bone_at(b)->parent_id;
            parents.push_back(p == bone_none ? 255 : uint8_t(p));
        }
        all = anim_bone_mask::first(skel->bone_count());
    }
    // The bind, with the knee bent by degrees about x.
    std::vector<pose_triple> pose(float knee) const {
        std::vector<pose_triple> p(skel->bone_count());
        for (uint16_t b = 0; b < skel->bone_count(); ++b) {
            p[b].rotation = {0, 0, 0, 1};
            p[b].translation = skel->bone_at(b)->t;
        }
        const float h = knee * 3.14159265f / 360.0f;
        p[shin].rotation = {std::sin(h), 0, 0, std::cos(h)};
        p[thigh].rotation = {-std::sin(h / 2), 0, 0, std::cos(h / 2)};
        return p;
    }
    ik_chain_view chains() const { return {skel->ik_chains().data(), skel->ik_chains().size()}; }
    matrix model(std::vector<pose_triple>& p, uint16_t bone) const {
        bone_matrix_cache c;
        c.mask = all;
        c.parents = parents.data();
        c.bone_count = skel->bone_count();
        const matrix* m = bone_model_matrix(c, bone, p.data());
        return m ? *m : matrix::identity();
    }
};

TEST_F(leg, theCacheComputesOnlyTheChainsAncestorsOnce) {
    std::vector<pose_triple> p = pose(30.0f);
    bone_matrix_cache c;
    c.mask = all;
    c.parents = parents.data();
    c.bone_count = skel->bone_count();
    const matrix* m = bone_model_matrix(c, foot, p.data());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(c.computations, 4u) << "pelvis, thigh, shin, foot";
    EXPECT_EQ(bone_model_matrix(c, foot, p.data()), m);
    bone_model_matrix(c, toes, p.data());
    EXPECT_EQ(c.computations, 5u) << "only the toes were missing";
    // A bone whose parent is outside the mask has no matrix.
    bone_matrix_cache partial;
    partial.mask = all;
    partial.mask.bits[0] &= ~(uint64_t(1) << shin);
    partial.parents = parents.data();
    partial.bone_count = skel->bone_count();
    EXPECT_EQ(bone_model_matrix(partial, foot, p.data()), nullptr);
}

TEST_F(leg, captureKeepsFourChainsOfFourRequestsAndSkipsWhatItCannotReach) {
    std::vector<pose_triple> p = pose(30.0f);
    struct row {
        const char* what;
        std::vector<ik_keep_request> requests;
        anim_bone_mask mask;
        uint16_t groups;
        std::vector<uint16_t> counts;
    };
    anim_bone_mask no_foot = all;
    no_foot.bits[0] &= ~(uint64_t(1) << foot);
    const ik_keep_request leg0{1, 1, 0}, arm2{1, 1, 2};
    const row rows[] = {
        {"no chain", {{1, 1, 0xFFFF}}, all, 0, {}},
        {"the end bone outside the mask", {leg0}, no_foot, 0, {}},
        {"a fifth request for a chain", {leg0, leg0, leg0, leg0, leg0}, all, 1, {4}},
        {"chains 0 and 2", {leg0, arm2}, all, 3, {1, 0, 1}},
        {"a chain past the four groups", {{1, 1, 5}}, all, 0, {}},
        {"a chain the skeleton lacks", {{1, 1, 3}}, all, 0, {}},
    };
    for (const row& r : rows) {
        ik_capture_list list;
        list.group_count = 3; // what an earlier run left
        ik_capture(r.requests.data(), uint32_t(r.requests.size()), sizeof(ik_keep_request), p.data(), r.mask,
                   parents.data(), skel->bone_count(), chains(), list);
        EXPECT_EQ(list.group_count, r.groups) << r.what;
        for (uint32_t g = 0; g < r.counts.size() && g < list.group_count; ++g)
            EXPECT_EQ(list.groups[g].count, r.counts[g]) << r.what << " group " << g;
    }
}

TEST_F(leg, restoreBringsTheEndBackByItsWeights) {
    // Captured with the knee bent 60 degrees; the blended pose bends it 10.
    std::vector<pose_triple> base = pose(60.0f);
    const matrix captured = model(base, foot);
    struct row {
        const char* what;
        uint16_t chain;
        float weight, position_weight;
        float share; // of the way back
    } rows[] = {
        {"full weight", 0, 1.0f, 1.0f, 1.0f},
        {"half the operation's weight", 0, 0.5f, 1.0f, 0.5f},
        {"half the request's position weight", 0, 1.0f, 0.5f, 0.5f},
        {"the bend kept without a knee direction", 1, 1.0f, 1.0f, 1.0f},
        {"no weight", 0, 0.0f, 1.0f, 0.0f},
    };
    for (const row& r : rows) {
        const ik_keep_request req{r.position_weight, 1.0f, r.chain};
        ik_capture_list list;
        ik_capture(&req, 1, sizeof req, base.data(), all, parents.data(), skel->bone_count(), chains(), list);
        ASSERT_EQ(list.group_count, r.chain + 1u) << r.what;
        std::vector<pose_triple> top = pose(10.0f);
        const vec3f before = pos(model(top, foot));
        ik_restore(&req, 1, sizeof req, r.weight, top.data(), all, parents.data(), skel->bone_count(),
                   chains(), list);
        const vec3f want = before + (pos(captured) - before) * r.share;
        expect_near(pos(model(top, foot)), want, 2e-3f, r.what);
        EXPECT_NEAR(length(xyz(top[shin].translation)), 0.5f, 1e-4f) << "the bones keep their lengths";
        EXPECT_NEAR(length(xyz(top[foot].translation)), 0.5f, 1e-4f) << "the bones keep their lengths";
        if (r.share == 1.0f) {
            // Full rotation weight: the foot takes its captured orientation too.
            const matrix now = model(top, foot);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(now.m[i][j], captured.m[i][j], 2e-3f) << r.what;
        }
    }
    // An empty list leaves the pose alone.
    ik_capture_list none;
    std::vector<pose_triple> top = pose(10.0f), untouched = pose(10.0f);
    const ik_keep_request req{1, 1, 0};
    ik_restore(&req, 1, sizeof req, 1.0f, top.data(), all, parents.data(), skel->bone_count(), chains(),
               none);
    expect_near(pos(model(top, foot)), pos(model(untouched, foot)), 0.0f, "untouched");
}

// A fourth chain (captures keep four): the shin and foot alone, the foot its middle and end (a leg
// without a foot bone), or one whose named bones are not its end's parent line (the toes hang on
// the foot, not the shin).
struct fourth_chain : leg {
    void add(uint16_t b0, uint16_t b1, uint16_t b2) {
        skeleton::ik_chain c;
        c.b0 = b0;
        c.b1 = b1;
        c.b2 = b2;
        c.name = str_shared("fourth");
        ASSERT_TRUE(skel->add_ik_chain(c));
    }
    // The pose bent 10 degrees after a capture of the pose bent 60.
    std::vector<pose_triple> restored(matrix& captured) {
        std::vector<pose_triple> base = pose(60.0f);
        captured = model(base, foot);
        const ik_keep_request req{1.0f, 1.0f, 3};
        ik_capture_list list;
        ik_capture(&req, 1, sizeof req, base.data(), all, parents.data(), skel->bone_count(), chains(), list);
        EXPECT_EQ(list.group_count, 4u);
        std::vector<pose_triple> top = pose(10.0f);
        ik_restore(&req, 1, sizeof req, 1.0f, top.data(), all, parents.data(), skel->bone_count(), chains(),
                   list);
        return top;
    }
};

TEST_F(fourth_chain, aChainOfTwoBonesTurnsItsRootAboutItsPlaceAndItsEndToTheCapturedTurn) {
    add(shin, foot, foot);
    matrix captured;
    std::vector<pose_triple> top = restored(captured);
    std::vector<pose_triple> bent = pose(10.0f);
    const vec3f knee = pos(model(bent, shin));
    expect_near(pos(model(top, shin)), knee, 1e-5f, "the knee stays");
    // As near as the shin reaches: along the way from the knee to where the foot was.
    const vec3f way = pos(captured) - knee;
    expect_near(pos(model(top, foot)), knee + way * (0.5f / length(way)), 2e-3f, "the foot toward its place");
    const matrix now = model(top, foot);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(now.m[i][j], captured.m[i][j], 2e-3f) << "the foot's turn";
    EXPECT_NEAR(length(xyz(top[foot].translation)), 0.5f, 1e-4f) << "the shin keeps its length";
}

TEST_F(fourth_chain, aChainOffItsEndsParentLineStaysAsCombined) {
    add(thigh, shin, toes);
    matrix captured;
    std::vector<pose_triple> top = restored(captured), untouched = pose(10.0f);
    for (uint16_t b = 0; b < skel->bone_count(); ++b)
        expect_near(pos(model(top, b)), pos(model(untouched, b)), 0.0f, "untouched");
}

} // namespace

TEST(two_bone_solve, anAxisTurnedOntoTheOldZStillGivesAWholeFrame) {
    struct row {
        const char* what;
        vec3f x;
    } rows[] = {
        {"X along the old Z", {0.0f, 0.0f, 2.0f}},
        {"X against the old Z", {0.0f, 0.0f, -1.0f}},
        {"an X between", {1.0f, 0.0f, 1.0f}},
    };
    for (const row& r : rows) {
        matrix m = matrix::identity();
        m.m[0][0] = r.x.x, m.m[0][1] = r.x.y, m.m[0][2] = r.x.z;
        orthonormalize_from_x(m);
        const vec3f x{m.m[0][0], m.m[0][1], m.m[0][2]}, y{m.m[1][0], m.m[1][1], m.m[1][2]},
            z{m.m[2][0], m.m[2][1], m.m[2][2]};
        EXPECT_NEAR(length(x), 1.0f, 1e-5f) << r.what;
        EXPECT_NEAR(length(y), 1.0f, 1e-5f) << r.what;
        EXPECT_NEAR(dot(x, y), 0.0f, 1e-5f) << r.what;
        EXPECT_NEAR(length(z - cross(x, y)), 0.0f, 1e-5f) << "right-handed: " << r.what;
    }
}

// A leg built along -y (its bones' X across the leg): solved to a target ahead and below, each bone
// still runs along its own -y to its child and keeps its roll, the knee toward +z.
TEST(two_bone_solve, aChainBuiltAlongAnotherAxisKeepsItsBonesRoll) {
    matrix root = at({0, 0, 0}), middle = at({0, -0.45f, 0}), end = at({0, -0.9f, 0});
    const vec3f target{0.0f, -0.7f, 0.3f};
    ASSERT_TRUE(solve_two_bone(root, middle, end, target, {0, 0, 1}));
    expect_near(pos(end), target, 1e-4f, "the end on the target");
    EXPECT_GT(pos(middle).z, 0.1f) << "the knee forward";
    const matrix* bones[2] = {&root, &middle};
    const vec3f child[2] = {pos(middle), pos(end)};
    for (int b = 0; b < 2; ++b) {
        const matrix& m = *bones[b];
        const vec3f x{m.m[0][0], m.m[0][1], m.m[0][2]}, y{m.m[1][0], m.m[1][1], m.m[1][2]},
            z{m.m[2][0], m.m[2][1], m.m[2][2]};
        const vec3f along = child[b] - pos(m);
        expect_near(y * -1.0f, along * (1.0f / length(along)), 1e-4f, "-y toward the child");
        // Turned about the x axis only: the bone's X stays across the leg.
        expect_near(x, {1, 0, 0}, 1e-4f, "x across the leg");
        EXPECT_NEAR(length(z - cross(x, y)), 0.0f, 1e-5f) << "a whole right-handed frame";
    }
}
