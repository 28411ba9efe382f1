// Quaternions and rigid transforms.
//
// A quaternion is four floats x, y, z, w. (x) below is the Hamilton product, q* the conjugate
// (-x, -y, -z, w); rotating a vector v by q means q* (x) (v, 0) (x) q, which for row-vector matrices
// is v * matrix_from_quat (q). A rigid transform is a rotation q, an offset p and a third vector e
// that composes by addition.
#pragma once

#include "core/math/vec_types.h"

struct quatf {
    float x, y, z, w;
};

quatf quat_mul(const quatf& a, const quatf& b);
inline quatf quat_conj(const quatf& q) {
    return {-q.x, -q.y, -q.z, q.w};
}
// q* (x) v (x) q, with v taken as a quaternion (its w is kept for a unit q).
vec4f quat_rotate(const quatf& q, const vec4f& v);

// The quaternion of the rotation in the upper 3 x 3 of rows (rows[i][j]: element j of row i),
// computed in double precision. s is added under every root (1 for a pure rotation). When the trace
// is not positive the candidates x, y, z are tried in the order the diagonal suggests and the first
// whose root exceeds threshold is used; when none does, out is left unchanged. Callers pass 0.1.
void quat_from_matrix(quatf& out, const float (*rows)[4], float threshold, float s);
// The same with s = the cube root of the determinant of the upper 3 x 3.
void quat_from_scaled_matrix(quatf& out, const float (*rows)[4], float threshold);

// The rotation matrix of a unit quaternion with translation t, such that v * M = rotate (q, v) + t.
matrix& matrix_from_quat(matrix& out, const quatf& q, const vec3f& t);

// q = qA (x) qB; p = pA + qA* (x) pB (x) qA; e = eA + eB.
void qt_combine(quatf& q, vec4f& p, vec4f& e, const quatf& qa, const vec4f& pa, const vec4f& ea,
                const quatf& qb, const vec4f& pb, const vec4f& eb);
// q = qB (x) qA*; p = qA (x) (pB - pA) (x) qA*; e = eB - eA.
void qt_relative(quatf& q, vec4f& p, vec4f& e, const quatf& qa, const vec4f& pa, const vec4f& ea,
                 const quatf& qb, const vec4f& pb, const vec4f& eb);

// Scales the rotation's angle by k, and the two vectors carried with it: the new half-angle sine is
// sin(k asin(b)), b = |(x, y, z)|, from its fifth-order series (so large rotations or factors follow
// the series, not the exact sine); w keeps its sign.
void rotation_scale(quatf& q, vec4f& p, vec4f& e, float k);
// The heading (radians) of a rotation, with the form near the pole where the first is undefined.
float rotation_heading(const quatf& q);
