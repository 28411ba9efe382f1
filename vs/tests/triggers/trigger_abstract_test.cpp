/*
 * Checks the state machine that triggers are built on: a byte that reads off (0), on (1), link
 * pending (2) or unlink pending (3), plus two run-time bits. Switching a trigger moves the byte
 * and, unless it is set to act at once, queues a call; running the frame list finishes the switch
 * through start() or stop(). A probe trigger counts those calls, and load_raw_state puts a trigger
 * in a chosen state by loading a tiny archive. The later tests follow the state through
 * properties, the container's start pass, a copy and a saved game.
 */
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/u_vs_core/trigger_abstract.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using vs_test::call_lists;

struct entity : ref_object {};

// A trigger that watches the entities on its "target" pin and counts what it is asked to do.
struct probe : trigger_abstract {
    int starts = 0, stops = 0;
    // What linking() said inside start(). The mark is gone again once the switch is done, so it
    // has to be caught there.
    bool linking_in_start = false;
    // Addresses of the ref_counted base, kept for comparison with the entity's own address; the
    // two match while that base sits at the start of the object.
    std::vector<const void*> attached, detached;
    // The first switch makes deactivate() stop the trigger in the call, the second makes
    // activate() start it in the call. With both false each waits for the frame list.
    explicit probe(bool unlink_at_once = false, bool link_at_once = false)
        : trigger_abstract(unlink_at_once, link_at_once) {}
    void start() override {
        ++starts;
        linking_in_start = linking();
        // Comes back through attach_target for the entities linked to "target", but reaches none
        // while the trigger is off, so a container can start an inactive trigger without attaching
        // it.
        link_targets();
    }
    void stop() override {
        ++stops;
        unlink_targets();
    }
    void attach_target(const weak_ref& e) override { attached.push_back(e.get<ref_counted>()); }
    void detach_target(const weak_ref& e) override { detached.push_back(e.get<ref_counted>()); }
    // Adds "target" after the base's "Event", which makes it output 1; the links made by number
    // below depend on that order.
    void enumerate_outputs(pin_visitor visit, void* user) override { enumerate_target_outputs(visit, user); }
};

// An archive in memory that is written first and read afterwards. Write everything through ar
// before the first reader() call, which finishes the stream; later calls give fresh readers that
// begin again at the first byte.
struct bytes {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> ar;
    explicit bytes(uint8_t flags = archive_stream::flag_unsized)
        : ar(archive_writer_create(storage.get(), flags)) {}
    ref_ptr<archive_stream> reader() {
        ar->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
};

// Sets the state byte and the two run-time bits as a loaded game would.
void load_raw_state(trigger_abstract& t, uint8_t state, uint8_t flags) {
    // Written in the order load_state reads them: the state byte, then the bits. Bit 0 is
    // linking() and bit 1 is class_flag(), so flags 2 sets class_flag() alone.
    bytes b;
    io(*b.ar, "_active", state);
    io(*b.ar, "flags0", io_bits8(flags));
    auto r = b.reader();
    // The trigger level alone: counted triggers read their count after it.
    t.trigger_abstract::load_state(*r);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(r->failed());
}

// One row of the table: begin in state from, apply ops letter by letter, then compare the state,
// the start and stop counts and the number of calls still queued.
struct transition_case {
    const char* name;
    bool unlink_at_once, link_at_once;
    uint8_t from;
    const char* ops; // a activate, d deactivate, r run the frame list
    uint8_t to;
    int starts, stops;
    // Shows whether a switch is still waiting. "aa" from 0 ends with 1, not 2, because the second
    // activate finds the link pending and is ignored.
    size_t queued;
};

class trigger_transitions : public ::testing::TestWithParam<transition_case> {};

TEST_P(trigger_transitions, endInTheExpectedStateWithTheExpectedCalls) {
    const transition_case& c = GetParam();
    // Built before the probe and so destroyed after it: rows that end with a pending switch leave
    // a call the dying probe has to withdraw.
    call_lists lists;
    probe t(c.unlink_at_once, c.link_at_once);
    // Loading sets the byte without calling start() or stop(), so both counters are 0 when the ops
    // begin.
    load_raw_state(t, c.from, 0);
    // "drar" from 1: d gives 3 and queues the unlink, r stops the trigger and gives 0, a gives 2
    // and queues the link, r starts it and gives 1. That is one start, one stop and an empty list.
    // In "dar" the a comes before the list runs and puts the state back to 1, so r calls neither.
    for (const char* op = c.ops; *op; ++op) {
        if (*op == 'a') t.activate_input.invoke();
        if (*op == 'd') t.deactivate_input.invoke();
        if (*op == 'r') lists.run(vs_call_lists::frame_list);
    }
    EXPECT_EQ(t.state(), c.to);
    EXPECT_EQ(t.is_on(), c.to == trigger_abstract::state_on);
    EXPECT_EQ(t.starts, c.starts);
    EXPECT_EQ(t.stops, c.stops);
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), c.queued);
    // Without a start the probe's copy keeps its initial false and says nothing, so those rows
    // skip the check.
    if (c.starts) {
        EXPECT_TRUE(t.linking_in_start);
    }
    EXPECT_FALSE(t.linking());
}

// clang-format off
const transition_case transitions[] = {
    {"offActivateQueuesTheLink",            false, false, 0, "a",   2, 0, 0, 1},
    {"theQueuedLinkAttaches",               false, false, 0, "ar",  1, 1, 0, 0},
    {"linkAtOnceAttachesInTheCall",         false, true,  0, "a",   1, 1, 0, 0},
    {"activateThenDeactivateAttachesNothing", false, false, 0, "adr", 0, 0, 0, 0},
    {"activateWhileLinkPendingIsIgnored",   false, false, 0, "aa",  2, 0, 0, 1},
    {"deactivateWhileOffIsIgnored",         false, false, 0, "d",   0, 0, 0, 0},
    {"onDeactivateQueuesTheUnlink",         false, false, 1, "d",   3, 0, 0, 1},
    {"theQueuedUnlinkDetaches",             false, false, 1, "dr",  0, 0, 1, 0},
    {"unlinkAtOnceDetachesInTheCall",       true,  false, 1, "d",   0, 0, 1, 0},
    {"deactivateThenActivateNeverDetaches", false, false, 1, "dar", 1, 0, 0, 0},
    {"deactivateWhileUnlinkPendingIsIgnored", false, false, 1, "dd", 3, 0, 0, 1},
    {"activateWhileOnIsIgnored",            false, false, 1, "a",   1, 0, 0, 0},
    {"linkAtOnceLeavesAnOnTriggerAlone",    true,  true,  1, "a",   1, 0, 0, 0},
    {"aFullCycleThroughTheList",            false, false, 1, "drar", 1, 1, 1, 0},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(table, trigger_transitions, ::testing::ValuesIn(transitions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(trigger_abstract, pinsAndConstructorDefaults) {
    trigger_abstract plain;
    probe watching;
    std::vector<std::string> in, out, out_watching;
    auto visit = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    };
    plain.enumerate_inputs(visit, &in);
    plain.enumerate_outputs(visit, &out);
    watching.enumerate_outputs(visit, &out_watching);
    EXPECT_EQ(in, (std::vector<std::string>{"activate", "deactivate"}));
    EXPECT_EQ(out, (std::vector<std::string>{"Event"}));
    EXPECT_EQ(out_watching, (std::vector<std::string>{"Event", "target"}));
    // A block that nobody gave an id has -1. The trigger is on from its constructor, which does
    // not mean that start() has run.
    EXPECT_EQ(plain.class_id(), -1);
    EXPECT_EQ(plain.state(), trigger_abstract::state_on);
    EXPECT_FALSE(plain.linking());
    EXPECT_FALSE(plain.class_flag());
}

TEST(trigger_abstract, fireSignalsEventWhatheverTheState) {
    call_lists lists;
    vs_container graph(nullptr);
    auto* t = new probe;
    auto* sink = new vs_test::fan_block;
    ASSERT_TRUE(graph.add_block(t));
    ASSERT_TRUE(graph.add_block(sink));
    // Reads as block 0, output 0 to block 1, input 0. Blocks are numbered in the order of
    // add_block, so the trigger is 0 and the sink 1.
    graph.make_link({0, 0, 1, 0}, 0);
    t->fire();
    load_raw_state(*t, trigger_abstract::state_off, 0);
    t->fire();
    EXPECT_EQ(sink->hits[0], 2);
}

TEST(trigger_abstract, destroyingATriggerWithdrawsItsPendingCall) {
    call_lists lists;
    auto* pending_link = new probe;
    // A new trigger is on and would ignore activate(), so it is put off first. The second probe
    // needs no such step, since deactivate() works from on.
    load_raw_state(*pending_link, trigger_abstract::state_off, 0);
    pending_link->activate();
    auto* pending_unlink = new probe;
    pending_unlink->deactivate();
    ASSERT_EQ(lists.size(vs_call_lists::frame_list), 2u);
    delete pending_link;
    delete pending_unlink;
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u);
    lists.run(vs_call_lists::frame_list); // a call on a dead trigger would be a use after free
}

TEST(trigger_abstract, runTimeStateRoundTripsEveryStateAndBothBits) {
    // All 4 states with all 4 bit values, 16 round trips. No switch is made, so there is no frame
    // list to set up.
    for (uint8_t s = 0; s <= 3; ++s)
        for (uint8_t flags = 0; flags <= 3; ++flags) {
            probe t;
            load_raw_state(t, s, flags);
            bytes b;
            t.save_state(*b.ar);
            auto r = b.reader();
            // 9 lies outside both ranges, which end at 3, so a read that leaves the variable alone
            // cannot pass for a match.
            uint8_t state = 9, saved_flags = 9;
            ASSERT_TRUE(io(*r, "_active", state));
            ASSERT_TRUE(io(*r, "flags0", io_bits8(saved_flags)));
            EXPECT_EQ(state, s);
            EXPECT_EQ(saved_flags, flags);
            EXPECT_EQ(t.linking(), (flags & 1) != 0);
            EXPECT_EQ(t.class_flag(), (flags & 2) != 0);
        }
}

// Only the on state counts as active, whatever is pending; a plain block has no state and is never
// on. The forward answers the block links reach, which an indexed input gives as its own block, and
// every link of an output pin is followed through it.
TEST(trigger_abstract, stateIsActiveOnlyWhenOnAndTheForwardAnswersTheLinkedBlock) {
    const struct {
        uint8_t state, active;
    } cases[] = {{trigger_abstract::state_off, 0},
                 {trigger_abstract::state_on, 1},
                 {trigger_abstract::state_link_pending, 0},
                 {trigger_abstract::state_unlink_pending, 0}};
    for (const auto& c : cases) {
        probe t;
        load_raw_state(t, c.state, 0);
        // Neither 0 nor 1, so the comparison also shows that the call wrote its answer.
        uint8_t out = 0xAA;
        EXPECT_TRUE(t.state_is_active(out));
        EXPECT_EQ(out, c.active) << int(c.state);
    }
    vs_block plain;
    uint8_t out = 0xAA;
    EXPECT_TRUE(plain.state_is_active(out));
    EXPECT_EQ(out, 0);
    vs_block* reached = nullptr;
    EXPECT_EQ(plain.forward_call(reached), &plain);
    EXPECT_EQ(reached, &plain);
    // Overrides self() only: the inherited forward_call is expected to answer with whatever self()
    // names.
    struct standing_in final : vs_block {
        vs_block* stands_for = nullptr;
        vs_block* self() override { return stands_for; }
    } input;
    probe owner;
    input.stands_for = &owner;
    EXPECT_EQ(input.forward_call(reached), &owner);
    EXPECT_EQ(reached, &owner);
    // An output's link reaches what the linked block forwards to, tagged as a block's link is.
    struct forwarding final : vs_block {
        vs_block* to = nullptr;
        vs_block* forward_call(vs_block*& out) override { return out = to; }
    } relay;
    relay.to = &owner;
    // Builds by hand the word that a link to a block holds, its address with the tag bit added.
    // The cast to vs_block* comes first, because the address must be that of the base, which
    // linked_block reads it as.
    const uintptr_t word = reinterpret_cast<uintptr_t>(static_cast<vs_block*>(&relay)) | delegate::tag_block;
    const delegate link(reinterpret_cast<void*>(word), nullptr);
    // The answer is owner and not relay: the tag is taken off, then the relay's forward_call is
    // followed.
    EXPECT_EQ(vs_block::linked_block(&link), &owner);
}

TEST(trigger_abstract, activePropertyFollowsThePositionAndCountedTriggersAddTheirCount) {
    for (const bool keyed : {false, true}) {
        const uint8_t flags = archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0);
        vs_trigger_counted zone;
        load_raw_state(zone, trigger_abstract::state_off, 0);
        // Negative, so the round trip also shows that the sign is kept.
        zone.reaction_count = -7;
        bytes b(flags);
        zone.save_props(*b.ar);
        auto r = b.reader();
        uint16_t x = 1, y = 1;
        bool active = true;
        int32_t count = 0;
        // Read in the order the properties are written: the position, the trigger's flag, then the
        // count. The zero bytes left afterwards show that nothing else follows.
        ASSERT_TRUE(io(*r, "posx", x));
        ASSERT_TRUE(io(*r, "posy", y));
        ASSERT_TRUE(io(*r, "active", active));
        ASSERT_TRUE(io(*r, "reaction_count", count));
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_FALSE(active);
        EXPECT_EQ(count, -7);

        vs_trigger_counted back;
        // A second reader over the same bytes, since the first one has been read to its end.
        auto again = b.reader();
        back.load_props(*again, 1);
        EXPECT_FALSE(again->failed());
        EXPECT_EQ(back.state(), trigger_abstract::state_off);
        EXPECT_EQ(back.reaction_count, -7);
    }
}

// The container stops, owns and starts every block: a trigger whose "active" is false attaches to
// nothing then, and "activate" attaches it on the next frame.
TEST(trigger_abstract, inactiveTriggerStaysDetachedAtStartUntilActivated) {
    call_lists lists;
    ref_ptr<entity> watched(new entity);
    for (const bool active : {false, true}) {
        vs_container graph(nullptr);
        auto* t = new probe;
        bytes props;
        // load_props reads a position before the flag, so a default one has to be written first.
        vs_block::save_default_pos(*props.ar);
        io(*props.ar, "active", active);
        auto r = props.reader();
        t->load_props(*r, 1);
        auto* ref = new vs_test::entity_ref_block;
        ref->entity.set_object(watched.get());
        ASSERT_TRUE(graph.add_block(t));
        ASSERT_TRUE(graph.add_block(ref));
        graph.make_link({0, 1, 1, 0}, 0); // "target" -> the reference
        // Makes the following activate() run its whole pass, stop and then start. For both values
        // of active this gives one start and one detach; what differs is whether anything was
        // attached.
        graph.mark_inactive();
        graph.activate();
        EXPECT_EQ(t->starts, 1) << active;
        EXPECT_EQ(t->attached.size(), active ? 1u : 0u) << active;
        // unlink_targets acts whatever the state: the container's stop pass reached the entity too.
        EXPECT_EQ(t->detached.size(), 1u) << active;
        if (active) continue;
        t->activate();
        EXPECT_TRUE(t->attached.empty());
        lists.run(vs_call_lists::frame_list);
        EXPECT_EQ(t->attached, std::vector<const void*>{watched.get()});
        t->deactivate();
        lists.run(vs_call_lists::frame_list);
        // One detach from the container's stop pass and one from this unlink.
        EXPECT_EQ(t->detached.size(), 2u);
        // Off: link_targets reaches no entity.
        t->link_targets();
        EXPECT_EQ(t->attached.size(), 1u);
    }
}

TEST(trigger_abstract, copyBaseTakesClassIdEventLinksStateAndBitsButNoOwner) {
    call_lists lists;
    vs_container graph(nullptr);
    // Unlinks at once, so the deactivate() at the end tells whether the copy took the switch over:
    // without it the stop would sit in the queue and stops would still be 0.
    auto* source = new probe(true, false);
    auto* sink = new vs_test::fan_block;
    ASSERT_TRUE(graph.add_block(source));
    ASSERT_TRUE(graph.add_block(sink));
    graph.make_link({0, 0, 1, 0}, 0);
    graph.make_link({0, 0, 1, 1}, 0);
    source->set_class_id(1234);
    load_raw_state(*source, trigger_abstract::state_on, 2);
    probe copy;
    copy.copy_base(*source);
    EXPECT_EQ(copy.class_id(), 1234);
    EXPECT_EQ(copy.event.size(), 2u);
    EXPECT_EQ(copy.state(), trigger_abstract::state_on);
    EXPECT_TRUE(copy.class_flag());
    // The copy belongs to no container, yet its copied links still lead to the graph's sink, so
    // both inputs are hit below.
    EXPECT_EQ(copy.owner(), nullptr);
    copy.fire();
    EXPECT_EQ(sink->hits[0], 1);
    EXPECT_EQ(sink->hits[1], 1);
    // The unlink-at-once switch came along.
    copy.deactivate();
    EXPECT_EQ(copy.stops, 1);
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u);
}

// An entity holding one script, found by id as saved games find it.
struct lever_owner final : vs_owner {
    uint16_t id = 30;
    // Not owned. The test sets it while a container is alive and clears it before that container
    // goes; null makes the owner report no scripts.
    vs_container* script = nullptr;
    uint16_t vs_owner_id() const override { return id; }
    str_shared vs_owner_name() const override { return str_shared("lever"); }
    uint32_t vs_container_count() const override { return script ? 1 : 0; }
    vs_container* vs_container_at(uint32_t i) const override { return i == 0 ? script : nullptr; }
};
struct one_owner : vs_entities {
    lever_owner* o = nullptr;
    // Null for any other id, and also while no owner is set.
    vs_owner* owner(uint16_t id) override { return o && o->id == id ? o : nullptr; }
    bool refused(uint16_t) override { return false; }
};

TEST(trigger_abstract, pendingLinkOrUnlinkSavedWithTheGameFinishesAfterLoading) {
    for (const bool link : {true, false}) {
        call_lists lists;
        one_owner table;
        lever_owner lever;
        table.o = &lever;
        vs_set_entities(&table);
        bytes save;
        {
            // The inner scope is the session that saves. Leaving it destroys the script and the
            // trigger, which withdraws the queued call, so the call run later can only come from
            // the archive.
            vs_container script(&lever);
            script.name = "vs_lever";
            lever.script = &script;
            auto* t = new probe;
            // Puts the trigger second in the script. The loading session adds the blocks in the
            // same order, so that a reference saved in one fits the other.
            ASSERT_TRUE(script.add_block(new vs_test::fan_block));
            ASSERT_TRUE(script.add_block(t));
            if (link) {
                load_raw_state(*t, trigger_abstract::state_off, 0);
                t->activate();
            } else {
                t->deactivate();
            }
            ASSERT_EQ(lists.size(vs_call_lists::frame_list), 1u);
            // The call goes in ahead of the trigger's state and is read back in that order below.
            callback_ref::save(*save.ar, 0, lists.queued[vs_call_lists::frame_list][0]);
            t->save_state(*save.ar);
            // Cleared before the container goes out of scope, so the owner is not left pointing at
            // it.
            lever.script = nullptr;
        }
        EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u);

        vs_container script(&lever);
        script.name = "vs_lever";
        lever.script = &script;
        auto* t = new probe;
        ASSERT_TRUE(script.add_block(new vs_test::fan_block));
        ASSERT_TRUE(script.add_block(t));
        auto r = save.reader();
        delegate restored;
        // The saved call is matched to the new trigger through the entity table, so the owner, the
        // script and its blocks must be in place before this.
        ASSERT_TRUE(callback_ref::load(*r, 0, restored));
        t->load_state(*r);
        ASSERT_FALSE(restored.empty()) << link;
        EXPECT_EQ(t->state(),
                  link ? trigger_abstract::state_link_pending : trigger_abstract::state_unlink_pending);
        // The loaded state only says that a switch is due; this call carries it out. For a pending
        // link that means state 2 becomes 1 with one start, for a pending unlink 3 becomes 0 with
        // one stop.
        lists.push(vs_call_lists::frame_list, restored);
        lists.run(vs_call_lists::frame_list);
        EXPECT_EQ(t->state(), link ? trigger_abstract::state_on : trigger_abstract::state_off) << link;
        EXPECT_EQ(t->starts, link ? 1 : 0);
        EXPECT_EQ(t->stops, link ? 0 : 1);
        lever.script = nullptr;
        vs_set_entities(nullptr);
    }
}

} // namespace
