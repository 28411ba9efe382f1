/*
 * Reverses the bytes of each value in place, walking a record by a small format language or a
 * plain array by a fixed width. One recursive parser serves two passes: with a null position it
 * only checks the format, otherwise it converts and moves the position on. The check must come
 * first, so that a malformed format leaves the data untouched.
 */
#include "core/bytes/endian_swap.h"

#include <cstring>

namespace {

void swap_bytes(uint8_t* p, uint32_t width) {
    // Swaps from both ends inward: width 4 exchanges bytes 0 and 3, then 1 and 2.
    for (uint32_t i = 0; i < width / 2; ++i) {
        const uint8_t t = p[i];
        p[i] = p[width - 1 - i];
        p[width - 1 - i] = t;
    }
}

uint32_t item_width(char c) {
    switch (c) {
    case 'c':
        return 1;
    case 's':
        return 2;
    case 'i':
    case 'f':
        return 4;
    case 'd':
    case 'q':
        return 8;
    default:
        // Zero marks an unknown letter, and also the end of the text after a dangling count such
        // as "12".
        return 0;
    }
}

// Applies (or, with p null, only checks) the format from f up to its end or the ")" that closes
// the current group. Returns the position after the items, null for a malformed format.
const char* apply(const char* f, uint8_t** p, bool in_group) {
    while (*f) {
        if (*f == ')') return in_group ? f : nullptr;
        uint32_t count = 0;
        bool has_count = false;
        while (*f >= '0' && *f <= '9') {
            count = count * 10 + uint32_t(*f++ - '0');
            has_count = true;
        }
        // An explicit 0 is kept: "0s" converts nothing, while "s" converts one value.
        if (!has_count) count = 1;
        if (*f == '(') {
            const char* body = f + 1;
            const char* close = apply(body, nullptr, true); // check once, whatever the count
            if (!close || *close != ')') return nullptr;
            // Each round parses the body again and advances the shared position: "2(si)" moves it
            // 6 bytes twice.
            for (uint32_t i = 0; p && i < count; ++i)
                apply(body, p, true);
            f = close + 1;
            continue;
        }
        const uint32_t w = item_width(*f);
        if (!w) return nullptr;
        if (p) {
            if (w > 1)
                for (uint32_t i = 0; i < count; ++i)
                    swap_bytes(*p + size_t(i) * w, w);
            *p += size_t(count) * w;
        }
        ++f;
    }
    // Reaching the end of the text inside a group means its ")" is missing.
    return in_group ? nullptr : f;
}

} // namespace

void* endian_swap(void* data, const char* format, uint32_t repeat_count) {
    if (!format || !apply(format, nullptr, false)) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(data);
    // "s2i" covers 10 bytes, so three repeats return data + 30.
    for (uint32_t r = 0; r < repeat_count; ++r)
        apply(format, &p, false);
    return p;
}

void* swap_u16_array(void* data, uint32_t count) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i, p += 2)
        swap_bytes(p, 2);
    return p;
}

void* swap_u32_array(void* data, uint32_t count) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i, p += 4)
        swap_bytes(p, 4);
    return p;
}

void* swap_u64_array(void* data, uint32_t count) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i, p += 8)
        swap_bytes(p, 8);
    return p;
}
