// stable: the string table of one language, read from
// "content\localization\stable_<language>.lng". Keys map to texts through 1021 buckets of chained
// entries; entries come from 256-entry blocks that only grow while the table lives (clear returns
// entries to the pool's free list, destroy frees the blocks).
//
// Texts are kept in the file's table code: each character is an index into the table's character
// table; a byte of 1 to 223 is one index, a lead byte of 224 to 255 and a trail byte of 1 to 255
// give 224 + (lead - 224) x 255 + (trail - 1), so indexes run to 8383 and 0 is never a character.
// encode and decode turn UTF-16 into table code and back; U+F8FF stands for what the table lacks.
//
// The file's form, its reader and its writer are stable_file.h.
//
// A table is one block of the global heap. It is built on an I/O thread while the main thread reads
// the current one, then swapped on the main thread. Lookups move the entry found to the front of
// its chain, so they take the map lock too; the pool's lock is only ever taken inside it.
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
    static constexpr uint32_t max_index = 8383;
    static constexpr uint16_t missing_char = 0xF8FF;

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

    // Logs "begin stable::load(%s)"; a file that cannot be opened logs "fail stable::load(%s)" and
    // leaves the table as it was.
    bool load(const char* name);
    // The table of a file's bytes under the name: the character table replaced, each pair added
    // (a later pair of a key wins); logs "end stable::load(%s)". Never reads past size.
    void read(const uint8_t* data, uint32_t size, const char* name);
    // Empties every bucket; the entries go back to the pool (no heap call). Characters and name stay.
    void clear();
    // Adds or replaces the key's text; false when no entry could be had.
    bool set(const str_shared& key, const str_shared& text);
    // A new entry at the head of the key's chain, shadowing any older one (the file's reading).
    bool add(const str_shared& key, const str_shared& text);
    // The key's text with found 1, the entry moved to the front of its chain; on a miss (or a null
    // or empty key) found 0 and the key itself.
    str_shared lookup(const str_shared& key, int32_t& found);

    // Table code of a zero-ended UTF-16 text, interned; the empty text gives the empty string.
    str_shared encode(const uint16_t* wide) const;
    // The index a character encodes to (the first entry holding it; else U+F8FF's; else the
    // character table's length).
    uint32_t index_of(uint16_t c) const;
    // UTF-16 of a table-code text into buffer: at most capacity - 1 characters and always the zero
    // (capacity 0 writes nothing). Indexes past the character table decode as U+F8FF; a lead byte
    // without its trail ends the text. Returns the characters written.
    uint32_t decode(const char* text, uint16_t* buffer, uint32_t capacity) const;
    // The character at an index (U+F8FF past the table).
    uint16_t char_at(uint32_t index) const { return index < chars_.size() ? chars_[index] : missing_char; }
    // The first character of a table-code text (one byte, or a lead and its trail) into out (at
    // least 3 bytes), zero-ended; the bytes copied.
    static uint32_t copy_first_char(const char* text, char* out);
    // Appends the table code of one index (1 or 2 bytes) to out; the bytes written.
    static uint32_t put_index(uint32_t index, char* out);

    std::string name() const { return name_.c_str() ? name_.c_str() : ""; }
    const str_shared& name_handle() const { return name_; }
    void set_name(const char* language) { name_ = language ? language : ""; }
    bool loaded() const { return loaded_; }
    const entry* bucket(uint32_t i) const { return buckets_[i]; }
    uint32_t block_count() const { return blocks_.size(); }
    u_vector<uint16_t>& chars() { return chars_; }
    const u_vector<uint16_t>& chars() const { return chars_; }
    // Makes the reverse map of the character table again (after chars() was changed by hand).
    void index_chars();

  private:
    stable() = default;
    ~stable() = default;
    entry* take_entry();
    void give_entry(entry* e);

    spin_lock lock_;
    u_vector<uint16_t> chars_;
    // (character << 16 | first index holding it), sorted: encode's search.
    u_vector<uint32_t> reverse_;
    entry* buckets_[bucket_count] = {};
    // The entry pool: its lock, its free list and its blocks.
    spin_lock pool_lock_;
    entry* free_ = nullptr;
    owned_block_list blocks_;
    str_shared name_;
    bool loaded_ = false;
};

// The table of the current text language (text_stable).
extern stable* g_stable;
// The table of the fonts' language while the fonts belong to another one (font_stable); null else.
extern stable* g_font_stable;
