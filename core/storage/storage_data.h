// storage_data_t: the counted, growable byte buffer that archive writers, the save compressor and the
// level-save chunk writers fill.
//
// The block always has 16 spare bytes beyond the capacity, so a value of up to 16 bytes is stored
// first and the capacity tested afterwards: the common small write costs a store and a compare.
// Growth is geometric (x1.5, in 128-byte blocks) and falls back to x1.1 and then to the exact size
// when memory is short. Open sections (u32 id, u32 size) form a stack; closing one patches its size.
//
// When growth fails for a caller that does not allow failure, the buffer logs once, keeps its old
// block and turns `failed`: later writes land at the start of the block again so nothing is ever
// written past it, and the content is to be thrown away by whoever tests `failed`.
//
// A buffer is filled by one thread at a time; its count is atomic and the destroy claim is a
// compare-and-swap, so a concurrent add-reference on a dying buffer sees the dying marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/containers/u_small_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

struct write_buffer {
    static constexpr uint32_t spare_bytes = 16;
    static constexpr uint32_t block_bytes = 128;

    uint8_t** data_slot = nullptr; // the owner's data field; all access goes through it
    uint8_t* cursor = nullptr;
    // The block's start plus the capacity, kept beside them so the small write's test reads two
    // fields (cursor and room_end) rather than four: its byte stores may alias any of them, so each
    // is loaded again on every value.
    uint8_t* room_end = nullptr;
    uint32_t capacity = 0;
    uint32_t end_mark = 0; // furthest end kept when the cursor moved back; 0 after a restart
    bool failed = false;   // growth failed where failure was not allowed: content is incomplete
    u_small_vector<uint32_t, 1> sections; // offsets of the size fields of the open sections

    uint8_t* data() const { return *data_slot; }
    uint32_t offset() const { return uint32_t(cursor - *data_slot); }
    // max(cursor offset, end mark).
    uint32_t content_length() const {
        const uint32_t o = offset();
        return o > end_mark ? o : end_mark;
    }

    // Makes the capacity at least `need`; returns it, or 0 when every attempt failed (the block,
    // cursor and capacity are then unchanged).
    uint32_t reserve_cold(uint32_t need, bool exact, bool allow_failure);

    // Appends n bytes.
    void write(const void* bytes, uint32_t n);

    // A value of up to 16 bytes: stored before the capacity test, which then makes room for the
    // next one of the same size.
    template <class T> void put(const T& value) {
        static_assert(sizeof(T) <= spare_bytes, "small values only");
        put_bytes_small(&value, sizeof(T));
    }
    void put_bytes_small(const void* bytes, uint32_t n) { // n <= 16
        // The cursor and room end are read before the bytes are stored: a byte store may alias either
        // as far as the compiler knows, so reading them after it would load them again.
        uint8_t* const at = cursor;
        const ptrdiff_t room = room_end - at; // negative when a caller set the cursor past the end
        std::memcpy(at, bytes, n);
        cursor = at + n;
        if (__builtin_expect(ptrdiff_t(n) * 2 > room, 0)) grow_after_put(n);
    }

    // Writes u32 id and a u32 size placeholder and remembers the size field.
    void section_push(uint32_t id);
    // Patches the innermost open section's size with the payload written since its push.
    void section_pop();
    uint32_t open_sections() const { return sections.size(); }

    // Cursor to the start, end mark 0, sections closed, failure forgotten.
    void restart();

  private:
    void grow_after_put(uint32_t n);
    void fail_growth(uint32_t need);
};

// 16-byte aligned: clang takes plain new results to be aligned so, and the heap honours that only
// for sizes that are multiples of 16.
struct alignas(16) storage_data_t {
    ref_header header; // link, owner word, count
    write_buffer wb;
    str_shared name;
    uint8_t* data = nullptr;

    storage_data_t() { wb.data_slot = &data; }
    ~storage_data_t() { freemem(); }
    storage_data_t(const storage_data_t&) = delete;
    storage_data_t& operator=(const storage_data_t&) = delete;

    // An empty buffer whose first block is exactly n + 16 bytes (capacity n). False when that block
    // cannot be had (the buffer then has no block and capacity 0).
    bool construct_exact(uint32_t n);

    const uint8_t* bytes() const { return data; }
    uint32_t content_length() const { return wb.content_length(); }
    uint32_t capacity() const { return wb.capacity; }
    bool failed() const { return wb.failed; }

    bool add_ref() { return header.add_ref(); }
    // Drops one reference; the last one destroys the buffer.
    void release() {
        if (header.release_reached_zero()) try_destroy(this);
    }
    // Claims a buffer whose count is 0 (0 -> dying marker) and frees it; 1 when destroyed.
    static int try_destroy(storage_data_t* buffer);

    // Cursor and capacity 0, block freed, name released, sections reset, weak link cleared.
    void freemem();
};

namespace memory_writer {
// An empty buffer with a 128-byte block (capacity 112) and count 0, or null when out of memory.
storage_data_t* create();
} // namespace memory_writer

// One counted reference to a storage_data_t (null allowed).
class storage_ref {
  public:
    storage_ref() = default;
    storage_ref(std::nullptr_t) {}
    explicit storage_ref(storage_data_t* p) { p_ = take(p); }
    storage_ref(const storage_ref& o) { p_ = take(o.p_); }
    storage_ref(storage_ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~storage_ref() { reset(); }
    storage_ref& operator=(const storage_ref& o) {
        storage_data_t* n = take(o.p_);
        reset();
        p_ = n;
        return *this;
    }
    storage_ref& operator=(storage_ref&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    void reset() {
        storage_data_t* old = p_;
        p_ = nullptr;
        if (old) old->release();
    }
    storage_data_t* get() const { return p_; }
    storage_data_t* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    static storage_data_t* take(storage_data_t* p) { return (p && p->add_ref()) ? p : nullptr; }
    storage_data_t* p_ = nullptr;
};
