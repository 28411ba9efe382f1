// The dynamite launcher: its keys travelling whole with the capacity cut to its three sticks, the
// stick display by ammunition type, the fuse the aim button cycles, and a pull without dynamite
// to throw spending nothing.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/item_params.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

TEST(medved_desc, theKeysTravelWholeAndTheCapacityIsCutToThreeSticks) {
    for (const uint32_t capacity : {3u, 1u, 5u}) {
        weapon_medved_section s;
        s.mag_size = capacity;
        s.s_bone_format = str_shared("%s%d");
        s.throw_speed = 12.5f;
        s.explosion_delay = 4000;
        s.auto_switch_ammo = true;
        s.ammo_classes.push_back(str_shared("WEAPON_DYNAMITE"));
        s.ammo_classes.push_back(str_shared("WEAPON_STICKY_DYNAMITE"));
        s.collision_exp_delay = 250;
        s.event_fire_dynamite = str_shared("fire_stick");
        s.anim_reload_out = str_shared("close");
        s.anim_oboyma_idle_prefix = str_shared("clip_idle_");
        for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
            const std::vector<uint8_t> bytes = test_support::archive_bytes(
                flags, [&](archive_stream& a) { weapon_medved_section::save(s, a); });
            const test_support::log_recorder log;
            weapon_medved_section back;
            param_reader r(test_support::archive_reader(bytes), "medved");
            weapon_medved_section::load(back, r, weapon_magazined_section::ammo_key_version);
            EXPECT_TRUE(r.ok()) << capacity << " stopped at " << (r.stopped_at() ?: "");
            EXPECT_EQ(back.mag_size, capacity < 3 ? capacity : 3u);
            EXPECT_EQ(log.lines().size(), capacity > 3 ? 1u : 0u) << capacity;
            EXPECT_EQ(back.throw_speed, s.throw_speed);
            EXPECT_EQ(back.explosion_delay, s.explosion_delay);
            EXPECT_TRUE(back.auto_switch_ammo);
            ASSERT_EQ(back.ammo_classes.size(), 2u);
            EXPECT_EQ(back.ammo_classes[1], s.ammo_classes[1]);
            EXPECT_EQ(back.collision_exp_delay, s.collision_exp_delay);
            EXPECT_EQ(back.event_fire_dynamite, s.event_fire_dynamite);
            EXPECT_EQ(back.anim_reload_out, s.anim_reload_out);
            EXPECT_EQ(back.anim_oboyma_idle_prefix, s.anim_oboyma_idle_prefix);
        }
    }
}

TEST(medved_sticks, eachTypeShowsItsOwnBitsDownFromItsFirst) {
    constexpr uint64_t one = 1;
    struct stick_case {
        uint8_t type;
        uint32_t count;
        uint64_t bits;
    };
    for (const stick_case& c : {
             stick_case{0, 0, 0},
             stick_case{0, 1, one << 33},
             stick_case{0, 2, one << 33 | one << 32},
             stick_case{0, 3, one << 33 | one << 32 | one << 31},
             stick_case{0, 7, one << 33 | one << 32 | one << 31},
             stick_case{2, 1, one << 36},
             stick_case{2, 3, one << 36 | one << 35 | one << 34},
             stick_case{1, 3, 0},
             stick_case{3, 2, 0},
         })
        EXPECT_EQ(weapon_medved::stick_bits(c.type, c.count), c.bits) << int(c.type) << " " << c.count;
}

// A launcher held by the level's player, three sticks loaded, throwing the yard's dynamite.
struct launcher_scene {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_medved_section desc;
    entity_box gun{create_entity(make_clsid("WEAPON_MEDVED"))};
    entity_box holder{create_entity(make_clsid("PLAYER"))};
    weapon_medved* w = gun ? uobject_cast<weapon_medved>(gun.get()) : nullptr;

    launcher_scene() {
        g_level = level;
        if (holder) level->set_player(holder.get());
        desc.mag_size = 3;
        desc.ammo_classes.push_back(str_shared("WEAPON_DYNAMITE"));
        if (!w || !holder) return;
        w->magazined_desc = &desc;
        weak_ref to;
        to.set_object(holder.get());
        gun->set_parent(to, 0);
        w->set_loaded(3, true);
    }
    ~launcher_scene() {
        if (w) {
            w->anim.visual_wanted = false;
            w->anim.release_visual();
        }
        if (gun) gun->set_parent(weak_ref(), 0);
        level->set_player(nullptr);
        gun = nullptr;
        holder = nullptr;
        g_level = saved_level;
        delete level;
    }
};

TEST_F(factory_fixture, theAimButtonCyclesTheFuseOnlyWhenTheLauncherSetsIt) {
    launcher_scene s;
    ASSERT_NE(s.w, nullptr);
    EXPECT_EQ(s.w->fuse_seconds, 6u);
    s.w->line = false;
    EXPECT_FALSE(s.w->own_input(30, true));
    EXPECT_EQ(s.w->fuse_seconds, 6u);
    s.w->line = true;
    EXPECT_FALSE(s.w->own_input(29, true));
    EXPECT_FALSE(s.w->own_input(30, false));
    std::vector<uint32_t> seen;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(s.w->own_input(30, true));
        seen.push_back(s.w->fuse_seconds);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{4, 2, 4, 6, 4}));
}

TEST_F(factory_fixture, aPullWithoutDynamiteToThrowSpendsNoStick) {
    launcher_scene s;
    ASSERT_NE(s.w, nullptr);
    const test_support::log_recorder log;
    // No model: the stick would leave at once, but the holder carries none.
    s.w->fire(vec3f{0, 1, 0}, vec3f{0, 0, 1}, vec3f{1, 0, 0}, 0);
    EXPECT_EQ(s.w->get_loaded(true), 3u);
    EXPECT_FALSE(s.w->fired_dynamite);
    EXPECT_EQ(s.w->stick_stock(), nullptr);
    // An ammunition type past the class list finds no stock either.
    s.w->ammo_type = 1;
    EXPECT_FALSE(s.w->throw_stick());
    EXPECT_EQ(s.w->get_loaded(true), 3u);
}

// The stick leaves as the launcher's: its blast is counted to the launcher's class, it leaves at
// the launcher's speed, and it explodes on a strike only after the contact delay (a sum past the
// clock's range waits for ever).
TEST_F(factory_fixture, aThrownStickCarriesTheLaunchersClassSpeedAndContactDelay) {
    const uint32_t saved_ms = g_engine.timer.game_ms;
    const struct {
        uint32_t now, delay, contact_at;
    } cases[] = {{5000, 250, 5250}, {5000, 0, 5000}, {0xFFFFFF00u, 0x1000, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        launcher_scene s;
        ASSERT_NE(s.w, nullptr);
        g_engine.timer.game_ms = c.now;
        uobject_params gun_params, stick_params;
        gun_params.class_id = crc32("WEAPON_MEDVED", 13);
        stick_params.class_id = crc32("WEAPON_DYNAMITE", 15);
        s.gun->params = &gun_params;
        s.desc.throw_speed = 20.0f;
        s.desc.collision_exp_delay = c.delay;
        entity_box stick{create_entity(make_clsid("WEAPON_DYNAMITE"))};
        dynamite* d = stick ? uobject_cast<dynamite>(stick.get()) : nullptr;
        ASSERT_NE(d, nullptr);
        d->params = &stick_params;
        d->explosive.params = nullptr;
        d->set_count(1);
        weak_ref to;
        to.set_object(s.holder.get());
        stick->set_parent(to, 0);
        ASSERT_EQ(s.w->stick_stock(), stick.get());
        EXPECT_TRUE(s.w->throw_stick()) << c.delay;
        EXPECT_EQ(s.w->get_loaded(true), 2u);
        EXPECT_EQ(d->explosive.weapon_clsid, gun_params.class_id);
        EXPECT_EQ(d->launch_timer, c.contact_at) << c.delay;
        EXPECT_TRUE(d->launched);
        EXPECT_NEAR(length(d->release_velocity), 20.0f, 1e-3f);
        stick->set_parent(weak_ref(), 0);
        d->params = nullptr;
        s.gun->params = nullptr;
    }
    g_engine.timer.game_ms = saved_ms;
}

} // namespace
