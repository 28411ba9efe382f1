// Script containers by name: the prototype cache, cloning, activation, block state and references.
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "tools/contentc/script_graph.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vs_test::call_lists;
using vs_test::fan_block;
using bytes = std::vector<uint8_t>;

// What the activation passes did, in order: "stop 0", "owner 1", "start 2"...
std::vector<std::string> g_events;

// A block with a property ("value", copied into clones), a saved state and pins, that reports its
// stops, owner changes and starts.
struct stateful_block : fan_block {
    // The two fields travel by different routes: value through the properties and copy_from, state
    // through load_state and save_state alone. A test can therefore tell which route filled a
    // block.
    uint32_t value = 0, state = 0;
    // Takes over the class id and value only. State and the pins stay as the new block had them,
    // so a clone carries no links or saved state from its source.
    void copy_from(const stateful_block& s) {
        set_class_id(s.class_id());
        value = s.value;
    }
    void load_props(archive_stream& ar, uint16_t version) override {
        // The base part is read first and written first in save_props; the two must keep the same
        // order, because an unkeyed stream has no names to find a field by.
        fan_block::load_props(ar, version);
        ar.read_u32(0, "value", value);
    }
    void save_props(archive_stream& ar) override {
        fan_block::save_props(ar);
        ar.write_u32(0, "value", value);
    }
    void load_state(archive_stream& ar) override { ar.read_u32(0, "state", state); }
    void save_state(archive_stream& ar) override { ar.write_u32(0, "state", state); }
    void note(const char* what) {
        // The number in an event is the block's index in its owner, so a block without an owner
        // records nothing.
        if (block_graph* g = owner())
            g_events.push_back(std::string(what) + " " + std::to_string(g->block_index(this)));
    }
    void stop() override { note("stop"); }
    void start() override { note("start"); }
    void set_owner(block_graph* g) override {
        // The base call comes first because note asks owner() for the graph; noting earlier would
        // report against the previous owner.
        fan_block::set_owner(g);
        note("owner");
    }
};

// Compiled scripts keyed by the CRC of their path text, standing in for the game's data files. put
// fills it and lookup reads it, so both must hash exactly the same text.
std::map<uint32_t, bytes> g_records;
int g_reads = 0;

ref_ptr<memory_reader> lookup(const char* lowered) {
    // Counted before the search, so a request for a record that does not exist is a read too.
    ++g_reads;
    auto it = g_records.find(crc32_text(lowered));
    if (it == g_records.end()) return {};
    // The reader is made over the bytes held in g_records, so an entry must not be replaced or
    // erased while a reader on it is in use.
    return ref_ptr<memory_reader>(memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
}

// Three stateful blocks with values 10, 20, 30; block 0 feeds blocks 1 and 2.
const char* const three = R"(
    block "test/stateful" { value : u32 = 10 }
    block "test/stateful" { value : u32 = 20 }
    block "test/stateful" { value : u32 = 30 }
    link 0 0 1 0
    link 0 1 2 1
)";

struct container_fixture : ::testing::Test {
    record_lookup_fn saved = nullptr;
    call_lists lists;
    test_support::log_recorder log;
    void SetUp() override {
        vs_test::register_test_blocks();
        // SetUp runs for each test but the registry is a singleton that outlives the fixture, so
        // the static makes the registration happen once per process.
        static const bool registered = block_registry::instance().register_class(
            "test/stateful", nullptr, new block_factory_of<stateful_block>);
        (void)registered;
        // The lookup is global; the one in place before the test is kept so that TearDown can put
        // it back.
        saved = static_data_lookup();
        static_data_set_lookup(&lookup);
        g_records.clear();
        g_reads = 0;
        g_events.clear();
    }
    void TearDown() override {
        // Prototypes are shared by all containers. One left behind would let the next test load
        // "door" without a read and would upset its counts.
        vs_container::clear_prototypes();
        static_data_set_lookup(saved);
        g_records.clear();
    }
    // Compiles the body as a one-script source and stores the first resulting file where lookup
    // will find it: "door" goes under the CRC of content\scripts\door.bin. The name must be in
    // lower case, as lookup is handed a lowered path. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void put(const char* name, const std::string& body) {
        std::vector<content::script_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_scripts(std::string("script \"t\" {\n") + body + "}\n", "test.script",
                                             {}, files, err))
            << err.text();
        g_records[crc32_text((std::string("content\\scripts\\") + name + ".bin").c_str())] = files[0].bytes;
    }
    // The cast is unchecked: the caller must know that block i is a stateful_block or a type
    // derived from it.
    static stateful_block* at(const vs_container& c, uint32_t i) {
        return static_cast<stateful_block*>(c.block_at(i));
    }
};

TEST_F(container_fixture, oneReadServesEveryContainerWithItsOwnClones) {
    put("door", three);
    vs_container a(nullptr), b(nullptr);
    // The two flags decide when activation happens. As these tests use them, true, false activates
    // within the load, false, true leaves it to the caller, and false, false queues it on call
    // list 2.
    ASSERT_TRUE(a.load_from_script(str_shared("door"), true, false));
    ASSERT_TRUE(b.load_from_script(str_shared("door"), true, false));
    EXPECT_EQ(g_reads, 1);
    EXPECT_EQ(vs_container::prototype_count(), 1u);
    ASSERT_EQ(a.block_count(), 3u);
    ASSERT_EQ(b.block_count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_NE(a.block_at(i), b.block_at(i));
        // The values 10, 20 and 30 show that the properties reached the clones, since the blocks
        // start out with 0.
        EXPECT_EQ(at(a, i)->value, 10u * (i + 1));
        EXPECT_EQ(a.block_at(i)->owner(), &a);
    }
    // Each container's links join its own blocks; the prototype's pins stay empty.
    EXPECT_TRUE(a.block_at(0)->is_linked_to(a.block_at(1)));
    EXPECT_FALSE(a.block_at(0)->is_linked_to(b.block_at(1)));
    EXPECT_TRUE(b.block_at(0)->is_linked_to(b.block_at(2)));
    const vs_container* p = vs_container::find_prototype(str_shared("door"));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->block_at(0)->is_linked_to(p->block_at(1)));
    EXPECT_EQ(p->owner(), nullptr);
    // Dropping the prototype makes the next load read the file again.
    vs_container::unload_script(str_shared("door"));
    EXPECT_EQ(vs_container::prototype_count(), 0u);
    vs_container c(nullptr);
    ASSERT_TRUE(c.load_from_script(str_shared("door"), true, false));
    EXPECT_EQ(g_reads, 2);
}

TEST_F(container_fixture, scriptsTheReaderRefusesAreNotCached) {
    put("good", three);
    // Half of a valid file gives a record that is found but cannot be read to its end, which is a
    // different failure from "absent", where lookup returns nothing.
    std::vector<uint8_t> damaged = g_records[crc32_text("content\\scripts\\good.bin")];
    damaged.resize(damaged.size() / 2);
    g_records[crc32_text("content\\scripts\\broken.bin")] = damaged;
    const std::string too_long(1010, 'a');
    for (const char* name : {"absent", "broken", too_long.c_str()}) {
        vs_container c(nullptr);
        EXPECT_FALSE(c.load_from_script(str_shared(name), true, false)) << name;
        EXPECT_EQ(c.block_count(), 0u);
        // The count is checked inside the loop so that a refused script left in the cache is
        // pinned to its own name.
        EXPECT_EQ(vs_container::prototype_count(), 0u) << name;
    }
    EXPECT_TRUE(log.contains("too long"));
    // A refused script is tried again on the next load: once repaired, it loads.
    g_records[crc32_text("content\\scripts\\broken.bin")] =
        g_records[crc32_text("content\\scripts\\good.bin")];
    // The refused loads above have already moved the counter, so only the difference across the
    // next load is compared.
    const int before = g_reads;
    vs_container c(nullptr);
    EXPECT_TRUE(c.load_from_script(str_shared("broken"), true, false));
    EXPECT_EQ(g_reads, before + 1);
    EXPECT_EQ(c.block_count(), 3u);
}

// Creation works and cloning does not, so the prototype can be built and the failure comes when
// the container asks for its own blocks.
TEST_F(container_fixture, aBlockThatCannotBeClonedFailsTheWholeLoad) {
    struct no_clone final : block_factory {
        vs_block* create() override {
            vs_block* b = new fan_block;
            b->set_class_id(class_id);
            return b;
        }
        vs_block* clone(const vs_block*) override { return nullptr; }
    };
    static const bool registered =
        block_registry::instance().register_class("test/no clone", nullptr, new no_clone);
    (void)registered;
    // Block 0 can be cloned and block 1 cannot, and a link joins them. An empty block list and an
    // empty pending list afterwards show that neither the good clone nor the link survives a
    // partial load.
    put("odd", "block \"test/stateful\" { value : u32 = 1 }\nblock \"test/no clone\" { }\nlink 0 0 1 0\n");
    vs_container c(nullptr);
    EXPECT_FALSE(c.load_from_script(str_shared("odd"), true, false));
    EXPECT_TRUE(log.contains("block 1 (class"));
    EXPECT_EQ(c.block_count(), 0u);
    EXPECT_TRUE(c.pending_links().empty());
    // A failed load does not leave the container waiting for activation.
    EXPECT_TRUE(c.is_active());
}

TEST_F(container_fixture, activationRunsThreePassesOnceAndThenNothing) {
    put("door", three);
    vs_container c(nullptr);
    ASSERT_TRUE(c.load_from_script(str_shared("door"), false, true));
    EXPECT_FALSE(c.is_active());
    EXPECT_FALSE(c.links_made());
    EXPECT_EQ(lists.size(2), 0u);
    // Drops whatever the load itself recorded, so that the list below holds only what activate
    // does.
    g_events.clear();
    c.activate();
    EXPECT_TRUE(c.is_active());
    EXPECT_TRUE(c.block_at(0)->is_linked_to(c.block_at(2)));
    // Each pass covers all the blocks before the next begins: every block has stopped before an
    // owner is set, and every owner is set before the first start.
    const std::vector<std::string> passes = {"stop 0",  "stop 1",  "stop 2",  "owner 0", "owner 1",
                                             "owner 2", "start 0", "start 1", "start 2"};
    EXPECT_EQ(g_events, passes);
    g_events.clear();
    c.activate();
    EXPECT_TRUE(g_events.empty());
    // The links were connected once: a signal reaches its input once.
    at(c, 0)->out[0].signal();
    // Output 0 of block 0 feeds input 0 of block 1, so one signal gives one hit; links connected
    // twice would give two.
    EXPECT_EQ(at(c, 1)->hits[0], 1);
}

TEST_F(container_fixture, deferredActivationWaitsOnTheSecondListAndDiesWithTheContainer) {
    put("door", three);
    {
        vs_container c(nullptr);
        ASSERT_TRUE(c.load_from_script(str_shared("door"), false, false));
        EXPECT_FALSE(c.is_active());
        ASSERT_EQ(lists.size(2), 1u);
        // Running the list is what activates the container; until then it holds its blocks
        // unlinked and inactive.
        lists.run(2);
        EXPECT_TRUE(c.is_active());
        EXPECT_TRUE(c.block_at(0)->is_linked_to(c.block_at(1)));
    }
    // Made on the heap so that it can be destroyed while its activation is still queued. An entry
    // left on the list would call into a deleted container.
    auto* doomed = new vs_container(nullptr);
    ASSERT_TRUE(doomed->load_from_script(str_shared("door"), false, false));
    ASSERT_EQ(lists.size(2), 1u);
    delete doomed;
    EXPECT_EQ(lists.size(2), 0u);
}

TEST_F(container_fixture, storedGraphsLoadInactiveAndRoundTripInTheSavedForm) {
    put("door", three);
    vs_container a(nullptr);
    ASSERT_TRUE(a.load_from_script(str_shared("door"), true, false));
    // The script gives block 1 the value 20. Changing it to 99 in this container alone proves that
    // the second one is filled from the saved graph and not from the cached prototype.
    at(a, 1)->value = 99;
    const std::vector<uint8_t> graph = test_support::archive_bytes(
        archive_stream::flag_unsized, [&](archive_stream& w) { a.save_graph_v20(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(graph);
    vs_container b(nullptr);
    ASSERT_TRUE(b.load_graph(*r));
    EXPECT_FALSE(b.is_active());
    ASSERT_EQ(b.block_count(), 3u);
    EXPECT_EQ(at(b, 1)->value, 99u);
    b.activate();
    EXPECT_TRUE(b.block_at(0)->is_linked_to(b.block_at(1)));
    EXPECT_TRUE(b.block_at(0)->is_linked_to(b.block_at(2)));
    // Blocks 1 and 2 are both fed by block 0, but sharing a source does not make them linked to
    // each other.
    EXPECT_FALSE(b.block_at(1)->is_linked_to(b.block_at(2)));
}

// The saved count against the container's three blocks.
struct state_case {
    // The count written at the head of the stream, which may differ from the number of states that
    // follow it.
    uint32_t saved_blocks;
    bool ok;
    uint32_t loaded; // blocks whose state was read
};

// The parameter comes in through WithParamInterface because container_fixture already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class block_state : public container_fixture, public ::testing::WithParamInterface<state_case> {};

TEST_P(block_state, theFirstBlocksLoadAndALargerCountFails) {
    const state_case& c = GetParam();
    put("door", three);
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
            w.write_u32(0, "", c.saved_blocks);
            // At most five states are written, so the case with the count 0xFFFFFFFF does not try
            // to write billions of them.
            for (uint32_t i = 0; i < c.saved_blocks && i < 5; ++i)
                w.write_u32(0, "state", 100 + i);
            // A marker behind the states: reading it back shows that a successful load consumed
            // exactly the saved states and nothing more.
            w.write_u32(0, "after", 0xABCD);
        });
    vs_container k(nullptr);
    ASSERT_TRUE(k.load_from_script(str_shared("door"), true, false));
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    EXPECT_EQ(k.load_blocks_state(*r, 20), c.ok);
    // Blocks beyond the saved count keep their state: with a count of 1 the three hold 100, 0 and
    // 0. With a count of 5 all three are filled with 100, 101 and 102 before the load fails.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(at(k, i)->state, i < c.loaded ? 100 + i : 0u) << i;
    EXPECT_EQ(r->failed(), !c.ok);
    EXPECT_EQ(log.contains("the saved state holds"), !c.ok);
    // After a failure the stream is marked failed, so the marker is read only when the load
    // succeeded.
    if (c.ok) {
        uint32_t after = 0;
        EXPECT_TRUE(r->read_u32(0, "after", after));
        EXPECT_EQ(after, 0xABCDu);
    }
}

// Equal, smaller and zero counts succeed. 5 is just a little too large, and 0xFFFFFFFF is the
// largest count the field can hold; both still load the three blocks that exist.
INSTANTIATE_TEST_SUITE_P(counts, block_state,
                         ::testing::Values(state_case{3, true, 3}, state_case{1, true, 1},
                                           state_case{0, true, 0}, state_case{5, false, 3},
                                           state_case{0xFFFFFFFFu, false, 3}));

TEST_F(container_fixture, blockStateRoundTripsKeyedAndPlain) {
    put("door", three);
    for (const uint8_t flags : {uint8_t(archive_stream::flag_unsized),
                                uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)}) {
        vs_container a(nullptr), b(nullptr);
        ASSERT_TRUE(a.load_from_script(str_shared("door"), true, false));
        ASSERT_TRUE(b.load_from_script(str_shared("door"), true, false));
        for (uint32_t i = 0; i < 3; ++i)
            at(a, i)->state = 7 * (i + 1);
        // Only the first container was given the states 7, 14 and 21; the second still has zeros,
        // so what it shows afterwards must come from the stream.
        const std::vector<uint8_t> state =
            test_support::archive_bytes(flags, [&](archive_stream& w) { a.save_blocks_state(w); });
        ref_ptr<archive_stream> r = test_support::archive_reader(state);
        EXPECT_TRUE(b.load_blocks_state(*r, 20)) << int(flags);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(at(b, i)->state, 7 * (i + 1)) << int(flags);
        // The count goes out without a key name and is read as "blocks": keyed saves show it as
        // the one mismatch of the round trip.
        EXPECT_EQ(r->key_mismatches(), (flags & archive_stream::flag_keyed) ? 1u : 0u) << int(flags);
    }
}

// A block that depends on one key, stops late on request, and may offer the selector interface and
// the state load guard; all it is asked shows in the events.
struct selector_block : stateful_block, vs_selector, vs_state_load_guard {
    // An opaque address that is compared and not followed; tests use either another block or a
    // local variable as the key.
    const void* key = nullptr;
    bool is_selector = false, late = false, guarded = false, changed = false;
    explicit selector_block(bool selector_ = false) : is_selector(selector_) {}
    // One class plays both parts: without the flag it reports no selector interface and counts as
    // a plain block, although it derives from vs_selector.
    vs_selector* selector() override { return is_selector ? this : nullptr; }
    vs_state_load_guard* state_load_guard() override { return guarded ? this : nullptr; }
    bool stops_late() const override { return late; }
    // A null key matches nothing. Without that test, asking with null would match every block
    // whose key or key2 was left unset.
    bool depends_on(const void* k) const override { return k && (k == key || k == key2); }
    bool selection_changed() const override { return changed; }
    void set_marked(bool marked) override { note(marked ? "mark" : "unmark"); }
    void reevaluate() override { note("reevaluate"); }
    void tick() override {
        note(("tick depth " + std::to_string(owner_container()->tick_depth())).c_str());
        // tick_time must equal the time the test passes to the outer tick_selectors. With another
        // value the nested call would be a new tick and not the repeat that is meant to be
        // ignored.
        owner_container()->tick_selectors(tick_time); // a nested tick at the same time does nothing
    }
    void deactivate_for_load() override { note("guard off"); }
    void activate_after_load() override { note("guard on"); }
    const void* key2 = nullptr;
    int32_t tick_time = 0;
};

struct selector_fixture : container_fixture {
    // As a member of the derived fixture it is destroyed before the call lists and the log of the
    // base, so both still exist while the container goes away.
    vs_container c{nullptr};
    // Blocks get their index in the order they are added, and the expected events rely on it: the
    // first call makes block 0. The returned pointer lets a test set further flags on a block the
    // container already holds.
    selector_block* add(bool selector, const void* key = nullptr, const void* key2 = nullptr) {
        auto* b = new selector_block(selector);
        b->key = key;
        b->key2 = key2;
        EXPECT_TRUE(c.add_block(b));
        return b;
    }
    // Hands over the recorded events and leaves the list empty, so a call whose result is ignored
    // simply discards what the setup recorded.
    std::vector<std::string> events() {
        std::vector<std::string> e;
        e.swap(g_events);
        return e;
    }
};

using strings = std::vector<std::string>;

TEST_F(selector_fixture, refreshStopsEachDependentOfTheChangedSelectorsOnceAroundTheirReevaluation) {
    selector_block* a = add(true);
    selector_block* b = add(true);
    add(false, a);
    add(false, a, b);
    add(false, b);
    selector_block* d = add(true);
    // This is block 6. The selectors are 0, 1 and 5, and the dependents are 2 on 0, 3 on 0 and 1,
    // 4 on 1, and 6 on 5 and 0.
    add(false, d, a); // depends on two changed selectors: stopped once
    a->changed = d->changed = true;
    events();
    c.refresh_changed_selectors();
    // Selectors 0 and 5 changed, so 2, 3 and 6 stop, while 4 depends only on the unchanged 1 and
    // keeps running. All marks and stops come before the first reevaluation, and the starts wait
    // until the last one is done, so no dependent runs between two selectors' updates.
    EXPECT_EQ(events(), (strings{"mark 0", "mark 5", "stop 2", "stop 3", "stop 6", "unmark 0", "reevaluate 0",
                                 "unmark 5", "reevaluate 5", "start 2", "start 3", "start 6"}));
    a->changed = d->changed = false;
    c.refresh_changed_selectors();
    EXPECT_TRUE(events().empty()) << "nothing changed: nothing stops";
}

TEST_F(selector_fixture, dependentsAndTheWholeScriptStopPlainBlocksFirst) {
    // Only the address of this variable matters; its value is not used.
    const int key = 0;
    add(true, &key);
    add(false, &key);
    add(false, &key)->late = true;
    add(false);
    events();
    c.deactivate_dependents(&key);
    // Two passes: the first stops dependents that are neither selectors nor late, here block 1,
    // and the second stops every dependent in index order. Block 1 is therefore stopped twice, and
    // a block's stop must bear being repeated. Block 3 has no key and is left alone.
    EXPECT_EQ(events(), (strings{"stop 1", "stop 0", "stop 1", "stop 2"}));
    c.activate_dependents(&key);
    // Starting needs one pass only, in index order, with selector 0 ahead of the blocks that
    // depend on it.
    EXPECT_EQ(events(), (strings{"start 0", "start 1", "start 2"}));
    c.clear();
    // clear uses the same two passes over the whole container, so block 3 is now included: plain
    // blocks 1 and 3 first, then 0 to 3.
    EXPECT_EQ(events(), (strings{"stop 1", "stop 3", "stop 0", "stop 1", "stop 2", "stop 3"}));
}

TEST_F(selector_fixture, selectorsTickOncePerEngineTimeWithTheDepthRaised) {
    selector_block* a = add(true);
    add(false);
    selector_block* b = add(true);
    a->tick_time = b->tick_time = 100;
    events();
    c.tick_selectors(100);
    // In each event the first number is the depth and the second the block index. Block 1 is no
    // selector and does not tick, and the nested calls add no events of their own.
    EXPECT_EQ(events(), (strings{"tick depth 1 0", "tick depth 1 2"}));
    // The same time again does nothing; a later time, 116 below, ticks the selectors once more.
    c.tick_selectors(100);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(c.tick_depth(), 0u);
    a->tick_time = b->tick_time = 116;
    c.tick_selectors(116);
    EXPECT_EQ(events(), (strings{"tick depth 1 0", "tick depth 1 2"}));
}

TEST_F(selector_fixture, guardedBlocksAreOffWhileTheStateLoadsEvenWhenItFails) {
    add(false)->guarded = true;
    add(false);
    // A count of 2 fits the two blocks and loads; 5 is too many and fails, which exercises the
    // guard on both ways out.
    for (const uint32_t saved : {2u, 5u}) {
        const std::vector<uint8_t> state =
            test_support::archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
                w.write_u32(0, "", saved);
                for (uint32_t i = 0; i < saved; ++i)
                    w.write_u32(0, "state", 40 + i);
            });
        ref_ptr<archive_stream> r = test_support::archive_reader(state);
        events();
        EXPECT_EQ(c.load_blocks_state(*r, 20), saved == 2) << saved;
        EXPECT_EQ(at(c, 1)->state, 41u) << saved;
        // The guard comes back on after the failed load as well; otherwise block 0 would stay off
        // for good. Block 1 offers no guard, so it does not appear.
        EXPECT_EQ(events(), (strings{"guard off 0", "guard on 0"})) << saved;
    }
}

TEST_F(container_fixture, blockReferencesGiveTheFirstBlockAllOnes) {
    put("door", three);
    vs_container c(nullptr), other(nullptr);
    ASSERT_TRUE(c.load_from_script(str_shared("door"), true, false));
    ASSERT_TRUE(other.load_from_script(str_shared("door"), true, false));
    // Zero already means no block, so index 0 is stored as all ones and other indices as
    // themselves. The foreign block is stored as 3, one past the last index here, and so finds
    // nothing when read back.
    const struct {
        const vs_block* block;
        uint32_t stored;
        const vs_block* back;
    } cases[] = {
        {nullptr, 0, nullptr},
        {c.block_at(0), 0xFFFFFFFFu, c.block_at(0)},
        {c.block_at(2), 2, c.block_at(2)},
        {other.block_at(1), 3, nullptr}, // not in this container: reads back as none
    };
    for (const auto& k : cases) {
        const std::vector<uint8_t> ref =
            test_support::archive_bytes(archive_stream::flag_unsized,
                                        [&](archive_stream& w) { c.save_block_ref(w, 0, "block", k.block); });
        ref_ptr<archive_stream> r = test_support::archive_reader(ref);
        uint32_t raw = 0;
        ASSERT_TRUE(r->read_u32(0, "block", raw));
        EXPECT_EQ(raw, k.stored);
        // The raw check above consumed the value, so the reference is decoded from a fresh reader
        // over the same bytes.
        ref_ptr<archive_stream> again = test_support::archive_reader(ref);
        EXPECT_EQ(c.load_block_ref(*again, 0, "block"), k.back);
    }
}

// Relatives: each entity's ancestors and descendants, and through a group its members.
TEST(vs_relatives, parentChainsRelateBothWaysAndAGroupThroughItsMembers) {
    struct thing : ref_object {};
    // Installs itself as the global source of entities and groups for the length of the test and
    // puts the earlier ones back when destroyed.
    struct world final : vs_entities, vs_entity_groups {
        std::map<const void*, weak_ref> parents;
        std::map<const void*, std::vector<weak_ref>> groups;
        // Member initialisers run before the constructor body, so the earlier providers are
        // captured before this object replaces them.
        vs_entities* previous = vs_get_entities();
        vs_entity_groups* previous_groups = vs_get_entity_groups();
        world() {
            vs_set_entities(this);
            vs_set_entity_groups(this);
        }
        ~world() {
            vs_set_entity_groups(previous_groups);
            vs_set_entities(previous);
        }
        vs_owner* owner(uint16_t) override { return nullptr; }
        bool refused(uint16_t) override { return false; }
        weak_ref parent_of(const weak_ref& e) override {
            auto it = parents.find(e.get());
            // An entity without an entry gets an empty reference, which marks the top of its
            // parent chain.
            return it == parents.end() ? weak_ref() : it->second;
        }
        bool members(const weak_ref& e, u_vector<weak_ref>& out) override {
            auto it = groups.find(e.get());
            // False says that the entity is no group at all, which differs from a group that has
            // no members.
            if (it == groups.end()) return false;
            for (const weak_ref& m : it->second)
                out.push_back(m);
            return true;
        }
    } w;
    // These hold the objects alive; the references in ref and in the world are weak and would go
    // empty without them.
    std::map<std::string, ref_ptr<thing>> things;
    std::map<std::string, weak_ref> ref;
    for (const char* n : {"grand", "parent", "child", "stranger", "group", "inner", "loop"}) {
        things[n] = ref_ptr<thing>(new thing);
        ref[n].set_object(things[n].get());
    }
    w.parents[things["parent"].get()] = ref["grand"];
    w.parents[things["child"].get()] = ref["parent"];
    w.groups[things["group"].get()] = {ref["stranger"], ref["inner"]};
    w.groups[things["inner"].get()] = {ref["child"]};
    // A group that holds itself ends at the depth bound.
    w.groups[things["loop"].get()] = {ref["loop"]};
    // Ancestry works in both directions, but only the second argument is opened as a group.
    // "grand" matches "group" by way of "inner", its member "child" and that one's parents, while
    // "group" against "child" fails. The name "" has no object, so ref[""] creates an empty
    // reference, which is related to nothing.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"parent", "child", true},    {"child", "grand", true}, {"child", "child", true},
        {"stranger", "child", false}, {"grand", "group", true}, {"stranger", "group", true},
        {"group", "child", false},    {"child", "loop", false}, {"child", "", false},
    };
    for (const auto& [a, b, related] : cases)
        EXPECT_EQ(vs_entities_related(ref[a], ref[b]), related) << a << " " << b;
}

} // namespace
