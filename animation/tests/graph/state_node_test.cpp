// State, detached state and redirect nodes: starts and stops, requests and their callbacks, saved
// instances; graph loading refusals and the animator's step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/blenders/redir_state_node.h"
#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "animation/tests/graph/graph_fixture.h"
#include "core/crc/crc32.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using namespace graph_fixture;

// Which callbacks ran, in order.
std::vector<std::string> g_calls;
void on_begin0(const str_shared* n) {
    g_calls.push_back(std::string("begin0 ") + n->c_str());
}
void on_begin1(const str_shared* n) {
    g_calls.push_back(std::string("begin1 ") + n->c_str());
}
void on_end(const str_shared* n) {
    g_calls.push_back(std::string("end ") + n->c_str());
}
// Its different wording lets a test tell which of two end callbacks survived.
void on_end_other(const str_shared* n) {
    g_calls.push_back(std::string("other end ") + n->c_str());
}

// The context points at the harness's own members, so the harness must stay in place and outlive
// the instances started with it. Callbacks a stop raises are queued in callbacks and are not heard
// until run_callbacks.
struct harness {
    anim_instance_storage st;
    u_vector<anim_callback_call> callbacks;
    u_vector<str_shared> fired;
    anim_context ctx;
    harness() {
        ctx.storage = &st;
        ctx.callbacks = &callbacks;
        ctx.fired_names = &fired;
        g_calls.clear();
    }
    // Calls the queued callbacks in order with the address of their name, then empties the queue
    // so that a second run repeats none of them.
    void run_callbacks() {
        for (const anim_callback_call& c : callbacks)
            c.cb.call<void, const str_shared*>(&c.name);
        callbacks.free();
    }
};

// A state over two probes with "again" naming the way back to the first.
struct two_probes {
    state_node state;
    probe_node* a = new probe_node();
    probe_node* b = new probe_node();
    test_transition* again = new test_transition("again", nullptr, a);
    two_probes(bool skip = false) {
        state.nodes().add(a);
        state.nodes().add(b);
        state.nodes().add(again);
        state.set_entry(a);
        u_vector<anim_node*> t;
        t.push_back(again);
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor
        // doesn't allow.
        EXPECT_TRUE(state.set_transitions(t));
        state.set_names(str_shared("s_on"), str_shared("s_off"), skip);
    }
};

TEST(state_node, aStateWithoutEntryHasNoSourceAndItsPassesAnswerFalse) {
    harness h;
    state_node s;
    void* slot = nullptr;
    s.start_instance(&slot, 0, h.ctx, str_shared());
    // A missing entry does not stop the start: the state gets its instance, with a null source,
    // and the passes below have to cope with that.
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(static_cast<state_instance*>(slot)->source, nullptr);
    uint32_t to = 100;
    EXPECT_FALSE(s.advance(&slot, 0, to, 0, nullptr, h.ctx));
    EXPECT_FALSE(s.update(&slot, 0, to, h.ctx, nullptr));
    EXPECT_FALSE(s.handle_request(slot, h.ctx, str_shared("walk"), 1.0f, {}, {}, {}, 0, 0));
    s.stop_instance(&slot, 0, h.ctx, false);
    // instance_bytes counts what instances hold, so 0 after the stop means the state's record was
    // given back.
    EXPECT_EQ(h.st.instance_bytes, 0);
}

TEST(state_node, startAndStopRaiseTheirNamesUnlessSilent) {
    for (bool silent : {false, true}) {
        harness h;
        two_probes g;
        void* slot = nullptr;
        g.state.start_instance(&slot, 0, h.ctx, str_shared());
        state_instance* si = static_cast<state_instance*>(slot);
        EXPECT_EQ(si->source, g.a);
        EXPECT_EQ(g.a->inits, 1);
        // The end callback and the pending request are planted straight into the instance, so one
        // stop has both kinds of callback to settle without any request being made.
        si->end_cb = make_delegate(&on_end);
        si->param = str_shared("stand");
        si->req.request = str_shared("pending");
        si->req.begin0 = make_delegate(&on_begin0);
        si->req.level = 2;
        // Drops what the start pushed, so that the list afterwards holds the names raised by the
        // stop alone.
        h.fired.free();
        g.state.stop_instance(&slot, 0, h.ctx, silent);
        h.run_callbacks();
        // Silence concerns callbacks and names; the source is stopped in both cases.
        EXPECT_EQ(g.a->deinits, 1);
        if (silent) {
            EXPECT_TRUE(g_calls.empty()) << "a silent stop fires nothing";
            EXPECT_TRUE(h.fired.empty()) << "and pushes no on_stop";
        } else {
            ASSERT_EQ(g_calls.size(), 2u);
            // The request still waiting is settled first, then the end of what was playing, under
            // the name kept in param.
            EXPECT_EQ(g_calls[0], "begin0 pending");
            EXPECT_EQ(g_calls[1], "end stand");
            ASSERT_EQ(h.fired.size(), 1u);
            EXPECT_STREQ(h.fired[0].c_str(), "s_off");
        }
        EXPECT_EQ(h.st.instance_bytes, 0);
    }
}

TEST(state_node, anUnmatchedUntakenRequestLeavesTheRecordAsItWas) {
    harness h;
    two_probes g;
    void* slot = nullptr;
    g.state.start_instance(&slot, 0, h.ctx, str_shared());
    state_instance* si = static_cast<state_instance*>(slot);
    // An older request is planted so that the failed one has something it could have overwritten.
    si->req.request = str_shared("earlier");
    si->req.level = 3;
    EXPECT_FALSE(g.state.handle_request(slot, h.ctx, str_shared("nobody"), 1.0f, make_delegate(&on_begin0),
                                        {}, {}, 0, 0));
    // No transition matches "nobody", yet the playing probe still gets the request, and its
    // refusal is what makes the answer false.
    EXPECT_EQ(g.a->requests, 1) << "the current source was asked";
    EXPECT_STREQ(si->req.request.c_str(), "earlier");
    EXPECT_EQ(si->req.level, 3);
    EXPECT_TRUE(g_calls.empty());
    g.state.stop_instance(&slot, 0, h.ctx, true);
}

TEST(state_node, aRequestTheSourceTakesIsTakenAndClearsTheStatesOwn) {
    harness h;
    two_probes g;
    g.a->takes = true;
    g.a->takes_name = str_shared("wave");
    void* slot = nullptr;
    g.state.start_instance(&slot, 0, h.ctx, str_shared());
    state_instance* si = static_cast<state_instance*>(slot);
    si->req.request = str_shared("earlier");
    EXPECT_TRUE(g.state.handle_request(slot, h.ctx, str_shared("wave"), 1.0f, {}, {}, {}, 0, 0));
    // Once the source has taken a request, the older one the state had pending is given up.
    EXPECT_TRUE(si->req.request.empty());
    // Asked with a null instance, so the answer rests on the graph alone: a node that takes the
    // name or a transition that bears it is enough.
    EXPECT_TRUE(g.state.can_handle_request(nullptr, str_shared("wave"), false));
    EXPECT_TRUE(g.state.can_handle_request(nullptr, str_shared("again"), false)) << "a transition's name";
    EXPECT_FALSE(g.state.can_handle_request(nullptr, str_shared("fly"), false));
    g.state.stop_instance(&slot, 0, h.ctx, true);
}

// The request for the playing node: served by a restart unless the node refuses one; begin0 and
// begin1 fire either way.
TEST(state_node, aRepeatedRequestForTheCurrentNodeRestartsItUnlessItSkips) {
    for (bool skip : {false, true}) {
        harness h;
        // The played node is a state of its own that may skip its restart.
        state_node* inner = new state_node();
        probe_node* leaf = new probe_node();
        inner->nodes().add(leaf);
        inner->set_entry(leaf);
        // The skip flag sits on the inner state, the node being asked to restart, and not on the
        // root that runs the request.
        inner->set_names(str_shared(), str_shared(), skip);
        state_node root;
        root.nodes().add(inner);
        // The transition leads to the node already playing, which makes the request a restart and
        // not a walk.
        test_transition* again = new test_transition("again", nullptr, inner);
        root.nodes().add(again);
        root.set_entry(inner);
        u_vector<anim_node*> t;
        t.push_back(again);
        ASSERT_TRUE(root.set_transitions(t));
        void* slot = nullptr;
        root.start_instance(&slot, 0, h.ctx, str_shared());
        ASSERT_EQ(leaf->inits, 1);
        ASSERT_TRUE(root.handle_request(slot, h.ctx, str_shared("again"), 1.0f, make_delegate(&on_begin0),
                                        make_delegate(&on_begin1), make_delegate(&on_end), 0, 0));
        state_instance* si = static_cast<state_instance*>(slot);
        // 0xFFFF is no count of hops here: it marks a request for the node that is playing, to be
        // served by the next step.
        EXPECT_EQ(si->req.level, 0xFFFF);
        uint32_t to = 150;
        EXPECT_TRUE(root.advance(&slot, 100, to, 0, nullptr, h.ctx));
        // advance cuts the step from 100..150 down to 100..100, so update gets an empty span and
        // the restart happens at its start.
        EXPECT_EQ(to, 100u) << "the restart falls on the step's start";
        EXPECT_TRUE(root.update(&slot, 100, 100, h.ctx, nullptr));
        // One start came from the root's own; the restart adds the second unless the inner state
        // refuses it.
        EXPECT_EQ(leaf->inits, skip ? 1 : 2) << (skip ? "skip_start_stop keeps it running" : "restarted");
        // No run_callbacks was needed: unlike the callbacks of a stop, these two are called from
        // within the passes.
        ASSERT_EQ(g_calls.size(), 2u);
        EXPECT_EQ(g_calls[0], "begin0 again");
        EXPECT_EQ(g_calls[1], "begin1 again");
        // Read again from the slot, since both passes were given the slot's address and may have
        // changed it.
        si = static_cast<state_instance*>(slot);
        EXPECT_STREQ(si->param.c_str(), "again") << "the end callback waits for the node's end";
        // The restart is done, so the mark is cleared and the next step doesn't repeat it.
        EXPECT_EQ(si->req.level, 0);
        root.stop_instance(&slot, 0, h.ctx, true);
    }
}

TEST(state_node, anEndCallbackForALoopedNodeIsDroppedUnlessAskedFor) {
    struct row {
        bool looped, keep, kept;
    };
    // The columns are looped, flag given and callback kept. The middle row is the one that loses
    // its callback: the node loops and the request did not ask to keep it.
    const row rows[] = {{false, false, true}, {true, false, false}, {true, true, true}};
    for (const row& r : rows) {
        harness h;
        two_probes g;
        g.a->looped = r.looped;
        void* slot = nullptr;
        g.state.start_instance(&slot, 0, h.ctx, str_shared());
        // The flag before the last argument is what asks to keep an end callback for a looped
        // node.
        ASSERT_TRUE(g.state.handle_request(slot, h.ctx, str_shared("again"), 1.0f, {}, {},
                                           make_delegate(&on_end), r.keep ? 1 : 0, 0));
        uint32_t to = 10;
        // handle_request only records the request; this pair of passes serves it, and with that
        // the end callback moves into the instance or is dropped.
        g.state.advance(&slot, 0, to, 0, nullptr, h.ctx);
        g.state.update(&slot, 0, to, h.ctx, nullptr);
        state_instance* si = static_cast<state_instance*>(slot);
        EXPECT_EQ(!si->end_cb.empty(), r.kept) << r.looped << r.keep;
        g.state.stop_instance(&slot, 0, h.ctx, true);
    }
}

TEST(state_node, aSecondArrivalReplacesAPendingEndCallbackUncalled) {
    harness h;
    two_probes g;
    void* slot = nullptr;
    g.state.start_instance(&slot, 0, h.ctx, str_shared());
    // Both requests restart the same node. The first leaves on_end_other waiting for the node's
    // end, and the second puts on_end in its place.
    for (delegate d : {make_delegate(&on_end_other), make_delegate(&on_end)}) {
        ASSERT_TRUE(g.state.handle_request(slot, h.ctx, str_shared("again"), 1.0f, {}, {}, d, 0, 0));
        uint32_t to = 10;
        g.state.advance(&slot, 0, to, 0, nullptr, h.ctx);
        g.state.update(&slot, 0, to, h.ctx, nullptr);
    }
    // The node ends: the one end callback left runs.
    g.a->finish = true;
    uint32_t to = 20;
    g.state.advance(&slot, 10, to, 0, nullptr, h.ctx);
    g.state.update(&slot, 10, to, h.ctx, nullptr);
    h.run_callbacks();
    // A single entry shows two things: the replaced callback was not called on being replaced, and
    // it doesn't run at the end either.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "end again");
    g.state.stop_instance(&slot, 0, h.ctx, true);
}

TEST(state_node, aDetachedStateIsNeverChosenAndNeverReportsATakenRequest) {
    harness h;
    detached_state_node d;
    probe_node* leaf = new probe_node();
    test_transition* again = new test_transition("again", nullptr, leaf);
    d.nodes().add(leaf);
    d.nodes().add(again);
    d.set_entry(leaf);
    u_vector<anim_node*> t;
    t.push_back(again);
    ASSERT_TRUE(d.set_transitions(t));
    // The last argument decides: with false the detached state denies a name its own transition
    // bears, with true it admits it.
    EXPECT_FALSE(d.can_handle_request(nullptr, str_shared("again"), false));
    EXPECT_TRUE(d.can_handle_request(nullptr, str_shared("again"), true));
    void* slot = nullptr;
    d.start_instance(&slot, 0, h.ctx, str_shared());
    // The return value says nothing about whether the request was served: it is false here, while
    // the record below shows it waiting as a restart.
    EXPECT_FALSE(d.handle_request(slot, h.ctx, str_shared("again"), 1.0f, make_delegate(&on_begin0),
                                  make_delegate(&on_begin1), {}, 0, 1));
    state_instance* si = static_cast<state_instance*>(slot);
    EXPECT_EQ(si->req.level, 0xFFFF) << "served all the same";
    EXPECT_FALSE(si->req.begin0.empty()) << "with the direct flag the requester's callbacks stay";
    // The same request with the direct flag at 0: the begin0 passed in is not stored, and the one
    // left by the call before is gone too.
    EXPECT_FALSE(
        d.handle_request(slot, h.ctx, str_shared("again"), 1.0f, make_delegate(&on_begin0), {}, {}, 0, 0));
    EXPECT_TRUE(si->req.begin0.empty()) << "without it none are kept";
    d.stop_instance(&slot, 0, h.ctx, true);
}

TEST(state_node, theSavedInstanceRoundTrips) {
    for (bool keyed : {false, true}) {
        harness h;
        two_probes g;
        void* slot = nullptr;
        g.state.start_instance(&slot, 0, h.ctx, str_shared());
        state_instance* si = static_cast<state_instance*>(slot);
        // The fields are set by hand to values a fresh start doesn't give, so a field left out of
        // the record would show up as a difference after loading.
        si->req.request = str_shared("again");
        si->req.level = 0xFFFF;
        si->req.end_for_looped = 1;
        si->req.path.resize(1);
        si->req.path[0].level = 0xFFFF;
        si->param = str_shared("kept");
        // The source is moved to b, away from the entry a, so a load that merely started the entry
        // would fail the check below. The probes' instances are swapped in the same slot to match.
        si->source = g.b;
        g.a->stop_instance(&si->source_instance, 0, h.ctx, true);
        g.b->start_instance(&si->source_instance, 0, h.ctx, str_shared());
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(uint8_t(0x10 | keyed), [&](archive_stream& w) {
                g.state.save_instance_state(slot, nullptr, w, h.ctx);
            });
        // The copy is loaded while the first instance is still running on the same graph; both
        // have to be stopped before the byte count can return to 0.
        void* back = nullptr;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(g.state.load_instance_state(&back, nullptr, *r, 0, h.ctx)) << keyed;
        state_instance* b = static_cast<state_instance*>(back);
        EXPECT_EQ(b->source, g.b);
        EXPECT_NE(b->source_instance, nullptr);
        EXPECT_STREQ(b->req.request.c_str(), "again");
        EXPECT_EQ(b->req.level, 0xFFFF);
        EXPECT_EQ(b->req.end_for_looped, 1);
        ASSERT_EQ(b->req.path.size(), 1u);
        EXPECT_EQ(b->req.path[0].level, 0xFFFF);
        EXPECT_STREQ(b->param.c_str(), "kept");
        g.state.stop_instance(&back, 0, h.ctx, true);
        g.state.stop_instance(&slot, 0, h.ctx, true);
        EXPECT_EQ(h.st.instance_bytes, 0);
    }
}

TEST(state_node, aSavedStateNamingANodeTheGraphLacksIsRefusedWhole) {
    harness h;
    two_probes g;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0x11, [](archive_stream& w) {
        w.write_bool(0, "p2p_move_ideal_exists", false);
        // The graph holds three nodes, a, b and the transition, so index 9 names none of them.
        w.write_u32(0, "process", 9);
    });
    void* back = nullptr;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    EXPECT_FALSE(g.state.load_instance_state(&back, nullptr, *r, 0, h.ctx));
    // A refused load leaves the caller's slot null and keeps no bytes, so there is nothing to stop
    // afterwards.
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(h.st.instance_bytes, 0);
}

// A transition waiting on a request's path has started neither end: a saved path whose record holds
// one is refused, and a path record holding one has it stopped with it; neither leaves bytes behind.
TEST(state_node, aPathRecordHoldingABlendsEndIsRefusedAndStoppedWhole) {
    for (bool keyed : {false, true}) {
        harness h;
        state_node state;
        probe_node* a = new probe_node();
        probe_node* b = new probe_node();
        // A real transition with linked ends, because the test needs its transition_instance
        // record and the slots for the two ends in it.
        auto* walk = new transition_node();
        state.nodes().add(a);
        state.nodes().add(b);
        state.nodes().add(walk);
        state.nodes().link(walk, "from", a);
        state.nodes().link(walk, "to", b);
        state.set_entry(a);
        u_vector<anim_node*> t;
        t.push_back(walk);
        ASSERT_TRUE(state.set_transitions(t));
        void* slot = nullptr;
        state.start_instance(&slot, 0, h.ctx, str_shared());
        state_instance* si = static_cast<state_instance*>(slot);
        si->req.request = str_shared("walk");
        si->req.path.resize(1);
        // A reference into the path's storage: resizing the path after this line would leave it
        // dangling.
        request_hop& hop = si->req.path[0];
        hop.level = 1;
        hop.transition = walk;
        // Makes the record without starting either end, which is the state a waiting transition is
        // meant to be in.
        walk->create_instance(&hop.transition_instance, h.ctx);
        auto* rec = static_cast<transition_instance*>(hop.transition_instance);
        rec->to_node = b;
        rec->valid = 1;
        // Starting the second end by hand is what breaks the rule: the record now holds a running
        // instance of b.
        b->start_instance(&rec->second, 0, h.ctx, str_shared());
        ASSERT_NE(rec->second, nullptr);
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(uint8_t(0x10 | keyed), [&](archive_stream& w) {
                state.save_instance_state(slot, nullptr, w, h.ctx);
            });
        // The first instance is still alive, so a refused load has to come back to this count and
        // not to 0.
        const int32_t before = h.st.instance_bytes;
        void* back = nullptr;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        EXPECT_FALSE(state.load_instance_state(&back, nullptr, *r, 0, h.ctx)) << keyed;
        EXPECT_EQ(back, nullptr);
        EXPECT_EQ(h.st.instance_bytes, before) << keyed;
        state.stop_instance(&slot, 0, h.ctx, true);
        // Reaching 0 takes the stop through the path as well: the transition's record and the
        // instance of b inside it are both freed.
        EXPECT_EQ(h.st.instance_bytes, 0) << keyed;
    }
}

// ---- redirect -------------------------------------------------------------------------------------

TEST(redir_state_node, withoutProcessItHasNoSourceAndForwardsNothing) {
    harness h;
    redir_state_node r;
    void* slot = nullptr;
    r.start_instance(&slot, 0, h.ctx, str_shared());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(static_cast<forward_instance*>(slot)->source, nullptr);
    float f = 0.0f;
    bool b = false;
    EXPECT_FALSE(r.phase(slot, h.ctx, f));
    EXPECT_FALSE(r.is_looped(slot, h.ctx, b));
    EXPECT_FALSE(r.handle_request(slot, h.ctx, str_shared("x"), 1.0f, {}, {}, {}, 0, 0));
    // With no source to object, a restart is allowed, though the other questions are answered with
    // false.
    EXPECT_TRUE(r.can_restart(slot));
    r.stop_instance(&slot, 0, h.ctx, false);
}

TEST(redir_state_node, aRequestIsTakenOnlyWhenItsSourceTakesIt) {
    for (bool takes : {false, true}) {
        harness h;
        probe_node p;
        p.takes = takes;
        p.takes_name = str_shared("wave");
        redir_state_node r;
        r.set_process(&p);
        void* slot = nullptr;
        r.start_instance(&slot, 0, h.ctx, str_shared());
        EXPECT_EQ(p.inits, 1);
        // The redirect passes the source's own answer back, and the probe is asked exactly once
        // whether it takes the name or not.
        EXPECT_EQ(r.handle_request(slot, h.ctx, str_shared("wave"), 1.0f, {}, {}, {}, 0, 0), takes);
        EXPECT_EQ(p.requests, 1);
        // Holds even in the round where the probe would take "wave": a search by target doesn't
        // look through a redirect.
        EXPECT_FALSE(r.can_handle_request(nullptr, str_shared("wave"), false)) << "never chosen by target";
        r.stop_instance(&slot, 0, h.ctx, false);
        EXPECT_EQ(p.deinits, 1);
    }
}

TEST(redir_state_node, aCloneCopiesResultAndProcessButNoInstanceState) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    // The second argument is the length of the name: "state/redir" has 11 characters.
    anim_node_factory* f = reg.find(crc32("state/redir", 11));
    ASSERT_NE(f, nullptr);
    probe_node p;
    redir_state_node* src = static_cast<redir_state_node*>(f->create());
    src->set_process(&p);
    redir_state_node* copy = static_cast<redir_state_node*>(f->clone(*src));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->process(), &p);
    // The links are copied as they stand, so result still names the source node. Whoever clones
    // has to link the copy before relying on it.
    EXPECT_EQ(copy->result(), src) << "still the source's until linked";
    EXPECT_EQ(copy->factory_key(), src->factory_key());
    harness h;
    void* slot = nullptr;
    src->start_instance(&slot, 0, h.ctx, str_shared());
    // Cloned while the source node runs, so an instance carried over or started by cloning would
    // show in the probe's count.
    anim_node* again = f->clone(*src);
    EXPECT_EQ(p.inits, 1) << "a clone starts nothing";
    src->stop_instance(&slot, 0, h.ctx, true);
    delete again;
    delete copy;
    delete src;
}

// ---- loading ------------------------------------------------------------------------------------

ref_ptr<archive_stream> skeleton_section(const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    // A reader that could not be opened yields a null section, which the callers can check in one
    // place.
    return ar ? ar->open_section(0, "skeleton") : ref_ptr<archive_stream>();
}

// One stored state record with its container, written by hand so a test can break one value.
struct record {
    // 0 means that the case doesn't care: the refusal test replaces it with the class of a
    // redirect. The other defaults describe one redirect without links, so a case changes just the
    // value it is about.
    uint32_t clsid = 0;
    // The count the record claims. No more than two nodes are written whatever it says, so 100000
    // is a claim the bytes can't back.
    uint32_t block_count = 1;
    bool array_form = false;
    uint32_t link_count = 0;
    // x is the node that gets the link and y its pin; z is the node linked to it and w that node's
    // pin. So {1, 0, 0, 0} makes node 0 the process of node 1.
    vec4s16 link{0, 0, 0, 0}, link2{0, 0, 0, 0};
    std::vector<uint32_t> trans, pure_from;
    // How many lists of transition indices to write; each of them holds the single value
    // graph_value.
    uint32_t graph_count = 0;
    uint32_t graph_value = 0;
};

// Writes the fields in a fixed order and copies the counts from the record unchecked, so that a
// false one reaches the loader as it is.
std::vector<uint8_t> state_bytes(const record& r) {
    return test_support::archive_bytes(0x11, [&](archive_stream& w) {
        w.write_section(0, "skeleton");
        anim_node::save_common(w);
        w.write_stringz(0, "on_start", "");
        w.write_stringz(0, "on_stop", "");
        w.write_bool(0, "skip_start_stop", false);
        w.open_inline_array(0, "groups", "group_%d", 0);
        w.write_section(0, "blocks");
        w.write_u16(0, "version", 2);
        // A class number and the common part are all a node gets here.
        auto node = [&](const char* key) {
            w.write_section(0, key);
            w.write_u32(0, "clsid", r.clsid);
            anim_node::save_common(w);
        };
        if (r.array_form) {
            // In place of a count this value announces the array form, whose blocks are named with
            // four digits; the numbered form below has names such as "block_0".
            w.write_u32(0, "block_count", 0xFFFFFFFFu);
            ref_ptr<archive_array> arr = w.open_inline_array(0, "array with no key", "block_%04d", 2);
            for (uint32_t i = 0; i < 2 && arr->next(); ++i)
                node(i ? "block_0001" : "block_0000");
        } else {
            w.write_u32(0, "block_count", r.block_count);
            for (uint32_t i = 0; i < std::min<uint32_t>(r.block_count, 2); ++i)
                node(i ? "block_1" : "block_0");
        }
        w.write_u32(0, "link_count", r.link_count);
        // Limited to two like the nodes, so a count of 5000 stands over two written links.
        for (uint32_t i = 0; i < std::min<uint32_t>(r.link_count, 2); ++i)
            w.write_vec4s16(0, i ? "1" : "0", i ? r.link2 : r.link);
        w.write_u32(0, "parent_link", 0);
        u_vector<uint32_t> t, p;
        for (uint32_t v : r.trans)
            t.push_back(v);
        for (uint32_t v : r.pure_from)
            p.push_back(v);
        w.write_u32_array(0, "trans", t);
        w.write_u32_array(0, "pure_from", p);
        ref_ptr<archive_array> g = w.open_inline_array(0, "trans_graph", "rec_%04d", r.graph_count);
        for (uint32_t i = 0; i < r.graph_count && g->next(); ++i) {
            w.write_section(0, "rec_0000");
            u_vector<uint32_t> l;
            l.push_back(r.graph_value);
            w.write_u32_array(0, "trans_idx", l);
        }
    });
}

// reason is a piece of the expected log line, so a case fails when the graph is refused for some
// other cause than the one it sets up.
struct refusal {
    const char* what;
    record r;
    const char* reason;
};

class graph_refusal : public ::testing::TestWithParam<refusal> {};

TEST_P(graph_refusal, refusesTheWholeGraphWithOneLine) {
    const refusal& c = GetParam();
    anim_node_registry reg;
    register_anim_node_classes(reg);
    record r = c.r;
    if (r.clsid == 0) r.clsid = crc32("state/redir", 11);
    const std::vector<uint8_t> bytes = state_bytes(r);
    ref_ptr<archive_stream> s = skeleton_section(bytes);
    ASSERT_TRUE(s);
    // Created right before the load, so the lines it holds come from loading and not from setting
    // up the registry or the bytes.
    test_support::log_recorder log;
    anim_context ctx;
    ctx.registry = &reg;
    EXPECT_EQ(load_anim_graph(*s, "content\\scripts\\rig.bin", ctx), nullptr) << c.what;
    ASSERT_EQ(log.lines().size(), 1u) << c.what;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the line begins with the prefix and the graph's name.
    EXPECT_EQ(log.lines()[0].rfind("!A animation graph content\\scripts\\rig.bin: ", 0), 0u)
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(c.reason), std::string::npos) << log.lines()[0];
}

// Lets a table row build its record in place. The lambdas capture nothing and so convert to a
// plain function pointer.
record with(void (*f)(record&)) {
    record r;
    f(r);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    cases, graph_refusal,
    ::testing::Values(
        refusal{"no factory", with([](record& r) { r.clsid = 0x12345678u; }), "names no node class"},
        refusal{"node count", with([](record& r) { r.block_count = 100000; }), "do not fit"},
        refusal{"link count", with([](record& r) { r.link_count = 5000; }), "links do not fit"},
        refusal{"trans index", with([](record& r) {
                    // The one node has index 0, so 7 is out of range. pure_from gets an entry as
                    // well, to keep both lists the same length and leave the index as the sole
                    // fault.
                    r.trans = {7};
                    r.pure_from = {0};
                }),
                "\"trans\" entry 0 names node 7"},
        refusal{"trans of a redirect", with([](record& r) {
                    // Index 0 exists this time, but the node there is a redirect, so the check of
                    // its kind is what refuses the graph.
                    r.trans = {0};
                    r.pure_from = {0};
                }),
                "is no transition"},
        refusal{"pure_from count", with([](record& r) { r.pure_from = {0}; }), "\"pure_from\""},
        refusal{"trans_graph count", with([](record& r) { r.graph_count = 2; }), "\"trans_graph\""},
        refusal{"trans_graph index", with([](record& r) {
                    // One list for the one node passes the count check, unlike the two lists of
                    // the case before, so the loader gets as far as the value. With no transitions
                    // listed, 3 names none.
                    r.graph_count = 1;
                    r.graph_value = 3;
                }),
                "\"trans_graph\" list 0 names transition 3"},
        refusal{"redirect to itself", with([](record& r) { r.link_count = 1; }), "starts itself"},
        refusal{"two redirects naming each other", with([](record& r) {
                    r.block_count = 2;
                    r.link_count = 2;
                    // Node 0 has node 1 as its process and node 1 has node 0, so starting either
                    // would come back to itself. The case before does it with a single link, the
                    // default {0, 0, 0, 0}, from node 0 to itself.
                    r.link = {0, 0, 1, 0};
                    r.link2 = {1, 0, 0, 0};
                }),
                "starts itself"}));

TEST(load_anim_graph, statesNestedPastTheLimitAreRefused) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    // The two depths lie on either side of the limit: with max_depth - 1 states below the root the
    // graph loads, with one more it is refused.
    for (uint32_t depth : {state_node::max_depth - 1, state_node::max_depth}) {
        state_node root;
        state_node* at = &root;
        for (uint32_t i = 0; i < depth; ++i) {
            anim_node* n = reg.find(crc32("state/state", 11))->create();
            at->nodes().add(n);
            at->set_entry(n);
            // Steps into the state just added, so each round nests the next one inside the last.
            at = n->as_state();
        }
        const std::vector<uint8_t> bytes = graph_bytes(root, false);
        ref_ptr<archive_stream> s = skeleton_section(bytes);
        test_support::log_recorder log;
        anim_context ctx;
        ctx.registry = &reg;
        state_node* back = load_anim_graph(*s, "deep", ctx);
        EXPECT_EQ(back != nullptr, depth < state_node::max_depth) << depth;
        if (!back) {
            EXPECT_TRUE(log.contains("states nest deeper than"));
        }
        // Reached after a refusal too, then with a null graph.
        destroy_anim_graph(back);
    }
}

TEST(load_anim_graph, theArrayFormAndTheNumberedFormReadTheSameNodes) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    for (bool array_form : {false, true}) {
        record r;
        r.clsid = crc32("state/redir", 11);
        r.array_form = array_form;
        // The count is used by the numbered form; the array form writes its two blocks regardless,
        // so both rounds hold the same two nodes.
        r.block_count = 2;
        const std::vector<uint8_t> bytes = state_bytes(r);
        ref_ptr<archive_stream> s = skeleton_section(bytes);
        anim_context ctx;
        ctx.registry = &reg;
        state_node* root = load_anim_graph(*s, "t", ctx);
        ASSERT_NE(root, nullptr) << array_form;
        EXPECT_EQ(root->nodes().size(), 2u);
        destroy_anim_graph(root);
    }
}

TEST(load_anim_graph, aLinkWithPinsPastBothEnumerationsLinksNothing) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    struct row {
        vec4s16 link;
        bool linked;
    };
    const row rows[] = {
        {{1, 0, 0, 0}, true}, {{1, 1, 0, 1}, false}, {{1, 0, 0, 1}, false}, {{1, 5, 0, 0}, false}};
    for (const row& t : rows) {
        record r;
        r.clsid = crc32("state/redir", 11);
        r.block_count = 2;
        r.link_count = 1;
        r.link = t.link;
        const std::vector<uint8_t> bytes = state_bytes(r);
        ref_ptr<archive_stream> s = skeleton_section(bytes);
        anim_context ctx;
        ctx.registry = &reg;
        state_node* root = load_anim_graph(*s, "t", ctx);
        // A bad pin doesn't refuse the graph, unlike a bad node index in "trans": the nodes load
        // and just the link is missing.
        ASSERT_NE(root, nullptr);
        redir_state_node* second = static_cast<redir_state_node*>(root->nodes().at(1));
        redir_state_node* first = static_cast<redir_state_node*>(root->nodes().at(0));
        EXPECT_EQ(second->process() == first, t.linked) << t.link.y << "," << t.link.w;
        EXPECT_EQ(first->process(), nullptr);
        destroy_anim_graph(root);
    }
}

// ---- the step -----------------------------------------------------------------------------------

class step_log final : public anim_step_listener {
  public:
    // Keeps the time alone, which is all the step tests compare.
    void on_timed_event(const anim_timed_event& e) override { events.push_back(e.time); }
    void on_fired_name(const str_shared& n) override { names.push_back(n.c_str()); }
    std::vector<uint32_t> events;
    std::vector<std::string> names;
};

TEST(anim_graph_step, aLoweredEndAdvancesOnlyThatFarAndLaterEventsWait) {
    state_node root;
    probe_node* p = new probe_node();
    root.nodes().add(p);
    root.set_entry(p);
    root.set_names(str_shared("root_on"), str_shared(), false);
    anim_graph_state st;
    step_log log;
    // The probe cuts the step to 40 after its start, so 100..200 ends at 140. Of its two events
    // 130 falls inside that span and 190 beyond it.
    p->lower_to = 40;
    p->event_times = {130, 190};
    uint32_t to = 200;
    anim_context ctx;
    ASSERT_TRUE(anim_graph_step(&root, st, 100, to, ctx, &log));
    EXPECT_EQ(to, 140u);
    EXPECT_EQ(p->last_update_to, 140u) << "the second pass ends where the first stopped";
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], 130u);
    EXPECT_NE(st.storage.arena, nullptr) << "the records were packed into an arena";
    // Equal sizes mean that no record was left outside the arena and no room was wasted in it. The
    // count is signed, hence the cast.
    EXPECT_EQ(st.storage.arena_size, uint32_t(st.storage.instance_bytes)) << "every record, the root's too";
    // Lowering is switched off, so the next step runs from 140, where the last one stopped, to its
    // full end at 200 and passes 190 on the way.
    p->lower_to = 0;
    to = 200;
    ASSERT_TRUE(anim_graph_step(&root, st, 140, to, ctx, &log));
    EXPECT_EQ(to, 200u);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1], 190u) << "the later event fired in its own step";
    // A disabled graph is not merely skipped: the step answers false, stops the root's instance
    // and gives the arena back.
    st.enabled = false;
    EXPECT_FALSE(anim_graph_step(&root, st, 200, to, ctx, &log));
    EXPECT_EQ(st.storage.root, nullptr);
    EXPECT_EQ(st.storage.instance_bytes, 0);
    EXPECT_EQ(st.storage.arena, nullptr);
}

} // namespace

namespace {

// Nested records move from arena to arena: after each rebuild every record still reads as its node
// left it, and stopping frees what the heap holds and nothing of an arena.
TEST(anim_graph_step, nestedRecordsMoveFromArenaToArenaIntact) {
    state_node root;
    state_node* inner = new state_node();
    probe_node* p = new probe_node();
    inner->nodes().add(p);
    inner->set_entry(p);
    root.nodes().add(inner);
    root.set_entry(inner);
    anim_graph_state st;
    anim_context ctx;
    uint8_t* arenas[3] = {};
    uint32_t from = 0;
    for (int i = 0; i < 3; ++i) {
        // Steps follow one another without a gap, 0 to 16, 16 to 32 and 32 to 48.
        uint32_t to = from + 16;
        ASSERT_TRUE(anim_graph_step(&root, st, from, to, ctx, nullptr));
        arenas[i] = st.storage.arena;
        from = to;
        // The chain is followed afresh from the root in every round, since pointers taken before a
        // rebuild would lead into the previous arena.
        state_instance* r = static_cast<state_instance*>(st.storage.root);
        ASSERT_EQ(r->source, inner);
        state_instance* in = static_cast<state_instance*>(r->source_instance);
        ASSERT_EQ(in->source, p);
        auto* rec = static_cast<probe_node::record*>(in->source_instance);
        // Still 1 after each round: the record was moved with its contents and its probe not
        // started again.
        EXPECT_EQ(rec->starts, 1u);
        EXPECT_GE(reinterpret_cast<uint8_t*>(rec), st.storage.arena);
        // Together with the line before, this places the innermost record inside the current
        // arena, so nested records are packed along with the root's.
        EXPECT_LT(reinterpret_cast<uint8_t*>(rec), st.storage.arena + st.storage.arena_size);
        // Forces the next step to build a new arena, so from the second round on the records are
        // moved out of an arena and not off the heap.
        st.storage.arena_valid = 0; // as a record made or freed elsewhere would leave it
    }
    EXPECT_NE(arenas[1], nullptr);
    // The records lie in an arena at this point, so the stop has to end the probe once and bring
    // the count to 0 without freeing them one by one.
    anim_graph_stop(&root, st, from, ctx);
    EXPECT_EQ(st.storage.instance_bytes, 0);
    EXPECT_EQ(p->deinits, 1);
}

} // namespace
