/*
 * Builds a bounding box tree over a private copy of a triangle mesh and answers ray and box
 * queries by walking it. build hands the work to a thread and returns as soon as the input is
 * copied; the thread holds the lock until the tree is finished. The state goes from not built
 * through building to ready, and queries wait for the end of the build before they read the arrays
 * without a lock. A build that fails also ends in ready, with an empty tree, so queries then find
 * nothing.
 */
#include "physics/world/forms/trimesh.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"

namespace {

constexpr float det_epsilon = 1.1920929e-7f;

float axis_of(const vec3f& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

struct build_node {
    vec3f min, max;
    build_node* left;
    build_node* right;
    // A run of the build's shared index array, which splitting reorders in place; a leaf has a
    // count of 1 and null children.
    uint32_t* indices;
    uint32_t count;
};

// Build nodes in blocks of 0xE0000 bytes, freed in one piece when the build ends.
class node_pool {
  public:
    // With 12-byte vectors and 64-bit pointers a node takes 56 bytes, so a block holds 16384.
    static constexpr uint32_t nodes_per_block = 0xE0000 / sizeof(build_node);
    node_pool() = default;
    node_pool(const node_pool&) = delete;
    node_pool& operator=(const node_pool&) = delete;
    ~node_pool() {
        for (void* b : blocks_)
            mem_free(b);
    }
    build_node* take() {
        if (blocks_.empty() || used_ == nodes_per_block) {
            void* b = mem_alloc(0xE0000, "trimesh build");
            if (!b) return nullptr;
            if (!blocks_.push_back(b)) {
                mem_free(b);
                return nullptr;
            }
            used_ = 0;
        }
        // Blocks never move, so the node pointers handed out stay valid as the pool grows. Only
        // the last block is being filled.
        build_node* n = static_cast<build_node*>(blocks_.back()) + used_++;
        std::memset(n, 0, sizeof *n);
        return n;
    }

  private:
    u_vector32<void*> blocks_;
    uint32_t used_ = 0;
};

// Bounds, split axis and partition of one node over its triangles' corners and centroids.
void split_node(build_node& n, const vec3f* centroids, const vec3f* vertices, const mesh_triangle* triangles,
                uint32_t*& left_begin, uint32_t& left_count) {
    n.min = n.max = vertices[triangles[n.indices[0]].i0];
    vec3f mean{0, 0, 0};
    for (uint32_t k = 0; k < n.count; ++k) {
        const mesh_triangle& t = triangles[n.indices[k]];
        for (uint32_t vi : {t.i0, t.i1, t.i2}) {
            const vec3f& p = vertices[vi];
            n.min = {std::fmin(n.min.x, p.x), std::fmin(n.min.y, p.y), std::fmin(n.min.z, p.z)};
            n.max = {std::fmax(n.max.x, p.x), std::fmax(n.max.y, p.y), std::fmax(n.max.z, p.z)};
        }
        const vec3f& c = centroids[n.indices[k]];
        mean = {mean.x + c.x, mean.y + c.y, mean.z + c.z};
    }
    left_begin = n.indices;
    left_count = 0;
    if (n.count < 2) return;
    const float inv = 1.0f / static_cast<float>(n.count);
    mean = {mean.x * inv, mean.y * inv, mean.z * inv};
    vec3f var{0, 0, 0};
    for (uint32_t k = 0; k < n.count; ++k) {
        const vec3f d = (centroids[n.indices[k]] - mean);
        var = {var.x + d.x * d.x, var.y + d.y * d.y, var.z + d.z * d.z};
    }
    // The axis along which the centroids spread most; on a tie x goes before y and y before z.
    int axis = var.y > var.x ? 1 : 0;
    if (var.z > axis_of(var, axis)) axis = 2; // the common 1/(count - 1) does not change the order
    const float split = 0.5f * (axis_of(n.min, axis) + axis_of(n.max, axis));
    uint32_t front = 0;
    // Centroids above the split are swapped to the front and so become the left child. With 1, 9,
    // 2, 8 and a split at 5, the 9 goes to place 0 and the 8 to place 1, giving 9, 8, 2, 1 and
    // front = 2.
    for (uint32_t k = 0; k < n.count; ++k)
        if (axis_of(centroids[n.indices[k]], axis) > split) {
            const uint32_t x = n.indices[front];
            n.indices[front++] = n.indices[k];
            n.indices[k] = x;
        }
    // When all fall on one side, as with identical triangles, the run is halved: 5 become 2 and 3.
    // Neither child is ever empty, so the splitting ends.
    if (front == 0 || front == n.count) front = n.count / 2;
    left_count = front;
}

} // namespace

trimesh::~trimesh() {
    // Always pass through the lock: the worker may still be leaving it after its last store.
    lock_.lock();
    lock_.unlock();
    state_.store(state_not_built, std::memory_order_release);
    drop_data();
}

void trimesh::drop_data() {
    mem_free(tree_.nodes);
    tree_ = {};
    triangles_.free();
    vertices_.free();
}

void trimesh::wait_built() const {
    // The acquire pairs with the worker's release, so a reader that sees ready also sees the
    // finished arrays and tree. Otherwise passing through the lock does the waiting: the worker
    // took it before it left the not-built state, and build returns only after that. Before build
    // has been called the lock is free and this returns at once.
    if (state_.load(std::memory_order_acquire) == state_ready) return;
    lock_.lock();
    lock_.unlock();
}

uint64_t trimesh::memory_size() const {
    if (state_.load(std::memory_order_acquire) != state_ready) return 0;
    return uint64_t(triangles_.size()) * sizeof(mesh_triangle) + uint64_t(vertices_.size()) * sizeof(vec3f) +
           uint64_t(tree_.node_count) * sizeof(aabb_noleaf_node) + 128;
}

uint32_t trimesh::build(const vec3f* vertices, uint32_t vertex_count, const mesh_triangle* triangles,
                        uint32_t triangle_count, trimesh_edit* edit) {
    // The request lives on this stack and the worker gets only its address, so this function must
    // not return before the worker has taken what it needs. Leaving state_not_built is that
    // signal. Meanwhile the caller helps with tasks instead of idling.
    build_request r{this, vertices, vertex_count, triangles, triangle_count, edit};
    thread_spawn(&trimesh::worker, "collision-base-construction", 0, &r);
    help_tasks_while(nullptr, [&] { return state_.load(std::memory_order_acquire) == state_not_built; });
    return state_.load(std::memory_order_acquire);
}

void trimesh::worker(void* request) {
    const build_request r = *static_cast<const build_request*>(request);
    r.mesh->construct(r);
}

void trimesh::construct(const build_request& r) {
    lock_.lock();
    const bool copied = vertices_.assign(r.vertices, r.vertices + r.vertex_count) &&
                        triangles_.assign(r.triangles, r.triangles + r.triangle_count);
    // The edit works on the copy, never on the caller's arrays, and before the tree is built, so
    // the boxes fit the edited vertices. It is over when build returns.
    if (copied && r.edit)
        r.edit->edit(vertices_.data(), vertices_.size(), triangles_.data(), triangles_.size());
    // The caller's arrays and the request may go from here on.
    state_.store(state_building, std::memory_order_release);
    if (!copied || !build_tree()) drop_data();
    // Ready means finished, not successful: after a failure the data has been dropped and the tree
    // has no nodes. Storing it before the unlock lets whoever waited on the lock find it set.
    state_.store(state_ready, std::memory_order_release);
    lock_.unlock();
}

bool trimesh::build_tree() {
    const uint32_t n = triangles_.size();
    if (n == 0) return false;
    const uint32_t vc = vertices_.size();
    const mesh_triangle* tris = triangles_.data();
    const vec3f* verts = vertices_.data();
    // A corner beyond the vertex copy would be read out of bounds by every later query.
    for (uint32_t k = 0; k < n; ++k)
        if (tris[k].i0 >= vc || tris[k].i1 >= vc || tris[k].i2 >= vc) return false;
    if (n < 2) return false; // one triangle is a lone leaf: no node can hold it

    u_vector32<uint32_t> order;
    u_vector32<vec3f> centroids;
    if (!order.resize(n) || !centroids.resize(n)) return false;
    for (uint32_t k = 0; k < n; ++k) {
        order[k] = k;
        const vec3f &a = verts[tris[k].i0], &b = verts[tris[k].i1], &c = verts[tris[k].i2];
        centroids[k] = {(a.x + b.x + c.x) * 0.33333334f, (a.y + b.y + c.y) * 0.33333334f,
                        (a.z + b.z + c.z) * 0.33333334f};
    }

    // The complete tree, depth first with an explicit stack (a badly split mesh may be deep).
    node_pool pool;
    build_node* root = pool.take();
    if (!root) return false;
    root->indices = order.data();
    root->count = n;
    u_vector32<build_node*> pending;
    if (!pending.push_back(root)) return false;
    uint32_t nodes = 0, leaves = 0;
    while (!pending.empty()) {
        build_node* node = pending.back();
        pending.pop_back();
        ++nodes;
        uint32_t* left_begin;
        uint32_t left_count;
        split_node(*node, centroids.data(), verts, tris, left_begin, left_count);
        if (node->count == 1) {
            ++leaves;
            continue;
        }
        node->left = pool.take();
        node->right = pool.take();
        if (!node->left || !node->right) return false;
        node->left->indices = left_begin;
        node->left->count = left_count;
        node->right->indices = left_begin + left_count;
        node->right->count = node->count - left_count;
        if (!pending.push_back(node->right) || !pending.push_back(node->left)) return false;
    }
    // An inner node has exactly two children, so n leaves come with n - 1 inner nodes: 3 triangles
    // give 5 nodes, 3 leaves and 2 inner.
    if (2 * leaves != nodes + 1) return false;

    // Fold the leaves into their parents, nodes in pre-order.
    const uint32_t inner = leaves - 1;
    auto* out = static_cast<aabb_noleaf_node*>(mem_alloc(sizeof(aabb_noleaf_node) * inner, "trimesh tree"));
    if (!out) return false;
    std::memset(out, 0, sizeof(aabb_noleaf_node) * inner);
    struct slot {
        const build_node* node;
        uint64_t* word; // the parent's child word to point at it
    };
    u_vector32<slot> todo;
    if (!todo.push_back(slot{root, nullptr})) {
        mem_free(out);
        return false;
    }
    uint32_t next = 0;
    while (!todo.empty()) {
        const slot s = todo.back();
        todo.pop_back();
        // The array already has its final size, so the child words may hold plain addresses into
        // it; moving or copying the nodes would break these links.
        aabb_noleaf_node& o = out[next++];
        if (s.word) *s.word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&o));
        const build_node& b = *s.node;
        o.centre = {0.5f * (b.min.x + b.max.x), 0.5f * (b.min.y + b.max.y), 0.5f * (b.min.z + b.max.z)};
        o.half_extents = {0.5f * (b.max.x - b.min.x), 0.5f * (b.max.y - b.min.y), 0.5f * (b.max.z - b.min.z)};
        const build_node* kids[2] = {b.left, b.right};
        // Pushed in reverse, so the first child's subtree is written out before the second's.
        for (int k = 1; k >= 0; --k) {
            if (kids[k]->count == 1) {
                // A leaf needs no node: its triangle index is stored shifted up with bit 0 set,
                // triangle 6 as 13. Node addresses are even because of their alignment, so bit 0
                // tells the two apart.
                o.children[k] = (uint64_t(kids[k]->indices[0]) << 1) | 1u;
            } else if (!todo.push_back(slot{kids[k], &o.children[k]})) {
                mem_free(out);
                return false;
            }
        }
    }
    tree_.nodes = out;
    tree_.node_count = inner;
    return true;
}

namespace {

struct ray_work {
    vec3f origin, direction;
    vec3f inv_direction; // 1/d per axis: a product per slab instead of a division
    float max_distance;
    uint32_t flags;
};

// Entry and exit distances of the ray through a node's box; NaN counts as -inf on entry and +inf
// on exit, so a ray lying in a face plane still enters.
bool ray_box(const ray_work& w, const aabb_noleaf_node& n, float& entry) {
    float t_in = -std::numeric_limits<float>::infinity(), t_out = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        const float o = axis_of(w.origin, a), inv = axis_of(w.inv_direction, a);
        const float c = axis_of(n.centre, a), h = axis_of(n.half_extents, a);
        // With d = 0 the products are infinite, or NaN for a ray in the slab's face, as the
        // quotients would be.
        const float t0 = (c - h - o) * inv, t1 = (c + h - o) * inv;
        float lo = -std::numeric_limits<float>::infinity(), hi = std::numeric_limits<float>::infinity();
        // Neither comparison holds for NaN, which leaves this axis unbounded. For a ray from 0
        // with a direction of 0.5 and a box from 4 to 6, inv is 2 and the distances are 8 and 12.
        // With d = 0 outside the slab both are the same infinity, and the test at the end refuses
        // the box.
        if (t0 <= t1) {
            lo = t0;
            hi = t1;
        } else if (t1 < t0) {
            lo = t1;
            hi = t0;
        }
        if (lo > t_in) t_in = lo;
        if (hi < t_out) t_out = hi;
    }
    entry = t_in;
    // Refuses a box that is behind the origin, missed or out of reach; an entry below 0 means the
    // origin is inside.
    return !(t_out < 0.0f) && !(t_out < t_in) && !(t_in > w.max_distance);
}

// Solves origin + t * direction = p0 + u * e1 + v * e2, so u and v are the weights of p1 and p2.
// The distance t is not checked here and may be negative; ray_test_triangle does that.
bool ray_triangle(const ray_work& w, const vec3f& p0, const vec3f& p1, const vec3f& p2, float& t, float& u,
                  float& v) {
    const vec3f e1 = (p1 - p0), e2 = (p2 - p0);
    const vec3f p = cross(w.direction, e2);
    const float det = dot(e1, p);
    const vec3f s = (w.origin - p0);
    if (w.flags & trimesh_ray_one_sided) {
        // det is positive for one facing only, so this drops back faces together with
        // near-parallel rays. It also lets the limits be compared against det, leaving the
        // division for real hits.
        if (det < det_epsilon) return false;
        const float w1 = dot(s, p);
        if (w1 < 0.0f || w1 > det) return false;
        const vec3f q = cross(s, e1);
        const float w2 = dot(w.direction, q);
        if (w2 < 0.0f || w1 + w2 > det) return false;
        t = dot(e2, q) / det;
        u = w1 / det;
        v = w2 / det;
        return true;
    }
    if (det > -det_epsilon && det < det_epsilon) return false;
    const float inv = 1.0f / det;
    u = dot(s, p) * inv;
    if (u < 0.0f || u > 1.0f) return false;
    const vec3f q = cross(s, e1);
    v = dot(w.direction, q) * inv;
    if (v < 0.0f || u + v > 1.0f) return false;
    t = dot(e2, q) * inv;
    return true;
}

void fill_corners(trimesh_hit& h, const trimesh& mesh, uint32_t index) {
    const mesh_triangle& t = mesh.triangles()[index];
    h.corners[0] = mesh.vertices()[t.i0];
    h.corners[1] = mesh.vertices()[t.i1];
    h.corners[2] = mesh.vertices()[t.i2];
    h.index = index;
    h.attribute = t.attribute;
}

void ray_test_triangle(trimesh_query& q, ray_work& w, const trimesh& mesh, uint32_t index) {
    const mesh_triangle& tri = mesh.triangles()[index];
    const vec3f* v = mesh.vertices();
    float t, u, vv;
    if (!ray_triangle(w, v[tri.i0], v[tri.i1], v[tri.i2], t, u, vv)) return;
    // Written so that NaN fails as well; a hit exactly at the origin does not count.
    if (!(t > 0.0f && t <= w.max_distance)) return;
    trimesh_hit* h;
    // For the nearest hit there is one result, overwritten in place; at equal distance the earlier
    // one stays.
    if ((w.flags & trimesh_ray_nearest) && !q.results.empty()) {
        h = &q.results[0];
        if (!(t < h->distance)) return;
    } else {
        h = q.results.push_back(trimesh_hit{});
        if (!h) return;
    }
    fill_corners(*h, mesh, index);
    h->distance = t;
    h->u = u;
    h->v = vv;
    // Boxes further away are then refused by ray_box: after a hit at 7, one entered at 9 is not
    // opened.
    if (w.flags & trimesh_ray_nearest) w.max_distance = t;
}

// Separating-axis test of a triangle against a box around the origin (corners already moved).
bool axis_separates(const vec3f& axis, const vec3f& a, const vec3f& b, const vec3f& c, const vec3f& h) {
    const float pa = dot(axis, a), pb = dot(axis, b), pc = dot(axis, c);
    // The box's reach along the axis. The axis need not be unit length, since the corners'
    // projections grow with it too. A zero axis, from an edge parallel to a box axis, compares 0
    // with 0 and separates nothing. Touching counts as overlap.
    const float r = h.x * std::fabs(axis.x) + h.y * std::fabs(axis.y) + h.z * std::fabs(axis.z);
    return std::fmin(pa, std::fmin(pb, pc)) > r || std::fmax(pa, std::fmax(pb, pc)) < -r;
}

bool triangle_box(const vec3f& p0, const vec3f& p1, const vec3f& p2, const vec3f& centre, const vec3f& h,
                  bool exact) {
    const vec3f a = (p0 - centre), b = (p1 - centre), c = (p2 - centre);
    const vec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const vec3f& ax : axes)
        if (axis_separates(ax, a, b, c, h)) return false;
    const vec3f e[3] = {(b - a), (c - b), (a - c)};
    const vec3f normal = cross(e[0], e[1]);
    if (axis_separates(normal, a, b, c, h)) return false;
    // The nine edge cross products complete the test. Without them a triangle passing close to a
    // box edge may be reported though it does not touch the box.
    if (exact)
        for (const vec3f& edge : e)
            for (const vec3f& ax : axes)
                if (axis_separates(cross(edge, ax), a, b, c, h)) return false;
    return true;
}

bool node_overlaps(const aabb_noleaf_node& n, const vec3f& qmin, const vec3f& qmax) {
    for (int a = 0; a < 3; ++a) {
        const float c = axis_of(n.centre, a), h = axis_of(n.half_extents, a);
        if (c - h > axis_of(qmax, a) || c + h < axis_of(qmin, a)) return false;
    }
    return true;
}

bool is_triangle(uint64_t word) {
    return (word & 1u) != 0;
}
const aabb_noleaf_node* node_of(uint64_t word) {
    return reinterpret_cast<const aabb_noleaf_node*>(static_cast<uintptr_t>(word));
}

} // namespace

void trimesh_ray_query(trimesh_query& query, const trimesh& mesh, const vec4f& origin, const vec4f& direction,
                       float max_distance) {
    mesh.wait_built();
    query.results.clear();
    const aabb_noleaf_tree& tree = mesh.tree();
    if (tree.node_count == 0) return;
    // A zero component gives an infinite inverse here, which ray_box relies on.
    ray_work w{{origin.x, origin.y, origin.z},
               {direction.x, direction.y, direction.z},
               {1.0f / direction.x, 1.0f / direction.y, 1.0f / direction.z},
               max_distance,
               query.ray_flags};
    // Child words in depth-first order, the first child's subtree before the second.
    u_small_vector<uint64_t, 64> stack;
    stack.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&tree.nodes[0])));
    while (!stack.empty()) {
        const uint64_t word = stack.back();
        stack.pop_back();
        if (is_triangle(word)) {
            ray_test_triangle(query, w, mesh, static_cast<uint32_t>(word >> 1));
            // The first hit in tree order, which need not be the nearest.
            if ((w.flags & trimesh_ray_first_only) && !query.results.empty()) return;
            continue;
        }
        const aabb_noleaf_node& n = *node_of(word);
        float entry;
        if (!ray_box(w, n, entry)) continue;
        // If the stack cannot grow, the walk ends and the hits so far stand.
        if (!stack.push_back(n.children[1]) || !stack.push_back(n.children[0])) return;
    }
}

void trimesh_box_query(trimesh_query& query, const trimesh& mesh, const vec3f& centre,
                       const vec3f& half_extents) {
    mesh.wait_built();
    query.results.clear();
    const aabb_noleaf_tree& tree = mesh.tree();
    if (tree.node_count == 0) return;
    // The corners serve the quick node test; the triangles are tested against the centre and half
    // extents.
    const vec3f qmin = (centre - half_extents);
    const vec3f qmax{centre.x + half_extents.x, centre.y + half_extents.y, centre.z + half_extents.z};
    const bool exact = (query.box_flags & trimesh_box_exact) != 0;
    u_small_vector<uint64_t, 64> stack;
    stack.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&tree.nodes[0])));
    while (!stack.empty()) {
        const uint64_t word = stack.back();
        stack.pop_back();
        if (is_triangle(word)) {
            const uint32_t index = static_cast<uint32_t>(word >> 1);
            const mesh_triangle& t = mesh.triangles()[index];
            const vec3f* v = mesh.vertices();
            if (triangle_box(v[t.i0], v[t.i1], v[t.i2], centre, half_extents, exact)) {
                trimesh_hit* h = query.results.push_back(trimesh_hit{});
                if (h) fill_corners(*h, mesh, index);
            }
            if ((query.box_flags & trimesh_box_first_only) && !query.results.empty()) return;
            continue;
        }
        const aabb_noleaf_node& n = *node_of(word);
        if (!node_overlaps(n, qmin, qmax)) continue;
        if (!stack.push_back(n.children[1]) || !stack.push_back(n.children[0])) return;
    }
}
