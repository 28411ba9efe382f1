/*
 * Keeps a zone's spheres and boxes in the owner's space and tests rays against them in world
 * space. The owner's matrix, stripped of scale, is stored as the pose; a ray test combines it with
 * each shape on the fly, so moving the owner costs one matrix copy and no work per shape. Shapes
 * are filled in once at creation and later only dropped. Pose, flags and shape list share one spin
 * lock, taken separately by each operation.
 */
#include "physics/world/cform_restrictor.h"

#include <cmath>

#include "core/archive/archive_stream.h"
#include "core/math/matrix.h"
#include "core/threading/lock_guard.h"
#include "physics/world/ray_slab.h"

namespace {

using guard = lock_guard<spin_lock>;

vec3f row(const matrix& m, int r) {
    return {m[r][0], m[r][1], m[r][2]};
}

// The owner's matrix with unit axes: the shapes are sized by their own numbers, not by the scale.
matrix unscaled(const matrix& m) {
    // The copy carries over the position row, the fourth column and any axis too short to divide
    // by, so a collapsed axis stays as it was instead of turning into infinities.
    matrix out = m;
    for (int r = 0; r < 3; ++r) {
        const float l = length(row(m, r));
        if (l > 1e-12f)
            for (int c = 0; c < 3; ++c)
                out[r][c] = m[r][c] / l;
    }
    return out;
}

// a x b with row vectors (a first).
matrix mul(const matrix& a, const matrix& b) {
    matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + a[r][3] * b[3][c];
    return out;
}

bool near(const matrix& a, const matrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a[r][c] - b[r][c]) >= 0.001f) return false;
    return true;
}

// One shape placed in the world, as the casts read it: a sphere's centre and radius, or a box's
// unit axes, half sizes along them and centre.
struct placed_shape {
    uint32_t type;
    vec3f centre;
    vec3f axes[3];
    float half[3];
    float radius;
};

// For a sphere, extent is the centre and is carried through the pose. For a box, the length left
// in each combined axis moves into the half size: extent 2 on an axis of length 1.5 gives a unit
// axis and half size 3.
placed_shape place(const zone_shape& s, const matrix& pose) {
    placed_shape p{};
    p.type = s.type;
    if (s.type != zone_shape_box) {
        p.centre = transform_point(s.extent, pose);
        p.radius = s.radius;
        return p;
    }
    const matrix m = mul(s.pose, pose);
    p.centre = row(m, 3);
    const float e[3] = {s.extent.x, s.extent.y, s.extent.z};
    for (int i = 0; i < 3; ++i) {
        const vec3f a = row(m, i);
        const float l = length(a);
        p.axes[i] = l > 1e-12f ? a * (1.0f / l)
                               : vec3f{i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f};
        p.half[i] = std::fabs(e[i]) * l;
    }
    return p;
}

// Needs d to be of unit length. From 5 units in front of a sphere of radius 1: c = 24, b = -5,
// disc = 1, so t = 5 - 1 = 4.
bool cast_sphere(const void* shape, const vec3f& o, const vec3f& d, float range, float& t, vec3f& n) {
    const placed_shape& s = *static_cast<const placed_shape*>(shape);
    const vec3f oc = o - s.centre;
    const float c = dot(oc, oc) - s.radius * s.radius;
    // An origin inside or on the sphere hits at distance 0, with the normal facing back along the
    // ray.
    if (c <= 0.0f) {
        t = 0.0f;
        n = d * -1.0f;
        return true;
    }
    const float b = dot(oc, d);
    const float disc = b * b - c;
    // The origin is outside here, so a positive b means the sphere lies behind the ray.
    if (b > 0.0f || disc < 0.0f) return false;
    t = -b - std::sqrt(disc);
    if (t > range) return false;
    n = (o + d * t - s.centre) * (1.0f / s.radius);
    return true;
}

// The slab test in the box's own axes.
bool cast_placed_box(const void* shape, const vec3f& o, const vec3f& d, float range, float& t, vec3f& n) {
    const placed_shape& s = *static_cast<const placed_shape*>(shape);
    const vec3f rel = o - s.centre;
    float t_in = 0.0f, t_out = range;
    int axis = -1;
    float sign = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float org = dot(rel, s.axes[i]), dir = dot(d, s.axes[i]);
        if (!ray_slab_axis(org, dir, -s.half[i], s.half[i], i, t_in, t_out, axis, sign)) return false;
    }
    t = t_in;
    // With no entry face chosen there is no box axis to report, so the normal faces back along the
    // ray.
    n = axis < 0 ? d * -1.0f : s.axes[axis] * sign;
    return true;
}

void grow(vec3f& lo, vec3f& hi, const vec3f& p) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
}

} // namespace

ref_ptr<cform_restrictor> cform_restrictor::create(const weak_ref& owner, const zone_shape* shapes,
                                                   uint32_t count) {
    if (!shapes || count == 0) return {};
    ref_ptr<cform_restrictor> f(new (std::nothrow) cform_restrictor);
    // The space is reserved before copying, so a lack of memory yields null rather than a form
    // with part of its shapes.
    if (!f || !f->shapes_.reserve_exact(count)) return {};
    for (uint32_t i = 0; i < count; ++i)
        f->shapes_.push_back(shapes[i]);
    f->owner = owner;
    return f;
}

void cform_restrictor::reset(const matrix& owner_world) {
    guard hold(lock_);
    pose_ = unscaled(owner_world);
}

void cform_restrictor::set_active(bool on) {
    guard hold(lock_);
    active_ = on;
}

bool cform_restrictor::is_active() const {
    guard hold(lock_);
    return active_;
}

void cform_restrictor::set_dynamic(bool on) {
    guard hold(lock_);
    dynamic_ = on;
}

bool cform_restrictor::is_dynamic() const {
    guard hold(lock_);
    return dynamic_;
}

void cform_restrictor::set_obstacle(bool on) {
    guard hold(lock_);
    obstacle_ = on;
}

bool cform_restrictor::is_obstacle() const {
    guard hold(lock_);
    // A form without shapes never reports itself an obstacle, whatever the flag says; save_state
    // writes this answer.
    return obstacle_ && !shapes_.empty();
}

void cform_restrictor::update(bool moved, const matrix& owner_world) {
    guard hold(lock_);
    if (!moved && !dynamic_) return;
    const matrix m = unscaled(owner_world);
    // The comparison is with the stored pose, not the last one passed in, so a slow drift adds up
    // and is taken over once an element differs by 0.001.
    if (!near(m, pose_)) pose_ = m;
}

void cform_restrictor::local_bounds(vec3f& min, vec3f& max) const {
    guard hold(lock_);
    if (shapes_.empty()) {
        min = {-0.125f, -0.125f, -0.125f};
        max = {0.125f, 0.125f, 0.125f};
        return;
    }
    // Starts inverted, so the first point grown sets both ends.
    min = {3.4e38f, 3.4e38f, 3.4e38f};
    max = {-3.4e38f, -3.4e38f, -3.4e38f};
    for (const zone_shape& s : shapes_) {
        if (s.type != zone_shape_box) {
            const vec3f r{s.radius, s.radius, s.radius};
            grow(min, max, s.extent - r);
            grow(min, max, s.extent + r);
            continue;
        }
        const vec3f at = row(s.pose, 3);
        // The three low bits of corner pick the signs: corner 5 is +x, -y, +z.
        for (int corner = 0; corner < 8; ++corner) {
            const float sx = (corner & 1) ? 1.0f : -1.0f, sy = (corner & 2) ? 1.0f : -1.0f,
                        sz = (corner & 4) ? 1.0f : -1.0f;
            grow(min, max,
                 at + row(s.pose, 0) * (sx * s.extent.x) + row(s.pose, 1) * (sy * s.extent.y) +
                     row(s.pose, 2) * (sz * s.extent.z));
        }
    }
}

uint32_t cform_restrictor::shape_count() const {
    guard hold(lock_);
    return shapes_.size();
}

bool cform_restrictor::shape_at(uint32_t index, zone_shape& out) const {
    guard hold(lock_);
    if (index >= shapes_.size()) return false;
    out = shapes_[index];
    return true;
}

bool cform_restrictor::load_state(archive_stream& ar) {
    bool dynamic = false, obstacle = false;
    // Both flags are read before either is applied, so a failed read leaves the form as it was.
    // The order must match save_state.
    const bool ok = ar.read_bool(0, "is_dynamic", dynamic) && ar.read_bool(0, "is_obstacle", obstacle);
    if (!ok) return false;
    set_dynamic(dynamic);
    set_obstacle(obstacle);
    return true;
}

void cform_restrictor::save_state(archive_stream& ar) const {
    ar.write_bool(0, "is_dynamic", is_dynamic());
    ar.write_bool(0, "is_obstacle", is_obstacle());
}

void cform_restrictor::release_form() {
    guard hold(lock_);
    shapes_.clear();
    active_ = false;
}

bool cform_restrictor::ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    // Held for the whole loop, so all shapes are tested against one pose.
    guard hold(lock_);
    if (!active_) return false;
    ray_hit hit;
    hit.form = this;
    hit.part = -1;
    hit.index = 0;
    hit.has_triangle = 1;
    bool any = false;
    for (uint32_t i = 0; i < shapes_.size(); ++i) {
        const placed_shape p = place(shapes_[i], pose_);
        // The cast must fit the shape's type, since both read the placed shape through an untyped
        // pointer.
        if (shape_ray_test(&p, p.type == zone_shape_box ? &cast_placed_box : &cast_sphere, ray, hit, sink)) {
            any = true;
            if (ray.mode & ray_any_hit) return true;
        }
    }
    return any;
}
