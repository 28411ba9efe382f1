/*
 * Tests the lookup of data files that are packed as records into one file, content\config.bin. A
 * record is found by an id computed from its lower-cased path. The tests climb from a bare scan
 * over bytes, through a records object fed from memory, to one that loads the file from a written
 * content tree on first use, and end with the process-wide openers. The helpers build single
 * records and small archives, so each test knows the exact bytes it looks for.
 */
#include "core/vfs/config_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/files/loose_file.h"
#include "core/tests/vfs_fixture.h"
#include "core/vfs/vfs.h"
#include "testing/content_root_scope.h"

using namespace vfs_fixture;

namespace {

// A missing reader gives a marker text, so a failed lookup cannot be mistaken for a record with an
// empty payload.
std::string payload_of(const ref_ptr<memory_reader>& r) {
    return r ? std::string(reinterpret_cast<const char*>(r->data), size_t(r->size)) : std::string("<null>");
}

// A records file held in memory.
ref_ptr<memory_reader> records_reader(vfx::bytes& bytes) {
    // The size is passed as a signed 32-bit number, so this suits only files below 2 GiB.
    return ref_ptr<memory_reader>(memory_reader::create_view(bytes.data(), int32_t(bytes.size())));
}

// Writes the id and the size as four bytes each, lowest byte first, then the payload. The size is
// a separate argument so that a case can state one that does not match the payload.
void put_record(vfx::bytes& b, uint32_t id, uint32_t size, const std::string& payload) {
    for (uint32_t v : {id, size})
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
}

// An archive as the content tools write one: a version and a name.
vfx::bytes archive_bytes(uint32_t version, const char* name) {
    // The storage is held outside the inner block because its bytes are read after the writer has
    // finished and been released. Without a writer the result is empty.
    storage_ref storage(memory_writer::create());
    vfx::bytes out;
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
        if (!w) return out;
        w->write_u32(0, "version", version);
        w->write_stringz(0, "name", name);
        w->finish();
    }
    out.assign(storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

TEST(config_records, shouldFindRecordsByTheCrcOfTheLowerCasedPath) {
    // The first two paths differ only in case and so share one id; their payloads differ to show
    // which one the lookup returns.
    vfx::bytes file = vfx::write_config_records({{"content\\scripts\\gamedata.bin", text("game")},
                                                 {"content\\scripts\\GameData.bin", text("second")},
                                                 {"content\\scripts\\empty.bin", {}},
                                                 {"content\\scripts\\hud.bin", text("hud")}});
    config_records records;
    records.adopt(records_reader(file));
    // A writable array, not a literal, because open() changes the text it is given.
    char mixed[] = "CONTENT\\Scripts\\GameData.bin";
    EXPECT_EQ(payload_of(records.open(mixed)), "game") << "the first of two records with one id";
    EXPECT_STREQ(mixed, "content\\scripts\\gamedata.bin") << "lower-cased in place";
    char hud[] = "content\\scripts\\hud.bin";
    ref_ptr<memory_reader> h = records.open(hud);
    EXPECT_EQ(payload_of(h), "hud");
    // hud.bin is the last record, so the end of its payload is also the end of the file. The
    // offset counts from the start of the file, not of the record.
    EXPECT_EQ(h->end, int32_t(file.size())) << "end: the offset after the payload";
    char empty[] = "content\\scripts\\empty.bin";
    EXPECT_FALSE(records.open(empty)) << "a record of size 0 counts as absent";
    char slash[] = "content/scripts/hud.bin";
    EXPECT_FALSE(records.open(slash)) << "no normalisation besides the case";
    // The reading side and the writing tool compute the id separately; unless both agree, no
    // record can be found.
    EXPECT_EQ(config_path_id("CONTENT\\SCRIPTS\\HUD.BIN"),
              vfx::config_record_id("content\\scripts\\hud.bin"));
}

struct scan_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    vfx::bytes (*make)();
    bool found;
};
// Found by GoogleTest through the argument's type; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const scan_case& c, std::ostream* os) {
    *os << c.name;
}

constexpr uint32_t wanted = 0x11223344;

class record_scan : public ::testing::TestWithParam<scan_case> {};

TEST_P(record_scan, shouldStopAtTheFirstHeaderOrSizeThatRunsPastTheEnd) {
    vfx::bytes b = GetParam().make();
    vfx::bytes exact(b); // exactly sized, so a read past the end shows under the sanitizer
    size_t at = 0;
    uint32_t n = 0;
    EXPECT_EQ(config_records_find(exact.data(), exact.size(), wanted, &at, &n), GetParam().found);
    if (GetParam().found) {
        // The whole payload has to lie within the buffer, not just its start.
        EXPECT_LE(at + n, exact.size());
    }
}

INSTANTIATE_TEST_SUITE_P(config_records, record_scan,
                         ::testing::Values(scan_case{"last_record",
                                                     [] {
                                                         vfx::bytes b;
                                                         // This record takes 8 + 3 = 11 bytes, so the wanted
                                                         // header starts at 11, its payload at 19, and the
                                                         // buffer ends at 21.
                                                         put_record(b, 1, 3, "abc");
                                                         put_record(b, wanted, 2, "xy");
                                                         return b;
                                                     },
                                                     true},
                                           scan_case{"size_past_the_end",
                                                     [] {
                                                         vfx::bytes b;
                                                         // The next record would start at 8 + 100 = 108,
                                                         // beyond the buffer. The scan has to give up there,
                                                         // although the wanted record does follow.
                                                         put_record(b, 1, 100, "abc");
                                                         put_record(b, wanted, 2, "xy");
                                                         return b;
                                                     },
                                                     false},
                                           scan_case{"wanted_size_past_the_end",
                                                     [] {
                                                         vfx::bytes b;
                                                         // The id matches, but three bytes are announced and
                                                         // two are there: a match alone is not enough.
                                                         put_record(b, wanted, 3, "xy");
                                                         return b;
                                                     },
                                                     false},
                                           scan_case{"size_wraps_the_offset",
                                                     [] {
                                                         vfx::bytes b;
                                                         // 8 + 0xFFFFFFF8 is exactly 2^32. In 32-bit
                                                         // arithmetic the next offset would be 0 again, and
                                                         // the scan would read this first record forever.
                                                         put_record(b, 1, 0xFFFFFFF8u, "");
                                                         put_record(b, wanted, 2, "xy");
                                                         return b;
                                                     },
                                                     false},
                                           scan_case{"truncated_header",
                                                     [] {
                                                         vfx::bytes b;
                                                         put_record(b, 1, 1, "a");
                                                         put_record(b, wanted, 2, "xy");
                                                         // Keeps the first record's 9 bytes and 6 of the 8
                                                         // header bytes of the second, so the id is complete
                                                         // but the size is cut.
                                                         b.resize(9 + 6);
                                                         return b;
                                                     },
                                                     false},
                                           scan_case{"no_bytes", [] { return vfx::bytes(); }, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The content tool gathers the typed data files of a tree into content\config.bin.
class packed_records : public ::testing::Test {
  protected:
    // Writes a small content tree to disk before each test. A failed ASSERT here keeps the test
    // body from running on a half-built folder.
    void SetUp() override {
        vfx::content_tree tree;
        ASSERT_TRUE(tree.add_file("content\\scripts\\GameData.bin", archive_bytes(3, "game"), nullptr));
        // The file name is made of three numbers, each as eight hexadecimal digits; static_data()
        // is later asked for the same three.
        ASSERT_TRUE(tree.add_file("content\\scripts\\static_data\\1A2B3C4D_1A2B3C4D_00000000.bin",
                                  archive_bytes(7, "pistol"), nullptr));
        ASSERT_TRUE(tree.add_file("content\\other.txt", text("other"), nullptr));
        vfx::tree_options o;
        o.lz4 = true;
        std::string error;
        ASSERT_TRUE(tree.write(dir.root(), o, &error)) << error;
    }
    // A member, so the folder outlives the file system and the records object that each test
    // creates on it.
    temp_folder dir;
};

TEST_F(packed_records, shouldOpenTypedDataAndStaticParametersAsArchives) {
    vfs v(dir.root().c_str());
    EXPECT_FALSE(v.file_exists("content\\scripts\\GameData.bin")) << "typed data lives in the records only";
    ASSERT_TRUE(v.file_exists("content\\config.bin"));
    config_records records(&v);
    EXPECT_FALSE(records.loaded()) << "loaded on first use";

    ref_ptr<archive_stream> s = records.static_data(0x1A2B3C4D, 0x1A2B3C4D, 0);
    ASSERT_TRUE(s);
    uint32_t version = 0;
    str_shared name;
    // Fields are read in the order in which archive_bytes() wrote them, version before name.
    EXPECT_TRUE(s->read_u32(0, "version", version));
    EXPECT_TRUE(s->read_stringz(0, "name", name));
    EXPECT_EQ(version, 7u);
    EXPECT_STREQ(name.c_str(), "pistol");
    EXPECT_FALSE(s->failed());

    char path[] = "content\\scripts\\gamedata.bin";
    ref_ptr<archive_stream> g = records.open_archive(path);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->read_u32(0, "version", version));
    EXPECT_EQ(version, 3u);
    // Only the third number differs from the record that exists.
    EXPECT_FALSE(records.static_data(0x1A2B3C4D, 0x1A2B3C4D, 1)) << "no record: no archive";
    // Three lookups, one of them without a result, shared a single load.
    EXPECT_EQ(records.load_count(), 1u);
}

TEST_F(packed_records, shouldLoadTheFileOnceWhenThreadsReachTheFirstLookupTogether) {
    vfs v(dir.root().c_str());
    config_records records(&v);
    // ready is the starting gate: each thread adds one and spins until all eight have arrived, so
    // that the first lookups fall as close together as possible.
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < 8) {
            }
            // Each thread needs its own copy, since open() lower-cases the path in place and a
            // shared one would be a data race.
            char path[] = "content\\scripts\\gamedata.bin";
            ref_ptr<memory_reader> r = records.open(path);
            // Failures are only counted here and checked after the join, on the main thread.
            if (!r || r->size <= 0) ++wrong;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(records.load_count(), 1u);
}

TEST(config_records, shouldTryAMissingFileAgainAtTheNextLookup) {
    temp_folder dir;
    vfx::content_tree tree;
    ASSERT_TRUE(tree.add_file("content\\other.txt", text("other"), nullptr));
    // The tree holds no typed data, so there are no records to load.
    ASSERT_TRUE(tree.write(dir.root(), {}, nullptr));
    vfs v(dir.root().c_str());
    config_records records(&v);
    char path[] = "content\\scripts\\gamedata.bin";
    EXPECT_FALSE(records.open(path));
    EXPECT_FALSE(records.open(path));
    // A failed load is not remembered: two lookups make two attempts, whereas after a success the
    // count stays at 1.
    EXPECT_EQ(records.load_count(), 2u);
    EXPECT_FALSE(records.loaded());
}

} // namespace

namespace {

// What every loader calls: the typed data and class parameter openers read the process's records
// file through the process's file system, with no set-up of their own.
TEST(config_bin, shouldServeTheTypedDataAndClassParameterOpeners) {
    temp_folder dir;
    vfx::content_tree tree;
    ASSERT_TRUE(tree.add_file("content\\scripts\\GameData.bin", archive_bytes(3, "game"), nullptr));
    // The numbers are padded with zeros in the name, so 0x10 and 2 below become 00000010 and
    // 00000002.
    ASSERT_TRUE(tree.add_file("content\\scripts\\static_data\\1A2B3C4D_00000010_00000002.bin",
                              archive_bytes(7, "pistol"), nullptr));
    ASSERT_TRUE(tree.write(dir.root(), {}, nullptr));
    // The root is set before the first use of the process's file system in this test, which is
    // then expected to exist.
    content_root_set(dir.root().c_str());
    ASSERT_NE(vfs::instance(), nullptr);
    test_support::content_root_scope scope(dir.root()); // when another test of this process made it first

    uint32_t version = 0;
    // Takes the bare name; folder and extension are added by the opener, and the case of the
    // stored file does not matter.
    ref_ptr<archive_stream> g = typed_data_open("gamedata");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->read_u32(0, "version", version));
    EXPECT_EQ(version, 3u);
    ref_ptr<archive_stream> s = static_data_open(0x1A2B3C4D, 0x10, 2);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->read_u32(0, "version", version));
    EXPECT_EQ(version, 7u);
    // The neighbouring number 3 has no record, so the process-wide opener gives a null result just
    // as the records object does.
    EXPECT_FALSE(static_data_open(0x1A2B3C4D, 0x10, 3));
    char path[] = "CONTENT\\Scripts\\GameData.bin";
    EXPECT_TRUE(config_bin_open(path));
    // Releases both archives before the content root changes again; left to the end of the block
    // they would outlive that call.
    g.reset();
    s.reset();
    content_root_set("");
}

} // namespace
