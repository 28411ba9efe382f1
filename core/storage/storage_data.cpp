/*
 * Grows, fills and frees the byte block that a buffer's owner holds in its data field. Small puts
 * store into the spare bytes first and come here only when the next one might not fit, while
 * larger writes make room before they copy. Growth moves the content to a new block, so pointers
 * into the old one end there, and the section stack keeps offsets instead. Dropping the last
 * reference claims the buffer, then its destructor releases the block.
 */
#include "core/storage/storage_data.h"

#include <new>

#include "core/log/log.h"
#include "core/memory/global_heap.h"

namespace {

// Blocks are at most 4 GiB minus a block, so every offset and capacity fits in 32 bits.
constexpr uint64_t max_block = 0x100000000ull - write_buffer::block_bytes;

uint64_t round_block(uint64_t c) {
    return (c + write_buffer::block_bytes - 1) & ~uint64_t(write_buffer::block_bytes - 1);
}

uint8_t* allocate(uint64_t bytes) {
    if (bytes == 0 || bytes > max_block) return nullptr;
    return static_cast<uint8_t*>(global_heap::instance()->realloc(nullptr, size_t(bytes), 128, "storage"));
}

// The first size of the stepped sequence from max(capacity, 128) above `limit`, in whole blocks.
uint64_t stepped(uint64_t capacity, uint64_t limit, uint64_t num, uint64_t den) {
    // The floor of 128 keeps each step growing even at 11/10. Capacity 1008 with limit 1026 steps
    // to 1512, rounded to 1536; at 11/10 it steps to 1108, rounded to 1152.
    uint64_t c = capacity > write_buffer::block_bytes ? capacity : write_buffer::block_bytes;
    while (c <= limit)
        c = c * num / den;
    return round_block(c);
}

} // namespace

uint32_t write_buffer::reserve_cold(uint32_t need, bool exact, bool allow_failure) {
    const uint64_t limit = uint64_t(need) + spare_bytes;
    const uint32_t kept = data() ? offset() : 0;
    uint64_t size = 0;
    uint8_t* block = nullptr;
    if (!exact) {
        size = stepped(capacity, limit, 3, 2);
        block = allocate(size);
        if (!block) {
            size = stepped(capacity, limit, 11, 10);
            block = allocate(size);
        }
    }
    if (!block) {
        size = limit;
        block = allocate(size);
    }
    if (!block) {
        if (!allow_failure) fail_growth(need);
        return 0;
    }
    // Growing callers ask for more than the old capacity, so the old content fits together with
    // its 16 spare bytes, which a small put may already have filled.
    if (uint8_t* old = data()) {
        std::memcpy(block, old, uint64_t(capacity) + spare_bytes);
        global_heap::instance()->realloc(old, 0, 0, "storage_data_t::reserve_cold");
    }
    *data_slot = block;
    cursor = block + kept;
    capacity = uint32_t(size - spare_bytes);
    room_end = block + capacity;
    return capacity;
}

void write_buffer::fail_growth(uint32_t need) {
    if (!failed)
        log_printf("! storage: out of memory growing a buffer to %u bytes; its content is lost", need);
    failed = true;
    // Further writes start over at the block's start, so they stay inside it.
    if (data()) cursor = data();
    end_mark = 0;
}

void write_buffer::grow_after_put(uint32_t n) {
    reserve_cold(offset() + n, false, false);
}

void write_buffer::write(const void* bytes, uint32_t n) {
    if (n == 0) return;
    if (n > spare_bytes) {
        if (uint64_t(offset()) + n > capacity && reserve_cold(offset() + n, false, false) == 0) return;
        if (uint64_t(offset()) + n > capacity) return; // a failed buffer keeps its block
        std::memcpy(cursor, bytes, n);
        cursor += n;
        return;
    }
    put_bytes_small(bytes, n);
}

void write_buffer::section_push(uint32_t id) {
    if (!sections.push_back(offset() + 4)) {
        fail_growth(offset());
        return;
    }
    const uint32_t header[2] = {id, 0};
    put_bytes_small(header, 8);
}

void write_buffer::section_pop() {
    if (sections.empty()) return;
    // The entry is popped before the failure test, so a failed buffer still closes its section.
    const uint32_t o = sections.back();
    sections.pop_back();
    const uint32_t end = content_length();
    if (failed || uint64_t(o) + 4 > end) return; // the field was lost with the content
    if (uint64_t(o) + 8 > capacity && reserve_cold(o + 8, false, false) == 0) return;
    // For a push at offset 0 the size field is at 4; ten payload bytes end at 18, which gives 18 -
    // 4 - 4 = 10.
    const uint32_t size = end - o - 4;
    // data() is read afresh because the reserve above may have moved the block.
    std::memcpy(data() + o, &size, 4);
    cursor = data() + end;
}

void write_buffer::restart() {
    if (data()) cursor = data();
    end_mark = 0;
    failed = false;
    sections.clear();
}

bool storage_data_t::construct_exact(uint32_t n) {
    wb.reserve_cold(n, true, true);
    // The block is tested rather than the returned capacity, which is 0 for a successful n of 0.
    return data != nullptr;
}

int storage_data_t::try_destroy(storage_data_t* buffer) {
    if (!buffer->header.try_claim()) return 0;
    delete buffer;
    return 1;
}

void storage_data_t::freemem() {
    wb.cursor = nullptr;
    wb.room_end = nullptr;
    wb.capacity = 0;
    wb.end_mark = 0;
    if (data) global_heap::instance()->realloc(data, 0, 0, "storage_data_t::freemem");
    // Cleared so that the destructor's own call, after an explicit one, does not free the block
    // again.
    data = nullptr;
    name.release();
    wb.sections.reset();
    if (header.link) weak_link::detach(header.link, header.link_owner);
}

storage_data_t* memory_writer::create() {
    storage_data_t* s = new (std::nothrow) storage_data_t();
    if (!s) return nullptr;
    if (s->wb.reserve_cold(0, false, true) == 0) {
        delete s;
        return nullptr;
    }
    return s;
}
