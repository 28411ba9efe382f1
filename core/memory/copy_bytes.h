// copy_bytes: memcpy for the bulk reads of loaders (mesh arrays, cooked data, texture bytes).
//
// Large copies in the C library use the string-move instruction, which on some processors runs
// more than ten times slower when the destination lies 1 to 31 bytes past the source within a
// 4 KiB page: a loader's arrays sit at any offset in their file, so that distance comes up often.
// Those copies (up to 63 bytes past, for other processors' wider moves) go through a vector loop
// instead, which runs at the same speed at every distance.
// The blocks must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The smallest copy that can take the string-move path.
constexpr size_t copy_bytes_loop_min = 1024;

// The vector loop; n at least 16.
void copy_bytes_loop(void* destination, const void* source, size_t n);

inline void copy_bytes(void* destination, const void* source, size_t n) {
    const uintptr_t distance = (uintptr_t(destination) - uintptr_t(source)) & 4095;
    if (n >= copy_bytes_loop_min && distance - 1 < 63)
        copy_bytes_loop(destination, source, n);
    else if (n)
        std::memcpy(destination, source, n);
}
