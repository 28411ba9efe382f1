/*
 * Checks the search for an option in a command-line text and the reading of the word that follows
 * it. Each table row goes through both functions, so the place found and the value are tested on
 * the same text; null arguments and empty options have their own test.
 */
#include "core/strings/cmd_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct option_case {
    const char* name;
    const char* text;
    const char* option;
    int at;            // offset of the word found, -1 for none
    const char* value; // null: no value
};

class option_test : public ::testing::TestWithParam<option_case> {};

TEST_P(option_test, findsOnlyWholeWordsAndTheWordAfter) {
    const option_case& c = GetParam();
    // The result points into the text itself, so the subtraction gives the word's offset.
    const char* found = option_find(c.text, c.option);
    EXPECT_EQ(found ? int(found - c.text) : -1, c.at);
    // Room for nine characters and the terminator: "abcdefghijkl" comes back as "abcdefghi" and
    // still counts as found. Left uninitialised, as option_value() must fill it even when it
    // returns false.
    char value[10];
    EXPECT_EQ(option_value(c.text, c.option, value, sizeof value), c.value != nullptr);
    EXPECT_STREQ(value, c.value ? c.value : "");
}

// In afterAQuotedPath the quoted path takes offsets 0 to 21, so the "-cfg" at 9 is skipped and the
// one at 23 is found. The word after an option is its value even if it looks like an option, as
// "-map" in atStart.
INSTANTIATE_TEST_SUITE_P(
    cases, option_test,
    ::testing::Values(
        option_case{"atStart", "-sleep -map 000", "-sleep", 0, "-map"},
        option_case{"atEnd", "-map 000 -sleep", "-sleep", 9, nullptr},
        option_case{"aloneWithBlanksAround", " -sleep ", "-sleep", 1, nullptr},
        option_case{"insideAnotherWord", " -map x-sleepy ", "-sleep", -1, nullptr},
        option_case{"prefixOfAWord", " -sleeper ", "-sleep", -1, nullptr},
        option_case{"suffixOfAWord", " x-sleep ", "-sleep", -1, nullptr},
        option_case{"insideAPath", "/opt/a-sleep/orvel -map 000", "-sleep", -1, nullptr},
        option_case{"insideAQuotedPathWithBlanks", "\"/opt/my -sleep games/orvel\" -map 000", "-sleep", -1,
                    nullptr},
        option_case{"afterAQuotedPath", "\"/opt/my -cfg x/orvel\" -cfg mine.cfg", "-cfg", 23, "mine.cfg"},
        option_case{"repeatedTakesTheFirst", " -cfg a.cfg -cfg b.cfg ", "-cfg", 1, "a.cfg"},
        option_case{"longValueIsCut", " -cfg abcdefghijkl ", "-cfg", 1, "abcdefghi"},
        option_case{"tabsSeparate", "x\t-cfg\tc.cfg", "-cfg", 2, "c.cfg"},
        option_case{"quotedValue", " -cfg \"my.cfg\" ", "-cfg", 1, "my.cfg"},
        option_case{"quotedOptionIsItsOwnWord", " \"-benchmark\" ", "\"-benchmark\"", 1, nullptr},
        option_case{"quotedOptionIsNotThePlainOne", " \"-benchmark\" ", "-benchmark", -1, nullptr},
        option_case{"emptyQuotedValue", " -cfg \"\" ", "-cfg", 1, nullptr},
        option_case{"caseCounts", " -SLEEP ", "-sleep", -1, nullptr},
        option_case{"emptyText", "", "-i", -1, nullptr},
        option_case{"shortOptionInLongerOnes", " -identifiers -ix ", "-i", -1, nullptr},
        option_case{"shortOptionAfterLongerOnes", " -identifiers -i ", "-i", 14, nullptr}),
    [](const ::testing::TestParamInfo<option_case>& i) { return std::string(i.param.name); });

TEST(options, nullTextsAndEmptyOptionsFindNothing) {
    // Starts non-empty, so the last check shows that a failed call overwrites old content.
    char value[4] = "x";
    EXPECT_EQ(option_find(nullptr, "-i"), nullptr);
    EXPECT_EQ(option_find(" -i ", ""), nullptr);
    EXPECT_EQ(option_find(" -i ", nullptr), nullptr);
    EXPECT_FALSE(option_value(nullptr, "-cfg", value, sizeof value));
    EXPECT_STREQ(value, "");
}

} // namespace
