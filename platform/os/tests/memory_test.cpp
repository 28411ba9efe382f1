#include "platform/os/os_memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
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

} // namespace
