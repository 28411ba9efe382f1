// archive_io: one statement per stored value for saver and loader alike. `io(ar, "name", field)`
// writes the field when `ar` is a writer and reads the stored value into it when `ar` is a reader,
// so a record states its fields once, in one function that both its save and its load call, and a
// field cannot be added to one side only. `io(ar, key, "name", field)` passes a key (stream, CRC
// strings) as the archive_stream calls do; the short form uses key 0. io_bool8 stores eight named
// flags, io_section a section's start or its reader, io_array a counted array of records.
//
// Format: each io call is exactly one archive_stream call of the field's type, so keyed and plain
// output are byte for byte what the write_* call writes and what the read_* call reads. C++ types
// map to one tag: bool "bool", uint8_t/uint16_t/uint32_t/int32_t "u8"/"u16"/"u32"/"s32", float
// "fp32", the vector and angle types theirs, matrix "pose", matrix_43T "pose_43T", str_shared and
// str_small "stringz", u_vector of uint16_t/uint32_t/float the counted arrays. Any other tag is
// named by a wrapper: io_angle, io_bool32, io_color, io_flags, io_q8/io_q16, io_tagged, io_crc,
// io_entity_link, io_cover_link, io_time_age/io_time_left, io_bits8 (a byte stored as "bool8"),
// io_choose_array, io_str_array16, io_tex_frames. Values a record stores in another form than it
// holds (a bit field, a name for an id) are computed into a local before the call when writing and
// applied from it after the call when reading: `ar.is_writer()` tells which. Reads of older
// versions stay read-only branches beside the io calls, under a test of the version.
//
// Bad reads: as the reader: a short, damaged or unknown value gives the field a zero or empty value,
// sets the archive's sticky `failed` flag (and its parents'), and io returns false; a loader tests
// `failed()` once at the end, and one that must keep the object as it was on failure reads into a
// copy. A writer's io returns false once its storage could not grow. A constant field can only be
// written: io on a reader then fails the archive, as a program fault (it reads nothing).
//
// Threads: as the archive: one thread at a time. Nothing here holds state of its own.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/archive/archive_stream.h"
#include "core/containers/str_small.h"

// ---- plain types --------------------------------------------------------------------------------
// io_read / io_write of every type that maps to one tag; the io templates below dispatch to them.
#define ARCHIVE_IO_PLAIN(type, tag)                                                                          \
    inline bool io_read(archive_stream& ar, uint64_t key, const char* name, type& v) {                       \
        return ar.read_##tag(key, name, v);                                                                  \
    }                                                                                                        \
    inline void io_write(archive_stream& ar, uint64_t key, const char* name, const type& v) {                \
        ar.write_##tag(key, name, v);                                                                        \
    }
ARCHIVE_IO_PLAIN(bool, bool)
ARCHIVE_IO_PLAIN(uint8_t, u8)
ARCHIVE_IO_PLAIN(uint16_t, u16)
ARCHIVE_IO_PLAIN(uint32_t, u32)
ARCHIVE_IO_PLAIN(int32_t, s32)
ARCHIVE_IO_PLAIN(float, fp32)
ARCHIVE_IO_PLAIN(vec2f, vec2f)
ARCHIVE_IO_PLAIN(vec3f, vec3f)
ARCHIVE_IO_PLAIN(vec4f, vec4f)
ARCHIVE_IO_PLAIN(vec3i, vec3i)
ARCHIVE_IO_PLAIN(vec4i, vec4i)
ARCHIVE_IO_PLAIN(vec4s16, vec4s16)
ARCHIVE_IO_PLAIN(ang2f, ang2f)
ARCHIVE_IO_PLAIN(ang3f, ang3f)
ARCHIVE_IO_PLAIN(matrix, pose)
ARCHIVE_IO_PLAIN(matrix_43T, pose_43T)
ARCHIVE_IO_PLAIN(str_shared, stringz)
ARCHIVE_IO_PLAIN(u_vector<uint16_t>, u16_array)
ARCHIVE_IO_PLAIN(u_vector<uint32_t>, u32_array)
ARCHIVE_IO_PLAIN(u_vector<float>, fp32_array)
#undef ARCHIVE_IO_PLAIN

inline bool io_read(archive_stream& ar, uint64_t key, const char* name, str_small& v) {
    return ar.read_stringz(key, name, v);
}
inline void io_write(archive_stream& ar, uint64_t key, const char* name, const str_small& v) {
    ar.write_stringz(key, name, v.c_str());
}

template <class T>
concept archive_io_plain = requires(archive_stream& ar, T& v) {
    io_read(ar, uint64_t(0), "", v);
};
template <class T>
concept archive_io_writable = requires(archive_stream& ar, const T& v) {
    io_write(ar, uint64_t(0), "", v);
};

// ---- wrappers ---------------------------------------------------------------------------------
// A wrapper holds the field by reference and names the tag (and its parameters).
template <class W>
concept archive_io_wrapper = requires(std::remove_cvref_t<W>& w, archive_stream& ar) {
    { w.read(ar, uint64_t(0), "") } -> std::same_as<bool>;
    w.write(ar, uint64_t(0), "");
};

namespace archive_io_detail {

// A wrapper over one reader and writer member of the same value type.
template <class T, bool (archive_stream::*R)(uint64_t, const char*, T&),
          void (archive_stream::*W)(uint64_t, const char*, T)>
struct by_value {
    T& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) { return (ar.*R)(key, name, v); }
    void write(archive_stream& ar, uint64_t key, const char* name) const { (ar.*W)(key, name, v); }
};

struct quantised {
    float& v;
    float min, max;
    bool wide;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return wide ? ar.read_fp32_q16(key, name, v, min, max) : ar.read_fp32_q8(key, name, v, min, max);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        if (wide)
            ar.write_fp32_q16(key, name, v, min, max);
        else
            ar.write_fp32_q8(key, name, v, min, max);
    }
};

// An int32 kept as 0 or 1 and stored as "bool".
struct bool32 {
    int32_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        bool b = false;
        const bool ok = ar.read_bool(key, name, b);
        v = b ? 1 : 0;
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const { ar.write_bool(key, name, v != 0); }
};

struct color_vec {
    vec4f& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return ar.read_color_vec4f(key, name, v);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        ar.write_color_vec4f(key, name, v);
    }
};

struct tagged {
    archive_string_kind kind;
    str_shared& v;
    uint16_t string_tag;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return ar.read_tagged_string(key, name, kind, v, string_tag);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        ar.write_tagged_string(key, name, kind, v);
    }
};

struct crc_string {
    str_shared& v;
    uint16_t string_tag;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return ar.read_stringcrc(key, name, v, string_tag);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const { ar.write_stringcrc(key, name, v); }
};

struct link {
    uint16_t& id;
    bool cover;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return cover ? ar.read_cover_link(key, name, id) : ar.read_entity_link(key, name, id);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        if (cover)
            ar.write_cover_link(key, name, id);
        else
            ar.write_entity_link(key, name, id);
    }
};

struct game_time {
    uint32_t& time;
    uint32_t now;
    bool age;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return age ? ar.read_time_age(key, name, time, now) : ar.read_time_left(key, name, time, now);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        if (age)
            ar.write_time_age(key, name, time, now);
        else
            ar.write_time_left(key, name, time, now);
    }
};

// A byte stored as "bool8" with every bit named after the value.
struct bits8 {
    uint8_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        const char* const names[8] = {name, name, name, name, name, name, name, name};
        bool b[8] = {};
        bool* const outs[8] = {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]};
        const bool ok = ar.read_bool8(key, names, outs);
        v = 0;
        for (int i = 0; i < 8; ++i)
            if (b[i]) v = uint8_t(v | (1u << i));
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        const char* const names[8] = {name, name, name, name, name, name, name, name};
        bool b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = ((v >> i) & 1) != 0;
        ar.write_bool8(key, names, b);
    }
};

struct choose_array {
    u_vector<str_shared>& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return ar.read_choose_array(key, name, v);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        ar.write_choose_array(key, name, v);
    }
};

struct str_array16 {
    u_vector<str_shared>& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return ar.read_str_array16(key, name, v);
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        ar.write_str_array16(key, name, v);
    }
};

struct tex_frames {
    u_vector<uint16_t>& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) { return ar.read_tex_frames(key, name, v); }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        ar.write_tex_frames(key, name, v);
    }
};

} // namespace archive_io_detail

// "angle"
inline auto io_angle(float& v) {
    return archive_io_detail::by_value<float, &archive_stream::read_angle, &archive_stream::write_angle>{v};
}
// "bool" from an int32 kept as 0 or 1
inline archive_io_detail::bool32 io_bool32(int32_t& v) {
    return {v};
}
// "color" (a packed u32) and "color_vec4f"
inline auto io_color(uint32_t& v) {
    return archive_io_detail::by_value<uint32_t, &archive_stream::read_color, &archive_stream::write_color>{
        v};
}
inline archive_io_detail::color_vec io_color(vec4f& v) {
    return {v};
}
// "flags8", "flags16", "flags32"
inline auto io_flags(uint8_t& v) {
    return archive_io_detail::by_value<uint8_t, &archive_stream::read_flags8, &archive_stream::write_flags8>{
        v};
}
inline auto io_flags(uint16_t& v) {
    return archive_io_detail::by_value<uint16_t, &archive_stream::read_flags16,
                                       &archive_stream::write_flags16>{v};
}
inline auto io_flags(uint32_t& v) {
    return archive_io_detail::by_value<uint32_t, &archive_stream::read_flags32,
                                       &archive_stream::write_flags32>{v};
}
// "fp32_q8" / "fp32_q16" over [min, max] (writers clamp first).
inline archive_io_detail::quantised io_q8(float& v, float min, float max) {
    return {v, min, max, false};
}
inline archive_io_detail::quantised io_q16(float& v, float min, float max) {
    return {v, min, max, true};
}
// A string under a wrapper tag (see archive_types.h); the string tag is the reader's pool tag.
inline archive_io_detail::tagged io_tagged(archive_string_kind kind, str_shared& v, uint16_t string_tag = 0) {
    return {kind, v, string_tag};
}
// "stringcrc" whatever the key says.
inline archive_io_detail::crc_string io_crc(str_shared& v, uint16_t string_tag = 0) {
    return {v, string_tag};
}
inline archive_io_detail::link io_entity_link(uint16_t& id) {
    return {id, false};
}
inline archive_io_detail::link io_cover_link(uint16_t& id) {
    return {id, true};
}
// Game-clock times relative to now (see archive_stream.h for the two forms).
inline archive_io_detail::game_time io_time_age(uint32_t& time, uint32_t now) {
    return {time, now, true};
}
inline archive_io_detail::game_time io_time_left(uint32_t& time, uint32_t now) {
    return {time, now, false};
}
inline archive_io_detail::bits8 io_bits8(uint8_t& v) {
    return {v};
}
inline archive_io_detail::choose_array io_choose_array(u_vector<str_shared>& v) {
    return {v};
}
inline archive_io_detail::str_array16 io_str_array16(u_vector<str_shared>& v) {
    return {v};
}
inline archive_io_detail::tex_frames io_tex_frames(u_vector<uint16_t>& v) {
    return {v};
}

// ---- io -----------------------------------------------------------------------------------------

template <class T>
requires archive_io_plain<T>
bool io(archive_stream& ar, uint64_t key, const char* name, T& field) {
    if (!ar.is_writer()) return io_read(ar, key, name, field);
    io_write(ar, key, name, static_cast<const T&>(field));
    return !ar.failed();
}

// A constant (a saver's own field, or a value computed for the record): written only.
template <class T>
requires archive_io_writable<T>
bool io(archive_stream& ar, uint64_t key, const char* name, const T& field) {
    if (!ar.is_writer()) {
        ar.fail("a constant value cannot be read");
        return false;
    }
    io_write(ar, key, name, field);
    return !ar.failed();
}

template <class W>
requires archive_io_wrapper<W>
bool io(archive_stream& ar, uint64_t key, const char* name, W&& field) {
    if (!ar.is_writer()) return field.read(ar, key, name);
    static_cast<const std::remove_cvref_t<W>&>(field).write(ar, key, name);
    return !ar.failed();
}

template <class F> bool io(archive_stream& ar, const char* name, F&& field) {
    return io(ar, uint64_t(0), name, static_cast<F&&>(field));
}

// Eight named flags in one "bool8" byte (a flag of no name is neither written nor read).
inline bool io_bool8(archive_stream& ar, uint64_t key, const char* const (&names)[8], bool (&values)[8]) {
    if (ar.is_writer()) {
        ar.write_bool8(key, names, values);
        return !ar.failed();
    }
    bool* const outs[8] = {&values[0], &values[1], &values[2], &values[3],
                           &values[4], &values[5], &values[6], &values[7]};
    return ar.read_bool8(key, names, outs);
}

// ---- sections and arrays -------------------------------------------------------------------------

// The archive a section's values go to or come from: a writer writes the section's start (written
// sections are unsized, so the values follow in the writer itself); a reader opens it, and the
// handle is empty when the section is absent or damaged.
class archive_io_section {
  public:
    explicit archive_io_section(archive_stream* in, ref_ptr<archive_stream> held = {})
        : held_(static_cast<ref_ptr<archive_stream>&&>(held)), ar_(in) {}
    explicit operator bool() const { return ar_ != nullptr; }
    archive_stream& operator*() const { return *ar_; }
    archive_stream* operator->() const { return ar_; }
    archive_stream* get() const { return ar_; }

  private:
    ref_ptr<archive_stream> held_;
    archive_stream* ar_;
};

inline archive_io_section io_section(archive_stream& ar, uint64_t key, const char* name) {
    if (ar.is_writer()) {
        ar.write_section(key, name);
        return archive_io_section(&ar);
    }
    ref_ptr<archive_stream> s = ar.open_section(key, name);
    archive_stream* p = s.get();
    return archive_io_section(p, static_cast<ref_ptr<archive_stream>&&>(s));
}

// The values of a section through its handle; false when the section is absent.
template <class F> bool io(archive_io_section& s, const char* name, F&& field) {
    return s && io(*s, uint64_t(0), name, static_cast<F&&>(field));
}

// The element name a writer gives element `index` ("rec_%04d" style formats).
void archive_io_element_name(char (&out)[64], const char* element_format, uint32_t index);

// An array of records: a writer writes `count` and calls element(archive, i) for each after its
// section start; a reader reads the count into `count` (0 when the array is absent) and calls
// element for each element it opens. element returns false to stop; io_array then returns false.
// Otherwise the result is the archive's state.
template <class F>
bool io_array(archive_stream& ar, uint64_t key, const char* name, const char* element_format, uint32_t& count,
              F&& element) {
    if (ar.is_writer()) {
        ref_ptr<archive_array> a = ar.open_inline_array(key, name, element_format, count);
        if (!a) return false;
        for (uint32_t i = 0; i < count && a->next(); ++i) {
            char element_name[64];
            archive_io_element_name(element_name, element_format, i);
            ar.write_section(0, element_name);
            if (!element(ar, i)) return false;
        }
        return !ar.failed();
    }
    ref_ptr<archive_array> a = ar.open_array(key, name, element_format);
    count = a ? a->count() : 0;
    for (uint32_t i = 0; a; ++i) {
        archive_stream* rec = a->next();
        if (!rec) break;
        if (!element(*rec, i)) return false;
    }
    return !ar.failed();
}
