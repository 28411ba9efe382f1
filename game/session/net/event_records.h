// Readers and helpers around the replication records (their framing is net_events'): a spawn
// record and an item list taken off a peer's packet, every size checked against the bytes that are
// there before anything is allocated, so a bad record fails its message instead of reading past it;
// the value quantisers the records use, half-float offsets, the slot message's bits and the id list
// of an entity's attachment tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "game/session/net/net_messages.h"

class uobject;

// A spawn record (kinds 1-4) off a received packet, after its header: a u64 and a u32, then the
// rest of the record's length. False (nothing kept) when the packet holds less than that.
bool read_spawn_record(uint16_t header, net_msg::reader& r, u_vector32<uint8_t>& out);
// A u32 count and that many 8-byte items; false when the count asks more than the bytes left.
bool read_item_list(net_msg::reader& r, u_vector<uint64_t>& out);

// x in [0, 100] onto 16 (10) bits, rounded; 0 with zero set (for the 10-bit one, unless keep).
uint16_t quantise_percent16(float x, bool zero);
uint16_t quantise_percent10(float x, bool zero, bool keep);

// position - origin as three half floats (6 bytes).
void write_half_offset(net_msg::writer& w, const vec3f& position, const vec3f& origin);

// The slot message's packed word: bits 0-2 the slot flag bits 16-18, 3-4 its bits 19-20, 5-8 the
// session value, 9-12 the game type.
uint32_t slot_info_word(uint32_t slot_flags, uint8_t session_value, uint8_t game_type);
// The client flag byte: 1 when the argument's low 24 bits are set, or-ed with the sender's slot.
uint8_t client_flag_byte(uint32_t argument, uint32_t slot);

// Who a received record acts on: the entity of the u16 at offset 0; when bits 10-14 of the u16 at
// offset 10 name a player slot whose player lives and is another entity, or the entity is gone, that
// player instead. Empty for a record shorter than 2 bytes.
weak_ref event_subject(const uint8_t* record, uint32_t size);
// Whether the entity takes the event (a, b) itself, or else some ancestor takes it for its children.
bool subject_accepts(const uobject* e, uint32_t a, uint32_t b);

// The entity's id (unless it has none) and then, depth first in child order, its attached children's.
bool collect_subtree_ids(const uobject* e, u_vector<uint16_t>& out);
