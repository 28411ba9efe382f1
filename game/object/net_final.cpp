#include "game/object/net_final.h"

#include <cmath>

#include "core/compression/half.h"
#include "core/log/log.h"
#include "game/object/net_interpolator.h"

namespace {
constexpr float heading_limit = 3.1405928f, heading_range = 3.1425927f;
constexpr float pitch_limit = 1.5697963f, pitch_range = 1.5717964f;

float clamp(float v, float lo, float hi) {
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

void net_write_half_pos(archive_stream& s, const vec3f& position, const vec3f& origin) {
    s.write_u16(0, "x", float_to_half(position.x - origin.x));
    s.write_u16(0, "y", float_to_half(position.y - origin.y));
    s.write_u16(0, "z", float_to_half(position.z - origin.z));
}

bool net_read_half_pos(archive_stream& s, const vec3f& origin, vec3f& out) {
    uint16_t h[3];
    if (!s.read_u16(0, "x", h[0]) || !s.read_u16(0, "y", h[1]) || !s.read_u16(0, "z", h[2])) return false;
    out = {origin.x + half_to_float(h[0]), origin.y + half_to_float(h[1]), origin.z + half_to_float(h[2])};
    return true;
}

float net_heading_of(const matrix& w) {
    // A forward axis that points straight up or down has no heading of its own: the side axis
    // gives it. Vertical is judged by how little of side and up is left in y.
    const float sy = w.m[0][1], uy = w.m[1][1];
    if (std::sqrt(sy * sy + uy * uy) <= 1.9073486e-6f) return std::atan2(-w.m[0][2], w.m[0][0]);
    return std::atan2(w.m[2][0], w.m[2][2]);
}

void net_write_heading(archive_stream& s, float heading) {
    s.write_fp32_q8(0, "heading", clamp(heading, -heading_limit, heading_limit), -heading_range,
                    heading_range);
}

bool net_read_heading(archive_stream& s, float& heading) {
    uint8_t b = 0;
    if (!s.read_u8(0, "heading", b)) return false;
    heading = clamp(float(b) * 6.2851855f / 255.0f - heading_range, -heading_limit, heading_limit);
    return true;
}

void net_write_heading_pitch(archive_stream& s, float heading, float pitch) {
    net_write_heading(s, heading);
    s.write_fp32_q8(0, "pitch", clamp(pitch, -pitch_limit, pitch_limit), -pitch_range, pitch_range);
}

bool net_read_heading_pitch(archive_stream& s, float& heading, float& pitch) {
    uint8_t b = 0;
    if (!net_read_heading(s, heading) || !s.read_u8(0, "pitch", b)) return false;
    pitch = clamp(float(b) * 3.1435927f / 255.0f - pitch_range, -pitch_limit, pitch_limit);
    return true;
}

void net_write_progress(archive_stream& s, float value) {
    s.write_fp32_q8(0, "value", clamp(value, 0.0f, 1.0f), -0.001f, 1.001f);
}

bool net_read_progress(archive_stream& s, float& value) {
    uint8_t b = 0;
    if (!s.read_u8(0, "value", b)) return false;
    value = clamp(float(b) * 1.002f / 255.0f - 0.001f, 0.0f, 1.0f);
    return true;
}

void net_write_player_values(archive_stream& s, float luminosity, float health) {
    s.write_fp32_q8(0, "luminosity", clamp(luminosity, 0.0f, 10.0f), -0.001f, 10.001f);
    s.write_fp32_q8(0, "health", clamp(health, 0.0f, 1.0f), -0.001f, 1.001f);
}

bool net_read_player_values(archive_stream& s, float& luminosity, float& health) {
    uint8_t l = 0, h = 0;
    if (!s.read_u8(0, "luminosity", l) || !s.read_u8(0, "health", h)) return false;
    luminosity = clamp(float(l) * 10.002f / 255.0f - 0.001f, 0.0f, 10.0f);
    health = clamp(float(h) * 1.002f / 255.0f - 0.001f, 0.0f, 1.0f);
    return true;
}

bool net_file_state(uobject& o, net_kind k, const net_state& st, uint32_t age) {
    // The interpolator is made once, of the class's kind, and reused for every later state.
    if (!o.net_interp) {
        o.net_interp = make_net_interpolator(k);
        if (!o.net_interp) {
            log_printf("!G %s: out of memory for the replicated-state history",
                       o.name.c_str() ? o.name.c_str() : "");
            return false;
        }
    }
    const uint32_t now = net_interpolator::clock();
    return o.net_interp->push_net_state(st, now - age, now);
}
