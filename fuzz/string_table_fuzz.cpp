// A language's string table comes with the content, which a modder may replace: whatever its bytes,
// the reader stays inside them and every key and text it keeps came from them.
#include <cstdint>
#include <vector>

#include "ui/text/stable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // A copy of exactly the bytes, so a read past them is caught.
    std::vector<uint8_t> file(data, data + size);
    stable* t = stable::create();
    if (!t) return 0;
    t->read(file.data(), uint32_t(file.size()), "us");
    if (t->chars().size() > size / 2) __builtin_trap();
    uint64_t bytes = 0;
    for (uint32_t b = 0; b < stable::bucket_count; ++b)
        for (const stable::entry* e = t->bucket(b); e; e = e->next)
            bytes += e->key.length() + e->text.length() + 1;
    if (bytes > size) __builtin_trap();
    stable::destroy(t);
    return 0;
}
