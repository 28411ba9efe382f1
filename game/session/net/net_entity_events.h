// net_entity_events: the records of destroyed entity trees (kind 8) and chat lines (kind 14).
//
// A destruction record lists the tree's root and up to 127 ids (root first, each entity before its
// children) with a flag bit that only matters when two lists merge; a bigger tree goes out as
// several records. A chat record carries the sender's peer (bits 0-4), the audience (bits 5-7: 1
// the sender's team, 2 everyone, anything else nobody), a length byte and the text.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

class net_event_log;
struct vs_block_ref;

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

// A script block reference as records carry it: owner id, container index (bits 0-9; bit 10 the
// entity call's flag), block index.
namespace net_block_ref {
void write(uint8_t* p, const vs_block_ref& r);
vs_block_ref read(const uint8_t* p);
} // namespace net_block_ref

// Kind 0: a script signal (value, container owner or 0xFFFF, container index, flag).
namespace net_signal_rec {
constexpr uint32_t size = 10;
void write(uint8_t (&out)[size], uint32_t value, uint16_t owner, uint16_t container, bool flag,
           uint8_t generation);
struct signal_t {
    uint32_t value = 0;
    uint16_t owner = 0xFFFF, container = 0;
    bool flag = false;
};
enum class read_result : uint8_t { ok, refused, other_generation };
// Fewer than size bytes or a header whose kind bits (0-4) are set: refused with a line; a record
// of another session generation: dropped quietly.
read_result read(const uint8_t* p, size_t n, uint8_t generation, signal_t& out);
} // namespace net_signal_rec

// Kind 9: an object action of an actor on a target (code 0-15, argument 0-15).
namespace net_action_rec {
constexpr uint32_t size = 7;
void write(uint8_t (&out)[size], uint16_t actor, uint16_t target, uint8_t code, uint8_t argument,
           uint8_t generation);
// Made only by the server.
inline bool server_only(uint8_t code) {
    return code >= 5 && code <= 7;
}
} // namespace net_action_rec

// Kind 10: a throw; the speed as a half float, five flags, position and direction.
namespace net_throw_rec {
constexpr uint32_t size = 35;
struct throw_t {
    uint16_t thrower = 0xFFFF, thrown = 0xFFFF, value = 0xFFFF;
    float speed = 0;
    uint8_t flags = 0;
    vec3f position{0, 0, 0}, direction{0, 0, 0};
};
void write(uint8_t (&out)[size], const throw_t& t, uint8_t generation);
throw_t read(const uint8_t* record);
} // namespace net_throw_rec

// Kinds 11-13: calls into a script block (11 with an entity and a flag, 13 with three bytes).
namespace net_call_rec {
constexpr uint32_t entity_size = 10, plain_size = 8, bytes_size = 11;
void write_entity(uint8_t (&out)[entity_size], uint16_t entity, const vs_block_ref& block, bool flag,
                  uint8_t generation);
void write_plain(uint8_t (&out)[plain_size], const vs_block_ref& block, uint8_t generation);
void write_bytes(uint8_t (&out)[bytes_size], const vs_block_ref& block, uint8_t a, uint8_t b, uint8_t c,
                 uint8_t generation);
} // namespace net_call_rec

// Kind 15: the packed state of an entity part, ten fields of 3 to 10 bits.
namespace net_part_rec {
constexpr uint32_t size = 14;
// Each field is cut to its width.
void write(uint8_t (&out)[size], uint16_t subject, uint16_t owner, const uint32_t (&fields)[10],
           uint8_t generation);
void read(const uint8_t* record, uint32_t (&fields)[10]);
// Rewrites the record's fields, keeping the rest.
void rewrite(uint8_t* record, const uint32_t (&fields)[10]);
} // namespace net_part_rec

// Kinds 5 and 6: copies of entity trees as triples (template id, new id, new parent id), each copy's
// entities after their descendants, copies apart by (0xFFFF, 0xFFFF, 0xFFFF).
namespace net_spawn_rec {
constexpr uint32_t max_triples = 255;
constexpr uint16_t separator = 0xFFFF;
struct spawn_t {
    uint16_t source = 0xFFFF, cover = 0xFFFF, destination = 0xFFFF;
    uint8_t peer = 31, team = 0;
    bool peer_flag = false, drop_locators = false;
    const vs_block_ref* block = nullptr;
};
// The record (kind 6 for a player's); false (out empty) past 255 triples.
bool write(u_vector32<uint8_t>& out, bool player, const spawn_t& s, const uint16_t (*triples)[3],
           uint32_t count, uint8_t generation);
// The fixed fields of a record and where its triples start.
spawn_t read(const uint8_t* record, vs_block_ref* block, uint32_t* triples_at, uint32_t* count);
} // namespace net_spawn_rec

// Kind 7: a spawn from a blob every peer has (kind 0-7, key), under a parent, with up to three ids.
namespace net_blob_rec {
constexpr uint32_t max_ids = 3;
// Its length; 0 (nothing written) for more than three ids.
uint32_t write(uint8_t (&out)[16], uint32_t key, uint16_t parent, uint8_t blob_kind, const uint16_t* ids,
               uint32_t n, uint8_t generation);
} // namespace net_blob_rec
