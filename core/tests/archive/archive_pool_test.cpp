// The pool archives and arrays are recycled through: a thread reuses what it gave back without the
// shared list, and what a thread held when it ended goes back to the shared list for the others.
#include "core/archive/archive_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// One pool per element type, as the archive's pools are.
struct pooled_thing {
    int value = 7;
};

node_pool<pooled_thing>& things() {
    static node_pool<pooled_thing> pool;
    return pool;
}

void take_and_give_back(uint32_t n) {
    std::vector<pooled_thing*> held;
    for (uint32_t i = 0; i < n; ++i) {
        pooled_thing* t = things().take();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->value, 7) << "taken objects are constructed afresh";
        t->value = 9;
        held.push_back(t);
    }
    for (pooled_thing* t : held) {
        t->~pooled_thing();
        things().give_back(t);
    }
}

TEST(archive_pool, aThreadsFreeObjectsServeItAgainAndReachTheOthersWhenItEnds) {
    const uint32_t n = node_pool<pooled_thing>::block_objects;
    std::thread first([n] { take_and_give_back(n); });
    first.join();
    EXPECT_EQ(things().blocks(), 1u);
    // The first thread's objects came back with its end: a second thread needs no new block.
    std::thread second([n] {
        take_and_give_back(n);
        take_and_give_back(n);
    });
    second.join();
    EXPECT_EQ(things().blocks(), 1u);
    // More than a thread keeps for itself: the rest goes to the shared list, nothing is lost.
    std::thread third([n] { take_and_give_back(3 * n); });
    third.join();
    EXPECT_EQ(things().blocks(), 3u);
    take_and_give_back(3 * n);
    EXPECT_EQ(things().blocks(), 3u);
}

} // namespace
