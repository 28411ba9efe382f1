// The skinned-bounds jobs on a pool with workers: every model refreshed once a round, however the
// jobs interleave and give way.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/taskpool/taskpool.h"
#include "urender/models/skinned_bounds.h"
#include "urender/models/visual.h"

namespace {

struct slow_bounds final : visual {
    void update_bounds(const matrix*) override {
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

TEST(skinned_bounds_mt, jobsOnWorkersRefreshEveryModelOnceARound) {
    taskpool pool;
    pool.start_workers(10);
    std::vector<ref_ptr<slow_bounds>> models;
    skinned_bounds_list list;
    for (int i = 0; i < 300; ++i) {
        models.emplace_back(new slow_bounds);
        list.add(models.back().get());
    }
    for (int round = 1; round <= 3; ++round) {
        EXPECT_EQ(list.start(8, &pool), 8u);
        list.wait();
        EXPECT_EQ(list.running(), 0u);
        for (const ref_ptr<slow_bounds>& m : models)
            ASSERT_EQ(m->refreshed.load(), round);
    }
    list.remove(models[0].get());
    EXPECT_EQ(list.size(), 299u);
    pool.stop_workers();
}

} // namespace
