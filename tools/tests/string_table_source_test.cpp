// The string compiler: UTF-8 texts into a table of their characters (ASCII as itself, the rest in
// first use, the stand-in last) and texts in that table's code; what it refuses.
#include "tools/contentc/string_table.h"
#include "ui/text/stable_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps what the reader reports in the order it arrives, since the tests check positions in the
// table. The strings are built from pointer and length, so no terminating zero is relied on.
struct read_back final : stable_file_sink {
    std::vector<uint16_t> chars;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool character(uint16_t c) override {
        chars.push_back(c);
        return true;
    }
    bool pair(const char* k, uint32_t kn, const char* t, uint32_t tn) override {
        pairs.emplace_back(std::string(k, kn), std::string(t, tn));
        return true;
    }
};

read_back compile_one(const std::string& source, content::string_table_file* out = nullptr) {
    std::vector<content::string_table_file> files;
    content::error err;
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failure
    // the value comes back empty, and the callers' size checks stop the test.
    EXPECT_TRUE(content::compile_string_tables(source, "t.txt", files, err)) << err.message;
    read_back r;
    if (files.size() != 1) return r;
    stable_file_read(files[0].bytes.data(), uint32_t(files[0].bytes.size()), r);
    if (out) *out = files[0];
    return r;
}

TEST(string_sources, charactersPastAsciiAreAddedInFirstUseWithTheStandInLast) {
    content::string_table_file f;
    const read_back r =
        compile_one("strings \"ru\" {\n  a : stringz = \"Да\"\n  b : stringz = \"да<br>Д\"\n}\n", &f);
    ASSERT_EQ(r.chars.size(), 128u + 3u + 1u);
    for (uint16_t i = 1; i < 128; ++i)
        ASSERT_EQ(r.chars[i], i);
    EXPECT_EQ(r.chars[128], 0x0414);
    EXPECT_EQ(r.chars[129], 0x0430);
    EXPECT_EQ(r.chars[130], 0x0434);
    EXPECT_EQ(r.chars[131], 0xF8FF);
    ASSERT_EQ(r.pairs.size(), 2u);
    EXPECT_EQ(r.pairs[0], std::make_pair(std::string("a"), std::string("\x80\x81")));
    // The small letter is new and takes index 130, or 0x82. The next letter was met in the first
    // text and keeps 0x81, the tag passes through as ASCII, and the capital is 0x80 again.
    EXPECT_EQ(r.pairs[1], std::make_pair(std::string("b"), std::string("\x82\x81<br>\x80")));
    EXPECT_EQ(f.entries, 2u);
    EXPECT_EQ(f.characters, 132u);
}

TEST(string_sources, indexesFrom224TakeALeadAndATrailByte) {
    std::string text;
    // 96 distinct characters past ASCII: the 97th index past 127 is 224.
    for (uint32_t c = 0x4E00; c < 0x4E00 + 98; ++c) {
        // Builds the three-byte UTF-8 form by hand: 0x4E00 becomes E4 B8 80.
        text.push_back(char(0xE0 | (c >> 12)));
        text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(char(0x80 | (c & 0x3F)));
    }
    const read_back r = compile_one("strings \"jp\" {\n  k : stringz = \"" + text + "\"\n}\n");
    ASSERT_EQ(r.pairs.size(), 1u);
    const std::string& coded = r.pairs[0].second;
    // The 98 characters get indexes 128 to 225. The first 96 end at 223 and take one byte; the
    // last two take two.
    ASSERT_EQ(coded.size(), 96u + 2u * 2u);
    EXPECT_EQ(uint8_t(coded[95]), 223u);
    // The trail byte counts from 1: index 224 is E0 01 and 225 is E0 02.
    EXPECT_EQ(coded.substr(96), std::string("\xe0\x01\xe0\x02"));
}

TEST(string_sources, textsThatAreNoUtf8OfTheBasicPlaneAreRefused) {
    // In order: a lead byte with nothing after it, a character past the basic plane, a lone
    // surrogate, and a slash written in two bytes where one is enough. The second is valid UTF-8
    // but is refused with the same words.
    const struct {
        const char* source;
        const char* reason;
    } cases[] = {
        {"strings \"ru\" {\n  a : stringz = \"\xd0\"\n}\n", "not UTF-8"},
        {"strings \"ru\" {\n  a : stringz = \"\xf0\x9f\x98\x80\"\n}\n", "not UTF-8"},
        {"strings \"ru\" {\n  a : stringz = \"\xed\xa0\x80\"\n}\n", "not UTF-8"},
        {"strings \"ru\" {\n  a : stringz = \"\xc0\xaf\"\n}\n", "not UTF-8"},
    };
    for (const auto& c : cases) {
        std::vector<content::string_table_file> files;
        content::error err;
        EXPECT_FALSE(content::compile_string_tables(c.source, "t.txt", files, err)) << c.source;
        EXPECT_NE(err.message.find(c.reason), std::string::npos) << err.message;
        // The faulty text stands on the second line; the first just opens the table.
        EXPECT_EQ(err.line, 2) << c.source;
    }
}

} // namespace
