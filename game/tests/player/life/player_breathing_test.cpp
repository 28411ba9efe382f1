#include <gtest/gtest.h>

#include "game/player/player_classes.h"

namespace {

// The breath follows the filter's share by thirds; the borders themselves belong to the lower one.
TEST(player_breathing, theBreathFollowsTheFilterByThirds) {
    const struct {
        float share;
        uint32_t level;
    } cases[] = {
        {1.0f, 3},        {0.7f, 3},  {2.0f / 3.0f, 2}, {0.65f, 2}, {0.34f, 2},
        {1.0f / 3.0f, 1}, {0.01f, 1}, {0.0f, 0},        {-0.5f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cplayer::breathing_level(c.share), c.level) << c.share;
}

} // namespace
