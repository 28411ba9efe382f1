// The dynamite launcher: its keys travelling whole with the capacity cut to its three sticks, the
// stick display by ammunition type, the fuse the aim button cycles, a pull without dynamite to
// throw spending nothing, the stick-by-stick reload and its break-off, the sticks going back to
// the holder when the launcher is let go, and the clip's pose after a load.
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
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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
        // The release of a press that set the fuse is the launcher's too: passed on as an aim's
        // end it would reset the input state and take the next pull back.
        EXPECT_TRUE(s.w->own_input(30, false)) << i;
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{4, 2, 4, 6, 4}));
    EXPECT_FALSE(s.w->own_input(30, false)) << "a release of no fuse press is the aim's";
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

// The stick leaves as the launcher's: a copy of the holder's stack (which keeps its count: the
// loaded sticks left it when they went in), its blast counted to the launcher's class, at the
// launcher's speed, exploding on a strike only after the contact delay (a sum past the clock's
// range waits for ever).
TEST_F(factory_fixture, aThrownStickCarriesTheLaunchersClassSpeedAndContactDelay) {
    const uint32_t saved_ms = g_engine.timer.game_ms;
    const struct {
        uint32_t now, delay, contact_at, carried;
    } cases[] = {{5000, 250, 5250, 2}, {5000, 0, 5000, 1}, {0xFFFFFF00u, 0x1000, 0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        server_entity_manager manager;
        entity_manager* saved = g_entity_manager;
        g_entity_manager = &manager;
        {
            launcher_scene s;
            ASSERT_NE(s.w, nullptr);
            g_engine.timer.game_ms = c.now;
            uobject_params gun_params, stick_params;
            gun_params.class_id = crc32("WEAPON_MEDVED", 13);
            stick_params.class_id = crc32("WEAPON_DYNAMITE", 15);
            s.gun->params = &gun_params;
            s.desc.throw_speed = 20.0f;
            s.desc.collision_exp_delay = c.delay;
            uobject* stick = create_entity(make_clsid("WEAPON_DYNAMITE"));
            dynamite* stock = stick ? uobject_cast<dynamite>(stick) : nullptr;
            ASSERT_NE(stock, nullptr);
            ASSERT_TRUE(manager.register_entity(stick, 40));
            stock->params = &stick_params;
            stock->explosive.params = nullptr;
            stock->set_count(c.carried);
            weak_ref to;
            to.set_object(s.holder.get());
            stick->set_parent(to, 0);
            EXPECT_EQ(s.w->stick_stock(true), c.carried ? stick : nullptr);
            const test_support::log_recorder log;
            EXPECT_TRUE(s.w->throw_stick()) << c.delay << " " << (log.lines().empty() ? "" : log.lines()[0]);
            EXPECT_EQ(s.w->get_loaded(true), 2u);
            EXPECT_EQ(stock->missile.stack_count, c.carried) << "the stack is not spent again";
            EXPECT_FALSE(stock->launched);
            dynamite* thrown = nullptr;
            for (uint32_t id = 0; id < 0xFFFF && !thrown; ++id) {
                dynamite* d = uobject_cast<dynamite>(manager.lookup(uint16_t(id)).get<uobject>());
                if (d && d != stock) thrown = d;
            }
            ASSERT_NE(thrown, nullptr);
            EXPECT_EQ(thrown->missile.stack_count, 1u);
            EXPECT_EQ(thrown->explosive.weapon_clsid, gun_params.class_id);
            EXPECT_EQ(thrown->launch_timer, c.contact_at) << c.delay;
            EXPECT_TRUE(thrown->launched);
            EXPECT_NEAR(length(thrown->release_velocity), 20.0f, 1e-3f);
            stick->set_parent(weak_ref(), 0);
            s.gun->params = nullptr;
            manager.destroy_all();
        }
        g_entity_manager = saved;
    }
    g_engine.timer.game_ms = saved_ms;
}

// The holder's dynamite stack of the launcher's first type, made and hung on the holder.
struct stick_stack {
    uobject_params params;
    entity_box stick{create_entity(make_clsid("WEAPON_DYNAMITE"))};
    dynamite* d = stick ? uobject_cast<dynamite>(stick.get()) : nullptr;
    stick_stack(uobject* holder, uint32_t count) {
        params.class_id = crc32("WEAPON_DYNAMITE", 15);
        if (!d) return;
        d->params = &params;
        d->explosive.params = nullptr;
        d->set_count(count);
        weak_ref to;
        to.set_object(holder);
        stick->set_parent(to, 0);
    }
    ~stick_stack() {
        if (!d) return;
        stick->set_parent(weak_ref(), 0);
        d->params = nullptr;
    }
};

// The chain by the ends of its motions (the scene has no model: the ends are handed in as the
// model would report them); "e" is the load motion's stick event, "f" a fire press, digits a
// motion's end by its state's mark.
TEST_F(factory_fixture, theReloadLoadsOneStickPerMotionAndFireBreaksItOffAfterTheMotion) {
    const struct {
        uint32_t loaded, carried;
        const char* steps;
        std::vector<uint8_t> states; // after the press, then after each step
        uint32_t loaded_after, carried_after;
    } cases[] = {
        // Two fit: one on its event, one at its motion's end without one; then it closes.
        {1, 5, "e 9 e 67 67 68", {9, 67, 67, 67, 68, 0}, 3, 3},
        // From empty (49); a fire press during the first load ends that load, then it closes.
        {0, 5, "49 e f 67 68", {49, 67, 67, 45, 68, 0}, 1, 4},
        // The last carried stick goes in; with none left the next load closes instead.
        {1, 1, "9 67 68", {9, 67, 68, 0}, 2, 0},
    };
    for (const auto& c : cases) {
        launcher_scene s;
        ASSERT_NE(s.w, nullptr);
        s.desc.reload_events[weapon_magazined_section::ev_shells_reload] = str_shared("stick_in");
        stick_stack stock(s.holder.get(), c.carried);
        ASSERT_NE(stock.d, nullptr);
        s.w->set_loaded(c.loaded, true);
        s.w->fsm.switch_state(0, 1);
        ASSERT_TRUE(s.w->on_reload_input(false)) << c.steps;
        std::vector<uint8_t> seen{s.w->fsm.state};
        for (const char* p = c.steps; *p; ++p) {
            if (*p == ' ') continue;
            if (*p == 'e') {
                s.w->on_hud_motion_event(str_shared("stick_in"), 0.1f);
            } else if (*p == 'f') {
                EXPECT_TRUE(s.w->own_input(29, true));
            } else {
                s.w->on_motion_end(uint32_t(std::strtoul(p, nullptr, 10)));
                while (p[1] >= '0' && p[1] <= '9')
                    ++p;
            }
            seen.push_back(s.w->fsm.state);
        }
        // Repeated states (an event inside a motion) are one step.
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::vector<uint8_t> want = c.states;
        want.erase(std::unique(want.begin(), want.end()), want.end());
        EXPECT_EQ(seen, want) << c.steps;
        EXPECT_EQ(s.w->get_loaded(true), c.loaded_after) << c.steps;
        EXPECT_EQ(stock.d->missile.stack_count, c.carried_after) << c.steps;
        EXPECT_EQ(s.w->shown_sticks, weapon_medved::stick_bits(0, c.loaded_after)) << c.steps;
    }
}

// Opened on a stock that ran out meanwhile, the first load closes at once; with nothing to load
// the reload key does not open the launcher and the player is told.
TEST_F(factory_fixture, aReloadWithoutSticksClosesAtOnceOrDoesNotOpen) {
    launcher_scene s;
    ASSERT_NE(s.w, nullptr);
    auto* player = uobject_cast<cplayer>(s.holder.get());
    ASSERT_NE(player, nullptr);
    stick_stack stock(s.holder.get(), 1);
    s.w->set_loaded(2, true);
    s.w->fsm.switch_state(0, 1);
    ASSERT_TRUE(s.w->on_reload_input(false));
    ASSERT_EQ(s.w->fsm.state, 9);
    stock.d->set_count(0);
    s.w->on_motion_end(9);
    EXPECT_EQ(s.w->fsm.state, weapon_medved::e_reload_dynamite_out);
    s.w->on_motion_end(68);
    EXPECT_EQ(s.w->fsm.state, 0);
    EXPECT_EQ(s.w->get_loaded(true), 2u);

    const uint32_t told = player->no_ammo_notices;
    s.w->on_reload_input(false);
    EXPECT_EQ(s.w->fsm.state, 0) << "no stick: the launcher stays closed";
    EXPECT_EQ(player->no_ammo_notices, told + 1);
    stock.d->set_count(4);
    s.w->set_loaded(3, true);
    s.w->on_reload_input(false);
    EXPECT_EQ(s.w->fsm.state, 0) << "full: nothing to open for";
    EXPECT_EQ(player->no_ammo_notices, told + 1) << "a full launcher is no missing ammunition";
}

// Let go by its holder, the launcher's sticks go back to the holder's stack of the current type as
// far as the holder may carry them; the rest, and all of them without such a stack, stay loaded.
TEST_F(factory_fixture, aLauncherLetGoGivesItsSticksBackToTheHoldersStack) {
    const struct {
        bool has_stack;
        uint32_t carry_limit, carried_after, loaded_after;
    } cases[] = {{true, 9, 4, 0}, {true, 2, 2, 2}, {false, 9, 0, 3}};
    for (const auto& c : cases) {
        launcher_scene s;
        ASSERT_NE(s.w, nullptr);
        inventory_item_section item;
        item.slot_max_num = c.carry_limit;
        std::unique_ptr<stick_stack> stock;
        if (c.has_stack) {
            stock = std::make_unique<stick_stack>(s.holder.get(), 1);
            stock->d->item_params = &item;
        }
        s.w->set_loaded(3, true);
        s.w->show_patrons(3);
        s.gun->set_parent(weak_ref(), 0);
        if (stock) {
            EXPECT_EQ(stock->d->missile.stack_count, c.carried_after) << c.carry_limit;
            stock->d->item_params = nullptr;
        }
        EXPECT_EQ(s.w->get_loaded(true), c.loaded_after) << c.carry_limit;
        EXPECT_EQ(s.w->shown_sticks, weapon_medved::stick_bits(0, c.loaded_after)) << c.carry_limit;
    }
}

// A loaded save shows the saved sticks and the clip's rest pose of its count: the pose of
// (capacity - count), the first for an empty launcher.
TEST_F(factory_fixture, aLoadedSaveShowsItsSticksAndClipPose) {
    const struct {
        uint32_t loaded;
        const char* pose;
    } cases[] = {{1, "clip_idle_2"}, {3, "clip_idle_0"}, {0, "clip_idle_0"}, {2, "clip_idle_1"}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        {
            launcher_scene s;
            ASSERT_NE(s.w, nullptr);
            s.w->set_loaded(c.loaded, true);
            bytes = test_support::archive_bytes(archive_stream::flag_keyed,
                                                [&](archive_stream& a) { s.w->save_state(a); });
        }
        launcher_scene back;
        ASSERT_NE(back.w, nullptr);
        back.desc.s_anim_format = str_shared("%s%d");
        back.desc.anim_oboyma_idle_prefix = str_shared("clip_idle_");
        ref_ptr<archive_stream> a = test_support::archive_reader(bytes);
        ASSERT_TRUE(back.w->load_state(*a, 0)) << c.loaded;
        EXPECT_EQ(back.w->get_loaded(true), c.loaded);
        EXPECT_STREQ(back.w->clip_pose.c_str(), c.pose) << c.loaded;
        EXPECT_EQ(back.w->shown_sticks, weapon_medved::stick_bits(0, c.loaded)) << c.loaded;
    }
}

} // namespace

// Put away inside the reload (the chain's states seen by the last update), the launcher goes down
// with its reload holster and keeps what it loaded; put away at rest, or without a reload holster
// in its record, with the plain one.
TEST_F(factory_fixture, putAwayInsideTheReloadTheLauncherPlaysItsReloadHolster) {
    const struct {
        uint8_t state;
        const char* holster;
        const char* motion;
    } cases[] = {
        {67, "holster_open", "holster_open"},
        {9, "holster_open", "holster_open"},
        {68, "holster_open", "holster_open"},
        {0, "holster_open", "anim_holster"},
        {67, "", "anim_holster"},
    };
    for (const auto& c : cases) {
        launcher_scene s;
        ASSERT_NE(s.w, nullptr);
        s.desc.anim_holster_reload = str_shared(c.holster);
        s.w->set_loaded(2, true);
        s.w->fsm.item_fsm::switch_state(c.state, 1);
        s.w->reloading_view = c.state == 9 || c.state == 67 || c.state == 68;
        s.w->chain_pending = c.state == 0 ? 0 : c.state;
        s.w->holster();
        EXPECT_EQ(s.w->fsm.state, 13) << int(c.state) << " " << c.holster;
        EXPECT_STREQ(s.w->anim.motion.c_str() ? s.w->anim.motion.c_str() : "", c.motion)
            << int(c.state) << " " << c.holster;
        EXPECT_EQ(s.w->anim.anim_mark, 13u);
        EXPECT_EQ(s.w->get_loaded(true), 2u) << "the loaded sticks stay loaded";
        // The chain's pending step is not taken on the next update any more.
        s.w->update_post(0);
        EXPECT_EQ(s.w->fsm.state, 13) << int(c.state) << " " << c.holster;
    }
}

// With "line" the model's fuse pointer ("medved_line") follows the fuse seconds, handed over once
// per change; without it the parameter is not driven.
TEST_F(factory_fixture, theFusePointerFollowsTheFuseOnlyWithLine) {
    for (const bool line : {true, false}) {
        launcher_scene s;
        ASSERT_NE(s.w, nullptr);
        s.w->line = line;
        std::vector<float> seen;
        for (int press = 0; press < 4; ++press) {
            s.w->drive_fuse_pointer();
            seen.push_back(s.w->fuse_pointer);
            s.w->cycle_fuse();
        }
        EXPECT_EQ(seen, line ? (std::vector<float>{6, 4, 2, 4}) : (std::vector<float>{-1, -1, -1, -1}))
            << line;
    }
}
