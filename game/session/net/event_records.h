// Replicated entity event records: a 16-bit header (kind in bits 0-4, the session's sequence in
// 5-7, a received time offset in 8-15) and the kind's payload. Peers send the records; every size
// taken from their bytes is checked against the bytes that are there and against 65535 before
// anything is allocated, so a bad record fails its message instead of reading past it.
//
// Also here: the value quantisers the records use, the due time of a received timed record and the
// id list of an entity's attachment tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "game/session/net/net_messages.h"

class uobject;

namespace event_record {

constexpr uint16_t kind_of(uint16_t header) {
    return header & 31u;
}
// Kinds 16-31 are the header alone.
constexpr bool header_only(uint16_t header) {
    return (header & 16u) != 0;
}

// The fixed part of a kind; 2 for header-only kinds.
uint32_t fixed_size(uint8_t kind);
// The whole record's size from its first bytes, which must hold at least the fixed part; 0 when
// they do not, or the size would pass 65535. Kind 0 and 11 have no size rule of their own here and
// answer their fixed part.
uint32_t total_size(const uint8_t* record, size_t available);

// A new record of the kind's fixed size: the header carries the kind and the sequence bits, the rest
// is zero. The counted kinds take their count (5/6 items and the extra item, 7 and 8 ids, 14 bytes).
bool make(u_vector32<uint8_t>& out, uint8_t kind, uint8_t sequence);
bool make_items(u_vector32<uint8_t>& out, uint8_t kind, uint8_t sequence, uint8_t count, bool extra);
bool make_counted(u_vector32<uint8_t>& out, uint8_t kind, uint8_t sequence, uint8_t count);

} // namespace event_record

// A spawn record (kinds 1-4) off a received packet, after its header: a u64 and a u32, then the
// rest of the record's length. False (nothing kept) when the packet holds less than that.
bool read_spawn_record(uint16_t header, net_msg::reader& r, u_vector32<uint8_t>& out);
// A u32 count and that many 8-byte items; false when the count asks more than the bytes left.
bool read_item_list(net_msg::reader& r, u_vector<uint64_t>& out);

// x in [0, 100] onto 16 (10) bits, rounded; 0 with zero set (for the 10-bit one, unless keep).
uint16_t quantise_percent16(float x, bool zero);
uint16_t quantise_percent10(float x, bool zero, bool keep);

// The queue of received timed records (kinds 0, 5-7) waiting for their moment.
struct event_due_queue {
    uint32_t last_due = 0;
    bool active = false;
};
// When a received record falls due: its offset d = base + its high byte, due at clock - d + 66 and
// always after the last queued one; the high byte then becomes d + 33 (255 from 222 on).
uint32_t event_due_time(event_due_queue& q, uint8_t* record, uint32_t base, uint32_t clock);

// position - origin as three half floats (6 bytes).
void write_half_offset(net_msg::writer& w, const vec3f& position, const vec3f& origin);

// The slot message's packed word: bits 0-2 the slot flag bits 16-18, 3-4 its bits 19-20, 5-8 the
// session value, 9-12 the game type.
uint32_t slot_info_word(uint32_t slot_flags, uint8_t session_value, uint8_t game_type);
// The client flag byte: 1 when the argument's low 24 bits are set, or-ed with the sender's slot.
uint8_t client_flag_byte(uint32_t argument, uint32_t slot);

// A slot's entity id with the two before it: a new id pushes the current one back when it differs
// from the previous one.
struct slot_entity_history {
    int16_t current = -1, previous = -1, older = -1;
    void set(int16_t id);
};

// The entity's id (unless it has none) and then, depth first in child order, its attached children's.
bool collect_subtree_ids(const uobject* e, u_vector<uint16_t>& out);
