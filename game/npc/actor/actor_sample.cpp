/*
 * Moves an actor's position, view angles and two brain words through the network stream, and
 * estimates its motion from its own recent transforms. The write and read sides go through the
 * same fields in the same order and need the same origin, because nothing in the stream marks a
 * field's place. Received samples are then blended or carried on by a factor the caller picks. The
 * motion estimate stands apart: it feeds a short history on each call and compares its two ends.
 */
#include "game/npc/actor/actor_sample.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "game/object/net_final.h"
#include "game/object/net_interpolator.h"

float actor_yaw_of(const matrix& m) {
    return net_heading_of(m);
}

// Reading stops at the first field that fails, so out may be partly filled when this returns
// false.
bool actor_sample::read(archive_stream& s, const vec3f& origin, actor_sample& out) {
    return net_read_half_pos(s, origin, out.position) && net_io_heading(s, out.yaw) &&
           net_io_pitch(s, out.pitch);
}

void actor_sample::write(const base_npc& actor, archive_stream& s, const vec3f& origin) {
    float pitch = 0.0f;
    float yaw = actor.view_angles(pitch);
    const vec3f at{actor.world.m[3][0], actor.world.m[3][1], actor.world.m[3][2]};
    net_write_half_pos(s, at, origin);
    net_io_heading(s, yaw);
    net_io_pitch(s, pitch);
}

CONSOLE_VAR(int32_t, net_log_actors, 0, 0, 1, cmd_var,
            "network: log the first actor sample each actor receives (1) or not (0)");

void base_npc::write_actor_state(archive_stream& s, const vec3f& origin) const {
    actor_sample::write(*this, s, origin);
    // Whatever brain_net_words leaves alone goes out with these starting values; both words are
    // written in every case.
    uint32_t words[2] = {0, 0xFFFF0000u};
    brain_net_words(words[0], words[1]);
    io(s, "brain0", words[0]);
    io(s, "brain1", words[1]);
}

bool base_npc::read_actor_state(archive_stream& s, const vec3f& origin, net_state& st) {
    actor_sample sample;
    // The brain words land directly in st while the rest waits in sample, so after a false return
    // st may be half updated.
    if (!actor_sample::read(s, origin, sample) || !io(s, "brain0", st.brain_words[0]) ||
        !io(s, "brain1", st.brain_words[1]))
        return false;
    st.position = sample.position;
    st.heading = sample.yaw;
    st.pitch = sample.pitch;
    if (!net_sample_seen && net_log_actors.get() != 0) {
        log_printf("* [net] actor sample: %s at (%.2f, %.2f, %.2f), yaw %.3f, pitch %.3f",
                   name.c_str() ? name.c_str() : "", sample.position.x, sample.position.y, sample.position.z,
                   sample.yaw, sample.pitch);
    }
    // Set whether or not the line was logged, so switching the variable on later prints nothing
    // for actors already heard from.
    net_sample_seen = true;
    return true;
}

namespace {

vec3f along(const vec3f& a, const vec3f& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

} // namespace

bool actor_sample::interpolate(actor_sample& out, const actor_sample& a, const actor_sample& b, float t) {
    out.position = along(a.position, b.position, t);
    out.yaw = net_interp::blend_angle(a.yaw, b.yaw, t);
    out.pitch = net_interp::blend_angle(a.pitch, b.pitch, t);
    return true;
}

// Meant for t above 1: x going from 2 to 3 with t at 1.5 gives 3.5. Holding b's angles keeps the
// view from swinging past the last known one.
bool actor_sample::extrapolate(actor_sample& out, const actor_sample& a, const actor_sample& b, float t) {
    out.position = along(a.position, b.position, t);
    out.yaw = b.yaw;
    out.pitch = b.pitch;
    return true;
}

void actor_motion_history::push(float px, float pz, float pyaw, uint32_t ms) {
    if (count == capacity) {
        // Entry 0 is the oldest. Copying upwards from it reads each entry before it is
        // overwritten.
        for (uint32_t i = 1; i < capacity; ++i) {
            x[i - 1] = x[i];
            z[i - 1] = z[i];
            yaw[i - 1] = yaw[i];
            time[i - 1] = time[i];
        }
        --count;
    }
    x[count] = px;
    z[count] = pz;
    yaw[count] = pyaw;
    time[count] = ms;
    ++count;
}

// Pitch comes from the head, but yaw comes from the body's world transform.
float base_npc::view_angles(float& pitch_out) const {
    pitch_out = head_angles.x;
    return actor_yaw_of(world);
}

bool base_npc::estimate_motion(const matrix& m, float& speed, float& direction, float& turn_rate) {
    if (!motion_history) motion_history = game_new<actor_motion_history>(16);
    actor_motion_history* h = motion_history;
    if (!h) return false;
    h->push(m.m[3][0], m.m[3][2], actor_yaw_of(m), g_engine.timer.game_ms);
    const uint32_t n = actor_motion_history::capacity;
    // The first seven calls only fill the history. Equal end times, as when game time stands
    // still, would divide by zero below. The outputs stay untouched on false.
    if (h->count < n || h->time[n - 1] == h->time[0]) return false;
    // Only the ends count, so an actor that circled back to its start reads as standing still.
    const float dx = h->x[n - 1] - h->x[0], dz = h->z[n - 1] - h->z[0];
    // The movement relative to the facing: along the right axis and along the forward axis.
    const float s = dx * m.m[0][0] + dz * m.m[0][2];
    const float f = dx * m.m[2][0] + dz * m.m[2][2];
    // Subtracting as unsigned integers stays right across a counter wrap. Seven steps of 50 ms
    // give 0.35 s, so 1.4 units read as a speed of 4.
    const float dt = float(h->time[n - 1] - h->time[0]) * 0.001f;
    speed = std::sqrt(s * s + f * f) / dt;
    // 0 is straight ahead and a quarter turn positive is along the right axis.
    direction = (s == 0.0f && f == 0.0f) ? 0.0f : std::atan2(s, f);
    // Wrapping turns 3.1 to -3.1 into 0.083 instead of -6.2.
    turn_rate = wrap_angle(h->yaw[n - 1] - h->yaw[0]) / dt;
    return true;
}
