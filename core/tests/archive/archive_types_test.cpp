// The tag table: every text it lists is recognised once, near misses are not, and each string
// kind's wrapper is one of the tags.
#include "core/archive/archive_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(archive_tags, shouldKnowEachListedTextAndNoNearMiss) {
    std::set<std::string> listed;
    for (uint32_t i = 0; i < uint32_t(archive_tag::count); ++i) {
        const std::string text(archive_tag_text(archive_tag(i)));
        ASSERT_FALSE(text.empty()) << i;
        EXPECT_TRUE(listed.insert(text).second) << text << " listed twice";
    }
    const auto known = [](const std::string& t) { return archive_tag_known(t.data(), uint32_t(t.size())); };
    for (const std::string& text : listed) {
        EXPECT_TRUE(known(text)) << text;
        // The length given counts, not a terminator ("bool8" cut short is "bool", itself a tag).
        const std::string cut = text.substr(0, text.size() - 1);
        EXPECT_EQ(archive_tag_known(text.data(), uint32_t(cut.size())), listed.count(cut) == 1) << text;
        EXPECT_FALSE(known(text + "x")) << text;
        std::string upper = text;
        upper[0] = char(upper[0] - 'a' + 'A');
        EXPECT_FALSE(known(upper)) << text;
    }
    EXPECT_FALSE(known(""));
    EXPECT_TRUE(archive_tag_text(archive_tag::count).empty());
}

TEST(archive_tags, shouldWrapEachStringKindInOneOfTheTags) {
    uint32_t always_text = 0;
    for (uint32_t k = 0; k < uint32_t(archive_string_kind::count); ++k) {
        const archive_string_kind kind = archive_string_kind(k);
        const archive_tag wrapper = archive_string_kind_wrapper(kind);
        ASSERT_LT(uint32_t(wrapper), uint32_t(archive_tag::count));
        EXPECT_EQ(archive_tag_text(wrapper), archive_string_kind_tag(kind));
        if (archive_string_kind_always_text(kind)) ++always_text;
    }
    EXPECT_EQ(always_text, 3u); // name, choose, locator_str
    EXPECT_STREQ(archive_string_kind_tag(archive_string_kind::bone_id), "bone_id");
    EXPECT_STREQ(archive_string_kind_tag(archive_string_kind::count), "stringz");
    EXPECT_FALSE(archive_string_kind_always_text(archive_string_kind::count));
}

} // namespace
