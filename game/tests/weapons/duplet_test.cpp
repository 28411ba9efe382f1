// The double-barrel shotgun: fire takes a barrel at a time and aim both while more than half the
// shells are in; the hammers' events fire the shells, the spent ones stay until the gun is broken
// open, and the reload loads barrel by barrel (both, the left, the right) before it closes; an
// NPC's shots leave at once, spaced, each spending a barrel; the class's keys travel whole with the
// capacity cut to the four shell positions.
#include "core/crc/crc32.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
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

#include <cstring>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

// A shotgun of the given capacity, loaded full, with a box of its shells beside it. Held by the
// level's player it has its first-person item, and the test stands in for the model's motions: it
// sends the hammers' and the loading motions' events and ends the motions itself. Held by an NPC
// it has no first-person item and fires at once.
struct duplet_scene : weapon_state_listener {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_duplet_section desc;
    shooter_params params;
    entity_box gun{create_entity(make_clsid("WEAPON_DUPLET"))};
    entity_box holder;
    entity_box box{create_entity(make_clsid("AMMO"))};
    weapon_duplet* w = gun ? uobject_cast<weapon_duplet>(gun.get()) : nullptr;
    ammo* reserve = box ? uobject_cast<ammo>(box.get()) : nullptr;
    std::vector<uint8_t> entered;
    static constexpr int32_t pellets = 3;

    explicit duplet_scene(bool as_player = true, uint32_t capacity = 2, uint32_t shells = 10)
        : holder(create_entity(make_clsid(as_player ? "PLAYER" : "NPC"))) {
        g_level = level;
        if (as_player && holder) level->set_player(holder.get());
        desc.mag_size = capacity;
        using s = weapon_duplet_section;
        const char* events[s::event_count] = {"shell_left", "shell_right", "shell_dbl", "",
                                              "boy_left",   "boy_right",   "boy_dbl",   ""};
        for (uint32_t i = 0; i < s::event_count; ++i)
            desc.events[i] = str_shared(events[i]);
        desc.own_motions[s::m_reload_left] = str_shared("load_left");
        desc.own_motions[s::m_reload_right] = str_shared("load_right");
        desc.own_motions[s::m_reload_double] = str_shared("load_double");
        desc.own_motions[s::m_reload_end] = str_shared("close");
        desc.motions[weapon_magazined_section::m_reload].build(str_shared("open"), nullptr);
        desc.motions[weapon_magazined_section::m_reload_empty].build(str_shared("open"), nullptr);
        desc.hud_motions[s::h_attack_boy_left] = str_shared("boy_left");
        desc.hud_motions[s::h_attack_boy_right] = str_shared("boy_right");
        desc.hud_motions[s::h_attack_boy_dbl] = str_shared("boy_dbl");
        // Named sounds are looked up even with no sound manager to play them.
        desc.action_sounds[7].name = str_shared("click");
        desc.action_sounds[1].name = str_shared("shoot");
        desc.sounds[3].name = str_shared("doubletap");
        params.shooting.fire_interval = 0.25f;
        if (!ready()) return;
        w->magazined_desc = &desc;
        w->shoot.params = &params;
        w->loaded_ammo.buck_shot = pellets;
        w->loaded_ammo.k_disp = 1.0f;
        w->loaded_ammo.ammo_key = reserve->params ? reserve->params->key : 0xFFFFFFFFu;
        weak_ref to;
        to.set_object(holder.get());
        gun->set_parent(to, 0);
        box->set_parent(to, 0);
        reserve->set_count(shells);
        w->set_loaded(capacity, true);
        if (as_player) {
            w->anim.visual_wanted = true;
            w->anim.ensure_visual(0);
        }
        w->fsm.item_fsm::switch_state(0, 1);
        w->fsm.set_target_state(0);
        w->state_listeners.push_back(this);
    }
    ~duplet_scene() {
        // The class's one first-person item goes back for the next scene's shotgun.
        if (w) {
            w->anim.visual_wanted = false;
            w->anim.release_visual();
            w->state_listeners.clear();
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
    void on_weapon_state(uint8_t, uint8_t to) override { entered.push_back(to); }
    bool ready() const { return w && reserve && holder; }
    uint32_t bullets() const { return level->bullets.fired_count(); }
    void press(uint32_t action) {
        w->fsm.on_input(action, 1, 0);
        w->fsm.on_input(action, 0, 0);
        w->fsm.update_transitions();
    }
    void event(const char* name) { w->on_hud_motion_event(str_shared(name), 0.0f); }
    // The motion of the state the shotgun stands in ends.
    void motion_ends() { w->on_motion_end(w->fsm.state); }
    // Puts the shells in: count loaded, the spent flags of the left and right barrels.
    void set_barrels(uint32_t count, bool left_spent, bool right_spent) {
        w->set_loaded(count, true);
        w->sync_shells(true);
        w->spent[weapon_duplet::left] = left_spent;
        w->spent[weapon_duplet::right] = right_spent;
    }
};

} // namespace

// Fire shoots the left barrel, then the right, each shell's pellets on its hammer's event and the
// gun back at rest at the motion's end; the third press breaks the empty gun open when there are
// shells to load, and without any only clicks.
TEST_F(factory_fixture, fireTakesTheLeftBarrelThenTheRightThenReloadsOrClicks) {
    for (const uint32_t shells : {5u, 0u}) {
        duplet_scene sc(true, 2, shells);
        ASSERT_TRUE(sc.ready());
        ASSERT_TRUE(sc.w->has_hud_visual()) << "the player's shotgun has its first-person item";
        sc.press(29);
        EXPECT_EQ(sc.w->fsm.state, 67) << shells;
        EXPECT_EQ(sc.bullets(), 0u) << "nothing leaves before the hammer falls";
        sc.event("boy_left");
        EXPECT_EQ(sc.bullets(), uint32_t(duplet_scene::pellets)) << shells;
        sc.motion_ends();
        EXPECT_EQ(sc.w->fsm.state, 0) << shells;
        sc.press(29);
        EXPECT_EQ(sc.w->fsm.state, 68) << shells;
        sc.event("boy_right");
        sc.motion_ends();
        EXPECT_EQ(sc.bullets(), uint32_t(2 * duplet_scene::pellets)) << shells;
        EXPECT_EQ(sc.w->get_loaded(true), 0u);
        EXPECT_TRUE(sc.w->spent[weapon_duplet::left] && sc.w->spent[weapon_duplet::right])
            << "the spent shells stay in the barrels";
        sc.w->action_sound_tag = "";
        sc.press(29);
        if (shells) {
            EXPECT_EQ(sc.w->fsm.state, weapon_state::e_reload_empty) << "broken open";
            EXPECT_STRNE(sc.w->action_sound_tag, "magazined::empty_click");
        } else {
            EXPECT_EQ(sc.w->fsm.state, 0) << "nothing to load";
            EXPECT_STREQ(sc.w->action_sound_tag, "magazined::empty_click");
        }
        EXPECT_EQ(sc.bullets(), uint32_t(2 * duplet_scene::pellets)) << "the empty gun fires nothing";
    }
}

// Which attack a press starts and how many shells it fires, by capacity, shells in and button:
// aim takes both barrels only while more than half the shells are in; a capacity of 4 fires its
// upper shells with the lower ones.
TEST_F(factory_fixture, thePressChoosesTheBarrelsAndTheShellsTheyFire) {
    const struct {
        uint32_t capacity, loaded;
        bool aim;
        uint8_t attack;
        uint32_t shells_fired;
    } cases[] = {
        {2, 2, false, 67, 1}, {2, 2, true, 69, 2}, {2, 1, true, 68, 1}, {2, 1, false, 68, 1},
        {4, 4, true, 69, 4},  {4, 3, true, 69, 3}, {4, 2, true, 68, 2}, {4, 4, false, 67, 2},
    };
    for (const auto& c : cases) {
        duplet_scene sc(true, c.capacity);
        ASSERT_TRUE(sc.ready());
        sc.set_barrels(c.loaded, false, false);
        sc.press(c.aim ? 30 : 29);
        const std::string what =
            std::to_string(c.capacity) + "/" + std::to_string(c.loaded) + (c.aim ? " aim" : " fire");
        ASSERT_EQ(sc.w->fsm.state, c.attack) << what;
        sc.event(c.attack == 67 ? "boy_left" : c.attack == 68 ? "boy_right" : "boy_dbl");
        EXPECT_EQ(sc.bullets(), c.shells_fired * uint32_t(duplet_scene::pellets)) << what;
        EXPECT_EQ(sc.w->get_loaded(true), c.loaded - c.shells_fired) << what;
        const bool dbl = c.attack == 69;
        EXPECT_EQ(sc.w->shot_echo_action(), dbl ? 20u : 3u) << what;
        if (dbl) {
            EXPECT_STREQ(sc.w->action_sound_tag, "duplet::doubletap") << what;
            uint32_t spent = 0;
            for (uint32_t i = 0; i < 4; ++i)
                spent += sc.w->spent[i];
            EXPECT_EQ(spent, c.shells_fired) << what << ": every shell in is spent";
        }
        sc.motion_ends();
        EXPECT_EQ(sc.w->fsm.state, 0) << what;
    }
}

// Beside the left-hand item the attacks are 70 to 72 and go back to 37; in the left-hand aimed
// pose 73 to 75 and back to 39.
TEST_F(factory_fixture, leftHandedAttacksReturnToTheirOwnPose) {
    const struct {
        uint8_t pose;
        bool aim;
        uint8_t attack;
    } cases[] = {{37, false, 70}, {37, true, 72}, {39, false, 73}, {39, true, 75}};
    for (const auto& c : cases) {
        duplet_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.w->fsm.item_fsm::switch_state(c.pose, 1);
        sc.w->fsm.set_target_state(c.pose);
        sc.press(c.aim ? 30 : 29);
        EXPECT_EQ(sc.w->fsm.state, c.attack) << int(c.pose) << (c.aim ? " aim" : " fire");
        sc.event(c.aim ? "boy_dbl" : "boy_left");
        sc.motion_ends();
        EXPECT_EQ(sc.w->fsm.state, c.pose) << int(c.attack);
        EXPECT_EQ(sc.bullets(), (c.aim ? 2u : 1u) * uint32_t(duplet_scene::pellets)) << int(c.attack);
    }
}

// Broken open, the gun loads what its barrels need from the reserve, step by step, and closes:
// both spent with one shell to spare loads the right alone; with more both at once; the left
// alone spent loads the left and decides again; nothing to spare closes at once. A capacity of 4
// whose only empty position the table gives no step for closes too.
TEST_F(factory_fixture, theReloadLoadsBarrelByBarrelAndCloses) {
    const struct {
        const char* what;
        uint32_t capacity, loaded;
        bool left_spent, right_spent;
        uint32_t shells;
        std::vector<uint8_t> steps;
        uint32_t loaded_after;
    } cases[] = {
        {"both spent, one shell", 2, 0, true, true, 1, {78, 79, 0}, 1},
        {"both spent, five shells", 2, 0, true, true, 5, {76, 79, 0}, 2},
        {"the left spent", 2, 1, true, false, 5, {77, 79, 0}, 2},
        {"no shells", 2, 0, true, true, 0, {79, 0}, 0},
        {"four, the right lower empty", 4, 3, false, true, 3, {79, 0}, 3},
    };
    for (const auto& c : cases) {
        duplet_scene sc(true, c.capacity, c.shells);
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.set_barrels(c.loaded, c.left_spent, c.right_spent);
        if (c.capacity == 4) {
            // Three in: the left, both upper; the right lower fired and emptied.
            sc.w->loaded[weapon_duplet::left] = sc.w->loaded[weapon_duplet::left_up] =
                sc.w->loaded[weapon_duplet::right_up] = 1;
            sc.w->loaded[weapon_duplet::right] = 0;
            sc.w->spent[weapon_duplet::right] = 0;
        }
        sc.w->fsm.item_fsm::switch_state(weapon_state::e_reload, 1);
        sc.entered.clear();
        sc.motion_ends();
        // Each loading step's motion puts its shells in at its event, then ends.
        for (int guard = 0; guard < 8 && sc.w->fsm.state != 0; ++guard) {
            const uint8_t s = sc.w->fsm.state;
            if (s == 76) sc.event("shell_dbl");
            if (s == 77) sc.event("shell_left");
            if (s == 78) sc.event("shell_right");
            sc.motion_ends();
        }
        EXPECT_EQ(sc.entered, c.steps) << c.what;
        EXPECT_EQ(sc.w->get_loaded(true), c.loaded_after) << c.what;
        EXPECT_EQ(sc.reserve->get_count(), c.shells - (c.loaded_after - c.loaded)) << c.what;
    }
}

// An NPC's shotgun fires at once, one shell a shot, and not again before its NPC interval; each
// shot spends one barrel.
TEST_F(factory_fixture, anNpcFiresAtOnceSpacedByItsIntervalSpendingABarrelEachShot) {
    duplet_scene sc(false);
    ASSERT_TRUE(sc.ready());
    ASSERT_FALSE(sc.w->has_hud_visual());
    sc.w->set_queue_delay(400, 400);
    sc.press(29);
    EXPECT_EQ(sc.bullets(), uint32_t(duplet_scene::pellets));
    EXPECT_EQ(sc.w->spent[0] + sc.w->spent[1], 1);
    sc.press(29);
    EXPECT_EQ(sc.bullets(), uint32_t(duplet_scene::pellets)) << "inside the interval";
    sc.w->update_post(300);
    sc.press(29);
    EXPECT_EQ(sc.bullets(), uint32_t(duplet_scene::pellets)) << "0.3 s of 0.4";
    sc.w->update_post(150);
    sc.press(29);
    EXPECT_EQ(sc.bullets(), uint32_t(2 * duplet_scene::pellets));
    EXPECT_EQ(sc.w->get_loaded(true), 0u);
}

// The class names its reload states for scripts and the log.
TEST_F(factory_fixture, theShotgunNamesItsReloadStates) {
    duplet_scene sc;
    ASSERT_TRUE(sc.ready());
    EXPECT_STREQ(sc.w->state_name(76), "e_reload_double");
    EXPECT_STREQ(sc.w->state_name(77), "e_reload_left");
    EXPECT_STREQ(sc.w->state_name(79), "e_reload_end");
    EXPECT_STREQ(sc.w->state_name(49), "e_reload_empty");
}

// The shotgun's keys follow the firearm's and travel whole; a capacity above the four shell
// positions is cut to four with one content line.
TEST(duplet_desc, theKeysTravelWholeAndTheCapacityIsCutToTheShellPositions) {
    using s = weapon_duplet_section;
    for (const uint32_t capacity : {2u, 4u, 6u}) {
        s d;
        d.mag_size = capacity;
        d.s_bone_format = str_shared("%s%d");
        for (uint32_t i = 0; i < s::event_count; ++i)
            d.events[i] = str_shared(s::event_keys[i]);
        for (uint32_t i = 0; i < s::own_motion_count; ++i)
            d.own_motions[i] = str_shared(s::own_motion_keys[i]);
        for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
            const std::vector<uint8_t> bytes =
                test_support::archive_bytes(flags, [&](archive_stream& a) { s::save(d, a); });
            const test_support::log_recorder log;
            s back;
            param_reader r(test_support::archive_reader(bytes), "duplet");
            s::load(back, r, weapon_magazined_section::ammo_key_version);
            EXPECT_TRUE(r.ok()) << capacity << " stopped at " << (r.stopped_at() ?: "");
            EXPECT_EQ(back.mag_size, capacity < 4 ? capacity : 4u);
            EXPECT_EQ(log.lines().size(), capacity > 4 ? 1u : 0u) << capacity;
            for (uint32_t i = 0; i < s::event_count; ++i)
                EXPECT_EQ(back.events[i], d.events[i]) << s::event_keys[i];
            for (uint32_t i = 0; i < s::own_motion_count; ++i)
                EXPECT_EQ(back.own_motions[i], d.own_motions[i]) << s::own_motion_keys[i];
        }
    }
    // A record cut inside the shotgun's keys keeps the rest empty.
    s d;
    d.events[s::ev_reload_shell_left] = str_shared("shell_left");
    d.sounds[4].name = str_shared("echo");
    std::vector<uint8_t> bytes = test_support::archive_bytes(0, [&](archive_stream& a) { s::save(d, a); });
    bytes.resize(bytes.size() - 3);
    const test_support::log_recorder log;
    s back;
    param_reader r(test_support::archive_reader(bytes), "duplet");
    s::load(back, r, weapon_magazined_section::ammo_key_version);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(back.events[s::ev_reload_shell_left], d.events[s::ev_reload_shell_left]);
    EXPECT_TRUE(back.sounds[4].name.empty());
}
