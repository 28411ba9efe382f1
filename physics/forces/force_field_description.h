// What an owner of a force field describes: its volumes (spheres, boxes, capsules in the owner's
// frame), whether it acts from the start, and its parameter block. Read from entity configurations
// through the checked archive: a volume of an unknown type or with sizes no shape can have is
// skipped with a log line, so the field is built from the volumes that make sense.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "physics/forces/force_field_params.h"

class archive_stream;

enum force_field_volume_type : uint32_t { volume_sphere = 0, volume_box = 1, volume_capsule = 2 };

// Bits of the description word beside the kind (force_field_params::flags).
enum force_field_desc_bit : uint32_t {
    ff_active = 1u << 10,
    ff_rigid = 1u << 11,
    ff_second_kind = 1u << 12,
    ff_particles = 1u << 13,
    ff_rotation = 1u << 14,
    ff_shell_reactions = 1u << 15, // the shells a field touches react at their bones
};

struct force_field_volume {
    matrix pose = matrix::identity(); // a box's pose; spheres and capsules: identity at their centre
    vec3f v{0, 0, 0};                 // sphere and capsule centre, box half extents
    float radius = 0;
    float height = 0;
    uint32_t type = volume_sphere;

    // Whether a shape can be made of it: finite sizes, a radius (and a capsule's height) above 0,
    // half extents of at least 0.
    bool valid() const;
};

struct force_field_description {
    force_field_params params;
    u_vector<force_field_volume> volumes;

    uint32_t word() const { return params.flags; }
    bool active() const { return (params.flags & ff_active) != 0; }

    // "volumes" with "volume_%02d" records, "active", then the parameter block; one path for both
    // directions. False when the archive failed.
    bool io(archive_stream& ar);
};

bool vec3_is_finite(const vec3f& v);
// The volumes' union in the description's frame; the empty box (min +max float, max -max float)
// without volumes.
void force_field_local_bounds(const force_field_description& d, vec3f& min, vec3f& max);
