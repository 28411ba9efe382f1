// The localisation file's writer: the string-table reader's chunks from a character table and
// key/text pairs (texts already in table code). Chunk 0 holds the version byte 1, chunk 1 the
// character table, chunk 2 the pairs, last, since the reader takes strings to the end of the file.
// The game writes no string tables; the content tools and tests do.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

struct stable_file_pair {
    const char* key;
    const char* text;
};

// False when a key is empty or a text or key longer than a shared string holds (65535 bytes), or
// the bytes cannot be had; out then holds nothing.
bool stable_file_write(const uint16_t* chars, uint32_t char_count, const stable_file_pair* pairs,
                       uint32_t pair_count, u_vector<uint8_t>& out);
