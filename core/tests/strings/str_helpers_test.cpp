/*
 * Checks the text helpers on small literal inputs: bounded formatting and copying, trimming, field
 * and token access, splitting and joining, wildcard matching, path splitting and wide character
 * conversion. Field access and wildcards run from case tables, the rest as plain tests. Many
 * buffers are deliberately tiny, so that the expected results show where output is cut and that
 * room is kept for the terminator. The edge cases also fix how the splitters differ in their
 * treatment of empty fields.
 */
#include "core/strings/str_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(str_helpers, formatIsBoundedAndTerminated) {
    char buf[8];
    // The fill makes a missing terminator show up in the string comparison.
    std::memset(buf, 'x', sizeof buf);
    // The full text "abcdef-42" has 9 characters; 8 bytes hold 7 and the terminator. The result is
    // the length written, not the 9 that snprintf would report.
    EXPECT_EQ(str_format(buf, sizeof buf, "%s-%d", "abcdef", 42), 7);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(str_format(buf, sizeof buf, "%d", 5), 1);
    EXPECT_STREQ(buf, "5");
}

TEST(str_helpers, lowerCaseChangesOnlyAToZ) {
    char mixed[] = "CONTENT\\Scripts\\GameData-\xC4.BIN";
    lower_case_ascii(mixed);
    EXPECT_STREQ(mixed, "content\\scripts\\gamedata-\xC4.bin"); // only A to Z change
}

TEST(str_helpers, iequalIgnoresOnlyAsciiCase) {
    EXPECT_TRUE(str_iequal("Content\\Maps", "cONTENT\\maps"));
    EXPECT_TRUE(str_iequal("", ""));
    EXPECT_FALSE(str_iequal("map", "maps")); // a prefix is not equal
    EXPECT_FALSE(str_iequal("maps", "map"));
    EXPECT_FALSE(str_iequal("\xC4", "\xE4")); // bytes past ASCII compare as they are
    EXPECT_FALSE(str_iequal("[", "{"));       // 0x5B vs 0x7B: not letters
}

TEST(str_helpers, trimDropsCodesUpTo32InPlace) {
    // Control code 1 is trimmed like a blank. The blanks around "=" stay because they lie inside
    // the text.
    char a[] = " \t\x01 key = value \r\n";
    EXPECT_STREQ(str_trim(a), "key = value");
    char b[] = "  left";
    EXPECT_STREQ(str_trim_right(b), "  left");
    EXPECT_STREQ(str_trim_left(b), "left");
    char c[] = "   ";
    EXPECT_STREQ(str_trim(c), "");
    char d[] = "a\\b\\c";
    EXPECT_STREQ(str_replace_char(d, '\\'), "a_b_c");
    char e[4];
    // Four bytes take three characters and the terminator, so the copy ends before it reaches the
    // "=". Without a delimiter, as in the next case, the whole text is copied.
    EXPECT_STREQ(str_copy_until("name=value", e, sizeof e, '='), "nam");
    EXPECT_STREQ(str_copy_until("ab", e, sizeof e, '='), "ab");
}

struct field_case {
    const char* name;
    const char* text;
    // A trailing separator opens no further field, so "a,b," counts 2, but an empty field in the
    // middle counts, so "a,,c" gives 3.
    uint32_t count;
    std::vector<std::string> fields; // str_field 0, 1, ... with default "-" and trimming
};

class str_fields : public ::testing::TestWithParam<field_case> {};

TEST_P(str_fields, countsAndCopiesFields) {
    const field_case& c = GetParam();
    EXPECT_EQ(str_field_count(c.text, ','), c.count);
    // Room for 15 characters and the terminator, which is where the cut_to_buffer case ends.
    char buf[16];
    for (uint32_t i = 0; i < c.fields.size(); ++i)
        EXPECT_EQ(std::string(str_field(c.text, i, buf, sizeof buf, ',', "-", true)), c.fields[i]) << i;
}

// A closing "-" in a list asks for the field past the last one and expects the default. An empty
// field that exists gives "", not the default.
INSTANTIATE_TEST_SUITE_P(
    table, str_fields,
    ::testing::Values(field_case{"two", "a,b", 2, {"a", "b", "-"}},
                      field_case{"trailing_comma", "a,b,", 2, {"a", "b", "-"}},
                      field_case{"empty", "", 0, {"-"}}, field_case{"null", nullptr, 0, {"-"}},
                      field_case{"empty_middle", "a,,c", 3, {"a", "", "c"}},
                      field_case{"trimmed", " x , y ", 2, {"x", "y", "-"}},
                      field_case{"cut_to_buffer", "0123456789abcdefgh", 1, {"0123456789abcde"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(str_helpers, skipFieldsAndTokens) {
    // The result is the rest of the text, not a single field, so skipping none returns all of it.
    // Null means there were too few fields to skip.
    EXPECT_STREQ(str_skip_fields("a;b;c", 0, ';'), "a;b;c");
    EXPECT_STREQ(str_skip_fields("a;b;c", 2, ';'), "c");
    EXPECT_EQ(str_skip_fields("a;b", 2, ';'), nullptr);

    const char* cursor = "one, two ,three";
    char buf[8];
    std::vector<std::string> got;
    while (str_next_token(&cursor, ',', buf, sizeof buf, true))
        got.push_back(buf);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    // The cursor comes to rest on the terminator, not beyond it.
    EXPECT_EQ(*cursor, 0);

    const char* c2 = "x|y";
    str_shared h;
    EXPECT_STREQ(str_next_token_shared(&c2, '|', h), "x");
    EXPECT_STREQ(str_next_token_shared(&c2, '|', h), "y");
    // The end is reported as null, which keeps it apart from an empty token.
    EXPECT_EQ(str_next_token_shared(&c2, '|', h), nullptr);
}

TEST(str_helpers, splitsAndJoins) {
    u_vector<str_shared> parts;
    ASSERT_TRUE(str_split("ak74\\scope\\red", '\\', parts));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[1], str_shared("scope")); // interned: the same entry
    str_small joined;
    ASSERT_TRUE(str_join(parts, '/', joined));
    EXPECT_EQ(joined, "ak74/scope/red");
    // A separator of 0 means none at all and puts no zero byte into the result. The output is
    // replaced, not appended to, though joined still holds the earlier text.
    ASSERT_TRUE(str_join(parts, 0, joined));
    EXPECT_EQ(joined, "ak74scopered");
    u_vector<str_shared> none;
    ASSERT_TRUE(str_join(none, ',', joined));
    EXPECT_EQ(joined, "");

    u_vector<str_small> list;
    // Items are trimmed of blanks and line ends, and the empty item between the two commas is
    // kept.
    ASSERT_TRUE(str_split_list(" a ,\tb\r\n,, c", list));
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[1], "b");
    EXPECT_EQ(list[2], "");
    EXPECT_EQ(list[3], "c");

    char line[] = "bind  k";
    u_vector<char*> words;
    // Each blank separates here, so the two in a row leave an empty word between them; split_words
    // below treats such a run as one separator.
    ASSERT_TRUE(str_split_blanks(line, words));
    ASSERT_EQ(words.size(), 3);
    EXPECT_STREQ(words[0], "bind");
    EXPECT_STREQ(words[1], "");
    EXPECT_STREQ(words[2], "k");
    char empty[] = "";
    u_vector<char*> nothing;
    ASSERT_TRUE(str_split_blanks(empty, nothing));
    EXPECT_EQ(nothing.size(), 0);

    // Runs of blanks separate words; the count goes on past the room given.
    std::string w[2];
    EXPECT_EQ(split_words(" \tnew_game  ulmar\\001\t", w, 2), 2u);
    EXPECT_EQ(w[0], "new_game");
    EXPECT_EQ(w[1], "ulmar\\001");
    // Three words are counted but only two stored, so a caller can tell from the result that its
    // array was too small.
    EXPECT_EQ(split_words("a b c", w, 2), 3u);
    EXPECT_EQ(w[1], "b");
    EXPECT_EQ(split_words(nullptr, w, 2), 0u);
    EXPECT_EQ(split_words(" \t ", w, 2), 0u);
}

struct match_case {
    const char* text;
    const char* pattern;
    bool match;
};

class wildcard : public ::testing::TestWithParam<match_case> {};

TEST_P(wildcard, matches) {
    EXPECT_EQ(wildcard_match(GetParam().text, GetParam().pattern), GetParam().match)
        << GetParam().text << " ~ " << GetParam().pattern;
}

// A star takes any run, even an empty one, and a question mark exactly one character. The pattern
// must cover the whole text: in "a.bin.bin" the star has to reach past the first ".bin" to match.
INSTANTIATE_TEST_SUITE_P(
    table, wildcard,
    ::testing::Values(match_case{"weapons.bin", "*.bin", true}, match_case{".bin", "*.bin", true},
                      match_case{"weapons.bin.bak", "*.bin", false}, match_case{"a.bin.bin", "*.bin", true},
                      match_case{"", "?", false}, match_case{"a", "?", true}, match_case{"abc", "a*", true},
                      match_case{"abc", "a**", true}, match_case{"", "*", true},
                      match_case{"ABC", "abc", false}, match_case{"l01_hunter", "l0?_*r", true},
                      match_case{"l01_hunte", "l0?_*r", false}));

TEST(str_helpers, pathSplit) {
    char folder[256], name[256], ext[256];
    // Either slash ends the folder, which keeps it, and only the last dot starts the extension,
    // which keeps the dot.
    ASSERT_TRUE(path_split("content\\maps/l01.level.bin", folder, name, ext));
    EXPECT_STREQ(folder, "content\\maps/");
    EXPECT_STREQ(name, "l01.level");
    EXPECT_STREQ(ext, ".bin");
    // A dot inside the folder part does not start an extension.
    ASSERT_TRUE(path_split("dir.v2\\readme", folder, name, ext));
    EXPECT_STREQ(folder, "dir.v2\\");
    EXPECT_STREQ(name, "readme");
    EXPECT_STREQ(ext, "");

    const std::string long_name = "x\\" + std::string(300, 'n') + ".bin";
    // The 300-character name does not fit in 256. All three outputs are then emptied, even those
    // that would have fitted.
    EXPECT_FALSE(path_split(long_name.c_str(), folder, name, ext));
    EXPECT_STREQ(folder, "");
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(ext, "");
}

TEST(str_helpers, wideConversions) {
    wchar_t out[16];
    EXPECT_EQ(wcs_replace_all(L"a%sb%s", out, 16, L"%s", L"xy"), 6u);
    EXPECT_STREQ(out, L"axybxy");
    // The capacity includes the terminator, so 4 leaves 3 characters and the second replacement is
    // cut after its x.
    EXPECT_EQ(wcs_replace_all(L"%s%s%s", out, 4, L"%s", L"xy"), 3u); // bounded by the capacity
    EXPECT_STREQ(out, L"xyx");

    const char utf8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xC0\xAF";
    wchar_t wide[8200];
    // The 13 bytes give 7 characters: four valid sequences of 1, 2, 3 and 4 bytes, then one
    // replacement for each of the three bad bytes. U+1F600 fills a single element, which needs a
    // 32-bit wchar_t.
    ASSERT_EQ(utf8_to_wide(wide, utf8, sizeof utf8 - 1), 7u);
    EXPECT_EQ(wide[0], L'a');
    EXPECT_EQ(uint32_t(wide[1]), 0xE9u);
    EXPECT_EQ(uint32_t(wide[2]), 0x20ACu);
    EXPECT_EQ(uint32_t(wide[3]), 0x1F600u);
    EXPECT_EQ(uint32_t(wide[4]), 0xFFFDu); // a stray byte
    EXPECT_EQ(uint32_t(wide[5]), 0xFFFDu); // an overlong "/" is two stray bytes
    EXPECT_EQ(uint32_t(wide[6]), 0xFFFDu);
    const std::string many(9000, 'q');
    // Output stops at 8192 characters and the terminator follows at index 8192, so the target
    // needs 8193 elements.
    EXPECT_EQ(utf8_to_wide(wide, many.data(), many.size()), 8192u);
    EXPECT_EQ(wide[8192], 0);

    char narrow[1024];
    EXPECT_EQ(wide_to_ansi(narrow, L"a\u00e9\u20ac"), 6u);
    EXPECT_STREQ(narrow, "a\xC3\xA9\xE2\x82\xAC");
    // Never more than 1023 bytes, and never half a character.
    std::wstring euros(400, L'\u20ac');
    // 341 euro signs of 3 bytes fill 1023 exactly. With the leading "a" below, 1 + 340 * 3 = 1021,
    // and the 2 bytes left cannot hold another.
    EXPECT_EQ(wide_to_ansi(narrow, euros.c_str()), 1023u);
    std::wstring mixed = L"a" + euros;
    EXPECT_EQ(wide_to_ansi(narrow, mixed.c_str()), 1021u);
}

} // namespace
