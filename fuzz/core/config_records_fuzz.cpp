// "content\config.bin" comes from disk: any bytes must give records that lie inside the file, or
// nothing.
#include "core/vfs/config_records.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size); // exactly sized: reads past it show
    config_records records;
    records.adopt(ref_ptr<memory_reader>(memory_reader::create_view(file.data(), int32_t(file.size()))));
    // The ids the bytes hold at every 4-byte step, and two that are rarely there.
    std::vector<uint32_t> ids = {0, 0xFFFFFFFFu};
    for (size_t at = 0; at + 4 <= size && ids.size() < 64; at += 4) {
        uint32_t id;
        std::memcpy(&id, data + at, 4);
        ids.push_back(id);
    }
    volatile uint8_t sink = 0;
    for (uint32_t id : ids) {
        ref_ptr<memory_reader> r = records.open_id(id);
        if (!r) continue;
        if (r->size <= 0 || r->data < file.data() || r->data + r->size > file.data() + file.size())
            __builtin_trap();
        for (int32_t i = 0; i < r->size; ++i)
            sink = sink + r->data[i];
    }
    (void)sink;
    return 0;
}
