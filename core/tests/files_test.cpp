/*
 * Tests the file layer from block decompression up to named user files. Generated data is packed
 * into a sequence of LZ4 blocks and read back whole or piece by piece, from real files, from
 * memory and from a source that fails part-way; refused input must also leave the expected line in
 * the log history. Loose files are looked up under a content root, and user files in two folders
 * set by their fixture; both settings are global, so the tests clear them again. The last tests
 * walk chunks and text lines inside a memory reader.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/compression/lz4_wrappers.h"
#include "core/crc/crc32.h"
#include "core/files/file_writer.h"
#include "core/files/loose_file.h"
#include "core/files/memory_reader.h"
#include "core/files/raw_file.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using test_support::temp_folder;

// Partly compressible bytes with matches that reach back across block boundaries.
std::string pattern(size_t n, uint32_t seed) {
    // The result depends only on n and seed, so a failing case can be repeated exactly. Every
    // fifth byte comes from a generator whose unsigned arithmetic wraps by definition; the others
    // are letters that change every 131 bytes, from a to g and round again.
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char((i % 5 == 0) ? (x >> 16) : ('a' + (i / 131) % 7));
    }
    return s;
}

// A whole-file block sequence as the packer writes it: one stream, blocks of at most 196608 bytes,
// each free to refer back into the blocks before it.
std::string pack(const std::string& data, uint32_t* blocks = nullptr) {
    std::string out;
    std::string input = data; // the compressor reads its history from this buffer
    // The stream gets the start of the whole input, and the blocks are compressed from consecutive
    // places in it. The buffer must therefore stay in place and unchanged until the stream is
    // freed.
    lz4_stream* s = lz4_stream_create(input.data());
    uint32_t count = 0;
    for (size_t pos = 0; pos < input.size();) {
        const uint32_t n = uint32_t(std::min<size_t>(lz4_max_block, input.size() - pos));
        // Sized for the worst case, in which the data does not shrink, including the block's
        // framing. Only the bytes actually produced are appended.
        std::string block(lz4_block_bound_framed(n), '\0');
        const uint32_t got = lz4_stream_compress_continue(s, input.data() + pos, block.data(), n);
        out.append(block.data(), got);
        pos += n;
        ++count;
    }
    lz4_stream_free(s);
    // The count is optional; callers that don't check it pass nothing.
    if (blocks) *blocks = count;
    return out;
}

bool history_has(const char* prefix) {
    // Other threads may log at the same time, so the line pointers are used only while the lock is
    // held. The loop ends through its condition instead of returning early, which keeps a single
    // path through the unlock.
    log_lock();
    bool found = false;
    for (uint32_t i = 0; i < log_history_size() && !found; ++i) {
        const char* line = log_history_line(i);
        found = line && std::strncmp(line, prefix, std::strlen(prefix)) == 0;
    }
    log_unlock();
    return found;
}

// Takes all the bytes of the reader wherever its cursor stands, and turns a null reader into an
// empty string.
std::string text_of(memory_reader* r) {
    return r ? std::string(reinterpret_cast<const char*>(r->data), size_t(r->size)) : std::string();
}

// ---- whole-file reads ------------------------------------------------------------------------

struct packed_case {
    // The sizes sit around the block limit of 196608: 196609 bytes need a second block for the
    // last byte, and 700000 bytes need 4, three full ones and one of 110176.
    const char* name;
    uint32_t size;
    uint32_t blocks;
};

class packed_file : public ::testing::TestWithParam<packed_case> {};

TEST_P(packed_file, readsBackExactlyThroughTheFile) {
    temp_folder dir;
    const std::string data = pattern(GetParam().size, GetParam().size);
    uint32_t blocks = 0;
    const std::string packed = pack(data, &blocks);
    EXPECT_EQ(blocks, GetParam().blocks);
    ASSERT_TRUE(dir.write("packed.bin", packed));
    const std::string path = dir / "packed.bin";

    raw_file f;
    ASSERT_TRUE(f.open(path.c_str(), true));
    ASSERT_EQ(f.size(), packed.size());
    // Takes the unpacked size first and the stored size second. Their being different is what
    // marks the data as packed.
    uint8_t* out = f.read_block(uint32_t(data.size()), uint32_t(packed.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);
    file_buffer_free(out);
}

INSTANTIATE_TEST_SUITE_P(sizes, packed_file,
                         ::testing::Values(packed_case{"one_byte", 1, 1}, packed_case{"small", 5000, 1},
                                           packed_case{"one_full_block", 196608, 1},
                                           packed_case{"one_byte_more", 196609, 2},
                                           packed_case{"several_blocks", 700000, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(raw_file_test, plainReadsAndRefusals) {
    temp_folder dir;
    const std::string data = pattern(3000, 7);
    ASSERT_TRUE(dir.write("plain.bin", data));
    const std::string path = dir / "plain.bin";
    raw_file f;
    ASSERT_TRUE(f.open(path.c_str(), false));
    EXPECT_EQ(f.read_block(0, 0), nullptr); // nothing to read

    uint8_t* same = f.read_block(3000, 3000); // stored size equal to the size: stored as they are
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(std::memcmp(same, data.data(), data.size()), 0);
    file_buffer_free(same);

    // Asking for more than the file holds: the read fails whole instead of handing out unset bytes.
    ASSERT_TRUE(f.seek(0));
    EXPECT_EQ(f.read_block(4000, 0), nullptr);
    EXPECT_TRUE(history_has("!!Critical IO Error on '"));

    raw_file missing;
    EXPECT_FALSE(missing.open((dir / "none.bin").c_str(), true));
    EXPECT_FALSE(missing.open(dir.path().c_str(), true)); // a folder is no file
}

// Damaged sequences, each read from memory so that the sanitizer build sees any stray access.
struct damage_case {
    const char* name;
    // Edits the packed bytes and the size asked for.
    void (*damage)(std::string& packed, uint32_t& size);
};

// Copies the bytes instead of writing through a cast pointer, because the offsets need not be
// aligned. The caller must leave four bytes of room at that offset.
void put32(std::string& s, size_t at, uint32_t v) {
    std::memcpy(s.data() + at, &v, 4);
}
uint32_t get32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

class damaged_sequence : public ::testing::TestWithParam<damage_case> {};

TEST_P(damaged_sequence, isRefusedWithALogLine) {
    // 250000 bytes make one full block of 196608 and a second of 53392, so the damage can be
    // placed in either header.
    const std::string data = pattern(250000, 3); // two blocks
    std::string packed = pack(data);
    uint32_t size = uint32_t(data.size());
    GetParam().damage(packed, size);

    memory_byte_source src(packed.data(), packed.size());
    uint8_t* out = read_block_from(src, size, uint32_t(packed.size()), "damaged.bin");
    EXPECT_EQ(out, nullptr);
    file_buffer_free(out);
    EXPECT_TRUE(history_has("!!Critical IO Error on 'damaged.bin'"));

    // The streamed reader refuses the same bytes.
    memory_byte_source again(packed.data(), packed.size());
    // Accepts every piece, so a false result below must come from the reader and not from a
    // receiver that asked to stop.
    struct sink {
        static bool piece(void*, uint8_t**, uint32_t) { return true; }
    };
    delegate d;
    // The delegate is filled in by hand: the function word holds the callback, and the object word
    // is left unset because piece ignores its first argument.
    d.function = reinterpret_cast<void*>(&sink::piece);
    EXPECT_FALSE(read_streamed_from(again, size, uint32_t(packed.size()), d, "damaged.bin"));
}

// Every block starts with an 8-byte header: at offset 0 the block's total length with the header
// included, at offset 4 its unpacked length. The first total is thus also the offset of the second
// header. A total of 4 is less than the header itself, and 300000 unpacked bytes exceed the 250000
// asked for. The last two cases leave the bytes alone and ask for 100 more or fewer than they
// unpack to.
INSTANTIATE_TEST_SUITE_P(
    cases, damaged_sequence,
    ::testing::Values(
        damage_case{"truncated", [](std::string& p, uint32_t&) { p.resize(p.size() - 11); }},
        damage_case{"header_cut",
                    [](std::string& p, uint32_t&) {
                        p.resize(get32(p, 0) + 5); // the second header is cut short
                    }},
        damage_case{"total_below_header", [](std::string& p, uint32_t&) { put32(p, 0, 4); }},
        damage_case{"total_beyond_largest_block", [](std::string& p, uint32_t&) { put32(p, 0, 400000); }},
        damage_case{"total_beyond_input",
                    [](std::string& p, uint32_t&) {
                        put32(p, get32(p, 0), uint32_t(p.size())); // second block claims everything
                    }},
        damage_case{"unpacked_beyond_room", [](std::string& p, uint32_t&) { put32(p, 4, 300000); }},
        damage_case{"unpacked_zero", [](std::string& p, uint32_t&) { put32(p, 4, 0); }},
        damage_case{"corrupt_payload",
                    [](std::string& p, uint32_t&) {
                        for (size_t i = 8; i < 60; ++i)
                            p[i] = char(0xF0);
                    }},
        damage_case{"output_short_of_size", [](std::string&, uint32_t& n) { n += 100; }},
        damage_case{"output_beyond_size", [](std::string&, uint32_t& n) { n -= 100; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(raw_file_test, blockLongerThanTheScratchBufferIsRefused) {
    // A small stored size bounds the scratch buffer; a block header claiming more must not be read
    // into it.
    const std::string data = pattern(40, 1);
    std::string packed = pack(data);
    const uint32_t stored = uint32_t(packed.size());
    put32(packed, 0, stored + 64);
    // The extra bytes really exist in the source, so the read could succeed. The refusal has to
    // come from comparing the header with the stored size passed in, which is still the old one.
    packed.append(64, 'x');
    memory_byte_source src(packed.data(), packed.size());
    EXPECT_EQ(read_block_from(src, 40, stored, "scratch.bin"), nullptr);
}

// Records the size and content of the pieces it receives and can end the read early.
struct piece_log {
    std::vector<uint32_t> sizes;
    std::string bytes;
    uint32_t stop_after = 0; // 0: never stop
    // The return value tells the reader whether to go on. With stop_after at 1, the first piece
    // makes sizes.size() 1, 1 < 1 is false, and the read stops after that piece.
    bool take(uint8_t** piece, uint32_t n) {
        sizes.push_back(n);
        bytes.append(reinterpret_cast<const char*>(*piece), n);
        return stop_after == 0 || sizes.size() < stop_after;
    }
};
// The delegate passes its object word as the first argument, which leads back to the log that
// piece_delegate stored there. That log must outlive the read.
bool piece_thunk(void* obj, uint8_t** piece, uint32_t n) {
    return static_cast<piece_log*>(obj)->take(piece, n);
}
delegate piece_delegate(piece_log* log) {
    delegate d;
    d.object = log;
    d.function = reinterpret_cast<void*>(&piece_thunk);
    return d;
}

TEST(raw_file_test, streamedReadDeliversBlockSizedPieces) {
    const std::string data = pattern(2 * 196608 + 5, 9);
    // Packed and plain data must arrive in the same pieces: 2 * 196608 + 5 bytes come as two full
    // blocks and one of 5. A stored size of 0 selects the plain form.
    for (const bool packed_form : {true, false}) {
        const std::string stored = packed_form ? pack(data) : data;
        memory_byte_source src(stored.data(), stored.size());
        piece_log log;
        ASSERT_TRUE(read_streamed_from(src, uint32_t(data.size()), packed_form ? uint32_t(stored.size()) : 0,
                                       piece_delegate(&log), "streamed.bin"));
        EXPECT_EQ(log.sizes, (std::vector<uint32_t>{196608, 196608, 5})) << packed_form;
        EXPECT_TRUE(log.bytes == data) << packed_form;

        memory_byte_source again(stored.data(), stored.size());
        piece_log first_only;
        // A receiver that stops early is no error: the read still returns true, and no further
        // piece is delivered.
        first_only.stop_after = 1;
        EXPECT_TRUE(read_streamed_from(again, uint32_t(data.size()),
                                       packed_form ? uint32_t(stored.size()) : 0, piece_delegate(&first_only),
                                       "streamed.bin"));
        EXPECT_EQ(first_only.sizes, (std::vector<uint32_t>{196608})) << packed_form;
    }
}

// A source that fails once `limit` bytes have been read, as a file cut short under the reader.
class failing_source final : public byte_source {
  public:
    failing_source(const std::string& bytes, size_t limit) : bytes_(bytes), limit_(limit) {}
    bool source_read(void* destination, uint32_t n) override {
        // A request that crosses the limit fails as a whole and copies nothing. The subtraction
        // can't wrap, because pos_ grows only by amounts that passed this check and so never
        // exceeds limit_.
        if (n > limit_ - pos_) return false;
        std::memcpy(destination, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }

  private:
    // Kept as a reference, so the string given to the constructor must outlive the source.
    const std::string& bytes_;
    size_t limit_;
    size_t pos_ = 0;
};

// The lines of report_io_error for that name (a damaged sequence logs only the first of them).
bool io_error_logged(const std::string& name) {
    // The first line is compared whole, unlike the prefix match in history_has, so one case can't
    // be satisfied by a longer name that begins the same way.
    const std::string first = "!!Critical IO Error on '" + name + "'";
    log_lock();
    bool found = false;
    // The report spans four consecutive lines. The loop makes sure of the second; the third and
    // fourth are bounds-checked on their own and stay null past the end of the history, which
    // fails the match.
    for (uint32_t i = 0; i + 1 < log_history_size() && !found; ++i) {
        const char* line = log_history_line(i);
        const char* next = log_history_line(i + 1);
        // The place is named: a file, a function and a line number.
        const char* func = i + 2 < log_history_size() ? log_history_line(i + 2) : nullptr;
        const char* at = i + 3 < log_history_size() ? log_history_line(i + 3) : nullptr;
        // Index 6 is the first character after the "file: " and "func: " labels, so an empty place
        // is not accepted; a line number of 0 is not either.
        found = line && first == line && next && std::strncmp(next, "file: ", 6) == 0 && next[6] && func &&
                std::strncmp(func, "func: ", 6) == 0 && func[6] && at && std::strncmp(at, "line: ", 6) == 0 &&
                std::strcmp(at, "line: 0") != 0;
    }
    log_unlock();
    return found;
}

struct source_failure {
    const char* name;
    bool packed;
    // A function rather than a number, because the places of interest depend on where the packer
    // put the second block.
    size_t (*limit)(const std::string& stored); // bytes the source gives before it fails
};

class failing_source_read : public ::testing::TestWithParam<source_failure> {};

TEST_P(failing_source_read, reportsTheIoErrorAndFails) {
    const std::string data = pattern(2 * 196608 + 5, 11); // three blocks
    const std::string stored = GetParam().packed ? pack(data) : data;
    const uint32_t stored_size = GetParam().packed ? uint32_t(stored.size()) : 0;
    const size_t limit = GetParam().limit(stored);
    // The history outlives a single case, so the case's name and the kind of read are part of the
    // file name. A line from another read can't pass for this one.
    const std::string streamed = std::string("streamed-") + GetParam().name + ".bin";
    const std::string whole = std::string("whole-") + GetParam().name + ".bin";

    failing_source src(stored, limit);
    piece_log log;
    EXPECT_FALSE(
        read_streamed_from(src, uint32_t(data.size()), stored_size, piece_delegate(&log), streamed.c_str()));
    EXPECT_TRUE(io_error_logged(streamed));
    // Pieces delivered before the failure are allowed, but they must be a true prefix of the data
    // and fall short of the whole.
    EXPECT_LT(log.bytes.size(), data.size());
    EXPECT_TRUE(data.compare(0, log.bytes.size(), log.bytes) == 0); // what came before is intact

    // The first source has already advanced, so the whole-file read gets a fresh one with the same
    // limit.
    failing_source again(stored, limit);
    EXPECT_EQ(read_block_from(again, uint32_t(data.size()), stored_size, whole.c_str()), nullptr);
    EXPECT_TRUE(io_error_logged(whole));
}

// The limits follow from the 8-byte header: 5 cuts the first header, the second block's offset + 3
// cuts the second header, and the offset + 40 ends 32 bytes into its payload. In the plain case
// the first piece of 196608 bytes arrives whole, and the request for the second one fails.
INSTANTIATE_TEST_SUITE_P(
    cases, failing_source_read,
    ::testing::Values(
        source_failure{"in_the_first_header", true, [](const std::string&) { return size_t(5); }},
        source_failure{"in_the_second_header", true,
                       [](const std::string& s) { return size_t(get32(s, 0)) + 3; }},
        source_failure{"inside_the_second_block", true,
                       [](const std::string& s) { return size_t(get32(s, 0)) + 40; }},
        source_failure{"inside_the_last_block", true, [](const std::string& s) { return s.size() - 1; }},
        source_failure{"plain_in_the_second_piece", false,
                       [](const std::string&) { return size_t(196608 + 10); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- loose files -------------------------------------------------------------------------------

TEST(host_paths, readersAndWritersMapAlikeAndNeverClimb) {
    // Backslashes become slashes, and dots inside a name are kept.
    std::string host;
    EXPECT_TRUE(host_path_map("content\\scripts\\a..b.bin", host));
    EXPECT_EQ(host, "content/scripts/a..b.bin");
    EXPECT_TRUE(host_path_map("a/.../b", host)); // only a whole ".." component climbs
    // A parent component is refused at the start, in the middle and at the end, with either
    // separator. The mapper, the resolver and the writer must agree on it.
    for (const char* climbing : {"..", "content\\..\\x.bin", "a/../b", "x\\.."}) {
        EXPECT_FALSE(host_path_map(climbing, host)) << climbing;
        char out[256];
        EXPECT_FALSE(host_path_resolve(climbing, out, sizeof out)) << climbing;
        EXPECT_EQ(file_open_writer(climbing), nullptr) << climbing;
    }
}

TEST(loose_file_test, contentPathsFindFilesWhateverTheirCase) {
    temp_folder dir;
    dir.write("Content/Scripts/Weapons.BIN", "weapon table");
    // A folder with a file-like name, used below to show that existence means a regular file and
    // not just a matching path.
    std::filesystem::create_directories(dir / "Content/folder.bin");
    content_root_set(dir.root().c_str());

    ref_ptr<autofree_reader> r(loose_file_read("content\\scripts\\weapons.bin"));
    ASSERT_TRUE(r);
    EXPECT_EQ(text_of(r.get()), "weapon table");
    EXPECT_TRUE(loose_file_exists("CONTENT\\SCRIPTS\\WEAPONS.bin"));

    char found[content_path_capacity];
    // A nonzero result means found, and the buffer then holds the path as the disk spells it, not
    // as it was asked for.
    EXPECT_NE(loose_file_locate(found, "content\\scripts\\weapons.bin"), 0u);
    EXPECT_EQ(std::string(found), dir / "Content/Scripts/Weapons.BIN");

    EXPECT_FALSE(loose_file_exists("content\\scripts\\missing.bin"));
    EXPECT_FALSE(loose_file_exists("content\\folder.bin")); // folders do not count
    EXPECT_FALSE(loose_file_exists("content\\..\\..\\etc\\passwd"));
    EXPECT_EQ(loose_file_read("content\\scripts\\missing.bin"), nullptr);

    dir.write("Content/empty.txt", "");
    ref_ptr<autofree_reader> empty(loose_file_read("content\\empty.txt"));
    ASSERT_TRUE(empty);
    // An empty file gives a reader of size 0, whereas a missing one gives null, so callers can
    // tell the two apart.
    EXPECT_EQ(empty->size, 0);
    content_root_set("");
}

TEST(loose_file_test, locateGivesTheLastWriteTimeIn100nsUnitsSince1601) {
    temp_folder dir;
    ASSERT_TRUE(dir.write("timed.bin", "x"));
    const std::string path = dir / "timed.bin";
    // The first entry is the access time, which is left alone; the second sets the modification
    // time to a known second and nanosecond.
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    char found[content_path_capacity];
    // The first term is the span from 1601 to 1970 in 100 ns units. The second is 1600000000 s *
    // 10000000 plus 123456789 ns / 100 = 1234567, with the remaining 89 ns dropped.
    EXPECT_EQ(loose_file_locate(found, path.c_str()), 116444736000000000ull + 16000000001234567ull);
}

// ---- user files --------------------------------------------------------------------------------

class user_files : public ::testing::Test {
  protected:
    // Slot 0 is the folder for plain files, and slot 1 the one for files with a CRC trailer. Both
    // are reset in TearDown, since the temporary folders disappear with the fixture.
    void SetUp() override {
        user_folder_set(0, local.root().c_str());
        user_folder_set(1, docs.root().c_str());
    }
    void TearDown() override {
        user_folder_set(0, "");
        user_folder_set(1, "");
    }
    bool write(const char* name, const std::string& bytes, int32_t with_crc) {
        ref_ptr<user_file_writer> w(user_file_open_writer(name, with_crc));
        if (!w) return false;
        // In pieces, with a seek back over the first bytes: the trailer covers the final contents.
        w->write(bytes.data(), uint32_t(bytes.size()));
        if (bytes.size() > 4) {
            // Rewrites the same four bytes, so the contents don't change. A checksum merely
            // accumulated over the writes would count them twice and no longer match the file.
            w->seek(0);
            w->write(bytes.data(), 4);
        }
        return w->close();
    }
    temp_folder local, docs;
};

TEST_F(user_files, crcTrailerRoundTripsAndCatchesDamage) {
    const std::string bytes = pattern(5000, 11);
    ASSERT_TRUE(write("profile.sav", bytes, 1));
    const std::string on_disk = docs.read("profile.sav");
    // The file on disk is the data followed by a 4-byte CRC-32 of it. The reader checks this
    // trailer and hands out the data without it.
    ASSERT_EQ(on_disk.size(), bytes.size() + 4);
    EXPECT_EQ(get32(on_disk, bytes.size()), crc32(bytes.data(), bytes.size()));

    ref_ptr<autofree_reader> r(user_file_read("profile.sav", 1));
    ASSERT_TRUE(r);
    EXPECT_TRUE(text_of(r.get()) == bytes);

    std::string bad_trailer = on_disk;
    // One changed bit in the trailer, and below one in the data, must each be enough for the file
    // to be refused.
    bad_trailer[bad_trailer.size() - 1] ^= 0x01;
    docs.write("profile.sav", bad_trailer);
    EXPECT_EQ(user_file_read("profile.sav", 1), nullptr);
    EXPECT_TRUE(history_has("! user file 'profile.sav' fails its CRC-32 check"));

    std::string bad_data = on_disk;
    bad_data[100] ^= 0x40;
    docs.write("profile.sav", bad_data);
    EXPECT_EQ(user_file_read("profile.sav", 1), nullptr);

    // Four bytes are a trailer with no data before it, so there is nothing that could be checked.
    docs.write("profile.sav", on_disk.substr(0, 4)); // not longer than its trailer
    EXPECT_EQ(user_file_read("profile.sav", 1), nullptr);
    EXPECT_EQ(user_file_read("nothing.sav", 1), nullptr);
}

// A save, user.cfg or profile replaced by a FIFO, a link to a device or a huge sparse file is
// refused with a line at once: the reader never waits for a writer nor fills memory.
TEST_F(user_files, whatIsNotARegularFileOrIsTooLargeIsRefusedWithALine) {
    const std::string at = local.root() + "/";
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang here.
    ASSERT_EQ(mkfifo((at + "fifo.cfg").c_str(), 0600), 0);
    // The link leads to a device that yields zeros without end; reading until the end of the file
    // would not finish.
    ASSERT_EQ(symlink("/dev/zero", (at + "zero.cfg").c_str()), 0);
    {
        const int fd = open((at + "sparse.cfg").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // One byte above the limit. The file is sparse, so it claims that size without taking up
        // the disk space.
        ASSERT_EQ(ftruncate(fd, off_t(user_file_read_limit) + 1), 0);
        close(fd);
    }
    struct row {
        const char* name;
        const char* line;
    } rows[] = {
        {"fifo.cfg", "! user file 'fifo.cfg' is not a regular file; it is not read"},
        {"zero.cfg", "! user file 'zero.cfg' is not a regular file; it is not read"},
        {"sparse.cfg", "! user file 'sparse.cfg' is larger than its reader takes; it is not read"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(user_file_read(r.name, 0), nullptr);
        EXPECT_TRUE(history_has(r.line));
        raw_file f;
        // The raw reader is expected to open the sparse file and refuse the other two: the size
        // limit belongs to user files, while the demand for a regular file is shared.
        EXPECT_EQ(f.open((at + r.name).c_str(), true), std::strcmp(r.name, "sparse.cfg") == 0)
            << "the raw reader takes any regular file below 4 GiB";
    }
}

TEST_F(user_files, plainFilesLiveInTheLocalFolder) {
    ASSERT_TRUE(user_file_write_all("abc", 3, "user.cfg"));
    EXPECT_EQ(local.read("user.cfg"), "abc");
    EXPECT_TRUE(user_file_exists("user.cfg"));
    ref_ptr<autofree_reader> r(user_file_read("user.cfg", 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(text_of(r.get()), "abc");

    // The separator is folded to an underscore, so the name stays a single file directly in the
    // user folder and needs no subfolder.
    ASSERT_TRUE(write("saved\\slot1.cfg", "folded name", 0));
    EXPECT_EQ(local.read("saved_slot1.cfg"), "folded name");
}

TEST_F(user_files, aFileIsReplacedOnlyWhenItsWriterCloses) {
    ASSERT_TRUE(user_file_write_all("old contents", 12, "user.cfg"));
    ref_ptr<user_file_writer> w(user_file_open_writer("user.cfg", 0));
    ASSERT_TRUE(w);
    w->write("new", 3);
    // Until the writer is done the good file stays in place, untruncated.
    EXPECT_EQ(local.read("user.cfg"), "old contents");
    // Dropping the last reference finishes the writer, and only then do the new contents take the
    // old file's place.
    w.reset();
    EXPECT_EQ(local.read("user.cfg"), "new");
    // No temporary files are left behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(local.path())) {
        (void)e;
        ++files;
    }
    // Besides user.cfg nothing may remain in the folder.
    EXPECT_EQ(files, 1u);
}

struct name_case {
    const char* label;
    const char* name;
    const char* file; // null: refused
};

class user_path_names : public user_files, public ::testing::WithParamInterface<name_case> {};

TEST_P(user_path_names, foldsOrRefusesTheName) {
    char path[user_path_capacity];
    const bool ok = user_path(path, 0, GetParam().name, false);
    // A refused name must leave an empty path, so a caller that ignores the result does not go on
    // with a partial one. The writer refuses the same names.
    if (!GetParam().file) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(path[0], 0);
        EXPECT_EQ(user_file_open_writer(GetParam().name, 0), nullptr);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(path), local / GetParam().file);
}

// Separators in an ordinary name are folded, saves/a.sav becoming saves_a.sav, but a name with a
// parent component is refused outright instead of being folded. Two dots inside a component, as in
// a..b.cfg, are an ordinary name.
INSTANTIATE_TEST_SUITE_P(
    names, user_path_names,
    ::testing::Values(
        name_case{"plain", "user.cfg", "user.cfg"}, name_case{"backslash", "saves\\a.sav", "saves_a.sav"},
        name_case{"slash", "saves/a.sav", "saves_a.sav"},
        name_case{"dots_inside_a_name", "a..b.cfg", "a..b.cfg"}, name_case{"parent", "..", nullptr},
        name_case{"current", ".", nullptr}, name_case{"climbing_backslash", "..\\..\\x.cfg", nullptr},
        name_case{"climbing_slash", "a/../../x.cfg", nullptr}, name_case{"trailing_parent", "x\\..", nullptr},
        name_case{"line_feed", "bad\nname", nullptr}, name_case{"empty", "", nullptr},
        name_case{"too_long",
                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                  "xxxxxxxxxx",
                  nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- memory readers ----------------------------------------------------------------------------

std::string chunk(uint32_t id, const std::string& payload) {
    // A chunk is an id, the payload's length and the payload, so it takes 8 bytes more than its
    // content.
    std::string s(8, '\0');
    put32(s, 0, id);
    put32(s, 4, uint32_t(payload.size()));
    return s + payload;
}

TEST(memory_reader_test, chunksInsideTheBytesOnly) {
    // The chunks take 11, 8 and 13 bytes and so start at offsets 0, 11 and 19.
    const std::string bytes = chunk(1, "one") + chunk(2, "") + chunk(3, "three");
    memory_reader r(bytes.data(), int32_t(bytes.size()));

    EXPECT_EQ(text_of(r.open_chunk(3).get()), "three");
    EXPECT_FALSE(r.open_chunk(2)); // empty
    EXPECT_FALSE(r.open_chunk(9)); // absent
    // Returns the payload's size and leaves the cursor on its first byte, at offset 8 just behind
    // the header.
    EXPECT_EQ(r.find_chunk(1), 3u);
    EXPECT_EQ(r.pos, 8);

    char buf[8] = {};
    // The payload has 5 bytes and the room given is 4, so the read is refused instead of being cut
    // short.
    EXPECT_FALSE(r.read_chunk(3, buf, 4)); // too large for the destination
    EXPECT_TRUE(r.read_chunk(3, buf, 5));
    EXPECT_EQ(std::string(buf, 5), "three");

    // Walking every chunk in order, the empty one included.
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    // An empty reference starts at the first chunk; after that, the previous view tells where to
    // continue. The walk ends on a null view, so a chunk without payload must still yield a view
    // that isn't null.
    for (ref_ptr<memory_reader> v = r.chunk_after({}, &id); v; v = r.chunk_after(v, &id))
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));

    // A chunk whose payload would reach past the end counts as absent.
    std::string cut = chunk(1, "one") + chunk(4, "four");
    // The second chunk starts at 11 and its length field lies 4 bytes further on. It now claims
    // 400 bytes where only 4 follow.
    put32(cut, 11 + 4, 400);
    memory_reader d(cut.data(), int32_t(cut.size()));
    EXPECT_FALSE(d.open_chunk(4));
    EXPECT_EQ(d.find_chunk(4), 0u);
    // Puts the cursor directly on the damaged header, so that stepping from chunk to chunk is
    // tested as well as searching by id.
    d.pos = 11;
    EXPECT_FALSE(d.next_chunk());
    memory_reader view;
    EXPECT_EQ(d.next_chunk_view(view), 0u);
}

TEST(memory_reader_test, linesAndTexts) {
    static const char text[] = "first\r\nsecond\n\n\nthird\nabc\0tail";
    // The length is given explicitly, which keeps the NUL after abc inside the data and drops the
    // literal's own terminator, so tail ends without one.
    const std::string bytes(text, sizeof text - 1);
    memory_reader r(bytes.data(), int32_t(bytes.size()));
    char line[32];
    r.read_line(line, sizeof line);
    EXPECT_STREQ(line, "first");
    // The size of 4 counts the terminator, so three characters fit.
    r.read_line(line, 4); // cut to the destination, the cursor still past the whole line
    EXPECT_STREQ(line, "sec");
    r.read_line(line, sizeof line); // the blank lines were skipped together
    EXPECT_STREQ(line, "third");
    r.read_cstring(line, sizeof line);
    EXPECT_STREQ(line, "abc");
    str_shared tail;
    EXPECT_TRUE(r.read_str_shared(tail));
    EXPECT_STREQ(tail.c_str(), "tail"); // no NUL before the end: the text ends with the bytes
    EXPECT_EQ(r.pos, r.size);
    // At the end of the data there is nothing left to skip, and the result is 0.
    EXPECT_EQ(r.skip_line(), 0u);
}

} // namespace
