/*
 * Combines two inputs' root poses, movements, move records and path points. The root functions
 * first sort by kind: a delta paired with an absolute is applied on top of it, while two of a kind
 * are interpolated by the second weight, or added in add mode if both are deltas. When one of two
 * like inputs produced nothing, the other is scaled by its own weight. A false return means there
 * was nothing to build a result from, and the pose or point output is left untouched.
 */
#include "animation/graph/root_blend.h"

#include <cmath>

#include "animation/graph/move_ideal.h"

namespace {

// The bound is strict: 0.9995 counts as one, 0.998 does not and is scaled.
bool counts_one(float w) {
    return std::fabs(w - 1.0f) < 0.001f;
}
bool counts_zero(float w) {
    return std::fabs(w) < 0.001f;
}

// One input alone with its own weight: a copy at 1, the identity at 0, scaled between.
void single_root_pose(pose_triple& out, const pose_triple& p, float w) {
    if (counts_one(w)) {
        out = p;
    } else if (counts_zero(w)) {
        out = pose_triple{};
    } else {
        // In this branch out keeps the third vector it came with, while the copy and identity
        // branches replace it.
        const vec4f third = out.third;
        scale_root_pose(out, p, w);
        out.third = third;
    }
}

void lerp_rotation_translation(pose_triple& out, const pose_triple& a, const pose_triple& b, float w) {
    const vec4f third = out.third;
    lerp_root_pose(out, a, b, w);
    out.third = third;
}

bool holds_target(const move_ideal* r) {
    return r && (r->flags & move_flag_valid);
}
// Either flag is enough. Such a record is copied as a unit by blend_root_motion, not mixed with
// the other.
bool taken_whole(const move_ideal* r) {
    return r && (r->flags & (move_flag_initialised | move_flag_fit));
}

void lerp_triple_whole(pose_triple& out, const pose_triple& a, const pose_triple& b, float w) {
    pose_lerp(out, a, b, w);
}

// The five root poses and the three scalars blended; flags, start and targets from the first.
void interpolate_record(move_ideal& out, const move_ideal& a, const move_ideal& b, float w) {
    // out must not be the same record as b, which this copy would overwrite before it is read. The
    // scalars below are linear: progress 0.2 and 0.6 at w 0.25 give 0.3.
    out = a;
    lerp_triple_whole(out.entry, a.entry, b.entry, w);
    lerp_triple_whole(out.at_from, a.at_from, b.at_from, w);
    lerp_triple_whole(out.at_progress, a.at_progress, b.at_progress, w);
    lerp_triple_whole(out.at_to, a.at_to, b.at_to, w);
    lerp_triple_whole(out.at_end, a.at_end, b.at_end, w);
    out.progress = a.progress + (b.progress - a.progress) * w;
    out.jump_from = a.jump_from + (b.jump_from - a.jump_from) * w;
    out.jump_to = a.jump_to + (b.jump_to - a.jump_to) * w;
}

// Also serves two absolute inputs. With both produced, w2 alone sets the mix and w1 is ignored.
bool blend_two_deltas(pose_triple& out, const pose_triple& d1, float w1, bool produced1,
                      const pose_triple& d2, float w2, bool produced2) {
    if (!produced1 && !produced2) return false;
    if (produced1 && produced2)
        lerp_rotation_translation(out, d1, d2, w2);
    else if (produced1)
        single_root_pose(out, d1, w1);
    else
        single_root_pose(out, d2, w2);
    return true;
}

} // namespace

// With count 2, points 2 and 3 become zero; with count 0, all four do.
void path_point_set::fill_up() {
    for (uint32_t i = count; i < 4; ++i)
        points[i] = {0.0f, 0.0f, 0.0f, 0.0f};
    count = 4;
}

// The vector part's length s is the sine of the half angle. At w 1 the higher terms cancel and f
// equals s; at w 0 the result has no rotation. For s 0.6 and w 0.5, f is about 0.3156, where the
// exact sine is 0.3162.
quatf scale_rotation(const quatf& q, float w) {
    const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const float s3 = s * s * s, s5 = s3 * s * s;
    const float w3 = w * w * w, w5 = w3 * w * w;
    const float f = w * s + (w - w3) * s3 * 0.16666667f +
                    (3.0f * 0.025f * w - w3 * 0.083333336f + w5 * 0.008333334f) * s5;
    // The small addend avoids dividing zero by zero for a rotation with no vector part.
    const float k = f / (s + 1.1920929e-07f);
    // Rebuilds the scalar part for unit length; the absolute value keeps the root real if rounding
    // takes f just past 1.
    float nw = std::sqrt(std::fabs(1.0f - f * f));
    if (q.w < 0.0f) nw = -nw;
    return {q.x * k, q.y * k, q.z * k, nw};
}

void scale_root_pose(pose_triple& out, const pose_triple& p, float w) {
    out.rotation = scale_rotation(p.rotation, w);
    out.translation = p.translation * w;
}

// All three results are computed before out is written, so out may be base or delta itself. Unlike
// lerp_root_pose, this also advances the third vector.
void apply_root_delta(pose_triple& out, const pose_triple& base, const pose_triple& delta, float w) {
    const quatf r = pose_normalize_fast(quat_mul(scale_rotation(delta.rotation, w), base.rotation));
    const vec4f t = base.translation + delta.translation * w;
    const vec4f e = base.third + delta.third * w;
    out.rotation = r;
    out.translation = t;
    out.third = e;
}

void lerp_root_pose(pose_triple& out, const pose_triple& a, const pose_triple& b, float w) {
    quatf q = b.rotation;
    // q and -q are the same rotation. Flipping b when the dot product is negative makes the blend
    // take the shorter way and keeps the sum from cancelling towards zero.
    if (a.rotation.x * q.x + a.rotation.y * q.y + a.rotation.z * q.z + a.rotation.w * q.w < 0.0f)
        q = {-q.x, -q.y, -q.z, -q.w};
    const float k = 1.0f - w;
    const quatf& p = a.rotation;
    const vec4f t = a.translation + (b.translation - a.translation) * w;
    out.rotation =
        pose_normalize_fast({k * p.x + w * q.x, k * p.y + w * q.y, k * p.z + w * q.z, k * p.w + w * q.w});
    out.translation = t;
}

// The source is the absolute pose. Without it the result is false even if the delta was produced,
// as there is nothing to apply the delta to.
bool copy_or_blend_root_pose(pose_triple& out, const pose_triple& source, bool produced,
                             const pose_triple& other, float weight, bool other_produced) {
    if (!produced) return false;
    if (other_produced && weight >= 1e-7f)
        apply_root_delta(out, source, other, weight);
    else
        out = source;
    return true;
}

// In the mixed cases the absolute input's weight is not used; the delta's weight alone says how
// much of it is applied.
bool blend_root_pose(pose_triple& out, const pose_triple& first, float w1, bool produced1, bool delta1,
                     const pose_triple& second, float w2, bool produced2, bool delta2) {
    if (delta1 && !delta2) return copy_or_blend_root_pose(out, second, produced2, first, w1, produced1);
    if (!delta1 && delta2) return copy_or_blend_root_pose(out, first, produced1, second, w2, produced2);
    return blend_two_deltas(out, first, w1, produced1, second, w2, produced2);
}

bool blend_root_pose_add_mode(pose_triple& out, const pose_triple& first, float w1, bool produced1,
                              bool delta1, const pose_triple& second, float w2, bool produced2, bool delta2) {
    if (!delta1 || !delta2)
        return blend_root_pose(out, first, w1, produced1, delta1, second, w2, produced2, delta2);
    if (!produced1 && !produced2) return false;
    if (produced1 && produced2) {
        // The scaled second rotation stands on the right of the product here, while
        // apply_root_delta puts the delta on the left. Translations 3 and 2 with w2 0.5 give 4.
        const quatf r = quat_mul(first.rotation, scale_rotation(second.rotation, w2));
        out.translation = first.translation + second.translation * w2;
        out.rotation = r;
    } else if (produced1) {
        single_root_pose(out, first, w1);
    } else {
        single_root_pose(out, second, w2);
    }
    return true;
}

// The record and the movement are settled separately. When both inputs are deltas, out_record is
// left as it was.
bool blend_root_motion(const pose_triple& d1, const move_ideal* r1, float w1, bool produced1, bool delta1,
                       const pose_triple& d2, const move_ideal* r2, float w2, bool produced2, bool delta2,
                       pose_triple& out, move_ideal* out_record) {
    if (delta1 != delta2) {
        const bool first_absolute = !delta1;
        const pose_triple& abs_d = first_absolute ? d1 : d2;
        const pose_triple& del_d = first_absolute ? d2 : d1;
        const move_ideal* abs_r = first_absolute ? r1 : r2;
        const bool abs_produced = first_absolute ? produced1 : produced2;
        const bool del_produced = first_absolute ? produced2 : produced1;
        const float del_w = first_absolute ? w2 : w1;
        // Copied before the produced test, so the record can be filled in even when the function
        // returns false.
        if (holds_target(abs_r) && out_record) *out_record = *abs_r;
        if (!abs_produced) return false;
        if (!del_produced)
            out = abs_d;
        else
            apply_root_delta(out, abs_d, del_d, del_w);
        return true;
    }
    if (!delta1 && out_record) {
        // Both absolute: the record first.
        if (!holds_target(r1)) {
            // Without a valid first record the second is taken as it is, valid or not; if it is
            // null too, out_record stays unchanged.
            if (r2) *out_record = *r2;
        } else if (holds_target(r2)) {
            // A tie goes to the first: at w2 0.5 r1 is the heavier, at 0.7 r2 is. The heavier
            // record is tried first for being taken whole, then the lighter, and interpolation is
            // left for when neither qualifies.
            const bool second_heavier = w2 > 0.5f;
            const move_ideal* heavy = second_heavier ? r2 : r1;
            const move_ideal* light = second_heavier ? r1 : r2;
            if (taken_whole(heavy))
                *out_record = *heavy;
            else if (taken_whole(light))
                *out_record = *light;
            else
                interpolate_record(*out_record, *r1, *r2, w2);
        } else {
            *out_record = *r1;
        }
    }
    return blend_two_deltas(out, d1, w1, produced1, d2, w2, produced2);
}

namespace {
bool single_path_points(const path_point_set& p, float w, path_point_set& out) {
    if (counts_one(w)) {
        out = p;
    } else if (!counts_zero(w)) {
        // Scales all four points whatever p.count says, so a shorter set should go through fill_up
        // first. The plain copy at weight one keeps p's own count.
        for (uint32_t i = 0; i < 4; ++i)
            out.points[i] = p.points[i] * w;
        out.count = 4;
    } else {
        out.count = 0;
        out.fill_up();
    }
    return true;
}
} // namespace

// Interpolates from a to b by w2 when both produced: coordinates 2 and 4 at w2 0.5 give 3.
bool blend_path_points(const path_point_set& a, float w1, bool produced1, const path_point_set& b, float w2,
                       bool produced2, path_point_set& out) {
    if (!produced1 && !produced2) return false;
    if (produced1 && produced2) {
        for (uint32_t i = 0; i < 4; ++i)
            out.points[i] = a.points[i] + (b.points[i] - a.points[i]) * w2;
        out.count = 4;
        return true;
    }
    return produced1 ? single_path_points(a, w1, out) : single_path_points(b, w2, out);
}

// Keeps a in full and adds b scaled by w2: the same 2 and 4 at w2 0.5 give 4. A lone input is
// treated as in blend_path_points.
bool add_path_points(const path_point_set& a, float w1, bool produced1, const path_point_set& b, float w2,
                     bool produced2, path_point_set& out) {
    if (!produced1 && !produced2) return false;
    if (produced1 && produced2) {
        for (uint32_t i = 0; i < 4; ++i)
            out.points[i] = a.points[i] + b.points[i] * w2;
        out.count = 4;
        return true;
    }
    return produced1 ? single_path_points(a, w1, out) : single_path_points(b, w2, out);
}
