// Requests that walk paths of transitions: the search by name over the transitions entering each
// node, the best paths kept, the walk taking one transition after another, and the search into an
// inner node that takes the request further.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "animation/tests/graph/graph_fixture.h"
#include "core/delegate/delegate.h"

namespace {

using graph_fixture::probe_node;

// Global because the delegates are made from free functions. A new path_rig clears it, so in a
// test with two rigs the entries of the first are gone once the second is built.
std::vector<std::string> g_heard;
void heard_begin0(const str_shared* n) {
    g_heard.push_back(std::string("begin0 ") + n->c_str());
}
void heard_begin1(const str_shared* n) {
    g_heard.push_back(std::string("begin1 ") + n->c_str());
}

// A state over named probes and the transitions between them, each finishing at its first update.
struct path_rig {
    state_node state;
    std::vector<probe_node*> nodes;
    std::vector<transition_node*> edges;
    anim_instance_storage st;
    anim_context ctx;
    void* inst = nullptr;
    path_rig(uint32_t count) {
        ctx.storage = &st;
        g_heard.clear();
        for (uint32_t i = 0; i < count; ++i) {
            // The state gets the probe itself, while nodes keeps a plain pointer to it, so tests
            // can name probes by index and read their counters.
            nodes.push_back(new probe_node());
            state.nodes().add(nodes.back());
        }
    }
    ~path_rig() {
        // Runs while state, st and ctx are still alive. The stop is silent, so a request still
        // pending at the end of a test adds nothing to g_heard.
        if (inst) state.stop_instance(&inst, 0, ctx, true);
    }
    // Without a request name the transition can still be a step on the way to a named one, but a
    // search by name doesn't end at it. Weights add up along a path, and the smaller total is
    // preferred.
    transition_node* edge(uint32_t from, uint32_t to, const char* request, int8_t weight = 1) {
        auto* t = new transition_node();
        // A speed of 1 blends for a second, so 1000 is over well inside one 33 step of walk. Tests
        // that need a blend still running lower it afterwards.
        t->set_speed(1000.0f);
        t->set_force(false, weight);
        if (request) t->conditions().request_cond = str_shared(request);
        state.nodes().add(t);
        state.nodes().link(t, "from", nodes[from]);
        state.nodes().link(t, "to", nodes[to]);
        edges.push_back(t);
        return t;
    }
    // Call it after the last edge: the list handed over here fixes the order of the transitions,
    // which decides ties and gives hop its index. A failed ASSERT returns from this helper alone,
    // and the test goes on.
    void start(uint32_t entry) {
        u_vector<anim_node*> list;
        for (transition_node* t : edges)
            list.push_back(t);
        ASSERT_TRUE(state.set_transitions(list));
        ASSERT_TRUE(state.set_entry(nodes[entry]));
        state.start_instance(&inst, 0, ctx, str_shared());
        ASSERT_NE(inst, nullptr);
    }
    state_instance& si() { return *static_cast<state_instance*>(inst); }
    bool request(const char* name) {
        return state.handle_request(inst, ctx, str_shared(name), 1.0f, make_delegate(&heard_begin0),
                                    make_delegate(&heard_begin1), delegate(), 0, 0);
    }
    // The index of the probe playing (or the target of the transition running), and the steps.
    int playing() const {
        const auto& s = *static_cast<const state_instance*>(inst);
        anim_node* n = s.source;
        // While a blend runs the state's source is the transition itself, so its target is looked
        // up through the instance.
        if (anim_transition* t = n ? n->as_transition() : nullptr) n = t->to_node(s.source_instance);
        for (size_t i = 0; i < nodes.size(); ++i)
            if (n == nodes[i]) return int(i);
        return -1;
    }
    std::vector<int> walk(uint32_t steps) {
        std::vector<int> seen;
        // Steps run 100 to 133, 133 to 166 and so on. The end is a fresh variable each time
        // because advance may lower it, and update then gets the lowered value.
        for (uint32_t k = 0, t = 100; k < steps; ++k, t += 33) {
            uint32_t to = t + 33;
            state.advance(&inst, t, to, 0, nullptr, ctx);
            state.update(&inst, t, to, ctx, nullptr);
            const int p = playing();
            // Repeats in a row are folded. The entry node shows up only if it still plays after
            // the first step, so {1, 2} also says that node 0 was left at once.
            if (p >= 0 && (seen.empty() || seen.back() != p)) seen.push_back(p);
        }
        return seen;
    }
    const request_hop& hop(transition_node* t) const {
        const u_vector<anim_node*>& list = state.transitions();
        // The request's path runs parallel to the state's transition list: path[i] belongs to the
        // transition at index i.
        for (uint32_t i = 0; i < list.size(); ++i)
            if (list[i] == t) return static_cast<const state_instance*>(inst)->req.path[i];
        // A reference has to be returned even for a transition that is not listed, hence a record
        // that outlives the call.
        static request_hop none;
        return none;
    }
};

TEST(request_path, aRequestWalksEveryTransitionOfItsPathAndCallsBackOnArrival) {
    path_rig r(3);
    r.edge(0, 1, nullptr);
    transition_node* go = r.edge(1, 2, "go");
    r.start(0);
    ASSERT_TRUE(r.request("go"));
    // Levels count down towards the target: two hops give the request level 2, the first
    // transition carries 2 and the last one 1.
    EXPECT_EQ(r.si().req.level, 2u);
    EXPECT_EQ(r.hop(go).level, 1u);
    EXPECT_EQ(r.walk(8), (std::vector<int>{1, 2}));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"begin0 go", "begin1 go"}));
    EXPECT_TRUE(r.si().req.request.empty()) << "arrived";
}

TEST(request_path, aRequestIsCarriedFromItsTakingToItsArrivalAndNoLongerWhenReplaced) {
    path_rig r(4);
    r.edge(0, 1, nullptr);
    r.edge(1, 2, "go");
    r.edge(1, 3, "other");
    r.start(0);
    ASSERT_TRUE(r.request("go"));
    EXPECT_TRUE(r.state.carries_request(r.inst, str_shared("go")));
    EXPECT_FALSE(r.state.carries_request(r.inst, str_shared("other")));
    // An empty name is not carried even while a request is pending.
    EXPECT_FALSE(r.state.carries_request(r.inst, str_shared()));
    r.walk(8);
    EXPECT_FALSE(r.state.carries_request(r.inst, str_shared("go"))) << "arrived";

    path_rig b(4);
    b.edge(0, 1, nullptr);
    b.edge(1, 2, "go");
    b.edge(0, 3, "other");
    b.start(0);
    ASSERT_TRUE(b.request("go"));
    // Made before any step, so the walk to "go" has not begun when "other", one hop away from node
    // 0, takes its place.
    ASSERT_TRUE(b.request("other"));
    EXPECT_FALSE(b.state.carries_request(b.inst, str_shared("go"))) << "replaced";
    EXPECT_TRUE(b.state.carries_request(b.inst, str_shared("other")));
}

TEST(request_path, equalTotalsAtTwoLengthsKeepTheLongestAndDescendTogether) {
    // 0 -> 2 directly ("go", weight 2), or 0 -> 1 (weight 1) then 1 -> 2 ("go", weight 1).
    path_rig r(3);
    transition_node* direct = r.edge(0, 2, "go", 2);
    transition_node* first = r.edge(0, 1, nullptr, 1);
    transition_node* second = r.edge(1, 2, "go", 1);
    r.start(0);
    // Both ways total 2: the direct one by its own weight, the longer one as 1 + 1. Taking the
    // direct one drops the level by its level_hop, 2 - 2 = 0, so nothing of the longer path is
    // left to walk.
    ASSERT_TRUE(r.request("go"));
    EXPECT_EQ(r.si().req.level, 2u);
    EXPECT_EQ(r.hop(first).level, 2u);
    EXPECT_EQ(r.hop(second).level, 1u);
    EXPECT_EQ(r.hop(direct).level, 2u) << "the shorter start moved up to the request level";
    EXPECT_EQ(r.hop(direct).level_hop, 2u) << "and taking it descends both levels";
}

TEST(request_path, aLighterPathWinsAndATotalOf127IsNone) {
    path_rig r(4);
    transition_node* heavy = r.edge(0, 1, nullptr, 5);
    transition_node* light = r.edge(0, 2, nullptr, 1);
    r.edge(1, 3, "go", 1);
    r.edge(2, 3, "go", 1);
    r.start(0);
    ASSERT_TRUE(r.request("go"));
    // The totals are 5 + 1 = 6 against 1 + 1 = 2. A level of 0 marks a transition that is on no
    // kept path.
    EXPECT_EQ(r.hop(heavy).level, 0u);
    EXPECT_EQ(r.hop(light).level, 2u);
    EXPECT_EQ(r.walk(8), (std::vector<int>{2, 3}));

    path_rig far(3);
    far.edge(0, 1, nullptr, 100);
    // 100 + 27 = 127, the largest value of the int8_t the weights are given in; each weight alone
    // would be accepted.
    far.edge(1, 2, "go", 27);
    far.start(0);
    EXPECT_FALSE(far.request("go")) << "a total of 127 counts as none";
}

TEST(request_path, aRequestByTargetEntersTheNodeThatTakesItAndHandsItOn) {
    path_rig r(3);
    // No transition is named "deep", so the search can succeed only by asking the nodes that
    // transitions lead to.
    r.nodes[2]->takes = true;
    r.nodes[2]->takes_name = str_shared("deep");
    r.edge(0, 1, nullptr);
    r.edge(1, 2, nullptr);
    r.start(0);
    ASSERT_TRUE(r.request("deep"));
    EXPECT_EQ(r.si().req.transit, 1);
    EXPECT_EQ(r.si().req.level, 2u);
    EXPECT_EQ(r.walk(8), (std::vector<int>{1, 2}));
    EXPECT_GE(r.nodes[2]->requests, 1) << "the node reached gets the request";
    EXPECT_TRUE(r.si().req.request.empty());

    path_rig none(2);
    none.nodes[1]->takes = true;
    none.nodes[1]->takes_name = str_shared("deep");
    none.start(0);
    EXPECT_FALSE(none.request("deep")) << "no transitions enter any node";
}

TEST(request_path, aRequestForWhatPlaysRestartsItAndOneForTheRunningBlendStartsNothing) {
    // "again" leads to the node playing, no blend running: that node starts over and both begins
    // are told at once.
    path_rig r(2);
    r.edge(1, 0, "again");
    r.start(0);
    ASSERT_TRUE(r.request("again"));
    r.walk(2);
    // One start came from start_instance and the second from the restart.
    EXPECT_EQ(r.nodes[0]->inits, 2) << "started over";
    EXPECT_EQ(g_heard, (std::vector<std::string>{"begin0 again", "begin1 again"}));
    // A slow "go" runs; asked again while it blends, the path stays empty at level 0 and nothing
    // starts anew.
    path_rig b(2);
    transition_node* go = b.edge(0, 1, "go");
    // Two steps cover 66 of the blend's 1000, so it is still running when "go" is asked again.
    go->set_speed(1.0f);
    b.start(0);
    ASSERT_TRUE(b.request("go"));
    b.walk(2);
    ASSERT_NE(b.si().source->as_transition(), nullptr) << "the blend runs";
    const int inits = b.nodes[1]->inits;
    g_heard.clear();
    EXPECT_TRUE(b.request("go"));
    // The request is answered with true although there is nothing left to walk: its target is
    // already where the running blend leads.
    EXPECT_EQ(b.si().req.level, 0u);
    for (const request_hop& h : b.si().req.path)
        EXPECT_EQ(h.level, 0u);
    b.walk(2);
    EXPECT_EQ(b.nodes[1]->inits, inits) << "the running blend's target is not started again";
}

TEST(request_path, aNewRequestWithAPathDropsThePendingOnesCallbacksUncalled) {
    path_rig r(3);
    r.edge(0, 1, "first");
    r.edge(0, 2, "second");
    r.start(0);
    ASSERT_TRUE(r.request("first"));
    // Called directly to leave begin1 empty, so a lone "begin0 second" is all that may be heard.
    // No step ran since "first", so its callbacks were still waiting.
    ASSERT_TRUE(r.state.handle_request(r.inst, r.ctx, str_shared("second"), 1.0f,
                                       make_delegate(&heard_begin0), delegate(), delegate(), 0, 0));
    EXPECT_EQ(r.walk(8), (std::vector<int>{2}));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"begin0 second"})) << "nothing of the first";
}

TEST(request_path, ofTwoNamedTransitionsTheLighterIsKeptAndOfEqualOnesTheFirstInOrderIsTaken) {
    // level1 and level2 are the expected levels of the two transitions: 0 for one dropped from the
    // paths, 1 for one kept as a single hop. In the equal case both hold 1, and the order of the
    // list decides.
    struct named_case {
        const char* what;
        int8_t w1, w2;
        std::vector<int> walked;
        uint16_t level1, level2;
    } cases[] = {
        {"the lighter second", 2, 1, {2}, 0, 1},
        {"the lighter first", 1, 2, {1}, 1, 0},
        {"equal: both kept, the first taken", 1, 1, {1}, 1, 1},
    };
    for (const named_case& c : cases) {
        SCOPED_TRACE(c.what);
        path_rig r(3);
        transition_node* a = r.edge(0, 1, "go", c.w1);
        transition_node* b = r.edge(0, 2, "go", c.w2);
        r.start(0);
        ASSERT_TRUE(r.request("go"));
        EXPECT_EQ(r.hop(a).level, c.level1);
        EXPECT_EQ(r.hop(b).level, c.level2);
        EXPECT_EQ(r.walk(8), c.walked);
    }
}

TEST(request_path, aFastNextHopChainsFromTheTargetOfABlendStillRunning) {
    // 0 -> 1 blends for a second; 1 -> 2 ("go") is taken from 1 while that blend runs only when it
    // blends faster than 50 a second.
    for (float speed : {1000.0f, 10.0f}) {
        SCOPED_TRACE(speed);
        path_rig r(3);
        r.edge(0, 1, nullptr)->set_speed(1.0f);
        r.edge(1, 2, "go")->set_speed(speed);
        r.start(0);
        ASSERT_TRUE(r.request("go"));
        // Four steps cover 132 of the first blend's 1000, so reaching node 2 here can only mean
        // that the second hop started from a blend still under way.
        const std::vector<int> seen = r.walk(4);
        EXPECT_EQ(seen, speed > 50.0f ? (std::vector<int>{1, 2}) : (std::vector<int>{1}));
    }
}

} // namespace
