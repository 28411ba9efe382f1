// stable: the string table of one language, read from
// "content\localization\stable_<language>.lng". Keys map to texts through 1021 buckets of chained
// entries; entries come from 256-entry blocks that only grow while the table lives (clear returns
// entries to the pool's free list, destroy frees the blocks).
//
// The file's form, its reader and its writer are stable_file.h.
//
// A table is one block of the global heap. It is built on an I/O thread while the main thread reads
// the current one, then swapped on the main thread: one thread touches a table at a time, and the
// locks are held only while chains or the free list change.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/containers/owned_block_list.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "engine/session/string_table.h"

class io_bytes;

class stable : public istring_table {
  public:
    static constexpr uint32_t bucket_count = 1021;
    static constexpr uint32_t entries_per_block = 256;

    struct entry {
        str_shared key;
        str_shared text;
        entry* next;
    };

    // From the global heap; null when it refuses. Empty: no entries, no characters, null name.
    static stable* create();
    // A table of the given language from the bytes of its file (null: the file was missing, which
    // is logged as "fail stable::load(%s)"); null when no table could be made.
    static stable* create_and_load(const io_bytes* data, const char* language);
    // Clears, releases the name, frees the entry blocks and the characters, then the table's block
    // (null is ignored).
    static void destroy(stable* t);

    // Logs "begin stable::load(%s)", and "fail stable::load(%s)" when the file is missing.
    bool load(const char* name);
    // The table of a file's bytes under the name: the character table replaced, each pair added
    // (a later pair of a key wins); logs "end stable::load(%s)". Never reads past size.
    void read(const uint8_t* data, uint32_t size, const char* name);
    // Empties every bucket; the entries go back to the pool (no heap call).
    void clear();
    // Adds or replaces the key's text; false when no entry could be had.
    bool set(const str_shared& key, const str_shared& text);
    // The key's text; null when the table has none.
    const str_shared* find(const str_shared& key) const;

    std::string name() const { return name_.c_str() ? name_.c_str() : ""; }
    const str_shared& name_handle() const { return name_; }
    bool loaded() const { return loaded_; }
    const entry* bucket(uint32_t i) const { return buckets_[i]; }
    uint32_t block_count() const { return blocks_.size(); }
    u_vector<uint16_t>& chars() { return chars_; }

  private:
    stable() = default;
    ~stable() = default;
    entry* take_entry();
    void give_entry(entry* e);

    spin_lock lock_;
    u_vector<uint16_t> chars_;
    entry* buckets_[bucket_count] = {};
    // The entry pool: its lock, its free list and its blocks.
    spin_lock pool_lock_;
    entry* free_ = nullptr;
    owned_block_list blocks_;
    str_shared name_;
    bool loaded_ = false;
};

extern stable* g_stable;
