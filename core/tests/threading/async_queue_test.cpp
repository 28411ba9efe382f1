/*
 * Drives the asynchronous read queue with requests that record the thread each stage runs on, when
 * they complete and what bytes they end up with. A pushed request is read on one thread, unpacked
 * on a second, processed there or on a third, and then waits until dispatch_completed() or
 * stop_threads() runs its completion on the calling thread. Results go through raw pointers into
 * variables of the running test, so a test has to see its requests completed before those
 * variables go out of scope. The later tests swap in a reader that serves packed data and load the
 * queue from several pushing threads.
 */
#include "testing/io_file_function.h"
#include "core/async/async_queue.h"
#include "core/async/io_request.h"

#include "core/compression/lz4_wrappers.h"
#include "core/threading/thread.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a request saw, kept outside it: the queue deletes requests after their completion.
struct trace {
    std::string read_on, decompress_on, process_on;
    std::thread::id complete_on;
    int completions = 0;
    int deleted = 0;
    // Place in the completion order, taken from shared_state; -1 while the request has not
    // completed.
    int order = -1;
    std::atomic<bool> reading{false}; // polled by the test while the request is read
};

// One counter for all requests of a test, so their order values can be compared with each other.
struct shared_state {
    std::atomic<int> next_order{0};
};

// Borrows the trace and the shared state; both must outlive the request, since even its destructor
// writes to the trace.
class probe_request : public io_request {
  public:
    probe_request(trace* t, shared_state* st, bool process_thread, const char* path = "")
        : io_request(path), t_(t), st_(st), process_thread_(process_thread) {}
    ~probe_request() override { ++t_->deleted; }
    void read() override {
        t_->read_on = thread_name();
        // Set before the gate wait: a test that sees it true knows the download thread is inside
        // this read and takes no other request until the gate opens.
        t_->reading = true;
        if (gate) gate->wait();
        io_request::read();
    }
    // Does not call the base version, so this stage only leaves its thread name behind.
    void decompress() override { t_->decompress_on = thread_name(); }
    // Picks the route: true sends process() to the IO-process thread, false lets it run on the
    // IO-decompress thread.
    bool needs_process() override { return process_thread_; }
    void process() override { t_->process_on = thread_name(); }
    void complete() override {
        t_->complete_on = std::this_thread::get_id();
        ++t_->completions;
        t_->order = st_->next_order++;
    }
    // Must be assigned before the push, because the download thread may enter read() at once.
    semaphore* gate = nullptr; // read() waits on it when set

  private:
    trace* t_;
    shared_state* st_;
    bool process_thread_;
};

class async_fixture_mt : public ::testing::Test {
  protected:
    async_queue* q = nullptr;
    shared_state st;
    void SetUp() override {
        q = async_queue::create();
        ASSERT_NE(q, nullptr);
        q->start_threads();
    }
    // Runs after the test body's locals are gone, and stop_threads() completes whatever is still
    // queued. A test that left requests behind would have them write into dead traces.
    void TearDown() override {
        q->stop_threads();
        delete q;
    }
    // Waits until n requests have finished their stages and none of them is dispatched yet. The
    // count must match exactly, so n covers everything pushed since the last dispatch. The wait is
    // bounded, so a stuck queue fails the test instead of hanging it. A failed ASSERT here leaves
    // only this helper; the calling test goes on.
    void wait_completed(uint32_t n) {
        for (int i = 0; i < 20000 && q->completed_waiting() < n; ++i)
            thread_yield(1);
        ASSERT_EQ(q->completed_waiting(), n);
    }
    // Also covers requests that are still in a stage: the queue is not idle until they too have
    // completed.
    void dispatch_all() {
        while (!q->is_idle()) {
            q->dispatch_completed(1);
            thread_yield(0);
        }
    }
};

// ---- stages ------------------------------------------------------------------------------------

class async_stages_mt : public async_fixture_mt, public ::testing::WithParamInterface<bool> {};

TEST_P(async_stages_mt, requestPassesStagesOnTheirThreadsAndCompletesOnDispatcher) {
    const bool via_process_thread = GetParam();
    trace t[8];
    for (trace& x : t)
        q->push(new probe_request(&x, &st, via_process_thread));
    wait_completed(8);
    // The return value is the number of finished requests still waiting, here 8 - 8 = 0.
    EXPECT_EQ(q->dispatch_completed(8), 0u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(t[i].read_on, "IO-download");
        EXPECT_EQ(t[i].decompress_on, "IO-decompress");
        EXPECT_EQ(t[i].process_on, via_process_thread ? "IO-process" : "IO-decompress");
        EXPECT_EQ(t[i].complete_on, std::this_thread::get_id());
        EXPECT_EQ(t[i].completions, 1);
        EXPECT_EQ(t[i].deleted, 1);
        EXPECT_EQ(t[i].order, i); // one list, one route: push order kept
    }
    EXPECT_TRUE(q->is_idle());
}

INSTANTIATE_TEST_SUITE_P(route, async_stages_mt, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "processThread" : "decompressThread"; });

// ---- dispatch ----------------------------------------------------------------------------------

struct dispatch_case {
    // finished requests wait when dispatch_completed(n) is called; completes of them run and
    // returns are left, so returns is finished - completes.
    uint32_t finished, n, completes, returns;
};
class async_dispatch_mt : public async_fixture_mt, public ::testing::WithParamInterface<dispatch_case> {};

// The larger of n and a third of the backlog completes, capped by what is there. With 9 finished
// and n = 2 the third wins: 3 complete, 6 stay. With 5 finished and n = 2, n already covers the
// third: 2 complete, 3 stay. With 3 finished and n = 10, all 3 complete.
TEST_P(async_dispatch_mt, completesAtLeastAThirdOfTheBacklog) {
    const dispatch_case& c = GetParam();
    std::vector<trace> t(c.finished);
    for (trace& x : t)
        q->push(new probe_request(&x, &st, false));
    wait_completed(c.finished);
    EXPECT_EQ(q->dispatch_completed(c.n), c.returns);
    int done = 0;
    for (const trace& x : t)
        done += x.completions;
    EXPECT_EQ(done, int(c.completes));
    EXPECT_EQ(q->completed_waiting(), c.finished - c.completes);
    dispatch_all(); // the rest complete into traces that die with this test
}

INSTANTIATE_TEST_SUITE_P(cases, async_dispatch_mt,
                         ::testing::Values(dispatch_case{9, 2, 3, 6}, dispatch_case{0, 5, 0, 0},
                                           dispatch_case{3, 10, 3, 0}, dispatch_case{30, 1, 10, 20},
                                           dispatch_case{4, 4, 4, 0}, dispatch_case{5, 2, 2, 3}),
                         [](const auto& info) {
                             // Gives names such as finished9_n2. Test names must be unique, so two
                             // cases may not share both finished and n.
                             return "finished" + std::to_string(info.param.finished) + "_n" +
                                    std::to_string(info.param.n);
                         });

// ---- priority and idleness ---------------------------------------------------------------------

TEST_F(async_fixture_mt, priorityRequestIsReadBeforeWaitingOrdinaryOnes) {
    semaphore gate;
    trace blocker, prio, normal[10];
    auto* b = new probe_request(&blocker, &st, false);
    b->gate = &gate;
    q->push(b);
    // Without this wait the blocker could still be queued when the priority request arrives and be
    // overtaken by it, and its order would not be 0.
    while (!blocker.reading)
        thread_yield(0); // the download thread holds it now
    EXPECT_FALSE(q->is_idle());
    for (trace& x : normal)
        q->push(new probe_request(&x, &st, false));
    q->push_priority(new probe_request(&prio, &st, false));
    // Only now can the download thread go on; by this time the ten ordinary requests and the
    // priority one are all queued, so its next choice shows the priority.
    gate.release(1);
    // 1 blocker + 10 ordinary + 1 priority request.
    wait_completed(12);
    q->dispatch_completed(12);
    EXPECT_EQ(blocker.order, 0);
    EXPECT_EQ(prio.order, 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(normal[i].order, 2 + i);
}

TEST_F(async_fixture_mt, idleOnlyWhenNothingIsHeldOrWaitsForCompletion) {
    EXPECT_TRUE(q->is_idle());
    trace t;
    q->push(new probe_request(&t, &st, true));
    wait_completed(1);
    EXPECT_FALSE(q->is_idle()); // finished, completion not yet run
    EXPECT_EQ(t.completions, 0);
    EXPECT_EQ(q->dispatch_completed(1), 0u);
    EXPECT_TRUE(q->is_idle());
    EXPECT_EQ(t.completions, 1);
}

TEST_F(async_fixture_mt, neverIdleWhileARequestPassesBetweenStages) {
    // Each hand-over between the three threads is a moment at which the request sits in no
    // thread; idle must not be reported then.
    for (int i = 0; i < 2000; ++i) {
        trace t;
        q->push(new probe_request(&t, &st, i % 2 == 0));
        // If idle were reported during a hand-over, the loop would end with completions still 0,
        // which the check below catches. The alternating flag sends half of the rounds over the
        // longer route.
        while (!q->is_idle())
            q->dispatch_completed(1);
        ASSERT_EQ(t.completions, 1) << "idle reported before request " << i << " completed";
    }
}

// Works without the fixture because it stops the queue itself. Every third request takes the
// process route, so stopping has to drain all three threads, and the completions must run on the
// thread that called stop_threads().
TEST(async_queue_mt, stopThreadsPassesEverythingQueuedAndCompletesIt) {
    async_queue* q = async_queue::create();
    ASSERT_NE(q, nullptr);
    shared_state st;
    std::vector<trace> t(300);
    q->start_threads();
    for (size_t i = 0; i < t.size(); ++i)
        q->push(new probe_request(&t[i], &st, i % 3 == 0));
    q->stop_threads(); // right away: most requests are still queued
    for (const trace& x : t) {
        EXPECT_EQ(x.read_on, "IO-download");
        EXPECT_EQ(x.completions, 1);
        EXPECT_EQ(x.deleted, 1);
        EXPECT_EQ(x.complete_on, std::this_thread::get_id());
    }
    EXPECT_TRUE(q->is_idle());
    delete q;
}

TEST(async_queue_mt, createPublishesTheFirstQueueAndDeleteWithdrawsIt) {
    // Holds only if each queue created earlier in this process has been deleted again.
    ASSERT_EQ(g_async, nullptr);
    async_queue* a = async_queue::create();
    async_queue* b = async_queue::create();
    EXPECT_EQ(g_async, a);
    delete b;
    EXPECT_EQ(g_async, a);
    delete a;
    EXPECT_EQ(g_async, nullptr);
}

// ---- the base read and decompress --------------------------------------------------------------

using test_support::temp_folder;

// Gives the same bytes for the same n and seed, so expected contents can be rebuilt at will. Every
// seventh byte is pseudo-random; the others are letters a to e that change every 97 bytes. Byte 98
// is random (98 = 14 * 7), byte 100 is 'b' (100 / 97 = 1).
std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char((i % 7 == 0) ? (x >> 16) : ('a' + (i / 97) % 5)); // partly compressible
    }
    return s;
}

// Records the bytes the request ended up with.
class bytes_request : public io_request {
  public:
    bytes_request(const std::string& path, std::string* out, bool* had_data, int* completions)
        : io_request(path.c_str()), out_(out), had_(had_data), completions_(completions) {}
    // Copies the bytes out because the request is deleted after this call. The null test is
    // recorded separately, since an empty file and a missing one both leave an empty string.
    void complete() override {
        *had_ = data() != nullptr;
        if (data()) out_->assign(reinterpret_cast<const char*>(data()->data()), data()->size());
        ++*completions_;
    }

  private:
    std::string* out_;
    bool* had_;
    int* completions_;
};

// An empty file must arrive as a buffer of size 0, a missing one as no buffer at all; in both
// cases the request still completes.
TEST_F(async_fixture_mt, baseReadGivesTheFileBytesWithBackslashPathsAndNothingForMissingFiles) {
    temp_folder dir;
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directories(dir / "sub");
    const std::string big = pattern(10000, 1);
    dir.write("sub/big.bin", big);
    dir.write("empty.bin", "");
    struct item {
        std::string path, expected;
        bool exists;
        std::string got;
        bool had = false;
        int completions = 0;
    } items[] = {
        {dir.path() + "\\sub\\big.bin", big, true, {}},
        {dir / "empty.bin", "", true, {}},
        {dir / "missing.bin", "", false, {}},
    };
    // Taken before the first push, so the time of these reads must show up as an increase.
    const double before = io_total_ms();
    for (item& i : items)
        q->push(new bytes_request(i.path, &i.got, &i.had, &i.completions));
    wait_completed(3);
    q->dispatch_completed(3);
    for (const item& i : items) {
        EXPECT_EQ(i.completions, 1) << i.path;
        EXPECT_EQ(i.had, i.exists) << i.path;
        EXPECT_EQ(i.got, i.expected) << i.path;
    }
    EXPECT_GT(io_total_ms(), before);
}

// A reader hook that serves packed files: "<name>" maps to an LZ4 block sequence of known text.
std::string packed_sequence(const std::string& text) {
    std::string out;
    // Cuts the text into pieces of at most lz4_max_block bytes, the last one holding the rest. An
    // empty text gives no block.
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t n = uint32_t(std::min<size_t>(lz4_max_block, text.size() - pos));
        // Sized for the worst case; only the got bytes really written are appended, so the blocks
        // follow each other without gaps.
        std::string block(lz4_block_bound_framed(n), '\0');
        const uint32_t got = lz4_block_compress(text.data() + pos, n, block.data());
        out.append(block.data(), got);
        pos += n;
    }
    return out;
}

const std::string& packed_text() {
    // Built once, even if the test and a queue thread ask at the same time, and the returned
    // reference stays valid.
    static const std::string t = pattern(500000, 7);
    return t;
}

// Returns false for an unknown path and leaves *out untouched. Otherwise *out gets a new buffer
// with the stored bytes, and *unpacked the size they unpack to, or 0 when they are not packed.
bool packed_reader(const char* path, io_bytes** out, uint32_t* unpacked) {
    std::string stored;
    *unpacked = 0;
    if (std::strcmp(path, "content\\packed.bin") == 0) {
        stored = packed_sequence(packed_text());
        *unpacked = uint32_t(packed_text().size());
    } else if (std::strcmp(path, "content\\damaged.bin") == 0) {
        stored = packed_sequence(packed_text());
        // XOR with a non-zero value is sure to change the middle byte, and the cut below leaves
        // the last block incomplete, while *unpacked still announces the full size.
        stored[stored.size() / 2] ^= 0x5a;
        stored.resize(stored.size() - 3);
        *unpacked = uint32_t(packed_text().size());
    } else if (std::strcmp(path, "content\\plain.bin") == 0) {
        stored = "plain bytes";
    } else {
        return false;
    }
    *out = io_bytes::create(uint32_t(stored.size()));
    std::memcpy((*out)->data(), stored.data(), stored.size());
    return true;
}

TEST_F(async_fixture_mt, packedFilesAreUnpackedAndDamagedOnesArriveEmpty) {
    // The process's reader (the file system's, once a test mounted it) comes back at the end.
    io_file_source* const before = io_get_file_source();
    test_support::set_io_file_reader(&packed_reader);
    struct item {
        const char* path;
        const std::string* expected; // null: no data
        std::string got;
        bool had = false;
        int completions = 0;
    };
    const std::string plain = "plain bytes";
    item items[] = {{"content\\packed.bin", &packed_text(), {}},
                    {"content\\damaged.bin", nullptr, {}},
                    {"content\\plain.bin", &plain, {}},
                    {"content\\none.bin", nullptr, {}}};
    for (item& i : items)
        q->push(new bytes_request(i.path, &i.got, &i.had, &i.completions));
    wait_completed(4);
    q->dispatch_completed(4);
    // Put back only after all four requests have finished, so no read of this test can reach the
    // restored source.
    io_set_file_source(before);
    for (const item& i : items) {
        EXPECT_EQ(i.completions, 1) << i.path;
        EXPECT_EQ(i.had, i.expected != nullptr) << i.path;
        if (i.expected) {
            // A plain comparison keeps a failure from printing both texts of 500000 bytes.
            EXPECT_TRUE(i.got == *i.expected) << i.path;
        }
    }
}

// ---- stress ------------------------------------------------------------------------------------

// Several threads push thousands of reads of real files; the main thread dispatches meanwhile.
// Every request completes exactly once, on the main thread, with its file's bytes.
class stress_request : public io_request {
  public:
    stress_request(const std::string& path, const std::string* expected, std::atomic<int>* completions,
                   std::atomic<int>* bad, bool process_thread)
        : io_request(path.c_str()), expected_(expected), completions_(completions), bad_(bad),
          process_thread_(process_thread) {}
    bool needs_process() override { return process_thread_; }
    void process() override {
        // process() is called on either route, so the expected thread depends on the flag.
        if (std::strcmp(thread_name(), process_thread_ ? "IO-process" : "IO-decompress") != 0) ++*bad_;
    }
    void complete() override {
        // The size is compared first, so memcmp never reads past the shorter buffer. Missing data
        // counts as bad even where an empty file is expected.
        const bool ok = data() && data()->size() == expected_->size() &&
                        std::memcmp(data()->data(), expected_->data(), expected_->size()) == 0;
        if (!ok || std::strcmp(thread_name(), "") != 0) ++*bad_;
        ++*completions_;
    }

  private:
    const std::string* expected_;
    std::atomic<int>* completions_;
    std::atomic<int>* bad_;
    bool process_thread_;
};

TEST_F(async_fixture_mt, thousandsOfConcurrentReadsEachCompleteOnceWithTheRightBytes) {
    temp_folder dir;
    ASSERT_TRUE(dir.ok());
    constexpr int files = 32, pushers = 4, per_pusher = 1500;
    std::vector<std::string> contents(files), paths(files);
    for (int i = 0; i < files; ++i) {
        // Sizes run from 0 bytes (i = 0) over 614 (i = 1) and 2452 (i = 4) to 19004 (i = 31), so
        // an empty file is among them.
        contents[i] = pattern(size_t(i) * 613 + (i % 4 == 0 ? 0 : 1), uint32_t(i));
        const std::string name = "f" + std::to_string(i) + ".bin";
        dir.write(name, contents[i]);
        paths[i] = dir / name;
    }
    // Sized once and never grown: the requests hold pointers to its elements.
    std::vector<std::atomic<int>> completions(size_t(pushers) * per_pusher);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    std::atomic<int> pushed{0};
    for (int p = 0; p < pushers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_pusher; ++i) {
                // The pushers start at files 0, 31, 30 and 29 and then step through all 32, so the
                // same file is often requested by several of them.
                const int k = (p * 31 + i) % files;
                // Each request has its own counter: pusher 2 with i = 5 uses slot 2 * 1500 + 5 =
                // 3005. A lost or repeated completion therefore shows up by its index.
                auto* r = new stress_request(paths[k], &contents[k], &completions[size_t(p) * per_pusher + i],
                                             &bad, (i + p) % 2 == 0);
                if (i % 10 == 0)
                    q->push_priority(r);
                else
                    q->push(r);
            }
            // Raised after the pusher's last push, so a full count means that no further request
            // will come.
            ++pushed;
        });
    // Dispatch while the pushers run, then until everything is through.
    while (pushed.load() < pushers || !q->is_idle()) {
        q->dispatch_completed(2);
        thread_yield(0);
    }
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < completions.size(); ++i)
        ASSERT_EQ(completions[i].load(), 1) << "request " << i;
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
