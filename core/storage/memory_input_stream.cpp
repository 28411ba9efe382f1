/*
 * Serves reads from the cursor of a memory_reader. The typed reads go through typed(), which
 * fetches its bytes with read() and so shares its bounds check, zero fill and failure flag.
 */
#include "core/storage/memory_input_stream.h"

#include "core/memory/copy_bytes.h"

#include <cstring>
#include <new>

memory_input_stream* memory_input_stream::create(ref_ptr<memory_reader> r) {
    return new (std::nothrow) memory_input_stream(static_cast<ref_ptr<memory_reader>&&>(r));
}

uint32_t memory_input_stream::read(void* destination, uint32_t count) {
    memory_reader* r = reader.get();
    uint32_t left = 0;
    // With no reader, or a cursor outside 0..size, left stays 0 and nothing is copied. With size
    // 10 and pos 8, a count of 4 copies 2 bytes and zeroes 2.
    if (r && r->pos >= 0 && r->pos <= r->size) left = uint32_t(r->size - r->pos);
    const uint32_t n = count < left ? count : left;
    if (n) {
        copy_bytes(destination, r->data + r->pos, n);
        r->pos += int32_t(n);
    }
    if (n < count) {
        std::memset(static_cast<uint8_t*>(destination) + n, 0, count - n);
        failed_ = true;
    }
    return n;
}

template <class T> T memory_input_stream::typed() {
    uint8_t b[sizeof(T)];
    read(b, sizeof(T));
    // Swaps pairs from the ends inward, so bytes 12 34 become 34 12; a single byte has no pair.
    if (!little_endian)
        for (uint32_t i = 0; i < sizeof(T) / 2; ++i) {
            const uint8_t t = b[i];
            b[i] = b[sizeof(T) - 1 - i];
            b[sizeof(T) - 1 - i] = t;
        }
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

uint8_t memory_input_stream::read_u8() {
    return typed<uint8_t>();
}
uint16_t memory_input_stream::read_u16() {
    return typed<uint16_t>();
}
uint32_t memory_input_stream::read_u32() {
    return typed<uint32_t>();
}
uint64_t memory_input_stream::read_u64() {
    return typed<uint64_t>();
}
float memory_input_stream::read_float() {
    return typed<float>();
}
double memory_input_stream::read_double() {
    return typed<double>();
}
