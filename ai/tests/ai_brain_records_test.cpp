#include "ai/brain/ai_brain_unit.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

namespace {

class brain_records : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, brain_records,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

// The configuration keeps its values and flags; a load starts afresh: idle actions, the free mental
// state, and the movement bounds it reads.
TEST_P(brain_records, theConfigurationRoundTripsAndEveryLoadStartsAfresh) {
    ai_brain_unit b;
    b.anim_state = 2;
    b.movement_type = 5;
    b.max_movement_type = 4;
    b.body_state = ai_brain_unit::body_crouch;
    b.step_acceleration = 3.5f;
    b.group_name = str_shared("arena_west");
    b.in_group = true;
    b.enemies_ignored = true;
    b.max_heading = 1.25f;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_config(w); });
    ai_brain_unit back;
    back.mental_state = ai_brain_unit::mental_danger;
    back.min_movement_type = 3;
    back.cur_action = str_shared("attack");
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_config(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.anim_state, 2);
    EXPECT_EQ(back.body_state, ai_brain_unit::body_crouch);
    EXPECT_EQ(back.step_acceleration, 3.5f);
    EXPECT_STREQ(back.group_name.c_str(), "arena_west");
    EXPECT_TRUE(back.in_group && back.enemies_ignored);
    EXPECT_FALSE(back.can_turn_body);
    EXPECT_NEAR(back.max_heading, 1.25f, 1e-6f);
    EXPECT_EQ(back.min_movement_type, 255) << "the record's, not the old one";
    EXPECT_EQ(back.effective_movement_type(), 4) << "sprint held to the configured run";
    EXPECT_EQ(back.mental_state, ai_brain_unit::mental_free);
    EXPECT_STREQ(back.cur_action.c_str(), "idle");
    EXPECT_STREQ(back.target_action.c_str(), "idle");
}

// A configuration whose flags say a memory configuration follows is refused: nothing here can read it.
TEST(brain_records, aConfigurationWithAMemoryPartIsRefused) {
    ai_brain_unit b;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { b.save_config(w); });
    // The flag byte follows the five bytes, the step acceleration and the empty group name.
    std::vector<uint8_t> with_memory = bytes;
    const size_t flags_at = bytes.size() - 1 - 8;
    with_memory[flags_at] |= 2;
    ref_ptr<archive_stream> r = test_support::archive_reader(with_memory);
    r->mute_failures();
    EXPECT_FALSE(b.load_config(*r));
}

// A brain saved in danger loads calm; the saved flags always say the target and last positions
// follow; the states and actions come back.
TEST_P(brain_records, theStateKeepsItsActionsAndStatesButLoadsInTheFreeMentalState) {
    ai_brain_unit b;
    b.mental_state = ai_brain_unit::mental_danger;
    b.cur_action = str_shared("idle_gun");
    b.target_action = str_shared("reset");
    b.anim_state = 1;
    b.movement_type = 3;
    b.body_state_change_speed = 0.5f;
    b.face_enemy_stand = true;
    b.configured = true;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_state(w); });
    {
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        uint8_t f0 = 0, f1 = 0;
        io(*r, "flags0", io_bits8(f0));
        io(*r, "flags1", io_bits8(f1));
        EXPECT_EQ(f0 & 0x81, 0x81);
        EXPECT_EQ(f1 & 0x82, 0x82);
    }
    ai_brain_unit back;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_state(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.mental_state, ai_brain_unit::mental_free);
    EXPECT_STREQ(back.cur_action.c_str(), "idle_gun");
    EXPECT_STREQ(back.target_action.c_str(), "reset");
    EXPECT_EQ(back.anim_state, 1);
    EXPECT_EQ(back.movement_type, 3);
    EXPECT_EQ(back.body_state_change_speed, 0.5f);
    EXPECT_TRUE(back.face_enemy_stand && back.configured);
}

} // namespace
