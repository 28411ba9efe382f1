/*
 * Checks two things a track player does while it runs: fading out the pull of a look-at target,
 * and passing particle keys on to the HUD. The fade tests share a fixture with a live target and
 * both enable bytes set, and step the clock by hand. The particle test puts a game with a
 * recording HUD in g_game, where the player finds it.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/tests/test_entity.h"
#include "game/tests/level/recording_hud.h"

namespace {

// Meets all the conditions for a fade, so that each test can take one of them away.
struct look_at : ::testing::Test {
    camera_track_player player;
    test_entity target;
    void SetUp() override {
        player.target.set_object(&target);
        player.enabled[0] = player.enabled[1] = 1;
        player.look_at_weight = 0.8f;
    }
};

TEST_F(look_at, theWeightHoldsForASecondAndIsGoneAfterTwo) {
    player.start_stamp = 5000;
    // The scaling is applied to the weight left by the frame before, so the steps depend on each
    // other: 6500 gives 0.8 * 0.5 = 0.4, then 6750 gives 0.4 * 0.25 = 0.1 and not 0.2.
    struct step {
        uint32_t now;
        float weight;
    };
    // Each frame past the first second scales the weight by what is left of the next second.
    const step steps[] = {{5500, 0.8f}, {6000, 0.8f}, {6500, 0.4f}, {6750, 0.1f}, {7000, 0.0f}, {9000, 0.0f}};
    for (const step& s : steps) {
        player.fade_look_at(s.now);
        EXPECT_NEAR(player.look_at_weight, s.weight, 1e-6f) << s.now;
    }
}

TEST_F(look_at, noStampClearsTheWeightUnlessTheLookAtIsOff) {
    player.start(nullptr);
    // -1 stands for no stamp, and with it the last call clears the weight at once instead of
    // fading it.
    EXPECT_EQ(player.start_stamp, -1);
    player.enabled[1] = 0;
    player.fade_look_at(100000);
    EXPECT_EQ(player.look_at_weight, 0.8f) << "one enable byte off: untouched";
    player.enabled[1] = 1;
    player.target.reset();
    player.fade_look_at(100000);
    EXPECT_EQ(player.look_at_weight, 0.8f) << "no target: untouched";
    player.target.set_object(&target);
    player.fade_look_at(100000);
    EXPECT_EQ(player.look_at_weight, 0.0f);
}

struct particle_hud : test_support::quiet_hud {
    int restarts = 0;
    std::string effect;
    int type = -1;
    bool flag = false;
    void particles_start(const str_shared& e, uint8_t t, bool f) override {
        effect = e.c_str() ? e.c_str() : "";
        type = t;
        flag = f;
    }
    void particles_restart() override { ++restarts; }
};

TEST(track_particles, aKeyStartsItsEffectOnTheHudOrRestartsTheHudsParticles) {
    cgame game;
    particle_hud hud;
    game.hud = &hud;
    // game and hud are locals, so the old pointer has to be back in g_game before they go out of
    // scope.
    cgame* const saved = g_game;
    g_game = &game;
    camera_track_player player;
    // The type is the low byte alone: 0x0305 gives 5, and the 0x03 above it does not reach the
    // HUD.
    player.on_particle_key(str_shared("rain"), 0x4'0000u | 0x1'0000u | 0x0305u); // bit 18, bit 16, type 5
    EXPECT_EQ(hud.effect, "rain");
    EXPECT_EQ(hud.type, 5);
    EXPECT_TRUE(hud.flag);
    EXPECT_EQ(hud.restarts, 0);
    player.on_particle_key(str_shared("snow"), 0x2'0000u | 0x7);
    EXPECT_EQ(hud.restarts, 1);
    EXPECT_EQ(hud.effect, "rain") << "the restart takes no effect of its own";
    game.hud = nullptr;
    g_game = saved;
}

} // namespace
