// The compiled domain records as the kernels that test against a shape's geometry read them
// (bounce and avoid): the layouts `particle_domain::compile` writes, in world space once a copy is
// transformed.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

namespace domain_records {

struct rec_head {
    uint16_t type, pad;
};
struct point_rec {
    rec_head h;
    vec3f p;
};
struct line_rec {
    rec_head h;
    vec3f p0, d, dir;
    float length;
};
// Triangle and rectangle.
struct planar_rec {
    rec_head h;
    vec3f p0, u, v, uh, vh, n, s1, s2;
    float lu, lv, D;
};
struct plane_rec {
    rec_head h;
    vec3f p0, n;
    float D;
};
struct box_rec {
    rec_head h;
    vec3f lo, hi, size;
};
struct sphere_rec {
    rec_head h;
    vec3f c;
    float outer, inner, outer2, inner2, span;
    uint8_t thin, pad[3];
};
// Cylinder and cone.
struct axial_rec {
    rec_head h;
    vec3f p0, axis, u, v;
    float outer, inner, outer2, inner2, span, inv;
    uint8_t thin, pad[3];
};
struct blob_rec {
    rec_head h;
    vec3f c;
    float sigma, k, scale;
};
struct disc_rec {
    rec_head h;
    vec3f c, n, u, v;
    float inner, outer, inner2, outer2, span, D, surface;
};
static_assert(sizeof(point_rec) == 16 && sizeof(line_rec) == 44 && sizeof(planar_rec) == 112 &&
              sizeof(plane_rec) == 32 && sizeof(box_rec) == 40 && sizeof(sphere_rec) == 40 &&
              sizeof(axial_rec) == 80 && sizeof(blob_rec) == 28 && sizeof(disc_rec) == 80);

} // namespace domain_records
