// Soft model buffers: size classes, requests that wait for the next frame's creation, reuse that
// skips the buffer released last, and the reset at level unload.
#include <gtest/gtest.h>

#include <vector>

#include "urender/models/soft_buffers.h"

namespace soft_buffers_test_cases {

// Buffers are tokens counted by the fake device.
struct counting_device : soft_buffer_device {
    plat::gpu::buffer* create(soft_kind, uint32_t bytes) override {
        sizes.push_back(bytes);
        return reinterpret_cast<plat::gpu::buffer*>(uintptr_t(sizes.size()) * 16);
    }
    void release(plat::gpu::buffer*) override { ++released; }
    std::vector<uint32_t> sizes;
    int released = 0;
};

TEST(soft_buffers, sizeClassesArePowersOfTwo) {
    const struct {
        uint32_t bytes;
        uint16_t cls;
    } cases[] = {{1, 0}, {2, 0}, {3, 1}, {1000, 9}, {1024, 9}, {1025, 10}, {65536, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(soft_buffer_manager::size_class(c.bytes), c.cls) << c.bytes;
}

TEST(soft_buffers, firstRequestWaitsForTheNextCreation) {
    counting_device dev;
    soft_buffer_manager m(&dev);
    soft_buffer_ref r = m.request(soft_vertices, 1000);
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(m.pending_count(soft_vertices), 1u);
    EXPECT_EQ(m.pending_count(soft_indices), 0u);
    m.create_pending(soft_indices);
    EXPECT_TRUE(dev.sizes.empty()) << "the other kind's queue is untouched";
    m.create_pending(soft_vertices);
    ASSERT_EQ(dev.sizes.size(), 1u);
    EXPECT_EQ(dev.sizes[0], 1024u);
    r = m.request(soft_vertices, 1024);
    EXPECT_NE(r.buffer, nullptr);
    EXPECT_EQ(r.size_class, 9);
    // Taken: the next asker of the class waits again.
    EXPECT_EQ(m.request(soft_vertices, 600).buffer, nullptr);
}

TEST(soft_buffers, theBufferReleasedLastIsNotHandedOutAgainAtOnce) {
    counting_device dev;
    soft_buffer_manager m(&dev);
    m.request(soft_indices, 100);
    m.request(soft_indices, 100);
    m.create_pending(soft_indices);
    soft_buffer_ref a = m.request(soft_indices, 100), b = m.request(soft_indices, 100);
    ASSERT_TRUE(a.buffer && b.buffer);
    m.release(soft_indices, a);
    EXPECT_EQ(m.request(soft_indices, 100).buffer, nullptr) << "only the last released one is free";
    m.release(soft_indices, b);
    EXPECT_EQ(m.request(soft_indices, 100).buffer, a.buffer);
    m.reset();
    EXPECT_EQ(dev.released, 2) << "both made buffers go; the queued request is dropped";
    EXPECT_EQ(m.pending_count(soft_indices), 0u);
    EXPECT_EQ(m.buffer_count(soft_indices, 6), 0u);
}

} // namespace soft_buffers_test_cases
