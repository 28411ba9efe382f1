// The overheating rifle: the heat its fire builds and its rest takes, the breakdown of the player's
// rifle on the crossing of the top only, what it refuses while overheated, the steam, the special
// reload of a change of rounds, and the class keys read and written back.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/items/item_params.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

// A rifle of 30 rounds heating 0 to 100 at 50 a second of fire, cooling 10 a second; held by the
// level's player (or by another holder).
struct hot_rifle {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_ubludok_section desc;
    entity_box gun{create_entity(make_clsid("WEAPON_UBLUDOK"))};
    entity_box player{create_entity(make_clsid("PLAYER"))};
    entity_box other{create_entity(make_clsid("PLAYER"))};
    weapon_ubludok* w = gun ? uobject_cast<weapon_ubludok>(gun.get()) : nullptr;

    explicit hot_rifle(bool by_player = true) {
        g_level = level;
        level->set_player(player.get());
        desc.mag_size = 30;
        desc.heat.min_heating = 0.0f;
        desc.heat.max_heating = 100.0f;
        desc.heat.heating_speed = 50.0f;
        desc.heat.cooling_speed = 10.0f;
        desc.heat.sounds[0].name = str_shared("oblom");
        desc.heat.sounds[1].name = str_shared("crack");
        desc.heat.loaded = true;
        if (!w || !player || !other) return;
        w->magazined_desc = &desc;
        w->golden_desc = &desc;
        w->heat_desc = &desc.heat;
        weak_ref to;
        to.set_object(by_player ? player.get() : other.get());
        gun->set_parent(to, 0);
        w->set_loaded(30, false);
        w->fsm.item_fsm::switch_state(0, 1);
    }
    ~hot_rifle() {
        if (gun) gun->set_parent(weak_ref(), 0);
        level->set_player(nullptr);
        gun = player = other = nullptr;
        g_level = saved_level;
        delete level;
    }
    // Frames of fire (state 5) of ms each; answers the frame the rifle overheated on (0: none).
    uint32_t fire_frames(uint32_t frames, uint32_t ms) {
        w->fsm.state = 5;
        for (uint32_t i = 1; i <= frames; ++i) {
            w->update_heat(ms);
            if (w->overheated()) return i;
        }
        return 0;
    }
};

} // namespace

// At 50 a second the player's held fire reaches 100 in 2.0 s: the twentieth frame of 100 ms
// overheats it, not the nineteenth. An NPC's rifle heats as much but never breaks; an empty one
// does not heat at all.
TEST_F(factory_fixture, thePlayersFireOverheatsTheRifleAtTheTopOfItsRangeOnly) {
    const struct {
        const char* what;
        bool by_player;
        uint32_t rounds;
        uint32_t frame;
        float temperature;
    } cases[] = {
        {"the player's rifle", true, 30, 20, 100.0f},
        {"an NPC's rifle", false, 30, 0, 100.0f},
        {"an empty magazine", true, 0, 0, 0.0f},
    };
    for (const auto& c : cases) {
        hot_rifle r(c.by_player);
        ASSERT_NE(r.w, nullptr) << c.what;
        r.w->set_loaded(c.rounds, false);
        EXPECT_EQ(r.fire_frames(19, 100), 0u) << c.what;
        EXPECT_EQ(r.fire_frames(30, 100), c.frame == 0 ? 0u : 1u) << c.what;
        EXPECT_FLOAT_EQ(r.w->temperature, c.temperature) << c.what;
    }
}

// A rifle loaded at the top (its last heat at the top too) does not break down again until the
// heat fell below the top and rose once more.
TEST_F(factory_fixture, onlyTheCrossingOfTheTopBreaksTheRifle) {
    hot_rifle r;
    ASSERT_NE(r.w, nullptr);
    r.w->temperature = r.w->temperature_old = 100.0f;
    EXPECT_EQ(r.fire_frames(10, 100), 0u) << "held at the top";
    r.w->fsm.state = 0;
    r.w->update_heat(200);
    EXPECT_FLOAT_EQ(r.w->temperature, 98.0f);
    EXPECT_EQ(r.fire_frames(10, 100), 1u) << "up again from below";
}

// Overheated, the rifle neither shoots, counts as ready nor reloads; a pull cracks once; at rest
// it breaks down, and the end of the breakdown leaves it cold, whole and at rest.
TEST_F(factory_fixture, theOverheatedRifleRefusesShotsAndReloadsUntilItsBreakdownEnds) {
    hot_rifle r;
    ASSERT_NE(r.w, nullptr);
    r.w->set_loaded(10, false);
    r.w->unlimited_ammo = true;
    r.w->ready = 1;
    EXPECT_TRUE(r.w->shoot_permission());
    EXPECT_TRUE(r.w->is_ready());
    ASSERT_EQ(r.fire_frames(40, 100), 20u);
    EXPECT_FALSE(r.w->shoot_permission());
    EXPECT_FALSE(r.w->is_ready());
    r.w->set_status(0);
    r.w->on_out_of_ammo();
    EXPECT_STREQ(r.w->action_sound_tag, "weapon_ubludok::oblom_crack");
    r.w->action_sound_tag = "";
    r.w->on_out_of_ammo();
    EXPECT_STREQ(r.w->action_sound_tag, "") << "one crack a pull";
    r.w->fsm.state = 0;
    EXPECT_FALSE(r.w->reload_from_rest());
    EXPECT_EQ(r.w->fsm.state, 0);
    EXPECT_EQ(r.w->get_loaded(false), 10u);
    // Without a first-person model the breakdown has no motion to wait for: it ends at once.
    r.w->update_post(16);
    EXPECT_STREQ(r.w->action_sound_tag, "weapon_ubludok::switch2_oblom");
    EXPECT_FALSE(r.w->overheated());
    EXPECT_EQ(r.w->temperature, 0.0f);
    EXPECT_EQ(r.w->fsm.state, 0);
    EXPECT_TRUE(r.w->shoot_permission());
    EXPECT_TRUE(r.w->reload_from_rest()) << "cold, it reloads again";
}

// The puffs are a tenth of the heat each, truncated: none cold, ten at the top.
TEST_F(factory_fixture, theSteamShowsATenthOfTheHeatAPuff) {
    hot_rifle r;
    ASSERT_NE(r.w, nullptr);
    for (const auto& [heat, puffs] :
         {std::pair{0.0f, 0u}, std::pair{0.09f, 0u}, std::pair{0.55f, 5u}, std::pair{1.0f, 10u}}) {
        r.w->set_steam_puffs(heat);
        EXPECT_EQ(r.w->steam_puffs, puffs) << heat;
    }
    EXPECT_EQ(r.desc.heat.heat_of(-5.0f), 0.0f);
    EXPECT_EQ(r.desc.heat.heat_of(150.0f), 1.0f);
    weapon_ubludok_desc flat;
    EXPECT_EQ(flat.heat_of(10.0f), 0.0f) << "an empty range never heats";
}

// A reload that changes the kind of rounds plays the special reload; any other the firearm's.
TEST_F(factory_fixture, aChangeOfRoundsReloadsWithTheSpecialMotion) {
    hot_rifle r;
    ASSERT_NE(r.w, nullptr);
    r.desc.motions[weapon_magazined_section::m_reload].base = str_shared("anim_reload");
    r.desc.heat.anim_reload_special.base = str_shared("anim_reload_special");
    EXPECT_STREQ(r.w->reload_motion(false).c_str(), "anim_reload");
    r.w->golden.golden_ammo = golden_ammo_state::ga_to_golden;
    EXPECT_STREQ(r.w->reload_motion(false).c_str(), "anim_reload_special");
    r.w->golden.golden_ammo = golden_ammo_state::ga_to_normal;
    EXPECT_STREQ(r.w->reload_motion(true).c_str(), "anim_reload_special");
}

// The kind test answers 0x40, or 0x80 for a class that takes a silencer.
TEST_F(factory_fixture, theOverheatingRifleAnswersItsKindBySilencer) {
    hot_rifle r;
    ASSERT_NE(r.w, nullptr);
    EXPECT_EQ(r.w->weapon_kind_test(0xFFFFFFFFu), 0x40u);
}

// The heat keys read back as written, in order; a range that is no range leaves the class cold.
TEST(ubludok_desc, theHeatKeysReadBackAsWritten) {
    weapon_ubludok_desc d;
    d.min_heating = 5.0f;
    d.max_heating = 80.0f;
    d.heating_speed = 40.0f;
    d.cooling_speed = 7.5f;
    d.snd_oblom_ai_type = 6;
    d.snd_steam_max_volume = 0.8f;
    d.anim_oblom.base = str_shared("anim_oblom");
    d.anim_reload_special.base = str_shared("anim_reload_special");
    d.anim_mech_up = str_shared("mech_up");
    d.steam_particles = str_shared("weapons\\steam");
    d.anim_oboyma_reload_prefix = str_shared("oboyma_");
    for (const bool keyed : {false, true}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(keyed ? uint8_t(archive_stream::flag_keyed) : uint8_t(0),
                                        [&](archive_stream& a) { weapon_ubludok_desc::save(d, a); });
        param_reader r(test_support::archive_reader(bytes), "WEAPON_UBLUDOK");
        weapon_ubludok_desc back;
        weapon_ubludok_desc::load(back, r);
        EXPECT_TRUE(r.ok()) << keyed;
        EXPECT_TRUE(back.loaded) << keyed;
        EXPECT_EQ(back.max_heating, 80.0f);
        EXPECT_EQ(back.cooling_speed, 7.5f);
        EXPECT_EQ(back.snd_oblom_ai_type, 6u);
        EXPECT_STREQ(back.anim_oblom.base.c_str(), "anim_oblom");
        EXPECT_STREQ(back.anim_reload_special.base.c_str(), "anim_reload_special");
        EXPECT_STREQ(back.anim_mech_up.c_str(), "mech_up");
        EXPECT_STREQ(back.steam_particles.c_str(), "weapons\\steam");
        EXPECT_STREQ(back.anim_oboyma_reload_prefix.c_str(), "oboyma_");
    }
    d.max_heating = d.min_heating;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& a) { weapon_ubludok_desc::save(d, a); });
    param_reader r(test_support::archive_reader(bytes), "WEAPON_UBLUDOK");
    weapon_ubludok_desc back;
    weapon_ubludok_desc::load(back, r);
    EXPECT_FALSE(back.loaded) << "no range to heat over";
}
