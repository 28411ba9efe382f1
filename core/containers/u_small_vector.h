// A u_vector that keeps its first N elements inside the owning object.
//
// While the elements fit the inline buffer, data points at it and capacity is N; the heap is used
// only for capacities above N, and heap storage is freed only when the capacity was above N.
// Because data may point into the object itself, a u_small_vector is never moved bytewise: it
// cannot be copied, moved, or be an element of another container.
#pragma once

#include "core/containers/u_vector.h"

template <class T, uint32_t N> struct small_vector_inline { alignas(T) unsigned char bytes[N * sizeof(T)]; };

template <class T, uint32_t N>
class u_small_vector : private small_vector_inline<T, N>,
                       public vector_impl<u_small_vector<T, N>, T, uint16_t, 0xFFFF> {
    static_assert(N > 0 && N <= 0xFFFF, "inline sizes are 1 to 65535 elements");
    using base = vector_impl<u_small_vector<T, N>, T, uint16_t, 0xFFFF>;
    friend base;

  public:
    using pinned_tag = void;
    static constexpr uint64_t inline_capacity = N;

    u_small_vector() { init(); }
    u_small_vector(u_small_vector&&) = delete;
    ~u_small_vector() { this->free(); }

    // A freshly built object (capacity below N) moves any contents into the inline buffer and takes
    // capacity N. Constructors call it.
    void init() {
        if (this->capacity_ >= N) return;
        T* inl = inline_storage();
        if (this->data_ != inl) {
            elem::relocate(inl, this->data_, this->size_);
            this->data_ = inl;
        }
        this->capacity_ = N;
    }

    // Frees heap storage, returns to the inline buffer with capacity N and size 0.
    void reset() { this->free(); }

    // True while the elements live in the inline buffer.
    bool is_inline() const { return this->data_ == inline_storage(); }

  private:
    T* inline_storage() const {
        return reinterpret_cast<T*>(const_cast<unsigned char*>(small_vector_inline<T, N>::bytes));
    }
};
