#include "core/memory/tlsf.h"

#include <gtest/gtest.h>

#include <vector>

TEST(tlsf, creates_pool_of_minimum_size) {
    alignas(16) static unsigned char mem[tlsf_min_pool_bytes];
    EXPECT_EQ(tlsf_create(mem, tlsf_min_pool_bytes - 1), nullptr);
    tlsf_t pool = tlsf_create(mem, tlsf_min_pool_bytes);
    ASSERT_NE(pool, nullptr);
    void* p = tlsf_malloc(pool, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_block_size(p), 24u);
    EXPECT_EQ(tlsf_malloc(pool, 8), nullptr);
    tlsf_free(pool, p);
    EXPECT_TRUE(tlsf_check(pool));
}
