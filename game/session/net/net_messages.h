// net_messages: the bytes of the session's fourteen messages. Every message is one packet, a type
// byte and its payload, little-endian throughout. This header holds each payload's one reader and
// writer, the packet flags and channel of each type, the circular order of replication sequence
// numbers, the client's pruning of a send batch, and the position record of the unreliable update.
//
// Readers take a whole payload (the bytes after the type byte) and check every field against the
// bytes left: names must end inside the packet, counts are checked against what they would need,
// and a payload with bytes left over or too few is refused, so a bad message is dropped whole.
// Nothing here keeps state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

namespace net_msg {

enum type : uint8_t {
    update = 0,
    events = 1,
    slot_state = 2,
    map = 3,
    qsave = 4,
    peer_address = 5,
    slot_values = 6,
    slot_value = 7,
    team_value = 8,
    your_team = 9,
    slot_name = 10,
    own_values = 11,
    ready = 12,
    team_request = 13,
    type_count = 14,
};

// The packet flags a type is sent with: 0 unreliable (update), 5 reliable without a copy
// (quick-save), 1 reliable (the rest).
uint32_t packet_flags(uint8_t t);
// The channel: values and team requests on 1, the rest on 0.
uint8_t channel(uint8_t t);
// The type's name for log lines ("update", "slot state", ...); "unknown" past the table.
const char* type_name(uint8_t t);

// Appends little-endian fields.
class writer {
  public:
    explicit writer(u_vector32<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void f32(float v);
    // The text and its terminating zero.
    void text(const char* s);
    void bytes(const void* p, uint32_t n) { put(p, n); }
    // False once an append failed (no memory): the message must not be sent.
    bool ok() const { return ok_; }
    uint32_t size() const { return out_.size(); }

  private:
    void put(const void* p, uint32_t n);
    u_vector32<uint8_t>& out_;
    bool ok_ = true;
};

// Takes fields off a payload; a read past the end fails the reader and yields zeros.
class reader {
  public:
    reader(const uint8_t* data, size_t size) : p_(data), n_(data ? size : 0) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    float f32();
    // A zero-terminated text inside the payload; null (and the reader failed) without its zero.
    const char* text();
    // n bytes in place; null when fewer are left.
    const uint8_t* bytes(size_t n);
    size_t left() const { return ok_ ? n_ - at_ : 0; }
    bool ok() const { return ok_; }
    // The payload read exactly to its end.
    bool done() const { return ok_ && at_ == n_; }
    size_t position() const { return at_; }

  private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct value_pair {
    uint32_t index = 0, value = 0;
};

// 2: the slot a client holds and its standing.
struct slot_state_msg {
    uint16_t slot = 0;
    int16_t entity_id = -1;
    uint8_t state = 0;      // 0 to 6
    uint8_t team = 0;       // 0 to 3
    uint8_t difficulty = 0; // 0 to 15
    uint8_t game_type = 0;  // 0 to 15
    void write(writer& w) const;
    bool read(reader& r);
};

// 3 and 10: a name (with the slot for 10).
struct map_msg {
    const char* name = "";
    void write(writer& w) const;
    bool read(reader& r);
};
struct slot_name_msg {
    const char* name = "";
    uint32_t slot = 0;
    void write(writer& w) const;
    bool read(reader& r);
};

// 5: connect to a client's address, or (without one) drop the connection to that slot.
struct peer_address_msg {
    uint32_t slot = 0;
    bool connect = false;
    uint32_t ipv4 = 0; // network byte order
    uint16_t port = 0;
    void write(writer& w) const;
    bool read(reader& r);
};

// 6 (a slot's values) and 11 (a client's own values): counted pairs.
struct slot_values_msg {
    uint8_t slot = 0;
    const value_pair* pairs = nullptr;
    uint32_t count = 0;
    void write(writer& w) const;
    // The pairs stay in the payload: read them with pair(i).
    bool read(reader& r);
    value_pair pair(uint32_t i) const;

  private:
    const uint8_t* raw_ = nullptr;
};
struct own_values_msg {
    const value_pair* pairs = nullptr;
    uint32_t count = 0;
    void write(writer& w) const;
    bool read(reader& r);
    value_pair pair(uint32_t i) const;

  private:
    const uint8_t* raw_ = nullptr;
};

// 7 and 8: one value of a slot or a team.
struct one_value_msg {
    uint16_t owner = 0; // the slot (7) or the team (8)
    uint16_t index = 0;
    uint32_t value = 0;
    void write(writer& w) const;
    bool read(reader& r);
};

// 9: the team the server gave the client.
struct your_team_msg {
    uint8_t team = 0; // 0 to 3
    void write(writer& w) const;
    bool read(reader& r);
};

// 12: a client's "ready". Bits 0 to 4 carry the slot, bits 5 to 7 the flag that clears its team.
struct ready_msg {
    uint8_t slot = 0;
    uint8_t flag = 0;
    void write(writer& w) const;
    bool read(reader& r);
};

// 13: a client asks for a team.
struct team_request_msg {
    uint16_t slot = 0;
    uint32_t team = 0;
    void write(writer& w) const;
    bool read(reader& r);
};

// The unreliable update's head: the receiver's (or sender's) view position and the slot byte,
// the session generation in the top three bits.
struct update_head {
    vec3f origin{0, 0, 0};
    uint8_t generation = 0;
    uint8_t slot = 31; // 31: no slot record follows (a client's update)
    void write(writer& w) const;
    bool read(reader& r);
};

// A slot's position record in the update: the position less the origin as three half floats, the
// entity id and the slot's flags word.
struct position_record {
    vec3f position{0, 0, 0};
    int16_t entity_id = -1;
    uint32_t flags = 0;
    void write(writer& w, const vec3f& origin) const;
    bool read(reader& r, const vec3f& origin);
};

// 4: the running game for a joining client: the generation, the server's clock, the saved game in
// one section, then every slot's and every team's record. Read whole before anything is applied.
struct qsave_slot {
    vec3f position{0, 0, 0};
    const char* name = "";
    int16_t entity_id = -1;
    uint32_t flags = 0; // bits 16-18 state, 19-20 team
    uint32_t value_count = 0;
    uint32_t value(uint32_t i) const;
    const uint8_t* raw = nullptr;
};
struct qsave_team {
    const char* name = "";
    uint32_t value_count = 0;
    uint32_t value(uint32_t i) const;
    const uint8_t* raw = nullptr;
};
struct qsave_msg {
    static constexpr uint32_t max_slots = 32;
    static constexpr uint32_t max_teams = 4;
    uint8_t generation = 0;
    uint32_t server_ms = 0;
    const uint8_t* save = nullptr;
    uint32_t save_size = 0;
    uint32_t slot_count = 0;
    qsave_slot slots[max_slots];
    // Teams past max_teams are checked and passed over.
    uint32_t team_count = 0;
    qsave_team teams[max_teams];
    bool read(reader& r);
};
// The section id the saved game travels under.
uint32_t qsave_section_id();
void write_qsave_head(writer& w, uint8_t generation, uint32_t server_ms, const uint8_t* save, uint32_t size);
void write_qsave_slot(writer& w, const qsave_slot& s, const uint32_t* values);
void write_qsave_count(writer& w, uint32_t n);
void write_qsave_team(writer& w, const char* name, const uint32_t* values, uint32_t n);

// ---- replication sequence numbers ----

constexpr uint16_t no_sequence = 0xFFFF;
// After 0xFFFE comes 0; 0xFFFF is never a number.
inline uint16_t next_sequence(uint16_t s) {
    return s >= 0xFFFE ? 0 : uint16_t(s + 1);
}
// Whether a comes before b in the circular order whose next number to be given is c.
bool seq_before(uint16_t a, uint16_t b, uint16_t c);
// The index of the first of the sequences (oldest first) that is s, is c, or comes after s; n when
// none does.
uint32_t first_undelivered(const uint16_t* sequences, uint32_t n, uint16_t s, uint16_t c);

// ---- a client's send batch ----

// Marks which records of a batch (types oldest first) a client sends: updates, events, names and
// team requests all; slot, map, quick-save and value messages (types 2 to 9) none; own values and
// "ready" only the newest of each.
void prune_client_batch(const uint8_t* types, uint32_t n, bool* keep);

} // namespace net_msg
