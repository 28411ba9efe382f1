#include <gtest/gtest.h>

#include "game/session/camera/camera_track_player.h"
#include "game/tests/test_entity.h"

namespace {

struct look_at : ::testing::Test {
    camera_track_player player;
    test_entity target;
    void SetUp() override {
        player.target.set_object(&target);
        player.enabled[0] = player.enabled[1] = 1;
        player.weight = 0.8f;
    }
};

TEST_F(look_at, theWeightHoldsForASecondAndIsGoneAfterTwo) {
    player.start_stamp = 5000;
    struct step {
        uint32_t now;
        float weight;
    };
    // Each frame past the first second scales the weight by what is left of the next second.
    const step steps[] = {{5500, 0.8f}, {6000, 0.8f}, {6500, 0.4f}, {6750, 0.1f}, {7000, 0.0f}, {9000, 0.0f}};
    for (const step& s : steps) {
        player.fade_look_at(s.now);
        EXPECT_NEAR(player.weight, s.weight, 1e-6f) << s.now;
    }
}

TEST_F(look_at, noStampClearsTheWeightUnlessTheLookAtIsOff) {
    player.start(nullptr);
    EXPECT_EQ(player.start_stamp, -1);
    player.enabled[1] = 0;
    player.fade_look_at(100000);
    EXPECT_EQ(player.weight, 0.8f) << "one enable byte off: untouched";
    player.enabled[1] = 1;
    player.target.reset();
    player.fade_look_at(100000);
    EXPECT_EQ(player.weight, 0.8f) << "no target: untouched";
    player.target.set_object(&target);
    player.fade_look_at(100000);
    EXPECT_EQ(player.weight, 0.0f);
}

} // namespace
