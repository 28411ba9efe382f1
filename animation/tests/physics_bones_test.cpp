/*
 * Physics bones are kept as a 128-bit set in four words, next to one pose source shared by all
 * marked bones. The tests mark and unmark bones through set_physics_bone and then read both the
 * words and the source, since the two have to change together: the source is there exactly while a
 * bone is marked. They also cover the first driver winning, clearing by bone_none and ids past the
 * set.
 */
#include <gtest/gtest.h>

#include "animation/skeleton/skeleton.h"

namespace {

struct pose_source final : bone_pose_source {
    bool get_bone_pose(uint16_t, matrix&) override { return false; }
};

struct physics_bones_fixture : ::testing::Test {
    // The set works without a skeleton, so no bone count limits the ids here.
    skeleton_instance inst{nullptr};
    pose_source a, b;
    uint32_t word(int i) const { return inst.physics_bones()[i]; }
};

TEST_F(physics_bones_fixture, markingBone33SetsBitOneOfTheSecondWordAndStoresTheDriver) {
    EXPECT_TRUE(inst.set_physics_bone(&a, 33));
    // Bone 33 is word 33 / 32 = 1, bit 33 % 32 = 1, so that word holds 2.
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(word(1), 2u);
    EXPECT_EQ(word(2) | word(3), 0u);
    EXPECT_EQ(inst.pose_source(), &a);
    EXPECT_TRUE(inst.is_physics_bone(33));
    EXPECT_FALSE(inst.is_physics_bone(32));
}

TEST_F(physics_bones_fixture, aSecondDriverOfAMarkedBoneIsIgnored) {
    inst.set_physics_bone(&a, 5);
    inst.set_physics_bone(&b, 5);
    EXPECT_EQ(inst.pose_source(), &a);
    EXPECT_EQ(word(0), 1u << 5);
}

TEST_F(physics_bones_fixture, unmarkingTheLastBoneClearsTheDriverAndAnUnmarkedBoneChangesNothing) {
    inst.set_physics_bone(&a, 3);
    inst.set_physics_bone(&a, 100);
    inst.set_physics_bone(nullptr, 7); // never marked
    EXPECT_EQ(word(0), 1u << 3);
    inst.set_physics_bone(nullptr, 3);
    EXPECT_EQ(inst.pose_source(), &a) << "bone 100 is still driven";
    inst.set_physics_bone(nullptr, 100);
    EXPECT_EQ(inst.pose_source(), nullptr);
    EXPECT_EQ(word(3), 0u);
}

TEST_F(physics_bones_fixture, noneClearsTheWholeSet) {
    for (uint16_t bone : {0, 31, 64, 127})
        inst.set_physics_bone(&a, bone);
    // With a null source, bone_none means every bone and succeeds, unlike the other ids above 127.
    EXPECT_TRUE(inst.set_physics_bone(nullptr, bone_none));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(word(i), 0u);
    EXPECT_EQ(inst.pose_source(), nullptr);
}

TEST_F(physics_bones_fixture, idsPastTheSetAreRefusedWithoutAWrite) {
    inst.set_physics_bone(&a, 127);
    for (uint16_t bone : {128, 200, 0xFFFE}) {
        EXPECT_FALSE(inst.set_physics_bone(&b, bone)) << bone;
        EXPECT_FALSE(inst.set_physics_bone(nullptr, bone)) << bone;
        EXPECT_FALSE(inst.is_physics_bone(bone)) << bone;
    }
    EXPECT_EQ(word(3), 1u << 31);
    EXPECT_EQ(inst.pose_source(), &a);
}

} // namespace
