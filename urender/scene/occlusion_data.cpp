/*
 * Keeps one readable depth picture and answers what would show in front of it. Depths arrive as
 * floats through set, or as a mapped staging texture through refresh; both end by switching the
 * row pointer, pitch, word format and size together under the spin lock that the tests hold while
 * they read. The box, polygon and volume tests project their shape to a texel rectangle and
 * compare depths texel by texel, answering visible when a matrix they need has no inverse. Code
 * that needs both locks takes the backend lock first and the spin lock inside it, an order to
 * keep.
 */
#include "urender/scene/occlusion_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/math/matrix_inverse.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/textures/texture.h"

namespace gpu = plat::gpu;

// The floats go into the spare vector before the lock is taken, so tests wait only for a swap, and
// the old depths become the next spare. spare_ itself is not guarded by lock_, so two calls must
// not overlap; refresh_small makes its call under the backend lock.
bool occlusion_data::set(uint32_t width, uint32_t height, const float* depths) {
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and slip under the size
    // limit.
    const uint64_t n = uint64_t(width) * height;
    if (!width || !height || !depths || n > 0x4000000u) return false;
    if (spare_.size() != n && !spare_.resize(uint32_t(n))) return false;
    std::memcpy(spare_.data(), depths, size_t(n) * sizeof(float));
    lock_guard<spin_lock> g(lock_);
    std::swap(depths_, spare_);
    // rows_ has to move in the same locked step, as it may still point into the vector that has
    // just become the spare and will be overwritten by the next call.
    rows_ = reinterpret_cast<const uint8_t*>(depths_.data());
    pitch_ = width * 4;
    packed_ = false;
    width_ = width;
    height_ = height;
    return true;
}

occlusion_data::~occlusion_data() {
    release_staging();
}

void occlusion_data::release_staging() {
    for (gpu::texture*& t : staging_)
        if (t) {
            t->release();
            t = nullptr;
        }
}

// The generation rises under the backend lock, so a queued read-back that gets the lock later
// finds another number and gives up. The size goes to zero before the staging textures are
// released, because a test may be reading one of them through rows_; with zero size the tests
// return before touching it.
void occlusion_data::clear() {
    lock_guard<named_lock> device(render_lock(render_lock_rbackend));
    generation_.fetch_add(1, std::memory_order_acq_rel);
    u_vector32<float> none;
    spare_.free();
    {
        lock_guard<spin_lock> g(lock_);
        std::swap(depths_, none);
        rows_ = nullptr;
        pitch_ = 0;
        width_ = height_ = 0;
        has_view_projection_ = false;
    }
    release_staging();
}

void occlusion_data::set_view_projection(const matrix& m) {
    lock_guard<spin_lock> g(lock_);
    copied_view_projection_ = m;
    has_view_projection_ = true;
}

matrix occlusion_data::test_transform(const matrix& current) const {
    if (r_zbuffer4x == 1) return current;
    lock_guard<spin_lock> g(lock_);
    return has_view_projection_ ? copied_view_projection_ : current;
}

namespace {

void to_clip(const matrix& m, const vec3f& p, float (&c)[4]) {
    for (int j = 0; j < 4; ++j)
        c[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
}

// The texel range [first, last] a range of clip coordinates covers; false when it misses the copy.
bool texel_range(float lo, float hi, uint32_t size, bool flip, uint32_t& first, uint32_t& last) {
    // Written as negations so that a NaN also counts as a miss.
    if (!(hi >= -1.0f) || !(lo <= 1.0f)) return false;
    // Clip y points up while rows run down, so with flip the high end gives the first texel: 0 to
    // 0.5 over 100 rows becomes rows 25 to 50. Ends past the picture are clamped to 0 and size -
    // 1, which keeps the callers' inclusive loops inside the copy.
    const auto at = [&](float c) {
        const float t = flip ? (0.5f - 0.5f * c) * float(size) : (c + 1.0f) * 0.5f * float(size);
        return t <= 0.0f ? 0u : t >= float(size - 1) ? size - 1 : uint32_t(t);
    };
    first = at(flip ? hi : lo);
    last = at(flip ? lo : hi);
    return true;
}

} // namespace

// The nearest corner's depth stands for the whole box in every texel of the rectangle. This errs
// towards visible: a long box reaching away from the camera counts as near all over.
bool occlusion_data::test_bounds(const vec3f& lo, const vec3f& hi, const matrix& vp) const {
    lock_guard<spin_lock> g(lock_);
    if (!width_ || !height_) return true;
    const vec3f a = lo - vec3f{0.05f, 0.05f, 0.05f}, b = hi + vec3f{0.05f, 0.05f, 0.05f};
    float min_x = 3.4e38f, min_y = 3.4e38f, min_z = 3.4e38f, max_x = -3.4e38f, max_y = -3.4e38f;
    for (int k = 0; k < 8; ++k) {
        float c[4];
        to_clip(vp, {k & 1 ? b.x : a.x, k & 2 ? b.y : a.y, k & 4 ? b.z : a.z}, c);
        // With w this small or negative the divide would blow up or mirror the corner, and the
        // rectangle would mean nothing.
        if (!(c[3] >= 0.001f)) return true;
        const float x = c[0] / c[3], y = c[1] / c[3], z = c[2] / c[3];
        min_x = std::fmin(min_x, x), max_x = std::fmax(max_x, x);
        min_y = std::fmin(min_y, y), max_y = std::fmax(max_y, y);
        min_z = std::fmin(min_z, z);
    }
    uint32_t x0, x1, y0, y1;
    if (!texel_range(min_x, max_x, width_, false, x0, x1) ||
        !texel_range(min_y, max_y, height_, true, y0, y1))
        return false;
    for (uint32_t y = y0; y <= y1; ++y)
        for (uint32_t x = x0; x <= x1; ++x)
            if (shows(x, y, min_z)) return true;
    return false;
}

// Unlike in the box test, each texel gets its own depth, found by cutting its view ray with the
// polygon's plane, so a slanted polygon is not taken as near all over. The points must lie in one
// plane and go round the outline in order: the plane comes from the first, second and last point,
// and the triangle fan starts at the first. If those three lie on one line, the answer is no.
bool occlusion_data::test_polygon(const vec4f* points, uint32_t count, const matrix& vp) const {
    lock_guard<spin_lock> g(lock_);
    if (!width_ || !height_) return true;
    if (count < 3 || count > 16) return false;
    // The polygon's own frame: in-plane axes u and w, normal n, origin at the first point.
    const vec3f p0 = xyz(points[0]);
    const vec3f e1 = xyz(points[1]) - p0, el = xyz(points[count - 1]) - p0;
    const vec3f nn = cross(e1, el);
    const float lu = length(e1), ln = length(nn);
    if (!(lu > 0.0f) || !(ln > 0.0f)) return false;
    const vec3f u = e1 * (1.0f / lu), n = nn * (1.0f / ln), w = cross(n, u);
    float plane[16][2];
    float min_x = 3.4e38f, min_y = 3.4e38f, max_x = -3.4e38f, max_y = -3.4e38f;
    for (uint32_t i = 0; i < count; ++i) {
        const vec3f p = xyz(points[i]);
        plane[i][0] = dot(p - p0, u);
        plane[i][1] = dot(p - p0, w);
        float c[4];
        to_clip(vp, p, c);
        if (!(c[3] >= 0.001f)) return true;
        min_x = std::fmin(min_x, c[0] / c[3]), max_x = std::fmax(max_x, c[0] / c[3]);
        min_y = std::fmin(min_y, c[1] / c[3]), max_y = std::fmax(max_y, c[1] / c[3]);
    }
    uint32_t x0, x1, y0, y1;
    if (!texel_range(min_x, max_x, width_, false, x0, x1) ||
        !texel_range(min_y, max_y, height_, true, y0, y1))
        return false;
    matrix inv;
    if (!matrix_inverse(inv, vp)) return true;
    const auto unproject = [&](float cx, float cy, float z) {
        float c[4];
        for (int j = 0; j < 4; ++j)
            c[j] = cx * inv.m[0][j] + cy * inv.m[1][j] + z * inv.m[2][j] + inv.m[3][j];
        const float r = c[3] != 0.0f ? 1.0f / c[3] : 0.0f;
        return vec3f{c[0] * r, c[1] * r, c[2] * r};
    };
    for (uint32_t y = y0; y <= y1; ++y)
        for (uint32_t x = x0; x <= x1; ++x) {
            const float cx = (float(x) + 0.5f) * 2.0f / float(width_) - 1.0f;
            const float cy = 1.0f - (float(y) + 0.5f) * 2.0f / float(height_);
            // The ray starts on the near plane and d reaches to depth 0.5. It is not a unit
            // vector, so t counts in lengths of d and passes 1 for hits farther away.
            const vec3f o = unproject(cx, cy, 0.0f), d = unproject(cx, cy, 0.5f) - o;
            const float on = dot(o - p0, n), dn = dot(d, n);
            // A ray along the plane has no single hit, and a negative t below lies before the near
            // plane.
            if (std::fabs(dn) < 1e-5f) continue;
            const float t = -on / dn;
            if (t < 0.0f) continue;
            const vec3f hit = o + d * t;
            const float hx = dot(hit - p0, u), hz = dot(hit - p0, w);
            for (uint32_t j = 2; j < count; ++j) {
                // Barycentric coordinates in the fan triangle (p0, p[j-1], p[j]); p0 is the origin.
                const float ax = plane[j - 1][0], az = plane[j - 1][1], bx = plane[j][0], bz = plane[j][1];
                // For a = (2, 0), b = (0, 2) and a hit at (0.5, 1), det is 4, s is 0.25 and r is
                // 0.5; the sum of 0.75 puts the hit inside. Dividing by the signed det makes
                // either winding work.
                const float det = ax * bz - az * bx;
                if (std::fabs(det) < 1e-12f) continue;
                const float s = (hx * bz - hz * bx) / det, r = (ax * hz - az * hx) / det;
                if (s < 0.0f || r < 0.0f || s + r > 1.0f) continue;
                float c[4];
                to_clip(vp, hit, c);
                if (c[3] > 0.0f && shows(x, y, c[2] / c[3])) return true;
                break;
            }
        }
    return false;
}

namespace {

vec3f volume_point(const matrix_43T& v, const vec3f& p) {
    return {v.m[0][0] * p.x + v.m[0][1] * p.y + v.m[0][2] * p.z + v.m[0][3],
            v.m[1][0] * p.x + v.m[1][1] * p.y + v.m[1][2] * p.z + v.m[1][3],
            v.m[2][0] * p.x + v.m[2][1] * p.y + v.m[2][2] * p.z + v.m[2][3]};
}

// Membership with a little slack, so that a point found on the surface counts as inside.
bool in_shape(occlusion_data::volume_shape s, const vec3f& p) {
    constexpr float e = 1e-4f;
    switch (s) {
    case occlusion_data::volume_sphere:
        return dot(p, p) <= 0.25f + e;
    case occlusion_data::volume_cone:
        return p.z >= -e && p.z <= 1.0f + e && p.x * p.x + p.y * p.y <= 0.25f * p.z * p.z + e;
    case occlusion_data::volume_face:
        return std::fabs(p.x) <= p.z + e && std::fabs(p.y) <= p.z + e && dot(p, p) <= 0.25f + e;
    default:
        return std::fabs(p.x) <= 0.5f + e && std::fabs(p.y) <= 0.5f + e && std::fabs(p.z) <= 0.5f + e;
    }
}

// The nearest t >= 0 at which the ray (o, unit d) enters the shape; negative: it misses.
float enter_shape(occlusion_data::volume_shape s, const vec3f& o, const vec3f& d) {
    float best = -1.0f;
    const auto take = [&](float t) {
        if (t >= 0.0f && (best < 0.0f || t < best) && in_shape(s, o + d * t)) best = t;
    };
    const auto sphere = [&] {
        // This short form needs d of unit length. From (0, 0, -2) along +z, b is 2 and disc is
        // 0.25, so t is 1.5 and the hit lies at z = -0.5.
        const float b = -dot(o, d), q = dot(o, o) - 0.25f, disc = b * b - q;
        if (disc >= 0.0f) take(b - std::sqrt(disc));
    };
    const auto plane = [&](const vec3f& n, float w) {
        // n . p = w
        const float dn = dot(n, d);
        if (std::fabs(dn) >= 1e-7f) take((w - dot(n, o)) / dn);
    };
    switch (s) {
    case occlusion_data::volume_sphere:
        sphere();
        break;
    case occlusion_data::volume_cone: {
        if (o.z > 1.0f && d.z < 0.0f) plane({0, 0, 1}, 1.0f);
        const float a = d.x * d.x + d.y * d.y - 0.25f * d.z * d.z;
        const float b = 2.0f * (o.x * d.x + o.y * d.y - 0.25f * o.z * d.z);
        const float c = o.x * o.x + o.y * o.y - 0.25f * o.z * o.z;
        // The quadratic also describes the mirrored cone below z = 0, so both roots are offered
        // and in_shape decides. From (-2, 0, 1) along +x the roots are 1.5 and 2.5, and 1.5 is
        // kept. With a close to zero the ray runs parallel to the cone's side and one linear root
        // is left.
        if (std::fabs(a) >= 1e-5f) {
            const float disc = b * b - 4.0f * a * c;
            if (disc >= 0.0f) {
                const float r = std::sqrt(disc);
                take((-b - r) / (2.0f * a));
                take((-b + r) / (2.0f * a));
            }
        } else if (std::fabs(b) >= 1e-5f) {
            take(-c / b);
        }
        break;
    }
    case occlusion_data::volume_face:
        sphere();
        plane({1, 0, -1}, 0.0f);
        plane({-1, 0, -1}, 0.0f);
        plane({0, 1, -1}, 0.0f);
        plane({0, -1, -1}, 0.0f);
        break;
    default: {
        // Slabs: the entry is the latest of the three entries, when before the earliest exit.
        float lo = -3.4e38f, hi = 3.4e38f;
        const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
        for (int k = 0; k < 3; ++k) {
            // A ray parallel to this pair of faces never crosses them: it misses when it starts
            // outside, and otherwise this axis sets no limit.
            if (std::fabs(dd[k]) < 1e-12f) {
                if (std::fabs(oo[k]) > 0.5f) return -1.0f;
                continue;
            }
            float t1 = (-0.5f - oo[k]) / dd[k], t2 = (0.5f - oo[k]) / dd[k];
            if (t1 > t2) std::swap(t1, t2);
            lo = std::fmax(lo, t1), hi = std::fmin(hi, t2);
        }
        // An origin inside the box has a negative lo and gives 0.
        if (hi >= lo && hi >= 0.0f) best = std::fmax(lo, 0.0f);
        break;
    }
    }
    return best;
}

} // namespace

// The shape's box only narrows the work to a rectangle. The rays are then intersected in the
// shape's own space, where the unit forms of enter_shape hold whatever the volume's scale, and the
// hit is carried back through the world to clip space for its depth.
bool occlusion_data::test_volume(volume_shape shape, const matrix_43T& v, const matrix& vp) const {
    lock_guard<spin_lock> g(lock_);
    if (!width_ || !height_) return true;
    // The shape's box in its own space, carried into the world and widened a little.
    vec3f slo{-0.5f, -0.5f, -0.5f}, shi{0.5f, 0.5f, 0.5f};
    if (shape == volume_cone) slo.z = 0.0f, shi.z = 1.0f;
    if (shape == volume_face) slo = {-0.35f, -0.35f, -0.1f}, shi = {0.35f, 0.35f, 0.6f};
    vec3f lo{3.4e38f, 3.4e38f, 3.4e38f}, hi{-3.4e38f, -3.4e38f, -3.4e38f};
    for (int k = 0; k < 8; ++k) {
        const vec3f p =
            volume_point(v, {k & 1 ? shi.x : slo.x, k & 2 ? shi.y : slo.y, k & 4 ? shi.z : slo.z});
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    lo = lo - vec3f{0.07f, 0.07f, 0.07f}, hi = hi + vec3f{0.07f, 0.07f, 0.07f};
    float min_x = 3.4e38f, min_y = 3.4e38f, max_x = -3.4e38f, max_y = -3.4e38f;
    bool behind = false;
    for (int k = 0; k < 8; ++k) {
        float c[4];
        to_clip(vp, {k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z}, c);
        // A corner at or behind the eye plane: its mirrored place says nothing of the rectangle.
        if (!(c[3] >= 0.001f)) behind = true;
        const float w = std::fmax(std::fabs(c[3]), 1e-6f);
        min_x = std::fmin(min_x, c[0] / w), max_x = std::fmax(max_x, c[0] / w);
        min_y = std::fmin(min_y, c[1] / w), max_y = std::fmax(max_y, c[1] / w);
    }
    // The whole picture is the default and stays in force when a corner is behind the eye plane:
    // more texels to test, but nothing cut off.
    uint32_t x0 = 0, x1 = width_ - 1, y0 = 0, y1 = height_ - 1;
    if (!behind && (!texel_range(min_x, max_x, width_, false, x0, x1) ||
                    !texel_range(min_y, max_y, height_, true, y0, y1)))
        return false;
    matrix inv_vp, world = matrix::identity(), inv_world;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            world.m[c][r] = v.m[r][c];
    for (int r = 0; r < 3; ++r)
        world.m[3][r] = v.m[r][3];
    // Without both inverses no ray can be brought into the shape's space, so the answer is yes.
    if (!matrix_inverse(inv_vp, vp) || !matrix_inverse(inv_world, world)) return true;
    // Pixel centre and depth to the volume's space; rays are straight lines in both spaces.
    const auto unproject = [&](float cx, float cy, float z) {
        float c[4];
        for (int j = 0; j < 4; ++j)
            c[j] = cx * inv_vp.m[0][j] + cy * inv_vp.m[1][j] + z * inv_vp.m[2][j] + inv_vp.m[3][j];
        const float r = c[3] != 0.0f ? 1.0f / c[3] : 0.0f;
        const vec3f p{c[0] * r, c[1] * r, c[2] * r};
        vec3f q;
        q.x = p.x * inv_world.m[0][0] + p.y * inv_world.m[1][0] + p.z * inv_world.m[2][0] + inv_world.m[3][0];
        q.y = p.x * inv_world.m[0][1] + p.y * inv_world.m[1][1] + p.z * inv_world.m[2][1] + inv_world.m[3][1];
        q.z = p.x * inv_world.m[0][2] + p.y * inv_world.m[1][2] + p.z * inv_world.m[2][2] + inv_world.m[3][2];
        return q;
    };
    const auto ray = [&](uint32_t x, uint32_t y, vec3f& o, vec3f& d) {
        const float cx = (float(x) + 0.5f) * 2.0f / float(width_) - 1.0f;
        const float cy = 1.0f - (float(y) + 0.5f) * 2.0f / float(height_);
        o = unproject(cx, cy, 0.0f);
        d = unproject(cx, cy, 0.5f) - o;
    };
    // Points of one depth are affine in the screen's place: the rectangle's rays are its corner's
    // ray and two steps.
    vec3f o00, d00, o10, d10, o01, d01;
    ray(x0, y0, o00, d00);
    // This neighbour may lie past the picture's edge; it only yields a step and no texel is read
    // for it.
    ray(x0 + 1, y0, o10, d10);
    ray(x0, y0 + 1, o01, d01);
    const vec3f ox = o10 - o00, dx = d10 - d00, oy = o01 - o00, dy = d01 - d00;
    for (uint32_t y = y0; y <= y1; ++y) {
        const float fy = float(y - y0);
        for (uint32_t x = x0; x <= x1; ++x) {
            const float fx = float(x - x0);
            const vec3f o = o00 + ox * fx + oy * fy;
            vec3f hit = o;
            if (!in_shape(shape, o)) {
                const vec3f d = d00 + dx * fx + dy * fy;
                const float len = length(d);
                if (!(len > 0.0f)) continue;
                const vec3f u = d * (1.0f / len);
                const float t = enter_shape(shape, o, u);
                if (t < 0.0f) continue;
                hit = o + u * t;
            }
            float c[4];
            to_clip(vp, volume_point(v, hit), c);
            if (!(c[3] > 0.0f)) continue;
            // Rounding can put a hit on the near plane slightly before it, so the depth is held at
            // 0 or above.
            if (shows(x, y, std::fmax(c[2] / c[3], 0.0f))) return true;
        }
    }
    return false;
}

// The number is compared under the backend lock, so clear cannot slip in between the check and the
// read. refresh takes the same lock again, so this depends on the lock admitting its owner twice.
bool occlusion_data::refresh_for(dx11_backend& device, uint32_t generation) {
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    return generation == generation_.load(std::memory_order_acquire) && refresh(device);
}

bool occlusion_data::refresh_small(dx11_backend& device, gpu::view* target, float* block, uint32_t width,
                                   uint32_t height, uint32_t generation) {
    if (!target || !block || !width || !height) return false;
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    if (generation != generation_.load(std::memory_order_acquire)) return false;
    const readback_lock rows = device.lock_readback(target);
    // Rows are copied one by one because the device's pitch may be wider than the picture: with
    // width 120 and pitch 512, row 2 starts at byte 1024 but belongs at float 240 of the block.
    const bool ok = rows.data && rows.row_pitch >= width * 4;
    if (ok)
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(block + size_t(y) * width, rows.data + size_t(y) * rows.row_pitch, size_t(width) * 4);
    device.unlock_readback(target);
    return ok && set(width, height, block);
}

bool occlusion_data::refresh(dx11_backend& device) {
    texture* target = device.base_depth_target();
    gpu::device* dev = device.gpu_device();
    gpu::context* ctx = device.gpu_context();
    if (!target || !target->target_view || !dev || !ctx) return false;
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    gpu::texture* t = target->target_view->tex();
    if (!t) return false;
    gpu::texture_desc s = t->desc;
    s.levels = s.slices = 1;
    s.use = gpu::usage::staging;
    s.bind = 0;
    s.cpu = gpu::cpu_read;
    s.misc = 0;
    // The spare staging texture: no test reads it. It is made again only when the target changed.
    const uint32_t spare = current_staging_ ^ 1u;
    gpu::texture*& copy = staging_[spare];
    if (copy && (copy->desc.width != s.width || copy->desc.height != s.height || copy->desc.fmt != s.fmt)) {
        copy->release();
        copy = nullptr;
    }
    if (!copy) copy = dev->create_texture(s, nullptr);
    if (!copy) return false;
    // This texture may still be mapped from its last turn as the tests' copy, and that has to end
    // before the device writes to it.
    ctx->unmap(copy, 0);
    ctx->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
    gpu::mapped m;
    if (!ctx->map(copy, 0, gpu::map_type::read, &m) || !m.data || m.row_pitch < s.width * 4) return false;
    // Tests hold this lock for their whole run, so once it is taken none of them still reads the
    // other texture, which the next call will unmap. The failures above return before any of these
    // fields change, leaving the last copy in use.
    lock_guard<spin_lock> g2(lock_);
    current_staging_ = spare;
    rows_ = m.data;
    pitch_ = m.row_pitch;
    // Any other format is read as depth in the low 24 bits, where 0xFFFFFF gives 1.0.
    packed_ = s.fmt != gpu::format::d32_float && s.fmt != gpu::format::r32_typeless &&
              s.fmt != gpu::format::r32_float;
    width_ = s.width;
    height_ = s.height;
    return true;
}

float occlusion_data::visible_fraction(const matrix& vp, const vec3f& p, float radius) const {
    lock_guard<spin_lock> g(lock_);
    if (!width_ || !height_) return 1.0f;
    float c[4];
    to_clip(vp, p, c);
    // Behind the eye nothing of the source is in sight.
    if (!(c[3] > 0.0f) || !(c[2] > 0.0f)) return 0.0f;
    const float depth = c[2] / c[3];
    const float fw = float(width_), fh = float(height_);
    const float cx = (c[0] / c[3] + 1.0f) * 0.5f * fw + 0.5f, cy = (0.5f - 0.5f * c[1] / c[3]) * fh + 0.5f;
    // A radius outside this range, NaN included, shrinks the window to a single texel.
    const float r = radius > 0.0f && radius < 4096.0f ? radius : 0.0f;
    // Converting a NaN or a huge float to an integer is undefined, so such points leave before the
    // casts below.
    if (!(std::fabs(cx) < 1e6f) || !(std::fabs(cy) < 1e6f)) return 0.0f;
    // The window is as many rows high as the copy's aspect gives its columns, and its texels weigh
    // less towards its rim (the corners below zero), so a source half behind an edge fades smoothly.
    const int32_t m = int32_t(r), n = int32_t(float(int32_t(r * fh / fw + r)) * 0.5f);
    const int32_t col = int32_t(cx), row = int32_t(cy);
    // A window wholly off the copy gets a first bound above its last, so the loops do not run and
    // taken stays false.
    const int32_t x0 = std::max(col - m, 0), x1 = std::min(col + m, int32_t(width_) - 1);
    const int32_t y0 = std::max(row - n, 0), y1 = std::min(row + n, int32_t(height_) - 1);
    float total = 0.0f, seen = 0.0f;
    bool taken = false;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            // With radius 8 on a 1920 x 1080 copy, m is 8 and n is 6. A corner texel is then about
            // 8/9 and 6/7 of the way out and weighs about -0.23.
            const float dy = std::fabs(float(y) + 0.5f - cy) / float(n + 1);
            const float dx = std::fabs(float(x) + 0.5f - cx) / float(m + 1);
            const float w = 1.0f - std::sqrt(dy * dy + dx * dx);
            taken = true;
            total += w;
            if (depth < depth_at(uint32_t(x), uint32_t(y))) seen += w;
        }
    if (!taken || !(total > 0.0f)) return 0.0f;
    // Hidden corners of negative weight lower total but not seen, which can push the ratio above
    // 1.
    return std::clamp(seen / total, 0.0f, 1.0f);
}
