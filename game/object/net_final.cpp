/*
 * Reads and writes replicated state through an archive stream, with the same function for both
 * directions, so writer and reader go through the fields in the same order. net_io_state picks the
 * fields by kind and leaves the packing to the half-float and one-byte helpers; net_file_state
 * puts a state into the object's interpolator history. Positions travel as offsets from an origin,
 * so both ends must pass the same one.
 */
#include "game/object/net_final.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/compression/half.h"
#include "core/log/log.h"
#include "game/object/net_interpolator.h"

namespace {
constexpr float heading_limit = 3.1405928f, heading_range = 3.1425927f;
constexpr float pitch_limit = 1.5697963f, pitch_range = 1.5717964f;

float clamp(float v, float lo, float hi) {
    // A NaN fails the first comparison and comes out as lo, which keeps the conversion to a byte
    // in range.
    return v >= lo ? (v <= hi ? v : hi) : lo;
}
} // namespace

const char* net_kind_name(net_kind k) {
    switch (k) {
    case net_kind::position:
        return "position";
    case net_kind::item:
        return "item";
    case net_kind::actor:
        return "actor";
    case net_kind::player:
        return "player";
    case net_kind::progress:
        return "progress";
    case net_kind::mine:
        return "mine";
    }
    return "?";
}

bool net_io_half_pos(archive_stream& s, const vec3f& origin, vec3f& position) {
    uint16_t h[3] = {0, 0, 0};
    if (s.is_writer()) {
        h[0] = float_to_half(position.x - origin.x);
        h[1] = float_to_half(position.y - origin.y);
        h[2] = float_to_half(position.z - origin.z);
    }
    if (!io(s, "x", h[0]) || !io(s, "y", h[1]) || !io(s, "z", h[2])) return false;
    // Assigned after all three reads have succeeded, so a failed read leaves the caller's position
    // as it was.
    if (!s.is_writer())
        position = {origin.x + half_to_float(h[0]), origin.y + half_to_float(h[1]),
                    origin.z + half_to_float(h[2])};
    return true;
}

void net_write_half_pos(archive_stream& s, const vec3f& position, const vec3f& origin) {
    vec3f p = position;
    net_io_half_pos(s, origin, p);
}

bool net_read_half_pos(archive_stream& s, const vec3f& origin, vec3f& out) {
    return net_io_half_pos(s, origin, out);
}

float net_heading_of(const matrix& w) {
    // A forward axis that points straight up or down has no heading of its own: the side axis
    // gives it. Vertical is judged by how little of side and up is left in y.
    const float sy = w.m[0][1], uy = w.m[1][1];
    if (std::sqrt(sy * sy + uy * uy) <= 1.9073486e-6f) return std::atan2(-w.m[0][2], w.m[0][0]);
    return std::atan2(w.m[2][0], w.m[2][2]);
}

namespace {

// One byte over [min, max]: clamped to [lo, hi] and quantised (truncating v x 255 + 0.5) on the way
// out; on the way in decoded with the span the peers have always used, then clamped again.
bool io_clamped_q8(archive_stream& s, const char* name, float& v, float lo, float hi, float min, float max,
                   float span) {
    uint8_t b = 0;
    // The range is a little wider than the clamp limits, so both ends survive the trip: health 1
    // gives 1.001 / 1.002 x 255 + 0.5 = 255.2, hence byte 255, which decodes to about 1.001 and is
    // clamped back to 1.
    if (s.is_writer()) b = uint8_t((clamp(v, lo, hi) - min) / (max - min) * 255.0f + 0.5f);
    if (!io(s, name, b)) return false;
    if (!s.is_writer()) v = clamp(float(b) * span / 255.0f + min, lo, hi);
    return true;
}

} // namespace

bool net_io_heading(archive_stream& s, float& heading) {
    return io_clamped_q8(s, "heading", heading, -heading_limit, heading_limit, -heading_range, heading_range,
                         6.2851855f);
}

bool net_io_pitch(archive_stream& s, float& pitch) {
    return io_clamped_q8(s, "pitch", pitch, -pitch_limit, pitch_limit, -pitch_range, pitch_range, 3.1435927f);
}

bool net_io_progress(archive_stream& s, float& value) {
    return io_clamped_q8(s, "value", value, 0.0f, 1.0f, -0.001f, 1.001f, 1.002f);
}

bool net_io_player_values(archive_stream& s, float& luminosity, float& health) {
    return io_clamped_q8(s, "luminosity", luminosity, 0.0f, 10.0f, -0.001f, 10.001f, 10.002f) &&
           io_clamped_q8(s, "health", health, 0.0f, 1.0f, -0.001f, 1.001f, 1.002f);
}

bool net_io_state(archive_stream& s, net_kind k, const vec3f& origin, net_state& st) {
    // Progress leaves before the position is touched. For the other kinds the order below is the
    // stream format; when a read fails, fields read before it have already been overwritten in st.
    if (k == net_kind::progress) return net_io_progress(s, st.value);
    if (!net_io_half_pos(s, origin, st.position)) return false;
    const bool actor = k == net_kind::actor, player = k == net_kind::player;
    if ((k == net_kind::mine || actor || player) && !net_io_heading(s, st.heading)) return false;
    if ((actor || player) && !net_io_pitch(s, st.pitch)) return false;
    if (actor && (!io(s, "brain0", st.brain_words[0]) || !io(s, "brain1", st.brain_words[1]))) return false;
    if (player && (!net_io_player_values(s, st.luminosity, st.health) || !io(s, "packed", st.packed_word) ||
                   !io(s, "inventory", st.inventory_byte)))
        return false;
    return true;
}

bool net_file_state(uobject& o, net_kind k, const net_state& st, uint32_t age) {
    // The interpolator is made once, of the class's kind, and reused for every later state.
    if (!o.net_interp) {
        o.net_interp = make_net_interpolator(k);
        // On failure the pointer stays null, so the next state tries again.
        if (!o.net_interp) {
            log_printf("!G %s: out of memory for the replicated-state history",
                       o.name.c_str() ? o.name.c_str() : "");
            return false;
        }
    }
    const uint32_t now = net_interpolator::clock();
    // The state is filed under its own time, not the present one: with the clock at 1000 and an
    // age of 40 that is 960, and 1000 goes along as the current time.
    return o.net_interp->push_net_state(st, now - age, now);
}
