/*
 * Turns an actor's view angles into an eye position, a direction and an up vector, and lets two
 * modes alter the result. The tracking mode takes a followed object's turn off the angles before
 * the base update builds the view; the station mode moves the eye round a gun's pivots after it.
 * Limits run apart from this: setting them starts a blend that a step per frame carries on to its
 * end. Saved state is chained, the base's values first.
 */
#include "game/npc/actor/camera_modes.h"

#include <cmath>

#include "core/archive/archive_io.h"

void camera_mode::enter(camera_mode* from, uint32_t flag) {
    (void)flag;
    // A new mode starts where the old one looked from.
    if (!from) return;
    position = from->position;
    direction = from->direction;
    up = from->up;
}

void camera_mode::update(const vec3f& angles, const vec3f& eye, vec3f& delta) {
    const float pitch = angles.x, yaw = angles.y;
    position = eye;
    // Zero angles look along +z, and a positive pitch looks down because y is the negated sine. A
    // yaw of pi/2 at pitch 0 gives (1, 0, 0).
    direction = {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    up = {0, 1, 0};
    delta = {0, 0, 0};
}

void tracking_camera_mode::track(tracked_angles& o, vec3f& angles) {
    // Only the change since the last call comes off: with first at 0.3 and last_first at 0.1 the
    // pitch loses 0.2, and a second call straight after takes nothing more.
    angles.x -= o.first - o.last_first;
    angles.y -= o.second - o.last_second;
    o.last_second = o.second;
    o.last_first = o.first;
}

void tracking_camera_mode::update_view(vec3f& angles, const vec3f& eye, vec3f& delta) {
    if (tracked) track(*tracked, angles);
    camera_mode::update(angles, eye, delta);
}

bool tracking_camera_mode::io_state(archive_stream& ar) {
    const bool ok = camera_mode::io_state(ar);
    // The pointer is not in the archive, so even a failed load clears it, and the view follows
    // nothing until tracked is set again.
    if (!ar.is_writer()) tracked = nullptr;
    return ok;
}

void camera_mode::attach(const void* entity, uint16_t b, const matrix& m) {
    target = entity;
    bone = entity ? b : uint16_t(0xFFFF);
    offset = m;
}

bool camera_mode::io_state(archive_stream& ar) {
    io(ar, "blend", blend);
    io(ar, "time", time);
    return !ar.failed();
}

void camera_mode::set_limits(vec2f yaw, vec2f soft_yaw, vec2f pitch, vec2f soft_pitch, float softness,
                             float blend_seconds) {
    camera_limits to;
    to.yaw = yaw;
    to.soft_yaw = soft_yaw;
    to.pitch = pitch;
    to.soft_pitch = soft_pitch;
    to.softness = softness < 0.0f ? default_limits.softness : softness;
    limits_to = to;
    limits_elapsed = 0.0f;
    if (blend_seconds >= 0.001f) {
        // The blend starts from the limits in force now, even halfway through an earlier blend, so
        // the view does not jump.
        limits_from = limits;
        limits_blend = blend_seconds;
    } else {
        limits = limits_from = to;
        limits_blend = 0.0f;
    }
}

void camera_mode::step_limits(float dt) {
    if (limits_blend <= 0.0f) return;
    limits_elapsed += dt;
    // With a blend of 0.5 s, three steps of 0.1 s give t = 0.6, so a yaw limit going from -3 to -1
    // stands at -1.8. Capping t at 1 keeps a long frame from overshooting.
    const float t = limits_elapsed >= limits_blend ? 1.0f : limits_elapsed / limits_blend;
    const auto mix = [t](vec2f a, vec2f b) { return vec2f{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
    const camera_limits& a = limits_from;
    const camera_limits& b = limits_to;
    limits.yaw = mix(a.yaw, b.yaw);
    limits.soft_yaw = mix(a.soft_yaw, b.soft_yaw);
    limits.pitch = mix(a.pitch, b.pitch);
    limits.soft_pitch = mix(a.soft_pitch, b.soft_pitch);
    limits.softness = a.softness + (b.softness - a.softness) * t;
    if (t >= 1.0f) limits_blend = 0.0f;
}

// ---- the station camera ------------------------------------------------------------------------------

void station_camera_mode::note_yaw(float yaw_out, float reference) {
    // Quantised to 1/65536 of a turn, then wrapped to [-pi, pi).
    const int16_t q = int16_t(int32_t((yaw_out - reference) * 10430.378f));
    // The 16-bit cast has already folded whole turns away: a difference of 4 rad gives 41721,
    // which becomes -23815 and so about -2.283 rad.
    float a = float(q) * 9.58738e-5f;
    constexpr float pi = 3.14159265f;
    if (a >= pi) a -= 2.0f * pi;
    if (a < -pi) a += 2.0f * pi;
    last_yaw = a;
}

vec2f station_camera_mode::vertical_pitch(const vec2f& pitch, const vec2f& yaw, float pitch_factor,
                                          float min_ratio, float& weight) const {
    const float o = std::fmax(std::fabs(yaw.x), std::fabs(yaw.y));
    weight = 1.0f;
    if (!(o > 0.0f) || !side_factor) return pitch;
    const float u = std::fabs(last_yaw) / o;
    // With o = 1, a last yaw of 0.5, min_ratio 0.25 and pitch_factor 2, k is 0.5 and both limits
    // shrink to a quarter. From a last yaw of 0.75 on, k stays at 0.25.
    const float k = 1.0f - std::fmin(u, 1.0f - min_ratio);
    const float scale = std::pow(k, pitch_factor);
    weight = k * k;
    return vec2f{pitch.x * scale, pitch.y * scale};
}

void station_camera_mode::update_view(vec3f& angles, const vec3f& eye, vec3f& delta) {
    camera_mode::update(angles, eye, delta);
    // The eye is the actor's own: the view swings round the gun's pivot at the rider's distance.
    correct_pivot(position, direction, eye);
}

bool station_camera_mode::io_state(archive_stream& ar, bool pivots) {
    camera_mode::io_state(ar);
    if (!pivots) {
        if (!ar.is_writer()) {
            last_yaw = 0.0f;
            side_factor = false;
            set_pivots({0, 0, 0}, {0, 0, 0}, 0.0f, 0.0f);
        }
        return !ar.failed();
    }
    io(ar, "_last_yaw", last_yaw);
    io(ar, "_side_factor", side_factor);
    io(ar, "_hpivot", hpivot);
    io(ar, "_vpivot", vpivot);
    io(ar, "_hpivot_dist", hpivot_dist);
    io(ar, "_vpivot_dist", vpivot_dist);
    return !ar.failed();
}

void station_camera_mode::correct_pivot(vec3f& pos, const vec3f& dir, const vec3f& actor) const {
    const float a = hpivot_dist, e = vpivot_dist;
    if (std::fabs(a) < 1e-7f && std::fabs(e) < 1e-7f) return;
    const float l = std::sqrt(dir.x * dir.x + dir.z * dir.z);
    // A view straight up or down has no flat heading; the zero vector avoids a division by zero.
    const vec3f h = l > 0.0f ? vec3f{dir.x / l, 0.0f, dir.z / l} : vec3f{0.0f, 0.0f, 0.0f};
    if (std::fabs(a) >= 1e-7f) {
        const float dx = hpivot.x - actor.x, dz = hpivot.z - actor.z;
        // The radius is the eye's present flat distance from the pivot; hpivot_dist only decides
        // whether this step runs. An eye 2 away from a pivot at x = 10, looking along +x, lands at
        // x = 8.
        const float d = std::sqrt(dx * dx + dz * dz);
        pos.x = hpivot.x - h.x * d;
        pos.z = hpivot.z - h.z * d;
    }
    if (std::fabs(e) >= 1e-7f) pos.y = vpivot.y + e * (h.x * dir.x + h.z * dir.z) - dir.y;
}
