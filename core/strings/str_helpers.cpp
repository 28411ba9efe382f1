#include "core/strings/str_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

inline bool is_blank_code(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

inline bool is_list_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Copies n characters into a caller buffer, cut to its capacity and terminated.
char* copy_bounded(char* destination, size_t capacity, const char* text, size_t n) {
    if (!destination || capacity == 0) return destination;
    if (n > capacity - 1) n = capacity - 1;
    if (n) std::memmove(destination, text, n);
    destination[n] = 0;
    return destination;
}

// The span [*first, *last) without characters up to 32 at either end.
void trim_span(const char** first, const char** last) {
    while (*first < *last && is_blank_code(**first))
        ++*first;
    while (*last > *first && is_blank_code((*last)[-1]))
        --*last;
}

// The next field at *cursor: its span, and the cursor moved past its separator (or to the end).
bool next_field(const char** cursor, char separator, const char** first, const char** last) {
    const char* p = cursor ? *cursor : nullptr;
    if (!p || !*p) return false;
    const char* end = separator ? std::strchr(p, separator) : nullptr;
    *first = p;
    if (end) {
        *last = end;
        *cursor = end + 1;
    } else {
        *last = p + std::strlen(p);
        *cursor = *last;
    }
    return true;
}

// Appends one wide character as UTF-8 when it fits in the room left; false when it does not.
bool put_utf8(char* out, size_t& n, size_t limit, uint32_t c) {
    char b[4];
    size_t k;
    if (c < 0x80) {
        b[0] = char(c);
        k = 1;
    } else if (c < 0x800) {
        b[0] = char(0xC0 | (c >> 6));
        b[1] = char(0x80 | (c & 0x3F));
        k = 2;
    } else if (c < 0x10000) {
        b[0] = char(0xE0 | (c >> 12));
        b[1] = char(0x80 | ((c >> 6) & 0x3F));
        b[2] = char(0x80 | (c & 0x3F));
        k = 3;
    } else {
        b[0] = char(0xF0 | (c >> 18));
        b[1] = char(0x80 | ((c >> 12) & 0x3F));
        b[2] = char(0x80 | ((c >> 6) & 0x3F));
        b[3] = char(0x80 | (c & 0x3F));
        k = 4;
    }
    if (n + k > limit) return false;
    std::memcpy(out + n, b, k);
    n += k;
    return true;
}

} // namespace

int str_format(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0) return 0;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    buffer[size - 1] = 0;
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return size_t(n) < size ? n : int(size - 1);
}

char* str_trim_left(char* text) {
    if (!text) return text;
    size_t skip = 0;
    while (text[skip] && is_blank_code(text[skip]))
        ++skip;
    if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* str_trim_right(char* text) {
    if (!text) return text;
    size_t n = std::strlen(text);
    while (n > 0 && is_blank_code(text[n - 1]))
        --n;
    text[n] = 0;
    return text;
}

char* str_trim(char* text) {
    return str_trim_left(str_trim_right(text));
}

void lower_case_ascii(char* text) {
    for (char* p = text; *p; ++p)
        *p = ascii_lower(*p);
}

bool str_iequal(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

char* str_replace_char(char* text, char character) {
    if (!text || !character) return text;
    for (char* p = text; *p; ++p)
        if (*p == character) *p = '_';
    return text;
}

char* str_copy_until(const char* text, char* destination, size_t capacity, char character) {
    if (!text) return copy_bounded(destination, capacity, "", 0);
    const char* end = character ? std::strchr(text, character) : nullptr;
    return copy_bounded(destination, capacity, text, end ? size_t(end - text) : std::strlen(text));
}

const char* str_skip_fields(const char* text, uint32_t n, char separator) {
    if (!text) return nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        text = separator ? std::strchr(text, separator) : nullptr;
        if (!text) return nullptr;
        ++text;
    }
    return text;
}

char* str_field(const char* text, uint32_t n, char* destination, size_t capacity, char separator,
                const char* default_text, bool trim) {
    const char* first = str_skip_fields(text, n, separator);
    // Past the last field, and an empty rest after the last separator, both have no field n.
    if (!first || !*first)
        return copy_bounded(destination, capacity, default_text ? default_text : "",
                            default_text ? std::strlen(default_text) : 0);
    const char* end = separator ? std::strchr(first, separator) : nullptr;
    const char* last = end ? end : first + std::strlen(first);
    if (trim) trim_span(&first, &last);
    return copy_bounded(destination, capacity, first, size_t(last - first));
}

uint32_t str_field_count(const char* text, char separator) {
    if (!text || !*text) return 0;
    uint32_t separators = 0;
    const char* after_last = text;
    for (const char* p = text; *p; ++p) {
        if (*p == separator) {
            ++separators;
            after_last = p + 1;
        }
    }
    return separators + (*after_last ? 1 : 0);
}

char* str_next_token(const char** cursor, char separator, char* destination, size_t capacity, bool trim) {
    const char *first, *last;
    if (!next_field(cursor, separator, &first, &last)) return nullptr;
    if (trim) trim_span(&first, &last);
    return copy_bounded(destination, capacity, first, size_t(last - first));
}

const char* str_next_token_shared(const char** cursor, char separator, str_shared& handle) {
    const char *first, *last;
    if (!next_field(cursor, separator, &first, &last)) return nullptr;
    handle.assign(first, size_t(last - first), 0);
    return handle.c_str();
}

bool str_split(const char* text, char separator, u_vector<str_shared>& out) {
    out.clear();
    const char *first, *last;
    for (const char* cursor = text; next_field(&cursor, separator, &first, &last);) {
        str_shared s(first, size_t(last - first), 0);
        if (s.is_null() || !out.push_back(static_cast<str_shared&&>(s))) return false;
    }
    return true;
}

bool str_split_list(const char* text, u_vector<str_small>& out) {
    out.free();
    const char *first, *last;
    for (const char* cursor = text; next_field(&cursor, ',', &first, &last);) {
        while (first < last && is_list_blank(*first))
            ++first;
        while (last > first && is_list_blank(last[-1]))
            --last;
        str_small* s = out.emplace_back();
        if (!s || !s->assign(first, uint32_t(last - first))) return false;
    }
    return true;
}

bool str_split_blanks(char* text, u_vector<char*>& out) {
    if (!text || !*text) return true;
    char* piece = text;
    for (char* p = text;; ++p) {
        if (*p == ' ' || *p == 0) {
            const bool done = *p == 0;
            *p = 0;
            if (!out.push_back(piece)) return false;
            if (done) return true;
            piece = p + 1;
        }
    }
}

bool str_join(const u_vector<str_shared>& v, char separator, str_small& out) {
    return out.join(v.begin(), v.end(), separator, [](const str_shared& s) {
        return std::string_view(s.c_str() ? s.c_str() : "", s.length());
    });
}

bool wildcard_match(const char* text, const char* pattern) {
    if (!text || !pattern) return false;
    // Greedy with one back-track point: the last "*" seen and where its run ended.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

bool path_split(const char* path, char* folder, char* name, char* extension) {
    constexpr size_t part_max = 255;
    if (folder) folder[0] = 0;
    if (name) name[0] = 0;
    if (extension) extension[0] = 0;
    if (!path) return false;
    const size_t n = std::strlen(path);
    size_t name_start = 0;
    for (size_t i = 0; i < n; ++i)
        if (path[i] == '/' || path[i] == '\\') name_start = i + 1;
    size_t ext_start = n;
    for (size_t i = n; i > name_start; --i) {
        if (path[i - 1] == '.') {
            ext_start = i - 1;
            break;
        }
    }
    if (name_start > part_max || ext_start - name_start > part_max || n - ext_start > part_max) return false;
    if (folder) copy_bounded(folder, part_max + 1, path, name_start);
    if (name) copy_bounded(name, part_max + 1, path + name_start, ext_start - name_start);
    if (extension) copy_bounded(extension, part_max + 1, path + ext_start, n - ext_start);
    return true;
}

size_t wcs_replace_all(const wchar_t* text, wchar_t* destination, size_t capacity, const wchar_t* pattern,
                       const wchar_t* replacement) {
    if (!destination || capacity == 0) return 0;
    destination[0] = 0;
    if (!text) return 0;
    const size_t pn = pattern ? std::wcslen(pattern) : 0;
    const size_t rn = replacement ? std::wcslen(replacement) : 0;
    size_t out = 0;
    const size_t limit = capacity - 1;
    while (*text && out < limit) {
        if (pn && std::wcsncmp(text, pattern, pn) == 0) {
            const size_t k = rn < limit - out ? rn : limit - out;
            if (k) std::wmemcpy(destination + out, replacement, k);
            out += k;
            text += pn;
        } else {
            destination[out++] = *text++;
        }
    }
    destination[out] = 0;
    return out;
}

size_t utf8_to_wide(wchar_t* destination, const char* text, size_t length) {
    constexpr size_t wide_max = 8192;
    if (!destination) return 0;
    size_t out = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p ? p + length : p;
    while (p && p < end && out < wide_max) {
        uint32_t c = *p;
        size_t k = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t min = k == 2 ? 0x80 : k == 3 ? 0x800 : 0x10000;
        bool ok = k != 0 && size_t(end - p) >= k;
        if (ok && k > 1) {
            c &= 0x7F >> k;
            for (size_t i = 1; i < k && ok; ++i) {
                ok = (p[i] & 0xC0) == 0x80;
                c = (c << 6) | (p[i] & 0x3F);
            }
            // Overlong forms, surrogates and values past the last plane are not characters.
            ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (ok) {
            destination[out++] = wchar_t(c);
            p += k;
        } else {
            destination[out++] = wchar_t(0xFFFD);
            ++p; // resynchronise on the next byte
        }
    }
    destination[out] = 0;
    return out;
}

size_t wide_to_ansi(char* destination, const wchar_t* text) {
    constexpr size_t byte_max = 1023;
    if (!destination) return 0;
    size_t n = 0;
    for (const wchar_t* p = text; p && *p; ++p) {
        uint32_t c = uint32_t(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (!put_utf8(destination, n, byte_max, c)) break;
    }
    destination[n] = 0;
    return n;
}

uint32_t split_words(const char* line, std::string* words, uint32_t max) {
    uint32_t n = 0;
    const char* p = line ? line : "";
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p) return n;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        if (n < max) words[n].assign(start, size_t(p - start));
        ++n;
    }
}
