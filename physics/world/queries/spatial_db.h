// uSpatialDB: the process-wide index of everything that occupies space, a loose octree over the
// cube from -2048 to 2048 on every axis. Objects register a bounding sphere through the
// spatial_proxy they embed.
//
// Inserting an object that is not in the tree happens at once under the write lock. Removals and
// re-insertions after a move are queued (a short spin lock, from any thread) and carried out by the
// next flush, so movement can be reported from every worker while the tree changes only in
// batches: the secondary thread flushes once a frame, and a queue that reaches 32 entries is
// flushed by the request that finds it full.
//
// Threads: insert, queue_remove, queue_move and flush from any thread. Lock order: the queue lock
// before the write lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/vec_types.h"
#include "core/threading/rw_lock.h"
#include "core/threading/spin_lock.h"

struct frustum;

class uSpatialDB;
class spatial_proxy;
class ray_entity;

// One octree cell; its centre and half-size follow from the path from the root.
struct spatial_node {
    spatial_node* parent = nullptr;
    spatial_node* children[8] = {};
    u_small_vector<spatial_proxy*, 5> objects;
};

// What every registered object embeds. The owner writes centre and radius itself before it calls
// insert or update_if_moved.
class spatial_proxy {
  public:
    spatial_proxy();
    // Queues the removal and flushes, so no node ever lists a destroyed proxy.
    virtual ~spatial_proxy();
    spatial_proxy(const spatial_proxy&) = delete;
    spatial_proxy& operator=(const spatial_proxy&) = delete;

    // Into the tree when not in it; the sector is unknown again.
    virtual void insert();
    // Queued; the proxy stays listed for `delay` more flushes.
    virtual void remove(uint8_t delay);
    // Queues a move when the sphere left the loose bounds of its cell.
    virtual void update_if_moved();
    void get_bounds(float (&out)[4]) const;
    // Listed in a node, or waiting for a queued removal or move to take it out of one.
    bool registered() const { return node != nullptr || previous_node != nullptr; }

    // A counted reference that keeps the owner alive while a query hands it to callbacks outside
    // the read lock: 1 held (query_drop follows), 0 handed out as it is, -1 dying and left out.
    virtual int32_t query_hold() { return 0; }
    virtual void query_drop() {}
    // The entity the ray queries test for this proxy; none by default.
    virtual ray_entity* ray_target() { return nullptr; }

    uSpatialDB* owner;
    // Written by the flush on whichever thread runs it, read by the owner: atomic, and the stored
    // cell under the bounds lock.
    std::atomic<spatial_node*> node{nullptr};
    std::atomic<spatial_node*> previous_node{nullptr};
    spin_lock bounds_lock;
    // Object-kind bits the queries match; entities keep their spatial flags here.
    std::atomic<uint16_t> flags{0};
    uint16_t sector = 0xFFFF;
    // The frame of the next occlusion test of the renderer's camera view.
    uint32_t next_occlusion_test = 0;
    vec3f centre{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    vec3f stored_centre{0.0f, 0.0f, 0.0f};
    float stored_size = 0.0f;
};

// Cells come from 16 KB blocks cut into 128 nodes; blocks go back only with the database.
class spatial_node_pool {
  public:
    static constexpr uint32_t block_bytes = 16384;
    static constexpr uint32_t nodes_per_block = 128;

    spatial_node_pool() = default;
    ~spatial_node_pool() { free_blocks(); }
    spatial_node_pool(const spatial_node_pool&) = delete;
    spatial_node_pool& operator=(const spatial_node_pool&) = delete;

    // A cleared node, or null when no block can be had.
    spatial_node* take();
    void give(spatial_node* n);
    void free_blocks();
    uint32_t block_count() const { return blocks_.size(); }
    // Blocks beyond this many are refused, as an exhausted heap would.
    void set_block_limit(uint32_t n) { limit_ = n; }

  private:
    union slot {
        slot* next;
        alignas(spatial_node) unsigned char bytes[sizeof(spatial_node)];
    };
    static_assert(sizeof(slot) * nodes_per_block <= block_bytes, "a node outgrew its block share");

    spin_lock lock_;
    slot* free_ = nullptr;
    u_small_vector<void*, 16> blocks_;
    uint32_t limit_ = 0xFFFFFFFFu;
};

// What a frustum query hands its callback: the first count entries.
struct spatial_batch {
    static constexpr uint32_t capacity = 128;
    spatial_proxy* entries[capacity];
    uint16_t count = 0;
    uint32_t total = 0; // handed to the callback so far
};

// The ray and box queries call fn(user, proxy); the immediate ray query stops on true.
struct spatial_callback {
    void* user = nullptr;
    bool (*fn)(void* user, spatial_proxy* p) = nullptr;
};
// The frustum query calls fn(user, batch, count) once per batch.
struct spatial_batch_callback {
    void* user = nullptr;
    void (*fn)(void* user, spatial_batch& batch, uint32_t count) = nullptr;
};

// Query flags.
enum : uint32_t {
    spatial_ray_immediate = 0x2, // with 0x4 as well the ray query does nothing
    spatial_ray_disabled = 0x4,
    spatial_box_disabled = 0x2,
    spatial_frustum_per_object = 0x8,
};

class uSpatialDB {
  public:
    static constexpr float root_half_size = 2048.0f;
    static constexpr uint32_t queue_capacity = 128;
    static constexpr uint32_t queue_flush_at = 32;

    uSpatialDB();
    virtual ~uSpatialDB();
    uSpatialDB(const uSpatialDB&) = delete;
    uSpatialDB& operator=(const uSpatialDB&) = delete;

    // Flushes the queue (a pending deferred removal of this proxy is carried out at once), then
    // places the proxy under the write lock.
    virtual void insert(spatial_proxy* p);
    virtual void queue_remove(spatial_proxy* p, uint8_t delay);
    virtual void queue_move(spatial_proxy* p);
    // Carries out the queued entries in order; deferred removals count one flush down.
    virtual void flush();
    // End of every game update.
    virtual void update() { flush(); }

    // For callers that walk the tree themselves between lock_read and unlock.
    virtual void get_root(spatial_node*& node, vec3f& centre, float& half_size) const;
    virtual void lock_read() { access_.lock_read(); }
    // 0, or -1 when the lock was not held.
    virtual int32_t unlock() { return access_.unlock(); }

    // Objects whose sphere touches the segment and whose flags hold every mask bit. Flags 0x2:
    // immediate, the callback's true ends the query (and answers true); else batched, answering
    // false. Origin and direction are four floats each; the direction is of unit length.
    virtual bool ray_query(const spatial_callback& cb, uint32_t flags, uint32_t mask, const float* origin,
                           const float* direction, float max_distance);
    // Objects whose box overlaps the query box and whose flags hold every mask bit; always false.
    virtual bool box_query(const spatial_callback& cb, uint32_t flags, uint32_t mask, const vec3f& centre,
                           const vec3f& half_extents);
    // Objects of the cells the frustum crosses, in batches; with flags 0x8 only those with any mask
    // bit whose sphere the frustum accepts (and, with a view point, big and near enough). The
    // frustum needs select_test. Answers how many were handed out.
    virtual uint32_t frustum_query(const spatial_batch_callback& cb, uint32_t flags, uint32_t mask,
                                   const frustum& f, const vec3f* view_point, float min_ratio,
                                   float max_distance);

    const rw_lock& access() const { return access_; }
    spatial_node_pool& pool() { return pool_; }

    // Registrations: inserted proxies whose removal was not asked for yet.
    uint32_t node_count() const { return registered_.load(std::memory_order_relaxed); }
    // Proxies listed in the tree's nodes (queued removals still count until their flush).
    uint32_t listed_count() const { return listed_.load(std::memory_order_relaxed); }
    uint32_t queued() const { return queue_count_.load(std::memory_order_relaxed); }
    // Cells other than the root.
    uint32_t cell_count() const { return cells_.load(std::memory_order_relaxed); }

  private:
    friend class spatial_proxy;
    struct queue_entry {
        int32_t code; // 1 move, 0 remove, -d remove after d more flushes
        spatial_proxy* proxy;
        // The sphere when the move was asked for: the owner goes on writing its own meanwhile.
        vec4f sphere;
    };
    void append(int32_t code, spatial_proxy* p, const vec4f& sphere);
    // A dying proxy: its queued entries are carried out now, deferred or not.
    void release(spatial_proxy* p);
    void flush_locked(spatial_proxy* inserting);
    void place(spatial_proxy* p, const vec4f& sphere);
    void take_out(spatial_node* n, spatial_proxy* p);
    void prune(spatial_node* n);
    void free_tree(spatial_node* n);

    rw_lock access_{"uSpatialDB::access"};
    spatial_node_pool pool_;
    spatial_node* root_;
    spin_lock queue_lock_;
    queue_entry queue_[queue_capacity];
    std::atomic<uint16_t> queue_count_{0};
    std::atomic<uint32_t> listed_{0};
    std::atomic<uint32_t> registered_{0};
    std::atomic<uint32_t> cells_{0};
};

extern uSpatialDB* g_spatial_db;

uSpatialDB* spatial_db_create();
void spatial_db_destroy();
