#include "ai/ground/bucket_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// What the open list must hand out: the lowest cost, of equal costs the one put in (or improved)
// last.
struct reference_open {
    struct entry {
        float cost;
        uint32_t seq;
        int16_t node;
    };
    std::vector<entry> open;
    uint32_t seq = 0;
    void put(int16_t n, float cost) {
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i].node == n) open.erase(open.begin() + std::ptrdiff_t(i));
        open.push_back({cost, seq++, n});
    }
    int16_t first() const {
        const entry* best = nullptr;
        for (const entry& e : open)
            if (!best || e.cost < best->cost || (e.cost == best->cost && e.seq > best->seq)) best = &e;
        return best ? best->node : int16_t(-1);
    }
    void close(int16_t n) {
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i].node == n) open.erase(open.begin() + std::ptrdiff_t(i));
    }
};

// Costs that fall in the first and last buckets, on both sides of 64-bucket runs, repeated to make
// ties, and spread so that long runs of buckets stay empty.
TEST(bucket_search, handsOutNodesByCostNewestFirstAcrossSearches) {
    const float costs[] = {0.0f,   -3.0f,  0.2f,   0.25f,  15.5f,  15.5f,   15.62f, 15.63f, 31.2f, 250.0f,
                           499.9f, 998.0f, 999.9f, 1000.f, 4000.f, 1000.0f, 0.0f,   62.49f, 62.5f, 500.0f};
    auto open = std::make_unique<bucket_search<64>>();
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int search = 0; search < 40; ++search) {
        open->reset();
        reference_open ref;
        std::vector<int16_t> live;
        int pops = 0;
        for (int step = 0; step < 120; ++step) {
            const uint32_t what = next() % 4;
            if (what < 2 && !open->full()) {
                const float c = costs[next() % (sizeof costs / sizeof costs[0])] + float(next() % 3) * 0.001f;
                const int16_t n = open->add(int32_t(step), c, -1, -1);
                ASSERT_GE(n, 0);
                ref.put(n, c);
                live.push_back(n);
            } else if (what == 2 && !live.empty()) {
                const int16_t n = live[next() % live.size()];
                const float c = (*open)[n].cost * 0.5f;
                open->improve(n, c, -1, -1);
                ref.put(n, c);
            } else {
                const int16_t want = ref.first();
                ASSERT_EQ(open->first(), want) << "search " << search << " step " << step;
                if (want < 0) continue;
                open->close(want);
                ref.close(want);
                live.erase(std::find(live.begin(), live.end(), want));
                ++pops;
            }
        }
        while (ref.first() >= 0) {
            const int16_t want = ref.first();
            ASSERT_EQ(open->first(), want) << "search " << search << " drain";
            open->close(want);
            ref.close(want);
        }
        EXPECT_EQ(open->first(), -1);
        EXPECT_GT(pops, 0);
    }
}

// A search ends at its goal with nodes still open in many buckets, the last one added not yet
// filed: the next search starts from an empty list all the same.
TEST(bucket_search, resetEmptiesBucketsLeftOpen) {
    auto open = std::make_unique<bucket_search<64>>();
    const float left[] = {0.1f, 3.0f, 3.0f, 250.0f, 999.9f, 5000.0f, 17.25f};
    for (int search = 0; search < 3; ++search) {
        open->reset();
        EXPECT_EQ(open->first(), -1) << "search " << search;
        for (size_t i = 0; i < sizeof left / sizeof left[0]; ++i)
            ASSERT_GE(open->add(int32_t(i), left[i] + float(search), -1, -1), 0);
        // The cheapest comes out and leaves; the rest stay open, and one more is added.
        const int16_t n = open->first();
        ASSERT_GE(n, 0);
        EXPECT_EQ((*open)[n].key, 0);
        open->close(n);
        open->improve(open->add(40, 600.0f, -1, -1), 2.0f, -1, -1);
    }
    open->reset();
    const int16_t a = open->add(1, 8.0f, -1, -1), b = open->add(2, 8.0f, -1, -1);
    EXPECT_EQ(open->first(), b);
    open->close(b);
    EXPECT_EQ(open->first(), a);
    open->close(a);
    EXPECT_EQ(open->first(), -1);
}

// A search's edge step over both open lists: a key met first gets a node, a cheaper way moves an
// open node, a dearer way or a closed node changes nothing, and a full pool leaves the key unknown.
template <class Open> void relax_cases() {
    auto open = std::make_unique<Open>();
    stamped_index index;
    index.size_for(8);
    index.next_search();
    open->reset();
    relax(*open, index, 0, 0.0f, -1, -1);
    const int16_t start = index.find(0);
    ASSERT_GE(start, 0);
    open->close(open->first());
    struct step {
        int32_t key;
        float cost;
        int32_t via;
        float cost_after;
        int32_t via_after;
    } steps[] = {
        {1, 5.0f, 10, 5.0f, 10},  // met first
        {1, 3.0f, 11, 3.0f, 11},  // cheaper
        {1, 4.0f, 12, 3.0f, 11},  // dearer
        {1, 3.0f, 13, 3.0f, 11},  // no cheaper
        {0, -1.0f, 14, 0.0f, -1}, // closed
    };
    for (const step& s : steps) {
        relax(*open, index, s.key, s.cost, start, s.via);
        const int16_t n = index.find(s.key);
        ASSERT_GE(n, 0) << "key " << s.key << " via " << s.via;
        EXPECT_EQ((*open)[n].cost, s.cost_after) << "via " << s.via;
        EXPECT_EQ((*open)[n].via, s.via_after) << "via " << s.via;
    }
    EXPECT_EQ(open->first(), index.find(1));
    for (int32_t k = 2; !open->full(); ++k)
        relax(*open, index, k % 8, 1.0f, start, k);
    index.next_search();
    relax(*open, index, 7, 1.0f, start, 0);
    EXPECT_EQ(index.find(7), -1);
}

TEST(bucket_search, relaxAddsImprovesOrLeavesANode) {
    relax_cases<bucket_search<4>>();
    relax_cases<heap_search<4>>();
}

} // namespace
