// The one sorting routine the containers' users share: a Shell sort with the gaps 1, 4, 13, 40, ...
//
// The first gap is the smallest member of the sequence above n / 9 (1 below 9 elements); each pass
// is an insertion sort over elements a gap apart, and the gap is divided by 3 until it reaches 0.
// An element moves down only while the one a gap before it compares greater, so equal elements are
// not moved past each other within a pass. Elements move by assignment (handles take and release
// their references), never bytewise.
#pragma once

#include <cstdint>
#include <utility>

constexpr uint32_t shell_sort_first_gap(uint32_t n) {
    if (n < 9) return 1;
    uint32_t gap = 1;
    while (gap <= n / 9)
        gap = gap * 3 + 1;
    return gap;
}

// less(a, b): a sorts before b.
template <class T, class Less> void shell_sort(T* a, uint32_t n, Less less) {
    for (uint32_t gap = shell_sort_first_gap(n); gap > 0; gap /= 3) {
        for (uint32_t i = gap; i < n; ++i) {
            if (!less(a[i], a[i - gap])) continue;
            T moving(std::move(a[i]));
            uint32_t j = i;
            do {
                a[j] = std::move(a[j - gap]);
                j -= gap;
            } while (j >= gap && less(moving, a[j - gap]));
            a[j] = std::move(moving);
        }
    }
}

template <class T, class Less> void shell_sort(T* first, T* last, Less less) {
    shell_sort(first, uint32_t(last - first), less);
}
