/*
 * Builds typed-string files byte by byte and checks that the loader fills its table from them,
 * refuses damaged ones, and reads from disk when the command line carries the switch. The first
 * cases go straight to load_bytes, the last through load and the content root. The table and the
 * string pool are global state shared by these cases.
 */
#include "engine/startup/typed_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/files/loose_file.h"
#include "testing/temp_folder.h"

namespace {

using memory::shared::string;

// Layout: four zero bytes, a four-byte record count, then for each record a 16-bit tag with the
// low byte first, the text and a closing zero. One record {4, "ab"} takes 8 + 2 + 2 + 1 = 13
// bytes.
std::vector<uint8_t> typed_file(const std::vector<std::pair<uint16_t, std::string>>& records) {
    std::vector<uint8_t> f(8, 0);
    uint32_t n = uint32_t(records.size());
    std::memcpy(f.data() + 4, &n, 4);
    for (auto& [tag, text] : records) {
        f.push_back(uint8_t(tag));
        f.push_back(uint8_t(tag >> 8));
        f.insert(f.end(), text.begin(), text.end());
        f.push_back(0);
    }
    return f;
}

TEST(typed_strings, loadsTaggedStringsThatStay) {
    auto f = typed_file({{4, "typed-one"}, {4, ""}, {9, "typed-two"}});
    ASSERT_TRUE(typed_strings::load_bytes(f.data(), f.size()));
    auto& t = typed_strings::table();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_STREQ(t[0].c_str(), "typed-one");
    EXPECT_EQ(t[0].tag(), 4);
    EXPECT_EQ(t[1].entry(), string::instance()->empty_entry());
    EXPECT_EQ(t[2].tag(), 9);
    str_entry* kept = t[2].entry();
    t.free();
    string::instance()->sweep();
    // With the table freed and the pool swept, the same entry is still found by checksum and tag,
    // so loaded strings outlive the table.
    EXPECT_EQ(str_shared::adopt(string::instance()->find_crc(crc32_text("typed-two"), 9)).entry(), kept);

    auto empty = typed_file({});
    EXPECT_TRUE(typed_strings::load_bytes(empty.data(), empty.size()));
    EXPECT_EQ(typed_strings::table().size(), 0u);
}

TEST(typed_strings, refusesDamagedFiles) {
    auto f = typed_file({{1, "abc"}, {2, "def"}});
    // The file has 20 bytes and the cuts run from 0 to 19, through the header, both tags and both
    // texts.
    for (size_t cut = 0; cut < f.size(); ++cut) {
        std::vector<uint8_t> part(f.begin(), f.begin() + cut); // exact size: no slack to read into
        EXPECT_FALSE(typed_strings::load_bytes(part.data(), part.size())) << cut;
        EXPECT_EQ(typed_strings::table().size(), 0u);
    }
    auto lie = f;
    uint32_t n = 1000000;
    std::memcpy(lie.data() + 4, &n, 4);
    EXPECT_FALSE(typed_strings::load_bytes(lie.data(), lie.size()));
}

} // namespace

namespace {

TEST(typed_strings, loadsOnlyWithTheSwitch) {
    {
        test_support::temp_folder dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(dir.write("typed_strings.bin", typed_file({{7, "from-the-file"}})));
        content_root_set(dir.root().c_str());

        typed_strings::table().free();
        EXPECT_TRUE(typed_strings::load(" -map 000 "));
        EXPECT_EQ(typed_strings::table().size(), 0u);
        // A word that only holds the switch (a map name, a folder) is not the switch.
        EXPECT_TRUE(typed_strings::load(" -map x-identifiers "));
        EXPECT_EQ(typed_strings::table().size(), 0u);
        EXPECT_TRUE(typed_strings::load(" -identifiers -map 000 "));
        ASSERT_EQ(typed_strings::table().size(), 1u);
        EXPECT_STREQ(typed_strings::table()[0].c_str(), "from-the-file");
        EXPECT_EQ(typed_strings::table()[0].tag(), 7);
    } // the folder and its file are gone
    // With the switch a missing file is a failure; without it, load returned true and left the
    // table empty.
    EXPECT_FALSE(typed_strings::load(" -identifiers "));
    content_root_set("");
    typed_strings::table().free();
}

} // namespace
