/*
 * Puts the questions of the item interface to objects of many classes and checks each class's
 * answer. Objects are made by text id through the factory, brought into a state by writing their
 * fields, and asked through inventory_item, so the class's own override replies. A parameterised
 * suite covers the state queries, with one table row for each class, state and question; the other
 * tests cover counts, casts, switches, costs, shells, activation and values taken from class
 * blocks. Several tests lend an object a block, section or shell of their own and must take the
 * pointer back before either side is destroyed.
 */
#include "core/crc/crc32.h"
#include "game/devices/device_classes.h"
#include "game/items/item_casts.h"
#include "game/object/class_ids.h"
#include "game/tests/game_test_support.h"
#include "game/npc/npc_classes.h"
#include "game/weapons/weapon_classes.h"
#include "physics/shells/physics_shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The caller owns the object. A null result means the factory could not make it, which the table
// tests report together with the class's text.
entity_ptr make(const char* text) {
    return entity_ptr(create_entity(make_clsid(text)));
}
// Borrowed from the owner: the pointer is good only while that object lives, and it is null for an
// object that is no item.
inventory_item* item_of(const entity_ptr& o) {
    return uobject_cast<inventory_item>(o.get());
}

// The state machine of whichever layer keeps the item's state.
item_fsm* fsm_of(uobject* o) {
    // The four families keep their state in separate members, and the first cast that fits
    // decides. item_state_machine() could not stand in for this helper, since it answers null for
    // NIGHTVISION and WEAPON_ITEM, which do keep a state. An object of no family here gives null,
    // and its row's state then goes unused.
    if (auto* w = uobject_cast<weapon>(o)) return &w->fsm;
    if (auto* d = uobject_cast<device>(o)) return &d->fsm;
    if (auto* m = uobject_cast<player_map>(o)) return &m->fsm;
    if (auto* i = uobject_cast<weapon_item>(o)) return &i->fsm;
    return nullptr;
}

// Lets a table row name its question as plain data. A new value needs its own case in ask().
enum query {
    active,
    special,
    unaimed,
    hidden,
    put_away,
    hiding,
    switching,
    busy,
    idle,
    guard_a,
    guard_b,
    guard_c,
    guard_d,
    guard_e,
    aimed,
    firing,
    charge
};

// Turns a row's question into the call. A value without a case falls through to false, so a row
// that expects false would then pass without having asked anything.
bool ask(const inventory_item& i, query q) {
    switch (q) {
    case active:
        return i.is_active();
    case special:
        return i.in_special_state();
    case unaimed:
        return i.is_unaimed_fire();
    case hidden:
        return i.is_hidden();
    case put_away:
        return i.is_put_away();
    case hiding:
        return i.is_hiding();
    case switching:
        return i.is_switching();
    case busy:
        return i.is_busy();
    case idle:
        return i.is_idle();
    case guard_a:
        return i.guard_a();
    case guard_b:
        return i.guard_b();
    case guard_c:
        return i.guard_c();
    case guard_d:
        return i.guard_d();
    case guard_e:
        return i.guard_e();
    case aimed:
        return i.is_aimed();
    case firing:
        return i.is_firing();
    case charge:
        return i.charge_query();
    }
    return false;
}

// The class's leading flag bit 0x04 (a firing may start from aiming), set through a block of the
// test's own.
inventory_item_params flagged_block;
// The object keeps only a pointer to the block, which must therefore outlive this call; hence the
// global. It replaces the class's whole block, so everything but the flag reads as its default.
// The test body takes the pointer back afterwards.
void lead_flag_4(uobject* o) {
    flagged_block.lead.flags = 0x04;
    uobject_cast<inventory_item>(o)->item_block = &flagged_block;
}
// A magazined weapon counts as firing only with a round in it: WEAPON_AK74 in state 6 answers
// false when empty and true after this.
void one_round(uobject* o) {
    uobject_cast<weapon_magazined_base>(o)->magazine = 1;
}
// A running reload makes the WEAPON_ABZAC busy and shuts its guard A even though its state is
// still 0.
void reload_counter(uobject* o) {
    uobject_cast<weapon_abzac>(o)->reload_counter = 1;
}
// Index 0 lets guard A through during a reload and nothing else; guard E stays shut, as it goes by
// index 1.
void abzac_passes_a(uobject* o) {
    auto* w = uobject_cast<weapon_abzac>(o);
    w->reload_counter = 1;
    w->guard_pass[0] = true;
}
// Pressure does for the WEAPON_GATLING what the reload counter does for the WEAPON_ABZAC: guard E
// is shut while the state is still 0.
void pressure(uobject* o) {
    uobject_cast<weapon_gatling>(o)->pressure = 0.5f;
}
// State 72 counts as firing only while this is set. It does not help state 6, which is no firing
// state for this class.
void spinning(uobject* o) {
    uobject_cast<weapon_gatling>(o)->spin = 1;
}
// A pressed fire input is enough for guard C, before the state has changed from 0.
void fire_pressed(uobject* o) {
    uobject_cast<weapon>(o)->fsm.set_input_state(weapon_state::e_fire, false);
}
// State 37 is special only together with this input, whereas state 43 is special without it.
void lighter_face_input(uobject* o) {
    uobject_cast<weapon>(o)->fsm.set_input_state(1, false);
}
// A single waiting switch makes a weapon in state 0 busy, and for the same reason not idle.
void switch_waiting(uobject* o) {
    uobject_cast<weapon>(o)->push_pending_switch(4);
}
// A dagger is put away once it has been thrown. The answer comes from the missile part, so the
// state machine can stay at 0.
void thrown(uobject* o) {
    uobject_cast<dagger>(o)->missile.thrown_state = 2;
}
// The goggles' special state is this word being set, whatever their state machine says.
void vision_on(uobject* o) {
    uobject_cast<nightvision>(o)->vision_word = 1;
}
// The second barrel's work is kept outside the state machine, so state 0 alone does not make the
// WEAPON_DUPLET idle.
void duplet_barrel(uobject* o) {
    uobject_cast<weapon_duplet>(o)->barrel_busy = 1;
}

// One row of the suites below. prep is optional and runs after the state is written, so it can add
// what the state cannot express or change the state itself.
struct answer_case {
    const char* text;
    uint8_t state;
    query q;
    bool expect;
    void (*prep)(uobject*) = nullptr;
};

class item_answers : public factory_fixture, public ::testing::WithParamInterface<answer_case> {};

TEST_P(item_answers, followTheClassAndItsState) {
    const answer_case& c = GetParam();
    entity_ptr o = make(c.text);
    ASSERT_NE(o, nullptr) << c.text;
    inventory_item* item = item_of(o);
    ASSERT_NE(item, nullptr) << c.text;
    // The state goes in before the preparation, which may build on it. Objects without a state
    // machine skip this step and answer from their class alone.
    if (item_fsm* m = fsm_of(o.get())) m->state = c.state;
    if (c.prep) c.prep(o.get());
    EXPECT_EQ(ask(*item, c.q), c.expect) << c.text << " state " << int(c.state) << " query " << int(c.q);
    // Cleared for all rows alike, because a preparation may have lent the global block; the object
    // must not be destroyed while it still points there.
    item->item_block = nullptr;
}

// State numbers belong to their family. 0x7F hides a DEVICE, while for a WEAPON it means put away
// but not hidden, and 14 is the hidden one. In the same way state 2 is put away for a FILTER but
// not for a MEDKIT. A change to one family's numbers must not be carried over to another.
INSTANTIATE_TEST_SUITE_P(
    active_and_shown, item_answers,
    ::testing::Values(answer_case{"NIGHTVISION", 5, active, true}, answer_case{"CHARGER", 5, active, false},
                      answer_case{"CHARGER", 3, active, true}, answer_case{"LIGHTER", 4, active, true},
                      answer_case{"LIGHTER", 3, active, false}, answer_case{"WEAPON_ITEM", 1, active, true},
                      answer_case{"AMMO", 3, active, false}, answer_case{"WEAPON", 3, active, false},
                      answer_case{"NIGHTVISION", 0, special, true, vision_on},
                      answer_case{"NIGHTVISION", 0, special, false},
                      answer_case{"WEAPON", 37, special, true, lighter_face_input},
                      answer_case{"WEAPON", 37, special, false}, answer_case{"WEAPON", 43, special, true},
                      answer_case{"AMMO", 0, hidden, true}, answer_case{"PLAYER_MAP", 0, hidden, true},
                      answer_case{"DEVICE", 0x7F, hidden, true}, answer_case{"DEVICE", 3, hidden, false},
                      answer_case{"WEAPON", 14, hidden, true}, answer_case{"WEAPON", 0x7F, hidden, false},
                      answer_case{"FILTER", 2, put_away, true}, answer_case{"MEDKIT", 2, put_away, false},
                      answer_case{"GASMASK", 3, put_away, true}, answer_case{"PLAYER_MAP", 0, put_away, true},
                      answer_case{"HEAP", 0, put_away, true}, answer_case{"WEAPON", 0x7F, put_away, true},
                      answer_case{"WEAPON_DAGGER", 0, put_away, true, thrown},
                      answer_case{"WEAPON_DAGGER", 0, put_away, false},
                      answer_case{"PLAYER_MAP", 9, hiding, true}, answer_case{"SHIELD", 2, hiding, true},
                      answer_case{"WEAPON", 42, hiding, true}, answer_case{"WEAPON", 12, hiding, false},
                      answer_case{"WEAPON", 12, switching, true}, answer_case{"AMMO", 12, switching, false}));

// Subclasses change the base weapon's answer for single states: 67 is busy for WEAPON_ABZAC but
// not for WEAPON_AK74, and 70 is idle for WEAPON but not for WEAPON_DYNAMITE. The rows come in
// such pairs to show that an override reaches no further than its own class.
INSTANTIATE_TEST_SUITE_P(
    busy_and_idle, item_answers,
    ::testing::Values(
        answer_case{"CHARGER", 1, busy, true}, answer_case{"CHARGER", 0, busy, false},
        answer_case{"PLAYER_MAP", 2, busy, true}, answer_case{"PLAYER_MAP", 27, busy, false},
        answer_case{"MEDKIT", 0, busy, true}, answer_case{"SHIELD", 6, busy, true},
        answer_case{"SHIELD", 3, busy, false}, answer_case{"WEAPON_CLAYMORE", 7, busy, true},
        answer_case{"WEAPON_MACHETA", 72, busy, true}, answer_case{"WEAPON_MACHETA", 12, busy, false},
        answer_case{"HEAP", 2, busy, false}, answer_case{"WEAPON", 12, busy, true},
        answer_case{"WEAPON", 29, busy, true}, answer_case{"WEAPON", 0, busy, false},
        answer_case{"WEAPON", 0, busy, true, switch_waiting}, answer_case{"WEAPON", 5, busy, true},
        answer_case{"WEAPON_AK74", 42, busy, true}, answer_case{"WEAPON_AK74", 9, busy, true},
        answer_case{"WEAPON_AK74", 67, busy, false}, answer_case{"WEAPON_ABZAC", 67, busy, true},
        answer_case{"WEAPON_ABZAC", 0, busy, true, reload_counter},
        answer_case{"WEAPON_ABZAC", 0, busy, false},
        answer_case{"WEAPON_DUPLET", 0, busy, true, duplet_barrel},
        // Idle.
        answer_case{"WEAPON", 43, idle, true}, answer_case{"WEAPON", 39, idle, false},
        answer_case{"WEAPON", 70, idle, true}, answer_case{"WEAPON_DYNAMITE", 70, idle, false},
        answer_case{"WEAPON", 0, idle, false, switch_waiting},
        answer_case{"WEAPON_DUPLET", 0, idle, false, duplet_barrel}, answer_case{"CHARGER", 3, idle, true},
        answer_case{"CHARGER", 6, idle, false}, answer_case{"PLAYER_MAP", 7, idle, false},
        answer_case{"PLAYER_MAP", 12, idle, true}, answer_case{"SHIELD", 3, idle, true},
        answer_case{"SHIELD", 1, idle, false}, answer_case{"MEDKIT", 0, idle, false}));

// Guard C opens in three ways: a firing state such as 35, a pressed fire input, or the leading
// flag 0x04 from a state that allows it. The flag alone is not enough, as state 2 stays shut. For
// WEAPON_TIHAR the flag opens state 70 but not 68. The ABZAC and GATLING rows show the same guards
// shut by a reload or by pressure.
INSTANTIATE_TEST_SUITE_P(
    guards, item_answers,
    ::testing::Values(
        answer_case{"WEAPON", 2, guard_b, false}, answer_case{"WEAPON", 3, guard_b, false},
        answer_case{"WEAPON", 0, guard_b, true}, answer_case{"PLAYER_MAP", 13, guard_b, true},
        answer_case{"PLAYER_MAP", 5, guard_b, false}, answer_case{"CHARGER", 4, guard_b, false},
        answer_case{"CHARGER", 0, guard_b, true}, answer_case{"AMMO", 4, guard_b, true},
        // Firing.
        answer_case{"WEAPON", 35, guard_c, true}, answer_case{"WEAPON", 0, guard_c, false},
        answer_case{"WEAPON", 0, guard_c, true, fire_pressed},
        answer_case{"WEAPON", 0, guard_c, true, lead_flag_4},
        answer_case{"WEAPON", 2, guard_c, false, lead_flag_4}, answer_case{"WEAPON_DAGGER", 2, guard_c, true},
        answer_case{"PLAYER_MAP", 1, guard_c, true}, answer_case{"PLAYER_MAP", 2, guard_c, false},
        answer_case{"CHARGER", 4, guard_c, false},
        answer_case{"WEAPON_TIHAR", 68, guard_c, false, lead_flag_4},
        answer_case{"WEAPON_TIHAR", 70, guard_c, true, lead_flag_4},
        answer_case{"WEAPON_TIHAR", 36, guard_c, true},
        answer_case{"WEAPON_ABZAC", 0, guard_c, false, reload_counter},
        answer_case{"WEAPON_ABZAC", 0, guard_c, true, lead_flag_4},
        answer_case{"WEAPON_GATLING", 0, guard_c, true, lead_flag_4},
        answer_case{"WEAPON_GATLING", 0, guard_c, false, pressure},
        answer_case{"WEAPON_GATLING", 68, guard_c, false, lead_flag_4},
        // Settled firing and the special actions.
        answer_case{"WEAPON", 4, guard_d, false}, answer_case{"WEAPON", 0, guard_d, true},
        answer_case{"WEAPON_ABZAC", 3, guard_d, false}, answer_case{"WEAPON_ABZAC", 0, guard_d, true},
        answer_case{"WEAPON_ABZAC", 0, guard_a, true},
        answer_case{"WEAPON_ABZAC", 0, guard_a, false, reload_counter},
        answer_case{"WEAPON_ABZAC", 0, guard_a, true, abzac_passes_a},
        answer_case{"WEAPON_ABZAC", 0, guard_e, false, abzac_passes_a},
        answer_case{"WEAPON_ABZAC", 67, guard_e, true, reload_counter},
        answer_case{"WEAPON_ABZAC", 48, guard_a, false}, answer_case{"WEAPON_GATLING", 5, guard_a, false},
        answer_case{"WEAPON_GATLING", 0, guard_e, true},
        answer_case{"WEAPON_GATLING", 0, guard_e, false, pressure}, answer_case{"WEAPON", 5, guard_a, true},
        answer_case{"MEDKIT", 5, guard_e, true}));

// State 6 is firing from the hip for a plain WEAPON, while state 7 is aimed. State 68 counts as
// unaimed fire for WEAPON_REVOLVER but not for WEAPON_AK74, so that answer is the revolver's own.
INSTANTIATE_TEST_SUITE_P(
    fire_and_aim, item_answers,
    ::testing::Values(answer_case{"WEAPON_AK74", 6, firing, false}, answer_case{"WEAPON", 6, firing, true},
                      answer_case{"WEAPON_AK74", 6, firing, true, one_round},
                      answer_case{"WEAPON_AK74", 9, firing, false, one_round},
                      answer_case{"WEAPON_GATLING", 72, firing, false},
                      answer_case{"WEAPON_GATLING", 72, firing, true, spinning},
                      answer_case{"WEAPON_GATLING", 6, firing, false, spinning},
                      answer_case{"WEAPON", 7, aimed, true}, answer_case{"WEAPON", 2, aimed, false},
                      answer_case{"WEAPON", 6, unaimed, true}, answer_case{"WEAPON", 7, unaimed, false},
                      answer_case{"WEAPON_REVOLVER", 68, unaimed, true},
                      answer_case{"WEAPON_AK74", 68, unaimed, false}, answer_case{"AMMO", 6, firing, false}));

// The heat test of the pneumatic weapons: settled, and short of the maximum by more than a margin.
TEST_F(factory_fixture, thePneumaticHeatTestKeepsAMarginBelowTheMaximum) {
    struct heat_case {
        const char* text;
        uint8_t state;
        float heat;
        bool expect;
    };
    // Against the maximum of 10, a heat of 9.995 is 0.005 short and fails, and 9.98 is 0.02 short
    // and passes, so the margin lies between the two. In state 72 the WEAPON_GATLING answers true
    // even at 11: there the limit does not apply. State 2 is not settled and fails at a heat of
    // only 3.
    const heat_case cases[] = {{"WEAPON_TIHAR", 0, 9.995f, false},     {"WEAPON_TIHAR", 0, 9.98f, true},
                               {"WEAPON_HELSING", 1, 3.0f, true},      {"WEAPON_HELSING", 2, 3.0f, false},
                               {"WEAPON_HELLBREATH", 0, 10.5f, false}, {"WEAPON_GATLING", 72, 11.0f, true},
                               {"WEAPON_GATLING", 2, 3.0f, false}};
    for (const heat_case& c : cases) {
        entity_ptr o = make(c.text);
        auto* w = uobject_cast<weapon_pneumo>(o.get());
        ASSERT_NE(w, nullptr) << c.text;
        w->fsm.state = c.state;
        // Written by hand because the class block gives a new object a maximum of 0 here, and then
        // no heat would be below it.
        w->heat_max = 10.0f;
        w->heat = c.heat;
        EXPECT_EQ(item_of(o)->charge_query(), c.expect) << c.text << " heat " << c.heat;
    }
    // A weapon that is not pneumatic has no heat to test and answers false.
    entity_ptr ak = make("WEAPON_AK74");
    EXPECT_FALSE(item_of(ak)->charge_query());
}

TEST_F(factory_fixture, aChargerChargesWhileItsLevelIsBelowFull) {
    entity_ptr o = make("CHARGER");
    auto* c = uobject_cast<charger>(o.get());
    ASSERT_NE(c, nullptr);
    c->charge_step = 2.0f; // full is 0.8
    c->charge = 0.5f;
    // The pending part counts as already charged: 0.5 + 0.2 = 0.7 is short of 0.8, whereas 0.5 +
    // 0.3 reaches it and stops the charging.
    c->pending_charge = 0.2f;
    EXPECT_TRUE(c->charge_query());
    // The charger has no count of its own. The answer is the charge query as 1 or 0, so the two
    // have to change together.
    EXPECT_EQ(c->count_query(), 1u);
    c->pending_charge = 0.3f;
    EXPECT_FALSE(c->charge_query());
    EXPECT_EQ(c->count_query(), 0u);
}

// The filter's count is its amount rounded; amounts that are no count stay in range.
TEST_F(factory_fixture, aFiltersCountIsItsAmountRoundedAndNeverOutOfRange) {
    entity_ptr o = make("FILTER");
    auto* f = uobject_cast<filter>(o.get());
    ASSERT_NE(f, nullptr);
    struct amount_case {
        float amount;
        uint32_t count;
    };
    // Halves go up, so 2.5 gives 3 where rounding to even would give 2. Negative amounts and NaN
    // give 0, and amounts too large give the highest count. Converting such a float straight to
    // uint32_t is undefined in C++, so the range has to be settled before the conversion.
    const amount_case cases[] = {{2.5f, 3},
                                 {2.4f, 2},
                                 {0.49f, 0},
                                 {-7.0f, 0},
                                 {std::numeric_limits<float>::quiet_NaN(), 0},
                                 {1e20f, 0xFFFFFFFFu},
                                 {std::numeric_limits<float>::infinity(), 0xFFFFFFFFu}};
    for (const amount_case& c : cases) {
        f->amount_left = c.amount;
        EXPECT_EQ(f->get_count(), c.count) << c.amount;
    }
    // Setting the count writes the amount itself, so the float and both count questions agree
    // afterwards.
    EXPECT_TRUE(f->set_count(7));
    EXPECT_EQ(f->amount_left, 7.0f);
    EXPECT_EQ(f->count_query(), 7u);
}

TEST_F(factory_fixture, countsAreEachClassesOwn) {
    struct count_case {
        const char* text;
        uint32_t set;
        uint32_t got;
        float amount;
    };
    // The dagger's count stops at 0xFFFF: 70000 is cut to 65535 and does not wrap round to 4464. A
    // SHIELD stays 1 whatever is set. The HEAP keeps its count apart from its amount, which stays
    // tiny with a count of 9.
    const count_case cases[] = {{"HELSING_ARROW", 12, 12, 12.0f},
                                {"WEAPON_CLAYMORE", 3, 3, 3.0f},
                                {"WEAPON_DYNAMITE", 4, 4, 4.0f},
                                {"WEAPON_DAGGER", 70000, 0xFFFF, 65535.0f},
                                {"HEAP", 9, 9, 1e-7f},
                                {"AMMO", 30, 30, 30.0f},
                                {"MEDKIT", 2, 2, 2.0f},
                                {"SHIELD", 9, 1, 1.0f}};
    for (const count_case& c : cases) {
        entity_ptr o = make(c.text);
        inventory_item* i = item_of(o);
        ASSERT_NE(i, nullptr) << c.text;
        // True says that the call was taken, not that the value was stored: the dagger and the
        // shield answer true as well, though they keep another number. Read the count back to know
        // it.
        EXPECT_TRUE(i->set_count(c.set)) << c.text;
        EXPECT_EQ(i->get_count(), c.got) << c.text;
        EXPECT_EQ(i->amount(), c.amount) << c.text;
    }
    entity_ptr heap_obj = make("HEAP");
    // A new heap answers 255, and its own value only once one has been set.
    EXPECT_EQ(item_of(heap_obj)->byte_value(), 255u);
    uobject_cast<heap>(heap_obj.get())->value8 = 7;
    EXPECT_EQ(item_of(heap_obj)->byte_value(), 7u);
}

TEST_F(factory_fixture, anEmptyDynamiteStackHasNoModelWhateverItsClassNames) {
    entity_ptr o = make("WEAPON_DYNAMITE");
    auto* d = uobject_cast<dynamite>(o.get());
    ASSERT_NE(d, nullptr);
    // Declared after the dynamite and so destroyed before it. The pointer to it has to be cleared
    // at the end of the test, or the object would outlive its block while still pointing at it.
    inventory_item_params block;
    block.lead.flags = 0x20;
    block.lead.names[0] = str_shared("dynamite");
    d->item_block = &block;
    // The block asks for a model twice, by flag 0x20 and by name, so only the empty stack can make
    // the answer false.
    d->missile.stack_count = 0;
    EXPECT_FALSE(d->has_model());
    d->missile.stack_count = 1;
    EXPECT_TRUE(d->has_model());

    // Other items: the flag or either name.
    entity_ptr a = make("AMMO");
    inventory_item* ammo_item = item_of(a);
    EXPECT_FALSE(ammo_item->has_model()); // no block
    inventory_item_params plain;
    ammo_item->item_block = &plain;
    EXPECT_FALSE(ammo_item->has_model());
    plain.lead.names[1] = str_shared("box");
    EXPECT_TRUE(ammo_item->has_model());
    // The name is emptied again so that the flag alone has to carry the next answer.
    plain.lead.names[1] = str_shared();
    plain.lead.flags = 0x20;
    EXPECT_TRUE(ammo_item->has_model());
    d->item_block = nullptr;
    ammo_item->item_block = nullptr;
}

// Each cast answers the whole object for its families and null for the rest; one answers nobody.
TEST_F(factory_fixture, itemCastsAnswerTheirFamiliesOnly) {
    // One class and the casts that must answer it. A false column demands null, so a cast that is
    // too generous fails just as one that is too narrow does.
    struct cast_case {
        const char* text;
        bool is_weapon, is_magazined, is_device, is_ammo, has_fsm, is_dynamite;
    };
    // The text is no guide to the family: WEAPON_CLAYMORE is a device and no weapon, and
    // WEAPON_ITEM answers none of these casts. The state machine does not follow from the family
    // either, as FILTER exposes one and NIGHTVISION, also a device, does not.
    const cast_case cases[] = {
        {"WEAPON", true, false, false, false, true, false},
        {"WEAPON_DAGGER", true, false, false, false, true, false},
        {"WEAPON_MACHETA", true, false, false, false, true, false},
        {"WEAPON_STICKY_DYNAMITE", true, false, false, false, true, true},
        {"WEAPON_AK74", true, true, false, false, true, false},
        {"WEAPON_MEDVED", true, true, false, false, true, false},
        {"WEAPON_CLAYMORE", false, false, true, false, false, false},
        {"NIGHTVISION", false, false, true, false, false, false},
        {"FILTER", false, false, true, false, true, false},
        {"PLAYER_MAP", false, false, false, false, true, false},
        {"AMMO", false, false, false, true, false, false},
        {"HEAP", false, false, false, false, false, false},
        {"WEAPON_ITEM", false, false, false, false, false, false},
    };
    for (const cast_case& c : cases) {
        entity_ptr o = make(c.text);
        inventory_item* i = item_of(o);
        ASSERT_NE(i, nullptr) << c.text;
        EXPECT_EQ(i->item_weapon() != nullptr, c.is_weapon) << c.text;
        if (c.is_weapon) {
            // The weapon part need not start where the entity starts. Converting back to the base
            // adjusts the pointer, and only then do equal addresses prove that it is the same
            // object.
            EXPECT_EQ(static_cast<uobject*>(i->item_weapon()), o.get()) << c.text;
        }
        EXPECT_EQ(i->item_magazined() != nullptr, c.is_magazined) << c.text;
        EXPECT_EQ(i->item_device() != nullptr, c.is_device) << c.text;
        EXPECT_EQ(i->item_ammo() != nullptr, c.is_ammo) << c.text;
        EXPECT_EQ(i->item_state_machine() != nullptr, c.has_fsm) << c.text;
        EXPECT_EQ(i->item_dynamite() != nullptr, c.is_dynamite) << c.text;
        EXPECT_EQ(i->item_unclaimed(), nullptr) << c.text;
    }
}

// The queue of positions a weapon waits to give way to holds the three latest.
TEST_F(factory_fixture, aWeaponsPendingSwitchesKeepTheThreeLatest) {
    entity_ptr o = make("WEAPON_MACHETA");
    inventory_item* i = item_of(o);
    ASSERT_NE(i, nullptr);
    // 0xFF is the answer of an empty queue and so can never be a waiting position.
    EXPECT_EQ(i->pending_switch_front(), 0xFF);
    for (uint8_t p : {1, 2, 3})
        i->push_pending_switch(p);
    EXPECT_EQ(i->pending_switch_front(), 1);
    // The queue was full with 1, 2, 3. The push drops 1 from the front and leaves 2, 3, 4.
    EXPECT_EQ(i->push_pending_switch(4), 3u);
    EXPECT_EQ(i->pending_switch_front(), 2); // the oldest went
    // Pushing 0xFF adds nothing but takes the front away, so 2, 3, 4 becomes 3, 4. The same 0xFFFF
    // comes back below from an empty queue, so the result does not tell whether something was
    // dropped.
    EXPECT_EQ(i->push_pending_switch(0xFF), 0xFFFFu);
    EXPECT_EQ(i->pending_switch_front(), 3);
    EXPECT_EQ(i->clear_pending_switches(), nullptr);
    EXPECT_EQ(i->pending_switch_front(), 0xFF);
    EXPECT_EQ(i->push_pending_switch(0xFF), 0xFFFFu); // nothing to drop
    EXPECT_EQ(i->pending_switch_front(), 0xFF);

    // Items that are no weapons keep no queue.
    entity_ptr m = make("MEDKIT");
    // The push is accepted and forgotten, so callers need not know whether the item is a weapon.
    item_of(m)->push_pending_switch(5);
    EXPECT_EQ(item_of(m)->pending_switch_front(), 0xFF);
}

TEST_F(factory_fixture, onlyWeaponsTheMedkitAndAmmunitionHaveACost) {
    entity_ptr nv = make("NIGHTVISION");
    nightvision_params nv_block;
    // With a block in place the cost of 0 is the class's own answer and not the result of a
    // missing block.
    item_of(nv)->item_block = &nv_block;
    EXPECT_EQ(item_of(nv)->get_cost(), 0u);
    item_of(nv)->item_block = nullptr;

    entity_ptr mk = make("MEDKIT");
    // The cost lies in the medkit's own part of the block and the inertia in the leading part, so
    // both have to be filled to show that each question reads its own place. The block is local,
    // hence the reset below.
    medkit_params mk_block;
    mk_block.own.cost = 33;
    mk_block.lead.control_inertion_factor = 0.4f;
    item_of(mk)->item_block = &mk_block;
    EXPECT_EQ(item_of(mk)->get_cost(), 33u);
    EXPECT_EQ(item_of(mk)->get_inertia_factor(), 0.4f);
    item_of(mk)->item_block = nullptr;
    EXPECT_EQ(item_of(mk)->get_cost(), 0u); // no block: nothing read
}

// A thrown or laid object's shell takes its class's group when it leaves the hand.
TEST_F(factory_fixture, aDetachedShellTakesItsClasssCollisionGroup) {
    struct group_case {
        const char* text;
        uint8_t group;
    };
    const group_case cases[] = {{"WEAPON_CLAYMORE", 9}, {"WEAPON_DYNAMITE", 8}, {"WEAPON_C4_DYNAMITE", 8},
                                {"WEAPON_DAGGER", 8},   {"HELSING_ARROW", 8},   {"HEAP", 1}};
    for (const group_case& c : cases) {
        entity_ptr o = make(c.text);
        auto* e = uobject_cast<centity>(o.get());
        ASSERT_NE(e, nullptr) << c.text;
        // The five classes carry the missile part as a member and share no base to ask for it. The
        // casts are therefore tried in turn, and a row whose class matches none is stopped by the
        // assertion.
        missile_weapon* m = nullptr;
        if (auto* x = uobject_cast<claymore>(o.get())) m = &x->missile;
        if (auto* x = uobject_cast<dynamite>(o.get())) m = &x->missile;
        if (auto* x = uobject_cast<dagger>(o.get())) m = &x->missile;
        if (auto* x = uobject_cast<arrow>(o.get())) m = &x->missile;
        if (auto* x = uobject_cast<heap>(o.get())) m = &x->missile;
        ASSERT_NE(m, nullptr) << c.text;
        // A newly made object has no shell, and detaching must bear that.
        m->detach_shell(); // no shell yet: nothing happens
        // Only lent to the entity. It is destroyed at the end of the loop body before the entity
        // is, so e->shell has to be null again by then.
        cphysics_shell shell;
        e->shell = &shell;
        m->detach_shell();
        EXPECT_EQ(shell.filter_group(), c.group) << c.text;
        e->shell = nullptr;
    }
}

// The casts by class: each answers its own class line and nobody else.
TEST_F(factory_fixture, eachClassCastAnswersItsOwnLineOnly) {
    using cast_fn = void* (*)(inventory_item&);
    // One cast and the texts it must answer; each other class in the list below has to get null.
    // The lambdas bring the casts' different return types to one void pointer, and without
    // captures they fit the plain function type.
    struct cast_row {
        const char* name;
        cast_fn cast;
        std::vector<const char*> answered;
    };
    const cast_row rows[] = {
        {"gasmask", [](inventory_item& i) -> void* { return i.item_gasmask(); }, {"GASMASK"}},
        {"medkit", [](inventory_item& i) -> void* { return i.item_medkit(); }, {"MEDKIT"}},
        {"nightvision", [](inventory_item& i) -> void* { return i.item_nightvision(); }, {"NIGHTVISION"}},
        {"hellbreath", [](inventory_item& i) -> void* { return i.item_hellbreath(); }, {"WEAPON_HELLBREATH"}},
        {"ak_74",
         [](inventory_item& i) -> void* { return i.item_ak_74(); },
         {"WEAPON_AK_74", "WEAPON_AKSU", "WEAPON_RPK"}},
        {"2012", [](inventory_item& i) -> void* { return i.item_2012(); }, {"WEAPON_2012"}},
        {"filter", [](inventory_item& i) -> void* { return i.item_filter(); }, {"FILTER"}},
        {"macheta", [](inventory_item& i) -> void* { return i.item_macheta(); }, {"WEAPON_MACHETA"}},
        {"dagger", [](inventory_item& i) -> void* { return i.item_dagger(); }, {"WEAPON_DAGGER"}},
        {"arrow", [](inventory_item& i) -> void* { return i.item_arrow(); }, {"HELSING_ARROW"}},
        {"player_map", [](inventory_item& i) -> void* { return i.item_player_map(); }, {"PLAYER_MAP"}},
        {"heap", [](inventory_item& i) -> void* { return i.item_heap(); }, {"HEAP"}},
        {"charger", [](inventory_item& i) -> void* { return i.item_charger(); }, {"CHARGER"}},
        {"rotating",
         [](inventory_item& i) -> void* { return i.item_rotating(); },
         {"WEAPON_GATLING", "WEAPON_FLAMETHROWER"}},
        {"ashot", [](inventory_item& i) -> void* { return i.item_ashot(); }, {"WEAPON_ASHOT"}},
        {"padonag", [](inventory_item& i) -> void* { return i.item_padonag(); }, {"WEAPON_PADONAG"}},
        {"revolver", [](inventory_item& i) -> void* { return i.item_revolver(); }, {"WEAPON_REVOLVER"}},
    };
    // WEAPON_TIHAR, WEAPON_AK74, AMMO and WEAPON appear in no row and have to be refused by all
    // the casts. WEAPON_AK_74 and WEAPON_AK74 are two different classes, and only the first has a
    // cast here.
    const char* all[] = {"GASMASK",
                         "MEDKIT",
                         "NIGHTVISION",
                         "WEAPON_HELLBREATH",
                         "WEAPON_TIHAR",
                         "WEAPON_AK_74",
                         "WEAPON_AKSU",
                         "WEAPON_RPK",
                         "WEAPON_AK74",
                         "WEAPON_2012",
                         "FILTER",
                         "WEAPON_MACHETA",
                         "WEAPON_DAGGER",
                         "HELSING_ARROW",
                         "PLAYER_MAP",
                         "HEAP",
                         "CHARGER",
                         "WEAPON_GATLING",
                         "WEAPON_FLAMETHROWER",
                         "WEAPON_ASHOT",
                         "WEAPON_PADONAG",
                         "WEAPON_REVOLVER",
                         "AMMO",
                         "WEAPON"};
    for (const char* text : all) {
        entity_ptr o = make(text);
        inventory_item* i = item_of(o);
        ASSERT_NE(i, nullptr) << text;
        for (const cast_row& r : rows) {
            bool expected = false;
            // Compared as strings, since comparing two character pointers would compare addresses
            // and not text.
            for (const char* a : r.answered)
                expected |= std::string(a) == text;
            void* got = r.cast(*i);
            EXPECT_EQ(got != nullptr, expected) << r.name << " of " << text;
            if (got) {
                // Turning a class pointer into a void pointer adjusts nothing. This equality
                // therefore also requires that the entity's base sits at the very start of the
                // class.
                EXPECT_EQ(got, static_cast<void*>(o.get())) << r.name << " of " << text;
            }
        }
    }
}

// The entity interface's item casts answer by what their callers mean, not by the class tree.
TEST_F(factory_fixture, theEntityItemCastsFollowTheirCallersMeaning) {
    struct entity_cast_case {
        const char* text;
        bool is_weapon, is_magazined, is_device;
    };
    // These answers differ from the item casts above. Dagger, macheta and dynamite are weapons
    // there and not here; PLAYER_MAP is a device here and not there, and WEAPON_CLAYMORE the other
    // way round. WEAPON_ABZAC and WEAPON_GATLING are weapons without counting as magazined.
    // Swapping one kind of cast for the other changes which objects a caller sees.
    const entity_cast_case cases[] = {
        {"WEAPON", true, false, false},           {"WEAPON_AK74", true, true, false},
        {"WEAPON_RPK", true, true, false},        {"WEAPON_VYHLOP", true, true, false},
        {"WEAPON_MEDVED", true, true, false},     {"WEAPON_ABZAC", true, false, false},
        {"WEAPON_BIGUN", true, false, false},     {"WEAPON_TIHAR", true, false, false},
        {"WEAPON_GATLING", true, false, false},   {"WEAPON_REVOLVER", true, false, false},
        {"WEAPON_DAGGER", false, false, false},   {"WEAPON_MACHETA", false, false, false},
        {"WEAPON_DYNAMITE", false, false, false}, {"WEAPON_CLAYMORE", false, false, false},
        {"PLAYER_MAP", false, false, true},       {"CHARGER", false, false, true},
        {"SHIELD", false, false, true},           {"AMMO", false, false, false},
    };
    for (const entity_cast_case& c : cases) {
        entity_ptr o = make(c.text);
        ASSERT_NE(o, nullptr) << c.text;
        EXPECT_EQ(entity_weapon_cast(o.get()) != nullptr, c.is_weapon) << c.text;
        EXPECT_EQ(entity_magazined_cast(o.get()) != nullptr, c.is_magazined) << c.text;
        inventory_item* d = entity_device_cast(o.get());
        EXPECT_EQ(d != nullptr, c.is_device) << c.text;
        if (d) {
            EXPECT_EQ(static_cast<uobject*>(d), o.get()) << c.text;
        }
    }
    // A null entity is a valid question and gets null, so callers may pass on an unchecked
    // pointer.
    EXPECT_EQ(entity_weapon_cast(nullptr), nullptr);
    EXPECT_EQ(entity_device_cast(nullptr), nullptr);
}

// The fixed answers by place, the map's action code, the charger's second state and the classes'
// maximum, for every item family; the per-class exceptions are what can go wrong.
TEST_F(factory_fixture, fixedClassAnswersFollowEachItemClass) {
    struct row {
        const char* text;
        const char* constants; // the six answers in order, 1 true
        bool takes_code_19;
    };
    // Each string is read by position: 011111 says that only the filter's first answer is false,
    // and the medkit's 010101 that the first, third and fifth are. A new override shows up as one
    // wrong position, named in the failure text.
    const row rows[] = {{"AMMO", "110111", false},
                        {"HELSING_ARROW", "110111", false},
                        {"HEAP", "110111", false},
                        {"PLAYER_MAP", "110111", true},
                        {"WEAPON_ITEM", "110111", false},
                        {"WEAPON_ITEM_NOOBETUBE", "110111", false},
                        {"CHARGER", "110111", false},
                        {"DEVICE", "110111", false},
                        {"FILTER", "011111", false},
                        {"GASMASK", "110111", false},
                        {"LIGHTER", "110011", false},
                        {"MEDKIT", "010101", false},
                        {"NIGHTVISION", "110111", false},
                        {"SHIELD", "110011", false},
                        {"WEAPON_CLAYMORE", "110111", false},
                        {"WEAPON", "100111", false},
                        {"WEAPON_MACHETA", "100111", false},
                        {"WEAPON_DAGGER", "101111", false},
                        {"WEAPON_DYNAMITE", "101111", false},
                        {"WEAPON_C4_DYNAMITE", "101111", false},
                        {"WEAPON_AK74", "100111", false},
                        {"WEAPON_TIHAR", "100111", false}};
    for (const row& r : rows) {
        entity_ptr o = make(r.text);
        const inventory_item* i = item_of(o);
        ASSERT_NE(i, nullptr) << r.text;
        const bool got[6] = {i->constant_first(),  i->constant_second(), i->constant_third(),
                             i->constant_fourth(), i->constant_fifth(),  i->constant_sixth()};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(got[k], r.constants[k] == '1') << r.text << " constant " << k + 1;
        // Only the map takes code 19. The neighbouring 18 is refused by all rows, which shows that
        // the code is matched exactly and not as a range.
        EXPECT_EQ(i->answers_action(19), r.takes_code_19) << r.text;
        EXPECT_FALSE(i->answers_action(18)) << r.text;
        EXPECT_EQ(i->in_second_state(), false) << r.text << ": nothing is in it at creation";
    }
    entity_ptr ch = make("CHARGER");
    // The neighbours 2 and 4 show that the second state is 3 alone.
    for (uint8_t state : {2, 3, 4}) {
        uobject_cast<charger>(ch.get())->fsm.state = state;
        EXPECT_EQ(item_of(ch)->in_second_state(), state == 3) << int(state);
    }
    inventory_item_section section;
    // All four classes below are given the same limit of 40, so a -1 shows that the class does not
    // read it and not that the limit is missing.
    section.slot_max_num = 40;
    for (const auto& [text, limited] : {std::pair{"AMMO", true}, std::pair{"HELSING_ARROW", true},
                                        std::pair{"WEAPON_AK74", false}, std::pair{"MEDKIT", false}}) {
        entity_ptr o = make(text);
        // Remembered because the section lent below is local to the test; the object gets its own
        // one back before it is destroyed.
        const inventory_item_section* own = item_of(o)->item_params;
        item_of(o)->item_params = &section;
        EXPECT_EQ(item_of(o)->class_maximum(), limited ? 40 : -1) << text;
        item_of(o)->item_params = nullptr;
        EXPECT_EQ(item_of(o)->class_maximum(), -1) << text << ": no section, no limit";
        item_of(o)->item_params = own;
    }
}

// The items that switch by their activation flag answer every activation operation by it; the
// first and fourth belong to the ammunition, the arrows and (the fourth) the heap alone; items
// without the flag refuse and keep it clear.
TEST_F(factory_fixture, activationOperationsSwitchTheFlagOfTheirClassesOnly) {
    struct row {
        const char* text;
        bool by_flag, first, fourth;
    };
    // by_flag covers the second and sixth operations. The first and fourth are narrower, and the
    // heap splits them: it refuses the first but takes the fourth.
    const row rows[] = {{"AMMO", true, true, true},
                        {"HELSING_ARROW", true, true, true},
                        {"HEAP", true, false, true},
                        {"PLAYER_MAP", true, false, false},
                        {"WEAPON_ITEM_LASER", true, false, false},
                        {"WEAPON_DYNAMITE", true, false, false},
                        {"WEAPON_AK74", true, false, false},
                        {"WEAPON_DAGGER", true, false, false},
                        {"DEVICE", false, false, false},
                        {"MEDKIT", false, false, false}};
    for (const row& r : rows) {
        entity_ptr o = make(r.text);
        inventory_item* i = item_of(o);
        ASSERT_NE(i, nullptr) << r.text;
        EXPECT_EQ(i->activation_first(), r.first) << r.text;
        EXPECT_EQ(i->activation_flag, r.first ? 1 : 0) << r.text;
        // Cleared by hand, since the first operation may have set it; the second has to be seen
        // setting it itself.
        i->activation_flag = 0;
        EXPECT_EQ(i->activation_second(), r.by_flag) << r.text;
        EXPECT_EQ(i->activation_flag, r.by_flag ? 1 : 0) << r.text;
        // The seventh clears the flag for all rows, which also gives the sixth a clean start.
        i->activation_seventh();
        EXPECT_EQ(i->activation_flag, 0) << r.text;
        EXPECT_EQ(i->activation_sixth(), r.by_flag) << r.text;
        EXPECT_EQ(i->activation_flag, r.by_flag ? 1 : 0) << r.text;
        // Set by hand even for items that refuse the flag, because the fourth operation only
        // clears. The flag ends at 0 where the operation applies and stays 1 where it does
        // nothing.
        i->activation_flag = 1;
        i->activation_fourth();
        EXPECT_EQ(i->activation_flag, r.fourth ? 0 : 1) << r.text;
    }
}

// The class's block gives each new object its heat maximum, its guard passes and the charger's
// step; the block is the class's, so what a test changes there it puts back.
template <class Block> struct class_block_edit {
    // The probe object serves only to reach the class's block and is destroyed when the
    // constructor ends, while the block pointer is kept. The old values are saved before the edit
    // runs, or the destructor would put the changed ones back.
    class_block_edit(const char* text, void (*edit)(Block&)) {
        entity_ptr probe = make(text);
        block = Block::from_entity(const_cast<uobject_params*>(probe->params));
        // The requires test keeps one template fit for blocks with pressure values and for those
        // with a charge step. The branch that does not fit Block is never compiled.
        if constexpr (requires { block->own.pressure; }) saved_pressure = block->own.pressure;
        if constexpr (requires { block->own.charge_step; }) saved_step = block->own.charge_step;
        edit(*block);
    }
    // Restoring in the destructor also covers a test that leaves its scope early on a failed
    // assertion. Otherwise later tests would make objects from the changed block.
    ~class_block_edit() {
        if constexpr (requires { block->own.pressure; }) block->own.pressure = saved_pressure;
        if constexpr (requires { block->own.charge_step; }) block->own.charge_step = saved_step;
    }
    // Borrowed from the class and never freed here.
    Block* block = nullptr;
    weapon_pressure_values saved_pressure;
    float saved_step = 0.0f;
};

TEST_F(factory_fixture, newObjectsTakeTheirClassValuesFromTheClassBlock) {
    // A generic lambda without captures, so it turns into the function pointer that each block
    // type's constructor asks for.
    auto heat_4 = [](auto& b) { b.own.pressure.heat_max = 4.0f; };
    // The object is made inside, after the edit, because it takes its maximum at creation. With a
    // maximum of 4 the heats 3.995 and 3.98 are again 0.005 and 0.02 short, on either side of the
    // margin.
    auto heat_guard_near_max = [](const char* text) {
        entity_ptr o = make(text);
        auto* w = uobject_cast<weapon_pneumo>(o.get());
        EXPECT_EQ(w->heat_max, 4.0f) << text;
        w->heat = 3.995f;
        EXPECT_FALSE(w->heat_guard()) << text << ": within the margin of the class's maximum";
        w->heat = 3.98f;
        EXPECT_TRUE(w->heat_guard()) << text << ": short of the class's maximum";
    };
    {
        // The editor must live until the check is over; were it a temporary, the block would be
        // restored before the object is made.
        class_block_edit<weapon_tihar_params> e("WEAPON_TIHAR", heat_4);
        heat_guard_near_max("WEAPON_TIHAR");
    }
    {
        class_block_edit<weapon_helsing_params> e("WEAPON_HELSING", heat_4);
        heat_guard_near_max("WEAPON_HELSING");
    }
    {
        class_block_edit<weapon_hellbreath_params> e("WEAPON_HELLBREATH", heat_4);
        heat_guard_near_max("WEAPON_HELLBREATH");
    }
    {
        class_block_edit<weapon_gatling_params> e("WEAPON_GATLING", [](weapon_gatling_params& b) {
            b.own.pressure.heat_max = 4.0f;
            // Index 0 is guard A's pass. Index 1 is left unset, so the same pressure still shuts
            // guard E further down.
            b.own.pressure.guard_pass[0] = true;
        });
        heat_guard_near_max("WEAPON_GATLING");
        entity_ptr o = make("WEAPON_GATLING");
        auto* g = uobject_cast<weapon_gatling>(o.get());
        g->pressure = 0.5f;
        EXPECT_TRUE(g->guard_a()) << "the class lets guard A pass under pressure";
        EXPECT_FALSE(g->guard_e()) << "but not guard E";
    }
    {
        class_block_edit<weapon_flamethrower_params> e("WEAPON_FLAMETHROWER", heat_4);
        heat_guard_near_max("WEAPON_FLAMETHROWER");
    }
    {
        // The mirror of the case above: here index 1 is set, so guard E passes during a reload and
        // guard A does not.
        class_block_edit<weapon_abzac_params> e(
            "WEAPON_ABZAC", [](weapon_abzac_params& b) { b.own.pressure.guard_pass[1] = true; });
        entity_ptr o = make("WEAPON_ABZAC");
        auto* w = uobject_cast<weapon_abzac>(o.get());
        w->reload_counter = 1;
        EXPECT_FALSE(w->guard_a()) << "reloading";
        EXPECT_TRUE(w->guard_e()) << "the class lets guard E pass while reloading";
    }
    {
        // The step comes from the block this time and not from a write to the object, which shows
        // that creation copies it. 0.75 and 0.85 lie on either side of the full level.
        class_block_edit<charger_params> e("CHARGER", [](charger_params& b) { b.own.charge_step = 2.0f; });
        entity_ptr o = make("CHARGER");
        auto* c = uobject_cast<charger>(o.get());
        EXPECT_EQ(c->charge_step, 2.0f);
        c->charge = 0.75f;
        EXPECT_TRUE(c->can_charge()) << "below the class's full of 0.8";
        c->charge = 0.85f;
        EXPECT_FALSE(c->can_charge());
    }
    // Put back, the class's next objects start from nothing again.
    entity_ptr t = make("WEAPON_TIHAR");
    // The editors' destructors have run by now. A maximum of 4 here would mean that one of them
    // had left its change in the class's block.
    EXPECT_EQ(uobject_cast<weapon_pneumo>(t.get())->heat_max, 0.0f);
}

// What any item answers about its use, its share of the carried total, its thrown part and its
// holder, asked through the item interface and the parts without knowing the class.
TEST_F(factory_fixture, useTotalsThrownPartsAndHoldersAnswerThroughTheInterface) {
    // State 4 alone means in use for these classes; 3 and 5 are asked to rule out a range. Each
    // class listed must keep a state machine that fsm_of finds, as its result is used unchecked.
    for (const char* text : {"CHARGER", "DEVICE", "FILTER", "LIGHTER", "SHIELD", "WEAPON_CLAYMORE"}) {
        entity_ptr o = make(text);
        for (uint8_t state : {3, 4, 5}) {
            fsm_of(o.get())->state = state;
            EXPECT_EQ(item_of(o)->is_in_use(), state == 4) << text << " state " << int(state);
        }
    }
    for (const char* text : {"PLAYER_MAP", "WEAPON_AK74", "AMMO"}) {
        entity_ptr o = make(text);
        // The same state 4 means nothing here: the map and the rifle have a state machine but do
        // not read it as use, and the ammunition has none to set.
        if (item_fsm* f = fsm_of(o.get())) f->state = 4;
        EXPECT_FALSE(item_of(o)->is_in_use()) << text;
    }

    entity_ptr box = make("AMMO"), gun = make("WEAPON_AK74");
    // Local and destroyed before the box, so the box must drop its pointer to it once the counts
    // are checked.
    ammo_item_params box_block;
    item_of(box)->item_block = &box_block;
    item_of(box)->set_count(30);
    item_of(gun)->set_count(30);
    EXPECT_FALSE(item_of(box)->counts_toward_total());
    EXPECT_EQ(item_of(box)->counted_rounds(), 0u);
    // The 30 rounds were there all along. Only this flag makes the box count toward the total, and
    // its rounds go from 0 to 30 with it.
    box_block.lead.flags = 0x20;
    EXPECT_TRUE(item_of(box)->counts_toward_total());
    EXPECT_EQ(item_of(box)->counted_rounds(), 30u);
    item_of(box)->item_block = nullptr;
    EXPECT_FALSE(item_of(gun)->counts_toward_total());
    // A rifle adds nothing to the total even with a count of 30 set; only the box's rounds are
    // counted.
    EXPECT_EQ(item_of(gun)->counted_rounds(), 0u);

    struct thrown_case {
        const char* text;
        uint32_t kind;
    };
    for (const thrown_case& c :
         {thrown_case{"WEAPON_DAGGER", 3}, thrown_case{"WEAPON_DYNAMITE", 5}, thrown_case{"HELSING_ARROW", 5},
          thrown_case{"HEAP", 5}, thrown_case{"WEAPON_CLAYMORE", 5}}) {
        entity_ptr o = make(c.text);
        const missile_weapon* m = nullptr;
        if (auto* d = uobject_cast<dagger>(o.get())) m = &d->missile;
        if (auto* d = uobject_cast<dynamite>(o.get())) m = &d->missile;
        if (auto* a = uobject_cast<arrow>(o.get())) m = &a->missile;
        if (auto* h = uobject_cast<heap>(o.get())) m = &h->missile;
        if (auto* cl = uobject_cast<claymore>(o.get())) m = &cl->missile;
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_EQ(m->get_flight_kind(), c.kind) << c.text;
        // The missile part has to give its item's answer and not a default of its own. The heap
        // below shows it with a value that was changed after creation.
        EXPECT_EQ(m->item_byte_value(), item_of(o)->byte_value()) << c.text;
    }
    entity_ptr h = make("HEAP");
    uobject_cast<heap>(h.get())->value8 = 7;
    EXPECT_EQ(uobject_cast<heap>(h.get())->missile.item_byte_value(), 7u);

    entity_ptr holder = make("O_ENTITY"), held = make("WEAPON_AK74");
    const item_anim& anim = uobject_cast<weapon>(held.get())->anim;
    EXPECT_EQ(anim.holder_ref().get<uobject>(), nullptr) << "nothing holds it";
    // The parent link is all that the animation part goes by. Setting it changes the answer at
    // once, with nothing to refresh in between.
    held->parent.set_object(holder.get());
    EXPECT_EQ(anim.holder_ref().get<uobject>(), holder.get());
    held->parent.reset();

    entity_ptr rig = make("ANIMSCRIPT");
    ASSERT_NE(rig, nullptr);
    EXPECT_FLOAT_EQ(rig->get_radius(), 0.35355f);
}

} // namespace
