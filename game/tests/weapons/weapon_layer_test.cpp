/*
 * Builds weapons, lamps, torches, a heap and other items through the entity factory and checks how
 * each class answers its queries and orders. The usual path is to create an object from its class
 * text, cast it to the type under test, write its fields directly, make one call and compare the
 * result with a table row. The state machine in fsm links the weapon tests: some orders only leave
 * a request in next_state, which update_transitions later applies, while others switch at once and
 * raise the switches count. Writing fsm.state by hand is not counted as a switch, so the count
 * shows what the called order did.
 */
#include "core/crc/crc32.h"
#include "game/devices/device_classes.h"
#include "game/object/class_ids.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The result owns the entity and hands it back through entity_deleter at the end of the scope.
// Pointers cast from get() are borrowed and must not outlive it.
entity_ptr make(const char* text) {
    return entity_ptr(create_entity(make_clsid(text)));
}

// Busy in state 12: every obstacle pose is refused; the way back acts only from the two poses.
TEST_F(factory_fixture, theAk74RaiseOrdersWaitUntilTheWeaponIsFree) {
    // All three texts must cast to weapon_ak_74, so one table of member pointers serves them.
    for (const char* text : {"WEAPON_AK_74", "WEAPON_AKSU", "WEAPON_RPK"}) {
        entity_ptr o = make(text);
        auto* w = uobject_cast<weapon_ak_74>(o.get());
        ASSERT_NE(w, nullptr) << text;
        using pose = void (weapon_ak_74::*)();
        // A low order leads to state 24 and a high one to 26, with the number in the order's name
        // as the variant: obstacle_high_2 must leave variant 2 and a request for 26.
        const struct {
            pose order;
            uint8_t variant, target;
        } poses[] = {
            {&weapon_ak_74::obstacle_low_1, 1, 24},  {&weapon_ak_74::obstacle_low_2, 2, 24},
            {&weapon_ak_74::obstacle_low_3, 3, 24},  {&weapon_ak_74::obstacle_high_1, 1, 26},
            {&weapon_ak_74::obstacle_high_2, 2, 26}, {&weapon_ak_74::obstacle_high_3, 3, 26},
        };
        // The six orders run in a row with no check between them; a single accepted one would
        // leave a variant or a request behind and fail the two checks that follow.
        w->fsm.state = weapon_state::e_showing;
        for (const auto& c : poses)
            (w->*c.order)();
        EXPECT_EQ(w->obstacle_variant, 0u) << text;
        // The mask keeps the low seven bits, which hold the state number; the top bit is not part
        // of it.
        EXPECT_EQ(w->fsm.next_state & 0x7Fu, item_fsm::state_none) << text;

        // The machine is not advanced inside the loop, so the weapon stays idle and each order
        // replaces the request of the one before. The variant is therefore written when the order
        // is given, not when the pose is entered.
        w->fsm.state = weapon_state::e_idle;
        for (const auto& c : poses) {
            (w->*c.order)();
            EXPECT_EQ(w->obstacle_variant, c.variant) << text << " " << int(c.target);
            EXPECT_EQ(w->fsm.next_state & 0x7Fu, c.target) << text << " " << int(c.variant);
        }

        // State 25 lies between the two poses, so a test for the range 24 to 26 would wrongly
        // accept it. Only 24 and 26 may be left this way.
        w->fsm.state = 25;
        // The count catches a forced switch from 25 to 25, which the state alone would not show.
        const uint32_t switches = w->fsm.switches;
        w->obstacle_clear();
        EXPECT_EQ(w->fsm.state, 25u) << text;
        EXPECT_EQ(w->fsm.switches, switches) << text;
        w->fsm.state = 26;
        // Leaves an input with its flag bit set, so that the clearing can be seen. The request for
        // 26 from the last order of the loop is also still pending here.
        w->fsm.set_input_state(5, true);
        w->obstacle_clear();
        // No update_transitions call comes before this check: the way back switches at once,
        // unlike the orders into a pose.
        EXPECT_EQ(w->fsm.state, 0u) << text;
        EXPECT_EQ(w->fsm.next_state & 0x7Fu, 0u) << text;
        EXPECT_EQ(w->fsm.input_state, 0u) << text; // flag cleared too
        // The 3 was left by obstacle_high_3, the last order in the table.
        EXPECT_EQ(w->obstacle_variant, 3u) << text << ": the way back keeps the variant";
    }
}

// The holder's corner lean, through the weapon's own lean orders: a side of 1 to 3 takes the rifle
// into the low pose with that variant from the rest (another side asks for nothing), and the lean's
// end brings it back; a weapon of another class holds still.
TEST_F(factory_fixture, theHoldersLeanTakesTheAk74IntoItsLowPoseAndBack) {
    // Sides 0 and 4 stand just outside the accepted range of 1 to 3 and test both of its ends.
    const struct {
        uint8_t side;
        bool poses;
    } sides[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}};
    for (const auto& c : sides) {
        entity_ptr o = make("WEAPON_AK_74");
        auto* w = uobject_cast<weapon_ak_74>(o.get());
        ASSERT_NE(w, nullptr);
        // The orders go through the base class pointer, so the object's own class decides whether
        // to act on them, as the shotgun at the end shows.
        weapon* as_weapon = w;
        w->fsm.state = weapon_state::e_idle;
        as_weapon->request_lean_idle(c.side);
        // request_lean_idle only asks for the pose; the machine enters 24 in this update. For a
        // refused side the update finds nothing to do and the state stays 0.
        w->fsm.update_transitions();
        EXPECT_EQ(w->fsm.state, c.poses ? 24u : 0u) << int(c.side);
        EXPECT_EQ(w->obstacle_variant, c.poses ? c.side : 0u) << int(c.side);
        // Also called after the refused sides, where the weapon never left idle and must stay
        // there.
        as_weapon->end_lean();
        EXPECT_EQ(w->fsm.state, 0u) << int(c.side) << ": the lean's end brings it back";
    }
    // Busy drawing, the lean is refused; the machine stays where it is.
    entity_ptr o = make("WEAPON_AK_74");
    auto* w = uobject_cast<weapon_ak_74>(o.get());
    w->fsm.state = weapon_state::e_showing;
    static_cast<weapon*>(w)->request_lean_idle(1);
    // Runs the update so that a lean wrongly accepted would really move the machine to 24; without
    // it the check below would pass in either case.
    w->fsm.update_transitions();
    EXPECT_EQ(w->fsm.state, weapon_state::e_showing);
    entity_ptr other = make("WEAPON_DUPLET");
    auto* shotgun = uobject_cast<weapon>(other.get());
    ASSERT_NE(shotgun, nullptr);
    // Idle, the state from which the rifle does accept side 1, so only the class can explain the
    // refusal.
    shotgun->fsm.state = weapon_state::e_idle;
    shotgun->request_lean_idle(1);
    shotgun->fsm.update_transitions();
    EXPECT_EQ(shotgun->fsm.state, weapon_state::e_idle);
}

// heat_guard answers true while the heat is below its maximum by more than a small margin and the
// weapon's state and pressure allow it. The class overrides decide which states and what pressure
// count.
TEST_F(factory_fixture, thePneumaticHeatGuardKeepsAMarginAndItsPumpingStatesOut) {
    struct heat_case {
        const char* text;
        uint8_t state;
        // Distance of the heat below heat_max; a negative value puts it above. With a maximum of
        // 4, -1.0 gives a heat of 5.
        float below;
        float pressure;
        bool expect;
    };
    // The first two rows bracket the margin: 0.005 below is too close, 0.02 is enough. The next
    // four bracket the excluded states: 67 and 71 refuse, their neighbours 66 and 72 do not. The
    // Gatling and flamethrower rows share a heat of 3.5 and differ in class and pressure.
    const heat_case cases[] = {
        {"WEAPON_TIHAR", 0, 0.005f, 0, false},         {"WEAPON_TIHAR", 0, 0.02f, 0, true},
        {"WEAPON_TIHAR", 66, 0.02f, 0, true},          {"WEAPON_TIHAR", 67, 0.02f, 0, false},
        {"WEAPON_TIHAR", 71, 0.02f, 0, false},         {"WEAPON_TIHAR", 72, 0.02f, 0, true},
        {"WEAPON_HELSING", 0, -1.0f, 0, false},        {"WEAPON_GATLING", 0, 0.5f, 0, true},
        {"WEAPON_FLAMETHROWER", 0, 0.5f, 0.3f, false},
    };
    for (const heat_case& c : cases) {
        entity_ptr o = make(c.text);
        auto* w = uobject_cast<weapon_pneumo>(o.get());
        ASSERT_NE(w, nullptr) << c.text;
        w->fsm.state = c.state;
        w->heat_max = 4.0f;
        w->heat = 4.0f - c.below;
        // The pressure is a field of weapon_gatling, so for an object that does not cast to it the
        // row's pressure goes unused.
        if (auto* g = uobject_cast<weapon_gatling>(o.get())) g->pressure = c.pressure;
        EXPECT_EQ(w->heat_guard(), c.expect) << c.text << " state " << int(c.state) << " below " << c.below;
    }
    // A firearm outside the pneumatic family answers false through the base class, with no heat
    // set at all.
    entity_ptr ak = make("WEAPON_AK74");
    EXPECT_FALSE(uobject_cast<weapon>(ak.get())->heat_guard());
}

TEST_F(factory_fixture, onlyTheSemiAutomaticRiflesDenyTheLastFirearmQuery) {
    struct auto_case {
        const char* text;
        bool expect;
    };
    // Firearms answer true here except for the Saiga and the VSV. The plain weapon and the
    // dynamite answer false as well, so false does not by itself mark a semi-automatic rifle.
    for (const auto_case& c : {auto_case{"WEAPON_SAIGA", false}, auto_case{"WEAPON_VSV", false},
                               auto_case{"WEAPON_AK74", true}, auto_case{"WEAPON_VENTIL", true},
                               auto_case{"WEAPON_GATLING", true}, auto_case{"WEAPON_MEDVED", true},
                               auto_case{"WEAPON", false}, auto_case{"WEAPON_DYNAMITE", false}}) {
        entity_ptr o = make(c.text);
        auto* w = uobject_cast<weapon>(o.get());
        ASSERT_NE(w, nullptr) << c.text;
        EXPECT_EQ(w->is_full_auto_capable(), c.expect) << c.text;
    }
}

// Ready means the ready byte and a count of rounds that is neither empty nor "no count".
TEST_F(factory_fixture, aWeaponIsReadyToUseOnlyWithRoundsToFire) {
    entity_ptr plain = make("WEAPON");
    auto* w = uobject_cast<weapon>(plain.get());
    // The ready byte is set first, so that the refusal can only come from the count of -1, the "no
    // count" value.
    w->ready = 1;
    EXPECT_EQ(w->ammo_count(), -1);
    EXPECT_FALSE(w->is_ready_to_use());

    entity_ptr rifle = make("WEAPON_AK74");
    auto* r = uobject_cast<weapon_magazined_base>(rifle.get());
    r->ready = 1;
    EXPECT_FALSE(r->is_ready_to_use()); // empty
    // For a firearm the magazine is what ammo_count reports, so five rounds turn both
    // is_ready_to_use and has_ammo true.
    r->magazine = 5;
    EXPECT_TRUE(r->is_ready_to_use());
    EXPECT_TRUE(r->has_ammo());
    // The five rounds stay in the magazine; the ready byte alone now refuses.
    r->ready = 0;
    EXPECT_FALSE(r->is_ready_to_use());

    // Not a weapon: the query is asked one level higher, on inventory_item, whose answer here is
    // false.
    entity_ptr mk = make("MEDKIT");
    EXPECT_FALSE(uobject_cast<inventory_item>(mk.get())->is_ready_to_use());
}

// The launcher-built gun reads its slot table at the index byte; other weapons have no slot.
TEST_F(factory_fixture, theLauncherEntryIsTheSlotAtTheIndexByte) {
    entity_ptr gun = make("WEAPON_MEDVED");
    auto* m = uobject_cast<weapon_medved>(gun.get());
    ASSERT_NE(m, nullptr);
    // The entries differ from each other and from 0, so an answer names the slot it was read from
    // and cannot be mistaken for "no slot".
    const uint32_t table[noobe_launcher::slot_count] = {5, 6, 7, 8};
    std::copy(std::begin(table), std::end(table), m->slots);
    struct slot_case {
        uint8_t index;
        uint32_t entry;
    };
    // Indices 4 and 255 lie past the four filled entries and must give 0. The index is a byte that
    // can hold any value up to 255, so it has to be checked before the table is read.
    for (const slot_case& c :
         {slot_case{0, 5}, slot_case{2, 7}, slot_case{3, 8}, slot_case{4, 0}, slot_case{255, 0}}) {
        m->slot_index = c.index;
        EXPECT_EQ(uobject_cast<weapon>(gun.get())->launcher_entry(), c.entry) << int(c.index);
    }
    // This item holds its launcher as a member and is asked through current_slot instead, but the
    // rule is the same: index 1 picks the 42 stored in slot 1.
    entity_ptr tube = make("WEAPON_ITEM_NOOBETUBE");
    auto* t = uobject_cast<weapon_item_noobetube>(tube.get());
    ASSERT_NE(t, nullptr);
    t->launcher.slots[1] = 42;
    t->launcher.slot_index = 1;
    EXPECT_EQ(t->current_slot(), 42u);
    for (const char* text : {"WEAPON", "WEAPON_AK74", "WEAPON_DAGGER"}) {
        entity_ptr o = make(text);
        EXPECT_EQ(uobject_cast<weapon>(o.get())->launcher_entry(), 0u) << text;
    }
}

// Plain weapons are forced into state 37, even from it; firearms ignore the request.
TEST_F(factory_fixture, onlyPlainWeaponsTakeTheState37Request) {
    struct request_case {
        const char* text;
        bool taken;
    };
    for (const request_case& c : {request_case{"WEAPON", true}, request_case{"WEAPON_DAGGER", true},
                                  request_case{"WEAPON_MACHETA", true}, request_case{"WEAPON_DYNAMITE", true},
                                  request_case{"WEAPON_AK74", false}, request_case{"WEAPON_MEDVED", false}}) {
        entity_ptr o = make(c.text);
        auto* w = uobject_cast<weapon>(o.get());
        ASSERT_NE(w, nullptr) << c.text;
        // The weapon already stands in 37, so the state looks the same whether or not the request
        // is taken. Only the rise in switches tells a forced re-entry from an ignored request.
        w->fsm.state = 37;
        const uint32_t before = w->fsm.switches;
        w->request_state_37();
        EXPECT_EQ(w->fsm.switches - before, c.taken ? 1u : 0u) << c.text;
        EXPECT_EQ(w->fsm.state, 37u) << c.text;
        // From another state the result shows directly: a plain weapon goes to 37 at once, a
        // firearm stays at 0.
        w->fsm.state = 0;
        w->request_state_37();
        EXPECT_EQ(w->fsm.state, c.taken ? 37u : 0u) << c.text;
    }
}

// One row for both guards: the class text, the machine's current state and input state, and the
// answer expected from each guard.
struct guard_case {
    const char* text;
    uint8_t state;
    uint8_t input;
    bool first, second;
};
// Joins the factory set-up to the row parameter, so each row runs as a test of its own with a
// fresh fixture.
class weapon_layer_guards : public factory_fixture, public ::testing::WithParamInterface<guard_case> {};

TEST_P(weapon_layer_guards, followStateOrderAndTheClassesOwnParts) {
    const guard_case& c = GetParam();
    entity_ptr o = make(c.text);
    auto* w = uobject_cast<weapon>(o.get());
    ASSERT_NE(w, nullptr) << c.text;
    w->fsm.state = c.state;
    // The second argument is the flag bit kept beside the input state; here it stays clear.
    w->fsm.set_input_state(c.input, false);
    EXPECT_EQ(w->first_guard(), c.first) << c.text << " state " << int(c.state) << " input " << int(c.input);
    EXPECT_EQ(w->second_guard(), c.second)
        << c.text << " state " << int(c.state) << " input " << int(c.input);
}

// State 12 and input 49 close both guards on a plain weapon, while state 17 closes only the first.
// State 67 depends on the class: it closes the first guard for the Abzac and the Ventil, but not
// for the AK74. In these rows the second guard is never closed while the first is open.
INSTANTIATE_TEST_SUITE_P(
    classes, weapon_layer_guards,
    ::testing::Values(
        guard_case{"WEAPON", 0, 0, true, true}, guard_case{"WEAPON", 12, 0, false, false},
        guard_case{"WEAPON", 17, 0, false, true}, guard_case{"WEAPON", 0, 49, false, false},
        guard_case{"WEAPON_AK74", 9, 0, false, false}, guard_case{"WEAPON_AK74", 42, 0, false, true},
        guard_case{"WEAPON_ABZAC", 67, 0, false, true}, guard_case{"WEAPON_ABZAC", 0, 0, true, true},
        guard_case{"WEAPON_VENTIL", 67, 0, false, true}, guard_case{"WEAPON_AK74", 67, 0, true, true},
        guard_case{"WEAPON_BIGUN", 9, 0, false, false}, guard_case{"WEAPON_MEDVED", 0, 54, false, false}));

TEST_F(factory_fixture, bigGunsReloadAgainWhenResetUnlessBlocked) {
    entity_ptr o = make("WEAPON_BIGUN");
    auto* w = uobject_cast<weapon_uboynicheg>(o.get());
    ASSERT_NE(w, nullptr);
    w->fsm.state = 67;
    // An input with its flag set, so that the first reset has something to clear.
    w->fsm.set_input_state(9, true);
    // With an empty magazine the reset still drops the input but does not start loading again.
    w->reset_order();
    EXPECT_EQ(w->fsm.input_state, item_fsm::state_none);
    EXPECT_EQ(w->fsm.switches, 0u); // nothing loaded: no new loading
    // Two rounds are enough to make the same reset force state 67 again.
    w->magazine = 2;
    w->reset_order();
    EXPECT_EQ(w->fsm.state, 67u);
    EXPECT_EQ(w->fsm.switches, 1u); // forced, though already there
    // The magazine still holds its two rounds, so the count staying at 1 is the work of this flag
    // alone.
    w->rerequest_flags = 1;
    w->reset_order();
    EXPECT_EQ(w->fsm.switches, 1u);
}

TEST_F(factory_fixture, theAbzacGoesOnToNineteenFromItsLoadingStates) {
    entity_ptr o = make("WEAPON_ABZAC");
    auto* w = uobject_cast<weapon>(o.get());
    // The target is what next_state falls back on; 5 differs from 19, so the two sources cannot be
    // confused.
    w->fsm.set_target_state(5);
    // The comma operator finishes the assignment before next_state is called, so each call sees
    // the new state. Both states give 19 and override the target of 5.
    for (uint8_t s : {67, 48})
        EXPECT_EQ((w->fsm.state = s, w->next_state()), 19u) << int(s);
    // Outside the loading states the target is returned unchanged.
    w->fsm.state = 0;
    EXPECT_EQ(w->next_state(), 5u);
    // The constant belongs to the class: 2 for the Duplet, 3 for the Abzac, read with no set-up on
    // either.
    entity_ptr d = make("WEAPON_DUPLET");
    EXPECT_EQ(uobject_cast<weapon>(d.get())->barrel_constant(), 2u);
    EXPECT_EQ(w->barrel_constant(), 3u);
}

// Both objects cast to lamp, so code that holds only a lamp can still tell them apart by is_flame.
TEST_F(factory_fixture, aTorchIsAFlameAndALampIsNot) {
    entity_ptr t = make("TORCH");
    entity_ptr l = make("o_hlamp");
    ASSERT_NE(uobject_cast<lamp>(t.get()), nullptr);
    ASSERT_NE(uobject_cast<lamp>(l.get()), nullptr);
    EXPECT_TRUE(uobject_cast<lamp>(t.get())->is_flame());
    EXPECT_FALSE(uobject_cast<lamp>(l.get())->is_flame());
}

// Needs no factory: lamp_params is a plain record and lamp_params_valid works on it alone.
TEST(lamp_config, outsideValuesAreRefused) {
    const struct {
        const char* what;
        // A lambda that captures nothing converts to this plain function pointer, so the edits can
        // sit in the table. NaN has rows of its own because every ordered comparison with it is
        // false, and a check that only looks for values outside a range would let it through.
        void (*edit)(lamp_params&);
        bool ok;
    } cases[] = {
        {"defaults", [](lamp_params&) {}, true},
        {"type 15", [](lamp_params& p) { p.type = 15; }, true},
        {"type 16", [](lamp_params& p) { p.type = 16; }, false},
        {"type 0 (the sun)", [](lamp_params& p) { p.type = 0; }, false},
        {"range NaN", [](lamp_params& p) { p.range = NAN; }, false},
        {"range negative", [](lamp_params& p) { p.range = -1.0f; }, false},
        {"range past its bound", [](lamp_params& p) { p.range = 1e6f; }, false},
        {"cone NaN", [](lamp_params& p) { p.cone = NAN; }, false},
        {"cone negative", [](lamp_params& p) { p.cone = -0.5f; }, false},
        {"cone past half a turn", [](lamp_params& p) { p.cone = 3.2f; }, false},
        {"colour infinite", [](lamp_params& p) { p.color.y = INFINITY; }, false},
        {"seven faces", [](lamp_params& p) { p.faces = 0x7f; }, false},
        {"tri-colour",
         [](lamp_params& p) {
             // A component of 2.0 is accepted: colours may go above 1, but must be finite and not
             // negative.
             p.tricolour = true, p.second_color = {0.5f, 0.0f, 2.0f};
         },
         true},
        {"tri-colour, third NaN", [](lamp_params& p) { p.tricolour = true, p.third_color.x = NAN; }, false},
        {"tri-colour, second negative", [](lamp_params& p) { p.tricolour = true, p.second_color.z = -0.1f; },
         false},
        {"one colour ignores the other two", [](lamp_params& p) { p.third_color.x = NAN; }, true},
    };
    for (const auto& k : cases) {
        // Starts from the defaults, which the first row proves valid, so a refusal can only come
        // from the row's own edit.
        lamp_params p;
        k.edit(p);
        const char* why = nullptr;
        EXPECT_EQ(lamp_params_valid(p, &why), k.ok) << k.what;
        // The reason must be filled in on a refusal and left alone on success, so a caller may use
        // it as a second sign of the result.
        EXPECT_EQ(why == nullptr, k.ok) << k.what;
    }
}

TEST_F(factory_fixture, aLampLightsItsConfiguredLight) {
    entity_ptr o = make("o_hlamp");
    auto* l = uobject_cast<lamp>(o.get());
    ASSERT_NE(l, nullptr);
    // The configuration is filled in before create_light, which carries it over into the light's
    // record. Later edits have no effect until create_light runs again.
    l->light_config.type = light_omni_shadowed;
    l->light_config.range = 6.0f;
    // Binary 101, two separate faces, so a wrong shift or a lost bit would show once the field is
    // taken out of the flags.
    l->light_config.faces = 0x05;
    l->light_config.sliced = true;
    l->light_config.color = {2.0f, 1.0f, 0.5f, 1.0f};
    l->create_light();
    ASSERT_NE(l->light, nullptr);
    // A reference to the light's own record, not a copy.
    const light_params& d = l->light->params;
    EXPECT_EQ(d.type(), uint32_t(light_omni_shadowed));
    EXPECT_TRUE(d.enabled());
    EXPECT_EQ((d.flags & light_flag_face_mask) >> light_flag_face_shift, 0x05u);
    EXPECT_TRUE(d.flags & light_flag_sliced);
    EXPECT_FLOAT_EQ(d.range, 6.0f);
    EXPECT_FLOAT_EQ(d.colour.x, 2.0f);
    // Made again, the same light takes the new values.
    render_light* first = l->light;
    l->light_config.type = light_spot_normal;
    // The light object is kept and only its record rewritten, so a pointer to it held elsewhere
    // stays good.
    l->create_light();
    EXPECT_EQ(l->light, first);
    EXPECT_EQ(l->light->params.type(), uint32_t(light_spot_normal));
    // Compared in place, still shifted: the faces come over from the unchanged configuration
    // although the type is new.
    EXPECT_EQ(l->light->params.flags & light_flag_face_mask, 0x05u << light_flag_face_shift);
    EXPECT_FALSE(l->light->params.flags & light_flag_tricolour);
    // Three colours: the flag (its shader variant) and the record's other two.
    l->light_config.tricolour = true;
    l->light_config.second_color = {0.1f, 0.2f, 0.3f};
    l->light_config.third_color = {0.4f, 0.5f, 0.6f};
    l->create_light();
    EXPECT_TRUE(l->light->params.flags & light_flag_tricolour);
    // The last component of the second colour and the first of the third, 0.3 and 0.4, are
    // checked, so swapped or shifted colours would show.
    EXPECT_FLOAT_EQ(l->light->params.second_colour.z, 0.3f);
    EXPECT_FLOAT_EQ(l->light->params.third_colour.x, 0.4f);
    // Goes back to one colour to prove that the flag is taken away again, and not only ever added.
    l->light_config.tricolour = false;
    l->create_light();
    EXPECT_FALSE(l->light->params.flags & light_flag_tricolour) << "made again with one colour";
}

TEST_F(factory_fixture, aTorchStartsAsConfiguredAndFollowsTheView) {
    entity_ptr o = make("TORCH");
    auto* t = uobject_cast<torch>(o.get());
    ASSERT_NE(t, nullptr);
    t->light_config.type = light_spot_normal;
    t->light_config.initial_state = false;
    t->create_light();
    ASSERT_NE(t->light, nullptr);
    EXPECT_FALSE(t->light->params.enabled()) << "switched off in its record";
    // The view turned from the light's last direction (down): a tenth of the old one stays.
    t->light->set_direction({0, -1, 0}, {1, 0, 0});
    const vec3f eye{2, 1.7f, 3};
    t->aim_light({0, 0, 1}, &eye);
    const light_params& d = t->light->params;
    // The view plus a tenth of the old direction is (0, -0.1, 1), whose length is the root of
    // 1.01, about 1.005. Divided by it, the direction becomes about (0, -0.0995, 0.995).
    const float n = std::sqrt(1.0f + 0.01f);
    EXPECT_NEAR(d.direction.z, 1.0f / n, 1e-5f);
    EXPECT_NEAR(d.direction.y, -0.1f / n, 1e-5f);
    EXPECT_NEAR(d.second_axis.x, 1.0f, 1e-5f) << "level, across the view";
    EXPECT_NEAR(d.second_axis.y, 0.0f, 1e-6f);
    // The light sits 0.325 behind the eye along its own mixed direction, not along the raw view.
    // That gives z of about 3 - 0.323 = 2.677 and, as the direction points slightly down, y of
    // about 1.7 + 0.032 = 1.732.
    EXPECT_NEAR(d.position.z, 3.0f - 0.325f / n, 1e-5f) << "set back from the camera along the view";
    EXPECT_NEAR(d.position.y, 1.7f + 0.0325f / n, 1e-5f);
    // The same 0.325 as the set-back distance; the two belong together.
    EXPECT_FLOAT_EQ(d.near_size, 0.325f);
    EXPECT_FALSE(d.flags & light_flag_wide_casters);
    // No camera point: the light turns but stays where it was.
    const vec3f before = d.position;
    t->aim_light({1, 0, 0}, nullptr);
    EXPECT_EQ(d.position.z, before.z);
    // The old direction still keeps its tenth, so x comes to about 0.995 and not 1.
    EXPECT_GT(d.direction.x, 0.99f);
    // A lamp lit by its record is lit once made.
    entity_ptr l = make("o_hlamp");
    auto* lp = uobject_cast<lamp>(l.get());
    lp->create_light();
    ASSERT_NE(lp->light, nullptr);
    EXPECT_TRUE(lp->light->params.enabled());
}

TEST_F(factory_fixture, weaponsAndTheGasMaskNeverScale) {
    struct scale_case {
        const char* text;
        bool scales;
    };
    // The answer goes by class, not by the text's prefix: WEAPON_MEDVED and WEAPON_CLAYMORE do
    // scale, while FORCE_FIELD and O_INTEREST do not.
    for (const scale_case& c :
         {scale_case{"WEAPON", false}, scale_case{"WEAPON_AK74_TEST", false},
          scale_case{"WEAPON_VYHLOP", false}, scale_case{"WEAPON_C4_DYNAMITE", false},
          scale_case{"WEAPON_MACHETA", false}, scale_case{"GASMASK", false},
          scale_case{"WEAPON_MEDVED", true}, scale_case{"WEAPON_CLAYMORE", true}, scale_case{"MEDKIT", true},
          scale_case{"STATICPROP", true}, scale_case{"STATICPROP_BREAKABLE", true},
          scale_case{"FORCE_FIELD", false}, scale_case{"O_INTEREST", false}}) {
        entity_ptr o = make(c.text);
        ASSERT_NE(o, nullptr) << c.text;
        EXPECT_EQ(o->can_scale(), c.scales) << c.text;
    }
}

TEST_F(factory_fixture, thePumpOrderAndTheValveStateBelongToTheirClasses) {
    struct order_case {
        const char* text;
        uint8_t state, input;
        bool pump, state8;
    };
    // The pump order is read from the input state and in_state_8 from the current state, each only
    // in the classes that have the part. The AK74 gets both deciding values, input 68 and state 8,
    // and answers false to each.
    for (const order_case& c :
         {order_case{"WEAPON_TIHAR", 0, 68, true, false}, order_case{"WEAPON_GATLING", 0, 68, true, false},
          order_case{"WEAPON_AK74", 0, 68, false, false}, order_case{"WEAPON_HELSING", 0, 67, false, false},
          order_case{"WEAPON_PREVED", 8, 0, false, true}, order_case{"WEAPON_VYHLOP", 7, 0, false, false},
          order_case{"WEAPON_AK74", 8, 0, false, false}}) {
        entity_ptr o = make(c.text);
        auto* w = uobject_cast<weapon>(o.get());
        ASSERT_NE(w, nullptr) << c.text;
        w->fsm.state = c.state;
        // The flag bit is set in each row, so is_pump_ordered has to leave it out when it compares
        // the input with 68.
        w->fsm.set_input_state(c.input, true);
        EXPECT_EQ(w->is_pump_ordered(), c.pump) << c.text;
        EXPECT_EQ(w->in_state_8(), c.state8) << c.text;
    }
}

TEST_F(factory_fixture, aSpinningGatlingSteadiesTheHands) {
    entity_ptr o = make("WEAPON_GATLING");
    auto* g = uobject_cast<weapon_gatling>(o.get());
    ASSERT_NE(g, nullptr);
    inventory_item_params block;
    block.lead.hand_values[0] = 2.0f;
    block.lead.hand_values[1] = 3.0f;
    // item_block is a borrowed pointer to a local, so the weapon must not be left holding it.
    g->item_block = &block;
    g->spin_steadiness = 100.0f;
    EXPECT_EQ(g->hand_value_first(), 2.0f); // not spinning: unchanged
    // Steadiness has an effect only together with spin: at speed 2 the first value drops from 2.0
    // to 1.6, while the second stays at 3.0.
    g->spin_speed = 2.0f;
    EXPECT_FLOAT_EQ(g->hand_value_first(), 1.6f);
    EXPECT_EQ(g->hand_value_second(), 3.0f);
    entity_ptr ak = make("WEAPON_AK74");
    inventory_item* i = uobject_cast<inventory_item>(ak.get());
    EXPECT_EQ(i->hand_value_first(), 0.0f); // no block
    i->item_block = &block;
    EXPECT_EQ(i->hand_value_first(), 2.0f);
    // Both pointers are cleared before the scope ends. Locals are destroyed in reverse order, so
    // block goes before the Gatling, which would otherwise be destroyed while pointing at a dead
    // record.
    i->item_block = nullptr;
    g->item_block = nullptr;
}

} // namespace

// A firearm that never runs dry is given one round when asked while empty; the flag is its answer.
TEST_F(factory_fixture, aFirearmKeptFromRunningDryIsGivenOneRoundWhenAskedEmpty) {
    // Four firearms of different classes share this rule through weapon_magazined_base.
    for (const char* text : {"WEAPON_AK74", "WEAPON_MEDVED", "WEAPON_TIHAR", "WEAPON_DUPLET"}) {
        entity_ptr o = make(text);
        auto* m = uobject_cast<weapon_magazined_base>(o.get());
        ASSERT_NE(m, nullptr) << text;
        // Asked before the flag is set: the answer is 0 and the empty magazine is left alone.
        EXPECT_EQ(m->keep_one_cartridge_check(), 0u) << text;
        EXPECT_EQ(m->ammo_count(), 0) << "not kept: stays empty";
        m->set_keep_one_cartridge(1);
        m->magazine = 5;
        EXPECT_EQ(m->keep_one_cartridge_check(), 1u);
        EXPECT_EQ(m->ammo_count(), 5) << "loaded: nothing given";
        // The call is more than a query: it puts a round into the empty magazine. Its answer is 1
        // both here and when loaded, so it does not say whether a round was given.
        m->magazine = 0;
        EXPECT_EQ(m->keep_one_cartridge_check(), 1u);
        EXPECT_EQ(m->ammo_count(), 1) << text;
    }
}

// The rifles that take golden rounds answer a part of their own; every other weapon the one shared
// empty record.
TEST_F(factory_fixture, onlyTheGoldenRoundRiflesHaveAGoldenAmmoPart) {
    entity_ptr plain = make("WEAPON");
    // The plain weapon's answer serves as the reference address. The comparisons below are by
    // address, not by content.
    const void* shared = uobject_cast<weapon>(plain.get())->golden_ammo_part();
    ASSERT_NE(shared, nullptr);
    for (const char* text : {"WEAPON_2012", "WEAPON_AK74", "WEAPON_AK_74", "WEAPON_AKSU", "WEAPON_RPK",
                             "WEAPON_PADONAG", "WEAPON_PREVED", "WEAPON_SAIGA", "WEAPON_TUMAK",
                             "WEAPON_UBLUDOK", "WEAPON_VENTIL", "WEAPON_VSV", "WEAPON_VYHLOP"}) {
        entity_ptr o = make(text);
        weapon* w = uobject_cast<weapon>(o.get());
        ASSERT_NE(w, nullptr) << text;
        // The part comes back as an untyped pointer, so this cast holds only for the classes that
        // really return a golden_ammo_state.
        const auto* part = static_cast<const golden_ammo_state*>(w->golden_ammo_part());
        EXPECT_NE(static_cast<const void*>(part), shared) << text;
        // An unchecked cast: each text in the list above must name a class derived from
        // weapon_5_45, or this reads the wrong memory. Add a text only if that holds.
        EXPECT_EQ(part, &static_cast<weapon_5_45*>(w)->golden) << "its own, in the object";
        EXPECT_FALSE(part->golden_loaded()) << "a new rifle holds normal rounds";
    }
    for (const char* text :
         {"WEAPON_DAGGER", "WEAPON_MACHETA", "WEAPON_DYNAMITE", "WEAPON_ASHOT", "WEAPON_ABZAC",
          "WEAPON_TIHAR", "WEAPON_MEDVED", "WEAPON_DUPLET", "WEAPON_GATLING"}) {
        entity_ptr o = make(text);
        weapon* w = uobject_cast<weapon>(o.get());
        ASSERT_NE(w, nullptr) << text;
        EXPECT_EQ(w->golden_ammo_part(), shared) << text;
    }
    golden_ammo_state g;
    // Indexed by the value of golden_ammo: 0 and 1 mean normal rounds, 2 means golden rounds
    // loaded without golden shots, 3 means both.
    const bool loaded[] = {false, false, true, true}, shots[] = {false, false, false, true};
    for (uint8_t v = 0; v < 4; ++v) {
        g.golden_ammo = v;
        EXPECT_EQ(g.golden_loaded(), loaded[v]) << int(v);
        EXPECT_EQ(g.golden_shots(), shots[v]) << int(v);
    }
}

// Each of the heap's eleven count setters stores its own count and no other.
TEST_F(factory_fixture, eachHeapCountSetterStoresItsOwnCount) {
    entity_ptr o = make("HEAP");
    heap* h = uobject_cast<heap>(o.get());
    ASSERT_NE(h, nullptr);
    // Pairs a setter with the field it must write, both as member pointers, so one loop can cover
    // them all.
    struct count_case {
        void (heap::*set)(uint32_t);
        uint32_t heap::*field;
    };
    const count_case cases[] = {
        {&heap::set_ammo_loaded, &heap::ammo_loaded},
        {&heap::set_knife, &heap::knife},
        {&heap::set_filter, &heap::filter},
        {&heap::set_dynamite, &heap::dynamite},
        {&heap::set_sdynamite, &heap::sdynamite},
        {&heap::set_fdynamite, &heap::fdynamite},
        {&heap::set_ldynamite, &heap::ldynamite},
        {&heap::set_arrow, &heap::arrow},
        {&heap::set_medkit, &heap::medkit},
        {&heap::set_claymore, &heap::claymore},
        {&heap::set_c4, &heap::c4},
    };
    for (const count_case& c : cases)
        EXPECT_EQ(h->*c.field, 0u) << "a new heap offers nothing";
    // Writes a different number through each setter before any field is read back. If set_c4 wrote
    // into arrow, for example, arrow would hold 11 instead of its 8.
    uint32_t n = 1;
    for (const count_case& c : cases)
        (h->*c.set)(n++);
    n = 1;
    for (const count_case& c : cases)
        EXPECT_EQ(h->*c.field, n++);
    EXPECT_EQ(h->get_count(), 0u) << "the heap's own count is apart";
}
