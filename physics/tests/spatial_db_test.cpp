/*
 * Checks a loose octree that lists each proxy in a cell chosen by its centre and radius. Inserting
 * places a proxy at once, while moves and removals go through a queue that a flush works off,
 * either on request or when the queue is full. The tests follow a proxy through placement,
 * movement, delayed removal and destruction, and watch cells being taken from a block pool and
 * given back. The last two run moves and removals from several threads, then compare the counts
 * and the tree with what should remain.
 */
#include "physics/world/queries/spatial_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Destroying a proxy takes it out of its database, so the tests declare the database first and it
// outlives the proxies.
struct proxy : spatial_proxy {
    proxy(uSpatialDB& db, vec3f c, float r) {
        owner = &db;
        centre = c;
        radius = r;
    }
};

struct placement_case {
    const char* name;
    vec3f centre;
    float radius;
    vec3f cell_centre;
    float cell_size; // twice the cell's half-size
};
class placement : public ::testing::TestWithParam<placement_case> {};

TEST_P(placement, anObjectSitsInTheDeepestCellItsRadiusStillFits) {
    const placement_case& c = GetParam();
    uSpatialDB db;
    proxy p(db, c.centre, c.radius);
    // Any value other than 0xFFFF will do; it makes the reset by insert visible.
    p.sector = 7;
    p.insert();
    ASSERT_NE(p.node.load(), nullptr);
    EXPECT_EQ(p.sector, 0xFFFFu) << "a placement forgets the sector";
    EXPECT_EQ(p.stored_size, c.cell_size);
    EXPECT_EQ(p.stored_centre.x, c.cell_centre.x);
    EXPECT_EQ(p.stored_centre.y, c.cell_centre.y);
    EXPECT_EQ(p.stored_centre.z, c.cell_centre.z);
    EXPECT_EQ(db.node_count(), 1u);
    EXPECT_EQ(db.listed_count(), 1u);
}
// The radius must stay below half the cell's size: 3.9 fits the cell of size 8, while 4.0 equals
// its half and goes one level up. In the last case 2047 + 2 = 2049 passes the world's edge at
// 2048, so the object stays in the root.
INSTANTIATE_TEST_SUITE_P(
    spatial_db, placement,
    ::testing::Values(
        // (1, 1, 1) lies in the upper octant at every level down to the cell [0, 8].
        placement_case{"radius39InTheSmallestCell", {1, 1, 1}, 3.9f, {4, 4, 4}, 8},
        placement_case{"radius4OneLevelUp", {1, 1, 1}, 4.0f, {8, 8, 8}, 16},
        // A centre on the planes goes down the lower sides: the cell [-8, 0].
        placement_case{"onThePlanesTheLowerSide", {0, 0, 0}, 1.0f, {-4, -4, -4}, 8},
        placement_case{"acrossTheWorldsEdgeInTheRoot", {2047, 0, 0}, 2.0f, {0, 0, 0}, 2048}),
    [](const ::testing::TestParamInfo<placement_case>& i) { return std::string(i.param.name); });

TEST(spatial_db, anObjectOutsideTheWorldQueuesAMoveOnEveryUpdateInsideItOnlyWhenItLeftItsCell) {
    uSpatialDB db;
    proxy edge(db, {2047, 0, 0}, 2.0f);
    edge.insert();
    edge.update_if_moved();
    edge.update_if_moved();
    // The proxy hasn't moved, yet both updates count: requests for the same proxy are not merged.
    EXPECT_EQ(db.queued(), 2u);
    db.flush();
    EXPECT_EQ(db.queued(), 0u);

    proxy inside(db, {1, 1, 1}, 1.0f); // cell [0, 8] x 3, centre 4, loose bound 8 - 1 from it
    inside.insert();
    // The loose bound ends at 4 + 8 - 1 = 11 on this axis. So 10.9 needs no move although the
    // centre has left the cell [0, 8], and 11.1 queues one. The slack keeps small movements from
    // placing an object again and again.
    inside.centre = {10.9f, 1, 1};
    inside.update_if_moved();
    EXPECT_EQ(db.queued(), 0u) << "still within the loose bounds";
    inside.centre = {11.1f, 1, 1};
    inside.update_if_moved();
    EXPECT_EQ(db.queued(), 1u);
    db.flush();
    EXPECT_EQ(inside.stored_centre.x, 12.0f) << "placed again from the root: the cell [8, 16]";
    EXPECT_EQ(db.listed_count(), 2u);
}

TEST(spatial_db, aDelayedRemovalKeepsTheObjectListedForThatManyFlushes) {
    uSpatialDB db;
    proxy p(db, {100, 5, -30}, 1.0f);
    p.insert();
    p.remove(2);
    EXPECT_EQ(p.node.load(), nullptr) << "reads as out of the tree at once";
    // node_count follows the proxy's own view and drops with remove, while listed_count still
    // counts the entry in the cell until a flush takes it out.
    EXPECT_EQ(db.node_count(), 0u);
    db.flush();
    db.flush();
    EXPECT_EQ(db.listed_count(), 1u) << "still listed after two flushes";
    db.flush();
    EXPECT_EQ(db.listed_count(), 0u);
    EXPECT_EQ(p.previous_node.load(), nullptr);
    // cell_count leaves out the root, which exists even in an empty tree, so 0 means that every
    // branch is gone.
    EXPECT_EQ(db.cell_count(), 0u) << "the empty branch went with it";
}

TEST(spatial_db, insertingDuringADeferredRemovalTakesTheObjectOutFirst) {
    uSpatialDB db;
    proxy p(db, {100, 5, -30}, 1.0f);
    p.insert();
    p.remove(3);
    p.insert();
    EXPECT_EQ(db.listed_count(), 1u) << "listed exactly once";
    EXPECT_EQ(db.queued(), 0u);
    // A delay of 3 would end in the fourth flush, so four flushes are needed to show that the old
    // request no longer acts.
    db.flush();
    db.flush();
    db.flush();
    db.flush();
    EXPECT_EQ(db.listed_count(), 1u) << "the old removal is gone with the insertion";
}

TEST(spatial_db, theThirtyThirdRequestFlushesTheFirstThirtyTwo) {
    uSpatialDB db;
    std::vector<std::unique_ptr<proxy>> ps;
    for (int i = 0; i < 33; ++i) {
        ps.push_back(std::make_unique<proxy>(db, vec3f{float(i * 20), 0, 0}, 1.0f));
        ps.back()->insert();
    }
    for (int i = 0; i < 32; ++i)
        db.queue_move(ps[i].get());
    EXPECT_EQ(db.queued(), 32u);
    // The queue holds 32 requests. The next one finds it full, has those worked off first and is
    // then queued alone, which leaves 1. A caller of queue_move can therefore end up doing a whole
    // flush.
    db.queue_move(ps[32].get());
    EXPECT_EQ(db.queued(), 1u);
}

TEST(spatial_db, removingTheLastObjectOfADeepBranchFreesItUpToTheFirstAncestorInUse) {
    uSpatialDB db;
    proxy big(db, {500, 500, 500}, 100.0f);
    big.insert();
    // Radius 100 fits the cell [256, 512] on each axis, half-size 128, four levels below the root.
    // The small proxy at 510 goes through that same cell and five levels further, to [504, 512].
    // Removing it must free those five and stop at the cell that still lists the big one.
    const uint32_t cells_for_big = db.cell_count();
    proxy small(db, {510, 510, 510}, 1.0f);
    small.insert();
    EXPECT_GT(db.cell_count(), cells_for_big);
    small.remove(0);
    db.flush();
    EXPECT_EQ(db.cell_count(), cells_for_big);
    big.remove(0);
    db.flush();
    EXPECT_EQ(db.cell_count(), 0u);
}

TEST(spatial_db, aDestroyedProxyLeavesNoNodeListingIt) {
    uSpatialDB db;
    {
        proxy p(db, {3, 3, 3}, 1.0f);
        p.insert();
        proxy q(db, {-3, 3, 3}, 1.0f);
        q.insert();
        // The removal is still waiting when the scope ends, so q's destruction has to clear both
        // the cell's entry and the queued request, or a later flush would reach a dead proxy.
        q.remove(5); // a pending deferred removal goes with the proxy too
    }
    EXPECT_EQ(db.listed_count(), 0u);
    EXPECT_EQ(db.queued(), 0u);
    EXPECT_EQ(db.cell_count(), 0u);
}

TEST(spatial_db, cellsComeFromBlocksOf128AndAnExhaustedPoolLeavesTheObjectInTheDeepestCellThereIs) {
    uSpatialDB db;
    EXPECT_EQ(db.pool().block_count(), 1u) << "the root's block";
    // With the limit at one block, the root and the other cells share 128 nodes, which leaves 127
    // for cell_count. A branch down to the smallest cell takes up to nine, so 40 spread objects
    // use them up.
    db.pool().set_block_limit(1);
    std::vector<std::unique_ptr<proxy>> ps;
    // Spread objects each need a branch of their own down to the smallest cell.
    for (int i = 0; i < 40; ++i) {
        ps.push_back(std::make_unique<proxy>(
            db, vec3f{float(i * 97 % 2000) - 1000, float(i * 53 % 1800) - 900, 0}, 0.5f));
        ps.back()->insert();
    }
    EXPECT_EQ(db.cell_count(), spatial_node_pool::nodes_per_block - 1) << "every node of the block in use";
    EXPECT_EQ(db.pool().block_count(), 1u);
    // Running out of nodes costs depth, not objects: an insertion that gets no further cell lists
    // the proxy in the last one it reached.
    EXPECT_EQ(db.listed_count(), 40u) << "no object is lost for want of a cell";
    int short_of_smallest = 0;
    for (const auto& p : ps) {
        EXPECT_NE(p->node.load(), nullptr);
        if (p->stored_size > 8.0f) ++short_of_smallest;
    }
    EXPECT_GT(short_of_smallest, 0) << "the last ones stop above their own smallest cell";

    db.pool().set_block_limit(0xFFFFFFFFu);
    // Lies in a part of the world that none of the 40 objects uses, so it needs a new branch. With
    // the limit lifted, a second block supplies it and the proxy reaches the smallest size again.
    proxy more(db, {1500, 1500, 1500}, 0.5f);
    more.insert();
    EXPECT_EQ(db.pool().block_count(), 2u);
    EXPECT_EQ(more.stored_size, 8.0f);
}

TEST(spatial_db, theAccessLockAnswersMinusOneWhenNotHeldAndTheRootIsTheWholeWorld) {
    uSpatialDB db;
    EXPECT_EQ(db.unlock(), -1);
    EXPECT_STREQ(db.access().name(), "uSpatialDB::access");
    db.lock_read();
    spatial_node* root = nullptr;
    // Starts away from zero so that the check below proves get_root wrote the centre.
    vec3f c{1, 1, 1};
    float h = 0;
    db.get_root(root, c, h);
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(c.x + c.y + c.z, 0.0f);
    EXPECT_EQ(h, 2048.0f);
    // The unlock that ends the single hold returns 0; one more finds nothing held and returns -1.
    EXPECT_EQ(db.unlock(), 0);
    EXPECT_EQ(db.unlock(), -1);
}

// Movers report from several threads while the queue fills and is flushed by whoever finds it full.
TEST(spatial_db_mt, movesReportedFromSeveralThreadsEndWithEveryObjectListedOnce) {
    uSpatialDB db;
    constexpr int per_thread = 40, threads = 4;
    std::vector<std::unique_ptr<proxy>> ps;
    for (int i = 0; i < per_thread * threads; ++i) {
        ps.push_back(std::make_unique<proxy>(db, vec3f{float(i), 0, 0}, 0.5f));
        ps.back()->insert();
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int round = 1; round <= 20; ++round)
                for (int i = t * per_thread; i < (t + 1) * per_thread; ++i) {
                    proxy& p = *ps[i];
                    // A step of 30 is well beyond the loose bound of 8 - 0.5 = 7.5 around the
                    // cell's centre, so each round asks for a new placement.
                    p.centre = {float(i), float(round * 30), 0};
                    p.update_if_moved();
                }
        });
    for (std::thread& w : workers)
        w.join();
    // Works off the requests still waiting after the threads end, since a queue that isn't full is
    // not flushed by itself. The last round put y at 600, so the stored cell centre must lie near
    // it, between 570 and 630.
    db.flush();
    EXPECT_EQ(db.listed_count(), uint32_t(per_thread * threads));
    for (const auto& p : ps)
        EXPECT_EQ(p->stored_centre.y > 570.0f && p->stored_centre.y < 630.0f, true);
}

// Proxies taken out while their movers keep reporting, with flushes from every thread: none of
// them may stay listed in a node (its owner would be gone while the tree still hands it out).
TEST(spatial_db_mt, removalsRacingMovesLeaveNoRemovedObjectListed) {
    constexpr int movers = 3, per_mover = 64, rounds = 300;
    uSpatialDB db;
    std::vector<std::unique_ptr<proxy>> ps;
    for (int i = 0; i < movers * per_mover; ++i) {
        // The pattern repeats every 64 proxies, so one proxy of each mover starts at the same
        // place and the threads work on the same cells.
        ps.push_back(std::make_unique<proxy>(db, vec3f{float(i % 64) * 20.0f, 0, 0}, 0.5f));
        ps.back()->insert();
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < movers; ++t)
        workers.emplace_back([&, t] {
            // Holds the threads back until all have been created, so that removals and moves
            // overlap from the start.
            while (!go.load()) {
            }
            for (int round = 1; round <= rounds; ++round)
                for (int i = t * per_mover; i < (t + 1) * per_mover; ++i) {
                    proxy& p = *ps[i];
                    // Far enough to leave the cell every round.
                    p.centre = {p.centre.x, float((round % 2) * 40), 0};
                    // The mover goes on reporting proxies that have already been removed; such a
                    // report must not list them again.
                    p.update_if_moved();
                }
        });
    // Every other proxy goes, one at a time, while the movers run.
    workers.emplace_back([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < movers * per_mover; i += 2) {
            ps[i]->remove(0);
            // Gives the movers a chance to run between two removals, which spreads the removals
            // over their rounds.
            std::this_thread::yield();
        }
    });
    go.store(true);
    for (std::thread& w : workers)
        w.join();
    db.flush();
    // Every second one of the 192 proxies was removed, so 96 must remain by both counts.
    EXPECT_EQ(db.listed_count(), uint32_t(movers * per_mover / 2));
    EXPECT_EQ(db.node_count(), uint32_t(movers * per_mover / 2));
    // Walk the tree: a removed proxy listed anywhere is the fault.
    spatial_node* root = nullptr;
    vec3f c;
    float h = 0.0f;
    db.get_root(root, c, h);
    // The counts alone could hide a removed proxy standing in for a kept one, so the walk compares
    // every listed pointer with the removed ones. Those are still owned by ps, so their addresses
    // can't have been given to other proxies.
    uint32_t stale = 0, kept = 0;
    // A stack of nodes replaces recursion; the order of the visits doesn't matter, as the walk
    // just counts. It starts after the threads are joined, so the tree no longer changes.
    std::vector<spatial_node*> todo{root};
    while (!todo.empty()) {
        spatial_node* n = todo.back();
        todo.pop_back();
        for (spatial_proxy* p : n->objects) {
            ++kept;
            for (int i = 0; i < movers * per_mover; i += 2)
                if (p == ps[i].get()) ++stale;
        }
        for (spatial_node* child : n->children)
            if (child) todo.push_back(child);
    }
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(kept, uint32_t(movers * per_mover / 2));
}

} // namespace
