/*
 * Takes records and lists off packets and packs values into the narrow fields of replication
 * records. The two readers clear their output and compare the announced length with the bytes left
 * before they allocate. For a received record, event_subject finds the entity through the global
 * entity manager and the session's player slots. The tree helpers then go in opposite directions:
 * subject_accepts climbs the parents, while collect_subtree_ids descends through the children.
 */
#include "game/session/net/event_records.h"

#include <cmath>
#include <cstring>

#include "core/compression/half.h"
#include "game/session/net/net_events.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"

namespace {

// Starting at the last byte leaves p[0] lowest, whatever the machine's byte order: 01 02 followed
// by zeros gives 0x0201.
uint64_t u64_at(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

bool read_spawn_record(uint16_t header, net_msg::reader& r, u_vector32<uint8_t>& out) {
    out.clear();
    const uint8_t kind = net_rec::kind(header);
    if (net_rec::is_filler(header) || kind < 1 || kind > 4 || r.left() < 12) return false;
    const uint8_t* head = r.bytes(12);
    if (!head) return false;
    // Bit 47 is the top bit of head[5] and selects the long form. Both sizes include the 2 header
    // bytes: 14 is 2 + 12, and 30 adds 16 more.
    const uint32_t size = (u64_at(head) >> 47) & 1 ? 30 : 14;
    // The rest is checked before the record is made.
    if (r.left() < size - 14) return false;
    if (!out.resize(size)) return false;
    // The header was taken off the packet earlier, so it is put back, low byte first, to make the
    // record complete.
    out[0] = uint8_t(header);
    out[1] = uint8_t(header >> 8);
    std::memcpy(out.begin() + 2, head, 12);
    if (size > 14) {
        const uint8_t* rest = r.bytes(size - 14);
        if (!rest) {
            out.clear();
            return false;
        }
        std::memcpy(out.begin() + 14, rest, size - 14);
    }
    return true;
}

bool read_item_list(net_msg::reader& r, u_vector<uint64_t>& out) {
    out.clear();
    const uint32_t count = r.u32();
    // The product is made in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass the test.
    if (!r.ok() || uint64_t(count) * 8 > r.left()) return false;
    if (!out.reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = r.bytes(8);
        if (!p) return false;
        out.push_back(u64_at(p));
    }
    return true;
}

uint16_t quantise_percent16(float x, bool zero) {
    if (zero) return 0;
    // NaN fails both comparisons and becomes 0. An x of 50 gives 32767.5, which lround takes to
    // 32768.
    x = x > 100.0f ? 100.0f : (x > 0.0f ? x : 0.0f);
    return uint16_t(std::lround(x / 100.0f * 65535.0f));
}

uint16_t quantise_percent10(float x, bool zero, bool keep) {
    if (zero && !keep) return 0;
    x = x > 100.0f ? 100.0f : (x > 0.0f ? x : 0.0f);
    return uint16_t(std::lround(x / 100.0f * 1023.0f));
}

weak_ref event_subject(const uint8_t* record, uint32_t size) {
    if (!record || size < 2 || !g_entity_manager) return weak_ref();
    const weak_ref subject = g_entity_manager->get_by_id(net_rec::read_u16(record));
    // The slot bits lie in bytes 10 and 11, so a shorter record can only name its entity.
    if (size < 12) return subject;
    const uint32_t slot = (net_rec::read_u16(record + 10) >> 10) & 31u;
    const u_vector<net_session::player_slot>& slots = g_net_session.slots();
    if (slot >= slots.size() || slots[slot].entity_id < 0) return subject;
    const weak_ref player = g_entity_manager->get_by_id(uint16_t(slots[slot].entity_id));
    const uobject* p = player.get<uobject>();
    const uobject* e = subject.get<uobject>();
    // A dead player does not replace an entity that still exists. When the entity is gone the
    // player is returned in any state, and the reference may be empty.
    if (!e || (p && p->is_alive() && p != e)) return player;
    return subject;
}

bool subject_accepts(const uobject* e, uint32_t a, uint32_t b) {
    if (!e) return false;
    if (e->net_accepts(a, b)) return true;
    // Parents are asked nearest first, through a different question than the entity itself.
    for (const uobject* p = e->parent.get<uobject>(); p; p = p->parent.get<uobject>())
        if (p->net_accepts_for_child(a, b)) return true;
    return false;
}

// Appends to out without clearing it. False means an append failed, and the ids added before that
// stay; a null entity counts as success, so children that are gone are passed over.
bool collect_subtree_ids(const uobject* e, u_vector<uint16_t>& out) {
    if (!e) return true;
    if (e->id != 0xFFFF && !out.push_back(e->id)) return false;
    for (const weak_ref& c : e->children)
        if (!collect_subtree_ids(c.get<uobject>(), out)) return false;
    return true;
}

void write_half_offset(net_msg::writer& w, const vec3f& position, const vec3f& origin) {
    w.u16(float_to_half(position.x - origin.x));
    w.u16(float_to_half(position.y - origin.y));
    w.u16(float_to_half(position.z - origin.z));
}

// Flags 0x1D0000 give 5 and 3, so with session value 2 and game type 1 the word is 5 + 24 + 64 +
// 512 = 0x25D.
uint32_t slot_info_word(uint32_t slot_flags, uint8_t session_value, uint8_t game_type) {
    return ((slot_flags >> 16) & 7u) | (((slot_flags >> 19) & 3u) << 3) |
           (uint32_t(session_value & 15u) << 5) | (uint32_t(game_type & 15u) << 9);
}

uint8_t client_flag_byte(uint32_t argument, uint32_t slot) {
    return uint8_t(((argument & 0xFFFFFFu) != 0 ? 1u : 0u) | slot);
}
