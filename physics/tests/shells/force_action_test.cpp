// The scripted force: a velocity change of a whole shell, else the object's own impulse, turned into
// the world first when it is local.
#include <gtest/gtest.h>

#include <vector>

#include "physics/tests/shells/shell_fixture.h"
#include "physics/world/force_action.h"
#include "testing/log_recorder.h"

namespace shell_test {
namespace {

// paused() reads a plain field, so one services object can serve a running call first and a paused
// one later in the same test.
struct pauseable final : quiet_physics_services {
    bool paused() const override { return paused_now; }
    bool paused_now = false;
};

// A quarter turn about y: local x points along world -z.
matrix quarter_turn() {
    matrix m = matrix::identity();
    // A row holds the image of a local axis: (1, 0, 0) turns into row 0, which is (0, 0, -1), and
    // (0, 0, 1) into row 2, which is (1, 0, 0). Both rows have to change together, or the matrix
    // stops being a pure rotation.
    m.m[0][0] = 0, m.m[0][2] = -1;
    m.m[2][0] = 1, m.m[2][2] = 0;
    return m;
}

// Stands in for the pushed object. It records the impulses it is given instead of acting on them,
// so an empty list means the force was dropped or went to a shell.
struct pushed final : force_action_entity {
    const char* name() const override { return "crate"; }
    bool model_world(matrix& out) const override {
        if (!has_model) return false;
        out = quarter_turn();
        return true;
    }
    // Bone 2 is the one valid bone. Another id fails even with a model, which is how a test
    // provokes the bad bone path.
    bool bone_world(uint16_t bone, matrix& out) const override {
        if (!has_model || bone != 2) return false;
        out = quarter_turn();
        return true;
    }
    void impulse(const vec3f& f, uint8_t mode, uint16_t bone) override { got.push_back({f, mode, bone}); }
    struct push {
        vec3f force;
        uint8_t mode;
        uint16_t bone;
    };
    bool has_model = false;
    std::vector<push> got;
};

// Bone 0xFFFF asks for the model's turn instead of a bone's. A failed model lookup still passes
// the force on unturned, while a failed bone lookup drops it, as the next test shows.
TEST(force_action, anObjectWithoutAShellTakesTheForceAsItsModelOrBoneTurnsIt) {
    const struct {
        bool has_model;
        uint16_t bone;
        bool local;
        vec3f expected;
    } cases[] = {
        {false, 0xFFFF, true, {1, 0, 0}}, // no model: as given
        {true, 0xFFFF, true, {0, 0, -1}}, // the model's turn
        {true, 2, true, {0, 0, -1}},      // the bone's turn
        {true, 2, false, {1, 0, 0}},      // a world force is not turned
    };
    pauseable services;
    for (const auto& c : cases) {
        pushed e;
        e.has_model = c.has_model;
        // The null shell selects the object's own impulse. Mode 7 and the bone id must arrive
        // unchanged, even when the bone was already used to turn the force.
        apply_force_action(services, nullptr, e, c.bone, {1, 0, 0}, c.local, 7);
        ASSERT_EQ(e.got.size(), 1u);
        EXPECT_NEAR(e.got[0].force.x, c.expected.x, 1e-6f) << c.has_model << c.bone;
        EXPECT_NEAR(e.got[0].force.z, c.expected.z, 1e-6f) << c.has_model << c.bone;
        EXPECT_EQ(e.got[0].mode, 7);
        EXPECT_EQ(e.got[0].bone, c.bone);
    }
}

TEST(force_action, aBadBoneIsLoggedAndAPausedEngineAppliesNothing) {
    test_support::log_recorder log;
    pauseable services;
    pushed e;
    e.has_model = true;
    apply_force_action(services, nullptr, e, 5, {1, 0, 0}, true, 0);
    EXPECT_TRUE(e.got.empty());
    EXPECT_TRUE(log.has_line("!P: Invalid bone id passed to force action! Object: [crate]"));
    // The paused call asks for no bone and no turn, so no lookup can fail and the pause is the
    // only reason left for the empty list.
    services.paused_now = true;
    apply_force_action(services, nullptr, e, 0xFFFF, {1, 0, 0}, false, 0);
    EXPECT_TRUE(e.got.empty());
}

using force_action_shell = shell_fixture;

// The masses add up to 10, so a force of 20 changes the velocity of both bodies by 20 / 10 = 2,
// whatever each one weighs.
TEST_F(force_action_shell, aShellChangesVelocityByTheForceOverItsMassTurnedByItsMatrix) {
    shell_element* a = add_box(0, 4.0f);
    shell_element* b = add_box(1, 6.0f);
    owner.xform = quarter_turn();
    pauseable services;
    pushed e;
    apply_force_action(services, shell, e, 0xFFFF, {20, 0, 0}, false, 0);
    for (shell_element* x : {a, b})
        EXPECT_NEAR(x->actor()->as_dynamic()->linear_velocity().x, 2.0f, 1e-5f);
    // The local force (20, 0, 0) turns into (0, 0, -20) and adds -2 along z, while the 2 along x
    // from the first call stays. The turn comes from the owner's matrix: bone 3 has no body here
    // and the entity has no model.
    apply_force_action(services, shell, e, 3, {20, 0, 0}, true, 0);
    for (shell_element* x : {a, b}) {
        EXPECT_NEAR(x->actor()->as_dynamic()->linear_velocity().x, 2.0f, 1e-5f);
        EXPECT_NEAR(x->actor()->as_dynamic()->linear_velocity().z, -2.0f, 1e-5f);
    }
    EXPECT_TRUE(e.got.empty()) << "a shell's object takes no impulse of its own";
}

} // namespace
} // namespace shell_test
