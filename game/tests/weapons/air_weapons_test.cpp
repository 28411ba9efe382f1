#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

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
    // The look slows with the speed, to "spin_sens" of itself at 1000 rpm.
    barrels.spin_sens = 0.7f;
    EXPECT_FLOAT_EQ(w->sensitivity_factor(), 0.85f);
    w->rpm = 0.0f;
    EXPECT_FLOAT_EQ(w->sensitivity_factor(), 1.0f);
    w->rpm = 500.0f;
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

// A mounted item that keeps its host's tank full, or one that does not.
struct engine_item : weapon_item {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    const uobject_type& type_record() const override { return uobject_type_of<weapon_item>(); }
    bool engine = true;
    bool keeps_tank_full() const override { return engine; }
};

TEST_F(barrels_fixture, anEngineKeepsTheTankFullWhileTurningAndRefusesThePump) {
    for (const char* cls : {"WEAPON_GATLING", "WEAPON_FLAMETHROWER"}) {
        make(cls);
        const ref_ptr<uobject> gun{o.release()}; // held by count, so its items can hang on it
        w->heat = 4.0f;
        EXPECT_TRUE(w->can_pump()) << cls << ": without an engine the pump comes out";
        ref_ptr<uobject> plain{game_new<engine_item>(16)}, engine{game_new<engine_item>(16)};
        static_cast<engine_item&>(*plain).engine = false;
        weak_ref to;
        to.set_object(gun.get());
        plain->set_parent(to, 0);
        EXPECT_FALSE(w->is_pressure_locked()) << cls << ": an item without an engine changes nothing";
        w->update_pressure(0.5f);
        EXPECT_FLOAT_EQ(w->heat, 4.0f);
        engine->set_parent(to, 0);
        ASSERT_EQ(w->weapon_item_count(), 2u);
        EXPECT_TRUE(w->is_pressure_locked()) << cls;
        EXPECT_FALSE(w->can_pump()) << cls << ": the engine refuses the pump";
        ASSERT_TRUE(w->own_input(75, true));
        EXPECT_EQ(w->fsm.state, 0u) << cls << ": the pump stayed in";
        // Turning spends nothing: the tank stands at its top.
        w->fsm.switch_state(weapon_gatling::e_turning, 1);
        w->update_pressure(0.5f);
        EXPECT_FLOAT_EQ(w->heat, 6.0f) << cls;
        w->update_pressure(10.0f);
        EXPECT_FLOAT_EQ(w->heat, 6.0f) << cls << ": the air never runs out";
        EXPECT_EQ(w->fsm.state, weapon_gatling::e_turning) << cls;
        // Taken off, the barrels spend air again.
        engine->set_parent(weak_ref(), 0);
        EXPECT_FALSE(w->is_pressure_locked()) << cls;
        w->update_pressure(0.5f);
        EXPECT_FLOAT_EQ(w->heat, 5.5f) << cls;
        plain->set_parent(weak_ref(), 0);
        w->fsm.switch_state(0, 1);
    }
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

TEST_F(barrels_fixture, theShakeWeightRisesWhileShotsLeaveAndFallsBackBetweenThem) {
    make("WEAPON_GATLING");
    barrels.track_barrel_spin = str_shared("shake");
    barrels.track_barrel_spin_count = 1;
    barrels.track_barrel_spin_adjust_time = 400;
    barrels.track_barrel_spin_modifier = 0.2f;
    barrels.track_barrel_spin_max = 1.0f;
    w->shake_weight = 0.2f;
    struct shake_case {
        float speed;
        bool firing;
        float ms, weight;
    };
    // Up by 0.8 over 400 ms while firing, never past the top; down as fast to the floor; a
    // standing barrel drops the weight to the floor at once.
    for (const shake_case& c : {shake_case{0.5f, true, 200.0f, 0.6f}, shake_case{0.5f, true, 400.0f, 1.0f},
                                shake_case{0.5f, false, 100.0f, 0.8f}, shake_case{0.5f, false, 1000.0f, 0.2f},
                                shake_case{0.5f, true, 100.0f, 0.4f}, shake_case{0.0f, true, 100.0f, 0.2f}}) {
        w->update_spin_track(c.speed, c.firing, c.ms);
        EXPECT_NEAR(w->shake_weight, c.weight, 1e-5f) << c.speed << (c.firing ? " firing " : " ") << c.ms;
    }
    // Without variants there is no shake to weigh.
    barrels.track_barrel_spin_count = 0;
    w->update_spin_track(0.5f, true, 400.0f);
    EXPECT_NEAR(w->shake_weight, 0.2f, 1e-5f);
}

TEST_F(barrels_fixture, theBurnersAndTheFlamesLightsFollowTheBurnerAndTheFire) {
    make("WEAPON_FLAMETHROWER");
    auto* f = static_cast<weapon_flamethrower*>(w);
    weapon_flamethrower_desc flames;
    flames.burner_light.radius = 1.5f;
    flames.flame_light.radius = 6.0f;
    f->flame_desc = &flames;
    f->make_lamps();
    ASSERT_NE(f->burner_lamp, nullptr);
    ASSERT_NE(f->flame_lamp, nullptr);
    const auto lit = [f] {
        return std::pair<bool, bool>{f->burner_lamp->params.enabled(), f->flame_lamp->params.enabled()};
    };
    EXPECT_EQ(lit(), std::make_pair(false, false)) << "both start off";
    f->fsm.state = weapon_gatling::e_turning;
    f->on_start_turning();
    EXPECT_EQ(lit(), std::make_pair(true, false));
    f->after_shell_ejected();
    EXPECT_EQ(lit(), std::make_pair(true, true)) << "a shot lights the flame";
    f->stop_fire();
    EXPECT_EQ(lit(), std::make_pair(true, false)) << "the fire stops, the burner burns on";
    f->after_shell_ejected();
    f->set_status(2);
    EXPECT_EQ(lit(), std::make_pair(false, false)) << "the second click puts both out at once";
    // A class without a light's radius makes none.
    flames.flame_light.radius = 0.0f;
    f->make_lamps();
    EXPECT_NE(f->burner_lamp, nullptr);
    EXPECT_EQ(f->flame_lamp, nullptr);
    f->drop_lamps();
    EXPECT_EQ(f->burner_lamp, nullptr);
}

TEST_F(barrels_fixture, theFlamesShotsBurnWithTheBandOfTheBarrelsSpeed) {
    make("WEAPON_FLAMETHROWER");
    auto* f = static_cast<weapon_flamethrower*>(w);
    weapon_flamethrower_desc flames;
    flames.bands.push_back({str_shared("lick"), 300.0f});
    flames.bands.push_back({str_shared("jet"), 800.0f});
    f->flame_desc = &flames;
    f->shoot.flame_override = str_shared("left over");
    struct flame_case {
        float rpm;
        const char* flame; // "": the class's own muzzle flame
    };
    // A speed past the fastest band burns with the class's own flame, not the last band's.
    for (const flame_case& c :
         {flame_case{0.0f, "lick"}, flame_case{300.0f, "lick"}, flame_case{500.0f, "jet"},
          flame_case{800.0f, "jet"}, flame_case{900.0f, ""}}) {
        f->rpm = c.rpm;
        f->choose_flame();
        EXPECT_STREQ(f->shoot.flame_override.empty() ? "" : f->shoot.flame_override.c_str(), c.flame)
            << c.rpm;
    }
}

TEST_F(barrels_fixture, theFuelDialStopsAtItsTargetsAndRunsOnWhileTheFlameBurns) {
    make("WEAPON_FLAMETHROWER");
    auto* f = static_cast<weapon_flamethrower*>(w);
    // Ten shots of fuel, a tenth of a second each: a full dial is one second of fire.
    weapon_magazined_section fuel;
    fuel.mag_size = 10;
    shooter_params rate;
    rate.shooting.fire_interval = 0.1f;
    f->magazined_desc = &fuel;
    f->shoot.params = &rate;
    f->magazine = 4;
    f->bullets_in_burrel = 0;
    EXPECT_FLOAT_EQ(f->fuel_span(), 1.0f);
    struct dial_case {
        uint8_t state;
        float before;
        uint32_t ms;
        float after;
    };
    // Down: to the full span, never past it; blending down: to the fuel spent (six of ten
    // shots), from below or above; coming up: towards 0, never below.
    for (const dial_case& c : {dial_case{weapon_flamethrower::e_mainspring_down, 0.0f, 4, 0.6f},
                               dial_case{weapon_flamethrower::e_mainspring_down, 0.9f, 4, 1.0f},
                               dial_case{weapon_flamethrower::e_mainspring_down, 1.0f, 4, 1.0f},
                               dial_case{weapon_flamethrower::e_mainspring_blend_down, 0.5f, 100, 0.6f},
                               dial_case{weapon_flamethrower::e_mainspring_blend_down, 0.6f, 100, 0.6f},
                               dial_case{weapon_flamethrower::e_mainspring_blend_down, 0.9f, 1, 0.75f},
                               dial_case{weapon_flamethrower::e_mainspring_blend_down, 0.9f, 100, 0.6f},
                               dial_case{weapon_flamethrower::e_mainspring_full_up, 0.5f, 2, 0.2f},
                               dial_case{weapon_flamethrower::e_mainspring_full_up, 0.2f, 100, 0.0f}}) {
        f->dial_phase = c.state;
        f->mainspring = c.before;
        f->update_mainspring(c.ms);
        EXPECT_NEAR(f->mainspring, c.after, 1e-5f) << f->state_name(c.state) << " from " << c.before;
    }
    // Firing, the dial grows with the time, with no top of its own; at rest it stays.
    f->dial_phase = 0;
    f->fsm.state = weapon_gatling::e_turning;
    f->trigger_held = 1;
    f->mainspring = 0.95f;
    f->update_mainspring(250);
    EXPECT_NEAR(f->mainspring, 1.2f, 1e-5f);
    f->trigger_held = 0;
    f->update_mainspring(250);
    EXPECT_NEAR(f->mainspring, 1.2f, 1e-5f);
    // A shot sets it by the fuel left, and the fuel motion stands where it says (its end past
    // the span).
    f->show_spring(7);
    EXPECT_NEAR(f->mainspring, 0.3f, 1e-5f);
    EXPECT_NEAR(f->spring_position(2.0f, 7), 0.6f, 1e-5f);
    f->mainspring = 1.5f;
    EXPECT_FLOAT_EQ(f->spring_position(2.0f, 0), 2.0f);
}

// The reload motion's dial events move the dial while the reload stays the state: its end brings
// the fuel and the rest, whichever events came.
TEST_F(barrels_fixture, theFuelDialsStepsLeaveTheReloadToBringTheFuel) {
    make("WEAPON_FLAMETHROWER");
    auto* f = static_cast<weapon_flamethrower*>(w);
    weapon_magazined_section fuel;
    fuel.mag_size = 10;
    shooter_params rate;
    rate.shooting.fire_interval = 0.1f;
    weapon_flamethrower_desc flames;
    flames.event_down = str_shared("dial_down");
    flames.event_full_up = str_shared("dial_up");
    flames.event_blend_down = str_shared("dial_blend");
    f->magazined_desc = &fuel;
    f->shoot.params = &rate;
    f->flame_desc = &flames;
    f->unlimited_ammo = true;
    struct reload_case {
        const char* what;
        std::vector<const char*> events;
        uint8_t phase; // the dial's step after the events
    };
    for (const reload_case& c :
         {reload_case{"all three",
                      {"dial_down", "dial_up", "dial_blend"},
                      weapon_flamethrower::e_mainspring_blend_down},
          reload_case{"down only", {"dial_down"}, weapon_flamethrower::e_mainspring_down},
          reload_case{"none", {}, 0}}) {
        f->magazine = 2;
        f->bullets_in_burrel = 0;
        f->mainspring = 0.8f;
        f->fsm.item_fsm::switch_state(weapon_state::e_reload, 1);
        f->reload_pending = 1;
        for (const char* e : c.events) {
            f->on_hud_motion_event(str_shared(e), 0.0f);
            f->update_mainspring(1);
            EXPECT_EQ(f->fsm.state, weapon_state::e_reload) << c.what << ", " << e;
        }
        EXPECT_EQ(f->dial_phase, c.phase) << c.what;
        f->on_motion_end(weapon_state::e_reload);
        EXPECT_EQ(f->magazine, 10) << c.what << ": the fuel came";
        EXPECT_EQ(f->fsm.state, 0u) << c.what;
        EXPECT_EQ(f->dial_phase, 0u) << c.what;
    }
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

TEST(crossbow_clip, theClipsMotionFollowsTheArrowsLoaded) {
    struct row {
        uint32_t capacity, loaded;
        int32_t rest, shot, filled;
    };
    // Eight places; an empty or a full clip rests on the first motion, a shot with fewer than two
    // arrows left settles on the first, a full clip has no room to show, a count past the eight
    // motions shows none.
    const row rows[] = {
        {8, 8, 0, 1, -1}, {8, 7, 1, 2, 0}, {8, 2, 6, 7, 5},    {8, 1, 7, 0, 6},
        {8, 0, 0, 0, 7},  {3, 2, 1, 2, 0}, {10, 1, -1, 0, -1}, {10, 3, 7, -1, 6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.capacity << " places, " << r.loaded << " loaded");
        EXPECT_EQ(weapon_helsing::rest_clip_index(r.capacity, r.loaded), r.rest);
        EXPECT_EQ(weapon_helsing::shot_clip_index(r.capacity, r.loaded), r.shot);
        EXPECT_EQ(weapon_helsing::filled_clip_index(r.capacity, r.loaded), r.filled);
    }
}

// Unloading the crossbow empties its clip into the holder's quiver as far as the quiver's class
// allows; a full quiver leaves both alone, and nothing to carry them in leaves the clip loaded.
TEST_F(factory_fixture, theCrossbowUnloadsIntoTheQuiverUpToWhatItHolds) {
    const struct {
        const char* what;
        bool quiver;
        uint32_t limit, carried, loaded;
        uint32_t back, carried_after, loaded_after;
    } cases[] = {
        {"room for all", true, 20, 5, 8, 8, 13, 0},
        {"room for some: the rest is lost", true, 20, 17, 8, 3, 20, 0},
        {"a full quiver changes nothing", true, 20, 20, 8, 0, 20, 8},
        {"an empty clip changes nothing", true, 20, 5, 0, 0, 5, 0},
        {"no quiver", false, 20, 0, 8, 0, 0, 8},
    };
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    g_level = level;
    for (const auto& c : cases) {
        ref_ptr<uobject> holder(create_entity(make_clsid("NPC")));
        ref_ptr<uobject> bow(create_entity(make_clsid("WEAPON_HELSING")));
        ref_ptr<uobject> quiver(create_entity(make_clsid("HELSING_ARROW")));
        auto* w = uobject_cast<weapon_helsing>(bow.get());
        auto* a = uobject_cast<arrow>(quiver.get());
        ASSERT_TRUE(holder && w && a) << c.what;
        inventory_item_section item;
        item.slot_max_num = c.limit;
        const inventory_item_section* own_item = a->item_params;
        a->item_params = &item;
        a->set_count(c.carried);
        weapon_magazined_section desc;
        desc.mag_size = 8;
        const weapon_magazined_section* own_desc = w->magazined_desc;
        w->magazined_desc = &desc;
        w->set_loaded(c.loaded, true);
        weak_ref to;
        to.set_object(holder.get());
        w->set_parent(to, 0);
        if (c.quiver) a->set_parent(to, 0);
        EXPECT_EQ(w->hand_back_magazine(), c.back) << c.what;
        EXPECT_EQ(a->arrows, c.carried_after) << c.what;
        EXPECT_EQ(w->get_loaded(true), c.loaded_after) << c.what;
        w->set_parent(weak_ref(), 0);
        a->set_parent(weak_ref(), 0);
        a->item_params = own_item;
        w->magazined_desc = own_desc;
    }
    g_level = saved_level;
    delete level;
}
