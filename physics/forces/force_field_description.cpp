/*
 * Checks, loads, saves and measures the volumes that describe a force field. One archive path
 * serves both directions: io walks the records through volume_io, keeps those that pass valid when
 * reading, then handles the active bit and the parameter block. force_field_local_bounds merges
 * the volumes into one axis-aligned box.
 */
#include "physics/forces/force_field_description.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/log/log.h"

bool vec3_is_finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// An infinite size would pass the comparisons alone, so finiteness is tested too.
bool force_field_volume::valid() const {
    switch (type) {
    case volume_sphere:
        return std::isfinite(radius) && radius > 0;
    case volume_box:
        return vec3_is_finite(v) && v.x >= 0 && v.y >= 0 && v.z >= 0;
    case volume_capsule:
        return std::isfinite(radius) && std::isfinite(height) && radius > 0 && height > 0;
    default:
        return false;
    }
}

namespace {

bool volume_io(archive_stream& ar, force_field_volume& v) {
    // The type goes first because it decides which fields follow; an unknown one reads nothing
    // more and is left for valid to refuse.
    io(ar, "type", v.type);
    switch (v.type) {
    case volume_sphere:
        io(ar, "center", v.v);
        io(ar, "radius", v.radius);
        break;
    case volume_box:
        io(ar, "box", v.pose);
        io(ar, "h_size", v.v);
        break;
    case volume_capsule:
        io(ar, "center", v.v);
        io(ar, "radius", v.radius);
        io(ar, "height", v.height);
        break;
    default:
        break;
    }
    // Sphere and capsule records hold just a centre, so their pose is rebuilt with it in row 3,
    // the translation.
    if (!ar.is_writer() && v.type != volume_box) {
        v.pose = matrix::identity();
        v.pose[3][0] = v.v.x, v.pose[3][1] = v.v.y, v.pose[3][2] = v.v.z;
    }
    return !ar.failed();
}

} // namespace

bool force_field_description::io(archive_stream& ar) {
    uint32_t count = volumes.size();
    u_vector<force_field_volume> read;
    const bool ok = io_array(ar, 0, "volumes", "volume_%02d", count, [&](archive_stream& rec, uint32_t i) {
        if (ar.is_writer()) return volume_io(rec, volumes[i]);
        force_field_volume v;
        if (!volume_io(rec, v)) return false;
        // Returning true for a bad volume lets the remaining records load; false is kept for
        // archive and memory failures.
        if (!v.valid()) {
            log_printf("!P force field volume %u (type %u) skipped: not a valid shape", i, v.type);
            return true;
        }
        return read.push_back(v) != nullptr;
    });
    bool is_active = active();
    ::io(ar, "active", is_active);
    if (ar.is_writer()) return ok && params.save(ar) && !ar.failed();
    volumes = static_cast<u_vector<force_field_volume>&&>(read);
    const bool loaded = params.load(ar);
    // Set after params.load, so the loaded flags cannot drop it. A false value clears nothing.
    if (is_active) params.flags |= ff_active;
    return ok && loaded && !ar.failed();
}

void force_field_local_bounds(const force_field_description& d, vec3f& lo, vec3f& hi) {
    constexpr float big = 3.4028235e38f;
    lo = {big, big, big};
    hi = {-big, -big, -big};
    auto add = [&](const vec3f& a, const vec3f& b) {
        lo = {std::fmin(lo.x, a.x), std::fmin(lo.y, a.y), std::fmin(lo.z, a.z)};
        hi = {std::fmax(hi.x, b.x), std::fmax(hi.y, b.y), std::fmax(hi.z, b.z)};
    };
    for (const force_field_volume& v : d.volumes) {
        switch (v.type) {
        case volume_sphere: {
            const vec3f r{v.radius, v.radius, v.radius};
            add(v.v - r, v.v + r);
            break;
        }
        case volume_box: {
            // The hull of the oriented box: the centre plus the absolute rows scaled by the extents.
            vec3f e{0, 0, 0};
            // Absolute values keep opposite signs from cancelling. With half extents (1, 2, 3) and
            // rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) the hull's half size is (2, 1, 3).
            for (int k = 0; k < 3; ++k) {
                const float h = (&v.v.x)[k];
                e.x += std::fabs(v.pose[k][0]) * h;
                e.y += std::fabs(v.pose[k][1]) * h;
                e.z += std::fabs(v.pose[k][2]) * h;
            }
            const vec3f c{v.pose[3][0], v.pose[3][1], v.pose[3][2]};
            add(c - e, c + e);
            break;
        }
        case volume_capsule: {
            const vec3f r{v.radius, v.radius + v.height * 0.5f, v.radius};
            add(v.v - r, v.v + r);
            break;
        }
        default:
            break;
        }
    }
}
