#include "game/session/net/net_entity_events.h"

#include <cstring>

#include "core/containers/sort.h"
#include "game/session/net/net_events.h"

namespace net_destroy_rec {

bool write(u_vector32<uint8_t>& out, uint16_t root, const uint16_t* ids, uint32_t n, bool flag,
           uint8_t generation) {
    uint32_t at = 0;
    do {
        const uint32_t count = n - at < max_ids ? n - at : max_ids;
        const uint32_t start = out.size();
        if (!out.resize(start + 5 + 2 * count)) return false;
        uint8_t* r = out.data() + start;
        net_rec::write_u16(r, net_rec::header(8, generation, 0));
        net_rec::write_u16(r + 2, root);
        r[4] = uint8_t(count | (flag ? 0x80 : 0));
        for (uint32_t i = 0; i < count; ++i)
            net_rec::write_u16(r + 5 + 2 * i, ids[at + i]);
        at += count;
    } while (at < n);
    return true;
}

bool merge(net_event_log& log, uint32_t pending, const uint8_t* record, uint8_t generation) {
    const uint8_t flag = record[4] & 0x80;
    const uint32_t n = record[4] & 0x7F;
    for (uint32_t i = 0; i < log.size(); ++i) {
        net_event_entry& e = log[i];
        if (e.queue_type == net_event_log::spawn_tree || e.queue_type == net_event_log::spawn_clone)
            return false;
        if (i < pending || e.queue_type != 6 || e.generation() != generation || e.record.size() < 5 ||
            (e.record[4] & 0x80) != flag)
            continue;
        uint16_t ids[2 * max_ids];
        const uint32_t m = e.record[4] & 0x7F;
        for (uint32_t k = 0; k < m; ++k)
            ids[k] = net_rec::read_u16(e.record.data() + 5 + 2 * k);
        for (uint32_t k = 0; k < n; ++k)
            ids[m + k] = net_rec::read_u16(record + 5 + 2 * k);
        shell_sort(ids, m + n, [](uint16_t a, uint16_t b) { return a < b; });
        uint32_t u = 0;
        for (uint32_t k = 0; k < m + n; ++k)
            if (u == 0 || ids[u - 1] != ids[k]) ids[u++] = ids[k];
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

uint32_t write(uint8_t out[259], uint8_t sender, uint8_t audience, const char* text, uint8_t generation) {
    const size_t n = text ? strnlen(text, 255) : 0;
    net_rec::write_u16(out, net_rec::header(14, generation, 0));
    out[2] = uint8_t((sender & 31) | (audience & 7) << 5);
    out[3] = uint8_t(n);
    if (n) std::memcpy(out + 4, text, n);
    return uint32_t(4 + n);
}

bool shown(uint8_t audience, uint8_t sender_team, uint8_t local_team) {
    return audience == audience_all || (audience == audience_team && sender_team == local_team);
}

} // namespace net_chat_rec
