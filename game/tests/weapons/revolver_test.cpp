// The revolver: a pull fires one chamber (at once without a first-person model, then not again
// before "npc_fire_delay"), each pose has its fire state and goes back to itself, the cylinder
// turns and wraps, an empty cylinder reloads on the pull when there are rounds to spare, and the
// class's keys travel whole with the capacity cut to the six chambers.
#include "core/archive/archive_io.h"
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

#include <string>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

// A six-chamber revolver held by an NPC (no first-person model: each pull fires at once), with a
// box of its rounds beside it; as_player: held by the level's player, whose box alone feeds it
// (an NPC's firearm never runs short of rounds).
struct revolver_scene : weapon_state_listener {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_revolver_section desc;
    shooter_params params;
    entity_box gun{create_entity(make_clsid("WEAPON_REVOLVER"))};
    entity_box holder;
    entity_box box{create_entity(make_clsid("AMMO"))};
    weapon_revolver* w = gun ? uobject_cast<weapon_revolver>(gun.get()) : nullptr;
    ammo* reserve = box ? uobject_cast<ammo>(box.get()) : nullptr;
    std::vector<std::pair<uint8_t, uint8_t>> seen;

    explicit revolver_scene(bool as_player = false)
        : holder(create_entity(make_clsid(as_player ? "PLAYER" : "NPC"))) {
        g_level = level;
        if (as_player && holder) level->set_player(holder.get());
        desc.mag_size = 6;
        desc.npc_fire_delay = 0.5f;
        params.shooting.fire_interval = 0.25f;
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
        w->set_loaded(6, true);
        w->refill_cases();
        w->fsm.item_fsm::switch_state(0, 1);
        w->state_listeners.push_back(this);
    }
    ~revolver_scene() {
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
    // One pull: pressed, released, and the machine's step that follows.
    void pull() {
        w->fsm.on_input(29, 1, 0);
        w->fsm.on_input(29, 0, 0);
        w->fsm.update_transitions();
    }
};

} // namespace

// From each pose the pull takes its own fire state, the shot leaves, and the revolver is back in
// the pose it came from.
TEST_F(factory_fixture, aPullFiresFromEachPoseThroughItsOwnStateAndReturnsThere) {
    const struct {
        const char* what;
        uint8_t from, fire_state;
    } cases[] = {
        {"at rest", 0, 67},
        {"aimed", 3, 70},
        {"beside the left-hand item", 37, 68},
        {"in the left-hand aimed pose", 39, 69},
    };
    for (const auto& c : cases) {
        revolver_scene sc;
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.w->fsm.item_fsm::switch_state(c.from, 1);
        sc.w->fsm.set_target_state(c.from);
        sc.w->fsm.set_input_state(c.from, false);
        sc.seen.clear();
        EXPECT_EQ(sc.w->fire_action_state(), c.fire_state) << c.what;
        sc.pull();
        EXPECT_EQ(sc.bullets(), 1u) << c.what;
        EXPECT_EQ(sc.w->get_loaded(true), 5u) << c.what;
        EXPECT_EQ(sc.w->fsm.state, c.from) << c.what << ": back in its pose";
        ASSERT_GE(sc.seen.size(), 2u) << c.what;
        EXPECT_EQ(sc.seen[0], std::make_pair(c.from, c.fire_state)) << c.what;
        EXPECT_EQ(sc.seen[1], std::make_pair(c.fire_state, c.from)) << c.what;
    }
}

// Without a first-person model the next pull waits "npc_fire_delay"; pulls inside it are not
// taken. Six shots turn the cylinder round to its first chamber, every chamber keeping its case.
TEST_F(factory_fixture, anNpcRevolverFiresOncePerDelayAndTheCylinderWrapsAfterSixShots) {
    revolver_scene sc;
    ASSERT_TRUE(sc.ready());
    for (uint32_t shot = 1; shot <= 6; ++shot) {
        sc.pull();
        EXPECT_EQ(sc.bullets(), shot) << "shot " << shot;
        EXPECT_FLOAT_EQ(sc.w->shot_timer, 0.5f) << "shot " << shot;
        EXPECT_EQ(sc.w->chamber_index, shot % 6) << "shot " << shot;
        // The empty cylinder's pull reloads, whatever the delay: that is the next test's.
        if (shot == 6) break;
        // Pulled again inside the delay: nothing.
        sc.pull();
        EXPECT_EQ(sc.bullets(), shot) << "shot " << shot << ": a pull inside the delay";
        sc.w->update_post(300);
        sc.pull();
        EXPECT_EQ(sc.bullets(), shot) << "shot " << shot << ": 0.3 s is not enough";
        sc.w->update_post(300);
    }
    EXPECT_EQ(sc.w->get_loaded(true), 0u);
    EXPECT_EQ(sc.w->case_mask, 0x3F) << "the spent cases stay in their chambers";
}

// An NPC's fire order presses the trigger and then asks for the magazine's burst: the revolver
// keeps to its pulls, one shot each, never resting in the burst state without a shot.
TEST_F(factory_fixture, anNpcFireOrderFiresThePullNotTheMagazinesBurst) {
    revolver_scene sc;
    ASSERT_TRUE(sc.ready());
    const auto order = [&sc] {
        sc.w->fsm.on_input(29, 1, 0);
        sc.w->fire();
        sc.w->fsm.update_transitions();
        sc.w->fsm.on_input(29, 2, 0);
        sc.w->fsm.update_transitions();
    };
    const struct { uint32_t wait_ms, bullets; } steps[] = {{0, 1}, {100, 1}, {500, 2}, {600, 3}};
    for (const auto& st : steps) {
        sc.w->update_post(st.wait_ms);
        sc.seen.clear();
        order();
        EXPECT_EQ(sc.bullets(), st.bullets) << "after " << st.wait_ms << " ms";
        EXPECT_EQ(sc.w->fsm.state, 0) << "after " << st.wait_ms << " ms";
        for (const auto& t : sc.seen)
            EXPECT_NE(t.second, weapon_state::e_fire) << "after " << st.wait_ms << " ms";
    }
}

// The empty cylinder: with rounds to spare the pull reloads (without a model at once) and every
// loaded chamber holds a case again; without any the hammer falls, the cylinder turns and nothing
// leaves.
TEST_F(factory_fixture, anEmptyPullReloadsWithRoundsToSpareAndOnlyTurnsTheCylinderWithout) {
    const struct {
        const char* what;
        uint32_t box;
        uint32_t loaded_after, box_after;
        uint8_t chamber_after, mask_after;
    } cases[] = {
        {"a box of 36", 36, 6, 30, 0, 0x3F},
        {"a box of 4", 4, 4, 0, 0, 0x0F},
        {"no rounds", 0, 0, 0, 3, 0x00},
    };
    for (const auto& c : cases) {
        revolver_scene sc(true);
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.w->set_loaded(0, true);
        sc.w->refill_cases();
        sc.w->chamber_index = 2;
        sc.reserve->set_count(c.box);
        sc.seen.clear();
        sc.pull();
        EXPECT_EQ(sc.bullets(), 0u) << c.what << ": nothing fired";
        EXPECT_EQ(sc.w->get_loaded(true), c.loaded_after) << c.what;
        EXPECT_EQ(sc.reserve->get_count(), c.box_after) << c.what;
        EXPECT_EQ(sc.w->chamber_index, c.chamber_after) << c.what;
        EXPECT_EQ(sc.w->case_mask, c.mask_after) << c.what;
        const bool reloaded = !sc.seen.empty() && sc.seen[0] == std::make_pair(uint8_t(0), uint8_t(49));
        EXPECT_EQ(reloaded, c.box != 0) << c.what << ": the reload from empty";
        EXPECT_EQ(sc.w->fsm.state, 0) << c.what;
    }
}

// The revolver's keys follow the firearm's and travel whole; a capacity above the six chambers
// is cut to six with one content line.
TEST(revolver_desc, theKeysTravelWholeAndTheCapacityIsCutToTheChambers) {
    for (const uint32_t capacity : {6u, 5u, 9u}) {
        weapon_revolver_section s;
        s.mag_size = capacity;
        s.s_bone_format = str_shared("%s%d");
        s.event_fire = str_shared("event_fire");
        s.anim_attack_boyek = str_shared("anim_hammer");
        s.bone_part_boyek = str_shared("boyek");
        s.chamber_patron_prefix = str_shared("patron_");
        s.bone_gilza_prefix = str_shared("gilza_");
        s.npc_fire_delay = 0.6f;
        s.anim_oboyma_idle_prefix = str_shared("drum_");
        for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
            const std::vector<uint8_t> bytes = test_support::archive_bytes(
                flags, [&](archive_stream& a) { weapon_revolver_section::save(s, a); });
            const test_support::log_recorder log;
            weapon_revolver_section back;
            param_reader r(test_support::archive_reader(bytes), "revolver");
            weapon_revolver_section::load(back, r, weapon_magazined_section::ammo_key_version);
            EXPECT_TRUE(r.ok()) << capacity << " stopped at " << (r.stopped_at() ?: "");
            EXPECT_EQ(back.mag_size, capacity < 6 ? capacity : 6u);
            EXPECT_EQ(log.lines().size(), capacity > 6 ? 1u : 0u) << capacity;
            EXPECT_EQ(back.event_fire, s.event_fire);
            EXPECT_EQ(back.anim_attack_boyek, s.anim_attack_boyek);
            EXPECT_EQ(back.bone_part_boyek, s.bone_part_boyek);
            EXPECT_EQ(back.chamber_patron_prefix, s.chamber_patron_prefix);
            EXPECT_EQ(back.bone_gilza_prefix, s.bone_gilza_prefix);
            EXPECT_FLOAT_EQ(back.npc_fire_delay, 0.6f);
            EXPECT_EQ(back.anim_oboyma_idle_prefix, s.anim_oboyma_idle_prefix);
        }
    }
    // A record cut inside the revolver's keys keeps the rest at their defaults.
    weapon_revolver_section s;
    s.event_fire = str_shared("event_fire");
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& a) { weapon_revolver_section::save(s, a); });
    bytes.resize(bytes.size() - 12);
    const test_support::log_recorder log;
    weapon_revolver_section back;
    param_reader r(test_support::archive_reader(bytes), "revolver");
    weapon_revolver_section::load(back, r, weapon_magazined_section::ammo_key_version);
    EXPECT_FALSE(r.ok());
    EXPECT_FLOAT_EQ(back.npc_fire_delay, 0.0f);
    EXPECT_TRUE(back.anim_oboyma_idle_prefix.empty());
}
