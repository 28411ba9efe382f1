// memory_desc_stream: the plain binary description stream. It reads the stream header for its
// features word but keeps machine byte order whatever the header says, and does not skip elements;
// otherwise its reads are those of binary_desc_stream, checked against the data in the same way.
//
// open_desc_stream picks the stream for a kind: 0 and 1 a memory stream keeping that kind, 2 a
// binary stream (kind 2 when the data is byte-reversed, else 1). The text stream (kind 3) only
// writes, so opening it for reading gives none.
#pragma once

#include <cstdint>

#include "physics/descriptions/binary_desc_stream.h"

class memory_desc_stream final : public desc_byte_stream {
  public:
    static memory_desc_stream* create();
    memory_desc_stream() : desc_byte_stream(0, true) {}
    ~memory_desc_stream() override;

    // Reads the block, or without one the file at path through the file system. 1 on success, 0
    // when there are no bytes, the header does not fit or `write` is asked for (refused).
    int open(const char* path, bool write, const desc_memory_block* block);
    void close();
};

// The reader face of an open stream for the kind, or null; the caller deletes it when done.
desc_reader* open_desc_stream(uint32_t kind, const char* path, const desc_memory_block* block);
// Kinds 0 to 2: a binary stream whose kind tells its byte order; kind 3 the text stream, which
// refuses reading, so null; other kinds: null.
desc_reader* open_desc_file_stream(uint32_t kind, const char* path, const desc_memory_block* block);
