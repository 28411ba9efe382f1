// The demo character's motions as the build packs them: they load from the packed tree and carry
// their skeleton's bones CRC.
#include <gtest/gtest.h>

#include "animation/data/motion.h"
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
