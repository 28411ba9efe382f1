#include "game/session/net/net_hit.h"

#include <cmath>
#include <cstring>

#include "core/compression/half.h"
#include "game/session/net/net_events.h"
#include "physics/world/hit_desc.h"

namespace net_hit_rec {

namespace {
float clamp100(float v) {
    return v < 0.0f ? 0.0f : v > 100.0f ? 100.0f : v;
}
} // namespace

uint16_t pack_power(float p) {
    return uint16_t(clamp100(p) / 100.0f * 65535.0f + 0.5f);
}
float unpack_power(uint16_t v) {
    return float(v) * 100.0f / 65535.0f;
}
uint16_t pack_impulse(float i) {
    return uint16_t(uint32_t(clamp100(i) / 100.0f * 1023.0f + 0.5f) & 1023u);
}
float unpack_impulse(uint16_t v) {
    return float(v & 1023u) * 100.0f / 1023.0f;
}

} // namespace net_hit_rec

using net_rec::read_u16;
using net_rec::write_u16;

namespace {

constexpr uint16_t must_live_flag = 0x200;
constexpr uint16_t no_id = 0xFFFF;

struct fields {
    uint8_t kind;
    uint16_t initiator, target;
    uint8_t bone, bone2;
    uint16_t power, impulse;
    uint8_t peer;
    bool must_live;
};

fields fields_of(const uint8_t* r) {
    fields f;
    f.kind = net_rec::kind(read_u16(r));
    f.initiator = read_u16(r + 2);
    f.target = read_u16(r + 4);
    const uint16_t bones = read_u16(r + 6);
    f.bone = uint8_t(bones & 127);
    f.bone2 = uint8_t((bones >> 7) & 127);
    f.power = read_u16(r + 10);
    const uint16_t w = read_u16(r + 12);
    f.impulse = uint16_t(w & 1023);
    f.peer = uint8_t((w >> 10) & 31);
    f.must_live = (w & 0x8000) != 0;
    return f;
}

void set_impulse(uint8_t* r, uint16_t impulse) {
    write_u16(r + 12, uint16_t((read_u16(r + 12) & ~1023u) | (impulse & 1023u)));
}

// The initiator a record means: its id, or the peer's current player when that is alive and
// another, or when the id names nothing.
uint16_t resolve_initiator(const fields& f, net_hit_world& world) {
    const bool known = f.initiator != no_id && world.exists(f.initiator);
    if (f.peer != net_hit_rec::no_peer) {
        const int32_t p = world.peer_player(f.peer);
        if (p >= 0 && (!known || (uint16_t(p) != f.initiator && world.alive(uint16_t(p)))))
            return uint16_t(p);
    }
    return known ? f.initiator : no_id;
}

bool is_hit_kind(uint8_t k) {
    return k >= 1 && k <= 4;
}

} // namespace

uint32_t net_hit_record(uint8_t out[30], uint16_t target, uint16_t initiator, const hit_desc& hit, bool kill,
                        uint8_t generation, net_hit_world& world) {
    const bool positioned = (hit.flags & hit_flag_positioned) != 0;
    const uint8_t kind = positioned ? (kill ? 4 : 3) : (kill ? 2 : 1);
    std::memset(out, 0, 30);
    write_u16(out, net_rec::header(kind, generation, 0));
    write_u16(out + 2, initiator);
    write_u16(out + 4, target);
    const uint16_t bone = hit.bone >= net_hit_rec::no_bone ? net_hit_rec::no_bone : hit.bone;
    write_u16(out + 6, uint16_t(bone | net_hit_rec::no_bone << 7 | ((hit.flags & 0x1) ? 0x4000 : 0) |
                                (positioned ? 0x8000 : 0)));
    write_u16(out + 8, uint16_t((hit.material & 63) | (hit.type & 15) << 6 |
                                (hit.attribute >= 63 ? 63 : hit.attribute) << 10));
    write_u16(out + 10, kill ? 0 : net_hit_rec::pack_power(hit.power));
    const uint16_t impulse = kind == 2 ? 0 : net_hit_rec::pack_impulse(hit.impulse);
    const uint8_t peer = initiator == no_id ? net_hit_rec::no_peer : world.peer_of(initiator);
    const bool must_live = kind == 1 && (hit.flags & must_live_flag);
    write_u16(out + 12, uint16_t(impulse | (peer & 31) << 10 | (must_live ? 0x8000 : 0)));
    if (!positioned) return 14;
    const float value = float(hit.value) / 100.0f;
    std::memcpy(out + 14, hit.point, 12);
    std::memcpy(out + 26, &value, 4);
    return 30;
}

int net_hit_check(net_event_log& log, uint32_t pending, uint8_t* record, uint8_t generation,
                  uint8_t from_peer, bool friendly_fire, net_hit_world& world) {
    // A client speaks for its own connection's player only, whatever the record says.
    if (from_peer != net_hit_rec::no_peer)
        write_u16(record + 12, uint16_t((read_u16(record + 12) & ~(31u << 10)) | (from_peer & 31u) << 10));
    const fields n = fields_of(record);
    if (!is_hit_kind(n.kind) || !world.exists(n.target)) return 1;
    const uint16_t initiator = resolve_initiator(n, world);
    const bool kill = net_hit_rec::is_kill(n.kind);
    const uint8_t type = uint8_t((read_u16(record + 8) >> 6) & 15);
    if (!kill && (net_hit_rec::unpack_power(n.power) < 0.001f || (type == 2 && !world.item_user(n.target))))
        return 1;
    const uint16_t b1 = n.bone == net_hit_rec::no_bone ? no_id : n.bone;
    const uint16_t b2 = n.bone2 == net_hit_rec::no_bone ? no_id : n.bone2;
    if (!world.takes_bones(n.target, b1, b2)) return 1;
    if (initiator == no_id) return 0;
    if (world.friendly(n.target, initiator))
        return world.item_user(n.target) && world.item_user(initiator) && friendly_fire ? 0 : 1;
    for (uint32_t i = pending; i < log.size(); ++i) {
        net_event_entry& e = log[i];
        if (!is_hit_kind(e.kind()) || e.record.size() < 14 || e.generation() != generation) continue;
        uint8_t* p = e.record.data();
        const fields o = fields_of(p);
        // A kill voids the pending hits its victim dealt that need it alive.
        if (kill && o.initiator == n.target && o.must_live) {
            write_u16(p + 4, no_id);
            continue;
        }
        if (o.target != n.target) continue;
        if (net_hit_rec::is_kill(o.kind)) return 1;
        if (resolve_initiator(o, world) != initiator) continue;
        const bool nb = n.bone != net_hit_rec::no_bone, pb = o.bone != net_hit_rec::no_bone;
        const bool n2 = n.bone2 != net_hit_rec::no_bone;
        bool match = false, takes_second = false;
        if (nb && pb && n.bone == o.bone && (!n2 || n.bone2 == o.bone2))
            match = true;
        else if (!n2 && n.bone == o.bone)
            match = true;
        else if (!n2 && o.bone2 == net_hit_rec::no_bone && nb && pb)
            match = takes_second = true;
        else if (!nb && !pb)
            match = true;
        if (!match) continue;
        if (takes_second)
            write_u16(p + 6, uint16_t((read_u16(p + 6) & ~(127u << 7)) | uint32_t(n.bone) << 7));
        const bool either_kill = kill || net_hit_rec::is_kill(o.kind);
        write_u16(p + 10, either_kill ? 0
                                      : net_hit_rec::pack_power(net_hit_rec::unpack_power(o.power) +
                                                                net_hit_rec::unpack_power(n.power)));
        const uint16_t summed = net_hit_rec::pack_impulse(net_hit_rec::unpack_impulse(o.impulse) +
                                                          net_hit_rec::unpack_impulse(n.impulse));
        set_impulse(p, either_kill && o.kind != 3 ? 0 : summed);
        if (kill) {
            const uint16_t h = read_u16(p);
            write_u16(p, uint16_t((h & ~15u) | (o.kind == 3 ? 4u : 2u)));
            e.record_kind = o.kind == 3 ? 4 : 2;
        }
        return 2;
    }
    return 0;
}

uint32_t net_hit_apply(const uint8_t* record, uint32_t size, net_hit_world& world) {
    if (size < 14) return 0;
    const fields f = fields_of(record);
    if (!is_hit_kind(f.kind) || (f.kind >= 3 && size < 30) || f.target == no_id || !world.exists(f.target))
        return 0;
    const uint16_t initiator = resolve_initiator(f, world);
    if (f.must_live && (initiator == no_id || !world.alive(initiator))) return 0;
    hit_desc h;
    h.power = net_hit_rec::unpack_power(f.power);
    h.impulse = net_hit_rec::unpack_impulse(f.impulse);
    const uint16_t bones = read_u16(record + 6);
    const uint16_t look = read_u16(record + 8);
    h.bone = f.bone == net_hit_rec::no_bone ? no_id : f.bone;
    h.material = uint16_t(look & 63);
    h.type = uint8_t((look >> 6) & 15);
    h.attribute = (look >> 10) == 63 ? no_id : uint16_t(look >> 10);
    h.flags = uint16_t(((bones & 0x4000) ? 0x1 : 0) | ((bones & 0x8000) ? hit_flag_positioned : 0) |
                       hit_flag_damage_gate | (f.must_live ? must_live_flag : 0) |
                       (net_hit_rec::is_kill(f.kind) ? hit_flag_kill : 0));
    float to[3] = {0, 0, 0}, from[3] = {0, 0, 0};
    bool has_from = false;
    if (f.kind >= 3) {
        std::memcpy(h.point, record + 14, 12);
        float value = 0;
        std::memcpy(&value, record + 26, 4);
        h.value = std::isfinite(value) && value > 0 ? uint16_t(fminf(value * 100.0f, 65535.0f)) : 0;
        std::memcpy(from, h.point, 12);
        has_from = std::isfinite(from[0]) && std::isfinite(from[1]) && std::isfinite(from[2]);
    } else if (initiator != no_id) {
        has_from = world.position(initiator, from);
    }
    if (has_from && world.position(f.target, to)) {
        const float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
        if (d[0] != 0 || d[1] != 0 || d[2] != 0) h.direction = normal16_pack(d[0], d[1], d[2]);
    }
    const hit_desc fresh;
    h.direction2 = fresh.direction;
    uint32_t n = 1;
    hit_desc second;
    if (f.bone2 != net_hit_rec::no_bone) {
        h.power *= 0.5f;
        h.impulse *= 0.5f;
        second = h;
        second.bone = f.bone2;
        n = 2;
    }
    world.apply(f.target, initiator, h);
    if (n == 2) world.apply(f.target, initiator, second);
    return n;
}
