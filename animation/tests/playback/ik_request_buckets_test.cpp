// IK request buckets: requests sorted into one bucket per chain, the light ones dropped, a full
// weight replacing what its bucket held, and the heaviest first in arrival order among equals.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "animation/playback/ik_request_buckets.h"

namespace {

// The defaults leave the weight unscaled, so a row names a scale only where the product of weight
// and scale matters.
ik_request req(uint16_t chain, uint8_t kind, float weight, float tag = 0.0f, float scale = 1.0f) {
    ik_request r;
    r.chain = chain;
    r.kind = kind;
    r.weight = weight;
    r.weight_scale = scale;
    r.phase = tag; // tells the requests apart
    return r;
}

// Reads the tags in the bucket's own order, so comparing the lists checks order as well as
// content.
std::vector<float> tags(const ik_request_buckets::bucket& b) {
    std::vector<float> out;
    for (const ik_request& r : b)
        out.push_back(r.phase);
    return out;
}

// Lightness is judged on weight times scale: 0.5 * 0.001 = 0.0005 is dropped just as a plain
// 0.0009 is. A full weight clears only its own chain's bucket, and kind decides what follows: kind
// 3 stays alone, kind 4 goes too, and kind 6 clears nothing. The kind 6 row also shows that
// distributing does not sort, since weight 1 stays behind 0.5.
TEST(ik_request_buckets, whatEachBucketKeeps) {
    struct row {
        const char* what;
        std::vector<ik_request> requests;
        std::vector<float> chain0, chain1;
    } rows[] = {
        {"too light", {req(0, 1, 0.0009f, 1)}, {}, {}},
        {"light by its scale", {req(0, 1, 0.5f, 1, 0.001f)}, {}, {}},
        {"by chain", {req(0, 1, 0.5f, 1), req(1, 1, 0.5f, 2), req(0, 3, 0.4f, 3)}, {1, 3}, {2}},
        {"a full weight replaces the bucket",
         {req(0, 1, 0.5f, 1), req(1, 1, 0.5f, 2), req(0, 3, 1.0f, 3)},
         {3},
         {2}},
        {"a full lock limit is added", {req(0, 1, 0.5f, 1), req(0, 6, 1.0f, 2)}, {1, 2}, {}},
        {"a full release empties the bucket and goes", {req(0, 1, 0.5f, 1), req(0, 4, 1.0f, 2)}, {}, {}},
        {"a lighter release stays", {req(0, 1, 0.5f, 1), req(0, 4, 0.5f, 2)}, {1, 2}, {}},
        {"a chain past the skeleton's", {req(2, 1, 0.5f, 1), req(0xFFFF, 1, 0.5f, 2)}, {}, {}},
        {"more than four",
         {req(0, 1, 0.1f, 1), req(0, 1, 0.1f, 2), req(0, 1, 0.1f, 3), req(0, 1, 0.1f, 4), req(0, 1, 0.1f, 5)},
         {1, 2, 3, 4, 5},
         {}},
    };
    // One object serves all the rows, so begin has to empty the buckets or an earlier row's
    // requests would show up in the next.
    ik_request_buckets b;
    for (const row& r : rows) {
        b.begin(2, 100, false);
        b.distribute(r.requests.data(), uint32_t(r.requests.size()));
        ASSERT_EQ(b.bucket_count(), 2u);
        EXPECT_EQ(tags(b.at(0)), r.chain0) << r.what;
        EXPECT_EQ(tags(b.at(1)), r.chain1) << r.what;
    }
}

// Tag 4 weighs 0.25 * 2 = 0.5, equal to tag 2, and follows it because it arrived later. The three
// at 0.2 come after in the order 1, 3, 5, which an unstable sort could break.
TEST(ik_request_buckets, sortingKeepsArrivalOrderAmongEqualWeights) {
    ik_request_buckets b;
    b.begin(1, 0, false);
    for (const ik_request& r : {req(0, 1, 0.2f, 1), req(0, 1, 0.5f, 2), req(0, 1, 0.2f, 3),
                                req(0, 1, 0.25f, 4, 2.0f), req(0, 1, 0.2f, 5)})
        b.add(r);
    ik_request_buckets::sort_bucket(b.at(0));
    EXPECT_EQ(tags(b.at(0)), (std::vector<float>{2, 4, 1, 3, 5}));
}

TEST(ik_request_buckets, beginStartsOverAndKeepsTheLastTime) {
    ik_request_buckets b;
    EXPECT_EQ(b.time(), -1);
    EXPECT_EQ(b.previous_time(), -1);
    b.begin(3, 100, true);
    b.add(req(2, 1, 0.5f, 1));
    b.begin(1, 133, false);
    EXPECT_EQ(b.previous_time(), 100);
    EXPECT_EQ(b.time(), 133);
    EXPECT_FALSE(b.network_game());
    ASSERT_EQ(b.bucket_count(), 1u);
    EXPECT_TRUE(b.at(0).empty());
    // The same request was in range under three chains; with one chain it is dropped without
    // touching bucket 0.
    b.add(req(2, 1, 0.5f, 1));
    EXPECT_TRUE(b.at(0).empty()) << "chain 2 has no bucket now";
}

} // namespace
