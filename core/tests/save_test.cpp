#include "core/save/save_data.h"
#include "core/save/save_request.h"

#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "core/async/async_queue.h"
#include "core/compression/lz4_wrappers.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/strings/str_shared.h"
#include "core/threading/thread.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

storage_ref buffer_of(const bytes& b) {
    storage_ref r(memory_writer::create());
    r->wb.write(b.data(), uint32_t(b.size()));
    return r;
}

bytes contents(const storage_data_t* b) {
    if (!b) return {};
    return bytes(b->data, b->data + b->content_length());
}

bytes contents(const storage_ref& r) {
    return contents(r.get());
}

// Compressible text with noise, different per seed.
bytes sample(size_t n, uint32_t seed) {
    static const char* words[] = {"_vs_flags", "health", "npc_human", "0.250000", "visual", "\r\n"};
    std::mt19937 rng(seed);
    bytes v;
    v.reserve(n);
    while (v.size() < n) {
        if (rng() % 4 == 0) {
            v.push_back(uint8_t(rng()));
        } else {
            for (const char* w = words[rng() % 6]; *w && v.size() < n; ++w)
                v.push_back(uint8_t(*w));
        }
    }
    return v;
}

// What a test puts into a save, and the concatenations it expects back.
struct save_source {
    bytes header;
    std::vector<bytes> dynamic_chunks, active_chunks;
    bytes dynamic_all() const { return join(dynamic_chunks); }
    bytes active_all() const { return join(active_chunks); }
    static bytes join(const std::vector<bytes>& v) {
        bytes out;
        for (const bytes& c : v)
            out.insert(out.end(), c.begin(), c.end());
        return out;
    }
    void fill(save_data& s) const {
        s.clear();
        s.header.data = buffer_of(header);
        s.state = save_state_filled;
        for (size_t i = 0; i < dynamic_chunks.size(); ++i)
            ASSERT_TRUE(s.add_chunk(dynamic_chunks[i].empty() ? storage_ref() : buffer_of(dynamic_chunks[i]),
                                    buffer_of(active_chunks[i])));
    }
};

save_source make_source(size_t header, size_t chunks, size_t chunk_size, uint32_t seed) {
    save_source src;
    src.header = sample(header, seed);
    for (size_t i = 0; i < chunks; ++i) {
        // Varying sizes, so blocks start inside chunks; every fifth dynamic chunk is missing.
        const size_t n = chunk_size + (i * 7919) % (chunk_size / 2 + 1);
        src.dynamic_chunks.push_back(i % 5 == 4 ? bytes() : sample(n, seed + 2 * uint32_t(i) + 1));
        src.active_chunks.push_back(sample(n / 3 + 1, seed + 2 * uint32_t(i) + 2));
    }
    return src;
}

bytes container_of(const save_data& s) {
    storage_ref out(memory_writer::create());
    EXPECT_TRUE(save_write_memory(s, out.get()));
    return contents(out);
}

// Unpacked sizes of the framed blocks of a section.
std::vector<uint32_t> block_sizes(const storage_ref& packed) {
    std::vector<uint32_t> sizes;
    const bytes b = contents(packed);
    for (size_t at = 0; at + 8 <= b.size(); at += lz4_block_packed_size(b.data() + at))
        sizes.push_back(lz4_block_unpacked_size(b.data() + at));
    return sizes;
}

using test_support::temp_folder;

// ---- round trips -------------------------------------------------------------------------------

struct round_case {
    const char* name;
    size_t header, chunks, chunk_size;
    bool several_blocks; // the dynamic section needs more than one block
};

class save_round_trip : public ::testing::TestWithParam<round_case> {};

TEST_P(save_round_trip, packWriteReadUnpackRestoresEverySection) {
    const round_case& c = GetParam();
    const save_source src = make_source(c.header, c.chunks, c.chunk_size, 11);
    save_data s;
    src.fill(s);
    ASSERT_TRUE(save_pack(s, 0));
    EXPECT_EQ(s.state, save_state_packed);
    EXPECT_TRUE(s.chunks.empty());
    EXPECT_EQ(s.header.unpacked_size, src.header.size());
    EXPECT_EQ(s.dynamic.unpacked_size, src.dynamic_all().size());
    EXPECT_EQ(s.active.unpacked_size, src.active_all().size());
    // The first block fills the whole input buffer, later ones the room behind the 64 KB window.
    const std::vector<uint32_t> blocks = block_sizes(s.dynamic.data);
    const uint32_t total = uint32_t(src.dynamic_all().size());
    if (c.several_blocks) {
        ASSERT_GT(blocks.size(), 2u);
        EXPECT_EQ(blocks.size(), 1 + (total - 196608 + 131071) / 131072);
        EXPECT_EQ(blocks[0], 196608u);
        for (size_t i = 1; i + 1 < blocks.size(); ++i)
            EXPECT_EQ(blocks[i], 131072u);
    } else {
        EXPECT_EQ(blocks.size(), total ? 1u : 0u);
    }

    if (c.chunks) {
        // Sized once, exactly: never grown past what the blocks need.
        const uint32_t stored = s.dynamic.stored_size();
        EXPECT_EQ(s.dynamic.data->capacity(), stored > save_section_reserve ? stored : save_section_reserve);
    }

    const bytes file = container_of(s);
    uint32_t table[10];
    ASSERT_GE(file.size(), sizeof table);
    std::memcpy(table, file.data(), sizeof table);
    EXPECT_EQ(std::memcmp(file.data(), "DEZP", 4), 0);
    EXPECT_EQ(table[2], crc32_text("header"));
    EXPECT_EQ(table[5], crc32_text("dynamic"));
    EXPECT_EQ(table[8], crc32_text("active"));
    EXPECT_EQ(file.size(), 40u + table[3] + table[6] + table[9]);

    save_data back;
    ASSERT_TRUE(save_read(back, file.data(), uint32_t(file.size()), false, "test"));
    storage_ref h, d, a;
    ASSERT_TRUE(save_unpack(back, &h, &d, &a, false));
    EXPECT_EQ(contents(h), src.header);
    EXPECT_EQ(contents(d), src.dynamic_all());
    EXPECT_EQ(contents(a), src.active_all());
}

INSTANTIATE_TEST_SUITE_P(sizes, save_round_trip,
                         ::testing::Values(round_case{"emptyChunkList", 300, 0, 1, false},
                                           round_case{"emptyHeader", 0, 3, 100, false},
                                           round_case{"fewSmallChunks", 5000, 20, 400, false},
                                           // About a kilobyte each: blocks begin and end inside chunks.
                                           round_case{"manyChunksPastOneBlock", 100, 2000, 700, true},
                                           round_case{"oneHugeChunk", 64, 1, 1000000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(save_container, emptyChunkListKeepsAllThreeRowsAndEmptySections) {
    save_data s;
    make_source(50, 0, 1, 3).fill(s);
    ASSERT_TRUE(save_pack(s, 0));
    const bytes file = container_of(s);
    uint32_t table[10];
    std::memcpy(table, file.data(), sizeof table);
    EXPECT_EQ(table[4], 0u); // dynamic unpacked
    EXPECT_EQ(table[6], 0u); // dynamic stored
    EXPECT_EQ(table[7], 0u);
    EXPECT_EQ(table[9], 0u);
    EXPECT_EQ(file.size(), 40u + table[3]);
}

TEST(save_container, headerOnlyReadCopiesOnlyTheHeader) {
    const save_source src = make_source(900, 30, 3000, 5);
    save_data s;
    src.fill(s);
    ASSERT_TRUE(save_pack(s, 0));
    const bytes file = container_of(s);
    save_data back;
    ASSERT_TRUE(save_read(back, file.data(), uint32_t(file.size()), true, "test"));
    EXPECT_FALSE(back.dynamic.data);
    EXPECT_FALSE(back.active.data);
    storage_ref h;
    ASSERT_TRUE(save_unpack(back, &h, nullptr, nullptr, true));
    EXPECT_EQ(contents(h), src.header);
}

// ---- bad input ---------------------------------------------------------------------------------

struct bad_case {
    const char* name;
    void (*damage)(bytes& file);
    bool refused_by_read; // else the read passes and the unpack refuses
};

uint32_t get_u32(const bytes& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}
void set_u32(bytes& f, size_t at, uint32_t v) {
    std::memcpy(f.data() + at, &v, 4);
}

class save_bad_input : public ::testing::TestWithParam<bad_case> {};

TEST_P(save_bad_input, isRefusedWithALogLineAndLeavesTheLoadedSaveAlone) {
    const bad_case& c = GetParam();
    save_data s;
    make_source(700, 40, 3000, 9).fill(s);
    ASSERT_TRUE(save_pack(s, 0));
    bytes file = container_of(s);
    c.damage(file);

    // The save already loaded stays exactly as it was.
    const save_source old_src = make_source(100, 2, 50, 21);
    save_data existing;
    old_src.fill(existing);
    ASSERT_TRUE(save_pack(existing, 0));
    const bytes before = container_of(existing);

    test_support::log_recorder log;
    const bool read = save_read(existing, file.data(), uint32_t(file.size()), false, "damaged.player");
    if (c.refused_by_read) {
        EXPECT_FALSE(read);
        EXPECT_EQ(container_of(existing), before);
    } else {
        ASSERT_TRUE(read);
        storage_ref h0 = buffer_of({1, 2, 3}), d0 = buffer_of({4}), a0 = buffer_of({5});
        storage_ref h = h0, d = d0, a = a0;
        EXPECT_FALSE(save_unpack(existing, &h, &d, &a, false));
        EXPECT_EQ(h.get(), h0.get());
        EXPECT_EQ(d.get(), d0.get());
        EXPECT_EQ(a.get(), a0.get());
        EXPECT_EQ(contents(h), bytes({1, 2, 3}));
    }
    bool logged = false;
    for (const std::string& l : log.lines())
        logged |= l.rfind("! ", 0) == 0;
    EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(
    cases, save_bad_input,
    ::testing::Values(
        bad_case{"wrongMagic", [](bytes& f) { f[0] = 'X'; }, true},
        bad_case{"wrongHeaderCrc", [](bytes& f) { set_u32(f, 8, get_u32(f, 8) ^ 1); }, true},
        bad_case{"wrongDynamicCrc", [](bytes& f) { set_u32(f, 20, crc32_text("Dynamic")); }, true},
        bad_case{"wrongActiveCrc", [](bytes& f) { set_u32(f, 32, 0); }, true},
        bad_case{"storedSizeOverruns", [](bytes& f) { set_u32(f, 24, get_u32(f, 24) + 1); }, true},
        bad_case{"storedSizeHuge", [](bytes& f) { set_u32(f, 12, 0xFFFFFFF0u); }, true},
        bad_case{"truncatedByOneByte", [](bytes& f) { f.pop_back(); }, true},
        bad_case{"truncatedInTheTable", [](bytes& f) { f.resize(30); }, true},
        bad_case{"trailingBytes", [](bytes& f) { f.push_back(0); }, true},
        // The sizes add up, but the sections do not decode to what the table says.
        bad_case{"unpackedSizeTooLarge", [](bytes& f) { set_u32(f, 16, get_u32(f, 16) + 1); }, false},
        bad_case{"unpackedSizeTooSmall", [](bytes& f) { set_u32(f, 28, get_u32(f, 28) - 1); }, false},
        bad_case{"headerUnpackedSizeWrong", [](bytes& f) { set_u32(f, 4, get_u32(f, 4) + 5); }, false},
        bad_case{"packedBytesLeftOver",
                 [](bytes& f) {
                     // One byte more in the active section, accounted in its stored size.
                     f.push_back(0);
                     set_u32(f, 36, get_u32(f, 36) + 1);
                 },
                 false},
        bad_case{"blockHeaderDamaged",
                 [](bytes& f) {
                     const size_t dyn = 40 + get_u32(f, 12);
                     set_u32(f, dyn, get_u32(f, dyn) - 3);
                 },
                 false},
        bad_case{"streamClaimsMoreThanItCanHold", [](bytes& f) { set_u32(f, 16, 0x7FFFFFFFu); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(save_container, writingAnUnpackedSaveLeavesTheFileAlone) {
    temp_folder dir;
    const std::string path = dir.root() + "slot.player";
    save_data s;
    make_source(300, 4, 200, 1).fill(s);
    ASSERT_TRUE(save_pack(s, 0));
    ASSERT_TRUE(save_write_file(s, path.c_str()));
    std::string before;
    ASSERT_TRUE(plat::read_file(path, &before));

    save_data filled;
    make_source(300, 4, 200, 2).fill(filled);
    EXPECT_FALSE(save_write_file(filled, path.c_str()));
    std::string after;
    ASSERT_TRUE(plat::read_file(path, &after));
    EXPECT_EQ(after, before);

    save_data back;
    EXPECT_TRUE(save_read_file(back, path.c_str(), false));
    EXPECT_FALSE(save_read_file(back, (dir.root() + "missing.player").c_str(), false));
}

// A 3 GB sparse file where a save should be is refused before anything is allocated, and a FIFO
// is refused without waiting for a writer (the save list reads every save's header on an I/O
// thread, which a quit waits for).
TEST(save_container, aHugeFileOrAFifoInASavesPlaceIsRefusedWithALine) {
    temp_folder dir;
    const std::string sparse = dir.root() + "huge.player";
    FILE* f = std::fopen(sparse.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate(sparse.c_str(), off_t(3) << 30), 0);
    const std::string fifo = dir.root() + "fifo.player";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test_support::log_recorder log;
    save_data back;
    EXPECT_FALSE(save_read_file(back, sparse.c_str(), true));
    EXPECT_TRUE(log.contains("more than a save can; it is not read"));
    EXPECT_FALSE(save_read_file(back, fifo.c_str(), true));
    EXPECT_TRUE(log.contains("fifo.player is not a regular file"));
}

// ---- chunk names and packed records ------------------------------------------------------------

TEST(save_records, namedHeaderRoundTripsAndReportsACrcMismatch) {
    storage_ref b(memory_writer::create());
    save_write_named_header(b.get(), "chunk_level_state");
    save_write_named_header(b.get(), "other");
    bytes raw = contents(b);
    raw[4 + 18] ^= 0xFF; // damage the second CRC
    memory_reader r(raw.data(), int32_t(raw.size()));
    str_shared name;
    EXPECT_TRUE(save_read_named_header(r, &name));
    EXPECT_STREQ(name.c_str(), "chunk_level_state");
    EXPECT_FALSE(save_read_named_header(r, &name));
    EXPECT_STREQ(name.c_str(), "other");
    EXPECT_FALSE(save_read_named_header(r, &name)); // nothing left
}

TEST(save_records, packedRecordRoundTripsAndBadRecordsAreRefused) {
    const bytes data = sample(50000, 4);
    storage_ref src = buffer_of(data);
    storage_ref rec(memory_writer::create());
    ASSERT_TRUE(save_write_packed_record(src.get(), rec.get()));
    const bytes r = contents(rec);
    ASSERT_GT(r.size(), 8u + 14u);
    EXPECT_EQ(std::memcmp(r.data(), "artm", 4), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 4), "PC_2013_05_14");
    EXPECT_EQ(get_u32(r, 18), data.size());

    storage_ref out;
    ASSERT_TRUE(save_read_packed_record(r.data(), uint32_t(r.size()), &out));
    EXPECT_EQ(contents(out), data);

    // Bytes stored as they are: exactly the stated size after the prefix.
    bytes plain(r.begin(), r.begin() + 22);
    plain.insert(plain.end(), data.begin(), data.end());
    ASSERT_TRUE(save_read_packed_record(plain.data(), uint32_t(plain.size()), &out));
    EXPECT_EQ(contents(out), data);

    test_support::log_recorder log;
    bytes bad = r;
    bad[1] = 'X';
    EXPECT_FALSE(save_read_packed_record(bad.data(), uint32_t(bad.size()), &out));
    bad = r;
    bad.resize(bad.size() - 1);
    EXPECT_FALSE(save_read_packed_record(bad.data(), uint32_t(bad.size()), &out));
    bad = bytes(r.begin(), r.begin() + 10); // the version text never ends
    EXPECT_FALSE(save_read_packed_record(bad.data(), uint32_t(bad.size()), &out));
    EXPECT_EQ(contents(out), data); // untouched by the refusals
    EXPECT_GE(log.lines().size(), 3u);
}

// ---- the "$" request ---------------------------------------------------------------------------

struct request_result {
    int completions = 0;
    bool ok = false;
    std::string packed_on;
    uint64_t process_us = 0;
};

class probe_save_request : public save_pack_request {
  public:
    probe_save_request(save_data* s, const char* path, request_result* r)
        : save_pack_request(s, path, &done, r), r_(r) {}
    void process() override {
        r_->packed_on = thread_name();
        const uint64_t t0 = plat::counter();
        save_pack_request::process();
        r_->process_us = (plat::counter() - t0) * 1000000 / plat::counter_frequency();
    }
    static void done(void* object, save_data*, bool ok) {
        auto* r = static_cast<request_result*>(object);
        ++r->completions;
        r->ok = ok;
    }

  private:
    request_result* r_;
};

TEST(save_request, packsAndWritesOnTheDecompressThreadAndCompletesOnTheDispatcher) {
    temp_folder dir;
    const std::string path = dir.root() + "saved_games\\quick.player";
    const save_source src = make_source(2000, 300, 2000, 8);
    save_data s;
    src.fill(s);

    async_queue* q = async_queue::create();
    ASSERT_NE(q, nullptr);
    q->start_threads();
    request_result result;
    auto* r = new probe_save_request(&s, path.c_str(), &result);
    EXPECT_STREQ(r->path(), "$");
    q->push(r);
    while (result.completions == 0) {
        q->dispatch_completed(1);
        thread_yield(1);
    }
    q->stop_threads();
    delete q;

    EXPECT_EQ(result.completions, 1);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.packed_on, "IO-decompress");
    EXPECT_EQ(s.state, save_state_packed);
    save_data back;
    ASSERT_TRUE(save_read_file(back, path.c_str(), false));
    storage_ref h, d, a;
    ASSERT_TRUE(save_unpack(back, &h, &d, &a, false));
    EXPECT_EQ(contents(d), src.dynamic_all());
    EXPECT_EQ(contents(a), src.active_all());
}

TEST(save_request, packingYieldsAMillisecondAfterEveryBlock) {
    save_data s;
    make_source(100, 400, 2500, 12).fill(s);
    async_queue* q = async_queue::create();
    ASSERT_NE(q, nullptr);
    q->start_threads();
    request_result result;
    q->push(new probe_save_request(&s, nullptr, &result)); // pack only
    while (result.completions == 0) {
        q->dispatch_completed(1);
        thread_yield(1);
    }
    q->stop_threads();
    delete q;
    ASSERT_TRUE(result.ok);
    // Sleeps never end early, so this holds however fast the machine compresses.
    const size_t blocks = block_sizes(s.dynamic.data).size() + block_sizes(s.active.data).size();
    ASSERT_GT(blocks, 5u);
    EXPECT_GE(result.process_us, blocks * 1000);
}

// ---- a process killed while it saves -----------------------------------------------------------

// Generation g of the save: its header holds g, every section depends on it.
save_source generation(uint32_t g) {
    save_source src = make_source(64, 120, 6000, 100 + g);
    std::memcpy(src.header.data(), &g, 4);
    return src;
}

// The child saves generation g through the "$" request and the durable write, then ends. With a
// pipe it packs first and tells the parent, so the request only writes: a kill timed after that
// word lands in the write itself.
[[noreturn]] void child_save(const std::string& path, uint32_t g, int ready_fd = -1) {
    save_data s;
    generation(g).fill(s);
    async_queue* q = async_queue::create();
    q->start_threads();
    if (ready_fd >= 0) {
        if (!save_pack(s, 0)) _exit(4);
        const char word = 'w';
        if (write(ready_fd, &word, 1) != 1) _exit(5);
    }
    request_result result;
    q->push(new probe_save_request(&s, path.c_str(), &result));
    while (result.completions == 0) {
        q->dispatch_completed(1);
        thread_yield(0);
    }
    _exit(result.ok ? 0 : 3);
}

// Temporary files a killed writer left beside the save; removed, so each round counts its own.
int remove_leftovers(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(".slot.player.tmp", 0) == 0) {
            std::filesystem::remove(e.path());
            ++n;
        }
    }
    return n;
}

// Which generation the file holds, or -1 when it does not load as a whole save.
int loaded_generation(const std::string& path) {
    save_data s;
    if (!save_read_file(s, path.c_str(), false)) return -1;
    storage_ref h, d, a;
    if (!save_unpack(s, &h, &d, &a, false)) return -1;
    const bytes header = contents(h);
    if (header.size() < 4) return -1;
    uint32_t g;
    std::memcpy(&g, header.data(), 4);
    const save_source expect = generation(g);
    if (header != expect.header || contents(d) != expect.dynamic_all() || contents(a) != expect.active_all())
        return -1;
    return int(g);
}

TEST(save_durability, aProcessKilledAtAnyPointOfTheSaveLeavesTheOldOrTheNewSave) {
    temp_folder dir;
    const std::string path = dir.root() + "slot.player";
    {
        save_data s;
        generation(0).fill(s);
        ASSERT_TRUE(save_pack(s, 0));
        ASSERT_TRUE(save_write_file(s, path.c_str()));
    }
    ASSERT_EQ(loaded_generation(path), 0);

    // How long a whole save takes here, and how long its write alone, so that the kills spread
    // over all of the save and over all of the write.
    const uint64_t f = plat::counter_frequency();
    uint64_t t0 = plat::counter();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child_save(path, 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const uint64_t whole_us = (plat::counter() - t0) * 1000000 / f;
    ASSERT_EQ(loaded_generation(path), 1);
    // The shortest of a few writes: kills aimed within it land inside the write, however the
    // syncs vary.
    uint64_t write_us = ~0ull;
    {
        save_data s;
        generation(1).fill(s);
        ASSERT_TRUE(save_pack(s, 0));
        for (int i = 0; i < 3; ++i) {
            t0 = plat::counter();
            ASSERT_TRUE(save_write_file(s, path.c_str()));
            write_us = std::min<uint64_t>(write_us, (plat::counter() - t0) * 1000000 / f);
        }
    }

    std::mt19937 rng(1234);
    int current = 1, finished = 0, killed = 0, mid_write = 0, mid_write_timed = 0;
    // The write starts after the queue hands the request to its thread, which a loaded machine
    // delays by more than the write itself: aims inside the write follow where the last one
    // landed, and rounds go on (boundedly) until one has landed inside.
    uint64_t aim_us = 0;
    const uint64_t aim_step = write_us / 4 + 1;
    for (int round = 0; round < 60 || (mid_write_timed == 0 && round < 600); ++round) {
        const uint32_t next = uint32_t(current) + 1;
        const bool in_write = round % 2 == 1;
        int ready[2] = {-1, -1};
        if (in_write) {
            ASSERT_EQ(pipe(ready), 0);
        }
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) child_save(path, next, ready[1]);
        if (in_write) {
            char word = 0;
            ASSERT_EQ(read(ready[0], &word, 1), 1);
            close(ready[0]);
            close(ready[1]);
            usleep(useconds_t(aim_us + rng() % (write_us + 1)));
        } else {
            usleep(useconds_t(rng() % (whole_us + 1)));
        }
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status))
            ++finished;
        else
            ++killed;
        // A temporary file left behind: the kill came between its creation and the rename.
        const bool left_over = remove_leftovers(dir.root()) > 0;
        if (left_over) {
            ++mid_write;
            mid_write_timed += in_write;
        }
        const int g = loaded_generation(path);
        if (in_write && !left_over) {
            if (WIFEXITED(status) || g == int(next))
                aim_us = aim_us > aim_step ? aim_us - aim_step : 0; // too late
            else
                aim_us += aim_step; // too early: the write had not begun
        }
        ASSERT_TRUE(g == current || g == int(next)) << "round " << round << " loaded " << g;
        current = g;
    }
    EXPECT_GT(killed, 0);
    EXPECT_GT(mid_write, 0) << "no kill landed inside the write (" << write_us << " us)";
    RecordProperty("finished", finished);
    RecordProperty("mid_write", mid_write);
    RecordProperty("mid_write_timed", mid_write_timed);
}

} // namespace
