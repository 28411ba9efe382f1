// The burst-fire rifle: aim fires the class's burst of its count at its own rate (cut short by
// an empty magazine) and comes back to rest through the return state; presses during the burst
// are swallowed; the trigger fires one round a pull unless the automatic-fire flag is fitted;
// the class's keys travel whole with the rate kept as an interval.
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
#include "vs/blocks/weapon_state_listener.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

// A burst rifle of 20 rounds held by an NPC (no first-person model: the return state has no
// motion to wait for) or by the level's player, with a box of its rounds beside it.
struct abzac_scene : weapon_state_listener {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_abzac_section desc;
    shooter_params params;
    entity_box gun{create_entity(make_clsid("WEAPON_ABZAC"))};
    entity_box holder;
    entity_box box{create_entity(make_clsid("AMMO"))};
    weapon_abzac* w = gun ? uobject_cast<weapon_abzac>(gun.get()) : nullptr;
    ammo* reserve = box ? uobject_cast<ammo>(box.get()) : nullptr;
    std::vector<std::pair<uint8_t, uint8_t>> seen;

    abzac_scene(uint8_t count, float ugly_interval, bool as_player = false)
        : holder(create_entity(make_clsid(as_player ? "PLAYER" : "NPC"))) {
        g_level = level;
        if (as_player && holder) level->set_player(holder.get());
        desc.mag_size = 20;
        desc.ugly_fire_count = count;
        desc.ugly_interval = ugly_interval;
        params.shooting.fire_interval = 0.1f;
        params.shooting.bullet.values[0] = 2.0f;
        if (!ready()) return;
        w->magazined_desc = &desc;
        w->shoot.params = &params;
        w->loaded_ammo.buck_shot = 1;
        w->loaded_ammo.k_disp = 1.0f;
        w->loaded_ammo.ammo_key = reserve->params ? reserve->params->key : 0xFFFFFFFFu;
        weak_ref to;
        to.set_object(holder.get());
        gun->set_parent(to, 0);
        box->set_parent(to, 0);
        w->set_loaded(20, true);
        w->fsm.item_fsm::switch_state(0, 1);
        w->state_listeners.push_back(this);
    }
    ~abzac_scene() {
        if (w) w->state_listeners.clear();
        if (gun) gun->set_parent(weak_ref(), 0);
        if (box) box->set_parent(weak_ref(), 0);
        level->set_player(nullptr);
        gun = nullptr;
        box = nullptr;
        holder = nullptr;
        g_level = saved_level;
        delete level;
    }
    void on_weapon_state(uint8_t from, uint8_t to) override { seen.push_back({from, to}); }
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
};

} // namespace

// The burst fires its count at its own interval, stops early when the magazine runs dry, and
// goes 0 -> 48 -> 67 -> 0.
TEST_F(factory_fixture, aimFiresTheBurstOfItsCountAtItsRateAndReturnsToRest) {
    const struct {
        const char* what;
        uint8_t count;
        uint32_t loaded;
        uint32_t shots, left;
    } cases[] = {
        {"three of a full magazine", 3, 20, 3, 17},
        {"five with two rounds left", 5, 2, 2, 0},
        {"one", 1, 20, 1, 19},
    };
    for (const auto& c : cases) {
        abzac_scene sc(c.count, 0.1f);
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.w->set_loaded(c.loaded, true);
        sc.press(30, true);
        sc.press(30, false);
        EXPECT_EQ(sc.w->fsm.state, weapon_abzac::ugly_fire) << c.what << ": the release stops nothing";
        // One frame of 50 ms: only the first shot (the interval is 100 ms).
        sc.frames(1, 50);
        EXPECT_EQ(sc.bullets(), 1u) << c.what;
        sc.frames(20, 50);
        EXPECT_EQ(sc.bullets(), c.shots) << c.what;
        EXPECT_EQ(sc.w->get_loaded(true), c.left) << c.what;
        EXPECT_EQ(sc.w->fsm.state, 0) << c.what;
        EXPECT_EQ(sc.w->ugly_shots, 0) << c.what;
        const std::vector<std::pair<uint8_t, uint8_t>> path = {{0, 48}, {48, 67}, {67, 0}};
        EXPECT_EQ(sc.seen, path) << c.what;
    }
}

// Fire and aim pressed during the burst change nothing: the count stays the class's.
TEST_F(factory_fixture, pressesDuringTheBurstAreSwallowed) {
    abzac_scene sc(4, 0.1f);
    ASSERT_TRUE(sc.ready());
    sc.press(30, true);
    sc.frames(1, 50);
    sc.press(29, true);
    sc.press(30, true);
    sc.frames(1, 50);
    sc.press(29, false);
    sc.press(30, false);
    sc.frames(20, 50);
    EXPECT_EQ(sc.bullets(), 4u);
    EXPECT_EQ(sc.w->fsm.state, 0);
    // An empty magazine fires no burst and leaves the rifle at rest.
    sc.w->set_loaded(0, true);
    sc.reserve->set_count(0);
    sc.seen.clear();
    sc.press(30, true);
    sc.frames(4, 50);
    EXPECT_EQ(sc.bullets(), 4u);
    EXPECT_TRUE(sc.seen.empty() || sc.seen[0].second != weapon_abzac::ugly_fire);
}

// The player's held trigger fires one round without the automatic-fire flag, a stream with it.
TEST_F(factory_fixture, aHeldTriggerFiresOneRoundUnlessAutomaticFireIsFitted) {
    for (const bool automatic : {false, true}) {
        abzac_scene sc(3, 0.05f, true);
        ASSERT_TRUE(sc.ready()) << automatic;
        uint64_t bits =
            sc.w->attachment_bits & ~weapon_magazined_base::attachment_mask(weapon_abzac::autofire_id);
        if (automatic) bits |= weapon_magazined_base::attachment_mask(weapon_abzac::autofire_id);
        sc.w->set_attachment_word(bits);
        ASSERT_EQ(sc.w->autofire(), automatic);
        sc.press(29, true);
        sc.frames(12, 50);
        if (automatic)
            EXPECT_GE(sc.bullets(), 4u) << "600 ms of a 100 ms interval";
        else
            EXPECT_EQ(sc.bullets(), 1u);
        sc.press(29, false);
        sc.frames(4, 50);
        const uint32_t after = sc.bullets();
        // The next pull fires again.
        sc.press(29, true);
        sc.frames(3, 50);
        sc.press(29, false);
        EXPECT_GT(sc.bullets(), after) << automatic << ": the next pull";
    }
}

// The reload's rounds come in whole at the "shells_reload" event, before the motion's end, and the
// later "finish_reload" brings no more.
TEST_F(factory_fixture, theReloadFillsTheMagazineAtItsShellsEvent) {
    abzac_scene sc(3, 0.1f, true);
    ASSERT_TRUE(sc.ready());
    sc.desc.reload_events[weapon_magazined_section::ev_shells_reload] = str_shared("shells_reload");
    sc.desc.reload_events[weapon_magazined_section::ev_finish_reload] = str_shared("finish_reload");
    sc.desc.motions[weapon_magazined_section::m_reload].build(str_shared("reload"), nullptr);
    sc.desc.motions[weapon_magazined_section::m_reload_empty].build(str_shared("reload"), nullptr);
    sc.w->anim.visual_wanted = true;
    sc.w->anim.ensure_visual(0);
    ASSERT_TRUE(sc.w->has_hud_visual());
    sc.w->set_loaded(5, true);
    sc.reserve->set_count(30);
    ASSERT_TRUE(sc.w->start_reload());
    EXPECT_EQ(sc.w->get_loaded(true), 5u) << "nothing before the event";
    sc.w->on_hud_motion_event(str_shared("shells_reload"), 0.0f);
    EXPECT_EQ(sc.w->get_loaded(true), 20u);
    EXPECT_EQ(sc.reserve->get_count(), 15u);
    sc.w->on_hud_motion_event(str_shared("finish_reload"), 0.0f);
    sc.w->on_motion_end(sc.w->fsm.state);
    EXPECT_EQ(sc.reserve->get_count(), 15u);
    EXPECT_EQ(sc.w->fsm.state, 0);
    sc.w->anim.visual_wanted = false;
    sc.w->anim.release_visual();
}

// The rifle's keys follow the firearm's and travel whole; the rate is kept as an interval, and a
// rate of 0 has none. A record cut inside them keeps the rest at their defaults.
TEST(abzac_desc, theKeysTravelWholeWithTheRateKeptAsAnInterval) {
    for (const float rpm : {900.0f, 0.0f}) {
        weapon_abzac_section s;
        s.s_bone_format = str_shared("%s%d");
        s.shot_attack_meh = str_shared("anim_meh");
        s.one_shot_mode = true;
        s.allow_alt_jump = true;
        s.ugly_fire_count = 3;
        s.ugly_interval = rpm > 0.0f ? 60.0f / rpm : 0.0f;
        s.anim_return_to_normal = str_shared("anim_return");
        s.ugly_out_track = str_shared("ugly_out");
        for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
            const std::vector<uint8_t> bytes = test_support::archive_bytes(
                flags, [&](archive_stream& a) { weapon_abzac_section::save(s, a); });
            weapon_abzac_section back;
            param_reader r(test_support::archive_reader(bytes), "abzac");
            weapon_abzac_section::load(back, r, weapon_magazined_section::ammo_key_version);
            EXPECT_TRUE(r.ok()) << rpm << " stopped at " << (r.stopped_at() ?: "");
            EXPECT_EQ(back.shot_attack_meh, s.shot_attack_meh);
            EXPECT_TRUE(back.one_shot_mode);
            EXPECT_FALSE(back.allow_alt_change);
            EXPECT_TRUE(back.allow_alt_jump);
            EXPECT_EQ(back.ugly_fire_count, 3);
            EXPECT_FLOAT_EQ(back.ugly_interval, s.ugly_interval) << rpm;
            EXPECT_EQ(back.anim_return_to_normal, s.anim_return_to_normal);
            EXPECT_EQ(back.ugly_out_track, s.ugly_out_track);
        }
    }
    weapon_abzac_section s;
    s.ugly_fire_count = 3;
    s.ugly_out_track = str_shared("ugly_out");
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& a) { weapon_abzac_section::save(s, a); });
    // Cut inside the last key, the camera track's name.
    bytes.resize(bytes.size() - 4);
    const test_support::log_recorder log;
    weapon_abzac_section back;
    param_reader r(test_support::archive_reader(bytes), "abzac");
    weapon_abzac_section::load(back, r, weapon_magazined_section::ammo_key_version);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(back.ugly_fire_count, 3) << "read before the cut";
    EXPECT_TRUE(back.ugly_out_track.empty());
}
