/*
 * Holds a vertical and a horizontal view offset, saves and loads it, and takes it off a direction
 * vector. One routine serves both stream directions for the shared fields, and the actor's variant
 * appends its two previous angles after them.
 */
#include "game/npc/actor/camera_angle_offset.h"

#include <cmath>

#include "core/archive/archive_io.h"

// Step sizes, last deltas and the two delta flags keep their values.
void camera_angle_offset::reset() {
    enabled = false;
    view.first = view.second = 0.0f;
    last_seed = 0;
}

bool camera_angle_offset::io_common(archive_stream& ar) {
    // Working on copies means a failed read leaves every member as it was.
    float v = view.first, h = view.second, frac = vert_frac, step = horz_step;
    float dv = last_delta_vert, dh = last_delta_horz;
    int32_t seed = last_seed;
    // Enabled together with apply_deltas, for example, packs to 5.
    uint8_t flags = uint8_t((enabled ? 1u : 0u) | (delta_mode ? 2u : 0u) | (apply_deltas ? 4u : 0u));
    io(ar, "f_angle_vert", v);
    io(ar, "f_angle_vert_frac", frac);
    io(ar, "f_angle_horz", h);
    io(ar, "f_angle_horz_step", step);
    io(ar, "f_last_delta_vert", dv);
    io(ar, "f_last_delta_horz", dh);
    io(ar, "m_last_seed", seed);
    io(ar, "flags0", io_bits8(flags));
    if (ar.failed()) return false;
    if (!ar.is_writer()) {
        view.first = v, view.second = h, vert_frac = frac, horz_step = step;
        last_delta_vert = dv, last_delta_horz = dh, last_seed = seed;
        enabled = flags & 1u, delta_mode = flags & 2u, apply_deltas = flags & 4u;
    }
    return true;
}

bool camera_angle_offset::load_state(archive_stream& ar) {
    return io_common(ar);
}

void camera_angle_offset::save_state(archive_stream& ar) {
    io_common(ar);
}

bool actor_camera_angle_offset::load_state(archive_stream& ar) {
    // The shared fields are already taken over by the time the old angles are read, so a failure
    // there leaves those loaded.
    if (!io_common(ar)) return false;
    float h = view.last_second, v = view.last_first;
    io(ar, "old_h", h);
    io(ar, "old_v", v);
    if (ar.failed()) return false;
    view.last_second = h, view.last_first = v;
    return true;
}

void actor_camera_angle_offset::save_state(archive_stream& ar) {
    io_common(ar);
    io(ar, "old_h", view.last_second);
    io(ar, "old_v", view.last_first);
}

bool actor_camera_angle_offset::offset_direction(vec3f& d) const {
    if (!enabled || (delta_mode && !apply_deltas)) return true;
    float yaw = 0.0f, pitch = 0.0f;
    const float flat = std::sqrt(d.x * d.x + d.z * d.z);
    // A vertical direction has no heading, so yaw stays 0; straight up is a pitch of minus a
    // quarter turn.
    if (d.x == 0.0f && d.z == 0.0f) {
        pitch = d.y > 0.0f ? -1.57079633f : d.y < 0.0f ? 1.57079633f : 0.0f;
    } else {
        yaw = std::atan2(d.x, d.z);
        pitch = std::atan2(-d.y, flat);
    }
    if (delta_mode)
        subtract_last_deltas(pitch, yaw);
    else
        subtract_angles(pitch, yaw);
    // The result has unit length whatever came in: (0, 1, 1) has pitch -0.785 and, with a zero
    // offset, returns as (0, 0.707, 0.707).
    d = {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    return true;
}
