/*
 * Instantiates shell_sort once per element type, each with a strict comparison on the key alone,
 * so records with equal keys compare as neither before the other.
 */
#include "core/math/key_sort.h"

#include "core/containers/sort.h"

void shell_sort_key_desc(key_desc_record* a, uint32_t n) {
    shell_sort(a, n, [](const key_desc_record& x, const key_desc_record& y) { return x.key > y.key; });
}

void shell_sort_u64(uint64_t* a, uint32_t n) {
    shell_sort(a, n, [](uint64_t x, uint64_t y) { return x < y; });
}

void shell_sort_s32_records(s32_key_record* a, uint32_t n) {
    shell_sort(a, n, [](const s32_key_record& x, const s32_key_record& y) { return x.key < y.key; });
}
