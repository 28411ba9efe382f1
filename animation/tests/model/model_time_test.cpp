/*
 * Pins the cut-off of quantised_time_set between 324 and 325, and checks both ends of the uint16_t
 * range.
 */
#include "animation/model/model_time.h"

#include <gtest/gtest.h>

namespace {

TEST(model_time, aQuantisedTimeIsSetAboveATenthOfASecond) {
    const struct {
        uint16_t t;
        bool set;
    } cases[] = {{0, false}, {1, false}, {324, false}, {325, true}, {32768, true}, {65535, true}};
    for (const auto& c : cases)
        EXPECT_EQ(quantised_time_set(c.t), c.set) << c.t;
}

} // namespace
