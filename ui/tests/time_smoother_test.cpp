#include "ui/menus/time_smoother.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct smoother_case {
    const char* what;
    std::vector<int64_t> intervals; // 11, between 12 samples from 0
    int64_t previous;
    int64_t expected;
};

// The 12th sample is smoothed against the average of the intervals without the first smallest
// and the first largest (one of them when all are equal).
TEST(time_smoother, theAverageLeavesOutOneOutlierEachWay) {
    const smoother_case cases[] = {
        // Without 50 and 1: 90 / 9 = 10; m = (990 + 10) / 100 = 10; 100 + 10 + 31 / 20.
        {"outliers", {10, 10, 10, 50, 10, 10, 10, 10, 10, 1, 10}, 100, 111},
        // All equal: one left out, 100 / 10; m = (990 + 10) / 100 = 10.
        {"all equal", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 90, 100},
        // Truncation toward zero: m = (99 * 10 + 5) / 100 = 9, then (105 - 200 - 9) / 20 = -5.
        {"ahead of the sample", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 5}, 200, 204},
    };
    for (const smoother_case& c : cases) {
        time_smoother_history h;
        int64_t t = 0;
        EXPECT_EQ(time_smoother(h, t, 0), 0) << c.what;
        for (size_t i = 0; i + 1 < c.intervals.size(); ++i) {
            t += c.intervals[i];
            EXPECT_EQ(time_smoother(h, t, 0), t) << c.what << ": warming up, " << i;
        }
        t += c.intervals.back();
        EXPECT_EQ(time_smoother(h, t, c.previous), c.expected) << c.what;
        EXPECT_EQ(h.samples[time_smoother_history::size - 1], t) << "the sample joined the history";
    }
}

} // namespace
