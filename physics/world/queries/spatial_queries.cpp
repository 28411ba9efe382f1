// The three searches of the spatial database. Every node is tested by its loose box (its centre
// plus and minus twice its half-size), since objects may reach that far out of their cell.
#include "core/math/frustum.h"
#include "physics/world/queries/spatial_db.h"

#include <cmath>
#include <limits>

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

struct cell {
    const spatial_node* node;
    vec3f c;
    float h;
};

cell child_cell(const cell& n, uint32_t octant) {
    const float q = n.h * 0.5f;
    return {n.node->children[octant],
            {n.c.x + (octant & 1 ? q : -q), n.c.y + (octant & 2 ? q : -q), n.c.z + (octant & 4 ? q : -q)},
            q};
}

bool all_bits(const spatial_proxy* p, uint32_t mask) {
    return (p->flags.load(std::memory_order_relaxed) & mask) == mask;
}

struct ray_params {
    float o[3], u[3], v[3];
    float side[3]; // +1 or -1 by the direction's sign: which face of a slab is met first
    bool flat[3];  // no movement along the axis
    uint32_t mask;
    float max_distance;
};

// Slab test of the ray against [c - e, c + e]. Along an axis the ray does not move on, the origin
// must lie within the slab (its 0 * infinity counts as no bound), which spares the comparisons with
// infinities.
inline bool slab(const ray_params& r, const vec3f& c, float e, float& entry) {
    const float cc[3] = {c.x, c.y, c.z};
    float t_in = -inf, t_out = inf;
    for (int i = 0; i < 3; ++i) {
        const float rel = cc[i] - r.o[i];
        if (r.flat[i]) {
            if (rel - e > 0.0f || rel + e < 0.0f) return false;
            continue;
        }
        const float a = (rel - r.side[i] * e) * r.v[i], b = (rel + r.side[i] * e) * r.v[i];
        if (a > t_in) t_in = a;
        if (b < t_out) t_out = b;
        if (t_out < t_in) return false;
    }
    entry = t_in;
    return t_out >= 0.0f;
}

// Whether the sphere touches the segment from the origin along the range.
bool sphere_on_segment(const ray_params& r, const spatial_proxy* p) {
    const float d[3] = {r.o[0] - p->centre.x, r.o[1] - p->centre.y, r.o[2] - p->centre.z};
    const float k = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - p->radius * p->radius;
    if (k < 0.0f) return true; // the origin is inside
    const float b = d[0] * r.u[0] + d[1] * r.u[1] + d[2] * r.u[2];
    if (b >= 0.0f || b * b < k) return false;
    const float L = r.max_distance;
    const float f = L * L + k + 2.0f * b * L, g = L * L + k - 2.0f * b * L;
    if (f * g <= 0.0f) return true; // the segment ends inside
    return !(g <= 0.0f || -b >= L);
}

struct ray_walk {
    const ray_params& r;
    const spatial_callback& cb;
    spatial_batch batch;

    bool immediate(const cell& n, float entry) {
        if (r.max_distance < entry) return false;
        for (spatial_proxy* p : n.node->objects)
            if (all_bits(p, r.mask) && sphere_on_segment(r, p) && cb.fn(cb.user, p)) return true;
        return children(n, true);
    }
    void batched(const cell& n, float entry) {
        if (r.max_distance < entry) return;
        for (spatial_proxy* p : n.node->objects) {
            if (batch.count == spatial_batch::capacity) process();
            batch.entries[batch.count++] = p;
        }
        children(n, false);
    }
    bool children(const cell& n, bool imm) {
        // The children the ray meets are fetched from memory together before the first is walked:
        // the walk is bound by those loads, not by the arithmetic.
        cell hit[8];
        float entry[8];
        uint32_t count = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            if (!n.node->children[i]) continue;
            const cell ch = child_cell(n, i);
            float e = 0.0f;
            if (!slab(r, ch.c, 2.0f * ch.h, e) || r.max_distance < e) continue;
            __builtin_prefetch(ch.node);
            __builtin_prefetch(reinterpret_cast<const char*>(ch.node) + 64);
            hit[count] = ch;
            entry[count++] = e;
        }
        for (uint32_t k = 0; k < count; ++k) {
            if (imm) {
                if (immediate(hit[k], entry[k])) return true;
            } else
                batched(hit[k], entry[k]);
        }
        return false;
    }
    // Drops what fails the mask or the sphere test; the rest go to the callback in order.
    void keep_matching() {
        uint16_t kept = 0;
        for (uint16_t i = 0; i < batch.count; ++i)
            if (all_bits(batch.entries[i], r.mask) && sphere_on_segment(r, batch.entries[i]))
                batch.entries[kept++] = batch.entries[i];
        batch.count = kept;
    }
    void process() {
        keep_matching();
        for (uint16_t i = 0; i < batch.count; ++i)
            cb.fn(cb.user, batch.entries[i]);
        batch.count = 0;
    }
};

// The last batch runs after the read lock is released: each entry is held until its callback has
// returned, and an owner already dying is left out.
struct held_batch {
    spatial_proxy* entries[spatial_batch::capacity];
    uint16_t count = 0;

    // Leaves the dying entries out of b and keeps those that were counted.
    void hold(spatial_batch& b) {
        uint16_t kept = 0;
        for (uint16_t i = 0; i < b.count; ++i) {
            spatial_proxy* p = b.entries[i];
            const int32_t h = p->query_hold();
            if (h < 0) continue;
            b.entries[kept++] = p;
            if (h > 0) entries[count++] = p;
        }
        b.count = kept;
    }
    void drop() {
        for (uint16_t i = 0; i < count; ++i)
            entries[i]->query_drop();
        count = 0;
    }
};

bool boxes_overlap(const vec3f& amin, const vec3f& amax, const vec3f& bmin, const vec3f& bmax) {
    return !(amax.x < bmin.x || bmax.x < amin.x || amax.y < bmin.y || bmax.y < amin.y || amax.z < bmin.z ||
             bmax.z < amin.z);
}

struct box_walk {
    const spatial_callback& cb;
    uint32_t mask;
    vec3f lo, hi;

    void visit(const cell& n) {
        const float e = 2.0f * n.h;
        if (!boxes_overlap({n.c.x - e, n.c.y - e, n.c.z - e}, {n.c.x + e, n.c.y + e, n.c.z + e}, lo, hi))
            return;
        for (spatial_proxy* p : n.node->objects) {
            if (!all_bits(p, mask)) continue;
            const vec3f c = p->centre;
            const float r = p->radius;
            if (boxes_overlap({c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}, lo, hi))
                cb.fn(cb.user, p);
        }
        for (uint32_t i = 0; i < 8; ++i)
            if (n.node->children[i]) visit(child_cell(n, i));
    }
};

struct frustum_walk {
    const spatial_batch_callback& cb;
    uint32_t flags, mask;
    const frustum& f;
    const vec3f* eye;
    float min_ratio, max_distance;
    spatial_batch batch;

    void visit(const cell& n, uint32_t planes) {
        const float e = 2.0f * n.h;
        const aabb4 box{{n.c.x - e, n.c.y - e, n.c.z - e, 0.0f}, {n.c.x + e, n.c.y + e, n.c.z + e, 0.0f}};
        if (frustum::test_aabb(f, box, planes) == 0) return;
        for (spatial_proxy* p : n.node->objects) {
            if (batch.count == spatial_batch::capacity) process();
            batch.entries[batch.count++] = p;
        }
        for (uint32_t i = 0; i < 8; ++i)
            if (n.node->children[i]) visit(child_cell(n, i), planes);
    }
    bool wanted(const spatial_proxy* p) const {
        if ((p->flags.load(std::memory_order_relaxed) & mask) == 0) return false;
        const vec4f s{p->centre.x, p->centre.y, p->centre.z, p->radius};
        if (f.sphere_test && !f.sphere_test(f, s)) return false;
        if (!eye) return true;
        const float dx = s.x - eye->x, dy = s.y - eye->y, dz = s.z - eye->z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        return s.w / (d2 + 0.00001f) >= min_ratio && std::sqrt(d2) - s.w <= max_distance;
    }
    // Per-object tests keep the wanted entries in front; without them every entry goes out,
    // followed by a call with none.
    void process() {
        if (flags & spatial_frustum_per_object) {
            uint16_t kept = 0;
            for (uint16_t i = 0; i < batch.count; ++i)
                if (wanted(batch.entries[i])) batch.entries[kept++] = batch.entries[i];
            batch.count = kept;
            batch.total += kept;
            cb.fn(cb.user, batch, kept);
        } else {
            batch.total += batch.count;
            cb.fn(cb.user, batch, batch.count);
            cb.fn(cb.user, batch, 0);
        }
        batch.count = 0;
    }
};

} // namespace

bool uSpatialDB::ray_query(const spatial_callback& cb, uint32_t flags, uint32_t mask, const float* origin,
                           const float* direction, float max_distance) {
    if ((flags & (spatial_ray_immediate | spatial_ray_disabled)) ==
            (spatial_ray_immediate | spatial_ray_disabled) ||
        !cb.fn || !root_)
        return false;
    ray_params r{};
    for (int i = 0; i < 3; ++i) {
        r.o[i] = origin[i];
        r.u[i] = direction[i];
        r.flat[i] = direction[i] == 0.0f;
        r.v[i] = r.flat[i] ? std::copysign(inf, direction[i]) : 1.0f / direction[i];
        r.side[i] = direction[i] < 0.0f ? -1.0f : 1.0f;
    }
    r.mask = mask;
    r.max_distance = max_distance;
    ray_walk w{r, cb, {}};
    lock_read();
    const cell root{root_, {0.0f, 0.0f, 0.0f}, root_half_size};
    float entry = 0.0f;
    if (!slab(r, root.c, 2.0f * root.h, entry)) {
        unlock();
        return false;
    }
    if (flags & spatial_ray_immediate) {
        const bool stopped = w.immediate(root, entry);
        unlock();
        return stopped;
    }
    w.batched(root, entry);
    w.keep_matching();
    held_batch held;
    held.hold(w.batch);
    unlock();
    for (uint16_t i = 0; i < w.batch.count; ++i)
        cb.fn(cb.user, w.batch.entries[i]);
    held.drop();
    return false;
}

bool uSpatialDB::box_query(const spatial_callback& cb, uint32_t flags, uint32_t mask, const vec3f& centre,
                           const vec3f& half_extents) {
    if ((flags & spatial_box_disabled) || !cb.fn || !root_) return false;
    box_walk w{cb, mask, centre - half_extents, centre + half_extents};
    lock_read();
    w.visit({root_, {0.0f, 0.0f, 0.0f}, root_half_size});
    unlock();
    return false;
}

uint32_t uSpatialDB::frustum_query(const spatial_batch_callback& cb, uint32_t flags, uint32_t mask,
                                   const frustum& f, const vec3f* view_point, float min_ratio,
                                   float max_distance) {
    if (!cb.fn || !root_) return 0;
    frustum_walk w{cb, flags, mask, f, view_point, min_ratio, max_distance, {}};
    const uint32_t planes = f.count >= 32 ? 0xFFFFFFFFu : (1u << f.count) - 1u;
    lock_read();
    w.visit({root_, {0.0f, 0.0f, 0.0f}, root_half_size}, planes);
    held_batch held;
    held.hold(w.batch);
    unlock();
    if (w.batch.count) w.process();
    held.drop();
    return w.batch.total;
}
