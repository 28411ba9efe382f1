// Cover poses: the window ends, the draw among fitting poses, the up-pose stand-ins when firing
// back, keeping or redrawing the selected pose, and the name tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ai/tasks/human/cover_poses.h"

namespace cover_poses_test {

namespace C = cover_poses;

float rad(double d) {
    return float(d * M_PI / 180.0);
}
TEST(CoverPoses, WindowEndsAreInside) {
    EXPECT_TRUE(C::fits(C::sit_left, rad(-85), 0));
    EXPECT_TRUE(C::fits(C::sit_left, rad(45), rad(40)));
    EXPECT_FALSE(C::fits(C::sit_left, rad(-86), 0));
    EXPECT_FALSE(C::fits(C::sit_right, rad(-85), 0));
    EXPECT_FALSE(C::fits(C::up_left, 0, rad(-41)));
    EXPECT_TRUE(C::fits(C::stand_right, rad(85), rad(-45)));
    EXPECT_FALSE(C::fits(C::none, 0, 0));
}

TEST(CoverPoses, DrawCountsFittingPosesInOrder) {
    // Yaw 0 and pitch 0 fit every pose; a mask of poses 1, 2 and 4 gives three.
    const uint16_t mask = (1u << 1) | (1u << 2) | (1u << 4);
    // r = v / 32767 * 3: the first pose up to 1, the second up to 2, the third past it.
    struct row {
        uint32_t v;
        uint8_t expect;
    } rows[] = {{0, 1}, {10922, 1}, {10923, 2}, {21844, 2}, {21845, 4}, {32767, 4}};
    for (const row& c : rows)
        EXPECT_EQ(C::choose(mask, 0, 0, false, false, c.v), c.expect) << c.v;
    // Of the sitting and up poses only pose 0 fits a yaw of -70 degrees, and it wins the draw.
    EXPECT_EQ(C::choose(0x33, rad(-70), 0, false, false, 32767), C::sit_left);
    // Nothing fits: fitting_only draws nothing, else the candidates.
    EXPECT_EQ(C::choose(1u << 4, rad(100), 0, true, false, 0), C::none);
    EXPECT_EQ(C::choose(1u << 4, rad(100), 0, false, false, 0), C::up_left);
    EXPECT_EQ(C::choose(0, 0, 0, false, false, 0), C::none);
}

TEST(CoverPoses, FiringBackFromUpOnlyCoversLeansAtTheSide) {
    struct row {
        uint16_t mask;
        uint8_t expect;
    } rows[] = {
        {1u << 4, C::sit_left}, {1u << 5, C::sit_right}, {(1u << 4) | (1u << 5), C::sit_left}, {0, C::none}};
    for (const row& c : rows)
        EXPECT_EQ(C::choose(c.mask, 0, 0, false, true, 100), c.expect) << c.mask;
    // A side pose is drawn over an offered up pose while firing back.
    EXPECT_EQ(C::choose((1u << 3) | (1u << 4), 0, 0, false, true, 0), C::stand_right);
}

TEST(CoverPoses, SelectedPoseIsKeptOnlyWhileItMatchesFireBack) {
    const uint16_t mask = (1u << 0) | (1u << 4);
    // Not firing back: a side pose is redrawn (here into the only fitting up pose), an up pose kept.
    EXPECT_EQ(C::current(C::sit_left, false, 1u << 4, 0, 0, 0), C::up_left);
    EXPECT_EQ(C::current(C::up_left, false, mask, 0, 0, 0), C::up_left);
    // An up pose the cover no longer offers is redrawn.
    EXPECT_EQ(C::current(C::up_right, false, mask, 0, 0, 32767), C::up_left);
    // Firing back keeps a side pose even when the cover lacks it.
    EXPECT_EQ(C::current(C::stand_right, true, mask, 0, 0, 0), C::stand_right);
    EXPECT_EQ(C::current(C::up_left, true, mask, 0, 0, 0), C::sit_left);
    EXPECT_EQ(C::current(C::none, false, mask, rad(-80), 0, 0), C::sit_left);
}

TEST(CoverPoses, NameTables) {
    EXPECT_STREQ(C::anim_state_of(C::up_left, C::act_throw), "throw_up_left");
    EXPECT_STREQ(C::anim_state_of(C::up_right, C::act_idle), "idle_sit_right");
    EXPECT_STREQ(C::anim_state_of(C::none, C::act_idle), "");
    const C::anim_params throw_up = C::params_of(C::up_left, C::act_throw);
    EXPECT_STREQ(throw_up.combat_pose, "inside_sit_left");
    EXPECT_TRUE(throw_up.crouch);
    EXPECT_FALSE(throw_up.inside_cover);
    EXPECT_STREQ(C::params_of(C::up_right, C::act_throw).combat_pose, "inside_sit_right");
    const C::anim_params look = C::params_of(C::stand_right, C::act_lookout);
    EXPECT_STREQ(look.combat_pose, "outside_stand_right");
    EXPECT_FALSE(look.crouch);
    EXPECT_FALSE(look.inside_cover);
    EXPECT_TRUE(C::params_of(C::stand_left, C::act_idle_force).inside_cover);
    for (uint8_t p = 0; p < C::count; ++p)
        for (uint8_t a = 0; a < C::count; ++a) {
            const std::string n = C::combat_pose_name_of(p, a);
            EXPECT_TRUE(n != "inside_up_left" && n != "inside_up_right") << n;
        }

    EXPECT_EQ(C::pose_of_anim_state("idle_sit_left"), C::sit_left);
    EXPECT_EQ(C::pose_of_anim_state("idle_force_sit_right"), C::sit_right);
    EXPECT_EQ(C::pose_of_anim_state("lookout_up_left"), C::up_left);
    EXPECT_EQ(C::pose_of_anim_state("attack_up_right"), C::up_right);
    EXPECT_EQ(C::pose_of_anim_state("walk"), C::none);
    EXPECT_EQ(C::pose_of_anim_state(nullptr), C::none);
    EXPECT_TRUE(C::is_cover_attack_state("attack_stand_left"));
    EXPECT_FALSE(C::is_cover_attack_state("lookout_stand_left"));
    EXPECT_FALSE(C::is_cover_attack_state(nullptr));
}

} // namespace cover_poses_test
