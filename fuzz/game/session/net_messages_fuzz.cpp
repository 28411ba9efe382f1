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
#include "engine/shell/cengine.h"
#include "game/npc/actor/actor_sample.h"
#include "core/archive/archive_stream.h"

#include <cmath>

#include <string>
#include <utility>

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

// No socket: the session's peers are tokens, and receives come from the input.
struct input_transport final : net_transport {
    plat::net::host* create_host(const char*, uint16_t, size_t, std::string*) override {
        return reinterpret_cast<plat::net::host*>(&tokens[0]);
    }
    void destroy_host(plat::net::host*) override {}
    plat::net::peer* connect(plat::net::host*, uint32_t, uint16_t, uint32_t) override { return peer(0); }
    bool service(plat::net::host*, incoming* out) override {
        if (waiting.empty()) return false;
        *out = waiting.front();
        waiting.erase(waiting.begin());
        return true;
    }
    void disconnect_now(plat::net::peer*) override {}
    bool resolve(const char*, uint32_t*) override { return false; }
    // Whatever the session answers must be a message it may send.
    bool send(plat::net::peer* p, uint8_t type, const uint8_t*, size_t) override {
        if (!p || type >= net_msg::type_count) __builtin_trap();
        return true;
    }
    plat::net::peer* peer(size_t i) { return reinterpret_cast<plat::net::peer*>(&tokens[1 + i]); }
    void receive(plat::net::peer* from, const uint8_t* bytes, size_t n) {
        incoming e;
        e.type = 3;
        e.peer = from;
        e.ipv4 = 0x0100007F;
        e.port = 21000;
        e.packet.assign(bytes, bytes + n);
        waiting.push_back(std::move(e));
    }
    void connected(plat::net::peer* from, uint16_t port) {
        incoming e;
        e.type = 1;
        e.peer = from;
        e.ipv4 = 0x0100007F;
        e.port = port;
        e.data = net_session::connection_check();
        waiting.push_back(std::move(e));
    }
    std::vector<incoming> waiting;
    char tokens[4] = {};
};

// A level of one entity, the own player, whose records are any bytes.
struct one_entity_world final : net_entity_states {
    void sync_list(u_vector<uint16_t>& out) override {
        out.clear();
        out.push_back(10);
    }
    bool write_record(uint16_t id, const vec3f&, net_msg::writer& w) override {
        w.u16(id);
        w.u8(1);
        w.u8(0);
        return true;
    }
    bool apply(uint16_t, uint8_t, const uint8_t* bytes, uint32_t n, const vec3f&, uint32_t) override {
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < n; ++i)
            sum = uint8_t(sum + bytes[i]);
        return true;
    }
    int32_t local_player() override { return 10; }
};

// Quick-saves of a few bytes; any non-empty image applies.
struct bytes_join final : net_join_game {
    bool quick_save(u_vector32<uint8_t>& out) override {
        const uint8_t image[4] = {'D', 'E', 'Z', 'P'};
        return out.assign(image, image + 4);
    }
    bool start_map(const char*) override {
        map_started = true;
        return true;
    }
    bool apply_quick_save(const uint8_t*, size_t size) override { return size > 0; }
    bool map_started = false;
};

struct fixed_clock final : net_session::clock {
    uint32_t now = 50000;
    uint32_t now_ms() override { return now; }
};

// A session as a server with clients in slots 1 and 2, or as a client the server gave slot 2; the
// input is its peer's packets, each behind its u16 length, one a frame.
void session_receives(const std::vector<uint8_t>& b, bool server) {
    input_transport t;
    one_entity_world world;
    bytes_join game;
    fixed_clock clock;
    accept_all handler;
    net_session s;
    s.set_transport(&t);
    s.set_entity_states(&world);
    s.set_join(&game);
    s.set_clock(&clock);
    s.set_event_handler(&handler);
    const uint8_t type_before = g_engine.network;
    g_engine.network = 1;
    if (server) {
        if (!s.open(nullptr)) __builtin_trap();
        s.map_load_started("demo\\arena");
        s.level_running();
        t.connected(t.peer(1), 30001);
        t.connected(t.peer(2), 30002);
    } else {
        if (!s.open("127.0.0.1")) __builtin_trap();
        // Slot 2, no player yet, state 2 of a network game of type 1.
        const uint8_t state[] = {net_msg::slot_state, 2, 0, 0xFF, 0xFF, 0x02, 0x02, 0, 0};
        t.receive(t.peer(0), state, sizeof state);
    }
    plat::net::peer* from = server ? t.peer(1) : t.peer(0);
    size_t at = 0;
    for (int frame = 0; frame < 64; ++frame) {
        if (at + 2 <= b.size()) {
            const size_t n = size_t(b[at]) | size_t(b[at + 1]) << 8;
            at += 2;
            const size_t take = n < b.size() - at ? n : b.size() - at;
            t.receive(from, b.data() + at, take);
            at += take;
        } else if (frame > 2) {
            break;
        }
        s.poll();
        s.process_events();
        if (game.map_started) s.level_running();
        s.update_own_slot();
        s.join_step();
        s.run_due_events();
        s.prepare_sends();
        s.send_job();
        clock.now += net_session::send_interval_ms;
        if (s.slots().size() > net_session::peer_count) __builtin_trap();
    }
    s.reset(0);
    g_engine.network = type_before;
}

} // namespace

// Inputs past the message types feed the record readers that the events and values use, and the
// session's own handling of its peer's messages.
constexpr uint8_t spawn_record_input = 0xE0, item_list_input = 0xE1, server_session_input = 0xE2,
                  client_session_input = 0xE3, actor_sample_input = 0xE4;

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
    case actor_sample_input: {
        // An actor's sample as an update record carries it (the archive's flags byte put back):
        // read whole or refused, its angles always inside their clamps.
        if (b.size() > 255) break;
        std::vector<uint8_t> rec{0x10};
        rec.insert(rec.end(), b.begin(), b.end());
        ref_ptr<archive_stream> a = archive_reader_create({}, rec.data(), uint32_t(rec.size()));
        if (!a) break;
        a->mute_failures();
        actor_sample s;
        if (actor_sample::read(*a, {1.0f, 2.0f, 3.0f}, s) &&
            !(std::fabs(s.yaw) <= 3.1405928f && std::fabs(s.pitch) <= 1.5697963f))
            __builtin_trap();
        break;
    }
    case server_session_input:
    case client_session_input:
        session_receives(b, data[0] == server_session_input);
        break;
    default:
        break;
    }
    return 0;
}
