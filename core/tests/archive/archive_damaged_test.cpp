/*
 * Feeds hand-built damaged bytes to the archive reader and checks that the damage is caught,
 * logged and leaves the expected state. A table row pairs bytes with a probe and an outcome; the
 * parameterised test opens the bytes, runs the probe if the archive opened, then compares failed()
 * and looks for the log message. Scalar probes preset their output to a nonzero value, so a zero
 * afterwards proves that the failed read wrote it. A separate test at the end checks that repeated
 * failures log one message.
 */
#include "core/archive/archive_stream.h"
#include "core/tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "testing/log_recorder.h"

namespace {

using namespace archive_test;

// ---- bad input ------------------------------------------------------------------------------

struct bad_case {
    // Also the gtest parameter name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<uint8_t> bytes;
    // Runs on the opened archive (null when refused); returns whether the damage was caught.
    bool (*probe)(archive_stream* a);
    // refused: no archive is returned. failed: it opens, but failed() is true after the probe.
    // fallback: it opens and failed() stays false.
    enum { refused, failed, fallback } outcome; // fallback: read on as the format allows, logged
};

bytes_builder start(uint8_t flags) {
    bytes_builder b;
    b.u8(flags);
    return b;
}

// Index 5 points into a table of one string, where only 0 would be valid.
std::vector<uint8_t> string_table_with_bad_index() {
    bytes_builder b;
    b.u8(0x14).section(1, [](bytes_builder& s) { s.u32(5); });
    b.section(2, [](bytes_builder& s) { s.u32(1).str("only"); });
    return b.b;
}

// The table is written by hand instead of through section(), so its size (100) and count
// (0xFFFFFF) can exceed the six bytes that follow the size: the count itself and "a" with its
// zero.
std::vector<uint8_t> table_count_past_end() {
    bytes_builder b;
    b.u8(0x04).section(1, [](bytes_builder& s) { s.u32(0); });
    b.u32(2).u32(100).u32(0xFFFFFF).u8('a').u8(0);
    return b.b;
}

// The stored name is the one the probe asks for, so the read fails on the tag and not on a missing
// name.
std::vector<uint8_t> keyed_unknown_tag() {
    bytes_builder b;
    b.u8(0x11).str("v").str("u33").u32(1);
    return b.b;
}

std::vector<uint8_t> subsection_unknown_flags() {
    bytes_builder b;
    b.u8(0x00).section(0, [](bytes_builder& s) { s.u8(0x80).u32(1); });
    return b.b;
}

// The section itself opens; it then offers two bytes to a read that needs four.
std::vector<uint8_t> nested_short_read() {
    bytes_builder b;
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
         uint32_t v = 99;
         return !a->read_u32(0, "v", v) && v == 0;
     },
     bad_case::failed},
    {"shortMatrix", start(0x10).f32(1).f32(2).b,
     [](archive_stream* a) {
         // The second stored float is 2, yet m[0][1] must be 0: values read before the cut are not
         // kept.
         matrix m;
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
         // Checking string_table() first shows that the table loaded, so the failure comes from
         // the index.
         str_shared s("x");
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
         // Three elements need six bytes and four are there. The two complete elements must not be
         // handed out either.
         u_vector<uint16_t> v;
         return !a->read_u16_array(0, "v", v) && v.empty();
     },
     bad_case::failed},
    {"countedArrayOverItsBuffer", start(0x10).u32(3).u32(1).u32(2).u32(3).b,
     [](archive_stream* a) {
         // All three elements are present, so what fails is the room for two. The count drops from
         // 9 to 0 and nothing is left to read in the stream.
         uint32_t buf[2] = {}, n = 9;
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
         // The cast must come before the shift: shifting a 32-bit int by 32 is undefined.
         uint32_t v = 5;
         return !a->read_u32(uint64_t(4) << 32, "v", v) && v == 0;
     },
     bad_case::failed},
    {"longLinkCut", start(0x12).u16(3).u8(0).b,
     [](archive_stream* a) {
         uint16_t id = 0;
         return !a->read_entity_link(0, "l", id);
     },
     bad_case::failed},
};

class archive_bad_input : public ::testing::TestWithParam<bad_case> {};

TEST_P(archive_bad_input, isRefusedWithALogMessage) {
    const bad_case& c = GetParam();
    // An exact-size copy, so the sanitizers see any read past the end.
    std::vector<uint8_t> exact(c.bytes);
    // Must exist before the reader is created, because a refused archive can log only during
    // creation.
    test_support::log_recorder rec;
    ref_ptr<archive_stream> a = archive_reader_create({}, exact.data(), uint32_t(exact.size()));
    if (c.outcome == bad_case::refused) {
        EXPECT_FALSE(a);
    } else {
        ASSERT_TRUE(a);
        EXPECT_TRUE(c.probe(a.get()));
        // Compared in both directions, so a fallback case also breaks the test if it marks the
        // archive failed.
        EXPECT_EQ(a->failed(), c.outcome == bad_case::failed);
    }
    EXPECT_TRUE(rec.contains("archive_stream"));
}

INSTANTIATE_TEST_SUITE_P(cases, archive_bad_input, ::testing::ValuesIn(bad_cases),
                         [](const ::testing::TestParamInfo<bad_case>& i) {
                             return std::string(i.param.name);
                         });

// A plain TEST does not use the fixture class of the same name; the parameterised cases run under
// the prefix "cases/".
TEST(archive_bad_input, failureIsLoggedOncePerArchive) {
    const std::vector<uint8_t> bytes = {0x10, 1};
    test_support::log_recorder rec;
    ref_ptr<archive_stream> a = reader_over(bytes);
    uint32_t v;
    for (int i = 0; i < 5; ++i)
        a->read_u32(0, "v", v);
    size_t n = 0;
    for (const std::string& l : rec.lines())
        n += l.find("archive_stream") != std::string::npos;
    // One byte follows the flags, so all five reads fail; the first failure logs and the other
    // four stay silent.
    EXPECT_EQ(n, 1u);
}

} // namespace
