// memory_reader: a counted read view (data, position, size, end) over bytes. Every opened file and
// every configuration record becomes one, and archives read through it.
//
// Two kinds: `autofree_reader` owns its block and frees it when the last reference goes; a plain
// view points into bytes owned by someone else (a chunk of another reader, an archive's buffer),
// frees nothing and must not outlive those bytes. Views hold no reference to their parent.
//
// Chunk sequences: u32 id, u32 payload size, payload, repeated without padding. A chunk whose header
// or payload would reach past the reader's bytes is damaged data and counts as absent; no operation
// reads outside [data, data + size).
//
// A reader is used by one thread at a time; its count is atomic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/refs/ref_counted.h"

class str_small;
class str_shared;

class memory_reader : public ref_counted {
  public:
    const uint8_t* data = nullptr;
    int32_t pos = 0;
    int32_t size = 0;
    int32_t end = 0; // for a chunk view: the position in the parent just past that chunk

    memory_reader() = default;
    memory_reader(const void* bytes, int32_t n, int32_t end_in_parent = 0)
        : data(static_cast<const uint8_t*>(bytes)), size(n), end(end_in_parent) {}
    ~memory_reader() override = default;

    void dispose(int flags) override;
    // The reader that owns its bytes: itself for an autofree_reader, null for a view.
    virtual memory_reader* owner() { return nullptr; }

    // A counted view over bytes owned elsewhere (count 0: the caller takes the first reference).
    static memory_reader* create_view(const void* bytes, int32_t n, int32_t end_in_parent = 0);

    int32_t remaining() const { return size - pos; }
    // Copies n bytes from the cursor; false (nothing moved) when fewer remain.
    bool read(void* destination, uint32_t n);
    bool read_u32(uint32_t* out) { return read(out, 4); }
    bool skip(uint32_t n);

    // ---- chunks -------------------------------------------------------------------------------
    // The first chunk with this id, scanning from 0; null for an empty or absent chunk.
    ref_ptr<memory_reader> open_chunk(uint32_t id);
    // Payload size of the first chunk with this id (pos at its payload), 0 when none.
    uint32_t find_chunk(uint32_t id);
    // Copies the first chunk with this id when it is not empty and fits; pos after it.
    bool read_chunk(uint32_t id, void* destination, uint32_t capacity);
    // The chunk at pos; null when it is empty (pos then past its header) or damaged.
    ref_ptr<memory_reader> next_chunk();
    // Like next_chunk, but null when nothing is left or id is not 0 and differs.
    ref_ptr<memory_reader> next_chunk_if(uint32_t id);
    // The chunk after `previous` (from 0 without one), whatever its id; an empty payload gives an
    // empty view. Releases `previous`. Repeated calls walk all chunks in order.
    ref_ptr<memory_reader> chunk_after(ref_ptr<memory_reader> previous, uint32_t* id);
    // True when the u32 at pos equals id; pos then at the payload and *payload_size set.
    bool expect_chunk(uint32_t id, uint32_t* payload_size);
    // Like next_chunk_if into a caller's view record (no counted object).
    bool chunk_view(uint32_t id, memory_reader& view);
    // The chunk at pos into a view record; 0 for an empty or damaged chunk.
    uint32_t next_chunk_view(memory_reader& view);
    // Past the chunk at pos (past its header only when the size is 0); returns the payload size.
    uint32_t skip_chunk();

    // ---- text ---------------------------------------------------------------------------------
    // To the first CR or LF after the cursor (or the end), then past all CR and LF that follow.
    // Returns the characters of the line.
    uint32_t skip_line();
    // The line at the cursor without its end, at most capacity - 1 characters, terminated.
    void read_line(char* destination, uint32_t capacity);
    // Bytes up to a NUL or the end, terminated; the cursor moves past the NUL. At most capacity - 1
    // bytes are copied (the cursor still moves past the whole text).
    void read_cstring(char* destination, uint32_t capacity);
    bool read_str_small(str_small& out);
    bool read_str_shared(str_shared& out);

  private:
    // The chunk header at `at`: false when the header or payload leaves the bytes.
    bool chunk_at(int32_t at, uint32_t* id, uint32_t* payload) const;
    // First chunk with id from 0: its header position.
    int32_t scan(uint32_t id, uint32_t* payload) const;
    uint32_t cstring_length() const;
};

// A reader that owns its block (freed through the xmem pool when the last reference goes).
class autofree_reader final : public memory_reader {
  public:
    // Takes ownership of `block` (from file_buffer_alloc / xmem_realloc). Null when there is no
    // memory for the reader; the block then stays the caller's.
    static autofree_reader* create(void* block, int32_t n);
    memory_reader* owner() override { return this; }
    ~autofree_reader() override;

  private:
    autofree_reader(void* block, int32_t n) : memory_reader(block, n) {}
};
