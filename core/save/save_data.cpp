/*
 * Packs a filled save into three LZ4 sections, frames them in a container, and reverses both
 * steps. save_pack compresses the header as one block and streams the chunks' dynamic and active
 * buffers into the other two sections. The container writers put a ten-word table in front of the
 * stored bytes, and save_read checks that table before it replaces the save's contents. The state
 * field orders the calls: add_chunk marks a save filled, packing requires filled, and writing or
 * unpacking requires packed. Standalone packed records and names prefixed with their CRC are
 * handled at the end.
 */
#include "core/save/save_data.h"

#include <cstring>
#include <new>
#include <string>

#include "core/compression/lz4_wrappers.h"
#include "core/crc/crc32.h"
#include "core/files/file_writer.h"
#include "core/files/memory_reader.h"
#include "core/files/raw_file.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_shared.h"
#include "core/threading/thread.h"

// Stored with its terminating zero in each packed record; the record reader skips over it without
// comparing it.
const char* const save_version_text = "PC_2013_05_14";

namespace {

// The order is that of the sections in the container. The CRC of each name is written to the table
// and checked on reading, so renaming or reordering an entry makes existing saves unreadable.
const char* const section_names[3] = {"header", "dynamic", "active"};

// LZ4 cannot expand a block's output more than about 255 times its input, so a stated unpacked
// size beyond that is damage, and refusing it keeps a hostile file from making us allocate.
constexpr uint64_t lz4_max_ratio = 256;

// Size 0 is how heap_free asks realloc to free, so an empty request is raised to 1 byte. An empty
// file in save_read_file gets here with n at 0.
void* heap_alloc(size_t n, const char* tag) {
    return global_heap::instance()->realloc(nullptr, n ? n : 1, 0, tag);
}

void heap_free(void* p, const char* tag) {
    if (p) global_heap::instance()->realloc(p, 0, 0, tag);
}

// A new counted buffer whose block is exactly n bytes (plus the spare ones); null when out of memory.
storage_data_t* new_exact_buffer(uint32_t n) {
    // Nobody owns the result yet: the caller either wraps it in a storage_ref or deletes it, as
    // save_decompress does on failure.
    storage_data_t* b = new (std::nothrow) storage_data_t();
    if (!b) return nullptr;
    if (!b->construct_exact(n)) {
        delete b;
        return nullptr;
    }
    return b;
}

// Copies n bytes into a new exact buffer; its content length becomes n.
storage_ref exact_copy(const void* bytes, uint32_t n) {
    storage_data_t* b = new_exact_buffer(n);
    if (!b) return storage_ref();
    // bytes may be null when n is 0. The result is then an empty buffer rather than a null
    // reference, which lets callers tell empty content from a failed allocation.
    if (n) std::memcpy(b->data, bytes, n);
    b->wb.cursor = b->data + n;
    return storage_ref(b);
}

// A missing buffer counts as empty content, so a chunk may carry only one of its two parts.
uint32_t content_of(const storage_data_t* b) {
    return b ? b->content_length() : 0;
}

// The streaming pass of save_compress_chunks: every framed block is kept in an exactly sized buffer
// of its own, so the section can then be put together in one exactly sized block without ever
// growing it (and without compressing twice to measure first).
struct chunk_packer {
    // Holds count entries; null ones are passed over by fill as empty.
    const storage_data_t* const* buffers;
    uint32_t count;
    // Pause handed to thread_yield after each block; 0 means no pause.
    uint32_t yield_ms;
    char* input;    // save_chunk_input_bytes
    uint8_t* block; // save_chunk_output_bytes

    // Fills up to `room` bytes at dest from the chunks, continuing where the last fill stopped.
    uint32_t fill(char* dest, uint32_t room, uint32_t* chunk, uint32_t* within) const {
        // Chunks of 10, 0 and 30 bytes with a room of 25 give 10 bytes, skip the empty chunk, give
        // 15 more and stop at chunk 2 with 15 bytes used; the next call returns the last 15. A
        // result smaller than room therefore means the chunks are used up, which run relies on.
        uint32_t got = 0;
        while (got < room && *chunk < count) {
            const storage_data_t* b = buffers[*chunk];
            const uint32_t len = content_of(b);
            if (*within >= len) {
                ++*chunk;
                *within = 0;
                continue;
            }
            uint32_t take = len - *within;
            if (take > room - got) take = room - got;
            std::memcpy(dest + got, b->data + *within, take);
            got += take;
            *within += take;
        }
        return got;
    }

    // Returns false when out of memory; *packed receives the framed bytes, *taken the input bytes.
    bool run(u_vector32<storage_ref>* out, uint64_t* packed, uint64_t* taken) const {
        *packed = 0;
        *taken = 0;
        // Created once there is input to compress. A section without any bytes produces no blocks
        // at all, and save_decompress accepts zero packed bytes for it.
        lz4_stream* stream = nullptr;
        uint32_t chunk = 0, within = 0;
        char* pos = input;
        uint32_t limit = save_chunk_input_bytes;
        bool first = true;
        for (;;) {
            const uint32_t n = fill(pos, limit, &chunk, &within);
            if (n == 0) break;
            fail_if_text(!stream && !(stream = lz4_stream_create(input)), false,
                         "! save: out of memory for the compressor");
            const uint32_t framed = lz4_stream_compress_continue(stream, pos, block, n);
            if (framed == 0) {
                log_printf("! save: a block of %u bytes did not compress", n);
                lz4_stream_free(stream);
                return false;
            }
            // The next round overwrites block, so the framed bytes have to be copied out now.
            storage_ref kept = exact_copy(block, framed);
            if (!kept || !out->push_back(kept)) {
                log_printf("! save: out of memory for a packed block");
                lz4_stream_free(stream);
                return false;
            }
            *packed += framed;
            *taken += n;
            if (yield_ms) thread_yield(yield_ms);
            // A short first block shows that fill ran dry, so sliding and filling again would be
            // wasted. An input that fills the first block exactly goes round once more and ends
            // when fill returns 0.
            if (first && n < limit) break; // all of it fitted one block
            // The last 64 KB stay in front as the next block's dictionary.
            pos = lz4_stream_slide(stream);
            // Only the part of input behind the kept dictionary may be filled; with the full limit
            // fill would write past the end of the buffer.
            limit = save_chunk_input_bytes - uint32_t(pos - input);
            first = false;
        }
        lz4_stream_free(stream);
        return true;
    }
};

} // namespace

// ---- save_data ---------------------------------------------------------------------------------

bool save_data::add_chunk(storage_ref dynamic_chunk, storage_ref active_chunk) {
    save_chunk c;
    c.dynamic = static_cast<storage_ref&&>(dynamic_chunk);
    c.active = static_cast<storage_ref&&>(active_chunk);
    fail_if_text(!chunks.push_back(static_cast<save_chunk&&>(c)), false, "! save: out of memory for chunk %u",
                 chunks.size());
    // Set after the push, so a chunk that could not be stored leaves the state as it was.
    state = save_state_filled;
    return true;
}

void save_data::clear() {
    state = save_state_empty;
    for (save_section* s : {&header, &dynamic, &active}) {
        // Drops only this save's reference; a buffer that somebody else still holds lives on.
        s->data.reset();
        s->unpacked_size = 0;
    }
    chunks.free();
}

// ---- packing -----------------------------------------------------------------------------------

storage_ref save_compress_block(const void* bytes, uint32_t n) {
    // The packed size is not known beforehand, so the block goes into a temporary of the
    // worst-case size and just the framed bytes are copied to an exact buffer.
    void* temp = heap_alloc(size_t(lz4_block_bound_framed(n)), "compress");
    fail_if_text(!temp, storage_ref(), "! save: out of memory compressing %u bytes", n);
    // save_pack passes null for a missing header. Empty input still has to give one framed block,
    // so the compressor gets a real address to go with the length 0.
    static const uint8_t nothing = 0;
    const uint32_t framed = lz4_block_compress(n ? bytes : &nothing, n, temp);
    storage_ref out = framed ? exact_copy(temp, framed) : storage_ref();
    heap_free(temp, "compress");
    if (!out) log_printf("! save: out of memory for a packed block of %u bytes", n);
    return out;
}

// Appends the packed blocks to the content *out already has, or makes a new buffer when *out is
// null. ok is carried through every step, so both temporaries are freed in one place whichever
// step failed, and *out and *unpacked_size are assigned only on success.
bool save_compress_chunks(const storage_data_t* const* buffers, uint32_t count, storage_ref* out,
                          uint32_t* unpacked_size, uint32_t yield_ms) {
    chunk_packer p{buffers, count, yield_ms, nullptr, nullptr};
    p.input = static_cast<char*>(heap_alloc(save_chunk_input_bytes, "compress_array_i"));
    p.block = static_cast<uint8_t*>(heap_alloc(save_chunk_output_bytes, "compress_array_c"));
    bool ok = p.input && p.block;
    if (!ok) log_printf("! save: out of memory for the packing buffers");

    u_vector32<storage_ref> blocks;
    uint64_t packed = 0, taken = 0;
    if (ok) ok = p.run(&blocks, &packed, &taken);
    // The sums are kept in 64 bits so that a section past the 32-bit limit is caught here and does
    // not wrap to a small size.
    if (ok && (packed > 0xFFFFFFFFull - 16 || taken > 0xFFFFFFFFull)) {
        log_printf("! save: section too large (%llu bytes)", static_cast<unsigned long long>(taken));
        ok = false;
    }
    storage_ref target = *out;
    if (ok && !target) {
        target = storage_ref(memory_writer::create());
        ok = bool(target);
    }
    const uint32_t base = ok ? target->content_length() : 0;
    if (ok && uint64_t(base) + packed > 0xFFFFFFFFull - 16) ok = false;
    if (ok && uint64_t(base) + packed > target->capacity() &&
        target->wb.reserve_cold(uint32_t(base + packed), true, true) == 0) {
        log_printf("! save: out of memory for %llu packed bytes", static_cast<unsigned long long>(packed));
        ok = false;
    }
    if (ok) {
        // base is an offset, so it still marks the append position if the reserve moved the block.
        target->wb.cursor = target->data + base;
        // Straight into the room reserved above: the buffer's own small writes would grow it for the
        // next value once they reach its end.
        for (const storage_ref& b : blocks) {
            std::memcpy(target->wb.cursor, b->data, b->content_length());
            target->wb.cursor += b->content_length();
        }
    }
    // heap_free ignores null, so this also holds when one or both of the allocations failed.
    heap_free(p.input, "compress_array_i");
    heap_free(p.block, "compress_array_c");
    if (!ok) return false;
    *out = target;
    *unpacked_size = uint32_t(taken);
    return true;
}

// Works on local references until everything has been compressed, so a false result leaves the
// save filled and its chunks in place for another attempt.
bool save_pack(save_data& save, uint32_t yield_ms) {
    fail_if_text(save.state != save_state_filled, false, "! save: nothing to pack (state %u)", save.state);
    const storage_data_t* h = save.header.data.get();
    const uint32_t header_size = content_of(h);
    storage_ref header = save_compress_block(h ? h->data : nullptr, header_size);
    if (!header) return false;

    // Without chunks these sections are kept as they stand, and only the header gets compressed.
    storage_ref dynamic = save.dynamic.data, active = save.active.data;
    uint32_t dynamic_size = save.dynamic.unpacked_size, active_size = save.active.unpacked_size;
    if (!save.chunks.empty()) {
        const uint32_t n = save.chunks.size();
        u_vector32<const storage_data_t*> list;
        fail_if_text(!list.reserve_exact(uint64_t(n) * 2), false, "! save: out of memory listing %u chunks",
                     n);
        // Dynamic pointers come first and active ones behind them, so each section is one
        // contiguous run: two chunks give d0 d1 a0 a1, and the active run starts at data() + 2.
        // The room for all 2n entries is reserved above, so the pushes are not checked.
        for (const save_chunk& c : save.chunks)
            list.push_back(c.dynamic.get());
        for (const save_chunk& c : save.chunks)
            list.push_back(c.active.get());
        // Fresh buffers: a failure below must leave the filled save as it was.
        dynamic = storage_ref(new_exact_buffer(save_section_reserve));
        active = storage_ref(new_exact_buffer(save_section_reserve));
        fail_if_text(!dynamic || !active, false, "! save: out of memory for the packed sections");
        if (!save_compress_chunks(list.data(), n, &dynamic, &dynamic_size, yield_ms) ||
            !save_compress_chunks(list.data() + n, n, &active, &active_size, yield_ms))
            return false;
    }
    // No step from here on reports a failure, so the save changes over as a whole. The chunks can
    // go because their content is now in the packed sections.
    save.header.data = header;
    save.header.unpacked_size = header_size;
    save.dynamic.data = dynamic;
    save.dynamic.unpacked_size = dynamic_size;
    save.active.data = active;
    save.active.unpacked_size = active_size;
    save.chunks.free();
    save.state = save_state_packed;
    return true;
}

// ---- unpacking ---------------------------------------------------------------------------------

uint32_t save_decompress(const void* packed, uint32_t packed_length, storage_ref* out, uint32_t unpacked_size,
                         bool stream) {
    // The result is unpacked_size on success and 0 on failure, which cannot be told apart for an
    // empty section. Callers therefore pass an empty reference and also test whether it was
    // filled.
    if (unpacked_size == 0) {
        // Nothing at all, or (a packed empty header) one framed block of no bytes.
        uint8_t none = 0;
        const bool fine = packed_length == 0 ||
                          (!stream && lz4_block_decompress(packed, packed_length, &none, 0) == packed_length);
        fail_if_text(!fine, 0, "! save: %u packed bytes for an empty section", packed_length);
        storage_ref empty = exact_copy(nullptr, 0);
        if (empty) *out = empty;
        return 0;
    }
    // With 100 packed bytes a stated size of 25600 passes and 25601 is refused, before anything is
    // allocated. No packed bytes with a non-zero size is refused as well.
    fail_if_text(uint64_t(unpacked_size) > uint64_t(packed_length) * lz4_max_ratio, 0,
                 "! save: %u packed bytes cannot hold %u unpacked bytes", packed_length, unpacked_size);
    // Loading into no buffer yet decodes straight into a new one; an existing buffer of the caller
    // is only overwritten once the bytes checked.
    storage_data_t* fresh = *out ? nullptr : new_exact_buffer(unpacked_size);
    uint8_t* temp = fresh ? fresh->data : static_cast<uint8_t*>(heap_alloc(unpacked_size, "decompress"));
    fail_if_text(!temp, 0, "! save: out of memory for %u unpacked bytes", unpacked_size);
    size_t consumed = 0, produced = 0;
    if (stream) {
        consumed = lz4_blocks_decompress(packed, packed_length, temp, unpacked_size, &produced);
    } else {
        consumed = lz4_block_decompress(packed, packed_length, temp, unpacked_size);
        produced = consumed ? unpacked_size : 0;
    }
    uint32_t result = 0;
    // Both counts must match exactly: packed bytes left over are treated as damage just like
    // missing output.
    if (consumed != packed_length || produced != unpacked_size) {
        log_printf("! save: packed section damaged (%zu of %u packed bytes used, %zu of %u bytes produced)",
                   consumed, packed_length, produced, unpacked_size);
    } else if (fresh) {
        // The bytes were decoded in place, so only the end mark is set. Returning here skips the
        // delete below, since *out now owns the buffer.
        fresh->wb.end_mark = unpacked_size;
        *out = storage_ref(fresh);
        return unpacked_size;
    } else {
        storage_ref target = *out;
        if (unpacked_size <= target->capacity() || target->wb.reserve_cold(unpacked_size, true, true)) {
            target->wb.restart();
            std::memcpy(target->data, temp, unpacked_size);
            target->wb.end_mark = unpacked_size;
            *out = target;
            result = unpacked_size;
        } else {
            log_printf("! save: out of memory for %u unpacked bytes", unpacked_size);
        }
    }
    // Damaged input and the copy into the caller's buffer both end here. A fresh buffer has no
    // owner at this point and is deleted directly.
    if (fresh)
        delete fresh;
    else
        heap_free(temp, "decompress");
    return result;
}

// Every wanted section is unpacked into got first and the outputs are assigned afterwards, so a
// failure leaves the caller's references unchanged. With header_only the dynamic and active
// pointers are not used and may be null.
bool save_unpack(const save_data& save, storage_ref* header, storage_ref* dynamic, storage_ref* active,
                 bool header_only) {
    fail_if_text(save.state != save_state_packed, false, "! save: not a packed save (state %u)", save.state);
    const save_section* sections[3] = {&save.header, &save.dynamic, &save.active};
    storage_ref got[3];
    const int count = header_only ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        const save_section& s = *sections[i];
        const storage_data_t* d = s.data.get();
        const uint32_t stored = s.stored_size();
        // The header was packed as a single block and the other two as block streams, hence i !=
        // 0. The test of got[i] catches a damaged empty section, whose size 0 equals the failure
        // result.
        if (save_decompress(d ? d->data : nullptr, stored, &got[i], s.unpacked_size, i != 0) !=
                s.unpacked_size ||
            !got[i]) {
            log_printf("! save: section \"%s\" cannot be unpacked", section_names[i]);
            return false;
        }
    }
    *header = got[0];
    if (!header_only) {
        *dynamic = got[1];
        *active = got[2];
    }
    return true;
}

// ---- the container -----------------------------------------------------------------------------

namespace {

// Word 0 is the magic; each section then has three words: unpacked size, name CRC and stored size.
// Section 1 uses words 4, 5 and 6. save_read uses the same positions, so both must change
// together.
bool container_table(const save_data& save, uint32_t table[10], uint64_t* total) {
    fail_if_text(save.state != save_state_packed, false,
                 "! save: cannot write a save that is not packed (state %u)", save.state);
    const save_section* sections[3] = {&save.header, &save.dynamic, &save.active};
    table[0] = save_magic;
    *total = save_container_header_size;
    for (int i = 0; i < 3; ++i) {
        table[1 + i * 3] = sections[i]->unpacked_size;
        table[2 + i * 3] = crc32_text(section_names[i]);
        table[3 + i * 3] = sections[i]->stored_size();
        *total += table[3 + i * 3];
    }
    // The limit also keeps the total within an int, which log_written casts it to.
    fail_if_text(*total > 0x7FFFFFFFull, false, "! save: container too large (%llu bytes)",
                 static_cast<unsigned long long>(*total));
    return true;
}

void log_written(uint64_t total) {
    log_printf("*compressed* %d bytes (%d kb)", int(total), int(total / 1024));
}

} // namespace

bool save_write_memory(const save_data& save, storage_data_t* buffer) {
    uint32_t table[10];
    uint64_t total = 0;
    if (!buffer || !container_table(save, table, &total)) return false;
    // The container goes behind the buffer's present content. Room for all of it is reserved
    // first, so a shortage of memory shows before any byte is written.
    const uint32_t base = buffer->content_length();
    if (uint64_t(base) + total > 0xFFFFFFFFull - 16 ||
        (base + total > buffer->capacity() &&
         buffer->wb.reserve_cold(uint32_t(base + total), true, true) == 0)) {
        log_printf("! save: out of memory for a container of %llu bytes",
                   static_cast<unsigned long long>(total));
        return false;
    }
    // Moves the cursor to the end of the content, wherever it stood, so the writes below do not
    // land inside earlier data.
    buffer->wb.cursor = buffer->data + base;
    buffer->wb.write(table, sizeof table);
    for (const save_section* s : {&save.header, &save.dynamic, &save.active})
        if (s->data) buffer->wb.write(s->data->data, s->stored_size());
    log_written(total);
    return true;
}

bool save_write_stream(const save_data& save, file_writer& stream) {
    uint32_t table[10];
    uint64_t total = 0;
    if (!container_table(save, table, &total)) return false;
    bool ok = stream.write(table, sizeof table);
    // After a failed write the remaining sections are skipped. What already went out stays in the
    // stream, so the caller has to discard it.
    for (const save_section* s : {&save.header, &save.dynamic, &save.active})
        if (ok && s->data) ok = stream.write(s->data->data, s->stored_size());
    fail_if_text(!ok, false, "! save: out of memory writing a container of %llu bytes",
                 static_cast<unsigned long long>(total));
    log_written(total);
    return true;
}

// All checks and copies come before save.clear(), so a refused or failed read leaves the previous
// contents in place. The sections are copied, which lets the caller free bytes on return. name is
// used for log messages only.
bool save_read(save_data& save, const void* bytes, uint32_t length, bool header_only, const char* name) {
    if (!name) name = "save";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    fail_if_text(!p || length < save_container_header_size, false, "! %s: not a saved game (%u bytes)", name,
                 length);
    uint32_t table[10];
    std::memcpy(table, p, sizeof table);
    fail_if_text(table[0] != save_magic, false, "! %s: not a saved game (magic %08x)", name, table[0]);
    // Summed in 64 bits so that large stored sizes cannot wrap round to a matching total. Once the
    // total equals length, each section copied below is known to lie within bytes.
    uint64_t total = save_container_header_size;
    for (int i = 0; i < 3; ++i) {
        fail_if_text(table[2 + i * 3] != crc32_text(section_names[i]), false,
                     "! %s: section \"%s\" missing (name CRC %08x)", name, section_names[i],
                     table[2 + i * 3]);
        total += table[3 + i * 3];
    }
    // The stored sizes must account for the file exactly: a shorter file is truncated, a longer
    // one is not what we wrote.
    fail_if_text(total != length, false, "! %s: damaged saved game (sections of %llu bytes in a file of %u)",
                 name, static_cast<unsigned long long>(total), length);
    storage_ref got[3];
    uint64_t at = save_container_header_size;
    for (int i = 0; i < 3; ++i) {
        const uint32_t stored = table[3 + i * 3];
        // A header-only read still validates the names and sizes of all sections but spares the
        // two large copies.
        if (i == 0 || !header_only) {
            got[i] = exact_copy(p + at, stored);
            fail_if_text(!got[i], false, "! %s: out of memory for section \"%s\" (%u bytes)", name,
                         section_names[i], stored);
        }
        at += stored;
    }
    save.clear();
    save.header.data = got[0];
    save.header.unpacked_size = table[1];
    save.dynamic.data = got[1];
    // The section has no data after a header-only read, so it gets size 0 and not the size from
    // the table.
    save.dynamic.unpacked_size = header_only ? 0 : table[4];
    save.active.data = got[2];
    save.active.unpacked_size = header_only ? 0 : table[7];
    save.state = save_state_packed;
    return true;
}

bool save_write_file(const save_data& save, const char* path) {
    // Checked before the writer exists: a writer closed without a failure would commit.
    uint32_t table[10];
    uint64_t total = 0;
    if (!container_table(save, table, &total)) return false;
    ref_ptr<fd_file_writer> w(file_open_writer(path));
    fail_if_text(!w, false, "! save: cannot write %s", path ? path : "(null)");
    // A write that failed leaves the writer failed, and closing a failed writer keeps the old file.
    const bool written = save_write_stream(save, *w);
    // close comes first in the expression so that it runs even when the write failed.
    return w->close() && written;
}

bool save_read_file(save_data& save, const char* path, bool header_only) {
    raw_file f;
    fail_if_text(!path || !f.open(path, true), false, "! save: cannot open %s", path ? path : "(null)");
    const uint32_t size = f.size();
    // A save is a few megabytes; a larger file (sparse, or not a save) would only fill the heap.
    if (size > save_file_read_limit) {
        log_printf("! save: %s holds %u bytes, more than a save can; it is not read", path, size);
        return false;
    }
    uint8_t* bytes = static_cast<uint8_t*>(heap_alloc(size, "save-file"));
    fail_if_text(!bytes, false, "! %s: out of memory for %u bytes", path, size);
    // An empty file skips the read and is refused by save_read for its length. The result is kept
    // in ok so the buffer is freed either way.
    const bool ok = (size == 0 || f.read(bytes, size)) && save_read(save, bytes, size, header_only, path);
    heap_free(bytes, "save-file");
    return ok;
}

// ---- chunk names and packed records ------------------------------------------------------------

void save_write_named_header(storage_data_t* buffer, const char* name) {
    if (!buffer) return;
    if (!name) name = "";
    // A null name has become the empty string by now, so a CRC and a terminated text are written
    // in that case too.
    const uint32_t crc = crc32_text(name);
    buffer->wb.write(&crc, 4);
    // The added 1 stores the terminating zero: the name abc takes 4 bytes of CRC and 4 of text.
    buffer->wb.write(name, uint32_t(std::strlen(name)) + 1);
}

bool save_read_named_header(memory_reader& reader, str_shared* name) {
    uint32_t crc = 0;
    // name is released when the CRC is cut off or nothing follows it. On a CRC mismatch it keeps
    // the text that was read, and only the result tells the caller not to use it.
    if (!reader.read_u32(&crc) || reader.remaining() <= 0) {
        name->release();
        return false;
    }
    if (!reader.read_str_shared(*name)) return false;
    return name->crc() == crc;
}

namespace {

// Compresses the data and builds what precedes it: a 4-byte tag, the version text with its zero,
// and the 4-byte unpacked size. The present text takes 14 bytes, which makes 22 in all. The array
// of 64 leaves room for a text of up to 55 characters.
bool record_prefix(const storage_data_t* data, storage_ref* block, uint8_t prefix[64],
                   uint32_t* prefix_size) {
    const uint32_t n = content_of(data);
    *block = save_compress_block(data ? data->data : nullptr, n);
    if (!*block) return false;
    const uint32_t text = uint32_t(std::strlen(save_version_text)) + 1;
    std::memcpy(prefix, &save_record_tag, 4);
    std::memcpy(prefix + 4, save_version_text, text);
    std::memcpy(prefix + 4 + text, &n, 4);
    *prefix_size = 8 + text;
    return true;
}

} // namespace

bool save_write_packed_record(const storage_data_t* data, file_writer& stream) {
    storage_ref block;
    uint8_t prefix[64];
    uint32_t prefix_size = 0;
    if (!record_prefix(data, &block, prefix, &prefix_size)) return false;
    return stream.write(prefix, prefix_size) && stream.write(block->data, block->content_length());
}

bool save_write_packed_record(const storage_data_t* data, storage_data_t* out) {
    storage_ref block;
    uint8_t prefix[64];
    uint32_t prefix_size = 0;
    if (!out || !record_prefix(data, &block, prefix, &prefix_size)) return false;
    out->wb.write(prefix, prefix_size);
    out->wb.write(block->data, block->content_length());
    // The two writes are not checked one by one; the buffer's failed state is read once after
    // both.
    return !out->failed();
}

bool save_read_packed_record(const void* bytes, uint32_t length, storage_ref* out) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t tag = 0;
    // The comma expression copies the tag only after length is known to cover its 4 bytes.
    fail_if_text(!p || length < 4 || (std::memcpy(&tag, p, 4), tag != save_record_tag), false,
                 "! record: not a packed record");
    // The search is bounded by the bytes behind the tag. Only the end of the text matters here, so
    // a record with a different version text is accepted.
    const void* nul = std::memchr(p + 4, 0, length - 4);
    fail_if_text(!nul, false, "! record: version text runs past the end");
    uint32_t at = uint32_t(static_cast<const uint8_t*>(nul) - p) + 1;
    uint32_t unpacked = 0;
    // The zero was found inside the input, so at is at most length and the subtraction cannot
    // wrap.
    fail_if_text(length - at < 4, false, "! record: truncated before its size");
    std::memcpy(&unpacked, p + at, 4);
    at += 4;
    const uint32_t remaining = length - at;
    // Our writer always stores one framed block; bytes stored as they are fill the rest exactly.
    if (remaining >= lz4_block_header_size && lz4_block_packed_size(p + at) == remaining &&
        lz4_block_unpacked_size(p + at) == unpacked) {
        // got starts out empty, so the block is decoded into a new buffer and *out is replaced
        // only on success.
        storage_ref got;
        if (save_decompress(p + at, remaining, &got, unpacked, false) != unpacked || !got) return false;
        *out = got;
        return true;
    }
    // Bytes that do not form one matching block are taken as stored unpacked when the sizes agree,
    // such as a stated 100 followed by exactly 100 bytes.
    if (remaining == unpacked) {
        storage_ref got = exact_copy(p + at, remaining);
        if (!got) return false;
        *out = got;
        return true;
    }
    log_printf("! record: %u bytes left for %u unpacked bytes", remaining, unpacked);
    return false;
}
