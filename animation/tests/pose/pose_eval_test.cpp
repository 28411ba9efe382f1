/*
 * Records small pose programs, runs them over a straight chain of bones and checks the transforms
 * and matrices that come out. A program sets a bone mask, samples motions onto a stack of poses
 * and then combines those poses by blending, adding or merging. The evaluator reads the chain
 * through a context and writes its output, count and bone matrices back into the chain, so a later
 * run overwrites an earlier result. Some tests call the matrix and scale passes or the program
 * runner directly, to look at one stage or at a failure.
 */
#include "animation/pose/pose_eval.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "animation/data/motion.h"
#include "animation/pose/ik_chain_solve.h"
#include "animation/skeleton/skeleton.h"
#include "animation/tests/pose/pose_fixture.h"

#include <gtest/gtest.h>

namespace {

using pose_fixture::about;
using pose_fixture::angle_of;
using pose_fixture::motions;

// A chain of n bones, each one unit along x from its parent, and the context over it.
struct chain {
    // The context points into this object's own arrays, so a copy would still read and write the
    // original; pass a chain by reference. The arrays limit n to 128.
    explicit chain(uint32_t n) : count(n) {
        for (uint32_t b = 0; b < n; ++b) {
            // Every bone gets a different reference turn, 5 degrees more than the one before, so a
            // reference taken from the wrong bone can be noticed.
            reference[b].rotation = about(float(5 * b), 0, 1, 0);
            reference[b].translation = {b ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
            // 255 marks a root. Bone numbers end at 127, so it cannot collide with a real parent.
            parents[b] = b ? uint8_t(b - 1) : uint8_t(255);
            // Index order already puts parents before children, which composing the matrices
            // relies on.
            order[b] = uint8_t(b);
            matrices[b] = matrix::identity();
        }
        ctx.parents = parents;
        ctx.order = order;
        ctx.reference = reference;
        ctx.bone_matrices = matrices;
        ctx.bone_count = n;
        ctx.output = output;
        ctx.output_count = &out_count;
    }
    uint32_t count;
    bone_transform reference[128];
    uint8_t parents[128];
    uint8_t order[128];
    matrix matrices[128];
    bone_transform output[128];
    uint32_t out_count = 0;
    pose_eval_context ctx;
    const anim_bone_mask all() const { return anim_bone_mask::first(count); }
};

float dot(const quatf& a, const quatf& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The absolute dot product accepts q and -q alike and expects unit quaternions. The tolerance is
// on the cosine of half the angle between them, so 1e-5 still admits about half a degree.
void expect_quat(const quatf& got, const quatf& want, float tol, const char* what) {
    EXPECT_NEAR(std::fabs(dot(got, want)), 1.0f, tol)
        << what << ": " << got.x << " " << got.y << " " << got.z << " " << got.w;
}

bool evaluate(chain& c, const pose_program& rec) {
    return evaluate_pose_program(c.ctx, rec, nullptr, anim_bone_mask{});
}

} // namespace

TEST(pose_eval, anEmptyProgramLeavesTheOutputsAlone) {
    chain c(3);
    c.output[0].translation = {7.0f, 7.0f, 7.0f, 7.0f};
    c.out_count = 99;
    pose_program empty, only_mask;
    // A mask without any sample leaves no pose on the stack, so this program counts as empty too.
    only_mask.record_set_mask(c.all());
    for (const pose_program* p : {&empty, &only_mask}) {
        EXPECT_FALSE(evaluate(c, *p));
        // 99 and the sevens are marks set beforehand; finding them unchanged shows that a program
        // without a pose writes nothing.
        EXPECT_EQ(c.out_count, 99u);
        EXPECT_EQ(c.output[0].translation.x, 7.0f);
    }
}

TEST(pose_eval, twoWayBlendsInterpolateTheQuaternionsOnOneHemisphere) {
    motions ms;
    chain c(1);
    const motion* zero = ms.make(1, 10, 0, {{0, about(0, 0, 0, 1)}});
    const motion* quarter = ms.make(1, 10, 0, {{0, about(90, 0, 0, 1)}});
    quatf opposite = about(90, 0, 0, 1);
    opposite = {-opposite.x, -opposite.y, -opposite.z, -opposite.w};
    const motion* negated = ms.make(1, 10, 0, {{0, opposite}});
    // Both motions describe the same quarter turn with opposite signs, so both must give the same
    // blend.
    for (const motion* b : {quarter, negated}) {
        pose_program rec;
        rec.record_set_mask(c.all());
        rec.record_sample(c.all(), zero, 0.0f, 0);
        rec.record_sample(c.all(), b, 0.0f, 0);
        // The last number is the share of the second input. A quarter of the way gives z = 0.177
        // and w = 0.927 before normalising, an angle of 21.6 degrees.
        rec.record_pair(pose_blend, 0.0f, 0.25f);
        ASSERT_TRUE(evaluate(c, rec));
        EXPECT_EQ(c.out_count, 1u);
        // Normalised linear interpolation, not the 22.5 degrees of a spherical one.
        EXPECT_NEAR(angle_of(c.output[0].rotation), 21.6f, 0.1f);
        EXPECT_GT(c.output[0].rotation.w, 0.0f) << "the second input enters on the first's side";
    }
}

TEST(pose_eval, additiveLayersScaleTheDeltaAndComposeOnTheirSide) {
    motions ms;
    chain c(1);
    const quatf base_q = about(60, 0, 1, 0);
    const motion* base = ms.make(1, 10, 0, {{0, base_q, {1.0f, 2.0f, 3.0f, 0.0f}}});
    const motion* delta =
        ms.make(1, 10, motion_flag_delta, {{0, about(90, 1, 0, 0), {2.0f, 0.0f, 0.0f, 0.0f}}});
    // Returns a copy of the result, since the next run writes into the same output.
    auto run = [&](uint8_t code) {
        pose_program rec;
        rec.record_set_mask(c.all());
        rec.record_sample(c.all(), base, 0.0f, 0);
        rec.record_sample(c.all(), delta, 0.0f, pose_sample_additive);
        rec.record_pair(code, 0.0f, 0.5f);
        EXPECT_TRUE(evaluate(c, rec));
        return c.output[0];
    };
    const quatf scaled = pose_scaled_rotation(about(90, 1, 0, 0), 0.5f);
    EXPECT_NEAR(angle_of(scaled), 44.7f, 0.05f) << "the series falls a little short of 45";
    // The delta's translation is scaled by the same 0.5: x = 1 + 0.5 * 2 = 2, while z keeps the
    // base's 3.
    const bone_transform lower = run(pose_add_to_lower);
    expect_quat(lower.rotation, pose_normalize_fast(quat_mul(scaled, base_q)), 1e-5f, "delta on the left");
    EXPECT_NEAR(lower.translation.x, 2.0f, 1e-5f);
    EXPECT_NEAR(lower.translation.z, 3.0f, 1e-5f);
    const bone_transform local = run(pose_add_local);
    expect_quat(local.rotation, quat_mul(base_q, scaled), 1e-5f, "delta on the right");
    // Turns about x and y do not commute. Without this check the two cases could agree by accident
    // and prove nothing about the side.
    EXPECT_LT(std::fabs(dot(lower.rotation, local.rotation)), 0.999f) << "the two sides differ";
}

TEST(pose_eval, threeWayBlendsGoHeaviestFirstAndKeepPushOrderOnTies) {
    motions ms;
    chain c(1);
    const quatf q1 = about(10, 0, 0, 1), q2 = about(40, 0, 0, 1), q3 = about(80, 0, 0, 1);
    const motion* a1 = ms.make(1, 10, 0, {{0, q1, {1, 0, 0, 0}}});
    const motion* a2 = ms.make(1, 10, 0, {{0, q2, {0, 1, 0, 0}}});
    const motion* a3 = ms.make(1, 10, 0, {{0, q3, {0, 0, 1, 0}}});
    auto blend3 = [&](float w1, float w2, float w3) {
        pose_program rec;
        rec.record_set_mask(c.all());
        rec.record_sample(c.all(), a1, 0.0f, 0);
        rec.record_sample(c.all(), a2, 0.0f, 0);
        rec.record_sample(c.all(), a3, 0.0f, 0);
        rec.record_blend3(w1, w2, w3);
        EXPECT_TRUE(evaluate(c, rec));
        return c.output[0];
    };
    // One blend step, taken with the library's own pose_lerp, so the expected values differ from
    // the tested path only in the order and factors given here.
    auto lerp = [](const bone_transform& a, const quatf& q, const vec4f& t, float k) {
        bone_transform b;
        b.rotation = q;
        b.translation = t;
        bone_transform r;
        pose_lerp(r, a, b, k);
        return r;
    };
    // 0.2, 0.5, 0.3: A2 first, then A3 at 0.3 / 0.8, then A1 at 0.2 / 1.0.
    bone_transform want;
    want.rotation = q2;
    want.translation = {0, 1, 0, 0};
    want = lerp(want, q3, {0, 0, 1, 0}, 0.3f / 0.8f);
    // The weights sum to 1, so the last factor is 0.2 itself. The translations are unit axes, so
    // each component ends up as the weight of its input: (0.2, 0.5, 0.3).
    want = lerp(want, q1, {1, 0, 0, 0}, 0.2f);
    const bone_transform got = blend3(0.2f, 0.5f, 0.3f);
    expect_quat(got.rotation, want.rotation, 1e-5f, "weighted order");
    EXPECT_NEAR(got.translation.x, want.translation.x, 1e-5f);
    EXPECT_NEAR(got.translation.y, want.translation.y, 1e-5f);
    // Equal weights: A1, A2, A3 as pushed.
    bone_transform tie;
    tie.rotation = q1;
    tie.translation = {1, 0, 0, 0};
    tie = lerp(tie, q2, {0, 1, 0, 0}, 0.5f);
    // Factors of 1/2 and then 1/3 leave each of the three inputs with an equal share.
    tie = lerp(tie, q3, {0, 0, 1, 0}, 1.0f / 3.0f);
    const bone_transform even = blend3(1.0f, 1.0f, 1.0f);
    expect_quat(even.rotation, tie.rotation, 1e-5f, "push order");
    EXPECT_NEAR(even.translation.x, tie.translation.x, 1e-5f);
}

TEST(pose_eval, aMergeInterleavesTheBonesOfBothMasksInBoneOrder) {
    motions ms;
    chain c(6);
    // Writes the motion's tag into x and the bone number into y, so a merged bone shows both where
    // it came from and whether it landed in the right place.
    auto marked = [&](std::initializer_list<uint16_t> list, float tag) {
        std::vector<pose_fixture::bone_pose> poses;
        for (uint16_t b : list)
            poses.push_back({b, about(0, 0, 0, 1), {tag, float(b), 0, 0}});
        return ms.make(6, 10, 0, poses);
    };
    anim_bone_mask ma, mb;
    for (uint32_t b : {0u, 1u, 5u})
        ma.set(b);
    for (uint32_t b : {2u, 3u})
        mb.set(b);
    const motion* a = marked({0, 1, 5}, 10.0f);
    const motion* b = marked({2, 3}, 20.0f);
    // The merged pose feeds a program over bones 0 to 5 whose bone 4 neither input holds.
    pose_program rec;
    rec.record_set_mask(ma | mb);
    // Each input is sampled under its own mask, and the merge then names the union as the mask of
    // the result.
    rec.record_set_mask(ma);
    rec.record_sample(ma, a, 0.0f, 0);
    rec.record_set_mask(mb);
    rec.record_sample(mb, b, 0.0f, 0);
    rec.record_merge(ma | mb);
    ASSERT_TRUE(evaluate(c, rec));
    // Counts the bones the result holds, not those of the chain: bone 4 is in neither mask.
    EXPECT_EQ(c.out_count, 5u);
    // The -1 holds the place of bone 4, which the loop leaves out.
    const float from[6] = {10, 10, 20, 20, -1, 10};
    for (uint32_t bone : {0u, 1u, 2u, 3u, 5u}) {
        EXPECT_EQ(c.output[bone].translation.x, from[bone]) << bone;
        EXPECT_EQ(c.output[bone].translation.y, float(bone)) << bone;
    }
    EXPECT_EQ(c.output[4].translation.x, c.reference[4].translation.x) << "outside the result: the reference";
}

TEST(pose_eval, bonesAMotionHasNoDataForKeepTheReferenceOrTheIdentity) {
    motions ms;
    chain c(3);
    const motion* m = ms.make(3, 10, 0, {{1, about(30, 1, 0, 0), {0, 4, 0, 0}}});
    for (const bool additive : {false, true}) {
        pose_program rec;
        rec.record_set_mask(c.all());
        // An additive sample fills the gaps with the identity and a zero translation, so adding it
        // changes nothing on those bones. The reference there would be applied a second time on
        // top of the base.
        rec.record_sample(c.all(), m, 0.0f, additive ? uint32_t(pose_sample_additive) : 0u);
        ASSERT_TRUE(evaluate(c, rec));
        EXPECT_EQ(c.output[1].translation.y, 4.0f);
        for (uint32_t b : {0u, 2u}) {
            const quatf want = additive ? quatf{0, 0, 0, 1} : c.reference[b].rotation;
            expect_quat(c.output[b].rotation, want, 1e-6f, additive ? "identity" : "reference");
            EXPECT_EQ(c.output[b].translation.x, additive ? 0.0f : c.reference[b].translation.x);
        }
    }
}

TEST(pose_eval, theMatrixPassComposesParentsFirstAndTheScalePassScalesAxisRows) {
    chain c(3);
    for (uint32_t b = 0; b < 3; ++b) {
        c.output[b] = c.reference[b];
        // Unnormalised: the pass normalises in place.
        c.output[b].rotation = {c.output[b].rotation.x * 2, c.output[b].rotation.y * 2,
                                c.output[b].rotation.z * 2, c.output[b].rotation.w * 2};
    }
    // Called without a program, so the output has to be filled by hand first.
    matrix_pass(c.ctx, c.output);
    // Read after the pass on purpose: the rotation is normalised by then, which lets the root
    // comparison be exact.
    const bone_transform& r = c.output[0];
    const matrix root =
        bone_local_matrix({r.rotation.x, r.rotation.y, r.rotation.z, r.rotation.w}, r.translation, true);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(c.matrices[0].m[i][j], root.m[i][j]) << "a root is its own 4 x 4";
    EXPECT_NEAR(dot(c.output[1].rotation, c.output[1].rotation), 1.0f, 1e-5f);
    const bone_transform& t1 = c.output[1];
    // The local matrix comes first and the parent's second, as fits matrices that keep their
    // translation in row 3.
    const matrix child = matrix_mul(
        bone_local_matrix({t1.rotation.x, t1.rotation.y, t1.rotation.z, t1.rotation.w}, t1.translation, true),
        root);
    EXPECT_NEAR(c.matrices[1].m[3][0], child.m[3][0], 1e-6f);
    const matrix before = c.matrices[1];
    scale_pass(c.ctx, c.output);
    EXPECT_EQ(std::memcmp(&before, &c.matrices[1], sizeof before), 0) << "third vectors of 0 change nothing";
    // The third vector holds the scale minus one, so 0.5 stretches the x axis row by 1.5 and 0
    // leaves an axis alone.
    c.output[1].third = {0.5f, 0.0f, 0.0f, 0.0f};
    c.output[2].third = {0.0005f, -0.0005f, 0.0009f, 0.0f};
    const matrix third_before = c.matrices[2];
    scale_pass(c.ctx, c.output);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(c.matrices[1].m[0][j], before.m[0][j] * 1.5f, 1e-6f);
        EXPECT_EQ(c.matrices[1].m[1][j], before.m[1][j]);
    }
    EXPECT_EQ(c.matrices[1].m[3][0], before.m[3][0]) << "the origin stays";
    // Bone 2 is the child of the scaled bone 1, so its unchanged matrix also shows that scale is
    // not handed down.
    EXPECT_EQ(std::memcmp(&third_before, &c.matrices[2], sizeof third_before), 0)
        << "within 0.001 of unscaled";
}

TEST(pose_eval, theCallbackPassSeesTheMaskedBonesWithTheirRanks) {
    struct recorder final : pose_bone_callback {
        std::vector<std::pair<uint16_t, uint32_t>> seen;
        // The rank is the bone's position within the mask and not its number: with bones 1 and 3
        // set, bone 3 has rank 1. The matrix arrives by reference, so a change made here stays in
        // the pose.
        void on_bone(matrix& m, uint16_t bone, uint32_t rank) override {
            seen.push_back({bone, rank});
            m.m[3][1] = 9.0f;
        }
    } cb;
    motions ms;
    chain c(4);
    const motion* m = ms.make(4, 10, 0, {{0, about(0, 0, 0, 1)}});
    pose_program rec;
    rec.record_set_mask(c.all());
    rec.record_sample(c.all(), m, 0.0f, 0);
    anim_bone_mask mask;
    mask.set(1);
    mask.set(3);
    // Two flags are set so that the test can tell clearing one bit from clearing the whole word.
    c.ctx.flags = pose_pass_callback | pose_pass_driven;
    ASSERT_TRUE(evaluate_pose_program(c.ctx, rec, &cb, mask));
    EXPECT_EQ(cb.seen, (std::vector<std::pair<uint16_t, uint32_t>>{{1, 0}, {3, 1}}));
    EXPECT_EQ(c.matrices[3].m[3][1], 9.0f);
    EXPECT_EQ(c.ctx.flags, uint32_t(pose_pass_driven)) << "the callback flag is cleared once it ran";
}

TEST(pose_eval, programsPastTheStackOrBufferBoundsFail) {
    chain c(2);
    pose_program compiled;
    compiled.append(pose_apply_mask, pose_operand::of_mask(c.all()));
    // Thirteen poses are pushed and none is taken off again, which is more than a run can hold.
    for (int i = 0; i < 13; ++i)
        compiled.append(pose_reference_pose, pose_operand{});
    pose_buffer_pool pool;
    pose_buffer* result = nullptr;
    anim_bone_mask current;
    EXPECT_FALSE(run_pose_program(compiled, current, pool, &result, c.reference));
    // A failed run must return its buffers as well. The same pool serves the runs that follow, so
    // a buffer kept by one would show up in the later counts.
    EXPECT_EQ(pool.taken, 0u) << "every buffer back";
    // Taking from an empty stack fails too.
    for (uint8_t code : {pose_blend, pose_merge, pose_scale, pose_blend3}) {
        pose_program p;
        p.append(pose_apply_mask, pose_operand::of_mask(c.all()));
        p.append(pose_reference_pose, pose_operand{});
        p.append(code, pose_operand::of_floats(0.5f, 0.5f, 0.5f));
        // A blend is added after the scale because it asks for two poses where at most one is
        // left; the other codes already want more than the single pose pushed.
        if (code == pose_scale) p.append(pose_blend, pose_operand::of_floats(0.5f, 0.5f));
        EXPECT_FALSE(run_pose_program(p, current, pool, &result, c.reference)) << int(code);
        EXPECT_EQ(pool.taken, 0u) << int(code);
    }
}

namespace {

TEST(pose_eval, theChainCaptureAndRestoreKeepTheEndWhereTheBasePosePutIt) {
    motions ms;
    chain c(4);
    skeleton::ik_chain leg;
    leg.b0 = 1, leg.b1 = 2, leg.b2 = 3;
    leg.knee_dir = {0, 1, 0, 0};
    // The context keeps a pointer to the local leg, which therefore has to outlive the
    // evaluations.
    c.ctx.ik_chains = &leg;
    c.ctx.ik_chain_count = 1;
    const motion* bent = ms.make(4, 10, 0, {{2, about(40, 0, 0, 1), {1, 0, 0, 0}}});
    const motion* other = ms.make(4, 10, 0, {{2, about(-20, 0, 0, 1), {1, 0, 0, 0}}});
    pose_program base;
    base.record_set_mask(c.all());
    base.record_sample(c.all(), bent, 0.0f, 0);
    ASSERT_TRUE(evaluate(c, base));
    // Copied, because the evaluations in the loop overwrite the matrices. This is the end of the
    // chain in the base pose, the place the restore aims for.
    const matrix kept = c.matrices[3];
    const ik_keep_request keep[1] = {{1.0f, 1.0f, 0}};
    struct row {
        const char* what;
        float weight;
        float share;
    } rows[] = {{"restored whole", 1.0f, 1.0f}, {"restored halfway", 0.5f, 0.5f}};
    for (const row& r : rows) {
        pose_program over;
        over.record_set_mask(c.all());
        over.record_sample(c.all(), bent, 0.0f, 0);
        over.record_sample(c.all(), other, 0.0f, 0);
        // Without capture and restore, the knee goes from 40 degrees most of the way toward -20,
        // so the end clearly leaves its place. That gives the restore something to undo.
        over.record_pair(pose_blend, 0.0f, 0.8f);
        ASSERT_TRUE(evaluate(c, over));
        const matrix blended = c.matrices[3];
        pose_program rec;
        rec.record_set_mask(c.all());
        rec.record_sample(c.all(), bent, 0.0f, 0);
        rec.record_sample(c.all(), other, 0.0f, 0);
        // The capture has to come before the blend, while the bent pose is still on the stack by
        // itself; afterwards its end position could no longer be read.
        rec.record_ik_capture(keep, 1, sizeof keep[0]);
        rec.record_pair(pose_blend, 0.0f, 0.8f);
        // Comes after the blend, since it corrects the blended pose. At weight 0.5 the end should
        // lie midway between the blended and the kept position.
        rec.record_ik_apply(keep, 1, sizeof keep[0], r.weight);
        ASSERT_TRUE(evaluate(c, rec));
        // Only the position of the end is compared, with a tolerance wider than that of the plain
        // blends; its rotation is left open.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(c.matrices[3].m[3][i], blended.m[3][i] + (kept.m[3][i] - blended.m[3][i]) * r.share,
                        2e-3f)
                << r.what << " " << i;
    }
}

} // namespace
