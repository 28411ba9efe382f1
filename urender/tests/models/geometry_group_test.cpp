// Shared geometry: ranges appended at the end, reuse of the newest range, compaction that moves
// only what follows a dead range, its pauses, and level references following the level block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/log_recorder.h"
#include "urender/models/geometry_group.h"

namespace geometry_group_test_cases {

// Heap buffers with a clock that advances by a set step at every reading.
struct memory_storage : geometry_storage {
    // A vertex takes 32 bytes and an index 2, so the offsets below, counted in vertices and
    // indices, are multiplied by those sizes to look into vb and ib.
    memory_storage(uint32_t vertices, uint32_t indices)
        : vb(size_t(vertices) * 32), ib(size_t(indices) * 2) {}
    uint8_t* lock_vertices() override { return vb.data(); }
    uint8_t* lock_indices() override { return ib.data(); }
    void unlock_vertices(uint32_t, uint32_t) override {}
    void unlock_indices(uint32_t, uint32_t) override {}
    // The step is added before the value is returned, so after a reset to 0 the first reading
    // already equals step. A step of 0 freezes the clock.
    uint64_t now_ms() override { return clock += step; }
    void pause() override { ++pauses; }
    std::vector<uint8_t> vb, ib;
    uint64_t clock = 0, step = 0;
    int pauses = 0;
};

// A group of v vertices and t triangles whose data is filled with the byte fill.
ref_ptr<geometry_group> add(shared_geometry& s, const char* name, uint32_t v, uint32_t t, uint8_t fill) {
    // alloc_group offers a range at the end of the used space with counts for all the room left.
    // The counts must be narrowed before the writes and append, which take the range from the
    // group.
    ref_ptr<geometry_group> g = s.alloc_group(str_shared(name));
    g->vertex_count = v;
    g->triangle_count = t;
    std::vector<uint8_t> vd(size_t(v) * 32, fill), id(size_t(t) * 6, fill);
    EXPECT_TRUE(s.write_vertices(*g, vd.data()));
    EXPECT_TRUE(s.write_indices(*g, id.data()));
    EXPECT_TRUE(s.append(g.get()));
    return g;
}

TEST(shared_geometry, emptyBuffersOfferAllTheirRoom) {
    // No storage is needed here, because offering a range neither locks a buffer nor reads the
    // clock.
    shared_geometry s(nullptr);
    ref_ptr<geometry_group> g = s.alloc_group(str_shared("a"));
    EXPECT_EQ(g->vertex_offset, 0u);
    EXPECT_EQ(g->vertex_count, 2874400u);
    EXPECT_EQ(g->index_offset, 0u);
    EXPECT_EQ(g->triangle_count, 3565056u);
}

TEST(shared_geometry, releasingTheNewestRangeReusesItWithoutMoves) {
    memory_storage m(100, 300);
    shared_geometry s(&m, 100, 300);
    ref_ptr<geometry_group> a = add(s, "a", 10, 5, 1);
    ref_ptr<geometry_group> b = add(s, "b", 20, 6, 2);
    EXPECT_EQ(s.find_group(str_shared("b")).get(), b.get());
    // This drops the last reference, so the group counts as dead. Its range is only taken back by
    // the next alloc_group, after which group_count is 1.
    b = ref_ptr<geometry_group>();
    EXPECT_EQ(s.dead_count(), 1u);
    ref_ptr<geometry_group> c = s.alloc_group(str_shared("c"));
    // The range of b began after the 10 vertices and 5 triangles (15 indices) of a, and c must
    // start at the same place.
    EXPECT_EQ(c->vertex_offset, 10u);
    EXPECT_EQ(c->index_offset, 15u);
    EXPECT_EQ(s.group_count(), 1u);
    EXPECT_EQ(a->vertex_offset, 0u);
    EXPECT_FALSE(s.find_group(str_shared("b")));
}

TEST(shared_geometry, compactionMovesOnlyWhatFollowsTheDeadRange) {
    memory_storage m(100, 300);
    shared_geometry s(&m, 100, 300);
    ref_ptr<geometry_group> a = add(s, "a", 10, 2, 0xA);
    ref_ptr<geometry_group> b = add(s, "b", 20, 3, 0xB);
    ref_ptr<geometry_group> c = add(s, "c", 5, 4, 0xC);
    b = ref_ptr<geometry_group>();
    // The dead range held 20 vertices and 9 indices, so c slides from vertex 30 to 10 and from
    // index 15 to 6.
    s.compact();
    ASSERT_EQ(s.group_count(), 2u);
    EXPECT_EQ(a->vertex_offset, 0u);
    EXPECT_EQ(c->vertex_offset, 10u);
    EXPECT_EQ(c->index_offset, 6u);
    // C's data now sits where B's was; A's is untouched.
    EXPECT_EQ(m.vb[0], 0xA);
    EXPECT_EQ(m.vb[10 * 32], 0xC);
    EXPECT_EQ(m.vb[15 * 32 - 1], 0xC);
    EXPECT_EQ(m.ib[6 * 2], 0xC);
    EXPECT_EQ(m.ib[6 * 2 + 12 * 2 - 1], 0xC);
    EXPECT_EQ(m.ib[5 * 2], 0xA);
}

TEST(shared_geometry, rangesPastTheBuffersAreRefused) {
    memory_storage m(100, 30);
    shared_geometry s(&m, 100, 30);
    ref_ptr<geometry_group> a = s.alloc_group(str_shared("a"));
    a->vertex_count = 101;
    a->triangle_count = 1;
    test_support::log_recorder log;
    EXPECT_FALSE(s.append(a.get()));
    // The null source is never read: 101 vertices do not fit in 100, and the range has to be
    // refused before any copying.
    EXPECT_FALSE(s.write_vertices(*a, nullptr));
    a->vertex_count = 100;
    a->triangle_count = 11; // 33 indices of room 30
    EXPECT_FALSE(s.append(a.get()));
    EXPECT_EQ(s.group_count(), 0u);
}

// All six live ranges follow a dead one, so all six move. At 8 ms a reading it takes two readings
// to reach 15, which gives 3 pauses; at 15 ms each move is due one, which gives 6.
TEST(shared_geometry, longCompactionsPauseEveryFifteenMilliseconds) {
    const struct {
        uint64_t step;
        int pauses;
    } cases[] = {{0, 0}, {8, 3}, {15, 6}};
    for (const auto& c : cases) {
        memory_storage m(200, 600);
        shared_geometry s(&m, 200, 600);
        std::vector<ref_ptr<geometry_group>> live, dead;
        for (int i = 0; i < 6; ++i) {
            dead.push_back(add(s, "d", 2, 1, 1));
            live.push_back(add(s, "l", 2, 1, 2));
        }
        dead.clear();
        // The clock is set only after the groups are in place, so the setup cannot add to the time
        // measured.
        m.clock = 0;
        m.step = c.step;
        s.compact();
        EXPECT_EQ(m.pauses, c.pauses) << c.step;
        EXPECT_EQ(s.group_count(), 6u);
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(live[i]->vertex_offset, i * 2);
    }
}

TEST(shared_geometry, levelReferencesFollowTheMovedLevelBlock) {
    memory_storage m(100, 300);
    shared_geometry s(&m, 100, 300);
    ref_ptr<geometry_group> old = add(s, "old", 30, 10, 1);
    ref_ptr<geometry_group> level = add(s, "", 40, 20, 2);
    s.set_level_block(level.get());
    ref_ptr<geometry_group> ref = s.new_level_reference();
    // Reference offsets count from the start of the buffers, not of the level block. The block
    // starts at vertex 30 and index 30 (10 triangles), so the reference lies 12 vertices and 9
    // indices inside it.
    ref->vertex_offset = 30 + 12;
    ref->index_offset = 30 + 9;
    s.level_references.push_back(ref);
    old = ref_ptr<geometry_group>();
    s.compact();
    EXPECT_EQ(level->vertex_offset, 0u);
    EXPECT_EQ(ref->vertex_offset, 12u);
    EXPECT_EQ(ref->index_offset, 9u);
}

} // namespace geometry_group_test_cases
