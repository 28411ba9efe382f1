// net_entity_events: the records of destroyed entity trees (kind 8) and chat lines (kind 14).
//
// A destruction record lists the tree's root and up to 127 ids (root first, each entity before its
// children) with a flag bit that only matters when two lists merge; a bigger tree goes out as
// several records. A chat record carries the sender's peer (bits 0-4), the audience (bits 5-7: 1
// the sender's team, 2 everyone, anything else nobody), a length byte and the text.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class net_event_log;

namespace net_destroy_rec {
constexpr uint32_t max_ids = 127;
// Appends the records for n ids (several when n is above 127), each a whole record.
bool write(u_vector32<uint8_t>& out, uint16_t root, const uint16_t* ids, uint32_t n, bool flag,
           uint8_t generation);
// Merges a new record into the first pending destruction entry (from index pending on) of its
// generation and flag: the entry then lists both sets, sorted and without repeats, and keeps its
// sequence and due time. The scan stops at the first spawn entry, pending or not. False when no
// entry took it (or the union would pass 127 ids).
bool merge(net_event_log& log, uint32_t pending, const uint8_t* record, uint8_t generation);
} // namespace net_destroy_rec

namespace net_chat_rec {
constexpr uint8_t audience_team = 1, audience_all = 2;
// The record of a chat line; the text is cut at 255 bytes. Its length.
uint32_t write(uint8_t out[259], uint8_t sender, uint8_t audience, const char* text, uint8_t generation);
// Whether a line of this audience is shown on a peer of local_team.
bool shown(uint8_t audience, uint8_t sender_team, uint8_t local_team);
} // namespace net_chat_rec
