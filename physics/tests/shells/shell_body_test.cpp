// What a shell's bodies tell the world's contact reports, and a body leaving its shell from them.
#include <gtest/gtest.h>

#include "physics/tests/shells/shell_fixture.h"

namespace shell_test {
namespace {

struct reported final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
};

struct reporting_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return false; }
    skeleton_instance* owner_skeleton() const override { return nullptr; }
    const char* owner_name() const override { return "crate"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    physics_owner* physics_self() override { return &self; }
    void on_bone_left_shell() override { ++left; }
    matrix xform = matrix::identity();
    reported self;
    int left = 0;
};

class shell_bodies : public shell_fixture {
  protected:
    void SetUp() override {
        shell_fixture::SetUp();
        // Bound after the base set-up has made the shell and before a test adds a box, so the
        // elements are created under an owner that answers physics_self().
        shell->bind_owner(&named);
    }
    reporting_owner named;
};

TEST_F(shell_bodies, aBodyNamesItsBoneMaterialAndHitTypeAndLeavesItsShellOnce) {
    shell_element* kept = add_box(0);
    shell_element* going = add_box(2);
    going->set_game_material(9);
    going->set_hit_type(5);
    // The test holds its own reference, so the record can still be questioned after leave_shell()
    // has taken its element out of the shell.
    ref_ptr<physics_element> body(going->world_body());
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->is_shell_body());
    EXPECT_FALSE(body->is_static_form());
    EXPECT_EQ(body->body_bone(), 2);
    EXPECT_EQ(body->body_material(), 9);
    EXPECT_EQ(body->body_hit_type(), 5);
    // No material was ever set on this element, and 0xFFFF is the answer for that; the 9 given to
    // its neighbour must not show here.
    EXPECT_EQ(kept->world_body()->body_material(), 0xFFFF);

    EXPECT_TRUE(body->leave_shell());
    EXPECT_EQ(shell->element_count(), 1u);
    // The element that stays is found at index 0 once the other one has gone.
    EXPECT_EQ(shell->element(0), kept);
    EXPECT_EQ(named.left, 1);
    // The record outlives its element: it answers as nobody's body and cannot leave again.
    EXPECT_FALSE(body->is_shell_body());
    EXPECT_FALSE(body->leave_shell());
    EXPECT_EQ(shell->element_count(), 1u);
}

TEST_F(shell_bodies, rayRecordsFollowTheBodyAndNameTheElementBehindEachShape) {
    shell_element* e = add_box(1);
    ASSERT_EQ(e->ray_records().size(), 1u);
    EXPECT_EQ(e->ray_records()[0].element, e);
    EXPECT_EQ(e->ray_records()[0].shape.geometry.type, px::geometry_type::box);
    // The box for bone 1 stands one metre up, and the record holds that height as a world pose.
    EXPECT_FLOAT_EQ(e->ray_records()[0].shape.pose.p.y, 1.0f);
    px::shape* s = nullptr;
    e->actor()->get_shapes(&s, 1);
    EXPECT_EQ(shell_element_of(s), e);
    e->actor()->set_global_pose({{}, {0, 4, 0}});
    // Moving the actor alone is not the whole step: the element is handed the new pose here, as
    // after a simulation step, and its ray record must then read 4 instead of 1.
    e->on_simulated(e->actor()->global_pose(), false);
    EXPECT_FLOAT_EQ(e->ray_records()[0].shape.pose.p.y, 4.0f);
}

TEST_F(shell_bodies, aFrozenBodyIgnoresKinematicRequestsAndUnfreezingMayKeepItKinematic) {
    shell_element* e = add_box(0);
    // The block flag makes freeze() do nothing. Once it is cleared, the same call takes effect,
    // and the rest of the test relies on the element being frozen.
    e->set_flags(element_fix_blocked);
    e->freeze();
    EXPECT_FALSE(e->test_flags(element_fixed)) << "freezing refused";
    e->clear_flags(element_fix_blocked);
    e->freeze();
    e->set_linear_velocity_stored({1, 0, 0});
    e->set_kinematic(true);
    // The request is dropped and not kept for later, so it cannot come into force by itself on
    // unfreezing.
    EXPECT_FALSE(e->test_flags(element_kinematic_request));
    EXPECT_EQ(e->linear_velocity().x, 1.0f) << "a frozen body keeps its stored velocity";
    // The argument asks for the body to stay kinematic: the fixed flag goes, while the actor still
    // carries the kinematic flag.
    e->unfreeze(true);
    EXPECT_FALSE(e->test_flags(element_fixed));
    EXPECT_TRUE(e->actor()->as_dynamic()->body_flags() & px::body_kinematic);
}

} // namespace
} // namespace shell_test
