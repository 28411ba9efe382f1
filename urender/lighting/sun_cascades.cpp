/*
 * Computes the matrices of the sun's three shadow cascades, the culling and bounds that go with
 * them, and the shader constants that read them back. The near and mid cascades are squares of
 * fixed size snapped to texels, while the far one is fitted to its slice of the view and can be
 * cropped by sun_focus_far_cascade or built as a trapezoid instead. sun_receiver_box yields the
 * bounds that the crop takes, and sun_frame_constants turns three finished cascades into look-ups
 * from view space. The functions keep no state between calls, and points are row vectors, so in a
 * matrix product the left factor acts first.
 */
#include "urender/lighting/sun_cascades.h"

#include <cmath>

#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "urender/models/visual.h"
#include "urender/scene/convex_hull.h"

namespace {

constexpr float sc_degrees_to_radians = 3.1415927f / 180.0f;

// The point is a row, so the translation sits in row 3 of the matrix.
vec4f sc_transform4(const vec4f& v, const matrix& m) {
    vec4f r;
    r.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + v.w * m.m[3][0];
    r.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + v.w * m.m[3][1];
    r.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + v.w * m.m[3][2];
    r.w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + v.w * m.m[3][3];
    return r;
}

// p x m divided by w (a w of 0 is taken as 1).
vec3f sc_project(const vec3f& p, const matrix& m) {
    const vec4f c = sc_transform4(vec4f{p.x, p.y, p.z, 1.0f}, m);
    const float r = c.w != 0.0f ? 1.0f / c.w : 1.0f;
    return {c.x * r, c.y * r, c.z * r};
}

// A zero vector comes back unchanged instead of as NaN, which lets callers recognise it by its
// length afterwards.
vec3f sc_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// The corners of the clip cube with depth 0 to 1, in the order the frustum hull numbers them.
const float sc_clip_corners[8][3] = {{-1, -1, 0}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, 0},
                                     {1, 1, 1},   {1, 1, 0},   {1, -1, 1}, {1, -1, 0}};

// The far cascade's slice: from the mid range to the view distance, at least one unit deep.
void sc_slice_range(const sun_cascade_camera& cam, const sun_cascade_ranges& r, float& n, float& f) {
    // With a mid range of 60 and a view distance of 300 the slice is 60 to 300; with a view
    // distance of 50 it is 60 to 61. The far end always exceeds the near one, which
    // sun_slice_projection needs for its division by f - n.
    n = r.mid_range;
    f = cam.view_distance > n + 1.0f ? cam.view_distance : n + 1.0f;
}

} // namespace

// Qualities 0, 1, 2 and 3 give 1536, 2048, 2560 and 3072; higher values are held at 3072.
uint32_t sun_atlas_size(uint32_t quality) {
    return 1536u + 512u * (quality > 3 ? 3u : quality);
}

// In an atlas of 2048 cascade 0 starts at (0, 0), cascade 1 at (1024, 0) and cascade 2 at (1024,
// 1024). None of the three uses the lower left quadrant.
void sun_cascade_quadrant(uint32_t i, uint32_t atlas_size, uint32_t& x, uint32_t& y) {
    const uint32_t h = atlas_size / 2;
    x = i == 0 ? 0 : h;
    y = i == 2 ? h : 0;
}

// Maps the box to -1..1 in x and y and 0..1 in depth. For x from 2 to 6 the scale is 0.5 and the
// offset 8 / -4 = -2, so 2 lands on -1 and 6 on 1. No pair of limits may be equal, since each
// difference is divided by.
matrix sun_ortho(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax) {
    matrix p{};
    p.m[0][0] = 2.0f / (xmax - xmin);
    p.m[1][1] = 2.0f / (ymax - ymin);
    p.m[2][2] = 1.0f / (zmax - zmin);
    p.m[3][0] = (xmin + xmax) / (xmin - xmax);
    p.m[3][1] = (ymax + ymin) / (ymin - ymax);
    p.m[3][2] = zmin / (zmin - zmax);
    p.m[3][3] = 1.0f;
    return p;
}

// Vertical field of view, depth 0 at n and 1 at f, w the view depth. For n 60 and f 300 the depth
// terms are 1.25 and -75: depth 60 gives 0, and depth 300 gives 300 / 300 = 1.
matrix sun_slice_projection(float fov_degrees, float aspect, float n, float f) {
    const float t = std::tan(fov_degrees * sc_degrees_to_radians * 0.5f);
    matrix p{};
    p.m[0][0] = 1.0f / t / aspect;
    p.m[1][1] = 1.0f / t;
    p.m[2][2] = f / (f - n);
    p.m[2][3] = 1.0f;
    p.m[3][2] = -n * f / (f - n);
    return p;
}

matrix sun_light_view(const vec3f& position, const vec3f& direction) {
    const vec3f f = sc_unit(direction);
    // Within about 8 degrees of the vertical the usual up vector is almost parallel to the light
    // and would leave the sideways axis ill-defined, so z takes over.
    const vec3f up = std::fabs(f.y) > 0.99f ? vec3f{0.0f, 0.0f, 1.0f} : vec3f{0.0f, 1.0f, 0.0f};
    matrix v;
    return matrix::build_view(v, position, f, up);
}

matrix sun_near_cascade(uint32_t i, const sun_cascade_camera& cam, const sun_cascade_source& sun,
                        const sun_cascade_ranges& r) {
    const float a = i == 0 ? r.near_range : r.mid_range;
    const matrix v = sun_light_view(sun.position, sun.direction);
    const float f = cam.fov_degrees * sc_degrees_to_radians;
    // Only the field of view, the aspect and the range enter the extent, not the camera's position
    // or heading. The texel size therefore stays put while the camera moves or turns, which the
    // snapping further down relies on.
    const float t1 = std::tan(f * 0.5f), t2 = std::tan(cam.aspect * f * 0.5f);
    // Whole steps of 1/32: the extent changes only when the view's angles do.
    const float d = std::ceil(64.0f * a * std::sqrt(t1 * t1 + t2 * t2)) / 32.0f;
    // Moves the square ahead of the camera, less so when zoomed in. With a base field of view of
    // 60, a current one of 30, an offcenter of 0.5 and a range of 20, the centre lies 0.5 * 0.5 *
    // 20 = 5 units ahead. A base of 0 means no shift.
    float shift = r.base_fov > 0.0f ? cam.fov_degrees / r.base_fov : 0.0f;
    shift = shift < 0.0f ? 0.0f : shift > 1.0f ? 1.0f : shift;
    const vec3f c = cam.position + cam.forward * (shift * r.ortho_offcenter * a);
    const vec3f e = transform_point(c, v);
    // Depth grows along the light's travel, so the extra offset on the near side brings in casters
    // standing between the sun and the square.
    const matrix p = sun_ortho(e.x - d, e.x + d, e.y - d, e.y + d, e.z - d - r.ortho_initial_offs, e.z + d);
    const matrix vp = matrix_mul(v, p);
    // The world origin lands on a whole texel of the quadrant: every point then moves by whole
    // texels as the camera moves.
    const vec3f o = sc_project(vec3f{0.0f, 0.0f, 0.0f}, vp);
    // h is half a quadrant in texels. In an atlas of 2048 h is 512: an origin at x 0.1 falls on
    // texel 563.2, is floored to 563, and the map moves by 51 / 512 - 0.1, about -0.0004. The y
    // terms are negated because texel rows run downwards. Adding the shift to the translation is
    // enough, as w is 1 in this projection.
    const float h = float(r.atlas_size) / 4.0f;
    const float tx = std::floor(o.x * h + h), ty = std::floor(-o.y * h + h);
    matrix snap = matrix::identity();
    snap.m[3][0] = (tx - h) / h - o.x;
    snap.m[3][1] = -(ty - h) / h - o.y;
    return matrix_mul(vp, snap);
}

matrix sun_far_cascade(const sun_cascade_camera& cam, const sun_cascade_source& sun,
                       const sun_cascade_ranges& r, frustum* casters) {
    float n, f;
    sc_slice_range(cam, r, n, f);
    // A camera matrix that cannot be inverted is replaced by the identity, so the corners stay
    // defined and the function still returns a matrix.
    matrix inv;
    if (!matrix_inverse(inv, matrix_mul(cam.view, sun_slice_projection(cam.fov_degrees, cam.aspect, n, f))))
        inv = matrix::identity();
    vec3f corners[8];
    for (int k = 0; k < 8; ++k)
        corners[k] =
            sc_project(vec3f{sc_clip_corners[k][0], sc_clip_corners[k][1], sc_clip_corners[k][2]}, inv);
    // The optional caster volume is the slice swept along the sun's direction, so it also takes in
    // objects outside the view whose shadows reach it. The count is cleared first: if the hull or
    // the sweep fails, no planes from an earlier use remain. Planes beyond max_planes are left
    // out, which can only widen the volume.
    if (casters) {
        casters->count = 0;
        convex_hull hull;
        u_vector<vec4f> planes;
        if (hull.build_frustum(inv)) {
            hull.orient(hull.centroid());
            if (hull.sweep(sc_unit(sun.direction), planes))
                for (uint32_t k = 0; k < planes.size() && casters->count < frustum::max_planes; ++k)
                    frustum::add_plane(*casters, planes[k]);
        }
        frustum::select_test(*casters);
    }
    const matrix basis = sun_light_view(sun.position, sun.direction);
    // The bounds start inverted, so the first corner sets them. They follow the slice as the
    // camera moves and, unlike those of the nearer cascades, are not snapped to texels.
    vec3f lo{3.4e38f, 3.4e38f, 3.4e38f}, hi{-3.4e38f, -3.4e38f, -3.4e38f};
    for (const vec3f& c : corners) {
        const vec3f p = transform_point(c, basis);
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    const float w = 0.00001f;
    const matrix p =
        sun_ortho(lo.x - w, hi.x + w, lo.y - w, hi.y + w, lo.z - w - r.ortho_initial_offs, hi.z + w);
    return matrix_mul(basis, p);
}

matrix sun_focus_far_cascade(const matrix& cascade, const sun_cascade_camera& cam,
                             const sun_cascade_ranges& r, const aabb4& receivers) {
    matrix inv;
    // The first 20 units behind the mid range are put into the crop whatever the receivers say, so
    // the part that adjoins the mid cascade stays covered.
    const matrix near_slice =
        sun_slice_projection(cam.fov_degrees, cam.aspect, r.mid_range, r.mid_range + 20.0f);
    if (!matrix_inverse(inv, matrix_mul(cam.view, near_slice))) return cascade;
    vec3f lo{3.4e38f, 3.4e38f, 3.4e38f}, hi{-3.4e38f, -3.4e38f, -3.4e38f};
    // receivers is expected in the cascade's clip space. An inverted box, which sun_receiver_box
    // returns when it finds nothing, is ignored, and the bounds then come from the near slice
    // alone.
    if (receivers.max.x >= receivers.min.x && receivers.max.y >= receivers.min.y &&
        receivers.max.z >= receivers.min.z) {
        lo = xyz(receivers.min);
        hi = xyz(receivers.max);
    }
    for (const auto& k : sc_clip_corners) {
        const vec3f world = sc_project(vec3f{k[0], k[1], k[2]}, inv);
        const vec3f c = sc_project(world, cascade);
        lo = {std::fmin(lo.x, c.x), std::fmin(lo.y, c.y), std::fmin(lo.z, c.z)};
        hi = {std::fmax(hi.x, c.x), std::fmax(hi.y, c.y), std::fmax(hi.z, c.z)};
    }
    lo = lo - vec3f{0.00001f, 0.00001f, 0.00001f};
    hi = hi + vec3f{0.00001f, 0.00001f, 0.00001f};
    // Holding the bounds inside the cascade's own square means the crop can enlarge it but not
    // reach past it.
    lo.x = std::fmax(lo.x, -1.0f), lo.y = std::fmax(lo.y, -1.0f);
    hi.x = std::fmin(hi.x, 1.0f), hi.y = std::fmin(hi.y, 1.0f);
    const float ex = hi.x - lo.x, ey = hi.y - lo.y;
    // Written as negated comparisons so that NaN fails too; the cascade then goes back uncropped.
    if (!(ex > 0.0f) || !(ey > 0.0f) || !std::isfinite(ex) || !std::isfinite(ey)) return cascade;
    matrix crop = matrix::identity();
    // Stretches lo..hi to -1..1 and leaves depth alone. For x from 0 to 0.5 the scale is 4 and the
    // offset -1, so 0 goes to -1 and 0.5 to 1.
    crop.m[0][0] = 2.0f / ex;
    crop.m[1][1] = 2.0f / ey;
    crop.m[3][0] = -(hi.x + lo.x) / ex;
    crop.m[3][1] = -(hi.y + lo.y) / ey;
    return matrix_mul(cascade, crop);
}

vec4f caster_depth_range(const aabb4* boxes, uint32_t count, const matrix& camera_view, const matrix& basis) {
    // x holds the least depth and y the greatest. Without boxes they stay at 1e32 and -1e32, so a
    // caller that merges them with its own bounds by min and max keeps its own.
    vec4f r{1e32f, -1e32f, 0.0f, 1.0f};
    const matrix m = matrix_mul(camera_view, basis);
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 8; ++k) {
            const vec4f c = box_corner(boxes[i], k);
            const float z = sc_project(xyz(c), m).z;
            r.x = std::fmin(r.x, z);
            r.y = std::fmax(r.y, z);
        }
    return r;
}

matrix sun_cascade_lookup(const matrix& inverse_view, const matrix& cascade, float ds, float db) {
    // Turns clip space into texture coordinates with y flipped: (-1, 1) becomes (0, 0) and (1, -1)
    // becomes (1, 1). Depth is scaled by ds and moved by db. The result covers one cascade's own 0
    // to 1 square; its place in the atlas is not applied here.
    matrix t{};
    t.m[0][0] = 0.5f;
    t.m[1][1] = -0.5f;
    t.m[2][2] = ds;
    t.m[3][0] = 0.5f, t.m[3][1] = 0.5f, t.m[3][2] = db, t.m[3][3] = 1.0f;
    return matrix_mul(matrix_mul(inverse_view, cascade), t);
}

matrix sun_far_lookup(const matrix& inverse_view, const matrix& cascade, float ds, float db,
                      const vec3f& view_sun_direction, float tsm_bias) {
    // The bias stands on the left of the product, so the point is moved along the sun's direction
    // while still in view space, before the warped look-up can distort the distance.
    matrix b = matrix::identity();
    b.m[3][0] = tsm_bias * view_sun_direction.x;
    b.m[3][1] = tsm_bias * view_sun_direction.y;
    b.m[3][2] = tsm_bias * view_sun_direction.z;
    return matrix_mul(b, sun_cascade_lookup(inverse_view, cascade, ds, db));
}

namespace {

// Corner i of the clip volume of a projection with depth -w to w: x right with bit 2, y down with
// bit 1, the far face with bit 0, in the space the projection starts from.
bool sc_clip_volume_corners(const matrix& projection, vec3f corners[8]) {
    matrix inv;
    if (!matrix_inverse(inv, projection)) return false;
    for (int i = 0; i < 8; ++i) {
        const vec4f c{i & 4 ? 1.0f : -1.0f, i & 2 ? -1.0f : 1.0f, i & 1 ? 1.0f : -1.0f, 1.0f};
        const vec4f p = sc_transform4(c, inv);
        // A corner with w 0 has no finite position, so the whole volume is refused.
        if (p.w == 0.0f) return false;
        corners[i] = {p.x / p.w, p.y / p.w, p.z / p.w};
    }
    return true;
}

void sc_bounds(const vec3f* p, int n, vec3f& lo, vec3f& hi) {
    // Starts from the first point, so n must be at least 1.
    lo = hi = p[0];
    for (int i = 1; i < n; ++i) {
        lo = {std::fmin(lo.x, p[i].x), std::fmin(lo.y, p[i].y), std::fmin(lo.z, p[i].z)};
        hi = {std::fmax(hi.x, p[i].x), std::fmax(hi.y, p[i].y), std::fmax(hi.z, p[i].z)};
    }
}

void sc_apply(vec3f* p, int n, const matrix& m) {
    for (int i = 0; i < n; ++i)
        p[i] = sc_project(p[i], m);
}

bool sc_finite(const matrix& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

bool sun_trapezoid_far_cascade(const sun_cascade_camera& cam, const vec3f& sun_direction,
                               const sun_cascade_ranges& r, float focus_fraction, const aabb4* casters,
                               uint32_t count, matrix& out) {
    // Fits a perspective warp to the far slice so that its near part gets more of the map. Every
    // failed check returns false before out is written, so the caller's matrix keeps its value.
    // Looking within about 8 degrees of the sun's line, either way, is refused, because the slice
    // then has hardly any length across the map.
    const vec3f towards = sc_unit(sun_direction) * -1.0f;
    if (std::fabs(dot(cam.forward, towards)) >= 0.99f) return false;
    float n, f;
    sc_slice_range(cam, r, n, f);
    vec3f corners[8];
    if (!sc_clip_volume_corners(sun_slice_projection(cam.fov_degrees, cam.aspect, n, f), corners))
        return false;
    // The light's basis in camera space: depth along the light's travel, x across the camera's
    // depth axis.
    const vec3f g = sc_unit(transform_dir(towards, cam.view));
    const vec3f a = sc_unit(vec3f{-g.y, g.x, 0.0f});
    const vec3f b = cross(g, a);
    if (!(length(a) > 0.5f)) return false;
    matrix basis = matrix::identity();
    const vec3f z = g * -1.0f;
    for (int k = 0; k < 3; ++k) {
        const float* av = &a.x;
        const float* bv = &b.x;
        const float* zv = &z.x;
        basis.m[k][0] = av[k], basis.m[k][1] = bv[k], basis.m[k][2] = zv[k];
    }
    vec3f lb[8];
    for (int i = 0; i < 8; ++i)
        lb[i] = transform_point(corners[i], basis);
    vec3f lo, hi;
    sc_bounds(lb, 8, lo, hi);
    const vec4f cr = caster_depth_range(casters, count, cam.view, basis);
    // The depth range covers the casters as well as the slice, so objects nearer the sun are not
    // cut off.
    float zn = std::fmin(cr.x, lo.z), zf = std::fmax(cr.y, hi.z);
    // The warp's divide needs every depth at 1 or more.
    if (zn <= 1.0f) {
        // Shifts everything along the light until the nearest depth is 1. A range of -40 to 200
        // moves by 41 and becomes 1 to 241. The corners are recomputed because the basis changed,
        // and zf has to be moved before zn is overwritten.
        matrix t = matrix::identity();
        t.m[3][2] = 1.0f - zn;
        basis = matrix_mul(basis, t);
        for (int i = 0; i < 8; ++i)
            lb[i] = transform_point(corners[i], basis);
        sc_bounds(lb, 8, lo, hi);
        zf = zf - zn + 1.0f;
        zn = 1.0f;
    }
    const float slice_depth = hi.z - lo.z;
    if (!(hi.x > lo.x) || !(hi.y > lo.y) || !(zf > zn) || !(slice_depth > 0.0f)) return false;
    const matrix ortho = sun_ortho(lo.x, hi.x, lo.y, hi.y, zn, zf);
    vec3f p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = transform_point(lb[i], ortho);
    // The centre line from the near face's centre (on +x) to the far face's (on -x).
    vec3f cn{0, 0, 0}, cf{0, 0, 0};
    // Even corners belong to the near face and odd ones to the far face, four each, hence the
    // weight of a quarter.
    for (int i = 0; i < 8; ++i)
        (i & 1 ? cf : cn) = (i & 1 ? cf : cn) + p[i] * 0.25f;
    const float mx = (cn.x + cf.x) * 0.5f, my = (cn.y + cf.y) * 0.5f;
    float dx = cn.x - mx, dy = cn.y - my;
    const float dl = std::sqrt(dx * dx + dy * dy);
    if (!(dl > 0.0f)) return false;
    dx /= dl, dy /= dl;
    // Moves the middle of the centre line to the origin and turns the line onto the x axis, near
    // end at +x.
    matrix line = matrix::identity();
    line.m[0][0] = dx, line.m[1][0] = dy;
    line.m[0][1] = -dy, line.m[1][1] = dx;
    line.m[3][0] = -(mx * dx + my * dy);
    line.m[3][1] = -(-mx * dy + my * dx);
    sc_apply(p, 8, line);
    vec3f l2, h2;
    sc_bounds(p, 8, l2, h2);
    // Scales about the origin by the larger side, so everything fits in -1..1 and the centre line
    // stays at y 0.
    const float sx = std::fmax(std::fabs(l2.x), std::fabs(h2.x)),
                sy = std::fmax(std::fabs(l2.y), std::fabs(h2.y));
    if (!(sx > 0.0f) || !(sy > 0.0f)) return false;
    matrix scale = matrix::identity();
    scale.m[0][0] = 1.0f / sx, scale.m[1][1] = 1.0f / sy;
    line = matrix_mul(line, scale);
    sc_apply(p, 8, scale);
    sc_bounds(p, 8, l2, h2);
    // The trapezoid by the 80 % rule: the centre of projection eta beyond the top line.
    const float xi = -0.6f;
    // lambda is the slice's length along the centre line and delta the part to favour. With lambda
    // 2 and a fraction of 0.5, delta is 1, den 1.2 and eta 0.667; the warp below then puts the
    // point halfway along at 0.8 of the map. den stays positive only for fractions below 0.8.
    const float lambda = h2.x - l2.x;
    const float delta = focus_fraction * lambda;
    const float den = lambda * (1.0f - xi) - 2.0f * delta;
    if (!(lambda > 0.0f) || !(den > 0.0f)) return false;
    const float eta = lambda * delta * (1.0f + xi) / den;
    const float e = h2.x + eta;
    // The side lines, as slopes seen from the centre of projection once x is mirrored about it.
    float smin = 1e32f, smax = -1e32f;
    for (const vec3f& c : p) {
        const float run = e - c.x;
        // Corners on the centre line, or level with the centre of projection, give no usable slope
        // and are skipped. If no corner is left, the check after the loop fails.
        if (!std::isnormal(run) || !std::isnormal(c.y)) continue;
        const float s = c.y / run;
        smin = std::fmin(smin, s), smax = std::fmax(smax, s);
    }
    if (!(smax >= smin)) return false;
    // Shearing makes the two side lines symmetric. Slopes of -0.2 and 0.6 give a shear of -0.2 and
    // become -0.4 and 0.4, so h is 0.4.
    const float shear = -(smax + smin) * 0.5f;
    const float h = smax + shear;
    if (!(h > 0.0f)) return false;
    // After the mirror x is the distance from the centre of projection, and the warp copies it
    // into w. The divide turns the side lines into y = -1 and 1 and takes x from eta..eta + lambda
    // to 0..1, which unit then widens to -1..1.
    matrix mirror = matrix::identity();
    mirror.m[0][0] = -1.0f, mirror.m[3][0] = e;
    matrix sh = matrix::identity();
    sh.m[0][1] = shear;
    matrix warp{};
    warp.m[0][0] = (eta + lambda) / lambda;
    warp.m[3][0] = -(eta + lambda) * eta / lambda;
    warp.m[0][3] = 1.0f;
    warp.m[1][1] = 1.0f / h;
    warp.m[2][2] = (h2.y - l2.y) / (slice_depth * h);
    matrix unit = matrix::identity();
    unit.m[0][0] = 2.0f, unit.m[3][0] = -1.0f;
    const matrix tsm = matrix_mul(matrix_mul(matrix_mul(mirror, sh), warp), unit);
    const matrix result = matrix_mul(matrix_mul(matrix_mul(matrix_mul(cam.view, basis), ortho), line), tsm);
    if (!sc_finite(result)) return false;
    out = result;
    return true;
}

float sun_light_shafts_factor(const vec3f& eye, const vec3f& forward, const matrix& view_projection,
                              const vec3f& sun_direction, float shafts, float intensity) {
    // c is the cosine between the view and the way to the sun. With the sun behind the camera the
    // opposite point is projected instead, but c is then negative and the result ends up 0.
    const float c = -dot(forward, sun_direction);
    const vec3f q = eye + sun_direction * (c >= 0.0f ? -500.0f : 500.0f);
    const vec4f p = sc_transform4(vec4f{q.x, q.y, q.z, 1.0f}, view_projection);
    if (p.w == 0.0f) return 0.0f;
    const float x = p.x / p.w, y = p.y / p.w;
    // Distance to the nearest screen border, 1 in the centre and 0 at or beyond the edge. A sun at
    // x 0.75, y 0 leaves 0.25, whose root of 0.5 halves the shafts, so they fade out before the
    // sun leaves the screen.
    float edge = std::fmin(1.0f - std::fabs(x), 1.0f - std::fabs(y));
    edge = edge > 0.0f ? edge : 0.0f;
    const float strength = std::sqrt(edge) * c * shafts * intensity;
    return strength > 0.0f ? strength : 0.0f;
}

matrix sun_cloud_shadow(const matrix& inverse_view, const vec3f& cloud_direction, float cloud_angle,
                        float extent, double phase) {
    const vec3f d = sc_unit(cloud_direction);
    const float pi = 3.1415927f;
    const vec3f q{std::cos(pi - cloud_angle), 0.0f, std::sin(pi - cloud_angle)};
    vec3f a = sc_unit(cross(d, q));
    // Takes out what rounding left along d, so that the three axes form a right-angled frame.
    a = sc_unit(a - d * dot(d, a));
    const vec3f x = cross(a, d);
    const vec3f origin = d * -500.0f;
    matrix view = matrix::identity();
    const vec3f axes[3] = {x, a, d};
    for (int k = 0; k < 3; ++k) {
        view.m[0][k] = axes[k].x, view.m[1][k] = axes[k].y, view.m[2][k] = axes[k].z;
        view.m[3][k] = -dot(origin, axes[k]);
    }
    // One extent in world units becomes one unit of texture coordinate; an extent of 0 gives a
    // scale of 0 instead of a division by zero.
    const float rr = extent != 0.0f ? 1.0f / extent : 0.0f;
    matrix ortho = matrix::identity();
    ortho.m[0][0] = rr, ortho.m[1][1] = -rr;
    ortho.m[2][2] = 0.0005f, ortho.m[3][2] = 0.5f;
    double whole;
    matrix shift = matrix::identity();
    // The whole part is removed while the phase is still a double, so a large phase loses no
    // precision in the float: 12345.25 shifts by 0.25.
    shift.m[3][0] = float(std::modf(phase, &whole));
    return matrix_mul(matrix_mul(matrix_mul(inverse_view, view), ortho), shift);
}

sun_constant_rows sun_frame_constants(const sun_constant_inputs& in) {
    sun_constant_rows out;
    // v is the sun's direction in view space; the shader gets its negation, which points to the
    // sun, while the far look-up further down takes v itself.
    const vec3f v = sc_unit(transform_dir(in.direction, in.view));
    out.direction = {-v.x, -v.y, -v.z, 0.0f};
    // Where the sun stands on the screen: the point 500 units towards it (or away from it while it
    // lies behind the camera), in texture coordinates of the render size.
    const matrix vp = matrix_mul(in.view, in.projection);
    {
        const float k = -dot(in.forward, in.direction) >= 0.0f ? -500.0f : 500.0f;
        const vec3f q = in.eye + in.direction * k;
        const float c[4] = {q.x * vp.m[0][0] + q.y * vp.m[1][0] + q.z * vp.m[2][0] + vp.m[3][0],
                            q.x * vp.m[0][1] + q.y * vp.m[1][1] + q.z * vp.m[2][1] + vp.m[3][1],
                            q.x * vp.m[0][2] + q.y * vp.m[1][2] + q.z * vp.m[2][2] + vp.m[3][2],
                            q.x * vp.m[0][3] + q.y * vp.m[1][3] + q.z * vp.m[2][3] + vp.m[3][3]};
        const float w = c[3] != 0.0f ? 1.0f / c[3] : 1.0f;
        // Lets the position run a tenth of the screen past each border and no further. The half
        // texel added to it uses a size of 1 where width or height is 0.
        const auto clamp = [](float t) { return t < -0.1f ? -0.1f : t > 1.1f ? 1.1f : t; };
        const float u = clamp(0.5f * c[0] * w + 0.5f + 0.5f / float(in.width ? in.width : 1));
        const float t = clamp(-0.5f * c[1] * w + 0.5f + 0.5f / float(in.height ? in.height : 1));
        out.position = {u, t, c[2] * w, 1.0f};
    }
    float specular = in.specular;
    if (in.quality != 3) specular *= (in.colour.x + in.colour.y + in.colour.z) / 3.0f;
    out.colour = {in.colour.x, in.colour.y, in.colour.z, specular * in.sun_specular};
    // The cascades' look-ups from view space.
    matrix inverse_view = matrix::identity();
    matrix_inverse(inverse_view, in.view);
    // Near and mid share one depth scale and bias; the far cascade has its own pair and the
    // additional shift along the sun's direction.
    out.near = sun_cascade_lookup(inverse_view, in.cascades[0], in.near_scale, in.near_bias);
    out.mid = sun_cascade_lookup(inverse_view, in.cascades[1], in.near_scale, in.near_bias);
    out.far = sun_far_lookup(inverse_view, in.cascades[2], in.far_scale, in.far_bias, v, in.tsm_bias);
    const float far = in.far_plane > 0.0f ? in.far_plane : 1.0f;
    out.params = {1.0f / far, 24.0f, 24.0f, in.shafts_intensity};
    const float s =
        sun_light_shafts_factor(in.eye, in.forward, vp, in.direction, in.shafts, in.shafts_intensity);
    out.shafts = {in.shafts_colour.x * s, in.shafts_colour.y * s, in.shafts_colour.z * s,
                  in.shafts_colour.w * s};
    vec3f cloud = in.cloud_direction;
    // Without a direction the clouds' shadow falls straight down, since sun_cloud_shadow could
    // build no axes from a zero vector.
    if (!(length(cloud) > 0.0f)) cloud = {0.0f, -1.0f, 0.0f};
    out.clouds = sun_cloud_shadow(inverse_view, cloud, in.cloud_angle, in.cloud_extent, in.cloud_phase);
    return out;
}

aabb4 sun_item_box(const render_item& it) {
    // Reads the visual without a check, so callers must have ruled out an item with none, as both
    // loops below do. An item without a transform has its box returned as stored.
    aabb4 box{it.v->box_min, it.v->box_max};
    if (!it.transform) return box;
    const matrix_43T& t = *it.transform;
    vec3f lo{t.m[0][3], t.m[1][3], t.m[2][3]}, hi = lo;
    for (int r = 0; r < 3; ++r) {
        const vec3f n = sc_unit(vec3f{t.m[r][0], t.m[r][1], t.m[r][2]});
        const float a = dot(n, xyz(box.min)), b = dot(n, xyz(box.max));
        (r == 0 ? lo.x : r == 1 ? lo.y : lo.z) += std::fmin(a, b);
        (r == 0 ? hi.x : r == 1 ? hi.y : hi.z) += std::fmax(a, b);
    }
    return {{lo.x, lo.y, lo.z, 0.0f}, {hi.x, hi.y, hi.z, 0.0f}};
}

uint32_t sun_intracull(render_item* items, uint32_t count, const frustum& middle) {
    // Without planes nothing can be judged, so nothing is dropped. Dropped items are only flagged
    // and keep their place in the array; those flagged earlier are not counted again.
    if (!middle.count) return 0;
    uint32_t dropped = 0;
    // One bit per plane: 5 planes give 31. A shift by 32 would be undefined, so 32 or more planes
    // take the constant instead.
    const uint32_t all = middle.count >= 32 ? 0xFFFFFFFFu : (1u << middle.count) - 1u;
    for (uint32_t i = 0; i < count; ++i) {
        render_item& it = items[i];
        if (it.removed || !it.v) continue;
        uint32_t mask = all;
        if (frustum::test_aabb(middle, sun_item_box(it), mask) == 2) it.removed = 1, ++dropped;
    }
    return dropped;
}

aabb4 sun_receiver_box(const render_item* items, uint32_t count, const matrix& camera_view,
                       const matrix& cascade, float mid_range) {
    // Starts inverted and is returned that way when no item qualifies, which sun_focus_far_cascade
    // recognises. The result lies in the cascade's clip space, not in the world.
    aabb4 r{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f},
            {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f}};
    for (uint32_t i = 0; i < count; ++i) {
        const render_item& it = items[i];
        if (!it.v || it.removed) continue;
        const aabb4 box = sun_item_box(it);
        float deepest = -3.4e38f;
        for (int k = 0; k < 8; ++k)
            deepest = std::fmax(deepest, transform_point(xyz(box_corner(box, k)), camera_view).z);
        // An item with no corner deeper than the mid range does not reach the far slice. One
        // deeper corner is enough, and then all eight widen the bounds, even those in front of the
        // mid range.
        if (!(deepest > mid_range)) continue;
        for (int k = 0; k < 8; ++k) {
            const vec3f c = sc_project(xyz(box_corner(box, k)), cascade);
            r.min = {std::fmin(r.min.x, c.x), std::fmin(r.min.y, c.y), std::fmin(r.min.z, c.z), 0.0f};
            r.max = {std::fmax(r.max.x, c.x), std::fmax(r.max.y, c.y), std::fmax(r.max.z, c.z), 0.0f};
        }
    }
    return r;
}
