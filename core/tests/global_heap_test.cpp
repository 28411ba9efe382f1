#include "core/memory/global_heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

bool aligned(const void* p, size_t a) {
    return reinterpret_cast<uintptr_t>(p) % a == 0;
}

void fill(void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed ^ (i * 13));
}

bool holds(const void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != uint8_t(seed ^ (i * 13))) return false;
    return true;
}

bool inside_pool(const void* p, const char* name) {
    global_heap* h = global_heap::instance();
    for (uint32_t i = 0; i < h->pool_count(); ++i) {
        heap_pool rec;
        if (h->pool_info(i, &rec) && strcmp(rec.name, name) == 0) {
            const uintptr_t a = reinterpret_cast<uintptr_t>(p), s = reinterpret_cast<uintptr_t>(rec.memory);
            return a > s && a < s + rec.bytes;
        }
    }
    return false;
}

// Allocated by a static initialiser, before main: the first allocation creates the heap.
struct early_user {
    early_user() : block(new std::string(100, 'x')) {}
    std::string* block;
};
early_user early;

} // namespace

TEST(global_heap, is_created_by_static_initialisers_and_serves_them) {
    global_heap* h = global_heap::instance();
    EXPECT_STREQ(h->name(), "global-heap");
    heap_pool rec;
    ASSERT_TRUE(h->pool_info(0, &rec));
    EXPECT_STREQ(rec.name, "global");
    EXPECT_EQ(rec.bytes, global_heap::global_pool_bytes);
    EXPECT_NE(rec.pool, nullptr);
    EXPECT_TRUE(h->owns(early.block));
    EXPECT_TRUE(h->owns(early.block->data()));
}

TEST(global_heap, realloc_follows_the_allocate_reallocate_free_rule) {
    global_heap* h = global_heap::instance();
    const uint64_t count0 = h->allocation_count();
    const uint64_t used0 = h->used_bytes();

    EXPECT_EQ(h->realloc(nullptr, 0, 16, "test"), nullptr);
    EXPECT_EQ(h->allocation_count(), count0);

    void* p = h->realloc(nullptr, 40, 0, "test");
    ASSERT_NE(p, nullptr);
    const size_t usable = h->usable_size(p);
    ASSERT_GE(usable, 40u);
    EXPECT_EQ(h->allocation_count(), count0 + 1);
    EXPECT_EQ(h->used_bytes(), used0 + usable);
    fill(p, usable, 5);

    EXPECT_EQ(h->realloc(p, 16, 0, "test"), p) << "shrinking never moves";
    EXPECT_EQ(h->realloc(p, usable - 1, 0, "test"), p);
    void* q = h->realloc(p, usable, 0, "test");
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p) << "a request equal to the usable size moves to a fresh block";
    EXPECT_TRUE(holds(q, usable, 5));
    void* r = h->realloc(q, 5000, 0, "test");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(holds(r, usable, 5));
    EXPECT_EQ(h->allocation_count(), count0 + 1);

    EXPECT_EQ(h->realloc(r, 0, 0, "test"), nullptr);
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_EQ(h->used_bytes(), used0);
    EXPECT_TRUE(h->check_integrity());
}

TEST(global_heap, honours_alignment_whatever_the_size) {
    std::vector<void*> blocks;
    for (size_t align : {16u, 64u, 4096u}) {
        for (size_t size : {1u, 24u, 32u, 100u, 5000u}) {
            void* p = mem_alloc_aligned(size, align);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aligned(p, align)) << size << " at " << align;
            blocks.push_back(p);
            // Growing keeps the alignment asked for.
            void* g = mem_realloc(p, size * 3 + 50, align);
            ASSERT_NE(g, nullptr);
            EXPECT_TRUE(aligned(g, align));
            blocks.back() = g;
        }
    }
    for (void* p : blocks)
        mem_free(p);
    EXPECT_TRUE(global_heap::instance()->check_integrity());
}

TEST(global_heap, refuses_pointers_it_does_not_own) {
    global_heap* h = global_heap::instance();
    void* foreign = malloc(64);
    const uint64_t count0 = h->allocation_count();
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->realloc(foreign, 0, 0, nullptr), nullptr);
    EXPECT_EQ(h->realloc(foreign, 128, 0, nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a block of the global pool"),
              std::string::npos);
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_TRUE(h->check_integrity());
    free(foreign);
}

TEST(global_heap, operator_new_and_delete_go_through_the_heap) {
    global_heap* h = global_heap::instance();
    const uint64_t count0 = h->allocation_count();

    char* a = new char[1000];
    int* b = new int(7);
    char* z1 = static_cast<char*>(::operator new(0));
    char* z2 = static_cast<char*>(::operator new(0));
    EXPECT_EQ(h->allocation_count(), count0 + 4);
    EXPECT_TRUE(h->owns(a) && h->owns(b) && h->owns(z1));
    EXPECT_NE(z1, z2) << "zero-byte blocks are distinct";
    // Plain new gives what every fundamental type of that size may need (long double, vector
    // registers), whatever blocks were freed before.
    struct alignas(16) quad {
        float f[4];
    };
    for (int i = 0; i < 50; ++i) {
        char* odd = new char[8 + 16 * (i % 4)]; // leaves 8-aligned holes behind
        quad* q = new quad;
        long double* ld = new long double[3];
        EXPECT_TRUE(aligned(q, 16) && aligned(ld, 16)) << i;
        delete q;
        delete[] ld;
        delete[] odd;
    }

    struct alignas(64) line {
        char bytes[64];
    };
    struct alignas(4096) page {
        char bytes[4096];
    };
    line* l = new line[3];
    page* pg = new (std::nothrow) page;
    ASSERT_NE(pg, nullptr);
    EXPECT_TRUE(aligned(l, 64));
    EXPECT_TRUE(aligned(pg, 4096));
    EXPECT_TRUE(h->owns(l) && h->owns(pg));

    std::vector<std::string> strings(50, std::string(200, 's'));
    EXPECT_GT(h->allocation_count(), count0 + 50);
    strings.clear();
    strings.shrink_to_fit();

    delete[] a;
    delete b;
    ::operator delete(z1);
    ::operator delete(z2, size_t(0));
    delete[] l;
    delete pg;
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_TRUE(h->check_integrity());
}

// The whole global pool filled until nothing more fits: every failure path reports null and
// changes nothing. No test macro runs while the pool is full (it might need memory itself).
TEST(global_heap, full_global_pool_fails_cleanly_and_recovers) {
    global_heap* h = global_heap::instance();
    const uint64_t count0 = h->allocation_count();
    void* keep = mem_alloc(300);
    ASSERT_NE(keep, nullptr);
    fill(keep, 300, 77);

    static void* blocks[100000];
    size_t n = 0;
    for (size_t size = global_heap::global_pool_bytes / 2; size >= 24 && n < 100000;) {
        if (void* p = mem_alloc(size))
            blocks[n++] = p;
        else
            size /= 2;
    }
    while (n < 100000) {
        void* p = mem_alloc(1);
        if (!p) break;
        blocks[n++] = p;
    }
    const bool full = n < 100000;
    const bool plain_fails = mem_alloc(1) == nullptr;
    const bool aligned_fails = mem_alloc_aligned(8, 64) == nullptr;
    // Through a volatile pointer: clang may leave out an allocation whose result only meets null.
    char* volatile nothrow_block = new (std::nothrow) char[16];
    const bool nothrow_fails = nothrow_block == nullptr;
    delete[] nothrow_block;
    const bool grow_fails = mem_realloc(keep, 4096) == nullptr;
    const bool shrink_works = mem_realloc(keep, 100) == keep;
    const bool kept = holds(keep, 300, 77);
    for (size_t i = 0; i < n; ++i)
        mem_free(blocks[i]);

    EXPECT_TRUE(full);
    EXPECT_TRUE(plain_fails);
    EXPECT_TRUE(aligned_fails);
    EXPECT_TRUE(nothrow_fails);
    EXPECT_TRUE(grow_fails);
    EXPECT_TRUE(shrink_works);
    EXPECT_TRUE(kept);
    void* grown = mem_realloc(keep, 4096);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(holds(grown, 300, 77));
    mem_free(grown);
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_TRUE(h->check_integrity());
}

TEST(global_heap, pool_table_adds_removes_and_refuses) {
    global_heap* h = global_heap::instance();
    const uint32_t count0 = h->pool_count();
    ASSERT_LE(count0, 2u);

    // Small pools are carved from the global pool and go back to it.
    const uint64_t used0 = h->used_bytes();
    tlsf_t small = h->add_pool("small", 65536, nullptr);
    const uint64_t used1 = h->used_bytes();
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(h->owns(small));
    EXPECT_TRUE(reinterpret_cast<uintptr_t>(small) % 128 == 0);
    EXPECT_EQ(used1 - used0, h->usable_size(small));
    h->remove_pool(small);
    EXPECT_EQ(h->used_bytes(), used0);

    // Large ones come from the OS; caller memory stays the caller's.
    alignas(16) static unsigned char own[16384];
    tlsf_t large = h->add_pool("large", 128ull << 20, nullptr);
    tlsf_t mine = h->add_pool("mine", sizeof own, own);
    ASSERT_TRUE(large && mine);
    EXPECT_EQ(mine, static_cast<void*>(own));
    EXPECT_FALSE(h->owns(large));
    EXPECT_EQ(h->used_bytes(), used0);
    void* p = tlsf_malloc(large, 1 << 20); // owners allocate with the pool calls
    ASSERT_NE(p, nullptr);
    tlsf_free(large, p);
    EXPECT_EQ(h->pool_count(), count0 + 2);

    tlsf_t extra[global_heap::max_pools];
    uint32_t n = 0;
    while (h->pool_count() < global_heap::max_pools) {
        extra[n] = h->add_pool("filler", 8192, nullptr);
        ASSERT_NE(extra[n], nullptr);
        ++n;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->add_pool("seventh", 8192, nullptr), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(h->pool_count(), global_heap::max_pools);
    for (uint32_t i = 0; i < n; ++i)
        h->remove_pool(extra[i]);

    int local;
    h->remove_pool(&local); // unknown: nothing happens
    heap_pool rec;
    ASSERT_TRUE(h->pool_info(0, &rec));
    h->remove_pool(rec.pool); // the heap's own pool stays
    EXPECT_EQ(h->pool_count(), count0 + 2);
    ASSERT_TRUE(h->pool_info(0, &rec));
    EXPECT_STREQ(rec.name, "global");

    h->remove_pool(large);
    h->remove_pool(mine);
    EXPECT_EQ(h->pool_count(), count0);
    EXPECT_EQ(h->used_bytes(), used0);

    // A size the pool cannot take leaves no record and no memory behind.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const uint64_t used2 = h->used_bytes();
    tlsf_t tiny = h->add_pool("tiny", 100, nullptr);
    const uint64_t used3 = h->used_bytes();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tiny, nullptr);
    EXPECT_EQ(used3, used2);
    EXPECT_EQ(h->pool_count(), count0);
    EXPECT_TRUE(h->check_integrity());
}

TEST(global_heap, xmem_serves_large_buffers_and_falls_back_when_full) {
    global_heap* h = global_heap::instance();
    // Before "xmem" exists (when this test runs first) everything goes to the global pool.
    if (!xmem_pool()) {
        void* early_buf = xmem_realloc(nullptr, 1000, 0, "file-buffer");
        EXPECT_TRUE(h->owns(early_buf));
        xmem_realloc(early_buf, 0);
    }
    global_heap::create_xmem();
    global_heap::create_xmem(); // once only
    ASSERT_NE(xmem_pool(), nullptr);
    uint32_t xmem_records = 0;
    for (uint32_t i = 0; i < h->pool_count(); ++i) {
        heap_pool rec;
        h->pool_info(i, &rec);
        if (strcmp(rec.name, "xmem") == 0) {
            ++xmem_records;
            EXPECT_EQ(rec.bytes, global_heap::xmem_pool_bytes);
            EXPECT_EQ(rec.pool, xmem_pool());
        }
    }
    EXPECT_EQ(xmem_records, 1u);
    const uint64_t count0 = h->allocation_count();

    // A block of the global pool freed through xmem_realloc is freed in the global pool.
    void* g = mem_alloc(4000);
    xmem_realloc(g, 0);
    EXPECT_EQ(h->allocation_count(), count0);

    void* a = xmem_realloc(nullptr, 1 << 20, 16, "file-buffer");
    ASSERT_TRUE(inside_pool(a, "xmem"));
    EXPECT_TRUE(aligned(a, 16));
    fill(a, 1000, 1);
    EXPECT_EQ(xmem_realloc(a, 1 << 20), a) << "a request the block holds keeps it";

    // Fill "xmem"; the next request comes from the global pool.
    void* big = xmem_realloc(nullptr, 62 << 20, 0, "storage");
    ASSERT_TRUE(inside_pool(big, "xmem"));
    void* spill = xmem_realloc(nullptr, 4 << 20, 0, "storage");
    ASSERT_NE(spill, nullptr);
    EXPECT_FALSE(inside_pool(spill, "xmem"));
    EXPECT_TRUE(h->owns(spill));
    EXPECT_EQ(h->allocation_count(), count0 + 1);

    // Growing an "xmem" block that no longer fits there moves it to the global pool, intact.
    void* moved = xmem_realloc(a, 3 << 20);
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(inside_pool(moved, "xmem"));
    EXPECT_TRUE(holds(moved, 1000, 1));
    EXPECT_EQ(h->allocation_count(), count0 + 2);

    xmem_realloc(spill, 0);
    xmem_realloc(moved, 0);
    EXPECT_EQ(h->allocation_count(), count0);
    xmem_realloc(big, 0);

    // With room again, a global block grown through xmem_realloc lands in "xmem".
    void* g2 = mem_alloc(100);
    fill(g2, 100, 9);
    void* x2 = xmem_realloc(g2, 200000);
    ASSERT_TRUE(inside_pool(x2, "xmem"));
    EXPECT_TRUE(holds(x2, 100, 9));
    EXPECT_EQ(h->allocation_count(), count0);
    xmem_realloc(x2, 0);
    EXPECT_TRUE(tlsf_check(xmem_pool()));

    h->remove_pool(xmem_pool()); // refused: its blocks must keep their pool
    EXPECT_NE(xmem_pool(), nullptr);
    EXPECT_TRUE(h->check_integrity());
}

TEST(global_heap, memory_compact_runs_hooks_and_keeps_blocks) {
    static int calls[2];
    calls[0] = calls[1] = 0;
    struct counting final : memory_compactor {
        void sweep_string_pool() override { calls[0] = calls[1] + 1; }
        void sweep_block_pool() override { calls[1] = calls[0] + 1; }
    } counter;
    memory_compactor* const saved = memory_set_compactor(&counter);
    void* a = mem_alloc(3 << 20);
    void* b = mem_alloc(100);
    fill(b, 100, 4);
    mem_free(a); // a free block of several pages
    memory_compact();
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 2) << "string pool first, then block pool";
    EXPECT_TRUE(holds(b, 100, 4));
    EXPECT_TRUE(global_heap::instance()->check_integrity());
    void* c = mem_alloc(3 << 20);
    ASSERT_NE(c, nullptr);
    fill(c, 3 << 20, 2);
    EXPECT_TRUE(holds(c, 3 << 20, 2));
    mem_free(c);
    mem_free(b);
    memory_set_compactor(nullptr);
    memory_compact();
    EXPECT_EQ(calls[0], 1);
    memory_set_compactor(saved);
}

// Small blocks freed on a thread wait in that thread's cache; an ending thread gives them back, and
// blocks freed on one thread and reused on another stay intact.
TEST(global_heap_mt, small_blocks_cached_by_a_thread_return_when_it_ends) {
    global_heap* h = global_heap::instance();
    void* handed[64];
    const size_t handed_count = 64;
    const uint64_t count0 = h->allocation_count();
    const uint64_t bytes0 = h->used_bytes();
    std::thread worker([&] {
        std::vector<void*> mine;
        for (int round = 0; round < 4; ++round) {
            for (size_t n = 1; n <= 256; n += 5)
                mine.push_back(mem_alloc(n));
            for (void* p : mine)
                mem_free(p); // into this thread's cache, then the heap's
            mine.clear();
        }
        for (size_t i = 0; i < handed_count; ++i) {
            handed[i] = mem_alloc(24 + i);
            fill(handed[i], 24 + i, uint8_t(i));
        }
    });
    worker.join();
    // The worker's cached blocks are back in the pool: only the handed-over blocks are counted.
    // (Counts are read before any check: a failed check allocates its report.)
    const uint64_t count_joined = h->allocation_count();
    size_t intact = 0;
    for (size_t i = 0; i < handed_count; ++i)
        intact += holds(handed[i], 24 + i, uint8_t(i));
    for (void* p : handed)
        mem_free(p); // now cached by this thread
    const uint64_t count_freed = h->allocation_count();
    const uint64_t bytes_freed = h->used_bytes();
    EXPECT_EQ(count_joined, count0 + handed_count);
    EXPECT_EQ(intact, handed_count);
    EXPECT_EQ(count_freed, count0);
    EXPECT_EQ(bytes_freed, bytes0);
    EXPECT_TRUE(h->check_integrity());

    // A cached block is handed out again to this thread, and only once.
    void* a = mem_alloc(40);
    mem_free(a);
    void* b = mem_alloc(40);
    void* c = mem_alloc(40);
    EXPECT_EQ(b, a);
    EXPECT_NE(c, b);
    mem_free(b);
    mem_free(c);
}

TEST(global_heap_mt, threads_hammering_the_heap_keep_every_block_intact) {
    global_heap* h = global_heap::instance();
    global_heap::create_xmem();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    const uint64_t count0 = h->allocation_count();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &bad] {
            std::mt19937 rng(100 + t);
            struct slot {
                uint8_t* p;
                size_t n;
                uint8_t seed;
            } slots[64] = {};
            for (int i = 0; i < 20000; ++i) {
                slot& s = slots[rng() % 64];
                if (s.p) {
                    if (!holds(s.p, s.n, s.seed)) bad.fetch_add(1);
                    const unsigned how = rng() % 4;
                    if (how == 0) {
                        // grow (or shrink) in place or moved; the contents must follow
                        const size_t n = 1 + rng() % 3000;
                        auto* q = static_cast<uint8_t*>(mem_realloc(s.p, n, (rng() & 1) ? 16 : 0));
                        if (!q) {
                            bad.fetch_add(1);
                            continue;
                        }
                        if (!holds(q, std::min(n, s.n), s.seed)) bad.fetch_add(1);
                        s.p = q;
                        s.n = n;
                        fill(q, n, s.seed);
                        continue;
                    }
                    if (how == 1)
                        xmem_realloc(s.p, 0);
                    else if (how == 2)
                        delete[] s.p;
                    else
                        mem_free(s.p);
                    s.p = nullptr;
                    continue;
                }
                const unsigned r = rng() % 100;
                s.n = r < 80 ? 16 + rng() % 240 : r < 98 ? 256 + rng() % 3840 : 4096 + rng() % 61440;
                s.seed = uint8_t(rng());
                const unsigned how = rng() % 3;
                s.p = how == 0   ? new uint8_t[s.n]
                      : how == 1 ? static_cast<uint8_t*>(xmem_realloc(nullptr, s.n, 0, "test"))
                                 : static_cast<uint8_t*>(mem_alloc_aligned(s.n, 64));
                if (!s.p) {
                    bad.fetch_add(1);
                    continue;
                }
                fill(s.p, s.n, s.seed);
            }
            for (slot& s : slots) {
                if (s.p && !holds(s.p, s.n, s.seed)) bad.fetch_add(1);
                xmem_realloc(s.p, 0);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(h->allocation_count(), count0);
    EXPECT_TRUE(h->check_integrity());
    EXPECT_TRUE(tlsf_check(xmem_pool()));
}

namespace {
struct exit_user {
    char* block = nullptr;
    ~exit_user() {
        // Destructors of statics run after the heap's users may already be gone; the heap is not.
        delete[] block;
        char* again = new char[64];
        delete[] again;
        // Ends here, before the leak checker of a sanitizer build looks at the test framework.
        _Exit(global_heap::instance()->check_integrity() ? 0 : 3);
    }
};
} // namespace

TEST(global_heap_exit, frees_in_exit_time_destructors_are_safe) {
    EXPECT_EXIT(
        {
            static exit_user user;
            user.block = new char[100];
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_ADDRESS__)
struct poisoned_access {
    const char* name;
    int kind;
};

class global_heap_asan : public testing::TestWithParam<poisoned_access> {};

// Freed blocks and the pool's headers are poisoned, so misuse inside the heap is still caught.
TEST_P(global_heap_asan, reports_misuse_of_heap_blocks) {
    const int kind = GetParam().kind;
    EXPECT_DEATH(
        {
            volatile char* p = nullptr;
            if (kind == 0) {
                p = new char[64];
                delete[] p;
                p[3] = 1; // use after free (operator delete)
            } else if (kind == 1) {
                p = static_cast<char*>(mem_alloc(100));
                mem_free(const_cast<char*>(p));
                (void)p[50]; // use after free (heap helper)
            } else {
                p = static_cast<char*>(mem_alloc(40));
                p[global_heap::instance()->usable_size(const_cast<char*>(p))] = 1; // into the next header
            }
        },
        "AddressSanitizer: use-after-poison");
}

INSTANTIATE_TEST_SUITE_P(global_heap, global_heap_asan,
                         testing::Values(poisoned_access{"delete_then_write", 0},
                                         poisoned_access{"free_then_read", 1},
                                         poisoned_access{"overrun_into_header", 2}),
                         [](const testing::TestParamInfo<poisoned_access>& i) {
                             return std::string(i.param.name);
                         });
#endif
