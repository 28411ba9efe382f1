// The engine's answers to the physics layer's messages and memory requests, handed to the
// foundation when the world starts.
//
// Messages: info goes to the log, warnings too except the "Static actor moved" chatter, and errors
// only to debug_msg: the layer's callers log their own failures. Memory: blocks of the global heap,
// sizes rounded up to 16 bytes and aligned to 16. Both may be called from any thread.
#pragma once

#include "platform/physics_sdk/px_sdk.h"

// The layer's performance-warning code beside its own codes.
constexpr uint32_t physx_perf_warning = 128;

class physx_error_callback : public px::error_callback {
  public:
    void report_error(uint32_t code, const char* message, const char* file, int line) override;
};

class physx_allocator_callback : public px::allocator_callback {
  public:
    void* allocate(size_t size, const char* type_name, const char* file, int line) override;
    void deallocate(void* p) override;
};
