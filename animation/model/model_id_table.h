// model_id_table: one of a model's per-bone tables (materials, melees, steps). A base list of (key,
// id) pairs in ascending key order, and named variants of the same shape; a skeleton instance maps
// ids through the variant it was made with, falling back on the base.
#pragma once

#include <cstdint>

#include "core/containers/sorted_pairs.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class model_chunk_cursor;

struct model_id_variant {
    str_shared name;
    u_vector<pair_u16> entries; // ascending key order
};

// Each variant's entries and name are released, then the list's own storage.
void named_array_list_free(u_vector<model_id_variant>& list);

// Turns a table's names into ids as they are read; 0xFFFF for a name it does not know.
class model_name_lookup {
  public:
    virtual ~model_name_lookup() = default;
    virtual uint16_t find(const str_shared& name) const = 0;
};

struct model_id_table {
    u_vector<pair_u16> base;
    u_vector<model_id_variant> variants;

    // Reads one table at the cursor: the base entries (4 bytes skipped after each when skip_four),
    // then, from version 9 on, the variants. Entries are sorted by key. False when the table runs
    // past its chunk (the cursor is then marked overrun).
    bool read(model_chunk_cursor& c, bool skip_four, uint8_t version, const model_name_lookup& lookup);
    // Variants with their names and entries, then the base entries.
    void free();
};

// A read cursor over one chunk's payload that never leaves it: every read past the end fails and
// marks the cursor overrun, so a damaged count or string fails its load instead of reading on.
class model_chunk_cursor {
  public:
    model_chunk_cursor(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
    bool read_u16(uint16_t& v);
    bool read_u32(uint32_t& v);
    // A NUL-terminated string inside the chunk, interned (the empty text gives the empty handle).
    bool read_string(str_shared& out);
    bool skip(uint32_t n);
    bool overrun() const { return overrun_; }
    uint32_t remaining() const { return size_ - pos_; }

  private:
    bool fail() {
        overrun_ = true;
        return false;
    }
    const uint8_t* data_;
    uint32_t size_;
    uint32_t pos_ = 0;
    bool overrun_ = false;
};
