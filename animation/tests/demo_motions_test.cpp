// The demo character's motions as the build packs them: they load from the packed tree and carry
// their skeleton's bones CRC.
#include <gtest/gtest.h>

#include "animation/data/motion.h"
#include "animation/resources/motion_requests.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"

TEST(demo_motions, theDemoCharactersMotionsLoadFromThePackedTree) {
    // The tests run in the build folder; the build packs the demo content below it.
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    uint32_t crc = 0;
    for (const char* path : {"content\\motions\\demo_npc\\idle.m2", "content\\motions\\demo_npc\\walk.m2"}) {
        ref_ptr<memory_reader> r = tree.read_file(path);
        ASSERT_TRUE(r) << path;
        motion* m = motion::load_checked(*r, path);
        ASSERT_NE(m, nullptr) << path;
        EXPECT_TRUE(m->looped());
        if (crc) {
            EXPECT_EQ(m->bones_crc, crc);
        }
        crc = m->bones_crc;
        EXPECT_EQ(m->bone_count, 12);
        motion::release(m);
    }
}

TEST(demo_motions, theDemoSkeletonLoadsWithItsMotionsLocatorsAndProceduralBones) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    const char* path = "content\\meshes\\demo_npc.skeleton.bin";
    ref_ptr<memory_reader> r = tree.read_file(path);
    ASSERT_TRUE(r);
    ref_ptr<archive_stream> ar = archive_open(r);
    ASSERT_TRUE(ar);
    motion_request_list requests;
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(s->load(*ar, path, {&tree, &requests}));
    EXPECT_EQ(s->bone_count(), 12);
    EXPECT_NE(s->find_locator(str_shared("loc_hand")), bone_none);
    EXPECT_NE(s->find_locator(str_shared("loc_speech")), bone_none);
    EXPECT_EQ(s->aux_bone_count(), 1);
    EXPECT_NE(s->find_bone_part(str_shared("upper")), bone_none);
    EXPECT_NE(s->find_param(str_shared("move_yaw")), bone_none);
    ASSERT_EQ(s->motion_count(), 9);
    const skeleton::collection* any = s->find_collection(str_shared("any"));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->members.size(), 3u);
    ASSERT_EQ(s->driven_bones().size(), 1u);
    EXPECT_EQ(s->driven_bones()[0].driver_id, s->find_bone(str_shared("arm_l")));
    ASSERT_EQ(requests.pending_names().size(), 1u);
    EXPECT_STREQ(requests.pending_names()[0].c_str(), "twist_shoulder");
    ASSERT_EQ(s->dynamic_bones().size(), 1u);
    EXPECT_EQ(s->dynamic_bones()[0].bone_id, s->find_bone(str_shared("head")));
    // Skeleton and motions are compiled from one source: every motion passes the crc check.
    for (const char* m : {"idle", "walk", "wave", "twist_shoulder", "die", "demo_npc/die", "walk_left",
                          "walk_right", "walk_back", "run"}) {
        const uint16_t id = s->find_motion(str_shared(m));
        ASSERT_NE(id, bone_none) << m;
        EXPECT_NE(s->get_motion(id), nullptr) << m;
    }
}
