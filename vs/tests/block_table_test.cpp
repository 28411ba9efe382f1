// The block name table as generated, and the registry it fills.
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "testing/log_recorder.h"
#include "vs/blocks/block_classes.h"
#include "vs/registry/block_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Strings one column of the table together, one line per row with no newline at the end, and takes
// its checksum. A row without an editor path still adds an empty line, so a path that moves to
// another row changes the text that is summed.
uint32_t crc_of_joined(bool paths) {
    std::string all;
    for (uint32_t i = 0; i < block_table_size; ++i) {
        if (i) all += '\n';
        const block_table_row& r = block_table[i];
        all += paths ? (r.editor_path ? r.editor_path : "") : r.name;
    }
    return crc32_text(all.c_str());
}

TEST(block_table, holdsEveryNameInRowOrderWithItsPathAndUniqueIds) {
    ASSERT_EQ(block_table_size, 597u);
    uint32_t high = 0, hidden = 0, aliases = 0;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < block_table_size; ++i) {
        const block_table_row& r = block_table[i];
        EXPECT_EQ(r.row, i + 1) << r.name;
        const uint32_t id = make_clsid(r.name);
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, 0xFFFFFFFFu);
        ids.push_back(id);
        // The comparison adds 0 or 1. Ids with the top bit set turn negative in the registry's
        // int32_t keys, so this count shows that about half the names depend on the unsigned
        // order.
        high += id >= 0x80000000u;
        hidden += r.editor_path == nullptr;
        if (r.alias_of) {
            ++aliases;
            // alias_of is the number of an earlier row, counted from 1, and 0 means the row is no
            // alias. This must be an ASSERT: the next line indexes the table with alias_of - 1,
            // and a number past the table would read outside it.
            ASSERT_LT(r.alias_of, r.row);
            EXPECT_EQ(block_table[r.alias_of - 1].built, r.built)
                << "both names of a class are built together";
        }
    }
    EXPECT_EQ(high, 309u);
    EXPECT_EQ(hidden, 34u);
    EXPECT_EQ(aliases, 5u);
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal ids side by side, so finding no equal neighbours proves that no two names
    // share an id.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    const auto first = std::find(ids.begin(), ids.end(), sorted.front()) - ids.begin();
    const auto last = std::find(ids.begin(), ids.end(), sorted.back()) - ids.begin();
    EXPECT_STREQ(block_table[first].name, "actions/engine/3d_text");
    EXPECT_EQ(sorted.front(), 0x00474826u);
    EXPECT_STREQ(block_table[last].name, "trigger/corpse");
    EXPECT_EQ(sorted.back(), 0xFF847FC3u);
    // The two sums pin the text and order of the names and paths. An intended edit of a name or
    // path needs a new sum here; added rows also move the counts above.
    EXPECT_EQ(crc_of_joined(false), 0x0B7348D0u);
    EXPECT_EQ(crc_of_joined(true), 0xDE3D90F9u);
}

// A registry of its own, filled from the table, emptied by the test.
struct table_registry : ::testing::Test {
    block_registry r;
    void SetUp() override { register_block_families(r); }
    void TearDown() override { r.destroy_all(); }
};

TEST_F(table_registry, holdsEveryBuiltRowSortedUnsignedAndNothingElse) {
    uint32_t built = 0;
    for (uint32_t i = 0; i < block_table_size; ++i) {
        const block_table_row& row = block_table[i];
        block_factory* f = r.find(int32_t(make_clsid(row.name)));
        EXPECT_EQ(f != nullptr, row.built) << row.name;
        if (!f) continue;
        ++built;
        EXPECT_STREQ(f->internal_name.c_str(), row.name);
        if (row.editor_path)
            EXPECT_STREQ(f->editor_path.c_str(), row.editor_path);
        else
            EXPECT_TRUE(f->editor_path.is_null()) << row.name;
    }
    // Each found row was counted once and the ids are unique, so equal sizes mean that the
    // registry holds no entry from outside the table.
    EXPECT_EQ(r.size(), built);
    // Compared as int32_t, 0xFF847FC3 would be negative and come before 0x00474826; as uint32_t it
    // comes last. The strict comparison also rules out an id stored twice.
    for (uint32_t i = 1; i < r.size(); ++i)
        EXPECT_LT(uint32_t(r.entries()[i - 1].class_id), uint32_t(r.entries()[i].class_id));
}

TEST_F(table_registry, findMakesBlocksOfItsIdAndRefusesUnknownIds) {
    block_factory* generic = r.find(int32_t(0x75936886u));
    ASSERT_NE(generic, nullptr);
    EXPECT_STREQ(generic->internal_name.c_str(), "triggers/generic");
    vs_block* made = generic->create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->class_id(), int32_t(0x75936886u));
    delete made;
    // A block made without a factory has the id -1. That is 0xFFFFFFFF, which the table test rules
    // out for each name, so looking up -1 can't hit a real entry.
    trigger_zone constructed;
    EXPECT_EQ(constructed.class_id(), -1);
    EXPECT_EQ(r.find(-1), nullptr);
    EXPECT_EQ(r.find(int32_t(make_clsid("triggers/no such block"))), nullptr);

    // Inserting an id again gives the entry that holds it and stores nothing.
    block_factory* spare = block_registrar<trigger_zone>(int32_t(0x75936886u), str_shared());
    const uint32_t before = r.size();
    const block_registry::insert_result again = r.insert(int32_t(0x75936886u), spare);
    // A refused insert does not take over the factory, so spare still belongs to the test, which
    // deletes it below.
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.at->factory, generic);
    EXPECT_EQ(r.size(), before);
    delete spare;
}

TEST_F(table_registry, aSecondNameMakesBlocksOfItsOwnIdAndClonesKeepIt) {
    const int32_t first = int32_t(make_clsid("actions/play motion control"));
    const int32_t second = int32_t(make_clsid("actions/gateway"));
    block_factory* f1 = r.find(first);
    block_factory* f2 = r.find(second);
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    // Each name has its own factory, which is what gives a new block the id of the name it was
    // asked for by.
    EXPECT_NE(f1, f2);
    // The hidden second name works like any other.
    EXPECT_TRUE(f2->editor_path.is_null());
    vs_block* b = f2->create();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->class_id(), second);
    // A clone keeps its source's id, whichever factory makes it.
    vs_block* c1 = f1->clone(b);
    vs_block* c2 = f2->clone(b);
    EXPECT_EQ(c1->class_id(), second);
    EXPECT_EQ(c2->class_id(), second);
    delete c2;
    delete c1;
    delete b;
}

TEST(block_registry_table, destroyAllEmptiesTheArrayAndGivesThePathsBack) {
    block_registry r;
    str_shared path("triggers/zone/test path");
    const int32_t refs = path.entry()->count.load();
    ASSERT_TRUE(r.register_row("test/destroyed row", path.c_str(), block_registrar<trigger_zone>));
    ASSERT_TRUE(r.register_row("test/destroyed row 2", path.c_str(), block_registrar<trigger_zone>));
    // register_row gets plain characters, yet the count on path's entry rises by one per row:
    // equal text shares a single entry.
    EXPECT_EQ(path.entry()->count.load(), refs + 2);
    r.destroy_all();
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.entries().capacity(), 0u);
    EXPECT_EQ(path.entry()->count.load(), refs);
}

block_factory* no_memory(int32_t, const str_shared&) {
    return nullptr;
}

TEST(block_registry_table, aRegistrarWithoutMemoryIsLoggedAndSkipped) {
    test_support::log_recorder log;
    block_registry r;
    EXPECT_FALSE(r.register_row("test/starved", "tests/starved", no_memory));
    EXPECT_TRUE(log.has_line("! script blocks: no memory for 'test/starved'"));
    EXPECT_EQ(r.size(), 0u);
    // The failed row leaves the registry usable: the next one goes in, here with a null path for a
    // hidden block.
    EXPECT_TRUE(r.register_row("test/fed", nullptr, block_registrar<trigger_zone>));
    EXPECT_EQ(r.size(), 1u);
    r.destroy_all();
}

} // namespace

namespace {

// A keyed record of "triggers/generic" whose third key is not the one its loader reads.
TEST(block_registry_table, aKeyedBlockReadingOtherKeysIsNamedOnce) {
    register_script_blocks();
    test_support::log_recorder log;
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    uint32_t id = make_clsid("triggers/generic");
    uint16_t zero = 0;
    bool on = true;
    int32_t wrong = 7;
    uint16_t link = 0xFFFF;
    io(*w, "clsid", id);
    io(*w, "posx", zero);
    io(*w, "posy", zero);
    io(*w, "active", on);
    io(*w, "reactions", wrong);
    io(*w, "zone_link", io_entity_link(link));
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    vs_container c(nullptr);
    c.name = str_shared("zoo\\keys");
    vs_block* b = c.create_block(*r, 20);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<trigger_zone*>(b)->reaction_count, 7) << "the stored value is read on";
    // Whole lines are compared, so the index, the class name and the number of keys must all
    // match; a line logged again would raise the count to 2.
    uint32_t named = 0;
    for (const std::string& l : log.lines())
        named +=
            l == "! script 'zoo\\keys': block 0 ('triggers/generic') reads 1 keys other than the stored ones";
    EXPECT_EQ(named, 1u) << ::testing::PrintToString(log.lines());
    delete b;
}

} // namespace
