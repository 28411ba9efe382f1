// The skinned-bounds jobs on a pool with workers: every queued model refreshed once by the next
// frame's jobs, however the jobs interleave and give way, and let go of a frame later.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/taskpool/taskpool.h"
#include "urender/models/skinned_bounds.h"
#include "urender/models/visual.h"

namespace {

struct slow_bounds final : visual {
    void refresh_bounds() override {
        // Long enough that some jobs run past their slice and queue themselves again.
        volatile uint64_t spin = 0;
        for (int i = 0; i < 20000; ++i)
            spin = spin + uint64_t(i);
        refreshed.fetch_add(1);
    }
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
    std::atomic<int> refreshed{0};
};

TEST(skinned_bounds_mt, jobsOnWorkersRefreshEveryQueuedModelOnceAFrame) {
    taskpool pool;
    pool.start_workers(10);
    std::vector<ref_ptr<slow_bounds>> models;
    skinned_bounds_list list;
    for (int i = 0; i < 300; ++i)
        models.emplace_back(new slow_bounds);
    for (int round = 1; round <= 3; ++round) {
        for (const ref_ptr<slow_bounds>& m : models)
            ASSERT_TRUE(list.queue(m.get()));
        EXPECT_EQ(list.queued(), 300u);
        EXPECT_EQ(list.begin_frame(), 300u);
        EXPECT_EQ(list.queued(), 0u) << "what comes now waits for the next frame";
        EXPECT_EQ(list.start(8, &pool), 8u);
        list.wait();
        EXPECT_EQ(list.running(), 0u);
        for (const ref_ptr<slow_bounds>& m : models)
            ASSERT_EQ(m->refreshed.load(), round);
    }
    EXPECT_EQ(models[0]->ref_count(), 2) << "the list holds a model until the frame after";
    EXPECT_EQ(list.begin_frame(), 0u);
    EXPECT_EQ(models[0]->ref_count(), 1);
    EXPECT_EQ(list.start(8, &pool), 0u) << "nothing queued, no job";
    list.queue(models[1].get());
    list.clear();
    EXPECT_EQ(models[1]->ref_count(), 1) << "cleared";
    EXPECT_EQ(list.queued(), 0u);
    pool.stop_workers();
}

TEST(skinned_bounds, aModelQueuedTwiceIsRefreshedTwiceAndNullIsRefused) {
    skinned_bounds_list list;
    ref_ptr<slow_bounds> m(new slow_bounds);
    EXPECT_FALSE(list.queue(nullptr));
    EXPECT_TRUE(list.queue(m.get()));
    EXPECT_TRUE(list.queue(m.get()));
    list.begin_frame();
    EXPECT_EQ(list.start(3, nullptr), 3u) << "without a pool the jobs run on the caller";
    EXPECT_EQ(m->refreshed.load(), 2);
}

} // namespace
