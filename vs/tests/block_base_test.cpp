/*
 * Checks the rules that blocks get from their base classes and container: pins and links, queued
 * activation, target walks, saved records and removal. Links name blocks by the order they were
 * added and pins by their index. A signal into an action's input queues a call on list 1, and the
 * test runs that list itself to let the action happen. Target walks ask the installed entity
 * groups to expand an entity, so a test that installs groups must take them out again before they
 * die. The last test covers the registry that turns callback names into codes and back.
 */
#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vs_test::call_lists;
using vs_test::counting_action;
using vs_test::fan_block;

// Writes an archive into memory and reads it back. The storage is declared first because the
// archive is built on it. Both accessors finish the archive before touching the bytes, and the
// tests call them repeatedly on one writer, so finishing twice must do no harm.
struct bytes_writer {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> ar;
    explicit bytes_writer(uint8_t flags = archive_stream::flag_unsized)
        : ar(archive_writer_create(storage.get(), flags)) {}
    std::vector<uint8_t> bytes() {
        ar->finish();
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    }
    ref_ptr<archive_stream> reader() {
        ar->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
};

std::vector<std::string> pin_names(vs_block& b, bool inputs) {
    std::vector<std::string> names;
    // The lambda captures nothing, so it converts to the plain function pointer that the
    // enumerators take; the vector travels through the user argument instead.
    auto visit = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    };
    if (inputs)
        b.enumerate_inputs(visit, &names);
    else
        b.enumerate_outputs(visit, &names);
    return names;
}

TEST(block_base, pinOrderAndTheDeactivateSwitch) {
    // Passing false hides the "deactivate" input, leaving "activate" as the sole input listed.
    counting_action both, one(false);
    base_action plain;
    using names = std::vector<std::string>;
    EXPECT_EQ(pin_names(both, true), (names{"activate", "deactivate"}));
    EXPECT_EQ(pin_names(one, true), names{"activate"});
    EXPECT_EQ(pin_names(both, false), (names{"target", "finish"}));
    EXPECT_EQ(pin_names(plain, false), names{"finish"});
    EXPECT_EQ(both.as_action(), &both);
    EXPECT_EQ(plain.as_action(), nullptr);
    EXPECT_EQ(plain.class_id(), -1);

    // A link to the hidden input has nothing to reach and is dropped; the one to "activate" is made.
    vs_container graph(nullptr);
    auto* source = new fan_block;
    auto* target = new counting_action(false);
    ASSERT_TRUE(graph.add_block(source));
    ASSERT_TRUE(graph.add_block(target));
    // A link reads as source block, output, target block, input. This one asks for input 1, which
    // the target does not list, so the output stays empty.
    graph.make_link(vs_link{0, 0, 1, 1}, 0);
    EXPECT_EQ(source->out[0].size(), 0u);
    graph.make_link(vs_link{0, 0, 1, 0}, 0);
    ASSERT_EQ(source->out[0].size(), 1u);
    EXPECT_EQ(source->out[0].entry(0), &target->activate_input);
    EXPECT_TRUE(source->is_linked_to(target));
    EXPECT_FALSE(target->is_linked_to(source));
}

TEST(block_base, activationsQueueOnTheFrameListAndFinishFiresOncePerActivation) {
    call_lists lists;
    vs_container graph(nullptr);
    auto* source = new fan_block;
    auto* a = new counting_action;
    auto* after = new fan_block;
    ASSERT_TRUE(graph.add_block(source));
    ASSERT_TRUE(graph.add_block(a));
    ASSERT_TRUE(graph.add_block(after));
    graph.make_link({0, 0, 1, 0}, 0); // out-0 -> activate
    graph.make_link({0, 1, 1, 1}, 0); // out-1 -> deactivate
    // Finish is output 1 on an action because "target" comes before it.
    graph.make_link({1, 1, 2, 0}, 0); // finish -> in-0

    source->out[0].signal();
    source->out[0].signal();
    // Nothing runs inside the signal.
    EXPECT_EQ(a->activations, 0);
    // Two signals leave two entries: activations of one block are not merged while they wait.
    ASSERT_EQ(lists.size(1), 2u);
    for (const delegate& d : lists.queued[1]) {
        EXPECT_EQ(d.tags(), delegate::tag_block);
        EXPECT_EQ(d.target(), static_cast<void*>(a));
        EXPECT_EQ(d.function, member_function<&base_action::on_activate>());
    }
    lists.run(1);
    EXPECT_EQ(a->activations, 2);
    // The first call sets the finished flag and the second finds it set. The fan block counts its
    // hit inside the call, so no list has to be run before the check.
    a->finish_once();
    a->finish_once();
    EXPECT_EQ(after->hits[0], 1);
    EXPECT_TRUE(a->finished());
    // A new activation clears the flag: finish fires again, once.
    source->out[0].signal();
    lists.run(1);
    EXPECT_FALSE(a->finished());
    a->finish_once();
    a->finish_once();
    EXPECT_EQ(after->hits[0], 2);
    source->out[1].signal();
    lists.run(1);
    EXPECT_EQ(a->deactivations, 1);
}

// Deletes the other block when called: the other's call queued behind it in the same run.
struct killer_block : base_action {
    vs_container* graph = nullptr;
    vs_block* victim = nullptr;
    void on_activate() override {
        // The container gives up the block without deleting it, so whoever removes it must also
        // delete it. Removing it first keeps the container from holding a dead pointer.
        graph->remove_block(victim);
        delete victim;
    }
};

TEST(block_base, aDeletedBlocksQueuedCallsNeverRun) {
    call_lists lists;
    vs_container graph(nullptr);
    auto* a = new counting_action;
    ASSERT_TRUE(graph.add_block(a));
    a->activate_input.invoke();
    a->deactivate_input.invoke();
    graph.remove_block(a);
    delete a;
    // Both calls were waiting when the block went, and neither may stay behind with a pointer to
    // it.
    EXPECT_EQ(lists.size(1), 0u);

    // Due in the current pass: the first call deletes the block whose call comes next.
    auto* killer = new killer_block;
    auto* victim = new counting_action;
    ASSERT_TRUE(graph.add_block(killer));
    ASSERT_TRUE(graph.add_block(victim));
    killer->graph = &graph;
    killer->victim = victim;
    // The killer is queued before its victim, so the victim's call is already part of the running
    // pass when the victim is deleted. Emptying just the lists still waiting to run would miss it.
    killer->activate_input.invoke();
    victim->activate_input.invoke();
    lists.run(1); // a call on the deleted victim would be a use after free
    EXPECT_EQ(graph.block_count(), 1u);
}

struct entity : ref_object {};
entity* g_group = nullptr;
std::vector<weak_ref> g_members;
struct test_groups : vs_entity_groups {
    bool members(const weak_ref& e, u_vector<weak_ref>& out) override {
        // False means that the entity is not a group, and the walk then takes the entity itself as
        // the target. That is how the lone entity gets through.
        if (e.get<ref_counted>() != g_group) return false;
        for (const weak_ref& m : g_members)
            out.push_back(m);
        return true;
    }
} g_groups;

TEST(block_base, targetsOfAGroupAreItsLiveMembers) {
    call_lists lists;
    ref_ptr<entity> group(new entity), first(new entity), lone(new entity);
    // Held by a raw pointer with no counted reference, so the test can delete it by hand while a
    // weak reference to it sits in the member list.
    entity* dead = new entity;
    g_group = group.get();
    g_members.assign(2, weak_ref());
    g_members[0].set_object(first.get());
    g_members[1].set_object(dead);
    vs_set_entity_groups(&g_groups);
    vs_container graph(nullptr);
    auto* a = new counting_action;
    auto* to_group = new vs_test::entity_ref_block;
    auto* to_lone = new vs_test::entity_ref_block;
    to_group->entity.set_object(group.get());
    to_lone->entity.set_object(lone.get());
    ASSERT_TRUE(graph.add_block(a));
    ASSERT_TRUE(graph.add_block(to_group));
    ASSERT_TRUE(graph.add_block(to_lone));
    graph.make_link({0, 0, 1, 0}, 0);
    graph.make_link({0, 0, 2, 0}, 0);
    // The dead member reads empty and is passed over.
    delete dead;
    a->activate_input.invoke();
    lists.run(1);
    vs_set_entity_groups(nullptr);
    g_members.clear();
    // Targets come in link order, with the group replaced in place by its live members: its one
    // survivor first, then the lone entity.
    EXPECT_EQ(a->targets, (std::vector<const void*>{first.get(), lone.get()}));
}

// Groups of groups by table: a walk goes through them depth first, in member order.
struct nested_groups : vs_entity_groups {
    std::vector<std::pair<const ref_counted*, std::vector<weak_ref>>> table;
    bool members(const weak_ref& e, u_vector<weak_ref>& out) override {
        for (const auto& row : table)
            if (row.first == e.get<ref_counted>()) {
                for (const weak_ref& m : row.second)
                    out.push_back(m);
                return true;
            }
        return false;
    }
};

struct walking_block : vs_block {
    pin_output target;
    // Two lists keep the outer and inner walks apart, so a disturbance of either by the other
    // shows up in its order.
    std::vector<const void*> seen, seen_inside;
    bool nest = false;
    void take(const weak_ref& e) {
        seen.push_back(e.get<ref_counted>());
        // A target's action may start a walk of its own while the first goes on.
        if (nest && seen.size() == 1)
            for_each_target(target, delegate(this, member_function<&walking_block::take_inside>()), false);
    }
    void take_inside(const weak_ref& e) { seen_inside.push_back(e.get<ref_counted>()); }
};

TEST(block_base, aWalkThroughGroupsOfGroupsMayStartAnotherAndOnceWarmTakesNothingFromTheHeap) {
    ref_ptr<entity> outer(new entity), inner(new entity), a(new entity), b(new entity), c(new entity);
    auto link = [](entity* e) {
        weak_ref r;
        r.set_object(e);
        return r;
    };
    nested_groups groups;
    // The outer group holds the inner one and a; the inner one holds b and c. Going depth first,
    // the walk enters the inner group before reaching a, which gives b, c, a.
    groups.table.push_back({outer.get(), {link(inner.get()), link(a.get())}});
    groups.table.push_back({inner.get(), {link(b.get()), link(c.get())}});
    vs_set_entity_groups(&groups);
    walking_block w;
    vs_test::entity_ref_block to_outer;
    to_outer.entity.set_object(outer.get());
    w.target.push(&to_outer.in);
    const delegate take(&w, member_function<&walking_block::take>());
    const std::vector<const void*> order{b.get(), c.get(), a.get()};

    w.nest = true;
    w.for_each_target(w.target, take, false);
    EXPECT_EQ(w.seen, order);
    EXPECT_EQ(w.seen_inside, order);

    w.nest = false;
    // Clearing a vector keeps its capacity, so the three pushes of the next walk allocate nothing
    // themselves. The delegate was built earlier too, which leaves the walk as the one thing the
    // heap count can catch.
    w.seen.clear();
    const uint64_t calls = global_heap::calls_on_this_thread();
    w.for_each_target(w.target, take, false);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls) << "a warm walk allocated";
    EXPECT_EQ(w.seen, order);
    vs_set_entity_groups(nullptr);
}

TEST(block_base, recordsBeginWithTwoZeroPositionsAndStateRoundTrips) {
    for (bool keyed : {false, true}) {
        counting_action a;
        a.value = 0x01020304;
        bytes_writer w(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0));
        a.save_props(*w.ar);
        ref_ptr<archive_stream> r = w.reader();
        // Start at 1 so that the zeros expected below must have come from the record.
        uint16_t x = 1, y = 1;
        ASSERT_TRUE(r->read_u16(0, "posx", x));
        ASSERT_TRUE(r->read_u16(0, "posy", y));
        EXPECT_EQ(x, 0u);
        EXPECT_EQ(y, 0u);
        counting_action back;
        // A fresh reader starts from the beginning again, since the first one has already moved
        // past the positions.
        ref_ptr<archive_stream> again = w.reader();
        back.load_props(*again, 20);
        EXPECT_EQ(back.value, a.value);
        EXPECT_FALSE(again->failed());
        EXPECT_EQ(again->key_mismatches(), 0u);
    }
    {
        bytes_writer w;
        vs_block root;
        root.save_props(*w.ar);
        // One byte of archive flags and two 16-bit zeros make five bytes: a plain block adds
        // nothing after its position.
        EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{archive_stream::flag_unsized, 0, 0, 0, 0}));
    }
    call_lists lists;
    for (bool finished : {false, true}) {
        counting_action a;
        a.activate_input.invoke();
        lists.run(1);
        if (finished) a.finish_once();
        bytes_writer w;
        a.save_state(*w.ar);
        counting_action back;
        back.load_state(*w.reader());
        EXPECT_EQ(back.finished(), finished);
        // The flags byte plus a single byte of state, the same size whether or not the action has
        // finished.
        EXPECT_EQ(w.bytes().size(), 2u);
    }
}

struct watching_block : vs_block {
    vs_container* graph = nullptr;
    int* seen_index = nullptr;
    // Asks the container for its own index while being destroyed. The answer goes through a
    // pointer to the test's variable, because the block is gone by the time it is read. Both
    // pointers must be set before the block can be deleted.
    ~watching_block() override { *seen_index = graph->block_index(this); }
};

TEST(block_base, clearEmptiesABlocksSlotBeforeItsDestructorRuns) {
    // Starts at a value that is neither a real index nor the 0xFFFF given for a block not found,
    // so a destructor that never ran would be noticed. Had the slot still been filled, the result
    // would be 1.
    int index = -2;
    {
        vs_container graph(nullptr);
        ASSERT_TRUE(graph.add_block(new fan_block));
        auto* w = new watching_block;
        w->graph = &graph;
        w->seen_index = &index;
        ASSERT_TRUE(graph.add_block(w));
    }
    EXPECT_EQ(index, 0xFFFF);
}

TEST(block_base, coreCallbacksAreRegisteredInTableOrder) {
    const char* const first[] = {"pin_output:signal", "core:try_link", "base_action:on_activate",
                                 "base_action:on_deactivate", "action:on_end"};
    const member_callback_registry& r = member_callback_registry::instance();
    std::vector<uint32_t> order;
    for (const member_callback_registry::entry& e : r.entries())
        order.push_back(e.code);
    size_t at = 0;
    // Each search starts at the previous match, so the names must appear in this order, but other
    // entries may lie between them.
    for (const char* name : first) {
        auto it = std::find(order.begin() + long(at), order.end(), crc32_text(name));
        ASSERT_NE(it, order.end()) << name;
        at = size_t(it - order.begin());
    }
    // Aliases of base operations are saved under the base name and load back to the operation.
    struct alias {
        const char* name;
        const char* saved_as;
    };
    const alias aliases[] = {
        {"action_nosalis_female_sleep:on_end", "action:on_end"},
        {"action_screen_texture_change:on_activate", "base_action:on_activate"},
        {"action_screen_texture_change:on_deactivate", "base_action:on_deactivate"},
    };
    // Several names can lead to one function, but the way back from function to code gives one
    // answer, the base name's. Saving a callback loaded under an alias therefore writes the base
    // code.
    for (const alias& a : aliases) {
        void* f = r.find(crc32_text(a.name));
        ASSERT_NE(f, callback_function_none) << a.name;
        EXPECT_EQ(f, r.find(crc32_text(a.saved_as)));
        EXPECT_EQ(r.code_of(f), crc32_text(a.saved_as));
    }
}

} // namespace
