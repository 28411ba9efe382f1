// Shared strings: names interned once in the process-wide pool `memory::shared::string` and passed
// around as `str_shared` handles, one pointer to an immutable counted entry.
//
// Equal texts with equal tags share one entry, so handles compare by address and copying costs one
// atomic increment. Every entry carries the CRC-32 of its text (archives may store that instead of
// the text) and a 16-bit tag naming a kind of string; entries with a non-zero tag stay for the whole
// run. Releasing a handle never frees: unreferenced untagged entries are swept incrementally, one
// step per intern or find, and wholly by memory_compact. The sweep claims an entry by swapping its
// count from 0 to -1 under the pool's lock, so it never frees an entry another thread is copying.
//
// The companion pool `memory::shared::block` shares immutable binary blocks between users by key,
// size and content.
//
// Interning, finding and sweeping may run on any thread (the pools lock); handles are copied and
// released on any thread without a lock. A single handle object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/containers/u_vector.h"
#include "core/threading/named_lock.h"

// One interned text: the entry fields are followed by the text and its NUL (length + 21 bytes).
struct str_entry {
    str_entry* next;            // next entry of the same bucket
    std::atomic<int32_t> count; // handles; -1 once the sweep has claimed the entry
    uint16_t length;
    uint16_t tag;
    uint32_t crc;
    char text[1];
};
static_assert(offsetof(str_entry, text) == 20, "entry fields are 20 bytes");

namespace memory::shared {

void create_shared_pools();

class string {
  public:
    static constexpr uint32_t bucket_count = 16661; // prime
    static constexpr uint32_t max_length = 65535;

    // The pool, created on first use (with the block pool) and kept until the process ends.
    static string* instance();

    // The entry of (text, length, tag) with one reference taken for the caller: the existing one or
    // a new one. Null when a new entry cannot be allocated or the text is longer than max_length.
    str_entry* intern(const char* text, size_t length, uint16_t tag);
    // The entry with this CRC-32 and tag with a reference taken, or null. The text is not compared;
    // an untagged entry nobody references may already be gone.
    str_entry* find_crc(uint32_t crc, uint16_t tag);
    // One step of the incremental sweep (done by every intern and find).
    void sweep_step();
    // A pass over every bucket and entry: frees all unreferenced untagged entries.
    void sweep();

    str_entry* empty_entry() { return &empty_.e; }
    int32_t entry_count(); // entries including the empty one
    const char* name() const { return name_; }

  private:
    friend void create_shared_pools();
    string();
    void sweep_step_locked();
    str_entry* find_locked(uint32_t bucket, uint32_t crc, const char* text, size_t length, uint16_t tag,
                           bool compare_text);

    named_lock lock_;
    const char* name_;
    u_vector<str_entry*> buckets_;
    str_entry* cursor_;
    uint32_t sweep_bucket_;
    int32_t entry_count_;
    struct {
        str_entry e;
        char room[3];
    } empty_;
};

// An immutable shared binary block: fields, then the data at the next 16-byte boundary.
struct block_entry {
    block_entry* next;
    std::atomic<uint32_t> count; // users' references, kept by the users
    uint32_t key;
    uint32_t size; // bytes, a multiple of 48
    uint32_t reserved_[3];
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + sizeof(block_entry); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(block_entry); }
};
static_assert(sizeof(block_entry) == 32, "block data starts on a 16-byte boundary");

class block {
  public:
    static constexpr uint32_t bucket_count = 4001; // prime
    static constexpr uint32_t element_bytes = 48;

    static block* instance();

    // The entry with this key, size (element_count x 48) and the same bytes, moved to the front of
    // its bucket, or a new entry holding a copy of the data with count 0. The caller then takes its
    // reference (atomic increment of count) and releases it later. Null when out of memory.
    // Users pass the CRC-32 of the data as key; two different blocks with one key are kept apart.
    block_entry* find_or_add(uint32_t key, uint32_t element_count, const void* data);
    // Frees every entry whose count is 0. Must not run while a user is between find_or_add and
    // taking its reference; memory_compact runs it when no block user is loading.
    void sweep();

    uint32_t entry_count();
    const char* name() const { return name_; }

  private:
    friend void create_shared_pools();
    block();

    named_lock lock_;
    const char* name_;
    u_vector<block_entry*> buckets_;
    uint32_t entries_;
};

} // namespace memory::shared

class str_shared {
  public:
    str_shared() = default;
    // A null text gives the null handle, an empty text the shared empty entry, any other text its
    // interned entry (null when the pool is out of memory).
    str_shared(const char* text, uint16_t tag = 0) { e_ = obtain(text, text ? std::strlen(text) : 0, tag); }
    str_shared(const char* text, size_t length, uint16_t tag) { e_ = obtain(text, length, tag); }
    str_shared(const str_shared& o) : e_(o.e_) { add_ref(e_); }
    str_shared(str_shared&& o) noexcept : e_(o.e_) { o.e_ = nullptr; }
    ~str_shared() { drop(e_); }

    str_shared& operator=(const str_shared& o) {
        str_entry* n = o.e_;
        add_ref(n);
        drop(e_);
        e_ = n;
        return *this;
    }
    str_shared& operator=(str_shared&& o) noexcept {
        if (this != &o) {
            drop(e_);
            e_ = o.e_;
            o.e_ = nullptr;
        }
        return *this;
    }
    str_shared& operator=(const char* text) {
        assign(text, 0);
        return *this;
    }
    // The old entry is released after the new one is obtained, so assigning a handle's own text works.
    void assign(const char* text, uint16_t tag = 0) { assign(text, text ? std::strlen(text) : 0, tag); }
    void assign(const char* text, size_t length, uint16_t tag) {
        str_entry* n = obtain(text, length, tag);
        drop(e_);
        e_ = n;
    }
    void release() {
        drop(e_);
        e_ = nullptr;
    }

    // Takes over an entry that already carries a reference for this handle (intern / find_crc).
    static str_shared adopt(str_entry* e) {
        str_shared s;
        s.e_ = e;
        return s;
    }

    // n more counts on the entry for handles made with adopt (a batch of copies).
    void share(uint32_t n) const {
        if (e_ && n) e_->count.fetch_add(int32_t(n), std::memory_order_relaxed);
    }

    // Null for the null handle.
    const char* c_str() const { return e_ ? e_->text : nullptr; }
    const char* text() const { return c_str(); }
    uint32_t length() const { return e_ ? e_->length : 0; }
    uint16_t tag() const { return e_ ? e_->tag : 0; }
    uint32_t crc() const { return e_ ? e_->crc : 0; }
    bool is_null() const { return e_ == nullptr; }
    bool empty() const { return length() == 0; }
    str_entry* entry() const { return e_; }

    bool operator==(const str_shared& o) const { return e_ == o.e_; }
    bool operator!=(const str_shared& o) const { return e_ != o.e_; }
    // Sorted vectors keyed by a handle order by the entry's address.
    uint64_t sort_key() const { return reinterpret_cast<uintptr_t>(e_); }

  private:
    static str_entry* obtain(const char* text, size_t length, uint16_t tag);
    static void add_ref(str_entry* e) {
        if (e) e->count.fetch_add(1, std::memory_order_relaxed);
    }
    static void drop(str_entry* e) {
        if (e) e->count.fetch_sub(1, std::memory_order_release);
    }

    str_entry* e_ = nullptr;
};

// Replaces the handle by the pooled form of its text with A to Z lower-cased, under the same tag.
// The null handle stays null.
void str_shared_lower(str_shared& handle);
static_assert(sizeof(str_shared) == sizeof(void*), "a handle is one pointer");

// Two handles, for example a console value and its description.
struct str_pair {
    str_shared first;
    str_shared second;
};

// A name and an 8-byte value.
struct named_value {
    str_shared name;
    uint64_t value = 0;
};

// A text with a 3-bit field, a 29-bit field and a value; what they mean belongs to the users.
struct choose_value {
    str_shared text;
    uint32_t fields = 0; // bits 0-2 and 3-31
    uint32_t value = 0;

    choose_value() = default;
    explicit choose_value(const str_shared& s) : text(s) {}

    uint32_t small_field() const { return fields & 7u; }
    uint32_t large_field() const { return fields >> 3; }
    void set_small_field(uint32_t v) { fields = (fields & ~7u) | (v & 7u); }
    void set_large_field(uint32_t v) { fields = (fields & 7u) | (v << 3); }
};
