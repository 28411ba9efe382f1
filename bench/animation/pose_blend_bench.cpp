// The pose update of a 60-bone skeleton playing a cross-fade of two whole-body motions and a motion
// on the upper half: the simple skeleton's pose entries, blended as rotations and translations and
// composed parent first, against a naive recomposition that decodes keys one at a time, makes a
// 4 x 4 matrix per motion and bone, blends the matrices, re-orthonormalises them and multiplies
// with the parent in full.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "animation/data/motion_writer.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "bench/animation/wave_motion.h"

namespace {

// Both benchmarks share one scene, built on first use, so they pose the same skeleton with the
// same playing motions, weights and times. Each checks ready() before its timed loop, then on
// every iteration writes the motion time into the playing records and computes the pose. One side
// leaves its matrices in the skeleton instance; the naive side reads the same records and fills an
// array of its own, which needs each parent to have a lower index than its children.
constexpr uint16_t bones = 60;
constexpr uint32_t frames = 90;

void add_motion(skeleton& s, const char* name, float phase) {
    add_wave_motion(s, name, phase, bones, frames);
}

// A failed step in the constructor returns early and leaves null entries in playing, so ready()
// must hold before set_time or naive_pose, which dereference all three.
struct scene {
    ref_ptr<skeleton> skel{new skeleton};
    skeleton_instance* inst = nullptr;
    simple_skeleton* sk = nullptr;
    playing_motion* playing[3] = {};
    const motion* motions[3] = {};
    const uint8_t* influence[3] = {};

    scene() {
        for (uint16_t b = 0; b < bones; ++b) {
            char name[16];
            std::snprintf(name, sizeof name, "b%u", b);
            // The parent (b - 1) / 2 gives a binary tree: bones 1 and 2 hang from bone 0 and bone
            // 59 from bone 29, so a parent is always added before its children.
            skel->add_bone(str_shared(name), b == 0 ? bone_none : uint16_t((b - 1) / 2),
                           {0.0f, 0.0f, 0.0f, 1.0f}, {0.1f, 0.0f, 0.0f, 0.0f});
        }
        uint8_t upper[bones];
        // Bones 30 to 59 get full influence and the rest none. These are exactly the leaves of the
        // tree, since the first child of bone 30 would be bone 61.
        for (uint16_t b = 0; b < bones; ++b)
            upper[b] = b >= bones / 2 ? 255 : 0;
        skel->add_bone_part(str_shared("upper"), upper);
        add_motion(*skel, "walk", 0.0f);
        add_motion(*skel, "run", 1.0f);
        add_motion(*skel, "aim", 2.0f);
        inst = new skeleton_instance(skel.get());
        sk = inst->create_simple_skeleton();
        if (!sk) return;
        const char* names[3] = {"walk", "run", "aim"};
        const uint16_t parts[3] = {bone_none, bone_none, skel->find_bone_part(str_shared("upper"))};
        for (int i = 0; i < 3; ++i) {
            playing[i] = sk->play(uint32_t(i + 1), parts[i], skel->find_motion(str_shared(names[i])),
                                  delegate(), 0, 1.0f, 1000.0f, 1000.0f);
            if (!playing[i]) return;
            motions[i] = skel->get_motion(playing[i]->m_id);
            // Null stands for full influence on every bone; otherwise naive_pose indexes this
            // table by bone.
            influence[i] = parts[i] == bone_none ? nullptr : skel->bone_part_at(parts[i])->influence.data();
        }
        playing[0]->amount = 0.6f;
        playing[1]->amount = 0.4f;
    }
    // The instance was built on skel, so it is deleted here, before the ref_ptr member lets go of
    // the skeleton.
    ~scene() { delete inst; }
    bool ready() const {
        return playing[0] && playing[1] && playing[2] && motions[0] && motions[1] && motions[2];
    }
    void set_time(float t) {
        for (playing_motion* p : playing)
            p->time_current = t;
    }
};

scene& fixture() {
    static scene s;
    return s;
}

// The naive form: one rigid 4 x 4 matrix per motion and bone from keys decoded one at a time.
matrix naive_local(const motion& m, uint16_t bone, float t) {
    const quatf q = sample_rotation_track_scalar(m.bone_track(bone, 0), t, {0.0f, 0.0f, 0.0f, 1.0f});
    const vec4f p = sample_vector_track(m.bone_track(bone, 1), t, {0.0f, 0.0f, 0.0f, 0.0f});
    return bone_local_matrix({q.x, q.y, q.z, q.w}, p);
}

// Gram-Schmidt on the first three rows: row 0 keeps its direction, row 1 loses its part along row
// 0, and row 2 is rebuilt as their cross product, so its blended value is discarded. Row 3 is left
// alone. Rows 0 and 1 must be non-zero and not parallel, or a length of zero is divided by.
void orthonormalise(matrix& m) {
    float* r0 = m.m[0];
    float* r1 = m.m[1];
    float* r2 = m.m[2];
    const float l0 = 1.0f / std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
    for (int i = 0; i < 3; ++i)
        r0[i] *= l0;
    const float d = r0[0] * r1[0] + r0[1] * r1[1] + r0[2] * r1[2];
    for (int i = 0; i < 3; ++i)
        r1[i] -= d * r0[i];
    const float l1 = 1.0f / std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    for (int i = 0; i < 3; ++i)
        r1[i] *= l1;
    r2[0] = r0[1] * r1[2] - r0[2] * r1[1];
    r2[1] = r0[2] * r1[0] - r0[0] * r1[2];
    r2[2] = r0[0] * r1[1] - r0[1] * r1[0];
}

void naive_pose(scene& s, matrix* out) {
    for (uint16_t b = 0; b < bones; ++b) {
        matrix sum{};
        float total = 0.0f;
        for (int i = 0; i < 3; ++i) {
            float w = s.playing[i]->amount * s.playing[i]->weight;
            if (s.influence[i]) w *= float(s.influence[i][b]) / 255.0f;
            // A bone outside the upper part has influence 0 for the third motion, so that motion
            // is skipped before any key is decoded.
            if (w < 0.001f) continue;
            const matrix l = naive_local(*s.motions[i], b, s.playing[i]->time_current);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    sum.m[r][c] += w * l.m[r][c];
            total += w;
        }
        // Orthonormalising would hide a wrong scale in the rotation but not in row 3, so the sum
        // is divided by the weights actually used. At least one motion must have passed the
        // threshold, or total is zero.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                sum.m[r][c] /= total;
        orthonormalise(sum);
        const uint16_t parent = s.skel->bone_at(b)->parent_id;
        out[b] = parent == bone_none ? sum : matrix_mul(sum, out[parent]);
    }
}

void pose_blend_ours(benchmark::State& state) {
    scene& s = fixture();
    if (!s.ready()) {
        state.SkipWithError("the scene did not build");
        return;
    }
    float t = 0.0f;
    for (auto _ : state) {
        s.set_time(t);
        s.sk->update_pose();
        benchmark::DoNotOptimize(s.inst->bone_matrix(bones - 1).m[3][0]);
        // The time climbs in steps of 0.0137 and restarts at 0 after the first value above 2.5,
        // about 184 poses per cycle. The baseline steps the same way.
        t = t > 2.5f ? 0.0f : t + 0.0137f;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * bones);
}

void pose_blend_baseline(benchmark::State& state) {
    scene& s = fixture();
    if (!s.ready()) {
        state.SkipWithError("the scene did not build");
        return;
    }
    // Allocated once, outside the timed loop, so the baseline is not charged for it.
    std::vector<matrix> out(bones);
    float t = 0.0f;
    for (auto _ : state) {
        s.set_time(t);
        naive_pose(s, out.data());
        benchmark::DoNotOptimize(out[bones - 1].m[3][0]);
        t = t > 2.5f ? 0.0f : t + 0.0137f;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * bones);
}

} // namespace

BENCHMARK(pose_blend_ours);
BENCHMARK(pose_blend_baseline);
