// What the match's blocks do when they fire: the property triggers on a change of a watched value,
// the vote, the side checks, the team changes and the entity clone, over a small session of five
// slots whose teams and team values the tests set.
#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/actions/net_team_actions.h"
#include "vs/blocks/block_classes.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/navi_triggers.h"
#include "vs/blocks/triggers/net_triggers.h"
#include "testing/log_recorder.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/tests/null_engine_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Makes a block by its registered name, or gives null when no factory has that class id. The cast
// is unchecked, so T must be the class registered under `name`. Registration is repeated on each
// call, which lets any test run alone or in any order.
template <class T> std::unique_ptr<T> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}

// Records the names of the pins that fire into it, in order.
struct order_sink : vs_block {
    std::vector<std::string> fired;
    // An empty name marks an input as free, so the labels given to watch() must not be empty.
    std::string names[8];
    // Pins hold the addresses of these delegates, so a sink must stay where it is while pins are
    // linked to it.
    delegate in[8];
    // A pin passes no argument that tells which one fired. Each input is therefore bound to its
    // own instance of hit<I>, whose index picks the label.
    order_sink() { bind<0, 1, 2, 3, 4, 5, 6, 7>(); }
    template <int... I> void bind() {
        ((in[I] = delegate(this, member_function<&order_sink::hit<I>>())), ...);
    }
    template <int I> void hit() { fired.push_back(names[I]); }
    // Links the pin to the next input under its name.
    void watch(pin_output& pin, const std::string& name) {
        // Takes the first free input. There are eight, and a ninth pin would go unwatched without
        // a word, so a test keeps to eight pins per sink.
        for (uint32_t i = 0; i < 8; ++i)
            if (names[i].empty()) {
                names[i] = name;
                pin.push(&in[i]);
                return;
            }
    }
    // Hands over the record and leaves it empty, so each expectation covers just what fired since
    // the previous take().
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(fired);
        return out;
    }
};
using fired = std::vector<std::string>;

// Lists the pin names in enumeration order and keeps duplicates, which matters for a block that
// has two pins of the same name.
fired outputs_of(vs_block& b) {
    fired out;
    b.enumerate_outputs([](void* u, void*, const char* n) { static_cast<fired*>(u)->push_back(n); }, &out);
    return out;
}

struct thing : ref_object {};

// Five slots with live players; teams, team values and the current slot as a test sets them.
struct match_session final : vs_net_props {
    // These strong references keep all five objects alive for the whole test. A slot made dead
    // through `alive` loses its answer from slot_player, not its object.
    ref_ptr<thing> players[5] = {ref_ptr<thing>(new thing), ref_ptr<thing>(new thing),
                                 ref_ptr<thing>(new thing), ref_ptr<thing>(new thing),
                                 ref_ptr<thing>(new thing)};
    uint8_t teams[5] = {0, 0, 0, 0, 0};
    int32_t team_values[4] = {0, 0, 0, 0};
    // Slots numbered `alive` and above are dead: 3 leaves slots 0, 1 and 2. `current` is not
    // checked against the slot count, so a test can point it at a slot that does not exist.
    uint32_t alive = 5, current = 0;
    bool host = true;
    // Read before the constructor body installs this session, so the destructor can put the
    // earlier one back.
    vs_net_props* previous = vs_get_net_props();
    match_session() { vs_set_net_props(this); }
    ~match_session() { vs_set_net_props(previous); }
    // Fills from slot 0 on. The list may hold at most five teams, and a shorter one leaves the
    // remaining slots as they were.
    void set_teams(std::initializer_list<uint8_t> t) {
        uint32_t i = 0;
        for (uint8_t v : t)
            teams[i++] = v;
    }
    // Ignores `alive`, unlike slot_player, so a test can name a player whose slot counts as dead.
    weak_ref player(uint32_t i) {
        weak_ref r;
        r.set_object(players[i].get());
        return r;
    }
    bool owns_state() override { return host; }
    uint32_t slot_count() override { return 5; }
    weak_ref slot_player(uint32_t i) override { return i < alive ? player(i) : weak_ref(); }
    uint8_t slot_team(uint32_t i) override { return i < 5 ? teams[i] : 0; }
    bool slot_dead(uint32_t i) override { return i >= alive; }
    int32_t values[5] = {0, 0, 0, 0, 0};
    // The property id is ignored: whatever property is asked for, the slot answers with its one
    // value.
    int32_t slot_value(uint32_t i, uint32_t) override { return i < 5 ? values[i] : 0; }
    // Compares object addresses. An empty reference or an object outside the session matches none
    // of the players and gives no_slot.
    uint32_t slot_of(const weak_ref& e) override {
        for (uint32_t i = 0; i < 5; ++i)
            if (e.get() == static_cast<ref_object*>(players[i].get())) return i;
        return no_slot;
    }
    void team_prop_add(uint8_t, uint32_t, int32_t) override {}
    void team_prop_bit(uint8_t, uint32_t, uint32_t, bool) override {}
    int32_t team_value(uint8_t team, uint32_t) override { return team < 4 ? team_values[team] : 0; }
    uint32_t current_slot() override { return current; }
    str_shared slot_name(uint32_t i) override {
        static const char* const names[5] = {"ann", "bo", "cy", "di", "ed"};
        return i < 5 ? str_shared(names[i]) : str_shared();
    }
    uint32_t classes[5] = {0, 0, 0, 0, 0};
    // Leaves `out` untouched when the entity has no slot, so a caller must look at the result
    // before using it.
    bool player_mp_class(const weak_ref& e, uint32_t& out) override {
        const uint32_t slot = slot_of(e);
        if (slot == no_slot) return false;
        out = classes[slot];
        return true;
    }
    bool set_player_mp_class(const weak_ref& e, uint32_t c) override {
        const uint32_t slot = slot_of(e);
        if (slot == no_slot) return false;
        classes[slot] = c;
        return true;
    }
    std::vector<std::pair<uint32_t, bool>> readied;
    void make_ready(uint32_t slot, bool remove) override { readied.push_back({slot, remove}); }
    // Class c keeps its item of subtype s in property 10 c + s; subtype 3 has none. A class model
    // request is recorded as (class, subtype, item, slot) and makes `models` entities.
    uint32_t class_item_prop(uint32_t c, uint8_t s) override { return s == 3 ? 0xFFFFFFFFu : 10 * c + s; }
    std::vector<std::vector<uint32_t>> models_asked;
    uint32_t models = 1;
    uint32_t ui_clone(uint32_t c, uint8_t s, uint32_t item, const weak_ref& p) override {
        models_asked.push_back({c, s, item, slot_of(p)});
        return models;
    }
    // Reports false both for a slot out of range and for a team the slot already has; true means
    // that something changed.
    bool set_slot_team(uint32_t slot, uint8_t team) override {
        if (slot >= 5 || teams[slot] == team) return false;
        teams[slot] = team;
        return true;
    }
};

// A team-property trigger of red's value 0, on, with its four pins watched.
struct team_trigger {
    // Made by the member initializer, so the constructor body can set the trigger up and link its
    // pins at once.
    std::unique_ptr<trigger_net_team_prop> t = make<trigger_net_team_prop>("triggers/net/team_prop");
    order_sink sink;
    explicit team_trigger(int32_t threshold) {
        t->prop.prop_id = 0;
        t->prop.delta = threshold;
        t->team = 1;
        sink.watch(t->event, "more");
        sink.watch(t->equal, "equal");
        sink.watch(t->less, "less");
        sink.watch(t->divisible, "divisible");
    }
};

TEST(net_prop_trigger, aChangeFiresWhatTheValuesItSteppedThroughMetOnceEachInPinOrder) {
    struct change_case {
        int32_t threshold, from, to;
        fired expected;
    };
    // The values compared run from just after `from` up to and including `to`; equal ends stand
    // for that value alone. For 3 to 7 against 5 they are 4, 5, 6 and 7: 4 is less, 5 is equal and
    // divisible, 6 and 7 are more. For 4 to 10 the starting 4 is left out, so "less" stays silent.
    const change_case cases[] = {
        {5, 3, 7, {"more", "equal", "less", "divisible"}},
        {5, 7, 6, {"more"}},
        {5, 4, 10, {"more", "equal", "divisible"}},
        {5, 6, 6, {"more"}},
        {5, 9, 1, {"more", "equal", "less", "divisible"}},
        {0, 3, 7, {"more"}},
        {0, -2, 2, {"more", "equal", "less"}},
        {-3, -7, -2, {"more", "equal", "less", "divisible"}},
        {7, 8, 13, {"more"}},
        {7, 8, 14, {"more", "divisible"}},
        // The whole 32-bit range in one change answers at once.
        {5, INT32_MIN, INT32_MAX, {"more", "equal", "less", "divisible"}},
        {5, INT32_MAX, INT32_MAX - 1, {"more"}},
        // 0 is a multiple of nothing.
        {5, -1, 1, {"less"}},
        {5, -1, 5, {"equal", "less", "divisible"}},
        // The value alone, as "check" asks.
        {5, 0, 0, {"less"}},
        {5, 10, 10, {"more", "divisible"}},
    };
    match_session session;
    for (const change_case& c : cases) {
        // A new trigger and sink for each case, so nothing carries over from the one before.
        team_trigger tt(c.threshold);
        // The first argument is the team whose value changed, here the trigger's own team 1.
        tt.t->prop_changed(1, c.from, c.to);
        EXPECT_EQ(tt.sink.take(), c.expected) << c.threshold << ": " << c.from << " to " << c.to;
    }
}

TEST(net_prop_trigger, onlyItsTeamAndOnlyWhileOnIsCompared) {
    match_session session;
    team_trigger tt(5);
    // From 0 to 7 would fire all four pins if it were compared, so silence shows the team filter
    // at work.
    tt.t->prop_changed(2, 0, 7);
    EXPECT_TRUE(tt.sink.take().empty()) << "green's value";
    tt.t->deactivate();
    ASSERT_FALSE(tt.t->is_on());
    tt.t->prop_changed(1, 0, 7);
    EXPECT_TRUE(tt.sink.take().empty()) << "off";
    tt.t->activate();
    ASSERT_TRUE(tt.t->is_on());
    // on_check takes no change as input and reads the session's present value: 10 is more than 5
    // and a multiple of it.
    session.team_values[1] = 10;
    tt.t->on_check();
    EXPECT_EQ(tt.sink.take(), (fired{"more", "divisible"})) << "check compares red's value now";
}

TEST(net_vote, theThresholdComparisonPassesMoreAndFailsEqualAndLessEach) {
    struct vote_case {
        int32_t from, to;
        fired expected;
    };
    // With a threshold of 2, going from 3 to 1 passes 2 (equal) and 1 (less), hence two fails.
    // Going from 0 to 4 also passes 3 and 4, which together give one pass. Equal ends compare the
    // value alone, so 3 to 3 passes.
    const vote_case cases[] = {
        {2, 3, {"pass"}},
        {3, 2, {"not pass"}},
        {3, 1, {"not pass", "not pass"}},
        {0, 4, {"pass", "not pass", "not pass"}},
        {3, 3, {"pass"}},
        {INT32_MIN, INT32_MAX, {"pass", "not pass", "not pass"}},
    };
    match_session session;
    session.alive = 4; // 4 players times 0.66, cut: 2
    for (const vote_case& c : cases) {
        auto v = make<trigger_net_vote>("triggers/net/vote");
        v->team = 1;
        order_sink sink;
        sink.watch(v->event, "pass");
        // Both the equal and the less result leave through this one pin, which is why it can fire
        // twice for one change.
        sink.watch(v->equal, "not pass");
        v->prop_changed(1, c.from, c.to);
        EXPECT_EQ(sink.take(), c.expected) << c.from << " to " << c.to;
    }
}

TEST(net_check_prop_multi, aRiseFiresEveryValueItReachedAndAFallNone) {
    match_session session;
    auto m = make<trigger_net_check_prop_multi>("triggers/net/check_prop_multi");
    // Asserted because the lines below index `values`, which has no elements to reach if the
    // resize failed.
    ASSERT_TRUE(m->resize_values(2));
    m->values[0]->value = 5;
    m->values[1]->value = 10;
    m->prop.prop_id = 0;
    order_sink sink;
    sink.watch(m->values[0]->out, "5");
    sink.watch(m->values[1]->out, "10");
    // The first argument is the slot whose property changed. Without a linked target the trigger
    // follows no slot at all, though this rise reaches both values.
    m->prop_changed(0, 4, 10);
    EXPECT_TRUE(sink.take().empty()) << "no target, no player's changes";
    vs_test::entity_ref_block player;
    player.entity = session.player(2);
    m->target.push(&player.in);
    // Slot 0 changed while the target is the player of slot 2.
    m->prop_changed(0, 4, 10);
    EXPECT_TRUE(sink.take().empty()) << "another slot's change";
    // The end of the change counts and its start does not: 4 to 10 reaches both 5 and 10, while 5
    // to 9 further down reaches neither.
    m->prop_changed(2, 4, 10);
    EXPECT_EQ(sink.take(), (fired{"5", "10"}));
    m->prop_changed(2, 10, 4);
    EXPECT_TRUE(sink.take().empty());
    m->prop_changed(2, 5, 9);
    EXPECT_TRUE(sink.take().empty()) << "5 was where it started";
}

TEST(net_prop_bit_trigger, aChangedBitFiresItsNewStateAndABitPastTheValueNever) {
    match_session session;
    auto b = make<trigger_net_check_prop_bit>("triggers/net/check_prop_bit");
    b->bit.prop_id = 0;
    b->bit.idx = 3;
    vs_test::entity_ref_block player;
    player.entity = session.player(0);
    b->target.push(&player.in);
    order_sink sink;
    sink.watch(b->event, "true");
    sink.watch(b->false_out, "false");
    // Bit 3 has the weight 8. From 0 to 8 sets it and from 9 to 1 clears it; the step from 8 to 9
    // between them touches bit 0 alone and must stay silent.
    b->prop_changed(0, 0, 8);
    b->prop_changed(0, 8, 9);
    b->prop_changed(0, 9, 1);
    EXPECT_EQ(sink.take(), (fired{"true", "false"}));
    // The value has 32 bits, so bit 40 does not exist, and shifting a 32-bit value that far is
    // undefined in C++. The change to -1 sets all the bits there are and still must not fire.
    b->bit.idx = 40;
    b->prop_changed(0, 0, -1);
    EXPECT_TRUE(sink.take().empty());
}

TEST(net_check_teams, theSmallerSideIsOfferedTheBiggerWhileItLeadsByLessThanTheDelta) {
    match_session session;
    auto plain = make<action_check_teams>("actions/net/check_teams");
    auto ex = make<action_check_teams_ex>("actions/net/check_teams_ex");
    order_sink counts, sink;
    // The plain block's pins name the side to join, so with three reds against one green it fires
    // "green".
    counts.watch(plain->red, "red");
    counts.watch(plain->green, "green");
    counts.watch(plain->draw, "draw");
    sink.watch(ex->red, "red");
    sink.watch(ex->red_deny, "red deny");
    sink.watch(ex->red_already, "red already");
    sink.watch(ex->green, "green");
    sink.watch(ex->green_deny, "green deny");
    sink.watch(ex->green_already, "green already");
    struct sides_case {
        std::initializer_list<uint8_t> teams;
        fired plain, ex;
    };
    // The extended block answers for the bigger side first, then for the smaller. The delta keeps
    // its default: a lead of 1 still leaves the bigger side open, leads of 2 and 3 deny it. When
    // the sides are even both are open, and green is offered before red.
    const sides_case cases[] = {
        {{1, 1, 1, 2, 0}, {"green"}, {"red deny", "green"}},
        {{1, 1, 2, 0, 0}, {"green"}, {"red", "green"}},
        {{0, 0, 0, 3, 3}, {"draw"}, {"green", "red"}},
        {{2, 2, 2, 0, 0}, {"red"}, {"green deny", "red"}},
        {{1, 2, 0, 0, 0}, {"draw"}, {"green", "red"}},
    };
    for (const sides_case& c : cases) {
        session.set_teams(c.teams);
        plain->check();
        ex->check();
        EXPECT_EQ(counts.take(), c.plain);
        EXPECT_EQ(sink.take(), c.ex);
    }
    // The asking player's own side is "already" its, after the offers.
    vs_test::entity_ref_block asker;
    asker.entity = session.player(0);
    // Until now no target was linked, which is why none of the "already" pins fired in the table.
    ex->target.push(&asker.in);
    session.set_teams({1, 1, 2, 0, 0});
    ex->check();
    EXPECT_EQ(sink.take(), (fired{"red", "green", "red already"}));
    // Slot 0, the asker, moves to team 3. One red and one green are left, so the offers are those
    // of an even match and no "already" follows.
    session.set_teams({3, 1, 2, 0, 0});
    ex->check();
    EXPECT_EQ(sink.take(), (fired{"green", "red"})) << "a slot of team 3 is on neither side";
}

TEST(net_check_teams_prop, theHigherTeamValueWinsAndEqualValuesFireTheSecondDraw) {
    match_session session;
    auto by_value = make<action_check_teams_prop>("actions/net/check_teams_prop");
    order_sink values;
    values.watch(by_value->red, "red");
    values.watch(by_value->green, "green");
    // Both draw pins carry the name "draw", as the enumeration at the end shows, so the sink gives
    // them labels of its own to tell which one fires.
    values.watch(by_value->draw, "first draw");
    values.watch(by_value->own_draw, "second draw");
    // The values are compared as signed numbers: in the last pair -1 loses to 1, whereas read as
    // unsigned it would be the largest value and red would win.
    const int32_t pairs[][2] = {{0, 0}, {7, 0}, {7, 7}, {7, 9}, {-1, 1}};
    for (const auto& p : pairs) {
        session.team_values[1] = p[0];
        session.team_values[2] = p[1];
        by_value->check();
    }
    // The record is taken once after the loop, so it holds one pin for each of the five checks, in
    // the order of the pairs.
    EXPECT_EQ(values.take(), (fired{"second draw", "red", "second draw", "green", "green"}));
    EXPECT_EQ(outputs_of(*by_value), (fired{"red", "green", "draw", "draw"}));
}

TEST(net_team_changes, inverseTwiceRestoresAndTheCurrentPlayerIsTheSessionsCurrentSlot) {
    match_session session;
    session.set_teams({1, 2, 2, 0, 3});
    auto ch = make<action_change_teams>("actions/net/change_teams");
    order_sink ends;
    ends.watch(ch->on_end, "end");
    // Swaps teams 1 and 2 and puts a slot of another team on 0. Slot 4 goes from 3 to 0 and stays
    // there after the second swap; what is restored is the two sides.
    ch->inverse();
    EXPECT_EQ(std::vector<uint8_t>(session.teams, session.teams + 5), (std::vector<uint8_t>{2, 1, 1, 0, 0}));
    ch->inverse();
    EXPECT_EQ(std::vector<uint8_t>(session.teams, session.teams + 5), (std::vector<uint8_t>{1, 2, 2, 0, 0}));
    // The deal is random, so the loop checks what must hold after any shuffle instead of one
    // particular result.
    for (int i = 0; i < 8; ++i) {
        ch->shuffle();
        for (uint32_t k : {0u, 1u, 2u})
            EXPECT_TRUE(session.teams[k] == 1 || session.teams[k] == 2) << "a sided slot stays sided";
        EXPECT_EQ(session.teams[3], 0) << "a slot of no side is never dealt";
    }
    session.set_teams({2, 2, 0, 0, 0});
    // With no one on red the shuffle leaves the slots as they are, which makes an exact comparison
    // possible here.
    ch->shuffle();
    EXPECT_EQ(std::vector<uint8_t>(session.teams, session.teams + 5), (std::vector<uint8_t>{2, 2, 0, 0, 0}))
        << "no red side, no swap";
    // Two inversions, eight shuffles and the one that changed nothing: the end pin fires once per
    // call, whatever the outcome.
    EXPECT_EQ(ends.take().size(), 11u);

    auto set = make<action_change_team>("actions/net/change_team");
    // Makes the block act on the session's current slot, so neither this block nor the check below
    // needs a linked target.
    set->current_player = true;
    set->team = 2;
    auto check = make<action_check_team>("actions/net/check_team");
    check->current_player = true;
    order_sink sink;
    // The index into `team_out` is the team number.
    sink.watch(check->team_out[1], "red");
    sink.watch(check->team_out[2], "green");
    sink.watch(check->finish, "finish");
    session.set_teams({0, 0, 0, 0, 0});
    session.current = 3;
    set->on_activate();
    check->on_activate();
    EXPECT_EQ(session.teams[3], 2);
    EXPECT_EQ(sink.take(), (fired{"green", "finish"}));
    // The session reports team 0 for a slot out of range, so the silent "finish" shows that the
    // block recognises a missing slot and does not take it for a player without a side.
    session.current = 7;
    check->on_activate();
    EXPECT_TRUE(sink.take().empty()) << "no such slot, nothing";
    session.current = 3;
    session.host = false;
    set->team = 1;
    // The slot exists and the new team differs, so the session itself would accept the change;
    // being no host is what stops the block.
    set->on_activate();
    EXPECT_EQ(session.teams[3], 2) << "a client changes no team";
}

// The game's spawner as the clone sees it: every request is recorded and accepted.
struct recording_spawner final : null_engine_ops {
    vs_engine_ops* previous = vs_get_engine_ops();
    std::vector<std::pair<const void*, const void*>> asked;
    recording_spawner() { vs_set_engine_ops(this); }
    ~recording_spawner() { vs_set_engine_ops(previous); }
    bool clone_entity(const weak_ref& source, const weak_ref& anchor, vs_block&) override {
        asked.push_back({source.get(), anchor.get()});
        return true;
    }
    std::vector<const void*> viewed;
    std::vector<vs_block*> released;
    bool view_from(const weak_ref&, const weak_ref& camera, vs_block*) override {
        viewed.push_back(camera.get());
        return true;
    }
    void release_view(vs_block* b) override { released.push_back(b); }
};

TEST(action_clone, asksOneCopyPerCountFailsEachWithoutASourceAndTakesTheRootOfEachCopyMade) {
    match_session session;
    recording_spawner spawner;
    auto c = make<action_clone>("actions/engine/clone");
    c->count = 3;
    order_sink sink;
    sink.watch(c->ok, "ok");
    sink.watch(c->fail, "fail");
    vs_test::entity_ref_block at;
    at.entity = session.player(4);
    c->pos.push(&at.in);
    // The anchor is linked but no source is, so each of the three requested copies fails on its
    // own and the engine is not asked.
    c->clone_now();
    EXPECT_EQ(sink.take(), (fired{"fail", "fail", "fail"})) << "no \"src\" and no \"source\"";
    EXPECT_TRUE(spawner.asked.empty());

    vs_test::entity_ref_block from;
    from.entity = session.player(0);
    c->src.push(&from.in);
    c->clone_now();
    ASSERT_EQ(spawner.asked.size(), 3u);
    for (const auto& a : spawner.asked) {
        EXPECT_EQ(a.first, static_cast<const void*>(session.players[0].get()));
        EXPECT_EQ(a.second, static_cast<const void*>(session.players[4].get()));
    }
    EXPECT_TRUE(sink.take().empty()) << "nothing until a copy exists";
    u_vector<weak_ref> templates, clones;
    // Reports a single request: two entities came into being, and the first in the list is the
    // root of the copy.
    templates.push_back(session.player(0));
    clones.push_back(session.player(1));
    clones.push_back(session.player(2));
    // Takes the place of the entity service until the end of the test and writes down which entity
    // got which label.
    struct labels final : vs_entities {
        std::vector<std::pair<const ref_counted*, std::string>> given;
        vs_entities* previous = vs_get_entities();
        labels() { vs_set_entities(this); }
        ~labels() { vs_set_entities(previous); }
        vs_owner* owner(uint16_t) override { return nullptr; }
        bool refused(uint16_t) override { return false; }
        bool add_label(const weak_ref& e, const str_shared& label) override {
            given.emplace_back(e.get(), label.c_str());
            return true;
        }
    } tagged;
    // Plays the game's report that a copy exists. One report gives one "ok", although three copies
    // were asked for.
    c->net_calls()->net_clone_done(templates, clones);
    EXPECT_EQ(sink.take(), fired{"ok"});
    EXPECT_EQ(c->entity_at(0).get(), static_cast<ref_object*>(session.players[1].get()))
        << "the root, cloned first";
    EXPECT_TRUE(tagged.given.empty()) << "no tag, no label";
    c->tag = str_shared("copies");
    // A fresh request made with the tag set. The report that follows has two entities again, but
    // the tag goes to the first alone.
    c->clone_now();
    c->net_calls()->net_clone_done(templates, clones);
    const std::vector<std::pair<const ref_counted*, std::string>> root_tagged{
        {session.player(1).get(), "copies"}};
    EXPECT_EQ(tagged.given, root_tagged) << "the root alone carries the tag";
    EXPECT_EQ(sink.take(), fired{"ok"});
    // Six copies have been asked for and two reported, so requests are still open when the block
    // stops. A report arriving afterwards must not fire its pins.
    c->stop();
    c->net_calls()->net_clone_done(templates, clones);
    EXPECT_TRUE(sink.take().empty()) << "an unlinked block withdrew the copies it still waited for";
}

} // namespace

namespace {

// The session's team-size list as the trigger sees it.
struct size_lists final : vs_trigger_sources {
    std::vector<net_team_size_listener*> sizes;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    size_lists() { vs_set_trigger_sources(this); }
    ~size_lists() { vs_set_trigger_sources(previous); }
    // Appends without looking for duplicates, so a trigger that joined twice would show up twice.
    void add_team_size_listener(net_team_size_listener* l) override { sizes.push_back(l); }
    std::vector<player_notice_listener*> notices;
    bool add_player_notice_listener(const weak_ref& e, vs_player_notice, player_notice_listener* l) override {
        // An empty reference is refused, so a trigger cannot count on a listing for every linked
        // target.
        if (!e.is_alive()) return false;
        notices.push_back(l);
        return true;
    }
    void remove_player_notice_listener(const weak_ref&, vs_player_notice,
                                       player_notice_listener* l) override {
        // Takes out one entry per call and does not look at the entity. A trigger listed for two
        // players has to leave twice before the list is empty.
        auto at = std::find(notices.begin(), notices.end(), l);
        if (at != notices.end()) notices.erase(at);
    }
    std::vector<kill_listener*> kills;
    void add_kill_listener(kill_listener* l) override { kills.push_back(l); }
    void remove_kill_listener(kill_listener* l) override {
        auto at = std::find(kills.begin(), kills.end(), l);
        if (at != kills.end()) kills.erase(at);
    }
    // The kill history's players: the match session's, all of serial 0.
    match_session* session = nullptr;
    uint32_t player_slot_count() override { return session ? 5u : 0u; }
    // Slots and entities come from the match session, so slot numbers here agree with those of the
    // teams and the kill records.
    weak_ref player_slot_entity(uint32_t slot, uint8_t& serial) override {
        serial = 0;
        return session ? session->player(slot) : weak_ref();
    }
    // Drops all entries of the listener in one call, unlike the two lists above.
    void remove_team_size_listener(net_team_size_listener* l) override { std::erase(sizes, l); }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    void add_player_prop_listener(net_prop_listener*) override {}
    void remove_player_prop_listener(net_prop_listener*) override {}
    void add_team_prop_listener(net_prop_listener*) override {}
    void remove_team_prop_listener(net_prop_listener*) override {}
};

TEST(net_team_size, listedWhileOnItComparesItsTeamsCountChangesAndCheckCountsNow) {
    match_session session;
    size_lists lists;
    auto t = make<trigger_net_team_size>("triggers/net/team_size");
    t->team = 1;
    t->delta = 2;
    order_sink sink;
    sink.watch(t->event, "more");
    sink.watch(t->equal, "equal");
    sink.watch(t->less, "less");
    sink.watch(t->divisible, "divisible");
    t->start();
    t->start();
    ASSERT_EQ(lists.sizes, std::vector<net_team_size_listener*>{t.get()}) << "listed once";
    t->team_size_changed(2, 0, 4);
    EXPECT_TRUE(sink.take().empty()) << "green's count";
    // With a delta of 2, growing from 1 to 3 passes 2, which is equal and divisible, and 3, which
    // is more. The starting 1 is left out, so "less" does not fire.
    t->team_size_changed(1, 1, 3);
    EXPECT_EQ(sink.take(), (fired{"more", "equal", "divisible"}));
    // One slot is left on team 1, and on_check counts the slots itself, so the 3 reported before
    // plays no part: 1 is less than 2.
    session.set_teams({1, 0, 0, 2, 2});
    t->on_check();
    EXPECT_EQ(sink.take(), fired{"less"});
    t->stop();
    EXPECT_TRUE(lists.sizes.empty());
    t->start();
    // Destroys the trigger while it is still listed; without leaving, its address would remain in
    // the list after its end.
    t.reset();
    EXPECT_TRUE(lists.sizes.empty()) << "a trigger that goes leaves the list";
}

} // namespace

namespace {

// Four cameras on players 1 to 4 of the session, watched by player 0.
struct camera_rig {
    // The session and the recording engine stand before the block, so they are installed before it
    // is made and still there when it is destroyed.
    match_session session;
    recording_spawner views;
    std::unique_ptr<spectator_cameras> c = make<spectator_cameras>("triggers/game/spectator cameras");
    vs_test::entity_ref_block watcher, objects[4];
    explicit camera_rig(bool with_objects = true) {
        c->resize_cameras(4);
        watcher.entity = session.player(0);
        c->target.push(&watcher.in);
        for (uint32_t i = 0; i < 4; ++i) {
            // Without objects the cameras are still linked, but to blocks with an empty entity,
            // which is a different case from an unlinked pin.
            if (with_objects) objects[i].entity = session.player(i + 1);
            c->cameras[i]->camera_out.push(&objects[i].in);
        }
    }
    // The cameras viewed since the last look, by number.
    std::vector<int> take() {
        // Turns the recorded addresses back into camera numbers. Camera i looks from player i + 1,
        // because player 0 is the watcher.
        std::vector<int> out;
        for (const void* v : views.viewed)
            for (int i = 0; i < 4; ++i)
                if (v == static_cast<const void*>(session.players[i + 1].get())) out.push_back(i);
        views.viewed.clear();
        return out;
    }
};

TEST(spectator_cameras, theStepsSkipCamerasOffOrWithoutAnObjectAndWrapBothWays) {
    camera_rig rig;
    rig.c->next_camera();
    EXPECT_TRUE(rig.take().empty()) << "not listening before activate";
    // Camera 2 is switched off before activation, so the setting has to hold once the block starts
    // listening.
    rig.c->set_camera_off(2, true);
    rig.c->current_object = 1;
    rig.c->activate();
    EXPECT_EQ(rig.take(), std::vector<int>{1});
    rig.c->next_camera();
    EXPECT_EQ(rig.take(), std::vector<int>{3}) << "2 is off";
    rig.c->make_current(0);
    EXPECT_TRUE(rig.take().empty()) << "made current without a view change";
    // Shows that make_current did move the position although no view changed: one step back from 0
    // wraps round to 3.
    rig.c->prev_camera();
    EXPECT_EQ(rig.take(), std::vector<int>{3}) << "from 0 back round to 3";
    // Camera 3 is the current one. The search for a successor goes forward and wraps to 0, the
    // first camera that is on.
    rig.c->set_camera_off(3, true);
    EXPECT_EQ(rig.take(), std::vector<int>{0}) << "the current camera turned off moves on";
    // Cameras 2 and 3 are both off now, so stepping on from 2 passes over 3 and wraps to 0.
    rig.c->make_current(2);
    EXPECT_EQ(rig.take(), std::vector<int>{0}) << "an off camera made current steps on";
    rig.c->stop();
    EXPECT_EQ(rig.views.released, std::vector<vs_block*>{rig.c.get()}) << "unlinking gives the view back";
}

TEST(spectator_cameras, withoutObjectsOrCamerasNothingIsViewed) {
    test_support::log_recorder log;
    // All four cameras lack an object, so each search has to end after a full round instead of
    // looking for a usable camera forever.
    camera_rig rig(false);
    rig.c->activate();
    rig.c->next_camera();
    rig.c->prev_camera();
    EXPECT_TRUE(rig.take().empty());
    // This block is given no cameras at all, so stepping has nothing to wrap around in.
    auto none = make<spectator_cameras>("triggers/game/spectator cameras");
    none->activate();
    none->next_camera();
    EXPECT_TRUE(rig.take().empty());
    // A current camera whose object is gone says so and views nothing.
    camera_rig gone;
    // The reference is emptied after the pin was linked and the block still notices, so the object
    // is looked up at activation and not remembered from the linking.
    gone.objects[2].entity = weak_ref();
    gone.c->current_object = 2;
    gone.c->activate();
    EXPECT_TRUE(gone.take().empty());
    EXPECT_TRUE(log.has_line("!Failed to select camera on pin [2]. No object."));
    // The failed selection left camera 2 current, and the step goes on from there to 3.
    gone.c->next_camera();
    EXPECT_EQ(gone.take(), std::vector<int>{3});
}

TEST(coop_person_trigger, activateChoosesTheFirstLiveUnlockedPerson) {
    match_session session;
    auto t = make<coop_person_trigger>("triggers/game/coop person trigger");
    t->persons[0].locked = 1;
    t->persons[1].locked = 1;
    // Person 1 has a live object but is locked, so being alive is not enough to be chosen. Persons
    // 2 and 3 both qualify, and the lower index wins.
    t->persons[1].object_link.set(session.players[1].get());
    t->persons[2].object_link.set(session.players[2].get());
    t->persons[3].object_link.set(session.players[3].get());
    t->activate();
    EXPECT_EQ(t->current_object, 2);
    EXPECT_TRUE(t->listening);
    order_sink sink;
    sink.watch(t->deactivated, "Deactivated");
    t->deactivate();
    EXPECT_EQ(sink.take(), fired{"Deactivated"});
    EXPECT_FALSE(t->listening);
}

} // namespace

namespace {

// A kill award linked to two players, in a match whose history the test writes.
template <class T> struct award_rig {
    // The session and the lists come before the trigger, so its destructor can still take it out
    // of them.
    match_session session;
    size_lists lists;
    std::unique_ptr<T> t;
    vs_test::entity_ref_block first, second;
    order_sink sink;
    u_vector<kill_event> history;
    u_vector<kill_pair> pairs;
    explicit award_rig(const char* name) : t(make<T>(name)) {
        lists.session = &session;
        // The two linked targets are the players of slots 0 and 1. Kills by any other slot come
        // from someone who is no target.
        first.entity = session.player(0);
        second.entity = session.player(1);
        t->target.push(&first.in);
        t->target.push(&second.in);
        sink.watch(t->event, "Event");
    }
    // Calls the trigger directly with the rig's own history and pairs. Neither is updated here, so
    // a test writes the counts and records a kill is judged by beforehand.
    void kill(uint32_t killer, uint32_t victim) {
        t->on_kill(session.player(killer), session.player(victim), nullptr, history, pairs);
    }
    kill_pair& pair(uint16_t killer, uint16_t victim, uint16_t a, uint16_t b) {
        kill_pair p;
        p.killer = killer;
        p.victim = victim;
        p.counters[0] = a;
        p.counters[1] = b;
        // The reference points into `pairs`, so it holds until another pair is added and the
        // storage may move. The tests add one pair per rig.
        return *pairs.push_back(p);
    }
};

TEST(mp_kill_awards, eachTargetListsTheTriggerOnceAndEveryListingGoesWithIt) {
    award_rig<trigger_mp_nemesis> rig("triggers/net/mp/nemesis");
    rig.t->start();
    EXPECT_EQ(rig.lists.kills.size(), 2u) << "once per target entity";
    // The pin no longer leads to the first player. The two listings must still both be taken back,
    // so the trigger cannot rely on asking its targets again when it stops.
    rig.first.entity = weak_ref();
    rig.t->stop();
    EXPECT_TRUE(rig.lists.kills.empty()) << "a target gone by the unlink still leaves";
    // Started anew with one target empty, then destroyed without a stop, which has to clear the
    // list just the same.
    rig.t->start();
    rig.t.reset();
    EXPECT_TRUE(rig.lists.kills.empty());
}

TEST(mp_kill_awards, nemesisAndPaybackCountTheirPairAndStartAgain) {
    award_rig<trigger_mp_nemesis> nemesis("triggers/net/mp/nemesis");
    nemesis.t->limit = 2;
    // Killer 0, victim 3. The first counter is the one the nemesis trigger reads and restarts; the
    // second belongs to the payback trigger and must come through unchanged.
    kill_pair& p = nemesis.pair(0, 3, 1, 1);
    nemesis.kill(0, 3);
    EXPECT_TRUE(nemesis.sink.take().empty()) << "one kill of two";
    // The count is set by hand because the trigger compares the counter and does not raise it.
    p.counters[0] = 2;
    nemesis.kill(3, 0);
    EXPECT_TRUE(nemesis.sink.take().empty()) << "the killer is no target";
    nemesis.kill(0, 3);
    EXPECT_EQ(nemesis.sink.take(), fired{"Event"});
    EXPECT_EQ(p.counters[0], 0u) << "starts again";
    EXPECT_EQ(p.counters[1], 1u);

    award_rig<trigger_mp_payback> payback("triggers/net/mp/payback");
    payback.t->limit = 2;
    // Payback reads the pair the other way round: the entry says that 3 killed 1, and it is 1
    // killing 3 that fires. The second counter is used and restarted, the first stays at 2.
    kill_pair& back = payback.pair(3, 1, 2, 2);
    payback.kill(1, 3);
    EXPECT_EQ(payback.sink.take(), fired{"Event"}) << "3 had killed 1 twice";
    EXPECT_EQ(back.counters[1], 0u);
    EXPECT_EQ(back.counters[0], 2u);
    payback.kill(1, 3);
    EXPECT_TRUE(payback.sink.take().empty()) << "restarted";
}

TEST(mp_kill_awards, theAvengerTakesRevengeForAFriendOnceWithinItsDelay) {
    award_rig<trigger_mp_avenger> rig("triggers/net/mp/avenger");
    // The longest time between a friend's death and the revenge, in the same units as the recorded
    // kill times.
    rig.t->limit = 5000;
    // Slots 0, 1 and 2 are on one side, 3 and 4 on the other. The killer in question, 0, thus has
    // 1 and 2 as friends.
    rig.session.set_teams({1, 1, 1, 2, 2});
    auto record = [&](uint32_t time, uint16_t killer, uint16_t victim) {
        kill_event e;
        e.time = time;
        e.killer = killer;
        e.victim = victim;
        rig.history.push_back(static_cast<kill_event&&>(e));
    };
    record(2000, 3, 2); // 3 killed 0's friend 2
    record(2500, 3, 4); // 3 killed its own side's 4, no friend of 0
    record(3000, 4, 3);
    record(6500, 0, 3); // 0 kills 3 now
    // The kill is recorded first and reported second, so the history ends with the kill being
    // judged. The friend died at 2000 and the revenge comes at 6500; 4500 lies within the delay of
    // 5000.
    rig.kill(0, 3);
    EXPECT_EQ(rig.sink.take(), fired{"Event"});
    EXPECT_EQ(rig.history[0].used, 1);
    EXPECT_EQ(rig.history[1].used, 0) << "no friend of the killer's was avenged";
    // At 6600 the death is 4600 back and still within the delay, so it is the used mark alone that
    // prevents a second award.
    record(6600, 0, 3);
    rig.kill(0, 3);
    EXPECT_TRUE(rig.sink.take().empty()) << "once per death";
    // The mark is cleared so that time alone decides: from 2000 to 7001 is 5001, one more than the
    // delay allows.
    rig.history[0].used = 0;
    record(7001, 0, 3);
    rig.kill(0, 3);
    EXPECT_TRUE(rig.sink.take().empty()) << "the kill lies more than the delay back";
}

} // namespace

namespace {

TEST(net_classes, checksFireByThePlayersClassAndSetGivesIt) {
    match_session session;
    session.classes[1] = 7;
    vs_test::entity_ref_block player, stranger;
    player.entity = session.player(1);
    auto check = make<action_check_class>("actions/net/check_class");
    check->class_id = 7;
    check->target.push(&player.in);
    // The second target has an empty entity. It must give neither "true" nor "false", otherwise
    // the record would hold a second entry.
    check->target.push(&stranger.in);
    order_sink sink;
    sink.watch(check->true_out, "true");
    sink.watch(check->false_out, "false");
    sink.watch(check->finish, "finish");
    check->on_activate();
    EXPECT_EQ(sink.take(), fired{"true"}) << "no player behind the empty reference, and no finish";
    check->class_id = 3;
    check->on_activate();
    EXPECT_EQ(sink.take(), fired{"false"});

    auto multi = make<action_check_class_multi>("actions/net/check_class_multi");
    ASSERT_TRUE(multi->resize_records(3));
    // The class 7 stands twice, so the test can tell a search that ends at the first match from
    // one that fires all matches.
    const uint32_t ids[3] = {4, 7, 7};
    order_sink records;
    for (uint32_t i = 0; i < 3; ++i) {
        multi->records[i]->class_id = ids[i];
        records.watch(multi->records[i]->out, std::to_string(i));
    }
    multi->check();
    EXPECT_TRUE(records.take().empty()) << "no target";
    multi->target.push(&player.in);
    multi->check();
    EXPECT_EQ(records.take(), fired{"1"}) << "the first record of the class";
    // A class that none of the records has leaves all the pins silent.
    session.classes[1] = 9;
    multi->check();
    EXPECT_TRUE(records.take().empty());

    auto set = make<action_set_class>("actions/net/set_class");
    set->class_id = 4;
    set->target.push(&player.in);
    order_sink done;
    done.watch(set->finish, "finish");
    set->on_activate();
    EXPECT_EQ(session.classes[1], 4u);
    EXPECT_EQ(done.take(), fired{"finish"});
}

TEST(net_make_ready, theHostLetsEachTargetsSlotWaitAndAClientNothing) {
    match_session session;
    vs_test::entity_ref_block a, b;
    a.entity = session.player(2);
    b.entity = session.player(4);
    auto ready = make<action_make_ready>("actions/net/make_ready");
    ready->target.push(&a.in);
    ready->target.push(&b.in);
    ready->on_activate();
    // The flag is true without having been set, so removing from the team is the block's default.
    // The entries follow the order in which the targets were linked.
    EXPECT_EQ(session.readied, (std::vector<std::pair<uint32_t, bool>>{{2, true}, {4, true}}));
    session.host = false;
    ready->remove_from_team = false;
    // As a client the block adds no request; an entry with the changed flag would raise the count
    // to 3.
    ready->on_activate();
    EXPECT_EQ(session.readied.size(), 2u);
}

TEST(net_ui_clone, theHostAsksForTheParentPlayersClassModelOfTheChosenItem) {
    match_session session;
    session.classes[2] = 4;
    session.values[2] = 7;
    vs_test::entity_ref_block parent, stranger;
    parent.entity = session.player(2);
    // A live object that sits in no slot, so the block's failure below comes from the missing slot
    // and not from an empty reference.
    ref_ptr<thing> nobody(new thing);
    stranger.entity.set_object(nobody.get());
    auto clone = make<action_ui_clone>("actions/net/ui_clone");
    ASSERT_TRUE(clone);
    order_sink sink;
    sink.watch(clone->ok, "ok");
    sink.watch(clone->fail, "fail");
    struct clone_case {
        const char* what;
        uint8_t subtype;
        uint32_t models;
        std::vector<uint32_t> asked; // empty: nothing asked
        fired outputs;
    };
    // The slot's value stands for every property here; a subtype without a property is item 0.
    const clone_case cases[] = {
        {"secondary, made", 1, 1, {4, 1, 7, 2}, {"ok"}},
        {"perks, no property", 3, 1, {4, 3, 0, 2}, {"ok"}},
        {"nothing made", 0, 0, {4, 0, 7, 2}, {"fail"}},
    };
    clone->parent.push(&parent.in);
    // The player in slot 2 has class 4, so subtype 1 is looked up as property 41. The session
    // answers 7 for any property, and the request reads class 4, subtype 1, item 7, slot 2.
    // Subtype 3 has no property, so the item is 0 and the request is still made.
    for (const clone_case& c : cases) {
        SCOPED_TRACE(c.what);
        clone->subtype = c.subtype;
        session.models = c.models;
        session.models_asked.clear();
        clone->clone_now();
        // Asserted before the first element is read, as a block that asked for nothing would leave
        // the list empty.
        ASSERT_EQ(session.models_asked.size(), 1u);
        EXPECT_EQ(session.models_asked[0], c.asked);
        EXPECT_EQ(sink.take(), c.outputs);
    }
    // A parent without a slot fails; a client asks for nothing.
    auto other = make<action_ui_clone>("actions/net/ui_clone");
    order_sink other_sink;
    other_sink.watch(other->fail, "fail");
    other->parent.push(&stranger.in);
    // Not filled again until the end of the test, so the last check covers both the parent without
    // a slot and the client.
    session.models_asked.clear();
    other->clone_now();
    EXPECT_EQ(other_sink.take(), fired{"fail"});
    session.host = false;
    clone->clone_now();
    EXPECT_TRUE(session.models_asked.empty());
    // A client reports neither "ok" nor "fail", so the outcome pins cannot be waited for there.
    EXPECT_TRUE(sink.take().empty());
}

} // namespace

namespace {

TEST(net_best_player, ranksTheLivePlayersByTheirScoreAsUnsignedValues) {
    match_session session;
    // As unsigned numbers the scores rank slot 1 first (-1 is the largest value), then 2, 0, 3 and
    // 4.
    const int32_t scores[5] = {5, -1, 9, 3, 0};
    std::copy(scores, scores + 5, session.values);
    session.set_teams({1, 2, 1, 2, 1});
    session.classes[2] = 6;
    struct rank_case {
        uint8_t team, mp_class, place;
        uint32_t slot;
    };
    constexpr uint32_t none = vs_net_props::no_slot;
    // Team 0 and class 255 leave the players unfiltered, and place 255 asks for the last one. Team
    // 1 holds slots 0, 2 and 4 with 5, 9 and 0, ranked 2, 0, 4: place 0 gives slot 2, place 2
    // gives slot 4, and place 3 is past the end.
    const rank_case cases[] = {
        {0, 255, 0, 1}, // -1 ranks above every positive score
        {0, 255, 1, 2},    {0, 255, 255, 4},  {1, 255, 0, 2},
        {1, 255, 2, 4},    {1, 255, 3, none}, // past the ranked
        {2, 255, 2, none},                    // two ranked, place 2: nothing
        {0, 6, 0, 2},      {0, 7, 0, none},
    };
    for (const rank_case& c : cases) {
        auto b = make<trigger_net_best_player>("triggers/net/best_player");
        b->prop_id = 0;
        b->team = c.team;
        b->mp_class = c.mp_class;
        b->place = c.place;
        // Cleared so that bit 5 can be set by the check alone.
        b->text.set(hud_text_desc::flags, 0);
        b->on_check();
        EXPECT_EQ(b->ranked_slot, c.slot) << int(c.team) << " " << int(c.mp_class) << " " << int(c.place);
        // The text names the ranked player and says so by bit 5 of its flags; nothing ranked, no nick.
        const bool ranked = c.slot != none;
        EXPECT_EQ(b->text.nick, ranked ? session.slot_name(c.slot) : str_shared()) << int(c.place);
        EXPECT_EQ((b->text.get(hud_text_desc::flags) & 0x20u) != 0, ranked) << int(c.place);
    }
    // Leaves slots 0, 1 and 2 with 5, -1 and 9. The last of them is slot 0; with the dead included
    // it would have been slot 4.
    session.alive = 3;
    auto b = make<trigger_net_best_player>("triggers/net/best_player");
    b->prop_id = 0;
    b->place = 255;
    b->on_check();
    EXPECT_EQ(b->ranked_slot, 0u) << "the dead are not ranked";
}

TEST(net_best_player, withoutAScorePropertyOnlyALineIsLogged) {
    test_support::log_recorder log;
    match_session session;
    // The property id is left unset here, in contrast to the test above.
    auto b = make<trigger_net_best_player>("triggers/net/best_player");
    b->on_check();
    EXPECT_EQ(b->ranked_slot, vs_net_props::no_slot);
    EXPECT_TRUE(log.contains("score prop undefined!"));
}

} // namespace

namespace {

// The humans' property lists as the property-bit trigger joins them; every entity's property is
// the one value.
struct property_lists final : vs_player_records {
    vs_player_records* previous = vs_get_player_records();
    std::vector<std::pair<const void*, vs_property_listener*>> listed;
    int32_t value = 0;
    property_lists() { vs_set_player_records(this); }
    ~property_lists() { vs_set_player_records(previous); }
    bool add_property_listener(const weak_ref& e, vs_property_listener* l) override {
        // A target whose entity is gone cannot be joined, so the list holds live entities at the
        // time of joining.
        if (!e.is_alive()) return false;
        listed.push_back({e.get(), l});
        return true;
    }
    void remove_property_listener(const weak_ref& e, vs_property_listener* l) override {
        // Both the entity and the listener must match. An empty reference finds nothing here, so a
        // trigger has to leave with the entity it joined, not with what its pin gives at that
        // moment.
        std::erase(listed, std::pair<const void*, vs_property_listener*>{e.get(), l});
    }
    bool get_property_by_id(const weak_ref& e, uint32_t prop_id, int32_t& out) override {
        // The value is written even when the answer is false, so the result has to be checked.
        // Property 1 is the one property known here.
        out = value;
        return e.is_alive() && prop_id == 1;
    }
    void add_private_data(const weak_ref&, const str_shared&) override {}
    void remove_private_data(const weak_ref&, const str_shared&) override {}
    bool has_private_data(const weak_ref&, const str_shared&) override { return false; }
    void add_points(const weak_ref&, int32_t, const str_shared&) override {}
    int64_t points_sum(const weak_ref&) override { return 0; }
    uint32_t money(const weak_ref&) override { return 0; }
    void spend_money(const weak_ref&, uint32_t) override {}
};

TEST(property_bit_trigger, aBitThatChangesFiresItsNewStateAndBit40Never) {
    match_session session;
    property_lists lists;
    auto t = make<trigger_property_bit>("triggers/engine/property_bit");
    vs_test::entity_ref_block a, b;
    a.entity = session.player(0);
    b.entity = session.player(1);
    t->target.push(&a.in);
    t->target.push(&b.in);
    t->bit.prop_id = 1;
    t->bit.idx = 2;
    order_sink sink;
    sink.watch(t->event, "true");
    sink.watch(t->false_out, "false");
    t->start();
    t->start();
    EXPECT_EQ(lists.listed.size(), 2u) << "each target once";
    struct bit_case {
        uint32_t from, to;
        fired expected;
    };
    // Bit 2 has the weight 4. From 4 to 5 and from 1 to 3 other bits change, and from all ones to
    // 4 the bit stays set, so none of these fires.
    const bit_case cases[] = {
        {0, 4, {"true"}}, {4, 0, {"false"}}, {4, 5, {}}, {1, 3, {}}, {0xFFFFFFFF, 4, {}}};
    for (const bit_case& c : cases) {
        t->property_changed(c.from, c.to);
        EXPECT_EQ(sink.take(), c.expected) << c.from << " to " << c.to;
    }
    lists.value = 4;
    // A check has no earlier value to compare with. Taking the complement as the old one makes the
    // bit differ for sure: with 4 it goes from 0 to 1 and fires "true", with 0 from 1 to 0 and
    // fires "false", once for each of the two targets.
    t->on_check();
    EXPECT_EQ(sink.take(), (fired{"true", "true"})) << "each target's value as a change from its complement";
    lists.value = 0;
    t->on_check();
    EXPECT_EQ(sink.take(), (fired{"false", "false"}));
    t->bit.idx = 40;
    t->property_changed(0, 0xFFFFFFFF);
    t->on_check();
    EXPECT_TRUE(sink.take().empty());
    // The pin gives an empty entity from now on, while the object itself lives on in the session.
    // Leaving works because the trigger still knows whom it joined.
    a.entity = weak_ref();
    t->stop();
    EXPECT_TRUE(lists.listed.empty()) << "a target gone by the unlink still leaves";
    t->start();
    t.reset();
    EXPECT_EQ(lists.listed.size(), 0u);
}

} // namespace

namespace {

TEST(base_used_trigger, eachLinkedPlayerListsItAndAUseFiresTheOperationsPin) {
    match_session session;
    size_lists lists;
    auto t = make<trigger_base_used>("triggers/net/base_used");
    vs_test::entity_ref_block a, b;
    a.entity = session.player(0);
    b.entity = session.player(1);
    t->target.push(&a.in);
    t->target.push(&b.in);
    order_sink sink;
    sink.watch(t->enemy, "enemy");
    sink.watch(t->ammo, "ammo");
    sink.watch(t->medkit, "medkit");
    sink.watch(t->base_a, "base_a");
    sink.watch(t->base_b, "base_b");
    sink.watch(t->base_c, "base_c");
    // Watched although it is expected to stay silent: the uses leave through the pins of their
    // own.
    sink.watch(t->event, "Event");
    t->start();
    EXPECT_EQ(lists.notices.size(), 2u);
    // Operations 0 to 5 go to the six pins in this order; 6 is the first number without a pin and
    // must be ignored.
    for (uint8_t op = 0; op < 7; ++op)
        t->notice(op);
    EXPECT_EQ(sink.take(), (fired{"enemy", "ammo", "medkit", "base_a", "base_b", "base_c"}))
        << "no \"Event\", nothing past the sixth";
    a.entity = weak_ref();
    // Two listings need two removals, so the trigger has to leave for the emptied target as well
    // as for the one that is still there.
    t->stop();
    EXPECT_TRUE(lists.notices.empty());
    t->start();
    t.reset();
    EXPECT_TRUE(lists.notices.empty());
}

} // namespace
