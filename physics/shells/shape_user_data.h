// shape_user_data: what a shape that belongs to nothing richer carries as its user data: the shape,
// the owner's weak link and the 16-bit id (a bone) the shape's creator left in its user data.
//
// They are many and short-lived, so they come from a pool: blocks of 512 cells from the global
// heap, a free list (last given back, first taken) under a spin lock. Construction and destruction
// run outside the lock. Any thread may take and give back.
//
// Each thread keeps up to `thread_cells` cells it gave back to one pool, taken again first and
// without the lock (as the global heap's own thread caches do). A thread's cache serves one pool at
// a time, named by a number no other pool ever gets, so the cells of a pool that is gone are never
// handed out; a thread that still holds another pool's cells goes through the lock. Cells left in
// the cache of a thread that ends come back only with their blocks.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"

namespace px {
class shape;
}

class shape_user_data {
  public:
    // Keeps the id the shape carried, becomes the shape's user data and puts the shape into its
    // collision group: 0 for triangle meshes, 1 for every other geometry.
    void bind(px::shape& s);
    // Names the shape and its bone without becoming its user data (the world reads a shape's user
    // data as its own body record).
    void keep(px::shape& s, uint16_t bone) {
        shape_ = &s;
        bone_ = bone;
    }
    px::shape* shape() const { return shape_; }
    uint16_t bone() const { return bone_; }
    const weak_ref& owner() const { return owner_; }
    void set_owner(const weak_ref& o) { owner_ = o; }

  private:
    weak_ref owner_;
    px::shape* shape_ = nullptr;
    uint16_t bone_ = 0xFFFF;
};

class shape_user_data_pool {
  public:
    static constexpr uint32_t cells_per_block = 512;
    static constexpr uint32_t thread_cells = 32;

    shape_user_data_pool();
    // Every block goes back to the heap; objects still out must not be used afterwards.
    ~shape_user_data_pool();
    shape_user_data_pool(const shape_user_data_pool&) = delete;
    shape_user_data_pool& operator=(const shape_user_data_pool&) = delete;

    // A new object; null only when the heap is out of memory.
    shape_user_data* take();
    // Destroys the object, keeps its cell and clears the pointer; null does nothing.
    void give_back(shape_user_data*& object);
    uint32_t block_count();

  private:
    union cell {
        cell* next;
        alignas(shape_user_data) unsigned char bytes[sizeof(shape_user_data)];
    };

    cell* take_shared();

    uint64_t id_;
    spin_lock lock_;
    cell* free_ = nullptr;
    u_vector<cell*> blocks_;
};
