#include "urender/lighting/sun_cascades.h"

#include <cmath>

#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "urender/scene/convex_hull.h"

namespace {

constexpr float sc_degrees_to_radians = 3.1415927f / 180.0f;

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

vec3f sc_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// The corners of the clip cube with depth 0 to 1, in the order the frustum hull numbers them.
const float sc_clip_corners[8][3] = {{-1, -1, 0}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, 0},
                                     {1, 1, 1},   {1, 1, 0},   {1, -1, 1}, {1, -1, 0}};

// The far cascade's slice: from the mid range to the view distance, at least one unit deep.
void sc_slice_range(const sun_cascade_camera& cam, const sun_cascade_ranges& r, float& n, float& f) {
    n = r.mid_range;
    f = cam.view_distance > n + 1.0f ? cam.view_distance : n + 1.0f;
}

} // namespace

uint32_t sun_atlas_size(uint32_t quality) {
    return 1536u + 512u * (quality > 3 ? 3u : quality);
}

void sun_cascade_quadrant(uint32_t i, uint32_t atlas_size, uint32_t& x, uint32_t& y) {
    const uint32_t h = atlas_size / 2;
    x = i == 0 ? 0 : h;
    y = i == 2 ? h : 0;
}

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
    const vec3f up = std::fabs(f.y) > 0.99f ? vec3f{0.0f, 0.0f, 1.0f} : vec3f{0.0f, 1.0f, 0.0f};
    matrix v;
    return matrix::build_view(v, position, f, up);
}

matrix sun_near_cascade(uint32_t i, const sun_cascade_camera& cam, const sun_cascade_source& sun,
                        const sun_cascade_ranges& r) {
    const float a = i == 0 ? r.near_range : r.mid_range;
    const matrix v = sun_light_view(sun.position, sun.direction);
    const float f = cam.fov_degrees * sc_degrees_to_radians;
    const float t1 = std::tan(f * 0.5f), t2 = std::tan(cam.aspect * f * 0.5f);
    // Whole steps of 1/32: the extent changes only when the view's angles do.
    const float d = std::ceil(64.0f * a * std::sqrt(t1 * t1 + t2 * t2)) / 32.0f;
    float shift = r.base_fov > 0.0f ? cam.fov_degrees / r.base_fov : 0.0f;
    shift = shift < 0.0f ? 0.0f : shift > 1.0f ? 1.0f : shift;
    const vec3f c = cam.position + cam.forward * (shift * r.ortho_offcenter * a);
    const vec3f e = transform_point(c, v);
    const matrix p = sun_ortho(e.x - d, e.x + d, e.y - d, e.y + d, e.z - d - r.ortho_initial_offs, e.z + d);
    const matrix vp = matrix_mul(v, p);
    // The world origin lands on a whole texel of the quadrant: every point then moves by whole
    // texels as the camera moves.
    const vec3f o = sc_project(vec3f{0.0f, 0.0f, 0.0f}, vp);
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
    matrix inv;
    if (!matrix_inverse(inv, matrix_mul(cam.view, sun_slice_projection(cam.fov_degrees, cam.aspect, n, f))))
        inv = matrix::identity();
    vec3f corners[8];
    for (int k = 0; k < 8; ++k)
        corners[k] =
            sc_project(vec3f{sc_clip_corners[k][0], sc_clip_corners[k][1], sc_clip_corners[k][2]}, inv);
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
    const matrix near_slice =
        sun_slice_projection(cam.fov_degrees, cam.aspect, r.mid_range, r.mid_range + 20.0f);
    if (!matrix_inverse(inv, matrix_mul(cam.view, near_slice))) return cascade;
    vec3f lo{3.4e38f, 3.4e38f, 3.4e38f}, hi{-3.4e38f, -3.4e38f, -3.4e38f};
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
    lo.x = std::fmax(lo.x, -1.0f), lo.y = std::fmax(lo.y, -1.0f);
    hi.x = std::fmin(hi.x, 1.0f), hi.y = std::fmin(hi.y, 1.0f);
    const float ex = hi.x - lo.x, ey = hi.y - lo.y;
    if (!(ex > 0.0f) || !(ey > 0.0f) || !std::isfinite(ex) || !std::isfinite(ey)) return cascade;
    matrix crop = matrix::identity();
    crop.m[0][0] = 2.0f / ex;
    crop.m[1][1] = 2.0f / ey;
    crop.m[3][0] = -(hi.x + lo.x) / ex;
    crop.m[3][1] = -(hi.y + lo.y) / ey;
    return matrix_mul(cascade, crop);
}

vec4f caster_depth_range(const aabb4* boxes, uint32_t count, const matrix& camera_view, const matrix& basis) {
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
    matrix t{};
    t.m[0][0] = 0.5f;
    t.m[1][1] = -0.5f;
    t.m[2][2] = ds;
    t.m[3][0] = 0.5f, t.m[3][1] = 0.5f, t.m[3][2] = db, t.m[3][3] = 1.0f;
    return matrix_mul(matrix_mul(inverse_view, cascade), t);
}

matrix sun_far_lookup(const matrix& inverse_view, const matrix& cascade, float ds, float db,
                      const vec3f& view_sun_direction, float tsm_bias) {
    matrix b = matrix::identity();
    b.m[3][0] = tsm_bias * view_sun_direction.x;
    b.m[3][1] = tsm_bias * view_sun_direction.y;
    b.m[3][2] = tsm_bias * view_sun_direction.z;
    return matrix_mul(b, sun_cascade_lookup(inverse_view, cascade, ds, db));
}
