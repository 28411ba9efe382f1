/*
 * Puts factory-made weapons into chosen machine states and checks what their queries answer and
 * where their loading orders lead. For the large table, a row's text makes the weapon, its numbers
 * are written into the machine and the flag bytes, and ask turns its query value into the matching
 * call. The same state number can mean different things to different classes, so many rows set two
 * classes against each other in one state. The remaining tests loop over class texts on their own
 * or take one weapon through a series of changes, where each step builds on the fields left by the
 * one before.
 */
#include "core/crc/crc32.h"
#include "game/devices/device_classes.h"
#include "game/object/class_ids.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Borrowed: the entity_ptr keeps ownership. The result is null when the object is not a weapon, so
// callers check it or use texts known to name weapons.
weapon* as_weapon(const entity_ptr& o) {
    return uobject_cast<weapon>(o.get());
}

// Names the queries so that a table row can hold one. A failure prints the value as a number
// counted from 0, busy_left being 0 and pumping 11, so a new entry in the middle shifts the
// printed numbers.
enum query {
    busy_left,
    timer,
    idle_fire,
    change,
    fire_lh,
    hide_lh,
    lh_motion,
    shells,
    accepts,
    reload,
    reload_ext,
    pumping
};

// Takes the weapon as const, so the queries asked here cannot change the state that the row has
// set. A new query needs both an enumerator and a case.
bool ask(const weapon& w, query q) {
    switch (q) {
    case busy_left:
        return w.is_busy_left_hand();
    case timer:
        return w.is_timer_state();
    case idle_fire:
        return w.is_idle_or_firing();
    case change:
        return w.can_change();
    case fire_lh:
        return w.is_firing_left_hand();
    case hide_lh:
        return w.is_hiding_left_hand();
    case lh_motion:
        return w.is_left_hand_motion();
    case shells:
        return w.is_loading_shells();
    case accepts:
        return w.accepts_input();
    case reload:
        return w.is_reloading();
    case reload_ext:
        return w.is_reloading_ext();
    case pumping:
        return w.is_pumping();
    }
    // Reached only with a value that has no case above. A row expecting false would then pass
    // without asking the weapon anything.
    return false;
}

struct state_case {
    const char* text;
    uint8_t state;
    query q;
    bool expect;
    // Matters where the answer depends on where the machine is heading: WEAPON_AK_74 in state 34
    // counts as reloading with target 5 but not with target 0. Rows that leave it out have no
    // target.
    uint8_t target = item_fsm::state_none;
    uint8_t change_flag = 0;
    // Bit 0x08 overrules a set change flag for WEAPON_AK74, yet leaves WEAPON_AKSU free to change:
    // two rows with equal numbers and opposite answers.
    uint8_t item_flags = 0;
};

class weapon_state_queries : public factory_fixture, public ::testing::WithParamInterface<state_case> {};

TEST_P(weapon_state_queries, answerFromTheCurrentState) {
    const state_case& c = GetParam();
    entity_ptr o(create_entity(make_clsid(c.text)));
    // Checked before the cast, so that a text the factory does not know is told apart from an
    // object that is not a weapon.
    ASSERT_NE(o, nullptr);
    weapon* w = as_weapon(o);
    ASSERT_NE(w, nullptr);
    // Written straight into the machine instead of being requested, so a row can start in any
    // state without the weapon having to accept the way there.
    w->fsm.state = c.state;
    w->fsm.set_target_state(c.target);
    w->change_flag = c.change_flag;
    w->item_flags = c.item_flags;
    EXPECT_EQ(ask(*w, c.q), c.expect) << c.text << " state " << int(c.state) << " query " << int(c.q);
}

// Rows are best read in pairs. State 71 keeps the left hand busy for WEAPON_DUPLET but not for
// WEAPON_AK_74, and state 70 loads shells for the Duplet where 73 does not. When a class changes
// its state numbers, its rows and those it is set against need to be looked at together.
INSTANTIATE_TEST_SUITE_P(
    families, weapon_state_queries,
    ::testing::Values(
        // A face palm or a left-hand fire.
        state_case{"WEAPON_AK_74", 38, busy_left, true}, state_case{"WEAPON_AK_74", 43, busy_left, true},
        state_case{"WEAPON_AK_74", 42, busy_left, false}, state_case{"WEAPON_DUPLET", 71, busy_left, true},
        state_case{"WEAPON_AK_74", 71, busy_left, false}, state_case{"WEAPON_REVOLVER", 68, fire_lh, true},
        state_case{"WEAPON_DUPLET", 74, hide_lh, true}, state_case{"WEAPON_RPK", 74, hide_lh, false},
        state_case{"WEAPON_REVOLVER", 68, lh_motion, true},
        state_case{"WEAPON_REVOLVER", 70, lh_motion, false}, state_case{"WEAPON_MACHETA", 60, timer, true},
        state_case{"WEAPON_MACHETA", 19, timer, false},
        // Round-by-round loading.
        state_case{"WEAPON_DUPLET", 70, shells, true}, state_case{"WEAPON_DUPLET", 73, shells, false},
        state_case{"WEAPON_REVOLVER", 70, shells, true}, state_case{"WEAPON_REVOLVER", 71, shells, false},
        // Thrown and melee weapons need no readiness for idle and fire; the others do.
        state_case{"WEAPON_DAGGER", 5, idle_fire, true}, state_case{"WEAPON_SAIGA", 5, idle_fire, false},
        // The change flag as each family reads it.
        state_case{"WEAPON_DYNAMITE", 29, change, true}, state_case{"WEAPON_C4_DYNAMITE", 28, change, false},
        state_case{"WEAPON_MACHETA", 73, change, true}, state_case{"WEAPON", 26, change, true},
        state_case{"WEAPON", 38, change, true}, state_case{"WEAPON", 9, change, false},
        state_case{"WEAPON_AK74", 0, change, true, item_fsm::state_none, 1, 0},
        state_case{"WEAPON_AK74", 0, change, false, item_fsm::state_none, 1, 0x08},
        state_case{"WEAPON_AKSU", 0, change, true, item_fsm::state_none, 1, 0x08},
        state_case{"WEAPON_GATLING", 72, change, true},
        state_case{"WEAPON_GATLING", 68, change, false, item_fsm::state_none, 1},
        state_case{"WEAPON_TIHAR", 70, change, true, item_fsm::state_none, 1},
        state_case{"WEAPON_TIHAR", 72, change, false},
        // New orders.
        state_case{"WEAPON_VSV", 51, accepts, true}, state_case{"WEAPON_VSV", 70, accepts, false},
        state_case{"WEAPON_DUPLET", 70, accepts, true}, state_case{"WEAPON_HELSING", 66, accepts, true},
        state_case{"WEAPON_HELSING", 69, accepts, false}, state_case{"WEAPON", 0, accepts, false},
        // Reload tests per family.
        state_case{"WEAPON", 49, reload, true}, state_case{"WEAPON_DYNAMITE", 66, reload, true},
        state_case{"WEAPON_MACHETA", 12, reload, false}, state_case{"WEAPON_AK_74", 45, reload_ext, true},
        state_case{"WEAPON_AK_74", 34, reload_ext, false, 0},
        state_case{"WEAPON_AK_74", 54, reload_ext, false, 3},
        state_case{"WEAPON_AK_74", 34, reload_ext, true, 5},
        state_case{"WEAPON_DUPLET", 77, reload_ext, true},
        state_case{"WEAPON_REVOLVER", 77, reload_ext, false},
        state_case{"WEAPON_FLAMETHROWER", 75, reload_ext, true},
        state_case{"WEAPON_HELLBREATH", 75, reload_ext, false},
        state_case{"WEAPON_MEDVED", 68, reload_ext, true}, state_case{"WEAPON_RPK", 68, reload_ext, false},
        state_case{"WEAPON_ABZAC", 68, pumping, true}, state_case{"WEAPON_BIGUN", 68, pumping, true},
        state_case{"WEAPON_TUMAK", 68, pumping, false}, state_case{"WEAPON_GATLING", 67, pumping, false}));

TEST_F(factory_fixture, onlyTheShotgunAndTheRevolverEverLoadRoundByRound) {
    for (const char* text :
         {"WEAPON_AK74", "WEAPON_2012", "WEAPON_MEDVED", "WEAPON_GATLING", "WEAPON_DAGGER"}) {
        entity_ptr o(create_entity(make_clsid(text)));
        ASSERT_NE(o, nullptr) << text;
        // State numbers fit in seven bits, so 0 to 127 covers them all and the answer is shown to
        // be false for the whole class, not just for sampled states.
        for (int s = 0; s < 128; ++s) {
            as_weapon(o)->fsm.state = uint8_t(s);
            ASSERT_FALSE(as_weapon(o)->is_loading_shells()) << text << " " << s;
        }
    }
}

TEST_F(factory_fixture, eachWeaponClassAnswersTheKindTestWithItsOwnBit) {
    // Some classes share a bit, such as WEAPON_AK74 and WEAPON_UBLUDOK with 0x40, so a bit stands
    // for a kind and not for one class. The dynamite and the plain weapon have none.
    const std::pair<const char*, uint32_t> kinds[] = {{"WEAPON_UBOYNICHEG", 0x4},
                                                      {"WEAPON_BIGUN", 0x4},
                                                      {"WEAPON_DUPLET", 0x8},
                                                      {"WEAPON_TIHAR", 0x10},
                                                      {"WEAPON_HELLBREATH", 0x10},
                                                      {"WEAPON_HELSING", 0x20},
                                                      {"WEAPON_VSV", 0x1000},
                                                      {"WEAPON_MACHETA", 0x2000},
                                                      {"WEAPON_DAGGER", 0x4000},
                                                      {"WEAPON_MEDVED", 0x8000},
                                                      {"WEAPON_FLAMETHROWER", 0x10000},
                                                      {"WEAPON_PREVED", 0x20000},
                                                      {"WEAPON_VENTIL", 0x20000},
                                                      {"WEAPON_VYHLOP", 0x20000},
                                                      {"WEAPON_GATLING", 0x400000},
                                                      {"WEAPON_SAIGA", 0x800000},
                                                      {"WEAPON_AK74", 0x40},
                                                      {"WEAPON_UBLUDOK", 0x40},
                                                      {"WEAPON_ASHOT", 0x40000},
                                                      {"WEAPON_PADONAG", 0x100000},
                                                      {"WEAPON_AK_74", 0x100},
                                                      {"WEAPON_AKSU", 0x100},
                                                      {"WEAPON_2012", 0x400},
                                                      {"WEAPON_DYNAMITE", 0},
                                                      {"WEAPON", 0}};
    for (const auto& [text, bit] : kinds) {
        entity_ptr o(create_entity(make_clsid(text)));
        ASSERT_NE(o, nullptr) << text;
        // With all bits asked for, the answer is the class's whole set, so an extra bit would show
        // here.
        EXPECT_EQ(as_weapon(o)->weapon_kind_test(0xFFFFFFFFu), bit) << text;
        // Asks for everything but its own bit and must get nothing. Where the bit is 0, the mask
        // is again all ones and the answer still 0.
        EXPECT_EQ(as_weapon(o)->weapon_kind_test(~bit), 0u) << text;
    }
    entity_ptr saiga(create_entity(make_clsid("WEAPON_SAIGA")));
    // The answer is the part of the mask that matches, not a plain yes: from 0x800010 only
    // 0x800000 comes back.
    EXPECT_EQ(as_weapon(saiga)->weapon_kind_test(0x800000 | 0x10), 0x800000u);
    EXPECT_EQ(as_weapon(saiga)->weapon_kind_test(0x10), 0u);
}

// expect is the state after finish_loading, and switches tells how many changes it made, which
// separates "already there" from "sent there again".
struct switch_case {
    const char* text;
    uint8_t state, expect;
    uint32_t switches;
};
TEST_F(factory_fixture, roundByRoundLoadingEndsInStateSeventy) {
    // The Duplet goes from 67 or 69 to 70 in one switch, stays in 70 without a new one, and is
    // left alone in 66, outside its loading states. WEAPON_AK_74 and WEAPON_REVOLVER in 68 ignore
    // the call.
    const switch_case cases[] = {
        {"WEAPON_DUPLET", 67, 70, 1},  {"WEAPON_DUPLET", 69, 70, 1}, {"WEAPON_DUPLET", 70, 70, 0},
        {"WEAPON_DUPLET", 66, 66, 0},  {"WEAPON_ASHOT", 68, 70, 1},  {"WEAPON_HELLBREATH", 67, 70, 1},
        {"WEAPON_GATLING", 69, 70, 1}, {"WEAPON_AK_74", 68, 68, 0},  {"WEAPON_REVOLVER", 68, 68, 0}};
    for (const switch_case& c : cases) {
        entity_ptr o(create_entity(make_clsid(c.text)));
        ASSERT_NE(o, nullptr) << c.text;
        weapon* w = as_weapon(o);
        w->fsm.state = c.state;
        // Takes effect at once: the state is checked with no update of the machine in between.
        w->finish_loading();
        EXPECT_EQ(w->fsm.state, c.expect) << c.text << " " << int(c.state);
        EXPECT_EQ(w->fsm.switches, c.switches) << c.text << " " << int(c.state);
    }
    // Stopping the spin from state 73 also switches directly, back to state 0.
    entity_ptr g(create_entity(make_clsid("WEAPON_FLAMETHROWER")));
    as_weapon(g)->fsm.state = 73;
    as_weapon(g)->stop_spinning();
    EXPECT_EQ(as_weapon(g)->fsm.state, 0);
}

// One weapon is carried through all the checks, so their order matters: flags and states set for
// one step stay in force until a later line changes them.
TEST_F(factory_fixture, fireAimAndLighterQueriesCombineStatesWithTheWeaponsFlags) {
    entity_ptr o(create_entity(make_clsid("WEAPON_TUMAK")));
    ASSERT_NE(o, nullptr);
    weapon* w = as_weapon(o);
    w->fsm.state = weapon_state::e_aim;
    w->fsm.set_input_state(weapon_state::e_aimed_fire, true);
    EXPECT_TRUE(w->wants_fire()) << "the input flag bit is not part of the input state";
    // The input still asks for aimed fire, but the reload state overrules it: wants_fire needs
    // both the state and the input to agree.
    w->fsm.state = weapon_state::e_reload;
    EXPECT_FALSE(w->wants_fire());
    EXPECT_FALSE(w->is_aiming());
    // This flag makes is_aiming true even in the reload state, where the state alone has just said
    // no.
    w->weapon_flags = 0x02;
    EXPECT_TRUE(w->is_aiming());
    EXPECT_TRUE(w->is_fire_mode(2));
    EXPECT_FALSE(w->is_fire_mode(19));
    // The lighter needs both ready bytes and a free state. The aiming flag is still set and does
    // not get in the way.
    w->ready = w->round_ready = 1;
    w->fsm.state = weapon_state::e_idle;
    EXPECT_TRUE(w->can_use_lighter());
    w->item_flags = 0x08;
    EXPECT_FALSE(w->can_use_lighter()) << "the AK74 group's item flag";
    // Cleared again, so that the next refusal comes from the lighter state alone and not from the
    // item flag.
    w->item_flags = 0;
    w->fsm.state = weapon_state::e_face_palm_lighter;
    EXPECT_FALSE(w->can_use_lighter());
    // 7 is stored as 3. Cutting to two bits and limiting to a maximum of 3 would both give this,
    // so the check does not tell them apart.
    w->set_mode(7);
    EXPECT_EQ(w->mode, 3);
    EXPECT_TRUE(w->mode_test());
    // mode_test is true for mode 3 and false for mode 0.
    w->set_mode(0);
    EXPECT_FALSE(w->mode_test());
}

} // namespace
