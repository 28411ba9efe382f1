/*
 * Reads raw bytes, text and chunks from a memory block through the cursor pos. A chunk is a 4-byte
 * id, a 4-byte payload size and the payload; chunk_at checks each header against the block before
 * a chunk method uses it. Lookups by scan start at the front of the block, while the sequential
 * methods work from the cursor. Readers filled by chunk_view and next_chunk_view point into the
 * same bytes, so the block must outlive them.
 */
#include "core/files/memory_reader.h"

#include <cstring>
#include <new>

#include "core/containers/str_small.h"
#include "core/bytes/endian_swap.h"
#include "core/files/raw_file.h"
#include "core/memory/copy_bytes.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_shared.h"

void memory_reader::dispose(int flags) {
    (void)flags;
    delete this;
}

memory_reader* memory_reader::create_view(const void* bytes, int32_t n, int32_t end_in_parent) {
    return new (std::nothrow) memory_reader(bytes, n, end_in_parent);
}

// Takes over the block only on success; after a null result the caller still has to free it.
autofree_reader* autofree_reader::create(void* block, int32_t n) {
    return new (std::nothrow) autofree_reader(block, n);
}

autofree_reader::~autofree_reader() {
    if (data) xmem_realloc(const_cast<uint8_t*>(data), 0, 0, "~autofree_reader");
    data = nullptr;
}

bool memory_reader::read(void* destination, uint32_t n) {
    // The cursor is range-checked first, so size - pos cannot go negative. At pos 8 of 10, n = 3
    // is refused and the cursor stays.
    if (pos < 0 || pos > size || n > uint32_t(size - pos)) return false;
    copy_bytes(destination, data + pos, n);
    pos += int32_t(n);
    return true;
}

bool memory_reader::skip(uint32_t n) {
    if (pos < 0 || pos > size || n > uint32_t(size - pos)) return false;
    pos += int32_t(n);
    return true;
}

// Never moves the cursor. In a 20-byte block a chunk at 0 may have 12 payload bytes, not 13; an
// accepted size therefore fits int32_t.
bool memory_reader::chunk_at(int32_t at, uint32_t* id, uint32_t* payload) const {
    if (at < 0 || at > size || size - at < 8) return false;
    uint32_t n = load_u32(data + at + 4);
    if (n > uint32_t(size - at - 8)) return false; // reaches past the end: damaged, counts as absent
    *id = load_u32(data + at);
    *payload = n;
    return true;
}

// Returns the offset of the first match's header, or -1. Each step advances at least 8 bytes, so
// the walk ends; a damaged header stops it and hides whatever follows.
int32_t memory_reader::scan(uint32_t id, uint32_t* payload) const {
    int32_t at = 0;
    uint32_t cid, n;
    while (chunk_at(at, &cid, &n)) {
        if (cid == id) {
            *payload = n;
            return at;
        }
        at += 8 + int32_t(n);
    }
    return -1;
}

ref_ptr<memory_reader> memory_reader::open_chunk(uint32_t id) {
    uint32_t n = 0;
    int32_t at = scan(id, &n);
    if (at < 0 || n == 0) return {};
    return ref_ptr<memory_reader>(create_view(data + at + 8, int32_t(n), at + 8 + int32_t(n)));
}

// 0 means absent or empty, but for an empty chunk the cursor has still moved behind its header.
uint32_t memory_reader::find_chunk(uint32_t id) {
    uint32_t n = 0;
    int32_t at = scan(id, &n);
    if (at < 0) return 0;
    pos = at + 8;
    return n;
}

bool memory_reader::read_chunk(uint32_t id, void* destination, uint32_t capacity) {
    uint32_t n = 0;
    int32_t at = scan(id, &n);
    if (at < 0 || n == 0 || n > capacity) return false;
    copy_bytes(destination, data + at + 8, n);
    pos = at + 8 + int32_t(n);
    return true;
}

ref_ptr<memory_reader> memory_reader::next_chunk() {
    uint32_t id, n;
    if (!chunk_at(pos, &id, &n)) return {};
    // An empty chunk is stepped over yet gives null, the same result as the end of the data; only
    // the cursor tells them apart.
    if (n == 0) {
        pos += 8;
        return {};
    }
    const int32_t at = pos;
    pos += 8 + int32_t(n);
    return ref_ptr<memory_reader>(create_view(data + at + 8, int32_t(n), pos));
}

ref_ptr<memory_reader> memory_reader::next_chunk_if(uint32_t id) {
    uint32_t cid, n;
    if (pos >= size || !chunk_at(pos, &cid, &n)) return {};
    if (id != 0 && cid != id) return {};
    return next_chunk();
}

// Starts at the front for a null previous, otherwise where that chunk ended, whatever moved the
// cursor since. An empty chunk is passed to create_view with size 0, unlike in next_chunk, so it
// need not end a loop.
ref_ptr<memory_reader> memory_reader::chunk_after(ref_ptr<memory_reader> previous, uint32_t* id) {
    pos = previous ? previous->end : 0;
    previous.reset();
    uint32_t cid, n;
    if (!chunk_at(pos, &cid, &n)) return {};
    if (id) *id = cid;
    const int32_t at = pos;
    pos += 8 + int32_t(n);
    return ref_ptr<memory_reader>(create_view(data + at + 8, int32_t(n), pos));
}

bool memory_reader::expect_chunk(uint32_t id, uint32_t* payload_size) {
    uint32_t cid, n;
    if (!chunk_at(pos, &cid, &n) || cid != id) return false;
    pos += 8;
    if (payload_size) *payload_size = n;
    return true;
}

// An id of 0 matches any chunk. On refusal, an empty chunk included, both cursor and view stay as
// they were.
bool memory_reader::chunk_view(uint32_t id, memory_reader& view) {
    uint32_t cid, n;
    if (pos >= size || !chunk_at(pos, &cid, &n)) return false;
    if ((id != 0 && cid != id) || n == 0) return false;
    view.data = data + pos + 8;
    view.pos = 0;
    view.size = int32_t(n);
    pos += 8 + int32_t(n);
    view.end = pos;
    return true;
}

uint32_t memory_reader::next_chunk_view(memory_reader& view) {
    uint32_t cid, n;
    if (!chunk_at(pos, &cid, &n) || n == 0) return 0;
    view.data = data + pos + 8;
    view.pos = 0;
    view.size = int32_t(n);
    pos += 8 + int32_t(n);
    view.end = pos;
    return n;
}

uint32_t memory_reader::skip_chunk() {
    uint32_t cid, n;
    if (!chunk_at(pos, &cid, &n)) {
        pos = size; // damaged: nothing sensible follows
        return 0;
    }
    pos += 8 + int32_t(n);
    return n;
}

// A run of line ends is consumed as one, so blank lines vanish: "a\r\n\r\nb" returns 1 and leaves
// the cursor on b.
uint32_t memory_reader::skip_line() {
    if (pos < 0 || pos >= size) return 0;
    int32_t start = pos;
    while (pos < size && data[pos] != '\r' && data[pos] != '\n')
        ++pos;
    uint32_t len = uint32_t(pos - start);
    while (pos < size && (data[pos] == '\r' || data[pos] == '\n'))
        ++pos;
    return len;
}

void memory_reader::read_line(char* destination, uint32_t capacity) {
    const int32_t start = pos;
    uint32_t len = skip_line();
    if (capacity == 0) return;
    uint32_t n = len < capacity - 1 ? len : capacity - 1;
    if (n) std::memcpy(destination, data + start, n);
    destination[n] = 0;
}

uint32_t memory_reader::cstring_length() const {
    if (pos < 0 || pos >= size) return 0;
    const void* nul = std::memchr(data + pos, 0, size_t(size - pos));
    return nul ? uint32_t(static_cast<const uint8_t*>(nul) - (data + pos)) : uint32_t(size - pos);
}

// Text that does not fit is cut but consumed whole: "hello" into 4 bytes stores "hel" and moves
// the cursor 6, past the NUL.
void memory_reader::read_cstring(char* destination, uint32_t capacity) {
    uint32_t len = cstring_length();
    if (capacity) {
        uint32_t n = len < capacity - 1 ? len : capacity - 1;
        if (n) std::memcpy(destination, data + pos, n);
        destination[n] = 0;
    }
    pos += int32_t(len);
    if (pos < size) ++pos; // the NUL
}

bool memory_reader::read_str_small(str_small& out) {
    uint32_t len = cstring_length();
    bool ok = len <= str_small::max_length &&
              out.assign(reinterpret_cast<const char*>(data + (pos < 0 ? 0 : pos)), len);
    // Moves on even when the text was too long, so the next field can still be read.
    pos += int32_t(len);
    if (pos < size) ++pos;
    return ok;
}

bool memory_reader::read_str_shared(str_shared& out) {
    uint32_t len = cstring_length();
    if (pos < 0 || pos > size) {
        out.release();
        return false;
    }
    out.assign(reinterpret_cast<const char*>(data + pos), len, 0);
    pos += int32_t(len);
    if (pos < size) ++pos;
    return !out.is_null();
}
