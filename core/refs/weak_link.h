// Weak links: the shared cell behind every weak reference to one object.
//
// An object that is asked for a weak link takes a 16-byte cell from the process-wide pool and keeps
// it in its link field; the cell's target points back at that field and its count is the number of
// `weak_ref` holders plus one for the living object. When the object dies its destructor clears the
// target (`weak_link::detach`), so every `weak_ref` reads empty from then on; the cell itself lives
// until its last holder lets go, and the release that reaches zero claims it (compare-and-swap of
// the count from 0 to 0xBFFFFFFD) and pushes it on the pool's free list. A cell taken from the list
// gets its count and target set afresh, so the marker never survives into reuse.
//
// Cells come from 8192-byte pages of 512 cells under a spin lock and are never given back one by
// one. Counts change only with atomic read-modify-write operations, from any thread.
//
// Any record can be a weak-link target: it needs a link field (weak_link*) followed by a 32-bit
// owner lock, a `get_weak_link()` that calls `weak_link::acquire` with them, and a static
// `from_link_field(weak_link**)` that finds the record from its field.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"

// Written into a count (strong or cell) once its object or cell has been claimed for destruction.
constexpr int32_t ref_dying = int32_t(0xBFFFFFFDu);

struct weak_link {
    // The link field of the living object (a weak_link**); null once it died. While the cell is
    // free it holds the next free cell.
    std::atomic<void*> target;
    // weak_ref holders plus one for the living object; ref_dying once claimed for recycling.
    std::atomic<int32_t> count;
    // Spin word held while a strong reference is taken through the cell or the target is cleared,
    // so an upgrade never touches an object whose memory is being given back.
    std::atomic<int32_t> guard;

    // The owning record's link field, or null.
    weak_link** target_field() const {
        return static_cast<weak_link**>(target.load(std::memory_order_acquire));
    }

    // Drops one count; the release that reaches zero claims the cell and recycles it.
    static void release(weak_link* cell);
    // Pushes a claimed cell on the pool's free list.
    static void recycle(weak_link* cell);

    // The body of get_weak_link for a record with this link field and owner lock: creates the cell
    // on first use (count 1, the record's own share). Returns it without a count for the caller;
    // null when the pool could not supply a cell. The caller keeps the record alive meanwhile.
    static weak_link* acquire(weak_link*& link_field, std::atomic<uint32_t>& owner);
    // Called when the record dies: clears the target, drops the record's own share and empties the
    // link field, all under the owner lock.
    static void detach(weak_link*& link_field, std::atomic<uint32_t>& owner);
};
static_assert(sizeof(weak_link) == 16, "a page holds 512 cells");

// The spin-locked pool of cells. One process-wide instance (global()); tests may build their own.
class weak_link_pool {
  public:
    static constexpr uint32_t page_bytes = 8192;
    static constexpr uint32_t cells_per_page = page_bytes / sizeof(weak_link);

    weak_link_pool() = default;
    ~weak_link_pool() { destroy(); }
    weak_link_pool(const weak_link_pool&) = delete;
    weak_link_pool& operator=(const weak_link_pool&) = delete;

    // A free cell (target and count for the caller to set), adding a page when the list is empty.
    // Null when no page could be had.
    weak_link* take();
    void recycle(weak_link* cell);

    // Frees every page and returns the page list to its inline slots. Cells still handed out keep
    // their pages alive (a holder released later would otherwise write into freed memory); the
    // process-wide pool runs this at exit.
    void destroy();

    uint32_t page_count();
    uint32_t cells_out(); // handed out and not yet recycled

    static weak_link_pool& global();

  private:
    bool add_page_locked();

    std::atomic<int32_t> lock_{0};
    weak_link* free_ = nullptr;
    u_small_vector<void*, 16> pages_;
    uint32_t cells_out_ = 0;
};

class ref_counted;
template <class T> class ref_ptr;

// One counted reference to a weak_link cell (null allowed).
class weak_ref {
  public:
    weak_ref() = default;
    weak_ref(const weak_ref& o) : cell_(o.cell_) { add(cell_); }
    weak_ref(weak_ref&& o) noexcept : cell_(o.cell_) { o.cell_ = nullptr; }
    weak_ref& operator=(const weak_ref& o) {
        assign(o.cell_);
        return *this;
    }
    weak_ref& operator=(weak_ref&& o) noexcept {
        weak_link* old = cell_;
        cell_ = o.cell_;
        o.cell_ = nullptr;
        if (old) weak_link::release(old);
        return *this;
    }
    ~weak_ref() {
        if (cell_) weak_link::release(cell_);
    }

    // Takes a count of the new cell, holds it, releases the old one.
    void assign(weak_link* cell) {
        add(cell);
        weak_link* old = cell_;
        cell_ = cell;
        if (old) weak_link::release(old);
    }

    // Holds a cell whose count the caller already took (the entity manager hands them out so).
    static weak_ref adopt(weak_link* cell) {
        weak_ref r;
        r.cell_ = cell;
        return r;
    }

    // The object's cell (created when it has none; none for null) becomes this reference's cell.
    template <class T> void set_object(T* obj) {
        weak_link* cell = obj ? obj->get_weak_link() : nullptr;
        if (cell != cell_) assign(cell);
    }

    void reset() {
        weak_link* old = cell_;
        cell_ = nullptr;
        if (old) weak_link::release(old);
    }

    // n more counts on the cell for references made with adopt (a batch of copies).
    void share(uint32_t n) const {
        if (cell_ && n) cell_->count.fetch_add(int32_t(n), std::memory_order_relaxed);
    }

    weak_link* cell() const { return cell_; }
    weak_link** target() const { return cell_ ? cell_->target_field() : nullptr; }

    // The object named by the cell (null for an empty or dead reference). A plain pointer: use it at
    // once, or take a strong reference (lock) to keep it.
    template <class T = ref_counted> T* get() const {
        weak_link** f = target();
        return f ? static_cast<T*>(T::from_link_field(f)) : nullptr;
    }

    // A strong reference to the counted object, null when it is dead or dying. Safe against the
    // object dying on another thread at the same moment (defined with ref_ptr in ref_counted.h).
    template <class T = ref_counted> ref_ptr<T> lock() const;

    bool is_alive() const { return target() != nullptr; }
    bool empty() const { return !is_alive(); }

    // Sorted vectors and shell_sort order weak references by the address of their cell.
    uint64_t sort_key() const { return uint64_t(reinterpret_cast<uintptr_t>(cell_)); }

  private:
    static void add(weak_link* cell) {
        if (cell) cell->count.fetch_add(1, std::memory_order_relaxed);
    }

    weak_link* cell_ = nullptr;
};

// Removes from [first, last) every weak_ref that names the same cell as the element kept before it
// (neighbours only); returns the new end. The elements from the new end to last still hold their
// references: the caller releases them and shortens the vector. After shell_sort by cell address
// each cell is left once.
weak_ref* unique_weak_refs(weak_ref* first, weak_ref* last);
