// Capsule sweeps and overlaps: exact closest points (segment against point, segment, box, triangle,
// convex hull) driven by conservative advancement. The distance between two convex sets under a
// translation changes no faster than the translation, so stepping by the current gap never passes
// a contact, and a gap that starts to grow never shrinks again.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include "platform/physics_sdk/px_math.h"
#include "platform/physics_sdk/px_sdk.h"

namespace px {

namespace {

// A capsule is reduced to a segment and a radius, and an obstacle to a core and a radius, so that
// one loop, advance, can sweep against shapes of different kinds by watching the gap between
// segment and core. make_core chooses the core and fills storage that its caller keeps in locals,
// so the pointer it hands back is good only while those locals live. The box queries share
// box_minimize, take their input into the box frame and answer with a point in that frame; the
// other closest-point queries stay in world space. Overlap tests use the same distance queries
// without advancing.
constexpr float inf = std::numeric_limits<float>::infinity();
// A sweep whose gap has not closed after this many steps counts as a miss. A head-on approach to a
// flat face closes in one step; glancing paths need more, since each step there takes away only
// part of the gap.
constexpr int max_advance_steps = 64;

// An index other than 0 or 1 means z, so callers keep i between 0 and 2.
float comp(const vec3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
float& comp(vec3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

// The squared distance from p + t d to the box [-e, e] is convex in t and quadratic between the
// breaks where a coordinate crosses a face; the minimum between two breaks has a closed form.
float box_minimize(const vec3& p, const vec3& d, const vec3& e, float lo, float hi, float* t_out,
                   vec3* box_point) {
    // Room for lo, hi and two face crossings on each of three axes: 2 + 6 = 8.
    float breaks[8];
    int n = 0;
    breaks[n++] = lo;
    for (int i = 0; i < 3; ++i) {
        const float di = comp(d, i);
        // A coordinate that does not move crosses no face, and dividing by it would give an
        // infinite or undefined break.
        if (di == 0.0f) continue;
        for (float face : {-comp(e, i), comp(e, i)}) {
            const float t = (face - comp(p, i)) / di;
            if (t > lo && t < hi) breaks[n++] = t;
        }
    }
    // lo keeps index 0 and hi is appended after the sort. The crossings lie strictly between the
    // two, so ordering them alone puts the whole list in order.
    for (int i = 2; i < n; ++i) // at most six: an insertion sort
        for (int j = i; j > 1 && breaks[j] < breaks[j - 1]; --j)
            std::swap(breaks[j], breaks[j - 1]);
    breaks[n++] = hi;
    const bool still = d.x == 0.0f && d.y == 0.0f && d.z == 0.0f;
    float best = inf, best_t = 0.0f;
    for (int k = 0; k + 1 < n; ++k) {
        const float a = breaks[k], b = breaks[k + 1];
        if (b < a) continue;
        // No face is crossed within an interval, so one point inside it tells on which side of the
        // faces all of it lies. An open end is sampled one unit in, because an infinite t times a
        // zero component is undefined.
        const float mid = std::isinf(a) && std::isinf(b) ? 0.0f
                          : std::isinf(a)                ? b - 1.0f
                          : std::isinf(b)                ? a + 1.0f
                                                         : (a + b) * 0.5f;
        // Within the interval the squared distance is qa t^2 + qb t + qc, summed over the axes on
        // which the point is outside the box. Take p = (-3, 0, 0), d = (6, 0, 0), e = (1, 1, 1):
        // the first interval runs from 0 to 1/3 with c = -2, the sums are 36, -24 and 4, and the
        // minimum is at 24 / 72 = 1/3.
        float qa = 0.0f, qb = 0.0f, qc = 0.0f;
        for (int i = 0; i < 3; ++i) {
            const float x = comp(p, i) + mid * comp(d, i);
            float c;
            if (x > comp(e, i))
                c = comp(p, i) - comp(e, i);
            else if (x < -comp(e, i))
                c = comp(p, i) + comp(e, i);
            else
                continue;
            qa += comp(d, i) * comp(d, i);
            qb += 2.0f * c * comp(d, i);
            qc += c * c;
        }
        float t;
        // qa is 0 when none of the outside axes moves. qb is then 0 as well, so the distance is
        // constant and there is no vertex to divide for.
        const bool flat = qa <= 0.0f;
        if (!flat)
            t = std::clamp(-qb / (2.0f * qa), a, b);
        else if (still) // a point: the segment's start
            t = std::isinf(a) ? 0.0f : a;
        else // a stretch at one distance: its middle
            t = std::isinf(a) && std::isinf(b) ? 0.0f
                : std::isinf(a)                ? b
                : std::isinf(b)                ? a
                                               : (a + b) * 0.5f;
        const float f = std::max(qa * t * t + qb * t + qc, 0.0f);
        // A flat interval wins a tie with the end of its neighbour, so that its middle is answered.
        if (f < best || (flat && f <= best + 1e-6f * (1.0f + best))) {
            // In the example above the first interval gives 0 at t = 1/3 and the middle one,
            // inside the box, gives 0 too; the tie goes to the middle one and t becomes 0.5. The
            // margin grows with best to absorb rounding between neighbours.
            best = f;
            best_t = t;
        }
    }
    // Distance and box point are both taken afresh from best_t, so they agree with each other and
    // not merely with the rounded quadratic.
    vec3 q = p + d * best_t, clamped;
    float sq = 0.0f;
    for (int i = 0; i < 3; ++i) {
        comp(clamped, i) = std::clamp(comp(q, i), -comp(e, i), comp(e, i));
        const float out = comp(q, i) - comp(clamped, i);
        sq += out * out;
    }
    if (t_out) *t_out = best_t;
    if (box_point) *box_point = clamped;
    return sq;
}

// The axes must be orthonormal, or lengths change with the frame. The map is linear, so a line
// keeps its parameter t in both frames.
vec3 to_box(const vec3& v, const vec3 axes[3]) {
    return {dot(v, axes[0]), dot(v, axes[1]), dot(v, axes[2])};
}

// Finds which region of the triangle p projects into, testing corners and edges before the face;
// later tests rely on the earlier ones having failed. For a = (0, 0, 0), b = (4, 0, 0), c = (0, 4,
// 0) and p = (1, 1, 5), vb and vc are 64 and va is 128, so v = w = 0.25 and the answer is (1, 1,
// 0).
vec3 closest_point_triangle(const vec3& p, const vec3& a, const vec3& b, const vec3& c) {
    const vec3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return a;
    const vec3 bp = p - b;
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        const float v = d1 / (d1 - d3);
        return a + ab * v;
    }
    const vec3 cp = p - c;
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
        const float w = d2 / (d2 - d6);
        return a + ac * w;
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return b + (c - b) * w;
    }
    const float denom = va + vb + vc;
    if (denom == 0.0f) return a; // degenerate: the edges answer instead
    const float v = vb / denom, w = vc / denom;
    return a + ab * v + ac * w;
}

struct segment {
    vec3 p0, p1;
};

// The capsule lies along its local x axis. A half height of 0 gives two equal ends, which the
// point and segment queries treat as a single point.
segment capsule_segment(const geometry& g, const transform& pose) {
    const vec3 axis = rotate(pose.q, vec3{g.half_height, 0, 0});
    return {pose.p + axis, pose.p - axis};
}

// The obstacle's core (what is left when its radius is taken off) as a closest-point query.
struct core {
    virtual ~core() = default;
    // Squared distance from the segment to the core, with the closest points.
    virtual float closest(const segment& s, vec3* on_segment, vec3* on_core) const = 0;
    // Added to the capsule's radius to form the reach. It stays 0 for boxes, triangles and hulls,
    // whose core is the whole shape.
    float radius = 0.0f;
};

struct point_core final : core {
    vec3 c;
    float closest(const segment& s, vec3* a, vec3* b) const override {
        const vec3 d = s.p1 - s.p0;
        const float dd = dot(d, d);
        // A segment without length has no direction to project on, so its start is the answer.
        const float t = dd > 0.0f ? std::clamp(dot(c - s.p0, d) / dd, 0.0f, 1.0f) : 0.0f;
        *a = s.p0 + d * t;
        *b = c;
        return dot(*a - c, *a - c);
    }
};

struct segment_core final : core {
    segment q;
    float closest(const segment& s, vec3* a, vec3* b) const override {
        return segment_segment_closest(s.p0, s.p1, q.p0, q.p1, a, b);
    }
};

struct box_core final : core {
    transform pose;
    vec3 extents, axes[3];
    float closest(const segment& s, vec3* a, vec3* b) const override {
        float t;
        vec3 local;
        // t is a fraction of the segment and local is a point measured along the box axes; both
        // are turned into world points below.
        const float sq = segment_box_closest(s.p0, s.p1, pose.p, extents, axes, &t, &local);
        *a = s.p0 + (s.p1 - s.p0) * t;
        *b = pose.p + axes[0] * local.x + axes[1] * local.y + axes[2] * local.z;
        return sq;
    }
};

struct triangle_core final : core {
    // Not owned: it has to point at a live triangle before closest is called.
    const triangle* tri = nullptr;
    float closest(const segment& s, vec3* a, vec3* b) const override {
        return segment_triangle_closest(s.p0, s.p1, *tri, a, b);
    }
};

// Convex hulls go through Bullet's GJK distance (a segment is a two-point hull).
struct hull_core final : core {
    btConvexHullShape hull;
    float closest(const segment& s, vec3* a, vec3* b) const override {
        btConvexHullShape seg;
        seg.addPoint(btVector3(s.p0.x, s.p0.y, s.p0.z), false);
        seg.addPoint(btVector3(s.p1.x, s.p1.y, s.p1.z), true);
        seg.setMargin(0.0f);
        // make_core has already moved the hull's vertices to world space, where the segment is
        // too, so both shapes take the identity.
        btTransform id;
        id.setIdentity();
        btGjkEpaSolver2::sResults r;
        // Distance answers false when it finds no separation, as when the segment is inside the
        // hull. The result is then 0 with both points at the segment's start, which advance sees
        // as a gap of minus the reach.
        if (!btGjkEpaSolver2::Distance(&seg, id, &hull, id, btVector3(1, 0, 0), r)) {
            *a = *b = s.p0;
            return 0.0f;
        }
        *a = {r.witnesses[0].x(), r.witnesses[0].y(), r.witnesses[0].z()};
        *b = {r.witnesses[1].x(), r.witnesses[1].y(), r.witnesses[1].z()};
        return r.distance * r.distance;
    }
};

segment shifted(const segment& s, const vec3& by) {
    return {s.p0 + by, s.p1 + by};
}

// Conservative advancement of the capsule (segment s, radius r) along dir against one core.
bool advance(const segment& s, float r, const vec3& dir, float max_distance, const core& obstacle,
             sweep_hit* out, bool* overlapped = nullptr) {
    const float reach = r + obstacle.radius;
    vec3 a, b;
    float gap = std::sqrt(obstacle.closest(s, &a, &b)) - reach;
    // Touching (within the tolerance) is not overlapping: the contact's own normal decides whether
    // the motion goes into it.
    if (gap < -sweep_tolerance) {
        // With the cores crossing, a and b can coincide and give no direction, so the normal is
        // the reversed motion. The flag tells the caller that it is not a contact normal.
        out->distance = 0.0f;
        out->normal = -dir;
        out->position = b;
        if (overlapped) *overlapped = true;
        return true;
    }
    float t = 0.0f;
    for (int step = 0; step < max_advance_steps; ++step) {
        const vec3 away = a - b;
        const float len = length(away);
        // The normal points from the obstacle to the capsule. If the two points coincide, -dir
        // takes its place and counts as moving straight in.
        const vec3 n = len > 0.0f ? away * (1.0f / len) : -dir;
        // The gap grows (or stays) from here on: no contact ahead, nor one being left or slid along.
        if (dot(n, dir) >= 0.0f) return false;
        // Reached only while the motion goes inward, so the order of these two tests decides what
        // a touching start means: pressing in gives a hit at distance 0, sliding or leaving gives
        // none.
        if (gap < sweep_tolerance) {
            out->distance = t;
            out->normal = n;
            out->position = b + n * obstacle.radius;
            return true;
        }
        t += gap;
        // The comparison is strict, so a contact exactly at max_distance still counts.
        if (t > max_distance) return false;
        gap = std::sqrt(obstacle.closest(shifted(s, dir * t), &a, &b)) - reach;
    }
    return false;
}

// The hull is built only for a convex obstacle: a Bullet hull shape costs more to make and free
// than a whole sweep against a capsule or a box, and character moves sweep those by the dozen.
bool make_core(const geometry& g, const transform& pose, point_core& pc, segment_core& sc, box_core& bc,
               std::optional<hull_core>& hc, const core** out) {
    switch (g.type) {
    case geometry_type::sphere:
        pc.c = pose.p;
        pc.radius = g.radius;
        *out = &pc;
        return true;
    case geometry_type::capsule:
        sc.q = capsule_segment(g, pose);
        sc.radius = g.radius;
        *out = &sc;
        return true;
    case geometry_type::box:
        bc.pose = pose;
        bc.extents = g.half_extents;
        bc.axes[0] = rotate(pose.q, {1, 0, 0});
        bc.axes[1] = rotate(pose.q, {0, 1, 0});
        bc.axes[2] = rotate(pose.q, {0, 0, 1});
        *out = &bc;
        return true;
    case geometry_type::convex_mesh: {
        if (!g.convex) return false;
        hull_core& h = hc.emplace();
        const vec3* v = g.convex->vertices();
        for (uint32_t i = 0; i < g.convex->vertex_count(); ++i) {
            // Scaling acts along axes turned by scale.rotation: turn into them, stretch, turn
            // back, and only then apply the pose. Another order would stretch along the wrong
            // axes.
            const vec3 scaled =
                rotate_inv(g.scale.rotation, mul(rotate(g.scale.rotation, v[i]), g.scale.scale));
            const vec3 w = transform_point(pose, scaled);
            h.hull.addPoint(btVector3(w.x, w.y, w.z), false);
        }
        // The points were added with the bounds update off, so one pass here serves them all.
        h.hull.recalcLocalAabb();
        h.hull.setMargin(0.0f);
        *out = &h;
        // A hull without vertices has no closest point and is refused like a null mesh.
        return g.convex->vertex_count() > 0;
    }
    default:
        // Types without a core, triangle meshes among them, end up here, and the caller answers
        // with no hit.
        return false;
    }
}

} // namespace

// A zero direction over the range 0 to 0 reduces the search to clamping the point to the box.
// box_point is relative to the centre, along the box axes.
float point_box_closest(const vec3& point, const vec3& centre, const vec3& extents, const vec3 axes[3],
                        vec3* box_point) {
    return box_minimize(to_box(point - centre, axes), {}, extents, 0.0f, 0.0f, nullptr, box_point);
}

// t counts in lengths of direction and can be negative. A line through the box gets the middle of
// the stretch inside, not the point of entry.
float line_box_closest(const vec3& origin, const vec3& direction, const vec3& centre, const vec3& extents,
                       const vec3 axes[3], float* t, vec3* box_point) {
    return box_minimize(to_box(origin - centre, axes), to_box(direction, axes), extents, -inf, inf, t,
                        box_point);
}

float segment_box_closest(const vec3& p0, const vec3& p1, const vec3& centre, const vec3& extents,
                          const vec3 axes[3], float* t, vec3* box_point) {
    return box_minimize(to_box(p0 - centre, axes), to_box(p1 - p0, axes), extents, 0.0f, 1.0f, t, box_point);
}

// Squared lengths up to 1e-12 are treated as points, which keeps a and e out of the divisions. For
// p from (0, 0, 0) to (2, 0, 0) and q from (3, 1, 0) to (3, 5, 0), s comes to 1.5 and is clamped
// to 1, t comes to -0.25 and is clamped to 0, and the squared distance is 2.
float segment_segment_closest(const vec3& p0, const vec3& p1, const vec3& q0, const vec3& q1, vec3* on_p,
                              vec3* on_q) {
    const vec3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
    const float a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    float s = 0.0f, t = 0.0f;
    if (a <= 1e-12f && e <= 1e-12f) {
        s = t = 0.0f;
    } else if (a <= 1e-12f) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        const float c = dot(d1, r);
        if (e <= 1e-12f) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            const float b = dot(d1, d2), denom = a * e - b * b;
            // denom is a * e times the squared sine of the angle between the segments, so the test
            // does not depend on their lengths. For parallel ones s starts at 0 and the steps
            // below correct it.
            s = denom > 1e-12f * a * e ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
            // t is the best partner for this s. If it falls off the end of q it is clamped, and s
            // has to be solved again for that end.
            t = (b * s + f) / e;
            if (t < 0.0f) {
                t = 0.0f;
                s = std::clamp(-c / a, 0.0f, 1.0f);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = std::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    *on_p = p0 + d1 * s;
    *on_q = q0 + d2 * t;
    return dot(*on_p - *on_q, *on_p - *on_q);
}

float segment_triangle_closest(const vec3& p0, const vec3& p1, const triangle& tri, vec3* on_segment,
                               vec3* on_triangle) {
    const vec3 &a = tri.v[0], &b = tri.v[1], &c = tri.v[2];
    const vec3 n = cross(b - a, c - a);
    if (dot(n, n) > 0.0f) {
        // Crossing the plane inside the triangle: distance 0 there.
        const float s0 = dot(n, p0 - a), s1 = dot(n, p1 - a);
        if ((s0 <= 0.0f && s1 >= 0.0f) || (s0 >= 0.0f && s1 <= 0.0f)) {
            // The heights carry the length of n as a factor, which cancels: 2 and -6 give t = 2 /
            // 8 = 0.25. Equal heights here mean that both are 0, a segment lying in the plane; its
            // start is tried, and the edges below cover the rest.
            const float t = s0 != s1 ? s0 / (s0 - s1) : 0.0f;
            const vec3 x = p0 + (p1 - p0) * t;
            const vec3 e0 = cross(b - a, x - a), e1 = cross(c - b, x - b), e2 = cross(a - c, x - c);
            if (dot(e0, n) >= 0.0f && dot(e1, n) >= 0.0f && dot(e2, n) >= 0.0f) {
                *on_segment = *on_triangle = x;
                return 0.0f;
            }
        }
    }
    float best = inf;
    // The comparison is strict, so on a tie the earlier candidate stays and the face goes before
    // the edges.
    auto take = [&](const vec3& sp, const vec3& tp) {
        const float d = dot(sp - tp, sp - tp);
        if (d < best) {
            best = d;
            *on_segment = sp;
            *on_triangle = tp;
        }
    };
    if (dot(n, n) > 0.0f) {
        // Without a crossing, a closest pair can be found at an end of the segment or on an edge
        // of the triangle, so these two queries and the three below are enough. A triangle without
        // area skips the face.
        take(p0, closest_point_triangle(p0, a, b, c));
        take(p1, closest_point_triangle(p1, a, b, c));
    }
    const vec3* v = tri.v;
    for (int i = 0; i < 3; ++i) {
        vec3 sp, tp;
        segment_segment_closest(p0, p1, v[i], v[(i + 1) % 3], &sp, &tp);
        take(sp, tp);
    }
    return best;
}

uint32_t sweep_capsule(const vec3& direction, float max_distance, const geometry& capsule,
                       const transform& capsule_pose, const geometry& obstacle,
                       const transform& obstacle_pose, sweep_hit* out) {
    // The negated comparison refuses NaN as well as negative distances. out is left untouched when
    // the answer is 0.
    if (!out || capsule.type != geometry_type::capsule || !(max_distance >= 0.0f)) return 0;
    point_core pc;
    segment_core sc;
    box_core bc;
    std::optional<hull_core> hc;
    const core* c = nullptr;
    if (!make_core(obstacle, obstacle_pose, pc, sc, bc, hc, &c)) return 0;
    sweep_hit h;
    bool overlapped = false;
    if (!advance(capsule_segment(capsule, capsule_pose), capsule.radius, direction, max_distance, *c, &h,
                 &overlapped))
        return 0;
    // advance answers with a normal from the obstacle to the capsule; for a sphere it is turned to
    // point at the sphere. A starting overlap keeps the reversed direction for every obstacle.
    if (obstacle.type == geometry_type::sphere && !overlapped) h.normal = -h.normal;
    *out = h;
    return 1;
}

uint32_t sweep_capsule_triangles(const vec3& direction, float max_distance, const geometry& capsule,
                                 const transform& capsule_pose, const triangle* triangles, uint32_t count,
                                 uint32_t hint, sweep_hit* out) {
    if (!out || !triangles || !count || capsule.type != geometry_type::capsule || !(max_distance >= 0.0f))
        return 0;
    const segment s = capsule_segment(capsule, capsule_pose);
    const float r = capsule.radius;
    // The box the capsule sweeps through: triangles outside it cannot be met.
    const vec3 end = direction * max_distance;
    vec3 lo, hi;
    for (int i = 0; i < 3; ++i) {
        const float v[4] = {comp(s.p0, i), comp(s.p1, i), comp(s.p0, i) + comp(end, i),
                            comp(s.p1, i) + comp(end, i)};
        comp(lo, i) = std::min({v[0], v[1], v[2], v[3]}) - r - sweep_tolerance;
        comp(hi, i) = std::max({v[0], v[1], v[2], v[3]}) + r + sweep_tolerance;
    }
    triangle_core tc;
    float best = max_distance;
    bool found = false;
    // A hint out of range falls back to 0. A good one shortens best early, so the plane test and
    // advance can drop the other triangles sooner.
    const uint32_t first = hint < count ? hint : 0;
    for (uint32_t k = 0; k < count; ++k) {
        // The hint first, then the others in order.
        const uint32_t i = k == 0 ? first : (k <= first ? k - 1 : k);
        const triangle& tri = triangles[i];
        bool outside = false;
        for (int a = 0; a < 3 && !outside; ++a) {
            const float t0 = comp(tri.v[0], a), t1 = comp(tri.v[1], a), t2 = comp(tri.v[2], a);
            outside = std::max({t0, t1, t2}) < comp(lo, a) || std::min({t0, t1, t2}) > comp(hi, a);
        }
        if (outside) continue;
        // A swept capsule that stays farther than its radius on one side of the plane misses.
        const vec3 n = cross(tri.v[1] - tri.v[0], tri.v[2] - tri.v[0]);
        const float nl = length(n);
        if (nl > 0.0f) {
            // n is not normalised, so the reach is scaled by its length instead.
            const float reach = (r + sweep_tolerance) * nl;
            const vec3 sweep_end = direction * best;
            // These are the corners of the area the segment sweeps up to the best hit so far. If
            // all four are beyond reach on one side, so is everything between them.
            const float d[4] = {dot(n, s.p0 - tri.v[0]), dot(n, s.p1 - tri.v[0]),
                                dot(n, s.p0 + sweep_end - tri.v[0]), dot(n, s.p1 + sweep_end - tri.v[0])};
            if ((d[0] > reach && d[1] > reach && d[2] > reach && d[3] > reach) ||
                (d[0] < -reach && d[1] < -reach && d[2] < -reach && d[3] < -reach))
                continue;
        }
        tc.tri = &tri;
        sweep_hit h;
        if (!advance(s, r, direction, best, tc, &h)) continue;
        // Equal distances go to the lower index, so the hint does not decide exact ties.
        // out->face_index is read only once a first hit has filled it.
        if (found && (h.distance > best || (h.distance == best && i > out->face_index))) continue;
        h.face_index = i;
        *out = h;
        best = h.distance;
        found = true;
    }
    return found ? 1 : 0;
}

// Touching counts as overlap here, with no tolerance, whereas a sweep that starts in touch is not
// overlapping.
bool overlap_capsule(const geometry& capsule, const transform& capsule_pose, const geometry& obstacle,
                     const transform& obstacle_pose) {
    if (capsule.type != geometry_type::capsule) return false;
    const segment s = capsule_segment(capsule, capsule_pose);
    if (obstacle.type == geometry_type::triangle_mesh) {
        const triangle_mesh* m = obstacle.mesh;
        if (!m) return false;
        const vec3* v = m->vertices();
        const uint16_t* idx = m->triangles();
        // Each triangle is scaled and posed as it is tested, in the same order as hull vertices,
        // and the first one within the radius ends the walk.
        for (uint32_t i = 0; i < m->triangle_count(); ++i) {
            triangle t;
            for (int k = 0; k < 3; ++k) {
                const vec3 sv =
                    rotate_inv(obstacle.scale.rotation,
                               mul(rotate(obstacle.scale.rotation, v[idx[i * 3 + k]]), obstacle.scale.scale));
                t.v[k] = transform_point(obstacle_pose, sv);
            }
            vec3 a, b;
            if (segment_triangle_closest(s.p0, s.p1, t, &a, &b) <= capsule.radius * capsule.radius)
                return true;
        }
        return false;
    }
    point_core pc;
    segment_core sc;
    box_core bc;
    std::optional<hull_core> hc;
    const core* c = nullptr;
    if (!make_core(obstacle, obstacle_pose, pc, sc, bc, hc, &c)) return false;
    vec3 a, b;
    // Both sides are compared squared, which saves the root. A segment that enters the core gets 0
    // and so overlaps for any reach.
    const float reach = capsule.radius + c->radius;
    return c->closest(s, &a, &b) <= reach * reach;
}

} // namespace px
