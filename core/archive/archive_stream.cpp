/*
 * Reads and writes binary archives: a flags byte, then values that may be keyed with name and tag,
 * split over two streams, or have their text moved into a string table. Reading goes through
 * open_read(), which turns the buffer into views that sections and arrays then walk without
 * copying the data. Writing goes through open_write() and must end in finish(), which closes the
 * open sections and appends the string table; the destructor and reset_contents() call it too.
 * Nested sections hold their parent, and errors and key mismatches climb that chain to the root.
 * Streams and arrays come from node pools, while memory_archive lives on the heap and can switch
 * between writing and reading its own storage.
 */
#include "core/archive/archive_stream.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/archive/archive_pool.h"
#include "core/containers/str_small.h"
#include "core/crc/crc32.h"
#include "core/bytes/endian_swap.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "archives are read and written in place");

namespace {

// The writer pushes these two ids in this order, and fill_string_table() accepts a table only when
// it finds both where it expects them.
constexpr uint32_t data_section_id = 1;
constexpr uint32_t table_section_id = 2;

// The id is the CRC of "arch_chunk_0", worked out on the first call. open_write() pushes it as a
// section id and split_chunk() compares the first four bytes with it, so both sides must build the
// same name.
uint32_t first_chunk_id() {
    static const uint32_t id = [] {
        char name[32];
        const int n = std::snprintf(name, sizeof(name), "arch_chunk_%d", 0);
        return crc32(name, size_t(n));
    }();
    return id;
}

// The element name of an array index from the caller's format ("rec_%04d").
void element_name(char (&out)[64], const char* format, uint32_t index) {
    // With no format the name stays empty, which verify_key_stored() takes as "do not compare".
    // With "rec_%04d" and index 7 the result is "rec_0007"; a longer result is cut to 63
    // characters.
    out[0] = 0;
    if (!format) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(out, sizeof(out), format, int(index));
#pragma GCC diagnostic pop
}

node_pool<archive_stream>& stream_pool() {
    static node_pool<archive_stream> pool;
    return pool;
}

node_pool<archive_array>& array_pool() {
    static node_pool<archive_array> pool;
    return pool;
}

// A fresh pooled object is seen by no other thread yet: its first count is a plain store.
template <class T> ref_ptr<T> adopt_fresh(T* p) {
    if (!p) return {};
    // The count of 1 is the reference that the returned ref_ptr takes over.
    p->header().count.store(1, std::memory_order_relaxed);
    return ref_ptr<T>::adopt(p);
}

ref_ptr<archive_stream> take_archive() {
    return adopt_fresh(stream_pool().take());
}

} // namespace

// ---- object ----------------------------------------------------------------------------------

archive_stream::archive_stream() = default;

archive_stream::~archive_stream() {
    // A writer dropped without an explicit finish() still gets its sections closed and its table
    // written. The members are still alive here, so wb_ and table_ can be used.
    if (mode_ == 1 && wb_) finish();
}

// The destructor has to run before give_back(), because the pool writes its free-list link over
// the object's bytes. After that call the object may already be in use again, so nothing may touch
// it.
void archive_stream::dispose(int) {
    this->~archive_stream();
    stream_pool().give_back(this);
}

void archive_stream::reset_contents() {
    // Finishing comes first because it writes through wb_ and table_, which are dropped below.
    // flags_ is not reset here: a caller that opens the archive again must set it.
    if (mode_ == 1 && wb_) finish();
    streams_[0] = archive_view{};
    streams_[1] = archive_view{};
    // wb_ points into the storage, so it is cleared before the reference that keeps the storage
    // alive.
    wb_ = nullptr;
    storage_.reset();
    table_.reset();
    parent_.reset();
    stream_mask_ = 0;
    failed_ = logged_ = finished_ = owns_data_section_ = false;
    mismatches_ = 0;
    mode_ = 1;
}

// Marks this archive and its whole parent chain, so a caller that checks only the root still sees
// an error from a nested section. The root's logged_ lets just the first message through until
// reset_contents() clears it.
void archive_stream::fail(const char* what) {
    archive_stream* root = this;
    for (archive_stream* a = this; a; a = a->parent_.get()) {
        a->failed_ = true;
        root = a;
    }
    if (!root->logged_) {
        root->logged_ = true;
        log_printf("! archive_stream: %s", what);
    }
}

uint32_t archive_stream::bytes_left(uint64_t key) const {
    // A writer has nothing to read, and a key that selects a stream past 1 counts as having no
    // data, so callers can use 0 as "stop".
    if (mode_ == 1) return 0;
    const uint32_t s = stream_index(key);
    return s < 2 ? streams_[s].left() : 0;
}

bool archive_stream::next_key_is(uint64_t key, const char* name) {
    if (bytes_left(key) == 0) return false;
    // Only keyed, unsized, non-flat archives have the name as the next thing in the stream. In the
    // other forms there is nothing to compare here, and having data left is the answer.
    if (!(flags_ & flag_keyed) || !(flags_ & flag_unsized) || (flags_ & flag_flat)) return true;
    archive_view& v = streams_[stream_index(key)];
    const uint32_t at = v.pos;
    str_small stored;
    const bool read = read_string_raw(stream_index(key), stored);
    // This is a peek, so the position goes back whatever the read gave. Damaged text still passes
    // through fail(); only the position is restored.
    v.pos = at;
    return read && stored.view() == (name ? name : "");
}

// A key is stored as name, then tag, so the name must be read first to reach the tag. Both are put
// back before returning.
bool archive_stream::next_tag_is(uint64_t key, archive_tag tag) {
    if (!(flags_ & flag_keyed) || bytes_left(key) == 0 || stream_index(key) > 1) return false;
    archive_view& v = streams_[stream_index(key)];
    const uint32_t at = v.pos;
    str_small stored_name, stored_tag;
    const bool read =
        read_string_raw(stream_index(key), stored_name) && read_string_raw(stream_index(key), stored_tag);
    v.pos = at;
    return read && stored_tag.view() == archive_tag_text(tag);
}

bool archive_stream::next_key_name(uint64_t key, str_small& out) {
    out.assign("", 0);
    if (!(flags_ & flag_keyed) || bytes_left(key) == 0 || stream_index(key) > 1) return false;
    archive_view& v = streams_[stream_index(key)];
    const uint32_t at = v.pos;
    const bool read = read_string_raw(stream_index(key), out);
    v.pos = at;
    // On a false return the output is empty, with no half-read name left in it.
    if (!read) out.assign("", 0);
    return read;
}

const uint8_t* archive_stream::take_failed(uint32_t s, uint32_t n) {
    if (s > 1) {
        fail("a key selects a stream the archive does not have");
        return nullptr;
    }
    archive_view& v = streams_[s];
    (void)n;
    // Moving to the end leaves no bytes in this stream, so loops that run on bytes_left() stop
    // after a failed read.
    v.pos = v.size;
    fail("read past the end of the data");
    return nullptr;
}

// ---- strings ----------------------------------------------------------------------------------

const char* archive_stream::take_text(uint32_t s, uint32_t& length) {
    // The caller must have checked that s is 0 or 1. The result points straight into the archive
    // data and lives no longer than that data. For the bytes "abc" and a zero, length is 3 and the
    // position moves by 4; empty text moves it by 1. The search is bounded by the bytes left, so
    // text with no terminator fails.
    archive_view& v = streams_[s];
    const uint8_t* start = v.data + v.pos;
    const void* nul = v.left() ? std::memchr(start, 0, v.left()) : nullptr;
    if (!nul) {
        v.pos = v.size;
        fail("text runs past the end of the data");
        return nullptr;
    }
    length = uint32_t(static_cast<const uint8_t*>(nul) - start);
    v.pos += length + 1;
    return reinterpret_cast<const char*>(start);
}

// Text is stored either as a 4-byte index into the string table or in place with a zero at its
// end; the flag picks one form for the whole archive. The output starts out empty, so a failed
// read leaves no old text behind.
bool archive_stream::read_string_raw(uint32_t s, str_small& out) {
    out.assign("", 0);
    if (flags_ & flag_string_table) {
        const uint8_t* p = take_stream(s, 4);
        if (!p) return false;
        const str_shared* e = table_ ? table_->at(load_u32(p)) : nullptr;
        if (!e) {
            fail("string-table index past the table");
            return false;
        }
        return out.assign(e->c_str() ? e->c_str() : "", e->length());
    }
    // take_text() indexes streams_ without a check of its own, so other stream numbers must be
    // turned away before it.
    if (s > 1) return take_stream(s, 0) != nullptr;
    uint32_t n = 0;
    const char* text = take_text(s, n);
    if (!text) return false;
    if (n > str_small::max_length || !out.assign(text, n)) {
        fail("text too long");
        return false;
    }
    return true;
}

bool archive_stream::read_string_shared(uint32_t s, str_shared& out, uint16_t tag) {
    out.release();
    if (flags_ & flag_string_table) {
        const uint8_t* p = take_stream(s, 4);
        if (!p) return false;
        const str_shared* e = table_ ? table_->at(load_u32(p)) : nullptr;
        if (!e) {
            fail("string-table index past the table");
            out = str_shared("");
            return false;
        }
        // Strings from read_strings() carry tag 0. An entry is taken as it is when its tag matches
        // or it is empty; otherwise the text is assigned again under the tag the caller asked for.
        if (e->tag() == tag || e->empty())
            out = *e;
        else
            out.assign(e->c_str(), e->length(), tag);
        return true;
    }
    if (s > 1) return take_stream(s, 0) != nullptr;
    uint32_t n = 0;
    const char* text = take_text(s, n);
    if (!text) {
        out = str_shared("");
        return false;
    }
    if (n > memory::shared::string::max_length) {
        fail("text too long");
        out = str_shared("");
        return false;
    }
    out.assign(text, n, tag);
    return true;
}

// The counterpart of read_string_raw(). Passing an interned string spares building a shared one
// for the table lookup. The text must hold no zero byte, since reading stops at the first one.
// Null text is accepted with length 0.
void archive_stream::write_string_raw(const char* text, uint32_t length, const str_shared* interned) {
    if (flags_ & flag_string_table) {
        uint32_t index;
        if (interned)
            index = table_->index_of(*interned);
        else
            index = table_->index_of(str_shared(text ? text : "", length, 0));
        wb_->put(index);
        return;
    }
    if (length) wb_->write(text, length);
    wb_->put(uint8_t(0));
}

namespace {
// Counts over all archives and threads for the whole run. Relaxed order is enough because no other
// data is published through it.
std::atomic<uint32_t> g_key_mismatches{0};
} // namespace

uint32_t archive_key_mismatches() {
    return g_key_mismatches.load(std::memory_order_relaxed);
}

void archive_stream::note_mismatch() {
    // The global count goes up once for each mismatch, while each archive on the parent chain
    // counts it too. A mismatch two sections deep adds 1 globally and 1 to each of three archives.
    g_key_mismatches.fetch_add(1, std::memory_order_relaxed);
    for (archive_stream* a = this; a; a = a->parent_.get())
        ++a->mismatches_;
}

// A differing name or a known but different tag is only noted, and the result is still true, so
// reading goes on with the value. A tag that is not known at all fails the archive, as the bytes
// there are not a key. A null or empty name skips the name check.
bool archive_stream::verify_key_stored(uint64_t key, const char* name, archive_tag tag) {
    const uint32_t s = stream_index(key);
    str_small stored_name, stored_tag;
    if (!read_string_raw(s, stored_name)) return false;
    if (name && *name && stored_name.view() != name) {
        note_mismatch();
        debug_msg("archive_stream: [key_r: %s != key: %s]", stored_name.c_str(), name);
    }
    if (!read_string_raw(s, stored_tag)) return false;
    const std::string_view expected = archive_tag_text(tag);
    if (stored_tag.view() != expected) {
        if (!archive_tag_known(stored_tag.c_str(), stored_tag.length())) {
            fail("unknown type tag in a keyed archive");
            return false;
        }
        note_mismatch();
        debug_msg("archive_stream: [key_r(type_info_r): %s(%s) != key(type_info): %s(%s)]",
                  stored_name.c_str(), stored_tag.c_str(), name ? name : "", expected.data());
    }
    return true;
}

// Writes name, then tag, the order verify_key_stored() reads them in. With a string table each of
// the two is a 4-byte index, so a key takes 8 bytes.
void archive_stream::write_key(const char* name, archive_tag tag) {
    const char* n = name ? name : "";
    write_string_raw(n, uint32_t(std::strlen(n)), nullptr);
    const std::string_view t = archive_tag_text(tag);
    write_string_raw(t.data(), uint32_t(t.size()), nullptr);
}

// ---- opening ----------------------------------------------------------------------------------

bool archive_stream::fill_string_table(archive_view& at) {
    // The sums use 64 bits so that a damaged size cannot wrap around and pass the checks. With p
    // at 1 and a data size of 30, values lie in 9 to 39, the table header starts at 39 and its
    // strings at 47.
    const uint64_t n = at.size;
    const uint64_t p = at.pos;
    if (n < 20 || p + 8 > n || load_u32(at.data + p) != data_section_id) return false;
    const uint64_t e = p + load_u32(at.data + p + 4);
    // The table section header and its count must lie inside the buffer.
    if (e + 20 > n || load_u32(at.data + e + 8) != table_section_id) return false;
    if (!table_->read_strings(at.data + e + 16, uint32_t(n - e - 16))) return false;
    // The view changes only after the whole table was read. After a false return the position is
    // as before, which lets open_read() go on without the table.
    at.pos = uint32_t(p + 8);
    at.size = uint32_t(e + 8); // values stop where the table section starts
    return true;
}

// Stream 0 is the leading chunk and stream 1 is what follows it. With whole.pos at 1 and a chunk
// size of 20, stream 0 covers 9 to 29 and stream 1 starts at 29. If the data does not begin with
// the chunk id, stream 0 stays empty and everything goes to stream 1.
void archive_stream::split_chunk(archive_view& whole) {
    streams_[0] = archive_view{};
    const uint32_t left = whole.left();
    const uint8_t* p = whole.data + whole.pos;
    if (left >= 4 && load_u32(p) == first_chunk_id()) {
        const uint32_t size = left >= 8 ? load_u32(p + 4) : 0xFFFFFFFFu;
        // The size is compared with left - 8 rather than added to the position, so a huge value
        // cannot overflow; left >= 8 is tested first to keep the subtraction from wrapping.
        if (left >= 8 && size <= left - 8) {
            streams_[0].data = p + 8;
            streams_[0].size = size;
            streams_[0].end = whole.pos + 8 + size;
            streams_[0].owner = whole.owner;
            whole.pos += 8 + size;
        } else {
            whole.pos = left >= 8 ? whole.pos + 8 : whole.size;
            fail("chunk size runs past the end of the data");
        }
    }
    streams_[1].data = whole.data + whole.pos;
    streams_[1].size = whole.left();
    streams_[1].end = whole.size;
    streams_[1].owner = whole.owner;
}

bool archive_stream::open_read(ref_ptr<memory_reader> owner, const uint8_t* data, uint32_t size,
                               archive_string_table* table) {
    mode_ = 0;
    archive_view whole;
    whole.data = data;
    whole.size = data ? size : 0;
    whole.owner = owner;
    // A flat archive has no flags byte, so flags_ must be set before the call. Otherwise the first
    // byte replaces whatever was there.
    if (!(flags_ & flag_flat)) {
        if (whole.size == 0) {
            fail("empty archive");
            return false;
        }
        flags_ = whole.data[0];
        whole.pos = 1;
        if (flags_ & ~flags_known) {
            fail("archive flags byte has unknown bits");
            return false;
        }
    }
    stream_mask_ = (flags_ & flag_chunked) ? 0xFFFFFFFFu : 0u;
    if (table != table_.get()) table_.assign(table);
    if (flags_ & flag_string_table) {
        if (!table_) table_ = ref_ptr<archive_string_table>(new (std::nothrow) archive_string_table());
        // A count of 1 means that only this archive holds the table, so it is filled from the
        // data. A table with other holders is used with the strings it already has, and the one in
        // the data is not parsed.
        if (table_ && table_->ref_count() == 1 && !fill_string_table(whole)) {
            log_printf("~ archive_stream: damaged string table; strings are read as text");
            table_->clear();
            table_.reset();
            // Clearing the flag turns the string readers to in-place text; sections that inherit
            // these flags follow suit.
            flags_ &= uint8_t(~flag_string_table);
        }
    }
    if (flags_ & flag_chunked) {
        split_chunk(whole);
        if (failed_) return false;
    } else {
        streams_[0] = whole;
        streams_[1] = archive_view{};
    }
    return true;
}

// The flags byte comes first, outside any section, because open_read() needs it before it can
// interpret the rest. The data section is pushed before the chunk, so finish() must pop them in
// the reverse order.
bool archive_stream::open_write(storage_data_t* storage, archive_string_table* table) {
    mode_ = 1;
    finished_ = false;
    if (!storage) return false;
    // The reference keeps the storage alive for as long as wb_ points into it.
    storage_ = storage_ref(storage);
    wb_ = &storage->wb;
    stream_mask_ = (flags_ & flag_chunked) ? 0xFFFFFFFFu : 0u;
    wb_->put(flags_);
    if (table != table_.get()) table_.assign(table);
    if (flags_ & flag_string_table) {
        if (!table_) table_ = ref_ptr<archive_string_table>(new (std::nothrow) archive_string_table());
        if (!table_) {
            fail("out of memory for a string table");
            return false;
        }
        // Only a table held by this archive alone is written into the output. With a shared table
        // no data section is opened, and finish() writes no strings.
        owns_data_section_ = table_->ref_count() == 1;
        if (owns_data_section_) wb_->section_push(data_section_id);
    }
    if (flags_ & flag_chunked) wb_->section_push(first_chunk_id());
    return true;
}

// Runs once per open; later calls return at finished_. The table can only follow the values, since
// its strings are collected while they are written.
void archive_stream::finish() {
    if (mode_ != 1 || !wb_ || finished_) return;
    finished_ = true;
    if (flags_ & flag_chunked) wb_->section_pop();
    if (owns_data_section_ && table_ && table_->ref_count() == 1) {
        wb_->section_pop();
        wb_->section_push(table_section_id);
        table_->write_strings(*wb_);
        wb_->section_pop();
    }
    owns_data_section_ = false;
}

ref_ptr<archive_string_table> archive_stream::take_string_table() {
    if (mode_ == 1) {
        // Ownership is read before finish(), which writes the strings out and empties the table.
        // The caller therefore gets an empty table it can fill again. A shared table is not handed
        // out, and the result is then null.
        const bool own = table_ && table_->ref_count() == 1;
        finish();
        if (!own) return {};
        ref_ptr<archive_string_table> t = static_cast<ref_ptr<archive_string_table>&&>(table_);
        return t;
    }
    if (!table_ || table_->ref_count() != 1) return {};
    table_->clear();
    ref_ptr<archive_string_table> t = static_cast<ref_ptr<archive_string_table>&&>(table_);
    return t;
}

// ---- sections and arrays ----------------------------------------------------------------------

ref_ptr<archive_stream> archive_stream::open_subsection(uint32_t s, uint32_t size) {
    ref_ptr<archive_stream> sub = take_archive();
    if (!sub) {
        fail("out of memory for a section");
        return {};
    }
    archive_stream* a = sub.get();
    a->mode_ = 0;
    a->table_ = table_;
    a->stream_mask_ = stream_mask_;
    a->flags_ = flags_;
    // This reference keeps the parent alive while a section is in use, and gives fail() and
    // note_mismatch() their way up.
    a->parent_ = ref_ptr<archive_stream>(this);
    // A section in stream 0 also gets a view of stream 1, so its keys can select either stream.
    // Its own stream is then narrowed below to the section's bytes.
    if (s == 0) {
        a->streams_[0] = streams_[0];
        a->streams_[1] = streams_[1];
    }
    archive_view& v = a->streams_[s];
    v.data = streams_[s].data + streams_[s].pos;
    v.pos = 0;
    v.size = size;
    v.end = streams_[s].pos + size;
    v.owner = streams_[s].owner;
    // Sections of an archive without chunks begin with their own flags byte, which counts towards
    // the section size. Chunked archives store none, so the parent's flags stay in force.
    if (stream_mask_ == 0) {
        const uint8_t* f = a->take_stream(s, 1);
        if (!f) return {};
        a->flags_ = *f;
        if (a->flags_ & ~flags_known) {
            a->fail("section flags byte has unknown bits");
            return {};
        }
    }
    if (a->flags_ & flag_keyed) {
        // A keyed section starts with its name, which is read past and not compared.
        str_small dropped;
        if (!a->read_string_raw(s, dropped)) return {};
    }
    return sub;
}

// Flat and unsized archives return this same archive, since the section's values simply follow in
// the stream. There is no size to skip by, so the caller must read all of them before going on.
// Sized sections get an archive of their own. Running out of data or a size of 0 gives a null
// result without marking a failure.
ref_ptr<archive_stream> archive_stream::open_section(uint64_t key, const char* name) {
    if (mode_ == 1) return {};
    if (flags_ & flag_flat) return ref_ptr<archive_stream>(this);
    const uint32_t s = stream_index(key);
    if (s > 1) {
        fail("a key selects a stream the archive does not have");
        return {};
    }
    if (flags_ & flag_unsized) {
        if (streams_[s].left() == 0) return {};
        if (!verify_key(key, name, archive_tag::section)) return {};
        return ref_ptr<archive_stream>(this);
    }
    if (streams_[s].left() == 0) return {};
    const uint8_t* h = take_stream(s, 8);
    if (!h) return {};
    const uint32_t size = load_u32(h + 4);
    if (size == 0) return {};
    if (size > streams_[s].left()) {
        streams_[s].pos = streams_[s].size;
        fail("section size runs past the end of its parent");
        return {};
    }
    ref_ptr<archive_stream> sub = open_subsection(s, size);
    // The parent moves past the section only after the child has taken its start from the old
    // position. At position 40 with size 12 the child covers 40 to 52 and the parent goes on at
    // 52, however much the child reads and even if it could not be opened.
    streams_[s].pos += size;
    return sub;
}

ref_ptr<archive_array> archive_stream::open_array(uint64_t key, const char* name,
                                                  const char* element_format) {
    if (mode_ == 1) return {};
    if ((flags_ & flag_keyed) && bytes_left(key) && !verify_key(key, name, archive_tag::array)) return {};
    ref_ptr<archive_stream> section;
    if ((flags_ & flag_unsized) && !(flags_ & flag_flat)) {
        // The "array" prefix stands for the section's own.
        if (bytes_left(key)) section = ref_ptr<archive_stream>(this);
    } else {
        section = open_section(key, name);
    }
    if (!section) return {};
    ref_ptr<archive_array> array = adopt_fresh(array_pool().take());
    if (!array) {
        fail("out of memory for an array");
        return {};
    }
    array->set_format(element_format, (flags_ & flag_keyed) != 0, false);
    // The count of 0 is a placeholder: bind() replaces it with the one stored in the section.
    if (!array->bind(section.get(), key, 0, true)) return {};
    return array;
}

// Serves both directions. The elements have no sections of their own, so next() hands out this
// archive for each one. A writer stores the given count; a reader replaces it with the stored one.
ref_ptr<archive_array> archive_stream::open_inline_array(uint64_t key, const char* name,
                                                         const char* element_format, uint32_t count) {
    const char* n = name ? name : "array with no key";
    if (mode_ == 1) {
        if (flags_ & flag_keyed) write_key(n, archive_tag::array);
    } else if (!verify_key(key, n, archive_tag::array)) {
        return {};
    }
    ref_ptr<archive_array> array = adopt_fresh(array_pool().take());
    if (!array) {
        fail("out of memory for an array");
        return {};
    }
    array->set_format(element_format, (flags_ & flag_keyed) != 0, true);
    if (!array->bind(this, key, count, true)) return {};
    return array;
}

ref_ptr<archive_array> archive_stream::open_unkeyed_array(uint64_t key, uint32_t count) {
    return open_inline_array(key, "array with no key", nullptr, count);
}

void archive_stream::write_flag_bytes(const flag_byte (&groups)[8]) {
    if (mode_ != 1) return;
    for (const flag_byte& g : groups) {
        // A group without a name takes no byte at all, so the reader has to expect the same
        // groups.
        if (!g.name) continue;
        if (flags_ & flag_keyed) write_key(g.name, archive_tag::u8);
        wb_->put(g.value);
    }
}

// ---- arrays -----------------------------------------------------------------------------------

archive_array::~archive_array() {
    current_.reset();
    parent_.reset();
}

void archive_array::dispose(int) {
    this->~archive_array();
    array_pool().give_back(this);
}

// Starts the array afresh at index 0. The reference to the section is taken even when the count
// turns out bad, but next() then has a count of 0 or a failed read behind it, so callers must
// check the result.
bool archive_array::bind(archive_stream* section, uint64_t key, uint32_t count, bool with_count) {
    parent_.assign(section);
    current_.reset();
    key_ = key;
    index_ = 0;
    count_ = count;
    if (!section) return false;
    if (section->is_writer()) {
        if (with_count) section->write_u32(key, "count", count);
        return true;
    }
    if (with_count) {
        if (!section->read_u32(key, "count", count_)) return false;
        // Every element takes at least one byte, so a larger count is damaged data; 0xFFFFFFFF is
        // an open-ended array, read until the data ends.
        if (count_ != archive_array::open_ended_count && count_ > section->bytes_left(key)) {
            section->fail("array count larger than the data left");
            // A zero count makes next() end at once if it is called anyway.
            count_ = 0;
            return false;
        }
    }
    return true;
}

// The returned pointer is held by current_ and is good until the next call. With a count of 2,
// calls return elements 0 and 1, then null. An element that cannot be opened ends the array as
// well, since the index then jumps to the count.
archive_stream* archive_array::next(bool drop_parent) {
    current_.reset();
    if (parent_ && index_ < count_) {
        archive_stream* p = parent_.get();
        // A reader's open-ended array has no count to stop at, so running out of bytes is its
        // normal end and not an error.
        if (count_ == open_ended_count && !p->is_writer() && p->bytes_left(key_) == 0) {
            index_ = count_;
            if (drop_parent) parent_.reset();
            return nullptr;
        }
        if (p->is_writer() || inline_) {
            current_ = parent_;
        } else {
            char name[64];
            element_name(name, keyed_ && count_ != 0xFFFFFFFFu ? format_ : nullptr, index_);
            current_ = p->open_section(key_, name);
        }
        ++index_;
        if (current_) return current_.get();
    }
    index_ = count_;
    if (drop_parent) parent_.reset();
    return nullptr;
}

// ---- string table -----------------------------------------------------------------------------

archive_string_table::archive_string_table() = default;

uint32_t archive_string_table::index_of(const str_shared& s) {
    const uint32_t crc = s.crc();
    // Folding the upper half of the CRC into the lower lets both halves affect the bucket. Null
    // strings go to bucket 0.
    u_vector<entry>& b = buckets_[s.is_null() ? 0 : ((crc >> 16) | crc) % bucket_count];
    for (uint32_t i = 0; i < b.size(); ++i) {
        if (b[i].text == s) {
            const uint32_t index = b[i].index;
            // A found entry moves one place forward, so strings used often drift to the front of
            // the scan: a hit on C in A, B, C leaves A, C, B. The index moves with the entry, so
            // indices already written stay right.
            if (i > 0) {
                entry t = static_cast<entry&&>(b[i - 1]);
                b[i - 1] = static_cast<entry&&>(b[i]);
                b[i] = static_cast<entry&&>(t);
            }
            return index;
        }
    }
    if (!b.push_back(entry{s, next_index_})) log_printf("! archive_stream: out of memory in a string table");
    // The index is used up even if the entry could not be stored, so later strings do not shift.
    return next_index_++;
}

void archive_string_table::write_strings(write_buffer& wb) {
    // Entries lie in hash order, while the reader finds a string by its place in the list, so they
    // are first sorted into their index slots. The pointers lead into the buckets, which may be
    // cleared only after the writing.
    u_vector32<const str_shared*> order;
    if (!order.resize(next_index_)) {
        log_printf("! archive_stream: out of memory writing a string table");
        wb.failed = true;
    }
    for (auto& b : buckets_)
        for (const entry& e : b)
            if (e.index < order.size()) order[e.index] = &e.text;
    wb.put(uint32_t(order.size()));
    for (const str_shared* s : order) {
        if (s && s->length()) wb.write(s->c_str(), s->length());
        wb.put(uint8_t(0));
    }
    for (auto& b : buckets_)
        b.clear();
    next_index_ = 0;
}

bool archive_string_table::read_strings(const uint8_t* data, uint32_t size) {
    strings_.clear();
    if (size < 4) return false;
    const uint32_t count = load_u32(data);
    uint32_t pos = 4;
    // Each string takes at least its terminator, so the count cannot exceed the bytes left: with
    // size 10 at most 6 strings fit. Checking this first keeps a damaged count from causing a huge
    // reservation.
    if (count > size - pos || !strings_.reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const void* nul = std::memchr(data + pos, 0, size - pos);
        if (!nul) {
            // A damaged string drops those already read, so no partly filled table is left behind.
            strings_.clear();
            return false;
        }
        const uint32_t n = uint32_t(static_cast<const uint8_t*>(nul) - (data + pos));
        if (n > memory::shared::string::max_length) {
            strings_.clear();
            return false;
        }
        strings_.push_back(str_shared(reinterpret_cast<const char*>(data + pos), n, 0));
        pos += n + 1;
    }
    return true;
}

void archive_string_table::clear() {
    for (auto& b : buckets_)
        b.clear();
    strings_.clear();
    next_index_ = 0;
}

// ---- creation ---------------------------------------------------------------------------------

ref_ptr<archive_stream> archive_reader_create(ref_ptr<memory_reader> owner, const uint8_t* data,
                                              uint32_t size, archive_string_table* table) {
    ref_ptr<archive_stream> a = take_archive();
    if (!a) return {};
    if (!a->open_read(owner, data, size, table)) return {};
    return a;
}

ref_ptr<archive_stream> archive_open(ref_ptr<memory_reader> reader, archive_string_table* table) {
    if (!reader) return {};
    const memory_reader* r = reader.get();
    if (r->pos < 0 || r->pos > r->size) return {};
    // The pointer and size are taken before the reader is moved into the call. The archive starts
    // at the reader's current position, and the reader's own position is not advanced.
    const uint8_t* data = r->data + r->pos;
    const uint32_t size = uint32_t(r->size - r->pos);
    return archive_reader_create(static_cast<ref_ptr<memory_reader>&&>(reader), data, size, table);
}

namespace {
// Writers produce unsized sections; keyed output exists for tools and tests, long links and sized
// sections are never written.
uint8_t writer_flags(uint8_t flags) {
    return uint8_t((flags & (archive_stream::flag_keyed | archive_stream::flag_string_table |
                             archive_stream::flag_chunked)) |
                   archive_stream::flag_unsized);
}
} // namespace

ref_ptr<archive_stream> archive_writer_create(storage_data_t* storage, uint8_t flags,
                                              archive_string_table* table) {
    if (!storage) return {};
    ref_ptr<archive_stream> a = take_archive();
    if (!a) return {};
    // The flags must be in place before open_write(), which writes them as the first byte.
    a->set_flags(writer_flags(flags));
    if (!a->open_write(storage, table)) return {};
    return a;
}

// ---- memory archive ---------------------------------------------------------------------------

ref_ptr<memory_archive> memory_archive::create(storage_data_t* storage, bool write, uint8_t flags,
                                               archive_string_table* table) {
    memory_archive* m = new (std::nothrow) memory_archive();
    if (!m) return {};
    ref_ptr<memory_archive> a(m);
    if (!storage) storage = memory_writer::create();
    a->owned_ = storage_ref(storage);
    if (!a->owned_) return {};
    if (!a->reopen(write, flags, table)) return {};
    return a;
}

// These objects come from the heap, so they must not reach the stream pool as
// archive_stream::dispose() would send them. Bit 0 asks for the memory to be freed as well;
// without it only the destructor runs.
void memory_archive::dispose(int flags) {
    if (flags & 1)
        delete this;
    else
        this->~memory_archive();
}

bool memory_archive::reopen(bool write, uint8_t flags, archive_string_table* table) {
    // The table may be the one this archive already holds, which reset_contents() would release.
    ref_ptr<archive_string_table> keep(table);
    reset_contents();
    table_ = keep;
    // This extra reference has to go before opening, because a count of 1 is what tells
    // open_read() and open_write() that the table belongs to this archive.
    keep.reset();
    if (write) {
        base_flags_ = writer_flags(uint8_t(flags & ~flag_keyed));
        flags_ = base_flags_;
        return open_write(owned_.get(), table_.get());
    }
    base_flags_ = flags;
    // Only the flat bit comes from the caller when reading; the others are taken from the data's
    // first byte.
    flags_ = flags & flag_flat;
    return open_read({}, owned_->bytes(), owned_->content_length(), table_.get());
}

bool memory_archive::read_back() {
    // Taking the table finishes the writer, so the sections are closed and the strings are in the
    // storage before it is read. The emptied table is put back as the sole reference, and
    // open_read() can fill it from the data.
    ref_ptr<archive_string_table> t = take_string_table();
    archive_string_table* raw = t.get();
    reset_contents();
    table_ = static_cast<ref_ptr<archive_string_table>&&>(t);
    flags_ = 0;
    return open_read({}, owned_->bytes(), owned_->content_length(), raw);
}

bool memory_archive::restart() {
    ref_ptr<archive_string_table> t = take_string_table();
    reset_contents();
    // The buffer restarts only after the old contents were finished; otherwise the closing
    // sections would land in the new output. owned_ keeps the storage across the reset, and the
    // table is reused.
    owned_->wb.restart();
    table_ = static_cast<ref_ptr<archive_string_table>&&>(t);
    flags_ = base_flags_ = writer_flags(uint8_t(base_flags_ & ~flag_keyed));
    return open_write(owned_.get(), table_.get());
}
