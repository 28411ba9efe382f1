// A shell carried by its owner and set free again, bone poses asked of it, and hits.
#include <gtest/gtest.h>

#include "core/compression/half.h"
#include "physics/tests/shells/shell_fixture.h"
#include "physics/world/hit_desc.h"
#include "testing/log_recorder.h"

namespace {

using namespace shell_test;

class shell_attach : public shell_fixture {};

// Attaching fixes only element 0, yet both bodies are placed: element 1 gets x = 5 from the owner
// and y = 2 from its bone. The frame number is taken from the services at the time of the call.
TEST_F(shell_attach, attaching_fixes_one_element_and_moves_all_to_their_bones) {
    shell_element* a = add_box(0);
    shell_element* b = add_box(2);
    owner.xform = translation(5, 0, 0);
    services.frame = 42;
    shell->attach_to_owner(owner.xform);
    EXPECT_TRUE(shell->test_flags(shell_attached));
    EXPECT_EQ(shell->last_attach_frame(), 42u);
    EXPECT_TRUE(a->is_fixed());
    EXPECT_FALSE(b->is_fixed());
    // Bone 2 rests two metres up.
    EXPECT_NEAR(b->actor()->global_pose().p.x, 5.0f, 1e-4f);
    EXPECT_NEAR(b->actor()->global_pose().p.y, 2.0f, 1e-4f);
    // Element 0 is fixed now: a second attach fixes nothing more.
    shell->attach_to_owner(owner.xform);
    EXPECT_TRUE(a->is_fixed());
    EXPECT_FALSE(b->is_fixed());
}

TEST_F(shell_attach, an_empty_shell_is_marked_attached_all_the_same) {
    {
        // Both recorders live only in this scope, so the message from the empty shell cannot reach
        // the check made once an element exists.
        test_support::log_recorder log;
        test_support::debug_msg_recorder said;
        shell->attach_to_owner(owner.xform);
        EXPECT_TRUE(shell->test_flags(shell_attached));
        EXPECT_TRUE(said.has_line(
            "!G: Physics shell for object [crate] has no elements and cannot be attached to owner!"));
        EXPECT_FALSE(log.contains("!G: Physics shell")) << "a development message, not a log line";
    }
    add_box(0);
    test_support::debug_msg_recorder said;
    shell->attach_to_owner(owner.xform);
    EXPECT_FALSE(said.contains("!G: Physics shell"));
}

TEST_F(shell_attach, detaching_frees_the_fixed_and_keeps_the_mode_only_when_asked) {
    for (bool keep : {true, false}) {
        // Clearing the shell leaves some flags set, so each round wipes them all. Otherwise the
        // attached or kinematic bit of one round could decide the next.
        shell->clear_flags(0xFFFFFFFFu);
        shell_element* a = add_box(0);
        shell->attach_to_owner(owner.xform);
        shell->set_mode(true);
        shell->detach_from_owner(keep);
        EXPECT_FALSE(shell->test_flags(shell_attached));
        EXPECT_FALSE(a->is_fixed()) << keep;
        EXPECT_EQ(shell->test_flags(shell_mode_kinematic) != 0, keep) << keep;
        shell->clear();
    }
}

// Type 1 uses the power as an impulse: 10 / 25 = 0.4. Type 9 multiplies it by the whole shell's
// mass: 2 x 50 = 100, and 100 / 25 = 4. A hit without a bone, of type 2 or 6, or with flag 0x40
// pushes nothing, and hit() returns false in all of these cases.
TEST_F(shell_attach, hits_push_the_element_of_their_bone) {
    struct row {
        uint8_t type;
        uint16_t bone;
        uint16_t flags;
        float power;
        float speed; // of the pushed body, along x
    };
    // Two bodies of 25 kg: a type-9 hit of power 2 pushes with 2 x 50.
    const row rows[] = {
        {1, 0, 0, 10.0f, 10.0f / 25.0f}, {9, 0, 0, 2.0f, 100.0f / 25.0f}, {1, bone_none, 0, 10.0f, 0.0f},
        {2, 0, 0, 10.0f, 0.0f},          {6, 0, 0, 10.0f, 0.0f},          {1, 0, 0x40, 10.0f, 0.0f},
    };
    for (const row& r : rows) {
        shell_element* a = add_box(0, 25.0f);
        // The second body makes the shell's mass differ from that of the struck one. With a single
        // body, type 9 would give 2 x 25 / 25 = 2 and could not show which mass it uses.
        add_box(3, 25.0f);
        hit_desc h;
        h.type = r.type;
        h.bone = r.bone;
        h.flags = r.flags;
        h.power = r.power;
        h.direction = normal16_pack(1, 0, 0);
        EXPECT_FALSE(shell->hit(h));
        step();
        const px::vec3 v = a->actor()->as_dynamic()->linear_velocity();
        // The speed is read after a step, so the allowance grows with the expected value, and the
        // small constant covers the rows that expect no motion.
        EXPECT_NEAR(v.x, r.speed, r.speed * 0.05f + 1e-4f) << int(r.type) << " " << r.bone;
        shell->clear();
        shell->clear_flags(0xFFFFFFFFu);
    }
}

TEST_F(shell_attach, bone_poses_come_from_the_first_element_of_the_bone) {
    shell_element* a = add_box(2);
    shell_element* b = add_box(2);
    // The second body stands elsewhere, so its bone lands elsewhere.
    b->actor()->set_global_pose({{}, {0, 9, 0}});
    // The new pose has to be handed to the element before its bone matrix is worked out from it.
    // The assertion that follows makes sure the two elements really disagree, or the test could
    // not tell which one answered.
    b->on_simulated(b->actor()->global_pose(), false);
    b->sync_bone_matrix();
    ASSERT_NE(a->bone_matrix().m[3][1], b->bone_matrix().m[3][1]);
    matrix out = matrix::identity();
    ASSERT_TRUE(shell->get_bone_pose(2, out));
    EXPECT_FLOAT_EQ(out.m[3][1], a->bone_matrix().m[3][1]);
    test_support::log_recorder log;
    matrix untouched = translation(1, 1, 1);
    // No element sits on bone 4, so the call fails, leaves the caller's matrix as it was and logs
    // the bone by name.
    EXPECT_FALSE(shell->get_bone_pose(4, untouched));
    EXPECT_FLOAT_EQ(untouched.m[3][0], 1.0f);
    EXPECT_TRUE(log.has_line("!P: physics callback - no element for bone [arm] found! Object: [crate]"));
}

} // namespace
