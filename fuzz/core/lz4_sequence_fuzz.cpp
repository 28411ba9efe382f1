// Whole-file LZ4 sequences and packed block runs come from files on disk: any bytes must be refused
// or decoded without reading or writing outside the buffers.
//
// Input: u32 announced unpacked size (kept below 1 MB), then the packed bytes.
#include "core/compression/lz4_wrappers.h"
#include "core/files/raw_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t announced;
    std::memcpy(&announced, data, 4);
    announced %= 1u << 20;
    const uint8_t* packed = data + 4;
    size_t packed_size = size - 4;

    // Exactly sized buffers so that the sanitizer sees any write past the end. The packed bytes are
    // copied too, so a read past them is caught as well.
    std::vector<uint8_t> in(packed, packed + packed_size);
    std::vector<uint8_t> out(announced);
    lz4_sequence_status s = lz4_sequence_unpack(in.data(), in.size(), out.data(), announced);
    (void)lz4_sequence_status_text(s);

    size_t produced = 0;
    size_t used = lz4_blocks_decompress(in.data(), in.size(), out.data(), out.size(), &produced);
    if (used > in.size() || produced > out.size()) __builtin_trap();

    // The file readers' own block loops, whole and in pieces, over the same bytes.
    memory_byte_source whole_src(in.data(), in.size());
    file_buffer_free(read_block_from(whole_src, announced, uint32_t(in.size()), "fuzz"));
    memory_byte_source piece_src(in.data(), in.size());
    delegate sink;
    sink.function = reinterpret_cast<void*>(+[](void*, uint8_t**, uint32_t) { return true; });
    read_streamed_from(piece_src, announced, uint32_t(in.size()), sink, "fuzz");

    if (packed_size >= 8) {
        uint32_t n = lz4_block_unpacked_size(in.data());
        if (n <= out.size()) lz4_block_decompress(in.data(), in.size(), out.data(), n);
    }
    return 0;
}
