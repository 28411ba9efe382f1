// Writes the seed inputs of the session messages fuzz target: one packet of each type the readers
// take, made by the writers, behind its type byte.
#include <cstring>
#include <string>
#include <vector>

#include "game/session/net/net_messages.h"
#include "seed_file.h"

namespace {

// Puts the type byte ahead of the payload in one buffer, the layout the target takes apart when it
// switches on data[0] and gives the rest to a reader. False when the writer is not ok after the
// payload or the seed cannot be written.
template <class Msg> bool seed(const std::string& dir, const char* name, uint8_t type, const Msg& m) {
    u_vector32<uint8_t> out;
    net_msg::writer w(out);
    w.u8(type);
    m.write(w);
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
    // Both value messages send this array, and each count has to be set by hand to its two
    // entries.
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
    // The first seed that fails ends the chain, and the update at the end is then not written
    // either.
    bool ok = seed(dir, "slot_state", net_msg::slot_state, s) && seed(dir, "map", net_msg::map, m) &&
              seed(dir, "peer_address", net_msg::peer_address, a) &&
              seed(dir, "slot_values", net_msg::slot_values, v) &&
              seed(dir, "own_values", net_msg::own_values, o) &&
              seed(dir, "slot_value", net_msg::slot_value, one) &&
              seed(dir, "your_team", net_msg::your_team, t) &&
              seed(dir, "slot_name", net_msg::slot_name, n) && seed(dir, "ready", net_msg::ready, r) &&
              seed(dir, "team_request", net_msg::team_request, q);
    // An update with a slot's position record.
    u_vector32<uint8_t> out;
    // Built by hand because an update is a head followed by a record, while seed() writes a single
    // message.
    net_msg::writer w(out);
    w.u8(net_msg::update);
    net_msg::update_head h;
    h.origin = {1, 2, 3};
    h.generation = 3;
    // The target expects no position record for slot 31 and reads one more u32 for slot 0; slot 1
    // takes neither branch.
    h.slot = 1;
    h.write(w);
    net_msg::position_record p;
    p.position = {4, 2, 3};
    p.entity_id = 10;
    // The record is written against the head's origin, which the target must have read first to
    // decode it.
    p.write(w, h.origin);
    return ok && seed_file::write(dir, "update", out.data(), out.size());
}

} // namespace

const seed_file::program seed_file::seeds = {{"corpus folder"}, &write_seeds};
