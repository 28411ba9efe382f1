// The fuzz program's targets: one entry point per target, picked by the name it is started under.
#pragma once

#include <cstddef>
#include <cstdint>

struct fuzz_entry {
    const char* name;
    int (*test_one)(const uint8_t* data, size_t size);
};

extern const fuzz_entry fuzz_entries[];
extern const size_t fuzz_entry_count;
