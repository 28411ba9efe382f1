// CRC-32 of the engine: the standard reflected CRC-32 (polynomial 0x04C11DB7, initial value all ones,
// final complement). It names class ids, callback names, archive chunks, configuration records and
// shared strings, so its results are part of every data format and must never change.
//
// Bytes are hashed as they are: the CRC of a name is case-sensitive. Callers that want ids that
// ignore case lower-case the text first.
//
// The work is done by carry-less multiplication folding where the processor has it (checked once at
// run time) and by a sliced table method elsewhere; both give the same results as the one-lookup-per-
// byte loop that defines the CRC. All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of `length` bytes; 0 for no bytes.
uint32_t crc32(const void* bytes, size_t length);

// One step of a running CRC: continues from `crc` with no initial or final complement. A writer
// starts at 0xFFFFFFFF, feeds every piece and ends with crc32_final.
uint32_t crc32_update(const void* bytes, size_t length, uint32_t crc);
inline uint32_t crc32_final(uint32_t crc) {
    return ~crc;
}

// Class id of a text: its CRC-32, 0xFFFFFFFF for a null text.
uint32_t make_clsid(const char* text);

// CRC-32 of a NUL-terminated text (0 for null).
uint32_t crc32_text(const char* text);

// The 256-entry reflected table of the polynomial (entry i is the CRC step of byte i).
const uint32_t* crc32_table();

namespace crc32_detail {
// The separate methods, for tests and benchmarks; crc32_update picks the fastest one available.
uint32_t update_bytewise(const uint8_t* p, size_t n, uint32_t crc);
uint32_t update_sliced(const uint8_t* p, size_t n, uint32_t crc);
bool clmul_available();
// Only valid when clmul_available(); any length.
uint32_t update_clmul(const uint8_t* p, size_t n, uint32_t crc);
} // namespace crc32_detail
