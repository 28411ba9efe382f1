// Element storage for the engine containers.
//
// Every container takes its storage from the global heap through these helpers: n elements of one
// type, plain (8-byte) aligned, or 16-byte aligned for element types that hold vector registers
// (alignof >= 16). n = 0 gives null; freeing null does nothing. The construct/copy/destroy helpers
// are what the containers use to place elements in raw storage; copying takes one reference for
// every handle an element holds, destroying releases them.
//
// Relocation is bytewise for every element type of the engine: handles are plain pointers to
// shared cells, so moving their bytes neither takes nor drops a reference. Types that point into
// themselves (u_small_vector) declare `pinned_tag` and are refused as elements.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Raw byte storage from the global heap; null on failure. alignment 0 is the plain alignment.
void* container_alloc(size_t bytes, size_t alignment);
void container_free(void* p);

// Test seam: while set, every container allocation first asks it and fails when it answers true.
// Only tests set it, while no other thread allocates container storage.
using container_alloc_fail_fn = bool (*)(size_t bytes);
void container_set_alloc_fail(container_alloc_fail_fn fn);

template <class T>
concept container_pinned = requires {
    typename T::pinned_tag;
};

namespace elem {

template <class T> constexpr size_t storage_alignment() {
    return alignof(T) >= 16 ? alignof(T) : 0;
}

template <class T> inline T* allocate(uint64_t n) {
    if (n == 0) return nullptr;
    return static_cast<T*>(container_alloc(static_cast<size_t>(n) * sizeof(T), storage_alignment<T>()));
}

template <class T> inline void free(T* p) {
    container_free(p);
}

// Where a container's storage comes from: the global heap. Another source (a pool of its own) is a
// type with the same two static members.
struct heap_storage {
    template <class T> static T* allocate(uint64_t n) { return elem::allocate<T>(n); }
    template <class T> static void free(T* p) { elem::free(p); }
};

// Copy-constructs one element into raw storage; a null place does nothing.
template <class T> inline void construct_at(T* place, const T& value) {
    if (place) ::new (static_cast<void*>(place)) T(value);
}

// Copy-constructs [first, last) into the raw storage at dest.
template <class T> inline void range_copy(const T* first, const T* last, T* dest) {
    if constexpr (std::is_trivially_copyable_v<T>) {
        if (first != last) std::memcpy(static_cast<void*>(dest), first, size_t(last - first) * sizeof(T));
    } else {
        for (; first != last; ++first, ++dest)
            ::new (static_cast<void*>(dest)) T(*first);
    }
}

// Value-initialises n elements: plain types get zero bytes, handles become null handles.
template <class T> inline void construct_default(T* p, size_t n) {
    if constexpr (std::is_trivially_default_constructible_v<T>) {
        if (n) std::memset(static_cast<void*>(p), 0, n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i)
            ::new (static_cast<void*>(p + i)) T();
    }
}

// Destroys n elements in order.
template <class T> inline void destroy(T* p, size_t n) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (size_t i = 0; i < n; ++i)
            p[i].~T();
    }
}

// Moves the bytes of n elements to non-overlapping storage; the source no longer owns them.
template <class T> inline void relocate(T* dest, T* src, size_t n) {
    if (n) std::memcpy(static_cast<void*>(dest), static_cast<const void*>(src), n * sizeof(T));
}

// Moves the bytes of n elements within one storage (ranges may overlap).
template <class T> inline void shift(T* dest, T* src, size_t n) {
    if (n) std::memmove(static_cast<void*>(dest), static_cast<const void*>(src), n * sizeof(T));
}

} // namespace elem
