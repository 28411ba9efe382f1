/*
 * Describes a region or value range as a domain and turns it into a flat record that can be
 * tested, drawn from and moved without the object. An editable domain is created by type code,
 * loaded, put in order by `normalize`, then written by `compile` with its derived values (unit
 * vectors, squared radii, inverse lengths) worked out in advance. The bind functions read the type
 * code at the head of such a record and pick its three functions from a table. Those functions
 * cast the record without checking it, so the type code must match the layout. Random draws go
 * through one atomic state shared across threads, so the order and number of draws affect later
 * results.
 */
#include "urender/particles/particle_domain.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/archive/archive_stream.h"
#include "urender/particles/particle_domain_records.h"

namespace {

// The one random state of all particle draws, as the effects share it.
std::atomic<int32_t> g_random{1};

constexpr float pi = 3.1415927f;
constexpr float two_pi = 6.2831855f;

using namespace domain_records;

// Indexed by type code, in the same order as the function and key tables below. `bind_domain_copy`
// copies this many bytes, so an entry has to change together with the record that `compile`
// writes.
constexpr uint32_t record_sizes[domain_type_count] = {16, 44, 112, 32, 40, 40, 80, 80, 28, 80, 112};

// The length, and the vector made unit (a zero vector stays zero).
float vec3_normalize(vec3f& a) {
    const float l = length(a);
    if (l > 0.0f) a = a * (1.0f / l);
    return l;
}

// Uses the row-vector convention: the first three rows are the images of the x, y and z axes, and
// row 3 is the translation.
vec3f point_of(const domain_matrix& m, const vec3f& p) {
    return {p.x * m.row[0].x + p.y * m.row[1].x + p.z * m.row[2].x + m.row[3].x,
            p.x * m.row[0].y + p.y * m.row[1].y + p.z * m.row[2].y + m.row[3].y,
            p.x * m.row[0].z + p.y * m.row[1].z + p.z * m.row[2].z + m.row[3].z};
}
// Leaves out row 3, because directions, edges and normals must not pick up the translation that
// points get.
vec3f turn(const domain_matrix& m, const vec3f& d) {
    return {d.x * m.row[0].x + d.y * m.row[1].x + d.z * m.row[2].x,
            d.x * m.row[0].y + d.y * m.row[1].y + d.z * m.row[2].y,
            d.x * m.row[0].z + d.y * m.row[1].z + d.z * m.row[2].z};
}

// A direction across `n` (unit): the reference axis less its part along n.
vec3f across(const vec3f& n) {
    // When n lies almost along x, subtracting its part from the x axis would leave nearly nothing
    // to normalise, so y takes over. For n = (0, 1, 0) the result is simply (1, 0, 0).
    const vec3f ref = std::fabs(n.x) > 0.999f ? vec3f{0, 1, 0} : vec3f{1, 0, 0};
    vec3f u = ref - n * dot(n, ref);
    vec3_normalize(u);
    return u;
}

vec3f random_unit_vector() {
    // An even draw of z with an even angle covers the sphere's surface evenly, with no crowding at
    // the poles. For z = 0.6 the circle at that height has radius s = 0.8. The clamp keeps
    // rounding near z = ±1 from giving the square root a negative number.
    const float z = 2.0f * particle_random() - 1.0f;
    const float phi = two_pi * particle_random();
    const float s = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    return {std::cos(phi) * s, std::sin(phi) * s, z};
}

// A pair in the unit disc (not its centre) and its squared length.
void polar_pair(float& a, float& b, float& s) {
    // Redraws until the point falls inside the disc, so the number of random draws varies from
    // call to call. Zero is refused because the callers divide by s and take its logarithm.
    do {
        a = 2.0f * particle_random() - 1.0f;
        b = 2.0f * particle_random() - 1.0f;
        s = a * a + b * b;
    } while (s > 1.0f || s == 0.0f);
}

// The polar method for a normal deviate: the accepted pair yields two independent values, and this
// function uses only the first.
float random_gaussian(float sigma) {
    float a, b, s;
    polar_pair(a, b, s);
    return a * std::sqrt(-2.0f * std::log(s) / s) * sigma;
}

// x and y come from one accepted pair, while z takes a second pair through `random_gaussian`, so
// at least four draws are used.
vec3f random_gaussian_vector(float sigma) {
    float a, b, s;
    polar_pair(a, b, s);
    const float f = std::sqrt(-2.0f * std::log(s) / s);
    const float z = random_gaussian(sigma);
    return {a * f * sigma, b * f * sigma, z};
}

// Builds vectors that read off the coordinates of a point in the frame of u and v: s1·u = 1 and
// s1·v = 0, and the reverse for s2. For u = (2, 0, 0) and v = (0, 1, 0), n·n is 4 and s1 is (0.5,
// 0, 0), so a point at x = 1 gets coordinate 0.5. The two sides must not be parallel, or n·n is
// zero.
void dual_basis(const vec3f& u, const vec3f& v, vec3f& s1, vec3f& s2) {
    const vec3f n = cross(u, v);
    const float inv = 1.0f / dot(n, n);
    s1 = cross(v, n) * inv;
    s2 = cross(n, u) * inv;
}

// ---- within ----
bool within_point(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const point_rec*>(r);
    return p.x == d.p.x && p.y == d.p.y && p.z == d.p.z;
}
bool within_line(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const line_rec*>(r);
    // The stored direction is unit, so t is a distance and compares directly with the length. Both
    // ends are excluded.
    const float t = dot(p - d.p0, d.dir);
    return t > 0.0f && t < d.length;
}
bool within_triangle(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const planar_rec*>(r);
    const vec3f o = p - d.p0;
    if (dot(o, d.n) > 0.001f) return false;
    // a and b are fractions along the two edges from p0. The third edge is where they add up to 1,
    // so (0.5, 0.4) is inside and (0.7, 0.6) is not.
    const float a = dot(o, d.s1), b = dot(o, d.s2);
    return a >= 0.0f && b >= 0.0f && a + b <= 1.0f;
}
bool within_rectangle(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const planar_rec*>(r);
    const vec3f o = p - d.p0;
    if (dot(o, d.n) > 0.001f) return false;
    const float a = dot(o, d.s1), b = dot(o, d.s2);
    return a >= 0.0f && a <= 1.0f && b >= 0.0f && b <= 1.0f;
}
bool within_plane(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const plane_rec*>(r);
    // D is minus n·p0, so this accepts points on the plane and on the side the normal faces.
    return dot(d.n, p) >= -d.D;
}
bool within_box(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const box_rec*>(r);
    return p.x >= d.lo.x && p.y >= d.lo.y && p.z >= d.lo.z && p.x <= d.hi.x && p.y <= d.hi.y && p.z <= d.hi.z;
}
bool within_sphere(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const sphere_rec*>(r);
    const vec3f o = p - d.c;
    // Compares squared distances with the squared radii from `compile`, which avoids a square root
    // per test.
    const float l2 = dot(o, o);
    return l2 >= d.inner2 && l2 <= d.outer2;
}
// Splits a point into t, its fraction along the axis, and q2, its squared distance from the axis.
// `inv` is one over the squared axis length, so t runs from 0 at p0 to 1 at the far end. q2 is
// written only when the result is true, so callers must check that first.
bool axial_split(const axial_rec& d, const vec3f& p, float& t, float& q2) {
    const vec3f o = p - d.p0;
    t = dot(o, d.axis) * d.inv;
    if (t < 0.0f || t > 1.0f) return false;
    const vec3f q = o - d.axis * t;
    q2 = dot(q, q);
    return true;
}
bool within_cylinder(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const axial_rec*>(r);
    float t, q2;
    return axial_split(d, p, t, q2) && q2 >= d.inner2 && q2 <= d.outer2;
}
bool within_cone(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const axial_rec*>(r);
    float t, q2;
    if (!axial_split(d, p, t, q2)) return false;
    // Both radii grow linearly from the apex at p0 to full size at the far end. With an outer
    // radius of 2, a point halfway along (t = 0.5) must have a squared distance of at most 1.
    const float lo = t * d.inner, hi = t * d.outer;
    return q2 >= lo * lo && q2 <= hi * hi;
}
// A random test: the density at the point against one draw.
bool within_blob(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const blob_rec*>(r);
    const vec3f o = p - d.c;
    // Each call takes a draw, so the same point can pass once and fail the next time, and testing
    // advances the shared random state. Where the density exceeds 1 the point always passes, which
    // happens near the centre for a sigma below about 0.399.
    const float x = particle_random();
    return std::exp(d.k * dot(o, o)) * d.scale > x;
}
bool within_disc(const void* r, const vec3f& p) {
    const auto& d = *static_cast<const disc_rec*>(r);
    const vec3f o = p - d.c;
    if (dot(o, d.n) > 0.001f) return false;
    const float l2 = dot(o, o);
    return l2 >= d.inner2 && l2 <= d.outer2;
}

// ---- generate ----
vec3f& generate_point(const void* r, vec3f& out) {
    return out = static_cast<const point_rec*>(r)->p;
}
vec3f& generate_line(const void* r, vec3f& out) {
    const auto& d = *static_cast<const line_rec*>(r);
    return out = d.p0 + d.d * particle_random();
}
vec3f& generate_triangle(const void* r, vec3f& out) {
    const auto& d = *static_cast<const planar_rec*>(r);
    float r1 = particle_random(), r2 = particle_random();
    // Two even draws cover the whole parallelogram, so pairs beyond the diagonal are folded back
    // into the triangle. For example (0.7, 0.6) becomes (0.3, 0.4), which keeps the spread even
    // without redrawing.
    if (r1 + r2 >= 1.0f) {
        r1 = 1.0f - r1;
        r2 = 1.0f - r2;
    }
    return out = d.p0 + d.u * r1 + d.v * r2;
}
vec3f& generate_rectangle(const void* r, vec3f& out) {
    const auto& d = *static_cast<const planar_rec*>(r);
    // The first draw goes to v and the second to u. Named values fix that order, which separate
    // calls inside the sum would leave to the compiler.
    const float r1 = particle_random(), r2 = particle_random();
    return out = d.p0 + d.u * r2 + d.v * r1;
}
vec3f& generate_box(const void* r, vec3f& out) {
    const auto& d = *static_cast<const box_rec*>(r);
    // The first draw sets z and the last sets x, so reordering them would give different points
    // for the same random state.
    const float r1 = particle_random(), r2 = particle_random(), r3 = particle_random();
    return out = {d.lo.x + d.size.x * r3, d.lo.y + d.size.y * r2, d.lo.z + d.size.z * r1};
}
vec3f& generate_sphere(const void* r, vec3f& out) {
    const auto& d = *static_cast<const sphere_rec*>(r);
    const vec3f w = random_unit_vector();
    // A thin shell skips the radius draw, so it uses two draws instead of three. Otherwise the
    // radius is even between inner and outer, which makes points denser toward the inner side than
    // an even fill of the volume.
    const float radius = d.thin ? d.outer : d.inner + d.span * particle_random();
    return out = d.c + w * radius;
}
// Draws the height, the angle and the radius, in that order, for both shapes. The cone shrinks the
// radius by t, matching the limits in `within_cone`. When the radii are equal the span is 0 and
// the radius is constant, but its draw is still taken.
vec3f axial_draw(const axial_rec& d, bool cone) {
    const float t = particle_random();
    const float phi = two_pi * particle_random();
    float rho = d.inner + d.span * particle_random();
    if (cone) rho *= t;
    return d.p0 + d.axis * t + d.u * (std::cos(phi) * rho) + d.v * (std::sin(phi) * rho);
}
vec3f& generate_cylinder(const void* r, vec3f& out) {
    return out = axial_draw(*static_cast<const axial_rec*>(r), false);
}
vec3f& generate_cone(const void* r, vec3f& out) {
    return out = axial_draw(*static_cast<const axial_rec*>(r), true);
}
vec3f& generate_blob(const void* r, vec3f& out) {
    const auto& d = *static_cast<const blob_rec*>(r);
    return out = d.c + random_gaussian_vector(d.sigma);
}
vec3f& generate_disc(const void* r, vec3f& out) {
    const auto& d = *static_cast<const disc_rec*>(r);
    const float phi = two_pi * particle_random();
    const float rho = d.inner + d.span * particle_random();
    return out = d.c + d.u * (std::cos(phi) * rho) + d.v * (std::sin(phi) * rho);
}

// ---- transform ----
void transform_point(void* dst, const void* src, const domain_matrix& m) {
    // The sphere and the blob open with their centre where the point has its point.
    static_cast<point_rec*>(dst)->p = point_of(m, static_cast<const point_rec*>(src)->p);
}
// Writes only the vectors, so the destination must already hold a copy of the record with its
// header and length. The length stays true only if the matrix does not scale.
void transform_line(void* dst, const void* src, const domain_matrix& m) {
    auto& o = *static_cast<line_rec*>(dst);
    const auto& s = *static_cast<const line_rec*>(src);
    o.p0 = point_of(m, s.p0);
    o.d = turn(m, s.d);
    o.dir = turn(m, s.dir);
}
void transform_planar(void* dst, const void* src, const domain_matrix& m) {
    auto& o = *static_cast<planar_rec*>(dst);
    const auto& s = *static_cast<const planar_rec*>(src);
    o.p0 = point_of(m, s.p0);
    o.u = turn(m, s.u);
    o.v = turn(m, s.v);
    o.uh = turn(m, s.uh);
    o.vh = turn(m, s.vh);
    o.n = turn(m, s.n);
    o.s1 = turn(m, s.s1);
    o.s2 = turn(m, s.s2);
    // Recomputed from the moved point and normal, so it has to come after both. The side lengths
    // are not rewritten, and s1 and s2 turn as plain directions, so they keep matching u and v
    // only under a matrix without scale or shear.
    o.D = -dot(o.n, o.p0);
}
void transform_plane(void* dst, const void* src, const domain_matrix& m) {
    auto& o = *static_cast<plane_rec*>(dst);
    const auto& s = *static_cast<const plane_rec*>(src);
    o.p0 = point_of(m, s.p0);
    o.n = turn(m, s.n);
    o.D = -dot(o.n, o.p0);
}
void transform_box(void* dst, const void* src, const domain_matrix& m) {
    auto& o = *static_cast<box_rec*>(dst);
    const auto& s = *static_cast<const box_rec*>(src);
    // The corner and the size are taken into locals before anything is written, so source and
    // destination may be the same record.
    const vec3f b = point_of(m, s.lo);
    const vec3f size = s.hi - s.lo;
    // The result is the axis-aligned box around the turned one, so it can be larger than the
    // original. Each turned edge adds its negative parts to the low corner and its positive parts
    // to the high one. Edges (0, 2, 0), (-1, 0, 0) and (0, 0, 1) from corner b give b + (-1, 0, 0)
    // and b + (0, 2, 1).
    const vec3f e[3] = {xyz(m.row[0]) * size.x, xyz(m.row[1]) * size.y, xyz(m.row[2]) * size.z};
    vec3f lo = b, hi = b;
    for (const vec3f& a : e) {
        lo = lo + vec3f{std::fmin(a.x, 0.0f), std::fmin(a.y, 0.0f), std::fmin(a.z, 0.0f)};
        hi = hi + vec3f{std::fmax(a.x, 0.0f), std::fmax(a.y, 0.0f), std::fmax(a.z, 0.0f)};
    }
    o.lo = lo;
    o.hi = hi;
    o.size = hi - lo;
}
// The radii, their squares and `inv` keep the values already in the destination, so it must start
// as a copy and the matrix must not change lengths.
void transform_axial(void* dst, const void* src, const domain_matrix& m) {
    auto& o = *static_cast<axial_rec*>(dst);
    const auto& s = *static_cast<const axial_rec*>(src);
    o.p0 = point_of(m, s.p0);
    o.axis = turn(m, s.axis);
    o.u = turn(m, s.u);
    o.v = turn(m, s.v);
}
void transform_disc(void* dst, const void* src, const domain_matrix& m) {
    auto& o = *static_cast<disc_rec*>(dst);
    const auto& s = *static_cast<const disc_rec*>(src);
    o.c = point_of(m, s.c);
    o.n = turn(m, s.n);
    o.u = turn(m, s.u);
    o.v = turn(m, s.v);
    o.D = -dot(o.n, o.c);
}

struct type_ops {
    domain_within_fn within;
    domain_generate_fn generate;
    domain_transform_fn transform;
};
// Rows follow the type codes. Some rows share functions: a plane generates just its own point, and
// spheres and blobs move only their centre. This relies on those records holding that vector right
// after the header, as the point record does.
constexpr type_ops ops_by_type[domain_type_count] = {
    {within_point, generate_point, transform_point},
    {within_line, generate_line, transform_line},
    {within_triangle, generate_triangle, transform_planar},
    {within_plane, generate_point, transform_plane},
    {within_box, generate_box, transform_box},
    {within_sphere, generate_sphere, transform_point},
    {within_cylinder, generate_cylinder, transform_axial},
    {within_cone, generate_cone, transform_axial},
    {within_blob, generate_blob, transform_point},
    {within_disc, generate_disc, transform_disc},
    {within_rectangle, generate_rectangle, transform_planar},
};

// Keys per type, in file order: vectors first, then the floats.
struct type_keys {
    // A null entry ends the list of vectors, and its position is also the index into `v`.
    const char* vectors[3];
    // Loading and saving only check whether the first entry is set. The names they use are
    // literals there, so renaming a key means changing both places.
    const char* floats[2];
};
constexpr type_keys keys_by_type[domain_type_count] = {
    {{"p0"}, {}},
    {{"e0", "e1"}, {}},
    {{"p0", "p1", "p2"}, {}},
    {{"p0", "normal"}, {}},
    {{"e0", "e1"}, {}},
    {{"center"}, {"inner_radius", "outer_radius"}},
    {{"e0", "e1"}, {"inner_radius", "outer_radius"}},
    {{"e0", "e1"}, {"inner_radius", "outer_radius"}},
    {{"center"}, {"standard_dev"}},
    {{"center", "normal"}, {"inner_radius", "outer_radius"}},
    {{"p0", "u0", "v0"}, {}},
};

// True as soon as one component is at least 0.001 apart, so two points closer than that on each
// axis count as the same.
bool differ(const vec3f& a, const vec3f& b) {
    return std::fabs(a.x - b.x) >= 0.001f || std::fabs(a.y - b.y) >= 0.001f || std::fabs(a.z - b.z) >= 0.001f;
}

template <class T> void put_record(uint8_t* at, const T& rec) {
    std::memcpy(at, &rec, sizeof rec);
}

} // namespace

// Steps a linear congruential generator and returns bits 16 to 30 scaled to 0 through 1, both ends
// included. From state 1 the next state is 2745024, whose upper bits give 41, so the result is
// about 0.00125.
float particle_random() {
    int32_t x = g_random.load(std::memory_order_relaxed);
    int32_t next;
    do {
        // The arithmetic is unsigned because it is meant to wrap, and signed overflow would be
        // undefined.
        next = int32_t(uint32_t(x) * 214013u + 2531011u);
    } while (!g_random.compare_exchange_weak(x, next, std::memory_order_relaxed));
    return float((next >> 16) & 0x7FFF) / 32767.0f;
}

int32_t particle_random_state() {
    return g_random.load(std::memory_order_relaxed);
}

// Restoring a saved state repeats the same sequence of draws, as long as no other thread draws in
// between.
void set_particle_random_state(int32_t x) {
    g_random.store(x, std::memory_order_relaxed);
}

// An unknown type gives 0, so a copy sized by it moves no bytes.
uint32_t domain_record_size(uint32_t type) {
    return type < domain_type_count ? record_sizes[type] : 0u;
}

// Sorted by name rather than by type code, so a row must be found by its code and not by using the
// code as an index.
const domain_name domain_names_all[11] = {
    {"blob", "Blob", domain_blob},
    {"box", "AABB", domain_box},
    {"cone", "Cone", domain_cone},
    {"cylinder", "Cylinder", domain_cylinder},
    {"disc", "Disc", domain_disc},
    {"line", "Line", domain_line},
    {"plane", "Plane", domain_plane},
    {"point", "Point", domain_point},
    {"rectangle", "Rectangle", domain_rectangle},
    {"sphere", "Sphere", domain_sphere},
    {"triangle", "Triangle", domain_triangle},
};
// The subset made up of surfaces. `write_domain` takes the table and its row count as arguments,
// so either list can be used.
const domain_name domain_names_collision[5] = {
    {"disc", "Disc", domain_disc},
    {"plane", "Plane", domain_plane},
    {"rectangle", "Rectangle", domain_rectangle},
    {"sphere", "Sphere", domain_sphere},
    {"triangle", "Triangle", domain_triangle},
};

// The starting vectors are chosen per type so that a new domain passes `is_valid`: a line runs
// from the origin to (1, 1, 1), and a disc faces up y. The type is not checked here, while loading
// indexes a table with it, so `create_domain` does the range check.
particle_domain::particle_domain(uint32_t type, uint32_t kind) : type_(type), kind_(kind) {
    v[0] = v[1] = v[2] = {0, 0, 0};
    switch (type) {
    case domain_line:
    case domain_box:
        v[1] = {1, 1, 1};
        break;
    case domain_triangle:
    case domain_rectangle:
        v[0] = {1, 0, 0}, v[1] = {0, 1, 0}, v[2] = {0, 0, 1};
        break;
    case domain_plane:
    case domain_disc:
    case domain_cylinder:
    case domain_cone:
        v[1] = {0, 1, 0};
        break;
    default:
        break;
    }
}

// Returns null for an unknown type and also when memory runs out. The caller owns the result.
particle_domain* create_domain(uint32_t type, uint32_t kind) {
    if (type >= domain_type_count) return nullptr;
    return new (std::nothrow) particle_domain(type, kind);
}

bool particle_domain::load(archive_stream& ar) {
    const type_keys& k = keys_by_type[type_];
    for (uint32_t i = 0; i < 3 && k.vectors[i]; ++i) {
        // The kind decides only how the three numbers are stored in the stream. In memory angles
        // sit in x, y, z as pitch, yaw, roll, and a colour drops its fourth component, which
        // `save` writes back as 0.
        if (kind_ == domain_angles) {
            ang3f a{0, 0, 0};
            ar.read_ang3f(0, k.vectors[i], a);
            v[i] = {a.pitch, a.yaw, a.roll};
        } else if (kind_ == domain_color) {
            vec4f c{0, 0, 0, 0};
            ar.read_color_vec4f(0, k.vectors[i], c);
            v[i] = xyz(c);
        } else {
            ar.read_vec3f(0, k.vectors[i], v[i]);
        }
    }
    if (type_ == domain_blob) {
        ar.read_fp32(0, "standard_dev", standard_dev);
    } else if (k.floats[0]) {
        ar.read_fp32(0, "inner_radius", inner);
        ar.read_fp32(0, "outer_radius", outer);
    }
    // Runs before the result is reported, so the values are in order even when the stream has
    // failed.
    normalize();
    return !ar.failed();
}

void particle_domain::save(archive_stream& ar) const {
    const type_keys& k = keys_by_type[type_];
    for (uint32_t i = 0; i < 3 && k.vectors[i]; ++i) {
        if (kind_ == domain_angles)
            ar.write_ang3f(0, k.vectors[i], ang3f{v[i].x, v[i].y, v[i].z});
        else if (kind_ == domain_color)
            ar.write_color_vec4f(0, k.vectors[i], vec4f{v[i].x, v[i].y, v[i].z, 0.0f});
        else
            ar.write_vec3f(0, k.vectors[i], v[i]);
    }
    if (type_ == domain_blob) {
        ar.write_fp32(0, "standard_dev", standard_dev);
    } else if (k.floats[0]) {
        ar.write_fp32(0, "inner_radius", inner);
        ar.write_fp32(0, "outer_radius", outer);
    }
}

// Puts the smaller radius or box corner first. A box is sorted on each axis separately, so corners
// (3, 0, 0) and (1, 2, 2) become (1, 0, 0) and (3, 2, 2), which is still the same box.
void particle_domain::normalize() {
    switch (type_) {
    case domain_sphere:
    case domain_cylinder:
    case domain_cone:
    case domain_disc:
        if (inner > outer) std::swap(inner, outer);
        break;
    case domain_box:
        if (v[0].x > v[1].x) std::swap(v[0].x, v[1].x);
        if (v[0].y > v[1].y) std::swap(v[0].y, v[1].y);
        if (v[0].z > v[1].z) std::swap(v[0].z, v[1].z);
        break;
    default:
        break;
    }
}

// Refuses shapes for which `compile` would have no usable direction or extent, such as coinciding
// ends or a normal close to zero.
bool particle_domain::is_valid() const {
    switch (type_) {
    case domain_line:
    case domain_box:
    case domain_cylinder:
    case domain_cone:
        return differ(v[0], v[1]);
    case domain_triangle:
        return differ(v[0], v[1]) && differ(v[1], v[2]) && differ(v[0], v[2]);
    case domain_plane:
    case domain_disc:
        return dot(v[1], v[1]) > 1e-5f;
    case domain_rectangle: {
        vec3f u = v[1], w = v[2];
        const float lu = vec3_normalize(u), lw = vec3_normalize(w);
        // With both sides made unit, the dot product is the cosine of the angle between them, so
        // sides less than about 2.6 degrees apart are refused.
        return lu >= 1e-7f && lw >= 1e-7f && dot(u, w) < 0.999f;
    }
    default:
        return true;
    }
}

// Writes the record at the cursor, moves the cursor past it and returns the record's offset from
// the base. A line of 44 bytes compiled 16 bytes in returns 16 and leaves the cursor at 60.
uint32_t particle_domain::compile(uint8_t* base, uint8_t*& cursor) const {
    const uint32_t size = compiled_size();
    uint8_t* at = cursor;
    cursor += size;
    // A null cursor has already been advanced by the record size at this point, so the call only
    // counts space, writes nothing and returns 0.
    if (!at) return 0;
    const rec_head h{uint16_t(type_), 0};
    // Sorted again here, so the record is right even if the radii were set without a call to
    // `normalize`.
    const float hi = std::fmax(outer, inner), lo = std::fmin(outer, inner);
    switch (type_) {
    case domain_point:
        put_record(at, point_rec{h, v[0]});
        break;
    case domain_line: {
        // The direction starts as a copy of the full edge and is made unit on the next line, which
        // also yields the length. The full edge stays in the record for generating points.
        line_rec r{h, v[0], v[1] - v[0], v[1] - v[0], 0.0f};
        r.length = vec3_normalize(r.dir);
        put_record(at, r);
        break;
    }
    case domain_triangle:
    case domain_rectangle: {
        planar_rec r{};
        r.h = h;
        r.p0 = v[0];
        // A triangle stores three corners, so its sides are differences from the first. A
        // rectangle already stores its sides, and from here on both are handled alike.
        r.u = type_ == domain_triangle ? v[1] - v[0] : v[1];
        r.v = type_ == domain_triangle ? v[2] - v[0] : v[2];
        r.lu = length(r.u);
        r.lv = length(r.v);
        // Divides by the side lengths without a guard, so neither side may be zero. `is_valid`
        // tests for that.
        r.uh = r.u * (1.0f / r.lu);
        r.vh = r.v * (1.0f / r.lv);
        r.n = cross(r.uh, r.vh);
        // The cross product of two unit sides has the sine of their angle as its length, so it
        // needs normalising unless they are perpendicular.
        vec3_normalize(r.n);
        dual_basis(r.u, r.v, r.s1, r.s2);
        r.D = -dot(r.n, r.p0);
        put_record(at, r);
        break;
    }
    case domain_plane: {
        plane_rec r{h, v[0], v[1], 0.0f};
        vec3_normalize(r.n);
        r.D = -dot(r.n, r.p0);
        put_record(at, r);
        break;
    }
    case domain_box: {
        const vec3f l{std::fmin(v[0].x, v[1].x), std::fmin(v[0].y, v[1].y), std::fmin(v[0].z, v[1].z)};
        const vec3f u{std::fmax(v[0].x, v[1].x), std::fmax(v[0].y, v[1].y), std::fmax(v[0].z, v[1].z)};
        put_record(at, box_rec{h, l, u, u - l});
        break;
    }
    case domain_sphere:
        put_record(at, sphere_rec{h, v[0], hi, lo, hi * hi, lo * lo, hi - lo, uint8_t(hi == lo ? 1 : 0), {}});
        break;
    case domain_cylinder:
    case domain_cone: {
        axial_rec r{};
        r.h = h;
        r.p0 = v[0];
        r.axis = v[1] - v[0];
        r.outer = hi, r.inner = lo, r.outer2 = hi * hi, r.inner2 = lo * lo, r.span = hi - lo;
        const float m = dot(r.axis, r.axis);
        // A zero-length axis gives 0 instead of a division by zero, and the tests then see t = 0.
        // For axis (0, 2, 0), `inv` is 0.25 and its root scales the axis to the unit vector (0, 1,
        // 0).
        r.inv = m != 0.0f ? 1.0f / m : 0.0f;
        const vec3f a = r.axis * std::sqrt(r.inv);
        r.u = across(a);
        r.v = cross(a, r.u);
        r.thin = hi == lo ? 1 : 0;
        put_record(at, r);
        break;
    }
    case domain_blob: {
        // Sets up the one-dimensional normal density: the exponent factor is -1/(2σ²) and the
        // scale is 1/(σ√2π). For σ = 0.5 these are -2 and about 0.798. The tiny addend keeps a
        // zero deviation from dividing by zero.
        const float a = 1.0f / (standard_dev + 1e-12f);
        put_record(at, blob_rec{h, v[0], standard_dev, -0.5f * a * a, 0.3989423f * a});
        break;
    }
    case domain_disc: {
        disc_rec r{};
        r.h = h;
        r.c = v[0];
        r.n = v[1];
        vec3_normalize(r.n);
        r.inner = lo, r.outer = hi, r.inner2 = lo * lo, r.outer2 = hi * hi, r.span = hi - lo;
        r.u = across(r.n);
        r.v = cross(r.n, r.u);
        r.D = -dot(r.n, r.c);
        // The area of the ring, or the circumference when both radii are equal and the ring has no
        // area. Radii 1 and 2 give about 9.42, while 2 and 2 give about 12.57.
        r.surface = r.span != 0.0f ? pi * hi * hi - pi * lo * lo : two_pi * hi;
        put_record(at, r);
        break;
    }
    default:
        break;
    }
    return uint32_t(at - base);
}

// Returns null both for an unknown type and for a failed load, and frees the partly loaded domain
// itself. The type code is reported in either case, so a caller can tell which code was refused. A
// returned domain belongs to the caller.
particle_domain* read_domain(archive_stream& ar, uint32_t kind, uint32_t* code) {
    // Starts outside the range of known types, so a read that leaves it untouched ends in a null
    // domain and not in a point, whose code is 0.
    uint16_t type = 0xFFFF;
    ar.read_u16(0, "domain_type", type);
    if (code) *code = type;
    particle_domain* d = create_domain(type, kind);
    if (d && !d->load(ar)) {
        delete d;
        return nullptr;
    }
    return d;
}

void write_domain(archive_stream& ar, const char* property, const char* caption, particle_domain& d,
                  const domain_name* table, uint32_t rows) {
    // The labels are stored in the domain itself, which is why it is not const here. Text too long
    // for the arrays is cut, and null becomes an empty string.
    std::snprintf(d.name, sizeof d.name, "%s", property ? property : "");
    std::snprintf(d.caption, sizeof d.caption, "%s", caption ? caption : "");
    // The editor's choice text is made and dropped: only the code and the values are data.
    char choice[160] = {};
    const char* current = "";
    for (uint32_t i = 0, at = 0; i < rows && at < sizeof choice; ++i) {
        at += uint32_t(std::snprintf(choice + at, sizeof choice - at, "%s%s", i ? "," : "", table[i].name));
        if (table[i].code == d.type()) current = table[i].name;
    }
    (void)current;
    // The type goes out before the values because `read_domain` needs it to create the object that
    // then loads them.
    ar.write_u16(0, "domain_type", uint16_t(d.type()));
    d.save(ar);
}

domain_ops& bind_domain_ops(const void* record, domain_ops& out) {
    // Cleared first, so an unknown type leaves null functions that a caller can test for.
    std::memset(&out, 0, sizeof out);
    uint16_t type = 0;
    std::memcpy(&type, record, sizeof type);
    if (type >= domain_type_count) return out;
    const type_ops& o = ops_by_type[type];
    out.within_record = record;
    out.within = o.within;
    out.generate_record = record;
    out.generate = o.generate;
    // The constness is dropped so that the record can be the target of a transform. The binding
    // holds pointers into the record and does not copy it, so the record must outlive it.
    out.transform_record = const_cast<void*>(record);
    out.transform = o.transform;
    return out;
}

// Binds to a private copy, so a transform can change it while the compiled record stays as it was.
// The copy must have room for the type's record, up to 112 bytes, and must outlive the binding.
domain_ops& bind_domain_copy(const void* record, domain_ops& out, void* copy) {
    uint16_t type = 0;
    std::memcpy(&type, record, sizeof type);
    std::memcpy(copy, record, domain_record_size(type));
    return bind_domain_ops(copy, out);
}
