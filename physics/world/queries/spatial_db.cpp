#include "physics/world/queries/spatial_db.h"

#include <cmath>
#include <mutex>
#include <new>

#include "core/memory/global_heap.h"

uSpatialDB* g_spatial_db = nullptr;

namespace {

// Cells stop splitting at this half-size: nine levels below the root.
constexpr float smallest_half_size = 4.0f;

bool fits_root(const vec4f& s) {
    const float room = uSpatialDB::root_half_size - s.w;
    return std::fabs(s.x) <= room && std::fabs(s.y) <= room && std::fabs(s.z) <= room;
}

vec4f sphere_of(const spatial_proxy& p) {
    return {p.centre.x, p.centre.y, p.centre.z, p.radius};
}

} // namespace

// ---- spatial_proxy ------------------------------------------------------------------------------

spatial_proxy::spatial_proxy() : owner(g_spatial_db) {}

spatial_proxy::~spatial_proxy() {
    if (!owner) return;
    if (node) owner->queue_remove(this, 0);
    // Flushed even for a proxy never inserted: whatever its owner queued goes with it.
    owner->release(this);
}

void spatial_proxy::insert() {
    if (!owner) owner = g_spatial_db;
    if (!owner || node) return;
    owner->insert(this);
    sector = 0xFFFF;
}

void spatial_proxy::remove(uint8_t delay) {
    if (owner && node) owner->queue_remove(this, delay);
}

void spatial_proxy::update_if_moved() {
    if (!owner || !node) return;
    vec3f at;
    float size;
    {
        lock_guard<spin_lock> g(bounds_lock);
        at = stored_centre;
        size = stored_size;
    }
    const float room = size - radius;
    if (std::fabs(centre.x - at.x) <= room && std::fabs(centre.y - at.y) <= room &&
        std::fabs(centre.z - at.z) <= room)
        return;
    owner->queue_move(this);
}

void spatial_proxy::get_bounds(float (&out)[4]) const {
    out[0] = centre.x;
    out[1] = centre.y;
    out[2] = centre.z;
    out[3] = radius;
}

// ---- uSpatialDB ---------------------------------------------------------------------------------

// ---- spatial_node_pool ---------------------------------------------------------------------------

spatial_node* spatial_node_pool::take() {
    lock_guard<spin_lock> g(lock_);
    if (!free_) {
        if (blocks_.size() >= limit_) return nullptr;
        void* block = mem_alloc(block_bytes, "spatial_nodes");
        if (!block) return nullptr;
        if (!blocks_.push_back(block)) {
            mem_free(block);
            return nullptr;
        }
        slot* s = static_cast<slot*>(block);
        for (uint32_t i = 0; i < nodes_per_block; ++i) {
            s[i].next = free_;
            free_ = &s[i];
        }
    }
    slot* s = free_;
    free_ = s->next;
    return new (s->bytes) spatial_node;
}

void spatial_node_pool::give(spatial_node* n) {
    n->~spatial_node(); // the object list returns to its inline slots
    slot* s = reinterpret_cast<slot*>(n);
    lock_guard<spin_lock> g(lock_);
    s->next = free_;
    free_ = s;
}

void spatial_node_pool::free_blocks() {
    lock_guard<spin_lock> g(lock_);
    for (void* b : blocks_)
        mem_free(b);
    blocks_.reset();
    free_ = nullptr;
}

// ---- uSpatialDB ---------------------------------------------------------------------------------

uSpatialDB::uSpatialDB() : root_(pool_.take()) {}

uSpatialDB::~uSpatialDB() {
    // Proxies still listed outlive the tree: they no longer belong to it.
    for (uint32_t i = 0; i < queue_count_.load(std::memory_order_relaxed); ++i)
        if (spatial_proxy* p = queue_[i].proxy) p->previous_node = nullptr;
    if (root_) free_tree(root_);
    root_ = nullptr;
    pool_.free_blocks();
}

void uSpatialDB::get_root(spatial_node*& node, vec3f& centre, float& half_size) const {
    node = root_;
    centre = {0.0f, 0.0f, 0.0f};
    half_size = root_half_size;
}

void uSpatialDB::free_tree(spatial_node* n) {
    for (spatial_node* c : n->children)
        if (c) free_tree(c);
    for (spatial_proxy* p : n->objects) {
        p->node = nullptr;
        p->owner = nullptr;
    }
    pool_.give(n);
}

void uSpatialDB::insert(spatial_proxy* p) {
    {
        std::lock_guard<spin_lock> q(queue_lock_);
        flush_locked(p);
    }
    if (!root_) return;
    access_.lock_write();
    if (!p->node) {
        place(p, sphere_of(*p));
        if (p->node) registered_.fetch_add(1, std::memory_order_relaxed);
    }
    access_.unlock();
}

void uSpatialDB::release(spatial_proxy* p) {
    std::lock_guard<spin_lock> q(queue_lock_);
    flush_locked(p);
}

void uSpatialDB::queue_remove(spatial_proxy* p, uint8_t delay) {
    std::lock_guard<spin_lock> q(queue_lock_);
    // Under the queue lock: a flush on another thread could otherwise carry out a queued move of
    // the proxy between reading its node and marking it out, and the removal would then look for it
    // in the node it left while the proxy stayed listed in the new one after its owner was gone.
    if (queue_count_.load(std::memory_order_relaxed) >= queue_flush_at) flush_locked(nullptr);
    // The proxy reads as out of the tree from now on; the flush takes it out of this node. One out
    // already (or whose removal is queued) keeps the node its queued removal names.
    spatial_node* at = p->node.load();
    if (!at) return;
    registered_.fetch_sub(1, std::memory_order_relaxed);
    p->previous_node = at;
    p->node = nullptr;
    const uint16_t n = queue_count_.load(std::memory_order_relaxed);
    if (n < queue_capacity) {
        queue_[n] = {-int32_t(delay), p, vec4f{}};
        queue_count_.store(uint16_t(n + 1), std::memory_order_relaxed);
        return;
    }
    // A queue still full of deferred removals: this one is carried out at once rather than lost.
    if (!root_) return;
    access_.lock_write();
    take_out(at, p);
    p->previous_node = nullptr;
    access_.unlock();
}

void uSpatialDB::queue_move(spatial_proxy* p) {
    append(1, p, sphere_of(*p));
}

void uSpatialDB::append(int32_t code, spatial_proxy* p, const vec4f& sphere) {
    if (queue_count_.load(std::memory_order_relaxed) == queue_flush_at) flush();
    queue_lock_.lock();
    while (queue_count_.load(std::memory_order_relaxed) == queue_flush_at) {
        queue_lock_.unlock();
        flush();
        queue_lock_.lock();
    }
    const uint16_t n = queue_count_.load(std::memory_order_relaxed);
    if (n < queue_capacity) {
        queue_[n] = {code, p, sphere};
        queue_count_.store(uint16_t(n + 1), std::memory_order_relaxed);
    }
    queue_lock_.unlock();
}

void uSpatialDB::flush() {
    std::lock_guard<spin_lock> q(queue_lock_);
    flush_locked(nullptr);
}

void uSpatialDB::flush_locked(spatial_proxy* inserting) {
    const uint16_t n = queue_count_.load(std::memory_order_relaxed);
    if (n == 0 || !root_) return;
    access_.lock_write();
    uint16_t kept = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const queue_entry e = queue_[i];
        spatial_proxy* p = e.proxy;
        if (e.code < 0 && p != inserting) {
            queue_[kept++] = {e.code + 1, p, e.sphere};
            continue;
        }
        if (e.code <= 0) {
            if (p->previous_node) {
                take_out(p->previous_node, p);
                p->previous_node = nullptr;
                p->node = nullptr;
            }
        } else if (spatial_node* from = p->node) {
            take_out(from, p);
            place(p, e.sphere);
        }
    }
    queue_count_.store(kept, std::memory_order_relaxed);
    access_.unlock();
}

void uSpatialDB::place(spatial_proxy* p, const vec4f& s) {
    spatial_node* n = root_;
    vec3f c{0.0f, 0.0f, 0.0f};
    float h = root_half_size;
    vec3f at{0.0f, 0.0f, 0.0f};
    float size = root_half_size;
    if (fits_root(s)) {
        while (h > smallest_half_size && s.w < h * 0.5f) {
            // A centre on a plane belongs to the lower side.
            const uint32_t octant = (s.x > c.x ? 1u : 0u) | (s.y > c.y ? 2u : 0u) | (s.z > c.z ? 4u : 0u);
            spatial_node*& child = n->children[octant];
            if (!child) {
                child = pool_.take();
                if (!child) break; // no node to be had: the object stays in the deepest cell there is
                child->parent = n;
                cells_.fetch_add(1, std::memory_order_relaxed);
            }
            const float q = h * 0.5f;
            c = {c.x + (octant & 1 ? q : -q), c.y + (octant & 2 ? q : -q), c.z + (octant & 4 ? q : -q)};
            h = q;
            n = child;
        }
        at = c;
        size = 2.0f * h;
    }
    {
        lock_guard<spin_lock> g(p->bounds_lock);
        p->stored_centre = at;
        p->stored_size = size;
    }
    if (!n->objects.push_back(p)) {
        p->node = nullptr; // out of memory: out of the tree until inserted again
        return;
    }
    p->node = n;
    listed_.fetch_add(1, std::memory_order_relaxed);
}

void uSpatialDB::take_out(spatial_node* n, spatial_proxy* p) {
    for (uint32_t i = 0; i < n->objects.size(); ++i)
        if (n->objects[i] == p) {
            n->objects.erase(i);
            listed_.fetch_sub(1, std::memory_order_relaxed);
            prune(n);
            return;
        }
}

void uSpatialDB::prune(spatial_node* n) {
    auto empty = [](const spatial_node* x) {
        if (!x->objects.empty()) return false;
        for (const spatial_node* c : x->children)
            if (c) return false;
        return true;
    };
    while (n != root_ && empty(n)) {
        spatial_node* up = n->parent;
        for (spatial_node*& c : up->children)
            if (c == n) c = nullptr;
        pool_.give(n);
        cells_.fetch_sub(1, std::memory_order_relaxed);
        n = up;
    }
}

uSpatialDB* spatial_db_create() {
    if (!g_spatial_db) g_spatial_db = new (std::nothrow) uSpatialDB;
    return g_spatial_db;
}

void spatial_db_destroy() {
    delete g_spatial_db;
    g_spatial_db = nullptr;
}
