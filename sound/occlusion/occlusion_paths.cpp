/*
 * Measures how far sound effectively travels from the source to the listener through routes of
 * openings. A route's length is taken over its crossing points, stretched for its bends and
 * divided by its throughput, so a nearly shut door counts as a long way. The three queries share
 * gather for validation and differ in what they keep: the shortest length, a sorted set of virtual
 * sources, or a cheaper estimate from the route's stored length and bend. Route order runs from
 * the source to the listener.
 */
#include "sound/occlusion/occlusion_paths.h"

#include <cmath>

namespace {

constexpr float largest = 3.4028235e38f;
constexpr float route_pi = 3.14159265358979f;
// The longest route walked; the level's tools write far shorter ones.
constexpr uint32_t max_route_openings = 32;

vec3f v_sub(const vec3f& a, const vec3f& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
vec3f v_add(const vec3f& a, const vec3f& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
vec3f v_scale(const vec3f& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float v_dot(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float v_length(const vec3f& a) {
    return std::sqrt(v_dot(a, a));
}
// A zero vector stays zero, so coinciding points cause no division by zero.
vec3f v_unit(const vec3f& a) {
    const float l = v_length(a);
    return l > 0.0f ? v_scale(a, 1.0f / l) : vec3f{0.0f, 0.0f, 0.0f};
}
bool v_near(const vec3f& a, const vec3f& b, float eps) {
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}
vec3f v_apply(const float m[3][4], const vec3f& p) {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

// A polynomial arc cosine: cheap, and close enough for how much a path bends.
float bend_angle(float x) {
    x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    const float x2 = x * x;
    const float a = route_pi * 0.5f - x * (0.892399f + x2 * (1.693204f + x2 * (-3.853735f + x2 * 2.838933f)));
    // At x = 1 the polynomial ends a few millionths below zero, hence the floor.
    return a > 0.0f ? a : 0.0f;
}

// How open an end opening counts: fully as its end point reaches it (within half a metre).
float end_throughput(const occlusion_opening& o, const vec3f& point) {
    float limit = 0.5f;
    const float d =
        o.distance_to(point, limit) ? (limit < 0.5f ? (limit > 0.0f ? limit : 0.0f) : 0.5f) : 0.5f;
    // Blends from 1 at the opening to smooth at half a metre: at 0.1 m with smooth 0.2 it gives
    // 0.84.
    return 2.0f * d * o.smooth + (1.0f - 2.0f * d);
}

struct route_walk {
    const occlusion_opening* op[max_route_openings];
    uint32_t n = 0;
};

// The route's openings, or false for a route the query cannot walk (an index past the openings,
// or a closed opening when the query skips those).
bool gather(const occlusion_query& q, const occlusion_route& r, route_walk& w, bool skip_closed) {
    if (r.count > max_route_openings || uint32_t(r.first) + r.count > q.route_portal_count) return false;
    w.n = r.count;
    for (uint32_t k = 0; k < r.count; ++k) {
        const uint16_t i = q.route_portals[r.first + k];
        if (i >= q.opening_count) return false;
        w.op[k] = &q.openings[i];
        if (skip_closed && w.op[k]->closed()) return false;
    }
    return true;
}

// The effective length of one route (false when it reaches bound or lets too little through);
// E is where the sound last crosses towards the listener.
bool effective_length(const occlusion_query& q, const route_walk& w, bool ends_fade, float bound,
                      vec3f& e_out, float& l_out) {
    const vec3f& listener = q.listener;
    const vec3f& source = q.source;
    vec3f pt[max_route_openings];
    // With no openings these values stand, and the result is the straight distance to the source.
    vec3f s = source, e = source;
    float inner = 0.0f, bend = 1.0f;
    int first = 0, last = -1;
    if (w.n == 1) {
        s = e = w.op[0]->crossing_point(source, listener);
        first = last = 0;
    } else if (w.n > 1) {
        vec3f cur = listener;
        for (int k = int(w.n) - 1; k >= 0; --k) {
            // Works back from the listener, aiming each crossing at the source. Once a crossing
            // lies on the source, the remaining openings share that point.
            pt[k] = v_near(cur, source, 0.001f) ? cur : w.op[k]->crossing_point(cur, source);
            cur = pt[k];
        }
        // The last crossing was aimed at the source; it is now placed again between its neighbour
        // and the listener.
        pt[w.n - 1] = w.op[w.n - 1]->crossing_point(pt[w.n - 2], listener);
        // An end opening whose crossing coincides with the source or the listener drops out of the
        // path. If that leaves none, last is below first and the distance is straight.
        first = v_near(pt[0], source, 1e-5f) ? 1 : 0;
        last = int(w.n) - 1 - (v_near(pt[w.n - 1], listener, 1e-5f) ? 1 : 0);
        if (last == first) {
            s = e = w.op[first]->crossing_point(source, listener);
        } else if (last > first) {
            s = pt[first];
            e = pt[last];
            for (int j = first; j < last; ++j)
                inner += v_length(v_sub(pt[j], pt[j + 1]));
            // Directions from the listener along the crossings to the source.
            float turning = 0.0f;
            vec3f prev = v_unit(v_sub(e, listener));
            for (int j = last; j >= first; --j) {
                const vec3f next = v_unit(v_sub(j > first ? pt[j - 1] : source, pt[j]));
                turning += bend_angle(v_dot(prev, next));
                prev = next;
            }
            // One right-angle turn stretches the path by 1.1, a full reversal by 1.2.
            bend = 1.0f + 0.2f * turning / route_pi;
        }
    }
    float t = 1.0f;
    if (!ends_fade) {
        for (uint32_t k = 0; k < w.n; ++k)
            t *= w.op[k]->smooth;
    } else if (last >= first) {
        const float vs = end_throughput(*w.op[first], source);
        const float vl = end_throughput(*w.op[last], listener);
        // A single opening takes the better of its two ends, so standing close on either side is
        // enough to hear through it.
        t = first == last ? (vs > vl ? vs : vl) : vs * vl;
        for (int j = first + 1; j < last; ++j)
            t *= w.op[j]->smooth;
    }
    // Written so that a NaN is rejected too, as in the last comparison with bound.
    if (!(t >= 1e-5f)) return false;
    // With a bend of 1.1 and half the sound let through, 10 m count as 22.
    const float k = bend / t;
    float l = k * inner;
    // Each part only adds length, so a route already at the bound can stop early.
    if (l >= bound) return false;
    l += k * v_length(v_sub(listener, e));
    if (l >= bound) return false;
    l += k * v_length(v_sub(source, s));
    if (!(l < bound)) return false;
    e_out = e;
    l_out = l;
    return true;
}

const occlusion_route* route_at(const occlusion_query& q, uint32_t i) {
    const uint32_t r = q.first_route + i;
    return q.routes && r < q.all_routes ? &q.routes[r] : nullptr;
}

} // namespace

bool occlusion_opening::distance_to(const vec3f& point, float& limit) const {
    const float n2 = v_dot(normal, normal);
    vec3f local;
    if (n2 > 0.0f) {
        // The signed distance along the normal from the point to the plane; moving the point by it
        // projects it.
        const float t = -(v_dot(normal, point) + d) / n2;
        if (t > limit) return false;
        local = v_apply(to_local, v_add(point, v_scale(normal, t)));
        // In the local frame the outline is the unit sphere around the origin, so being inside is
        // a test of length.
        if (v_length(local) <= 1.0f) {
            limit = std::fabs(t);
            return true;
        }
    } else {
        // No plane (under three vertices): only the rim counts.
        local = v_apply(to_local, point);
    }
    // Scaling the local point to length 1 puts it on the rim before it goes back to world space.
    const vec3f rim = v_apply(to_world, v_unit(local));
    const vec3f off = v_sub(point, rim);
    const float e = v_dot(off, off);
    if (e >= limit * limit) return false;
    limit = std::sqrt(e);
    return true;
}

vec3f occlusion_opening::crossing_point(const vec3f& p, const vec3f& q) const {
    const float len = v_length(v_sub(q, p));
    const vec3f dir = len > 0.0f ? v_scale(v_sub(q, p), 1.0f / len) : vec3f{0.0f, 0.0f, 0.0f};
    const float nd = v_dot(normal, dir);
    // A line parallel to the plane keeps s at len, which tries q itself.
    float s = len;
    if (std::fabs(nd) >= 1e-7f) {
        s = -(v_dot(normal, p) + d) / nd;
        if (s >= len) s = len;
    }
    const vec3f at = v_add(p, v_scale(dir, s));
    if (v_length(v_apply(to_local, at)) <= 1.0f) return at;
    const vec3f a = v_apply(to_local, p), b = v_apply(to_local, q);
    const vec3f m = v_scale(v_add(a, b), 0.5f);
    const float half = v_length(v_sub(a, b)) * 0.5f;
    const vec3f u = v_unit(v_sub(a, b));
    // The point of the local segment nearest to the origin, as an offset from the midpoint held
    // within the segment. For ends (1, 2, 0) and (-3, 2, 0) the offset is 1, the point (0, 2, 0)
    // and the rim point (0, 1, 0).
    float c = -v_dot(m, u);
    c = c < -half ? -half : (c > half ? half : c);
    return v_apply(to_world, v_unit(v_add(m, v_scale(u, c))));
}

float occlusion_best_length(const occlusion_query& q) {
    float best = largest;
    for (uint32_t i = 0; i < q.route_count; ++i) {
        const occlusion_route* r = route_at(q, i);
        route_walk w;
        if (!r || !gather(q, *r, w, false)) continue;
        vec3f e;
        float l = 0.0f;
        // The bound tightens with each better route, so longer ones are dropped early. If no route
        // qualifies, the result stays at largest.
        const float bound = best < q.max_distance ? best : q.max_distance;
        if (effective_length(q, w, false, bound, e, l)) best = l;
    }
    return best;
}

void occlusion_virtual_sources(occlusion_query& q) {
    q.found = false;
    q.source_count = 0;
    for (uint32_t i = 0; i < q.route_count; ++i) {
        const occlusion_route* r = route_at(q, i);
        route_walk w;
        if (!r || !gather(q, *r, w, q.skip_closed)) continue;
        vec3f e;
        float l = 0.0f;
        if (!effective_length(q, w, true, q.max_distance, e, l)) continue;
        q.found = true;
        virtual_source* slot = nullptr;
        if (q.source_count < occlusion_query::max_sources) {
            slot = &q.sources[q.source_count++];
        } else {
            // With all slots taken, the new route replaces the stored one that is longer by the
            // most; if none is longer, it is left out, though found stays true.
            float most = 0.0f;
            for (virtual_source& v : q.sources)
                if (v.length - l > most) {
                    most = v.length - l;
                    slot = &v;
                }
        }
        if (!slot) continue;
        slot->length = l;
        const float w10 = 10.0f / l;
        // Falls with the fourth power of the length: 1 at 10 m, 0.0625 at 20 m.
        slot->weight = w10 * w10 * w10 * w10;
        const vec3f toward = v_sub(e, q.listener);
        const float tl = v_length(toward);
        // The source is heard from the direction of the last crossing but at the effective length:
        // with the crossing 2 m away and a length of 8, the offset is scaled by 4. A crossing at
        // the listener has no usable direction.
        slot->position = tl < 0.001f ? q.source : v_add(q.listener, v_scale(toward, l / tl));
    }
    sort_virtual_sources(q.sources, q.source_count);
}

// A Shell sort in place, heaviest first, with gaps of 13, 4 and 1 for 14 entries. Entries of equal
// weight may change order.
void sort_virtual_sources(virtual_source* s, uint32_t n) {
    uint32_t gap = 1;
    while (gap * 3 + 1 < n)
        gap = gap * 3 + 1;
    for (; gap > 0; gap = (gap - 1) / 3) {
        for (uint32_t i = gap; i < n; ++i) {
            const virtual_source v = s[i];
            uint32_t j = i;
            while (j >= gap && s[j - gap].weight < v.weight) {
                s[j] = s[j - gap];
                j -= gap;
            }
            s[j] = v;
        }
        if (gap == 1) break;
    }
}

float occlusion_route_cost(const occlusion_query& q) {
    const vec3f& a = q.listener;
    const vec3f& b = q.source;
    float best = largest;
    for (uint32_t i = 0; i < q.route_count; ++i) {
        const occlusion_route* r = route_at(q, i);
        route_walk w;
        // Routes without openings are skipped here, unlike in the other two queries.
        if (!r || !gather(q, *r, w, false) || w.n == 0) continue;
        float through = 1.0f;
        for (uint32_t k = 0; k < w.n; ++k)
            through *= w.op[k]->smooth;
        if (!(through >= 1e-5f)) continue;
        vec3f c, dpt;
        float route_len = 0.0f, factor = 1.0f;
        if (w.n == 1) {
            c = dpt = w.op[0]->crossing_point(b, a);
        } else {
            // Only the two end openings are located; the stretch between them comes from the
            // stored length.
            c = w.op[w.n - 1]->crossing_point(a, b);
            dpt = w.op[0]->crossing_point(b, a);
            float bend = r->bend;
            // With an end at its opening, one of the two directions would be meaningless, so no
            // angle is added.
            if (!v_near(dpt, b, 0.001f) && !v_near(c, a, 0.001f)) {
                float x = v_dot(v_unit(v_sub(dpt, b)), v_unit(v_sub(a, c)));
                x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
                const float ang = std::acos(x);
                bend += ang > 0.0f ? ang : 0.0f;
            }
            factor = 1.0f + 0.2f * std::fabs(bend / route_pi);
            route_len = r->length;
        }
        const float k = factor / through;
        const float bound = best < q.max_distance ? best : q.max_distance;
        float cost = k * route_len;
        if (cost >= bound) continue;
        cost += k * v_length(v_sub(a, c));
        if (cost >= bound) continue;
        cost += k * v_length(v_sub(b, dpt));
        if (cost >= bound) continue;
        best = cost;
    }
    return best;
}
