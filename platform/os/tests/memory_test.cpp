#include "platform/os/os_memory.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

TEST(address_space, pageSizeIsTheSystemsPage) {
    const size_t page = plat::page_size();
    EXPECT_EQ(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(page & (page - 1), 0u);
}

TEST(address_space, aLargeReservationIsUsableAndDecommittedPagesReadAsZero) {
    constexpr uint64_t bytes = 1ull << 30; // as large as the heap's global pool
    unsigned char* p = static_cast<unsigned char*>(plat::address_space_reserve(bytes));
    ASSERT_NE(p, nullptr);
    const size_t page = plat::page_size();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);

    // Touch four pages, at both ends of the reservation and in the middle.
    for (uint64_t at : {uint64_t(0), uint64_t(page), bytes / 2, bytes - page})
        std::memset(p + at, 0xab, page);
    ASSERT_TRUE(plat::address_space_decommit(p + page, page));
    EXPECT_EQ(p[page], 0);
    EXPECT_EQ(p[2 * page - 1], 0);
    EXPECT_EQ(p[page - 1], 0xab); // the neighbours keep their contents
    EXPECT_EQ(p[bytes / 2], 0xab);
    p[page] = 1; // still reserved: usable again
    EXPECT_EQ(p[page], 1);

    plat::address_space_release(p, bytes);
    plat::address_space_release(nullptr, bytes); // ignored
}

TEST(address_space, anImpossibleReservationIsRefused) {
    EXPECT_EQ(plat::address_space_reserve(uint64_t(1) << 62), nullptr);
}

// With a sanitizer, malloc is the sanitizer's and glibc's heap is not the one in use.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A frame's worth of blocks freed at the heap's top, and a block that glibc would map apart, stay
// in the heap until the trim gives them back.
TEST(c_heap, freedMemoryStaysUntilTheTrim) {
    plat::c_heap_hold_freed();
    plat::c_heap_trim();
    const size_t base = mallinfo2().arena;
    constexpr int blocks = 32;
    void* p[blocks];
    for (void*& b : p) {
        b = std::malloc(65536);
        ASSERT_NE(b, nullptr);
        std::memset(b, 1, 65536);
    }
    const size_t mapped = mallinfo2().hblkhd;
    void* big = std::malloc(4u << 20);
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 4u << 20);
    EXPECT_EQ(mallinfo2().hblkhd, mapped); // in the heap, not a mapping of its own
    const size_t used = mallinfo2().arena;
    EXPECT_GE(used, base + blocks * 65536u + (4u << 20));
    std::free(big);
    for (int i = blocks - 1; i >= 0; --i)
        std::free(p[i]);
    EXPECT_EQ(mallinfo2().arena, used);
    plat::c_heap_trim();
    EXPECT_LE(mallinfo2().arena, used - (4u << 20));
}
#endif

} // namespace
