// A string with a 32-byte inline buffer for short texts.
//
// The text is always NUL-terminated. It lives in the inline buffer while capacity (bytes of the
// current buffer, NUL included) is 32, and in a heap buffer otherwise; since the inline state is
// marked by capacity and not by a pointer, a str_small may be moved bytewise. Texts are limited to
// 65534 characters (the capacity is 16-bit). Operations that may allocate return true on success;
// a failed one leaves the string as it was, except where noted (assign empties it first).
// Sources may point into the string itself.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class str_small {
  public:
    static constexpr uint16_t inline_bytes = 32;
    static constexpr uint32_t max_length = 65534;

    str_small() { inline_[0] = 0; }
    str_small(const str_small&) = delete;
    str_small& operator=(const str_small&) = delete;
    str_small(str_small&& o) noexcept;
    str_small& operator=(str_small&& o) noexcept;
    ~str_small() { free(); }

    const char* c_str() const { return capacity_ > inline_bytes ? heap_ : inline_; }
    char* text() { return capacity_ > inline_bytes ? heap_ : inline_; }
    uint16_t length() const { return length_; }
    uint16_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }
    bool is_inline() const { return capacity_ <= inline_bytes; }
    std::string_view view() const { return {c_str(), length_}; }

    // Room for n characters plus NUL, text kept; grows to max(1.5 x capacity, n + 1).
    bool reserve(uint32_t n);
    // Length 0; when the buffer is too small for n characters it is replaced by max(48, n + 1)
    // bytes. When that fails the string stays empty on its inline buffer and false is returned.
    bool reserve_discard(uint32_t n);
    bool assign(const char* text, uint32_t n);
    bool assign(std::string_view s) { return assign(s.data(), uint32_t(s.size())); }
    bool assign(const str_small& s) { return assign(s.c_str(), s.length()); }
    bool append(const char* text, uint32_t n);
    bool append(std::string_view s) { return append(s.data(), uint32_t(s.size())); }

    // printf-style; the buffer keeps its capacity when it is already large enough. Arguments may
    // point into this string.
    bool vformat(const char* format, va_list args);
    bool format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Drops leading and trailing characters of " \t\r\n". A text made only of them becomes empty.
    bool trim();

    // The texts of [first, last) in order, separated by sep (nothing when sep is NUL). text(elem)
    // gives an element's std::string_view. On failure the string is unchanged.
    template <class It, class TextFn> bool join(It first, It last, char sep, TextFn text);

    void swap(str_small& o);

    // Frees the heap buffer: heap null, capacity 32, length 0.
    void free();

    bool operator==(std::string_view s) const { return view() == s; }

  private:
    void set_length(uint32_t n) {
        length_ = uint16_t(n);
        text()[n] = 0;
    }

    char* heap_ = nullptr;
    uint16_t capacity_ = inline_bytes;
    uint16_t length_ = 0;
    char inline_[inline_bytes];
};

// A new string holding a followed by b, into out (which may be a or b). False when it could not be
// had; out is then unchanged.
bool concat(str_small& out, std::string_view a, std::string_view b);

template <class It, class TextFn> bool str_small::join(It first, It last, char sep, TextFn text) {
    uint64_t total = 0;
    bool any = false;
    for (It it = first; it != last; ++it) {
        total += std::string_view(text(*it)).size() + ((any && sep) ? 1 : 0);
        any = true;
    }
    if (total > max_length) return false;
    str_small out;
    if (!out.reserve(uint32_t(total))) return false;
    any = false;
    for (It it = first; it != last; ++it) {
        if (any && sep) out.append(&sep, 1);
        out.append(std::string_view(text(*it)));
        any = true;
    }
    swap(out);
    return true;
}
