// The FaceFX kit's block pools: which sizes they serve, refills by whole chunks, and freed blocks
// handed out first.
#include <gtest/gtest.h>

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

} // namespace
