// A static triangle mesh with its own bounding-volume tree for ray and box queries against level
// data outside the physics scene (zone floors, painted ground, portal polygons). The tree is built
// on a worker thread so that level loading goes on meanwhile; queries wait for a running build.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"
#include "physics/world/forms/mesh_builders.h"

// A tree node whose leaves are folded into its parent's child words: a word with bit 0 set names a
// triangle (index = word >> 1), otherwise it is the address of the child node.
struct aabb_noleaf_node {
    vec3f centre;
    vec3f half_extents;
    uint64_t children[2];
};

struct aabb_noleaf_tree {
    uint32_t node_count = 0;
    aabb_noleaf_node* nodes = nullptr; // the root first, then pre-order
};

struct trimesh_hit {
    vec3f corners[3];
    uint32_t index;
    uint32_t attribute;
    float distance; // ray hits only, as u and v
    float u, v;
};

enum : uint32_t {
    trimesh_ray_one_sided = 1,
    trimesh_ray_first_only = 2, // stop once a result exists
    trimesh_ray_nearest = 4,
    trimesh_box_first_only = 2,
    trimesh_box_exact = 8,
};

struct trimesh_query {
    uint32_t ray_flags = 0;
    uint32_t box_flags = 0;
    u_small_vector<trimesh_hit, 4> results;
};

// Changes the mesh's own copies before the tree is built over them.
class trimesh_edit {
  public:
    virtual void edit(vec3f* vertices, uint32_t vertex_count, mesh_triangle* triangles,
                      uint32_t triangle_count) = 0;

  protected:
    ~trimesh_edit() = default;
};

class trimesh {
  public:
    enum : uint32_t { state_ready = 0, state_not_built = 1, state_building = 2 };

    trimesh() = default;
    trimesh(const trimesh&) = delete;
    trimesh& operator=(const trimesh&) = delete;
    ~trimesh();

    const vec3f* vertices() const { return vertices_.data(); }
    const mesh_triangle* triangles() const { return triangles_.data(); }
    uint32_t vertex_count() const { return vertices_.size(); }
    uint32_t triangle_count() const { return triangles_.size(); }

    // Starts the build on its worker and returns once the worker holds its copies (the caller's
    // arrays may go then): state_building, or state_ready when it already finished. Once per mesh.
    uint32_t build(const vec3f* vertices, uint32_t vertex_count, const mesh_triangle* triangles,
                   uint32_t triangle_count, trimesh_edit* edit = nullptr);
    // 0 while building; else the bytes of the copies and the tree plus 128.
    uint64_t memory_size() const;
    uint32_t state() const { return state_.load(std::memory_order_acquire); }
    const aabb_noleaf_tree& tree() const { return tree_; }

    // Blocks while a build runs.
    void wait_built() const;

  private:
    struct build_request {
        trimesh* mesh;
        const vec3f* vertices;
        uint32_t vertex_count;
        const mesh_triangle* triangles;
        uint32_t triangle_count;
        trimesh_edit* edit;
    };
    static void worker(void* request);
    void construct(const build_request& r);
    bool build_tree();
    void drop_data();

    mutable named_lock lock_{"trimesh::construct"};
    aabb_noleaf_tree tree_;
    std::atomic<uint32_t> state_{state_not_built};
    u_vector32<mesh_triangle> triangles_;
    u_vector32<vec3f> vertices_;
};

// Both empty the results first. A mesh never built, whose build failed, or of a single triangle
// answers nothing.
void trimesh_ray_query(trimesh_query& query, const trimesh& mesh, const vec4f& origin, const vec4f& direction,
                       float max_distance);
void trimesh_box_query(trimesh_query& query, const trimesh& mesh, const vec3f& centre,
                       const vec3f& half_extents);
