// Speech scheme records: defaults, copies that share handles, phrase editing and the two sorts.
#include "sound/speech/speech_scheme.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the speech scheme records by building small schemes and groups in memory and reading them
// back. Groups are sorted by weight and phrases by order, both ascending, and phrases are reached
// by index, so removals and sorts change which phrase an index means. Duplicating a group carries
// over its name and condition, while its phrase list can then be edited apart from the source. The
// tests share no state.
std::vector<float> weights(const speech_scheme& s) {
    std::vector<float> out;
    for (uint32_t i = 0; i < s.group_count(); ++i)
        out.push_back(s.group(i)->weight);
    return out;
}

TEST(speech_scheme, groupsSortByWeightAndPhrasesByOrder) {
    const struct {
        std::vector<float> in, out;
    } cases[] = {{{3, 1, 2}, {1, 2, 3}},
                 {{7}, {7}},
                 {{}, {}},
                 {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const auto& c : cases) {
        speech_scheme s;
        for (float w : c.in)
            s.add_group()->weight = w;
        s.sort_groups();
        EXPECT_EQ(weights(s), c.out);
    }
    speech_group g;
    for (uint32_t o : {30u, 10u, 20u})
        g.add_phrase()->set_order(o);
    g.sort_phrases();
    EXPECT_EQ(g.phrases[0].get_order(), 10u);
    EXPECT_EQ(g.phrases[2].get_order(), 30u);
}

TEST(speech_scheme, phrasesAreRemovedFoundAndCopied) {
    speech_group g;
    const char* names[] = {"a", "b", "c"};
    for (const char* n : names)
        g.add_phrase()->phrase = str_shared(n);
    // Later phrases move down one place in their old order, so "c" goes from index 2 to 1, where
    // the search below expects it.
    g.remove_phrase(0);
    ASSERT_EQ(g.phrase_count(), 2u);
    EXPECT_STREQ(g.phrases[0].phrase.c_str(), "b");
    EXPECT_STREQ(g.phrases[1].phrase.c_str(), "c");
    EXPECT_EQ(g.find_phrase(str_shared("c")), 1u);
    // A failed search gives the largest uint32_t, since 0 is a valid index.
    EXPECT_EQ(g.find_phrase(str_shared("z")), 0xFFFFFFFFu);
    // An index past the end leaves the list as it was.
    g.remove_phrase(5);
    EXPECT_EQ(g.phrase_count(), 2u);
    // A copy of its own element survives the list growing under it.
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(g.add_phrase_copy(0u), nullptr);
    // Index 0 has held "b" since "a" was removed, so the last of the 20 copies reads "b" too.
    EXPECT_STREQ(g.phrases.back().phrase.c_str(), "b");
    EXPECT_EQ(g.add_phrase_copy(1000u), nullptr);
    g.clear_phrases();
    EXPECT_EQ(g.phrase_count(), 0u);
}

TEST(speech_scheme, aDuplicateSharesNamesButNotPhrases) {
    speech_scheme s;
    speech_group* a = s.add_group();
    EXPECT_EQ(a->condition.interest_type, -1);
    EXPECT_EQ(a->condition.prev_mental, 255u);
    a->name = str_shared("guards");
    a->condition.activity.push_back(str_shared("patrol"));
    a->add_phrase()->phrase = str_shared("halt");
    speech_group* b = s.duplicate_group(0);
    ASSERT_NE(b, nullptr);
    // Duplicating adds a group to the scheme, which may move the existing ones, so the pointer is
    // fetched again before use.
    a = s.group(0);
    EXPECT_TRUE(b->name == a->name);
    ASSERT_EQ(b->condition.activity.size(), 1u);
    EXPECT_TRUE(b->condition.activity[0] == a->condition.activity[0]);
    b->add_phrase();
    b->phrases[0].phrase = str_shared("run");
    EXPECT_EQ(a->phrase_count(), 1u);
    EXPECT_STREQ(a->phrases[0].phrase.c_str(), "halt");
    EXPECT_EQ(s.duplicate_group(9), nullptr);
    s.add_transition()->from = str_shared("x");
    ASSERT_NE(s.duplicate_transition(0), nullptr);
    EXPECT_TRUE(s.transitions()[1].from == s.transitions()[0].from);
}

TEST(speech_scheme, namesJoinWithTheSeparatorBetween) {
    const struct {
        std::vector<const char*> names;
        const char* want;
    } cases[] = {{{"a", "b", "c"}, "a,b,c"}, {{"a"}, "a"}, {{}, ""}};
    for (const auto& c : cases) {
        std::vector<str_shared> names;
        for (const char* n : c.names)
            names.emplace_back(n);
        str_small out;
        // Old text must be replaced, not appended to; with no names the result is empty rather
        // than "stale".
        out.assign("stale", 5);
        ASSERT_TRUE(join_names(names.data(), uint32_t(names.size()), ',', out));
        EXPECT_STREQ(out.c_str(), c.want);
    }
}

} // namespace
