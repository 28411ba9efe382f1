// archive_stream: the binary property archive through which every loader and saver reads and writes
// typed values, in the order the saver wrote them. Nothing is looked up by name.
//
// Every value has a 64-bit key, a key name and a type tag. Ordinary archives store only the value's
// bytes; keyed archives (flag bit 0) store the key name and the tag before each value, so a reader
// can check it reads what it expects (a mismatched name or a known but different tag is noted on the
// silent development sink and reading goes on, as the stored data says). The first byte of every
// archive is its flags byte. Little-endian, no padding anywhere.
//
// Key bits: low bit 1 (value 2) stores strings as the CRC-32 of their text; the high half selects
// the read stream (trailing zero count, masked: every value uses stream 0 except in chunked
// archives, where the lowest set bit 1 of the high half selects stream 1). A writer has one buffer;
// all its writes go there.
//
// Safety: every read is checked against the bytes left in its stream. A short read, a string-table
// index past the table, a section whose size overruns its parent, a count larger than the bytes left
// or an unknown tag yields a zero or empty value and sets the sticky `failed` flag on the archive and
// on every archive it was opened from, so a loader tests one flag at the end. The first failure of an
// archive tree is logged. Opening refuses (null, logged) an empty buffer, a flags byte with unused
// bits set and a chunk whose size overruns the data.
//
// An archive is used by one thread at a time; the pools behind archives and arrays are shared by all
// threads under spin locks.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/archive/archive_types.h"
#include "core/containers/u_vector.h"
#include "core/files/memory_reader.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"

class str_small;
class archive_array;
class archive_string_table;

// One read stream: a view (data, pos, size) with the counted reader that keeps its bytes alive.
struct archive_view {
    const uint8_t* data = nullptr;
    uint32_t pos = 0;
    uint32_t size = 0;
    uint32_t end = 0; // for a chunk: its absolute end in the buffer it came from
    ref_ptr<memory_reader> owner;

    uint32_t left() const { return size - pos; }
};

class archive_stream : public ref_counted {
  public:
    enum : uint8_t {
        flag_keyed = 0x01,
        flag_long_links = 0x02,
        flag_string_table = 0x04,
        flag_flat = 0x08,
        flag_unsized = 0x10,
        flag_chunked = 0x20,
        flags_known = 0x3F,
    };
    static constexpr uint32_t link_none = 0xFFFF;

    void dispose(int flags) override;
    ~archive_stream() override;

    // ---- opening (see also archive_open, archive_reader_create, archive_writer_create) ----------
    // Reads the flags byte (unless bit 3 was set before), attaches or builds the string table and
    // splits the chunk. False (logged) when the buffer is refused; the archive is then empty.
    bool open_read(ref_ptr<memory_reader> owner, const uint8_t* data, uint32_t size,
                   archive_string_table* table);
    // Writes the flags byte and opens the data and chunk sections that the flags ask for.
    bool open_write(storage_data_t* storage, archive_string_table* table);

    bool is_writer() const { return mode_ == 1; }
    uint8_t flags() const { return flags_; }
    void set_flags(uint8_t f) { flags_ = f; }
    // Also true for a writer whose storage could not grow.
    bool failed() const { return failed_ || (wb_ && wb_->failed); }
    // Marks this archive and all it was opened from as failed; logs the first failure of the tree.
    void fail(const char* what);
    // Failures of this archive's tree are not logged from now on: the caller reports them itself
    // (loaders that name the record they read in their own message).
    void mute_failures() {
        archive_stream* root = this;
        while (root->parent_)
            root = root->parent_.get();
        root->logged_ = true;
    }
    // Keyed readers: how often this archive, or a section opened from it, held another key name or
    // tag than its reader asked for. Loaders that must not go on past such a value test it.
    uint32_t key_mismatches() const { return mismatches_; }
    uint32_t stream_index(uint64_t key) const {
        const uint32_t hi = uint32_t(key >> 32);
        return (hi ? uint32_t(__builtin_ctz(hi)) : 0u) & stream_mask_;
    }
    // Bytes left in the stream a key selects (0 for a writer).
    uint32_t bytes_left(uint64_t key) const;
    // Keyed archives with unsized sections: whether the next value is stored under the name,
    // nothing read. Other archives cannot tell and answer whether bytes are left.
    bool next_key_is(uint64_t key, const char* name);
    // Keyed archives: whether the next value is stored under the tag, nothing read; false for
    // other archives, which store no tags.
    bool next_tag_is(uint64_t key, archive_tag tag);
    // Keyed archives: the name the next value is stored under, nothing read; false (out emptied)
    // when none can be read, and always for other archives.
    bool next_key_name(uint64_t key, str_small& out);
    archive_string_table* string_table() const { return table_.get(); }
    storage_data_t* storage() const { return storage_.get(); }

    // ---- structure ----------------------------------------------------------------------------
    // The section at the stream position: a sub-archive of a sized section, or the archive itself
    // (unsized while bytes remain, flat always). Null when absent, and always on a writer.
    ref_ptr<archive_stream> open_section(uint64_t key, const char* name);
    // An array bound to its section (key name and "array" first in keyed archives), or null.
    ref_ptr<archive_array> open_array(uint64_t key, const char* name, const char* element_format);
    // Writers: the start of the section a reader opens with open_section. Written sections are
    // unsized, so in keyed output this is the key name and the tag "section", in plain output
    // nothing; the section's values follow in place. Array elements that readers open as sections
    // ("rec_%04d") are written the same way, one call per element.
    void write_section(uint64_t key, const char* name) {
        (void)key;
        if (flags_ & flag_keyed) write_key(name, archive_tag::section);
    }
    // An array whose u32 count lies in this section and whose elements are this archive. A writer
    // writes `count` at once; a reader reads it. Null only when out of memory or the count is
    // refused.
    ref_ptr<archive_array> open_inline_array(uint64_t key, const char* name, const char* element_format,
                                             uint32_t count);
    // The inline array under the key name "array with no key".
    ref_ptr<archive_array> open_unkeyed_array(uint64_t key, uint32_t count = 0);

    // Writers: closes the chunk and, for a table nobody else holds, the data section and the string
    // table. Done once; the destructor does it for writers that were not finished.
    void finish();
    // Writer: finish, then the table nobody else holds (else null). Reader: a table held by nobody
    // else is emptied and handed back; a shared one stays and null is returned.
    ref_ptr<archive_string_table> take_string_table();

    // Eight named flag bytes, each to the stream its key selects (bytes of unnamed groups are not
    // written).
    struct flag_byte {
        uint64_t key;
        const char* name;
        uint8_t value;
    };
    void write_flag_bytes(const flag_byte (&groups)[8]);

    // ---- scalars ------------------------------------------------------------------------------
    // Readers return false on failure, with the output zeroed or emptied (and `failed` set).
    bool read_bool(uint64_t key, const char* name, bool& out);
    // Up to eight flags from one byte; a flag goes to its output only when its name is given.
    bool read_bool8(uint64_t key, const char* const (&names)[8], bool* const (&outs)[8]);
    bool read_u8(uint64_t key, const char* name, uint8_t& out) {
        return read_scalar(key, name, archive_tag::u8, out);
    }
    bool read_u16(uint64_t key, const char* name, uint16_t& out) {
        return read_scalar(key, name, archive_tag::u16, out);
    }
    bool read_u32(uint64_t key, const char* name, uint32_t& out) {
        return read_scalar(key, name, archive_tag::u32, out);
    }
    bool read_s32(uint64_t key, const char* name, int32_t& out) {
        return read_scalar(key, name, archive_tag::s32, out);
    }
    bool read_fp32(uint64_t key, const char* name, float& out) {
        return read_scalar(key, name, archive_tag::fp32, out);
    }
    bool read_angle(uint64_t key, const char* name, float& out) {
        return read_scalar(key, name, archive_tag::angle, out);
    }
    bool read_fp32_q8(uint64_t key, const char* name, float& out, float min, float max);
    bool read_fp32_q16(uint64_t key, const char* name, float& out, float min, float max);
    bool read_color(uint64_t key, const char* name, uint32_t& out) {
        return read_scalar(key, name, archive_tag::color, out);
    }
    bool read_flags8(uint64_t key, const char* name, uint8_t& out) {
        return verify_key(key, name, archive_tag::flags8) ? read_scalar(key, name, archive_tag::u8, out)
                                                          : (out = 0, false);
    }
    bool read_flags16(uint64_t key, const char* name, uint16_t& out) {
        return verify_key(key, name, archive_tag::flags16) ? read_scalar(key, name, archive_tag::u16, out)
                                                           : (out = 0, false);
    }
    bool read_flags32(uint64_t key, const char* name, uint32_t& out) {
        return verify_key(key, name, archive_tag::flags32) ? read_scalar(key, name, archive_tag::u32, out)
                                                           : (out = 0, false);
    }

    void write_bool(uint64_t key, const char* name, bool v);
    void write_bool8(uint64_t key, const char* const (&names)[8], const bool (&values)[8]);
    void write_u8(uint64_t, const char* name, uint8_t v) { write_scalar(name, archive_tag::u8, v); }
    void write_u16(uint64_t, const char* name, uint16_t v) { write_scalar(name, archive_tag::u16, v); }
    void write_u32(uint64_t, const char* name, uint32_t v) { write_scalar(name, archive_tag::u32, v); }
    void write_s32(uint64_t, const char* name, int32_t v) { write_scalar(name, archive_tag::s32, v); }
    void write_fp32(uint64_t, const char* name, float v) { write_scalar(name, archive_tag::fp32, v); }
    void write_angle(uint64_t, const char* name, float v) { write_scalar(name, archive_tag::angle, v); }
    // Values outside [min, max] are clamped before quantising.
    void write_fp32_q8(uint64_t key, const char* name, float v, float min, float max);
    void write_fp32_q16(uint64_t key, const char* name, float v, float min, float max);
    void write_color(uint64_t, const char* name, uint32_t v) { write_scalar(name, archive_tag::color, v); }
    void write_flags8(uint64_t, const char* name, uint8_t v) {
        if (flags_ & flag_keyed) write_key(name, archive_tag::flags8);
        write_scalar(name, archive_tag::u8, v);
    }
    void write_flags16(uint64_t, const char* name, uint16_t v) {
        if (flags_ & flag_keyed) write_key(name, archive_tag::flags16);
        write_scalar(name, archive_tag::u16, v);
    }
    void write_flags32(uint64_t, const char* name, uint32_t v) {
        if (flags_ & flag_keyed) write_key(name, archive_tag::flags32);
        write_scalar(name, archive_tag::u32, v);
    }

    // ---- vectors, angles, matrices -------------------------------------------------------------
    bool read_vec2f(uint64_t key, const char* name, vec2f& out) {
        return read_scalar(key, name, archive_tag::vec2f, out);
    }
    bool read_vec3f(uint64_t key, const char* name, vec3f& out) {
        return read_scalar(key, name, archive_tag::vec3f, out);
    }
    bool read_vec4f(uint64_t key, const char* name, vec4f& out) {
        return read_scalar(key, name, archive_tag::vec4f, out);
    }
    bool read_color_vec4f(uint64_t key, const char* name, vec4f& out) {
        return read_scalar(key, name, archive_tag::color_vec4f, out);
    }
    bool read_vec3i(uint64_t key, const char* name, vec3i& out) {
        return read_scalar(key, name, archive_tag::vec3i, out);
    }
    bool read_vec4i(uint64_t key, const char* name, vec4i& out) {
        return read_scalar(key, name, archive_tag::vec4i, out);
    }
    bool read_vec4s16(uint64_t key, const char* name, vec4s16& out) {
        return read_scalar(key, name, archive_tag::vec4s16, out);
    }
    bool read_ang2f(uint64_t key, const char* name, ang2f& out) {
        return read_scalar(key, name, archive_tag::ang2f, out);
    }
    bool read_ang3f(uint64_t key, const char* name, ang3f& out) {
        return read_scalar(key, name, archive_tag::ang3f, out);
    }
    // Four rows of three floats into a matrix that starts as identity (fourth column 0, 0, 0, 1).
    bool read_pose(uint64_t key, const char* name, matrix& out);
    bool read_pose_43T(uint64_t key, const char* name, matrix_43T& out);

    void write_vec2f(uint64_t, const char* name, const vec2f& v) {
        write_scalar(name, archive_tag::vec2f, v);
    }
    void write_vec3f(uint64_t, const char* name, const vec3f& v) {
        write_scalar(name, archive_tag::vec3f, v);
    }
    void write_vec4f(uint64_t, const char* name, const vec4f& v) {
        write_scalar(name, archive_tag::vec4f, v);
    }
    void write_color_vec4f(uint64_t, const char* name, const vec4f& v) {
        write_scalar(name, archive_tag::color_vec4f, v);
    }
    void write_vec3i(uint64_t, const char* name, const vec3i& v) {
        write_scalar(name, archive_tag::vec3i, v);
    }
    void write_vec4i(uint64_t, const char* name, const vec4i& v) {
        write_scalar(name, archive_tag::vec4i, v);
    }
    void write_vec4s16(uint64_t, const char* name, const vec4s16& v) {
        write_scalar(name, archive_tag::vec4s16, v);
    }
    void write_ang2f(uint64_t, const char* name, const ang2f& v) {
        write_scalar(name, archive_tag::ang2f, v);
    }
    void write_ang3f(uint64_t, const char* name, const ang3f& v) {
        write_scalar(name, archive_tag::ang3f, v);
    }
    void write_pose(uint64_t key, const char* name, const matrix& v);
    void write_pose_43T(uint64_t key, const char* name, const matrix_43T& v);

    // ---- strings ------------------------------------------------------------------------------
    // "stringz" (or "stringcrc" with key bit 1): interned with the caller's string tag. A stored
    // CRC gives the pool's string with that CRC and tag, or null when the pool does not hold it.
    bool read_stringz(uint64_t key, const char* name, str_shared& out, uint16_t string_tag = 0);
    bool read_stringz(uint64_t key, const char* name, str_small& out);
    // The CRC-32 form whatever the key says.
    bool read_stringcrc(uint64_t key, const char* name, str_shared& out, uint16_t string_tag = 0);
    // A string under a wrapper tag: keyed archives store (name, tag) then (name, "stringz"), or
    // "stringcrc" with key bit 1 unless the tag is always text. See archive_types.h for the tags.
    bool read_tagged_string(uint64_t key, const char* name, archive_string_kind kind, str_shared& out,
                            uint16_t string_tag = 0);
    // "choose_array, str_shared": one text split at commas.
    bool read_choose_array(uint64_t key, const char* name, u_vector<str_shared>& out);
    // "bone_id", "locator_id", "param_id": the name resolved to an id; 0xFFFF when absent or when
    // there is no resolver.
    using id_resolver = uint16_t (*)(void* owner, const str_shared& name);
    bool read_name_id(uint64_t key, const char* name, archive_string_kind kind, uint16_t& out,
                      id_resolver resolve, void* owner);

    // A null handle is written as the empty text.
    void write_stringz(uint64_t key, const char* name, const str_shared& v);
    void write_stringz(uint64_t key, const char* name, const char* text);
    void write_stringcrc(uint64_t key, const char* name, const str_shared& v);
    void write_tagged_string(uint64_t key, const char* name, archive_string_kind kind, const str_shared& v);
    void write_choose_array(uint64_t key, const char* name, const u_vector<str_shared>& v);
    // The name of the id (as the owner's table gives it) is what is stored.
    void write_name_id(uint64_t key, const char* name, archive_string_kind kind, const str_shared& id_name);

    // ---- links ------------------------------------------------------------------------------
    // "entity_link, uobject_link" and "cover_link, ucover_link": a u16 id (0xFFFF none), with 16
    // further bytes skipped in long-link archives. The link object is built by its owner.
    bool read_entity_link(uint64_t key, const char* name, uint16_t& id);
    bool read_cover_link(uint64_t key, const char* name, uint16_t& id);
    void write_entity_link(uint64_t key, const char* name, uint16_t id);
    void write_cover_link(uint64_t key, const char* name, uint16_t id);

    // ---- arrays -------------------------------------------------------------------------------
    bool read_u8_array(uint64_t key, const char* name, u_vector32<uint8_t>& out);
    bool read_u16_array(uint64_t key, const char* name, u_vector<uint16_t>& out);
    bool read_tex_frames(uint64_t key, const char* name, u_vector<uint16_t>& out);
    bool read_u32_array(uint64_t key, const char* name, u_vector<uint32_t>& out);
    // Counted form into a fixed buffer: refused (failed) when the count passes the capacity.
    bool read_u32_array(uint64_t key, const char* name, uint32_t* out, uint32_t capacity, uint32_t& count);
    // Key name always "bindings"; stream 0.
    bool read_s32_array(uint64_t key, u_vector<int32_t>& out);
    // Stream 0.
    bool read_fp32_array(uint64_t key, const char* name, u_vector<float>& out);
    bool read_sdata_key_array(uint64_t key, const char* name, u_vector32<uint32_t>& out);
    bool read_str_array16(uint64_t key, const char* name, u_vector<str_shared>& out);

    void write_u8_array(uint64_t key, const char* name, const uint8_t* v, uint32_t count);
    // A stored description's bytes (an entity record kept whole): the u32 length, then the bytes,
    // read back as an u8 array.
    void write_blob(uint64_t key, const char* name, const uint8_t* data, uint32_t length) {
        write_u8_array(key, name, data, length);
    }
    void write_u16_array(uint64_t key, const char* name, const u_vector<uint16_t>& v);
    void write_tex_frames(uint64_t key, const char* name, const u_vector<uint16_t>& v);
    void write_u32_array(uint64_t key, const char* name, const u_vector<uint32_t>& v);
    void write_u32_array(uint64_t key, const char* name, const uint32_t* v, uint32_t count);
    void write_s32_array(uint64_t key, const u_vector<int32_t>& v);
    void write_fp32_array(uint64_t key, const char* name, const u_vector<float>& v);
    void write_sdata_key_array(uint64_t key, const char* name, const uint32_t* v, uint32_t count);
    void write_str_array16(uint64_t key, const char* name, const u_vector<str_shared>& v);

    // ---- time values (stream 0, "u32", milliseconds of the game clock) ---------------------------
    // Age form: 0xFFFFFFFF stays, 0 is stored as 0xFFFFFFFE, otherwise now - time.
    bool read_time_age(uint64_t key, const char* name, uint32_t& time, uint32_t now);
    void write_time_age(uint64_t key, const char* name, uint32_t time, uint32_t now);
    // Time-left form: a stored 0 or 0xFFFFFFFF leaves `time` unchanged.
    bool read_time_left(uint64_t key, const char* name, uint32_t& time, uint32_t now);
    void write_time_left(uint64_t key, const char* name, uint32_t time, uint32_t now);

    // ---- plumbing for arrays and pools ----------------------------------------------------------
    archive_stream();
    // The sub-archive of the sized section at stream s (size bytes at the stream position).
    ref_ptr<archive_stream> open_subsection(uint32_t s, uint32_t size);

  protected:
    friend class archive_array;
    // Keyed archives: reads and checks (name, tag); false when the stored tag is unknown or the
    // strings run out.
    bool verify_key(uint64_t key, const char* name, archive_tag tag) {
        return !(flags_ & flag_keyed) || verify_key_stored(key, name, tag);
    }
    bool verify_key_stored(uint64_t key, const char* name, archive_tag tag);
    void note_mismatch();
    template <class T> bool read_scalar(uint64_t key, const char* name, archive_tag tag, T& out) {
        if (!verify_key(key, name, tag)) {
            std::memset(static_cast<void*>(&out), 0, sizeof(T));
            return false;
        }
        return read_raw(key, out);
    }
    template <class T> void write_scalar(const char* name, archive_tag tag, const T& v) {
        if (flags_ & flag_keyed) write_key(name, tag);
        wb_->put(v);
    }
    void write_key(const char* name, archive_tag tag);
    // The stream a read of n bytes uses, advanced past them; null (failed) when fewer are left.
    const uint8_t* take(uint64_t key, uint32_t n) { return take_stream(stream_index(key), n); }
    const uint8_t* take_stream(uint32_t s, uint32_t n) {
        if (s < 2) {
            archive_view& v = streams_[s];
            if (n <= v.size - v.pos) {
                const uint8_t* p = v.data + v.pos;
                v.pos += n;
                return p;
            }
        }
        return take_failed(s, n);
    }
    const uint8_t* take_failed(uint32_t s, uint32_t n);
    template <class T> bool read_raw(uint64_t key, T& out) {
        const uint8_t* p = take(key, sizeof(T));
        if (!p) {
            std::memset(static_cast<void*>(&out), 0, sizeof(T));
            return false;
        }
        std::memcpy(static_cast<void*>(&out), p, sizeof(T));
        return true;
    }
    template <class T> void write_raw(const T& v) { wb_->put(v); }
    // The NUL-terminated text at the cursor of inline stream s (0 or 1), the cursor moved past its
    // NUL; null (failed, the cursor at the end) when the data holds no NUL.
    const char* take_text(uint32_t s, uint32_t& length);
    bool read_string_raw(uint32_t s, str_small& out);
    bool read_string_shared(uint32_t s, str_shared& out, uint16_t tag);
    void write_string_raw(const char* text, uint32_t length, const str_shared* interned);
    // The (name, "stringz") or, with key bit 1 unless always_text, (name, "stringcrc") key and the
    // value; callers of a kind with a wrapper tag read or write that key first.
    bool read_string_value(uint64_t key, const char* name, bool always_text, str_shared& out,
                           uint16_t string_tag);
    void write_string_value(uint64_t key, const char* name, bool always_text, const str_shared& v);
    // A u16 link id under tag (link_none when it cannot be read), then the extra bytes of long links.
    bool read_link(uint64_t key, const char* name, archive_tag tag, uint16_t& id);
    // A count of type C (u16 or u32); refused (failed, count 0) when that many elements of
    // element_bytes would pass the data left.
    template <class C> bool read_count(uint64_t key, uint32_t element_bytes, C& count);
    // Keyed (name, tag), a count of type C and the elements: the arrays of plain values.
    template <class C, class V> bool read_counted(uint64_t key, const char* name, archive_tag tag, V& out);
    template <class C, class T>
    void write_counted(const char* name, archive_tag tag, const T* elements, uint32_t count);
    bool fill_string_table(archive_view& at);
    void split_chunk(archive_view& whole);
    void reset_contents();

    uint32_t mode_ = 1; // 1 writer, 0 reader
    archive_view streams_[2];
    write_buffer* wb_ = nullptr;
    storage_ref storage_;
    ref_ptr<archive_string_table> table_;
    ref_ptr<archive_stream> parent_; // the archive a section was opened from
    uint32_t stream_mask_ = 0;
    uint8_t flags_ = 0;
    bool failed_ = false;
    bool logged_ = false;
    uint32_t mismatches_ = 0;
    bool finished_ = false;
    bool owns_data_section_ = false;
    uint8_t pool_ = 0; // 0 heap, 1 pooled
};

// The string table of an archive with flag bit 2.
class alignas(16) archive_string_table : public ref_object {
  public:
    static constexpr uint32_t bucket_count = 61;
    struct entry {
        str_shared text;
        uint32_t index;
    };

    archive_string_table();
    // Writer side: the index of a string, entered on first use (a null handle is its own entry,
    // stored as the empty text).
    uint32_t index_of(const str_shared& s);
    uint32_t next_index() const { return next_index_; }
    // Reader side.
    uint32_t size() const { return strings_.size(); }
    const str_shared* at(uint32_t index) const {
        return index < strings_.size() ? &strings_[index] : nullptr;
    }

    // Writes u32 count and every string in index order; empties the writer side.
    void write_strings(write_buffer& wb);
    // Reads count strings from a view; false (table left empty) when they do not fit.
    bool read_strings(const uint8_t* data, uint32_t size);
    void clear();

  private:
    u_vector<entry> buckets_[bucket_count];
    u_vector32<str_shared> strings_;
    uint32_t next_index_ = 0;
};

// A walk over an array's elements: next() gives each element section in turn, then null.
class archive_array : public ref_counted {
  public:
    // A stored count of 0xFFFFFFFF: the elements run to the end of the data.
    static constexpr uint32_t open_ended_count = 0xFFFFFFFFu;
    void dispose(int flags) override;
    ~archive_array() override;

    // Index 0; a writer writes the count (with_count), a reader reads it as "count" "u32".
    bool bind(archive_stream* section, uint64_t key, uint32_t count, bool with_count);
    // Releases the current element and gives the next one (null past the end; the parent section
    // is then released when drop_parent is set).
    archive_stream* next(bool drop_parent = true);
    archive_stream* current() const { return current_.get(); }
    uint32_t count() const { return count_; }
    uint32_t index() const { return index_; }
    bool has_element_names() const { return keyed_; }
    // True when the current element is read in place from the array's own archive (unsized
    // sections): its end is where its reader stops, so an element left unread hides the next.
    bool elements_in_place() const { return current_ && current_.get() == parent_.get(); }

    archive_array() = default;
    void set_format(const char* element_format, bool keyed, bool inline_elements) {
        format_ = element_format;
        keyed_ = keyed;
        inline_ = inline_elements;
    }

  private:
    uint64_t key_ = 0;
    const char* format_ = nullptr;
    ref_ptr<archive_stream> parent_;
    ref_ptr<archive_stream> current_;
    uint32_t index_ = 0;
    uint32_t count_ = 0;
    bool keyed_ = false;
    bool inline_ = false;
};

// How often a keyed archive held another key name or tag than its reader asked for, in this process
// (reading goes on with the stored value; the details go to the development sink).
uint32_t archive_key_mismatches();

// A pooled reader over a counted reader's bytes; null (logged) when there is no reader or the
// bytes are refused.
ref_ptr<archive_stream> archive_open(ref_ptr<memory_reader> reader, archive_string_table* table = nullptr);
// A pooled reader over a view of bytes kept alive by `owner` (may be null when the caller keeps
// them alive for the archive's life).
ref_ptr<archive_stream> archive_reader_create(ref_ptr<memory_reader> owner, const uint8_t* data,
                                              uint32_t size, archive_string_table* table = nullptr);
// A pooled writer over a storage buffer (the writers of the system use 0x10 or 0x30). Writers always
// produce unsized sections: bit 4 is forced on, bits 1 and 3 are dropped; keyed output (bit 0) serves
// tools and tests.
ref_ptr<archive_stream> archive_writer_create(storage_data_t* storage, uint8_t flags,
                                              archive_string_table* table = nullptr);

// An archive that owns its storage and can be read back and restarted.
class alignas(16) memory_archive : public archive_stream {
  public:
    // With no storage a new one is made. Writers force bit 0 off and bit 4 on.
    static ref_ptr<memory_archive> create(storage_data_t* storage, bool write, uint8_t flags,
                                          archive_string_table* table = nullptr);
    // Finishes writing and re-opens the written bytes (with their string table) for reading.
    bool read_back();
    // Empties the storage and opens it for writing again with the same flags and table.
    bool restart();
    bool reopen(bool write, uint8_t flags, archive_string_table* table);
    void dispose(int flags) override;

  private:
    storage_ref owned_;
    uint8_t base_flags_ = 0;
};
