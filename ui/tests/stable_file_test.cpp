// The string table's file: what the writer puts in, the reader gives back, and what a damaged or
// oddly ordered file still gives.
#include "ui/text/stable.h"
#include "ui/text/stable_file.h"

#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds bytes in the string table's file format to a table and checks which texts and how many
// characters come out. The bytes come from stable_file_write or are laid out by hand with
// put_chunk, which can also make damaged files. table_scope owns one table for a block, so a case
// starts from an empty table and frees it even when an ASSERT returns early. text_of then turns a
// lookup into a string that can be compared.
struct table_scope {
    stable* t = stable::create();
    ~table_scope() { stable::destroy(t); }
};

std::string text_of(stable& t, const char* key) {
    int32_t found = 0;
    // The found flag decides, not the text: a found empty text gives "" and a miss gives "(none)".
    const str_shared s = t.lookup(str_shared(key), found);
    return found ? (s.c_str() ? s.c_str() : "") : "(none)";
}

// size_said is separate from the payload so that a case can write a header that doesn't match its
// bytes.
void put_chunk(std::vector<uint8_t>& out, uint32_t id, const std::string& payload, uint32_t size_said) {
    for (uint32_t v : {id, size_said})
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
}

TEST(stable_file, whatTheWriterPutsInTheReaderGivesBackAndALaterPairWins) {
    const uint16_t chars[] = {0, 'a', 'b', 0x0416};
    const stable_file_pair pairs[] = {{"$loading", "Loading"}, {"hint_1", ""}, {"$loading", "Again"}};
    u_vector<uint8_t> file;
    ASSERT_TRUE(stable_file_write(chars, 4, pairs, 3, file));
    table_scope s;
    test_support::log_recorder log;
    s.t->read(file.data(), file.size(), "us");
    EXPECT_TRUE(log.has_line("end stable::load(us)"));
    EXPECT_EQ(s.t->name(), "us");
    ASSERT_EQ(s.t->chars().size(), 4u);
    EXPECT_EQ(s.t->chars()[3], 0x0416);
    EXPECT_EQ(text_of(*s.t, "$loading"), "Again");
    EXPECT_EQ(text_of(*s.t, "hint_1"), "");
    EXPECT_EQ(text_of(*s.t, "missing"), "(none)");
    EXPECT_EQ(text_of(*s.t, ""), "(none)");
    // An empty key cannot be written.
    const stable_file_pair bad[] = {{"", "x"}};
    EXPECT_FALSE(stable_file_write(chars, 4, bad, 1, file));
    // A refused write leaves the vector empty, although it held the first file until then.
    EXPECT_EQ(file.size(), 0u);
}

TEST(stable_file, damagedAndReorderedFilesAreReadWithinTheirBytes) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* key;
        const char* text;
        uint32_t chars;
    } cases[] = {
        {"strings before the characters: both found, the characters' chunk read as strings too",
         [] {
             std::vector<uint8_t> b;
             // The length 4 is given because a string made from the literal alone would stop at
             // its first zero.
             put_chunk(b, 2, std::string("k\0v\0", 4), 4);
             put_chunk(b, 1, std::string("a\0b\0", 4), 4);
             return b;
         }(),
         "k", "v", 2},
        {"no strings chunk",
         [] {
             std::vector<uint8_t> b;
             put_chunk(b, 1, std::string("a\0", 2), 2);
             return b;
         }(),
         "k", "(none)", 1},
        {"a chunk size past the end stops the scan",
         [] {
             std::vector<uint8_t> b;
             put_chunk(b, 0, std::string("\1", 1), 0x7FFFFFF0u);
             put_chunk(b, 2, std::string("k\0v\0", 4), 4);
             return b;
         }(),
         "k", "(none)", 0},
        {"an unended last text ends with the file",
         [] {
             std::vector<uint8_t> b;
             put_chunk(b, 2, std::string("k\0vvv", 5), 5);
             return b;
         }(),
         "k", "vvv", 0},
        {"an odd character chunk",
         [] {
             std::vector<uint8_t> b;
             // Three bytes hold one whole 16-bit character; the odd byte adds none.
             put_chunk(b, 1, std::string("abc", 3), 3);
             return b;
         }(),
         "k", "(none)", 1},
        {"a header cut short", std::vector<uint8_t>{2, 0, 0}, "k", "(none)", 0},
    };
    for (const auto& c : cases) {
        table_scope s;
        s.t->read(c.bytes.data(), uint32_t(c.bytes.size()), "us");
        EXPECT_EQ(text_of(*s.t, c.key), c.text) << c.what;
        EXPECT_EQ(s.t->chars().size(), c.chars) << c.what;
    }
}

} // namespace
