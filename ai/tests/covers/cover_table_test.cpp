/*
 * Checks that a cover link can hold an id before any table exists, that resolve then finds the
 * record in the table set by cover_table_set, and that links to one record share its cell.
 */
#include "ai/covers/cover_table.h"

#include <gtest/gtest.h>

#include "core/refs/object_links.h"

namespace {

TEST(cover_links, resolveThroughTheTableAndEmptyWhenItGoes) {
    cover_record records[4];
    for (uint16_t i = 0; i < 4; ++i)
        records[i].id = i;

    ucover_link l;
    l.load_id(2);
    EXPECT_FALSE(l.resolve()); // no cover data loaded
    EXPECT_EQ(l.valid, 0);
    EXPECT_EQ(l.id, 2);

    cover_table_set(records, 4);
    l.load_id(2);
    EXPECT_TRUE(l.resolve());
    EXPECT_EQ(l.link.get<cover_record>(), &records[2]);
    EXPECT_EQ(records[2].link, l.link.cell()); // the record's cell, made on first use
    EXPECT_EQ(l.saved_id(), 2);

    ucover_link other;
    other.load_id(2);
    EXPECT_TRUE(other.resolve());
    EXPECT_EQ(other.link.cell(), l.link.cell()); // one cell per record

    ucover_link beyond;
    beyond.load_id(9);
    EXPECT_FALSE(beyond.resolve());
    ucover_link none;
    none.load_id(0xFFFF);
    EXPECT_EQ(none.valid, 0);
    EXPECT_FALSE(none.resolve());

    // Clearing the table kills the shared cell, so a link resolved earlier goes dead and saves
    // 0xFFFF instead of its old id 2.
    cover_table_set(nullptr, 0);
    EXPECT_FALSE(l.link.is_alive());
    EXPECT_EQ(records[2].link, nullptr);
    EXPECT_FALSE(l.resolve());
    EXPECT_EQ(l.saved_id(), 0xFFFF);
}

} // namespace
