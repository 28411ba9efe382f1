// A soft model as a cloth's mesh: buffers readied for the cloth's counts, particles handed over and
// read back.
#include <gtest/gtest.h>

#include <vector>

#include "urender/models/soft_cloth_mesh.h"

namespace {

// Stands in for the graphics device: buffers are numbered tokens rather than memory, so nothing
// may dereference them, and only the bytes written are counted.
struct token_device : soft_buffer_device {
    plat::gpu::buffer* create(soft_kind, uint32_t) override {
        // Counting up before use makes the first token 16, so it differs from null and from the
        // ones after it.
        return reinterpret_cast<plat::gpu::buffer*>(uintptr_t(++made) * 16);
    }
    void release(plat::gpu::buffer*) override {}
    void write(plat::gpu::buffer*, const void*, uint32_t bytes) override { written += bytes; }
    int made = 0;
    uint32_t written = 0;
};

TEST(soft_cloth_mesh, isReadyOnceBothBuffersHoldTheClothsCounts) {
    token_device dev;
    soft_buffer_manager buffers(&dev);
    ref_ptr<visual> v = create_visual(visual_soft);
    soft_cloth_mesh mesh(*static_cast<soft_model*>(v.get()), buffers, str_shared("yard_flag"));
    EXPECT_EQ(mesh.soft_model_name(), str_shared("yard_flag"));
    EXPECT_FALSE(mesh.soft_mesh_ready(6, 4));
    mesh.soft_mesh_prepare(6, 4);
    EXPECT_FALSE(mesh.soft_mesh_ready(6, 4)) << "the first request waits for the buffers' creation";
    mesh.soft_mesh_prepare(6, 4);
    EXPECT_TRUE(mesh.soft_mesh_ready(6, 4));
    // Each count is raised alone, first to 40 and then to 600, because either one outgrowing what
    // was prepared has to end readiness.
    EXPECT_FALSE(mesh.soft_mesh_ready(6, 40)) << "buffers too small for more particles";
    EXPECT_FALSE(mesh.soft_mesh_ready(600, 4));
}

TEST(soft_cloth_mesh, handedOverParticlesAreDrawnAndReadBack) {
    token_device dev;
    soft_buffer_manager buffers(&dev);
    ref_ptr<visual> v = create_visual(visual_soft);
    soft_model& model = *static_cast<soft_model*>(v.get());
    soft_cloth_mesh mesh(model, buffers, str_shared("yard_flag"));
    EXPECT_EQ(mesh.simulated(), nullptr) << "nothing to start a cloth from yet";
    mesh.soft_mesh_prepare(3, 3);
    // Preparing twice is needed: the first call only requests the buffers, as the test above
    // shows.
    mesh.soft_mesh_prepare(3, 3);
    std::vector<cloth_vertex> particles(3);
    for (int i = 0; i < 3; ++i)
        particles[i].position = {float(i), 2, 0}, particles[i].second = {0, 0, 1};
    const uint16_t tri[3] = {0, 1, 2};
    mesh.take(particles.data(), 3, tri, 3, {0, 2, 0}, {2, 2, 0});
    model.apply(1, dev);
    EXPECT_EQ(model.vertex_count_now, 3);
    EXPECT_EQ(model.index_count, 3);
    // Three vertices of 32 bytes and three 16-bit indices: 96 + 6 = 102 bytes, summed over both
    // buffers by the device.
    EXPECT_EQ(dev.written, 3u * 32 + 3 * 2);
    const cloth_vertex* back = mesh.simulated();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[2].position.x, 2.0f);
    EXPECT_EQ(back[1].second.z, 1.0f);
}

} // namespace
