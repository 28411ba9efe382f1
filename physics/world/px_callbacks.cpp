/*
 * Routes the SDK's messages by code to the log or to debug_msg and serves its memory requests from
 * the global heap; neither class keeps state, so calls depend only on their arguments.
 */
#include "physics/world/px_callbacks.h"

#include <cstring>

#include "core/log/log.h"
#include "core/memory/global_heap.h"

void physx_error_callback::report_error(uint32_t code, const char* message, const char* file, int line) {
    const char* m = message ? message : "";
    const char* f = file ? file : "";
    // Moving a static actor is routine here (doors, lifts); it would flood the log.
    const bool static_moved = std::strstr(m, "Static actor moved") != nullptr;
    switch (code) {
    case px::error_debug_info:
        log_printf("PhysX info: %s\n %s,%d ", m, f, line);
        break;
    case px::error_debug_warning:
        if (!static_moved) log_printf("!P: PhysX GENERAL warning: %s\n %s,%d ", m, f, line);
        break;
    case physx_perf_warning:
        if (!static_moved) log_printf("!P: PhysX PERF warning: %s\n %s,%d ", m, f, line);
        break;
    default:
        debug_msg("!PhysX error: %s\n %s,%d ", m, f, line);
        break;
    }
}

void* physx_allocator_callback::allocate(size_t size, const char*, const char*, int) {
    // A request of 20 becomes 32, while 32 stays 32. Zero rounds to 0, and so do the 15 largest
    // size_t values, whose sum wraps; the test below answers both with null.
    const size_t rounded = (size + 15) & ~size_t(15);
    if (rounded == 0) return nullptr;
    return mem_alloc_aligned(rounded, 16, "physx");
}

void physx_allocator_callback::deallocate(void* p) {
    mem_free(p);
}
