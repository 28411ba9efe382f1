/*
 * Checks that lower-casing a handle in place makes it refer to the pool's entry for the lowered
 * text with the same tag.
 */
#include "core/strings/str_shared.h"

#include <gtest/gtest.h>

namespace {

TEST(str_shared_lower, becomesThePooledLowerCaseTextUnderItsTag) {
    const struct {
        const char *text, *lowered;
    } cases[] = {
        {"Weapons\\AK_74@Camo", "weapons\\ak_74@camo"}, {"already", "already"}, {"", ""}, {"\xC4Z", "\xC4z"}};
    for (const auto& c : cases) {
        str_shared s(c.text);
        str_shared_lower(s);
        EXPECT_STREQ(s.c_str(), c.lowered) << c.text;
        EXPECT_EQ(s, str_shared(c.lowered)) << "the pooled entry";
    }
    str_shared tagged("Tagged", 2);
    str_shared_lower(tagged);
    EXPECT_EQ(tagged, str_shared("tagged", 2));
    // A null handle stays null and does not turn into the empty text's entry.
    str_shared none;
    str_shared_lower(none);
    EXPECT_EQ(none.c_str(), nullptr);
}

} // namespace
