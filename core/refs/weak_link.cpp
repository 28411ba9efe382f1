/*
 * Hands out, shares and recycles the cells through which weak references find their object.
 * acquire takes a cell from the pool under the record's owner lock and points it at the record's
 * link field; detach clears that target under the cell's guard and drops the record's share. The
 * release that brings a count to zero sends the cell back to the free list. The pool has a spin
 * lock of its own, which may be taken while an owner lock is held.
 */
#include "core/refs/weak_link.h"

#include <cstdlib>
#include <new>

#include "core/threading/spin_lock.h"

// ---- pool ----------------------------------------------------------------------------------------

bool weak_link_pool::add_page_locked() {
    void* page = container_alloc(page_bytes, 16);
    if (!page) return false;
    // The page is recorded before its cells are linked, so a failed push can free it while nothing
    // points into it.
    if (!pages_.push_back(page)) {
        container_free(page);
        return false;
    }
    weak_link* cells = static_cast<weak_link*>(page);
    for (uint32_t k = 0; k < cells_per_page; ++k) {
        weak_link* c = ::new (static_cast<void*>(cells + k)) weak_link;
        // Links the cells in address order: cell 0 names cell 1, and cell 511 ends the list with
        // null.
        c->target.store(k + 1 < cells_per_page ? cells + k + 1 : nullptr, std::memory_order_relaxed);
        c->count.store(0, std::memory_order_relaxed);
        c->guard.store(0, std::memory_order_relaxed);
    }
    // Overwrites the list head, so this may only run while the free list is empty, as in take.
    free_ = cells;
    return true;
}

weak_link* weak_link_pool::take() {
    spin_lock_take(lock_);
    if (!free_ && !add_page_locked()) {
        spin_lock_release(lock_);
        return nullptr;
    }
    weak_link* c = free_;
    // In a free cell the target is the next free cell, not a link field.
    free_ = static_cast<weak_link*>(c->target.load(std::memory_order_relaxed));
    ++cells_out_;
    spin_lock_release(lock_);
    return c;
}

void weak_link_pool::recycle(weak_link* cell) {
    spin_lock_take(lock_);
    cell->target.store(free_, std::memory_order_relaxed);
    free_ = cell;
    --cells_out_;
    spin_lock_release(lock_);
}

void weak_link_pool::destroy() {
    spin_lock_take(lock_);
    if (cells_out_ != 0) {
        spin_lock_release(lock_);
        return;
    }
    for (void*& page : pages_) {
        container_free(page);
        page = nullptr;
    }
    free_ = nullptr;
    spin_lock_release(lock_);
    pages_.reset();
}

uint32_t weak_link_pool::page_count() {
    spin_lock_take(lock_);
    const uint32_t n = pages_.size();
    spin_lock_release(lock_);
    return n;
}

uint32_t weak_link_pool::cells_out() {
    spin_lock_take(lock_);
    const uint32_t n = cells_out_;
    spin_lock_release(lock_);
    return n;
}

namespace {

alignas(weak_link_pool) unsigned char g_pool_storage[sizeof(weak_link_pool)];

void destroy_global_pool() {
    reinterpret_cast<weak_link_pool*>(g_pool_storage)->destroy();
}

} // namespace

weak_link_pool& weak_link_pool::global() {
    // Built on first use and never destructed, so cells released by objects that outlive the exit
    // handlers still land in a valid pool; the pages are given back at exit when no cell is out.
    static weak_link_pool* const pool = [] {
        weak_link_pool* p = ::new (static_cast<void*>(g_pool_storage)) weak_link_pool();
        std::atexit(destroy_global_pool);
        return p;
    }();
    return *pool;
}

// ---- cells ---------------------------------------------------------------------------------------

void weak_link::release(weak_link* cell) {
    if (cell->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    int32_t expected = 0;
    if (cell->count.compare_exchange_strong(expected, ref_dying, std::memory_order_acq_rel)) recycle(cell);
}

void weak_link::recycle(weak_link* cell) {
    weak_link_pool::global().recycle(cell);
}

weak_link* weak_link::acquire(weak_link*& link_field, std::atomic<uint32_t>& owner) {
    const bool taken = owner_lock_take(owner);
    weak_link* cell = link_field;
    if (!cell && (cell = weak_link_pool::global().take())) {
        cell->count.store(1, std::memory_order_relaxed);
        cell->target.store(&link_field, std::memory_order_release);
        link_field = cell;
    }
    owner_lock_release(owner, taken);
    return cell;
}

void weak_link::detach(weak_link*& link_field, std::atomic<uint32_t>& owner) {
    const bool taken = owner_lock_take(owner);
    if (weak_link* cell = link_field) {
        // Taking the guard waits for an upgrade in progress, which may still be reading the
        // object's count; later upgrades find null.
        spin_lock_take(cell->guard);
        cell->target.store(nullptr, std::memory_order_release);
        spin_lock_release(cell->guard);
        link_field = nullptr;
        release(cell);
    }
    owner_lock_release(owner, taken);
}

// ---- weak_ref ranges -----------------------------------------------------------------------------

weak_ref* unique_weak_refs(weak_ref* first, weak_ref* last) {
    if (first == last) return last;
    weak_ref* k = first;
    while (k + 1 != last && k[0].cell() != k[1].cell())
        ++k;
    if (k + 1 == last) return last;
    // For cells A A B B C the first loop stops at index 0, and this one leaves A B C in front and
    // returns index 3; the tail still holds B and C.
    for (weak_ref* x = k + 2; x != last; ++x) {
        if (x->cell() == k->cell()) continue;
        ++k;
        if (k->cell() != x->cell()) k->assign(x->cell());
    }
    return k + 1;
}
