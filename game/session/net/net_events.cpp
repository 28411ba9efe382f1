/*
 * Turns bytes of replication records into timed, numbered log entries and back, without knowing
 * what the records mean. Received runs enter through decode, which measures each record, asks the
 * handler's check where one applies and logs it with push; records made on the server enter
 * through push_local. Entries sit in a ring whose tags lie in a parallel array, so both must grow,
 * shift and clear together. They run through run_due in log order and leave by prune, or at once
 * when no position is tracked. last_due_ carries the timing from one run to the next.
 */
#include "game/session/net/net_events.h"

#include <cstring>

#include "core/log/log.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_messages.h"

namespace net_rec {

namespace {
// Zero marks the kinds whose length record_length counts from their own bytes (5 to 8 and 14).
const uint8_t fixed_lengths[16] = {10, 14, 14, 30, 30, 0, 0, 0, 0, 7, 35, 10, 8, 11, 0, 14};
const uint8_t queue_types[16] = {1, 2, 2, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
} // namespace

uint32_t record_length(const uint8_t* p) {
    if (!p) return 0;
    const uint8_t k = kind(read_u16(p));
    switch (k) {
    case 5:
    case 6:
        // The count byte and the block flag in bit 1 set the length: 3 triples with the flag give
        // 6 * (3 + 2 + 1) = 36 bytes.
        return 6u * (uint32_t(p[8]) + 2u + ((p[10] >> 1) & 1u));
    case 7:
        return 10u + 2u * ((uint32_t(p[8]) >> 3) & 3u);
    case 8:
        return 5u + 2u * (p[4] & 0x7Fu);
    case 14:
        return 4u + p[3];
    default:
        return fixed_lengths[k];
    }
}

uint8_t queue_type(uint8_t kind) {
    return queue_types[kind & 15];
}

} // namespace net_rec

namespace net_rec {

// Must reach every byte record_length reads for the kind, such as p[10] for 5 and 6; decode tests
// it first so that no count is read past the end.
uint32_t fixed_part(uint8_t kind) {
    switch (kind & 15) {
    case 5:
    case 6:
        return 11;
    case 7:
        return 10;
    case 8:
        return 5;
    case 14:
        return 4;
    default:
        return 0;
    }
}

} // namespace net_rec

namespace {

bool unchecked_kind(uint8_t k) {
    return k == 0 || k == 5 || k == 6 || k == 7;
}

} // namespace

bool net_event_log::seq_before(uint16_t a, uint16_t b) const {
    return net_msg::seq_before(a, b, next_sequence_);
}

uint32_t net_event_log::first_undelivered(uint16_t s) const {
    // An expected number whose entry was already erased still resolves, by the order test, to the
    // first later entry.
    for (uint32_t i = 0; i < count_; ++i) {
        const uint16_t q = (*this)[i].sequence;
        if (q == s || q == next_sequence_ || seq_before(s, q)) return i;
    }
    return count_;
}

uint32_t net_event_log::find_pending(uint32_t from, uint8_t kind, uint32_t key) const {
    const uint32_t mask = ring_.size() - 1u;
    // Kind above, key in the low 32 bits: the same layout push and decode store, so one comparison
    // matches both.
    const uint64_t tag = uint64_t(kind) << 32 | key;
    const uint64_t* tags = tags_.data();
    for (uint32_t i = from; i < count_; ++i)
        if (tags[(head_ + i) & mask] == tag) return i;
    return count_;
}

bool net_event_log::grow() {
    const uint32_t capacity = ring_.empty() ? 64u : ring_.size() * 2u;
    if (capacity > 0x8000u) return false;
    u_vector<net_event_entry> bigger;
    u_vector<uint64_t> tags;
    // Both arrays are allocated before anything moves, so a failure leaves the old ring in use.
    if (!bigger.resize(capacity) || !tags.resize(capacity)) return false;
    // Copying in log order unrolls the ring, which is why head_ can restart at zero; swapping the
    // buffers keeps them allocated.
    for (uint32_t i = 0; i < count_; ++i) {
        net_event_entry& from = (*this)[i];
        net_event_entry& to = bigger[i];
        to.sequence = from.sequence;
        to.queue_type = from.queue_type;
        to.due = from.due;
        to.record_kind = from.record_kind;
        tags[i] = tags_[(head_ + i) & (ring_.size() - 1u)];
        to.record.swap(from.record);
        to.reserved.swap(from.reserved);
    }
    ring_.swap(bigger);
    tags_.swap(tags);
    head_ = 0;
    return true;
}

bool net_event_log::push(uint8_t queue_type, const uint8_t* record, uint32_t size, uint32_t due,
                         const uint16_t* reserved_ids, uint32_t count) {
    if (count_ == ring_.size() && !grow()) return false;
    // The place just past the live entries: count_ grows only at the end, so a failure on the way
    // logs nothing and uses no sequence number.
    net_event_entry& e = (*this)[count_];
    e.record.clear();
    e.reserved.clear();
    bool ok = !size || e.record.resize(size);
    if (ok && size) std::memcpy(e.record.data(), record, size);
    if (ok && (queue_type == spawn_tree || queue_type == spawn_clone))
        for (uint32_t i = 0; ok && i < count; ++i)
            ok = e.reserved.push_back(reserved_ids[i]) != nullptr;
    if (!ok) {
        // Nothing logged: the caller keeps its ids.
        e.reserved.clear();
        return false;
    }
    e.queue_type = queue_type;
    e.due = due;
    e.sequence = next_sequence_;
    e.record_kind = size >= 2 ? net_rec::kind(net_rec::read_u16(record)) : 0;
    tags_[(head_ + count_) & (ring_.size() - 1u)] = uint64_t(e.record_kind) << 32;
    ++count_;
    next_sequence_ = net_msg::next_sequence(next_sequence_);
    return true;
}

bool net_event_log::push_local(const uint8_t* record, uint32_t size, uint32_t now,
                               const uint16_t* reserved_ids, uint32_t count) {
    if (size < 2) return false;
    const uint8_t k = net_rec::kind(net_rec::read_u16(record));
    if (!push(net_rec::queue_type(k), record, size, now + net_rec::event_delay_ms, reserved_ids, count))
        return false;
    last_due_ = now + net_rec::event_delay_ms;
    return true;
}

uint32_t net_event_log::due_time(uint8_t* record, uint32_t transit_ms, uint32_t now, bool client) const {
    const uint16_t h = net_rec::read_u16(record);
    // For a transit of 40 ms, an age of 33 and now 1000, m is 73: the record is due at 1000 - 73 +
    // 66 = 993 and goes on with age 106.
    const uint32_t m = transit_ms + net_rec::age(h);
    int64_t due = int64_t(now) - int64_t(m) + int64_t(net_rec::event_delay_ms);
    if (due < int64_t(last_due_) + 1) due = int64_t(last_due_) + 1;
    if (client && count_ && due < int64_t((*this)[count_ - 1].due)) due = (*this)[count_ - 1].due;
    net_rec::write_u16(record, uint16_t((h & 0xFF) | (net_rec::aged(m) << 8)));
    return due > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(due);
}

bool net_event_log::decode(const uint8_t* data, size_t size, const net_decode_context& c) {
    size_t at = 0;
    bool whole = true;
    // The longest record: 255 triples plus 3 units of six bytes for the fixed part and the block
    // reference. check and due_time rewrite this copy; the received data stays as it was.
    uint8_t buffer[6 * (255 + 3)];
    while (data && size - at >= 2) {
        const uint16_t h = net_rec::read_u16(data + at);
        if (net_rec::is_filler(h)) {
            at += 2;
            continue;
        }
        const uint8_t k = net_rec::kind(h);
        const uint32_t known = net_rec::fixed_part(k);
        if (known && size - at < known) {
            whole = false;
            break;
        }
        const uint32_t length = net_rec::record_length(data + at);
        if (size - at < length) {
            whole = false;
            break;
        }
        std::memcpy(buffer, data + at, length);
        at += length;
        if (!c.client && c.from_slot != 0 && unchecked_kind(k)) {
            // These run unchecked where they are made; only the server makes them.
            log_printf("[net] event kind %d from slot %u is the server's own, dropped", int(k), c.from_slot);
            continue;
        }
        if (!c.client && !(c.from_slot == 0 && unchecked_kind(k))) {
            // A server without a handler drops what needs a check. After merged, a pending entry
            // already carries the record, so it must not be logged again.
            const net_event_handler::verdict v =
                c.handler ? c.handler->check(*this, buffer, length, c.from_slot) : net_event_handler::drop;
            if (v != net_event_handler::accept) continue;
        }
        const uint32_t due = due_time(buffer, c.transit_ms, c.now, c.client);
        if (!push(net_rec::queue_type(k), buffer, length, due)) {
            log_printf("! [net] an event was lost: no memory");
            continue;
        }
        if (c.handler)
            tags_[(head_ + count_ - 1) & (ring_.size() - 1u)] =
                uint64_t(k) << 32 | c.handler->merge_key(buffer, length);
    }
    // Set only after the loop: records of one run are held against the previous run's last due
    // time, not against each other.
    if (count_) last_due_ = (*this)[count_ - 1].due;
    if (!whole) {
        ++bad_runs_;
        log_printf("[net] events cut short after %u of %u bytes", unsigned(at), unsigned(size));
    }
    return whole;
}

uint32_t net_event_log::run_due(uint32_t now, uint8_t generation, uint16_t* own_expected,
                                net_event_handler* h) {
    const bool tracked = own_expected && *own_expected != net_rec::no_sequence;
    uint32_t i = tracked ? first_undelivered(*own_expected) : 0;
    uint32_t ran = 0;
    for (; i < count_; ++i) {
        net_event_entry& e = (*this)[i];
        // The signed difference survives a wrap of the clock. Stopping at the first entry not yet
        // due keeps log order even if a later one is due earlier.
        if (int32_t(now - e.due) < 0) break;
        if (tracked) *own_expected = net_msg::next_sequence(e.sequence);
        // The ids are the spawned entities' now (or, for another generation's spawn, the level
        // that reserved them is gone with its pools).
        const bool current = e.generation() == generation;
        if (current && h) h->execute(e);
        e.reserved.clear();
        ++ran;
    }
    // With a tracked position the entries stay, since other peers may still need them; prune drops
    // them.
    if (!tracked) erase_front(i);
    return ran;
}

void net_event_log::prune(const uint16_t* expected, uint32_t n) {
    bool any = false;
    uint16_t oldest = net_rec::no_sequence;
    for (uint32_t i = 0; i < n; ++i) {
        if (expected[i] == net_rec::no_sequence) continue;
        if (!any || seq_before(expected[i], oldest)) oldest = expected[i];
        any = true;
    }
    // If no position expects anything, any stays false and the log is left alone.
    if (any) erase_front(first_undelivered(oldest));
}

bool net_event_log::append_records(uint32_t first, u_vector32<uint8_t>& out) const {
    for (uint32_t i = first; i < count_; ++i) {
        const u_vector<uint8_t>& r = (*this)[i].record;
        if (r.empty()) continue;
        const uint32_t at = out.size();
        if (!out.resize(at + r.size())) return false;
        std::memcpy(out.data() + at, r.data(), r.size());
    }
    return true;
}

bool net_event_log::add_pending(const uint8_t* record, uint32_t size) {
    const uint32_t at = pending_.size();
    if (!size || !pending_.resize(at + size)) return false;
    std::memcpy(pending_.data() + at, record, size);
    return true;
}

bool net_event_log::take_pending(u_vector32<uint8_t>& out) {
    out.clear();
    if (pending_.empty()) return false;
    // A failed resize returns before the list is emptied, so the records wait for the next call.
    if (!out.resize(pending_.size())) return false;
    std::memcpy(out.data(), pending_.data(), pending_.size());
    pending_.clear();
    return true;
}

void net_event_log::erase_front(uint32_t n) {
    if (n > count_) n = count_;
    for (uint32_t i = 0; i < n; ++i) {
        // The buffers stay for the entries that take these places.
        (*this)[i].record.clear();
        (*this)[i].reserved.clear();
    }
    if (n) head_ = (head_ + n) & (ring_.size() - 1u);
    count_ -= n;
}

void net_event_log::clear(entity_manager* ids) {
    // run_due empties reserved when an entry's time comes, so what is left here belongs to spawns
    // that never ran.
    if (ids)
        for (uint32_t i = 0; i < count_; ++i)
            for (uint16_t id : (*this)[i].reserved)
                ids->free_id(id);
    ring_.free();
    tags_.free();
    head_ = count_ = 0;
    pending_.free();
    // A cleared log has no run to stay behind: the next session's clock may start lower.
    last_due_ = 0;
}
