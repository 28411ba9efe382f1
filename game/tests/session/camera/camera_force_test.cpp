// A track's force following a target entity: by distance (plain and squared) and by angle from the
// camera, the floor of min_target, no camera, and a target that is gone.
#include <gtest/gtest.h>

#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/tests/test_entity.h"

namespace {

// The camera at the origin looking along +z, unless the test takes it away.
struct following_player : camera_track_player {
    // Copied from the case only after the track has started, so one player type serves both the
    // cases with a camera and the one without.
    bool has_camera = true;
    // Both vectors are written even when the answer is false; the return value alone says whether
    // there is a camera to measure from.
    bool follow_camera(vec3f& position, vec3f& forward) const override {
        position = {0.0f, 0.0f, 0.0f};
        forward = {0.0f, 0.0f, 1.0f};
        return has_camera;
    }
};

// One row of the table. by_angle picks the setter, and squared is passed on only by the distance
// branch, so it has no effect in an angle case.
struct force_case {
    const char* name;
    vec3f at;
    bool by_angle, squared, camera;
    float expected;
};

class camera_force : public ::testing::TestWithParam<force_case> {};

TEST_P(camera_force, theForceFollowsItsTarget) {
    const force_case& c = GetParam();
    test_entity e;
    e.world = matrix::identity();
    // Row 3 of the matrix holds the translation, so the entity stands at c.at with no rotation.
    e.world.m[3][0] = c.at.x, e.world.m[3][1] = c.at.y, e.world.m[3][2] = c.at.z;
    weak_ref link;
    link.set_object(&e);
    camera_track track;
    track.time_end = 4.0f;
    following_player p;
    p.bind(&track);
    p.start_playing(0.0f, 0.0f);
    p.has_camera = c.camera;
    if (c.by_angle)
        p.set_force_by_target(link, 0.8f, 0.1f, true, false);
    else
        p.set_force_by_distance(link, 0.8f, 10.0f, 0.1f, c.squared);
    p.force.value = 0.6f; // what a frame without a camera keeps
    p.update(0.1f);
    EXPECT_NEAR(p.get_force(), c.expected, 1e-5f);
    link.reset();
}

// By distance the force is 0.8 * (1 - d / 10), not below 0.1: at 5 it is 0.4, at 0.5 it is 0.76,
// and at 12 the floor holds. Squared, the bracket is multiplied by itself: 0.8 * 0.5 * 0.5 = 0.2.
// By angle it is the cosine to the forward axis: (3, 0, 3) lies at 45 degrees and gives 0.7071,
// while straight behind gives -1 and so the floor.
INSTANTIATE_TEST_SUITE_P(
    cases, camera_force,
    ::testing::Values(force_case{"byDistance", {0.0f, 0.0f, 5.0f}, false, false, true, 0.4f},
                      force_case{"squared", {0.0f, 0.0f, 5.0f}, false, true, true, 0.2f},
                      force_case{"pastTheDistance", {0.0f, 12.0f, 0.0f}, false, false, true, 0.1f},
                      force_case{"nearIsTheTarget", {0.0f, 0.0f, 0.5f}, false, false, true, 0.76f},
                      force_case{"byAngle", {3.0f, 0.0f, 3.0f}, true, false, true, 0.70710677f},
                      force_case{"behindFloorsAtMin", {0.0f, 0.0f, -3.0f}, true, false, true, 0.1f},
                      force_case{"noCameraKeepsIt", {0.0f, 0.0f, 5.0f}, false, false, false, 0.6f}),
    [](const ::testing::TestParamInfo<force_case>& i) { return std::string(i.param.name); });

TEST(camera_force_fade, aGoneTargetLeavesTheForceMovingTowardsItsOwnTarget) {
    camera_track track;
    track.time_end = 4.0f;
    following_player p;
    p.bind(&track);
    p.start_playing(0.0f, 0.0f);
    EXPECT_EQ(p.get_force(), 1.0f) << "a start resets the force to 1";
    {
        // The entity lives only in this scope, so by the update below the player's target link has
        // nothing to point to.
        test_entity e;
        weak_ref link;
        link.set_object(&e);
        p.set_force_by_distance(link, 1.0f, 10.0f, 0.0f, false);
        link.reset();
    }
    p.force.target = 0.5f;
    p.force.speed = 1.0f;
    p.force.value = 0.0f;
    // The value moves by speed times time, 0 + 1.0 * 0.25 = 0.25, while get_force already answers
    // the 0.5 it is heading for.
    p.update(0.25f);
    EXPECT_FLOAT_EQ(p.force.value, 0.25f);
    EXPECT_FLOAT_EQ(p.get_force(), 0.5f) << "the target while it moves";
    // The target is limited to 1, the sign of the speed is dropped, and the value starts again
    // from 0 rather than from the 0.25 reached above.
    p.set_force_fade(2.0f, -4.0f);
    EXPECT_FLOAT_EQ(p.force.target, 1.0f);
    EXPECT_FLOAT_EQ(p.force.speed, 4.0f);
    EXPECT_EQ(p.force.value, 0.0f);
}

} // namespace
