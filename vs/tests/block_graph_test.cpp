/*
 * Compiles script texts to bytes or builds graphs by hand, then saves, loads and links them and
 * compares blocks, links, groups, log lines and bytes. A load starts with put, which files the
 * bytes under the checksum of a content path; the graph then asks for that path and gets them back
 * through the lookup that SetUp installs. Saving goes through an archive in memory, so its result
 * can be compared with the compiler's output or loaded again. The record table and the installed
 * lookup are shared by the process, so SetUp empties the one and TearDown gives back the other.
 * Link and delete calls put off for later wait in the fixture's call lists until a test runs list
 * 2.
 */
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "testing/log_recorder.h"
#include "tools/contentc/script_graph.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using vs_test::call_lists;
using vs_test::counting_action;
using vs_test::fan_block;
using bytes = std::vector<uint8_t>;

// The key is the CRC-32 of the whole path text, so put and lookup agree only if both spell the
// path alike, with backslashes and the .bin ending.
std::map<uint32_t, bytes> g_records;

ref_ptr<memory_reader> lookup(const char* lowered) {
    auto it = g_records.find(crc32_text(lowered));
    // An unknown path gives an empty reference, which the graph has to take as a failed load; the
    // name "absent" below goes this way.
    if (it == g_records.end()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
}

// The body is wrapped in a script named "t", so callers pass just the blocks, links and groups.
// The first output file is returned, or no bytes when there is none.
bytes compile(const std::string& body, content::script_options o = {}) {
    std::vector<content::script_file> files;
    content::error err;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so needs a void
    // function. After a compile error the test goes on with whatever files came out.
    EXPECT_TRUE(content::compile_scripts("script \"t\" {\n" + body + "}\n", "test.script", o, files, err))
        << err.text();
    return files.empty() ? bytes{} : files[0].bytes;
}

// Three blocks: a fan, an action and a fan, the first fan's pins linked to the others.
const char* const three_blocks = R"(
    block "test/fan" { }
    block "test/counting action" {
        value : u32 = 7
    }
    block "test/fan" { }
    link 0 0 1 0
    link 0 1 2 1
    link 1 1 2 0
)";

struct graph_fixture : ::testing::Test {
    record_lookup_fn saved = nullptr;
    call_lists lists;
    test_support::log_recorder log;
    void SetUp() override {
        vs_test::register_test_blocks();
        // The former lookup has to be read before the next line replaces it, or TearDown would
        // have nothing to give back.
        saved = static_data_lookup();
        static_data_set_lookup(&lookup);
        g_records.clear();
    }
    void TearDown() override {
        static_data_set_lookup(saved);
        g_records.clear();
    }
    // A second put under one name replaces the first record, which lets a test load many scripts
    // in a row as "t".
    void put(const char* name, const bytes& b) {
        g_records[crc32_text((std::string("content\\scripts\\") + name + ".bin").c_str())] = b;
    }
    // Writes the graph as section 0, "script", of a fresh archive. The section has to be opened
    // before the graph writes, and the writer finished before the bytes are taken. Several tests
    // compare the result with compiled bytes, so the flags here must match the compiler's plain
    // form.
    static bytes save(block_graph& g, graph_write_options o = {}, bool keyed = false) {
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
        w->write_section(0, "script");
        g.save(*w, o);
        w->finish();
        return bytes(storage->bytes(), storage->bytes() + storage->content_length());
    }
    // With link_now the links are made during the load; with keep_pending they stay as records;
    // with neither, linking is queued on a call list.
    bool load(block_graph& g, const bytes& b, bool link_now = true, bool keep_pending = false) {
        put("t", b);
        return g.load_script_file("t", link_now, keep_pending);
    }
    bool logged(const std::string& part) const { return log.contains(part); }
};

TEST_F(graph_fixture, numberedSectionsAndTheBlockArrayGiveOneGraph) {
    for (bool keyed : {false, true}) {
        content::script_options array_form, sections;
        array_form.keyed = sections.keyed = keyed;
        sections.numbered_sections = true;
        // The containers have no entity as owner, so nothing but the graph itself takes part.
        vs_container a(nullptr), b(nullptr);
        ASSERT_TRUE(load(a, compile(three_blocks, array_form)));
        ASSERT_TRUE(load(b, compile(three_blocks, sections)));
        ASSERT_EQ(a.block_count(), 3u);
        ASSERT_EQ(b.block_count(), 3u);
        EXPECT_EQ(static_cast<counting_action*>(b.block_at(1))->value, 7u);
        EXPECT_EQ(b.block_at(1)->class_id(), int32_t(make_clsid(vs_test::action_name)));
        EXPECT_EQ(b.block_at(1)->owner(), &b);
        // Whichever form was read, the graph saves to one form, so equal bytes show that nothing
        // of the source form stays in the graph.
        EXPECT_EQ(save(a), save(b));
        EXPECT_EQ(archive_key_mismatches(), 0u);
    }
}

TEST_F(graph_fixture, classIdsByVersion) {
    const int32_t action_id = int32_t(make_clsid(vs_test::action_name));
    // Each row saves one block at a given version and loads it back; registered chooses the id
    // that is stored, and loads says whether reading must succeed.
    struct version_case {
        const char* name;
        uint16_t version;
        bool registered; // the block names a registered class
        bool loads;
    };
    const version_case cases[] = {
        {"text", 4, true, true},
        {"crc of a known name", 13, true, true},
        {"crc of no name", 13, false, false},
        {"raw id", 14, true, true},
        {"raw id unregistered", 14, false, false},
        {"writer's version", 20, true, true},
    };
    for (const version_case& c : cases) {
        vs_container g(nullptr);
        auto* a = new counting_action;
        // An id whose name was never interned: the CRC of a text nobody registered.
        a->set_class_id(c.registered ? action_id : int32_t(crc32_text("test/never registered")));
        // A value other than zero shows that reading goes on at the right place after an id, whose
        // stored form differs between versions.
        a->value = 5;
        ASSERT_TRUE(g.add_block(a));
        graph_write_options o;
        o.version = c.version;
        const bytes b = save(g, o);
        vs_container back(nullptr);
        // Without this, the message of an earlier failing row would satisfy the check of a later
        // one.
        log.clear();
        EXPECT_EQ(load(back, b), c.loads) << c.name;
        if (!c.loads) {
            EXPECT_TRUE(logged("no block class has the id")) << c.name;
            EXPECT_EQ(back.block_count(), 0u);
            continue;
        }
        ASSERT_EQ(back.block_count(), 1u) << c.name;
        EXPECT_EQ(back.block_at(0)->class_id(), action_id) << c.name;
        EXPECT_EQ(static_cast<counting_action*>(back.block_at(0))->value, 5u) << c.name;
    }
    // Version 13 with a zero id reads as -1: no class.
    vs_container g(nullptr);
    auto* zero = new counting_action;
    zero->set_class_id(0);
    ASSERT_TRUE(g.add_block(zero));
    graph_write_options o;
    o.version = 13;
    vs_container back(nullptr);
    EXPECT_FALSE(load(back, save(g, o)));
    EXPECT_TRUE(logged("0xFFFFFFFF"));
    // The compiler's version 4 stores the names as text.
    content::script_options v4;
    v4.version = 4;
    vs_container text(nullptr);
    ASSERT_TRUE(load(text, compile(three_blocks, v4)));
    EXPECT_EQ(text.block_count(), 3u);
    EXPECT_EQ(text.block_at(0)->class_name(), str_shared(vs_test::fan_name, block_name_tag));
}

TEST_F(graph_fixture, linksThatNameNoPinAreDroppedAndEqualLinksFireTwice) {
    vs_container g(nullptr);
    ASSERT_TRUE(load(g, compile(R"(
        block "test/fan" { }
        block "test/fan" { }
        link 0 0 -1 0
        link 0 3 1 0
        link 0 0 1 2
        link 2 0 1 0
        link 0 0 1 1
        link 0 0 1 1
        link 0 2 1 0
    )")));
    // A link reads as source block, output, target block, input. The first four each fail on one
    // number: target block -1, output 3, input 2 and source block 2, where the blocks are 0 and 1.
    // What stays is the repeated link on output 0 and the one on output 2.
    auto* src = static_cast<fan_block*>(g.block_at(0));
    auto* dst = static_cast<fan_block*>(g.block_at(1));
    EXPECT_EQ(src->out[0].size(), 2u);
    EXPECT_EQ(src->out[2].size(), 1u);
    src->out[0].signal();
    // One signal runs both equal links, so input 1 counts 2. Input 0 stays at 0 because the link
    // to it hangs on output 2, which is not fired.
    EXPECT_EQ(dst->hits[1], 2);
    EXPECT_EQ(dst->hits[0], 0);
    EXPECT_TRUE(g.pending_links().size() == 0 && g.links_made());
}

TEST_F(graph_fixture, pendingLinksAreWrittenFirstAndRebuiltOnTheNextLink) {
    vs_container pending(nullptr);
    // Not linking and keeping the records leaves the three links pending, so the save below writes
    // them without going through the pins.
    ASSERT_TRUE(load(pending, compile(three_blocks), false, true));
    EXPECT_FALSE(pending.links_made());
    ASSERT_EQ(pending.pending_links().size(), 3u);
    const bytes written = save(pending);
    // Unchanged: the same bytes as the compiled file.
    EXPECT_EQ(written, compile(three_blocks));
    vs_container again(nullptr);
    ASSERT_TRUE(load(again, written));
    EXPECT_EQ(static_cast<fan_block*>(again.block_at(0))->out[1].size(), 1u);
    // Made links are rebuilt from the pins: the same records, so the same bytes.
    EXPECT_EQ(save(again), written);
    // A graph with made and pending links writes the pending ones first.
    ASSERT_TRUE(again.add_pending_link(vs_link{2, 0, 0, 1}));
    // The one pending record comes first, then the three read off the pins by block and by output:
    // 0 0 1 0, then 0 1 2 1, then 1 1 2 0. That makes four, with the action's link at index 3.
    u_vector<vs_link> links;
    ASSERT_TRUE(again.collect_links(links));
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0], (vs_link{2, 0, 0, 1}));
    EXPECT_EQ(links[1], (vs_link{0, 0, 1, 0}));
    EXPECT_EQ(links[3], (vs_link{1, 1, 2, 0}));
    for (bool keyed : {false, true}) {
        content::script_options o;
        o.keyed = keyed;
        vs_container k(nullptr);
        ASSERT_TRUE(load(k, compile(three_blocks, o)));
        vs_container k2(nullptr);
        // The keyed argument of save has to match the form being tested, and the second save must
        // repeat the first byte for byte.
        ASSERT_TRUE(load(k2, save(k, {}, keyed)));
        EXPECT_EQ(save(k2, {}, keyed), save(k, {}, keyed));
    }
}

TEST_F(graph_fixture, groupContainersAreStoredByIndexWithBlockZeroAsAllOnes) {
    const bytes b = compile(R"(
        group "first" position 1 2 3 4 container 0
        group "none" entity_refs
        group "second" container 1
        block "test/fan" { }
        block "test/fan" { }
    )");
    vs_container g(nullptr);
    // Has to come before the load: a graph not told to keep groups reads past them and groups()
    // stays null, as the last part shows.
    g.keep_groups();
    ASSERT_TRUE(load(g, b));
    ASSERT_EQ(g.groups()->size(), 3u);
    const u_vector<block_group*>& groups = *g.groups();
    // Zero already means no container, so block 0 needs another mark: container 0 is stored as
    // 0xFFFFFFFF, a missing one as 0, and container 1 as 1.
    EXPECT_EQ(groups[0]->stored_container, 0xFFFFFFFFu);
    EXPECT_EQ(groups[0]->block_container, g.block_at(0));
    EXPECT_EQ(groups[1]->stored_container, 0u);
    EXPECT_EQ(groups[1]->block_container, nullptr);
    EXPECT_TRUE(groups[1]->entity_ref_behaviour);
    EXPECT_EQ(groups[2]->stored_container, 1u);
    EXPECT_EQ(groups[0]->position.w, 4);
    EXPECT_EQ(save(g), b);
    // Graphs that keep no groups read past them.
    vs_container plain(nullptr);
    ASSERT_TRUE(load(plain, b));
    EXPECT_EQ(plain.block_count(), 2u);
    EXPECT_EQ(plain.groups(), nullptr);
}

TEST_F(graph_fixture, loadsKeepLinkOrQueueTheirLinks) {
    vs_container keep(nullptr), now(nullptr);
    ASSERT_TRUE(load(keep, compile(three_blocks), false, true));
    EXPECT_EQ(keep.pending_links().size(), 3u);
    EXPECT_EQ(lists.size(2), 0u);
    ASSERT_TRUE(load(now, compile(three_blocks), true, false));
    EXPECT_TRUE(now.links_made());
    EXPECT_EQ(lists.size(2), 0u);
    {
        vs_container queued(nullptr);
        ASSERT_TRUE(load(queued, compile(three_blocks), false, false));
        ASSERT_EQ(lists.size(2), 1u);
        const delegate d = lists.queued[2][0];
        // The cast to block_graph comes before the one to void, because a base may lie at another
        // address than the whole object and void pointers compare by address alone.
        EXPECT_EQ(d.target(), static_cast<void*>(static_cast<block_graph*>(&queued)));
        // The queued function is known by the checksum of its registered name, so renaming it in
        // the registry breaks this line.
        EXPECT_EQ(member_callback_registry::instance().code_of(d.function), crc32_text("core:try_link"));
        lists.run(2);
        EXPECT_TRUE(queued.links_made());
        EXPECT_EQ(static_cast<fan_block*>(queued.block_at(0))->out[0].size(), 1u);
        // Dying with its link and delete calls queued takes them along.
        ASSERT_TRUE(queued.queue_link());
        // Both calls are still waiting when the block ends, and the destructor has to remove them,
        // or list 2 would keep a target that no longer exists.
        ASSERT_TRUE(queued.queue_delete());
        ASSERT_EQ(lists.size(2), 2u);
    }
    EXPECT_EQ(lists.size(2), 0u);
    // A queued deletion runs on the list.
    auto* doomed = new vs_container(nullptr);
    // The graph is made with new and not deleted here, because running the list destroys it; it
    // must not be touched after that.
    ASSERT_TRUE(doomed->queue_delete());
    lists.run(2);
    EXPECT_EQ(lists.size(2), 0u);
}

TEST_F(graph_fixture, failedLoadsLeaveTheGraphAsItWas) {
    const bytes good = compile(three_blocks);
    // Works on a copy, so the good bytes stay whole for the next case. The file ends with a
    // four-byte link count and three links of eight bytes, which puts the count 28 bytes before
    // the end.
    auto with_u32_at = [&](size_t at, uint32_t v) {
        bytes b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // Plain layout: flags, group count (1..4), version (5..6), block_count (7..10), array count (11..14).
    const size_t link_count_at = good.size() - 4 - 3 * 8;
    // A null message means that the load must fail but no log text is asked for.
    struct bad_case {
        const char* name;
        bytes data;
        const char* message;
    };
    const bad_case cases[] = {
        {"group count", with_u32_at(1, 0x7FFFFFFF), "damaged script data"},
        {"block count", with_u32_at(7, 1000000), "damaged script data"},
        {"block array count", with_u32_at(11, 0xFFFFFFF0u), "damaged script data"},
        {"link count", with_u32_at(link_count_at, 0x10000000), "damaged script data"},
        {"unregistered class", with_u32_at(15, 0x12345678), "no block class has the id 0x12345678"},
        {"no script section", bytes{archive_stream::flag_unsized}, nullptr},
    };
    for (const bad_case& c : cases) {
        vs_container g(nullptr);
        g.name = "kept";
        ASSERT_TRUE(g.add_block(new fan_block));
        // The graph starts with a block and a pending link of its own, so a load that cleared or
        // added to either before failing would change the counts below.
        ASSERT_TRUE(g.add_pending_link(vs_link{0, 0, 0, 0}));
        log.clear();
        EXPECT_FALSE(load(g, c.data)) << c.name;
        EXPECT_EQ(g.block_count(), 1u) << c.name;
        EXPECT_EQ(g.pending_links().size(), 1u) << c.name;
        EXPECT_TRUE(g.links_made()) << c.name;
        EXPECT_EQ(lists.size(2), 0u) << c.name;
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << c.name;
            EXPECT_TRUE(logged("'kept'")) << c.name;
        }
    }
    // Every truncation of a good file fails the same way.
    for (size_t n = 1; n < good.size(); ++n) {
        // A fresh graph for each cut, from one byte up to one short of the whole, so blocks left
        // by one cut cannot hide in the next.
        vs_container g(nullptr);
        EXPECT_FALSE(load(g, bytes(good.begin(), good.begin() + long(n)))) << n;
        EXPECT_EQ(g.block_count(), 0u) << n;
        EXPECT_TRUE(g.links_made()) << n;
    }
    // No record at all, and a name too long for the path.
    vs_container g(nullptr);
    EXPECT_FALSE(g.load_script_file("absent", true, false));
    log.clear();
    EXPECT_FALSE(g.load_script_file(std::string(1010, 'a').c_str(), true, false));
    EXPECT_TRUE(logged("too long"));
    EXPECT_EQ(g.block_count(), 0u);
}

TEST_F(graph_fixture, removeBlockStopsItAndKeepsTheOthersInOrder) {
    // Counts calls of stop, which tells a removal that stops the block from one that just drops
    // it.
    struct stopping : fan_block {
        int stops = 0;
        void stop() override { ++stops; }
    };
    vs_container g(nullptr);
    fan_block* a = new fan_block;
    auto* b = new stopping;
    fan_block* c = new fan_block;
    // The casts are needed because a braced list in a range loop must have one element type, and b
    // is of another type than a and c.
    for (vs_block* x : {static_cast<vs_block*>(a), static_cast<vs_block*>(b), static_cast<vs_block*>(c)})
        ASSERT_TRUE(g.add_block(x));
    // Removal stops the block and hands it back without freeing it, so b can still be read here
    // and has to be deleted at the end. The last block moves from index 2 to 1.
    g.remove_block(b);
    EXPECT_EQ(b->stops, 1);
    EXPECT_EQ(g.block_count(), 2u);
    EXPECT_EQ(g.block_at(1), c);
    g.remove_block(b); // not in the list: left alone
    EXPECT_EQ(b->stops, 1);
    delete b;
}

} // namespace
