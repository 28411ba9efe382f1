// Shell sorts of key arrays (the gaps of shell_sort); whole records move, equal keys are not moved
// past each other within a pass.
#pragma once

#include <cstdint>

struct key_desc_record {
    uint64_t value;
    uint32_t key;
    uint32_t word;
};

struct s32_key_record {
    int32_t key;
    uint32_t words[4];
};

static_assert(sizeof(key_desc_record) == 16 && sizeof(s32_key_record) == 20);

// By key, highest first (unsigned).
void shell_sort_key_desc(key_desc_record* a, uint32_t n);
// Ascending, unsigned.
void shell_sort_u64(uint64_t* a, uint32_t n);
// By key, ascending (signed).
void shell_sort_s32_records(s32_key_record* a, uint32_t n);
