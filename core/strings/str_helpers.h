// Small string and path helpers used all over the engine. Destinations are caller buffers of the
// given capacity; every copy is bounded by it and terminated, so no helper writes past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/str_small.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

// At most size - 1 characters; the last byte is always 0. Returns the formatted length.
int str_format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Characters with codes up to 32 off the start, the end, or both, in place.
char* str_trim_left(char* text);
char* str_trim_right(char* text);
char* str_trim(char* text);
// ASCII case: only the letters A to Z change, so the bytes of UTF-8 texts, and the CRC-32 ids of
// lower-cased paths, stay what the data expects.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
void lower_case_ascii(char* text); // in place
// Equal texts when A to Z are taken as a to z.
bool str_iequal(const char* a, const char* b);
// Every occurrence of the character becomes "_", in place.
char* str_replace_char(char* text, char character);
// Up to the first occurrence of the character (or the whole text), bounded by capacity.
char* str_copy_until(const char* text, char* destination, size_t capacity, char character);
// The text after the n-th separator; null when there are fewer; n = 0 gives the text.
const char* str_skip_fields(const char* text, uint32_t n, char separator);
// Field n (0-based, up to the next separator), or the default when there are fewer fields;
// trimmed when asked.
char* str_field(const char* text, uint32_t n, char* destination, size_t capacity, char separator,
                const char* default_text, bool trim);
// 0 for an empty or null text; else the separators plus 1 when the text after the last is not empty.
uint32_t str_field_count(const char* text, char separator);
// Copies up to the next separator and moves the cursor past it; at the last field the rest, the
// cursor then at the end. Null when nothing is left.
char* str_next_token(const char** cursor, char separator, char* destination, size_t capacity, bool trim);
const char* str_next_token_shared(const char** cursor, char separator, str_shared& handle);
// Clears the vector and appends every token.
bool str_split(const char* text, char separator, u_vector<str_shared>& out);
// Comma-separated fields, each trimmed of blanks, tabs, CR and LF.
bool str_split_list(const char* text, u_vector<str_small>& out);
// Splits in place at every blank: each blank becomes 0 and each piece is appended.
bool str_split_blanks(char* text, u_vector<char*>& out);
// The blank-separated (space, tab) words of a line into words[0..max); the count of all its words,
// which says whether there were more than max.
uint32_t split_words(const char* line, std::string* words, uint32_t max);
bool str_join(const u_vector<str_shared>& v, char separator, str_small& out);

// "*" any run, "?" any one character, all else equal (case-sensitive).
bool wildcard_match(const char* text, const char* pattern);
// folder: up to and including the last slash or backslash; name: up to the last dot after it;
// extension: from that dot. Each at most 255 characters (buffers of 256), else all three empty.
bool path_split(const char* path, char* folder, char* name, char* extension);

// Replaces every occurrence of a wide pattern; bounded by capacity (in characters).
size_t wcs_replace_all(const wchar_t* text, wchar_t* destination, size_t capacity, const wchar_t* pattern,
                       const wchar_t* replacement);
// UTF-8 to wide characters, at most 8192 (destination of 8193), terminated; malformed bytes become
// U+FFFD. Returns the count.
size_t utf8_to_wide(wchar_t* destination, const char* text, size_t length);
// Wide characters to the system code page (UTF-8 here), at most 1023 bytes plus the NUL, never
// cutting a character. Returns the bytes written.
size_t wide_to_ansi(char* destination, const wchar_t* text);
