#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/object/class_ids.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// A tank weak below 2, whole to 4, boosted above it up to 6; a shot spends 1.5.
weapon_pneumo_desc tank_desc() {
    weapon_pneumo_desc d;
    d.pressure_minimal = 1.0f;
    d.pressure_low = 2.0f;
    d.pressure_normal = 4.0f;
    d.pressure_max = 6.0f;
    d.pressure_shot_drop = 1.5f;
    d.pressure_overpump_drop = 0.5f;
    d.pressure_overpump_boost = 1.25f;
    d.pressure_pump_raise = 3.0f;
    d.loaded = true;
    return d;
}

struct tank_fixture : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        o.reset(create_entity(make_clsid("WEAPON_TIHAR")));
        w = uobject_cast<weapon_pneumo>(o.get());
        ASSERT_NE(w, nullptr);
        w->pneumo_desc = &desc;
        w->magazine = 5;
        w->fsm.state = 0;
    }
    weapon_pneumo_desc desc = tank_desc();
    entity_ptr o;
    weapon_pneumo* w = nullptr;
};

TEST(pneumo_desc, theShotFactorFollowsThePressureBands) {
    const weapon_pneumo_desc d = tank_desc();
    struct band_case {
        float pressure, factor;
    };
    // Empty: minimal/low; the cube up to low; whole through normal; boosted just above it.
    for (const band_case& c :
         {band_case{0.0f, 0.5f}, band_case{1.0f, 0.5625f}, band_case{1.6f, 0.756f}, band_case{2.0f, 1.0f},
          band_case{4.0f, 1.0f}, band_case{4.001f, 1.25f}, band_case{6.0f, 1.25f}})
        EXPECT_NEAR(d.shot_factor(c.pressure), c.factor, 1e-4f) << c.pressure;
    weapon_pneumo_desc flat;
    EXPECT_EQ(flat.shot_factor(0.0f), 1.0f) << "a class without a low band never weakens";
}

TEST_F(tank_fixture, aShotNeedsMoreThanItsDropAndNoPumpState) {
    struct shoot_case {
        float pressure;
        uint8_t state;
        bool expect;
    };
    for (const shoot_case& c :
         {shoot_case{1.5f, 0, false}, shoot_case{1.51f, 0, true}, shoot_case{5.0f, 71, false},
          shoot_case{5.0f, 69, false}, shoot_case{5.0f, 3, true}}) {
        w->heat = c.pressure;
        w->fsm.state = c.state;
        EXPECT_EQ(w->shoot_permission(), c.expect) << c.pressure << " in " << int(c.state);
    }
    w->heat = 5.0f;
    w->magazine = 0;
    w->bullets_in_burrel = 0;
    EXPECT_FALSE(w->shoot_permission()) << "air without rounds";
}

TEST_F(tank_fixture, shotsSpendTheDropAndNeverLeaveTheTankBelowEmpty) {
    w->heat = 2.0f;
    w->after_shell_ejected();
    EXPECT_FLOAT_EQ(w->heat, 0.5f);
    w->after_shell_ejected();
    EXPECT_EQ(w->heat, 0.0f);
    // The over-pumped shot's own sound, the normal one at normal pressure.
    w->heat = 4.0f;
    EXPECT_EQ(w->shot_action(), 1u);
    w->heat = 4.5f;
    EXPECT_EQ(w->shot_action(), 25u);
}

TEST_F(tank_fixture, aDryShotLetsTheAirOutOrSaysThereIsTooLittle) {
    // The dry click, the released air and the no-pressure click, by their slots.
    desc.sounds[27 - weapon_pneumo_desc::first_sound].name = str_shared("dry");
    desc.sounds[26 - weapon_pneumo_desc::first_sound].name = str_shared("air");
    desc.sounds[28 - weapon_pneumo_desc::first_sound].name = str_shared("no_air");
    struct dry_case {
        float pressure;
        uint32_t second_slot;
        float after;
    };
    // Exactly the drop still has air to let out; below it the shot finds too little.
    for (const dry_case& c : {dry_case{2.0f, 26, 0.5f}, dry_case{1.5f, 26, 0.0f}, dry_case{1.0f, 28, 0.0f}}) {
        for (sound_ref& slot : w->action_sounds)
            slot.name = str_shared();
        w->heat = c.pressure;
        w->magazine = 0;
        w->bullets_in_burrel = 0;
        w->empty_click();
        EXPECT_STREQ(w->action_sounds[27].name.c_str(), "dry") << c.pressure;
        EXPECT_STREQ(w->action_sounds[c.second_slot].name.c_str(), c.second_slot == 26 ? "air" : "no_air")
            << c.pressure;
        EXPECT_TRUE(w->action_sounds[c.second_slot == 26 ? 28 : 26].name.empty()) << c.pressure;
        EXPECT_FLOAT_EQ(w->heat, c.after) << c.pressure;
    }
}

TEST_F(tank_fixture, puttingThePumpAwayMidStrokeLowersItFirst) {
    w->heat = 2.0f;
    ASSERT_TRUE(w->own_input(75, true));
    w->fsm.switch_state(weapon_pneumo::e_pump_stroke, 1);
    w->fsm.set_target_state(weapon_state::e_hiding);
    w->fsm.update_transitions();
    // Without a model the lowering ends at once: the pause comes before the weapon goes.
    EXPECT_EQ(w->fsm.state, weapon_pneumo::e_pump_delay);
    w->on_delay_pump();
    EXPECT_NE(w->fsm.state, weapon_pneumo::e_pump_stroke);
    EXPECT_FALSE(weapon_pneumo::pump_up(w->fsm.state));
}

TEST_F(tank_fixture, theTankBleedsToNormalExceptWithThePumpOutAndStrokesRaiseItToTheTop) {
    struct frame_case {
        uint8_t state;
        float before, dt, after;
    };
    for (const frame_case& c :
         {frame_case{0, 5.0f, 1.0f, 4.5f}, frame_case{0, 4.2f, 1.0f, 4.0f}, frame_case{0, 3.0f, 1.0f, 3.0f},
          frame_case{68, 5.0f, 1.0f, 5.0f}, frame_case{69, 3.0f, 0.5f, 4.5f},
          frame_case{69, 5.5f, 1.0f, 6.0f}, frame_case{70, 5.0f, 1.0f, 4.5f}}) {
        w->fsm.state = c.state;
        w->heat = c.before;
        w->update_pressure(c.dt);
        EXPECT_FLOAT_EQ(w->heat, c.after) << "state " << int(c.state) << " from " << c.before;
    }
}

TEST_F(tank_fixture, thePumpCycleRaisesThePressureAndComesBackToRest) {
    w->heat = 1.0f;
    ASSERT_TRUE(w->can_pump());
    // Without a first-person model every step ends at once: the pump is out and waits.
    ASSERT_TRUE(w->own_input(75, true));
    EXPECT_EQ(w->fsm.state, weapon_pneumo::e_pump_idle);
    EXPECT_FALSE(w->can_pump()) << "no second cycle while one is under way";
    EXPECT_FALSE(w->can_aim());
    // Fire makes a stroke; its end leaves the pump out for the next.
    EXPECT_TRUE(w->own_input(29, true));
    EXPECT_EQ(w->fsm.state, weapon_pneumo::e_pump_idle);
    EXPECT_TRUE(w->own_input(30, true)) << "aim is held back while the pump is out";
    // A second pump press lowers it; the pause ends at rest by its delayed call.
    EXPECT_TRUE(w->own_input(75, true));
    EXPECT_EQ(w->fsm.state, weapon_pneumo::e_pump_delay);
    w->on_delay_pump();
    EXPECT_EQ(w->fsm.state, 0u);
    EXPECT_FALSE(w->own_input(30, true)) << "aim is the weapon's own again";

    // A tank near the top counts as full: the stroke clamps to the top and lowers the pump.
    w->heat = 5.995f;
    EXPECT_FALSE(w->can_pump());
    w->heat = 5.0f;
    ASSERT_TRUE(w->own_input(75, true));
    w->heat = 5.992f;
    w->fsm.switch_state(weapon_pneumo::e_pump_stroke, 1);
    w->on_motion_end(weapon_pneumo::e_pump_stroke);
    EXPECT_EQ(w->heat, 6.0f);
    EXPECT_EQ(w->fsm.state, weapon_pneumo::e_pump_delay);
}

TEST_F(tank_fixture, theDrawClampsThePressureToTheTop) {
    w->heat = 9.0f;
    w->fsm.switch_state(weapon_state::e_showing, 1);
    EXPECT_EQ(w->heat, 6.0f);
}

TEST_F(tank_fixture, theSavedStateAndTheConfigurationCarryThePressure) {
    w->heat = 3.25f;
    const std::vector<uint8_t> st =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& a) { w->save_state(a); });
    w->heat = 1.5f;
    const std::vector<uint8_t> cfg = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& a) { w->save_config(a); });
    entity_ptr copy(create_entity(make_clsid("WEAPON_TIHAR")));
    auto* c = uobject_cast<weapon_pneumo>(copy.get());
    ref_ptr<archive_stream> r = test_support::archive_reader(st);
    ASSERT_TRUE(r && c->load_state(*r, 1));
    EXPECT_EQ(c->heat, 3.25f);
    ref_ptr<archive_stream> rc = test_support::archive_reader(cfg);
    ASSERT_TRUE(rc && c->load_config(*rc, 5));
    EXPECT_EQ(c->heat, 1.5f) << "a placed weapon starts at its configured pressure";
}

} // namespace
