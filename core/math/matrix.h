// Matrices, bases and vector truncation.
//
// Rotations are built from three angles a, b, c by matrix43_set_angles / matrix::set_euler and read
// back by matrix::get_euler. Points transform as row vectors. All functions work on caller data
// only and may be called from any thread.
#pragma once

#include "core/math/vec_types.h"

// Replaces the upper 3 x 3 of m by the rotation of the angles a, b, c, keeping the scale: element j
// of every row is multiplied by the length of the old row j, unless every squared row length is
// within 0.01 of 1 (then the scale is 1). The fourth element of rows 0 to 2 becomes 0, row 3 stays.
matrix& matrix43_set_angles(matrix& m, float a, float b, float c);

// Normalises d in place (all four components, by the length of x, y, z) and builds side and up
// around it: side = (d.z, 0, -d.x) normalised, or (-d.y, d.x, 0) when d is within 1e-5 of
// vertical; up = d x side. Fourth components of up and side are 0. Returns 0.
int make_basis_from_dir(vec4f& dir, vec4f& up, vec4f& side);

// d = d / |d| (all four components), side = (u x d) / |u x d|, u = d x side, fourth components of
// side and u 0. Lengths use rsqrt_nr. u must not be parallel to d.
void basis_from_dir_up(vec4f& dir, vec4f& up, vec4f& side);

// x, y, z each become their integer part (toward zero); whole values, values outside
// [-2^31, 2^31) and NaN are kept.
vec3f& vec3_trunc(vec3f& out, const vec3f& v);

// The product a x b of row-vector matrices: (a b)[i][j] = sum over k of a[i][k] b[k][j]; a point
// transformed by it is transformed by a, then by b. Inline: the renderer forms several per draw.
inline matrix matrix_mul(const matrix& a, const matrix& b) {
    matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] =
                a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// v * M for a point (w = 1).
vec3f transform_point(const vec3f& v, const matrix& m);
// v * M for a direction (w = 0).
vec3f transform_dir(const vec3f& v, const matrix& m);
