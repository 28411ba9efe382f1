/*
 * Writes references to blocks into an archive in memory and resolves them back through a table of
 * entities. A reference holds the entity's id, the script's name and index and the block's index,
 * so reading one goes from the table to the entity, to its script and to the block. The fixture
 * sets up one entity with two scripts and installs the table for the process, and TearDown takes
 * it out again. A test first writes its references, then asks for the reader, which finishes the
 * writer.
 */
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using vs_test::fan_block;

// An entity with a script list, found by id through the owner lookup.
struct owner final : vs_owner {
    uint16_t id = 0;
    str_shared name;
    // The position in this list is the script index stored in a reference, so changing the order
    // changes what old references resolve to. The scripts are not owned here.
    std::vector<vs_container*> scripts;
    uint16_t vs_owner_id() const override { return id; }
    str_shared vs_owner_name() const override { return name; }
    uint32_t vs_container_count() const override { return uint32_t(scripts.size()); }
    vs_container* vs_container_at(uint32_t i) const override {
        // An index past the end gives null, which is what a reference to a script since dropped
        // runs into.
        return i < scripts.size() ? scripts[i] : nullptr;
    }
};
std::map<uint16_t, owner*> g_owners;
struct owner_table : vs_entities {
    vs_owner* owner(uint16_t id) override {
        auto it = g_owners.find(id);
        return it == g_owners.end() ? nullptr : it->second;
    }
    bool refused(uint16_t) override { return false; }
} g_table;

struct ref_fixture : ::testing::Test {
    owner door;
    // The containers keep to the entity above, so door has to be declared first; it is then built
    // before them and destroyed after them.
    vs_container first{&door}, second{&door};
    fan_block* a = new fan_block;
    fan_block* b = new fan_block;
    storage_ref storage{memory_writer::create()};
    // Built from the storage, so it has to stay below it in the class.
    ref_ptr<archive_stream> writer{archive_writer_create(storage.get(), archive_stream::flag_unsized)};
    test_support::log_recorder log;

    void SetUp() override {
        door.id = 12;
        door.name = "door_01";
        first.name = "vs_intro";
        second.name = "vs_main";
        door.scripts = {&first, &second};
        // A filler block in front puts a and b at index 1, so a reference that lost its index and
        // fell back to 0 would find the wrong block.
        ASSERT_TRUE(first.add_block(new fan_block));
        ASSERT_TRUE(first.add_block(a));
        ASSERT_TRUE(second.add_block(new fan_block));
        ASSERT_TRUE(second.add_block(b));
        // The key must equal door.id, since the id in the reference is what gets looked up.
        g_owners[12] = &door;
        vs_set_entities(&g_table);
    }
    void TearDown() override {
        vs_set_entities(nullptr);
        g_owners.clear();
    }
    ref_ptr<archive_stream> reader() {
        writer->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
    // The empty forms call this and then reader on one writer, so finish runs twice and the second
    // call must add nothing.
    std::vector<uint8_t> bytes() {
        writer->finish();
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    }
    // Counts lines that hold the text, not occurrences, so a line naming it twice counts once.
    size_t count(const std::string& part) const {
        size_t n = 0;
        for (const std::string& l : log.lines())
            n += l.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(ref_fixture, referencesNameTheScriptAndBlockAndResolveBack) {
    save_block_ref(*writer, 0, b);
    save_block_ref(*writer, 0, a);
    save_block_ref_opt(*writer, 0, b);
    ref_ptr<archive_stream> r = reader();
    EXPECT_EQ(load_block_ref(*r, 0), b);
    EXPECT_EQ(load_block_ref(*r, 0), a);
    EXPECT_EQ(load_block_ref_opt(*r, 0), b);
    EXPECT_FALSE(r->failed());
    // With no bytes left, each load has read exactly what its save wrote.
    EXPECT_EQ(r->bytes_left(0), 0u);
    const block_ref_record parts = block_ref_parts(b);
    EXPECT_EQ(parts.entity, 12u);
    EXPECT_EQ(parts.idx, 1u);
    EXPECT_EQ(parts.block, 1u);
    EXPECT_STREQ(parts.name.c_str(), "vs_main");
    // The name passed is that of the second script, but index 0 wins and a comes back from the
    // first: the index resolves, the name does not.
    EXPECT_EQ(resolve_block_ref(12, parts.name, 0, 1, false), a);
    EXPECT_STREQ(b->owner_name().c_str(), "door_01");
    fan_block loose;
    EXPECT_STREQ(loose.owner_name().c_str(), "unknown");
}

TEST_F(ref_fixture, emptyForms) {
    struct empty_case {
        const char* name;
        const vs_block* block;
        std::vector<uint8_t> written; // after the flags byte
    };
    vs_container prototype(nullptr);
    auto* p = new fan_block;
    ASSERT_TRUE(prototype.add_block(p));
    // After this b is no longer the container's to free, hence the delete at the end.
    second.remove_block(b);
    // In the removed row, 1 marks a reference as present, 12 0 is the entity with its low byte
    // first, then come the name with its closing zero, script index 1 0, and FF FF for no block.
    const empty_case cases[] = {
        // A null optional reference is one zero byte.
        {"null", nullptr, {0}},
        // A removed block keeps its script but has no place in it.
        {"removed", b, {1, 12, 0, 'v', 's', '_', 'm', 'a', 'i', 'n', 0, 1, 0, 0xFF, 0xFF}},
        // A prototype's block belongs to no entity: the empty reference.
        {"prototype", p, {1, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const empty_case& c : cases) {
        storage = storage_ref(memory_writer::create());
        writer = archive_writer_create(storage.get(), archive_stream::flag_unsized);
        save_block_ref_opt(*writer, 0, c.block);
        std::vector<uint8_t> want{archive_stream::flag_unsized};
        want.insert(want.end(), c.written.begin(), c.written.end());
        EXPECT_EQ(bytes(), want) << c.name;
        log.clear();
        ref_ptr<archive_stream> r = reader();
        EXPECT_EQ(load_block_ref_opt(*r, 0), nullptr) << c.name;
        EXPECT_EQ(r->bytes_left(0), 0u) << c.name;
        // Empty forms give null silently, unlike a reference to something that has gone missing.
        EXPECT_TRUE(log.lines().empty()) << c.name;
    }
    delete b;
}

TEST_F(ref_fixture, missingEntityOrScriptIsReportedOnceAndLoadingGoesOn) {
    save_block_ref(*writer, 0, b);
    save_block_ref(*writer, 0, a);
    save_block_ref(*writer, 0, a);
    ref_ptr<archive_stream> r = reader();
    // The references are already written, so b's script index 1 now points past a list of one.
    door.scripts.pop_back();
    EXPECT_EQ(load_block_ref(*r, 0), nullptr);
    g_owners.clear();
    EXPECT_EQ(load_block_ref(*r, 0), nullptr);
    // With the last argument true the same missing entity goes unreported, which is why three null
    // results give two stop lines below.
    EXPECT_EQ(load_block_ref(*r, 0, true), nullptr);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(count("invalid VS index for entity"), 1u);
    EXPECT_EQ(count("invalid entity in deserialize_vs_block"), 1u);
    EXPECT_EQ(count("! [STOP] file 'u_vs_core', function 'vs::core::deserialize', line "), 2u);
    // The owner's name where it is known, the stored one in both.
    EXPECT_EQ(count("door_01"), 1u);
    EXPECT_EQ(count("vs_main"), 1u);
    EXPECT_EQ(count("vs_intro"), 1u);
}

} // namespace
