// The player's hits, health and slow motion: the difficulty's share and the ramp between quick hits,
// the protection after a load, near misses, the regeneration by health set and state, the script
// restore, the slow motion near death and the global god mode.
#include <gtest/gtest.h>

#include <memory>

#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/game_commands.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/session_commands.h"
#include "game/tests/game_test_support.h"
#include "physics/world/hit_desc.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The player reads its settings through a pointer into params, so params is declared ahead of made
// and outlives it. The clock, the difficulty and the console settings are process globals, which
// is why they are set before each test and put back after it.
struct player_health : game_test::factory_fixture {
    player_class_params params;
    player_ptr made;
    cplayer* p = nullptr;
    int32_t difficulty_before = 1;

    void SetUp() override {
        factory_fixture::SetUp();
        // Read before the console line below changes it, or TearDown would put back the test's own
        // value.
        difficulty_before = get_game_difficulty();
        g_engine.network = 0;
        // The clock starts well above zero because tests reckon backwards from it: a 3000 ms
        // protection ending 1000 ms from now began at 98000.
        g_engine.timer.game_ms = 100000;
        // Difficulty 0 goes with the single balance set pushed below; a test that changes the
        // balance edits balance_sets[0].
        console::instance()->execute_line("g_game_difficulty 0");
        balance_set b;
        // Shares are in units of 128, so 64 is 0.5 and the 256 of health_regeneration doubles the
        // rate.
        b.hit_power = 64;        // half
        b.monster_power = 32;    // a quarter
        b.hit_apply_speed = 512; // full power 0.25 s after the last hit
        b.bullets = 0;           // no near misses
        b.health_regeneration = 256;
        b.health_restore = 128;
        ASSERT_TRUE(params.balance_sets.push_back(b));
        params.active_balance_sets = &params.balance_sets;
        params.after_load_damage_restore_timeout = 3000;
        // In seconds: a hit that hurts sets regen_pause to this value.
        params.health_restore_pending = 2.0f;
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        p->player_params = &params;
        p->health = 1.0f;
    }
    void TearDown() override {
        made.reset();
        g_level = nullptr;
        console::instance()->execute_line("g_god off");
        // The difficulty is the process's: a later test reads its own default.
        game_set_difficulty(difficulty_before);
        // The slow motion test leaves the timer at a factor of 0.5, which would slow whatever runs
        // next in the process.
        g_engine.timer.set_factor_a(1.0f);
        factory_fixture::TearDown();
    }
    // A wound of the power given (type 3), with the flags given.
    float wound(float power, uint16_t flags = 0, uint32_t weapon = 0) {
        hit_desc h;
        h.power = power;
        h.type = 3;
        h.flags = flags;
        h.source_class = weapon;
        const float before = p->health;
        p->hit(h);
        return before - p->health;
    }
};

// The factor is seconds * speed / 128, held between a floor and 1; it is not a blend that starts
// at the floor. At speed 512, 0.125 s gives 0.5 for the rifle, where a blend from 0.1 would give
// 0.55. The two weapons with the 0.8 floor stay there until 0.2 s, and at 0.225 s the plain
// product, 0.9, takes over.
TEST_F(player_health, theRampRisesWithTheSecondsSinceTheLastHitFromItsFloorToOne) {
    const uint32_t saiga = class_id::weapon_saiga, rifle = class_id::weapon_ak_74;
    const struct {
        uint16_t speed;
        float seconds;
        uint32_t weapon;
        float factor;
    } cases[] = {
        {512, 0.0f, rifle, 0.1f},  {512, 0.125f, rifle, 0.5f}, {512, 0.25f, rifle, 1.0f},
        {512, 60.0f, rifle, 1.0f}, {512, 0.0f, saiga, 0.8f},   {512, 0.225f, saiga, 0.9f},
        {128, 0.5f, rifle, 0.5f},  {128, 1.0f, rifle, 1.0f},   {512, 0.0f, class_id::weapon_duplet, 0.8f}};
    for (const auto& c : cases)
        EXPECT_NEAR(cplayer::hit_ramp(c.speed, c.seconds, c.weapon), c.factor, 1e-5f)
            << c.speed << " " << c.seconds << " " << c.weapon;
}

// The losses are 1.2 * 0.5 = 0.6, then 1.2 * 0.5 * 0.1 = 0.06, then 0.2 * 0.5 = 0.1, and 0.2 for
// the flagged hit. They sum to 0.96, so the player is still alive at the last one.
TEST_F(player_health, aWoundTakesTheDifficultysShareAndAQuickSecondOneATenthOfThat) {
    EXPECT_NEAR(wound(1.2f), 0.6f, 1e-5f) << "the first hit is whole, at half the power";
    EXPECT_NEAR(wound(1.2f), 0.06f, 1e-5f) << "at once after it: a tenth";
    EXPECT_NEAR(p->regen_pause, 2.0f, 1e-6f) << "a hit that hurts pauses the regeneration";
    g_engine.timer.game_ms += 250;
    EXPECT_NEAR(wound(0.2f), 0.1f, 1e-5f) << "128 / hit_apply_speed seconds later: whole again";
    g_engine.timer.game_ms += 250;
    EXPECT_NEAR(wound(0.2f, hit_flag_below_border), 0.2f, 1e-5f) << "flag 0x4 is neither scaled nor ramped";
}

TEST_F(player_health, aLandingHitIsScaledAndRampedLikeAWound) {
    const auto land = [&](float power) {
        character_hit h;
        h.power = power;
        h.type = character_hit_fall;
        const float before = p->health;
        EXPECT_TRUE(p->apply_frame_hit(h));
        return before - p->health;
    };
    EXPECT_NEAR(land(0.4f), 0.2f, 1e-5f) << "the difficulty's half";
    EXPECT_NEAR(land(1.2f), 0.06f, 1e-5f) << "a fall at once after a hit: a tenth of that";
    g_engine.timer.game_ms += 250;
    // With 1500 of the 3000 ms left the protection factor is 0.5, and the difficulty halves it
    // again: 0.6 * 0.5 * 0.5 = 0.15. The 250 ms step above keeps the ramp at 1, so it has no part
    // in this result.
    p->spawn_protection_end = g_engine.timer.game_ms + 1500;
    EXPECT_NEAR(land(0.6f), 0.15f, 1e-5f) << "after a load: half the protection has passed";
}

// Only a fire's hit that lands reaches the flames listeners: a wound, a bullet and a fire too weak
// to land leave them unheard.
TEST_F(player_health, aFiresHitThatLandsTellsTheFlamesListeners) {
    struct counting final : player_notice_listener {
        int heard = 0;
        // An op other than 0 adds 100, so a wrong notice fails the count instead of passing for
        // the expected one.
        void notice(uint8_t op) override { heard += op == 0 ? 1 : 100; }
    };
    const struct {
        uint8_t type;
        float power;
        int heard;
    } cases[] = {{0, 0.2f, 1}, {3, 0.2f, 0}, {0, 0.01f, 0}, {5, 0.2f, 0}};
    for (const auto& c : cases) {
        counting flames;
        p->health = 1.0f;
        p->add_notice_listener(cplayer::notice_flames, &flames);
        hit_desc h;
        h.power = c.power;
        h.type = c.type;
        // The flag keeps the power as given, so 0.2 and 0.01 are compared with the landing limit
        // without the difficulty or the ramp changing them.
        h.flags = hit_flag_below_border;
        p->hit(h);
        // The listener lives on the stack of this pass and has to be taken off before it goes out
        // of scope.
        p->remove_notice_listener(cplayer::notice_flames, &flames);
        EXPECT_EQ(flames.heard, c.heard) << int(c.type) << " " << c.power;
        g_engine.timer.game_ms += 1000;
    }
}

// Both hits come at the same game time and take 0.3 each. Scaled they would take 0.15, and the
// second, if ramped too, only 0.015.
TEST_F(player_health, anotherPlayersHitIsNeitherScaledNorRamped) {
    player_ptr other(create_entity(make_clsid("PLAYER")));
    ASSERT_NE(other, nullptr);
    hit_desc h;
    h.power = 0.3f;
    h.type = 3;
    h.initiator.set_object(other.get());
    p->hit(h);
    EXPECT_NEAR(p->health, 0.7f, 1e-5f);
    hit_desc again = h;
    again.power = 0.3f;
    p->hit(again);
    EXPECT_NEAR(p->health, 0.4f, 1e-5f);
}

TEST_F(player_health, afterALoadTheFirstHitIsScaledByThePartOfTheProtectionThatPassed) {
    p->spawn_protection_end = g_engine.timer.game_ms + 1000; // 2 of the 3 seconds have passed
    EXPECT_NEAR(wound(0.6f), 0.6f * 2.0f / 3.0f * 0.5f, 1e-5f);
    // The clock now stands exactly at the end of the protection, which already counts as passed.
    // The second gone by also brings the ramp back to 1, leaving 0.4 * 0.5 = 0.2.
    g_engine.timer.game_ms += 1000;
    EXPECT_NEAR(wound(0.4f), 0.2f, 1e-5f) << "once it has passed, hits are whole";
}

// near_miss returns true when the hit goes on to the player and false when it is swallowed, the
// reverse of what a caller might expect. Only type 5 without the flag is subject to it.
TEST_F(player_health, bulletsAreNearMissesByTheDifficultyUnlessFlaggedUnscaled) {
    const struct {
        uint16_t bullets;
        uint8_t type;
        uint16_t flags;
        bool passes;
    } cases[] = {
        {0, 5, 0, true}, {128, 5, 0, false}, {128, 5, hit_flag_below_border, true}, {128, 3, 0, true}};
    for (const auto& c : cases) {
        params.balance_sets[0].bullets = c.bullets;
        hit_desc h;
        h.type = c.type;
        h.flags = c.flags;
        h.power = 0.1f;
        EXPECT_EQ(p->near_miss(h), c.passes) << c.bullets << " " << int(c.type) << " " << c.flags;
    }
    // The last case above leaves bullets at 128, and this hit depends on that; a new case added at
    // the end has to keep the value.
    hit_desc bullet;
    bullet.type = 5;
    bullet.power = 0.5f;
    EXPECT_FALSE(p->hit(bullet));
    EXPECT_EQ(p->health, 1.0f) << "a swallowed bullet takes nothing";
}

TEST_F(player_health, theHealthRegeneratesByItsSetAfterThePauseAndTheKitsBoostGoesOnThroughIt) {
    health_set low, high;
    low.threshold = 0.5f;
    low.restore_rate = 0.1f;
    high.threshold = 1.0f;
    high.restore_rate = 0.02f;
    // The higher threshold goes in first on purpose to the check: at 0.4 both sets fit, and the
    // expected rate is the low set's, so the choice goes by the smallest fitting threshold and not
    // by the order in the list.
    ASSERT_TRUE(params.health_sets.push_back(high) && params.health_sets.push_back(low));
    // Unlike the rate of either set, so a step that fell back to this default would miss the
    // expected values.
    p->def_restore_rate = 0.5f;

    p->update_health(1.0f);
    EXPECT_EQ(p->health, 1.0f) << "full health lies in no set";
    p->health = 0.4f;
    p->update_health(1.0f);
    EXPECT_NEAR(p->health, 0.4f + 2.0f * 0.1f, 1e-5f) << "the low set's rate times health_regeneration";
    p->health = 0.7f;
    p->update_health(0.5f);
    EXPECT_NEAR(p->health, 0.7f + 2.0f * 0.02f * 0.5f, 1e-5f);

    p->health = 0.4f;
    p->regen_pause = 2.0f;
    // The step that uses up the last of the pause regenerates nothing either; the fifth step is
    // the first to add health, 2 * 0.1 * 0.5 = 0.1.
    for (int i = 0; i < 4; ++i)
        p->update_health(0.5f);
    EXPECT_NEAR(p->health, 0.4f, 1e-6f) << "two seconds of pause, nothing regenerates";
    p->update_health(0.5f);
    EXPECT_NEAR(p->health, 0.5f, 1e-5f);

    params.health_restore_pending_medkit = false;
    p->health = 0.3f;
    p->regen_pause = 2.0f;
    // One second at a factor of 3. The boost multiplies the set's rate and the difficulty's
    // doubling is not applied: 0.3 + 0.1 * 3 * 0.5 = 0.45. The next step brings the elapsed time
    // to 1.1 s and ends it.
    p->start_regen_boost(1.0f, 3.0f);
    p->update_health(0.5f);
    EXPECT_NEAR(p->health, 0.3f + 0.1f * 3.0f * 0.5f, 1e-5f) << "the boost goes on through the pause";
    p->update_health(0.6f);
    EXPECT_EQ(p->regen_state, 0u) << "the boost's time ran out";
}

TEST_F(player_health, aScriptRestoreFillsTheHealthOverItsTimeAndKeepsThePlayerFromDying) {
    p->health = 0.5f;
    p->restore_health_over(100);
    EXPECT_EQ(p->health, 1.0f) << "100 ms or less: at once";
    p->health = 0.5f;
    // The missing 0.5 spread over 2 s gives a boost_factor of 0.25 a second. No health set exists
    // in this test, so the gain does not come from one.
    p->restore_health_over(2000);
    EXPECT_EQ(p->regen_state, 2u);
    EXPECT_NEAR(p->boost_factor, 0.25f, 1e-6f);
    EXPECT_TRUE(p->is_immortal(true));
    EXPECT_EQ(logged("VS regen state is ON"), 1);
    p->update_health(1.0f);
    EXPECT_NEAR(p->health, 0.75f, 1e-5f);
    p->update_health(1.0f);
    p->update_health(1.0f);
    EXPECT_EQ(p->health, 1.0f);
    EXPECT_EQ(p->regen_state, 0u);
    EXPECT_FALSE(p->is_immortal(false));
}

TEST_F(player_health, theGameSlowsBelowTheSlowMotionHealthWithinItsBounds) {
    igame_level level;
    g_level = &level;
    level.set_player(p);
    params.slowmo_health = 0.3f;
    params.slowmo_speed = 2.0f;
    params.slowmo_min = 0.2f;
    // 0.15 is half the threshold and gives 0.25, 0.01 is held up at slowmo_min, and 0.3 itself no
    // longer counts as below the threshold.
    const struct {
        float health, factor;
    } cases[] = {{0.15f, 0.25f}, {0.01f, 0.2f}, {0.5f, 1.0f}, {0.3f, 1.0f}};
    for (const auto& c : cases) {
        p->health = c.health;
        p->update_slowmo();
        EXPECT_NEAR(g_engine.timer.factor_a, c.factor, 1e-5f) << c.health;
    }
    // The last case left the factor at 1, so it is first brought back to 0.25; one step of 1/4
    // after death then gives 0.5.
    p->health = 0.15f;
    p->update_slowmo();
    params.slowmo_after_death_restore = 4;
    p->health = -1.0f;
    p->update_slowmo();
    EXPECT_NEAR(g_engine.timer.factor_a, 0.5f, 1e-5f) << "after death a step of 1/4 a frame back to 1";
    // The level is a local and the player outlives it, so the two are parted before the level
    // goes.
    level.set_player(nullptr);
}

TEST_F(player_health, aShotLightsThePlayerUpForTheClasssTimeAndALaterShotOnlyLengthensIt) {
    params.fire_luminocity_time = 400;
    params.fire_luminocity_level = 0.7f;
    EXPECT_EQ(p->fire_luminosity(), 0.0f) << "no shot yet";
    p->on_weapon_fired(nullptr, 0);
    const uint32_t shot = g_engine.timer.game_ms;
    // The end is exclusive: with 400 ms the light is still on at 399 and out at 400.
    const struct {
        uint32_t at;
        float level;
    } cases[] = {{shot, 0.7f}, {shot + 399, 0.7f}, {shot + 400, 0.0f}};
    for (const auto& c : cases) {
        g_engine.timer.game_ms = c.at;
        EXPECT_EQ(p->fire_luminosity(), c.level) << c.at - shot;
    }
    // A class with a shorter time in between must not cut the first shot's light.
    g_engine.timer.game_ms = shot + 100;
    // Fired at 100 ms with a time of 50, this shot alone would end at 150 ms, before the first
    // one's 400. The clock was set back after a reading at 400, so the reading must not have wiped
    // the stored end.
    params.fire_luminocity_time = 50;
    p->on_weapon_fired(nullptr, 0);
    g_engine.timer.game_ms = shot + 399;
    EXPECT_EQ(p->fire_luminosity(), 0.7f);
    EXPECT_EQ(p->shot_count, 2u) << "the shots count as any character's do";
}

TEST_F(player_health, theViewRefreshRunsForTheLevelsPlayerElseForAViewEntityThatIsAPlayer) {
    EXPECT_EQ(cplayer::run_view_refresh(16), nullptr) << "no level";
    igame_level level;
    g_level = &level;
    EXPECT_EQ(cplayer::run_view_refresh(16), nullptr) << "nobody in the level";
    level.set_player(p);
    EXPECT_EQ(cplayer::run_view_refresh(16), p) << "the level's player, with no view entity";
    level.set_player(nullptr);
    level.set_view_entity(p);
    EXPECT_EQ(cplayer::run_view_refresh(16), p) << "the view entity";
    player_ptr other(create_entity(make_clsid("PLAYER")));
    ASSERT_NE(other, nullptr);
    // The view entity is still p here, so the result shows which of the two is asked first.
    level.set_player(other.get());
    EXPECT_EQ(cplayer::run_view_refresh(16), other.get()) << "the level's player comes first";
    // The second player is declared after the level and is destroyed before it, so the level has
    // to let go of it first.
    level.set_player(nullptr);
    level.set_view_entity(nullptr);
    g_level = nullptr;
}

TEST_F(player_health, theGlobalGodModeKeepsThePlayerWhole) {
    register_game_commands();
    console::instance()->execute_line("g_god on");
    EXPECT_EQ(wound(0.5f), 0.0f);
    EXPECT_TRUE(p->is_immortal(true));
    EXPECT_EQ(logged("global god mode is ON"), 1);
    console::instance()->execute_line("g_god off");
    // This comes at the same game time as the hit ignored above and still takes the full 0.5 *
    // 0.5. The ignored hit did not start the ramp, or the loss would be 0.025.
    EXPECT_NEAR(wound(0.5f), 0.25f, 1e-5f);
}

// The boost and the damage record are both filled in first, so that the empty state after die_of
// is its doing and not the starting state.
TEST_F(player_health, deathEndsTheBoostAndForgetsTheDamage) {
    player_ptr other(create_entity(make_clsid("PLAYER")));
    weak_ref who;
    who.set_object(other.get());
    p->damage_received.add(who, 0.5f, g_engine.timer.game_ms);
    p->start_regen_boost(5.0f, 2.0f);
    hit_desc h;
    p->die_of(h);
    EXPECT_FALSE(p->is_alive());
    EXPECT_EQ(p->regen_state, 0u);
    EXPECT_EQ(p->boost_time, 0.0f);
    EXPECT_TRUE(p->damage_received.records().empty());
    const float dead = p->health;
    p->update_health(1.0f);
    EXPECT_EQ(p->health, dead) << "the dead do not regenerate";
}

} // namespace

namespace {

TEST_F(player_health, eachGaitSpendsOrRestoresStaminaAndTheTiredFlagHoldsUntilTheBorder) {
    params.stamina_dec_on_sprint = 0.2f;
    params.stamina_inc_on_sprint = 0.05f;
    params.stamina_inc_on_run = 0.1f;
    params.stamina_inc_on_walk = 0.2f;
    params.stamina_inc_on_stay = 0.3f;
    params.min_stamina_for_sprint = 0.3f;
    // Sprinting applies its loss and its gain together, -0.2 + 0.05 = -0.15 a second. Walking is
    // the running bit with 0x20 added, so 0x20 has to be looked at before 0x1 alone is taken for a
    // run. State 0x40 neither spends nor restores.
    const struct {
        uint32_t state;
        float change;
    } gaits[] = {{0x801, -0.15f}, {0x1, 0.1f}, {0x21, 0.2f}, {0x0, 0.3f}, {0x40, 0.0f}};
    for (const auto& g : gaits) {
        p->stamina = 0.5f;
        p->move_state = g.state;
        p->update_stamina(1.0f);
        EXPECT_NEAR(p->stamina, 0.5f + g.change, 1e-5f) << std::hex << g.state;
    }
    // 0.1 - 0.15 would be negative; stamina stops at 0, and reaching it sets the tired flag.
    p->move_state = 0x801;
    p->stamina = 0.1f;
    p->update_stamina(1.0f);
    EXPECT_EQ(p->stamina, 0.0f);
    EXPECT_TRUE(p->flags0[2]) << "run out: tired";
    EXPECT_FALSE(p->can_sprint());
    p->move_state = 0x1;
    // 3 s at 0.1 lands on min_stamina_for_sprint itself. The flag clears only above it, which the
    // next step reaches with 0.31.
    p->update_stamina(3.0f);
    EXPECT_NEAR(p->stamina, 0.3f, 1e-5f);
    EXPECT_TRUE(p->flags0[2]) << "the border itself is not enough";
    p->update_stamina(0.1f);
    EXPECT_FALSE(p->flags0[2]);
}

} // namespace
