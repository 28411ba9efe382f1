// Saved games and packed records come from the user's folders: any bytes must be refused with a
// log line or loaded whole, never read or written outside their buffers.
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/save/save_data.h"
#include "core/strings/str_shared.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size > (1u << 22)) return 0;
    // A copy of exactly the input's size, so the sanitizer sees any read past it.
    std::vector<uint8_t> in(data, data + size);
    const uint32_t n = uint32_t(in.size());

    for (bool header_only : {false, true}) {
        save_data s;
        if (!save_read(s, in.data(), n, header_only, "fuzz")) continue;
        storage_ref h, d, a;
        if (save_unpack(s, &h, &d, &a, header_only)) {
            if (h && h->content_length() != s.header.unpacked_size) __builtin_trap();
            if (!header_only && d->content_length() != s.dynamic.unpacked_size) __builtin_trap();
        }
    }

    storage_ref record;
    if (save_read_packed_record(in.data(), n, &record) && !record) __builtin_trap();

    memory_reader r(in.data(), int32_t(n));
    str_shared name;
    for (int i = 0; i < 4 && r.remaining() > 0; ++i)
        save_read_named_header(r, &name);
    return 0;
}
