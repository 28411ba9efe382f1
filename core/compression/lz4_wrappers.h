// LZ4 blocks as the engine stores them in files, packed buffers and save sections: an 8-byte header
// {u32 packed size = payload + 8, u32 unpacked size} followed by the LZ4 block payload.
//
// Decoding is always bounded: a block is read only within the bytes the caller says it has, written
// only within the room it gives, and accepted only when it decodes to exactly the size it announces.
// A block that may refer back into earlier output is told how many bytes of earlier output exist, so
// no back-reference can reach before the caller's buffer. Damaged data yields 0 / false, never a
// read or write out of bounds. The functions keep no state and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t lz4_block_header_size = 8;
// Largest unpacked block of a whole-file sequence (three times the 64 KB window).
constexpr uint32_t lz4_max_block = 196608;
// The framed bound of a lz4_max_block block: the largest packed block a sequence may hold.
constexpr uint32_t lz4_max_framed_block = 197403;
constexpr uint32_t lz4_window = 65536;

constexpr uint32_t lz4_block_bound(uint32_t n) {
    return n + n / 255 + 16;
}
constexpr uint32_t lz4_block_bound_framed(uint32_t n) {
    return n + n / 255 + 24;
}
static_assert(lz4_block_bound_framed(lz4_max_block) == lz4_max_framed_block);

uint32_t lz4_block_packed_size(const void* header);
uint32_t lz4_block_unpacked_size(const void* header);

// Compresses n bytes into destination + 8 and writes the header; returns payload + 8, or 0 when n is
// above LZ4's input limit. The destination must hold lz4_block_bound_framed(n) bytes.
uint32_t lz4_block_compress(const void* source, uint32_t n, void* destination);

// Decodes one stand-alone framed block of `available` readable bytes into exactly n bytes at
// destination. Returns the block's packed size, or 0 when the header does not fit, the packed size
// is below 8 or beyond `available`, the header's unpacked size is not n, or the payload does not
// decode to exactly n bytes. Back-references before the destination are rejected.
uint32_t lz4_block_decompress(const void* block, size_t available, void* destination, uint32_t n);

// A bare LZ4 block (no header) of `length` bytes that must decode to exactly n bytes; false else.
bool lz4_raw_decompress(const void* payload, size_t length, void* destination, uint32_t n);
// A bare LZ4 block of n bytes into at most capacity bytes (lz4_block_bound(n) always fits); its
// length, or 0 when it does not fit.
uint32_t lz4_raw_compress(const void* source, uint32_t n, void* destination, uint32_t capacity);

// The same for a block of an LZ4 stream: it may refer back into the `prefix` bytes of output that
// lie right before destination (at most the 64 KB window is used).
uint32_t lz4_block_decompress_prefix(const void* block, size_t available, void* destination, uint32_t n,
                                     size_t prefix);

// Decodes consecutive framed blocks of `total` packed bytes, each into the next part of the
// destination (its header's unpacked size), every block bounded by the room left of `capacity` and
// allowed to refer back into the output of the blocks before it. Stops at the first block that
// does not check. Returns the packed bytes consumed; *produced (when given) receives the bytes
// written. The whole input decoded when the result equals `total`.
size_t lz4_blocks_decompress(const void* blocks, size_t total, void* destination, size_t capacity,
                             size_t* produced = nullptr);

// Result of unpacking a whole-file sequence.
enum class lz4_sequence_status {
    ok,
    truncated_header, // fewer than 8 bytes where a block header should be
    bad_block_size,   // a block's total length below 8 or above lz4_max_framed_block
    truncated_block,  // a block reaches past the end of the input
    bad_unpacked,     // a block announces no bytes or more than the room left / lz4_max_block
    corrupt,          // the payload does not decode to exactly the announced bytes
    size_mismatch,    // the blocks ran out before the announced total was produced
};
const char* lz4_sequence_status_text(lz4_sequence_status s);

// Checks one block header of a whole-file sequence against the room left in the output.
lz4_sequence_status lz4_sequence_check_header(const void* header, uint32_t out_remaining);

// Decodes the block (header included, `block_total` bytes, already checked) into out + out_pos; the
// block may refer back into the out_pos bytes before it. Returns ok or corrupt.
lz4_sequence_status lz4_sequence_decode_block(const void* block, uint32_t block_total, uint8_t* out,
                                              uint32_t out_pos);

// Unpacks a whole file stored as a sequence of framed blocks (`packed_size` bytes) into exactly
// `size` bytes at out. Every byte of the input must belong to a block and every byte of the output
// must be produced; anything else is refused with the reason.
lz4_sequence_status lz4_sequence_unpack(const void* packed, size_t packed_size, void* out, uint32_t size);

// The streaming compressor: blocks compressed one after another from one input buffer, each able to
// refer back into the 64 KB before it. Create with the input buffer, compress consecutive pieces of
// it, and slide when the buffer is used up: the last 64 KB of input move to the buffer's start and
// the next input goes right behind them.
struct lz4_stream;
lz4_stream* lz4_stream_create(char* input_buffer); // null when out of memory
void lz4_stream_free(lz4_stream* state);
// Returns the position in the input buffer where the next input must be placed.
char* lz4_stream_slide(lz4_stream* state);
// Compresses the n bytes at source (inside the input buffer, right after the previous piece) into
// destination + 8 with the header; returns payload + 8, 0 on failure. The destination must hold
// lz4_block_bound_framed(n) bytes.
uint32_t lz4_stream_compress_continue(lz4_stream* state, const char* source, void* destination, uint32_t n);
