/*
 * Checks how record paths are built and how archives are opened through a replaceable lookup. The
 * fixture installs a lookup that serves payloads from an in-memory map and notes each path it is
 * asked for, then puts the earlier lookup back. A test stores a small archive under the CRC of its
 * lower-cased path, opens it by name or by numbers, and reads the value back.
 */
#include "core/archive/static_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/containers/str_small.h"
#include "core/crc/crc32.h"

namespace {

// A stand-in records file: payloads by the CRC-32 of the lower-cased path, as the real one keys them.
std::map<uint32_t, std::vector<uint8_t>>& records() {
    // Kept behind functions because the lookup is installed as a plain function and can carry no
    // state of its own; SetUp empties both containers between tests.
    static std::map<uint32_t, std::vector<uint8_t>> r;
    return r;
}
std::vector<std::string>& asked() {
    static std::vector<std::string> a;
    return a;
}

// Hashes the path exactly as it arrives. A request for "GameData" finds its record just because
// the code under test lower-cased it first. An absent key and an empty payload both give a null
// reference.
ref_ptr<memory_reader> lookup(const char* path) {
    asked().push_back(path);
    auto it = records().find(crc32(path, std::strlen(path)));
    if (it == records().end() || it->second.empty()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
}

std::vector<uint8_t> archive_with_u32(uint32_t v) {
    storage_ref s(memory_writer::create());
    {
        // The inner scope drops the writer before the bytes are copied, so anything it still puts
        // out on release is included.
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), 0x10);
        w->write_u32(0, "v", v);
    }
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

uint32_t crc_of(const char* path) {
    return crc32(path, std::strlen(path));
}

struct static_data_fixture : ::testing::Test {
    void SetUp() override {
        records().clear();
        asked().clear();
        // Read before the replacement goes in, or TearDown would restore the test's own lookup.
        installed = static_data_lookup();
        static_data_set_lookup(lookup);
    }
    void TearDown() override { static_data_set_lookup(installed); }
    record_lookup_fn installed = nullptr;
};

TEST(static_data_paths, areLowerCasedWithTheirNumbers) {
    char path[static_data_path_bytes];
    // Each number takes eight hex digits, padded with zeros: 0 becomes 00000000.
    static_data_path(path, 0x1A2B3C4D, 0x1A2B3C4D, 0);
    EXPECT_STREQ(path, "content\\scripts\\static_data\\1a2b3c4d_1a2b3c4d_00000000.bin");
    static_data_path(path, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_STREQ(path, "content\\scripts\\static_data\\ffffffff_ffffffff_ffffffff.bin");
    str_small typed;
    ASSERT_TRUE(typed_data_path(typed, "GameData"));
    EXPECT_EQ(typed.view(), "content\\scripts\\gamedata.bin");
}

TEST_F(static_data_fixture, typedDataOpensAsAnArchive) {
    records()[crc_of("content\\scripts\\gamedata.bin")] = archive_with_u32(4242);
    ref_ptr<archive_stream> a = typed_data_open("GameData");
    ASSERT_TRUE(a);
    uint32_t v = 0;
    EXPECT_TRUE(a->read_u32(0, "v", v));
    EXPECT_EQ(v, 4242u);
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0], "content\\scripts\\gamedata.bin");
}

TEST_F(static_data_fixture, classParametersOpenByTheirThreeNumbers) {
    records()[crc_of("content\\scripts\\static_data\\1a2b3c4d_00000010_00000002.bin")] = archive_with_u32(7);
    ref_ptr<archive_stream> a = static_data_open(0x1A2B3C4D, 0x10, 2);
    ASSERT_TRUE(a);
    uint32_t v = 0;
    EXPECT_TRUE(a->read_u32(0, "v", v));
    EXPECT_EQ(v, 7u);
    // Differs from the stored record in the third number alone, which shows that it is part of the
    // key.
    EXPECT_FALSE(static_data_open(0x1A2B3C4D, 0x10, 3));
}

TEST_F(static_data_fixture, missingOrEmptyRecordsGiveNoArchive) {
    records()[crc_of("content\\scripts\\empty.bin")] = {};
    EXPECT_FALSE(typed_data_open("empty"));
    EXPECT_FALSE(typed_data_open("absent"));
    static_data_set_lookup(nullptr);
    // The record does exist here, so the null result comes from the lookup being unset.
    records()[crc_of("content\\scripts\\menus.bin")] = archive_with_u32(1);
    EXPECT_FALSE(typed_data_open("menus")); // no records file yet
}

} // namespace
