/*
 * Mounts packed content from temporary folders and checks lookup, reading, patching and the
 * refusal of damaged indexes. Fixtures write packages and indexes with the content tool's writer,
 * either from a tree of files or record by record where exact offsets matter; a vfs built on the
 * folder then mounts them. Table 0 holds the base index and patch n goes to table n + 1, with
 * overlaid folders linked from table to table. Log recorders are set up before the step whose
 * messages a test checks, as most failures are told through the log and an empty result.
 */
#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/async/io_request.h"
#include "core/compression/lz4_wrappers.h"
#include "core/files/loose_file.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "core/tests/vfs_fixture.h"

using namespace vfs_fixture;
using recorder = test_support::log_recorder;

namespace {

bool any_line_has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Returns "<null>" when the file does not open, so a failed open shows in the comparison as
// something other than wrong text. The reader is held until the bytes are copied.
std::string read_text(vfs& v, const char* path) {
    ref_ptr<memory_reader> r = v.read_file(path);
    return r ? std::string(reinterpret_cast<const char*>(r->data), size_t(r->size)) : std::string("<null>");
}

// Gives an empty vector for a failed open as well as for no bytes, so callers check empty files
// separately.
vfx::bytes read_bytes(vfs& v, const char* path) {
    ref_ptr<memory_reader> r = v.read_file(path);
    return r ? vfx::bytes(r->data, r->data + r->size) : vfx::bytes();
}

// A packed tree written by the content tool: raw and packed files, one and several LZ4 blocks.
class packed_tree : public ::testing::Test {
  protected:
    // The sizes sit around the block size of 196608 bytes: 300000 makes a full block and one of
    // 103392, 196608 fills one exactly, and 196609 spills a single byte into a second. The map
    // keeps the original bytes for comparison with what the vfs returns.
    void SetUp() override {
        files["content\\textures\\wall.dds"] = sample(300000, 1);     // two blocks, the second refers back
        files["content\\textures\\exact.dds"] = sample(196608, 2);    // exactly one block
        files["content\\textures\\one_more.dds"] = sample(196609, 3); // a second block of one byte
        files["content\\sounds\\noise.raw"] = noise(5000, 4);         // does not pack: stored as it is
        files["content\\readme.txt"] = text("read me");
        files["content\\empty.txt"] = {};
        vfx::content_tree tree;
        for (const auto& [p, b] : files)
            ASSERT_TRUE(tree.add_file(p, b, nullptr));
        vfx::tree_options o;
        o.lz4 = true;
        o.package_bytes = 150000; // several packages
        std::string error;
        ASSERT_TRUE(tree.write(dir.root(), o, &error)) << error;
    }
    temp_folder dir;
    std::map<std::string, vfx::bytes> files;
};

TEST_F(packed_tree, shouldReadEveryFileBackDecoded) {
    vfs v(dir.root().c_str());
    ASSERT_GT(v.table_size(0), 0u);
    EXPECT_GT(v.package_count(), 1);
    for (const auto& [path, data] : files) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(v.file_exists(path.c_str()));
        EXPECT_EQ(v.file_size(path.c_str()), data.size());
        if (data.empty())
            EXPECT_FALSE(v.read_file(path.c_str())) << "an empty file opens nothing";
        else
            EXPECT_EQ(read_bytes(v, path.c_str()), data);
    }
}

// A raw read skips the decoding, so the caller has to tell the two forms apart by the size it gets
// back: 300000 means packed bytes that unpack to that size, 0 means the bytes are the file itself.
// The variable still holds 300000 before the second call, so the 0 checked there must have been
// written by it.
TEST_F(packed_tree, shouldHandRawReadsTheStoredBytesAndTheUnpackedSize) {
    vfs v(dir.root().c_str());
    uint32_t unpacked = 1;
    ref_ptr<memory_reader> wall = v.open_raw("content\\textures\\wall.dds", &unpacked);
    ASSERT_TRUE(wall);
    EXPECT_EQ(unpacked, 300000u);
    EXPECT_LT(wall->size, 300000);
    std::vector<uint8_t> out(unpacked);
    ASSERT_EQ(lz4_sequence_unpack(wall->data, size_t(wall->size), out.data(), unpacked),
              lz4_sequence_status::ok);
    EXPECT_EQ(out, files["content\\textures\\wall.dds"]);

    ref_ptr<memory_reader> n = v.open_raw("content\\sounds\\noise.raw", &unpacked);
    ASSERT_TRUE(n);
    EXPECT_EQ(unpacked, 0u) << "stored as it is";
    EXPECT_EQ(vfx::bytes(n->data, n->data + n->size), files["content\\sounds\\noise.raw"]);
}

TEST_F(packed_tree, shouldStoreNamesScrambled) {
    vfx::bytes index;
    ASSERT_TRUE(vfx::read_host_file(dir.root() + "content.vfx", &index, nullptr));
    // The raw index is searched as a string; std::string keeps zero bytes, so the search covers
    // the whole file and does not end at the first one.
    const std::string s(index.begin(), index.end());
    for (const char* name : {"textures", "readme.txt", "wall.dds"})
        EXPECT_EQ(s.find(name), std::string::npos) << name;
}

TEST_F(packed_tree, shouldStreamPackedFilesInPiecesOfOneBlock) {
    vfs v(dir.root().c_str());
    struct sink {
        vfx::bytes got;
        std::vector<uint32_t> pieces;
        int stop_after = -1;
        // A delegate body, called as function(self, piece, n). It copies the piece at once,
        // because nothing here keeps the buffer alive after the call. The result says whether to
        // go on: with stop_after 1 the first call finds 1 < 1 false and ends the read, with -1 it
        // runs to the end.
        static bool take(void* self, uint8_t** piece, uint32_t n) {
            auto* s = static_cast<sink*>(self);
            s->got.insert(s->got.end(), *piece, *piece + n);
            s->pieces.push_back(n);
            return s->stop_after < 0 || int(s->pieces.size()) < s->stop_after;
        }
    };
    for (int stop : {-1, 1}) {
        sink s;
        s.stop_after = stop;
        delegate d;
        d.object = &s;
        // The cast drops the signature, so the compiler cannot check that take matches what
        // read_with_callback calls.
        d.function = reinterpret_cast<void*>(&sink::take);
        // True in both passes: a read ended early by its delegate still counts as a success.
        ASSERT_TRUE(v.read_with_callback("content\\textures\\wall.dds", d));
        if (stop < 0) {
            EXPECT_EQ(s.pieces, (std::vector<uint32_t>{196608, 300000 - 196608}));
            EXPECT_EQ(s.got, files["content\\textures\\wall.dds"]);
        } else {
            EXPECT_EQ(s.pieces.size(), 1u) << "a delegate that says stop ends the read";
        }
    }
    EXPECT_FALSE(v.read_with_callback("content\\textures", delegate{}));
}

TEST_F(packed_tree, shouldFindNothingAfterUnmount) {
    vfs v(dir.root().c_str());
    // Reads once before unmounting, so that the test covers a file system with a package already
    // open and not just a freshly mounted one.
    ASSERT_TRUE(v.read_file("content\\readme.txt"));
    ASSERT_TRUE(v.package_ready(0));
    v.unmount();
    EXPECT_EQ(v.package_count(), 0);
    for (uint32_t t = 0; t < vfs_table_count; ++t)
        EXPECT_EQ(v.table_size(t), 0u);
    EXPECT_FALSE(v.read_file("content\\readme.txt"));
    EXPECT_FALSE(v.file_exists("content\\readme.txt"));
}

// ---- lookup -----------------------------------------------------------------------------------

struct lookup_case {
    const char* name;
    const char* path;
    bool exists;
    bool opens;
};

// Found by the test library, which would otherwise print the raw bytes of the struct when a case
// fails.
void PrintTo(const lookup_case& c, std::ostream* os) {
    *os << c.name;
}

class lookup_paths : public packed_tree, public ::testing::WithParamInterface<lookup_case> {};

TEST_P(lookup_paths, shouldMatchWholeComponentsExactly) {
    vfs v(dir.root().c_str());
    const lookup_case& c = GetParam();
    EXPECT_EQ(v.file_exists(c.path), c.exists);
    EXPECT_EQ(bool(v.read_file(c.path)), c.opens);
}

// Kept at namespace scope because the case stores only a pointer into it; a temporary string would
// be gone before the test runs. Its last component has 300 characters, more than a one-byte length
// can express.
const std::string long_name = "content\\" + std::string(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    vfs, lookup_paths,
    ::testing::Values(lookup_case{"file", "content\\readme.txt", true, true},
                      lookup_case{"folder", "content\\textures", true, false},
                      lookup_case{"empty_file", "content\\empty.txt", true, false},
                      lookup_case{"other_case", "content\\README.txt", false, false},
                      lookup_case{"other_case_folder", "Content\\readme.txt", false, false},
                      lookup_case{"slashes", "content/readme.txt", false, false},
                      lookup_case{"leading_separator", "\\content\\readme.txt", false, false},
                      lookup_case{"trailing_separator", "content\\readme.txt\\", false, false},
                      lookup_case{"below_a_file", "content\\readme.txt\\x", false, false},
                      lookup_case{"prefix_of_a_name", "content\\read", false, false},
                      lookup_case{"empty", "", false, false},
                      lookup_case{"long_component", long_name.c_str(), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(vfs, shouldLeaveAnEmptySystemWithoutAnIndex) {
    temp_folder dir;
    recorder log;
    vfs v(dir.root().c_str());
    EXPECT_EQ(v.table_size(0), 0u);
    EXPECT_FALSE(v.file_exists("content"));
    EXPECT_FALSE(v.read_file("content\\config.bin"));
    EXPECT_EQ(v.find_entry(0, 0, "content", true), nullptr);
    // Said once, with the folder it looked in.
    const std::string missing =
        "! VFS: content.vfx not found in the folder '" + dir.root() + "'; no content is mounted";
    // Compares the complete list of lines, so the failed lookups and reads above must not add any
    // of their own.
    EXPECT_EQ(log.lines(), std::vector<std::string>{missing});
}

TEST(vfs, shouldSayWhenTheIndexCannotBeRead) {
    temp_folder dir;
    // A folder of that name exists but cannot be read as a file, which leads to a different
    // message than a missing index.
    std::filesystem::create_directory(dir.root() + "content.vfx");
    recorder log;
    vfs v(dir.root().c_str());
    EXPECT_EQ(v.table_size(0), 0u);
    EXPECT_TRUE(any_line_has(log.lines(), "! VFS: content.vfx cannot be read in the folder '" + dir.root() +
                                              "'; no content is mounted"));
}

// ---- copies -------------------------------------------------------------------------------------

// content0: X@0 A@20 X'@120 M@140 P@180 X''@240; content1: C@0 X'''@30. Each copy of X holds its
// own bytes here so that a read shows which copy it took.
class copies : public ::testing::Test {
  protected:
    // Writes the index record by record so that every offset is known. The root's children are
    // entries 1 to 5. In a copy record the second value is the package, the third the offset and
    // the last the entry it duplicates, here 1 for "x". The packages are 260 and 50 bytes long, so
    // the last copy in each ends exactly at the package's end.
    void SetUp() override {
        vfx::base_index ix;
        ix.packages = {{"content0", {}}, {"content1", {}}};
        ix.entries = {
            vfx::index_entry::folder("", 1, 5),           vfx::index_entry::file("x", 0, 0, 20, 20),
            vfx::index_entry::file("a", 0, 20, 100, 100), vfx::index_entry::file("m", 0, 140, 40, 40),
            vfx::index_entry::file("p", 0, 180, 60, 60),  vfx::index_entry::file("c", 1, 0, 30, 30)};
        ix.copies = {{0, 0, 120, 20, 20, 1}, {0, 0, 240, 20, 20, 1}, {0, 1, 30, 20, 20, 1}};
        vfx::bytes p0(260, '.'), p1(50, '.');
        std::memcpy(p0.data() + 0, "X-primary...........", 20);
        std::memcpy(p0.data() + 120, "X-copy-120..........", 20);
        std::memcpy(p0.data() + 240, "X-copy-240..........", 20);
        std::memcpy(p1.data() + 30, "X-copy-content1.....", 20);
        ASSERT_TRUE(dir.write("content0", p0));
        ASSERT_TRUE(dir.write("content1", p1));
        ASSERT_TRUE(dir.write("content.vfx", vfx::write_base_index(ix)));
    }
    // 15 characters are enough to tell the copies apart: "X-copy-content1" has exactly that
    // length.
    std::string x(vfs& v) { return read_text(v, "x").substr(0, 15); }
    temp_folder dir;
};

// Each read leaves the cursor at its end, and the next open of "x" starts from there, so the order
// of the calls is part of the test. Reading "a" covers 20 to 120 and makes the copy at 120 the
// nearest; "p" ends at 180 + 60 = 240. From 180, the end of "m", both 120 and 240 are 60 bytes
// away. The final read takes the copy at 240 and so leaves the cursor at 260.
TEST_F(copies, shouldReadTheCopyNearestToWhereThePreviousReadEnded) {
    vfs v(dir.root().c_str());
    ASSERT_EQ(v.table_size(vfs_copy_table), 3u);
    EXPECT_EQ(x(v), "X-primary......") << "the cursor starts at content0, 0";
    read_text(v, "a"); // ends at 120
    EXPECT_EQ(x(v), "X-copy-120.....");
    read_text(v, "p"); // ends at 240
    EXPECT_EQ(x(v), "X-copy-240.....");
    read_text(v, "c"); // content1, ends at 30
    EXPECT_EQ(x(v), "X-copy-content1");
    read_text(v, "m"); // ends at 180: 120 and 240 are as near; the later copy comes first in the walk
    EXPECT_EQ(x(v), "X-copy-240.....");
    uint16_t package = 9;
    uint32_t end = 0;
    v.cursor(0, &package, &end);
    EXPECT_EQ(package, 0);
    EXPECT_EQ(end, 260u);
}

TEST_F(copies, shouldLookUpWithoutMovingTheCursor) {
    vfs v(dir.root().c_str());
    read_text(v, "a");
    // None of these three lookups may count as a read. The cursor must stay at 120, where "a"
    // ended, or the last line would get another copy. With false as its last argument, find_entry
    // gives the primary at offset 0 and not the near copy.
    EXPECT_TRUE(v.file_exists("x"));
    EXPECT_EQ(v.file_size("x"), 20u);
    EXPECT_EQ(v.find_entry(0, 0, "x", false)->offset, 0u);
    EXPECT_EQ(x(v), "X-copy-120.....");
}

TEST_F(copies, shouldKeepEveryReadWholeWhenThreadsOpenAtOnce) {
    vfs v(dir.root().c_str());
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // The start is shifted by t, so threads ask for different files at the same moment and
            // keep moving the shared cursor under each other.
            const char* paths[] = {"a", "m", "p", "c", "x"};
            for (int i = 0; i < 300; ++i) {
                const char* p = paths[(i + t) % 5];
                ref_ptr<memory_reader> r = v.read_file(p);
                if (!r || r->size != int32_t(v.file_size(p))) ++bad;
                // Which copy a thread gets depends on timing, so only the "X-" they all share is
                // checked.
                if (r && p[0] == 'x' && std::memcmp(r->data, "X-", 2) != 0) ++bad;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    uint16_t package = 0;
    uint32_t end = 0;
    v.cursor(0, &package, &end);
    // Lists the end of every possible read: in content0 "x" ends at 20, 140 or 260, "a" at 120,
    // "m" at 180 and "p" at 240; in content1 "c" ends at 30 and the copy of "x" at 50. A cursor
    // mixed from two reads, such as package 1 with end 120, matches none of them.
    const bool known_end =
        (package == 0 && (end == 20 || end == 120 || end == 140 || end == 180 || end == 240 || end == 260)) ||
        (package == 1 && (end == 30 || end == 50));
    EXPECT_TRUE(known_end) << package << " " << end;
}

// ---- patches ------------------------------------------------------------------------------------

class patched_tree : public ::testing::Test {
  protected:
    // A base tree plus six patches, applied in the order written. Their numbers run from 0 to 5,
    // their tables from 1 to 6. The files cover a replacement, a second replacement of the same
    // file, additions to a base folder, and a new folder that a later patch extends.
    void SetUp() override {
        vfx::content_tree base;
        ASSERT_TRUE(base.add_file("content\\a.txt", text("base a"), nullptr));
        ASSERT_TRUE(base.add_file("content\\keep\\k.txt", text("base k"), nullptr));
        ASSERT_TRUE(base.add_file("content\\deep\\d\\x.txt", text("base x"), nullptr));
        std::string error;
        ASSERT_TRUE(base.write(dir.root(), {}, &error)) << error;
        // Tables 1 to 6.
        patch({{"content\\new\\n.txt", "p0 n"}});
        patch({{"content\\a.txt", "p1 a"}});
        patch({{"content\\new\\m.txt", "p2 m"}}); // overlays a folder that patch 0 added
        patch({{"content\\deep\\d\\x.txt", "p3 x"}, {"content\\deep\\e\\y.txt", "p3 y"}});
        patch({{"content\\a.txt", "p4 a"}});
        patch({{"content\\keep\\k2.txt", "p5 k2"}});
    }
    // Writes one patch from pairs of path and text. The writer picks the number itself; the check
    // against next_patch makes sure that it takes the next one free, on which the table numbers in
    // the tests depend.
    void patch(const std::vector<std::pair<std::string, std::string>>& files) {
        vfx::content_tree p;
        for (const auto& [path, t] : files)
            ASSERT_TRUE(p.add_file(path, text(t), nullptr));
        std::string error;
        uint32_t n = 99;
        vfx::tree_options o;
        o.lz4 = true;
        ASSERT_TRUE(p.write_patch(dir.root(), o, &n, &error)) << error;
        EXPECT_EQ(n, next_patch++);
    }
    temp_folder dir;
    uint32_t next_patch = 0;
};

TEST_F(patched_tree, shouldReadEachFileFromItsNewestVersion) {
    vfs v(dir.root().c_str());
    struct expect {
        const char* path;
        const char* text;
        uint32_t table;
    };
    // The table shows which version won. "a.txt" is in the base and in tables 2 and 5, and 5 is
    // expected; "k.txt" is still found in table 0 although table 6 adds a file beside it.
    for (const expect& e :
         {expect{"content\\a.txt", "p4 a", 5}, expect{"content\\keep\\k.txt", "base k", 0},
          expect{"content\\keep\\k2.txt", "p5 k2", 6}, expect{"content\\new\\n.txt", "p0 n", 1},
          expect{"content\\new\\m.txt", "p2 m", 3}, expect{"content\\deep\\d\\x.txt", "p3 x", 4},
          expect{"content\\deep\\e\\y.txt", "p3 y", 4}}) {
        SCOPED_TRACE(e.path);
        uint32_t table = 99;
        ASSERT_NE(v.find_entry(0, 0, e.path, false, &table), nullptr);
        EXPECT_EQ(table, e.table);
        EXPECT_EQ(read_text(v, e.path), e.text);
    }
    EXPECT_EQ(v.package_count(), 7);
    EXPECT_EQ(v.max_number(), 6u);
}

TEST_F(patched_tree, shouldRefuseADamagedPatchAndKeepTheRest) {
    // Patch 6 (table 7) claims children past its table.
    vfx::patch_index bad;
    bad.package = "content7";
    // The folder claims entries 1 to 5 while the table ends at entry 1. Its "a.txt" would replace
    // the one from patch 4 if any part of the patch were used.
    bad.entries = {vfx::index_entry::folder("content", 1, 5), vfx::index_entry::file("a.txt", 0, 0, 4, 4)};
    ASSERT_TRUE(dir.write("patch.vfx6", vfx::write_patch_index(bad)));
    ASSERT_TRUE(dir.write("content7", text("bad!")));
    recorder log;
    vfs v(dir.root().c_str());
    EXPECT_TRUE(any_line_has(log.lines(), "patch.vfx6 is damaged"));
    EXPECT_EQ(v.table_size(7), 0u);
    EXPECT_EQ(read_text(v, "content\\a.txt"), "p4 a");
}

TEST_F(patched_tree, shouldReportAnOverlayOfAMissingFolderAndMountTheRest) {
    vfx::patch_index p;
    p.package = "content7";
    // The first folder names a path that no table holds, and its child is entry 2; the second is
    // valid and has entry 3. The bad overlay costs only its own files: "b.txt" is served from
    // bytes 2 to 4 of the package, "z.txt" is not reachable.
    p.entries = {vfx::index_entry::folder("content\\nowhere", 2, 1),
                 vfx::index_entry::folder("content", 3, 1), vfx::index_entry::file("z.txt", 0, 0, 2, 2),
                 vfx::index_entry::file("b.txt", 0, 2, 2, 2)};
    ASSERT_TRUE(dir.write("patch.vfx6", vfx::write_patch_index(p)));
    ASSERT_TRUE(dir.write("content7", text("zzbb")));
    recorder log;
    vfs v(dir.root().c_str());
    EXPECT_TRUE(any_line_has(log.lines(), "'content\\nowhere' is not in the content tree"));
    EXPECT_EQ(read_text(v, "content\\b.txt"), "bb");
    EXPECT_FALSE(v.file_exists("content\\nowhere\\z.txt"));
}

// One patch overlaying a folder twice would link the patch to itself; a file of many such entries
// made chains as long as the file and the mount quadratic in it.
TEST_F(patched_tree, shouldRefuseASecondOverlayOfOneFolderInOnePatch) {
    vfx::patch_index p;
    p.package = "content7";
    // Both entries name the same folder, the first with "z.txt" and the second with "b.txt". The
    // first one is linked and the second is left out, while the patch as a whole stays mounted.
    p.entries = {vfx::index_entry::folder("content", 2, 1), vfx::index_entry::folder("content", 3, 1),
                 vfx::index_entry::file("z.txt", 0, 0, 2, 2), vfx::index_entry::file("b.txt", 0, 2, 2, 2)};
    ASSERT_TRUE(dir.write("patch.vfx6", vfx::write_patch_index(p)));
    ASSERT_TRUE(dir.write("content7", text("zzbb")));
    recorder log;
    vfs v(dir.root().c_str());
    EXPECT_TRUE(any_line_has(log.lines(), "'content' is overlaid twice"));
    EXPECT_EQ(read_text(v, "content\\z.txt"), "zz");
    EXPECT_FALSE(v.file_exists("content\\b.txt"));
    EXPECT_EQ(read_text(v, "content\\a.txt"), "p4 a");
    // The chain of "content": the base folder, then one folder in each of tables 1 to 7.
    const vfs_entry* f = v.find_entry(0, 0, "content", false);
    ASSERT_NE(f, nullptr);
    uint32_t hops = 0, table = 0;
    // Follows the links from the base folder through the patches. A link table of 0 or the end
    // flag stops the walk, and the limit of 16 hops keeps the test from hanging should the chain
    // ever loop. Strictly rising table numbers rule out a table that links to itself.
    while (f->link_table != 0 && !(f->flags & vfs_flag_end_of_chain) && hops < 16) {
        EXPECT_GT(f->link_table, table) << "a chain visits each later table once";
        table = f->link_table;
        f = v.table_entry(table, f->link_index);
        ASSERT_NE(f, nullptr);
        ++hops;
    }
    EXPECT_EQ(hops, 7u);
}

// An overlay's name is its folder's whole path behind a length byte: a longer path would wrap the
// byte and write a patch index the engine refuses.
TEST(vfs_patch_writer, shouldOverlayFolderPathsUpToTheLengthOfAName) {
    for (size_t length : {size_t(254), size_t(255)}) {
        SCOPED_TRACE(length);
        temp_folder dir;
        // "content\\" takes 8 characters, so the whole folder path has exactly the given length.
        // The base tree can store both lengths, since there each component has its own name and
        // the longest is 247; only the patch has to put the full path into one name.
        const std::string folder = "content\\" + std::string(length - 8, 'f');
        vfx::content_tree base, patch;
        ASSERT_TRUE(base.add_file(folder + "\\a", text("a"), nullptr));
        ASSERT_TRUE(base.write(dir.root(), {}, nullptr));
        ASSERT_TRUE(patch.add_file(folder + "\\b", text("b"), nullptr));
        std::string error;
        uint32_t n = 0;
        const bool written = patch.write_patch(dir.root(), {}, &n, &error);
        if (length == 255) {
            EXPECT_FALSE(written);
            EXPECT_NE(error.find("longer than 254 bytes"), std::string::npos) << error;
            // Nothing was written for 255, so there is no patch to mount.
            continue;
        }
        ASSERT_TRUE(written) << error;
        vfs v(dir.root().c_str());
        EXPECT_EQ(read_text(v, (folder + "\\b").c_str()), "b");
        EXPECT_EQ(read_text(v, (folder + "\\a").c_str()), "a");
    }
}

// ---- packages -----------------------------------------------------------------------------------

TEST(vfs_packages, shouldFailAnOpenWhosePackageCannotBeRead) {
    temp_folder dir;
    vfx::base_index ix;
    ix.packages = {{"content0", {}}, {"content1", {}}};
    ix.entries = {vfx::index_entry::folder("", 1, 3), vfx::index_entry::file("missing", 0, 0, 10, 10),
                  vfx::index_entry::file("short", 1, 0, 100, 100),
                  vfx::index_entry::file("packed", 1, 4, 50, 20)};
    ASSERT_TRUE(dir.write("content.vfx", vfx::write_base_index(ix)));
    ASSERT_TRUE(dir.write("content1", vfx::bytes(30, 7))); // no content0; content1 is short
    vfs v(dir.root().c_str());
    // Set up after the mount: a missing package is not noticed until a file in it is opened, and
    // that is the message checked here.
    recorder log;
    EXPECT_FALSE(v.read_file("missing"));
    EXPECT_TRUE(any_line_has(log.lines(), "!!Critical IO Error on '" + dir.root() + "content0'"));
    // The index says 100 bytes, but the package holds 30. It opens and stays ready; only the read
    // fails.
    EXPECT_FALSE(v.read_file("short"));
    EXPECT_FALSE(v.read_file("packed")) << "bytes that are not LZ4 blocks";
    EXPECT_FALSE(v.package_ready(0));
    EXPECT_TRUE(v.package_ready(1));
}

TEST(vfs_packages, shouldNotAddA128thPackage) {
    temp_folder dir;
    vfx::base_index ix;
    // Lists packages 0 to 127, one more than the 127 that fit. The files content0 and content127
    // both exist on disk, so the failure to open "last" comes from the limit and not from a
    // missing file.
    for (int i = 0; i < 128; ++i)
        ix.packages.push_back({"content" + std::to_string(i), {}});
    ix.entries = {vfx::index_entry::folder("", 1, 2), vfx::index_entry::file("first", 0, 0, 2, 2),
                  vfx::index_entry::file("last", 127, 0, 2, 2)};
    ASSERT_TRUE(dir.write("content.vfx", vfx::write_base_index(ix)));
    ASSERT_TRUE(dir.write("content0", text("ok")));
    ASSERT_TRUE(dir.write("content127", text("no")));
    recorder log;
    vfs v(dir.root().c_str());
    EXPECT_EQ(v.package_count(), 127);
    EXPECT_EQ(v.max_number(), 126u);
    EXPECT_EQ(read_text(v, "first"), "ok");
    EXPECT_FALSE(v.read_file("last")) << "its package was not added";
    EXPECT_TRUE(any_line_has(log.lines(), "'content127' is not added"));
}

TEST(vfs_packages, shouldOpenLevelAndAddOnPackagesOnDemand) {
    temp_folder dir;
    vfx::content_tree tree;
    ASSERT_TRUE(tree.add_file("content\\maps\\ulmar\\l01\\level.bin", text("l01"), nullptr));
    ASSERT_TRUE(tree.add_file("content\\maps\\dlc_a\\l00\\level.bin", text("dlc"), nullptr));
    ASSERT_TRUE(tree.add_file("content\\maps\\dlc_b\\l00\\level.bin", text("dlc"), nullptr));
    ASSERT_TRUE(tree.add_file("content\\other.txt", text("o"), nullptr));
    vfx::tree_options o;
    // Each level gets a package of its own in this order: content0 takes the rest, content1 is
    // "ulmar\\l01", content2 and content3 are the two add-on levels.
    o.levels = {"ulmar\\l01", "dlc_a\\l00", "dlc_b\\l00"};
    std::string error;
    ASSERT_TRUE(tree.write(dir.root(), o, &error)) << error;

    vfs v(dir.root().c_str());
    ASSERT_EQ(v.package_count(), 4);
    // Mounting lists a level's package without opening its file; open_level_package does that.
    EXPECT_FALSE(v.package(1)->file.is_open());
    EXPECT_TRUE(v.open_level_package("ulmar\\l01"));
    EXPECT_TRUE(v.package(1)->file.is_open());
    EXPECT_FALSE(v.open_level_package("ulmar\\L01")) << "names compare exactly";
    EXPECT_FALSE(v.open_level_package("tessik\\l01"));

    // An add-on package that is not there yet: every one must open.
    std::filesystem::remove(dir.root() + "content3");
    vfs w(dir.root().c_str());
    // Fails although content2 is present, since one missing add-on package is enough. Once
    // content3 is written, the same mounted system opens it without a new mount.
    EXPECT_FALSE(w.open_dlc_packages());
    EXPECT_FALSE(w.open_level_package("dlc_b\\l00"));
    EXPECT_EQ(vfs_download_progress(), 0);
    ASSERT_TRUE(dir.write("content3", text("dlc")));
    EXPECT_TRUE(w.open_dlc_packages());
    // A repeated call with everything open must succeed as well.
    EXPECT_TRUE(w.open_dlc_packages());
    EXPECT_EQ(read_text(w, "content\\maps\\dlc_b\\l00\\level.bin"), "dlc");
}

// ---- damaged indexes ----------------------------------------------------------------------------

// A small consistent index: root, folder "f" with two files, a copy.
vfx::base_index good_index() {
    vfx::base_index ix;
    ix.packages = {{"content0", {"level_a"}}};
    ix.entries = {vfx::index_entry::folder("", 1, 2), vfx::index_entry::folder("f", 3, 2),
                  vfx::index_entry::file("g", 0, 0, 4, 4), vfx::index_entry::file("h", 0, 4, 4, 4),
                  vfx::index_entry::file("i", 0, 8, 4, 4)};
    ix.copies = {{0, 0, 12, 4, 4, 3}};
    return ix;
}

struct damage_case {
    const char* name;
    // Called twice, first with an empty byte vector to edit the records, then with the written
    // index. A case that edits bytes must therefore skip the empty vector, and one that edits
    // records must bear being applied twice; its second run no longer affects the bytes.
    void (*damage)(vfx::base_index& ix, vfx::bytes& out); // edits the records, then the bytes
    const char* reason;
};

void PrintTo(const damage_case& c, std::ostream* os) {
    *os << c.name;
}

// Overwrites four bytes in the machine's byte order, at any alignment. It does not check the
// range, so at + 4 must not pass the end of b.
void put32(vfx::bytes& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

class damaged_index : public ::testing::TestWithParam<damage_case> {};

TEST_P(damaged_index, shouldRefuseTheIndexWithAReason) {
    vfx::base_index ix = good_index();
    vfx::bytes ignored;
    GetParam().damage(ix, ignored);
    vfx::bytes b = vfx::write_base_index(ix);
    GetParam().damage(ix, b);
    recorder log;
    // Starts with nothing mounted, so the empty tables checked below show that a refused index
    // leaves no part of itself behind, not even the records read before the damage was met.
    vfs v;
    EXPECT_FALSE(v.mount_from(b.data(), b.size()));
    EXPECT_EQ(v.table_size(0), 0u);
    EXPECT_EQ(v.table_size(vfs_copy_table), 0u);
    EXPECT_EQ(v.package_count(), 0);
    EXPECT_TRUE(any_line_has(log.lines(), std::string("content.vfx is damaged: ") + GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    vfs, damaged_index,
    ::testing::Values(
        damage_case{"package_count_past_end",
                    [](vfx::base_index&, vfx::bytes& b) {
                        // The three counts stand one after the other: packages at 24, entries at
                        // 28, copies at 32. The records begin at 36.
                        if (!b.empty()) put32(b, 24, 100000);
                    },
                    "the package count passes the end"},
        damage_case{"entry_count_past_end",
                    [](vfx::base_index&, vfx::bytes& b) {
                        if (!b.empty()) put32(b, 28, 1000);
                    },
                    "the entry count passes the end"},
        damage_case{"copy_count_past_end",
                    [](vfx::base_index&, vfx::bytes& b) {
                        if (!b.empty()) put32(b, 32, 7);
                    },
                    "the copy count passes the end"},
        damage_case{"level_count_past_end",
                    [](vfx::base_index&, vfx::bytes& b) {
                        // The first package record starts at 36 with its name: 8 characters and a
                        // terminating byte make 9, so its level count is at 45.
                        if (!b.empty()) put32(b, 36 + 9, 5000);
                    },
                    "a level count passes the end"},
        damage_case{"children_outside_the_table",
                    [](vfx::base_index& ix, vfx::bytes&) { ix.entries[1].child_count = 4; },
                    "a folder's children lie outside the table"},
        damage_case{"children_before_their_folder",
                    [](vfx::base_index& ix, vfx::bytes&) { ix.entries[1].first_child = 0; },
                    "a folder's children do not follow it"},
        damage_case{"package_out_of_range",
                    [](vfx::base_index& ix, vfx::bytes&) { ix.entries[4].package = 1; },
                    "a file refers to a package the index does not list"},
        damage_case{"name_longer_than_its_bytes",
                    [](vfx::base_index& ix, vfx::bytes&) {
                        ix.copies.clear();
                        ix.entries[4].name_length_bias = 40;
                    },
                    "a name is longer than its bytes"},
        damage_case{"name_without_length",
                    [](vfx::base_index& ix, vfx::bytes&) { ix.entries[2].name_length_bias = -2; },
                    "a name has no length"},
        damage_case{"package_name_unterminated",
                    [](vfx::base_index& ix, vfx::bytes& b) {
                        // The name has 25 characters and begins at 36, so cutting the index at 36
                        // + 16 leaves 16 of them and no terminating byte. Entries and copies are
                        // removed first; otherwise their counts would pass the shortened end and
                        // could be reported instead.
                        ix.packages[0].name = "content0_with_a_long_name";
                        ix.entries.clear();
                        ix.copies.clear();
                        if (!b.empty()) b.resize(36 + 16);
                    },
                    "a name has no terminating byte"},
        damage_case{"root_is_a_file",
                    [](vfx::base_index& ix, vfx::bytes&) {
                        ix.entries = {vfx::index_entry::file("r", 0, 0, 1, 1)};
                        // The copy refers to entry 3, which is gone now that the table has a
                        // single entry.
                        ix.copies.clear();
                    },
                    "the first entry is not the root folder"},
        damage_case{"file_without_stored_bytes",
                    [](vfx::base_index& ix, vfx::bytes&) { ix.entries[2].stored_size = 0; },
                    "a file has no stored bytes"},
        damage_case{"copy_of_a_folder", [](vfx::base_index& ix, vfx::bytes&) { ix.copies[0].primary = 1; },
                    "a copy names no file"},
        damage_case{"copy_past_the_entries",
                    [](vfx::base_index& ix, vfx::bytes&) { ix.copies[0].primary = 5; },
                    "a copy names no file"},
        damage_case{"copy_of_another_size", [](vfx::base_index& ix, vfx::bytes&) { ix.copies[0].size = 5; },
                    "a copy does not match its file"},
        damage_case{"copy_in_an_unlisted_package",
                    [](vfx::base_index& ix, vfx::bytes&) { ix.copies[0].package = 3; },
                    "a copy does not match its file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(vfs_damaged, shouldRefuseEveryTruncationOfAnIndex) {
    const vfx::bytes b = vfx::write_base_index(good_index());
    {
        // Proves that the complete index mounts and that its last file and its level are read.
        // Without this, the loop below would pass just as well on an index that is refused at any
        // length.
        vfs whole;
        ASSERT_TRUE(whole.mount_from(b.data(), b.size()));
        ASSERT_EQ(whole.find_entry(0, 0, "f\\i", false)->offset, 8u);
        ASSERT_EQ(whole.package(0)->levels.size(), 1);
    }
    recorder log;
    // Every length from 0 to one byte short of the whole is tried, so each count, record and name
    // is cut at least once.
    for (size_t n = 0; n < b.size(); ++n) {
        // Exactly sized, so a read past the end shows under the sanitizer.
        std::vector<uint8_t> cut(b.begin(), b.begin() + long(n));
        vfs v;
        EXPECT_FALSE(v.mount_from(cut.data(), cut.size())) << n;
        EXPECT_EQ(v.table_size(0), 0u) << n;
    }
}

} // namespace

namespace {

// The process's file system: mounted over the content root on first use, and the file read of the
// asynchronous queue from then on.
TEST(vfs_instance, shouldServeTheQueueWithStoredBytesAndLooseFilesBeside) {
    temp_folder dir;
    vfx::content_tree tree;
    const vfx::bytes wall = sample(250000, 9);
    ASSERT_TRUE(tree.add_file("content\\wall.dds", wall, nullptr));
    vfx::tree_options o;
    o.lz4 = true;
    ASSERT_TRUE(tree.write(dir.root(), o, nullptr));
    ASSERT_TRUE(dir.write("loose.txt", text("loose")));

    // The root has to be set before the first call of instance(), which mounts whatever root is
    // current at that moment.
    content_root_set(dir.root().c_str());
    vfs* v = vfs::instance();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(vfs::instance(), v);
    test_support::content_root_scope scope(dir.root()); // when another test of this process made it first
    EXPECT_TRUE(vfs_exists_instance());
    EXPECT_TRUE(vfs_file_exists("content\\wall.dds"));
    EXPECT_EQ(vfs_file_size("content\\wall.dds"), wall.size());
    EXPECT_EQ(io_get_file_source(), vfs_file_source());

    io_bytes* b = nullptr;
    uint32_t unpacked = 0;
    // The queue gets the stored bytes and the unpacked size, and unpacks them itself, as the next
    // lines do. The caller owns the returned buffer and must release it.
    ASSERT_TRUE(vfs_io_read("content\\wall.dds", &b, &unpacked));
    EXPECT_EQ(unpacked, wall.size());
    std::vector<uint8_t> out(unpacked);
    EXPECT_EQ(lz4_sequence_unpack(b->data(), b->size(), out.data(), unpacked), lz4_sequence_status::ok);
    EXPECT_EQ(out, wall);
    b->release();

    // A path outside the packed tree is read from disk as it is, which the unpacked size of 0
    // tells the caller.
    ASSERT_TRUE(vfs_io_read((dir.root() + "loose.txt").c_str(), &b, &unpacked));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data()), b->size()), "loose");
    EXPECT_EQ(unpacked, 0u);
    b->release();
    EXPECT_FALSE(vfs_io_read("content\\nothing", &b, &unpacked));
    // b still held the buffer released above, so the failed call must have set it to null; a
    // caller cannot release it again by mistake.
    EXPECT_EQ(b, nullptr);
    // The folder goes away with this test, so later tests must not find it as their root.
    content_root_set("");
}

} // namespace

namespace {

// A patch whose package finds no room must not read its files from the last package listed.
TEST(vfs_packages, shouldLeaveThePatchOfA128thPackageWithoutBytes) {
    temp_folder dir;
    vfx::base_index ix;
    // Fills the list with packages 0 to 126, which leaves no room for the one the patch brings.
    for (int i = 0; i < 127; ++i)
        ix.packages.push_back({"content" + std::to_string(i), {}});
    ix.entries = {vfx::index_entry::folder("", 1, 1), vfx::index_entry::folder("content", 2, 1),
                  vfx::index_entry::file("b.txt", 126, 0, 5, 5)};
    ASSERT_TRUE(dir.write("content.vfx", vfx::write_base_index(ix)));
    // Has the same offset and length as "p.txt" in the patch. Were the patch tied to the last
    // listed package, the read would succeed and return "WRONG" instead of failing.
    ASSERT_TRUE(dir.write("content126", text("WRONG")));
    vfx::patch_index p;
    p.package = "content200";
    p.entries = {vfx::index_entry::folder("content", 1, 1), vfx::index_entry::file("p.txt", 0, 0, 5, 5)};
    ASSERT_TRUE(dir.write("patch.vfx0", vfx::write_patch_index(p)));
    ASSERT_TRUE(dir.write("content200", text("patch")));
    vfs v(dir.root().c_str());
    EXPECT_EQ(v.package_count(), 127);
    // The patch's entries are mounted even though its package is not, so the file can be looked up
    // but not opened.
    ASSERT_TRUE(v.file_exists("content\\p.txt"));
    EXPECT_FALSE(v.read_file("content\\p.txt"));
    EXPECT_EQ(read_text(v, "content\\b.txt"), "WRONG");
}

} // namespace
