// Physics model files come from the content: any bytes must be refused or read into records
// without reading outside them, looping on a damaged count or allocating in proportion to one.
// The first byte picks the stream (binary, honouring the file's byte order, or the plain memory
// stream); the rest is the file.
#include <cstdint>
#include <vector>

#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/memory_desc_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    desc_memory_block block{bytes.data(), uint32_t(bytes.size())};
    desc_reader* s = (data[0] & 1) ? open_desc_stream(desc_kind_memory, "fuzz", &block)
                                   : open_desc_file_stream(desc_kind_binary_swapped, "fuzz", &block);
    if (!s) return 0;
    NX_SDK_HOLDER holder;
    const uint32_t result = holder.read(*s);
    // A failed stream always reads as failed.
    if (s->failed() && result != desc_failed) __builtin_trap();
    delete s;
    return 0;
}
