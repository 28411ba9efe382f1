/*
 * Records small pose programs by hand, compiles them, and compares the opcode bytes and operands
 * that come out with written lists. A recording goes through compile(), which lends the compiler a
 * builder, and codes() then flattens the result for one comparison. The peephole test skips the
 * recording and fills fragments directly. All motions are made with three bones to match the
 * shared mask, and compiled operands carry the address of the motion, so the list that made it has
 * to live as long as they are looked at.
 */
#include "animation/pose/pose_program.h"

#include <vector>

#include "animation/data/motion.h"
#include "animation/tests/pose/pose_fixture.h"

#include <gtest/gtest.h>

namespace {

using pose_fixture::about;
using pose_fixture::motions;

std::vector<uint8_t> codes(const pose_program& p) {
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < p.size(); ++k)
        out.push_back(p.code(k));
    return out;
}

std::vector<uint8_t> codes(const pose_fragment& f) {
    return std::vector<uint8_t>(f.ops, f.ops + f.count);
}

anim_bone_mask bones(std::initializer_list<uint32_t> list) {
    anim_bone_mask m;
    for (uint32_t b : list)
        m.set(b);
    return m;
}

// Hands back the compiler's own result, which is not the code count: 5 for the six codes 7 1 2 1 2
// 11, and 2 for 7 1 2. Zero comes back both for a rejected recording and for one that holds just a
// mask; out.overflowed() tells the two apart.
uint32_t compile(const pose_program& rec, pose_program& out) {
    pose_program_builder b;
    const uint32_t n = compile_pose_program(rec, b, out);
    b.clear();
    return n;
}

const anim_bone_mask all3 = anim_bone_mask::first(3);

} // namespace

TEST(pose_program, compilesABlendOfTwoSamplesAndABoneMaskedLayer) {
    motions ms;
    const motion* a = ms.make(3, 10, motion_flag_looped, {{0, about(10, 0, 0, 1)}, {1, about(20, 0, 0, 1)}});
    const motion* b = ms.make(3, 10, motion_flag_looped, {{1, about(30, 0, 0, 1)}, {2, about(40, 0, 0, 1)}});
    pose_program rec, out;
    rec.record_set_mask(all3);
    rec.record_sample(all3, a, 0.1f, pose_sample_looped);
    rec.record_sample(all3, b, 0.1f, pose_sample_looped);
    rec.record_pair(pose_blend, 0.0f, 0.3f);
    EXPECT_EQ(compile(rec, out), 5u);
    // Code 7 switches the mask, each sample becomes the pair 1 and 2 (the bones with tracks, then
    // the motion), and 11 is the blend. An operand shares the index of its code, so operand 2
    // belongs to the first motion and operand 5 to the blend.
    EXPECT_EQ(codes(out), (std::vector<uint8_t>{7, 1, 2, 1, 2, 11}));
    EXPECT_EQ(out.operand(0).mask(), all3) << "the recording's all-bones mask comes first";
    EXPECT_EQ(out.operand(1).mask(), bones({0, 1})) << "the bones the motion has tracks for";
    EXPECT_EQ(out.operand(2).ptr(), a);
    // The word packs the frame in its low 16 bits and the fraction in the high 16; at 30 frames a
    // second 0.1 s gives 0.1 * 30 = 3.
    EXPECT_EQ(out.operand(2).w[0] & 0xFFFFu, 3u) << "0.1 s is frame 3";
    EXPECT_EQ(out.operand(3).mask(), bones({1, 2}));
    EXPECT_FLOAT_EQ(out.operand(5).f(1), 0.3f);

    const anim_bone_mask upper = bones({0, 1}), lower = bones({2});
    pose_program layered, compiled;
    layered.record_set_mask(all3);
    // This switch directly follows the one to all3, so just the later survives: the compiled
    // program opens with a single 7 carrying the upper mask, and all3 returns as the merge's own
    // operand 6.
    layered.record_set_mask(upper);
    layered.record_sample(upper, a, 0.0f, 0);
    layered.record_set_mask(lower);
    layered.record_sample(lower, b, 0.0f, 0);
    layered.record_merge(all3);
    compile(layered, compiled);
    EXPECT_EQ(codes(compiled), (std::vector<uint8_t>{7, 1, 2, 7, 1, 2, 8}));
    EXPECT_EQ(compiled.operand(0).mask(), upper);
    EXPECT_EQ(compiled.operand(3).mask(), lower);
    EXPECT_EQ(compiled.operand(6).mask(), all3);
}

TEST(pose_program, samplesPickTheFrameAndFractionByLoopAndDirection) {
    struct row {
        uint32_t frames;
        uint16_t motion_flags;
        uint32_t sample_flags;
        float t;
        uint32_t frame;
        uint32_t fraction; // of 65535
    } rows[] = {
        {10, 0, 0, 0.3f, 9, 0},                          // 9 + 1 is not below 10: the last frame, whole
        {10, 0, 0, 0.25f, 7, 32767},                     // frame 7, half way
        {10, 0, pose_sample_looped, 0.5f, 5, 0},         // 15 wraps to 5
        {10, motion_flag_looped, 0, 0.5f, 0, 0},         // a looped motion past its end: the first frame
        {30, 0, pose_sample_reversed, 0.25f, 22, 32767}, // sampled at 0.75 s
        {10, 0, 0, -1.0f, 0, 0},
        {10, 0, pose_sample_looped, 1e21f, 0, 0}, // past the frame counter: its frame whole
    };
    motions ms;
    for (const row& r : rows) {
        const motion* m = ms.make(3, r.frames, r.motion_flags, {{0, about(10, 1, 0, 0)}});
        pose_program rec, out;
        rec.record_set_mask(all3);
        rec.record_sample(all3, m, r.t, r.sample_flags);
        ASSERT_EQ(compile(rec, out), 2u) << r.t;
        ASSERT_EQ(codes(out), (std::vector<uint8_t>{7, 1, 2})) << r.t;
        EXPECT_EQ(out.operand(2).w[0] & 0xFFFFu, r.frame) << r.frames << " frames at " << r.t;
        EXPECT_NEAR(double(out.operand(2).w[0] >> 16), double(r.fraction), 2.0) << r.frames << " at " << r.t;
    }
}

TEST(pose_program, aSampleOutsideTheRequestedBonesIsAConstantPoseAndAnAddedOneVanishes) {
    motions ms;
    const motion* base = ms.make(3, 10, 0, {{0, about(10, 1, 0, 0)}});
    const motion* other = ms.make(3, 10, 0, {{2, about(10, 1, 0, 0)}});
    const anim_bone_mask first = bones({0, 1});
    for (const bool additive : {false, true}) {
        pose_program rec, out;
        rec.record_set_mask(first);
        // The motion has a track for bone 2 alone and the mask asks for 0 and 1, so no track is
        // left to sample. The flag decides what replaces it: code 5 for a plain sample, code 6 for
        // an additive one, which adds nothing.
        rec.record_sample(first, other, 0.0f, additive ? uint32_t(pose_sample_additive) : 0u);
        compile(rec, out);
        EXPECT_EQ(codes(out), (std::vector<uint8_t>{7, uint8_t(additive ? 6 : 5)})) << additive;
    }
    pose_program rec, out;
    rec.record_set_mask(first);
    rec.record_sample(first, base, 0.0f, 0);
    rec.record_sample(first, other, 0.0f, pose_sample_additive);
    rec.record_pair(pose_add_to_lower, 1.0f, 1.0f);
    compile(rec, out);
    EXPECT_EQ(codes(out), (std::vector<uint8_t>{7, 1, 2})) << "the empty layer is gone";
}

TEST(pose_program, weightsAndBlendWeightsNearZeroOrOneAreShortCut) {
    motions ms;
    const motion* a = ms.make(3, 10, 0, {{0, about(10, 1, 0, 0)}});
    const motion* b = ms.make(3, 10, 0, {{0, about(50, 1, 0, 0)}});
    // Weights within about 0.001 of zero or one are cut short: 1.0004 is dropped as a full weight,
    // 0.9989 is 0.0011 short and keeps its code 16, and 0.0009 of either sign turns the whole
    // input into code 6.
    struct weight_row {
        float w;
        bool masked;
        std::vector<uint8_t> want;
    } weights[] = {
        {1.0004f, false, {7, 1, 2}}, {0.9989f, false, {7, 1, 2, 16}}, {0.0009f, false, {7, 6}},
        {-0.0009f, false, {7, 6}},   {0.0009f, true, {7, 6}},
    };
    for (const weight_row& r : weights) {
        pose_program rec, out;
        rec.record_set_mask(all3);
        if (r.masked) {
            // A merge's inputs begin with their mask switch: a zero weight keeps it.
            const anim_bone_mask m = bones({0});
            rec.record_set_mask(m);
            rec.record_sample(m, a, 0.0f, 0);
            rec.record_set_mask(bones({1, 2}));
            rec.record_sample(bones({1, 2}), b, 0.0f, 0);
            rec.record_merge(all3);
            rec.record_weight(r.w);
            compile(rec, out);
            EXPECT_EQ(codes(out), (std::vector<uint8_t>{7, 6})) << r.w;
            EXPECT_EQ(out.operand(0).mask(), all3);
            continue;
        }
        rec.record_sample(all3, a, 0.0f, 0);
        rec.record_weight(r.w);
        compile(rec, out);
        EXPECT_EQ(codes(out), r.want) << r.w;
    }
    struct blend_row {
        float w1;
        std::vector<uint8_t> want;
        // The motion operand 2 must point at. The codes can't tell a blend cut down to its first
        // input from one cut down to its second, since both leave 7 1 2.
        const motion* first;
    } blends[] = {
        {0.0005f, {7, 1, 2}, a},
        {0.9995f, {7, 1, 2}, b},
        {0.5f, {7, 1, 2, 1, 2, 11}, a},
    };
    for (const blend_row& r : blends) {
        pose_program rec, out;
        rec.record_set_mask(all3);
        rec.record_sample(all3, a, 0.0f, 0);
        rec.record_sample(all3, b, 0.0f, 0);
        rec.record_pair(pose_blend, 0.0f, r.w1);
        compile(rec, out);
        EXPECT_EQ(codes(out), r.want) << r.w1;
        EXPECT_EQ(out.operand(2).ptr(), r.first) << r.w1;
    }
}

TEST(pose_program, theSevenPeepholeRulesRewriteAFragment) {
    // Each row is a fragment before and after. Code 6 is neutral, so scaling it with 16 changes
    // nothing and adding it with 10 leaves the other input alone, while 9 over two plain constants
    // (5 5 9) has to stay. The last row needs two rules in one call and must not disturb the 1 2
    // at its start.
    struct row {
        std::vector<uint8_t> in, out;
    } rows[] = {
        {{7, 7, 2}, {7, 2}},       {{6, 16}, {6}},
        {{6, 6, 14}, {6}},         {{6, 6, 15}, {6}},
        {{5, 5, 11}, {5}},         {{5, 5, 9}, {5, 5, 9}},
        {{2, 6, 10}, {2}},         {{6, 5, 9}, {5}},
        {{2, 6, 17, 10, 18}, {2}}, {{1, 2, 7, 7, 6, 16}, {1, 2, 7, 6}},
    };
    for (const row& r : rows) {
        pose_fragment f;
        for (uint8_t c : r.in) {
            f.ops[f.count] = c;
            f.operands[f.count] = pose_operand::of_floats(float(f.count));
            ++f.count;
        }
        peephole_optimize(f);
        EXPECT_EQ(codes(f), r.out) << int(r.in[0]) << " " << int(r.in[1]);
    }
    // The later mask switch is the one kept, with its operand.
    pose_fragment f;
    const uint8_t in[3] = {7, 7, 2};
    for (uint8_t i = 0; i < 3; ++i) {
        f.ops[i] = in[i];
        // Masks {0}, {1} and {2} mark the three slots, so the mask {1} left in slot 0 proves that
        // the second switch won and brought its operand along.
        f.operands[i] = pose_operand::of_mask(bones({i}));
    }
    f.count = 3;
    peephole_optimize(f);
    ASSERT_EQ(f.count, 2u);
    EXPECT_EQ(f.operands[0].mask(), bones({1}));
}

TEST(pose_program, aMergeOfFragmentsCarryingItsMaskAddsNoSwitch) {
    motions ms;
    const motion* a = ms.make(3, 10, 0, {{0, about(10, 1, 0, 0)}});
    pose_program rec, out;
    rec.record_set_mask(all3);
    rec.record_sample(all3, a, 0.0f, 0);
    rec.record_sample(all3, a, 0.0f, 0);
    rec.record_merge(all3);
    compile(rec, out);
    EXPECT_EQ(codes(out), (std::vector<uint8_t>{7, 1, 2, 1, 2, 8}));
}

TEST(pose_program, boundsAndMalformedRecordingsFailInsteadOfOverrunning) {
    motions ms;
    const motion* a = ms.make(3, 10, 0, {{0, about(10, 1, 0, 0)}});
    {
        pose_program rec;
        for (uint32_t i = 0; i < pose_program::max_ops; ++i)
            ASSERT_TRUE(rec.record_weight(0.5f));
        EXPECT_FALSE(rec.record_weight(0.5f));
        EXPECT_FALSE(rec.record_sample(all3, a, 0.0f, 0));
        EXPECT_TRUE(rec.overflowed());
        EXPECT_EQ(rec.size(), pose_program::max_ops);
    }
    struct row {
        const char* what;
        // Samples recorded before the combining code is appended. A valid recording ends with
        // exactly one pose, so a row fails through too few inputs or through poses that nothing
        // combines.
        int pushes;
        uint8_t combine;
        int combines;
    } rows[] = {
        {"a blend with one input", 1, pose_blend, 1}, {"a blend3 with two", 2, pose_blend3, 1},
        {"a weight over nothing", 0, pose_weight, 1}, {"two poses left", 2, 0, 0},
        {"thirteen pending poses", 13, 0, 0},
    };
    for (const row& r : rows) {
        pose_program rec, out;
        rec.record_set_mask(all3);
        for (int i = 0; i < r.pushes; ++i)
            rec.record_sample(all3, a, 0.0f, 0);
        for (int i = 0; i < r.combines; ++i)
            rec.append(r.combine, pose_operand::of_floats(0.5f, 0.5f, 0.5f));
        EXPECT_EQ(compile(rec, out), 0u) << r.what;
        EXPECT_TRUE(out.empty()) << r.what;
        EXPECT_TRUE(out.overflowed()) << r.what;
    }
    // A fragment passing 640 operations: 639 scales on one sample.
    pose_program rec, out;
    rec.record_set_mask(all3);
    rec.record_sample(all3, a, 0.0f, 0);
    // A sample takes two codes, 1 and 2, so 638 weights fill the 640 and the 639th passes it.
    for (int i = 0; i < 700; ++i)
        rec.record_weight(0.5f);
    EXPECT_EQ(compile(rec, out), 0u);
    EXPECT_TRUE(out.overflowed());
    // Nothing recorded but the mask: nothing to run, and nothing wrong.
    pose_program only_mask, none;
    only_mask.record_set_mask(all3);
    EXPECT_EQ(compile(only_mask, none), 0u);
    EXPECT_FALSE(none.overflowed());
}
