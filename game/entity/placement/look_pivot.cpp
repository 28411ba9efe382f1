/*
 * Maintains a view frame and the limits within which the view may turn. Each frame update calls
 * compute, which takes the frame from the view angles or from the attachment, and then stores it
 * as the last frame, which the next compute may blend from. The turn functions move one angle at a
 * time under limits interpolated between start_angles and target_angles by the blend clock. A new
 * pivot has all-zero limits, so reset_angles, set_target_angles or load_state must come before
 * turning, or an axis flagged as limited is held at its base.
 */
#include "game/entity/placement/look_pivot.h"

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/attach_point.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/entities/entity_manager.h"

namespace {

constexpr float pi = 3.14159265358979f;
constexpr float border_tolerance = 0.00001f;

// Result in [-pi, pi): 3.5 becomes about -2.78.
float wrap_pi(float a) {
    return a - 2.0f * pi * std::floor((a + pi) / (2.0f * pi));
}

float clamp01(float v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

float frame_seconds() {
    return g_engine.timer.frame_seconds;
}

vec2f mix(const vec2f& a, const vec2f& b, float p) {
    return {(1.0f - p) * a.x + p * b.x, (1.0f - p) * a.y + p * b.y};
}

vec3f row(const matrix& m, int r) {
    return {m[r][0], m[r][1], m[r][2]};
}

vec3f normalised(const vec3f& v) {
    const float l = length(v);
    // A vector of almost no length, as when two opposite directions cancel in a mix, is returned
    // as it is.
    return l > 1e-12f ? v * (1.0f / l) : v;
}

// Rz(z) x Rx(x) x Ry(-y), row vectors; the identity for angles near zero.
matrix base_rotation(const vec3f& a) {
    // The test is on the squared length, so base angles of less than about 0.032 radians together
    // count as none.
    if (a.x * a.x + a.y * a.y + a.z * a.z < 0.001f) return matrix::identity();
    const float cx = std::cos(a.x), sx = std::sin(a.x);
    const float cy = std::cos(-a.y), sy = std::sin(-a.y);
    const float cz = std::cos(a.z), sz = std::sin(a.z);
    matrix rx = matrix::identity(), ry = matrix::identity(), rz = matrix::identity();
    rx[1][1] = cx, rx[1][2] = sx, rx[2][1] = -sx, rx[2][2] = cx;
    ry[0][0] = cy, ry[0][2] = -sy, ry[2][0] = sy, ry[2][2] = cy;
    rz[0][0] = cz, rz[0][1] = sz, rz[1][0] = -sz, rz[1][1] = cz;
    return matrix_mul(matrix_mul(rz, rx), ry);
}

void io_angles(archive_stream& ar, look_angles& a) {
    io(ar, "yaw", a.yaw);
    io(ar, "soft_yaw", a.soft_yaw);
    io(ar, "pitch", a.pitch);
    io(ar, "soft_pitch", a.soft_pitch);
    io(ar, "factor", a.factor);
}

// A pair of two zeros means "no limit on this axis", not "locked at 0".
bool range_set(const vec2f& r) {
    return r.x != 0.0f || r.y != 0.0f;
}

} // namespace

// ---- limits -------------------------------------------------------------------------------------

bool look_limits::io_config(archive_stream& ar, look_limits& l) {
    io(ar, "lim_yaw", l.yaw_limit);
    io(ar, "lim_pitch", l.pitch_limit);
    io(ar, "lim_roll", l.roll_limit);
    bool first = l.first_eye != 0;
    io(ar, "first_eye", first);
    io(ar, "limit_factor", l.limit_factor);
    // The limited flags are not stored but derived from the ranges just read, so they must be set
    // again whenever a range is changed by other means.
    if (!ar.is_writer()) {
        l.yaw_limited = range_set(l.yaw_limit);
        l.pitch_limited = range_set(l.pitch_limit);
        l.roll_limited = range_set(l.roll_limit);
        l.first_eye = first;
    }
    return !ar.failed();
}

bool look_limits::load_config(archive_stream& ar) {
    look_limits in = *this;
    if (!io_config(ar, in)) return false;
    *this = in;
    return true;
}

void look_limits::save_config(archive_stream& ar) const {
    // io_config takes a reference it may write through, so a const object is saved from a copy.
    look_limits out = *this;
    io_config(ar, out);
}

// ---- pivot --------------------------------------------------------------------------------------

look_pivot::look_pivot(uobject* o, const look_limits* l) : attach_offset(matrix::identity()), limits(l) {
    // limits is kept as a bare pointer: the block must outlive the pivot and its copies.
    owner.set_object(o);
}

look_pivot::~look_pivot() = default;

float look_pivot::blend_progress() const {
    const uint32_t now = g_engine.timer.game_ms;
    if (blend_finish < now) return 1.0f;
    // An empty or inverted window (a loaded one may be either) has finished: 0/0 is no progress.
    if (blend_finish <= blend_start) return 1.0f;
    // Doubles hold every 32-bit millisecond exactly, and a clock still before the start gives a
    // negative value, clamped to 0, where unsigned subtraction would wrap. Start 1000, finish
    // 3000, now 1500 gives 0.25.
    const double p = (double(now) - double(blend_start)) / (double(blend_finish) - double(blend_start));
    return clamp01(float(p));
}

look_angles look_pivot::current_angles() const {
    const float p = blend_progress();
    look_angles a;
    a.pitch = mix(start_angles.pitch, target_angles.pitch, p);
    a.yaw = mix(start_angles.yaw, target_angles.yaw, p);
    a.soft_pitch = mix(start_angles.soft_pitch, target_angles.soft_pitch, p);
    a.soft_yaw = mix(start_angles.soft_yaw, target_angles.soft_yaw, p);
    a.factor = (1.0f - p) * start_angles.factor + p * target_angles.factor;
    return a;
}

float look_pivot::current_factor() const {
    const float p = blend_progress();
    return (1.0f - p) * start_angles.factor + p * target_angles.factor;
}

void look_pivot::set_target_angles(const vec2f& yaw, const vec2f& soft_yaw, const vec2f& pitch,
                                   const vec2f& soft_pitch, float factor, float blend_seconds) {
    if (blend_seconds >= 0.001f) {
        // Must run before the times and the target are overwritten, since it reads them. A blend
        // interrupted halfway from -1 to -2 thus goes on from -1.5 without a jump.
        start_angles = current_angles();
        blend_start = g_engine.timer.game_ms;
        // Longer than the clock can count is as good as for ever: the finish stays on the clock
        // (short of the saved "for ever" value) instead of wrapping round to before the start.
        const double room = double(0xFFFFFFFEu - blend_start);
        blend_finish = blend_start + uint32_t(std::fmin(double(blend_seconds) * 1000.0, room));
    } else {
        // Too short, zero or negative times end here: with both times 0 the progress is 1 and the
        // target applies at once.
        start_angles = look_angles{};
        blend_start = blend_finish = 0;
    }
    target_angles.yaw = yaw;
    target_angles.soft_yaw = soft_yaw;
    target_angles.pitch = pitch;
    target_angles.soft_pitch = soft_pitch;
    // A negative factor asks for the configured one.
    target_angles.factor = factor >= 0.0f ? factor : (limits ? limits->limit_factor : 0.0f);
}

void look_pivot::reset_angles() {
    const look_limits none;
    const look_limits& l = limits ? *limits : none;
    // The soft ranges equal the hard ones, so the soft zones have no width and the slow-down in
    // turn does not occur.
    set_target_angles(l.yaw_limit, l.yaw_limit, l.pitch_limit, l.pitch_limit, l.limit_factor, -1.0f);
}

void look_pivot::turn(float& angle, float& speed, float base, float step, const vec2f& hard,
                      const vec2f& soft, bool limited) const {
    // Limits are compared relative to base and on the short way round, so whole extra turns in
    // angle are dropped.
    float a = wrap_pi(angle - base);
    float move = step;
    if (limited) {
        bool soft_on = current_factor() > 0.0f;
        if (soft.x * soft.x + soft.y * soft.y < 0.001f) soft_on = false;
        const float lo = std::fmin(hard.x, hard.y), hi = std::fmax(hard.x, hard.y);
        const bool below = a<lo - border_tolerance, above = a> hi + border_tolerance;
        // Only motion further outward is stopped; a view outside its border may still turn back
        // in.
        if ((below && speed <= 0.0f) || (above && speed >= 0.0f)) {
            speed = 0.0f;
            move = 0.0f;
        } else if (soft_on && (a < soft.x - border_tolerance || a > soft.y + border_tolerance)) {
            const float dmin = std::fabs(wrap_pi(hard.x - a)), dmax = std::fabs(wrap_pi(hard.y - a));
            // The mean width of the two soft zones, as the differences have opposite signs: hard
            // (-1, 1) and soft (-0.6, 0.8) give |-0.4 - 0.2| / 2 = 0.3.
            const float gap = std::fabs((hard.x - soft.x) - (hard.y - soft.y)) * 0.5f;
            // Soft zones of no width leave nothing to slow down over (and nothing to divide by).
            if (gap > 1e-6f) {
                const float factor = current_factor();
                // Only motion toward the nearer border is slowed. With a gap of 0.3, a view 0.15
                // from the border and factor 2, the move shrinks to 0.5 squared, a quarter.
                if (dmin < dmax && speed < 0.0f) move *= std::pow(dmin / gap, factor);
                if (dmin > dmax && speed > 0.0f) move *= std::pow(dmax / gap, factor);
            }
        }
        const float free = a + move * speed;
        const float clamped = free < lo ? lo : free > hi ? hi : free;
        if (soft_on) {
            // With soft limits an overshoot is not cut off but drawn back by the frame time's
            // share: at -1.5 with the border at -1, a frame of 0.02 s gives -1.49. Inside the
            // borders free and clamped are equal and nothing changes.
            const float t = clamp01(frame_seconds());
            a = (1.0f - t) * free + t * clamped;
        } else {
            a = clamped;
        }
    } else {
        a += move * speed;
    }
    angle = base + a;
    // The decay uses the full step, not the slowed move: a step of 0.1 keeps 90 percent of the
    // speed, a step of 1 or more stops it. The cut below ends the tail of tiny speeds.
    speed *= clamp01(1.0f - step);
    if (std::fabs(speed) < 0.00001f) speed = 0.0f;
}

// Without a limits block the axis turns freely, whatever the angles hold.
void look_pivot::turn_pitch(float& angle, float& speed, float base, float step) {
    const look_angles a = current_angles();
    turn(angle, speed, base, step, a.pitch, a.soft_pitch, limits && limits->pitch_limited);
}

void look_pivot::turn_yaw(float& angle, float& speed, float base, float step) {
    const look_angles a = current_angles();
    turn(angle, speed, base, step, a.yaw, a.soft_yaw, limits && limits->yaw_limited);
}

bool look_pivot::compute(const vec3f& angles, const vec3f& at, const vec3f& base_angles) {
    matrix e;
    matrix::set_euler(e, angles.x, angles.y, angles.z);
    matrix m = matrix_mul(base_rotation(base_angles), e);
    m[3][0] = at.x, m[3][1] = at.y, m[3][2] = at.z, m[3][3] = 1.0f;

    const uobject* target = attach_entity.get<uobject>();
    if (!target) {
        direction = row(m, 2);
        normal = row(m, 1);
        position = at;
        return true;
    }
    // Placed like a child attached at the point: offset x point x the entity's world matrix.
    matrix placed = attach_offset;
    if (attach_point != 0xFFFF) {
        matrix point;
        const skeleton_instance* s = target->model ? target->model->get_skeleton() : nullptr;
        // Leaves before use_rotation is stepped, so a failed call changes neither the weight nor
        // the frame.
        if (!attach_point_xform(s, attach_point, point)) return false;
        placed = matrix_mul(placed, point);
    }
    placed = matrix_mul(placed, target->world);

    // The weight moves by use_rotation_speed per second and stops exactly at its target; a frame
    // longer than a second counts as one second.
    const float step = use_rotation_speed * clamp01(frame_seconds());
    if (use_rotation < use_rotation_target)
        use_rotation = std::fmin(use_rotation + step, use_rotation_target);
    else
        use_rotation = std::fmax(use_rotation - step, use_rotation_target);

    // While the weight heads for a non-zero target, the mix starts from the last frame's
    // direction, so a weight of 0.1 closes a tenth of the remaining difference at each update and
    // the view angles play no part. With a target of 0 it starts from the view angles, to which
    // the direction returns as the weight runs out.
    const bool keep_last = use_rotation_target != 0.0f;
    const vec3f d0 = keep_last ? last_direction : row(m, 2);
    const vec3f n0 = keep_last ? last_normal : row(m, 1);
    direction = normalised(d0 + (row(placed, 2) - d0) * use_rotation);
    normal = normalised(n0 + (row(placed, 1) - n0) * use_rotation);
    // An attached pivot takes its position wholly from the attachment; at is ignored and the
    // weight does not apply.
    position = row(placed, 3);
    return true;
}

bool look_pivot::update(const vec3f& angles, const vec3f& at, const vec3f& base_angles) {
    const bool ok = compute(angles, at, base_angles);
    // Done even when compute failed; the last frame then equals the unchanged current one.
    last_position = position;
    last_direction = direction;
    last_normal = normal;
    return ok;
}

void look_pivot::copy_from(const look_pivot& other, bool all) {
    position = other.position;
    direction = other.direction;
    normal = other.normal;
    // Even with all, the last frame, the limits, the blend and the owner stay this pivot's own.
    if (!all) return;
    attach_offset = other.attach_offset;
    attach_entity = other.attach_entity;
    attach_point = other.attach_point;
    use_rotation = other.use_rotation;
    use_rotation_target = other.use_rotation_target;
    use_rotation_speed = other.use_rotation_speed;
}

bool look_pivot::io_state(archive_stream& ar, look_pivot& p) {
    const bool writing = ar.is_writer();
    const uint32_t now = g_engine.timer.game_ms;
    io(ar, "_position", p.position);
    io(ar, "_direction", p.direction);
    io(ar, "_normal", p.normal);
    io(ar, "_last_p", p.last_position);
    io(ar, "_last_d", p.last_direction);
    io(ar, "_last_n", p.last_normal);
    io(ar, "_att_offset", p.attach_offset);
    const uobject* target = writing ? p.attach_entity.get<uobject>() : nullptr;
    uint16_t id = target ? target->id : uint16_t(0xFFFF);
    io(ar, "_att_entity", id);
    if (!writing) {
        p.attach_entity.reset();
        p.attach_point = 0xFFFF;
        // The entity must already be registered when the state is loaded; otherwise the link stays
        // empty and the pivot is free.
        if (id != 0xFFFF && g_entity_manager) p.attach_entity = g_entity_manager->get_by_id(id);
        target = p.attach_entity.get<uobject>();
    }
    // Tests the stored id rather than the target, so the point's value is read even when the
    // entity was not found, and reading asks for the same fields as writing.
    if (id != 0xFFFF) io_attach_point(ar, 0, "_att_attp_id", p.attach_point, target);
    io(ar, "_use_rotation", p.use_rotation);
    io(ar, "_use_rotation_target", p.use_rotation_target);
    io(ar, "_use_rotation_speed", p.use_rotation_speed);
    io(ar, "blend_start", io_time_age(p.blend_start, now));
    io(ar, "blend_finish", io_time_age(p.blend_finish, now));
    io_angles(ar, p.target_angles);
    // The start angles matter while a blend runs, and only then are they stored.
    if (!writing) p.start_angles = look_angles{};
    // Both sides decide from the blend times whether start angles are present, so those times must
    // be handled first.
    if (p.blend_progress() < 0.99999f) io_angles(ar, p.start_angles);
    return !ar.failed();
}

void look_pivot::save_state(archive_stream& ar) const {
    look_pivot out(*this);
    io_state(ar, out);
}

bool look_pivot::load_state(archive_stream& ar) {
    look_pivot in(*this);
    if (!io_state(ar, in)) return false;
    *this = in;
    return true;
}
