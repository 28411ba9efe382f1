// Spawn records and item lists arrive from peers: whatever the bytes, a reader keeps nothing on
// failure, takes only what the bytes hold, and reads nothing outside the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/session/net/event_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the packet's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 2) {
        const uint16_t header = uint16_t(bytes[0] | (bytes[1] << 8));
        net_msg::reader r(bytes.data() + 2, bytes.size() - 2);
        u_vector32<uint8_t> rec;
        const bool ok = read_spawn_record(header, r, rec);
        if (ok != (rec.size() != 0)) std::abort();
        if (ok && rec.size() != 14 && rec.size() != 30) std::abort();
    }
    net_msg::reader items(bytes.data(), bytes.size());
    u_vector<uint64_t> list;
    if (read_item_list(items, list) && uint64_t(list.size()) * 8 + 4 > bytes.size()) std::abort();
    return 0;
}
