/*
 * Turns each message into bytes and back through mirrored write and read functions, so a field
 * added to one must go into the other at the same place. Failure sticks on both sides: after one
 * failed append or short read, later calls add nothing or yield zeros, which lets the payload code
 * run straight through and test the outcome at the end. Names, value lists and the saved game are
 * not copied on reading; they point into the payload, which must outlive the message. The type
 * table, the sequence comparison and the batch pruning work apart from this, on plain numbers.
 */
#include "game/session/net/net_messages.h"

#include <cstring>

#include "core/compression/half.h"
#include "core/crc/crc32.h"

namespace net_msg {

namespace {

struct type_row {
    const char* name;
    uint32_t flags;
    uint8_t channel;
};
// Indexed by the type byte, so the rows must stand in the order of the enum. A type added to the
// enum without a row here would get a null name.
const type_row type_rows[type_count] = {
    {"update", 0, 0},     {"events", 1, 0},       {"slot state", 1, 0},  {"map", 1, 0},
    {"quick-save", 5, 0}, {"peer address", 1, 0}, {"slot values", 1, 1}, {"slot value", 1, 1},
    {"team value", 1, 1}, {"your team", 1, 0},    {"slot name", 1, 0},   {"own values", 1, 0},
    {"ready", 1, 0},      {"team request", 1, 1},
};

} // namespace

uint32_t packet_flags(uint8_t t) {
    return t < type_count ? type_rows[t].flags : 1;
}

uint8_t channel(uint8_t t) {
    return t < type_count ? type_rows[t].channel : 0;
}

const char* type_name(uint8_t t) {
    return t < type_count ? type_rows[t].name : "unknown";
}

// ---- writer and reader --------------------------------------------------------------------------

void writer::put(const void* p, uint32_t n) {
    // A length of zero returns before the copy, so p may be null then.
    if (!ok_ || !n) return;
    const uint32_t at = out_.size();
    if (!out_.resize(at + n)) {
        // Nothing sets this back to true: a smaller append that would fit later must not leave a
        // message with a hole in it.
        ok_ = false;
        return;
    }
    std::memcpy(out_.data() + at, p, n);
}

void writer::u16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(b, 2);
}

void writer::u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
}

void writer::f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

void writer::text(const char* s) {
    if (!s) s = "";
    put(s, uint32_t(std::strlen(s)) + 1);
}

const uint8_t* reader::bytes(size_t n) {
    // Compares n with the bytes left instead of adding it to the position, so a huge n cannot
    // wrap. The position never passes the end, which keeps the subtraction valid.
    if (!ok_ || n > n_ - at_) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = p_ + at_;
    at_ += n;
    return p;
}

uint8_t reader::u8() {
    const uint8_t* b = bytes(1);
    return b ? b[0] : 0;
}

uint16_t reader::u16() {
    const uint8_t* b = bytes(2);
    return b ? uint16_t(b[0] | b[1] << 8) : 0;
}

uint32_t reader::u32() {
    const uint8_t* b = bytes(4);
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return b ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
}

float reader::f32() {
    const uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

const char* reader::text() {
    if (!ok_) return nullptr;
    const void* end = std::memchr(p_ + at_, 0, n_ - at_);
    if (!end) {
        ok_ = false;
        return nullptr;
    }
    const char* s = reinterpret_cast<const char*>(p_ + at_);
    // Steps past the zero: for "ab" starting at 5, the zero is at 7 and the next field starts at
    // 8.
    at_ = size_t(static_cast<const uint8_t*>(end) - p_) + 1;
    return s;
}

// ---- the payloads -------------------------------------------------------------------------------

void slot_state_msg::write(writer& w) const {
    w.u16(slot);
    w.u16(uint16_t(entity_id));
    // The masks keep an oversized value out of its neighbour's bits. State 3, team 2, difficulty 1
    // and game type 4 give 3 + 16 + 32 + 2048 = 2099.
    w.u32(uint32_t(state & 7) | uint32_t(team & 3) << 3 | uint32_t(difficulty & 15) << 5 |
          uint32_t(game_type & 15) << 9);
}

bool slot_state_msg::read(reader& r) {
    slot = r.u16();
    entity_id = int16_t(r.u16());
    const uint32_t bits = r.u32();
    state = uint8_t(bits & 7);
    team = uint8_t((bits >> 3) & 3);
    difficulty = uint8_t((bits >> 5) & 15);
    game_type = uint8_t((bits >> 9) & 15);
    // A state past the last one, or bits the format keeps at 0, is not a slot's standing.
    return r.done() && state <= 6 && (bits >> 13) == 0;
}

void map_msg::write(writer& w) const {
    w.text(name);
}

bool map_msg::read(reader& r) {
    name = r.text();
    return name && r.done();
}

void slot_name_msg::write(writer& w) const {
    w.text(name);
    w.u32(slot);
}

bool slot_name_msg::read(reader& r) {
    name = r.text();
    slot = r.u32();
    return name && r.done();
}

void peer_address_msg::write(writer& w) const {
    w.u32(slot);
    if (!connect) return;
    w.bytes(&ipv4, 4); // already in network order
    w.u16(port);
}

bool peer_address_msg::read(reader& r) {
    slot = r.u32();
    // The length is the flag: 4 bytes mean drop, 10 mean connect. Any length between sets connect
    // but fails the reads below, so the message is refused.
    connect = r.left() > 0;
    if (connect) {
        const uint8_t* a = r.bytes(4);
        if (a) std::memcpy(&ipv4, a, 4);
        port = r.u16();
    }
    return r.done();
}

namespace {

void write_pairs(writer& w, const value_pair* pairs, uint32_t count) {
    w.u32(count);
    for (uint32_t i = 0; i < count; ++i) {
        w.u32(pairs[i].index);
        w.u32(pairs[i].value);
    }
}

// The pairs in place: the count must be what the bytes left hold, exactly.
const uint8_t* read_pairs(reader& r, uint32_t* count) {
    *count = r.u32();
    // The division comes first because the product could wrap where size_t has 32 bits: a count of
    // 0x20000001 times 8 would come out as 8. The exact match means that the pairs must be a
    // payload's last field.
    if (!r.ok() || r.left() / 8 < *count || r.left() != size_t(*count) * 8) {
        *count = 0;
        r.bytes(r.left() + 1); // fails the reader
        return nullptr;
    }
    return r.bytes(size_t(*count) * 8);
}

value_pair pair_at(const uint8_t* raw, uint32_t i) {
    reader r(raw + size_t(i) * 8, 8);
    value_pair p;
    p.index = r.u32();
    p.value = r.u32();
    return p;
}

} // namespace

void slot_values_msg::write(writer& w) const {
    w.u8(slot);
    write_pairs(w, pairs, count);
}

bool slot_values_msg::read(reader& r) {
    slot = r.u8();
    raw_ = read_pairs(r, &count);
    return r.done();
}

value_pair slot_values_msg::pair(uint32_t i) const {
    // Serves messages filled by read only; one built for writing has no raw_ and yields zero pairs
    // here.
    return i < count && raw_ ? pair_at(raw_, i) : value_pair{};
}

void own_values_msg::write(writer& w) const {
    write_pairs(w, pairs, count);
}

bool own_values_msg::read(reader& r) {
    raw_ = read_pairs(r, &count);
    return r.done();
}

value_pair own_values_msg::pair(uint32_t i) const {
    return i < count && raw_ ? pair_at(raw_, i) : value_pair{};
}

void one_value_msg::write(writer& w) const {
    w.u16(owner);
    w.u16(index);
    w.u32(value);
}

bool one_value_msg::read(reader& r) {
    owner = r.u16();
    index = r.u16();
    value = r.u32();
    return r.done();
}

void your_team_msg::write(writer& w) const {
    w.u8(team);
}

bool your_team_msg::read(reader& r) {
    team = r.u8();
    return r.done() && team <= 3;
}

void ready_msg::write(writer& w) const {
    // Slot 5 with flag 1 gives 5 + 32 = 37.
    w.u8(uint8_t((slot & 31) | (flag & 7) << 5));
}

bool ready_msg::read(reader& r) {
    const uint8_t b = r.u8();
    slot = b & 31;
    flag = uint8_t(b >> 5);
    return r.done();
}

void team_request_msg::write(writer& w) const {
    w.u16(slot);
    w.u16(0);
    w.u32(team);
}

bool team_request_msg::read(reader& r) {
    slot = r.u16();
    const uint16_t zero = r.u16();
    team = r.u32();
    return r.done() && zero == 0 && team <= 3;
}

void update_head::write(writer& w) const {
    w.f32(origin.x);
    w.f32(origin.y);
    w.f32(origin.z);
    // Only three bits of the generation travel, so 9 arrives as 1 and a receiver can compare it
    // only modulo 8.
    w.u8(uint8_t((generation & 7) << 5 | (slot & 31)));
}

bool update_head::read(reader& r) {
    origin.x = r.f32();
    origin.y = r.f32();
    origin.z = r.f32();
    const uint8_t b = r.u8();
    generation = uint8_t(b >> 5);
    slot = uint8_t(b & 31);
    // Tests ok and not done, since position records may follow the head.
    return r.ok();
}

void position_record::write(writer& w, const vec3f& origin) const {
    // Half floats lose precision with size: at a distance of 1000 the step is already 0.5. Taking
    // the origin off keeps near positions fine, and the reader must add the same origin back.
    w.u16(float_to_half(position.x - origin.x));
    w.u16(float_to_half(position.y - origin.y));
    w.u16(float_to_half(position.z - origin.z));
    w.u16(uint16_t(entity_id));
    w.u32(flags);
}

bool position_record::read(reader& r, const vec3f& origin) {
    position.x = origin.x + half_to_float(r.u16());
    position.y = origin.y + half_to_float(r.u16());
    position.z = origin.z + half_to_float(r.u16());
    entity_id = int16_t(r.u16());
    flags = r.u32();
    return r.ok();
}

// ---- quick-save -----------------------------------------------------------------------------------

uint32_t qsave_section_id() {
    static const uint32_t id = crc32_text("chunk_qsave");
    return id;
}

namespace {
uint32_t u32_at(const uint8_t* raw, uint32_t i) {
    reader r(raw + size_t(i) * 4, 4);
    return r.u32();
}
// n values in place; false (the reader failed) when fewer bytes are left.
const uint8_t* read_values(reader& r, uint32_t* n) {
    *n = r.u32();
    // Unlike the pairs, these values may have more fields after them, so this asks only that
    // enough bytes are left.
    if (!r.ok() || r.left() / 4 < *n) {
        *n = 0;
        r.bytes(r.left() + 1);
        return nullptr;
    }
    return r.bytes(size_t(*n) * 4);
}
} // namespace

uint32_t qsave_slot::value(uint32_t i) const {
    return i < value_count ? u32_at(raw, i) : 0;
}

uint32_t qsave_team::value(uint32_t i) const {
    return i < value_count ? u32_at(raw, i) : 0;
}

void write_qsave_head(writer& w, uint8_t generation, uint32_t server_ms, const uint8_t* save, uint32_t size) {
    w.u8(generation);
    w.u32(server_ms);
    w.u32(qsave_section_id());
    w.u32(size);
    w.bytes(save, size);
}

// The values come from the separate array, not from s.raw, and it must hold s.value_count of them.
void write_qsave_slot(writer& w, const qsave_slot& s, const uint32_t* values) {
    w.f32(s.position.x);
    w.f32(s.position.y);
    w.f32(s.position.z);
    w.text(s.name);
    // The position is its own origin here, so the three halves are zero and the record adds just
    // the entity id and flags. The full floats above carry the place.
    position_record{s.position, s.entity_id, s.flags}.write(w, s.position);
    w.u32(s.value_count);
    for (uint32_t i = 0; i < s.value_count; ++i)
        w.u32(values[i]);
}

// One count must stand between the head and the slots, even when there are none, and another
// between the slots and the teams; the reader expects both.
void write_qsave_count(writer& w, uint32_t n) {
    w.u32(n);
}

void write_qsave_team(writer& w, const char* name, const uint32_t* values, uint32_t n) {
    w.text(name);
    w.u32(n);
    for (uint32_t i = 0; i < n; ++i)
        w.u32(values[i]);
}

bool qsave_msg::read(reader& r) {
    generation = r.u8();
    server_ms = r.u32();
    r.u32(); // the section id: the next section is the saved game, whatever its id
    save_size = r.u32();
    if (!r.ok() || r.left() < save_size) return false;
    save = r.bytes(save_size);
    slot_count = r.u32();
    // Checked before the loop because the slots go into a fixed array.
    if (!r.ok() || slot_count > max_slots) return false;
    for (uint32_t i = 0; i < slot_count; ++i) {
        qsave_slot& s = slots[i];
        s.position.x = r.f32();
        s.position.y = r.f32();
        s.position.z = r.f32();
        s.name = r.text();
        position_record p;
        if (!s.name || !p.read(r, s.position)) return false;
        s.entity_id = p.entity_id;
        s.flags = p.flags;
        s.raw = read_values(r, &s.value_count);
        if (!r.ok()) return false;
    }
    team_count = r.u32();
    if (!r.ok()) return false;
    // The count needs no limit of its own: a team takes at least 5 bytes, so a false count ends at
    // the first read past the payload. team_count keeps the number sent, so a walk over teams must
    // also stop at max_teams.
    for (uint32_t i = 0; i < team_count; ++i) {
        qsave_team t;
        t.name = r.text();
        if (!t.name) return false;
        t.raw = read_values(r, &t.value_count);
        if (!r.ok()) return false;
        if (i < max_teams) teams[i] = t;
    }
    return r.done();
}

// ---- sequence numbers ---------------------------------------------------------------------------

bool seq_before(uint16_t a, uint16_t b, uint16_t c) {
    if (a == b || a == c) return false;
    if (b == c) return true;
    if ((a < c) == (b < c)) return a < b; // on the same side of the next number
    // a and b lie on opposite sides of c here, so a is the older one unless it is the one below c.
    return !(a < c && c < b);
}

// An entry equal to s is itself returned, so s is the first number still owed, not the last one
// received. For 65533, 65534, 0, 1 with s = 0 and c = 2 the result is 2. When s equals c, nothing
// is owed and the result is n unless c itself is listed.
uint32_t first_undelivered(const uint16_t* sequences, uint32_t n, uint16_t s, uint16_t c) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t q = sequences[i];
        if (q == s || q == c || seq_before(s, q, c)) return i;
    }
    return n;
}

// ---- a client's send batch ----------------------------------------------------------------------

void prune_client_batch(const uint8_t* types, uint32_t n, bool* keep) {
    bool seen_own_values = false, seen_ready = false;
    // Runs from the newest record back, so the first own values or "ready" met is the one to keep.
    // Types 11, 7, 12, 11 give false, false, true, true.
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t t = types[i];
        if (t == own_values) {
            keep[i] = !seen_own_values;
            seen_own_values = true;
        } else if (t == ready) {
            keep[i] = !seen_ready;
            seen_ready = true;
        } else {
            // Relies on the enum's order: a type numbered between these two is dropped, and a new
            // one outside them is sent.
            keep[i] = !(t >= slot_state && t <= your_team);
        }
    }
}

} // namespace net_msg
