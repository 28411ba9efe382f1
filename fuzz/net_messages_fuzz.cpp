// Session messages come from any peer: every payload reader must refuse or read a packet of any
// bytes without touching a byte outside it, and what it accepts must write back to the same bytes.
// The first byte is the message type, as on the wire.
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/session/net/net_messages.h"

namespace {

template <class Msg> void round_trip(const std::vector<uint8_t>& b) {
    net_msg::reader r(b.data(), b.size());
    Msg m;
    if (!m.read(r)) return;
    u_vector32<uint8_t> out;
    net_msg::writer w(out);
    m.write(w);
    if (out.size() != b.size() || std::memcmp(out.data(), b.data(), b.size()) != 0) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    // An exact-size copy, so a read past the packet is caught.
    const std::vector<uint8_t> b(data + 1, data + size);
    switch (data[0]) {
    case net_msg::slot_state:
        round_trip<net_msg::slot_state_msg>(b);
        break;
    case net_msg::map:
        round_trip<net_msg::map_msg>(b);
        break;
    case net_msg::peer_address:
        round_trip<net_msg::peer_address_msg>(b);
        break;
    case net_msg::slot_values: {
        net_msg::reader r(b.data(), b.size());
        net_msg::slot_values_msg m;
        if (m.read(r))
            for (uint32_t i = 0; i < m.count; ++i)
                (void)m.pair(i);
        break;
    }
    case net_msg::slot_value:
    case net_msg::team_value:
        round_trip<net_msg::one_value_msg>(b);
        break;
    case net_msg::your_team:
        round_trip<net_msg::your_team_msg>(b);
        break;
    case net_msg::slot_name:
        round_trip<net_msg::slot_name_msg>(b);
        break;
    case net_msg::own_values: {
        net_msg::reader r(b.data(), b.size());
        net_msg::own_values_msg m;
        if (m.read(r))
            for (uint32_t i = 0; i < m.count; ++i)
                (void)m.pair(i);
        break;
    }
    case net_msg::ready:
        round_trip<net_msg::ready_msg>(b);
        break;
    case net_msg::team_request:
        round_trip<net_msg::team_request_msg>(b);
        break;
    case net_msg::update: {
        net_msg::reader r(b.data(), b.size());
        net_msg::update_head h;
        if (!h.read(r) || h.slot == 31) break;
        net_msg::position_record p;
        p.read(r, h.origin);
        break;
    }
    default:
        break;
    }
    return 0;
}
