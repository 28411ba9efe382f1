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
