/*
 * Exercises the binary archive reader and writer through in-memory buffers. One table of write and
 * check pairs runs under several flag bytes to show that what is written reads back, and a second
 * table pins the key texts and byte counts that a keyed writer stores. Further tests compare or
 * read hand-built bytes for exact layouts, string tables, memory archives and damaged input. Data
 * normally goes from a writer into storage, is copied out after the writer has been released, and
 * is then read through a new archive over the copy. Values must be read in the order they were
 * written, because stored names are compared but not searched.
 */
#include "core/archive/archive_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/log_recorder.h"
#include "core/containers/str_small.h"
#include "core/crc/crc32.h"

namespace {

// Hand-made archive bytes for the layouts no writer produces and for damaged input.
struct bytes_builder {
    // The archive bytes so far. Tests pass this vector to a reader by pointer, so it is kept in a
    // local that outlives the reader.
    std::vector<uint8_t> b;
    bytes_builder& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Copies the value's memory as it stands, so the bytes come out in the machine's own order. On
    // a little-endian machine u16(5) adds 05 00.
    bytes_builder& u16(uint16_t v) { return raw(&v, 2); }
    bytes_builder& u32(uint32_t v) { return raw(&v, 4); }
    bytes_builder& f32(float v) { return raw(&v, 4); }
    // The + 1 takes the terminating zero along, so "npc" adds four bytes.
    bytes_builder& str(const char* s) { return raw(s, std::strlen(s) + 1); }
    bytes_builder& raw(const void* p, size_t n) {
        const uint8_t* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    // A sized section: u32 id, u32 size, then what fill adds.
    bytes_builder& section(uint32_t id, const std::function<void(bytes_builder&)>& fill) {
        // The size is not known until fill has run, so a zero is written first and patched
        // afterwards. Nested calls work because an inner section has its own size patched before
        // the outer one is measured.
        u32(id);
        // An index rather than a pointer, because fill can make the vector reallocate and a
        // pointer to the size field would then dangle.
        const size_t at = b.size();
        u32(0);
        fill(*this);
        // Counts only what fill added. With one flags byte before the section, at is 5; after the
        // size field b has 9 bytes, a u16 makes it 11, and 11 - 5 - 4 gives 2.
        const uint32_t n = uint32_t(b.size() - at - 4);
        std::memcpy(&b[at], &n, 4);
        return *this;
    }
};

// The archive receives a bare pointer and length with an empty first argument, so nothing here
// keeps the vector alive; each caller holds it in a local declared before the archive.
ref_ptr<archive_stream> reader_over(const std::vector<uint8_t>& bytes) {
    return archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
}

// Returns a copy that no longer depends on the storage. Call it after the writer's scope has
// closed, or whatever the writer adds when it is released will be missing.
std::vector<uint8_t> contents(const storage_data_t* s) {
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

// A substring match over the recorded lines. The recorder has to be constructed before the call
// whose message is expected.
bool logged(test_support::log_recorder& rec, const char* part) {
    for (const std::string& l : rec.lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Stands in for a model's name lookup: "bone_b" gives 7 and any other name gives 0xFFFF. The
// context pointer is ignored, so the tests pass nullptr.
uint16_t resolve_bone(void*, const str_shared& name) {
    return std::strcmp(name.c_str(), "bone_b") == 0 ? 7 : 0xFFFF;
}

// ---- round trip over every tag --------------------------------------------------------------

struct tag_case {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // Both members are plain function pointers, so the lambdas in the table cannot capture.
    // Anything that write and check share has to be static or at namespace scope.
    void (*write)(archive_stream& a);
    void (*check)(archive_stream& a);
};

// Used by the writer and again by the check, which compares with memcmp. The floats must therefore
// come back bit for bit, including 1e-3f, which binary floats can only approximate.
const vec4f some_vec4{1.5f, -2.0f, 3.25f, 1e-3f};

// Each check must consume exactly what its write produced, in the same order, because the test
// reads an end marker right after it. Names must agree too, or the keyed runs report mismatches.
const tag_case tag_cases[] = {
    {"bool", [](archive_stream& a) { a.write_bool(0, "on", true); },
     [](archive_stream& a) {
         // Outputs start at a value other than the expected one, so a read that returns true
         // without storing anything is noticed.
         bool v = false;
         EXPECT_TRUE(a.read_bool(0, "on", v));
         EXPECT_TRUE(v);
     }},
    {"bool8",
     [](archive_stream& a) {
         // Slot 1 is true but has no name, while the reader asks for it as "f1" and must get
         // false. Slot 0 has the same name on both sides, since that is the name a keyed archive
         // stores for the group.
         const char* const names[8] = {"f0", nullptr, "f2", "f3", nullptr, nullptr, nullptr, "f7"};
         const bool values[8] = {true, true, false, true, true, false, false, true};
         a.write_bool8(0, names, values);
     },
     [](archive_stream& a) {
         // Slots 0 to 3 and 7 start at the opposite of the expected result. Slots 4 to 6 start
         // true and must stay true, even though the writer passed false for slots 5 and 6.
         bool f[8] = {false, true, true, false, true, true, true, false};
         const char* const names[8] = {"f0", "f1", "f2", "f3", nullptr, nullptr, nullptr, "f7"};
         bool* const outs[8] = {&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]};
         EXPECT_TRUE(a.read_bool8(0, names, outs));
         // An unnamed writer flag is not stored; unnamed reader flags keep their values.
         EXPECT_TRUE(f[0]);
         EXPECT_FALSE(f[1]);
         EXPECT_FALSE(f[2]);
         EXPECT_TRUE(f[3]);
         EXPECT_TRUE(f[4] && f[5] && f[6]);
         EXPECT_TRUE(f[7]);
     }},
    {"u8", [](archive_stream& a) { a.write_u8(0, "b", 0xFE); },
     [](archive_stream& a) {
         uint8_t v = 0;
         EXPECT_TRUE(a.read_u8(0, "b", v));
         EXPECT_EQ(v, 0xFE);
     }},
    {"u16", [](archive_stream& a) { a.write_u16(0, "w", 0xBEEF); },
     [](archive_stream& a) {
         uint16_t v = 0;
         EXPECT_TRUE(a.read_u16(0, "w", v));
         EXPECT_EQ(v, 0xBEEF);
     }},
    {"u32", [](archive_stream& a) { a.write_u32(0, "d", 0xDEADBEEF); },
     [](archive_stream& a) {
         uint32_t v = 0;
         EXPECT_TRUE(a.read_u32(0, "d", v));
         EXPECT_EQ(v, 0xDEADBEEFu);
     }},
    {"s32", [](archive_stream& a) { a.write_s32(0, "i", -123456); },
     [](archive_stream& a) {
         int32_t v = 0;
         EXPECT_TRUE(a.read_s32(0, "i", v));
         EXPECT_EQ(v, -123456);
     }},
    {"fp32", [](archive_stream& a) { a.write_fp32(0, "health", 100.0f); },
     [](archive_stream& a) {
         float v = 0;
         EXPECT_TRUE(a.read_fp32(0, "health", v));
         EXPECT_EQ(v, 100.0f);
     }},
    {"angle", [](archive_stream& a) { a.write_angle(0, "yaw", -1.25f); },
     [](archive_stream& a) {
         float v = 0;
         EXPECT_TRUE(a.read_angle(0, "yaw", v));
         EXPECT_EQ(v, -1.25f);
     }},
    {"fp32_q8", [](archive_stream& a) { a.write_fp32_q8(0, "q", 5.0f, 0.0f, 10.0f); },
     [](archive_stream& a) {
         float v = 0;
         // The stored byte carries no range, so the reader has to pass the same bounds as the
         // writer; other bounds would give another value without any error.
         EXPECT_TRUE(a.read_fp32_q8(0, "q", v, 0.0f, 10.0f));
         // 5 in the range 0 to 10 scales to 127.5 of 255 and is stored as 128. Reading gives 128 /
         // 255 * 10, about 5.02, so a quantised value does not return exactly.
         EXPECT_FLOAT_EQ(v, 1280.0f / 255.0f); // stored as 128
     }},
    {"fp32_q16", [](archive_stream& a) { a.write_fp32_q16(0, "q", 40.0f, -32.0f, 32.0f); },
     [](archive_stream& a) {
         float v = 0;
         EXPECT_TRUE(a.read_fp32_q16(0, "q", v, -32.0f, 32.0f));
         EXPECT_FLOAT_EQ(v, 32.0f); // clamped to the range before quantising
     }},
    {"color_u32", [](archive_stream& a) { a.write_color(0, "c", 0x80FF4020); },
     [](archive_stream& a) {
         uint32_t v = 0;
         EXPECT_TRUE(a.read_color(0, "c", v));
         EXPECT_EQ(v, 0x80FF4020u);
     }},
    {"flags",
     [](archive_stream& a) {
         a.write_flags8(0, "f8", 0xA5);
         a.write_flags16(0, "f16", 0x8001);
         a.write_flags32(0, "f32", 0x80000001u);
     },
     [](archive_stream& a) {
         uint8_t f8 = 0;
         uint16_t f16 = 0;
         uint32_t f32 = 0;
         EXPECT_TRUE(a.read_flags8(0, "f8", f8));
         EXPECT_TRUE(a.read_flags16(0, "f16", f16));
         EXPECT_TRUE(a.read_flags32(0, "f32", f32));
         EXPECT_EQ(f8, 0xA5);
         EXPECT_EQ(f16, 0x8001);
         EXPECT_EQ(f32, 0x80000001u);
     }},
    {"vectors",
     [](archive_stream& a) {
         a.write_vec2f(0, "v2", {1, 2});
         a.write_vec3f(0, "v3", {3, 4, 5});
         a.write_vec4f(0, "v4", some_vec4);
         a.write_color_vec4f(0, "cv", {0.25f, 0.5f, 0.75f, 1});
         a.write_vec3i(0, "i3", {-1, 2, -3});
         a.write_vec4i(0, "i4", {4, -5, 6, -7});
         // Includes both ends of the int16_t range and a negative last component, so losing the
         // sign or the width would show.
         a.write_vec4s16(0, "s4", {-32768, 32767, 0, -1});
         a.write_ang2f(0, "a2", {0.1f, 0.2f});
         a.write_ang3f(0, "a3", {0.3f, 0.4f, 0.5f});
     },
     [](archive_stream& a) {
         vec2f v2{};
         vec3f v3{};
         vec4f v4{}, cv{};
         vec3i i3{};
         vec4i i4{};
         vec4s16 s4{};
         ang2f a2{};
         ang3f a3{};
         EXPECT_TRUE(a.read_vec2f(0, "v2", v2));
         EXPECT_TRUE(a.read_vec3f(0, "v3", v3));
         EXPECT_TRUE(a.read_vec4f(0, "v4", v4));
         EXPECT_TRUE(a.read_color_vec4f(0, "cv", cv));
         EXPECT_TRUE(a.read_vec3i(0, "i3", i3));
         EXPECT_TRUE(a.read_vec4i(0, "i4", i4));
         EXPECT_TRUE(a.read_vec4s16(0, "s4", s4));
         EXPECT_TRUE(a.read_ang2f(0, "a2", a2));
         EXPECT_TRUE(a.read_ang3f(0, "a3", a3));
         // Most checks look at the last component, because a component of the wrong size earlier
         // on would shift it.
         EXPECT_EQ(v2.y, 2);
         EXPECT_EQ(v3.z, 5);
         EXPECT_EQ(std::memcmp(&v4, &some_vec4, sizeof(v4)), 0);
         EXPECT_EQ(cv.z, 0.75f);
         EXPECT_EQ(i3.z, -3);
         EXPECT_EQ(i4.w, -7);
         EXPECT_EQ(s4.x, -32768);
         EXPECT_EQ(s4.w, -1);
         EXPECT_EQ(a2.yaw, 0.2f);
         EXPECT_EQ(a3.roll, 0.5f);
     }},
    {"pose_matrix",
     [](archive_stream& a) {
         matrix m;
         // The fourth column gets 4, 14, 24 and 34, which differ from the 0, 0, 0, 1 that the
         // check expects, so a writer that stored the column would be caught.
         for (int r = 0; r < 4; ++r)
             for (int c = 0; c < 4; ++c)
                 m.m[r][c] = float(r * 10 + c + 1);
         a.write_pose(0, "pose", m);
     },
     [](archive_stream& a) {
         matrix m;
         // Fills the cells with a huge float, about 3.4e38, so a cell that the reader forgets to
         // set cannot pass as 0 or 1.
         std::memset(&m, 0x7F, sizeof(m));
         EXPECT_TRUE(a.read_pose(0, "pose", m));
         for (int r = 0; r < 4; ++r) {
             for (int c = 0; c < 3; ++c)
                 EXPECT_EQ(m.m[r][c], float(r * 10 + c + 1));
             EXPECT_EQ(m.m[r][3], r == 3 ? 1.0f : 0.0f); // fourth column restored, not stored
         }
     }},
    {"pose_matrix_43T",
     [](archive_stream& a) {
         matrix_43T m;
         for (int r = 0; r < 3; ++r)
             for (int c = 0; c < 4; ++c)
                 m.m[r][c] = float(r * 4 + c) * 0.5f;
         a.write_pose_43T(0, "m", m);
     },
     [](archive_stream& a) {
         matrix_43T m{};
         EXPECT_TRUE(a.read_pose_43T(0, "m", m));
         // Cell [2][3] is (2 * 4 + 3) * 0.5 = 5.5, the last of the twelve. Cell [0][1] below is
         // 0.5 and would be 2.0 if rows and columns were swapped.
         EXPECT_EQ(m.m[2][3], 5.5f);
         EXPECT_EQ(m.m[0][1], 0.5f);
     }},
    {"stringz",
     [](archive_stream& a) {
         a.write_stringz(0, "visual", "npc");
         a.write_stringz(0, "empty", str_shared());
         a.write_stringz(0, "small", "a text longer than the thirty-two inline bytes");
     },
     [](archive_stream& a) {
         str_shared s, e;
         // The text read into this one has 46 characters, so it covers the case that does not fit
         // in thirty-two inline bytes.
         str_small small;
         // The 5 is supplied by the reader and is not in the archive; s.tag() returns it below.
         EXPECT_TRUE(a.read_stringz(0, "visual", s, 5));
         EXPECT_TRUE(a.read_stringz(0, "empty", e));
         EXPECT_TRUE(a.read_stringz(0, "small", small));
         EXPECT_STREQ(s.c_str(), "npc");
         EXPECT_EQ(s.tag(), 5);
         // A null handle comes back as the shared empty string, not as null.
         EXPECT_FALSE(e.is_null());
         EXPECT_TRUE(e.empty());
         EXPECT_EQ(small.view(), "a text longer than the thirty-two inline bytes");
     }},
    {"stringcrc",
     [](archive_stream& a) {
         // Static, so the string is still held after this lambda returns. The archive stores only
         // a CRC, and the reader can turn that back into text only while the string is interned.
         static str_shared kept("kept in the pool");
         a.write_stringz(2, "crc", kept); // key bit 1 stores the CRC whatever the flags
         a.write_stringcrc(0, "crc2", kept);
     },
     [](archive_stream& a) {
         str_shared s, t;
         // In an archive without keys nothing in the bytes marks the value as a CRC, so the reader
         // must set the same key bit as the writer.
         EXPECT_TRUE(a.read_stringz(2, "crc", s));
         EXPECT_TRUE(a.read_stringcrc(0, "crc2", t));
         EXPECT_STREQ(s.c_str(), "kept in the pool");
         EXPECT_EQ(s, t);
     }},
    {"string_kinds",
     [](archive_stream& a) {
         // Runs up to count instead of listing the kinds, so a kind added to the enum is covered
         // without a change here. The check rebuilds the same texts, "res_0", "res_1" and so on.
         for (uint32_t k = 0; k < uint32_t(archive_string_kind::count); ++k) {
             char text[32];
             std::snprintf(text, sizeof(text), "res_%u", k);
             a.write_tagged_string(0, "res", archive_string_kind(k), str_shared(text));
         }
     },
     [](archive_stream& a) {
         for (uint32_t k = 0; k < uint32_t(archive_string_kind::count); ++k) {
             char text[32];
             std::snprintf(text, sizeof(text), "res_%u", k);
             str_shared s;
             EXPECT_TRUE(a.read_tagged_string(0, "res", archive_string_kind(k), s)) << k;
             EXPECT_STREQ(s.c_str(), text) << archive_string_kind_tag(archive_string_kind(k));
         }
     }},
    {"choose_array",
     [](archive_stream& a) {
         u_vector<str_shared> v;
         v.push_back(str_shared("pistol"));
         // An empty entry in the middle must come back as an entry of its own; dropping it would
         // leave two strings.
         v.push_back(str_shared(""));
         v.push_back(str_shared("rifle"));
         a.write_choose_array(0, "choices", v);
     },
     [](archive_stream& a) {
         u_vector<str_shared> v;
         EXPECT_TRUE(a.read_choose_array(0, "choices", v));
         // Guards the indexing below. A failed ASSERT returns from this lambda only, so the test
         // body still goes on to its end marker checks.
         ASSERT_EQ(v.size(), 3u);
         EXPECT_STREQ(v[0].c_str(), "pistol");
         EXPECT_TRUE(v[1].empty());
         EXPECT_STREQ(v[2].c_str(), "rifle");
     }},
    {"name_ids",
     [](archive_stream& a) {
         // The name is stored as text, and the number is produced by the resolver when the value
         // is read.
         a.write_name_id(0, "bone", archive_string_kind::bone_id, str_shared("bone_b"));
         a.write_name_id(0, "missing", archive_string_kind::locator_id, str_shared("nowhere"));
     },
     [](archive_stream& a) {
         uint16_t id = 0, none = 0;
         EXPECT_TRUE(a.read_name_id(0, "bone", archive_string_kind::bone_id, id, resolve_bone, nullptr));
         // A name that the resolver does not know is not a read error: the call still returns true
         // and the id is 0xFFFF.
         EXPECT_TRUE(
             a.read_name_id(0, "missing", archive_string_kind::locator_id, none, resolve_bone, nullptr));
         EXPECT_EQ(id, 7);
         EXPECT_EQ(none, 0xFFFF);
     }},
    {"links",
     [](archive_stream& a) {
         a.write_entity_link(0, "target", 42);
         // 0xFFFF has to pass through like any other id and must not be treated as a failure.
         a.write_entity_link(0, "dead", 0xFFFF);
         a.write_cover_link(0, "cover", 9);
     },
     [](archive_stream& a) {
         uint16_t t = 0, d = 0, c = 0;
         EXPECT_TRUE(a.read_entity_link(0, "target", t));
         EXPECT_TRUE(a.read_entity_link(0, "dead", d));
         EXPECT_TRUE(a.read_cover_link(0, "cover", c));
         EXPECT_EQ(t, 42);
         EXPECT_EQ(d, 0xFFFF);
         EXPECT_EQ(c, 9);
     }},
    {"number_arrays",
     [](archive_stream& a) {
         const uint8_t bytes[5] = {1, 2, 3, 4, 5};
         a.write_u8_array(0, "u8s", bytes, 5);
         u_vector<uint16_t> w;
         w.push_back(7);
         w.push_back(65535);
         a.write_u16_array(0, "u16s", w);
         a.write_tex_frames(0, "frames", w);
         u_vector<uint32_t> d;
         d.push_back(0xCAFEBABE);
         a.write_u32_array(0, "u32v", d);
         const uint32_t fixed[3] = {10, 20, 30};
         // Must be read back through the buffer overload, and the vector above through the vector
         // overload, because the two store counts of different sizes.
         a.write_u32_array(0, "u32c", fixed, 3);
         u_vector<int32_t> s;
         s.push_back(-5);
         a.write_s32_array(0, s);
         u_vector<float> f;
         f.push_back(0.5f);
         f.push_back(-8.0f);
         a.write_fp32_array(0, "fs", f);
         // Takes the first two of the three values in fixed, so the check expects 20 as the last
         // key.
         a.write_sdata_key_array(0, "keys", fixed, 2);
         // An empty array still stores its count, so the reader has to read it to stay in step
         // with what follows.
         a.write_u16_array(0, "none", u_vector<uint16_t>());
     },
     [](archive_stream& a) {
         u_vector32<uint8_t> u8s;
         u_vector<uint16_t> u16s, frames, none;
         u_vector<uint32_t> u32v;
         // The buffer has room for four while three values are stored; count reports the stored
         // number, not the capacity.
         uint32_t fixed[4] = {}, count = 0;
         u_vector<int32_t> s;
         u_vector<float> f;
         u_vector32<uint32_t> keys;
         EXPECT_TRUE(a.read_u8_array(0, "u8s", u8s));
         EXPECT_TRUE(a.read_u16_array(0, "u16s", u16s));
         EXPECT_TRUE(a.read_tex_frames(0, "frames", frames));
         EXPECT_TRUE(a.read_u32_array(0, "u32v", u32v));
         EXPECT_TRUE(a.read_u32_array(0, "u32c", fixed, 4, count));
         EXPECT_TRUE(a.read_s32_array(0, s));
         EXPECT_TRUE(a.read_fp32_array(0, "fs", f));
         EXPECT_TRUE(a.read_sdata_key_array(0, "keys", keys));
         EXPECT_TRUE(a.read_u16_array(0, "none", none));
         ASSERT_EQ(u8s.size(), 5u);
         EXPECT_EQ(u8s[4], 5);
         ASSERT_EQ(u16s.size(), 2u);
         EXPECT_EQ(u16s[1], 65535);
         ASSERT_EQ(frames.size(), 2u);
         ASSERT_EQ(u32v.size(), 1u);
         EXPECT_EQ(u32v[0], 0xCAFEBABEu);
         EXPECT_EQ(count, 3u);
         EXPECT_EQ(fixed[2], 30u);
         ASSERT_EQ(s.size(), 1u);
         EXPECT_EQ(s[0], -5);
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(f[1], -8.0f);
         ASSERT_EQ(keys.size(), 2u);
         EXPECT_EQ(keys[1], 20u);
         EXPECT_TRUE(none.empty());
     }},
    {"str_array16",
     [](archive_stream& a) {
         u_vector<str_shared> v;
         v.push_back(str_shared("one"));
         // A null handle must keep its place in the array; it comes back as an empty string
         // between its neighbours.
         v.push_back(str_shared());
         v.push_back(str_shared("three"));
         a.write_str_array16(2, "names", v); // always text, whatever key bit 1 says
     },
     [](archive_stream& a) {
         u_vector<str_shared> v;
         EXPECT_TRUE(a.read_str_array16(2, "names", v));
         ASSERT_EQ(v.size(), 3u);
         EXPECT_STREQ(v[0].c_str(), "one");
         EXPECT_TRUE(v[1].empty());
         EXPECT_STREQ(v[2].c_str(), "three");
     }},
    {"time_values",
     [](archive_stream& a) {
         // Time 400 at clock 1000 is an age of 600. Read at clock 5000, that becomes 5000 - 600 =
         // 4400.
         a.write_time_age(0, "seen", 400, 1000);
         a.write_time_age(0, "never", 0xFFFFFFFF, 1000);
         // Shifted like the first value this would come back as 5000 - 1000 = 4000. The check
         // expects 0, so 0 keeps its value across the load, as 0xFFFFFFFF does.
         a.write_time_age(0, "zero", 0, 1000);
         // 1500 at clock 1000 leaves 500, which at clock 5000 becomes 5500.
         a.write_time_left(0, "due", 1500, 1000);
         a.write_time_left(0, "over", 900, 1000);
         a.write_time_left(0, "unset", 0, 1000);
     },
     [](archive_stream& a) {
         // over and unset start at odd values of their own, so that "left unchanged" can be told
         // from "set to 0" or "set to the clock".
         uint32_t seen = 0, never = 0, zero = 1, due = 0, over = 77, unset = 88;
         // Loaded at a later clock: ages stay ages, times left stay times left.
         EXPECT_TRUE(a.read_time_age(0, "seen", seen, 5000));
         EXPECT_TRUE(a.read_time_age(0, "never", never, 5000));
         EXPECT_TRUE(a.read_time_age(0, "zero", zero, 5000));
         EXPECT_TRUE(a.read_time_left(0, "due", due, 5000));
         EXPECT_TRUE(a.read_time_left(0, "over", over, 5000));
         EXPECT_TRUE(a.read_time_left(0, "unset", unset, 5000));
         EXPECT_EQ(seen, 4400u);
         EXPECT_EQ(never, 0xFFFFFFFFu);
         EXPECT_EQ(zero, 0u);
         EXPECT_EQ(due, 5500u);
         EXPECT_EQ(over, 77u);  // past times are left unchanged
         EXPECT_EQ(unset, 88u); // so is a stored 0
     }},
    {"inline_array",
     [](archive_stream& a) {
         // The writer states the count up front, and next() then hands out exactly that many
         // element streams before it returns null, which ends the loop.
         ref_ptr<archive_array> arr = a.open_inline_array(0, "recs", "rec_%04d", 3);
         ASSERT_TRUE(arr);
         for (uint32_t i = 0; archive_stream* e = arr->next(); ++i) {
             e->write_u32(0, "id", 100 + i);
             e->write_stringz(0, "label", i == 1 ? "middle" : "edge");
         }
         // An empty array still gives a valid handle, whose first next() is already null. Here a
         // null handle would mean that opening went wrong.
         ref_ptr<archive_array> empty = a.open_unkeyed_array(0, 0);
         ASSERT_TRUE(empty);
         EXPECT_EQ(empty->next(), nullptr);
     },
     [](archive_stream& a) {
         // The count argument matters only when writing: 0 is passed here, yet count() gives the 3
         // that was stored.
         ref_ptr<archive_array> arr = a.open_inline_array(0, "recs", "rec_%04d", 0);
         ASSERT_TRUE(arr);
         EXPECT_EQ(arr->count(), 3u);
         uint32_t n = 0;
         while (archive_stream* e = arr->next()) {
             uint32_t id = 0;
             str_shared label;
             EXPECT_TRUE(e->read_u32(0, "id", id));
             EXPECT_TRUE(e->read_stringz(0, "label", label));
             EXPECT_EQ(id, 100 + n);
             EXPECT_STREQ(label.c_str(), n == 1 ? "middle" : "edge");
             ++n;
         }
         EXPECT_EQ(n, 3u);
         ref_ptr<archive_array> empty = a.open_unkeyed_array(0);
         ASSERT_TRUE(empty);
         EXPECT_EQ(empty->count(), 0u);
     }},
    {"flag_bytes",
     [](archive_stream& a) {
         // Slot 1 has a value but no name, and the {} slots have no name either. Only "a", "c" and
         // "h" reach the archive, as plain u8 values, and the 9 is never stored.
         const archive_stream::flag_byte groups[8] = {{0, "a", 1}, {0, nullptr, 9}, {0, "c", 3}, {}, {}, {},
                                                      {},          {0, "h", 8}};
         a.write_flag_bytes(groups);
     },
     [](archive_stream& a) {
         uint8_t x = 0, y = 0, z = 0;
         EXPECT_TRUE(a.read_u8(0, "a", x));
         EXPECT_TRUE(a.read_u8(0, "c", y));
         EXPECT_TRUE(a.read_u8(0, "h", z));
         EXPECT_EQ(x, 1);
         EXPECT_EQ(y, 3);
         EXPECT_EQ(z, 8);
     }},
};

class archive_round_trip : public ::testing::TestWithParam<std::tuple<tag_case, uint8_t>> {};

TEST_P(archive_round_trip, readsBackWhatWasWritten) {
    const tag_case& c = std::get<0>(GetParam());
    // Bits used in these tests: 0x01 stores keys, 0x02 lengthens links, 0x04 adds a string table,
    // 0x08 makes the archive flat, 0x10 leaves out section sizes and 0x20 splits the data into
    // streams.
    const uint8_t flags = std::get<1>(GetParam());
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        ASSERT_TRUE(w);
        c.write(*w);
        // Written after the case's own values, so a check that reads too many or too few bytes is
        // caught even when its own comparisons pass.
        w->write_u32(0, "end", 0xE0D);
    } // releasing the writer finishes it (chunk and string table)
    ASSERT_FALSE(storage->failed());
    const std::vector<uint8_t> bytes = contents(storage.get());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], flags);

    ref_ptr<archive_stream> r = reader_over(bytes);
    ASSERT_TRUE(r);
    // The counter takes no archive and so covers them all. Tests compare it with an earlier
    // reading instead of expecting zero.
    const uint32_t mismatches = archive_key_mismatches();
    c.check(*r);
    uint32_t end = 0;
    EXPECT_TRUE(r->read_u32(0, "end", end));
    EXPECT_EQ(end, 0xE0Du) << "the values before it took the wrong number of bytes";
    // Key 0 means the first stream. In the chunked runs that is where the marker and the case's
    // values went, so nothing may remain there.
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(archive_key_mismatches(), mismatches) << "keyed: the reader asks for other names or tags";
}

// Joins the case name and the flag byte in hex, for example "bool_10" or "bool_34", which keeps
// the names of the combinations distinct.
std::string round_trip_name(const ::testing::TestParamInfo<std::tuple<tag_case, uint8_t>>& info) {
    char flags[8];
    std::snprintf(flags, sizeof(flags), "_%02X", std::get<1>(info.param));
    return std::string(std::get<0>(info.param).name) + flags;
}

// Unsized, string table, chunked, keyed, keyed with a table, chunked with a table.
INSTANTIATE_TEST_SUITE_P(tags, archive_round_trip,
                         ::testing::Combine(::testing::ValuesIn(tag_cases),
                                            ::testing::Values(uint8_t(0x10), uint8_t(0x14), uint8_t(0x30),
                                                              uint8_t(0x11), uint8_t(0x15), uint8_t(0x34))),
                         round_trip_name);

// ---- exact layouts --------------------------------------------------------------------------

// What a keyed writer stores before one value: (key name, tag) pairs with the exact tag texts, then
// the value's bytes. The round trips above only show that reader and writer agree with each other.
struct keyed_case {
    const char* name;
    void (*write)(archive_stream& a);
    // In stored order. A call that passes through a second tag has two pairs: write_flags8 stores
    // "n", "flags8" and then "n", "u8".
    std::vector<std::pair<const char*, const char*>> prefix;
    // Everything after the prefix, which takes in array counts and, for str_array16, the keys
    // stored before each string.
    uint32_t value_bytes;
};

// Only the key texts and the number of value bytes are checked, so the values themselves are
// arbitrary.
const keyed_case keyed_cases[] = {
    {"bool", [](archive_stream& a) { a.write_bool(0, "n", true); }, {{"n", "bool"}}, 1},
    {"bool8",
     [](archive_stream& a) {
         // Only the first name is stored as the key. "m" leaves no text behind, and both flags
         // share the single value byte.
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
    {"pose", [](archive_stream& a) { a.write_pose(0, "n", matrix::identity()); }, {{"n", "pose, matrix"}}, 48},
    {"pose_43T", [](archive_stream& a) { a.write_pose_43T(0, "n", matrix_43T{}); }, {{"n", "pose, matrix_43T"}}, 48},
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
         // Both strings go under one stringz tag and take four bytes together, so the array is
         // stored as one text and not as an element each.
         u_vector<str_shared> v;
         v.push_back(str_shared("a"));
         v.push_back(str_shared("b"));
         a.write_choose_array(0, "n", v);
     },
     {{"n", "choose_array, str_shared"}, {"n", "stringz"}},
     4},
    {"entity_link", [](archive_stream& a) { a.write_entity_link(0, "n", 3); }, {{"n", "entity_link, uobject_link"}}, 2},
    {"cover_link", [](archive_stream& a) { a.write_cover_link(0, "n", 3); }, {{"n", "cover_link, ucover_link"}}, 2},
    {"u8_array",
     [](archive_stream& a) {
         // The sums in the array cases are the count's size plus the elements' size: four bytes of
         // count and three of data here, two and two for the u16 vector that follows.
         const uint8_t b[3] = {1, 2, 3};
         a.write_u8_array(0, "n", b, 3);
     },
     {{"n", "u8_array"}},
     4 + 3},
    {"u16_array",
     [](archive_stream& a) {
         u_vector<uint16_t> v;
         v.push_back(1);
         a.write_u16_array(0, "n", v);
     },
     {{"n", "u16_array"}},
     2 + 2},
    {"tex_frames",
     [](archive_stream& a) {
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
         // One element takes 4 + 4 bytes here and 2 + 4 in the vector case above, under the same
         // "u32_array" tag, so the keys cannot tell the two layouts apart.
         const uint32_t v[1] = {1};
         a.write_u32_array(0, "n", v, 1);
     },
     {{"n", "u32_array"}},
     4 + 4},
    {"s32_array",
     [](archive_stream& a) {
         u_vector<int32_t> v;
         v.push_back(1);
         // The call takes no name; the writer stores the fixed name "bindings" instead.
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
         const uint32_t v[1] = {1};
         a.write_sdata_key_array(0, "n", v, 1);
     },
     {{"n", "sdata_key_array"}},
     4 + 4},
    {"str_array16",
     [](archive_stream& a) {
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

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// keyed_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const keyed_case& c, std::ostream* os) {
    *os << c.name;
}

class archive_keyed_prefix : public ::testing::TestWithParam<keyed_case> {};

TEST_P(archive_keyed_prefix, storesTheTagTextsBeforeTheValue) {
    const keyed_case& c = GetParam();
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        ASSERT_TRUE(w);
        c.write(*w);
    }
    const std::vector<uint8_t> b = contents(storage.get());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0], 0x11);
    // Starts behind the flags byte, at the first key text.
    size_t at = 1;
    // Returns the next zero-terminated text and moves at behind its terminator. The end of the
    // buffer also ends a text, so a missing terminator does not run past it.
    auto next_text = [&]() {
        const size_t start = at;
        while (at < b.size() && b[at])
            ++at;
        std::string t(b.begin() + long(start), b.begin() + long(at));
        ++at;
        return t;
    };
    for (const auto& [name, tag] : c.prefix) {
        // Name and tag are taken in separate statements because each call moves at forward, and
        // the name is stored first.
        EXPECT_EQ(next_text(), name);
        EXPECT_EQ(next_text(), tag);
    }
    // After a text without a terminator, at is one past b.size(). The min turns that into 0 bytes
    // left; without it the unsigned subtraction would wrap to a huge number.
    EXPECT_EQ(b.size() - std::min(at, b.size()), c.value_bytes);
}

INSTANTIATE_TEST_SUITE_P(tags, archive_keyed_prefix, ::testing::ValuesIn(keyed_cases),
                         [](const auto& info) { return std::string(info.param.name); });


TEST(archive_layout, systemWriterStoresOnlyTheValueBytes) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
        w->write_fp32(0, "health", 100.0f);
        w->write_stringz(0, "visual", "npc");
    }
    // The flags byte, then 100.0f, which is 0x42C80000 and is stored low byte first as 00 00 C8
    // 42, then "npc" with its zero. No names, tags or sizes lie between them.
    const std::vector<uint8_t> expect = {0x10, 0x00, 0x00, 0xC8, 0x42, 0x6E, 0x70, 0x63, 0x00};
    EXPECT_EQ(contents(storage.get()), expect);
}

TEST(archive_layout, keyedSizedSectionsReadWithNamesAndFlagsBytes) {
    // flags 01, one section "params" {"health" fp32 100, "visual" stringz "npc"}.
    bytes_builder b;
    // The open_section call below is not given this section id and must succeed all the same; it
    // is the name inside the section that is compared.
    b.u8(0x01).section(0x12345678, [](bytes_builder& s) {
        s.u8(0x01).str("params");
        s.str("health").str("fp32").f32(100.0f);
        s.str("visual").str("stringz").str("npc");
    });
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    ref_ptr<archive_stream> sec = a->open_section(0, "params");
    ASSERT_TRUE(sec);
    float health = 0;
    str_shared visual;
    // Stored names that differ from the asked ones change nothing.
    const uint32_t mismatches = archive_key_mismatches();
    // "health" is stored but "hp" is asked for. The value is still read, and the difference only
    // raises the mismatch counter by one.
    EXPECT_TRUE(sec->read_fp32(0, "hp", health));
    EXPECT_EQ(archive_key_mismatches(), mismatches + 1);
    EXPECT_TRUE(sec->read_stringz(0, "visual", visual));
    EXPECT_EQ(health, 100.0f);
    EXPECT_STREQ(visual.c_str(), "npc");
    EXPECT_FALSE(sec->failed());
    EXPECT_EQ(a->bytes_left(0), 0u);
}

TEST(archive_layout, keyedSizedArrayWalksNamedElementSections) {
    bytes_builder b;
    // The array's own key stands before the section. Inside come a flags byte, the name again, a
    // keyed count, and then one sized section for each element.
    b.u8(0x01).str("items").str("array").section(0, [](bytes_builder& s) {
        s.u8(0x01).str("items").str("count").str("u32").u32(2);
        for (uint32_t i = 0; i < 2; ++i)
            s.section(0, [i](bytes_builder& e) {
                // Gives "rec_0000" and "rec_0001", which is what the "rec_%04d" passed to
                // open_array below stands for.
                char name[16];
                std::snprintf(name, sizeof(name), "rec_%04u", i);
                e.u8(0x01).str(name).str("id").str("u16").u16(uint16_t(10 + i));
            });
    });
    b.str("after").str("u8").u8(99);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    ref_ptr<archive_array> arr = a->open_array(0, "items", "rec_%04d");
    ASSERT_TRUE(arr);
    EXPECT_TRUE(arr->has_element_names());
    std::vector<uint16_t> ids;
    while (archive_stream* e = arr->next()) {
        uint16_t id = 0;
        EXPECT_TRUE(e->read_u16(0, "id", id));
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{10, 11}));
    // Read through the root archive, so the result is right only if the root has moved past the
    // whole array and its element sections.
    uint8_t after = 0;
    EXPECT_TRUE(a->read_u8(0, "after", after));
    EXPECT_EQ(after, 99);
    EXPECT_FALSE(a->failed());
}

TEST(archive_layout, emptySizedSectionIsAbsentAndSkipsItsHeader) {
    bytes_builder b;
    b.u8(0x00).u32(5).u32(0).u32(0xABCD);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    // A null handle with failed() still false means that the section is absent. The damaged
    // sections in bad_cases return null as well, but they set failed().
    EXPECT_FALSE(a->open_section(0, "s"));
    // The four bytes left are the u32 after the section, so its eight header bytes were consumed
    // even though no section was opened.
    EXPECT_EQ(a->bytes_left(0), 4u);
    uint32_t v = 0;
    EXPECT_TRUE(a->read_u32(0, "v", v));
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_FALSE(a->failed());
}

TEST(archive_layout, nothingButFlagsHasNoSectionsOrArrays) {
    const std::vector<uint8_t> bytes = {0x10};
    ref_ptr<archive_stream> a = reader_over(bytes);
    ASSERT_TRUE(a);
    // With no bytes left at all, the section counts as absent. A header that is only partly there
    // is an error, as the sectionHeaderCut case shows.
    EXPECT_FALSE(a->open_section(0, "s"));
    EXPECT_FALSE(a->open_array(0, "a", nullptr));
    EXPECT_FALSE(a->failed());
    // Flat archives have no section bytes: the archive is its own section.
    const std::vector<uint8_t> flat = {0x08};
    ref_ptr<archive_stream> f = reader_over(flat);
    ref_ptr<archive_stream> s = f->open_section(0, "s");
    // The same object is returned, so reading through s also moves f.
    EXPECT_EQ(s.get(), f.get());
}

TEST(archive_layout, chunkedWithoutChunkHeaderPutsEverythingInStreamOne) {
    bytes_builder b;
    // The first u32 is not the chunk id, so it is not taken as a header and all eight bytes remain
    // data.
    b.u8(0x20).u32(0x01020304).u32(77);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    // The upper half of the key picks the stream: 2 there gives index 1, while 1, or 0 as in a
    // plain key, gives the first stream.
    const uint64_t stream1 = uint64_t(2) << 32;
    EXPECT_EQ(a->stream_index(stream1), 1u);
    EXPECT_EQ(a->stream_index(uint64_t(1) << 32), 0u);
    EXPECT_EQ(a->bytes_left(0), 0u);
    EXPECT_EQ(a->bytes_left(stream1), 8u);
    uint32_t x = 0, y = 0;
    EXPECT_TRUE(a->read_u32(stream1, "x", x));
    EXPECT_TRUE(a->read_u32(stream1, "y", y));
    EXPECT_EQ(x, 0x01020304u);
    EXPECT_EQ(y, 77u);
    // A stream-0 value comes from the empty first stream.
    uint32_t z = 5;
    // Running out of data makes the read return false and also overwrites the output, so z goes
    // from 5 to 0.
    EXPECT_FALSE(a->read_u32(0, "z", z));
    EXPECT_EQ(z, 0u);
}

TEST(archive_layout, chunkedArchiveSplitsItsStreams) {
    bytes_builder b;
    // The id is the CRC of the 12 characters without their terminator. The section's size marks
    // where stream 0 ends, and what follows it belongs to stream 1.
    b.u8(0x30).section(crc32("arch_chunk_0", 12), [](bytes_builder& s) { s.u16(11); });
    b.u16(22);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    uint16_t first = 0, second = 0;
    // The second stream is read first on purpose: each stream has its own position, so order
    // matters only within a stream.
    EXPECT_TRUE(a->read_u16(uint64_t(2) << 32, "b", second));
    EXPECT_TRUE(a->read_u16(0, "a", first));
    EXPECT_EQ(first, 11);
    EXPECT_EQ(second, 22);
}

TEST(archive_layout, stringTableIndicesAndSection) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x14);
        w->write_stringz(0, "x", "a");
        w->write_stringz(0, "y", "b");
        w->write_stringz(0, "z", "a");
    }
    bytes_builder expect;
    // Equal texts share an index, so "a", "b", "a" become 0, 1, 0 in the data section. The table
    // section then holds the count 2 and each text once, in order of first use.
    expect.u8(0x14).section(1, [](bytes_builder& s) { s.u32(0).u32(1).u32(0); });
    expect.section(2, [](bytes_builder& s) { s.u32(2).str("a").str("b"); });
    EXPECT_EQ(contents(storage.get()), expect.b);
}

TEST(archive_layout, damagedStringTableFallsBackToText) {
    bytes_builder b;
    b.u8(0x04).section(1, [](bytes_builder& s) { s.u32(0); });
    b.section(3, [](bytes_builder& s) { s.u32(1).str("a"); }); // not the table id
    // Created before the reader, because the message about the table is logged while the archive
    // is being opened.
    test_support::log_recorder rec;
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    // The flag is cleared in the archive itself, and the read below therefore expects text instead
    // of an index.
    EXPECT_EQ(a->flags() & archive_stream::flag_string_table, 0);
    EXPECT_EQ(a->string_table(), nullptr);
    str_shared s;
    EXPECT_TRUE(a->read_stringz(0, "s", s)); // the data section id read as text
    // The first bytes after the flags are the id 01 00 00 00. As text they make one character,
    // 0x01, and its terminator.
    EXPECT_STREQ(s.c_str(), "\x01");
    EXPECT_TRUE(logged(rec, "string table"));
}

TEST(archive_layout, longLinksSkipTheirExtraBytes) {
    bytes_builder b;
    // With bit 0x02 set, each link takes 18 bytes: the two-byte id and 16 more.
    b.u8(0x12).u16(5);
    for (int i = 0; i < 16; ++i)
        b.u8(0xEE);
    // The 16 extra bytes follow the 0xFFFF link as well, so the reader must skip them whatever the
    // id is.
    b.u16(0xFFFF);
    for (int i = 0; i < 16; ++i)
        b.u8(0xEE);
    b.u8(0x42);
    ref_ptr<archive_stream> a = reader_over(b.b);
    uint16_t live = 0, none = 0;
    uint8_t after = 0;
    EXPECT_TRUE(a->read_entity_link(0, "l", live));
    EXPECT_TRUE(a->read_cover_link(0, "c", none));
    // Filler bytes are 0xEE, so skipping too few would give 0xEE here instead of 0x42.
    EXPECT_TRUE(a->read_u8(0, "after", after));
    EXPECT_EQ(live, 5);
    EXPECT_EQ(none, 0xFFFF);
    EXPECT_EQ(after, 0x42);
}

TEST(archive_layout, crcOfAStringNeverInternedReadsAsNull) {
    // Kept as a plain char pointer and passed only to crc32. Building a str_shared from it would
    // intern the text and defeat the test.
    const char* text = "a text this process never interned 7f3e";
    bytes_builder b;
    b.u8(0x10).u32(crc32(text, std::strlen(text)));
    ref_ptr<archive_stream> a = reader_over(b.b);
    str_shared s("placeholder");
    // An unknown CRC is not a read error: the call returns true and replaces the placeholder with
    // a null handle.
    EXPECT_TRUE(a->read_stringz(2, "s", s));
    EXPECT_TRUE(s.is_null());
}

// ---- memory archives ------------------------------------------------------------------------

TEST(memory_archive, readBackAndRestartKeepTheStringTable) {
    ref_ptr<memory_archive> m = memory_archive::create(nullptr, true, 0x15); // keyed is forced off
    ASSERT_TRUE(m);
    EXPECT_EQ(m->flags(), 0x14);
    // Two rounds on one object, to show that it can go from writer to reader and back to writer.
    for (int round = 0; round < 2; ++round) {
        m->write_stringz(0, "a", "alpha");
        // The number differs in each round, 1234 and then 1235, so data left over from the first
        // round would be noticed.
        m->write_u32(0, "n", 1234u + uint32_t(round));
        m->write_stringz(0, "b", "beta");
        m->write_stringz(0, "c", "alpha");
        // Turns the same object into a reader over what it has just written. Writes belong before
        // this call, reads after it, and restart() makes it a writer again.
        ASSERT_TRUE(m->read_back());
        EXPECT_FALSE(m->is_writer());
        ASSERT_NE(m->string_table(), nullptr);
        // "alpha" is written twice but counted once. The size must still be 2 in the second round,
        // so the same texts do not pile up.
        EXPECT_EQ(m->string_table()->size(), 2u);
        str_shared a, b, c;
        uint32_t n = 0;
        EXPECT_TRUE(m->read_stringz(0, "a", a));
        EXPECT_TRUE(m->read_u32(0, "n", n));
        EXPECT_TRUE(m->read_stringz(0, "b", b));
        EXPECT_TRUE(m->read_stringz(0, "c", c));
        EXPECT_STREQ(a.c_str(), "alpha");
        EXPECT_EQ(n, 1234u + uint32_t(round));
        EXPECT_STREQ(b.c_str(), "beta");
        EXPECT_EQ(a, c);
        EXPECT_EQ(m->bytes_left(0), 0u);
        EXPECT_FALSE(m->failed());
        ASSERT_TRUE(m->restart());
        EXPECT_TRUE(m->is_writer());
    }
}

TEST(memory_archive, sharedStringTableStaysWithItsHolder) {
    ref_ptr<archive_string_table> table(new archive_string_table());
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x14, table.get());
        w->write_stringz(0, "a", "x");
        w->write_stringz(0, "b", "y");
        // The table cannot be handed over while the test still holds a reference to it, so the
        // result is null.
        EXPECT_FALSE(w->take_string_table()); // held by the caller too
    }
    // No data or table section: the caller keeps the strings.
    bytes_builder expect;
    // Nine bytes: the flags and two indices, without the section id and size that a writer with
    // its own table puts first. The texts are only in table.
    expect.u8(0x14).u32(0).u32(1);
    EXPECT_EQ(contents(storage.get()), expect.b);
    EXPECT_EQ(table->next_index(), 2u);
}

TEST(archive_writer, storageThatCannotGrowTurnsTheWriterFailed) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
    w->write_u32(0, "a", 1);
    EXPECT_FALSE(w->failed());
    test_support::log_recorder rec;
    storage->wb.reserve_cold(0xFFFFFFF0u, false, false); // no block that large exists
    // No write happens between the two checks, so failed() has to notice that the storage behind
    // the writer has failed.
    EXPECT_TRUE(w->failed());
}

// ---- bad input ------------------------------------------------------------------------------

struct bad_case {
    const char* name;
    // The whole archive, beginning with its flags byte; the emptyBuffer case lacks even that.
    std::vector<uint8_t> bytes;
    // Runs on the opened archive (null when refused); returns whether the damage was caught.
    bool (*probe)(archive_stream* a);
    // Decides what the test expects. refused: no archive, and the probe is not run, so it can be
    // nullptr. failed: the archive opens, the probe returns true and failed() is set. fallback:
    // the same, but failed() stays false.
    enum { refused, failed, fallback } outcome; // fallback: read on as the format allows, logged
};

// Returned by value so that a table entry can chain calls and copy .b out before the temporary is
// destroyed.
bytes_builder start(uint8_t flags) {
    bytes_builder b;
    b.u8(flags);
    return b;
}

std::vector<uint8_t> string_table_with_bad_index() {
    bytes_builder b;
    // The table below has one string, so 0 is the only valid index and 5 lies outside it.
    b.u8(0x14).section(1, [](bytes_builder& s) { s.u32(5); });
    b.section(2, [](bytes_builder& s) { s.u32(1).str("only"); });
    return b.b;
}

std::vector<uint8_t> table_count_past_end() {
    bytes_builder b;
    b.u8(0x04).section(1, [](bytes_builder& s) { s.u32(0); });
    // Written by hand because section() would fill in the true size. The header claims 100 bytes
    // and 0xFFFFFF strings, while only one short text follows.
    b.u32(2).u32(100).u32(0xFFFFFF).u8('a').u8(0);
    return b.b;
}

std::vector<uint8_t> keyed_unknown_tag() {
    bytes_builder b;
    // The name matches and only the tag is wrong. A different name is merely counted, but a tag
    // text that is not known makes the read fail.
    b.u8(0x11).str("v").str("u33").u32(1);
    return b.b;
}

std::vector<uint8_t> subsection_unknown_flags() {
    bytes_builder b;
    // The root's flags are valid and the bad bit is in the section's own flags byte, so the
    // archive opens and the error appears in open_section.
    b.u8(0x00).section(0, [](bytes_builder& s) { s.u8(0x80).u32(1); });
    return b.b;
}

std::vector<uint8_t> nested_short_read() {
    bytes_builder b;
    // The section holds two bytes where the probe asks for four, so its size is right and only the
    // read inside it runs short.
    b.u8(0x00).section(0, [](bytes_builder& s) { s.u8(0x10).u16(1); });
    return b.b;
}

const bad_case bad_cases[] = {
    {"emptyBuffer", {}, nullptr, bad_case::refused},
    {"unknownFlagBits", {0xC0, 1, 2, 3}, nullptr, bad_case::refused},
    {"chunkSizePastTheEnd", start(0x20).u32(crc32("arch_chunk_0", 12)).u32(100).u32(1).b, nullptr,
     bad_case::refused},
    {"chunkHeaderCut", start(0x20).u32(crc32("arch_chunk_0", 12)).u16(1).b, nullptr, bad_case::refused},
    {"shortScalar", start(0x10).u16(7).b,
     [](archive_stream* a) {
         // Checks the rule for failed scalar reads: the result is false and the output becomes 0,
         // not the old 99 or a value made from the bytes that were there.
         uint32_t v = 99;
         return !a->read_u32(0, "v", v) && v == 0;
     },
     bad_case::failed},
    {"shortMatrix", start(0x10).f32(1).f32(2).b,
     [](archive_stream* a) {
         matrix m;
         // The second stored float is 2, yet m[0][1] must be 0. The cells tested have the values
         // of an identity matrix, so a short read must not leave part of the data behind.
         return !a->read_pose(0, "m", m) && m.m[0][0] == 1.0f && m.m[3][3] == 1.0f && m.m[0][1] == 0.0f;
     },
     bad_case::failed},
    {"textWithoutEnd", start(0x10).u8('a').u8('b').b,
     [](archive_stream* a) {
         str_shared s("x");
         return !a->read_stringz(0, "s", s) && s.empty();
     },
     bad_case::failed},
    {"stringIndexPastTable", string_table_with_bad_index(),
     [](archive_stream* a) {
         str_shared s("x");
         // Asks for the table first, to make sure that the index is at fault and the table itself
         // was accepted.
         return a->string_table() && !a->read_stringz(0, "s", s) && s.empty();
     },
     bad_case::failed},
    {"stringTableCountPastEnd", table_count_past_end(),
     [](archive_stream* a) { return a->string_table() == nullptr; }, bad_case::fallback},
    {"sectionSizePastTheEnd", start(0x00).u32(0).u32(1000).u8(0x10).u32(1).b,
     [](archive_stream* a) { return !a->open_section(0, "s"); }, bad_case::failed},
    {"sectionHeaderCut", start(0x00).u32(0).u16(3).b,
     [](archive_stream* a) { return !a->open_section(0, "s"); }, bad_case::failed},
    {"sectionFlagsUnknown", subsection_unknown_flags(),
     [](archive_stream* a) { return !a->open_section(0, "s"); }, bad_case::failed},
    {"shortReadInsideSection", nested_short_read(),
     [](archive_stream* a) {
         ref_ptr<archive_stream> s = a->open_section(0, "s");
         uint32_t v = 1;
         return s && !s->read_u32(0, "v", v) && v == 0; // the root turns failed too (checked below)
     },
     bad_case::failed},
    {"keyedUnknownTag", keyed_unknown_tag(),
     [](archive_stream* a) {
         uint32_t v = 9;
         return !a->read_u32(0, "v", v) && v == 0;
     },
     bad_case::failed},
    {"keyedNameWithoutEnd", start(0x11).u8('v').u8('x').b,
     [](archive_stream* a) {
         uint8_t v = 9;
         return !a->read_u8(0, "v", v) && v == 0;
     },
     bad_case::failed},
    {"byteArrayCountPastEnd", start(0x10).u32(0x7FFFFFFF).u8(1).b,
     [](archive_stream* a) {
         u_vector32<uint8_t> v;
         return !a->read_u8_array(0, "v", v) && v.empty();
     },
     bad_case::failed},
    {"wordArrayCountPastEnd", start(0x10).u16(3).u16(1).u16(2).b,
     [](archive_stream* a) {
         u_vector<uint16_t> v;
         // Two of the three announced values are present, but neither is kept.
         return !a->read_u16_array(0, "v", v) && v.empty();
     },
     bad_case::failed},
    {"countedArrayOverItsBuffer", start(0x10).u32(3).u32(1).u32(2).u32(3).b,
     [](archive_stream* a) {
         uint32_t buf[2] = {}, n = 9;
         // The archive itself is intact; only the caller's buffer is too small. The read fails
         // with n at 0, yet all three values are consumed, so whatever came next would still be
         // read from the right place.
         return !a->read_u32_array(0, "v", buf, 2, n) && n == 0 && a->bytes_left(0) == 0;
     },
     bad_case::failed},
    {"stringArrayCountPastEnd", start(0x10).u16(500).str("a").b,
     [](archive_stream* a) {
         u_vector<str_shared> v;
         return !a->read_str_array16(0, "v", v) && v.empty();
     },
     bad_case::failed},
    {"arrayCountPastEnd", start(0x10).u32(1000000).u8(1).b,
     [](archive_stream* a) { return !a->open_array(0, "a", nullptr); }, bad_case::failed},
    {"keySelectsMissingStream", start(0x20).u32(1).b,
     [](archive_stream* a) {
         uint32_t v = 5;
         // 4 in the upper half of the key selects a stream that this archive does not have; the
         // output still becomes 0.
         return !a->read_u32(uint64_t(4) << 32, "v", v) && v == 0;
     },
     bad_case::failed},
    {"longLinkCut", start(0x12).u16(3).u8(0).b,
     [](archive_stream* a) {
         uint16_t id = 0;
         // The id is complete, but only one of the 16 extra bytes is there, and that alone must
         // fail the read.
         return !a->read_entity_link(0, "l", id);
     },
     bad_case::failed},
};

class archive_bad_input : public ::testing::TestWithParam<bad_case> {};

TEST_P(archive_bad_input, isRefusedWithALogMessage) {
    const bad_case& c = GetParam();
    // An exact-size copy, so the sanitizers see any read past the end.
    std::vector<uint8_t> exact(c.bytes);
    // Must exist before the archive is created, because the refused cases log during that call.
    test_support::log_recorder rec;
    // For emptyBuffer the length is 0 and data() may be null, so the reader must look at the
    // length first.
    ref_ptr<archive_stream> a = archive_reader_create({}, exact.data(), uint32_t(exact.size()));
    if (c.outcome == bad_case::refused) {
        EXPECT_FALSE(a);
    } else {
        ASSERT_TRUE(a);
        EXPECT_TRUE(c.probe(a.get()));
        // Read after the probe, which is what triggers most of the failures. Fallback cases must
        // end with failed() still false.
        EXPECT_EQ(a->failed(), c.outcome == bad_case::failed);
    }
    // Checked for all three outcomes, so even a fallback that reads on must leave a message.
    EXPECT_TRUE(logged(rec, "archive_stream"));
}

INSTANTIATE_TEST_SUITE_P(cases, archive_bad_input, ::testing::ValuesIn(bad_cases),
                         [](const ::testing::TestParamInfo<bad_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(archive_bad_input, failureIsLoggedOncePerArchive) {
    // One byte follows the flags, so the first four-byte read already fails.
    const std::vector<uint8_t> bytes = {0x10, 1};
    test_support::log_recorder rec;
    ref_ptr<archive_stream> a = reader_over(bytes);
    uint32_t v;
    // All five reads fail, but only the first may log, so damaged data cannot flood the log.
    for (int i = 0; i < 5; ++i)
        a->read_u32(0, "v", v);
    size_t n = 0;
    for (const std::string& l : rec.lines())
        n += l.find("archive_stream") != std::string::npos;
    EXPECT_EQ(n, 1u);
}

TEST(archive_open, noReaderGivesNoArchive) {
    EXPECT_FALSE(archive_open({}));
    // The leading 0xFF has flag bits that make a reader refuse an archive, so opening works only
    // if it starts at the second byte.
    const uint8_t bytes[] = {0xFF, 0x10, 0x05, 0x00};
    ref_ptr<memory_reader> r(memory_reader::create_view(bytes, 4));
    // Moves past the 0xFF, so 0x10 becomes the flags byte and 05 00 the u16 value 5.
    r->pos = 1; // the archive starts at the reader's position
    ref_ptr<archive_stream> a = archive_open(r);
    ASSERT_TRUE(a);
    uint16_t v = 0;
    EXPECT_TRUE(a->read_u16(0, "v", v));
    EXPECT_EQ(v, 5);
}

} // namespace
