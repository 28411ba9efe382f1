/*
 * Drives the two capture-zone blocks, trigger_zone_ctf and trigger_zone_hq, without an engine and
 * checks which outputs fire and in what order. capture_game puts itself in place of the global
 * trigger sources, entities and net properties, and records the steps, bits and listeners that the
 * blocks hand it. Tests wire output i of a block to input i of a pin_order, then feed entries,
 * leaves or headquarter callbacks straight to the block and compare the recorded numbers. The fake
 * has to be built before the block and destroyed after it, which declaring it first in each test
 * ensures.
 */
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/triggers/zone_triggers.h"
#include "vs/tests/vs_test_blocks.h"
#include "testing/log_recorder.h"
#include "vs/tests/null_engine_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct capture_thing : ref_object {};

// The reference does not keep its object alive, so the caller has to hold a ref_ptr for as long as
// the entity is meant to exist.
weak_ref capture_ref(capture_thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// A team game's players, its capture point and its zone, as the triggers see them.
struct capture_game final : vs_trigger_sources, vs_entities, vs_net_props {
    // Having an entry is what makes an entity a player, whatever the value. An entry of 0 is a
    // player of no side, while an entity without an entry has no slot at all.
    std::map<const void*, uint8_t> teams;
    std::map<const void*, int32_t> classes;
    // The one object accepted as a headquarter. While it is null nothing is accepted, not even an
    // empty reference, because is_headquarter tests for null before comparing.
    const void* hq = nullptr;
    const void* level_player_obj = nullptr;
    // Raw pointers to the subscribed blocks. Tests call hq_captured and hq_lost through entry 0,
    // so the events take the same way in as those of a real headquarter.
    std::vector<vs_hq_listener*> hq_listeners;
    // Each step asked of the headquarter together with the class number passed with it, in call
    // order.
    std::vector<std::pair<hq_step, int32_t>> steps;
    // Only the number of joins is kept. The zone's listener is dropped, which is why tests call
    // entity_entered and entity_left on the block themselves.
    int zone_joins = 0;
    uint32_t bits = 0;
    bool client = false;
    // The member initialisers run before the constructor body, so these three hold the earlier
    // globals by the time the body replaces them.
    vs_trigger_sources* previous_sources = vs_get_trigger_sources();
    vs_entities* previous_entities = vs_get_entities();
    vs_net_props* previous_props = vs_get_net_props();
    capture_game() {
        vs_set_trigger_sources(this);
        vs_set_entities(this);
        vs_set_net_props(this);
    }
    // Puts the earlier globals back, so that no pointer to this local object remains for the next
    // test.
    ~capture_game() {
        vs_set_trigger_sources(previous_sources);
        vs_set_entities(previous_entities);
        vs_set_net_props(previous_props);
    }

    uint8_t game_mode() override { return 1; }
    bool network_game() override { return true; }
    bool network_client() override { return client; }
    bool counts_for_teams(const weak_ref& e) override { return teams.count(e.get()) != 0; }
    // Returns 0 both for a missing entry and for a player of no side; counts_for_teams is the call
    // that tells the two apart.
    uint8_t team_of(const weak_ref& e) override {
        auto at = teams.find(e.get());
        return at == teams.end() ? 0 : at->second;
    }
    int32_t mp_class_of(const weak_ref& e) override {
        auto at = classes.find(e.get());
        return at == classes.end() ? -1 : at->second;
    }
    bool is_headquarter(const weak_ref& e) override { return e.get() && e.get() == hq; }
    // False tells the block that the entity is no headquarter, and nothing is stored then. The
    // refusal test relies on this answer.
    bool add_hq_listener(const weak_ref& e, vs_hq_listener* l) override {
        if (!is_headquarter(e)) return false;
        hq_listeners.push_back(l);
        return true;
    }
    void remove_hq_listener(const weak_ref&, vs_hq_listener* l) override { std::erase(hq_listeners, l); }
    void headquarter_step(const weak_ref& e, hq_step s, int32_t cls) override {
        if (is_headquarter(e)) steps.emplace_back(s, cls);
    }
    bool add_zone_listener(const weak_ref& zone, vs_zone_listener*) override {
        if (!zone.is_alive()) return false;
        ++zone_joins;
        return true;
    }

    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return true; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}

    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    weak_ref level_player() override {
        weak_ref r;
        // The pointer is stored as void, so the cast back is right only while the ref_object base
        // sits at the address of the object that was assigned.
        if (level_player_obj) r.set_object(static_cast<ref_object*>(const_cast<void*>(level_player_obj)));
        return r;
    }
    // Any entity is called "board", which is the name the refusal test looks for in the log line.
    str_shared name_of(const weak_ref&) override { return str_shared("board"); }

    bool owns_state() override { return !client; }
    uint32_t slot_count() override { return 0; }
    weak_ref slot_player(uint32_t) override { return {}; }
    uint8_t slot_team(uint32_t) override { return 0; }
    bool slot_dead(uint32_t) override { return false; }
    int32_t slot_value(uint32_t, uint32_t) override { return 0; }
    uint32_t slot_of(const weak_ref&) override { return no_slot; }
    void team_prop_add(uint8_t, uint32_t, int32_t) override {}
    // Keeps a bit mask of one property: team 0, property 1, the number the tests put in prop_id.
    // Setting index 4 turns on the value 16 and clearing it turns that off again. The index has to
    // stay below 32, the width of the mask.
    void team_prop_bit(uint8_t team, uint32_t prop, uint32_t idx, bool set) override {
        if (team != 0 || prop != 1) return;
        bits = set ? bits | (1u << idx) : bits & ~(1u << idx);
    }
};

// Records the order in which a trigger's outputs fire, by output number.
struct pin_order : vs_block {
    // Has to be at least capture_pins and hq_pins, because the wiring loops index in[] up to those
    // counts.
    static constexpr uint32_t count = 18;
    // Input i is bound to hit<i>, so the number a pin records is part of its function and no
    // argument has to travel through the delegate.
    delegate in[count];
    std::vector<uint32_t> fired;
    template <std::size_t... I> void bind(std::index_sequence<I...>) {
        ((in[I] = delegate(this, member_function<&pin_order::hit<I>>())), ...);
    }
    pin_order() { bind(std::make_index_sequence<count>()); }
    template <std::size_t I> void hit() { fired.push_back(uint32_t(I)); }
    void enumerate_inputs(pin_visitor, void*) override {}
    void enumerate_outputs(pin_visitor, void*) override {}
};

struct ctf_crossing {
    int who; // index into the players
    bool leave;
};

// One starting situation, the crossings to play from it and the expected results. The five numbers
// after the name go into zone_state, flag, flag_other, np_first and np_second. The expected fired
// list is the complete sequence, so an additional or reordered output fails the case.
struct ctf_case {
    const char* name;
    uint8_t state, flag, flag_other, red_inside, green_inside;
    std::vector<ctf_crossing> crossings;
    std::vector<uint32_t> fired;
    uint8_t state_after;
    std::vector<hq_step> steps;
    uint32_t bits;
};

class ctf_steps : public ::testing::TestWithParam<ctf_case> {};

// Players 0 and 1 red (class 2 and none), 2 and 3 green.
TEST_P(ctf_steps, firesTheCaptureEventsAndStepsTheHeadquarter) {
    const ctf_case& c = GetParam();
    capture_game game;
    // Owning pointers for the whole test: the references handed to the trigger are weak and would
    // go dead without them.
    ref_ptr<capture_thing> players[4] = {
        ref_ptr<capture_thing>(new capture_thing), ref_ptr<capture_thing>(new capture_thing),
        ref_ptr<capture_thing>(new capture_thing), ref_ptr<capture_thing>(new capture_thing)};
    ref_ptr<capture_thing> flag{new capture_thing}, zone{new capture_thing};
    for (int i = 0; i < 4; ++i)
        game.teams[players[i].get()] = i < 2 ? 1 : 2;
    // Player 0 alone has a class. For the other three mp_class_of returns -1.
    game.classes[players[0].get()] = 2;
    game.hq = flag.get();
    vs_test::entity_ref_block names_flag;
    names_flag.entity = capture_ref(flag.get());

    trigger_zone_ctf ctf;
    // Has to match the property number that team_prop_bit accepts, or game.bits would stay 0 in
    // all cases.
    ctf.prop_id = 1;
    ctf.target_hq.push(&names_flag.in);
    ctf.zone_link.link = capture_ref(zone.get());
    pin_order order;
    // Output i goes to input i, so the recorded numbers can be compared directly with the ev_
    // constants.
    for (uint32_t i = 0; i < trigger_zone_ctf::capture_pins; ++i)
        ctf.capture[i].push(&order.in[i]);
    ctf.start();
    // Starting must have subscribed to the flag named through target_hq. It is an ASSERT because
    // the rest of the case means little without that link.
    ASSERT_EQ(game.hq_listeners.size(), 1u);
    ctf.allow = true;
    // The situation is written into the fields after start(), so a case can begin in mid-capture
    // without replaying how it got there. The counts must already include players who will leave:
    // pausedGreenLeaves starts with one on each side, and its single crossing takes player 2 from
    // 1 to 0.
    ctf.zone_state = c.state;
    ctf.flag = c.flag;
    ctf.flag_other = c.flag_other;
    ctf.np_first = c.red_inside;
    ctf.np_second = c.green_inside;
    for (const ctf_crossing& x : c.crossings)
        x.leave ? ctf.entity_left(capture_ref(players[x.who].get()))
                : ctf.entity_entered(capture_ref(players[x.who].get()));
    EXPECT_EQ(order.fired, c.fired);
    EXPECT_EQ(int(ctf.zone_state), int(c.state_after));
    // The class numbers are left out here; a case states just the kinds of step and their order.
    std::vector<hq_step> steps;
    for (const auto& s : game.steps)
        steps.push_back(s.first);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(game.bits, c.bits);
    ctf.stop();
    EXPECT_TRUE(game.hq_listeners.empty());
}

using ev = uint32_t;
constexpr uint32_t bit(uint32_t n) {
    return 1u << n;
}

// In heldGreensOutnumber red has one player inside. The first green makes it 1 to 1 and fires
// nothing, the second makes it 1 to 2, and then red loosens, green captures and the flag runs
// back, with bits 3 and 10 set. The lambda at the end turns each case name into part of the test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    crossings, ctf_steps,
    ::testing::Values(
        // Neutral, one red enters: red captures, green loses, the flag runs forward.
        ctf_case{"neutralRedEnters",
                 0,
                 0,
                 0,
                 0,
                 0,
                 {{0, false}},
                 {ev(trigger_zone_ctf::ev_red_capturing), ev(trigger_zone_ctf::ev_green_loose),
                  ev(trigger_zone_ctf::ev_fwd)},
                 trigger_zone_ctf::capturing,
                 {hq_step::start_capture},
                 bit(4) | bit(9)},
        // Red capturing with one inside, a green enters: equal, paused.
        ctf_case{"capturingGreenEnters",
                 3,
                 1,
                 0,
                 1,
                 0,
                 {{2, false}},
                 {ev(trigger_zone_ctf::ev_pause)},
                 trigger_zone_ctf::paused,
                 {hq_step::stop},
                 bit(17)},
        // Held by red, one red inside, two greens enter: the first evens, the second takes over.
        ctf_case{"heldGreensOutnumber",
                 1,
                 1,
                 1,
                 1,
                 0,
                 {{2, false}, {3, false}},
                 {ev(trigger_zone_ctf::ev_red_loose), ev(trigger_zone_ctf::ev_green_capturing),
                  ev(trigger_zone_ctf::ev_bwd)},
                 trigger_zone_ctf::losing,
                 {hq_step::start_losing},
                 bit(3) | bit(10)},
        // Red capturing, a second red enters and leaves: boosted, then slowed.
        ctf_case{"capturingBoosts",
                 3,
                 1,
                 0,
                 1,
                 0,
                 {{1, false}, {1, true}},
                 {ev(trigger_zone_ctf::ev_acc), ev(trigger_zone_ctf::ev_decc)},
                 trigger_zone_ctf::capturing,
                 {hq_step::add_boost, hq_step::remove_boost},
                 0},
        // Paused at one each, the green leaves: red goes on capturing.
        ctf_case{"pausedGreenLeaves",
                 5,
                 1,
                 0,
                 1,
                 1,
                 {{2, true}},
                 {ev(trigger_zone_ctf::ev_fwd), ev(trigger_zone_ctf::ev_red_capturing),
                  ev(trigger_zone_ctf::ev_green_loose)},
                 trigger_zone_ctf::capturing,
                 {hq_step::start_capture},
                 bit(4) | bit(9)},
        // Held by red, red's last player leaves while green is inside: green takes over.
        ctf_case{"heldRedLeaves",
                 1,
                 1,
                 1,
                 1,
                 1,
                 {{0, true}},
                 {ev(trigger_zone_ctf::ev_red_loose), ev(trigger_zone_ctf::ev_green_capturing),
                  ev(trigger_zone_ctf::ev_bwd)},
                 trigger_zone_ctf::losing,
                 {hq_step::start_losing},
                 bit(3) | bit(10)}),
    [](const ::testing::TestParamInfo<ctf_case>& i) { return std::string(i.param.name); });

// Walks one trigger through three phases without any player crossing: the flag reaches the top for
// red, runs back to the start, and is then set for red by hand. The recorded outputs and steps are
// cleared between phases, but the bits are not.
TEST(capture_zone_triggers, theFlagUpIsRedsCaptureAndTheWayBackHandsItOn) {
    capture_game game;
    ref_ptr<capture_thing> flag{new capture_thing}, zone{new capture_thing};
    game.hq = flag.get();
    vs_test::entity_ref_block names_flag;
    names_flag.entity = capture_ref(flag.get());
    trigger_zone_ctf ctf;
    ctf.prop_id = 1;
    ctf.target_hq.push(&names_flag.in);
    ctf.zone_link.link = capture_ref(zone.get());
    pin_order order;
    for (uint32_t i = 0; i < trigger_zone_ctf::capture_pins; ++i)
        ctf.capture[i].push(&order.in[i]);
    ctf.start();
    ASSERT_EQ(game.hq_listeners.size(), 1u);
    // Red's capture is under way: flag 1 is the side the flag is running for, so the callback
    // below has to credit red.
    ctf.zone_state = trigger_zone_ctf::capturing;
    ctf.flag = 1;
    // Called through the registered listener and not on ctf, which also shows that the pointer
    // given to the headquarter is the one that reacts.
    game.hq_listeners[0]->hq_captured();
    EXPECT_EQ(order.fired,
              (std::vector<uint32_t>{trigger_zone_ctf::ev_red_captured, trigger_zone_ctf::ev_green_lost}));
    EXPECT_EQ(int(ctf.zone_state), int(trigger_zone_ctf::held_red));
    EXPECT_EQ(ctf.flag_other, 1);
    EXPECT_EQ(game.bits, bit(2) | bit(7) | bit(15) | bit(14));
    // Run back to the start, the point passes to green, capturing.
    order.fired.clear();
    game.steps.clear();
    game.hq_listeners[0]->hq_lost();
    EXPECT_EQ(order.fired,
              (std::vector<uint32_t>{trigger_zone_ctf::ev_neutral, trigger_zone_ctf::ev_fwd,
                                     trigger_zone_ctf::ev_green_capturing, trigger_zone_ctf::ev_red_loose}));
    // The two sides change roles: flag goes from 1 to 2 as green starts its capture, and
    // flag_other from 1 back to 0 because nobody holds the point any more.
    EXPECT_EQ(ctf.flag, 2);
    EXPECT_EQ(ctf.flag_other, 0);
    EXPECT_EQ(int(ctf.zone_state), int(trigger_zone_ctf::capturing));
    ASSERT_EQ(game.steps.size(), 1u);
    // Nobody has entered the zone in this test, and the class passed with the step is -1.
    EXPECT_EQ(game.steps[0], std::make_pair(hq_step::start_capture, -1));
    // "Set Red" puts the flag up for red at once.
    order.fired.clear();
    game.steps.clear();
    ctf.set_red();
    // The whole list is compared, so setting the flag by hand must report red's capture without a
    // loss for green.
    EXPECT_EQ(order.fired, (std::vector<uint32_t>{trigger_zone_ctf::ev_red_captured}));
    EXPECT_EQ(int(ctf.zone_state), int(trigger_zone_ctf::held_red));
    ASSERT_EQ(game.steps.size(), 1u);
    EXPECT_EQ(game.steps[0].first, hq_step::set_captured);
    // The mask has been collecting since the first phase, where bits 2, 7, 14 and 15 were on. Bits
    // 2 and 7 must have been cleared on the way here, while 14 and 15 are on.
    EXPECT_EQ(game.bits, bit(15) | bit(14));
}

TEST(capture_zone_triggers, aFlagThatIsNoHeadquarterIsRefusedAndTheZoneStillWatched) {
    // game.hq stays null throughout this test, so any entity linked as the flag is refused.
    capture_game game;
    ref_ptr<capture_thing> board{new capture_thing}, zone{new capture_thing};
    vs_test::entity_ref_block names_board;
    names_board.entity = capture_ref(board.get());
    // Has to exist before start(), which is where the refusal is logged.
    test_support::log_recorder log;
    trigger_zone_ctf ctf;
    ctf.target_hq.push(&names_board.in);
    ctf.zone_link.link = capture_ref(zone.get());
    ctf.start();
    EXPECT_TRUE(log.contains("!G [board] only 'headquarter' can be linked to ["));
    EXPECT_TRUE(game.hq_listeners.empty());
    // The refused flag must not stop the start half way: the zone is still joined, exactly once.
    EXPECT_EQ(game.zone_joins, 1);
    // A client leaves the capture to the host.
    ref_ptr<capture_thing> red{new capture_thing};
    game.teams[red.get()] = 1;
    // Turned on after start(), so the block has to ask for the role when the entry comes. The
    // entrant is a red player and allow is set, which leaves the client role as the reason why
    // nothing is counted.
    game.client = true;
    ctf.allow = true;
    ctf.entity_entered(capture_ref(red.get()));
    EXPECT_EQ(ctf.np_first, 0);
    EXPECT_EQ(int(ctf.zone_state), 0);
}

TEST(capture_zone_triggers, theHeadquartersAreaFallsToTheFirstSideInAndPassesToTheOther) {
    capture_game game;
    ref_ptr<capture_thing> red{new capture_thing}, green{new capture_thing}, green2{new capture_thing};
    game.teams[red.get()] = 1;
    game.teams[green.get()] = 2;
    game.teams[green2.get()] = 2;
    // Green is made the level's own player, and that is what brings the progress outputs into the
    // expected lists.
    game.level_player_obj = green.get();
    trigger_zone_hq hq;
    pin_order order;
    for (uint32_t i = 0; i < trigger_zone_hq::hq_pins; ++i)
        hq.pins[i].push(&order.in[i]);
    // The expected state and side are those after the crossing. hqt stays 2 in all six steps: even
    // when the last green has left and the state is back to 0, the side is remembered.
    struct step_case {
        capture_thing* who;
        bool leave;
        std::vector<uint32_t> fired;
        uint8_t state, hqt;
    } const steps[] = {
        // Green first, the level's player: green captures and the progress shows.
        {green.get(), false, {trigger_zone_hq::ev_green_capturing, trigger_zone_hq::ev_show}, 1, 2},
        // A second green boosts.
        {green2.get(), false, {trigger_zone_hq::ev_boost_up, trigger_zone_hq::ev_show}, 1, 2},
        // Red comes in: paused.
        {red.get(), false, {trigger_zone_hq::ev_paused}, 2, 2},
        // Red leaves again: resumed.
        {red.get(), true, {trigger_zone_hq::ev_resumed}, 1, 2},
        // Both greens leave; the last one's going ends the capture and hides the progress.
        {green2.get(), true, {trigger_zone_hq::ev_boost_down, trigger_zone_hq::ev_show}, 1, 2},
        {green.get(),
         true,
         {trigger_zone_hq::ev_green_leave, trigger_zone_hq::ev_hide, trigger_zone_hq::ev_hide},
         0,
         2},
    };
    // The steps share one block and build on each other, so their order matters. Inside, the
    // greens go 1, 2, 2, 2, 1, 0 and the red 0, 0, 1, 0, 0, 0. The record is cleared each time, so
    // a step answers for its own outputs alone.
    for (const step_case& s : steps) {
        order.fired.clear();
        s.leave ? hq.entity_left(capture_ref(s.who)) : hq.entity_entered(capture_ref(s.who));
        EXPECT_EQ(order.fired, s.fired) << (s.leave ? "leave" : "enter");
        EXPECT_EQ(int(hq.zone_state), int(s.state));
        EXPECT_EQ(int(hq.hq_type), int(s.hqt));
    }
    // Announced captured, green holds it and red may take it next; a second capture is a loss too.
    order.fired.clear();
    hq.captured();
    EXPECT_EQ(order.fired,
              (std::vector<uint32_t>{trigger_zone_hq::ev_green_captured, trigger_zone_hq::ev_hide}));
    // hq_type now holds two things: the captured mark and the side that may take the area next. It
    // was 2 for green, and green's capture turns it into the mark combined with 1 for red. That is
    // why the second capture below is red's and also reports green's loss.
    EXPECT_EQ(int(hq.hq_type), int(trigger_zone_hq::hqt_captured | 1));
    order.fired.clear();
    hq.captured();
    EXPECT_EQ(order.fired, (std::vector<uint32_t>{trigger_zone_hq::ev_red_captured,
                                                  trigger_zone_hq::ev_green_lost, trigger_zone_hq::ev_hide}));
    // Off: every filter back and the side forgotten.
    hq.filters = 2;
    hq.filters_left = 0;
    order.fired.clear();
    hq.deactivate();
    EXPECT_EQ(hq.filters_left, 2);
    EXPECT_EQ(hq.hq_type, 0);
    EXPECT_EQ(order.fired, (std::vector<uint32_t>{trigger_zone_hq::ev_hide}));
    hq.filter_dec();
    // The first decrement goes from 2 to 1 and adds nothing: the one entry is still the hide from
    // deactivate(). The second reaches 0 and fires the empty output.
    EXPECT_EQ(order.fired.size(), 1u);
    hq.filter_dec();
    EXPECT_EQ(order.fired.back(), trigger_zone_hq::ev_filter_empty);
}

} // namespace

namespace {

// Tests the counting function alone, with no block. It returns the entity's side and adjusts the
// matching counter that it is given by reference.
TEST(capture_zone_triggers, onlyLivePlayersOfASideAreCountedAndCountsNeverFallBelowNothing) {
    capture_game game;
    ref_ptr<capture_thing> red{new capture_thing}, none{new capture_thing}, npc{new capture_thing};
    game.teams[red.get()] = 1;
    game.teams[none.get()] = 0;
    weak_ref dead; // a link whose entity is gone
    {
        // The inner scope destroys the object while the map keeps its entry for team 2. The
        // expected answer of 0 therefore depends on the link being dead, not on the entity having
        // been without a side.
        ref_ptr<capture_thing> gone{new capture_thing};
        game.teams[gone.get()] = 2;
        dead = capture_ref(gone.get());
    }
    struct count_case {
        weak_ref who;
        bool leave;
        uint8_t team, red, green;
    } const cases[] = {
        {capture_ref(red.get()), true, 1, 0, 0},   // a leave before any entry stays at 0
        {capture_ref(red.get()), false, 1, 1, 0},  // counted
        {capture_ref(none.get()), false, 0, 1, 0}, // a player of no side
        {capture_ref(npc.get()), false, 0, 1, 0},  // no player slot
        {dead, false, 0, 1, 0},                    // an entrant already gone
        {capture_ref(red.get()), true, 1, 0, 0},
    };
    // Declared outside the loop, so the cases run on from each other and red goes 0, 1, 1, 1, 1,
    // 0. The first leave comes at 0, where a plain decrement of these 8-bit counters would wrap to
    // 255.
    uint8_t r = 0, g = 0;
    for (const count_case& c : cases) {
        // The side is returned even when the counter could not move: the first leave still answers
        // 1.
        EXPECT_EQ(int(zone_team_count(c.who, c.leave, r, g)), int(c.team));
        EXPECT_EQ(int(r), int(c.red));
        EXPECT_EQ(int(g), int(c.green));
    }
}

} // namespace

namespace {

// A host's session: replicated block calls are recorded and run when told.
struct call_host final : null_engine_ops {
    std::vector<vs_block*> calls;
    vs_engine_ops* previous = vs_get_engine_ops();
    call_host() { vs_set_engine_ops(this); }
    ~call_host() { vs_set_engine_ops(previous); }
    // Returning true reports the call as taken, yet nothing is run. The test decides when the call
    // arrives, which separates sending from acting on it.
    bool net_call(vs_block& b) override {
        calls.push_back(&b);
        return true;
    }
};

TEST(capture_zone_triggers, aHostsCaptureIsTheBlocksReplicatedCallAndAClientSendsNone) {
    capture_game game;
    call_host host;
    trigger_zone_hq hq;
    // Red is the side about to capture, as if it had been the first one in.
    hq.hq_type = 1;
    pin_order order;
    for (uint32_t i = 0; i < trigger_zone_hq::hq_pins; ++i)
        hq.pins[i].push(&order.in[i]);
    hq.captured();
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], &hq);
    EXPECT_TRUE(order.fired.empty()) << "nothing until the call comes back";
    ASSERT_NE(hq.net_calls(), nullptr);
    // Plays the part of the session delivering the call. In the area test, where no call_host is
    // installed, captured() fires its outputs at once.
    hq.net_calls()->net_call();
    EXPECT_EQ(order.fired,
              (std::vector<uint32_t>{trigger_zone_hq::ev_red_captured, trigger_zone_hq::ev_hide}));
    game.client = true;
    hq.captured();
    // The count is still 1 from the host's capture, so the client added no call of its own.
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST(capture_zone_triggers, aClientsAreaNeitherCountsNorCapturesAndOnlyHidesItsPlayersProgress) {
    capture_game game;
    game.client = true;
    ref_ptr<capture_thing> green{new capture_thing};
    game.teams[green.get()] = 2;
    // The entrant is the level's player, the one whose presence a client still tracks for itself.
    game.level_player_obj = green.get();
    trigger_zone_hq hq;
    pin_order order;
    for (uint32_t i = 0; i < trigger_zone_hq::hq_pins; ++i)
        hq.pins[i].push(&order.in[i]);
    hq.entity_entered(capture_ref(green.get()));
    EXPECT_TRUE(order.fired.empty());
    EXPECT_EQ(int(hq.zone_state), 0);
    EXPECT_EQ(int(hq.hq_type), 0);
    EXPECT_EQ(int(hq.np_second), 0);
    // Presence is noted in local_inside while np_second, the side's count, stays at 0. Leaving
    // then has something to undo, and the hide output fires although no progress was shown.
    EXPECT_EQ(int(hq.local_inside), 1);
    hq.entity_left(capture_ref(green.get()));
    EXPECT_EQ(order.fired, (std::vector<uint32_t>{trigger_zone_hq::ev_hide}));
    EXPECT_EQ(int(hq.local_inside), 0);
}

} // namespace
