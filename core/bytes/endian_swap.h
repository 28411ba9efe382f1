// Byte-order conversion of binary records described by a format text.
#pragma once

#include <cstdint>
#include <cstring>

// Converts binary records between byte orders by a format: items of an optional decimal count
// (default 1) and a letter: "c" skips count bytes, "s" swaps count 16-bit values, "i" or "f" count
// 32-bit values, "d" or "q" count 64-bit values; "(" starts a group repeated count times up to its
// ")". The whole format is applied repeat_count times. Returns the pointer past the converted data;
// null for a malformed format (unknown letter, unbalanced group), with nothing converted.
void* endian_swap(void* data, const char* format, uint32_t repeat_count);
void* swap_u16_array(void* data, uint32_t count);
void* swap_u32_array(void* data, uint32_t count);
void* swap_u64_array(void* data, uint32_t count);

// A 32-bit value at any address, in the machine's order: the engine runs on little-endian machines
// only, so this is also the order of every stored format.
inline uint32_t load_u32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store_u32(void* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
