// The render memory pool and the release of render resources.
//
// "uRender" is a 512 KB block of the global heap run as a TLSF pool of its own, entered in the heap's
// table of named pools. The renderer's growable arrays take their storage here, so their frequent
// growth does not contend for the global heap's lock: one spin word guards the pool. An exhausted
// pool is no error: allocations then come from the global heap, and frees find their origin by
// address. The pool lives as long as the process (blocks of it may still be freed during exit).
//
// A render resource whose last reference goes is claimed (count 0 -> 0xBFFFFFFD) by exactly one
// releasing thread and handed to the front end, which destroys it at its next frame start, when no
// command buffer of the previous frame can still point at it (render_resource.h, mesh_server.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/containers/u_vector.h"
#include "core/memory/tlsf.h"

class render_resource;

constexpr size_t render_pool_bytes = 0x80000;

// Creates the pool on first use (later calls return it); null when the heap refused it.
tlsf_t render_pool_init();
// 16-byte aligned when size is a multiple of 16; null for 0 bytes or when neither the pool nor the
// global heap can serve it.
void* render_pool_alloc(size_t size);
// Null is ignored.
void render_pool_free(void* p);
// True when p lies inside the pool's block.
bool render_pool_owns(const void* p);

// Releases every non-null pointer of [first, end); a pointer whose resource this release claimed
// is set to null.
struct resource_ptr_range {
    static void release(render_resource** first, render_resource** end);
};

// Element storage from the render pool.
struct render_pool_storage {
    template <class T> static T* allocate(uint64_t n) {
        return n ? static_cast<T*>(render_pool_alloc(size_t(n) * sizeof(T))) : nullptr;
    }
    template <class T> static void free(T* p) { render_pool_free(p); }
};

// The engine's growable array (core/containers/u_vector.h: at most 65535 elements, growth by half,
// failures change nothing) with its storage on the render pool.
template <class T>
class render_vector : public vector_impl<render_vector<T>, T, uint16_t, 0xFFFF, render_pool_storage> {
    using base = vector_impl<render_vector<T>, T, uint16_t, 0xFFFF, render_pool_storage>;
    friend base;

  public:
    static constexpr uint64_t inline_capacity = 0;

    render_vector() = default;
    render_vector(render_vector&& o) noexcept {
        this->data_ = o.data_;
        this->capacity_ = o.capacity_;
        this->size_ = o.size_;
        o.data_ = nullptr;
        o.capacity_ = o.size_ = 0;
    }
    ~render_vector() { this->free(); }

  private:
    T* inline_storage() const { return nullptr; }
};
