// The one sort of the sound library's tables and of play requests, and the lookup in a sorted
// table. A shell sort (gaps 1, 4, 13, 40, ... below n / 9) keeps the tables in place without extra
// storage; the tables are sorted once, when the library is built, and searched by binary search
// on the address of their interned key.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

// The first gap for n elements: 1 below 9, else the first of 4, 13, 40, ... (3h + 1) above n / 9.
inline uint32_t sound_sort_first_gap(uint32_t n) {
    if (n < 9) return 1;
    uint32_t h = 4;
    while (h <= n / 9)
        h = 3 * h + 1;
    return h;
}

// Sorts a[0, n) so that before(x, y) holds for no y placed ahead of x; each gap is an insertion
// sort with that stride. on_gap (may be null) hears every gap used, in order.
template <class T, class Before>
void sound_shell_sort(T* a, uint32_t n, Before before, void (*on_gap)(uint32_t gap, void* ctx) = nullptr,
                      void* ctx = nullptr) {
    if (n < 2) return;
    for (uint32_t h = sound_sort_first_gap(n); h > 0; h /= 3) {
        if (on_gap) on_gap(h, ctx);
        for (uint32_t i = h; i < n; ++i) {
            T v = static_cast<T&&>(a[i]);
            uint32_t j = i;
            for (; j >= h && before(v, a[j - h]); j -= h)
                a[j] = static_cast<T&&>(a[j - h]);
            a[j] = static_cast<T&&>(v);
        }
    }
}

// The index of the element whose key (key_of(element), a str_shared) is `key` in a table sorted
// ascending by key address, or n when there is none: the lower bound, then an exact check.
template <class T, class KeyOf>
uint32_t sound_sorted_find(const T* a, uint32_t n, const str_shared& key, KeyOf key_of) {
    uint32_t lo = 0, hi = n;
    const uint64_t k = key.sort_key();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (key_of(a[mid]).sort_key() < k)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && key_of(a[lo]) == key ? lo : n;
}
