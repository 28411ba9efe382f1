// The FaceFX kit's block pools: which sizes they serve, refills by whole chunks, and freed blocks
// handed out first.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "animation/resources/facefx_pools.h"

namespace {

TEST(facefx_pools, sizesOfAClassUseItsPoolAndOthersTheHeap) {
    const struct {
        size_t size;
        int cls;
    } rows[] = {{0, -1},  {4, -1},  {5, 0},  {7, 0},   {8, 0},   {9, 1},   {12, 1},  {16, 2},
                {17, -1}, {28, -1}, {29, 3}, {32, 3},  {33, -1}, {52, -1}, {56, 4},  {64, 5},
                {65, -1}, {79, -1}, {80, 6}, {81, -1}, {96, 7},  {312, 8}, {313, -1}};
    facefx_pools pools;
    for (const auto& r : rows) {
        EXPECT_EQ(facefx_pools::class_of(r.size), r.cls) << r.size;
        void* p = pools.alloc(r.size);
        EXPECT_EQ(p == nullptr, r.size == 0) << r.size;
        if (r.cls >= 0) {
            EXPECT_EQ(pools.chunk_count(r.cls), 1u) << r.size;
        }
        pools.free(p, r.size);
    }
}

TEST(facefx_pools, theNextAllocationAfterAChunkIsUsedUpRefillsAndFreedBlocksComeBackFirst) {
    facefx_pools pools;
    std::vector<void*> eights;
    for (int i = 0; i < 2048; ++i)
        eights.push_back(pools.alloc(8));
    EXPECT_EQ(pools.chunk_count(0), 1u);
    // Blocks of one chunk are handed out in address order.
    EXPECT_EQ(static_cast<char*>(eights[1]) - static_cast<char*>(eights[0]), 8);
    eights.push_back(pools.alloc(7));
    EXPECT_EQ(pools.chunk_count(0), 2u) << "the 2049th block needs a second chunk";
    void* twelve = pools.alloc(12);
    void* other = pools.alloc(10);
    pools.free(twelve, 12);
    EXPECT_EQ(pools.alloc(9), twelve) << "the freed block is the next one of its class";
    for (void* p : eights)
        pools.free(p, 8);
    pools.free(twelve, 12);
    pools.free(other, 10);
    pools.release();
    EXPECT_EQ(pools.chunk_count(0), 0u);
    EXPECT_NE(pools.alloc(8), nullptr) << "a released pool refills on demand";
}

// Blocks taken on one thread may be given back on another, and threads past the cached ones take
// the locked way: no block is handed out twice while held, and the blocks the threads keep aside
// still come from the one chunk.
TEST(facefx_pools, blocksHeldAcrossManyThreadsAreNeverHandedOutTwice) {
    facefx_pools pools;
    std::vector<void*> held;
    size_t nulls = 0;
    for (uint32_t t = 0; t < facefx_pools::thread_slots + 8; ++t) {
        std::vector<void*> mine;
        std::thread([&] {
            for (int i = 0; i < 20; ++i)
                mine.push_back(pools.alloc(8));
            // Some of the earlier threads' blocks go back here.
            for (size_t i = 0; i < held.size(); i += 7)
                if (held[i]) {
                    pools.free(held[i], 8);
                    held[i] = nullptr;
                }
        }).join();
        for (void* p : mine)
            nulls += p == nullptr;
        held.insert(held.end(), mine.begin(), mine.end());
    }
    EXPECT_EQ(nulls, 0u);
    std::set<void*> live;
    for (void* p : held) {
        if (!p) continue;
        EXPECT_TRUE(live.insert(p).second) << "a held block was handed out again";
    }
    EXPECT_EQ(pools.chunk_count(0), 1u);
    for (void* p : live)
        pools.free(p, 8);
}

} // namespace
