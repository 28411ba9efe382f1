// The engine's growable arrays.
//
// `u_vector` keeps a data pointer and 16-bit capacity and size, so no array of the engine holds more
// than 65535 elements; `u_vector32` is the same with 32-bit counts; `u_small_vector` (in
// u_small_vector.h) keeps its first N elements inside the owning object. Storage comes from the
// global heap.
//
// Growth never throws: every operation that may allocate returns 1 (or the new element) on success
// and 0 (or null) on failure, and a failed operation leaves data, capacity, size and contents as
// they were. reserve grows by 1.5x, bounded below by the request, and falls back to the exact
// request when the larger block cannot be had; that keeps copies amortised while letting a nearly
// full heap still satisfy the caller. No operation checks indices: positions stay below size
// (insert also accepts size).
//
// Not thread-safe: a vector belongs to one object and is used under that object's locks.
#pragma once

#include "core/containers/element_alloc.h"

// Key of an entry of a sorted vector, compared as an unsigned 64-bit number. Entries name their key
// `key`; pointers sort by address, integers by their value, other handles by their sort_key().
template <class K> inline uint64_t sorted_key_value(const K& k) {
    if constexpr (std::is_pointer_v<K>)
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k));
    else if constexpr (std::is_integral_v<K> || std::is_enum_v<K>)
        return static_cast<uint64_t>(k);
    else
        return k.sort_key();
}

namespace vec_detail {

// The capacity reserve (n) asks for: max(1.5 x capacity, n), or exactly n when that passes the
// limit; 0 when n itself passes it.
constexpr uint64_t grown_capacity(uint64_t capacity, uint64_t n, uint64_t limit) {
    uint64_t c = capacity + capacity / 2;
    if (c < n) c = n;
    if (c > limit) {
        if (n > limit) return 0;
        c = n;
    }
    return c;
}

} // namespace vec_detail

// The shared body of the arrays. Derived supplies inline_storage() and inline_capacity (null and 0
// for the heap-only forms); Storage gives and takes back the element storage (the global heap's by
// default, the render pool's for render_vector).
template <class Derived, class T, class SizeT, uint64_t Limit, class Storage = elem::heap_storage>
class vector_impl {
    static_assert(!container_pinned<T>, "elements are relocated bytewise; pinned types cannot be elements");

  public:
    using value_type = T;
    using size_type = SizeT;
    static constexpr uint64_t max_elements = Limit;

    struct storage_offer {
        bool ok;
        T* storage;        // null when no new storage was needed
        uint64_t capacity; // capacity of that storage
    };
    struct insert_result {
        T* entry;      // null when the growth failed (nothing was inserted)
        bool inserted; // false for an existing key or a failure
    };

    vector_impl(const vector_impl&) = delete;
    vector_impl& operator=(const vector_impl&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    SizeT size() const { return size_; }
    SizeT capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    // Capacity at least n, contents kept.
    bool reserve(uint64_t n) {
        if (n <= capacity_) return true;
        storage_offer o = grow_storage(n);
        if (!o.ok) return false;
        adopt(o.storage, o.capacity);
        return true;
    }

    // The storage reserve (n) would choose, without relocating or changing anything. Success with no
    // storage when n already fits. The caller that takes the storage relocates into it and frees
    // the old one (adopt does both).
    storage_offer grow_storage(uint64_t n) const {
        if (n <= capacity_) return {true, nullptr, capacity_};
        const uint64_t want = vec_detail::grown_capacity(capacity_, n, Limit);
        if (want == 0) return {false, nullptr, 0};
        if (want <= inline_count()) return {true, self_inline(), inline_count()};
        T* mem = Storage::template allocate<T>(want);
        if (mem) return {true, mem, want};
        if (n < want && (mem = Storage::template allocate<T>(n))) return {true, mem, n};
        return {false, nullptr, 0};
    }

    // Capacity exactly n when it grows (the inline buffer when n fits it).
    bool reserve_exact(uint64_t n) {
        if (n <= capacity_) return true;
        if (n > Limit) return false;
        // Only arrays with inline storage: the others have none (null), which the compiler cannot
        // always rule out here and would otherwise hand to memcpy.
        if constexpr (inline_count() > 0) {
            if (n <= inline_count()) {
                adopt(self_inline(), inline_count());
                return true;
            }
        }
        T* mem = Storage::template allocate<T>(n);
        if (!mem) return false;
        adopt(mem, n);
        return true;
    }

    // For contents about to be overwritten: when capacity < n the elements are destroyed, the storage
    // freed and exactly n allocated. When that allocation fails the vector is left empty on its
    // inline buffer (capacity 0 for the heap-only forms) and 0 is returned. A request above the
    // limit fails and changes nothing.
    bool reserve_discard(uint64_t n) {
        if (n <= capacity_) return true;
        if (n > Limit) return false;
        release_all();
        if (n <= capacity_) return true;
        T* mem = Storage::template allocate<T>(n);
        if (!mem) return false;
        data_ = mem;
        capacity_ = static_cast<SizeT>(n);
        return true;
    }

    // Appends a copy; returns the new element, or null with nothing appended when growth fails. The
    // value may be an element of this vector: it is copied aside before the storage moves.
    T* push_back(const T& value) {
        if (__builtin_expect(size_ < capacity_, 1)) {
            T* p = data_ + size_;
            ::new (static_cast<void*>(p)) T(value);
            ++size_;
            return p;
        }
        return push_back_grow(value);
    }
    T* push_back(T&& value) {
        if (__builtin_expect(size_ < capacity_, 1)) {
            T* p = data_ + size_;
            ::new (static_cast<void*>(p)) T(static_cast<T&&>(value));
            ++size_;
            return p;
        }
        return push_back_grow(static_cast<T&&>(value));
    }
    template <class... A> T* emplace_back(A&&... args) {
        if (__builtin_expect(size_ < capacity_, 1)) {
            T* p = data_ + size_;
            ::new (static_cast<void*>(p)) T(static_cast<A&&>(args)...);
            ++size_;
            return p;
        }
        return push_back_grow(T(static_cast<A&&>(args)...));
    }

    // Copies value in at pos, the elements from pos on moving up one place (one memory move); pos ==
    // size appends. Returns the new element, or null with nothing changed when growth fails.
    T* insert(uint64_t pos, const T& value) {
        if (&value >= data_ && &value < data_ + size_) {
            T aside(value); // an element of this vector moves with the tail or the storage
            return insert_unaliased(pos, aside);
        }
        return insert_unaliased(pos, value);
    }

    // Destroys the element at pos and moves the tail down one place.
    void erase(uint64_t pos) {
        data_[pos].~T();
        elem::shift(data_ + pos, data_ + pos + 1, size_ - pos - 1);
        --size_;
    }

    void pop_back() {
        --size_;
        data_[size_].~T();
    }

    // reserve_exact (n); then new slots are value-initialised (zero bytes for plain elements, null
    // handles) or the elements beyond n destroyed. On failure nothing changes.
    bool resize(uint64_t n) {
        if (n > size_) {
            if (!reserve_exact(n)) return false;
            elem::construct_default(data_ + size_, n - size_);
        } else {
            elem::destroy(data_ + n, size_ - n);
        }
        size_ = static_cast<SizeT>(n);
        return true;
    }

    // Replaces the contents by copies of [first, last). On failure the vector is left empty.
    bool assign(const T* first, const T* last) {
        if (first != last && first >= data_ && first < data_ + size_) {
            // A range of our own elements: keep only it, in place.
            const uint64_t from = uint64_t(first - data_), count = uint64_t(last - first);
            elem::destroy(data_, from);
            elem::shift(data_, data_ + from, count);
            elem::destroy(data_ + from + count, size_ - from - count);
            size_ = static_cast<SizeT>(count);
            return true;
        }
        clear();
        if (first == last) return true;
        const uint64_t count = uint64_t(last - first);
        if (!reserve_discard(count)) return false;
        elem::range_copy(first, last, data_);
        size_ = static_cast<SizeT>(count);
        return true;
    }

    // Destroys the elements; storage and capacity stay.
    void clear() {
        elem::destroy(data_, size_);
        size_ = 0;
    }

    // Destroys the elements and frees the storage (back to the inline buffer for small vectors).
    void free() { release_all(); }

    // ---- sorted vectors: entries {key, ...} in ascending order of the key, keys unique --------------

    // First entry whose key is not below key, or end.
    template <class K> T* lower_bound(const K& key) {
        const uint64_t k = sorted_key_value(key);
        T* p = data_;
        uint32_t count = size_;
        while (count > 0) {
            const uint32_t half = count / 2;
            if (sorted_key_value(p[half].key) < k) {
                p += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return p;
    }
    template <class K> const T* lower_bound(const K& key) const {
        return const_cast<vector_impl*>(this)->lower_bound(key);
    }

    // The entry with this key, or end.
    template <class K> T* find_sorted(const K& key) {
        T* p = lower_bound(key);
        return (p != end() && sorted_key_value(p->key) == sorted_key_value(key)) ? p : end();
    }
    template <class K> const T* find_sorted(const K& key) const {
        return const_cast<vector_impl*>(this)->find_sorted(key);
    }

    // Inserts the entry at its place unless its key is present (that entry is returned, inserted
    // false). A failed growth returns {null, false}: no position is handed out for an entry that
    // does not exist.
    insert_result insert_sorted(const T& entry) {
        T* p = lower_bound(entry.key);
        if (p != end() && sorted_key_value(p->key) == sorted_key_value(entry.key)) return {p, false};
        T* e = insert(uint64_t(p - data_), entry);
        return {e, e != nullptr};
    }

  protected:
    vector_impl() = default;
    ~vector_impl() = default;

    static constexpr uint64_t inline_count() { return Derived::inline_capacity; }
    T* self_inline() const { return static_cast<const Derived*>(this)->inline_storage(); }

    // Moves the elements into new storage, frees the old heap storage, sets data and capacity.
    void adopt(T* mem, uint64_t cap) {
        if (mem != data_) {
            elem::relocate(mem, data_, size_);
            if (data_ != self_inline()) Storage::free(data_);
            data_ = mem;
        }
        capacity_ = static_cast<SizeT>(cap);
    }

    void release_all() {
        elem::destroy(data_, size_);
        size_ = 0;
        if (data_ != self_inline()) Storage::free(data_);
        data_ = self_inline();
        capacity_ = static_cast<SizeT>(inline_count());
    }

    template <class V> T* push_back_grow(V&& value) {
        T aside(static_cast<V&&>(value)); // value may live in the storage that is about to move
        if (!reserve(uint64_t(size_) + 1)) return nullptr;
        T* p = data_ + size_;
        ::new (static_cast<void*>(p)) T(static_cast<T&&>(aside));
        ++size_;
        return p;
    }

    T* insert_unaliased(uint64_t pos, const T& value) {
        if (!reserve(uint64_t(size_) + 1)) return nullptr;
        T* p = data_ + pos;
        elem::shift(p + 1, p, size_ - pos); // bytewise, handles included: nothing taken or released
        ::new (static_cast<void*>(p)) T(value);
        ++size_;
        return p;
    }

    T* data_ = nullptr;
    SizeT capacity_ = 0;
    SizeT size_ = 0;
};

template <class T> class u_vector : public vector_impl<u_vector<T>, T, uint16_t, 0xFFFF> {
    using base = vector_impl<u_vector<T>, T, uint16_t, 0xFFFF>;
    friend base;

  public:
    static constexpr uint64_t inline_capacity = 0;

    u_vector() = default;
    u_vector(u_vector&& o) noexcept { steal(o); }
    u_vector& operator=(u_vector&& o) noexcept {
        if (this != &o) {
            this->free();
            steal(o);
        }
        return *this;
    }
    ~u_vector() { this->free(); }

    void swap(u_vector& o) {
        std::swap(this->data_, o.data_);
        std::swap(this->capacity_, o.capacity_);
        std::swap(this->size_, o.size_);
    }

  private:
    T* inline_storage() const { return nullptr; }
    void steal(u_vector& o) {
        this->data_ = o.data_;
        this->capacity_ = o.capacity_;
        this->size_ = o.size_;
        o.data_ = nullptr;
        o.capacity_ = o.size_ = 0;
    }
};

// The same array with 32-bit counts and no 65535 limit.
template <class T> class u_vector32 : public vector_impl<u_vector32<T>, T, uint32_t, 0xFFFFFFFFull> {
    using base = vector_impl<u_vector32<T>, T, uint32_t, 0xFFFFFFFFull>;
    friend base;

  public:
    static constexpr uint64_t inline_capacity = 0;

    u_vector32() = default;
    u_vector32(u_vector32&& o) noexcept { steal(o); }
    u_vector32& operator=(u_vector32&& o) noexcept {
        if (this != &o) {
            this->free();
            steal(o);
        }
        return *this;
    }
    ~u_vector32() { this->free(); }

  private:
    T* inline_storage() const { return nullptr; }
    void steal(u_vector32& o) {
        this->data_ = o.data_;
        this->capacity_ = o.capacity_;
        this->size_ = o.size_;
        o.data_ = nullptr;
        o.capacity_ = o.size_ = 0;
    }
};
