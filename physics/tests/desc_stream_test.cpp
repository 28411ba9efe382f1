/*
 * Tests the binary and memory description streams value by value: the stored bytes, the five-byte
 * stream header, reads past the end, element skipping, seeking, opening and writing. Most tests
 * build their input with write_stream, may cut or patch the bytes, and read them through the
 * reading helper or a stream opened by kind. Writer and reader each keep a status of their own.
 * For the reader, desc_status_end only says that the data is used up or no longer usable, while
 * failed() tells whether a read fell short or the data was refused. Tables of cases drive the byte
 * layouts and the short reads.
 */
#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/memory_desc_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/files/loose_file.h"
#include "testing/log_recorder.h"
#include "core/tests/vfs_fixture.h"
#include "core/vfs/vfs.h"

namespace {

using bytes = std::vector<uint8_t>;

// Everything a test writes goes through our own writer.
bytes write_stream(bool swapped, const std::function<void(desc_writer&)>& body,
                   uint32_t features = desc_features_written) {
    binary_desc_stream s;
    // The stream gets a reference of its own to the target, and this one keeps the target alive so
    // that its bytes can be copied out at the end.
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    // The features are part of the stream header, so they are set before writing begins.
    s.set_features(features);
    EXPECT_EQ(s.begin_write(ref_ptr<file_writer>(target.get()), swapped), 1);
    body(s);
    // The stream is a reader and a writer at once and has a status in each base, so the name has
    // to be qualified.
    EXPECT_EQ(s.desc_writer::status, desc_status_good);
    return bytes(target->bytes(), target->bytes() + target->length());
}

// The bytes after the five-byte stream header.
bytes body_of(const bytes& stream) {
    return bytes(stream.begin() + 5, stream.end());
}

// A stream over exactly these bytes (a heap copy of that size, so reading past it is caught).
struct reading {
    explicit reading(const bytes& b) : data(b) {
        // The block is a local of this constructor, but the bytes it points to are in data. The
        // open stream reads from them, so data must not be resized or replaced.
        desc_memory_block block{data.data(), uint32_t(data.size())};
        // The path opens no file while a block is given; it serves to name the source in log
        // lines.
        opened = s.open("content\\meshes\\test.pbi33x", false, &block);
    }
    // Declared before the stream and so destroyed after it: the stream never outlives the bytes it
    // reads.
    bytes data;
    binary_desc_stream s;
    int opened = 0;
};

std::string case_name(const char* n) {
    return n;
}

// ---- stream header ----------------------------------------------------------------------------

struct header_case {
    const char* name;
    bool swapped;
    int first_byte; // -1: as written
    bytes expected_header;
    bool expect_swap;
};
// GoogleTest finds this by argument lookup and prints the case by name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const header_case& c, std::ostream* os) {
    *os << c.name;
}

class desc_stream_header : public testing::TestWithParam<header_case> {};

// The header is an order byte, 1 for machine and 0 for reversed, and the features word in that
// same order. The features 0x1BDF are thus DF 1B 00 00 or 00 00 1B DF.
TEST_P(desc_stream_header, shouldCarryByteOrderAndFeatures) {
    const header_case& c = GetParam();
    bytes b = write_stream(c.swapped, [](desc_writer& w) { w.write_u32(0x01020304u, "value"); });
    ASSERT_EQ(b.size(), 9u);
    // Changed only after writing, so the rest of the stream stays in the order it was written in.
    if (c.first_byte >= 0) b[0] = uint8_t(c.first_byte);
    EXPECT_EQ(bytes(b.begin(), b.begin() + 5), c.expected_header);

    desc_memory_block block{b.data(), uint32_t(b.size())};
    // Asks for the swapping kind in every case; the kind reported by the opened reader shows what
    // the first byte decided.
    desc_reader* r = open_desc_file_stream(desc_kind_binary_swapped, "x", &block);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->features(), desc_features_written);
    EXPECT_EQ(r->kind(), c.expect_swap ? desc_kind_binary_swapped : desc_kind_binary);
    uint32_t v = 0;
    r->read_u32(v, "value");
    // An odd first byte reads as reversed data: what was written in machine order comes back turned.
    EXPECT_EQ(v, c.expect_swap == c.swapped ? 0x01020304u : 0x04030201u);
    delete r;
}

INSTANTIATE_TEST_SUITE_P(
    all, desc_stream_header,
    testing::Values(header_case{"machine_order", false, -1, {0x01, 0xDF, 0x1B, 0x00, 0x00}, false},
                    header_case{"reversed", true, -1, {0x00, 0x00, 0x00, 0x1B, 0xDF}, true},
                    header_case{"odd_first_byte", true, 7, {0x07, 0x00, 0x00, 0x1B, 0xDF}, true}),
    [](const testing::TestParamInfo<header_case>& i) { return case_name(i.param.name); });

TEST(desc_stream_header, shouldRefuseDataTooShortForTheHeader) {
    // An empty body leaves just the five header bytes, which makes every shorter length a cut
    // inside the header.
    const bytes full = write_stream(false, [](desc_writer&) {});
    for (size_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        test_support::log_recorder log;
        reading r(bytes(full.begin(), full.begin() + n));
        EXPECT_EQ(r.opened, 0);
        // A refused open must leave no source attached, and it accounts for exactly one log line.
        EXPECT_FALSE(r.s.has_source());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("too short for its stream header"), std::string::npos);
    }
    // A header and nothing else opens; the data is used up.
    reading r(full);
    EXPECT_EQ(r.opened, 1);
    // Being at the end is not a failure. The status says that nothing is left, and failed() stays
    // false until a read asks for more.
    EXPECT_EQ(r.s.desc_reader::status, desc_status_end);
    EXPECT_FALSE(r.s.failed());
}

// ---- value encoding ---------------------------------------------------------------------------

struct encoding_case {
    const char* name;
    std::function<void(desc_writer&)> write;
    // Expected bytes after the stream header, for a machine that stores the low byte first.
    bytes machine;
    bytes reversed;
};
void PrintTo(const encoding_case& c, std::ostream* os) {
    *os << c.name;
}

class desc_stream_encoding : public testing::TestWithParam<encoding_case> {};

// Writes the same value in both orders and compares only the body. These tables fix the file
// format, which a round trip could not do if writer and reader were wrong in the same way.
TEST_P(desc_stream_encoding, shouldStoreTheseBytes) {
    const encoding_case& c = GetParam();
    EXPECT_EQ(body_of(write_stream(false, c.write)), c.machine);
    EXPECT_EQ(body_of(write_stream(true, c.write)), c.reversed);
}

// The kind is stored in one byte, so 0x1FF is cut to 0xFF and the param takes five bytes. Only the
// float after it turns.
const desc_param param_1ff{0x1FF, 1.0f};

INSTANTIATE_TEST_SUITE_P(
    all, desc_stream_encoding,
    testing::Values(
        encoding_case{"bool_two_as_one", [](desc_writer& w) { w.write_bool(2, "b"); }, {0x01}, {0x01}},
        encoding_case{"u8", [](desc_writer& w) { w.write_u8(0xAB, "b"); }, {0xAB}, {0xAB}},
        encoding_case{"u16", [](desc_writer& w) { w.write_u16(0x1234, "v"); }, {0x34, 0x12}, {0x12, 0x34}},
        encoding_case{"s16", [](desc_writer& w) { w.write_s16(-2, "v"); }, {0xFE, 0xFF}, {0xFF, 0xFE}},
        encoding_case{"u32",
                      [](desc_writer& w) { w.write_u32(0x11223344u, "v"); },
                      {0x44, 0x33, 0x22, 0x11},
                      {0x11, 0x22, 0x33, 0x44}},
        encoding_case{"float_one",
                      [](desc_writer& w) { w.write_float(1.0f, "v"); },
                      {0x00, 0x00, 0x80, 0x3F},
                      {0x3F, 0x80, 0x00, 0x00}},
        encoding_case{"double_one",
                      [](desc_writer& w) { w.write_double(1.0, "v"); },
                      {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
                      {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        encoding_case{"u16_array",
                      [](desc_writer& w) {
                          // Array lengths are given in bytes, not elements: two 16-bit values make
                          // 4. Turning works on each element, so their order in the array stays.
                          const uint16_t a[2] = {1, 0x0203};
                          w.write_u16_array(a, 4, "a");
                      },
                      {0x01, 0x00, 0x03, 0x02},
                      {0x00, 0x01, 0x02, 0x03}},
        encoding_case{"raw_bytes_never_turn",
                      [](desc_writer& w) { w.write_bytes("abc", 3, "t"); },
                      {'a', 'b', 'c'},
                      {'a', 'b', 'c'}},
        encoding_case{"param",
                      [](desc_writer& w) { w.write_param(param_1ff, "p"); },
                      {0xFF, 0x00, 0x00, 0x80, 0x3F},
                      {0xFF, 0x3F, 0x80, 0x00, 0x00}},
        encoding_case{"quaternion_order",
                      [](desc_writer& w) {
                          // Stored as x, y, z, w: the 1.0 comes first and the 2.0 last. Reversing
                          // turns the bytes within each float and not the order of the four.
                          w.write_quat({1.0f, 0.0f, 0.0f, 2.0f}, "q");
                      },
                      {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40},
                      {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0}}),
    [](const testing::TestParamInfo<encoding_case>& i) { return case_name(i.param.name); });

TEST(desc_stream_encoding, shouldWriteAnElementHeaderOf69BytesWithItsNameUnturned) {
    // The 69 bytes are one for the type, four for the size and 64 for the name. Only the size
    // depends on the byte order: 0x0102 becomes 02 01 00 00 or 00 00 01 02.
    element_header h;
    h.type = 12;
    h.size = 0x0102;
    h.set_name("Shape_0");
    for (bool swapped : {false, true}) {
        const bytes b =
            body_of(write_stream(swapped, [&](desc_writer& w) { w.begin_element(h).end_element(); }));
        ASSERT_EQ(b.size(), 69u);
        EXPECT_EQ(b[0], 12);
        EXPECT_EQ(bytes(b.begin() + 1, b.begin() + 5), swapped ? bytes({0, 0, 1, 2}) : bytes({2, 1, 0, 0}));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[5])), "Shape_0");
        // The last byte of the name field: the space after a short name is filled with zeros.
        EXPECT_EQ(b[68], 0);
    }
}

// ---- round trip -------------------------------------------------------------------------------

class desc_stream_round_trip : public testing::TestWithParam<bool> {};

TEST_P(desc_stream_round_trip, shouldReadBackEveryValueInEitherByteOrder) {
    const bool swapped = GetParam();
    const uint16_t u16s[3] = {1, 0xFFFE, 0x8001};
    const uint32_t u32s[2] = {0xDEADBEEFu, 7};
    const float floats[3] = {-0.5f, 3.25e10f, 1e-30f};
    const double doubles[2] = {-1.0 / 3.0, 6.02e23};
    const uint8_t raw[5] = {9, 8, 7, 6, 5};
    matrix pose{};
    // Every element gets a different number, from 1 at [0][0] to 34 at [3][3], so a swapped row
    // and column or a shifted value cannot go unnoticed.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            pose.m[r][c] = float(r * 10 + c + 1);
    element_header h;
    h.type = 7;
    // An announced size need not match the payload. Nothing is skipped in this test, so 123 only
    // serves as a recognisable start for the element counter.
    h.size = 123;
    h.set_name("__templateShape_0");

    // The reads below must come in exactly this order and with the same lengths, as the stream
    // stores no types or field names.
    const bytes b = write_stream(swapped, [&](desc_writer& w) {
        w.write_bool(1, "b").write_bool(0, "b").write_u8(200, "u8").write_u16(0xBEEF, "u16");
        w.write_s16(-12345, "s16").write_u32(0x80000001u, "u32").write_float(-2.5f, "f");
        w.write_double(1e300, "d").write_flags(0x40u, "flags").write_enum(3u, "enum");
        w.write_u16_array(u16s, sizeof(u16s), "a").write_u32_array(u32s, sizeof(u32s), "a");
        w.write_float_array(floats, sizeof(floats), "a").write_double_array(doubles, sizeof(doubles), "a");
        w.write_u8_array(raw, sizeof(raw), "a").write_bytes(raw, 2, "raw");
        w.begin_element(h).write_vec3({1.5f, -2.0f, 3.0f}, "v").write_quat({0.1f, 0.2f, 0.3f, 0.9f}, "q");
        w.write_pose(pose, "pose")
            .write_param({4, -8.0f}, "p")
            .write_text("Model_3", 256, "name")
            .end_element();
    });

    reading rd(b);
    ASSERT_EQ(rd.opened, 1);
    EXPECT_EQ(rd.s.byte_swapped(), swapped);
    desc_reader& r = rd.s;
    // The bools start at 9, which is neither of the expected values, so a read that stored nothing
    // would show.
    uint32_t b1 = 9, b0 = 9, u32 = 0, flags = 0, en = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    int16_t s16 = 0;
    float f = 0;
    double d = 0;
    r.read_bool(b1, "b").read_bool(b0, "b").read_u8(u8, "u8").read_u16(u16, "u16");
    // The signed value is read through an unsigned reference of the same width. -12345 travels as
    // 0xCFC7 and is negative again when looked at as int16_t.
    r.read_u16(reinterpret_cast<uint16_t&>(s16), "s16").read_u32(u32, "u32").read_float(f, "f");
    r.read_double(d, "d").read_flags(flags, "flags").read_enum(en, "enum");
    EXPECT_EQ(b1, 1u);
    EXPECT_EQ(b0, 0u);
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(s16, -12345);
    EXPECT_EQ(u32, 0x80000001u);
    EXPECT_EQ(f, -2.5f);
    EXPECT_EQ(d, 1e300);
    EXPECT_EQ(flags, 0x40u);
    EXPECT_EQ(en, 3u);

    uint16_t u16s_in[3] = {};
    uint32_t u32s_in[2] = {};
    float floats_in[3] = {};
    double doubles_in[2] = {};
    uint8_t raw_in[5] = {}, two[2] = {};
    r.read_u16_array(u16s_in, sizeof(u16s_in), "a").read_u32_array(u32s_in, sizeof(u32s_in), "a");
    r.read_float_array(floats_in, sizeof(floats_in), "a")
        .read_double_array(doubles_in, sizeof(doubles_in), "a");
    r.read_u8_array(raw_in, sizeof(raw_in), "a").read_bytes(two, 2, "raw");
    EXPECT_EQ(0, std::memcmp(u16s_in, u16s, sizeof(u16s)));
    EXPECT_EQ(0, std::memcmp(u32s_in, u32s, sizeof(u32s)));
    EXPECT_EQ(0, std::memcmp(floats_in, floats, sizeof(floats)));
    EXPECT_EQ(0, std::memcmp(doubles_in, doubles, sizeof(doubles)));
    EXPECT_EQ(0, std::memcmp(raw_in, raw, sizeof(raw)));
    EXPECT_EQ(two[0], 9);
    EXPECT_EQ(two[1], 8);

    element_header hin;
    r.read_element_header(hin, "e");
    EXPECT_EQ(hin.type, 7u);
    EXPECT_EQ(hin.size, 123u);
    EXPECT_STREQ(hin.name, "__templateShape_0");
    // Reading a header sets the counter to the announced size, dropping what earlier reads had
    // added. Later reads add their own bytes to it.
    EXPECT_EQ(rd.s.element_counter(), 123u);

    vec3f v{};
    quatf q{};
    matrix pin;
    // Filled with -1 so that an element set to 0 can be told from one that was never touched. A
    // pose stores 12 floats, 48 bytes, and the fourth column is not among them.
    for (auto& row : pin.m)
        for (float& x : row)
            x = -1.0f;
    desc_param p;
    char name[256];
    r.read_vec3(v, "v")
        .read_quat(q, "q")
        .read_pose(pin, "pose")
        .read_param(p, "p")
        .read_text(name, 256, "name");
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, -2.0f);
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(q.x, 0.1f);
    EXPECT_EQ(q.w, 0.9f);
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(pin.m[row][c], pose.m[row][c]);
        EXPECT_EQ(pin.m[row][3], 0.0f) << "the fourth element of rows i, j, k is not stored";
    }
    EXPECT_EQ(pin.m[3][0], pose.m[3][0]);
    EXPECT_EQ(pin.m[3][2], pose.m[3][2]);
    EXPECT_EQ(pin.m[3][3], -1.0f) << "the translation's fourth element is left as it was";
    EXPECT_EQ(p.kind, 4u);
    EXPECT_EQ(p.value, -8.0f);
    EXPECT_STREQ(name, "Model_3");
    // Header 123, then vec3, quat, pose, param and the text field.
    EXPECT_EQ(rd.s.element_counter(), 123u + 12 + 16 + 48 + 5 + 256);

    // The last read took exactly the last bytes: they are good, and the data is used up.
    EXPECT_EQ(r.status, desc_status_end);
    EXPECT_FALSE(rd.s.failed());
    // The position counts from the first byte of the data, stream header included.
    EXPECT_EQ(rd.s.tell(), uint32_t(b.size()));
}

INSTANTIATE_TEST_SUITE_P(all, desc_stream_round_trip, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "reversed" : "machine_order");
                         });

// A written bool is 0 or 1, so the bytes 2 and 0x80 are put in with write_u8. Both must come back
// as exactly 1, not as the stored byte.
TEST(desc_stream_values, shouldReadAnyNonZeroByteAsTrue) {
    const bytes b = write_stream(false, [](desc_writer& w) { w.write_u8(2, "b").write_u8(0x80, "b"); });
    reading rd(b);
    uint32_t x = 0, y = 0;
    rd.s.read_bool(x, "b").read_bool(y, "b");
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 1u);
}

TEST(desc_stream_values, shouldKeepTextsAndNamesInsideTheirBuffers) {
    // Longer than its field of 256, so only 255 letters and a zero are stored. The null text next
    // to it still fills its 8 bytes.
    const std::string long_text(300, 'n');
    const bytes b = write_stream(false, [&](desc_writer& w) {
        w.write_text(long_text.c_str(), 256, "name").write_text(nullptr, 8, "name");
        // This field has no terminating zero. The reader must put one in the last byte of the
        // buffer, which costs the last letter and leaves 255.
        const std::string full(256, 'x'); // a field that fills its buffer, as old files may hold
        w.write_bytes(full.data(), 256, "name");
        element_header h;
        h.set_name(std::string(70, 'e').c_str());
        w.begin_element(h);
    });
    // 594 bytes in all: each text takes its full field however long the string is, and nothing
    // spills into the next one.
    EXPECT_EQ(b.size(), 5u + 256 + 8 + 256 + 69);
    reading rd(b);
    char text[256], empty[8], full[256];
    element_header h;
    // Filled with letters first, so an empty result proves that the read stored a terminator.
    std::memset(empty, 'z', sizeof(empty));
    rd.s.read_text(text, 256, "name").read_text(empty, 8, "name").read_text(full, 256, "name");
    rd.s.read_element_header(h, "e");
    EXPECT_EQ(std::string(text), std::string(255, 'n'));
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(std::string(full), std::string(255, 'x'));
    // Names differ from texts here: all 64 letters of the field survive, so the terminator needs a
    // further byte in h.name that is not in the stream.
    EXPECT_EQ(std::string(h.name), std::string(64, 'e'));
    EXPECT_FALSE(rd.s.failed());
}

// ---- reads past the end -----------------------------------------------------------------------

struct short_case {
    const char* name;
    uint32_t available; // bytes of four u32 values 0xA1A2A3A4.. left after the header
    bool swapped;
    // Reads and returns the destination's bytes.
    std::function<bytes(desc_reader&)> read;
    bytes expected;
    // Tells a read that fell short from one that took exactly the last bytes; both end with the
    // same status.
    bool expect_failed;
};
void PrintTo(const short_case& c, std::ostream* os) {
    *os << c.name;
}

class desc_stream_short : public testing::TestWithParam<short_case> {};

TEST_P(desc_stream_short, shouldStopAtTheEndOfTheData) {
    const short_case& c = GetParam();
    bytes b = write_stream(c.swapped, [](desc_writer& w) {
        const uint32_t v[4] = {0xA1A2A3A4u, 0xB1B2B3B4u, 0xC1C2C3C4u, 0xD1D2D3D4u};
        w.write_u32_array(v, sizeof(v), "v");
    });
    // Cuts the data to the stream header and the first few bytes of the four values.
    b.resize(5 + c.available);
    test_support::log_recorder log;
    reading rd(b);
    ASSERT_EQ(rd.opened, 1);
    // Compares the destination itself, since what a short read leaves there is part of the
    // contract and callers may look before they check failed().
    EXPECT_EQ(c.read(rd.s), c.expected);
    EXPECT_EQ(rd.s.failed(), c.expect_failed);
    // Holds for the complete reads too, because they use up the data exactly.
    EXPECT_EQ(rd.s.desc_reader::status, desc_status_end);
    EXPECT_EQ(log.lines().size(), c.expect_failed ? 1u : 0u);
    // Sticky: once short, later reads give zeros and the stream stays failed.
    uint32_t more = 99;
    rd.s.read_u32(more, "more");
    EXPECT_EQ(more, 0u);
    // True in every case by now. Where the first read was complete, this second one is the first
    // to fall short.
    EXPECT_TRUE(rd.s.failed());
    // A short value uses up the bytes that were there: with 2 of 4 available the position ends at
    // 7, not at 5.
    EXPECT_EQ(rd.s.tell(), 5 + c.available);
    EXPECT_LE(log.lines().size(), 1u) << "reported once per stream";
}

// A value that finds too few bytes is reported by the next call into the stream, once, with the
// offset where it stopped and the path, whatever moved the position in between.
struct short_report_case {
    const char* name;
    std::function<void(binary_desc_stream&)> next;
};
void PrintTo(const short_report_case& c, std::ostream* os) {
    *os << c.name;
}

class desc_stream_short_report : public testing::TestWithParam<short_report_case> {};

TEST_P(desc_stream_short_report, shouldNameTheOffsetWhereTheValueStopped) {
    bytes b = write_stream(false, [](desc_writer& w) { w.write_u32(0xA1A2A3A4u, "v"); });
    // Leaves half of the value, so the read stops at offset 7: five header bytes and two of the
    // data.
    b.resize(5 + 2);
    test_support::log_recorder log;
    {
        // The stream lives in this inner block, so its destruction happens before the last check
        // and must not report a second time.
        reading rd(b);
        ASSERT_EQ(rd.opened, 1);
        float v = 1;
        rd.s.read_float(v, "v");
        EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(rd.s.tell(), 7u);
        // Moves the position away before anything is reported. The message must still say 7, so
        // the offset has to be kept from the moment of the short read.
        rd.s.seek(5);
        GetParam().next(rd.s);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("[content\\meshes\\test.pbi33x] ends early: 2 of 4 bytes at offset 7"),
                  std::string::npos)
            << log.lines()[0];
    }
    EXPECT_EQ(log.lines().size(), 1u) << "reported once per stream";
}

// Each entry is a different call that must bring out the pending report. For a new source it must
// come out under the old path, before the stream lets go of it.
INSTANTIATE_TEST_SUITE_P(
    all, desc_stream_short_report,
    testing::Values(short_report_case{"failed", [](binary_desc_stream& s) { (void)s.failed(); }},
                    short_report_case{"array_read",
                                      [](binary_desc_stream& s) {
                                          uint32_t a[2];
                                          s.read_u32_array(a, sizeof(a), "a");
                                      }},
                    short_report_case{"refusal", [](binary_desc_stream& s) { s.refuse("bad count"); }},
                    short_report_case{"close", [](binary_desc_stream& s) { s.close(); }},
                    short_report_case{"new_source",
                                      [](binary_desc_stream& s) {
                                          // Static because the stream stays open over these bytes
                                          // after the lambda has returned.
                                          static const bytes other = write_stream(false, [](desc_writer&) {});
                                          desc_memory_block block{other.data(), uint32_t(other.size())};
                                          s.open(nullptr, false, &block);
                                      }}),
    [](const testing::TestParamInfo<short_report_case>& i) { return case_name(i.param.name); });

// Copies the value as it lies in memory, so expected bytes are in machine order even when the
// stream was reversed.
template <class T> bytes as_bytes(const T& v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    return bytes(p, p + sizeof(T));
}

bytes read_u32_of(desc_reader& r) {
    // Starts at 1, so that the zeros expected after a short read must have been written by it.
    uint32_t v = 1;
    r.read_u32(v, "v");
    return as_bytes(v);
}

bytes read_double_of(desc_reader& r) {
    double v = 1;
    r.read_double(v, "v");
    return as_bytes(v);
}

bytes read_array3_of(desc_reader& r) {
    // Three elements, 12 bytes, so cuts at 10 and 9 bytes leave two whole values and part of the
    // third.
    uint32_t v[3] = {1, 1, 1};
    r.read_u32_array(v, sizeof(v), "v");
    return as_bytes(v);
}

bytes read_vec3_of(desc_reader& r) {
    vec3f v{1, 1, 1};
    r.read_vec3(v, "v");
    return as_bytes(v);
}

// Returns one byte from each field. From A4 A3 A2 A1 B4 B3 the type takes A4, the size the next
// four with A3 as its low byte, and the name begins with B3.
bytes read_header_of(desc_reader& r) {
    element_header h;
    r.read_element_header(h, "e");
    return bytes{uint8_t(h.type), uint8_t(h.size), uint8_t(h.name[0])};
}

const bytes zeros4(4, 0);
const bytes machine_a = {0xA4, 0xA3, 0xA2, 0xA1};

// A lone value that falls short becomes zero as a whole. Arrays and vectors keep the elements that
// were complete: of 10 bytes two u32 values remain, the last two bytes are dropped and the third
// element is zero.
INSTANTIATE_TEST_SUITE_P(
    all, desc_stream_short,
    testing::Values(short_case{"u32_exactly_the_last_bytes", 4, false, read_u32_of, machine_a, false},
                    short_case{"u32_exactly_the_last_bytes_reversed", 4, true, read_u32_of, machine_a, false},
                    short_case{"u32_half_there", 2, false, read_u32_of, zeros4, true},
                    short_case{"u32_half_there_reversed", 3, true, read_u32_of, zeros4, true},
                    short_case{"u32_nothing_left", 0, false, read_u32_of, zeros4, true},
                    short_case{"double_half_there", 6, true, read_double_of, bytes(8, 0), true},
                    short_case{"array_keeps_whole_elements", 10, false, read_array3_of,
                               bytes({0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0, 0, 0, 0}), true},
                    short_case{"array_keeps_whole_elements_reversed", 9, true, read_array3_of,
                               bytes({0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0, 0, 0, 0}), true},
                    short_case{"vec3_short", 8, false, read_vec3_of,
                               bytes({0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0, 0, 0, 0}), true},
                    short_case{"element_header_short", 16, false, read_header_of, bytes({0xA4, 0xA3, 0xB3}),
                               true}),
    [](const testing::TestParamInfo<short_case>& i) { return case_name(i.param.name); });

// ---- elements ---------------------------------------------------------------------------------

bytes two_elements(uint32_t first_size) {
    // The first element always holds 8 bytes of payload, whatever size it announces. With the
    // right size the second header starts at 5 + 69 + 8 = 82.
    return write_stream(false, [&](desc_writer& w) {
        element_header a;
        a.type = 12;
        a.size = first_size;
        a.set_name("Fluid_0");
        w.begin_element(a).write_u32(5, "kind").write_u32(6, "x").end_element();
        element_header b;
        b.type = 3;
        b.set_name("Actor_0");
        w.begin_element(b).write_u32(42, "v").end_element();
    });
}

TEST(desc_stream_elements, shouldSkipToTheNextElementByTheAnnouncedSize) {
    // Skipping must reach offset 82 whether or not part of the payload was read. Going 8 bytes on
    // from the current position would end at 86 after the kind had been taken.
    for (bool read_kind_first : {false, true}) {
        SCOPED_TRACE(read_kind_first);
        reading rd(two_elements(8));
        element_header h;
        rd.s.read_element_header(h, "e");
        EXPECT_EQ(rd.s.tell(), 5u + 69);
        EXPECT_EQ(rd.s.element_counter(), 8u);
        if (read_kind_first) {
            uint32_t kind = 0;
            rd.s.read_u32(kind, "kind");
            EXPECT_EQ(kind, 5u);
            // The counter goes up with each read, 8 + 4 = 12, so it is not the number of bytes
            // left in the element.
            EXPECT_EQ(rd.s.element_counter(), 12u);
        }
        rd.s.skip_element("e");
        // Skipping clears the counter, ready for the next header to set it.
        EXPECT_EQ(rd.s.element_counter(), 0u);
        rd.s.read_element_header(h, "e");
        EXPECT_EQ(h.type, 3u);
        EXPECT_STREQ(h.name, "Actor_0");
        uint32_t v = 0;
        rd.s.read_u32(v, "v");
        EXPECT_EQ(v, 42u);
        EXPECT_FALSE(rd.s.failed());
    }
}

TEST(desc_stream_elements, shouldNotSkipPastTheData) {
    // The announced size reaches far past the data. The skip has to stop at the last byte and mark
    // the stream as failed, not wrap or leave the position outside.
    reading rd(two_elements(100000));
    element_header h;
    rd.s.read_element_header(h, "e");
    rd.s.skip_element("e");
    EXPECT_TRUE(rd.s.failed());
    EXPECT_EQ(rd.s.tell(), uint32_t(rd.data.size()));
    EXPECT_EQ(rd.s.desc_reader::status, desc_status_end);
}

TEST(desc_stream_elements, shouldLeaveThePositionWhenNothingIsAnnouncedOrTheStreamIsPlain) {
    {
        // A size of 0 means that nothing was announced, so the skip has no distance to go and the
        // payload is next, though it is 8 bytes long.
        reading rd(two_elements(0));
        element_header h;
        rd.s.read_element_header(h, "e");
        rd.s.skip_element("e");
        EXPECT_EQ(rd.s.tell(), 5u + 69);
    }
    const bytes b = two_elements(8);
    memory_desc_stream m;
    desc_memory_block block{b.data(), uint32_t(b.size())};
    ASSERT_EQ(m.open("x", false, &block), 1);
    element_header h;
    // On the memory stream skipping does nothing: the position and the counter stay, and the next
    // read gets the element's first value.
    m.read_element_header(h, "e").skip_element("e");
    EXPECT_EQ(m.element_counter(), 8u);
    uint32_t kind = 0;
    m.read_u32(kind, "kind");
    EXPECT_EQ(kind, 5u);
}

TEST(desc_stream_elements, shouldStopASeekAtTheEndOfTheData) {
    reading rd(two_elements(8));
    rd.s.seek(5 + 69);
    uint32_t kind = 0;
    rd.s.read_u32(kind, "kind");
    EXPECT_EQ(kind, 5u);
    // A seek beyond the data stops at its end, and the read after it finds nothing there, gives 0
    // and fails.
    rd.s.seek(100000);
    EXPECT_EQ(rd.s.tell(), uint32_t(rd.data.size()));
    rd.s.read_u32(kind, "kind");
    EXPECT_EQ(kind, 0u);
    EXPECT_TRUE(rd.s.failed());
}

// The status and the element counter follow the cursor: a seek back to data is good again and
// keeps the counter, a short read counts what it asked for, and a refusal stays refused however
// many values are still there.
TEST(desc_stream_elements, shouldKeepStatusAndCounterThroughSeeksShortReadsAndRefusals) {
    // Two values, so the data ends at offset 13.
    const bytes b = write_stream(false, [](desc_writer& w) { w.write_u32(7, "a").write_u32(9, "b"); });
    test_support::log_recorder log;
    {
        reading rd(b);
        uint32_t v = 0;
        // No element header was read, so the counter starts from 0 and the two reads bring it to
        // 8.
        rd.s.read_u32(v, "a").read_u32(v, "b");
        EXPECT_EQ(rd.s.desc_reader::status, desc_status_end);
        EXPECT_EQ(rd.s.element_counter(), 8u);
        rd.s.seek(5);
        EXPECT_EQ(rd.s.desc_reader::status, desc_status_good);
        EXPECT_EQ(rd.s.element_counter(), 8u);
        rd.s.read_u32(v, "a");
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(rd.s.desc_reader::status, desc_status_good);
        EXPECT_EQ(rd.s.element_counter(), 12u);
        // Only 6 bytes are left from here, but the double adds its full 8 to the counter: 12 + 8 =
        // 20.
        rd.s.seek(7); // two bytes short of a whole value
        double d = 1;
        rd.s.read_double(d, "d");
        EXPECT_EQ(d, 0.0);
        EXPECT_EQ(rd.s.element_counter(), 20u);
        EXPECT_EQ(rd.s.desc_reader::status, desc_status_end);
    }
    {
        reading rd(b);
        // Unlike a short read, a refusal does not stop later reads from delivering data; it only
        // keeps the status at the end and failed() true. A caller has to check those, not the
        // values.
        rd.s.refuse("bad count");
        uint32_t v = 0;
        rd.s.read_u32(v, "a");
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(rd.s.desc_reader::status, desc_status_end);
        EXPECT_TRUE(rd.s.failed());
    }
}

// ---- opening ----------------------------------------------------------------------------------

TEST(desc_stream_open, shouldRefuseWritingWithoutTouchingAnything) {
    const bytes b = write_stream(false, [](desc_writer& w) { w.write_u32(1, "v"); });
    desc_memory_block block{b.data(), uint32_t(b.size())};
    binary_desc_stream s;
    memory_desc_stream m;
    // The second argument asks for writing, which open does not do; begin_write is the way to
    // write. The valid block must not be attached either.
    EXPECT_EQ(s.open("content\\meshes\\a.pbi33x", true, &block), 0);
    EXPECT_EQ(m.open("content\\meshes\\a.pbi33x", true, &block), 0);
    EXPECT_FALSE(s.has_source());
    EXPECT_FALSE(m.has_source());
    EXPECT_FALSE(s.has_target());
}

TEST(desc_stream_open, shouldLeaveTheCallersBlockAsItWas) {
    const bytes b = write_stream(false, [](desc_writer& w) { w.write_u32(77, "v"); });
    // The stream works on this copy, which is compared with the original at the end to show that
    // nothing wrote into it.
    bytes mine = b;
    desc_memory_block block{mine.data(), uint32_t(mine.size())};
    binary_desc_stream* s = binary_desc_stream::create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->open(nullptr, false, &block), 1);
    uint32_t v = 0;
    s->read_u32(v, "v");
    EXPECT_EQ(v, 77u);
    s->close();
    EXPECT_FALSE(s->has_source());
    // The stream opens again over the same block after the close cut it loose.
    ASSERT_EQ(s->open(nullptr, false, &block), 1);
    // Deleted while still open. The bytes belong to the vector, so neither this nor the earlier
    // close may free them.
    delete s;
    EXPECT_EQ(mine, b);
}

TEST(desc_stream_open, shouldReadFilesThroughTheFileSystem) {
    vfs_fixture::temp_folder dir;
    const bytes file = write_stream(true, [](desc_writer& w) { w.write_float(0.25f, "v"); });
    vfx::content_tree tree;
    ASSERT_TRUE(tree.add_file("content\\meshes\\crate.pbi33x", file, nullptr));
    ASSERT_TRUE(tree.write(dir.root(), vfx::tree_options{}, nullptr));
    // The root is set here and on the file system itself, and both are undone at the end, so that
    // later tests do not look into a folder that is gone.
    content_root_set(dir.root().c_str());
    vfs* fs = vfs::instance();
    ASSERT_NE(fs, nullptr);
    fs->set_content_root(dir.root());

    binary_desc_stream s;
    // Without a block the path is opened through the file system. A missing file gives 0 and
    // leaves the same object without a source.
    EXPECT_EQ(s.open("content\\meshes\\missing.pbi33x", false, nullptr), 0);
    EXPECT_FALSE(s.has_source());
    desc_reader* r = open_desc_stream(desc_kind_binary_swapped, "content\\meshes\\crate.pbi33x", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind(), desc_kind_binary_swapped);
    float v = 0;
    r->read_float(v, "v");
    EXPECT_EQ(v, 0.25f);
    delete r;
    // Opening by kind hands out no half-made reader: if the file cannot be opened the result is
    // null and there is nothing to delete.
    EXPECT_EQ(open_desc_stream(desc_kind_memory, "content\\meshes\\missing.pbi33x", nullptr), nullptr);
    fs->unmount();
    content_root_set("");
}

struct kind_case {
    const char* name;
    uint32_t kind;
    bool swapped_data;
    bool opens;
    // The kind the reader reports, which can differ from the kind asked for: 2 over data in
    // machine order reports 1.
    uint32_t expected_kind;
    uint32_t expected_value; // the u32 0x11223344 as read back
};
void PrintTo(const kind_case& c, std::ostream* os) {
    *os << c.name;
}

class desc_stream_kinds : public testing::TestWithParam<kind_case> {};

TEST_P(desc_stream_kinds, shouldOpenTheStreamOfTheKind) {
    const kind_case& c = GetParam();
    // Written with features 0x100, which has a different value when turned. In reversed order it
    // is stored as 00 00 01 00, which a memory stream takes for 0x00010000.
    const bytes b = write_stream(
        c.swapped_data, [](desc_writer& w) { w.write_u32(0x11223344u, "v"); }, 0x100);
    desc_memory_block block{b.data(), uint32_t(b.size())};
    desc_reader* r = open_desc_stream(c.kind, "content\\meshes\\k.pbi33x", &block);
    ASSERT_EQ(r != nullptr, c.opens);
    // Kinds that do not open end here, so the other expectations in their rows are placeholders.
    if (!r) return;
    EXPECT_EQ(r->kind(), c.expected_kind);
    uint32_t v = 0;
    r->read_u32(v, "v");
    EXPECT_EQ(v, c.expected_value);
    // The memory stream reads its features word in machine order too.
    EXPECT_EQ(r->features(), c.kind < 2 && c.swapped_data ? 0x00010000u : 0x100u);
    delete r;
}

INSTANTIATE_TEST_SUITE_P(all, desc_stream_kinds,
                         testing::Values(kind_case{"memory_0", 0, false, true, 0, 0x11223344u},
                                         kind_case{"memory_1", 1, false, true, 1, 0x11223344u},
                                         kind_case{"memory_ignores_byte_order", 1, true, true, 1,
                                                   0x44332211u},
                                         kind_case{"binary_machine_order", 2, false, true, 1, 0x11223344u},
                                         kind_case{"binary_reversed", 2, true, true, 2, 0x11223344u},
                                         kind_case{"text_does_not_read", 3, false, false, 0, 0},
                                         kind_case{"unknown", 9, false, false, 0, 0}),
                         [](const testing::TestParamInfo<kind_case>& i) { return case_name(i.param.name); });

TEST(desc_stream_open, shouldStartWithTheirOwnFeatures) {
    // These are the values before anything is opened; opening replaces them with the word from the
    // stream header.
    EXPECT_EQ(binary_desc_stream().features(), desc_features_written);
    EXPECT_EQ(memory_desc_stream().features(), 0u);
}

// ---- writing ----------------------------------------------------------------------------------

TEST(desc_stream_write, shouldReportWritesThatTheTargetRefused) {
    binary_desc_stream s;
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    // A null target is turned down, and the same stream can still begin with a real one
    // afterwards.
    EXPECT_EQ(s.begin_write(ref_ptr<file_writer>(), false), 0);
    ASSERT_EQ(s.begin_write(ref_ptr<file_writer>(target.get()), false), 1);
    s.write_u32(1, "v");
    EXPECT_EQ(s.desc_writer::status, desc_status_good);
    EXPECT_EQ(s.tell(), 9u);
    // Closed behind the stream's back, which still holds its reference. Only the next write finds
    // out, and the length stays at 9: five header bytes and one u32.
    target->close();
    s.write_u32(2, "v");
    EXPECT_EQ(s.desc_writer::status, desc_status_end);
    EXPECT_EQ(target->length(), 9u);
}

} // namespace
