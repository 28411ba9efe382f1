#include "game/session/net/event_records.h"

#include <cmath>
#include <cstring>

#include "core/compression/half.h"
#include "game/entity/uobject.h"

namespace {

uint64_t u64_at(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint16_t u16_at(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t u32_at(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

namespace event_record {

uint32_t fixed_size(uint8_t kind) {
    static const uint8_t sizes[16] = {10, 14, 14, 14, 14, 12, 12, 10, 5, 7, 35, 10, 8, 11, 4, 14};
    return kind < 16 ? sizes[kind] : 2;
}

uint32_t total_size(const uint8_t* record, size_t available) {
    if (!record || available < 2) return 0;
    const uint16_t header = u16_at(record);
    if (header_only(header)) return 2;
    const uint8_t kind = uint8_t(kind_of(header));
    const uint32_t fixed = fixed_size(kind);
    if (available < fixed) return 0;
    uint32_t total = fixed;
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
        total = (u64_at(record + 2) >> 47) & 1 ? 30 : 14;
        break;
    case 5:
    case 6:
        total = 12 + 6 * uint32_t((u64_at(record + 2) >> 48) & 0xFF) + ((u16_at(record + 10) & 2) ? 6 : 0);
        break;
    case 7:
        total = 10 + 2 * uint32_t((u64_at(record + 2) >> 51) & 3);
        break;
    case 8:
        total = 5 + 2 * uint32_t(record[4] & 0x7F);
        break;
    case 14:
        total = 4 + uint32_t(record[3]);
        break;
    default:
        break;
    }
    return total <= 65535 ? total : 0;
}

bool make(u_vector32<uint8_t>& out, uint8_t kind, uint8_t sequence) {
    out.clear();
    const uint32_t n = fixed_size(kind & 31);
    if (!out.resize(n)) return false;
    std::memset(out.begin(), 0, n);
    const uint16_t header = uint16_t((kind & 31) | ((sequence & 7) << 5));
    out[0] = uint8_t(header);
    out[1] = 0;
    return true;
}

bool make_items(u_vector32<uint8_t>& out, uint8_t kind, uint8_t sequence, uint8_t count, bool extra) {
    if (!make(out, kind, sequence)) return false;
    const uint32_t n = 12 + 6 * uint32_t(count) + (extra ? 6 : 0);
    if (!out.resize(n)) return false;
    std::memset(out.begin() + 12, 0, n - 12);
    out[8] = count;
    if (extra) out[10] |= 2;
    return true;
}

bool make_counted(u_vector32<uint8_t>& out, uint8_t kind, uint8_t sequence, uint8_t count) {
    if (!make(out, kind, sequence)) return false;
    uint32_t n = out.size();
    if (kind == 7) {
        count &= 3;
        uint32_t w = u32_at(out.begin() + 6) | uint32_t(count) << 19;
        for (int i = 0; i < 4; ++i)
            out[6 + i] = uint8_t(w >> (8 * i));
        n = 10 + 2 * uint32_t(count);
    } else if (kind == 8) {
        count &= 0x7F;
        out[4] = uint8_t((out[4] & 0x80) | count);
        n = 5 + 2 * uint32_t(count);
    } else if (kind == 14) {
        out[3] = count;
        n = 4 + uint32_t(count);
    }
    const uint32_t fixed = out.size();
    if (!out.resize(n)) return false;
    if (n > fixed) std::memset(out.begin() + fixed, 0, n - fixed);
    return true;
}

} // namespace event_record

bool read_spawn_record(uint16_t header, net_msg::reader& r, u_vector32<uint8_t>& out) {
    out.clear();
    const uint8_t kind = uint8_t(event_record::kind_of(header));
    if (event_record::header_only(header) || kind < 1 || kind > 4 || r.left() < 12) return false;
    const uint8_t* head = r.bytes(12);
    if (!head) return false;
    const uint32_t size = (u64_at(head) >> 47) & 1 ? 30 : 14;
    // The rest is checked before the record is made.
    if (r.left() < size - 14) return false;
    if (!out.resize(size)) return false;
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
    x = x > 100.0f ? 100.0f : (x > 0.0f ? x : 0.0f);
    return uint16_t(std::lround(x / 100.0f * 65535.0f));
}

uint16_t quantise_percent10(float x, bool zero, bool keep) {
    if (zero && !keep) return 0;
    x = x > 100.0f ? 100.0f : (x > 0.0f ? x : 0.0f);
    return uint16_t(std::lround(x / 100.0f * 1023.0f));
}

uint32_t event_due_time(event_due_queue& q, uint8_t* record, uint32_t base, uint32_t clock) {
    const uint32_t d = base + record[1];
    // Signed: an offset larger than the clock must not wrap to a far future.
    int64_t due = int64_t(clock) - int64_t(d) + 66;
    if (due < int64_t(q.last_due) + 1) due = int64_t(q.last_due) + 1;
    q.last_due = uint32_t(due);
    q.active = true;
    record[1] = d < 222 ? uint8_t(d + 33) : uint8_t(255);
    return uint32_t(due);
}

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

uint32_t slot_info_word(uint32_t slot_flags, uint8_t session_value, uint8_t game_type) {
    return ((slot_flags >> 16) & 7u) | (((slot_flags >> 19) & 3u) << 3) |
           (uint32_t(session_value & 15u) << 5) | (uint32_t(game_type & 15u) << 9);
}

uint8_t client_flag_byte(uint32_t argument, uint32_t slot) {
    return uint8_t(((argument & 0xFFFFFFu) != 0 ? 1u : 0u) | slot);
}

void slot_entity_history::set(int16_t id) {
    if (current != -1 && current != previous) {
        older = previous;
        previous = current;
    }
    current = id;
}
