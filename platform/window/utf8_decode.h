// platform/window: UTF-8 decoding of the text SDL hands over for character input.
//
// Well-formed sequences only (the Unicode table of well-formed byte sequences): overlong forms,
// surrogates, values above U+10FFFF, stray continuation bytes and truncated sequences are rejected.
// After a bad sequence decoding resumes at the first byte that could not belong to it, so one bad
// byte never swallows the valid text that follows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::window {

// Decodes one sequence at s[0..n). Returns the bytes it covers (0 only when n is 0) and sets *cp to
// the code point, or to utf8_invalid when those bytes are not a well-formed sequence.
constexpr uint32_t utf8_invalid = 0xFFFFFFFFu;
size_t utf8_next(const char* s, size_t n, uint32_t* cp);

// Decodes s[0..n) into at most cap code points, skipping bad sequences; returns how many it wrote.
size_t utf8_decode(const char* s, size_t n, uint32_t* out, size_t cap);

} // namespace plat::window
