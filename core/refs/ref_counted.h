// Intrusively counted objects.
//
// A counted object begins with the `ref_counted` header: its operation table (dispose first, then
// the destructor), the link field of its weak-link cell, the link owner lock and an i32 count. The
// count starts at 0; the creator's first `ref_ptr` makes it 1. Holders add and release references
// with one atomic instruction each. The release that finds the old value 1 calls try_destroy, whose
// compare-and-swap of the count from 0 to 0xBFFFFFFD decides between a concurrent resurrection
// (somebody added a reference in the meantime: the object lives on) and destruction; exactly one
// thread ever disposes of an object. After the claim every add-reference finds a negative count and
// its caller must treat the object as null (the increment is not undone: a dying object does not
// care).
//
// Counted blocks without an operation table (byte buffers and records like them) begin with the
// same three fields as a `ref_header` and make the same claim with a try-destroy of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/refs/weak_link.h"

// The three counted fields: link, link owner lock, count.
struct ref_header {
    weak_link* link = nullptr;
    std::atomic<uint32_t> link_owner{0};
    std::atomic<int32_t> count{0};

    // False when the object is dying (the caller must treat it as null).
    bool add_ref() { return count.fetch_add(1, std::memory_order_relaxed) >= 0; }
    // True when this release found the old value 1: the caller then runs its try-destroy.
    bool release_reached_zero() { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    // The claim: count 0 becomes the dying marker. False when a reference was taken again.
    bool try_claim() {
        int32_t expected = 0;
        return count.compare_exchange_strong(expected, ref_dying, std::memory_order_acq_rel);
    }
};

class ref_counted {
  public:
    // Disposes of a claimed object: the usual form deletes it (ref_object), pooled classes return it
    // to their pool. flags bit 0: free the memory.
    virtual void dispose(int flags) = 0;
    // Detaches the weak link, so every weak_ref reads empty from here on.
    virtual ~ref_counted();

    int32_t ref_count() const { return header_.count.load(std::memory_order_relaxed); }
    bool is_dying() const { return ref_count() < 0; }

    // Atomic increment; false when the count was negative (dying: treat as null).
    bool add_ref() { return header_.add_ref(); }
    // n more references in one instruction, for holders that adopt them; only while the caller
    // holds one, so the object cannot be dying.
    void add_refs(int32_t n) { header_.count.fetch_add(n, std::memory_order_relaxed); }
    // Atomic decrement; the release that finds 1 calls try_destroy. True when this call destroyed.
    bool release() { return header_.release_reached_zero() && try_destroy(); }

    bool try_claim() { return header_.try_claim(); }
    // The claim, then dispose (1). False, with nothing done, when a reference was taken again.
    bool try_destroy();
    // The same for classes whose dispose takes no free flag (pooled objects): dispose (0).
    bool try_destroy_v0();

    // The object's weak-link cell, created on first use (count 1, the object's share); returned
    // without a count for the caller. Null when the pool could not supply one.
    weak_link* get_weak_link() { return weak_link::acquire(header_.link, header_.link_owner); }
    weak_link* weak_link_cell() const { return header_.link; }

    // The object whose link field a cell's target names.
    static ref_counted* from_link_field(weak_link** field) {
        return reinterpret_cast<ref_counted*>(reinterpret_cast<char*>(field) - link_field_offset);
    }

    ref_header& header() { return header_; }

  protected:
    ref_counted() = default;
    // A copy is a new object: its own count and no cell.
    ref_counted(const ref_counted&) : ref_counted() {}
    ref_counted& operator=(const ref_counted&) { return *this; }

  private:
    static const size_t link_field_offset;
    ref_header header_;
};

// The link field sits right behind the operation table pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
inline const size_t ref_counted::link_field_offset =
    offsetof(ref_counted, header_) + offsetof(ref_header, link);
#pragma GCC diagnostic pop

// A counted object that deletes itself when disposed of.
class ref_object : public ref_counted {
  public:
    void dispose(int) override { delete this; }
};

// For counted objects used by one thread only, whose holders count with plain arithmetic: when the
// count is 0 it is set to the dying marker with a plain store and the object disposed of (1).
bool refcounted_destroy_if_unused(ref_counted* obj);

// Releases a range of plainly counted pointers: each non-null object's count is decremented with
// plain arithmetic; at 0 refcounted_destroy_if_unused runs and the pointer is nulled when the object
// was destroyed. The next object's header is prefetched while one is released.
template <class T> void refcounted_release_range(T** ptrs, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (i + 1 < n && ptrs[i + 1]) __builtin_prefetch(&ptrs[i + 1]->header(), 1);
        T* p = ptrs[i];
        if (!p) continue;
        std::atomic<int32_t>& c = p->header().count;
        const int32_t now = c.load(std::memory_order_relaxed) - 1;
        c.store(now, std::memory_order_relaxed);
        if (now == 0 && refcounted_destroy_if_unused(p)) ptrs[i] = nullptr;
    }
}

// One strong reference to a counted object (null allowed). Not itself shared between threads: each
// thread holds its own ref_ptr, the counts they take are atomic.
template <class T> class ref_ptr {
  public:
    ref_ptr() = default;
    ref_ptr(std::nullptr_t) {}
    // Takes a reference; a dying object gives null.
    explicit ref_ptr(T* p) { p_ = take(p); }
    ref_ptr(const ref_ptr& o) { p_ = take(o.p_); }
    ref_ptr(ref_ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U> ref_ptr(const ref_ptr<U>& o) { p_ = take(o.get()); }
    ~ref_ptr() { reset(); }

    ref_ptr& operator=(const ref_ptr& o) {
        assign(o.p_);
        return *this;
    }
    ref_ptr& operator=(ref_ptr&& o) noexcept {
        if (this != &o) {
            T* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    ref_ptr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Holds an object whose reference the caller already took.
    static ref_ptr adopt(T* p) {
        ref_ptr r;
        r.p_ = p;
        return r;
    }

    // Adds a reference to the new object (a dying one gives null), then releases the old one.
    void assign(T* p) {
        T* n = take(p);
        T* old = p_;
        p_ = n;
        if (old) old->release();
    }

    // Releases the held object (try-destroy at zero) and nulls the pointer, whatever that answered.
    void reset() {
        T* old = p_;
        p_ = nullptr;
        if (old) old->release();
    }

    // n more counts on the held object for ref_ptrs made with adopt (a batch of copies).
    void share(uint32_t n) const {
        if (p_ && n) p_->add_refs(int32_t(n));
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    static T* take(T* p) { return (p && p->add_ref()) ? p : nullptr; }

    T* p_ = nullptr;
};

// The upgrade behind weak_ref::lock: a counted reference to the cell's object, or null. Under the
// cell's guard the target cannot be cleared, so the object's memory is valid while the count is
// read; the count is only raised while it is positive, so an object whose last reference is gone is
// never brought back.
ref_counted* weak_link_lock_counted(weak_link* cell);

template <class T> ref_ptr<T> weak_ref::lock() const {
    ref_counted* obj = cell_ ? weak_link_lock_counted(cell_) : nullptr;
    return ref_ptr<T>::adopt(static_cast<T*>(obj));
}
