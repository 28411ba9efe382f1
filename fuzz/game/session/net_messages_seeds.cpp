// Writes the seed inputs of the session messages fuzz target: one packet of each type the readers
// take, made by the writers, behind its type byte.
#include <cstring>
#include <string>
#include <vector>

#include "game/session/net/net_entity_events.h"
#include "game/session/net/net_events.h"
#include "vs/u_vs_core/vs_block.h"
#include "game/session/net/net_messages.h"
#include "fuzz/seed_file.h"

namespace {

// Packets in the order a session's peer sends them, each behind its u16 length, as the session
// inputs read them.
struct framed {
    std::vector<uint8_t> bytes;
    void add(const uint8_t* p, size_t n) {
        bytes.push_back(uint8_t(n));
        bytes.push_back(uint8_t(n >> 8));
        bytes.insert(bytes.end(), p, p + n);
    }
};

template <class Msg>
bool seed(const std::string& dir, const char* name, uint8_t type, const Msg& m, framed* session = nullptr) {
    u_vector32<uint8_t> out;
    net_msg::writer w(out);
    w.u8(type);
    m.write(w);
    if (session && w.ok()) session->add(out.data(), out.size());
    return w.ok() && seed_file::write(dir, name, out.data(), out.size());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    net_msg::slot_state_msg s;
    s.slot = 2;
    s.entity_id = 10;
    s.state = 5;
    s.team = 1;
    s.difficulty = 1;
    s.game_type = 1;
    net_msg::map_msg m;
    m.name = "demo\\arena";
    net_msg::peer_address_msg a;
    a.slot = 3;
    a.connect = true;
    a.ipv4 = 0x0100007F;
    a.port = 21000;
    const net_msg::value_pair pairs[2] = {{0, 1}, {4, 99}};
    net_msg::slot_values_msg v;
    v.slot = 1;
    v.pairs = pairs;
    v.count = 2;
    net_msg::own_values_msg o;
    o.pairs = pairs;
    o.count = 2;
    net_msg::one_value_msg one;
    one.owner = 1;
    one.index = 4;
    one.value = 7;
    net_msg::your_team_msg t;
    t.team = 2;
    net_msg::slot_name_msg n;
    n.name = "noname";
    n.slot = 1;
    net_msg::ready_msg r;
    r.slot = 1;
    net_msg::team_request_msg q;
    q.slot = 1;
    q.team = 2;
    framed runs[2];
    framed *const to_server = &runs[0], *const to_client = &runs[1];
    bool ok = seed(dir, "slot_state", net_msg::slot_state, s, to_client) &&
              seed(dir, "map", net_msg::map, m, to_client) &&
              seed(dir, "peer_address", net_msg::peer_address, a, to_client) &&
              seed(dir, "slot_values", net_msg::slot_values, v, to_client) &&
              seed(dir, "own_values", net_msg::own_values, o, to_server) &&
              seed(dir, "slot_value", net_msg::slot_value, one, to_client) &&
              seed(dir, "your_team", net_msg::your_team, t, to_client) &&
              seed(dir, "slot_name", net_msg::slot_name, n, to_server) &&
              seed(dir, "ready", net_msg::ready, r, to_server) &&
              seed(dir, "team_request", net_msg::team_request, q, to_server);
    // An update with a slot's position record.
    u_vector32<uint8_t> out;
    net_msg::writer w(out);
    w.u8(net_msg::update);
    net_msg::update_head h;
    h.origin = {1, 2, 3};
    h.generation = 3;
    h.slot = 1;
    h.write(w);
    net_msg::position_record p;
    p.position = {4, 2, 3};
    p.entity_id = 10;
    p.write(w, h.origin);
    ok = ok && seed_file::write(dir, "update", out.data(), out.size());
    to_client->add(out.data(), out.size());

    // A quick-save with two slots and a team.
    out.clear();
    net_msg::writer qw(out);
    qw.u8(net_msg::qsave);
    const uint8_t image[4] = {'D', 'E', 'Z', 'P'};
    net_msg::write_qsave_head(qw, 3, 90000, image, 4);
    net_msg::write_qsave_count(qw, 2);
    const uint32_t values[2] = {7, 9};
    for (int i = 0; i < 2; ++i) {
        net_msg::qsave_slot slot;
        slot.name = i ? "guest" : "host";
        slot.entity_id = int16_t(i ? -1 : 10);
        slot.flags = 4u << 16;
        slot.value_count = 2;
        net_msg::write_qsave_slot(qw, slot, values);
    }
    net_msg::write_qsave_count(qw, 1);
    net_msg::write_qsave_team(qw, "red", values, 2);
    ok = ok && seed_file::write(dir, "qsave", out.data(), out.size());
    to_client->add(out.data(), out.size());

    // An events message: a filler, then one record of every kind, as their senders frame them.
    out.clear();
    net_msg::writer ew(out);
    ew.u8(net_msg::events);
    ew.u16(net_rec::filler_bit);
    for (uint8_t kind = 0; kind < 16; ++kind) {
        uint8_t rec[64] = {};
        net_rec::write_u16(rec, net_rec::header(kind, 3, 10));
        if (kind == 5 || kind == 6) rec[8] = 2; // two entries
        if (kind == 7) rec[8] = 2 << 3;         // two ids
        if (kind == 8) rec[4] = 3;              // three ids
        if (kind == 14) rec[3] = 5;             // five letters
        ew.bytes(rec, net_rec::record_length(rec));
    }
    ok = ok && seed_file::write(dir, "events", out.data(), out.size());

    // The entity events as their writers make them, one message.
    out.clear();
    net_msg::writer rw(out);
    rw.u8(net_msg::events);
    const vs_block_ref block{20, 0, 1};
    uint8_t signal[net_signal_rec::size];
    net_signal_rec::write(signal, 77, 20, 0, true, 3);
    uint8_t action[net_action_rec::size];
    net_action_rec::write(action, 10, 13, 2, 0, 3);
    net_throw_rec::throw_t throw_of;
    throw_of.thrower = 10;
    throw_of.thrown = 14;
    throw_of.speed = 8;
    uint8_t thrown[net_throw_rec::size];
    net_throw_rec::write(thrown, throw_of, 3);
    uint8_t call11[net_call_rec::entity_size], call12[net_call_rec::plain_size],
        call13[net_call_rec::bytes_size];
    net_call_rec::write_entity(call11, 10, block, true, 3);
    net_call_rec::write_plain(call12, block, 3);
    net_call_rec::write_bytes(call13, block, 1, 2, 3, 3);
    const uint32_t fields[10] = {1, 2, 3, 4, 5, 6, 7, 0, 1, 2};
    uint8_t part[net_part_rec::size];
    net_part_rec::write(part, 11, 10, fields, 3);
    const uint16_t ids[2] = {300, 301};
    uint8_t blob[16];
    const uint32_t blob_size = net_blob_rec::write(blob, 0xCAFE, 9, 1, ids, 2, 3);
    const uint16_t triples[3][3] = {{6, 301, 300}, {5, 300, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF}};
    net_spawn_rec::spawn_t s5;
    s5.source = 5;
    s5.block = &block;
    u_vector32<uint8_t> tree_spawn;
    ok = ok && net_spawn_rec::write(tree_spawn, true, s5, triples, 3, 3);
    rw.bytes(signal, sizeof signal);
    rw.bytes(tree_spawn.data(), tree_spawn.size());
    rw.bytes(blob, blob_size);
    rw.bytes(action, sizeof action);
    rw.bytes(thrown, sizeof thrown);
    rw.bytes(call11, sizeof call11);
    rw.bytes(call12, sizeof call12);
    rw.bytes(call13, sizeof call13);
    rw.bytes(part, sizeof part);
    ok = ok && rw.ok() && seed_file::write(dir, "entity_events", out.data(), out.size());
    to_server->add(out.data(), out.size());
    to_client->add(out.data(), out.size());

    // The session's own handling: what a client sends its server and what a server sends a
    // client, each a run of the packets above behind the session input's selector.
    std::vector<uint8_t> to_server_seed = {0xE2}, to_client_seed = {0xE3};
    to_server_seed.insert(to_server_seed.end(), to_server->bytes.begin(), to_server->bytes.end());
    to_client_seed.insert(to_client_seed.end(), to_client->bytes.begin(), to_client->bytes.end());
    ok = ok && seed_file::write(dir, "session_server", to_server_seed) &&
         seed_file::write(dir, "session_client", to_client_seed);

    // The record readers' inputs: a long spawn record and a two-item list, each behind its selector.
    std::vector<uint8_t> spawn = {0xE0, 2, 0, 1, 2, 3, 4, 5, 0x80, 0, 0, 9, 9, 9, 9};
    spawn.resize(31, 7);
    ok = ok && seed_file::write(dir, "spawn_record", spawn.data(), spawn.size());
    std::vector<uint8_t> items = {0xE1, 2, 0, 0, 0};
    items.resize(21, 3);
    // An actor's sample: three half floats of position, the yaw and pitch bytes.
    const std::vector<uint8_t> sample = {0xE4, 0x00, 0x40, 0x00, 0x38, 0x00, 0xC2, 0xA8, 0x5F};
    ok = ok && seed_file::write(dir, "actor_sample", sample);
    return ok && seed_file::write(dir, "item_list", items.data(), items.size());
}

} // namespace

static const seed_file::registration registered_seeds({"net_messages", {"corpus folder"}, &write_seeds});
