/*
 * Checks the text form of the physics description stream by comparing what it prints, character
 * for character, with expected text. The table of line cases and the two long-line tests hand a
 * lambda to dump, which runs it on a stream attached to a memory target and returns the collected
 * bytes. The other tests drive a stream directly: one tries to read, one opens real files in a
 * temporary folder and reads them back after the stream has closed, and one watches the nesting
 * depth that sets the indent.
 */
#include "physics/descriptions/text_desc_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/memory_desc_stream.h"
#include "testing/temp_folder.h"

namespace {

// The local target reference keeps the memory alive beside the stream's own, so the bytes can be
// read after body has run. They are read while the stream is still attached, so every case relies
// on a write having reached the target by the time the call returns. The string is built from the
// length, so a stray zero byte in the output would show up as a mismatch.
std::string dump(const std::function<void(desc_writer&)>& body) {
    text_desc_stream s;
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    s.attach(ref_ptr<file_writer>(target.get()));
    body(s);
    return std::string(reinterpret_cast<const char*>(target->bytes()), target->length());
}

element_header element(const char* name) {
    element_header h;
    h.set_name(name);
    return h;
}

// One row of the table. The name becomes the suffix of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct line_case {
    const char* name;
    std::function<void(desc_writer&)> body;
    const char* text;
};
// gtest finds this by argument lookup and prints the row's name when a case fails; without it the
// row would be shown as raw bytes.
void PrintTo(const line_case& c, std::ostream* os) {
    *os << c.name;
}

class text_desc_lines : public testing::TestWithParam<line_case> {};

TEST_P(text_desc_lines, shouldPrintOneLinePerField) {
    EXPECT_EQ(dump(GetParam().body), GetParam().text);
}

// Twenty-five values give two full rows of ten and a last row of five, so both the row break and
// the short final row are covered.
const float twenty_five[25] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                               13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
// There is no closing zero here, so only the length passed along can stop the writer.
const char bytes_unterminated[4] = {'a', 'b', 'c', 'd'};

INSTANTIATE_TEST_SUITE_P(
    all, text_desc_lines,
    testing::Values(
        line_case{"bool", [](desc_writer& w) { w.write_bool(1, "active").write_bool(0, "off"); },
                  "active: true\noff: false\n"},
        line_case{"element_indents_its_fields",
                  [](desc_writer& w) {
                      // end_element prints nothing of its own; it only takes the indent back,
                      // which is why "after" starts at the left edge again.
                      w.begin_element(element("PhysX_SDK")).write_u32(3, "numShapes").end_element();
                      w.write_u8(200, "after");
                  },
                  "PhysX_SDK:\n\tnumShapes: 3\nafter: 200\n"},
        line_case{"integers_by_width",
                  [](desc_writer& w) {
                      // 32-bit values are printed as signed: 4294967295 has the same bits as -1,
                      // and the flags 0x80000000 come out as -2147483648. A 16-bit 65535 fits in
                      // an int and keeps its value.
                      w.write_u32(4294967295u, "u32").write_u16(65535, "u16").write_s16(-2, "s16");
                      w.write_flags(0x80000000u, "flags");
                  },
                  "u32: -1\nu16: 65535\ns16: -2\nflags: -2147483648\n"},
        line_case{"floats_six_decimals",
                  [](desc_writer& w) {
                      // Of the desc_param only the float 1.5 reaches the text; the 7 is not
                      // printed.
                      w.write_float(0.5f, "f").write_double(-2.25, "d").write_param(desc_param{7, 1.5f}, "p");
                  },
                  "f: 0.500000\nd: -2.250000\np: 1.500000\n"},
        line_case{"vectors",
                  [](desc_writer& w) {
                      w.write_vec3({1, 2, 3}, "v").write_quat({0, 0, 0, 1}, "q");
                  },
                  "v: 1.000000 2.000000 3.000000\nq (XYZW): 0.000000 0.000000 0.000000 1.000000\n"},
        line_case{"identity_pose", [](desc_writer& w) { w.write_pose(matrix::identity(), "globalPose"); },
                  "globalPose (RowMajor + Trans): 1.000000,0.000000,0.000000 0.000000,1.000000,0.000000 "
                  "0.000000,0.000000,1.000000 0.000000,0.000000,0.000000\n"},
        line_case{
            "float_array_ten_to_a_line",
            [](desc_writer& w) { w.write_float_array(twenty_five, sizeof(twenty_five), "points"); },
            "points:\n"
            "\t0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000 \n"
            "\t10.000000 11.000000 12.000000 13.000000 14.000000 15.000000 16.000000 17.000000 18.000000 "
            "19.000000 \n"
            "\t20.000000 21.000000 22.000000 23.000000 24.000000 \n"},
        line_case{"u32_array_spare_bytes_and_signed",
                  [](desc_writer& w) {
                      // The array length is in bytes: 7 / 4 gives one whole value, so the 5 is
                      // left out and only -1 is printed.
                      const uint32_t v[2] = {4294967295u, 5};
                      w.write_u32_array(v, 7, "idx"); // the three spare bytes are not a value
                  },
                  "idx:\n\t-1 \n"},
        line_case{"empty_array_only_its_name",
                  [](desc_writer& w) { w.write_u16_array(nullptr, 0, "none").write_u8(1, "next"); },
                  "none:\nnext: 1\n"},
        line_case{"bytes_stop_at_zero_or_length",
                  [](desc_writer& w) {
                      // The first string stops at its zero after five characters although the
                      // length is 10; the second has no zero and stops at its length of 4.
                      w.write_bytes("crate\0junk", 10, "name").write_bytes(bytes_unterminated, 4, "raw");
                  },
                  "name: crate\nraw: abcd\n"}),
    [](const testing::TestParamInfo<line_case>& i) { return std::string(i.param.name); });

// Each value takes a sign, 309 digits, a point and six decimals, 317 characters, plus a space. Ten
// of them with the name line and tab make 3187 characters, so a row must not be squeezed into a
// 1024-byte buffer.
TEST(text_desc_stream, tenHugeDoublesKeepEveryDigit) {
    double huge[10];
    for (double& d : huge)
        d = -1.7e308;
    const std::string text = dump([&](desc_writer& w) { w.write_double_array(huge, sizeof(huge), "big"); });
    char one[400];
    std::snprintf(one, sizeof(one), "%f ", -1.7e308);
    std::string line = "big:\n\t";
    for (int i = 0; i < 10; ++i)
        line += one;
    line += "\n";
    EXPECT_GT(line.size(), 1024u);
    EXPECT_EQ(text, line);
}

// A line built from a single field holds at most 1023 characters before its newline. With a name
// of 2000 the ": 1" is lost too, but the line still ends properly, so the next field would start
// on its own line.
TEST(text_desc_stream, aLongNameIsCutNotOverflowed) {
    const std::string name(2000, 'n');
    const std::string text = dump([&](desc_writer& w) { w.write_u32(1, name.c_str()); });
    std::string cut(1023, 'n');
    cut.push_back('\n');
    EXPECT_EQ(text, cut);
}

// The scalar reads leave their arguments as they were, but read_pose does write: the checked
// diagonal entries of the identity become 0 while the translation 4 and the corner 1 survive.
TEST(text_desc_stream, readsNothingAndRefusesToOpenForReading) {
    text_desc_stream s;
    EXPECT_EQ(s.open("content\\meshes\\a.txt", false), 0);
    EXPECT_EQ(s.writing(), 0u);
    uint32_t v = 7;
    float f = 2;
    matrix m = matrix::identity();
    m[3][0] = 4;
    s.read_u32(v, "v").read_float(f, "f").read_pose(m, "p");
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(f, 2.0f);
    EXPECT_EQ(m[0][0], 0.0f);
    EXPECT_EQ(m[2][2], 0.0f);
    EXPECT_EQ(m[3][0], 4.0f);
    EXPECT_EQ(m[3][3], 1.0f);
    EXPECT_EQ(s.kind(), desc_kind_text);
    EXPECT_EQ(open_desc_file_stream(desc_kind_text, "content\\meshes\\a.txt", nullptr), nullptr);
}

TEST(text_desc_stream, opensItsFileForWritingAndClosesIt) {
    test_support::temp_folder dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "dump\\model.txt";
    {
        // The inner scope matters: the stream's destructor closes the second file before the
        // contents are read back below.
        text_desc_stream s;
        ASSERT_EQ(s.open(path.c_str(), true), 1);
        EXPECT_EQ(s.writing(), 1u);
        EXPECT_STREQ(s.path(), path.c_str());
        s.begin_element(element("PhysX_SDK")).write_u32(3, "numShapes").end_element();
        // A second file closes the first, which keeps what was written to it.
        const std::string other = dir / "other.txt";
        ASSERT_EQ(s.open(other.c_str(), true), 1);
        s.write_bool(1, "active");
    }
    EXPECT_EQ(dir.read("dump/model.txt"), "PhysX_SDK:\n\tnumShapes: 3\n");
    EXPECT_EQ(dir.read("other.txt"), "active: true\n");
    text_desc_stream bad;
    // A path that climbs out of the folder through ".." is refused, and the caller learns of it
    // only from the 0 returned.
    EXPECT_EQ(bad.open((dir.path() + "/../escape.txt").c_str(), true), 0);
}

TEST(text_desc_stream, elementsPairedLeaveTheDepth) {
    text_desc_stream s;
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    s.attach(ref_ptr<file_writer>(target.get()));
    s.begin_element(element("a")).begin_element(element("b"));
    EXPECT_EQ(s.depth(), 2u);
    const float f[1] = {1};
    // Four bytes are one float. Array rows are printed one level deeper than their name, and that
    // extra level must be gone again afterwards.
    s.write_float_array(f, 4, "x");
    EXPECT_EQ(s.depth(), 2u);
    // There is one end more than there were begins; the unsigned depth stays at 0 instead of
    // wrapping round.
    s.end_element().end_element().end_element();
    EXPECT_EQ(s.depth(), 0u);
}

} // namespace
