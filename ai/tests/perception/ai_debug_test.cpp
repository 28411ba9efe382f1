// The AI's debug settings: one value per key, replaced in place, kept until cleared.
#include "ai/perception/ai_debug.h"

#include <gtest/gtest.h>

namespace {

TEST(ai_debug, aKeyIsSetOnceAndItsValueReplaced) {
    ai_debug_clear();
    float v = -5.0f;
    EXPECT_FALSE(ai_debug_get(0, &v));
    EXPECT_EQ(v, -5.0f);
    struct step {
        uint32_t key;
        float value;
        uint32_t count; // keys after the step
    };
    for (const step s :
         {step{0, 1.0f, 1}, step{1, 2.0f, 2}, step{0, 0.0f, 2}, step{7, 0.5f, 3}, step{1, 0.0f, 3}}) {
        ai_debug_set(s.key, s.value);
        EXPECT_EQ(ai_debug_count(), s.count) << s.key;
        ASSERT_TRUE(ai_debug_get(s.key, &v)) << s.key;
        EXPECT_EQ(v, s.value) << s.key;
    }
    ASSERT_TRUE(ai_debug_get(0, &v));
    EXPECT_EQ(v, 0.0f);
    ASSERT_TRUE(ai_debug_get(7, &v));
    EXPECT_EQ(v, 0.5f);
    ai_debug_clear();
    EXPECT_EQ(ai_debug_count(), 0u);
    EXPECT_FALSE(ai_debug_get(7, &v));
}

} // namespace
