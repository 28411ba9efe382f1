#include "physics/shells/shape_user_data.h"

#include <new>

#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "platform/physics_sdk/px_sdk.h"

void shape_user_data::bind(px::shape& s) {
    bone_ = uint16_t(reinterpret_cast<uintptr_t>(s.user_data) & 0xFFFF);
    s.user_data = this;
    shape_ = &s;
    const uint32_t group = s.get_geometry_type() == px::geometry_type::triangle_mesh ? 0u : 1u;
    px::filter_data d = s.simulation_filter();
    d.word0 = (d.word0 & ~0x1Fu) | group;
    d.word2 = 0xFFFFFFFFu;
    s.set_simulation_filter(d);
    s.set_query_filter(d);
}

shape_user_data_pool::~shape_user_data_pool() {
    for (cell* b : blocks_)
        mem_free(b);
    blocks_.free();
    free_ = nullptr;
}

shape_user_data* shape_user_data_pool::take() {
    cell* c = nullptr;
    {
        lock_guard<spin_lock> g(lock_);
        if (!free_) {
            cell* block =
                static_cast<cell*>(mem_alloc_aligned(sizeof(cell) * cells_per_block, alignof(cell)));
            if (!block) return nullptr;
            if (!blocks_.push_back(block)) {
                mem_free(block);
                return nullptr;
            }
            // In address order, the last cell ending the list.
            for (uint32_t i = 0; i + 1 < cells_per_block; ++i)
                block[i].next = &block[i + 1];
            block[cells_per_block - 1].next = nullptr;
            free_ = block;
        }
        c = free_;
        free_ = c->next;
    }
    return new (c->bytes) shape_user_data();
}

void shape_user_data_pool::give_back(shape_user_data*& object) {
    shape_user_data* o = object;
    if (!o) return;
    object = nullptr;
    o->~shape_user_data();
    cell* c = reinterpret_cast<cell*>(o);
    lock_guard<spin_lock> g(lock_);
    c->next = free_;
    free_ = c;
}

uint32_t shape_user_data_pool::block_count() {
    lock_guard<spin_lock> g(lock_);
    return blocks_.size();
}
