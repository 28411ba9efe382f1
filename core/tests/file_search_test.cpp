/*
 * Tests three readers of content data: the file search over a virtual file system, the streaming
 * readers and the format-driven byte swapper. The search fixture writes a base tree and two
 * patches to a temporary folder and opens the vfs on the result, so listings must merge all three.
 * The streaming fixture adds a running async queue, and its tests compare the bytes read with the
 * originals, then use the reader's counters to tell direct reads from prefetched ones. The
 * byte-order tests are tables of formats with their input, expected output and consumed length.
 */
#include "core/vfs/file_finder.h"
#include "core/vfs/stream_reader.h"

#include "testing/log_recorder.h"
#include "core/async/async_queue.h"
#include "core/bytes/endian_swap.h"
#include "core/files/loose_file.h"
#include "core/vfs/vfs.h"
#include "vfs_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vfs_fixture::sample;
using vfs_fixture::temp_folder;
using vfs_fixture::text;

// Copies the names into strings of their own, so the result stays valid after the entries are
// freed.
std::vector<std::string> names_of(const file_entries& v) {
    std::vector<std::string> out;
    for (const file_entry& e : v)
        out.push_back(e.name());
    return out;
}

// A base tree and two patches: patch 0 adds a folder and replaces a file, patch 1 replaces the same
// file again and adds one beside it.
class search_tree : public ::testing::Test {
  protected:
    // The order matters: the base is written first, the patches follow in the order in which they
    // override each other, and the vfs is opened once everything is on disk.
    void SetUp() override {
        vfx::content_tree base;
        for (const char* p : {"content\\scripts\\weapons\\ak.bin", "content\\scripts\\weapons\\Knife.BIN",
                              "content\\scripts\\npc.bin", "content\\scripts\\readme.txt",
                              "content\\scripts\\deep\\a\\b\\c.bin", "content\\textures\\wall.dds"})
            ASSERT_TRUE(base.add_file(p, text(p), nullptr));
        std::string error;
        ASSERT_TRUE(base.write(dir.root(), options(), &error)) << error;
        patch({{"content\\scripts\\npc.bin", "patched once"}, {"content\\scripts\\added\\new.bin", "new"}});
        patch({{"content\\scripts\\npc.bin", "patched twice, longer"}, {"content\\scripts\\extra.txt", "x"}});
        fs = std::make_unique<vfs>(dir.root().c_str());
        ASSERT_GT(fs->table_size(2), 0u);
    }
    // Writes one more patch on top of those already in the folder. Calling it twice for npc.bin is
    // what makes the second text the newest version.
    void patch(const std::vector<std::pair<std::string, std::string>>& files) {
        vfx::content_tree p;
        for (const auto& [path, t] : files)
            ASSERT_TRUE(p.add_file(path, text(t), nullptr));
        std::string error;
        uint32_t n = 0;
        ASSERT_TRUE(p.write_patch(dir.root(), options(), &n, &error)) << error;
    }
    // Typed data files stay files of the tree here instead of becoming configuration records.
    static vfx::tree_options options() {
        vfx::tree_options o;
        o.config_records = false;
        return o;
    }
    // Runs one search and returns the names alone. The returned count must agree with the list,
    // and the names are copied out before the entries are freed.
    std::vector<std::string> find(const char* folder, const char* masks, bool strip, bool flat,
                                  file_filter filter = {}) {
        file_entries v;
        const uint32_t n = find_files(fs.get(), &v, folder, masks, strip, flat, filter);
        EXPECT_EQ(n, v.size());
        std::vector<std::string> out = names_of(v);
        free_file_entries(&v);
        return out;
    }
    temp_folder dir;
    std::unique_ptr<vfs> fs;
};

// One search and its result. With flat set, files in subfolders are left out; with strip set,
// names lose their extension but keep their subfolder. The expected names are compared in order,
// so they are listed sorted.
struct search_case {
    const char* name;
    const char* folder;
    const char* masks;
    bool strip, flat;
    std::vector<std::string> expected;
};

class find_files_cases : public search_tree, public ::testing::WithParamInterface<search_case> {};

TEST_P(find_files_cases, listsTheMatchingFilesOnceInNameOrder) {
    const search_case& c = GetParam();
    // Comparing whole vectors checks content, order and duplicates at once: npc.bin exists in the
    // base and in both patches but may appear a single time.
    EXPECT_EQ(find(c.folder, c.masks, c.strip, c.flat), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, find_files_cases,
    ::testing::Values(
        // The patched folder: the file of both patches and the base once, the patches' new files too.
        search_case{"overlaidFolderListsEachFileOnce",
                    "content\\scripts\\",
                    nullptr,
                    false,
                    false,
                    {"added\\new.bin", "deep\\a\\b\\c.bin", "extra.txt", "npc.bin", "readme.txt",
                     "weapons\\ak.bin", "weapons\\knife.bin"}},
        // Names are lower case, masks are not: "*.BIN" matches nothing once lowered.
        search_case{"twoMasksWithBlanksMatchEither",
                    "content\\scripts\\",
                    " *.txt ,\t*ak.bin\r\n",
                    false,
                    false,
                    {"extra.txt", "readme.txt", "weapons\\ak.bin"}},
        search_case{
            "nonRecursiveListsNoSubFolderFile", "content\\scripts\\", "*.bin", false, true, {"npc.bin"}},
        search_case{"stripExtensionKeepsTheSubFolder",
                    "content\\scripts\\weapons\\",
                    nullptr,
                    true,
                    false,
                    {"ak", "knife"}},
        search_case{
            "stripExtensionInSubFolders", "content\\scripts\\deep\\", "*.bin", true, false, {"a\\b\\c"}},
        search_case{"folderNewInAPatch", "content\\scripts\\added\\", nullptr, false, false, {"new.bin"}},
        search_case{"rootFolder", "", "*.dds", false, false, {"content\\textures\\wall.dds"}},
        search_case{"missingFolder", "content\\nowhere\\", nullptr, false, false, {}},
        search_case{"caseOfTheFolderMatters", "content\\Scripts\\", nullptr, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three versions of npc.bin have texts of different lengths, 23 characters in the base, then
// 12, then 21, so the reported size tells which version was picked.
TEST_F(search_tree, theNewestVersionOfAFileGivesItsSize) {
    file_entries v;
    ASSERT_EQ(find_files(fs.get(), &v, "content\\scripts\\", "npc.bin", false, true), 1u);
    EXPECT_EQ(v[0].size, std::strlen("patched twice, longer"));
    EXPECT_EQ(v[0].time, 0u);
    EXPECT_EQ(v[0].attributes, 0u);
    // Freeing drops the list's storage as well as its entries, hence the check for zero capacity
    // and not just zero size.
    free_file_entries(&v);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), 0u);
}

TEST_F(search_tree, filterSeesRelativeNamesAndFoldersComeWithABackslash) {
    std::vector<std::string> offered;
    // The filter is an object pointer paired with a function that gets it back as its first
    // argument. The lambda captures nothing, so it can serve as a plain function, and it records
    // through the pointer. Returning false rejects the file.
    file_filter f{&offered, [](void* o, const char* rel) {
                      static_cast<std::vector<std::string>*>(o)->push_back(rel);
                      return std::strstr(rel, "weapons") == nullptr;
                  }};
    EXPECT_EQ(find("content\\scripts\\", "*.bin", false, false, f),
              (std::vector<std::string>{"added\\new.bin", "deep\\a\\b\\c.bin", "npc.bin"}));
    // Shows that the weapons files were dropped by the filter's answer and not skipped earlier:
    // they were offered to it, with names relative to the searched folder.
    EXPECT_NE(std::find(offered.begin(), offered.end(), "weapons\\ak.bin"), offered.end());

    file_finder walk(fs.get());
    // The flags are set before start, which begins the walk. With files off, only the folders
    // below the start folder come back.
    walk.folders = true;
    walk.files = false;
    ASSERT_TRUE(walk.start("content\\scripts\\deep\\"));
    file_finder::item it;
    std::vector<std::string> folders;
    while (walk.next(&it)) {
        EXPECT_EQ(it.attributes, file_attribute_folder);
        folders.push_back(it.name);
    }
    // A folder is reported before the folders inside it, and the start folder itself is not
    // listed.
    EXPECT_EQ(folders, (std::vector<std::string>{"a\\", "a\\b\\"}));
}

// The listing is lower-cased; the spelled path is what an open of the file has to name.
TEST_F(search_tree, theWalkGivesEachPathAlsoAsTheTreeSpellsIt) {
    file_finder walk(fs.get());
    walk.folders = true;
    ASSERT_TRUE(walk.set_masks("*.bin"));
    ASSERT_TRUE(walk.start("content\\scripts\\"));
    file_finder::item it;
    std::vector<std::string> seen;
    while (walk.next(&it)) {
        // Joins both forms with '=' so that one comparison checks that the listed name and the
        // spelled path belong to the same item.
        seen.push_back(std::string(it.name) + "=" + it.spelled);
        if (!(it.attributes & file_attribute_folder)) {
            EXPECT_TRUE(fs->file_exists((std::string("content\\scripts\\") + it.spelled).c_str()))
                << it.spelled;
        }
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "weapons\\knife.bin=weapons\\Knife.BIN"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "deep\\a\\=deep\\a\\"), seen.end());
}

TEST(file_entry, longNamesLiveOnTheHeapAndDestroyReturnsToInline) {
    file_entry e;
    // Eighty characters, too long for the entry's inline storage, so the name has to go to the
    // heap.
    const std::string longer(80, 'x');
    ASSERT_TRUE(e.set_name(longer.c_str(), uint32_t(longer.size())));
    EXPECT_EQ(std::string(e.name()), longer);
    // The cast makes e an rvalue and so selects the move. The heap name passes to the new entry,
    // and the source must be left with an empty name rather than a second pointer to the same
    // memory.
    file_entry moved(static_cast<file_entry&&>(e));
    EXPECT_EQ(std::string(moved.name()), longer);
    EXPECT_STREQ(e.name(), "");
    moved.destroy();
    EXPECT_STREQ(moved.name(), "");
    // A destroyed entry can be used again, here with a name short enough to be held inline.
    ASSERT_TRUE(moved.set_name("short", 5));
    EXPECT_STREQ(moved.name(), "short");
}

// A tree deeper than the walk goes: sixteen levels in all, the searched folder and fifteen below.
TEST(find_files_depth, foldersBelowSixteenLevelsAreNotEntered) {
    temp_folder dir;
    vfx::content_tree t;
    std::string path = "root";
    // The path grows by one folder per round and every folder gets one file, so the number of
    // files found equals the number of folders entered below root. Root itself holds no file.
    for (int i = 1; i <= 18; ++i) {
        path += "\\d" + std::to_string(i);
        ASSERT_TRUE(t.add_file(path + "\\f.bin", text("x"), nullptr));
    }
    std::string error;
    ASSERT_TRUE(t.write(dir.root(), {}, &error)) << error;
    vfs fs(dir.root().c_str());
    file_entries v;
    const uint32_t n = find_files(&fs, &v, "root\\", nullptr, false, false);
    // Of the 18 nested folders d1 to d15 are entered, giving 15 files; d16 to d18 lie below the
    // limit and are left out.
    EXPECT_EQ(n, 15u);
    free_file_entries(&v);
}

// ---- streaming readers -------------------------------------------------------------------------

class stream_tree : public ::testing::Test {
  protected:
    void SetUp() override {
        vfx::content_tree t;
        // Odd sizes, so files start at offsets that are not window boundaries.
        files["content\\sounds\\a.ogg"] = sample(5001, 1);
        // Long enough for many windows: with the 8192-byte buffer used below, 100000 bytes take 13
        // windows, the last one partly filled.
        files["content\\sounds\\music.ogg"] = sample(100000, 2);
        files["content\\sounds\\small.ogg"] = sample(700, 3);
        files["content\\nav\\packed.bin"] = sample(60000, 4);
        for (const auto& [p, b] : files)
            ASSERT_TRUE(t.add_file(p, b, nullptr));
        std::string error;
        ASSERT_TRUE(t.write(dir.root(), {}, &error)) << error;
        // One packed file to refuse: a second tree in its own folder.
        vfx::content_tree packed;
        ASSERT_TRUE(packed.add_file("content\\nav\\packed.bin", files["content\\nav\\packed.bin"], nullptr));
        vfx::tree_options o;
        // Compression is what makes this tree's file unsuitable for streaming; the main tree is
        // written with default options and its files can be opened.
        o.lz4 = true;
        ASSERT_TRUE(packed.write(packed_dir.root(), o, &error)) << error;
        fs = std::make_unique<vfs>(dir.root().c_str());
        q = async_queue::create();
        q->start_threads();
    }
    void TearDown() override {
        // The threads are stopped before the queue is deleted, since they work on it.
        q->stop_threads();
        delete q;
    }
    temp_folder dir, packed_dir;
    std::map<std::string, vfx::bytes> files;
    std::unique_ptr<vfs> fs;
    async_queue* q = nullptr;
};

TEST_F(stream_tree, sequentialReaderReadsAnyPieceSizesAndStopsAtTheEnd) {
    // The pieces cover a single byte, a size that does not divide the buffer, half the buffer, and
    // more than the whole file. The loop ends on the first read that returns 0.
    for (uint32_t piece : {1u, 777u, 4096u, 200000u}) {
        SCOPED_TRACE(piece);
        sequential_reader r;
        // With a null buffer the reader has to provide its own; the second half of this test
        // passes one in.
        ASSERT_TRUE(r.open(fs.get(), "content\\sounds\\music.ogg", 8192, nullptr));
        const vfx::bytes& want = files["content\\sounds\\music.ogg"];
        vfx::bytes got;
        std::vector<uint8_t> buf(piece);
        while (uint32_t n = r.read(buf.data(), piece))
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_EQ(got, want);
        EXPECT_EQ(r.read(buf.data(), 1), 0u); // past the end: nothing, never stale bytes
    }
    // A caller's buffer, and a seek back.
    std::vector<uint8_t> own(4096);
    sequential_reader r;
    ASSERT_TRUE(r.open(fs.get(), "content\\sounds\\a.ogg", 4096, own.data()));
    // The file has 5001 bytes, so one is left after offset 5000 and a read of 4 returns 1. Seeking
    // back to 3 then yields the bytes at 3 and 4.
    r.seek(5000);
    uint8_t last[4] = {};
    EXPECT_EQ(r.read(last, 4), 1u);
    EXPECT_EQ(last[0], files["content\\sounds\\a.ogg"][5000]);
    r.seek(3);
    EXPECT_EQ(r.read(last, 2), 2u);
    EXPECT_EQ(last[1], files["content\\sounds\\a.ogg"][4]);
}

TEST_F(stream_tree, prefetchReaderTakesEveryWindowAfterTheFirstFromTheBackBuffer) {
    prefetch_reader r;
    ASSERT_TRUE(r.open(fs.get(), "content\\sounds\\music.ogg", 8192, false, q));
    const vfx::bytes& want = files["content\\sounds\\music.ogg"];
    vfx::bytes got(want.size());
    uint32_t at = 0;
    // The piece size divides the file length exactly, 100 reads of 1000 bytes, so the reads fill
    // got to its end and the next one returns 0.
    while (uint32_t n = r.read(got.data() + at, 1000))
        at += n;
    EXPECT_EQ(at, want.size());
    EXPECT_EQ(got, want);
    // Only the first window is read directly. The other 12 come from swapping in the back buffer,
    // which matches the lower bound 100000 / 8192 = 12.
    EXPECT_EQ(r.direct_reads(), 1u);
    EXPECT_EQ(r.swaps(), r.prefetches()); // the last window prefetches nothing
    EXPECT_GE(r.swaps(), 100000u / 8192);
    r.close();
    // Completed requests are dispatched until the queue is idle, so none is left pending when the
    // fixture stops the threads and deletes the queue.
    while (!q->is_idle())
        q->dispatch_completed(8);
}

TEST_F(stream_tree, aFileSmallerThanTheBufferNeedsOneWindowAndNoPrefetch) {
    prefetch_reader r;
    ASSERT_TRUE(r.open(fs.get(), "content\\sounds\\small.ogg", 65536, false, q));
    vfx::bytes got(700);
    // Asks for more than the file holds: the read must end at 700 bytes, which is also all the
    // room there is in got.
    EXPECT_EQ(r.read(got.data(), 800), 700u);
    EXPECT_EQ(got, files["content\\sounds\\small.ogg"]);
    EXPECT_EQ(r.direct_reads(), 1u);
    EXPECT_EQ(r.prefetches(), 0u);
}

TEST_F(stream_tree, withoutARunningQueueEveryWindowIsReadWhenNeeded) {
    async_queue* idle = async_queue::create(); // never started: a prefetch would never be served
    prefetch_reader r;
    ASSERT_TRUE(r.open(fs.get(), "content\\sounds\\music.ogg", 8192, false, idle));
    const vfx::bytes& want = files["content\\sounds\\music.ogg"];
    vfx::bytes got(want.size());
    // One call spans all the windows, so the reader has to refill its buffer in the middle of a
    // request, each time with a direct read because the queue is not running.
    EXPECT_EQ(r.read(got.data(), uint32_t(got.size())), want.size());
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.prefetches(), 0u);
    EXPECT_GT(r.direct_reads(), 1u);
    // The reader is closed while its queue still exists; the queue is deleted afterwards.
    r.close();
    delete idle;
}

TEST_F(stream_tree, prefetchReaderReadsALooseFile) {
    const vfx::bytes data = sample(30000, 9);
    ASSERT_TRUE(dir.write("loose_stream.bin", data));
    prefetch_reader r;
    // For a loose file the flag is true, the vfs is null and the path is a host path. At 4096
    // bytes a window, 30000 bytes take 8 windows, so there must be swaps.
    ASSERT_TRUE(r.open(nullptr, (dir.root() + "loose_stream.bin").c_str(), 4096, true, q));
    vfx::bytes got(data.size());
    EXPECT_EQ(r.read(got.data(), uint32_t(got.size())), data.size());
    EXPECT_EQ(got, data);
    EXPECT_GT(r.swaps(), 0u);
}

TEST_F(stream_tree, openRefusesMissingPackedAndEmptySources) {
    // Collects the log lines of the seven refusals below, which must produce at least seven lines
    // in total.
    test_support::log_recorder log;
    sequential_reader s;
    EXPECT_FALSE(s.open(fs.get(), "content\\sounds\\none.ogg", 4096, nullptr));
    EXPECT_FALSE(s.open(fs.get(), "content\\sounds", 4096, nullptr));       // a folder
    EXPECT_FALSE(s.open(fs.get(), "content\\sounds\\a.ogg", 100, nullptr)); // below one window
    vfs packed(packed_dir.root().c_str());
    EXPECT_FALSE(s.open(&packed, "content\\nav\\packed.bin", 4096, nullptr));
    prefetch_reader p;
    EXPECT_FALSE(p.open(&packed, "content\\nav\\packed.bin", 4096, false, q));
    // An existing file without any bytes is refused just like an absent one.
    ASSERT_TRUE(dir.write("empty.bin", vfx::bytes{}));
    EXPECT_FALSE(p.open(nullptr, (dir.root() + "empty.bin").c_str(), 4096, true, q));
    EXPECT_FALSE(p.open(nullptr, (dir.root() + "absent.bin").c_str(), 4096, true, q));
    EXPECT_GE(log.lines().size(), 7u);
}

// ---- byte order --------------------------------------------------------------------------------

struct swap_case {
    // One format with its input and result. A consumed length of 0 marks a format that must be
    // refused, and out is then ignored.
    const char* name;
    const char* format;
    uint32_t repeat;
    std::vector<uint8_t> in, out;
    size_t consumed;
};

class endian_cases : public ::testing::TestWithParam<swap_case> {};

TEST_P(endian_cases, convertsByFormat) {
    const swap_case& c = GetParam();
    std::vector<uint8_t> b = c.in;
    b.push_back(0xEE); // a guard that must stay
    // On success the result points just past the last byte converted; a malformed format gives
    // null.
    uint8_t* end = static_cast<uint8_t*>(endian_swap(b.data(), c.format, c.repeat));
    if (!c.consumed) {
        EXPECT_EQ(end, nullptr);
        // A refused format must leave the data untouched. In "sx" the valid s comes first, so the
        // bytes would already be swapped if the format were not checked before converting.
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end() - 1), c.in);
        return;
    }
    EXPECT_EQ(size_t(end - b.data()), c.consumed);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end() - 1), c.out);
    EXPECT_EQ(b.back(), 0xEE);
}

// A number repeats the letter or group after it: c skips one byte, while s, i and q reverse 2, 4
// and 8 bytes. In "2(c2(s))" one round takes 1 + 2 * 2 = 5 bytes, so two rounds consume 10.
INSTANTIATE_TEST_SUITE_P(
    formats, endian_cases,
    ::testing::Values(swap_case{"shortThenInt", "si", 1, {1, 2, 3, 4, 5, 6}, {2, 1, 6, 5, 4, 3}, 6},
                      swap_case{"skipBytes", "2cs", 1, {1, 2, 3, 4}, {1, 2, 4, 3}, 4},
                      swap_case{"countedQuad", "q", 1, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, 8},
                      swap_case{"repeatedGroup", "2(cs)", 1, {9, 1, 2, 9, 3, 4}, {9, 2, 1, 9, 4, 3}, 6},
                      swap_case{"wholeFormatRepeated", "s", 3, {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}, 6},
                      swap_case{"nestedGroups",
                                "2(c2(s))",
                                1,
                                {0, 1, 2, 3, 4, 0, 5, 6, 7, 8},
                                {0, 2, 1, 4, 3, 0, 6, 5, 8, 7},
                                10},
                      swap_case{"unknownLetter", "sx", 1, {1, 2, 3}, {}, 0},
                      swap_case{"unclosedGroup", "2(s", 1, {1, 2, 3, 4}, {}, 0},
                      swap_case{"strayClose", "s)", 1, {1, 2}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The swaps build on each other. After the 16-bit pass the bytes are 2 1 4 3 5 6 7 8, after the
// 32-bit pass 3 4 1 2 8 7 6 5, and after the 64-bit pass 5 6 7 8 2 1 4 3.
TEST(endian_arrays, swapEveryElementAndReturnThePointerPastThem) {
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(swap_u16_array(b, 2), b + 4);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[3], 3);
    EXPECT_EQ(swap_u32_array(b, 2), b + 8);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(swap_u64_array(b, 1), b + 8);
    EXPECT_EQ(b[7], 3);
}

} // namespace
