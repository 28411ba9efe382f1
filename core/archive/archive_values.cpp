// The reader and writer of every value tag.
#include <cmath>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/containers/str_small.h"
#include "core/crc/crc32.h"

namespace {

// Clears the upper 32 bits of a key and keeps the lower ones, so bit 1, which crc_strings tests,
// survives.
constexpr uint64_t stream0(uint64_t key) {
    return key & 0xFFFFFFFFull;
}
// Bit 1 of the key chooses how strings are stored: set for a 32-bit CRC, clear for text. Reader
// and writer must agree on it, since an unkeyed archive holds no tag to tell the two forms apart.
constexpr bool crc_strings(uint64_t key) {
    return (key & 2) != 0;
}

// (v - min) / (max - min) x steps + 0.5, truncated; clamped first so every value has a code.
uint32_t quantise(float v, float min, float max, uint32_t steps) {
    // Written as a negated test so that a NaN bound ends here too. An empty range would otherwise
    // divide by zero below.
    if (!(max > min)) return 0;
    if (!(v >= min)) v = min; // NaN too
    if (v > max) v = max;
    // Adding 0.5 makes the truncation round to nearest: 0.5 in 0..1 with 255 steps gives 127.5 +
    // 0.5 = 128. The largest code is steps itself, so the result fits the 8 or 16 bits the callers
    // cast it to.
    return uint32_t((v - min) / (max - min) * float(steps) + 0.5f);
}

// Code 0 gives min and code steps gives max, up to float rounding. The archive stores only the
// code, so a reader has to pass the same min and max as the writer did.
float dequantise(uint32_t q, float min, float max, uint32_t steps) {
    return min + float(q) * (max - min) / float(steps);
}

} // namespace

// ---- scalars ----------------------------------------------------------------------------------

bool archive_stream::read_bool(uint64_t key, const char* name, bool& out) {
    uint8_t b = 0;
    const bool ok = read_scalar(key, name, archive_tag::boolean, b);
    // Any nonzero byte reads as true, though write_bool stores only 0 or 1.
    out = b != 0;
    return ok;
}

void archive_stream::write_bool(uint64_t, const char* name, bool v) {
    write_scalar(name, archive_tag::boolean, uint8_t(v ? 1 : 0));
}

// Unpacks up to eight flags from one byte, slot i from bit i. The byte is keyed by names[0] alone;
// the names otherwise just mark the slots in use. A slot with a null name or null output is
// skipped and its bool left as it was.
bool archive_stream::read_bool8(uint64_t key, const char* const (&names)[8], bool* const (&outs)[8]) {
    uint8_t b = 0;
    const bool ok = read_scalar(key, names[0], archive_tag::bool8, b);
    for (int i = 0; i < 8; ++i)
        if (names[i] && outs[i]) *outs[i] = ((b >> i) & 1) != 0;
    return ok;
}

// Flags set in slots 0 and 3 give 1 + 8 = 9. A slot without a name keeps its bit clear whatever
// its value.
void archive_stream::write_bool8(uint64_t, const char* const (&names)[8], const bool (&values)[8]) {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i)
        if (names[i] && values[i]) b = uint8_t(b | (1u << i));
    write_scalar(names[0], archive_tag::bool8, b);
}

bool archive_stream::read_fp32_q8(uint64_t key, const char* name, float& out, float min, float max) {
    uint8_t q = 0;
    const bool ok = read_scalar(key, name, archive_tag::fp32_q8, q);
    // A failed read gives 0.0 even when 0 lies outside min..max.
    out = ok ? dequantise(q, min, max, 255) : 0.0f;
    return ok;
}

// The error is up to half a step, (max - min) / 510. In a range of -1..1 zero falls between two
// codes: it is stored as 128 and reads back as about 0.004.
void archive_stream::write_fp32_q8(uint64_t, const char* name, float v, float min, float max) {
    write_scalar(name, archive_tag::fp32_q8, uint8_t(quantise(v, min, max, 255)));
}

bool archive_stream::read_fp32_q16(uint64_t key, const char* name, float& out, float min, float max) {
    uint16_t q = 0;
    const bool ok = read_scalar(key, name, archive_tag::fp32_q16, q);
    out = ok ? dequantise(q, min, max, 65535) : 0.0f;
    return ok;
}

// The 8-bit scheme with 65535 steps: over 0..1 neighbouring codes lie about 0.000015 apart.
void archive_stream::write_fp32_q16(uint64_t, const char* name, float v, float min, float max) {
    write_scalar(name, archive_tag::fp32_q16, uint16_t(quantise(v, min, max, 65535)));
}

// ---- matrices ---------------------------------------------------------------------------------

bool archive_stream::read_pose(uint64_t key, const char* name, matrix& out) {
    // Set first, so a failed read returns identity and the fourth column, which the archive does
    // not hold, keeps identity's values. The local array keeps a failed read from leaving a
    // half-filled pose in out.
    out = matrix::identity();
    float rows[4][3];
    if (!verify_key(key, name, archive_tag::pose) || !read_raw(key, rows)) return false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[r][c] = rows[r][c];
    return true;
}

// Stores the first three columns of four rows, row by row: 12 floats, 48 bytes. Whatever the
// fourth column holds is dropped, so only a matrix whose last column matches identity survives the
// round trip.
void archive_stream::write_pose(uint64_t, const char* name, const matrix& v) {
    if (flags_ & flag_keyed) write_key(name, archive_tag::pose);
    float rows[4][3];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            rows[r][c] = v.m[r][c];
    wb_->write(rows, sizeof(rows));
}

bool archive_stream::read_pose_43T(uint64_t key, const char* name, matrix_43T& out) {
    if (!verify_key(key, name, archive_tag::pose_43T)) {
        out = matrix_43T{};
        return false;
    }
    // The bytes go straight into the struct, so the stored form is the memory layout of
    // matrix_43T, and changing that struct changes the archive format.
    return read_raw(key, out);
}

void archive_stream::write_pose_43T(uint64_t, const char* name, const matrix_43T& v) {
    if (flags_ & flag_keyed) write_key(name, archive_tag::pose_43T);
    wb_->write(&v, sizeof(v));
}

// ---- strings ----------------------------------------------------------------------------------

bool archive_stream::read_string_value(uint64_t key, const char* name, bool always_text, str_shared& out,
                                       uint16_t string_tag) {
    // An always-text kind overrides key bit 1. write_string_value makes the same choice, and the
    // two must stay in step: the choice decides both the tag expected here and the form of the
    // data after it.
    const bool crc = !always_text && crc_strings(key);
    if (!verify_key(key, name, crc ? archive_tag::stringcrc : archive_tag::stringz)) {
        out.release();
        return false;
    }
    if (!crc) return read_string_shared(stream_index(key), out, string_tag);
    uint32_t code = 0;
    out.release();
    if (!read_raw(key, code)) return false;
    // The archive holds only the CRC, so the text has to come from the shared string pool.
    // Returning true means that the code was read, not that the pool had a string for it.
    out = str_shared::adopt(memory::shared::string::instance()->find_crc(code, string_tag));
    return true;
}

void archive_stream::write_string_value(uint64_t key, const char* name, bool always_text,
                                        const str_shared& v) {
    const bool crc = !always_text && crc_strings(key);
    if (flags_ & flag_keyed) write_key(name, crc ? archive_tag::stringcrc : archive_tag::stringz);
    if (crc) {
        // A null string is saved as the CRC of empty text, just as the text branch below saves it
        // as "".
        write_raw(v.is_null() ? crc32("", 0) : v.crc());
        return;
    }
    write_string_raw(v.c_str() ? v.c_str() : "", v.length(), &v);
}

bool archive_stream::read_stringz(uint64_t key, const char* name, str_shared& out, uint16_t string_tag) {
    return read_string_value(key, name, false, out, string_tag);
}

bool archive_stream::read_stringz(uint64_t key, const char* name, str_small& out) {
    if (crc_strings(key)) {
        // A CRC can only become text through the pool.
        str_shared s;
        const bool ok = read_string_value(key, name, false, s, 0);
        out.assign(s.c_str() ? s.c_str() : "", s.length());
        return ok;
    }
    if (!verify_key(key, name, archive_tag::stringz)) {
        out.assign("", 0);
        return false;
    }
    return read_string_raw(stream_index(key), out);
}

// Setting bit 1 takes the CRC branch of read_string_value whatever the caller's key says; the
// other key bits pass through unchanged.
bool archive_stream::read_stringcrc(uint64_t key, const char* name, str_shared& out, uint16_t string_tag) {
    return read_string_value(key | 2, name, false, out, string_tag);
}

bool archive_stream::read_tagged_string(uint64_t key, const char* name, archive_string_kind kind,
                                        str_shared& out, uint16_t string_tag) {
    // Two tags precede the value, the wrapper and then the encoding. A texture with key bit 1 set
    // has "texture, str_shared", then "stringcrc", then the code; a name has "name", then
    // "stringz", whatever bit 1 says.
    if (!verify_key(key, name, archive_string_kind_wrapper(kind))) {
        out.release();
        return false;
    }
    return read_string_value(key, name, archive_string_kind_always_text(kind), out, string_tag);
}

void archive_stream::write_stringz(uint64_t key, const char* name, const str_shared& v) {
    write_string_value(key, name, false, v);
}

// Null text is stored as an empty string.
void archive_stream::write_stringz(uint64_t key, const char* name, const char* text) {
    write_string_value(key, name, false, str_shared(text ? text : ""));
}

void archive_stream::write_stringcrc(uint64_t key, const char* name, const str_shared& v) {
    write_string_value(key | 2, name, false, v);
}

void archive_stream::write_tagged_string(uint64_t key, const char* name, archive_string_kind kind,
                                         const str_shared& v) {
    // The wrapper key has to come before the one write_string_value adds, as read_tagged_string
    // checks them in that order.
    if (flags_ & flag_keyed) write_key(name, archive_string_kind_wrapper(kind));
    write_string_value(key, name, archive_string_kind_always_text(kind), v);
}

// Reads one comma-separated text and splits it; key bit 1 plays no part. "a,b" gives two choices,
// ",b" an empty one and "b", and empty text gives none. A comma inside a choice would split it in
// two.
bool archive_stream::read_choose_array(uint64_t key, const char* name, u_vector<str_shared>& out) {
    out.clear();
    str_small text;
    if (!verify_key(key, name, archive_tag::choose_array) || !verify_key(key, name, archive_tag::stringz) ||
        !read_string_raw(stream_index(key), text))
        return false;
    const char* p = text.c_str();
    const char* end = p + text.length();
    while (p < end) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
        const char* stop = comma ? comma : end;
        if (!out.push_back(str_shared(p, size_t(stop - p), 0))) {
            fail("out of memory reading a choice list");
            return false;
        }
        p = comma ? comma + 1 : end;
        // The loop ends once p reaches end, so without this "a," would give one choice instead of
        // "a" and an empty one.
        if (comma && p == end) out.push_back(str_shared("")); // a trailing comma ends an empty choice
    }
    return true;
}

// Writes both keys under the same name, then the choices joined by commas as one text. Null
// entries are joined as empty ones, so they keep their place in the list.
void archive_stream::write_choose_array(uint64_t, const char* name, const u_vector<str_shared>& v) {
    if (flags_ & flag_keyed) {
        write_key(name, archive_tag::choose_array);
        write_key(name, archive_tag::stringz);
    }
    str_small text;
    text.join(v.begin(), v.end(), ',', [](const str_shared& s) { return s.c_str() ? s.c_str() : ""; });
    write_string_raw(text.c_str(), text.length(), nullptr);
}

// The archive stores a name, and resolve turns it into a number on load. out is 0xFFFF when the
// read fails, there is no resolver, or the string is null or empty; resolve is not called then.
// The result tells only whether the string was read, so an unresolved name still returns true.
bool archive_stream::read_name_id(uint64_t key, const char* name, archive_string_kind kind, uint16_t& out,
                                  id_resolver resolve, void* owner) {
    str_shared s;
    const bool ok = read_tagged_string(key, name, kind, s, 0);
    out = (ok && resolve && !s.is_null() && !s.empty()) ? resolve(owner, s) : uint16_t(0xFFFF);
    return ok;
}

void archive_stream::write_name_id(uint64_t key, const char* name, archive_string_kind kind,
                                   const str_shared& id_name) {
    write_tagged_string(key, name, kind, id_name);
}

// ---- links ------------------------------------------------------------------------------------

bool archive_stream::read_link(uint64_t key, const char* name, archive_tag tag, uint16_t& id) {
    if (!read_scalar(key, name, tag, id)) {
        id = uint16_t(link_none);
        return false;
    }
    // With flag_long_links set, 16 more bytes follow the id and are taken only to step past them.
    // If they cannot be taken the result is false, but id keeps the value read.
    return !(flags_ & flag_long_links) || take(key, 16);
}

bool archive_stream::read_entity_link(uint64_t key, const char* name, uint16_t& id) {
    return read_link(key, name, archive_tag::entity_link, id);
}

bool archive_stream::read_cover_link(uint64_t key, const char* name, uint16_t& id) {
    return read_link(key, name, archive_tag::cover_link, id);
}

void archive_stream::write_entity_link(uint64_t, const char* name, uint16_t id) {
    write_scalar(name, archive_tag::entity_link, id);
}

void archive_stream::write_cover_link(uint64_t, const char* name, uint16_t id) {
    write_scalar(name, archive_tag::cover_link, id);
}

// ---- arrays -----------------------------------------------------------------------------------

template <class C> bool archive_stream::read_count(uint64_t key, uint32_t element_bytes, C& count) {
    if (!read_raw(key, count)) return false;
    // Checked before anything is allocated, so a damaged count cannot ask for more memory than the
    // data could fill. The product is made in 64 bits because in 32 it could wrap: 0x40000001
    // elements of 4 bytes would look like 4 bytes.
    if (uint64_t(count) * element_bytes > bytes_left(key)) {
        fail("array count larger than the data left");
        count = 0;
        return false;
    }
    return true;
}

// Reads a count of type C, then the elements as one block of raw bytes. C is named by the caller
// and must be the type given to write_counted, since the tag does not tell its width. out is
// emptied first, so it holds no old elements after a failure.
template <class C, class V>
bool archive_stream::read_counted(uint64_t key, const char* name, archive_tag tag, V& out) {
    using T = typename V::value_type;
    out.clear();
    C count = 0;
    if (!verify_key(key, name, tag) || !read_count(key, uint32_t(sizeof(T)), count)) return false;
    // Taken before the resize, so the stream is already past the array if memory runs out.
    const uint8_t* p = take(key, uint32_t(count) * uint32_t(sizeof(T)));
    if (!p) return false;
    if (!out.resize(count)) {
        fail("out of memory reading an array");
        return false;
    }
    // Copied as bytes because p need not be aligned for T, which therefore has to be trivially
    // copyable. The test keeps null pointers away from memcpy when the array is empty.
    if (count) std::memcpy(static_cast<void*>(out.data()), p, size_t(count) * sizeof(T));
    return true;
}

// C comes first in the template list so callers can name it and let T be deduced. count has to fit
// in C: with uint16_t that is at most 65535 elements.
template <class C, class T>
void archive_stream::write_counted(const char* name, archive_tag tag, const T* elements, uint32_t count) {
    if (flags_ & flag_keyed) write_key(name, tag);
    write_raw(C(count));
    wb_->write(elements, count * uint32_t(sizeof(T)));
}

bool archive_stream::read_u16_array(uint64_t key, const char* name, u_vector<uint16_t>& out) {
    return read_counted<uint16_t>(key, name, archive_tag::u16_array, out);
}

void archive_stream::write_u16_array(uint64_t, const char* name, const u_vector<uint16_t>& v) {
    write_counted<uint16_t>(name, archive_tag::u16_array, v.data(), v.size());
}

bool archive_stream::read_tex_frames(uint64_t key, const char* name, u_vector<uint16_t>& out) {
    // Needed although read_u16_array clears too, because a wrong wrapper key returns before that
    // call.
    out.clear();
    if (!verify_key(key, name, archive_tag::tex_frame)) return false;
    return read_u16_array(key, name, out);
}

// In a keyed archive the tex_frame key is followed by a complete u16 array with its own key, both
// under the same name.
void archive_stream::write_tex_frames(uint64_t key, const char* name, const u_vector<uint16_t>& v) {
    if (flags_ & flag_keyed) write_key(name, archive_tag::tex_frame);
    write_u16_array(key, name, v);
}

// This overload stores a 16-bit count, while the one that fills a caller's buffer stores 32 bits
// under the same "u32_array" tag. Data must be read with the overload matching its writer, as the
// key check cannot tell them apart.
bool archive_stream::read_u32_array(uint64_t key, const char* name, u_vector<uint32_t>& out) {
    return read_counted<uint16_t>(key, name, archive_tag::u32_array, out);
}

void archive_stream::write_u32_array(uint64_t, const char* name, const u_vector<uint32_t>& v) {
    write_counted<uint16_t>(name, archive_tag::u32_array, v.data(), v.size());
}

bool archive_stream::read_fp32_array(uint64_t key, const char* name, u_vector<float>& out) {
    return read_counted<uint16_t>(stream0(key), name, archive_tag::fp32_array, out);
}

void archive_stream::write_fp32_array(uint64_t, const char* name, const u_vector<float>& v) {
    write_counted<uint16_t>(name, archive_tag::fp32_array, v.data(), v.size());
}

// The name is fixed to "bindings" here and in write_s32_array, so the two literals must change
// together.
bool archive_stream::read_s32_array(uint64_t key, u_vector<int32_t>& out) {
    return read_counted<uint16_t>(stream0(key), "bindings", archive_tag::s32_array, out);
}

void archive_stream::write_s32_array(uint64_t, const u_vector<int32_t>& v) {
    write_counted<uint16_t>("bindings", archive_tag::s32_array, v.data(), v.size());
}

// The count is 32 bits wide, as in the sdata key array, so these can hold more than 65535
// elements.
bool archive_stream::read_u8_array(uint64_t key, const char* name, u_vector32<uint8_t>& out) {
    return read_counted<uint32_t>(key, name, archive_tag::u8_array, out);
}

void archive_stream::write_u8_array(uint64_t, const char* name, const uint8_t* v, uint32_t count) {
    write_counted<uint32_t>(name, archive_tag::u8_array, v, count);
}

// Fills a caller's buffer of capacity elements. count stays 0 unless the whole array was copied;
// an array that is too long is refused, not cut short.
bool archive_stream::read_u32_array(uint64_t key, const char* name, uint32_t* out, uint32_t capacity,
                                    uint32_t& count) {
    count = 0;
    uint32_t n = 0;
    if (!verify_key(key, name, archive_tag::u32_array) || !read_count(key, 4, n)) return false;
    if (n > capacity) {
        take(key, n * 4u); // skipped, so the values after the array still line up
        fail("array longer than its buffer");
        return false;
    }
    const uint8_t* p = take(key, n * 4u);
    if (n) std::memcpy(out, p, size_t(n) * 4);
    count = n;
    return true;
}

void archive_stream::write_u32_array(uint64_t, const char* name, const uint32_t* v, uint32_t count) {
    write_counted<uint32_t>(name, archive_tag::u32_array, v, count);
}

bool archive_stream::read_sdata_key_array(uint64_t key, const char* name, u_vector32<uint32_t>& out) {
    return read_counted<uint32_t>(key, name, archive_tag::sdata_key_array, out);
}

void archive_stream::write_sdata_key_array(uint64_t, const char* name, const uint32_t* v, uint32_t count) {
    write_counted<uint32_t>(name, archive_tag::sdata_key_array, v, count);
}

bool archive_stream::read_str_array16(uint64_t key, const char* name, u_vector<str_shared>& out) {
    out.clear();
    uint16_t count = 0;
    // Three layers of keys share one name: "str_array16", "u16" for the count, then a "stringz"
    // before each string. String lengths are not known yet, so the count is checked against just
    // one byte per string.
    if (!verify_key(key, name, archive_tag::str_array16) || !verify_key(key, name, archive_tag::u16) ||
        !read_count(key, 1, count))
        return false;
    // Reserving the full count up front is why the push_back in the loop needs no check of its
    // own.
    if (!out.reserve(count)) {
        fail("out of memory reading a string array");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        str_shared s;
        // Passing true keeps the strings as text even when key bit 1 is set; write_str_array16
        // does the same. If one fails, the strings already read stay in out.
        if (!read_string_value(key, name, true, s, 0)) return false;
        out.push_back(static_cast<str_shared&&>(s));
    }
    return true;
}

void archive_stream::write_str_array16(uint64_t key, const char* name, const u_vector<str_shared>& v) {
    if (flags_ & flag_keyed) {
        write_key(name, archive_tag::str_array16);
        write_key(name, archive_tag::u16);
    }
    write_raw(uint16_t(v.size()));
    for (const str_shared& s : v)
        write_string_value(key, name, true, s);
}

// ---- time values ------------------------------------------------------------------------------

bool archive_stream::read_time_age(uint64_t key, const char* name, uint32_t& time, uint32_t now) {
    uint32_t stored = 0;
    if (!read_u32(stream0(key), name, stored)) {
        time = 0xFFFFFFFFu;
        return false;
    }
    // Ages are stored instead of times so that a value keeps its distance from a clock that
    // differs on load. Saved at 1000, a time of 400 is stored as 600; loaded at 5000 it becomes
    // 4400. The two top values are markers and are not shifted.
    time = stored == 0xFFFFFFFFu ? 0xFFFFFFFFu : stored == 0xFFFFFFFEu ? 0u : now - stored;
    return true;
}

void archive_stream::write_time_age(uint64_t key, const char* name, uint32_t time, uint32_t now) {
    uint32_t age = now - time;
    // A time 1 or 2 ms ahead would wrap onto the "never" and "zero" markers: it is saved 3 ms
    // ahead, the nearest age that still reads back as a time to come.
    if (age >= 0xFFFFFFFEu) age = 0xFFFFFFFDu;
    // The markers are chosen from time itself, so the wrapped age is ignored for them. Otherwise a
    // time slightly ahead works through wraparound: at 1000, a time of 1002 is stored as
    // 0xFFFFFFFD and reads back as 1003.
    write_u32(stream0(key), name, time == 0xFFFFFFFFu ? 0xFFFFFFFFu : time == 0 ? 0xFFFFFFFEu : age);
}

bool archive_stream::read_time_left(uint64_t key, const char* name, uint32_t& time, uint32_t now) {
    uint32_t stored = 0;
    if (!read_u32(stream0(key), name, stored)) return false;
    // Neither marker changes time, and nor does a failed read, so the caller has to give it a
    // meaningful value beforehand.
    if (stored == 0 || stored == 0xFFFFFFFFu) return true;
    const uint64_t sum = uint64_t(now) + stored;
    // Adds the time left to the new clock: 500 stored and loaded at 20000 gives 20500. A sum past
    // 32 bits stops at 0xFFFFFFFF instead of wrapping round to an early time.
    time = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
    return true;
}

// Zero stays zero, and a time equal to or before now is stored as 0xFFFFFFFF. At 1000, a time of
// 1500 is stored as 500.
void archive_stream::write_time_left(uint64_t key, const char* name, uint32_t time, uint32_t now) {
    write_u32(stream0(key), name, time == 0 ? 0u : time > now ? time - now : 0xFFFFFFFFu);
}
