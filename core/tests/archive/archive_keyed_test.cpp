/*
 * Pins down what a keyed archive stores in front of a value and how a reader treats the stored
 * names. The rows of keyed_cases drive one parameterised test, which writes a single value with
 * flags 0x11 and takes the bytes apart: the flags byte, pairs of zero-terminated name and tag
 * texts, then a remainder of known length. The other tests look at reading: one peeks at coming
 * keys in keyed and plain archives and checks that the position does not move, and one reads a
 * hand-built archive in which a stored name differs from the requested one.
 */
#include "core/archive/archive_stream.h"
#include "core/containers/str_small.h"
#include "core/tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace archive_test;

// ---- exact keyed layouts --------------------------------------------------------------------

// What a keyed writer stores before one value: (key name, tag) pairs with the exact tag texts, then
// the value's bytes. The round trips only show that reader and writer agree with each other.
struct keyed_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and have to build their
    // input themselves.
    void (*write)(archive_stream& a);
    // In stored order. There are two pairs where a write puts its own tag first and a more basic
    // one after it, such as "flags8" and then "u8".
    std::vector<std::pair<const char*, const char*>> prefix;
    // Counts everything behind the listed pairs, including element counts, string terminators and
    // any keys stored between elements.
    uint32_t value_bytes;
};

// The tag texts are stored byte for byte, commas and spaces included, so editing one here means
// the format has changed. The u8 row makes a 7-byte archive: one for the flags, two for "n", three
// for "u8" and one for the value, terminators counted. Key 2 turns the inner stringz of a texture
// into a four-byte stringcrc, while a name stays text under the same key.
const keyed_case keyed_cases[] = {
    {"bool", [](archive_stream& a) { a.write_bool(0, "n", true); }, {{"n", "bool"}}, 1},
    {"bool8",
     [](archive_stream& a) {
         // The six entries not listed are null. Two flags are named, yet only the first name
         // appears in the prefix, and the flags share one value byte.
         const char* const names[8] = {"n", "m"};
         const bool values[8] = {true, true};
         a.write_bool8(0, names, values);
     },
     {{"n", "bool8"}},
     1},
    {"u8", [](archive_stream& a) { a.write_u8(0, "n", 1); }, {{"n", "u8"}}, 1},
    {"u16", [](archive_stream& a) { a.write_u16(0, "n", 1); }, {{"n", "u16"}}, 2},
    {"u32", [](archive_stream& a) { a.write_u32(0, "n", 1); }, {{"n", "u32"}}, 4},
    {"s32", [](archive_stream& a) { a.write_s32(0, "n", 1); }, {{"n", "s32"}}, 4},
    {"fp32", [](archive_stream& a) { a.write_fp32(0, "n", 1); }, {{"n", "fp32"}}, 4},
    {"angle", [](archive_stream& a) { a.write_angle(0, "n", 1); }, {{"n", "angle, fp32"}}, 4},
    {"fp32_q8", [](archive_stream& a) { a.write_fp32_q8(0, "n", 1, 0, 10); }, {{"n", "fp32_q8"}}, 1},
    {"fp32_q16", [](archive_stream& a) { a.write_fp32_q16(0, "n", 1, 0, 10); }, {{"n", "fp32_q16"}}, 2},
    {"color_u32", [](archive_stream& a) { a.write_color(0, "n", 1); }, {{"n", "color, u32"}}, 4},
    {"flags8", [](archive_stream& a) { a.write_flags8(0, "n", 1); }, {{"n", "flags8"}, {"n", "u8"}}, 1},
    {"flags16", [](archive_stream& a) { a.write_flags16(0, "n", 1); }, {{"n", "flags16"}, {"n", "u16"}}, 2},
    {"flags32", [](archive_stream& a) { a.write_flags32(0, "n", 1); }, {{"n", "flags32"}, {"n", "u32"}}, 4},
    {"vec2f", [](archive_stream& a) { a.write_vec2f(0, "n", {}); }, {{"n", "vec2f"}}, 8},
    {"vec3f", [](archive_stream& a) { a.write_vec3f(0, "n", {}); }, {{"n", "vec3f"}}, 12},
    {"vec4f", [](archive_stream& a) { a.write_vec4f(0, "n", {}); }, {{"n", "vec4f"}}, 16},
    {"color_vec4f", [](archive_stream& a) { a.write_color_vec4f(0, "n", {}); }, {{"n", "color, vec4f"}}, 16},
    {"vec3i", [](archive_stream& a) { a.write_vec3i(0, "n", {}); }, {{"n", "vec3i"}}, 12},
    {"vec4i", [](archive_stream& a) { a.write_vec4i(0, "n", {}); }, {{"n", "vec4i"}}, 16},
    {"vec4s16", [](archive_stream& a) { a.write_vec4s16(0, "n", {}); }, {{"n", "vec4s16"}}, 8},
    {"ang2f", [](archive_stream& a) { a.write_ang2f(0, "n", {}); }, {{"n", "ang2f"}}, 8},
    {"ang3f", [](archive_stream& a) { a.write_ang3f(0, "n", {}); }, {{"n", "ang3f"}}, 12},
    {"pose",
     [](archive_stream& a) { a.write_pose(0, "n", matrix::identity()); },
     {{"n", "pose, matrix"}},
     48},
    {"pose_43T",
     [](archive_stream& a) { a.write_pose_43T(0, "n", matrix_43T{}); },
     {{"n", "pose, matrix_43T"}},
     48},
    {"stringz", [](archive_stream& a) { a.write_stringz(0, "n", "abc"); }, {{"n", "stringz"}}, 4},
    {"stringcrc", [](archive_stream& a) { a.write_stringz(2, "n", "abc"); }, {{"n", "stringcrc"}}, 4},
    {"texture",
     [](archive_stream& a) { a.write_tagged_string(0, "n", archive_string_kind::texture, str_shared("t")); },
     {{"n", "texture, str_shared"}, {"n", "stringz"}},
     2},
    {"texture_crc",
     [](archive_stream& a) { a.write_tagged_string(2, "n", archive_string_kind::texture, str_shared("t")); },
     {{"n", "texture, str_shared"}, {"n", "stringcrc"}},
     4},
    {"name_always_text",
     [](archive_stream& a) { a.write_tagged_string(2, "n", archive_string_kind::name, str_shared("t")); },
     {{"n", "name"}, {"n", "stringz"}},
     2},
    {"bone_id",
     [](archive_stream& a) { a.write_name_id(0, "n", archive_string_kind::bone_id, str_shared("b")); },
     {{"n", "bone_id"}, {"n", "stringz"}},
     2},
    {"choose_array",
     [](archive_stream& a) {
         // Both strings go into one stringz. Its four bytes are the two letters, one byte between
         // them and the terminator.
         u_vector<str_shared> v;
         v.push_back(str_shared("a"));
         v.push_back(str_shared("b"));
         a.write_choose_array(0, "n", v);
     },
     {{"n", "choose_array, str_shared"}, {"n", "stringz"}},
     4},
    {"entity_link",
     [](archive_stream& a) { a.write_entity_link(0, "n", 3); },
     {{"n", "entity_link, uobject_link"}},
     2},
    {"cover_link",
     [](archive_stream& a) { a.write_cover_link(0, "n", 3); },
     {{"n", "cover_link, ucover_link"}},
     2},
    {"u8_array",
     [](archive_stream& a) {
         // The pointer and length form stores a four-byte count, then one byte for each element.
         const uint8_t b[3] = {1, 2, 3};
         a.write_u8_array(0, "n", b, 3);
     },
     {{"n", "u8_array"}},
     4 + 3},
    {"u16_array",
     [](archive_stream& a) {
         // The vector form stores a two-byte count, so one u16 element makes four bytes in all.
         u_vector<uint16_t> v;
         v.push_back(1);
         a.write_u16_array(0, "n", v);
     },
     {{"n", "u16_array"}},
     2 + 2},
    {"tex_frames",
     [](archive_stream& a) {
         // Puts its own tag in front of an ordinary u16_array, so the value bytes are the same as
         // in the row before.
         u_vector<uint16_t> v;
         v.push_back(1);
         a.write_tex_frames(0, "n", v);
     },
     {{"n", "tex_frame, u_vector<u16>"}, {"n", "u16_array"}},
     2 + 2},
    {"u32_array_vector",
     [](archive_stream& a) {
         u_vector<uint32_t> v;
         v.push_back(1);
         a.write_u32_array(0, "n", v);
     },
     {{"n", "u32_array"}},
     2 + 4},
    {"u32_array_counted",
     [](archive_stream& a) {
         // Has the same "u32_array" tag as the vector form above, but its count takes four bytes
         // instead of two. The tag alone therefore does not tell the two apart, and a reader must
         // use the form that matches the writer.
         const uint32_t v[1] = {1};
         a.write_u32_array(0, "n", v, 1);
     },
     {{"n", "u32_array"}},
     4 + 4},
    {"s32_array",
     [](archive_stream& a) {
         // This call takes no name, and the stored key is "bindings".
         u_vector<int32_t> v;
         v.push_back(1);
         a.write_s32_array(0, v);
     },
     {{"bindings", "s32_array"}},
     2 + 4},
    {"fp32_array",
     [](archive_stream& a) {
         u_vector<float> v;
         v.push_back(1);
         a.write_fp32_array(0, "n", v);
     },
     {{"n", "fp32_array"}},
     2 + 4},
    {"sdata_key_array",
     [](archive_stream& a) {
         // Laid out like the counted u32_array, with a four-byte count, but under a tag of its
         // own.
         const uint32_t v[1] = {1};
         a.write_sdata_key_array(0, "n", v, 1);
     },
     {{"n", "sdata_key_array"}},
     4 + 4},
    {"str_array16",
     [](archive_stream& a) {
         // The second pair belongs to the count, which is stored as a keyed u16. Each string then
         // brings its own name and tag, and those fall under the value bytes: 2 for the count, 2
         // for "n", 8 for "stringz" and 2 for "a" make 14.
         u_vector<str_shared> v;
         v.push_back(str_shared("a"));
         a.write_str_array16(0, "n", v);
     },
     {{"n", "str_array16"}, {"n", "u16"}},
     2 + 2 + 8 + 2}, // the count, then "n" "stringz" and the text for each string
    {"unkeyed_array",
     [](archive_stream& a) { a.open_unkeyed_array(0, 0); },
     {{"array with no key", "array"}, {"count", "u32"}},
     4},
    {"time_age", [](archive_stream& a) { a.write_time_age(0, "n", 1, 2); }, {{"n", "u32"}}, 4},
};

// gtest finds this through argument-dependent lookup and prints the row's name in failure messages
// instead of dumping the bytes of the struct.
void PrintTo(const keyed_case& c, std::ostream* os) {
    *os << c.name;
}

class archive_keyed_prefix : public ::testing::TestWithParam<keyed_case> {};

TEST_P(archive_keyed_prefix, storesTheTagTextsBeforeTheValue) {
    const keyed_case& c = GetParam();
    storage_ref storage(memory_writer::create());
    {
        // The inner scope releases the writer before the storage is examined, so the bytes are
        // those of a finished archive.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        ASSERT_TRUE(w);
        c.write(*w);
    }
    const std::vector<uint8_t> b = contents(storage.get());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0], 0x11);
    size_t at = 1;
    // Returns the bytes up to the next zero and moves at past that zero. The bounds test comes
    // before the element access, so a text without a terminator ends at the end of the data.
    auto next_text = [&]() {
        const size_t start = at;
        while (at < b.size() && b[at])
            ++at;
        std::string t(b.begin() + long(start), b.begin() + long(at));
        ++at;
        return t;
    };
    // Each call to next_text moves on, so the name has to be taken before the tag, in the order
    // they are stored.
    for (const auto& [name, tag] : c.prefix) {
        EXPECT_EQ(next_text(), name);
        EXPECT_EQ(next_text(), tag);
    }
    // If the last text had no terminator, at stands one past the end, and the unsigned subtraction
    // would wrap to a huge number; min turns that into 0. For the u16 row at is 7 after the flags,
    // "n" and "u16", and the archive has 9 bytes, which leaves the expected 2.
    EXPECT_EQ(b.size() - std::min(at, b.size()), c.value_bytes);
}

INSTANTIATE_TEST_SUITE_P(tags, archive_keyed_prefix, ::testing::ValuesIn(keyed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Peeking at the next key reads nothing: the values still read in order afterwards. Only keyed
// archives can tell; plain ones answer whether anything is left.
TEST(archive_keyed, nextKeyIsPeeksWithoutReading) {
    for (const uint8_t flags : {uint8_t(0x11), uint8_t(0x10), uint8_t(0x15)}) {
        // The expected answers are computed from the keyed bit, so one body covers archives with
        // and without stored names.
        const bool keyed = flags & archive_stream::flag_keyed;
        storage_ref storage(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
            w->write_section(0, "first");
            w->write_u8(0, "a", 1);
            w->write_u8(0, "b", 2);
        }
        const std::vector<uint8_t> b = contents(storage.get());
        ref_ptr<archive_stream> r = reader_over(b);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->next_key_is(0, "first")) << int(flags);
        // A wrong name is turned down only where names are stored. The plain archive says yes to
        // "first" and "second" alike, because all it can see is that data follows.
        EXPECT_EQ(r->next_key_is(0, "second"), !keyed) << int(flags);
        // Moves past the section's name to its first value. The result is only tested, and the
        // reads below go on with r itself.
        ASSERT_TRUE(r->open_section(0, "first"));
        EXPECT_EQ(r->next_key_is(0, "b"), !keyed);
        EXPECT_TRUE(r->next_key_is(0, "a"));
        // The stored name itself, twice over: peeking moves nothing.
        str_small name;
        // If the first round moved the reader, the second would no longer find "a". In a plain
        // archive both rounds return false and give an empty name.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(r->next_key_name(0, name), keyed) << int(flags);
            EXPECT_EQ(name.view(), keyed ? "a" : "") << int(flags);
        }
        uint8_t v = 0;
        EXPECT_TRUE(r->read_u8(0, "a", v));
        EXPECT_EQ(v, 1u);
        // The read has moved past "a", so the same peek now finds "b".
        EXPECT_EQ(r->next_key_name(0, name), keyed);
        EXPECT_EQ(name.view(), keyed ? "b" : "");
        EXPECT_TRUE(r->read_u8(0, "b", v));
        EXPECT_EQ(v, 2u);
        EXPECT_FALSE(r->next_key_is(0, "b")); // nothing left
        EXPECT_FALSE(r->next_key_name(0, name));
        // In a keyed archive name still held "b" before this call, so the empty text shows that a
        // peek with nothing left clears its output.
        EXPECT_EQ(name.view(), "");
        // Asking for "second" and for "b" too early did not count as mismatches; peeks leave the
        // counter alone.
        EXPECT_EQ(r->key_mismatches(), 0u);
        EXPECT_FALSE(r->failed());
    }
}

// The bytes are put together by hand and not by a writer, so the reader is held to a fixed layout
// and not merely to whatever the writer produces.
TEST(archive_layout, keyedSizedSectionsReadWithNamesAndFlagsBytes) {
    // flags 01, one section "params" {"health" fp32 100, "visual" stringz "npc"}.
    bytes_builder b;
    // The section's contents begin with a flags byte and the name of their own. The section is
    // opened below by that name with key 0, not with the number given here.
    b.u8(0x01).section(0x12345678, [](bytes_builder& s) {
        s.u8(0x01).str("params");
        s.str("health").str("fp32").f32(100.0f);
        s.str("visual").str("stringz").str("npc");
    });
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    // The fields are read through the returned stream and not through a, unlike in the peeking
    // test above.
    ref_ptr<archive_stream> sec = a->open_section(0, "params");
    ASSERT_TRUE(sec);
    float health = 0;
    str_shared visual;
    // Stored names that differ from the asked ones change nothing.
    const uint32_t mismatches = archive_key_mismatches();
    // The stored name is "health" but "hp" is requested. The value is taken by its position, so
    // the read succeeds and the difference only adds one to the mismatch count.
    EXPECT_TRUE(sec->read_fp32(0, "hp", health));
    // Other tests may have raised this count already, so only the increase since the saved value
    // is checked.
    EXPECT_EQ(archive_key_mismatches(), mismatches + 1);
    EXPECT_TRUE(sec->read_stringz(0, "visual", visual));
    EXPECT_EQ(health, 100.0f);
    EXPECT_STREQ(visual.c_str(), "npc");
    EXPECT_FALSE(sec->failed());
    // The outer archive holds nothing but the section, so no bytes may remain in it at the end.
    EXPECT_EQ(a->bytes_left(0), 0u);
}

} // namespace
