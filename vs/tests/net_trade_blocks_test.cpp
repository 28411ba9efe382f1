// The trade, multiplayer respawn, team, class and property blocks and the multiplayer triggers:
// what a new block lists, what the loaders keep of good and bad records, and what clones share.
#include "core/delayed/delayed_call_queue.h"
#include "testing/log_recorder.h"
#include "vs/blocks/block_classes.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::string>;

// Makes a new block through the factory registered for the name's class id. A name without a
// factory gives an empty pointer, which the listing test asserts on. The downcast is unchecked, so
// T must be the class that factory creates or one of its bases.
template <class T = vs_block> std::unique_ptr<T> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}
// Looks the factory up by the block's own class id, not by T, so the clone comes from the factory
// of the class b really has. The caller owns the clone, and nothing ties its lifetime to that of
// b.
template <class T> std::unique_ptr<T> clone_of(T& b) {
    return std::unique_ptr<T>(static_cast<T*>(block_registry::instance().find(b.class_id())->clone(&b)));
}

// The pin is kept as an untyped address, since inputs and outputs go through the same callback;
// the reader casts it back. The name is copied into a string, so it does not depend on the listing
// block's storage.
struct pin_entry {
    void* pin;
    std::string name;
};
std::vector<pin_entry> listed(vs_block& b, bool inputs) {
    std::vector<pin_entry> out;
    // Captures nothing, so it can be handed over as a plain function pointer; the vector travels
    // as the user argument instead. Entries are appended as they are reported, so the order
    // checked by the tests is the block's own enumeration order.
    auto take = [](void* u, void* p, const char* n) {
        static_cast<std::vector<pin_entry>*>(u)->push_back({p, n});
    };
    if (inputs)
        b.enumerate_inputs(take, &out);
    else
        b.enumerate_outputs(take, &out);
    return out;
}
names names_of(const std::vector<pin_entry>& l) {
    names n;
    for (const pin_entry& e : l)
        n.push_back(e.name);
    return n;
}
names inputs(vs_block& b) {
    return names_of(listed(b, true));
}
names outputs(vs_block& b) {
    return names_of(listed(b, false));
}
// Returns the first input with this name, or null if there is none. The cast back to delegate
// holds because only inputs are listed here. Callers invoke the result directly, so they must pass
// a name the block lists, spelled exactly.
delegate* input_named(vs_block& b, const std::string& name) {
    for (const pin_entry& e : listed(b, true))
        if (e.name == name) return static_cast<delegate*>(e.pin);
    return nullptr;
}

// ---- what a new block lists ---------------------------------------------------------------------------

struct listing_case {
    const char* name;
    names in, out;
};

class new_block_lists : public ::testing::TestWithParam<listing_case> {};

// The name is asserted to make a block before it is dereferenced. Comparing whole vectors pins the
// order and the number of pins as well as their names, so a pin added or moved in a block needs
// its row changed.
TEST_P(new_block_lists, itsInputsAndOutputsInOrder) {
    auto b = make(GetParam().name);
    ASSERT_TRUE(b) << GetParam().name;
    EXPECT_EQ(inputs(*b), GetParam().in);
    EXPECT_EQ(outputs(*b), GetParam().out);
}

// Each row describes a block made by name with no script loaded. Blocks with a variable number of
// records therefore show what they hold from the start: check_prop_multi lists one value pin, "0",
// and respawn_multi lists one "state 0" input.
INSTANTIATE_TEST_SUITE_P(
    net_trade, new_block_lists,
    ::testing::Values(
        listing_case{"trade/test my weapon", {"activate"}, {"reference", "nema", "worse", "same", "better"}},
        listing_case{"trade/purge slot",
                     {"activate", "ref"},
                     {"destination", "finished", "success", "failed", "player"}},
        listing_case{"trade/take item", {"activate"}, {"target", "finish", "toomany", "player"}},
        listing_case{"trade/deal", {"activate", "commit"}, {"reference", "nomoney", "success", "toomany"}},
        listing_case{
            "trade/bullet exchange",
            {"activate", "deactivate"},
            {"nomoney", "success", "toomany", "finish", "no buy (for ammo)", "no sell (for ammo)", "target"}},
        listing_case{"actions/net/respawn",
                     {"activate", "Clone ref"},
                     {"src", "pos", "ok", "fail", "instead_of", "parent", "cloned"}},
        listing_case{"actions/net/respawn_ex",
                     {"src 0"},
                     {"src0", "pos", "ok", "fail", "eval", "instead_of", "parent", "cloned"}},
        listing_case{"actions/net/respawn_multi",
                     {"src 0", "prv state", "nxt state", "state 0"},
                     {"src0", "ok", "fail", "instead_of", "parent", "pos0", "eval pos0", "eval0", "cloned"}},
        listing_case{"actions/net/activate_hq", {"activate"}, {"evaluator", "other"}},
        listing_case{"actions/net/check_team", {"activate"}, {"target", "finish", "none", "red", "green"}},
        listing_case{"actions/net/ui_clone", {"activate"}, {"parent", "ok", "fail", "cloned"}},
        listing_case{"actions/net/check_class", {"activate"}, {"target", "true", "false"}},
        listing_case{"actions/net/set_mp_activity", {"activate"}, {"target"}},
        listing_case{"actions/net/check_teams", {"check"}, {"red", "green", "draw"}},
        listing_case{"actions/net/check_teams_ex",
                     {"check"},
                     {"target", "red", "red deny", "red already", "green", "green deny", "green already"}},
        listing_case{"actions/net/check_teams_prop", {"check"}, {"red", "green", "draw", "draw"}},
        listing_case{"actions/net/change_teams", {"inverse", "shuffle"}, {"on_end"}},
        listing_case{"actions/net/save_player_stats", {"activate"}, {}},
        listing_case{"actions/net/check_prop",
                     {"activate", "deactivate", "check"},
                     {"target", "more", "equal", "less", "divisible"}},
        listing_case{"triggers/net/check_prop_multi", {"activate", "deactivate", "check"}, {"target", "0"}},
        listing_case{
            "triggers/net/team_prop_bit", {"activate", "deactivate", "check"}, {"target", "true", "false"}},
        listing_case{"triggers/net/team_size",
                     {"activate", "deactivate", "check"},
                     {"more", "equal", "less", "divisible"}},
        listing_case{"triggers/net/xbox_session", {}, {"create session", "join session", "error"}},
        listing_case{"triggers/net/log_spawn", {"activate"}, {"target"}},
        listing_case{
            "triggers/net/best_player", {"activate", "deactivate", "check"}, {"target", "show", "hide"}},
        listing_case{
            "triggers/net/vote", {"activate", "deactivate", "check"}, {"target", "pass", "not pass"}},
        listing_case{"triggers/game/main_menu", {"activate"}, {"target"}}),
    [](const ::testing::TestParamInfo<listing_case>& i) {
        // Test names may hold only letters, digits and underscores, so "trade/purge slot" becomes
        // "trade_purge_slot". Two block names that differ only in punctuation would end up the
        // same, and the framework does not accept duplicate names.
        std::string n;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can have.
        for (const char* c = i.param.name; *c; ++c)
            n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

// The second "draw" is the block's own pin: a link stored against the fourth output reaches it.
TEST(net_team_blocks, checkTeamsPropsFourthOutputIsItsOwnDraw) {
    auto b = make<action_check_teams_prop>("actions/net/check_teams_prop");
    const std::vector<pin_entry> out = listed(*b, false);
    ASSERT_EQ(out.size(), 4u);
    // Both pins carry the name "draw", so names cannot tell them apart; the addresses show that
    // the third and the fourth are different members.
    EXPECT_EQ(out[2].pin, &b->draw);
    EXPECT_EQ(out[3].pin, &b->own_draw);
}

// ---- the trade trigger's records ----------------------------------------------------------------------

const char* const three_records = R"(
    block "trade/trade trigger" {
        active : bool = false
        trade_type : u8 = 2
        current_object : u32 = 0xFFFFFFFF
        objects_count_pre : u32 = 3
        trade_preset : u32 = 0
        can_sell_attaches : bool = true
        need_attach : bool = false
        objects_count : u32 = 3
        "custom price" : entity_link, uobject_link = none
        charity_mode : bool = false
        allow_exchange : bool = true
        cam_track_accrue : fp32 = 0
        cam_track_falloff : fp32 = 0
    })";

TEST(trade_trigger, threeRecordsListTheirPinsAndInputsInTurnAndAnUnknownTypeReadsAsWeapons) {
    vs_test::loaded_script s = vs_test::load_script("three_records", three_records);
    ASSERT_TRUE(s.container);
    trade_trigger& t = s.block<trade_trigger>(0);
    // The script stores 2, which is read as 0.
    EXPECT_EQ(t.trade_type, 0) << "a trade type above 1";
    const names in = inputs(t);
    // The first four inputs belong to the block itself and each record then adds an enable and a
    // disable. Record 3 therefore sits at 4 + 2 * 2 = 8 and 9, and the three records bring the
    // list to ten names.
    EXPECT_EQ(names(in.begin() + 4, in.end()),
              (names{"Enable Object 1", "Disable Object 1", "Enable Object 2", "Disable Object 2",
                     "Enable Object 3", "Disable Object 3"}));
    EXPECT_EQ(in[3], "Trade preset -");
    const names out = outputs(t);
    // Seven fixed outputs and two for each of three records make 13, so the ranges below stay
    // inside the list. The check is a lower bound because only the first 13 are compared.
    ASSERT_GE(out.size(), 13u);
    EXPECT_EQ(out[6], "no sell (for ammo)");
    EXPECT_EQ(names(out.begin() + 7, out.begin() + 13),
              (names{"Object 1 activate", "Object 1 deactivate", "Object 2 activate", "Object 2 deactivate",
                     "Object 3 activate", "Object 3 deactivate"}));

    // A clone's inputs switch its own records, by the same numbers, and a link reaches the block.
    auto c = clone_of(t);
    // Each input has to be bound to the block that lists it. Had the clone kept its source's
    // bindings, invoking one of its inputs would switch the source's records. The lines below
    // check this in both directions.
    EXPECT_EQ(vs_block::linked_block(input_named(*c, "Enable Object 1")), c.get());
    EXPECT_EQ(vs_block::linked_block(input_named(t, "Disable Object 3")), &t);
    // Pin names count from 1 and the array from 0, so "Disable Object 2" clears records[1].
    input_named(*c, "Disable Object 2")->invoke();
    EXPECT_EQ(c->records[1].enabled, 0);
    EXPECT_EQ(t.records[1].enabled, 1);
    input_named(t, "Disable Object 3")->invoke();
    EXPECT_EQ(t.records[2].enabled, 0);
    EXPECT_EQ(c->records[2].enabled, 1);
}

TEST(trade_trigger, aCountAboveTheRecordArrayIsRefusedWithALineAndTheRecordsKept) {
    for (const char* key : {"objects_count_pre", "objects_count"}) {
        std::string text = three_records;
        // The search text includes the colon, so looking for "objects_count" does not stop at
        // "objects_count_pre", which comes earlier in the script. If the key were missing, find
        // would return npos and replace would throw, so a changed script cannot leave the test
        // running on unaltered text.
        const std::string line = std::string(key) + " : u32 = 3";
        text.replace(text.find(line), line.size(), std::string(key) + " : u32 = 25");
        test_support::log_recorder log;
        vs_test::loaded_script s = vs_test::load_script("too_many", text);
        ASSERT_TRUE(s.container) << key;
        trade_trigger& t = s.block<trade_trigger>(0);
        // Holds for both keys. When only objects_count is raised to 25, objects_count_pre still
        // says 3, and yet the block ends with no records counted, as a new one does.
        EXPECT_EQ(t.objects_count, 0u) << key << ": a new block's records stay";
        bool refused = false;
        // The line has to name the key as well as the number, so a refusal of the other key does
        // not count.
        for (const std::string& l : log.lines())
            refused |= l.find(std::string(key) + " 25 too large") != std::string::npos;
        EXPECT_TRUE(refused) << key;
    }
}

TEST(trade_trigger, thePriceEntityFallsBackToTheCustomPriceLink) {
    struct item : ref_object {};
    ref_ptr<item> e(new item);
    auto t = make<trade_trigger>("trade/trade trigger");
    EXPECT_TRUE(t->price_entity().empty()) << "neither names one";
    // The link is set on a block that named no entity a moment ago, so what price_entity returns
    // next can only come from it.
    t->custom_price.set(e.get());
    EXPECT_EQ(t->price_entity().get(), static_cast<ref_object*>(e.get()));
    t->custom_price.reset();
}

TEST(bullet_exchange, scriptsBeforeVersion12OfferEveryObjectTheyDescribe) {
    // The older form describes each object with a description, a name and a cost, numbered from 1.
    // The script for version 12 below has the same counts but none of these keys.
    const char* const v11 = R"(
    block "trade/bullet exchange" {
        active : bool = false
        current_object : u32 = 1
        objects_count_pre : u32 = 2
        object_1_descr : stringz = "zoo buckshot"
        object_1_name : stringz = "buckshot"
        object_1_cost : u16 = 15
        object_2_descr : stringz = "zoo slugs"
        object_2_name : stringz = "slugs"
        object_2_cost : u16 = 25
        objects_count : u32 = 2
    })";
    const char* const v12 = R"(
    block "trade/bullet exchange" {
        active : bool = false
        current_object : u32 = 1
        objects_count_pre : u32 = 2
        objects_count : u32 = 2
    })";
    // The last argument is the script version the loader is told to read; the two scripts sit on
    // either side of the change at 12.
    vs_test::loaded_script old = vs_test::load_script("exchange_11", v11, 11);
    vs_test::loaded_script now = vs_test::load_script("exchange_12", v12, 12);
    ASSERT_TRUE(old.container && now.container);
    trade_bullet_exchange& o = old.block<trade_bullet_exchange>(0);
    // Offers are held as indexes from 0, so the two objects described as 1 and 2 become {0, 1}.
    EXPECT_EQ(std::vector<uint32_t>(o.offered.begin(), o.offered.end()), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(o.current_object, 1u);
    trade_bullet_exchange& n = now.block<trade_bullet_exchange>(0);
    EXPECT_TRUE(n.offered.empty());
    // The pins of the objects are listed before "target", not after it: six fixed names, two for
    // each of two objects, then "target", eleven in all. In a new block, which has no objects,
    // "target" directly follows the six.
    EXPECT_EQ(outputs(n), (names{"nomoney", "success", "toomany", "finish", "no buy (for ammo)",
                                 "no sell (for ammo)", "Object 1 activate", "Object 1 deactivate",
                                 "Object 2 activate", "Object 2 deactivate", "target"}));
    // The clone lists the same pins though nothing was loaded into it, so the object count must be
    // carried over by cloning.
    auto c = clone_of(n);
    EXPECT_EQ(outputs(*c), outputs(n));
}

// ---- the item blocks -----------------------------------------------------------------------------------

TEST(trade_item_blocks, purgeSlotReadsTheAttachmentFlagFromVersion18AndItsCloneSharesTheItem) {
    const char* const purge = R"(
    block "trade/purge slot" {
        slot : u8 = 4
        counter : u8 = 2
        unload_magazine : bool = false
        attach_entity : bool = true
    })";
    // Version 17 has no attach_entity key. The block is expected to hold false for it while the
    // keys before it are still read, which the counter of 2 confirms.
    const char* const purge_17 = R"(
    block "trade/purge slot" {
        slot : u8 = 4
        counter : u8 = 2
        unload_magazine : bool = false
    })";
    vs_test::loaded_script now = vs_test::load_script("purge", purge, 18);
    vs_test::loaded_script old = vs_test::load_script("purge_17", purge_17, 17);
    ASSERT_TRUE(now.container && old.container);
    EXPECT_TRUE(now.block<trade_purge_slot>(0).attach_entity);
    EXPECT_FALSE(old.block<trade_purge_slot>(0).attach_entity);
    EXPECT_EQ(old.block<trade_purge_slot>(0).counter, 2);

    struct item : ref_object {};
    ref_ptr<item> e(new item);
    trade_purge_slot& p = now.block<trade_purge_slot>(0);
    p.held_item.set_object(e.get());
    auto c = clone_of(p);
    // Compares the cells behind the two references, not just the entities they lead to: the clone
    // holds the same cell as its source. The next check reaches the entity through the clone's own
    // entity_at.
    EXPECT_EQ(c->held_item.cell(), p.held_item.cell()) << "one item, shared";
    EXPECT_EQ(c->entity_at(0).get(), static_cast<ref_object*>(e.get()));
    EXPECT_TRUE(c->attach_entity);
}

TEST(trade_item_blocks, takeItemLeavesNoTimedCallWhenItGoes) {
    delayed_call_queue q;
    delayed_call_queue* saved = delayed_call_queue::instance();
    // Puts a local queue in place of the global one, so the sizes below count just the calls
    // scheduled here.
    delayed_call_queue::set_instance(&q);
    auto a = make<trade_take_item>("trade/take item");
    auto b = make<trade_take_item>("trade/take item");
    // The times are interleaved, with b's 150 between a's 100 and 200, so removing a's calls means
    // picking them by target and not by position.
    a->schedule(100);
    a->schedule(200);
    b->schedule(150);
    ASSERT_EQ(q.size(), 3u);
    // Both of a's calls must go with it, which takes the queue from 3 entries to 1. A call left
    // behind would point at a destroyed block.
    a.reset();
    EXPECT_EQ(q.size(), 1u);
    for (const delayed_call_queue::entry& e : q.entries())
        EXPECT_EQ(e.call.target(), b.get());
    // The second block goes while the local queue is still installed; the saved queue is put back
    // only after the last count.
    b.reset();
    EXPECT_EQ(q.size(), 0u);
    delayed_call_queue::set_instance(saved);
}

// ---- respawn ---------------------------------------------------------------------------------------------

std::string respawn_multi(uint32_t states, uint32_t current) {
    // Puts both numbers in as given, without checking one against the other, so a caller can store
    // a current state beyond the last one. The source count stays at 1, which leaves the states as
    // the only thing that varies.
    return R"(
    block "actions/net/respawn_multi" {
        cover_reuse_delay : u32 = 10000
        count : u8 = 1
        team : u8 = 0
        flags0 : bool8 = 0
        sources_count : u32 = 1
        ignore_mp_class_type : u8 = 255
        states_count : u32 = )" +
           std::to_string(states) + "\n        cur_state : u32 = " + std::to_string(current) + "\n    }";
}

TEST(net_respawn_multi, theCurrentStateIsLoweredOntoTheLastAndNoStatesHaveNone) {
    // The last two columns are steps on the same block, one after the other, so after_prev starts
    // from after_next. With 3 states and a stored 7, the block holds 2, stays at 2 on the step up
    // and goes to 1 on the step down.
    struct state_case {
        uint32_t states, current, held;
        bool has_current;
        uint32_t after_next, after_prev;
    };
    for (const state_case& c : {state_case{3, 7, 2, true, 2, 1}, state_case{3, 1, 1, true, 2, 1},
                                state_case{0, 7, 0, false, 0, 0}, state_case{0, 0, 0, false, 0, 0}}) {
        vs_test::loaded_script s = vs_test::load_script("multi", respawn_multi(c.states, c.current));
        ASSERT_TRUE(s.container);
        net_respawn_multi& m = s.block<net_respawn_multi>(0);
        EXPECT_EQ(m.states.size(), c.states);
        EXPECT_EQ(m.cur_state, c.held) << c.states << " " << c.current;
        // Without states cur_state reads 0, the same as for a first state. The null from current()
        // is what tells the two apart, so it has to be checked before use.
        EXPECT_EQ(m.current() != nullptr, c.has_current);
        // Stepping up from the last state keeps it; without states nothing moves.
        m.next_state();
        EXPECT_EQ(m.cur_state, c.after_next) << c.states << " " << c.current;
        m.previous_state();
        EXPECT_EQ(m.cur_state, c.after_prev) << c.states << " " << c.current;
    }
}

TEST(net_respawn_multi, aStatesInputMakesItCurrentAndTheStepsStopAtTheEnds) {
    vs_test::loaded_script s = vs_test::load_script("multi", respawn_multi(3, 0));
    ASSERT_TRUE(s.container);
    net_respawn_multi& m = s.block<net_respawn_multi>(0);
    // The steps run on from each other: from 0, down stays at 0, "state 2" jumps to 2, up stays at
    // 2, down gives 1 and up gives 2 again. Neither end wraps round to the other.
    input_named(m, "prv state")->invoke();
    EXPECT_EQ(m.cur_state, 0u);
    input_named(m, "state 2")->invoke();
    EXPECT_EQ(m.cur_state, 2u);
    input_named(m, "nxt state")->invoke();
    EXPECT_EQ(m.cur_state, 2u);
    input_named(m, "prv state")->invoke();
    EXPECT_EQ(m.cur_state, 1u);
    input_named(m, "nxt state")->invoke();
    EXPECT_EQ(m.cur_state, 2u);
    // Cloned while the source stands at 2, so moving the clone to 1 would show in the source if
    // the inputs were still bound to it.
    auto c = clone_of(m);
    input_named(*c, "state 1")->invoke();
    EXPECT_EQ(c->cur_state, 1u);
    EXPECT_EQ(m.cur_state, 2u) << "the clone's inputs are its own";
}

TEST(net_respawn_sources, aCountPastTheLimitIsRefusedWithALineAndTheSourcesKept) {
    test_support::log_recorder log;
    vs_test::loaded_script s = vs_test::load_script("sources", R"(
    block "actions/net/respawn_ex" {
        cover_reuse_delay : u32 = 10000
        count : u8 = 1
        team : u8 = 2
        flags0 : bool8 = 3
        sources_count : u32 = 70000
        ignore_mp_class_type : u8 = 7
    })");
    ASSERT_TRUE(s.container);
    net_respawn_ex& r = s.block<net_respawn_ex>(0);
    // 70000 is refused as a whole and not cut down to some limit: the block keeps a single source,
    // as a new one has.
    EXPECT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.spare[0], 2) << "team";
    // A flags0 of 3 has its two lowest bits set, and the sum of 2 counts one for each flag.
    EXPECT_EQ(r.spare[1] + r.spare[2], 2) << "both flags";
    EXPECT_EQ(r.ignore_mp_class_type, 7) << "the keys after the count are read";
    bool refused = false;
    for (const std::string& l : log.lines())
        refused |= l.find("sources_count 70000 too large") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST(best_candidates, keepsEightBestFirstAndTakesAnEmptyListsFirstOnlyWithTheFlag) {
    // The flag matters only for an empty list, which takes a pair only with it set. Once something
    // is listed, a pair has to score strictly above at least one entry, whatever its flag and
    // however much room is left.
    struct offer {
        uint32_t index;
        float score;
        bool flag;
    };
    struct list_case {
        const char* what;
        std::vector<offer> offers;
        std::vector<uint32_t> indexes;
    };
    // Indexes are expected best score first. In the row with equal scores, 5 is listed, 7 goes
    // before it, 5.5 goes between them, and the second 7 goes behind the first, which gives 2, 4,
    // 3, 1. In the full lists a ninth pair of 1.5 pushes out the score of 1, while a ninth of 1
    // only equals it and is ignored.
    const list_case cases[] = {
        {"an empty list without the flag", {{1, 5, false}}, {}},
        {"an empty list with the flag", {{1, 5, true}}, {1}},
        {"a pair beating none listed", {{1, 5, true}, {2, 4, true}, {3, 5, false}}, {1}},
        {"a better pair goes first", {{1, 5, true}, {2, 6, false}}, {2, 1}},
        {"an equal score goes behind",
         {{1, 5, true}, {2, 7, false}, {3, 5.5f, false}, {4, 7, false}},
         {2, 4, 3, 1}},
        {"a full list drops its last",
         {{1, 1, true},
          {2, 2, false},
          {3, 3, false},
          {4, 4, false},
          {5, 5, false},
          {6, 6, false},
          {7, 7, false},
          {8, 8, false},
          {9, 1.5f, false}},
         {8, 7, 6, 5, 4, 3, 2, 9}},
        {"a full list ignores one beating none",
         {{1, 1, true},
          {2, 2, false},
          {3, 3, false},
          {4, 4, false},
          {5, 5, false},
          {6, 6, false},
          {7, 7, false},
          {8, 8, false},
          {9, 1, true}},
         {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const list_case& c : cases) {
        // A new list for each case, because whether a list is empty decides how its first offer is
        // treated.
        best_candidates l;
        for (const offer& o : c.offers)
            l.offer(o.index, o.score, o.flag);
        std::vector<uint32_t> got;
        // Only the first count pairs are entries, so the loop stops there and not at the array's
        // end.
        for (uint16_t i = 0; i < l.count; ++i)
            got.push_back(l.pairs[i].index);
        EXPECT_EQ(got, c.indexes) << c.what;
    }
}

// ---- classes, properties ------------------------------------------------------------------------------

struct level_classes final : vs_mp_classes {
    std::map<uint32_t, std::string> list;
    // Taken before the constructor installs this table and put back by the destructor, so a block
    // listed outside this object's scope does not see these names.
    vs_mp_classes* previous = vs_get_mp_classes();
    level_classes() { vs_set_mp_classes(this); }
    ~level_classes() { vs_set_mp_classes(previous); }
    str_shared mp_class_name(uint32_t id) override {
        auto i = list.find(id);
        // An id that is not in the map gives an empty string object, which the listing shows as an
        // empty pin name.
        return i == list.end() ? str_shared() : str_shared(i->second.c_str());
    }
};

TEST(check_class_multi, recordsListTheLevelsClassNamesAndAnUnknownIdNone) {
    const char* const two = R"(
    block "actions/net/check_class_multi" {
        classes_count : u32 = 2
        "class 0" : u32 = 3
        "class 1" : u32 = 9
        new_classes_count : u32 = 2
    })";
    vs_test::loaded_script s = vs_test::load_script("classes", two);
    ASSERT_TRUE(s.container);
    vs_block& b = *s.container->block_at(0);
    // The names are looked up at listing time and not kept from loading: the same block lists two
    // empty names here and "stormer" once a level is in place. The number of pins comes from the
    // records, so id 9, unknown to the level, still has its pin.
    EXPECT_EQ(outputs(b), (names{"target", "", ""})) << "without a level";
    level_classes level;
    level.list = {{3, "stormer"}, {4, "sniper"}};
    EXPECT_EQ(outputs(b), (names{"target", "stormer", ""}));
    auto c = clone_of(static_cast<action_check_class_multi&>(b));
    EXPECT_EQ(outputs(*c), (names{"target", "stormer", ""}));
}

TEST(net_prop_blocks, aClonesCommentsAreTheSourcesString) {
    auto b = make<action_net_prop>("actions/net/net_prop");
    b->comments = str_shared("zoo comment");
    auto c = clone_of(*b);
    // Comparing two character pointers this way compares addresses, not text, so the clone must
    // share the source's string and not hold an equal copy.
    EXPECT_EQ(c->comments.c_str(), b->comments.c_str());
}

TEST(check_prop_multi, valuesListUnderTheirNumbersAndABadCountIsRefused) {
    const char* const values = R"(
    block "triggers/net/check_prop_multi" {
        active : bool = false
        prop_id : u32 = 4
        values_count_pre : u32 = 2
        value0 : s32 = 0
        value1 : s32 = 5
        values_count : u32 = 2
    })";
    vs_test::loaded_script s = vs_test::load_script("values", values);
    ASSERT_TRUE(s.container);
    // A value's pin is named by the value itself, not by its position: the second one is "5".
    EXPECT_EQ(outputs(*s.container->block_at(0)), (names{"target", "0", "5"}));
    auto c = clone_of(s.block<trigger_net_check_prop_multi>(0));
    EXPECT_EQ(outputs(*c), (names{"target", "0", "5"}));

    std::string bad = values;
    // 26 is the length of the text being replaced, up to and including its digit 2; changing that
    // text means changing the number.
    bad.replace(bad.find("values_count_pre : u32 = 2"), 26, "values_count_pre : u32 = 65536");
    test_support::log_recorder log;
    vs_test::loaded_script refused = vs_test::load_script("bad_values", bad);
    ASSERT_TRUE(refused.container);
    // The one value left is the one a new block starts with, although the script goes on to give
    // two values and a matching second count.
    EXPECT_EQ(refused.block<trigger_net_check_prop_multi>(0).values.size(), 1u);
    bool line = false;
    for (const std::string& l : log.lines())
        line |= l.find("values_count_pre 65536 too large") != std::string::npos;
    EXPECT_TRUE(line);
}

// ---- dialog, hint, diary ------------------------------------------------------------------------------

TEST(ui_action_blocks, newDialogHintAndDiaryBlocksHoldTheirDefaultsAndAnUnloadedCloneKeepsNoProperty) {
    auto d = make<action_dialog>("actions/action_dialog");
    EXPECT_STREQ(d->dialog_id.c_str(), "default_icons");
    // An exact comparison, so a further flag set by default would fail here too.
    EXPECT_EQ(d->flags, action_dialog::flag_esc_use) << "escape used, the other three flags clear";
    EXPECT_EQ(inputs(*d).size(), 3u);
    EXPECT_EQ(outputs(*d).size(), 3u);
    auto h = make<action_hint>("actions/hint");
    EXPECT_EQ(std::vector<float>(h->rect, h->rect + 4), (std::vector<float>{256, 100, 512, 300}));
    auto diary = make<action_add_diary>("actions/add_diary");
    // Nothing was loaded into the source, and its clone holds all bits set, the number that stands
    // for no property.
    EXPECT_EQ(clone_of(*diary)->prop_id, 0xFFFFFFFFu);
}

// ---- the session's side ---------------------------------------------------------------------------------

struct session_tables final : vs_trigger_sources {
    // Plain pointers, not owned, in the order they joined. Nothing filters duplicates, so a
    // listener that joins twice shows as two entries.
    std::vector<net_prop_listener*> players, teams;
    // Goes up on a join and down on a leave, so it is the number of state listeners still joined.
    int state_adds = 0;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    session_tables() { vs_set_trigger_sources(this); }
    ~session_tables() { vs_set_trigger_sources(previous); }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override { ++state_adds; }
    void remove_net_state_listener(net_state_listener*) override { --state_adds; }
    weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    void add_player_prop_listener(net_prop_listener* l) override { players.push_back(l); }
    // Erases each matching entry, so one leave would also clear a double join. A test for double
    // joining has to look at the size before the trigger stops.
    void remove_player_prop_listener(net_prop_listener* l) override { std::erase(players, l); }
    void add_team_prop_listener(net_prop_listener* l) override { teams.push_back(l); }
    void remove_team_prop_listener(net_prop_listener* l) override { std::erase(teams, l); }
};

// A property trigger made by name: the block, its listener and its property.
struct prop_trigger {
    std::unique_ptr<vs_block> block;
    // This and prop point into the block, so they may be used only while the block is alive.
    net_prop_listener* listener;
    uint32_t* prop;
};
template <class T> prop_trigger make_prop_trigger(const char* name) {
    std::unique_ptr<T> t = make<T>(name);
    // The listener is taken while the pointer still has its full type, where the conversion to the
    // listener base is implicit. The owning pointer moves into a vs_block pointer below; the
    // object itself does not move, so both addresses remain good.
    prop_trigger p{nullptr, t.get(), nullptr};
    // Chooses by what the type has: triggers with a bit member keep the property id there, the
    // others in prop. A type with neither does not compile.
    if constexpr (requires { t->bit; })
        p.prop = &t->bit.prop_id;
    else
        p.prop = &t->prop.prop_id;
    p.block = std::move(t);
    return p;
}

TEST(net_prop_triggers, joinTheirTableWhileOnAndNeverWithoutAProperty) {
    struct table_case {
        const char* name;
        // A function pointer, so that each row carries its own block type while the loop below
        // handles them all alike.
        prop_trigger (*make)(const char*);
        bool team;
    };
    const table_case cases[] = {
        {"actions/net/check_prop", make_prop_trigger<trigger_net_check_prop>, false},
        {"triggers/net/check_prop", make_prop_trigger<trigger_net_check_prop>, false},
        {"triggers/net/check_prop_multi", make_prop_trigger<trigger_net_check_prop_multi>, false},
        {"triggers/net/check_prop_bit", make_prop_trigger<trigger_net_check_prop_bit>, false},
        {"triggers/net/team_prop", make_prop_trigger<trigger_net_team_prop>, true},
        {"triggers/net/team_prop_bit", make_prop_trigger<trigger_net_team_prop_bit>, true},
        {"triggers/net/vote", make_prop_trigger<trigger_net_vote>, true},
    };
    for (const table_case& c : cases) {
        session_tables s;
        prop_trigger t = c.make(c.name);
        ASSERT_TRUE(t.block) << c.name;
        std::vector<net_prop_listener*>& table = c.team ? s.teams : s.players;
        // With no property set, starting must join neither table, which is why both are looked at
        // and not just the expected one.
        t.block->start();
        EXPECT_TRUE(s.players.empty() && s.teams.empty()) << c.name << ": no property";
        t.block->stop();
        *t.prop = 3;
        t.block->start();
        EXPECT_EQ(table, std::vector<net_prop_listener*>{t.listener}) << c.name;
        // A second start with no stop between them; the size must still be 1.
        t.block->start();
        EXPECT_EQ(table.size(), 1u) << c.name << ": once";
        t.block->stop();
        EXPECT_TRUE(table.empty()) << c.name;
        // Started again and then destroyed without a stop, so leaving the table is up to the
        // destructor. Otherwise the table would keep a pointer to a block that is gone.
        t.block->start();
        t.block.reset();
        EXPECT_TRUE(table.empty()) << c.name << ": a trigger that goes leaves the table";
    }
}

TEST(net_state_trigger, aCloneOfAnActiveOneIsListedOnce) {
    session_tables s;
    auto b = make<net_state_trigger>("triggers/net/state");
    // Nothing has called start yet: a new block of this kind joins as it is made.
    ASSERT_EQ(s.state_adds, 1);
    // A clone could join twice, once on being made and once on taking over its source's active
    // state. The count has to go from 1 to 2, not to 3.
    auto c = clone_of(*b);
    EXPECT_EQ(s.state_adds, 2) << "the clone once, beside its source";
    c.reset();
    b.reset();
    EXPECT_EQ(s.state_adds, 0);
}

struct four_players final : vs_net_props {
    struct thing : ref_object {};
    // Five slots with the last one left empty, so code that counts slots instead of players gets 5
    // and not 4.
    ref_ptr<thing> players[5] = {ref_ptr<thing>(new thing), ref_ptr<thing>(new thing),
                                 ref_ptr<thing>(new thing), ref_ptr<thing>(new thing), ref_ptr<thing>()};
    vs_net_props* previous = vs_get_net_props();
    four_players() { vs_set_net_props(this); }
    ~four_players() { vs_set_net_props(previous); }
    bool owns_state() override { return true; }
    uint32_t slot_count() override { return 5; }
    weak_ref slot_player(uint32_t i) override {
        weak_ref r;
        // An empty slot gives a reference with nothing set, which is how a caller tells it from a
        // taken one.
        if (players[i]) r.set_object(players[i].get());
        return r;
    }
    // Slots 0 to 4 fall into teams 0, 1, 2, 0, 1, so the first three slots cover each team once.
    uint8_t slot_team(uint32_t i) override { return uint8_t(i % 3); }
    bool slot_dead(uint32_t) override { return false; }
    int32_t slot_value(uint32_t, uint32_t) override { return 0; }
    uint32_t slot_of(const weak_ref& e) override {
        // Slots without a player are skipped before comparing. Without that, an empty reference
        // would match the empty fifth slot and be given a number instead of no_slot.
        for (uint32_t i = 0; i < 5; ++i)
            if (players[i] && e.get() == static_cast<ref_object*>(players[i].get())) return i;
        return no_slot;
    }
    void team_prop_add(uint8_t, uint32_t, int32_t) override {}
    void team_prop_bit(uint8_t, uint32_t, uint32_t, bool) override {}
};

TEST(net_vote, theThresholdIsThePlayersTimesTheBorder) {
    four_players session;
    auto v = make<trigger_net_vote>("triggers/net/vote");
    // Four players at the border a new block holds make 2.64. Counting the empty slot would give
    // 3.3.
    EXPECT_FLOAT_EQ(v->compared_value(), 4 * 0.66f);
    v->border = 0.5f;
    EXPECT_FLOAT_EQ(v->compared_value(), 2.0f);
}

TEST(check_team, firesThePinOfEachTargetsTeamThenFinish) {
    four_players session;
    auto b = make<action_check_team>("actions/net/check_team");
    vs_test::fan_block sink;
    // The three team pins lead to the same input, so hits[0] counts team pins together, and finish
    // has hits[1] to itself.
    for (uint32_t i = 0; i < 3; ++i)
        b->team_out[i].push(&sink.in[0]);
    b->finish.push(&sink.in[1]);
    weak_ref second;
    // Slot 2 is in team 2 % 3 = 2, and one team pin is expected to fire for it.
    second.set_object(session.players[2].get());
    b->activate_target(second);
    EXPECT_EQ(sink.hits[0], 1);
    EXPECT_EQ(sink.hits[1], 1);
    // Left empty, so slot_of answers no_slot and there is no team to pick a pin by; the count from
    // the first target must not move.
    weak_ref stranger;
    b->activate_target(stranger);
    EXPECT_EQ(sink.hits[0], 1) << "no slot, no team";
}

} // namespace
