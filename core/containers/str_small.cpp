/*
 * Implements a string that stays in its object up to 31 characters and moves to the heap beyond
 * that. Capacity alone selects the live buffer, so heap pointer and capacity change together.
 * Growth goes through reserve, which keeps the text, or reserve_discard, which empties it first;
 * assign, append and vformat build on these. Operations that cannot work in place build a
 * temporary and swap it in, so a failure leaves the old text intact.
 */
#include "core/containers/str_small.h"

#include <cstdio>

#include "core/containers/element_alloc.h"

namespace {

bool is_trim_char(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

str_small::str_small(str_small&& o) noexcept : heap_(o.heap_), capacity_(o.capacity_), length_(o.length_) {
    std::memcpy(inline_, o.inline_, inline_bytes);
    // The source must give up the pointer, or both destructors would free the same buffer;
    // capacity 32 sends its c_str() back to the inline bytes.
    o.heap_ = nullptr;
    o.capacity_ = inline_bytes;
    o.length_ = 0;
    o.inline_[0] = 0;
}

str_small& str_small::operator=(str_small&& o) noexcept {
    if (this != &o) {
        // Freed before the swap, so o ends up empty and inline rather than holding this string's
        // old text.
        free();
        swap(o);
    }
    return *this;
}

bool str_small::reserve(uint32_t n) {
    if (n > max_length) return false;
    const uint32_t needed = n + 1;
    if (needed <= capacity_) return true;
    uint32_t cap = capacity_ + capacity_ / 2u;
    if (cap < needed) cap = needed;
    // The capacity field is 16-bit: from 48000 the 1.5x step gives 72000, so only the requested
    // size is taken, at most 65535.
    if (cap > 0xFFFF) cap = needed;
    char* mem = static_cast<char*>(container_alloc(cap, 0));
    if (!mem) return false;
    // Copied while capacity still describes the old buffer, since c_str() chooses by it.
    std::memcpy(mem, c_str(), length_);
    mem[length_] = 0;
    container_free(heap_);
    heap_ = mem;
    capacity_ = uint16_t(cap);
    return true;
}

bool str_small::reserve_discard(uint32_t n) {
    length_ = 0;
    text()[0] = 0;
    if (n > max_length) return false;
    if (n + 1 <= capacity_) return true;
    free(); // from here the capacity counts as the inline 32, so 1.5x gives 48
    uint32_t cap = inline_bytes + inline_bytes / 2u;
    if (cap < n + 1) cap = n + 1;
    char* mem = static_cast<char*>(container_alloc(cap, 0));
    if (!mem) return false;
    heap_ = mem;
    heap_[0] = 0;
    capacity_ = uint16_t(cap);
    return true;
}

bool str_small::assign(const char* src, uint32_t n) {
    const char* buf = c_str();
    // This test must precede reserve_discard, which writes a NUL over the first character and may
    // free the buffer src points into.
    if (n && src >= buf && src < buf + length_) {
        // Our own text (it fits the buffer it is in): move it to the front.
        std::memmove(text(), src, n);
        set_length(n);
        return true;
    }
    if (!reserve_discard(n)) return false;
    if (n) std::memcpy(text(), src, n);
    set_length(n);
    return true;
}

bool str_small::append(const char* src, uint32_t n) {
    if (n == 0) return true;
    // Summed in 64 bits so that a huge n cannot wrap past the limit check.
    if (uint64_t(length_) + n > max_length) return false;
    const char* buf = c_str();
    const bool own = src >= buf && src < buf + length_;
    // Kept as an offset because reserve may free the buffer src points into.
    const size_t offset = own ? size_t(src - buf) : 0;
    if (!reserve(uint32_t(length_) + n)) return false;
    if (own) src = c_str() + offset; // the buffer may have moved
    std::memmove(text() + length_, src, n);
    set_length(uint32_t(length_) + n);
    return true;
}

bool str_small::vformat(const char* fmt, va_list args) {
    va_list measure;
    // The measuring pass consumes its argument list, and args is needed again for the real one.
    va_copy(measure, args);
    const int len = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0 || uint32_t(len) > max_length) return false;
    // Formatted aside: the arguments may point into this string.
    str_small out;
    if (!out.reserve_discard(uint32_t(len))) return false;
    std::vsnprintf(out.text(), size_t(len) + 1, fmt, args);
    out.length_ = uint16_t(len);
    // With 40 characters, a 32-byte inline string takes over the temporary's 48-byte buffer, while
    // one with capacity 64 copies the text and keeps its own.
    if (uint32_t(len) + 1 <= capacity_) {
        std::memcpy(text(), out.c_str(), size_t(len) + 1);
        length_ = uint16_t(len);
    } else {
        swap(out);
    }
    return true;
}

bool str_small::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool ok = vformat(fmt, args);
    va_end(args);
    return ok;
}

bool str_small::trim() {
    const char* s = c_str();
    uint32_t start = 0, end = length_;
    while (start < end && is_trim_char(s[start]))
        ++start;
    // Stopping at start keeps the length from going negative: three blanks give start = end = 3,
    // hence an empty text.
    while (end > start && is_trim_char(s[end - 1]))
        --end;
    if (start == 0 && end == length_) return true;
    // Built aside and swapped in, so a heap text that shrinks below 32 characters goes back inline.
    str_small out;
    if (!out.assign(s + start, end - start)) return false;
    swap(out);
    return true;
}

void str_small::swap(str_small& o) {
    std::swap(heap_, o.heap_);
    std::swap(capacity_, o.capacity_);
    std::swap(length_, o.length_);
    char tmp[inline_bytes];
    std::memcpy(tmp, inline_, inline_bytes);
    // The inline bytes are exchanged even when a heap buffer is live, as either side may be
    // inline.
    std::memcpy(inline_, o.inline_, inline_bytes);
    std::memcpy(o.inline_, tmp, inline_bytes);
}

void str_small::free() {
    container_free(heap_);
    heap_ = nullptr;
    capacity_ = inline_bytes;
    length_ = 0;
    inline_[0] = 0;
}

bool concat(str_small& out, std::string_view a, std::string_view b) {
    if (a.size() + b.size() > str_small::max_length) return false;
    str_small r;
    // Reserving the full sum first means neither append has to grow; out stays untouched until the
    // swap because a or b may view it.
    if (!r.reserve(uint32_t(a.size() + b.size())) || !r.append(a) || !r.append(b)) return false;
    out.swap(r);
    return true;
}
