// net_events: replication event records and the session's event log.
//
// Every change all peers must see (spawns, destruction, hits, throws, actions, script calls, chat)
// travels as a small record: a u16 header (kind in bits 0-3, a filler flag in bit 4, the session
// generation in bits 5-7, the age in milliseconds in bits 8-15), then a payload whose length the
// kind fixes or its fixed part counts. The server numbers every accepted record, gives it a due time
// and logs it; the log runs on the server and is delivered to every client, which runs each record
// at the same delay after it was made. A client's own records wait in its pending list for the
// send job and reach the server as one events message.
//
// Threads: everything here runs on the main thread inside the session's step; the send job reads
// the log only through the session's snapshot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"

class entity_manager;

namespace net_rec {

constexpr uint16_t filler_bit = 0x10;
// The delay every event runs after it was made at its origin.
constexpr uint32_t event_delay_ms = 66;
constexpr uint16_t no_sequence = 0xFFFF;

inline uint8_t kind(uint16_t header) {
    return uint8_t(header & 15);
}
inline bool is_filler(uint16_t header) {
    return (header & filler_bit) != 0;
}
inline uint8_t generation(uint16_t header) {
    return uint8_t((header >> 5) & 7);
}
inline uint8_t age(uint16_t header) {
    return uint8_t(header >> 8);
}
inline uint16_t header(uint8_t kind, uint8_t generation, uint8_t age) {
    return uint16_t((kind & 15) | ((generation & 7) << 5) | (age << 8));
}
inline uint16_t read_u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline void write_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// The bytes of a record (header included) that must be at hand before its length is known; 0 for
// the kinds of one fixed length.
uint32_t fixed_part(uint8_t kind);
// The whole length of a record whose first fixed_part(kind) bytes are at p.
uint32_t record_length(const uint8_t* p);
// The queue type a record of this kind is logged with (1 to 13).
uint8_t queue_type(uint8_t kind);
// The age a record carries on after a hop of m milliseconds: each hop adds its transit and 33 ms,
// and the byte saturates.
inline uint8_t aged(uint32_t m) {
    return m < 222 ? uint8_t(m + 33) : uint8_t(255);
}

} // namespace net_rec

// One entry of the log: the record and where it stands.
struct net_event_entry {
    uint16_t sequence = net_rec::no_sequence;
    int32_t queue_type = 0;
    uint32_t due = 0;
    u_vector<uint8_t> record;
    // The ids a pending spawn reserved: given back when the entry goes without running.
    u_vector<uint16_t> reserved;
    uint8_t record_kind = 0;
    uint8_t kind() const { return record_kind; }
    uint8_t generation() const {
        return record.size() >= 2 ? net_rec::generation(net_rec::read_u16(record.data())) : 0;
    }
};

// What the records mean: the entity manager's checks and handlers. The log only frames, orders
// and times them.
class net_event_handler {
  public:
    enum verdict { accept, drop, merged };
    virtual ~net_event_handler() = default;
    // The server's check of a client's (or its own) record of a checked kind; may rewrite the
    // record in place or merge it into a pending entry of log.
    virtual verdict check(class net_event_log& log, uint8_t* record, uint32_t size, uint32_t from_slot) = 0;
    // Runs an entry whose time has come, in log order.
    virtual void execute(const net_event_entry& e) = 0;
    // What a later record of the same kind finds an accepted record by (find_pending); 0: none.
    virtual uint32_t merge_key(const uint8_t* record, uint32_t size) {
        (void)record, (void)size;
        return 0;
    }
};

// Where a decoded run comes from and who decodes it.
struct net_decode_context {
    bool client = false;     // a client queues every record without a check
    uint32_t from_slot = 0;  // the sending connection's slot (the server's checks act on it)
    uint32_t now = 0;        // the network clock
    uint32_t transit_ms = 0; // half the round trip plus the time the packet waited here
    net_event_handler* handler = nullptr;
};

class net_event_log {
  public:
    static constexpr uint8_t spawn_tree = 4;
    static constexpr uint8_t spawn_clone = 5;

    ~net_event_log() { clear(nullptr); }

    // ---- sequence numbers --------------------------------------------------------------------
    uint16_t next_sequence() const { return next_sequence_; }
    void set_next_sequence(uint16_t s) { next_sequence_ = s; }
    // The circular order with the next number to be given as its end.
    bool seq_before(uint16_t a, uint16_t b) const;
    // The index of the first entry not yet delivered to a peer that expects sequence s; size()
    // when every entry was.
    uint32_t first_undelivered(uint16_t s) const;

    // ---- queueing ----------------------------------------------------------------------------
    // Logs a record with the next sequence number; the reserved ids are kept only for spawn
    // entries. False (nothing logged) without memory.
    bool push(uint8_t queue_type, const uint8_t* record, uint32_t size, uint32_t due,
              const uint16_t* reserved_ids = nullptr, uint32_t count = 0);
    // An entry without record, for the ids a spawn reserved before its record is made.
    bool push(uint8_t queue_type, const uint16_t* reserved_ids, uint32_t count) {
        return push(queue_type, nullptr, 0, 0, reserved_ids, count);
    }
    // A record made here on the server: due one event delay from now (a spawn's with the ids it
    // reserved).
    bool push_local(const uint8_t* record, uint32_t size, uint32_t now,
                    const uint16_t* reserved_ids = nullptr, uint32_t count = 0);
    // The due time of a received record m = transit + its age old, never before what the previous
    // run logged, on a client never before the last entry; rewrites the record's age.
    uint32_t due_time(uint8_t* record, uint32_t transit_ms, uint32_t now, bool client) const;
    // Decodes a received run of records: fillers are skipped, a short record ends the run (false,
    // with one line). A client queues every record unchecked; the server queues its own kinds 0
    // and 5-7 unchecked, refuses them from a client, and checks every other kind.
    bool decode(const uint8_t* data, size_t size, const net_decode_context& c);
    uint32_t last_due() const { return last_due_; }
    // The index of the first entry from index `from` on of this kind and merge key; size() when
    // none is.
    uint32_t find_pending(uint32_t from, uint8_t kind, uint32_t key) const;

    // ---- running and delivery ----------------------------------------------------------------
    // Runs, in order, every entry due by now from the own position on (*own_expected, advanced
    // past each; no_sequence: from the first entry, and run entries go at once). Entries of
    // another generation are passed over without running. Returns how many ran.
    uint32_t run_due(uint32_t now, uint8_t generation, uint16_t* own_expected, net_event_handler* h);
    // Drops every entry before the first one the oldest of these positions still needs
    // (no_sequence: expects nothing).
    void prune(const uint16_t* expected, uint32_t n);
    // Appends the records from index first on, back to back (one events message).
    bool append_records(uint32_t first, u_vector32<uint8_t>& out) const;

    // ---- a client's own records, waiting for the send job ----------------------------------
    bool add_pending(const uint8_t* record, uint32_t size);
    // Moves the pending records into one payload and empties the list.
    bool take_pending(u_vector32<uint8_t>& out);
    uint32_t pending_size() const { return pending_.size(); }

    uint32_t size() const { return count_; }
    // The i-th entry, oldest first.
    const net_event_entry& operator[](uint32_t i) const { return ring_[(head_ + i) & (ring_.size() - 1u)]; }
    net_event_entry& operator[](uint32_t i) { return ring_[(head_ + i) & (ring_.size() - 1u)]; }
    // Drops every entry; the ids pending spawns reserved go back to the manager's pools (none
    // without a manager). The sequence counter keeps counting.
    void clear(entity_manager* ids);
    // Records cut short in a run (each counted once per run).
    uint32_t bad_runs() const { return bad_runs_; }

  private:
    void erase_front(uint32_t n);
    bool grow();
    // A ring of entries (a power of two long): entries that leave keep their buffers for the next
    // ones, so a steady stream of events allocates nothing.
    u_vector<net_event_entry> ring_;
    // Per ring place, the kind and what the handler said its record merges by, side by side so
    // that a search for a pending partner reads no record.
    u_vector<uint64_t> tags_;
    uint32_t head_ = 0, count_ = 0;
    u_vector<uint8_t> pending_;
    uint16_t next_sequence_ = 0;
    uint32_t last_due_ = 0;
    uint32_t bad_runs_ = 0;
};

// The name older callers know the log by.
using net_event_queue = net_event_log;
