/*
 * Small entity helpers, two of them built on state shared between threads. Navigation changes
 * collect in one queue under a spin lock until take() swaps the whole batch out;
 * release_collision_context feeds that queue through the process-wide instance. Sound parameter
 * cells circulate through a free list under the pool's own lock, and a new page is added when the
 * list runs dry.
 */
#include "game/entity/entity_utilities.h"

#include "core/containers/element_alloc.h"
#include "game/entity/uobject/uobject.h"

// pos must be below the size, so the list cannot be empty. Erasing 0 from a, b, c leaves c, b:
// order is not kept.
uint32_t erase_child(u_vector<weak_ref>& children, uint32_t pos) {
    const uint32_t last = uint32_t(children.size()) - 1u;
    if (pos != last) children[pos] = children[last];
    children.pop_back();
    return pos;
}

uobject* forward_to_linked_entity(const weak_ref& link, void* a, void* b) {
    uobject* e = link.get<uobject>();
    return e ? e->view_query(a, b) : nullptr;
}

navigation_manager* navigation_manager::instance = nullptr;

bool navigation_manager::queue_change(const change& c) {
    lock_guard<spin_lock> g(lock_);
    return queue_.push_back(c) != nullptr;
}

uint32_t navigation_manager::queued() const {
    lock_guard<spin_lock> g(lock_);
    return uint32_t(queue_.size());
}

void navigation_manager::take(u_vector<change>& out) {
    lock_guard<spin_lock> g(lock_);
    // What out held before lands in queue_ and is cleared there, so the caller receives queued
    // changes only.
    out.swap(queue_);
    queue_.clear();
}

void release_collision_context(nav_collision_context*& owner) {
    nav_collision_context* x = owner;
    if (!x) return;
    if (navigation_manager* m = navigation_manager::instance) {
        const uint32_t n = x->member_count();
        for (uint32_t i = 0; i < n; ++i)
            m->queue_change({x->member(i), nullptr, nullptr});
        m->queue_change({nullptr, x, nullptr});
    }
    owner = nullptr;
}

void* sound_params_pool::take() {
    lock_guard<spin_lock> g(lock_);
    if (!free_) add_page();
    void* cell = free_;
    // A free cell's first bytes hold the pointer to the next free cell.
    if (cell) free_ = *static_cast<void**>(cell);
    return cell;
}

void sound_params_pool::give_back(void* cell) {
    if (!cell) return;
    lock_guard<spin_lock> g(lock_);
    *static_cast<void**>(cell) = free_;
    free_ = cell;
}

void sound_params_pool::add_page() {
    char* page = static_cast<char*>(container_alloc(page_bytes, 16));
    if (!page) return;
    if (!blocks_.add(page)) {
        container_free(page);
        return;
    }
    // Links the 256 cells in address order; the last, at offset 16320, ends the list.
    for (uint32_t i = 0; i < cells_per_page; ++i)
        *reinterpret_cast<void**>(page + i * cell_bytes) =
            i + 1 < cells_per_page ? page + (i + 1) * cell_bytes : nullptr;
    free_ = page;
}

void sound_params_pool::clear() {
    lock_guard<spin_lock> g(lock_);
    free_ = nullptr;
    blocks_.clear();
}
