#include "platform/os/os_memory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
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
// Page faults of one round: a frame's worth of blocks and one block glibc would map apart, each
// allocated, written and freed.
long faults_of_a_round() {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    constexpr int blocks = 32;
    void* p[blocks + 1];
    for (int i = 0; i <= blocks; ++i) {
        const size_t bytes = i < blocks ? 65536 : 4u << 20;
        p[i] = std::malloc(bytes);
        if (p[i]) std::memset(p[i], 1, bytes);
    }
    for (int i = blocks; i >= 0; --i)
        std::free(p[i]);
    getrusage(RUSAGE_SELF, &after);
    return after.ru_minflt - before.ru_minflt;
}

// Freed memory stays with the process, so a second round touches no new page (6 MiB would be 1536
// pages), until the trim gives it back.
TEST(c_heap, freedMemoryStaysUntilTheTrim) {
    plat::c_heap_hold_freed();
    faults_of_a_round();
    EXPECT_LT(faults_of_a_round(), 64);
    plat::c_heap_trim();
    EXPECT_GT(faults_of_a_round(), 1024);
}
#endif

} // namespace
