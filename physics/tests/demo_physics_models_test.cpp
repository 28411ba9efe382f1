// The demo's physics models and cloth as the build packs them: they start with the stream header of our
// writers and read back whole through the loader's stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "physics/descriptions/cloth_model.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/memory_desc_stream.h"

TEST(demo_physics_models, theYardChainReadsFromThePackedTree) {
    // The tests run in the build folder; the build packs the demo content below it.
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    const char* path = "content\\meshes\\props\\yard_chain.pbi33x";
    ref_ptr<memory_reader> r = tree.read_file(path);
    ASSERT_TRUE(r) << path;
    ASSERT_GE(r->size, 5);
    const uint8_t header[5] = {0x01, 0xDF, 0x1B, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(r->data, header, 5), 0);

    desc_memory_block block{r->data, uint32_t(r->size)};
    desc_reader* s = open_desc_file_stream(desc_kind_binary_swapped, path, &block);
    ASSERT_NE(s, nullptr);
    NX_SDK_HOLDER holder;
    EXPECT_EQ(holder.read(*s), uint32_t(desc_collection));
    delete s;
    ASSERT_EQ(holder.desc()->models.size(), 1u);
    const NX_COLLECTION_DESC& chain = *holder.desc()->models[0];
    ASSERT_EQ(chain.actors.size(), 3u);
    EXPECT_STREQ(chain.actors[1]->name.c_str(), "link_b_00000001");
    ASSERT_EQ(chain.joints.size(), 2u);
    for (const NX_JOINT_DESC* j : chain.joints) {
        EXPECT_EQ(j->engine_joint_tag(), engine_joint_d6);
        EXPECT_NE(j->ref_actor, nullptr);
        EXPECT_NE(j->attached_actor, nullptr);
    }
}

TEST(demo_physics_models, theYardFlagLoadsWithItsCookedCloth) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    const char* path = "content\\meshes\\props\\yard_flag.sftmdl331";
    ref_ptr<memory_reader> r = tree.read_file(path);
    ASSERT_TRUE(r) << path;
    desc_memory_block block{r->data, uint32_t(r->size)};
    binary_desc_stream s;
    ASSERT_EQ(s.open(path, false, &block), 1);
    cloth_model m;
    ASSERT_TRUE(cloth_model_read(s, m));
    EXPECT_EQ(m.vertices.size(), 20u);
    EXPECT_EQ(m.indices.size(), 72u);
    EXPECT_EQ(m.vertices[0].w, 0.0f); // the top row is pinned
    cloth_model_measure(m);           // a sheet 1 m wide from 1.25 to 2 m up, its particles 0.25 m apart
    EXPECT_FLOAT_EQ(m.shortest_edge, 0.25f);
    EXPECT_EQ(m.bounds_min.y, 1.25f);
    EXPECT_EQ(m.bounds_max.x, 1.0f);
    uint32_t spare = 0;
    s.read_u32(spare, "spare");
    std::vector<uint8_t> cooked(s.remaining());
    desc_input_adapter in(s);
    ASSERT_EQ(in.read(cooked.data(), uint32_t(cooked.size())), cooked.size());
    px::cooked_cloth_view v;
    const char* why = nullptr;
    ASSERT_TRUE(px::parse_cooked_cloth(cooked.data(), cooked.size(), &v, &why)) << why;
    EXPECT_EQ(v.particle_count, 20u);
    // A 5 x 4 grid split into triangles: 4 x 4 across, 5 x 3 down and 12 diagonals.
    EXPECT_EQ(v.constraint_count, 16u + 15u + 12u);
}
