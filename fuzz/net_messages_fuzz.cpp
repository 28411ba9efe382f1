// Session messages come from any peer: every payload reader must refuse or read a packet of any
// bytes without touching a byte outside it, and what it accepts must write back to the same bytes.
// The first byte is the message type, as on the wire.
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/session/net/event_records.h"
#include "game/session/net/net_events.h"
#include "game/session/net/net_messages.h"
#include "game/session/net/net_session.h"
#include "game/session/net/net_update.h"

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

// Takes every record it is asked about, so the whole run is framed, timed and logged.
struct accept_all final : net_event_handler {
    verdict check(net_event_log&, uint8_t*, uint32_t, uint32_t) override { return accept; }
    void execute(const net_event_entry& e) override {
        if (e.record.size() < 2) __builtin_trap();
    }
};

// An events message decoded by a server (from slot 1) and by a client, then run and pruned: once
// with a handler that takes everything, once with the game's checks and handlers (over no
// entities, so every lookup misses).
void decode_events(const std::vector<uint8_t>& b) {
    accept_all all;
    for (net_event_handler* hp : {static_cast<net_event_handler*>(&all), &net_game_event_handler()})
        for (bool client : {false, true}) {
            net_event_handler& h = *hp;
            net_event_log log;
            net_decode_context c;
            c.client = client;
            c.from_slot = 1;
            c.now = 1000;
            c.transit_ms = 20;
            c.handler = &h;
            log.decode(b.data(), b.size(), c);
            for (uint32_t i = 0; i < log.size(); ++i)
                if (log[i].record.size() != net_rec::record_length(log[i].record.data())) __builtin_trap();
            uint16_t own = 0;
            log.run_due(2000, 0, client ? nullptr : &own, &h);
            log.prune(&own, 1);
        }
}

} // namespace

// Inputs past the message types feed the record readers that the events and values use.
constexpr uint8_t spawn_record_input = 0xE0, item_list_input = 0xE1;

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
        if (!h.read(r)) break;
        net_msg::position_record p;
        if (h.slot != 31 && !p.read(r, h.origin)) break;
        if (h.slot == 0) r.u32();
        net_entity_record rec;
        while (r.left() > 0 && rec.read(r))
            if (rec.bytes + rec.size > b.data() + b.size()) __builtin_trap();
        break;
    }
    case net_msg::events:
        decode_events(b);
        break;
    case net_msg::qsave: {
        net_msg::reader r(b.data(), b.size());
        net_msg::qsave_msg m;
        if (!m.read(r)) break;
        if (m.save + m.save_size > b.data() + b.size() || m.slot_count > net_msg::qsave_msg::max_slots)
            __builtin_trap();
        for (uint32_t i = 0; i < m.slot_count; ++i)
            for (uint32_t v = 0; v < m.slots[i].value_count; ++v)
                (void)m.slots[i].value(v);
        for (uint32_t t = 0; t < m.team_count && t < net_msg::qsave_msg::max_teams; ++t)
            for (uint32_t v = 0; v < m.teams[t].value_count; ++v)
                (void)m.teams[t].value(v);
        break;
    }
    case spawn_record_input: {
        // A spawn record's header, then what the packet holds after it.
        if (b.size() < 2) break;
        net_msg::reader r(b.data() + 2, b.size() - 2);
        u_vector32<uint8_t> rec;
        const bool ok = read_spawn_record(uint16_t(b[0] | (b[1] << 8)), r, rec);
        if (ok != (rec.size() != 0) || (ok && rec.size() != 14 && rec.size() != 30)) __builtin_trap();
        break;
    }
    case item_list_input: {
        net_msg::reader r(b.data(), b.size());
        u_vector<uint64_t> items;
        if (read_item_list(r, items) && uint64_t(items.size()) * 8 + 4 > b.size()) __builtin_trap();
        break;
    }
    default:
        break;
    }
    return 0;
}
