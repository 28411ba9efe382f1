// The two caches between the sound files and the mixer.
//
// sound_cache_L1 keeps decoded PCM in fixed pages (21168 bytes: 0.12 s of 16-bit stereo at
// 44100 Hz) of one block made at start, handed out least recently used first. A sound's page table
// maps its page numbers to pages (0xFFFF: not resident); a page taken over by another sound writes
// 0xFFFF into its old owner's slot, so the owner decodes the page again when it needs it. L1 never
// fails an access.
//
// sound_cache_L2 keeps whole compressed files of up to 64 KB, read once at prefetch or at their
// first open, within a byte budget of the configured size. Entries being read (busy) are never
// evicted nor removed.
//
// Threads: every operation of either cache runs under that cache's lock (L1's is a spin lock: its
// operations are a few list moves, taken on every page a channel reads); a page table's array is
// made and freed under the table's own spin lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"

// One sound's pages: page number modulo `count` -> page index (0xFFFF: not resident).
struct sound_page_table {
    spin_lock lock;
    uint16_t* slots = nullptr;
    uint32_t count = 0;
};

class sound_cache_L1 {
  public:
    static constexpr uint32_t default_page_size = 21168;
    static constexpr uint32_t guard_word = 0xCDCDCDCD;
    static constexpr uint16_t not_resident = 0xFFFF;

    sound_cache_L1() = default;
    ~sound_cache_L1() { release(); }
    sound_cache_L1(const sound_cache_L1&) = delete;
    sound_cache_L1& operator=(const sound_cache_L1&) = delete;

    // size_kb x 1024 / page_size + 1 pages, at most 65535 (the slot's range), logged; false when the
    // heap refused the block (the cache stays empty).
    bool init(uint32_t size_kb, uint32_t page_size);
    // The array of a table for `decoded_bytes` of PCM, when it has none.
    bool make_table(sound_page_table& t, uint32_t decoded_bytes);
    // True when the page is resident (a hit, made most recent); false when the least recently used
    // page was handed to the slot and the caller must decode into it.
    bool access(sound_page_table& t, uint32_t page);
    // The page's bytes when resident (a hit, made most recent); null, counting nothing, when not.
    uint8_t* peek(sound_page_table& t, uint32_t page);
    // The slot lets its page go (a page that could not be filled); the page becomes least recent.
    void drop(sound_page_table& t, uint32_t page);
    // The bytes of the page a resident slot holds (null when it holds none).
    uint8_t* page_data(const sound_page_table& t, uint32_t page);
    // Every resident slot lets its page go (the page order stays).
    void forget_table(sound_page_table& t);
    // Frees the array; unless forced nothing happens while a slot is resident.
    void free_table(sound_page_table& t, bool force);
    void clear_owners();
    void release();

    uint32_t page_size() const { return page_size_; }
    uint32_t page_count() const { return page_count_; }
    uint32_t hits() const { return hits_; }
    uint32_t misses() const { return misses_; }
    // The two counters as they stand, both then cleared (the statistics query).
    void take_counters(uint32_t* hits, uint32_t* misses);
    // The word after the last page (writes past the pages would change it).
    uint32_t guard() const;

  private:
    struct page {
        uint16_t prev, next; // towards the most recent end, towards the least recent end
        uint16_t* owner;
    };
    void unlink(uint16_t i);
    void push_mru(uint16_t i);
    static constexpr uint16_t none = 0xFFFF;

    spin_lock lock_;
    uint8_t* block_ = nullptr;
    page* pages_ = nullptr;
    uint16_t mru_ = none, lru_ = none;
    uint32_t page_size_ = default_page_size;
    uint32_t page_count_ = 0;
    uint32_t hits_ = 0, misses_ = 0;
};

class memory_reader;
class sound_stream;

class sound_cache_L2 {
  public:
    static constexpr uint32_t largest_cached = 65536;
    // Larger files are read piecewise instead of whole.
    static constexpr uint32_t largest_in_memory = 524288;

    sound_cache_L2() = default;
    ~sound_cache_L2() { clear(); }
    sound_cache_L2(const sound_cache_L2&) = delete;
    sound_cache_L2& operator=(const sound_cache_L2&) = delete;

    void create(uint32_t size_mb);
    // "content\sounds\<name>.vba", or "content\sounds.<language>\<name>.vba" for a language; false
    // when it does not fit the system's 260-byte paths.
    static bool path_of(char (&out)[260], const str_shared& name, const str_shared* language);
    // True when the file is cached afterwards: a file of at most 64 KB that exists and fits the
    // budget without evicting anything.
    bool prefetch(const str_shared& name, const str_shared* language);
    // Caches the file at its first open: evicts the least recently used entries that are not busy
    // until it fits (busy ones move to the front); false when it cannot be made to fit, is missing
    // or is over 64 KB.
    bool load(const str_shared& name, const str_shared* language);
    // A stream over the sound's file: its cached bytes (a hit, or a file of up to 64 KB loaded now,
    // evicting idle entries), else a shared in-memory file (up to 512 KB, or when no room could be
    // made), else a piecewise reader of the loose file. no_cache skips the cache both ways. Null
    // when the file is missing.
    ref_ptr<sound_stream> open_stream(const str_shared& name, const str_shared* language, bool no_cache);
    // The cached bytes of the name, made most recent and busy (null when not cached); end_read
    // gives the entry back.
    const uint8_t* begin_read(const str_shared& name, uint32_t* size);
    void end_read(const str_shared& name);
    // True when an entry of the name existed, was not busy and is gone.
    bool remove(const str_shared& name);
    void clear();

    uint32_t entry_count();
    uint32_t bytes_used() const { return used_; }
    uint32_t hits() const { return hits_; }
    uint32_t loads() const { return loads_; }
    // The two counters as they stand, both then cleared (the statistics query).
    void take_counters(uint32_t* hits, uint32_t* loads);
    // The names from the most recent to the least (tests and the debug display).
    u_vector<str_shared> order();

  private:
    struct entry {
        str_shared name;
        uint8_t* data = nullptr;
        uint32_t size = 0;
        uint32_t busy = 0;
    };
    // Index of the name in entries_ (front: most recent), or entries_.size().
    uint32_t find(const str_shared& name) const;
    void to_front(uint32_t i);
    bool insert_front(const str_shared& name, ref_ptr<memory_reader>& file);
    ref_ptr<memory_reader> read(const str_shared& name, const str_shared* language);

    named_lock lock_{"sound_cache_L2"};
    u_vector<entry> entries_;
    uint32_t budget_ = 0;
    uint32_t used_ = 0;
    uint32_t hits_ = 0, loads_ = 0;
};
