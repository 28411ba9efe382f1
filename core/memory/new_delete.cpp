// The process-wide operator new and delete: every C++ allocation of the program, the standard
// library's included, comes from the global heap.
//
// Plain forms return blocks aligned for any fundamental type that fits (16 bytes here), as the
// language promises, so objects holding long double or vector registers are safe; the aligned
// forms honour their alignment. The throwing forms cannot report failure by a null result (the compiler
// constructs into what they return), so they end the process with a message instead.
#include "core/memory/global_heap.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// An object's size is a multiple of its alignment (array cookies are padded to it too), so only
// sizes that are multiples of the fundamental alignment can need it; the rest get the pool's plain
// 8 bytes, which costs nothing extra.
inline size_t plain_alignment_for(size_t size) {
    constexpr size_t fundamental = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    return size % fundamental == 0 ? fundamental : 0;
}

inline void* heap_new(size_t size, size_t alignment) {
    return global_heap::instance()->realloc(nullptr, size ? size : 1, alignment, nullptr);
}

[[noreturn]] void out_of_memory(size_t size) {
    fprintf(stderr, "operator new: out of memory (%zu bytes)\n", size);
    abort();
}

inline void* heap_new_or_die(size_t size, size_t alignment) {
    void* p = heap_new(size, alignment);
    if (!p) out_of_memory(size);
    return p;
}

inline void heap_delete(void* p) {
    if (p) global_heap::instance()->realloc(p, 0, 0, nullptr);
}

} // namespace

void* operator new(size_t size) {
    return heap_new_or_die(size, plain_alignment_for(size));
}
void* operator new[](size_t size) {
    return heap_new_or_die(size, plain_alignment_for(size));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return heap_new(size, plain_alignment_for(size));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return heap_new(size, plain_alignment_for(size));
}

void* operator new(size_t size, std::align_val_t al) {
    return heap_new_or_die(size, size_t(al));
}
void* operator new[](size_t size, std::align_val_t al) {
    return heap_new_or_die(size, size_t(al));
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return heap_new(size, size_t(al));
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return heap_new(size, size_t(al));
}

void operator delete(void* p) noexcept {
    heap_delete(p);
}
void operator delete[](void* p) noexcept {
    heap_delete(p);
}
void operator delete(void* p, size_t) noexcept {
    heap_delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    heap_delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    heap_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    heap_delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    heap_delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    heap_delete(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    heap_delete(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    heap_delete(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    heap_delete(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    heap_delete(p);
}
