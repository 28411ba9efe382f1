// A shadowed light's caster cache: one candidate a frame is checked inside a predicate, hidden
// casters are left out of later lists until their turn shows samples, and a held predicate or an
// empty list leaves everything as it is.
#include <gtest/gtest.h>

#include <vector>

#include "urender/lighting/shadow_caster_cache.h"
#include "urender/models/visual.h"
#include "urender/tests/fake_backend.h"

namespace {

struct plain_caster final : visual {
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
};

struct shadow_casters : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    std::vector<ref_ptr<plain_caster>> visuals;
    std::vector<matrix_43T> transforms;
    shadow_caster_cache cache;

    void SetUp() override {
        device.query_pool.setup_pool();
        transforms.resize(4, matrix_43T::identity());
        for (int i = 0; i < 4; ++i) {
            visuals.emplace_back(new plain_caster);
            transforms[i].m[0][3] = float(i);
        }
    }
    // The traversal's list: casters a, b, c, d in this order.
    u_vector<render_item> list() {
        u_vector<render_item> l;
        for (int i = 0; i < 4; ++i) {
            render_item it;
            it.v = visuals[i].get();
            it.transform = &transforms[i];
            l.push_back(it);
        }
        return l;
    }
    // One frame: the list merged, the candidate drawn inside a predicate answering `samples`,
    // settled. Returns the caster count the frame drew.
    uint32_t frame(uint32_t n, uint32_t samples, bool answers = true) {
        cache.set_frame(n);
        u_vector<render_item> l = list();
        EXPECT_TRUE(cache.merge(l));
        render_item entry;
        gpu_query* const* slot = nullptr;
        if (cache.query_candidate(&device.query_pool, entry, slot)) {
            EXPECT_NE(slot, nullptr);
            EXPECT_EQ(entry.v, visuals[n % 4].get()) << "the frame's candidate is taken in turn";
            EXPECT_NE(entry.transform, &transforms[n % 4]) << "drawn from the cache's own copy";
            EXPECT_EQ(entry.transform->m[0][3], float(n % 4));
        }
        device.query_pool.next_result = samples;
        device.query_pool.result_arrives = answers;
        cache.settle(&device.query_pool);
        return l.size();
    }
};

TEST_F(shadow_casters, aHiddenCandidateIsSkippedUntilItsTurnShowsSamples) {
    EXPECT_EQ(frame(1, 0), 4u) << "b is found hidden at the end of its frame";
    EXPECT_TRUE(cache.hides(visuals[1].get(), &transforms[1]));
    // Later frames draw a, c, d; b's candidate turn comes at frame 5 (drawn inside its predicate
    // though left out of the list).
    EXPECT_EQ(frame(2, 7), 3u);
    EXPECT_EQ(frame(3, 7), 3u);
    EXPECT_EQ(frame(5, 0), 3u) << "b chosen again and still hidden";
    EXPECT_TRUE(cache.hides(visuals[1].get(), &transforms[1]));
    EXPECT_EQ(frame(9, 3), 3u) << "b's predicate shows samples: drawn again from the next frame";
    EXPECT_EQ(cache.hidden_count(), 0u);
    EXPECT_EQ(frame(10, 5), 4u);
}

TEST_F(shadow_casters, anAnswerThatNeverCameCountsAsSeen) {
    frame(2, 0);
    ASSERT_EQ(cache.hidden_count(), 1u);
    frame(6, 0, false);
    EXPECT_EQ(cache.hidden_count(), 0u) << "no answer within a second: the candidate was seen";
    EXPECT_EQ(device.query_pool.free_count(), 1536u) << "every predicate went back";
}

TEST_F(shadow_casters, aCasterTheLightNoLongerReachesLeavesTheHiddenSet) {
    frame(3, 0);
    ASSERT_TRUE(cache.hides(visuals[3].get(), &transforms[3]));
    cache.set_frame(4);
    u_vector<render_item> l = list();
    l.pop_back(); // d is out of the light's reach now
    EXPECT_TRUE(cache.merge(l));
    EXPECT_EQ(l.size(), 3u);
    EXPECT_EQ(cache.hidden_count(), 0u);
    EXPECT_EQ(visuals[3]->ref_count(), 1) << "the set's reference went with it";
}

TEST_F(shadow_casters, anEmptyListOrAHeldPredicateLeavesEverythingAsItIs) {
    frame(0, 0); // a hidden
    cache.set_frame(1);
    u_vector<render_item> none;
    EXPECT_TRUE(cache.merge(none)) << "no casters: nothing to learn, the cache as it was";
    EXPECT_EQ(cache.hidden_count(), 1u);
    // Frame 1's candidate goes into a predicate whose answer is still out.
    u_vector<render_item> l = list();
    ASSERT_TRUE(cache.merge(l));
    render_item entry;
    gpu_query* const* slot = nullptr;
    ASSERT_TRUE(cache.query_candidate(&device.query_pool, entry, slot));
    ASSERT_TRUE(cache.holds_predicate());
    cache.set_frame(2);
    u_vector<render_item> next = list();
    EXPECT_FALSE(cache.merge(next)) << "a finished traversal while the predicate is held";
    EXPECT_EQ(next.size(), 4u) << "nothing is skipped, a included";
    device.query_pool.next_result = 0;
    EXPECT_EQ(cache.settle(&device.query_pool), 0u);
    EXPECT_EQ(cache.hidden_count(), 2u) << "the answer lands when it comes";
}

TEST_F(shadow_casters, withoutAFreePredicateTheSlotIsEmptyAndSettlingChangesNothing) {
    std::vector<query_handle> all(device.query_pool.free_count());
    for (query_handle& h : all)
        device.query_pool.take(h);
    frame(0, 0); // the commands would carry an empty slot, which the device ignores
    cache.set_frame(1);
    u_vector<render_item> l = list();
    ASSERT_TRUE(cache.merge(l));
    render_item entry;
    gpu_query* const* slot = nullptr;
    ASSERT_TRUE(cache.query_candidate(&device.query_pool, entry, slot));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(cache.settle(&device.query_pool), 0u);
    EXPECT_EQ(cache.hidden_count(), 0u) << "no answer was asked for, none is taken as hidden";
}

TEST_F(shadow_casters, softAndSkinnedPartsAreNotQueried) {
    render_item it;
    EXPECT_FALSE(shadow_caster_queryable(it)) << "no visual";
    it.v = visuals[0].get();
    EXPECT_TRUE(shadow_caster_queryable(it));
    for (uint32_t type : {uint32_t(visual_soft), uint32_t(visual_skinned_part)}) {
        visuals[0]->type_word = uint16_t((visuals[0]->type_word & ~visual_type_mask) | type);
        EXPECT_FALSE(shadow_caster_queryable(it)) << type;
    }
}

TEST_F(shadow_casters, anAnswerReadWhereTheCommandsRanIsTheOneSettled) {
    for (uint32_t recorded : {0u, 9u}) {
        cache.set_frame(2);
        u_vector<render_item> l = list();
        ASSERT_TRUE(cache.merge(l));
        render_item entry;
        gpu_query* const* slot = nullptr;
        ASSERT_TRUE(cache.query_candidate(&device.query_pool, entry, slot));
        cache.record_answer(recorded);
        device.query_pool.next_result = recorded ? 0 : 5; // what the pool would have said
        EXPECT_EQ(cache.settle(&device.query_pool), recorded);
        EXPECT_EQ(cache.hides(visuals[2].get(), &transforms[2]), recorded == 0) << recorded;
        EXPECT_FALSE(cache.holds_predicate());
    }
    EXPECT_EQ(device.query_pool.free_count(), 1536u);
}

} // namespace
