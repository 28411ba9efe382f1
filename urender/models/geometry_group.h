// Shared geometry: every static and skinned part's vertices and indices live in one vertex and
// one index buffer; a geometry_group names one range of them. New ranges go at the end; ranges
// nobody uses any more are squeezed out by a compaction that moves the later ones down.
#pragma once

#include "core/threading/spin_lock.h"

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class shared_geometry;

class geometry_group : public ref_counted {
  public:
    // The last reference: a range in the buffers waits for the next compaction, any other record
    // goes at once.
    void dispose(int flags) override;

    uint32_t index_run() const { return (triangle_count + alt_triangle_count) * 3; }

    str_shared name; // the load name of the part that made it; empty for level references
    uint32_t vertex_offset = 0;
    uint32_t vertex_count = 0;
    uint32_t index_offset = 0;
    uint32_t triangle_count = 0;
    uint16_t alt_triangle_count = 0;
    uint16_t vertex_format = 0;
    shared_geometry* owner = nullptr;
    bool placed = false; // in the owner's list
};

// What the buffers are kept in: the device's staged buffers, whose locks hold "rbackend".
class geometry_storage {
  public:
    virtual ~geometry_storage() = default;
    // The whole staging copy of the buffer; null when it cannot be locked.
    virtual uint8_t* lock_vertices() = 0;
    virtual uint8_t* lock_indices() = 0;
    // Copies the written byte range to the device (a count of 0: the whole buffer) and unlocks.
    virtual void unlock_vertices(uint32_t offset, uint32_t bytes) = 0;
    virtual void unlock_indices(uint32_t offset, uint32_t bytes) = 0;
    virtual uint64_t now_ms() = 0;
    // Lets the backend run: leaves both locks' holds, sleeps 1 ms, takes them again.
    virtual void pause() = 0;
};

class shared_geometry {
  public:
    static constexpr uint32_t default_vertices = 2874400; // 91,980,800 bytes of 32-byte vertices
    static constexpr uint32_t default_indices = 10695168; // 21,390,336 bytes of u16 indices
    static constexpr uint32_t vertex_bytes = 32;

    explicit shared_geometry(geometry_storage* storage, uint32_t max_vertices = default_vertices,
                             uint32_t max_indices = default_indices);
    ~shared_geometry();
    shared_geometry(const shared_geometry&) = delete;
    shared_geometry& operator=(const shared_geometry&) = delete;

    // A group covering all room at the end (compacting first when groups died); the caller sets
    // the real counts, writes its data and appends it. Null without memory.
    ref_ptr<geometry_group> alloc_group(const str_shared& name);
    // Appends an allocated group whose counts fit the room it was given; false (nothing added,
    // a line logged) otherwise.
    bool append(geometry_group* g);
    // The newest group of the name, or null.
    ref_ptr<geometry_group> find_group(const str_shared& name) const;
    // Copies the group's vertices (count x 32 bytes) or index run (u16 each) into the buffers.
    bool write_vertices(const geometry_group& g, const void* data);
    bool write_indices(const geometry_group& g, const void* data);
    // A record outside the buffers (its offsets point into the level block).
    ref_ptr<geometry_group> new_level_reference();
    // The group holding the level's own geometry; its moves are passed on to the level references.
    void set_level_block(geometry_group* g) { level_block_ = g; }
    geometry_group* level_block() const { return level_block_; }
    geometry_storage* storage() const { return storage_; }
    uint32_t max_vertices() const { return max_vertices_; }
    uint32_t max_indices() const { return max_indices_; }
    // The level's references that follow the level block when a compaction moves it.
    u_vector<ref_ptr<geometry_group>> level_references;

    void compact();
    void release_group(geometry_group* g);
    // Held by loaders that allocate, write and append a range from any thread.
    spin_lock& append_lock() { return append_lock_; }

    uint32_t group_count() const { return groups_.size(); }
    geometry_group* group(uint32_t i) const { return i < groups_.size() ? groups_[i] : nullptr; }
    uint32_t dead_count() const { return dead_; }

  private:
    spin_lock append_lock_;
    uint32_t used_vertices() const;
    uint32_t used_indices() const;

    geometry_storage* storage_;
    const uint32_t max_vertices_;
    const uint32_t max_indices_;
    u_vector<geometry_group*> groups_; // in buffer order; each holds no reference
    uint32_t dead_ = 0;
    geometry_group* level_block_ = nullptr;
};
