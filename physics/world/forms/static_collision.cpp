/*
 * Places the parts of a collision mesh in the main scene as static actors and answers rays, boxes
 * and triangle look-ups on the triangles themselves. setup records the flags and picks the mesh,
 * then build makes an instance per part and, where there is a database, inserts it there by its
 * bounding sphere. Rays and boxes are tested against the pose and geometry stored in the instance
 * rather than the scene, so whatever moves an actor must refresh that copy. The form's lock guards
 * the instance list, the database and the flags while queries run.
 */
#include "physics/world/forms/static_collision.h"
#include "core/threading/lock_guard.h"

#include <cmath>
#include <utility>
#include <new>

#include "core/log/log.h"
#include "core/math/matrix.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_math.h"

namespace {

constexpr float eps = 1e-7f;

px::vec3 px_of(const vec3f& v) {
    return {v.x, v.y, v.z};
}
vec3f vec_of(const px::vec3& v) {
    return {v.x, v.y, v.z};
}
constexpr uint32_t linear_ray_parts = 32;

float row_length(const matrix& m, int r) {
    return std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
}

// The owner's matrix with unit axes: the scale goes to the mesh, the rest to the actor.
matrix unit_axes(const matrix& m) {
    // A row of zero length is copied as it is, since it cannot be divided by its length. The
    // lengths themselves go into the mesh scale in create: a row (0, 2, 0) gives the axis (0, 1,
    // 0) here and the scale 2 there.
    matrix out = m;
    for (int r = 0; r < 3; ++r) {
        const float len = row_length(m, r);
        if (len > 0.0f)
            for (int c = 0; c < 3; ++c)
                out[r][c] = m[r][c] / len;
    }
    return out;
}

// Whether the segment from the origin over the range meets the box (slabs).
bool segment_meets_box(const collision_ray& r, const vec3f& lo, const vec3f& hi) {
    const float o[3] = {r.origin.x, r.origin.y, r.origin.z}, d[3] = {r.dir.x, r.dir.y, r.dir.z};
    const float a[3] = {lo.x, lo.y, lo.z}, b[3] = {hi.x, hi.y, hi.z};
    // The interval starts at 0, so a box behind the origin misses and an origin inside the box
    // hits. With a direction of 1 along x, a box from 4 to 6 and a range of 5, it narrows to 4..5
    // and meets; with a range of 3 it would be 4..3 and misses.
    float t_in = 0.0f, t_out = r.range;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to the slab never crosses its planes: the origin alone decides, and the
        // division below is avoided.
        if (d[i] == 0.0f) {
            if (o[i] < a[i] || o[i] > b[i]) return false;
            continue;
        }
        const float inv = 1.0f / d[i];
        float t1 = (a[i] - o[i]) * inv, t2 = (b[i] - o[i]) * inv;
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > t_in) t_in = t1;
        if (t2 < t_out) t_out = t2;
        if (t_in > t_out) return false;
    }
    return true;
}

// A static mesh part as the world's reports see it.
class static_part_body final : public physics_element {
  public:
    static_part_body(px::rigid_actor* actor, static_collision_object* form, uint16_t material)
        : physics_element(actor, nullptr), form_(form), material_(material) {}
    bool is_static_form() const override { return true; }
    uint16_t body_material() const override { return material_; }
    weak_ref owner_entity() const override { return form_ ? form_->owner : weak_ref(); }

  private:
    static_collision_object* form_;
    uint16_t material_;
};

} // namespace

// ---- cform_nxmesh_static -------------------------------------------------------------------------

cform_nxmesh_static::~cform_nxmesh_static() {
    // Leaves the database while that still exists; this is why the form deletes its instances
    // before the database.
    if (registered()) remove(0);
    if (actor_) {
        px::scene* scene = actor_->get_scene();
        {
            // The actor's release is deferred and may come after this object is gone, so the
            // pointers back are cleared now. The shape's user data is cleared only if it still is
            // this instance's own body.
            px::scene_write_lock g(scene);
            if (shape_ && shape_->user_data == body_.get()) shape_->user_data = nullptr;
            actor_->user_data = nullptr;
        }
        release_actor_deferred(actor_);
    }
    shape_ = nullptr;
}

// Returns false as soon as something needed is absent, possibly with the actor already made; build
// then deletes the instance, and the destructor gives the actor back.
bool cform_nxmesh_static::create(const ref_ptr<collision_mesh>& mesh, uint32_t part_index,
                                 const matrix* owner_world, uint32_t group) {
    mesh_ = mesh;
    part_ = mesh_ ? mesh_->part(part_index) : nullptr;
    px::physics* sdk = g_physics_world ? g_physics_world->sdk() : nullptr;
    px::scene* scene = g_physics_world ? g_physics_world->main_scene() : nullptr;
    if (!part_ || !part_->mesh || !sdk || !scene) return false;
    px::mesh_scale scale;
    px::transform pose;
    if (owner_world) {
        // The scale is baked into the geometry and the pose gets unit axes, because a px transform
        // holds only a rotation and a translation. Without an owner matrix both keep their
        // defaults.
        scale.scale = {row_length(*owner_world, 0), row_length(*owner_world, 1), row_length(*owner_world, 2)};
        pose = matrix_to_pxtransform(unit_axes(*owner_world));
    }
    shape_desc sd(px::geometry_type::triangle_mesh);
    sd.geometry = px::geometry::make_triangle_mesh(part_->mesh, scale);
    sd.material = first_material(*sdk);
    shape_desc* list[1] = {&sd};
    actor_desc ad;
    ad.kind = 0;
    ad.global_pose = pose;
    ad.shapes = list;
    ad.shape_count = 1;
    actor_ = create_actor(*sdk, *scene, ad, "cform_nxmesh_static::create");
    if (!actor_) return false;
    {
        px::scene_write_lock g(scene);
        actor_->user_data = nullptr;
        px::shape* s = nullptr;
        if (actor_->get_shapes(&s, 1) == 1) {
            set_shape_group(*s, group);
            attach_shape(s);
        }
    }
    if (!shape_) return false;
    px::scene_read_lock g(scene);
    // A copy for the casts, taken here under the read lock so that later rays and boxes need no
    // scene lock. place renews the pose.
    ray_record_.pose = shape_world_pose(*shape_);
    ray_record_.geometry = shape_->get_geometry();
    return true;
}

void cform_nxmesh_static::attach_shape(px::shape* s) {
    shape_ = s;
    if (!s) return;
    // A shape's user data is read as a physics element: the part answers as a static form with
    // its game material, and names the form's owner (none for the level). The actor's user data
    // stays empty, so the pose and sleep passes leave the part alone.
    uint16_t material = 0xFFFF;
    const physics_services* services = g_physics_world ? g_physics_world->form_services() : nullptr;
    if (const engine_material_source* m = services ? services->engine_material_lookup() : nullptr)
        if (part_) material = m->game_material_of(part_->material());
    if (!body_)
        body_ = ref_ptr<physics_element>(new (std::nothrow) static_part_body(s->actor(), form_, material));
    s->user_data = body_.get();
}

cform* cform_nxmesh_static::form() {
    return form_;
}

weak_ref* cform_nxmesh_static::owner_ref() {
    return &form_->owner;
}

void cform_nxmesh_static::fill_hit(ray_hit& hit) const {
    hit.form = form_;
    // The part field carries the part's material value, not its number in the mesh; the instance
    // is found through the context.
    hit.part = int16_t(part_->material());
    hit.has_triangle = 1;
    // hit_triangle finds the instance again through the context.
    hit.context = const_cast<cform_nxmesh_static*>(this);
}

bool cform_nxmesh_static::cast(const collision_ray& ray, uint32_t flags, const ray_hit_sink& sink) const {
    if (dot(ray.dir, ray.dir) < eps) return false;
    if (!(ray.mode & ray_single_sided)) flags |= px::hit_mesh_both_sides;
    px::raycast_hit h;
    if (!px::raycast(px_of(ray.origin), px_of(ray.dir), ray_record_.geometry, ray_record_.pose, ray.range,
                     flags, &h))
        return false;
    ray_hit hit;
    fill_hit(hit);
    hit.index = int32_t(h.face_index);
    hit.distance = h.distance < 0.0f ? 0.0f : h.distance;
    hit.normal = vec_of(h.normal);
    hit.point = vec_of(h.position);
    hit.u = h.u;
    hit.v = h.v;
    if (!sink.empty()) sink.fn(sink.context, hit);
    return true;
}

bool cform_nxmesh_static::ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    if (!part_ || !part_->ray_testable() || !shape_ || std::fabs(ray.range) < eps) return false;
    uint32_t flags = px::hit_position | px::hit_distance | px::hit_normal;
    if (ray.mode & ray_want_uv) flags |= px::hit_uv;
    // Any triangle will do unless the ray asks for ray_entry_only without ray_any_hit, so the
    // reported hit need not be the nearest one. proxy_ray_test differs: it sets this flag for
    // ray_any_hit alone.
    if ((ray.mode & ray_any_hit) || !(ray.mode & ray_entry_only)) flags |= px::hit_mesh_any;
    return cast(ray, flags, sink);
}

bool cform_nxmesh_static::proxy_ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    if (!part_ || !shape_) return false;
    // The segment cannot reach the sphere: behind the origin, passing wide of it, or beyond the range.
    const vec3f to = centre - ray.origin;
    // The distance along the ray to the point nearest the centre; this and the tests below take
    // ray.dir as unit length.
    const float along = dot(to, ray.dir);
    const float d2 = dot(to, to), r2 = radius * radius;
    if (d2 > r2) {
        if (along < 0.0f) return false;
        // The squared distance from the centre to the line, by Pythagoras. With the centre 10
        // ahead and 3 aside, d2 is 109 and along 10, leaving 9: a radius of 2 (r2 = 4) is missed.
        if (d2 - along * along > r2) return false;
        // The entry into the sphere: for a centre 10 straight ahead and a radius of 2 it lies at
        // 8, so a range of 5 falls short. The root never gets a negative number, as the line above
        // has returned for that case.
        if (along - std::sqrt(r2 - (d2 - along * along)) > ray.range) return false;
    }
    // A sphere round a flat part lets many rays by that its box does not.
    if (!segment_meets_box(ray, box_min_, box_max_)) return false;
    uint32_t flags = px::hit_position | px::hit_distance | px::hit_normal | px::hit_uv;
    if (ray.mode & ray_any_hit) flags |= px::hit_mesh_any;
    return cast(ray, flags, sink);
}

// Reports the triangles whose own bounds overlap the query box once that is carried into mesh
// space. Both steps use enclosing boxes, so the test is conservative: a triangle near the box may
// be reported without touching it. No point or distance is filled in.
bool cform_nxmesh_static::box_query(const collision_box& box, const ray_hit_sink& sink) const {
    if (!part_ || !part_->ray_testable() || !shape_) return false;
    const px::triangle_mesh& m = *part_->mesh;
    const px::transform& pose = ray_record_.pose;
    const px::vec3 s = ray_record_.geometry.scale.scale;
    // The world box carried into mesh space as a box again.
    const px::vec3 c{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                     (box.min.z + box.max.z) * 0.5f};
    const px::vec3 h{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                     (box.max.z - box.min.z) * 0.5f};
    const px::vec3 lc = px::inverse_transform_point(pose, c);
    const px::vec3 axes[3] = {px::rotate_inv(pose.q, {1, 0, 0}), px::rotate_inv(pose.q, {0, 1, 0}),
                              px::rotate_inv(pose.q, {0, 0, 1})};
    float lo[3], hi[3];
    const float centre_l[3] = {lc.x, lc.y, lc.z}, scale[3] = {s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i) {
        auto comp = [i](const px::vec3& v) { return i == 0 ? v.x : i == 1 ? v.y : v.z; };
        // The half size of the rotated box along mesh axis i, summed from what the three world
        // axes add. Turned by 45 degrees about z, a box of half size 1 gets about 1.41 along x.
        const float half =
            std::fabs(comp(axes[0])) * h.x + std::fabs(comp(axes[1])) * h.y + std::fabs(comp(axes[2])) * h.z;
        // The mesh is scaled before it is posed, so on the way back the scale is divided out last:
        // a scale of 2 turns 6..14 into 3..7. A zero scale is left out of the division.
        const float k = scale[i] != 0.0f ? 1.0f / std::fabs(scale[i]) : 1.0f;
        lo[i] = (centre_l[i] - half) * k;
        hi[i] = (centre_l[i] + half) * k;
        // A mirrored axis swaps and negates the ends so that lo stays below hi: 3..7 becomes
        // -7..-3.
        if (scale[i] < 0.0f) {
            const float t = lo[i];
            lo[i] = -hi[i];
            hi[i] = -t;
        }
    }
    const px::vec3* v = m.vertices();
    const uint16_t* t = m.triangles();
    bool any = false;
    for (uint32_t tri = 0; tri < m.triangle_count(); ++tri) {
        const px::vec3& a = v[t[3 * tri]];
        const px::vec3& b = v[t[3 * tri + 1]];
        const px::vec3& d = v[t[3 * tri + 2]];
        const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pd[3] = {d.x, d.y, d.z};
        bool overlaps = true;
        for (int i = 0; i < 3 && overlaps; ++i) {
            const float mn = std::fmin(pa[i], std::fmin(pb[i], pd[i]));
            const float mx = std::fmax(pa[i], std::fmax(pb[i], pd[i]));
            overlaps = mx >= lo[i] && mn <= hi[i];
        }
        if (!overlaps) continue;
        any = true;
        ray_hit hit;
        hit.form = form_;
        hit.index = int32_t(tri);
        hit.part = int16_t(part_->material());
        hit.has_triangle = 1;
        hit.context = const_cast<cform_nxmesh_static*>(this);
        if (!sink.empty()) sink.fn(sink.context, hit);
    }
    return any;
}

bool cform_nxmesh_static::hit_triangle(int32_t index, vec3f (&out)[3]) const {
    if (!part_ || !part_->mesh || !shape_ || index < 0) return false;
    const px::triangle_mesh& m = *part_->mesh;
    if (uint32_t(index) >= m.triangle_count()) return false;
    px::scene_read_lock g(actor_ ? actor_->get_scene() : nullptr);
    const px::transform pose = shape_world_pose(*shape_);
    const px::vec3* v = m.vertices();
    const uint16_t* t = m.triangles();
    for (int i = 0; i < 3; ++i)
        out[i] = vec_of(px::transform_point(pose, v[t[3 * index + i]]));
    return true;
}

uint32_t cform_nxmesh_static::triangle_count() const {
    return part_ && part_->mesh ? part_->mesh->triangle_count() : 0;
}

bool cform_nxmesh_static::world_bounds(px::bounds3& out) const {
    if (!actor_) return false;
    px::scene_read_lock g(actor_->get_scene());
    out = actor_->world_bounds();
    // Inflated as the SDK's own bounds queries are.
    const px::vec3 mid = (out.minimum + out.maximum) * 0.5f;
    // One per cent is added about the middle: a width of 10 becomes 10.1. An axis of no thickness
    // stays at none.
    const px::vec3 half = (out.maximum - out.minimum) * (0.5f * 1.01f);
    out.minimum = mid - half;
    out.maximum = mid + half;
    return true;
}

void cform_nxmesh_static::insert_bounds(uSpatialDB& database) {
    px::bounds3 b;
    if (!world_bounds(b)) return;
    const px::vec3 mid = (b.minimum + b.maximum) * 0.5f;
    centre = vec_of(mid);
    // The box's half diagonal, so the sphere holds all corners: half sizes 3, 4 and 0 give 5.
    radius = px::length(b.maximum - mid);
    box_min_ = vec_of(b.minimum);
    box_max_ = vec_of(b.maximum);
    // The sphere and the owner must be set before insert, which registers the proxy with them.
    owner = &database;
    insert();
}

void cform_nxmesh_static::place(const px::transform& pose) {
    if (!actor_) return;
    {
        px::scene_write_lock g(actor_->get_scene());
        actor_->set_global_pose(pose, false);
    }
    px::scene_read_lock g(actor_->get_scene());
    // Casts read this copy and not the actor: without the refresh, rays would go on hitting the
    // old place.
    ray_record_.pose = shape_world_pose(*shape_);
}

// ---- static_collision_object ---------------------------------------------------------------------

static_collision_object::~static_collision_object() {
    destroy_instances();
    delete database_;
}

void static_collision_object::destroy_instances() {
    for (cform_nxmesh_static* i : instances_)
        delete i;
    instances_.clear();
}

void static_collision_object::setup(bool flag_a, uint8_t group, bool flag_c) {
    {
        // The guard ends with this block because build takes the same lock itself.
        write_guard g(lock_);
        // Only the built bit survives from before; the group is cut to its five bits, so 35 is
        // stored as 3.
        flags_ = (flags_ & flag_built) | (group & flag_group) | (flag_a ? uint32_t(flag_box) : 0u) |
                 (flag_c ? uint32_t(flag_part_groups) : 0u);
    }
    collision_mesh_cache* cache =
        cache_ ? cache_ : (g_physics_world ? g_physics_world->mesh_cache() : nullptr);
    if (owner.is_alive()) {
        char model[260];
        matrix world;
        if (!cache || !g_physics_world || !g_physics_world->form_owner_model(owner, model, world)) return;
        build(cache->model_mesh(model), false, group, flag_c);
        return;
    }
    // A mesh the form already holds goes before the level's. The level's shapes get group 0,
    // whatever group was stored in flags_.
    ref_ptr<collision_mesh> m = mesh_;
    if (!m && cache) m = cache->level_mesh();
    build(m, true, 0, false);
}

void static_collision_object::build(const ref_ptr<collision_mesh>& mesh, bool with_database, uint32_t group,
                                    bool flag_c) {
    write_guard g(lock_);
    if (!mesh_) mesh_ = mesh;
    if (!mesh_ || mesh_->part_count() == 0) return;
    matrix world;
    char model[260];
    const bool placed =
        owner.is_alive() && g_physics_world && g_physics_world->form_owner_model(owner, model, world);
    if (with_database && !database_) database_ = new (std::nothrow) uSpatialDB;
    for (uint32_t i = 0; i < mesh_->part_count(); ++i) {
        const collision_mesh_part* part = mesh_->part(i);
        if (!part) continue;
        auto* instance = new (std::nothrow) cform_nxmesh_static(*this);
        // Running out of memory here ends the loop and keeps the instances made so far, while a
        // part that cannot be created is only skipped. Either way the form counts as built.
        if (!instance) break;
        const uint32_t g_part = flag_c ? part->group() : group;
        if (!instance->create(mesh_, i, placed ? &world : nullptr, g_part) ||
            !instances_.push_back(instance)) {
            delete instance;
            continue;
        }
        // Only after the list has taken it: an instance deleted above was never in the database.
        if (database_) instance->insert_bounds(*database_);
    }
    flags_ |= flag_built;
}

void static_collision_object::release_form(bool drop_mesh) {
    {
        // The write lock waits for running queries, which use the instances under the read lock.
        // It is let go before the base takes over.
        write_guard g(lock_);
        flags_ &= ~uint32_t(flag_built);
        destroy_instances();
        if (drop_mesh) mesh_ = nullptr;
        delete database_;
        database_ = nullptr;
    }
    cform::release_form(drop_mesh);
}

void static_collision_object::set_pose(bool) {
    matrix world;
    char model[260];
    if (!owner.is_alive() || !g_physics_world || !g_physics_world->form_owner_model(owner, model, world))
        return;
    // The scale is stripped as in create, since the geometry already holds it.
    const px::transform pose = matrix_to_pxtransform(unit_axes(world));
    write_guard g(lock_);
    for (cform_nxmesh_static* i : instances_)
        i->place(pose);
}

namespace {

struct database_ray {
    const collision_ray* ray;
    const ray_hit_sink* sink;
    bool found = false;
    static bool visit(void* user, spatial_proxy* p) {
        database_ray& d = *static_cast<database_ray*>(user);
        if (static_cast<cform_nxmesh_static*>(p)->proxy_ray_test(*d.ray, *d.sink)) d.found = true;
        return d.found;
    }
};

struct database_box {
    const collision_box* box;
    const ray_hit_sink* sink;
    bool found = false;
    static bool visit(void* user, spatial_proxy* p) {
        database_box& d = *static_cast<database_box*>(user);
        if (static_cast<cform_nxmesh_static*>(p)->box_query(*d.box, *d.sink)) d.found = true;
        // Always false, unlike the ray's visitor, so box hits are read from found and not from the
        // query's answer.
        return false;
    }
};

} // namespace

bool static_collision_object::ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    read_guard g(lock_);
    // A handful of parts is walked faster in a row than through the tree; the tree delivers the
    // same ones (those whose sphere the segment touches), so the answers are the same.
    if (database_ && instances_.size() <= linear_ray_parts) {
        bool any = false;
        for (const cform_nxmesh_static* i : instances_) {
            if (!i->proxy_ray_test(ray, sink)) continue;
            any = true;
            // Without ray_any_hit the whole list is tried, so the sink may get a hit from several
            // parts, in list order and not by distance; choosing the nearest is left to it.
            if (ray.mode & ray_any_hit) break;
        }
        return any;
    }
    if (database_) {
        const float o[4] = {ray.origin.x, ray.origin.y, ray.origin.z, 0.0f};
        const float d[4] = {ray.dir.x, ray.dir.y, ray.dir.z, 0.0f};
        database_ray q{&ray, &sink};
        // The batched query answers false whatever it delivered: what the instances found counts.
        const bool stopped = database_->ray_query({&q, &database_ray::visit}, ray.mode, 0, o, d, ray.range);
        return stopped || q.found;
    }
    // Without a database, rays too need flag_box, and not only boxes.
    if (!(flags_ & flag_box) || !(flags_ & flag_built)) return false;
    bool any = false;
    for (const cform_nxmesh_static* i : instances_) {
        if (!i->ray_test(ray, sink)) continue;
        any = true;
        if (ray.mode & ray_any_hit) break;
    }
    return any;
}

bool static_collision_object::box_query(const collision_box& box, const ray_hit_sink& sink) const {
    read_guard g(lock_);
    if (!(flags_ & flag_built) || !(flags_ & flag_box) || instances_.empty()) return false;
    if (database_) {
        const vec3f c{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                      (box.min.z + box.max.z) * 0.5f};
        const vec3f h{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                      (box.max.z - box.min.z) * 0.5f};
        database_box q{&box, &sink};
        database_->box_query({&q, &database_box::visit}, 0, 0, c, h);
        return q.found;
    }
    bool any = false;
    for (const cform_nxmesh_static* i : instances_) {
        if (!i->box_query(box, sink)) continue;
        any = true;
        if (box.mode & ray_any_hit) break;
    }
    return any;
}

uint32_t static_collision_object::actor_shape_count() const {
    read_guard g(lock_);
    return instances_.size();
}

void static_collision_object::local_bounds(vec3f& min, vec3f& max) const {
    // Starts from the base's box and only widens it; a form without instances returns that box
    // unchanged.
    cform::local_bounds(min, max);
    write_guard g(lock_);
    for (const cform_nxmesh_static* i : instances_) {
        px::bounds3 b;
        if (!i->world_bounds(b)) continue;
        min = {std::fmin(min.x, b.minimum.x), std::fmin(min.y, b.minimum.y), std::fmin(min.z, b.minimum.z)};
        max = {std::fmax(max.x, b.maximum.x), std::fmax(max.y, b.maximum.y), std::fmax(max.z, b.maximum.z)};
    }
}

bool static_collision_object::hit_triangle(int32_t index, void* context, vec3f (&out)[3]) const {
    read_guard g(lock_);
    // With the context from a hit the index counts within that part, as the cast reported it. The
    // pointer is used as it comes, so it must name an instance that still exists.
    if (context) return static_cast<const cform_nxmesh_static*>(context)->hit_triangle(index, out);
    if (index < 0) return false;
    uint32_t before = 0;
    // Without a context the index runs on through the instances: with parts of 100 and 50
    // triangles, 120 is triangle 20 of the second.
    for (const cform_nxmesh_static* i : instances_) {
        const uint32_t n = i->triangle_count();
        if (uint32_t(index) < before + n) return i->hit_triangle(int32_t(uint32_t(index) - before), out);
        before += n;
    }
    return false;
}

bool static_collision_object::triangle_count(uint32_t& out) const {
    read_guard g(lock_);
    out = mesh_ ? mesh_->triangle_count : 0;
    return out != 0;
}
