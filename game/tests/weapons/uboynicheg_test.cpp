// The drum-fed shotgun: the reload chain's steps from each fill of the drum, one shell a shell
// motion, the break-off through the closing motion, the saved step resumed, and the class's keys
// travelling whole with the capacity cut to the six chambers.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/items/item_classes.h"
#include "game/items/item_params.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

// A six-chamber drum shotgun held by the level's player with a box of shells beside it.
struct drum_scene {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_uboynicheg_section desc;
    shooter_params params;
    entity_box gun{create_entity(make_clsid("WEAPON_UBOYNICHEG"))};
    entity_box holder{create_entity(make_clsid("PLAYER"))};
    entity_box box{create_entity(make_clsid("AMMO"))};
    weapon_uboynicheg* w = gun ? uobject_cast<weapon_uboynicheg>(gun.get()) : nullptr;
    ammo* reserve = box ? uobject_cast<ammo>(box.get()) : nullptr;

    drum_scene() {
        g_level = level;
        if (holder) level->set_player(holder.get());
        desc.mag_size = 6;
        params.shooting.fire_interval = 0.6f;
        params.shooting.bullet.values[0] = 2.0f;
        if (!ready()) return;
        w->magazined_desc = &desc;
        w->shoot.params = &params;
        w->loaded_ammo.buck_shot = 6;
        w->loaded_ammo.k_disp = 1.0f;
        w->loaded_ammo.ammo_key = reserve->params ? reserve->params->key : 0xFFFFFFFFu;
        weak_ref to;
        to.set_object(holder.get());
        gun->set_parent(to, 0);
        box->set_parent(to, 0);
        reserve->set_count(30);
        w->set_loaded(2, true);
        w->sync_shells();
        using d = weapon_uboynicheg_section;
        const char* motions[d::motion_count] = {"left_in",   "right_in", "right_to_left", "left_out",
                                                "right_out", "fast",     "shoot_empty",   "shell"};
        for (uint32_t i = 0; i < d::motion_count; ++i)
            desc.motions[i] = str_shared(motions[i]);
        desc.event_reload_shell = str_shared("shell_in");
        w->anim.visual_wanted = true;
        w->anim.ensure_visual(0);
        w->fsm.item_fsm::switch_state(0, 1);
        w->fsm.set_target_state(0);
    }
    ~drum_scene() {
        // The class's one first-person item goes back for the next scene's shotgun.
        if (w) {
            w->anim.visual_wanted = false;
            w->anim.release_visual();
        }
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
    void press(uint32_t action, bool down) {
        w->fsm.on_input(action, down ? 1u : 0u, 0);
        w->fsm.update_transitions();
    }
    void frames(uint32_t n, uint32_t ms) {
        for (uint32_t i = 0; i < n; ++i) {
            w->update_post(ms);
            w->fsm.update_transitions();
        }
    }
    // The test stands in for the model: a shell motion (and the fast start) sends its shell's
    // event, then the chain's motion ends. Each step as "state" or "state:shell" for the shell
    // motions; break_after presses fire once that many steps have ended.
    std::string run_chain(int break_after = -1) {
        std::string steps;
        frames(1, 10);
        for (int i = 0; i < 30 && w->reload_state != 0; ++i) {
            const uint8_t r = w->reload_state;
            steps += (steps.empty() ? "" : " ") + std::to_string(r);
            if (r == 1 || r == 17 || r == 19) steps += ":" + std::to_string(w->shell_to_reload);
            if (r == 1 || r == 17 || r == 19 || r == 37)
                w->on_hud_motion_event(desc.event_reload_shell, 0.0f);
            if (i == break_after) press(29, true), press(29, false);
            w->on_motion_end(weapon_uboynicheg::chain_mark);
        }
        return steps;
    }
    void fill(uint32_t n) {
        w->set_loaded(n, true);
        w->sync_shells();
    }
};

} // namespace

// The chain's steps by what the drum holds: from empty the fast start, the drum's turn, the right
// hand's three shells, the hand-over and the left hand's two; part full it starts later; full or
// without shells to load it does not start.
TEST_F(factory_fixture, theReloadChainLoadsTheDrumShellByShellFromWhereItStands) {
    const struct {
        uint32_t loaded, reserve;
        bool starts;
        const char* steps;
        uint32_t loaded_after;
    } cases[] = {
        {0, 30, true, "37 39 18 17:1 17:2 19:3 4 1:4 1:5 32", 6},
        {3, 30, true, "18 19:3 4 1:4 1:5 32", 6},
        {4, 30, true, "2 1:4 1:5 32", 6},
        {5, 30, true, "2 1:5 32", 6},
        // The reserve runs out in the right hand's shells: its closing motion ends the chain.
        {0, 2, true, "37 39 18 17:1 48", 2},
        {6, 30, false, "", 6},
        {2, 0, false, "", 2},
    };
    for (const auto& c : cases) {
        drum_scene sc;
        ASSERT_TRUE(sc.ready()) << c.loaded;
        ASSERT_TRUE(sc.w->has_hud_visual());
        sc.fill(c.loaded);
        sc.reserve->set_count(c.reserve);
        EXPECT_EQ(sc.w->start_reload(), c.starts) << c.loaded << " of " << c.reserve;
        EXPECT_EQ(sc.run_chain(), c.steps) << c.loaded << " of " << c.reserve;
        EXPECT_EQ(sc.w->get_loaded(true), c.loaded_after) << c.loaded << " of " << c.reserve;
        EXPECT_EQ(sc.w->shells, (1u << c.loaded_after) - 1u) << c.loaded;
        EXPECT_EQ(sc.w->fsm.state, 0) << c.loaded << " of " << c.reserve;
        EXPECT_EQ(sc.w->reload_state, 0) << c.loaded;
    }
}

// Fire with a shell in breaks the chain off (45): a right-hand shell motion closes through the
// right hand's way out, a left-hand one through the left's; the fast start runs on to the
// drum's turn first. An empty drum takes no break.
TEST_F(factory_fixture, fireBreaksTheChainOffThroughTheClosingMotionOfTheHandAtWork) {
    const struct {
        uint32_t loaded;
        int break_after;
        const char* steps;
        uint32_t loaded_after;
    } cases[] = {
        {0, 3, "37 39 18 17:1 48", 2},
        {4, 1, "2 1:4 32", 5},
        {0, 0, "37 39", 1},
    };
    for (const auto& c : cases) {
        drum_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.fill(c.loaded);
        ASSERT_TRUE(sc.w->start_reload());
        EXPECT_EQ(sc.run_chain(c.break_after), c.steps) << c.loaded << " broken after " << c.break_after;
        EXPECT_EQ(sc.w->get_loaded(true), c.loaded_after) << c.loaded;
        EXPECT_EQ(sc.w->fsm.state, 0) << c.loaded;
        EXPECT_EQ(sc.bullets(), 0u) << "the press breaks the chain off, it does not fire";
    }
}

// With its first-person model gone mid-chain no motion can end the chain: the drum fills at once.
TEST_F(factory_fixture, aChainThatLosesItsModelFillsTheDrumAtOnce) {
    drum_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.fill(1);
    ASSERT_TRUE(sc.w->start_reload());
    sc.frames(1, 10);
    ASSERT_EQ(sc.w->reload_state, 18);
    sc.w->anim.visual_wanted = false;
    sc.w->anim.release_visual();
    sc.frames(1, 10);
    EXPECT_EQ(sc.w->get_loaded(true), 6u);
    EXPECT_EQ(sc.w->reload_state, 0);
    EXPECT_EQ(sc.w->fsm.state, 0);
}

// A game saved in the chain resumes its step and chamber; a step outside the chain's tables is
// not resumed.
TEST_F(factory_fixture, aSavedChainResumesItsStepAndAStepOutsideTheTablesDoesNot) {
    for (const uint8_t saved_step : {uint8_t(17), uint8_t(23)}) {
        std::vector<uint8_t> bytes;
        {
            drum_scene sc;
            ASSERT_TRUE(sc.ready());
            sc.fill(0);
            ASSERT_TRUE(sc.w->start_reload());
            sc.frames(1, 10);
            while (sc.w->reload_state != 17 && sc.w->fsm.state != 0) {
                if (sc.w->reload_state == 37) sc.w->on_hud_motion_event(sc.desc.event_reload_shell, 0.0f);
                sc.w->on_motion_end(weapon_uboynicheg::chain_mark);
            }
            sc.w->on_hud_motion_event(sc.desc.event_reload_shell, 0.0f);
            sc.w->on_motion_end(weapon_uboynicheg::chain_mark);
            ASSERT_EQ(sc.w->reload_state, 17);
            ASSERT_EQ(sc.w->shell_to_reload, 2);
            sc.w->reload_state = saved_step;
            bytes = test_support::archive_bytes(archive_stream::flag_keyed,
                                                [&](archive_stream& a) { sc.w->save_state(a); });
        }
        drum_scene back;
        ASSERT_TRUE(back.ready());
        const test_support::log_recorder log;
        ref_ptr<archive_stream> a = test_support::archive_reader(bytes);
        ASSERT_TRUE(back.w->load_state(*a, 0)) << int(saved_step);
        if (saved_step == 17) {
            EXPECT_EQ(back.w->reload_state, 17);
            EXPECT_EQ(back.w->shell_to_reload, 2);
            EXPECT_EQ(back.w->get_loaded(true), 2u);
            EXPECT_EQ(back.w->chain_pending, 1) << "its motion plays again";
        } else {
            EXPECT_EQ(back.w->reload_state, 0);
            EXPECT_TRUE(log.contains("are out of the tables"));
        }
    }
}

// The drum's keys follow the firearm's and travel whole; a capacity above the six chambers is cut
// to six with one content line.
TEST(uboynicheg_desc, theKeysTravelWholeAndTheCapacityIsCutToTheChambers) {
    for (const uint32_t capacity : {6u, 4u, 9u}) {
        weapon_uboynicheg_section s;
        s.mag_size = capacity;
        s.s_bone_format = str_shared("%s%d");
        for (uint32_t i = 0; i < weapon_uboynicheg_section::motion_count; ++i)
            s.motions[i] = str_shared(("m" + std::to_string(i)).c_str());
        s.event_reload_shell = str_shared("shell_in");
        s.event_rotate_baraban = str_shared("turn");
        s.bone_part_baraban = str_shared("drum");
        s.anim_mehanism_shoot = str_shared("mech");
        s.anim_oboyma_idle_prefix = str_shared("drum_");
        for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
            const std::vector<uint8_t> bytes = test_support::archive_bytes(
                flags, [&](archive_stream& a) { weapon_uboynicheg_section::save(s, a); });
            const test_support::log_recorder log;
            weapon_uboynicheg_section back;
            param_reader r(test_support::archive_reader(bytes), "uboynicheg");
            weapon_uboynicheg_section::load(back, r, weapon_magazined_section::ammo_key_version);
            EXPECT_TRUE(r.ok()) << capacity << " stopped at " << (r.stopped_at() ?: "");
            EXPECT_EQ(back.mag_size, capacity < 6 ? capacity : 6u);
            EXPECT_EQ(log.lines().size(), capacity > 6 ? 1u : 0u) << capacity;
            for (uint32_t i = 0; i < weapon_uboynicheg_section::motion_count; ++i)
                EXPECT_EQ(back.motions[i], s.motions[i]) << i;
            EXPECT_EQ(back.event_reload_shell, s.event_reload_shell);
            EXPECT_EQ(back.event_rotate_baraban, s.event_rotate_baraban);
            EXPECT_EQ(back.bone_part_baraban, s.bone_part_baraban);
            EXPECT_EQ(back.anim_mehanism_shoot, s.anim_mehanism_shoot);
            EXPECT_EQ(back.anim_oboyma_idle_prefix, s.anim_oboyma_idle_prefix);
        }
    }
}
