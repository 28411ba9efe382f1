// The I/O queue over a packed tree: many threads read files of the virtual file system at once,
// packed and stored ones, and every request completes once with the file's decoded bytes.
#include "testing/io_file_function.h"
#include "core/async/async_queue.h"

#include "core/threading/thread.h"
#include "core/vfs/vfs.h"
#include "core/tests/vfs_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using vfs_fixture::noise;
using vfs_fixture::sample;
using vfs_fixture::temp_folder;

// The reads go to this test's file system, not the process's.
std::atomic<vfs*> g_tree{nullptr};

// Hands over a file's bytes as stored, with the unpacked size beside them. Decoding happens later
// in the queue, since complete() compares against the original contents. Both outputs are cleared
// first, so a failed read leaves null and 0.
bool tree_read(const char* path, io_bytes** out, uint32_t* unpacked_size) {
    *out = nullptr;
    *unpacked_size = 0;
    vfs* v = g_tree.load();
    uint32_t unpacked = 0;
    ref_ptr<memory_reader> r = v ? v->open_raw(path, &unpacked) : ref_ptr<memory_reader>();
    if (!r) return false;
    io_bytes* b = io_bytes::create(uint32_t(r->size));
    if (!b) return false;
    // The bytes are copied because r gives up its reader on return.
    std::memcpy(b->data(), r->data, size_t(r->size));
    *out = b;
    *unpacked_size = unpacked;
    return true;
}

// Checks itself at both ends of its trip through the queue. The counters belong to the test and
// must outlive the request; they are atomic because several threads may touch them.
class packed_read : public io_request {
  public:
    packed_read(const std::string& path, const vfx::bytes* expected, std::atomic<int>* completions,
                std::atomic<int>* bad)
        : io_request(path.c_str()), expected_(expected), completions_(completions), bad_(bad) {}
    void read() override {
        if (std::strcmp(thread_name(), "IO-download") != 0) ++*bad_;
        io_request::read();
    }
    void complete() override {
        // Null data and a wrong size are ruled out before memcmp, which would otherwise read past
        // a shorter result.
        const bool ok = data() && data()->size() == expected_->size() &&
                        std::memcmp(data()->data(), expected_->data(), expected_->size()) == 0;
        if (!ok) ++*bad_;
        ++*completions_;
    }

  private:
    const vfx::bytes* expected_;
    std::atomic<int>* completions_;
    std::atomic<int>* bad_;
};

TEST(async_packed_tree_mt, thousandsOfReadsFromSeveralThreadsEachCompleteOnceWithTheDecodedBytes) {
    temp_folder dir;
    std::vector<std::string> paths;
    std::vector<vfx::bytes> contents;
    vfx::content_tree tree;
    // Every fifth file is noise of about 3000 bytes; the others grow with i, from 9017 bytes at 1
    // to 351017 at 39.
    for (int i = 0; i < 40; ++i) {
        paths.push_back("content\\data\\f" + std::to_string(i) + (i % 3 ? ".snd" : ".tex"));
        // Several blocks for some, stored as they are for the noise ones.
        contents.push_back(i % 5 == 0 ? noise(3000 + i, uint32_t(i))
                                      : sample(size_t(i) * 9000 + 17, uint32_t(i)));
        ASSERT_TRUE(tree.add_file(paths.back(), contents.back(), nullptr));
    }
    vfx::tree_options o;
    o.lz4 = true;
    o.package_bytes = 300000; // several packages
    std::string error;
    ASSERT_TRUE(tree.write(dir.root(), o, &error)) << error;
    vfs v(dir.root().c_str());
    ASSERT_GT(v.package_count(), 1);
    int packed = 0, stored = 0;
    for (const std::string& p : paths) {
        // A stored size that differs from the real one marks a packed file. Both kinds must occur,
        // or the test would cover just one way of reading.
        const vfs_entry* e = v.find_entry(0, 0, p.c_str(), false);
        ASSERT_NE(e, nullptr);
        (e->stored_size != e->size ? packed : stored)++;
    }
    ASSERT_GT(packed, 0);
    ASSERT_GT(stored, 0);
    // The tree is set before the reader that uses it is installed, so no request finds it null.
    g_tree.store(&v);
    io_file_source* const old_reader = io_get_file_source();
    test_support::set_io_file_reader(&tree_read);

    async_queue* q = async_queue::create();
    ASSERT_NE(q, nullptr);
    q->start_threads();
    constexpr int pushers = 4, per_pusher = 1500;
    // One counter for each of the 6000 requests, so a lost one shows as 0 and a repeated one as 2.
    // The vector is sized at once because atomics cannot be moved and the requests keep their
    // addresses.
    std::vector<std::atomic<int>> completions(size_t(pushers) * per_pusher);
    std::atomic<int> bad{0}, pushed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < pushers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_pusher; ++i) {
                // For p = 1 and i = 2 this is 17 + 14 = 31. As 7 and 40 share no factor, each
                // pusher visits all 40 files in every 40 pushes, and pushers overlap on the same
                // files.
                const size_t k = size_t(p * 17 + i * 7) % paths.size();
                auto* r =
                    new packed_read(paths[k], &contents[k], &completions[size_t(p) * per_pusher + i], &bad);
                if (i % 16 == 0)
                    q->push_priority(r);
                else
                    q->push(r);
            }
            // Counted only after the thread's last push.
            ++pushed;
        });
    // The pusher count is tested first: an idle queue means the end only once nothing more can be
    // pushed. Dispatching runs alongside the pushers, so requests complete while others are still
    // being queued.
    while (pushed.load() < pushers || !q->is_idle()) {
        q->dispatch_completed(2);
        thread_yield(0);
    }
    for (auto& t : threads)
        t.join();
    // The threads stop before the queue is deleted and before the old reader and the null tree
    // return, since a late read would still go through v, a local of this test.
    q->stop_threads();
    delete q;
    io_set_file_source(old_reader);
    g_tree.store(nullptr);

    for (size_t i = 0; i < completions.size(); ++i)
        ASSERT_EQ(completions[i].load(), 1) << "request " << i;
    EXPECT_EQ(bad.load(), 0);
}

// The stage threads run on small stacks of their own, not the default ones.
class stack_probe : public io_request {
  public:
    explicit stack_probe(size_t* out) : io_request(""), out_(out) {}
    // The base read is not called, so the empty path is never opened.
    void read() override { *out_ = stack_size(); }
    static size_t stack_size() {
        pthread_attr_t a;
        size_t n = 0;
        // Asks for the attributes of the running thread, so this must be called on the thread
        // being measured. They are destroyed only if they were obtained; on failure the result is
        // 0, which fails the lower bound in the test.
        if (pthread_getattr_np(pthread_self(), &a) == 0) {
            pthread_attr_getstacksize(&a, &n);
            pthread_attr_destroy(&a);
        }
        return n;
    }

  private:
    size_t* out_;
};

TEST(async_packed_tree_mt, stageThreadsHaveSixtyFourKilobyteStacks) {
    async_queue* q = async_queue::create();
    q->start_threads();
    size_t size = 0;
    q->push(new stack_probe(&size));
    // Nothing is dispatched here. The test relies on stop_threads letting the pushed request's
    // read run and ending the threads before size is looked at.
    q->stop_threads();
    delete q;
    EXPECT_GE(size, size_t(65536));
    // Sanitizer builds give four times the stack; the C library's static TLS comes on top.
    EXPECT_LT(size, size_t(1) << 20);
}

} // namespace
