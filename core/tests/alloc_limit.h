// Container allocation failure for the tests that check what a failed growth leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/element_alloc.h"

// Container allocations of more than `bytes` fail while it lives.
class alloc_limit {
  public:
    explicit alloc_limit(size_t bytes) {
        above() = bytes;
        container_set_alloc_fail(fails);
    }
    ~alloc_limit() {
        container_set_alloc_fail(nullptr);
        above() = SIZE_MAX;
    }
    alloc_limit(const alloc_limit&) = delete;
    alloc_limit& operator=(const alloc_limit&) = delete;

  private:
    static size_t& above() {
        static size_t bytes = SIZE_MAX;
        return bytes;
    }
    static bool fails(size_t bytes) { return bytes > above(); }
};
