/*
 * Moves an upright capsule through a scene by sweeping it against a cached copy of the nearby
 * geometry and sliding along what it hits. A move gathers the other controllers as capsules, then
 * runs up, sideways and down passes; their sweeps refresh the cache, a word stream of records plus
 * a triangle array, and take the nearest hit from it. A landing too high or too steep sends the
 * move back to its start for a strict second run. The result becomes position_ and a pending pose,
 * which apply_pending_update hands to the physics actor.
 */
#include "physics/u_character/controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/containers/u_small_vector.h"
#include "physics/u_character/cct_manager.h"
#include "physics/world/physics_element.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_math.h"

namespace {

// The capsule stands along y: a quarter turn about z takes the SDK's x-axis capsule upright.
const px::quat upright{0.0f, 0.0f, 0.70710677f, 0.70710677f};
constexpr float slope_limit = 0.70710677f; // cos(pi / 4)
// A hit nearer than this counts as contact at the start, and nearest_hit looks no further once it
// has one.
constexpr float immediate_hit = 1e-7f;
// Serves twice: as the mass of the controller's own actor, and as the limit below which gather has
// a dynamic body pushed instead of making it an obstacle.
constexpr float light_body_mass = 100.0f;

px::vec3 to_px(const vec3f& v) {
    return {v.x, v.y, v.z};
}
vec3f to_v(const px::vec3& v) {
    return {v.x, v.y, v.z};
}
// Returns a reference, so a component can be written through its index; an index other than 0 or 1
// means z.
float& axis(vec3f& v, int32_t i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
float axis(const vec3f& v, int32_t i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
float len(const vec3f& v) {
    return std::sqrt(dot(v, v));
}

// Starts each record in the stream and is copied in and out with memcpy, so it must stay trivially
// copyable. The type selects the payload and its length; origin is the world point that relative
// coordinates are measured from.
struct record_header {
    uint32_t type;
    uint32_t pad;
    void* user;
    vec3f origin;
};
// Unlike the other shape payloads this one is not relative to the header's origin; nearest_hit
// subtracts the origin when it reads it.
struct capsule_payload {
    NxExtendedCapsule capsule; // world coordinates
};
// A range of triangles_, not the triangles themselves, so triangles_ and the stream have to be cut
// back together.
struct triangles_payload {
    uint32_t count, first;
};
struct box_payload {
    vec3f centre, half;
    vec3f rot[3]; // images of the x, y and z axes
};
struct sphere_payload {
    vec3f centre;
    float radius;
};
struct shape_capsule_payload {
    vec3f p0, p1;
    float radius;
};

// Rounds up to whole 32-bit words: 33 bytes take (33 + 3) / 4 = 9 words.
constexpr uint32_t words(size_t bytes) {
    return uint32_t((bytes + 3) / 4);
}
// Indexed by cct_record_type, so the entries must keep the order of its values: controller,
// triangles, box, sphere, capsule. Writing and walking the stream both depend on this table; a
// wrong length would make the walk read the next header from the middle of a record.
constexpr uint32_t record_words[5] = {words(sizeof(record_header) + sizeof(capsule_payload)),
                                      words(sizeof(record_header) + sizeof(triangles_payload)),
                                      words(sizeof(record_header) + sizeof(box_payload)),
                                      words(sizeof(record_header) + sizeof(sphere_payload)),
                                      words(sizeof(record_header) + sizeof(shape_capsule_payload))};

// Touching faces count as inside, so a box equal to the cached one needs no new gathering.
bool inside(const cct_box& inner, const cct_box& outer) {
    return inner.min.x >= outer.min.x && inner.min.y >= outer.min.y && inner.min.z >= outer.min.z &&
           inner.max.x <= outer.max.x && inner.max.y <= outer.max.y && inner.max.z <= outer.max.z;
}

// The physics world's query filter: bit (group mod 32) of the mask, group being the low 16 bits of
// the shape's filter word 0.
bool group_accepts(uint32_t mask, const px::shape& s) {
    // A filter word of 0x10021 has group 0x21 = 33, so bit 33 mod 32 = 1 of the mask decides.
    return (mask >> ((s.simulation_filter().word0 & 0xFFFFu) % 32u)) & 1u;
}

// The scale acts along the axes of its own rotation: the vertex is turned into that frame, scaled
// and turned back. A unit scale skips the work and keeps the vertex exact.
px::vec3 mesh_vertex(const px::geometry& g, const px::vec3& v) {
    const px::mesh_scale& s = g.scale;
    if (s.scale.x == 1.0f && s.scale.y == 1.0f && s.scale.z == 1.0f) return v;
    return px::rotate_inv(s.rotation, px::mul(px::rotate(s.rotation, v), s.scale));
}

// The cross product of the two edges from the first corner, so the winding decides its side. A
// triangle without area gives the zero vector, which passes reads as no normal known.
vec3f triangle_normal(const px::triangle& t) {
    const vec3f a = to_v(t.v[0]), e = to_v(t.v[1]) - a, f = to_v(t.v[2]) - a;
    const vec3f n{e.y * f.z - e.z * f.y, e.z * f.x - e.x * f.z, e.x * f.y - e.y * f.x};
    const float l = len(n);
    return l > 0.0f ? n * (1.0f / l) : vec3f{0, 0, 0};
}

px::transform capsule_pose(const vec3f& centre) {
    return {upright, to_px(centre)};
}

// Whether the capsule round centre +- half_axis (radius r), moved along dir by up to distance, may
// come within reach of the capsule p0-p1 (radius other_r): their bounds, widened a little past the
// sweep's tolerance and the coordinates' rounding, overlap. Never false for a sweep that would hit.
bool swept_capsule_may_reach(const vec3f& centre, const vec3f& half_axis, float r, const vec3f& dir,
                             float distance, const vec3f& p0, const vec3f& p1, float other_r) {
    // An infinite distance times a zero direction component is NaN and would spoil the bounds, so
    // such a sweep goes on to the exact test.
    if (!std::isfinite(distance)) return true;
    const vec3f a = centre - half_axis, b = centre + half_axis, to = dir * distance;
    const float reach = r + other_r + 0.01f;
    for (int i = 0; i < 3; ++i) {
        const float ai = axis(a, i), bi = axis(b, i), ti = axis(to, i);
        // The interval covers the capsule's axis at both ends of the travel, whichever sign ti
        // has.
        const float lo = std::min(std::min(ai, bi), std::min(ai, bi) + ti) - reach;
        const float hi = std::max(std::max(ai, bi), std::max(ai, bi) + ti) + reach;
        if (std::max(axis(p0, i), axis(p1, i)) < lo || std::min(axis(p0, i), axis(p1, i)) > hi) return false;
    }
    return true;
}

// The rotation whose images of the x, y and z axes are the three columns.
px::quat quat_from_axes(const vec3f& x, const vec3f& y, const vec3f& z) {
    const float m00 = x.x, m11 = y.y, m22 = z.z;
    const float tr = m00 + m11 + m22;
    px::quat q;
    // Each branch divides by a k taken from the largest usable term, which keeps it away from
    // zero. The identity has trace 3, so k = 4 and w = 1; a half turn about x has trace -1, falls
    // to the next branch, and gets k = 4 and x = 1.
    if (tr > 0.0f) {
        const float k = std::sqrt(tr + 1.0f) * 2.0f;
        q = {(y.z - z.y) / k, (z.x - x.z) / k, (x.y - y.x) / k, 0.25f * k};
    } else if (m00 > m11 && m00 > m22) {
        const float k = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * k, (y.x + x.y) / k, (z.x + x.z) / k, (y.z - z.y) / k};
    } else if (m11 > m22) {
        const float k = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(y.x + x.y) / k, 0.25f * k, (z.y + y.z) / k, (z.x - x.z) / k};
    } else {
        const float k = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(z.x + x.z) / k, (z.y + y.z) / k, 0.25f * k, (x.y - y.x) / k};
    }
    // Axes that are not quite orthonormal after rounding give a quaternion slightly off unit
    // length, so it is scaled back.
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return l > 0.0f ? px::quat{q.x / l, q.y / l, q.z / l, q.w / l} : px::quat{};
}

// The obstacle capsule from p1 to p0, its x axis along p1 -> p0.
px::quat capsule_rotation(const vec3f& p0, const vec3f& p1) {
    vec3f d = p0 - p1;
    const float l = len(d);
    // Without length the capsule is a sphere, for which one rotation is as good as another.
    if (l <= 0.0f) return upright;
    d = d * (1.0f / l);
    vec3f s;
    // The side vector is built perpendicular to d from z and the larger of x and y, so k cannot be
    // zero: for a unit d, x and y both zero leave z at 1.
    if (std::fabs(d.x) >= std::fabs(d.y)) {
        const float k = std::sqrt(d.x * d.x + d.z * d.z);
        s = {-d.z / k, 0.0f, d.x / k};
    } else {
        const float k = std::sqrt(d.y * d.y + d.z * d.z);
        s = {0.0f, d.z / k, -d.y / k};
    }
    return quat_from_axes(d, s, cross(d, s));
}

} // namespace

// Without the obstacle lists, move collects no other controllers and gather works with local
// scratch lists. The actor is optional too: when the scene, callback, material, shape or actor is
// missing, construction stops early with actor_ unset, and later code tests for that.
Controller::Controller(const cct_desc& desc, px::scene* scene, bool keep_obstacle_lists)
    : interaction_(desc.interaction), up_axis_(desc.up_axis), contact_offset_(desc.contact_offset),
      step_offset_(desc.step_offset), callback_(desc.callback), user_data_(desc.user_data),
      position_(desc.position), scene_(scene), move_mode_(desc.move_mode), radius_(desc.radius),
      height_(desc.height) {
    if (up_axis_ < 0 || up_axis_ > 2) up_axis_ = 1;
    if (keep_obstacle_lists) {
        void* mem = cct_alloc_memory(sizeof(obstacles));
        obstacles_ = mem ? new (mem) obstacles : nullptr;
    }
    if (!scene_ || !callback_) return;
    px::material* m = first_material(scene_->sdk());
    // The height is the length of the straight part between the cap centres, so the capsule stands
    // height + 2 * radius tall.
    px::shape* shape = m ? scene_->sdk().create_shape(px::geometry::make_capsule(radius_, height_ * 0.5f), &m,
                                                      1, true, px::shape_simulation | px::shape_scene_query)
                         : nullptr;
    if (!shape) return;
    // The quarter turn sits on the shape, which lets the actor's own rotation stay the identity.
    shape->set_local_pose({upright, {}});
    px_actor_desc d;
    d.kind = 1;
    // A kinematic body is driven by the poses given to it; gravity and contacts do not move it.
    d.body_flags = px::body_kinematic;
    d.mass = light_body_mass;
    d.pose = {px::quat{}, to_px(position_)};
    d.shapes = &shape;
    d.shape_count = 1;
    px::rigid_actor* a = callback_->create_actor(*scene_, d, "cct");
    if (!a) {
        shape->release();
        return;
    }
    actor_ = a->as_dynamic();
    resize_shape();
}

// The callback hears of the release first, while the actor and the lists still exist.
Controller::~Controller() {
    if (callback_) callback_->on_controller_released();
    if (actor_) {
        px::scene_write_lock g(actor_->get_scene());
        px::rigid_actor* a = actor_;
        // The actor came from the callback's create_actor, so it goes back the same way when the
        // callback is still there.
        if (callback_)
            callback_->release_actor(&a);
        else
            a->release();
        actor_ = nullptr;
    }
    if (obstacles_) {
        // The lists were built by placement new in memory from cct_alloc_memory, so the destructor
        // is called by hand before the matching free.
        obstacles_->~obstacles();
        cct_free_memory(obstacles_);
        obstacles_ = nullptr;
    }
    triangles_.free();
    stream_.free();
}

// Changes only the radius and half height in a copy of the shape's geometry and sets it back. It
// takes the scene's write lock itself.
void Controller::resize_shape() {
    if (!actor_) return;
    px::scene_write_lock g(actor_->get_scene());
    px::shape* s = nullptr;
    if (!actor_->get_shapes(&s, 1) || !s) return;
    px::geometry geo = s->get_geometry();
    geo.radius = radius_;
    geo.half_height = height_ * 0.5f;
    s->set_geometry(geo);
}

// Sweeps and bounds use the new position at once, while the actor jumps there in
// apply_pending_update. A move still pending is replaced.
void Controller::set_position(const vec3f& p) {
    position_ = p;
    pending_position_ = p;
    pending_kind_ = pending_teleport;
}

// The next move already sweeps with the new radius; the actor's shape follows when
// apply_pending_update finds shape_current_ false.
bool Controller::set_radius(float r) {
    radius_ = r;
    shape_current_ = false;
    return true;
}

// The centre stays where it is, so the capsule grows at both ends: going from 1.0 to 1.4 lowers
// the foot by 0.2. A caller that wants the feet to stay has to shift the position as well.
bool Controller::set_height(float h) {
    height_ = h;
    shape_current_ = false;
    return true;
}

// Brings the actor up to date with what the setters and move have recorded: size first, then pose.
void Controller::apply_pending_update() {
    if (!shape_current_) {
        resize_shape();
        shape_current_ = true;
    }
    if (actor_ && pending_kind_ != pending_none) {
        px::scene_write_lock g(actor_->get_scene());
        // Starts from the actor's present pose so that its rotation is kept and only the place
        // changes.
        px::transform pose = actor_->global_pose();
        pose.p = to_px(pending_position_);
        // A move becomes a kinematic target, reached during the next simulation step so that
        // bodies in the way are pushed; a teleport sets the pose directly, with no motion in
        // between.
        if (pending_kind_ == pending_move)
            actor_->set_kinematic_target(pose);
        else
            actor_->set_global_pose(pose, false);
    }
    pending_kind_ = pending_none;
}

void Controller::get_world_bounds(cct_box& out) const {
    // Radius 0.35 and height 1.1 give half extents of 0.35, 0.9 and 0.35.
    const vec3f e{radius_, radius_ + height_ * 0.5f, radius_};
    out.min = position_ - e;
    out.max = position_ + e;
}

// ---- geometry cache ----------------------------------------------------------------------------

void Controller::invalidate_cache() {
    cached_ = cct_box{};
    stream_.clear();
    triangles_.clear();
    static_stream_ = static_triangles_ = 0;
    // The hints are triangle numbers within records that are now gone, so they restart at the
    // first triangle.
    hint_[0] = hint_[1] = hint_[2] = 0;
}

// Records differ in length, so the count needs a walk from header to header through record_words.
uint32_t Controller::record_count() const {
    uint32_t n = 0;
    for (uint32_t at = 0; at < stream_.size(); ++n) {
        uint32_t type;
        std::memcpy(&type, stream_.data() + at, 4);
        at += record_words[type];
    }
    return n;
}

uint32_t Controller::record_count(cct_record_type of) const {
    uint32_t n = 0;
    for (uint32_t at = 0; at < stream_.size();) {
        uint32_t type;
        std::memcpy(&type, stream_.data() + at, 4);
        n += type == of;
        at += record_words[type];
    }
    return n;
}

// Appends a header and its payload as one record. The payload must be the type record_words was
// sized for; a larger one would write past the space made here.
template <class R>
void Controller::push_record(uint32_t type, void* user, const vec3f& origin, const R& payload) {
    const uint32_t at = stream_.size();
    // When the stream cannot grow, nothing is written and the stream stays walkable; that obstacle
    // is simply not in the cache.
    if (!stream_.resize(at + record_words[type])) return;
    record_header h{type, 0, user, origin};
    std::memcpy(stream_.data() + at, &h, sizeof h);
    std::memcpy(reinterpret_cast<uint8_t*>(stream_.data() + at) + sizeof h, &payload, sizeof payload);
}

// Makes the cache cover box. Static records come first in both arrays, with dynamic shapes and
// controllers behind them, so the later part can be renewed without gathering the static world
// again.
void Controller::refresh_cache(const cct_box& box, uint32_t groups) {
    // Within one move later sweeps reuse everything. The first sweep of a move finds stale_ set,
    // cuts both arrays back to their static part and gathers what may have moved.
    if (inside(box, cached_)) {
        if (!stale_) return;
        stale_ = false;
        stream_.resize(static_stream_);
        triangles_.resize(static_triangles_);
        gather(groups, true);
        add_controller_records();
        return;
    }
    stream_.clear();
    triangles_.clear();
    static_stream_ = static_triangles_ = 0;
    hint_[0] = hint_[1] = hint_[2] = 0;
    // The new box keeps the centre and is scaled by growth_, so short moves that follow stay
    // inside it. With a growth_ of 1.5, a box 2 wide would be cached 3 wide.
    const vec3f c = (box.min + box.max) * 0.5f, half = (box.max - box.min) * (0.5f * growth_);
    cached_.min = c - half;
    cached_.max = c + half;
    gather(groups, false);
    ++static_gatherings_;
    // Marks where the static part ends; this must come before the dynamic gathering appends to the
    // same arrays.
    static_stream_ = stream_.size();
    static_triangles_ = triangles_.size();
    gather(groups, true);
    add_controller_records();
    stale_ = false;
}

// Collects the shapes around the cached box, static or dynamic by the flag, and turns those that
// count as obstacles into records.
void Controller::gather(uint32_t groups, bool dynamic) {
    if (!scene_) return;
    // The centre of the cached box is the origin of every record. add_controller_records and sweep
    // work it out by the same formula, and the three must agree or stored triangles would turn up
    // in the wrong place.
    const vec3f origin = (cached_.min + cached_.max) * 0.5f;
    const vec3f size = cached_.max - cached_.min;
    // The query box is twice the cached box.
    const vec3f lo = origin - size, hi = origin + size;
    u_vector<px::shape*> local;
    u_vector<px::shape*>& touched = obstacles_ ? obstacles_->shapes : local;
    touched.clear();
    {
        // One walk of the scene: characters moving side by side would otherwise take turns at
        // every actor's bounds.
        struct collect final : px::actor_visitor {
            u_vector<px::shape*>& out;
            uint32_t groups;
            collect(u_vector<px::shape*>& o, uint32_t g) : out(o), groups(g) {}
            void visit(px::rigid_actor& a) override {
                const uint32_t shapes = a.shape_count();
                for (uint32_t k = 0; k < shapes; ++k) {
                    px::shape* s = nullptr;
                    if (!a.get_shapes(&s, 1, k) || !s) continue;
                    if (!group_accepts(groups, *s) || s->get_geometry_type() == px::geometry_type::plane)
                        continue;
                    out.push_back(s);
                }
            }
        } visitor(touched, groups);
        // The lock ends with this block. The loop after it calls back into the owner and reads
        // each shape under a short lock of its own.
        px::scene_read_lock g(scene_);
        scene_->visit_actors_in_box({to_px(lo), to_px(hi)}, dynamic, visitor);
    }
    for (px::shape* s : touched) {
        px::rigid_actor* a = s->actor();
        // Shapes belonging to controllers are left out here, since characters enter the cache as
        // controller records made from the manager's list.
        if (callback_ && callback_->get_other_controller(s, a)) continue;
        uint8_t flags;
        {
            px::scene_read_lock g(scene_);
            flags = s->flags();
        }
        if (flags & px::shape_trigger) continue;
        // An obstacle must take part in both simulation and scene queries; a shape with just one
        // of the two flags is passed over.
        if ((flags & (px::shape_simulation | px::shape_scene_query)) !=
            (px::shape_simulation | px::shape_scene_query))
            continue;
        if (dynamic) {
            if (!a) continue;
            px::rigid_dynamic* d = a->as_dynamic();
            // A free body of mass 80 is pushed and does not block, while one of mass 100 blocks. A
            // kinematic body blocks whatever its mass.
            if (d && !(d->body_flags() & px::body_kinematic) && d->mass() < light_body_mass) {
                if (callback_) callback_->push_from_shape(s);
                continue;
            }
        }
        add_shape(s, origin);
    }
    touched.clear();
    local.free();
}

void Controller::add_triangles(const px::triangle* world, uint32_t count, const vec3f& origin,
                               px::shape* shape) {
    if (!count) return;
    const uint32_t first = triangles_.size();
    // Room is secured for all of them first, so a failure leaves no partial run behind.
    if (!triangles_.reserve(first + count)) return;
    const px::vec3 o = to_px(origin);
    for (uint32_t i = 0; i < count; ++i) {
        px::triangle t;
        for (int k = 0; k < 3; ++k)
            t.v[k] = world[i].v[k] - o;
        triangles_.push_back(t);
    }
    push_record(cct_record_triangles, shape, origin, triangles_payload{count, first});
}

// Copies the geometry and pose under the lock and does the conversion after it. Spheres, boxes and
// capsules become a record each, while meshes and hulls become triangles in triangles_ with one
// record for the run.
void Controller::add_shape(px::shape* shape, const vec3f& origin) {
    px::geometry geo;
    px::transform pose;
    {
        px::scene_read_lock g(scene_);
        geo = shape->get_geometry();
        pose = shape_world_pose(*shape);
    }
    // Coordinates relative to the origin stay small and keep their precision: at 10000 units from
    // zero neighbouring floats are already about 0.001 apart.
    const vec3f centre = to_v(pose.p) - origin;
    switch (geo.type) {
    case px::geometry_type::sphere:
        push_record(cct_record_sphere, shape, origin, sphere_payload{centre, geo.radius});
        break;
    case px::geometry_type::box: {
        box_payload b;
        b.centre = centre;
        b.half = to_v(geo.half_extents);
        b.rot[0] = to_v(px::rotate(pose.q, {1, 0, 0}));
        b.rot[1] = to_v(px::rotate(pose.q, {0, 1, 0}));
        b.rot[2] = to_v(px::rotate(pose.q, {0, 0, 1}));
        push_record(cct_record_box, shape, origin, b);
        break;
    }
    case px::geometry_type::capsule: {
        // The SDK's capsule lies along its local x axis, so the ends are the centre plus and minus
        // the turned x vector.
        const vec3f ax = to_v(px::rotate(pose.q, {geo.half_height, 0, 0}));
        push_record(cct_record_capsule, shape, origin,
                    shape_capsule_payload{centre + ax, centre - ax, geo.radius});
        break;
    }
    case px::geometry_type::triangle_mesh: {
        const px::triangle_mesh* m = geo.mesh;
        if (!m) break;
        const px::vec3* v = m->vertices();
        const uint16_t* idx = m->triangles();
        const uint32_t nv = m->vertex_count();
        u_vector<uint32_t> local;
        u_vector<uint32_t>& hits = obstacles_ ? obstacles_->triangle_indices : local;
        hits.clear();
        // The triangles that meet the cached box; indices kept at full width. A triangle's bounds
        // miss the box exactly when all three corners lie beyond the same face of it, so each
        // vertex is placed once (a side code per vertex) rather than once per triangle it is in.
        u_vector<uint8_t> sides;
        if (!sides.resize(nv)) break;
        for (uint32_t k = 0; k < nv; ++k) {
            const px::vec3 w = px::transform_point(pose, mesh_vertex(geo, v[k]));
            // One bit for each face of the box. Corners with codes 9, 1 and 5 share bit 1, all
            // lying below the minimum x, so the triangle is dropped; codes 1, 2 and 4 share
            // nothing and it is kept.
            sides[k] =
                uint8_t((w.x < cached_.min.x) | (w.x > cached_.max.x) << 1 | (w.y < cached_.min.y) << 2 |
                        (w.y > cached_.max.y) << 3 | (w.z < cached_.min.z) << 4 | (w.z > cached_.max.z) << 5);
        }
        const uint32_t nt = m->triangle_count();
        for (uint32_t i = 0; i < nt; ++i) {
            const uint32_t a = idx[i * 3], b = idx[i * 3 + 1], c = idx[i * 3 + 2];
            // An index past the vertex count would read outside sides and the vertex array, so
            // that triangle is skipped.
            if (a >= nv || b >= nv || c >= nv) continue;
            if ((sides[a] & sides[b] & sides[c]) == 0) hits.push_back(i);
        }
        sides.free();
        if (hits.empty()) {
            local.free();
            break;
        }
        const uint32_t first = triangles_.size();
        if (!triangles_.reserve(first + hits.size())) break;
        const px::vec3 o = to_px(origin);
        for (uint32_t i : hits) {
            px::triangle t;
            for (int k = 0; k < 3; ++k)
                t.v[k] = px::transform_point(pose, mesh_vertex(geo, v[idx[i * 3 + k]])) - o;
            triangles_.push_back(t);
        }
        // Must come before hits is cleared, because the record's count is taken from it.
        push_record(cct_record_triangles, shape, origin, triangles_payload{uint32_t(hits.size()), first});
        hits.clear();
        local.free();
        break;
    }
    case px::geometry_type::convex_mesh: {
        // Every polygon, fanned from its first corner; no overlap test (hulls are small).
        const px::convex_mesh* m = geo.convex;
        const uint8_t* idx = m ? m->index_buffer() : nullptr;
        if (!idx) break;
        const px::vec3* v = m->vertices();
        const uint32_t nv = m->vertex_count();
        const uint32_t first = triangles_.size();
        const px::vec3 o = to_px(origin);
        for (uint32_t p = 0; p < m->polygon_count(); ++p) {
            uint32_t at = 0, n = 0;
            if (!m->polygon(p, &at, &n)) continue;
            // A polygon of n corners gives n - 2 triangles, a quad being (0, 1, 2) and (0, 2, 3).
            // Written as j + 2 < n, the test also holds for n below 2, where an unsigned n - 2
            // would wrap.
            for (uint32_t j = 0; j + 2 < n; ++j) {
                const uint32_t c[3] = {idx[at], idx[at + j + 1], idx[at + j + 2]};
                if (c[0] >= nv || c[1] >= nv || c[2] >= nv) continue;
                px::triangle t;
                for (int k = 0; k < 3; ++k)
                    t.v[k] = px::transform_point(pose, mesh_vertex(geo, v[c[k]])) - o;
                triangles_.push_back(t);
            }
        }
        // Counted from what was really added, since triangles with a bad index were skipped.
        const uint32_t count = triangles_.size() - first;
        if (count) push_record(cct_record_triangles, shape, origin, triangles_payload{count, first});
        break;
    }
    default: // planes and height fields add nothing
        break;
    }
}

// Adds the characters that move collected whose bounds meet the cached box. Run after the dynamic
// gathering, so these records end the stream.
void Controller::add_controller_records() {
    if (!obstacles_) return;
    const vec3f origin = (cached_.min + cached_.max) * 0.5f;
    for (uint32_t i = 0; i < obstacles_->capsules.size(); ++i) {
        const NxExtendedCapsule& c = obstacles_->capsules[i];
        const float r = c.radius;
        // Relies on p0 being the upper end and p1 the lower, as move builds them: p1 gives the
        // minimum and p0 the maximum on every axis.
        const bool meets = c.p1.x - r <= cached_.max.x && cached_.min.x <= c.p0.x + r &&
                           c.p1.y - r <= cached_.max.y && cached_.min.y <= c.p0.y + r &&
                           c.p1.z - r <= cached_.max.z && cached_.min.z <= c.p0.z + r;
        if (meets) push_record(cct_record_controller, obstacles_->controllers[i], origin, capsule_payload{c});
    }
}

// ---- sweeps ------------------------------------------------------------------------------------

bool Controller::nearest_hit(const cct_capsule_volume& v, const vec3f& centre, const vec3f& dir,
                             cct_sweep_hit& hit, uint32_t* record_type, void** user) {
    // On entry hit.distance is the limit of the search, and it shrinks with each nearer hit. When
    // nothing is found it keeps the caller's value, and record_type and user are not written.
    hit.triangle = -1;
    bool found = false;
    const px::geometry moving = px::geometry::make_capsule(v.radius, v.height * 0.5f);
    const px::vec3 d = to_px(dir);
    const vec3f moving_axis = to_v(px::rotate(upright, {v.height * 0.5f, 0, 0}));
    for (uint32_t at = 0; at < stream_.size();) {
        record_header h;
        std::memcpy(&h, stream_.data() + at, sizeof h);
        const uint8_t* payload = reinterpret_cast<const uint8_t*>(stream_.data() + at) + sizeof h;
        // Advanced before the switch, so that each way of giving up on a record still leads to the
        // next one.
        at += record_words[h.type];
        const float best = hit.distance;
        const px::transform pose = capsule_pose(centre - h.origin);
        px::sweep_hit s;
        bool got = false;
        int32_t tri = -1;
        switch (h.type) {
        case cct_record_controller:
        case cct_record_capsule: {
            if (best < immediate_hit) break;
            vec3f p0, p1;
            float r;
            if (h.type == cct_record_controller) {
                capsule_payload c;
                std::memcpy(&c, payload, sizeof c);
                p0 = c.capsule.p0 - h.origin, p1 = c.capsule.p1 - h.origin, r = c.capsule.radius;
            } else {
                shape_capsule_payload c;
                std::memcpy(&c, payload, sizeof c);
                p0 = c.p0, p1 = c.p1, r = c.radius;
            }
            // The other characters stand round the mover and a step is short: a capsule the swept
            // capsule's bounds cannot reach is passed over without its sweep.
            if (!swept_capsule_may_reach(centre - h.origin, moving_axis, v.radius, dir, best, p0, p1, r))
                break;
            const float hh = len(p0 - p1) * 0.5f;
            // Controllers always stand upright here, so just the scene's own capsules need a
            // rotation worked out from their ends.
            const px::quat q = h.type == cct_record_controller ? upright : capsule_rotation(p0, p1);
            // A distance of zero, where the capsule starts in contact, is no hit for capsules,
            // boxes and spheres, so a character already inside one can walk out. Triangles have no
            // such condition.
            got = px::sweep_capsule(d, best, moving, pose, px::geometry::make_capsule(r, hh),
                                    {q, to_px((p0 + p1) * 0.5f)}, &s) &&
                  s.distance > 0.0f;
            break;
        }
        case cct_record_triangles: {
            triangles_payload t;
            std::memcpy(&t, payload, sizeof t);
            if (!t.count) break;
            // The triangle this pass hit last is handed on as a starting guess. The hint may come
            // from another record with more triangles, so one past this record's end falls back to
            // 0.
            const uint32_t hint = hint_[pass_] < t.count ? hint_[pass_] : 0;
            got = px::sweep_capsule_triangles(d, best, moving, pose, triangles_.data() + t.first, t.count,
                                              hint, &s) &&
                  s.distance < best;
            if (got) {
                // The sweep numbers triangles within the record; adding first makes it an index
                // into triangles_, which sweep uses to look the triangle up.
                tri = int32_t(t.first + s.face_index);
                hint_[pass_] = s.face_index;
            }
            break;
        }
        case cct_record_box: {
            box_payload b;
            std::memcpy(&b, payload, sizeof b);
            const px::quat q = quat_from_axes(b.rot[0], b.rot[1], b.rot[2]);
            got = px::sweep_capsule(d, best, moving, pose, px::geometry::make_box(to_px(b.half)),
                                    {q, to_px(b.centre)}, &s) &&
                  s.distance < best && s.distance > 0.0f;
            if (got) {
                // The contact point: the box's nearest point to the capsule's axis where it stands now.
                const vec3f c = centre - h.origin;
                vec3f up{0, 0, 0};
                axis(up, move_up_) = v.height * 0.5f;
                const px::vec3 axes[3] = {to_px(b.rot[0]), to_px(b.rot[1]), to_px(b.rot[2])};
                px::vec3 local;
                // The point comes back in the box's own axes and is turned into record coordinates
                // below. sweep takes its contact height from this position.
                px::segment_box_closest(to_px(c - up), to_px(c + up), to_px(b.centre), to_px(b.half), axes,
                                        nullptr, &local);
                s.position = to_px(b.centre) + axes[0] * local.x + axes[1] * local.y + axes[2] * local.z;
            }
            break;
        }
        case cct_record_sphere: {
            sphere_payload sp;
            std::memcpy(&sp, payload, sizeof sp);
            got = px::sweep_capsule(d, best, moving, pose, px::geometry::make_sphere(sp.radius),
                                    {px::quat{}, to_px(sp.centre)}, &s) &&
                  s.distance < best && s.distance > 0.0f;
            // Flipped so that a sphere's normal faces the same way as those of the other kinds;
            // the slide in sweep relies on one convention.
            if (got) s.normal = -s.normal;
            break;
        }
        default:
            break;
        }
        // Strictly nearer is required, so of two equal hits the earlier record wins, and static
        // geometry precedes dynamic shapes and controllers.
        if (!got || !(s.distance < best)) continue;
        hit.position = to_v(s.position) + h.origin;
        hit.normal = to_v(s.normal);
        hit.distance = s.distance;
        hit.triangle = tri;
        if (record_type) *record_type = h.type;
        if (user) *user = h.user;
        found = true;
        if (s.distance < immediate_hit) return true;
    }
    return found;
}

void Controller::swept_box(const cct_capsule_volume& v, const vec3f& centre, const vec3f& d,
                           cct_box& out) const {
    vec3f e{v.radius, v.radius, v.radius};
    axis(e, move_up_) += v.height * 0.5f;
    const float co = move_contact_offset_;
    e = e + vec3f{co, co, co};
    const vec3f grow = e + vec3f{co, co, co};
    const vec3f a = centre, b = centre + d;
    out.min = {std::min(a.x, b.x) - grow.x, std::min(a.y, b.y) - grow.y, std::min(a.z, b.z) - grow.z};
    out.max = {std::max(a.x, b.x) + grow.x, std::max(a.y, b.y) + grow.y, std::max(a.z, b.z) + grow.z};
}

// Sweeps the volume along d, and after each hit turns what is left of the motion along the surface
// and sweeps again, until the target is reached or the budget is spent. True means a motion was
// tried, not that something was hit; hits_out tells that. The final centre is written back into v.
bool Controller::sweep(cct_capsule_volume& v, const vec3f& d, uint32_t budget, uint32_t* hits_out,
                       uint32_t groups, float min_distance, bool extend) {
    contact_height_ = 0.0f;
    if (hits_out) *hits_out = 0;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return false;
    vec3f current = v.centre, target = current + d;
    uint32_t hits = 0;
    bool result = false;
    const float co = move_contact_offset_;
    for (;;) {
        // Lowered before use and compared with zero at the end of a pass, so the budget must be at
        // least 1; zero would wrap round. With 1 the capsule stops at its first hit, because the
        // slide target is worked out but not swept.
        --budget;
        const vec3f motion = target - current;
        cct_box box;
        swept_box(v, current, motion, box);
        refresh_cache(box, groups);
        const float l = len(motion);
        if (l < min_distance) break;
        const vec3f dir = motion * (1.0f / l);
        // A slide that no longer makes headway along the requested direction ends the sweep, which
        // keeps the capsule from bouncing back and forth in a corner.
        if (dot(dir, d) <= 0.0f) break;
        result = true;
        cct_sweep_hit hit;
        // Looks one contact offset past the target, so that the capsule also keeps its gap to a
        // surface just beyond it.
        hit.distance = l + co;
        uint32_t type = 0;
        void* user = nullptr;
        if (!nearest_hit(v, current, dir, hit, &type, &user)) {
            current = target;
            break;
        }
        if (type == cct_record_controller) {
            if (report_hits_ && callback_)
                callback_->on_controller_hit(this, static_cast<NxController*>(user));
            // A down pass that first meets another character may go on: a budget of 1 has dropped
            // to 0 here and becomes 9, which makes ten passes in all.
            if (extend && hits == 0) budget += 9;
        } else {
            if (hit.triangle >= 0 && uint32_t(hit.triangle) < triangles_.size()) {
                // Stored in world coordinates, because the cache may be rebuilt round another
                // origin before passes judges the slope of this triangle.
                const vec3f origin = (cached_.min + cached_.max) * 0.5f;
                const px::triangle& t = triangles_[uint32_t(hit.triangle)];
                for (int k = 0; k < 3; ++k)
                    touched_.v[k] = t.v[k] + to_px(origin);
                ++touch_count_;
            }
            if (report_hits_ && callback_) {
                cct_shape_hit r;
                r.shape = static_cast<px::shape*>(user);
                r.position = hit.position;
                r.normal = hit.normal;
                r.direction = dir;
                r.length = l;
                callback_->on_shape_hit(r);
            }
        }
        ++hits;
        contact_height_ = axis(hit.position, move_up_);
        // With an offset of 0.1, a hit at 0.35 advances 0.25, and a hit at 0.05 advances nothing.
        if (hit.distance > co) current = current + dir * (hit.distance - co);
        vec3f n = hit.normal;
        // In the strict run the normal loses its upward part, so a slope stops the capsule like a
        // wall and cannot carry it up.
        if (strict_) {
            axis(n, move_up_) = 0.0f;
            const float nl = len(n);
            if (nl > 0.0f) n = n * (1.0f / nl);
        }
        const float left = len(target - current);
        // Takes the part into the surface out of the direction. Since t is not a unit vector, the
        // slide is also shorter the more direct the hit: at 60 degrees from the surface t has
        // length 0.5, and 0.4 left becomes 0.2.
        vec3f t = dir - n * dot(n, dir);
        if (keep_slide_length_) {
            const float tl = len(t);
            if (tl > 0.0f) t = t * (1.0f / tl);
        }
        target = current + t * left;
        if (budget == 0) break;
    }
    if (hits_out) *hits_out = hits;
    v.centre = current;
    return result;
}

// Runs one attempt at the whole displacement and returns the collision flags. invalid_spot_ tells
// move that the place reached is not acceptable; the normal run returns as soon as that is known,
// since its result is thrown away.
uint32_t Controller::passes(cct_capsule_volume& v, const vec3f& d, uint32_t groups, float min_distance,
                            const vec3f* slope_vector) {
    const int32_t u = move_up_;
    invalid_spot_ = false;
    // A rising move gets no step, so a jump is not lifted further than asked.
    float step = axis(d, u) > 0.0f ? 0.0f : move_step_offset_;
    const float h0 = axis(v.centre, u);
    const float foot = h0 - v.half_up;
    vec3f up{0, 0, 0}, down{0, 0, 0}, side = d;
    // With d = (0.1, -0.05, 0) and a step of 0.3, up is 0.3 and side 0.1; down starts at -0.05 and
    // becomes -0.35 once the step is taken back.
    axis(up, u) = std::max(axis(d, u), 0.0f) + step;
    axis(down, u) = std::min(axis(d, u), 0.0f);
    axis(side, u) = 0.0f;
    uint32_t flags = 0;
    {
        const vec3f widest{std::max({up.x, down.x, side.x}), std::max({up.y, down.y, side.y}),
                           std::max({up.z, down.z, side.z})};
        cct_box box;
        swept_box(v, v.centre, widest, box);
        refresh_cache(box, groups);
    }
    const vec3f pass_start = v.centre;
    uint32_t hits = 0;
    // The strict run leaves out the lift, so it cannot climb onto what the normal run was refused.
    if (!strict_) {
        pass_ = 0;
        report_hits_ = false;
        const vec3f before = v.centre;
        sweep(v, up, 1, &hits, groups, min_distance, false);
        if (hits) {
            flags |= collided_up;
            // Under a low ceiling just the height really gained counts as the step; otherwise the
            // down pass would reach below the floor the move began on.
            step = std::min(step, axis(v.centre, u) - h0);
        }
        side.x -= v.centre.x - before.x;
        side.z -= v.centre.z - before.z;
    }
    pass_ = 1;
    report_hits_ = true;
    {
        const vec3f before = v.centre;
        // The sideways sweep may hit and slide up to five times; the other sweeps of a pass
        // normally stop at their first hit.
        sweep(v, side, 5, &hits, groups, min_distance, false);
        if (hits) flags |= collided_sides;
        vec3f m{v.centre.x - before.x, 0.0f, v.centre.z - before.z};
        const float side_len = len(side);
        float remaining = side_len - len(m);
        // Blocked short of the request while raised, the capsule is let down a fifth of the step
        // at a time and tries the rest again, since there may be room lower down. With a step of
        // 0.3 each nudge is 0.06, and the sixth one ends the loop.
        if (min_distance < remaining && move_mode_ != cct_move_no_stepping) {
            for (int nudges = 0;;) {
                // Returns false for a zero step or one shorter than min_distance, which also ends
                // the loop.
                if (!sweep(v, vec3f{0.0f, -0.2f * step, 0.0f}, 1, &hits, groups, min_distance, false)) break;
                if (hits) flags |= collided_down;
                if (++nudges >= 6) break;
                side.x -= m.x;
                side.z -= m.z;
                const vec3f at = v.centre;
                if (!sweep(v, vec3f{side.x, 0.0f, side.z}, 1, &hits, groups, min_distance, false)) break;
                if (hits) flags |= collided_sides;
                m = {v.centre.x - at.x, 0.0f, v.centre.z - at.z};
                const float ml = len(m);
                remaining -= ml;
                if (remaining - ml < min_distance || remaining <= ml) break;
            }
        }
    }
    pass_ = 2;
    // Takes back the lift of the up pass; the strict run made none and so adds nothing.
    if (!strict_) axis(down, u) -= step;
    const uint32_t touches_before_down = touch_count_;
    if (sweep(v, down, 1, &hits, groups, min_distance, true) || hits) {
        if (hits) {
            flags |= collided_down;
            // The capsule came down on something higher than a step above its old foot. With the
            // foot at 1.0 and a step of 0.3, a contact at 1.25 is accepted and one at 1.35 is not.
            if (contact_height_ > foot + step) {
                invalid_spot_ = true;
                if (!strict_) return flags;
            }
        }
    }
    // No drop beyond the one asked for. A rise is left where the sweeps put it: raising it to the
    // full request would push it into whatever stopped it.
    if (d.y <= 0.0f && pass_start.y - v.centre.y > -d.y) v.centre.y = pass_start.y + d.y;
    // Slopes are judged for descending moves alone, so a jump may pass over a steep face.
    if (axis(d, u) < 0.0f) {
        vec3f n = triangle_normal(touched_);
        if (slope_vector) {
            // The caller's vector comes from a speed that the step request bounds, so it reads a
            // steep climb as nearly level: a move that rose onto a face too steep is judged by
            // that face (walking off or across one is left to the vector).
            const bool rose = touch_count_ != touches_before_down && axis(v.centre, u) > h0 + 0.0001f;
            const float face = axis(n, u);
            n = *slope_vector;
            // Only lowers the upward part of the caller's vector: a vector of 0.9 with a touched
            // face of 0.4 is judged as 0.4, while a flatter face changes nothing.
            if (rose && face >= 0.0f && face < axis(n, u)) axis(n, u) = face;
        }
        const float nu = axis(n, u);
        // Before any triangle was touched there is no normal to judge (and no slope vector given).
        const bool known = n.x != 0.0f || n.y != 0.0f || n.z != 0.0f;
        // An upward part of 0.8, about 37 degrees, may be stood on; 0.5, which is 60 degrees, may
        // not. A negative one faces down and is not treated as ground.
        if (known && nu >= 0.0f && nu < slope_limit) {
            invalid_spot_ = true;
            if (strict_) {
                keep_slide_length_ = true;
                const float climbed = std::max(axis(v.centre, u) - h0, 0.0f);
                vec3f slide{0, 0, 0};
                // Goes down by the requested drop plus whatever height was gained: a drop of 0.05
                // after a climb of 0.1 sweeps down 0.15.
                axis(slide, u) = -(std::fabs(axis(d, u)) + climbed);
                sweep(v, slide, 1, &hits, groups, min_distance, false);
                keep_slide_length_ = false;
            } else {
                return flags;
            }
        }
    }
    return flags;
}

// Reports to the owner the characters in free mode that touch this one. move returns early for
// those, before a sweep could report anything, so the contact has to be noticed from this side.
void Controller::touch_nearby(const cct_box& bounds) {
    if (!actor_ || !callback_) return;
    px::scene* s = actor_->get_scene();
    if (!s) return;
    const vec3f centre = (bounds.min + bounds.max) * 0.5f;
    const float r = (bounds.max.x - bounds.min.x) * 0.5f;
    // A capsule without straight part is a sphere, so the probe covers the middle of the body and
    // not its full height.
    const px::geometry probe = px::geometry::make_capsule(r, 0.0f);
    NxController* own = callback_->get_own_controller();
    // The dynamic actors whose bounds meet the probe's, in one walk under one hold of the world:
    // reading every actor's pose on its own takes the world's lock once an actor, and characters
    // moving side by side then queue at each of them.
    struct near final : px::actor_visitor {
        const px::geometry& probe;
        const px::transform at;
        u_small_vector<std::pair<px::rigid_actor*, px::shape*>, 8> met;
        near(const px::geometry& p, const vec3f& c) : probe(p), at{px::quat{}, to_px(c)} {}
        void visit(px::rigid_actor& a) override {
            if (a.type() != px::actor_type::rigid_dynamic) return;
            px::shape* first = nullptr;
            constexpr uint32_t touch_groups = 0x2940;
            // The mask accepts groups 6, 8, 11 and 13, and an actor is judged by its first shape
            // alone.
            if (!a.get_shapes(&first, 1) || !first || !group_accepts(touch_groups, *first)) return;
            if (px::overlap_capsule(probe, at, first->get_geometry(), shape_world_pose(*first)))
                met.push_back({&a, first});
        }
    } visitor(probe, centre);
    // A little past the probe, so that a touch the bounds' rounding would miss is still tested.
    const float reach = r + 0.01f;
    const px::bounds3 box{{centre.x - reach, centre.y - reach, centre.z - reach},
                          {centre.x + reach, centre.y + reach, centre.z + reach}};
    // Held until the method returns, so on_controller_hit runs under the scene's read lock and
    // must not wait for its write lock.
    px::scene_read_lock g(s);
    s->visit_actors_in_box(box, true, visitor);
    for (const auto& [a, first] : visitor.met) {
        NxController* other = callback_->get_other_controller(first, a);
        if (!other || other == own || other == this || other->get_move_mode() != cct_move_free) continue;
        // The free character is passed first and this controller second, as if the other one had
        // run into it.
        callback_->on_controller_hit(other, this);
    }
}

// Moves the capsule by displacement as far as the cached world allows. position_ changes at once,
// while the actor follows in apply_pending_update.
void Controller::move(const vec3f& displacement, uint32_t groups, float min_distance, uint32_t& flags_out,
                      float commit, const vec3f* slope_vector) {
    cct_capsule_volume v;
    v.centre = position_;
    v.radius = radius_;
    v.height = height_;
    v.half_up = radius_ + height_ * 0.5f;
    // Free mode takes the displacement as it is, with no sweep and no hit reports, and flags_out
    // keeps the value the caller gave it.
    if (move_mode_ == cct_move_free) {
        v.centre = v.centre + displacement;
        position_ = v.centre;
        // A zero displacement must not replace a pending teleport with a move.
        if (displacement.x != 0.0f || displacement.y != 0.0f || displacement.z != 0.0f) {
            pending_kind_ = pending_move;
            pending_position_ = position_;
        }
        return;
    }
    move_contact_offset_ = contact_offset_;
    move_step_offset_ = step_offset_;
    move_up_ = up_axis_;
    // Dynamic shapes and characters may have moved since the last call, so the first sweep gathers
    // them again even when the cached box still fits.
    stale_ = true;
    if (obstacles_) {
        // Emptied even when this controller ignores others, so that characters of an earlier move
        // do not remain as obstacles.
        obstacles_->controllers.clear();
        obstacles_->capsules.clear();
        if (interaction_ != cct_interaction_ignore && manager_) {
            NxController* const* list = manager_->controller_list();
            for (uint32_t i = 0; i < manager_->controller_count(); ++i) {
                NxController* o = list[i];
                if (o == this) continue;
                bool keep;
                // With the filter the callback decides pair by pair, and without a callback the
                // pair collides. In the remaining case the other controller's own setting decides.
                if (interaction_ == cct_interaction_filter)
                    keep = !callback_ || callback_->filter_pair(o, groups);
                else
                    keep = o->get_interaction() != cct_interaction_ignore;
                if (!keep) continue;
                NxExtendedCapsule c;
                c.p0 = c.p1 = manager_->obstacle_position(i, o);
                // p0 is the upper end and p1 the lower; add_controller_records relies on that
                // order.
                axis(c.p0, up_axis_) += o->get_height() * 0.5f;
                axis(c.p1, up_axis_) -= o->get_height() * 0.5f;
                c.radius = o->get_radius();
                obstacles_->capsules.push_back(c);
                // The two lists are filled together and share their index, by which a capsule
                // finds its controller again.
                obstacles_->controllers.push_back(o);
            }
        }
    }
    cct_box bounds;
    get_world_bounds(bounds);
    touch_nearby(bounds);
    const vec3f start = v.centre;
    strict_ = false;
    uint32_t flags = passes(v, displacement, groups, min_distance, slope_vector);
    // The second run begins at the same start and its flags replace the first ones. Hits the first
    // run reported have already reached the callback.
    if (invalid_spot_) {
        strict_ = true;
        v.centre = start;
        flags = passes(v, displacement, groups, min_distance, slope_vector);
        strict_ = false;
    }
    report_hits_ = false;
    // A negative commit makes a trial: the flags are answered and hits reported, but the position
    // stays.
    if (commit < 0.0f) v.centre = start;
    // For a falling move that also goes sideways and did not land, a height change greater than
    // the one asked for is replaced by exactly that one. The step taken back in the down pass
    // could otherwise drop the character too far.
    if (displacement.x * displacement.x + displacement.z * displacement.z > 1e-7f &&
        !(flags & collided_down) && displacement.y < 0.0f &&
        std::fabs(v.centre.y - start.y) > std::fabs(displacement.y))
        v.centre.y = start.y + displacement.y;
    flags_out = flags;
    // When the capsule did not move, an update already pending is left alone.
    if (v.centre.x != start.x || v.centre.y != start.y || v.centre.z != start.z) {
        position_ = v.centre;
        pending_kind_ = pending_move;
        pending_position_ = position_;
    }
}
