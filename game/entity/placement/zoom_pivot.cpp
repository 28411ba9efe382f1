/*
 * Computes the third-person view and a fixed variant of it. Input actions change the angle offsets
 * and the wanted distance; compute adds the offsets to the given angles, casts a ray backwards
 * from the pivot point and eases the distance in use towards what the ray allows. Limits and state
 * are each read into a copy, which replaces the object only after a complete read. The fixed
 * variant takes its view from another pivot in copy_from, which therefore has to come before its
 * compute.
 */
#include "game/entity/placement/zoom_pivot.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "physics/world/queries/ray_queries.h"

namespace {

constexpr float pi = 3.14159265358979f;
// The view stays this far short of a hit, and the query reaches this far beyond the distance.
constexpr float wall_margin = 0.6f;

vec3f row(const matrix& m, int r) {
    return {m[r][0], m[r][1], m[r][2]};
}

float clamp(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

// Comparing the topmost ancestor as well as the entity itself excludes things nested at any depth
// under the owner, such as a scope on a held weapon. A null candidate is refused before it is
// dereferenced.
bool zoom_pivot_accepts(void* user, const collision_ray& ray, ray_entity* entity) {
    (void)ray;
    uobject* owner = static_cast<uobject*>(user);
    uobject* e = static_cast<uobject*>(entity);
    if (!e) return false;
    // Without an owner nothing is excluded.
    return !owner || (e != owner && e->root_parent() != owner);
}

// ---- limits -------------------------------------------------------------------------------------

bool zoom_limits::io_config(archive_stream& ar, zoom_limits& z) {
    // The base settings come first, and both directions share this function, so the order is the
    // same for loading and saving.
    look_limits::io_config(ar, z);
    io(ar, "lim_zoom", z.zoom_range);
    io(ar, "zoom_speed", z.zoom_speed);
    return !ar.failed();
}

bool zoom_limits::load_config(archive_stream& ar) {
    zoom_limits in = *this;
    if (!io_config(ar, in)) return false;
    *this = in;
    return true;
}

void zoom_limits::save_config(archive_stream& ar) const {
    zoom_limits out = *this;
    io_config(ar, out);
}

// ---- zoom pivot ---------------------------------------------------------------------------------

zoom_pivot::~zoom_pivot() = default;

void zoom_pivot::reset_angles() {
    look_pivot::reset_angles();
    // With the used distance at zero, the view starts at the pivot point and glides out over the
    // next calls to compute.
    prev_dist = 0.0f;
    yaw_offset = pitch_offset = 0.0f;
    const vec2f z = limits ? zlimits()->zoom_range : vec2f{0, 0};
    // Picks a distance about a third of the way into the range: limits of 2 and 8 give 12 * 0.333,
    // just under 4. Without limits it is 0.
    dist = (2.0f * z.x + z.y) * 0.333f;
}

// Only the two distances are added to the base state; the angle offsets are not stored.
bool zoom_pivot::io_state(archive_stream& ar, zoom_pivot& p) {
    look_pivot::io_state(ar, p);
    io(ar, "_prev_dist", p.prev_dist);
    io(ar, "_dist", p.dist);
    return !ar.failed();
}

bool zoom_pivot::load_state(archive_stream& ar) {
    zoom_pivot in(*this);
    if (!io_state(ar, in)) return false;
    *this = in;
    return true;
}

void zoom_pivot::save_state(archive_stream& ar) const {
    zoom_pivot out(*this);
    io_state(ar, out);
}

void zoom_pivot::copy_from(const look_pivot& other, bool all) {
    look_pivot::copy_from(other, all);
}

void zoom_pivot::on_action(uint32_t action, float value) {
    const float ft = g_engine.timer.frame_seconds;
    const float speed = limits ? zlimits()->zoom_speed : 0.0f;
    switch (action) {
    case pivot_action_left:
        // The offsets turn at 2 radians per second of held input, so a frame of 0.02 s adds 0.04.
        yaw_offset += 2.0f * ft;
        break;
    case pivot_action_right:
        yaw_offset -= 2.0f * ft;
        break;
    case pivot_action_up:
        pitch_offset += 2.0f * ft;
        break;
    case pivot_action_down:
        pitch_offset -= 2.0f * ft;
        break;
    case pivot_action_zoom_in:
        // A non-zero value is a distance to be applied as it is; zero means a held key, whose step
        // depends on the frame time.
        dist -= value != 0.0f ? value : ft * speed;
        break;
    case pivot_action_zoom_out:
        dist += value != 0.0f ? value : ft * speed;
        break;
    case pivot_action_respawn:
        yaw_offset = pitch_offset = 0.0f;
        break;
    default:
        break;
    }
    // Whole turns only: the yaw offset stays in [-pi, pi].
    if (yaw_offset > pi || yaw_offset < -pi)
        yaw_offset -= 2.0f * pi * std::floor((yaw_offset + pi) / (2.0f * pi));
    // Pitch stops a quarter turn either way and does not wrap.
    pitch_offset = clamp(pitch_offset, -pi * 0.5f, pi * 0.5f);
    const vec2f z = limits ? zlimits()->zoom_range : vec2f{0, 0};
    // Runs after every action, so the distance stays in range whatever value came in. Without
    // limits the range is 0 to 0.
    dist = clamp(dist, z.x, z.y);
}

bool zoom_pivot::compute(const vec3f& angles, const vec3f& pivot_point, const vec3f& base_angles) {
    (void)base_angles;
    matrix r;
    matrix::set_euler(r, angles.x + pitch_offset, angles.y + yaw_offset, angles.z);
    // Row 2 of the rotation is the forward axis and row 1 the up axis.
    direction = row(r, 2);
    normal = row(r, 1);

    collision_ray ray;
    ray.origin = pivot_point;
    ray.dir = direction * -1.0f;
    ray.range = wall_margin + dist;
    ray.mask = 0x60000;
    ray.mode = ray_entry_only;
    ray_hit hit;
    ray_query_nearest(ray, nullptr, hit, ray_filter{owner.get<uobject>(), &zoom_pivot_accepts}, {});
    // Nothing hit leaves the hit at the ray's whole length, so the view settles at dist.
    prev_dist = (hit.distance - wall_margin) * 0.75f + 0.25f * prev_dist;
    position = pivot_point - direction * (prev_dist + 0.1f);
    return true;
}

// ---- fixed pivot --------------------------------------------------------------------------------

void fixed_pivot::copy_from(const look_pivot& other, bool all) {
    look_pivot::copy_from(other, all);
    position = anchor = other.position;
    const vec3f d = other.direction;
    if (d.x != 0.0f || d.z != 0.0f) {
        // Recovers angles that set_euler turns back into the same direction. Pitch is negative
        // when looking up: (0, 1, 1) gives yaw 0 and pitch -pi/4.
        captured_yaw = std::atan2(d.x, d.z);
        captured_pitch = std::atan2(-d.y, std::sqrt(d.x * d.x + d.z * d.z));
    } else {
        captured_yaw = 0.0f;
        // Straight up or down has no heading, so yaw is set to 0 and the pitch takes a full
        // quarter turn. A zero direction gives 0 for both.
        captured_pitch = d.y > 0.0f ? -pi * 0.5f : d.y < 0.0f ? pi * 0.5f : 0.0f;
    }
}

bool fixed_pivot::compute(const vec3f& angles, const vec3f& pivot_point, const vec3f& base_angles) {
    (void)angles;
    (void)pivot_point;
    (void)base_angles;
    matrix r;
    // The offsets are subtracted here, where zoom_pivot adds them. The position is left as
    // copy_from captured it, and no ray is cast.
    matrix::set_euler(r, captured_pitch - pitch_offset, captured_yaw - yaw_offset, 0.0f);
    direction = row(r, 2);
    normal = row(r, 1);
    return true;
}
