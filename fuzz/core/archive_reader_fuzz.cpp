// Archives come from saves, content records and network snapshots: any bytes must be refused or
// read without reading outside them, whatever sequence of values a loader asks for.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/archive_reader_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t n = data[0];
    if (size < 1 + size_t(n)) return 0;
    const uint8_t* script = data + 1;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 1 + n, data + size);
    ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!a) return 0;
    archive_fuzz::walk(a.get(), script, n, 0);
    (void)a->failed();
    ref_ptr<archive_string_table> t = a->take_string_table();
    return 0;
}
