// One pose of a 64-bone body from two keyed motions blended half way and an additive layer on top:
// the recorded pose program compiled and evaluated with the local pose turned into model matrices,
// against a scalar per-bone evaluator that decodes each key one at a time, interpolates the
// rotations spherically and multiplies one 4 x 4 per bone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_writer.h"
#include "animation/pose/pose_eval.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/quaternion.h"

namespace {

// Both benchmarks pose one shared body at the same sequence of times and write into the same
// matrix array. One records a short program of samples and pair operations on each iteration and
// evaluates it through the context; the other applies the same blend factors bone by bone. The
// body's motions are written to a memory buffer and loaded from it, so ok() must be checked before
// either loop starts.
constexpr uint32_t bones = 64;
constexpr uint32_t frames = 60;

// Returns null when writing fails, and otherwise whatever the loader returns. The caller owns the
// motion and hands it to motion::release, as the destructor of body does.
motion* keyed_motion(float phase, float amplitude, uint16_t flags) {
    motion_desc d;
    d.bone_count = bones;
    d.frame_count = frames;
    d.flags = flags;
    for (uint32_t b = 0; b < bones; ++b) {
        motion_bone_desc bd;
        bd.bone = uint16_t(b);
        bd.rotation.kind = track_rotation;
        bd.rotation.hemisphere = true;
        // Keys fall on frames 0, 3, ... 60, which makes 21 per bone, with both end frames keyed.
        for (uint32_t f = 0; f <= frames; f += 3) {
            const float a = 0.07f * float(f) + 0.3f * float(b) + phase;
            const float x = std::sin(a) * amplitude, y = std::cos(a * 0.7f) * amplitude, z = 0.2f * amplitude;
            // Solving for w makes each key a unit quaternion. At the largest amplitude used, 0.6,
            // x, y and z contribute at most 0.36 + 0.36 + 0.0144, so w stays above 0.5 and the
            // clamp at zero is not reached.
            const float w = std::sqrt(std::fmax(0.0f, 1.0f - x * x - y * y - z * z));
            bd.rotation.times.push_back(float(f));
            for (float v : {x, y, z, w})
                bd.rotation.values.push_back(v);
        }
        // A constant track gets a single value of three components and no key times.
        bd.translation.kind = track_constant;
        bd.translation.comps = 3;
        for (float v : {b ? 0.1f : 0.0f, 0.02f * phase, 0.0f})
            bd.translation.values.push_back(v);
        d.bones.push_back(static_cast<motion_bone_desc&&>(bd));
    }
    u_vector32<uint8_t> file;
    if (!motion_write(d, file)) return nullptr;
    return motion::load(file.data(), file.size(), "bench");
}

// The context points at arrays inside this same object, so a body must not be copied or moved once
// built. The arrays have 128 entries, but only the first 64 are filled.
struct body {
    motion* walk = keyed_motion(0.0f, 0.5f, motion_flag_looped);
    motion* run = keyed_motion(1.0f, 0.6f, motion_flag_looped);
    motion* lean = keyed_motion(2.0f, 0.2f, motion_flag_looped | motion_flag_delta);
    bone_transform reference[128];
    uint8_t parents[128];
    uint8_t order[128];
    matrix matrices[128];
    bone_transform output[128];
    uint32_t count = 0;
    pose_eval_context ctx;

    body() {
        for (uint32_t b = 0; b < bones; ++b) {
            reference[b].translation = {b ? 0.1f : 0.0f, 0.0f, 0.0f, 0.0f};
            // A spine with limbs: every fourth bone starts a new branch from the root's child.
            parents[b] = b == 0 ? uint8_t(255) : uint8_t(b % 4 == 1 ? 1 : b - 1);
            order[b] = uint8_t(b);
        }
        // The rule in the loop makes bone 1 its own parent, since 1 % 4 == 1, so it is put back
        // under the root here. Otherwise the baseline would compose bone 1 with its own matrix
        // from the previous pose. The other bones already have lower-numbered parents: 2 has 1, 4
        // has 3, 5 has 1 and 6 has 5.
        parents[1] = 0;
        ctx.parents = parents;
        ctx.order = order;
        ctx.reference = reference;
        ctx.bone_matrices = matrices;
        ctx.bone_count = bones;
        ctx.output = output;
        ctx.output_count = &count;
    }
    ~body() {
        motion::release(walk);
        motion::release(run);
        motion::release(lean);
    }
    bool ok() const { return walk && run && lean; }
};

body& fixture() {
    static body b;
    return b;
}

// The times run from 0 to 96 * 0.0191, about 1.83, and repeat every 97 iterations, the same for
// both benchmarks.
float time_of(uint64_t i) {
    return float(i % 97) * 0.0191f;
}

void pose_program_ours(benchmark::State& state) {
    body& f = fixture();
    if (!f.ok()) {
        state.SkipWithError("the motions did not load");
        return;
    }
    const anim_bone_mask all = anim_bone_mask::first(bones);
    pose_program rec;
    uint64_t i = 0;
    for (auto _ : state) {
        const float t = time_of(i++);
        // The recorder is reused across iterations, so it has to be emptied or each pose would
        // append to the last. Recording is inside the timed loop and counts towards the result.
        rec.clear();
        rec.record_set_mask(all);
        rec.record_sample(all, f.walk, t, pose_sample_looped);
        rec.record_sample(all, f.run, t, pose_sample_looped);
        // The order of records matters: this pair follows the two samples it blends, and the
        // additive pair follows the lean sample. The factors 0.5 and 0.7 must match those in the
        // baseline.
        rec.record_pair(pose_blend, 0.0f, 0.5f);
        rec.record_sample(all, f.lean, t, pose_sample_looped | pose_sample_additive);
        rec.record_pair(pose_add_to_lower, 1.0f, 0.7f);
        evaluate_pose_program(f.ctx, rec, nullptr, anim_bone_mask{});
        benchmark::DoNotOptimize(f.matrices[bones - 1]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * bones);
}

// Spherical interpolation by angles: the textbook form.
quatf slerp(const quatf& a, quatf b, float t) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation, so a negative dot product flips b to interpolate along the
    // shorter arc.
    if (d < 0.0f) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    // Nearly equal rotations make sin(th) approach zero, so they are blended linearly and
    // normalised instead of being divided by it.
    if (d > 0.9995f) {
        quatf r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
        const float n = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
        return {r.x / n, r.y / n, r.z / n, r.w / n};
    }
    const float th = std::acos(d), s = std::sin(th);
    // With d = 0.5 and t = 0.5, th is 60 degrees and both factors are sin 30 / sin 60, about
    // 0.577, which gives a result of unit length.
    const float ka = std::sin((1.0f - t) * th) / s, kb = std::sin(t * th) / s;
    return {ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w};
}

// The delta's angle scaled by k with the trigonometric functions.
quatf scale_angle(const quatf& q, float k) {
    const float v = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // Without a measurable axis the division by v below would break down, so the identity is
    // returned.
    if (v < 1e-7f) return {0.0f, 0.0f, 0.0f, 1.0f};
    // For a 90 degree turn v and w are both 0.707, so the half angle is 45 degrees; k = 0.7 makes
    // it 31.5, a turn of 63 degrees.
    const float half = std::atan2(v, q.w) * k;
    const float s = std::sin(half) / v;
    return {q.x * s, q.y * s, q.z * s, std::cos(half)};
}

void pose_program_baseline(benchmark::State& state) {
    body& f = fixture();
    if (!f.ok()) {
        state.SkipWithError("the motions did not load");
        return;
    }
    const quatf id{0.0f, 0.0f, 0.0f, 1.0f};
    const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
    uint64_t i = 0;
    for (auto _ : state) {
        const float t = time_of(i++);
        for (uint32_t b = 0; b < bones; ++b) {
            const quatf qa = sample_rotation_track_scalar(f.walk->bone_track(b, 0), t, id);
            const quatf qb = sample_rotation_track_scalar(f.run->bone_track(b, 0), t, id);
            const quatf qd = sample_rotation_track_scalar(f.lean->bone_track(b, 0), t, id);
            const vec4f ta = sample_vector_track(f.walk->bone_track(b, 1), t, zero);
            const vec4f tb = sample_vector_track(f.run->bone_track(b, 1), t, zero);
            const vec4f td = sample_vector_track(f.lean->bone_track(b, 1), t, zero);
            // Quaternion products do not commute, so the scaled delta has to stay on the left of
            // the blended base.
            const quatf q = quat_mul(scale_angle(qd, 0.7f), slerp(qa, qb, 0.5f));
            const vec4f p{(ta.x + tb.x) * 0.5f + td.x * 0.7f, (ta.y + tb.y) * 0.5f + td.y * 0.7f,
                          (ta.z + tb.z) * 0.5f + td.z * 0.7f, 0.0f};
            const matrix local = bone_local_matrix({q.x, q.y, q.z, q.w}, p, false);
            const uint8_t parent = f.parents[b];
            // Walking the bones by index works because each parent's matrix was already written in
            // this pass; 255 marks the root.
            f.matrices[b] = parent == 255 ? local : matrix_mul(local, f.matrices[parent]);
        }
        benchmark::DoNotOptimize(f.matrices[bones - 1]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * bones);
}

} // namespace

BENCHMARK(pose_program_ours);
BENCHMARK(pose_program_baseline);
