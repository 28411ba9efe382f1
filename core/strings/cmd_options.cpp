/*
 * Splits a command text into words in place, without copying, and compares each whole word with
 * the wanted option. The value is the next word, whatever it looks like, even another option.
 */
#include "core/strings/cmd_options.h"

#include <cstring>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The end of the word that starts at p.
const char* word_end(const char* p) {
    bool quoted = false;
    // A quote that is never closed runs the word to the end of the text.
    for (; *p && (quoted || !is_blank(*p)); ++p)
        if (*p == '"') quoted = !quoted;
    return p;
}

const char* skip_blanks(const char* p) {
    while (is_blank(*p))
        ++p;
    return p;
}

} // namespace

const char* option_find(const char* text, const char* option) {
    if (!text || !option || !*option) return nullptr;
    const size_t length = std::strlen(option);
    for (const char* p = skip_blanks(text); *p; p = skip_blanks(p)) {
        const char* end = word_end(p);
        if (size_t(end - p) == length && std::memcmp(p, option, length) == 0) return p;
        p = end;
    }
    return nullptr;
}

bool option_value(const char* text, const char* option, char* value, size_t capacity) {
    if (!value || capacity == 0) return false;
    *value = 0;
    const char* p = option_find(text, option);
    if (!p) return false;
    p = skip_blanks(word_end(p));
    const char* end = word_end(p);
    // The length test keeps a lone quote from serving as both ends; a value of "" shrinks to
    // nothing and counts as missing.
    if (end - p >= 2 && *p == '"' && end[-1] == '"') ++p, --end;
    if (end == p) return false;
    size_t n = size_t(end - p);
    if (n >= capacity) n = capacity - 1;
    std::memcpy(value, p, n);
    value[n] = 0;
    return true;
}
