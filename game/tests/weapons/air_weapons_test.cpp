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

// A tank whole from 2 up to its top of 6.
weapon_pneumo_desc air_tank(float shot_drop) {
    weapon_pneumo_desc d;
    d.pressure_minimal = 1.0f;
    d.pressure_low = 2.0f;
    d.pressure_normal = 6.0f;
    d.pressure_max = 6.0f;
    d.pressure_shot_drop = shot_drop;
    d.loaded = true;
    return d;
}

TEST(air_weapon_bands, theFirstBandNotSlowerThanTheSpeedAnswers) {
    weapon_gatling_desc g;
    weapon_flamethrower_desc f;
    for (const float rpm : {200.0f, 600.0f, 1000.0f}) {
        g.bands.push_back({str_shared(rpm == 200.0f ? "slow" : rpm == 600.0f ? "mid" : "fast"), rpm});
        f.bands.push_back({str_shared(rpm == 200.0f ? "slow" : rpm == 600.0f ? "mid" : "fast"), rpm});
    }
    struct band_case {
        float rpm;
        const char* band; // null: none
    };
    for (const band_case& c : {band_case{0.0f, "slow"}, band_case{200.0f, "slow"}, band_case{200.5f, "mid"},
                               band_case{1000.0f, "fast"}, band_case{1000.5f, nullptr}}) {
        const weapon_gatling_desc::band* b = g.band_for(c.rpm);
        const str_shared* p = f.particles_for(c.rpm);
        if (!c.band) {
            EXPECT_EQ(b, nullptr) << c.rpm;
            EXPECT_EQ(p, nullptr) << c.rpm;
            continue;
        }
        ASSERT_NE(b, nullptr) << c.rpm;
        ASSERT_NE(p, nullptr) << c.rpm;
        EXPECT_STREQ(b->anim.c_str(), c.band) << c.rpm;
        EXPECT_STREQ(p->c_str(), c.band) << c.rpm;
    }
    EXPECT_EQ(weapon_gatling_desc().band_for(0.0f), nullptr) << "no bands, no band";
}

struct barrels_fixture : factory_fixture {
    void make(const char* cls) {
        o.reset(create_entity(make_clsid(cls)));
        w = uobject_cast<weapon_gatling>(o.get());
        ASSERT_NE(w, nullptr);
        w->pneumo_desc = &tank;
        w->gatling_desc = &barrels;
        w->magazine = 50;
        w->fsm.state = 0;
        w->heat = 6.0f;
    }
    void SetUp() override {
        factory_fixture::SetUp();
        barrels.rpm_fire = 600.0f;
        barrels.acceleration = 1.0f;
        barrels.deceleration = 0.5f;
        barrels.pressure_rotation_drop = 1.0f;
    }
    weapon_pneumo_desc tank = air_tank(0.0f);
    weapon_gatling_desc barrels;
    entity_ptr o;
    weapon_gatling* w = nullptr;
};

TEST_F(barrels_fixture, theBarrelsSpinUpUnderPressureTurnAndSlowDownAtRest) {
    make("WEAPON_GATLING");
    ASSERT_TRUE(w->own_input(29, true));
    EXPECT_EQ(w->fsm.state, weapon_gatling::e_spin_up);
    // The speed ends at the tank's limit or "rpm_fire", whichever is lower.
    w->heat = 1.2f; // 200 rpm at most
    EXPECT_FLOAT_EQ(w->max_turn_rpm(w->rpm_limit()), 199.999f);
    w->heat = 6.0f;
    EXPECT_FLOAT_EQ(w->max_turn_rpm(w->rpm_limit()), 600.0f);
    // Turning spends the air: no bleed, no pump.
    w->update_pressure(0.5f);
    EXPECT_FLOAT_EQ(w->heat, 5.5f);
    // Turning, the holder may not sprint or jump and moves slower by the class's share.
    barrels.speed_turn = 0.4f;
    barrels.allow_turn_jump = true;
    w->rpm = 500.0f;
    EXPECT_FALSE(w->allows_sprint());
    EXPECT_TRUE(w->allows_jump()) << "the class lets its holder jump while turning";
    EXPECT_FLOAT_EQ(w->speed_factor(), 0.8f);
    // Let go, the barrels stop turning; a tank run dry stops them at once.
    ASSERT_TRUE(w->own_input(29, false));
    EXPECT_EQ(w->fsm.state, 0u);
    w->fsm.switch_state(weapon_gatling::e_turning, 1);
    w->heat = 0.2f;
    w->update_pressure(0.5f);
    EXPECT_EQ(w->heat, 0.0f);
    EXPECT_EQ(w->fsm.state, 0u) << "out of air, the barrels stop";
}

TEST_F(barrels_fixture, anEmptyTankCannotTurnAndAPullClicksOnce) {
    make("WEAPON_GATLING");
    w->heat = 0.0f;
    ASSERT_TRUE(w->own_input(29, true));
    EXPECT_EQ(w->fsm.state, 0u);
    EXPECT_EQ(w->status, 2u) << "the pull clicked";
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 0u);
    EXPECT_EQ(w->status, 2u);
    ASSERT_TRUE(w->own_input(29, false));
    EXPECT_EQ(w->status, 0u) << "the next pull may click again";
}

TEST_F(barrels_fixture, theFlamethrowerNeedsFuelBurnsAsTypeZeroAndASecondClickPutsItOut) {
    make("WEAPON_FLAMETHROWER");
    auto* f = static_cast<weapon_flamethrower*>(w);
    f->magazine = 0;
    f->bullets_in_burrel = 0;
    ASSERT_TRUE(f->own_input(29, true));
    EXPECT_EQ(f->fsm.state, 0u) << "no fuel, no spin-up";
    ASSERT_TRUE(f->own_input(29, false));
    f->magazine = 10;
    ASSERT_TRUE(f->own_input(29, true));
    EXPECT_EQ(f->fsm.state, weapon_gatling::e_spin_up);
    EXPECT_FLOAT_EQ(f->max_turn_rpm(600.0f), 599.999f) << "the flame turns to the tank's limit";
    f->on_start_turning();
    EXPECT_TRUE(f->burner_on);
    f->set_status(2);
    EXPECT_FALSE(f->burner_on) << "the second click of a turning pull puts the burner out";
    weapon_bullet_params bp;
    f->shot_values(bp);
    EXPECT_EQ(bp.bytes[0], 0u);
}

struct electric_charge_fixture : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        o.reset(create_entity(make_clsid("WEAPON_HELLBREATH")));
        w = uobject_cast<weapon_hellbreath>(o.get());
        ASSERT_NE(w, nullptr);
        desc.shot_overdrop = 1.5f;
        desc.after_shot_increase = 0.1f;
        desc.min_pover_coeff = 0.3f;
        w->pneumo_desc = &tank;
        w->hellbreath_desc = &desc;
        w->magazine = 10;
        w->fsm.state = 0;
        w->set_pressure(6.0f);
        w->charge_at_shot = 6.0f;
    }
    weapon_pneumo_desc tank = air_tank(1.0f);
    weapon_hellbreath_desc desc;
    entity_ptr o;
    weapon_hellbreath* w = nullptr;
};

TEST_F(electric_charge_fixture, aQuickSecondShotIsWeakerAndWaitingForTheCeilingRestoresIt) {
    // Each shot: its values' power scale, then its spending.
    EXPECT_FLOAT_EQ(w->power_scale(), 1.0f) << "a full charge fires whole";
    w->after_shell_ejected();
    EXPECT_FLOAT_EQ(w->charge_limit, 5.0f);
    EXPECT_FLOAT_EQ(w->heat, 4.5f);
    for (int i = 0; i < 10; ++i)
        w->update_pressure(1.0f);
    EXPECT_FLOAT_EQ(w->heat, 5.0f) << "the charge recovers only up to the ceiling";
    EXPECT_FLOAT_EQ(w->power_scale(), 1.0f) << "recovered to the ceiling, the shot is whole again";

    w->set_pressure(6.0f);
    w->charge_at_shot = 6.0f;
    w->power_factor = 1.0f;
    EXPECT_FLOAT_EQ(w->power_scale(), 1.0f);
    w->after_shell_ejected();
    w->update_pressure(1.0f);
    const float quick = w->power_scale();
    EXPECT_LT(quick, 0.7f) << "a second shot a second later";
    EXPECT_GE(quick, 0.3f) << "never below the weakest share";
}

TEST_F(electric_charge_fixture, shotsWithoutPumpingLowerTheCeilingUntilFiringStops) {
    int shots = 0;
    while (w->shoot_permission() && shots < 20) {
        w->after_shell_ejected();
        for (int i = 0; i < 60; ++i)
            w->update_pressure(1.0f);
        ++shots;
    }
    EXPECT_GT(shots, 1);
    EXPECT_LT(shots, 20);
    EXPECT_LE(w->charge_limit, w->shot_drop()) << "a ceiling at the shot's drop cannot fire";
    // A stroke at the ceiling lifts it with the charge.
    const float before = w->charge_limit;
    w->heat = w->charge_limit;
    w->fsm.state = weapon_pneumo::e_pump_stroke;
    tank.pressure_pump_raise = 2.0f;
    w->update_pressure(0.5f);
    EXPECT_GT(w->charge_limit, before);
}

TEST_F(factory_fixture, theCrossbowKeepsItsShotArrowThroughASaveAndLaunchesOnce) {
    entity_ptr o(create_entity(make_clsid("WEAPON_HELSING")));
    auto* w = uobject_cast<weapon_helsing>(o.get());
    ASSERT_NE(w, nullptr);
    w->fired_arrow = true;
    const std::vector<uint8_t> st =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& a) { w->save_state(a); });
    entity_ptr copy(create_entity(make_clsid("WEAPON_HELSING")));
    auto* c = uobject_cast<weapon_helsing>(copy.get());
    ref_ptr<archive_stream> r = test_support::archive_reader(st);
    ASSERT_TRUE(r && c->load_state(*r, 1));
    EXPECT_TRUE(c->fired_arrow);
    // Without a holder's arrows nothing flies, and the shot is spent either way.
    EXPECT_FALSE(c->launch_arrow());
    EXPECT_FALSE(c->fired_arrow);
    EXPECT_FALSE(c->launch_arrow()) << "a second launch without a new shot does nothing";
}

} // namespace
