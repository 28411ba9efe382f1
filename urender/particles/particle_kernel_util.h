// Small helpers the action kernels share: unaligned record fields, a velocity replaced with its
// birth twin kept in step, and a direction turned by an emitter matrix.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/math/vec_types.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particles_library.h"

template <class T> inline void record_put(uint8_t* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
}
template <class T> inline T record_get(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Every velocity change also goes to the birth velocity, which the velocity animators rebuild from.
inline void replace_velocity(particle_record& p, const vec3f& v) {
    p.birth_velocity = p.birth_velocity + (v - p.velocity);
    p.velocity = v;
}

inline vec3f turn_by(const domain_matrix& m, const vec3f& d) {
    return {d.x * m.row[0].x + d.y * m.row[1].x + d.z * m.row[2].x,
            d.x * m.row[0].y + d.y * m.row[1].y + d.z * m.row[2].y,
            d.x * m.row[0].z + d.y * m.row[1].z + d.z * m.row[2].z};
}
