/*
 * Holds the body of the archive_round_trip test and the table of single values it runs: numbers,
 * flags, vectors, matrices and times. For each case and flag byte, the body writes the values plus
 * an end marker, releases the writer, and reads the copied bytes back with the case's check
 * function. The last tests cover the plain byte layout, a writer whose storage fails, and opening
 * an archive from a reader's current position.
 */
#include "core/archive/archive_stream.h"
#include "core/tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/log_recorder.h"

namespace archive_test {

// The round trip of every table of tags (the other archive tests instantiate it with theirs).
TEST_P(archive_round_trip, readsBackWhatWasWritten) {
    const tag_case& c = std::get<0>(GetParam());
    const uint8_t flags = std::get<1>(GetParam());
    // Declared outside the scope of the writer, because the bytes are needed after the writer is
    // gone.
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        ASSERT_TRUE(w);
        c.write(*w);
        // The marker follows the case's own values. A check that reads one byte too few or too
        // many gets something other than 0xE0D, even if its own values happened to look right.
        w->write_u32(0, "end", 0xE0D);
    } // releasing the writer finishes it (chunk and string table)
    ASSERT_FALSE(storage->failed());
    // reader_over is given just a pointer and a size, so this copy stays in scope for as long as
    // the reader does.
    const std::vector<uint8_t> bytes = contents(storage.get());
    ASSERT_FALSE(bytes.empty());
    // The first byte of an archive is its flags, and the reader learns the layout from it alone.
    EXPECT_EQ(bytes[0], flags);

    ref_ptr<archive_stream> r = reader_over(bytes);
    ASSERT_TRUE(r);
    // The counter belongs to no single archive, so its value before the check is the baseline and
    // not 0.
    const uint32_t mismatches = archive_key_mismatches();
    c.check(*r);
    uint32_t end = 0;
    EXPECT_TRUE(r->read_u32(0, "end", end));
    EXPECT_EQ(end, 0xE0Du) << "the values before it took the wrong number of bytes";
    // Nothing may remain behind the marker in stream 0, which is where the cases and the marker
    // are written.
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(archive_key_mismatches(), mismatches) << "keyed: the reader asks for other names or tags";
}

} // namespace archive_test

namespace {

using namespace archive_test;

// ---- round trip over the value tags ---------------------------------------------------------

const vec4f some_vec4{1.5f, -2.0f, 3.25f, 1e-3f};

// Each entry pairs a write function with the check that reads the same names in the same order.
// The variables in the checks mostly start at values unlike the expected ones, so an untouched
// output fails.
const tag_case value_cases[] = {
    {"bool", [](archive_stream& a) { a.write_bool(0, "on", true); },
     [](archive_stream& a) {
         bool v = false;
         EXPECT_TRUE(a.read_bool(0, "on", v));
         EXPECT_TRUE(v);
     }},
    {"bool8",
     [](archive_stream& a) {
         // A null name marks a flag as unused. Flag 1 is true but unnamed, so its value is lost on
         // purpose.
         const char* const names[8] = {"f0", nullptr, "f2", "f3", nullptr, nullptr, nullptr, "f7"};
         const bool values[8] = {true, true, false, true, true, false, false, true};
         a.write_bool8(0, names, values);
     },
     [](archive_stream& a) {
         // Flags 0 to 3 and 7 start as the opposite of what is expected. Flags 4 to 6 have no name
         // in the reader and start true; 5 and 6 were false in the writer, so staying true proves
         // they were not overwritten.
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
         // The values for u8, u16 and u32 have their top bit set, which would expose a sign
         // extension on the way.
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
         // Compared exactly: an fp32 is stored in full, unlike the quantised kinds below.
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
         EXPECT_TRUE(a.read_fp32_q8(0, "q", v, 0.0f, 10.0f));
         // 5 in the range 0 to 10 is 0.5 * 255 = 127.5, which rounds up to 128. Reading gives 128
         // / 255 * 10, about 5.02, so callers must accept an error of up to half a step. The range
         // is not stored, so both sides have to pass the same one.
         EXPECT_FLOAT_EQ(v, 1280.0f / 255.0f); // stored as 128
     }},
    {"fp32_q16", [](archive_stream& a) { a.write_fp32_q16(0, "q", 40.0f, -32.0f, 32.0f); },
     [](archive_stream& a) {
         float v = 0;
         EXPECT_TRUE(a.read_fp32_q16(0, "q", v, -32.0f, 32.0f));
         // 40 lies above the range and comes back as its upper end, 32, instead of wrapping round.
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
         // The highest and lowest bits are set in all three widths, so a value cut to a smaller
         // type would lose one.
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
         // Includes both limits of a signed 16-bit number.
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
         // The last component is the one mostly checked: it is wrong if too few components were
         // read or if they were shifted.
         EXPECT_EQ(v2.y, 2);
         EXPECT_EQ(v3.z, 5);
         // Compares all four floats bit by bit, including 1e-3f, which has no exact binary form.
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
         for (int r = 0; r < 4; ++r)
             for (int c = 0; c < 4; ++c)
                 m.m[r][c] = float(r * 10 + c + 1);
         // The fourth column written from is 4, 14, 24, 34, which is not what a pose has there, so
         // the check can tell a restored column from a stored one.
         a.write_pose(0, "pose", m);
     },
     [](archive_stream& a) {
         matrix m;
         // Fills the target with a pattern first, so an element that read_pose does not set keeps
         // a value no check expects.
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
         // All twelve elements are stored for this type. The last one is (2 * 4 + 3) * 0.5 = 5.5,
         // and multiples of a half are exact in a float.
         EXPECT_TRUE(a.read_pose_43T(0, "m", m));
         EXPECT_EQ(m.m[2][3], 5.5f);
         EXPECT_EQ(m.m[0][1], 0.5f);
     }},
    {"time_values",
     [](archive_stream& a) {
         // The last argument is the clock at the time of saving. 400 at clock 1000 is an age of
         // 600, and loading at clock 5000 gives 5000 - 600 = 4400.
         a.write_time_age(0, "seen", 400, 1000);
         // 0xFFFFFFFF and 0 are special values and not times, so they come back unchanged whatever
         // the clock.
         a.write_time_age(0, "never", 0xFFFFFFFF, 1000);
         a.write_time_age(0, "zero", 0, 1000);
         // A time ahead of the clock has a negative age. In 32 bits 1000 - 1001 wraps to
         // 0xFFFFFFFF, which is the "never" value, so times this close need separate treatment.
         a.write_time_age(0, "ahead1", 1001, 1000);
         a.write_time_age(0, "ahead2", 1002, 1000);
         a.write_time_age(0, "ahead5", 1005, 1000);
         // Here the remaining time is kept: 1500 - 1000 leaves 500, which becomes 5500 at clock
         // 5000.
         a.write_time_left(0, "due", 1500, 1000);
         a.write_time_left(0, "over", 900, 1000);
         a.write_time_left(0, "unset", 0, 1000);
     },
     [](archive_stream& a) {
         // over and unset get distinct start values because the reader leaves them alone; a caller
         // must therefore set its own default before read_time_left.
         uint32_t seen = 0, never = 0, zero = 1, due = 0, over = 77, unset = 88;
         uint32_t ahead1 = 0, ahead2 = 0, ahead5 = 0;
         // Loaded at a later clock: ages stay ages, times left stay times left.
         EXPECT_TRUE(a.read_time_age(0, "seen", seen, 5000));
         EXPECT_TRUE(a.read_time_age(0, "never", never, 5000));
         EXPECT_TRUE(a.read_time_age(0, "zero", zero, 5000));
         EXPECT_TRUE(a.read_time_age(0, "ahead1", ahead1, 5000));
         EXPECT_TRUE(a.read_time_age(0, "ahead2", ahead2, 5000));
         EXPECT_TRUE(a.read_time_age(0, "ahead5", ahead5, 5000));
         EXPECT_TRUE(a.read_time_left(0, "due", due, 5000));
         EXPECT_TRUE(a.read_time_left(0, "over", over, 5000));
         EXPECT_TRUE(a.read_time_left(0, "unset", unset, 5000));
         EXPECT_EQ(seen, 4400u);
         EXPECT_EQ(never, 0xFFFFFFFFu);
         EXPECT_EQ(zero, 0u);
         // Times still to come stay to come, never becoming "never" or "zero".
         EXPECT_EQ(ahead1, 5003u);
         EXPECT_EQ(ahead2, 5003u);
         EXPECT_EQ(ahead5, 5005u);
         EXPECT_EQ(due, 5500u);
         EXPECT_EQ(over, 77u);  // past times are left unchanged
         EXPECT_EQ(unset, 88u); // so is a stored 0
     }},
    {"flag_bytes",
     [](archive_stream& a) {
         // An entry without a name is left out entirely. In an unkeyed archive a stored 9 would be
         // read as "c" in place of 3.
         const archive_stream::flag_byte groups[8] = {{0, "a", 1}, {0, nullptr, 9}, {0, "c", 3}, {}, {}, {},
                                                      {},          {0, "h", 8}};
         a.write_flag_bytes(groups);
     },
     [](archive_stream& a) {
         uint8_t x = 0, y = 0, z = 0;
         // The group leaves no header of its own: its members are read one at a time as ordinary
         // u8 values.
         EXPECT_TRUE(a.read_u8(0, "a", x));
         EXPECT_TRUE(a.read_u8(0, "c", y));
         EXPECT_TRUE(a.read_u8(0, "h", z));
         EXPECT_EQ(x, 1);
         EXPECT_EQ(y, 3);
         EXPECT_EQ(z, 8);
     }},
};

// 17 cases times six flag bytes give 102 tests, and a failing one is named by its case and flags,
// such as fp32_q8_30.
INSTANTIATE_TEST_SUITE_P(value_tags, archive_round_trip,
                         ::testing::Combine(::testing::ValuesIn(value_cases), round_trip_flags()),
                         round_trip_name);

// ---- plain layout, failing storage, opening -------------------------------------------------

TEST(archive_layout, systemWriterStoresOnlyTheValueBytes) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
        w->write_fp32(0, "health", 100.0f);
        w->write_stringz(0, "visual", "npc");
    }
    // After the flags byte comes 100.0f, which is 0x42C80000 with its low byte first, and then the
    // text with its terminator. No name, tag or length is stored, so the reader must know the
    // types in advance.
    const std::vector<uint8_t> expect = {0x10, 0x00, 0x00, 0xC8, 0x42, 0x6E, 0x70, 0x63, 0x00};
    EXPECT_EQ(contents(storage.get()), expect);
}

TEST(archive_writer, storageThatCannotGrowTurnsTheWriterFailed) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
    w->write_u32(0, "a", 1);
    // Establishes that an ordinary write works, so the failure seen later comes from the
    // reservation.
    EXPECT_FALSE(w->failed());
    test_support::log_recorder rec;
    storage->wb.reserve_cold(0xFFFFFFF0u, false, false); // no block that large exists
    // The writer has written nothing since the reservation. It reports the state of its storage,
    // so failed() can change between two writes.
    EXPECT_TRUE(w->failed());
}

TEST(archive_open, noReaderGivesNoArchive) {
    // An empty reader handle gives an empty archive handle, which callers have to test before use.
    EXPECT_FALSE(archive_open({}));
    // The 0xFF lies before the start position. Taken from position 1, 0x10 is the flags byte and
    // 05 00 is the u16 5.
    const uint8_t bytes[] = {0xFF, 0x10, 0x05, 0x00};
    ref_ptr<memory_reader> r(memory_reader::create_view(bytes, 4));
    r->pos = 1; // the archive starts at the reader's position
    ref_ptr<archive_stream> a = archive_open(r);
    ASSERT_TRUE(a);
    uint16_t v = 0;
    EXPECT_TRUE(a->read_u16(0, "v", v));
    EXPECT_EQ(v, 5);
}

} // namespace
