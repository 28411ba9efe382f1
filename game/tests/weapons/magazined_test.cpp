// The magazine-fed firearms: cartridges in the magazine and the chamber, the reload from the
// holder's box, the burst loop, the fire routine's bullets and the saved state.
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "core/refs/object_links.h"
#include "core/refs/weak_link.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/entity/entity_services.h"
#include "game/entity/placement/attach_point.h"
#include "game/items/item_params.h"
#include "game/items/weapon_hud_desc.h"
#include "game/object/param_reader.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"
#include "game/weapons/weapon_parts.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/sound_library_fixture.h"
#include "tools/contentc/typed_data.h"
#include "urender/models/render_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
// Counted: attaching holds and lets go of a count, which would end an uncounted entity.
using entity_box = ref_ptr<uobject>;

// A rifle of 30 + 1 on its own level, firing 600 rounds a minute of one-pellet cartridges, held by
// an NPC that carries a box of the rifle's class.
struct firearm_scene {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_magazined_section desc;
    shooter_params params;
    entity_box gun{create_entity(make_clsid("WEAPON_AK_74"))};
    entity_box holder;
    entity_box box{create_entity(make_clsid("AMMO"))};
    weapon_magazined_base* w = gun ? uobject_cast<weapon_magazined_base>(gun.get()) : nullptr;
    ammo* reserve = box ? uobject_cast<ammo>(box.get()) : nullptr;

    // as_player: the holder is the level's player, whose reloads spend its rounds.
    explicit firearm_scene(bool as_player = false, const char* holder_class = "NPC")
        : holder(create_entity(make_clsid(holder_class))) {
        g_level = level;
        if (as_player) level->set_player(holder.get());
        desc.mag_size = 30;
        desc.max_bullets_in_burrel = 1;
        params.shooting.fire_interval = 0.1f;
        params.shooting.bullet.values[0] = 2.0f;
        if (!w || !reserve || !holder) return;
        w->magazined_desc = &desc;
        w->shoot.params = &params;
        w->loaded_ammo.buck_shot = 1;
        w->loaded_ammo.k_power = 1.5f;
        w->loaded_ammo.k_disp = 1.0f;
        w->loaded_ammo.ammo_key = reserve->params ? reserve->params->key : 0xFFFFFFFFu;
        weak_ref to;
        to.set_object(holder.get());
        gun->set_parent(to, 0);
        box->set_parent(to, 0);
    }
    ~firearm_scene() {
        if (gun) gun->set_parent(weak_ref(), 0);
        if (box) box->set_parent(weak_ref(), 0);
        level->set_player(nullptr);
        gun = nullptr;
        box = nullptr;
        holder = nullptr;
        g_level = saved_level;
        delete level;
    }
    bool ready() const { return w && reserve && holder; }
    uint32_t bullets() const { return level->bullets.fired_count(); }
};

TEST_F(factory_fixture, aReloadFillsTheMagazineFromTheBoxAndAnEmptyChamberTakesItsRoundFromIt) {
    const struct {
        const char* what;
        uint32_t magazine, chamber, box;
        bool reloads;
        uint32_t moved, chamber_after, magazine_after, box_after;
    } cases[] = {
        {"full with a chambered round", 30, 1, 50, false, 0, 1, 30, 50},
        {"empty from 12", 0, 0, 12, true, 12, 1, 11, 0},
        {"5 without a chambered round from 100", 5, 0, 100, true, 25, 1, 29, 75},
        {"29 + 1 from 100", 29, 1, 100, true, 1, 1, 30, 99},
        {"empty box", 3, 1, 0, false, 0, 1, 3, 0},
    };
    for (const auto& c : cases) {
        firearm_scene sc(true);
        ASSERT_TRUE(sc.ready());
        sc.w->magazine = int32_t(c.magazine);
        sc.w->bullets_in_burrel = uint8_t(c.chamber);
        sc.reserve->set_count(c.box);
        EXPECT_EQ(sc.w->get_loaded(true), c.magazine + c.chamber) << c.what;
        EXPECT_EQ(sc.w->can_reload(), c.reloads) << c.what;
        if (c.reloads) {
            EXPECT_EQ(sc.w->take_ammo(), c.moved) << c.what;
        }
        EXPECT_EQ(sc.w->bullets_in_burrel, c.chamber_after) << c.what;
        EXPECT_EQ(uint32_t(sc.w->magazine), c.magazine_after) << c.what;
        EXPECT_EQ(sc.reserve->get_count(), c.box_after) << c.what;
    }
}

TEST_F(factory_fixture, anNpcReloadsWithoutSpendingAndUnlimitedAmmunitionSpendsNothingEither) {
    for (bool player : {false, true}) {
        firearm_scene sc(player);
        ASSERT_TRUE(sc.ready()) << player;
        // The player spends its rounds unless the weapon's ammunition is unlimited.
        sc.w->unlimited_ammo = player;
        sc.w->magazine = 2;
        sc.w->bullets_in_burrel = 1;
        sc.reserve->set_count(0);
        EXPECT_TRUE(sc.w->can_reload()) << player << ": no box needed";
        EXPECT_EQ(sc.w->take_ammo(), 28u) << player;
        EXPECT_EQ(sc.w->get_loaded(true), 31u) << player;
        sc.w->unlimited_ammo = false;
        sc.w->magazine = 2;
        EXPECT_EQ(sc.w->can_reload(), !player) << player << ": only the NPC without a box";
    }
}

TEST_F(factory_fixture, theChamberTakesItsShareFirstWhenLoaded) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.w->set_loaded(30, true);
    EXPECT_EQ(sc.w->bullets_in_burrel, 1);
    EXPECT_EQ(sc.w->magazine, 29);
    EXPECT_EQ(sc.w->get_loaded(true), 30u);
    EXPECT_EQ(sc.w->get_loaded(false), 29u);
    sc.w->set_loaded(0, true);
    EXPECT_EQ(sc.w->ammo_count(), 0);
    sc.desc.max_bullets_in_burrel = 0;
    sc.w->set_loaded(6, true);
    EXPECT_EQ(sc.w->bullets_in_burrel, 0) << "no chamber";
    EXPECT_EQ(sc.w->magazine, 6);
}

// The shot record stays the loaded cartridge's and its references are passed on, so a pull of eight
// pellets takes nothing from the heap once the bullet manager has room for them.
TEST_F(factory_fixture, aPullOfEightPelletsAllocatesNothingOnceTheManagerHasRoom) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.w->loaded_ammo.buck_shot = 8;
    sc.w->loaded_ammo.bullet_particles = str_shared("weapons\\pellet_trail");
    sc.params.shooting.bullet_start_disp = 0.1f;
    sc.params.shooting.dispersion_base = 0.05f;
    sc.params.left_axis = sc.params.up_axis = sc.params.right_axis = sc.params.down_axis = 1.0f;
    const vec3f at{1.0f, 2.0f, 3.0f}, dir{0.0f, 0.0f, 1.0f}, right{1.0f, 0.0f, 0.0f};
    sc.w->set_loaded(31, true);
    sc.w->fire(at, dir, right, 0);
    ASSERT_EQ(sc.bullets(), 8u);
    sc.level->bullets.clear();
    const uint64_t before = global_heap::calls_on_this_thread();
    sc.w->fire(at, dir, right, 0);
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    EXPECT_EQ(sc.bullets(), 8u);
    EXPECT_EQ(sc.w->get_loaded(true), 29u);
}

// The pellets of a pull draw their bells in runs; each flies where one shot at a time would send it.
TEST_F(factory_fixture, aPullsPelletsFlyWhereOneShotAtATimeWouldSendThem) {
    for (int32_t pellets : {1, 8, 11}) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.w->loaded_ammo.buck_shot = pellets;
        sc.params.shooting.bullet_start_disp = 0.1f;
        sc.params.shooting.dispersion_base = 0.05f;
        sc.params.shooting.dispersion_max = 1.0f;
        sc.params.left_axis = sc.params.up_axis = sc.params.right_axis = sc.params.down_axis = 1.0f;
        const vec3f at{1.0f, 2.0f, 3.0f}, dir{0.0f, 0.6f, 0.8f}, right{1.0f, 0.0f, 0.0f};
        sc.w->set_loaded(31, true);
        sc.w->shoot.random = 77;
        sc.w->shoot.dispersion = 0.0f;
        const float disp = sc.w->current_dispersion(sc.w->loaded_ammo.k_disp);
        sc.w->fire(at, dir, right, 0);
        ASSERT_EQ(sc.bullets(), uint32_t(pellets));
        std::vector<fired_bullet> pulled;
        for (uint32_t i = 0; i < sc.bullets(); ++i)
            pulled.push_back(sc.level->bullets.fired(i));
        const uint32_t left = sc.w->shoot.random;
        sc.level->bullets.clear();
        sc.w->shoot.random = 77;
        sc.w->shoot.dispersion = 0.0f;
        for (int32_t i = 0; i < pellets; ++i)
            sc.w->shoot.fire(pulled[size_t(i)].start, dir, right, i == 0 && pellets > 1 ? 0.0f : disp,
                             sc.w->loaded_ammo, sc.w->shoot.bullet_params(), weak_ref(), weak_ref(), false, 0,
                             false);
        ASSERT_EQ(sc.bullets(), uint32_t(pellets));
        for (int32_t i = 0; i < pellets; ++i) {
            const vec3f a = pulled[size_t(i)].direction, b = sc.level->bullets.fired(uint32_t(i)).direction;
            EXPECT_EQ(a.x, b.x) << pellets << " pellets, pellet " << i;
            EXPECT_EQ(a.y, b.y) << pellets << " pellets, pellet " << i;
            EXPECT_EQ(a.z, b.z) << pellets << " pellets, pellet " << i;
        }
        EXPECT_EQ(sc.w->shoot.random, left) << "the same draws leave the same state";
    }
}

TEST_F(factory_fixture, oneShotOfTheFireRoutineSpendsOneCartridgeWhateverItsPellets) {
    const struct {
        int32_t pellets;
        uint32_t bullets;
        float start_spread;
    } cases[] = {{1, 1, 0.0f}, {8, 8, 0.0f}, {8, 8, 0.2f}, {0, 0, 0.0f}};
    for (const auto& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.w->loaded_ammo.buck_shot = c.pellets;
        sc.params.shooting.bullet_start_disp = c.start_spread;
        sc.params.shooting.dispersion_base = 0.05f;
        sc.params.shooting.dispersion_max = 1.0f;
        sc.params.left_axis = sc.params.up_axis = sc.params.right_axis = sc.params.down_axis = 1.0f;
        sc.w->set_loaded(31, true);
        const uint32_t seed = engine_random_state();
        const vec3f at{1.0f, 2.0f, 3.0f}, dir{0.0f, 0.0f, 1.0f}, right{1.0f, 0.0f, 0.0f};
        sc.w->fire(at, dir, right, 0);
        EXPECT_EQ(sc.bullets(), c.bullets) << c.pellets;
        EXPECT_EQ(sc.w->get_loaded(true), 30u) << c.pellets << " pellets: one cartridge";
        // The engine's step moves four times for the flash's jitter, and twice for the spread start
        // of each pellet after the first.
        uint32_t expect = seed;
        const int spread_draws = c.start_spread > 0.0f && c.pellets > 1 ? 2 * (c.pellets - 1) : 0;
        for (int i = 0; i < 4 + spread_draws; ++i)
            engine_random_step(expect);
        EXPECT_EQ(engine_random_state(), expect) << c.pellets;
        if (c.bullets == 0) continue;
        const fired_bullet first = sc.level->bullets.fired(0);
        EXPECT_EQ(first.start.x, at.x);
        EXPECT_EQ(first.start.y, at.y) << "the first bullet leaves from the fire point";
        EXPECT_FLOAT_EQ(first.values[0], 3.0f) << "the weapon's power times the cartridge's";
        if (c.pellets > 1) {
            EXPECT_EQ(first.direction.z, 1.0f) << "the first pellet is not dispersed";
            for (uint32_t i = 1; i < c.bullets; ++i) {
                const fired_bullet b = sc.level->bullets.fired(i);
                EXPECT_LE(std::fabs(b.start.x - at.x), c.start_spread * 0.5f + 1e-6f);
                EXPECT_LE(std::fabs(b.start.y - at.y), c.start_spread * 0.5f + 1e-6f);
                EXPECT_EQ(b.start.z, at.z) << "the spread lies across the shot";
            }
        }
    }
}

TEST_F(factory_fixture, cartridgesThatAreNotConsumedNeverLowerTheCount) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.w->loaded_ammo.flags = ammo_params::flag_not_consumed;
    sc.w->set_loaded(10, true);
    sc.w->fire(vec3f{}, vec3f{0, 0, 1}, vec3f{1, 0, 0}, 0);
    EXPECT_EQ(sc.bullets(), 1u);
    EXPECT_EQ(sc.w->get_loaded(true), 10u);
}

// An NPC's pulled trigger fires each queue whole, one round per interval, then waits out its
// pause before the next; let go, nothing more goes.
TEST_F(factory_fixture, anNpcsPulledTriggerFiresWholeQueuesWithTheirPauses) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.params.shooting.fire_interval = 0.05f;
    sc.w->set_queue_delay(300, 300);
    sc.w->set_queue_range(3, 3);
    sc.w->fire_enabled = 1;
    sc.w->set_loaded(31, true);
    sc.w->trigger = 1;
    sc.w->fsm.item_fsm::switch_state(5, 1);
    sc.w->fsm.set_target_state(5);
    g_engine.timer.game_ms = 1000;
    auto frames = [&](uint32_t n) {
        for (uint32_t f = 0; f < n; ++f) {
            if (sc.w->shot_timer > 0.0f) sc.w->shot_timer -= 0.05f;
            sc.w->update_burst(0.05f);
            g_engine.timer.game_ms += 50;
        }
    };
    frames(5);
    EXPECT_EQ(sc.w->shots_counted, 3u) << "one queue, then the pause";
    EXPECT_EQ(sc.w->next_queue_time, 1100u + 300u) << "the pause from the queue's last round";
    frames(3);
    EXPECT_EQ(sc.w->shots_counted, 3u) << "still in the pause";
    frames(5);
    EXPECT_EQ(sc.w->shots_counted, 6u) << "the second queue";
    sc.w->trigger = 0;
    sc.w->fire_held = 0;
    frames(20);
    EXPECT_EQ(sc.w->shots_counted, 6u) << "let go";
    g_engine.timer.game_ms = 0;
}

// The burst loop of a weapon in its fire state, one frame of dt seconds at a time.
struct burst_case {
    const char* what;
    uint32_t size_min, size_max;
    float interval, frame;
    uint32_t frames;
    bool enabled;
    uint32_t shots, bullets;
};

TEST_F(factory_fixture, theBurstLoopFiresOneShotPerIntervalWithinItsBurst) {
    const burst_case cases[] = {
        {"bursts of 3", 3, 3, 0.05f, 0.05f, 10, true, 3, 3},
        // The first frame's shot leaves the timer at 0.02; the next frame takes it to -0.08.
        {"an interval shorter than the frame", 10, 10, 0.02f, 0.1f, 2, true, 6, 6},
        {"no rate of fire: a shot a frame", 10, 10, 0.0f, 0.1f, 4, true, 4, 4},
        {"shots counted without bullets", 4, 4, 0.05f, 0.05f, 6, false, 4, 0},
    };
    for (const burst_case& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.params.shooting.fire_interval = c.interval;
        sc.w->set_queue_delay(200, 400);
        sc.w->set_queue_range(c.size_min, c.size_max);
        sc.w->fire_enabled = c.enabled ? 1 : 0;
        sc.w->set_loaded(31, true);
        sc.w->fire_held = 1;
        sc.w->fsm.item_fsm::switch_state(5, 1);
        sc.w->fsm.set_target_state(5);
        g_engine.timer.game_ms = 1000;
        for (uint32_t f = 0; f < c.frames; ++f) {
            if (sc.w->shot_timer > 0.0f) sc.w->shot_timer -= c.frame;
            // A held trigger waits out the pause after each burst.
            if (g_engine.timer.game_ms >= sc.w->next_queue_time) sc.w->update_burst(c.frame);
        }
        EXPECT_EQ(sc.w->shots_counted, c.shots) << c.what;
        EXPECT_EQ(sc.bullets(), c.bullets) << c.what;
        if (c.size_min == 3) {
            EXPECT_GE(sc.w->next_queue_time, 1200u) << "a pause of 200 to 399 ms follows the burst";
            EXPECT_LT(sc.w->next_queue_time, 1400u);
        }
    }
    g_engine.timer.game_ms = 0;
}

TEST_F(factory_fixture, theBurstBoundsAreRaisedToOneAndAnEqualPairIsExact) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    const uint32_t seed = engine_random_state();
    sc.w->set_queue_range(3, 3);
    EXPECT_EQ(sc.w->queue_size, 3u);
    EXPECT_EQ(engine_random_state(), seed) << "an exact size draws nothing";
    sc.w->set_queue_range(5, 2);
    EXPECT_EQ(sc.w->queue_size_min, 5u);
    EXPECT_EQ(sc.w->queue_size_max, 5u);
    sc.w->set_queue_range(3, 5);
    sc.w->set_queue_range(0, 0);
    EXPECT_EQ(sc.w->queue_size_min, 1u);
    EXPECT_EQ(sc.w->queue_size_max, 1u);
    EXPECT_EQ(sc.w->queue_size, 1u);
    sc.w->queue_size_min = sc.w->queue_size_max = 0;
    sc.w->queue_size = 7;
    sc.w->set_queue_range(0, 0);
    EXPECT_EQ(sc.w->queue_size, 7u) << "the same pair changes nothing";
    // Single shot and automatic, at rest only.
    sc.w->fsm.item_fsm::switch_state(0, 1);
    sc.w->queue_size = 1;
    sc.w->switch_mode();
    EXPECT_EQ(sc.w->queue_size, 0u);
    sc.w->switch_mode();
    EXPECT_EQ(sc.w->queue_size, 1u);
    sc.w->fsm.item_fsm::switch_state(5, 1);
    sc.w->switch_mode();
    EXPECT_EQ(sc.w->queue_size, 1u) << "not while firing";
}

// A firearm that leaves its holder forgets the holder's burst bounds and pauses: a pair that was
// set falls to single shots, one never set keeps the burst size it had.
TEST_F(factory_fixture, aFirearmLeavingItsHolderForgetsTheHoldersBurstBoundsAndPauses) {
    const struct {
        const char* what;
        uint32_t min, max, pause_min, pause_max, size;
        uint32_t size_after, min_after;
    } cases[] = {
        {"bursts of 3 to 5 with pauses", 3, 5, 200, 400, 4, 1, 1},
        {"bounds never set", 0, 0, 0, 0, 7, 7, 0},
        {"only pauses", 0, 0, 0, 300, 7, 7, 0},
    };
    for (const auto& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.w->set_queue_range(c.min, c.max);
        sc.w->set_queue_delay(c.pause_min, c.pause_max);
        sc.w->queue_size = c.size;
        sc.gun->set_parent(weak_ref(), 0);
        EXPECT_EQ(sc.w->queue_size, c.size_after) << c.what;
        EXPECT_EQ(sc.w->queue_size_min, c.min_after) << c.what;
        EXPECT_EQ(sc.w->queue_size_max, c.min_after) << c.what;
        EXPECT_EQ(sc.w->queue_delay_min, 0u) << c.what;
        EXPECT_EQ(sc.w->queue_delay_max, 0u) << c.what;
    }
}

// Unlimited ammunition keeps the count of its start: shots and reloads meanwhile spend nothing
// that stays spent, and switching it off loads that count again, the chamber first. Off without
// having been on changes nothing.
TEST_F(factory_fixture, unlimitedAmmunitionGivesBackTheCountOfItsStartWhenSwitchedOff) {
    firearm_scene sc(true); // the player's reloads would spend its rounds
    ASSERT_TRUE(sc.ready());
    sc.w->set_loaded(17, true);
    sc.w->set_unlimited_ammo(false);
    EXPECT_FALSE(sc.w->unlimited_ammo);
    EXPECT_EQ(sc.w->get_loaded(true), 17u) << "never switched on";
    sc.w->set_unlimited_ammo(true);
    EXPECT_TRUE(sc.w->unlimited_ammo);
    EXPECT_EQ(sc.w->unlim_ammo_real, 17);
    const vec3f at{0.0f, 0.0f, 0.0f}, dir{0.0f, 0.0f, 1.0f}, right{1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i)
        sc.w->fire(at, dir, right, 0);
    EXPECT_EQ(sc.w->get_loaded(true), 14u);
    sc.reserve->set_count(0);
    EXPECT_TRUE(sc.w->can_reload()) << "no box needed meanwhile";
    sc.w->set_unlimited_ammo(false);
    EXPECT_FALSE(sc.w->unlimited_ammo);
    EXPECT_EQ(sc.w->unlim_ammo_real, -1);
    EXPECT_EQ(sc.w->bullets_in_burrel, 1u);
    EXPECT_EQ(sc.w->magazine, 16);
    sc.w->set_loaded(5, true);
    sc.w->set_unlimited_ammo(false);
    EXPECT_EQ(sc.w->get_loaded(true), 5u) << "a second switch-off has nothing to give back";
}

TEST_F(factory_fixture, theLevelPlayersEmptyWeaponStaysOutOfTheLoop) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.level->set_player(sc.holder.get());
    sc.w->set_loaded(0, true);
    sc.w->fire_request = 1;
    sc.w->fsm.item_fsm::switch_state(5, 1);
    sc.w->update_burst(0.1f);
    EXPECT_EQ(sc.w->shot_num, 0u);
    EXPECT_EQ(sc.w->fire_request, 1) << "nothing was taken";
    sc.level->set_player(nullptr);
}

// Keeps the name of every sound it starts, so a test sees which actions were heard.
struct heard_sounds : sound_test::open_library_sounds {
    std::vector<std::string> played;
    std::vector<sound_params> params;
    std::vector<ref_ptr<sound_instance>> instances;
    std::vector<bool> owned;
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.emplace_back(ref.name.c_str() ? ref.name.c_str() : "");
        params.push_back(p);
        instances.push_back(ref.sound);
        owned.push_back(owner.is_alive());
        return true;
    }
    uint32_t count(const char* name) const {
        uint32_t n = 0;
        for (const std::string& s : played)
            n += s == name ? 1u : 0u;
        return n;
    }
};

// The player's rifle with the dry click and the reload as sounds, in the hands of a player.
struct player_firearm {
    heard_sounds sounds;
    sound_manager* saved_sound = g_sound;
    firearm_scene sc{true, "PLAYER"};
    cplayer* player = uobject_cast<cplayer>(sc.holder.get());
    explicit player_firearm(bool auto_reload) {
        g_sound = &sounds;
        sc.desc.auto_reload = auto_reload;
        sound_find(sc.desc.action_sounds[7], str_shared("empty"));
        sound_find(sc.desc.action_sounds[8], str_shared("reload"));
        sound_find(sc.desc.action_sounds[1], str_shared("shoot"));
        if (sc.w) sc.w->fsm.item_fsm::switch_state(0, 1);
    }
    ~player_firearm() {
        for (sound_ref& r : sc.desc.action_sounds)
            r.release();
        if (sc.w)
            for (sound_ref& r : sc.w->action_sounds)
                r.release();
        g_sound = saved_sound;
    }
    // One pull: pressed, a few frames of the burst while held, released.
    void pull(uint32_t frames) {
        sc.w->fsm.on_input(29, 1, 0);
        for (uint32_t f = 0; f < frames; ++f) {
            sc.w->shot_timer = 0.0f;
            if (sc.w->fsm.state == 5) sc.w->update_burst(0.1f);
        }
        sc.w->fsm.on_input(29, 0, 0);
    }
};

TEST_F(factory_fixture, anEmptyPullClicksOnceAndAnAutomaticWeaponReloadsFromTheBoxInstead) {
    const struct {
        const char* what;
        bool auto_reload;
        uint32_t loaded, box;
        uint32_t clicks_per_pull, notices;
        // Reloads by itself (without a first-person model the reload ends at once, back at
        // rest with the box's 12 rounds loaded).
        bool reloads;
    } cases[] = {
        {"empty, nothing to reload from", false, 0, 0, 1, 1, false},
        {"empty, nothing to reload from, automatic", true, 0, 0, 1, 1, false},
        {"empty with a box, not automatic", false, 0, 12, 0, 0, false},
        {"empty with a box, automatic", true, 0, 12, 0, 0, true},
        {"the last round, then a box, automatic", true, 1, 12, 0, 0, true},
        {"the last round, nothing left", true, 1, 0, 1, 1, false},
    };
    for (const auto& c : cases) {
        player_firearm f(c.auto_reload);
        ASSERT_TRUE(f.sc.ready() && f.player) << c.what;
        f.sc.w->set_loaded(c.loaded, true);
        f.sc.reserve->set_count(c.box);
        f.sc.w->fsm.on_input(29, 1, 0);
        ASSERT_EQ(f.sc.w->fsm.state, 5) << c.what << ": the pull fires";
        for (int frame = 0; frame < 3; ++frame) {
            f.sc.w->shot_timer = 0.0f;
            if (f.sc.w->fsm.state == 5) f.sc.w->update_burst(0.1f);
        }
        EXPECT_EQ(f.sc.w->fsm.state, c.reloads ? 0 : 5) << c.what;
        EXPECT_EQ(f.sounds.count("empty"), c.clicks_per_pull) << c.what << ": clicks while held";
        EXPECT_EQ(f.player->empty_weapon_notices, c.notices) << c.what;
        EXPECT_EQ(f.sounds.count("reload"), c.reloads ? 1u : 0u) << c.what;
        EXPECT_EQ(f.sounds.count("shoot"), c.loaded) << c.what << ": a shot sound per round";
        if (c.reloads) {
            // The last round's own shot sound follows the fire routine that started the reload.
            if (c.loaded == 0) {
                EXPECT_STREQ(f.sc.w->action_sound_tag, "magazined::reload_empty") << c.what;
            }
            EXPECT_EQ(f.sc.w->get_loaded(true), 12u) << c.what;
            EXPECT_EQ(f.sc.reserve->get_count(), 0u) << c.what;
            continue;
        }
        // Each new pull of a weapon still empty clicks once more.
        f.sc.w->fsm.on_input(29, 0, 0);
        f.sc.w->fsm.item_fsm::switch_state(0, 1);
        f.pull(3);
        EXPECT_EQ(f.sounds.count("empty"), 2 * c.clicks_per_pull) << c.what << ": the second pull";
    }
}

TEST_F(factory_fixture, aReloadAskedWithNothingToReloadFromTellsThePlayerAndStaysSilent) {
    player_firearm f(false);
    ASSERT_TRUE(f.sc.ready() && f.player);
    f.sc.w->set_loaded(10, true);
    f.sc.reserve->set_count(0);
    EXPECT_TRUE(f.sc.w->on_reload_input(true));
    EXPECT_EQ(f.player->no_ammo_notices, 0u) << "the release decides";
    EXPECT_TRUE(f.sc.w->on_reload_input(false));
    EXPECT_EQ(f.sc.w->fsm.state, 0);
    EXPECT_EQ(f.player->no_ammo_notices, 1u);
    EXPECT_TRUE(f.sounds.played.empty());
    f.sc.reserve->set_count(5);
    f.sc.w->on_reload_input(true);
    EXPECT_EQ(f.sc.w->get_loaded(true), 10u);
    f.sc.w->on_reload_input(false);
    EXPECT_EQ(f.sc.w->get_loaded(true), 15u);
    EXPECT_EQ(f.sounds.count("reload"), 1u);
    EXPECT_STREQ(f.sc.w->action_sound_tag, "magazined::reload");
    EXPECT_EQ(f.player->no_ammo_notices, 1u);
}

// A world model with a root bone, a muzzle bone 0.8 ahead of it and a shell locator 0.1 to its side.
struct boned_gun_model : render_model {
    skeleton_instance* s = nullptr;
    ~boned_gun_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

TEST(cartridge_names, onlyOnePercentSThenOnePercentDMakeANameThatFits) {
    const struct {
        const char* format;
        const char* prefix;
        const char* name; // null: no name
    } cases[] = {
        {"%s%d", "patron_", "patron_7"},
        {"%s_%d_bone", "patron", "patron_7_bone"},
        {"%d%s", "patron_", nullptr},
        {"%s", "patron_", nullptr},
        {"%d", "patron_", nullptr},
        {"%s%d%d", "patron_", nullptr},
        {"%s%s%d", "patron_", nullptr},
        {"%n%s%d", "patron_", nullptr},
        {"%s%%d", "patron_", nullptr},
        {"%s%d%", "patron_", nullptr},
        {"%s%5d", "patron_", nullptr},
        {"", "patron_", nullptr},
        {"%s%d", "a_prefix_far_too_long_for_the_bone_name_buffer_of_sixty_four_bytes_", nullptr},
    };
    for (const auto& c : cases) {
        char out[64] = "untouched";
        const bool made = weapon_magazined_section::cartridge_name(out, sizeof out, str_shared(c.format),
                                                                   str_shared(c.prefix), 7);
        EXPECT_EQ(made, c.name != nullptr) << c.format;
        EXPECT_STREQ(out, c.name ? c.name : "") << c.format;
    }
}

// A first-person model with a root bone and the thirty cartridge bones "patron_0" to "patron_29".
struct cartridge_model {
    ref_ptr<skeleton> k{new skeleton};
    boned_gun_model* m = new boned_gun_model;
    ref_ptr<render_model> hold{m};
    cartridge_model() {
        EXPECT_TRUE(k->add_bone(str_shared("root"), bone_none, matrix::identity()));
        for (int i = 0; i < 30; ++i)
            EXPECT_TRUE(
                k->add_bone(str_shared(("patron_" + std::to_string(i)).c_str()), 0, matrix::identity()));
        m->s = new skeleton_instance(k.get());
    }
};

TEST(cartridge_bones, theModelShowsTheLastCountBelowTheCapacityAndAFullMagazineAboveIt) {
    cartridge_model model;
    weapon_magazined_section s;
    s.bone_patron_prefix = str_shared("patron_");
    s.s_bone_format = str_shared("%s%d");
    const test_support::log_recorder log;
    weapon_magazined_section::bind_model(s, model.m, "rifle");
    EXPECT_TRUE(log.lines().empty());
    for (uint32_t i = 0; i < 30; ++i)
        ASSERT_EQ(s.patron_bones[i], uint16_t(i + 1)) << i;
    for (uint32_t i = 30; i < weapon_magazined_section::patron_bone_count; ++i)
        ASSERT_EQ(s.patron_bones[i], 0xFFFF) << i;
    const struct {
        uint32_t capacity, count, first_shown, last_shown; // last_shown below first_shown: none
    } cases[] = {
        {30, 3, 27, 29}, {30, 30, 0, 29}, {30, 40, 0, 29}, {30, 0, 1, 0},
        {30, 1, 29, 29}, {6, 2, 4, 5}, // a smaller magazine on the same bones leaves those past it hidden
    };
    for (const auto& c : cases) {
        skeleton_instance& k = *model.m->s;
        const uint32_t shown =
            weapon_magazined_base::show_patron_bones(k, s.patron_bones, c.capacity, c.count);
        EXPECT_EQ(shown, c.last_shown >= c.first_shown ? c.last_shown - c.first_shown + 1 : 0u) << c.count;
        for (uint32_t i = 0; i < 30; ++i)
            EXPECT_EQ(k.bone_visible(uint16_t(i + 1)), i >= c.first_shown && i <= c.last_shown)
                << c.capacity << "/" << c.count << " cartridge " << i;
        EXPECT_TRUE(k.bone_visible(0)) << "the root is no cartridge";
    }
    // A format that names nothing is one content line and no bones.
    s.s_bone_format = str_shared("%s%d%s");
    weapon_magazined_section::bind_model(s, model.m, "rifle");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("# rifle: \"s_bone_format\"", 0), 0u) << log.lines()[0];
    for (uint16_t b : s.patron_bones)
        ASSERT_EQ(b, 0xFFFF);
}

// Once its first-person model exists a firearm's states play the model's description's camera
// tracks: the aim's while aiming in and aimed, the reload's (the short one with the clip out), the
// empty reload's (none with the clip out), the mask wipes' and the launcher's aim; other states
// and a weapon without its model none. The aim's companion and times come from there too.
TEST_F(factory_fixture, eachStateTakesItsCameraTrackFromTheFirstPersonDescription) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    magazined_hud_desc& d = sc.desc.hud_desc;
    d.aim_idle_camera_track = str_shared("aim");
    d.aim_idle_comp_camera_track = str_shared("aim_comp");
    d.reload_camera_track = str_shared("reload");
    d.short_reload_camera_track = str_shared("reload_short");
    d.reload_empty_camera_track = str_shared("reload_empty");
    d.gasmask_clear_track = str_shared("wipe");
    d.gasmask_clear_track_lighter = str_shared("wipe_lighter");
    d.aim_noobe_camera_track = str_shared("aim_launcher");
    d.aim_track_accrue = 0.4f;
    d.aim_track_falloff = 0.6f;
    EXPECT_TRUE(sc.w->state_camera_track(3).empty()) << "no model, no track";
    EXPECT_EQ(sc.w->aim_in_camera_params(), 0.0f);
    sc.w->anim.visual_wanted = true;
    ASSERT_NE(sc.w->get_visual(), nullptr);
    const struct {
        uint8_t state, clip_out;
        const char* track;
    } cases[] = {{2, 0, "aim"},           {3, 0, "aim"}, {9, 0, "reload"}, {9, 1, "reload_short"},
                 {49, 0, "reload_empty"}, {49, 1, ""},   {35, 0, "wipe"},  {43, 0, "wipe_lighter"},
                 {51, 0, "aim_launcher"}, {0, 0, ""},    {5, 0, ""}};
    for (const auto& c : cases) {
        sc.w->clip_out = c.clip_out;
        EXPECT_STREQ(sc.w->state_camera_track(c.state).c_str() ? sc.w->state_camera_track(c.state).c_str()
                                                               : "",
                     c.track)
            << int(c.state) << " clip out " << int(c.clip_out);
    }
    sc.w->clip_out = 0;
    EXPECT_EQ(sc.w->aim_bone_name(), d.aim_idle_comp_camera_track);
    EXPECT_FLOAT_EQ(sc.w->aim_in_camera_params(), 0.4f);
    EXPECT_FLOAT_EQ(sc.w->aim_out_camera_params(), 0.6f);
    sc.w->anim.release_visual();
}

TEST_F(factory_fixture, theFireFrameLeavesFromTheFireBoneThroughThePlacementAndEachMissingBoneIsNone) {
    const struct {
        const char* fire_bone;
        const char* shell_bone;
        bool fire_found, shell_found;
        vec3f point, shell_at;
    } cases[] = {
        {"muzzle", "shell_out", true, true, {1.8f, 2.0f, 3.0f}, {1.0f, 2.0f, 2.9f}},
        {"", "nothing", false, false, {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}},
    };
    const uint32_t saved = g_engine.frame;
    for (const auto& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        ref_ptr<skeleton> k(new skeleton);
        ASSERT_TRUE(k->add_bone(str_shared("root"), bone_none, matrix::identity()));
        matrix ahead = matrix::identity();
        ahead.m[3][2] = 0.8f;
        ASSERT_TRUE(k->add_bone(str_shared("muzzle"), 0, ahead));
        matrix aside = matrix::identity();
        aside.m[3][0] = 0.1f;
        ASSERT_TRUE(k->add_locator(str_shared("shell_out"), 0, aside));
        boned_gun_model* m = new boned_gun_model;
        m->s = new skeleton_instance(k.get());
        sc.gun->model = ref_ptr<render_model>(m);
        sc.params.fire_bone = str_shared(c.fire_bone);
        sc.params.shell_bone = str_shared(c.shell_bone);
        // A quarter turn about the up axis at (1, 2, 3): ahead is +x, the side -z.
        matrix& w = sc.gun->world;
        w = matrix::identity();
        w.m[0][0] = 0.0f, w.m[0][2] = -1.0f;
        w.m[2][0] = 1.0f, w.m[2][2] = 0.0f;
        w.m[3][0] = 1.0f, w.m[3][1] = 2.0f, w.m[3][2] = 3.0f;
        g_engine.frame = saved + 7;
        const vec3f at = *sc.w->fire_vector(0, true), dir = *sc.w->fire_vector(1, true);
        const matrix& shell = sc.w->fire_transform(1);
        EXPECT_EQ(sc.w->shoot.fire_bone_id != 0xFFFF, c.fire_found) << c.fire_bone;
        EXPECT_EQ(sc.w->shoot.shell_bone_id != 0xFFFF, c.shell_found) << c.shell_bone;
        EXPECT_NEAR(at.x, c.point.x, 1e-6f) << c.fire_bone;
        EXPECT_NEAR(at.y, c.point.y, 1e-6f);
        EXPECT_NEAR(at.z, c.point.z, 1e-6f);
        EXPECT_NEAR(dir.x, 1.0f, 1e-6f);
        EXPECT_NEAR(sc.w->fire_frame[2].z, -1.0f, 1e-6f) << "the side axis";
        EXPECT_NEAR(shell.m[3][0], c.shell_at.x, 1e-6f) << c.shell_bone;
        EXPECT_NEAR(shell.m[3][2], c.shell_at.z, 1e-6f) << c.shell_bone;
        EXPECT_NEAR(shell.m[0][2], -1.0f, 1e-6f) << "the shell turns with the weapon";
        EXPECT_EQ(sc.w->fire_frame_updates, 1u) << "vectors and matrices are one set a frame";
    }
    g_engine.frame = saved;
}

TEST_F(factory_fixture, aShotCutsThePreviousOneShortAndTheShellFallsLaterWhereItLeft) {
    player_firearm f(false);
    ASSERT_TRUE(f.sc.ready());
    sound_find(f.sc.desc.action_sounds[4], str_shared("shell"));
    f.sc.w->shell_snd_delay = 300;
    f.sc.w->set_loaded(10, true);
    f.sc.w->shot_effects();
    f.sc.w->shot_effects();
    ASSERT_EQ(f.sounds.count("shoot"), 2u);
    ASSERT_EQ(f.sounds.count("shell"), 2u);
    // The first shot still played: the second fades it out (no first-person model: 0.1 s).
    ASSERT_EQ(f.sounds.played[0], "shoot");
    EXPECT_FLOAT_EQ(f.sounds.instances[0]->fade_out_seconds, 0.1f);
    for (size_t i = 0; i < f.sounds.played.size(); ++i) {
        const sound_params& p = f.sounds.params[i];
        if (f.sounds.played[i] == "shell") {
            EXPECT_GE(p.delay_ms, 200u);
            EXPECT_LT(p.delay_ms, 400u);
            EXPECT_EQ(p.entity, nullptr) << "the shell does not follow the weapon";
            EXPECT_FALSE(f.sounds.owned[i]);
        } else {
            EXPECT_EQ(p.delay_ms, 0u);
            EXPECT_EQ(p.entity, f.sc.gun.get());
            EXPECT_TRUE(f.sounds.owned[i]);
        }
        EXPECT_TRUE(p.flags & sound_params::flag_position);
        // The AI hears each sound as the weapon's, by the caller's tag and AI type, for 5 s.
        const sound_placement* placed = f.sounds.instances[i]->placement.get();
        ASSERT_TRUE(placed && placed->placement_kind() == sound_anchor::kind) << f.sounds.played[i];
        const sound_anchor* a = static_cast<const sound_anchor*>(placed);
        EXPECT_EQ(a->entity.get<uobject>(), f.sc.gun.get());
        EXPECT_EQ(a->time_out(), 5000u);
        EXPECT_STREQ(a->caller_tag(),
                     f.sounds.played[i] == "shell" ? "magazined::shell" : "magazined::shoot");
    }
    // Without interrupt a sound still playing is left alone.
    EXPECT_FALSE(f.sc.w->play_action_sound(1, 0, 0, 0, "magazined::shoot"));
    EXPECT_EQ(f.sounds.count("shoot"), 2u);
    // An action without a sound plays nothing.
    EXPECT_FALSE(f.sc.w->play_action_sound(13, 0, 0, 1, "magazined::unload"));
}

// A hall whose zone names an echo and an open field beside it that names none.
std::vector<uint8_t> echo_environment() {
    const auto zone = [](const char* name, const char* echo, const char* tris) {
        return std::string("{\n name : name = \"") + name +
               "\"\n sound_eff : choose = \"\"\n sound_eff_l_power : fp32 = 0.2\n sound_echo : choose = \"" +
               echo +
               "\"\n sound_echo_power : fp32 = 0.5\n outdoor : bool = false\n current : stringz = \"\"\n"
               " layers : array \"rec_%04d\" {\n}\n tris : fp32_array = [ " +
               tris + " ]\n}\n";
    };
    const std::string src =
        "data \"scripts\\\\echo_test.bin\" {\n environment : section {\n"
        "  version : u32 = 11\n  aabb_min : vec3f = -1 -1 -1\n  aabb_max : vec3f = 31 3 31\n"
        "  zones : array \"rec_%04d\" {\n" +
        zone("hall", "hall_echo", "0 0 0  0 0 10  10 0 0   10 0 0  0 0 10  10 0 10") +
        zone("field", "", "20 0 20  20 0 30  30 0 20   30 0 20  20 0 30  30 0 30") + "}\n }\n}\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(src, "echo.txt", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>{} : files[0].bytes;
}

TEST_F(factory_fixture, aShotEchoesAHundredAndTenMillisecondsLaterOnlyWhereTheZoneEchoesAndWithAnEchoSound) {
    const std::vector<uint8_t> env = echo_environment();
    ASSERT_FALSE(env.empty());
    const struct {
        const char* what;
        vec3f at;
        bool echo_sound;
        bool echoes;
    } cases[] = {
        {"in the hall", {5, 1, 5}, true, true},
        {"in the open field", {25, 1, 25}, true, false},
        {"outside every zone", {50, 1, 50}, true, false},
        {"in the hall without an echo sound", {5, 1, 5}, false, false},
    };
    for (const auto& c : cases) {
        delayed_call_queue queue;
        delayed_call_queue* saved = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&queue);
        {
            player_firearm f(false);
            ASSERT_TRUE(f.sc.ready()) << c.what;
            // The hands' run after the player took the gun is not the weapon's call.
            queue.clear();
            ref_ptr<archive_stream> ar = test_support::archive_reader(env);
            ASSERT_TRUE(ar && f.sc.level->environment.load(*ar)) << c.what;
            if (c.echo_sound) sound_find(f.sc.desc.action_sounds[3], str_shared("echo"));
            f.sc.gun->world = matrix::identity();
            f.sc.gun->world.m[3][0] = c.at.x, f.sc.gun->world.m[3][1] = c.at.y,
            f.sc.gun->world.m[3][2] = c.at.z;
            g_engine.timer.game_ms = 5000;
            ASSERT_TRUE(f.sc.w->play_action_sound(1, 0, 0, 1, "magazined::shoot")) << c.what;
            EXPECT_EQ(queue.size(), c.echoes ? 1u : 0u) << c.what;
            // Due at 110 ms: the first frame past it plays it.
            queue.run_due(5000 + 110);
            EXPECT_EQ(f.sounds.count("echo"), 0u) << c.what << ": not before its time";
            queue.run_due(5000 + 111);
            EXPECT_EQ(f.sounds.count("echo"), c.echoes ? 1u : 0u) << c.what;
            if (c.echoes) {
                EXPECT_STREQ(f.sc.w->action_sound_tag, "weapon::shoot_echo");
                // A weapon that goes takes its echo still waiting with it.
                ASSERT_TRUE(f.sc.w->play_action_sound(1, 0, 0, 1, "magazined::shoot"));
                ASSERT_EQ(queue.size(), 1u);
                f.sc.w->cancel_shoot_echo();
                EXPECT_EQ(queue.size(), 0u);
            }
        }
        queue.clear();
        delayed_call_queue::set_instance(saved);
    }
    g_engine.timer.game_ms = 0;
}

TEST_F(factory_fixture, theReloadKeyReloadsOnItsReleaseAndAHeldKeyWaitsOutItsSpecialAction) {
    const struct {
        const char* what;
        uint8_t state;
        uint32_t held_ms;
        bool reloads;
    } cases[] = {
        {"a short press", 0, 100, true},
        {"held past the special interval", 0, 1200, true},
        {"while hidden", 14, 100, false},
        {"while being put away", weapon_state::e_hiding, 100, false},
    };
    for (const auto& c : cases) {
        delayed_call_queue queue;
        delayed_call_queue* saved = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&queue);
        {
            player_firearm f(false);
            ASSERT_TRUE(f.sc.ready()) << c.what;
            // The hands' run after the player took the gun is not the weapon's call.
            queue.clear();
            f.sc.desc.reload_special_interval = 500;
            f.sc.w->set_loaded(10, true);
            f.sc.reserve->set_count(40);
            f.sc.w->fsm.item_fsm::switch_state(c.state, 1);
            g_engine.timer.game_ms = 1000;
            EXPECT_TRUE(f.sc.w->on_reload_input(true)) << c.what;
            EXPECT_EQ(queue.size(), c.reloads ? 1u : 0u) << c.what << ": the special action waits";
            g_engine.timer.game_ms += c.held_ms;
            queue.run_due(g_engine.timer.game_ms);
            EXPECT_EQ(f.sc.w->get_loaded(true), 10u) << c.what << ": nothing before the release";
            EXPECT_EQ(queue.size(), c.reloads ? 1u : 0u) << c.what << ": a held key waits again";
            EXPECT_TRUE(f.sc.w->on_reload_input(false)) << c.what;
            EXPECT_EQ(queue.size(), 0u) << c.what;
            EXPECT_EQ(f.sc.w->get_loaded(true), c.reloads ? 31u : 10u) << c.what;
        }
        queue.clear();
        delayed_call_queue::set_instance(saved);
    }
    g_engine.timer.game_ms = 0;
}

TEST_F(factory_fixture, anEmptyWeaponAskedToFireNowIsGivenItsCartridgeFirst) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.w->set_loaded(0, true);
    EXPECT_TRUE(sc.w->fire_now(false, 0));
    EXPECT_EQ(sc.bullets(), 1u);
    EXPECT_EQ(sc.w->ammo_count(), 0) << "the cartridge it was given is spent";
    sc.w->set_loaded(5, true);
    sc.w->fire_now(true, 0);
    EXPECT_EQ(sc.bullets(), 2u);
    EXPECT_EQ(sc.w->ammo_count(), 4);
}

storage_ref firearm_state(weapon_magazined_base& w) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> a = archive_writer_create(st.get(), archive_stream::flag_keyed);
    w.save_state(*a);
    a->finish();
    return st;
}

// Two entities by id: the box of rounds (1) and its holder (2), for the saved "_ammo".
struct two_entities : entity_link_services {
    uobject* box = nullptr;
    uobject* holder = nullptr;
    entity_link_services* saved = object_links_entity_services();
    two_entities(uobject* b, uobject* h) : box(b), holder(h) { object_links_set_entity_services(this); }
    ~two_entities() { object_links_set_entity_services(saved); }
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref r;
        if (id == 1) r.set_object(box);
        if (id == 2) r.set_object(holder);
        return r;
    }
    uint16_t entity_id(const ref_counted* e) override { return e == box ? 1 : e == holder ? 2 : link_no_id; }
};

// The saved state holds, in order: the eight flags, the feeding box's id, the chamber, the
// burst's shot frame, the loaded total (chamber and magazine), the kept total, the burst and the
// count kept under unlimited ammunition. The chamber is taken again from the total on loading.
TEST_F(factory_fixture, theSavedStateKeepsTheCountsTheBurstAndTheFlagsAndTakesTheChamberFromTheTotal) {
    const struct {
        const char* what;
        uint32_t magazine, chamber, chamber_capacity;
        uint32_t magazine_after, chamber_after;
    } cases[] = {
        {"as saved", 17, 1, 1, 17, 1},
        {"a magazine without a chambered round", 5, 0, 1, 4, 1},
        {"a chamberless weapon takes the saved chamber into the magazine", 10, 1, 0, 11, 0},
        {"empty", 0, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        two_entities ids(sc.box.get(), sc.holder.get());
        sc.w->magazine = int32_t(c.magazine);
        sc.w->bullets_in_burrel = uint8_t(c.chamber);
        sc.w->set_state_flags(0xA5); // fire request, settle mark, clip out, keep one cartridge
        sc.w->queue_size = 3;
        sc.w->shot_num = 2;
        sc.w->next_queue_time = 5000;
        sc.w->start_pos = vec3f{1.0f, 2.0f, 3.0f};
        sc.w->start_dir = vec3f{0.0f, 1.0f, 0.0f};
        sc.w->start_right = vec3f{0.0f, 0.0f, -1.0f};
        sc.w->buff_ammo_total = 77;
        sc.w->unlim_ammo_real = 12;
        sc.w->ammo_link.set(sc.box.get());
        const storage_ref st = firearm_state(*sc.w);
        firearm_scene back;
        ASSERT_TRUE(back.ready());
        back.desc.max_bullets_in_burrel = uint8_t(c.chamber_capacity);
        back.w->next_queue_time = 9000;
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(back.w->load_state(*r, 1)) << c.what;
        EXPECT_EQ(uint32_t(back.w->magazine), c.magazine_after) << c.what;
        EXPECT_EQ(back.w->bullets_in_burrel, c.chamber_after) << c.what;
        EXPECT_EQ(back.w->state_flags(), 0xA5) << c.what;
        EXPECT_EQ(back.w->fire_request, 1) << c.what << ": in mid-burst";
        EXPECT_EQ(back.w->keep_one_cartridge, 1) << c.what;
        EXPECT_EQ(back.w->queue_size, 3u) << c.what;
        EXPECT_EQ(back.w->shot_num, 2u) << c.what;
        EXPECT_EQ(back.w->next_queue_time, 0u) << c.what << ": the pause is not kept";
        EXPECT_EQ(back.w->start_pos.y, 2.0f) << c.what;
        EXPECT_EQ(back.w->start_dir.y, 1.0f) << c.what;
        EXPECT_EQ(back.w->start_right.z, -1.0f) << c.what;
        EXPECT_EQ(back.w->buff_ammo_total, 77u) << c.what;
        EXPECT_EQ(back.w->unlim_ammo_real, 12) << c.what;
        EXPECT_EQ(back.w->feeding_box(), sc.reserve) << c.what;
    }
}

// A game saved in mid-reload still brings the reload's rounds once its motion reaches them; one
// saved at rest has no reload waiting.
TEST_F(factory_fixture, aGameSavedInMidReloadStillBringsTheReloadsRounds) {
    for (const uint8_t state :
         {uint8_t(weapon_state::e_reload), uint8_t(weapon_state::e_reload_empty), uint8_t(0)}) {
        firearm_scene sc(true, "PLAYER");
        ASSERT_TRUE(sc.ready());
        two_entities ids(sc.box.get(), sc.holder.get());
        sc.w->fsm.state = state;
        sc.w->set_loaded(4, false);
        const storage_ref st = firearm_state(*sc.w);
        firearm_scene back(true, "PLAYER");
        ASSERT_TRUE(back.ready());
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(back.w->load_state(*r, 1)) << int(state);
        ASSERT_EQ(back.w->fsm.state, state);
        back.reserve->set_count(40);
        back.w->finish_reload();
        const bool reloading = state != 0;
        EXPECT_EQ(back.w->get_loaded(true), reloading ? 31u : 4u) << int(state);
        EXPECT_EQ(back.reserve->get_count(), reloading ? 13u : 40u) << int(state);
    }
}

// Hand-written states: a chamber round beside a total of 0 was never fed, and a feeding id that
// names no box, or nothing, leaves the weapon without one.
TEST_F(factory_fixture, aSavedStateLoadsAnUnfedChamberEmptyAndKeepsOnlyABoxAsItsFeed) {
    const struct {
        const char* what;
        uint16_t box_id;
        uint8_t chamber;
        uint32_t loaded;
        bool fed;
        uint32_t magazine_after, chamber_after;
    } cases[] = {
        {"a chamber round without a total", 1, 1, 0, true, 0, 0},
        {"no feeding box", 0xFFFF, 1, 31, false, 30, 1},
        {"an id that names the holder", 2, 0, 10, false, 9, 1},
        {"an id that names nothing", 40, 0, 10, false, 9, 1},
    };
    for (const auto& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        two_entities ids(sc.box.get(), sc.holder.get());
        storage_ref st(memory_writer::create());
        {
            // The weapon's own part as the weapon writes it; then this layer's by hand.
            ref_ptr<archive_stream> a = archive_writer_create(st.get(), archive_stream::flag_keyed);
            sc.w->weapon::save_state(*a);
            uint8_t flags = 0;
            uint16_t id = c.box_id;
            uint8_t chamber = c.chamber;
            vec3f v{0.0f, 0.0f, 1.0f};
            uint32_t loaded = c.loaded, zero = 0, unlim = 0xFFFFFFFFu;
            io(*a, "flags0", io_bits8(flags));
            io(*a, "_ammo", id);
            io(*a, "_bullets_in_burrel", chamber);
            io(*a, "_start_pos", v);
            io(*a, "_start_dir", v);
            io(*a, "_start_right", v);
            io(*a, "_ammo_loaded", loaded);
            io(*a, "_buff_ammo_total", zero);
            io(*a, "_queue_size", zero);
            io(*a, "_shot_num", zero);
            io(*a, "_unlim_ammo_real", unlim);
            // The rifle's kind of rounds: normal, no launcher exchange.
            uint8_t kind = 0;
            bool exchange = false;
            io(*a, "_golden_ammo", kind);
            io(*a, "_is_noob_special_reload", exchange);
            a->finish();
        }
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(sc.w->load_state(*r, 1)) << c.what;
        EXPECT_EQ(uint32_t(sc.w->magazine), c.magazine_after) << c.what;
        EXPECT_EQ(sc.w->bullets_in_burrel, c.chamber_after) << c.what;
        EXPECT_EQ(sc.w->feeding_box() != nullptr, c.fed) << c.what;
        EXPECT_EQ(sc.w->unlim_ammo_real, -1) << c.what;
    }
    // A cut state fails.
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    const storage_ref st = firearm_state(*sc.w);
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length() - 3);
    EXPECT_FALSE(sc.w->load_state(*r, 1));
}

storage_ref firearm_config(weapon_magazined_base& w) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> a = archive_writer_create(st.get(), archive_stream::flag_keyed);
    w.save_magazined_config(*a);
    a->finish();
    return st;
}

// The firearm's configuration names the attachments fitted and the chamber's round: the
// under-barrel launcher wins over the shotgun, a chamber beyond its capacity is cut, and what is
// written reads back the same; the placement's count fills the magazine alone.
TEST_F(factory_fixture, theConfigurationKeepsTheAttachmentsAndTheChamberWithinItsCapacity) {
    const struct {
        const char* what;
        std::vector<uint32_t> fitted; // attachment ids
        uint8_t chamber, chamber_capacity;
        uint64_t bits_after;
        uint8_t chamber_after;
    } cases[] = {
        {"none", {}, 0, 1, 0, 0},
        {"the launcher and the shotgun", {12, 13}, 1, 1, uint64_t(1) << 15, 1},
        {"the shotgun alone", {13}, 1, 1, uint64_t(1) << 16, 1},
        {"scope and pivot", {0, 4}, 0, 1, 0x41, 0},
        {"more chambered than the chamber holds", {}, 5, 1, 0, 1},
        {"a chamberless weapon", {}, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.w->attachment_bits = 0;
        for (uint32_t id : c.fitted)
            sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(id);
        sc.w->bullets_in_burrel = c.chamber;
        const storage_ref st = firearm_config(*sc.w);
        firearm_scene back;
        ASSERT_TRUE(back.ready());
        back.desc.max_bullets_in_burrel = c.chamber_capacity;
        back.w->config_u32[0] = 12; // the placement's count, read before
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(back.w->load_magazined_config(*r)) << c.what;
        EXPECT_EQ(back.w->attachment_bits, c.bits_after) << c.what;
        EXPECT_EQ(back.w->bullets_in_burrel, c.chamber_after) << c.what;
        EXPECT_EQ(back.w->magazine, 12) << c.what;
        EXPECT_EQ(back.w->noobe_gun_attached(), c.bits_after == uint64_t(1) << 16) << c.what;
        // Written again, the same configuration.
        const storage_ref again = firearm_config(*back.w);
        if (c.chamber <= c.chamber_capacity && c.fitted.size() < 2) {
            ASSERT_EQ(again->content_length(), st->content_length()) << c.what;
            EXPECT_EQ(std::memcmp(again->bytes(), st->bytes(), st->content_length()), 0) << c.what;
        }
    }
    // A cut configuration fails.
    {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        const storage_ref st = firearm_config(*sc.w);
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length() - 2);
        EXPECT_FALSE(sc.w->load_magazined_config(*r));
    }
    // Ids outside the table have no bit; id 25 is bit 1.6, 34 bit 4.4.
    EXPECT_EQ(weapon_magazined_base::attachment_mask(35), 0u);
    EXPECT_EQ(weapon_magazined_base::attachment_mask(25), uint64_t(1) << 14);
    EXPECT_EQ(weapon_magazined_base::attachment_mask(34), uint64_t(1) << 36);
}

// A whole firearm configuration written and read back is the same configuration, byte for byte:
// every layer reads the keys its writer wrote, and the magazine's count is the one it holds now,
// not the placement's.
TEST_F(factory_fixture, aWholeFirearmConfigurationReadsBackAsItWasWritten) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.w->ignore_difficulty = true;
    sc.w->config_u32[0] = 5; // placed with 5, then reloaded
    sc.w->set_loaded(18, true);
    sc.w->attachment_bits =
        weapon_magazined_base::attachment_mask(0) | weapon_magazined_base::attachment_mask(4);
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> a = archive_writer_create(st.get(), archive_stream::flag_keyed);
        sc.w->save_config(*a);
        a->finish();
    }
    firearm_scene back;
    ASSERT_TRUE(back.ready());
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    EXPECT_TRUE(back.w->load_config(*r, 5));
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_TRUE(back.w->ignore_difficulty);
    EXPECT_EQ(back.w->attachment_bits, sc.w->attachment_bits);
    EXPECT_EQ(back.w->get_loaded(true), 18u);
    storage_ref again(memory_writer::create());
    {
        ref_ptr<archive_stream> a = archive_writer_create(again.get(), archive_stream::flag_keyed);
        back.w->save_config(*a);
        a->finish();
    }
    ASSERT_EQ(again->content_length(), st->content_length());
    EXPECT_EQ(std::memcmp(again->bytes(), st->bytes(), st->content_length()), 0);
}

// A player who picks a firearm up gets its spare rounds in network play only, up to what may be
// carried beside the weapon's own rounds; a weapon holding more than that takes the box down, to
// nothing at worst, and gives back the rest itself (the rest reckoned signed, never wrapped).
TEST_F(factory_fixture, aPickedUpFirearmHandsItsSpareRoundsOverWithinWhatThePlayerMayCarry) {
    const struct {
        const char* what;
        uint8_t network;
        uint32_t box, spare;
        int32_t over; // the weapon's rounds above the limit (negative: below it)
        int64_t box_change, loaded_change;
    } cases[] = {
        {"single player: the spare rounds stay out", 0, 40, 50, -20, 0, 0},
        {"network play: the spare rounds within the room", 1, 40, 5, -20, 5, 0},
        {"network play: the room caps the spare rounds", 1, 40, 50, -20, 20, 0},
        {"above the limit: the box gives up the difference", 0, 20, 0, 7, -7, 0},
        {"far above it: the box empties and the weapon gives the rest", 0, 3, 0, 7, -3, -4},
    };
    const uint8_t saved_network = g_engine.network;
    for (const auto& c : cases) {
        firearm_scene sc(true, "PLAYER");
        ASSERT_TRUE(sc.ready()) << c.what;
        human* h = uobject_cast<human>(sc.holder.get());
        inventory* inv = h ? h->get_inventory() : nullptr;
        ASSERT_TRUE(inv && inv->is_player_inventory()) << c.what;
        sc.reserve->set_count(c.box);
        ASSERT_EQ(sc.reserve->get_count(), c.box) << c.what;
        const int64_t limit = int64_t(c.box) + inv->room_for(sc.reserve).count;
        const int64_t loaded = limit + c.over;
        ASSERT_GE(loaded, 1) << c.what;
        sc.w->set_loaded(uint32_t(loaded), true);
        sc.w->config_u32[2] = c.spare;
        g_engine.network = c.network;
        sc.w->give_ammo_to(sc.holder.get(), false);
        g_engine.network = saved_network;
        EXPECT_EQ(int64_t(sc.reserve->get_count()) - int64_t(c.box), c.box_change) << c.what;
        EXPECT_EQ(int64_t(sc.w->get_loaded(true)) - loaded, c.loaded_change) << c.what;
        EXPECT_EQ(sc.w->config_u32[2], 0u) << c.what << ": the spare rounds are handed over once";
    }
    // An NPC takes nothing from a weapon it picks up.
    firearm_scene npc;
    ASSERT_TRUE(npc.ready());
    npc.reserve->set_count(4);
    npc.w->config_u32[2] = 9;
    npc.w->give_ammo_to(npc.holder.get(), false);
    EXPECT_EQ(npc.reserve->get_count(), 4u);
    EXPECT_EQ(npc.w->config_u32[2], 9u);
}

// The wait before the next shot runs out at rest, aimed, reloading, drawn or put away and stops
// at 0 there, so a long frame before a pull lets one shot out, not several; elsewhere it waits.
TEST_F(factory_fixture, theShotWaitStopsAtZeroAtRestSoALongFrameLetsOneShotOut) {
    const struct {
        uint8_t state;
        float after;
    } cases[] = {{0, 0.0f}, {3, 0.0f}, {9, 0.0f}, {12, 0.0f}, {13, 0.0f}, {14, 0.01f}, {1, 0.01f}};
    for (const auto& c : cases) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.w->fsm.item_fsm::switch_state(c.state, 1);
        sc.w->shot_timer = 0.01f;
        sc.w->update_post(500);
        EXPECT_EQ(sc.w->shot_timer, c.after) << int(c.state);
    }
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.w->set_loaded(31, true);
    sc.w->shot_timer = 0.01f;
    sc.w->fsm.item_fsm::switch_state(0, 1);
    sc.w->update_post(500);
    sc.w->fire_held = 1;
    sc.w->fsm.item_fsm::switch_state(5, 1);
    sc.w->fsm.set_target_state(5);
    sc.w->update_post(16);
    EXPECT_EQ(sc.bullets(), 1u) << "one shot at the pull after the long frame";
}

// A remote player's weapon is kept full by the burst: it fires on with nothing loaded here.
TEST_F(factory_fixture, aRemotePlayersWeaponNeverRunsDry) {
    const uint8_t saved_network = g_engine.network;
    g_engine.network = 1;
    {
        firearm_scene sc(false, "PLAYER");
        ASSERT_TRUE(sc.ready());
        ASSERT_TRUE(sc.w->holder_is_remote_player());
        sc.w->set_loaded(0, true);
        sc.w->fire_held = 1;
        sc.w->fsm.item_fsm::switch_state(5, 1);
        sc.w->fsm.set_target_state(5);
        EXPECT_TRUE(sc.w->can_shoot_now()) << "empty, yet the network decides";
        sc.w->update_post(16);
        EXPECT_EQ(sc.bullets(), 1u);
        EXPECT_EQ(sc.w->get_loaded(true), 29u)
            << "filled to the magazine's capacity with its chamber, one shot spent";
    }
    g_engine.network = saved_network;
    firearm_scene sc(true, "PLAYER");
    ASSERT_TRUE(sc.ready());
    EXPECT_FALSE(sc.w->holder_is_remote_player()) << "the level's own player";
}

} // namespace

// The first-person reload motion's events act by the description's names: "shells_reload" shows
// what the box will bring and leaves it, "finish_reload" moves the rounds once a reload, "clip_out"
// hands the magazine back only to a class that takes it out, "clip_in" puts it in again; an event
// of another name, or one the description leaves unnamed, changes nothing.
TEST_F(factory_fixture, theReloadMotionsEventsMoveTheRoundsByTheirNames) {
    const struct {
        const char* what;
        bool need_clip_out;
        std::vector<const char*> events;
        uint32_t magazine, chamber, box;
        uint8_t clip_out;
        bool pending;
    } cases[] = {
        {"the finish moves the rounds once", false, {"finish_reload", "finish_reload"}, 29, 1, 15, 0, false},
        {"the shells only preview", false, {"shells_reload"}, 5, 0, 40, 0, true},
        {"no clip out for a class that keeps its magazine", false, {"clip_out"}, 5, 0, 40, 0, true},
        {"the clip out hands the magazine back", true, {"clip_out"}, 0, 0, 45, 1, true},
        {"out, in and the finish", true, {"clip_out", "clip_in", "finish_reload"}, 29, 1, 15, 0, false},
        {"other names", true, {"bolt", "reload_done", ""}, 5, 0, 40, 0, true},
    };
    for (const auto& c : cases) {
        firearm_scene sc(true, "PLAYER");
        ASSERT_TRUE(sc.ready()) << c.what;
        human* h = uobject_cast<human>(sc.holder.get());
        inventory* inv = h ? h->get_inventory() : nullptr;
        ASSERT_TRUE(inv) << c.what;
        using section = weapon_magazined_section;
        sc.desc.need_clip_out = c.need_clip_out;
        for (const auto& [e, name] : {std::pair{section::ev_clip_out, "clip_out"},
                                      {section::ev_shells_reload, "shells_reload"},
                                      {section::ev_clip_in, "clip_in"},
                                      {section::ev_finish_reload, "finish_reload"}})
            sc.desc.reload_events[e] = str_shared(name);
        // The box carries up to 200 rounds while the case runs: room for the magazine handed
        // back (the class's record is the fixture's own).
        ASSERT_NE(sc.reserve->item_params, nullptr) << c.what;
        uint32_t& carried = const_cast<inventory_item_section*>(sc.reserve->item_params)->slot_max_num;
        const uint32_t carried_before = carried;
        carried = 200;
        sc.reserve->set_count(40);
        ASSERT_GE(inv->room_for(sc.reserve).count, 5u) << c.what << ": room for the handed-back magazine";
        sc.w->set_loaded(5, false);
        sc.w->reload_pending = 1;
        for (const char* e : c.events)
            sc.w->on_hud_motion_event(str_shared(e), 0.5f);
        EXPECT_EQ(uint32_t(sc.w->magazine), c.magazine) << c.what;
        EXPECT_EQ(sc.w->bullets_in_burrel, c.chamber) << c.what;
        EXPECT_EQ(sc.reserve->get_count(), c.box) << c.what;
        EXPECT_EQ(sc.w->clip_out, c.clip_out) << c.what;
        EXPECT_EQ(sc.w->reload_pending != 0, c.pending) << c.what;
        carried = carried_before;
    }
}

// The preview counts what the box can bring up to the magazine's size, and unlimited rounds fill
// it; the counts and the box stay.
TEST_F(factory_fixture, theReloadPreviewCountsWhatTheBoxWillBringAndLeavesIt) {
    const struct {
        uint32_t magazine, box;
        bool unlimited;
        uint32_t shown;
    } cases[] = {{5, 100, false, 30}, {5, 12, false, 17}, {5, 0, true, 30}, {30, 4, false, 30}};
    for (const auto& c : cases) {
        firearm_scene sc(true);
        ASSERT_TRUE(sc.ready());
        sc.w->unlimited_ammo = c.unlimited;
        sc.w->set_loaded(c.magazine, false);
        sc.reserve->set_count(c.box);
        EXPECT_EQ(sc.w->preview_refill(), c.shown) << c.magazine << " from " << c.box;
        EXPECT_EQ(uint32_t(sc.w->magazine), c.magazine);
        EXPECT_EQ(sc.reserve->get_count(), c.box);
    }
}

namespace {

// A firearm's own values with every row away from its default, sounds aside (they need the
// sound library).
weapon_magazined_section filled_section(uint8_t chamber) {
    weapon_magazined_section s;
    s.auto_reload = true;
    s.need_clip_out = true;
    s.delay_soft_destroy = 7000;
    s.ammo_key = crc32("ammo_545", 8);
    s.default_bullet.k_power = 0.45f;
    s.default_bullet.k_speed = 715.0f;
    s.max_bullets_in_burrel = chamber;
    s.snd_shoot_ai_type = 3;
    s.track_shot_weight = 0.5f;
    s.track_shot_weight_surv = 2.0f;
    for (uint32_t i = 0; i < weapon_magazined_section::motion_count; ++i)
        s.motions[i].build(str_shared(weapon_magazined_section::motion_keys[i]), nullptr);
    s.anim_mainspring_name = str_shared("spring");
    anim_variants* hands = s.left_hand_stuff.emplace_back();
    hands->id = 4;
    hands->records.emplace_back()->build(str_shared("anim_lh_idle"), nullptr);
    s.weapon_items_spawner.push_back(0xd9fff8d4u);
    s.weapon_items_spawner.push_back(17);
    s.mag_size = 30;
    s.reload_events[weapon_magazined_section::ev_clip_out] = str_shared("clip_out");
    s.reload_special_interval = 500;
    s.shot_weight = 0.75f;
    s.bone_part_clip = str_shared("clip");
    s.bone_patron_prefix = str_shared("patron_");
    s.s_bone_format = str_shared("%s%d");
    return s;
}

std::vector<uint8_t> written(const weapon_magazined_section& s, uint8_t flags) {
    return test_support::archive_bytes(flags,
                                       [&](archive_stream& w) { weapon_magazined_section::save(s, w); });
}

} // namespace

// The firearm's own values travel whole: written and read back (keyed and plain) they write the
// same bytes again, and the motions, the left-hand sets and the spawner's keys come back.
TEST(magazined_desc, aWrittenRecordReadsBackAsItWasInBothForms) {
    for (const uint8_t chamber : {uint8_t(1), uint8_t(0)}) {
        const weapon_magazined_section s = filled_section(chamber);
        for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
            const test_support::log_recorder log;
            const std::vector<uint8_t> bytes = written(s, flags);
            ASSERT_FALSE(bytes.empty());
            weapon_magazined_section back;
            param_reader r(test_support::archive_reader(bytes), "rifle");
            weapon_magazined_section::load(back, r, weapon_magazined_section::ammo_key_version);
            EXPECT_TRUE(r.ok()) << "chamber " << int(chamber) << " stopped at " << (r.stopped_at() ?: "");
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
            EXPECT_EQ(written(back, flags), bytes) << "chamber " << int(chamber) << " flags " << int(flags);
            EXPECT_EQ(back.ammo_key, s.ammo_key);
            EXPECT_FLOAT_EQ(back.default_bullet.k_speed, 715.0f);
            EXPECT_FLOAT_EQ(back.track_shot_weight_surv, 2.0f);
            EXPECT_EQ(back.motions[weapon_magazined_section::m_shoot].base, str_shared("anim_shoot"));
            // Without a chamber the record holds no reload from empty: it is the reload's.
            EXPECT_EQ(back.motions[weapon_magazined_section::m_reload_empty].base,
                      str_shared(chamber ? "anim_reload_empty" : "anim_reload"));
            ASSERT_EQ(back.left_hand_stuff.size(), 1u);
            EXPECT_EQ(back.left_hand_stuff[0].id, 4u);
            ASSERT_EQ(back.left_hand_stuff[0].records.size(), 1u);
            EXPECT_EQ(back.left_hand_stuff[0].records[0].base, str_shared("anim_lh_idle"));
            ASSERT_EQ(back.weapon_items_spawner.size(), 2u);
            EXPECT_EQ(back.weapon_items_spawner[1], 17u);
            EXPECT_EQ(back.mag_size, 30u);
            EXPECT_EQ(back.s_bone_format, str_shared("%s%d"));
        }
    }
    // The chamberless record is shorter by exactly the reload-from-empty motion's value.
    EXPECT_LT(written(filled_section(0), 0).size(), written(filled_section(1), 0).size());
}

// Older records name the default ammunition's class, newer ones store its key; both read to the
// same key, and the writer always stores the key.
TEST(magazined_desc, theAmmunitionClassByNameOrByKeyGivesOneKey) {
    const std::vector<uint8_t> by_name = test_support::archive_bytes(0, [](archive_stream& w) {
        w.write_bool(0, "auto_reload", false);
        w.write_bool(0, "need_clip_out", false);
        w.write_bool(0, "auto_spawn_ammo", false);
        w.write_u32(0, "delay_soft_destroy", 0);
        w.write_stringz(0, "ammo_class", "ammo_545");
    });
    const test_support::log_recorder log;
    weapon_magazined_section old_form;
    param_reader r(test_support::archive_reader(by_name), "rifle");
    weapon_magazined_section::load(old_form, r, weapon_magazined_section::ammo_key_version - 1);
    EXPECT_EQ(old_form.ammo_key, crc32("ammo_545", 8));
    weapon_magazined_section s = filled_section(1);
    s.ammo_key = old_form.ammo_key;
    weapon_magazined_section new_form;
    const std::vector<uint8_t> by_key = written(s, 0);
    param_reader r2(test_support::archive_reader(by_key), "rifle");
    weapon_magazined_section::load(new_form, r2, weapon_magazined_section::ammo_key_version);
    EXPECT_EQ(new_form.ammo_key, old_form.ammo_key);
    EXPECT_EQ(new_form.default_bullet.ammo_key, old_form.ammo_key);
}

// The motions, the spring and the left-hand sets are found on the first-person model that plays
// them; what it lacks is none.
TEST(magazined_desc, theMotionsAreFoundOnTheModelAndWhatItLacksIsNone) {
    cartridge_model model;
    weapon_magazined_section s = filled_section(1);
    weapon_magazined_section::bind_model(s, model.m, "rifle");
    EXPECT_EQ(s.anim_mainspring_pos, 0xFFFF) << "the model has no spring motion";
    EXPECT_EQ(s.motions[weapon_magazined_section::m_reload].id_count, 0u);
    EXPECT_EQ(s.motions[weapon_magazined_section::m_reload].base, str_shared("anim_reload"))
        << "the name stays for the weapon to play";
    EXPECT_EQ(s.patron_bones[0], 1u);
}

// The first-person model's firearm values: written and read back equal; the packed font colour
// keeps its four components; an empty reload-from-empty track is the reload's; the points are
// found on the model by their kind.
TEST(magazined_hud_desc, aWrittenDescriptionReadsBackAndAnEmptyTrackFromEmptyIsTheReloads) {
    magazined_hud_desc d;
    d.aim_idle_camera_track = str_shared("aim_track");
    d.aim_track_accrue = 2.0f;
    d.reload_camera_track = str_shared("reload_track");
    d.rangefinder_available = true;
    d.rangefinder_position = vec2f{0.25f, 0.75f};
    d.rangefinder_font_color = 0x80FF1020u;
    d.textures[5] = str_shared("flame_bump");
    d.point_names[magazined_hud_desc::p_bone_clip] = str_shared("patron_3");
    d.point_names[magazined_hud_desc::p_fire_bone_shotgun] = str_shared("no_such_point");
    for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& w) { EXPECT_TRUE(d.io(w)); });
        static std::vector<std::string> precached;
        precached.clear();
        magazined_hud_desc back;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(back.io(*r, [](const char* n) { precached.emplace_back(n); })) << int(flags);
        EXPECT_EQ(precached, (std::vector<std::string>{"aim_track", "reload_track"}))
            << "empty names ask for no track";
        EXPECT_EQ(back.reload_track(true), str_shared("reload_track"));
        EXPECT_EQ(back.rangefinder_font_color, 0x80FF1020u);
        EXPECT_FLOAT_EQ(back.rangefinder_position.y, 0.75f);
        EXPECT_EQ(back.textures[5], str_shared("flame_bump"));
        EXPECT_EQ(back.bomb_suffix, str_shared("_bomb"));
        EXPECT_EQ(test_support::archive_bytes(flags, [&](archive_stream& w) { back.io(w); }), bytes)
            << "the track taken from the reload's is written back empty";
        // A track of its own stays its own.
        back.reload_empty_camera_track = str_shared("empty_track");
        magazined_hud_desc again;
        const std::vector<uint8_t> own =
            test_support::archive_bytes(flags, [&](archive_stream& w) { back.io(w); });
        ASSERT_TRUE(again.io(*test_support::archive_reader(own)));
        EXPECT_EQ(again.reload_track(true), str_shared("empty_track"));
        // Cut short: the reader fails.
        magazined_hud_desc cut;
        const std::vector<uint8_t> half(bytes.begin(), bytes.begin() + bytes.size() / 2);
        EXPECT_FALSE(cut.io(*test_support::archive_reader(half))) << int(flags);
    }
    cartridge_model model;
    d.bind(model.m);
    EXPECT_EQ(d.points[magazined_hud_desc::p_bone_clip], 4u);
    EXPECT_EQ(d.points[magazined_hud_desc::p_fire_bone_shotgun], 0xFFFF);
    EXPECT_EQ(d.points[magazined_hud_desc::p_anim_bolt_shoot], 0xFFFF);
}

// A list of attachment ids answers at its first fitted id, with that id's bit; ids outside the
// table are never fitted.
TEST_F(factory_fixture, anyOfAListOfAttachmentsAnswersAtTheFirstFittedOneWithItsBit) {
    entity_box gun{create_entity(make_clsid("WEAPON_AK_74"))};
    weapon_magazined_base* w = gun ? uobject_cast<weapon_magazined_base>(gun.get()) : nullptr;
    ASSERT_NE(w, nullptr);
    w->attachment_bits =
        weapon_magazined_base::attachment_mask(2) | weapon_magazined_base::attachment_mask(3);
    const struct {
        std::vector<uint16_t> ids;
        bool any;
        uint64_t mask;
    } cases[] = {
        {{}, false, 0},
        {{0, 1}, false, 0},
        {{3, 2}, true, 4096},
        {{0, 2, 3}, true, 256},
        {{35, 0xFFFF, 3}, true, 4096},
    };
    for (const auto& c : cases) {
        uint64_t mask = 77;
        EXPECT_EQ(w->has_any_attachment(c.ids.data(), uint32_t(c.ids.size()), &mask), c.any) << c.ids.size();
        EXPECT_EQ(mask, c.mask) << c.ids.size();
    }
    EXPECT_EQ(weapon_magazined_base::attachment_mask(0), 1u);
    EXPECT_EQ(weapon_magazined_base::attachment_mask(1), 2u);
}

namespace {

// The counts a pull takes on its shared names and references: one per bullet, back when they go.
TEST_F(factory_fixture, aPullsBulletsHoldOneCountEachOnTheNamesAndTheShootersAndGiveThemBack) {
    for (int32_t pellets : {1, 8, 20}) {
        firearm_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.w->loaded_ammo.buck_shot = pellets;
        sc.w->loaded_ammo.bullet_particles = str_shared("weapons\\pellet_trail");
        sc.w->loaded_ammo.impact_particles = str_shared("weapons\\pellet_impact");
        const weak_ref self = sc.w->get_self_ref();
        weak_ref holder;
        holder.set_object(sc.holder.get());
        const auto counts = [&] {
            return std::vector<int32_t>{sc.w->loaded_ammo.bullet_particles.entry()->count.load(),
                                        sc.w->loaded_ammo.impact_particles.entry()->count.load(),
                                        self.cell()->count.load(), holder.cell()->count.load()};
        };
        const std::vector<int32_t> before = counts();
        sc.w->set_loaded(31, true);
        sc.w->fire(vec3f{0, 1, 0}, vec3f{0, 0, 1}, vec3f{1, 0, 0}, 0);
        ASSERT_EQ(sc.bullets(), uint32_t(pellets));
        const std::vector<int32_t> flying = counts();
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(flying[i], before[i] + pellets) << pellets << " pellets, reference " << i;
        for (uint32_t i = 0; i < sc.bullets(); ++i) {
            const fired_bullet f = sc.level->bullets.fired(i);
            EXPECT_EQ(f.weapon.get<uobject>(), sc.gun.get()) << i;
            EXPECT_EQ(f.initiator.get<uobject>(), sc.holder.get()) << i;
        }
        sc.level->bullets.clear();
        EXPECT_EQ(counts(), before) << pellets << " pellets";
    }
}

// The magazine spring stands at its motion's start with a full magazine, at its end when empty.
TEST(magazine_spring, theSpringMotionStandsWhereTheCountPutsIt) {
    const struct {
        uint32_t capacity, count;
        float at; // of a 2 s motion
    } cases[] = {
        {30, 30, 0.0f},
        {30, 40, 0.0f},
        {30, 29, 2.0f / 29.0f},
        {30, 1, 2.0f},
        {30, 0, 2.0f}, // one step further would leave the motion: it stays at its end
        {6, 3, 2.0f * 3.0f / 5.0f},
        {1, 0, 0.0f}, // a one-round magazine has no way to go
    };
    for (const auto& c : cases)
        EXPECT_NEAR(weapon_magazined_base::spring_time(2.0f, c.capacity, c.count), c.at, 1e-5f)
            << c.capacity << "/" << c.count;
}

// An attachment with answers of its own for the rifle's class.
struct voiced_item : weapon_item {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // Casts as a weapon item, as the factory's classes do.
    const uobject_type& type_record() const override { return uobject_type_of<weapon_item>(); }
    const sound_ref* sound = nullptr;
    bool passive = true, no_echo = false;
    uint32_t ai = 0xFFFFFFFFu;
    float factor = -1.0f, survival_factor = -1.0f;
    bool is_passive() const override { return passive; }
    const sound_ref* action_sound_for(uint32_t, uint32_t) const override { return sound; }
    bool suppresses_echo(uint32_t) const override { return no_echo; }
    uint32_t shoot_ai_type_for(uint32_t) const override { return ai; }
    float weight_factor(weight_kind, bool survival) const override {
        return survival ? survival_factor : factor;
    }
};

TEST_F(factory_fixture, attachedItemsGiveTheirSoundsAiTypeAndWeightsOverTheDescriptions) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.desc.snd_shoot_ai_type = 3;
    sc.desc.shot_weight = 0.5f;
    sc.desc.aim_shot_weight = 0.25f;
    sc.desc.track_shot_weight = 2.0f;
    const sound_ref* own_shot = sc.w->action_sound_record(1);
    ASSERT_EQ(own_shot, &sc.desc.action_sounds[1]) << "no item: the description's";
    EXPECT_EQ(sc.w->shoot_ai_type(), 3u);
    EXPECT_FLOAT_EQ(sc.w->shot_weight(), 0.5f);
    EXPECT_FLOAT_EQ(sc.w->track_shot_weight(), 2.0f);

    sound_ref a, b;
    entity_box first{game_new<voiced_item>(16)}, second{game_new<voiced_item>(16)};
    auto& p = static_cast<voiced_item&>(*first);
    auto& q = static_cast<voiced_item&>(*second);
    weak_ref to;
    to.set_object(sc.gun.get());
    first->set_parent(to, 0);
    second->set_parent(to, 0);
    ASSERT_EQ(sc.w->weapon_item_count(), 2u);
    ASSERT_EQ(sc.w->weapon_item_at(0), &p);

    // Items that give nothing leave the description's answers.
    EXPECT_EQ(sc.w->action_sound_record(1), own_shot);
    EXPECT_EQ(sc.w->shoot_ai_type(), 3u);
    EXPECT_FLOAT_EQ(sc.w->aim_shot_weight(), 0.25f);

    // The first passive answer is kept unless an active item answers; the echo goes silent when
    // an item before the answering one says so; actions items do not voice stay the description's.
    p.sound = &a;
    q.sound = &b;
    EXPECT_EQ(sc.w->action_sound_record(1), &a);
    q.passive = false;
    EXPECT_EQ(sc.w->action_sound_record(1), &b);
    EXPECT_EQ(sc.w->action_sound_record(4), &sc.desc.action_sounds[4]) << "the shell drop is the weapon's";
    p.no_echo = true;
    EXPECT_EQ(sc.w->action_sound_record(3), nullptr);
    p.no_echo = false;
    EXPECT_EQ(sc.w->action_sound_record(3), &b);

    // The last item with an AI type wins; negative factors are skipped.
    p.ai = 7;
    EXPECT_EQ(sc.w->shoot_ai_type(), 7u);
    q.ai = 9;
    EXPECT_EQ(sc.w->shoot_ai_type(), 9u);
    p.factor = 2.0f;
    q.factor = 0.5f;
    p.survival_factor = 10.0f; // only in survival mode
    EXPECT_FLOAT_EQ(sc.w->shot_weight(), 0.5f * 2.0f * 0.5f);
    q.factor = -1.0f;
    EXPECT_FLOAT_EQ(sc.w->track_shot_weight(), 2.0f * 2.0f);

    first->set_parent(weak_ref(), 0);
    second->set_parent(weak_ref(), 0);
}

// A WEAPON_ITEM record of the given key: the item keys, then (with own) its own record: priority
// and ids, the dispersion factors (base, min, max; the rest 1), the modifiers' elements and the
// aimed-shot weight factor.
struct item_own {
    const char* ids = "[ 0 ]";
    float base = 1.0f, min = 1.0f, max = 1.0f;
    std::string modifiers;
    float aim_weight = -1.0f;
    float power = 1.0f, fire_distance = 1.0f;
    const char* spring = "";
    // Particle and light keys, as the record holds them after the ids.
    std::string effects;
};
std::string weapon_item_record(const char* key, const item_own* own) {
    std::string t =
        std::string("record WEAPON_ITEM key \"") + key + "\" {\n" +
        "    version : u16 = 1\n    __edit : section {\n        caption : stringz = \"item\"\n    }\n"
        "    editable : bool = true\n    visible_for_ai : bool = false\n    block_ai_los : bool = false\n"
        "    accept_fast_explosion : bool = false\n    collideable : bool = true\n"
        "    usage_distance : fp32 = 1.5\n    slot : section {\n        control_inertion_factor : fp32 = 0\n"
        "        slot : u8 = 22\n        priority : u8 = 255\n        slot_max_num : u32 = 1\n"
        "        keepsakes_count : u32 = 0\n    }\n";
    for (int i = 1; i <= 6; ++i)
        t += "    p" + std::to_string(i) + "_fp32 : fp32 = 0\n";
    for (int i = 1; i <= 6; ++i)
        t += "    p" + std::to_string(i) + "_u32 : u32 = 0\n";
    if (own) {
        char v[256];
        t += std::string(
                 "    weapon_item_id : section {\n        priority : u8 = 3\n        id : u16_array = ") +
             own->ids + "\n    }\n" + own->effects;
        std::snprintf(v, sizeof v, "    dispersion_base : fp32 = %g\n", double(own->base));
        t += v;
        const char* ones[] = {"dispersion_base_surv",   "dispersion_aim",  "dispersion_aim_surv",
                              "dispersion_move_factor", "disp_rot_factor", "dispersion_lh",
                              "dispersion_inc"};
        for (const char* k : ones)
            t += std::string("    ") + k + " : fp32 = 1\n";
        std::snprintf(v, sizeof v, "    dispersion_min : fp32 = %g\n    dispersion_max : fp32 = %g\n",
                      double(own->min), double(own->max));
        t += v;
        t += "    dispersion_max_npc : fp32 = 1\n    dispersion_dec : fp32 = 1\n    bullet_start_disp : fp32 "
             "= 0\n"
             "    min_ammo_show : u32 = 0\n    num_shot_dispersed : u32 = 0\n    rpm : fp32 = 60\n";
        const char* blt[] = {
            "blt_power",          "blt_impulse",   "blt_power_falloff",     "blt_impulse_falloff",
            "blt_speed",          "blt_head_coef", "blt_fire_distance_min", "blt_fire_distance_max",
            "blt_fire_distance",  "blt_pierce",    "blt_tracer_scale_xy",   "blt_tracer_scale_z",
            "blt_tracer_min_dist"};
        for (const char* k : blt) {
            const float f = !std::strcmp(k, "blt_power")           ? own->power
                            : !std::strcmp(k, "blt_fire_distance") ? own->fire_distance
                                                                   : 1.0f;
            std::snprintf(v, sizeof v, "    %s : fp32 = %g\n", k, double(f));
            t += v;
        }
        t += "    blt_material : stringz = \"\"\n    blt_shoot_through : bool = false\n"
             "    camera_track_attack_arr : array \"rec_%04d\" {\n    }\n";
        t += "    modifiers : array \"rec_%04d\" {\n" + own->modifiers + "    }\n";
        const char* weights[] = {"track_shot_weight", "track_shot_weight_surv", "shot_weight",
                                 "shot_weight_surv"};
        for (const char* k : weights)
            t += std::string("    ") + k + " : fp32 = -1\n";
        std::snprintf(v, sizeof v, "    aim_shot_weight : fp32 = %g\n", double(own->aim_weight));
        t += v;
        t += "    aim_shot_weight_surv : fp32 = -1\n    magazine_size : u32 = 0\n    max_bullets_in_burrel : "
             "u8 = 0\n";
        const char* flags[] = {"update_bones", "not_for_sale",     "default_color",
                               "engine_mode",  "need_update_ssss", "need_lock_shoot"};
        for (const char* k : flags)
            t += std::string("    ") + k + " : bool = false\n";
        t += std::string("    anim_mainspring_pos : animation_str = \"") + own->spring +
             "\"\n    aim_track_accrue : fp32 = 0.25\n    aim_track_falloff : fp32 = 4\n";
    }
    return t + "}\n";
}
// One override record: its key name, the pressure drop, the offset and echo switches.
std::string sdata_element(const char* name, float pressure, bool offset, bool echo) {
    char t[1024];
    std::snprintf(
        t, sizeof t,
        "        {\n            weapon_sdata_key : stringz = \"%s\"\n"
        "            snd_shoot_ai_type : u32 = 4\n"
        "            aim_track_accrue : fp32 = -1\n            aim_track_falloff : fp32 = -1\n"
        "            pressure_shot_drop : fp32 = %g\n            pressure_overpump_drop : fp32 = -1\n"
        "            pressure_rotation_drop : fp32 = -1\n            track_barrel_spin_modifier : fp32 = -1\n"
        "            track_barrel_spin_max : fp32 = -1\n            spin_sens : fp32 = -1\n"
        "            speed_turn : fp32 = -1\n            heating_speed : fp32 = -1\n"
        "            after_shot_increase : fp32 = -1\n            need_doubletap_particles : bool = false\n"
        "            need_offset : bool = %s\n            need_echo : bool = %s\n"
        "            can_long_idle : bool = false\n        }\n",
        name, double(pressure), offset ? "true" : "false", echo ? "true" : "false");
    return t;
}
uint32_t key_of(const char* name) {
    return crc32(name, std::strlen(name));
}

// An attachment's record: its ids, priority and the host weapons' overrides, the first record of
// a key answering; a host without one and a plain item get the defaults.
TEST_F(factory_fixture, aWeaponItemReadsItsOwnRecordAndAnswersEachHostFromItsFirstOverride) {
    item_own full;
    full.spring = "spring_scoped";
    full.modifiers = sdata_element("k1", 0.0f, true, false) + sdata_element("k2", 2.5f, false, false) +
                     sdata_element("k1", 9.0f, false, true);
    item_own two_ids;
    two_ids.ids = "[ 1 2 ]";
    records.add(weapon_item_record("full", &full) + weapon_item_record("two_ids", &two_ids) +
                    weapon_item_record("plain", nullptr),
                true);
    entity_box a{create_entity(make_clsid("WEAPON_ITEM"), key_of("full"))};
    entity_box b{create_entity(make_clsid("WEAPON_ITEM"), key_of("two_ids"))};
    entity_box c{create_entity(make_clsid("WEAPON_ITEM"), key_of("plain"))};
    ASSERT_TRUE(a && b && c);
    const weapon_item& fi = *uobject_cast<weapon_item>(a.get());
    const weapon_item& ti = *uobject_cast<weapon_item>(b.get());
    const weapon_item& pi = *uobject_cast<weapon_item>(c.get());
    ASSERT_TRUE(fi.item_data() && ti.item_data() && pi.item_data());
    EXPECT_EQ(fi.item_data()->priority, 3);
    EXPECT_EQ(fi.item_data()->attachment_id(), 0);
    EXPECT_EQ(ti.item_data()->attachment_id(), 0xFFFF) << "two ids name no one attachment";
    EXPECT_EQ(pi.item_data()->attachment_id(), 0xFFFF) << "no ids";
    EXPECT_EQ(pi.item_data()->priority, 255);
    EXPECT_FALSE(pi.item_data()->has_shooting);
    EXPECT_STREQ(fi.spring_motion_name()->c_str(), "spring_scoped");
    EXPECT_TRUE(ti.spring_motion_name()->empty());
    EXPECT_EQ(fi.aim_track_accrue(), 0.25f);
    EXPECT_EQ(fi.aim_track_falloff(), 4.0f) << "the record read to its end";
    EXPECT_EQ(pi.aim_track_falloff(), 0.0f);
    ASSERT_EQ(fi.item_data()->modifiers.size(), 3u);

    const struct {
        const char* what;
        const weapon_item* item;
        const char* host;
        float pressure;
        bool offset, echo, long_idle;
        uint32_t ai;
    } cases[] = {
        {"the first k1 (a stored 0 stays)", &fi, "k1", 0.0f, true, false, false, 4},
        {"k2 from the second", &fi, "k2", 2.5f, false, false, false, 4},
        {"k3: no record", &fi, "k3", -1.0f, false, true, true, 0xFFFFFFFFu},
        {"a plain item", &pi, "k1", -1.0f, false, true, true, 0xFFFFFFFFu},
    };
    for (const auto& t : cases) {
        const uint32_t k = key_of(t.host);
        EXPECT_EQ(t.item->sdata_number(k, weapon_sdata::pressure_shot_drop), t.pressure) << t.what;
        EXPECT_EQ(t.item->sdata_number(k, weapon_sdata::heating_speed), -1.0f) << t.what;
        EXPECT_EQ(t.item->sdata_need_offset(k), t.offset) << t.what;
        EXPECT_EQ(t.item->sdata_need_echo(k), t.echo) << t.what;
        EXPECT_EQ(t.item->sdata_can_long_idle(k), t.long_idle) << t.what;
        EXPECT_EQ(t.item->sdata_snd_shoot_ai_type(k), t.ai) << t.what;
    }
}

// Two mounted items' particles and lights: the first that names a kind gives it, a light field
// the first item leaves unset comes from the next, and what no item names stays the rifle's.
TEST_F(factory_fixture, mountedItemsNameTheShotsParticlesAndLightFieldByField) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.params.particles.flame = str_shared("own_flame");
    sc.params.particles.flame_hud = str_shared("own_flame_hud");
    sc.params.particles.smoke = str_shared("own_smoke");
    sc.params.light.type = 1;
    sc.params.light.range = 4.0f;
    sc.params.light.time = 0.1f;
    sc.params.light.color = vec4f{1.0f, 0.5f, 0.25f, 1.0f};
    const auto particles = [](const char* flame_hud, const char* flame, const char* smoke_hud) {
        return std::string("    flame_particles_hud : particles, str_shared = \"") + flame_hud +
               "\"\n    flame_particles : particles, str_shared = \"" + flame +
               "\"\n    smoke_particles_hud : particles, str_shared = \"" + smoke_hud +
               "\"\n    smoke_particles : particles, str_shared = \"\"\n"
               "    shot_particles : particles, str_shared = \"\"\n";
    };
    const auto light = [](int type, float range, float time, const char* color) {
        char t[512];
        std::snprintf(
            t, sizeof t,
            "    light_type : u16 = %d\n    light_cone : fp32 = -1\n    light_proj : stringz = \"\"\n"
            "    light_color : color, vec4f = %s\n    light_range : fp32 = %g\n"
            "    light_var_color : fp32 = -1\n    light_var_range : fp32 = -1\n"
            "    light_time : fp32 = %g\n    light_coloranim : stringz = \"\"\n",
            type, color, double(range), double(time));
        return std::string(t);
    };
    item_own first, second;
    first.effects = particles("", "scope_flame", "") + light(0xFFFF, 9.0f, -1.0f, "-1 -1 -1 -1");
    second.effects = particles("", "stock_flame", "stock_smoke_hud") + light(3, 2.0f, 0.5f, "0 0.25 1 1");
    records.add(weapon_item_record("fx_first", &first) + weapon_item_record("fx_second", &second), true);
    entity_box a{create_entity(make_clsid("WEAPON_ITEM"), key_of("fx_first"))};
    entity_box b{create_entity(make_clsid("WEAPON_ITEM"), key_of("fx_second"))};
    ASSERT_TRUE(a && b);
    ASSERT_STREQ(uobject_cast<weapon_item>(a.get())->item_data()->particles.flame.c_str(), "scope_flame");

    EXPECT_STREQ(sc.w->shoot.flame_in_use(false).c_str(), "own_flame") << "no items: the rifle's";
    EXPECT_EQ(&sc.w->shoot.light_in_use().range, &sc.w->shot_light.range);
    EXPECT_EQ(sc.w->shoot.light_in_use().range, 4.0f);
    weak_ref to;
    to.set_object(sc.gun.get());
    a->set_parent(to, 0);
    b->set_parent(to, 0);
    ASSERT_EQ(sc.w->weapon_item_count(), 2u);
    struct name_case {
        const char* what;
        const str_shared& got;
        const char* expected;
    };
    const name_case names[] = {
        {"the first item's flame", sc.w->shoot.flame_in_use(false), "scope_flame"},
        {"no item's first-person flame: the rifle's own", sc.w->shoot.flame_in_use(true), "own_flame_hud"},
        {"the second item's first-person smoke", sc.w->shoot.smoke_in_use(true), "stock_smoke_hud"},
        {"no item's smoke: the rifle's", sc.w->shoot.smoke_in_use(false), "own_smoke"},
    };
    for (const name_case& c : names)
        EXPECT_STREQ(c.got.c_str(), c.expected) << c.what;
    const shot_light_params& l = sc.w->shoot.light_in_use();
    EXPECT_EQ(l.type, 3) << "the first leaves the type";
    EXPECT_EQ(l.range, 9.0f) << "the first item's range";
    EXPECT_EQ(l.time, 0.5f) << "the second item's time";
    EXPECT_EQ(l.color.y, 0.25f) << "the first's negative colour is none";
    EXPECT_EQ(l.var_color, sc.params.light.var_color) << "no item's: the rifle's";
    a->set_parent(weak_ref(), 0);
    b->set_parent(weak_ref(), 0);
    EXPECT_STREQ(sc.w->shoot.smoke_in_use(true).c_str(), "own_smoke") << "no first-person smoke: the smoke";
}

// A weapon item of another class's record (a fake attachment sharing a real one's block) that can
// be made the active one.
struct switchable_item : weapon_item {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    const uobject_type& type_record() const override { return uobject_type_of<weapon_item>(); }
    bool passive = true;
    bool is_passive() const override { return passive; }
};

// A silencer whose record names the rifle's key: the rifle shoots with the silencer's sound and
// AI type and loses its echo; a rifle of another key keeps its own.
TEST_F(factory_fixture, aSilencersRecordForTheRifleGivesItsShotSoundAndSilencesTheEcho) {
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    ASSERT_TRUE(sc.gun->params);
    const uint32_t rifle_key = sc.gun->params->key;
    item_own own;
    own.modifiers =
        std::string("        {\n            weapon_sdata_key : stringz = \"silenced_host\"\n"
                    "            snd_shot : sound = \"weapons\\\\ak74\\\\shoot_silenced\"\n"
                    "            snd_echo : sound = \"weapons\\\\ak74\\\\echo_silenced\"\n") +
        "            snd_shoot_ai_type : u32 = 2\n"
        "            aim_track_accrue : fp32 = -1\n            aim_track_falloff : fp32 = -1\n"
        "            pressure_shot_drop : fp32 = -1\n            pressure_overpump_drop : fp32 = -1\n"
        "            pressure_rotation_drop : fp32 = -1\n"
        "            track_barrel_spin_modifier : fp32 = -1\n"
        "            track_barrel_spin_max : fp32 = -1\n            spin_sens : fp32 = -1\n"
        "            speed_turn : fp32 = -1\n            heating_speed : fp32 = -1\n"
        "            after_shot_increase : fp32 = -1\n"
        "            need_doubletap_particles : bool = false\n"
        "            need_offset : bool = false\n            need_echo : bool = false\n"
        "            can_long_idle : bool = true\n        }\n";
    records.add(weapon_item_record("yard_silencer", &own), true);
    entity_box item{create_entity(make_clsid("WEAPON_ITEM"), key_of("yard_silencer"))};
    ASSERT_TRUE(item);
    const weapon_item& si = *uobject_cast<weapon_item>(item.get());
    ASSERT_TRUE(si.item_data());
    ASSERT_EQ(si.item_data()->modifiers.size(), 1u);
    const uint32_t silenced = key_of("silenced_host");
    EXPECT_STREQ(si.action_sound_for(1, silenced)->name.c_str(), "weapons\\ak74\\shoot_silenced");
    EXPECT_EQ(si.action_sound_for(8, silenced), nullptr) << "no reload sound of its own";
    EXPECT_EQ(si.action_sound_for(1, rifle_key == silenced ? 0u : rifle_key), nullptr);
    EXPECT_TRUE(si.suppresses_echo(silenced));
    EXPECT_FALSE(si.suppresses_echo(silenced + 1));
    EXPECT_EQ(si.shoot_ai_type_for(silenced), 2u);

    // On the rifle, which asks by its own static-data key (made the record's for the test).
    sc.desc.snd_shoot_ai_type = 7;
    weak_ref to;
    to.set_object(sc.gun.get());
    const uint32_t saved_key = sc.gun->params->key;
    const_cast<uobject_params*>(sc.gun->params)->key = silenced;
    item->set_parent(to, 0);
    ASSERT_EQ(sc.w->weapon_item_count(), 1u);
    const sound_ref* shot = sc.w->action_sound_record(1);
    ASSERT_NE(shot, nullptr);
    EXPECT_STREQ(shot->name.c_str(), "weapons\\ak74\\shoot_silenced");
    EXPECT_EQ(sc.w->action_sound_record(3), nullptr) << "the echo is silenced";
    EXPECT_EQ(sc.w->action_sound_record(8), &sc.desc.action_sounds[8]);
    EXPECT_EQ(sc.w->shoot_ai_type(), 2u);
    const_cast<uobject_params*>(sc.gun->params)->key = saved_key;
    EXPECT_EQ(sc.w->action_sound_record(1), &sc.desc.action_sounds[1]) << "another host keeps its own";
    EXPECT_EQ(sc.w->shoot_ai_type(), 7u);
    item->set_parent(weak_ref(), 0);
}

// An air rifle's shot drop and bleed: the first mounted item whose record for the rifle gives a
// value that is not negative sets it (0 included), else the class's; an item with a record for
// another host, or a -1 in its record, leaves it to the next.
TEST_F(factory_fixture, aMountedItemsRecordSetsTheAirRiflesShotDropAndBleed) {
    const auto element = [](const char* host, float drop, float bleed) {
        std::string e = sdata_element(host, drop, false, true);
        const std::string from = "pressure_overpump_drop : fp32 = -1";
        e.replace(e.find(from), from.size(), "pressure_overpump_drop : fp32 = " + std::to_string(bleed));
        return e;
    };
    item_own tank, silent, elsewhere, zero;
    tank.modifiers = element("air_host", 1.2f, 0.25f);
    silent.modifiers = element("air_host", -1.0f, -1.0f);
    elsewhere.modifiers = element("other_host", 0.7f, 0.1f);
    zero.modifiers = element("air_host", 0.0f, -1.0f);
    records.add(weapon_item_record("tank", &tank) + weapon_item_record("silent", &silent) +
                    weapon_item_record("elsewhere", &elsewhere) + weapon_item_record("zero", &zero),
                true);
    entity_box gun{create_entity(make_clsid("WEAPON_TIHAR"))};
    ASSERT_TRUE(gun && gun->params);
    auto* w = uobject_cast<weapon_pneumo>(gun.get());
    ASSERT_NE(w, nullptr);
    weapon_pneumo_desc desc;
    desc.pressure_normal = 4.0f;
    desc.pressure_max = 6.0f;
    desc.pressure_shot_drop = 1.5f;
    desc.pressure_overpump_drop = 0.5f;
    w->pneumo_desc = &desc;
    const uint32_t saved_key = gun->params->key;
    const_cast<uobject_params*>(gun->params)->key = key_of("air_host");
    weak_ref to;
    to.set_object(gun.get());
    const struct {
        const char* what;
        std::vector<const char*> items;
        float drop, bleed;
    } cases[] = {
        {"no item", {}, 1.5f, 0.5f},
        {"a record for another host", {"elsewhere"}, 1.5f, 0.5f},
        {"the tank's record", {"tank"}, 1.2f, 0.25f},
        {"a record of -1 leaves it to the next item", {"silent", "tank"}, 1.2f, 0.25f},
        {"the first item answers", {"tank", "zero"}, 1.2f, 0.25f},
        {"a drop of 0 is the item's", {"zero", "tank"}, 0.0f, 0.25f},
    };
    for (const auto& c : cases) {
        std::vector<entity_box> mounted;
        for (const char* k : c.items) {
            mounted.emplace_back(create_entity(make_clsid("WEAPON_ITEM"), key_of(k)));
            ASSERT_TRUE(mounted.back()) << k;
            mounted.back()->set_parent(to, 0);
        }
        ASSERT_EQ(w->weapon_item_count(), c.items.size()) << c.what;
        EXPECT_FLOAT_EQ(w->shot_drop(), c.drop) << c.what;
        EXPECT_FLOAT_EQ(w->overpump_drop(), c.bleed) << c.what;
        for (entity_box& m : mounted)
            m->set_parent(weak_ref(), 0);
    }
    // With the tank mounted a shot spends its drop, and the bleed runs at its rate.
    entity_box item{create_entity(make_clsid("WEAPON_ITEM"), key_of("tank"))};
    ASSERT_TRUE(item);
    item->set_parent(to, 0);
    w->fsm.state = 0;
    w->heat = 1.6f;
    w->after_shell_ejected();
    EXPECT_NEAR(w->heat, 0.4f, 1e-5f);
    w->heat = 5.0f;
    w->update_pressure(2.0f);
    EXPECT_NEAR(w->heat, 4.5f, 1e-5f);
    item->set_parent(weak_ref(), 0);
    const_cast<uobject_params*>(gun->params)->key = saved_key;
}

// The mounted items' shooting figures multiply the rifle's; an active one shoots with its own;
// their weight factors scale the aimed shot; an item without figures changes nothing.
TEST_F(factory_fixture, mountedItemsScaleTheRiflesDispersionAndAnActiveOneReplacesIt) {
    item_own scope, stock, shotgun;
    scope.base = 0.5f;
    scope.aim_weight = 0.75f;
    stock.base = 0.8f;
    shotgun.base = 0.03f;
    shotgun.min = 0.01f;
    shotgun.max = 0.2f;
    records.add(weapon_item_record("scope", &scope) + weapon_item_record("stock", &stock) +
                    weapon_item_record("shotgun", &shotgun) + weapon_item_record("plain", nullptr),
                true);
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.params.shooting.dispersion_base = 0.01f;
    sc.params.shooting.dispersion_min = 0.0f;
    sc.params.shooting.dispersion_max = 1.0f;
    sc.desc.aim_shot_weight = 0.5f;
    sc.w->shoot.dispersion = 0.0f;
    entity_box made[4] = {entity_box{create_entity(make_clsid("WEAPON_ITEM"), key_of("scope"))},
                          entity_box{create_entity(make_clsid("WEAPON_ITEM"), key_of("stock"))},
                          entity_box{create_entity(make_clsid("WEAPON_ITEM"), key_of("plain"))},
                          entity_box{create_entity(make_clsid("WEAPON_ITEM"), key_of("shotgun"))}};
    for (const entity_box& m : made)
        ASSERT_TRUE(m);
    entity_box gun_item{game_new<switchable_item>(16)};
    auto& under = static_cast<switchable_item&>(*gun_item);
    under.params = made[3]->params;
    weak_ref to;
    to.set_object(sc.gun.get());
    const float own = sc.w->current_dispersion();
    EXPECT_FLOAT_EQ(own, 0.01f);
    for (int i = 0; i < 3; ++i)
        made[i]->set_parent(to, 0);
    EXPECT_FLOAT_EQ(sc.w->current_dispersion(), 0.01f * 0.5f * 0.8f) << "scope, stock and a plain item";
    EXPECT_FLOAT_EQ(sc.w->aim_shot_weight(), 0.5f * 0.75f);
    gun_item->set_parent(to, 0);
    EXPECT_FLOAT_EQ(sc.w->current_dispersion(), 0.01f * 0.5f * 0.8f * 0.03f)
        << "passive, its figures scale too";
    under.passive = false;
    EXPECT_FLOAT_EQ(sc.w->current_dispersion(), 0.03f) << "the active shotgun shoots with its own";
    sc.w->shoot.dispersion = 0.5f;
    EXPECT_FLOAT_EQ(sc.w->current_dispersion(), 0.2f) << "within its own bounds";
    gun_item->set_parent(weak_ref(), 0);
    for (const entity_box& m : made)
        m->set_parent(weak_ref(), 0);
    EXPECT_FLOAT_EQ(sc.w->current_dispersion(), 0.5f + 0.01f);
}

// The bullets' figures: the first passive item with figures scales them (a later one not), an
// active item's own replace them; the speed is never the items'.
TEST_F(factory_fixture, theFirstPassiveItemScalesTheBulletsFiguresAndAnActiveOneReplacesThem) {
    item_own first, second, active;
    first.power = 0.5f;
    first.fire_distance = 2.0f;
    second.power = 0.1f;
    active.power = 7.0f;
    active.fire_distance = 30.0f;
    records.add(weapon_item_record("plain", nullptr) + weapon_item_record("first", &first) +
                    weapon_item_record("second", &second) + weapon_item_record("active", &active),
                true);
    firearm_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.params.shooting.bullet.values[0] = 2.0f;  // power
    sc.params.shooting.bullet.values[4] = 5.0f;  // speed
    sc.params.shooting.bullet.values[8] = 40.0f; // fire distance
    entity_box made[3] = {entity_box{create_entity(make_clsid("WEAPON_ITEM"), key_of("plain"))},
                          entity_box{create_entity(make_clsid("WEAPON_ITEM"), key_of("first"))},
                          entity_box{create_entity(make_clsid("WEAPON_ITEM"), key_of("second"))}};
    entity_box made_active{create_entity(make_clsid("WEAPON_ITEM"), key_of("active"))};
    ASSERT_TRUE(made[0] && made[1] && made[2] && made_active);
    entity_box gun_item{game_new<switchable_item>(16)};
    auto& under = static_cast<switchable_item&>(*gun_item);
    under.params = made_active->params;
    weak_ref to;
    to.set_object(sc.gun.get());
    for (const entity_box& m : made)
        m->set_parent(to, 0);
    gun_item->set_parent(to, 0);
    const struct {
        const char* what;
        bool active;
        float power, speed, distance;
    } cases[] = {
        {"the first passive one", false, 2.0f * 0.5f, 5.0f, 40.0f * 2.0f},
        {"the active one's own", true, 7.0f, 5.0f, 30.0f},
    };
    for (const auto& c : cases) {
        under.passive = !c.active;
        weapon_bullet_params bp = sc.w->shoot.bullet_params();
        sc.w->item_fire_figures(bp);
        EXPECT_FLOAT_EQ(bp.values[0], c.power) << c.what;
        EXPECT_FLOAT_EQ(bp.values[4], c.speed) << c.what;
        EXPECT_FLOAT_EQ(bp.values[8], c.distance) << c.what;
    }
    gun_item->set_parent(weak_ref(), 0);
    for (const entity_box& m : made)
        m->set_parent(weak_ref(), 0);
}

// A brain's fire order sets the burst and pause ranges of the rifle in hand and pulls or lets go
// of its trigger; the recharge fills the magazine from the holder's box and brings the rifle to
// rest. Without a weapon in hand both fail.
TEST_F(factory_fixture, theBrainsFireAndRechargeOrdersReachTheRifleInHand) {
    firearm_scene sc(false, "HUMAN");
    ASSERT_TRUE(sc.ready());
    human* h = uobject_cast<human>(sc.holder.get());
    ASSERT_TRUE(h);
    if (!h->active_weapon()) h->set_weapon_mode(sc.w->slot_kind());
    ASSERT_EQ(h->active_weapon(), sc.w) << "the rifle is in the hands";
    ai_npc::fire_order o;
    o.start = true;
    o.burst_min = 3;
    o.burst_max = 6;
    o.pause_min = 200;
    o.pause_max = 100;
    EXPECT_TRUE(h->ai_fire_order(o));
    EXPECT_EQ(sc.w->queue_size_min, 3u);
    EXPECT_EQ(sc.w->queue_size_max, 6u);
    EXPECT_EQ(sc.w->queue_delay_min, 200u);
    EXPECT_EQ(sc.w->queue_delay_max, 200u) << "the pause's maximum is raised to its minimum";
    EXPECT_EQ(sc.w->trigger, 1) << "pulled";
    o.start = false;
    EXPECT_TRUE(h->ai_fire_order(o));
    EXPECT_EQ(sc.w->trigger, 0) << "let go";

    sc.w->magazine = 4;
    sc.w->bullets_in_burrel = 1;
    sc.reserve->set_count(100);
    sc.w->fsm.item_fsm::switch_state(5, 1);
    EXPECT_TRUE(h->ai_recharge_order());
    EXPECT_EQ(sc.w->get_loaded(true), 31u) << "a full magazine and the chamber";
    EXPECT_EQ(sc.reserve->get_count(), 100u) << "an NPC spends nothing from its box";
    EXPECT_EQ(sc.w->fsm.state, 0) << "at rest";

    // The rifle taken away, the hands are empty.
    sc.gun->set_parent(weak_ref(), 0);
    ASSERT_EQ(h->active_weapon(), nullptr);
    EXPECT_FALSE(h->ai_fire_order(o));
    EXPECT_FALSE(h->ai_recharge_order());
}

} // namespace

// An underbarrel shotgun's record: attachment 13, shells of five pellets spread by k_disp, its own
// dispersion at least disp_min.
std::string underbarrel_gun_record(const char* key, const char* k_disp = "1", float disp_min = 1.0f) {
    item_own own;
    own.ids = "[ 13 ]";
    own.base = 0.05f;
    own.min = disp_min;
    std::string t = weapon_item_record(key, &own);
    const std::string plain = "record WEAPON_ITEM ";
    t.replace(0, plain.size(), "record WEAPON_ITEM_NOOBEGUN ");
    t.erase(t.size() - 2);
    t += "    noobe_ammo_sdata : stringz = \"test_shells\"\n    noobe_ammo_sdata : section {\n";
    const char* ones[] = {"k_power",          "k_impulse",   "k_power_falloff",     "k_impulse_falloff",
                          "k_speed",          "k_head_coef", "k_fire_distance_min", "k_fire_distance_max",
                          "k_fire_distance",  "k_pierce",    "k_tracer_scale_xy",   "k_tracer_scale_z",
                          "k_tracer_min_dist"};
    for (const char* k : ones)
        t += std::string("        ") + k + " : fp32 = 1\n";
    t += "        k_material : stringz = \"\"\n        k_shoot_through : bool = false\n";
    const char* zeros[] = {"blast_radius_min", "blast_radius_max",      "blast_hit_min",
                           "blast_hit_max",    "blast_up_throw_factor", "blast_hit_impulse_factor"};
    for (const char* k : zeros)
        t += std::string("        ") + k + " : fp32 = 0\n";
    t += "        blast_hit_type : u8 = 0\n        blast_raycast_type : u8 = 0\n"
         "        tracer_mesh : ref_model = \"\"\n        tracer_mesh_hud : ref_model = \"\"\n"
         "        bullet_particles : particles, str_shared = \"\"\n"
         "        impact_particles : particles, str_shared = \"\"\n        trail_mesh : ref_model = \"\"\n"
         "        trail_time : u32 = 0\n        trail_beg_scale_xy : vec2f = 0 0\n"
         "        trail_end_scale_xy : vec2f = 0 0\n        wm_size : fp32 = 0.05\n"
         "        k_monster_coef : fp32 = 1\n        ammo_material : stringz = \"\"\n        flags0 : bool8 "
         "= 4\n"
         "        k_disp : fp32 = " +
         std::string(k_disp) + "\n        buck_shot : s32 = 5\n        type : u32 = 1\n    }\n}\n";
    return t;
}

// "wpn_4" takes a rifle with an underbarrel shotgun in through the in state; a pull there fires one
// shell's pellets, marked as the shotgun's, from the shotgun's rounds while the magazine keeps its
// own; the key again leaves through the out state. A rifle without the attachment ignores the key.
TEST_F(factory_fixture, theUnderbarrelKeyTakesTheRifleToItsShotgunAndBack) {
    records.add(underbarrel_gun_record("under_gun"), true);
    firearm_scene sc(true);
    ASSERT_TRUE(sc.ready());
    entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of("under_gun"))};
    ASSERT_TRUE(under);
    auto* gun = uobject_cast<weapon_item_noobegun>(under.get());
    ASSERT_NE(gun, nullptr);
    ASSERT_NE(gun->gun.params, nullptr);
    ASSERT_EQ(gun->gun.params->ammo.buck_shot, 5);
    gun->gun.rounds_loaded = 2;
    sc.w->set_loaded(20, true);
    sc.w->fsm.item_fsm::switch_state(0, 1);
    sc.w->fsm.set_target_state(0);
    g_engine.timer.game_ms = 1000;
    // A frame: the motions' update, then the machine's (the weapon's update, then its post-update).
    const auto frame = [&] {
        sc.w->anim.update(g_engine.timer.game_ms);
        sc.w->fsm.update_transitions();
        g_engine.timer.game_ms += 50;
    };
    weak_ref to;
    to.set_object(sc.gun.get());
    under->set_parent(to, 0);
    EXPECT_FALSE(sc.w->fsm.on_input(27, 1, 0)) << "no underbarrel fitted";
    frame();
    EXPECT_EQ(sc.w->fsm.state, 0);
    // A word naming a grenade tube makes the tube the mode's item (it shuts out a shotgun beside
    // it): with no tube hung on the rifle, only the shotgun, the key finds nothing to go into. So
    // does a word naming the shotgun once the shotgun is taken off.
    const uint64_t tube_bit = weapon_magazined_base::attachment_mask(12);
    const uint64_t gun_bit = weapon_magazined_base::attachment_mask(13);
    for (const uint64_t bits : {tube_bit, tube_bit | gun_bit, gun_bit}) {
        const bool hung = bits == gun_bit;
        if (hung) under->set_parent(weak_ref(), 0);
        sc.w->attachment_bits = bits;
        EXPECT_EQ(sc.w->fitted_underbarrel_item(), nullptr) << bits;
        EXPECT_TRUE(sc.w->fsm.on_input(27, 1, 0)) << "the key is the mode's even so " << bits;
        for (int i = 0; i < 4; ++i)
            frame();
        EXPECT_EQ(sc.w->fsm.state, 0) << bits;
        EXPECT_FALSE(gun->mode_on()) << bits;
        EXPECT_EQ(sc.w->active_underbarrel(), nullptr) << bits;
        // Nor does a wish for the mode's rest kept from before the item went.
        sc.w->fsm.set_target_state(weapon_state::e_noobe_idle);
        frame();
        frame();
        EXPECT_EQ(sc.w->fsm.state, 0) << bits;
        EXPECT_EQ(sc.w->fsm.target(), 0) << bits;
        if (hung) under->set_parent(to, 0);
    }
    sc.w->attachment_bits = 0;

    sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
    EXPECT_TRUE(sc.w->fsm.on_input(27, 1, 0));
    EXPECT_TRUE(sc.w->fsm.on_input(27, 2, 0)) << "the release is taken too";
    frame();
    EXPECT_EQ(sc.w->fsm.state, 30);
    EXPECT_TRUE(gun->mode_on());
    frame();
    ASSERT_EQ(sc.w->fsm.state, 31) << "without a motion the in state ends at the next frame";
    EXPECT_EQ(sc.w->get_loaded(true), 2u) << "the mode counts the shotgun's shells";

    sc.w->fsm.on_input(29, 1, 0);
    ASSERT_EQ(sc.w->fsm.state, 33);
    sc.w->update_burst(0.05f);
    sc.w->update_burst(0.05f);
    ASSERT_EQ(sc.bullets(), 5u) << "one shell a pull, its five pellets";
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(sc.level->bullets.fired(i).bytes[1] & 1u, 1u) << "the hits are the shotgun's";
    EXPECT_EQ(gun->gun.rounds_loaded, 1u);
    EXPECT_EQ(sc.w->magazine + sc.w->bullets_in_burrel, 20) << "the rifle's rounds stay";
    sc.w->fsm.on_input(29, 2, 0);
    frame();
    EXPECT_EQ(sc.w->fsm.state, 31);

    // Saved in the mode it loads back in it: the rifle's own rounds stay its own, and the shotgun
    // hung on it afterwards takes the shots again.
    {
        const storage_ref st = firearm_state(*sc.w);
        firearm_scene back(true);
        ASSERT_TRUE(back.ready());
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(back.w->load_state(*r, 1));
        EXPECT_EQ(back.w->fsm.state, 31);
        EXPECT_EQ(back.w->own_loaded(true), 20u);
        back.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
        entity_box again{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of("under_gun"))};
        ASSERT_TRUE(again);
        uobject_cast<weapon_item_noobegun>(again.get())->gun.rounds_loaded = 1;
        weak_ref onto;
        onto.set_object(back.gun.get());
        again->set_parent(onto, 0);
        EXPECT_EQ(back.w->active_underbarrel(), again.get());
        EXPECT_EQ(back.w->get_loaded(true), 1u);
        again->set_parent(weak_ref(), 0);
    }

    EXPECT_TRUE(sc.w->fsm.on_input(27, 1, 0));
    frame();
    EXPECT_EQ(sc.w->fsm.state, 32);
    EXPECT_FALSE(gun->mode_on());
    frame();
    EXPECT_EQ(sc.w->fsm.state, 0);
    EXPECT_EQ(sc.w->get_loaded(true), 20u) << "the rifle's own count again";
    under->set_parent(weak_ref(), 0);
    g_engine.timer.game_ms = 0;
}

// Aiming in the underbarrel mode: the aim press at the mode's rest raises the tube through aim in,
// a pull there fires the shotgun aimed and its release comes back to the aim; a reload aimed lowers
// the tube, loads at the rest and raises it again; the aim's release lowers it to the rest.
TEST_F(factory_fixture, theUnderbarrelAimsFiresAimedAndReloadsAimedBackToItsAim) {
    std::string record = underbarrel_gun_record("aim_gun");
    const std::string none = "magazine_size : u32 = 0";
    record.replace(record.find(none), none.size(), "magazine_size : u32 = 2");
    records.add(record, true);
    firearm_scene sc(true);
    ASSERT_TRUE(sc.ready());
    entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of("aim_gun"))};
    auto* gun = under ? uobject_cast<weapon_item_noobegun>(under.get()) : nullptr;
    ASSERT_NE(gun, nullptr);
    gun->gun.rounds_loaded = 2;
    sc.w->set_loaded(20, true);
    sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
    sc.w->fsm.item_fsm::switch_state(0, 1);
    sc.w->fsm.set_target_state(0);
    weak_ref to;
    to.set_object(sc.gun.get());
    under->set_parent(to, 0);
    g_engine.timer.game_ms = 1000;
    const auto frame = [&] {
        sc.w->anim.update(g_engine.timer.game_ms);
        sc.w->fsm.update_transitions();
        g_engine.timer.game_ms += 50;
    };
    sc.w->fsm.on_input(27, 1, 0);
    frame();
    frame();
    ASSERT_EQ(sc.w->fsm.state, 31);

    sc.w->fsm.on_input(30, 1, 0);
    EXPECT_EQ(sc.w->fsm.state, 50) << "the aim press raises the tube";
    frame();
    ASSERT_EQ(sc.w->fsm.state, 51);
    EXPECT_TRUE(gun->mode_on()) << "aimed, the shotgun still takes the shots";

    sc.w->fsm.on_input(29, 1, 0);
    ASSERT_EQ(sc.w->fsm.state, 53);
    sc.w->update_burst(0.05f);
    sc.w->update_burst(0.05f);
    EXPECT_EQ(sc.bullets(), 5u) << "one shell's pellets";
    EXPECT_EQ(gun->gun.rounds_loaded, 1u);
    sc.w->fsm.on_input(29, 2, 0);
    EXPECT_EQ(sc.w->fsm.state, 51) << "the aimed shot's rest is the aim";

    sc.w->fsm.on_input(31, 1, 0);
    sc.w->fsm.on_input(31, 0, 0);
    EXPECT_EQ(sc.w->fsm.state, 52) << "an aimed reload lowers the tube first";
    frame();
    EXPECT_EQ(sc.w->fsm.state, 54) << "and loads at the rest";
    EXPECT_EQ(gun->gun.rounds_loaded, 1u);
    frame();
    EXPECT_EQ(gun->gun.rounds_loaded, 2u);
    EXPECT_EQ(sc.w->fsm.state, 50) << "loaded, the tube is raised again";
    frame();
    EXPECT_EQ(sc.w->fsm.state, 51);
    EXPECT_EQ(sc.w->own_loaded(true), 20u) << "the rifle's rounds stay";

    sc.w->fsm.on_input(30, 2, 0);
    EXPECT_EQ(sc.w->fsm.state, 52) << "the aim's release lowers the tube";
    frame();
    EXPECT_EQ(sc.w->fsm.state, 31);
    under->set_parent(weak_ref(), 0);
    g_engine.timer.game_ms = 0;
}

// "wpn_4" in the middle of the underbarrel's reload gives the reload up at the mode's rest (no
// shell comes) and leaves the mode from there.
TEST_F(factory_fixture, theUnderbarrelKeyInMidReloadLeavesFromTheModesRestWithoutTheShell) {
    std::string record = underbarrel_gun_record("cut_gun");
    const std::string none = "magazine_size : u32 = 0";
    record.replace(record.find(none), none.size(), "magazine_size : u32 = 2");
    records.add(record, true);
    firearm_scene sc(true);
    ASSERT_TRUE(sc.ready());
    entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of("cut_gun"))};
    auto* gun = under ? uobject_cast<weapon_item_noobegun>(under.get()) : nullptr;
    ASSERT_NE(gun, nullptr);
    gun->gun.rounds_loaded = 1;
    sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
    sc.w->fsm.item_fsm::switch_state(0, 1);
    sc.w->fsm.set_target_state(0);
    weak_ref to;
    to.set_object(sc.gun.get());
    under->set_parent(to, 0);
    g_engine.timer.game_ms = 1000;
    const auto frame = [&] {
        sc.w->anim.update(g_engine.timer.game_ms);
        sc.w->fsm.update_transitions();
        g_engine.timer.game_ms += 50;
    };
    sc.w->fsm.on_input(27, 1, 0);
    frame();
    frame();
    ASSERT_EQ(sc.w->fsm.state, 31);
    sc.w->fsm.on_input(31, 1, 0);
    sc.w->fsm.on_input(31, 0, 0);
    ASSERT_EQ(sc.w->fsm.state, 34);
    EXPECT_TRUE(sc.w->fsm.on_input(27, 1, 0));
    EXPECT_EQ(sc.w->fsm.state, 31) << "the reload gives way to the mode's rest";
    frame();
    EXPECT_EQ(sc.w->fsm.state, 32) << "and the mode is left from there";
    frame();
    EXPECT_EQ(sc.w->fsm.state, 0);
    EXPECT_EQ(gun->gun.rounds_loaded, 1u) << "the reload given up brings no shell";
    under->set_parent(weak_ref(), 0);
    g_engine.timer.game_ms = 0;
}

// A wish given while the tube loads aimed goes first when the load ends: the underbarrel key leaves
// the mode from its rest; without one the tube is raised again.
TEST_F(factory_fixture, aWishGivenDuringAnAimedReloadIsKeptOverTheRaise) {
    std::string record = underbarrel_gun_record("wish_gun");
    const std::string none = "magazine_size : u32 = 0";
    record.replace(record.find(none), none.size(), "magazine_size : u32 = 2");
    records.add(record, true);
    const struct {
        const char* what;
        uint32_t action, flags; // given in the aimed reload (0: nothing)
        uint8_t after_load, settled;
    } cases[] = {
        {"nothing asked: raised again", 0, 0, 50, 51},
        {"the underbarrel key: the mode is left", 27, 1, 32, 0},
    };
    for (const auto& c : cases) {
        firearm_scene sc(true);
        ASSERT_TRUE(sc.ready());
        entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of("wish_gun"))};
        auto* gun = under ? uobject_cast<weapon_item_noobegun>(under.get()) : nullptr;
        ASSERT_NE(gun, nullptr);
        gun->gun.rounds_loaded = 1;
        sc.w->set_loaded(20, true);
        sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
        sc.w->fsm.item_fsm::switch_state(0, 1);
        sc.w->fsm.set_target_state(0);
        weak_ref to;
        to.set_object(sc.gun.get());
        under->set_parent(to, 0);
        g_engine.timer.game_ms = 1000;
        const auto frame = [&] {
            sc.w->anim.update(g_engine.timer.game_ms);
            sc.w->fsm.update_transitions();
            g_engine.timer.game_ms += 50;
        };
        sc.w->fsm.on_input(27, 1, 0);
        frame();
        frame();
        sc.w->fsm.on_input(30, 1, 0);
        frame();
        ASSERT_EQ(sc.w->fsm.state, 51) << c.what;
        sc.w->fsm.on_input(31, 1, 0);
        sc.w->fsm.on_input(31, 0, 0);
        frame();
        ASSERT_EQ(sc.w->fsm.state, 54) << c.what;
        if (c.action) sc.w->fsm.on_input(c.action, c.flags, 0);
        EXPECT_EQ(sc.w->fsm.state, 54) << c.what << ": the load goes on";
        frame();
        EXPECT_EQ(gun->gun.rounds_loaded, 2u) << c.what;
        EXPECT_EQ(sc.w->fsm.state, c.after_load) << c.what;
        frame();
        EXPECT_EQ(sc.w->fsm.state, c.settled) << c.what;
        under->set_parent(weak_ref(), 0);
    }
    g_engine.timer.game_ms = 0;
}

// The rest a state comes back to: aiming stays, the aimed and the mode's shots and reloads to their
// aim or rest, the left-hand and face states to theirs, anything else to idle; a state given is
// taken as it is.
TEST_F(factory_fixture, aReturnToRestTakesEachStateToItsOwnRest) {
    firearm_scene sc(true);
    ASSERT_TRUE(sc.ready());
    const struct {
        uint8_t from, rest;
    } cases[] = {{7, 3},  {8, 3},   {33, 31}, {34, 31}, {53, 51}, {28, 26}, {37, 37}, {38, 37}, {46, 2},
                 {47, 4}, {40, 39}, {36, 35}, {2, 2},   {3, 3},   {4, 4},   {5, 0},   {9, 0},   {31, 0}};
    for (const auto& c : cases) {
        sc.w->fsm.item_fsm::switch_state(c.from, 1);
        // The target rests where the state ends, so nothing moves after it.
        sc.w->fsm.set_target_state(c.rest);
        const uint32_t switches = sc.w->fsm.switches;
        sc.w->return_to_rest(item_fsm::state_none);
        EXPECT_EQ(sc.w->fsm.state, c.rest) << int(c.from);
        if (c.from == c.rest && c.rest >= 2 && c.rest <= 4) {
            EXPECT_EQ(sc.w->fsm.switches, switches) << int(c.from) << ": aiming does not switch at all";
        }
    }
    sc.w->fsm.item_fsm::switch_state(0, 1);
    sc.w->fsm.set_target_state(31);
    sc.w->return_to_rest(31);
    EXPECT_EQ(sc.w->fsm.state, 31) << "a state given is taken";
    EXPECT_EQ(sc.w->rest_state_of(127), 0) << "none rests at idle";
}

// The reload key in the underbarrel mode loads the shotgun through the mode's own reload state and
// back to its rest, up to the shotgun's own magazine size (the rifle's without one); a full
// shotgun does not reload, and the rifle's rounds stay as they are. Without a first-person model
// the shells come from nothing.
TEST_F(factory_fixture, theReloadKeyInTheUnderbarrelModeLoadsTheShotgunUpToItsOwnSize) {
    struct reload_case {
        const char* what;
        uint32_t size, loaded;
        bool reloads;
        uint32_t after;
    } cases[] = {
        {"one of its two", 2, 1, true, 2},
        {"full at its two", 2, 2, false, 2},
        {"no size of its own: the rifle's", 0, 2, true, 30},
    };
    for (const reload_case& c : cases) {
        const std::string key =
            std::string("reload_gun_") + std::to_string(c.size) + "_" + std::to_string(c.loaded);
        std::string record = underbarrel_gun_record(key.c_str());
        const std::string none = "magazine_size : u32 = 0";
        record.replace(record.find(none), none.size(), "magazine_size : u32 = " + std::to_string(c.size));
        records.add(record, true);
        firearm_scene sc(true);
        ASSERT_TRUE(sc.ready()) << c.what;
        entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of(key.c_str()))};
        auto* gun = under ? uobject_cast<weapon_item_noobegun>(under.get()) : nullptr;
        ASSERT_NE(gun, nullptr) << c.what;
        gun->gun.rounds_loaded = c.loaded;
        sc.w->set_loaded(20, true);
        sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
        sc.w->fsm.item_fsm::switch_state(0, 1);
        sc.w->fsm.set_target_state(0);
        weak_ref to;
        to.set_object(sc.gun.get());
        under->set_parent(to, 0);
        g_engine.timer.game_ms = 1000;
        const auto frame = [&] {
            sc.w->anim.update(g_engine.timer.game_ms);
            sc.w->fsm.update_transitions();
            g_engine.timer.game_ms += 50;
        };
        sc.w->fsm.on_input(27, 1, 0);
        frame();
        frame();
        ASSERT_EQ(sc.w->fsm.state, 31) << c.what;
        sc.w->fsm.on_input(31, 1, 0);
        sc.w->fsm.on_input(31, 0, 0);
        EXPECT_EQ(sc.w->fsm.state, c.reloads ? 34 : 31) << c.what;
        frame();
        EXPECT_EQ(sc.w->fsm.state, 31) << c.what << ": back at the mode's rest";
        EXPECT_EQ(gun->gun.rounds_loaded, c.after) << c.what;
        EXPECT_EQ(sc.w->own_loaded(true), 20u) << c.what << ": the rifle's rounds stay";
        under->set_parent(weak_ref(), 0);
        g_engine.timer.game_ms = 0;
    }
}

// A game saved in the middle of the underbarrel reload loads its shell when the motion ends
// after loading: one more in the shotgun, one fewer in the holder's box of shells.
TEST_F(factory_fixture, anUnderbarrelReloadSavedInItsMotionLoadsItsShellAfterLoading) {
    records.add(underbarrel_gun_record("under_gun"), true);
    // A first-person rifle with the shotgun fitted and a box of shells beside its own rounds.
    struct fitted {
        firearm_scene sc{true};
        entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of("under_gun"))};
        weapon_item_noobegun* gun = under ? uobject_cast<weapon_item_noobegun>(under.get()) : nullptr;
        entity_box shells;
        ammo* box = nullptr;
        fitted() {
            if (!sc.ready() || !gun) return;
            shells = entity_box{create_entity(make_clsid("AMMO"), gun->gun.ammo_key())};
            box = shells ? uobject_cast<ammo>(shells.get()) : nullptr;
            if (!box) return;
            box->set_count(4);
            weak_ref h;
            h.set_object(sc.holder.get());
            shells->set_parent(h, 0);
            sc.w->anim.visual_wanted = true;
            sc.w->anim.ensure_visual(0);
            sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
            weak_ref to;
            to.set_object(sc.gun.get());
            under->set_parent(to, 0);
        }
        ~fitted() {
            if (under) under->set_parent(weak_ref(), 0);
            if (shells) shells->set_parent(weak_ref(), 0);
            if (!sc.w) return;
            sc.w->anim.visual_wanted = false;
            sc.w->anim.release_visual();
        }
        bool ready() const {
            return box && sc.w->has_hud_visual() && sc.w->underbarrel_item() == under.get();
        }
    };
    storage_ref st;
    {
        fitted a;
        ASSERT_TRUE(a.ready());
        a.gun->set_mode_active(true);
        a.gun->gun.rounds_loaded = 1;
        a.sc.w->set_loaded(20, true);
        a.sc.w->fsm.item_fsm::switch_state(weapon_state::e_noobe_idle, 1);
        ASSERT_TRUE(a.sc.w->start_underbarrel_reload());
        ASSERT_EQ(a.sc.w->fsm.state, weapon_state::e_noobe_reload);
        st = firearm_state(*a.sc.w);
    }
    fitted b;
    ASSERT_TRUE(b.ready());
    b.gun->gun.rounds_loaded = 1;
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    ASSERT_TRUE(b.sc.w->load_state(*r, 1));
    ASSERT_EQ(b.sc.w->fsm.state, weapon_state::e_noobe_reload);
    ASSERT_EQ(b.sc.w->active_underbarrel(), b.under.get())
        << "loaded in the mode, the shotgun takes it again";
    b.sc.w->on_motion_end(weapon_state::e_noobe_reload);
    EXPECT_EQ(b.gun->gun.rounds_loaded, 2u);
    EXPECT_EQ(b.box->get_count(), 3u);
    EXPECT_EQ(b.sc.w->fsm.state, weapon_state::e_noobe_idle);
}

// A remote player's rifle is kept full by the burst, in the underbarrel mode too: the rifle's
// magazine fills, the shotgun's shells stay what they were.
TEST_F(factory_fixture, aRemotePlayersRifleInTheUnderbarrelModeKeepsItsShellCount) {
    records.add(underbarrel_gun_record("under_gun"), true);
    const uint8_t saved_network = g_engine.network;
    g_engine.network = 1;
    {
        firearm_scene sc(false, "PLAYER");
        ASSERT_TRUE(sc.ready());
        ASSERT_TRUE(sc.w->holder_is_remote_player());
        entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of("under_gun"))};
        auto* gun = under ? uobject_cast<weapon_item_noobegun>(under.get()) : nullptr;
        ASSERT_NE(gun, nullptr);
        weak_ref to;
        to.set_object(sc.gun.get());
        under->set_parent(to, 0);
        sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
        gun->gun.rounds_loaded = 2;
        sc.w->set_own_loaded(3, true);
        gun->set_mode_active(true);
        sc.w->fsm.item_fsm::switch_state(31, 1);
        sc.w->update_burst(0.05f);
        EXPECT_EQ(gun->gun.rounds_loaded, 2u);
        EXPECT_EQ(sc.w->own_loaded(true), 30u) << "the rifle's magazine and chamber are full";
        under->set_parent(weak_ref(), 0);
    }
    g_engine.network = saved_network;
}

// The underbarrel shotgun's pellets spread by its shells' own dispersion factor, not the rifle's:
// shells of factor 0 send every pellet along the aim, shells of factor 1 scatter all but the first.
TEST_F(factory_fixture, theUnderbarrelShotgunsPelletsSpreadByItsShellsFactor) {
    for (const char* k_disp : {"0", "1"}) {
        const std::string key = std::string("under_gun_") + k_disp;
        records.add(underbarrel_gun_record(key.c_str(), k_disp, 0.0f), true);
        firearm_scene sc(true);
        ASSERT_TRUE(sc.ready());
        sc.params.left_axis = sc.params.up_axis = sc.params.right_axis = sc.params.down_axis = 1.0f;
        sc.w->loaded_ammo.k_disp = 1.0f;
        entity_box under{create_entity(make_clsid("WEAPON_ITEM_NOOBEGUN"), key_of(key.c_str()))};
        auto* gun = under ? uobject_cast<weapon_item_noobegun>(under.get()) : nullptr;
        ASSERT_NE(gun, nullptr);
        ASSERT_NE(gun->gun.params, nullptr);
        ASSERT_EQ(gun->gun.params->ammo.k_disp, k_disp[0] == '0' ? 0.0f : 1.0f);
        weak_ref to;
        to.set_object(sc.gun.get());
        under->set_parent(to, 0);
        sc.w->attachment_bits |= weapon_magazined_base::attachment_mask(13);
        gun->gun.rounds_loaded = 1;
        gun->set_mode_active(true);
        sc.w->fsm.item_fsm::switch_state(31, 1);
        const vec3f at{1.0f, 2.0f, 3.0f}, dir{0.0f, 0.6f, 0.8f}, right{1.0f, 0.0f, 0.0f};
        sc.w->shoot.dispersion = 0.0f;
        sc.w->fire(at, dir, right, 0);
        ASSERT_EQ(sc.bullets(), 5u) << k_disp;
        uint32_t along = 0;
        for (uint32_t i = 0; i < 5; ++i) {
            const vec3f d = sc.level->bullets.fired(i).direction;
            if (std::fabs(d.x - dir.x) < 1e-6f && std::fabs(d.y - dir.y) < 1e-6f &&
                std::fabs(d.z - dir.z) < 1e-6f)
                ++along;
        }
        EXPECT_EQ(along, k_disp[0] == '0' ? 5u : 1u) << "shells of factor " << k_disp;
        EXPECT_EQ(gun->gun.rounds_loaded, 0u);
        under->set_parent(weak_ref(), 0);
    }
}
