/*
 * Checks that the decoder turns UTF-8 into code points and drops malformed input without losing
 * the valid characters around it. A table drives utf8_decode over whole strings; two further tests
 * pin down how many bytes utf8_next consumes and that utf8_decode respects the output's capacity.
 */
#include "platform/window/utf8_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::window::utf8_decode;
using plat::window::utf8_invalid;
using plat::window::utf8_next;

struct utf8_case {
    const char* name;
    // Built from a C string, so a row's bytes would end at the first zero byte.
    std::string bytes;
    std::vector<uint32_t> code_points;
};

class utf8_decoding : public ::testing::TestWithParam<utf8_case> {};

TEST_P(utf8_decoding, yieldsWellFormedCodePointsOnly) {
    const utf8_case& c = GetParam();
    // A code point takes at least one byte, so the byte count is room enough; the extra slot keeps
    // the buffer non-empty for the "empty" row. The filler exposes slots counted but not written.
    std::vector<uint32_t> out(c.bytes.size() + 1, 0xDEADBEEF);
    const size_t n = utf8_decode(c.bytes.data(), c.bytes.size(), out.data(), out.size());
    out.resize(n);
    EXPECT_EQ(out, c.code_points);
}

// Some literals are split because a hex escape swallows following hex digits: "\x80a" would be one
// escape. In truncated_then_new_lead, F0 9F is dropped and C3 A9 still gives (3 << 6) | 0x29 =
// 0xE9.
const utf8_case utf8_cases[] = {
    {"ascii", "aZ~", {'a', 'Z', '~'}},
    {"two_bytes", "\xC2\xA2\xDF\xBF", {0xA2, 0x7FF}},
    {"three_bytes", "\xE2\x82\xAC\xEF\xBF\xBD", {0x20AC, 0xFFFD}},
    {"three_bytes_lowest", "\xE0\xA0\x80", {0x800}},
    {"four_bytes", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", {0x1F600, 0x10FFFF}},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {'a', 0xE9, 0x20AC, 0x1F600, 'z'}},
    {"stray_continuation",
     "\x80"
     "a\xBF",
     {'a'}},
    {"overlong_two",
     "\xC0\xAF\xC1\xBF"
     "b",
     {'b'}},
    {"overlong_three",
     "\xE0\x80\xAF"
     "c",
     {'c'}},
    {"overlong_four",
     "\xF0\x8F\xBF\xBF"
     "d",
     {'d'}},
    {"surrogate",
     "\xED\xA0\x80\xED\xBF\xBF"
     "e",
     {'e'}},
    {"last_before_surrogates", "\xED\x9F\xBF", {0xD7FF}},
    {"above_unicode",
     "\xF4\x90\x80\x80\xF5\x80\x80\x80"
     "f",
     {'f'}},
    {"never_valid_bytes",
     "\xFE\xFF"
     "g",
     {'g'}},
    {"truncated_at_end", "h\xE2\x82", {'h'}},
    {"truncated_then_ascii",
     "\xE2\x82"
     "i",
     {'i'}},
    {"truncated_then_new_lead", "\xF0\x9F\xC3\xA9", {0xE9}},
    {"lead_then_lead", "\xC3\xC3\xA9", {0xE9}},
    {"empty", "", {}},
};

INSTANTIATE_TEST_SUITE_P(table, utf8_decoding, ::testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(utf8_next, coversTheBadPrefixAndNoMore) {
    uint32_t cp = 0;
    // A broken three-byte sequence covers its lead and the good continuation, not the 'A' after it.
    EXPECT_EQ(utf8_next("\xE2\x82"
                        "A",
                        3, &cp),
              2u);
    EXPECT_EQ(cp, utf8_invalid);
    EXPECT_EQ(utf8_next("\xE2\x82\xAC", 3, &cp), 3u);
    EXPECT_EQ(cp, 0x20ACu);
    // Empty input consumes nothing, so a loop that advances by the result must test for the end
    // itself.
    EXPECT_EQ(utf8_next("", 0, &cp), 0u);
    EXPECT_EQ(cp, utf8_invalid);
}

TEST(utf8_decode, stopsAtCapacity) {
    uint32_t out[2] = {0, 0};
    EXPECT_EQ(utf8_decode("abc", 3, out, 2), 2u);
    EXPECT_EQ(out[1], uint32_t('b'));
}

} // namespace
