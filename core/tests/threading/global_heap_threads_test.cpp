// The heap's per-thread block caches: size classes, blocks crossing threads, the per-thread limit,
// memory given back when it runs short, and second frees caught wherever the block waits.
#include "core/memory/global_heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void fill_pattern(void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed ^ (i * 13));
}

bool holds_pattern(const void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != uint8_t(seed ^ (i * 13))) return false;
    return true;
}

// A one-way queue of blocks from one thread to another.
struct channel {
    static constexpr uint32_t slots = 256;
    std::atomic<uint32_t> head{0}, tail{0};
    struct item {
        uint8_t* p;
        uint32_t n;
        uint8_t seed;
    } items[slots];
};

// A one-way step counter two threads hand work over with.
struct steps {
    std::atomic<int> at{0};
    void reach(int n) {
        at.store(n, std::memory_order_release);
        at.notify_all();
    }
    void await(int n) {
        for (int v = at.load(std::memory_order_acquire); v < n; v = at.load(std::memory_order_acquire))
            at.wait(v, std::memory_order_acquire);
    }
};

} // namespace

TEST(heap_classes, every_request_gets_the_tightest_class_and_every_block_the_largest_it_serves) {
    using namespace heap_classes;
    size_t bad_request = 0, bad_block = 0;
    for (size_t n = 1; n <= max_request; ++n) {
        const uint32_t c = class_of_request(n);
        if (c >= count || class_usable(c) < n || (c > 0 && class_usable(c - 1) >= n) ||
            c != class_of_request_slow(n))
            ++bad_request;
    }
    for (size_t bs = 24; bs <= max_block; bs += 16) {
        const uint32_t c = class_of_block(bs);
        if (c >= count || class_usable(c) > bs || (c + 1 < count && class_usable(c + 1) <= bs) ||
            c != class_of_block_slow(bs))
            ++bad_block;
    }
    EXPECT_EQ(bad_request, 0u);
    EXPECT_EQ(bad_block, 0u);
    EXPECT_EQ(class_usable(0), 24u);
    EXPECT_EQ(class_of_request(4096), class_of_request(4104)) << "a power of two fits its class";
    EXPECT_GE(max_request, 65536u);
    for (uint32_t c = 0; c < count; ++c)
        EXPECT_EQ(class_usable(c) % 16, 8u) << c;
}

TEST(global_heap_cache, every_block_is_16_aligned_and_its_usable_size_covers_the_request) {
    std::vector<void*> blocks;
    size_t misaligned = 0, short_blocks = 0;
    for (size_t n = 1; n <= 70000; n += n < 600 ? 1 : 997) {
        void* p = mem_alloc(n);
        ASSERT_NE(p, nullptr);
        misaligned += reinterpret_cast<uintptr_t>(p) % 16 != 0;
        short_blocks += global_heap::instance()->usable_size(p) < n;
        blocks.push_back(p);
    }
    for (void* p : blocks)
        mem_free(p);
    EXPECT_EQ(misaligned, 0u);
    EXPECT_EQ(short_blocks, 0u);
    EXPECT_TRUE(global_heap::instance()->check_integrity());
}

// Blocks allocated on one thread and freed on another (the task pool's and the I/O queue's hand-over),
// in both directions at once, through a bounded queue; the contents arrive whole and the counts
// come out even once both threads are gone.
TEST(global_heap_cache_mt, blocks_freed_on_another_thread_stay_intact_and_are_counted_back) {
    global_heap* h = global_heap::instance();
    const uint64_t count0 = h->allocation_count();
    const uint64_t bytes0 = h->used_bytes();

    constexpr int per_thread = 6000;
    std::atomic<int> bad{0};
    channel ab, ba;
    auto run = [&](channel& out, channel& in, uint32_t salt) {
        uint32_t sent = 0, received = 0, x = salt;
        while (sent < per_thread || received < per_thread) {
            bool moved = false;
            const uint32_t head = out.head.load(std::memory_order_relaxed);
            if (sent < per_thread && head - out.tail.load(std::memory_order_acquire) < channel::slots) {
                x = x * 1664525u + 1013904223u;
                const uint32_t n = 1 + (x >> 8) % ((x & 15) == 0 ? 8000 : 600);
                auto* p = static_cast<uint8_t*>(mem_alloc(n));
                if (!p) {
                    bad.fetch_add(1);
                    return;
                }
                fill_pattern(p, n, uint8_t(x));
                out.items[head % channel::slots] = {p, n, uint8_t(x)};
                out.head.store(head + 1, std::memory_order_release);
                ++sent;
                moved = true;
            }
            const uint32_t tail = in.tail.load(std::memory_order_relaxed);
            if (tail != in.head.load(std::memory_order_acquire)) {
                const channel::item it = in.items[tail % channel::slots];
                in.tail.store(tail + 1, std::memory_order_release);
                if (!holds_pattern(it.p, it.n, it.seed)) bad.fetch_add(1);
                mem_free(it.p);
                ++received;
                moved = true;
            }
            if (!moved) std::this_thread::yield(); // both queues wait for the other side
        }
    };
    std::thread a([&] { run(ab, ba, 1); });
    std::thread b([&] { run(ba, ab, 2); });
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_EQ(h->used_bytes(), bytes0);
    EXPECT_TRUE(h->check_integrity());
}

// A thread keeps no more than thread_cache_limit bytes of freed blocks, although every class is
// filled past its share and the shares alone add up to more than the limit; what it keeps counts
// as freed for itself, and the rest of its frees reach the other threads' counts.
TEST(global_heap_cache_mt, a_thread_keeps_at_most_its_limit_of_freed_blocks) {
    uint64_t shares = 0;
    for (uint32_t c = 0; c < heap_classes::count; ++c)
        shares += heap_classes::thread_layout.capacity[c] * heap_classes::class_usable(c);
    ASSERT_GT(shares, global_heap::thread_cache_limit);

    global_heap* h = global_heap::instance();
    steps s;
    const uint64_t bytes0 = h->used_bytes();
    uint64_t kept = 0, own_view = 0, others_view = 0;
    std::thread worker([&] {
        static void* mine[70 * heap_classes::count]; // no heap block of its own
        const uint64_t mine0 = h->used_bytes();
        for (uint32_t i = 0; i < 70 * heap_classes::count; ++i)
            mine[i] = mem_alloc(heap_classes::class_usable(i % heap_classes::count));
        for (void* p : mine)
            mem_free(p);
        kept = global_heap::cached_bytes_on_this_thread();
        own_view = h->used_bytes() - mine0;
        s.reach(1);
        s.await(2);
    });
    s.await(1);
    others_view = h->used_bytes() - bytes0;
    s.reach(2);
    worker.join();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, global_heap::thread_cache_limit);
    EXPECT_EQ(own_view, 0u);
    EXPECT_LE(others_view, kept);
    EXPECT_EQ(h->used_bytes(), bytes0);
}

// Before an allocation fails, the shared lists and the caller's cache go back to the pool, and
// every other thread is asked for its cache: one that goes on working (here: frees on its own
// cache's blocks, which take no lock otherwise) gives it back while the allocation waits, and the
// memory it kept serves that very allocation.
TEST(global_heap_cache_mt, an_allocation_waits_for_the_blocks_other_threads_keep_before_it_fails) {
    global_heap* h = global_heap::instance();
    const uint64_t count0 = h->allocation_count();
    steps s;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        void* kept[32];
        for (void*& p : kept)
            p = mem_alloc(500); // one class, filling the cache's share of it
        for (void* p : kept)
            mem_free(p);
        s.reach(1);
        s.await(2);
        while (!stop.load(std::memory_order_acquire)) {
            void* p = mem_alloc(500);
            mem_free(p);
            std::this_thread::yield();
        }
    });
    s.await(1);

    static void* blocks[100000];
    size_t n = 0;
    for (size_t size = global_heap::global_pool_bytes / 2; size >= 24 && n < 100000;) {
        if (void* p = mem_alloc(size))
            blocks[n++] = p;
        else
            size /= 2;
    }
    const bool full = n < 100000;
    s.reach(2);
    void* got = mem_alloc(500);
    const bool served = got != nullptr;
    mem_free(got);
    stop.store(true, std::memory_order_release);
    worker.join();
    for (size_t i = 0; i < n; ++i)
        mem_free(blocks[i]);

    EXPECT_TRUE(full);
    EXPECT_TRUE(served);
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_TRUE(h->check_integrity());
}

// A pointer inside a block, of each kind the heap hands out, is no block: a free or a growth of it
// is refused with a message and the block itself stays whole and is freed once.
struct inside_case {
    const char* name;
    size_t size;  // of the block
    size_t shift; // of the pointer from its start
};

#if !defined(__SANITIZE_ADDRESS__)
TEST(global_heap_cache, a_pointer_inside_a_block_is_refused) {
    const inside_case cases[] = {
        {"small, next 16", 100, 16},   {"small, off the grid", 100, 8}, {"small, far in", 200, 64},
        {"smallest, next 16", 24, 16}, {"large, next 16", 200000, 16},  {"large, far in", 200000, 4096},
    };
    global_heap* h = global_heap::instance();
    const uint64_t count0 = h->allocation_count();
    for (const inside_case& c : cases) {
        for (const bool grow : {false, true}) {
            auto* p = static_cast<uint8_t*>(mem_alloc(c.size));
            ASSERT_NE(p, nullptr) << c.name;
            fill_pattern(p, c.size, 7);
            testing::internal::CaptureStderr();
            const uint64_t count_before = h->allocation_count();
            void* moved = grow ? mem_realloc(p + c.shift, c.size * 2) : (mem_free(p + c.shift), nullptr);
            const uint64_t count_after = h->allocation_count();
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find("is not a block"), std::string::npos) << c.name << " " << grow;
            EXPECT_EQ(moved, nullptr) << c.name;
            EXPECT_EQ(count_after, count_before) << c.name << " " << grow;
            EXPECT_TRUE(holds_pattern(p, c.size, 7)) << c.name;
            // Not cached as a block: the next blocks of that size are others.
            void* a = mem_alloc(c.size);
            void* b = mem_alloc(c.size);
            EXPECT_NE(a, p + c.shift) << c.name;
            EXPECT_NE(b, p + c.shift) << c.name;
            mem_free(a);
            mem_free(b);
            mem_free(p);
        }
    }
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_TRUE(h->check_integrity());
}
#else
TEST(global_heap_cache, a_pointer_inside_a_block_is_reported) {
    const inside_case cases[] = {{"small", 100, 16}, {"large", 200000, 16}};
    for (const inside_case& c : cases)
        EXPECT_DEATH(mem_free(static_cast<char*>(mem_alloc(c.size)) + c.shift), "is not a block") << c.name;
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
// A second free of a block that waits in a cache, its own thread's or another's, is refused with a
// message and changes nothing. (The sanitizer build stops the program there: see below.)
TEST(global_heap_cache, a_second_free_is_refused_wherever_the_block_waits) {
    global_heap* h = global_heap::instance();
    for (const bool other_thread : {false, true}) {
        const uint64_t count0 = h->allocation_count();
        void* p = mem_alloc(100);
        if (other_thread)
            std::thread([p] { mem_free(p); }).join(); // into the shared lists as the thread ends
        else
            mem_free(p);
        EXPECT_EQ(h->allocation_count(), count0) << other_thread;
        testing::internal::CaptureStderr();
        // (The capture holds blocks of its own: counts are compared inside it.)
        const uint64_t count_before = h->allocation_count();
        mem_free(p);
        const uint64_t count_after = h->allocation_count();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("freed twice"), std::string::npos) << other_thread;
        EXPECT_EQ(count_after, count_before) << other_thread;
        // Handed out once only.
        void* a = mem_alloc(100);
        void* b = mem_alloc(100);
        EXPECT_NE(a, b);
        mem_free(a);
        mem_free(b);
    }
    EXPECT_TRUE(h->check_integrity());
}
#else
TEST(global_heap_cache, a_second_free_is_reported_wherever_the_block_waits) {
    for (const bool other_thread : {false, true}) {
        EXPECT_DEATH(
            {
                void* p = mem_alloc(100);
                if (other_thread)
                    std::thread([p] { mem_free(p); }).join();
                else
                    mem_free(p);
                mem_free(p);
            },
            "freed twice");
    }
}
#endif
