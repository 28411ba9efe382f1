// param_reader: reads the values of one class parameter record in the order its loader asks for
// them, and stops at the first value it cannot take: the end of the data, a damaged value, a
// missing section, or, in a keyed record, a value stored under another name or type tag. From there
// on every read leaves its field as it is, so the block keeps its defaults for the rest, and one log
// line names the record and the value where reading stopped.
//
// Records are content a modder edits; nothing in them can make a loader read out of bounds or
// crash. A reader and the sections opened from it share one stop, and are used by one thread.
#pragma once

#include <cstdint>

#include "core/archive/archive_io.h"

class param_reader {
  public:
    // record: the record's name for the message (kept by pointer; it must outlive the reader).
    // A null archive reads nothing.
    param_reader(ref_ptr<archive_stream> archive, const char* record);
    param_reader(const param_reader&) = delete;
    param_reader& operator=(const param_reader&) = delete;
    // A moved reader keeps sharing the stop it shared (its own, or its parent's).
    param_reader(param_reader&& o) noexcept
        : archive_(static_cast<ref_ptr<archive_stream>&&>(o.archive_)), own_(o.own_),
          state_(o.state_ == &o.own_ ? &own_ : o.state_) {}

    bool ok() const { return !state_->stopped; }
    const char* record() const { return state_->record; }
    // The key of the value reading stopped at (null while ok).
    const char* stopped_at() const { return state_->stopped_at; }
    archive_stream* archive() const { return archive_.get(); }

    // Each reads one value into its field when it can; false (field kept) once stopped.
    bool read_bool(const char* key, bool& field);
    bool read_bool32(const char* key, int32_t& field); // "bool" stored as 0 or 1
    bool read_u8(const char* key, uint8_t& field);
    bool read_u16(const char* key, uint16_t& field);
    bool read_u32(const char* key, uint32_t& field);
    bool read_s32(const char* key, int32_t& field);
    bool read_fp32(const char* key, float& field);
    bool read_angle(const char* key, float& field); // "angle, fp32", radians
    bool read_vec2f(const char* key, vec2f& field);
    bool read_vec3f(const char* key, vec3f& field);
    bool read_vec4f(const char* key, vec4f& field);
    bool read_ang3f(const char* key, ang3f& field);       // radians
    bool read_color_vec4f(const char* key, vec4f& field); // "color, vec4f"
    bool read_pose(const char* key, matrix& field);       // "pose, matrix": four rows of three
    // A byte of flags stored as "bool8" (bit 0 first).
    bool read_bits8(const char* key, uint8_t& field);
    bool read_flags8(const char* key, uint8_t& field); // "flags8" stored as "u8"
    bool read_stringz(const char* key, str_shared& field);
    // A list of names: a count past the bytes left stops the record (the list stays as it was).
    bool read_str_array16(const char* key, u_vector<str_shared>& field);
    bool read_tagged_string(const char* key, archive_string_kind kind, str_shared& field);
    // A string under its wrapper tag or, in keyed records, as a plain "stringz" (plain records
    // store both alike).
    bool read_tagged_or_stringz(const char* key, archive_string_kind kind, str_shared& field);
    // Values taken by their place: in a keyed record a value stored under another name still
    // lands in the field (the archive reports the mismatch); an empty key is never compared.
    bool read_u32_at(const char* key, uint32_t& field);
    bool read_fp32_at(const char* key, float& field);
    // A value clamped into [min, max] after reading.
    bool read_fp32_clamped(const char* key, float& field, float min, float max);

    // A counted array of records: element(reader, index) reads each one through a reader sharing
    // this one's stop. A missing array, or a count beyond the bytes left (the archive holds every
    // element to at least one), stops reading; false once stopped.
    template <class F> bool read_array(const char* key, const char* element_format, F&& element) {
        ref_ptr<archive_array> a = open_array(key, element_format);
        if (!a) return false;
        const uint32_t n = a->count();
        for (uint32_t i = 0; i < n && ok(); ++i) {
            archive_stream* rec = a->next();
            if (!rec || rec->failed()) {
                stop(key, "damaged array element");
                break;
            }
            param_reader element_reader(ref_ptr<archive_stream>(rec), state_);
            element(element_reader, i);
        }
        return ok();
    }

    // The named section as a reader that shares this one's stop; a missing section stops reading.
    param_reader section(const char* name);

    // A sub-block that reads itself off the archive (its own keys, arrays and sections), taken as
    // one value: a block that fails, or meets another key or type, stops reading at key.
    template <class F> bool read_block(const char* key, F&& read) {
        if (state_->stopped || !archive_) return false;
        archive_stream& a = *archive_;
        const uint32_t mismatches = a.key_mismatches();
        if (a.bytes_left(0) == 0) return block_stopped(key, "record ends");
        if (!read(a) || a.failed()) return block_stopped(key, "damaged or truncated value");
        if (a.key_mismatches() != mismatches) return block_stopped(key, "another key or type");
        return true;
    }

  private:
    struct state {
        const char* record;
        const char* stopped_at = nullptr;
        bool stopped = false;
    };
    param_reader(ref_ptr<archive_stream> archive, state* shared);
    ref_ptr<archive_array> open_array(const char* key, const char* element_format);
    // Runs one read; stops (and logs) when it failed or met another key or tag.
    template <class F> bool take(const char* key, F&& read, bool by_position = false);
    void stop(const char* key, const char* why);
    bool block_stopped(const char* key, const char* why) {
        stop(key, why);
        return false;
    }

    ref_ptr<archive_stream> archive_;
    state own_;
    state* state_;
};

// io over a class parameter record: a record's io function, written once for its writer, reads
// through this reader with its stop (once stopped, every field keeps its value). The types are
// the reader's.
inline bool io(param_reader& r, const char* key, bool& field) {
    return r.read_bool(key, field);
}
inline bool io(param_reader& r, const char* key, uint8_t& field) {
    return r.read_u8(key, field);
}
inline bool io(param_reader& r, const char* key, uint16_t& field) {
    return r.read_u16(key, field);
}
inline bool io(param_reader& r, const char* key, uint32_t& field) {
    return r.read_u32(key, field);
}
inline bool io(param_reader& r, const char* key, int32_t& field) {
    return r.read_s32(key, field);
}
inline bool io(param_reader& r, const char* key, float& field) {
    return r.read_fp32(key, field);
}
inline bool io(param_reader& r, const char* key, vec2f& field) {
    return r.read_vec2f(key, field);
}
inline bool io(param_reader& r, const char* key, archive_io_detail::bits8 field) {
    return r.read_bits8(key, field.v);
}
inline bool
io(param_reader& r, const char* key,
   archive_io_detail::by_value<uint8_t, &archive_stream::read_flags8, &archive_stream::write_flags8> field) {
    return r.read_flags8(key, field.v);
}
inline bool io(param_reader& r, const char* key, vec3f& field) {
    return r.read_vec3f(key, field);
}
inline bool io(param_reader& r, const char* key, vec4f& field) {
    return r.read_vec4f(key, field);
}
inline bool io(param_reader& r, const char* key, str_shared& field) {
    return r.read_stringz(key, field);
}
inline bool io(param_reader& r, const char* key, archive_io_detail::str_array16 field) {
    return r.read_str_array16(key, field.v);
}
inline bool io(param_reader& r, const char* key, archive_io_detail::bool32 field) {
    return r.read_bool32(key, field.v);
}
inline bool io(param_reader& r, const char* key, archive_io_detail::tagged field) {
    return r.read_tagged_string(key, field.kind, field.v);
}
inline bool
io(param_reader& r, const char* key,
   archive_io_detail::by_value<float, &archive_stream::read_angle, &archive_stream::write_angle> field) {
    return r.read_angle(key, field.v);
}
inline bool io(param_reader& r, const char* key, matrix& field) {
    return r.read_pose(key, field);
}
inline bool io(param_reader& r, const char* key, archive_io_detail::color_vec field) {
    return r.read_color_vec4f(key, field.v);
}
// Whether a record's io function runs for its writer: a class parameter reader never writes.
inline bool io_is_writer(const param_reader&) {
    return false;
}
inline bool io_is_writer(const archive_stream& ar) {
    return ar.is_writer();
}
// The named section as a reader sharing this one's stop (the key is the archive's: stream 0).
inline param_reader io_section(param_reader& r, uint64_t, const char* name) {
    return r.section(name);
}
