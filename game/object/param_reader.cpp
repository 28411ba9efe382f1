/*
 * Pulls typed values off an archive one at a time and commits each to the caller's field only
 * after it was read whole. The typed readers fill a local and pass the archive call to take(),
 * directly or through another reader, and take() checks the stop, the bytes left, the result and
 * the key. open_array() and section() make the same checks themselves, since they yield an object
 * and not a value. Every failure found ends in stop(), whose state is shared by a reader, its
 * sections and its array elements, so calls have to follow the order of the stored values.
 */
#include "game/object/param_reader.h"

#include <utility>

#include "core/log/log.h"

param_reader::param_reader(ref_ptr<archive_stream> archive, const char* record)
    : archive_(std::move(archive)), state_(&own_) {
    // stop() prints the name with %s, so a null record is turned into an empty string here.
    own_.record = record ? record : "";
    if (archive_) {
        archive_->mute_failures();
    } else {
        // Set directly and not through stop(): a reader without an archive is not ok(), yet
        // nothing is logged and stopped_at() stays null.
        own_.stopped = true;
    }
}

// Serves sections and array elements. state_ points into the reader they came from, so that reader
// must stay alive and must not be moved while this one is in use. own_ gets the name only; its own
// stop flag is not consulted.
param_reader::param_reader(ref_ptr<archive_stream> archive, state* shared)
    : archive_(std::move(archive)), state_(shared) {
    own_.record = shared->record;
}

void param_reader::stop(const char* key, const char* why) {
    // The first failure wins: a later report neither replaces the key nor adds a second log line.
    if (state_->stopped) return;
    state_->stopped = true;
    // The pointer is kept, not a copy of the text, so the key has to live as long as stopped_at()
    // may be asked for.
    state_->stopped_at = key;
    log_printf("#!G class parameters %s: %s at '%s'; the rest keeps its defaults", state_->record, why,
               key ? key : "");
}

// Defined in this source, so only the readers here can use it; read_block() in the header repeats
// the same sequence, and a change to one belongs in the other.
template <class F> bool param_reader::take(const char* key, F&& read, bool by_position) {
    if (state_->stopped || !archive_) return false;
    archive_stream& a = *archive_;
    // Mismatches are judged by the difference over one read. If a read by position has raised the
    // count from 2 to 3, the next value starts from 3 and passes as long as the count stays there.
    const uint32_t mismatches = a.key_mismatches();
    // Tested before the read so that a short record is reported as ended and not as damaged.
    if (a.bytes_left(0) == 0) {
        stop(key, "record ends");
        return false;
    }
    const bool got = read(a);
    if (!got || a.failed()) {
        stop(key, "damaged or truncated value");
        return false;
    }
    // The value has been consumed by now, but returning false keeps it out of the field. Reads by
    // position skip this test and accept it.
    if (!by_position && a.key_mismatches() != mismatches) {
        stop(key, "another key or type");
        return false;
    }
    return true;
}

bool param_reader::read_u32_at(const char* key, uint32_t& field) {
    uint32_t v = 0;
    if (!take(
            key, [&](archive_stream& a) { return a.read_u32(0, key, v); }, true))
        return false;
    field = v;
    return true;
}

bool param_reader::read_fp32_at(const char* key, float& field) {
    float v = 0;
    if (!take(
            key, [&](archive_stream& a) { return a.read_fp32(0, key, v); }, true))
        return false;
    field = v;
    return true;
}

bool param_reader::read_bool(const char* key, bool& field) {
    bool v = false;
    if (!take(key, [&](archive_stream& a) { return a.read_bool(0, key, v); })) return false;
    field = v;
    return true;
}

// Goes through a real bool, so the field receives exactly 0 or 1, and keeps its old value when the
// read fails.
bool param_reader::read_bool32(const char* key, int32_t& field) {
    bool v = false;
    if (!read_bool(key, v)) return false;
    field = v ? 1 : 0;
    return true;
}

bool param_reader::read_u8(const char* key, uint8_t& field) {
    uint8_t v = 0;
    if (!take(key, [&](archive_stream& a) { return a.read_u8(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_u16(const char* key, uint16_t& field) {
    uint16_t v = 0;
    if (!take(key, [&](archive_stream& a) { return a.read_u16(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_u32(const char* key, uint32_t& field) {
    uint32_t v = 0;
    if (!take(key, [&](archive_stream& a) { return a.read_u32(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_s32(const char* key, int32_t& field) {
    int32_t v = 0;
    if (!take(key, [&](archive_stream& a) { return a.read_s32(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_fp32(const char* key, float& field) {
    float v = 0;
    if (!take(key, [&](archive_stream& a) { return a.read_fp32(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_pose(const char* key, matrix& field) {
    matrix v = matrix::identity();
    if (!take(key, [&](archive_stream& a) { return a.read_pose(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_angle(const char* key, float& field) {
    float v = 0;
    if (!take(key, [&](archive_stream& a) { return a.read_angle(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_tagged_or_stringz(const char* key, archive_string_kind kind, str_shared& field) {
    if (state_->stopped || !archive_) return false;
    // Only looks at the next tag and consumes nothing, so whichever reader is chosen still starts
    // at the same value.
    if (archive_->next_tag_is(0, archive_tag::stringz)) return read_stringz(key, field);
    return read_tagged_string(key, kind, field);
}

// Returns null whenever reading has stopped, which is what read_array() tests. An array with no
// elements is not a failure: it comes back non-null and the caller's loop runs zero times.
ref_ptr<archive_array> param_reader::open_array(const char* key, const char* element_format) {
    ref_ptr<archive_array> a;
    if (state_->stopped || !archive_) return a;
    archive_stream& ar = *archive_;
    const uint32_t mismatches = ar.key_mismatches();
    if (ar.bytes_left(0) == 0) {
        stop(key, "record ends");
        return a;
    }
    a = ar.open_array(0, key, element_format);
    if (!a || ar.failed()) {
        stop(key, "missing or damaged array");
    } else if (ar.key_mismatches() != mismatches) {
        stop(key, "another key or type");
    } else if (a->count() >= 0xFFFFu) {
        // The archive already refuses counts beyond its bytes; this is the records' list limit.
        stop(key, "array too long");
    }
    // One place drops the array for all three failures above, so a rejected array never reaches
    // the caller. A count of 65534 passes, 65535 does not.
    if (state_->stopped) a.reset();
    return a;
}

bool param_reader::read_fp32_clamped(const char* key, float& field, float min, float max) {
    // Read into a local first: on failure the field keeps its default, which is not clamped
    // either.
    float v = 0;
    if (!read_fp32(key, v)) return false;
    // A NaN is no value at all: it takes the lower bound.
    field = v >= min ? (v <= max ? v : max) : min;
    return true;
}

bool param_reader::read_vec2f(const char* key, vec2f& field) {
    vec2f v{};
    if (!take(key, [&](archive_stream& a) { return a.read_vec2f(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_bits8(const char* key, uint8_t& field) {
    uint8_t v = 0;
    // bits8 wraps v for the length of the call, and its read is expected to write through to v.
    if (!take(key, [&](archive_stream& a) { return archive_io_detail::bits8{v}.read(a, 0, key); }))
        return false;
    field = v;
    return true;
}

bool param_reader::read_flags8(const char* key, uint8_t& field) {
    uint8_t v = 0;
    if (!take(key, [&](archive_stream& a) { return a.read_flags8(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_ang3f(const char* key, ang3f& field) {
    ang3f v{};
    if (!take(key, [&](archive_stream& a) { return a.read_ang3f(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_vec3f(const char* key, vec3f& field) {
    vec3f v{};
    if (!take(key, [&](archive_stream& a) { return a.read_vec3f(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_vec4f(const char* key, vec4f& field) {
    vec4f v{};
    if (!take(key, [&](archive_stream& a) { return a.read_vec4f(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_color_vec4f(const char* key, vec4f& field) {
    vec4f v{};
    if (!take(key, [&](archive_stream& a) { return a.read_color_vec4f(0, key, v); })) return false;
    field = v;
    return true;
}

bool param_reader::read_stringz(const char* key, str_shared& field) {
    str_shared v;
    if (!take(key, [&](archive_stream& a) { return a.read_stringz(0, key, v); })) return false;
    field = static_cast<str_shared&&>(v);
    return true;
}

bool param_reader::read_tagged_string(const char* key, archive_string_kind kind, str_shared& field) {
    str_shared v;
    if (!take(key, [&](archive_stream& a) { return a.read_tagged_string(0, key, kind, v); })) return false;
    field = static_cast<str_shared&&>(v);
    return true;
}

// Always returns a reader, even after a failure. That one has no archive and shares the stop, so a
// loader may go on reading from it without a check: each read returns false and leaves its field
// alone.
param_reader param_reader::section(const char* name) {
    ref_ptr<archive_stream> sub;
    if (!state_->stopped && archive_) {
        const uint32_t mismatches = archive_->key_mismatches();
        if (archive_->bytes_left(0) == 0) {
            stop(name, "record ends");
        } else {
            sub = archive_->open_section(0, name);
            if (!sub || archive_->failed())
                stop(name, "missing or damaged section");
            else if (archive_->key_mismatches() != mismatches)
                stop(name, "another key or type");
        }
        // A section opened under another key is dropped as well, so none of its values can be
        // read.
        if (state_->stopped) sub.reset();
    }
    return param_reader(static_cast<ref_ptr<archive_stream>&&>(sub), state_);
}

bool param_reader::read_str_array16(const char* key, u_vector<str_shared>& field) {
    u_vector<str_shared> v;
    if (!take(key, [&](archive_stream& a) { return a.read_str_array16(0, key, v); })) return false;
    // The finished list is moved in whole; a list that breaks off midway never mixes with the
    // entries the field already had.
    field = static_cast<u_vector<str_shared>&&>(v);
    return true;
}
