// Sorted pair vectors: u_vector of {key, value} entries kept in ascending order of the key (an
// unsigned 64-bit number), no two entries with the same key. The keys in use are handles and object
// pointers, so the order is the order of addresses and differs from run to run; only lookups depend
// on it. find_sorted / insert_sorted / lower_bound are members of every engine vector.
#pragma once

#include "core/containers/u_vector.h"

struct pair16 {
    uint64_t key;
    uint64_t value;
};
static_assert(sizeof(pair16) == 16);

// Tables that map a handle to a u16 index: 0xFFFF when there is no entry, otherwise the low 16 bits
// of the entry's value.
template <class Vec, class K> inline uint16_t sorted_index16(const Vec& v, const K& key) {
    const auto* e = v.find_sorted(key);
    return e == v.end() ? uint16_t(0xFFFF) : uint16_t(e->value & 0xFFFF);
}

// A (u16 key, u16 value) pair of the tables the models map bone ids through.
struct pair_u16 {
    uint16_t key;
    uint16_t value;
};

// The value of the first pair with this key in a table of n pairs in ascending key order, 0xFFFF
// when none: the table is halved once at h = n / 2 and the half that can hold the key is scanned.
inline uint16_t pair_table_find(const pair_u16* pairs, uint32_t n, uint16_t key) {
    if (!pairs || n == 0) return 0xFFFF;
    const uint32_t h = n / 2;
    const uint32_t from = key >= pairs[h].key ? h : 0, to = key >= pairs[h].key ? n : h;
    for (uint32_t i = from; i < to; ++i)
        if (pairs[i].key == key) return pairs[i].value;
    return 0xFFFF;
}
