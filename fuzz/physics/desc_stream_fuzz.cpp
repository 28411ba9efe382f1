// Physics model, collision form and cloth files come from the content: any bytes must be refused or
// read without reading outside them, whatever sequence of values a record reader asks for.
#include <cstdint>
#include <vector>

#include "fuzz/desc_stream_ops.h"
#include "physics/descriptions/memory_desc_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t n = data[0];
    if (n < 1 || size < 1 + size_t(n)) return 0;
    const uint8_t* script = data + 1;
    // An exact-size copy, so a read past the stream's bytes is caught.
    std::vector<uint8_t> bytes(data + 1 + n, data + size);
    desc_memory_block block{bytes.data(), uint32_t(bytes.size())};
    binary_desc_stream binary;
    memory_desc_stream plain;
    const bool use_binary = (script[0] & 1) == 0;
    desc_byte_stream& s = use_binary ? static_cast<desc_byte_stream&>(binary) : plain;
    if (!(use_binary ? binary.open("fuzz", false, &block) : plain.open("fuzz", false, &block))) return 0;
    for (uint32_t i = 1; i < n; ++i) {
        desc_fuzz::read_op(s, use_binary ? &binary : nullptr, script[i]);
        // The position never leaves the data; without seeks, data that ran out stays used up.
        if (use_binary && binary.tell() > bytes.size()) __builtin_trap();
        if (!use_binary && s.failed() && s.desc_reader::status != desc_status_end) __builtin_trap();
    }
    return 0;
}
