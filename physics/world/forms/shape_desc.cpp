/*
 * Moves shape settings between plain descriptions and live SDK shapes, and holds the pose, filter
 * and release helpers used around that. A shape can be read into a description, copied with a
 * scale, and made again on another actor. The group and kind setters share one filter word and
 * write the result to both the simulation and the query filter. Releasing an actor takes it apart
 * under the scene's write lock and leaves the final release to the scene's list when there is one.
 * The matrix conversions use row vectors, with the translation in the fourth row.
 */
#include "physics/world/forms/shape_desc.h"

#include <algorithm>
#include <cmath>

#include "core/math/matrix.h"
#include "physics/world/scene_releases.h"

void shape_desc::reset(const px::tolerances_scale& scale) {
    // Saved first, because the assignment below overwrites the geometry with everything else.
    const px::geometry_type t = geometry.type;
    *this = shape_desc();
    contact_offset = 0.005f * scale.length;
    geometry.type = t;
}

uint32_t shape_desc_kind(px::geometry_type t) {
    switch (t) {
    case px::geometry_type::sphere:
        return 1;
    case px::geometry_type::plane:
        return 0;
    case px::geometry_type::capsule:
        return 3;
    case px::geometry_type::box:
        return 2;
    case px::geometry_type::convex_mesh:
        return 5;
    case px::geometry_type::triangle_mesh:
        return 6;
    default:
        // Does not fit the five bits set_shape_kind keeps; passed there, it is stored as 31.
        return 0x7FFFFFFF;
    }
}

// Starts from a reset, so fields not read from the shape, such as the name, hold their defaults.
// Only the shape's first material is taken.
void shape_desc_from_shape(const px::shape& shape, shape_desc& desc) {
    const px::tolerances_scale scale;
    desc.reset(scale);
    desc.contact_offset = shape.contact_offset();
    desc.flags = shape.flags();
    desc.desc_flags = (shape.flags() & px::shape_ccd) ? shape_desc_ccd : 0u;
    desc.local_pose = shape.local_pose();
    desc.material = shape.get_material(0);
    desc.query_filter = shape.query_filter();
    desc.rest_offset = shape.rest_offset();
    desc.simulation_filter = shape.simulation_filter();
    desc.user_data = shape.user_data;
    switch (shape.get_geometry_type()) {
    case px::geometry_type::sphere:
    case px::geometry_type::capsule:
    case px::geometry_type::box:
    case px::geometry_type::convex_mesh:
    case px::geometry_type::triangle_mesh:
        desc.geometry = shape.get_geometry();
        break;
    // For a plane or another type the geometry is not read, and the description keeps the type it
    // had before the call.
    default:
        break;
    }
}

// Makes an exclusive shape with one material, falling back to the SDK's first one, and attaches it
// to the actor. Returns null when creation or attaching fails.
px::shape* create_shape_from_desc(px::physics& sdk, px::rigid_actor& actor, const shape_desc& desc) {
    px::material* m = desc.material ? desc.material : first_material(sdk);
    px::shape* s = sdk.create_shape(desc.geometry, &m, 1, true,
                                    px::shape_simulation | px::shape_scene_query | px::shape_visualization);
    if (!s) return nullptr;
    s->set_local_pose(desc.local_pose);
    // PhysX requires a contact offset that is positive and greater than the rest offset. A pair
    // that breaks this is skipped whole, and the shape keeps the offsets it was created with. The
    // defaults 0.005 and 0 pass; 0 and 0 do not.
    if (desc.contact_offset > desc.rest_offset && desc.contact_offset > 0.0f) {
        s->set_contact_offset(desc.contact_offset);
        s->set_rest_offset(desc.rest_offset);
    }
    // Swept contacts are switched on when either the shape flags or the description flag asks for
    // them.
    s->set_flags(uint8_t(desc.flags | ((desc.desc_flags & shape_desc_ccd) ? px::shape_ccd : 0)));
    s->set_name(desc.name);
    s->set_simulation_filter(desc.simulation_filter);
    // The query filter follows the simulation filter; the description's own is not used here.
    s->set_query_filter(desc.simulation_filter);
    s->user_data = desc.user_data;
    // On failure the creation reference is dropped here, which frees the shape. On success it is
    // kept beside the actor's own, and release_actor_deferred gives it up after detaching.
    if (!actor.attach_shape(*s)) {
        s->release();
        return nullptr;
    }
    return s;
}

// Copies the settings and scales the dimensions. User data and name are cleared, so the copy does
// not point at the source's owner.
void copy_shape_desc_scaled(const shape_desc& source, shape_desc& target, const vec3f& scale) {
    target.contact_offset = source.contact_offset;
    target.flags = source.flags;
    target.desc_flags = source.desc_flags;
    target.local_pose = source.local_pose;
    target.material = source.material;
    target.query_filter = source.query_filter;
    target.simulation_filter = source.simulation_filter;
    target.rest_offset = source.rest_offset;
    target.user_data = nullptr;
    target.name = nullptr;
    const px::geometry& g = source.geometry;
    px::geometry out = g;
    switch (g.type) {
    case px::geometry_type::sphere:
        // A sphere cannot be stretched, so the largest factor is used: radius 0.5 scaled by (2, 1,
        // 3) becomes 1.5.
        out.radius = g.radius * std::max({scale.x, scale.y, scale.z});
        break;
    case px::geometry_type::capsule:
        // A PhysX capsule lies along its local x axis, so x scales the length and the larger of y
        // and z the radius.
        out.radius = g.radius * std::max(scale.y, scale.z);
        out.half_height = g.half_height * scale.x;
        break;
    case px::geometry_type::box:
        out.half_extents = {g.half_extents.x * scale.x, g.half_extents.y * scale.y,
                            g.half_extents.z * scale.z};
        break;
    case px::geometry_type::convex_mesh:
    case px::geometry_type::triangle_mesh:
        // The factors replace the mesh scale held by the source; they are not multiplied into it.
        out.scale.scale = {scale.x, scale.y, scale.z};
        out.scale.rotation = px::quat{};
        break;
    default:
        break;
    }
    target.geometry = out;
}

// The group occupies bits 0 to 4 of word0 and the kind bits 5 to 9, so each setter masks out only
// its own field. Group 7 with kind 3 gives 7 + 3 * 32 = 103; a group of 33 is cut to 1.
void set_shape_group(px::shape& shape, uint32_t group) {
    px::filter_data d = shape.simulation_filter();
    d.word0 = (d.word0 & ~0x1Fu) | (group & 0x1F);
    d.word2 = 0xFFFFFFFFu;
    shape.set_simulation_filter(d);
    shape.set_query_filter(d);
}

// Starts from the simulation filter and copies the result over the query filter, so a query filter
// set separately before is lost.
void set_shape_kind(px::shape& shape, uint32_t kind) {
    px::filter_data d = shape.simulation_filter();
    d.word0 = (d.word0 & ~(0x1Fu << 5)) | ((kind & 0x1F) << 5);
    shape.set_simulation_filter(d);
    shape.set_query_filter(d);
}

px::material* first_material(px::physics& sdk) {
    px::material* m = nullptr;
    return sdk.get_materials(&m, 1) ? m : nullptr;
}

// Composes the actor's pose with the shape's local pose; a shape without an actor yields its local
// pose as it is.
px::transform shape_world_pose(const px::shape& shape) {
    const px::rigid_actor* a = shape.actor();
    const px::transform local = shape.local_pose();
    if (!a) return local;
    const px::transform g = a->global_pose();
    px::transform out;
    const px::quat& p = g.q;
    const px::quat& q = local.q;
    // Quaternion product with the actor's rotation on the left, so the local rotation applies
    // first.
    out.q = {p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
             p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z};
    const float len =
        std::sqrt(out.q.x * out.q.x + out.q.y * out.q.y + out.q.z * out.q.z + out.q.w * out.q.w);
    if (len != 0.0f) out.q = {out.q.x / len, out.q.y / len, out.q.z / len, out.q.w / len};
    // Local position rotated by the actor's rotation.
    const px::vec3 u{p.x, p.y, p.z}, v = local.p;
    // Rotates v without building a matrix: t = 2(u x v), and the result is v + w * t + u x t. For
    // a quarter turn about z and v = (1, 0, 0), t is about (0, 1.414, 0), and the rotated point is
    // (0, 1, 0).
    const px::vec3 t{2 * (u.y * v.z - u.z * v.y), 2 * (u.z * v.x - u.x * v.z), 2 * (u.x * v.y - u.y * v.x)};
    const px::vec3 c{u.y * t.z - u.z * t.y, u.z * t.x - u.x * t.z, u.x * t.y - u.y * t.x};
    out.p = {g.p.x + v.x + t.x * p.w + c.x, g.p.y + v.y + t.y * p.w + c.y, g.p.z + v.z + t.z * p.w + c.z};
    return out;
}

bool actor_is_dynamic(px::rigid_actor& actor) {
    // Held until the function returns, so the type is read under the lock.
    px::scene_read_lock hold(actor.get_scene());
    return actor.type() == px::actor_type::rigid_dynamic;
}

void set_actor_asleep(px::rigid_actor& actor, bool asleep) {
    px::rigid_dynamic* d = actor.as_dynamic();
    if (!d) return;
    px::scene* s = actor.get_scene();
    if (s) s->lock_write();
    // PhysX does not allow sleep or wake calls on a kinematic body. A body already in the wanted
    // state is left alone.
    if (!(d->body_flags() & px::body_kinematic) && d->is_sleeping() != asleep) {
        if (asleep)
            d->put_to_sleep();
        else
            d->wake_up();
    }
    if (s) s->unlock_write();
}

void release_actor_deferred(px::rigid_actor*& actor) {
    px::rigid_actor* a = actor;
    if (!a) return;
    // Cleared before anything is released, so the caller's variable never holds a dead actor.
    actor = nullptr;
    px::scene* s = a->get_scene();
    if (!s) {
        a->release();
        return;
    }
    s->lock_write();
    scene_release_list* list = releases_of(s);
    // One stamp, four past the scene's current timestamp, goes to the shapes and the actor alike:
    // at timestamp 100 all are queued with 104.
    const uint32_t stamp = s->timestamp() + 4;
    px::shape* shapes[16];
    // Each round reads from the start of the list again, because the detaching below has emptied
    // it of the previous batch. An actor with 20 shapes takes rounds of 16 and 4, and a third that
    // finds none ends the loop.
    while (uint32_t n = a->get_shapes(shapes, 16)) {
        for (uint32_t i = 0; i < n; ++i) {
            a->detach_shape(*shapes[i], true);
            if (list)
                list->queue_shape(shapes[i], stamp);
            else
                shapes[i]->release();
        }
    }
    // The actor leaves the scene before it is queued or released, still under the write lock. The
    // true argument here and in detach_shape wakes bodies that lose contact.
    s->remove_actor(*a, true);
    if (list)
        list->queue_actor(a, stamp);
    else
        a->release();
    s->unlock_write();
}

px::quat matrix_to_quat(const matrix& m) {
    const float trace = m[0][0] + m[1][1] + m[2][2];
    px::quat q{0, 0, 0, 0};
    // With a trace of 0 or more the root is at least 1, so the division below is well conditioned.
    // The identity has trace 3, giving s = 2 and w = 1.
    if (trace >= 0.0f) {
        const float s = std::sqrt(trace + 1.0f);
        q.w = s * 0.5f;
        const float r = 0.5f / s;
        q.x = (m[1][2] - m[2][1]) * r;
        q.y = (m[2][0] - m[0][2]) * r;
        q.z = (m[0][1] - m[1][0]) * r;
        return q;
    }
    // Otherwise the component with the largest diagonal entry is solved first, which keeps the
    // divisor away from zero. A half turn about x has the diagonal (1, -1, -1), so s = 2, x = 1
    // and the rest are 0.
    if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
        const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
        if (s == 0.0f) return q;
        const float r = 0.5f / s;
        q.x = s * 0.5f;
        q.y = (m[0][1] + m[1][0]) * r;
        q.z = (m[2][0] + m[0][2]) * r;
        q.w = (m[1][2] - m[2][1]) * r;
    } else if (m[1][1] >= m[2][2]) {
        const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
        if (s == 0.0f) return q;
        const float r = 0.5f / s;
        q.y = s * 0.5f;
        q.x = (m[0][1] + m[1][0]) * r;
        q.z = (m[1][2] + m[2][1]) * r;
        q.w = (m[2][0] - m[0][2]) * r;
    } else {
        const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
        if (s == 0.0f) return q;
        const float r = 0.5f / s;
        q.z = s * 0.5f;
        q.x = (m[2][0] + m[0][2]) * r;
        q.y = (m[1][2] + m[2][1]) * r;
        q.w = (m[0][1] - m[1][0]) * r;
    }
    return q;
}

px::transform matrix_to_pxtransform(const matrix& m) {
    px::transform t;
    t.p = {m[3][0], m[3][1], m[3][2]};
    px::quat q = matrix_to_quat(m);
    // Scale in the matrix yields a quaternion that is not of unit length. The identity scaled by 2
    // gives w = sqrt(7) / 2, about 1.32, which the division brings back to 1.
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len != 0.0f) q = {q.x / len, q.y / len, q.z / len, q.w / len};
    t.q = q;
    return t;
}

// Expects a unit quaternion, as matrix_to_pxtransform produces; another length would distort the
// axes. A quarter turn about z gives the first row (0, 1, 0), so x is carried to y.
matrix pxtransform_to_matrix(const px::transform& t) {
    const px::quat& q = t.q;
    matrix m{};
    // Rows are the rotated axes (row vectors, translation in the fourth row).
    m[0][0] = 1 - 2 * (q.y * q.y + q.z * q.z);
    m[0][1] = 2 * (q.x * q.y + q.z * q.w);
    m[0][2] = 2 * (q.x * q.z - q.y * q.w);
    m[1][0] = 2 * (q.x * q.y - q.z * q.w);
    m[1][1] = 1 - 2 * (q.x * q.x + q.z * q.z);
    m[1][2] = 2 * (q.y * q.z + q.x * q.w);
    m[2][0] = 2 * (q.x * q.z + q.y * q.w);
    m[2][1] = 2 * (q.y * q.z - q.x * q.w);
    m[2][2] = 1 - 2 * (q.x * q.x + q.y * q.y);
    m[3][0] = t.p.x;
    m[3][1] = t.p.y;
    m[3][2] = t.p.z;
    m[3][3] = 1.0f;
    return m;
}
