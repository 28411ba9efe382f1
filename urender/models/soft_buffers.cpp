/*
 * Keeps one list of entries per kind and size class, and names an entry by its index, which holds
 * because lists only grow until a reset. A request that finds nothing leaves just its class number
 * behind; create_pending later adds a free entry, which goes to whichever request comes first.
 */
#include "urender/models/soft_buffers.h"

#include <new>

#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"

soft_buffer_manager::~soft_buffer_manager() {
    reset();
    for (kind_state& k : kinds_) {
        for (u_vector<entry>* c : k.classes)
            delete c;
        k.classes.free();
    }
}

uint16_t soft_buffer_manager::size_class(uint32_t bytes) {
    uint16_t i = 0;
    // For 100 bytes the sizes 2, 4 and so on up to 64 are too small, and 128 = 2 << 6 answers
    // class 6.
    while (i < 31 && (uint64_t(2) << i) < bytes)
        ++i;
    return i;
}

soft_buffer_ref soft_buffer_manager::request(soft_kind kind, uint32_t bytes) {
    lock_guard<spin_lock> g(lock_);
    kind_state& k = kinds_[kind];
    const uint16_t cls = size_class(bytes);
    soft_buffer_ref out;
    out.size_class = cls;
    out.generation = generation_;
    // Lists are added up to the wanted class, so that a class number is also its index. If memory
    // runs out, nothing is queued.
    while (k.classes.size() <= cls) {
        u_vector<entry>* list = new (std::nothrow) u_vector<entry>;
        if (!list || !k.classes.push_back(list)) {
            delete list;
            return out;
        }
    }
    u_vector<entry>& list = *k.classes[cls];
    for (uint32_t i = 0; i < list.size(); ++i) {
        entry& e = list[i];
        // A class whose only free buffer was the last one released counts as having none, and a
        // further one is queued.
        if (e.free && e.buffer != k.last_released) {
            e.free = 0;
            out.buffer = e.buffer;
            out.index = uint16_t(i);
            return out;
        }
    }
    k.pending.push_back(cls);
    debug_msg("soft buffer request: vb - %s, pol idx - %d, cur_size - %d",
              kind == soft_vertices ? "true" : "false", int(cls), int(list.size()));
    return out;
}

soft_buffer_manager::entry* soft_buffer_manager::entry_of(soft_kind kind, const soft_buffer_ref& r) {
    kind_state& k = kinds_[kind];
    // The reset count is compared because a new buffer could have an old one's address. A freed
    // entry gives null too, so a second release does nothing.
    if (!r.buffer || r.generation != generation_ || r.size_class >= k.classes.size() ||
        r.index >= k.classes[r.size_class]->size())
        return nullptr;
    entry& e = (*k.classes[r.size_class])[r.index];
    return e.buffer == r.buffer && !e.free ? &e : nullptr;
}

void soft_buffer_manager::release(soft_kind kind, const soft_buffer_ref& r) {
    if (!r.buffer) return;
    lock_guard<spin_lock> g(lock_);
    entry* e = entry_of(kind, r);
    if (!e) return;
    e->free = 1;
    kinds_[kind].last_released = r.buffer;
}

bool soft_buffer_manager::in_use(soft_kind kind, const soft_buffer_ref& r) {
    lock_guard<spin_lock> g(lock_);
    return entry_of(kind, r) != nullptr;
}

void soft_buffer_manager::create_pending(soft_kind kind) {
    lock_guard<spin_lock> g(lock_);
    kind_state& k = kinds_[kind];
    for (uint16_t cls : k.pending) {
        if (cls >= k.classes.size()) continue;
        plat::gpu::buffer* b = device_ ? device_->create(kind, uint32_t(2) << cls) : nullptr;
        if (!b) continue;
        // The entry starts out free. If the list can't grow, the buffer goes straight back to the
        // device.
        if (!k.classes[cls]->push_back(entry{b, 1})) device_->release(b);
    }
    k.pending.clear();
}

void soft_buffer_manager::reset() {
    lock_guard<spin_lock> g(lock_);
    ++generation_;
    for (kind_state& k : kinds_) {
        k.last_released = nullptr;
        for (u_vector<entry>* c : k.classes) {
            for (entry& e : *c)
                if (device_ && e.buffer) device_->release(e.buffer);
            c->clear();
        }
        k.pending.clear();
    }
}

uint32_t soft_buffer_manager::buffer_count(soft_kind kind, uint16_t cls) const {
    const kind_state& k = kinds_[kind];
    return cls < k.classes.size() ? k.classes[cls]->size() : 0;
}
