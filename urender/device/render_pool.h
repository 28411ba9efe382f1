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

// A growable array on the render pool: grows by half its capacity, at least to the requested size,
// at most 65535 elements. Elements move bytewise (the engine's handles and arrays allow that);
// growth failure returns false / null and changes nothing.
template <class T> class render_vector {
  public:
    static constexpr uint32_t max_elements = 0xFFFF;

    render_vector() = default;
    render_vector(const render_vector&) = delete;
    render_vector& operator=(const render_vector&) = delete;
    render_vector(render_vector&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = 0;
    }
    ~render_vector() { free(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }

    bool reserve(uint32_t n) {
        if (n <= capacity_) return true;
        if (n > max_elements) return false;
        uint32_t c = capacity_ + capacity_ / 2;
        if (c < n) c = n;
        if (c > max_elements) c = max_elements;
        T* mem = static_cast<T*>(render_pool_alloc(size_t(c) * sizeof(T)));
        if (!mem) return false;
        if (size_)
            std::memcpy(static_cast<void*>(mem), static_cast<const void*>(data_), size_t(size_) * sizeof(T));
        render_pool_free(data_);
        data_ = mem;
        capacity_ = c;
        return true;
    }

    template <class... A> T* emplace_back(A&&... args) {
        if (size_ == capacity_ && !reserve(size_ + 1)) return nullptr;
        T* p = ::new (static_cast<void*>(data_ + size_)) T(static_cast<A&&>(args)...);
        ++size_;
        return p;
    }
    T* push_back(const T& v) { return emplace_back(v); }

    // Destroys the element at pos; the tail moves down one place.
    void erase(uint32_t pos) {
        data_[pos].~T();
        if (pos + 1 < size_)
            std::memmove(static_cast<void*>(data_ + pos), static_cast<const void*>(data_ + pos + 1),
                         size_t(size_ - pos - 1) * sizeof(T));
        --size_;
    }

    void clear() {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (uint32_t i = 0; i < size_; ++i)
                data_[i].~T();
        size_ = 0;
    }

    // Destroys the elements and gives the storage back to the pool.
    void free() {
        clear();
        render_pool_free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }

  private:
    T* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};
