/*
 * Frames LZ4 payloads with an 8-byte size header and checks that header before decoding. Framed
 * decoding goes through lz4_block_decompress_prefix: the stand-alone call passes no prefix, and
 * both multi-block loops pass the output written so far. lz4_blocks_decompress stops quietly at
 * the first block that fails and reports its progress, while lz4_sequence_unpack demands an exact
 * fit and returns a reason. The streaming compressor keeps its LZ4 state and input buffer between
 * calls.
 */
#include "core/compression/lz4_wrappers.h"

#include <climits>
#include <cstring>
#include <new>

#include <lz4.h>

#include "core/bytes/endian_swap.h"

namespace {

// The stored packed size counts the header: a 100-byte payload is written as 108. Readers
// therefore step from block to block by adding that number alone.
inline void write_header(void* destination, uint32_t payload, uint32_t n) {
    store_u32(destination, payload + lz4_block_header_size);
    store_u32(static_cast<uint8_t*>(destination) + 4, n);
}

} // namespace

uint32_t lz4_block_packed_size(const void* header) {
    return load_u32(header);
}
uint32_t lz4_block_unpacked_size(const void* header) {
    return load_u32(static_cast<const uint8_t*>(header) + 4);
}

uint32_t lz4_block_compress(const void* source, uint32_t n, void* destination) {
    if (n > LZ4_MAX_INPUT_SIZE) return 0;
    char* out = static_cast<char*>(destination) + lz4_block_header_size;
    // The capacity passed leaves out the header, because out already points past it. At LZ4's
    // worst-case bound the compressor cannot run short of room.
    int payload = LZ4_compress_default(static_cast<const char*>(source), out, static_cast<int>(n),
                                       static_cast<int>(lz4_block_bound(n)));
    if (payload <= 0) return 0;
    write_header(destination, static_cast<uint32_t>(payload), n);
    return static_cast<uint32_t>(payload) + lz4_block_header_size;
}

uint32_t lz4_block_decompress_prefix(const void* block, size_t available, void* destination, uint32_t n,
                                     size_t prefix) {
    if (available < lz4_block_header_size) return 0;
    uint32_t packed = lz4_block_packed_size(block);
    // The lower limit keeps the subtraction below from wrapping; a packed size of 5 would
    // otherwise give a payload near 4 GB.
    if (packed < lz4_block_header_size || packed > available || lz4_block_unpacked_size(block) != n) return 0;
    uint32_t payload = packed - lz4_block_header_size;
    if (payload > INT_MAX || n > INT_MAX) return 0;
    const char* src = static_cast<const char*>(block) + lz4_block_header_size;
    char* dst = static_cast<char*>(destination);
    // The safe decoder consumes the whole payload or fails, so "decoded exactly n bytes" also means
    // "used exactly the packed size the header gives".
    int r;
    if (prefix == 0) {
        r = LZ4_decompress_safe(src, dst, static_cast<int>(payload), static_cast<int>(n));
    } else {
        // LZ4 offsets reach back less than 64 KB, so a larger prefix adds nothing; the cap also
        // keeps the cast to int in range.
        size_t dict = prefix < lz4_window ? prefix : lz4_window;
        r = LZ4_decompress_safe_usingDict(src, dst, static_cast<int>(payload), static_cast<int>(n),
                                          dst - dict, static_cast<int>(dict));
    }
    // A valid packed size is at least 8, so 0 can mean failure even where n is 0.
    return r >= 0 && static_cast<uint32_t>(r) == n ? packed : 0;
}

bool lz4_raw_decompress(const void* payload, size_t length, void* destination, uint32_t n) {
    if (!payload || !destination || length > INT_MAX || n > INT_MAX) return false;
    const int r = LZ4_decompress_safe(static_cast<const char*>(payload), static_cast<char*>(destination),
                                      static_cast<int>(length), static_cast<int>(n));
    return r >= 0 && static_cast<uint32_t>(r) == n;
}

uint32_t lz4_raw_compress(const void* source, uint32_t n, void* destination, uint32_t capacity) {
    if (n > INT_MAX || capacity > INT_MAX) return 0;
    const int r = LZ4_compress_default(static_cast<const char*>(source), static_cast<char*>(destination),
                                       static_cast<int>(n), static_cast<int>(capacity));
    return r > 0 ? static_cast<uint32_t>(r) : 0;
}

uint32_t lz4_block_decompress(const void* block, size_t available, void* destination, uint32_t n) {
    return lz4_block_decompress_prefix(block, available, destination, n, 0);
}

size_t lz4_blocks_decompress(const void* blocks, size_t total, void* destination, size_t capacity,
                             size_t* produced) {
    const uint8_t* in = static_cast<const uint8_t*>(blocks);
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t pos = 0, written = 0;
    // Neither difference can wrap: used never exceeds total - pos, and n never exceeds capacity -
    // written. A block with n = 0 still moves pos by at least 8, so the loop ends. A tail shorter
    // than a header is left unconsumed.
    while (total - pos >= lz4_block_header_size) {
        uint32_t n = lz4_block_unpacked_size(in + pos);
        if (n > capacity - written) break;
        uint32_t used = lz4_block_decompress_prefix(in + pos, total - pos, out + written, n, written);
        if (used == 0) break;
        pos += used;
        written += n;
    }
    if (produced) *produced = written;
    return pos;
}

const char* lz4_sequence_status_text(lz4_sequence_status s) {
    switch (s) {
    case lz4_sequence_status::ok:
        return "ok";
    case lz4_sequence_status::truncated_header:
        return "truncated block header";
    case lz4_sequence_status::bad_block_size:
        return "bad block length";
    case lz4_sequence_status::truncated_block:
        return "truncated block";
    case lz4_sequence_status::bad_unpacked:
        return "bad unpacked block size";
    case lz4_sequence_status::corrupt:
        return "corrupt block data";
    case lz4_sequence_status::size_mismatch:
        return "blocks do not match the file size";
    }
    return "?";
}

lz4_sequence_status lz4_sequence_check_header(const void* header, uint32_t out_remaining) {
    uint32_t total = lz4_block_packed_size(header);
    if (total < lz4_block_header_size || total > lz4_max_framed_block)
        return lz4_sequence_status::bad_block_size;
    uint32_t n = lz4_block_unpacked_size(header);
    uint32_t room = out_remaining < lz4_max_block ? out_remaining : lz4_max_block;
    // Refusing empty blocks means each accepted block advances the output. With 3392 bytes left of
    // a 200000-byte file, a block announcing 4000 is refused before anything is decoded.
    if (n == 0 || n > room) return lz4_sequence_status::bad_unpacked;
    return lz4_sequence_status::ok;
}

lz4_sequence_status lz4_sequence_decode_block(const void* block, uint32_t block_total, uint8_t* out,
                                              uint32_t out_pos) {
    uint32_t n = lz4_block_unpacked_size(block);
    uint32_t used = lz4_block_decompress_prefix(block, block_total, out + out_pos, n, out_pos);
    // block_total also serves as the readable size, so a header announcing more fails in the
    // decoder and one announcing less fails this comparison.
    return used == block_total ? lz4_sequence_status::ok : lz4_sequence_status::corrupt;
}

lz4_sequence_status lz4_sequence_unpack(const void* packed, size_t packed_size, void* out, uint32_t size) {
    const uint8_t* in = static_cast<const uint8_t*>(packed);
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t pos = 0;
    uint32_t done = 0;
    while (done < size) {
        // The order of checks matters: the header is read only once 8 bytes are known to remain,
        // and the payload only once total fits in left.
        size_t left = packed_size - pos;
        if (left == 0) return lz4_sequence_status::size_mismatch;
        if (left < lz4_block_header_size) return lz4_sequence_status::truncated_header;
        lz4_sequence_status s = lz4_sequence_check_header(in + pos, size - done);
        if (s != lz4_sequence_status::ok) return s;
        uint32_t total = lz4_block_packed_size(in + pos);
        if (total > left) return lz4_sequence_status::truncated_block;
        s = lz4_sequence_decode_block(in + pos, total, dst, done);
        if (s != lz4_sequence_status::ok) return s;
        pos += total;
        done += lz4_block_unpacked_size(in + pos - total);
    }
    // Input left over after the last output byte is refused too, so size 0 succeeds only with an
    // empty input.
    return pos == packed_size ? lz4_sequence_status::ok : lz4_sequence_status::size_mismatch;
}

// The LZ4 state is owned here; the input buffer is borrowed, must stay valid while the stream is
// used, and is not freed with it.
struct lz4_stream {
    LZ4_stream_t* stream;
    char* buffer;
};

lz4_stream* lz4_stream_create(char* input_buffer) {
    lz4_stream* s = new (std::nothrow) lz4_stream;
    if (!s) return nullptr;
    s->stream = LZ4_createStream();
    if (!s->stream) {
        delete s;
        return nullptr;
    }
    s->buffer = input_buffer;
    return s;
}

void lz4_stream_free(lz4_stream* state) {
    if (!state) return;
    LZ4_freeStream(state->stream);
    delete state;
}

char* lz4_stream_slide(lz4_stream* state) {
    // Keeps the last window of input at the buffer's start as the dictionary of the next block.
    int kept = LZ4_saveDict(state->stream, state->buffer, static_cast<int>(lz4_window));
    // After 100000 bytes of input this is buffer + 65536, after 1000 bytes buffer + 1000. Writing
    // before it would overwrite the dictionary the next block refers to.
    return state->buffer + (kept > 0 ? kept : 0);
}

uint32_t lz4_stream_compress_continue(lz4_stream* state, const char* source, void* destination, uint32_t n) {
    if (n > LZ4_MAX_INPUT_SIZE) return 0;
    char* out = static_cast<char*>(destination) + lz4_block_header_size;
    // Recent input must still be unchanged in the buffer, since LZ4 matches against it there. The
    // last argument, 1, is LZ4's default acceleration.
    int payload = LZ4_compress_fast_continue(state->stream, source, out, static_cast<int>(n),
                                             static_cast<int>(lz4_block_bound(n)), 1);
    if (payload <= 0) return 0;
    write_header(destination, static_cast<uint32_t>(payload), n);
    return static_cast<uint32_t>(payload) + lz4_block_header_size;
}
