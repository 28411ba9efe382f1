/*
 * Carries actor and shape records between streams and the descriptions the physics world uses.
 * Each record has one field routine for both directions, so the order of its calls is the file
 * layout, and corrections to loaded values sit behind io.reading(). A shape's kind is read before
 * the shape exists, because it decides which geometry to construct. An actor reads its own fields,
 * then a count, then its shapes one by one, and a failure along the way stays in the stream for
 * the final result.
 */
#include "physics/descriptions/desc_actor.h"

#include <cstdio>
#include <new>

#include "physics/descriptions/desc_io.h"
#include "physics/descriptions/desc_mesh.h"

namespace {

constexpr uint32_t no_kind = 0x7FFFFFFF; // what shape_desc_kind answers for a heightfield

// The geometry of a kind read from a file: the inverse of shape_desc_kind, which has no record for
// kinds 4, 7 and above.
bool geometry_of_kind(uint32_t kind, px::geometry_type& out) {
    // Tested first because the search below would otherwise match this value to the heightfield,
    // whose kind it is.
    if (kind == no_kind) return false;
    // Searching through shape_desc_kind keeps the numbering in one place; kind 5, for example,
    // ends at the convex mesh.
    for (uint32_t t = 0; t < px::geometry_type_count; ++t)
        if (shape_desc_kind(px::geometry_type(t)) == kind) {
            out = px::geometry_type(t);
            return true;
        }
    return false;
}

// A pose field over the SDK transform: written as a matrix, read from identity.
void transform_pose(desc_io& io, px::transform& pose, const char* name) {
    matrix m = io.reading() ? matrix::identity() : pxtransform_to_matrix(pose);
    io.pose(m, name);
    if (io.reading()) pose = matrix_to_pxtransform(m);
}

} // namespace

// ---- shape ------------------------------------------------------------------------------------

void NX_SHAPE_DESC::fields(desc_io& io) {
    px::geometry& g = geometry;
    // The plane carries nothing past its kind, not even the common fields.
    if (g.type == px::geometry_type::plane) return;
    transform_pose(io, local_pose, "localPose");
    io.u16_as_u32(group, "group");
    io.u16_as_u32(material_index, "materialIndex");
    if (io.has(desc_has_shape_mass)) {
        io.f32(mass, "mass");
        io.f32(density, "density");
    } else if (io.reading()) {
        // A stream without these fields gives zeros, not whatever the description held before.
        mass = density = 0.0f;
    }
    // Only one of the two may stay set after reading: mass 2 with density 5 becomes mass 2 with
    // density 0. Writing leaves both as they are.
    if (io.reading() && mass > 0.0f) density = 0.0f;
    io.f32(skin_width, "skinWidth");
    io.fixed_flags(0, "shapeFlags");
    if (io.has(desc_has_skeletons)) io.ref(desc_ref::ccd_skeleton, ccd_skeleton, "mCCDSkeleton");
    if (io.has(desc_has_groups_mask)) {
        io.fixed_u32(0, "groupsMask.bits0");
        io.fixed_u32(0, "groupsMask.bits1");
        io.fixed_u32(0, "groupsMask.bits2");
        io.fixed_u32(0, "groupsMask.bits3");
    }
    io.fixed_text(name, "name");

    switch (g.type) {
    case px::geometry_type::sphere:
        io.f32(g.radius, "radius");
        break;
    case px::geometry_type::box: {
        // Works on a copy, so writing leaves the geometry alone and reading has to store the
        // result back. The values are half extents in the file too, with no doubling as for the
        // capsule; a stored -2 becomes 2.
        vec3f d{g.half_extents.x, g.half_extents.y, g.half_extents.z};
        io.vec3(d, "dimensions");
        if (io.reading()) {
            // Strictly negative only: -0.0 stays as it is.
            if (d.x < 0.0f) d.x = -d.x;
            if (d.y < 0.0f) d.y = -d.y;
            if (d.z < 0.0f) d.z = -d.z;
            g.half_extents = {d.x, d.y, d.z};
        }
        break;
    }
    case px::geometry_type::capsule: {
        io.f32(g.radius, "radius");
        // The files hold the full height of the cylinder part.
        float height = g.half_height * 2.0f;
        io.f32(height, "height");
        // Needs the radius read above. Height 3 and radius 1 give (3 + 2 - 2) / 2 = 1.5. Adding
        // and subtracting the diameter looks idle but rounds in float arithmetic: a height of 1e-8
        // with radius 1 comes out as 0, so shortening the formula would change results.
        if (io.reading()) g.half_height = (height + 2.0f * g.radius - 2.0f * g.radius) / 2.0f;
        io.fixed_flags(0, "flags");
        break;
    }
    case px::geometry_type::convex_mesh:
        io.ref(desc_ref::convex_mesh, convex_mesh, "mConvexMeshDesc");
        io.fixed_flags(0, "meshFlags");
        if (io.has(desc_has_mesh_scale)) io.fixed_f32(1.0f, "scale");
        break;
    case px::geometry_type::triangle_mesh:
        io.ref(desc_ref::triangle_mesh, triangle_mesh, "mTriangleMeshDesc");
        // The member keeps the flags as the file has them, and that is what a later write puts
        // out. The geometry gets a separate, filtered copy narrowed to 8 bits.
        io.flags(mesh_flags, "meshFlags");
        if (io.has(desc_has_mesh_scale)) io.fixed_f32(1.0f, "scale");
        // Double-sided triangle meshes are not simulated as such: whatever the file says.
        if (io.reading()) g.mesh_flags = uint8_t(mesh_flags & ~uint32_t(px::mesh_flag_double_sided));
        break;
    default:
        break;
    }
}

uint32_t NX_SHAPE_DESC::write(desc_writer& s, const char* element) {
    const uint32_t kind = shape_desc_kind(geometry.type);
    // Refused before the element is opened, so a heightfield leaves nothing in the stream.
    if (kind == no_kind) return desc_failed;
    desc_begin(s, desc_shape, 0, element);
    desc_io io(s);
    // Written here and not in fields(), because on reading read_shape_record takes the kind off
    // the stream before there is an object to fill.
    io.fixed_enum(kind, "type");
    fields(io);
    s.end_element();
    return desc_result(s.failed(), desc_shape);
}

uint32_t NX_SHAPE_DESC::read(desc_reader& s, const char*) {
    desc_io io(s);
    fields(io);
    return desc_result(s.failed(), desc_shape);
}

// Null alone does not tell a skipped kind from a failure; the caller has to ask s.failed().
NX_SHAPE_DESC* read_shape_record(desc_reader& s, const char* name, const element_header* header) {
    element_header own;
    if (!header) s.read_element_header(own, name);
    uint32_t kind = 0;
    s.read_enum(kind, "type");
    if (s.failed()) return nullptr;
    px::geometry_type type;
    if (!geometry_of_kind(kind, type)) {
        // Moves past the unknown record so that the next sibling element can still be read.
        s.skip_element(name);
        return nullptr;
    }
    NX_SHAPE_DESC* shape = new (std::nothrow) NX_SHAPE_DESC(type);
    if (!shape) {
        s.refuse("out of memory for a shape");
        return nullptr;
    }
    shape->read(s, name);
    return shape;
}

// ---- actor ------------------------------------------------------------------------------------

NX_ACTOR_DESC::NX_ACTOR_DESC()
    : global_pose(matrix::identity()), mass_local_pose(matrix::identity()), name("") {}

NX_ACTOR_DESC::~NX_ACTOR_DESC() {
    name = "";
    shapes.clear();
}

void NX_ACTOR_DESC::fields(desc_io& io) {
    io.pose(global_pose, "globalPose");
    io.boolean(has_body, "hasBody");
    // The flag just read or written decides whether the body block is present, so it has to come
    // before the block.
    if (has_body) {
        io.pose(mass_local_pose, "mBody.massLocalPose");
        io.vec3(mass_space_inertia, "mBody.massSpaceInertia");
        io.f32(mass, "mBody.mass");
        io.vec3(linear_velocity, "mBody.linearVelocity");
        io.vec3(angular_velocity, "mBody.angularVelocity");
        io.f32(wake_up_counter, "mBody.wakeUpCounter");
        io.f32(linear_damping, "mBody.linearDamping");
        io.f32(angular_damping, "mBody.angularDamping");
        io.f32(max_angular_velocity, "mBody.maxAngularVelocity");
        if (io.has(desc_has_ccd_threshold)) io.fixed_f32(0.0f, "mBody.CCDMotionThreshold");
        io.flags(body_flags, "mBody.flags");
        // The record has no members for these three, so constants stand in their places and keep
        // the field order.
        io.fixed_f32(0.0f, "mBody.sleepLinearVelocity");
        io.fixed_f32(0.0f, "mBody.sleepAngularVelocity");
        io.fixed_u32(1, "mBody.solverIterationCount");
    } else if (io.reading()) {
        // Marks an actor without a body, as no mass was stored for it.
        mass = -1.0f;
    }
    io.f32(density, "density");
    // The shapes' rule again, but only with a body: mass 10 clears the density, while mass 0 keeps
    // it.
    if (io.reading() && has_body && mass > 0.0f) density = 0.0f;
    io.fixed_u32(0, "group");
    io.fixed_flags(0, "flags");
    io.fixed_u32(0, "userData");
    // A pointer means nothing in another run, so the file holds 0 and a loaded actor starts with
    // null.
    if (io.reading()) user_data = nullptr;
    // Names inside a collection come from the element names.
    io.fixed_text(text_name, "name");
}

uint32_t NX_ACTOR_DESC::write(desc_writer& s, const char* element) {
    desc_begin(s, desc_actor, 0, element);
    desc_io io(s);
    fields(io);
    s.write_u32(shapes.size(), "numShapes");
    char shape_name[32];
    for (uint32_t i = 0; i < shapes.size(); ++i) {
        std::snprintf(shape_name, sizeof(shape_name), "Shape_%u", i);
        // One shape that cannot be written fails the whole actor, since the count already written
        // would promise more shapes than follow.
        if (shapes[i]->write(s, shape_name) == desc_failed) return desc_failed;
    }
    s.end_element();
    return desc_result(s.failed(), desc_actor);
}

uint32_t NX_ACTOR_DESC::read(desc_reader& s, const char*) {
    desc_io io(s);
    fields(io);
    uint32_t count = 0;
    s.read_u32(count, "numShapes");
    // Checked before the loop trusts it. The cap passed here is the largest uint32_t, so it rules
    // out no count by itself.
    if (!desc_count_fits(s, count, desc_element_min_bytes, 0xFFFFFFFFull, "actor shape count"))
        return desc_failed;
    char shape_name[32];
    for (uint32_t i = 0; i < count && !s.failed(); ++i) {
        std::snprintf(shape_name, sizeof(shape_name), "Shape_%u", i);
        NX_SHAPE_DESC* shape = read_shape_record(s, shape_name, nullptr);
        // Covers both kinds of null: after a skipped kind the loop goes on, after a failure its
        // condition ends it. Skipped shapes leave no gap, so if Shape_1 of three is skipped, a
        // later write names the remaining two Shape_0 and Shape_1.
        if (!shape) continue;
        // Noted before the shape is handed to the list, so the pointer is not needed afterwards.
        const bool triangles = shape->geometry.type == px::geometry_type::triangle_mesh;
        if (!shapes.add(shape)) {
            s.refuse("out of memory for an actor's shapes");
            break;
        }
        // The SDK simulates triangle meshes on static actors only.
        if (triangles) has_body = 0;
    }
    return desc_result(s.failed(), desc_actor);
}
