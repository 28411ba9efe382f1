/*
 * Packs entity events into byte records and unpacks several of them, with one namespace for each
 * layout. A record begins with a 16-bit header holding its kind and generation, and the fields
 * follow at fixed offsets, so a writer and its reader must change together. Values that share a
 * byte or word are cut to their bit width. Lists that are too long are split into several records
 * for destroys and refused for spawns and blobs. Of the read functions only the signal's takes a
 * length; the others need the caller to supply a complete record.
 */
#include "game/session/net/net_entity_events.h"

#include <cstring>

#include "core/compression/half.h"
#include "core/containers/sort.h"
#include "core/log/log.h"
#include "vs/u_vs_core/vs_block.h"
#include "game/session/net/net_events.h"

namespace net_destroy_rec {

// Appends to out as many records as the ids need, each repeating the root and the flag. On a
// failed resize it returns false, and the records already appended stay in out.
bool write(u_vector32<uint8_t>& out, uint16_t root, const uint16_t* ids, uint32_t n, bool flag,
           uint8_t generation) {
    uint32_t at = 0;
    // The body runs at least once, so an empty id list still yields one record that names only the
    // root.
    do {
        const uint32_t count = n - at < max_ids ? n - at : max_ids;
        const uint32_t start = out.size();
        if (!out.resize(start + 5 + 2 * count)) return false;
        uint8_t* r = out.data() + start;
        net_rec::write_u16(r, net_rec::header(8, generation, 0));
        net_rec::write_u16(r + 2, root);
        // The flag takes the top bit, which leaves seven bits for the count.
        r[4] = uint8_t(count | (flag ? 0x80 : 0));
        for (uint32_t i = 0; i < count; ++i)
            net_rec::write_u16(r + 5 + 2 * i, ids[at + i]);
        at += count;
    } while (at < n);
    return true;
}

// Adds the record's ids to a queued destroy entry with the same generation and flag, at index
// pending or later. False means the ids were not taken in, so they still need a record of their
// own.
bool merge(net_event_log& log, uint32_t pending, const uint8_t* record, uint8_t generation) {
    const uint8_t flag = record[4] & 0x80;
    const uint32_t n = record[4] & 0x7F;
    for (uint32_t i = 0; i < log.size(); ++i) {
        net_event_entry& e = log[i];
        // This test comes before the pending check, so a spawn anywhere ahead of the first match
        // ends the search.
        if (e.queue_type == net_event_log::spawn_tree || e.queue_type == net_event_log::spawn_clone)
            return false;
        if (i < pending || e.queue_type != 6 || e.generation() != generation || e.record.size() < 5 ||
            (e.record[4] & 0x80) != flag)
            continue;
        // Holds two full lists, which relies on both counts being at most max_ids, as write()
        // keeps them.
        uint16_t ids[2 * max_ids];
        const uint32_t m = e.record[4] & 0x7F;
        for (uint32_t k = 0; k < m; ++k)
            ids[k] = net_rec::read_u16(e.record.data() + 5 + 2 * k);
        for (uint32_t k = 0; k < n; ++k)
            ids[m + k] = net_rec::read_u16(record + 5 + 2 * k);
        // Sorting brings equal ids together so that the single pass below can drop them: {5, 2}
        // and {5, 9} become {2, 5, 5, 9} and then {2, 5, 9}.
        shell_sort(ids, m + n, [](uint16_t a, uint16_t b) { return a < b; });
        uint32_t u = 0;
        for (uint32_t k = 0; k < m + n; ++k)
            if (u == 0 || ids[u - 1] != ids[k]) ids[u++] = ids[k];
        // The limit applies to the distinct ids and is tested before the entry changes, so a
        // refused merge leaves its list intact.
        if (u > max_ids) return false;
        if (!e.record.resize(5 + 2 * u)) return false;
        e.record[4] = uint8_t(u | flag);
        for (uint32_t k = 0; k < u; ++k)
            net_rec::write_u16(e.record.data() + 5 + 2 * k, ids[k]);
        return true;
    }
    return false;
}

} // namespace net_destroy_rec

namespace net_chat_rec {

// The length has to fit one byte, so the text is cut at 255 bytes, and 4 + 255 is the buffer's
// 259. No terminator is stored; a reader must go by out[3]. A null text gives a record of 4 bytes.
uint32_t write(uint8_t out[259], uint8_t sender, uint8_t audience, const char* text, uint8_t generation) {
    const size_t n = text ? strnlen(text, 255) : 0;
    net_rec::write_u16(out, net_rec::header(14, generation, 0));
    // The sender has the low five bits and the audience the top three: sender 3 with audience 1
    // gives 0x23.
    out[2] = uint8_t((sender & 31) | (audience & 7) << 5);
    out[3] = uint8_t(n);
    if (n) std::memcpy(out + 4, text, n);
    return uint32_t(4 + n);
}

// An audience that is neither of the two known values is not shown to anyone.
bool shown(uint8_t audience, uint8_t sender_team, uint8_t local_team) {
    return audience == audience_all || (audience == audience_team && sender_team == local_team);
}

} // namespace net_chat_rec

namespace {
// Copied with memcpy because the throw record's floats start at the odd offset 11, where a direct
// float access could be misaligned.
void put_f32(uint8_t* p, float v) {
    std::memcpy(p, &v, 4);
}
float get_f32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

namespace net_block_ref {

// Takes six bytes, the amount the call and spawn records reserve for a block.
void write(uint8_t* p, const vs_block_ref& r) {
    net_rec::write_u16(p, r.owner);
    net_rec::write_u16(p + 2, r.container);
    net_rec::write_u16(p + 4, r.block);
}

vs_block_ref read(const uint8_t* p) {
    return vs_block_ref{net_rec::read_u16(p), net_rec::read_u16(p + 2), net_rec::read_u16(p + 4)};
}

} // namespace net_block_ref

namespace net_signal_rec {

void write(uint8_t (&out)[size], uint32_t value, uint16_t owner, uint16_t container, bool flag,
           uint8_t generation) {
    net_rec::write_u16(out, net_rec::header(0, generation, 0));
    for (int i = 0; i < 4; ++i)
        out[2 + i] = uint8_t(value >> (8 * i));
    net_rec::write_u16(out + 6, owner);
    // The flag occupies the top bit, so a container keeps 15 bits: 5 with the flag set is stored
    // as 0x8005.
    net_rec::write_u16(out + 8, uint16_t((container & 0x7FFF) | (flag ? 0x8000 : 0)));
}

// Fills out only when the result is ok. A record of another generation is turned away without a
// log line, while a short one or one of the wrong kind is logged.
read_result read(const uint8_t* p, size_t n, uint8_t generation, signal_t& out) {
    if (!p || n < size) {
        log_printf("! [net] signal message of %u bytes refused", uint32_t(p ? n : 0));
        return read_result::refused;
    }
    const uint16_t h = net_rec::read_u16(p);
    // Signals have kind 0, so a set bit among the low five means another kind of record.
    if (h & 0x1F) {
        log_printf("! [net] signal message with kind bits %02X refused", uint32_t(h & 0x1F));
        return read_result::refused;
    }
    // The local generation is reduced to three bits before the comparison, so 9 matches a header
    // that carries 1.
    if (net_rec::generation(h) != (generation & 7)) return read_result::other_generation;
    out.value = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
    out.owner = net_rec::read_u16(p + 6);
    const uint16_t word = net_rec::read_u16(p + 8);
    out.container = uint16_t(word & 0x7FFF);
    out.flag = (word & 0x8000) != 0;
    return read_result::ok;
}

} // namespace net_signal_rec

namespace net_action_rec {

void write(uint8_t (&out)[size], uint16_t actor, uint16_t target, uint8_t code, uint8_t argument,
           uint8_t generation) {
    net_rec::write_u16(out, net_rec::header(9, generation, 0));
    net_rec::write_u16(out + 2, actor);
    net_rec::write_u16(out + 4, target);
    // Two 4-bit values share the byte: code 3 with argument 2 gives 0x23.
    out[6] = uint8_t((code & 15) | (argument & 15) << 4);
}

} // namespace net_action_rec

namespace net_throw_rec {

void write(uint8_t (&out)[size], const throw_t& t, uint8_t generation) {
    net_rec::write_u16(out, net_rec::header(10, generation, 0));
    net_rec::write_u16(out + 2, t.thrower);
    net_rec::write_u16(out + 4, t.thrown);
    net_rec::write_u16(out + 6, t.value);
    // The speed is stored as a half float and may come back rounded; position and direction keep
    // full floats.
    net_rec::write_u16(out + 8, float_to_half(t.speed));
    out[10] = uint8_t(t.flags & 31);
    const float v[6] = {t.position.x,  t.position.y,  t.position.z,
                        t.direction.x, t.direction.y, t.direction.z};
    for (int i = 0; i < 6; ++i)
        put_f32(out + 11 + 4 * i, v[i]);
}

// Reads up to byte 34 and does not look at the header, so the caller must already know the kind
// and have 35 bytes.
throw_t read(const uint8_t* r) {
    throw_t t;
    t.thrower = net_rec::read_u16(r + 2);
    t.thrown = net_rec::read_u16(r + 4);
    t.value = net_rec::read_u16(r + 6);
    t.speed = half_to_float(net_rec::read_u16(r + 8));
    t.flags = uint8_t(r[10] & 31);
    t.position = {get_f32(r + 11), get_f32(r + 15), get_f32(r + 19)};
    t.direction = {get_f32(r + 23), get_f32(r + 27), get_f32(r + 31)};
    return t;
}

} // namespace net_throw_rec

namespace net_call_rec {

void write_entity(uint8_t (&out)[entity_size], uint16_t entity, const vs_block_ref& block, bool flag,
                  uint8_t generation) {
    net_rec::write_u16(out, net_rec::header(11, generation, 0));
    net_rec::write_u16(out + 2, entity);
    // Works on a copy because the container word is changed for the record: it keeps ten bits, and
    // the flag becomes bit 10, so 5 with the flag is 0x405.
    vs_block_ref r = block;
    r.container = uint16_t((r.container & 0x3FF) | (flag ? 0x400 : 0));
    net_block_ref::write(out + 4, r);
}

// The block goes in unchanged here, with no flag merged into its container.
void write_plain(uint8_t (&out)[plain_size], const vs_block_ref& block, uint8_t generation) {
    net_rec::write_u16(out, net_rec::header(12, generation, 0));
    net_block_ref::write(out + 2, block);
}

void write_bytes(uint8_t (&out)[bytes_size], const vs_block_ref& block, uint8_t a, uint8_t b, uint8_t c,
                 uint8_t generation) {
    net_rec::write_u16(out, net_rec::header(13, generation, 0));
    net_block_ref::write(out + 2, block);
    out[8] = a;
    out[9] = b;
    out[10] = c;
}

} // namespace net_call_rec

namespace net_part_rec {

namespace {
// (field, word offset, first bit, width)
struct place {
    uint8_t field, offset, bit, width;
};
// The one description of the bit layout, used by both rewrite() and read(), so a change here moves
// both. Ranges within a word must not overlap: in the word at offset 6, field 1 has bits 0 to 9
// and field 6 has bits 10 to 14.
constexpr place places[10] = {{1, 6, 0, 10}, {6, 6, 10, 5}, {0, 8, 0, 3},  {2, 8, 3, 3},  {3, 8, 6, 3},
                              {4, 8, 9, 3},  {5, 10, 0, 5}, {7, 10, 5, 3}, {8, 10, 8, 3}, {9, 10, 11, 3}};
} // namespace

// Replaces bytes 6 to 11 and nothing else, so it can update the fields of a finished record while
// its header, subject and owner stay.
void rewrite(uint8_t* r, const uint32_t (&fields)[10]) {
    uint16_t words[3] = {0, 0, 0};
    // The offset picks the word, 8 giving (8 - 6) / 2 = 1. A value too wide for its place is
    // masked first so that it cannot spill into its neighbour.
    for (const place& p : places)
        words[(p.offset - 6) / 2] |= uint16_t((fields[p.field] & ((1u << p.width) - 1u)) << p.bit);
    for (int i = 0; i < 3; ++i)
        net_rec::write_u16(r + 6 + 2 * i, words[i]);
}

void write(uint8_t (&out)[size], uint16_t subject, uint16_t owner, const uint32_t (&fields)[10],
           uint8_t generation) {
    net_rec::write_u16(out, net_rec::header(15, generation, 0));
    net_rec::write_u16(out + 2, subject);
    net_rec::write_u16(out + 4, owner);
    rewrite(out, fields);
    // rewrite() stops at byte 11, so the last two bytes must be set here or they would be left
    // undefined.
    net_rec::write_u16(out + 12, 0);
}

void read(const uint8_t* r, uint32_t (&fields)[10]) {
    for (const place& p : places)
        fields[p.field] = (net_rec::read_u16(r + p.offset) >> p.bit) & ((1u << p.width) - 1u);
}

} // namespace net_part_rec

namespace net_spawn_rec {

bool write(u_vector32<uint8_t>& out, bool player, const spawn_t& s, const uint16_t (*triples)[3],
           uint32_t count, uint8_t generation) {
    out.clear();
    // The count is stored in eight bits of the word at offset 8, beside the peer and team.
    if (count > max_triples) return false;
    const uint32_t extra = s.block ? 1u : 0u;
    // The fixed part is 12 bytes, and the optional block and each triple take 6: two triples with
    // a block make 6 * 5 = 30.
    if (!out.resize(6u * (count + 2u + extra))) return false;
    uint8_t* r = out.data();
    net_rec::write_u16(r, net_rec::header(player ? 6 : 5, generation, 0));
    net_rec::write_u16(r + 2, s.source);
    net_rec::write_u16(r + 4, s.cover);
    net_rec::write_u16(r + 6, s.destination);
    // Bits 0 to 7 hold the count, 8 to 12 the peer, 13 and 14 the team, and 15 the peer flag.
    // Count 2, peer 3 and team 1 give 0x2302.
    net_rec::write_u16(
        r + 8, uint16_t(count | (s.peer & 31u) << 8 | (s.team & 3u) << 13 | (s.peer_flag ? 0x8000 : 0)));
    net_rec::write_u16(r + 10, uint16_t((s.drop_locators ? 1 : 0) | (s.block ? 2 : 0)));
    uint32_t at = 12;
    if (s.block) {
        net_block_ref::write(r + at, *s.block);
        at += 6;
    }
    for (uint32_t i = 0; i < count; ++i, at += 6)
        for (int k = 0; k < 3; ++k)
            net_rec::write_u16(r + at + 2 * k, triples[i][k]);
    return true;
}

// Does not copy the triples; it reports their number and where they start. Both output pointers
// are written without a test and must not be null, while block may be.
spawn_t read(const uint8_t* r, vs_block_ref* block, uint32_t* triples_at, uint32_t* count) {
    spawn_t s;
    s.source = net_rec::read_u16(r + 2);
    s.cover = net_rec::read_u16(r + 4);
    s.destination = net_rec::read_u16(r + 6);
    const uint16_t w = net_rec::read_u16(r + 8);
    *count = w & 0xFF;
    s.peer = uint8_t((w >> 8) & 31);
    s.team = uint8_t((w >> 13) & 3);
    s.peer_flag = (w & 0x8000) != 0;
    s.drop_locators = (r[10] & 1) != 0;
    const bool has_block = (r[10] & 2) != 0;
    if (has_block && block) *block = net_block_ref::read(r + 12);
    // The result points at the caller's block, which must outlive it. With a null block the
    // pointer is null even if the record has one, but the triples' offset still skips those six
    // bytes.
    s.block = has_block ? block : nullptr;
    *triples_at = has_block ? 18 : 12;
    return s;
}

} // namespace net_spawn_rec

namespace net_blob_rec {

// Returns the bytes used, 14 for two ids, or 0 with nothing written when there are too many. The
// 16-byte buffer has room for three ids after the 10 fixed bytes, and three is also the most the
// 2-bit count can hold.
uint32_t write(uint8_t (&out)[16], uint32_t key, uint16_t parent, uint8_t blob_kind, const uint16_t* ids,
               uint32_t n, uint8_t generation) {
    if (n > max_ids) return 0;
    net_rec::write_u16(out, net_rec::header(7, generation, 0));
    for (int i = 0; i < 4; ++i)
        out[2 + i] = uint8_t(key >> (8 * i));
    net_rec::write_u16(out + 6, parent);
    net_rec::write_u16(out + 8, uint16_t((blob_kind & 7) | (n & 3) << 3));
    for (uint32_t i = 0; i < n; ++i)
        net_rec::write_u16(out + 10 + 2 * i, ids[i]);
    return 10 + 2 * n;
}

} // namespace net_blob_rec
