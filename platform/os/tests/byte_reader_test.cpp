// The shared bounded reader: little-endian values, a read past the end that fails and sticks, and
// counts that the rest of the bytes cannot hold.
#include "platform/os/byte_reader.h"

#include <gtest/gtest.h>

TEST(byte_reader, readsLittleEndianValuesAndTheFirstFailureSticks) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    plat::byte_reader r{bytes, sizeof bytes};
    EXPECT_EQ(r.u8(), 0x01u);
    EXPECT_EQ(r.u16(), 0x0302u);
    EXPECT_EQ(r.left(), 4u);
    EXPECT_EQ(r.u64(), 0u); // four bytes left: fails, reads nothing
    EXPECT_FALSE(r.ok());
    EXPECT_STREQ(r.error, "the file ends before its counts say");
    EXPECT_EQ(r.left(), 4u);
    EXPECT_EQ(r.u32(), 0u); // would fit, but the failure sticks
    EXPECT_FALSE(r.skip(1));
    EXPECT_EQ(r.pos, 3u);
}

TEST(byte_reader, aCountTheRestCannotHoldIsRefused) {
    struct count_case {
        uint32_t count;
        size_t min_bytes;
        bool ok;
    };
    const count_case cases[] = {
        {0, 8, true}, {2, 4, true}, {3, 4, false}, {0xFFFFFFFFu, 8, false}, {8, 1, true}};
    for (const count_case& c : cases) {
        uint8_t bytes[12] = {};
        std::memcpy(bytes, &c.count, 4);
        plat::byte_reader r{bytes, sizeof bytes};
        EXPECT_EQ(r.count(c.min_bytes), c.ok ? c.count : 0u) << c.count << " x " << c.min_bytes;
        EXPECT_EQ(r.ok(), c.ok) << c.count << " x " << c.min_bytes;
    }
}
