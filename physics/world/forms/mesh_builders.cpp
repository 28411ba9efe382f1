/*
 * Turns loose triangles into vertex and index arrays, merging corners that lie within a small
 * distance of each other. One builder finds earlier vertices through a fixed grid of cells over a
 * known box, and the other scans its whole vertex list, so its cost grows with the square of the
 * input. In both, each corner is first turned into a vertex index, and a triangle is stored only
 * once all three indices exist. The duplicate and adjacency passes work on the finished triangle
 * list. Adjacency refers to triangles by position, so it has to run after duplicates are removed.
 */
#include "physics/world/forms/mesh_builders.h"

#include <cmath>

#include "core/log/log.h"

namespace {

// floor((p - min) / extent * cells), limited to the last cell. A flat box (zero extent) is one cell;
// a point below the minimum or a NaN lands in the last cell, as the unsigned view of a negative
// coordinate would, but without converting a negative or NaN float.
int32_t grid_axis(float p, float min, float extent, uint32_t last) {
    // Written as a negated test so that a NaN extent also ends here, before the division.
    if (!(extent > 0.0f)) return 0;
    // The scale is last, not last + 1, so points inside the box fill cells 0 to last - 1 and the
    // maximum itself falls in cell last. With extent 64 and last 32, an offset of 5 gives 2.5 and
    // so cell 2, and an offset of 64 gives cell 32.
    const float f = std::floor((p - min) / extent * static_cast<float>(last));
    if (!(f >= 0.0f) || f >= static_cast<float>(last)) return static_cast<int32_t>(last);
    return static_cast<int32_t>(f);
}

// Cell lists start small rather than growing one entry at a time.
bool add_to_cell(u_vector32<uint32_t>& cell, uint32_t v) {
    if (cell.capacity() == 0 && !cell.reserve(4)) return false;
    return cell.push_back(v) != nullptr;
}

// Compares each axis on its own, so the match region is a cube, not a sphere. The comparison is
// strict: a tolerance of 0 matches nothing, not even an identical point.
bool near_all(const vec3f& v, const vec3f& p, float t) {
    return std::fabs(v.x - p.x) < t && std::fabs(v.y - p.y) < t && std::fabs(v.z - p.z) < t;
}

} // namespace

// The tolerance is at most half a cell on each axis: a cell is extent / 32 wide on x and z and
// extent / 16 on y. Adding it to a point can therefore cross at most one cell border per axis,
// which weld_vertex relies on when it registers neighbours. For an x extent of 0.032 the cell is
// 0.001 wide and the tolerance 0.0005.
grid_mesh_builder::grid_mesh_builder(const vec3f& box_min, const vec3f& box_max, uint32_t vertex_capacity,
                                     uint32_t triangle_capacity)
    : min_(box_min), extent_{box_max.x - box_min.x, box_max.y - box_min.y, box_max.z - box_min.z},
      tolerance_{std::fmin(0.001f, extent_.x / 64.0f), std::fmin(0.001f, extent_.y / 32.0f),
                 std::fmin(0.001f, extent_.z / 64.0f)} {
    vertices_.reserve(vertex_capacity);
    triangles_.reserve(triangle_capacity);
    if (!cells_.resize(cell_count)) {
        log_printf("! mesh builder: out of memory for the weld grid");
        return;
    }
    // Integer division: capacities below 37026 reserve nothing here, and those lists get their
    // first four entries in add_to_cell.
    const uint32_t per_cell = vertex_capacity / 37026u;
    if (per_cell)
        for (auto& c : cells_)
            c.reserve(per_cell);
}

vec3i grid_mesh_builder::cell_of(const vec3f& p) const {
    return {grid_axis(p.x, min_.x, extent_.x, cells_x - 1), grid_axis(p.y, min_.y, extent_.y, cells_y - 1),
            grid_axis(p.z, min_.z, extent_.z, cells_z - 1)};
}

// Searches only the cell p falls in, which is enough because each vertex is also registered in the
// neighbouring cells that nearby points above it would fall into. Returns the existing index on a
// match, otherwise appends p.
uint32_t grid_mesh_builder::weld_vertex(const vec3f& p) {
    // The grid is absent after a failed allocation or after clear(), and then no vertex can be
    // welded.
    if (cells_.size() != cell_count) return mesh_no_vertex;
    const vec3i c = cell_of(p);
    u_vector32<uint32_t>& own = cells_[cell_index(c)];
    for (uint32_t i = 0; i < own.size(); ++i) {
        const uint32_t v = own[i];
        if (!near_all(vertices_[v], p, 0.001f)) continue;
        // A hit moves one place towards the front, so vertices that are shared often are found
        // sooner.
        if (i > 0) {
            own[i] = own[i - 1];
            own[i - 1] = v;
        }
        return v;
    }
    // The cell entry goes in before the vertex and is taken back if the vertex cannot be stored,
    // so no cell ever holds an index past the end of vertices_.
    const uint32_t n = vertices_.size();
    if (!add_to_cell(own, n)) return mesh_no_vertex;
    if (!vertices_.push_back(p)) {
        own.pop_back();
        return mesh_no_vertex;
    }
    // Register the vertex also in the neighbouring cells that a point within the tolerance above it
    // would fall into, so that such a point finds it in its own cell.
    const vec3i c2 = cell_of({p.x + tolerance_.x, p.y + tolerance_.y, p.z + tolerance_.z});
    const int32_t xs[2] = {c.x, c2.x}, ys[2] = {c.y, c2.y}, zs[2] = {c.z, c2.z};
    // An axis whose cell does not change gets a single pass, so no cell receives the index twice.
    // A vertex near a cell corner can reach seven further cells.
    for (int ix = 0; ix < (c2.x != c.x ? 2 : 1); ++ix)
        for (int iy = 0; iy < (c2.y != c.y ? 2 : 1); ++iy)
            for (int iz = 0; iz < (c2.z != c.z ? 2 : 1); ++iz) {
                if (ix == 0 && iy == 0 && iz == 0) continue;
                add_to_cell(cells_[cell_index({xs[ix], ys[iy], zs[iz]})], n);
            }
    return n;
}

bool grid_mesh_builder::add_triangle_raw(const vec3f& p0, const vec3f& p1, const vec3f& p2,
                                         uint32_t attribute) {
    const uint32_t i0 = weld_vertex(p0), i1 = weld_vertex(p1), i2 = weld_vertex(p2);
    if (i0 == mesh_no_vertex || i1 == mesh_no_vertex || i2 == mesh_no_vertex) return false;
    return triangles_.push_back(mesh_triangle{i0, i1, i2, attribute}) != nullptr;
}

// Packs both values into one attribute: a = 5 and b = 3 give 5 + 3 * 16384 = 49157.
bool grid_mesh_builder::add_triangle(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t a,
                                     uint32_t b) {
    return add_triangle_raw(p0, p1, p2, mesh_attribute(a, b));
}

// Stores the indices unchecked and without touching the grid, so they must be ones weld_vertex has
// returned.
bool grid_mesh_builder::add_triangle_indices(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t a, uint32_t b) {
    return triangles_.push_back(mesh_triangle{i0, i1, i2, mesh_attribute(a, b)}) != nullptr;
}

void grid_mesh_builder::clear() {
    vertices_.free();
    triangles_.free();
    cells_.free();
}

// Linear scan in which the earliest vertex within the tolerance wins, so the result can depend on
// the order in which points arrive.
uint32_t list_mesh_builder::weld(const vec3f& p, float tolerance) {
    for (uint32_t i = 0; i < vertices_.size(); ++i)
        if (near_all(vertices_[i], p, tolerance)) return i;
    const uint32_t n = vertices_.size();
    return vertices_.push_back(p) ? n : mesh_no_vertex;
}

bool list_mesh_builder::add_triangle_unwelded_raw(const vec3f& p0, const vec3f& p1, const vec3f& p2,
                                                  uint32_t attribute) {
    const uint32_t n = vertices_.size();
    // The sum is formed in 32 bits, so it cannot wrap before it is compared with the container's
    // limit.
    if (n + 3u > u_vector<vec3f>::max_elements || triangles_.size() == u_vector<mesh_triangle>::max_elements)
        return false;
    // Room for everything is reserved first, so the pushes below need no checks and a failure
    // leaves both lists with their old contents.
    if (!vertices_.reserve(n + 3u) || !triangles_.reserve(triangles_.size() + 1u)) return false;
    vertices_.push_back(p0);
    vertices_.push_back(p1);
    vertices_.push_back(p2);
    triangles_.push_back(mesh_triangle{n, n + 1, n + 2, attribute});
    return true;
}

bool list_mesh_builder::add_triangle_unwelded(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t a,
                                              uint32_t b) {
    return add_triangle_unwelded_raw(p0, p1, p2, mesh_attribute(a, b));
}

bool list_mesh_builder::add_triangle_raw(const vec3f& p0, const vec3f& p1, const vec3f& p2,
                                         uint32_t attribute, float tolerance) {
    const uint32_t i0 = weld(p0, tolerance), i1 = weld(p1, tolerance), i2 = weld(p2, tolerance);
    if (i0 == mesh_no_vertex || i1 == mesh_no_vertex || i2 == mesh_no_vertex) return false;
    return triangles_.push_back(mesh_triangle{i0, i1, i2, attribute}) != nullptr;
}

bool list_mesh_builder::add_triangle(const vec3f& p0, const vec3f& p1, const vec3f& p2, uint32_t a,
                                     uint32_t b, float tolerance) {
    return add_triangle_raw(p0, p1, p2, mesh_attribute(a, b), tolerance);
}

namespace {

// Compares the corners as a multiset, ignoring order and therefore winding. The used flags keep
// repeated indices honest: (1,1,2) and (1,2,2) differ, because the second 1 finds no free partner.
bool same_triangle(const mesh_triangle& x, const mesh_triangle& y) {
    if (x.attribute != y.attribute) return false;
    const uint32_t a[3] = {x.i0, x.i1, x.i2};
    const uint32_t b[3] = {y.i0, y.i1, y.i2};
    bool used[3] = {false, false, false};
    for (uint32_t v : a) {
        int k = 0;
        while (k < 3 && (used[k] || b[k] != v))
            ++k;
        if (k == 3) return false;
        used[k] = true;
    }
    return true;
}

// Accepts the edge in either direction, since two neighbours with the same winding run along their
// shared edge in opposite directions.
bool has_edge(const mesh_triangle& t, uint32_t u, uint32_t v) {
    const uint32_t i[3] = {t.i0, t.i1, t.i2};
    for (int e = 0; e < 3; ++e) {
        const uint32_t a = i[e], b = i[(e + 1) % 3];
        if ((a == u && b == v) || (a == v && b == u)) return true;
    }
    return false;
}

} // namespace

// Keeps the first of each set of equal triangles but not the order of the rest, and leaves the
// vertices alone. A, B, A, C becomes A, B, C, with C moved into the place of the second A.
uint32_t list_mesh_builder::remove_duplicates() {
    uint32_t count = triangles_.size();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t j = i + 1;
        while (j < count) {
            if (same_triangle(triangles_[i], triangles_[j])) {
                // j stays where it is, because the triangle just moved in from the end has not
                // been compared yet.
                triangles_[j] = triangles_[count - 1];
                --count;
            } else {
                ++j;
            }
        }
    }
    triangles_.resize(count);
    return count;
}

// Returns the triangle count whatever entry_count is; a full table needs three entries per
// triangle. For (0,1,2) and (2,1,3), which share edge 1-2, out[1] becomes 1, out[3] becomes 0 and
// the other four stay 0xFFFFFFFF.
uint32_t list_mesh_builder::adjacency(uint32_t* out, uint32_t entry_count) const {
    for (uint32_t k = 0; k < entry_count; ++k)
        out[k] = 0xFFFFFFFFu;
    const uint32_t n = triangles_.size();
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t i[3] = {triangles_[t].i0, triangles_[t].i1, triangles_[t].i2};
        for (uint32_t e = 0; e < 3; ++e) {
            const uint32_t slot = 3 * t + e;
            if (slot >= entry_count) return n;
            for (uint32_t o = 0; o < n; ++o)
                if (o != t && has_edge(triangles_[o], i[e], i[(e + 1) % 3])) out[slot] = o;
        }
    }
    return n;
}
