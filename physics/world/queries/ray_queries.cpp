#include "physics/world/queries/ray_queries.h"

#include "physics/world/physics_world.h"
#include "physics/world/queries/spatial_db.h"

namespace {

constexpr uint32_t proxy_never_ray_tested = 0x4;
constexpr uint32_t proxy_required = 0x80;
// More than an entity's registered sphere can trail the entity by, in metres.
constexpr float sphere_lag_slack = 1.0f;

vec3f corner(const ray_triangle& t, int i) {
    return {t[i][0], t[i][1], t[i][2]};
}

bool form_selected(const cform* f, uint32_t mask) {
    return f && ((f->kind == cform::kind_static && (mask & ray_mask_static_forms)) ||
                 (f->kind == cform::kind_proxy && (mask & ray_mask_proxy_forms)));
}

uint32_t database_mask(uint32_t mask) {
    return (mask & ~(ray_mask_static_forms | ray_mask_proxy_forms)) | proxy_required;
}

// Whether the ray's line meets the box at or beyond its origin, however far.
bool ray_meets_box(const collision_ray& r, const vec3f& lo, const vec3f& hi) {
    const float o[3] = {r.origin.x, r.origin.y, r.origin.z}, d[3] = {r.dir.x, r.dir.y, r.dir.z};
    const float a[3] = {lo.x, lo.y, lo.z}, b[3] = {hi.x, hi.y, hi.z};
    float t_in = -3.4028235e38f, t_out = 3.4028235e38f;
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0.0f) {
            if (o[i] < a[i] || o[i] > b[i]) return false;
            continue;
        }
        float t1 = (a[i] - o[i]) / d[i], t2 = (b[i] - o[i]) / d[i];
        if (t1 > t2) {
            const float x = t1;
            t1 = t2;
            t2 = x;
        }
        if (t1 > t_in) t_in = t1;
        if (t2 < t_out) t_out = t2;
    }
    return t_out >= t_in && t_out >= 0.0f;
}

bool box_of(const ray_entity& e, const collision_ray& r) {
    vec3f lo{0, 0, 0}, hi{0, 0, 0};
    return e.ray_world_box(lo, hi) && ray_meets_box(r, lo, hi);
}

// One query's state: the working copy of the ray, and what receives the hits.
struct query {
    collision_ray copy;
    const ray_filter* filter;
    const ray_hit_sink* sink; // the caller's
    ray_triangle* triangle;
    ray_hit* kept = nullptr; // nearest only
    bool entity_step = false;

    bool accepts(ray_entity& e) const { return !filter->fn || filter->fn(filter->user, copy, &e); }

    void name_triangle(const ray_hit& h) const {
        if (!triangle || !h.has_triangle || !h.form) return;
        if (entity_step && !(copy.mask & ray_mask_static_forms)) return;
        vec3f c[3];
        if (!h.form->hit_triangle(h.index, h.context, c)) return;
        for (int i = 0; i < 3; ++i) {
            (*triangle)[i][0] = c[i].x;
            (*triangle)[i][1] = c[i].y;
            (*triangle)[i][2] = c[i].z;
        }
    }
    // The nearest query's keeper: every hit to the caller, the nearest kept, the ray shortened.
    static void keep(void* context, const ray_hit& h) {
        query& q = *static_cast<query*>(context);
        if (!q.sink->empty()) q.sink->fn(q.sink->context, h);
        // Ties replace: the later report of two at one distance wins.
        if (h.distance <= q.kept->distance) {
            *q.kept = h;
            q.copy.range = h.distance;
        }
        q.name_triangle(h);
    }
    static void triangle_only(void* context, const ray_hit& h) {
        static_cast<query*>(context)->name_triangle(h);
    }

    ray_hit_sink form_sink() {
        if (kept) return {this, &query::keep};
        return *sink; // each: straight to the caller, nothing shortened
    }
    void test_form(const cform* f) {
        if (!form_selected(f, copy.mask)) return;
        const collision_ray at_form = copy; // the form sees the range as its test began
        f->ray_test(at_form, form_sink());
    }

    // ---- nearest and each ----
    static bool child(void* context, ray_entity& c) {
        query& q = *static_cast<query*>(context);
        if (!q.accepts(c)) return false;
        c.ray_children(&query::child, &q);
        if (box_of(c, q.copy)) q.test_form(c.ray_form());
        return false;
    }
    void entity(ray_entity& e) {
        if (!accepts(e)) return;
        e.ray_children(&query::child, this);
        test_form(e.ray_form());
    }
    static bool any_child(void*, ray_entity&) { return true; }
    // Whether nothing of the proxy's entity can be hit nearer than the kept hit: every point of its
    // sphere lies at least (centre - origin) . dir - radius along the ray, and the forms see the
    // kept distance as their range, so they would report nothing. Children hang outside the
    // sphere as they please and are always tested. The slack covers a sphere that lags its entity
    // (entities re-register only after moving or growing by tenths of a metre) and rounding.
    bool beyond_kept(spatial_proxy* p, ray_entity& e) const {
        if (!kept) return false;
        const vec3f c = p->centre;
        const float nearest = dot(c - copy.origin, copy.dir) - p->radius;
        const float limit = kept->distance;
        if (!(nearest > limit + sphere_lag_slack + limit * 1e-5f)) return false;
        return !e.ray_children(&query::any_child, nullptr);
    }
    static bool reported(void* context, spatial_proxy* p) {
        query& q = *static_cast<query*>(context);
        if (p->flags.load(std::memory_order_relaxed) & proxy_never_ray_tested) return false;
        if (ray_entity* e = p->ray_target())
            if (!q.beyond_kept(p, *e)) q.entity(*e);
        return false;
    }
    void walk_database() {
        if (!g_spatial_db) return;
        entity_step = true;
        const float o[4] = {copy.origin.x, copy.origin.y, copy.origin.z, 0.0f};
        const float d[4] = {copy.dir.x, copy.dir.y, copy.dir.z, 0.0f};
        g_spatial_db->ray_query({this, &query::reported}, 0, database_mask(copy.mask), o, d, copy.range);
    }

    // ---- any ----
    ray_hit_sink any_sink() {
        if (!triangle || (entity_step && !(copy.mask & ray_mask_static_forms))) return {};
        return {this, &query::triangle_only};
    }
    bool form_blocks(const cform* f) { return form_selected(f, copy.mask) && f->ray_test(copy, any_sink()); }
    static bool child_any(void* context, ray_entity& c) {
        query& q = *static_cast<query*>(context);
        if (c.ray_children(&query::child_any, &q)) return true;
        if (!box_of(c, q.copy) || !q.accepts(c)) return false;
        return q.form_blocks(c.ray_form());
    }
    static bool reported_any(void* context, spatial_proxy* p) {
        query& q = *static_cast<query*>(context);
        if (p->flags.load(std::memory_order_relaxed) & proxy_never_ray_tested) return false;
        ray_entity* e = p->ray_target();
        if (!e) return false;
        if (e->ray_children(&query::child_any, &q)) return true;
        return q.accepts(*e) && q.form_blocks(e->ray_form());
    }
};

const cform* level_form() {
    return g_physics_world ? g_physics_world->level_form() : nullptr;
}

// The exclusion filters: the excluded entity is held for the whole query.
struct exclusion {
    ref_ptr<ref_counted> excluded;
    static bool self_or_root(void* user, const collision_ray&, ray_entity* e) {
        const ref_counted* x = static_cast<exclusion*>(user)->excluded.get();
        if (!x || !e) return true;
        ray_entity* root = e->ray_root();
        return e->ray_identity() != x && !(root && root->ray_identity() == x);
    }
    static bool root_only(void* user, const collision_ray&, ray_entity* e) {
        const ref_counted* x = static_cast<exclusion*>(user)->excluded.get();
        if (!x || !e) return true;
        ray_entity* root = e->ray_root();
        return (root ? root : e)->ray_identity() != x;
    }
};

} // namespace

bool ray_triangle_test(const ray_triangle& tri, const vec3f& o, const vec3f& u, float range, float& t) {
    const vec3f p0 = corner(tri, 0);
    const vec3f e1 = corner(tri, 1) - p0, e2 = corner(tri, 2) - p0;
    const vec3f p = cross(u, e2);
    const float det = dot(e1, p);
    if (det < 1.1920929e-7f) return false; // back faces and edge-on triangles
    const vec3f s = o - p0;
    const float w1 = dot(s, p);
    if (w1 < 0.0f || w1 > det) return false;
    const vec3f q = cross(s, e1);
    const float w2 = dot(u, q);
    if (w2 < 0.0f || w1 + w2 > det) return false;
    t = dot(e2, q) / det;
    return t > 0.0f && t < range;
}

bool ray_query_nearest(const collision_ray& ray, ray_triangle* triangle, ray_hit& hit,
                       const ray_filter& filter, const ray_hit_sink& sink) {
    hit = ray_hit{};
    hit.distance = ray.range;
    hit.index = -1;
    query q{ray, &filter, &sink, triangle, &hit};
    float t = 0.0f;
    if (triangle && ray_triangle_test(*triangle, ray.origin, ray.dir, ray.range, t)) {
        q.copy.range = t * 1.001f;
        hit.distance = q.copy.range;
    }
    if (ray.mask & ray_mask_static_forms)
        if (const cform* level = level_form()) {
            const collision_ray at_form = q.copy;
            level->ray_test(at_form, q.form_sink());
        }
    q.walk_database();
    return hit.index >= 0;
}

bool ray_query_nearest_except(const collision_ray& ray, ray_triangle* triangle, ray_hit& hit,
                              const weak_ref& excluded) {
    exclusion x{excluded.lock<ref_counted>()};
    return ray_query_nearest(ray, triangle, hit, ray_filter{&x, &exclusion::self_or_root}, {});
}

bool ray_test_any(const collision_ray& ray, ray_triangle* triangle, const ray_filter& filter) {
    float t = 0.0f;
    if (triangle && ray_triangle_test(*triangle, ray.origin, ray.dir, ray.range, t)) return true;
    const ray_hit_sink none;
    query q{ray, &filter, &none, triangle};
    if (ray.mask & ray_mask_static_forms)
        if (const cform* level = level_form())
            if (level->ray_test(ray, q.any_sink())) return true;
    if (!g_spatial_db) return false;
    q.entity_step = true;
    const float o[4] = {ray.origin.x, ray.origin.y, ray.origin.z, 0.0f};
    const float d[4] = {ray.dir.x, ray.dir.y, ray.dir.z, 0.0f};
    return g_spatial_db->ray_query({&q, &query::reported_any}, ray.mode, database_mask(ray.mask), o, d,
                                   ray.range);
}

bool ray_test_any_except(const collision_ray& ray, ray_triangle* triangle, const weak_ref& excluded) {
    exclusion x{excluded.lock<ref_counted>()};
    return ray_test_any(ray, triangle, ray_filter{&x, &exclusion::root_only});
}

void ray_query_each(const collision_ray& ray, const ray_hit_sink& sink, const ray_filter& filter) {
    query q{ray, &filter, &sink, nullptr};
    if (ray.mask & ray_mask_static_forms)
        if (const cform* level = level_form()) level->ray_test(q.copy, sink);
    q.walk_database();
}

void ray_query_each_except(const collision_ray& ray, const ray_hit_sink& sink, const weak_ref& excluded) {
    exclusion x{excluded.lock<ref_counted>()};
    ray_query_each(ray, sink, ray_filter{&x, &exclusion::self_or_root});
}

bool cnx_world_base::ray_query(const vec3f& start, const vec3f& direction, float length, uint32_t filter,
                               uint32_t kind, const void* ignore, ray_hit* out) {
    (void)ignore; // only entities' shapes can belong to it, and they take part through the entity queries
    collision_ray ray;
    ray.origin = start;
    ray.dir = direction;
    ray.range = length;
    ray.mask = filter;
    ray.mode = kind;
    ray_hit hit;
    if (!ray_query_nearest(ray, nullptr, hit, {}, {})) return false;
    hit.point = start + direction * hit.distance;
    if (out) *out = hit;
    return true;
}
