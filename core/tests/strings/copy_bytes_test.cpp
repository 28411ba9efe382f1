/*
 * Copies known patterns into buffers filled with 0xEE, then checks that each byte arrived and that
 * the neighbours kept their fill. The parameterised cases go through copy_bytes and choose the
 * distance between source and destination within a 4 KiB page. The last test calls copy_bytes_loop
 * directly with small sizes.
 */
#include "core/memory/copy_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct copy_case {
    size_t size;
    size_t distance; // destination's offset past the source within a 4 KiB page
    size_t source_offset;
};

class copy_bytes_cases : public testing::TestWithParam<copy_case> {};

// Every byte arrives, in order, and nothing around the destination is touched, for the vector
// loop's sizes and alignments as well as the plain copy's.
TEST_P(copy_bytes_cases, shouldCopyExactlyTheBytes) {
    const copy_case& c = GetParam();
    // Reaching a page start takes up to 4095 bytes and the offset up to 4095 more, 8190 in all, so
    // the byte read after the copy still lies inside the block.
    std::vector<uint8_t> source_block(c.size + 8192);
    std::vector<uint8_t> target_block(c.size + 8192, 0xEE);
    const uintptr_t source_base = uintptr_t(source_block.data());
    uint8_t* source = source_block.data() + ((4096 - source_base % 4096) % 4096) + c.source_offset;
    uint8_t* target_page = target_block.data() + ((4096 - uintptr_t(target_block.data()) % 4096) % 4096);
    // The offset wraps within the page: 4095 + 63 becomes 62, which is still 63 past the source
    // modulo 4096.
    uint8_t* target = target_page + (c.source_offset + c.distance) % 4096;
    ASSERT_LE(size_t(source - source_block.data()) + c.size, source_block.size());
    ASSERT_LT(size_t(target - target_block.data()) + c.size, target_block.size());
    ASSERT_EQ((uintptr_t(target) - uintptr_t(source)) & 4095, c.distance % 4096);
    // i * 131 alone repeats every 256 bytes; the i / 251 term shifts the pattern so that data
    // misplaced by 256 is noticed.
    for (size_t i = 0; i < c.size; ++i)
        source[i] = uint8_t(i * 131 + i / 251);
    copy_bytes(target, source, c.size);
    for (size_t i = 0; i < c.size; ++i) {
        ASSERT_EQ(target[i], source[i]) << "byte " << i;
    }
    // The target can be the first byte of its block, and then no byte lies before it to check.
    if (target > target_block.data()) {
        EXPECT_EQ(target[-1], 0xEE);
    }
    EXPECT_EQ(target[c.size], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    all, copy_bytes_cases,
    testing::Values(copy_case{0, 16, 0}, copy_case{15, 16, 3}, copy_case{copy_bytes_loop_min - 1, 16, 5},
                    copy_case{copy_bytes_loop_min, 1, 0}, copy_case{copy_bytes_loop_min, 16, 7},
                    copy_case{copy_bytes_loop_min + 1, 31, 9}, copy_case{copy_bytes_loop_min + 15, 63, 4095},
                    copy_case{120001, 8, 69}, copy_case{120000, 0, 5}, copy_case{120000, 64, 5},
                    copy_case{4096 * 3 + 17, 4095, 11}));

// The loop itself, from its smallest size up, at every alignment of the destination.
TEST(copy_bytes_loop, shouldCopyEverySizeAtEveryAlignment) {
    std::vector<uint8_t> source(512), target(600);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7 + 1);
    // Steps of 13 take the size through every remainder modulo 16, so each possible tail length is
    // met.
    for (size_t n = 16; n <= 300; n += 13)
        for (size_t a = 0; a < 16; ++a) {
            std::fill(target.begin(), target.end(), uint8_t(0xEE));
            copy_bytes_loop(target.data() + 8 + a, source.data() + 3, n);
            ASSERT_EQ(std::vector<uint8_t>(target.begin() + 8 + a, target.begin() + 8 + a + n),
                      std::vector<uint8_t>(source.begin() + 3, source.begin() + 3 + n))
                << n << " bytes at " << a;
            ASSERT_EQ(target[7 + a], 0xEE);
            ASSERT_EQ(target[8 + a + n], 0xEE);
        }
}

} // namespace
