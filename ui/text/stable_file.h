// The localisation file: a run of chunks (u32 id, u32 size, payload). Chunk 1 is the character
// table (UTF-16 code units; a text's bytes are indexes into it), chunk 2 the strings, zero-ended
// key and text pairs that run to the end of the file (so it comes last); chunk 0 holds a version.
// Each chunk is the first of its id from the start; a size past the end stops the scan.
//
// The reader hands what it finds to a sink and never reads past the bytes; the writer (for the
// content tools and tests: the game writes no string tables) puts chunk 0 (version 1), 1 and 2.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class stable_file_sink {
  public:
    // False stops the reading.
    virtual bool character(uint16_t code) = 0;
    // A key (never empty) and its text (maybe empty), each at most 65535 bytes, inside the file.
    virtual bool pair(const char* key, uint32_t key_length, const char* text, uint32_t text_length) = 0;

  protected:
    ~stable_file_sink() = default;
};

// The characters (at most 65535), then the pairs. What is damaged is cut with one line naming the
// file's language (null: no lines): a chunk size past the file ends the scan, more than 65535
// characters are cut to them, an unended last string and a text ending in a lead byte without its
// trail end there.
void stable_file_read(const uint8_t* data, uint32_t size, stable_file_sink& sink, const char* name = nullptr);

struct stable_file_pair {
    const char* key;
    const char* text;
};

// False when a key is empty or a text or key longer than a shared string holds (65535 bytes), or
// the bytes cannot be had; out then holds nothing.
bool stable_file_write(const uint16_t* chars, uint32_t char_count, const stable_file_pair* pairs,
                       uint32_t pair_count, u_vector<uint8_t>& out);
