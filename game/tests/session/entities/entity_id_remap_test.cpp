// The stored-to-live id table of entity loads and the header rule that fills it.
#include "game/session/entities/entity_id_remap.h"
#include "game/session/entities/entity_manager.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using pairs = std::vector<std::pair<uint16_t, uint16_t>>;

pairs contents(const entity_id_remap& t) {
    pairs out;
    for (uint32_t i = 0; i < t.size(); ++i)
        out.emplace_back(t[i].key, t[i].live);
    return out;
}

// ASSERT_TRUE returns from this helper only, so after a failed append the calling test goes on
// with a partly filled table.
void fill(entity_id_remap& t, const pairs& p) {
    for (const auto& [stored, live] : p)
        ASSERT_TRUE(t.append({stored, live}));
}

TEST(entity_id_remap, mergeSortsDropsRepeatsAndLetsTheSourceWin) {
    // In the first case the source sorts to 3, 5, 5 and keeps the first pair of 5, with live id 7.
    // Its pair {3, 9} then replaces the target's {3, 1}, and the target's 4 stays.
    const struct {
        const char* what;
        pairs source, target, merged;
    } cases[] = {
        {"into a table", {{5, 7}, {3, 9}, {5, 8}}, {{3, 1}, {4, 2}}, {{3, 9}, {4, 2}, {5, 7}}},
        {"into an empty one", {{9, 1}, {2, 2}, {9, 3}}, {}, {{2, 2}, {9, 1}}},
        {"nothing", {}, {{1, 1}, {8, 8}}, {{1, 1}, {8, 8}}},
        {"after the target", {{10, 1}}, {{1, 1}}, {{1, 1}, {10, 1}}},
        {"before the target", {{1, 5}, {2, 6}}, {{7, 7}}, {{1, 5}, {2, 6}, {7, 7}}},
    };
    for (const auto& c : cases) {
        entity_id_remap source, target;
        fill(source, c.source);
        fill(target, c.target);
        ASSERT_TRUE(source.merge_into(target));
        EXPECT_EQ(contents(target), c.merged) << c.what;
        EXPECT_TRUE(source.empty()) << c.what;
    }
}

// Enough pairs for the sort's wider gaps: reversed, each stored id twice.
TEST(entity_id_remap, aLongTableMergesSortedWithOnePairPerStoredId) {
    entity_id_remap source, target;
    // The stored ids run from 1000 down to 703 in steps of 3, then once more, which makes 100
    // distinct ids. Of the target's three only 703 is among them, hence 100 + 3 - 1 = 102 pairs
    // after the merge.
    for (uint16_t i = 0; i < 200; ++i)
        ASSERT_TRUE(source.append({uint16_t(1000 - (i % 100) * 3), i}));
    fill(target, {{1, 1}, {703, 5}, {2000, 2}});
    ASSERT_TRUE(source.merge_into(target));
    ASSERT_EQ(target.size(), 102u);
    for (uint32_t i = 1; i < target.size(); ++i)
        EXPECT_LT(target[i - 1].key, target[i].key) << i;
    EXPECT_NE(target.live_id(703), 5u) << "the source's pair wins";
    EXPECT_EQ(target.live_id(1), 1u);
    EXPECT_EQ(target.live_id(2000), 2u);
}

TEST(entity_id_remap, insertSortedKeepsTheFirstPairOfAStoredId) {
    entity_id_remap t;
    // The index is where the pair now stands, or where the existing one was found. With 3 and 5
    // stored, {5, 51} reports index 1 and leaves 50 in place; {4, 40} later goes in at 1 and moves
    // 5 to 2.
    const struct {
        uint16_t stored, live;
        uint32_t index;
        bool inserted;
    } steps[] = {{5, 50, 0, true}, {3, 30, 0, true}, {5, 51, 1, false}, {9, 90, 2, true}, {4, 40, 1, true}};
    for (const auto& s : steps) {
        const auto r = t.insert_sorted({s.stored, s.live});
        EXPECT_EQ(r.index, s.index) << s.stored;
        EXPECT_EQ(r.inserted, s.inserted) << s.stored;
    }
    EXPECT_EQ(contents(t), (pairs{{3, 30}, {4, 40}, {5, 50}, {9, 90}}));
    EXPECT_EQ(t.find(5), 2u);
    // A missing id gets a position too, so the key found there has to be compared: index 3 holds
    // 9, and for 10 the result equals size().
    EXPECT_EQ(t.find(6), 3u) << "the lower bound";
    EXPECT_EQ(t.find(10), 4u);
    EXPECT_EQ(t.live_id(6), 0xFFFFu);
    EXPECT_TRUE(t.insert_at(0, {1, 10}));
    EXPECT_FALSE(t.insert_at(9, {2, 20})) << "past the end";
    EXPECT_EQ(t[0].key, 1u);
}

TEST(entity_id_pools, theDynamicPoolWrapsAfterItsLastGroup) {
    server_entity_manager m;
    for (uint32_t g = 0; g < 254; ++g)
        ASSERT_EQ(m.allocate_high(), 256u + 256u * g) << g;
    // The 254 groups begin at 256 and the last one at 65024. The next call goes back to the first
    // group and gives its second id.
    EXPECT_EQ(m.allocate_high(), 257u);
}

// Loading stored headers into a world: roots keep free ids, attached entities take network ids,
// parents follow the table, and a network id held by a live entity refuses the record.
TEST(entity_id_pools, storedHeadersTakeTheirLiveIdsByTheRule) {
    server_entity_manager m;
    entity_id_remap first;
    uint16_t id = 0, parent = 0;
    ASSERT_TRUE(m.remap_header_ids(first, 300, 0xFFFF, id, parent));
    EXPECT_EQ(id, 300u) << "a root keeps a free stored id";
    EXPECT_EQ(parent, 0xFFFFu);
    ASSERT_TRUE(m.remap_header_ids(first, 302, 300, id, parent));
    EXPECT_EQ(id, 0u) << "an attached entity takes the lowest free network id";
    EXPECT_EQ(parent, 300u);
    ASSERT_TRUE(m.remap_header_ids(first, 0xFFFF, 0xFFFF, id, parent));
    EXPECT_GE(id, 256u);
    EXPECT_LT(id, 65280u);
    EXPECT_EQ(first.live_id(0xFFFF), 0xFFFFu) << "no id has no pair";

    // The same records again: the root is remapped, its child follows it.
    entity_id_remap second;
    // The manager still holds 300 from the first pass; only the table is new, so the root has to
    // move.
    ASSERT_TRUE(m.remap_header_ids(second, 300, 0xFFFF, id, parent));
    const uint16_t root = id;
    EXPECT_NE(root, 300u);
    EXPECT_EQ(second.live_id(300), root);
    ASSERT_TRUE(m.remap_header_ids(second, 301, 300, id, parent));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(parent, root);
    ASSERT_TRUE(m.remap_header_ids(second, 7, 5, id, parent));
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(parent, 5u) << "a network parent is kept as stored";

    // The call before this one claimed 7, and no entity has to be registered for the refusal. The
    // id comes back as 0xFFFF, so a caller must check the result before using it.
    EXPECT_FALSE(m.remap_header_ids(second, 7, 0xFFFF, id, parent)) << "7 is held";
    EXPECT_EQ(id, 0xFFFFu);
}

} // namespace
