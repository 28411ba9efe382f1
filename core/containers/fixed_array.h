// Up to N elements kept in an array inside the record, followed by a u16 count: no heap, no growth.
#pragma once

#include "core/containers/element_alloc.h"

template <class T, uint16_t N> class fixed_array {
  public:
    fixed_array() = default;
    fixed_array(const fixed_array&) = delete;
    fixed_array& operator=(const fixed_array&) = delete;
    ~fixed_array() { clear(); }

    T* data() { return reinterpret_cast<T*>(storage_); }
    const T* data() const { return reinterpret_cast<const T*>(storage_); }
    uint16_t size() const { return count_; }
    static constexpr uint16_t capacity() { return N; }
    T* begin() { return data(); }
    T* end() { return data() + count_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }

    // Null when the array is full.
    T* push_back(const T& v) {
        if (count_ >= N) return nullptr;
        T* p = data() + count_;
        ::new (static_cast<void*>(p)) T(v);
        ++count_;
        return p;
    }

    // Destroys the first count elements in order; count 0.
    void clear() {
        elem::destroy(data(), count_);
        count_ = 0;
    }

  private:
    alignas(T) unsigned char storage_[N * sizeof(T)];
    uint16_t count_ = 0;
};
