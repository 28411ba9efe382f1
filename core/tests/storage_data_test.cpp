#include "core/storage/storage_data.h"
#include "core/storage/memory_input_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/log_recorder.h"

namespace {

uint32_t u32_at(const storage_data_t* s, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, s->bytes() + offset, 4);
    return v;
}

struct buffer_fixture : ::testing::Test {
    storage_ref buf{memory_writer::create()};
};

TEST_F(buffer_fixture, newBufferHasOneBlockWithSpareBytes) {
    ASSERT_TRUE(buf);
    EXPECT_EQ(buf->capacity(), 112u);
    EXPECT_EQ(buf->content_length(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf->bytes()) % 128, 0u);
}

TEST_F(buffer_fixture, largeWriteGrowsByHalfStepsInWholeBlocks) {
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    buf->wb.write(bytes.data(), 200);
    // 128 -> 192 -> 288 passes 216 (200 + spare), rounded up to 384 bytes.
    EXPECT_EQ(buf->capacity(), 368u);
    ASSERT_EQ(buf->content_length(), 200u);
    EXPECT_EQ(std::memcmp(buf->bytes(), bytes.data(), 200), 0);
}

TEST_F(buffer_fixture, smallValueNearTheEndUsesSpareBytesThenGrows) {
    std::vector<uint8_t> fill(110, 0xAB);
    buf->wb.write(fill.data(), 110);
    EXPECT_EQ(buf->capacity(), 112u);
    buf->wb.put(uint32_t(0x11223344));
    EXPECT_GT(buf->capacity(), 114u + 4u);
    ASSERT_EQ(buf->content_length(), 114u);
    EXPECT_EQ(u32_at(buf.get(), 110), 0x11223344u);
    EXPECT_EQ(buf->bytes()[109], 0xAB);
}

// Wherever the cursor stands near the end (a caller may set it into the spare bytes), a small value
// lands whole and the buffer keeps room for the next one of its size, also after the block moved.
TEST(storage_data, aSmallValueAtAnyCursorNearTheEndLeavesRoomForTheNext) {
    struct put_case {
        uint32_t size;
        int from_capacity; // cursor offset relative to the capacity
    };
    const put_case cases[] = {{1, -2}, {1, -1}, {1, 0},  {4, -8}, {4, -7},   {4, -4},
                              {4, 3},  {8, -9}, {8, -8}, {8, 0},  {16, -32}, {16, -16}};
    for (const put_case& c : cases) {
        for (int moved = 0; moved < 2; ++moved) {
            storage_ref buf{memory_writer::create()};
            ASSERT_TRUE(buf);
            if (moved) {
                ASSERT_GT(buf->wb.reserve_cold(1000, true, false), 0u); // a new, exact block
            }
            const uint32_t at = uint32_t(int(buf->capacity()) + c.from_capacity);
            buf->wb.cursor = buf->wb.data() + at;
            const uint8_t value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            buf->wb.put_bytes_small(value, c.size);
            SCOPED_TRACE(testing::Message()
                         << "size " << c.size << ", at " << c.from_capacity << ", moved " << moved);
            ASSERT_EQ(buf->wb.offset(), at + c.size);
            EXPECT_LE(buf->wb.offset() + c.size, buf->capacity());
            EXPECT_EQ(std::memcmp(buf->bytes() + at, value, c.size), 0);
        }
    }
}

TEST_F(buffer_fixture, manySmallWritesKeepEveryByte) {
    for (uint32_t i = 0; i < 10000; ++i)
        buf->wb.put(i);
    ASSERT_EQ(buf->content_length(), 40000u);
    for (uint32_t i = 0; i < 10000; i += 997)
        EXPECT_EQ(u32_at(buf.get(), i * 4), i);
    EXPECT_EQ(buf->capacity() % 128, 112u);
}

TEST_F(buffer_fixture, sectionsPatchTheirPayloadSizes) {
    buf->wb.section_push(0xC0FFEE);
    buf->wb.write("abcde", 5);
    buf->wb.section_pop();
    ASSERT_EQ(buf->content_length(), 13u);
    EXPECT_EQ(u32_at(buf.get(), 0), 0xC0FFEEu);
    EXPECT_EQ(u32_at(buf.get(), 4), 5u);
    EXPECT_EQ(std::memcmp(buf->bytes() + 8, "abcde", 5), 0);

    // Nested sections: the outer size covers the inner header and payload.
    buf->wb.restart();
    buf->wb.section_push(1);
    buf->wb.put(uint8_t(9));
    buf->wb.section_push(2);
    std::vector<uint8_t> big(300, 3);
    buf->wb.write(big.data(), 300);
    buf->wb.section_pop();
    buf->wb.section_pop();
    EXPECT_EQ(buf->wb.open_sections(), 0u);
    ASSERT_EQ(buf->content_length(), 8u + 1u + 8u + 300u);
    EXPECT_EQ(u32_at(buf.get(), 4), 1u + 8u + 300u);
    EXPECT_EQ(u32_at(buf.get(), 9), 2u);
    EXPECT_EQ(u32_at(buf.get(), 13), 300u);
}

TEST_F(buffer_fixture, restartKeepsTheBlockAndForgetsTheContent) {
    buf->wb.write("0123456789abcdefXYZ", 19);
    const uint32_t cap = buf->capacity();
    buf->wb.end_mark = 40;
    EXPECT_EQ(buf->content_length(), 40u);
    buf->wb.restart();
    EXPECT_EQ(buf->content_length(), 0u);
    EXPECT_EQ(buf->capacity(), cap);
}

TEST_F(buffer_fixture, failedGrowthKeepsTheOldBlock) {
    buf->wb.write("hello", 5);
    const uint8_t* block = buf->bytes();
    // No block that large can be had: the geometric, the 11/10 and the exact attempts all fail.
    EXPECT_EQ(buf->wb.reserve_cold(0xFFFFFFF0u, false, true), 0u);
    EXPECT_EQ(buf->bytes(), block);
    EXPECT_EQ(buf->capacity(), 112u);
    EXPECT_EQ(buf->content_length(), 5u);
    EXPECT_FALSE(buf->failed());

    // Not allowed to fail: the buffer turns failed, logs, and writes stay inside the block.
    test_support::log_recorder rec;
    EXPECT_EQ(buf->wb.reserve_cold(0xFFFFFFF0u, false, false), 0u);
    EXPECT_TRUE(buf->failed());
    EXPECT_EQ(buf->bytes(), block);
    for (int i = 0; i < 1000; ++i) {
        buf->wb.put(uint64_t(i));
        EXPECT_LE(buf->wb.offset(), buf->capacity() + write_buffer::spare_bytes);
    }
    EXPECT_TRUE(rec.contains("out of memory"));
}

TEST(storage_data, exactBlockAndCountedLifetime) {
    storage_data_t* raw = new storage_data_t();
    ASSERT_TRUE(raw->construct_exact(1000));
    EXPECT_EQ(raw->capacity(), 1000u);
    {
        storage_ref a(raw);
        storage_ref b = a;
        EXPECT_EQ(raw->header.count.load(), 2);
        a.reset();
        EXPECT_EQ(raw->header.count.load(), 1);
        b->wb.put(uint16_t(7));
        EXPECT_EQ(b->content_length(), 2u);
    } // the last reference destroys it (ASan would report a use or a leak)
}

} // namespace

namespace {

TEST(memory_input_stream, readsInTheStreamByteOrderAndStopsAtTheEnd) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F, 0xAA};
    memory_input_stream* s =
        memory_input_stream::create(ref_ptr<memory_reader>(memory_reader::create_view(bytes, 9)));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->little_endian, 1u);
    uint16_t a = 0, b = 0;
    s->get(a).get(b); // direct reads, as stored
    EXPECT_EQ(a, 0x0201);
    EXPECT_EQ(b, 0x0403);
    EXPECT_EQ(s->read_float(), 1.0f);
    s->reader->pos = 0;
    s->little_endian = 0;
    EXPECT_EQ(s->read_u32(), 0x01020304u);
    EXPECT_FALSE(s->failed());

    // Through the byte face: a short read copies what is left and zeroes the rest.
    input_stream_bytes& face = *s;
    uint8_t out[8];
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(face.read(out, 8), 5u);
    EXPECT_EQ(out[4], 0xAA);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[7], 0);
    EXPECT_TRUE(s->failed());
    input_stream_typed& typed = *s;
    EXPECT_EQ(typed.read_double(), 0.0);
    delete s;
}

} // namespace
