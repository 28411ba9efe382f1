// Builders that weld triangle soups into indexed meshes for `trimesh`: the grid builder for large
// floors over a known box (zones, painted ground), the list builder for small polygon sets.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

struct mesh_triangle {
    uint32_t i0, i1, i2;
    uint32_t attribute;
};

// a keeps its low 14 bits, b takes bits 14 to 29.
constexpr uint32_t mesh_attribute(uint32_t a, uint32_t b) {
    return (a & 0x3FFFu) | ((b & 0xFFFFu) << 14);
}
constexpr uint32_t mesh_attribute_b(uint32_t attribute) {
    return (attribute >> 14) & 0xFFFFu;
}

constexpr uint32_t mesh_no_vertex = 0xFFFFFFFFu;

class grid_mesh_builder {
  public:
    static constexpr uint32_t cells_x = 33, cells_y = 17, cells_z = 33;
    static constexpr uint32_t cell_count = cells_x * cells_y * cells_z;

    grid_mesh_builder(const vec3f& box_min, const vec3f& box_max, uint32_t vertex_capacity,
                      uint32_t triangle_capacity);
    grid_mesh_builder(const grid_mesh_builder&) = delete;
    grid_mesh_builder& operator=(const grid_mesh_builder&) = delete;
    ~grid_mesh_builder() { clear(); }

    // False when a corner or the triangle could not be stored (nothing is appended then).
    bool add_triangle(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t a, uint32_t b);
    bool add_triangle_raw(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t attribute);
    bool add_triangle_indices(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t a, uint32_t b);
    // mesh_no_vertex when the vertex could not be stored.
    uint32_t weld_vertex(const vec3f& p);

    const vec3f* vertices() const { return vertices_.data(); }
    uint32_t vertex_count() const { return vertices_.size(); }
    const mesh_triangle* triangles() const { return triangles_.data(); }
    uint32_t triangle_count() const { return triangles_.size(); }
    void clear();

    // The cell coordinate of p on each axis (0..32, 0..16 on y).
    vec3i cell_of(const vec3f& p) const;

  private:
    static uint32_t cell_index(const vec3i& c) {
        return (static_cast<uint32_t>(c.x) * cells_y + static_cast<uint32_t>(c.y)) * cells_z +
               static_cast<uint32_t>(c.z);
    }

    u_vector32<vec3f> vertices_;
    u_vector32<mesh_triangle> triangles_;
    vec3f min_;
    vec3f extent_;
    u_vector32<u_vector32<uint32_t>> cells_;
    vec3f tolerance_;
};

class list_mesh_builder {
  public:
    list_mesh_builder() = default;
    list_mesh_builder(const list_mesh_builder&) = delete;
    list_mesh_builder& operator=(const list_mesh_builder&) = delete;

    bool add_triangle_unwelded(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t a, uint32_t b);
    bool add_triangle_unwelded_raw(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t attribute);
    bool add_triangle(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t a, uint32_t b,
                      float tolerance);
    bool add_triangle_raw(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t attribute,
                          float tolerance);
    // Drops triangles equal to an earlier one (same attribute, same three indices in any order).
    uint32_t remove_duplicates();
    // out[3t + e] = the triangle sharing edge e (i0-i1, i1-i2, i2-i0) of triangle t, the last such
    // one; 0xFFFFFFFF where none does. Only the first entry_count entries are written.
    uint32_t adjacency(uint32_t* out, uint32_t entry_count) const;

    const vec3f* vertices() const { return vertices_.data(); }
    uint16_t vertex_count() const { return vertices_.size(); }
    const mesh_triangle* triangles() const { return triangles_.data(); }
    uint16_t triangle_count() const { return triangles_.size(); }
    void clear() {
        vertices_.free();
        triangles_.free();
    }

  private:
    uint32_t weld(const vec3f& p, float tolerance);

    u_vector<vec3f> vertices_;
    u_vector<mesh_triangle> triangles_;
};
