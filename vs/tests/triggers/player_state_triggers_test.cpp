/*
 * Checks the player-state and multiplayer trigger blocks: how they list their pins, what they
 * start with, what survives a save, a load or a clone, and which outputs fire when game events
 * reach them. Saved data goes through keyed archives held in memory, so a block can be written,
 * read into another and compared without touching disk. The behaviour tests install hand-driven
 * replacements for the game's listener lists, entity positions and engine calls. A trigger finds
 * these through the installed pointers, so they must be in place before it starts and outlive its
 * stop or destruction. Outputs are linked to a sink block, and the tests judge a trigger by the
 * sink's hit counts.
 */
#include "vs/blocks/triggers/player_mp_triggers.h"
#include "vs/blocks/triggers/player_state_triggers.h"
#include "vs/blocks/triggers/dialog_input_triggers.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/null_engine_ops.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using list = std::vector<std::string>;

// Collects pin names in the order the block reports them, so comparing the result checks order as
// well as spelling.
list names_of(vs_block& b, bool outputs) {
    list out;
    // The lambda captures nothing so that it can serve as a plain callback; the list it fills
    // travels through the user pointer instead, which is why the same address is handed to either
    // enumeration.
    auto take = [](void* u, void*, const char* n) { static_cast<list*>(u)->push_back(n); };
    if (outputs)
        b.enumerate_outputs(take, &out);
    else
        b.enumerate_inputs(take, &out);
    return out;
}

// Returns the block's saved properties as a byte copy that outlives the archive and its storage.
// Two blocks can then be compared by comparing their vectors, which also catches a difference in a
// field the test does not name.
std::vector<uint8_t> props_of(vs_block& b) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    b.save_props(*w);
    // The writer is finished before the storage is measured and copied; the hand-written records
    // further down follow the same order.
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// Reads bytes such as props_of produces into an existing block. Besides checking for failure it
// expects nothing left over, so a field that is written but not read shows up here even when no
// test looks at its value. These are EXPECT checks, so the caller goes on after a failure.
void load(vs_block& b, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    b.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(r->bytes_left(0), 0u);
}

// One row of the pin table. It holds a factory instead of a block because gtest copies its
// parameters, and the test then builds a block of its own when it runs.
struct pins_case {
    const char* name;
    std::function<vs_block*()> make;
    list inputs, outputs;
};

// The returned function gives out a raw pointer whose ownership passes to the caller; the pin test
// puts it straight into a unique_ptr.
template <class T> std::function<vs_block*()> make() {
    return [] { return new T; };
}

// Input lists shared by many rows. Their order counts, because the names are compared as whole
// vectors.
const list checked{"activate", "deactivate", "check"};
const list plain{"activate", "deactivate"};

// The expected pins of each block, with inputs before outputs in a row. Names are compared
// exactly, including case: "gasmask" has "Target" where "heap" has "target". A renamed, added or
// moved pin therefore needs its row changed too.
std::vector<pins_case> pin_cases() {
    return {
        {"gasmask", make<trigger_gasmask>(), checked, {"Event", "Target", "Begin"}},
        {"nightvision", make<trigger_nightvision>(), checked, {"Event"}},
        {"input", make<trigger_input>(), checked, {"Begin", "End", "Target"}},
        {"milestone", make<trigger_milestone>(), checked, {"No Fire", "Is Fire"}},
        {"god_mode", make<trigger_god_mode>(), checked, {"God mode", "Normal mode"}},
        {"gasmask_clear", make<trigger_gasmask_clear>(), checked, {"Yes", "No"}},
        {"active_item", make<trigger_active_item>(), checked, {"Yes", "No"}},
        {"player_busy",
         make<trigger_player_busy>(),
         checked,
         {"busy!", "free!", "ui disabled", "ui enabled"}},
        {"weapon_taking", make<trigger_weapon_taking>(), checked, {"Weapons", "Fast Slot", "Ammo"}},
        {"is_fire", make<trigger_is_fire>(), plain, {"Event", "Target"}},
        {"in_flames", make<trigger_in_flames>(), plain, {"Event"}},
        {"charger", make<trigger_charger>(), checked, {"<= min", "> min", "<= max", "> max"}},
        {"torch", make<trigger_torch>(), checked, {"on", "off", "target"}},
        {"player_die", make<trigger_player_die>(), plain, {"Event", "Target"}},
        {"low_ammo", make<trigger_low_ammo>(), plain, {"Event"}},
        {"out_of_filters", make<trigger_out_of_filters>(), checked, {"Event"}},
        {"ammo_absent", make<trigger_ammo_absent>(), checked, {"Ammo absent", "Ammo present", "No weapon"}},
        {"money",
         make<trigger_money>(),
         checked,
         {"Bill out", "Spend out", "Money check ok", "Money check fail"}},
        {"change_difficult", make<trigger_change_difficult>(), {"check"}, {"Difficult changed"}},
        {"medkit", make<trigger_medkit>(), plain, {"Event"}},
        {"pneumo",
         make<trigger_pneumo>(),
         checked,
         {"Event", "Railgun", "Railgun Inside :)", "Railgun Outside :)", "Pneumo Hide"}},
        {"nightvision_added", make<trigger_nightvision_added>(), plain, {"Event"}},
        {"object_is_close", make<trigger_object_is_close>(), checked, {"object", "in", "out", "target"}},
        {"player_on_ai_map", make<trigger_player_on_ai_map>(), checked, {"Begin", "End"}},
        {"player_can_lean", make<trigger_player_can_lean>(), checked, {"can", "can not"}},
        {"players_state", make<trigger_players_state>(), plain, {"begin", "end"}},
        {"heap", make<trigger_heap>(), plain, {"Event", "target"}},
        {"ladder",
         make<trigger_ladder>(),
         checked,
         {"target", "player", "on ladder", "off ladder", "top exit", "bottom exit", "jump exit",
          "automoved"}},
        {"revive",
         make<trigger_revive>(),
         {"activate", "deactivate", "resurrect"},
         {"Event", "target", "Initiator"}},
        {"has_target",
         make<trigger_has_target>(),
         {"activate", "deactivate", "lock", "unlock"},
         {"appear", "lost", "target", "object"}},
        {"ammo_ready", make<trigger_ammo_ready>(), plain, {"Event", "Not Ready"}},
        {"filters_time_spend", make<trigger_filters_time_spend>(), plain, {"more"}},
        {"gold_saved", make<trigger_gold_saved>(), plain, {"more"}},
        {"gold_spend", make<trigger_gold_spend>(), plain, {"more"}},
        {"weapon_customize", make<trigger_weapon_customize>(), plain, {"signal"}},
        {"die_assist", make<trigger_die_assist>(), plain, {"Event", "target"}},
        {"avenger", make<trigger_mp_avenger>(), plain, {"Event", "target"}},
        {"base_used",
         make<trigger_base_used>(),
         plain,
         {"Event", "target", "base_a", "base_b", "base_c", "enemy", "ammo", "medkit"}},
        {"property_bit", make<trigger_property_bit>(), checked, {"target", "true", "false"}},
    };
}

// Adds nothing to the gtest base; it exists to tie the pin test to its parameter type.
class player_state_pins : public ::testing::TestWithParam<pins_case> {};

TEST_P(player_state_pins, listTheirPinsInTheStoredOrder) {
    // A fresh block is enough, since the expected lists describe a block with default properties.
    // Some lists change with the properties: the input trigger reports other outputs once
    // "allow_end" is off, as a later test shows.
    std::unique_ptr<vs_block> b(GetParam().make());
    EXPECT_EQ(names_of(*b, false), GetParam().inputs);
    EXPECT_EQ(names_of(*b, true), GetParam().outputs);
}

INSTANTIATE_TEST_SUITE_P(player_state_triggers, player_state_pins, ::testing::ValuesIn(pin_cases()),
                         [](const ::testing::TestParamInfo<pins_case>& i) {
                             // The row's name becomes part of the test's name. gtest accepts only
                             // letters, digits and underscores there and wants the names unique,
                             // so a new row must keep to that.
                             return std::string(i.param.name);
                         });

TEST(player_state_triggers, startWithTheirDefaults) {
    trigger_money money;
    EXPECT_EQ(money.bill_money, 100u);
    EXPECT_EQ(money.spend_money, 100u);
    trigger_object_is_close close;
    // The default is itself a squared value, so it stands for a distance of about 0.032. Exact
    // float comparison works here because no arithmetic happens between the literal and the check.
    EXPECT_EQ(close.distance_sq, 0.001f);
    trigger_gasmask mask;
    EXPECT_EQ(mask.trigger_on_wear, 1);
    trigger_input input;
    EXPECT_TRUE(input.allow_end);
    EXPECT_EQ(input.flags.signal_on_activate, 1);
    EXPECT_EQ(input.flags.check_on_activate, 1);
    trigger_out_of_filters filters;
    // All 32 bits set, the largest value the type can hold, so a comparison that treats it as an
    // ordinary small time would go wrong.
    EXPECT_EQ(filters.last_time, 0xFFFFFFFFu);
    trigger_heap heap;
    EXPECT_EQ(heap.mp_class_type, 255);
    trigger_change_difficult change;
    EXPECT_EQ(change.seen, -1);
}

TEST(player_state_triggers, theCloseObjectsDistanceIsHeldSquared) {
    trigger_object_is_close near, back;
    // The member holds the square while the archive holds the plain distance, so saving takes a
    // root and loading squares it again. 9 becomes 3 and then 9 with no rounding, which is why
    // exact equality can be asked for.
    near.distance_sq = 9.0f;
    const std::vector<uint8_t> bytes = props_of(near);
    load(back, bytes);
    EXPECT_EQ(back.distance_sq, 9.0f) << "\"distance\" 3 holds 9";
    // Saving the loaded block must give the same bytes again, so a load followed by a save changes
    // nothing in the record.
    EXPECT_EQ(props_of(back), bytes);
}

// One step of a measured object: its squared distance before and now, then the expected hits on
// the "in" and "out" outputs. A previous value of -1 means the object has not been measured yet,
// which no real square can be mistaken for.
struct crossing_case {
    float previous, now;
    int in, out;
};

class close_crossings : public ::testing::TestWithParam<crossing_case> {};

TEST_P(close_crossings, fireInOrOutAcrossTheSquaredDistance) {
    trigger_object_is_close t;
    t.distance_sq = 9.0f;
    vs_test::fan_block sink;
    t.event.push(&sink.in[0]);
    t.out.push(&sink.in[1]);
    // The trigger's state is not examined.
    t.deactivate();
    t.defer_unlink();
    // The crossing rule is called directly, with no clock, objects or player, so the two numbers
    // alone decide the outcome.
    t.crossing(GetParam().previous, GetParam().now);
    EXPECT_EQ(sink.hits[0], GetParam().in);
    EXPECT_EQ(sink.hits[1], GetParam().out);
}

// With a limit of 9, a value below it is inside and one above it outside. Exactly 9 is on neither
// side: arriving there fires nothing, whether from 4, from 16 or unmeasured, while leaving it
// fires towards the side entered, so 9 to 4 gives "in" and 9 to 16 gives "out". Moves within one
// side, such as 4 to 5, are silent.
INSTANTIATE_TEST_SUITE_P(player_state_triggers, close_crossings,
                         ::testing::Values(crossing_case{-1, 4, 1, 0}, crossing_case{16, 4, 1, 0},
                                           crossing_case{9, 4, 1, 0}, crossing_case{-1, 16, 0, 1},
                                           crossing_case{4, 16, 0, 1}, crossing_case{9, 16, 0, 1},
                                           crossing_case{4, 5, 0, 0}, crossing_case{16, 20, 0, 0},
                                           crossing_case{-1, 9, 0, 0}, crossing_case{4, 9, 0, 0},
                                           crossing_case{16, 9, 0, 0}));

TEST(player_state_triggers, theInputFlagsAreTheFourLowBitsAndPressedIsState) {
    const struct {
        uint8_t bits;
        uint8_t allow, network, check, signal;
    } cases[] = {
        {0x1, 1, 0, 0, 0}, {0x2, 0, 1, 0, 0}, {0x4, 0, 0, 1, 0}, {0x8, 0, 0, 0, 1}, {0xF0, 0, 0, 0, 0}};
    // Each of the first four rows turns on one flag alone, so two flags swapped in the record
    // would be noticed. The 0xF0 row turns all four off, which matters because check_on_activate
    // and signal_on_activate start at 1 in the receiving block: the load has to write the zeros
    // and not just the ones.
    for (const auto& c : cases) {
        trigger_input from, back;
        // Each flag is taken from its own bit: for 0x4, shifting right by two leaves 1 for
        // check_on_activate, while the other three expressions give 0.
        from.flags.allow_input = c.bits & 1;
        from.flags.network = (c.bits >> 1) & 1;
        from.flags.check_on_activate = (c.bits >> 2) & 1;
        from.flags.signal_on_activate = (c.bits >> 3) & 1;
        load(back, props_of(from));
        EXPECT_EQ(back.flags.allow_input, c.allow) << int(c.bits);
        EXPECT_EQ(back.flags.network, c.network) << int(c.bits);
        EXPECT_EQ(back.flags.check_on_activate, c.check) << int(c.bits);
        EXPECT_EQ(back.flags.signal_on_activate, c.signal) << int(c.bits);
    }
    // "_pressed" and "allow_end" ride in the saved game; the clone copies every flag byte.
    trigger_input pressed, restored;
    // Both values are moved away from what a new block holds, so finding them in the restored
    // block proves that they came through the archive.
    pressed.flags.pressed = 1;
    pressed.allow_end = false;
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    // This goes through save_state and load_state instead of the property calls used above.
    pressed.save_state(*w);
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    restored.load_state(*r);
    EXPECT_EQ(restored.flags.pressed, 1);
    EXPECT_FALSE(restored.allow_end);
    // The pin list follows the loaded value. With allow_end off the "End" output is gone and the
    // first output is called "Event" instead of "Begin", so the names have to be worked out from
    // the current setting.
    EXPECT_EQ(names_of(restored, true), (list{"Event", "Target"}));
    block_factory_of<trigger_input> f;
    // The factory's clone is owned by the caller, hence the unique_ptr. The cast back is valid
    // because the factory is the one for this same type.
    std::unique_ptr<vs_block> copy(f.clone(&pressed));
    EXPECT_EQ(static_cast<trigger_input*>(copy.get())->flags.pressed, 1);
}

TEST(player_state_triggers, isFireKeepsEveryWeaponsFlagsThroughFileAndClone) {
    trigger_is_fire from;
    for (uint32_t w = 0; w < trigger_is_fire::weapon_count; ++w) {
        // The two arrays get different patterns so that swapping or shifting them would be seen:
        // weapon 0 gets 0 and 1, weapon 2 gets 0 and 0, weapon 3 gets 1 and 1.
        from.arrays.primary.flags[w] = w % 2;
        from.arrays.secondary.flags[w] = w % 3 == 0;
    }
    from.enabled_shotgun = 1;
    trigger_is_fire back;
    load(back, props_of(from));
    block_factory_of<trigger_is_fire> f;
    // The clone is taken from the loaded block and not from the first one, so its flags have
    // passed through the file and the copy, and a loss in either step shows in the loop below.
    std::unique_ptr<vs_block> c(f.clone(&back));
    const trigger_is_fire& copy = *static_cast<trigger_is_fire*>(c.get());
    for (const trigger_is_fire* t : {static_cast<const trigger_is_fire*>(&back), &copy}) {
        EXPECT_EQ(std::memcmp(t->arrays.primary.flags, from.arrays.primary.flags, 25), 0);
        EXPECT_EQ(std::memcmp(t->arrays.secondary.flags, from.arrays.secondary.flags, 25), 0);
        EXPECT_EQ(t->arrays.primary.count, 25);
        EXPECT_EQ(t->enabled_shotgun, 1);
    }
    // A keyed record without the weapons' sections keeps the flags the block held.
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    uint16_t pos = 0;
    bool active = true, dynamite = true, launcher = false, shotgun = false;
    // A record written by hand: the position, the active state and the three extra switches are
    // there, but nothing about the weapons. The key names must match those the block reads.
    io(*w, "posx", pos);
    io(*w, "posy", pos);
    io(*w, "active", active);
    io(*w, "enabled_dynamite", dynamite);
    io(*w, "enabled_launcher", launcher);
    io(*w, "enabled_shotgun", shotgun);
    w->finish();
    trigger_is_fire kept;
    // Flag 3 is moved off its starting value before the load while flag 4 is left alone.
    // Afterwards 3 must still be 0, so missing sections do not bring the defaults back, and 4 must
    // still be 1, so they do not clear the arrays either.
    kept.arrays.primary.flags[3] = 0;
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    kept.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(kept.arrays.primary.flags[3], 0);
    EXPECT_EQ(kept.arrays.primary.flags[4], 1);
    // The record's "enabled_dynamite" is true, so this shows that the keys which are present were
    // applied although the weapon sections were absent.
    EXPECT_EQ(kept.enabled_dynamite, 1);
}

TEST(player_state_triggers, theDifficultyBlockClonesWithoutOwnerOrState) {
    trigger_change_difficult from;
    // 3 differs from the -1 a new block starts with, so the clone's value must have been copied.
    from.seen = 3;
    from.flag = 1;
    vs_test::fan_block sink;
    from.changed.push(&sink.in[0]);
    block_factory_of<trigger_change_difficult> f;
    std::unique_ptr<vs_block> c(f.clone(&from));
    auto& copy = *static_cast<trigger_change_difficult*>(c.get());
    EXPECT_EQ(copy.seen, 3);
    EXPECT_EQ(copy.flag, 1);
    EXPECT_EQ(copy.owner(), nullptr);
    // The clone keeps the outgoing link. This is an ASSERT, so the test stops here if the link is
    // missing.
    ASSERT_EQ(copy.changed.size(), 1u);
    // An input pin names the block it belongs to. In a clone it must name the clone, or a "check"
    // sent to the copy would act on the source block.
    EXPECT_EQ(copy.check_input.target(), &copy);
}

// The smallest object a weak_ref can refer to. The tests use it as an entity, and only its address
// and lifetime matter.
struct thing : ref_object {};

// The two relation callbacks give fixed and opposite answers, so the filter's result depends on
// the relation value and on whether both references name the same object.
bool friends(const weak_ref&, const weak_ref&) {
    return true;
}
bool enemies(const weak_ref&, const weak_ref&) {
    return false;
}

// Relation 0 passes whatever it is given, and 3 passes an object only against itself. 1 refuses
// the same object and passes the other one, 2 refuses both, 4 refuses the same object, and the
// out-of-range 7 still passes the other one.
TEST(player_mp_triggers, theRelationFilterAsksByValue) {
    ref_ptr<thing> a(new thing), b(new thing);
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    const struct {
        uint8_t relation;
        bool same, passes;
    } cases[] = {{0, true, true},  {0, false, true}, {1, true, false},  {2, true, false},  {3, true, true},
                 {4, true, false}, {1, false, true}, {2, false, false}, {3, false, false}, {7, false, true}};
    for (const auto& c : cases)
        EXPECT_EQ(relation_filter(ra, c.same ? ra : rb, c.relation, friends, enemies), c.passes)
            << int(c.relation) << (c.same ? " same" : " other");
}

TEST(player_mp_triggers, aTargetClonesSharingItsPropertyNameAndCurrentTarget) {
    ref_ptr<thing> seen(new thing);
    trigger_has_target from;
    from.ex_prop = str_shared("zoo_prop");
    // The reference, its valid mark and the time are set by hand, as if a target had already been
    // found, so the clone has a state worth copying.
    from.current.link.set_object(seen.get());
    from.current.valid = 1;
    from.time_mark = 1234;
    from.locked = true;
    block_factory_of<trigger_has_target> f;
    std::unique_ptr<vs_block> c(f.clone(&from));
    auto& copy = *static_cast<trigger_has_target*>(c.get());
    // Comparing two const char pointers with EXPECT_EQ compares addresses, not text. An equal
    // string stored a second time would fail here.
    EXPECT_EQ(copy.ex_prop.c_str(), from.ex_prop.c_str()) << "the same entry";
    // Both weak references must share one cell, not merely name the same object.
    EXPECT_EQ(copy.current.link.cell(), from.current.link.cell());
    EXPECT_EQ(copy.time_mark, 1234u);
    EXPECT_TRUE(copy.locked);
    EXPECT_EQ(copy.lock_input.target(), &copy);
    trigger_has_target fresh;
    EXPECT_EQ(fresh.time_mark, 0u);
    EXPECT_EQ(fresh.friend_relation, 2);
    // The awards answer their window query by kind.
    trigger_mp_avenger avenger;
    trigger_mp_payback payback;
    avenger.limit = 30;
    EXPECT_EQ(avenger.award_window(), 30u);
    // The payback block has a limit too, yet it answers 0 for its window where the avenger answers
    // its limit, so code that needs the window must ask award_window and not read limit.
    EXPECT_EQ(payback.limit, 5u);
    EXPECT_EQ(payback.award_window(), 0u);
    trigger_property_bit bit;
    EXPECT_EQ(bit.bit.prop_id, 0xFFFFFFFFu);
    EXPECT_EQ(bit.bit.idx, 255);
}

// The player's side of the revival and the kill awards: players with their revival lists and the
// session's slots (entity and connection serial).
struct player_sources final : vs_trigger_sources {
    // Entities that count as players. The revival list can be joined only for an address found
    // here.
    std::vector<const void*> players;
    // Keyed by the entity's address. Looking up an unknown address with the index operator creates
    // an empty list, so the tests can ask about any entity.
    std::map<const void*, std::vector<player_revive_listener*>> revival;
    struct slot {
        thing* player;
        uint8_t serial;
    };
    // A slot's number is its position in this vector. A null player stands for a slot nobody
    // occupies, which still has a serial.
    std::vector<slot> slots;
    // The member initializer runs before the constructor body, so it catches the sources in force
    // before this object takes their place. The destructor puts them back, which works for nested
    // scopes because locals are destroyed in reverse order.
    vs_trigger_sources* previous = vs_get_trigger_sources();
    player_sources() { vs_set_trigger_sources(this); }
    ~player_sources() { vs_set_trigger_sources(previous); }

    // These calls play no part in the tests here, so they do nothing or give the empty or refusing
    // answer.
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    // Refuses anyone who is not a player. It does not filter duplicates, on purpose for the tests:
    // a trigger that joins twice leaves two entries and the size checks see it.
    bool add_player_revive_listener(const weak_ref& e, player_revive_listener* l) override {
        const void* p = e.get<ref_counted>();
        if (std::find(players.begin(), players.end(), p) == players.end()) return false;
        revival[p].push_back(l);
        return true;
    }
    void remove_player_revive_listener(const weak_ref& e, player_revive_listener* l) override {
        std::erase(revival[e.get<ref_counted>()], l);
    }
    std::vector<vs_game_timer_listener*> timers;
    void add_game_timer_listener(vs_game_timer_listener* l) override { timers.push_back(l); }
    void remove_game_timer_listener(vs_game_timer_listener* l) override { std::erase(timers, l); }
    void frame() {
        // Walks a copy of the list, because a listener may add or remove itself while it is being
        // called, and that would invalidate the iterators of the real vector. The fire list is
        // walked the same way.
        for (vs_game_timer_listener* l : std::vector(timers))
            l->on_game_time(16);
    }
    std::vector<vs_input_listener*> inputs;
    std::vector<uint32_t> held; // the actions whose keys are down
    // Accepts every listener and, like the other lists, keeps duplicates visible.
    bool add_input_listener(vs_input_listener* l) override {
        inputs.push_back(l);
        return true;
    }
    void remove_input_listener(vs_input_listener* l) override { std::erase(inputs, l); }
    bool action_pressed(uint32_t a) override { return std::find(held.begin(), held.end(), a) != held.end(); }
    uint8_t ui_mode = 0;
    uint8_t hud_ui_mode() override { return ui_mode; }
    std::map<const void*, std::vector<vs_fire_listener*>> fires;
    bool add_fire_listener(const weak_ref& e, vs_fire_listener* l) override {
        // A dead reference is refused before its address is used as a key, so no list is made for
        // it.
        if (!e.is_alive()) return false;
        fires[e.get<ref_counted>()].push_back(l);
        return true;
    }
    void remove_fire_listener(const weak_ref& e, vs_fire_listener* l) override {
        std::erase(fires[e.get<ref_counted>()], l);
    }
    // The level's list tells each listener of the shooter whose masks the shot matches.
    void shoot(const void* shooter, const vs_shot& s) {
        for (vs_fire_listener* l : std::vector(fires[shooter]))
            if (l->fire_matches(s)) l->on_fire();
    }
    uint32_t player_slot_count() override { return uint32_t(slots.size()); }
    weak_ref player_slot_entity(uint32_t i, uint8_t& serial) override {
        weak_ref r;
        // The serial is reported even for a slot without a player, in which case the returned
        // reference is empty. Asking past the end throws from at(), so a caller has to check the
        // index against the slot count first.
        serial = slots.at(i).serial;
        if (slots[i].player) r.set_object(slots[i].player);
        return r;
    }
};

// The level's player and where each entity stands, moved by hand between frames.
struct placed final : vs_entities {
    weak_ref player;
    // Positions keyed by entity address. An entry must hold exactly three floats, since
    // position_of copies the whole vector into an array of three.
    std::map<const void*, std::vector<float>> at;
    vs_entities* previous = vs_get_entities();
    placed() { vs_set_entities(this); }
    ~placed() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    weak_ref level_player() override { return player; }
    std::vector<const void*> creatures;
    // Whatever is not listed as a creature is no character at all, which lets a test offer a plain
    // object as a target.
    character_kind character_of(const weak_ref& e) override {
        const void* p = e.get<ref_counted>();
        return std::find(creatures.begin(), creatures.end(), p) == creatures.end() ? character_kind::none
                                                                                   : character_kind::creature;
    }
    bool position_of(const weak_ref& e, float (&out)[3]) override {
        auto it = at.find(e.get<ref_counted>());
        // An entity without an entry has no position, and the output array is then left untouched.
        if (it == at.end()) return false;
        std::copy(it->second.begin(), it->second.end(), out);
        return true;
    }
};

// While on, the close-object trigger measures each linked object against the player every frame
// and fires only when one crosses the distance: an object first seen inside says "in", one first
// seen outside "out", then nothing until it crosses; switched off it measures nothing and forgets,
// and a dead trigger leaves the clock's list.
TEST(player_state_triggers, theCloseObjectTriggerFiresOnEachObjectsCrossingsFrameByFrame) {
    player_sources src;
    placed level;
    vs_test::call_lists lists;
    ref_ptr<thing> player(new thing), near(new thing), far(new thing), lost(new thing);
    level.player.set_object(player.get());
    // The limit will be 9. The near object stands 2 from the player, squared 4, so it is inside;
    // the far one stands 5 away, squared 25, so it is outside. The lost object gets no position at
    // all and must not add to either count.
    level.at[player.get()] = {1, 0, 1};
    level.at[near.get()] = {3, 0, 1};
    level.at[far.get()] = {1, 0, 6};
    vs_test::entity_ref_block names_near, names_far, names_lost;
    names_near.entity.set_object(near.get());
    names_far.entity.set_object(far.get());
    names_lost.entity.set_object(lost.get());
    vs_test::fan_block sink;
    {
        // The inner scope destroys the trigger while the sources and the sink are still alive, so
        // the clock's list can be looked at after its death.
        trigger_object_is_close t;
        t.distance_sq = 9.0f;
        t.object.push(&names_near.in);
        t.object.push(&names_far.in);
        t.object.push(&names_lost.in);
        t.event.push(&sink.in[0]);
        t.out.push(&sink.in[1]);
        t.start();
        // The second start must not join the clock again, which would measure each object twice
        // per frame.
        t.start();
        ASSERT_EQ(src.timers.size(), 1u);
        src.frame();
        EXPECT_EQ(sink.hits[0], 1) << "the near object was first seen inside";
        EXPECT_EQ(sink.hits[1], 1) << "the far object was first seen outside";
        src.frame();
        src.frame();
        EXPECT_EQ(sink.hits[0] + sink.hits[1], 2) << "standing still crosses nothing";
        // The near object moves to 4 from the player, squared 16 and outside; the far one moves to
        // 2, squared 4 and inside. One frame therefore gives one hit on each output.
        level.at[near.get()] = {1, 0, 5};
        level.at[far.get()] = {1, 0, 3};
        src.frame();
        EXPECT_EQ(sink.hits[0], 2) << "the far object came in";
        EXPECT_EQ(sink.hits[1], 2) << "the near object went out";
        // Only the player moves. Both objects are now 1 away: the near one was outside and comes
        // in, while the far one was already inside and stays silent, so "in" rises by one and not
        // by two.
        level.at[player.get()] = {1, 0, 4};
        src.frame();
        EXPECT_EQ(sink.hits[0], 3) << "the player walking up to an object brings it in";
        EXPECT_EQ(sink.hits[1], 2);
        lists.run(vs_call_lists::frame_list);
        t.deactivate();
        // The frame list is run after each switch and before the clock's list is examined, so work
        // that a switch leaves for that list has been done by then.
        lists.run(vs_call_lists::frame_list);
        EXPECT_TRUE(src.timers.empty());
        t.activate();
        lists.run(vs_call_lists::frame_list);
        ASSERT_EQ(src.timers.size(), 1u);
        src.frame();
        // Three hits so far, plus one for each of the two objects inside. Had the old distances
        // been kept, both would still count as inside and nothing would fire.
        EXPECT_EQ(sink.hits[0], 5) << "switched on again, both objects inside are new";
        EXPECT_EQ(sink.hits[1], 2);
    }
    EXPECT_TRUE(src.timers.empty()) << "a dead trigger left in the clock's list";
}

// A revive trigger sits in the revival list of each player it watches while on, never twice and
// never in a character's; the player's call fires "Event"; switching off or dying leaves the list.
TEST(player_mp_triggers, theReviveTriggerJoinsThePlayersItWatchesWhileOn) {
    player_sources src;
    ref_ptr<thing> player(new thing), npc(new thing);
    src.players.push_back(player.get());
    vs_test::entity_ref_block names_player, names_npc;
    names_player.entity.set_object(player.get());
    names_npc.entity.set_object(npc.get());
    // The reference stays good for the whole test, because a std::map does not move its elements
    // when the lookup for the other character inserts a new key.
    auto& list = src.revival[player.get()];
    vs_test::fan_block sink;
    {
        trigger_revive revive;
        revive.target.push(&names_player.in);
        revive.target.push(&names_npc.in);
        revive.event.push(&sink.in[0]);
        revive.start();
        revive.start();
        ASSERT_EQ(list.size(), 1u);
        // The list holds pointers to the listener base, whose address may differ from the
        // trigger's own, hence the cast before comparing.
        EXPECT_EQ(list[0], static_cast<player_revive_listener*>(&revive));
        EXPECT_TRUE(src.revival[npc.get()].empty());
        list[0]->on_revive();
        EXPECT_EQ(sink.hits[0], 1);
        revive.stop();
        EXPECT_TRUE(list.empty());
        // Started again so that the trigger is in the list when the scope ends; the check below
        // then proves that destruction alone removes it.
        revive.start();
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_TRUE(list.empty()) << "a dead trigger left in the player's list";
}

// The avenger's test of one kill of the history against an entity, as a table: the killer's id
// names a slot (low byte) and its connection serial (high byte).
TEST(player_mp_triggers, theAvengerCountsOnlyUnusedKillsOfTheSlotsCurrentConnection) {
    player_sources src;
    ref_ptr<thing> a(new thing), b(new thing);
    // Slot 0 holds the first entity with serial 1, slot 1 the second with serial 3, and slot 2 is
    // empty with serial 2. For example, 0x0301 splits into slot 1 and serial 3 and so means the
    // second entity, while 0x0200 finds slot 0 but not its serial.
    src.slots = {{a.get(), 1}, {b.get(), 3}, {nullptr, 2}};
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    struct kill_case {
        uint16_t killer;
        uint8_t used;
        bool by_a, by_b;
    } const cases[] = {
        {0x0100, 0, true, false},  // slot 0, its connection
        {0x0100, 1, false, false}, // an award used it already
        {0x0200, 0, false, false}, // slot 0 from an earlier or later connection
        {0x0301, 0, false, true},  // slot 1
        {0x0202, 0, false, false}, // a slot without a player
        {0x0103, 0, false, false}, // past the slots
        {0x01FF, 0, false, false},
    };
    for (const kill_case& c : cases) {
        kill_event e;
        e.killer = c.killer;
        e.used = c.used;
        // kill_by is called without a trigger, so it reads the slots through the installed
        // sources. The table's 0x0103 and 0x01FF name slots 3 and 255 out of three, which must be
        // turned down before the slot is fetched.
        EXPECT_EQ(trigger_mp_avenger::kill_by(ra, e), c.by_a)
            << std::hex << c.killer << " used " << int(c.used);
        EXPECT_EQ(trigger_mp_avenger::kill_by(rb, e), c.by_b)
            << std::hex << c.killer << " used " << int(c.used);
    }
    kill_event nobody;
    // The slot and serial agree here, and both the slot's entity and the one asked about are
    // empty. Two empty references must not count as a match.
    nobody.killer = 0x0202;
    EXPECT_FALSE(trigger_mp_avenger::kill_by(weak_ref(), nobody)) << "an empty slot matches no entity";
}

} // namespace

// The input trigger on "use" (35, which "rui" 67 also is) of the level's player: each press fires
// "Begin" once and its release "End"; another action or another entity's press is not its own and
// goes to the game; its own is swallowed unless "allow_input". Activation takes a key already held
// as pressed; "check" tells whether it is held now. Fired: "Begin", "End"; then what the events
// answered (1 swallowed).
TEST(player_state_triggers, theInputTriggerHearsItsActionOfItsPlayer) {
    // One reported input: value 1 is a press and 2 a release. The flag chooses whether it comes
    // from the level's player or from another entity.
    struct event {
        uint32_t action, value;
        bool other_entity;
    };
    struct row {
        const char* what;
        bool allow_input, held_at_start;
        std::vector<event> events;
        std::vector<int> fired;
        std::vector<int> swallowed;
    };
    // The first row repeats both the press and the release: each output fires once, yet all four
    // events are swallowed. In the last row the key is held at activation and then reported as
    // pressed, and "Begin" must still come to one hit in all.
    const row rows[] = {
        {"press and release",
         false,
         false,
         {{35, 1, false}, {35, 1, false}, {35, 2, false}, {35, 2, false}},
         {1, 1},
         {1, 1, 1, 1}},
        {"rui is use", false, false, {{67, 1, false}, {67, 2, false}}, {1, 1}, {1, 1}},
        {"allowed through", true, false, {{35, 1, false}, {35, 2, false}}, {1, 1}, {0, 0}},
        {"another action", false, false, {{36, 1, false}}, {0, 0}, {0}},
        {"another entity", false, false, {{35, 1, true}}, {0, 0}, {0}},
        {"held at the start", false, true, {{35, 1, false}, {35, 2, false}}, {1, 1}, {1, 1}},
    };
    for (const row& r : rows) {
        // The sources and the level are rebuilt for each row, so no listener or held key is
        // carried over.
        player_sources src;
        placed level;
        ref_ptr<thing> player(new thing), other(new thing);
        level.player.set_object(player.get());
        weak_ref player_ref, other_ref;
        player_ref.set_object(player.get());
        other_ref.set_object(other.get());
        if (r.held_at_start) src.held.push_back(35);
        vs_test::fan_block sink;
        trigger_input t;
        t.action = 35;
        t.flags.allow_input = r.allow_input;
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        t.activate(); // on already: only the held key is looked at
        t.start();
        ASSERT_EQ(src.inputs.size(), 1u) << r.what;
        std::vector<int> swallowed;
        // The events go through the listener the trigger registered, as the game would deliver
        // them, and the answers are gathered for comparison.
        for (const event& e : r.events)
            swallowed.push_back(
                src.inputs[0]->on_input(e.action, e.value, e.other_entity ? other_ref : player_ref, false));
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), r.fired) << r.what;
        EXPECT_EQ(swallowed, r.swallowed) << r.what;
        t.stop();
        EXPECT_TRUE(src.inputs.empty()) << r.what;
        t.event.reset();
        t.end.reset();
    }
    // The check: "Begin" while the key is held, else "End".
    player_sources src;
    placed level;
    vs_test::fan_block sink;
    trigger_input t;
    t.action = 35;
    t.event.push(&sink.in[0]);
    t.end.push(&sink.in[1]);
    // The trigger has not been started, so no input event could have reached it: the check asks
    // for the key's present state. The first call finds it up and fires "End", the second finds it
    // held and fires "Begin".
    t.on_check();
    src.held.push_back(35);
    t.on_check();
    EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), (std::vector<int>{1, 1}));
    t.event.reset();
    t.end.reset();
}

// The directional pad's input trigger listens like the input trigger but hears its action only
// while the HUD is in its menu mode (1): not outside it, nor in a dialog's mode (2).
TEST(player_state_triggers, thePadInputTriggerHearsItsActionOnlyInTheMenuMode) {
    for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        player_sources src;
        src.ui_mode = mode;
        placed level;
        ref_ptr<thing> player(new thing);
        level.player.set_object(player.get());
        weak_ref player_ref;
        player_ref.set_object(player.get());
        vs_test::fan_block sink;
        trigger_gamepad_input t;
        t.action = 95;
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        t.start();
        ASSERT_EQ(src.inputs.size(), 1u) << int(mode);
        const bool swallowed = src.inputs[0]->on_input(95, 1, player_ref, false);
        // The release follows in every mode, so an "End" without a heard "Begin" would be noticed
        // too.
        src.inputs[0]->on_input(95, 2, player_ref, false);
        const int heard = mode == 1 ? 1 : 0;
        EXPECT_EQ(sink.hits[0], heard) << int(mode);
        EXPECT_EQ(sink.hits[1], heard) << int(mode);
        // A press the trigger does not hear must be left to the game, so swallowing has to follow
        // the same condition as firing.
        EXPECT_EQ(swallowed, mode == 1) << int(mode);
        t.stop();
        t.event.reset();
        t.end.reset();
    }
}

// With "network" a press and a release of its own action go to the network game's event queue
// (the player's event, flagged on a press) and fire only when the queue hands them back; a value
// that is neither, and a game that keeps the event here, are handled at once. Fired: "Begin",
// "End" before and after the queue answers.
TEST(player_state_triggers, aNetworkedInputTriggerFiresWhenTheGamesQueueHandsThePressBack) {
    // Plays the network game's event queue. It records what was posted but does not call the
    // trigger back; the test does that itself, which separates posting from firing.
    struct queue final : null_engine_ops {
        bool takes = true;
        std::vector<int> posted;
        vs_block* block = nullptr;
        weak_ref player;
        bool post_block_event(vs_block& b, const weak_ref& p, bool flag) override {
            // A refusal tells the trigger to handle the event itself, and nothing is recorded.
            if (!takes) return false;
            block = &b;
            player = p;
            // Recorded with the same numbers as the input values, so a press and a release in
            // order read as 1, 2.
            posted.push_back(flag ? 1 : 2);
            return true;
        }
    };
    struct row {
        const char* what;
        bool network, takes;
        std::vector<int> posted, before;
    } rows[] = {
        {"offline handling", false, true, {}, {1, 1}},
        {"posted", true, true, {1, 2}, {0, 0}},
        {"the game keeps it here", true, false, {}, {1, 1}},
    };
    for (const row& r : rows) {
        player_sources src;
        placed level;
        ref_ptr<thing> player(new thing);
        level.player.set_object(player.get());
        weak_ref player_ref;
        player_ref.set_object(player.get());
        queue q;
        q.takes = r.takes;
        // The queue is local to the loop body, so the engine pointer has to be cleared again
        // before the iteration ends, or it would refer to a destroyed object.
        vs_set_engine_ops(&q);
        vs_test::fan_block sink;
        trigger_input t;
        t.action = 35;
        t.flags.network = r.network;
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        t.start();
        ASSERT_EQ(src.inputs.size(), 1u) << r.what;
        EXPECT_EQ(src.inputs[0]->on_input(35, 1, player_ref, false), 1) << r.what << ": swallowed as ever";
        // A value of 3 is neither a press nor a release. Sent while the key is down, it must not
        // be posted and must not end the press, so the counts are the same as without it.
        src.inputs[0]->on_input(35, 3, player_ref, false);
        src.inputs[0]->on_input(35, 2, player_ref, false);
        EXPECT_EQ(q.posted, r.posted) << r.what;
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), r.before) << r.what;
        if (!q.posted.empty()) {
            EXPECT_EQ(q.block, &t) << r.what;
            EXPECT_EQ(q.player.get(), player_ref.get()) << r.what;
            ASSERT_EQ(t.net_calls(), static_cast<vs_net_calls*>(&t));
            // The press is handed back twice to show that the once-per-press rule also holds on
            // this path: "Begin" fires for the first call alone, and the release then fires "End".
            t.net_calls()->net_entity_call(player_ref, true);
            t.net_calls()->net_entity_call(player_ref, true);
            t.net_calls()->net_entity_call(player_ref, false);
            EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), (std::vector<int>{1, 1}))
                << r.what << ": once per press when handed back";
        }
        vs_set_engine_ops(nullptr);
        t.stop();
        t.event.reset();
        t.end.reset();
    }
}

namespace {

// While on, the shot trigger listens to the first creature through "Target" (an object that is no
// creature is passed over), else to the level's player; it hears a shot when the weapon's bit is in
// the attack's mask, an under-barrel or thrown shot only by its own switch; off, it is in no list and
// its masks are clear.
struct shot_case {
    const char* text;
    // Filled by position in the table: the weapon's bit, then whether the shot is the second
    // attack, from the grenade tube, from the under-barrel shotgun, or a thrown explosive.
    vs_shot shot;
    int heard;
};

TEST(player_state_triggers, isFireHearsTheWatchedCreaturesShotsByItsWeaponMasks) {
    player_sources src;
    placed level;
    ref_ptr<thing> player(new thing), npc(new thing), crate(new thing);
    level.player.set_object(player.get());
    level.creatures = {player.get(), npc.get()};
    vs_test::entity_ref_block names_crate, names_npc;
    names_crate.entity.set_object(crate.get());
    names_npc.entity.set_object(npc.get());
    vs_test::fan_block sink;
    trigger_is_fire t, mine;
    // The weapon flags start switched on, so both triggers are cleared first; otherwise nearly any
    // weapon would be heard and the masks below would not match.
    for (trigger_is_fire* x : {&t, &mine})
        for (uint32_t w = 0; w < trigger_is_fire::weapon_count; ++w)
            x->arrays.primary.flags[w] = x->arrays.secondary.flags[w] = 0;
    t.arrays.primary.flags[8] = 1;   // "AK 74"
    t.arrays.secondary.flags[0] = 1; // "revolver"
    t.enabled_shotgun = 1;
    // The crate is linked first on purpose: taking simply the first target would join the wrong
    // list.
    t.target_out.push(&names_crate.in);
    t.target_out.push(&names_npc.in);
    t.event.push(&sink.in[0]);
    mine.event.push(&sink.in[1]);
    t.start();
    t.start();
    mine.start();
    ASSERT_EQ(src.fires[npc.get()].size(), 1u) << "joined once, the creature and not the crate";
    EXPECT_TRUE(src.fires[crate.get()].empty());
    ASSERT_EQ(src.fires[player.get()].size(), 1u) << "no target: the level's player";
    // Flag number n becomes bit n of its mask, so flag 8 gives 0x100, and flag 0 of the second
    // attack gives 0x1.
    EXPECT_EQ(t.fire_primary_mask(), 0x100u);
    EXPECT_EQ(t.fire_secondary_mask(), 0x1u);
    // The special shots ignore the weapon masks. The shotgun row uses weapon bit 0x2, which is in
    // neither mask, and is heard; the tube and thrown rows use 0x100, which is in the first mask,
    // and are not, because their own switches are off.
    const shot_case cases[] = {
        {"the rifle's own shot", {0x100, false, false, false, false}, 1},
        {"the silenced rifle is a weapon of its own", {0x200, false, false, false, false}, 0},
        {"the rifle's second attack", {0x100, true, false, false, false}, 0},
        {"the revolver's second attack", {0x1, true, false, false, false}, 1},
        {"the revolver's first", {0x1, false, false, false, false}, 0},
        {"the under-barrel shotgun, whatever the weapon", {0x2, false, false, true, false}, 1},
        {"the grenade tube is switched off", {0x100, false, true, false, false}, 0},
        {"a thrown explosive is switched off", {0x100, false, false, false, true}, 0},
        {"a weapon outside the table", {0, false, false, false, false}, 0},
    };
    for (const shot_case& c : cases) {
        // Hits add up over the table, so each row is judged by the difference it makes.
        const int before = sink.hits[0];
        src.shoot(npc.get(), c.shot);
        EXPECT_EQ(sink.hits[0] - before, c.heard) << c.text;
    }
    EXPECT_EQ(sink.hits[1], 0) << "the player's trigger hears none of the creature's shots";
    src.shoot(player.get(), {0x100, false, false, false, false});
    EXPECT_EQ(sink.hits[1], 0) << "all of its weapons are switched off";
    t.stop();
    EXPECT_TRUE(src.fires[npc.get()].empty());
    EXPECT_EQ(t.fire_primary_mask() | t.fire_secondary_mask(), 0u);
    src.shoot(npc.get(), {0x100, false, false, false, false});
    // Exactly the three rows expected to be heard: the rifle's own shot, the revolver's second
    // attack and the under-barrel shotgun.
    EXPECT_EQ(sink.hits[0], 3) << "off, it hears nothing";
    {
        // Without a target this one joins the player's list beside the other trigger, making two.
        // It is destroyed without a stop, so leaving the list falls to the destructor.
        trigger_is_fire gone;
        gone.start();
        EXPECT_EQ(src.fires[player.get()].size(), 2u);
    }
    EXPECT_EQ(src.fires[player.get()].size(), 1u) << "a destroyed trigger leaves the list";
    mine.stop();
}

} // namespace

// "check" of the change difficult block reads the console's "g_diff_start" as text: only a value
// of -2 (however written) fires; the variable keeps what the console last gave it.
TEST(player_state_triggers, theChangeDifficultBlockFiresWhileTheStartDifficultyReadsMinusTwo) {
    struct row {
        const char* line;
        int fired;
    };
    // -2.7 fires because the text is cut to the whole number -2; rounding would give -3. Text that
    // is no number, such as "easy", does not fire.
    const row rows[] = {
        {"g_diff_start -2", 1},   {"g_diff_start 0", 0},  {"g_diff_start 2", 0},
        {"g_diff_start -2.7", 1}, {"g_diff_start -1", 0}, {"g_diff_start easy", 0},
    };
    console* c = console::instance();
    // Copied into a string so that it can be put back after the rows have changed the variable.
    // The test on null is needed because a std::string cannot be built from a null pointer.
    const std::string before = c->status_of("g_diff_start") ? c->status_of("g_diff_start") : "";
    EXPECT_EQ(before, "-2") << "the start value before any configuration";
    for (const row& r : rows) {
        // The line is passed as an argument and not as the format, so a percent sign in a row
        // would not be interpreted.
        c->execute("%s", r.line);
        vs_test::fan_block sink;
        // A new trigger and sink for each row, so nothing an earlier check left behind can
        // influence the next.
        trigger_change_difficult t;
        t.changed.push(&sink.in[0]);
        t.on_check();
        EXPECT_EQ(sink.hits[0], r.fired) << r.line;
        t.changed.reset();
    }
    // The console is one shared instance, so the old value is restored; left at "easy", it would
    // also break the start-value check if the test ran again in the same process.
    c->execute("g_diff_start %s", before.c_str());
}
