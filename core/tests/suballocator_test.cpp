#include "core/memory/suballocator.h"

#include "core/memory/global_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t small_pool = 8192;

size_t free_blocks(tlsf_t pool) {
    size_t n = 0;
    tlsf_walk_pool(
        pool, [](void*, size_t, bool used, void* user) { *static_cast<size_t*>(user) += !used; }, &n);
    return n;
}

size_t used_blocks(tlsf_t pool) {
    size_t n = 0;
    tlsf_walk_pool(
        pool, [](void*, size_t, bool used, void* user) { *static_cast<size_t*>(user) += used; }, &n);
    return n;
}

} // namespace

TEST(suballocator, adds_exactly_one_pool_per_call_when_all_are_full) {
    suballocator s(small_pool);
    EXPECT_EQ(s.pool_count(), 0u);
    std::vector<void*> blocks;
    // Far past the 16 inline slots of the pool list.
    while (s.pool_count() < 40) {
        const uint32_t before = s.pool_count();
        void* p = s.allocate(500);
        ASSERT_NE(p, nullptr);
        ASSERT_LE(s.pool_count(), before + 1);
        if (s.pool_count() == before + 1) {
            // The new block comes from the new, last pool.
            EXPECT_EQ(s.find_pool(p), s.pool(before));
        }
        blocks.push_back(p);
    }
    for (uint32_t i = 0; i < s.pool_count(); ++i) {
        EXPECT_TRUE(global_heap::instance()->owns(s.pool(i)));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.pool(i)) % 128, 0u);
    }
    // Earlier pools are asked first: a hole in pool 0 is used before the last pool's room.
    void* first = blocks.front();
    s.deallocate(first);
    EXPECT_EQ(s.allocate(500), first);

    for (void* p : blocks)
        s.deallocate(p);
    for (uint32_t i = 0; i < s.pool_count(); ++i) {
        EXPECT_TRUE(tlsf_check(s.pool(i)));
        EXPECT_EQ(used_blocks(s.pool(i)), 0u) << i;
        EXPECT_EQ(free_blocks(s.pool(i)), 1u) << i;
    }
}

TEST(suballocator, deallocate_uses_strict_pool_bounds) {
    suballocator s(small_pool);
    void* a = s.allocate(100);
    ASSERT_NE(a, nullptr);
    tlsf_t pool = s.pool(0);
    char* start = static_cast<char*>(pool);

    // The pool's start is its control structure, and its end the next thing in memory: neither is
    // a block of the pool, and handing them in must free nothing.
    s.deallocate(start);
    s.deallocate(start + small_pool);
    int outside;
    s.deallocate(&outside);
    EXPECT_EQ(s.find_pool(start), nullptr);
    EXPECT_EQ(s.find_pool(start + small_pool), nullptr);
    EXPECT_EQ(s.find_pool(a), pool);
    EXPECT_TRUE(tlsf_check(pool));
    EXPECT_EQ(used_blocks(pool), 1u);

    s.deallocate(a);
    EXPECT_EQ(used_blocks(pool), 0u);
    EXPECT_TRUE(tlsf_check(pool));
}

TEST(suballocator, requests_no_pool_can_hold_add_no_pool) {
    suballocator s(small_pool);
    ASSERT_NE(s.allocate(24), nullptr);
    EXPECT_EQ(s.allocate(small_pool), nullptr);
    EXPECT_EQ(s.allocate(0), nullptr);
    EXPECT_EQ(s.pool_count(), 1u);
    // Just below the pool's usable size the size classes refuse it: the fresh pool goes again.
    const uint64_t count0 = global_heap::instance()->allocation_count();
    EXPECT_EQ(s.allocate(small_pool - tlsf_pool_overhead), nullptr);
    EXPECT_EQ(s.pool_count(), 1u);
    EXPECT_EQ(global_heap::instance()->allocation_count(), count0);
    EXPECT_NE(s.allocate(1000), nullptr);
    EXPECT_EQ(s.pool_count(), 1u);
    EXPECT_NE(s.allocate(1000), nullptr);
    EXPECT_EQ(s.pool_count(), 2u);
}

TEST(suballocator, destruction_keeps_pool_memory_and_frees_the_list) {
    global_heap* h = global_heap::instance();
    const uint64_t count0 = h->allocation_count();
    {
        suballocator s(small_pool);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(s.add_pool());
        EXPECT_EQ(h->allocation_count(), count0 + 20 + 1); // pools and the grown list
    }
    // The list's storage is freed; the pools stay (blocks may still be referenced during exit).
    EXPECT_EQ(h->allocation_count(), count0 + 20);
}

TEST(suballocator, string_entry_allocator_has_its_first_pool) {
    suballocator& s = string_entry_allocator();
    EXPECT_EQ(&s, &string_entry_allocator());
    EXPECT_EQ(s.pool_size(), 0x80000u);
    ASSERT_GE(s.pool_count(), 1u);
    void* p = s.allocate(40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.find_pool(p), s.pool(0));
    s.deallocate(p);
}
