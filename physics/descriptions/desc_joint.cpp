/*
 * Reads and writes joint records of ten kinds through one field path for both directions. A joint
 * element is its header, the "type" field, the common fields with their limit planes, and then the
 * kind's own fields. On reading, read_joint_record consumes the header and the type, creates the
 * matching object and hands over to its read method. Four kinds take their own fields from tables
 * and keep only the flags word, while the D6 class overrides the virtual kind_fields and stores
 * its values.
 */
#include "physics/descriptions/desc_joint.h"

#include <cstdio>
#include <new>

#include "physics/descriptions/desc_io.h"

namespace {

// The fields of the kinds whose parameters are not kept: written as zeros (the flags word from the
// record), read and dropped but for the flags word.
enum class field : uint8_t { f32, boolean, kind_flags, enumeration, vec3 };
// One row is one stream field, and the order of rows is the order in the stream. The name matters
// only to streams that carry field names.
struct kind_field {
    field type;
    const char* name;
};

// The flags word is the fifteenth of sixteen rows. Moving or removing a row would make every later
// field of the element be read from the wrong place.
constexpr kind_field revolute_fields[] = {
    {field::f32, "revolute.limit.low.hardness"},     {field::f32, "revolute.limit.low.restitution"},
    {field::f32, "revolute.limit.low.value"},        {field::f32, "revolute.limit.high.hardness"},
    {field::f32, "revolute.limit.high.restitution"}, {field::f32, "revolute.limit.high.value"},
    {field::boolean, "revolute.motor.freeSpin"},     {field::f32, "revolute.motor.maxForce"},
    {field::f32, "revolute.motor.velTarget"},        {field::f32, "revolute.spring.spring.spring"},
    {field::f32, "revolute.spring.spring.damper"},   {field::f32, "revolute.spring.spring.targetValue"},
    {field::f32, "revolute.projectionDistance"},     {field::f32, "revolute.projectionAngle"},
    {field::kind_flags, "revolute.flags"},           {field::enumeration, "revolute.projectionMode"},
};

// The kept flags word is row 20 of 24; the four rows after it still have to be read so that the
// next element starts where it should. The swing axis is three separately named floats, not one
// vec3.
constexpr kind_field spherical_fields[] = {
    {field::f32, "spherical.twistSpring.spring"},
    {field::f32, "spherical.twistSpring.damper"},
    {field::f32, "spherical.twistSpring.targetValue"},
    {field::f32, "spherical.swingSpring.spring"},
    {field::f32, "spherical.swingSpring.damper"},
    {field::f32, "spherical.swingSpring.targetValue"},
    {field::f32, "spherical.jointSpring.spring"},
    {field::f32, "spherical.jointSpring.damper"},
    {field::f32, "spherical.jointSpring.targetValue"},
    {field::f32, "spherical.projectionDistance"},
    {field::f32, "spherical.twistLimit.low.hardness"},
    {field::f32, "spherical.twistLimit.low.restitution"},
    {field::f32, "spherical.twistLimit.low.value"},
    {field::f32, "spherical.twistLimit.high.hardness"},
    {field::f32, "spherical.twistLimit.high.restitution"},
    {field::f32, "spherical.twistLimit.high.value"},
    {field::f32, "spherical.swingLimit.hardness"},
    {field::f32, "spherical.swingLimit.restitution"},
    {field::f32, "spherical.swingLimit.value"},
    {field::kind_flags, "spherical.flags"},
    {field::f32, "spherical.swingAxis.x"},
    {field::f32, "spherical.swingAxis.y"},
    {field::f32, "spherical.swingAxis.z"},
    {field::enumeration, "spherical.projectionMode"},
};

// Both distances are dropped, so a distance joint that is read and written again carries 0 for
// each; its flags survive.
constexpr kind_field distance_fields[] = {
    {field::f32, "distance.minDistance"},          {field::f32, "distance.maxDistance"},
    {field::kind_flags, "distance.flags"},         {field::f32, "distance.spring.spring.spring"},
    {field::f32, "distance.spring.spring.damper"}, {field::f32, "distance.spring.spring.targetValue"},
};

constexpr kind_field pulley_fields[] = {
    {field::f32, "pulley.distance"},
    {field::f32, "pulley.stiffness"},
    {field::f32, "pulley.ratio"},
    {field::kind_flags, "pulley.flags"},
    {field::boolean, "pulley.motor.freeSpin"},
    {field::f32, "pulley.motor.maxForce"},
    {field::f32, "pulley.motor.velTarget"},
    {field::vec3, "pulley.pulley[0]"},
    {field::vec3, "pulley.pulley[1]"},
};

// N is deduced from the table, so a new row needs no change here.
template <size_t N> void dropped_fields(desc_io& io, const kind_field (&fields)[N], uint32_t& kind_flags) {
    for (const kind_field& f : fields) {
        switch (f.type) {
        case field::f32:
            io.fixed_f32(0.0f, f.name);
            break;
        case field::boolean:
            io.fixed_bool(0, f.name);
            break;
        case field::kind_flags:
            // The one case that works on the record itself: the word is written from it and read
            // into it.
            io.flags(kind_flags, f.name);
            break;
        case field::enumeration:
            io.fixed_enum(0, f.name);
            break;
        case field::vec3:
            io.fixed_vec3({0, 0, 0}, f.name);
            break;
        }
        if (io.failed()) return;
    }
}

// Composite D6 values under a prefix.
void soft_limit(desc_io& io, NX_JOINT_LIMIT_SOFT_DESC& l, const char* prefix) {
    // One buffer serves all four names, since each is used up before the next is formatted. It
    // stays untouched for streams without names.
    char n[96];
    // The stream's order differs from the struct's, where restitution comes first.
    io.f32(l.value, io.field_name(n, sizeof(n), "%s.softLimit.value", prefix));
    io.f32(l.restitution, io.field_name(n, sizeof(n), "%s.softLimit.restitution", prefix));
    io.f32(l.spring, io.field_name(n, sizeof(n), "%s.softLimit.spring", prefix));
    io.f32(l.damping, io.field_name(n, sizeof(n), "%s.softLimit.damping", prefix));
}

// The formatted name serves as the prefix one level down: "d6joint.twistLimit" becomes
// "d6joint.twistLimit.softPair.low" and then "d6joint.twistLimit.softPair.low.softLimit.value".
// The buffer has to stay intact until soft_limit returns.
void soft_pair(desc_io& io, NX_JOINT_LIMIT_SOFT_PAIR_DESC& p, const char* prefix) {
    char n[80];
    soft_limit(io, p.low, io.field_name(n, sizeof(n), "%s.softPair.low", prefix));
    soft_limit(io, p.high, io.field_name(n, sizeof(n), "%s.softPair.high", prefix));
}

void joint_drive(desc_io& io, NX_JOINT_DRIVE_DESC& d, const char* prefix) {
    char n[96];
    io.enumeration(d.drive_type, io.field_name(n, sizeof(n), "%s.jointDrive.driveType", prefix));
    io.f32(d.spring, io.field_name(n, sizeof(n), "%s.jointDrive.spring", prefix));
    io.f32(d.damping, io.field_name(n, sizeof(n), "%s.jointDrive.damping", prefix));
    io.f32(d.force_limit, io.field_name(n, sizeof(n), "%s.jointDrive.forceLimit", prefix));
}

} // namespace

// The stream's kinds and the engine's tags are separate numberings: kind 6 maps to 260 and kind 9
// to 261. A revolute joint is still a full record but has no tag.
uint32_t NX_JOINT_DESC::engine_joint_tag() const {
    if (kind_ == joint_distance) return engine_joint_distance;
    if (kind_ == joint_d6) return engine_joint_d6;
    return engine_joint_none;
}

void NX_JOINT_DESC::base_fields(desc_io& io) {
    // Both actors are looked up in the current collection right here, so its actors have to be
    // read before its joints.
    io.ref(desc_ref::actor, ref_actor, "mRefAttachActorDesc");
    io.ref(desc_ref::actor, attached_actor, "mAttachActorDesc");
    io.vec3(local_normal[0], "localNormal0");
    io.vec3(local_axis[0], "localAxis0");
    io.vec3(local_anchor[0], "localAnchor0");
    io.vec3(local_normal[1], "localNormal1");
    io.vec3(local_axis[1], "localAxis1");
    io.vec3(local_anchor[1], "localAnchor1");
    io.f32(max_force, "maxForce");
    io.f32(max_torque, "maxTorque");
    // Reading leaves text_name as it was, because the stored text is dropped.
    io.fixed_text(text_name, "name");
    io.flags(joint_flags, "jointFlags");
    // Writing sends the size of the list; reading replaces this value with the stored count, which
    // then drives the loop.
    uint32_t planes = limit_planes.size();
    io.u32(planes, "numLimitPlanes");
    io.vec3(plane_limit_point, "mPlaneLimitPoint");
    io.boolean(on_actor2, "mOnActor2");
    // A plane takes 28 bytes: 12 for the normal, 4 for d and 12 for the point. The test stands
    // here because two more fields lie between the count and the first plane.
    if (io.reading() && !desc_count_fits(io.reader(), planes, 28, 0xFFFF, "joint limit plane count")) return;
    char n[32];
    for (uint32_t i = 0; i < planes && !io.failed(); ++i) {
        // Reading fills a new plane and appends it, so it expects a joint without planes; writing
        // passes the list's own planes through the same calls.
        NX_LIMIT_PLANE* p = io.reading() ? new (std::nothrow) NX_LIMIT_PLANE : limit_planes[i];
        if (!p) {
            io.reader().refuse("out of memory for a limit plane");
            return;
        }
        // Field names count from 1, so plane 0 is "planeNormal1". The distance comes before the
        // world point, unlike in the struct.
        io.vec3(p->normal, io.field_name(n, sizeof(n), "planeNormal%u", i + 1));
        io.f32(p->d, io.field_name(n, sizeof(n), "planeD%u", i + 1));
        io.vec3(p->world_limit_point, io.field_name(n, sizeof(n), "worldLimitPt%u", i + 1));
        // A plane is added even when its fields failed, which gives it an owner; the loop
        // condition then stops the reading.
        if (io.reading() && !limit_planes.add(p)) io.reader().refuse("out of memory for a limit plane");
    }
}

void NX_JOINT_DESC::kind_fields(desc_io& io) {
    switch (kind_) {
    case joint_revolute:
        dropped_fields(io, revolute_fields, kind_flags);
        break;
    case joint_spherical:
        dropped_fields(io, spherical_fields, kind_flags);
        break;
    case joint_distance:
        dropped_fields(io, distance_fields, kind_flags);
        break;
    case joint_pulley:
        dropped_fields(io, pulley_fields, kind_flags);
        break;
    // Prismatic, cylindrical, point-on-line, point-in-plane and fixed joints have nothing after
    // the common fields. D6 joints do not get here, as their class overrides this method.
    default:
        break;
    }
}

void NX_D6_JOINT_DESC::kind_fields(desc_io& io) {
    static const char* const motions[6] = {"d6joint.xMotion",      "d6joint.yMotion",
                                           "d6joint.zMotion",      "d6joint.swing1Motion",
                                           "d6joint.swing2Motion", "d6joint.twistMotion"};
    static const char* const drives[6] = {"d6joint.xDrive",     "d6joint.yDrive",     "d6joint.zDrive",
                                          "d6joint.swingDrive", "d6joint.twistDrive", "d6joint.slerpDrive"};
    // All six motions come first, then the limits, then all six drives. The name tables must keep
    // the order of the motion and drive arrays.
    for (int i = 0; i < 6; ++i)
        io.enumeration(motion[i], motions[i]);
    soft_limit(io, linear_limit, "d6joint.linearLimit");
    soft_limit(io, swing1_limit, "d6joint.swing1Limit");
    soft_limit(io, swing2_limit, "d6joint.swing2Limit");
    soft_pair(io, twist_limit, "d6joint.twistLimit");
    for (int i = 0; i < 6; ++i)
        joint_drive(io, drive[i], drives[i]);
    io.vec3(drive_position, "d6joint.drivePosition");
    io.quat(drive_orientation, "d6joint.driveOrientation");
    io.vec3(drive_linear_velocity, "d6joint.driveLinearVelocity");
    io.vec3(drive_angular_velocity, "d6joint.driveAngularVelocity");
    // This mode and the flags below are read to keep the stream in step and then zeroed, so a
    // stored mode of 1 ends as 0. The projection distance and angle keep their values.
    io.enumeration(projection_mode, "d6joint.projectionMode");
    io.f32(projection_distance, "d6joint.projectionDistance");
    io.f32(projection_angle, "d6joint.projectionAngle");
    io.f32(gear_ratio, "d6joint.gearRatio");
    io.flags(kind_flags, "d6joint.flags");
    // Projection is not used with these joints, whatever the file holds.
    if (io.reading()) projection_mode = kind_flags = 0;
}

uint32_t NX_JOINT_DESC::write(desc_writer& s, const char* name) {
    // Two limit planes announce 2 * 28 + 369 = 425 bytes. The figure depends on the planes alone,
    // not on the kind.
    desc_begin(s, desc_joint, announced_size(), name);
    desc_io io(s);
    // The type goes first because the factory needs it to choose the class; read therefore starts
    // at the common fields.
    io.fixed_enum(kind_, "type");
    base_fields(io);
    kind_fields(io);
    s.end_element();
    return desc_result(s.failed(), desc_joint);
}

uint32_t NX_JOINT_DESC::read(desc_reader& s, const char*) {
    desc_io io(s);
    base_fields(io);
    if (!s.failed()) kind_fields(io);
    return desc_result(s.failed(), desc_joint);
}

NX_JOINT_DESC* read_joint_record(desc_reader& s, const char* name, const element_header* header) {
    element_header own;
    // A header passed in means the caller has already consumed it; reading another would eat into
    // the joint's own fields. Only its presence is tested.
    if (!header) s.read_element_header(own, name);
    uint32_t kind = 0;
    s.read_enum(kind, "type");
    if (s.failed()) return nullptr;
    // Null is also the answer to a failure, so callers tell the two apart by the stream's state.
    if (kind > joint_d6) {
        s.skip_element(name);
        return nullptr;
    }
    NX_JOINT_DESC* joint =
        kind == joint_d6 ? new (std::nothrow) NX_D6_JOINT_DESC : new (std::nothrow) NX_JOINT_DESC(kind);
    if (!joint) {
        s.refuse("out of memory for a joint");
        return nullptr;
    }
    // The joint is returned even if this read fails, so the caller owns it and has to check the
    // stream before using it.
    joint->read(s, name);
    return joint;
}
