// The physics SDK's two callbacks as tests, tools' tests, fuzz targets and benchmarks give them:
// 16-byte aligned blocks from the C heap, and errors dropped (the cases check what the calls
// answer, not the SDK's messages).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/physics_sdk/px_sdk.h"

namespace test_support {

struct px_heap_alloc final : px::allocator_callback {
    void* allocate(size_t size, const char*, const char*, int) override {
        return std::aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override { std::free(p); }
};

struct px_quiet_errors final : px::error_callback {
    void report_error(uint32_t, const char*, const char*, int) override {}
};

} // namespace test_support
