/*
 * Checks that io stores the same bytes as the direct write_* calls and reads them back. io_cases()
 * builds a table of field types, and field() turns every row into four closures: the direct write,
 * the io write, the io read and the io read of damaged bytes. Two parameterised suites run that
 * table over archive flag bytes, one on whole archives and one on archives with their last byte
 * removed. A record with a section and an array goes through the same byte comparison, and a
 * second table checks how damaged streams end. written() puts a marker after the value, so a read
 * that stops at the wrong byte is caught by the marker read that follows.
 */
#include "core/archive/archive_io.h"
#include "core/tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "testing/log_recorder.h"

namespace {

using namespace archive_test;

// One field type: today's writer call, and the same value through io (written, read back, and
// read from damaged bytes).
struct io_case {
    const char* name;
    std::function<void(archive_stream&)> old_write;
    std::function<bool(archive_stream&)> io_write;
    // Reads through io; true when the value read equals the one written.
    std::function<bool(archive_stream&)> io_read;
    // Reads through io into a field holding the written value; true when it holds the reader's
    // zero or empty value afterwards.
    std::function<bool(archive_stream&)> io_read_zeroed;
};

// Fallback for types whose == is good enough. The non-template overloads below win for their own
// types, because overload resolution prefers a plain function to an equally good template.
template <class T> bool same(const T& a, const T& b) {
    return a == b;
}
// Compares bit patterns, so 0.0f and -0.0f differ and a NaN equals a NaN with the same bits. With
// == both answers would be the other way round.
bool same(const float& a, const float& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// Every byte of the object takes part, so this suits only flat types without padding or pointers.
// A type that owns memory needs an overload that compares its contents.
template <class T> bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same(const vec2f& a, const vec2f& b) {
    return same_bytes(a, b);
}
bool same(const vec3f& a, const vec3f& b) {
    return same_bytes(a, b);
}
bool same(const vec4f& a, const vec4f& b) {
    return same_bytes(a, b);
}
bool same(const vec3i& a, const vec3i& b) {
    return same_bytes(a, b);
}
bool same(const vec4i& a, const vec4i& b) {
    return same_bytes(a, b);
}
bool same(const vec4s16& a, const vec4s16& b) {
    return same_bytes(a, b);
}
bool same(const ang2f& a, const ang2f& b) {
    return same_bytes(a, b);
}
bool same(const ang3f& a, const ang3f& b) {
    return same_bytes(a, b);
}
bool same(const matrix& a, const matrix& b) {
    return same_bytes(a, b);
}
bool same(const matrix_43T& a, const matrix_43T& b) {
    return same_bytes(a, b);
}
// Compares the text, not the handle. A null c_str() counts as empty text, so a default-constructed
// string equals one that was read as empty.
bool same(const str_shared& a, const str_shared& b) {
    return std::string(a.c_str() ? a.c_str() : "") == std::string(b.c_str() ? b.c_str() : "");
}
bool same(const str_small& a, const str_small& b) {
    return std::string(a.c_str()) == std::string(b.c_str());
}
// The size check comes first because the loop indexes both vectors by the size of a. Elements go
// back through same, so floats inside a vector are compared by bits and strings by text.
template <class E> bool same(const u_vector<E>& a, const u_vector<E>& b) {
    if (a.size() != b.size()) return false;
    for (uint32_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// A value the case makes afresh for every use (u_vector and str_small do not copy).
template <class X> auto maker(X x) {
    // A callable is taken as the maker itself; anything else is captured and copied out on each
    // call. small_text("small") returns a lambda and takes the first branch, while
    // str_shared("visual") takes the second.
    if constexpr (std::is_invocable_v<X>)
        return x;
    else
        return [x] { return x; };
}

// wrap turns a field into what io takes (the field itself, or a wrapper naming its tag).
template <class V, class Z, class Wrap, class Old>
io_case field(const char* name, uint64_t key, V value_of, Z zero_of, Wrap wrap, Old old) {
    // The closures below capture these makers instead of the values. std::function needs a
    // copyable target, and a closure holding a u_vector or str_small directly would not be one.
    auto value = maker(value_of);
    auto zero = maker(zero_of);
    io_case c;
    c.name = name;
    // The reference bytes: the direct call gets the same key, name and value as io_write, so any
    // difference in the output comes from io.
    c.old_write = [=](archive_stream& a) {
        auto v = value();
        old(a, key, v);
    };
    // wrap takes its argument by non-const reference, so the made value must sit in a named local;
    // the maker's temporary would not bind.
    c.io_write = [=](archive_stream& a) {
        auto v = value();
        return io(a, key, "v", wrap(v));
    };
    // Starts from the zero value, which differs from the written one in every row. A read that
    // returned true without storing anything would therefore fail the comparison.
    c.io_read = [=](archive_stream& a) {
        auto v = zero();
        return io(a, key, "v", wrap(v)) && same(v, value());
    };
    // The mirror image of io_read: it starts from the written value, so it passes only if the
    // failing read also overwrote the field. A row must therefore give as its zero exactly what
    // the reader leaves behind.
    c.io_read_zeroed = [=](archive_stream& a) {
        auto v = value();
        return !io(a, key, "v", wrap(v)) && same(v, zero());
    };
    return c;
}

// The auto& return type matters: io gets the field itself. With plain auto it would get a copy,
// and a read would fill that copy and leave the field unchanged.
auto itself = [](auto& v) -> auto& {
    return v;
};

// A maker of a vector of these values.
template <class T> auto vector_of(std::initializer_list<T> list) {
    // The initializer list's backing array does not outlive the calling expression, while the
    // maker runs much later from a test. The elements are therefore copied into a std::vector that
    // the closure owns.
    std::vector<T> values(list);
    return [values] {
        u_vector<T> v;
        for (const T& x : values)
            v.push_back(x);
        return v;
    };
}

auto small_text(const char* text) {
    // Captures only the pointer, so the text must outlive the case; a string literal does.
    return [text] {
        str_small s;
        s.assign(text, uint32_t(std::strlen(text)));
        return s;
    };
}
auto no_small_text = [] { return str_small(); };

// Starts from identity and changes only elements whose second index is below 3. A stored pose
// takes 48 bytes, room for twelve floats, so the remaining column keeps its identity values.
matrix some_pose() {
    matrix m = matrix::identity();
    m.m[0][1] = 0.5f;
    m.m[3][0] = 7.0f;
    m.m[3][2] = -3.0f;
    return m;
}

matrix_43T some_pose_43T() {
    matrix_43T m = matrix_43T::identity();
    std::memset(&m, 0, sizeof m);
    float* f = reinterpret_cast<float*>(&m);
    // Fills the object as a flat run of floats, element i holding i * 0.25, so element 5 is 1.25.
    // The elements all differ, so a swapped or dropped one shows, and multiples of 0.25 are exact
    // in binary.
    for (uint32_t i = 0; i < sizeof m / sizeof(float); ++i)
        f[i] = float(i) * 0.25f;
    return m;
}

// Builds the whole table anew on each call. A row gives the name, the key, the value, what a
// failed read leaves, the wrapper and the direct call. The name becomes part of a test name, so it
// must be unique in the table and hold only letters, digits or underscores. A new row needs a
// value that differs from its zero, or the read checks prove nothing.
std::vector<io_case> io_cases() {
    std::vector<io_case> c;
    c.push_back(field("bool", 0, true, false, itself,
                      [](archive_stream& a, uint64_t k, bool v) { a.write_bool(k, "v", v); }));
    // The unsigned integers here have their top bit set and the s32 value is negative, so a sign
    // that is lost or wrongly extended on the way shows up.
    c.push_back(field("u8", 0, uint8_t(0xA5), uint8_t(0), itself,
                      [](archive_stream& a, uint64_t k, uint8_t v) { a.write_u8(k, "v", v); }));
    c.push_back(field("u16", 0, uint16_t(0xBEEF), uint16_t(0), itself,
                      [](archive_stream& a, uint64_t k, uint16_t v) { a.write_u16(k, "v", v); }));
    c.push_back(field("u32", 0, 0xDEADBEEFu, 0u, itself,
                      [](archive_stream& a, uint64_t k, uint32_t v) { a.write_u32(k, "v", v); }));
    c.push_back(field("s32", 0, int32_t(-123456), int32_t(0), itself,
                      [](archive_stream& a, uint64_t k, int32_t v) { a.write_s32(k, "v", v); }));
    c.push_back(field("fp32", 0, -2.5f, 0.0f, itself,
                      [](archive_stream& a, uint64_t k, float v) { a.write_fp32(k, "v", v); }));
    c.push_back(field("vec2f", 0, vec2f{1.0f, -2.0f}, vec2f{}, itself,
                      [](archive_stream& a, uint64_t k, const vec2f& v) { a.write_vec2f(k, "v", v); }));
    c.push_back(field("vec3f", 0, vec3f{1.0f, 2.0f, 3.0f}, vec3f{}, itself,
                      [](archive_stream& a, uint64_t k, const vec3f& v) { a.write_vec3f(k, "v", v); }));
    c.push_back(field("vec4f", 0, vec4f{1.0f, 2.0f, 3.0f, 4.0f}, vec4f{}, itself,
                      [](archive_stream& a, uint64_t k, const vec4f& v) { a.write_vec4f(k, "v", v); }));
    c.push_back(field("vec3i", 0, vec3i{1, -2, 3}, vec3i{}, itself,
                      [](archive_stream& a, uint64_t k, const vec3i& v) { a.write_vec3i(k, "v", v); }));
    c.push_back(field("vec4i", 0, vec4i{1, -2, 3, -4}, vec4i{}, itself,
                      [](archive_stream& a, uint64_t k, const vec4i& v) { a.write_vec4i(k, "v", v); }));
    c.push_back(field("vec4s16", 0, vec4s16{1, -2, 3, -4}, vec4s16{}, itself,
                      [](archive_stream& a, uint64_t k, const vec4s16& v) { a.write_vec4s16(k, "v", v); }));
    c.push_back(field("ang2f", 0, ang2f{0.5f, -0.25f}, ang2f{}, itself,
                      [](archive_stream& a, uint64_t k, const ang2f& v) { a.write_ang2f(k, "v", v); }));
    c.push_back(field("ang3f", 0, ang3f{0.5f, -0.25f, 1.0f}, ang3f{}, itself,
                      [](archive_stream& a, uint64_t k, const ang3f& v) { a.write_ang3f(k, "v", v); }));
    // A pose that cannot be read becomes identity, not a matrix of zeros. pose43T in the next row
    // falls back to matrix_43T{} instead.
    c.push_back(field("pose", 0, some_pose(), matrix::identity(), itself,
                      [](archive_stream& a, uint64_t k, const matrix& v) { a.write_pose(k, "v", v); }));
    c.push_back(
        field("pose43T", 0, some_pose_43T(), matrix_43T{}, itself,
              [](archive_stream& a, uint64_t k, const matrix_43T& v) { a.write_pose_43T(k, "v", v); }));
    c.push_back(
        field("stringz", 0, str_shared("visual"), str_shared(), itself,
              [](archive_stream& a, uint64_t k, const str_shared& v) { a.write_stringz(k, "v", v); }));
    // The same write_stringz call as the row before, but with key 2. In a keyed archive this
    // stores four bytes under the stringcrc tag in place of the text, and the read must still give
    // the text back.
    c.push_back(
        field("stringzCrcKey", 2, str_shared("by its crc"), str_shared(), itself,
              [](archive_stream& a, uint64_t k, const str_shared& v) { a.write_stringz(k, "v", v); }));
    // Both the value and the zero are makers here, and the direct writer gets the characters
    // through c_str(), so io on a str_small has to match a stringz.
    c.push_back(
        field("strSmall", 0, small_text("small"), no_small_text, itself,
              [](archive_stream& a, uint64_t k, const str_small& v) { a.write_stringz(k, "v", v.c_str()); }));
    // The zero is an empty vector: a number array that is cut short keeps none of its elements,
    // unlike the strArray16 row further down.
    c.push_back(field(
        "u16Array", 0, vector_of<uint16_t>({1, 2, 0xFFFF}), [] { return u_vector<uint16_t>(); }, itself,
        [](archive_stream& a, uint64_t k, const u_vector<uint16_t>& v) { a.write_u16_array(k, "v", v); }));
    c.push_back(field(
        "u32Array", 0, vector_of<uint32_t>({7, 0xFFFFFFFFu}), [] { return u_vector<uint32_t>(); }, itself,
        [](archive_stream& a, uint64_t k, const u_vector<uint32_t>& v) { a.write_u32_array(k, "v", v); }));
    c.push_back(field(
        "fp32Array", 0, vector_of<float>({0.5f, -1.0f}), [] { return u_vector<float>(); }, itself,
        [](archive_stream& a, uint64_t k, const u_vector<float>& v) { a.write_fp32_array(k, "v", v); }));
    // A stored bool tells only zero from non-zero, so the value is 1. Another non-zero number, say
    // 5, could not be recovered by the read.
    c.push_back(field(
        "bool32", 0, int32_t(1), int32_t(0), [](int32_t& v) { return io_bool32(v); },
        [](archive_stream& a, uint64_t k, int32_t v) { a.write_bool(k, "v", v != 0); }));
    // From here on the field's type alone does not decide the format, and the wrapper does. In a
    // keyed archive this float is tagged "angle, fp32", where the bare float of the fp32 row is
    // tagged "fp32".
    c.push_back(field(
        "angle", 0, 1.25f, 0.0f, [](float& v) { return io_angle(v); },
        [](archive_stream& a, uint64_t k, float v) { a.write_angle(k, "v", v); }));
    c.push_back(field(
        "color", 0, 0xFF102030u, 0u, [](uint32_t& v) { return io_color(v); },
        [](archive_stream& a, uint64_t k, uint32_t v) { a.write_color(k, "v", v); }));
    c.push_back(field(
        "colorVec4f", 0, vec4f{0.1f, 0.2f, 0.3f, 1.0f}, vec4f{}, [](vec4f& v) { return io_color(v); },
        [](archive_stream& a, uint64_t k, const vec4f& v) { a.write_color_vec4f(k, "v", v); }));
    // The three flags rows set just the lowest and the highest bit of their width, so losing
    // either end of the value is noticed.
    c.push_back(field(
        "flags8", 0, uint8_t(0x81), uint8_t(0), [](uint8_t& v) { return io_flags(v); },
        [](archive_stream& a, uint64_t k, uint8_t v) { a.write_flags8(k, "v", v); }));
    c.push_back(field(
        "flags16", 0, uint16_t(0x8001), uint16_t(0), [](uint16_t& v) { return io_flags(v); },
        [](archive_stream& a, uint64_t k, uint16_t v) { a.write_flags16(k, "v", v); }));
    c.push_back(field(
        "flags32", 0, 0x80000001u, 0u, [](uint32_t& v) { return io_flags(v); },
        [](archive_stream& a, uint64_t k, uint32_t v) { a.write_flags32(k, "v", v); }));
    // Quantised values read back as the code's value: 0 and the bounds are exact.
    c.push_back(field(
        "fp32Q8", 0, 10.0f, 0.0f, [](float& v) { return io_q8(v, -10.0f, 10.0f); },
        [](archive_stream& a, uint64_t k, float v) { a.write_fp32_q8(k, "v", v, -10.0f, 10.0f); }));
    // Here the value is the upper bound of the range and the zero is the lower one. same compares
    // bits, so a value lying between two codes would come back rounded and fail the row.
    c.push_back(field(
        "fp32Q16", 0, 4.0f, 0.0f, [](float& v) { return io_q16(v, 0.0f, 4.0f); },
        [](archive_stream& a, uint64_t k, float v) { a.write_fp32_q16(k, "v", v, 0.0f, 4.0f); }));
    // The kind selects the stored tag, so the wrapper and the direct call must name the same one
    // or the keyed bytes differ.
    c.push_back(field(
        "taggedString", 0, str_shared("models\\npc"), str_shared(),
        [](str_shared& v) { return io_tagged(archive_string_kind::ref_model, v); },
        [](archive_stream& a, uint64_t k, const str_shared& v) {
            a.write_tagged_string(k, "v", archive_string_kind::ref_model, v);
        }));
    c.push_back(field(
        "stringcrc", 0, str_shared("crc text"), str_shared(), [](str_shared& v) { return io_crc(v); },
        [](archive_stream& a, uint64_t k, const str_shared& v) { a.write_stringcrc(k, "v", v); }));
    // A link that cannot be read becomes 0xFFFF, which keeps a failed read distinct from a link
    // numbered 0.
    c.push_back(field(
        "entityLink", 0, uint16_t(42), uint16_t(0xFFFF), [](uint16_t& v) { return io_entity_link(v); },
        [](archive_stream& a, uint64_t k, uint16_t v) { a.write_entity_link(k, "v", v); }));
    c.push_back(field(
        "coverLink", 0, uint16_t(7), uint16_t(0xFFFF), [](uint16_t& v) { return io_cover_link(v); },
        [](archive_stream& a, uint64_t k, uint16_t v) { a.write_cover_link(k, "v", v); }));
    // A time that cannot be read is "never".
    c.push_back(field(
        "timeAge", 0, 4000u, 0xFFFFFFFFu, [](uint32_t& v) { return io_time_age(v, 10000); },
        [](archive_stream& a, uint64_t k, uint32_t v) { a.write_time_age(k, "v", v, 10000); }));
    // io_bits8 keeps eight flags in one byte, whereas write_bool8 takes eight bools, so the direct
    // call unpacks bit i into bits[i]. 0x5A is 01011010 in binary, which sets entries 1, 3, 4 and
    // 6.
    c.push_back(field(
        "bits8", 0, uint8_t(0x5A), uint8_t(0), [](uint8_t& v) { return io_bits8(v); },
        [](archive_stream& a, uint64_t k, uint8_t v) {
            // A null name would leave its bit out of the archive, so all eight entries are named
            // to carry the whole byte.
            const char* const names[8] = {"v", "v", "v", "v", "v", "v", "v", "v"};
            bool bits[8];
            for (int i = 0; i < 8; ++i)
                bits[i] = ((v >> i) & 1) != 0;
            a.write_bool8(k, names, bits);
        }));
    // The list is stored as a single stringz, so a cut spoils all of it and the field ends up
    // empty.
    c.push_back(field(
        "chooseArray", 0, vector_of<str_shared>({str_shared("a"), str_shared("bc")}),
        [] { return u_vector<str_shared>(); }, [](u_vector<str_shared>& v) { return io_choose_array(v); },
        [](archive_stream& a, uint64_t k, const u_vector<str_shared>& v) {
            a.write_choose_array(k, "v", v);
        }));
    // A cut string array keeps the strings read before the cut.
    c.push_back(field(
        "strArray16", 0, vector_of<str_shared>({str_shared("bone"), str_shared("hand")}),
        vector_of<str_shared>({str_shared("bone")}),
        [](u_vector<str_shared>& v) { return io_str_array16(v); },
        [](archive_stream& a, uint64_t k, const u_vector<str_shared>& v) {
            a.write_str_array16(k, "v", v);
        }));
    c.push_back(field(
        "texFrames", 0, vector_of<uint16_t>({3, 4, 5}), [] { return u_vector<uint16_t>(); },
        [](u_vector<uint16_t>& v) { return io_tex_frames(v); },
        [](archive_stream& a, uint64_t k, const u_vector<uint16_t>& v) { a.write_tex_frames(k, "v", v); }));
    return c;
}

// Runs write on a new writer with these flags and returns the archive's bytes with the marker at
// the end. An empty result means that no writer could be made, and callers have to check for it.
std::vector<uint8_t> written(uint8_t flags, const std::function<void(archive_stream&)>& write) {
    storage_ref storage(memory_writer::create());
    {
        // The writer lives in an inner scope so that it is released before contents() looks at the
        // storage. Whatever it does on release is then part of the returned bytes.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        EXPECT_TRUE(w);
        if (!w) return {};
        write(*w);
        // The marker comes after the value, so a following read_u32 yields 0xE0D only if the
        // value's read consumed exactly the bytes that were written.
        w->write_u32(0, "end", 0xE0D);
        EXPECT_FALSE(w->failed());
    }
    return contents(storage.get());
}

class archive_io_types : public ::testing::TestWithParam<std::tuple<io_case, uint8_t>> {};

// Writes the value by both routes and demands equal bytes before reading anything. A round trip
// alone would not notice a change that io makes to both its writing and its reading.
TEST_P(archive_io_types, writesTodaysBytesAndReadsThemBack) {
    const io_case& c = std::get<0>(GetParam());
    const uint8_t flags = std::get<1>(GetParam());
    const std::vector<uint8_t> old_bytes = written(flags, c.old_write);
    const std::vector<uint8_t> io_bytes =
        written(flags, [&](archive_stream& a) { EXPECT_TRUE(c.io_write(a)); });
    // Without this check, two writers that both failed to open would give two empty vectors, and
    // the comparison below would pass.
    ASSERT_FALSE(old_bytes.empty());
    EXPECT_EQ(io_bytes, old_bytes);

    ref_ptr<archive_stream> r = reader_over(io_bytes);
    ASSERT_TRUE(r);
    // This count is not tied to the reader opened here, so the test remembers it and compares
    // afterwards instead of expecting zero.
    const uint32_t mismatches = archive_key_mismatches();
    EXPECT_TRUE(c.io_read(*r));
    uint32_t end = 0;
    EXPECT_TRUE(r->read_u32(0, "end", end));
    EXPECT_EQ(end, 0xE0Du) << "io read another number of bytes than it wrote";
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(archive_key_mismatches(), mismatches);
}

// Every value cut short (plain and keyed; cut tables and chunks are refused on opening): io fails
// the archive and leaves what the reader leaves.
class archive_io_cut : public ::testing::TestWithParam<std::tuple<io_case, uint8_t>> {};

TEST_P(archive_io_cut, aValueCutShortFailsTheArchive) {
    const io_case& c = std::get<0>(GetParam());
    const uint8_t flags = std::get<1>(GetParam());
    // The archive is built here and not by written(), because the marker added there would lose
    // the byte and the value would stay whole.
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        ASSERT_TRUE(w);
        ASSERT_TRUE(c.io_write(*w));
    }
    std::vector<uint8_t> bytes = contents(storage.get());
    // The first byte holds the flags, so a size above 1 means there is something of the value to
    // cut.
    ASSERT_GT(bytes.size(), 1u);
    // One byte is enough: a plain bool loses its whole value, a u32 is left with three of its four
    // bytes and a stringz loses its terminator.
    bytes.pop_back();
    ref_ptr<archive_stream> r = reader_over(bytes);
    ASSERT_TRUE(r);
    test_support::log_recorder rec;
    EXPECT_TRUE(c.io_read_zeroed(*r));
    EXPECT_TRUE(r->failed());
}

// The same case runs under several flag bytes, and gtest needs unique names within a suite, so the
// flags are appended in hex: the u8 row with 0x10 becomes u8_10.
std::string io_case_name(const ::testing::TestParamInfo<std::tuple<io_case, uint8_t>>& info) {
    char flags[8];
    std::snprintf(flags, sizeof(flags), "_%02X", std::get<1>(info.param));
    return std::string(std::get<0>(info.param).name) + flags;
}

INSTANTIATE_TEST_SUITE_P(types, archive_io_types,
                         ::testing::Combine(::testing::ValuesIn(io_cases()), round_trip_flags()),
                         io_case_name);
INSTANTIATE_TEST_SUITE_P(types, archive_io_cut,
                         ::testing::Combine(::testing::ValuesIn(io_cases()),
                                            ::testing::Values(uint8_t(0x10), uint8_t(0x11))),
                         io_case_name);

// ---- records, sections, arrays and misuse ------------------------------------------------------

struct sample_record {
    // Stored twice, at the top level and again as "twice" in the section. On load the second read
    // lands in the same field and puts the same number there.
    uint32_t id = 0;
    float angle = 0.0f;
    bool flags[8] = {};
    u_vector<vec3f> points;

    // Serves both directions, so the order of the calls is the stored layout: moving one changes
    // the bytes, and old_write must change with it. The results of the single io calls are dropped
    // because the failed() check at the end reports them.
    bool io_fields(archive_stream& ar) {
        // A null entry takes its flag out of the archive, so only flags 0, 2 and 7 are stored and
        // loaded.
        static const char* const names[8] = {"a", nullptr, "c", nullptr, nullptr, nullptr, nullptr, "h"};
        io(ar, "id", id);
        io(ar, "angle", io_angle(angle));
        io_bool8(ar, 0, names, flags);
        // The section handle tests false when there is no such section, and "twice" is then
        // skipped. Absence by itself does not fail the archive, as the sectionAtTheEnd row checks.
        if (archive_io_section s = io_section(ar, 0, "extra")) io(*s, "twice", id);
        // On a writer this is the count to store. On a reader io_array replaces it with the stored
        // count, so the starting value does not matter there.
        uint32_t n = points.size();
        return io_array(ar, 0, "points", "pt_%02d", n,
                        [&](archive_stream& e, uint32_t i) {
                            // Loading adds one element just before filling index i, which works
                            // only if points starts empty. With one old point in it, two stored
                            // points would overwrite indexes 0 and 1 and leave a blank third. If
                            // no element can be added, returning false stops the array.
                            if (!ar.is_writer() && !points.emplace_back()) return false;
                            return io(e, "p", points[i]);
                        }) &&
               !ar.failed();
    }
};

// The same record spelled out with direct calls, as the reference for io_fields. It has to follow
// the same order, down to a section named pt_00, pt_01 and so on around each point.
void old_write(archive_stream& ar, const sample_record& r) {
    static const char* const names[8] = {"a", nullptr, "c", nullptr, nullptr, nullptr, nullptr, "h"};
    ar.write_u32(0, "id", r.id);
    ar.write_angle(0, "angle", r.angle);
    ar.write_bool8(0, names, r.flags);
    ar.write_section(0, "extra");
    ar.write_u32(0, "twice", r.id);
    ref_ptr<archive_array> a = ar.open_inline_array(0, "points", "pt_%02d", r.points.size());
    // The size test comes first, so next() is not called again after the last point.
    for (uint32_t i = 0; i < r.points.size() && a->next(); ++i) {
        // Sixteen bytes fit any 32-bit index: "pt_", at most ten digits and the terminator make
        // 14.
        char name[16];
        std::snprintf(name, sizeof name, "pt_%02u", i);
        ar.write_section(0, name);
        ar.write_vec3f(0, "p", r.points[i]);
    }
}

class archive_io_record : public ::testing::TestWithParam<uint8_t> {};

TEST_P(archive_io_record, oneFunctionSavesAndLoadsARecord) {
    sample_record in;
    in.id = 77;
    in.angle = 0.75f;
    in.flags[0] = in.flags[7] = true;
    in.flags[1] = true; // unnamed: neither stored nor read
    in.points.push_back({1, 2, 3});
    in.points.push_back({4, 5, 6});
    const std::vector<uint8_t> bytes =
        written(GetParam(), [&](archive_stream& a) { EXPECT_TRUE(in.io_fields(a)); });
    EXPECT_EQ(bytes, written(GetParam(), [&](archive_stream& a) { old_write(a, in); }));

    ref_ptr<archive_stream> r = reader_over(bytes);
    ASSERT_TRUE(r);
    // A new record is needed for the load: its points are empty, as io_fields requires, and its
    // flags are all false, so a flag that was not read stays visibly false.
    sample_record out;
    EXPECT_TRUE(out.io_fields(*r));
    EXPECT_EQ(out.id, 77u);
    EXPECT_EQ(out.angle, 0.75f);
    // Flag 2 has a name and was stored as false. Flag 1 was true in the saved record but has no
    // name, so it must arrive as false.
    EXPECT_TRUE(out.flags[0] && out.flags[7] && !out.flags[1] && !out.flags[2]);
    ASSERT_EQ(out.points.size(), 2u);
    // The last component of the last point, which is right only if both elements were read whole
    // and in order.
    EXPECT_EQ(out.points[1].z, 6.0f);
    uint32_t end = 0;
    EXPECT_TRUE(r->read_u32(0, "end", end));
    EXPECT_EQ(end, 0xE0Du);
}

INSTANTIATE_TEST_SUITE_P(flags, archive_io_record, round_trip_flags());

// Damaged and misused records, each with its outcome.
struct io_bad_case {
    const char* name;
    // A complete archive, flags byte included, so a row controls everything the reader sees.
    std::vector<uint8_t> bytes;
    // Runs on the reader; true when the outcome is the expected one.
    bool (*probe)(archive_stream& a);
};

// Starts a row with just the flags byte, 0x10 for a plain archive and 0x11 for a keyed one; the
// row chains its own damaged content after it.
bytes_builder damaged_start(uint8_t flags) {
    bytes_builder b;
    b.u8(flags);
    return b;
}

const io_bad_case io_bad_cases[] = {
    {"constantFieldOnAReader", damaged_start(0x10).u32(5).b,
     [](archive_stream& a) {
         // A const field can be saved but not loaded into. The four bytes of a u32 are present, so
         // the failure comes from the constness and not from missing data.
         const uint32_t kept = 1;
         return !io(a, "v", kept) && a.failed();
     }},
    {"arrayCountPastTheData", damaged_start(0x10).u32(1000).u8(1).b,
     [](archive_stream& a) {
         // The archive claims 1000 elements with a single byte behind the count. The claim must be
         // refused before the callback runs even once, and n starts at 9 to show that the refusal
         // resets it to 0.
         uint32_t n = 9, calls = 0;
         const bool ok = io_array(a, 0, "points", "pt_%02d", n, [&](archive_stream&, uint32_t) {
             ++calls;
             return true;
         });
         return !ok && a.failed() && n == 0 && calls == 0;
     }},
    {"arrayElementsCutShort", damaged_start(0x10).u32(2).f32(1).f32(2).f32(3).f32(4).b,
     [](archive_stream& a) {
         // Two points need 24 bytes and only four floats, 16 bytes, follow. The count of 2 is
         // accepted, p[0] is read whole as 1, 2, 3, and the read of p[1] fails. p[1].x stays 0
         // although the bytes of the 4 were there, and n keeps the stored count.
         uint32_t n = 0;
         vec3f p[2] = {};
         const bool ok = io_array(a, 0, "points", "pt_%02d", n,
                                  [&](archive_stream& e, uint32_t i) { return io(e, "p", p[i]); });
         return !ok && a.failed() && n == 2 && p[0].z == 3.0f && p[1].x == 0.0f;
     }},
    {"sectionAtTheEnd", damaged_start(0x10).b,
     [](archive_stream& a) { return !io_section(a, 0, "extra") && !a.failed(); }},
    // Keyed: another name is noted and the stored value is read on, as the reader does.
    {"keyedOtherName", damaged_start(0x11).str("w").str("u32").u32(9).b,
     [](archive_stream& a) {
         uint32_t v = 0;
         return io(a, "v", v) && v == 9 && a.key_mismatches() == 1 && !a.failed();
     }},
    {"keyedUnknownTag", damaged_start(0x11).str("v").str("u33").u32(9).b,
     [](archive_stream& a) {
         // A different name is tolerated, but a type tag the reader does not know fails the
         // archive. v starts at 3, so the 0 shows that the field was cleared.
         uint32_t v = 3;
         return !io(a, "v", v) && v == 0 && a.failed();
     }},
    {"stringWithoutItsEnd", damaged_start(0x10).u8('a').u8('b').b,
     [](archive_stream& a) {
         // The text has no terminator before the data ends. The read must not hand out the partial
         // "ab", and the old "kept" has to give way to an empty string.
         str_shared s("kept");
         return !io(a, "v", s) && s.length() == 0 && a.failed();
     }},
};

class archive_io_damaged : public ::testing::TestWithParam<io_bad_case> {};

// The damage lies behind the flags byte, so opening must still succeed; the probe then meets it
// and judges both the result and the state of the archive.
TEST_P(archive_io_damaged, endsAsItsRowSays) {
    const io_bad_case& c = GetParam();
    test_support::log_recorder rec;
    ref_ptr<archive_stream> r = reader_over(c.bytes);
    ASSERT_TRUE(r);
    EXPECT_TRUE(c.probe(*r));
}

INSTANTIATE_TEST_SUITE_P(rows, archive_io_damaged, ::testing::ValuesIn(io_bad_cases),
                         [](const ::testing::TestParamInfo<io_bad_case>& info) { return info.param.name; });

// A writer whose storage cannot grow: io reports it.
TEST(archive_io_writer, storageThatCannotGrowMakesIoFail) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
    uint32_t v = 1;
    // This write has to succeed first, so that the later failure can only come from what is done
    // to the storage in between.
    EXPECT_TRUE(io(*w, "a", v));
    test_support::log_recorder rec;
    // Asks the buffer beneath the live writer for 0xFFFFFFF0 bytes, sixteen short of 4 GiB. The
    // next io call must then return false instead of reporting a write that was not stored.
    storage->wb.reserve_cold(0xFFFFFFF0u, false, false);
    EXPECT_FALSE(io(*w, "b", v));
}

} // namespace
