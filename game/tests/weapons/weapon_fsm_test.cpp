// The weapon's state machine and its animated part: the input the fire and aim actions leave, the
// aim stop's log lines, the draw's steps by the motions' end marks, the saved states, the listeners
// and the first-person draw list.
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "engine/input/cinput.h"
#include "game/devices/device_classes.h"
#include "game/game_commands.h"
#include "game/items/chud_item.h"
#include "game/items/item_parts.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/actor_camera.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/tests/weapons/camera_track_scene.h"
#include "game/session/cgame.h"
#include "game/session/game_records.h"
#include "game/session/session_commands.h"
#include "game/tests/game_test_support.h"
#include "game/tests/level/recording_hud.h"
#include "game/weapons/weapon_classes.h"
#include "sound/manager/sound_ref.h"
#include "testing/log_recorder.h"
#include "urender/models/render_model.h"
#include "vs/blocks/weapon_state_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using test_support::log_recorder;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Borrows the weapon from its owner; the entity pointer still decides when it goes. A null result
// means the class did not make a weapon, which the fixtures assert on before they use it.
weapon* as_weapon(const entity_ptr& o) {
    return uobject_cast<weapon>(o.get());
}

// Runs the given function at once on a keyed writer, so lambdas may capture locals by reference.
// The stream is finished before the storage is handed back, and a test that cuts the record short
// takes its length from that storage.
storage_ref written_record(const std::function<void(archive_stream&)>& write) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    write(*w);
    w->finish();
    return st;
}

class weapon_states : public factory_fixture {
  protected:
    // Brings the weapon to a known start for each test: state 0, target 0, input 0 and slot 255,
    // which stands for no left-hand item. Tests that move one of these in a loop have to put it
    // back themselves.
    void SetUp() override {
        factory_fixture::SetUp();
        o.reset(create_entity(make_clsid("WEAPON_AK_74")));
        w = as_weapon(o);
        ASSERT_NE(w, nullptr);
        // An idle weapon in the hands of no one.
        w->special_slot = 255;
        // The qualified call goes to the base machine, which sets the state without the weapon's
        // entry actions, listeners or motions. Tests use it to place the weapon; the unqualified
        // call is the one that behaves as in play.
        w->fsm.item_fsm::switch_state(0, 1);
        w->fsm.set_target_state(0);
        w->fsm.set_input_state(0, false);
        saved_ms = g_engine.timer.game_ms;
    }
    void TearDown() override {
        // The entity goes before the base fixture is torn down, while what created it still
        // stands. The clock is global, so it is put back for the tests that follow.
        o.reset();
        g_engine.timer.game_ms = saved_ms;
        factory_fixture::TearDown();
    }
    entity_ptr o;
    weapon* w = nullptr;
    uint32_t saved_ms = 0;
};

// Compared character for character with the recorded log, tabs included, so a change of spacing in
// the weapon's messages breaks these tests.
const char* const aim_fire_line = "action_aim_stop : input_state\t\t\t\t(e_fire);";
const char* const aim_idle_line = "action_aim_stop : input_state\t\t\t(e_idle);";
const char* const aim_idle_fail_line = "action_aim_stop : input_state\t\t\t(e_idle); FAIL BECAUSE RELODING";

// The value 0x7F is the largest that fits in seven bits and stands for no state. The eighth bit of
// the target is used as a flag, as the next test shows.
TEST(item_fsm_parts, aFreshMachineHasNoStateAndIsNotBusy) {
    item_fsm m(nullptr);
    EXPECT_EQ(m.current_state(), 0x7F);
    EXPECT_EQ(m.next_state, 0x7F);
    EXPECT_EQ(m.input_state, 0x7F);
    EXPECT_EQ(m.busy, 0);
}

TEST(item_fsm_parts, aLoadKeepsTheTargetsFlagAndSettlesTheInputOnTheTarget) {
    item_fsm from(nullptr);
    from.state = 0;
    // Saves the target 3 with the flag bit set. The loading machine must take the 3 and keep its
    // own flag: one that had 0x91 ends at 0x83, and one that had 0x11 ends at 3 although the
    // record carried the bit.
    from.next_state = 3 | 0x80;
    from.input_state = 9;
    storage_ref st = written_record([&](archive_stream& a) { from.io_state(a); });
    for (const uint8_t former : {uint8_t(0x80), uint8_t(0x00)}) {
        item_fsm to(nullptr);
        to.next_state = uint8_t(former | 0x11);
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(to.io_state(*r));
        EXPECT_EQ(to.state, 0);
        EXPECT_EQ(to.next_state, uint8_t(3 | former));
        // The saved input of 9 is dropped and the input takes the target's value without its flag,
        // so a loaded machine does not act on a key that was held when the game was saved.
        EXPECT_EQ(to.input_state, 3);
    }
    // A state byte past the seven bits is no state: the load fails and leaves the machine as it was.
    from.state = 0xC5;
    storage_ref bad = written_record([&](archive_stream& a) { from.io_state(a); });
    item_fsm to(nullptr);
    ref_ptr<archive_stream> r = archive_reader_create({}, bad->bytes(), bad->content_length());
    EXPECT_FALSE(to.io_state(*r));
    EXPECT_EQ(to.state, item_fsm::state_none);
    EXPECT_EQ(to.input_state, item_fsm::state_none);
}

TEST(item_fsm_parts, theFireActionLinksBeforeTheInputAndOthersDoNot) {
    // Records the values passed to link. Action 29 is the fire: event 2 links 0xFFFF and event 1
    // links 0, while action 30 answers false and adds nothing to the list.
    struct linking : item_fsm {
        using item_fsm::item_fsm;
        void link(uint16_t v, uint32_t) override { values.push_back(v); }
        std::vector<uint16_t> values;
    } m(nullptr);
    EXPECT_TRUE(m.pre_input(29, 2));
    EXPECT_TRUE(m.pre_input(29, 1));
    EXPECT_FALSE(m.pre_input(30, 1));
    EXPECT_EQ(m.values, (std::vector<uint16_t>{0xFFFF, 0}));
}

// Loading the configuration is what takes a new weapon from no state to 14, put away. The record
// is written by the fixture's weapon of the same class, and the fresh one is checked to be at 0x7F
// first so the change is the load's own.
TEST_F(weapon_states, aConfiguredWeaponRestsPutAway) {
    entity_ptr fresh(create_entity(make_clsid("WEAPON_AK_74")));
    weapon* f = as_weapon(fresh);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fsm.state, 0x7F);
    storage_ref config = written_record([&](archive_stream& a) { w->save_config(a); });
    ref_ptr<archive_stream> r = archive_reader_create({}, config->bytes(), config->content_length());
    f->load_config(*r, 1);
    EXPECT_EQ(f->fsm.state, 14);
    EXPECT_EQ(f->special_slot, 22);
    EXPECT_EQ(f->transforms_frame, -1);
    EXPECT_TRUE(f->is_put_away());
}

// The fire and pressed fields together choose one of four calls: fire or aim, press or release.
// The state and the input are what the weapon has before the call, and expect is the input
// afterwards.
struct input_case {
    const char* what;
    uint8_t state, input;
    bool fire, pressed;
    uint8_t expect;
};
// Input 7 stands for fire and aim asked together. Pressing fire with 3 asked gives 7, and letting
// go of one leaves the other: fire released goes back to 3, aim released to 5. During a reload,
// state 9, an aim press or release leaves the input alone.
TEST_F(weapon_states, fireAndAimLeaveTheInputTheirTableGives) {
    const input_case cases[] = {
        {"fire in idle", 0, 0, true, true, 5},
        {"fire released", 0, 5, true, false, 0},
        {"fire while aim is asked", 0, 3, true, true, 7},
        {"fire released while aimed fire", 3, 7, true, false, 3},
        {"aim while firing", 0, 5, false, true, 7},
        {"aim in idle", 0, 0, false, true, 3},
        {"aim during a reload", 9, 0, false, true, 0},
        {"aim released while aimed fire", 3, 7, false, false, 5},
        {"aim released during a reload", 9, 9, false, false, 9},
    };
    for (const input_case& c : cases) {
        // Written straight into the field, so no entry action runs between rows. The toggle is
        // cleared as well, since the same weapon goes through all the rows and an aim press may
        // change it.
        w->fsm.state = c.state;
        w->fsm.set_input_state(c.input, false);
        w->aim_toggled = 0;
        if (c.fire)
            c.pressed ? w->on_fire_pressed(false) : w->on_fire_released(false, false);
        else
            c.pressed ? w->on_aim_pressed(false) : w->on_aim_released(false, false);
        EXPECT_EQ(w->fsm.input(), c.expect) << c.what;
    }
}

// Letting go of the aim has three ways out. A combined or plain fire input ends at 5 with the fire
// line, a reload at 9 stays as it is and logs nothing, and a plain aim at 3 ends at 0 with both
// idle lines.
TEST_F(weapon_states, theAimStopLogsWhereTheInputGoes) {
    struct stop_case {
        uint8_t input;
        std::vector<const char*> lines;
        uint8_t expect;
    };
    const stop_case cases[] = {
        {7, {aim_fire_line}, 5},
        {5, {aim_fire_line}, 5},
        {9, {}, 9},
        {3, {aim_idle_line, aim_idle_fail_line}, 0},
    };
    for (const stop_case& c : cases) {
        // A recorder for each row, so the number of lines counts what this release logged and
        // nothing from earlier rows.
        log_recorder log;
        w->fsm.set_input_state(c.input, false);
        w->on_aim_released(false, false);
        EXPECT_EQ(w->fsm.input(), c.expect) << int(c.input);
        ASSERT_EQ(log.lines().size(), c.lines.size()) << int(c.input);
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(log.lines()[i], c.lines[i]) << int(c.input);
    }
    // Lowered, the idle stop is not followed by the second line.
    log_recorder log;
    w->fsm.set_input_state(3, false);
    // With the first argument true, the stop logs the idle line but leaves out the second one that
    // the release above logs for the same input of 3.
    w->aim_stop(true, false);
    EXPECT_TRUE(log.has_line(aim_idle_line));
    EXPECT_FALSE(log.has_line(aim_idle_fail_line));
}

// With "g_toggle_aim" the first press aims and sets the toggle, the release does nothing, and a
// second press stops the aim only outside rest and aiming in, and not while an aimed fire is asked.
TEST_F(weapon_states, theToggledAimStartsOnOnePressAndStopsOnTheNext) {
    // The option is a bit in a global word shared with other tests, so the old word is kept and
    // put back at the end. The assert after it makes sure that bit is what the weapon reads.
    const uint32_t saved_options = game_options;
    game_options |= 0x100u;
    ASSERT_TRUE(w->aim_is_toggle());
    struct toggle_case {
        const char* what;
        uint8_t state, target, input, toggled;
        uint8_t input_after, toggled_after;
        std::vector<const char*> lines;
    };
    // The first press sets the toggle and adds the aim to the input, so 5 becomes 7 while firing.
    // A second press stops the aim in the row at state 3 with input 3; at rest, while aiming in
    // and with 7 asked it leaves both the input and the toggle.
    const toggle_case cases[] = {
        {"first press at rest", 0, 0, 0, 0, 3, 1, {}},
        {"first press while firing", 0, 5, 5, 0, 7, 1, {}},
        {"second press aimed", 3, 3, 3, 1, 0, 0, {aim_idle_line, aim_idle_fail_line}},
        {"second press at rest", 0, 0, 3, 1, 3, 1, {}},
        {"second press aiming in", 2, 3, 3, 1, 3, 1, {}},
        {"second press with aimed fire asked", 3, 7, 7, 1, 7, 1, {}},
        {"a press waiting for a new device", 57, 57, 0, 0, 0, 1, {aim_idle_line, aim_idle_fail_line}},
    };
    for (const toggle_case& c : cases) {
        w->fsm.item_fsm::switch_state(c.state, 1);
        w->fsm.set_target_state(c.target);
        w->fsm.set_input_state(c.input, false);
        w->aim_toggled = c.toggled;
        log_recorder log;
        w->on_aim_pressed(false);
        EXPECT_EQ(w->fsm.input(), c.input_after) << c.what;
        EXPECT_EQ(w->aim_toggled, c.toggled_after) << c.what;
        ASSERT_EQ(log.lines().size(), c.lines.size()) << c.what;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(log.lines()[i], c.lines[i]) << c.what;
        // The release leaves a toggled aim alone.
        log_recorder after;
        w->on_aim_released(false, false);
        EXPECT_EQ(w->fsm.input(), c.input_after) << c.what << ": released";
        EXPECT_TRUE(after.lines().empty()) << c.what << ": released";
    }
    // Aimed before a fire that ended, the toggled aim is taken up again instead of ended.
    for (const bool toggle : {true, false}) {
        // The weapon is aimed with the input and target already at rest, and was_aiming remembers
        // the earlier aim. With the toggle on, the input returns to 3 and the memory is used up;
        // without it the weapon goes on to 4, aiming out, and the memory stays.
        game_options = toggle ? (saved_options | 0x100u) : (saved_options & ~0x100u);
        w->fsm.item_fsm::switch_state(3, 1);
        w->was_aiming = 1;
        w->fsm.set_input_state(0, false);
        w->fsm.set_target_state(0);
        w->fsm.update_transitions();
        EXPECT_EQ(w->fsm.state, toggle ? 3 : 4) << toggle;
        EXPECT_EQ(w->fsm.input(), toggle ? 3 : 0) << toggle;
        EXPECT_EQ(w->was_aiming, toggle ? 0 : 1) << toggle;
    }
    game_options = saved_options;
    EXPECT_FALSE(w->aim_is_toggle());
}

// Rest and the fire start the time before the long idle anew; other states leave it running.
TEST_F(weapon_states, restAndFireStartTheIdleVariationsTimeAnew) {
    const struct {
        uint8_t state;
        float after;
    } cases[] = {{0, 0.0f}, {5, 0.0f}, {2, 1.5f}, {1, 1.5f}};
    for (const auto& c : cases) {
        // Starts from a state other than the one under test, so each row is a real change: the row
        // for 0 begins at 1, the others at 0. The timer is set afterwards, so its value shows what
        // the second switch did.
        w->fsm.item_fsm::switch_state(c.state == 0 ? 1 : 0, 1);
        w->idle_timer = 1.5f;
        w->fsm.switch_state(c.state, 1);
        EXPECT_EQ(w->idle_timer, c.after) << int(c.state);
        // Ends the fire the row for state 5 may have started, so it does not run into the next
        // row.
        w->stop_firing();
    }
}

// Two separate reasons refuse: the state, as with 12 while the weapon is being drawn, and the
// input already asked, as with 9 or 54 at rest. An input of 7 in state 3 passes, so aiming does
// not block fire.
TEST_F(weapon_states, inputIsRefusedWhileShowingOrWithAReloadAsked) {
    struct accept_case {
        uint8_t state, input;
        bool accepted;
    };
    for (const accept_case& c : {accept_case{0, 5, true}, accept_case{12, 5, false}, accept_case{0, 9, false},
                                 accept_case{0, 54, false}, accept_case{3, 7, true}}) {
        w->fsm.state = c.state;
        w->fsm.set_input_state(c.input, false);
        EXPECT_EQ(w->can_accept_input(), c.accepted) << int(c.state) << " " << int(c.input);
    }
}

// The number passed in is a place in the list of names, not a state as the other tests use it: 6
// gives the fire's name while a fire is asked with 5. Places without a name give an empty string,
// not null.
TEST_F(weapon_states, stateNamesComeFromTheListInItsOrder) {
    EXPECT_STREQ(w->state_name(6), "e_fire");
    EXPECT_STREQ(w->state_name(8), "e_aimed_fire");
    EXPECT_STREQ(w->state_name(53), "e_noobe_fire");
    EXPECT_STREQ(w->state_name(54), "");
    EXPECT_STREQ(w->state_name(14), "");
    EXPECT_STREQ(w->state_name(127), "eweapon_states_max");
}

TEST_F(weapon_states, theDrawEndsIdleAtItsMarkEvenWithoutAFirstPersonMotion) {
    // No holder shows the weapon in first person here, and the class has no model: the draw's
    // motion cannot play, so it ends at once, its mark never reported.
    w->fsm.item_fsm::switch_state(14, 0);
    // Drawing starts from put away and enters 12, whose motion carries the mark 12. The weapon
    // counts as busy until that mark is handled, so the test delivers it by hand and the weapon
    // ends at rest and in the hands.
    w->draw();
    EXPECT_EQ(w->fsm.state, 12);
    EXPECT_EQ(w->anim.motion, str_shared("anim_draw"));
    EXPECT_EQ(w->anim.anim_mark, 12u);
    EXPECT_TRUE(w->is_busy());
    // The mark's own step.
    w->on_motion_end(12);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->anim.motion, str_shared("anim_idle"));
    EXPECT_TRUE(w->in_hands);
}

TEST_F(weapon_states, aFirstPersonPlayOfAMissingMotionEndsAHundredMillisecondsLaterWithItsMark) {
    // Overrides the part's end hook, so ends are collected here and the weapon's own state machine
    // is not moved by them.
    struct recording_anim : item_anim {
        using item_anim::item_anim;
        void on_anim_end(const str_shared& name, uint32_t mark) override {
            ends.push_back(mark);
            last = name;
        }
        std::vector<uint32_t> ends;
        str_shared last;
    } a(w);
    // The clock is pinned because the end is reckoned from it: a motion that cannot play at 5000
    // is due at 5100. The update at 5099 tells nothing, the one at 5100 tells the mark 77, and
    // later updates stay silent.
    g_engine.timer.game_ms = 5000;
    a.play(true, str_shared("no_such_motion"), 0, 77);
    EXPECT_EQ(a.anim_end_time, 5100u);
    a.update(5099);
    EXPECT_TRUE(a.ends.empty());
    a.update(5100);
    EXPECT_EQ(a.ends, std::vector<uint32_t>{77});
    EXPECT_EQ(a.last, str_shared("no_such_motion"));
    a.update(6000);
    EXPECT_EQ(a.ends.size(), 1u) << "an end is told once";
    // Outside first person a motion that cannot play has no end to tell.
    a.play(false, str_shared("no_such_motion"), 0, 78);
    // A play outside first person also clears the end time that was left over, so an old end
    // cannot fire with the new mark of 78.
    EXPECT_EQ(a.playing, 0);
    EXPECT_EQ(a.anim_end_time, 0u);
}

TEST_F(weapon_states, variantsFollowThePartsOwnRandomStep) {
    item_anim a(w);
    // The step starts from one: 214013 + 2531011 is 2745024, whose upper bits shifted down by 16
    // give 41, and 41 modulo 3 is 2. The value is fixed for a fresh part, which the later test of
    // random variants also builds on.
    EXPECT_EQ(a.pick_variant(3), 2u);
    // The step as the formula gives it, pick by pick.
    uint32_t x = 1u * 214013u + 2531011u;
    for (int i = 0; i < 5; ++i) {
        x = x * 214013u + 2531011u;
        EXPECT_EQ(a.pick_variant(7), ((x >> 16) & 0x7FFFu) % 7);
    }
    // A count of zero answers 0 instead of taking a remainder by zero.
    EXPECT_EQ(a.pick_variant(0), 0u);
}

// The numbered names are tried one by one without stopping at a gap: "B1" and "B7" are both found
// although "B0" and the base are unknown. "B8" is known to the model but is not collected, so the
// numbers end at 7.
TEST(motion_variants, aBaseCollectsItselfAndItsNumberedSequencesTheModelKnows) {
    const struct {
        const char* what;
        std::vector<const char*> model;
        std::vector<const char*> expect;
    } cases[] = {
        {"the base, 0 and 2", {"B", "B0", "B2", "C1"}, {"B", "B0", "B2"}},
        {"numbered only", {"B1", "B7", "B8"}, {"B1", "B7"}},
        {"nothing known", {"A"}, {}},
    };
    for (const auto& c : cases) {
        anim_variant v;
        // The lookup stands in for a model: it gives an id for a known name and 0xFFFF for an
        // unknown one. Names and ids are kept side by side, which is why both counts have to
        // agree.
        v.build_with(str_shared("B"), [&](const str_shared& n) {
            for (uint16_t i = 0; i < c.model.size(); ++i)
                if (n == str_shared(c.model[i])) return uint16_t(10 + i);
            return uint16_t(0xFFFF);
        });
        ASSERT_EQ(v.name_count, c.expect.size()) << c.what;
        EXPECT_EQ(v.id_count, v.name_count) << c.what;
        for (uint16_t i = 0; i < v.name_count; ++i)
            EXPECT_EQ(v.names[i], str_shared(c.expect[i])) << c.what << " " << i;
        EXPECT_EQ(v.base, str_shared("B")) << c.what;
    }
    anim_variant none;
    none.build(str_shared("B"), nullptr);
    EXPECT_EQ(none.name_count, 0u) << "without a model only the base stays";
    EXPECT_EQ(none.base, str_shared("B"));
}

// Only the id and the base names need to survive. The numbered sequences depend on the model at
// hand, so reading builds them again, and with no model the base is all a record has.
TEST(motion_variants, theTableTravelsAsItsBaseNames) {
    anim_variants table;
    table.id = 7;
    for (const char* b : {"anim_idle_long", "anim_shoot"}) {
        anim_variant* v = table.records.emplace_back();
        ASSERT_NE(v, nullptr);
        v->build(str_shared(b), nullptr);
    }
    for (bool keyed : {true, false}) {
        storage_ref st(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), keyed ? archive_stream::flag_keyed : 0);
        EXPECT_TRUE(table.io(*w, nullptr));
        w->finish();
        anim_variants back;
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        EXPECT_TRUE(back.io(*r, nullptr)) << keyed;
        EXPECT_EQ(back.id, 7u) << keyed;
        ASSERT_EQ(back.records.size(), 2u) << keyed;
        EXPECT_EQ(back.records[1].base, str_shared("anim_shoot")) << keyed;
        // Cut short: the reader fails and keeps what it had.
        ref_ptr<archive_stream> cut = archive_reader_create({}, st->bytes(), st->content_length() / 2);
        anim_variants partial;
        EXPECT_FALSE(partial.io(*cut, nullptr)) << keyed;
        EXPECT_TRUE(partial.records.empty()) << keyed;
    }
}

TEST_F(weapon_states, aRandomVariantPlaysByThePartsStepAndTheSwitchTurnsItOff) {
    anim_variant v;
    v.build_with(str_shared("anim_shot"), [](const str_shared& n) {
        return n == str_shared("anim_shot") || n == str_shared("anim_shot0") || n == str_shared("anim_shot1")
                   ? uint16_t(1)
                   : uint16_t(0xFFFF);
    });
    ASSERT_EQ(v.name_count, 3u);
    item_anim a(w);
    // A fresh part picks index 2 of three, as 41 modulo 3 gives, and the names are in the order
    // base, 0, 1; so the third is "anim_shot1". A different order in the collected names would
    // change which motion plays.
    EXPECT_EQ(a.play_random_variant(false, v, 0, 5), str_shared("anim_shot1"))
        << "a fresh step picks the third";
    EXPECT_EQ(a.motion, str_shared("anim_shot1"));
    EXPECT_EQ(a.anim_mark, 5u);
    // A variant set with no names gives an empty answer and starts nothing, so the mark of the
    // motion before has to stay at 5.
    const anim_variant empty;
    EXPECT_EQ(a.play_random_variant(false, empty, 0, 6), str_shared());
    EXPECT_EQ(a.anim_mark, 5u) << "nothing played";
    hud_block* b = w->hud_item_block();
    ASSERT_NE(b, nullptr);
    // A full copy, because the pointer reaches the weapon's live block and the steps below edit it
    // in place. The copy goes back at the end.
    const hud_visual_params saved = b->visual;
    b->visual.anim_time_in = str_shared("look_in");
    b->visual.anim_time = str_shared("look");
    b->visual.anim_time_out = str_shared("look_out");
    b->visual.disable_hud_anim = 1;
    // Emptied by hand, so anything that starts a motion while the switch is on shows up in the
    // field.
    a.motion = str_shared();
    EXPECT_EQ(a.pick_variant_unless_disabled(v, 0, 8), str_shared());
    a.play_unless_disabled(str_shared("anim_idle"), 0, 9);
    EXPECT_EQ(a.motion, str_shared()) << "first-person motions are off";
    a.play_in(false);
    // The timer's three motions come from names in the block, filled above, so with the switch on
    // it is the switch and not an empty name that keeps them from starting. The same three calls
    // play once the switch is off.
    a.play_idle(false);
    a.play_out(false, 18);
    EXPECT_EQ(a.motion, str_shared()) << "the timer's motions are off too";
    EXPECT_EQ(a.anim_mark, 5u);
    b->visual.disable_hud_anim = 0;
    a.play_unless_disabled(str_shared("anim_idle"), 0, 9);
    EXPECT_EQ(a.motion, str_shared("anim_idle"));
    a.play_in(false);
    EXPECT_EQ(a.motion, str_shared("look_in"));
    a.play_idle(false);
    EXPECT_EQ(a.motion, str_shared("look"));
    a.play_out(false, 18);
    EXPECT_EQ(a.motion, str_shared("look_out"));
    EXPECT_EQ(a.anim_mark, 18u);
    b->visual = saved;
}

TEST_F(weapon_states, listenersAreToldEveryChangeOfStateOnly) {
    struct recorder : weapon_state_listener {
        void on_weapon_state(uint8_t from, uint8_t to) override { seen.push_back({from, to}); }
        std::vector<std::pair<uint8_t, uint8_t>> seen;
    } l;
    w->state_listeners.push_back(&l);
    w->fsm.switch_state(2, 1);
    // Switching to the state it is already in tells nobody, so three switches give two entries: 0
    // to 2 and 2 to 4.
    w->fsm.switch_state(2, 1);
    w->fsm.switch_state(4, 1);
    // The base switch runs no entry action and tells nobody.
    w->fsm.item_fsm::switch_state(0, 1);
    EXPECT_EQ(l.seen, (std::vector<std::pair<uint8_t, uint8_t>>{{0, 2}, {2, 4}}));
    // The list holds a plain pointer to a local object, so it is emptied before the listener goes
    // out of scope.
    w->state_listeners.clear();
}

TEST_F(weapon_states, theAimEndsThroughItsMotionWhenAimedAtOnceOtherwiseAndNotAtAllAtRest) {
    // From 3 the aim leaves through state 4 and its motion, while 7 and 2 drop straight to 0. At
    // rest and in 5 and 8 nothing moves. The toggle follows the same split: it is cleared exactly
    // where the state changed.
    const struct { uint8_t from, to; } cases[] = {{0, 0}, {3, 4}, {7, 0}, {2, 0}, {5, 5}, {8, 8}};
    for (const auto& c : cases) {
        w->fsm.item_fsm::switch_state(c.from, 1);
        w->aim_toggled = 1;
        w->aim_end();
        EXPECT_EQ(w->fsm.state, c.to) << int(c.from);
        EXPECT_EQ(w->aim_toggled, c.from == c.to ? 1 : 0) << int(c.from) << ": a toggled aim ends with it";
    }
}

// Aiming in refuses where the weapon may not aim (drawn, put away, the quick put-away, a
// left-hand item in use) and leaves the state; elsewhere the weapon aims in.
TEST_F(weapon_states, theAimStartsOnlyWhereTheWeaponMayAim) {
    // The state and the slot refuse on their own. The last row is at rest, where aiming is
    // allowed, and is held back by slot 19 alone. A refusal leaves the state at its starting value
    // instead of moving part of the way.
    const struct {
        uint8_t from;
        uint8_t slot;
        bool aims;
    } cases[] = {{0, 255, true},   {1, 255, true},   {12, 255, false},
                 {13, 255, false}, {44, 255, false}, {0, 19, false}};
    for (const auto& c : cases) {
        w->fsm.item_fsm::switch_state(c.from, 1);
        w->special_slot = c.slot;
        EXPECT_EQ(w->aim_start(), c.aims) << int(c.from) << " slot " << int(c.slot);
        EXPECT_EQ(w->fsm.state, c.aims ? 2 : c.from) << int(c.from) << " slot " << int(c.slot);
    }
    w->special_slot = 255;
    w->fsm.item_fsm::switch_state(0, 1);
}

TEST_F(weapon_states, anAcceptedFireStartsTheShooterAndTheAimGoesThroughItsMotions) {
    w->fsm.set_input_state(5, false);
    // Setting the input only records the wish; accept_input is what carries it into the machine.
    // The steps below always come in this order: press or release, then accept, then the mark that
    // ends the motion.
    w->accept_input();
    EXPECT_EQ(w->shoot.firing, 1) << "fire from idle starts the shooter";
    w->on_fire_released(false, false);
    w->accept_input();
    w->stop_firing();
    // Aim: idle -> aiming (its motion's mark 2) -> aim; released: aiming out (mark 4) -> idle.
    w->on_aim_pressed(false);
    w->accept_input();
    EXPECT_EQ(w->fsm.state, 2);
    EXPECT_EQ(w->anim.anim_mark, 2u);
    // The mark is delivered by hand, as no motion plays in this scene. A mark carries the number
    // of the state it ends: 2 brings the aim to 3, and 4 brings the weapon back to 0.
    w->on_motion_end(2);
    EXPECT_EQ(w->fsm.state, 3);
    w->on_aim_released(false, false);
    w->accept_input();
    EXPECT_EQ(w->fsm.state, 4);
    w->on_motion_end(4);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->aim_toggled, 0);
}

// The engine's queue of delayed calls, installed for one test.
struct call_queue_scope {
    delayed_call_queue queue;
    // Reads the queue in use while the members are being set up, before the constructor's body
    // installs the new one, so the old queue can be put back afterwards.
    delayed_call_queue* saved = delayed_call_queue::instance();
    call_queue_scope() { delayed_call_queue::set_instance(&queue); }
    ~call_queue_scope() {
        // Drops calls that are still waiting, so none of them outlives the weapon it was made for,
        // and only then gives the old queue back.
        queue.clear();
        delayed_call_queue::set_instance(saved);
    }
};

TEST_F(weapon_states, aFriendLowersTheWeaponAfterItsDelayAndFiringRaisesItAgain) {
    call_queue_scope calls;
    g_engine.timer.game_ms = 1000;
    w->delay_friend_on = 300;
    w->delay_friend_off = 200;
    // Asking for state 1 goes through 20 and leaves one delayed call, due at the clock plus the
    // delay: 1000 + 300 is 1300. Time is moved by run_due, so the run at 1250 must change nothing.
    w->fsm.set_target_state(1);
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 20) << "lowering";
    ASSERT_EQ(calls.queue.size(), 1u);
    EXPECT_EQ(calls.queue.entries()[0].due, 1300u);
    calls.queue.run_due(1250);
    EXPECT_EQ(w->fsm.state, 20) << "not yet";
    calls.queue.run_due(1301);
    EXPECT_EQ(w->fsm.state, 1) << "lowered once the delay passed";
    EXPECT_EQ(calls.queue.size(), 0u) << "the call went with its run";
    // Fire from the lowered weapon: raised first, then it fires from idle.
    g_engine.timer.game_ms = 2000;
    // The lowered weapon cannot fire directly. State 19 raises it until 2000 + 200 is 2200, the
    // call due then puts it at rest, and the target of 5 is still waiting; the next
    // update_transitions starts the fire.
    w->fsm.set_target_state(5);
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 19) << "raising";
    calls.queue.run_due(2201);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->anim.motion, str_shared("anim_idle")) << "the idle's entry action ran";
    w->fsm.update_transitions();
    EXPECT_EQ(w->shoot.firing, 1);
    w->stop_firing();
    // Asked back to idle while lowering: the lowering call goes.
    w->fsm.switch_state(0, 1);
    w->fsm.set_target_state(1);
    w->fsm.update_transitions();
    ASSERT_EQ(w->fsm.state, 20);
    // Going back to rest before the call is due has to remove the call as well, or it would lower
    // the weapon later against the target.
    w->fsm.set_target_state(0);
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(calls.queue.size(), 0u);
    // A raise due while the weapon is put away changes nothing.
    w->fsm.switch_state(19, 1);
    // The base switch puts the weapon away without the override, so the raise call stays in the
    // queue. Running it with a very late time shows that the call looks at the state before it
    // acts.
    w->fsm.item_fsm::switch_state(14, 1);
    calls.queue.run_due(0xFFFFFFF0u);
    EXPECT_EQ(w->fsm.state, 14);
}

TEST_F(factory_fixture, aWeaponThatGoesFadesEachOfItsActionSoundsOverASecond) {
    entity_ptr o(create_entity(make_clsid("WEAPON_AK_74")));
    weapon* w = as_weapon(o);
    ASSERT_NE(w, nullptr);
    // Holds a reference to each sound, so the fade and the playing flag can still be read after
    // the weapon has let go of them.
    std::vector<ref_ptr<sound_instance>> playing;
    for (uint32_t i = 0; i < weapon::action_sound_count; ++i) {
        playing.emplace_back(new sound_instance);
        w->action_sounds[i].set(playing.back().get(), weak_ref());
    }
    // The entity manager's teardown before the object goes.
    w->destroy();
    o.reset();
    for (uint32_t i = 0; i < weapon::action_sound_count; ++i) {
        EXPECT_FLOAT_EQ(playing[i]->fade_out_seconds, 1.0f) << i;
        EXPECT_FALSE(playing[i]->playing) << i;
    }
}

TEST_F(weapon_states, anIdleVariationPlaysAfterItsTimeWhileTheHolderHoldsStill) {
    ref_ptr<uobject> holder(create_entity(make_clsid("O_ENTITY")));
    ASSERT_TRUE(holder);
    EXPECT_FALSE(w->may_play_idle_variation()) << "no holder";
    // An attached weapon is counted by its parent link.
    ref_ptr<uobject> held(create_entity(make_clsid("WEAPON_AK_74")));
    // Hides the fixture's weapon of the same name. From here on the test works on the attached
    // one; the fixture's weapon was used just for the answer without a holder.
    weapon* w = held ? uobject_cast<weapon>(held.get()) : nullptr;
    ASSERT_NE(w, nullptr);
    w->special_slot = 255;
    w->fsm.item_fsm::switch_state(0, 1);
    w->fsm.set_target_state(0);
    weak_ref to;
    to.set_object(holder.get());
    held->set_parent(to, 0);
    // Turns the holder by rebuilding its world matrix from the yaw alone, so the steps differ from
    // one another only by that angle.
    const auto turn = [&](float yaw) {
        matrix m = matrix::identity();
        matrix::set_euler(m, yaw, 0.0f, 0.0f);
        holder->world = m;
    };
    // Each turn is answered once with "no" and remembered; a smaller one than the threshold is not.
    const struct {
        const char* what;
        uint16_t bone;
        float yaw;
        bool may;
    } steps[] = {
        {"first look", 0xFFFF, 0.5f, false},        {"still", 0xFFFF, 0.5f, true},
        {"free, 0.00002", 0xFFFF, 0.50002f, false}, {"free, below 0.00001", 0xFFFF, 0.500025f, true},
        {"on a bone, 0.005", 3, 0.505f, true},      {"on a bone, 0.02", 3, 0.525f, false},
    };
    for (const auto& c : steps) {
        // The parent bone chooses the limit: 0xFFFF means the holder stands free and is held to
        // the fine one, while a holder on a bone is allowed larger swings.
        holder->parent_bone = c.bone;
        turn(c.yaw);
        EXPECT_EQ(w->may_play_idle_variation(), c.may) << c.what;
    }
    holder->parent_bone = 0xFFFF;
    w->idle_variation.build_with(str_shared("anim_idle_long"), [](const str_shared& n) {
        return n == str_shared("anim_idle_long0") ? uint16_t(4) : uint16_t(0xFFFF);
    });
    // This time is in seconds while the update takes milliseconds: 1500 is short of 2000, and 1500
    // + 600 passes it. The timer starts again at zero when the variation plays.
    w->time_before_long_idle = 2.0f;
    w->update_idle_variation(1500);
    EXPECT_EQ(w->idle_variation_playing, 0);
    w->update_idle_variation(600);
    EXPECT_EQ(w->idle_variation_playing, 1) << "two seconds at rest";
    EXPECT_EQ(w->anim.motion, str_shared("anim_idle_long0"));
    EXPECT_EQ(w->idle_timer, 0.0f);
    w->fsm.switch_state(2, 1);
    w->update_idle_variation(16);
    EXPECT_EQ(w->idle_variation_playing, 0) << "aiming stops it";
    held->set_parent(weak_ref(), 0);
}

TEST_F(weapon_states, theWeaponsStateTravelsThroughASave) {
    // Idle in the hands stays idle; an aimed weapon, whose aim is no longer held after the load,
    // comes down (the released fire and aim settle the input).
    struct travel_case {
        uint8_t state;
        uint8_t loaded;
        const char* motion;
    };
    for (const travel_case& c : {travel_case{0, 0, "anim_idle"}, travel_case{3, 4, "anim_aim_out"}}) {
        // Kept in step with the state, as a real aim would leave it. The row at 3 must come back
        // with it set, although the load itself takes the weapon to 4.
        w->was_aiming = c.state == 3 ? 1 : 0;
        w->fsm.switch_state(c.state, 1);
        w->fsm.set_target_state(c.state);
        w->fsm.set_input_state(c.state, false);
        storage_ref st = written_record([&](archive_stream& a) { w->save_state(a); });
        entity_ptr other(create_entity(make_clsid("WEAPON_AK_74")));
        weapon* b = as_weapon(other);
        ASSERT_NE(b, nullptr);
        b->special_slot = 255;
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        // The load does more than copy the state: the weapon saved at 3 comes back at 4 with the
        // motion for aiming out already asked, because no held aim is there to keep it up. The one
        // saved at rest plays its idle again.
        ASSERT_TRUE(b->load_state(*r, 1)) << int(c.state);
        EXPECT_EQ(b->fsm.state, c.loaded) << int(c.state);
        EXPECT_EQ(b->anim.motion, str_shared(c.motion)) << int(c.state);
        EXPECT_EQ(b->was_aiming, w->was_aiming) << int(c.state);
        EXPECT_TRUE(b->in_hands) << int(c.state);
    }
    storage_ref st = written_record([&](archive_stream& a) { w->save_state(a); });
    // A state cut short fails the load.
    entity_ptr third(create_entity(make_clsid("WEAPON_AK_74")));
    // Three bytes off the end must make the load answer false. The record itself is taken after
    // the loop, from the weapon as the last row left it, which is aimed.
    ref_ptr<archive_stream> cut = archive_reader_create({}, st->bytes(), st->content_length() - 3);
    EXPECT_FALSE(as_weapon(third)->load_state(*cut, 1));
}

// The list has room for 15 pairs. The pushes 0 to 14 fill it, and the sixteenth writes its
// transform over the last place instead of growing the list: index 13 still has 13, while index 14
// has 15.
TEST(hud_visual_lists, aFullListKeepsFifteenPairsAndOverwritesTheLastTransform) {
    hud_visual_list list;
    for (int i = 0; i < 16; ++i) {
        matrix m = matrix::identity();
        // The pushed matrix has its translation in the fourth row, and the list stores it turned
        // over, so the x value is read back from row 0, column 3.
        m.m[3][0] = float(i);
        list.push(m, nullptr);
    }
    EXPECT_EQ(list.transform_count, 15);
    EXPECT_EQ(list.model_count, 15);
    // Stored transposed: the translation is the fourth column of the rows.
    EXPECT_EQ(list.transforms[13].m[0][3], 13.0f);
    EXPECT_EQ(list.transforms[14].m[0][3], 15.0f);
    list.clear();
    EXPECT_EQ(list.transform_count, 0);
    EXPECT_EQ(list.model_count, 0);
}

// The name decides whether a sequence counts: one with "anim_time" or "time_" at its front passes
// here and "anim_idle" does not. The track's name is the sequence's own under the "weapons"
// folder.
TEST(hud_items, timeSequencesAndTheirTracksAreNamedByTheSequence) {
    EXPECT_TRUE(chud_item::is_time_sequence(str_shared("anim_time_in")));
    EXPECT_TRUE(chud_item::is_time_sequence(str_shared("time_a")));
    EXPECT_FALSE(chud_item::is_time_sequence(str_shared("anim_idle")));
    EXPECT_EQ(chud_item::time_track_name(str_shared("time_a")), str_shared("weapons\\time_a"));
}

// A first-person model whose skeleton has a looped motion "hold" and a one-shot "shot" of one second.
struct skinned_hud_model : render_model {
    std::unique_ptr<skeleton_instance> s;
    // Answers null until a skeleton is set, and lends the pointer out without giving up ownership.
    skeleton_instance* get_skeleton() const override { return s.get(); }
};

TEST(hud_items, aMotionsDurationIsItsLengthAtTheSpeedAndNoneForALoop) {
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    for (const bool looped : {true, false}) {
        skeleton::motion_keys k;
        k.name = looped ? "hold" : "shot";
        // A motion's length is counted between frames: 31 frames have 30 steps, which make the one
        // second expected below. At twice the speed the answer is 500, and a speed of 0 is taken
        // as 1 so nothing is divided by zero.
        k.frames = looped ? 30 : 31;
        k.flags = looped ? uint32_t(motion_flag_looped) : 0u;
        ASSERT_NE(skel->add_motion(k), 0xFFFF);
    }
    ref_ptr<skinned_hud_model> model(new skinned_hud_model);
    model->s = std::make_unique<skeleton_instance>(skel.get());
    const struct {
        const char* what;
        const render_model* model;
        const char* name;
        float speed;
        bool known;
        uint32_t ms;
    } cases[] = {
        {"a looped motion", model.get(), "hold", 1.0f, true, 0},
        {"a one-shot", model.get(), "shot", 1.0f, true, 1000},
        {"a one-shot twice as fast", model.get(), "shot", 2.0f, true, 500},
        {"no speed counts as one", model.get(), "shot", 0.0f, true, 1000},
        {"a motion the model lacks", model.get(), "missing", 1.0f, false, 77},
        {"the empty name", model.get(), "", 1.0f, false, 77},
        {"no model", nullptr, "shot", 1.0f, false, 77},
    };
    for (const auto& c : cases) {
        // Starts at an unlikely value, because an unknown motion, an empty name and a null model
        // have to leave the output untouched and answer false. A looped motion differs: it is
        // known, and its duration is written as 0.
        uint32_t ms = 77;
        EXPECT_EQ(request_duration(c.model, str_shared(c.name), c.speed, ms), c.known) << c.what;
        // Compared as doubles, since the difference of two unsigned numbers could wrap, and within
        // one millisecond to allow for rounding.
        EXPECT_NEAR(double(ms), double(c.ms), 1.0) << c.what;
    }
}

TEST(hud_items, theHudsTimeScaleIsTheDescriptionsSpeedOnlyInSurvivalMode) {
    hud_description_section desc;
    desc.hud_anim_speed = 2.5f;
    chud_item item(nullptr);
    item.description = &desc;
    igame_level* saved_level = g_level;
    g_level = nullptr; // the mode changes only outside a gameplay level
    console* c = console::instance();
    EXPECT_FLOAT_EQ(item.time_scale(), 1.0f);
    // The mode is global and is switched through the console, so it is turned off again below. The
    // item follows it at the moment of asking: the same item answers 1.0, then 2.5, then 1.0
    // without being set up again.
    c->execute("g_survival_mode 1");
    ASSERT_TRUE(game_survival_mode());
    EXPECT_FLOAT_EQ(item.time_scale(), 2.5f);
    item.description = nullptr;
    EXPECT_FLOAT_EQ(item.time_scale(), 1.0f) << "no description";
    c->execute("g_survival_mode 0");
    item.description = &desc;
    EXPECT_FLOAT_EQ(item.time_scale(), 1.0f);
    g_level = saved_level;
}

// The HUD's event for a mark lets that mark's channels go on every item the HUD holds, and on no
// other item.
TEST(hud_items, aHudEventLetsTheMarksChannelsGoOnEveryItemTheHudHolds) {
    test_support::quiet_hud hud;
    cgame game;
    cgame* saved_game = g_game;
    ihud_manager* saved_hud = game.hud;
    g_game = &game;
    game.hud = &hud;
    chud_item a(nullptr), b(nullptr), outside(nullptr);
    // Its address serves as a non-null value that marks a channel as taken. The check below reads
    // a channel as playing while this pointer is set.
    int blend = 0;
    for (chud_item* item : {&a, &b, &outside})
        for (uint32_t mark : {17u, 18u, 7u}) {
            // Channels are handed out in the order of the marks: 17 in slot 0, 18 in slot 1 and 7
            // in slot 2. The expected lists below depend on that order.
            const uint32_t slot = item->alloc_channel();
            ASSERT_LT(slot, 3u);
            item->channels[slot].blend = &blend;
            item->channels[slot].mark = mark;
        }
    ASSERT_TRUE(hud.register_item(&a));
    ASSERT_TRUE(hud.register_item(&b));
    const auto playing = [](const chud_item& item) {
        std::vector<bool> on;
        for (uint32_t i = 0; i < item.channels.size(); ++i)
            on.push_back(item.channels[i].blend != nullptr);
        return on;
    };
    // The event for 17 clears slot 0 on the two registered items. The third item has the same
    // marks and keeps them all, as the event goes through the HUD's own list.
    item_anim::hud_event(17, 2.0f);
    EXPECT_EQ(playing(a), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(playing(b), (std::vector<bool>{false, true, true}));
    item_anim::hud_event(18, 2.0f);
    EXPECT_EQ(playing(a), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(playing(b), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(playing(outside), (std::vector<bool>{true, true, true})) << "not the HUD's";
    // The items are locals the HUD points at, so they are taken off its list before the function
    // ends, and the HUD and the game are put back after them.
    hud.unregister_item(&a);
    hud.unregister_item(&b);
    game.hud = saved_hud;
    g_game = saved_game;
    item_anim::hud_event(7, 2.0f); // without a game nothing is asked
}

// Items over their own skinned models: "hturn" (looped) on all but one, the parameter "speed" on
// two. A channel started in step reaches the item and the items that follow others and have the
// motion, each at the weight given; the parameter reaches every model that has it; the extra motion
// every item that keeps no animation of its own, and its stop lets each go.
TEST(hud_items, channelsParametersAndTheExtraMotionReachTheItemsThatFollow) {
    test_support::quiet_hud hud;
    cgame game;
    cgame* saved_game = g_game;
    g_game = &game;
    game.hud = &hud;
    // Makes a model with a skeleton of its own, with "hturn" or another looped motion and with or
    // without the parameter, so that whether an item reacts depends on what its model has.
    const auto model_of = [](bool motion, bool param) {
        ref_ptr<skeleton> skel(new skeleton);
        skel->add_bone("root", bone_none, matrix::identity());
        skeleton::motion_keys k;
        k.name = motion ? "hturn" : "other";
        k.frames = 30;
        k.flags = uint32_t(motion_flag_looped);
        EXPECT_NE(skel->add_motion(k), 0xFFFF);
        if (param) {
            EXPECT_TRUE(skel->add_param(str_shared("speed"), 0.0f, 8.0f, 0.0f));
        }
        ref_ptr<skinned_hud_model> m(new skinned_hud_model);
        m->s = std::make_unique<skeleton_instance>(skel.get());
        return m;
    };
    // The last three flags are the answers worked out for each row: the synced channel, the
    // parameter and the extra motion. Each follows another rule, so no two of the columns agree in
    // every row.
    struct item_case {
        const char* what;
        bool motion, param;
        uint8_t follows, own;
        bool in_step, param_set, extra;
    } cases[] = {
        {"the leader", true, true, 0, 0, true, true, true},
        {"a follower", true, false, 1, 0, true, false, true},
        {"one that does not follow", true, true, 0, 0, false, true, true},
        {"a follower without the motion", false, false, 1, 0, false, false, false},
        {"one with its own animation", true, false, 1, 1, true, false, false},
    };
    std::vector<ref_ptr<skinned_hud_model>> models;
    std::vector<std::unique_ptr<chud_item>> items;
    for (const item_case& c : cases) {
        models.push_back(model_of(c.motion, c.param));
        items.push_back(std::make_unique<chud_item>(nullptr));
        chud_item& v = *items.back();
        v.model = ref_ptr<render_model>(models.back().get());
        v.follows_others = c.follows, v.own_animation = c.own;
        // Creating the visual is also what puts the item on the HUD's list; the calls below go
        // through that list and would not find an item that failed here.
        ASSERT_TRUE(v.create_visual()) << c.what;
        ASSERT_TRUE(v.registered) << c.what;
    }
    const str_shared hturn("hturn");
    // Counts the channels that are playing under a mark. A count instead of a yes or no also
    // catches a second channel started beside the first.
    const auto on = [](const chud_item& v, uint32_t mark) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < v.channels.size(); ++i)
            n += v.channels[i].blend && v.channels[i].mark == mark ? 1u : 0u;
        return n;
    };
    // Starts at 99 so that the 0 after the empty name is seen to be written. That call also
    // answers -1, the value for no channel.
    uint32_t started = 99;
    EXPECT_EQ(hud.start_channel_synced(items[0].get(), str_shared(), false, false, 0.5f, 5, &started), -1);
    EXPECT_EQ(started, 0u) << "an empty name starts nothing";
    const int32_t own = hud.start_channel_synced(items[0].get(), hturn, false, true, 0.5f, 5, &started);
    ASSERT_GE(own, 0);
    // Three of the five: the leader, the follower and the follower with its own animation. The
    // item that does not follow is passed over although its model has the motion, and the follower
    // without the motion has nothing to start.
    EXPECT_EQ(started, 3u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(on(*items[i], 5), cases[i].in_step ? 1u : 0u) << cases[i].what;
        for (uint32_t s = 0; s < items[i]->channels.size(); ++s)
            if (seq_blend* b = items[i]->channel_blend(s)) {
                EXPECT_FLOAT_EQ(b->weight, 0.5f) << cases[i].what;
                EXPECT_TRUE(b->flags & seq_delta) << cases[i].what;
            }
    }
    hud.stop_channel_all(5, 0.0f);
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(on(*items[i], 5), 0u) << cases[i].what;

    // Two models have "speed", the leader's and the one that does not follow, so following plays
    // no part here. A name that no model has answers 0.
    EXPECT_EQ(hud.set_param_all(str_shared("speed"), 3.5f), 2u);
    EXPECT_EQ(hud.set_param_all(str_shared("missing"), 1.0f), 0u);
    for (size_t i = 0; i < items.size(); ++i)
        if (cases[i].param_set) {
            ASSERT_EQ(items[i]->anim_values.size(), 1u) << cases[i].what;
            EXPECT_FLOAT_EQ(items[i]->anim_values[0].as_fp32(), 3.5f) << cases[i].what;
        }

    // Again three, but different ones: the item that does not follow is in, and the one with its
    // own animation is out. The channel is found below by the mark 0xFFFFFFFF.
    EXPECT_EQ(hud.start_extra_all(hturn), 3u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->extra_channel >= 0, cases[i].extra) << cases[i].what;
        EXPECT_EQ(on(*items[i], 0xFFFFFFFFu), cases[i].extra ? 1u : 0u) << cases[i].what;
    }
    EXPECT_EQ(hud.start_extra_all(hturn), 3u) << "a new one replaces the last";
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(on(*items[i], 0xFFFFFFFFu), cases[i].extra ? 1u : 0u) << cases[i].what;
    hud.stop_extra_all();
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->extra_channel, -1) << cases[i].what;
        EXPECT_EQ(on(*items[i], 0xFFFFFFFFu), 0u) << cases[i].what;
    }
    // Destroying the visual takes the item off the HUD's list, which the count below confirms. It
    // has to happen while the HUD is still there, before the game lets go of it.
    for (auto& v : items)
        v->destroy_visual();
    EXPECT_EQ(hud.hud_items.count(), 0u);
    game.hud = nullptr;
    g_game = saved_game;
}

TEST(hud_items, aTimeSequenceStartsItsTrackUnderOneNameAndTheNextOrTheHideStopsIt) {
    // The scene supplies a library with just these two tracks, which is why "time_missing" cannot
    // be found later on.
    game_test::camera_track_scene scene({"weapons\\time_a", "weapons\\time_b"}, 4.0f);
    ASSERT_TRUE(scene.filled);
    camera_manager& cams = scene.cams;
    const str_shared shown("hud_item_time_track");
    chud_item item(nullptr);
    item.on_sequence_start(str_shared("anim_idle"));
    EXPECT_EQ(cams.playing_count(), 0u) << "not a time sequence";
    item.on_sequence_start(str_shared("time_a"));
    ASSERT_EQ(cams.playing_count(), 1u);
    EXPECT_EQ(cams.playing(0)->name, shown);
    item.on_sequence_start(str_shared("time_b"));
    ASSERT_EQ(cams.playing_count(), 1u) << "the second stops the first";
    EXPECT_EQ(cams.playing(0)->name, shown);
    // The track before is stopped first and the lookup comes after, so an unknown name still ends
    // what was playing and leaves nothing in its place.
    item.on_sequence_start(str_shared("time_missing"));
    EXPECT_EQ(cams.playing_count(), 0u) << "a track the library lacks starts nothing";
    item.on_sequence_start(str_shared("time_a"));
    chud_item::stop_time_track();
    EXPECT_EQ(cams.playing_count(), 0u);
}

TEST(hud_items, aTrackOfTheTakeOverFlagStartsWithWhatTheEarlierOneHadLeft) {
    game_test::camera_track_scene scene({"cam_first", "cam_second"}, 10.0f);
    ASSERT_TRUE(scene.filled);
    camera_manager& cams = scene.cams;
    chud_item item(nullptr);
    // Flagged with 0x80 like the second one, which is what makes the second stop it and take over.
    // Its last argument of 0.3 leaves 0.7 of one, and that is the time the second track's blend
    // gets.
    ASSERT_NE(item.play_camera_track(str_shared("cam_first"), false, 0x80, 0.0f, -1.0f, 0.3f), nullptr);
    ASSERT_EQ(cams.playing_count(), 1u);
    camera_track_player* second =
        item.play_camera_track(str_shared("cam_second"), false, 0x80, 0.0f, 0.5f, 0.0f);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(cams.playing_count(), 1u) << "the earlier flagged track stopped";
    EXPECT_EQ(cams.playing(0), second);
    // The speed is one over the blend time, about 1.43 for 0.7. The second call asked for a blend
    // of 0, so the value shows that the remaining time was used instead.
    EXPECT_NEAR(second->weight_speed, 1.0f / 0.7f, 1e-4f) << "blend 0.7 over what was left";
    EXPECT_FLOAT_EQ(second->weight_target, 0.5f) << "the weight asked for";
    EXPECT_FLOAT_EQ(second->output_weight, 0.0f) << "fading in";
}

// A firearm's model fades its aim track in over the aim's time beside a companion played once and
// fading out again; coming down fades the aim track out, fades the track given in and shows the
// model again. A plain weapon's model plays neither.
TEST(hud_items, theFirearmModelsAimTrackFadesInOverItsTimeAndOutAsTheAimEnds) {
    game_test::camera_track_scene scene({"cam_aim", "cam_comp", "cam_down"}, 10.0f);
    ASSERT_TRUE(scene.filled);
    camera_manager& cams = scene.cams;
    const str_shared aim_name("cam_aim"), comp_name("cam_comp"), down_name("cam_down");
    // The base class accepts the same calls and does nothing, so callers need not ask which kind
    // of model they have.
    weapon_hud_item plain(nullptr);
    plain.play_aim_track(aim_name, comp_name, 0.5f);
    plain.play_aim_out_track(aim_name, down_name, 0.5f);
    EXPECT_EQ(cams.playing_count(), 0u) << "a plain weapon's model plays no aim track";

    magazined_hud_item item(nullptr);
    item.play_aim_track(aim_name, comp_name, 0.5f);
    camera_track_player* aim = cams.find_playing(aim_name);
    camera_track_player* comp = cams.find_playing(comp_name);
    ASSERT_NE(aim, nullptr);
    ASSERT_NE(comp, nullptr);
    // Fading over half a second gives a speed of 1 / 0.5, which is 2; the quarter of a second used
    // for coming down gives 4 in the same way.
    EXPECT_NEAR(aim->weight_speed, 2.0f, 1e-5f) << "in over half a second";
    EXPECT_FLOAT_EQ(aim->output_weight, 0.0f);
    EXPECT_FALSE(aim->state & camera_track_player::state_fade_out);
    EXPECT_TRUE(comp->state & camera_track_player::state_fade_out) << "the companion plays once and goes";
    // Hidden by hand first, so the check at the end shows that coming down is what makes the model
    // visible again.
    item.enabled = 0;
    item.play_aim_out_track(aim_name, down_name, 0.25f);
    // The aim track is marked as fading and not removed at once, so the pointer found before still
    // leads to it.
    EXPECT_TRUE(aim->state & camera_track_player::state_fade_out) << "the aim track fades out";
    camera_track_player* down = cams.find_playing(down_name);
    ASSERT_NE(down, nullptr);
    EXPECT_NEAR(down->weight_speed, 4.0f, 1e-5f) << "the track given fades in over the time";
    EXPECT_EQ(item.enabled, 1) << "the model shows again";
}

// ---- the left hand and the wrist timer ------------------------------------------------------------

// A holder's inventory with one item in one slot kind, counting the hands steps it is asked for.
struct left_hand_inventory : inventory {
    // Answers for one slot kind with whatever item holds, and that may be null. Tests set item to
    // null to say that the lighter has gone, or change slot so the question misses.
    inventory_item* find_kind(uint8_t kind, bool usable_only) override {
        (void)usable_only;
        return kind == slot ? item : nullptr;
    }
    void update_hands(const hands_update& u) override {
        // Counts only the updates that name 255 as the ended kind; other updates pass without
        // being counted, so the expected numbers below stay small and exact.
        if (u.ended_kind == 255) ++steps;
    }
    void report_busy(bool on) override { busy_reports.push_back(on); }
    inventory_item* hands_item(uint8_t hint, bool fallback, bool lock_check) override {
        (void)hint, (void)fallback, (void)lock_check;
        return active;
    }
    std::vector<bool> busy_reports;
    inventory_item* active = nullptr;
    inventory_item* item = nullptr;
    uint8_t slot = 19;
    int steps = 0;
};

// Counts the requests to read the keys afresh instead of carrying them out, which lets a test tell
// whether held keys were made to count anew.
struct reset_counting_input : cinput {
    void request_reset() override { ++resets; }
    int resets = 0;
};

class left_hand : public weapon_states {
  protected:
    void SetUp() override {
        weapon_states::SetUp();
        lighter_object.reset(create_entity(class_id::lighter));
        lit = uobject_cast<lighter>(lighter_object.get());
        ASSERT_NE(lit, nullptr);
        // The weapon reaches the lighter through the inventory and not directly: it holds the
        // inventory, and the inventory answers for slot 19. Tests cut this chain at one link or
        // the other.
        inv.item = lit;
        w->holder = &inv;
        // The input is a global pointer and the replacement is a member of this fixture, so the
        // old one is kept here and restored before the fixture goes.
        saved_input = g_input;
        g_input = &input;
    }
    void TearDown() override {
        g_input = saved_input;
        // The weapon lets go of the inventory before the lighter is destroyed, so its own teardown
        // afterwards does not look for an item that no longer exists.
        w->holder = nullptr;
        lighter_object.reset();
        weapon_states::TearDown();
    }
    entity_ptr lighter_object;
    lighter* lit = nullptr;
    left_hand_inventory inv;
    reset_counting_input input;
    cinput* saved_input = nullptr;
};

TEST_F(left_hand, aLighterAskedAtRestComesOutBesideTheWeaponAndItsEndBringsTheWeaponBack) {
    ASSERT_TRUE(w->use_left_hand(19));
    EXPECT_EQ(w->fsm.input(), 37);
    EXPECT_EQ(w->fsm.target(), 37);
    EXPECT_EQ(w->special_slot, 19);
    // Accepting sets the target, the slot and the queue at once, but the state moves with the next
    // update_transitions. The queued slot stays until the left-hand motion has ended.
    EXPECT_EQ(w->pending_left_hand_slot(), 19) << "the request waits in the queue";
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 37);
    EXPECT_EQ(w->left_hand_item(), lit);
    EXPECT_TRUE(lit->is_active()) << "the left-hand rest takes the lighter out lit";
    // Set by hand to an idle lighter while the weapon is in 37. That pair counts as a hand in use,
    // so a second request is refused instead of ending the rest.
    lit->fsm.state = 0;
    EXPECT_FALSE(w->use_left_hand(19))
        << "the weapon's left-hand rest with an unlit lighter: the hand is in use";
    // The motion's end finishes the item: an idle one is put away and the weapon waits for it.
    lit->fsm.state = 0;
    // The end is handled in two parts here: the request is cleared and one hands step and one key
    // reset are asked, but the weapon stays in 37, as the inventory still has an idle lighter in
    // the slot.
    w->on_motion_end(37);
    EXPECT_EQ(w->fsm.state, 37);
    EXPECT_EQ(w->pending_left_hand_slot(), 255) << "the request went";
    EXPECT_EQ(inv.steps, 1);
    EXPECT_EQ(input.resets, 1);
    // Once the item is gone, the weapon comes back to rest.
    inv.item = nullptr;
    w->finish_left_hand();
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->special_slot, 255);
    EXPECT_EQ(w->fsm.target(), 0);
    EXPECT_EQ(inv.steps, 2);
    EXPECT_EQ(input.resets, 2) << "at rest again with flag 1, held keys count anew";
}

// The hands' lighter key on the weapon: the lighter comes out lit beside it for the left-hand
// motion, whose end puts it away, and the weapon is back at rest without the idle's entry.
TEST_F(left_hand, theQuickLighterComesOutLitForTheLeftHandMotionAndItsEndBringsBothBack) {
    // The lighter tells the weapon in its holder's hands when it is back in its place.
    lit->holder = &inv;
    // The inventory now names the weapon as the item in the hands. Together with the lighter's own
    // holder this is the way back, by which a lighter put away can find the weapon waiting for it.
    inv.active = w;
    inv.item = nullptr;
    EXPECT_FALSE(w->start_kind_action(19, 0)) << "no lighter carried: the hand does not wait for one";
    EXPECT_EQ(w->fsm.target(), 0);
    inv.item = lit;
    EXPECT_FALSE(w->start_kind_action(5, 0)) << "not a kind the weapon takes beside itself";
    ASSERT_TRUE(w->start_kind_action(19, 0));
    w->fsm.update_transitions();
    ASSERT_EQ(w->fsm.state, 37);
    EXPECT_EQ(w->anim.motion, str_shared("anim_special"));
    EXPECT_EQ(lit->fsm.state, 4) << "taken out and lit";
    EXPECT_FALSE(w->left_hand_in_use()) << "the lit lighter in the left-hand rest leaves the hand free";
    // Emptied so that an entry action of the rest state would show, since it would ask for the
    // idle motion. The check for an empty motion further down depends on this.
    w->anim.motion = str_shared();
    w->on_motion_end(37);
    EXPECT_EQ(lit->fsm.state, 0) << "put away at the motion's end";
    EXPECT_FALSE(lit->is_active());
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->fsm.target(), 0);
    EXPECT_EQ(w->special_slot, 255);
    EXPECT_EQ(w->pending_left_hand_slot(), 255);
    EXPECT_TRUE(w->anim.motion.empty()) << "back at rest without the idle's entry action";
    EXPECT_GE(input.resets, 1) << "keys held through the flick count anew";
    // A put-away the weapon did not ask for (the lighter's own) brings it back as well; a lighter
    // that is not the weapon's left-hand item changes nothing.
    ASSERT_TRUE(w->start_kind_action(19, 0));
    w->fsm.update_transitions();
    ASSERT_EQ(w->fsm.state, 37);
    entity_ptr other_object(create_entity(class_id::lighter));
    lighter* other = uobject_cast<lighter>(other_object.get());
    ASSERT_NE(other, nullptr);
    // Another lighter reports that it is put away. It is not the one in the weapon's slot, so the
    // weapon must stay in 37; the weapon's own lighter does the same two steps later and brings it
    // back.
    w->left_hand_item_stowed(other);
    EXPECT_EQ(w->fsm.state, 37);
    lit->item_deactivate();
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->special_slot, 255);
    // A lighter already off at the motion's end (a game loaded in the left-hand rest keeps no lit
    // lighter) does not hold the weapon there.
    ASSERT_TRUE(w->start_kind_action(19, 0));
    w->fsm.update_transitions();
    ASSERT_EQ(w->fsm.state, 37);
    // Turns the lighter off behind the weapon's back, without the report that normally brings the
    // weapon to rest. The motion's end has to manage alone, or the weapon would wait in 37 for a
    // report that does not come.
    lit->fsm.state = item_fsm::state_none;
    w->on_motion_end(37);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->special_slot, 255);
    lit->holder = nullptr;
}

TEST_F(left_hand, useIsRefusedWhereTheWeaponMayNotActAndFollowsTheStateElsewhere) {
    struct use_case {
        const char* what;
        uint8_t state, target, slot_before, item_state;
        bool accepted;
        uint8_t target_after, special_after, pending_after;
    };
    // The lighter's states: 0 idle, 1 busy taking out, 4 active.
    const use_case cases[] = {
        {"at rest", 0, 0, 255, 0, true, 37, 19, 19},
        {"at rest with fire asked", 0, 5, 255, 0, true, 38, 19, 19},
        {"lowered before a friend", 1, 1, 255, 0, true, 37, 19, 19},
        {"firing without an item yet", 5, 5, 255, 0, true, 38, 19, 19},
        {"firing with a busy item", 5, 5, 19, 1, false, 5, 19, 255},
        {"in the left-hand rest, again", 37, 37, 19, 4, true, 0, 19, 255},
        {"in the left-hand rest, item busy", 37, 37, 19, 1, false, 37, 19, 255},
        {"drawn", 12, 12, 255, 0, false, 12, 255, 255},
        {"reloading", 9, 9, 255, 0, false, 9, 255, 255},
        {"aimed", 3, 3, 255, 0, false, 3, 255, 255},
    };
    for (const use_case& c : cases) {
        // The queue outlives a request, so it is emptied for each row; otherwise an accepted row
        // would leave its 19 behind and the refused rows could not expect 255.
        w->clear_pending_switches();
        w->fsm.item_fsm::switch_state(c.state, 1);
        w->fsm.set_target_state(c.target);
        w->fsm.set_input_state(c.target, false);
        w->special_slot = c.slot_before;
        lit->fsm.state = c.item_state;
        EXPECT_EQ(w->use_left_hand(19), c.accepted) << c.what;
        EXPECT_EQ(w->fsm.target(), c.target_after) << c.what;
        EXPECT_EQ(w->special_slot, c.special_after) << c.what;
        EXPECT_EQ(w->pending_left_hand_slot(), c.pending_after) << c.what;
    }
}

TEST_F(left_hand, aQueuedRequestTakesARestingWeaponToTheLeftHandAndAFiringOneToItsFire) {
    // Puts the request straight into the queue without use_left_hand, so the target and slot are
    // still those of the weapon at rest and update_transitions has to work them out.
    w->push_pending_switch(19);
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 37) << "at rest: target 37, then the left-hand rest";
    EXPECT_EQ(w->special_slot, 19);
    w->clear_pending_switches();
    w->special_slot = 255;
    // The weapon at fire takes the slot at once and changes its target from 5 to 38. It still
    // passes through 37 on the way, so this single update ends in 37 with the fire left to come.
    w->fsm.item_fsm::switch_state(5, 1);
    w->fsm.set_target_state(5);
    w->push_pending_switch(19);
    w->fsm.update_transitions();
    EXPECT_EQ(w->special_slot, 19) << "firing: the slot is taken at once";
    EXPECT_EQ(w->fsm.target(), 38);
    EXPECT_EQ(w->fsm.state, 37) << "then the left-hand fire starts from the left-hand rest";
}

TEST_F(left_hand, theQuickPutAwaySettlesTheInputWithoutTheIdlesEntryOrTheListeners) {
    struct listener : weapon_state_listener {
        void on_weapon_state(uint8_t from, uint8_t to) override { changes.push_back({from, to}); }
        std::vector<std::pair<uint8_t, uint8_t>> changes;
    } l;
    w->state_listeners.push_back(&l);
    w->special_slot = 19;
    w->fsm.item_fsm::switch_state(39, 1);
    w->fsm.set_target_state(37);
    // The input asked is the left-hand fire, 38, while the target is 37. After the put-away there
    // is no left-hand item, so both settle on 5, the plain fire, and a held trigger carries on.
    w->fsm.set_input_state(38, true);
    lit->fsm.state = 4;
    // Cleared so the check below can tell that the rest was entered without its motion; the
    // listener's empty list shows the same for the state change.
    w->anim.motion = str_shared();
    w->on_motion_end(39);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->special_slot, 255);
    EXPECT_EQ(w->fsm.target(), 5) << "the left-hand fire asked goes on as the plain fire";
    EXPECT_EQ(w->fsm.input(), 5);
    EXPECT_TRUE(l.changes.empty());
    EXPECT_TRUE(w->anim.motion.empty()) << "no entry action";
    EXPECT_EQ(input.resets, 1);
    EXPECT_EQ(inv.steps, 1);
    w->state_listeners.clear();
}

TEST_F(left_hand, holsteringWithTheLighterOutPutsBothAway) {
    w->special_slot = 19;
    w->fsm.item_fsm::switch_state(37, 1);
    w->fsm.set_target_state(37);
    // The slot decides which holster runs: with 19 taken it is state 42 and its own motion, with
    // 255 it is the plain 13. The left-hand one ends in 14, with the weapon put away.
    w->holster();
    EXPECT_EQ(w->fsm.state, 42);
    EXPECT_EQ(w->anim.motion, str_shared("anim_holster_lh"));
    EXPECT_EQ(w->pending_left_hand_slot(), 255);
    w->on_motion_end(42);
    EXPECT_EQ(w->fsm.state, 14);
    // Without a left-hand item the plain holster runs.
    w->fsm.item_fsm::switch_state(0, 1);
    w->special_slot = 255;
    w->holster();
    EXPECT_EQ(w->fsm.state, 13);
}

TEST_F(left_hand, aChangeOfDeviceHolstersTheLeftHandSwapsAndDrawsTheWeaponAgain) {
    entity_ptr mask_object(create_entity(class_id::lighter));
    lighter* next = uobject_cast<lighter>(mask_object.get());
    ASSERT_NE(next, nullptr);
    // Serves a second kind beside the first: 5 gives the new device, and other kinds go to the
    // base class, so the lighter and its replacement can be found at the same time.
    struct two_slots : left_hand_inventory {
        inventory_item* find_kind(uint8_t kind, bool u) override {
            return kind == 5 ? second : left_hand_inventory::find_kind(kind, u);
        }
        inventory_item* second = nullptr;
    } two;
    two.item = lit;
    two.second = next;
    w->holder = &two;
    w->special_slot = 19;
    w->fsm.item_fsm::switch_state(37, 1);
    w->fsm.set_target_state(37);
    // The change takes several steps: the target 58 and the queued kind 5, the holster of the left
    // hand in 56, the wait in 57, and the draw in 12 once the new device is found. The slot and
    // the queue are both empty by then.
    w->request_left_hand_change(5);
    EXPECT_EQ(w->fsm.target(), 58);
    EXPECT_EQ(w->pending_left_hand_slot(), 5);
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 56);
    EXPECT_EQ(w->anim.motion, str_shared("anim_holster_lh"));
    w->on_motion_end(56);
    EXPECT_EQ(w->fsm.state, 57) << "swapped: waiting for the new device";
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 12) << "the new device is ready: the weapon is drawn again";
    EXPECT_EQ(w->special_slot, 255);
    EXPECT_EQ(w->pending_left_hand_slot(), 255);
    // The inventory with two slots is a local, so the weapon goes back to the fixture's one before
    // it disappears.
    w->holder = &inv;
}

TEST_F(left_hand, aLookAtTheWristTimerPlaysTheTimerMotionsAndComesBack) {
    w->holder_timer_begins();
    EXPECT_EQ(w->fsm.target(), 17);
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 16) << "the look begins";
    // The look's first motion carries no state number; its end comes as 0xFFFFFFFF and moves 16 on
    // to 17. The motion that ends the look does have a mark of its own, 18.
    w->on_motion_end(0xFFFFFFFFu);
    EXPECT_EQ(w->fsm.state, 17) << "then the look itself";
    EXPECT_TRUE(w->in_timer_motion());
    w->holder_timer_ends();
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 18);
    w->on_motion_end(18);
    EXPECT_EQ(w->fsm.state, 0);
    // With the lighter out the look goes through the left-hand timer states.
    w->special_slot = 19;
    w->fsm.item_fsm::switch_state(37, 1);
    w->fsm.set_target_state(37);
    w->holder_timer_begins();
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 59);
    w->on_motion_end(0xFFFFFFFFu);
    EXPECT_EQ(w->fsm.state, 60);
    w->holder_timer_ends();
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, 61);
    inv.item = nullptr; // the lighter went meanwhile: the end finishes into the rest
    w->on_motion_end(61);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->special_slot, 255);
}

TEST_F(left_hand, theRestAsksForTheInputResetOnlyWithFlagOneAndTheTargetsBitClear) {
    // Entering rest again from rest still asks for the reset, so it depends on the flag passed and
    // on the bit in the target, not on a change of state. The two later switches each take away
    // one of these conditions.
    w->fsm.switch_state(0, 1);
    EXPECT_EQ(input.resets, 1);
    w->fsm.switch_state(0, 0);
    EXPECT_EQ(input.resets, 1);
    w->fsm.next_state = uint8_t(w->fsm.next_state | item_fsm::input_flag);
    w->fsm.switch_state(0, 1);
    EXPECT_EQ(input.resets, 1);
}

// A state whose motion record is empty plays nothing, so nothing of it ends: the motion still
// running from the state before must not tell its mark in the new one (the left-hand rest would
// put the lighter away at once). The state stays until an input or another step moves it.
TEST_F(left_hand, aStateWhoseMotionIsEmptyTellsNoEndAndStays) {
    weapon_section section; // a description whose every motion record is empty
    section.desc_loaded = true;
    const weapon_section* saved_params = w->weapon_params;
    // The section is a local whose records are empty, so the weapon's own pointer is kept and put
    // back at the end, before the local goes.
    w->weapon_params = &section;
    w->parent.set_object(lit); // held by someone: the left-hand rest plays its record
    const struct {
        const char* what;
        uint8_t state, slot;
    } cases[] = {
        {"the left-hand rest", 37, 19},
        {"the wipe", 35, 255},
        {"the flame in", 21, 255},
        {"the flame", 22, 255},
        {"the flame out", 23, 255},
        {"the lighter's face palm", 43, 19},
        {"hiding with the left hand", 42, 19},
        {"hiding", 13, 255},
        {"aiming in", 2, 255},
    };
    g_engine.timer.game_ms = 10000;
    for (const auto& c : cases) {
        w->fsm.item_fsm::switch_state(0, 1);
        w->special_slot = c.slot;
        lit->fsm.state = 4;
        // The idle's motion is under way, due to end with its mark.
        w->anim.motion = str_shared("anim_idle");
        w->anim.anim_mark = 0;
        w->anim.playing = 1;
        w->anim.notify_end = 1;
        w->anim.anim_end_time = 10500;
        w->fsm.set_target_state(c.state);
        w->fsm.set_input_state(c.state, false);
        w->fsm.switch_state(c.state, 1);
        // Taken after the switch, so a step the switch itself may have asked for does not count
        // and the comparison covers just the update.
        const int steps = inv.steps;
        EXPECT_FALSE(w->anim.is_playing()) << c.what;
        EXPECT_EQ(w->anim.anim_end_time, 0u) << c.what;
        w->anim.update(20000);
        EXPECT_EQ(w->fsm.state, c.state) << c.what << ": no end moved it";
        EXPECT_EQ(inv.steps, steps) << c.what << ": the left-hand item was left alone";
        EXPECT_EQ(w->special_slot, c.slot) << c.what;
    }
    w->parent.reset();
    w->weapon_params = saved_params;
}

// A lighter in the left hand lets the weapon fire only when the description allows it; a slot
// without its item never does, and no left-hand slot always does. A refused pull leaves the input
// at rest.
TEST_F(left_hand, theLeftHandItemLetsTheWeaponFireOnlyWhenTheDescriptionAllowsIt) {
    weapon_section section;
    section.desc_loaded = true;
    const weapon_section* saved_params = w->weapon_params;
    // The two conditions are separate: the description's permission matters when an item is out,
    // and a taken slot with no item refuses even with permission given. With slot 255 the
    // permission is not needed.
    const struct {
        const char* what;
        uint8_t slot;
        bool item_there, can_lh_fire, allows;
    } cases[] = {
        {"no left-hand slot", 255, true, false, true},
        {"the lighter out, the description forbids", 19, true, false, false},
        {"the lighter out, the description allows", 19, true, true, true},
        {"a slot whose item is gone", 19, false, true, false},
    };
    for (const auto& c : cases) {
        section.desc.can_lh_fire = c.can_lh_fire;
        w->weapon_params = &section;
        w->special_slot = c.slot;
        inv.item = c.item_there ? lit : nullptr;
        EXPECT_EQ(w->special_allows_fire(), c.allows) << c.what;
        w->fsm.item_fsm::switch_state(0, 1);
        w->fsm.set_target_state(0);
        w->fsm.set_input_state(0, false);
        // Pulls the trigger through the machine's input path, so the check covers the rule where
        // it is applied and not just the question before it. The release with event 2 below ends
        // the pull before the next row.
        w->fsm.on_input(29, 1, 0);
        EXPECT_EQ(w->fsm.input_state == 5, c.allows) << c.what << ": the pull asks for fire";
        w->fsm.on_input(29, 2, 0);
    }
    w->weapon_params = saved_params;
    inv.item = lit;
    w->special_slot = 255;
    w->holder = nullptr;
    EXPECT_TRUE(w->special_allows_fire()) << "without an inventory";
    w->holder = &inv;
}

// Drawing twice reports once, since the weapon stays busy. Rest reports false and aiming in
// reports true again, so four switches make three reports.
TEST_F(left_hand, theHoldersInventoryHearsEachChangeOfTheBusyFlag) {
    w->fsm.switch_state(12, 1);
    w->fsm.switch_state(12, 1);
    w->fsm.switch_state(0, 1);
    w->fsm.switch_state(2, 1);
    EXPECT_EQ(inv.busy_reports, (std::vector<bool>{true, false, true})) << "drawn, at rest, aiming in";
}

// A firearm asked to rest, aim or wipe while the lighter is out beside it leaves the left hand at
// once: the quick put-away (39) for rest and aim, whose mark puts the lighter away, and the lighter's
// face palm (43) for the wipe. An unlit lighter leaves the weapon in its left-hand rest.
TEST_F(left_hand, aFirearmLeavesItsLeftHandAtOnceForRestAimOrTheWipeWhileTheLighterIsOut) {
    ASSERT_NE(w->item_magazined(), nullptr) << "the rifle is magazine-fed";
    // Gives the lighter its way back to the weapon: its holder is the inventory, whose active item
    // is the weapon. The last part needs this when the lighter is put away at the mark; both links
    // are cut at the end.
    lit->holder = &inv;
    inv.active = w;
    const struct {
        const char* what;
        uint8_t target;
        bool lit;
        uint8_t state;
    } cases[] = {
        {"rest, lit", 0, true, 39},    {"aim, lit", 3, true, 39},    {"the wipe, lit", 35, true, 43},
        {"rest, unlit", 0, false, 37}, {"aim, unlit", 3, false, 37}, {"the wipe, unlit", 35, false, 37},
    };
    for (const auto& c : cases) {
        // Puts back all that a row can leave behind: the state, target and input, the slot, the
        // queue, the running motion and the lighter itself. Without this a row would start from
        // the left-hand state of the one before.
        w->fsm.item_fsm::switch_state(0, 1);
        w->fsm.set_target_state(0);
        w->fsm.set_input_state(0, false);
        w->special_slot = 255;
        w->clear_pending_switches();
        w->anim.playing = 0; // the case before left its motion under way
        w->anim.anim_end_time = 0;
        lit->item_deactivate();
        ASSERT_TRUE(w->use_left_hand(19)) << c.what;
        w->fsm.update_transitions();
        ASSERT_EQ(w->fsm.state, 37) << c.what;
        // Changes only the lighter's state, through the base switch, after the weapon has reached
        // 37. The unlit rows thus differ from the lit ones in that single thing.
        if (!c.lit) lit->fsm.item_fsm::switch_state(0, 1);
        w->fsm.set_target_state(c.target);
        w->fsm.update_transitions();
        EXPECT_EQ(w->fsm.state, c.state) << c.what;
    }
    // A description without the face palm's motion keeps the weapon in its left-hand rest: the
    // face palm would never end.
    {
        weapon_section section;
        section.desc_loaded = true;
        const weapon_section* saved_params = w->weapon_params;
        w->weapon_params = &section;
        w->fsm.item_fsm::switch_state(37, 1);
        w->special_slot = 19;
        lit->item_activate();
        // Asks for the wipe with an empty description. State 43 is ended by its motion's mark, and
        // with no motion there would be no mark, so the request has to leave the weapon in 37.
        w->fsm.set_target_state(35);
        w->fsm.update_transitions();
        EXPECT_EQ(w->fsm.state, 37);
        w->weapon_params = saved_params;
    }
    // The quick put-away's mark: the lighter goes, the weapon rests without the idle's entry.
    w->fsm.item_fsm::switch_state(0, 1);
    w->fsm.set_target_state(0);
    w->special_slot = 255;
    w->clear_pending_switches();
    w->anim.playing = 0;
    w->anim.anim_end_time = 0;
    lit->item_deactivate();
    // The clock is pinned before the put-away starts, because its end is counted from this moment
    // in the two updates below.
    g_engine.timer.game_ms = 10000;
    ASSERT_TRUE(w->use_left_hand(19));
    w->fsm.update_transitions();
    w->fsm.set_target_state(0);
    w->fsm.update_transitions();
    ASSERT_EQ(w->fsm.state, 39);
    EXPECT_EQ(w->anim.anim_mark, 39u) << "the rest's motion with the put-away's mark";
    // The rest's motion has no end of its own here: the put-away ends all the same.
    ASSERT_TRUE(w->anim.is_playing());
    // The time limit is exact: one millisecond short leaves the weapon in 39, and at
    // left_hand_out_ms the mark is told. The mark then puts the lighter away and frees the slot.
    w->anim.update(10000 + weapon::left_hand_out_ms - 1);
    EXPECT_EQ(w->fsm.state, 39);
    w->anim.update(10000 + weapon::left_hand_out_ms);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->special_slot, 255);
    EXPECT_FALSE(lit->is_active()) << "put away at the mark";
    lit->holder = nullptr;
    inv.active = nullptr;
}

// The first-person motion's left-hand cues: each of the description's six names reaches the holder's
// inventory through its own operation with the weapon's left-hand slot; names the description
// leaves empty, unknown names and the empty event reach nothing.
struct cue_recording_inventory : left_hand_inventory {
    // Notes the call and then hands it to the base class with the same arguments, so recording
    // does not change the answer the weapon gets.
    bool record(int op, uint8_t s, weapon* by) {
        told.push_back({op, s, by});
        return left_hand_inventory::tell_left_hand(left_hand_cue(op), s, by);
    }
    // The numbers 0 to 5 follow the order of the cue names in the description and are cast to the
    // cue type in record, so the overrides, the names in the tests and that type have to keep the
    // same order.
    bool left_hand_prepare_hud(uint8_t s, weapon* by) override { return record(0, s, by); }
    bool left_hand_prepare_hud_drop(uint8_t s, weapon* by) override { return record(1, s, by); }
    bool left_hand_hud_drop(uint8_t s, weapon* by) override { return record(2, s, by); }
    bool left_hand_hud_deactivate(uint8_t s, weapon* by) override { return record(3, s, by); }
    bool left_hand_special_on(uint8_t s, weapon* by) override { return record(4, s, by); }
    bool left_hand_special_off(uint8_t s, weapon* by) override { return record(5, s, by); }
    struct call {
        int op;
        uint8_t slot;
        weapon* by;
    };
    std::vector<call> told;
};

TEST_F(left_hand, eachLeftHandCueOfTheMotionReachesItsOwnInventoryOperationWithTheSlot) {
    weapon_section section;
    section.desc_loaded = true;
    const char* const names[] = {"lh_prep", "lh_prep_drop", "lh_drop", "lh_off", "lh_light", "lh_dark"};
    for (int i = 0; i < 6; ++i)
        section.desc.events[i] = str_shared(names[i]);
    const weapon_section* saved_params = w->weapon_params;
    w->weapon_params = &section;
    cue_recording_inventory rec;
    rec.item = lit;
    w->holder = &rec;
    // The slot goes along with each cue. The recorded call is checked for the slot and for the
    // weapon as well, so an operation reached with the wrong sender would be noticed.
    w->special_slot = 19;
    for (int i = 0; i < 6; ++i) {
        rec.told.clear();
        EXPECT_TRUE(w->relay_left_hand_event(str_shared(names[i]))) << names[i];
        ASSERT_EQ(rec.told.size(), 1u) << names[i];
        EXPECT_EQ(rec.told[0].op, i) << names[i];
        EXPECT_EQ(rec.told[0].slot, 19) << names[i];
        EXPECT_EQ(rec.told[0].by, w) << names[i];
    }
    rec.told.clear();
    // The reload's events and the names of other cues pass by; so does the empty name, also where
    // the description leaves a cue unnamed.
    section.desc.events[2] = str_shared();
    // The last name differs from a real cue only in its letters' case, so names are matched
    // exactly.
    for (const char* other : {"clip_out", "special_on", "", "LH_PREP"})
        EXPECT_FALSE(w->relay_left_hand_event(str_shared(other))) << other;
    EXPECT_FALSE(w->relay_left_hand_event(str_shared()));
    EXPECT_TRUE(rec.told.empty());
    // Through the first-person model's event hook as well; without a holder nothing is told.
    w->on_hud_motion_event(str_shared("lh_light"), 0.3f);
    EXPECT_EQ(rec.told.size(), 1u);
    w->holder = nullptr;
    EXPECT_FALSE(w->relay_left_hand_event(str_shared("lh_light")));
    w->holder = &inv;
    w->weapon_params = saved_params;
}

// The knives hand the left hand only the cue their record names as the throw-knife event; the
// description's other cues stay theirs, as do the throw and the stab.
TEST_F(left_hand, theKnivesHandTheLeftHandOnlyTheirThrowKnifeCue) {
    entity_ptr knife_object(create_entity(make_clsid("WEAPON_DAGGER")));
    dagger* d = uobject_cast<dagger>(knife_object.get());
    ASSERT_NE(d, nullptr);
    weapon_section section;
    section.desc_loaded = true;
    const char* const names[] = {"lh_prep", "lh_prep_drop", "lh_drop", "lh_off", "lh_light", "lh_dark"};
    for (int i = 0; i < 6; ++i)
        section.desc.events[i] = str_shared(names[i]);
    dagger_section own;
    // The same name as the description's third cue, so it is found there as operation 2. The other
    // names are cues of the description too and would be relayed by the rifle, but the dagger
    // passes over them.
    own.event_throw_knife = str_shared("lh_drop");
    d->weapon_params = &section;
    d->own_params = &own;
    cue_recording_inventory rec;
    rec.item = lit;
    d->holder = &rec;
    d->special_slot = 19;
    const struct {
        const char* event;
        int told_op; // -1: the left hand is told nothing
    } cases[] = {{"lh_drop", 2}, {"lh_prep", -1}, {"lh_light", -1}, {"", -1}};
    for (const auto& c : cases) {
        rec.told.clear();
        d->on_hud_motion_event(str_shared(c.event), 0.1f);
        ASSERT_EQ(rec.told.size(), c.told_op < 0 ? 0u : 1u) << c.event;
        if (c.told_op >= 0) {
            EXPECT_EQ(rec.told[0].op, c.told_op) << c.event;
        }
    }
    // All three point at locals of this test, so they are cleared while the dagger still lives and
    // before those locals go.
    d->holder = nullptr;
    d->own_params = nullptr;
    d->weapon_params = nullptr;
}

// The inventory tells the item of the slot, never the weapon itself and nothing for the empty slot;
// an unlit lighter comes alight at its cue, a lit one stays lit through the others.
TEST_F(left_hand, theInventoryTellsTheCueToTheSlotsItemAndTheLighterComesAlight) {
    // Turned off first, so that being active later can be credited to the cue. The refused calls
    // before it check that neither the empty slot, a null weapon nor the weapon itself lights it.
    lit->item_deactivate();
    ASSERT_FALSE(lit->is_active());
    EXPECT_FALSE(inv.left_hand_special_on(255, w)) << "no left-hand slot";
    EXPECT_FALSE(inv.left_hand_special_on(19, nullptr)) << "no weapon";
    EXPECT_FALSE(lit->is_active());
    inv.item = w;
    EXPECT_FALSE(inv.left_hand_special_on(19, w)) << "the weapon is not its own left-hand item";
    inv.item = lit;
    EXPECT_TRUE(inv.left_hand_special_on(19, w));
    EXPECT_TRUE(lit->is_active()) << "alight at the cue";
    // Calls the operations through member pointers, so one loop covers five of them. The lighter
    // is lit when the loop starts, and even the special-off cue has to leave it that way.
    for (auto op : {&inventory::left_hand_prepare_hud, &inventory::left_hand_prepare_hud_drop,
                    &inventory::left_hand_hud_drop, &inventory::left_hand_special_off,
                    &inventory::left_hand_special_on}) {
        EXPECT_TRUE((inv.*op)(19, w));
        EXPECT_TRUE(lit->is_active());
    }
    // The inventory now answers for kind 5 alone, so the question for 19 finds no item and the cue
    // is answered with false.
    inv.slot = 5;
    EXPECT_FALSE(inv.left_hand_hud_deactivate(19, w)) << "the slot holds nothing";
}

// ---- the animation parameters ---------------------------------------------------------------------

TEST(item_anim_params, aParameterIsFoundByItsNameInTheSkeletonsList) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    ASSERT_TRUE(s->add_param(str_shared("move_speed"), 0.0f, 2.0f, 0.0f));
    ASSERT_TRUE(s->add_param(str_shared("aim"), 0.0f, 1.0f, 0.0f));
    // The index is the order in which the parameters were added, not one sorted by name. An
    // unknown name, an empty one and a null skeleton all answer -1, so the result has to be
    // checked before it is used as an index.
    EXPECT_EQ(item_anim::param_index(s.get(), str_shared("aim")), 1);
    EXPECT_EQ(item_anim::param_index(s.get(), str_shared("move_speed")), 0);
    EXPECT_EQ(item_anim::param_index(s.get(), str_shared("recoil")), -1);
    EXPECT_EQ(item_anim::param_index(s.get(), str_shared()), -1);
    EXPECT_EQ(item_anim::param_index(nullptr, str_shared("aim")), -1);
}

TEST_F(weapon_states, aParameterTheModelLacksIsIgnoredReadsZeroAndTheValuesTravelWithTheState) {
    w->anim.set_param(str_shared("no_such_param"), 3.0f);
    EXPECT_EQ(w->anim.params.size(), 0u) << "nothing written for a name the model lacks";
    EXPECT_EQ(w->anim.get_param(str_shared("no_such_param")), 0.0f);
    // The values the part holds go with its state and come back whole.
    ASSERT_TRUE(w->anim.params.resize(2));
    w->anim.params[0].set_fp32(0.25f);
    w->anim.params[1].set_fp32(-4.0f);
    storage_ref st = written_record([&](archive_stream& a) { w->anim.io_state(a); });
    weapon_anim back(w);
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    ASSERT_TRUE(back.io_state(*r));
    ASSERT_EQ(back.params.size(), 2u);
    EXPECT_EQ(back.params[0].as_fp32(), 0.25f);
    EXPECT_EQ(back.params[1].as_fp32(), -4.0f);
}

} // namespace

// A weapon taken links its holder's first-eye view to the view's angle offset and enables it: the
// player's own view camera, another actor's camera once made; an actor without one is left alone.
TEST_F(factory_fixture, aWeaponTakenLinksItsHoldersViewToItsAngleOffset) {
    // A player has its camera as a member, so for the case without one the test clears view_camera
    // and still inspects that member, which must stay unlinked. The other actor has no camera
    // until create_actor_camera is called.
    for (const char* holder_cls : {"PLAYER", "HUMAN"}) {
        for (const bool with_camera : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << holder_cls << (with_camera ? " with" : " without") << " a camera");
            ref_ptr<uobject> holder{create_entity(make_clsid(holder_cls))};
            ref_ptr<uobject> gun{create_entity(make_clsid("WEAPON_AK_74"))};
            ASSERT_TRUE(holder && gun);
            base_npc* npc = uobject_cast<base_npc>(holder.get());
            ASSERT_TRUE(npc);
            cplayer* p = uobject_cast<cplayer>(holder.get());
            actor_camera* cam = nullptr;
            if (p) {
                if (!with_camera) p->view_camera = nullptr;
                cam = &p->camera;
            } else if (with_camera) {
                cam = npc->create_actor_camera();
            }
            ASSERT_TRUE(cam || !with_camera);
            weak_ref to;
            to.set_object(holder.get());
            gun->set_parent(to, 0);
            // For the actor without a camera there is nothing to inspect; taking the weapon only
            // has to pass without one. For the player the checks run in both cases, and the
            // expected values follow with_camera.
            if (cam) {
                auto* first = static_cast<tracking_camera_mode*>(cam->mode(camera_first_eye));
                EXPECT_EQ(cam->angle_offset.enabled, with_camera);
                EXPECT_EQ(first->tracked, with_camera ? &cam->angle_offset.view : nullptr);
            }
            // Takes the weapon from its holder before both are released, so the link made in this
            // pass is undone while the two objects still exist.
            gun->set_parent(weak_ref(), 0);
        }
    }
}
