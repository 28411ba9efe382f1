#include "physics/world/forms/mesh_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct weld_case {
    const char* what;
    float offset;
    uint32_t expected_vertices;
};

class weld_cases : public testing::TestWithParam<weld_case> {};

// Two triangles sharing one corner that is moved by `offset` on x in the second; the base corner
// lies well inside a cell so that both land in the same one.
TEST_P(weld_cases, grid_and_list_builders_weld_within_a_thousandth) {
    const weld_case& c = GetParam();
    const vec3f a{10.3f, 5.2f, 10.3f}, moved{a.x + c.offset, a.y, a.z};
    const vec3f p1{20, 5, 20}, p2{30, 6, 10}, q1{40, 7, 40}, q2{50, 8, 30};

    grid_mesh_builder grid({0, 0, 0}, {64, 32, 64}, 16, 16);
    ASSERT_EQ(grid.cell_of(a).x, grid.cell_of(moved).x);
    EXPECT_TRUE(grid.add_triangle(a, p1, p2, 0, 0));
    EXPECT_TRUE(grid.add_triangle(moved, q1, q2, 0, 1));
    EXPECT_EQ(grid.vertex_count(), c.expected_vertices) << c.what;
    EXPECT_EQ(grid.triangle_count(), 2u);

    list_mesh_builder list;
    EXPECT_TRUE(list.add_triangle(a, p1, p2, 0, 0, 0.001f));
    EXPECT_TRUE(list.add_triangle(moved, q1, q2, 0, 1, 0.001f));
    EXPECT_EQ(list.vertex_count(), c.expected_vertices) << c.what;
    EXPECT_EQ(list.triangles()[1].i0, c.expected_vertices == 5 ? 0u : 3u);
}

INSTANTIATE_TEST_SUITE_P(mesh_builders, weld_cases,
                         testing::Values(weld_case{"half a thousandth", 0.0005f, 5},
                                         weld_case{"two thousandths", 0.002f, 6},
                                         weld_case{"below by half a thousandth", -0.0005f, 5}));

TEST(mesh_builders, grid_finds_a_vertex_registered_across_a_cell_border) {
    // Cells are 2 units wide on x: 1.9996 sits in cell 0, 2.0004 in cell 1, within the tolerance above.
    grid_mesh_builder grid({0, 0, 0}, {64, 32, 64}, 16, 16);
    const uint32_t first = grid.weld_vertex({1.9996f, 1, 1});
    ASSERT_NE(grid.cell_of({1.9996f, 1, 1}).x, grid.cell_of({2.0004f, 1, 1}).x);
    EXPECT_EQ(grid.weld_vertex({2.0004f, 1, 1}), first);
    EXPECT_EQ(grid.vertex_count(), 1u);
}

TEST(mesh_builders, grid_cells_of_edges_flat_boxes_and_bad_points) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    grid_mesh_builder grid({0, 0, 0}, {64, 32, 64}, 0, 0);
    const struct {
        vec3f p;
        int32_t x, y, z;
    } cases[] = {
        {{64, 32, 64}, 32, 16, 32},      // the box maximum: the last cell
        {{0, 0, 0}, 0, 0, 0},            // the minimum
        {{-1, -0.5f, -100}, 32, 16, 32}, // below the minimum: the last cell
        {{nan, nan, nan}, 32, 16, 32},   // NaN: the last cell
        {{1000, 1000, 1000}, 32, 16, 32},
        {{63.9f, 31.9f, 2.5f}, 31, 15, 1},
    };
    for (const auto& c : cases) {
        const vec3i cell = grid.cell_of(c.p);
        EXPECT_EQ(cell.x, c.x);
        EXPECT_EQ(cell.y, c.y);
        EXPECT_EQ(cell.z, c.z);
    }

    // A flat floor box: y extent 0 is one cell, and welding on it still works.
    grid_mesh_builder flat({0, 2, 0}, {10, 2, 10}, 8, 8);
    EXPECT_EQ(flat.cell_of({5, 2, 5}).y, 0);
    EXPECT_EQ(flat.cell_of({5, 7, 5}).y, 0);
    EXPECT_TRUE(flat.add_triangle({0, 2, 0}, {10, 2, 0}, {0, 2, 10}, 0, 0));
    EXPECT_TRUE(flat.add_triangle({10, 2, 0}, {10, 2, 10}, {0, 2, 10.0004f}, 0, 1));
    EXPECT_EQ(flat.vertex_count(), 4u);
}

TEST(mesh_builders, attributes_pack_a_and_b) {
    grid_mesh_builder grid({0, 0, 0}, {1, 1, 1}, 4, 4);
    ASSERT_TRUE(grid.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0x4001, 3));
    EXPECT_EQ(grid.triangles()[0].attribute, 0xC001u);
    ASSERT_TRUE(grid.add_triangle_raw({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0xFFFFFFFFu));
    EXPECT_EQ(grid.triangles()[1].attribute, 0xFFFFFFFFu);
    ASSERT_TRUE(grid.add_triangle_indices(7, 8, 9, 0, 0x1FFFF));
    EXPECT_EQ(grid.triangles()[2].i0, 7u);
    EXPECT_EQ(mesh_attribute_b(grid.triangles()[2].attribute), 0xFFFFu);
    EXPECT_EQ(grid.vertex_count(), 3u);

    list_mesh_builder list;
    ASSERT_TRUE(list.add_triangle_unwelded({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0x4001, 3));
    EXPECT_EQ(list.vertex_count(), 3u);
    EXPECT_EQ(list.triangles()[0].attribute, 0xC001u);
    EXPECT_EQ(list.triangles()[0].i2, 2u);
    grid.clear();
    EXPECT_EQ(grid.vertex_count(), 0u);
    EXPECT_EQ(grid.triangle_count(), 0u);
    EXPECT_EQ(grid.weld_vertex({0, 0, 0}), mesh_no_vertex); // cleared: no grid left to weld into
}

// Builds a list mesh whose triangles use the given vertex indices: vertex k is (k, k*k, 0).
void add_indexed(list_mesh_builder& b, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t attribute) {
    auto p = [](uint32_t k) { return vec3f{float(k), float(k * k), 0}; };
    ASSERT_TRUE(b.add_triangle_raw(p(i0), p(i1), p(i2), attribute, 0.001f));
}

TEST(mesh_builders, remove_duplicates_compares_rotations_and_attributes) {
    list_mesh_builder b;
    add_indexed(b, 0, 1, 2, 5);
    add_indexed(b, 2, 0, 1, 5); // same as the first
    add_indexed(b, 0, 1, 2, 6); // other attribute
    add_indexed(b, 1, 0, 2, 5); // same corners, reversed winding: still equal
    add_indexed(b, 0, 1, 3, 5);
    EXPECT_EQ(b.remove_duplicates(), 3u);
    ASSERT_EQ(b.triangle_count(), 3u);
    EXPECT_EQ(b.triangles()[0].attribute, 5u);
    // The last triangle moved into the first duplicate's place; the attribute-6 triangle stays.
    EXPECT_EQ(b.triangles()[1].i2, 3u);
    EXPECT_EQ(b.triangles()[2].attribute, 6u);
}

TEST(mesh_builders, adjacency_names_the_triangle_across_each_edge) {
    list_mesh_builder b;
    add_indexed(b, 0, 1, 2, 0);
    add_indexed(b, 2, 1, 3, 0);
    uint32_t out[7];
    for (auto& o : out)
        o = 0x12345678u;
    EXPECT_EQ(b.adjacency(out, 6), 2u);
    const uint32_t expected[6] = {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(out[k], expected[k]) << k;
    EXPECT_EQ(out[6], 0x12345678u);

    // A short output array is never overrun.
    uint32_t short_out[3] = {0, 0, 0};
    EXPECT_EQ(b.adjacency(short_out, 2), 2u);
    EXPECT_EQ(short_out[1], 1u);
    EXPECT_EQ(short_out[2], 0u);
}

} // namespace
