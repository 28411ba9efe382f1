// Pose triples: a rotation quaternion (x, y, z, w), a translation and a third vector of four lanes
// each, 16-byte aligned; the identity is (0, 0, 0, 1), 0, 0. These are the small operations the
// graph nodes, the pose programs, the dynamic bones and the IK passes share, so that every caller
// computes exactly the same values. Normalisation is the processor's reciprocal square root
// estimate refined by one Newton step. Pure functions on caller data: any thread.
#pragma once

#include "core/math/quaternion.h"
#include "core/math/vec_types.h"

struct alignas(16) pose_triple {
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f translation{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f third{0.0f, 0.0f, 0.0f, 0.0f};
};

// All four components times the refined reciprocal length; a zero quaternion gives the identity.
quatf pose_normalize_fast(const quatf& q);

// a blended toward b by t: the rotation on a's hemisphere and normalised, the vectors linear.
void pose_lerp(pose_triple& out, const pose_triple& a, const pose_triple& b, float t);
// base advanced by the delta scaled by k: the delta's rotation raised to k by the fifth-order
// series of sin (k asin a) and applied before base, the vectors added k times.
void pose_advance(pose_triple& out, const pose_triple& base, const pose_triple& delta, float k);
// q' = q (x) r; p' = p + v rotated by q (the fourth lane p.w).
void qt_combine_rt(quatf& out_q, vec4f& out_p, const quatf& q, const vec4f& p, const quatf& r,
                   const vec4f& v);
