// Soft model buffers: size classes, requests that wait for the next frame's creation, reuse that
// skips the buffer released last, and the reset at level unload.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/memory/global_heap.h"
#include "urender/models/soft_buffers.h"
#include "urender/models/visual.h"
#include "testing/debug_msg_hook.h"

namespace soft_buffers_test_cases {

// Buffers are tokens counted by the fake device.
struct counting_device : soft_buffer_device {
    plat::gpu::buffer* create(soft_kind, uint32_t bytes) override {
        sizes.push_back(bytes);
        // The nth buffer gets the address 16 * n, so tokens are distinct and never null. They
        // point at no memory and may only be compared, never dereferenced.
        return reinterpret_cast<plat::gpu::buffer*>(uintptr_t(sizes.size()) * 16);
    }
    void release(plat::gpu::buffer*) override { ++released; }
    void write(plat::gpu::buffer* b, const void* data, uint32_t bytes) override {
        // Copies the bytes, so a check made later does not depend on the caller's data still being
        // there or unchanged.
        writes.push_back({b, std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                                  static_cast<const uint8_t*>(data) + bytes)});
    }
    std::vector<std::pair<plat::gpu::buffer*, std::vector<uint8_t>>> writes;
    std::vector<uint32_t> sizes;
    int released = 0;
};

TEST(soft_buffers, sizeClassesArePowersOfTwo) {
    // Class c covers sizes up to 2^(c+1): 1000 and 1024 both fit 2^10 and give 9, while 1025 needs
    // 2^11 and gives 10. Sizes 1 and 2 share class 0.
    const struct {
        uint32_t bytes;
        uint16_t cls;
    } cases[] = {{1, 0}, {2, 0}, {3, 1}, {1000, 9}, {1024, 9}, {1025, 10}, {65536, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(soft_buffer_manager::size_class(c.bytes), c.cls) << c.bytes;
}

TEST(soft_buffers, firstRequestWaitsForTheNextCreation) {
    counting_device dev;
    // The manager keeps the device pointer, so dev is declared first and outlives it.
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
    // A full 1024 bytes is still class 9, so this request takes the buffer made for the 1000-byte
    // one.
    r = m.request(soft_vertices, 1024);
    EXPECT_NE(r.buffer, nullptr);
    EXPECT_EQ(r.size_class, 9);
    // Taken: the next asker of the class waits again.
    EXPECT_EQ(m.request(soft_vertices, 600).buffer, nullptr);
}

TEST(soft_buffers, theBufferReleasedLastIsNotHandedOutAgainAtOnce) {
    counting_device dev;
    soft_buffer_manager m(&dev);
    // The empty results are dropped on purpose: each request queues one buffer, so the creation
    // below makes two of class 6 (128 bytes).
    m.request(soft_indices, 100);
    m.request(soft_indices, 100);
    m.create_pending(soft_indices);
    soft_buffer_ref a = m.request(soft_indices, 100), b = m.request(soft_indices, 100);
    ASSERT_TRUE(a.buffer && b.buffer);
    m.release(soft_indices, a);
    EXPECT_EQ(m.request(soft_indices, 100).buffer, nullptr) << "only the last released one is free";
    // With b now the last one released, a becomes eligible again. The request that failed above is
    // still queued, which gives the reset something to drop.
    m.release(soft_indices, b);
    EXPECT_EQ(m.request(soft_indices, 100).buffer, a.buffer);
    m.reset();
    EXPECT_EQ(dev.released, 2) << "both made buffers go; the queued request is dropped";
    EXPECT_EQ(m.pending_count(soft_indices), 0u);
    EXPECT_EQ(m.buffer_count(soft_indices, 6), 0u);
}

TEST(soft_buffers, referencesFromBeforeAResetAreNoLongerInUse) {
    counting_device dev;
    soft_buffer_manager m(&dev);
    m.request(soft_vertices, 64);
    m.create_pending(soft_vertices);
    const soft_buffer_ref old = m.request(soft_vertices, 64);
    ASSERT_TRUE(old.buffer);
    EXPECT_TRUE(m.in_use(soft_vertices, old));
    m.reset();
    EXPECT_FALSE(m.in_use(soft_vertices, old)) << "its buffer was released by the reset";
    // A new buffer in the same entry is not freed by the old reference.
    m.request(soft_vertices, 64);
    m.create_pending(soft_vertices);
    const soft_buffer_ref now = m.request(soft_vertices, 64);
    ASSERT_TRUE(now.buffer);
    // The stale release below proves something only if both references name the same entry; with
    // different indices it could not touch the new buffer anyway.
    ASSERT_EQ(now.index, old.index);
    m.release(soft_vertices, old);
    EXPECT_TRUE(m.in_use(soft_vertices, now));
    m.release(soft_vertices, now);
    EXPECT_FALSE(m.in_use(soft_vertices, now)) << "freed";
    // Releasing the same reference twice must leave the entry free.
    m.release(soft_vertices, now);
    EXPECT_FALSE(m.in_use(soft_vertices, now));
}

// The hook is a plain function with no context argument, so its lines go to this shared list,
// which a test clears before use.
std::vector<std::string> debug_lines;
void record_debug(const char* text) {
    debug_lines.emplace_back(text);
}

TEST(soft_model, handOversOfAFrameUploadTheLastOneOnceInTheNextFrame) {
    counting_device dev;
    soft_buffer_manager m(&dev);
    ref_ptr<visual> v = create_visual(visual_soft);
    auto* s = static_cast<soft_model*>(v.get());
    s->request_buffers(m, 6, 4, true);
    EXPECT_FALSE(s->has_buffers()) << "the first request only queues";
    // Nothing here calls create_pending: the buffers queued by the first call have to be created
    // within these two calls.
    s->request_buffers(m, 6, 4, false);
    ASSERT_TRUE(s->has_buffers());
    // Four vertices of 32 bytes; the different fill values show which hand-over reached the
    // device.
    std::vector<uint8_t> a(4 * 32, 0xA), b(4 * 32, 0xB);
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    // Frame 1 is already current when the updates come, so the apply(1) after them is still the
    // frame of the hand-over.
    s->apply(1, dev);
    ASSERT_TRUE(s->update(a.data(), 4, idx, 6, vec4f{0, 0, 0, 0}, vec4f{1, 1, 1, 0}));
    ASSERT_TRUE(s->update(b.data(), 4, idx, 6, vec4f{0, 0, 0, 0}, vec4f{2, 2, 2, 0}));
    s->apply(1, dev);
    EXPECT_EQ(s->uploads, 0u) << "not in the frame it was handed over";
    EXPECT_FALSE(s->has_data());
    s->apply(2, dev);
    // Neither a repeated frame nor a later one without new data may upload again.
    s->apply(2, dev);
    s->apply(3, dev);
    EXPECT_EQ(s->uploads, 1u);
    EXPECT_TRUE(s->has_data());
    // One upload makes two device writes, and the second carries the vertices.
    ASSERT_EQ(dev.writes.size(), 2u);
    EXPECT_EQ(dev.writes[1].second, b);
    EXPECT_FLOAT_EQ(s->box_max.x, 2.0f);
    // Zero counts leave nothing to draw.
    ASSERT_TRUE(s->update(nullptr, 0, nullptr, 0, vec4f{0, 0, 0, 0}, vec4f{1, 1, 1, 0}));
    s->apply(4, dev);
    EXPECT_FALSE(s->has_data());
    // A clone takes no buffers.
    ref_ptr<visual> c = s->clone();
    EXPECT_FALSE(static_cast<soft_model*>(c.get())->has_buffers());
    s->release_buffers(m);
    EXPECT_FALSE(s->has_buffers());
}

TEST(soft_model, readBackOfAnEmptyModelLeavesTheDestination) {
    debug_lines.clear();
    debug_msg_set_hook(&record_debug);
    ref_ptr<visual> v = create_visual(visual_soft);
    v->name = str_shared("flag");
    auto* s = static_cast<soft_model*>(v.get());
    // Room for two 32-byte vertices, filled with a marker so that any write by the failing read
    // shows.
    std::vector<uint8_t> out(64, 0x5A);
    EXPECT_FALSE(s->read_back(out.data(), 2));
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x5A));
    ASSERT_EQ(debug_lines.size(), 1u);
    EXPECT_EQ(debug_lines[0], "!P try readback vertices from empty soft model flag");
    std::vector<uint8_t> in(64, 0x11);
    // Vertices alone are enough for a read-back: no indices, buffers or device are involved, so
    // the data comes from what was handed over.
    ASSERT_TRUE(s->update(in.data(), 2, nullptr, 0, vec4f{0, 0, 0, 0}, vec4f{1, 1, 1, 0}));
    EXPECT_TRUE(s->read_back(out.data(), 2));
    EXPECT_EQ(out, in);
    debug_msg_set_hook(nullptr);
}

} // namespace soft_buffers_test_cases
